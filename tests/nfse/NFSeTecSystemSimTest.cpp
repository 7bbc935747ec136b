// The "TECSYSTEM" collection against the stand-in (its test data in tests/nfse/provedores/TECSYSTEM/):
// the lot and the cancellation order signed whole, the order in its header template; "0" sent as
// "1"; the lot query's repaired reply and its header with the situation query's SituacaoLote; the
// three proxies it does not offer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkMetropolisCollection.h"
#include "fiscal/nfse/providers/qbkTecSystemCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace ts = fb::nfse::tecsystem;

namespace nfsetecsystem {

class NFSeTecSystem : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"TECSYSTEM"}, "TESTETECSYSTEM");
    c.CarregarConfiguracoesCidade();
  }
  // The message's one signature, verified, signs the whole document (URI "").
  void assinadoInteiro(const std::string& mensagem) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", mensagem, {}, &n), "");
    EXPECT_EQ(n, 1u);
    EXPECT_NE(mensagem.find("<Reference URI=\"\">"), std::string::npos) << mensagem;
  }
};

TEST_F(NFSeTecSystem, RegistersItsRowsAndRefusesWhatItDoesNotOfferBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("TECSYSTEM")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "&lt;BR&gt;");
  const std::vector<std::function<void()>> recusas = {
      [&] { proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""); },
      [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); },
      [&] { proxy.ConsultarNota("1", ""); },
  };
  for (const auto& r : recusas) EXPECT_EQ(capturar(r), "Essa operação não é suportada para esta cidade.");
  EXPECT_TRUE(requisicoes().empty());
  // A lot that cannot be signed is a signature failure.
  EXPECT_THROW(executar("AssinarXML_ViaProxy", {{"XML", "<EnviarLoteRpsEnvio>"}}), EqbkNFSeSignatureException);
}

// The lot signed whole as EnviarLoteRpsEnvio and sent in nfseDadosMsg; the cancellation order
// signed whole as CancelarNfseEnvio inside the header template, "0" sent as "1".
TEST_F(NFSeTecSystem, TheLotAndTheCancellationOrderAreSignedWhole) {
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), "");
  assinadoInteiro(lote);
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(lote, ""), "-1"));
  EXPECT_EQ(metropolis::TextoNfseDadosMsg(requisicoes().back().corpo), lote);
  golden("requisicoes/enviar-lote.xml", requisicoes().back().corpo);

  proxy.CancelarNota("31_1", "CodigoCancelamento=0");
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
  EXPECT_NE(corpo.find("<versaoDados>2.02</versaoDados>\n</cabecalho>"), std::string::npos) << corpo;
  const std::string pedido = metropolis::TextoNfseDadosMsg(corpo);
  assinadoInteiro(pedido);
  EXPECT_NE(pedido.find("<CodigoMunicipio>9999964</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>1<"),
            std::string::npos)
      << pedido;
  golden("requisicoes/cancelar.xml", corpo);
}

// The lot query as the collection answers it ("ConsultarLote_ViaProxy"): the reply repaired, one
// request; with Cabecalho a second request, the situation query, gives SituacaoLote.
TEST_F(NFSeTecSystem, TheLotQueryRepairsItsReplyAndItsHeaderAsksTheSituationQuery) {
  cenario("[servico:ConsultarLoteRpsEnvio]\nmensagem=TECSYSTEM/lote-entidades.xml\n"
          "[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=TECSYSTEM/situacao.xml\n");
  const std::size_t antes = requisicoes().size();
  const std::string simples = executar("ConsultarLote_ViaProxy", {{"Protocolo", "PROT-7"}, {"Extras", ""}});
  EXPECT_EQ(requisicoes().size(), antes + 1);
  EXPECT_NE(simples.find("<Mensagem>Valor &lt;invalido&gt; em A &amp; B</Mensagem>"), std::string::npos) << simples;

  const std::string r = executar("ConsultarLote_ViaProxy", {{"Protocolo", "PROT-7"}, {"Extras", "Cabecalho=true"}});
  const auto rs = requisicoes();
  ASSERT_EQ(rs.size(), antes + 3);
  EXPECT_EQ(rs[antes + 1].raiz, "ConsultarLoteRpsEnvio");
  EXPECT_EQ(rs[antes + 2].raiz, "ConsultarSituacaoLoteRpsEnvio");
  EXPECT_NE(rs[antes + 2].corpo.find("PROT-7"), std::string::npos);
  EXPECT_TRUE(fb::startsWith(r, "<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"
                                "</Header><ConsultaLote><ConsultarLoteRpsResposta"))
      << r;
  EXPECT_NE(r.find("<Mensagem>Valor &lt;invalido&gt; em A &amp; B</Mensagem>"), std::string::npos) << r;

  // The proxy front hands the caller the same repaired answer, whole.
  const std::string pelaFrente = proxy.ConsultarLote("PROT-7", "");
  EXPECT_TRUE(fb::startsWith(pelaFrente, "<ConsultarLoteRpsResposta")) << pelaFrente;
  EXPECT_NE(pelaFrente.find("<Mensagem>Valor &lt;invalido&gt; em A &amp; B</Mensagem>"), std::string::npos)
      << pelaFrente;
}

// The repair on replies as they come: escaped in a SOAP body, as CDATA or already a document.
TEST_F(NFSeTecSystem, TheLotRepairReadsEscapedEntitiesOnceAndLeavesFaultsAlone) {
  struct Caso {
    std::string resposta, esperado;
  };
  const std::string envelope = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  const std::vector<Caso> casos = {
      {"<a>x &amp;lt; y &amp;gt; z</a>", "<a>x &lt; y &gt; z</a>"},
      {"<a>A &amp; B</a>", "<a>A &amp; B</a>"},
      {"<a>A & B</a>", "<a>A &amp; B</a>"},
      {"<a>Joao &quot;Ze&quot; d&apos;Avila &#233;</a>", "<a>Joao &quot;Ze&quot; d&apos;Avila &#233;</a>"},
      {envelope + "<r>&lt;a&gt;Valor &amp;amp;lt;x&amp;amp;gt; &amp;amp; y&lt;/a&gt;</r></soap:Body></soap:Envelope>",
       "<a>Valor &lt;x&gt; &amp; y</a>"},
      {envelope + "<r><![CDATA[<a>x &amp;lt; y & z</a>]]></r></soap:Body></soap:Envelope>", "<a>x &lt; y &amp; z</a>"},
      {"<s:Fault><faultstring>a &amp;lt; b</faultstring></s:Fault>", "<s:Fault><faultstring>a &amp;lt; b</faultstring></s:Fault>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.resposta);
    EXPECT_EQ(ts::RepararRetornoLoteTecSystem(k.resposta), k.esperado);
  }
}

TEST_F(NFSeTecSystem, TheUsualFailuresOfTheCancellationAndTheLotQuery) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return executar("CancelarNFSe", {{"NumeroNFSe", "31"}, {"CodigoCancelamento", "1"}}); }, o);
  o.alias = "ConsultarLoteRPS";
  CenariosPadrao([&] { return executar("ConsultarLote_ViaProxy", {{"Protocolo", "PROT-7"}, {"Extras", ""}}); }, o);
}

}  // namespace nfsetecsystem
