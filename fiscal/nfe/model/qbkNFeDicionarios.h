// The XML dictionaries of the NF-e document, built into the program: NFeDataSets.xml (ordinary
// notes) and NFeDataSets_Exportacao.xml (export notes) for the manual versions vm60 (layout
// 4.00) and vm50a (layout 3.10). The robot reads them from
//   <home>/NFE/Templates/<vm60|vm50a>/Conversor/<file>
// and InstalarDicionariosNFe puts them there.
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fb::nfe {

// The text of a dictionary; empty for a manual version without one (only vm60 and vm50a have).
std::string_view DicionarioNFe(TVersaoManual versao, bool exportacao);

// "NFeDataSets.xml" or "NFeDataSets_Exportacao.xml".
std::string NomeDicionarioNFe(bool exportacao);

// <home>/NFE/Templates/<vm60|vm50a>/Conversor/<file>.
std::filesystem::path CaminhoDicionarioNFe(const std::filesystem::path& home, TVersaoManual versao, bool exportacao);

// Writes the four dictionaries under the home folder (folders created as needed; existing files
// replaced). Returns the files written. Throws std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> InstalarDicionariosNFe(const std::filesystem::path& home);

}  // namespace fb::nfe
