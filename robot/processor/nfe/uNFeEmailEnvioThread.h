// Parallel NF-e e-mail through the mail program postwick: the job files, the bounded run of the
// program (an argument vector, no shell, its output and error through one pipe, killed at the
// time-out), the worker thread of one job with its attempts, and the ten e-mail slots of the main
// window whose completion events run on the GUI thread.
#pragma once

#include "robot/uNFeEmailEnvioTipos.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace robo {

class TFAgente;

class TPostwickIO {
 public:
  // Writes <pasta>/<nome>.cfg (twelve CR LF lines, Windows-1252) and <pasta>/<nome>.msg, both
  // readable by the robot's user only (they hold the SMTP password).
  static void Gravar(const std::filesystem::path& pasta, const QString& nome, const RNFeEmailSettings& s);
};

class TExecProcess {
 public:
  struct Resultado {
    QString saida;          // standard output and error, as written
    bool iniciado = false;
    bool expirou = false;   // killed at the time-out
  };
  // Runs `programa` with `argumentos` (no shell, no search path) in `pasta`, with FISCOBOT_HOME
  // set to `home` and standard input from /dev/null; kills it (and what it started) when it runs
  // longer than `tempoLimiteMs`.
  static Resultado Executar(const std::filesystem::path& programa, const QStringList& argumentos,
                            const std::filesystem::path& home, int tempoLimiteMs);
};

// One job: up to `Tentativas` runs of the mail program on a thread of its own.
class TNFeEmailEnvioThreadShell {
 public:
  TNFeEmailEnvioThreadShell() = default;
  ~TNFeEmailEnvioThreadShell();
  // 1 XML (the key), 2 DirXML, 3 DirRTM, 4 ArquivoRTM, 5 Descricao.
  void SetParametro(int tipo, const QString& valor);
  void SetConfiguracao(const RNFeEmailSettings& s) { configuracao_ = s; }
  void SetTentativas(int n) { Tentativas = n < 1 ? 1 : n; }
  // Starts the thread; `aoTerminar` runs on the worker when it ends (it hands over to the GUI).
  void Iniciar(std::function<void(TNFeEmailEnvioThreadShell*)> aoTerminar);
  void Aguardar();  // joins the thread

  QString XML, DirXML, DirRTM, ArquivoRTM, Descricao, UltimaSaida;
  int Tentativas = 1;
  bool Erro = false;
  int Execucoes = 0;  // runs of the program
  // Where the program and the job folder are, and the bound of one run.
  std::filesystem::path programa, home;
  int tempoLimiteMs = 120000;

 private:
  void EnviarEmail();
  RNFeEmailSettings configuracao_;
  std::thread thread_;
};

class TFilaEmailNFe {
 public:
  explicit TFilaEmailNFe(TFAgente& form);
  ~TFilaEmailNFe();

  // The first free slot of 1 to 9, else slot 10 (busy or not).
  int ObterSlotEmail() const;
  // Writes the job files and starts the job's worker in a slot.
  void IniciarJob(const QString& chave, const RNFeEmailSettings& s, int tentativas, const QString& descricao,
                  const QString& arquivoRtm);
  // GUI thread: the job ended (logs, the note's e-mail status on failure, the slot freed).
  void FinalizarEnvioEmail(TNFeEmailEnvioThreadShell* t);
  void LiberarSlotEmail(const TNFeEmailEnvioThreadShell* t);
  // At activation: the job folder exists; job files older than the time-out (a job that never
  // ended: they hold a password) are deleted.
  void ValidarEmailThread();
  // Waits (handling window events) until no job runs, at most `ms`; true when none runs.
  bool Aguardar(int ms);
  int emExecucao() const;

  struct Slot {
    TNFeEmailEnvioThreadShell* thread = nullptr;
    bool ocupado = false;
    bool concluido = false;
  };
  const Slot& slot(int i) const { return slots_[i]; }
  std::filesystem::path pastaJobs() const;

  std::filesystem::path programa;  // postwick; by default beside the robot's executable
  int tempoLimiteMs = 120000;      // the bound of one run
  std::function<void(const QString&)> logEmail;

 private:
  TFAgente& form_;
  Slot slots_[11];  // 1 to 10
  std::vector<std::unique_ptr<TNFeEmailEnvioThreadShell>> ativos_;
  std::shared_ptr<std::atomic<bool>> vivo_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace robo
