// The "ABRASF22" and "Abrasf21" collections as the cities on them see them: their aliases, the
// steps they change from the 1.x set, and each served end to end through the proxy front against
// the stand-in's 2.02 and 2.01 services over HTTPS (lot and RPS signatures on): a TX2 lot signed,
// sent and queried, one RPS issued synchronously, the queries, the signed cancellation, the
// substitution, and the print register of an NFS-e found with its RPS, a CPF prestador's too.
// The cities, TX2 samples, scenarios and golden files are the bases' fixtures in
// tests/nfse/bases/ABRASF22/ and tests/nfse/bases/Abrasf21/ (see NFSeBaseTeste.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Format.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAbrasf22SimTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"

using namespace fb::nfse;
using namespace nfseabrasf22sim;
namespace nb = nfsebase;

namespace {

// The aliases of a collection, in order, from its fixture folder.
Valores apelidos(const std::string& aColecao) {
  Valores r;
  std::istringstream texto(nfsebase::Fixture(aColecao, "apelidos.txt"));
  std::string linha;
  while (std::getline(texto, linha)) {
    std::istringstream campos(linha);
    std::string apelido;
    campos >> apelido;
    if (!apelido.empty() && apelido[0] != '#') r.push_back(apelido);
  }
  return r;
}

// A city on each collection and the stand-in's city serving it.
struct Cidade {
  std::string nome, colecao, versao, ibge, servicoSincrono, raizSincrona;
};
const Cidade kDemo22 = {"DEMO22", "ABRASF22", "2.02", "9999902", "GerarNfse", "GerarNfseEnvio"};
const Cidade kDemo21 = {"DEMO21", "Abrasf21", "2.01", "9999963", "RecepcionarLoteRpsSincrono", "EnviarLoteRpsSincronoEnvio"};
const std::string kCpf = "12345678909";

class NFSeAbrasf22Colecoes : public NFSeAbrasf22Sim {
 protected:
  std::vector<std::pair<std::string, std::string>> cidadesServidores() override { return cidades_.simulador; }
  std::string locais() override { return cidades_.locais; }
  void SetUp() override {
    NFSeAbrasf22Sim::SetUp();
    c.SetValidarEsquemaAntesEnvio(true);
    proxy.SetComponenteNFSe(&c);
  }
  void TearDown() override {
    proxy.SetComponenteNFSe(nullptr);
    NFSeAbrasf22Sim::TearDown();
  }

  // A TX2 sample of the city's collection.
  static std::string tx2(const Cidade& cidade, const std::string& nome) {
    return nb::Fixture(cidade.colecao, "tx2/" + nome + ".tx2");
  }
  // xmlsec1 on every signature of the text, one at a time.
  void verificarAssinaturas(const std::string& xml, std::size_t quantas) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "assinado.xml", xml,
                                           {"LoteRps", "InfDeclaracaoPrestacaoServico", "InfPedidoCancelamento"}, &n),
              "");
    EXPECT_EQ(n, quantas) << xml;
  }
  static std::string raiz(const std::string& xml) {
    return fb::xml::Document::parse(xml).root().localName();
  }
  static std::size_t rpsGerados(const std::string& xml) {
    std::size_t n = 0;
    for (auto p = xml.find("<InfDeclaracaoPrestacaoServico"); p != std::string::npos;
         p = xml.find("<InfDeclaracaoPrestacaoServico", p + 1))
      ++n;
    return n;
  }
  std::string numeroDoRps(const std::string& numero, const std::string& serie = "A1") {
    return tag(proxy.ConsultarNFSePorRPS(numero, serie, "1", ""), "Numero");
  }

  // The golden file of the city's collection, compared with the text normalised (signature values
  // and the elements named blanked; the values of the run named in `valores`).
  void golden(const Cidade& aCidade, const std::string& aRelativo, const std::string& aTexto,
              const Valores& aBrancos = {}) {
    nb::CompararGolden(nb::Pasta(aCidade.colecao) / aRelativo, nb::Normalizar(aTexto, aBrancos), valores);
  }
  // The request the stand-in received last: its message valid against the city's schema, and the
  // request equal to its golden file.
  void requisicao(const Cidade& aCidade, const std::string& aNome, const Valores& aBrancos = {}) {
    EXPECT_EQ(erroEsquema(mensagem(recebido()), aCidade.versao), "") << aNome;
    golden(aCidade, "requisicoes/" + aNome + ".xml", recebido(), aBrancos);
  }
  // The pointer files written, by name, each equal to its golden file.
  void ponteirosGolden(const Cidade& aCidade, const std::vector<std::pair<std::string, std::string>>& aArquivos) {
    Valores nomes;
    for (const auto& [nome, relativo] : aArquivos) nomes.push_back(nome);
    std::sort(nomes.begin(), nomes.end());
    ASSERT_EQ(ponteiros(), nomes);
    for (const auto& [nome, relativo] : aArquivos)
      golden(aCidade, "ponteiros/" + relativo, fb::readFile(home / "Ponteiros" / nome));
  }
  // The print register of the NFS-e reply given.
  std::string registro(const std::string& aNfse) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", aNfse}, {"RpsLogEnvio", ""}});
  }

  // The values of the run that the golden files name.
  std::map<std::string, std::string> valores;
  nfsebase::Cidades cidades_ = nfsebase::LerCidades({"ABRASF22", "Abrasf21"});
  TqbkProxyNFSe proxy;
};

TEST_F(NFSeAbrasf22Colecoes, EachCollectionHasItsAliasesAndNoneOfThe1xOnesItLeftOut) {
  c.SetCidade("DEMO22");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(fb::split(c.ObterComandos(), ','), apelidos("ABRASF22"));
  for (const char* ausente : {"AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe", "SubstituirNFSe"}) {
    try {
      c.ObterComando(ausente);
      ADD_FAILURE() << ausente;
    } catch (const EqbkNFSeCollectionException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Comando \"") + ausente + "\" não foi encontrado");
    }
  }

  c.SetCidade("DEMO21");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(fb::split(c.ObterComandos(), ','), apelidos("Abrasf21"));
  EXPECT_EQ(apelidos("ABRASF22").size(), 25u);
  EXPECT_EQ(apelidos("Abrasf21").size(), 26u);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->ClassName(), "TqbkEnviarLoteRPSAbrasf21");
}

TEST_F(NFSeAbrasf22Colecoes, ASingleRpsMessageTurnsTheLotSignatureOffUntilTheCityIsLoadedAgain) {
  c.SetCidade("DEMO22");
  struct Caso {
    std::string xml;
    bool assinaLote;
  };
  for (const auto& k : std::vector<Caso>{{"<gerarnfseenvio/>", false},
                                         {"<SubstituirNfseEnvio/>", false},
                                         {"<EnviarLoteRpsEnvio/>", true}}) {
    TqbkCollectionItem* corrigir = c.ObterComando("CorrigirXml");  // the city's settings loaded again
    ASSERT_TRUE(c.GetConfiguracoesWebService().GerarAssinaturaXml);
    corrigir->Parametros().SetValue("XML", k.xml);
    corrigir->InternalExecute(&c);
    EXPECT_EQ(corrigir->GetResponse(), k.xml);
    EXPECT_EQ(c.GetConfiguracoesWebService().GerarAssinaturaXml, k.assinaLote) << k.xml;
  }
}

TEST_F(NFSeAbrasf22Colecoes, EachCollectionWritesItsOwnLineBreakUnlessTheCityNamesOne) {
  c.SetCidade("DEMO22");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  c.SetCidade("DEMO21");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
  nfsetest::gravar(home / "nfseLocais.ini", fb::replaceAll(locais(), "[DEMO21]\n", "[DEMO21]\nLineBreak=##\n"));
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "##");
}

TEST_F(NFSeAbrasf22Colecoes, TheSynchronousMappingFileServesOnlyTheGenerationThatAskedForIt) {
  for (const Cidade& cidade : {kDemo22, kDemo21}) {
    c.SetCidade(cidade.nome);
    const std::string antes = c.GetMappingFileName();
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, "um-rps"), "EnvioSincrono= TRUE ")), cidade.raizSincrona);
    EXPECT_EQ(c.GetMappingFileName(), antes);
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, "um-rps"), "")), "EnviarLoteRpsEnvio") << cidade.nome;
    // A generation that fails leaves nothing behind either.
    EXPECT_ANY_THROW(proxy.GerarXMLPorTX2("formato=tx2\nNADA\n", "EnvioSincrono=true"));
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, "um-rps"), "")), "EnviarLoteRpsEnvio") << cidade.nome;

    // The plain command switches before it generates too, for that run only.
    TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
    gerar->Parametros().SetValue("ArquivoTX2", tx2(cidade, "um-rps"));
    gerar->Parametros().SetValue("Extras", "");
    EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
    gerar->Parametros().SetValue("Extras", "EnvioSincrono=true");
    // The 2.02 synchronous mapping file has no RPS list to give; the 2.01 one has.
    if (cidade.colecao == "ABRASF22")
      EXPECT_ANY_THROW(c.ExecutarComando("GerarXMLPorTX2"));
    else
      EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
    EXPECT_EQ(c.GetMappingFileName(), antes);
    gerar->Parametros().SetValue("Extras", "");
    EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
  }
}

// The 2.02 synchronous message holds one RPS: a TX2 of two is refused whole instead of giving
// the first RPS alone; the 2.01 synchronous lot takes both.
TEST_F(NFSeAbrasf22Colecoes, ASynchronousTx2OfTwoRpsIsRefusedWhereTheMessageHoldsOneRps) {
  c.SetCidade(kDemo22.nome);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(
                [&] { proxy.GerarXMLPorTX2(tx2(kDemo22, "dois-rps"), "EnvioSincrono=true"); }),
            "O TX2 inclui 2 GerarNfseEnvio, mas o XML gerado comporta apenas um: nenhum XML foi gerado. Gere um TX2 "
            "para cada GerarNfseEnvio.");
  EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(kDemo22, "um-rps"), "EnvioSincrono=true")), kDemo22.raizSincrona);
  // The lot of the same TX2 still carries both.
  EXPECT_EQ(rpsGerados(proxy.GerarXMLPorTX2(tx2(kDemo22, "dois-rps"), "")), 2u);

  c.SetCidade(kDemo21.nome);
  const std::string lote = proxy.GerarXMLPorTX2(tx2(kDemo21, "dois-rps"), "EnvioSincrono=true");
  EXPECT_EQ(raiz(lote), kDemo21.raizSincrona);
  EXPECT_EQ(rpsGerados(lote), 2u) << lote;
}

TEST_F(NFSeAbrasf22Colecoes, TheRegisterOfTheVariantNamesTheCancellationPartsAsItsLayoutDoes) {
  const std::string nfse =
      "<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><CompNfse><Nfse versao=\"2.01\">"
      "<InfNfse Id=\"N1\"><Numero>7</Numero><PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>" +
      std::string(testpki::kCnpjEmpresa) +
      "</Cnpj></CpfCnpj></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse>"
      "<NfseCancelamento><ConfirmacaoCancelamento><PedidoCancelamento><InfPedidoCancelamento Id=\"C1\"/>"
      "</PedidoCancelamento><DataHora>2024-01-16T10:00:00</DataHora></ConfirmacaoCancelamento>"
      "<pedidocancelamento>as written</pedidocancelamento></NfseCancelamento></CompNfse></ConsultarNfseRpsResposta>";
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  for (const auto& [cidade, renomeia] : std::vector<std::pair<std::string, bool>>{{"DEMO21", true}, {"DEMO22", false}}) {
    c.SetCidade(cidade);
    c.ObterComando("GerarRegisterXml")->Parametros().SetValue("XML", nfse);
    const std::string registro = c.ExecutarComando("GerarRegisterXml");
    EXPECT_EQ(registro.find("<Confirmacao>") != std::string::npos, renomeia) << registro;
    EXPECT_EQ(registro.find("<Pedido>") != std::string::npos, renomeia) << registro;
    EXPECT_EQ(registro.find("ConfirmacaoCancelamento") == std::string::npos, renomeia) << registro;
    EXPECT_NE(registro.find("<pedidocancelamento>as written</pedidocancelamento>"), std::string::npos) << registro;
  }
}

// The lot query's header: the lot situation comes from the lot reply (2 while the lot is not
// processed yet), the return type from its content; the variant also counts a lot whose RPS all
// became notes as issued.
TEST_F(NFSeAbrasf22Colecoes, TheLotQueryHeaderTakesTheLotSituationFromTheReply) {
  const std::string todos = "TODOS OS RPS DO ARQUIVO FORAM CONVERTIDOS EM NFS-E COM SUCESSO.";
  auto erro = [](const std::string& codigo, const std::string& texto) {
    return "<ListaMensagemRetorno><MensagemRetorno><Codigo>" + codigo + "</Codigo><Mensagem>" + texto +
           "</Mensagem></MensagemRetorno></ListaMensagemRetorno>";
  };
  const std::string notas = "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>7</Numero></InfNfse></Nfse></CompNfse></ListaNfse>";
  struct Caso {
    std::string cidade, situacao, conteudo, tipo, situacaoLote;
  };
  const std::vector<Caso> casos = {
      {"DEMO22", "2", erro("S11", "Lote ainda não processado."), "ListaErros", "2"},
      {"DEMO22", "3", erro("E10", "RPS já informado."), "ListaErros", "3"},
      {"DEMO22", "", erro("E10", "RPS já informado."), "ListaErros", "3"},
      {"DEMO22", "4", notas, "LoteNotas", "4"},
      {"DEMO22", "", notas, "LoteNotas", "4"},
      {"DEMO22", "4", erro("L000", todos), "ListaErros", "4"},
      {"DEMO21", "4", erro("L000", todos), "LoteNotas", "4"},
      {"DEMO21", "2", erro("S11", "Lote ainda não processado."), "ListaErros", "2"},
      {"DEMO21", "4", notas, "LoteNotas", "4"},
  };
  for (const auto& k : casos) {
    c.SetCidade(k.cidade);
    auto* consulta = dynamic_cast<TqbkConsultarLote_ProxyNFSeAbrasf22*>(c.ObterComando("ConsultarLote_ViaProxy"));
    ASSERT_NE(consulta, nullptr);
    const std::string resposta = "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" +
                                 (k.situacao.empty() ? std::string() : "<Situacao>" + k.situacao + "</Situacao>") +
                                 k.conteudo + "</ConsultarLoteRpsResposta>";
    consulta->Parametros().SetValue("Extras", "Cabecalho=true");
    EXPECT_EQ(consulta->MontarRetornoConsultaLote(&c, resposta),
              "<ConsultarLote><Header><TipoRetorno>" + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacaoLote +
                  "</SituacaoLote></Header><ConsultaLote>" + resposta + "</ConsultaLote></ConsultarLote>")
        << k.cidade << " " << k.situacao << " " << k.conteudo;
    // Without the header the reply itself.
    consulta->Parametros().SetValue("Extras", "");
    EXPECT_EQ(consulta->MontarRetornoConsultaLote(&c, resposta), resposta);
  }

  // A provider's own decision of the header: the reply's Situacao still replaces its situation.
  struct Provedor : TqbkConsultarLote_ProxyNFSeAbrasf22 {
    void ClassificarRetornoLote(TqbkCustomNFSe*, const std::string&, std::string& aTipo, std::string& aSituacao) override {
      aTipo = "Provedor";
      aSituacao = "9";
    }
  };
  c.SetCidade("DEMO22");
  auto provedor = NovoComando<Provedor>();
  provedor->Parametros().SetValue("Extras", "Cabecalho=true");
  for (const auto& [situacao, esperada] : std::vector<std::pair<std::string, std::string>>{{"<Situacao>2</Situacao>", "2"},
                                                                                           {"", "9"}}) {
    const std::string resposta =
        "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + situacao +
        "<Protocolo>1</Protocolo></ConsultarLoteRpsResposta>";
    EXPECT_EQ(provedor->MontarRetornoConsultaLote(&c, resposta),
              "<ConsultarLote><Header><TipoRetorno>Provedor</TipoRetorno><SituacaoLote>" + esperada +
                  "</SituacaoLote></Header><ConsultaLote>" + resposta + "</ConsultaLote></ConsultarLote>");
  }
}

TEST_F(NFSeAbrasf22Colecoes, ASubstitutionTakesExactlyOneRpsAndFailsBeforeAnythingIsSignedOrSent) {
  c.SetCidade("DEMO21");
  const std::string um = nr::rps2(rps(1), kDemo21.ibge, "2.01");
  struct Caso {
    std::string xml, mensagem;
  };
  for (const auto& k : std::vector<Caso>{
           {"", "Não foi encontrado RPS no XML de substituição"},
           {"<ListaRps xmlns=\"" + nr::NS2 + "\"/>", "Não foi encontrado RPS no XML de substituição"},
           {"<ListaRps xmlns=\"" + nr::NS2 + "\">" + um + nr::rps2(rps(2), kDemo21.ibge, "2.01") + "</ListaRps>",
            "Não é permitido mais de um RPS no XML de substituição"}}) {
    try {
      executar("SubstituirNFSe", {{"XML", k.xml}, {"NumeroNFSe", "1"}});
      ADD_FAILURE() << k.mensagem;
    } catch (const EqbkNFSeXmlInvalidoServico& e) {
      EXPECT_EQ(std::string(e.what()), k.mensagem);
    }
  }
  EXPECT_TRUE(recebidos().empty());
  EXPECT_THROW(executar("SubstituirNFSe", {{"XML", um}}), EqbkNFSeCheckParams) << "no NFS-e number";

  // A provider that signs the RPS part its own way: its step replaces the city's signer, and the
  // cancellation part is signed as before.
  struct AssinaturaPropria : TqbkSubstituirNFSeAbrasf21 {
    std::string AssinarSubstituicao(TqbkCustomNFSe*, const std::string& aXml) override { return aXml + "<!--provedor-->"; }
  };
  auto propria = NovoComando<AssinaturaPropria>();
  propria->Parametros().SetValue("XML", um);
  propria->Parametros().SetValue("NumeroNFSe", "1");
  const std::string pedido = propria->MontarXMLEnvio(&c);
  EXPECT_NE(pedido.find("<!--provedor-->"), std::string::npos) << pedido;
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "substituicao.xml", mensagem(pedido), {"InfPedidoCancelamento"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << "the cancellation's only";
}

// ---- end to end ------------------------------------------------------------------------------------

TEST_F(NFSeAbrasf22Colecoes, ACityOnEachCollectionIssuesQueriesAndCancelsThroughTheProxy) {
  // The values of an issued note that change from run to run.
  const Valores datas = {"DataEmissao", "CodigoVerificacao", "DataRecebimento"};
  for (const Cidade& cidade : {kDemo22, kDemo21}) {
    SCOPED_TRACE(cidade.nome);
    c.SetCidade(cidade.nome);
    fb::engine::ApagarDiretorio((home / "Ponteiros").string());
    valores.clear();
    cenario(nb::Fixture(cidade.colecao, "cenarios/lote-em-processamento.ini"));

    // A lot of two RPS from TX2, its RPS and the lot signed.
    const std::string xml = proxy.GerarXMLPorTX2(tx2(cidade, "dois-rps"), "");
    golden(cidade, "respostas/gerar-xml-tx2.xml", xml);
    const std::string lote = proxy.Assinar(xml, "");
    verificarAssinaturas(lote, 3);
    EXPECT_EQ(erroEsquema(lote, cidade.versao), "");
    golden(cidade, "respostas/assinar.xml", lote);

    // Sent: the protocol, and one pointer file per RPS naming the request log.
    const std::string protocolo = proxy.Enviar(lote, "");
    ASSERT_EQ(protocolo, tag(fb::readFile(c.GetUltimoLogResposta()), "Protocolo")) << protocolo;
    valores["PROTOCOLO"] = protocolo;
    EXPECT_EQ(recebido(), envelope(preencher(cidade.colecao, "RecepcionarLoteRps.xml", {lote})));
    requisicao(cidade, "enviar_lote");
    valores["LOG_ENVIO"] = c.GetUltimoLogEnvio();
    ponteirosGolden(cidade, {{chave(testpki::kCnpjEmpresa, 1, "A1"), "rps-1.txt"},
                             {chave(testpki::kCnpjEmpresa, 2, "A1"), "rps-2.txt"}});

    // The lot query: twice not processed yet (the header says so with the reply's situation), then
    // the notes, without and with the header.
    golden(cidade, "respostas/consultar-lote-nao-processado.xml", proxy.ConsultarLote(protocolo, ""));
    requisicao(cidade, "consultar_lote");
    const std::string pendente = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    EXPECT_EQ(pendente.rfind("<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>", 0),
              0u)
        << pendente;
    golden(cidade, "respostas/consultar-lote-nao-processado-cabecalho.xml", pendente);
    const std::string semCabecalho = proxy.ConsultarLote(protocolo, "");
    EXPECT_EQ(fb::engine::ContarOcorrencias("<CompNfse>", semCabecalho), 2) << semCabecalho;
    golden(cidade, "respostas/consultar-lote.xml", semCabecalho, datas);
    const std::string comCabecalho = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    EXPECT_EQ(comCabecalho.rfind("<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>", 0),
              0u)
        << comCabecalho;
    golden(cidade, "respostas/consultar-lote-cabecalho.xml", comCabecalho, datas);
    requisicao(cidade, "consultar_lote");

    // One RPS issued synchronously, with its pointer file; then a lot generated as a lot again.
    const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(cidade, "um-rps"), "EnvioSincrono=true"), "");
    EXPECT_EQ(raiz(sincrono), cidade.raizSincrona);
    verificarAssinaturas(sincrono, cidade.colecao == "ABRASF22" ? 1 : 2);
    golden(cidade, "respostas/assinar-sincrono.xml", sincrono);
    const std::string emitida = proxy.EnviarSincrono(sincrono, "");
    EXPECT_FALSE(tag(emitida, "CodigoVerificacao").empty()) << emitida;
    // The synchronous lot reply of the variant carries a protocol of the run's year.
    golden(cidade, "respostas/enviar-sincrono.xml", emitida,
           {"DataEmissao", "CodigoVerificacao", "DataRecebimento", "Protocolo"});
    EXPECT_NE(ultimaRequisicao().find("/" + cidade.servicoSincrono + " action=http://nfse.abrasf.org.br/" +
                                      cidade.servicoSincrono + " "),
              std::string::npos)
        << ultimaRequisicao();
    EXPECT_EQ(recebido(), envelope(preencher(cidade.colecao, "RecepcionarRpsSincrono.xml", {sincrono})));
    requisicao(cidade, "enviar_sincrono");
    valores["LOG_ENVIO_SINCRONO"] = c.GetUltimoLogEnvio();
    ponteirosGolden(cidade, {{chave(testpki::kCnpjEmpresa, 1, "A1"), "rps-1.txt"},
                             {chave(testpki::kCnpjEmpresa, 2, "A1"), "rps-2.txt"},
                             {chave(testpki::kCnpjEmpresa, 3, "A1"), "rps-3.txt"}});
    EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
    // The note issued synchronously is printed with its RPS, found in the synchronous request.
    const std::string registroSincrono = registro(emitida);
    EXPECT_NE(registroSincrono.find("<Rps>\n<InfDeclaracaoPrestacaoServico Id=\"3_A1_1\">"), std::string::npos)
        << registroSincrono;
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, "um-rps"), "")), "EnviarLoteRpsEnvio");

    // The queries.
    const std::string porRps = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
    const std::string numero = tag(porRps, "Numero");
    ASSERT_FALSE(numero.empty()) << porRps;
    golden(cidade, "respostas/consultar-nfse-por-rps.xml", porRps, datas);
    requisicao(cidade, "consultar_nfse_rps");
    const std::string nota = proxy.ConsultarNota(numero, "");
    EXPECT_EQ(tag(nota, "Numero"), numero) << nota;
    EXPECT_NE(mensagem(recebido()).find("<DataInicial>2003-01-01</DataInicial>"), std::string::npos);
    EXPECT_NE(mensagem(recebido()).find("<Pagina>1</Pagina>"), std::string::npos);
    golden(cidade, "respostas/consultar-nota.xml", nota, datas);
    requisicao(cidade, "consultar_nota", {"NumeroNfse", "DataFinal"});
    // The note query takes its other filters from the Extras.
    const std::string porCompetencia =
        executar("ConsultarNota_ViaProxy",
                 {{"Extras", "CompetenciaDataInicial=2024-01-01;CompetenciaDataFinal=2024-01-31;Pagina=1"}});
    EXPECT_GE(fb::engine::ContarOcorrencias("<CompNfse>", fb::engine::ExtrairCData(porCompetencia)), 3) << porCompetencia;
    EXPECT_NE(mensagem(recebido()).find("<PeriodoCompetencia><DataInicial>2024-01-01</DataInicial>"), std::string::npos);
    requisicao(cidade, "consultar_nota_competencia");
    struct Paginada {
      std::string golden, alias;
      Parametros parametros;
    };
    for (const auto& k : std::vector<Paginada>{
             {"servico_prestado_emissao", "ConsultarNFSeServicoPrestado",
              {{"DataInicial", "2003-01-01"}, {"DataFinal", "2099-12-31"}}},
             {"servico_tomado_competencia", "ConsultarNfseServicoTomado",
              {{"ConsulenteCPFCNPJ", "98765432000198"}, {"CompetenciaDataInicial", "2024-01-01"},
               {"CompetenciaDataFinal", "2024-01-31"}}},
             {"servico_tomado", "ConsultarNfseServicoTomado", {{"ConsulenteCPFCNPJ", "98765432000198"}}}}) {
      const std::string resposta = executar(k.alias, k.parametros);
      EXPECT_GE(fb::engine::ContarOcorrencias("<CompNfse>", fb::engine::ExtrairCData(resposta)), 2) << k.golden << resposta;
      requisicao(cidade, k.golden, {"DataFinal"});
    }

    // The print register pairs the NFS-e with its RPS, found through the pointer file.
    const std::string doRegistro = registro(nota);
    EXPECT_NE(doRegistro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << doRegistro;
    golden(cidade, "registros/nota-1.xml", doRegistro, datas);

    // The cancellation, its signature verified by the stand-in.
    const std::string cancelada =
        proxy.CancelarNota(numero + "_x", "Cabecalho=true;CodigoCancelamento=2;CodigoMunicipio=3550308");
    EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
    golden(cidade, "respostas/cancelar.xml", cancelada, {"DataHora"});
    EXPECT_NE(mensagem(recebido()).find("<CodigoMunicipio>3550308</CodigoMunicipio></IdentificacaoNfse>"
                                        "<CodigoCancelamento>2</CodigoCancelamento>"),
              std::string::npos)
        << mensagem(recebido());
    verificarAssinaturas(mensagem(recebido()), 1);
    requisicao(cidade, "cancelar_nfse", {"Numero"});
  }
}

TEST_F(NFSeAbrasf22Colecoes, AFailedSynchronousSendLeavesTheNextSendALot) {
  c.SetCidade("DEMO22");
  cenario(nb::Fixture("ABRASF22", "cenarios/servico-indisponivel.ini"));
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, "um-rps"), "EnvioSincrono=true"), "");
  EXPECT_THROW(proxy.EnviarSincrono(sincrono, ""), EqbkNFSeComunicationServerErrorException);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");

  cenario("");
  const std::string protocolo = proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, "um-rps"), ""), ""), "");
  EXPECT_FALSE(protocolo.empty());
  EXPECT_NE(ultimaRequisicao().find("/RecepcionarLoteRps action="), std::string::npos) << ultimaRequisicao();
}

TEST_F(NFSeAbrasf22Colecoes, TheVariantSubstitutesAnNfseWithBothSignaturesAndItsRegisterNamesTheCancellation) {
  const Valores datas = {"DataEmissao", "CodigoVerificacao", "DataHora"};
  c.SetCidade("DEMO21");
  proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo21, "um-rps"), ""), ""), "");
  const std::string antiga = numeroDoRps("3");
  ASSERT_FALSE(antiga.empty());

  // The new RPS as the plain generation gives it.
  TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
  gerar->Parametros().SetValue("ArquivoTX2", tx2(kDemo21, "substituto"));
  gerar->Parametros().SetValue("Extras", "");
  const std::string novo = c.ExecutarComando("GerarXMLPorTX2");
  const std::string resposta = executar("SubstituirNFSe", {{"XML", novo}, {"NumeroNFSe", antiga}});
  EXPECT_NE(resposta.find("RetSubstituicao"), std::string::npos) << "both signatures verified: " << resposta;
  // The reply comes escaped in its result element: compared as its content.
  golden(kDemo21, "respostas/substituir-nfse.xml",
         TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(resposta)), datas);

  const std::string pedido = recebido();
  const std::string msg = mensagem(pedido);
  verificarAssinaturas(msg, 2);
  EXPECT_NE(msg.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << msg;
  EXPECT_NE(msg.find("<CodigoMunicipio>" + kDemo21.ibge + "</CodigoMunicipio>"), std::string::npos) << msg;
  EXPECT_EQ(pedido, envelope(fb::formatMessage(fb::readFile(home / "NFS/Templates/Abrasf21/SubstituirNfse.xml"), msg)))
      << "the wrapper keeps its line breaks";
  EXPECT_NE(ultimaRequisicao().find("/SubstituirNfse action=http://nfse.abrasf.org.br/SubstituirNfse "),
            std::string::npos);
  requisicao(kDemo21, "substituir_nfse", {"Numero"});

  // The substituted NFS-e, cancelled: its register carries the confirmation and the request, and
  // its RPS found through the pointer file.
  const std::string doRegistro = registro(proxy.ConsultarNFSePorRPS("3", "A1", "1", ""));
  EXPECT_NE(doRegistro.find("<Confirmacao"), std::string::npos) << doRegistro;
  EXPECT_NE(doRegistro.find("<Pedido>"), std::string::npos) << doRegistro;
  EXPECT_EQ(doRegistro.find("ConfirmacaoCancelamento"), std::string::npos) << doRegistro;
  EXPECT_EQ(doRegistro.find("<PedidoCancelamento>"), std::string::npos) << doRegistro;
  EXPECT_NE(doRegistro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << "its RPS found: " << doRegistro;
  golden(kDemo21, "registros/nota-substituida.xml", doRegistro, datas);
}

TEST_F(NFSeAbrasf22Colecoes, ACpfPrestadorsNfseIsPrintedWithItsRps) {
  const Valores datas = {"DataEmissao", "CodigoVerificacao", "DataRecebimento"};
  c.SetCidade("CPF22");
  const std::string protocolo = proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, "prestador-cpf"), ""), ""), "");
  ASSERT_FALSE(protocolo.empty());
  ASSERT_NE(protocolo.rfind("-1", 0), 0u) << protocolo;
  valores["PROTOCOLO"] = protocolo;
  requisicao(kDemo22, "enviar_lote_cpf");
  valores["LOG_ENVIO"] = c.GetUltimoLogEnvio();
  // The pointer file is keyed by the CPF, padded as a CNPJ.
  ponteirosGolden(kDemo22, {{chave(kCpf, 1, "A1"), "rps-cpf.txt"}});

  c.SetCNPJ(kCpf);
  const std::string nota = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  ASSERT_FALSE(tag(nota, "CodigoVerificacao").empty()) << nota;
  requisicao(kDemo22, "consultar_nfse_rps_cpf");
  const std::string doRegistro = registro(nota);
  EXPECT_NE(doRegistro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << doRegistro;
  EXPECT_NE(doRegistro.find("<Cpf>" + kCpf + "</Cpf>"), std::string::npos) << doRegistro;
  golden(kDemo22, "registros/nota-cpf.xml", doRegistro, datas);
}

// An RPS printed on either 2.x base: each record of the register holds the declaration inside its
// Rps, as the print sections read it (and as the NFS-e road holds the RPS), so the RPS's fields
// reach the print data, one record per RPS of the lot or of the synchronous message.
TEST_F(NFSeAbrasf22Colecoes, AnRpsPrintsWithItsFieldsFromTheCollectionsPrintSections) {
  struct Caso {
    const Cidade& cidade;
    std::string tx2, extras;
    Valores esperado;
  };
  const std::vector<Caso> casos = {
      {kDemo22, "dois-rps", "", {"1|A1|1|2024-01-15|98765432000198", "2|A1|1|2024-01-15|98765432000198"}},
      {kDemo22, "um-rps", "EnvioSincrono=true", {"3|A1|1|2024-01-15|98765432000198"}},
      {kDemo21, "dois-rps", "", {"1|A1|1|2024-01-15|98765432000198", "2|A1|1|2024-01-15|98765432000198"}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.cidade.nome + " " + k.tx2 + " " + k.extras);
    c.SetCidade(k.cidade.nome);
    const std::string xml = proxy.GerarXMLPorTX2(tx2(k.cidade, k.tx2), k.extras);
    c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
    TqbkNfsePrint impressao(c);
    ASSERT_NO_THROW(impressao.CarregarXml(xml));
    Valores lidos;
    for (impressao.Primeiro(); !impressao.Fim(); impressao.Proximo()) {
      Valores campos;
      for (const char* campo : {"NumeroRps", "SerieRps", "TipoRps", "Competencia", "CnpjTomador"})
        campos.push_back(impressao.Campo(campo).AsString());
      lidos.push_back(fb::join(campos, "|"));
    }
    EXPECT_EQ(lidos, k.esperado) << impressao.GetXmlRegistro();
  }
}

}  // namespace
