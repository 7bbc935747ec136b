// The "DBSeller" collection against the stand-in over TLS (tests/nfse/provedores/DBSeller/): the
// refusals with nothing sent; the lot, the queries and the cancellation with the operation prefixed
// by environment and the city's namespace declared; the protocol withheld beside an error code; the
// lot query's entities; the pointer keyed without the series and the note printed with its own RPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkDBSellerCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsedbseller {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;
namespace dbs = fb::nfse::dbseller;

// The ABRASF message a request carried in its operation's "xml".
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "xml"); }

class NFSeDBSeller : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"DBSeller", "ABRASF"}, "TESTEDBSELLER");
    c.SetAmbiente(akProducao);
    c.CarregarConfiguracoesCidade();
  }
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  // The RPS part of the register of the note carrying this series (none for an empty one).
  std::string rpsImpresso(const std::string& serie) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string nota = fb::replaceAll(fb::readFile(nb::Pasta("DBSeller") / "retornos" / "nota.xml"), "{{SERIE}}",
                                            serie.empty() ? std::string() : "<Serie>" + serie + "</Serie>");
    const std::string r = fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}}), "\n", "");
    // The record's RPS part, up to the first closing tag.
    const std::size_t inicio = r.find("<Rps>"), fim = r.find("</Rps>", inicio);
    EXPECT_NE(fim, std::string::npos) << r;
    return fim == std::string::npos ? r : r.substr(inicio, fim - inicio);
  }
  // The texts of the exception logs.
  std::string logsDeExcecao() {
    std::string t;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home, ec))
      if (e.is_regular_file() && fb::endsWith(e.path().filename().string(), "exception.log")) t += fb::readFile(e.path());
    return t;
  }
};

TEST_F(NFSeDBSeller, RefusesWithNothingSent) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("DBSeller")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono("<a/>", ""); }, dbs::kEnvioSincronoIndisponivel},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, dbs::kOperacaoNaoSuportada},
      {"XML síncrono", [&] { proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), "EnvioSincrono= TRUE "); },
       dbs::kXmlSincronoIndisponivel},
      {"chave de 14", [&] { proxy.CancelarNota("20170000000001", ""); }, dbs::kChaveCancelamento},
      {"chave de 16", [&] { proxy.CancelarNota("2017000000000001", ""); }, dbs::kChaveCancelamento},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  c.SetCidade("TESTEDBSELLERSEMNS");
  EXPECT_EQ(capturar([&] { proxy.ConsultarLote("1", ""); }), dbs::kSemNamespaceProducao);
  c.SetAmbiente(akHomologacao);
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("201700000000001", ""); }), dbs::kSemNamespaceHomologacao);
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeDBSeller, SendsTheLotPrefixedByEnvironment) {
  std::vector<std::string> corpos;
  for (TAmbienteKind ambiente : {akProducao, akHomologacao}) {
    c.SetAmbiente(ambiente);
    const std::string protocolo = proxy.Enviar(proxy.Assinar(lote(), ""), "");
    ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
        << "the stand-in's schema check: " << r.resposta;
    EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(r.corpo)), {"nfse-provedores/DBSeller/1.00/nfse.xsd"}),
              "");
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", mensagem(r.corpo), {"InfRps", "LoteRps"}), "");
    corpos.push_back(r.corpo);
  }
  golden("requisicoes/enviar-lote-producao.xml", corpos[0]);
  golden("requisicoes/enviar-lote-homologacao.xml", corpos[1]);
  // Only the declaration and the prefixes differ (the signatures blanked).
  const auto semAssinatura = [](const std::string& t) { return nb::Normalizar(t, {}); };
  EXPECT_EQ(semAssinatura(fb::replaceAll(fb::replaceAll(fb::replaceAll(corpos[1], "hom:", "prod:"), "xmlns:hom=", "xmlns:prod="),
                                           "/homologacao\"", "/producao\"")),
            semAssinatura(corpos[0]));
  EXPECT_NE(corpos[0].find("xmlns:prod=\"http://nfse.alegrete.rs.gov.br/webservice/index/producao\""), std::string::npos) << corpos[0];
  EXPECT_NE(corpos[0].find("<prod:RecepcionarLoteRps><xml>"), std::string::npos) << corpos[0];
  EXPECT_NE(corpos[0].find("</xml></prod:RecepcionarLoteRps>"), std::string::npos) << corpos[0];
  EXPECT_TRUE(arquivosPonteiro().count("11222333000181_1_1.txt")) << "keyed without the series";

  // A reply with a protocol beside an error code gives none.
  cenario("[padrao]\nmensagem=DBSeller/protocolo-e-codigo.xml\n");
  const std::string recusado = proxy.Enviar(proxy.Assinar(lote(), ""), "");
  EXPECT_EQ(recusado, "-1;" + c.GetUltimoLogResposta());

  cenario("");
  const std::string assinado = proxy.Assinar(lote(), "");
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeDBSeller, QueriesAndCancelsWithThePrefixedOperations) {
  proxy.ConsultarLote("123&4", "");
  const auto r = requisicoes();
  ASSERT_EQ(r.size(), 1u);
  golden("requisicoes/consultar-lote.xml", r[0].corpo);
  EXPECT_NE(r[0].corpo.find("<Protocolo>123&amp;4</Protocolo>"), std::string::npos) << r[0].corpo;
  proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  golden("requisicoes/consultar-nfse-por-rps.xml", requisicoes().back().corpo);
  executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "123"}});
  golden("requisicoes/consultar-situacao-lote.xml", requisicoes().back().corpo);

  // The cancellation: the city's IBGE code for none, "0" as "2", the order signed on its InfPedidoCancelamento.
  proxy.CancelarNota("201700000000001", "");
  std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<CodigoMunicipio>9991115</CodigoMunicipio>"), std::string::npos) << corpo;
  EXPECT_NE(corpo.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << corpo;
  EXPECT_NE(corpo.find("<prod:CancelarNfse><xml>"), std::string::npos) << corpo;
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", mensagem(corpo), {"InfPedidoCancelamento"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(corpo)), {"nfse-provedores/DBSeller/1.00/nfse.xsd"}),
            "");
  golden("requisicoes/cancelar-nfse.xml", corpo);
  executar("CancelarNFSe", {{"NumeroNFSe", "201700000000002"}, {"CodigoMunicipioIBGE", "4321"}, {"CodigoCancelamento", ""}});
  corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<CodigoMunicipio>4321</CodigoMunicipio>"), std::string::npos) << corpo;
  EXPECT_TRUE(fb::engine::HasEmptyElement(corpo, "CodigoCancelamento")) << corpo;
}

TEST_F(NFSeDBSeller, TheLotQueryReplyIsReadWithItsEntitiesDecoded) {
  cenario("[padrao]\nmensagem=DBSeller/nota.xml\n");
  const std::string resposta = executar("ConsultarLoteRPS", {{"Protocolo", "9"}});
  EXPECT_EQ(resposta.find("&amp;amp;"), std::string::npos) << resposta;
  EXPECT_NE(resposta.find("201700000000001"), std::string::npos) << resposta;
}

// Two lots whose RPS differ only in series share a pointer: the later lot takes it over (and that
// is recorded); the earlier note prints no RPS rather than the other's.
TEST_F(NFSeDBSeller, ANotePrintsItsOwnRpsOrNoneNeverAnotherSeries) {
  const std::string primeiro = proxy.Assinar(lote(), "");
  ASSERT_FALSE(fb::startsWith(proxy.Enviar(primeiro, ""), "-1"));
  EXPECT_NE(rpsImpresso("A1").find("<Serie>A1</Serie>"), std::string::npos) << "before the second lot";
  const std::string segundo = proxy.Assinar(fb::replaceAll(lote(), "<Serie>A1</Serie>", "<Serie>B</Serie>"), "");
  ASSERT_FALSE(fb::startsWith(proxy.Enviar(segundo, ""), "-1"));
  EXPECT_NE(logsDeExcecao().find("11222333000181_1_1"), std::string::npos) << "the pointer taken over is recorded";

  const std::vector<std::pair<std::string, std::string>> casos = {
      {"A1", ""},
      {"B", "<Serie>B</Serie>"},
      {"", "<Serie>B</Serie>"},
  };
  for (const auto& [serie, esperado] : casos) {
    SCOPED_TRACE("série da nota: " + serie);
    const std::string rps = rpsImpresso(serie);
    if (esperado.empty())
      EXPECT_EQ(rps, "<Rps>");
    else
      EXPECT_NE(rps.find(esperado), std::string::npos) << rps;
  }
}

}  // namespace nfsedbseller
