#include "robot/LogsRobo.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "robot/uUtilitarios.h"

#include <stdexcept>
#include <system_error>

namespace robo {

namespace fs = std::filesystem;

QString dataHoraLog(const fb::DateTime& dt) {
  return QString::fromStdString(fb::formatDateTime("dd/mm/yyyy hh:nn:ss", dt));
}

TLogsRobo::TLogsRobo(fs::path home, QString exe) : home_(std::move(home)), exe_(std::move(exe)) {}

fs::path TLogsRobo::arquivoPrincipal() const { return home_ / ("Log_" + exe_.toStdString() + ".txt"); }
fs::path TLogsRobo::arquivoCopia() const { return home_ / ("Log_" + exe_.toStdString() + "_01.txt"); }

namespace {

QStringList lerLinhas(const fs::path& arquivo) {
  std::error_code ec;
  if (!fs::exists(arquivo, ec)) return {};
  QString texto = lerTextoArquivo(arquivo);
  texto.replace("\r\n", "\n");
  if (texto.endsWith('\n')) texto.chop(1);
  if (texto.isEmpty()) return {};
  return texto.split('\n');
}

void gravarLinhas(const fs::path& arquivo, const QStringList& linhas) {
  gravarTextoArquivo(arquivo, linhas.isEmpty() ? QString() : linhas.join("\n") + "\n");
}

}  // namespace

void TLogsRobo::LogDebugFile(const QString& mensagem) {
  try {
    const fs::path arquivo = arquivoPrincipal();
    std::error_code ec;
    bool existe = fs::exists(arquivo, ec);
    if (!existe) {
      cache_.clear();
    } else if (!cacheValido_ || fs::last_write_time(arquivo, ec) != cacheHora_ || fs::file_size(arquivo, ec) != cacheTamanho_) {
      cache_ = lerLinhas(arquivo);
    }
    cacheValido_ = false;
    if (cache_.size() > 3000) {
      fs::remove(arquivoCopia(), ec);
      gravarLinhas(arquivoCopia(), cache_);
      cache_.clear();
    }
    cache_.prepend(dataHoraLog() + " " + mensagem);
    gravarLinhas(arquivo, cache_);
    cacheHora_ = fs::last_write_time(arquivo);
    cacheTamanho_ = fs::file_size(arquivo);
    cacheValido_ = true;
  } catch (const std::exception& e) {
    cacheValido_ = false;
    if (telaErro) telaErro("ERRO: Log_Debug_File nivel baixo nao afeta operação. " + QString::fromStdString(e.what()));
  }
}

void TLogsRobo::acrescentar(const fs::path& arquivo, const QString& linha) {
  if (!fb::appendFile(arquivo, fb::utf8ToWindows1252((linha + "\r\n").toStdString())))
    throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo.string());
}

void TLogsRobo::LogErroConexao(const QString& mensagem) {
  acrescentar(home_ / "logErroConexao.log", dataHoraLog() + " | " + mensagem);
}

fs::path TLogsRobo::CaminhoLogLocal(const QString& arquivo, const fb::DateTime& quando) const {
  if (!arquivosEmLote()) return home_ / arquivo.toStdString();
  const QString ext = QString::fromStdString(fs::path(arquivo.toStdString()).extension().string());
  QString nome = arquivo;
  if (!ext.isEmpty()) nome.remove(ext);
  nome += QString::fromStdString(fb::formatDateTime("_dd-mm-yy_hh", quando)) + ext;
  return home_ / "localLog" / nome.toStdString();
}

void TLogsRobo::LogExtendido(const QString& arquivo, const QString& linha) {
  if (!logsExtendidos()) return;
  acrescentar(CaminhoLogLocal(arquivo), linha);
}

void TLogsRobo::LogComandosHttp(const QString& mensagem) {
  try {
    LogExtendido("logComandos.log", dataHoraLog() + " | " + mensagem);
  } catch (const std::exception&) {
    // The command trace never stops the intake.
  }
}

void TLogsRobo::LogInstabilidade(const QString& mensagem, const QString& registro) {
  LogExtendido("logInstabilidade.log", dataHoraLog() + " | REGISTRO_NFE: " + registro + " | " + mensagem);
}

void TLogsRobo::LogSpFinalNFE(const QString& mensagem, const QString& registro) {
  LogExtendido("logSpFinalNFE.log", dataHoraLog() + " | REGISTRO_NFE: " + registro + " | " + mensagem);
}

}  // namespace robo
