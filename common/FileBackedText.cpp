// Texts kept in files of their own (see FileBackedText.h).
#include "common/FileBackedText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace fb {

namespace {

// The texts alive, so that a step may let go of their pages without knowing which it read.
std::mutex& travaVivos() {
  static std::mutex m;
  return m;
}
std::vector<const FileBackedText*>& vivos() {
  static std::vector<const FileBackedText*> v;
  return v;
}

// A file of its own in the folder, already unlinked: O_TMPFILE where the file system has it, else a
// named one removed at once. -1 when none can be made.
int arquivoAnonimo(const std::string& pasta) {
  const std::string p = pasta.empty() ? std::string(".") : pasta;
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(p.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string modelo = p + "/.fiscotexto-XXXXXX";
  fd = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(modelo.c_str());
  return fd;
}

bool escreverTudo(int fd, std::string_view texto) {
  while (!texto.empty()) {
    const ssize_t n = ::write(fd, texto.data(), std::min<std::size_t>(texto.size(), 1u << 24));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::shared_ptr<const FileBackedText> FileBackedText::create(std::string_view text, const std::string& directory) {
  if (text.empty()) return nullptr;
  Writer w(directory);
  w.append(text);
  return w.finish();
}

FileBackedText::Writer::Writer(const std::string& directory) : fd_(arquivoAnonimo(directory)) {}

FileBackedText::Writer::~Writer() { close(); }

void FileBackedText::Writer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::vector<char>().swap(buffer_);
}

bool FileBackedText::Writer::flush() {
  if (!escreverTudo(fd_, std::string_view(buffer_.data(), buffer_.size()))) return false;
  buffer_.clear();
  return true;
}

void FileBackedText::Writer::append(std::string_view piece) {
  if (fd_ < 0 || piece.empty()) return;
  size_ += piece.size();
  if (buffer_.size() + piece.size() <= kBufferSize) {
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), piece.begin(), piece.end());
    return;
  }
  if (!flush()) return close();
  if (piece.size() >= kBufferSize) {
    if (!escreverTudo(fd_, piece)) close();
    return;
  }
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
}

std::shared_ptr<const FileBackedText> FileBackedText::Writer::finish() {
  void* mapa = MAP_FAILED;
  if (fd_ >= 0 && size_ > 0 && flush()) mapa = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  close();
  if (mapa == MAP_FAILED) return nullptr;
  std::shared_ptr<const FileBackedText> t(new FileBackedText(static_cast<const char*>(mapa), size_));
  std::lock_guard<std::mutex> l(travaVivos());
  vivos().push_back(t.get());
  return t;
}

FileBackedText::~FileBackedText() {
  {
    std::lock_guard<std::mutex> l(travaVivos());
    auto& v = vivos();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  ::munmap(const_cast<char*>(data_), size_);
}

void FileBackedText::releasePages() const {
  // The mapping is the file's and never written: its pages dropped are read from the file again.
  ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

void FileBackedText::releasePagesBefore(std::size_t offset) const {
  const auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t ate = std::min(offset, size_) / pagina * pagina;
  if (ate > 0) ::madvise(const_cast<char*>(data_), ate, MADV_DONTNEED);
}

void releaseFileBackedPages() {
  std::lock_guard<std::mutex> l(travaVivos());
  for (const FileBackedText* t : vivos()) t->releasePages();
}

std::size_t residentFileBackedBytes(const FileBackedText& text) {
  std::ifstream smaps("/proc/self/smaps");
  const auto inicio = reinterpret_cast<unsigned long>(text.view().data());
  std::string linha;
  bool dela = false;
  while (std::getline(smaps, linha)) {
    // A mapping's first line starts with its addresses; the lines after it name a figure each.
    unsigned long de = 0, ate = 0;
    if (std::sscanf(linha.c_str(), "%lx-%lx ", &de, &ate) == 2) {
      dela = de == inicio;
      continue;
    }
    if (dela && linha.rfind("Rss:", 0) == 0) return std::strtoul(linha.c_str() + 4, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace fb
