// The NFS-e component's data files (print templates, mapping files, city files, municipios.txt),
// built into the program from fiscal/nfse/dados/, and their installer.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::nfse {

// Every data file: its path relative to the home's "NFS/" folder and its bytes.
const std::vector<std::pair<std::string_view, std::string_view>>& ArquivosNFSe();

// Writes the data files under <home>/NFS/ and links every schema package of
// <pastaEsquemas>/nfse/ (ABRASF, ...) into <home>/NFS/Esquemas/ (an empty folder name: no
// links). A file already equal and a link already pointing there are left alone, so a second
// run changes nothing. Returns what was written or linked. Throws std::runtime_error when a file
// cannot be written.
std::vector<std::filesystem::path> InstalarArquivosNFSe(const std::filesystem::path& home,
                                                        const std::filesystem::path& pastaEsquemas);

}  // namespace fb::nfse
