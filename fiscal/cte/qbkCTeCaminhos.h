// Small path tests the CT-e component's units share, and the schema lookup of a command (not part
// of its interface).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeException.h"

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

// The schema file of a command: the value of the command in section "ValidarXML" of the mapping
// file (found without regard to case) in the schema folder, under that folder. A missing mapping
// file raises EqbkCTeFileNotFoundException, a command without a schema EqbkCTeCheckParams.
inline std::string EsquemaDoComando(const std::string& pasta, const std::string& mapeamento, const std::string& comando,
                                    const std::string& logErro) {
  const std::string nome = pasta + fb::toPosixPath(mapeamento);
  const std::string arquivo = ArquivoExistente(nome);
  if (arquivo.empty())
    throw CreateFmt<EqbkCTeFileNotFoundException>("Arquivo %s utilizado na validação de esquema, não foi encontrado",
                                                  logErro, nome);
  const std::string esquema = fb::trim(fb::IniFile(arquivo).readString("ValidarXML", comando));
  if (esquema.empty())
    throw CreateFmt<EqbkCTeCheckParams>("Não foi encontrado mapeamento de esquema XML para o comando %s", logErro, comando);
  return pasta + fb::toPosixPath(esquema);
}

}  // namespace fb::cte::caminho
