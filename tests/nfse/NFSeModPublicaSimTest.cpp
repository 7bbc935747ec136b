// The "ModPublica" collection against the stand-in over TLS (tests/nfse/provedores/ModPublica/):
// the messages in Nfsedadosmsg, RPS identifiers made from their numbers, the replies read again by
// the parser, the unsigned cancellation and its reason, the city that switches it off, the
// lot-query summary by ErroMensagem and Situacao, and the synchronous result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkModPublicaCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeModPublicaSim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("ModPublica", "TESTEMODPUBLICA");
  }
};

TEST_F(NFSeModPublicaSim, GivesRpsWithoutIdTheirNumberAndSendsTheLot) {
  // IdRps "R" + NumeroRps where the TX2 gives none; an Id given is kept.
  std::string semId = fb::replaceAll(fb::readFile(tx2("dois-rps")), "IdRps=rps1\n", "");
  // The line feed in the pattern keeps it from matching a longer number such as 10. With 15 on the
  // RPS that lost its Id, "R15" can only come from NumeroRps, not from the RPS's position in the
  // lot.
  semId = fb::replaceAll(semId, "NumeroRps=1\n", "NumeroRps=15\n");
  const std::string gerado = proxy.GerarXMLPorTX2(semId, "");
  EXPECT_NE(gerado.find("Id=\"R15\""), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("Id=\"rps2\""), std::string::npos) << gerado;

  // Three signatures are expected: one for each of the two RPS and one for the lot.
  const std::string lote = gerarAssinado("dois-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  // A result starting with "-1" is a failure. This is an ASSERT because the lot queries below need
  // a real protocol.
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  // The canned reply is tied to the range service, so ConsultarNota must go out as a range query
  // to find note 101.
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=ModPublica/faixa.xml\n");
  EXPECT_NE(proxy.ConsultarNota("101", "").find("<Numero>101</Numero>"), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_101_"), std::string::npos) << c.GetUltimoLogEnvio();
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  cenario("");

  // requisicoes().back() is the latest request, so each golden call has to come before the next
  // operation.
  executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  struct Caso {
    const char* retorno;
    const char* cabecalho;
  };
  // The expected texts stop right after the SituacaoLote digit because they are compared as
  // prefixes. The figure is the component's own summary: the reply lote-situacao-2.xml must give
  // 3, not 2.
  for (const Caso& k : std::vector<Caso>{{"lote-e178.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2"},
                                         {"lote-situacao-2.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"},
                                         {"lote-erro.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=ModPublica/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    // rfind with position 0 tries only the start of the string, so 0 means "begins with" and a
    // match further on does not count.
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header>") + k.cabecalho, 0), 0u) << r;
  }
  cenario("");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Replaces the standard check for the SOAP fault. The log name is read when the check runs, so
  // it belongs to the reply that has just failed.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

TEST_F(NFSeModPublicaSim, CancelsUnsignedWithAReasonUnlessTheCitySwitchedItOff) {
  cenario("[padrao]\nmensagem=ModPublica/cancelada.xml\n");
  struct Caso {
    const char* extras;
    const char* motivo;
  };
  // MotivoCancelamento wins over Motivo and loses its outer spaces, Motivo serves when it is
  // alone, and with neither the default sentence goes out. The last case shows the reason escaped
  // as XML text.
  for (const Caso& k : std::vector<Caso>{{"MotivoCancelamento= Erro de digitação ;Motivo=outro", "Erro de digitação"},
                                         {"Motivo=Serviço não prestado", "Serviço não prestado"},
                                         {"", "NFSe cancelada a pedido do prestador."},
                                         {"Motivo=A & B", "A &amp; B"}}) {
    SCOPED_TRACE(k.extras);
    executar("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "0"}, {"Extras", k.extras}});
    const std::string pedido = mensagemRecebida();
    EXPECT_NE(pedido.find(std::string("<MotivoCancelamento>") + k.motivo + "</MotivoCancelamento>"), std::string::npos)
        << pedido;
    // The command passes code 0 in all four cases, and the message must still carry 2.
    EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos);
    EXPECT_EQ(pedido.find("Signature"), std::string::npos);
  }
  // Records the request of the last case, "A & B", so reordering the table changes what is
  // compared with the golden file.
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1_"), std::string::npos) << c.GetUltimoLogEnvio();
  // This count proves two things below: the cancellation adds exactly one request, and the refusal
  // in the other city adds none.
  const std::size_t enviadas = requisicoes().size();
  const std::string cancelada = proxy.CancelarNota("1_x", "Cabecalho=true");
  EXPECT_EQ(cancelada.rfind("<CancelarNota><Header><Cancelada>true</Cancelada>", 0), 0u) << cancelada;
  EXPECT_EQ(requisicoes().size(), enviadas + 1);
  cenario("");

  cidade("TESTEMODPUBLICASC");
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("1_x", ""); }), "Essa operação não é suportada para esta cidade.");
  EXPECT_EQ(requisicoes().size(), enviadas + 1);
}

TEST_F(NFSeModPublicaSim, TellsASynchronousFailureByItsOwnErrorElementsAndReadsRepliesAgain) {
  // Only the RPS declaration is signed here, hence one signature; the lot queue above also signs
  // LoteRps.
  const std::string rps = gerarAssinado("um-rps", "EnvioSincrono=true", {"InfDeclaracaoPrestacaoServico"}, 1);
  const std::string emitida = proxy.EnviarSincrono(rps, "Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  for (const char* retorno : {"sincrono-erro.xml", "sincrono-mensagem.xml"}) {
    SCOPED_TRACE(retorno);
    cenario(std::string("[padrao]\nmensagem=ModPublica/") + retorno + "\n");
    const std::string r = proxy.EnviarSincrono(rps, "Cabecalho=true");
    // Although the header was asked for, a failure gives "-1;" and the response log's name instead
    // of a summary.
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  }
  EXPECT_EQ(envioSincrono(), "false");
  cenario("");

  // Text that does not parse comes back untouched. Parsed XML is written again, so 'b' gets double
  // quotes around its attribute while the line breaks and indentation stay.
  EXPECT_EQ(modpublica::NormalizarRespostaXml("não é XML <"), "não é XML <");
  EXPECT_EQ(modpublica::NormalizarRespostaXml("<a>\n  <b x='1'/>\n</a>"), "<a>\n  <b x=\"1\"/>\n</a>");
  cidade("TESTEMODPUBLICA");
  // The expected marker is the four characters backslash, s, backslash, n, not a real line break.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

}  // namespace
