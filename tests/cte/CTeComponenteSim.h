// A CT-e component set up as the robot sets it up, beside the authorities' stand-in over TLS: the
// robot's home as program folder, the CT-e data files installed there, copies of the stand-in's
// servers files, and the test company's certificate.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/LoggedException.h"
#include "common/Paths.h"
#include "fiscal/cte/qbkCCeCTeDataSetAdapter.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "tests/cte/CTeComponenteConfig.h"
#include "tests/sim/CteSimFixture.h"

namespace ctesimcomp {

// "Class: message" of what the call raises, or what happened instead.
template <typename F>
std::string Falha(F&& f) {
  try {
    f();
  } catch (const fb::LoggedException& e) {
    return std::string(e.className()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "nada lançado";
}

// The conditions-of-use text of the correction letter.
inline const std::string kCondUso =
    "A Carta de Correção é disciplinada pelo Art. 58-B do CONVÊNIO/SINIEF 06/89: Fica permitida a utilização de carta "
    "de correção, para regularização de erro ocorrido na emissão de documentos fiscais relativos à prestação de serviço "
    "de transporte, desde que o erro não esteja relacionado com: I - as variáveis que determinam o valor do imposto tais "
    "como: base de cálculo, alíquota, diferença de preço, quantidade, valor da prestação;II - a correção de dados "
    "cadastrais que implique mudança do emitente, tomador, remetente ou do destinatário;III - a data de emissão ou de "
    "saída.";

// The correction letter's detail in the robot's order, built through the CC-e dataset adapter with
// the mapping file of the home: the fixed texts, then one group a row (group, field, value).
inline std::string DetalheCCe(const std::filesystem::path& home, const std::vector<std::array<std::string, 3>>& linhas,
                              fb::cte::TqbkCCeCTeLattice* adaptador = nullptr) {
  fb::cte::TqbkCCeCTeLattice proprio;
  fb::cte::TqbkCCeCTeLattice& a = adaptador ? *adaptador : proprio;
  a.SetVersao("2.00");
  a.SetConfigSection("enviar");
  a.SetMappingFileName((home / "CTE/Esquemas/2.00/MappingCCeCTe.txt").string());
  a.CreateDatasets();
  a.Include();
  a.SetFieldValue("descEvento_1", "Carta de Correção");
  a.SetFieldValue("xCondUso_2", kCondUso);
  for (const auto& l : linhas) {
    a.IncludePart("INFCORRECAO");
    a.SetFieldValue("grupoAlterado_3", l[0]);
    a.SetFieldValue("campoAlterado_4", l[1]);
    a.SetFieldValue("valorAlterado_5", l[2]);
    a.PostPart("INFCORRECAO");
    a.Post();
  }
  std::string xml;
  a.GetXML(xml);
  return xml;
}

inline std::vector<std::string> ArquivosDe(const std::filesystem::path& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  if (std::filesystem::is_directory(pasta, ec))
    for (const auto& e : std::filesystem::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace ctesimcomp

class CTeComponenteSimTest : public CteSimTest {
 protected:
  CTeComponenteSimTest() { simOptions.logBodies = true; }

  void SetUp() override {
    namespace fs = std::filesystem;
    CteSimTest::SetUp();
    auto s = fb::platform::currentPlatformSettings();
    s.programDir = s.homeDir;
    fb::platform::setPlatformSettings(s);
    home = s.homeDir;
    fb::cte::InstalarArquivosCTe(home, std::string(FISCO_SCHEMAS_DIR) + "/cte");
    fs::create_directories(pastaServidores);
    for (const char* f : {"cteServidoresHom.ini", "cteServidoresProd.ini"})
      fs::copy_file(sim->serversDir() / f, pastaServidores / f, fs::copy_options::overwrite_existing);

    cte = NovoComponente();
    ctetest::ConfigurarComponente(*cte, pastaServidores);
    cte->NomeCertificado().SetText(testpki::kNomeEmpresa);
  }
  // The component under test (a test may put a double of the DACTE export in).
  virtual std::unique_ptr<fb::cte::TqbkCTe> NovoComponente() { return std::make_unique<fb::cte::TqbkCTe>(); }

  void TearDown() override {
    cte.reset();
    CteSimTest::TearDown();
  }

  std::filesystem::path pastaLog() const { return home / "CTE/Log"; }
  std::filesystem::path pastaTomador() const { return home / "CTE/XmlTomadorServico"; }
  std::filesystem::path pastaTemporaria() const { return home / "CTE/Temp"; }

  std::filesystem::path home;
  std::filesystem::path pastaServidores = tmp / "home/servidores";
  std::unique_ptr<fb::cte::TqbkCTe> cte;
};
