// The "Embras" collection against the stand-in over TLS (tests/nfse/provedores/Embras/): what it
// refuses before sending, the synchronous send and its own failure rule, the cancellation's
// default code and the line-break marker. The shapes it shares are tested with WebIss20.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkEmbrasCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Each test starts on the shared family fixture: the base SetUp runs first, then iniciar picks the
// collection and its test city.
class NFSeEmbrasSim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("Embras", "TESTEEMBRAS");
  }
};

TEST_F(NFSeEmbrasSim, RefusesTheLotAndItsQueryBeforeSendingAnything) {
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The calls are stored as lambdas, so nothing runs until capturar invokes them and hands back
  // the exception text for an exact comparison.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", "Cabecalho=true"); },
       "Essa operação não é suportada para esta cidade."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Checked after both refusals, so a command that sent first and refused later would fail here.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(NFSeEmbrasSim, SendsSynchronouslyAndFailsOnASchemaMessageWithoutCode) {
  // This one signed RPS serves the accepted send, the failing send and the scenario runs at the
  // end.
  const std::string rps = gerarAssinado("um-rps", "EnvioSincrono=true", {"InfDeclaracaoPrestacaoServico"}, 1);
  const std::string emitida = proxy.EnviarSincrono(rps, "Cabecalho=true");
  // rfind limited to position 0 can only match at the very start, so 0 means the reply begins with
  // this header.
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // Taken from the accepted reply before the failing scenario, because the cancellation below
  // needs an issued number.
  const std::string numero = tag(emitida, "Numero");

  // "MensagemRetorno" with "Element " and no code: a failure, "-1;" and the reply log.
  cenario("[padrao]\nmensagem=Embras/sincrono-element.xml\n");
  const std::string falhou = proxy.EnviarSincrono(rps, "Cabecalho=true");
  // The expected text uses the component's latest reply log, so it has to be read after the send.
  EXPECT_EQ(falhou, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("Element "), std::string::npos);
  EXPECT_EQ(envioSincrono(), "false");
  cenario("");

  // Code "0" goes in and "1" must come out in the signed request.
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  const std::string pedido = mensagemRecebida();
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  std::size_t quantas = 0;
  // An empty failure text does not say how many signatures were checked, hence the separate count.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(rps, ""); }, o);
}

}  // namespace
