// The "EReceita" collection against the stand-in (tests/nfse/provedores/EReceita/): the ordinary
// synchronous issue under the provider's action; the same issue naming NumeroNfseSubstituida
// turned into a substitution signed three times ("C1", the RPS on its identification, "S1") and
// read by the provider's profile as the new note; the refusals; "E92" a lot still processing; the
// entity repair of the synchronous replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkEReceitaCollection.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Fixture for one provider and one test city. The base supplies the state the tests share: the
// proxy, the component c, the home folder and the list of requests received. A test reads the last
// request to see what really went out.
class NFSeEReceita : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("EReceita", "TESTEERECEITA");
  }
  static std::string valor(const std::string& xml, const std::string& xpath) { return webiss20::ValorXPath(xml, xpath); }
  // The check is an EXPECT, so a bad signature is reported and the count still comes back. The
  // count starts at 0 and is filled through the pointer; callers compare it with the number of
  // elements they named.
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &quantas), "");
    return quantas;
  }
  // Generated anew on each call and left unsigned, so a test may sign it first or hand it bare to
  // the send.
  std::string gerado() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
  // The generated RPS numbered aNumero, without its Id, naming the note it replaces.
  std::string substituto(const std::string& aNumero, const std::string& aSubstituida) {
    // The anchors of these replacements are the exact texts the um-rps file generates. If its
    // number stopped being 3 the replacement would find nothing and the RPS would keep its old
    // number.
    std::string xml = fb::replaceAll(gerado(), "<Numero>3</Numero>", "<Numero>" + aNumero + "</Numero>");
    // The Id goes away so that the one found later in the sent message can only have been made by
    // the command.
    xml = fb::replaceAll(xml, "<InfDeclaracaoPrestacaoServico Id=\"rps1\"", "<InfDeclaracaoPrestacaoServico");
    // The field lands as the last child of the inner Rps, right behind Status, because the pair of
    // closing tags is the anchor.
    return fb::replaceAll(xml, "</Status></Rps>",
                          "</Status><NumeroNfseSubstituida>" + aSubstituida + "</NumeroNfseSubstituida></Rps>");
  }
};

// The steps form one chain: the number of the note issued first is what the later steps replace,
// query and cancel, so their order matters.
TEST_F(NFSeEReceita, IssuesAndReplacesThroughTheSynchronousSend) {
  // Without NumeroNfseSubstituida: the ordinary issue under the provider's action.
  const std::string assinado = proxy.Assinar(gerado(), "");
  EXPECT_EQ(assinaturas(assinado, {"InfDeclaracaoPrestacaoServico"}), 1u);
  const std::string r = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.montesclaros.mg.gov.br/GerarNfse");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  // The three names passed along are the elements whose content comes from the signing and not
  // from the layout of the message.
  golden("requisicoes/gerar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // The answer travels as CDATA inside the envelope, so it is unwrapped before the XPath runs.
  // Matching on local-name() keeps the path independent of namespace prefixes.
  const std::string numero = valor(ExtrairCData(r), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  // Fatal on purpose: with an empty number the later searches for it would match at position 0 and
  // pass without proving anything.
  ASSERT_FALSE(numero.empty()) << r;

  // With it: the substitution, its RPS given the Id of its identification, code "2".
  const std::string s = proxy.EnviarSincrono(substituto("10", numero), "");
  EXPECT_NE(s.find("SubstituirNfseResposta"), std::string::npos) << s;
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.acao, "http://nfse.montesclaros.mg.gov.br/SubstituirNfse");
  const std::string m = mensagemRecebida();
  EXPECT_EQ(erroEsquema(m), "");
  // The field steers the send and is not part of what goes out: its value moves to the Numero of
  // IdentificacaoNfse, checked below.
  EXPECT_EQ(m.find("NumeroNfseSubstituida"), std::string::npos);
  // The Id joins number, series and type: 10, A1 and 1 give 10_A1_1.
  EXPECT_EQ(valor(m, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "10_A1_1");
  EXPECT_EQ(valor(m, "//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]"), numero);
  EXPECT_EQ(valor(m, "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  // One signature for the cancellation, one for the new RPS and one for the substitution that
  // holds both, hence three.
  EXPECT_EQ(assinaturas(m, {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}), 3u);
  golden("requisicoes/substituir_nfse.xml", envio.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);

  // The provider's profile reads the new note as the issue's.
  std::filesystem::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini",
                             std::filesystem::copy_options::overwrite_existing);
  // A separate converter with its own settings, which is why the city list was first copied into
  // the NFS folder it is pointed at.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEERECEITA");
  const auto convertido = t.ConverterEnvioSincrono(s);
  // Fatal, since the lines below take Item(0).
  ASSERT_EQ(convertido->Notas()->Count(), 1) << convertido->Motivo();
  EXPECT_EQ(convertido->Notas()->Item(0)->NumeroRPS(), "10");
  // RPS 10 together with a number unlike the replaced one shows that the new note was read, not
  // the one it cancels.
  EXPECT_NE(convertido->Notas()->Item(0)->NumeroNFSe(), numero);

  // An RPS carrying Numero 10, Serie A and Tipo 1 is signed as 10_A_1.
  executar("SubstituirNFSe", {{"XML", fb::replaceAll(substituto("11", numero), "<Serie>A1</Serie>", "<Serie>A</Serie>")},
                              {"NumeroNFSe", numero},
                              {"CodigoCancelamento", "1"}});
  // Calling the command directly follows the same rule for the Id: 11, A and 1 give 11_A_1.
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "11_A_1");
  // A code given by the caller is kept, while the send above, which gave none, went out with 2.
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "1");

  // The query by RPS and the cancellation, logs named by their values.
  const std::string consulta = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  // RPS 3, series A1, type 1 is the one issued at the start, so its note number must come back.
  EXPECT_NE(consulta.find(numero), std::string::npos) << consulta;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("3-A1-1"), std::string::npos);
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  // The caller passed 0 and the message carries 1.
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(assinaturas(mensagemRecebida(), {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
}

TEST_F(NFSeEReceita, RefusesQueriesAndAnAsynchronousSubstitutionBeforeAnythingIsSent) {
  const std::string um = gerado();
  const auto a = um.find("<Rps><InfDeclaracaoPrestacaoServico");
  // 38 is the length of the closing text searched for, 32 for the declaration's tag and 6 for the
  // Rps, so b stands just past it. The range from a to b is one whole RPS, which the two-RPS case
  // repeats right behind itself.
  const auto b = um.find("</InfDeclaracaoPrestacaoServico></Rps>") + 38;
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  // The lambdas hold references to um, a and b and run in the loop below, while those are still in
  // scope.
  const std::vector<Caso> casos = {
      {"asynchronous substitution", [&] { proxy.Enviar(substituto("10", "5"), ""); },
       "Substituição de NFSe disponível apenas pelo método de envio síncrono."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Consulta de NFS-e não disponível para este padrão"},
      {"query of issued notes", [&] { executar("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "1"}}); },
       "Consulta de NFS-e não disponível para este padrão"},
      {"substitution of two RPS",
       [&] { executar("SubstituirNFSe", {{"XML", um.substr(0, b) + um.substr(a, b - a) + um.substr(b)}, {"NumeroNFSe", "1"}}); },
       "Não é permitido mais de um RPS no XML de substituição"},
      {"substitution without RPS", [&] { executar("SubstituirNFSe", {{"XML", "<GerarNfseEnvio/>"}, {"NumeroNFSe", "1"}}); },
       "Não foi encontrado RPS no XML de substituição"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeEReceita, ReadsE92AsALotStillProcessingAndRepairsTheEntitiesOfSynchronousReplies) {
  cenario("[padrao]\nmensagem=EReceita/lote-e92.xml\n");
  const std::string lote = proxy.ConsultarLote("1", "Cabecalho=true");
  // rfind with position 0 looks at the start alone, so this is a prefix test: E92 must give
  // situation 2 in the header.
  EXPECT_EQ(lote.rfind("<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>", 0), 0u)
      << lote;
  // The test city gives the action Montes Claros published for the lot query.
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.montesclaros.mg.gov.br/ConsultarLoteRps");

  struct Caso {
    const char* entrada;
    const char* saida;
  };
  // A bare ampersand is escaped and a valid entity stays. A doubly escaped one loses one level, so
  // &amp;lt; becomes &lt;. The name nbsp is not predefined in XML, and &#; and &#x; have no
  // digits, so their ampersands are escaped as plain text.
  const Caso casos[] = {{"A & B", "A &amp; B"}, {"A &amp; B", "A &amp; B"}, {"&lt;b&gt;", "&lt;b&gt;"}, {"&amp;lt;", "&lt;"},
                       {"Joao &quot;Ze&quot; d&apos;Avila &#233; &#xE9;", "Joao &quot;Ze&quot; d&apos;Avila &#233; &#xE9;"},
                       {"&nbsp; &#; &#x;", "&amp;nbsp; &amp;#; &amp;#x;"}};
  for (const auto& k : casos) EXPECT_EQ(ereceita::CorrigirEntidadesEReceita(k.entrada), k.saida) << k.entrada;
}

// The alias names the command expected behind each call. The same synchronous send is
// EnviarLoteRPS for a plain RPS and SubstituirNFSe for one naming a note to replace.
TEST_F(NFSeEReceita, TheUsualFailuresOfItsSendingCommands) {
  // Signed once outside the lambda, so the repeated runs exercise the sending alone.
  const std::string assinado = proxy.Assinar(gerado(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "SubstituirNFSe";
  CenariosPadrao([&] { return proxy.EnviarSincrono(substituto("10", "7"), ""); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("7", ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, o);
}

}  // namespace
