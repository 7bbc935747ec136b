// Benchmarks that can also run one call at a time: each is registered with a preparation that,
// given the size, does what comes before the timing and returns the call to time. Google Benchmark
// runs it as any benchmark (each iteration one call); the paired main (PairedMain.cpp) runs the
// calls of both sides of a pair alternately, A B B A call by call, so that whatever the machine
// does meanwhile falls on both sides alike.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace passos {

using Passo = std::function<void()>;
struct Preparado {
  Passo passo;
  std::string rotulo;  // what the console shows beside the times (the document's size)
};
using Preparo = std::function<Preparado(long tamanho)>;

// The preparations by benchmark name, without the size.
inline std::map<std::string, Preparo>& registrados() {
  static std::map<std::string, Preparo> m;
  return m;
}

// Whether "nome/tamanho" is a registered benchmark at a size.
inline bool registrado(const std::string& nomeComTamanho) {
  const auto barra = nomeComTamanho.rfind('/');
  return barra != std::string::npos && registrados().count(nomeComTamanho.substr(0, barra)) &&
         nomeComTamanho.find_first_not_of("0123456789", barra + 1) == std::string::npos && barra + 1 < nomeComTamanho.size();
}

// The call of a registered benchmark "nome/tamanho", prepared.
inline Passo preparar(const std::string& nomeComTamanho) {
  const auto barra = nomeComTamanho.rfind('/');
  return registrados().at(nomeComTamanho.substr(0, barra))(std::stol(nomeComTamanho.substr(barra + 1))).passo;
}

// Registers "nome" for Google Benchmark and for the paired rounds; the caller gives its sizes
// (Arg) and unit on what is returned.
inline benchmark::internal::Benchmark* registrar(const std::string& nome, Preparo preparo) {
  registrados()[nome] = preparo;
  return benchmark::RegisterBenchmark(nome.c_str(), [preparo](benchmark::State& state) {
    const Preparado p = preparo(static_cast<long>(state.range(0)));
    for (auto _ : state) p.passo();
    state.SetLabel(p.rotulo);
  });
}

}  // namespace passos
