// The folder, path and file services the engine takes from the outside server's utility object
// (platform/server), kept behind these few functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fb::engine {

// The program folder: where relative paths of the components point (the platform settings'
// program folder; the executable's folder by default).
std::filesystem::path programFolder();

// A path as the components write it ("\" or "/") made absolute: a relative path is taken
// relative to the program folder; an existing entry written in another letter case is found.
// No existence check; an empty path stays empty. With `status`, also the status of the path
// returned (not_found when there is no such entry).
std::string resolvePath(std::string_view path, std::filesystem::file_status* status = nullptr);

// A text file's content as UTF-8 (a UTF-8 file as it is, anything else read as Windows-1252).
// Throws std::runtime_error naming the file when it cannot be read.
std::string readTextFile(const std::filesystem::path& file);

// The system folders the CT-e and MDF-e components ask for by number, each with a final "/":
// 0 the user's documents folder (XDG), 1 the outside-server layer's private temporary folder
// (0700, made when missing), 2 the user's data folder (XDG), 3 the executable's folder, 4 the
// empty text (the system cannot tell). Nothing for any other number.
std::optional<std::string> systemFolder(int which);

}  // namespace fb::engine
