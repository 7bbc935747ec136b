// Main of the benchmark programs that compare our layer with the libraries it wraps.
//
// Pairs: every benchmark "<operation>/<side>/<size>" whose partner exists, with the sides "camada"
// (our layer) and "direto" (the libraries called directly), or "cartao" (a certificate on a token)
// and "arquivo" (the same key from a file). Each size runs in a process of its own (heap history
// of one size does not move another's ratio). When both sides were registered to run one call at
// a time (bench/Passos.h), they alternate call by call, in pairs A B or B A drawn at random, so
// that what the machine does meanwhile falls on both sides alike; a round lasts until each side
// has taken four times --benchmark_min_time (0.05 s unless given) of CPU and 64 pairs have run, and its
// ratio is the thread's CPU time around A's calls over that around B's, leaving out the pairs with
// a call over twice its side's median in the round (counted and shown). Other pairs alternate
// short measures of Google Benchmark in rounds A B B A, min_time each, the two measures of each
// side averaged. A first round warms up and is not counted; then --fisco_rodadas rounds (21 unless
// given). For each pair the program prints both sides' median CPU time a call, the median of the
// per-round ratio and its min–max: a goal on the ratio is met only when the max is.
//
// Every other benchmark runs as Google Benchmark runs it: 9 times, the runs of all of them in a
// random order, only the aggregates printed, and at the end, for a benchmark run at several sizes
// ("<operation>/<size>"), the ratio of the medians from each size to the next. These are shown in
// the format --benchmark_format names (console, json or csv), with the display flags of Google
// Benchmark, and a file asked for with --benchmark_out holds them. The pairs' results, and the
// growth of the medians, are a table printed only: on the standard output with the console format,
// and with json or csv on the standard error, so that the standard output holds nothing but what
// the format names.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Passos.h"

namespace {

const char* const kSides[][2] = {{"camada", "direto"}, {"cartao", "arquivo"}};
const std::string kPar = "--fisco_par=";
const std::string kRodadas = "--fisco_rodadas=";
const std::string kFormato = "--benchmark_format=";

bool comeca(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Where the tables of this program go (the pairs' results, the growth of the medians): the standard
// output with the console format, the standard error with json or csv, whose output a script reads
// from the standard output. Set by main from the format asked for.
std::FILE* tabelas = stdout;

// The format the arguments ask for, the last one given ("console" when none is).
std::string formatoPedido(const std::vector<std::string>& argumentos) {
  std::string formato = "console";
  for (const std::string& a : argumentos)
    if (comeca(a, kFormato)) formato = a.substr(kFormato.size());
  return formato;
}

// The name of the partner of a first side ("camada", "cartao"), and the pair's name without the
// side; false when the name has no first side.
bool parceiro(const std::string& nome, std::string& outro, std::string& par, std::size_t& lado) {
  for (std::size_t k = 0; k < std::size(kSides); ++k) {
    const std::string a = std::string("/") + kSides[k][0];
    const auto at = nome.find(a);
    if (at == std::string::npos || (at + a.size() != nome.size() && nome[at + a.size()] != '/')) continue;
    outro = nome;
    outro.replace(at, a.size(), std::string("/") + kSides[k][1]);
    par = nome.substr(0, at) + nome.substr(at + a.size());
    lado = k;
    return true;
  }
  return false;
}

// The size a pair's name ends with ("" when it ends with no number).
std::string tamanho(const std::string& par) {
  const auto slash = par.rfind('/');
  const std::string t = slash == std::string::npos ? std::string() : par.substr(slash + 1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos ? t : std::string();
}

// A regular expression matching exactly the names.
std::string exatamente(const std::vector<std::string>& nomes) {
  std::string r = "^(";
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    if (i) r += '|';
    for (char c : nomes[i]) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
      r += c;
    }
  }
  return r + ")$";
}

// Runs this program again with the arguments; its standard output is returned when captured,
// else goes where ours goes. False when it could not run or did not end well.
bool executar(const std::vector<std::string>& argumentos, std::string* saida) {
  // The program's own file as the system names it (a tool that runs the program, such as a
  // profiler, gives the program's and not its own).
  char caminho[4096];
  const ssize_t tamanhoCaminho = ::readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  if (tamanhoCaminho <= 0) return false;
  caminho[tamanhoCaminho] = '\0';
  int tubo[2] = {-1, -1};
  if (saida && ::pipe(tubo) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (saida) {
      ::dup2(tubo[1], STDOUT_FILENO);
      ::close(tubo[0]);
      ::close(tubo[1]);
    }
    std::vector<char*> argv;
    for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(caminho, argv.data());
    std::_Exit(127);
  }
  if (saida) {
    ::close(tubo[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) saida->append(buf, static_cast<std::size_t>(n));
    ::close(tubo[0]);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Keeps the CPU time a call of the last run.
class Coletor : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) {
        erro = r.error_message;
        continue;
      }
      if (r.iterations > 0) cpu = r.cpu_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  double cpu = 0;
  std::string erro;
};

double cpuDaThread() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A pair whose two sides run one call at a time (bench/Passos.h). A round runs pairs of calls,
// A then B or B then A as a fixed-seed draw says (a fixed A B B A order lines up with anything
// periodic in the work, such as RSA blinding renewed every 32 signatures of a key, and moves its
// cost to one side), until each side has taken tempoPorLado seconds of CPU and at least
// kMinimoDePares pairs have run. Its ratio is the CPU time of A over that of B, summed over the
// round's pairs except those in which a call took more than twice its side's median call of the
// round: the host can take the processor from this machine in the middle of a call and the
// thread's clock counts that time (nothing in the guest sees it), which would make one round of a
// few long calls say nothing of the work. The pairs left out are counted and shown.
// Returns false, with the error, when a call failed.
struct ChamadasPareadas {
  static constexpr std::size_t kMinimoDePares = 64;
  passos::Passo a, b;
  std::minstd_rand sorteio{12345};
  long pares = 0, deixados = 0;  // every counted round's pairs, and those left out
  bool rodada(double tempoPorLado, double& cpuA, double& cpuB, std::string& erro, bool contar) {
    std::vector<double> ta, tb;
    double somaA = 0, somaB = 0;
    try {
      while (somaA < tempoPorLado || somaB < tempoPorLado || ta.size() < kMinimoDePares) {
        const bool aPrimeiro = (sorteio() & 1) != 0;
        for (passos::Passo* lado : {aPrimeiro ? &a : &b, aPrimeiro ? &b : &a}) {
          const double t0 = cpuDaThread();
          (*lado)();
          const double t = cpuDaThread() - t0;
          (lado == &a ? ta : tb).push_back(t);
          (lado == &a ? somaA : somaB) += t;
        }
      }
    } catch (const std::exception& e) {
      erro = e.what();
      return false;
    }
    const double limiteA = 2 * mediana(ta), limiteB = 2 * mediana(tb);
    double a = 0, b = 0;
    long usados = 0;
    for (std::size_t i = 0; i < ta.size(); ++i)
      if (ta[i] <= limiteA && tb[i] <= limiteB) {
        a += ta[i];
        b += tb[i];
        ++usados;
      }
    if (contar) {
      pares += static_cast<long>(ta.size());
      deixados += static_cast<long>(ta.size()) - usados;
    }
    if (usados == 0) {  // every pair had a side over twice its median: nothing of the round is kept
      erro = "every pair of a round was left out";
      return false;
    }
    cpuA = a / static_cast<double>(usados);
    cpuB = b / static_cast<double>(usados);
    return true;
  }
};

// One size's pairs in rounds A B B A (the child process). A pair whose sides both run one call at
// a time alternates call by call, each side taking 4 × min_time of CPU a round; any other
// alternates short measures of Google Benchmark (min_time each).
int rodadasPareadas(const std::vector<std::pair<std::string, std::string>>& pares, int rodadas, double minTempo) {
  Coletor coletor;
  auto medir = [&](const std::string& nome) {
    coletor.cpu = 0;
    coletor.erro.clear();
    benchmark::RunSpecifiedBenchmarks(&coletor, exatamente({nome}));
    return coletor.cpu;
  };
  struct Medidas {
    std::vector<double> a, b, razao;
    int falhas = 0;  // counted rounds in which a measure failed
    std::string erro;
  };
  std::vector<Medidas> medidas(pares.size());
  // A pair whose two sides run one call at a time has its calls here; when their preparation
  // failed, it stays null and every round of the pair fails.
  std::vector<std::unique_ptr<ChamadasPareadas>> chamadas(pares.size());
  std::vector<bool> porChamada(pares.size());
  for (std::size_t p = 0; p < pares.size(); ++p)
    if ((porChamada[p] = passos::registrado(pares[p].first) && passos::registrado(pares[p].second))) {
      try {
        chamadas[p] = std::make_unique<ChamadasPareadas>(
            ChamadasPareadas{passos::preparar(pares[p].first), passos::preparar(pares[p].second)});
      } catch (const std::exception& e) {
        medidas[p].erro = std::string("preparing failed: ") + e.what();
      }
    }
  for (int r = 0; r <= rodadas; ++r)
    for (std::size_t p = 0; p < pares.size(); ++p) {
      Medidas& m = medidas[p];
      double a = 0, b = 0;
      if (chamadas[p]) {
        std::string erro;
        if (!chamadas[p]->rodada(4 * minTempo, a, b, erro, r > 0)) m.erro = erro;
      } else if (!porChamada[p]) {
        const double a1 = medir(pares[p].first), b1 = medir(pares[p].second);
        const double b2 = medir(pares[p].second), a2 = medir(pares[p].first);
        if (a1 > 0 && a2 > 0 && b1 > 0 && b2 > 0) {
          a = (a1 + a2) / 2;
          b = (b1 + b2) / 2;
        } else {
          m.erro = coletor.erro;
        }
      }
      if (r == 0) continue;  // warm-up
      if (a <= 0 || b <= 0) {
        ++m.falhas;  // said below: a round is never left out in silence
        continue;
      }
      m.a.push_back(a);
      m.b.push_back(b);
      m.razao.push_back(a / b);
    }
  int rc = 0;
  for (std::size_t p = 0; p < pares.size(); ++p) {
    const Medidas& m = medidas[p];
    std::string outro, par;
    std::size_t lado = 0;
    parceiro(pares[p].first, outro, par, lado);
    if (m.falhas) {
      std::fprintf(tabelas, "%-30s %d of %d rounds failed%s%s\n", par.c_str(), m.falhas, rodadas,
                   m.erro.empty() ? "" : ": ", m.erro.c_str());
      rc = 1;
    }
    if (m.razao.empty()) {
      std::fprintf(tabelas, "%-30s no round completed%s%s\n", par.c_str(), m.erro.empty() ? "" : ": ", m.erro.c_str());
      continue;
    }
    const auto [min, max] = std::minmax_element(m.razao.begin(), m.razao.end());
    const std::string fora = chamadas[p] ? std::to_string(chamadas[p]->deixados) + "/" + std::to_string(chamadas[p]->pares)
                                         : std::string("-");
    std::fprintf(tabelas, "%-30s %6zu %14.3f ms %14.3f ms %10.3f %10.3f %10.3f %12s\n", par.c_str(), m.razao.size(),
                 mediana(m.a) * 1e3, mediana(m.b) * 1e3, mediana(m.razao), *min, *max, fora.c_str());
  }
  std::fflush(tabelas);
  return rc;
}

// Shows the runs through the reporter Google Benchmark's flags choose (--benchmark_format and the
// display flags), and keeps each median to print, at the end, how the benchmarks measured at
// several sizes grow.
class PairedReporter : public benchmark::BenchmarkReporter {
 public:
  explicit PairedReporter(benchmark::BenchmarkReporter& tela) : tela_(tela) {}
  bool ReportContext(const Context& contexto) override { return tela_.ReportContext(contexto); }
  void ReportRuns(const std::vector<Run>& runs) override {
    tela_.ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
      medians_[r.run_name.function_name + "/" + r.run_name.args] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
  }

  void Finalize() override {
    tela_.Finalize();
    // How each benchmark measured at several sizes grows: the ratio of the medians of each size
    // to the next smaller one, beside the ratio of the sizes (a cost that grows linearly has the
    // two equal).
    std::map<std::string, std::map<long, Median>> sizes;
    for (const auto& [name, m] : medians_) {
      auto slash = name.rfind('/');
      if (slash == std::string::npos || slash + 1 == name.size()) continue;
      std::string arg = name.substr(slash + 1);
      if (arg.find_first_not_of("0123456789") != std::string::npos || arg.size() > 9) continue;
      sizes[name.substr(0, slash)][std::stol(arg)] = m;
    }
    bool header = false;
    for (const auto& [name, bySize] : sizes) {
      if (bySize.size() < 2) continue;
      if (!header) {
        std::fprintf(tabelas, "\n%-28s %12s %10s %12s %12s\n", "growth (medians)", "sizes", "size ratio", "time ratio",
                     "CPU ratio");
        header = true;
      }
      for (auto a = bySize.begin(), b = std::next(a); b != bySize.end(); ++a, ++b) {
        if (a->first <= 0 || a->second.real <= 0 || a->second.cpu <= 0) continue;
        std::string span = std::to_string(a->first) + "->" + std::to_string(b->first);
        std::fprintf(tabelas, "%-28s %12s %10.3f %12.3f %12.3f\n", name.c_str(), span.c_str(),
                     static_cast<double>(b->first) / static_cast<double>(a->first), b->second.real / a->second.real,
                     b->second.cpu / a->second.cpu);
      }
    }
    std::fflush(tabelas);
  }

 private:
  struct Median {
    double real, cpu;
  };
  benchmark::BenchmarkReporter& tela_;
  std::map<std::string, Median> medians_;
};

// Hands the arguments to Google Benchmark. It keeps a pointer to the first (the program's name,
// printed in the context and written to the JSON output), so the strings and the vector pointing
// to them live as long as the program; one call a process.
int inicializar(std::vector<std::string> argumentos) {
  static std::vector<std::string> guardados;
  static std::vector<char*> args;
  guardados = std::move(argumentos);
  args.clear();
  for (auto& a : guardados) args.push_back(a.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  return benchmark::ReportUnrecognizedArguments(n, args.data()) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dados;  // the caller's Google Benchmark arguments
  std::vector<std::pair<std::string, std::string>> pares;
  int rodadas = 21;
  bool listar = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (comeca(a, kPar)) {
      const std::string v = a.substr(kPar.size());
      const auto bar = v.find('|');
      pares.emplace_back(v.substr(0, bar), bar == std::string::npos ? std::string() : v.substr(bar + 1));
    } else if (comeca(a, kRodadas)) {
      rodadas = std::max(1, std::atoi(a.c_str() + kRodadas.size()));
    } else {
      listar = listar || comeca(a, "--benchmark_list_tests");
      dados.push_back(a);
    }
  }
  const std::string formato = formatoPedido(dados);
  if (formato != "console" && formato != "json" && formato != "csv") {
    // Refused before any pair runs, as Google Benchmark refuses it.
    std::fprintf(stderr, "Unexpected format: '%s'\n", formato.c_str());
    return 1;
  }
  tabelas = formato == "console" ? stdout : stderr;

  if (!pares.empty()) {
    // A child: one size's pairs; each measure short unless the caller said otherwise.
    std::vector<std::string> args = {argv[0], "--benchmark_min_time=0.05"};
    double minTempo = 0.05;
    for (const std::string& a : dados)
      if (comeca(a, "--benchmark_min_time=") && a.back() != 'x')
        minTempo = std::max(0.001, std::atof(a.c_str() + std::string("--benchmark_min_time=").size()));
    // The short measures of a child are pieces of rounds, not results: they are not written to
    // the caller's output file (each would replace the file with one short measure).
    for (const std::string& a : dados)
      if (!comeca(a, "--benchmark_filter") && !comeca(a, "--benchmark_repetitions") &&
          !comeca(a, "--benchmark_enable_random_interleaving") && !comeca(a, "--benchmark_report_aggregates_only") &&
          !comeca(a, "--benchmark_out"))
        args.push_back(a);
    if (int rc = inicializar(args)) return rc;
    const int rc = rodadasPareadas(pares, rodadas, minTempo);
    benchmark::Shutdown();
    return rc;
  }

  // The benchmarks the caller's filter selects, split into pairs by size and the rest.
  std::vector<std::string> nomes;
  if (!listar) {
    // Listing opens the output file too: it is left out, or the list would leave it empty.
    std::vector<std::string> args = {argv[0]};
    for (const std::string& a : dados)
      if (!comeca(a, "--benchmark_out")) args.push_back(a);
    args.push_back("--benchmark_list_tests=true");
    std::string lista;
    if (!executar(args, &lista)) return 1;
    for (std::size_t i = 0, j; i < lista.size(); i = j + 1) {
      j = lista.find('\n', i);
      if (j == std::string::npos) j = lista.size();
      if (j > i) nomes.push_back(lista.substr(i, j - i));
    }
  }
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> porTamanho;
  std::vector<std::string> pareados;
  for (const std::string& nome : nomes) {
    std::string outro, par;
    std::size_t lado = 0;
    if (!parceiro(nome, outro, par, lado) || std::find(nomes.begin(), nomes.end(), outro) == nomes.end()) continue;
    porTamanho[tamanho(par)].emplace_back(nome, outro);
    pareados.push_back(nome);
    pareados.push_back(outro);
  }

  bool bem = true;
  if (!porTamanho.empty()) {
    std::fprintf(tabelas, "%-30s %6s %17s %17s %10s %10s %10s %12s\n", "pair (CPU a call)", "rounds", "A (median)",
                 "B (median)", "ratio", "min", "max", "pairs out");
    std::fflush(tabelas);
    for (const auto& [t, ps] : porTamanho) {
      std::vector<std::string> args = {argv[0], kRodadas + std::to_string(rodadas)};
      for (const auto& [a, b] : ps) args.push_back(kPar + a + "|" + b);
      args.insert(args.end(), dados.begin(), dados.end());
      bem = executar(args, nullptr) && bem;
    }
    std::fprintf(tabelas,
                 "(A is the first side of each pair: camada or cartao; a goal on the ratio is met when the max is; pairs out:\n"
                 " call pairs left out of their round, a call over twice its side's median there, of all pairs run)\n\n");
  }

  // The rest as before; nothing left when every selected benchmark was paired.
  std::vector<std::string> resto;
  for (const std::string& nome : nomes)
    if (std::find(pareados.begin(), pareados.end(), nome) == pareados.end()) resto.push_back(nome);
  if (!listar && resto.empty()) {
    for (const std::string& a : dados)
      if (comeca(a, "--benchmark_out="))
        std::fprintf(stderr, "%s not written: every benchmark selected runs in a pair, whose results are printed only\n",
                     a.substr(std::string("--benchmark_out=").size()).c_str());
    return bem ? 0 : 1;
  }
  std::vector<std::string> args = {argv[0], "--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=9",
                                   "--benchmark_report_aggregates_only=true"};
  args.insert(args.end(), dados.begin(), dados.end());
  if (!listar) args.push_back("--benchmark_filter=" + exatamente(resto));
  if (int rc = inicializar(args)) return rc;
  // The library's own reporter of the format asked for (it keeps it: not ours to free).
  PairedReporter reporter(*benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return bem ? 0 : 1;
}
