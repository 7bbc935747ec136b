// Runs the PDF and bar-code tools the print tests read their results with.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace printtest {

// Starts a program with an argument vector and the given file actions; -1 when it cannot start.
inline pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* fa) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(fa);
  return rc == 0 ? pid : -1;
}

// Runs a program with an argument vector; returns its standard output, or "" with ok=false.
inline std::string run(const std::vector<std::string>& args, bool* ok = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 0, 0);
  pid_t pid = spawn(args, &fa);
  int rc = pid > 0 ? 0 : -1;
  close(fds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (ok) *ok = rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

inline std::string pdfText(const std::filesystem::path& pdf, bool layout = false) {
  std::vector<std::string> a = {"pdftotext"};
  if (layout) a.push_back("-layout");
  a.insert(a.end(), {pdf.string(), "-"});
  return run(a);
}

// Each page's text (pdftotext separates pages with a form feed).
inline std::vector<std::string> pdfPages(const std::filesystem::path& pdf) {
  std::string t = pdfText(pdf);
  std::vector<std::string> pages;
  size_t start = 0, ff;
  while ((ff = t.find('\f', start)) != std::string::npos) {
    pages.push_back(t.substr(start, ff - start));
    start = ff + 1;
  }
  return pages;
}

// The codes zbarimg reads on a page rendered at 300 dpi.
inline std::string readCodes(const std::filesystem::path& pdf, int page, const std::filesystem::path& workDir) {
  std::string prefix = (workDir / ("zbar-" + std::to_string(page))).string();
  run({"pdftoppm", "-r", "300", "-gray", "-png", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
       pdf.string(), prefix});
  return run({"zbarimg", "--quiet", "--raw", prefix + ".png"});
}

}  // namespace printtest
