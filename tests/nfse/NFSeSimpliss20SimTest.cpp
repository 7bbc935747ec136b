// The "Simpliss20" collection against the stand-in over TLS (tests/nfse/provedores/Simpliss20/):
// what it refuses before sending, the lot signed and sent, the services-rendered query, the RPS
// query, the cancellation's default code, the lot-query summary and the escaped content.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSimpliss20Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeSimpliss20Sim : public nfsewebiss20::FamiliaSim {
 protected:
  // The family's SetUp must run first; iniciar then selects this provider's test data and city on
  // top of it.
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("Simpliss20", "TESTESIMPLISS20");
  }
};

TEST_F(NFSeSimpliss20Sim, RefusesTheSynchronousSendAndTheNoteQueryBeforeSendingAnything) {
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<GerarNfseEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão.");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("1", ""); }), "Consulta de NFSe não disponível para o padrão Simpliss20.");
  // Looks at the whole list and not at a difference, so nothing may have been sent since the
  // fixture started, SetUp included.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
  // The escaped content loses its first "&#xD;" only.
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "<a>1&#xD;2&#xD;3&#xD;</a>"}}), "<a>12&#xD;3&#xD;</a>");
}

// One chain in which each step feeds the next: the lot's protocol goes into the lot query, the
// note number read from that answer goes into the cancellation, and the same signed lot is sent
// again for the failures at the end.
TEST_F(NFSeSimpliss20Sim, SendsALotQueriesItAndCancels) {
  // Three signatures are expected: one for each of the two RPS and one for the lot.
  const std::string lote = gerarAssinado("dois-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  // An answer starting with "-1" is an error and not a protocol. The ASSERT stops here, since the
  // queries below would otherwise run with an error text as their protocol.
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  valores["PROTOCOLO"] = protocolo;
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  const std::string notas = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
  // this text".
  EXPECT_EQ(notas.rfind("<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>", 0), 0u)
      << notas;
  const std::string numero = tag(notas, "Numero");

  const std::string prestadas = executar("ConsultarNFSeServicoPrestado", {{"DataInicial", "2024-01-01"},
                                                                          {"DataFinal", "2024-01-31"},
                                                                          {"TomadorCPFCNPJ", "98765432000198"},
                                                                          {"Pagina", "1"}});
  EXPECT_NE(prestadas.find("Numero"), std::string::npos) << prestadas;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/ConsultarNfseServicoPrestado");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_servico_prestado.xml", requisicoes().back().corpo);

  executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // Code "0" stands for no choice by the caller and must leave as "2", which is checked in the
  // message received and not in the component's own values.
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  const std::string pedido = mensagemRecebida();
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  // Exactly one signature, on the cancellation request; the count guards against an empty failure
  // list that came from finding none.
  EXPECT_EQ(quantas, 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  // Each canned error reply is paired with the situation the summary must derive from it: "2" for
  // lote-e178.xml, "3" for lote-e10.xml. Both are reported as ListaErros.
  for (const auto& [retorno, situacao] : std::vector<std::pair<std::string, std::string>>{{"lote-e178.xml", "2"},
                                                                                          {"lote-e10.xml", "3"}}) {
    SCOPED_TRACE(retorno);
    cenario("[padrao]\nmensagem=Simpliss20/" + retorno + "\n");
    EXPECT_EQ(proxy.ConsultarLote(protocolo, "Cabecalho=true")
                  .rfind("<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>" + situacao, 0),
              0u);
  }
  // Clears the canned replies, which would otherwise still be set when the usual failures begin.
  cenario("");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The log path is read when the check runs, after the failing send, because GetUltimoLogResposta
  // names the latest reply. Capturing its value here would compare with an earlier log.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

}  // namespace
