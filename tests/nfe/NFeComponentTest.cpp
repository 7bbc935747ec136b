// The NF-e component's settings: UF, folders, checks, schema packages, the outside objects and
// the interface object, certificates, and the configuration file (golden, defaults, secrets,
// permissions, files changed under their INI objects).
#include "tests/common/MensagemExcecao.h"
#include "fiscal/nfe/component/qbkNFe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "tests/nfe/NFeComponentSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// Checks the component's settings inside a program folder made for each test: what the setters
// normalise, which checks raise and in what order, and what reaches the objects that the component
// creates on demand. The fixture points the process-wide platform settings at that folder, so
// default paths resolve under prog, and resets them afterwards. Expected errors go through a
// helper that returns the exception's text, so messages are compared word for word. Many tests run
// all their steps on one component, where a step starts from the state the previous one left;
// moving a step can change what later ones see.
class NFeComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nfeteste::PrepararAmbiente(tmp.path());
    // Ends in a slash so that expected paths are formed by plain concatenation, such as prog +
    // "Log/". It has to name the same folder that PrepararAmbiente gives as programDir.
    prog = (tmp.path() / "programa").string() + "/";
  }
  // Without this reset the next test in the process would inherit paths into this test's folder.
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  // Returns the text of the exception of type E. When nothing is raised the result is "nada
  // lançado", which the tests also use to assert success.
  template <typename E, typename F>
  std::string Mensagem(F&& f) {
    return MensagemDaExcecao<E>(std::forward<F>(f));
  }

  TempDir tmp;
  std::string prog;
};

}  // namespace

TEST_F(NFeComponentTest, DefaultsAndUF) {
  TqbkNFe nfe;
  TqbkCustomNFe base;
  EXPECT_EQ(nfe.VersaoManual(), vm60);
  EXPECT_EQ(nfe.Ambiente, akHomologacao);
  EXPECT_EQ(nfe.TipoCertificado, ckFile);
  EXPECT_TRUE(nfe.AtualizarArquivoServidores);
  EXPECT_TRUE(nfe.AnexarDanfePDF);
  // The base class starts with both flags off, so the true values above belong to the derived
  // class.
  EXPECT_FALSE(base.AtualizarArquivoServidores);
  EXPECT_FALSE(base.AnexarDanfePDF);
  EXPECT_EQ(nfe.MaxSizeLoteEnvio, 500);
  EXPECT_EQ(nfe.Versao(), "12.1.74.6398");
  EXPECT_EQ(nfe.GetNamespaceNFe(), "http://www.portalfiscal.inf.br/nfe");

  // The UF is stored in upper case and mapped to its numeric code, 35 for SP. AN, the national
  // environment, is no state but is accepted too, with code 91.
  nfe.SetUF("sp");
  EXPECT_EQ(nfe.UF(), "SP");
  EXPECT_EQ(nfe.ObterCodigoUFEmitente(), "35");
  nfe.SetUF("AN");
  EXPECT_EQ(nfe.ObterCodigoUFEmitente(), "91");
  // A refused UF must leave the earlier one in place: after XX the component still holds AN.
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { nfe.SetUF("XX"); }), "a sigla da UF XX, é inválida.");
  EXPECT_EQ(nfe.UF(), "AN");
}

TEST(NFeSettingsTypes, LimitsAndTheCertificateListHandler) {
  TDanfeSettings d;
  // Zero and negative limits turn into 68 columns and 7 rows. The values 1 and 99 below are kept,
  // so the replacement starts only under 1.
  for (int v : {0, -5}) {
    d.SetInfCplMaxCol(v);
    d.SetInfCplMaxRow(v);
    EXPECT_EQ(d.InfCplMaxCol(), 68);
    EXPECT_EQ(d.InfCplMaxRow(), 7);
  }
  d.SetInfCplMaxCol(1);
  d.SetInfCplMaxRow(99);
  EXPECT_EQ(d.InfCplMaxCol(), 1);
  EXPECT_EQ(d.InfCplMaxRow(), 99);

  TqbkEmailSettings e;
  EXPECT_EQ(e.Porta(), 0);
  EXPECT_EQ(e.ServidorSmtp(), "");

  // Without a handler the text is only stored; with one, it hears the text as assigned.
  TqbkCertStringNFe l;
  // Text gives back each line with CR LF, the last one included, even though the assigned text had
  // no final break.
  l.SetText("A:1\r\nB:2");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Text(), "A:1\r\nB:2\r\n");
  std::vector<std::string> ouvido;
  l.SetHandler([&](const std::string& t) { ouvido.push_back(t); });
  l.SetText("C:3\n");
  // Add changes the list without calling the handler, so ouvido still has one entry while Text
  // shows both names.
  l.Add("D:4");
  ASSERT_EQ(ouvido.size(), 1u);
  EXPECT_EQ(ouvido[0], "C:3\n");
  EXPECT_EQ(l.Text(), "C:3\r\nD:4\r\n");
}

TEST_F(NFeComponentTest, Folders) {
  TqbkNFe nfe;
  // Only the templates and schemas folders carry a version subfolder; the other defaults sit
  // directly under the program folder.
  EXPECT_EQ(nfe.DiretorioTemplates(), prog + "Templates/vm60/");
  EXPECT_EQ(nfe.DiretorioEsquemas(), prog + "Esquemas/vm60/");
  EXPECT_EQ(nfe.DiretorioLog(), prog + "Log/");
  EXPECT_EQ(nfe.DiretorioLogErro(), prog + "LogErro/");
  EXPECT_EQ(nfe.DiretorioXmlDestinatario(), prog + "XmlDestinatario/");
  EXPECT_EQ(nfe.DiretorioDownloads(), prog + "Downloads/");
  // A version folder in the setting is replaced by the one of the manual version.
  fs::create_directories(tmp.path() / "T");
  nfe.SetVersaoManual(vm50a);
  nfe.SetDiretorioTemplates((tmp.path() / "T").string() + "\\VM60\\");
  EXPECT_EQ(nfe.DiretorioTemplates(), (tmp.path() / "T").string() + "/vm50a/");
  // vm202a uses the vm30 folder. The setting is not written again here, so the path must follow
  // the version by itself.
  nfe.SetVersaoManual(vm202a);
  EXPECT_EQ(nfe.DiretorioTemplates(), (tmp.path() / "T").string() + "/vm30/");
  // One leading "\" is under the program folder, as are relative names.
  nfe.SetVersaoManual(vm60);
  nfe.SetDiretorioTemplates("\\Modelos");
  EXPECT_EQ(nfe.DiretorioTemplates(), prog + "Modelos/vm60/");
  nfe.SetDiretorioEsquemas("Esq\\vm50\\");
  EXPECT_EQ(nfe.DiretorioEsquemas(), prog + "Esq/vm60/");
  // Works on the folder passed in and leaves the setting alone, as the next check still finds
  // Modelos.
  EXPECT_EQ(nfe.ObterDiretorioTemplatesBase("/x/y"), "/x/y/vm60/");
  nfe.SetUF("RS");
  EXPECT_EQ(nfe.ObterDiretorioTemplatesUF(), prog + "Modelos/vm60/RS/");
  // Writing the error folder creates it; a folder that cannot be made falls back to the default.
  nfe.SetDiretorioLogErro("Erros\\Nfe");
  EXPECT_EQ(nfe.DiretorioLogErro(), prog + "Erros/Nfe/");
  EXPECT_TRUE(fs::is_directory(prog + "Erros/Nfe"));
  // A regular file stands where a parent folder would be needed, so arquivo/sub cannot be created,
  // whatever rights the test runs with.
  fb::writeFileAtomic(tmp.path() / "arquivo", "x");
  nfe.SetDiretorioLogErro((tmp.path() / "arquivo" / "sub").string());
  EXPECT_EQ(nfe.DiretorioLogErro(), prog + "LogErro/");
  nfe.SetDiretorioXmlDestinatario("Dest\\2024");
  EXPECT_TRUE(fs::is_directory(prog + "Dest/2024"));
  EXPECT_EQ(nfe.DiretorioXmlDestinatario(), prog + "Dest/2024/");
  // An empty text selects a default folder, which must already exist and end in a slash.
  nfe.SetDiretorioTemporario("");
  EXPECT_TRUE(fs::is_directory(nfe.DiretorioTemporario()));
  EXPECT_EQ(nfe.DiretorioTemporario().back(), '/');
}

// Each step repairs just what the last message named, so the next message reveals the following
// check: UF, CNPJ, log folder, servers file, then batch size. Reordering the checks in CheckConfig
// breaks this test.
TEST_F(NFeComponentTest, CheckConfigMessagesInOrder) {
  TqbkNFe nfe;
  auto check = [&] { return Mensagem<EqbkNFeException>([&] { nfe.CheckConfig(); }); };
  EXPECT_EQ(check(), "O campo UF está vazio.");
  nfe.SetUF("SP");
  EXPECT_EQ(check(), "O campo CNPJ está vazio.");
  nfe.CNPJ = "123";
  EXPECT_EQ(check(), "CNPJ deve conter 14 dígitos ou 11 dígitos quando for CPF. 123");
  nfe.CNPJ = "12345678901";  // a CPF
  fb::writeFileAtomic(tmp.path() / "bloqueio", "x");
  // The setter takes the impossible folder without raising and CheckConfig reports it, unlike the
  // error folder, whose setter falls back to its default.
  nfe.SetDiretorioLog((tmp.path() / "bloqueio" / "Log").string());
  EXPECT_EQ(check(), "O diretório para salvar os Logs, é inválido. " + (tmp.path() / "bloqueio" / "Log").string() + "/");
  nfe.SetDiretorioLog("");
  nfe.SetArquivoServidoresHom("nao-existe.ini");
  EXPECT_EQ(check(), "Caminho dos servidores de Homologação inválido. " + prog + "nao-existe.ini");
  // The log step comes before the servers file, so the default log folder exists although the call
  // ended in an exception.
  EXPECT_TRUE(fs::is_directory(prog + "Log"));
  fb::writeFileAtomic(prog + "hom.ini", "[SP]\n");
  nfe.SetArquivoServidoresHom("hom.ini");
  // Homologation needs no production file.
  EXPECT_EQ(check(), "nada lançado");
  // Production makes the second servers file required. Its leading backslash is resolved under the
  // program folder, as with the folders.
  nfe.Ambiente = akProducao;
  nfe.SetArquivoServidoresProd("\\prod.ini");
  EXPECT_EQ(check(), "Caminho dos servidores de Produção inválido. " + prog + "prod.ini");
  fb::writeFileAtomic(prog + "prod.ini", "[SP]\n");
  nfe.MaxSizeLoteEnvio = 0;
  // The batch size has its own exception type, so the call is made directly and not through the
  // lambda. 0 is refused, and 1 passes below.
  EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { nfe.CheckConfig(); }),
            "O tamanho máximo para o lote está com valor menor que um.");
  nfe.MaxSizeLoteEnvio = 1;
  nfe.SetDiretorioXmlDestinatario("");
  // Removed after the setter has run, so that finding the folder again below can only be the work
  // of CheckConfig.
  fs::remove_all(prog + "XmlDestinatario");
  EXPECT_EQ(check(), "nada lançado");
  EXPECT_TRUE(fs::is_directory(prog + "XmlDestinatario"));
}

TEST_F(NFeComponentTest, SchemaPackageMustMatchTheManualVersion) {
  // A row holds a version, a package it accepts, one it refuses and the list quoted in the
  // message. Mixed case such as PL_005F and Pl_009G shows that letter case does not count. Each
  // refused package is one that another version accepts or belongs to another series, so the
  // version alone decides.
  struct Caso {
    TVersaoManual versao;
    const char* aceito;
    const char* recusado;
    const char* mensagem;
  } casos[] = {
      {vm30, "PL_005F", "pl_006e", "( pl_005a, pl_005b, pl_005c, pl_005d, pl_005f )"},
      {vm40, "pl_006j", "pl_005a", "( pl_006e, pl_006f, pl_006g, pl_006i, pl_006j )"},
      {vm50, "pl_006u", "pl_008a", "( pl_006m, pl_006n, pl_006p, pl_006q, pl_006r, pl_006s, pl_006v )"},
      {vm50a, "pl_008i2", "pl_009", "( pl_008a,pl_008b,pl_008c,pl_008d,pl_008e,pl_008f,pl_008g,pl_008h,pl_008i,pl_008i1,pl_008i2 )"},
      {vm60, "Pl_009G", "pl_008i2", "( pl_009, pl_009g )"},
  };
  TqbkNFe nfe;
  for (const auto& c : casos) {
    nfe.SetVersaoManual(c.versao);
    EXPECT_NO_THROW(nfe.ValidarVersaoEsquema(c.aceito));
    EXPECT_EQ(Mensagem<EqbkNFeVersaoEsquemaException>([&] { nfe.ValidarVersaoEsquema(c.recusado); }),
              std::string("Versão esquema não condiz com a versão manual definida, utilize ") + c.mensagem + ".");
  }
  nfe.SetVersaoManual(vm202a);
  // For vm202a the package name is not restricted, so an arbitrary word passes.
  EXPECT_NO_THROW(nfe.ValidarVersaoEsquema("qualquer"));
}

TEST_F(NFeComponentTest, OutsideObjectsAndInterface) {
  TqbkNFe nfe;
  nfe.TipoCertificado = ckMemory;
  nfe.TimeOut = 1500;
  nfe.Proxy = "proxy:3128";
  nfe.EmailSettings().SetServidorSmtp("smtp.exemplo");
  // The call copies the component's settings into the outside object. Later calls refresh that
  // same object, so the reference k stays usable for the rest of the test.
  auto& k = nfe.ObterKarstX();
  // The main object keeps the certificate kind and the request to accept unverifiable servers
  // as the program set them.
  EXPECT_EQ(nfe.TipoCertificado, ckMemory);
  EXPECT_EQ(k.SignerSettings().TipoCertificado, ckMemory);
  EXPECT_EQ(k.HttpSettings().TipoCertificado, ckMemory);
  EXPECT_FALSE(nfe.IgnoreInvalidCertificates);
  EXPECT_FALSE(k.HttpSettings().IgnoreInvalidCertificates);
  EXPECT_EQ(k.HttpSettings().TimeOut, 1500);
  EXPECT_EQ(k.HttpSettings().Proxy, "proxy:3128");
  EXPECT_EQ(k.EmailSettings().ServidorSmtp, "smtp.exemplo");
  EXPECT_EQ(k.SignerSettings().Opcao, 3);
  // This file lies directly in Templates, without the version folder that the templates themselves
  // get.
  EXPECT_EQ(k.SignerSettings().ArquivoElementosPermitidos, prog + "Templates/elementospermitidos.bin");
  EXPECT_EQ(nfe.HttpLibs, "wininet,sbb");
  EXPECT_EQ(k.ObterParametro("HttpLibs"), "wininet,sbb");
  nfe.IgnoreInvalidCertificates = true;
  // The flag is a plain member, so writing it copies nothing; it reaches the HTTP settings with
  // this next call.
  nfe.ObterKarstX();
  EXPECT_TRUE(k.HttpSettings().IgnoreInvalidCertificates);

  // The interface object is kept within a class of versions and replaced across classes.
  struct Passo {
    TVersaoManual de, para;
    bool mantido;
  } passos[] = {{vm202a, vm30, true}, {vm50, vm40, false}, {vm50a, vm60, false}, {vm40, vm50, false}};
  // vm202a and vm30 share an interface class, while the other three pairs cross from one class to
  // another. The old pointer serves only for comparing addresses and must not be dereferenced
  // after the change. Kept or replaced, the object must end up with the component's log folder,
  // and the data object with the new version.
  for (const auto& p : passos) {
    nfe.SetVersaoManual(p.de);
    TqbkNFEInterface* antes = nfe.InterfaceWebService();
    nfe.SetVersaoManual(p.para);
    EXPECT_EQ(nfe.InterfaceWebService() == antes, p.mantido) << p.de << "->" << p.para;
    EXPECT_EQ(nfe.InterfaceWebService()->DiretorioLogErro(), prog + "LogErro/");
    EXPECT_EQ(nfe.Dados().VersaoManual, p.para);
  }
  // The last step of the loop ended at vm50, which decides the class expected here.
  EXPECT_NE(dynamic_cast<TqbkNFE50Intf*>(nfe.InterfaceWebService()), nullptr);

  // Servers files are checked before the interface is used.
  auto valida = [&] { return Mensagem<EqbkNFeConfigException>([&] { nfe.ValidarArquivosServidores(); }); };
  EXPECT_EQ(valida(), "Arquivo de servidores de homologação não informado");
  nfe.SetArquivoServidoresHom("h.ini");
  EXPECT_EQ(valida(), "Arquivo \"h.ini\" de servidores de homologação não encontrado");
  nfe.Ambiente = akProducao;
  EXPECT_EQ(valida(), "Arquivo de servidores de produção não informado");
  nfe.SetArquivoServidoresProd("p.ini");
  EXPECT_EQ(valida(), "Arquivo \"p.ini\" de servidores de produção não encontrado");
  // Loading reports the resolved path, prog + p.ini, while the validation above quotes the name as
  // it was set, p.ini.
  EXPECT_EQ(Mensagem<EqbkFileNotFoundException>([&] { nfe.CarregarServidoresIni(); }),
            "O arquivo de servidores informado não existe: " + prog + "p.ini");
  // On a new component no interface object exists yet, and this is reported before any servers
  // file is considered.
  TqbkNFe semObjeto;
  EXPECT_EQ(Mensagem<EqbkNFeConfigException>([&] { semObjeto.ValidarArquivosServidores(); }), "Versão do Manual não definida");
}

TEST_F(NFeComponentTest, DanfeObjectComesFromThePrintEngine) {
  TqbkNFe nfe;
  // Needs a process without a registered factory. Asking for the print object then raises instead
  // of giving back nothing.
  EXPECT_THROW(nfe.ObterDanfe(), EqbkNFeException);
  // A minimal print object that remembers only the version and log folder, so the test can read
  // back what the component hands over. It starts at vm30 so that the vm60 found below must have
  // come from the component.
  struct Danfe : IqbkNFeDanfe {
    TVersaoManual v = vm30;
    std::string log;
    TVersaoManual Versao() const override { return v; }
    void SetVersao(TVersaoManual x) override { v = x; }
    std::string DiretorioLogErro() const override { return log; }
    void SetDiretorioLogErro(const std::string& p) override { log = p; }
    std::string XML() const override { return {}; }
    void SetXML(const std::string&) override {}
    std::string Params() const override { return {}; }
    void SetParams(const std::string&) override {}
    void Imprimir() override {}
    void Visualizar() override {}
    void EditarModelo() override {}
    void Exportar() override {}
  };
  DefinirFabricaDanfeNFe([](fb::platform::TqbkKarstX&, fb::platform::TqbkKarstUtils&) { return std::make_unique<Danfe>(); });
  auto& d = nfe.ObterDanfe();
  // The object is created once and then reused, so references to it survive further calls.
  EXPECT_EQ(&nfe.ObterDanfe(), &d);
  EXPECT_EQ(d.Versao(), vm60);
  EXPECT_EQ(d.DiretorioLogErro(), prog + "LogErro/");
  // ObterDanfe is not called again from here on, so the setters themselves must pass the new
  // values to the existing object.
  nfe.SetVersaoManual(vm50a);
  EXPECT_EQ(d.Versao(), vm50a);
  nfe.SetDiretorioLogErro("OutroLog");
  EXPECT_EQ(d.DiretorioLogErro(), prog + "OutroLog/");
  // The factory belongs to the process, not to the component; left in place, it would break any
  // later test that expects the exception above.
  DefinirFabricaDanfeNFe({});
}

TEST_F(NFeComponentTest, Certificates) {
  TqbkNFe nfe;
  std::vector<std::string> nomes;
  nfe.ListarCertificados(&nomes);
  // Looks for the name among the others, since the fixture also imports an expired certificate.
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), testpki::kNomeEmpresa), nomes.end());
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { nfe.ListarCertificados(nullptr); }), "A lista do certificado não foi instanciada. ");

  // Writing the names with the main object in place checks the certificate at once, and tells
  // the handler its name.
  std::string visto;
  // The handler gets the name by reference, records it and then overwrites it. The HTTP settings
  // must still hold the configured name, so the overwritten value has no effect there.
  nfe.OnCheckCertificate = [&](std::string& n) { visto = n, n = "trocado"; };
  nfe.NomeCertificado().SetText(testpki::kNomeEmpresa);
  EXPECT_EQ(visto, testpki::kNomeEmpresa);
  // Trimmed because the list's text ends in a line break, as the settings test above shows.
  EXPECT_EQ(fb::trim(nfe.ObterKarstX().HttpSettings().NomeCertificado), testpki::kNomeEmpresa);
  EXPECT_GT(nfe.GetVencimentoCertificado(), fb::DateTime::now());
  // An expired certificate passes the check and gives its date.
  nfe.NomeCertificado().SetText("EMPRESA VENCIDA LTDA:11222333000181");
  EXPECT_LT(nfe.GetVencimentoCertificado(), fb::DateTime::now());
  // An empty text checks nothing; an unknown name is refused.
  visto.clear();
  nfe.NomeCertificado().SetText("");
  EXPECT_EQ(visto, "");
  // The check runs inside the assignment, so with the main object in place SetText itself can
  // raise.
  EXPECT_THROW(nfe.NomeCertificado().SetText("NAO EXISTE:00000000000000"), EqbkCertStoreException);
  // A file without its private key is refused.
  nfe.CaminhoCertificado = testpki::sharedPki().semChaveP12().string();
  nfe.SenhaCertificado = testpki::kSenhaEmpresa;
  nfe.NomeCertificado().SetText("");
  // Carries the file's path and password to the outside object. The check is then called
  // explicitly, because an empty name list triggers none.
  nfe.ObterKarstX();
  EXPECT_THROW(nfe.CheckCertificate(), EqbkCertStoreException);
}

// ---- configuration file ---------------------------------------------------------------------

namespace {

// The file's text with the folders of this run written as <PROGRAMA>/<TEMP> and every secret
// shown decoded, so that it compares with the golden file.
std::string Normalizado(const fs::path& arquivo, const std::string& prog, const std::string& temp) {
  fb::platform::TqbkNFeKarstUtils u;
  std::string out;
  std::string secao;
  for (const auto& linha : fb::split(fb::textFileToUtf8(fb::readFile(arquivo)), '\n')) {
    // Drops the carriage return as well, so the result has plain line feeds whatever the file
    // uses.
    std::string l = fb::trimRight(linha);
    if (l.starts_with("[")) secao = l;
    auto eq = l.find('=');
    if (eq != std::string::npos) {
      // Splits at the first equals sign only, so a value that contains further ones stays whole.
      std::string k = l.substr(0, eq), v = l.substr(eq + 1);
      bool segredo = k == "PinCode" || k == "SenhaCertificado" || k == "CSRT" || k == "Senha";
      // Decoding frees the golden file from the encoded form: the certificate password appears as
      // SenhaCertificado=<senha-do-pfx>. An empty secret is left as it is.
      if (segredo && !v.empty()) l = k + "=<" + u.DecodificarPin(v) + ">";
    }
    // Both folder texts end in a slash, so the placeholders write one back.
    out += fb::replaceAll(fb::replaceAll(l, prog, "<PROGRAMA>/"), temp, "<TEMP>/") + "\n";
  }
  return out;
}

}  // namespace

TEST_F(NFeComponentTest, ConfigurationWrittenReadBackAndGolden) {
  fs::path arquivo = prog + "nfeConfig.ini";
  // An older file readable by all is made the owner's alone.
  fb::writeFileAtomic(arquivo, "[NFE]\r\n", fs::perms(0644));
  // Set again because the mode given at creation can be narrowed by the process umask, and the
  // test needs a file that really starts at 0644.
  fs::permissions(arquivo, fs::perms(0644));
  {
    // The writing component ends with this block, so only the file can carry its values to the
    // checks below.
    TqbkNFe nfe;
    nfe.SetVersaoManual(vm50a);
    nfe.Ambiente = akProducao;
    nfe.ModoOperacao = moSVCRS;
    nfe.SetUF("rs");
    nfe.CNPJ = testpki::kCnpjEmpresa;
    nfe.TipoCertificado = ckSmartCard;
    nfe.PinCode = "1234";
    nfe.NomeCertificado().Add("PRIMEIRO:1");
    nfe.NomeCertificado().Add("SEGUNDO:2");
    nfe.CaminhoCertificado = "/certs/empresa.pfx";
    nfe.SenhaCertificado = "senha-do-pfx";
    nfe.Proxy = "proxy:3128";
    nfe.Usuario = "usuario-proxy";
    nfe.Senha = "senha-do-proxy";
    nfe.TimeOut = 20000;
    nfe.IdCSRT = "01";
    nfe.CSRT = "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO";
    nfe.SetArquivoServidoresHom("\\servidores\\hom.ini");
    nfe.SetArquivoServidoresProd("servidores/prod.ini");
    nfe.SetDiretorioTemplates("\\Templates");
    nfe.ValidarEsquemaAntesEnvio = true;
    nfe.MaxSizeLoteEnvio = 450;
    nfe.DanfeSimplificado = true;
    nfe.DanfeSettings().QtdeCopias = 2;
    nfe.DanfeSettings().ImprimirFrenteVerso = fvHorizontal;
    // Stored as 68 by the setter, so 68 is also what the reading component must find.
    nfe.DanfeSettings().SetInfCplMaxCol(0);
    nfe.EmailSettings().SetServidorSmtp("smtp.exemplo");
    nfe.EmailSettings().SetSenha("senha-do-email");
    nfe.EmailSettings().SetPorta(587);
    nfe.EmailSettings().SetAutenticacao(true);
    // An empty name selects nfeConfig.ini in the program folder, the file prepared above.
    nfe.SaveConfig("");
    // Saving created the main object, which keeps the kind.
    EXPECT_EQ(nfe.TipoCertificado, ckSmartCard);
  }
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string texto = fb::readFile(arquivo);
  // Searches the raw file, before Normalizado decodes anything. The whole text is covered, so no
  // other setting in this test may contain 1234 either.
  for (const char* segredo : {"1234", "senha-do-pfx", "senha-do-proxy", "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO", "senha-do-email"})
    EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo;

  TqbkNFe tempo;
  // The writing component is gone, so a new one supplies the default temporary folder, which the
  // other never changed.
  std::string temp = tempo.DiretorioTemporario();
  std::string golden = fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/nfe/data/nfeConfig-golden.ini");
  EXPECT_EQ(Normalizado(arquivo, prog, temp), golden);

  // Read back into a new component.
  TqbkNFe lido;
  lido.LoadConfig("");
  EXPECT_EQ(lido.VersaoManual(), vm50a);
  EXPECT_EQ(lido.Ambiente, akProducao);
  EXPECT_EQ(lido.ModoOperacao, moSVCRS);
  EXPECT_EQ(lido.UF(), "RS");
  EXPECT_EQ(lido.TipoCertificado, ckSmartCard);
  EXPECT_EQ(lido.PinCode, "1234");
  // An INI value takes one line, so the break between the two names is gone and they come back as
  // a single entry.
  EXPECT_EQ(lido.NomeCertificado().Text(), "PRIMEIRO:1SEGUNDO:2\r\n");
  EXPECT_EQ(lido.SenhaCertificado, "senha-do-pfx");
  EXPECT_EQ(lido.Senha, "senha-do-proxy");
  EXPECT_EQ(lido.CSRT, "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
  EXPECT_EQ(lido.EmailSettings().Senha(), "senha-do-email");
  EXPECT_EQ(lido.EmailSettings().Porta(), 587);
  EXPECT_EQ(lido.TimeOut, 20000);
  // The name was set as \servidores\hom.ini and comes back resolved under the program folder, with
  // forward slashes.
  EXPECT_EQ(lido.ArquivoServidoresHom(), prog + "servidores/hom.ini");
  EXPECT_EQ(lido.DiretorioTemplates(), prog + "Templates/vm50a/");
  EXPECT_EQ(lido.MaxSizeLoteEnvio, 450);
  EXPECT_TRUE(lido.DanfeSimplificado);
  EXPECT_EQ(lido.DanfeSettings().ImprimirFrenteVerso, fvHorizontal);
  EXPECT_EQ(lido.DanfeSettings().InfCplMaxCol(), 68);
  EXPECT_EQ(lido.DanfeSettings().QtdeCopias, 2);
}

TEST_F(NFeComponentTest, ConfigurationDefaultsMissingAndBadValues) {
  fs::path arquivo = prog + "vazio.ini";
  // The file has a section but no keys, so every value checked below is the loader's own default
  // for a missing key, among them SP for the UF.
  fb::writeFileAtomic(arquivo, "[NFE]\r\n");
  TqbkNFe nfe;
  nfe.LoadConfig("vazio.ini");
  EXPECT_EQ(nfe.Ambiente, akHomologacao);
  EXPECT_EQ(nfe.UF(), "SP");
  EXPECT_EQ(nfe.TipoCertificado, ckFile);
  EXPECT_EQ(nfe.ModoOperacao, moNormal);
  EXPECT_TRUE(nfe.SalvarLogsEmDisco);
  EXPECT_TRUE(nfe.AnexarDanfePDF);
  EXPECT_TRUE(nfe.AtualizarArquivoServidores);
  EXPECT_TRUE(nfe.ConexaoSegura);
  EXPECT_EQ(nfe.MaxSizeLoteEnvio, 500);
  EXPECT_EQ(nfe.EmailSettings().TimeOut(), 30000);
  EXPECT_EQ(nfe.ArquivoServidoresHom(), prog + "nfeServidoresHom.ini");
  EXPECT_EQ(nfe.DiretorioTemplates(), prog + "Templates/vm60/");
  // The configuration's DANFE defaults, which differ from a new settings object's.
  EXPECT_TRUE(nfe.DanfeSettings().MensagemPartilhaAutomatica);
  EXPECT_TRUE(nfe.DanfeSettings().ImprimirObsCont);
  EXPECT_FALSE(nfe.DanfeSettings().ImprimirLocalRetiradaEntrega);
  EXPECT_TRUE(TDanfeSettings().ImprimirLocalRetiradaEntrega);

  // A missing file raises and keeps the INI object in use.
  fb::IniFile* antes = &nfe.ConfigINI();
  // The folder nao does not exist, so the name resolves to the default nfeConfig.ini, and the
  // message quotes that one. It is missing too, because this test wrote only vazio.ini.
  EXPECT_EQ(Mensagem<EqbkConfigINIException>([&] { nfe.LoadConfig((tmp.path() / "nao" / "ha.ini").string()); }),
            "Arquivo " + prog + "nfeConfig.ini não foi encontrado");
  EXPECT_EQ(&nfe.ConfigINI(), antes);

  struct Caso {
    const char* chave;
    const char* valor;
    std::string mensagem;
  } casos[] = {
      {"VersaoManual", "6.1",
       "Erro ao carregar configurações: Versão do Manual informada: 6.1 não é suportada. \rUtilize: 2.0.2a, 3.0, 4.0, 5.0, 5.0a ou 6.0"},
      {"ModoOperacao", "DPEC",
       "Erro ao carregar configurações: Modo Operação informado: DPEC não é suportado. \rUtilize: Normal, EPEC, SVCAN ou SVCRS"},
      {"UF", "ZZ", "Erro ao carregar configurações: a sigla da UF ZZ, é inválida."},
  };
  for (const auto& c : casos) {
    // A new object for each case keeps the bad values apart, so one message cannot hide another.
    fb::IniFile ini;
    ini.writeString("NFE", c.chave, c.valor);
    // Loading turns the different errors into one exception type with a common prefix; the UF text
    // is the one SetUF raises as EqbkCheckParams.
    EXPECT_EQ(Mensagem<EqbkNFeConfigException>([&] { nfe.LoadConfigContent(&ini); }), c.mensagem);
  }
  fb::IniFile ini;
  // The environment is stored as a number, 1 for production, and the operation mode is matched
  // without regard to letter case.
  ini.writeString("NFE", "Ambiente", "1");
  ini.writeString("NFE", "ModoOperacao", "svcan");
  nfe.LoadConfigContent(&ini);
  EXPECT_EQ(nfe.Ambiente, akProducao);
  EXPECT_EQ(nfe.ModoOperacao, moSVCAN);
  // Afterwards the component holds an in-memory object of its own.
  EXPECT_TRUE(nfe.ConfigINI().inMemory());
  EXPECT_EQ(Mensagem<EqbkConfigINIException>([&] { nfe.SaveConfigContent(nullptr); }),
            "O parâmetro não pode ser nil para realizar o SaveConfig");
}

// The robot deletes the file before each set-up, and the DPEC component writes its own section
// into it through another object: the component's INI object sees both.
TEST_F(NFeComponentTest, ConfigurationFileChangedUnderItsObject) {
  fs::path arquivo = prog + "nfeConfig.ini";
  TqbkNFe nfe;
  nfe.SetUF("SP");
  nfe.CNPJ = "11111111111111";
  nfe.SaveConfig("");
  fs::remove(arquivo);
  nfe.CNPJ = "22222222222222";
  // UF has not changed since the first save, yet it must be in the new file: a save writes the
  // full set of settings, not just the changed ones.
  nfe.SaveConfig("");
  fb::IniFile depois(arquivo);
  EXPECT_EQ(depois.readString("NFE", "CNPJ"), "22222222222222");
  EXPECT_EQ(depois.readString("NFE", "UF"), "SP");

  fb::IniFile dpec(arquivo);
  dpec.writeString("DPEC", "ArquivoServidores", "dpec.ini");
  dpec.save();
  // The component's object was loaded before the other one saved, so it has to notice the change
  // on disk when it is read.
  EXPECT_EQ(nfe.ConfigINI().readString("DPEC", "ArquivoServidores"), "dpec.ini");
  // Writing from an outdated copy here would erase the DPEC section.
  nfe.SaveConfig("");
  EXPECT_EQ(fb::IniFile(arquivo).readString("DPEC", "ArquivoServidores"), "dpec.ini");

  // ObterArquivoConfig's rules.
  fs::create_directories(tmp.path() / "cfg");
  // Empty text gives the default file, an existing folder gets nfeConfig.ini appended, and a path
  // inside an existing folder is taken even if the file is not there yet. A bare name goes under
  // the program folder, and a path in a folder that does not exist falls back to the default.
  EXPECT_EQ(nfe.ObterArquivoConfig(""), prog + "nfeConfig.ini");
  EXPECT_EQ(nfe.ObterArquivoConfig((tmp.path() / "cfg").string()), (tmp.path() / "cfg").string() + "/nfeConfig.ini");
  EXPECT_EQ(nfe.ObterArquivoConfig((tmp.path() / "cfg" / "novo.ini").string()), (tmp.path() / "cfg" / "novo.ini").string());
  EXPECT_EQ(nfe.ObterArquivoConfig("outro.ini"), prog + "outro.ini");
  EXPECT_EQ(nfe.ObterArquivoConfig("/nao/existe/"), prog + "nfeConfig.ini");
}
