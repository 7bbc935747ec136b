// Version text of the CT-e component (the published property Versao of TqbkCustomCTe).
#pragma once

namespace fb::cte {
inline constexpr const char* kVersaoComponenteCTe = "11.1.58.5213";
}
