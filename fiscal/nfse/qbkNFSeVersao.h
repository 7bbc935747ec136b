// Version text of the NFS-e component (the published property Versao of TqbkCustomNFSe).
#pragma once

namespace fb::nfse {
inline constexpr const char* kVersaoComponenteNFSe = "11.1.76.7081";
}
