// The fixture folders of the NFS-e collections (tests/nfse/bases/<base>/, tests/nfse/provedores/
// <provider>/; their layout in NFSeBaseTeste.h) as the stand-in and a home take them: the
// stand-in's data with the folders' cities and canned replies, and the city and servers files of
// their test cities. Free of the test framework: tools/nfse-probe reads a provider's test data
// through it too.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"

namespace nfsebase {

namespace fs = std::filesystem;

// The fixture folder of a base collection (tests/nfse/bases/<name>), else of a provider
// (tests/nfse/provedores/<name>).
inline fs::path Pasta(const std::string& aBase) {
  const fs::path base = fs::path(FISCO_SOURCE_DIR) / "tests/nfse/bases" / aBase;
  return fs::exists(base) ? base : fs::path(FISCO_SOURCE_DIR) / "tests/nfse/provedores" / aBase;
}
inline std::string Fixture(const std::string& aBase, const std::string& aRelativo) {
  return fb::readFile(Pasta(aBase) / aRelativo);
}

// The stand-in's NFS-e data copied into aPasta, with the cities of each folder's "simulador.ini"
// added and each folder's "retornos/" copied to retornos/<name>/; give it as
// SimOptions::nfseDataDir.
inline fs::path DadosSimulador(const fs::path& aPasta, const std::vector<std::string>& aBases) {
  fs::create_directories(aPasta.parent_path());
  fs::copy(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse", aPasta, fs::copy_options::recursive);
  std::string cidades = fb::readFile(aPasta / "cidades.ini");
  for (const auto& base : aBases) {
    if (fs::exists(Pasta(base) / "simulador.ini")) cidades += "\n" + fb::readFile(Pasta(base) / "simulador.ini");
    if (fs::is_directory(Pasta(base) / "retornos")) {
      fs::create_directories(aPasta / "retornos" / base);
      fs::copy(Pasta(base) / "retornos", aPasta / "retornos" / base,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  fb::writeFileAtomic(aPasta / "cidades.ini", cidades);
  return aPasta;
}

// The city fragments of the bases given, merged: the city file's text, and every city key with the
// stand-in's city it uses.
struct Cidades {
  std::string locais;
  std::vector<std::pair<std::string, std::string>> simulador;
};
inline Cidades LerCidades(const std::vector<std::string>& aBases) {
  std::string locais = "[LOCAIS]\n", secoes;
  Cidades r;
  for (const auto& base : aBases) {
    const fb::IniFile ini(Pasta(base) / "cidade.ini");
    for (const auto& secao : ini.sections()) {
      if (fb::iequals(secao, "LOCAIS")) {
        for (const auto& [k, v] : ini.sectionValues(secao)) locais += k + "=" + v + "\n";
      } else if (fb::iequals(secao, "Simulador")) {
        for (const auto& kv : ini.sectionValues(secao)) r.simulador.push_back(kv);
      } else {
        secoes += "[" + secao + "]\n";
        for (const auto& [k, v] : ini.sectionValues(secao)) secoes += k + "=" + v + "\n";
      }
    }
  }
  r.locais = locais + secoes;
  return r;
}

// The servers-file sections of the cities, each a copy of its stand-in city's section.
inline std::string Servidores(const Cidades& aCidades, const fs::path& aServidoresSimulador) {
  const fb::IniFile doSimulador(aServidoresSimulador);
  std::string r;
  for (const auto& [cidade, daCidade] : aCidades.simulador) {
    r += "[" + cidade + "]\n";
    for (const auto& [k, v] : doSimulador.sectionValues(daCidade)) r += k + "=" + v + "\n";
  }
  return r;
}

}  // namespace nfsebase
