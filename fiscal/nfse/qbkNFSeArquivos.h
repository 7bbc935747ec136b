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

// The collection folders of <home>/NFS/Esquemas/ and the schema package version each one takes
// (relative to <pastaEsquemas>/nfse/): "ABRASF" 1.00, "ABRASF22" 2.02, "Abrasf21" 2.01.
const std::vector<std::pair<std::string_view, std::string_view>>& PastasEsquemasNFSe();

// Writes the data files under <home>/NFS/ (the mapping files among them, in
// Esquemas/<collection>/), links each file of a collection's schema version into its folder, and
// links every other package of <pastaEsquemas>/nfse/ whole into <home>/NFS/Esquemas/ (an empty
// folder name: no links). A file already equal and a link already pointing there are left alone,
// so a second run changes nothing; the files the user and the file updater own (the city file
// "nfseLocais.ini", the customised print fields) are written only where missing, never over the
// home's copy; a collection folder that an older run linked whole to a
// package is replaced by a folder of its own. Returns what was written or linked. Throws
// std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> InstalarArquivosNFSe(const std::filesystem::path& home,
                                                        const std::filesystem::path& pastaEsquemas);

}  // namespace fb::nfse
