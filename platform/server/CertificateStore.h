// A1 certificates: PKCS#12 files and the certificate store folder that stands in for the
// system certificate store. Importing a PKCS#12 file once (with its password) puts certificate,
// chain and private key into one file of the store, readable only by the robot's user; later
// uses select the certificate by name and need no password. A3 certificates (on a smart card or
// token, Pkcs11Token.h) come out as the same Credential, their key a handle to the token's.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Format.h"
#include "platform/server/OpenSslSupport.h"

namespace fb::platform {

// Where the key of an A3 credential lives.
struct TokenKeyInfo {
  std::string module;        // the PKCS#11 module's path
  std::string label, serial; // of the token
  // The token does raw RSA (what the RSA-PSS signatures of TLS 1.3 need); without it TLS keeps to
  // 1.2 with PKCS#1 signatures.
  bool rawRsa = true;
};

class Credential {
 public:
  Credential(X509Ptr cert, EvpKeyPtr key, std::vector<X509Ptr> chain, std::shared_ptr<const TokenKeyInfo> token = {});

  X509* certificate() const { return cert_.get(); }
  EVP_PKEY* privateKey() const { return key_.get(); }
  const std::vector<X509Ptr>& chain() const { return chain_; }
  bool hasPrivateKey() const { return key_ != nullptr; }
  // The token that holds the key; null for an A1 credential.
  const TokenKeyInfo* token() const { return token_.get(); }

  // The name under which the certificate is listed and selected: the subject's common name
  // (the whole subject when it has none).
  std::string name() const;
  // The subject in RFC 2253 form, UTF-8.
  std::string subject() const;
  std::string issuer() const;
  // SHA-1 of the DER certificate, upper-case hex.
  std::string thumbprint() const;
  // Validity, in local time.
  fb::DateTime notBefore() const;
  fb::DateTime notAfter() const;
  // CNPJ (or CPF) of the holder: the ICP-Brasil subject alternative name when present, else the
  // digits after the last ":" of the common name; empty when neither gives 14 or 11 digits.
  std::string holderDocument() const;

  std::string certificatePem() const;
  std::string certificateDerBase64() const;
  // PEM of the private key, unencrypted. Only for handing to libraries in memory; never
  // written anywhere but the store file. Empty for a key on a token, which never leaves it.
  std::string privateKeyPem() const;

  // The key and certificate in the XML signature library's form, made by the signer from this
  // credential and kept with it: each is lent to one signature at a time and given back after,
  // so that one is made for each signature running at the same time rather than for every
  // signature. They go with the credential (a replaced certificate file brings a new credential,
  // and with it new ones).
  using SigningKey = std::unique_ptr<void, void (*)(void*)>;
  // A free one, or a null one when every one made is lent.
  SigningKey takeSigningKey() const;
  void giveBackSigningKey(SigningKey key) const;

 private:
  X509Ptr cert_;
  EvpKeyPtr key_;
  std::vector<X509Ptr> chain_;
  std::shared_ptr<const TokenKeyInfo> token_;
  mutable std::mutex signingKeysMutex_;
  mutable std::vector<SigningKey> signingKeys_;
};

using CredentialPtr = std::shared_ptr<const Credential>;

// Holder document and name of any certificate (used on certificates read from signatures).
std::string certificateHolderDocument(X509* cert);
std::string certificateName(X509* cert);
X509Ptr certificateFromBase64(std::string_view base64Der);
// The trimmed, non-empty lines of a name text.
std::vector<std::string> certificateNameLines(std::string_view nameText);
// Whether one of the lines names the certificate: its name, its subject (both without regard to
// case), its SHA-1 thumbprint, its holder's CNPJ/CPF (digits) or its serial number (hex; colons
// and blanks ignored).
bool certificateMatches(X509* cert, const std::vector<std::string>& lines);

// Opens a PKCS#12 file (any age: modern AES files and old RC2/3DES ones). Failures name the file
// and the cause (missing file, not PKCS#12, wrong password, no private key), never the password.
CredentialPtr loadPkcs12File(const std::filesystem::path& file, std::string_view password);
CredentialPtr loadPkcs12Data(std::string_view der, std::string_view password, const std::string& label);

class CertificateStore {
 public:
  struct Entry {
    std::string name;
    std::string subject;
    std::string thumbprint;
    fb::DateTime notBefore, notAfter;
    bool hasPrivateKey = false;
    std::filesystem::path file;
  };

  explicit CertificateStore(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }

  // Imports certificate, chain and key; an entry with the same thumbprint is replaced.
  Entry importPkcs12(const std::filesystem::path& p12File, std::string_view password);
  Entry importCredential(const Credential& credential);

  // Entries in name order. Files that cannot be read are left out of the list.
  std::vector<Entry> list() const;

  // Selects by a name text of one or more lines; each non-empty line (trimmed) is compared with
  // every entry as certificateMatches says. Among
  // several matches the one with a private key and the latest expiry wins (a renewed certificate
  // keeps its name). Throws EKarstError when nothing usable matches.
  CredentialPtr find(std::string_view nameText) const;

  // Removes the entry with that thumbprint; false when there is none.
  bool remove(std::string_view thumbprint);

 private:
  void ensureFolder() const;
  std::filesystem::path folder_;
};

// Certificate kinds of the components (the order of their enumeration).
enum class TipoCertificado { ckMemory = 0, ckLocalMachine = 1, ckFile = 2, ckActiveDiretory = 3, ckSmartCard = 4 };

// The words of the components' configuration files for a kind (by its ordinal): "MEMORY",
// "LOCALMACHINE", "FILE", "ACTIVEDIRECTORY", "SMARTCARD"; read without regard to case, any
// other word (the empty one included) meaning ckFile.
std::string NomeTipoCertificado(int tipo);
int TipoCertificadoDoNome(std::string_view nome);
// The store a kind names in the configuration files' "Repositorio" key ("MEMORY_STORE",
// "LOCAL_MACHINE_STORE", "CURRENT_USER_STORE" for ckFile, "ACTIVE_DIRECTORY_USER_STORE",
// "SMART_CARD_USER_STORE").
std::string RepositorioTipoCertificado(int tipo);

// What a settings object says about the certificate to use.
struct CertificateSpec {
  int tipo = static_cast<int>(TipoCertificado::ckFile);
  std::string nome;      // name text (lines) for the store or the token
  std::string arquivo;   // PKCS#12 file (used when not empty; relative: to the program folder)
  std::string senha;     // its password
  std::string pin{};     // ckSmartCard: the token's PIN; empty: the one of the platform settings
};

// Resolves a certificate description to a credential, caching what was loaded (a store file or a PKCS#12 file is
// read again only when it changes, a change from outside the process seen within a second; a
// token's credential keeps its logged-in session). ckSmartCard
// takes the certificate from the token of the platform settings' PKCS#11 module; ckActiveDiretory
// is refused (no Windows directory store here). Thread-safe.
CredentialPtr resolveCredential(const CertificateSpec& certSpec);
// Drops the cache (after an import, for instance) and logs out of the tokens.
void clearCredentialCache();

}  // namespace fb::platform
