// The text and stream digests: the standard vectors of both algorithms, the empty text, a text
// longer than one read block, a stream read from its current position and a stream that fails.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "fiscal/nfse/providers/qbkHashTexto.h"

using fb::nfse::CalcularHashStream;
using fb::nfse::CalcularHashTexto;

namespace {

std::string hashTexto(const std::string& aTexto, bool aSHA1) {
  std::string r = "antes";
  CalcularHashTexto(aTexto, aSHA1, r);
  return r;
}

TEST(NFSeHashTexto, GivesTheStandardVectorsInLowerCaseHex) {
  struct Vetor {
    std::string texto;
    bool sha1;
    const char* esperado;
  };
  const std::vector<Vetor> vetores = {
      // RFC 1321, appendix A.5
      {"", false, "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", false, "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", false, "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", false, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", false, "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", false, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", false,
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 (the empty text's digest is the standard one, not an empty result)
      {"", true, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", true, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", true, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), true, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Vetor& v : vetores) {
    SCOPED_TRACE((v.sha1 ? "SHA-1 of " : "MD5 of ") + v.texto.substr(0, 40));
    EXPECT_EQ(hashTexto(v.texto, v.sha1), v.esperado);
  }
  // The bytes as held: a UTF-8 text is digested as its UTF-8 bytes.
  EXPECT_EQ(hashTexto("ação", true), fb::toHex(fb::sha1Raw("ação")));
}

TEST(NFSeHashTexto, AStreamIsReadInBlocksFromItsCurrentPositionToItsEnd) {
  // Around and across the 10240-byte block: the same digest as the bytes taken in one piece.
  for (const std::size_t tamanho : {std::size_t{10239}, std::size_t{10240}, std::size_t{10241}, std::size_t{30721}}) {
    SCOPED_TRACE(tamanho);
    std::string texto(tamanho, '\0');
    for (std::size_t i = 0; i < tamanho; ++i) texto[i] = static_cast<char>(i * 7 % 251);
    EXPECT_EQ(hashTexto(texto, true), fb::toHex(fb::sha1Raw(texto)));
    EXPECT_EQ(hashTexto(texto, false), fb::toHex(fb::md5Raw(texto)));
  }
  std::istringstream fluxo("ignoradoabc");
  fluxo.seekg(8);
  std::string r;
  CalcularHashStream(fluxo, false, r);
  EXPECT_EQ(r, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(NFSeHashTexto, AStreamThatCannotBeReadGivesNoDigest) {
  std::istringstream fluxo("abc");
  fluxo.setstate(std::ios::badbit);
  std::string r = "antes";
  CalcularHashStream(fluxo, true, r);
  EXPECT_EQ(r, "");
}

}  // namespace
