// The robot's text logs: the main log (newest line first, rotated above 3,000 lines), the
// connection-error log and the extended logs (commands, instability, closing procedure, printing,
// e-mail), written only when the extended-log setting is on, in hourly files when the
// batch-file setting is on. Files are Windows-1252 text; the robot's home folder stands for the
// current folder of the unqualified file names.
#pragma once

#include "common/Format.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>

namespace robo {

// "dd/mm/yyyy hh:nn:ss", the date and time of every log line.
QString dataHoraLog(const fb::DateTime& dt = fb::DateTime::now());

class TLogsRobo {
 public:
  // `exe` is the executable's file name with its extension (the main log's name carries it).
  TLogsRobo(std::filesystem::path home, QString exe);

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path arquivoPrincipal() const;
  std::filesystem::path arquivoCopia() const;

  // Settings read at each write.
  std::function<bool()> logsExtendidos = [] { return false; };
  std::function<bool()> arquivosEmLote = [] { return false; };
  // Receives the main log's own failures (the screen log).
  std::function<void(const QString&)> telaErro;

  // Main text log: "<date time> <message>" as the first line.
  void LogDebugFile(const QString& mensagem);
  // "logErroConexao.log": "<date time> | <message>" appended. Raises on a write error.
  void LogErroConexao(const QString& mensagem);
  // Extended logs. LogComandosHttp swallows its own errors; the others raise them.
  void LogComandosHttp(const QString& mensagem);
  void LogInstabilidade(const QString& mensagem, const QString& registro);
  void LogSpFinalNFE(const QString& mensagem, const QString& registro);
  // Any other extended log (printing, e-mail) with a line already formed.
  void LogExtendido(const QString& arquivo, const QString& linha);
  // Path of an extended log at the given moment.
  std::filesystem::path CaminhoLogLocal(const QString& arquivo, const fb::DateTime& quando = fb::DateTime::now()) const;

 private:
  void acrescentar(const std::filesystem::path& arquivo, const QString& linha);

  std::filesystem::path home_;
  QString exe_;
  // The main log as last written, so that it is not read back before every line; it is read
  // again when the file changed meanwhile.
  QStringList cache_;
  std::filesystem::file_time_type cacheHora_{};
  std::uintmax_t cacheTamanho_ = 0;
  bool cacheValido_ = false;
};

}  // namespace robo
