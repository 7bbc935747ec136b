// The "Curitiba" collection against the stand-in's Curitiba city over TLS, which checks what the
// city published (tests/nfse/provedores/Curitiba/): the TX2 lot with its "id" attributes signed
// whole, sent and checked by the published schema; the refused synchronous send; the print register and the common fields of
// tcCompNfse replies; the RPS query's escaped references; the received-notes query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsecuritiba {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;
using nfseprovedor::Parametros;

// The message a request carried: the first element of its SOAP body.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Body"); }

// Drives the component through its proxy, as a caller would, against the simulated city. The
// helpers give each test its input: an unsigned lot made from the shared TX2 fixture, a stored
// reply of the city, or the print register made from such a reply.
class NFSeCuritiba : public nfseprovedor::ProvedorSim {
 protected:
  // The order matters: the collections are registered before the provider is set up for the city,
  // and the city settings are loaded last, once the city they belong to exists.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Curitiba", "ABRASF"}, "TESTECURITIBA");
    c.CarregarConfiguracoesCidade();
  }
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("Curitiba") / "retornos" / nome); }
  // Leaves the print mode set on the component for the rest of the test. Newlines are taken out of
  // the register so that an expected text can run across several tags.
  std::string registro(const std::string& xml) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return fb::replaceAll(executar("GerarRegisterXml", {{"XML", xml}, {"RpsLogEnvio", ""}}), "\n", "");
  }
};

TEST(NFSeCuritibaTexto, IdAttributesAndEscapedReferences) {
  // Only a lowercase, double-quoted id is renamed. In the first pair Id, xid and ID stay as they
  // are; in the second the single-quoted id='1' stays while id="2" becomes Id="2".
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"<InfRps id=\"R1\"><X Id=\"a\" xid=\"b\" ID=\"c\"/></InfRps>", "<InfRps Id=\"R1\"><X Id=\"a\" xid=\"b\" ID=\"c\"/></InfRps>"},
      {"<A id='1' id=\"2\"/>", "<A id='1' Id=\"2\"/>"},
  };
  for (const auto& [antes, depois] : ids) EXPECT_EQ(curitiba::IdMaiusculo(antes), depois);
  // One level of escaping is removed, and only before a numeric reference: &amp;#231; becomes
  // &#231;, whatever the case of "amp". An escaped &amp;amp;, a plain &amp; and a reference
  // already in its right form must pass unchanged, or the text would lose a level it needs.
  const std::vector<std::pair<std::string, std::string>> referencias = {
      {"Manuten&amp;#231;&amp;#227;o", "Manuten&#231;&#227;o"},
      {"a &AMP;#233; b", "a &#233; b"},
      {"&amp;amp; &amp; &#233;", "&amp;amp; &amp; &#233;"},
  };
  for (const auto& [antes, depois] : referencias) EXPECT_EQ(curitiba::ReferenciasDesescapadas(antes), depois);
}

TEST_F(NFSeCuritiba, SendsTheTx2LotSignedWholeAndRefusesTheSynchronousSend) {
  // Both sides are joined lists, so a command missing, added or in another order makes them
  // differ.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("Curitiba")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote(), ""); }), curitiba::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // The collection writes "id", the attribute Curitiba's published schema declares: both TX2
  // commands of the city keep it where their generation wrote it.
  const std::string gerado = lote();
  // The leading space keeps the search to an attribute named exactly Id; without it a longer name
  // ending in Id would match too.
  EXPECT_EQ(gerado.find(" Id=\""), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("<InfRps id=\""), std::string::npos) << gerado;
  for (const char* alias : {"GerarXMLPorTX2", "GerarXMLPorTX2_ViaProxy"}) {
    SCOPED_TRACE(alias);
    // The hook called below belongs to the ABRASF command class, so the cast also checks that the
    // city registers a command of that class under each alias.
    auto* tx2 = dynamic_cast<TqbkGerarXMLPorTX2_Abrasf*>(c.ObterComando(alias));
    ASSERT_NE(tx2, nullptr);
    const std::string antes =
        "<EnviarLoteRpsEnvio><LoteRps id=\"L1\"><ListaRps><Rps><InfRps id=\"R1\"/></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    std::string xml = antes;
    // The hook edits the string in place, hence the copy: the result is compared with the
    // untouched original, which carries an id on both the lot and the RPS.
    tx2->SubstituirDelimitadorLinha(&c, xml);
    EXPECT_EQ(xml, antes);
  }
  const std::string assinado = proxy.Assinar(gerado, "");
  std::size_t assinaturas = 0;
  // An empty text means no signature failed. The last argument names the attribute that the
  // signature references point to, here the lowercase one. The count comes back through the
  // pointer: two InfRps and one LoteRps make 3.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";

  const std::string protocolo = proxy.Enviar(assinado, "");
  // Stops the test here on a refusal, since the checks below read the last request and its reply
  // as those of an accepted lot.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  // Validates the message taken out of the SOAP body, not the XML handed to the proxy, so changes
  // made while sending are covered as well.
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(r.corpo)), {"nfse-provedores/Curitiba/1.00/nfse.xsd"}), "");
  golden("requisicoes/enviar-lote.xml", r.corpo);

  // The send answers a SOAP fault with "-1;" and its reply log, as the base's send does.
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // Replaces the expectation for this one scenario; the lambda receives what the send returned.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeCuritiba, PrintsTcCompNfseRepliesAndTheCancellationOfACompNfse) {
  const std::string tc = registro(retorno("tccompnfse.xml"));
  // Counts the records by length: removing every "<Registro>" of 10 characters must shorten the
  // text by 20, so exactly two notes were written.
  EXPECT_EQ(fb::replaceAll(tc, "<Registro>", "").size(), tc.size() - 2 * std::string("<Registro>").size()) << tc;
  EXPECT_NE(tc.find("<Nfse><CompNfse><Nfse><InfNfse><Numero>101</Numero>"), std::string::npos) << tc;
  EXPECT_NE(tc.find("<Numero>102</Numero>"), std::string::npos) << tc;
  EXPECT_EQ(tc.find("tcCompNfse"), std::string::npos) << tc;

  const std::string cancelada = registro(retorno("cancelada.xml"));
  // The cancellation must stand inside CompNfse, right after the inner Nfse closes, and the outer
  // Nfse must wrap both.
  EXPECT_NE(cancelada.find("</Nfse><NfseCancelamento><Confirmacao>"), std::string::npos) << cancelada;
  EXPECT_NE(cancelada.find("</NfseCancelamento></CompNfse></Nfse>"), std::string::npos) << cancelada;

  EXPECT_EQ(capturar([&] { registro("<ConsultarLoteRpsResposta><ListaNfse/></ConsultarLoteRpsResposta>"); }),
            "Não foi possível encontrar NFSe na consulta");

  // The common fields of the second tcCompNfse.
  const std::vector<std::pair<int, std::string>> campos = {
      {cacNumeroRps, "2"}, {cacNumeroNFSe, "102"}, {cacCpfCnpjTomador, "98765432000198"},
      {cacNomeTomador, "CLIENTE 102"}, {cacDataAutorizacao, "2025-03-14T10:31:00"}, {cacCpfCnpjPrestador, "11222333000181"},
  };
  for (const auto& [campo, valor] : campos) {
    SCOPED_TRACE(campo);
    // Indice counts from 1: "2" picks note 102, the second of the reply.
    EXPECT_EQ(executar("RetornaCampoComum", {{"XML", retorno("tccompnfse.xml")}, {"CampoComum", std::to_string(campo)}, {"Indice", "2"}}),
              valor);
  }
}

TEST_F(NFSeCuritiba, TheRpsQueryReadsEscapedReferencesAsTheirCharacters) {
  // The message unescaped in the SOAP result, as the city answers it.
  cenario("[padrao]\nmensagem=Curitiba/referencias.xml\nresposta=corpo\n");
  const std::string resposta = proxy.ConsultarNFSePorRPS("4", "A1", "1", "");
  EXPECT_EQ(fb::ifind(resposta, "&amp;#"), std::string::npos) << resposta;
  std::string discriminacao;
  // The element is matched by local name, so a namespace prefix or default namespace in the reply
  // makes no difference. In the value read, the character references have become letters while
  // &amp; is still escaped.
  ASSERT_TRUE(fb::engine::LerValorXPath(resposta, "//*[local-name()=\"Discriminacao\"]", discriminacao)) << resposta;
  EXPECT_EQ(discriminacao, "Manutenção &amp; fim");
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseRpsEnvio");
}

TEST_F(NFSeCuritiba, QueriesTheReceivedNotesWithItsShippedMessage) {
  for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
    const fs::path servidores = home / arquivo;
    // The simulator's address is known only at run time, so the key is written right under the
    // section header. Both servers files get it, which makes the test independent of the
    // environment in use.
    nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTECURITIBA]\n",
                                                "[TESTECURITIBA]\nNFSeConsultarNfse=" + sim->baseUrl() + "/nfse-tomadas/CURITIBA\n"));
  }
  // SetUp has already loaded the settings; without this second load the new address would not be
  // seen.
  c.CarregarConfiguracoesCidade();
  proxy.ConsultarNotasTomadas("TESTECURITIBA", "98765432000198", "", testpki::kCnpjEmpresa, "12345", "01/02/2026",
                              "28/02/2026", "1", "");
  const auto r = requisicoes();
  // Guards the back() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(r.empty());
  // The path shows that the request went to the address added above and not to the city's general
  // one.
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/CURITIBA");
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

}  // namespace nfsecuritiba
