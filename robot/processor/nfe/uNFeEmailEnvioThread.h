// Parallel NF-e e-mail through the mail program postwick: the job files, the bounded run of the
// program (an argument vector, no shell, its output and error into one file of the job, killed at
// the time-out), the worker thread of one job with its attempts, the ten e-mail slots of the main
// window whose completion events run on the GUI thread, and the job's record, which carries its
// outcome to the note even when the robot stopped while the program ran.
#pragma once

#include "robot/uNFeEmailEnvioTipos.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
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
  // Runs `programa` with `argumentos` (no shell, no search path) in `home`, with FISCOBOT_HOME
  // set to `home` and standard input from /dev/null; kills it (and what it started) when it runs
  // longer than `tempoLimiteMs`. Its standard output and error go to `arquivoSaida` (created
  // afresh, the robot's user's only), whose exclusive lock (flock) the program holds for as long
  // as it runs: a robot started meanwhile sees that the run has not ended.
  static Resultado Executar(const std::filesystem::path& programa, const QStringList& argumentos,
                            const std::filesystem::path& home, int tempoLimiteMs,
                            const std::filesystem::path& arquivoSaida);
};

// Whether the mail program's output (or the worker's final text) is its success line and nothing
// else: its error line is a failure whatever words the server's answer in it holds.
bool EnvioEmailConcluido(const QString& saida);
// A job's outcome as the note's log row, the e-mail log and the screen take it: one line, control
// characters shown as "?" (line breaks and tabs as blanks), at most 300 characters.
QString TextoResultadoEmail(const QString& saida);

// Where the outcome of a job goes: the note's row and its log.
struct DestinoEnvioEmail {
  qint64 registroNfe = 0;  // the note's REGISTRO_NFE; 0: none (the outcome is only logged)
  QString email;           // the content of the note's "E-MAIL ENVIADO" row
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
  // The job's record (its name without extension) and the file each run's output goes to; once
  // the attempts are over it holds the job's final text.
  QString Id;
  std::filesystem::path arquivoSaida;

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
  // Writes the job files and the job's record (where its outcome goes, kept on disk until the
  // outcome reached the note) and starts the job's worker in a slot.
  void IniciarJob(const QString& chave, const RNFeEmailSettings& s, int tentativas, const QString& descricao,
                  const QString& arquivoRtm, const DestinoEnvioEmail& destino = {});
  // GUI thread: the job ended (the slot freed, its outcome written).
  void FinalizarEnvioEmail(TNFeEmailEnvioThreadShell* t);
  void LiberarSlotEmail(const TNFeEmailEnvioThreadShell* t);
  // At activation: the job folder exists; job files older than the time-out (a job that never
  // ended: they hold a password) are deleted; the jobs a stopped robot left are taken up.
  void ValidarEmailThread();
  // GUI thread: writes the outcome of every job whose worker is over (of this run, or left by a
  // robot that stopped) and whose program has ended: the e-mail log and screen lines, and on the
  // note (REGISTRO_NFE) STATUS_EMAIL 10 with the log row "E-MAIL ENVIADO", or 8 with an "ERRO"
  // row holding the program's answer. Nothing is written while a command runs (its final write
  // sets STATUS_EMAIL too) or without the database: the records stay and a timer tries again. A
  // job whose note does not exist or holds another key is set aside (its record renamed
  // "<id>.separado") with a screen line, and writes nothing. An outcome is written once: a record
  // whose removal is refused is not taken up again in this run, and one left by an earlier run
  // whose outcome already stands in the note's log (the same row since the outcome was written)
  // is only removed.
  void RetomarEnvios();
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
  // Writes one job's outcome; false when the job was set aside; raises when the database refused it.
  bool aplicarResultado(const QString& id, const QString& saida);
  // Removes the job's record and output (or sets the record aside); the error when refused.
  std::error_code arrumarJob(const QString& id, bool separado);
  TFAgente& form_;
  Slot slots_[11];  // 1 to 10
  std::vector<std::unique_ptr<TNFeEmailEnvioThreadShell>> ativos_;
  std::shared_ptr<std::atomic<bool>> vivo_ = std::make_shared<std::atomic<bool>>(true);
  QTimer retomada_;
  bool retomando_ = false;
  std::set<QString> aguardados_;  // jobs of a stopped robot whose program still runs (said once)
  std::set<QString> iniciados_;   // jobs this run started, until their record is gone
  std::map<QString, bool> tratados_;  // outcomes dealt with whose record stayed (true: set aside)
  unsigned long long sequencia_ = 0;
};

}  // namespace robo
