// The SHA-1 digest of a text written as Base64: what the SIL provider sends as the hash of the
// user's password.
#pragma once

#include <string>

namespace fb::nfse {

// SHA-1 of the text's UTF-8 bytes (texts are UTF-8 inside the program), as Base64 with "="
// padding: always 28 characters ending in one "=".
std::string CalcularSHA1Base64(const std::string& aTexto);

}  // namespace fb::nfse
