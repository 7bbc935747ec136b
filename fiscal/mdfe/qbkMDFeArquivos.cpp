/*
 * Sets up the folders the manifest component works from: schema mappings, request templates and
 * print layouts under the home folder. It can be run again on a folder in use, since each item is
 * compared or looked for before it is written. Mappings and templates that differ are replaced,
 * while print layouts and whatever already stands at a link's name are kept. The returned list
 * names only what this run changed.
 */
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeTemplates.h"
#include "fiscal/mdfe/layouts/qbkMDFeLayouts.h"

namespace fb::mdfe {

namespace arquivos {
std::string_view Mapeamento();
}

namespace fs = std::filesystem;

std::vector<std::string> InstalarArquivosMDFe(const std::string& home, const std::string& pastaEsquemas) {
  std::vector<std::string> feitos;
  const fs::path esquemas = fs::path(home) / "MDF" / "Esquemas";
  fs::path pacote;
  if (!pastaEsquemas.empty()) {
    std::error_code ec;
    // The link stores this path as text, and a relative one would be resolved from the link's own
    // folder, so it is made absolute first.
    pacote = fs::absolute(fs::path(pastaEsquemas) / "mdfe" / "PL_MDFe_300a");
    if (!fs::is_directory(pacote, ec)) pacote.clear();  // no package there: no link to nowhere
  }
  for (const char* versao : {"3.00a", "3.00"}) {
    const fs::path pasta = esquemas / versao;
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) throw std::runtime_error("Não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
    const fs::path mapa = pasta / "Mapping.txt";
    const std::string_view texto = arquivos::Mapeamento();
    if (!(fs::is_regular_file(mapa, ec) && fb::readFile(mapa) == texto)) {
      fb::writeFileAtomic(mapa, texto);
      feitos.push_back(mapa.string());
    }
    if (pacote.empty()) continue;
    const fs::path link = pasta / "PL_MDFe_300a";
    // symlink_status looks at the link itself, so one whose target has gone is still recognised.
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == pacote) continue;
    if (fs::exists(fs::symlink_status(link, ec))) continue;  // a folder of the user's own stays
    fs::create_directory_symlink(pacote, link, ec);
    if (ec) throw std::runtime_error("Não foi possível ligar " + link.string() + ": " + ec.message());
    feitos.push_back(link.string());
  }
  // The request and recipient templates.
  const fs::path templates = fs::path(home) / "MDF" / "Templates";
  std::error_code ec;
  fs::create_directories(templates, ec);
  if (ec) throw std::runtime_error("Não foi possível criar a pasta " + templates.string() + ": " + ec.message());
  for (std::string_view nome : NomesTemplatesMDFe()) {
    const fs::path arquivo = templates / std::string(nome);
    const std::string_view texto = TemplateMDFe(nome);
    // Unlike the layouts below, a template that was edited by hand is written over.
    if (fs::is_regular_file(arquivo, ec) && fb::readFile(arquivo) == texto) continue;
    fb::writeFileAtomic(arquivo, texto);
    feitos.push_back(arquivo.string());
  }
  // The DAMDFE layouts; an edited copy stays.
  const fs::path damdfe = templates / "Damdfe";
  fs::create_directories(damdfe, ec);
  if (ec) throw std::runtime_error("Não foi possível criar a pasta " + damdfe.string() + ": " + ec.message());
  for (const std::string& nome : LayoutsDamdfe()) {
    // The name alone decides: an existing "retrato.RTM" keeps "Retrato.rtm" from being written,
    // whatever it holds.
    if (fb::findInFolderNoCase(damdfe, nome)) continue;
    const fs::path arquivo = damdfe / nome;
    fb::writeFileAtomic(arquivo, LayoutDamdfe(nome));
    feitos.push_back(arquivo.string());
  }
  return feitos;
}

}  // namespace fb::mdfe
