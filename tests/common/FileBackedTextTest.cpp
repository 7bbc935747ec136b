// Texts kept in files of their own and read through their mapping.
#include "common/FileBackedText.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string textoGrande(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes; ++i) t += "<Discriminacao>Serviço nº " + std::to_string(i) + " 😀</Discriminacao>\n";
  t.push_back('\0');  // the bytes as they are, a zero byte among them
  t += "fim";
  return t;
}

bool pastaVazia(const std::filesystem::path& p) { return std::filesystem::directory_iterator(p) == std::filesystem::directory_iterator(); }

}  // namespace

// The text reads as it was given, leaves no file name in the folder, and reads the same after its
// pages are let go: a page read counts in the process until then, none after.
TEST(FileBackedText, ReadsAsGivenWithoutAFileLeftAndAfterItsPagesAreLetGo) {
  TempDir pasta;
  const std::string t = textoGrande(3u << 20);
  auto a = fb::FileBackedText::create(t, pasta.path().string());
  ASSERT_TRUE(a);
  EXPECT_TRUE(pastaVazia(pasta.path()));
  EXPECT_EQ(a->view(), t);
  EXPECT_GE(fb::residentFileBackedBytes(*a), t.size() / 2);
  a->releasePages();
  EXPECT_EQ(fb::residentFileBackedBytes(*a), 0u);
  EXPECT_EQ(a->view(), t);
  // Every text alive at once, the ones another step read too.
  auto b = fb::FileBackedText::create(t.substr(0, 2u << 20), pasta.path().string());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->view(), std::string_view(t).substr(0, 2u << 20));
  fb::releaseFileBackedPages();
  EXPECT_EQ(fb::residentFileBackedBytes(*a), 0u);
  EXPECT_EQ(fb::residentFileBackedBytes(*b), 0u);
  a.reset();
  fb::releaseFileBackedPages();  // a text gone is no longer among them
  EXPECT_EQ(b->view().substr(0, 15), "<Discriminacao>");
  EXPECT_TRUE(pastaVazia(pasta.path()));
}

// A text written piece by piece reads as the pieces joined, whatever their sizes against the
// writer's buffer (none, smaller, exactly its size, larger, after a piece that filled it partly),
// and leaves no file name behind; none is made in a folder that cannot hold it.
TEST(FileBackedText, AWriterJoinsThePiecesAsTheyCame) {
  TempDir pasta;
  const std::size_t b = fb::FileBackedText::Writer::kBufferSize;
  const std::string t = textoGrande(3 * b + 17);
  const std::vector<std::vector<std::size_t>> cortes = {
      {t.size()}, {1, 0, b - 1, b, 1, b + 3}, {b, b, b}, {7, 2 * b + 5, 0, 11}, {b - 1, 1, 1}};
  for (const auto& tamanhos : cortes) {
    fb::FileBackedText::Writer w(pasta.path().string());
    ASSERT_TRUE(w);
    std::string esperado;
    std::size_t de = 0;
    for (const std::size_t n : tamanhos) {
      const std::string_view pedaco = std::string_view(t).substr(de, n);
      w.append(pedaco);
      esperado += pedaco;
      de += pedaco.size();
    }
    const auto a = w.finish();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->view() == esperado) << a->view().size() << " " << esperado.size();
    EXPECT_TRUE(pastaVazia(pasta.path()));
  }
  fb::FileBackedText::Writer vazio(pasta.path().string());
  EXPECT_FALSE(vazio.finish());
  fb::FileBackedText::Writer semPasta((pasta / "nao-existe").string());
  EXPECT_FALSE(semPasta);
  semPasta.append(t);
  EXPECT_FALSE(semPasta.finish());
}

// No file: an empty text, a folder that does not exist or cannot be written; the caller keeps the
// text in memory.
TEST(FileBackedText, NoneWhereNoFileCanHoldIt) {
  TempDir pasta;
  EXPECT_FALSE(fb::FileBackedText::create("", pasta.path().string()));
  EXPECT_FALSE(fb::FileBackedText::create("abc", (pasta / "nao-existe").string()));
  if (::geteuid() != 0) {
    std::filesystem::permissions(pasta.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(fb::FileBackedText::create("abc", pasta.path().string()));
    std::filesystem::permissions(pasta.path(), std::filesystem::perms::owner_all);
  }
}
