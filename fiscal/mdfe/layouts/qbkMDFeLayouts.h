// The DAMDFE layouts built into the program (portrait "Retrato.rtm" and landscape "Paisagem.rtm",
// the names the demo's template setting and the robot use), found without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb::mdfe {

// The file names of the built-in layouts.
std::vector<std::string> LayoutsDamdfe();
// A built-in layout by file name, found without regard to case; empty when there is none.
std::string_view LayoutDamdfe(std::string_view nome);

}  // namespace fb::mdfe
