// The NF-e print layouts built into the program (DANFE portrait and landscape with their
// variants, cancellation, summary and correction letter), under the template file names the
// components and the robot use, and their installation into a home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fb::nfe {

// The file names of the built-in layouts.
std::vector<std::string> LayoutsNFe();
// A built-in layout by file name, found without regard to case; empty when there is none.
std::string_view LayoutNFe(std::string_view nome);

// Writes the layouts that are missing (looked up without regard to case) into the home:
// NFE/Templates/<version>/Danfe/ for every version folder, NFE/Templates/cce/Impressao/
// (the correction letter) and DANFE/ (the robot's and the mail program's default folder).
// Layouts already there are kept. Returns the files written.
std::vector<std::filesystem::path> InstalarLayoutsNFe(const std::filesystem::path& home);

}  // namespace fb::nfe
