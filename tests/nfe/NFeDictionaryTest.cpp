// The dictionaries built into the program: what the robot hands over, what the builders of both
// layout families look up, and the required flags.
#include "NFeTestSupport.h"

#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDSVersoes.h"
#include "fiscal/nfe/model/qbkNFeDicionarios.h"

#include <gtest/gtest.h>

#include <set>

using namespace fb::nfe;
using namespace nfetest;

namespace {

// Every XML_ column of the robot's NF-e tables and value lists, without the prefix.
const std::vector<std::string> kColunas = {
    "AAMM_B16", "AAMM_B20c", "CEP_F10", "CEP_G10", "CEST_I05c", "CNAE_C20", "CNPJFab_I05e", "CNPJ_B17", 
    "CNPJ_B20d", "CNPJ_C02", "CNPJ_F02", "CNPJ_G02", "CNPJ_GA02", "CNPJ_I23d", "CNPJ_ZD02", "CONTINGENCIA", 
    "CPF_B20e", "CPF_F02a", "CPF_G02a", "CPF_GA03", "CRT_C21", "CSOSN_N12a", "IE_B20f", "IE_F15", "IE_G15", 
    "IM_C19", "IPINT_O08", "IPITrib_O07", "ISUF_E18", "Mod_B20f", "Mod_B20k", "UFDesemb_I22", "UFEmbarq_ZA02", 
    "UFSaidaPais_ZA02", "UFTerceiro_I23e", "UF_F09", "UF_G09", "cAgreg_I85", "cBenef_I05f", "cEnq_O06", 
    "cExportador_I24", "cFabricante_I28", "cMun_F07", "cMun_G07", "cPais_F11", "cPais_G11", "cProdANVISA", 
    "cProdANVISA_K01a", "cProd_I02", "cUF_B15", "cUF_B20b", "dDI_I20", "dDesemb_I23", "dFab_I83", "dVal_I84", 
    "dhCont_B28", "dhEmi_B09", "dhSaiEnt_B10", "email_E19", "email_F14", "email_G14", "email_ZD05", "fone_F13", 
    "fone_G13", "fone_ZD06", "hSaiEnt_B10a", "hashCSRT_ZD09", "idCSRT_ZD08", "idDest_B11a", "idEstrangeiro_E03a", 
    "indEscala_I05d", "indFinal_B25a", "indIEDest_E16a", "indPres_B25b", "indProc_Z12", "infAdFisco_Z02", 
    "infAdProd_V01", "mod_B18", "mod_BA21", "motDesICMS_N28", "nAdicao_I26", "nCOO_B20j", "nCOO_B20m", 
    "nCOO_BA23", "nDI_I19", "nDraw_I29a", "nECF_B20l", "nECF_BA22", "nFCI_I70", "nItemPed", "nItemPed_I31", 
    "nItemPed_I61", "nItem_H02", "nLote_I81", "nNF_B08", "nNF_B20", "nNF_B20h", "nProc_Z11", "nSeqAdicC_I27", 
    "nSeqAdic_I27", "nro_F04", "nro_G04", "pCOFINS_S08", "pCredSN_N29", "pDevol_UA02", "pDif_N16b", 
    "pFCPSTRet_N23b", "pFCPSTRet_N27b", "pFCPST_N23b", "pFCPUFDest_NA05", "pFCP_N17b", "pICMSEfet_N36", 
    "pICMSInterPart_NA11", "pICMSInter_NA09", "pICMSST_N22", "pICMSUFDest_NA07", "pICMS_N16", "pIMSST_N22", 
    "pIPI_O13", "pMVAST_N19", "pPIS_Q08", "pPIS_R03", "pRedBCEfet_N34", "pRedBCST_N20", "pRedBC_N14", "pST_N26a", 
    "pesoB_J09", "pesoB_x32", "pesoL_J08", "pesoL_X31", "qBCProd_Q10", "qBCProd_R04", "qBCProd_S09", 
    "qBCProd_T04", "qCom_I10", "qLote_I82", "qLote_K03", "qTrib_I14", "qUnid_O11", "refCTe_B20i", "refNFe_B13", 
    "refNFe_BA02", "serie_B19", "serie_B20g", "tpEmis_B22", "tpImp_B21", "tpIntermedio_I23c", "tpViaTransp_I23a", 
    "vAFRMM_I23b", "vAliqProd_Q11", "vAliqProd_R05", "vAliqProd_S10", "vAliqProd_T05", "vAliq_U03", 
    "vBCEfet_N35", "vBCFCPSTRet_N23a", "vBCFCPSTRet_N27a", "vBCFCPST_N23a", "vBCFCPUFDest_NA04", "vBCFCP_N17a", 
    "vBCSTDest_N31", "vBCSTRet_N26", "vBCST_N21", "vBCST_W05", "vBCUFDest_NA03", "vBC_N15", "vBC_O10", "vBC_P02", 
    "vBC_Q07", "vBC_R02", "vBC_S07", "vBC_T02", "vBC_U02", "vBC_W03", "vCOFINS_S11", "vCOFINS_T06", 
    "vCOFINS_W14", "vCredICMSSN_N30", "vDescDI_I29", "vDesc_I17", "vDesc_W10", "vDesc_Y05", "vDespAdu_P03", 
    "vDup_Y10", "vFCPSTRet_N23c", "vFCPSTRet_N27d", "vFCPSTRet_W06b", "vFCPST_N23d", "vFCPST_W06a", 
    "vFCPUFDest_NA13", "vFCPUFDest_W04c", "vFCP_N17c", "vFCP_W04h", "vFrete_I15", "vFrete_W08", 
    "vICMSDeson_N27a", "vICMSDeson_N28a", "vICMSDeson_W04a", "vICMSDif_N16c", "vICMSEfet_N37", "vICMSOp_N16a", 
    "vICMSSTDest_N32", "vICMSSTRet_N27", "vICMSST_N23", "vICMSSubstituto_N26b", "vICMSUFDest_NA15", 
    "vICMSUFDest_W04e", "vICMSUFRemet_NA17", "vICMSUFRemet_W04g", "vICMS_N17", "vICMS_W04", "vII_P04", "vII_W11", 
    "vIOF_P05", "vIPIDevol_UA04", "vIPIDevol_W12a", "vIPI_O14", "vIPI_W12", "vISSQN_U04", "vLiq_Y06", "vNF_W16", 
    "vOrig_Y04", "vOutro_I17a", "vOutro_W15", "vPIS_Q09", "vPIS_R06", "vPIS_W13", "vPMC_K06", "vPag_YA03", 
    "vProd_I11", "vProd_W07", "vST_W06", "vSeg_I16", "vSeg_W09", "vTotTrib_M02", "vTotTrib_W16a", "vTroco_YA09", 
    "vUnCom_I10a", "vUnTrib_I14a", "vUni_O12", "vUnid_O12", "xBairro_F06", "xBairro_G06", "xCampo_Z05", 
    "xCampo_Z08", "xCont_ZB04", "xContato_ZD04", "xCpl_F05", "xCpl_G05", "xJust_B29", "xLgr_F03", "xLgr_G03", 
    "xLocDesemb_I21", "xLocDespacho_ZA04", "xLocEmbarq_ZA03", "xLocExporta_ZA03", "xMotivoIsencao_K01b", 
    "xMun_F08", "xMun_G08", "xNEmp_ZB02", "xNome_F02b", "xNome_G02b", "xPais_F12", "xPais_G12", "xPed_I30", 
    "xPed_I60", "xPed_ZB03", "xTexto_Z06", "xTexto_Z09", 
    // NFE_REFERENCIADAS, NFE_FORMAS_PAGAMENTOS, NFE_RASTROS, NFE_OBSCONTRIBUINTES, NFE_PARCELAS, footer.
    "refNFe_BA02", "cUF_BA04", "AAMM_BA05", "CNPJ_BA06", "mod_BA07", "serie_BA08", "nNF_BA09", "cUF_BA11",
    "AAMM_BA12", "CNPJ_BA13", "CPF_BA14", "IE_BA15", "mod_BA16", "serie_BA17", "nNF_BA18", "mod_BA21",
    "nECF_BA22", "nCOO_BA23", "indPag_YA01b", "tPag_YA02", "vPag_YA03", "vTroco_YA09", "tpIntegra_YA04a",
    "CNPJ_YA05", "tBand_YA06", "cAut_YA07", "nLote_I81", "qLote_I82", "dFab_I83", "dVal_I84", "cAgreg_I85",
    "cProdANVISA_K01a", "vPMC_K06", "xCampo_Z05", "xTexto_Z06", "nDup_Y08", "dVenc_Y09", "vDup_Y10", "vDesc_Y05",
    "Esp_X28", "Marca_X29"};

// Names one dictionary: the manual version it follows, and whether it is the export variant.
struct Caso {
  TVersaoManual versao;
  bool exportacao;
};
// The two versions in both variants, the same four dictionaries that the installation test expects
// on disk. vm40 is left out because it has no dictionary.
const Caso kCasos[] = {{vm60, false}, {vm60, true}, {vm50a, false}, {vm50a, true}};

}  // namespace

// A column missing from a dictionary makes Campo throw. EXPECT is used instead of ASSERT so that
// one run lists every gap, each with its column and version.
TEST(NFeDictionary, EveryColumnTheRobotHandsOverIsAField) {
  for (const auto& c : kCasos) {
    TqbkNFeDataSets ds;
    // The schema is paired with the manual version, pl_009 with vm60 and pl_008h with vm50a, and
    // is set before the dictionary is loaded.
    ds.SetVersaoEsquema(c.versao == vm60 ? pl_009 : pl_008h);
    ds.SetXMLDicionario(Dicionario(c.versao, c.exportacao));
    // Some columns stand in the list twice, such as refNFe_BA02, once from the main list and once
    // from a child table; looking one up again does no harm.
    for (const auto& coluna : kColunas) EXPECT_NO_THROW(ds.Campo(coluna)) << coluna << " " << c.versao;
  }
}

// Loading is tried for each schema package with each dictionary; the finer checks on flags, links
// and layouts use a single package, pl_009g, so that any difference there comes from the
// dictionary.
TEST(NFeDictionary, EveryPackageLoadsEveryDictionaryAndRequiredFlagsFollowTheParts) {
  // Parts whose group every note writes; every other part declares no required field.
  const std::set<std::string> obrigatorias = {"A", "B", "C", "H", "I", "W", "X"};
  for (const auto& c : kCasos) {
    // The cast relies on the enum running from 0 to kVersaoEsquemaCount - 1 without gaps.
    for (int v = 0; v < kVersaoEsquemaCount; ++v) {
      auto doc = CriarDocumentoNFe(static_cast<TVersaoEsquema>(v));
      ASSERT_NO_THROW(doc->SetXMLDicionario(Dicionario(c.versao, c.exportacao))) << v;
    }
    auto doc = CriarDocumentoNFe(pl_009g);
    doc->SetXMLDicionario(Dicionario(c.versao, c.exportacao));
    for (const auto& p : doc->GetListDataSets()) {
      EXPECT_NE(p->FindField("handle"), nullptr) << p->Name();
      // The handle and the key field serve the data sets, not the note, so they must be present
      // but hidden.
      EXPECT_FALSE(p->FindField("handle")->Visible());
      // A part without a key field returns an empty name, for which there is nothing to look up.
      if (!p->GetKeyField().empty()) {
        EXPECT_FALSE(p->FieldByName(p->GetKeyField())->Visible()) << p->Name();
      }
      // Being in obrigatorias allows a part to have required fields but does not demand it of each
      // one. A required field in any other part fails here, with its part and name.
      for (const auto& f : p->FieldList())
        if (f->Required()) {
          EXPECT_TRUE(obrigatorias.count(p->Name())) << p->Name() << "." << f->FieldName();
        }
    }
    // These stay optional although their groups do have required fields, so a note can be put
    // together before they have a value.
    for (const char* posterior : {"Id_A03", "cNF_B03", "cDV_B23", "verProc_B27"})
      EXPECT_FALSE(doc->Campo(posterior).Required()) << posterior;
    EXPECT_TRUE(doc->Campo("natOp_B04").Required());
    // Each dictionary demands a field the other does not: indPag_B05 under vm50a and vFCP_W04h
    // under vm60. A note meant for both has to fill in the two, as the builder test below does.
    EXPECT_EQ(doc->Campo("indPag_B05").Required(), c.versao == vm50a);
    EXPECT_EQ(doc->Campo("vFCP_W04h").Required(), c.versao == vm60);
    // In the NF-e layout Id, versao and nItem are attributes of their element, so a node type of
    // "elemento" would put them in the wrong place.
    EXPECT_NE(doc->Campo("Id_A03").GetTpNode(), "elemento");
    EXPECT_NE(doc->Campo("versao_A02").GetTpNode(), "elemento");
    EXPECT_NE(doc->Campo("nItem_H02").GetTpNode(), "elemento");
    // Item parts hang below the item, the additions below their declaration.
    for (auto* p : doc->PartesItem())
      if (p->Name() != "H" && p->Name() != "ADI" && p->Name() != "EXPORTIND") {
        EXPECT_EQ(p->GetMasterSource(), "H") << p->Name();
      }
    EXPECT_EQ(doc->Parte("ADI").GetMasterSource(), "DI");
    EXPECT_EQ(doc->Parte("LACRE").GetMasterSource(), "VOL");
    // These groups repeat under the note itself, so they name no master.
    for (const char* sem : {"NREF", "AUTXML", "DUP", "YA", "REBOQUE", "VOL", "OBSCONT", "OBSFISCO", "PROCREF"})
      EXPECT_EQ(doc->Parte(sem).GetMasterSource(), "") << sem;
  }
  // Sizes and accepted values come from each dictionary's layout.
  auto v60 = CriarDocumentoNFe(pl_009), v50a = CriarDocumentoNFe(pl_008h);
  v60->SetXMLDicionario(Dicionario(vm60));
  v50a->SetXMLDicionario(Dicionario(vm50a));
  EXPECT_EQ(v60->Campo("nDI_I19").Tamanho(), 15);
  EXPECT_EQ(v50a->Campo("nDI_I19").Tamanho(), 12);
  EXPECT_EQ(v60->Campo("CRT_C21").GetEnum(), "1,2,3,4");
  EXPECT_EQ(v50a->Campo("CRT_C21").GetEnum(), "1,2,3");
  EXPECT_EQ(v60->Campo("xNome_E04").Tamanho(), 60);
  EXPECT_TRUE(v60->Campo("xNome_E04").GetEscape());
  // The cast is to a reference, so a field of another class throws std::bad_cast and fails the
  // test. The path runs from infNFe with slashes and does not include the field's suffix.
  EXPECT_EQ(dynamic_cast<TqbkNFeXMLField&>(v60->Campo("cUF_B02")).Rec(), "infNFe/ide/cUF");
}

// Both dictionaries serve both builder families: a note with every repeated group goes through
// the 3.10 and the 4.00 builders with either dictionary.
TEST(NFeDictionary, BothFamiliesOfBuildersRunOnEitherDictionary) {
  for (TVersaoManual dic : {vm60, vm50a}) {
    for (TVersaoEsquema esquema : {pl_008h, pl_009, pl_009g}) {
      TqbkNFeDataSets ds;
      ds.SetVersaoEsquema(esquema);
      ds.SetXMLDicionario(Dicionario(dic));
      // Picks the layout for the note: pl_008h goes through the 3.10 builders, the two pl_009
      // packages through the 4.00 ones. With two dictionaries that makes six runs, including the
      // crossed pairs.
      const bool l400 = esquema != pl_008h;
      std::string xml;
      // The extra values cover what either dictionary may require: vm50a needs indPag_B05 and vm60
      // needs vFCP_W04h. Dropping one would make the runs with that dictionary lack a required
      // field.
      ASSERT_NO_THROW(xml = Nota(ds, l400, {{"indPag_B05", "0"}, {"vFCP_W04h", "0.00"}, {"vFCPST_W06a", "0.00"},
                                             {"vFCPSTRet_W06b", "0.00"}, {"vIPIDevol_W12a", "0.00"}},
                                 {Icms00()}, [&] {
                                   // Adds one entry to each repeated group, saving it before the
                                   // next is opened. VOL comes before LACRE because a LACRE entry
                                   // hangs below a VOL one.
                                   for (const char* parte : {"NREF", "AUTXML", "DUP", "YA", "REBOQUE", "VOL", "LACRE",
                                                             "OBSCONT", "OBSFISCO", "PROCREF", "FORDIA", "DEDUC"}) {
                                     ds.IncluirParte(parte);
                                     ds.SalvarParte(parte);
                                   }
                                 }))
          << dic << " " << esquema;
      // The closing tag shows that the builder went through to the end of the note; an empty
      // result would fail here too.
      EXPECT_NE(xml.find("</infNFe>"), std::string::npos);
    }
  }
}

// Installation writes the built-in dictionaries under a home folder, and the same path function
// used for loading must lead to them.
TEST(NFeDictionary, InstalledUnderTheRobotsHome) {
  TempDir home;
  auto arquivos = InstalarDicionariosNFe(home.path());
  ASSERT_EQ(arquivos.size(), 4u);
  // The path is spelled out instead of computed, so a change to the folder layout or to the
  // "_Exportacao" suffix is noticed. The normal variant has the same name without the suffix.
  const auto esperado = home / "NFE" / "Templates" / "vm50a" / "Conversor" / "NFeDataSets_Exportacao.xml";
  EXPECT_EQ(CaminhoDicionarioNFe(home.path(), vm50a, true), esperado);
  // The installed file must equal the built-in text exactly.
  EXPECT_EQ(fb::readFile(esperado), std::string(DicionarioNFe(vm50a, true)));
  EXPECT_TRUE(std::filesystem::exists(home / "NFE" / "Templates" / "vm60" / "Conversor" / "NFeDataSets.xml"));
  // A version with no dictionary gives empty text, not an exception.
  EXPECT_TRUE(DicionarioNFe(vm40, false).empty());
  // The export dictionary adds hints to the export fields.
  auto doc = CriarDocumentoNFe(pl_009);
  // Loads from the installed file, which also proves that what was written to disk can be read
  // back as a dictionary.
  doc->SetXMLDicionario(CaminhoDicionarioNFe(home.path(), vm60, true).string());
  EXPECT_FALSE(doc->Campo("UFSaidaPais_ZA02").GetDica().empty());
}
