/*
 * Checks the NFS-e component without any city service: its defaults, the choice of city, the
 * settings read from the INI files, saving and loading its configuration, template filling,
 * printing, and the installation of the shipped files. The component tests run in a temporary home
 * that the fixture fills with small city and servers files; a test then rewrites or deletes one of
 * them and loads again to see the effect. Platform settings, the default print renderer and the
 * print XML directory are shared by the whole process, so the fixture sets or resets them around
 * each test. Printing ends in a recording renderer, so nothing reaches a printer. The installer
 * tests use a home of their own.
 */
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/report/RenderizadorGravador.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfsetest::Componente;

// Runs f and returns the message of the E it throws, or of a class derived from E. The two fixed
// texts tell a wrong exception class from no exception, so a failed comparison shows which
// happened. E comes first because callers name it while F is deduced.
template <typename E, typename F>
std::string erroDe(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    return "(outra classe)";
  }
  return "(nenhum erro)";
}

using nfsetest::gravar;

// What the outside server hands over to the print engine.
using RendererGravador = printtest::RenderizadorGravador;

// Gives each test a fresh home directory holding the files a city load asks for. Tests that need
// another state overwrite these files before loading.
class NFSeCustom : public ::testing::Test {
 protected:
  // The platform settings must be in place before a test creates its component, whose default
  // paths are built from the home directory.
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    // Ends with a slash because the expected paths are made by plain concatenation.
    raiz = dir.path().string() + "/";
    // NOVACIDADEXX is listed here, yet a component knows it only after it has loaded this file;
    // the test on choosing the city relies on that.
    gravar(dir.path() / "nfseLocais.ini",
           "[LOCAIS]\nNOVACIDADEXX=9999999\n\n[CURITIBA]\nCollectionName=Curitiba\nGerarAssinaturaRps=0\n"
           "UsarIdLoteRps=0\nConexaoSegura=1\n");
    // Only the homologation file has a SoapURI, so finding that value in the settings proves which
    // of the two servers files was read.
    gravar(dir.path() / "nfseServidoresHom.ini", "[CURITIBA]\nNFSe=https://127.0.0.1/nfse\nSoapURI=http://hom.example\n");
    gravar(dir.path() / "nfseServidoresProd.ini", "[CURITIBA]\nNFSe=https://127.0.0.1/nfse\n");
    // Empty but needed: loading a city fails with a file-not-found error when this file is absent.
    gravar(dir.path() / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(dir.path() / "Templates");
  }
  // These three are static or global state. Left as they are, they would carry a deleted temporary
  // directory or this test's renderer into the next test.
  void TearDown() override {
    fb::platform::setPlatformSettings({});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
  }
  TempDir dir;
  std::string raiz;
};

}  // namespace

TEST_F(NFSeCustom, ConstructionDefaults) {
  Componente c;
  EXPECT_EQ(c.GetIniSection(), "NFSE");
  EXPECT_EQ(c.GetAmbiente(), akHomologacao);
  EXPECT_EQ(c.GetNomeBibliotecaImpressao(), "NFSeSpindle.dll");
  EXPECT_EQ(c.GetMappingFileName(), "Mapping.txt");
  EXPECT_TRUE(c.GetRemoverAcentos());
  EXPECT_TRUE(c.GetSalvarLogsEmDisco());
  EXPECT_EQ(c.GetCidade(), "");
  EXPECT_EQ(c.GetQuantidadeRPS(), 0);
  EXPECT_EQ(c.GetArquivoLocais(), raiz + "nfseLocais.ini");
  EXPECT_EQ(c.GetEnderecoServidorArquivos(), "");
  // The city list is already filled at construction, before any city file is loaded.
  EXPECT_EQ(c.GetLista().Values("CURITIBA"), "4106902");
  // Setting the version has no effect on what is read back.
  c.SetVersao("1.0");
  EXPECT_EQ(c.GetVersao(), "11.1.76.7081");
  c.SetDiagnosticMode(true);
  EXPECT_TRUE(c.GetKarstX().DiagnosticMode);

  const TConfiguracoesWebService& w = c.GetConfiguracoesWebService();
  EXPECT_EQ(w.IdTag, "Id");
  EXPECT_EQ(w.SoapURI, "http://nfse.abrasf.org.br");
  // These switches are on until a city's section turns them off; no city has been loaded here.
  EXPECT_TRUE(w.GerarAssinaturaXml && w.GerarAssinaturaRps && w.IdRpsAutomatico && w.UsarIdLoteRps && w.UsarIdCancelamento);
  EXPECT_FALSE(w.EscaparXml);
  EXPECT_EQ(w.SoapActionCancelarNfse, "CancelarNfse");
  EXPECT_EQ(w.CollectionName, "");
}

TEST_F(NFSeCustom, DiretorioXmlImpressaoIsSharedRelativeAfterLoadAbsoluteAfterWrite) {
  Componente a, b;
  EXPECT_EQ(a.GetDiretorioXmlImpressao(), raiz + "XmlImpressao/");
  // A relative name is placed under the home directory. No slash is added at its end, unlike the
  // default, which has one.
  a.SetDiretorioXmlImpressao("Outra");
  EXPECT_EQ(b.GetDiretorioXmlImpressao(), raiz + "Outra");
  gravar(dir.path() / "nfseConfig.ini", "[NFSE]\nCIDADE=CURITIBA\n");
  // The configuration file has no key for the directory, so the load stores the default in its
  // relative form, with a backslash. The other component sees it too, as the value is shared.
  b.LoadConfig(raiz + "nfseConfig.ini");
  EXPECT_EQ(a.GetDiretorioXmlImpressao(), "XmlImpressao\\");
  // Writing an empty value restores the default, this time as an absolute path.
  b.SetDiretorioXmlImpressao("");
  EXPECT_EQ(a.GetDiretorioXmlImpressao(), raiz + "XmlImpressao/");
}

TEST_F(NFSeCustom, CitySettingsFromTheCityFile) {
  struct Caso {
    const char* secao;
    bool usarIdLoteRps, gerarAssinaturaRps, escaparXml;
    const char* colecao;
  };
  // UsarIdLoteRps=0 counts only when the RPS signature is off, since a signature needs the id it
  // refers to: row 1 turns both off, row 2 leaves the signature on and the id comes back true.
  // Flags are read as numbers, so "true" and "false" fall back to the defaults, as in row 3.
  // Without CollectionName the collection takes the city's key.
  const Caso casos[] = {
      {"CollectionName=Curitiba\nGerarAssinaturaRps=0\nUsarIdLoteRps=0\n", false, false, false, "Curitiba"},
      {"UsarIdLoteRps=0\n", true, true, false, "CURITIBA"},                       // no key: signature on, ids forced
      {"EscapeXml=true\nGerarAssinaturaRps=false\n", true, true, false, "CURITIBA"},  // words are not numbers
      {"EscapeXml=1\nGerarAssinaturaRps=0\nUsarIdLoteRps=1\n", true, false, true, "CURITIBA"},
      {"", true, true, false, "CURITIBA"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.secao);
    // The same path is rewritten for each row, so every case also depends on the changed file
    // being read again by the next load.
    gravar(dir.path() / "nfseLocais.ini", std::string("[CURITIBA]\n") + k.secao);
    Componente c;
    c.SetCidade("CURITIBA");
    c.CarregarConfiguracoesCidade();
    const auto& w = c.GetConfiguracoesWebService();
    EXPECT_EQ(w.UsarIdLoteRps, k.usarIdLoteRps);
    EXPECT_EQ(w.GerarAssinaturaRps, k.gerarAssinaturaRps);
    EXPECT_EQ(w.EscaparXml, k.escaparXml);
    EXPECT_EQ(w.CollectionName, k.colecao);
    EXPECT_EQ(w.SoapURI, "http://hom.example");  // homologation servers file
  }
}

TEST_F(NFSeCustom, CityKeysComeFromTheLoadedCityFileElseTheirDefaults) {
  Componente c;
  // Asking before any load is allowed and gives the default.
  EXPECT_EQ(LerChaveCidade(&c, "LinkImpressao", "padrao"), "padrao") << "no city file loaded";
  // The first value has an equals sign of its own: only the first one on the line separates key
  // and value, and the rest must come back whole.
  gravar(dir.path() / "nfseLocais.ini",
         "[CURITIBA]\nLinkImpressao=https://a.exemplo/nfse?x=1\nVazia=\nLoginApiHomologacao=hom\n"
         "LoginApiProducao=prod\n[OUTRA]\nAusente=outra\n");
  c.SetCidade("CURITIBA");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(LerChaveCidade(&c, "linkimpressao", "x"), "https://a.exemplo/nfse?x=1") << "keys without regard to case";
  EXPECT_EQ(LerChaveCidade(&c, "Ausente", "x"), "x") << "another city's key is not this one's";
  EXPECT_EQ(LerChaveCidade(&c, "Vazia", "x"), "") << "a key present with no value is that value";
  // The environment's name is added to the key, so "LoginApi" is looked up as LoginApiHomologacao
  // here.
  EXPECT_EQ(LerChaveCidadeAmbiente(&c, "LoginApi"), "hom") << "homologation by default";
  // The environment is consulted at each lookup, so changing it needs no new load.
  c.SetAmbiente(akProducao);
  EXPECT_EQ(LerChaveCidadeAmbiente(&c, "LoginApi"), "prod");
  // LinkProducao is not in the section, so the default is returned.
  EXPECT_EQ(LerChaveCidadeAmbiente(&c, "Link", "d"), "d");
}

// The city and servers files are read once while unchanged, whatever the number of loads and
// components; a changed file is read again at the next load.
TEST_F(NFSeCustom, CityFilesAreReadOncePerStateAcrossLoadsAndComponents) {
  Componente c;
  c.SetCidade("CURITIBA");
  c.CarregarConfiguracoesCidade();
  auto& cache = fb::IniFileCache::instance();
  // The counter belongs to a cache shared by the process and earlier tests may have raised it, so
  // only the difference from this point is compared. The first load comes before it on purpose.
  const auto leituras = cache.reads();
  for (int i = 0; i < 3; ++i) c.CarregarConfiguracoesCidade();
  Componente outro;
  outro.SetCidade("CURITIBA");
  outro.CarregarConfiguracoesCidade();
  EXPECT_EQ(cache.reads(), leituras);

  gravar(dir.path() / "nfseLocais.ini", "[CURITIBA]\nCollectionName=OutraColecao\n");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.GetConfiguracoesWebService().CollectionName, "OutraColecao");
  // Exactly one more read: the city file changed, while the unchanged servers files still come
  // from the cache.
  EXPECT_EQ(cache.reads(), leituras + 1);
}

TEST_F(NFSeCustom, LoadConfigPathsBecomeAbsoluteAndMissingFilesNameTheProperty) {
  Componente c;
  c.SetCidade("CURITIBA");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.GetArquivoServidoresHom(), raiz + "nfseServidoresHom.ini");
  EXPECT_EQ(c.GetArquivoCamposCustomizados(), raiz + "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini");
  EXPECT_EQ(c.GetDiretorioEsquemas(), raiz + "Esquemas/");
  EXPECT_TRUE(c.GetConexaoSegura());
  // The parsed city file stays available after the load, for keys that have no property of their
  // own.
  EXPECT_EQ(c.GetArquivoLocaisIni()->readString("CURITIBA", "CollectionName"), "Curitiba");

  fs::remove(dir.path() / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini");
  std::string m = erroDe<EqbkNFSeFileNotFoundException>([&] { c.CarregarConfiguracoesCidade(); });
  EXPECT_NE(m.find("ArquivoCamposCustomizados"), std::string::npos) << m;
  // Both files are missing from here on, and the error names the servers file: it is checked
  // before the customised fields file.
  fs::remove(dir.path() / "nfseServidoresProd.ini");
  m = erroDe<EqbkNFSeFileNotFoundException>([&] { c.CarregarConfiguracoesCidade(); });
  EXPECT_NE(m.find("ArquivoServidoresProd"), std::string::npos) << m;
}

TEST_F(NFSeCustom, ChoosingTheCity) {
  Componente c;
  // An older key with the state's letters at its end is turned into the current one. Case is
  // ignored in the lookup, but the city keeps the spelling it was given; an empty name leaves the
  // former city in place.
  c.SetCidade("ARACAJUSE");
  EXPECT_EQ(c.GetCidade(), "ARACAJU");
  EXPECT_EQ(c.ObterCodigoIBGE(), "2800308");
  c.SetCidade("aracaju");
  EXPECT_EQ(c.GetCidade(), "aracaju");
  EXPECT_EQ(c.ObterCodigoIBGE(), "2800308");
  c.SetCidade("");
  EXPECT_EQ(c.GetCidade(), "aracaju");

  // Unknown keys ask for a refresh, which, with no file server configured, fails at once.
  const std::string falha = erroDe<EqbkException>([&] { c.SetCidade("NOVACIDADEXX"); });
  EXPECT_EQ(falha.rfind("Erro ao atualizar o nfseLocais.ini, Erro: ", 0), 0u) << falha;
  // A failed choice must not change the city already set.
  EXPECT_EQ(c.GetCidade(), "aracaju");

  // "LOCAIS" adds keys and removes them.
  gravar(dir.path() / "nfseLocais.ini", "[LOCAIS]\nNOVACIDADEXX=9999999\nARACAJU=\n[CURITIBA]\n");
  c.SetCidade("CURITIBA");
  c.CarregarConfiguracoesCidade();
  // Now accepted without a refresh, because the load above merged the LOCAIS section into the
  // list. There "ARACAJU=" with no value removes the key, which is why choosing it fails further
  // down.
  c.SetCidade("NOVACIDADEXX");
  EXPECT_EQ(c.ObterCodigoIBGE(), "9999999");
  EXPECT_EQ(c.GetLista().IndexOfName("ARACAJU"), -1);
  EXPECT_NE(erroDe<EqbkException>([&] { c.SetCidade("ARACAJU"); }), "(nenhum erro)");

  // An http address is refused like an empty one: nothing is fetched.
  c.SetEnderecoServidorArquivos("http://127.0.0.1:9/");
  const std::string http = erroDe<EqbkException>([&] { c.AtualizarArquivoLocais(); });
  EXPECT_NE(http.find("somente https"), std::string::npos) << http;
  // The refused update must leave the existing city file where it was.
  EXPECT_TRUE(fs::exists(dir.path() / "nfseLocais.ini"));
}

TEST_F(NFSeCustom, LoadConfigDefaultsAndDoubleWrap) {
  gravar(dir.path() / "nfseConfig.ini", "[NFSE]\nInscricaoMunicipal=123\n");
  Componente c;
  c.LoadConfig(raiz + "nfseConfig.ini");
  // The configuration names no city, so the default one is used and its settings are loaded along
  // with it.
  EXPECT_EQ(c.GetCidade(), "CURITIBA");
  EXPECT_EQ(c.GetInscricaoMunicipal(), "123");
  EXPECT_EQ(c.GetConfiguracoesWebService().CollectionName, "Curitiba");
  // The INI object opened for the load is released at its end; the same must hold after the failed
  // load below.
  EXPECT_EQ(c.GetConfigINI(), nullptr);

  // A key of the list without a section in the city file: the collection is the key.
  gravar(dir.path() / "nfseConfig.ini", "[NFSE]\nCIDADE=ARACAJU\n");
  c.LoadConfig(raiz + "nfseConfig.ini");
  EXPECT_EQ(c.GetConfiguracoesWebService().CollectionName, "ARACAJU");

  fs::remove(dir.path() / "nfseLocais.ini");
  const std::string m = erroDe<EqbkNFSeException>([&] { c.LoadConfig(raiz + "nfseConfig.ini"); });
  // rfind with position 0 tests for a prefix. The outer message wraps the one raised by the city
  // load, which must still name the property of the missing file.
  EXPECT_EQ(m.rfind("Um problema foi encontrado durante o carregamento do arquivo de configuração: \"", 0), 0u) << m;
  EXPECT_NE(m.find("ArquivoLocais"), std::string::npos) << m;
  EXPECT_EQ(c.GetConfigINI(), nullptr);
}

// Saves one component, checks the order and the form of the keys, then loads the file into a
// second component and saves again to show that nothing is lost or moved.
TEST_F(NFSeCustom, ConfigurationFileRoundTrip) {
  Componente a;
  a.SetCidade("CURITIBA");
  a.SetCNPJ("11222333000181");
  a.SetInscricaoMunicipal("555");
  a.SetTimeOut(4000);
  a.SetMappingFileName("MeuMapping.txt");
  a.SetRemoverAcentos(false);
  a.SetDiretorioXmlImpressao("Xml");
  a.SetDiretorioLog("Log");
  a.CarregarConfiguracoesCidade();  // the paths in the absolute forms a load gives
  a.SaveConfig(raiz + "nfseConfig.ini");

  fb::IniFile ini(dir.path() / "nfseConfig.ini");
  std::vector<std::string> chaves = ini.sectionKeys("NFSE");
  // This class's keys after the base's (CNPJ and TimeOut keep their base positions).
  auto pos = [&](const std::string& k) { return std::find(chaves.begin(), chaves.end(), k) - chaves.begin(); };
  const char* ordem[] = {"DiretorioXmlImpressao", "CIDADE", "InscricaoMunicipal", "MappingFileName", "ArquivoLocais",
                         "RemoverAcentos"};
  // Neighbours are compared pair by pair, so other keys may stand between them as long as the
  // relative order holds.
  for (std::size_t i = 1; i < std::size(ordem); ++i) EXPECT_LT(pos(ordem[i - 1]), pos(ordem[i])) << ordem[i];
  EXPECT_LT(pos("CNPJ"), pos("DiretorioXmlImpressao"));
  // Senha is the last of the base's keys, and this class's first key follows it directly.
  EXPECT_EQ(pos("DiretorioXmlImpressao"), pos("Senha") + 1);
  // Booleans are written as 0 or 1, the only form the load understands as a flag.
  EXPECT_EQ(ini.readString("NFSE", "RemoverAcentos"), "0");
  EXPECT_EQ(ini.readString("NFSE", "TimeOut"), "4000");
  // The path of the customised fields is set by the load above, but it is not part of the saved
  // configuration.
  EXPECT_FALSE(ini.valueExists("NFSE", "ArquivoCamposCustomizados"));

  Componente b;
  b.LoadConfig(raiz + "nfseConfig.ini");
  EXPECT_EQ(b.GetCidade(), "CURITIBA");
  EXPECT_EQ(b.GetCNPJ(), "11222333000181");
  EXPECT_EQ(b.GetInscricaoMunicipal(), "555");
  EXPECT_EQ(b.GetTimeOut(), 4000);
  EXPECT_EQ(b.GetMappingFileName(), "MeuMapping.txt");
  EXPECT_FALSE(b.GetRemoverAcentos());
  EXPECT_EQ(b.GetDiretorioXmlImpressao(), raiz + "Xml");
  b.SaveConfig(raiz + "copia.ini");
  // Comparing the whole text also catches a key that was added, reordered or written in another
  // form by the second save.
  EXPECT_EQ(fb::readFile(dir.path() / "copia.ini"), fb::readFile(dir.path() / "nfseConfig.ini"));

  // The INI-object forms leave the object the caller's.
  fb::IniFile memoria;
  b.SaveConfig(&memoria);
  EXPECT_EQ(memoria.readString("NFSE", "InscricaoMunicipal"), "555");
  Componente d;
  d.LoadConfig(&memoria);
  EXPECT_EQ(d.GetInscricaoMunicipal(), "555");
  // The component keeps no pointer to the caller's object, which may therefore be destroyed after
  // the call.
  EXPECT_EQ(d.GetConfigINI(), nullptr);
}

TEST_F(NFSeCustom, PrintSettingsText) {
  // Used on its own, without a component: the paths come from the platform settings made in SetUp.
  TConfiguracoesImpressao p;
  EXPECT_EQ(p.GetQtdeCopias(), 1);
  EXPECT_EQ(p.GetModoImpressao(), smiNFSe);
  EXPECT_EQ(p.GetLineDelimiter(), "|");
  EXPECT_EQ(p.GetFormatoExportacao(), 1);
  p.SetQtdeCopias(2);
  p.SetModoImpressao(printNFSe);
  p.SetArquivoRtm("Modelo.rtm");
  // The order and the line ends are part of the contract: each line, the last one included, ends
  // in CRLF, keys without a value are still written, and the print mode goes out as its number, 3
  // for printNFSe.
  EXPECT_EQ(p.GerarTextoConfiguracao(),
            "ArquivoRtm=" + raiz + "Modelo.rtm\r\nQtdeCopias=2\r\nArquivoMunicipios=" + raiz +
                "Templates/Impressao/municipios.txt\r\nDiretorioImagens=" + raiz +
                "Templates/Impressao\r\nModoImpressao=3\r\nLogotipoEmitente=\r\nBrasaoMunicipio=\r\nFormatoExportacao=1\r\n");
}

// A message a request carries as a CDATA string keeps its own CDATA section (a note's description)
// whole: the value goes in as sections side by side; elsewhere a value goes in as it is.
TEST_F(NFSeCustom, AValuePlacedInATemplatesCDataKeepsItsOwnSection) {
  const std::string msg = "<M><D><![CDATA[a & b]]></D></M>";
  const std::string t = TqbkCustomNFSe::PreencherTemplate("<Op><c>%s</c><dados><![CDATA[%s]]></dados></Op>", "op.xml", msg, msg);
  // A CDATA section ends at the first "]]>", so the one inside the message is cut in two: "]]"
  // closes the first section's text, a new section is opened, and ">" starts it. The first
  // placeholder stands outside CDATA and takes the message untouched.
  EXPECT_EQ(t, "<Op><c>" + msg + "</c><dados><![CDATA[<M><D><![CDATA[a & b]]]]><![CDATA[></D></M>]]></dados></Op>");
  const fb::xml::Document doc = fb::xml::Document::parse(t);
  // A parser joins neighbouring sections, so the receiver reads exactly the original message.
  EXPECT_EQ(fb::xml::XPath(doc).evaluateString("string(/Op/dados)"), msg);
}

TEST_F(NFSeCustom, PrintEntryHandsTheParametersToTheEngine) {
  auto r = std::make_shared<RendererGravador>();
  // Installed as the default before the component exists, so the component's print calls reach the
  // recorder.
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(r);
  Componente c;
  c.GetParametrosImpressao().SetText("ArquivoRtm=/m/Modelo.json\r\nQtdeCopias=3\r\nImpressora=fila\r\nSalvarComo=/s/a.pdf\r\n"
                                     "FormatoExportacao=2");
  // The function name is given in lowercase on purpose: case is ignored and the recorder gets
  // "Imprimir".
  c.ExecutarFuncaoImpressao("NFSeSpindle.dll", "imprimir", "<dados/>");
  c.Exportar("<x/>");
  c.Visualizar("<x/>");
  c.Editar("<x/>");
  // Must stop the test on failure, because the calls are indexed below.
  ASSERT_EQ(r->chamadas.size(), 4u);
  const auto& [nome, s] = r->chamadas[0];
  EXPECT_EQ(nome, "Imprimir");
  // The raw text travels along with the fields parsed from it. The last line was set without a
  // line end and comes back with one.
  EXPECT_EQ(s.Parametros,
            "ArquivoRtm=/m/Modelo.json\r\nQtdeCopias=3\r\nImpressora=fila\r\nSalvarComo=/s/a.pdf\r\nFormatoExportacao=2\r\n");
  EXPECT_EQ(s.DadosImpressao, "<dados/>");
  EXPECT_EQ(s.Modelo, "/m/Modelo.json");
  EXPECT_EQ(s.Impressora, "fila");
  EXPECT_EQ(s.Copias, 3);
  EXPECT_EQ(s.ArquivoDestino, "/s/a.pdf");
  EXPECT_EQ(s.FormatoExportacao, 2);
  EXPECT_EQ(r->chamadas[1].first, "Exportar");
  EXPECT_EQ(r->chamadas[2].first, "Visualizar");
  EXPECT_EQ(r->chamadas[3].first, "Editar");

  EXPECT_EQ(erroDe<EqbkNFSeCheckParams>([&] { c.ExecutarFuncaoImpressao("", "Imprimir", ""); }),
            "Driver de impressão não está configurado.");
  // Any driver name that is not empty passes the first check, so here it is the function name that
  // is refused.
  EXPECT_EQ(erroDe<EqbkException>([&] { c.ExecutarFuncaoImpressao("x", "Salvar", ""); }),
            "Função de impressão desconhecida: \"Salvar\"");
  // Neither refusal reached the renderer.
  EXPECT_EQ(r->chamadas.size(), 4u);
}

TEST(NFSeArquivos, InstallFillsAFreshHomeAndASecondRunChangesNothing) {
  TempDir home;
  auto feitos = InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR);
  const fs::path municipios = home.path() / "NFS/Templates/Impressao/municipios.txt";
  ASSERT_TRUE(fs::is_regular_file(municipios));
  EXPECT_EQ(fb::readFile(municipios),
            fb::readFile(fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Templates/Impressao/municipios.txt"));
  EXPECT_TRUE(fs::is_regular_file(home.path() / "NFS/Esquemas/ABRASF22/nfse v202.xsd"));
  EXPECT_EQ(feitos.size(), ArquivosNFSe().size() + 6);

  const auto antes = fs::last_write_time(municipios);
  // The returned list holds the files written, so an empty one means that nothing was touched; the
  // unchanged modification time below confirms it on disk.
  EXPECT_TRUE(InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR).empty());
  EXPECT_EQ(fs::last_write_time(municipios), antes);

  // The city file and the customised print fields are the user's once there: an edited copy, and
  // one the file updater stamped, stay as they are, while a shipped file changed by hand is put back.
  const fs::path locais = home.path() / "NFS/nfseLocais.ini";
  const fs::path campos = home.path() / "NFS/Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini";
  EXPECT_NE(fb::readFile(locais).find("[DEMOABRASF]\nCollectionName=ABRASF\n"), std::string::npos);
  ASSERT_TRUE(fs::is_regular_file(campos));
  fb::writeFileAtomic(locais, "[LOCAIS]\nMINHACIDADE=4314902\n[ULTIMODOWNLOADS3]\nVersaoRoteiro=7\n");
  fb::writeFileAtomic(campos, "[MINHACIDADE]\nCampo=1\n");
  fb::writeFileAtomic(municipios, "alterado");
  // Three files were altered but only the shipped one is restored and reported; the two that
  // belong to the user keep their new contents, as checked next.
  EXPECT_EQ(InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR), std::vector<fs::path>{municipios});
  EXPECT_NE(fb::readFile(locais).find("VersaoRoteiro=7"), std::string::npos);
  EXPECT_EQ(fb::readFile(campos), "[MINHACIDADE]\nCampo=1\n");

  // Shipped files are written without waiting for the disk: one a crash left empty is written
  // again at the next start.
  std::filesystem::resize_file(municipios, 0);
  // An empty file still exists, so checking for presence alone would leave it as it is; its
  // content has to be compared with the shipped one.
  EXPECT_EQ(InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR), std::vector<fs::path>{municipios});
  EXPECT_EQ(fb::readFile(municipios),
            fb::readFile(fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Templates/Impressao/municipios.txt"));
}
