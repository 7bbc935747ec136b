/*
 * Loads certificates and their private keys from PKCS#12 files and from a folder of PEM files, and
 * picks the one a configuration asks for. resolveCredential chooses between token, file and store,
 * builds a cache key and lets cached() call the loader when no kept credential can be used. An
 * import writes the holder's certificate, the chain and the key to one file named by thumbprint,
 * which list and find read back through readStoreFile. Imports and removals clear the shared
 * cache, which g_cacheMutex guards. Where an OpenSSL failure is expected, its error queue is
 * cleared so that stale entries do not surface in a later message.
 */
#include "platform/server/CertificateStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/Pkcs11Token.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError certError(const std::string& msg) { return EKarstError(msg, EKarstError::Kind::Certificado); }

// ASN1_TIME_to_tm gives UTC fields, so timegm converts them; mktime would read them as local time
// and shift the date by the zone's offset. A null or unreadable time gives a default DateTime.
fb::DateTime asn1ToLocal(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  std::time_t tt = timegm(&tm);
  return fb::DateTime::fromTimePoint(std::chrono::system_clock::from_time_t(tt), true);
}

// Writes the name in RFC 2253 form, which starts from the last part of the encoded name. Without
// ASN1_STRFLGS_ESC_MSB accented letters stay as they are; with it they would become backslash
// escapes, and a subject typed normally would not match.
std::string nameToText(X509_NAME* n) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return bioToString(bio.get());
}

std::string asn1StringUtf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) return {};
  std::string r(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return r;
}

std::string pemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioToString(bio.get());
}

// What one store file holds; key stays null when the file has none or when it does not belong to
// cert.
struct Loaded {
  X509Ptr cert;
  EvpKeyPtr key;
  std::vector<X509Ptr> chain;
};

// Reads a store file: certificates (the first is the holder's) and an optional private key.
Loaded readStoreFile(const fs::path& file) {
  std::string data = fb::readFile(file);
  Loaded l;
  BioPtr bio = memoryBio(data);
  // PEM_read_bio_X509 skips blocks of other types, so the key in the same file does not stop the
  // loop. Reaching the end of the data counts as an error, which is why the queue is cleared
  // afterwards.
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (!l.cert)
      l.cert.reset(c);
    else
      l.chain.emplace_back(c);
  }
  ERR_clear_error();
  // The first BIO has been read to its end, so the key is searched for from the start in a second
  // one.
  BioPtr kb = memoryBio(data);
  // No password callback: the store holds unencrypted keys only, and an encrypted block must
  // fail instead of prompting on a terminal.
  static pem_password_cb* noPrompt = [](char*, int, int, void*) { return 0; };
  l.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, noPrompt, nullptr));
  ERR_clear_error();
  if (!l.cert) throw certError("O arquivo do repositório " + file.string() + " não contém um certificado legível");
  // A key of another certificate is dropped without an error: the entry then counts as having no
  // private key, in list() and find() alike.
  if (l.key && X509_check_private_key(l.cert.get(), l.key.get()) != 1) {
    ERR_clear_error();
    l.key.reset();
  }
  return l;
}

CertificateStore::Entry entryOf(const Credential& c, const fs::path& file) {
  CertificateStore::Entry e;
  e.name = c.name();
  e.subject = c.subject();
  e.thumbprint = c.thumbprint();
  e.notBefore = c.notBefore();
  e.notAfter = c.notAfter();
  e.hasPrivateKey = c.hasPrivateKey();
  e.file = file;
  return e;
}

// Drops separators and raises the case, so "ab:0f 12" gives "AB0F12" and can be compared with what
// thumbprintOf returns.
std::string normalizeThumb(std::string_view s) {
  std::string r;
  for (char ch : s)
    if (std::isxdigit(static_cast<unsigned char>(ch))) r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return r;
}

// The SHA-1 thumbprint, upper-case hex.
std::string thumbprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha1(), md, &n);
  return fb::toHex(std::string_view(reinterpret_cast<char*>(md), n), true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Credential

Credential::Credential(X509Ptr cert, EvpKeyPtr key, std::vector<X509Ptr> chain, std::shared_ptr<const TokenKeyInfo> token)
    : cert_(std::move(cert)), key_(std::move(key)), chain_(std::move(chain)), token_(std::move(token)) {}

// Moves a key out of the pool, so two threads do not get the same one at once. An empty pool gives
// a null key with a deleter that does nothing, and the caller must be ready for it.
Credential::SigningKey Credential::takeSigningKey() const {
  std::lock_guard lock(signingKeysMutex_);
  if (signingKeys_.empty()) return {nullptr, [](void*) {}};
  SigningKey k = std::move(signingKeys_.back());
  signingKeys_.pop_back();
  return k;
}

// Keeps a key for a later takeSigningKey, which takes the last one returned first. A null key is
// ignored.
void Credential::giveBackSigningKey(SigningKey key) const {
  if (!key) return;
  std::lock_guard lock(signingKeysMutex_);
  signingKeys_.push_back(std::move(key));
}

// Gives the first common name, or the whole subject when that is absent or blank. The name objects
// belong to cert and must not be freed here.
std::string certificateName(X509* cert) {
  X509_NAME* subj = X509_get_subject_name(cert);
  int idx = X509_NAME_get_index_by_NID(subj, NID_commonName, -1);
  if (idx >= 0) {
    std::string cn = asn1StringUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subj, idx)));
    if (!fb::trim(cn).empty()) return cn;
  }
  return nameToText(subj);
}

// Looks in the alternative name first and in the common name second; an empty result means neither
// gave a document number.
std::string certificateHolderDocument(X509* cert) {
  // ICP-Brasil puts the holder's CNPJ (2.16.76.1.3.3) or the person's data with the CPF
  // (2.16.76.1.3.1: birth date, then CPF) in otherName entries of the subject alternative name.
  std::string found;
  // X509_get_ext_d2i returns a decoded copy that the caller owns, hence GENERAL_NAMES_free after
  // the loop.
  if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
      GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
      if (gn->type != GEN_OTHERNAME) continue;
      char oid[80];
      OBJ_obj2txt(oid, sizeof oid, gn->d.otherName->type_id, 1);
      ASN1_TYPE* v = gn->d.otherName->value;
      std::string text;
      if (v && (v->type == V_ASN1_OCTET_STRING || v->type == V_ASN1_UTF8STRING ||
                v->type == V_ASN1_PRINTABLESTRING || v->type == V_ASN1_IA5STRING))
        text = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v->value.asn1_string)),
                           static_cast<std::size_t>(ASN1_STRING_length(v->value.asn1_string)));
      // For a person the birth date fills digits 0 to 7, so the CPF is digits 8 to 18 and at least
      // 19 are needed; for a company the first 14 are the CNPJ. A shorter text is passed over and
      // the loop goes on.
      std::string digits = fb::onlyDigits(text);
      if (std::string_view(oid) == "2.16.76.1.3.3" && digits.size() >= 14)
        found = digits.substr(0, 14);
      else if (std::string_view(oid) == "2.16.76.1.3.1" && digits.size() >= 19)
        found = digits.substr(8, 11);
    }
    GENERAL_NAMES_free(names);
  }
  ERR_clear_error();
  if (!found.empty()) return found;
  std::string cn = certificateName(cert);
  // Falls back on a common name that ends with the number: "EMPRESA:12345678000199" gives the 14
  // digits after the last colon. A tail of another length, or with punctuation in it, is refused.
  auto colon = cn.rfind(':');
  if (colon != std::string::npos) {
    std::string tail = fb::trim(cn.substr(colon + 1));
    if ((tail.size() == 14 || tail.size() == 11) && fb::onlyDigits(tail) == tail) return tail;
  }
  return {};
}

// Carriage returns go first and blank lines are dropped, so LF and CRLF texts give the same list.
// The list may be empty, which find() refuses.
std::vector<std::string> certificateNameLines(std::string_view nameText) {
  std::vector<std::string> lines;
  for (auto& line : fb::split(fb::replaceAll(nameText, "\r", ""), '\n')) {
    std::string t = fb::trim(line);
    if (!t.empty()) lines.push_back(t);
  }
  return lines;
}

// The lines are alternatives: one that equals the common name, subject, thumbprint, holder
// document or serial number is enough, and an empty list matches nothing.
bool certificateMatches(X509* cert, const std::vector<std::string>& lines) {
  const std::string name = certificateName(cert), subject = nameToText(X509_get_subject_name(cert)),
                    thumb = thumbprintOf(cert);
  std::string serial;
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    if (char* hex = BN_bn2hex(bn)) {
      serial = hex;
      OPENSSL_free(hex);
    }
    BN_free(bn);
  }
  // Tools pad serials differently, so both sides lose their leading zeros: "00:A1:B2:C3:D4" is
  // compared as "A1B2C3D4". A serial made of zeros keeps one "0".
  auto withoutLeadingZeros = [](std::string h) {
    const auto i = h.find_first_not_of('0');
    return i == std::string::npos ? std::string("0") : h.substr(i);
  };
  serial = withoutLeadingZeros(serial);
  std::string document;
  bool documentRead = false;
  for (const std::string& w : lines) {
    if (fb::iequals(w, name) || fb::iequals(w, subject) || normalizeThumb(w) == thumb) return true;
    const std::string digits = fb::onlyDigits(w);
    if (digits == w && (digits.size() == 11 || digits.size() == 14)) {
      // The document is read from the certificate at most once, and only when a line has the
      // length of a CPF or CNPJ. A line that does not match goes on to the serial test, since a
      // serial may be all digits too.
      if (!documentRead) document = certificateHolderDocument(cert), documentRead = true;
      if (!document.empty() && digits == document) return true;
    }
    // A serial as certificate tools show it: hex, maybe with colons or blanks between bytes (at
    // least 8 digits, so that a short name is never taken for one).
    std::string hex;
    bool onlyHex = true;
    for (char ch : w) {
      if (ch == ':' || ch == ' ') continue;
      if (!std::isxdigit(static_cast<unsigned char>(ch))) onlyHex = false;
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    // The length is tested before the zeros are removed, so "00001234" is long enough although
    // "1234" is not.
    if (onlyHex && hex.size() >= 8 && withoutLeadingZeros(hex) == serial) return true;
  }
  return false;
}

// Gives null for bad Base64 and for bad DER alike, so a caller has one test to make.
X509Ptr certificateFromBase64(std::string_view base64Der) {
  std::string der;
  try {
    der = fb::base64Decode(base64Der);
  } catch (const std::exception&) {
    return nullptr;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr c(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return c;
}

std::string Credential::name() const { return certificateName(cert_.get()); }
std::string Credential::subject() const { return nameToText(X509_get_subject_name(cert_.get())); }
std::string Credential::issuer() const { return nameToText(X509_get_issuer_name(cert_.get())); }

std::string Credential::thumbprint() const { return thumbprintOf(cert_.get()); }

fb::DateTime Credential::notBefore() const { return asn1ToLocal(X509_get0_notBefore(cert_.get())); }
fb::DateTime Credential::notAfter() const { return asn1ToLocal(X509_get0_notAfter(cert_.get())); }
std::string Credential::holderDocument() const { return certificateHolderDocument(cert_.get()); }
std::string Credential::certificatePem() const { return pemOf(cert_.get()); }

// Given a null output pointer, i2d_X509 allocates the buffer itself, so it must be released with
// OPENSSL_free.
std::string Credential::certificateDerBase64() const {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert_.get(), &der);
  if (n <= 0) return {};
  std::string r = fb::base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return r;
}

// Returns the key as unencrypted PEM, or empty text when there is no key or a token holds it.
std::string Credential::privateKeyPem() const {
  if (!key_ || token_) return {};
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) bio.reset(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioToString(bio.get());
}

// ---------------------------------------------------------------------------------------------
// PKCS#12

CredentialPtr loadPkcs12Data(std::string_view der, std::string_view password, const std::string& label) {
  ensureOpenSslProviders();
  BioPtr bio = memoryBio(der);
  std::unique_ptr<PKCS12, OpenSslFree> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) {
    ERR_clear_error();
    throw certError("O arquivo " + label + " não é um certificado PKCS#12 (.pfx/.p12) válido");
  }
  std::string pass(password);
  // An empty password may be stored either as an empty string or as no password at all.
  const char* passArg = pass.c_str();
  // The MAC is checked apart from the parse so that a wrong password gets its own message. A file
  // without a MAC goes straight to PKCS12_parse.
  if (PKCS12_mac_present(p12.get())) {
    if (PKCS12_verify_mac(p12.get(), passArg, static_cast<int>(pass.size())) != 1) {
      // The two forms of an empty password derive different keys, so passArg must carry the one
      // the MAC accepted into the parse below.
      if (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
        passArg = nullptr;
      } else {
        ERR_clear_error();
        throw certError("Senha incorreta para o certificado " + label);
      }
    }
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), passArg, &key, &cert, &ca) != 1) {
    std::string why = takeOpenSslError();
    throw certError("Não foi possível abrir o certificado " + label + (why.empty() ? "" : ": " + why));
  }
  // Smart pointers take over what PKCS12_parse returned before the checks below, so a throw there
  // does not leak.
  X509Ptr c(cert);
  EvpKeyPtr k(key);
  std::vector<X509Ptr> chain;
  if (ca) {
    for (int i = 0; i < sk_X509_num(ca); ++i) chain.emplace_back(sk_X509_value(ca, i));
    // Frees the stack alone: its certificates now belong to chain, and sk_X509_pop_free would
    // release them a second time.
    sk_X509_free(ca);
  }
  // PKCS12_parse returns as cert the one that goes with the key, so a missing key is reported
  // before a missing certificate.
  if (!k) throw certError("O certificado " + label + " não possui chave privada");
  if (!c) throw certError("O arquivo " + label + " não contém certificado");
  if (X509_check_private_key(c.get(), k.get()) != 1) {
    ERR_clear_error();
    throw certError("A chave privada do arquivo " + label + " não corresponde ao certificado");
  }
  return std::make_shared<Credential>(std::move(c), std::move(k), std::move(chain));
}

CredentialPtr loadPkcs12File(const fs::path& file, std::string_view password) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    throw certError("Arquivo de certificado não encontrado: " + file.string());
  std::string data;
  try {
    data = fb::readFile(file);
  } catch (const std::exception&) {
    throw certError("Não foi possível ler o arquivo de certificado " + file.string());
  }
  return loadPkcs12Data(data, password, file.string());
}

// ---------------------------------------------------------------------------------------------
// Store

CertificateStore::CertificateStore(fs::path folder) : folder_(std::move(folder)) {}

// Creation errors are judged by the is_directory test, which also accepts a folder that was
// already there. Owner-only permissions (0700) are then requested in both cases.
void CertificateStore::ensureFolder() const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (!fs::is_directory(folder_))
    throw certError("Não foi possível criar o repositório de certificados " + folder_.string());
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
}

CertificateStore::Entry CertificateStore::importPkcs12(const fs::path& p12File, std::string_view password) {
  CredentialPtr c = loadPkcs12File(p12File, password);
  return importCredential(*c);
}

CertificateStore::Entry CertificateStore::importCredential(const Credential& c) {
  // A token's key cannot be written out: privateKeyPem gives empty text for it, and the stored
  // file would have no key.
  if (c.token())
    throw certError("O certificado \"" + c.name() + "\" está em cartão ou token: sua chave não sai do token e não é importada");
  if (!c.hasPrivateKey()) throw certError("O certificado \"" + c.name() + "\" não possui chave privada");
  ensureFolder();
  // The order is part of the format: readStoreFile takes the first certificate as the holder's and
  // the others as the chain.
  std::string data = c.certificatePem();
  for (const auto& x : c.chain()) data += pemOf(x.get());
  data += c.privateKeyPem();
  // With the thumbprint as its name, a certificate imported again replaces its own file, a renewed
  // one gets another, and remove() can find either.
  fs::path file = folder_ / (c.thumbprint() + ".pem");
  try {
    fb::writeSecretFileAtomic(file, data);
  } catch (const std::exception& e) {
    throw certError(std::string("Não foi possível gravar o certificado no repositório: ") + e.what());
  }
  // Without this, resolveCredential could go on returning an earlier credential until its next
  // stamp check.
  clearCredentialCache();
  return entryOf(c, file);
}

// A folder that does not exist gives an empty list, where find() raises an error. Certificates
// without a key are listed too, with hasPrivateKey false.
std::vector<CertificateStore::Entry> CertificateStore::list() const {
  std::vector<Entry> out;
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return out;
  for (const auto& de : fs::directory_iterator(folder_, ec)) {
    if (!de.is_regular_file() || de.path().extension() != ".pem") continue;
    try {
      Loaded l = readStoreFile(de.path());
      Credential c(std::move(l.cert), std::move(l.key), std::move(l.chain));
      out.push_back(entryOf(c, de.path()));
    } catch (const std::exception&) {
      // unreadable files are not listed; find() reports them
    }
  }
  // Equal names sort by expiry, so a renewed certificate comes after the one it replaces.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (!fb::iequals(a.name, b.name)) return fb::ILess()(a.name, b.name);
    return a.notAfter < b.notAfter;
  });
  return out;
}

// Goes through the whole folder instead of stopping at the first match, because a later file may
// hold a better one. Unreadable files are skipped and named in the message if nothing matches.
CredentialPtr CertificateStore::find(std::string_view nameText) const {
  const std::vector<std::string> wanted = certificateNameLines(nameText);
  if (wanted.empty()) throw certError("Nome do certificado não informado");
  std::string shown = wanted.front();

  std::error_code ec;
  if (!fs::is_directory(folder_, ec))
    throw certError("Certificado \"" + shown + "\" não encontrado no repositório de certificados " +
                    folder_.string() + " (a pasta não existe)");

  std::shared_ptr<Credential> best;
  bool matchedWithoutKey = false;
  std::vector<std::string> unreadable;
  for (const auto& de : fs::directory_iterator(folder_, ec)) {
    if (!de.is_regular_file() || de.path().extension() != ".pem") continue;
    Loaded l;
    try {
      l = readStoreFile(de.path());
    } catch (const std::exception&) {
      unreadable.push_back(de.path().filename().string());
      continue;
    }
    auto c = std::make_shared<Credential>(std::move(l.cert), std::move(l.key), std::move(l.chain));
    if (!certificateMatches(c->certificate(), wanted)) continue;
    if (!c->hasPrivateKey()) {
      matchedWithoutKey = true;
      continue;
    }
    // Several matches, such as an old certificate and its renewal, are settled by the latest
    // expiry; on equal dates the first one met stays.
    if (!best || best->notAfter() < c->notAfter()) best = c;
  }
  if (best) return best;
  if (matchedWithoutKey) throw certError("O certificado \"" + shown + "\" não possui chave privada no repositório");
  std::string msg = "Certificado \"" + shown + "\" não encontrado no repositório de certificados " + folder_.string();
  if (!unreadable.empty()) msg += " (arquivos ilegíveis no repositório: " + fb::join(unreadable, ", ") + ")";
  throw certError(msg);
}

// Takes the thumbprint in either case, with or without separators. It deletes the file an import
// would have named, so a PEM file placed in the folder under another name is listed but not
// removed here. False covers both a missing file and a failed deletion.
bool CertificateStore::remove(std::string_view thumbprint) {
  std::error_code ec;
  bool removed = fs::remove(folder_ / (normalizeThumb(thumbprint) + ".pem"), ec);
  if (removed) clearCredentialCache();
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Resolution with a cache

namespace {
// A credential loaded from a file or the store, with the stamp of what it was read from and when
// that stamp was last looked at.
struct CachedCredential {
  CredentialPtr credential;
  std::string stamp;
  std::chrono::steady_clock::time_point checked;
};

// How long a credential read from a file or the store is used without looking at its stamp again.
// Looking is a file-status call, which the signature of a small document would otherwise notice;
// a change made through CertificateStore drops the cache at once.
constexpr std::chrono::milliseconds kRecheck{1000};

// Guards the map and its entries; cached() holds it to look up and to store, not while loading.
std::mutex g_cacheMutex;
std::map<std::string, CachedCredential>& cache() {
  static std::map<std::string, CachedCredential> m;
  return m;
}

// Joins modification time, size and inode, so a file replaced by another of equal size still gets
// a new stamp. A path whose status cannot be read gives "-".
std::string stamp(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "." +
         std::to_string(st.st_size) + "." + std::to_string(st.st_ino);
}

// The credential cached under the key, else the one `load` gives, then kept under it. `stampOf`
// says what the credential was read from: a credential whose stamp has changed is loaded again
// (looked at no more than once a recheck interval); without it the credential is kept as loaded.
template <typename Load>
CredentialPtr cached(const std::string& key, const fs::path* stampOf, Load load) {
  const auto now = std::chrono::steady_clock::now();
  std::string current;
  {
    std::lock_guard lock(g_cacheMutex);
    auto it = cache().find(key);
    if (it != cache().end()) {
      // Without a stamp path the entry holds until the cache is cleared. With one, it is returned
      // unexamined at 400 ms, while at 1000 ms the path is looked at again.
      if (!stampOf || now - it->second.checked < kRecheck) return it->second.credential;
    }
  }
  if (stampOf) {
    // Taken before the load: if the file changes while it is being read, the older stamp is stored
    // and a later check loads it again.
    current = stamp(*stampOf);
    std::lock_guard lock(g_cacheMutex);
    auto it = cache().find(key);
    if (it != cache().end() && it->second.stamp == current) {
      it->second.checked = now;
      return it->second.credential;
    }
  }
  // Runs without the lock, so a slow file or token does not hold up other keys. Two threads may
  // load the same key at once, and the last to finish stays in the map. When the load throws,
  // nothing is stored and the next call tries again.
  CredentialPtr c = load();
  std::lock_guard lock(g_cacheMutex);
  // With 33 entries the map is emptied before the new one goes in. Credentials in use stay alive
  // through their callers' shared pointers.
  if (cache().size() > 32) cache().clear();
  cache()[key] = {c, std::move(current), now};
  return c;
}
}  // namespace

// The inner block releases the cache mutex before the token sessions are closed, so that work does
// not run under it.
void clearCredentialCache() {
  {
    std::lock_guard lock(g_cacheMutex);
    cache().clear();
  }
  closeTokenSessions();
}

// Active Directory is refused and smart card goes to the token module. For other values of tipo a
// filled arquivo is used, and otherwise nome is searched for in the store.
CredentialPtr resolveCredential(const CertificateSpec& certSpec) {
  if (certSpec.tipo == static_cast<int>(TipoCertificado::ckActiveDiretory))
    throw EKarstError("Certificado do tipo Active Directory não é suportado neste sistema: use um certificado A1 "
                      "(arquivo PKCS#12 ou importado no repositório de certificados) ou A3 (cartão ou token)",
                      EKarstError::Kind::NaoSuportado);
  PlatformSettings settings = currentPlatformSettings();
  if (certSpec.tipo == static_cast<int>(TipoCertificado::ckSmartCard)) {
    if (fb::trim(certSpec.nome).empty())
      throw certError("Nenhum certificado configurado: informe o nome, o CNPJ/CPF ou o número de série do certificado do "
                      "cartão ou token");
    const fs::path module = configuredPkcs11Module(settings);
    if (module.empty())
      throw certError("Nenhum módulo PKCS#11 configurado para o certificado em cartão ou token (A3), e o módulo do OpenSC "
                      "não está instalado: informe o módulo do cartão ou token nas configurações do robô");
    const std::string& pin = certSpec.pin.empty() ? settings.pkcs11Pin : certSpec.pin;
    // The PIN is part of the key (as a digest) so that a new PIN is tried; the credential keeps
    // its session, which reconnects by itself.
    const std::string token = fb::trim(settings.pkcs11Token);
    // The leading letter keeps token, file and store keys apart in the one map.
    const std::string key = "P|" + module.string() + "|" + token + "|" + certSpec.nome + "|" + fb::toHex(fb::sha256Raw(pin));
    return cached(key, nullptr, [&] { return openTokenCredential(module, token, certSpec.nome, pin); });
  }
  std::string key;
  bool fromFile = !fb::trim(certSpec.arquivo).empty();
  fs::path file;
  fs::path storeDir = settings.effectiveCertStoreDir();
  if (fromFile) {
    // A relative file is taken against the program folder, as every configured path is.
    file = fb::toPosixPath(fb::trim(certSpec.arquivo));
    if (file.is_relative()) file = settings.effectiveProgramDir() / file;
    // The password's digest is in the key, so a call with another password does not receive the
    // credential opened with the right one.
    key = "F|" + file.string() + "|" + fb::toHex(fb::sha256Raw(certSpec.senha));
  } else {
    if (fb::trim(certSpec.nome).empty())
      throw certError("Nenhum certificado configurado: informe o nome do certificado ou o arquivo do certificado");
    key = "S|" + storeDir.string() + "|" + certSpec.nome;
  }
  // For the store the stamp is the folder's, which changes when a file is added, removed or
  // renamed into it. The lambda may capture locals by reference because cached() runs it before
  // returning.
  return cached(key, fromFile ? &file : &storeDir, [&] {
    return fromFile ? loadPkcs12File(file, certSpec.senha) : CertificateStore(storeDir).find(certSpec.nome);
  });
}

namespace {
struct NomesTipo {
  TipoCertificado tipo;
  const char* nome;
  const char* repositorio;
};
constexpr NomesTipo kNomesTipo[] = {
    {TipoCertificado::ckMemory, "MEMORY", "MEMORY_STORE"},
    {TipoCertificado::ckLocalMachine, "LOCALMACHINE", "LOCAL_MACHINE_STORE"},
    {TipoCertificado::ckFile, "FILE", "CURRENT_USER_STORE"},
    {TipoCertificado::ckActiveDiretory, "ACTIVEDIRECTORY", "ACTIVE_DIRECTORY_USER_STORE"},
    {TipoCertificado::ckSmartCard, "SMARTCARD", "SMART_CARD_USER_STORE"},
};
const NomesTipo& nomesTipo(int tipo) {
  for (const auto& n : kNomesTipo)
    if (static_cast<int>(n.tipo) == tipo) return n;
  // An unknown number falls back on FILE by position, so the ckFile row must stay at index 2 if
  // the table changes.
  return kNomesTipo[2];
}
}  // namespace

std::string NomeTipoCertificado(int tipo) { return nomesTipo(tipo).nome; }

// Ignores case, and an unknown name gives ckFile, the same fallback as nomesTipo.
int TipoCertificadoDoNome(std::string_view nome) {
  for (const auto& n : kNomesTipo)
    if (fb::iequals(nome, n.nome)) return static_cast<int>(n.tipo);
  return static_cast<int>(TipoCertificado::ckFile);
}

std::string RepositorioTipoCertificado(int tipo) { return nomesTipo(tipo).repositorio; }

}  // namespace fb::platform
