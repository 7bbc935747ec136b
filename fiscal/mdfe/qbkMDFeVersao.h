// Version text of the MDF-e component (the published property Versao of TqbkMDFe).
#pragma once

namespace fb::mdfe {
inline constexpr const char* kVersaoComponenteMDFe = "8.1.56.6311";
}
