// A component's operation and, right after it on the same input, what the outside layer does for
// it alone (signing, the call to the service), timed in pairs in each iteration so that both meet
// the same load. The iteration's time is the operation's; the counters give, per item:
//   componente_<unit>   the whole operation
//   camada_<unit>       the layer's part alone
//   proprio_<unit>      the difference: the component's own work
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

class TempoComponente {
 public:
  template <typename Componente, typename Camada>
  void Medir(benchmark::State& st, Componente&& componente, Camada&& camada) {
    const auto t0 = Relogio::now();
    componente();
    const auto t1 = Relogio::now();
    camada();
    const auto t2 = Relogio::now();
    componente_ += segundos(t1 - t0);
    camada_ += segundos(t2 - t1);
    st.SetIterationTime(segundos(t1 - t0));
  }
  // Per item (itens of one iteration), in seconds times escala ("us" 1e6, "ms" 1e3).
  void Informar(benchmark::State& st, double itens, double escala, const std::string& unidade) const {
    const double n = static_cast<double>(st.iterations()) * itens;
    st.counters["componente_" + unidade] = componente_ / n * escala;
    st.counters["camada_" + unidade] = camada_ / n * escala;
    st.counters["proprio_" + unidade] = (componente_ - camada_) / n * escala;
  }

 private:
  using Relogio = std::chrono::steady_clock;
  static double segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }
  double componente_ = 0, camada_ = 0;
};
