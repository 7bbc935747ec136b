// The NF-e environment with the MDF-e workflow installed too: the stand-in's MDF-e servers files
// in the robot's MDF folder, and a road manifest written into the demo ERP's tables (a loading
// place, a vehicle and its driver, two unloading places with their NF-e). Shared by the tests and
// the benchmark.
#pragma once

#include "AmbienteNFe.h"
#include "ManifestoDemo.h"

#include "robot/processor/mdfe/ImpressaoMDFe.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "tests/platform/NFeSample.h"

class AmbienteMDFe : public AmbienteNFe {
 public:
  AmbienteMDFe() : AmbienteMDFe(std::make_shared<TempDir>(), {}) {}
  // The robot in `home`; the stand-in's files in `pastaSim` (empty: a folder "sim" of the home).
  AmbienteMDFe(std::shared_ptr<TempDir> home, const std::filesystem::path& pastaSim)
      : AmbienteNFe(std::move(home), pastaSim) {
    namespace fs = std::filesystem;
    fs::create_directories(a.home() / "MDF");
    for (const char* nome : {"mdfeServidoresHom.ini", "mdfeServidoresProd.ini"})
      fs::copy_file(sim->serversDir() / nome, a.home() / "MDF" / nome, fs::copy_options::overwrite_existing);
    mdfe = robo::InstalarFluxoMDFe(*a);
    mdfe->pausaReciboMs = 1;
    mdfe->pausaGravacaoMs = 1;
    impressao = robo::InstalarImpressaoMDFe(*a, mdfe, fluxo);
  }
  ~AmbienteMDFe() {
    impressao.reset();
    mdfe.reset();
  }

  static QString chaveNFe(int i) { return manifestodemo::chaveNFe(i); }

  // A road manifest numbered nMDF with `nfes` NF-e keys (ManifestoDemo.h). Returns its
  // REGISTRO_eDOC.
  qlonglong inserirManifesto(int nMDF, const QString& tpEmis = "1", int nfes = 2) {
    return manifestodemo::inserir(a->Servidor, nMDF, tpEmis, nfes);
  }

  // The MANAGER_EDOCS row.
  QVariantMap edoc(qlonglong reg) {
    const robo::db::Resultado r = a->Servidor.consultar("SELECT * FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", {reg});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }

  // The ERP's closing calls for the document, in order.
  QStringList finais(qlonglong reg) {
    QStringList l;
    for (const auto& r : a->Servidor
                             .consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO",
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }

  std::shared_ptr<robo::TFluxoMDFe> mdfe;
  std::shared_ptr<robo::TImpressaoMDFe> impressao;
};
