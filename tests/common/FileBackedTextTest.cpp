// Texts kept in files of their own and read through their mapping.
#include "common/FileBackedText.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
