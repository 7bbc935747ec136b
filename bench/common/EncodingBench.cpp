// Conversion at the database and file boundary runs on every column of every document.
#include "common/Encoding.h"
#include "common/IniFile.h"

#include <benchmark/benchmark.h>

static void BM_Utf8ToWindows1252(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "Ação de cobrança — São José ";
  for (auto _ : state) benchmark::DoNotOptimize(fb::utf8ToWindows1252(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToWindows1252)->Arg(1 << 10)->Arg(1 << 20);

// The check a document declaring an encoding other than UTF-8 goes through before it is parsed:
// an NF-e-like text of plain ASCII, and one with an accented letter in every word.
static void BM_Utf8Valido(benchmark::State& state) {
  const bool acentos = state.range(1) != 0;
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  while (text.size() < static_cast<std::size_t>(state.range(0)))
    text += acentos ? "<xProd>Ação de cobrança São José</xProd>" : "<xProd>PRODUTO DE TESTE 123</xProd><qCom>1.0000</qCom>";
  for (auto _ : state) benchmark::DoNotOptimize(fb::isValidUtf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8Valido)->Args({8 << 10, 0})->Args({8 << 10, 1});

static void BM_IniParse(benchmark::State& state) {
  std::string text;
  for (int s = 0; s < 50; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 40; ++k) text += "Key" + std::to_string(k) + "=value " + std::to_string(k) + "\r\n";
  }
  for (auto _ : state) {
    fb::IniFile ini;
    ini.loadFromText(text);
    benchmark::DoNotOptimize(ini.readString("section49", "key39"));
  }
}
BENCHMARK(BM_IniParse);
