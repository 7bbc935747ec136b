// A small file system of a test's own (a tmpfs), for a home that fills up or turns read-only.
#pragma once

#include "../common/TempDir.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <sched.h>
#include <sys/mount.h>

// A tmpfs of the given size on a fresh folder, in a mount namespace of this process when one can
// be had (else visible to the machine while the test runs); unmounted at the end.
class SistemaPequeno {
 public:
  explicit SistemaPequeno(const char* tamanho) {
    // A namespace of our own keeps the mount from everyone else; a process that already runs
    // threads cannot have one, and then the mount is the machine's until the end of the test.
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("tmpfs", pasta_->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                (std::string("size=") + tamanho + ",mode=0700").c_str()) == 0)
      montado_ = true;
    else
      erro_ = std::strerror(errno);
  }
  ~SistemaPequeno() {
    if (montado_) ::umount2(pasta_->path().c_str(), MNT_DETACH);
  }
  bool montado() const { return montado_; }
  // Mounts it again read-only (nothing on it may be open for writing); false, with erro(), when
  // the system refused.
  bool somenteLeitura() {
    if (::mount(nullptr, pasta_->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0)
      return true;
    erro_ = std::strerror(errno);
    return false;
  }
  const std::string& erro() const { return erro_; }
  std::shared_ptr<TempDir> pasta() const { return pasta_; }

 private:
  std::shared_ptr<TempDir> pasta_ = std::make_shared<TempDir>();
  bool montado_ = false;
  std::string erro_;
};
