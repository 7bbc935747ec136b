// The fixture kit of a collection's end-to-end tests. Each collection keeps its fixtures in a
// folder of its own, tests/nfse/bases/<base>/ (tests/nfse/provedores/<provider>/ for a provider),
// in one layout:
//   apelidos.txt   its aliases in registration order and the class of each (conformance test)
//   simulador.ini  the stand-in's cities its tests add to the stand-in's own (DadosSimulador)
//   cidade.ini     the city fragment: "[LOCAIS]" and the city sections as nfseLocais.ini takes
//                  them, and "[Simulador]": city key = the stand-in's city whose addresses it uses
//   tx2/           TX2 samples
//   cenarios/      the stand-in's scenario files
//   requisicoes/   golden requests, as the stand-in received them
//   respostas/     golden answers of the proxy operations
//   ponteiros/     the pointer files a send writes (name and content)
//   registros/     golden print registers
// A golden file holds the text with its signature values, digests and certificates blanked and
// the values of a run (protocols, dates...) as "{{NAME}}". FISCO_GRAVAR_GOLDEN=1 in the
// environment rewrites the golden files from the run instead of comparing (review the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tests/nfse/NFSeArquivosTeste.h"

namespace nfsebase {

namespace fs = std::filesystem;

// The fixture folder of a base collection.
inline fs::path Pasta(const std::string& aBase) { return fs::path(FISCO_SOURCE_DIR) / "tests/nfse/bases" / aBase; }
inline std::string Fixture(const std::string& aBase, const std::string& aRelativo) {
  return fb::readFile(Pasta(aBase) / aRelativo);
}

// The stand-in's NFS-e data copied into aPasta, with the cities of each base's "simulador.ini"
// added; give it as SimOptions::nfseDataDir.
inline fs::path DadosSimulador(const fs::path& aPasta, const std::vector<std::string>& aBases) {
  fs::create_directories(aPasta.parent_path());
  fs::copy(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse", aPasta, fs::copy_options::recursive);
  std::string cidades = fb::readFile(aPasta / "cidades.ini");
  for (const auto& base : aBases)
    if (fs::exists(Pasta(base) / "simulador.ini")) cidades += "\n" + fb::readFile(Pasta(base) / "simulador.ini");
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

// The text with the values of a signature (SignatureValue, DigestValue, X509Certificate) and of
// the elements named blanked to "*".
inline std::string Normalizar(const std::string& aXml, const std::vector<std::string>& aElementos = {}) {
  std::string r = aXml;
  std::vector<std::string> nomes = {"SignatureValue", "DigestValue", "X509Certificate"};
  nomes.insert(nomes.end(), aElementos.begin(), aElementos.end());
  for (const auto& nome : nomes) {
    const std::regex e("(<(?:[A-Za-z0-9_]+:)?" + nome + "(?:\\s[^>]*)?>)[^<]*(</(?:[A-Za-z0-9_]+:)?" + nome + ">)");
    r = std::regex_replace(r, e, "$1*$2");
  }
  return r;
}

inline bool GravarGolden() {
  const char* v = std::getenv("FISCO_GRAVAR_GOLDEN");
  return v && std::string(v) == "1";
}

// Compares the normalised text with the golden file (its "{{NAME}}" places given aValores), or
// rewrites the golden file with FISCO_GRAVAR_GOLDEN=1.
inline void CompararGolden(const fs::path& aGolden, const std::string& aNormalizado,
                           const std::map<std::string, std::string>& aValores = {}) {
  if (GravarGolden()) {
    std::string t = aNormalizado;
    for (const auto& [nome, valor] : aValores)
      if (!valor.empty()) t = fb::replaceAll(t, valor, "{{" + nome + "}}");
    nfsetest::gravar(aGolden, t + "\n");
    return;
  }
  ASSERT_TRUE(fs::exists(aGolden)) << aGolden;
  std::string esperado = fb::readFile(aGolden);
  if (!esperado.empty() && esperado.back() == '\n') esperado.pop_back();
  for (const auto& [nome, valor] : aValores) esperado = fb::replaceAll(esperado, "{{" + nome + "}}", valor);
  EXPECT_EQ(aNormalizado, esperado) << aGolden;
}

}  // namespace nfsebase
