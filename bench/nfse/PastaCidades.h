// The NFS-e benchmarks' program folder: a city file of 5,000 sections and servers files of the
// same size, the collection of each city given by the caller.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "common/Paths.h"
#include "platform/server/PlatformSettings.h"

namespace nfsebench {

// Writes the folder under the temporary folder (named after `nome` and the process) and returns
// it. City i is "CIDADE<i>XX"; "CURITIBA" comes last, with the collection `colecaoCuritiba`.
inline std::filesystem::path CriarPastaCidades(const std::string& nome, const std::function<std::string(int)>& colecao,
                                               const std::string& colecaoCuritiba) {
  namespace fs = std::filesystem;
  fs::path d = fs::temp_directory_path() / ("fisco-bench-" + nome + "-" + std::to_string(::getpid()));
  fs::create_directories(d / "Esquemas/QuillNFSe");
  fs::create_directories(d / "Templates");
  std::string locais = "[LOCAIS]\r\n", servidores;
  for (int i = 0; i < 5000; ++i) {
    const std::string k = "CIDADE" + std::to_string(i) + "XX";
    locais += "[" + k + "]\r\nCollectionName=" + colecao(i) + "\r\nIdTag=Id\r\nGerarAssinaturaRps=0\r\n";
    servidores += "[" + k + "]\r\nNFSe=https://127.0.0.1/" + k + "\r\nSoapURI=http://ns/" + k + "\r\n";
  }
  locais += "[CURITIBA]\r\nCollectionName=" + colecaoCuritiba + "\r\n";
  servidores += "[CURITIBA]\r\nNFSe=https://127.0.0.1/c\r\n";
  fb::writeFileAtomic(d / "nfseLocais.ini", locais);
  fb::writeFileAtomic(d / "nfseServidoresHom.ini", servidores);
  fb::writeFileAtomic(d / "nfseServidoresProd.ini", servidores);
  fb::writeFileAtomic(d / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
  return d;
}

// The folder as the program's home and program folder.
inline void UsarPasta(const std::filesystem::path& d) {
  fb::platform::PlatformSettings s;
  s.homeDir = d;
  s.programDir = d;
  fb::platform::setPlatformSettings(s);
}

}  // namespace nfsebench
