#include "fiscal/nfse/qbkNFSeArquivos.h"

#include <stdexcept>
#include <system_error>

#include "common/Paths.h"

namespace fb::nfse {
namespace fs = std::filesystem;

const std::vector<std::pair<std::string_view, std::string_view>>& PastasEsquemasNFSe() {
  static const std::vector<std::pair<std::string_view, std::string_view>> pastas = {
      {"ABRASF", "ABRASF/1.00"},
      {"ABRASF22", "ABRASF/2.02"},
      {"Abrasf21", "ABRASF/2.01"},
  };
  return pastas;
}

namespace {

// A link at `link` to `alvo`, unless it is there already; whatever else stands at `link` (a
// file or folder of the user's own) stays.
void ligar(const fs::path& alvo, const fs::path& link, bool pasta, std::vector<fs::path>& feitos) {
  std::error_code ec;
  const auto st = fs::symlink_status(link, ec);
  if (fs::is_symlink(st) && fs::read_symlink(link, ec) == alvo) return;
  if (fs::exists(st)) return;
  if (pasta) fs::create_directory_symlink(alvo, link, ec);
  else fs::create_symlink(alvo, link, ec);
  if (ec) throw std::runtime_error("Não foi possível ligar " + link.string() + ": " + ec.message());
  feitos.push_back(link);
}

// Shipped as a first copy only: the user edits these and the file updater replaces the city
// file (and stamps its script version into it), so the home's copy is never overwritten.
bool arquivoDoUsuario(std::string_view relativo) {
  return relativo == "nfseLocais.ini" || relativo == "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini";
}

}  // namespace

std::vector<fs::path> InstalarArquivosNFSe(const fs::path& home, const fs::path& pastaEsquemas) {
  std::vector<fs::path> feitos;
  const fs::path nfs = home / "NFS";
  const fs::path esquemas = nfs / "Esquemas";
  // A collection folder that an older installation linked whole to a schema package becomes a
  // folder of its own: the mapping files must never be written into the package.
  for (const auto& [colecao, versao] : PastasEsquemasNFSe()) {
    std::error_code ec;
    const fs::path pasta = esquemas / std::string(colecao);
    if (fs::is_symlink(fs::symlink_status(pasta, ec))) fs::remove(pasta, ec);
  }
  for (const auto& [relativo, bytes] : ArquivosNFSe()) {
    const fs::path destino = nfs / fs::path(std::string(relativo));
    std::error_code ec;
    if (arquivoDoUsuario(relativo) && fs::exists(fs::symlink_status(destino, ec))) continue;
    if (fb::fileHolds(destino, bytes)) continue;
    fs::create_directories(destino.parent_path(), ec);
    if (ec) throw std::runtime_error("Não foi possível criar a pasta " + destino.parent_path().string() + ": " + ec.message());
    // A shipped file is compared with its bytes at every start and written again when it differs,
    // so it need not wait for the disk; the user's first copies do, since they are never rewritten.
    if (arquivoDoUsuario(relativo)) fb::writeFileAtomic(destino, bytes);
    else fb::writeRebuildableFileAtomic(destino, bytes);
    feitos.push_back(destino);
  }
  if (pastaEsquemas.empty()) return feitos;
  const fs::path pacotes = pastaEsquemas / "nfse";
  std::error_code ec;
  if (!fs::is_directory(pacotes, ec)) return feitos;
  fs::create_directories(esquemas, ec);
  // Each collection folder gets its version's schema files, linked one by one beside its
  // mapping files.
  for (const auto& [colecao, versao] : PastasEsquemasNFSe()) {
    const fs::path origem = fs::absolute(pacotes / std::string(versao));
    if (!fs::is_directory(origem, ec)) continue;
    const fs::path pasta = esquemas / std::string(colecao);
    fs::create_directories(pasta, ec);
    for (const auto& e : fs::directory_iterator(origem))
      if (e.is_regular_file()) ligar(e.path(), pasta / e.path().filename(), false, feitos);
  }
  // Every other package is linked whole under its own name.
  for (const auto& e : fs::directory_iterator(pacotes)) {
    const std::string nome = e.path().filename().string();
    bool colecao = false;
    for (const auto& [c, v] : PastasEsquemasNFSe()) colecao = colecao || nome == c;
    if (!colecao) ligar(fs::absolute(e.path()), esquemas / nome, true, feitos);
  }
  return feitos;
}

}  // namespace fb::nfse
