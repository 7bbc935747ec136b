// The "INFISC" collection against the stand-in (tests/nfse/provedores/INFISC/), whose city checks
// every message by the schemas INFISC published: its own list and refusals; the lot from TX2 with
// its NFS-e names, reference keys and one signature, sent and pointed to note by note under each
// note's issuer; every order signed whole (or unsigned when the city asks no signature) in its
// operation; the lot query's header from the sit codes, the cancellation's answer, the
// disablement's bounded range, the repaired rejection texts and the print register.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkInfiscCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

namespace nfse_infisc_teste {

const char* const kPasta = "INFISC";
using nfseprovedor::Parametros;

std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The order a request carried: the first element of its "xml".
std::string pedido(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "xml"); }

std::size_t assinaturas(const fs::path& arquivo, const std::string& xml) {
  std::size_t n = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(arquivo, xml, {}, &n), "");
  return n;
}

class NFSeInfisc : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTEINFISC");
    c.SetAmbiente(akHomologacao);
    c.SetRemoverAcentos(false);
    c.CarregarConfiguracoesCidade();
  }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=INFISC/" + arquivo + "\n");
  }
  // The lot of one NFS-e, as the published envioLote takes it; "tx2/dois-emitentes.tx2" gives two.
  std::string gerado(const char* aTx2 = "tx2/uma-nfse.tx2") { return proxy.GerarXMLPorTX2(nb::Fixture(kPasta, aTx2), ""); }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  auto* assinador() { return dynamic_cast<infisc::TqbkAssinar_ProxyNFSeInfisc*>(c.ObterComando("AssinarXML")); }
};

TEST_F(NFSeInfisc, RegistersItsOwnListAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta(kPasta)), ","), c.ObterColecao()->GetItems().ObterApelidos());
  std::vector<std::pair<std::string, std::function<void()>>> recusas = {
      {"Essa operação não é suportada para cidades do padrão INFISC",
       [&] { proxy.ConsultarNFSePorRPS("1", "1", "1", ""); }},
      {"Envio Síncrono de NFS-e não disponível para este padrão", [&] { proxy.EnviarSincrono(gerado(), ""); }},
      {"Comando \"GerarXMLPorTX2\" não foi encontrado", [&] { c.ObterComando("GerarXMLPorTX2"); }},
      {"O número inicial deve ser menor ou igual ao número final.",
       [&] { executar("InutilizarNumeracao", {{"NumeroNfseInicial", "12"}, {"NumeroNfseFinal", "10"}, {"SerieNfse", "1"}}); }},
      {"A faixa de 1 a 10001 tem mais de 10000 números: inutilize no máximo 10000 números por pedido.",
       [&] {
         executar("InutilizarNumeracao", {{"NumeroNfseInicial", "1"}, {"NumeroNfseFinal", "10001"}, {"SerieNfse", "1"}});
       }},
  };
  // A disablement cannot be undone: a number that is not all digits is refused as written, never
  // read up to its first letter.
  for (const auto& faixa : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"12x", "20", "12x"}, {"10", "1e3", "1e3"}, {"abc", "20", "abc"}, {"-1", "2", "-1"}, {"+1", "2", "+1"},
           {"10", "99999999999999999999", "99999999999999999999"}}) {
    const Parametros p = {{"NumeroNfseInicial", std::get<0>(faixa)}, {"NumeroNfseFinal", std::get<1>(faixa)},
                          {"SerieNfse", "1"}};
    recusas.push_back({"'" + std::get<2>(faixa) + "' is not a valid integer value",
                       [this, p] { executar("InutilizarNumeracao", p); }});
  }
  for (const auto& [mensagem, executar] : recusas) {
    SCOPED_TRACE(mensagem);
    EXPECT_EQ(capturar(executar), mensagem);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeInfisc, TheLotIsCompletedSignedSentAndPointedToUnderEachNotesIssuer) {
  // A city on the set that takes several NFS-e in one lot.
  cidade("TESTEINFISCVARIOS");
  const std::string xml = gerado("tx2/dois-emitentes.tx2");
  EXPECT_EQ(xml.find("NFS_e"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<NFS-e><infNFSe versao=\"1.00\"><Id><cNFS-e>1234</cNFS-e>"), std::string::npos) << xml;

  const std::string assinado = proxy.Assinar(xml, "");
  EXPECT_EQ(assinaturas(tmp / "lote.xml", assinado), 1u);
  // A text of several lines is signed as the user wrote it, each line with its own indentation.
  EXPECT_EQ(valor(assinado, "xServ"), "Manutenção mensal\n  segunda linha") << assinado;
  // The note that references nothing gets its key; the one of 40 zeros is left.
  EXPECT_NE(assinado.find("<refNF>431122233300018155001000000123000001234</refNF>"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<refNF>0000000000000000000000000000000000000000</refNF>"), std::string::npos) << assinado;

  responder("envioLote", "lote-aceito.xml");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "777");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "envioLote");
  EXPECT_EQ(nb::Normalizar(pedido(r.corpo)), nb::Normalizar(assinado));
  golden("requisicoes/enviar-lote.xml", r.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{"11222333000181_000000123_55.txt", "99888777000166_000000124_55.txt"}));

  // Each note's register entry is its own, found through its issuer's pointer: the reply's "123"
  // finds the pointer written as "000000123".
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  const std::string reg = registro->GerarRegisterXmlNFSe(&c, nb::Fixture(kPasta, "retornos/nfse-dois-emitentes.xml"), "");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(reg);
  ASSERT_TRUE(doc.SelectNodes("/Impressao/Registro/Rps"));
  ASSERT_EQ(doc.GetNodeList().size(), 2u) << reg;
  EXPECT_EQ(valor(doc.GetNodeList()[0].xml(), "xNome"), "EMPRESA TESTE LTDA") << reg;
  EXPECT_EQ(valor(doc.GetNodeList()[1].xml(), "xNome"), "OUTRA EMPRESA LTDA") << reg;
  // Each record's NFS-e is that note alone, not the whole reply.
  ASSERT_TRUE(doc.SelectNodes("/Impressao/Registro/Nfse"));
  ASSERT_EQ(doc.GetNodeList().size(), 2u) << reg;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string nfse = doc.GetNodeList()[i].xml();
    EXPECT_EQ(fb::engine::CountOccurrences("<nNFS-e>", nfse), 1) << nfse;
    EXPECT_EQ(valor(nfse, "nNFS-e"), i == 0 ? "123" : "124") << nfse;
  }

  // A refusal: "-1;" and the reply log, no pointer file.
  for (const auto& f : fs::directory_iterator(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual())))
    fs::remove(f.path());
  responder("envioLote", "lote-recusado.xml");
  const std::string recusa = proxy.Enviar(assinado, "");
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());
}

TEST_F(NFSeInfisc, TheLotReferenceKeysFillOnlyThirtyNineZeros) {
  const std::string base = gerado();
  const std::string zeros39 = infisc::kRefNFVazio;
  for (const auto& [zeros, preenchido] : std::vector<std::pair<std::string, bool>>{
           {zeros39.substr(1), false}, {zeros39, true}, {zeros39 + "0", false}}) {
    SCOPED_TRACE(std::to_string(zeros.size()) + " zeros");
    const std::string xml = fb::replaceAll(base, "<refNF>" + zeros39 + "</refNF>", "<refNF>" + zeros + "</refNF>");
    const std::string r = assinador()->CompletarNotasLote(&c, xml);
    EXPECT_EQ(valor(r, "refNF") != zeros, preenchido) << r;
  }
  // A caller's lot that carries ambienteEmi (the published Id has none) gets the environment too.
  const std::string comAmbiente = fb::replaceAll(base, "</refNF>", "</refNF><ambienteEmi>0</ambienteEmi>");
  EXPECT_EQ(valor(assinador()->CompletarNotasLote(&c, comAmbiente), "ambienteEmi"), "2");
  c.SetAmbiente(akProducao);
  EXPECT_EQ(valor(assinador()->CompletarNotasLote(&c, comAmbiente), "ambienteEmi"), "1");
}

TEST_F(NFSeInfisc, EachOrderIsSignedWholeInItsOperation) {
  struct Caso {
    const char* nome;
    const char* raiz;
    bool assinado;
    std::function<void()> executar;
  };
  const std::vector<Caso> casos = {
      // The proxy sets the number only: the range values of an earlier run are cleared first.
      {"consultar-nfse", "pedidoNFSe", true,
       [&] {
         for (const char* p : {"NumeroNfseInicial", "NumeroNfseFinal", "DataInicial", "DataFinal", "SerieNfse"})
           c.ObterComando("ConsultarNFSe")->Parametros().SetValue(p, "");
         proxy.ConsultarNota("43251211222333000181", "");
       }},
      {"consultar-nfse-faixa", "pedidoLoteNFSe", true,
       [&] {
         executar("ConsultarNFSe", {{"NumeroNfse", ""},
                                    {"NumeroNfseInicial", "10"},
                                    {"NumeroNfseFinal", "20"},
                                    {"DataInicial", "2026-12-01"},
                                    {"DataFinal", "2026-12-15"},
                                    {"SerieNfse", "1"}});
       }},
      {"consultar-lote", "pedidoStatusLote", true, [&] { proxy.ConsultarLote("777", ""); }},
      {"consultar-status", "pedConsultaTrans", false,
       [&] { executar("ConsultarStatusNota", {{"CNPJ", ""}, {"ChaveAcesso", "43251211222333000181"}}); }},
      {"consultar-lote-png", "pedidoLoteNFSePNG", false,
       [&] { executar("ConsultarLotePng", {{"CNPJ", ""}, {"NumeroNfseInicial", "10"}, {"NumeroNfseFinal", "12"}}); }},
      {"cancelar-nfse", "pedCancelaNFSe", true, [&] { proxy.CancelarNota("43251211222333000181", ""); }},
      {"inutilizar", "solicitacaoInutilizacao", true,
       [&] {
         executar("InutilizarNumeracao",
                  {{"CNPJContribuinte", ""}, {"NumeroNfseInicial", "10"}, {"NumeroNfseFinal", "12"}, {"SerieNfse", "1"}});
       }},
  };
  for (const char* cidadeTeste : {"TESTEINFISC", "TESTEINFISCSEM"}) {
    cidade(cidadeTeste);
    const bool assina = cidadeTeste == std::string("TESTEINFISC");
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + " " + cidadeTeste);
      responder(k.raiz, "generico.xml");
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      ASSERT_EQ(rs.size(), antes + 1);
      const std::string m = pedido(rs.back().corpo);
      EXPECT_EQ(rs.back().raiz, k.raiz);
      EXPECT_EQ(assinaturas(tmp / "pedido.xml", m), k.assinado && assina ? 1u : 0u);
      // The stand-in checks each order by the published file declaring it; the disablement's is
      // published by none.
      if (k.raiz != std::string("solicitacaoInutilizacao")) {
        EXPECT_THAT(CodigosDeRetorno(rs.back().resposta), testing::Not(testing::Contains("S01"))) << rs.back().resposta;
      }
      if (assina) golden("requisicoes/" + std::string(k.nome) + ".xml", rs.back().corpo,
                         {"DigestValue", "SignatureValue", "X509Certificate"});
    }
  }
  // The disablement of 10 to 12: three elements in order, dated by the clock.
  const std::string inutilizacao = requisicoes().back().corpo;
  EXPECT_NE(inutilizacao.find("<inutilizar numero=\"10\" serie=\"1\"/><inutilizar numero=\"11\" serie=\"1\"/>"
                              "<inutilizar numero=\"12\" serie=\"1\"/></listaInutilizacao>"),
            std::string::npos)
      << inutilizacao;
  EXPECT_EQ(valor(inutilizacao, "dSolic"), fb::formatDateTime("yyyy-mm-dd", relogio));
  EXPECT_EQ(valor(inutilizacao, "hSolic"), fb::formatDateTime("hh:nn", relogio));

  // The operations' namespace is the servers file's SoapURI (nothing published gives it): a city
  // whose file names none has every order refused, and nothing is sent.
  chaveServidores(c.GetAmbiente(), "TESTEINFISCSEM", "SoapURI", "");
  const std::size_t antes = requisicoes().size();
  for (const Caso& k : casos) EXPECT_EQ(capturar(k.executar), kMensagemSoapURICidade) << k.nome;
  EXPECT_EQ(requisicoes().size(), antes);

  // Without a signature the lot goes as it was generated.
  const std::string xml = gerado();
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);
}

TEST_F(NFSeInfisc, RequestValuesAndDefaults) {
  const struct {
    const char* caso;
    const char* alias;
    Parametros parametros;
    const char* raiz;
    std::vector<std::pair<std::string, std::string>> esperados;
  } casos[] = {
      {"só o número inicial: a forma simples", "ConsultarNFSe",
       {{"NumeroNfse", ""}, {"NumeroNfseInicial", "10"}, {"NumeroNfseFinal", ""}, {"DataInicial", ""}, {"DataFinal", ""},
        {"SerieNfse", ""}},
       "pedidoNFSe",
       {{"chvAcessoNFS-e", ""}}},
      {"só a série: a faixa", "ConsultarNFSe",
       {{"NumeroNfse", ""}, {"NumeroNfseInicial", ""}, {"NumeroNfseFinal", ""}, {"DataInicial", ""}, {"DataFinal", ""},
        {"SerieNfse", "2"}},
       "pedidoLoteNFSe",
       {{"serieNotaFiscal", "2"}}},
      {"motivo em branco", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"MotivoCancelamento", ""}}, "pedCancelaNFSe",
       {{"motivo", "1"}}},
      {"motivo de brancos", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"MotivoCancelamento", "   "}}, "pedCancelaNFSe",
       {{"motivo", "1"}}},
      {"motivo com marcação", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"MotivoCancelamento", "A & B <c>"}},
       "pedCancelaNFSe", {{"motivo", "A & B <c>"}}},
      {"faixa de um número", "InutilizarNumeracao",
       {{"CNPJContribuinte", ""}, {"NumeroNfseInicial", "7"}, {"NumeroNfseFinal", "7"}, {"SerieNfse", "1"}},
       "solicitacaoInutilizacao",
       {{"listaInutilizacao", ""}}},
      {"números com brancos em volta", "InutilizarNumeracao",
       {{"CNPJContribuinte", ""}, {"NumeroNfseInicial", " 7 "}, {"NumeroNfseFinal", "7\t"}, {"SerieNfse", "1"}},
       "solicitacaoInutilizacao",
       {{"listaInutilizacao", ""}}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    const std::string m = pedido(montar(k.alias, k.parametros));
    EXPECT_EQ(fb::xml::Document::parse(m).root().localName(), k.raiz) << m;
    for (const auto& [elemento, esperado] : k.esperados) EXPECT_EQ(valor(m, elemento), esperado) << elemento;
    // A range bound left blank is left out: an empty date is no date.
    if (k.raiz == std::string("pedidoLoteNFSe")) { EXPECT_EQ(m.find("<emissaoInicial"), std::string::npos) << m; }
    if (k.raiz == std::string("solicitacaoInutilizacao")) {
      EXPECT_EQ(fb::engine::CountOccurrences("<inutilizar ", m), 1) << m;
      EXPECT_NE(m.find("<inutilizar numero=\"7\" serie=\"1\"/>"), std::string::npos) << m;
    }
  }
}

TEST_F(NFSeInfisc, TheLotQueryHeaderComesFromTheSitCodesAndTheCancellationFromSit) {
  const struct {
    const char* retorno;
    const char* cabecalho;
  } lotes[] = {
      {"consulta-lote-100-200.xml", "<TipoRetorno>LoteNotasTratamentoIndividual</TipoRetorno><SituacaoLote>5</SituacaoLote>"},
      {"consulta-lote-217.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"consulta-lote-vazia.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote></SituacaoLote>"},
  };
  for (const auto& k : lotes) {
    SCOPED_TRACE(k.retorno);
    responder("pedidoStatusLote", k.retorno);
    const std::string r = proxy.ConsultarLote("777", "Cabecalho=true");
    EXPECT_NE(r.find("<ConsultarLote><Header>" + std::string(k.cabecalho) + "</Header><ConsultaLote>"), std::string::npos)
        << r;
    EXPECT_EQ(valor(requisicoes().back().corpo, "cLote"), "777") << "the protocol is the cLote";
  }
  const struct {
    const char* retorno;
    const char* cabecalho;
  } cancelamentos[] = {
      {"cancelamento-100.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
      {"cancelamento-300.xml", "<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"},
      {"generico.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
  };
  for (const auto& k : cancelamentos) {
    SCOPED_TRACE(k.retorno);
    responder("pedCancelaNFSe", k.retorno);
    const std::string r = proxy.CancelarNota("43251211222333000181_x", "Cabecalho=true;MotivoCancelamento=2");
    EXPECT_NE(r.find("<CancelarNota><Header>" + std::string(k.cabecalho) + "</Header>"), std::string::npos) << r;
    EXPECT_EQ(valor(pedido(requisicoes().back().corpo), "motivo"), "2");
  }
}

TEST_F(NFSeInfisc, ARejectionsMotTextsLoseTheirMarkupSignsAndAnUnclosedOneKeepsTheRest) {
  const struct {
    std::string entrada, esperado;
  } casos[] = {
      {"<r><sit>200</sit><mot>a <b> c > d << e</mot><x>&lt;y&gt;</x></r>", "<r><sit>200</sit><mot>a b c  d  e</mot><x><y></x></r>"},
      {"<r><mot>um<</mot><mot>>dois</mot></r>", "<r><mot>um</mot><mot>dois</mot></r>"},
      {"<r><mot>sem fim <b> resto", "<r><mot>sem fim <b> resto"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.entrada);
    EXPECT_EQ(infisc::TqbkInfiscCollection::CorrigirMensagensRetorno(k.entrada), k.esperado);
  }
}

// The robot's road: its TX2 converted for the city gives the NFS-e names.
TEST_F(NFSeInfisc, TheRobotsTx2BecomesALotWithTheNfseNames) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEINFISC");
  t.SetComponente(&c);
  const fs::path arquivo = home / "robo.tx2";
  fb::writeFileAtomic(arquivo, nfsetest::PreencherModeloTx2(nfsetest::LinhaDemoNFSe("1.00", 7, "9911611")));
  const std::string robo = t.ConverterTx2(arquivo.string(), 0);
  EXPECT_EQ(robo.find("NFS_e"), std::string::npos) << robo;
  EXPECT_EQ(valor(robo, "nNFS-e"), "7") << robo;

  // The replies through the provider's conversion profile.
  const auto aceito = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/lote-aceito.xml"));
  EXPECT_EQ(aceito->Status(), 0) << aceito->Motivo();
  EXPECT_EQ(aceito->Protocolo(), "777");
  const auto recusado = t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-300.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  EXPECT_NE(recusado->Motivo().find("Nota já cancelada"), std::string::npos) << recusado->Motivo();
}

TEST_F(NFSeInfisc, TheUsualFailuresOfTheLotSend) {
  const std::string assinado = proxy.Assinar(gerado(), "");
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); },
                 {.alias = "EnviarLoteRPS",
                  .substituidos = {{nfseprovedor::Cenario::FalhaSoap,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }},
                                   {nfseprovedor::Cenario::NaoXml,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }}}});
}

}  // namespace nfse_infisc_teste
