#include "platform/server/LocalCertificateAuthority.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "common/Paths.h"
#include "platform/server/KarstError.h"
#include "platform/server/OpenSslSupport.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError caError(const std::string& what) {
  return EKarstError("Autoridade certificadora local: " + what + " " + takeOpenSslError(), EKarstError::Kind::Certificado);
}

EvpKeyPtr newRsaKey() {
  EvpKeyPtr k(EVP_RSA_gen(2048));
  if (!k) throw caError("não foi possível gerar a chave RSA");
  return k;
}

void setName(X509_NAME* n, const std::vector<std::pair<const char*, std::string>>& parts) {
  for (auto& [field, value] : parts)
    X509_NAME_add_entry_by_txt(n, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw caError("extensão inválida (" + value + ")");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr newCert(EVP_PKEY* key, long daysBefore, long daysValid) {
  X509Ptr c(X509_new());
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -daysBefore * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), (daysValid - daysBefore) * 86400L);
  X509_set_pubkey(c.get(), key);
  return c;
}

std::string pemCert(X509* c) {
  BioPtr b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  return bioToString(b.get());
}

std::string pemKey(EVP_PKEY* k) {
  BioPtr b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  return bioToString(b.get());
}

struct CaMaterial {
  X509Ptr cert;
  EvpKeyPtr key;
};

CaMaterial loadCa(const fs::path& dir) {
  CaMaterial m;
  std::string c = fb::readFile(dir / "ca.pem"), k = fb::readFile(dir / "ca-key.pem");
  BioPtr cb = memoryBio(c), kb = memoryBio(k);
  m.cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  m.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!m.cert || !m.key) throw caError("arquivos da AC ilegíveis em " + dir.string());
  return m;
}

}  // namespace

LocalCertificateAuthority LocalCertificateAuthority::create(const fs::path& dir, const std::string& commonName) {
  ensureOpenSslProviders();
  fs::create_directories(dir);
  EvpKeyPtr key = newRsaKey();
  X509Ptr cert = newCert(key.get(), 1, 3650);
  setName(X509_get_subject_name(cert.get()), {{"C", "BR"}, {"O", "Fiscobot Testes"}, {"CN", commonName}});
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExt(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw caError("falha ao assinar o certificado da AC");
  fb::writeSecretFileAtomic(dir / "ca-key.pem", pemKey(key.get()));
  fb::writeFileAtomic(dir / "ca.pem", pemCert(cert.get()));
  return LocalCertificateAuthority(dir);
}

LocalCertificateAuthority LocalCertificateAuthority::open(const fs::path& dir) {
  if (!fs::exists(dir / "ca.pem") || !fs::exists(dir / "ca-key.pem"))
    throw EKarstError("Autoridade certificadora local não encontrada em " + dir.string(), EKarstError::Kind::Certificado);
  return LocalCertificateAuthority(dir);
}

LocalCertificateAuthority LocalCertificateAuthority::openOrCreate(const fs::path& dir) {
  if (fs::exists(dir / "ca.pem") && fs::exists(dir / "ca-key.pem")) return open(dir);
  return create(dir);
}

void LocalCertificateAuthority::issueServer(const fs::path& certFile, const fs::path& keyFile,
                                            const std::vector<std::string>& ips, const std::vector<std::string>& dns,
                                            int daysValid, int daysBefore) const {
  ensureOpenSslProviders();
  CaMaterial ca = loadCa(dir_);
  EvpKeyPtr key = newRsaKey();
  X509Ptr cert = newCert(key.get(), daysBefore, daysValid);
  std::string cn = !dns.empty() ? dns.front() : (!ips.empty() ? ips.front() : "localhost");
  setName(X509_get_subject_name(cert.get()), {{"C", "BR"}, {"O", "Fiscobot Testes"}, {"CN", cn}});
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
  std::string san;
  for (auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  for (auto& d : dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  addExt(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty()) addExt(cert.get(), ca.cert.get(), NID_subject_alt_name, san);
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0) throw caError("falha ao assinar o certificado do servidor");
  fb::writeSecretFileAtomic(keyFile, pemKey(key.get()));
  fb::writeFileAtomic(certFile, pemCert(cert.get()) + pemCert(ca.cert.get()));
}

void LocalCertificateAuthority::issueA1(const fs::path& p12File, const std::string& password, const std::string& holderName,
                                        const std::string& cnpj, Pkcs12Format format, int daysValid, int daysBefore,
                                        bool withPrivateKey) const {
  ensureOpenSslProviders();
  CaMaterial ca = loadCa(dir_);
  EvpKeyPtr key = newRsaKey();
  X509Ptr cert = newCert(key.get(), daysBefore, daysValid);
  setName(X509_get_subject_name(cert.get()),
          {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Certificado PJ A1"}, {"CN", holderName + ":" + cnpj}});
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
  addExt(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
  addExt(cert.get(), ca.cert.get(), NID_ext_key_usage, "clientAuth,emailProtection");
  addExt(cert.get(), ca.cert.get(), NID_subject_alt_name, "otherName:2.16.76.1.3.3;UTF8:" + cnpj);
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0) throw caError("falha ao assinar o certificado A1");

  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, ca.cert.get());
  PKCS12* p12 = nullptr;
  EVP_PKEY* k = withPrivateKey ? key.get() : nullptr;
  if (format == Pkcs12Format::Legado)
    p12 = PKCS12_create(password.c_str(), (holderName + ":" + cnpj).c_str(), k, cert.get(), chain,
                        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 1, 0);
  else
    p12 = PKCS12_create(password.c_str(), (holderName + ":" + cnpj).c_str(), k, cert.get(), chain, 0, 0, 0, 0, 0);
  sk_X509_free(chain);
  if (!p12) throw caError("falha ao gerar o arquivo PKCS#12");
  std::unique_ptr<PKCS12, OpenSslFree> p12Ptr(p12);
  BioPtr out(BIO_new(BIO_s_mem()));
  i2d_PKCS12_bio(out.get(), p12);
  fb::writeSecretFileAtomic(p12File, bioToString(out.get()));
}

}  // namespace fb::platform
