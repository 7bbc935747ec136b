/*
 * Prepares one schema folder for vm60 and one for vm50a: links to the official packages, plus a
 * mapping file whose paths go through those links. InstalarEsquemasNFe drives the work, taking the
 * folder from PastaEsquemasNFe and the text from MapeamentoEsquemasNFe. The links of a version
 * come before its mapping, so a package that is not found stops the run before that mapping is
 * written.
 */
#include "fiscal/nfe/component/qbkNFeEsquemas.h"

#include <stdexcept>
#include <system_error>

#include "common/Paths.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// The event schemas exist in version 1.00 only; both manual versions take them from PL_009_V4.
const char* const kEventos =
    "ENVIOCCE=PL_009_V4/envCCe_v1.00.xsd\r\n"
    "ENVIOCANCEVENTO=PL_009_V4/envEventoCancNFe_v1.00.xsd\r\n"
    "ENVIOMANDEST=PL_009_V4/envConfRecebto_v1.00.xsd\r\n";

}  // namespace

std::string MapeamentoEsquemasNFe(TVersaoManual versao) {
  if (versao == vm60)
    return std::string("[ValidarXML]\r\n"
                       "ENVIO=PL_009_V4/enviNFe_v4.00.xsd\r\n"
                       "NFE=PL_009_V4/nfe_v4.00.xsd\r\n"
                       "CONSULTANF=PL_009_V4/consSitNFe_v4.00.xsd\r\n"
                       "CONSULTARECIBO=PL_009_V4/consReciNFe_v4.00.xsd\r\n"
                       "INUTILIZACAO=PL_009_V4/inutNFe_v4.00.xsd\r\n") +
           kEventos;
  if (versao == vm50a)
    return std::string("[ValidarXML]\r\n"
                       "ENVIO=PL_008i2/enviNFe_v3.10.xsd\r\n"
                       "NFE=PL_008i2/nfe_v3.10.xsd\r\n"
                       "CONSULTANF=PL_008i2/consSitNFe_v3.10.xsd\r\n"
                       "CONSULTARECIBO=PL_008i2/consReciNFe_v3.10.xsd\r\n"
                       "INUTILIZACAO=PL_008i2/inutNFe_v3.10.xsd\r\n") +
           kEventos;
  return {};
}

fs::path PastaEsquemasNFe(const fs::path& home, TVersaoManual versao) {
  return home / "NFE" / "Esquemas" / (versao == vm50a ? "vm50a" : "vm60");
}

std::vector<fs::path> InstalarEsquemasNFe(const fs::path& home, const fs::path& pacotes) {
  // Absolute, because a relative link target would be resolved from the folder of the link.
  fs::path origem = fs::absolute(pacotes);
  if (fs::is_directory(origem / "nfe")) origem /= "nfe";
  std::vector<fs::path> escritos;
  for (TVersaoManual versao : {vm60, vm50a}) {
    fs::path pasta = PastaEsquemasNFe(home, versao);
    fs::create_directories(pasta);
    // vm50a needs both packages: its own schemas are in PL_008i2, its event schemas in PL_009_V4.
    std::vector<const char*> usados = {"PL_009_V4"};
    if (versao == vm50a) usados.push_back("PL_008i2");
    for (const char* pacote : usados) {
      fs::path alvo = origem / pacote;
      if (!fs::is_directory(alvo)) throw std::runtime_error("Pacote de esquemas não encontrado: " + alvo.string());
      fs::path link = pasta / pacote;
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone is removed too.
      // The exists test below follows links and would report nothing there, and creating the new
      // link would then fail.
      if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
      if (fs::exists(link, ec)) continue;  // a real folder put there by hand is kept
      fs::create_directory_symlink(alvo, link);
    }
    fs::path mapa = pasta / "Mapping.txt";
    fb::writeFileAtomic(mapa, MapeamentoEsquemasNFe(versao));
    escritos.push_back(mapa);
  }
  return escritos;
}

}  // namespace fb::nfe
