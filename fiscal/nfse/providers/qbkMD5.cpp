/*
 * Digests a text as Windows-1252 bytes with MD5 and prints a digest as hexadecimal.
 */
#include "fiscal/nfse/providers/qbkMD5.h"

#include <algorithm>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "fiscal/engine/qbkNFSeException.h"

namespace fb::nfse {

TqbkMD5Digest MD5String(const std::string& aTexto) {
  const std::string bytes = fb::utf8ToWindows1252(aTexto);
  // A character the conversion had to replace does not survive the way back to UTF-8, so comparing
  // both texts catches the loss before digesting.
  if (fb::windows1252ToUtf8(bytes) != aTexto)
    throw fb::engine::EqbkNFSeException(
        "O texto a resumir (MD5) contém um caractere que não existe no Windows-1252: troque-o por outro.");
  const std::string raw = fb::md5Raw(bytes);
  TqbkMD5Digest d{};
  std::copy_n(raw.begin(), d.size(), d.begin());
  return d;
}

std::string MD5Print(const TqbkMD5Digest& aDigest) {
  return fb::toHex(std::string_view(reinterpret_cast<const char*>(aDigest.data()), aDigest.size()));
}

}  // namespace fb::nfse
