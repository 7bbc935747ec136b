// The "JGBaiao" collection against the stand-in (tests/nfse/provedores/JGBaiao/): one RPS signed
// without accents and issued synchronously with the Extras' login and password, queried by RPS,
// cancelled and replaced (signed "C1", on the RPS's Id and "S1"), every request carrying the login
// and no log or message the password; the refusals and missing credentials before anything is
// sent; the ampersands of a signed text escaped once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkJGBaiaoCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Holds characters that XML text must escape, so the raw and the escaped forms differ and a
// password pasted in raw would show up in the checks. It has no ";", which separates the pairs of
// the Extras.
const std::string kSenha = "S3nh@&jg<";
const std::string kSenhaTexto = "S3nh@&amp;jg&lt;";
const std::string kExtras = "Login=usuario.jg;Senha=" + kSenha;

class NFSeJGBaiao : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("JGBaiao", "TESTEJGBAIAO");
  }
  static std::string valor(const std::string& xml, const std::string& xpath) { return webiss20::ValorXPath(xml, xpath); }
  // Expects no signature failure for the elements named and returns the count that the checker
  // fills in, so that a caller can also assert how many signatures there are. The expectation is
  // non-fatal: the count comes back even after a failure.
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &quantas), "");
    return quantas;
  }
  std::string assinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), ""); }
  // The login and password went in the operation element, beside the message.
  void credenciaisNoEnvio() {
    // Looks at the latest request alone, so it has to be called straight after the command under
    // test, once at least one request has been recorded.
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_NE(corpo.find("<Login>usuario.jg</Login>"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find("<Senha>" + kSenhaTexto + "</Senha>"), std::string::npos) << corpo;
  }
};

// Runs one note through its life in order: the number read from the issue reply is the one
// queried, replaced and at last cancelled, so the steps cannot be reordered.
TEST_F(NFSeJGBaiao, IssuesQueriesCancelsAndReplacesWithTheLoginInEveryRequest) {
  const std::string xml = assinado();
  EXPECT_EQ(assinaturas(xml, {"InfDeclaracaoPrestacaoServico"}), 1u);
  const std::string r = proxy.EnviarSincrono(xml, kExtras);
  credenciaisNoEnvio();
  golden("requisicoes/gerar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  const std::string numero = valor(ExtrairCData(r), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  // Fatal on purpose: searching a reply for an empty number would succeed at position 0 and make
  // the query check below meaningless.
  ASSERT_FALSE(numero.empty()) << r;

  const std::string consulta = proxy.ConsultarNFSePorRPS("3", "A1", "1", kExtras);
  EXPECT_NE(consulta.find(numero), std::string::npos) << consulta;
  credenciaisNoEnvio();
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The substitution: the RPS signed on its own Id between "C1" and "S1", default code "2".
  const std::string novo =
      fb::replaceAll(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "<Numero>3</Numero>", "<Numero>10</Numero>");
  // The RPS goes in unsigned, renumbered from 3 to 10 so that it differs from the one already
  // issued. The signatures counted further down are therefore made by the command itself.
  const std::string s = executar("SubstituirNFSe", {{"XML", novo}, {"NumeroNFSe", numero}, {"Extras", kExtras}});
  EXPECT_NE(s.find("SubstituirNfseResposta"), std::string::npos) << s;
  const auto envio = requisicoes().back();
  // The city's service namespace (its SoapURI) begins the action.
  EXPECT_EQ(envio.acao, "http://nfse.abrasf.org.br/Nota_Fiscal/SubstituirNfse");
  credenciaisNoEnvio();
  const std::string m = mensagemRecebida();
  EXPECT_EQ(erroEsquema(m), "");
  EXPECT_EQ(valor(m, "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  // One signature for each element named: the cancellation order, the new RPS and the substitution
  // around them.
  EXPECT_EQ(assinaturas(m, {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}), 3u);
  golden("requisicoes/substituir_nfse.xml", envio.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);

  // The cancellation of the replacement through the proxy, "0" sent as "1".
  const std::string cancelada = proxy.CancelarNota(numero, kExtras + ";CodigoCancelamento=0");
  EXPECT_FALSE(cancelada.empty());
  credenciaisNoEnvio();
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(assinaturas(mensagemRecebida(), {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

// Runs each refused call, compares its whole message, and only at the end checks that the request
// list is still empty, which covers the cases together.
TEST_F(NFSeJGBaiao, RefusesBeforeAnythingIsSent) {
  const std::string novo = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  const auto a = novo.find("<Rps><InfDeclaracaoPrestacaoServico");
  // 38 is the length of the closing text searched for: 32 characters for the declaration's end tag
  // and 6 for "</Rps>". So b points just past the RPS, and [a, b) is one complete RPS that is
  // inserted a second time.
  const auto b = novo.find("</InfDeclaracaoPrestacaoServico></Rps>") + 38;
  const std::string dois = novo.substr(0, b) + novo.substr(a, b - a) + novo.substr(b);
  // The value is a single blank, which must count as missing just as an absent key does.
  const std::string semSenha = "Login=usuario.jg;Senha= ";
  struct Caso {
    const char* nome;
    // The lambdas capture by reference and run later in the loop, so the texts they use must stay
    // alive until then.
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", kExtras); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"lot query", [&] { proxy.ConsultarLote("1", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"send without Senha", [&] { proxy.EnviarSincrono(assinado(), semSenha); }, "Parâmetro extra 'Senha' é obrigatório."},
      {"query without Login", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", "Senha=x"); },
       "Parâmetro extra 'Login' é obrigatório."},
      {"cancellation without Senha", [&] { proxy.CancelarNota("1", semSenha); }, "Parâmetro extra 'Senha' é obrigatório."},
      {"substitution without Senha",
       [&] { executar("SubstituirNFSe", {{"XML", novo}, {"NumeroNFSe", "1"}, {"Extras", "Login=u"}}); },
       "Parâmetro extra 'Senha' é obrigatório."},
      {"substitution of two RPS",
       [&] { executar("SubstituirNFSe", {{"XML", dois}, {"NumeroNFSe", "1"}, {"Extras", kExtras}}); },
       "Não é permitido mais de um RPS no XML de substituição"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }

  // No Id is given to an RPS without one: its signature fails, as the signer says.
  const std::string semId = fb::replaceAll(novo, "<InfDeclaracaoPrestacaoServico Id=\"rps1\"", "<InfDeclaracaoPrestacaoServico");
  // Caught by class here, so that an exception of another kind escapes and fails the test instead
  // of passing on its text.
  try {
    executar("SubstituirNFSe", {{"XML", semId}, {"NumeroNFSe", "1"}, {"Extras", kExtras}});
    ADD_FAILURE() << "an RPS without Id was signed";
  } catch (const EqbkNFSeSignatureException& e) {
    mensagens.push_back(e.what());
  }
  EXPECT_TRUE(requisicoes().empty());
  SemSegredos({kSenha, kSenhaTexto}, {});
}

TEST_F(NFSeJGBaiao, SignsTextsWithoutAccentsAndTheirAmpersandsEscapedOnce) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  // A doubled escape loses one level, and named or numeric references stay as they are. An
  // ampersand that begins no complete reference is escaped: "&;" has no name and "&amp" no
  // semicolon, so they give "&amp;;" and "&amp;amp".
  const Caso casos[] = {
      {"A &amp;amp; B", "A &amp; B"},  {"A & B", "A &amp; B"},        {"&lt;b&gt;", "&lt;b&gt;"},
      {"&#233; &#xE9;", "&#233; &#xE9;"}, {"&amp; &;", "&amp; &amp;;"}, {"&amp", "&amp;amp"},
  };
  for (const auto& k : casos) EXPECT_EQ(jgbaiao::EscaparEComercialJGBaiao(k.entrada), k.saida) << k.entrada;

  // Through the signer: "&lt;" reaches the city once, accents are gone.
  std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  // Read as parsed text and then searched for in the raw XML, so the replacement works only while
  // the sample's description has no escaped characters.
  const std::string discriminacao = valor(gerado, "//*[local-name()=\"Discriminacao\"]");
  ASSERT_FALSE(discriminacao.empty());
  gerado = fb::replaceAll(gerado, "<Discriminacao>" + discriminacao + "</Discriminacao>",
                          "<Discriminacao>SERVIÇO &lt;1&gt; &amp;amp; MAIS</Discriminacao>");
  const std::string xml = proxy.Assinar(gerado, "");
  // The value is read after parsing: "&lt;1&gt;" comes back as "<1>", and "&amp;amp;", reduced to
  // "&amp;" by the signer, as "&".
  EXPECT_EQ(valor(xml, "//*[local-name()=\"Discriminacao\"]"), "SERVICO <1> & MAIS");
  EXPECT_EQ(assinaturas(xml, {"InfDeclaracaoPrestacaoServico"}), 1u);
}

// Hands the same set of failure scenarios each of the four sending commands as a lambda. The RPS
// is signed once beforehand, so the lambdas that need it reuse the same text.
TEST_F(NFSeJGBaiao, TheUsualFailuresOfItsSendingCommands) {
  const std::string xml = assinado();
  // Shared by the four runs, with only the alias changed between them; it must name the command
  // before each run.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, kExtras); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", kExtras); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("7", kExtras); }, o);
  o.alias = "SubstituirNFSe";
  CenariosPadrao([&] { return executar("SubstituirNFSe", {{"XML", xml}, {"NumeroNFSe", "7"}, {"Extras", kExtras}}); }, o);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

}  // namespace
