// The CT-e component's settings: the configuration file it writes, the configuration check, the
// operation modes, the folders under the robot's home, the print-model lookup, the hand-over to
// the outside server and to the events object, and the certificate selection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeVersao.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/CodigosUF.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/platform/TestPki.h"

namespace fs = std::filesystem;
using namespace fb::cte;

namespace {

// Gives the permission bits of a path for the checks of 0600, 0644 and 0700 below. The result of
// stat is not looked at, so a path that cannot be read shows up as a wrong mode in the caller's
// comparison.
unsigned modo(const fs::path& p) {
  // Zeroed so that a failed stat leaves st_mode at 0, which matches none of the modes the tests
  // expect, instead of an indeterminate value.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type and the setuid, setgid and sticky bits: a regular file of mode 0100600
  // comes out as 0600.
  return st.st_mode & 0777;
}

// Records what the component hands the events object.
struct EventosGravados : IqbkCTeEventosConfig {
  // Holds the last configuration, since a later Configurar overwrites it. References into it, such
  // as the one the copy-list test takes, then read the new values.
  TConfiguracaoEventosCTe ultima;
  // Counts the Configurar calls on this one object. registrar puts the count before a call's name,
  // which shows whether a configuration came first.
  int configuracoes = 0;
  // Starts at a version no test hands over, so finding vm300a here proves that the setter was
  // called.
  TVersaoManualCTe versao = vm100;
  std::string pastaTomador;
  void Configurar(const TConfiguracaoEventosCTe& c) override {
    ultima = c;
    ++configuracoes;
  }
  // Kept apart from `ultima`, so a test can tell a value pushed through this setter from one that
  // came with a whole configuration.
  void SetVersaoManualCTe(TVersaoManualCTe v) override { versao = v; }
  void SetDiretorioXmlTomadorServico(const std::string& p) override { pastaTomador = p; }
  // The EPEC calls, as "operation(arguments)" with the configurations seen so far; `falha`
  // makes the next call raise it.
  std::vector<std::string> chamadas;
  // Empty means that the next call succeeds. It serves for one failure, so a test sets it again
  // before each call that is to fail.
  std::exception_ptr falha;
  // Records the call before raising, so a failing call is listed too. After one Configurar,
  // AssinarEPEC of "<CTe/>" is stored as "1:AssinarEPEC(<CTe/>)" and answers
  // "<AssinarEPEC(<CTe/>)/>"; that answer lets a test see that the component passes the result
  // back unchanged.
  std::string registrar(const std::string& chamada) {
    chamadas.push_back(std::to_string(configuracoes) + ":" + chamada);
    // The exchange empties `falha` before the throw, because nothing after the throw runs; without
    // it the following calls would raise the same failure.
    if (falha) std::rethrow_exception(std::exchange(falha, nullptr));
    return "<" + chamada + "/>";
  }
  std::string AssinarEPEC(const std::string& xml) override { return registrar("AssinarEPEC(" + xml + ")"); }
  std::string MontarEPEC(const std::string& xml, const std::string& dh, const std::string& just) override {
    return registrar("MontarEPEC(" + xml + "," + dh + "," + just + ")");
  }
  std::string EnviarEPEC(const std::string& xml) override { return registrar("EnviarEPEC(" + xml + ")"); }
};

// A failure of the events object of its own kind.
struct FalhaDosEventos : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Gives each test a home of its own in a temporary folder. The platform settings, the credential
// cache and the events factory lie outside the component and outlive it, so the fixture resets
// them around each test; otherwise one test's outcome would depend on the one before.
class CTeComponentTest : public ::testing::Test {
 protected:
  // The home must exist before the settings name it, and the settings must be in place before a
  // test constructs its component, whose default folders are expected under this home.
  void SetUp() override {
    fs::create_directories(home);
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    // The program folder and the home are the same here, so an expected path built with h() holds
    // whichever of the two a relative name is resolved against.
    s.programDir = home;
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
  }
  void TearDown() override {
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
    // Tests install factories that capture their local variables by reference, so the factory must
    // not stay installed after the test body ends. The tests that expect a failure without an
    // events object also count on finding none.
    DefinirFabricaEventosCTe({});
  }
  // Ends with the separator, as the component's folder getters do, so expected values can be built
  // by plain concatenation.
  std::string h() const { return home.string() + "/"; }
  // Imports the one company certificate into the store of the current settings, so it must run
  // after SetUp. The other company's certificate stays out, and the selection test later counts on
  // a store with a single entry.
  void importarCertificados() {
    const auto& pki = testpki::sharedPki();
    fb::platform::CertificateStore store(fb::platform::currentPlatformSettings().effectiveCertStoreDir());
    store.importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
  }

  // Must stay declared before `home`: members are initialised in the order of their declaration,
  // and the initialiser of `home` reads `tmp`.
  TempDir tmp;
  fs::path home = tmp / "home";
};

TEST_F(CTeComponentTest, ANewComponentSavedAtOnceWritesTheDefaults) {
  TqbkCTe cte;
  cte.SaveConfig();
  const fs::path arquivo = home / "cteConfig.ini";
  ASSERT_TRUE(fs::exists(arquivo));
  // The reference file carries %HOME%/ where the temporary folder goes, as that folder is not
  // known beforehand. The slash is part of the mark because h() brings its own.
  const std::string esperado = fb::replaceAll(fb::readFile(fs::path(FISCO_SOURCE_DIR) / "tests/cte/data/cteConfig.ini"),
                                              "%HOME%/", h());
  // Line ends are made equal on both sides, so a checkout that changes them in the reference file
  // does not fail the test.
  EXPECT_EQ(fb::replaceAll(fb::readFile(arquivo), "\r\n", "\n"), fb::replaceAll(esperado, "\r\n", "\n"));
  EXPECT_EQ(modo(arquivo), 0600u);
  EXPECT_EQ(cte.SectionINI, "CTE");
}

TEST_F(CTeComponentTest, SecretsAreStoredEncodedInAnOwnerOnlyFile) {
  // An older file with wider bits and a clear password of an earlier version.
  const fs::path arquivo = home / "outro.ini";
  // Starting from an existing file at 0644 shows that saving narrows the rights of a file already
  // there, beyond creating a new one with 0600. Its clear "antiga" must be gone after the save.
  fb::writeFileAtomic(arquivo, "[CTE]\r\nSenha=antiga\r\n", fs::perms(0644));
  ASSERT_EQ(modo(arquivo), 0644u);

  TqbkCTe cte;
  cte.PinCode = "1234";
  cte.Senha = "proxy-segredo";
  cte.SenhaCertificado = "senha-do-pfx";
  cte.EmailSettings().Senha = "smtp-segredo";
  cte.SaveConfig(arquivo.string());

  EXPECT_EQ(modo(arquivo), 0600u);
  const std::string texto = fb::readFile(arquivo);
  // Searches the raw text and not one key, so a secret left in clear under another key or section
  // is found as well.
  for (const char* s : {"1234", "proxy-segredo", "senha-do-pfx", "smtp-segredo", "antiga"})
    EXPECT_EQ(texto.find(s), std::string::npos) << s;
  fb::IniFile ini(arquivo);
  fb::platform::TqbkCTeKarstUtils u;
  // Decoding the stored values shows that the encoding can be undone and that each secret went to
  // its own key. The proxy's and the mail server's passwords are both named Senha, and the
  // section, CTE or MAIL, tells them apart.
  EXPECT_EQ(u.DecodificarPin(ini.readString("CTE", "PinCode")), "1234");
  EXPECT_EQ(u.DecodificarPin(ini.readString("CTE", "Senha")), "proxy-segredo");
  EXPECT_EQ(u.DecodificarPin(ini.readString("CTE", "SenhaCertificado")), "senha-do-pfx");
  EXPECT_EQ(u.DecodificarPin(ini.readString("MAIL", "Senha")), "smtp-segredo");
}

TEST_F(CTeComponentTest, TheConfigurationFileNamedByItsFolderOrName) {
  TqbkCTe cte;
  fs::create_directories(home / "conf");
  fb::writeFileAtomic(home / "conf" / "existente.ini", "");
  // An existing file is used as named, with backslashes turned and a relative name put under the
  // home. A missing file in an existing folder yields that folder's cteConfig.ini: conf/novo.ini
  // becomes conf/cteConfig.ini and the name novo.ini is dropped. When the folder is missing too,
  // the result is the home's cteConfig.ini.
  struct Caso {
    std::string nome, esperado;
  } casos[] = {
      {"", h() + "cteConfig.ini"},
      {h() + "conf/existente.ini", h() + "conf/existente.ini"},
      {"conf\\existente.ini", h() + "conf/existente.ini"},
      {h() + "conf/novo.ini", h() + "conf/cteConfig.ini"},
      {h() + "conf/", h() + "conf/cteConfig.ini"},
      {h() + "nao/existe/novo.ini", h() + "cteConfig.ini"},
  };
  for (const auto& c : casos) EXPECT_EQ(cte.ObterArquivoConfiguracao(c.nome), c.esperado) << c.nome;
  // Step 4: a name that exists in the layer's configuration folder.
  fb::writeFileAtomic(home / "proprio.ini", "");
  // The folder nao/existe is still missing, as in the last case of the table, but now the bare
  // file name is found in the home and wins over the default name.
  EXPECT_EQ(cte.ObterArquivoConfiguracao(h() + "nao/existe/proprio.ini"), h() + "proprio.ini");
}

TEST_F(CTeComponentTest, LocalAcceptsOnlyTheStatesOfItsList) {
  TqbkCTe cte;
  EXPECT_EQ(cte.LocalList().Count(), 27);
  EXPECT_EQ(cte.Local(), "SP");
  EXPECT_EQ(cte.ObterCodigoUF(), "35");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeException>([&] { cte.SetLocal("XX"); }), "Valor inválido para Local: XX");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeException>([&] { cte.SetUF(""); }), "Valor inválido para Local: ");
  // Neither refused value replaced the earlier one. UF and Local read and write the same setting,
  // which is why SetUF is refused with a message about Local.
  EXPECT_EQ(cte.UF(), "SP");
  cte.SetUF("rj");
  EXPECT_EQ(cte.Local(), "RJ");
  EXPECT_EQ(cte.ObterCodigoUF(), "33");
  // Every state's IBGE code, as the envelopes' cUF and the events' cOrgao carry it.
  for (const auto& [sigla, codigo] : codigosuf::kEstados) {
    cte.SetUF(sigla);
    EXPECT_EQ(cte.ObterCodigoUF(), codigo) << sigla;
  }
  EXPECT_EQ(cte.ObterTpAmb(), "2");
  cte.Ambiente = akProducao;
  EXPECT_EQ(cte.ObterTpAmb(), "1");
  EXPECT_EQ(cte.Versao(), kVersaoComponenteCTe);
  // The setter leaves the version as it is, so the value read back is still the component's
  // constant.
  cte.SetVersao("0.0");
  EXPECT_EQ(cte.Versao(), kVersaoComponenteCTe);
}

TEST_F(CTeComponentTest, TheOperationModeRepointsBothServersFiles) {
  TqbkCTe cte;
  const std::string pasta = h() + "CTE/";
  cte.SetArquivoServidoresHom("CTE\\cteServidoresHom.ini");
  cte.SetArquivoServidoresProd("CTE\\cteServidoresProd.ini");
  // The cases run on one component, so each starts from the file names the previous one left.
  // Going from moEPEC to moNormal must take the suffix off, the second moSVC must not yield
  // "SVCSVC", and moFSDA must return to the plain names.
  struct Caso {
    TModoOperacao modo;
    const char* hom;
    const char* prod;
  } casos[] = {
      {moEPEC, "cteServidoresHomEPEC.ini", "cteServidoresProdEPEC.ini"},
      {moNormal, "cteServidoresHom.ini", "cteServidoresProd.ini"},
      {moSVC, "cteServidoresHomSVC.ini", "cteServidoresProdSVC.ini"},
      {moSVC, "cteServidoresHomSVC.ini", "cteServidoresProdSVC.ini"},
      {moFSDA, "cteServidoresHom.ini", "cteServidoresProd.ini"},
  };
  for (const auto& c : casos) {
    cte.SetModoOperacao(c.modo);
    EXPECT_EQ(cte.ArquivoServidoresHom(), pasta + c.hom) << c.modo;
    EXPECT_EQ(cte.ArquivoServidoresProd(), pasta + c.prod) << c.modo;
  }
  // The program sets the plain names, then the mode, which re-points them even when unchanged.
  cte.SetModoOperacao(moEPEC);
  cte.SetArquivoServidoresHom("/srv/cte/cteServidoresHom.ini");
  // The mode was already moEPEC, so skipping an unchanged mode would leave the plain name just set
  // in place.
  cte.SetModoOperacao(moEPEC);
  EXPECT_EQ(cte.ArquivoServidoresHom(), "/srv/cte/cteServidoresHomEPEC.ini");
  // A name without the stem: the mode's file in the folder of the name given.
  cte.SetArquivoServidoresHom("/srv/outro/servidores.ini");
  cte.SetModoOperacao(moSVC);
  EXPECT_EQ(cte.ArquivoServidoresHom(), "/srv/outro/cteServidoresHomSVC.ini");
  // This name has neither the stem nor a folder, so the mode's file is expected directly under the
  // home.
  cte.SetArquivoServidoresProd("servidores.ini");
  cte.SetModoOperacao(moNormal);
  EXPECT_EQ(cte.ArquivoServidoresProd(), h() + "cteServidoresProd.ini");
}

TEST_F(CTeComponentTest, CheckConfigStopsAtTheFirstFailingCheck) {
  TqbkCTe cte;
  // Set before the first check because the failures are logged in this folder, which the end of
  // the test reads.
  cte.SetDiretorioLogErro("erros\\");
  // Runs the check and returns its message. The test mends one setting after each failure, so the
  // sequence of messages below is also the order of the checks; moving a check in CheckConfig
  // changes what is expected here.
  auto falha = [&] { return MensagemDaExcecao<EqbkCTeException>([&] { cte.CheckConfig(); }); };

  EXPECT_EQ(falha(), "O campo CNPJ está vazio.");
  // Thirteen digits, one short: the field is no longer empty, so the check gets as far as the
  // length.
  cte.CNPJ = "1122233300018";
  EXPECT_EQ(falha(), "O CNPJ não possui 14 dígitos. 1122233300018");
  cte.CNPJ = testpki::kCnpjEmpresa;
  // A regular file stands where a parent folder would have to be, so arquivo/log cannot be created
  // whatever rights the user running the test has.
  fb::writeFileAtomic(home / "arquivo", "x");
  cte.SetDiretorioLog(h() + "arquivo/log");
  EXPECT_EQ(falha(), "O diretório para salvar os Logs é inválido. " + h() + "arquivo/log/");
  cte.SetDiretorioLog("CTE\\log\\");
  EXPECT_EQ(falha(), "Caminho dos servidores de Homologação inválido. " + h() + "cteServidoresHom.ini");
  fb::writeFileAtomic(home / "cteServidoresHom.ini", "[SP]\n");
  EXPECT_EQ(falha(), "Caminho dos servidores de Produção inválido. " + h() + "cteServidoresProd.ini");
  fb::writeFileAtomic(home / "cteServidoresProd.ini", "[SP]\n");
  EXPECT_EQ(falha(), "O diretório para envio de XML ao Tomador do serviço é inválido. ");
  cte.SetDiretorioXmlTomadorServico("CTE\\XmlTomadorServico\\");
  // The setter itself creates the folder, and this has to hold before the check can go on to the
  // batch size.
  EXPECT_TRUE(fs::is_directory(home / "CTE/XmlTomadorServico"));
  cte.MaxSizeLoteEnvio = 0;
  EXPECT_EQ(falha(), "O tamanho máximo para o lote está com valor menor que um.");
  cte.MaxSizeLoteEnvio = 500;
  EXPECT_NO_THROW(cte.CheckConfig());
  // Each failure went to the component's error folder.
  const std::string log = fb::readFile(home / "erros" / "cte_exception.log");
  // The first and the last failure are both in the file, so the log is added to and not
  // overwritten by each failure.
  EXPECT_NE(log.find("O campo CNPJ está vazio."), std::string::npos);
  EXPECT_NE(log.find("O tamanho máximo para o lote"), std::string::npos);
}

TEST_F(CTeComponentTest, FoldersLieUnderTheHomeAndEndWithASeparator) {
  TqbkCTe cte;
  EXPECT_EQ(cte.DiretorioEsquemas(), h() + "Esquemas/") << "\\Esquemas has no drive";
  EXPECT_EQ(cte.DiretorioTemplates(), h() + "Templates/");
  EXPECT_EQ(cte.ObterDiretorioEsquemasVersao(), h() + "Esquemas/3.00/");
  EXPECT_EQ(cte.DiretorioLog(), h() + "Log/");
  EXPECT_TRUE(fs::is_directory(home / "Log"));
  EXPECT_EQ(cte.DiretorioLogErro(), h() + "LogErro/");
  EXPECT_EQ(cte.DiretorioTemporario(), h() + "temp/");
  EXPECT_EQ(modo(home / "temp"), 0700u);
  // Changing this folder does not move the CC-e mapping file: its name, read a few lines below,
  // still lies under the earlier Esquemas folder.
  cte.SetDiretorioEsquemas("CTE\\Esquemas\\");
  cte.SetDiretorioTemplates("CTE\\Templates\\");
  EXPECT_EQ(cte.DiretorioEsquemas(), h() + "CTE/Esquemas/");
  EXPECT_EQ(cte.ArquivoElementosPermitidos(), h() + "CTE/Templates/elementospermitidos.bin");
  // The CC-e mapping file: in the version's schema folder unless it names an existing file.
  EXPECT_EQ(cte.MappingFileNameCCe(), h() + "Esquemas/3.00/MappingCCeCTe.txt");
  cte.SetVersaoManual(vm300a);
  // An empty name makes the component work out the default again, now from the changed schema
  // folder and version: CTE/Esquemas/ plus 3.00a/ plus the file name.
  cte.SetMappingFileNameCCe("");
  EXPECT_EQ(cte.MappingFileNameCCe(), h() + "CTE/Esquemas/3.00a/MappingCCeCTe.txt");
  fb::writeFileAtomic(home / "meu.txt", "");
  cte.SetMappingFileNameCCe(h() + "meu.txt");
  EXPECT_EQ(cte.MappingFileNameCCe(), h() + "meu.txt");
}

TEST_F(CTeComponentTest, PrintModelsAreFoundInTheirFoldersWithoutRegardToCase) {
  TqbkCTe cte;
  cte.SetDiretorioTemplates("CTE\\Templates\\");
  fs::create_directories(home / "CTE/Templates/3.00/DACTE");
  fs::create_directories(home / "CTE/Templates/cce/impressao");
  fb::writeFileAtomic(home / "CTE/Templates/3.00/DACTE/retrato.rtm", "r");
  fb::writeFileAtomic(home / "CTE/Templates/cce/impressao/modeloCCe.rtm", "c");
  fb::writeFileAtomic(home / "proprio.rtm", "p");
  auto& d = cte.DacteSettings();
  EXPECT_EQ(d.ResolverCaminhoModelo("modelo Retrato", "retrato.rtm"), h() + "CTE/Templates/3.00/DACTE/retrato.rtm");
  EXPECT_EQ(d.ResolverCaminhoModelo("ModeloRTMCCe", "modeloCCe.rtm"), h() + "CTE/Templates/cce/impressao/modeloCCe.rtm");
  EXPECT_EQ(d.ResolverCaminhoModelo("modelo Retrato", "proprio.rtm"), "proprio.rtm");
  // An empty model name is answered with an empty path and raises nothing, unlike a name that is
  // not found.
  EXPECT_EQ(d.ResolverCaminhoModelo("modelo Retrato", ""), "");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeException>([&] { d.ResolverCaminhoModelo("modelo Retrato", "nada.rtm"); }),
            "Arquivo de modelo Retrato não encontrado: \"nada.rtm\"");
  // The CC-e model is not looked for in the version's folder.
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeException>([&] { d.ResolverCaminhoModelo("ModeloRTMCCe", "retrato.rtm"); }),
            "Arquivo de ModeloRTMCCe não encontrado: \"retrato.rtm\"");
  // Another manual version looks in its own folder.
  cte.SetVersaoManual(vm300a);
  // `d` was obtained before the version changed and still shows the new one, so the settings
  // object is updated in place and not replaced.
  EXPECT_EQ(d.Versao, "3.00a");
  // retrato.rtm exists in the 3.00 folder alone, so a lookup for 3.00a must fail instead of
  // falling back to another version's layout.
  EXPECT_NE(MensagemDaExcecao<EqbkCTeException>([&] { d.ResolverCaminhoModelo("modelo Retrato", "retrato.rtm"); }), "nada lançado");
}

TEST_F(CTeComponentTest, SettingsReachTheOutsideServer) {
  TqbkCTe cte;
  cte.PinCode = "4321";
  cte.Proxy = "proxy:3128";
  cte.Usuario = "u";
  cte.Senha = "s";
  cte.TimeOut = 1500;
  cte.ConexaoSegura = true;
  cte.TipoCertificado = ckMemory;
  cte.CaminhoCertificado = "a.pfx";
  cte.SenhaCertificado = "x";
  cte.DiagnosticMode = true;
  // Blanks count as no choice: the server receives "wininet,sbb", and the component's own property
  // takes that value too.
  cte.HttpLibs = "   ";
  cte.SetDiretorioTemplates("CTE\\Templates\\");
  cte.EmailSettings().ServidorSmtp = "smtp.exemplo";
  cte.EmailSettings().Porta = 587;
  cte.EmailSettings().EmailRemetente = "cte@exemplo";
  cte.EmailSettings().ConteudoHtml = true;

  // GetKarstX copies the settings into the server object as it returns it. `k`, `sig` and `http`
  // are references read again after a second call, which works because the same object is kept, as
  // the last line of the test checks.
  auto& k = cte.GetKarstX();
  const auto& sig = k.SignerSettings();
  const auto& http = k.HttpSettings();
  EXPECT_EQ(sig.Opcao, 3);
  EXPECT_EQ(sig.PinCode, "4321");
  EXPECT_EQ(http.PinCode, "4321");
  EXPECT_EQ(http.Proxy, "proxy:3128");
  EXPECT_EQ(http.Usuario, "u");
  EXPECT_EQ(http.Senha, "s");
  EXPECT_EQ(http.TimeOut, 1500);
  EXPECT_TRUE(http.ConexaoSegura);
  EXPECT_FALSE(http.IgnoreInvalidCertificates) << "the component never asks by itself";
  EXPECT_EQ(sig.TipoCertificado, static_cast<int>(ckMemory));
  EXPECT_EQ(http.TipoCertificado, static_cast<int>(ckMemory));
  EXPECT_EQ(sig.CaminhoCertificado, "a.pfx");
  EXPECT_EQ(http.SenhaCertificado, "x");
  EXPECT_EQ(sig.ArquivoElementosPermitidos, h() + "CTE/Templates/elementospermitidos.bin");
  EXPECT_TRUE(k.DiagnosticMode);
  EXPECT_EQ(k.ObterParametro("HttpLibs"), "wininet,sbb");
  EXPECT_EQ(cte.HttpLibs, "wininet,sbb") << "the property keeps the value handed";
  EXPECT_EQ(k.EmailSettings().ServidorSmtp, "smtp.exemplo");
  EXPECT_EQ(k.EmailSettings().Porta, 587);
  EXPECT_EQ(k.EmailSettings().EmailRemetente, "cte@exemplo");
  EXPECT_TRUE(k.EmailSettings().ConteudoHtml);

  // Every call applies the settings again; an emptied certificate file is not taken back.
  cte.IgnoreInvalidCertificates = true;
  cte.HttpLibs = "curl";
  cte.CaminhoCertificado.clear();
  // This call is what applies the three changes above. The lines after it read through the earlier
  // references and would see the old values if it were left out.
  EXPECT_TRUE(cte.GetKarstX().HttpSettings().IgnoreInvalidCertificates);
  EXPECT_EQ(k.ObterParametro("HttpLibs"), "curl");
  EXPECT_EQ(sig.CaminhoCertificado, "a.pfx");
  EXPECT_EQ(&cte.GetKarstX(), &k);
}

TEST_F(CTeComponentTest, TheUtilityObjectRelaysLogContentAndTheLogSwitch) {
  TqbkCTe cte;
  std::vector<std::string> visto;
  cte.SetOnLogContent([&](const std::string& tipo, const std::string& conteudo, const std::string& arquivo,
                          const std::string& id) { visto = {tipo, conteudo, arquivo, id}; });
  auto& u = cte.GetKarstUtils();
  EXPECT_TRUE(u.SalvarLogs());
  // SalvarLog takes the content first and the type second, while the callback receives type,
  // content, file and id; the expected list below follows the callback's order.
  std::string escrito = u.SalvarLog("<a/>", "env-lot", h() + "logs", "", "123");
  EXPECT_EQ(visto, (std::vector<std::string>{"env-lot", "<a/>", escrito, "123"}));
  cte.SetLogConteudoAtivo(false);
  EXPECT_FALSE(cte.GetKarstUtils().SalvarLogs());
  // With the switch off no file name comes back, yet the callback still receives the content, with
  // an empty file name in the third place.
  EXPECT_EQ(cte.GetKarstUtils().SalvarLog("<b/>", "ret-lot", h() + "logs", "", "124"), "");
  EXPECT_EQ(visto[1], "<b/>");
  EXPECT_EQ(visto[2], "");
}

TEST_F(CTeComponentTest, TheEventsObjectGetsTheWholeCopyList) {
  TqbkCTe cte;
  EXPECT_NE(MensagemDaExcecao<EqbkCTeException>([&] { cte.ConfigurarEventos(); }), "nada lançado") << "no events object linked";

  EventosGravados* gravados = nullptr;
  fb::platform::TqbkCTeKarstX* servidor = nullptr;
  // The raw pointer is taken before the object is handed over, since the component then owns it.
  // `gravados` stays valid while `cte` lives, and would point to a new object if the factory ran
  // again.
  DefinirFabricaEventosCTe([&](fb::platform::TqbkCTeKarstX& k, fb::platform::TqbkCTeKarstUtils&) {
    auto e = std::make_unique<EventosGravados>();
    gravados = e.get();
    servidor = &k;
    return e;
  });
  cte.CNPJ = testpki::kCnpjEmpresa;
  cte.SetUF("MG");
  cte.Ambiente = akProducao;
  cte.SetDiretorioXmlTomadorServico("tomador");
  cte.TipoCertificado = ckLocalMachine;
  cte.ValidarEsquemaAntesEnvio = true;
  cte.CaminhoCertificado = "c.pfx";
  cte.SenhaCertificado = "pw";
  cte.DacteSettings().QtdeCopias = 3;
  cte.DacteSettings().LogotipoEmitente = "logo.png";
  cte.DacteSettings().LineDelimiter = "|";
  cte.EmailSettings().Assunto = "CT-e";
  cte.EmailSettings().EmailDestinatario = "tomador@exemplo";
  cte.EmailSettings().Autenticacao = true;
  int logs = 0;
  cte.OnLog = [&](const std::string&, const std::string&, const std::string&) { ++logs; };
  cte.ConfigurarEventos();
  ASSERT_NE(gravados, nullptr);
  EXPECT_EQ(servidor, &cte.GetKarstX());
  // A reference to the recorded copy, not a copy of it, so these comparisons have to stay before
  // the second ConfigurarEventos, which overwrites it.
  const auto& c = gravados->ultima;
  EXPECT_EQ(c.VersaoManualCTe, vm300);
  EXPECT_EQ(c.CNPJ, testpki::kCnpjEmpresa);
  EXPECT_EQ(c.UF, "MG");
  EXPECT_EQ(c.Ambiente, akProducao);
  EXPECT_EQ(c.ArquivoServidoresHom, h() + "cteServidoresHom.ini");
  EXPECT_EQ(c.ArquivoServidoresProd, h() + "cteServidoresProd.ini");
  EXPECT_EQ(c.DiretorioEsquemas, h() + "Esquemas/");
  EXPECT_EQ(c.DiretorioTemplates, h() + "Templates/");
  EXPECT_EQ(c.DiretorioXmlTomadorServico, h() + "tomador/");
  EXPECT_EQ(c.DiretorioLog, h() + "Log/");
  EXPECT_EQ(c.TipoCertificado, ckLocalMachine);
  EXPECT_TRUE(c.ValidarEsquemaAntesEnvio);
  EXPECT_EQ(c.CaminhoCertificado, "c.pfx");
  EXPECT_EQ(c.SenhaCertificado, "pw");
  EXPECT_EQ(c.MappingFileNameCCe, h() + "Esquemas/3.00/MappingCCeCTe.txt");
  EXPECT_EQ(c.ModeloRTMCCe, "modeloCCe.rtm");
  EXPECT_EQ(c.QtdeCopias, 3);
  EXPECT_EQ(c.LogotipoEmitente, "logo.png");
  EXPECT_EQ(c.LineDelimiter, "|");
  EXPECT_EQ(c.Assunto, "CT-e");
  EXPECT_EQ(c.EmailDestinatario, "tomador@exemplo");
  EXPECT_TRUE(c.Autenticacao);
  // Stops the test here when no handler was passed on, because calling an empty std::function on
  // the next line would throw.
  ASSERT_TRUE(c.OnLog);
  c.OnLog("a", "b", "c");
  EXPECT_EQ(logs, 1);
  // Later changes of the version and the taker's folder reach the existing object at once.
  cte.SetVersaoManual(vm300a);
  EXPECT_EQ(gravados->versao, vm300a);
  cte.SetDiretorioXmlTomadorServico("CTE\\XmlTomadorServico\\");
  EXPECT_EQ(gravados->pastaTomador, h() + "CTE/XmlTomadorServico/");
  cte.ConfigurarEventos();
  // Were a second object made, `gravados` would point to it and its count would be 1; a count of 2
  // means that both configurations reached the same object.
  EXPECT_EQ(gravados->configuracoes, 2) << "the object is made once";
}

TEST_F(CTeComponentTest, CertificatesAreSelectedByNameOrFile) {
  importarCertificados();
  const auto& pki = testpki::sharedPki();
  TqbkCTe cte;
  cte.NomeCertificado().SetText(testpki::kNomeEmpresa);
  EXPECT_EQ(cte.GetKarstX().SignerSettings().NomeCertificado, testpki::kNomeEmpresa);
  EXPECT_NO_THROW(cte.CheckCertificate());

  EXPECT_NE(MensagemDaExcecao<EqbkCTeCertStoreException>([&] { cte.NomeCertificado().SetText("EMPRESA INEXISTENTE"); }).find(
                "EMPRESA INEXISTENTE"),
            std::string::npos);
  // The refused name does not leave the earlier certificate in use: the check that passed a moment
  // ago now fails, and with its own exception class.
  EXPECT_NE(MensagemDaExcecao<EqbkCTeChecaCertificadoException>([&] { cte.CheckCertificate(); }), "nada lançado");

  // A PKCS#12 file with its password, loaded without import.
  cte.CaminhoCertificado = pki.outraP12().string();
  cte.SenhaCertificado = testpki::kSenhaOutra;
  // The certificate file takes precedence over the name, whose selection had just failed.
  EXPECT_NO_THROW(cte.CheckCertificate());
  EXPECT_EQ(cte.GetKarstX().ObterCredencial()->holderDocument(), testpki::kCnpjOutra);
  // Still the one certificate imported at the start, so loading the file left the store as it was.
  EXPECT_EQ(fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir()).list().size(), 1u);
  cte.CaminhoCertificado = pki.semChaveP12().string();
  cte.SenhaCertificado = testpki::kSenhaEmpresa;
  EXPECT_NE(MensagemDaExcecao<EqbkCTeChecaCertificadoException>([&] { cte.CheckCertificate(); }), "nada lançado");

  // A card or token with no certificate named, and a kind this system does not support.
  for (auto [k, esperado] : {std::pair{ckSmartCard, "Nenhum certificado configurado: informe o nome, o CNPJ/CPF"},
                             std::pair{ckActiveDiretory, "não é suportado neste sistema"}}) {
    // A new component for each kind, because `cte` already carries a certificate file that could
    // decide the outcome.
    TqbkCTe outro;
    outro.TipoCertificado = k;
    const std::string m = MensagemDaExcecao<EqbkCTeChecaCertificadoException>([&] { outro.CheckCertificate(); });
    EXPECT_NE(m.find(esperado), std::string::npos) << k << ": " << m;
  }
}

TEST_F(CTeComponentTest, TheEpecWrappersConfigureTheEventsObjectBeforeEachCall) {
  TqbkCTe cte;
  cte.SetDiretorioLogErro("erros");
  // Without an events object: the signature's class for the signature, the failure as it is else.
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeSignatureException>([&] { cte.AssinarEPEC("<CTe/>"); }),
            "Os eventos do CT-e não estão disponíveis nesta instalação.");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeException>([&] { cte.EnviarEPEC("<eventoCTe/>"); }),
            "Os eventos do CT-e não estão disponíveis nesta instalação.");

  EventosGravados* ev = nullptr;
  DefinirFabricaEventosCTe([&](fb::platform::TqbkCTeKarstX&, fb::platform::TqbkCTeKarstUtils&) {
    auto e = std::make_unique<EventosGravados>();
    ev = e.get();
    return e;
  });
  cte.CNPJ = testpki::kCnpjEmpresa;
  EXPECT_EQ(cte.AssinarEPEC("<CTe/>"), "<AssinarEPEC(<CTe/>)/>");
  EXPECT_EQ(cte.MontarEPEC("<CTe/>", "2024-01-15T11:00:00-03:00", "Falha de comunicacao"),
            "<MontarEPEC(<CTe/>,2024-01-15T11:00:00-03:00,Falha de comunicacao)/>");
  EXPECT_EQ(cte.EnviarEPEC("<eventoCTe/>"), "<EnviarEPEC(<eventoCTe/>)/>");
  ASSERT_NE(ev, nullptr);
  // The numbers 1, 2 and 3 show one Configurar before each call; a wrapper that skipped it would
  // repeat the number before it.
  EXPECT_EQ(ev->chamadas, (std::vector<std::string>{"1:AssinarEPEC(<CTe/>)",
                                                    "2:MontarEPEC(<CTe/>,2024-01-15T11:00:00-03:00,Falha de comunicacao)",
                                                    "3:EnviarEPEC(<eventoCTe/>)"}));
  EXPECT_EQ(ev->ultima.CNPJ, testpki::kCnpjEmpresa);

  // A failed EPEC signature becomes the component's signature failure, logged in its error folder;
  // the event's construction and send fail as the events object says.
  ev->falha = std::make_exception_ptr(FalhaDosEventos("certificado recusado"));
  // The text of the failure is kept and its class changes, so a caller can catch the signature
  // failure without knowing the events object's own exceptions.
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeSignatureException>([&] { cte.AssinarEPEC("<CTe/>"); }), "certificado recusado");
  EXPECT_TRUE(fs::exists(home / "erros/cte_exception.log"));
  ev->falha = std::make_exception_ptr(FalhaDosEventos("tpEmis deve ser 4"));
  // FalhaDosEventos is a type of this test alone, so catching it here shows that the exception
  // passed through the component without being wrapped.
  EXPECT_EQ(MensagemDaExcecao<FalhaDosEventos>([&] { cte.MontarEPEC("<CTe/>", "", ""); }), "tpEmis deve ser 4");
  ev->falha = std::make_exception_ptr(FalhaDosEventos("sem resposta"));
  EXPECT_EQ(MensagemDaExcecao<FalhaDosEventos>([&] { cte.EnviarEPEC("<eventoCTe/>"); }), "sem resposta");
}
