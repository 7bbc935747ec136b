// The "System" collection against the stand-in (tests/nfse/provedores/System/), by its differences
// from DEISS: the synchronous service "EnviarLoteRpsSincronoRequest" with an empty SOAP action, the
// print register that takes the outer Rps, the refused query-by-RPS proxy, the cancellation code.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkSystemCollection.h"
#include "tests/nfse/NFSeDEISSFamiliaTeste.h"

using namespace fb::nfse;

namespace {

// Runs the System collection's proxy and commands against the simulated provider and checks what
// was sent as well as what came back. Each test calls iniciar first, then issues operations and
// reads the recorded requests, so a refusal is proved by an empty request list and a send by the
// last recorded body.
class NFSeSystemSim : public nfsedeiss::FamiliaSim {
 protected:
  // Hides the base method of the same name to fix the collection and city. It is not a SetUp, so a
  // test has to call it before touching the proxy.
  void iniciar() { FamiliaSim::iniciar("System", "TESTESYSTEM"); }
};

TEST_F(NFSeSystemSim, SendsUnderItsOwnServiceWithAnEmptyActionAndPrintsTheOuterRps) {
  iniciar();
  const std::string emitida = emitir("Cabecalho=true");
  // rfind with position 0 can match only at the start, so this is a prefix check.
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  const auto envio = requisicoes().back();
  EXPECT_TRUE(fb::endsWith(envio.caminho, "/EnviarLoteRpsSincronoRequest")) << envio.caminho;
  EXPECT_EQ(envio.acao, "");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  EXPECT_EQ(ponteiros().size(), 1u);

  // The register holds the outer Rps of the request: the RPS with its signature.
  const std::string reg = registro(emitida);
  const auto rps = reg.find("<Rps>");
  ASSERT_NE(rps, std::string::npos) << reg;
  // Cut off before the "<Nfse" that follows, so a declaration or signature inside the NFS-e cannot
  // satisfy the two checks below. Without a following "<Nfse" the block runs to the end of the
  // register.
  const std::string bloco = reg.substr(rps, reg.find("<Nfse", rps) - rps);
  EXPECT_NE(bloco.find("<InfDeclaracaoPrestacaoServico"), std::string::npos) << reg;
  EXPECT_NE(bloco.find("Signature"), std::string::npos) << reg;
  // A reply value holding a quote selects no RPS at all.
  const std::string aspas = registro(fb::replaceAll(emitida, "<Numero>3</Numero>", "<Numero>3\" or \"1\"=\"1</Numero>"));
  // One fewer than the 2 of the ordinary register: the outer Rps is gone and the NFS-e's own
  // declaration stays. Were the quotes read as part of the query, "1"="1" would hold and an RPS
  // would still be selected.
  EXPECT_EQ(fb::engine::CountOccurrences("<InfDeclaracaoPrestacaoServico", aspas), 1) << aspas;
  EXPECT_EQ(fb::engine::CountOccurrences("<InfDeclaracaoPrestacaoServico", reg), 2) << reg;

  // The cancellation: "0" goes as "2".
  executar("CancelarNFSe", {{"NumeroNFSe", valor(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]")},
                            {"CodigoCancelamento", " 0 "}});
  const std::string pedido = mensagemRecebida();
  // The code was passed as " 0 ", so the spaces around it must not prevent the mapping.
  EXPECT_EQ(valor(pedido, "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  EXPECT_EQ(erroEsquema(pedido), "");
  EXPECT_EQ(assinaturasValidas(pedido, {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
}

TEST_F(NFSeSystemSim, RefusesTheQueryByRpsProxyButNotTheQuery) {
  iniciar();
  for (const auto& f : std::vector<std::function<void()>>{[&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); },
                                                          [&] { proxy.ConsultarLote("1", ""); }}) {
    EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>(f), "Essa operação não é suportada para esta cidade.");
  }
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Assíncrono de NFS-e não disponível para este padrão.");
  EXPECT_TRUE(requisicoes().empty());
  // Run by alias, the query skips the proxy's refusal. The count of 1 below also relies on the
  // three refused calls having sent nothing.
  executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
}

TEST_F(NFSeSystemSim, TheUsualFailuresOfTheSynchronousSend) {
  iniciar();
  // Signed once, outside the lambda, so each scenario sends the same lot.
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  // Read after the failure scenarios: the synchronous flag must be back to "false" even when sends
  // fail.
  EXPECT_EQ(parametroEnvioSincrono(), "false");
}

}  // namespace
