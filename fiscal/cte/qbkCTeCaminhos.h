// Small path tests the CT-e component's units share (not part of its interface).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "common/Paths.h"

namespace fb::cte::caminho {

inline bool EhPasta(const std::string& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

inline bool EhArquivo(const std::string& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// "\" taken as "/", and a final "/" added to a non-empty folder.
inline std::string ComBarra(std::string p) {
  p = fb::toPosixPath(p);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// The existing file, found without regard to letter case; empty when there is none.
inline std::string ArquivoExistente(const std::string& caminho) {
  if (caminho.empty() || caminho.size() > 4096) return {};
  const std::string p = fb::resolveNoCase(fb::toPosixPath(caminho)).string();
  return EhArquivo(p) ? p : std::string();
}

}  // namespace fb::cte::caminho
