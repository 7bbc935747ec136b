// Certificates for the tests: a local CA with a TLS server certificate for 127.0.0.1 and A1
// certificates of made-up companies (current and old PKCS#12 formats, one without a private key,
// one expired, one of another company). Generated once into the build folder and shared by the
// test processes (ctest runs every test case in its own process).
#pragma once

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/server/LocalCertificateAuthority.h"

namespace testpki {

namespace fs = std::filesystem;

inline constexpr const char* kSenhaEmpresa = "senha-empresa-123";
inline constexpr const char* kCnpjEmpresa = "11222333000181";
inline constexpr const char* kNomeEmpresa = "EMPRESA TESTE LTDA:11222333000181";
inline constexpr const char* kSenhaLegado = "senha-legada-456";
inline constexpr const char* kCnpjLegado = "12345678000195";
inline constexpr const char* kNomeLegado = "EMPRESA LEGADA LTDA:12345678000195";
inline constexpr const char* kSenhaOutra = "senha-outra-789";
inline constexpr const char* kCnpjOutra = "98765432000198";
inline constexpr const char* kNomeOutra = "OUTRA EMPRESA SA:98765432000198";

struct Pki {
  fs::path dir;
  fs::path caCert() const { return dir / "ca" / "ca.pem"; }
  fs::path serverCert() const { return dir / "server.pem"; }
  fs::path serverKey() const { return dir / "server-key.pem"; }
  fs::path empresaP12() const { return dir / "empresa.p12"; }
  fs::path legadoP12() const { return dir / "legado.p12"; }
  fs::path outraP12() const { return dir / "outra.p12"; }
  fs::path semChaveP12() const { return dir / "semchave.p12"; }
  fs::path vencidoP12() const { return dir / "vencido.p12"; }
  // The CA of another authority, trusted by nobody.
  fs::path estranhaP12() const { return dir / "estranha.p12"; }
};

inline const Pki& sharedPki() {
  static Pki pki = [] {
    Pki p{fs::path(FISCO_BINARY_DIR) / "test-pki"};
    fs::create_directories(p.dir);
    int fd = ::open((p.dir / ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    ::flock(fd, LOCK_EX);
    fs::path done = p.dir / ".pronto";
    bool stale = !fs::exists(done) ||
                 fs::last_write_time(done) < fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    if (stale) {
      using Ca = fb::platform::LocalCertificateAuthority;
      fs::remove(done);
      auto ca = Ca::create(p.dir / "ca");
      ca.issueServer(p.serverCert(), p.serverKey(), {"127.0.0.1"}, {"localhost"});
      ca.issueA1(p.empresaP12(), kSenhaEmpresa, "EMPRESA TESTE LTDA", kCnpjEmpresa);
      ca.issueA1(p.legadoP12(), kSenhaLegado, "EMPRESA LEGADA LTDA", kCnpjLegado, Ca::Pkcs12Format::Legado);
      ca.issueA1(p.outraP12(), kSenhaOutra, "OUTRA EMPRESA SA", kCnpjOutra);
      ca.issueA1(p.semChaveP12(), kSenhaEmpresa, "EMPRESA SEM CHAVE LTDA", kCnpjEmpresa, Ca::Pkcs12Format::Atual, 365, 1,
                 false);
      ca.issueA1(p.vencidoP12(), kSenhaEmpresa, "EMPRESA VENCIDA LTDA", kCnpjEmpresa, Ca::Pkcs12Format::Atual, 30, 400);
      auto other = Ca::create(p.dir / "ca-estranha", "AC Estranha");
      other.issueA1(p.estranhaP12(), kSenhaEmpresa, "EMPRESA TESTE LTDA", kCnpjEmpresa);
      ::close(::open(done.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return p;
  }();
  return pki;
}

// Lays out a stand-in's folder: the test CA and the server's certificate and key under the names
// the stand-in reads.
inline void prepararPastaSimulador(const fs::path& dir) {
  const auto& pki = sharedPki();
  fs::create_directories(dir);
  fs::copy(pki.dir / "ca", dir / "ca", fs::copy_options::recursive);
  fs::copy_file(pki.serverCert(), dir / "servidor.pem");
  fs::copy_file(pki.serverKey(), dir / "servidor-chave.pem");
}

}  // namespace testpki
