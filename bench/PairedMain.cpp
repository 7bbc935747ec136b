// Main of the benchmark programs that compare our layer with the libraries it wraps. Unless the
// command line says otherwise, each benchmark runs 9 times, the runs of all benchmarks in a random
// order (so both sides of a pair meet the same machine, whatever its speed does meanwhile), and
// only the aggregates are printed. At the end, for every pair "<operation>/<side>/<size>" with the
// sides "camada" (our layer) and "direto" (the libraries called directly), or "cartao" (a
// certificate on a token) and "arquivo" (the same key from a file), the ratios of the medians
// (wall time and CPU time) are printed, and for a benchmark run at several sizes
// ("<operation>/<size>") the ratio of the medians from each size to the next.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

class PairedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
      medians_[r.run_name.function_name + "/" + r.run_name.args] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(),
                                                                    benchmark::GetTimeUnitString(r.time_unit)};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // The sides of the pairs: our layer against the libraries, and a certificate on a token
    // against the same key from a file.
    static const std::pair<std::string, std::string> kSides[] = {{"camada", "direto"}, {"cartao", "arquivo"}};
    for (const auto& [first, second] : kSides) {
      bool header = false;
      for (const auto& [name, a] : medians_) {
        auto at = name.find("/" + first);
        if (at == std::string::npos) continue;
        std::string other = name;
        other.replace(at, first.size() + 1, "/" + second);
        auto it = medians_.find(other);
        if (it == medians_.end() || it->second.real <= 0 || it->second.cpu <= 0) continue;
        const Median& b = it->second;
        if (!header) {
          std::printf("\n%-28s %16s %16s %10s %16s %16s %10s\n", "pair (medians)", (first + " time").c_str(),
                      (second + " time").c_str(), "ratio", (first + " CPU").c_str(), (second + " CPU").c_str(), "ratio");
          header = true;
        }
        std::string pair = name.substr(0, at) + name.substr(at + first.size() + 1);
        std::printf("%-28s %13.1f %-2s %13.1f %-2s %10.3f %13.1f %-2s %13.1f %-2s %10.3f\n", pair.c_str(), a.real, a.unit,
                    b.real, b.unit, a.real / b.real, a.cpu, a.unit, b.cpu, b.unit, a.cpu / b.cpu);
      }
    }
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
    const char* unit;
  };
  std::map<std::string, Median> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults first: a flag given on the command line comes later and wins.
  std::vector<std::string> defaults = {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=9",
                                       "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args = {argv[0]};
  for (auto& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  PairedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
