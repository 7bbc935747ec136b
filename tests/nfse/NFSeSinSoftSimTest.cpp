// The "SinSoft" collection against the stand-in (tests/nfse/provedores/SinSoft/): its aliases and
// refusals (nothing received); the database tag by environment and city; the TX2 of one RPS with
// the synchronous mapping for that run only; the synchronous issue, the query by RPS and the
// cancellation in the provider's operation element with the login, password and tag, the
// password in no log; the register's RPS.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSinSoftCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsesinsoft {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The "&" and "<" force XML escaping wherever the password goes into a request. It holds no ";"
// because that character separates the pairs of the extras.
const char* const kSenha = "sin&<soft>";
// The same password as it must appear in the XML once escaped. Both forms are searched for at the
// end of a test, since a log could leak either one.
const char* const kSenhaTexto = "sin&amp;&lt;soft&gt;";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kLote = "Padrão SinSoft não aceita inclusão em lote.";

// The pairs are joined with ";" and `resto` is appended as it comes, so it has to bring its own
// separator, as in ";CodigoCancelamento=1".
std::string extras(const std::string& resto = "") { return std::string("Login=usuario.sin;Senha=") + kSenha + resto; }

class NFSeSinSoftSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // The collections are registered first, so that the one the city uses can be found when the
    // setup chooses the city.
    RegistrarColecoesNFSe();
    iniciarProvedor({"SinSoft", "ABRASF22"}, "TESTESINSOFT");
    cidade("TESTESINSOFT", akHomologacao);
  }
  // Name and environment are set before the configuration is loaded for them. A test calls this
  // again in mid-run to move the same component to another city or to production.
  void cidade(const std::string& nome, TAmbienteKind ambiente) {
    c.SetCidade(nome);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }
  // The TX2 samples are read from the ABRASF22 folder, while the aliases are read from the SinSoft
  // one; the setup names both.
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  // One RPS (GerarNfseEnvio) as the provider's generation writes it.
  std::string rps() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
  // The message of a request: the text of its nfseDadosMsg.
  static std::string mensagem(const std::string& aCorpo) {
    std::string m;
    // Matching by local name ignores the namespace prefix. Reading the element's text undoes one
    // level of escaping, so the result is XML that a test can parse or search for tags.
    fb::engine::LerValorXPath(aCorpo, "//*[local-name()=\"nfseDadosMsg\"]", m);
    return m;
  }
};

TEST_F(NFSeSinSoftSim, RegistersItsAliasesAndRefusesWithNothingReceived) {
  // The aliases are compared as one joined string, so their order counts as well as their names.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("SinSoft")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
  // Kept to compare after the generation and after each refusal below: a run that ends in an
  // exception must also leave the mapping as it was.
  const std::string mapping = c.GetMappingFileName();
  const std::string xml = rps();
  EXPECT_NE(xml.find("<GerarNfseEnvio"), std::string::npos) << xml;
  EXPECT_EQ(c.GetMappingFileName(), mapping) << "the synchronous mapping served that run only";
  // Signing gives the text back unchanged, which agrees with the issue test finding no "Signature"
  // in the request.
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);

  // The content rather than the path: the generation accepts either, and two RPS must be refused
  // both ways.
  const std::string dois = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, extras()); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"geração sem EnvioSincrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de XML Assíncrono não disponível para o padrão SinSoft."},
      {"geração com EnvioSincrono=false", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=false"); },
       "Geração de XML Assíncrono não disponível para o padrão SinSoft."},
      {"dois INCLUIRRPS num arquivo", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); }, kLote},
      {"dois INCLUIRRPS no texto", [&] { proxy.GerarXMLPorTX2(dois, "EnvioSincrono=true"); }, kLote},
      {"cancelamento sem Login", [&] { proxy.CancelarNota("5", "Senha=x"); }, "Parâmetro Extra \"Login\" não possui valor"},
      {"cancelamento sem Senha", [&] { proxy.CancelarNota("5", "Login=x"); }, "Parâmetro Extra \"Senha\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // The whole message is compared, so a failure for some other reason does not pass as the
    // expected refusal.
    EXPECT_EQ(capturar(r.executar), r.mensagem);
    EXPECT_EQ(c.GetMappingFileName(), mapping);
  }
  // Checked after the whole table: the sends, queries and cancellations in it must fail before a
  // request leaves.
  EXPECT_TRUE(requisicoes().empty());

  // The RPS are counted as the TX2 reader takes its commands, one line each: a value that names
  // the command is no second RPS.
  const std::string umComTexto = fb::replaceAll(fb::readFile(tx2("um-rps")), "DiscriminacaoServico=SERVICO DE TESTE",
                                                "DiscriminacaoServico=incluirRps e INCLUIRRPS");
  // Finding the replaced text in the XML proves both that the generation accepted it and that the
  // sample really held the text to replace.
  EXPECT_NE(proxy.GerarXMLPorTX2(umComTexto, "EnvioSincrono=true").find("incluirRps e INCLUIRRPS"), std::string::npos);
}

TEST_F(NFSeSinSoftSim, TheDatabaseTagFollowsTheEnvironmentAndTheCity) {
  struct Caso {
    const char* cidade;
    TAmbienteKind ambiente;
    const char* tag;
  };
  // Homologation gives both cities the same tag. In production "TESTESINSP" loses "SP" and becomes
  // "testesin", while "TESTESINSOFT" takes its configured "pref_teste".
  const Caso casos[] = {
      {"TESTESINSOFT", akHomologacao, "banco_demonstracao"},
      {"TESTESINSP", akHomologacao, "banco_demonstracao"},
      {"TESTESINSOFT", akProducao, "pref_teste"},  // the city's TagPrefeitura
      {"TESTESINSP", akProducao, "testesin"},      // the key less its state, lower case
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(std::string(k.cidade) + (k.ambiente == akProducao ? " produção" : " homologação"));
    cidade(k.cidade, k.ambiente);
    EXPECT_EQ(sinsoft::TqbkUtilsSinsoft::ObterTagPrefeitura(&c), k.tag);
    // The outcome of the query does not matter here; only the tag in the request it sent is
    // examined.
    capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); });
    ASSERT_FALSE(requisicoes().empty());
    EXPECT_NE(requisicoes().back().corpo.find(std::string("<banco>") + k.tag + "</banco>"), std::string::npos)
        << requisicoes().back().corpo;
  }
}

TEST_F(NFSeSinSoftSim, IssuesOneRpsSynchronouslyWithTheCredentialsAndTellsAnErrorCode) {
  const std::string xml = rps();
  const std::string r = proxy.EnviarSincrono(xml, extras());
  ASSERT_EQ(requisicoes().size(), 1u);
  // A copy, so the checks below keep to this first request whatever is sent later.
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "GerarNfseEnvio");
  // A result with "-1;" reports an error, as the error scenario further down shows, so its absence
  // means the issue was accepted.
  EXPECT_EQ(r.find("-1;"), std::string::npos) << r << "\n" << envio.resposta;
  EXPECT_EQ(fb::xml::Document::parse(envio.corpo).root().localName(), "Envelope");
  EXPECT_NE(envio.corpo.find(std::string("<senha>") + kSenhaTexto + "</senha>"), std::string::npos) << envio.corpo;
  EXPECT_EQ(envio.corpo.find("Signature"), std::string::npos);
  // The schema describes the inner message, not the envelope with the login, password and tag
  // around it, so only the extracted text is validated.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(envio.corpo)), "nfse/ABRASF/2.02/nfse v202.xsd"),
            "");
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  // The logs are named by the RPS number of the message.
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_3_"), std::string::npos) << c.GetUltimoLogEnvio();

  // Production differs by the database tag alone.
  cidade("TESTESINSOFT", akProducao);
  proxy.EnviarSincrono(xml, extras());
  std::string producao = requisicoes().back().corpo;
  // The production tag is turned back into the homologation one and the body compared with the
  // same golden file, so a difference anywhere else fails.
  producao = fb::replaceAll(producao, "<banco>pref_teste</banco>", "<banco>banco_demonstracao</banco>");
  golden("requisicoes/enviar_sincrono.xml", producao);

  cenario("[servico:GerarNfseEnvio]\nmensagem=SinSoft/erro.xml\n");
  const std::string erro = proxy.EnviarSincrono(xml, extras());
  // On an error reply the result is "-1;" followed by the path of the response log, not the
  // provider's message.
  EXPECT_EQ(erro, "-1;" + c.GetUltimoLogResposta());
  cenario("");

  nfseprovedor::OpcoesCenarios opcoes;
  opcoes.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, extras()); }, opcoes);
  // Left for last so that the logs written by the calls above are there to be searched.
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeSinSoftSim, QueriesByRpsAndCancelsWithTheCityCodesAndTheDocumentFragment) {
  proxy.ConsultarNFSePorRPS("3", "A1", "1", extras());
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseRpsEnvio");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("3-A1-1"), std::string::npos)
      << c.GetUltimoLogEnvio();

  struct Caso {
    const char* caso;
    std::string cnpj, codigo;
    std::function<void()> cancelar;
    std::string documento, codigoEnviado;
  };
  const std::string cnpj = testpki::kCnpjEmpresa;
  const auto viaProxy = [&](const std::string& codigo) {
    // `codigo` is captured by value because the parameter is gone by the time the lambda runs. The
    // note is asked for as "77_X" and the message must carry 77, without the suffix.
    return [&, codigo] { proxy.CancelarNota("77_X", extras(";CodigoCancelamento=" + codigo)); };
  };
  const auto direto = [&](const std::string& codigo) {
    return [&, codigo] {
      // Runs the command itself to hand it an empty code and an empty IBGE code. The message must
      // then keep the cancellation code empty yet still carry the city code 9999125.
      executar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", codigo},
                                {"Extras", extras()}});
    };
  };
  // Code 0 is sent as 2, while 5, 1 and an empty code go unchanged. The length of the document
  // picks its element: 11 characters give Cpf, the company's CNPJ gives Cnpj.
  const std::vector<Caso> casos = {
      {"código 0", cnpj, "0", viaProxy("0"), "<Cnpj>" + cnpj + "</Cnpj>", "2"},
      {"código 5", cnpj, "5", viaProxy("5"), "<Cnpj>" + cnpj + "</Cnpj>", "5"},
      {"código vazio", cnpj, "", direto(""), "<Cnpj>" + cnpj + "</Cnpj>", ""},
      {"CPF de 11 caracteres", "12345678909", "1", viaProxy("1"), "<Cpf>12345678909</Cpf>", "1"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    c.SetCNPJ(k.cnpj);
    capturar(k.cancelar);
    const std::string m = mensagem(requisicoes().back().corpo);
    EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
    EXPECT_NE(m.find("<Numero>77</Numero>"), std::string::npos) << m;
    EXPECT_NE(m.find(k.documento), std::string::npos) << m;
    EXPECT_NE(m.find("<CodigoCancelamento>" + k.codigoEnviado + "</CodigoCancelamento>"), std::string::npos) << m;
    EXPECT_NE(m.find("<CodigoMunicipio>9999125</CodigoMunicipio>"), std::string::npos) << m;
  }
  // The last case left an 11-character document in place; the CNPJ is put back because the golden
  // cancellation is written with it.
  c.SetCNPJ(cnpj);
  proxy.CancelarNota("77", extras(";CodigoCancelamento=1"));
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("77"), std::string::npos) << c.GetUltimoLogEnvio();

  // Production differs by the database tag alone.
  const auto emProducao = [](std::string corpo) {
    // Only the production tag is replaced, so a request carrying any other tag would still differ
    // from the golden file.
    return fb::replaceAll(corpo, "<banco>pref_teste</banco>", "<banco>banco_demonstracao</banco>");
  };
  cidade("TESTESINSOFT", akProducao);
  proxy.ConsultarNFSePorRPS("3", "A1", "1", extras());
  golden("requisicoes/consultar_nfse_rps.xml", emProducao(requisicoes().back().corpo));
  proxy.CancelarNota("77", extras(";CodigoCancelamento=1"));
  golden("requisicoes/cancelar_nfse.xml", emProducao(requisicoes().back().corpo));
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeSinSoftSim, TheRegisterTakesTheRpsOfTheMessage) {
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeAbrasf*>(c.ObterComando("GerarRegisterXml"));
  // The cast gives null if the command is missing or of another class, and the test has to stop
  // before using it.
  ASSERT_NE(registro, nullptr);
  const std::string r = registro->GerarRegisterXmlRps(&c, rps());
  EXPECT_NE(r.find("InfDeclaracaoPrestacaoServico"), std::string::npos) << r;
  // 3 is the number of the sample's single RPS, the same one the issue test looks for in the log
  // name.
  EXPECT_NE(r.find("<Numero>3</Numero>"), std::string::npos) << r;
}

}  // namespace nfsesinsoft
