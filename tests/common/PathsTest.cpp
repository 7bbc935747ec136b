#include "common/Paths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

TEST(Paths, LookupWithoutRegardToCase) {
  TempDir dir;
  std::filesystem::create_directories(dir / "NFE/Templates/vm60");
  fb::writeFileAtomic(dir / "NFE/Templates/vm60/NFeDataSets.xml", "<x/>");
  EXPECT_EQ(fb::findInFolderNoCase(dir.path(), "nfe"), dir / "NFE");
  EXPECT_FALSE(fb::findInFolderNoCase(dir.path(), "other"));
  EXPECT_EQ(fb::resolveNoCase(dir / "nfe/templates/VM60/nfedatasets.XML"), dir / "NFE/Templates/vm60/NFeDataSets.xml");
  EXPECT_EQ(fb::resolveNoCase(dir / "nfe/missing.xml"), dir / "nfe/missing.xml");
  EXPECT_EQ(fb::toPosixPath("\\Templates\\vm60\\"), "/Templates/vm60/");
}

TEST(Paths, HomeFolder) {
  const char* argv1[] = {"fiscobot", "AUTO", "--home", "/srv/robo"};
  EXPECT_EQ(fb::resolveHome(4, argv1), "/srv/robo");
  const char* argv2[] = {"fiscobot", "--home=/srv/r2"};
  EXPECT_EQ(fb::resolveHome(2, argv2), "/srv/r2");
  const char* argv3[] = {"fiscobot"};
  setenv("FISCOBOT_HOME", "/srv/env", 1);
  EXPECT_EQ(fb::resolveHome(1, argv3), "/srv/env");
  unsetenv("FISCOBOT_HOME");
  EXPECT_EQ(fb::resolveHome(1, argv3), fb::executableDir());
}
