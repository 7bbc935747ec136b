// A CT-e component set up as the robot sets it up, beside the authorities' stand-in over TLS: the
// robot's home as program folder, the CT-e data files installed there, copies of the stand-in's
// servers files, and the test company's certificate.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/LoggedException.h"
#include "common/Paths.h"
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
