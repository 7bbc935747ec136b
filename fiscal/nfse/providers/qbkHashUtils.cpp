/*
 * Encodes the raw 20-byte SHA-1 digest as Base64, not its hexadecimal text.
 */
#include "fiscal/nfse/providers/qbkHashUtils.h"

#include "common/Digest.h"

namespace fb::nfse {

std::string CalcularSHA1Base64(const std::string& aTexto) { return fb::base64Encode(fb::sha1Raw(aTexto)); }

}  // namespace fb::nfse
