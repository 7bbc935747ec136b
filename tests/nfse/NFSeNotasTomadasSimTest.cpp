// The received-notes query run through ExecutarComando for a city other than the component's,
// against the stand-in's received-notes paths over HTTPS with the test CA's client certificate
// (which record every request byte for byte): the request of each provider family from the
// fixture templates, the families' checks, the normalised parameters, the queried city's
// addresses, actions and encoding, the log names and the masked password.
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Holds the templates copied into each test's home and, under "esperado", one expected request for
// each family.
const fs::path kDados = fs::path(FISCO_SOURCE_DIR) / "tests/nfse/data/tomadas";
// Fourteen digits without punctuation, the form requests and log names carry. The tests also pass
// it punctuated to see it reduced to this.
const std::string kTomador = "11222333000181";
const std::string kPrestador = "99888777000166";
// It contains no ";" or "=", which separate the entries of "Extras", and no character that XML
// escapes. It therefore appears in a request in the same spelling, and a plain text search is
// enough to find it there or to show that a log lacks it.
const std::string kSenha = "S3nh@-Muito-Secreta";

// Answers the XML it was given, unchanged, so the recorded requests show what the query built. The
// response is set after the inherited step, so it is the one that remains.
class ComandoCorrigir : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    SetResponse(Parametros().GetValue("XML"));
  }
};

TqbkLinhasColecao linhas() {
  return {
      {"CorrigirXml", Comando<ComandoCorrigir>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

// Taken from the program's own family table rather than a list kept here. A family added there
// gets a city in SetUp and a turn in the first test, which then fails until its expected request
// file exists.
std::vector<std::string> familias() {
  std::vector<std::string> nomes;
  for (const auto& f : FamiliasTomadas()) nomes.push_back(f.Nome);
  return nomes;
}

using Parametros = std::map<std::string, std::string>;

// Gives each family a city of its own, "TOMADAS" plus the upper-cased family name, while the
// component stays on TESTETOMADAS. Every query thus runs for a city other than the component's,
// and any use of the component's own settings shows up in the recorded requests.
class NFSeNotasTomadas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The collection factory outlives the fixture object, so the registration happens once per
    // process and not once per test.
    static std::once_flag feito;
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteTomadas", ColecaoPorLinhas(&linhas));
    });
    home = tmp / "home";
    sim = nfsetest::IniciarSimulador(tmp / "sim", home);
    // Drops credentials cached by an earlier test, whose certificate store lay in another
    // temporary home. The import that follows asks the platform settings now in force for the
    // store folder.
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((home / "LogErro").string());

    // The last path segment of each address built on this is a label. The peer names its recorded
    // files after it, which is how ultimo tells which address was called.
    const std::string base = sim->baseUrl() + "/nfse-tomadas/";
    // The component's own city has other addresses, actions and encoding: none of them may be used.
    std::string locais =
        "[LOCAIS]\nTESTETOMADAS=9999901\nTOMADASSEMCOLECAO=9999902\nTOMADASFORA=9999903\n"
        "TOMADASALVO=9999904\nAPELIDOTOMADAS=TOMADASALVO\nTOMADASTAG=9999905\nTOMADASFECHADA=9999906\n";
    // Each city here serves a special case: one with no CollectionName, one whose collection
    // offers no such query, one reached through an alias, one with a ResultTag and one whose
    // server cannot be reached. The component's own city has a ResultTag too, so a query that
    // wrongly took it over would return a cut-down reply.
    std::string secoes =
        "[TESTETOMADAS]\nCollectionName=TesteTomadas\nSoapActionConsultarNfse=AcaoDoComponente\n"
        "SoapActionConsultarNfseTomadas=AcaoDoComponente\nWebserviceEncoding=ISO-8859-1\n"
        "ResultTag=ConsultarNotasTomadasResult\n"
        "[TOMADASSEMCOLECAO]\nIdTag=Id\n[TOMADASFORA]\nCollectionName=ABRASF\n"
        "[TOMADASALVO]\nCollectionName=THEMA\n"
        "[TOMADASTAG]\nCollectionName=THEMA\nResultTag=ConsultarNotasTomadasResult\n"
        "[TOMADASFECHADA]\nCollectionName=FIORILLI\n";
    std::string servidores = "[TESTETOMADAS]\nNFSe=" + base + "COMPONENTE\n[TOMADASALVO]\nNFSe=" + base +
                             "ALVO\n[TOMADASTAG]\nNFSe=" + base + "TAG\n[TOMADASFECHADA]\nNFSe=https://127.0.0.1:1/nfse\n";
    // Starts above the codes 9999901 to 9999906 given to the fixed cities, so no two cities share
    // one: the first family gets 9999910, the second 9999911.
    int ibge = 9999910;
    for (const auto& f : familias()) {
      // The key is upper-cased while CollectionName keeps the family's spelling: "Devel" becomes
      // the city TOMADASDEVEL with the collection Devel.
      const std::string cidade = "TOMADAS" + fb::upper(f);
      locais += cidade + "=" + std::to_string(ibge++) + "\n";
      secoes += "[" + cidade + "]\nCollectionName=" + f + "\n";
      // Three addresses that differ in their suffix, so the recorded name shows whether the
      // general, the query or the received-notes address was used.
      servidores += "[" + cidade + "]\nNFSe=" + base + f + "-geral\nNFSeConsultarNfse=" + base + f +
                    "-nfse\nNFSeConsultarNfseTomadas=" + base + f + "-tomadas\n";
    }
    // The queried cities' own settings.
    secoes += "[TOMADASMARINGA]\nSoapActionConsultarNfseTomadas=AcaoTomadasMaringa\n"
              "[TOMADASTHEMA]\nSoapActionConsultarNfse=urn:thema#Consultar\nTargetNamespace=urn:thema\n"
              "WebserviceEncoding=ISO-8859-1\n";
    // This section already exists from the loop above. The file therefore has the name twice, and
    // the tests need both parts: the address from the first and SoapURI from the second.
    servidores += "[TOMADASGOVBR20]\nSoapURI=http://govbr.teste/ws\n";
    // The Devel types namespace is the queried city's setting.
    secoes += "[TOMADASDEVEL]\nNamespaceTipos=http://www.devel.example/nfse/tipos_v03.xsd\n";
    fb::writeFileAtomic(home / "nfseLocais.ini", locais + secoes);
    // The same list goes to the test and production files, so the environment selected makes no
    // difference.
    fb::writeFileAtomic(home / "nfseServidoresHom.ini", servidores);
    fb::writeFileAtomic(home / "nfseServidoresProd.ini", servidores);
    fs::create_directories(home / "Esquemas/QuillNFSe");
    fb::writeFileAtomic(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    // Copied before the city's own template is added below, because the copy creates the Templates
    // folder and does not overwrite existing files.
    fs::copy(kDados / "Templates", home / "Templates", fs::copy_options::recursive);
    // The city key's folder comes before the collection's.
    nfsetest::gravar(home / "Templates/TOMADASALVO/PeriodoEmissao.xml",
                     "<PeriodoEmissao alvo=\"sim\"><DataInicial>%s</DataInicial><DataFinal>%s</DataFinal></PeriodoEmissao>");

    c.SetDiretorioLog((home / "Log").string());
    // Selects the client certificate by name; it has to be the one imported into the store above.
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    // Loaded after the files are written: the component is a member and already existed before
    // SetUp created them.
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTETOMADAS");
  }
  void TearDown() override {
    // The peer is stopped before the settings are cleared. The cache is emptied again so that this
    // test's certificate does not reach the next one.
    sim->stop();
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  // Runs the query with the usual values, changed and added to by `p`.
  std::string consultar(const std::string& familia, const Parametros& p = {}) {
    // The two dates are in different accepted formats, the login has blanks around it and the page
    // is not the default, so even a plain query exercises the normalising.
    Parametros todos = {{"NomeCidade", "TOMADAS" + fb::upper(familia)},
                        {"DocumentoTomador", kTomador},
                        {"IMTomador", "TI-555"},
                        {"DocumentoPrestador", kPrestador},
                        {"IMPrestador", "PI-444"},
                        {"DataInicial", "01/02/2026"},
                        {"DataFinal", "28-02-2026"},
                        {"Pagina", "2"},
                        {"Extras", "Login= usuario ;Senha=" + kSenha}};
    // An entry of p replaces the usual value with the same name or adds a new one. To leave a
    // parameter out, a test passes an empty value, as in {"Pagina", ""}.
    for (const auto& [k, v] : p) todos[k] = v;
    TqbkCollectionItem* cmd = c.ObterComando("ConsultarNotasTomadas");
    // All the usual names are set again on each call. The command keeps its parameters between
    // runs, so a value skipped here would survive from the previous query.
    for (const auto& [k, v] : todos) cmd->Parametros().SetValue(k, v);
    return c.ExecutarComando("ConsultarNotasTomadas");
  }
  std::string falha(const std::string& familia, const Parametros& p = {}) {
    // Expects the failure to be an EqbkNFSeException and returns its text, so callers can compare
    // the whole message.
    return MensagemDaExcecao<EqbkNFSeException>([&] { consultar(familia, p); });
  }
  // What the stand-in recorded, oldest first.
  std::vector<fs::path> gravados() {
    std::vector<fs::path> r;
    const fs::path pasta = tmp / "sim" / "nfse" / "tomadas";
    // The folder may not exist when no request has arrived; the result is then an empty list,
    // which the refusals test relies on.
    if (fs::exists(pasta))
      for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path());
    // The directory iterator gives no particular order. Sorting by path groups the files by label
    // before their suffix, so the last entry is not necessarily the newest across labels; ultimo
    // goes by write time for that reason.
    std::sort(r.begin(), r.end());
    return r;
  }
  // The last request recorded at the path's name, and that name.
  std::pair<std::string, std::string> ultimo() {
    std::string nome, corpo;
    fs::file_time_type quando{};
    for (const auto& p : gravados()) {
      // The first file is taken whatever its time, because the epoch of the file clock is
      // unspecified and a default time cannot stand for "older than any". With equal times, the
      // later file in sorted order wins.
      if (nome.empty() || fs::last_write_time(p) >= quando) {
        quando = fs::last_write_time(p);
        const std::string n = p.filename().string();
        // Cut at the last dash, since the labels contain dashes themselves: "SH3-nfse-x" gives
        // "SH3-nfse".
        nome = n.substr(0, n.rfind('-'));
        corpo = fb::readFile(p);
      }
    }
    // Both strings are empty when nothing was recorded.
    return {nome, corpo};
  }
  std::string requisicoes() {
    const fs::path log = tmp / "sim" / "log" / "requisicoes.log";
    // A log that does not exist yet reads as empty, so searches in it simply find nothing.
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  // The last line the stand-in logged for the received-notes paths.
  std::string ultimaLinha() {
    std::string ultima;
    // Goes through the whole log and keeps overwriting the match, which leaves the last one. Lines
    // for other paths are skipped.
    for (const auto& l : fb::split(requisicoes(), '\n'))
      if (l.find("/nfse-tomadas/") != std::string::npos) ultima = l;
    return ultima;
  }

  // Declared before the peer and the component, so it is destroyed after them and the folder
  // exists for as long as they do.
  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  nfsetest::ComponenteNFSe c;
};

// The signature elements of a text taken out (they differ at each run of the test CA).
std::string semAssinatura(std::string x) {
  // The search restarts from the beginning after each removal, so several signatures are all taken
  // out. The first hit is the outer element, as SignedInfo and SignatureValue lie inside it.
  for (auto a = x.find("<Signature"); a != std::string::npos; a = x.find("<Signature")) {
    const auto b = x.find("</Signature>", a);
    // Without this stop, an opening tag that has no closing tag would be found again and again and
    // the loop would not end.
    if (b == std::string::npos) break;
    // 12 is the length of the closing tag, so it goes too and the text on both sides joins without
    // a gap, as in the expected files.
    x.erase(a, b + 12 - a);
  }
  return x;
}

}  // namespace

TEST_F(NFSeNotasTomadas, EachFamilyBuildsItsRequestFromItsTemplatesWithTheTakerAsTheLogIdentifier) {
  for (const auto& f : familias()) {
    SCOPED_TRACE(f);
    const std::string resposta = consultar(f);
    // This is the peer's "none found" reply, so the request travelled the whole way and its answer
    // came back through the command.
    EXPECT_NE(resposta.find("Nenhuma NFS-e encontrada"), std::string::npos) << resposta;
    const auto [nome, corpo] = ultimo();
    const int tipo = FamiliaTomadas(f)->TipoServico;
    // Service kind 6 goes to the received-notes address and the other kinds to the general query
    // address. For THEMA the name is "THEMA-nfse", for CPQD "CPQD-tomadas".
    EXPECT_EQ(nome, f + (tipo == 6 ? "-tomadas" : "-nfse"));
    const fs::path esperado = kDados / "esperado" / (f + ".xml");
    // Stops the test when the expected file is missing and prints the body that was sent.
    ASSERT_TRUE(fs::exists(esperado)) << corpo;
    // Signatures are stripped from the sent body alone, so the expected files must be stored
    // without them. Everything else has to match byte for byte.
    EXPECT_EQ(semAssinatura(corpo), fb::readFile(esperado));
    // The request log is what was sent, named by the taker's document.
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_" + kTomador + "_consultar_nfse_tomadas_envio.xml"))
        << c.GetUltimoLogEnvio();
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogResposta(), "_" + kTomador + "_consultar_nfse_tomadas_resposta.xml"));
  }
}

TEST_F(NFSeNotasTomadas, RefusalsNameTheirCauseAndSendNothing) {
  const std::string im = "Para este padrão é obrigatório informar a Inscrição Municipal do Prestador";
  const std::string cnpjRio = "Parâmetro aDocumentoPrestadorConsulente deve ser um CNPJ de 14 Digitos.";
  // The family picks the default city; a NomeCidade in p overrides it, which is how the THEMA rows
  // reach the special cities.
  struct Caso {
    std::string familia;
    Parametros p;
    std::string mensagem;
  };
  // Some rows also fix the order of the checks: TOMADASFORA comes with an empty taker document,
  // yet the message is about the missing query, so the city is checked first. A blank counts as no
  // value, both for TINUS's registration and for a login inside "Extras". RIODEJANEIRO gives one
  // message for a CPF and for an empty document.
  const std::vector<Caso> casos = {
      {"THEMA", {{"NomeCidade", "NAOEXISTE"}},
       "Valor inválido para Local: NAOEXISTE. A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou "
       "espaços. Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\"."},
      {"THEMA", {{"NomeCidade", "TOMADASSEMCOLECAO"}},
       "Erro ao realizar a consulta de notas tomadas: Para o padrão TOMADASSEMCOLECAO a consulta de notas tomadas "
       "não existe."},
      {"THEMA", {{"NomeCidade", "TOMADASFORA"}, {"DocumentoTomador", ""}},
       "Erro ao realizar a consulta de notas tomadas: Para o padrão ABRASF a consulta de notas tomadas não existe."},
      {"THEMA", {{"NomeCidade", ""}}, "Parâmetro \"NomeCidade\" não possui valor"},
      {"THEMA", {{"DocumentoTomador", "112223330001"}},
       "Parâmetro inválido: O valor do campo: aDocumentoTomador deve ser um CPF ou CNPJ."},
      {"THEMA", {{"DocumentoTomador", "1122233300018A"}},
       "Parâmetro inválido: O valor do campo: aDocumentoTomador deve ser um número."},
      {"THEMA", {{"DocumentoPrestador", "9988877700016"}},
       "Parâmetro inválido: O valor do campo: aDocumentoPrestadorConsulente deve ser um CPF ou CNPJ."},
      {"THEMA", {{"Pagina", "2a"}},
       "'2a' is not a valid integer value. Parâmetro inválido: O valor do campo: aPagina deve ser um número."},
      {"THEMA", {{"DataInicial", "31/13/2026"}},
       "Data especificada não pertence a nenhum formato conhecido. Formato da data: 31/13/2026 está inválida. "
       "Formatos aceitos \"YYYY-MM-DD\", \"DD/MM/YYYY\" ou \"DD-MM-YYYY\"."},
      {"THEMA", {{"DataFinal", ""}}, "Parâmetro \"DataFinal\" não possui valor"},
      {"RIODEJANEIRO", {{"DocumentoPrestador", "12345678909"}}, cnpjRio},
      {"RIODEJANEIRO", {{"DocumentoPrestador", ""}}, cnpjRio},
      {"CURITIBA", {{"IMPrestador", ""}}, "Para Curitiba é obrigatório informar a Inscrição Municipal do Prestador"},
      {"Devel", {{"IMPrestador", ""}}, im},
      {"ABACO", {{"IMPrestador", ""}}, im},
      {"TINUS", {{"IMPrestador", " "}}, im},
      {"METROPOLIS", {{"DocumentoPrestador", ""}}, "Para este padrão é obrigatório informar o documento do Prestador"},
      {"FIORILLI", {{"Extras", "Login=usuario"}}, "Parâmetro Extra \"Senha\" não possui valor"},
      {"SAATRI", {{"Extras", "Senha=" + kSenha}}, "Parâmetro Extra \"Login\" não possui valor"},
      {"SAATRI", {{"Extras", "Login= ;Senha=x"}}, "Parâmetro Extra \"Login\" não possui valor"},
      {"FIORILLI", {{"Extras", ""}}, "Parâmetro \"Extras\" não possui valor"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.familia + " " + k.mensagem);
    EXPECT_EQ(falha(k.familia, k.p), k.mensagem);
  }
  // The temporary folder is new for this test, so an empty list covers all the rows above and not
  // just the last.
  EXPECT_TRUE(gravados().empty()) << "nothing reaches the peer";
}

TEST_F(NFSeNotasTomadas, DocumentsDatesAndPageAreNormalisedBeforeTheRequestIsBuilt) {
  struct Caso {
    Parametros p;
    std::vector<std::string> trechos;
  };
  // Punctuation is dropped, and the digits left decide the element: 14 give Cnpj, 11 give Cpf. The
  // three date formats end up in the same form, an empty page becomes 1, and an empty registration
  // removes its element instead of leaving it blank.
  const std::vector<Caso> casos = {
      {{{"DocumentoTomador", "11.222.333/0001-81"}, {"DocumentoPrestador", "99.888.777/0001-66"}},
       {"<Tomador><CpfCnpj><Cnpj>11222333000181</Cnpj>", "<Consulente><CpfCnpj><Cnpj>99888777000166</Cnpj>"}},
      {{{"DocumentoTomador", "123.456.789-09"}}, {"<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"}},
      {{{"DataInicial", "05-01-2026"}, {"DataFinal", "31/01/2026"}},
       {"<DataInicial>2026-01-05</DataInicial><DataFinal>2026-01-31</DataFinal>"}},
      {{{"DataInicial", "2026-01-05"}, {"DataFinal", "2026-01-31"}},
       {"<DataInicial>2026-01-05</DataInicial><DataFinal>2026-01-31</DataFinal>"}},
      {{{"Pagina", ""}}, {"<Pagina>1</Pagina>"}},
      {{{"IMTomador", ""}, {"IMPrestador", ""}}, {"<Tomador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Tomador>"}},
  };
  for (const auto& k : casos) {
    consultar("THEMA", k.p);
    const std::string corpo = ultimo().second;
    for (const auto& t : k.trechos) EXPECT_NE(corpo.find(t), std::string::npos) << t << "\n" << corpo;
  }
  // "Publica" queries from a start date alone, the notes' date.
  consultar("Publica", {{"DataFinal", ""}});
  // The day comes first in the usual start date, so 01/02/2026 is 1 February. The empty end date
  // is accepted here although THEMA refuses it.
  EXPECT_NE(ultimo().second.find("<DataNfse>2026-02-01</DataNfse>"), std::string::npos);
}

TEST_F(NFSeNotasTomadas, FamilyFormsOfTheTakerAndTheSender) {
  // BETHA: a CPF taker in the "Cpf" form of the single-document filter; a CNPJ with a
  // registration in the two-value filter.
  consultar("BETHA", {{"DocumentoTomador", "12345678909"}});
  EXPECT_NE(ultimo().second.find("<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></Tomador>"), std::string::npos)
      << ultimo().second;
  consultar("BETHA");
  EXPECT_NE(ultimo().second.find("<Tomador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
                                 "<InscricaoMunicipal>TI-555</InscricaoMunicipal></Tomador>"),
            std::string::npos)
      << ultimo().second;
  // A CNPJ without a registration falls back to the document alone, with no empty registration
  // element after it.
  consultar("BETHA", {{"IMTomador", ""}});
  EXPECT_NE(ultimo().second.find("<Tomador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Tomador>"),
            std::string::npos);

  // WEBISS20 without a prestador: the taker's fragments in both places.
  consultar("WEBISS20", {{"DocumentoPrestador", ""}, {"IMPrestador", ""}});
  // Both checks below use this one text, so the sender and the taker must carry identical document
  // and registration elements.
  const std::string taker =
      "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>TI-555</InscricaoMunicipal>";
  EXPECT_NE(ultimo().second.find("<Consulente>" + taker + "</Consulente>"), std::string::npos) << ultimo().second;
  EXPECT_NE(ultimo().second.find("<Tomador>" + taker + "</Tomador>"), std::string::npos);

  // SAOPAULO without a prestador: the taker is the sender.
  consultar("SAOPAULO", {{"DocumentoPrestador", ""}});
  EXPECT_NE(ultimo().second.find("<CPFCNPJRemetente><CNPJ>11222333000181</CNPJ></CPFCNPJRemetente>"),
            std::string::npos)
      << ultimo().second;
  // A CPF taker in its own form.
  consultar("SAOPAULO", {{"DocumentoTomador", "12345678909"}, {"IMTomador", ""}});
  // The start date follows the document directly, which shows that the empty registration left no
  // element between them.
  EXPECT_NE(ultimo().second.find("<CPFCNPJ><CPF>12345678909</CPF></CPFCNPJ><dtInicio>"), std::string::npos)
      << ultimo().second;
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_12345678909_consultar_nfse_tomadas_envio.xml"));
}

TEST_F(NFSeNotasTomadas, TheSignedRequestsVerifyWithTheirIdAttributes) {
  struct Caso {
    std::string familia, elemento;
    std::vector<std::string> argumentos;
  };
  // Publica signs an element through its "id" attribute. xmlsec1 does not know on its own that
  // this attribute is an identifier, so it is told with an extra option; SAOPAULO needs none.
  // Publica has to stay last, because the check after the loop reads the most recent request.
  for (const Caso& k : std::vector<Caso>{{"SAOPAULO", "PedidoConsultaNFePeriodo", {}},
                                         {"Publica", "ConsultaNfseRecebida", {"--id-attr:id", "ConsultaNfseRecebida"}}}) {
    SCOPED_TRACE(k.familia);
    consultar(k.familia);
    const std::string corpo = ultimo().second;
    // The signed message travels as CDATA inside the envelope, so it is taken out before it can be
    // verified on its own.
    const std::string mensagem = fb::engine::ExtrairCData(corpo);
    ASSERT_TRUE(fb::startsWith(mensagem, "<" + k.elemento)) << corpo;
    EXPECT_EQ(fb::split(corpo, '\n').size(), 1u) << "one line";
    const fs::path arquivo = tmp / (k.familia + ".xml");
    // Written exactly as extracted: the digest covers the content, and reformatting could make the
    // verification fail.
    fb::writeFileAtomic(arquivo, mensagem);
    // The test CA is the trust root, so the run checks the certificate chain along with the
    // signature. The options must precede the file name, which is added last.
    std::vector<std::string> args = {"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string()};
    args.insert(args.end(), k.argumentos.begin(), k.argumentos.end());
    args.push_back(arquivo.string());
    auto [rc, saida] = runProgram(args);
    EXPECT_EQ(rc, 0) << saida << mensagem;
  }
  // Publica's reference is its element's "id".
  EXPECT_NE(ultimo().second.find("<Reference URI=\"#Id1\">"), std::string::npos);
}

TEST_F(NFSeNotasTomadas, TheQueriedCitysAddressActionAndEncodingAreUsedNotTheComponents) {
  struct Caso {
    std::string familia, caminho, acao, tipo;
  };
  // The rows cover an action set by the city, the default one built from the method name, a
  // SoapURI that replaces the default prefix, and a complete action used as it stands. THEMA alone
  // sets an encoding; the others fall back to utf-8, although the component's city has ISO-8859-1.
  const std::vector<Caso> casos = {
      // kind 6: the received-notes address and action
      {"MARINGA", "/nfse-tomadas/MARINGA-tomadas", "http://nfse.abrasf.org.br/AcaoTomadasMaringa", "utf-8"},
      {"CPQD", "/nfse-tomadas/CPQD-tomadas", "http://nfse.abrasf.org.br/ConsultarNfseTomadas", "utf-8"},
      {"GOVBR20", "/nfse-tomadas/GOVBR20-tomadas", "http://govbr.teste/ws/ConsultarNfseTomadas", "utf-8"},
      // kind 4: the query address and action
      {"SH3", "/nfse-tomadas/SH3-nfse", "http://nfse.abrasf.org.br/ConsultarNfse", "utf-8"},
      {"THEMA", "/nfse-tomadas/THEMA-nfse", "urn:thema#Consultar", "ISO-8859-1"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.familia);
    const std::string resposta = consultar(k.familia);
    const std::string linha = ultimaLinha();
    // Path, action and content type are matched as one run of text, so all three must come from
    // the same request.
    EXPECT_NE(linha.find("POST " + k.caminho + " action=" + k.acao + " tipo=text/xml; charset=\"" + k.tipo + "\""),
              std::string::npos)
        << linha;
    // No "ResultTag": action + "Result" (":" and "#" dropped) is not in the reply: the whole reply.
    EXPECT_NE(resposta.find("<soap:Envelope"), std::string::npos);
  }
  // Looks through the entire log rather than one line: none of the queries above may have touched
  // the component's address or, in the next check, its action.
  EXPECT_EQ(requisicoes().find("COMPONENTE"), std::string::npos);
  EXPECT_EQ(requisicoes().find("AcaoDoComponente"), std::string::npos);

  // A city's "ResultTag" picks the result element out of the reply.
  const std::string resultado = consultar("THEMA", {{"NomeCidade", "TOMADASTAG"}});
  // The envelope must be gone while the list of messages remains, so the content of the result
  // element was returned and not an empty text.
  EXPECT_EQ(resultado.find("Envelope"), std::string::npos) << resultado;
  EXPECT_NE(resultado.find("ListaMensagemRetorno"), std::string::npos) << resultado;
}

TEST_F(NFSeNotasTomadas, AnAliasQueriesTheCityItNamesWithItsFolderAndSection) {
  // In [LOCAIS] the alias holds another city's key where the others hold a code. The family
  // argument matters little here, as NomeCidade overrides the city it would choose.
  consultar("THEMA", {{"NomeCidade", "APELIDOTOMADAS"}});
  const auto [nome, corpo] = ultimo();
  // The label shows that the address came from the named city's section; the marker checked next
  // appears just in the template of that city's own folder.
  EXPECT_EQ(nome, "ALVO");
  EXPECT_NE(corpo.find("<PeriodoEmissao alvo=\"sim\">"), std::string::npos) << corpo;
  // The command keeps the city and collection it resolved after the run, so they can be read from
  // it here. The key must be the city's own and not the alias.
  auto* cmd = dynamic_cast<TqbkConsultarNotasTomadasAbrasf*>(c.ObterComando("ConsultarNotasTomadas"));
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->GetChaveCidade(), "TOMADASALVO");
  EXPECT_EQ(cmd->GetNomeColecao(), "THEMA");
}

TEST_F(NFSeNotasTomadas, ThePasswordReachesThePeerButNoLog) {
  // Two families that send the login and password from "Extras" in their request.
  for (const std::string f : {"FIORILLI", "SAATRI"}) {
    SCOPED_TRACE(f);
    consultar(f);
    // Proves that the masking works on the logged copy alone. If it changed the request itself,
    // the peer would receive asterisks as the password.
    EXPECT_NE(ultimo().second.find(kSenha), std::string::npos) << "the request sent is unchanged";
    for (const std::string& log : {c.GetUltimoLogEnvio(), c.GetUltimoLogResposta()}) {
      // Readable and writable by the owner and by nobody else, for both the request and the reply
      // log.
      EXPECT_EQ(nfsetest::modo(log), 0600u);
      EXPECT_EQ(fb::readFile(log).find(kSenha), std::string::npos) << log;
    }
    // The mask has to be present as well: a log that lacked the password because the request was
    // not written at all would pass the check above.
    EXPECT_NE(fb::readFile(c.GetUltimoLogEnvio()).find("********"), std::string::npos);
  }
  // A failed send of a run with the password: the exception log holds the mask.
  const std::string erro = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>(
      [&] { consultar("FIORILLI", {{"NomeCidade", "TOMADASFECHADA"}}); });
  EXPECT_TRUE(fb::startsWith(erro, "Ocorreu um erro durante a comunicação com o servidor: ")) << erro;
  const fs::path excecoes = home / "LogErro" / "nfse_exception.log";
  // Without the file, the search for the password below would prove nothing.
  ASSERT_TRUE(fs::exists(excecoes));
  EXPECT_EQ(fb::readFile(excecoes).find(kSenha), std::string::npos);
}

// The text of the first element `nome` under an element `pai`, in the document or in a document
// that one of its elements carries as text (escaped or in CDATA); nullopt when there is none.
// A text that is no well-formed XML fails the test.
static std::optional<std::string> textoEm(const std::string& xml, const std::string& pai,
                                          const std::string& nome) {
  // Trimmed first, because an XML declaration must stand at the very start and embedded text may
  // have blanks around it.
  const fb::xml::Document doc = fb::xml::Document::parse(fb::trim(xml));
  std::optional<std::string> achado;
  // A std::function, since the lambda has to call itself for nested elements.
  std::function<void(const fb::xml::Node&)> visitar = [&](const fb::xml::Node& n) {
    for (const fb::xml::Node& f : n.childElements()) {
      // Ends the search at the first match in document order, at each level of the recursion.
      if (achado) return;
      // The parent must be the direct one, and namespace prefixes are ignored on both. A parent in
      // the envelope does not match an element in an embedded document, which is parsed
      // separately.
      if (f.localName() == nome && n.localName() == pai) {
        achado = f.text();
      } else if (f.childElements().empty() && fb::startsWith(fb::trim(f.text()), "<")) {
        achado = textoEm(f.text(), pai, nome);
      } else {
        visitar(f);
      }
    }
  };
  visitar(doc.documentNode());
  return achado;
}

TEST_F(NFSeNotasTomadas, ValuesWithMarkupCharactersGoInAsTextAndReachThePeerIntact) {
  // Has all five characters with a special meaning in XML, including both quotes, and does not
  // begin with "<", so textoEm reads it as plain text.
  const std::string im = "TI&<5>\"'";
  // Free of ";" and "=", so it passes through the "Extras" list in one piece.
  const std::string senha = "S3nh@&<x>";
  struct Caso {
    std::string familia, pai, nome, valor;
  };
  // Together the rows cover a plain body, a message carried as escaped text, one in CDATA that is
  // signed, and values from the taker, the sender and "Extras".
  const std::vector<Caso> casos = {
      {"THEMA", "Tomador", "InscricaoMunicipal", im},
      {"ABACO", "Tomador", "InscricaoMunicipal", im},  // the message as escaped text
      {"SAOPAULO", "Cabecalho", "Inscricao", im},      // signed, in CDATA
      {"FIORILLI", "Tomador", "InscricaoMunicipal", im},
      {"FIORILLI", "ConsultarNfseServicoTomadoEnvio", "password", senha},
      {"SAATRI", "Header", "Senha", senha},
      {"SAATRI", "Prestador", "InscricaoMunicipal", "PI&<4"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.familia + " " + k.nome);
    // All three special values are set in each run, not just the one the row checks, so any of
    // them left unescaped in the request can break the parse.
    consultar(k.familia, {{"IMTomador", im}, {"IMPrestador", "PI&<4"}, {"Extras", "Login=usuario;Senha=" + senha}});
    const std::string corpo = ultimo().second;
    std::optional<std::string> valor;
    // A value inserted raw would make the document ill-formed and the parser throw; stopping here
    // prints the body that was sent.
    ASSERT_NO_THROW(valor = textoEm(corpo, k.pai, k.nome)) << corpo;
    EXPECT_EQ(valor, k.valor) << corpo;
    // The password as the request carries it is masked in the log too.
    EXPECT_EQ(fb::readFile(c.GetUltimoLogEnvio()).find("S3nh@&amp;"), std::string::npos);
  }
}

TEST_F(NFSeNotasTomadas, TheProxyPassesTheConsulenteAsThePrestadorAndAnswersTheQuerysReply) {
  TqbkCollectionItem* proxy = c.ObterComando("ConsultarNotasTomadas_ViaProxy");
  // The proxy takes the sender under names ending in "Consulente", where the query itself has
  // DocumentoPrestador and IMPrestador. The values equal the usual ones of consultar, so the
  // expected THEMA request applies to this run too.
  const Parametros p = {{"NomeCidade", "TOMADASTHEMA"},     {"DocumentoTomador", kTomador},
                        {"IMTomador", "TI-555"},            {"DocumentoPrestadorConsulente", kPrestador},
                        {"IMPrestadorConsulente", "PI-444"}, {"DataInicial", "01/02/2026"},
                        {"DataFinal", "28-02-2026"},        {"Pagina", "2"},
                        {"Extras", "Login= usuario ;Senha=" + kSenha}};
  for (const auto& [k, v] : p) proxy->Parametros().SetValue(k, v);
  const std::string resposta = c.ExecutarComando("ConsultarNotasTomadas_ViaProxy");
  // The inner query keeps its own response, so the comparison shows that the proxy returned it
  // unaltered.
  EXPECT_EQ(resposta, c.ObterComando("ConsultarNotasTomadas")->GetResponse());
  EXPECT_NE(resposta.find("Nenhuma NFS-e encontrada"), std::string::npos) << resposta;
  // The same request as the query run directly with "DocumentoPrestador" and "IMPrestador".
  EXPECT_EQ(semAssinatura(ultimo().second), fb::readFile(kDados / "esperado" / "THEMA.xml"));

  // A later run without the consulente sends none: nothing of the first run stays behind.
  proxy->Parametros().SetValue("DocumentoPrestadorConsulente", "");
  proxy->Parametros().SetValue("IMPrestadorConsulente", "");
  // Just the two sender values were changed; the proxy keeps the rest from the first run. The
  // searches below would find the old sender if the proxy passed on non-empty values alone.
  c.ExecutarComando("ConsultarNotasTomadas_ViaProxy");
  EXPECT_EQ(ultimo().second.find(kPrestador), std::string::npos);
  EXPECT_EQ(ultimo().second.find("PI-444"), std::string::npos);

  // The query's own failures reach the proxy's caller as they are.
  proxy->Parametros().SetValue("NomeCidade", "TOMADASFORA");
  // The message is the same as in the refusals test, with nothing added by the proxy.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.ExecutarComando("ConsultarNotasTomadas_ViaProxy"); }),
            "Erro ao realizar a consulta de notas tomadas: Para o padrão ABRASF a consulta de notas tomadas não existe.");
}
