// What every municipal command does through the component (request and reply logs, templates and
// files of the city, the endpoint, the SOAP envelope) and the three command bases: the SOAP
// command's fixed steps, its pointer files, the register command's line breaks, and the masking
// of the secrets a command puts into a request.
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Runs municipal commands through the component with the network taken out: ComandoSoapTeste
// overrides the send, so a request ends up in the shared Estado and a prepared reply comes back.
// The fixture writes a home folder with three cities, registers two collections and fixes the
// clock, so log names can be compared in full. A test adjusts estado, runs a command by alias and
// then checks the result, the recorded requests and the files on disk; others call the component's
// methods directly. The plain TEST cases check functions that work on text alone. estado, the
// clock and the platform settings are process-wide, so SetUp sets them anew for each fixture test.
const char* const kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// What the test commands see and answer.
struct Estado {
  std::string marcador = "&lt;br /&gt;";                 // RetornaStringQuebraDeLinha
  std::function<std::string(std::string)> corrigir;      // CorrigirXml; empty: unchanged
  std::vector<std::string> enviados;                     // requests that reached EnviarRequisicao
  std::string resposta = "<resposta>ok</resposta>";
  std::string segredo;                                   // the element the SOAP command registers
  std::vector<std::string> chaves;                       // ObterChavesRps
  bool tratarRetorno = true;                             // TratarRetorno brackets the reply; off: the base's
};
// Global because the commands are created by the registered collection rows, which gives a test no
// chance to pass them anything. SetUp replaces it with a fresh value before each test of the
// fixture.
Estado estado;

class ComandoCorrigir : public TqbkXMLItem {
 public:
  // The response must be set even when no correction is wanted, since it is what gets sent;
  // without a corrigir function the text passes through as it came.
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    const std::string x = Parametros().GetValue("XML");
    SetResponse(estado.corrigir ? estado.corrigir(x) : x);
  }
};

class ComandoQuebra : public TqbkCollectionItem {
 public:
  // The marker is read from estado at run time, so the line-break table further down can change it
  // from row to row.
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    SetResponse(estado.marcador);
  }
};

// A SOAP command whose request is the parameter "XML" and whose send is recorded locally.
class ComandoSoapTeste : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  // The request and the secret are put in place before the base method is called, because that
  // call corrects, logs and sends. A secret registered afterwards would miss the request log.
  void InternalExecute(TqbkCustomNFSe* c) override {
    SetXmlEnvio(Parametros().GetValue("XML"));
    if (!estado.segredo.empty()) RegistrarSegredo(fb::SecretPlace::element(estado.segredo));
    TqbkSOAPItem::InternalExecute(c);
  }
  // Looks for the first Id at any depth and in any namespace, so it is found with or without an
  // envelope around it. When there is none the identifier stays empty.
  std::string ObterIdentificadorEnvio(const std::string& x) override {
    std::string id;
    fb::engine::LerValorXPath(x, "//*[local-name()='Id']", id);
    return id;
  }
  // Replaces the network send. What is recorded is the final text, after correction and
  // enveloping, and the prepared reply goes on to be logged and treated.
  std::string EnviarRequisicao(TqbkCustomNFSe*, const std::string& r) override {
    estado.enviados.push_back(r);
    return estado.resposta;
  }
  // The brackets prove that this step ran and that the reply was logged before it: the log holds
  // the reply without them. With the flag off the base's treatment applies, which the tests on
  // shared replies need.
  std::string TratarRetorno(TqbkCustomNFSe* c, const std::string& r) override {
    return estado.tratarRetorno ? "[" + r + "]" : TqbkSOAPItem::TratarRetorno(c, r);
  }
  std::string LogEnvio() const { return GetArquivoLogEnvio(); }
  std::string LogResposta() const { return GetArquivoLogResposta(); }
};

// Each method marks its result with a prefix, so a test can see which of the two the print mode
// chose and what arguments reached it.
class ComandoRegistro : public TqbkGerarRegisterXmlNFSeItem {
 public:
  std::string GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& x) override { return "RPS:" + x; }
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string& x, const std::string& l) override {
    return "NFSe:" + l + ":" + x;
  }
};

// Log names are made from the prefix, giving "consultar_situacao_envio" and
// "consultar_situacao_resposta". The empty action and template are enough here because the command
// takes its request from a parameter and does not really send.
const TqbkDadosSoap kDadosTeste{"ConsultarSituacaoLoteRps", "consultar_situacao_", "", "", 1};

// "SemValores" uses the same class as "Consultar" but gets no SOAP data, so it has no log prefix
// to give; the failure test relies on that.
TqbkLinhasColecao linhasSoap() {
  return {
      {"CorrigirXml", Comando<ComandoCorrigir>()},
      {"RetornaStringQuebraDeLinha", Comando<ComandoQuebra>()},
      {"Consultar", ComandoSoap<ComandoSoapTeste>(kDadosTeste)},
      {"SemValores", Comando<ComandoSoapTeste>()},
      {"GerarRegisterXml", Comando<ComandoRegistro>()},
  };
}
// Leaves CorrigirXml out on purpose: a SOAP command run in this collection must fail before
// anything is sent.
TqbkLinhasColecao linhasSemCorrigir() { return {{"Consultar", ComandoSoap<ComandoSoapTeste>(kDadosTeste)}}; }

// The factory lives as long as the process, so the collections are registered once however many
// tests run.
void registrar() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    RegistrarColecoesNFSe();
    CollectionFactory().RegistrarColecao("TesteSoap", ColecaoPorLinhas(&linhasSoap));
    CollectionFactory().RegistrarColecao("TesteSemCorrigir", ColecaoPorLinhas(&linhasSemCorrigir));
  });
}

using nfsetest::gravar;

using nfsetest::modo;

// A missing folder gives an empty list, because the error-code form of the iterator does not
// throw. The names are sorted since directory order is unspecified and the tests compare whole
// lists.
std::vector<std::string> arquivos(const fs::path& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

class NFSeSoap : public ::testing::Test {
 protected:
  void SetUp() override {
    registrar();
    // Done before anything else can run a command, so replies, secrets and recorded requests of an
    // earlier test do not leak in.
    estado = Estado{};
    fb::platform::PlatformSettings s;
    // Home and program folder are both the temporary folder, so the relative paths used in the
    // tests resolve inside it.
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    // TESTESOAP and SEMNADA share one collection; SEMCORRIGIR has the one without CorrigirXml.
    // SEMNADA also gets a server section with no NFSe address, for the endpoint failure.
    gravar(dir / "nfseLocais.ini",
           "[LOCAIS]\nTESTESOAP=9999901\nSEMCORRIGIR=9999902\nSEMNADA=9999903\n"
           "[TESTESOAP]\nCollectionName=TesteSoap\n[SEMCORRIGIR]\nCollectionName=TesteSemCorrigir\n"
           "[SEMNADA]\nCollectionName=TesteSoap\n");
    const std::string servidores =
        "[TESTESOAP]\nNFSe=https://127.0.0.1:9/padrao\nNFSeConsultarLoteRps=https://127.0.0.1:9/lote\n"
        "ServicoProprio=https://127.0.0.1:9/proprio\n[SEMNADA]\nOutra=x\n";
    gravar(dir / "nfseServidoresHom.ini", servidores);
    gravar(dir / "nfseServidoresProd.ini", servidores);
    gravar(dir / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    // The template has line breaks and indentation while the expected envelopes have none, so the
    // tests also cover the removal of blanks between tags.
    gravar(dir / "Templates/envelope_soap.xml",
           std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 + "\">\n  <soap:Body>%s</soap:Body>\n</soap:Envelope>\n");
    c.SetDiretorioLog((dir / "Log").string());
    c.CarregarConfiguracoesCidade();  // the city list takes the test cities
    c.SetCidade("TESTESOAP");
    // The first load makes the city names known, which SetCidade needs; this second one reads the
    // settings of the city now chosen.
    c.CarregarConfiguracoesCidade();
    // Log names start with this time, so each one in the tests begins "2026-12-13-09-05-07-42".
    // The 42 milliseconds show that the last field is not padded to three digits.
    fb::setClockSource([] { return fb::localTimePoint(fb::DateTime{2026, 12, 13, 9, 5, 7, 42}); });
  }
  // The clock, the print folder, the error log folder and the platform settings are not held by
  // the fixture's component, so they would stay in force for later tests if they were not reset
  // here.
  void TearDown() override {
    fb::setClockSource({});
    TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }
  std::string pastaLog() { return (dir / "Log").string() + "/"; }
  // A cast to a reference throws when the alias holds another class, so a wrong registration fails
  // the test at once and not through a null pointer.
  ComandoSoapTeste& consultar() { return dynamic_cast<ComandoSoapTeste&>(*c.ObterComando("Consultar")); }
  std::string executar(const std::string& xml, const std::string& alias = "Consultar") {
    c.ObterComando(alias)->Parametros().SetValue("XML", xml);
    return c.ExecutarComando(alias);
  }

  TempDir dir;
  nfsetest::ComponenteNFSe c;
};

}  // namespace

// ---- request logs -------------------------------------------------------------------------------

TEST_F(NFSeSoap, ALogIsNamedByTimeIdentifierAndNameWrittenPrivatelyAndReported) {
  std::vector<std::string> eventos;
  c.SetOnLog([&](const std::string& n, const std::string& id, const std::string& f) { eventos.push_back(n + "|" + id + "|" + f); });

  // The arguments are text, log name, own file name and identifier. With an identifier the name
  // reads time, "_57_", log name; without one a single hyphen joins time and name.
  c.GravarArquivoLog("<a/>", "enviar_lote_rps_envio", "", "57");
  const std::string primeiro = pastaLog() + "2026-12-13-09-05-07-42_57_enviar_lote_rps_envio.xml";
  EXPECT_EQ(c.GetUltimoLogEnvio(), primeiro);
  EXPECT_EQ(c.GetArquivoLogAtual(), primeiro);
  EXPECT_EQ(fb::readFile(primeiro), "<a/>");
  EXPECT_EQ(modo(primeiro), 0600u);
  // The text kept in memory is that of the last log in either direction, so after a request log it
  // is the request.
  EXPECT_EQ(c.GetLogXmlResposta(), "<a/>");

  c.GravarArquivoLog("<b/>", "enviar_lote_rps_resposta", "", "");
  EXPECT_EQ(c.GetUltimoLogResposta(), pastaLog() + "2026-12-13-09-05-07-42-enviar_lote_rps_resposta.xml");
  // Request and reply logs are remembered separately, so writing a reply leaves the last request
  // log where it was.
  EXPECT_EQ(c.GetUltimoLogEnvio(), primeiro);
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[0], "enviar_lote_rps_envio|57|" + primeiro);

  // The same name in the same millisecond takes a counter after the milliseconds; nothing is replaced.
  c.GravarArquivoLog("<c/>", "enviar_lote_rps_envio", "", "57");
  c.GravarArquivoLog("<d/>", "enviar_lote_rps_envio", "", "57");
  // The first file carries no counter, the second takes ".2" and this third one ".3".
  EXPECT_EQ(c.GetUltimoLogEnvio(), pastaLog() + "2026-12-13-09-05-07-42.3_57_enviar_lote_rps_envio.xml");
  EXPECT_EQ(fb::readFile(primeiro), "<a/>");
  EXPECT_EQ(fb::readFile(pastaLog() + "2026-12-13-09-05-07-42.2_57_enviar_lote_rps_envio.xml"), "<c/>");

  // A provider's own name: written privately, never over another log, never outside the folder.
  c.GravarArquivoLog("<e/>", "x", "meu_envio.xml", "");
  EXPECT_EQ(c.GetUltimoLogEnvio(), pastaLog() + "meu_envio.xml");
  EXPECT_EQ(modo(pastaLog() + "meu_envio.xml"), 0600u);
  c.GravarArquivoLog("<f/>", "x", "meu_envio.xml", "");
  // For a provider's own name the counter goes before the extension, where the time-based names
  // carry it after the milliseconds.
  EXPECT_EQ(c.GetUltimoLogEnvio(), pastaLog() + "meu_envio.2.xml");
  EXPECT_EQ(c.GetArquivoLogAtual(), c.GetUltimoLogEnvio());
  EXPECT_EQ(fb::readFile(pastaLog() + "meu_envio.xml"), "<e/>");
  EXPECT_EQ(fb::readFile(pastaLog() + "meu_envio.2.xml"), "<f/>");
  // Covers both kinds of path separator, a parent folder, a blank name and a line break. The
  // refusal comes before anything is written or remembered, which the checks below confirm.
  for (const char* ruim : {"../fora_envio.xml", "sub/a_envio.xml", "a\\b_envio.xml", "..", " ", "a\nb.xml"})
    EXPECT_EQ(MensagemDaExcecao<EqbkLogException>([&] { c.GravarArquivoLog("<g/>", "x", ruim, ""); }),
              std::string("Nome de arquivo de log inválido: \"") + ruim + "\"");
  EXPECT_FALSE(fs::exists(fs::path(pastaLog()).parent_path().parent_path() / "fora_envio.xml"));
  EXPECT_EQ(c.GetUltimoLogEnvio(), pastaLog() + "meu_envio.2.xml");
  // Six counts the texts a to f; the refused names add nothing.
  EXPECT_EQ(c.GetLogsGravados(), 6u);
}

TEST_F(NFSeSoap, WithLogsOffOnlyFourCollectionsWrite) {
  c.GravarArquivoLog("<antes/>", "x_envio", "", "");
  const std::string anterior = c.GetArquivoLogAtual();
  c.SetSalvarLogsEmDisco(false);
  int eventos = 0;
  c.SetOnLog([&](const std::string&, const std::string&, const std::string&) { ++eventos; });
  // A later clock gives the unwritten log a name of its own, so it cannot be mistaken for the file
  // written before logs were turned off.
  fb::setClockSource([] { return fb::localTimePoint(fb::DateTime{2026, 12, 13, 9, 5, 8, 1}); });

  c.GravarArquivoLog("<a/>", "x_envio", "", "9");
  EXPECT_EQ(c.GetUltimoLogEnvio(), pastaLog() + "2026-12-13-09-05-08-1_9_x_envio.xml") << "names the unwritten file";
  EXPECT_FALSE(fs::exists(c.GetUltimoLogEnvio()));
  // The last log name moves on to the unwritten file, but the current log file stays at the one
  // that exists on disk.
  EXPECT_EQ(c.GetArquivoLogAtual(), anterior);
  EXPECT_EQ(eventos, 0);

  for (const char* colecao : {"Cotia", "IPM", "agili", "SOFTPLAN"}) {
    // Changing the collection name in the loaded settings is enough to switch, without a city for
    // each. Each pass logs its own collection name, so the file's content shows which pass wrote
    // it.
    c.GetConfiguracoesWebService().CollectionName = colecao;
    c.GravarArquivoLog(colecao, "y_resposta", "", "");
    EXPECT_EQ(fb::readFile(c.GetArquivoLogAtual()), colecao);
    EXPECT_EQ(c.GetArquivoLogAtual(), c.GetUltimoLogResposta());
  }
  // One event for each collection in the loop and none for the log that was skipped before it.
  EXPECT_EQ(eventos, 4);
}

TEST_F(NFSeSoap, ALogFolderThatIsEmptyOrCannotBeMadeStopsEvenWithLogsOff) {
  gravar(dir / "arquivo", "x");
  c.SetSalvarLogsEmDisco(false);
  // A folder below a regular file cannot be created by any user, so the failure does not depend on
  // the rights the test runs with.
  c.SetDiretorioLog((dir / "arquivo" / "Log").string());
  EXPECT_EQ(MensagemDaExcecao<EqbkLogException>([&] { c.GravarArquivoLog("<a/>", "n", "", ""); }),
            "Diretório de log não pode ser criado ou está vazio: " + (dir / "arquivo" / "Log").string() + "/");
  nfsetest::ComponenteNFSe semPasta;  // DiretorioLog never set: no default applies here
  EXPECT_EQ(MensagemDaExcecao<EqbkLogException>([&] { semPasta.GravarArquivoLog("<a/>", "n", "", ""); }),
            "Diretório de log não pode ser criado ou está vazio: ");
}

// ---- templates, files and endpoints -------------------------------------------------------------

TEST_F(NFSeSoap, TemplatesOfTheCityAndTheirFailures) {
  gravar(dir / "Templates/TESTESOAP/t.xml", "<cidade>%s</cidade>");
  gravar(dir / "Templates/TesteSoap/t.xml", "<colecao>%s</colecao>");
  gravar(dir / "Templates/dois.xml", "<a>%s</a><b>%s</b>");
  // The same template name exists in the city's folder and in the collection's folder, and the
  // city's copy wins.
  EXPECT_EQ(c.LoadTemplate("t.xml"), "<cidade>%s</cidade>");
  EXPECT_EQ(c.MontarEnvelopeSoap("<m/>"), std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 +
                                              "\"><soap:Body><m/></soap:Body></soap:Envelope>");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeLoadTemplateException>([&] { c.LoadTemplate("falta.xml"); })
                .rfind("Arquivo de template não encontrado", 0),
            0u);

  ComandoSoapTeste& cmd = consultar();
  std::string texto;
  c.GetConfiguracoesWebService().EscaparXml = true;
  cmd.FormatarTemplate(&c, "<x>&</x>", texto, "t.xml");
  // With EscaparXml on, the value is escaped before it fills the template, so "<x>&</x>" goes in
  // as text and adds no elements to the message.
  EXPECT_EQ(texto, "<cidade>&lt;x&gt;&amp;&lt;/x&gt;</cidade>");
  // "dois.xml" has two places to fill and the command passes one value. This is an error and not a
  // half-filled message.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { cmd.FormatarTemplate(&c, "<x/>", texto, "dois.xml"); }),
            "O template \"dois.xml\" possui mais campos a preencher do que os 1 valores informados");

  EXPECT_EQ(c.ObterDiretorioTemplatesCidade(), (dir / "Templates/TESTESOAP/").string());
  EXPECT_EQ(c.ObterDiretorioPorCidade("Esquemas", true), (dir / "Esquemas/TesteSoap/").string());
}

TEST_F(NFSeSoap, TheServiceSchemaComesFromTheMappingFile) {
  const std::string mapping = (dir / "Esquemas/Mapping.txt").string();
  // No mapping file has been written yet, which is a different failure from a mapping that lacks
  // the service asked for.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeFileNotFoundException>([&] { c.ObterArquivoEsquema("Enviar"); })
                .rfind("Arquivo de esquema não encontrado", 0),
            0u);
  gravar(dir / "Esquemas/lote.xsd", "<x/>");
  gravar(dir / "Esquemas/TesteSoap/consulta.xsd", "<x/>");
  struct Caso {
    const char* mapeamento;
    const char* servico;
    std::string esperado;
  } casos[] = {
      {"[ENVIAR]\nXSDFile=lote.xsd\n", "Qualquer", (dir / "Esquemas/lote.xsd").string()},
      {"[ENVIAR]\nXSDFile=\n", "Qualquer", ""},
      {"[ENVIAR]\nXSDFile=lote.xsd\n[ValidarXML]\nConsultar=consulta.xsd\n", "Consultar",
       (dir / "Esquemas/TesteSoap/consulta.xsd").string()},
      {"[ENVIAR]\nXSDFile=lote.xsd\n[ValidarXML]\nConsultar=consulta.xsd\n", "Enviar",
       "Não foi encontrado mapeamento de XSD para o comando \"Enviar\". Verifique a seção \"ValidarXML\" no arquivo \"" +
           mapping + "\""},
  };
  // The rows show the precedence. With no ValidarXML section, XSDFile serves for any service, and
  // an empty XSDFile gives an empty path. Once that section exists it alone counts: "Consultar"
  // finds its file in the collection's folder, while "Enviar" is an error although XSDFile is set.
  for (const auto& caso : casos) {
    gravar(mapping, caso.mapeamento);
    std::string r;
    try {
      r = c.ObterArquivoEsquema(caso.servico);
    } catch (const EqbkNFSeException& e) {
      // The message of an exception goes into the same variable as a found path, so one expected
      // column covers both outcomes.
      r = e.what();
    }
    EXPECT_EQ(r, caso.esperado) << caso.mapeamento;
  }
}

TEST_F(NFSeSoap, TheEndpointByOperationKind) {
  struct Caso {
    int tipo;
    const char* servico;
    std::string esperado;
  } casos[] = {
      {0, "", "https://127.0.0.1:9/padrao"},
      {2, "", "https://127.0.0.1:9/lote"},
      {5, "", "https://127.0.0.1:9/padrao"},
      {7, "ServicoProprio", "https://127.0.0.1:9/padrao"},
      {8, "ServicoProprio", "https://127.0.0.1:9/proprio"},
      {8, "OutroServico", "https://127.0.0.1:9/padrao"},
      {8, "", "Nome do serviço não definido."},
  };
  // Kind 2 finds its own NFSeConsultarLoteRps address, while kinds 0 and 5 end at the general NFSe
  // one. Kind 7 ignores the service name it is given. Kind 8 uses that name as the key:
  // "ServicoProprio" is found, "OutroServico" falls back to the general address, and an empty name
  // raises.
  for (const auto& caso : casos) {
    std::string r;
    try {
      r = c.ObterUrlServico(caso.tipo, caso.servico);
    } catch (const EqbkNFSeAddressException& e) {
      r = e.what();
    }
    EXPECT_EQ(r, caso.esperado) << caso.tipo << " " << caso.servico;
  }
  c.SetCidade("SEMNADA");
  // The city has a section in the server file but no NFSe key in it, so there is no address left
  // to fall back on.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeAddressException>([&] { c.ObterUrlServico(1, ""); }),
            "Servidor para NFSe não definido no arquivo: " + (dir / "nfseServidoresHom.ini").string());
  // The send reports it with the communication prefix.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { c.EnviarSoap(&c, 8, "<x/>", "", "a"); }),
            "Ocorreu um erro durante a comunicação com o servidor: Nome do serviço não definido.");
}

TEST_F(NFSeSoap, ThePrintTemplateAndParameters) {
  gravar(dir / "Templates/Impressao/ModeloNFSe.rtm", "nfse");
  gravar(dir / "Templates/Impressao/ModeloRPS.rtm", "rps");
  gravar(dir / "Esquemas/Mapping.txt", "");
  TConfiguracoesImpressao& ci = c.GetConfiguracoesImpressao();
  ci.SetModoImpressao(printRPS);
  c.CarregarModeloImpressao();
  // Print mode and model file do not run in parallel: printRPS loads the NFSe model although the
  // document type is RPS, while smiRPS further down loads the RPS model.
  EXPECT_EQ(ci.GetArquivoRtm(), (dir / "Templates/Impressao/ModeloNFSe.rtm").string());
  EXPECT_EQ(c.RetornaTipoDocumentoImpressao(), "RPS");
  auto& p = c.GetParametrosImpressao();
  EXPECT_EQ(p.Values("MappingFile"), (dir / "Esquemas/Mapping.txt").string());
  EXPECT_EQ(p.Values("DiretorioTemplates"), (dir / "Templates/TESTESOAP/").string());
  EXPECT_EQ(p.Values("ModoImpressao"), "2");
  EXPECT_EQ(p[p.Count() - 1], "FormatoExportacao=1");

  // A model path that is already set is used as it stands, as the missing file at the end shows,
  // so it must be emptied before the default for another mode can be chosen.
  ci.SetArquivoRtm("");
  ci.SetModoImpressao(smiRPS);
  c.CarregarModeloImpressao();
  EXPECT_EQ(ci.GetArquivoRtm(), (dir / "Templates/Impressao/ModeloRPS.rtm").string());
  ci.SetModoImpressao(printNFSe);
  EXPECT_EQ(c.RetornaTipoDocumentoImpressao(), "NFSe");
  ci.SetArquivoRtm("Templates/Impressao/falta.rtm");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.CarregarModeloImpressao(); }),
            "Arquivo de modelo de impressão \"Templates/Impressao/falta.rtm\" não foi encontrado.");
}

// ---- the SOAP command ---------------------------------------------------------------------------

TEST_F(NFSeSoap, TheCorrectedRequestIsLoggedSentAndItsReplyLoggedAndTreated) {
  estado.corrigir = [](std::string x) { return fb::replaceAll(x, "corrigir-me", "corrigido"); };
  std::vector<std::string> nomes;
  c.SetOnLog([&](const std::string& n, const std::string& id, const std::string&) { nomes.push_back(n + "|" + id); });

  // The value passes through correction, enveloping, request log, send, reply log and treatment in
  // that order. The blanks between the elements disappear, and the Id 123 ends up in both log
  // names.
  EXPECT_EQ(executar("<m>\n  <Id>123</Id>\n  <v>corrigir-me</v>\n</m>"), "[<resposta>ok</resposta>]");
  const std::string esperado = std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 +
                               "\"><soap:Body><m><Id>123</Id><v>corrigido</v></m></soap:Body></soap:Envelope>";
  ASSERT_EQ(estado.enviados.size(), 1u);
  EXPECT_EQ(estado.enviados[0], esperado);
  EXPECT_EQ(nomes, (std::vector<std::string>{"consultar_situacao_envio|123", "consultar_situacao_resposta|123"}));
  ComandoSoapTeste& cmd = consultar();
  EXPECT_EQ(cmd.LogEnvio(), pastaLog() + "2026-12-13-09-05-07-42_123_consultar_situacao_envio.xml");
  EXPECT_EQ(cmd.LogResposta(), pastaLog() + "2026-12-13-09-05-07-42_123_consultar_situacao_resposta.xml");
  EXPECT_EQ(fb::readFile(cmd.LogEnvio()), esperado);
  // The logged reply has no brackets, so it was written before TratarRetorno changed it.
  EXPECT_EQ(fb::readFile(cmd.LogResposta()), "<resposta>ok</resposta>");

  // With logs off the run names no log, not even the earlier run's.
  c.SetSalvarLogsEmDisco(false);
  executar("<m/>");
  // The names are cleared at the start of a run, so a caller cannot take the log of an earlier
  // request for this one's.
  EXPECT_EQ(consultar().LogEnvio(), "");
  EXPECT_EQ(consultar().LogResposta(), "");
}

// A log folder that takes no file (as a full disk takes none): the call goes on and gives its
// reply, each log that could not be written is reported with its file and reason instead of
// raised, no OnLog fires and no empty file stays behind; the reply stays the last log.
TEST_F(NFSeSoap, ALogFileTheDiskRefusesIsReportedAndTheCallGoesOn) {
  // This folder exists but the kernel lets no file be created in it, not even by root, whom a mere
  // lack of write permission would not stop.
  fs::create_directory_symlink("/proc/self/fdinfo", dir / "Log");
  std::vector<std::string> falhas, logs;
  c.SetOnLog([&](const std::string& n, const std::string&, const std::string&) { logs.push_back(n); });
  c.SetOnFalhaLog([&](const std::string& n, const std::string& arquivo, const std::string& motivo) {
    EXPECT_FALSE(motivo.empty());
    falhas.push_back(n + "|" + fs::path(arquivo).filename().string());
  });

  EXPECT_EQ(executar("<m>\n  <Id>123</Id>\n</m>"), "[<resposta>ok</resposta>]");
  EXPECT_EQ(falhas, (std::vector<std::string>{
                        "consultar_situacao_envio|2026-12-13-09-05-07-42_123_consultar_situacao_envio.xml",
                        "consultar_situacao_resposta|2026-12-13-09-05-07-42_123_consultar_situacao_resposta.xml"}));
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(c.GetLogsGravados(), 0u);
  EXPECT_EQ(consultar().LogEnvio(), "");
  EXPECT_EQ(consultar().LogResposta(), "");
  EXPECT_EQ(c.GetLogXmlResposta(), "<resposta>ok</resposta>");

  // A folder that takes files again: the next log is written and reported as always.
  fs::remove(dir / "Log");
  c.GravarArquivoLog("<a/>", "x_resposta", "", "");
  EXPECT_EQ(logs, std::vector<std::string>{"x_resposta"});
  // Still the two failures of the command's run: the log that succeeded adds none.
  EXPECT_EQ(falhas.size(), 2u);
}

TEST_F(NFSeSoap, AReplyLeftAsItCameIsSharedWithTheLastLogAndPassedOnWithoutACopy) {
  estado.tratarRetorno = false;
  c.ObterComando("Consultar")->Parametros().SetValue("XML", "<m/>");
  TqbkTextoResposta r = c.ExecutarComandoTomandoResposta("Consultar");
  // With the base's treatment the reply is unchanged, so the result and the last log can hold one
  // text between them. The command's own response is empty afterwards because the text was taken
  // out of it.
  EXPECT_TRUE(r.Compartilhado());
  EXPECT_EQ(r.Texto(), "<resposta>ok</resposta>");
  EXPECT_EQ(c.GetLogXmlResposta(), r.Texto());
  EXPECT_EQ(consultar().Response(), "");

  // A parameter keeps it shared, reads it in place and hands it on.
  const char* const buffer = r.Texto().data();
  TqbkParams p;
  p.RegistrarParametro("XML");
  p.SetValue("XML", std::move(r));
  EXPECT_EQ(p.ValorObrigatorio("XML").data(), buffer);
  EXPECT_EQ(p.GetItem(0), "XML=<resposta>ok</resposta>");
  // The lookup ignores case, as "xml" finds the parameter registered as "XML". Taking the text
  // leaves the parameter in place but empty.
  TqbkTextoResposta tomado = p.TomarTextoObrigatorio("xml");
  EXPECT_EQ(tomado.Texto().data(), buffer);
  EXPECT_EQ(p.GetItem(0), "XML=");
  // The caller's own string is a copy; the log keeps its text.
  EXPECT_EQ(std::move(tomado).Tomar(), "<resposta>ok</resposta>");
  EXPECT_EQ(c.GetLogXmlResposta(), "<resposta>ok</resposta>");

  // A reply the command changes, and one whose CDATA makes the response read "&amp;amp;" as
  // "&amp;", are texts of their own; the log keeps the reply as it came.
  estado.tratarRetorno = true;
  r = c.ExecutarComandoTomandoResposta("Consultar");
  EXPECT_FALSE(r.Compartilhado());
  EXPECT_EQ(r.Texto(), "[<resposta>ok</resposta>]");
  estado.tratarRetorno = false;
  estado.resposta = "<r><![CDATA[<m>a&amp;amp;</m>]]></r>";
  r = c.ExecutarComandoTomandoResposta("Consultar");
  EXPECT_FALSE(r.Compartilhado());
  EXPECT_EQ(r.Texto(), "<r><![CDATA[<m>a&amp;</m>]]></r>");
  EXPECT_EQ(c.GetLogXmlResposta(), "<r><![CDATA[<m>a&amp;amp;</m>]]></r>");
}

TEST_F(NFSeSoap, TheLastLogKeptOverTheMessageTakenOutOfItGivesTheSameText) {
  // A reply whose message travels escaped, padded with a comment: the log kept over the message,
  // then over a copy of it the caller keeps instead, is the reply as it came.
  estado.tratarRetorno = false;
  // The padding is three times kTrechoMinimo, so the message has one stretch well above that size
  // for the log to share with it.
  const std::string comentario = "<!--" + std::string(3 * TqbkTextoEmPartes::kTrechoMinimo, 'c') + "-->";
  estado.resposta = std::string("<s:Envelope xmlns:s=\"") + kSoap11 + "\"><s:Body><r>" +
                    TqbkCustomNFSe::EscaparXml("<m>" + comentario + "<v>a &amp; b</v></m>") + "</r></s:Body></s:Envelope>";
  c.ObterComando("Consultar")->Parametros().SetValue("XML", "<m/>");
  {
    // While a command's response shares the log's text, the log stays as it is.
    TqbkTextoResposta r = c.ExecutarComandoTomandoResposta("Consultar");
    // r lives to the end of this block and still shares the log's text, so this call must leave
    // the log unchanged. Once r is gone the same call can take effect.
    auto mensagem = std::make_shared<const std::string>(TqbkCustomNFSe::ExtrairConteudoXml(std::string_view(r.Texto())));
    c.ApoiarLogEm(mensagem, *mensagem);
    EXPECT_EQ(c.GetLogXmlResposta(), estado.resposta);
  }
  auto mensagem = std::make_shared<const std::string>(TqbkCustomNFSe::ExtrairConteudoXml(c.GetLogXmlResposta()));
  ASSERT_EQ(mensagem->substr(0, 7), "<m><!--");
  c.ApoiarLogEm(mensagem, *mensagem);
  EXPECT_EQ(c.GetLogXmlResposta(), estado.resposta);
  // Another text is refused as the new base; a copy is taken, the first message let go.
  c.ApoiarLogEm(std::make_shared<const std::string>("outro"), "outro");
  EXPECT_EQ(c.GetLogXmlResposta(), estado.resposta);
  auto copia = std::make_shared<const std::string>(*mensagem);
  c.ApoiarLogEm(copia, *copia);
  // Dropping the caller's pointers one after the other shows that the log keeps what it stands on
  // alive by itself; otherwise the text would be lost here or after the next reset.
  mensagem.reset();
  EXPECT_EQ(c.GetLogXmlResposta(), estado.resposta);
  copia.reset();
  EXPECT_EQ(c.GetLogXmlResposta(), estado.resposta);
  // The next log replaces it.
  estado.resposta = "<resposta>ok</resposta>";
  executar("<m/>");
  EXPECT_EQ(c.GetLogXmlResposta(), "<resposta>ok</resposta>");
}

TEST_F(NFSeSoap, OnlyASoap11EnvelopeIsSentAsItIs) {
  const std::string env11 = std::string("<s:Envelope xmlns:s=\"") + kSoap11 + "\"><s:Body><m/></s:Body></s:Envelope>";
  const std::string env12 = std::string("<s:Envelope xmlns:s=\"") + kSoap12 + "\"><s:Body><m/></s:Body></s:Envelope>";
  const std::string envelope = std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 + "\"><soap:Body>";
  executar(env11);
  executar(env12);
  executar("<m>nao fechado");
  ASSERT_EQ(estado.enviados.size(), 3u);
  // Sent unchanged, without a second envelope around it and with its own prefix kept.
  EXPECT_EQ(estado.enviados[0], env11);
  // The namespace decides and not the element name: a SOAP 1.2 envelope counts as ordinary content
  // and is wrapped in the 1.1 one.
  EXPECT_EQ(estado.enviados[1], envelope + env12 + "</soap:Body></soap:Envelope>");
  // Text that is not well-formed is wrapped and sent as it is, so finding out whether an envelope
  // is present must not fail on it.
  EXPECT_EQ(estado.enviados[2], envelope + "<m>nao fechado</soap:Body></soap:Envelope>");
}

TEST_F(NFSeSoap, FailuresOfTheSoapCommand) {
  // The row without SOAP data has no log prefix, and the error raised for that names the class and
  // the method that should have supplied it.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeUnknownException>([&] { executar("<m/>", "SemValores"); }),
            "Ocorreu um erro inesperado: Abstract Error: ComandoSoapTeste.RetornaPrefixoArquivoLog");
  c.SetCidade("SEMCORRIGIR");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>([&] { executar("<m/>"); }),
            "Comando \"CorrigirXml\" não foi encontrado");
  // Holds for both failures above: the missing prefix and the missing corrector stop the run
  // before the send.
  EXPECT_TRUE(estado.enviados.empty());
}

// ---- pointer files ------------------------------------------------------------------------------

TEST(NFSePonteiros, TheKeyPadsTheDocumentAndAcceptsOnlySafeNames) {
  // Thirteen digits gain one zero and eleven gain three, to reach fourteen. An empty series keeps
  // its place, which leaves two underscores side by side.
  EXPECT_EQ(fb::engine::ChavePonteiroRps("1234567000199", "15", "A", "1"), "01234567000199_15_A_1");
  EXPECT_EQ(fb::engine::ChavePonteiroRps("12345678901", "7", "", "1"), "00012345678901_7__1");
  // A single dot is allowed inside a key but two in a row are not, and neither are separators,
  // blanks, colons or accented letters.
  for (const char* boa : {"01234567000199_15_A_1", "x.y-z_1"}) EXPECT_TRUE(fb::engine::ChavePonteiroValida(boa)) << boa;
  for (const char* ruim : {"", "a/b", "a\\b", "..", "a..b", "a b", "a:b", "ç"})
    EXPECT_FALSE(fb::engine::ChavePonteiroValida(ruim)) << ruim;
}

TEST_F(NFSeSoap, PointerFilesNameTheRequestLogAndNeverLeaveTheirFolder) {
  c.SetDiretorioXmlImpressao((dir / "Ponteiros").string());
  ComandoSoapTeste& cmd = consultar();
  const std::string ruim = fb::engine::ChavePonteiroRps("12345678000199", "1", "../../x", "1");
  // The refused key stands between two good ones to show that it is skipped and recorded in the
  // exception log while the keys after it are still written.
  cmd.GerarArquivosPonteiro("Log/lote_envio.xml", {"key1", ruim, "key2"});
  EXPECT_EQ(arquivos(dir / "Ponteiros"), (std::vector<std::string>{"key1.txt", "key2.txt"}));
  // A pointer file holds one line, the full path of the log closed by CR and LF. The relative path
  // given is resolved against the home folder.
  EXPECT_EQ(fb::readFile(dir / "Ponteiros/key1.txt"), (dir / "Log/lote_envio.xml").string() + "\r\n");
  EXPECT_NE(fb::readFile(dir / "LogErro/nfse_exception.log").find("EqbkNFSeXmlInvalidoServico"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "x.txt"));

  cmd.GerarArquivosPonteiro("", {"key3"});
  EXPECT_FALSE(fs::exists(dir / "Ponteiros/key3.txt")) << "no log written, no pointer";

  gravar(dir / "arquivo", "x");
  c.SetDiretorioXmlImpressao((dir / "arquivo/sub").string());
  // A folder that cannot be made is raised to the caller, unlike a refused key, because then no
  // pointer at all could be written.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { cmd.GerarArquivosPonteiro("a.xml", {"key1"}); }),
            "Diretório de XMLs de Impressão não pode ser criado: " + (dir / "arquivo/sub").string() + "/");
}

TEST_F(NFSeSoap, APointerFileThatCannotBeWrittenFailsTheStepNamingIt) {
  const fs::path pasta = dir / "Ponteiros";
  c.SetDiretorioXmlImpressao(pasta.string());
  ComandoSoapTeste& cmd = consultar();
  // A folder where the file goes (the rename fails) and a key too long for its temporary copy
  // (the write fails), each between two good keys.
  fs::create_directories(pasta / "pasta.txt");
  // The long key gives a final name of 250 characters, still under the usual limit of 255 bytes,
  // so it is the longer temporary name that fails. The other key fails later, when the finished
  // copy is renamed onto a folder.
  for (const std::string& ruim : {std::string("pasta"), std::string(246, '9')}) {
    const std::string esperado = "Não foi possível gravar o arquivo ponteiro \"" + (pasta / (ruim + ".txt")).string() + "\": ";
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { cmd.GerarArquivosPonteiro("Log/l.xml", {"k1", ruim, "k2"}); })
                  .substr(0, esperado.size()),
              esperado);
    // Temporary copies start with a dot, so no such name may remain after a failure.
    for (const auto& nome : arquivos(pasta)) EXPECT_NE(nome[0], '.') << nome << " left behind";
    // A write that fails ends the step, so the key after it gets no file.
    EXPECT_FALSE(fs::exists(pasta / "k2.txt")) << ruim.size();
  }
}

TEST_F(NFSeSoap, ProviderKeysPadOnlyThePartsTheySayAndTheWriterAndReaderAgree) {
  using fb::engine::ChavePonteiro;
  using fb::engine::PartesChavePonteiro;
  const fs::path pasta = dir / "Ponteiros";
  c.SetDiretorioXmlImpressao(pasta.string());
  ComandoSoapTeste& cmd = consultar();
  struct Caso {
    std::string nome;
    PartesChavePonteiro partes;
    std::string chave;
  };
  // A part with a width is filled on the left, with zeros unless another character is given: {"7",
  // 3, 'X'} becomes "XX7". A part without a width stays as it is, and so does a value longer than
  // its width, such as "1234567890" with width 9.
  const std::vector<Caso> casos = {
      {"two parts, registration unpadded", {{"0012345"}, {"77"}}, "0012345_77"},
      {"three parts, no type", {{"1234567000199", 14}, {"8"}, {"B"}}, "01234567000199_8_B"},
      {"the ABRASF four", fb::engine::PartesChaveRps("1234567000199", "15", "", "1"), "01234567000199_15__1"},
      {"registration to 8, number to 9", {{"4321", 8}, {"12", 9}, {"NF"}, {"1"}}, "00004321_000000012_NF_1"},
      {"five parts, login first, a longer value whole", {{"login.web"}, {"1234567890", 9}, {"A"}, {"1"}, {"55"}},
       "login.web_1234567890_A_1_55"},
      {"a fill other than zero", {{"7", 3, 'X'}, {"9"}}, "XX7_9"},
  };
  for (const auto& k : casos) {
    EXPECT_EQ(ChavePonteiro(k.partes), k.chave) << k.nome;
    // The key is joined here and the file is then looked up from the parts alone, so writer and
    // reader must build the same name. The case name is the log's file name and may hold blanks,
    // which a key may not.
    cmd.GerarArquivosPonteiro("Log/" + k.nome + ".xml", {ChavePonteiro(k.partes)});
    const std::string lido = fb::engine::ArquivoPonteiro(pasta.string(), k.partes);
    EXPECT_EQ(lido, (pasta / (k.chave + ".txt")).string()) << k.nome;
    EXPECT_EQ(fb::readFile(lido), (dir / "Log" / (k.nome + ".xml")).string() + "\r\n") << k.nome;
  }

  // Lookup by some parts: any series (one "_" or several inside it), a given type.
  cmd.GerarArquivosPonteiro("Log/outro.xml", {"01234567000199_15_A_2", "01234567000199_15_X_Y_1", "01234567000199_150_A_1"});
  const auto qualquer = fb::engine::QualquerParteChave();
  const auto achados = fb::engine::ProcurarArquivosPonteiro(
      pasta.string(), {{"1234567000199", 14}, {"15"}, qualquer, {"1"}});
  // The free part matches "X_Y" as well as the empty series of the ABRASF case. "X" comes before
  // the underscore in byte order, which gives the order of the two names.
  EXPECT_EQ(achados, (std::vector<std::string>{(pasta / "01234567000199_15_X_Y_1.txt").string(),
                                               (pasta / "01234567000199_15__1.txt").string()}));
  EXPECT_EQ(fb::engine::ProcurarArquivosPonteiro(pasta.string(), {qualquer, {"77"}}),
            (std::vector<std::string>{(pasta / "0012345_77.txt").string()}));
  EXPECT_TRUE(fb::engine::ProcurarArquivosPonteiro(pasta.string(), {{"1234567000199", 14}, {"16"}, qualquer, {"1"}}).empty());

  // Refused characters: the writer writes nothing, the reader names no file, the lookup finds none.
  for (const PartesChavePonteiro& ruim : std::vector<PartesChavePonteiro>{
           {{"../x"}, {"1"}}, {{"a/b"}, {"1"}}, {{"1"}, {"A B"}}, {{"1"}, {"ç"}}, {{"1"}, {".."}}, {{"1"}, qualquer}}) {
    const std::string chave = ChavePonteiro(ruim);
    EXPECT_TRUE(fb::engine::ArquivoPonteiro(pasta.string(), ruim).empty()) << chave;
    cmd.GerarArquivosPonteiro("Log/ruim.xml", {chave});
    // A free part cannot name one file, so writer and reader refuse it, yet it is valid in a
    // lookup; that row is therefore left out of this last check.
    if (!ruim.back().qualquer) {
      EXPECT_TRUE(fb::engine::ProcurarArquivosPonteiro(pasta.string(), ruim).empty()) << chave;
    }
  }
  EXPECT_TRUE(fb::engine::ProcurarArquivosPonteiro(pasta.string(), {{".."}, qualquer}).empty());
  // One file for each of the six cases and three from the lookup keys make nine, so a file written
  // for a refused key would show up here.
  EXPECT_EQ(arquivos(pasta).size(), casos.size() + 3) << "nothing written for a refused key";
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// ---- the register command -----------------------------------------------------------------------

TEST_F(NFSeSoap, EveryWrittenLineBreakBecomesTheDelimiter) {
  struct Caso {
    std::string marcador, valor, esperado;
  } casos[] = {
      {"&lt;br /&gt;", "a&amp;lt;br /&amp;gt;b", "a|b"},     // the marker as it stands in the value
      {"&lt;br /&gt;", "a&lt;BR /&gt;b", "a|b"},             // "<br />" in the value, any case
      {"&lt;br /&gt;", "a&lt;br&gt;b", "a<br>b"},            // the bare tag stays
      {"&lt;br /&gt;", "a&amp;lt;br&amp;gt;b", "a|b"},
      {"&lt;br /&gt;", "a&#13;&#10;b&#10;c", "a|b|c"},
      {"&lt;br /&gt;", "a\\s\\nb\\nc", "a|b|c"},
      {"&lt;br /&gt;", "aElt;brEgt;b", "a|b"},
      {"&lt;br /&gt;", "um texto com brancos", "um texto com brancos"},
      {" ", "um texto com brancos\\n", "um texto com brancos|"},   // a blank marker is skipped
      {"##", "a##b", "a|b"},
  };
  // In the first row the value, once read as XML, contains the marker letter for letter. A "<br>"
  // escaped once stays as text, while one escaped twice becomes the delimiter. Character
  // references, a written "\s\n" and the "Elt;" form count as breaks too.
  for (const auto& caso : casos) {
    estado.marcador = caso.marcador;
    const std::string xml = "<Registro><Descricao>" + caso.valor + "</Descricao><Vazio/></Registro>";
    const std::string r = dynamic_cast<TqbkGerarRegisterXmlNFSeItem&>(*c.ObterComando("GerarRegisterXml"))
                              .SubstituirQuebrasDeLinha(&c, xml);
    // The expected text is escaped again because the result is still XML: the row that keeps
    // "<br>" must carry it as text and not as an element. The empty element must come through in
    // its short form.
    EXPECT_EQ(r, "<Registro><Descricao>" + fb::xml::escapeText(caso.esperado) + "</Descricao><Vazio/></Registro>")
        << caso.valor;
  }
}

TEST_F(NFSeSoap, TheRegisterCommandGoesByPrintMode) {
  TqbkCollectionItem* cmd = c.ObterComando("GerarRegisterXml");
  // The value holds a backslash and an "n", not a real line break. It reaches the generating
  // methods as "a|b", so the breaks are replaced before either of them is called.
  cmd->Parametros().SetValue("XML", "<R>a\\nb</R>");
  cmd->Parametros().SetValue("RpsLogEnvio", "log.xml");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  EXPECT_EQ(c.ExecutarComando("GerarRegisterXml"), "NFSe:log.xml:<R>a|b</R>");
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  // In RPS mode the log name is not passed on, although the parameter still holds it from the run
  // before.
  EXPECT_EQ(c.ExecutarComando("GerarRegisterXml"), "RPS:<R>a|b</R>");
  c.GetConfiguracoesImpressao().SetModoImpressao(smiNFSe);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { c.ExecutarComando("GerarRegisterXml"); }),
            "Modo não suportado para essa rotina");
  EXPECT_EQ(dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(cmd)->RetornaXPathRegistro(), "/Registro[]");
}

// ---- secrets ------------------------------------------------------------------------------------

TEST_F(NFSeSoap, ARegisteredSecretIsMaskedWhereItStandsInLogsAndExceptionsButSentAsItIs) {
  estado.segredo = "Senha";
  estado.corrigir = [](std::string x) {
    // The message carries the secret once inside its element and once as loose text, to show that
    // masking goes by the place and not by the value.
    if (x.find("falhe") != std::string::npos) throw EqbkNFSeException("recusada: <Senha>s3nh@</Senha> s3nh@");
    return x;
  };
  // The same text in another element and in the element's name is no secret.
  const std::string requisicao = "<m><Senha>s3nh@</Senha><Nome>s3nh@</Nome></m>";
  executar(requisicao);
  ASSERT_EQ(estado.enviados.size(), 1u);
  // The send receives the secret in clear; masking applies to what is written to the log, not to
  // the request.
  EXPECT_NE(estado.enviados[0].find(requisicao), std::string::npos);
  const std::string log = fb::readFile(consultar().LogEnvio());
  // Taking the sent text and masking just the Senha element must give the log exactly, so the same
  // value in Nome has to stay readable.
  EXPECT_EQ(log, fb::replaceAll(estado.enviados[0], "<Senha>s3nh@</Senha>", "<Senha>********</Senha>"));

  const std::string esperada = "recusada: <Senha>********</Senha> s3nh@";
  // The exception that reaches the caller and the line in the exception log carry the same masked
  // text, so neither shows the element's content.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { executar("<m><falhe/></m>"); }), esperada);
  EXPECT_NE(fb::readFile(dir / "LogErro/nfse_exception.log").find(esperada), std::string::npos);

  // The registration ends with the run.
  EXPECT_EQ(fb::engine::MascararSegredosNFSe("<Senha>s3nh@</Senha>"), "<Senha>s3nh@</Senha>");
}

// The message a reply carries, whichever way it came: written directly, escaped, in CDATA, past an
// envelope with a header and the operation's wrappers; nothing for plain text or an empty wrapper.
// Its namespace by its prefix or the default, declared on it or around it in the same text.
TEST(NFSeRaizResposta, TheMessageOfAReplyIsFoundPastItsWrappers) {
  struct Caso {
    const char* resposta;
    const char* raiz;
    const char* ns = "";
  } casos[] = {
      {"<s:Envelope xmlns:s=\"e\" xmlns:r=\"urn:r\"><s:Body><r:ConsultarLoteRpsResposta/></s:Body></s:Envelope>",
       "ConsultarLoteRpsResposta", "urn:r"},
      {"<ConsultarLoteRpsResponse xmlns=\"urn:w\"><ConsultarLoteRpsResult><ConsultarLoteRpsResposta/>"
       "</ConsultarLoteRpsResult></ConsultarLoteRpsResponse>",
       "ConsultarLoteRpsResposta", "urn:w"},
      {"<ConsultarLoteRpsResponse xmlns=\"urn:w\"><ConsultarLoteRpsResposta xmlns=\"\"/></ConsultarLoteRpsResponse>",
       "ConsultarLoteRpsResposta", ""},
      // A message carried escaped or in CDATA is a document of its own.
      {"<ConsultarLoteRpsResponse xmlns=\"urn:w\"><outputXML>&lt;ConsultarLoteRpsResposta xmlns=&quot;urn:m&quot;&gt;"
       "</outputXML></ConsultarLoteRpsResponse>",
       "ConsultarLoteRpsResposta", "urn:m"},
      {"<ConsultarLoteRpsResponse xmlns=\"urn:w\"><outputXML><![CDATA[<ConsultarLoteRpsResposta/>]]></outputXML>"
       "</ConsultarLoteRpsResponse>",
       "ConsultarLoteRpsResposta", ""},
      {"<s:Envelope xmlns:s=\"e\"><s:Header xmlns:r=\"urn:h\"/><s:Body><r:Resposta a='1' xmlns:r='urn:r'/></s:Body>"
       "</s:Envelope>",
       "Resposta", "urn:r"},
      {"<ns3:ConsultarLoteRpsResposta xmlns:ns3=\"x\"><ListaNfse/></ns3:ConsultarLoteRpsResposta>", "ConsultarLoteRpsResposta",
       "x"},
      {"&lt;?xml version=\"1.0\"?&gt;&lt;Resposta&gt;ok&lt;/Resposta&gt;", "Resposta"},
      {"<![CDATA[<?xml version=\"1.0\"?><!-- c --><CancelarNfseResposta/>]]>", "CancelarNfseResposta"},
      {"<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"e\"><s:Header><a:Ctx><Resposta/></a:Ctx></s:Header><s:Body>"
       "<ConsultarLoteRpsResponse><outputXML>&lt;ConsultarLoteRpsResposta/&gt;</outputXML></ConsultarLoteRpsResponse>"
       "</s:Body></s:Envelope>",
       "ConsultarLoteRpsResposta"},
      {"<RecepcionarResponse a=\"1>2\"><RecepcionarResult><EnviarLoteRpsResposta/></RecepcionarResult></RecepcionarResponse>",
       "EnviarLoteRpsResposta"},
      {"ok", ""},
      {"  ", ""},
      {"<ConsultarLoteRpsResult/>", ""},
      {"<ConsultarLoteRpsResult>texto</ConsultarLoteRpsResult>", ""},
  };
  // A default namespace is inherited from the wrapper, and xmlns="" cancels it. An escaped or
  // CDATA message inherits nothing from outside, so without its own declaration the result is
  // empty. A "Resposta" in the header is passed over, and the ">" inside a quoted attribute does
  // not end the tag.
  for (const Caso& k : casos) {
    const TqbkRaizResposta r = RaizQualificadaDaMensagemResposta(k.resposta);
    EXPECT_EQ(r.Nome, k.raiz) << k.resposta;
    EXPECT_EQ(r.Namespace, k.ns) << k.resposta;
  }
}

// What a request declares, with the answer's twin of a namespace that names its message.
TEST(NFSeRaizResposta, TheNamespacesOfARequestAreReadWhereverTheyStand) {
  // Declarations count in either kind of quote and also inside an escaped message. The address
  // with "_envio_" appears a second time with "_resposta_" in its place, so a reply that uses the
  // matching name is recognised; the others are listed once.
  EXPECT_EQ(NamespacesDaRequisicao(
                "<soap:Envelope xmlns:soap=\"e\"><soap:Body><ns:Op xmlns:ns='urn:op'><xml>&lt;ConsultarLoteRpsEnvio "
                "xmlns=&quot;http://g/servico_consultar_lote_rps_envio_v03.xsd&quot; xmlns:t=&quot;urn:t&quot;&gt;"
                "</xml></ns:Op></soap:Body></soap:Envelope>"),
            (std::set<std::string>{"e", "urn:op", "http://g/servico_consultar_lote_rps_envio_v03.xsd",
                                   "http://g/servico_consultar_lote_rps_resposta_v03.xsd", "urn:t"}));
  // The word xmlns in element text declares nothing, and neither does an attribute whose name
  // merely ends in it.
  EXPECT_TRUE(NamespacesDaRequisicao("<a>xmlns=\"urn:texto\"</a><b axmlns=\"urn:x\"/>").empty());
}
