// The "RioDeJaneiro" collection against the stand-in's city checking what Rio published, over TLS
// (tests/nfse/provedores/RioDeJaneiro/): the lot signed whole without accents whatever the
// component says, sent with its pointer files and printed with its RPS; the request logs the
// register reads; the refused synchronous send; the received-notes query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkRioDeJaneiroCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseriodejaneiro {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// The message a request carried: the CDATA text of inputXML in the operation of its SOAP body.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "inputXML"); }

// Everything between these two halves is joined as plain text, so a message placed there must
// already be in the form the case wants: bare XML, a CDATA section or escaped text.
const char* const kEnvelope = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
const char* const kFimEnvelope = "</soap:Body></soap:Envelope>";

class NFSeRioDeJaneiro : public nfseprovedor::ProvedorSim {
 protected:
  // The component is told to keep accents after the city's settings are loaded. Any accent missing
  // from a signed lot was therefore removed by the collection's own rule and not by the setting.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"RioDeJaneiro", "ABRASF"}, "TESTERIODEJANEIRO");
    c.CarregarConfiguracoesCidade();
    c.SetRemoverAcentos(false);
  }
  // Builds the lot anew on each call from a fixture of two RPS, which is why the tests expect
  // three signatures and two pointer files.
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  // With an empty `rpsLogEnvio` the register must find the request log through a pointer file, so
  // a send has to come first; with a log passed in, none is needed. Line breaks are dropped
  // because the tests look for adjoining tags such as "<Rps><InfRps". The print mode stays set on
  // the component afterwards.
  std::string registro(const std::string& rpsLogEnvio) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string nota = fb::readFile(nb::Pasta("RioDeJaneiro") / "retornos" / "nota.xml");
    return fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", rpsLogEnvio}}), "\n", "");
  }
};

TEST_F(NFSeRioDeJaneiro, SignsWithoutAccentsSendsAndPrintsTheNoteWithItsRps) {
  // Both sides are compared as one comma-joined text, so the order of the aliases counts as well
  // as their names.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("RioDeJaneiro")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  // The refusal has to be tried before the first accepted send, since the empty request list on
  // the next line is what proves that nothing left the component.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote(), ""); }), curitiba::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string gerado = lote();
  // Without an accent in the generated lot, the checks on the signed one would pass even if
  // nothing had been removed.
  ASSERT_NE(gerado.find("Manutenção"), std::string::npos) << "the component keeps the accents: " << gerado;
  const std::string assinado = proxy.Assinar(gerado, "");
  EXPECT_NE(assinado.find("Manutencao"), std::string::npos) << assinado;
  EXPECT_EQ(assinado.find("ç"), std::string::npos) << assinado;
  EXPECT_FALSE(c.GetRemoverAcentos()) << "the component's setting stays";
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";

  const std::string protocolo = proxy.Enviar(assinado, "");
  // Stops the test on a failed send, because the last request, the pointer files and the register
  // below all depend on the lot having been accepted.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  // The message travels as text inside `inputXML`, so it is taken out and parsed by itself before
  // being checked; an empty result means no schema error.
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(r.corpo)), {"nfse-provedores/RioDeJaneiro/1.00"}), "");
  EXPECT_EQ(r.acao, "http://notacarioca.rio.gov.br/RecepcionarLoteRps") << "the action of the city's service description";
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  // The register reaches the request log (its Discriminacao unwrapped) through the pointer file.
  const std::string impresso = registro("");
  EXPECT_NE(impresso.find("<Rps><InfRps Id=\"1_A1_1\">"), std::string::npos) << impresso;
  EXPECT_NE(impresso.find("<Numero>301</Numero>"), std::string::npos) << impresso;

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // A SOAP fault gets its own check here: the result only has to begin with "-1;".
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeRioDeJaneiro, TheRegisterReadsTheRpsOfEveryFormOfRequestLog) {
  const std::string assinado = proxy.Assinar(lote(), "");
  std::string discriminacao;
  ASSERT_TRUE(fb::engine::LerValorXPath(assinado, "//*[local-name()=\"Discriminacao\"]", discriminacao));
  // The XPath read gives the decoded text, so it is escaped again to match the characters in the
  // signed lot. If it were not found there, the replacement in the last case would change nothing
  // and that case would merely repeat the first.
  const std::string escapada = fb::engine::EscaparXml(discriminacao);
  ASSERT_NE(assinado.find(escapada), std::string::npos);
  const std::vector<std::pair<const char*, std::string>> logs = {
      {"unwrapped", std::string(kEnvelope) + assinado + kFimEnvelope},
      {"in CDATA", std::string(kEnvelope) + "<nfseDadosMsg><![CDATA[" + assinado + "]]></nfseDadosMsg>" + kFimEnvelope},
      {"escaped", std::string(kEnvelope) + "<nfseDadosMsg>" + fb::engine::EscaparXml(assinado) + "</nfseDadosMsg>" + kFimEnvelope},
      // Its own Discriminacao a CDATA section: the CDATA's text is no message, the log is.
      {"unwrapped, Discriminacao in CDATA",
       std::string(kEnvelope) + fb::replaceAll(assinado, escapada, "<![CDATA[" + discriminacao + "]]>") + kFimEnvelope},
  };
  // Nothing is sent in this test, so the RPS can only come from the log passed in. In the escaped
  // form an entity of the lot is escaped twice, "&lt;" becoming "&amp;lt;", and one level must
  // come off before the lot is read.
  for (const auto& [forma, log] : logs) {
    SCOPED_TRACE(forma);
    const std::string impresso = registro(log);
    EXPECT_NE(impresso.find("<Rps><InfRps Id=\"1_A1_1\">"), std::string::npos) << impresso;
  }
}

TEST_F(NFSeRioDeJaneiro, QueriesTheReceivedNotesWithItsShippedMessage) {
  // The query's address is added to both server files, right under the city's section header, so
  // the test holds whichever environment is active.
  for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
    const fs::path servidores = home / arquivo;
    nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTERIODEJANEIRO]\n",
                                                "[TESTERIODEJANEIRO]\nNFSeConsultarNfse=" + sim->baseUrl() +
                                                    "/nfse-tomadas/RIODEJANEIRO\n"));
  }
  // SetUp loaded the settings before the files were changed, so they are loaded again for the new
  // address to be used.
  c.CarregarConfiguracoesCidade();
  proxy.ConsultarNotasTomadas("TESTERIODEJANEIRO", "98765432000198", "TI-555", testpki::kCnpjEmpresa, "12345",
                              "01/02/2026", "28/02/2026", "2", "");
  const auto r = requisicoes();
  // Calling `back()` on an empty list is undefined, so the test stops here if no request arrived.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/RIODEJANEIRO");
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

}  // namespace nfseriodejaneiro
