// What a large reply costs the robot's roads in memory: one command of each family whose query
// reply the authorities' stand-in pads (the NF-e, CT-e and MDF-e receipt replies with a comment, the
// NFS-e lot query's message, which travels escaped inside the SOAP result). The stand-in runs as a
// program of its own, so that none of its memory is counted. Two ways of running the robot:
//
// In this process (BM_NFe, BM_CTe, BM_MDFe, BM_NFSe; the argument the padding in MB): the program's
// window on the embedded database, the commands run by its processor. Each case first runs one
// command without padding (so that what the first command of a family sets up once is not
// counted), then the padded one. Reported:
//   resposta_MB        the padding (the reply is that and a few KB)
//   pico_MB            the process's resident high-water mark during the padded command over the
//                      memory in use before it
//   pico_por_resposta  the two divided: the aim is under 3
//   pico_sem_MB        the same mark for the command without padding
//
// As users run it (BM_Programa<road>/<shape>/<MB>): the fiscobot program started on its own, on a
// home laid out as the in-process cases lay theirs out, with the settings of a user who keeps
// everything: the extended logs on, every document printed to PDF and the PDF kept in the folder.
// Commands go to its HTTP port as the ERP sends them. One command without padding, then the padded
// command twice. The NFS-e lot query is padded in three shapes: "comentario" (one comment filling
// the size), "discriminacao" (the note's Discriminacao holds the size as text) and "notas" (the
// note among other notes of about 1.5 KB each); the other roads by a comment. Reported, of the
// robot's process (VmRSS before; the high-water mark VmHWM reset through clear_refs before each
// command and read once it ended):
//   resposta_MB        the padding
//   antes_MB           the resident memory before the first padded command
//   pico_MB            the high-water mark of the first padded command over the memory before it
//   pico_por_resposta  the two divided: the aim is under 3
//   segundo_por_resposta  the same for the second padded command
//   depois_MB          the resident memory after the second padded command over antes_MB: what
//                      the two commands kept
//   carga              the machine's load average (one minute) when the run started
// BM_Programa<road>AposMaior[/<shape>]/<MB> runs the same with the first command padded to 50 MB
// (in the same shape): a reply that follows a larger one, in a robot whose heap that one left with
// room.
#include "bench/MemoriaPico.h"
#include "bench/SimuladorExterno.h"
#include "common/IniFile.h"
#include "tests/robot/AmbienteCTe.h"
#include "tests/robot/AmbienteMDFe.h"
#include "tests/robot/AmbienteNFSe.h"
#include "tests/robot/ClienteHttp.h"
#include "tests/robot/ProcessoRobo.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

// ------------------------------------------------------------------ the robot as users run it

// A line of /proc/<pid>/status in MB ("VmRSS", "VmHWM").
double statusMb(qint64 pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo + ":", 0) == 0) return std::stod(linha.substr(campo.size() + 1)) / 1024.0;
  return 0;
}

double cargaMedia() {
  double um = 0;
  std::ifstream("/proc/loadavg") >> um;
  return um;
}

// One road as the program runs it: the verb, the document table and its key, the stand-in's
// service whose reply is padded, and how the environment writes a document numbered n.
template <class Ambiente>
struct Estrada {
  const char* verbo;
  const char* tabela;
  const char* chave;
  std::string servico;
  std::function<qlonglong(Ambiente&, int)> inserir;
  // Closes what the environment installed on its window, before the window goes.
  std::function<void(Ambiente&)> fechar;
};

// The environment's home handed over to the fiscobot program: the window of this process and its
// stand-in closed, the stand-in run as a program of its own (its servers files and CA given to the
// robot), and the program started with the user's settings.
template <class Ambiente>
class Programa {
 public:
  Programa(Ambiente& amb, const Estrada<Ambiente>& e) : home_(amb.a.home()), ext_(home_ / "sim-externo", "") {
    namespace fs = std::filesystem;
    amb.sim->stop();
    e.fechar(amb);
    amb.a.agente.reset();
    for (const char* pasta : {"NFE", "CTE", "MDF", "NFS"}) {
      const fs::path destino = home_ / pasta;
      if (!fs::is_directory(destino)) continue;
      for (const auto& f : fs::directory_iterator(ext_.servidores()))
        if (fs::exists(destino / f.path().filename()))
          fs::copy_file(f.path(), destino / f.path().filename(), fs::copy_options::overwrite_existing);
    }
    {
      fb::IniFile ini(home_ / "Configuracao.ini");
      ini.writeString("Plataforma", "CABundle", ext_.ca().string());
      ini.writeInteger("Plataforma", "TimeOutPadrao", 300000);
      ini.save();
    }
    robo_ = std::make_unique<ProcessoRobo>(home_);
    http_ = portaLivre();
    robo_->configurar({{"Edit14", std::to_string(portaLivre())},
                       {"Edit21", std::to_string(http_)},
                       {"chbLogsExtendidos", "true"},
                       {"CheckBox10", "true"},
                       {"CheckBox16", "true"},
                       {"CheckBox18", "true"},
                       {"CheckBox20", "true"}});
    robo_->iniciar({"AUTO"});
    ativo_ = robo_->ativado();
    banco_.configurar([&] {
      robo::db::ParametrosConexao p;
      p.banco = QString::fromStdString((home_ / "fiscobot.db").string());
      return p;
    }());
    banco_.abrir();
  }
  ~Programa() {
    if (!robo_) return;
    robo_->sinal(SIGTERM);
    robo_->terminar();
  }

  bool ativo() const { return ativo_; }
  qint64 pid() { return robo_->processo().processId(); }
  std::string saida() { return robo_->saida().right(3000).toStdString(); }
  void cenarios(const std::string& texto) const { ext_.cenarios(texto); }

  // Sends the command over HTTP and waits until it ended: the document left its pending status and
  // the command its row in NFE_ROBO_PENDENTES. The document's final STATUS ("" when it never ended).
  QString processar(const Estrada<Ambiente>& e, qlonglong reg) {
    const QString comando = QString(e.verbo) + "=" + QString::number(reg);
    if (!corpoHttp(pedidoHttp(http_, "GET", "/" + comando.toUtf8())).startsWith("Registro entrou")) return {};
    const QString sql = QString("SELECT STATUS FROM %1 WHERE %2 = ?").arg(e.tabela, e.chave);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 600000 && robo_->processo().state() != QProcess::NotRunning) {
      robo_->ler(200);
      const QString st = robo::db::textoNumero(banco_.consultar(sql, {reg}).valor(0, 0));
      const bool pendente =
          banco_.consultar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES WHERE COMANDO = ?", {comando}).valor(0, 0).toInt() > 0;
      if (st != "2" && !pendente) {
        robo_->ler(500);  // the last lines of the logs
        return st;
      }
    }
    return {};
  }

 private:
  std::filesystem::path home_;
  benchsim::SimuladorExterno ext_;
  std::unique_ptr<ProcessoRobo> robo_;
  quint16 http_ = 0;
  bool ativo_ = false;
  robo::db::Conexao banco_{"bench-programa"};
};

template <class Ambiente>
void medirPrograma(benchmark::State& st, const Estrada<Ambiente>& e, const std::string& forma,
                   long long anteriorMb = 0) {
  const long long tamanho = st.range(0) << 20;
  const double carga = cargaMedia();
  double antes = 0, pico = 0, segundo = 0, depois = 0;
  for (auto _ : st) {
    Ambiente amb;
    std::vector<qlonglong> regs;
    for (int n = 9100; n < 9103; ++n) {
      regs.push_back(e.inserir(amb, n));
      amb.a->Servidor.executar(QString("UPDATE %1 SET IMPRESSORA = 'PDF' WHERE %2 = ?").arg(e.tabela, e.chave),
                               {regs.back()});
    }
    Programa<Ambiente> robo(amb, e);
    if (!robo.ativo()) {
      st.SkipWithError(("o programa não ativou: " + robo.saida()).c_str());
      return;
    }
    for (std::size_t i = 0; i < regs.size(); ++i) {
      const long long este = i > 0 ? tamanho : anteriorMb << 20;
      robo.cenarios(este > 0 ? "[servico:" + e.servico + "]\npreenchimento=" + std::to_string(este) +
                                   (forma.empty() ? std::string() : "\nformapreenchimento=" + forma) + "\n"
                             : std::string());
      const double rss = statusMb(robo.pid(), "VmRSS");
      std::ofstream("/proc/" + std::to_string(robo.pid()) + "/clear_refs") << "5";
      const QString status = robo.processar(e, regs[i]);
      const double crescimento = statusMb(robo.pid(), "VmHWM") - rss;
      if (status != "4") {
        st.SkipWithError(("o documento terminou com STATUS \"" + status.toStdString() + "\"" +
                          (este > 0 ? " com a resposta grande: " : " sem preenchimento: ") + robo.saida())
                             .c_str());
        return;
      }
      if (i == 1) {
        antes = rss;
        pico = crescimento;
      } else if (i == 2) {
        segundo = crescimento;
        depois = statusMb(robo.pid(), "VmRSS") - antes;
      }
    }
  }
  const double resposta = static_cast<double>(tamanho) / (1 << 20);
  st.counters["resposta_MB"] = resposta;
  st.counters["antes_MB"] = antes;
  st.counters["pico_MB"] = pico;
  st.counters["pico_por_resposta"] = pico / resposta;
  st.counters["segundo_por_resposta"] = segundo / resposta;
  st.counters["depois_MB"] = depois;
  st.counters["carga"] = carga;
}

const Estrada<AmbienteNFe> kNFe{"PROCESSAR_NFE", "NFE_CABECALHO", "REGISTRO_NFE", "recibo",
                                [](AmbienteNFe& a, int n) { return a.inserirNota(n); },
                                [](AmbienteNFe& a) { a.fluxo.reset(); }};
const Estrada<AmbienteCTe> kCTe{"PROCESSAR_CTE", "CTE_CABECALHO", "REGISTRO_CTE", "cte-recibo",
                                [](AmbienteCTe& a, int n) { return a.inserirCTe(n); },
                                [](AmbienteCTe& a) {
                                  a.impressao.reset();
                                  a.eventos.reset();
                                  a.cte.reset();
                                  a.fluxo.reset();
                                }};
const Estrada<AmbienteMDFe> kMDFe{"PROCESSAR_MDF", "MANAGER_EDOCS", "REGISTRO_eDOC", "mdfe-recibo",
                                  [](AmbienteMDFe& a, int n) { return a.inserirManifesto(n); },
                                  [](AmbienteMDFe& a) {
                                    a.impressao.reset();
                                    a.mdfe.reset();
                                    a.fluxo.reset();
                                  }};
const Estrada<AmbienteNFSe> kNFSe{"PROCESSAR_NFSE", "NFS_CABECALHO", "REGISTRO_NFS", "ConsultarLoteRpsEnvio",
                                  [](AmbienteNFSe& a, int n) { return a.inserirNFSe(n); },
                                  [](AmbienteNFSe& a) {
                                    a.nfse.reset();
                                    a.fluxo.reset();
                                  }};

void BM_ProgramaNFe(benchmark::State& st) { medirPrograma(st, kNFe, ""); }
void BM_ProgramaCTe(benchmark::State& st) { medirPrograma(st, kCTe, ""); }
void BM_ProgramaMDFe(benchmark::State& st) { medirPrograma(st, kMDFe, ""); }
void BM_ProgramaNFSe(benchmark::State& st, const char* forma) { medirPrograma(st, kNFSe, forma); }
void BM_ProgramaNFeAposMaior(benchmark::State& st) { medirPrograma(st, kNFe, "", 50); }
void BM_ProgramaCTeAposMaior(benchmark::State& st) { medirPrograma(st, kCTe, "", 50); }
void BM_ProgramaMDFeAposMaior(benchmark::State& st) { medirPrograma(st, kMDFe, "", 50); }
void BM_ProgramaNFSeAposMaior(benchmark::State& st, const char* forma) { medirPrograma(st, kNFSe, forma, 50); }

}  // namespace

BENCHMARK(BM_NFe)->Arg(11)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CTe)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MDFe)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NFSe)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ProgramaNFe)->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramaCTe)->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramaMDFe)->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSe, comentario, "comentario")->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSe, discriminacao, "discriminacao")->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSe, notas, "notas")->Arg(12)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramaNFeAposMaior)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramaCTeAposMaior)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramaMDFeAposMaior)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSeAposMaior, comentario, "comentario")->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSeAposMaior, discriminacao, "discriminacao")->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramaNFSeAposMaior, notas, "notas")->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);
