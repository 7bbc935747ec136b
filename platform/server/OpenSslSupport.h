// OpenSSL plumbing shared by the layer: provider loading and owning pointers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace fb::platform {

// Loads the "default" and "legacy" providers into the default library context, once, so that
// PKCS#12 files written by older tools (RC2, 3DES) open as well as current ones.
void ensureOpenSslProviders();

struct OpenSslFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;

BioPtr memoryBio(std::string_view data);
std::string bioToString(BIO* bio);
// The reason text of the oldest queued OpenSSL error (the queue is cleared); empty when none.
std::string takeOpenSslError();

}  // namespace fb::platform
