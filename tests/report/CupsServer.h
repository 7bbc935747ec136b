// A private CUPS scheduler on 127.0.0.1 for tests: its own configuration, spool and logs in a
// temporary folder, a free port, and queues whose device is a file in that folder. The PPD of
// its queues announces two-sided printing and hands PDF through unchanged, so the file a job
// leaves is the PDF that was sent. Sets CUPS_SERVER for the process while it runs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PrintTools.h"

namespace printtest {

class CupsServer {
 public:
  CupsServer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fisco-cups-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    // The scheduler runs filters as its own unprivileged user: the folder must be readable.
    chmod(root_.c_str(), 0755);
    for (const char* d : {"spool", "cache", "state", "tmp", "out", "bin", "bin/filter"})
      std::filesystem::create_directories(root_ / d);
    chmod((root_ / "out").c_str(), 0777);
    std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", root_ / "bin/daemon");
    std::filesystem::create_directory_symlink("/usr/lib/cups/backend", root_ / "bin/backend");
    writeFile(root_ / "bin/filter/passagem", "#!/bin/sh\n# Copies the job's file unchanged.\nif [ -n \"$6\" ]; then exec cat -- \"$6\"; fi\nexec cat\n", 0755);
    writeFile(root_ / "duplex.ppd", kPpd);
    // The free port can be taken by another process before the scheduler binds it: the scheduler
    // then exits, and is started again on another port.
    for (int attempt = 0; attempt < 5 && !started(); ++attempt) start();
    setenv("CUPS_SERVER", server().c_str(), 1);
    cupsSetServer(nullptr);  // libcups reads CUPS_SERVER again
  }
  ~CupsServer() {
    stop();
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  bool running() const { return pid_ > 0 && listening(); }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& root() const { return root_; }
  // The file a queue's jobs are written to.
  std::filesystem::path output(const std::string& queue) const { return root_ / "out" / (queue + ".pdf"); }

  // Adds a file-device queue with the duplex PPD; `makeDefault` makes it the server's default.
  // A loaded machine can make lpadmin fail while the scheduler is still settling: it is tried
  // again (bounded), and its last error output is printed when it still fails.
  bool addQueue(const std::string& queue, bool makeDefault = false) const {
    std::vector<std::string> a = {"lpadmin", "-h", server(), "-p", queue, "-E", "-v",
                                  "file://" + output(queue).string(), "-P", (root_ / "duplex.ppd").string()};
    if (!retried(a)) return false;
    return !makeDefault || retried({"lpadmin", "-h", server(), "-d", queue});
  }

  // Waits until the job left its state of processing; true when it completed. The bound holds on
  // a loaded machine of two cores, where the scheduler runs its filter and backend slowly; the
  // wait ends as soon as the job does.
  bool waitForJob(int id) const {
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < limit) {
      ipp_jstate_t st = jobState(id);
      if (st == IPP_JSTATE_COMPLETED) return true;
      if (st == IPP_JSTATE_ABORTED || st == IPP_JSTATE_CANCELED) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // One attribute of a job, as text (IPP Get-Job-Attributes).
  std::string jobAttribute(int id, const char* name) const {
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://" + server() + "/jobs/" + std::to_string(id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    std::string out;
    if (resp) {
      if (ipp_attribute_t* a = ippFindAttribute(resp, name, IPP_TAG_ZERO)) {
        char buf[256];
        ippAttributeString(a, buf, sizeof buf);
        out = buf;
      }
      ippDelete(resp);
    }
    return out;
  }

 private:
  // How long the scheduler may take to listen, or a job to end, on a loaded machine.
  static constexpr std::chrono::seconds kPatience{120};
  static constexpr const char* kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESTE.PPD"
*Manufacturer: "Teste"
*Product: "(Teste)"
*ModelName: "Impressora de teste"
*ShortNickName: "Impressora de teste"
*NickName: "Impressora de teste frente e verso"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 passagem"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*OpenUI *Duplex/Two-Sided: PickOne
*OrderDependency: 10 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
)PPD";

  static void writeFile(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
  }
  static int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }
  bool listening() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  static pid_t spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    return printtest::spawn(args, &fa);
  }
  // Writes the configuration for a fresh free port and starts the scheduler; ready once the port
  // answers and the scheduler is still alive (bounded wait).
  void start() {
    stop();
    port_ = freePort();
    std::string r = root_.string();
    writeFile(root_ / "cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port_) +
                  "\nLogLevel info\nDefaultAuthType None\nWebInterface No\nBrowsing No\nPreserveJobHistory Yes\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    writeFile(root_ / "cups-files.conf", "ServerRoot " + r + "\nServerBin " + r + "/bin\nRequestRoot " + r +
                                             "/spool\nCacheDir " + r + "/cache\nStateDir " + r + "/state\nTempDir " + r +
                                             "/tmp\nAccessLog " + r + "/access_log\nErrorLog " + r +
                                             "/error_log\nPageLog " + r + "/page_log\nFileDevice Yes\nSandboxing Relaxed\n");
    std::string c = (root_ / "cupsd.conf").string(), s = (root_ / "cups-files.conf").string();
    pid_ = spawn({"/usr/sbin/cupsd", "-f", "-c", c, "-s", s});
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < limit && alive() && !listening())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool started() { return pid_ > 0 && alive() && listening(); }
  bool alive() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  bool retried(const std::vector<std::string>& args) const {
    std::filesystem::path log = root_ / "lpadmin.err";
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      pid_t pid = printtest::spawn(args, &fa);
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), text.c_str());
    return false;
  }
  ipp_jstate_t jobState(int id) const {
    std::string v = jobAttribute(id, "job-state");
    if (v == "completed") return IPP_JSTATE_COMPLETED;
    if (v == "aborted") return IPP_JSTATE_ABORTED;
    if (v == "canceled") return IPP_JSTATE_CANCELED;
    return IPP_JSTATE_PROCESSING;
  }

  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace printtest
