// The DACTE layouts built into the program (portrait "retrato.rtm" and landscape "paisagem.rtm",
// the names the DACTE settings use; the version switch's "Retrato.rtm" and "Paisagem.rtm" find the
// same files, looked up without regard to case), and their installation into a home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fb::cte {

// The file names of the built-in layouts.
std::vector<std::string> LayoutsDacte();
// A built-in layout by file name, found without regard to case; empty when there is none.
std::string_view LayoutDacte(std::string_view nome);
// Writes the layouts that are missing (looked up without regard to case) into
// <home>/CTE/Templates/<version>/Dacte/ for "3.00" and "3.00a". Layouts already there are kept.
// Returns the files written.
std::vector<std::filesystem::path> InstalarLayoutsDacte(const std::filesystem::path& home);

// The correction letter's layout "modeloCCe.rtm".
std::string_view LayoutCCe();
// Writes it into <home>/CTE/Templates/cce/Impressao/ unless that folder (found without regard to
// case) already holds a "modeloCCe.rtm" in any letter case. Returns the file written, or an empty
// path when one was kept.
std::filesystem::path InstalarLayoutCCe(const std::filesystem::path& home);

}  // namespace fb::cte
