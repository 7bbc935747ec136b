#include "common/Paths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(folder)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(Paths, FilesWrittenTogetherAreAllInPlaceAndKeepTheModeOfTheFileTheyReplace) {
  namespace fs = std::filesystem;
  TempDir dir;
  // More files than are kept open at once, and one that exists with its own mode.
  fb::writeFileAtomic(dir / "f007.txt", "old", fs::perms(0600));
  std::vector<std::string> names, texts;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    names.push_back(name);
    texts.push_back("text " + std::to_string(i) + "\r\n");
  }
  std::vector<std::pair<fs::path, std::string_view>> files;
  for (std::size_t i = 0; i < names.size(); ++i) files.emplace_back(dir / names[i], texts[i]);
  fb::writeFilesAtomic(files);
  EXPECT_EQ(namesIn(dir.path()), names) << "each file under its name, no temporary copy left";
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(fb::readFile(dir / names[i]), texts[i]) << names[i];
  EXPECT_EQ(fs::status(dir / "f007.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "f008.txt").permissions(), fs::perms(0644));
  fb::writeFilesAtomic({});
}

TEST(Paths, AFileOfALotThatCannotBeWrittenIsNamedAndLeavesNoTemporaryCopy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::string name;
    bool folderInItsPlace;
  };
  // The copy of a 250-character name needs 258 characters, over the limit of a name; a folder
  // cannot be replaced by a file.
  const std::vector<Case> cases = {{"its copy cannot be created", std::string(246, 'n') + ".txt", false},
                                   {"a folder stands in its place", "b.txt", true}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.folderInItsPlace) fs::create_directories(dir / c.name);
    const fs::path bad = dir / c.name;
    try {
      fb::writeFilesAtomic({{dir / "a.txt", "a"}, {bad, "b"}, {dir / "c.txt", "c"}});
      ADD_FAILURE() << c.what << ": no error";
    } catch (const fb::FileWriteError& e) {
      EXPECT_EQ(e.path(), bad) << c.what;
      EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << c.what << ": " << e.what();
    }
    for (const auto& name : namesIn(dir.path())) EXPECT_NE(name[0], '.') << c.what << ": " << name << " left";
    EXPECT_FALSE(fs::exists(dir / "c.txt")) << c.what << ": a file after the failed one";
  }
}

// A failure raised over a failed write (std::throw_with_nested, at any depth) is told apart from
// any other failure, itself nested or not, and names the file the write was for.
TEST(Paths, AFailedWriteIsFoundUnderTheFailuresRaisedOverIt) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path bad = dir / "pasta" / "a.txt";  // its folder does not exist
  const auto capture = [](const std::function<void()>& raise) -> std::exception_ptr {
    try {
      raise();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };
  const auto write = [&] { fb::writeFileAtomic(bad, "a"); };
  const auto over = [](const std::function<void()>& inner, const char* what) {
    return [inner, what] {
      try {
        inner();
      } catch (const std::exception&) {
        std::throw_with_nested(std::runtime_error(what));
      }
    };
  };
  const auto other = [] { throw std::runtime_error("Erro de comunicação"); };
  struct Case {
    const char* what;
    std::function<void()> raise;
    bool aWrite;
  };
  const std::vector<Case> cases = {{"the write itself", write, true},
                                   {"one failure over it", over(write, "log"), true},
                                   {"two failures over it", over(over(write, "log"), "etapa"), true},
                                   {"another failure", other, false},
                                   {"a failure over another", over(other, "etapa"), false}};
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(capture(c.raise));
    } catch (const std::exception& e) {
      const std::optional<fb::FileWriteError> found = fb::fileWriteErrorIn(e);
      ASSERT_EQ(found.has_value(), c.aWrite) << c.what;
      if (found) {
        EXPECT_EQ(found->path(), bad) << c.what;
      }
    }
  }
}
