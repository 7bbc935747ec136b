// What a large reply costs the robot's roads in memory: one command of each family, in the program's
// window on the embedded database, whose query reply the authorities' stand-in pads with a comment
// (the NF-e, CT-e and MDF-e receipt replies, the NFS-e lot query's message, which travels escaped
// inside the SOAP result). The stand-in runs as a program of its own, so that none of its memory is
// counted. Cases, the argument the padding in MB:
//   NFe   PROCESSAR_NFE, the receipt query          CTe   PROCESSAR_CTE, the receipt query
//   MDFe  PROCESSAR_MDF, the receipt query          NFSe  PROCESSAR_NFSE, the lot query (TX2 road)
// Each case first runs one command without padding (so that what the first command of a family
// sets up once is not counted), then the padded one. Reported:
//   resposta_MB        the padding (the reply is that and a few KB)
//   pico_MB            the process's resident high-water mark during the padded command over the
//                      memory in use before it
//   pico_por_resposta  the two divided: the aim is under 3
//   pico_sem_MB        the same mark for the command without padding
#include "bench/MemoriaPico.h"
#include "bench/SimuladorExterno.h"
#include "tests/robot/AmbienteCTe.h"
#include "tests/robot/AmbienteMDFe.h"
#include "tests/robot/AmbienteNFSe.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The environment's stand-in stopped, and one run as a program of its own in its place: the
// robot's servers files point at it and its CA is the one trusted.
class SimuladorAparte {
 public:
  explicit SimuladorAparte(AmbienteNFe& amb) : ext_(amb.a.home() / "sim-externo", "") {
    amb.sim->stop();
    for (const char* pasta : {"NFE", "CTE", "MDF", "NFS"}) {
      const fs::path destino = amb.a.home() / pasta;
      if (!fs::is_directory(destino)) continue;
      for (const auto& e : fs::directory_iterator(ext_.servidores()))
        if (fs::exists(destino / e.path().filename()))
          fs::copy_file(e.path(), destino / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    auto s = fb::platform::currentPlatformSettings();
    s.caBundle = ext_.ca().string();
    s.timeoutPadraoMs = 120000;
    fb::platform::setPlatformSettings(s);
  }
  void cenarios(const std::string& texto) const { ext_.cenarios(texto); }

 private:
  benchsim::SimuladorExterno ext_;
};

struct Comando {
  std::string servico;                           // the stand-in's service whose reply is padded
  std::function<qlonglong(int)> inserir;         // a new document numbered n; its row
  std::function<void(qlonglong)> processar;      // the command
  std::function<QString(qlonglong)> status;      // the row's final status
};

void medir(benchmark::State& st, AmbienteNFe& amb, const Comando& c, int numero) {
  SimuladorAparte sim(amb);
  const long long tamanho = st.range(0) << 20;
  double pico = 0, picoSem = 0;
  for (auto _ : st) {
    for (bool preenchido : {false, true}) {
      sim.cenarios(preenchido ? "[servico:" + c.servico + "]\npreenchimento=" + std::to_string(tamanho) + "\n" : "");
      const qlonglong reg = c.inserir(numero++);
      benchmemoria::resetHighWater();
      const double antes = benchmemoria::highWaterMb();
      c.processar(reg);
      (preenchido ? pico : picoSem) = benchmemoria::highWaterMb() - antes;
      if (c.status(reg) != "4") {
        st.SkipWithError(("o documento terminou com STATUS " + c.status(reg).toStdString() +
                          (preenchido ? " com a resposta grande" : " sem preenchimento"))
                             .c_str());
        return;
      }
    }
  }
  const double resposta = static_cast<double>(tamanho) / (1 << 20);
  st.counters["resposta_MB"] = resposta;
  st.counters["pico_MB"] = pico;
  st.counters["pico_por_resposta"] = pico / resposta;
  st.counters["pico_sem_MB"] = picoSem;
}

void BM_NFe(benchmark::State& st) {
  AmbienteNFe amb;
  medir(st, amb,
        {"recibo", [&](int n) { return amb.inserirNota(n); },
         [&](qlonglong r) { amb.a->Processador->ProcessarComando("PROCESSAR_NFE", r); },
         [&](qlonglong r) {
           return robo::db::textoNumero(
               amb.a->Servidor.consultar("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {r}).valor(0, 0));
         }},
        9100);
}

void BM_CTe(benchmark::State& st) {
  AmbienteCTe amb;
  medir(st, amb,
        {"cte-recibo", [&](int n) { return amb.inserirCTe(n); },
         [&](qlonglong r) { amb.a->Processador->ProcessarComando("PROCESSAR_CTE", r); },
         [&](qlonglong r) { return robo::db::textoNumero(amb.linha(r).value("STATUS")); }},
        9100);
}

void BM_MDFe(benchmark::State& st) {
  AmbienteMDFe amb;
  medir(st, amb,
        {"mdfe-recibo", [&](int n) { return amb.inserirManifesto(n); },
         [&](qlonglong r) { amb.a->Processador->ProcessarComando("PROCESSAR_MDF", r); },
         [&](qlonglong r) { return robo::db::textoNumero(amb.edoc(r).value("STATUS")); }},
        9100);
}

void BM_NFSe(benchmark::State& st) {
  AmbienteNFSe amb;
  medir(st, amb,
        {"ConsultarLoteRpsEnvio", [&](int n) { return amb.inserirNFSe(n); },
         [&](qlonglong r) { amb.processar("PROCESSAR_NFSE", r); },
         [&](qlonglong r) { return robo::db::textoNumero(amb.nfs(r).value("STATUS")); }},
        9100);
}

}  // namespace

BENCHMARK(BM_NFe)->Arg(11)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CTe)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MDFe)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NFSe)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
