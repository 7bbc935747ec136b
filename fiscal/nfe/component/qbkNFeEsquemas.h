// The schema folders of the NF-e component: <home>/NFE/Esquemas/<vm60|vm50a>/ holds the mapping
// file "Mapping.txt" (section "ValidarXML": command = schema file, relative to the folder) and
// links to the official schema packages it names. Nothing of the packages is copied or edited.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::nfe {

// The text of "Mapping.txt" for a manual version (vm60 and vm50a; empty for the others).
std::string MapeamentoEsquemasNFe(TVersaoManual versao);

// <home>/NFE/Esquemas/<vm60|vm50a>/.
std::filesystem::path PastaEsquemasNFe(const std::filesystem::path& home, TVersaoManual versao);

// Writes both mapping files and links the package folders (PL_009_V4, PL_008i2) of `pacotes`
// (the folder holding them, or the folder holding "nfe/") beside them; existing files and links
// are replaced. Returns the mapping files written. Throws std::runtime_error when a package is
// missing or a file cannot be written.
std::vector<std::filesystem::path> InstalarEsquemasNFe(const std::filesystem::path& home,
                                                       const std::filesystem::path& pacotes);

}  // namespace fb::nfe
