// The MD5 (RFC 1321) or SHA-1 (FIPS 180) digest of a text or of a stream as lower-case
// hexadecimal: what DSF sends as the digest of each RPS's fixed-width text.
#pragma once

#include <istream>
#include <string>

namespace fb::nfse {

// The digest of the text's bytes as they are held (no change of character set): 40 hexadecimal
// characters with aSHA1, else 32 (MD5). A failure of the digest service leaves aHash empty.
void CalcularHashTexto(const std::string& aTexto, bool aSHA1, std::string& aHash);

// The digest of the stream's bytes from its current position to its end, read in blocks of 10240
// bytes into one running digest. A failure (of the digest service or of reading) leaves aHash
// empty: callers treat an empty digest as none.
void CalcularHashStream(std::istream& aStream, bool aSHA1, std::string& aHash);

}  // namespace fb::nfse
