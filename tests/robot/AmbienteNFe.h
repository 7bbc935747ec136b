// A robot with the NF-e workflow installed, active on its embedded database, and the
// authorities' stand-in over HTTPS with the test CA, the company's certificate in the robot's
// store; and a plain note written into the demo ERP's tables. Shared by the tests and the
// benchmark.
#pragma once

#include "AgenteTeste.h"
#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "robot/processor/Instalacao.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "tests/platform/SoftToken.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <stdexcept>

// A moment the given seconds ago, written as the documents write it in the ERP's zone (-03:00).
inline QString dataHoraBrasilia(int segundosAtras) {
  return QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - segundosAtras).toString("yyyy-MM-dd'T'HH:mm:ss") + "-03:00";
}

// A reply of many MB takes the stand-in and the transport seconds to pad, send and read: on a
// loaded machine more than the transport's time-out the robot's tests keep otherwise, so a test of
// such a reply waits for it as long as for any event of the robot.
inline void esperarRespostaGrande() {
  auto s = fb::platform::currentPlatformSettings();
  s.timeoutPadraoMs = kEsperaCargaMs;
  fb::platform::setPlatformSettings(s);
}

class AmbienteNFe {
 public:
  AmbienteNFe() : AmbienteNFe(std::make_shared<TempDir>(), {}) {}
  // The robot in `home`; the stand-in's files in `pastaSim` (empty: a folder "sim" of the home).
  AmbienteNFe(std::shared_ptr<TempDir> home, const std::filesystem::path& pastaSim) : a(std::move(home)) {
    namespace fs = std::filesystem;
    a->Edit14->setText(QString::number(portaLivre()));
    a->Edit21->setText(QString::number(portaLivre()));
    a->Processador->pausaTentativaMs = 1;
    a->Button1Click();
    for (QTimer* t : a->findChildren<QTimer*>()) t->stop();
    if (!a->Servidor.conectado()) throw std::runtime_error("robô não conectado ao banco embutido");

    const fs::path dir = pastaSim.empty() ? a.home() / "sim" : pastaSim;
    testpki::prepararPastaSimulador(dir);
    const auto& pki = testpki::sharedPki();
    authsim::SimOptions o;
    o.dir = dir;
    o.schemasDir = FISCO_SCHEMAS_DIR;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    auto s = fb::platform::currentPlatformSettings();
    s.caBundle = sim->caCertFile().string();
    s.timeoutPadraoMs = 15000;
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore store(s.effectiveCertStoreDir());
    store.importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
    store.importPkcs12(pki.vencidoP12(), testpki::kSenhaEmpresa);
    fs::create_directories(a.home() / "NFE");
    for (const auto& e : fs::directory_iterator(sim->serversDir()))
      fs::copy_file(e.path(), a.home() / "NFE" / e.path().filename(), fs::copy_options::overwrite_existing);

    // The print engine and the DANFE, as the program installs them.
    fb::report::installReportRenderer(a.home());
    fb::nfe::RegistrarDanfeNFe();
    fluxo = robo::InstalarFluxoNFe(*a);
    fluxo->pausaConsultaMs = 1;
    fluxo->pausaGravacaoMs = 1;
    a->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1",
                         {QString(testpki::kNomeEmpresa)});
  }
  ~AmbienteNFe() {
    fluxo.reset();
    if (sim) sim->stop();
  }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }
  // A scenario of one section per case: the lines `cenario` for the document number `n`.
  template <class Casos>
  void cenarioPorNumero(const Casos& casos) {
    std::string texto;
    for (const auto& c : casos) texto += "[nNF:" + std::to_string(c.n) + "]\n" + c.cenario;
    cenario(texto);
  }

  // The certificate kind "Cartão" on the tests' token (SoftToken.h) with this PIN, set on the page
  // and saved (the PIN into the secrets file); the store emptied, so that the certificate can only
  // come from the token.
  void usarCartao(const char* pin = testtoken::kPin) {
    a->RadioGroup3->setItemIndex(1);
    a->edtModuloPkcs11->setText(QString::fromStdString(testtoken::sharedToken().modulo.string()));
    a->edtTokenPkcs11->setText(testtoken::kRotulo);
    a->edtPinPkcs11->setText(pin);
    a->salvarPagina();
    a->aplicarCartaoToken();
    std::filesystem::remove_all(fb::platform::currentPlatformSettings().effectiveCertStoreDir());
    fb::platform::clearCredentialCache();
  }

  // A plain note with `itens` items (50.00 each), traceability for item 1, a parcel, a payment,
  // a reference and observations; returns its REGISTRO_NFE.
  qlonglong inserirNota(int nNF, const QString& tpEmis = "1", int itens = 2) {
    robo::db::Conexao& b = a->Servidor;
    const QString dh = dataHoraBrasilia(3600);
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
    b.executar("INSERT INTO NFE_RASTROS (REGISTRO_NFE, PRODUTO, XML_nLote_I81, XML_qLote_I82, XML_dFab_I83, XML_dVal_I84) "
               "VALUES (?, 1, 'L-01', 1, '2024-01-01', '2030-01-01')",
               {reg});
    const double total = 50.0 * itens;
    b.executar(
        "INSERT INTO NFE_RODAPE (REGISTRO_NFE, XML_vBC_W03, XML_vICMS_W04, XML_vICMSDeson_W04a, XML_vFCP_W04h, XML_vBCST_W05, "
        "XML_vST_W06, XML_vFCPST_W06a, XML_vFCPSTRet_W06b, XML_vProd_W07, XML_vFrete_W08, XML_vSeg_W09, XML_vDesc_W10, "
        "XML_vII_W11, XML_vIPI_W12, XML_vIPIDevol_W12a, XML_vPIS_W13, XML_vCOFINS_W14, XML_vOutro_W15, XML_vNF_W16, "
        "XML_vTotTrib_W16a, XML_modFrete_X02, XML_infCpl_Z03) VALUES (?, ?, ?, 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0, 0, 0, "
        "?, ?, 0, ?, ?, '9', 'Observação: pão & leite < 2 unidades')",
        {reg, total, 0.18 * total, total, 0.0166 * total, 0.076 * total, total, 0.1 * total});
    b.executar("INSERT INTO NFE_PARCELAS (REGISTRO_NFE, XML_nDup_Y08, XML_dVenc_Y09, XML_vDup_Y10) VALUES (?, '001', "
               "'2030-01-10', ?)",
               {reg, total});
    b.executar("INSERT INTO NFE_FORMAS_PAGAMENTOS (REGISTRO_NFE, XML_tPag_YA02, XML_vPag_YA03) VALUES (?, '15', ?)",
               {reg, total});
    b.executar("INSERT INTO NFE_REFERENCIADAS (REGISTRO_NFE, XML_refNFe_BA02) VALUES (?, ?)",
               {reg, QString("35240511222333000181550010000000991123456789")});
    b.executar("INSERT INTO NFE_OBSCONTRIBUINTES (REGISTRO_NFE, XML_xCampo_Z05, XML_xTexto_Z06) VALUES (?, 'Pedido', "
               "'Nº 12 & <urgente>')",
               {reg});
    return reg.toLongLong();
  }

  AgenteTeste a;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::shared_ptr<robo::TFluxoNFe> fluxo;
};
