#include "platform/server/OpenSslSupport.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace fb::platform {

void ensureOpenSslProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading "legacy" explicitly disables the implicit fallback to "default", so both are loaded.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
  });
}

BioPtr memoryBio(std::string_view data) {
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

std::string bioToString(BIO* bio) {
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  return n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::string takeOpenSslError() {
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    const char* r = ERR_reason_error_string(e);
    text = r ? r : "erro " + std::to_string(e);
  }
  ERR_clear_error();
  return text;
}

}  // namespace fb::platform
