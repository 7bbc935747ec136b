#include "platform/server/PinCodec.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/OpenSslSupport.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kPrefix = "PIN1:";
constexpr int kNonce = 12, kTag = 16;

EKarstError pinError(const std::string& m) { return EKarstError(m, EKarstError::Kind::Certificado); }
}  // namespace

PinCodec::PinCodec(fs::path keyFile)
    : keyFile_(keyFile.empty() ? currentPlatformSettings().effectivePinKeyFile() : std::move(keyFile)) {}

std::string PinCodec::key() const {
  static std::mutex m;
  std::lock_guard lock(m);
  std::error_code ec;
  if (!fs::exists(keyFile_, ec)) {
    fs::create_directories(keyFile_.parent_path(), ec);
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw pinError("Não foi possível gerar a chave de proteção do PIN");
    std::string text = fb::base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw)) + "\n";
    OPENSSL_cleanse(raw, sizeof raw);
    int fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ok = ::fsync(fd) == 0 && ok;
      ::close(fd);
      if (!ok) {
        ::unlink(keyFile_.c_str());
        throw pinError("Não foi possível gravar a chave de proteção do PIN em " + keyFile_.string());
      }
    } else if (errno != EEXIST) {
      throw pinError("Não foi possível criar a chave de proteção do PIN em " + keyFile_.string() + ": " +
                     std::strerror(errno));
    }
    OPENSSL_cleanse(text.data(), text.size());
  }
  struct stat st{};
  if (::stat(keyFile_.c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(keyFile_.c_str(), 0600);
  std::string k;
  try {
    k = fb::base64Decode(fb::trim(fb::readFile(keyFile_)));
  } catch (const std::exception&) {
    throw pinError("A chave de proteção do PIN em " + keyFile_.string() + " está ilegível");
  }
  if (k.size() != 32) throw pinError("A chave de proteção do PIN em " + keyFile_.string() + " está ilegível");
  return k;
}

std::string PinCodec::encode(std::string_view pin) const {
  if (pin.empty()) return {};
  ensureOpenSslProviders();
  std::string k = key();
  unsigned char nonce[kNonce];
  if (RAND_bytes(nonce, kNonce) != 1) {
    OPENSSL_cleanse(k.data(), k.size());
    throw pinError("Não foi possível gerar o valor aleatório para codificar o PIN");
  }
  std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(reinterpret_cast<char*>(nonce), kNonce);
  out.resize(kNonce + pin.size() + kTag);
  int len = 0, fin = 0;
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(k.data()), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + kNonce, &len,
                              reinterpret_cast<const unsigned char*>(pin.data()), static_cast<int>(pin.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + kNonce + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                                reinterpret_cast<unsigned char*>(out.data()) + kNonce + pin.size()) == 1;
  OPENSSL_cleanse(k.data(), k.size());
  if (!ok) throw pinError("Não foi possível codificar o PIN");
  return std::string(kPrefix) + fb::base64Encode(out);
}

std::string PinCodec::decode(std::string_view stored) const {
  std::string s = fb::trim(stored);
  if (s.empty()) return {};
  if (!fb::startsWith(s, kPrefix)) return std::string(stored);
  ensureOpenSslProviders();
  std::string raw;
  try {
    raw = fb::base64Decode(s.substr(kPrefix.size()));
  } catch (const std::exception&) {
    throw pinError("O PIN armazenado está corrompido");
  }
  if (raw.size() < kNonce + kTag) throw pinError("O PIN armazenado está corrompido");
  std::string k = key();
  std::size_t n = raw.size() - kNonce - kTag;
  std::string pin(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  auto* r = reinterpret_cast<unsigned char*>(raw.data());
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(k.data()), r) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(pin.data()), &len, r + kNonce, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, r + kNonce + n) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(pin.data()) + len, &fin) == 1;
  OPENSSL_cleanse(k.data(), k.size());
  if (!ok) {
    OPENSSL_cleanse(pin.data(), pin.size());
    throw pinError("O PIN armazenado não pôde ser decodificado com a chave " + keyFile_.string() +
                   " (chave diferente ou texto alterado)");
  }
  return pin;
}

std::string PinCodec::fingerprint(std::string_view text) const {
  ensureOpenSslProviders();
  std::string k = key();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const bool ok = HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), md, &n) != nullptr;
  OPENSSL_cleanse(k.data(), k.size());
  if (!ok) throw pinError("Não foi possível calcular o resumo do PIN");
  return fb::toHex(std::string_view(reinterpret_cast<char*>(md), n));
}

}  // namespace fb::platform
