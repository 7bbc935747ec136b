// The "NEA" collection against the stand-in over TLS (tests/nfse/provedores/NEA/): the synchronous
// generation and send refused before anything is read or sent, the lot and the query by number,
// the lot-query summary that never says "undefined", the delimiter's fallback and the marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkNEACollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeNEASim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("NEA", "TESTENEA");
  }
};

TEST_F(NFSeNEASim, RefusesTheSynchronousRoadBeforeReadingOrSendingAnything) {
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<GerarNfseEnvio/>", ""); }),
            "Envio Síncrono não disponível.\rUtilize o serviço de Envio Assíncrono.");
  // Refused before the mapping file (here one that does not exist) or the TX2 is read.
  c.SetMappingFileName("NaoExiste.txt");
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2("nao-existe.tx2", "EnvioSincrono = TRUE"); }),
            "Geração de XML Síncrono não disponível para o padrão NEA.");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
}

TEST_F(NFSeNEASim, SendsALotQueriesItsNoteAndSummarisesTheLotBySituacao) {
  // "DelimitadorRPS" when there is no "Delimitador".
  const std::string delimitado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "DelimitadorRPS=##");
  EXPECT_EQ(fb::engine::CountOccurrences("##", delimitado), 3) << delimitado;
  EXPECT_EQ(fb::engine::CountOccurrences("##", proxy.GerarXMLPorTX2(tx2("dois-rps"), "Delimitador=@;DelimitadorRPS=##")), 0);

  const std::string lote = gerarAssinado("dois-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=NEA/faixa.xml\n");
  EXPECT_NE(proxy.ConsultarNota("101", "").find("<Numero>101</Numero>"), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);

  struct Caso {
    const char* retorno;
    const char* cabecalho;
  };
  for (const Caso& k : std::vector<Caso>{{"lote-notas.xml", "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4"},
                                         {"lote-situacao-2.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2"},
                                         {"lote-situacao-3.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"},
                                         {"lote-vazio.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=NEA/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header>") + k.cabecalho, 0), 0u) << r;
  }
  cenario("");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

}  // namespace
