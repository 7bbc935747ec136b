// The CT-e component's folders and servers files as the robot sets them, for the tests and
// benchmarks that run it against the authorities' stand-in: the CT-e folders under the program
// folder, the stand-in's servers files (a copy or its own) and the test company's CNPJ.
#pragma once

#include <filesystem>

#include "fiscal/cte/qbkCTe.h"
#include "tests/platform/TestPki.h"

namespace ctetest {

inline void ConfigurarComponente(fb::cte::TqbkCTe& cte, const std::filesystem::path& pastaServidores) {
  cte.SetDiretorioEsquemas("CTE/Esquemas");
  cte.SetDiretorioTemplates("CTE/Templates");
  cte.SetDiretorioLog("CTE/Log");
  cte.SetDiretorioLogErro("CTE/LogErro");
  cte.SetDiretorioTemporario("CTE/Temp");
  cte.SetDiretorioXmlTomadorServico("CTE/XmlTomadorServico");
  cte.SetArquivoServidoresHom((pastaServidores / "cteServidoresHom.ini").string());
  cte.SetArquivoServidoresProd((pastaServidores / "cteServidoresProd.ini").string());
  cte.CNPJ = testpki::kCnpjEmpresa;
}

}  // namespace ctetest
