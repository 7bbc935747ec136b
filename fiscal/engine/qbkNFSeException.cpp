/*
 * Builds the family's exceptions, masking registered secrets before the base class gets the
 * message, and appends a log line for the branches that name a log file. The places to mask and
 * the scope depth belong to each thread; the log folder is shared by all threads behind a mutex.
 */
#include "fiscal/engine/qbkNFSeException.h"

#include "common/Format.h"
#include "fiscal/engine/KarstUtils.h"

#include <filesystem>
#include <mutex>

#include "common/Text.h"

namespace fb::engine {

namespace {

std::mutex folderMutex;
std::string& folderValue() {
  static std::string value;
  return value;
}

// The places of the registered secrets of each thread and the depth of its open scopes.
struct Segredos {
  fb::SecretPlaces locais;
  int profundidade = 0;
};
thread_local Segredos segredos;

}  // namespace

void RegistrarSegredoNFSe(const fb::SecretPlace& aLocal) { segredos.locais.add(aLocal); }

std::string MascararSegredosNFSe(std::string_view texto) { return segredos.locais.mask(texto); }

TqbkEscopoSegredosNFSe::TqbkEscopoSegredosNFSe() { ++segredos.profundidade; }

TqbkEscopoSegredosNFSe::~TqbkEscopoSegredosNFSe() {
  // With two scopes open, the inner one's end takes the depth from 2 to 1 and the places stay; the
  // outer one's end clears them.
  if (--segredos.profundidade <= 0) {
    segredos.profundidade = 0;
    segredos.locais.clear();
  }
}

void SetNFSeErrorLogFolder(std::string folder) {
  std::lock_guard lock(folderMutex);
  folderValue() = std::move(folder);
}

std::string NFSeErrorLogFolder() {
  std::lock_guard lock(folderMutex);
  return folderValue();
}

EqbkException::EqbkException(const char* className, const std::string& message, const std::string& logFolder,
                             const std::string& logFileName)
    : LoggedException(className, MascararSegredosNFSe(message)) {
  if (logFileName.empty()) return;
  try {
    const std::string set = logFolder.empty() ? NFSeErrorLogFolder() : logFolder;
    std::filesystem::path folder = set.empty() ? programFolder() : std::filesystem::path(resolvePath(set));
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
    // Reads the message back from the base, which was given the masked text, so the log line and
    // the exception say the same.
    writeFamilyLine(folder / logFileName, className, this->message());
  } catch (...) {
    // The line is lost; the exception goes on.
  }
}

bool VerificarExcecao(std::exception_ptr exception) {
  std::string what;
  try {
    // With a null pointer nothing is thrown here, what stays empty and the unknown exception below
    // is raised.
    if (exception) std::rethrow_exception(exception);
  } catch (const EqbkException&) {
    return true;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  throw CreateFmt<EqbkNFSeUnknownException>("Ocorreu um erro inesperado: %s", what);
}

}  // namespace fb::engine
