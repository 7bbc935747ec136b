// A3 certificates: the certificate and its private key on a smart card or USB token, reached
// through the token's PKCS#11 module (OpenSC's for most cards, the maker's for tokens). The key
// never leaves the token: the credential holds an OpenSSL key whose private operations are done
// by the token, so the XML signer and the TLS client use it as they use an A1 key.
//
// One logged-in session per token serves every credential of that token and every thread; the
// module's calls on it are serialised. A session lost (token removed, reinserted, reset) is opened
// again once by the call that finds it lost; when that fails the call fails naming the token. A
// PIN the token refused is remembered (in memory and, as a keyed digest, in the home folder) and
// never tried again automatically: a token locks after a few wrong tries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/Format.h"
#include "platform/server/CertificateStore.h"

namespace fb::platform {

struct PlatformSettings;

// OpenSC's module where it is installed; empty when it is not.
std::filesystem::path defaultPkcs11Module();
// The module the settings name (pkcs11Modulo), else OpenSC's; empty when there is neither.
std::filesystem::path configuredPkcs11Module(const PlatformSettings& settings);

// A certificate found on a token, as the lists show it.
struct TokenCertificateEntry {
  std::string module;       // the module's path
  std::string tokenLabel;
  std::string tokenSerial;
  std::string name;         // as Credential::name()
  std::string subject;
  std::string thumbprint;
  fb::DateTime notBefore, notAfter;

  // Where the lists say it is: cartão/token "LABEL" (série SERIAL), módulo PATH.
  std::string place() const;
};

// The certificates on the tokens present in the module (every initialised token, or the one that
// `token` names by label or serial). Certificates are public objects: no PIN is needed. Raises
// EKarstError (Certificado) when the module is missing or does not load.
std::vector<TokenCertificateEntry> listTokenCertificates(const std::filesystem::path& module,
                                                         const std::string& token = {});

// The credential of the certificate that the name text selects (each line compared with the
// name, subject, thumbprint, holder CNPJ/CPF or serial, as the store selects) on the token named
// by label or serial (empty: the only token present), logged in with the PIN. Every failure
// raises EKarstError (Certificado) with a message naming the module, the token and the cause, and
// never the PIN.
CredentialPtr openTokenCredential(const std::filesystem::path& module, const std::string& token,
                                  std::string_view nameText, const std::string& pin);

// Logs out of every token and closes the sessions: the next use of a token credential logs in
// again (with the PIN it was opened with). Called when the loaded credentials are forgotten.
void closeTokenSessions();

// Why the last private-key operation of this thread on a token failed (OpenSSL's callbacks cannot
// carry a message to the signer or the TLS client); empty when none did. Reading clears it.
std::string takeTokenFailure();

}  // namespace fb::platform
