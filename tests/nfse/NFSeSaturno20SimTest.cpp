// The "Saturno20" collection against the stand-in over TLS (tests/nfse/provedores/Saturno20/): what
// it refuses before sending, the synchronous send signed with the texts' accents kept, its failure
// rule, the "&" of its replies, the RPS query and the cancellation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Runs the "Saturno20" provider through the proxy and the command interface, then checks both the
// answers and the requests the test server recorded. The fixture lets the base SetUp run first and
// then starts the collection with its own city. One test covers the refusals, which must leave the
// request list empty. The other follows one signed RPS through sends, a query and a cancellation,
// so its steps share the signed text, the issued number and the current scenario. A separate plain
// test covers the ampersand escaping, which needs no server.
class NFSeSaturno20Sim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("Saturno20", "TESTESATURNO20");
  }
};

TEST_F(NFSeSaturno20Sim, RefusesEverythingButTheSynchronousSendBeforeSendingAnything) {
  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The lambdas capture the fixture by reference and run only in the loop below, so building the
  // table calls nothing.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", "Cabecalho=true"); }, naoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, naoSuportada},
      {"ConsultarLoteRPS", [&] { executar("ConsultarLoteRPS", {{"Protocolo", "1"}}); }, naoSuportada},
      {"ConsultarNFSe", [&] { executar("ConsultarNFSe", {{"NumeroNFSe", "1"}}); }, naoSuportada},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Checked once after the loop: a single request sent by any of the refused calls would make this
  // fail.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(NFSeSaturno20Sim, SendsSynchronouslyWithAccentsAndJudgesTheReplyByItsOwnRule) {
  // The texts keep their accents when signed, whatever the component removes elsewhere.
  c.SetRemoverAcentos(true);
  // The replacement puts Ç and à into the signed text. If the fixture lost the phrase "SERVICO DE
  // TESTE", nothing would be replaced and the search for the accented text below would fail.
  const std::string tx2 = fb::replaceAll(fb::readFile(FamiliaSim::tx2("um-rps")), "SERVICO DE TESTE", "SERVIÇO DE MANUTENÇÃO");
  const std::string rps = proxy.Assinar(proxy.GerarXMLPorTX2(tx2, "EnvioSincrono=true"), "");
  // An empty failure text alone could also mean that nothing was signed, so the count must be
  // exactly one.
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", rps, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_NE(rps.find("SERVIÇO DE MANUTENÇÃO"), std::string::npos) << rps;

  const std::string emitida = proxy.EnviarSincrono(rps, "Cabecalho=true");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // Kept now because the scenarios below change the reply; the cancellation at the end needs this
  // number.
  const std::string numero = tag(emitida, "Numero");

  // An "&amp;" of the reply reaches the caller once; a schema message without code is a failure.
  cenario("[padrao]\nmensagem=Saturno20/sincrono-amp.xml\n");
  const std::string comE = proxy.EnviarSincrono(rps, "");
  EXPECT_NE(comE.find("Peças &amp; serviços"), std::string::npos) << comE;
  EXPECT_EQ(comE.find("&amp;amp;"), std::string::npos) << comE;
  cenario("[padrao]\nmensagem=Saturno20/sincrono-element.xml\n");
  const std::string falhou = proxy.EnviarSincrono(rps, "Cabecalho=true");
  // A failed send answers "-1;" followed by the raw reply, as the component last logged it.
  EXPECT_EQ(falhou, "-1;" + c.GetUltimoLogResposta());
  EXPECT_EQ(envioSincrono(), "false");
  // Clears the scenario, so the query and the cancellation are not answered with the failure reply
  // set above.
  cenario("");

  executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  // The log name joins number, series and type: 3, A1 and 1 give "_3-A1-1_".
  EXPECT_NE(c.GetUltimoLogEnvio().find("_3-A1-1_"), std::string::npos) << c.GetUltimoLogEnvio();

  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  const std::string pedido = mensagemRecebida();
  // The command was given code 0, yet the request must carry 1.
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(rps, ""); }, o);
}

// The "&" of a reply: a bare one escaped, every entity reference kept once.
TEST(NFSeSaturno20, EscapesOnlyTheAmpersandsThatBeginNoReference) {
  // In "&amp;amp;" the first "&" already opens a complete reference and the rest is plain text, so
  // nothing changes. The last case holds near misses: no name, no digits, no hexadecimal digits,
  // no closing semicolon, and a lone "&" at the end.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"A & B", "A &amp; B"},
      {"A &amp; B", "A &amp; B"},
      {"&lt;x&gt; &quot;&apos; &#233; &#xE9; &#XE9;", "&lt;x&gt; &quot;&apos; &#233; &#xE9; &#XE9;"},
      {"&amp;amp;", "&amp;amp;"},
      {"&; &#; &#x; &amp &", "&amp;; &amp;#; &amp;#x; &amp;amp &amp;"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(saturno20::EscaparEComercialSolto(texto), esperado) << texto;
}

}  // namespace
