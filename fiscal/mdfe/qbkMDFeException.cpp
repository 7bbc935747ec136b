/*
 * Builds the component's logged exceptions and appends one text line to a log file as an
 * EqbkMDFeException is constructed. The log folder is one process-wide value, read and changed
 * only under one mutex, so the setter, the getters and the constructor can run on different
 * threads. The constructor also writes its line under that mutex.
 */
#include "fiscal/mdfe/qbkMDFeException.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/Paths.h"
#include "fiscal/engine/KarstUtils.h"

namespace fb::mdfe {
namespace {

std::mutex& trava() {
  static std::mutex m;
  return m;
}

std::string& pasta() {
  static std::string p;
  return p;
}

std::string comBarra(std::string p) {
  p = fb::toPosixPath(p);
  // An empty path stays empty instead of becoming "/", because empty means that no folder is held.
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

std::string pastaPrograma() { return comBarra(fb::engine::programFolder().string()); }

}  // namespace

void DefinirPastaLogErro(const std::string& p) {
  std::lock_guard<std::mutex> g(trava());
  pasta() = comBarra(p);
}

std::string PastaLogErro() {
  std::lock_guard<std::mutex> g(trava());
  return pasta();
}

std::string ArquivoLogErro() {
  std::lock_guard<std::mutex> g(trava());
  return (pasta().empty() ? pastaPrograma() : pasta()) + "mdfe_exception.log";
}

EqbkMDFeException::EqbkMDFeException(const char* className, const std::string& msg, bool formatada)
    : EqbkMDFeBaseException(className, msg) {
  try {
    const std::string linha = fb::formatMessage(formatada ? "[%s] %s - %s : %s" : "[%s] %s -  %s : %s", fb::logTimestamp(),
                                                std::to_string(fb::currentThreadId()), className, msg);
    // The mutex is not recursive: calling PastaLogErro from here would deadlock.
    std::lock_guard<std::mutex> g(trava());
    if (pasta().empty()) pasta() = pastaPrograma();
    std::error_code ec;
    std::filesystem::create_directories(pasta(), ec);
    // A line that cannot be written is lost: the exception being raised is what the caller needs.
    writeLogLine(pasta() + "mdfe_exception.log", linha);
  } catch (...) {
  }
}

}  // namespace fb::mdfe
