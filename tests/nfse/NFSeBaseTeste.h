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
//   retornos/      canned municipal replies, copied to the stand-in's data as retornos/<name>/
//                  (the scenario key "mensagem=<name>/<file>" answers one)
// A golden file holds the text with its signature values, digests and certificates blanked and
// the values of a run (protocols, dates...) as "{{NAME}}". FISCO_GRAVAR_GOLDEN=1 in the
// environment rewrites the golden files from the run instead of comparing (review the diff); the
// switch is ignored where the environment has CI set, so a CI run always compares.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSePastasTeste.h"

namespace nfsebase {

namespace fs = std::filesystem;

// The aliases a provider folder's "apelidos.txt" lists, in order (its comment lines left out).
inline std::vector<std::string> ApelidosListados(const fs::path& aPasta) {
  std::ifstream f(aPasta / "apelidos.txt");
  std::vector<std::string> r;
  for (std::string linha; std::getline(f, linha);) {
    std::istringstream s(linha);
    std::string apelido;
    if (s >> apelido && apelido[0] != '#') r.push_back(apelido);
  }
  return r;
}

// The text with the values of a signature (SignatureValue, DigestValue, X509Certificate) and of
// the elements named blanked to "*", also where the message is carried as escaped text.
inline std::string Normalizar(const std::string& aXml, const std::vector<std::string>& aElementos = {}) {
  std::string r = aXml;
  std::vector<std::string> nomes = {"SignatureValue", "DigestValue", "X509Certificate"};
  nomes.insert(nomes.end(), aElementos.begin(), aElementos.end());
  for (const auto& nome : nomes) {
    const std::regex e("(<(?:[A-Za-z0-9_]+:)?" + nome + "(?:\\s[^>]*)?>)[^<]*(</(?:[A-Za-z0-9_]+:)?" + nome + ">)");
    r = std::regex_replace(r, e, "$1*$2");
    // The same element inside a message carried as escaped text.
    const std::regex escapado("(&lt;(?:[A-Za-z0-9_]+:)?" + nome + "(?:\\s(?:(?!&gt;)[^<])*)?&gt;)[^&<]*(&lt;/(?:[A-Za-z0-9_]+:)?" +
                              nome + "&gt;)");
    r = std::regex_replace(r, escapado, "$1*$2");
  }
  return r;
}

inline bool GravarGolden() {
  const char* v = std::getenv("FISCO_GRAVAR_GOLDEN");
  const char* ci = std::getenv("CI");
  return v && std::string(v) == "1" && !(ci && *ci);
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
