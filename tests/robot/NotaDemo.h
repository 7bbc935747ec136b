// A plain note of the company's demo ERP, written into a robot's database: what the NF-e tests
// issue, whether the robot runs in the test's process or as a program of its own.
#pragma once

#include "robot/db/Conexao.h"
#include "tests/platform/TestPki.h"

#include <QDateTime>
#include <QString>

// A moment the given seconds ago, written as the documents write it in the ERP's zone (-03:00).
inline QString dataHoraBrasilia(int segundosAtras) {
  // The UTC clock is shifted by three hours plus the given seconds and the offset is appended as
  // text, so the machine's own time zone plays no part. At 15:00:00 UTC, 3600 gives
  // 11:00:00-03:00, which is 14:00:00 UTC.
  return QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - segundosAtras).toString("yyyy-MM-dd'T'HH:mm:ss") + "-03:00";
}

// A plain note with `itens` items (50.00 each), traceability for item 1, a parcel, a payment,
// a reference and observations; returns its REGISTRO_NFE.
inline qlonglong inserirNotaDemo(robo::db::Conexao& b, int nNF, const QString& tpEmis = "1", int itens = 2) {
  const QString dh = dataHoraBrasilia(3600);
  // The header goes in first because the key it generates links each later row to this note. The
  // five bound values follow the order of the question marks: number, emission time, emission
  // type, issuer's CNPJ and recipient's name.
  const QVariant reg = b.inserir(
      "INSERT INTO NFE_CABECALHO (EMPRESA, STATUS, XML_versao_A02, XML_cUF_B02, XML_cNF_B03, XML_natOp_B04, XML_mod_B06, "
      "XML_serie_B07, XML_nNF_B08, XML_dhEmi_B09, XML_tpNF_B11, XML_idDest_B11a, XML_cMunFG_B12, XML_tpImp_B21, "
      "XML_tpEmis_B22, XML_tpAmb_B24, XML_finNFe_B25, XML_indFinal_B25a, XML_indPres_B25b, XML_procEmi_B26, "
      "XML_verProc_B27, XML_CNPJ_C02, XML_xNome_C03, XML_xFant_C04, XML_xLgr_C06, XML_nro_C07, XML_xBairro_C09, "
      "XML_cMun_C10, XML_xMun_C11, XML_UF_C12, XML_CEP_C13, XML_cPais_C14, XML_xPais_C15, XML_IE_C17, XML_CRT_C21, "
      "XML_CNPJ_E02, XML_xNome_E04, XML_xLgr_E06, XML_nro_E07, XML_xBairro_E09, XML_cMun_E10, XML_xMun_E11, "
      "XML_UF_E12, XML_CEP_E13, XML_cPais_E14, XML_xPais_E15, XML_indIEDest_E16a, XML_email_E19, MODELO_DANFE) "
      "VALUES (1, 2, '4.00', '35', '1234', 'VENDA DE MERCADORIA', '55', '1', ?, ?, '1', '1', '3550308', '1', ?, '2', '1', "
      "'0', '1', '0', 'FISCOBOT 1.0', ?, 'EMPRESA TESTE LTDA', 'TESTE', 'RUA DAS FLORES', '100', 'CENTRO', '3550308', "
      "'SAO PAULO', 'SP', '01001000', '1058', 'BRASIL', '123456789012', '3', '45382175000149', ?, 'AVENIDA PAULISTA', "
      "'1000', 'BELA VISTA', '3550308', 'SAO PAULO', 'SP', '01310100', '1058', 'BRASIL', '9', 'cliente@example.com', 1)",
      {nNF, dh, tpEmis, QString(testpki::kCnpjEmpresa),
       QString("NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL")});
  // Counting starts at 1 because i serves as item number, product code and name suffix. Each item
  // is one unit at 50 with ICMS 9 (18%), PIS 0.83 (1.65% is 0.825, rounded), COFINS 3.80 and total
  // taxes 5; the footer's factors below depend on these literals.
  for (int i = 1; i <= itens; ++i)
    b.executar(
        "INSERT INTO NFE_ITENS (REGISTRO_NFE, XML_nItem_H02, XML_cProd_I02, XML_cEAN_I03, XML_xProd_I04, XML_NCM_I05, "
        "XML_CFOP_I08, XML_uCom_I09, XML_qCom_I10, XML_vUnCom_I10a, XML_vProd_I11, XML_cEANTrib_I12, XML_uTrib_I13, "
        "XML_qTrib_I14, XML_vUnTrib_I14a, XML_indTot_I17b, XML_orig_N11, XML_CST_N12, XML_modBC_N13, XML_vBC_N15, "
        "XML_pICMS_N16, XML_vICMS_N17, XML_CST_Q06, XML_vBC_Q07, XML_pPIS_Q08, XML_vPIS_Q09, XML_CST_S06, XML_vBC_S07, "
        "XML_pCOFINS_S08, XML_vCOFINS_S11, XML_vTotTrib_M02) VALUES (?, ?, ?, 'SEM GTIN', ?, '84713012', '5102', 'UN', "
        "1, 50, 50, 'SEM GTIN', 'UN', 1, 50, '1', '0', '00', '3', 50, 18, 9, '01', 50, 1.65, 0.83, '01', 50, 7.6, 3.8, "
        "5)",
        {reg, i, QString::number(i), "PRODUTO ÁGUA & SABÃO " + QString::number(i)});
  // PRODUTO 1 matches the first item, and the lot quantity of 1 equals the quantity sold. The row
  // is written even when `itens` is 0.
  b.executar("INSERT INTO NFE_RASTROS (REGISTRO_NFE, PRODUTO, XML_nLote_I81, XML_qLote_I82, XML_dFab_I83, XML_dVal_I84) "
             "VALUES (?, 1, 'L-01', 1, '2024-01-01', '2030-01-01')",
             {reg});
  // Repeats the unit price written in the items' SQL, so a new price has to be changed in both
  // places.
  const double total = 50.0 * itens;
  // PIS uses 0.0166, not 0.0165, to equal the sum of the rounded items: for two items, 0.0166 *
  // 100 = 1.66 = 2 * 0.83. Likewise ICMS is 18, COFINS 7.60 and total taxes 10. Freight, discount
  // and the other charges are zero, so the note's value equals its products' value.
  b.executar(
      "INSERT INTO NFE_RODAPE (REGISTRO_NFE, XML_vBC_W03, XML_vICMS_W04, XML_vICMSDeson_W04a, XML_vFCP_W04h, XML_vBCST_W05, "
      "XML_vST_W06, XML_vFCPST_W06a, XML_vFCPSTRet_W06b, XML_vProd_W07, XML_vFrete_W08, XML_vSeg_W09, XML_vDesc_W10, "
      "XML_vII_W11, XML_vIPI_W12, XML_vIPIDevol_W12a, XML_vPIS_W13, XML_vCOFINS_W14, XML_vOutro_W15, XML_vNF_W16, "
      "XML_vTotTrib_W16a, XML_modFrete_X02, XML_infCpl_Z03) VALUES (?, ?, ?, 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0, 0, 0, "
      "?, ?, 0, ?, ?, '9', 'Observação: pão & leite < 2 unidades')",
      {reg, total, 0.18 * total, total, 0.0166 * total, 0.076 * total, total, 0.1 * total});
  // One parcel carries the whole total, as does the single payment after it, so both agree with
  // the footer's note value.
  b.executar("INSERT INTO NFE_PARCELAS (REGISTRO_NFE, XML_nDup_Y08, XML_dVenc_Y09, XML_vDup_Y10) VALUES (?, '001', "
             "'2030-01-10', ?)",
             {reg, total});
  b.executar("INSERT INTO NFE_FORMAS_PAGAMENTOS (REGISTRO_NFE, XML_tPag_YA02, XML_vPag_YA03) VALUES (?, '15', ?)",
             {reg, total});
  b.executar("INSERT INTO NFE_REFERENCIADAS (REGISTRO_NFE, XML_refNFe_BA02) VALUES (?, ?)",
             {reg, QString("35240511222333000181550010000000991123456789")});
  // The text holds a raw ampersand and angle brackets, as the footer's observation does, so a note
  // built from these rows needs them escaped in its XML.
  b.executar("INSERT INTO NFE_OBSCONTRIBUINTES (REGISTRO_NFE, XML_xCampo_Z05, XML_xTexto_Z06) VALUES (?, 'Pedido', "
             "'Nº 12 & <urgente>')",
             {reg});
  return reg.toLongLong();
}
