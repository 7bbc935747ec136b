/*
 * Unpacks a zip archive in two passes over one minizip handle. The first pass walks the catalogue,
 * checks names, links, encryption, entry count and declared size, and keeps the normalised entries
 * with their positions. The second jumps back to those positions and decompresses into a hidden
 * temporary folder beside the target, counting the bytes that really come out. Only when the last
 * entry has been read without a CRC error are the results renamed into the target, either as one
 * file or merged into a folder. Failures are reported by exception, and the temporary folder goes
 * away on either outcome.
 */
#include "platform/server/ZipArchive.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include <sys/stat.h>
#include <minizip/unzip.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError zipError(const std::string& msg) { return EKarstError(msg, EKarstError::Kind::Arquivo); }

struct Entry {
  std::string name;  // normalised relative path with "/"
  bool directory = false;
  std::uint64_t size = 0;
  unz64_file_pos pos{};
};

// Backslashes become "/" first, so the checks below also catch "\x" and "..\x". Empty and "."
// parts are dropped: "a\.\b//c.txt" gives "a/b/c.txt". Any ".." is refused, even in "a/../b",
// which would stay inside. A name such as "./" passes and comes back empty, so the caller must
// handle that.
std::string safeRelative(const std::string& raw, const std::string& archive) {
  std::string n = fb::replaceAll(raw, "\\", "/");
  auto refuse = [&](const char* why) {
    return zipError("Arquivo zip " + archive + " recusado: a entrada \"" + raw + "\" " + why);
  };
  if (n.empty()) throw refuse("não tem nome");
  if (n.find('\0') != std::string::npos) throw refuse("tem nome inválido");
  if (n[0] == '/') throw refuse("tem caminho absoluto");
  if (n.size() >= 2 && n[1] == ':') throw refuse("tem caminho absoluto (unidade de disco)");
  std::string out;
  for (const auto& part : fb::split(n, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw refuse("sai da pasta de destino (\"..\")");
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Only picks a free name; the caller creates the folder. For target "out/pkg" and tag "zip" the
// result looks like "out/.pkg.zip-48213". Being a sibling matters because fs::rename cannot move
// files between file systems.
fs::path uniqueSibling(const fs::path& target, const char* tag) {
  std::random_device rd;
  fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (int i = 0; i < 100; ++i) {
    fs::path p = parent / ("." + target.filename().string() + "." + tag + "-" + std::to_string(rd() % 1000000));
    if (!fs::exists(p)) return p;
  }
  throw zipError("Não foi possível criar uma pasta temporária em " + parent.string());
}

}  // namespace

ZipLimits currentZipLimits() {
  PlatformSettings s = currentPlatformSettings();
  // Filled by position: the byte limit comes first, then the entry limit, so this order must
  // follow the members of ZipLimits.
  return {s.tamanhoMaximoDescompactado, s.quantidadeMaximaEntradasZip};
}

bool looksLikeZip(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened or has fewer than four bytes fails the gcount test and gives
  // false. "PK" 3 4 starts a local file header; "PK" 5 6 is the end record, which comes first in
  // an archive without entries.
  char magic[4] = {0};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' &&
         ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

// Returns the paths of the files written, in catalogue order, without the folders. archiveName
// serves the messages only; when empty, the name of zipFile is shown.
std::vector<fs::path> extractZip(const fs::path& zipFile, const std::string& targetText, const ZipLimits& limits,
                                 const std::string& archiveName) {
  std::string archive = archiveName.empty() ? zipFile.filename().string() : archiveName;
  std::unique_ptr<void, decltype(&unzClose)> zf(unzOpen64(zipFile.c_str()), unzClose);
  if (!zf) throw zipError("Arquivo zip inválido ou corrompido: " + archive);

  // Catalogue and checks, before anything is written.
  std::vector<Entry> entries;
  std::uint64_t declared = 0;
  int rc = unzGoToFirstFile(zf.get());
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    char nameBuf[4096];
    if (unzGetCurrentFileInfo64(zf.get(), &info, nameBuf, sizeof nameBuf, nullptr, 0, nullptr, 0) != UNZ_OK)
      throw zipError("Arquivo zip inválido ou corrompido: " + archive);
    // Built with an explicit length, so a NUL inside the name survives and safeRelative can refuse
    // it.
    std::string raw(nameBuf, std::min<std::size_t>(info.size_filename, sizeof nameBuf - 1));
    if (entries.size() + 1 > limits.maxEntries)
      throw zipError("Arquivo zip " + archive + " recusado: mais de " + std::to_string(limits.maxEntries) + " entradas");
    unsigned madeBy = static_cast<unsigned>(info.version >> 8);
    // For entries made on Unix (host 3), the upper 16 bits of the external attributes hold the
    // file mode, which is where a symbolic link shows.
    unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    if (madeBy == 3 && (mode & S_IFMT) == S_IFLNK)
      throw zipError("Arquivo zip " + archive + " recusado: a entrada \"" + raw + "\" é um link");
    if (info.flag & 1) throw zipError("Arquivo zip " + archive + " recusado: a entrada \"" + raw + "\" está criptografada");
    Entry e;
    // Taken from the raw name, since safeRelative drops the trailing separator.
    e.directory = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
    e.name = safeRelative(raw, archive);
    e.size = info.uncompressed_size;
    unzGetFilePos64(zf.get(), &e.pos);
    declared += e.size;
    if (declared > limits.maxTotalBytes)
      throw zipError("Arquivo zip " + archive + " recusado: o conteúdo descompactado passa de " +
                     std::to_string(limits.maxTotalBytes) + " bytes");
    if (!e.name.empty()) entries.push_back(e);
    rc = unzGoToNextFile(zf.get());
  }
  // The loop also stops on a read error; only the end-of-list code means the whole catalogue was
  // seen.
  if (rc != UNZ_END_OF_LIST_OF_FILE) throw zipError("Arquivo zip inválido ou corrompido: " + archive);

  std::size_t files = 0;
  for (const auto& e : entries)
    if (!e.directory) ++files;
  fs::path target = fb::toPosixPath(targetText);
  bool endsWithSep = !targetText.empty() && (targetText.back() == '/' || targetText.back() == '\\');
  std::error_code ec;
  // A one-file archive becomes the target file only when the target reads as a file (it exists
  // as one or has an extension): a package folder such as "Templates/CURITIBA" stays a folder
  // even when its archive holds a single file.
  bool fileTarget = fs::is_regular_file(target, ec) || target.has_extension();
  // With one file inside, "out/nota.xml" becomes that file unless it is already a folder, while
  // "out/nota.xml/" is a folder because of its separator. Two files always mean a folder.
  bool folderMode = endsWithSep || fs::is_directory(target, ec) || files != 1 || !fileTarget;
  if (files == 0 && !folderMode) throw zipError("Arquivo zip " + archive + " não contém arquivos");
  // "out/" has an empty filename; reducing it to "out" gives uniqueSibling a name to build on and
  // places the temporary folder beside the target, not inside it.
  if (target.filename().empty()) target = target.parent_path();

  fs::path temp = uniqueSibling(target, "zip");
  fs::create_directories(temp, ec);
  if (ec) throw zipError("Não foi possível criar a pasta " + temp.string() + ": " + ec.message());
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } cleanup{temp};

  // Counts bytes actually decompressed, because the sizes summed in the first pass are merely what
  // the archive declares.
  std::uint64_t total = 0;
  std::vector<char> buf(64 * 1024);
  std::vector<std::pair<fs::path, fs::path>> produced;  // temp file, relative path
  for (const auto& e : entries) {
    fs::path dst = temp / e.name;
    if (e.directory) {
      fs::create_directories(dst, ec);
      continue;
    }
    // An archive may list "a/b.txt" without an entry for "a/".
    fs::create_directories(dst.parent_path(), ec);
    unz64_file_pos pos = e.pos;
    if (unzGoToFilePos64(zf.get(), &pos) != UNZ_OK || unzOpenCurrentFile(zf.get()) != UNZ_OK)
      throw zipError("Arquivo zip corrompido: não foi possível ler a entrada \"" + e.name + "\" de " + archive);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(dst.c_str(), "wb"), std::fclose);
    if (!out) {
      unzCloseCurrentFile(zf.get());
      throw zipError("Não foi possível criar o arquivo " + dst.string());
    }
    int n;
    while ((n = unzReadCurrentFile(zf.get(), buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
      total += static_cast<std::uint64_t>(n);
      if (total > limits.maxTotalBytes) {
        unzCloseCurrentFile(zf.get());
        throw zipError("Arquivo zip " + archive + " recusado: o conteúdo descompactado passa de " +
                       std::to_string(limits.maxTotalBytes) + " bytes");
      }
      if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
        unzCloseCurrentFile(zf.get());
        throw zipError("Erro ao gravar o arquivo " + dst.string());
      }
    }
    // minizip reports a CRC mismatch when the entry is closed, after its data was read, so this
    // result counts as much as a negative n.
    int closeRc = unzCloseCurrentFile(zf.get());
    if (n < 0 || closeRc == UNZ_CRCERROR)
      throw zipError("Arquivo zip corrompido: erro ao descompactar a entrada \"" + e.name + "\" de " + archive);
    // Buffered data may fail to reach the disk only at fclose, hence the check; release() keeps
    // the unique_ptr from closing the file twice.
    if (std::fclose(out.release()) != 0) throw zipError("Erro ao gravar o arquivo " + dst.string());
    produced.emplace_back(dst, e.name);
  }

  std::vector<fs::path> written;
  if (!folderMode) {
    fs::create_directories(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
    // files is 1 here, so front() is the only file produced; folder entries of the archive are not
    // carried over.
    fs::rename(produced.front().first, target, ec);
    if (ec) throw zipError("Não foi possível gravar o arquivo " + target.string() + ": " + ec.message());
    written.push_back(target);
    return written;
  }
  if (fs::exists(target, ec) && !fs::is_directory(target, ec)) fs::remove(target, ec);
  fs::create_directories(target, ec);
  if (!fs::is_directory(target)) throw zipError("Não foi possível criar a pasta " + target.string());
  // Folders without files would otherwise be lost, as produced lists files only.
  for (const auto& e : entries)
    if (e.directory) fs::create_directories(target / e.name, ec);
  for (auto& [tmp, rel] : produced) {
    fs::path dst = target / rel;
    fs::create_directories(dst.parent_path(), ec);
    // The archive is merged into the target: files it does not name stay, files of the same name
    // are replaced, and a folder standing where a file must go is removed with its contents.
    if (fs::is_directory(dst, ec)) fs::remove_all(dst, ec);
    fs::rename(tmp, dst, ec);
    if (ec) throw zipError("Não foi possível gravar o arquivo " + dst.string() + ": " + ec.message());
    written.push_back(dst);
  }
  return written;
}

}  // namespace fb::platform
