// Section names of the CL-e settings file.
#pragma once

namespace fb::cle {

inline constexpr const char* kSecaoCLe = "CLE";
inline constexpr const char* kSecaoMail = "MAIL";

}  // namespace fb::cle
