// The "SEMFAZONLINE" collection against the stand-in over TLS (tests/nfse/provedores/SEMFAZONLINE/):
// the ABRASF 1.x list with the 2.x classes in place; the synchronous send to its own service, the
// asynchronous one with the city's action, the queries, the refused cancellation while the 1.x
// one stays, the two signing aliases, and the received-notes query of its family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkSemfazOnlineCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

class NFSeSemfazOnlineSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"SEMFAZONLINE", "ABRASF22"}, "TESTESEMFAZONLINE");
  }

  static std::string tx2(const std::string& nome) { return nfsebase::Fixture("ABRASF22", "tx2/" + nome + ".tx2"); }

  // The message of the last request: the text of its nfseDadosMsg.
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    return r.empty() ? std::string() : nfseprovedor::ConteudoDoElemento(r.back().corpo, "nfseDadosMsg");
  }
  static std::string erroEsquema(const std::string& xml) {
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse/ABRASF/2.02/nfse v202.xsd");
  }
  // The last request: its message valid by the 2.02 schema, and the request equal to its golden file.
  void requisicao(const std::string& nome, const std::vector<std::string>& brancos = {}) {
    EXPECT_EQ(erroEsquema(mensagemRecebida()), "") << nome;
    golden("requisicoes/" + nome + ".xml", requisicoes().back().corpo, brancos);
  }
  void assinaturas(const std::string& xml, std::size_t quantas) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, {"LoteRps", "InfDeclaracaoPrestacaoServico"}, &n),
              "");
    EXPECT_EQ(n, quantas) << xml;
  }
};

TEST_F(NFSeSemfazOnlineSim, RefusesTheCancellationThroughTheProxyWhileThe1xCancellationStays) {
  const std::string m = capturar([&] { proxy.CancelarNota("11222333000181_1_A1_1", ""); });
  EXPECT_EQ(m, semfazonline::kCancelamentoIndisponivel);
  EXPECT_NE(m.find(".\rUse o serviço"), std::string::npos);
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.GetLogsGravados(), 0u);
  EXPECT_THROW(proxy.CancelarNota("x", ""), EqbkNFSeOperacaoIndisponivelException);

  // The 1.x cancellation still builds its own request (the 1.x templates of the collection's
  // folder win over the 2.x ones of its base).
  const std::string pedido = montar("CancelarNFSe", {{"NumeroNFSe", "15"}, {"CodigoCancelamento", "1"}});
  EXPECT_NE(pedido.find("<CancelarNfseEnvio xmlns=\"http:/www.abrasf.org.br/nfse.xsd\">"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<Numero>15</Numero>"), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find("nfseDadosMsg"), std::string::npos) << pedido;
}

TEST_F(NFSeSemfazOnlineSim, SendsSynchronouslyToItsOwnServiceAndAsynchronouslyWithTheCityAction) {
  // Synchronous: the service and action "RecepcionarLoteRpsSincrono".
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  EXPECT_EQ(fb::xml::Document::parse(sincrono).root().localName(), "EnviarLoteRpsSincronoEnvio");
  assinaturas(sincrono, 2);
  const std::string emitida = proxy.EnviarSincrono(sincrono, "");
  EXPECT_FALSE(tag(emitida, "CodigoVerificacao").empty()) << emitida;
  auto r = requisicoes();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(fb::endsWith(r.back().caminho, "/RecepcionarLoteRpsSincrono")) << r.back().caminho;
  EXPECT_EQ(r.back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  requisicao("enviar_sincrono");
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");

  // Asynchronous: the lot with the city's action; then the lot, RPS and note queries.
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), ""), "");
  assinaturas(lote, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_FALSE(protocolo.empty());
  ASSERT_NE(protocolo.rfind("-1;", 0), 0u) << protocolo;
  valores["PROTOCOLO"] = protocolo;
  r = requisicoes();
  EXPECT_TRUE(fb::endsWith(r.back().caminho, "/RecepcionarLoteRps")) << r.back().caminho;
  EXPECT_EQ(r.back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSemfaz");
  requisicao("enviar_lote");

  proxy.ConsultarLote(protocolo, "Cabecalho=true");
  requisicao("consultar_lote");
  const std::string porRps = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  requisicao("consultar_nfse_rps");
  const std::string numero = tag(porRps, "Numero");
  ASSERT_FALSE(numero.empty()) << porRps;
  const std::string nota = proxy.ConsultarNota(numero, "DataInicial=2025-03-01;DataFinal=2025-03-14");
  EXPECT_EQ(tag(nota, "Numero"), numero) << nota;
  requisicao("consultar_nota");
}

TEST_F(NFSeSemfazOnlineSim, BothSigningAliasesSignAlike) {
  const std::string lote = proxy.GerarXMLPorTX2(tx2("dois-rps"), "");
  const std::string porProxy = executar("AssinarXML_ViaProxy", {{"XML", lote}, {"Extras", ""}});
  const std::string direto = executar("AssinarXML", {{"XML", lote}, {"Extras", ""}});
  assinaturas(direto, 3);
  EXPECT_EQ(direto, porProxy);
}

TEST_F(NFSeSemfazOnlineSim, QueriesTheReceivedNotesInTheServicesTakenMessage) {
  // The family's query goes to the city's NFS-e query address: here the stand-in's recording path.
  const fs::path servidores = home / "nfseServidoresHom.ini";
  const std::string antes = fb::readFile(servidores);
  fb::writeFileAtomic(servidores, fb::replaceAll(antes, "[TESTESEMFAZONLINE]\n",
                                                 "[TESTESEMFAZONLINE]\nNFSeConsultarNfse=" + sim->baseUrl() +
                                                     "/nfse-tomadas/SEMFAZONLINE\n"));
  fb::writeFileAtomic(home / "nfseServidoresProd.ini", fb::readFile(servidores));
  proxy.ConsultarNotasTomadas("TESTESEMFAZONLINE", "98765432000198", "", testpki::kCnpjEmpresa, "12345", "2025-02-01",
                              "2025-02-28", "2", "");
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/SEMFAZONLINE");
  const std::string m = nfseprovedor::ConteudoDoElemento(r.back().corpo, "nfseDadosMsg");
  EXPECT_EQ(erroEsquema(m), "") << m;
  golden("requisicoes/consultar_notas_tomadas.xml", r.back().corpo);
}

TEST_F(NFSeSemfazOnlineSim, TheUsualFailuresOfBothSends) {
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), ""), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(sincrono, ""); }, o);
  // The lot proxy answers a SOAP fault as a failed send: "-1;" and the reply log holding it.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    ASSERT_EQ(r, "-1;" + c.GetUltimoLogResposta());
    EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("</faultstring>"), std::string::npos);
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
}

}  // namespace
