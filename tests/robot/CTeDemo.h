// Road CT-e written into the demo ERP's tables as copies of its pending CT-e (registro 1), each with
// a number, an emission type and NF-e of its own: for the robot run in the test's process and for
// the robot program the test starts.
#pragma once

#include "robot/db/Conexao.h"
#include "tests/platform/NFeSample.h"

#include <QStringList>
#include <QVariant>

// The key of the demo's i-th NF-e carried by a CT-e.
inline QString ChaveNFeDoCTeDemo(int i) { return QString::fromStdString(nfesample::accessKey("98765432000198", 7000 + i)); }

// A copy of the demo CT-e numbered nCT, of emission type tpEmis, issued at dhEmi (the contingency
// entered then for a type other than 1), with `nfes` NF-e (the demo's own replaced). Returns its
// REGISTRO_CTE.
inline qlonglong InserirCTeDemo(robo::db::Conexao& b, int nCT, const QString& tpEmis, int nfes, const QString& dhEmi) {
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
  b.executar("UPDATE CTE_CABECALHO SET STATUS = '2', XML_nCT_12 = ?, XML_cCT_6 = ?, XML_dhEmi_13 = ?, XML_tpEmis_15 = ?, "
             "XML_dhCont_602 = ?, XML_xJust_603 = ? WHERE REGISTRO_CTE = ?",
             {nCT, QString("0%1").arg(1000000 + nCT, 7, 10, QChar('0')), dhEmi, tpEmis.toInt(),
              tpEmis == "1" ? QVariant() : QVariant(dhEmi),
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
    b.executar("INSERT INTO CTE_INFNFE (REGISTRO_CTE, XML_chave_156) VALUES (?, ?)", {reg, ChaveNFeDoCTeDemo(nCT * 1000 + i)});
  return reg.toLongLong();
}
