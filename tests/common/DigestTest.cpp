// The file digest: the same as the digest of the bytes, over block boundaries; an unreadable file
// says so.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/Digest.h"
#include "common/Paths.h"
#include "tests/common/TempDir.h"

TEST(Digest, AFileDigestEqualsTheDigestOfItsBytes) {
  TempDir tmp;
  for (std::size_t tamanho : {std::size_t{0}, std::size_t{3}, std::size_t{64 * 1024}, std::size_t{200000}}) {
    std::string bytes(tamanho, '\0');
    for (std::size_t i = 0; i < tamanho; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    fb::writeFileAtomic(tmp / "a.bin", bytes);
    EXPECT_EQ(fb::sha256FileRaw(tmp / "a.bin"), fb::sha256Raw(bytes)) << tamanho;
  }
  EXPECT_EQ(fb::toHex(fb::sha256FileRaw(tmp / "a.bin")).size(), 64u);
  EXPECT_THROW(fb::sha256FileRaw(tmp / "ausente.bin"), std::runtime_error);
}
