/*
 * Tests how certificates are imported, found and checked, through the store itself, the
 * fisco-certificados program and the server classes. The fixture supplies a temporary home with
 * the store's folder, and a set of test certificates that includes an old-format one, one without
 * a private key and an expired one. A test usually imports a PKCS#12 file and then looks it up by
 * name, thumbprint or subject, or resolves it straight from a file. The server classes are given
 * no store path, so they must reach the same store through the shared platform settings. Failure
 * cases also check that passwords stay out of the messages.
 */
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/Paths.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "tests/platform/PlatformFixture.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {
// The mask keeps the permission bits and drops the file type: a regular file's 0100600 becomes
// 0600. If stat fails, the zeroed structure gives 0, which matches none of the expected modes.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

class CertificateStoreTest : public PlatformTest {};

TEST_F(CertificateStoreTest, ImportsCurrentAndOldPkcs12IntoOwnerOnlyFiles) {
  CertificateStore store(storeDir());
  auto a = store.importPkcs12(pki->empresaP12(), testpki::kSenhaEmpresa);
  auto b = store.importPkcs12(pki->legadoP12(), testpki::kSenhaLegado);
  EXPECT_EQ(a.name, testpki::kNomeEmpresa);
  EXPECT_EQ(b.name, testpki::kNomeLegado);
  EXPECT_EQ(modeOf(storeDir()), 0700u);
  EXPECT_EQ(modeOf(a.file), 0600u);
  EXPECT_EQ(modeOf(b.file), 0600u);
  // The stored file holds no password: the key is usable without it afterwards.
  EXPECT_EQ(fb::readFile(a.file).find(testpki::kSenhaEmpresa), std::string::npos);

  auto list = store.list();
  // An ASSERT, because the next lines index the list.
  ASSERT_EQ(list.size(), 2u);
  // The old-format certificate was imported second but is listed first, so the list does not
  // follow the order of import. ObterCertificados below must give the same order.
  EXPECT_EQ(list[0].name, testpki::kNomeLegado);
  EXPECT_TRUE(list[0].hasPrivateKey);

  // The name is asked for in lower case, with blanks and a line break around it, none of which may
  // prevent the match.
  auto byName = store.find("  empresa teste ltda:11222333000181 \r\n");
  EXPECT_EQ(byName->holderDocument(), testpki::kCnpjEmpresa);
  auto byThumb = store.find(a.thumbprint);
  EXPECT_EQ(byThumb->thumbprint(), a.thumbprint);
  // The subject is taken from the credential just found, so the test does not depend on how the
  // distinguished name is written out.
  auto bySubject = store.find(byName->subject());
  EXPECT_EQ(bySubject->name(), testpki::kNomeEmpresa);

  TqbkNFeKarstX server;
  EXPECT_EQ(server.ObterCertificados(), (std::vector<std::string>{testpki::kNomeLegado, testpki::kNomeEmpresa}));
}

TEST_F(CertificateStoreTest, ImportFromTheCommandLineReadsThePasswordFromInput) {
  // The password goes in as the program's input, ended by a line break, and not as an argument,
  // where it would be visible in the process list.
  auto [rc, out] = runProgram({std::string(FISCO_BINARY_DIR) + "/platform/server/fisco-certificados", "importar",
                               pki->legadoP12().string(), "--home", home.path().string()},
                              std::string(testpki::kSenhaLegado) + "\n");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(testpki::kNomeLegado), std::string::npos) << out;
  EXPECT_EQ(out.find(testpki::kSenhaLegado), std::string::npos);
  // A new store opened on the same folder sees the certificate, which shows that the separate
  // process wrote to the home given by --home.
  EXPECT_EQ(CertificateStore(storeDir()).list().size(), 1u);

  auto [rc2, out2] = runProgram({std::string(FISCO_BINARY_DIR) + "/platform/server/fisco-certificados", "importar",
                                 pki->empresaP12().string(), "--home", home.path().string()},
                                "senha-errada\n");
  EXPECT_EQ(rc2, 1);
  EXPECT_NE(out2.find("Senha incorreta"), std::string::npos) << out2;
  // The rejected password must not be echoed either, since a mistyped one is often close to the
  // real one.
  EXPECT_EQ(out2.find("senha-errada"), std::string::npos);
}

// The tool's usage: asked for, it is the whole output with exit 0; after a call it does not
// understand, it follows with exit 2. Either way it ends with a line break, so that a shell's
// prompt starts on a line of its own.
TEST(CertificadosLinhaDeComando, UsageIsPrintedWholeWithItsLastLineBreak) {
  const std::string programa = std::string(FISCO_BINARY_DIR) + "/platform/server/fisco-certificados";
  TempDir home;
  const std::string pasta = home.path().string();
  // Each entry pairs a command line with its exit code. A call with only --home has no command,
  // and renomear is not a command of the tool, so both end with 2.
  for (const auto& [argumentos, saida] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{programa, "--help"}, 0},
           {{programa, "-h"}, 0},
           {{programa, "--home", pasta}, 2},
           {{programa, "renomear", "a", "b", "--home", pasta}, 2}}) {
    const auto [rc, out] = runProgram(argumentos);
    EXPECT_EQ(rc, saida) << out;
    // Checking the start as well as the end catches a cut text, and also any line printed ahead of
    // the usage.
    EXPECT_TRUE(out.starts_with("Uso:\n  fisco-certificados importar")) << out;
    EXPECT_TRUE(out.ends_with("Listar não pede o PIN.\n")) << out;
  }
}

TEST_F(CertificateStoreTest, UnusableCertificatesRaiseClearMessagesWithoutSecrets) {
  CertificateStore store(storeDir());
  // The expected text is a fragment, so a message may also name the file or the certificate
  // concerned.
  struct Case {
    std::function<void()> run;
    std::string expected;
  } cases[] = {
      {[&] { store.importPkcs12(pki->empresaP12(), "senha-errada-XYZ"); }, "Senha incorreta para o certificado"},
      {[&] { store.importPkcs12(pki->semChaveP12(), testpki::kSenhaEmpresa); }, "não possui chave privada"},
      {[&] { store.importPkcs12(home / "nao-existe.pfx", "x"); }, "Arquivo de certificado não encontrado"},
      {[&] { loadPkcs12Data("isto não é pkcs12", "x", "teste.pfx"); }, "não é um certificado PKCS#12"},
      {[&] { store.find("EMPRESA INEXISTENTE:00000000000000"); }, "não encontrado no repositório"},
      {[&] { resolveCredential({static_cast<int>(TipoCertificado::ckActiveDiretory), "X", "", ""}); }, "não é suportado neste sistema"},
      {[&] { resolveCredential({static_cast<int>(TipoCertificado::ckFile), "", "", ""}); }, "Nenhum certificado configurado"},
  };
  for (auto& c : cases) {
    std::string msg = errorOf(c.run);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    // Both passwords are looked for in every message, whichever of them the case used.
    EXPECT_EQ(msg.find("senha-errada-XYZ"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(testpki::kSenhaEmpresa), std::string::npos) << msg;
  }

  // An unreadable store file is named when the certificate cannot be found.
  fs::create_directories(storeDir());
  // The file has a certificate header but no usable content, so it is picked up as a store file
  // and then cannot be read.
  fb::writeFileAtomic(storeDir() / "quebrado.pem", "-----BEGIN CERTIFICATE-----\nxx\n");
  std::string msg = errorOf([&] { store.find(testpki::kNomeEmpresa); });
  EXPECT_NE(msg.find("quebrado.pem"), std::string::npos) << msg;
}

TEST_F(CertificateStoreTest, VerificationLeavesExpiryToTheCaller) {
  TqbkNFeKarstX server;
  server.SignerSettings().CaminhoCertificado = pki->vencidoP12().string();
  server.SignerSettings().SenhaCertificado = testpki::kSenhaEmpresa;
  std::string checked;
  server.SetOnCheckCertificate([&](const std::string& n) { checked = n; });
  // The certificate has expired, yet the check passes: the caller learns of it only by comparing
  // the date from ObterVencimentoCertificado with the present.
  EXPECT_NO_THROW(server.VerificarCertificado());
  EXPECT_EQ(checked, pki->vencidoP12().string());
  EXPECT_LT(server.ObterVencimentoCertificado(), fb::DateTime::now());
  // A relative certificate file is taken against the program folder, not the working folder.
  update([this](PlatformSettings& p) { p.programDir = pki->vencidoP12().parent_path(); });
  server.SignerSettings().CaminhoCertificado = pki->vencidoP12().filename().string();
  EXPECT_NO_THROW(server.VerificarCertificado());

  // By name from the store; a name missing from the store raises at the check.
  importEmpresa();
  TqbkNFeKarstX byName;
  // The trailing line break is deliberate: a configured name that carries one must still match.
  byName.SignerSettings().NomeCertificado = std::string(testpki::kNomeEmpresa) + "\r\n";
  EXPECT_NO_THROW(byName.VerificarCertificado());
  EXPECT_GT(byName.ObterVencimentoCertificado(), fb::DateTime::now());
  byName.SignerSettings().NomeCertificado = "OUTRO NOME";
  EXPECT_THROW(byName.VerificarCertificado(), EKarstError);

  TqbkNFSeKarstX nfse;
  EXPECT_TRUE(nfse.SelecionarCertificado(testpki::kNomeEmpresa));
  EXPECT_EQ(nfse.HttpSettings().NomeCertificado, testpki::kNomeEmpresa);
  // An unknown name gives false here, while VerificarCertificado raises EKarstError for one.
  EXPECT_FALSE(nfse.SelecionarCertificado("NINGUEM"));
}

TEST_F(CertificateStoreTest, ACertificateFileReplacedFromOutsideIsReadAgain) {
  const fs::path file = home / "a1.p12";
  fs::copy_file(pki->empresaP12(), file);
  const CertificateSpec arquivoA1{static_cast<int>(TipoCertificado::ckFile), "", file.string(), testpki::kSenhaEmpresa};
  // This first call also puts the certificate in the cache, without which the replacement below
  // would prove nothing.
  EXPECT_GT(resolveCredential(arquivoA1)->notAfter(), fb::DateTime::now());
  // Another certificate under the same name and password, written by something else than the
  // store: the cached one is used no longer than the second its file is trusted for.
  fs::copy_file(pki->vencidoP12(), file, fs::copy_options::overwrite_existing);
  // The wait is just over the one second for which a cached file is trusted. A shorter one could
  // still get the earlier certificate and make the test unstable.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_LT(resolveCredential(arquivoA1)->notAfter(), fb::DateTime::now());
}
