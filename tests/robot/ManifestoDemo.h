// A road manifest of the test company written into the demo ERP's tables (a loading place, a
// vehicle and its driver, two unloading places with their NF-e): for the tests that drive the
// robot in their own process and for those that run the program.
#pragma once

#include "robot/db/Conexao.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace manifestodemo {

inline QString chaveNFe(int i) { return QString::fromStdString(nfesample::accessKey("98765432000198", 5000 + i)); }

// A manifest numbered nMDF with `nfes` NF-e keys, shared by two unloading places (one place for a
// single key), issued an hour ago in the ERP's zone (-03:00). Returns its REGISTRO_eDOC.
inline qlonglong inserir(robo::db::Conexao& b, int nMDF, const QString& tpEmis = "1", int nfes = 2) {
  const QString dh =
      QDateTime::currentDateTimeUtc().addSecs(-4 * 3600).toString("yyyy-MM-dd'T'HH:mm:ss") + "-03:00";
  const QVariant reg = b.inserir(
      "INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, NF_NUMERO, EMISSAO, TIPO_EMISSAO) "
      "VALUES (datetime('now', 'localtime'), 2, 1, 'MDF', '1', ?, datetime('now', 'localtime'), ?)",
      {nMDF, tpEmis.toInt()});
  b.executar(
      "INSERT INTO MDFE_CABECALHO (REGISTRO_eDOC, XML_cUF_300, XML_tpAmb_301, XML_tpEmit_302, XML_mod_303, XML_serie_304, "
      "XML_nMDF_10, XML_cMDF_11, XML_modal_306, XML_dhEmi_307, XML_tpEmis_15, XML_procEmi_308, XML_verProc_309, "
      "XML_UFIni_310, XML_UFFim_311, XML_CNPJ_26, XML_IE_318, XML_xNome_319, XML_xLgr_321, XML_nro_322, XML_xBairro_324, "
      "XML_cMun_325, XML_xMun_326, XML_UF_328, XML_email_40, XML_qNFe_365, XML_vCarga_73, XML_cUnid_367, XML_qCarga_75, "
      "XML_infCpl_80) VALUES (?, 35, 2, 1, 58, 1, ?, ?, 1, ?, ?, 0, 'FISCOBOT 1.0', 'SP', 'RJ', ?, '123456789012', "
      "'TRANSPORTES ÁGUA & SOL LTDA', 'RUA DAS FLORES', '100', 'CENTRO', 3550308, 'SÃO PAULO', 'SP', "
      "'mdfe@example.com', ?, 1000, '01', 12.5, 'Entrega às 8h & \"urgente\"')",
      {reg, nMDF, 10000000 + nMDF, dh, tpEmis, QString(testpki::kCnpjEmpresa), nfes});
  b.executar("INSERT INTO MDFe_INFMUNCARREGA (REGISTRO_eDOC, XML_cMunCarrega_312, XML_xMunCarrega_313) "
             "VALUES (?, 3550308, 'SÃO PAULO')",
             {reg});
  b.executar("INSERT INTO MDFe_INFPERCURSO (REGISTRO_eDOC, XML_UFPer_314) VALUES (?, 'MG')", {reg});
  b.executar("INSERT INTO MDFe_RODO (REGISTRO_eDOC, XML_RNTRC_380, XML_cInt_385, XML_placa_386, XML_tara_388, "
             "XML_capKG_389, XML_tpRod_400, XML_tpCar_401, XML_UF_402) "
             "VALUES (?, '12345678', '001', 'ABC1D23', 8000, 20000, '02', '02', 'SP')",
             {reg});
  b.executar("INSERT INTO MDFe_CONDUTOR (REGISTRO_eDOC, XML_xNome_398, XML_CPF_399) VALUES (?, 'JOSÉ D''ÁVILA', "
             "'12345678909')",
             {reg});
  const std::pair<int, QString> descargas[] = {{3304557, "RIO DE JANEIRO"}, {3303302, "NITERÓI"}};
  int n = 0;
  const int lugares = nfes > 1 ? 2 : 1;
  for (int l = 0; l < lugares; ++l) {
    const auto& [cMun, xMun] = descargas[l];
    b.executar("INSERT INTO MDFe_INFMUNDESCARGA (REGISTRO_eDOC, XML_cMunDescarga_46, XML_xMunDescarga_331) "
               "VALUES (?, ?, ?)",
               {reg, cMun, xMun});
    for (int i = 0; i < (l == 0 ? (nfes + 1) / 2 : nfes / 2); ++i)
      b.executar("INSERT INTO MDFe_INFNFE (REGISTRO_eDOC, cMunDescarga_46, XML_chNFe_342) VALUES (?, ?, ?)",
                 {reg, cMun, chaveNFe(nMDF * 10000 + n++)});
  }
  return reg.toLongLong();
}

}  // namespace manifestodemo
