#include "fiscal/nfse/providers/qbkHashTexto.h"

#include <openssl/evp.h>

#include <memory>
#include <sstream>
#include <vector>

#include "common/Digest.h"

namespace fb::nfse {

namespace hashtexto {

// The stream is read in blocks of this size, each added to the digest as soon as it is read.
constexpr std::size_t kTamanhoBloco = 10240;

}  // namespace hashtexto

void CalcularHashStream(std::istream& aStream, bool aSHA1, std::string& aHash) {
  aHash.clear();
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> contexto(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!contexto || EVP_DigestInit_ex(contexto.get(), aSHA1 ? EVP_sha1() : EVP_md5(), nullptr) != 1) return;
  std::vector<char> bloco(hashtexto::kTamanhoBloco);
  while (aStream) {
    aStream.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    const std::streamsize lidos = aStream.gcount();
    if (lidos > 0 && EVP_DigestUpdate(contexto.get(), bloco.data(), static_cast<std::size_t>(lidos)) != 1) return;
  }
  // Only the end of the stream ends the reading well; a read error gives no digest.
  if (aStream.bad()) return;
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  if (EVP_DigestFinal_ex(contexto.get(), resumo, &tamanho) != 1) return;
  aHash = fb::toHex(std::string_view(reinterpret_cast<const char*>(resumo), tamanho));
}

void CalcularHashTexto(const std::string& aTexto, bool aSHA1, std::string& aHash) {
  std::istringstream fluxo(aTexto);
  CalcularHashStream(fluxo, aSHA1, aHash);
}

}  // namespace fb::nfse
