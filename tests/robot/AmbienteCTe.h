// The NF-e environment with the CT-e workflow, its events and its printing installed too: the stand-in's CT-e servers files (of
// every mode) in the robot's CTE folder, and road CT-e written into the demo ERP's tables as
// copies of its pending CT-e (registro 1) with a number, an emission type and NF-e of their own.
// Shared by the tests and the benchmark.
#pragma once

#include "AmbienteNFe.h"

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

  static QString chaveNFe(int i) { return QString::fromStdString(nfesample::accessKey("98765432000198", 7000 + i)); }

  // A copy of the demo CT-e numbered nCT, of emission type tpEmis, issued an hour ago, with `nfes`
  // NF-e (the demo's own replaced). Returns its REGISTRO_CTE.
  qlonglong inserirCTe(int nCT, const QString& tpEmis = "1", int nfes = 1) {
    robo::db::Conexao& b = a->Servidor;
    const robo::db::Resultado modelo = b.consultar("SELECT * FROM CTE_CABECALHO WHERE REGISTRO_CTE = 1");
    QStringList colunas;
    for (const QString& c : modelo.colunas)
      if (c != "REGISTRO_CTE") colunas << c;
    const QString lista = colunas.join(", ");
    // The ERP numbers its rows: the upkeep's table has no identity.
    const QVariant reg = b.consultar("SELECT COALESCE(MAX(REGISTRO_CTE), 0) + 1 FROM CTE_CABECALHO").valor(0, 0);
    b.executar("INSERT INTO CTE_CABECALHO (REGISTRO_CTE, " + lista + ") SELECT ?, " + lista +
                   " FROM CTE_CABECALHO WHERE REGISTRO_CTE = 1",
               {reg});
    const QString dh = dataHoraBrasilia(3600);
    b.executar("UPDATE CTE_CABECALHO SET STATUS = '2', XML_nCT_12 = ?, XML_cCT_6 = ?, XML_dhEmi_13 = ?, XML_tpEmis_15 = ?, "
               "XML_dhCont_602 = ?, XML_xJust_603 = ? WHERE REGISTRO_CTE = ?",
               {nCT, QString("0%1").arg(1000000 + nCT, 7, 10, QChar('0')), dh, tpEmis.toInt(),
                tpEmis == "1" ? QVariant() : QVariant(dh),
                tpEmis == "1" ? QVariant() : QVariant("Falha de comunicação com o ambiente de autorização"), reg});
    for (const char* t : {"CTE_OBSCONT", "CTE_OBSFISCO", "CTE_COMP", "CTE_INFQ", "CTE_OCC", "CTE_AUTXML"}) {
      const robo::db::Resultado r = b.consultar(QString("SELECT * FROM %1 WHERE 1 = 0").arg(t));
      QStringList cs;
      for (const QString& c : r.colunas)
        if (c != "REGISTRO" && c != "REGISTRO_CTE") cs << c;
      b.executar(QString("INSERT INTO %1 (REGISTRO_CTE, %2) SELECT ?, %2 FROM %1 WHERE REGISTRO_CTE = 1").arg(t, cs.join(", ")),
                 {reg});
    }
    for (int i = 0; i < nfes; ++i)
      b.executar("INSERT INTO CTE_INFNFE (REGISTRO_CTE, XML_chave_156) VALUES (?, ?)", {reg, chaveNFe(nCT * 1000 + i)});
    return reg.toLongLong();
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
