// The "Smarapd" collection against the stand-in (tests/nfse/provedores/Smarapd/), by its
// differences from DEISS: the synchronous send to "GerarNfse" with its reply logged as it came,
// its two signers, what it refuses, and its cancellation summary.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkSmarapdCollection.h"
#include "tests/nfse/NFSeDEISSFamiliaTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

class NFSeSmarapdSim : public nfsedeiss::FamiliaSim {
 protected:
  void iniciar() { FamiliaSim::iniciar("Smarapd", "TESTESMARAPD"); }

  // The first complaint of the schema Smarapd's cities published (2.04) about a message.
  static std::string erroPublicado(const std::string& xml) {
    return nfseprovedor::ErroPublicado(fb::xml::Document::parse(xml), {"nfse-provedores/Smarapd/2.04"});
  }
};

TEST_F(NFSeSmarapdSim, SendsToTheBaseServiceKeepsTheReplyAndCancels) {
  iniciar();
  const std::string emitida = emitir("Cabecalho=true");
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  const auto envio = requisicoes().back();
  EXPECT_TRUE(fb::endsWith(envio.caminho, "/GerarNfse")) << envio.caminho;
  // The city names the synchronous send's action as Cariacica published it: none.
  EXPECT_EQ(envio.acao, "");
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("<![CDATA["), std::string::npos);
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  EXPECT_EQ(ponteiros().size(), 1u);

  const std::string numero = valor(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  const std::string porRps = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_NE(porRps.find("<Numero>" + numero + "</Numero>"), std::string::npos) << porRps;
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  const std::string cancelada = proxy.CancelarNota(numero, "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  const std::string pedido = mensagemRecebida();
  EXPECT_EQ(valor(pedido, "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  EXPECT_EQ(erroPublicado(pedido), "");
  EXPECT_EQ(assinaturasValidas(pedido, {"InfPedidoCancelamento"}), 1u);
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
}

// With the check before sending on, the synchronous message goes: the component checks it by the
// schema Smarapd's cities published, as the city does.
TEST_F(NFSeSmarapdSim, ChecksItsMessageBeforeSendingByThePublishedSchema) {
  iniciar();
  c.SetValidarEsquemaAntesEnvio(true);
  const std::string emitida = emitir("Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
}

// "AssinarXML" is the family's signer ("RPS_" identifiers, enveloped and canonical transforms),
// "AssinarXML_ViaProxy" the ABRASF 2.x one: the same batch comes out signed differently, both valid.
TEST_F(NFSeSmarapdSim, ItsTwoSignersSignTheSameBatchDifferently) {
  iniciar();
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  const std::string familia = executar("AssinarXML", {{"XML", gerado}});
  const std::string abrasf = proxy.Assinar(gerado, "");
  EXPECT_EQ(valor(familia, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "RPS_3");
  EXPECT_NE(valor(abrasf, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "RPS_3");
  const std::string envelopada = "xmldsig#enveloped-signature";
  EXPECT_NE(familia.find(envelopada), std::string::npos);
  EXPECT_EQ(abrasf.find(envelopada), std::string::npos);
  EXPECT_EQ(assinaturasValidas(familia, {"InfDeclaracaoPrestacaoServico"}), 1u);
  EXPECT_EQ(assinaturasValidas(abrasf, {"InfDeclaracaoPrestacaoServico"}), 1u);
}

TEST_F(NFSeSmarapdSim, RefusesBeforeSendingAnythingAndSummarisesItsCancellations) {
  iniciar();
  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { executar("ConsultarNFSe", {{"NumeroNFSe", "1"}}); }),
            naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarNota("1", ""); }), naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("1", ""); }), naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Assíncrono de NFS-e não disponível para este padrão.");
  EXPECT_EQ(recusa<EqbkNFSeException>([&] { proxy.ConsultarNFSePorRPS("3", "A1", " ", ""); }),
            "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS.");
  EXPECT_TRUE(requisicoes().empty());

  struct Caso {
    const char* retorno;
    const char* cancelada;
    const char* obs;
  };
  for (const Caso& k : std::vector<Caso>{{"cancelamento-sem-datahora.xml", "undefined", ""},
                                         {"erro-script.xml", "false", "Erro ao executar o script: tabela bloqueada"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=Smarapd/") + k.retorno + "\n");
    const std::string r = proxy.CancelarNota("5", "Cabecalho=true");
    EXPECT_EQ(valor(r, "//*[local-name()=\"Cancelada\"]"), k.cancelada) << r;
    EXPECT_EQ(valor(r, "//*[local-name()=\"Obs\"]"), k.obs) << r;
  }
  cenario("");
}

}  // namespace
