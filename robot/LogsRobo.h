// The robot's text logs: the main log (rotated above 3,000 lines), the connection-error log and
// the extended logs (commands, instability, closing procedure, printing, e-mail), written only
// when the extended-log setting is on, in hourly files when the batch-file setting is on. Files
// are Windows-1252 text; the robot's home folder stands for the current folder of the
// unqualified file names.
//
// The main log and the command trace are written by a thread of their own: the caller only
// queues the line, so that no call waits for a disk (the remote function answers the ERP on the
// GUI thread). Both files are appended to, never rewritten: the main log grows oldest line first
// and, once it holds more than 3,000 lines, is renamed to its "_01" copy (replacing the old
// copy) before the next line starts a new one.
#pragma once

#include "common/Format.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace robo {

// "dd/mm/yyyy hh:nn:ss", the date and time of every log line.
QString dataHoraLog(const fb::DateTime& dt = fb::DateTime::now());

class TLogsRobo {
 public:
  // `exe` is the executable's file name with its extension (the main log's name carries it).
  TLogsRobo(std::filesystem::path home, QString exe);
  // Writes what is queued, then ends the writer.
  ~TLogsRobo();
  TLogsRobo(const TLogsRobo&) = delete;
  TLogsRobo& operator=(const TLogsRobo&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path arquivoPrincipal() const;
  std::filesystem::path arquivoCopia() const;

  // Settings read at each write, on the caller's thread.
  std::function<bool()> logsExtendidos = [] { return false; };
  std::function<bool()> arquivosEmLote = [] { return false; };
  // Receives the main log's own failures (the screen log); called on the writer's thread.
  std::function<void(const QString&)> telaErro;

  // Main text log: "<date time> <message>" appended (queued).
  void LogDebugFile(const QString& mensagem);
  // "logErroConexao.log": "<date time> | <message>" appended. Raises on a write error.
  void LogErroConexao(const QString& mensagem);
  // Extended logs. LogComandosHttp is queued and never fails its caller; the others are written
  // at once and raise their write errors.
  void LogComandosHttp(const QString& mensagem);
  void LogInstabilidade(const QString& mensagem, const QString& registro);
  void LogSpFinalNFE(const QString& mensagem, const QString& registro);
  // Any other extended log (printing, e-mail) with a line already formed.
  void LogExtendido(const QString& arquivo, const QString& linha);
  // Path of an extended log at the given moment.
  std::filesystem::path CaminhoLogLocal(const QString& arquivo, const fb::DateTime& quando = fb::DateTime::now()) const;

  // Waits until every queued line is on disk.
  void descarregar();

 private:
  struct Linha {
    std::filesystem::path arquivo;  // empty: the main log
    std::string texto;              // Windows-1252, with its line end
  };
  void acrescentar(const std::filesystem::path& arquivo, const QString& linha);
  void enfileirar(std::filesystem::path arquivo, const QString& linha);
  void escrever();
  void gravarLote(std::vector<Linha>& lote);
  void gravarPrincipal(const std::vector<std::string>& linhas);

  std::filesystem::path home_;
  QString exe_;

  std::mutex mutex_;
  std::condition_variable acordar_, escrito_;
  std::vector<Linha> fila_;
  std::uint64_t enfileiradas_ = 0, gravadas_ = 0;  // lines queued and handled so far
  bool parar_ = false;
  // Writer state: the main log's lines and size as last written by it; the file is counted anew
  // when its size differs (someone else wrote it, or it was removed).
  int linhasPrincipal_ = 0;
  std::uintmax_t tamanhoPrincipal_ = 0;
  bool principalContado_ = false;
  std::thread escritor_;
};

}  // namespace robo
