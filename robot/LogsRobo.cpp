/*
 * Lines reach disk by two routes. Queued lines are converted and pushed under the mutex by the
 * caller, then taken in batches by the writer's thread, which sorts them by file and appends them;
 * the remaining logs are appended directly on the caller's thread, where a failed write raises.
 * The mutex guards the queue, its two counters and the stop flag, while the main log's line count
 * and size belong to the writer alone and need no lock.
 */
#include "robot/LogsRobo.h"

#include "common/Encoding.h"
#include "common/Paths.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace robo {

namespace fs = std::filesystem;

namespace {

// A line as the files hold it: Windows-1252, with its line end.
std::string textoDaLinha(const QString& linha) { return fb::utf8ToWindows1252((linha + "\r\n").toStdString()); }

// A last line without its line end counts too: "a\nb" gives 2, "a\n" gives 1 and an empty text 0.
int contarLinhas(const std::string& texto) {
  const int n = static_cast<int>(std::count(texto.begin(), texto.end(), '\n'));
  return !texto.empty() && texto.back() != '\n' ? n + 1 : n;
}

void anexar(const fs::path& arquivo, const std::string& texto) {
  if (!texto.empty() && !fb::appendFile(arquivo, texto))
    throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo.string());
}

}  // namespace

QString dataHoraLog(const fb::DateTime& dt) {
  return QString::fromStdString(fb::formatDateTime("dd/mm/yyyy hh:nn:ss", dt));
}

TLogsRobo::TLogsRobo(fs::path home, QString exe) : home_(std::move(home)), exe_(std::move(exe)) {
  escritor_ = std::thread([this] { escrever(); });
}

TLogsRobo::~TLogsRobo() {
  {
    // Set under the mutex, so that the writer cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard lock(mutex_);
    parar_ = true;
  }
  acordar_.notify_all();
  escritor_.join();
}

fs::path TLogsRobo::arquivoPrincipal() const { return home_ / ("Log_" + exe_.toStdString() + ".txt"); }
fs::path TLogsRobo::arquivoCopia() const { return home_ / ("Log_" + exe_.toStdString() + "_01.txt"); }

void TLogsRobo::enfileirar(fs::path arquivo, const QString& linha) {
  std::string texto = textoDaLinha(linha);
  {
    std::lock_guard lock(mutex_);
    fila_.push_back({std::move(arquivo), std::move(texto)});
    ++enfileiradas_;
  }
  acordar_.notify_one();
}

void TLogsRobo::descarregar() {
  std::unique_lock lock(mutex_);
  // The target is fixed on entry: with 10 queued and 7 handled it waits for 10, even if others
  // keep queuing. Lines whose write failed count as handled, so a full disk does not hold the
  // caller here.
  const std::uint64_t alvo = enfileiradas_;
  escrito_.wait(lock, [&] { return gravadas_ >= alvo; });
}

void TLogsRobo::escrever() {
  std::unique_lock lock(mutex_);
  for (;;) {
    acordar_.wait(lock, [this] { return parar_ || !fila_.empty(); });
    if (fila_.empty()) return;  // stopping, and nothing left
    std::vector<Linha> lote;
    // The swap empties the queue in one step, and the disk work then runs unlocked, so callers can
    // go on queuing meanwhile.
    lote.swap(fila_);
    lock.unlock();
    gravarLote(lote);
    lock.lock();
    gravadas_ += lote.size();
    escrito_.notify_all();
  }
}

void TLogsRobo::gravarLote(std::vector<Linha>& lote) {
  // What arrived together goes to each file with one write (the main log splits at its rotation
  // point); the files are independent, so only the order within a file is kept.
  std::vector<std::string> principal;
  std::vector<std::pair<fs::path, std::string>> outros;
  for (Linha& l : lote) {
    if (l.arquivo.empty()) {
      principal.push_back(std::move(l.texto));
      continue;
    }
    auto it = std::find_if(outros.begin(), outros.end(), [&](const auto& o) { return o.first == l.arquivo; });
    if (it == outros.end()) outros.emplace_back(std::move(l.arquivo), std::move(l.texto));
    else it->second += l.texto;
  }
  if (!principal.empty()) gravarPrincipal(principal);
  // The command trace never stops anything: its write errors are dropped.
  for (const auto& [arquivo, texto] : outros) fb::appendFile(arquivo, texto);
}

void TLogsRobo::gravarPrincipal(const std::vector<std::string>& linhas) {
  // An exception leaving the writer's thread would end the whole program, so failures stop here
  // and are only reported.
  try {
    const fs::path arquivo = arquivoPrincipal();
    std::error_code ec;
    const std::uintmax_t tamanho = fs::file_size(arquivo, ec);
    if (ec) {
      linhasPrincipal_ = 0;
      tamanhoPrincipal_ = 0;
    } else if (!principalContado_ || tamanho != tamanhoPrincipal_) {
      linhasPrincipal_ = contarLinhas(fb::readFile(arquivo));
      tamanhoPrincipal_ = tamanho;
    }
    // Stays false if a write or the rename below throws, which makes the next batch count the file
    // again.
    principalContado_ = false;
    std::string bloco;
    for (const std::string& linha : linhas) {
      // With 2,999 lines in the file and 5 arriving, two bring it to 3,001; the third finds the
      // limit passed, so those two are written, the file is renamed and the last three start the
      // new one.
      if (linhasPrincipal_ > 3000) {
        anexar(arquivo, bloco);
        bloco.clear();
        fs::rename(arquivo, arquivoCopia());  // replaces the old copy
        linhasPrincipal_ = 0;
        tamanhoPrincipal_ = 0;
      }
      bloco += linha;
      ++linhasPrincipal_;
    }
    anexar(arquivo, bloco);
    tamanhoPrincipal_ += bloco.size();
    principalContado_ = true;
  } catch (const std::exception& e) {
    if (telaErro) telaErro("ERRO: Log_Debug_File nivel baixo nao afeta operação. " + QString::fromStdString(e.what()));
  }
}

void TLogsRobo::LogDebugFile(const QString& mensagem) { enfileirar({}, dataHoraLog() + " " + mensagem); }

void TLogsRobo::acrescentar(const fs::path& arquivo, const QString& linha) { anexar(arquivo, textoDaLinha(linha)); }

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
  if (!logsExtendidos()) return;
  // The path is worked out now, not by the writer, so a line written late still goes to the file
  // of the hour it was queued in.
  enfileirar(CaminhoLogLocal("logComandos.log"), dataHoraLog() + " | " + mensagem);
}

void TLogsRobo::LogInstabilidade(const QString& mensagem, const QString& registro) {
  LogExtendido("logInstabilidade.log", dataHoraLog() + " | REGISTRO_NFE: " + registro + " | " + mensagem);
}

void TLogsRobo::LogSpFinalNFE(const QString& mensagem, const QString& registro) {
  LogExtendido("logSpFinalNFE.log", dataHoraLog() + " | REGISTRO_NFE: " + registro + " | " + mensagem);
}

}  // namespace robo
