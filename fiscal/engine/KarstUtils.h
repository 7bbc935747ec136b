// The folder, path and file services the engine takes from the outside server's utility object.
// They are kept behind these few functions so that they can be switched to the platform layer's
// utility object without touching their callers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fb::engine {

// The program folder: where relative paths of the components point. By default the folder of
// the executable; the robot sets its home folder here at start-up.
std::filesystem::path programFolder();
void setProgramFolder(const std::filesystem::path& folder);

// A path as the components write it ("\" or "/", any letter case for existing entries) made
// absolute: a relative path is taken relative to the program folder. No existence check; an
// empty path stays empty.
std::string resolvePath(std::string_view path);

// A text file's content as UTF-8 (a UTF-8 file as it is, anything else read as Windows-1252).
// Throws std::runtime_error naming the file when it cannot be read.
std::string readTextFile(const std::filesystem::path& file);

}  // namespace fb::engine
