// Digests and Base64 (OpenSSL).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fb {

std::string md5Raw(std::string_view data);
std::string sha1Raw(std::string_view data);
std::string sha256Raw(std::string_view data);
std::string sha512Raw(std::string_view data);
// SHA-256 of a file's bytes, read in blocks (the file is never held whole); throws
// std::runtime_error naming a file that cannot be read.
std::string sha256FileRaw(const std::filesystem::path& file);
std::string toHex(std::string_view bytes, bool upperCase = false);
std::string base64Encode(std::string_view bytes);
// Blanks and line breaks are ignored; throws std::invalid_argument on anything else that is
// not Base64.
std::string base64Decode(std::string_view text);

}  // namespace fb
