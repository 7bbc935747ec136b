#include "fiscal/engine/qbkNFSeUtils.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeException.h"

#include <filesystem>

namespace fb::engine {

std::string ResolverCaminho(std::string_view path) { return resolvePath(path); }

bool ValidarTx2(std::string_view fileOrText) {
  // A text of several lines is a TX2 text, never a file name, whatever its values mention.
  const bool oneLine = fileOrText.find_first_of("\r\n") == std::string_view::npos;
  if (oneLine &&
      (ifind(fileOrText, ".tx2") != std::string_view::npos || ifind(fileOrText, ".txt") != std::string_view::npos)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(resolvePath(fileOrText), ec))
      throw EqbkNFSeException(formatMessage("Arquivo TX2 não foi encontrado no caminho \"%s\"", fileOrText));
    return true;
  }
  if (ifind(fileOrText, "formato=tx2") == std::string_view::npos)
    throw EqbkNFSeException("Conteúdo do Tx2 informado inválido.");
  return true;
}

}  // namespace fb::engine
