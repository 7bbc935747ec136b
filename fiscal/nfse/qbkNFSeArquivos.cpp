#include "fiscal/nfse/qbkNFSeArquivos.h"

#include <stdexcept>
#include <system_error>

#include "common/Paths.h"

namespace fb::nfse {
namespace fs = std::filesystem;

std::vector<fs::path> InstalarArquivosNFSe(const fs::path& home, const fs::path& pastaEsquemas) {
  std::vector<fs::path> feitos;
  const fs::path nfs = home / "NFS";
  for (const auto& [relativo, bytes] : ArquivosNFSe()) {
    const fs::path destino = nfs / fs::path(std::string(relativo));
    std::error_code ec;
    if (fs::is_regular_file(destino, ec) && fs::file_size(destino, ec) == bytes.size() &&
        fb::readFile(destino) == bytes)
      continue;
    fs::create_directories(destino.parent_path(), ec);
    if (ec) throw std::runtime_error("Não foi possível criar a pasta " + destino.parent_path().string() + ": " + ec.message());
    fb::writeFileAtomic(destino, std::string(bytes));
    feitos.push_back(destino);
  }
  if (pastaEsquemas.empty()) return feitos;
  const fs::path pacotes = pastaEsquemas / "nfse";
  std::error_code ec;
  if (!fs::is_directory(pacotes, ec)) return feitos;
  const fs::path esquemas = nfs / "Esquemas";
  fs::create_directories(esquemas, ec);
  for (const auto& e : fs::directory_iterator(pacotes)) {
    const fs::path alvo = fs::absolute(e.path());
    const fs::path link = esquemas / e.path().filename();
    std::error_code ec2;
    if (fs::is_symlink(fs::symlink_status(link, ec2)) && fs::read_symlink(link, ec2) == alvo) continue;
    if (fs::exists(fs::symlink_status(link, ec2))) continue;  // a folder of the user's own stays
    fs::create_directory_symlink(alvo, link, ec2);
    if (ec2) throw std::runtime_error("Não foi possível ligar " + link.string() + ": " + ec2.message());
    feitos.push_back(link);
  }
  return feitos;
}

}  // namespace fb::nfse
