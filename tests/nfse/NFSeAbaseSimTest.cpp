// The "Abase" collection against the stand-in (tests/nfse/provedores/Abase/), by its differences
// from DEISS: a lot sent asynchronously, its protocol read from the reply's CDATA section, the lot
// queried by it and summarised by its Situacao; the cancellation code; what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkAbaseCollection.h"
#include "tests/nfse/NFSeDEISSFamiliaTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

class NFSeAbaseSim : public nfsedeiss::FamiliaSim {
 protected:
  // Hides the base's two-argument iniciar, which is why the call inside has to be qualified.
  void iniciar() {
    FamiliaSim::iniciar("Abase", "TESTEABASE");
    esquema = "nfse-provedores/Abase/2.01/nfse.xsd";
  }
};

TEST_F(NFSeAbaseSim, SendsALotQueriesItByItsProtocolAndCancels) {
  iniciar();
  // Taken before generating, so the later comparison shows that the generation left the mapping
  // file name as it was.
  const std::string mapping = c.GetMappingFileName();
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "");
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "EnviarLoteRpsEnvio");
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  const std::string assinado = proxy.Assinar(gerado, "");
  // Three signatures: one on each of the two RPS declarations and one on the lot.
  EXPECT_EQ(assinaturasValidas(assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"}), 3u);

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(protocolo.empty());
  // rfind with position 0 is a prefix test. An error text starting with "-1" is not empty, so the
  // check above would let it through, and the queries below need a real protocol.
  ASSERT_NE(protocolo.rfind("-1", 0), 0u) << protocolo;
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo);
  EXPECT_EQ(ponteiros().size(), 2u);

  const std::string lote = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  EXPECT_EQ(lote.rfind("<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>", 0), 0u)
      << lote;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"Protocolo\"]"), protocolo);
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);

  // The parentheses make [1] pick the first Numero of the whole reply; without them it would pick
  // the first one inside each InfNfse.
  const std::string numero = valor(lote, "(//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"])[1]");
  ASSERT_FALSE(numero.empty()) << lote;
  const std::string porRps = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  EXPECT_NE(porRps.find("<Numero>" + numero + "</Numero>"), std::string::npos) << porRps;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  // The Extras name no cancellation code, so the "1" expected in the request below is the one
  // filled in by default.
  const std::string cancelada = proxy.CancelarNota(numero, "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  const std::string pedido = mensagemRecebida();
  EXPECT_EQ(valor(pedido, "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(erroEsquema(pedido), "");
  EXPECT_EQ(assinaturasValidas(pedido, {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  // A SOAP fault, or no protocol, is "-1;" and the reply log.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Takes the place of the expectation for the SOAP fault scenario: the send returns a text
  // starting with "-1;" instead of throwing.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r.rfind("-1;", 0), 0u) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);
}

TEST_F(NFSeAbaseSim, RefusesTheSynchronousSendAndTheQueryByNumber) {
  iniciar();
  const std::string sincrono = abase::kSincronoIndisponivel;
  EXPECT_EQ(recusa<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono("<GerarNfseEnvio/>", ""); }), sincrono);
  const std::string mapping = c.GetMappingFileName();
  // The blank after the equals sign and the capitals are deliberate: the option must still count
  // as true and be refused.
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono= TRUE"); }),
            sincrono);
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { executar("ConsultarNFSe", {{"NumeroNFSe", "1"}}); }),
            abase::kConsultaIndisponivel);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarNota("1", ""); }),
            abase::kConsultaIndisponivel);
  EXPECT_TRUE(requisicoes().empty());
}

// The lot query's summary by Situacao, its log name and the cancellation summary, one row each.
TEST_F(NFSeAbaseSim, SummarisesTheLotBySituacao) {
  iniciar();
  struct Caso {
    const char* retorno;
    std::string protocolo, tipo, situacao;
  };
  // Situacao 2 and 3 give ListaErros here, while 1 gives "undefined". The first protocol has
  // slashes to exercise the log name.
  for (const Caso& k : std::vector<Caso>{{"lote-situacao-2.xml", "2025/00/1", "ListaErros", "2"},
                                         {"lote-situacao-1.xml", "77", "undefined", "1"},
                                         {"lote-escapado.xml", "78", "ListaErros", "3"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=Abase/") + k.retorno + "\n");
    // The header is requested because TipoRetorno and SituacaoLote are read from it.
    const std::string r = proxy.ConsultarLote(k.protocolo, "Cabecalho=true");
    EXPECT_EQ(valor(r, "//*[local-name()=\"TipoRetorno\"]"), k.tipo) << r;
    EXPECT_EQ(valor(r, "//*[local-name()=\"SituacaoLote\"]"), k.situacao) << r;
    // Slashes are dropped from the protocol in the file name: 2025/00/1 is looked for as
    // _2025001_.
    EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_" + fb::replaceAll(k.protocolo, "/", "") + "_"),
              std::string::npos)
        << c.GetUltimoLogEnvio();
  }
  // A text the reply escapes itself stays escaped once more, so that the answer comes through the
  // proxy whole (its unescaping would otherwise cut the document at that text).
  cenario("[padrao]\nmensagem=Abase/lote-escapado.xml\n");
  // Without the header the situation is read from the reply's own Situacao, not from SituacaoLote.
  const std::string semCabecalho = proxy.ConsultarLote("78", "");
  EXPECT_EQ(valor(semCabecalho, "//*[local-name()=\"Mensagem\"]"), "Valor &lt;inválido&gt; & recusado") << semCabecalho;
  EXPECT_EQ(valor(semCabecalho, "//*[local-name()=\"Situacao\"]"), "3");

  cenario("[padrao]\nmensagem=DEISS/cancelamento-vazio.xml\n");
  // An empty cancellation reply is summarised as "undefined", neither confirmed nor denied.
  EXPECT_EQ(valor(proxy.CancelarNota("5", "Cabecalho=true"), "//*[local-name()=\"Cancelada\"]"), "undefined");
  cenario("");
}

}  // namespace
