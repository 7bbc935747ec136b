/*
 * Exercises the concrete part of the NFS-e component base: the server object created on first
 * access, the path properties, the configuration round trip, servers files, logs, templates,
 * schema validation and mail. A temporary folder serves as both home and program folder, so
 * expected paths are built from raiz and files written there are the ones the component finds.
 * Platform settings, the credential cache and the error-log folder belong to the process, so the
 * fixture sets them up and resets them around each test. HTTPS and SMTP go to local Python
 * servers, which record what they receive.
 */
#include "fiscal/nfse/qbkNFSeKarst.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/platform/TestPki.h"
#include "tests/platform/TestServers.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// The abstract operations filled with nothing: what is under test is the base.
class ComponenteTeste : public TqbkNFSeKarst {
 public:
  void SetCidade(const std::string& v) override { cidade_ = v; }
  // The name that AbrirConfigINI falls back on when it is given an empty one; the tests expect it
  // under the program folder.
  std::string RetornaNomeArquivoConfiguracao() override { return "nfseConfig.ini"; }
  void CarregarListaCidades() override {}
  void Imprimir(const std::string&) override {}
  void Visualizar(const std::string&) override {}
  void Editar(const std::string&) override {}
  void Exportar(const std::string&) override {}
  void ValidarAssinatura(std::string&) override {}
  void ValidarAssinaturaPorId(std::string&, const std::string&) override {}
};

// The message of the exception of class E that f raises; "(nenhum erro)" or "(outra classe)".
template <typename E, typename F>
std::string erro(F&& f) {
  // Folds class and message into one string, so a single comparison checks both. E is caught by
  // reference, so classes derived from it match too, and any other exception yields the marker
  // text rather than ending the test.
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

using nfsetest::modo;

const std::string kNs = "http://www.abrasf.org.br/nfse.xsd";

std::string lote(const std::string& discriminacao = "Servico de consultoria") {
  // The description is inserted as it comes, so markup characters must already be escaped by the
  // caller. The rest has to stay valid against the ABRASF 2.02 schema, because the validation test
  // expects no error for it and breaks single parts by text replacement.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio xmlns=\"" + kNs +
         "\"><LoteRps Id=\"L1\" versao=\"2.02\"><NumeroLote>1</NumeroLote><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
         "<QuantidadeRps>1</QuantidadeRps><ListaRps><Rps><InfDeclaracaoPrestacaoServico Id=\"R1\"><Rps>"
         "<IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
         "<DataEmissao>2024-05-02</DataEmissao><Status>1</Status></Rps><Competencia>2024-05-02</Competencia>"
         "<Servico><Valores><ValorServicos>100.00</ValorServicos></Valores><IssRetido>2</IssRetido>"
         "<ItemListaServico>17.01</ItemListaServico><Discriminacao>" +
         discriminacao +
         "</Discriminacao><CodigoMunicipio>4106902</CodigoMunicipio><ExigibilidadeISS>1</ExigibilidadeISS></Servico>"
         "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador>"
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
         "</InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

// Gives each test an empty folder and platform settings that point to it. The order in SetUp
// matters: the settings must be in place before a component resolves a path or opens the
// certificate store.
class NFSeKarst : public ::testing::Test {
 protected:
  void SetUp() override {
    pki = &testpki::sharedPki();
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();  // the robot's program folder is its home
    s.programDir = dir.path();
    // Makes the local HTTPS server's certificate acceptable, since it is issued by the test
    // authority.
    s.caBundle = pki->caCert().string();
    s.timeoutPadraoMs = 15000;
    fb::platform::setPlatformSettings(s);
    // Credentials cached by an earlier test would otherwise survive into this one, although the
    // folder and store have changed.
    fb::platform::clearCredentialCache();
    // Ends in a slash so that expected paths can be written as raiz + name.
    raiz = dir.path().string() + "/";
  }
  void TearDown() override {
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
    SetNFSeErrorLogFolder("");
  }
  void importarEmpresa() {
    // The store folder is taken from the current settings, so this works only after SetUp. Tests
    // that look a certificate up by name call it first; those that use a file do not need it.
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(pki->empresaP12(), testpki::kSenhaEmpresa);
  }
  // Every file under the folder, concatenated (to look for secrets).
  std::string tudo() const {
    // The .chave-pin file is left out, so a search of this text says nothing about that file's
    // content.
    std::string t;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().filename() != ".chave-pin") t += fb::readFile(e.path());
    return t;
  }

  TempDir dir;
  std::string raiz;
  // Points to key material shared by the whole test program; the fixture does not own it.
  const testpki::Pki* pki = nullptr;
};

}  // namespace

// ---- the outside-server objects -------------------------------------------------------------------

TEST_F(NFSeKarst, FirstServerAccessFixesSecureConnectionKeepsTheKindThenEveryAccessPushesTheSettings) {
  // Two values are set before the first access and treated differently by it: the smart-card kind
  // survives, while the secure connection set to false is turned back on.
  ComponenteTeste c;
  EXPECT_EQ(c.GetTipoCertificado(), ckFile);
  c.SetTipoCertificado(ckSmartCard);
  c.SetConexaoSegura(false);
  // The setters alone must not create the server object; only the access on the next line does.
  EXPECT_FALSE(c.KarstXCriado());
  auto& x = c.GetKarstX();
  EXPECT_EQ(c.GetTipoCertificado(), ckSmartCard);
  EXPECT_TRUE(c.GetConexaoSegura());
  EXPECT_EQ(x.SignerSettings().Opcao, 3);
  EXPECT_EQ(x.TipoDocumento, "NFSE");
  // With no templates folder assigned, the signer gets the bare default folder text. After
  // SetDiretorioTemplates it gets the full path of ElementosPermitidos.bin instead.
  EXPECT_EQ(x.SignerSettings().ArquivoElementosPermitidos, "Templates\\");

  // Values assigned afterwards stay, and every access pushes them.
  c.SetTipoCertificado(ckLocalMachine);
  c.SetConexaoSegura(false);
  c.SetPinCode("1234");
  c.SetProxy("http://proxy:3128");
  c.SetUsuario("usuario-proxy");
  c.SetSenha("senha-proxy");
  c.SetTimeOut(2500);
  c.SetIgnoreInvalidCertificates(true);
  c.SetDiretorioTemplates(raiz + "T");
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  c.SetSenhaCertificado("s");
  // Called for its effect: the setters above change only the component, and this access copies
  // their values into the object that x already refers to.
  c.GetKarstX();
  const auto& sig = x.SignerSettings();
  const auto& http = x.HttpSettings();
  EXPECT_EQ(c.GetTipoCertificado(), ckLocalMachine);
  EXPECT_EQ(sig.TipoCertificado, ckLocalMachine);
  EXPECT_EQ(http.TipoCertificado, ckLocalMachine);
  // Unlike at the first access, the false assigned afterwards is respected.
  EXPECT_FALSE(http.ConexaoSegura);
  EXPECT_EQ(sig.PinCode, "1234");
  EXPECT_EQ(http.PinCode, "1234");
  EXPECT_EQ(http.Proxy, "http://proxy:3128");
  EXPECT_EQ(http.Usuario, "usuario-proxy");
  EXPECT_EQ(http.Senha, "senha-proxy");
  EXPECT_EQ(http.TimeOut, 2500);
  EXPECT_TRUE(http.IgnoreInvalidCertificates);
  EXPECT_EQ(sig.ArquivoElementosPermitidos, raiz + "T/ElementosPermitidos.bin");
  // The list's text closes its last line too, so a single name reaches the signer followed by a
  // line break.
  EXPECT_EQ(sig.NomeCertificado, std::string(testpki::kNomeEmpresa) + "\r\n");
  EXPECT_EQ(http.NomeCertificado, sig.NomeCertificado);
  EXPECT_EQ(http.SenhaCertificado, "s");
  EXPECT_EQ(sig.CaminhoCertificado, "");
  // Later accesses return the same object, so references taken from it stay usable.
  EXPECT_EQ(&c.GetKarstX(), &x);
}

TEST_F(NFSeKarst, CertificateCheckReportsTheCertificateAndWrapsFailures) {
  // The checks by name below read the certificate store, so the company's certificate has to be
  // there first.
  importarEmpresa();
  ComponenteTeste c;
  std::vector<std::string> vistos;
  c.SetOnCheckCertificate([&](const std::string& nome) { vistos.push_back(nome); });
  c.VerificarCertificado();  // nothing configured: nothing done
  EXPECT_FALSE(c.KarstXCriado());

  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  c.VerificarCertificado();
  EXPECT_EQ(vistos, std::vector<std::string>{testpki::kNomeEmpresa});

  // Starts with an old entry to show that listing replaces the content of the caller's list
  // instead of adding to it.
  TqbkStringList nomes;
  nomes.Add("antigo");
  c.ListarCertificados(&nomes);
  EXPECT_EQ(nomes.Strings(), std::vector<std::string>{testpki::kNomeEmpresa});
  EXPECT_EQ(erro<EqbkNFSeCheckParams>([&] { c.ListarCertificados(nullptr); }), "A lista do certificado não foi instanciada. ");
  EXPECT_TRUE(c.SelecionarCertificado(testpki::kNomeEmpresa));
  EXPECT_FALSE(c.SelecionarCertificado("NINGUEM LTDA"));
  // Holds only while the test certificate is still within its validity.
  EXPECT_GT(c.ObterValidadeCertificado(), fb::DateTime::now());

  // A wrong password, a smart card whose module is not there and an unknown name:
  // EqbkCertStoreException with the layer's message, and never the password.
  ComponenteTeste errado;
  errado.SetCaminhoCertificado(pki->empresaP12().string());
  errado.SetSenhaCertificado("senha-errada-999");
  std::string m = erro<EqbkCertStoreException>([&] { errado.VerificarCertificado(); });
  EXPECT_NE(m.find("Senha incorreta"), std::string::npos) << m;
  EXPECT_EQ(m.find("senha-errada-999"), std::string::npos) << m;

  // Starts from the current settings and changes only the module path, so the home folder and the
  // store stay usable for the component that follows.
  auto s = fb::platform::currentPlatformSettings();
  s.pkcs11Modulo = (dir.path() / "sem-modulo.so").string();
  fb::platform::setPlatformSettings(s);
  ComponenteTeste cartao;
  cartao.GetKarstX();
  cartao.SetTipoCertificado(ckSmartCard);
  cartao.GetCertStrings().SetText(testpki::kNomeEmpresa);
  // The two commands run while this list is being built; the loop then checks that both fail with
  // the same explanation, whichever of them meets the missing module.
  for (const std::string& m : {erro<EqbkCertStoreException>([&] { cartao.VerificarCertificado(); }),
                               erro<EqbkCertStoreException>([&] { cartao.ObterValidadeCertificado(); })})
    EXPECT_NE(m.find("Módulo PKCS#11 do cartão ou token não encontrado"), std::string::npos) << m;

  // Back to the default kind, with a name that the store does not hold.
  ComponenteTeste desconhecido;
  desconhecido.GetCertStrings().SetText("NINGUEM LTDA");
  EXPECT_NE(erro<EqbkCertStoreException>([&] { desconhecido.VerificarCertificado(); }), "(nenhum erro)");
  EXPECT_EQ(tudo().find("senha-errada-999"), std::string::npos);
}

// Makes the same call twice, with the certificate taken from a PKCS#12 file and then found by name
// in the store, and reads the server's record to see what was presented.
TEST_F(NFSeKarst, RequestWithTheComponentsClientCertificateFromFileThenFromTheStore) {
  TestServer srv("tests/platform/servers/https_server.py",
                 {"--cert", pki->serverCert().string(), "--key", pki->serverKey().string(), "--ca",
                  pki->caCert().string(), "--record", (dir / "pedido.json").string()});
  const std::string url = srv.url("https", "/soap/ok");
  {
    // Lives in its own block, so the first component is gone before the certificate is imported
    // and the second one starts from nothing.
    ComponenteTeste c;
    c.SetCaminhoCertificado(pki->empresaP12().string());
    c.SetSenhaCertificado(testpki::kSenhaEmpresa);
    std::string r = c.GetKarstX().ChamarServico(url, "<e/>", "urn:acao", "", "");
    EXPECT_NE(r.find("<cStat>107</cStat>"), std::string::npos) << r;
    // The name comes from the client certificate, so finding it in the record proves that the
    // certificate was presented during the handshake.
    EXPECT_NE(fb::readFile(dir / "pedido.json").find("EMPRESA TESTE LTDA"), std::string::npos);
  }
  // Without this the second half could read the first request's record and pass without a new one
  // having been written.
  fs::remove(dir / "pedido.json");
  importarEmpresa();
  ComponenteTeste c;
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  std::string r = c.GetKarstX().ChamarServico(url, "<e/>", "urn:acao", "", "");
  EXPECT_NE(r.find("<cStat>107</cStat>"), std::string::npos) << r;
  EXPECT_NE(fb::readFile(dir / "pedido.json").find("text/xml"), std::string::npos) << "SOAP 1.1";
  // Secure connection on (the first access set it): a plain address is refused.
  EXPECT_THROW(c.GetKarstX().ChamarServico("http://127.0.0.1:1/x", "<e/>", "a", "", ""), fb::platform::EKarstError);
}

// ---- properties -----------------------------------------------------------------------------------

TEST_F(NFSeKarst, FolderAndFileProperties) {
  // Goes through each folder property unset, relative and absolute. Backslashes and relative names
  // are accepted on the way in, while resolved values come back with forward slashes under raiz.
  ComponenteTeste c;
  // Servers files: the default names, resolved against the program folder once they exist.
  EXPECT_EQ(c.GetArquivoServidoresHom(), "nfseServidoresHom.ini");
  // The getter looks at the disk when it is called: the same property gives the bare name before
  // this file exists and the full path after. The production name stays bare because its file is
  // not created.
  gravar(dir / "nfseServidoresHom.ini", "[CURITIBA]\n");
  EXPECT_EQ(c.GetArquivoServidoresHom(), raiz + "nfseServidoresHom.ini");
  EXPECT_EQ(c.GetArquivoServidoresProd(), "nfseServidoresProd.ini");

  EXPECT_EQ(c.GetDiretorioLog(), "Log\\");
  // A leading backslash does not make the path absolute here: the folder lands under the program
  // folder. It is returned without a closing slash, unlike the schemas and templates folders.
  c.SetDiretorioLog("\\Registros");
  EXPECT_EQ(c.GetDiretorioLog(), raiz + "Registros");
  c.SetDiretorioLog("");
  EXPECT_EQ(c.GetDiretorioLog(), "Log\\");

  EXPECT_EQ(c.GetDiretorioEsquemas(), "Esquemas\\");
  // An absolute folder is kept where it is and only gains the closing slash.
  c.SetDiretorioEsquemas("/opt/esquemas");
  EXPECT_EQ(c.GetDiretorioEsquemas(), "/opt/esquemas/");

  // The templates folder keeps the allowed-elements file's path and reads back the folder.
  EXPECT_EQ(c.GetDiretorioTemplates(), raiz + "Templates/");
  c.SetDiretorioTemplates("/opt/T");
  EXPECT_EQ(c.GetDiretorioTemplates(), "/opt/T/");
  EXPECT_EQ(c.GetKarstX().SignerSettings().ArquivoElementosPermitidos, "/opt/T/ElementosPermitidos.bin");
  // A relative folder with a trailing backslash: "Modelos\\" becomes raiz + "Modelos/", with one
  // separator at the end.
  c.SetDiretorioTemplates("Modelos\\");
  EXPECT_EQ(c.GetDiretorioTemplates(), raiz + "Modelos/");

  // The error-log folder: the program folder's LogErro/ until set (and created); a blank value
  // selects the program folder; what is set is the family's error-log folder too.
  EXPECT_EQ(c.GetDiretorioLogErro(), raiz + "LogErro/");
  // Reading the property was enough to create the folder; nothing has been logged yet.
  EXPECT_TRUE(fs::is_directory(dir / "LogErro"));
  c.SetDiretorioLogErro("  ");
  EXPECT_EQ(c.GetDiretorioLogErro(), raiz);
  c.SetDiretorioLogErro("Erros");
  EXPECT_EQ(c.GetDiretorioLogErro(), raiz + "Erros/");
  EXPECT_TRUE(fs::is_directory(dir / "Erros"));
  EXPECT_EQ(NFSeErrorLogFolder(), raiz + "Erros/");
  // Only constructed, never thrown: building the exception is what writes the line to the log, so
  // the folder must be set before this point.
  EqbkNFSeCheckParams("registrado");
  EXPECT_NE(fb::readFile(dir / "Erros" / "nfse_exception.log").find("EqbkNFSeCheckParams : registrado"), std::string::npos);

  // Owned objects: the writers copy.
  TqbkStringList erros;
  erros.SetText("a\r\nb");
  c.SetErrosValidador(erros);
  // Emptying the source after the assignment shows that the component holds its own copy. The
  // change to e.ServidorSmtp below does the same for the mail settings.
  erros.Clear();
  EXPECT_EQ(c.GetErrosValidador().Text(), "a\r\nb\r\n");
  TqbkEmailSettings e;
  e.ServidorSmtp = "smtp.empresa.com.br";
  c.SetEmailSettings(e);
  e.ServidorSmtp = "outro";
  EXPECT_EQ(c.GetEmailSettings().ServidorSmtp, "smtp.empresa.com.br");
}

TEST_F(NFSeKarst, CertificatePathAndTheNameList) {
  ComponenteTeste c;
  std::string mudou;
  // The callback gets the text as assigned, without the closing line break that Text() adds.
  c.GetCertStrings().SetOnTextChange([&](const std::string& t) { mudou = t; });
  c.GetCertStrings().SetText("A\r\nB");
  EXPECT_EQ(mudou, "A\r\nB");
  EXPECT_EQ(c.GetCertStrings().Count(), 2);

  // A missing file raises and changes nothing; an existing one empties the names; an empty
  // value keeps the path and the names.
  EXPECT_EQ(erro<EqbkNFSeFileNotFoundException>([&] { c.SetCaminhoCertificado(raiz + "nao-existe.p12"); }),
            "Caminho do certificado não existe");
  EXPECT_EQ(c.GetCaminhoCertificado(), "");
  EXPECT_EQ(c.GetCertStrings().Count(), 2);

  c.SetCaminhoCertificado(pki->empresaP12().string());
  EXPECT_EQ(c.GetCaminhoCertificado(), pki->empresaP12().string());
  // A certificate file takes the place of the names, so setting a valid path drops both of them.
  EXPECT_EQ(c.GetCertStrings().Count(), 0);

  // The reverse does not hold: assigning a name leaves the path alone, so both can be set at once.
  c.GetCertStrings().SetText("C");
  c.SetCaminhoCertificado("");
  EXPECT_EQ(c.GetCaminhoCertificado(), pki->empresaP12().string());
  EXPECT_EQ(c.GetCertStrings().Text(), "C\r\n");

  // A relative path is taken against the program folder.
  fs::copy_file(pki->outraP12(), dir / "outra.p12");
  // The file exists only under the program folder, so accepting it proves where it was looked for.
  // The getter still returns the text as given, not the resolved path.
  c.SetCaminhoCertificado("outra.p12");
  EXPECT_EQ(c.GetCaminhoCertificado(), "outra.p12");
}

// ---- configuration file ---------------------------------------------------------------------------

namespace {

// A configuration written by hand, in the reading order, with a plain password.
std::string configuracaoManual(const std::string& p12) {
  // Key order matters: NomeCertificado stands before CaminhoCertificado, whose assignment empties
  // the names, so the name given here is lost. The certificate kind is an unknown word on purpose,
  // and the log folder and mail timeout are left out so that their defaults show. Usuario and
  // Senha appear in both sections, for the proxy and for the mail server.
  return "[NFSE]\r\n"
         "TipoCertificado=qualquer\r\n"
         "PINCODE=4321\r\n"
         "NomeCertificado=NOME IGNORADO\r\n"
         "CaminhoCertificado=" + p12 + "\r\n"
         "SenhaCertificado=senha-empresa-123\r\n"
         "CNPJ=11222333000181\r\n"
         "Ambiente=1\r\n"
         "ValidarEsquema=1\r\n"
         "DiretorioLogErro=Erros\r\n"
         "HttpLibs=wininet\r\n"
         "ArquivoServidoresHom=servidores\\hom.ini\r\n"
         "DiretorioTemplates=Templates\\NFSe\r\n"
         "DiretorioEsquemas=Esquemas\\NFSe\r\n"
         "Proxy=http://proxy.empresa:3128\r\n"
         "Usuario=usuario-proxy\r\n"
         "Senha=senha-do-proxy\r\n"
         "[MAIL]\r\n"
         "Servidor=smtp.empresa.com.br\r\n"
         "EmailRemetente=nfse@empresa.com.br\r\n"
         "EmailDestinatario=fiscal@empresa.com.br\r\n"
         "Assunto=Nota de serviço\r\n"
         "Mensagem=Segue a nota\r\n"
         "Usuario=nfse@empresa.com.br\r\n"
         "Senha=senha-do-smtp\r\n"
         "Porta=587\r\n"
         "Autenticacao=1\r\n"
         "CCo=copia@empresa.com.br\r\n"
         "IsContentHTML=1\r\n";
}

// The file's text with the folder and the encoded secrets (a new nonce each write) replaced.
std::string normalizado(const fs::path& arquivo, const std::string& raiz) {
  // The temporary folder differs from run to run, so its path has to go before the text can equal
  // a stored file.
  std::string t = fb::replaceAll(fb::readFile(arquivo), raiz, "<PASTA>/");
  // The character class is the base64 alphabet, so the match stops at the line break and leaves
  // the next key untouched.
  return std::regex_replace(t, std::regex("PIN1:[A-Za-z0-9+/=]+"), "PIN1:<cifrado>");
}

}  // namespace

TEST_F(NFSeKarst, ConfigurationWrittenReadBackAndWrittenAgainEqualsTheGoldenFile) {
  // Copied into the test's folder so that the path written to the configuration begins with raiz
  // and is normalised with the others.
  fs::copy_file(pki->empresaP12(), dir / "empresa.p12");
  gravar(dir / "nfseConfig.ini", configuracaoManual(raiz + "empresa.p12"));
  // Starts out readable by others, so that the tightening to 0600 on saving can be seen.
  fs::permissions(dir / "nfseConfig.ini", fs::perms(0644));

  ComponenteTeste a;
  // The section and the file must both be set before loading. The empty name stands for the
  // default file in the program folder, and false requires it to exist already.
  a.SetIniSection("NFSE");
  a.AbrirConfigINI("", false);
  a.LoadConfig();
  // What the hand-written file says, plain passwords taken as written.
  EXPECT_EQ(a.GetTipoCertificado(), ckFile);
  EXPECT_EQ(a.GetPinCode(), "4321");
  EXPECT_EQ(a.GetCertStrings().Count(), 0) << "the path is read after the names";
  // The password in the hand-written text and this constant must be kept equal, because the file
  // repeats it literally.
  EXPECT_EQ(a.GetSenhaCertificado(), testpki::kSenhaEmpresa);
  EXPECT_EQ(a.GetAmbiente(), akProducao);
  EXPECT_EQ(a.GetDiretorioLog(), raiz + "Log") << "a missing key is the program folder's Log";
  EXPECT_TRUE(a.GetValidarEsquemaAntesEnvio());
  EXPECT_EQ(a.GetSenha(), "senha-do-proxy");
  EXPECT_EQ(a.GetEmailSettings().Senha, "senha-do-smtp");
  // The file has no timeout key in its mail section, so this is the default.
  EXPECT_EQ(a.GetEmailSettings().TimeOut, 30000);
  EXPECT_TRUE(a.GetEmailSettings().IsContentHTML);
  // Derived from the schemas folder just read: "Esquemas\\NFSe" plus a fixed tail, left relative
  // and with its backslashes.
  EXPECT_EQ(a.GetArquivoCamposCustomizados(), "Esquemas\\NFSe\\QuillNFSe\\nfseCustomizadosImpressao.ini");
  a.SaveConfig();
  EXPECT_EQ(modo(dir / "nfseConfig.ini"), 0600u) << "a file created 0644 is a secret file once written";

  // Taken now because the second component writes over the same file; the copy allows the two
  // results to be compared.
  const std::string primeiro = normalizado(dir / "nfseConfig.ini", raiz);

  // Read back into a fresh component and written again: over the same file (whose keys keep the
  // hand-written order, the others following), then to a new file (the writing order).
  ComponenteTeste b;
  b.SetIniSection("NFSE");
  b.AbrirConfigINI(raiz + "nfseConfig.ini", false);
  b.LoadConfig();
  EXPECT_EQ(b.GetPinCode(), "4321");
  EXPECT_EQ(b.GetSenhaCertificado(), testpki::kSenhaEmpresa);
  EXPECT_EQ(b.GetSenha(), "senha-do-proxy");
  EXPECT_EQ(b.GetEmailSettings().Senha, "senha-do-smtp");
  b.SaveConfig();
  // Opening another file does not reload anything: the component still holds the values read
  // before and writes them to the new file. True allows a file that does not exist yet.
  b.AbrirConfigINI(raiz + "copia.ini", true);
  b.SaveConfig();
  EXPECT_EQ(modo(dir / "copia.ini"), 0600u);

  const fs::path dados = fs::path(FISCO_SOURCE_DIR) / "tests/nfse/data";
  EXPECT_EQ(primeiro, fb::readFile(dados / "nfseConfig.sobrescrito.ini"));
  // Loading and saving again must change nothing beyond the encoded secrets, so repeated saves do
  // not make the file drift.
  EXPECT_EQ(normalizado(dir / "nfseConfig.ini", raiz), primeiro);
  EXPECT_EQ(normalizado(dir / "copia.ini", raiz), fb::readFile(dados / "nfseConfig.novo.ini"));
  // No password or PIN in any file written (configuration files and logs alike).
  for (const char* segredo : {"PINCODE=4321", "senha-empresa-123", "senha-do-proxy", "senha-do-smtp"})
    EXPECT_EQ(tudo().find(segredo), std::string::npos) << segredo;
}

TEST_F(NFSeKarst, CertificateKindWordsEnvironmentAndNameLines) {
  // Each row gives the word read, the kind it selects and the word written back under Repositorio.
  // Words match without regard to case, and an empty or unknown one falls back to ckFile, which is
  // saved as CURRENT_USER_STORE.
  struct Caso {
    const char* tipo;
    TCertificadoKind lido;
    const char* repositorio;
    // A null pointer leaves the key out of the text. Only "1" selects production: a missing key,
    // "2" and the unknown "7" all give homologation, and saving turns them into "2".
    const char* ambiente;
    TAmbienteKind ambienteLido;
  } casos[] = {
      {"MEMORY", ckMemory, "MEMORY_STORE", "1", akProducao},
      {"localmachine", ckLocalMachine, "LOCAL_MACHINE_STORE", "2", akHomologacao},
      {"FILE", ckFile, "CURRENT_USER_STORE", nullptr, akHomologacao},
      {"", ckFile, "CURRENT_USER_STORE", "1", akProducao},
      {"ARQUIVO", ckFile, "CURRENT_USER_STORE", "7", akHomologacao},
      {"ActiveDirectory", ckActiveDiretory, "ACTIVE_DIRECTORY_USER_STORE", "2", akHomologacao},
      {"SMARTCARD", ckSmartCard, "SMART_CARD_USER_STORE", "2", akHomologacao},
  };
  for (const auto& k : casos) {
    std::string texto = std::string("[NFSE]\r\nTipoCertificado=") + k.tipo + "\r\n";
    if (k.ambiente) texto += std::string("Ambiente=") + k.ambiente + "\r\n";
    fb::IniFile ini;
    ini.loadFromText(texto);
    ComponenteTeste c;
    c.SetIniSection("NFSE");
    // Needed although ini is also passed to the calls below: without it LoadConfig(&ini) and
    // SaveConfig(&ini) raise, as the failures test shows.
    c.SetConfigINI(&ini);
    c.LoadConfig(&ini);
    // The kind read is the kind kept: the first server access leaves it, and it is saved back.
    c.GetKarstX();
    EXPECT_EQ(c.GetTipoCertificado(), k.lido) << k.tipo;
    EXPECT_EQ(c.GetKarstX().SignerSettings().TipoCertificado, k.lido) << k.tipo;
    EXPECT_EQ(c.GetAmbiente(), k.ambienteLido) << k.tipo;
    // The list's text is "PRIMEIRO\r\nSEGUNDO\r\n", so there are two line breaks to deal with when
    // it goes into a single INI value.
    c.GetCertStrings().SetText("PRIMEIRO\r\nSEGUNDO");
    c.SaveConfig(&ini);
    EXPECT_EQ(ini.readString("NFSE", "Repositorio"), k.repositorio) << k.tipo;
    EXPECT_EQ(ini.readString("NFSE", "Ambiente"), k.ambienteLido == akProducao ? "1" : "2") << k.tipo;
    // Joined where the first line break was; the second is written as a blank, so that it can
    // never start another key.
    EXPECT_EQ(ini.readString("NFSE", "NomeCertificado"), "PRIMEIROSEGUNDO ");
    // With no path assigned the key is left out altogether, not written with an empty value.
    EXPECT_FALSE(ini.valueExists("NFSE", "CaminhoCertificado"));
  }
}

// Follows one component from having no configuration, through a file that is not there, to a load
// that stops half-way. The steps build on each other, so their order has to stay.
TEST_F(NFSeKarst, ConfigurationFailures) {
  ComponenteTeste c;
  c.SetIniSection("NFSE");
  fb::IniFile ini;
  const std::string semLoad =
      "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.";
  const std::string semSave =
      "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.";
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.LoadConfig(); }), semLoad);
  // Passing an ini is not enough while the component has none of its own: the message is the same
  // as without an argument.
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.LoadConfig(&ini); }), semLoad);
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.SaveConfig(); }), semSave);
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.SaveConfig(&ini); }), semSave);

  // With false a missing file raises, and the message shows the default name already resolved
  // against the program folder.
  EXPECT_EQ(erro<EqbkException>([&] { c.AbrirConfigINI("", false); }),
            "Arquivo de configuração \"" + raiz + "nfseConfig.ini\" não foi encontrado");
  // The failed opening leaves no half-made object behind.
  EXPECT_EQ(c.GetConfigINI(), nullptr);
  c.AbrirConfigINI("", true);
  EXPECT_EQ(c.GetConfigFileName(), raiz + "nfseConfig.ini");
  // Opening with true accepted the missing name but created no file, so loading still fails until
  // something has been saved there.
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.LoadConfig(); }),
            "Arquivo ini de configuração não foi encontrado em " + raiz + "nfseConfig.ini");
  // The cast gives the null the type of the overload that takes an ini, whose message differs from
  // that of the call without arguments.
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.LoadConfig(static_cast<fb::IniFile*>(nullptr)); }),
            "O parâmetro não pode ser nil para realizar o LoadConfig");
  EXPECT_EQ(erro<EqbkConfigINIException>([&] { c.SaveConfig(static_cast<fb::IniFile*>(nullptr)); }),
            "O parâmetro não pode ser nil para realizar o SaveConfig");
  c.FreeConfigINI();
  EXPECT_EQ(c.GetConfigFileName(), "nfseConfig.ini") << "not there yet: as it is";

  // A certificate path naming no file stops the loading at that key; the keys before it stay.
  ini.loadFromText("[NFSE]\r\nTipoCertificado=MEMORY\r\nPINCODE=9999\r\nNomeCertificado=UM NOME\r\n"
                   "CaminhoCertificado=falta.p12\r\nCNPJ=11222333000181\r\n");
  c.GetKarstX();
  c.SetConfigINI(&ini);
  // Keys are read in a fixed order and assigned one by one, with no rollback. The kind, the PIN
  // and the name come before the path and are kept; CNPJ comes after it and is never reached.
  EXPECT_EQ(erro<EqbkNFSeFileNotFoundException>([&] { c.LoadConfig(&ini); }), "Caminho do certificado não existe");
  EXPECT_EQ(c.GetTipoCertificado(), ckMemory);
  EXPECT_EQ(c.GetPinCode(), "9999");
  // The path's setter raises before it empties the names, so the name read just before it
  // survives.
  EXPECT_EQ(c.GetCertStrings().Text(), "UM NOME\r\n");
  EXPECT_EQ(c.GetCNPJ(), "");

  // The root's classes write no error-log line.
  EXPECT_FALSE(fs::exists(dir / "nfse_exception.log") &&
               fb::readFile(dir / "nfse_exception.log").find("EqbkConfigINIException") != std::string::npos);
}

// ---- servers INI ----------------------------------------------------------------------------------

TEST_F(NFSeKarst, ServersFileFollowsTheEnvironment) {
  // The environment chooses which of the two servers files is read, and changing it makes the next
  // access read the other one.
  ComponenteTeste c;
  c.SetAmbiente(akHomologacao);
  // No file name has been assigned, so the default one is looked for, and the message gives its
  // full path.
  EXPECT_EQ(erro<EqbkNFSeFileNotFoundException>([&] { c.CarregarServidores(); }),
            "O arquivo de servidores informado não existe: " + raiz + "nfseServidoresHom.ini");
  gravar(dir / "Servidores" / "Hom.ini", "[CURITIBA]\r\nRecepcionarLoteRps=https://hom.curitiba/ws\r\n");
  gravar(dir / "Servidores" / "Prod.ini", "[CURITIBA]\r\nRecepcionarLoteRps=https://curitiba/ws\r\n");
  c.SetArquivoServidoresHom("servidores\\hom.ini");  // found without regard to case
  c.SetArquivoServidoresProd(raiz + "Servidores/Prod.ini");

  // Kept as a pointer to compare identities: a second access in the same environment must not load
  // the file again. It is not used after the environment changes.
  const fb::IniFile* hom = &c.GetIniServidores();
  EXPECT_EQ(hom->readString("CURITIBA", "RecepcionarLoteRps"), "https://hom.curitiba/ws");
  EXPECT_EQ(&c.GetIniServidores(), hom) << "the same environment keeps the object";
  c.SetAmbiente(akProducao);
  EXPECT_EQ(c.GetIniServidores().readString("CURITIBA", "RecepcionarLoteRps"), "https://curitiba/ws");
  EXPECT_EQ(c.GetIniServidores().fileName(), dir / "Servidores" / "Prod.ini");
}

// ---- logs and templates ---------------------------------------------------------------------------

TEST_F(NFSeKarst, RequestLogsGoUnderTheHomesLogFolderByDefault) {
  // Has no log-folder key, so the test sees the default that loading sets, not a configured
  // folder.
  gravar(dir / "nfseConfig.ini", "[NFSE]\r\nCNPJ=11222333000181\r\n");
  ComponenteTeste c;
  c.SetIniSection("NFSE");
  c.AbrirConfigINI("", false);
  c.LoadConfig();
  std::vector<std::string> eventos;
  // Joins the three values with "|" so that they can be compared as one text. The file comes last,
  // which lets its path be cut out after the last bar.
  c.SetOnLog([&](const std::string& n, const std::string& id, const std::string& f) { eventos.push_back(n + "|" + id + "|" + f); });

  // With an empty file name the component composes one that ends in the id and the operation, here
  // "_123_EnvioLote.xml". When a name is given, as in the next call, it is used as it is.
  c.GravarArquivoLog("<pedido/>", "EnvioLote", "", "123");
  // Fatal, because the lines below index the first event.
  ASSERT_EQ(eventos.size(), 1u);
  const std::string arquivo = eventos[0].substr(eventos[0].rfind('|') + 1);
  EXPECT_EQ(fs::path(arquivo).parent_path(), dir / "Log");
  EXPECT_TRUE(fb::endsWith(arquivo, "_123_EnvioLote.xml")) << arquivo;
  EXPECT_EQ(fb::readFile(arquivo), "<pedido/>");
  EXPECT_TRUE(fb::startsWith(eventos[0], "EnvioLote|123|"));

  c.GravarArquivoLog("<resposta/>", "Retorno", "retorno.xml", "");
  EXPECT_EQ(fb::readFile(dir / "Log" / "retorno.xml"), "<resposta/>");

  // The reader's own default ("Log\\", nothing loaded) is the same folder.
  ComponenteTeste semConfiguracao;
  semConfiguracao.GravarArquivoLog("<outro/>", "Consulta", "consulta.xml", "");
  EXPECT_EQ(fb::readFile(dir / "Log" / "consulta.xml"), "<outro/>");

  // A log folder that cannot be made.
  gravar(dir / "arquivo", "x");
  // "arquivo" is a regular file, so no folder can be created beneath it. The message shows the
  // path with a closing slash that was not in the value assigned.
  c.SetDiretorioLog(raiz + "arquivo/Log");
  EXPECT_EQ(erro<EqbkLogException>([&] { c.GravarArquivoLog("x", "a", "", ""); }),
            "Diretório de log não pode ser criado ou está vazio: " + raiz + "arquivo/Log/");
}

TEST_F(NFSeKarst, TemplatesPreferTheCustomVariantAndIgnoreLetterCase) {
  ComponenteTeste c;
  // Stored with an upper-case extension and asked for in lower case, so the match cannot come from
  // an exact file name on a case-sensitive disk.
  gravar(dir / "Templates" / "v2.02" / "Envio.XML", "padrao");
  EXPECT_EQ(c.LoadTemplate("Templates/v2.02/envio.xml"), "padrao");
  // "custom." at every dot, the folder's included.
  gravar(dir / "Templates" / "v2custom.02" / "enviocustom.xml", "personalizado");
  // The plain file still exists, so this proves preference and not mere fallback:
  // "v2.02\\envio.xml" is tried first as "v2custom.02/enviocustom.xml".
  EXPECT_EQ(c.LoadTemplate("templates\\v2.02\\envio.xml"), "personalizado");
  // The message quotes the path as it was asked for, not resolved against the program folder.
  EXPECT_EQ(erro<EqbkTemplateNotFoundException>([&] { c.LoadTemplate("Templates/falta.xml"); }),
            "Arquivo de template não encontrado: \"Templates/falta.xml\"");

  gravar(dir / "signature_info.xml", "<Signature/>");
  EXPECT_EQ(c.GetSignatureInfo(), "<Signature/>");
  // The signature template follows the same rule, and the variant is noticed on the next read
  // although the plain file has already been read once.
  gravar(dir / "signature_infocustom.xml", "<Signature Id=\"c\"/>");
  EXPECT_EQ(c.GetSignatureInfo(), "<Signature Id=\"c\"/>");
}

// ---- schema validation ----------------------------------------------------------------------------

TEST_F(NFSeKarst, AbrasfLotValidatedAgainstANamedSchema) {
  const std::string xsd = std::string(FISCO_SCHEMAS_DIR) + "/nfse/ABRASF/2.02/nfse v202.xsd";
  ComponenteTeste c;
  // An old entry in the list tells the cases apart: it survives while validation is off and is
  // gone once a validation runs.
  c.GetErrosValidador().SetText("anterior");
  c.ValidarEsquemaXml("<sem-namespace/>", xsd);  // validation off: nothing happens
  EXPECT_EQ(c.GetErrosValidador().Text(), "anterior\r\n");

  c.SetValidarEsquemaAntesEnvio(true);
  c.ValidarEsquemaXml(lote(), xsd);
  EXPECT_EQ(c.GetErrosValidador().Count(), 0) << c.GetErrosValidador().Text();

  // Content that breaks the schema does not raise; it is reported in the list alone, so a caller
  // has to look there.
  c.ValidarEsquemaXml(fb::replaceAll(lote(), "<QuantidadeRps>1</QuantidadeRps>", "<QuantidadeRps>um</QuantidadeRps>"), xsd);
  EXPECT_NE(c.GetErrosValidador().Text().find("QuantidadeRps"), std::string::npos) << c.GetErrosValidador().Text();

  // A root element without the namespace matches no operation of the schema, and this does raise.
  // The same text is left in the list as well.
  EXPECT_EQ(erro<EqbkSchemaValidationException>([&] { c.ValidarEsquemaXml("<EnviarLoteRpsEnvio/>", xsd); }),
            "Operação não suportada para o padrão atual");
  EXPECT_EQ(c.GetErrosValidador().Text(), "Operação não suportada para o padrão atual\r\n");

  // By the document's schemaLocation inside the schemas folder; a document that names none gets
  // the layer's text.
  const fs::path origem = fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02";
  fs::create_directories(dir / "Esquemas");
  // Renamed without the blank: schemaLocation is a list separated by blanks, so "nfse v202.xsd"
  // would be read as two entries.
  fs::copy_file(origem / "nfse v202.xsd", dir / "Esquemas" / "nfse_v202.xsd");
  // Keeps its own name, so that a reference to it from the schema beside it can be resolved.
  fs::copy_file(origem / "xmldsig-core-schema20020212.xsd", dir / "Esquemas" / "xmldsig-core-schema20020212.xsd");
  // A document that does not name its schema causes no exception either; the explanation goes to
  // the list.
  c.ValidarEsquema(lote());
  EXPECT_NE(c.GetErrosValidador().Text().find("schemaLocation"), std::string::npos) << c.GetErrosValidador().Text();
  // Rewrites only the opening tag, adding the pair of namespace and file name; the file is then
  // looked for in the default schemas folder created above.
  const std::string comLocal = fb::replaceAll(
      lote(), "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"",
      "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"" + kNs + " nfse_v202.xsd\"");
  c.ValidarEsquema(comLocal);
  EXPECT_EQ(c.GetErrosValidador().Count(), 0) << c.GetErrosValidador().Text();
}

// ---- e-mail ---------------------------------------------------------------------------------------

TEST_F(NFSeKarst, MailWithTwoAttachmentsAsHtml) {
  // Made before the server starts, since the server writes the messages it receives there.
  fs::create_directories(dir / "caixa");
  TestServer srv("tests/platform/servers/smtp_sink.py", {"--mode", "plain", "--out", (dir / "caixa").string()});
  gravar(dir / "nfse.xml", "<CompNfse/>");
  gravar(dir / "nfse.pdf", "%PDF-1.4 teste");
  ComponenteTeste c;
  auto& e = c.GetEmailSettings();
  e.ServidorSmtp = "127.0.0.1";
  e.Porta = srv.port();
  e.EmailRemetente = "nfse@empresa.com.br";
  // Set to an address different from the one passed to EnviarEmail, so the record shows which of
  // the two was used.
  e.EmailDestinatario = "nao-usado@empresa.com.br";
  e.Assunto = "Nota fiscal de serviço";
  e.Mensagem = "<p>Segue a nota</p>";
  e.CC = "copia@cliente.com.br";
  e.TimeOut = 10000;
  e.IsContentHTML = true;
  TqbkStringList anexos;
  // Attachments are given by full path, while the message is expected to carry only their file
  // names.
  anexos.Add((dir / "nfse.xml").string());
  anexos.Add((dir / "nfse.pdf").string());
  EXPECT_TRUE(c.EnviarEmail("cliente@cliente.com.br", anexos));
  // The first message received is stored as 1.json, so the test must send exactly one before
  // reading it.
  const std::string r = fb::readFile(dir / "caixa" / "1.json");
  EXPECT_NE(r.find("<cliente@cliente.com.br>"), std::string::npos) << r;
  EXPECT_NE(r.find("<copia@cliente.com.br>"), std::string::npos);
  EXPECT_EQ(r.find("nao-usado@empresa.com.br"), std::string::npos) << "the settings' recipient is not pushed";
  EXPECT_NE(r.find("text/html; charset=UTF-8"), std::string::npos);
  // The record is JSON, in which the quotes around the file name are themselves escaped; hence the
  // backslashes in the text searched for.
  EXPECT_NE(r.find("filename=\\\"nfse.xml\\\""), std::string::npos);
  EXPECT_NE(r.find("filename=\\\"nfse.pdf\\\""), std::string::npos);
}
