// The MD5 digest (RFC 1321) of a text and its lower-case hexadecimal form: what providers send
// as the digest of a user's password.
#pragma once

#include <array>
#include <string>

namespace fb::nfse {

using TqbkMD5Digest = std::array<unsigned char, 16>;

// The digest of the text's 8-bit bytes. Texts are UTF-8 inside the program; the providers digest
// the password as the ERP keeps it, one Windows-1252 byte per character, so the text is turned
// into those bytes first. A text holding a character Windows-1252 lacks (or bytes that are not
// UTF-8) raises EqbkNFSeException rather than digest a "?" in its place.
TqbkMD5Digest MD5String(const std::string& aTexto);

// The digest as 32 lower-case hexadecimal characters, high nibble first, bytes in digest order.
std::string MD5Print(const TqbkMD5Digest& aDigest);

}  // namespace fb::nfse
