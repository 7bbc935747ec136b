// Unpacking of downloaded zip archives (minizip). Entries whose names climb out of the target
// ("..", absolute paths, drive letters), links, encrypted entries and archives that would unpack
// beyond the size or entry bounds of the settings are refused before anything is written to the
// target; the archive is unpacked into a temporary folder beside the target first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fb::platform {

struct ZipLimits {
  std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
  std::size_t maxEntries = 20000;
};

ZipLimits currentZipLimits();

// Where the content goes:
// - a target that is an existing folder, or that ends with "/" or "\", receives every entry;
// - otherwise an archive with exactly one file becomes that file, when the target is an existing
//   file or has an extension ("nfeServidoresHom.ini", "CURITIBA.jpg");
// - otherwise the target becomes a folder holding every entry.
// Returns the paths written. Throws EKarstError naming the archive (`archiveName`, or the file's
// name when it is empty: a downloaded archive is named by its address, never by its temporary
// file) and the cause.
std::vector<std::filesystem::path> extractZip(const std::filesystem::path& zipFile, const std::string& target,
                                              const ZipLimits& limits, const std::string& archiveName = {});

bool looksLikeZip(const std::filesystem::path& file);

}  // namespace fb::platform
