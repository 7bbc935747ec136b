// The "ISSIntel" collection against the stand-in's signed ABRASF 1.00 city over TLS
// (tests/nfse/provedores/ISSIntel/): the lot sent without accents and checked by the 1.00 schema;
// the refused synchronous send; the RPS query's ampersands; the cancellation's municipality; the
// lot query's lower-case code; the register with each note's cancellation and substitution.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkISSIntelCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseissintel {

using namespace fb::nfse;
namespace nb = nfsebase;

// Strips the SOAP envelope from a request: the schema and signature checks below need the ABRASF
// message alone, which is the content of "Body".
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Body"); }

class NFSeISSIntel : public nfseprovedor::ProvedorSim {
 protected:
  // Registration comes first so that the collection exists when the city naming it is set up; the
  // city's settings are loaded last, once the provider's files are in place.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ISSIntel", "ABRASF"}, "TESTEISSINTEL");
    c.CarregarConfiguracoesCidade();
  }
  // The lot comes from the shared ABRASF fixture and is not signed yet; a test that sends it
  // passes it through proxy.Assinar first.
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("ISSIntel") / "retornos" / nome); }
};

TEST(NFSeISSIntelTexto, AmpersandsAreWrittenOneWay) {
  // An "&" that already starts an entity is left alone and a bare one is escaped, so "a &amp; b &
  // c" changes only at its second ampersand. "&amp;amp;" must come back as it was: neither reduced
  // a level nor escaped again.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"a &amp; b & c", "a &amp; b &amp; c"},
      {"&amp;amp;", "&amp;amp;"},
      {"sem", "sem"},
  };
  for (const auto& [antes, depois] : casos) EXPECT_EQ(issintel::NormalizarEComercial(antes), depois) << antes;
}

TEST_F(NFSeISSIntel, SendsTheLotWithoutAccentsAndRefusesTheSynchronousSend) {
  // Both sides are comma-joined lists, so a change in the order of the aliases fails here as well
  // as a missing one.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("ISSIntel")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  // The expected text is two characters, a backslash and an "n", not a line break.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote(), ""); }), issintel::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // With the option off the accents still go ("ç" to "c", "ã" to "a", "é" to "e"): this provider's
  // send does not depend on the component's setting.
  c.SetRemoverAcentos(false);
  const std::string montado = montar("EnviarLoteRPS", {{"XML", "<EnviarLoteRpsEnvio><D>Manutenção elétrica</D></EnviarLoteRpsEnvio>"}});
  EXPECT_NE(montado.find("<D>Manutencao eletrica</D>"), std::string::npos) << montado;

  // Switched on before the lot is built and signed, because a letter changed after signing would
  // break the digests verified below.
  c.SetRemoverAcentos(true);
  const std::string assinado = proxy.Assinar(lote(), "");
  const std::string protocolo = proxy.Enviar(assinado, "");
  // A reply starting with "-1" is a refusal. The test stops here in that case, since the checks
  // that follow would look at a rejected lot.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(r.corpo)), "nfse/ABRASF/1.00/nfse.xsd"), "");
  // Both levels are verified, each RPS by its InfRps and the lot by LoteRps; an empty result means
  // no failure.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", mensagem(r.corpo), {"InfRps", "LoteRps"}), "");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 2u) << "the keys of the lot as sent";
}

TEST_F(NFSeISSIntel, QueriesCancelsAndReadsItsReplies) {
  // The RPS query's reply with escaped and bare ampersands, every one written "&amp;".
  cenario("[padrao]\nmensagem=ISSIntel/ampersands.xml\nresposta=corpo\n");
  const std::string rps = proxy.ConsultarNFSePorRPS("4", "A1", "1", "");
  EXPECT_NE(rps.find("Pintura &amp; reparo &amp; fim"), std::string::npos) << rps;
  // The log is checked too: it holds the normalised text, the same the caller gets.
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("Pintura &amp; reparo &amp; fim"), std::string::npos);

  // The lot query's lower-case error code.
  cenario("[padrao]\nmensagem=ISSIntel/lote-erro.xml\n");
  const std::string lote = proxy.ConsultarLote("9", "Cabecalho=true");
  EXPECT_NE(lote.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos) << lote;

  // The cancellation carries the city's IBGE code.
  cenario("");
  // Only the note number is given and the Extras are empty, so the municipality in the request has
  // to come from the city's configuration.
  proxy.CancelarNota("55", "");
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
  EXPECT_NE(corpo.find("<CodigoMunicipio>9999901</CodigoMunicipio>"), std::string::npos) << corpo;
  golden("requisicoes/cancelar-nfse.xml", corpo);
}

TEST_F(NFSeISSIntel, PrintsEachNoteWithItsCancellationAndSubstitution) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // Line breaks are removed so that the searches below can match tags that follow one another,
  // such as "</Nfse><NfseCancelamento>".
  const std::string registro =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", retorno("notas.xml")}, {"RpsLogEnvio", ""}}), "\n", "");
  // The second search starts one character past the first match. Without any "<Registro>", npos +
  // 1 wraps to 0 and the result is still npos, so the assertion stops the test before substr is
  // given a position out of range.
  const std::size_t segundo = registro.find("<Registro>", registro.find("<Registro>") + 1);
  ASSERT_NE(segundo, std::string::npos) << registro;
  const std::string primeiro = registro.substr(0, segundo), outro = registro.substr(segundo);
  EXPECT_NE(primeiro.find("<Numero>201</Numero>"), std::string::npos) << registro;
  EXPECT_NE(primeiro.find("</Nfse><NfseCancelamento>"), std::string::npos) << registro;
  // The absences matter as much as the matches: the substitution belongs to note 202 and the
  // cancellation to 201, and neither may leak into the other's register.
  EXPECT_EQ(primeiro.find("NfseSubstituicao"), std::string::npos) << registro;
  EXPECT_NE(outro.find("<Numero>202</Numero>"), std::string::npos) << "the second note found by its index: " << registro;
  EXPECT_NE(outro.find("<NfseSubstituidora>203</NfseSubstituidora>"), std::string::npos) << registro;
  EXPECT_EQ(outro.find("NfseCancelamento"), std::string::npos) << registro;

  // A plain-XML request log (it holds "Discriminacao>") is searched as it is.
  c.SetRemoverAcentos(true);
  const std::string assinado = proxy.Assinar(lote(), "");
  const std::string comRps = fb::replaceAll(
      executar("GerarRegisterXml", {{"XML", retorno("notas.xml")}, {"RpsLogEnvio", assinado}}), "\n", "");
  // The tag is left open in the search because InfRps may carry attributes.
  EXPECT_NE(comRps.find("<Rps><InfRps"), std::string::npos) << comRps;
}

}  // namespace nfseissintel
