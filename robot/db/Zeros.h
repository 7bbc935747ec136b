// Zero bytes that take (almost) no memory of their own while they are read: the placeholders of a
// log row's texts of many MB, read whole by SQLite while it builds the row and overwritten in place
// afterwards (Conexao::inserirLinha).
#pragma once

#include <cstddef>
#include <memory>

namespace robo::db {

class JanelasDeZeros;

// n bytes that read as zeros. The pages of an anonymous mapping never written read as zeros; many
// kernels back such a read with the system's one page of zeros, but some give each page read a
// page of its own, which would make a placeholder as resident as the text it stands for. So the
// page of zeros is mapped over the whole mapping before it is read (userfaultfd's UFFDIO_ZEROPAGE,
// asked for user-mode faults only, which needs no privilege); where the system refuses that, the
// bytes are read a window at a time (JanelasDeZeros); where that cannot be set up either, the
// mapping is read as it is.
class Zeros {
 public:
  explicit Zeros(std::size_t n);
  ~Zeros();
  Zeros(const Zeros&) = delete;
  Zeros& operator=(const Zeros&) = delete;
  // Null when no mapping could be made.
  const char* dados() const;

 private:
  std::size_t n_;
  void* p_;
  std::unique_ptr<JanelasDeZeros> janelas_;
};

// n bytes that read as zeros, of which at most kJanelas windows of kJanela bytes are readable at a
// time: the rest is mapped without access, and a read there (a fault the process takes, caught by
// a handler of SIGSEGV set while any of these lives) makes that window readable and lets the
// oldest one go, its pages given back. A placeholder of many MB read whole keeps some 256 KB of
// itself resident, also on a kernel that gives each page read a page of its own. The faults are
// not errors: a debugger stops at each unless told to pass SIGSEGV on. A fault anywhere else, or a
// write here, goes to the handler that was there before (or ends the process as it would have).
// Read by one thread at a time; up to kRegioes of them live at once.
class JanelasDeZeros {
 public:
  static constexpr std::size_t kJanela = std::size_t{64} << 10;
  static constexpr int kJanelas = 4;
  static constexpr int kRegioes = 16;

  explicit JanelasDeZeros(std::size_t n);
  ~JanelasDeZeros();
  JanelasDeZeros(const JanelasDeZeros&) = delete;
  JanelasDeZeros& operator=(const JanelasDeZeros&) = delete;
  // Null when they could not be set up (no mapping, kRegioes alive already, no handler of SIGSEGV).
  const char* dados() const;

 private:
  char* inicio_ = nullptr;
  std::size_t tamanho_ = 0;
  int lugar_ = -1;
};

}  // namespace robo::db
