// Version text of the NF-e component (the published property Versao of TqbkCustomNFe).
#pragma once

namespace fb::nfe {
inline constexpr const char* kVersaoComponenteNFe = "12.1.74.6398";
}
