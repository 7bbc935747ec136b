// The placeholders of a log row's texts of many MB: zero bytes that keep (almost) none of
// themselves resident while they are read.
#include "robot/db/Zeros.h"

#include "../common/PicoMemoria.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using robo::db::JanelasDeZeros;
using robo::db::Zeros;
using testmemoria::picoKb;

namespace {

bool zeros(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// The handler of SIGSEGV as it is now.
struct sigaction tratadorAtual() {
  struct sigaction a {};
  sigaction(SIGSEGV, nullptr, &a);
  return a;
}

}  // namespace

// Read whole (as SQLite copies a placeholder into the row it builds), backwards, and across the
// windows' borders, they read as zeros of the size asked, and the process grows by little more than
// what it copies them into, on a kernel that gives each page read a page of its own too. The
// handler of SIGSEGV is the one before once the last is gone.
TEST(Zeros, ReadWholeTheyAreZerosAndKeepAlmostNoneOfThemselvesResident) {
  const struct sigaction antes = tratadorAtual();
  const std::size_t j = JanelasDeZeros::kJanela;
  for (const std::size_t n : {std::size_t{1}, j - 1, 3 * j + 123, (std::size_t{24} << 20) + 5}) {
    std::vector<char> destino(n, 'x');
    const auto ler = [&](const char* p) {
      ASSERT_NE(p, nullptr);
      std::memcpy(destino.data(), p, n);
      EXPECT_TRUE(zeros(destino.data(), n));
      for (std::size_t i = n; i-- > 0;) ASSERT_EQ(p[i], 0) << i;
      for (std::size_t i = j - 3; i + 8 <= n; i += j) {
        unsigned long long v = 1;
        std::memcpy(&v, p + i, sizeof v);
        ASSERT_EQ(v, 0u) << i;
      }
    };
    SCOPED_TRACE(n);
    {
      const Zeros z(n);
      ler(z.dados());
    }
    {
      const JanelasDeZeros z(n);
      ler(z.dados());
    }
  }
  const std::size_t grande = std::size_t{48} << 20;
  std::vector<char> destino(grande, 'x');
  for (const bool janelas : {false, true}) {
    SCOPED_TRACE(janelas ? "JanelasDeZeros" : "Zeros");
    const Zeros z(janelas ? 0 : grande);
    const JanelasDeZeros w(janelas ? grande : 0);
    const char* p = janelas ? w.dados() : z.dados();
    ASSERT_NE(p, nullptr);
    EXPECT_LT(picoKb([&] { std::memcpy(destino.data(), p, grande); }), 2048);
    EXPECT_TRUE(zeros(destino.data(), grande));
  }
  const struct sigaction depois = tratadorAtual();
  EXPECT_EQ(depois.sa_handler, antes.sa_handler);
  EXPECT_EQ(depois.sa_flags & SA_SIGINFO, antes.sa_flags & SA_SIGINFO);
}

// Several alive at once, read by threads of their own; past the places for them there is none, and
// a placeholder then reads its mapping as it is.
TEST(Zeros, SeveralAliveAtOnceEachReadByItsThread) {
  const std::size_t n = (std::size_t{4} << 20) + 7;
  std::vector<std::thread> leitores;
  std::vector<int> certos(8, 0);
  for (int i = 0; i < 8; ++i)
    leitores.emplace_back([&, i] {
      const JanelasDeZeros z(n);
      std::vector<char> destino(n, 'x');
      for (int vez = 0; vez < 3 && z.dados(); ++vez) {
        std::memcpy(destino.data(), z.dados(), n);
        certos[i] += zeros(destino.data(), n);
      }
    });
  for (std::thread& t : leitores) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(certos[i], 3) << i;

  std::vector<std::unique_ptr<JanelasDeZeros>> todas;
  for (int i = 0; i < JanelasDeZeros::kRegioes; ++i) {
    todas.push_back(std::make_unique<JanelasDeZeros>(n));
    ASSERT_NE(todas.back()->dados(), nullptr);
  }
  EXPECT_EQ(JanelasDeZeros(n).dados(), nullptr);
  const Zeros z(n);
  ASSERT_NE(z.dados(), nullptr);
  EXPECT_TRUE(zeros(z.dados(), n));
}

// A fault that is not a read of theirs (a read of memory without access elsewhere, a write into
// them) is what it would be without them: the handler there before gets it, or the process ends.
TEST(ZerosDeathTest, AFaultNotTheirsGoesWhereItWentBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto falhar = [](bool escrever, bool tratadorProprio) {
    if (tratadorProprio) {
      struct sigaction a {};
      a.sa_sigaction = [](int, siginfo_t*, void*) { _exit(42); };
      a.sa_flags = SA_SIGINFO;
      sigaction(SIGSEGV, &a, nullptr);
    }
    const JanelasDeZeros z(JanelasDeZeros::kJanela * 3);
    if (!z.dados()) _exit(3);
    volatile char* alvo = const_cast<char*>(z.dados()) + JanelasDeZeros::kJanela;
    if (!escrever) {
      void* fechada = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      alvo = static_cast<volatile char*>(fechada);
    }
    if (*alvo != 0) _exit(4);  // a read of a window of theirs, or of the mapping without access
    *alvo = 1;
    _exit(0);
  };
  for (const bool escrever : {false, true}) {
    SCOPED_TRACE(escrever ? "escrita" : "leitura fora");
    EXPECT_EXIT(falhar(escrever, false), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(falhar(escrever, true), ::testing::ExitedWithCode(42), "");
  }
}

// A handler of SIGSEGV set by other code while one is alive: a placeholder made then does not rely
// on windows (the faults would go to that handler), it reads its mapping as it is.
TEST(ZerosDeathTest, AHandlerSetSinceOneWasMadeIsNotTakenForTheirs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto ler = [] {
    const JanelasDeZeros primeira(JanelasDeZeros::kJanela * 3);
    if (!primeira.dados()) _exit(3);
    struct sigaction a {};
    a.sa_sigaction = [](int, siginfo_t*, void*) { _exit(42); };
    a.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &a, nullptr);
    if (JanelasDeZeros(JanelasDeZeros::kJanela * 3).dados()) _exit(5);
    const std::size_t n = JanelasDeZeros::kJanela * 3;
    const Zeros z(n);
    if (!z.dados() || !zeros(z.dados(), n)) _exit(6);
    _exit(0);
  };
  EXPECT_EXIT(ler(), ::testing::ExitedWithCode(0), "");
}
