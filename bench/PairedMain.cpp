// Main of the benchmark programs that compare our layer with the libraries it wraps.
//
// Pairs: every benchmark "<operation>/<side>/<size>" whose partner exists, with the sides "camada"
// (our layer) and "direto" (the libraries called directly), or "cartao" (a certificate on a token)
// and "arquivo" (the same key from a file). Each size runs in a process of its own (heap history
// of one size does not move another's ratio), its pairs interleaved in rounds A B B A: each side
// runs a short measure (--benchmark_min_time, 0.05 s unless given), and the round's ratio is the
// CPU time a call of A over that of B, the two measures of each side averaged. A first round warms
// up and is not counted; then --fisco_rodadas rounds (21 unless given). For each pair the program
// prints both sides' median CPU time a call, the median of the per-round ratio and its min–max: a
// goal on the ratio is met only when the max is.
//
// Every other benchmark runs as Google Benchmark runs it: 9 times, the runs of all of them in a
// random order, only the aggregates printed, and at the end, for a benchmark run at several sizes
// ("<operation>/<size>"), the ratio of the medians from each size to the next.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kSides[][2] = {{"camada", "direto"}, {"cartao", "arquivo"}};
const std::string kPar = "--fisco_par=";
const std::string kRodadas = "--fisco_rodadas=";

bool comeca(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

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

// One size's pairs in rounds A B B A (the child process).
int rodadasPareadas(const std::vector<std::pair<std::string, std::string>>& pares, int rodadas) {
  Coletor coletor;
  auto medir = [&](const std::string& nome) {
    coletor.cpu = 0;
    benchmark::RunSpecifiedBenchmarks(&coletor, exatamente({nome}));
    return coletor.cpu;
  };
  struct Medidas {
    std::vector<double> a, b, razao;
    int falhas = 0;  // counted rounds in which a measure failed
  };
  std::vector<Medidas> medidas(pares.size());
  for (int r = 0; r <= rodadas; ++r)
    for (std::size_t p = 0; p < pares.size(); ++p) {
      const double a1 = medir(pares[p].first), b1 = medir(pares[p].second);
      const double b2 = medir(pares[p].second), a2 = medir(pares[p].first);
      if (r == 0) continue;  // warm-up
      if (a1 <= 0 || a2 <= 0 || b1 <= 0 || b2 <= 0) {
        ++medidas[p].falhas;  // said below: a round is never left out in silence
        continue;
      }
      medidas[p].a.push_back((a1 + a2) / 2);
      medidas[p].b.push_back((b1 + b2) / 2);
      medidas[p].razao.push_back((a1 + a2) / (b1 + b2));
    }
  int rc = 0;
  for (std::size_t p = 0; p < pares.size(); ++p) {
    const Medidas& m = medidas[p];
    std::string outro, par;
    std::size_t lado = 0;
    parceiro(pares[p].first, outro, par, lado);
    if (m.falhas) {
      std::printf("%-30s %d of %d rounds failed%s%s\n", par.c_str(), m.falhas, rodadas, coletor.erro.empty() ? "" : ": ",
                  coletor.erro.c_str());
      rc = 1;
    }
    if (m.razao.empty()) {
      std::printf("%-30s no round completed%s%s\n", par.c_str(), coletor.erro.empty() ? "" : ": ", coletor.erro.c_str());
      continue;
    }
    const auto [min, max] = std::minmax_element(m.razao.begin(), m.razao.end());
    std::printf("%-30s %6zu %14.3f ms %14.3f ms %10.3f %10.3f %10.3f\n", par.c_str(), m.razao.size(), mediana(m.a) * 1e3,
                mediana(m.b) * 1e3, mediana(m.razao), *min, *max);
  }
  std::fflush(stdout);
  return rc;
}

class PairedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
      medians_[r.run_name.function_name + "/" + r.run_name.args] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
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
        std::printf("\n%-28s %12s %10s %12s %12s\n", "growth (medians)", "sizes", "size ratio", "time ratio", "CPU ratio");
        header = true;
      }
      for (auto a = bySize.begin(), b = std::next(a); b != bySize.end(); ++a, ++b) {
        if (a->first <= 0 || a->second.real <= 0 || a->second.cpu <= 0) continue;
        std::string span = std::to_string(a->first) + "->" + std::to_string(b->first);
        std::printf("%-28s %12s %10.3f %12.3f %12.3f\n", name.c_str(), span.c_str(),
                    static_cast<double>(b->first) / static_cast<double>(a->first), b->second.real / a->second.real,
                    b->second.cpu / a->second.cpu);
      }
    }
    std::fflush(stdout);
  }

 private:
  struct Median {
    double real, cpu;
  };
  std::map<std::string, Median> medians_;
};

int inicializar(std::vector<std::string> argumentos) {
  std::vector<char*> args;
  for (auto& a : argumentos) args.push_back(a.data());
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

  if (!pares.empty()) {
    // A child: one size's pairs; each measure short unless the caller said otherwise.
    std::vector<std::string> args = {argv[0], "--benchmark_min_time=0.05"};
    for (const std::string& a : dados)
      if (!comeca(a, "--benchmark_filter") && !comeca(a, "--benchmark_repetitions") &&
          !comeca(a, "--benchmark_enable_random_interleaving") && !comeca(a, "--benchmark_report_aggregates_only"))
        args.push_back(a);
    if (int rc = inicializar(args)) return rc;
    const int rc = rodadasPareadas(pares, rodadas);
    benchmark::Shutdown();
    return rc;
  }

  // The benchmarks the caller's filter selects, split into pairs by size and the rest.
  std::vector<std::string> nomes;
  if (!listar) {
    std::vector<std::string> args = {argv[0]};
    args.insert(args.end(), dados.begin(), dados.end());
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
    std::printf("%-30s %6s %17s %17s %10s %10s %10s\n", "pair (CPU a call, A B B A)", "rounds", "A (median)",
                "B (median)", "ratio", "min", "max");
    std::fflush(stdout);
    for (const auto& [t, ps] : porTamanho) {
      std::vector<std::string> args = {argv[0], kRodadas + std::to_string(rodadas)};
      for (const auto& [a, b] : ps) args.push_back(kPar + a + "|" + b);
      args.insert(args.end(), dados.begin(), dados.end());
      bem = executar(args, nullptr) && bem;
    }
    std::printf("(A is the first side of each pair: camada or cartao; a goal on the ratio is met when the max is)\n\n");
  }

  // The rest as before; nothing left when every selected benchmark was paired.
  std::vector<std::string> resto;
  for (const std::string& nome : nomes)
    if (std::find(pareados.begin(), pareados.end(), nome) == pareados.end()) resto.push_back(nome);
  if (!listar && resto.empty()) return bem ? 0 : 1;
  std::vector<std::string> args = {argv[0], "--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=9",
                                   "--benchmark_report_aggregates_only=true"};
  args.insert(args.end(), dados.begin(), dados.end());
  if (!listar) args.push_back("--benchmark_filter=" + exatamente(resto));
  if (int rc = inicializar(args)) return rc;
  PairedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return bem ? 0 : 1;
}
