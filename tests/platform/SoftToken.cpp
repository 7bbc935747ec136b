/*
 * Builds a SoftHSM2 token through its PKCS#11 functions and hands the same one to every caller in
 * the process. make() writes the configuration, loads the module, initialises a free slot, sets
 * the user PIN as security officer, then logs in as user to import its objects. SOFTHSM2_CONF has
 * to be set before C_Initialize, and the private key needs the user login. The fault controls at
 * the end share two stored paths, so configurarFalhas comes before definirFalhas and
 * loginsRegistrados.
 */
#include "tests/platform/SoftToken.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <p11-kit/pkcs11.h>

#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "tests/platform/TestPki.h"

namespace testtoken {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kPinSo = "so-87654321";

// The return value appears in decimal in the message: CKR_PIN_LOCKED, 0xA4, reads 164.
void check(CK_RV rv, const char* what) {
  if (rv != CKR_OK) throw std::runtime_error(std::string("token de teste: ") + what + " falhou (" + std::to_string(rv) + ")");
}

// Gives the number big-endian without leading zeros, the form PKCS#11 takes: a public exponent of
// 65537 becomes the bytes 01 00 01. OpenSSL allocates bn because it starts null, so it is freed
// here.
std::string bnBytes(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) throw std::runtime_error(std::string("token de teste: sem ") + param);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string der(X509* cert) {
  unsigned char* p = nullptr;
  int n = i2d_X509(cert, &p);
  std::string out(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
  OPENSSL_free(p);
  return out;
}

// The name still belongs to the certificate; only the encoded buffer is freed.
std::string derSubject(X509* cert) {
  unsigned char* p = nullptr;
  int n = i2d_X509_NAME(X509_get_subject_name(cert), &p);
  std::string out(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
  OPENSSL_free(p);
  return out;
}

// The attribute points into v without copying it, so the string must outlive the C_CreateObject
// call and keep its length until then.
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE t, std::string& v) { return {t, v.data(), v.size()}; }

void importCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, X509* cert, std::string id, std::string label) {
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  std::string value = der(cert), subject = derSubject(cert);
  // CKA_TOKEN stores the object on the token; a session object would vanish when make() closes its
  // session.
  std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                 {CKA_TOKEN, &yes, sizeof yes}, attr(CKA_VALUE, value), attr(CKA_SUBJECT, subject),
                                 attr(CKA_ID, id), attr(CKA_LABEL, label)};
  CK_OBJECT_HANDLE o;
  check(f->C_CreateObject(h, t.data(), t.size(), &o), "C_CreateObject (certificado)");
}

// CKA_PRIVATE makes the object usable only after the user login, and CKA_SENSITIVE keeps its
// secret values from being read back in plain text, so users must sign through the token.
void importKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, EVP_PKEY* key, std::string id, std::string label) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  std::string n = bnBytes(key, OSSL_PKEY_PARAM_RSA_N), e = bnBytes(key, OSSL_PKEY_PARAM_RSA_E),
              d = bnBytes(key, OSSL_PKEY_PARAM_RSA_D), p = bnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
              q = bnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = bnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
              dq = bnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), qi = bnBytes(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},     {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_TOKEN, &yes, sizeof yes},     {CKA_PRIVATE, &yes, sizeof yes},
                                 {CKA_SENSITIVE, &yes, sizeof yes}, {CKA_SIGN, &yes, sizeof yes},
                                 attr(CKA_ID, id),                  attr(CKA_LABEL, label),
                                 attr(CKA_MODULUS, n),              attr(CKA_PUBLIC_EXPONENT, e),
                                 attr(CKA_PRIVATE_EXPONENT, d),     attr(CKA_PRIME_1, p),
                                 attr(CKA_PRIME_2, q),              attr(CKA_EXPONENT_1, dp),
                                 attr(CKA_EXPONENT_2, dq),          attr(CKA_COEFFICIENT, qi)};
  CK_OBJECT_HANDLE o;
  check(f->C_CreateObject(h, t.data(), t.size(), &o), "C_CreateObject (chave)");
}

// PKCS#11 text fields have a fixed width, padded and without a terminator. A 32-byte label holding
// "FISCOBOT TESTE" loses its 18 trailing blanks; the inner one stays.
std::string fixed(const unsigned char* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

struct RemoveAtExit {
  fs::path dir;
  ~RemoveAtExit() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Token make() {
  static RemoveAtExit cleanup;
  Token t;
  std::string tmpl = (fs::temp_directory_path() / "fisco-token-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("token de teste: mkdtemp falhou");
  t.dir = tmpl;
  // Set as soon as the folder exists, so that it is removed at exit even if a later step throws.
  cleanup.dir = t.dir;
  t.modulo = kSoftHsm;
  fs::create_directories(t.dir / "tokens");
  {
    // The inner block closes the stream, which flushes the file before SoftHSM reads it.
    std::ofstream conf(t.dir / "softhsm2.conf");
    conf << "directories.tokendir = " << (t.dir / "tokens").string() << "\n"
         << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
  }
  ::setenv("SOFTHSM2_CONF", (t.dir / "softhsm2.conf").c_str(), 1);

  void* lib = ::dlopen(kSoftHsm, RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error(std::string("token de teste: SoftHSM2 ausente (") + kSoftHsm + ")");
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(lib, "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  check(getList(&f), "C_GetFunctionList");
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = f->C_Initialize(&args);
  // Another user of the module in this process may have started it already, which is no failure
  // here.
  if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) check(rv, "C_Initialize");

  // The first call asks only for the count, the second fills the list and may return fewer, hence
  // the resize.
  auto slots = [&] {
    CK_ULONG n = 0;
    check(f->C_GetSlotList(CK_TRUE, nullptr, &n), "C_GetSlotList");
    std::vector<CK_SLOT_ID> s(n);
    check(f->C_GetSlotList(CK_TRUE, s.data(), &n), "C_GetSlotList");
    s.resize(n);
    return s;
  };
  // All bits set stands for no slot found; otherwise the last uninitialised one wins.
  CK_SLOT_ID slot = ~CK_SLOT_ID(0);
  for (CK_SLOT_ID s : slots()) {
    CK_TOKEN_INFO ti{};
    if (f->C_GetTokenInfo(s, &ti) == CKR_OK && !(ti.flags & CKF_TOKEN_INITIALIZED)) slot = s;
  }
  if (slot == ~CK_SLOT_ID(0)) throw std::runtime_error("token de teste: nenhum leitor livre no SoftHSM2");
  // C_InitToken takes exactly 32 blank-padded bytes with no terminator.
  unsigned char label[32];
  std::memset(label, ' ', sizeof label);
  std::memcpy(label, kRotulo, std::strlen(kRotulo));
  check(f->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPinSo)), std::strlen(kPinSo), label),
        "C_InitToken");
  // SoftHSM gives an initialised token a slot number of its own.
  for (CK_SLOT_ID s : slots()) {
    CK_TOKEN_INFO ti{};
    if (f->C_GetTokenInfo(s, &ti) == CKR_OK && fixed(ti.label, sizeof ti.label) == kRotulo) {
      slot = s;
      t.serial = fixed(ti.serialNumber, sizeof ti.serialNumber);
    }
  }
  CK_SESSION_HANDLE h;
  // The security officer can log in only with a read-write session, and importing token objects
  // needs one too.
  check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
  check(f->C_Login(h, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPinSo)), std::strlen(kPinSo)), "C_Login SO");
  check(f->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin)), std::strlen(kPin)), "C_InitPIN");
  // The login state covers all of the application's sessions, so the officer must leave before the
  // user can enter.
  check(f->C_Logout(h), "C_Logout");
  check(f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin)), std::strlen(kPin)), "C_Login");

  const auto& pki = testpki::sharedPki();
  auto empresa = fb::platform::loadPkcs12File(pki.empresaP12(), testpki::kSenhaEmpresa);
  // Key and certificate share the id 01, by which they are paired; the certificate under 02 has no
  // key to match.
  importKey(f, h, empresa->privateKey(), "\x01", "empresa");
  importCertificate(f, h, empresa->certificate(), "\x01", "empresa");
  auto outra = fb::platform::loadPkcs12File(pki.outraP12(), testpki::kSenhaOutra);
  importCertificate(f, h, outra->certificate(), "\x02", "outra sem chave");
  f->C_Logout(h);
  f->C_CloseSession(h);
  return t;
}

fs::path g_estado, g_registro;

}  // namespace

const Token& sharedToken() {
  // If make() throws, the static stays uninitialised and the next call tries again.
  static Token t = make();
  return t;
}

fs::path moduloFalhas() { return fs::path(FISCO_BINARY_DIR) / "tests" / "platform" / "libfisco_p11_falhas.so"; }

void configurarFalhas(const fs::path& estado, const fs::path& registro) {
  g_estado = estado;
  g_registro = registro;
  fb::writeFileAtomic(estado, "");
  fb::writeFileAtomic(registro, "");
  ::setenv("FISCO_P11_ESTADO", estado.c_str(), 1);
  ::setenv("FISCO_P11_REGISTRO", registro.c_str(), 1);
}

// The words given replace the whole state: "bloqueado" followed by "ausente" leaves only the
// latter, and an empty string clears the faults.
void definirFalhas(const std::string& palavras) { fb::writeFileAtomic(g_estado, palavras); }

// Counts only lines that are exactly "login"; a log that cannot be opened gives 0.
int loginsRegistrados() {
  std::ifstream in(g_registro);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == "login") ++n;
  return n;
}

}  // namespace testtoken
