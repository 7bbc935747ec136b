// Refresh of files and folders from archives published on a server (the servers INI files of the
// NF-e, CT-e and MDF-e components, the NFS-e component's files): every archive is downloaded
// (and checked against its expected digest, when one is given) and unpacked into a temporary
// file or folder beside its target, every new file is checked for the text it must hold, and
// only when all of them pass are the targets replaced, each by one rename. A failure leaves every
// target as it was and nothing temporary behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/KarstX.h"

namespace fb::platform {

struct TArquivoBaixado {
  std::string url;                 // HTTPS address of a zip archive holding the one file
  std::filesystem::path destino;   // the file it replaces
  std::string textoObrigatorio;    // text the new file must hold, compared without regard to case
  // Run on the new file (or folder) before it is checked (to stamp or inspect it); may throw.
  std::function<void(const std::filesystem::path&)> preparar;
  // The archive's expected SHA-256 (hex); empty: not checked.
  std::string sha256;
  // The target is a folder that receives every entry of the archive and is replaced whole (a
  // link there is replaced, never followed); textoObrigatorio is not used.
  bool pasta = false;
};

// Throws EKarstError (the download's own error, or kind Arquivo for a file without its text, or
// kind NaoSuportado for an address that is not HTTPS; nothing is fetched then). The server's
// certificate is always verified, whatever the HTTP settings of `karst` ask.
void BaixarConferirSubstituir(TqbkKarstX& karst, const std::vector<TArquivoBaixado>& arquivos);

// The refresh of the components' servers files: when any of the files is `horasMaximas` whole
// hours old or more (a missing file is old; the age is the distance to now, so a file dated in
// the future ages too), every one is fetched again through BaixarConferirSubstituir and all are
// then dated with the time the refresh started, so that the next refresh waits as long again.
// `karst` is asked for the server object only when a fetch is due. Returns true when the files
// were replaced. Throws what BaixarConferirSubstituir throws.
// A digest list as sha256sum writes it: one "<64 hex digits>  <path>" a line (a "*" instead of the
// second blank, a "./" before the path and blank lines accepted). Returns path -> lower-case hex.
// A malformed line or a path listed twice raises EKarstError (kind Arquivo) naming the line.
std::map<std::string, std::string> LerListaResumos(std::string_view texto);

bool AtualizarArquivosAntigos(const std::function<TqbkKarstX&()>& karst, const std::vector<TArquivoBaixado>& arquivos,
                              int horasMaximas = 4);

// The refresh of a family's two servers files ("nfe", "cte", "mdfe"): AtualizarArquivosAntigos on
// the archives "<endereco>/ini-servidores/<familia>/<familia>ServidoresProd.zip" and
// "...ServidoresHom.zip", each new file to hold the line "endereco=" + its portal address. An
// empty address or file name refreshes nothing. Never throws: a refresh that fails leaves both
// files as they were. Returns true when the files were replaced.
bool AtualizarServidoresFamilia(const std::function<TqbkKarstX&()>& karst, const std::string& endereco,
                                const std::string& familia, const std::string& arquivoProducao,
                                const std::string& portalProducao, const std::string& arquivoHomologacao,
                                const std::string& portalHomologacao);

}  // namespace fb::platform
