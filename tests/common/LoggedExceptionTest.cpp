#include "common/LoggedException.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace {

// A small family like the components' own: the root names its log file and appends
// "[time] thread - class : message" to folder + file name.
class ETestException : public fb::LoggedException {
 public:
  explicit ETestException(const std::string& msg, const std::string& folder = {})
      : ETestException("ETestException", msg, folder) {}

 protected:
  ETestException(const char* cls, const std::string& msg, const std::string& folder)
      : LoggedException(cls, msg) {
    writeLogLine(folder + "test_exception.log",
                 fb::formatMessage("[%s] %d - %s : %s", fb::logTimestamp(), fb::currentThreadId(), cls, msg));
  }
};
FB_EXCEPTION_CLASS(ETestConfigException, ETestException);

}  // namespace

TEST(LoggedException, OneWholeLinePerRaiseFromTwoThreads) {
  TempDir dir;
  std::string folder = dir.path().string() + "/";
  constexpr int kPerThread = 300;
  auto raise = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      try {
        throw ETestConfigException(fb::formatMessage("falha %d.%d", t, i), folder);
      } catch (const ETestException& e) {
        EXPECT_STREQ(e.className(), "ETestConfigException");
      }
    }
  };
  std::thread a(raise, 1), b(raise, 2);
  a.join();
  b.join();

  std::string log = fb::readFile(dir / "test_exception.log");
  auto lines = fb::split(log, '\n');
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  std::regex shape(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ - ETestConfigException : falha ([12])\.(\d+)\r)");
  std::set<std::string> seen;
  std::set<std::string> threads;
  for (auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    seen.insert(m[1].str() + "." + m[2].str());
    threads.insert(fb::split(l, ' ')[2]);
  }
  EXPECT_EQ(seen.size(), 2u * kPerThread);
  EXPECT_EQ(threads.size(), 2u);
}

TEST(LoggedException, UnwritableLogNeverReplacesTheException) {
  try {
    throw ETestException("mensagem original", "/nonexistent-folder/");
  } catch (const ETestException& e) {
    EXPECT_STREQ(e.what(), "mensagem original");
  }
}

TEST(LoggedException, MessageWithLineBreaksIsWrittenUnchanged) {
  TempDir dir;
  try {
    throw ETestException("linha 1\r\nlinha 2", dir.path().string() + "/");
  } catch (const ETestException&) {
  }
  std::string log = fb::readFile(dir / "test_exception.log");
  EXPECT_NE(log.find(" : linha 1\r\nlinha 2\r\n"), std::string::npos);
}
