// The "AstenNFSe" collection against the stand-in (tests/nfse/provedores/AstenNFSe/): one RPS
// signed with both transforms and issued synchronously, printed with the RPS of the same number
// and type; the query by RPS under its own action; the unsigned substitution of the issued note;
// the refusals made before anything is sent, the plain cancellation still served.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkAstenNFSeCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeAstenNFSe : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("AstenNFSe", "TESTEASTENNFSE");
  }
  static std::string valor(const std::string& xml, const std::string& xpath) { return webiss20::ValorXPath(xml, xpath); }
  // The RPS part of a register's first record.
  static std::string rpsDoRegistro(const std::string& registro) {
    // When <Registro> is absent, a is npos and the second search fails too, so one return covers
    // both cases with an empty string. The cut ends before <Nfse>, which keeps the note's own
    // fields from satisfying a check on the RPS.
    const auto a = registro.find("<Registro>");
    const auto b = registro.find("<Nfse>", a);
    return a == std::string::npos || b == std::string::npos ? std::string() : registro.substr(a, b - a);
  }
};

TEST_F(NFSeAstenNFSe, IssuesOneSignedRpsQueriesItAndReplacesTheNoteUnsigned) {
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  std::size_t quantas = 0;
  // FalhasDeAssinatura also returns an empty string for a text without signatures. The count that
  // follows is what proves that one signature was there and was verified.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  const std::string r = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  // The reply carries its message inside CDATA, so it is taken out before the number is looked up.
  const std::string numero = valor(ExtrairCData(r), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  // The rest of the test depends on this number: it is searched for in the query's reply and names
  // the note to be replaced, so going on without it would only add misleading failures.
  ASSERT_FALSE(numero.empty()) << r;
  valores["NUMERO"] = numero;

  // The note printed with its RPS: prestador, number and type agree, whatever the series.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // No request log is given here, and the record still has to come with the RPS of series A1 that
  // was just issued.
  const std::string registro = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", ""}});
  EXPECT_NE(rpsDoRegistro(registro).find("<Serie>A1</Serie>"), std::string::npos) << registro;
  // The edited texts serve as request logs and are never sent, so it does not matter that the
  // change breaks their signature. A different series must still be paired with the note.
  const std::string outraSerie = fb::replaceAll(assinado, "<Serie>A1</Serie>", "<Serie>ZZ</Serie>");
  const std::string registro2 = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", outraSerie}});
  EXPECT_NE(rpsDoRegistro(registro2).find("<Serie>ZZ</Serie>"), std::string::npos) << registro2;
  // A different type, 2 instead of 1, must prevent the pairing: the record is still made, but its
  // RPS part holds no declaration.
  const std::string outroTipo = fb::replaceAll(assinado, "<Tipo>1</Tipo>", "<Tipo>2</Tipo>");
  const std::string registro3 = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", outroTipo}});
  EXPECT_EQ(rpsDoRegistro(registro3).find("InfDeclaracaoPrestacaoServico"), std::string::npos) << registro3;

  const std::string consulta = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_NE(consulta.find(numero), std::string::npos) << consulta;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/ConsultarNfsePorRps");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");

  // The substitution goes unsigned, the RPS (number 4) whole, the default code "1".
  const std::string novo = fb::replaceAll(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "<Numero>3</Numero>",
                                          "<Numero>4</Numero>");
  // The new RPS is handed over as generated, without going through Assinar. The empty cancellation
  // code is there to bring out the default "1" checked below.
  const std::string s = executar("SubstituirNFSe", {{"XML", novo}, {"NumeroNFSe", numero}, {"CodigoCancelamento", ""}});
  EXPECT_NE(s.find("SubstituirNfseResposta"), std::string::npos) << s;
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.acao, "http://nfse.abrasf.org.br/SubstituirNfse");
  EXPECT_EQ(envio.corpo.find("Signature"), std::string::npos);
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/substituir_nfse.xml", envio.corpo);
  // The log is named by the new RPS, number 4, and not by the note being replaced.
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("_4_"), std::string::npos);
}

TEST_F(NFSeAstenNFSe, RefusesBeforeAnythingIsSentAndStillCancelsThroughThePlainCommand) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  // The proxy refuses these operations itself. The two-RPS case does its refusing in the command,
  // after a valid message has been generated and then doubled.
  const std::vector<Caso> casos = {
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Consulta de Lote não disponível para o padrão AstenNFSe."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Consulta de NFSe não disponível para o padrão AstenNFSe."},
      {"cancellation through the proxy", [&] { proxy.CancelarNota("1", "CodigoCancelamento=1"); },
       "Cancelamento de NFSe não disponível para o padrão AstenNFSe, Utilize o comando SubstituirNFSe"},
      {"substitution of two RPS",
       [&] {
         const std::string um = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
         const auto a = um.find("<Rps><InfDeclaracaoPrestacaoServico");
         // find gives the start of the closing tags, and 38 is their length: 32 for
         // </InfDeclaracaoPrestacaoServico> and 6 for </Rps>. So b lies just past the RPS.
         const auto b = um.find("</InfDeclaracaoPrestacaoServico></Rps>") + 38;
         // Everything up to b, then the RPS from a to b once more, then the rest: two equal RPS
         // side by side in an otherwise unchanged lot.
         executar("SubstituirNFSe", {{"XML", um.substr(0, b) + um.substr(a, b - a) + um.substr(b)}, {"NumeroNFSe", "1"}});
       },
       "Não é permitido mais de um RPS no XML de substituição"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Must come before the cancellation below, which does send a request and is then expected to be
  // the single one recorded.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
  // The same operation that the proxy refused a moment ago goes through when the command is
  // executed directly.
  const std::string r = executar("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "1"}});
  EXPECT_EQ(requisicoes().size(), 1u);
  EXPECT_NE(r.find("CancelarNfseResposta"), std::string::npos) << r;
}

TEST_F(NFSeAstenNFSe, TheUsualFailuresOfItsSendingCommands) {
  // Signed once and reused, so each scenario exercises the sending and not the generation or the
  // signing.
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  nfseprovedor::OpcoesCenarios o;
  // The alias has to follow the command under test, so it is changed before each run. The
  // synchronous send goes under "EnviarLoteRPS".
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return executar("CancelarNFSe", {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}}); }, o);
  o.alias = "SubstituirNFSe";
  CenariosPadrao([&] { return executar("SubstituirNFSe", {{"XML", assinado}, {"NumeroNFSe", "7"}}); }, o);
}

}  // namespace
