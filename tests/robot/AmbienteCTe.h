// The NF-e environment with the CT-e workflow, its events and its printing installed too: the stand-in's CT-e servers files (of
// every mode) in the robot's CTE folder, and road CT-e written into the demo ERP's tables
// (CTeDemo.h).
// Shared by the tests and the benchmark.
#pragma once

#include "AmbienteNFe.h"
#include "CTeDemo.h"

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cte/qbkCTe.h"
#include "robot/processor/cte/EventosCTe.h"
#include "robot/processor/cte/ImpressaoCTe.h"
#include "robot/processor/cte/ProcessarCTe.h"
#include "tests/platform/NFeSample.h"

class AmbienteCTe : public AmbienteNFe {
 public:
  AmbienteCTe() : AmbienteCTe(std::make_shared<TempDir>(), {}) {}
  // The robot in `home`; the stand-in's files in `pastaSim` (empty: a folder "sim" of the home).
  AmbienteCTe(std::shared_ptr<TempDir> home, const std::filesystem::path& pastaSim)
      : AmbienteNFe(std::move(home), pastaSim) {
    namespace fs = std::filesystem;
    fs::create_directories(a.home() / "CTE");
    for (const auto& e : fs::directory_iterator(sim->serversDir()))
      if (e.path().filename().string().rfind("cteServidores", 0) == 0)
        fs::copy_file(e.path(), a.home() / "CTE" / e.path().filename(), fs::copy_options::overwrite_existing);
    cte = robo::InstalarFluxoCTe(*a);
    cte->pausaReciboMs = 1;
    cte->pausaGravacaoMs = 1;
    eventos = robo::InstalarEventosCTe(*a, cte);
    impressao = robo::InstalarImpressaoCTe(*a, cte, fluxo);
  }
  ~AmbienteCTe() {
    impressao.reset();
    eventos.reset();
    cte.reset();
  }

  static QString chaveNFe(int i) { return ChaveNFeDoCTeDemo(i); }

  // A copy of the demo CT-e numbered nCT, of emission type tpEmis, issued an hour ago, with `nfes`
  // NF-e (the demo's own replaced). Returns its REGISTRO_CTE.
  qlonglong inserirCTe(int nCT, const QString& tpEmis = "1", int nfes = 1) {
    return InserirCTeDemo(a->Servidor, nCT, tpEmis, nfes, dataHoraBrasilia(3600));
  }

  // The header row.
  QVariantMap linha(qlonglong reg) {
    const robo::db::Resultado r = a->Servidor.consultar("SELECT * FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", {reg});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }

  std::shared_ptr<robo::TFluxoCTe> cte;
  std::shared_ptr<robo::TEventosCTe> eventos;
  std::shared_ptr<robo::TImpressaoCTe> impressao;
};

// The errors of a CT-e text against a schema of the 3.00 package; empty when it is valid.
inline std::string ErrosEsquemaCTe(const std::string& xml, const char* esquema) {
  auto s = fb::xml::SchemaCache::instance().get(std::filesystem::path(FISCO_SCHEMAS_DIR) / "cte/PL_CTe_300a" / esquema);
  std::string erros;
  for (const auto& e : s->validate(fb::xml::Document::parse(xml))) erros += e.message + "\n";
  return erros;
}
