// Refresh of files from archives published on a server (the servers INI files of the NF-e, CT-e
// and MDF-e components): every archive is downloaded and unpacked into a temporary file beside
// its target, every new file is checked for the text it must hold, and only when all of them
// pass are the targets replaced, each by one rename. A failure leaves every target as it was and
// no temporary file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/server/KarstX.h"

namespace fb::platform {

struct TArquivoBaixado {
  std::string url;                 // HTTPS address of a zip archive holding the one file
  std::filesystem::path destino;   // the file it replaces
  std::string textoObrigatorio;    // text the new file must hold, compared without regard to case
  // Run on the new file before it is checked (to stamp it, for example); may throw.
  std::function<void(const std::filesystem::path&)> preparar;
};

// Throws EKarstError (the download's own error, or kind Arquivo for a file without its text, or
// kind NaoSuportado for an address that is not HTTPS; nothing is fetched then). The server's
// certificate is always verified, whatever the HTTP settings of `karst` ask.
void BaixarConferirSubstituir(TqbkKarstX& karst, const std::vector<TArquivoBaixado>& arquivos);

}  // namespace fb::platform
