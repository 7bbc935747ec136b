// A SOAP command of a test collection run through ExecutarComando against the stand-in's ABRASF
// 1.00 services over HTTPS with the test CA's client certificate: what the peer receives, the two
// logs, the SOAP action and result tag by city settings, the text encoding, and the failures of
// the send.
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/platform/TestPki.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tools/authority-sim/AuthoritySim.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Sends requests built by a test command over HTTPS to a simulator and compares what the call
// returned or raised, what the simulator stored and what the component logged. SetUp starts the
// simulator, writes a home folder whose cities use the collection built from linhas(), and selects
// the first of them. A test then changes the city or the scenario file and calls executar(), which
// runs ComandoSituacao; the collection's CorrigirXml command alters the request on its way out.
// The scenario file decides how the simulator answers. Platform settings, the credential cache and
// the error log folder outlive a test, so TearDown resets them.
const std::string kNs1 = "http:/www.abrasf.org.br/nfse.xsd";
const std::string kPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";

// The city's correction: the protocol goes in only here, so the peer's copy shows it ran.
class ComandoCorrigir : public TqbkXMLItem {
 public:
  // The response of this command becomes the request that is sent. A text without the marker comes
  // back unchanged, while "<Protocolo>corrigir-me</Protocolo>" turns into
  // "<Protocolo>987654321</Protocolo>", the value the first test looks for in the body the
  // simulator stored.
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    SetResponse(fb::replaceAll(Parametros().GetValue("XML"), "corrigir-me", "987654321"));
  }
};

// Kind 1 from the template "consultar_situacao_lote_rps.xml"; a "Senha" given goes into the
// message as a Senha element inside a comment (which the schema lets be), registered as a secret.
class ComandoSituacao : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  void RegisterParams() override {
    TqbkSOAPItem::RegisterParams();
    Parametros().RegistrarParametro("Senha", "");
  }
  // The request has to be complete and set with SetXmlEnvio before the base method is called,
  // because the base's run is what corrects, logs and sends it.
  void InternalExecute(TqbkCustomNFSe* c) override {
    const std::string senha = Parametros().GetValue("Senha");
    // Registered ahead of the base's run, so the mask is already known when the request log is
    // written or an exception is recorded. An empty value registers nothing.
    if (!senha.empty()) RegistrarSegredo(fb::SecretPlace::element("Senha"));
    std::string corpo = "<Prestador><Cnpj>" + std::string(testpki::kCnpjEmpresa) +
                        "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></Prestador><Protocolo>corrigir-me</Protocolo>";
    // With "abc" the body starts "<!--<Senha>abc</Senha>--><Prestador>". XML allows no double
    // hyphen inside a comment, so a test value may hold single hyphens but not two in a row.
    if (!senha.empty()) corpo = "<!--<Senha>" + senha + "</Senha>-->" + corpo;
    std::string x;
    FormatarTemplate(c, corpo, x, RetornaNomeArquivoTemplate());
    SetXmlEnvio(x);
    TqbkSOAPItem::InternalExecute(c);
  }
};

// Both SOAP rows share one command class and one template and differ in service name, log prefix,
// action and kind. "Proprio" has kind 8 with an empty service name, the combination that makes the
// send fail with "Nome do serviço não definido."
TqbkLinhasColecao linhas() {
  return {
      {"CorrigirXml", Comando<ComandoCorrigir>()},
      {"Situacao", ComandoSoap<ComandoSituacao>(
                       {"ConsultarSituacaoLoteRps", "consultar_situacao_lote_rps_", "", "consultar_situacao_lote_rps.xml", 1})},
      {"Proprio", ComandoSoap<ComandoSituacao>({"", "proprio_", "Acao", "consultar_situacao_lote_rps.xml", 8})},
  };
}

// The cities differ only in what the send reads from the city file.
const char* const kCidades[][2] = {
    {"TESTESIM", ""},
    {"TESTESIMNS", "TargetNamespace=http://ns.teste/\n"},
    {"TESTESIMTAG", "ResultTag=NaoHa\n"},
    {"TESTESIMLATIN", "WebserviceEncoding=ISO-8859-1\n"},
    {"TESTESIMFECHADO", ""},
};

class NFSeSoapSim : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    // SetUp runs once per test but the collection factory is shared by the whole process, so the
    // registration is done a single time.
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteSoapSim", ColecaoPorLinhas(&linhas));
    });
    home = tmp / "home";
    authsim::SimOptions o;
    // recebido() reads request bodies from the simulator's log folder, so body logging has to be
    // on.
    o.logBodies = true;
    sim = nfsetest::IniciarSimulador(tmp / "sim", home, o);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((home / "LogErro").string());

    // The address comes from the simulator's own server list, under SIMABRASFSP. That is why the
    // scenarios below name the section "cidade:SIMABRASFSP" and not the city the component has
    // selected.
    const std::string url =
        fb::IniFile(sim->serversDir() / "nfseServidoresHom.ini").readString("SIMABRASFSP", "NFSeConsultarSituacaoLoteRps");
    std::string locais = "[LOCAIS]\n", servidores;
    // The cities get consecutive numbers in table order, from TESTESIM=9999911 to
    // TESTESIMFECHADO=9999915, so a row added to kCidades gets its own number.
    int ibge = 9999911;
    for (const auto& [cidade, chaves] : kCidades) {
      locais += std::string(cidade) + "=" + std::to_string(ibge++) + "\n";
      // TESTESIMFECHADO points at port 1 of the local machine, where no service is expected, so
      // its connection fails without the simulator taking part.
      servidores += std::string("[") + cidade + "]\nNFSe=" +
                    (std::string(cidade) == "TESTESIMFECHADO" ? std::string("https://127.0.0.1:1/nfse") : url) + "\n";
    }
    // A second pass is needed because a line of an ini file belongs to the last section header
    // above it: the [LOCAIS] list must be finished before the first city section opens.
    for (const auto& [cidade, chaves] : kCidades)
      locais += std::string("[") + cidade + "]\nCollectionName=TesteSoapSim\n" + chaves;
    fb::writeFileAtomic(home / "nfseLocais.ini", locais);
    fb::writeFileAtomic(home / "nfseServidoresHom.ini", servidores);
    // The same list serves both environments, so the outcome does not depend on which of the two
    // the component reads.
    fb::writeFileAtomic(home / "nfseServidoresProd.ini", servidores);
    fs::create_directories(home / "Esquemas/QuillNFSe");
    fb::writeFileAtomic(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(home / "Templates");
    // The accented words in the envelope's comment are the one non-ASCII text in the request. The
    // encoding test uses them to tell ISO-8859-1 from UTF-8 in the bytes received.
    fb::writeFileAtomic(home / "Templates/envelope_soap.xml",
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
                        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<!-- consulta de situação -->\n"
                        "<soap:Body>%s</soap:Body>\n</soap:Envelope>\n");
    fb::writeFileAtomic(home / "Templates/consultar_situacao_lote_rps.xml",
                        "<ConsultarSituacaoLoteRpsEnvio xmlns=\"" + kNs1 + "\">\n  %s\n</ConsultarSituacaoLoteRpsEnvio>\n");

    c.SetDiretorioLog((home / "Log").string());
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    // Comes after the ini files are written, since this is where the component takes in the city
    // list that cidade() then chooses from.
    c.CarregarConfiguracoesCidade();
    cidade("TESTESIM");
  }
  void TearDown() override {
    sim->stop();
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  void cidade(const std::string& nome) { c.SetCidade(nome); }
  // Replaces the whole file, so an earlier scenario does not stay in force beside the new one.
  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }
  // "Senha" is written before each run, the empty default included, so a secret given to one call
  // is not left in the command's parameters for the next.
  std::string executar(const std::string& alias = "Situacao", const std::string& senha = "") {
    c.ObterComando(alias)->Parametros().SetValue("Senha", senha);
    return c.ExecutarComando(alias);
  }
  // A log that does not exist yet reads as empty text, so a search in it fails as an ordinary
  // expectation and no exception ends the test.
  std::string requisicoes() {
    const fs::path log = tmp / "sim" / "log" / "requisicoes.log";
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  // The body the stand-in received last.
  std::string recebido() {
    std::string ultimo;
    for (const auto& e : fs::directory_iterator(tmp / "sim" / "log")) {
      const std::string n = e.path().filename().string();
      // Directory iteration has no defined order, so the greatest file name in text order is taken
      // as the latest request.
      if (fb::endsWith(n, "-pedido.xml") && n > fs::path(ultimo).filename().string()) ultimo = e.path().string();
    }
    return ultimo.empty() ? std::string() : fb::readFile(ultimo);
  }

  // Members are destroyed in reverse order, so the folder declared first is removed after the
  // component and the simulator that use it are gone.
  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  nfsetest::ComponenteNFSe c;
};

using nfsetest::modo;

}  // namespace

TEST_F(NFSeSoapSim, TheCorrectedRequestReachesThePeerAsLoggedAndTheReplyIsLogged) {
  std::vector<std::string> eventos;
  c.SetOnLog([&](const std::string& n, const std::string& id, const std::string& f) { eventos.push_back(n + "|" + id + "|" + f); });
  const std::string resposta = executar();

  EXPECT_NE(resposta.find("ConsultarSituacaoLoteRpsResposta"), std::string::npos) << resposta;
  EXPECT_EQ(resposta.find("Envelope"), std::string::npos) << "the result element's content only";
  const std::string envio = c.GetUltimoLogEnvio(), retorno = c.GetUltimoLogResposta();
  // The milliseconds are not padded, hence one to three digits, and ".2" or a higher counter may
  // follow them. Without an identifier a hyphen joins the time to the name, as in
  // "2026-12-13-09-05-07-42-consultar_situacao_lote_rps_envio.xml".
  const std::regex nome(R"(.*/Log/\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{1,3}(\.\d+)?-consultar_situacao_lote_rps_(envio|resposta)\.xml)");
  EXPECT_TRUE(std::regex_match(envio, nome)) << envio;
  EXPECT_TRUE(std::regex_match(retorno, nome)) << retorno;
  EXPECT_EQ(modo(envio), 0600u);
  EXPECT_EQ(modo(retorno), 0600u);
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[0], "consultar_situacao_lote_rps_envio||" + envio);
  EXPECT_EQ(eventos[1], "consultar_situacao_lote_rps_resposta||" + retorno);

  const std::string pedido = recebido();
  // Equality holds here because this city sends UTF-8 and no secret is registered; the tests below
  // show the log and the body differing in both other cases.
  EXPECT_EQ(pedido, fb::readFile(envio)) << "byte for byte";
  EXPECT_NE(pedido.find("<Protocolo>987654321</Protocolo>"), std::string::npos) << pedido;
  EXPECT_EQ(fb::readFile(retorno), resposta);
  EXPECT_NE(requisicoes().find("action=http://nfse.abrasf.org.br/ConsultarSituacaoLoteRps mensagem="), std::string::npos)
      << "SoapURI + \"/\" + action: " << requisicoes();
}

TEST_F(NFSeSoapSim, ActionResultTagAndEncodingByCitySettings) {
  cidade("TESTESIMNS");
  executar();
  // With TargetNamespace set in the city file the action arrives bare, without the address in
  // front of it that the test above expects.
  EXPECT_NE(requisicoes().find("action=ConsultarSituacaoLoteRps mensagem="), std::string::npos) << requisicoes();

  cidade("TESTESIMTAG");
  const std::string inteira = executar();
  EXPECT_NE(inteira.find("<ConsultarSituacaoLoteRpsResult>"), std::string::npos) << "no such result element: the whole reply";

  cidade("TESTESIMLATIN");
  const std::string resposta = executar();
  const std::string pedido = recebido();
  // The two escapes are "ç" and "ã" as single bytes, where UTF-8 would use two bytes for each. The
  // "o" after them is not a hexadecimal digit, so it ends the second escape.
  EXPECT_NE(pedido.find("situa\xe7\xe3o"), std::string::npos) << "the body in ISO-8859-1";
  EXPECT_EQ(pedido.find("situação"), std::string::npos);
  EXPECT_NE(fb::readFile(c.GetUltimoLogEnvio()).find("situação"), std::string::npos) << "the log stays UTF-8";
  EXPECT_NE(resposta.find("ConsultarSituacaoLoteRpsResposta"), std::string::npos) << resposta;
}

TEST_F(NFSeSoapSim, AFaultIsAReplyAndEveryOtherFailureRaisesWithTheCommunicationPrefix) {
  cenario("[cidade:SIMABRASFSP]\nfalha=soap\nvezes=1\n");
  EXPECT_NE(executar().find("</faultstring>"), std::string::npos);

  cenario("[cidade:SIMABRASFSP]\nhttp=503\nvezes=1\n");
  const std::string indisponivel = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar(); });
  EXPECT_TRUE(fb::startsWith(indisponivel, kPrefixo)) << indisponivel;
  EXPECT_NE(indisponivel.find("(503)"), std::string::npos) << indisponivel;

  // A 200 that is no reply: a page, nothing, bytes of no text. (Without "vezes": the stand-in
  // counts a section's uses of a key across rewrites, and each body is asked for once.)
  for (const char* corpo : {"html", "vazio", "binario"}) {
    cenario(std::string("[cidade:SIMABRASFSP]\ncorpo=") + corpo + "\n");
    const std::string m = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar(); });
    EXPECT_TRUE(fb::startsWith(m, kPrefixo + "a resposta não é uma resposta do serviço: ")) << corpo << ": " << m;
  }

  cenario("[cidade:SIMABRASFSP]\natraso=3000\nvezes=1\n");
  // The simulator waits 3000 against a time-out of 400, so the call gives up first. The setting
  // returns to 0 below so that it does not shape the later failures.
  c.SetTimeOut(400);
  const std::string tempo = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar(); });
  EXPECT_TRUE(fb::startsWith(tempo, kPrefixo)) << tempo;
  c.SetTimeOut(0);

  cidade("TESTESIMFECHADO");
  const std::string fechado = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar(); });
  EXPECT_TRUE(fb::startsWith(fechado, kPrefixo)) << fechado;

  cidade("TESTESIM");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar("Proprio"); }),
            kPrefixo + "Nome do serviço não definido.");
}

TEST_F(NFSeSoapSim, ARegisteredSecretReachesThePeerButNoLog) {
  const std::string senha = "Tok3n-Muito-Secreto";
  executar("Situacao", senha);
  EXPECT_NE(recebido().find("<!--<Senha>" + senha + "</Senha>-->"), std::string::npos);
  const std::string log = fb::readFile(c.GetUltimoLogEnvio());
  EXPECT_EQ(log.find(senha), std::string::npos) << log;
  // The mask has eight asterisks for this value of nineteen characters, so it does not give away
  // the length.
  EXPECT_NE(log.find("<!--<Senha>********</Senha>-->"), std::string::npos) << log;

  // A failure of a run with the secret: its message and the exception log are masked too.
  cenario("[cidade:SIMABRASFSP]\nhttp=503\nvezes=1\n");
  cidade("TESTESIMFECHADO");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar("Situacao", senha); })
                .find(senha),
            std::string::npos);
  const fs::path excecoes = home / "LogErro" / "nfse_exception.log";
  ASSERT_TRUE(fs::exists(excecoes));
  EXPECT_EQ(fb::readFile(excecoes).find(senha), std::string::npos);
}

TEST_F(NFSeSoapSim, PerCallTimeOutAndActionLeaveTheComponentsSettingsAsTheyWere) {
  executar();
  // The logged request is already a full envelope, so it can be handed straight to EnviarSoap,
  // without going through a command.
  const std::string pedido = fb::readFile(c.GetUltimoLogEnvio());
  c.SetTimeOut(5000);
  auto inalterado = [&](const char* quando) {
    EXPECT_EQ(c.GetTimeOut(), 5000) << quando;
    EXPECT_EQ(c.GetKarstX().HttpSettings().TimeOut, 5000) << quando;
    EXPECT_EQ(c.GetConfiguracoesWebService().SoapActionConsultarSituacaoLoteRps, "ConsultarSituacaoLoteRps") << quando;
  };
  TqbkOpcoesEnvioSoap opcoes;
  opcoes.TimeOut = 400;
  opcoes.SoapAction = "AcaoDaChamada";

  EXPECT_NE(c.EnviarSoap(&c, 1, pedido, "", "", opcoes).find("ConsultarSituacaoLoteRpsResposta"), std::string::npos);
  // A per-call action replaces the city's action name but still gets the city's address in front.
  EXPECT_NE(requisicoes().find("action=http://nfse.abrasf.org.br/AcaoDaChamada mensagem="), std::string::npos)
      << requisicoes();
  inalterado("after a success");

  cenario("[cidade:SIMABRASFSP]\nfalha=soap\nvezes=1\n");
  EXPECT_NE(c.EnviarSoap(&c, 1, pedido, "", "", opcoes).find("</faultstring>"), std::string::npos);
  inalterado("after a fault");

  // A delay of 2000 lies above the per-call 400 and below the component's 5000, so the failure
  // proves which of the two limits was applied.
  cenario("[cidade:SIMABRASFSP]\natraso=2000\nvezes=1\n");
  EXPECT_TRUE(fb::startsWith(MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>(
                                 [&] { c.EnviarSoap(&c, 1, pedido, "", "", opcoes); }),
                             kPrefixo));
  inalterado("after a time-out");

  // The component's own time-out is in force again: a slow answer within it arrives, with the
  // city's action.
  // (The stand-in counts a section's delays across rewrites of the scenario file.)
  cenario("[cidade:SIMABRASFSP]\natraso=700\nvezes=2\n");
  // A delay of 700 would break the earlier per-call limit of 400 but fits in the component's 5000,
  // so an answer shows the override is gone.
  EXPECT_NE(executar().find("ConsultarSituacaoLoteRpsResposta"), std::string::npos);
  EXPECT_NE(requisicoes().rfind("action=http://nfse.abrasf.org.br/ConsultarSituacaoLoteRps mensagem="),
            std::string::npos);

  // A command's own time-out holds for its send only.
  auto* situacao = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("Situacao"));
  ASSERT_NE(situacao, nullptr);
  situacao->SetTimeOutEnvio(400);
  // Two delays of this section have been used by now, so the count must be 3 for one more to
  // happen. 2500 is above the command's 400 and below the component's 5000.
  cenario("[cidade:SIMABRASFSP]\natraso=2500\nvezes=3\n");
  const std::string proprio = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { executar(); });
  EXPECT_TRUE(fb::startsWith(proprio, kPrefixo)) << proprio;
  // Clearing the optional value hands the command back to the component's own time-out.
  situacao->SetTimeOutEnvio(std::nullopt);
  inalterado("after a command's own time-out");
}
