// The token's key is an RSA key with a method of its own: OpenSSL does the padding (PKCS#1 or
// PSS) and hands the private step to the token (CKM_RSA_PKCS, or CKM_RSA_X_509 for a block it
// padded itself). This distribution's OpenSSL 3 has no PKCS#11 provider, and the RSA method
// interface of 1.1, deprecated but supported, makes OpenSSL treat the key as a foreign one on
// every road (EVP signing, xmlsec, libssl); hence the deprecation warnings are off around that
// method's code below, and only there.

#include "platform/server/Pkcs11Token.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <p11-kit/pkcs11.h>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/PinCodec.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError tokenError(const std::string& m) { return EKarstError(m, EKarstError::Kind::Certificado); }

std::string ckrName(CK_RV rv) {
  switch (rv) {
#define FB_CKR(x) \
  case x:         \
    return #x;
    FB_CKR(CKR_CANCEL)
    FB_CKR(CKR_HOST_MEMORY)
    FB_CKR(CKR_SLOT_ID_INVALID)
    FB_CKR(CKR_GENERAL_ERROR)
    FB_CKR(CKR_FUNCTION_FAILED)
    FB_CKR(CKR_ARGUMENTS_BAD)
    FB_CKR(CKR_CANT_LOCK)
    FB_CKR(CKR_DEVICE_ERROR)
    FB_CKR(CKR_DEVICE_MEMORY)
    FB_CKR(CKR_DEVICE_REMOVED)
    FB_CKR(CKR_FUNCTION_CANCELED)
    FB_CKR(CKR_FUNCTION_NOT_SUPPORTED)
    FB_CKR(CKR_KEY_HANDLE_INVALID)
    FB_CKR(CKR_KEY_TYPE_INCONSISTENT)
    FB_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED)
    FB_CKR(CKR_MECHANISM_INVALID)
    FB_CKR(CKR_OBJECT_HANDLE_INVALID)
    FB_CKR(CKR_OPERATION_ACTIVE)
    FB_CKR(CKR_PIN_INCORRECT)
    FB_CKR(CKR_PIN_INVALID)
    FB_CKR(CKR_PIN_LEN_RANGE)
    FB_CKR(CKR_PIN_EXPIRED)
    FB_CKR(CKR_PIN_LOCKED)
    FB_CKR(CKR_SESSION_CLOSED)
    FB_CKR(CKR_SESSION_COUNT)
    FB_CKR(CKR_SESSION_HANDLE_INVALID)
    FB_CKR(CKR_TOKEN_NOT_PRESENT)
    FB_CKR(CKR_TOKEN_NOT_RECOGNIZED)
    FB_CKR(CKR_USER_NOT_LOGGED_IN)
    FB_CKR(CKR_USER_PIN_NOT_INITIALIZED)
    FB_CKR(CKR_DATA_LEN_RANGE)
    FB_CKR(CKR_BUFFER_TOO_SMALL)
    FB_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
#undef FB_CKR
    default: {
      char b[32];
      std::snprintf(b, sizeof b, "CKR 0x%08lX", static_cast<unsigned long>(rv));
      return b;
    }
  }
}

// The answers by which a token says that the session, the login or the token itself is gone:
// removed, reinserted (a new login is needed) or reset.
bool sessionLost(CK_RV rv) {
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
         rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED || rv == CKR_USER_NOT_LOGGED_IN ||
         rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_DEVICE_ERROR;
}

// A blank-padded field of the module's structures.
std::string fixedText(const unsigned char* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return fb::trim(s);
}

// ---------------------------------------------------------------------------------------------
// Modules: loaded and initialised once, kept for the whole run (their functions and sessions
// are in use until the program ends).

struct Module {
  std::string path;
  CK_FUNCTION_LIST* f = nullptr;
};

std::shared_ptr<Module> loadModule(const fs::path& path) {
  static std::mutex mutex;
  static auto* loaded = new std::map<std::string, std::shared_ptr<Module>>;
  std::lock_guard lock(mutex);
  const std::string shown = path.string();
  if (auto it = loaded->find(shown); it != loaded->end()) return it->second;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw tokenError("Módulo PKCS#11 do cartão ou token não encontrado: " + shown);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw tokenError("Não foi possível carregar o módulo PKCS#11 " + shown + (why ? std::string(": ") + why : std::string()));
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
  if (!getList) {
    ::dlclose(handle);
    throw tokenError("O arquivo " + shown + " não é um módulo PKCS#11 (não exporta C_GetFunctionList)");
  }
  auto m = std::make_shared<Module>();
  m->path = shown;
  CK_RV rv = getList(&m->f);
  if (rv != CKR_OK || !m->f) {
    ::dlclose(handle);
    throw tokenError("O módulo PKCS#11 " + shown + " não entregou suas funções: " + ckrName(rv));
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  rv = m->f->C_Initialize(&args);
  // Another part of the program (a second name of the same module) may have initialised it.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    ::dlclose(handle);
    throw tokenError("O módulo PKCS#11 " + shown + " não pôde ser iniciado: " + ckrName(rv));
  }
  (*loaded)[shown] = m;
  return m;
}

struct TokenRef {
  CK_SLOT_ID slot = 0;
  std::string label, serial;
  CK_FLAGS flags = 0;
};

std::string describe(const std::string& label, const std::string& serial) {
  return "cartão/token \"" + label + "\" (série " + serial + ")";
}

// The initialised tokens present in the module's readers.
std::vector<TokenRef> presentTokens(const Module& m) {
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = CKR_OK;
  for (int i = 0; i < 3; ++i) {
    CK_ULONG n = 0;
    rv = m.f->C_GetSlotList(CK_TRUE, nullptr, &n);
    if (rv != CKR_OK) break;
    slots.resize(n);
    if (n == 0) break;
    rv = m.f->C_GetSlotList(CK_TRUE, slots.data(), &n);
    if (rv == CKR_BUFFER_TOO_SMALL) continue;
    slots.resize(n);
    break;
  }
  if (rv != CKR_OK) throw tokenError("O módulo PKCS#11 " + m.path + " não listou seus leitores: " + ckrName(rv));
  std::vector<TokenRef> out;
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO ti{};
    if (m.f->C_GetTokenInfo(slot, &ti) != CKR_OK || !(ti.flags & CKF_TOKEN_INITIALIZED)) continue;
    out.push_back({slot, fixedText(ti.label, sizeof ti.label), fixedText(ti.serialNumber, sizeof ti.serialNumber), ti.flags});
  }
  return out;
}

std::string listing(const std::vector<TokenRef>& tokens) {
  std::vector<std::string> parts;
  for (const auto& t : tokens) parts.push_back("\"" + t.label + "\" série " + t.serial);
  return fb::join(parts, ", ");
}

class TokenSession;
bool restartModule(const Module& m, const TokenSession* held);
std::string lastTokenOf(const Module& m);

bool holds(const std::vector<TokenRef>& tokens, const std::string& wanted) {
  if (wanted.empty()) return !tokens.empty();
  for (const auto& t : tokens)
    if (fb::iequals(t.label, wanted) || fb::iequals(t.serial, wanted)) return true;
  return false;
}

TokenRef chooseToken(const Module& m, const std::string& wanted) {
  std::vector<TokenRef> tokens = presentTokens(m);
  // A token put back may be seen only by the module started again (SoftHSM reads its tokens when
  // it starts): it is looked for once more before the call fails.
  if (!holds(tokens, wanted) && restartModule(m, nullptr)) tokens = presentTokens(m);
  if (tokens.empty()) {
    const std::string ultimo = lastTokenOf(m);
    throw tokenError("Nenhum cartão ou token presente no módulo PKCS#11 " + m.path + ": insira o " +
                     (!wanted.empty()       ? "cartão/token \"" + wanted + "\" (configurado em Token)"
                      : !ultimo.empty() ? ultimo + ", o último usado"
                                        : std::string("cartão ou token do certificado")));
  }
  if (wanted.empty()) {
    if (tokens.size() > 1)
      throw tokenError("Há " + std::to_string(tokens.size()) + " cartões ou tokens presentes no módulo PKCS#11 " + m.path +
                       " (" + listing(tokens) + "): informe nas configurações do robô o rótulo ou a série do que deve ser usado");
    return tokens.front();
  }
  for (const auto& t : tokens)
    if (fb::iequals(t.label, wanted) || fb::iequals(t.serial, wanted)) return t;
  throw tokenError("Cartão ou token \"" + wanted + "\" não encontrado no módulo PKCS#11 " + m.path + " (presentes: " +
                   listing(tokens) + ")");
}

// ---------------------------------------------------------------------------------------------
// Objects

std::vector<CK_OBJECT_HANDLE> findObjects(const Module& m, CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ, CK_RV* failure) {
  std::vector<CK_OBJECT_HANDLE> out;
  *failure = m.f->C_FindObjectsInit(h, templ.data(), templ.size());
  if (*failure != CKR_OK) return out;
  CK_OBJECT_HANDLE buf[64];
  CK_ULONG n = 0;
  while ((*failure = m.f->C_FindObjects(h, buf, 64, &n)) == CKR_OK && n > 0) out.insert(out.end(), buf, buf + n);
  m.f->C_FindObjectsFinal(h);
  return out;
}

std::optional<std::string> attribute(const Module& m, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (m.f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return std::nullopt;
  std::string v(a.ulValueLen, '\0');
  a.pValue = v.data();
  if (m.f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK) return std::nullopt;
  v.resize(a.ulValueLen);
  return v;
}

struct TokenCert {
  X509Ptr cert;
  std::string id;
};

// The X.509 certificates of an open session (public objects: no login needed).
std::vector<TokenCert> certificatesOf(const Module& m, CK_SESSION_HANDLE h, CK_RV* failure) {
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  std::vector<TokenCert> out;
  for (CK_OBJECT_HANDLE o : findObjects(m, h, {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}}, failure)) {
    std::optional<std::string> der = attribute(m, h, o, CKA_VALUE);
    if (!der) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509Ptr c(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
    ERR_clear_error();
    if (!c) continue;
    out.push_back({std::move(c), attribute(m, h, o, CKA_ID).value_or(std::string())});
  }
  return out;
}

std::string modulusOf(X509* cert) {
  BIGNUM* n = nullptr;
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  if (!pub || EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    ERR_clear_error();
    return {};
  }
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(n);
  return bytes;
}

std::string withoutLeadingZeroBytes(std::string s) {
  const auto i = s.find_first_not_of('\0');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// The RSA private key of a certificate: the one with its CKA_ID and its modulus, else any with its
// modulus (tokens written by some tools give the two objects no common id).
CK_OBJECT_HANDLE privateKeyFor(const Module& m, CK_SESSION_HANDLE h, const std::string& id, const std::string& modulus,
                               CK_RV* failure) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  auto sameModulus = [&](CK_OBJECT_HANDLE o) {
    std::optional<std::string> n = attribute(m, h, o, CKA_MODULUS);
    return n && !modulus.empty() && withoutLeadingZeroBytes(*n) == withoutLeadingZeroBytes(modulus);
  };
  if (!id.empty()) {
    std::string idCopy = id;
    for (CK_OBJECT_HANDLE o : findObjects(m, h, {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
                                                 {CKA_ID, idCopy.data(), idCopy.size()}}, failure))
      if (sameModulus(o)) return o;
    if (*failure != CKR_OK) return CK_INVALID_HANDLE;
  }
  for (CK_OBJECT_HANDLE o : findObjects(m, h, {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &rsa, sizeof rsa}}, failure))
    if (sameModulus(o)) return o;
  return CK_INVALID_HANDLE;
}

// ---------------------------------------------------------------------------------------------
// Refused PINs: remembered in memory and, as a keyed digest, in the home folder, so that neither
// a retry of the command nor the robot's scheduled restart tries a PIN the token refused.

fs::path refusedFile() { return currentPlatformSettings().effectiveHome() / ".pin-recusado"; }

std::mutex g_refusedMutex;
std::set<std::string>& refusedInMemory() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// The token's serial and the PIN as a digest under the home's PIN key; without that key (a home
// that cannot be written) a plain digest, remembered in memory only.
std::pair<std::string, bool> refusalKey(const std::string& serial, const std::string& pin) {
  const std::string text = "pkcs11-pin\n" + serial + "\n" + pin;
  try {
    return {PinCodec().fingerprint(text), true};
  } catch (const std::exception&) {
    return {fb::toHex(fb::sha256Raw(text)), false};
  }
}

bool wasRefused(const std::string& key) {
  std::lock_guard lock(g_refusedMutex);
  if (refusedInMemory().count(key)) return true;
  std::string stored;
  try {
    stored = fb::readFile(refusedFile());
  } catch (const std::exception&) {
    return false;
  }
  for (const auto& line : fb::split(stored, '\n'))
    if (fb::trim(line) == key) return true;
  return false;
}

void rememberRefused(const std::string& key, bool persist) {
  std::lock_guard lock(g_refusedMutex);
  refusedInMemory().insert(key);
  if (!persist) return;
  std::string stored;
  try {
    stored = fb::readFile(refusedFile());
  } catch (const std::exception&) {
  }
  try {
    fb::writeSecretFileAtomic(refusedFile(), stored + key + "\n");
  } catch (const std::exception&) {
    // Remembered in memory at least; the next start may try the PIN once more.
  }
}

// ---------------------------------------------------------------------------------------------
// Sessions: one per token (module and serial), logged in once, shared by its credentials.

class TokenSession {
 public:
  TokenSession(std::shared_ptr<Module> m, std::string serial) : module(std::move(m)), serial(std::move(serial)) {}
  ~TokenSession() { OPENSSL_cleanse(pin.data(), pin.size()); }

  // Every use of the session holds this: a session takes one operation at a time.
  std::mutex mutex;
  std::shared_ptr<Module> module;
  std::string serial, label;
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  unsigned generation = 0;  // sessions opened so far: object handles of an older one are looked up again
  std::string pin;          // to log in again after a reconnection

  std::string who() const { return describe(label, serial); }

  void drop() {
    if (handle != CK_INVALID_HANDLE) module->f->C_CloseSession(handle);
    handle = CK_INVALID_HANDLE;
  }

  bool alive() const {
    if (handle == CK_INVALID_HANDLE) return false;
    CK_SESSION_INFO si{};
    return module->f->C_GetSessionInfo(handle, &si) == CKR_OK &&
           (si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS);
  }

  CK_FLAGS tokenFlags(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO ti{};
    return module->f->C_GetTokenInfo(slot, &ti) == CKR_OK ? ti.flags : 0;
  }

  // Opens a session on the token (found again by its serial) and logs in. The caller holds this
  // session's lock.
  void open(const std::string& pinToUse) {
    drop();
    const auto find = [&]() -> std::optional<TokenRef> {
      for (const TokenRef& t : presentTokens(*module))
        if (t.serial == serial) return t;
      return std::nullopt;
    };
    std::optional<TokenRef> found = find();
    if (!found && restartModule(*module, this)) found = find();
    if (!found) throw tokenError("O " + who() + " não está presente no módulo PKCS#11 " + module->path);
    label = found->label;
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    CK_RV rv = module->f->C_OpenSession(found->slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    if (rv != CKR_OK) throw tokenError("Não foi possível abrir uma sessão no " + who() + ": " + ckrName(rv));
    handle = h;
    ++generation;
    try {
      login(found->slot, pinToUse);
    } catch (...) {
      drop();
      throw;
    }
    if (&pinToUse != &pin) {
      OPENSSL_cleanse(pin.data(), pin.size());
      pin = pinToUse;
    }
  }

 private:
  std::string lockedMessage() const {
    return "O PIN do " + who() + " está bloqueado: desbloqueie-o com a ferramenta do fabricante (PUK) antes de usar o certificado";
  }

  void login(CK_SLOT_ID slot, const std::string& pinToUse) {
    if (tokenFlags(slot) & CKF_USER_PIN_LOCKED) throw tokenError(lockedMessage());
    if (pinToUse.empty())
      throw tokenError("PIN do " + who() + " não informado: informe-o nas configurações do robô (o PIN fica no arquivo de segredos)");
    const auto [key, persist] = refusalKey(serial, pinToUse);
    if (wasRefused(key))
      throw tokenError("O " + who() + " já recusou este PIN: o robô não tenta de novo um PIN recusado, para não bloquear o token. "
                       "Corrija o PIN nas configurações do robô (arquivo de segredos); para tentar o mesmo PIN outra vez, apague " +
                       refusedFile().string());
    std::string copy = pinToUse;
    const CK_RV rv = module->f->C_Login(handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
    OPENSSL_cleanse(copy.data(), copy.size());
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return;
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
      rememberRefused(key, persist);
      const CK_FLAGS flags = tokenFlags(slot);
      std::string tries;
      if (flags & CKF_USER_PIN_LOCKED) tries = "; o PIN ficou bloqueado";
      else if (flags & CKF_USER_PIN_FINAL_TRY) tries = "; o token indica que resta uma única tentativa antes do bloqueio";
      else if (flags & CKF_USER_PIN_COUNT_LOW) tries = "; o token indica que restam poucas tentativas antes do bloqueio";
      throw tokenError("PIN incorreto para o " + who() + tries +
                       ". O robô não tenta de novo o mesmo PIN: corrija-o nas configurações do robô (arquivo de segredos)");
    }
    if (rv == CKR_PIN_LOCKED) throw tokenError(lockedMessage());
    if (rv == CKR_PIN_EXPIRED) throw tokenError("O PIN do " + who() + " expirou: troque-o com a ferramenta do fabricante");
    throw tokenError("Falha ao entrar no " + who() + " com o PIN: " + ckrName(rv));
  }
};

std::mutex g_sessionsMutex;
std::map<std::string, std::shared_ptr<TokenSession>>& sessions() {
  static auto* s = new std::map<std::string, std::shared_ptr<TokenSession>>;
  return *s;
}

// Ends the module and starts it again, so that it reads its readers and tokens anew. Every session
// of the module ends with it: each is marked closed under its lock and opens again at its next
// use. A session another thread is using right now (its lock taken) leaves the module as it is:
// false, and the caller fails this time. `held` is the caller's own session, whose lock it holds.
bool restartModule(const Module& m, const TokenSession* held) {
  std::vector<std::shared_ptr<TokenSession>> mine;
  {
    std::lock_guard lock(g_sessionsMutex);
    for (auto& [key, s] : sessions())
      if (s->module.get() == &m && s.get() != held) mine.push_back(s);
  }
  std::vector<std::unique_lock<std::mutex>> locks;
  for (auto& s : mine) {
    std::unique_lock<std::mutex> l(s->mutex, std::try_to_lock);
    if (!l.owns_lock()) return false;
    locks.push_back(std::move(l));
  }
  // The caller's own session was closed before it looked for its token.
  for (auto& s : mine) s->handle = CK_INVALID_HANDLE;
  m.f->C_Finalize(nullptr);
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = m.f->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
    throw tokenError("O módulo PKCS#11 " + m.path + " não pôde ser reiniciado: " + ckrName(rv));
  return true;
}

// The token of the module last opened by a session ("cartão/token "LABEL" (série SERIAL)"), or
// an empty text.
std::string lastTokenOf(const Module& m) {
  std::lock_guard lock(g_sessionsMutex);
  for (auto& [key, s] : sessions()) {
    if (s->module.get() != &m) continue;
    std::unique_lock<std::mutex> l(s->mutex, std::try_to_lock);
    if (l.owns_lock() && !s->label.empty()) return s->who();
  }
  return {};
}

std::shared_ptr<TokenSession> sessionFor(const std::shared_ptr<Module>& m, const std::string& serial) {
  std::lock_guard lock(g_sessionsMutex);
  auto& s = sessions()[m->path + "\n" + serial];
  if (!s) s = std::make_shared<TokenSession>(m, serial);
  return s;
}

// ---------------------------------------------------------------------------------------------
// The key on the token and the RSA method that reaches it.

thread_local std::string t_failure;

struct TokenKey {
  std::shared_ptr<TokenSession> session;
  std::string id, modulus;
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  unsigned generation = 0;

  // One signature; a lost session is opened again once.
  std::size_t sign(CK_MECHANISM_TYPE mechanism, const unsigned char* in, std::size_t inLen, unsigned char* out,
                   std::size_t outLen) {
    TokenSession& s = *session;
    const Module& m = *s.module;
    std::lock_guard lock(s.mutex);
    bool reconnected = false;
    std::string lost;
    for (;;) {
      if (s.handle == CK_INVALID_HANDLE) {
        if (reconnected) throw tokenError("O " + s.who() + " foi removido ou deixou de responder (" + lost + ")");
        reconnected = true;
        try {
          s.open(s.pin);
        } catch (const EKarstError& e) {
          throw tokenError("O " + s.who() + " foi removido ou deixou de responder" + (lost.empty() ? "" : " (" + lost + ")") +
                           ", e a reconexão falhou: " + e.what());
        }
      }
      CK_RV rv = CKR_OK;
      if (generation != s.generation || handle == CK_INVALID_HANDLE) {
        handle = privateKeyFor(m, s.handle, id, modulus, &rv);
        generation = s.generation;
        if (handle == CK_INVALID_HANDLE && rv == CKR_OK)
          throw tokenError("A chave privada do certificado não está mais no " + s.who());
      }
      if (rv == CKR_OK) {
        CK_MECHANISM mech{mechanism, nullptr, 0};
        rv = m.f->C_SignInit(s.handle, &mech, handle);
        CK_ULONG len = outLen;
        if (rv == CKR_OK) rv = m.f->C_Sign(s.handle, const_cast<unsigned char*>(in), inLen, out, &len);
        if (rv == CKR_OK) return len;
      }
      if (!sessionLost(rv)) throw tokenError("O " + s.who() + " recusou a assinatura: " + ckrName(rv));
      lost = ckrName(rv);
      s.drop();
      handle = CK_INVALID_HANDLE;
      if (reconnected)
        throw tokenError("O " + s.who() + " foi removido ou deixou de responder (" + lost + ") e não voltou após uma reconexão");
    }
  }
};

using TokenKeyRef = std::shared_ptr<TokenKey>;

// The RSA method of the token's key. OpenSSL 3 deprecates the RSA method interface without an
// equal: a key whose private step goes elsewhere while OpenSSL pads for it would need a provider
// of our own (key management, every signature scheme and its padding, the private exponent
// xmlsec reads), which this interface gives by itself. Its deprecation warnings are off here; the
// pragma, unlike OPENSSL_SUPPRESS_DEPRECATED, holds however the file is compiled (alone, or in a
// batch after a file that included OpenSSL's headers first).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int tokenPrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  auto* key = static_cast<TokenKeyRef*>(RSA_get_app_data(rsa));
  try {
    if (!key) throw tokenError("Chave do cartão/token sem sessão");
    CK_MECHANISM_TYPE mech;
    if (padding == RSA_PKCS1_PADDING) mech = CKM_RSA_PKCS;
    else if (padding == RSA_NO_PADDING) mech = CKM_RSA_X_509;
    else throw tokenError("Preenchimento RSA " + std::to_string(padding) + " não suportado pela chave do cartão/token");
    return static_cast<int>((*key)->sign(mech, from, static_cast<std::size_t>(flen), to, static_cast<std::size_t>(RSA_size(rsa))));
  } catch (const std::exception& e) {
    t_failure = e.what();
    return -1;
  }
}

int tokenPrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) {
  t_failure = "A chave do cartão/token é usada apenas para assinar";
  return -1;
}

int tokenFinish(RSA* rsa) {
  delete static_cast<TokenKeyRef*>(RSA_get_app_data(rsa));
  RSA_set_app_data(rsa, nullptr);
  if (auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL())) return finish(rsa);
  return 1;
}

const RSA_METHOD* tokenRsaMethod() {
  static RSA_METHOD* method = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    RSA_meth_set1_name(m, "fiscobot-pkcs11");
    // The private components are not here: the token holds them.
    RSA_meth_set_flags(m, RSA_meth_get_flags(m) | RSA_FLAG_EXT_PKEY);
    RSA_meth_set_priv_enc(m, tokenPrivateEncrypt);
    RSA_meth_set_priv_dec(m, tokenPrivateDecrypt);
    RSA_meth_set_finish(m, tokenFinish);
    return m;
  }();
  return method;
}

EvpKeyPtr keyOnToken(X509* cert, TokenKeyRef key) {
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  if (!pub || EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_N, &n) != 1 || EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    BN_free(e);
    ERR_clear_error();
    return nullptr;
  }
  // xmlsec takes a key for a private one only when it can read its private exponent: the key on
  // the token gets a placeholder that nothing uses, since every private operation of this method
  // goes to the token (OpenSSL keeps a key with a method of its own on its legacy road, which
  // calls the method).
  BIGNUM* placeholder = BN_new();
  RSA* rsa = RSA_new();
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (!placeholder || BN_one(placeholder) != 1 || !rsa || !pkey || RSA_set_method(rsa, tokenRsaMethod()) != 1 ||
      RSA_set0_key(rsa, n, e, placeholder) != 1) {
    BN_free(placeholder);
    RSA_free(rsa);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return nullptr;
  }
  RSA_set_app_data(rsa, new TokenKeyRef(std::move(key)));
  if (EVP_PKEY_assign_RSA(pkey, rsa) != 1) {
    RSA_free(rsa);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return nullptr;
  }
  return EvpKeyPtr(pkey);
}

#pragma GCC diagnostic pop

bool hasMechanism(const Module& m, CK_SLOT_ID slot, CK_MECHANISM_TYPE wanted) {
  CK_ULONG n = 0;
  if (m.f->C_GetMechanismList(slot, nullptr, &n) != CKR_OK) return false;
  std::vector<CK_MECHANISM_TYPE> list(n);
  if (n && m.f->C_GetMechanismList(slot, list.data(), &n) != CKR_OK) return false;
  list.resize(n);
  return std::find(list.begin(), list.end(), wanted) != list.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string TokenCertificateEntry::place() const { return describe(tokenLabel, tokenSerial) + ", módulo " + module; }

fs::path defaultPkcs11Module() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", "/usr/lib/aarch64-linux-gnu/opensc-pkcs11.so",
                        "/usr/lib/opensc-pkcs11.so", "/usr/lib64/opensc-pkcs11.so", "/usr/local/lib/opensc-pkcs11.so"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

fs::path configuredPkcs11Module(const PlatformSettings& settings) {
  const std::string configured = fb::trim(settings.pkcs11Modulo);
  return configured.empty() ? defaultPkcs11Module() : fs::path(fb::toPosixPath(configured));
}

void closeTokenSessions() {
  std::vector<std::shared_ptr<TokenSession>> all;
  {
    std::lock_guard lock(g_sessionsMutex);
    for (auto& [key, s] : sessions()) all.push_back(s);
  }
  for (auto& s : all) {
    std::lock_guard lock(s->mutex);
    if (s->handle != CK_INVALID_HANDLE) s->module->f->C_Logout(s->handle);
    s->drop();
  }
}

std::string takeTokenFailure() {
  std::string r;
  r.swap(t_failure);
  return r;
}

std::vector<TokenCertificateEntry> listTokenCertificates(const fs::path& modulePath, const std::string& token) {
  ensureOpenSslProviders();
  std::shared_ptr<Module> m = loadModule(modulePath);
  std::vector<TokenRef> tokens = token.empty() ? presentTokens(*m) : std::vector<TokenRef>{chooseToken(*m, token)};
  std::vector<TokenCertificateEntry> out;
  for (const TokenRef& t : tokens) {
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    CK_RV rv = m->f->C_OpenSession(t.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    if (rv != CKR_OK)
      throw tokenError("Não foi possível abrir uma sessão no " + describe(t.label, t.serial) + ": " + ckrName(rv));
    std::vector<TokenCert> certs = certificatesOf(*m, h, &rv);
    m->f->C_CloseSession(h);
    for (TokenCert& c : certs) {
      Credential view(std::move(c.cert), nullptr, {});
      out.push_back({m->path, t.label, t.serial, view.name(), view.subject(), view.thumbprint(), view.notBefore(), view.notAfter()});
    }
  }
  return out;
}

CredentialPtr openTokenCredential(const fs::path& modulePath, const std::string& token, std::string_view nameText,
                                  const std::string& pin) {
  ensureOpenSslProviders();
  const std::vector<std::string> wanted = certificateNameLines(nameText);
  if (wanted.empty()) throw tokenError("Nome do certificado não informado");
  std::shared_ptr<Module> m = loadModule(modulePath);
  const TokenRef t = chooseToken(*m, token);
  std::shared_ptr<TokenSession> s = sessionFor(m, t.serial);
  std::lock_guard lock(s->mutex);
  s->label = t.label;
  // A session already logged in serves again: one login for a whole run of signatures.
  if (!s->alive()) s->open(pin);

  CK_RV rv = CKR_OK;
  std::vector<TokenCert> certs = certificatesOf(*m, s->handle, &rv);
  if (rv != CKR_OK && sessionLost(rv)) {
    s->open(pin);
    certs = certificatesOf(*m, s->handle, &rv);
  }
  if (rv != CKR_OK) throw tokenError("O " + s->who() + " não listou seus certificados: " + ckrName(rv));

  const TokenCert* best = nullptr;
  CK_OBJECT_HANDLE bestKey = CK_INVALID_HANDLE;
  bool matchedWithoutKey = false;
  std::vector<std::string> present;
  for (const TokenCert& c : certs) {
    present.push_back(certificateName(c.cert.get()));
    if (!certificateMatches(c.cert.get(), wanted)) continue;
    CK_OBJECT_HANDLE k = privateKeyFor(*m, s->handle, c.id, modulusOf(c.cert.get()), &rv);
    if (k == CK_INVALID_HANDLE) {
      matchedWithoutKey = true;
      continue;
    }
    if (!best || ASN1_TIME_compare(X509_get0_notAfter(best->cert.get()), X509_get0_notAfter(c.cert.get())) < 0) {
      best = &c;
      bestKey = k;
    }
  }
  if (!best && matchedWithoutKey)
    throw tokenError("O certificado \"" + wanted.front() + "\" do " + s->who() + " não possui chave privada RSA no token");
  if (!best)
    throw tokenError("Certificado \"" + wanted.front() + "\" não encontrado no " + s->who() + " do módulo PKCS#11 " + m->path +
                     (present.empty() ? " (o token não tem certificados)" : " (certificados no token: " + fb::join(present, ", ") + ")"));
  if (!hasMechanism(*m, t.slot, CKM_RSA_PKCS))
    throw tokenError("O " + s->who() + " não assina com RSA PKCS#1 (CKM_RSA_PKCS), exigido pelas assinaturas fiscais");

  auto key = std::make_shared<TokenKey>();
  key->session = s;
  key->id = best->id;
  key->modulus = modulusOf(best->cert.get());
  key->handle = bestKey;
  key->generation = s->generation;
  X509_up_ref(best->cert.get());
  X509Ptr cert(best->cert.get());
  EvpKeyPtr pkey = keyOnToken(cert.get(), key);
  if (!pkey) throw tokenError("Não foi possível preparar a chave do certificado \"" + certificateName(cert.get()) + "\" do " + s->who());
  auto info = std::make_shared<TokenKeyInfo>(TokenKeyInfo{m->path, s->label, s->serial, hasMechanism(*m, t.slot, CKM_RSA_X_509)});
  return std::make_shared<Credential>(std::move(cert), std::move(pkey), std::vector<X509Ptr>{}, std::move(info));
}

}  // namespace fb::platform
