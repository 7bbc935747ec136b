// Notes filled through the document component, wrapped in <NFe>, signed and validated against
// the official schemas: layout 4.00 (pl_009, pl_009g) and layout 3.10 (pl_008h).
#include "NFeTestSupport.h"

#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include <gtest/gtest.h>

#include <regex>

using namespace fb::nfe;
using namespace nfetest;

namespace {

// The element names of the groups below <ICMS>, item by item.
std::vector<std::string> gruposICMS(const std::string& xml) {
  std::vector<std::string> out;
  // Takes the name of the element right after ICMS, in the order of the text. As a note has one
  // ICMS element per item, position i of the result belongs to item i, which the tests rely on
  // when they compare it with the table.
  std::regex re("<ICMS><([A-Za-z0-9]+)>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

void validar(const std::string& infNFe, bool layout400) {
  // infNFe comes without its NFe wrapper and must be signed first, because the schema demands the
  // Signature element. Juntar turns the list of schema errors into one text: an empty text means
  // the note is valid, otherwise the errors appear in the failure message together with the note.
  const std::string assinada = Assinar(infNFe);
  EXPECT_EQ(Juntar(ErrosEsquema(assinada, layout400)), "") << infNFe;
}

// The key in Id_A03 rebuilt from the note's own fields, and cDV_B23 its last digit.
void conferirChave(TqbkNFeDataSets& ds, const std::string& xml, const std::string& emitente) {
  // The key is not copied from the XML: it is built again from date, UF, issuer, model, series,
  // number, emission type and cNF as ds holds them, so the function has to be called after the
  // note has been made.
  const std::string chave = MontarChaveNFe(ds.Campo("dhEmi_B09").AsString(), ds.Campo("cUF_B02").AsString(), emitente,
                                           ds.Campo("mod_B06").AsString(), ds.Campo("serie_B07").AsString(),
                                           ds.Campo("nNF_B08").AsString(), ds.Campo("tpEmis_B22").AsString(),
                                           ds.Campo("cNF_B03").AsString(), "");
  EXPECT_EQ(ObterChaveInfNFe(xml), chave);
  // The same last digit has to stand in three places: the key in the Id attribute, the field of
  // the data set and the cDV element. Index 43 is the last of 44.
  EXPECT_EQ(ds.Campo("cDV_B23").AsString(), chave.substr(43));
  EXPECT_TRUE(ValidarChaveNFe(chave, vm60, ""));
  EXPECT_NE(xml.find("<cDV>" + chave.substr(43) + "</cDV>"), std::string::npos);
}

// One item per ICMS situation of layout 4.00, with the group the item must get.
struct CasoICMS {
  Valores campos;
  const char* grupo;
};

std::vector<CasoICMS> casosICMS400() {
  // The base of 100.00 raised by a 40% margin gives 140.00; 18% of that is 25.20, and less the
  // item's own ICMS of 18.00 it leaves 7.20.
  const Valores st = {{"modBCST_N18", "4"}, {"pMVAST_N19", "40.00"}, {"vBCST_N21", "140.00"},
                      {"pICMSST_N22", "18.00"}, {"vICMSST_N23", "7.20"}};
  const Valores fcpST = {{"vBCFCPST_N23a", "140.00"}, {"pFCPST_N23b", "2.00"}, {"vFCPST_N23d", "2.80"}};
  const Valores base = {{"modBC_N13", "3"}, {"vBC_N15", "100.00"}, {"pICMS_N16", "18.00"}, {"vICMS_N17", "18.00"}};
  const Valores ret = {{"vBCSTRet_N26", "100.00"}, {"pST_N26a", "18.00"}, {"vICMSSTRet_N27", "18.00"}};
  // CST and CSOSN are alternative codes for the tax situation, so this lambda and the next fill
  // the origin and just one of the two; rows add the other fields with mais.
  auto orig = [](const char* cst) { return Valores{{"orig_N11", "0"}, {"CST_N12", cst}}; };
  auto sn = [](const char* csosn) { return Valores{{"orig_N11", "0"}, {"CSOSN_N12a", csosn}}; };
  // Rows are read by position: item i of the note must get the group of row i. CST 41 gives ICMS40
  // on its own but ICMSST once the retained and destination values are filled, and CST 10 becomes
  // ICMSPart when pBCOp_N25 and UFST_N24 are there. The row with CST 00 and CSOSN 102 expects
  // ICMSSN102, so the CSOSN decides when both are filled. CSOSN 400 shares that group, as CST 41
  // and 50 share ICMS40.
  return {
      {mais(mais(orig("00"), base), {{"pFCP_N17b", "2.00"}, {"vFCP_N17c", "2.00"}}), "ICMS00"},
      {mais(mais(mais(orig("10"), base), st), fcpST), "ICMS10"},
      {mais(mais(orig("20"), base), {{"pRedBC_N14", "10.00"}, {"vICMSDeson_N28a", "1.00"}, {"motDesICMS_N28", "9"}}),
       "ICMS20"},
      {mais(orig("30"), st), "ICMS30"},
      // A filled vICMS_N17 is not written: the layout's ICMS40 has no such field.
      {mais(orig("40"), {{"vICMS_N17", "5.00"}, {"vICMSDeson_N28a", "5.00"}, {"motDesICMS_N28", "9"}}), "ICMS40"},
      {orig("41"), "ICMS40"},
      {mais(mais(orig("41"), ret), {{"vBCSTDest_N31", "90.00"}, {"vICMSSTDest_N32", "10.00"}}), "ICMSST"},
      {orig("50"), "ICMS40"},
      {mais(mais(orig("51"), base), {{"pRedBC_N14", "10.00"}, {"vICMSOp_N16a", "18.00"}, {"pDif_N16b", "100.00"},
                                     {"vICMSDif_N16c", "18.00"}}),
       "ICMS51"},
      {mais(mais(orig("60"), ret), {{"vBCFCPST_N23a", "100.00"}, {"vBCFCPSTRet_N27a", "100.00"},
                                    {"pFCPSTRet_N27b", "2.00"}, {"vFCPSTRet_N27d", "2.00"}}),
       "ICMS60"},
      {mais(mais(mais(orig("70"), base), st), {{"pRedBC_N14", "10.00"}}), "ICMS70"},
      {mais(mais(orig("90"), base), st), "ICMS90"},
      {mais(mais(mais(orig("10"), base), st), {{"pBCOp_N25", "100.00"}, {"UFST_N24", "RJ"}}), "ICMSPart"},
      {mais(sn("101"), {{"pCredSN_N29", "2.00"}, {"vCredICMSSN_N30", "2.00"}}), "ICMSSN101"},
      {mais(orig("00"), sn("102")), "ICMSSN102"},
      {sn("400"), "ICMSSN102"},
      {mais(mais(sn("201"), st), {{"pCredSN_N29", "2.00"}, {"vCredICMSSN_N30", "2.00"}}), "ICMSSN201"},
      {mais(sn("202"), st), "ICMSSN202"},
      {mais(sn("500"), ret), "ICMSSN500"},
      {mais(mais(sn("900"), base), st), "ICMSSN900"},
  };
}

}  // namespace

TEST(NFeValidation, EveryIcmsGroupAndCsosnValidatesIn400) {
  for (TVersaoEsquema esquema : {pl_009, pl_009g}) {
    TqbkNFeDataSets ds;
    Configurar(ds, esquema);
    auto casos = casosICMS400();
    std::vector<Valores> itens;
    for (const auto& c : casos) itens.push_back(c.campos);
    const std::string xml = Nota(ds, true, {}, itens, [] {});
    auto grupos = gruposICMS(xml);
    // Has to be fatal: the loop below indexes grupos with the positions of casos and would read
    // past its end if an item had no group.
    ASSERT_EQ(grupos.size(), casos.size()) << xml;
    for (std::size_t i = 0; i < casos.size(); ++i) EXPECT_EQ(grupos[i], casos[i].grupo) << "item " << i + 1;
    // The FCP base of ICMS60 is not written: the layout has no such field in that group.
    EXPECT_EQ(xml.find("<ICMS60><orig>0</orig><CST>60</CST><vBCSTRet>100.00</vBCSTRet><pST>18.00</pST><vICMSSTRet>18.00"
                       "</vICMSSTRet><vBCFCPSTRet>"),
              xml.find("<ICMS60>"));
    conferirChave(ds, xml, "12345678000195");
    validar(xml, true);
  }
}

// Tests written with TEST_P run once for each package listed below, and GetParam hands the package
// to Configurar; both packages must produce a valid layout 4.00 note from the same fields.
class NFeValidation400 : public ::testing::TestWithParam<TVersaoEsquema> {};
INSTANTIATE_TEST_SUITE_P(Pacotes, NFeValidation400, ::testing::Values(pl_009, pl_009g));

TEST_P(NFeValidation400, ReferencesOfEveryKind) {
  TqbkNFeDataSets ds;
  Configurar(ds, GetParam());
  const std::string xml = Nota(ds, true, {}, {Icms00()}, [&] {
    // One set of fields per kind of reference. Nothing else names the kind, so the filled fields
    // decide whether refNFe, refNF, refNFP, refCTe or refECF is written.
    const std::vector<Valores> refs = {
        {{"refNFe_BA02", "35080599999090910270550010000000015180051273"}},
        {{"cUF_BA04", "35"}, {"AAMM_BA05", "1905"}, {"CNPJ_BA06", "12345678000195"}, {"mod_BA07", "01"},
         {"serie_BA08", "1"}, {"nNF_BA09", "10"}},
        {{"cUF_BA11", "35"}, {"AAMM_BA12", "1905"}, {"CPF_BA14", "12345678909"}, {"IE_BA15", "ISENTO"},
         {"mod_BA16", "04"}, {"serie_BA17", "0"}, {"nNF_BA18", "77"}},
        {{"refCTe_BA19", "35190512345678000195570010000000011000000011"}},
        {{"mod_BA21", "2D"}, {"nECF_BA22", "1"}, {"nCOO_BA23", "123"}},
    };
    for (const auto& r : refs) {
      // Each part is opened, filled and saved before the next, which yields one NFref per
      // reference. The name is opened as nREF and saved as nRef, so both spellings have to reach
      // the same part.
      ds.IncluirParte("nREF");
      Preencher(ds, r);
      ds.SalvarParte("nRef");
    }
  });
  // The closing bracket is part of each search text: without it refNF would also match refNFe and
  // refNFP.
  for (const char* tag : {"<NFref><refNFe>", "<NFref><refNF>", "<NFref><refNFP>", "<NFref><refCTe>", "<NFref><refECF>"})
    EXPECT_NE(xml.find(tag), std::string::npos) << tag;
  validar(xml, true);
}

TEST(NFeValidation, TraceabilityMedicinesFuelAndImport) {
  for (TVersaoEsquema esquema : {pl_009, pl_009g}) {
    TqbkNFeDataSets ds;
    Configurar(ds, esquema);
    // Built step by step instead of through Nota, because batches and import declarations belong
    // to one item and must be added while that item is open. The order is header, items with their
    // parts, payment, then Salvar.
    ds.GetLoteNFe().clear();
    ds.Incluir();
    Preencher(ds, Cabecalho(true));
    // Item 1: two batches and a medicine.
    ds.IncluirItem();
    Preencher(ds, mais(Item(1), Icms00()));
    ds.ParteK()->SetTagGrupo("med");
    Preencher(ds, {{"cProdANVISA_K01a", "1234567890123"}, {"vPMC_K06", "25.00"}});
    for (const char* lote : {"L001", "L002"}) {
      ds.IncluirParte("I80");
      Preencher(ds, {{"nLote_I81", lote}, {"qLote_I82", "1.000"}, {"dFab_I83", "2019-01-01"}, {"dVal_I84", "2021-01-01"}});
      ds.SalvarParte("I80");
    }
    // Only the first item is closed by SalvarItem. Items 2 and 3 are left open, and the checks on
    // their groups further down require that the next IncluirItem and the final Salvar keep them.
    ds.SalvarItem();
    // Item 2: fuel with CST 60 and an ANP code of the list: ICMSST.
    ds.IncluirItem();
    // Destination values of zero are enough for ICMSST here. The CST 60 row of casosICMS400 has
    // neither an ANP code nor destination fields and stays in ICMS60.
    Preencher(ds, mais(Item(2), {{"orig_N11", "0"}, {"CST_N12", "60"}, {"vBCSTRet_N26", "100.00"},
                                 {"vICMSSTRet_N27", "18.00"}, {"vBCSTDest_N31", "0.00"}, {"vICMSSTDest_N32", "0.00"},
                                 {"cProdANP_LA02", "320102001"}, {"descANP_LA03", "GASOLINA C COMUM"},
                                 {"UFCons_LA06", "SP"}, {"qBCProd_LA08", "1.0000"}, {"vAliqProd_LA09", "0.1000"},
                                 {"vCIDE_LA10", "0.10"}, {"nBico_LA12", "1"}, {"nTanque_LA14", "2"},
                                 {"vEncIni_LA15", "1000.000"}, {"vEncFin_LA16", "1010.000"}}));
    // Item 3: an import declaration with two additions, IPI taxed and import tax.
    ds.IncluirItem();
    Preencher(ds, mais(Item(3), Icms00()));
    Preencher(ds, {{"CFOP_I08", "3102"}, {"cEnq_O06", "999"}, {"CST_O09", "50"}, {"vBC_O10", "100.00"},
                   {"pIPI_O13", "10.00"}, {"vIPI_O14", "10.00"}, {"vBC_P02", "100.00"}, {"vDespAdu_P03", "0.00"},
                   {"vII_P04", "10.00"}, {"vIOF_P05", "0.00"}});
    ds.IncluirParte("DI");
    Preencher(ds, {{"nDI_I19", "1234567890"}, {"dDI_I20", "2019-05-01"}, {"xLocDesemb_I21", "SANTOS"},
                   {"UFDesemb_I22", "SP"}, {"dDesemb_I23", "2019-05-02"}, {"tpViaTransp_I23a", "1"},
                   {"vAFRMM_I23b", "10.00"}, {"tpIntermedio_I23c", "1"}, {"cExportador_I24", "EXP01"}});
    for (const char* seq : {"1", "2"}) {
      // Additions are nested: each is opened and saved while the declaration is still open, and DI
      // is saved last, so that both end up inside the same declaration.
      ds.IncluirParte("ADI");
      Preencher(ds, {{"nAdicao_I26", "1"}, {"nSeqAdic_I27", seq}, {"cFabricante_I28", "FAB01"}});
      ds.SalvarParte("ADI");
    }
    ds.SalvarParte("DI");
    ds.IncluirParte("YA");
    Preencher(ds, {{"tPag_YA02", "01"}, {"vPag_YA03", "300.00"}});
    ds.SalvarParte("YA");
    ds.Salvar();
    // Salvar puts the finished note at the end of the batch, so back() is the note just made; the
    // clear() above leaves no earlier one that could be taken for it.
    const std::string xml = ds.GetLoteNFe().back();
    EXPECT_NE(xml.find("<rastro><nLote>L001</nLote>"), std::string::npos);
    EXPECT_NE(xml.find("<rastro><nLote>L002</nLote>"), std::string::npos);
    EXPECT_NE(xml.find("<med><cProdANVISA>1234567890123</cProdANVISA><vPMC>25.00</vPMC></med>"), std::string::npos);
    EXPECT_NE(xml.find("<ICMS><ICMSST>"), std::string::npos);
    EXPECT_NE(xml.find("<encerrante><nBico>1</nBico>"), std::string::npos);
    EXPECT_NE(xml.find("<adi><nAdicao>1</nAdicao><nSeqAdic>2</nSeqAdic>"), std::string::npos);
    EXPECT_NE(xml.find("<IPITrib><CST>50</CST>"), std::string::npos);
    validar(xml, true);
  }
}

TEST_P(NFeValidation400, PaymentsWithAndWithoutCardAndChange) {
  TqbkNFeDataSets ds;
  Configurar(ds, GetParam());
  // vTroco_YA09 is a header field, while each payment is a part of its own. Cash of 55.00 plus
  // card of 50.00, less 5.00 of change, makes 100.00.
  const std::string xml = Nota(ds, true, {{"vTroco_YA09", "5.00"}}, {Icms00()}, [&] {
    ds.IncluirParte("YA");
    Preencher(ds, {{"indPag_YA01b", "0"}, {"tPag_YA02", "01"}, {"vPag_YA03", "55.00"}});
    ds.SalvarParte("YA");
    ds.IncluirParte("YA");
    Preencher(ds, {{"tPag_YA02", "03"}, {"vPag_YA03", "50.00"}, {"tpIntegra_YA04a", "1"},
                   {"CNPJ_YA05", "11222333000181"}, {"tBand_YA06", "01"}, {"cAut_YA07", "AUT123"}});
    ds.SalvarParte("YA");
  });
  // One unbroken text checks order as well as content: indPag and card appear only in the payment
  // that filled them, and vTroco follows the last detPag.
  EXPECT_NE(xml.find("<pag><detPag><indPag>0</indPag><tPag>01</tPag><vPag>55.00</vPag></detPag><detPag><tPag>03</tPag>"
                     "<vPag>50.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>11222333000181</CNPJ><tBand>01</tBand>"
                     "<cAut>AUT123</cAut></card></detPag><vTroco>5.00</vTroco></pag>"),
            std::string::npos)
      << xml;
  validar(xml, true);
}

TEST_P(NFeValidation400, ExportNoteWithForeignRecipient) {
  TqbkNFeDataSets ds;
  Configurar(ds, GetParam(), true);
  // An empty value leaves a field unfilled, so no CNPJ, CEP or IE is given for this recipient.
  // Municipality 9999999 with UF EX is the layout's way to write an address abroad, and idDest 3
  // marks the operation as foreign, in line with CFOP 7101.
  const Valores exterior = {{"idDest_B11a", "3"}, {"CNPJ_E02", ""}, {"xNome_E04", "FOREIGN BUYER INC"},
                            {"cMun_E10", "9999999"}, {"xMun_E11", "EXTERIOR"}, {"UF_E12", "EX"}, {"CEP_E13", ""},
                            {"cPais_E14", "2496"}, {"xPais_E15", "ESTADOS UNIDOS"}, {"indIEDest_E16a", "9"},
                            {"IE_E17", ""}, {"UFSaidaPais_ZA02", "SP"}, {"xLocExporta_ZA03", "PORTO DE SANTOS"},
                            {"xLocDespacho_ZA04", "RECINTO ALFANDEGADO"}};
  const std::string xml = Nota(ds, true, exterior, {mais(Icms00(), {{"CFOP_I08", "7101"}})}, [] {});
  // The recipient has no document: an empty idEstrangeiro stands before the name.
  EXPECT_NE(xml.find("<dest><idEstrangeiro/><xNome>FOREIGN BUYER INC</xNome>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<exporta><UFSaidaPais>SP</UFSaidaPais><xLocExporta>PORTO DE SANTOS</xLocExporta>"),
            std::string::npos);
  validar(xml, true);

  // With an export detail and a document of the foreign recipient.
  ds.GetLoteNFe().clear();
  // The same data set makes a second note once the batch is emptied. exterior is filled after
  // Cabecalho so that its values replace those of the ordinary header, and the foreign document is
  // added last.
  ds.Incluir();
  Preencher(ds, Cabecalho(true));
  Preencher(ds, exterior);
  Preencher(ds, {{"idEstrangeiro_E03a", "PASS12345"}});
  ds.IncluirItem();
  Preencher(ds, mais(mais(Item(1), Icms00()), {{"CFOP_I08", "7101"}}));
  ds.IncluirParte("DETEXPORT");
  Preencher(ds, {{"nDraw_I51", "20190001"}});
  ds.IncluirParte("EXPORTIND");
  Preencher(ds, {{"nRE_I53", "123456789012"}, {"chNFe_I54", "35080599999090910270550010000000015180051273"},
                 {"qExport_I55", "1.0000"}});
  ds.SalvarParte("EXPORTIND");
  ds.SalvarParte("DETEXPORT");
  ds.Salvar();
  const std::string xml2 = ds.GetLoteNFe().back();
  EXPECT_NE(xml2.find("<dest><idEstrangeiro>PASS12345</idEstrangeiro><xNome>"), std::string::npos);
  EXPECT_NE(xml2.find("<detExport><nDraw>20190001</nDraw><exportInd><nRE>123456789012</nRE>"), std::string::npos);
  validar(xml2, true);
}

TEST_P(NFeValidation400, RichNoteWithTechnicalResponsibleTransportBillingAndEscapedText) {
  TqbkNFeDataSets ds;
  Configurar(ds, GetParam());
  // Names and free texts carry ampersands, angle brackets, quotes and accented letters, so
  // escaping is tested where the note is built.
  const Valores extras = {
      {"xNome_E04", "CLIENTE & FILHOS <LTDA> AÇÚCAR"},
      {"indIntermed_B25c", "0"},
      {"CNPJ_ZD02", "11222333000181"},
      {"xContato_ZD04", "SUPORTE INTEGRADOR"},
      {"email_ZD05", "suporte@integrador.example"},
      {"fone_ZD06", "1140041234"},
      {"modFrete_X02", "0"},
      {"CNPJ_X04", "11222333000181"},
      {"xNome_X06", "TRANSPORTES \"RAPIDO\" LTDA"},
      {"UF_X10", "SP"},
      {"placa_X19", "ABC1D23"},
      {"UF_X20", "SP"},
      {"qVol_X27", "2"},
      {"esp_X28", "CAIXA"},
      {"pesoL_X31", "10.500"},
      {"pesoB_X32", "11.000"},
      {"nFat_Y03", "FAT-1"},
      {"vOrig_Y04", "100.00"},
      {"vDesc_Y05", "0.00"},
      {"vLiq_Y06", "100.00"},
      {"infCpl_Z03", "Entrega após 18h & confirmar <portaria> - obrigado"},
      {"xLgr_F03", "RUA DA RETIRADA"},
      {"nro_F04", "1"},
      {"xBairro_F06", "INDUSTRIAL"},
      {"cMun_F07", "3550308"},
      {"xMun_F08", "SAO PAULO"},
      {"UF_F09", "SP"},
      {"CPF_G02a", "12345678909"},
      {"xLgr_G03", "RUA DA ENTREGA"},
      {"nro_G04", "2"},
      {"xBairro_G06", "CENTRO"},
      {"cMun_G07", "3304557"},
      {"xMun_G08", "RIO DE JANEIRO"},
      {"UF_G09", "RJ"},
      {"CNPJ_GA02", "55666777000105"},
  };
  const std::string xml = Nota(ds, true, extras, {mais(Icms00(), {{"xProd_I04", "CAFÉ \"ESPECIAL\" 500g & cia"},
                                                                  {"infAdProd_V01", "Lote <A1> & <B2>"}})},
                               [&] {
                                 // LACRE is added without opening a volume: the volume comes from
                                 // qVol_X27 and its neighbours in the header fields, and the seal
                                 // is expected inside that same vol element.
                                 ds.IncluirParte("LACRE");
                                 Preencher(ds, {{"nLacre_X34", "LACRE-01"}});
                                 ds.SalvarParte("LACRE");
                                 ds.IncluirParte("REBOQUE");
                                 Preencher(ds, {{"placa_X23", "XYZ9876"}, {"UF_X24", "PR"}});
                                 ds.SalvarParte("REBOQUE");
                                 for (const char* n : {"1", "2"}) {
                                   ds.IncluirCobranca();
                                   // Two instalments, 001 and 002, of 50.00 each make up vLiq_Y06
                                   // of 100.00. The first operand has to be a std::string, as two
                                   // char pointers cannot be added.
                                   Preencher(ds, {{"nDup_Y08", std::string("00") + n}, {"dVenc_Y09", "2019-06-10"},
                                                  {"vDup_Y10", "50.00"}});
                                   ds.SalvarCobranca();
                                 }
                                 ds.IncluirParte("obsCont");
                                 Preencher(ds, {{"xCampo_Z05", "Pedido"}, {"xTexto_Z06", "PED <123> & 456"}});
                                 ds.SalvarParte("obsCont");
                                 ds.IncluirParte("PROCREF");
                                 Preencher(ds, {{"nProc_Z11", "PROC-1"}, {"indProc_Z12", "0"}});
                                 ds.SalvarParte("PROCREF");
                                 ds.IncluirParte("YA");
                                 Preencher(ds, {{"tPag_YA02", "15"}, {"vPag_YA03", "100.00"}});
                                 ds.SalvarParte("YA");
                               });
  EXPECT_NE(xml.find("<xNome>CLIENTE &amp; FILHOS &lt;LTDA&gt; AÇÚCAR</xNome>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<xNome>TRANSPORTES &quot;RAPIDO&quot; LTDA</xNome>"), std::string::npos);
  // Without a CNPJ or CPF the pickup place still gets an empty CNPJ element, since the schema
  // wants a document there before the address.
  EXPECT_NE(xml.find("<retirada><CNPJ/><xLgr>RUA DA RETIRADA</xLgr>"), std::string::npos);
  EXPECT_NE(xml.find("<entrega><CPF>12345678909</CPF>"), std::string::npos);
  EXPECT_NE(xml.find("<autXML><CNPJ>55666777000105</CNPJ></autXML>"), std::string::npos);
  EXPECT_NE(xml.find("<vol><qVol>2</qVol><esp>CAIXA</esp><pesoL>10.500</pesoL><pesoB>11.000</pesoB><lacres><nLacre>"
                     "LACRE-01</nLacre></lacres></vol>"),
            std::string::npos);
  EXPECT_NE(xml.find("<obsCont xCampo=\"Pedido\"><xTexto>PED &lt;123&gt; &amp; 456</xTexto></obsCont>"),
            std::string::npos);
  EXPECT_NE(xml.find("<infRespTec><CNPJ>11222333000181</CNPJ><xContato>SUPORTE INTEGRADOR</xContato>"),
            std::string::npos);
  // The text reads back as it was given.
  auto doc = fb::xml::Document::parse("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + xml + "</NFe>");
  fb::xml::XPath xp(doc);
  xp.registerNamespace("n", kNFeNamespace);
  EXPECT_EQ(xp.evaluateString("string(//n:det/n:prod/n:xProd)"), "CAFÉ \"ESPECIAL\" 500g & cia");
  validar(xml, true);
}

TEST(NFeValidation, NoteOfLayout310) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_008h);
  // Layout 3.10 has no "SEM GTIN": an item without GTIN writes empty cEAN elements.
  const Valores semGtin = {{"cEAN_I03", ""}, {"cEANTrib_I12", ""}};
  // The second item holds two calculations. With 100% deferred, 18.00 less 18.00 leaves a vICMS of
  // 0.00. The interstate difference is 100.00 x (18% - 12%) = 6.00, split into 40% for the
  // destination, 2.40, and 60% for the sender, 3.60; the FCP of 2% is 2.00.
  const std::string xml = Nota(ds, false, {{"xNome_E04", "CLIENTE & CIA <SA> ÇÃO"}},
                               {mais(Icms00(), semGtin),
                                {{"orig_N11", "0"}, {"CST_N12", "51"}, {"modBC_N13", "3"}, {"vBC_N15", "100.00"},
                                 {"pICMS_N16", "18.00"}, {"vICMSOp_N16a", "18.00"}, {"pDif_N16b", "100.00"},
                                 {"vICMSDif_N16c", "18.00"}, {"vICMS_N17", "0.00"}, {"vBCUFDest_NA03", "100.00"},
                                 {"pFCPUFDest_NA05", "2.00"}, {"pICMSUFDest_NA07", "18.00"}, {"pICMSInter_NA09", "12.00"},
                                 {"pICMSInterPart_NA11", "40.00"}, {"vFCPUFDest_NA13", "2.00"},
                                 {"vICMSUFDest_NA15", "2.40"}, {"vICMSUFRemet_NA17", "3.60"},
                                 {"cEAN_I03", ""}, {"cEANTrib_I12", ""}},
                                mais({{"orig_N11", "0"}, {"CSOSN_N12a", "102"}}, semGtin)},
                               [] {});
  // Here the empty element is written as a start and an end tag, not self-closed as idEstrangeiro
  // is in the export note, and the search depends on that form.
  EXPECT_NE(xml.find("<cEAN></cEAN>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<indPag>0</indPag>"), std::string::npos);
  EXPECT_NE(xml.find("<ICMSUFDest>"), std::string::npos);
  EXPECT_EQ(xml.find("<pag>"), std::string::npos);
  EXPECT_EQ(xml.find("<rastro>"), std::string::npos);
  conferirChave(ds, xml, "12345678000195");
  validar(xml, false);
}

TEST(NFeValidation, IcmsGroupsOfLayout310) {
  const Valores st = {{"modBCST_N18", "4"}, {"pMVAST_N19", "40.00"}, {"vBCST_N21", "140.00"},
                      {"pICMSST_N22", "18.00"}, {"vICMSST_N23", "7.20"}};
  const Valores base = {{"modBC_N13", "3"}, {"vBC_N15", "100.00"}, {"pICMS_N16", "18.00"}, {"vICMS_N17", "18.00"}};
  auto cst = [](const char* c) { return Valores{{"orig_N11", "0"}, {"CST_N12", c}, {"cEAN_I03", ""}, {"cEANTrib_I12", ""}}; };
  auto sn = [](const char* c) { return Valores{{"orig_N11", "0"}, {"CSOSN_N12a", c}, {"cEAN_I03", ""}, {"cEANTrib_I12", ""}}; };
  // Compared with the 4.00 table, the relieved ICMS is filled in vICMSDeson_N27a and not in
  // vICMSDeson_N28a, ICMSPart is reached from CST 90 instead of 10, and CSOSN 203 is shown to
  // share ICMSSN202.
  const std::vector<CasoICMS> casos = {
      {mais(mais(cst("10"), base), st), "ICMS10"},
      {mais(mais(cst("20"), base), {{"pRedBC_N14", "10.00"}, {"vICMSDeson_N27a", "1.00"}, {"motDesICMS_N28", "9"}}),
       "ICMS20"},
      {mais(cst("30"), st), "ICMS30"},
      {mais(cst("40"), {{"vICMS_N17", "1.00"}, {"vICMSDeson_N27a", "1.00"}, {"motDesICMS_N28", "9"}}), "ICMS40"},
      {mais(cst("41"), {{"vBCSTRet_N26", "1.00"}, {"vICMSSTRet_N27", "1.00"}, {"vBCSTDest_N31", "1.00"},
                        {"vICMSSTDest_N32", "1.00"}}),
       "ICMSST"},
      {mais(cst("60"), {{"vBCSTRet_N26", "1.00"}, {"vICMSSTRet_N27", "1.00"}}), "ICMS60"},
      {mais(mais(mais(cst("70"), base), st), {{"pRedBC_N14", "10.00"}}), "ICMS70"},
      {mais(mais(cst("90"), base), st), "ICMS90"},
      {mais(mais(mais(cst("90"), base), st), {{"pBCOp_N25", "100.00"}, {"UFST_N24", "RJ"}}), "ICMSPart"},
      {mais(sn("101"), {{"pCredSN_N29", "2.00"}, {"vCredICMSSN_N30", "2.00"}}), "ICMSSN101"},
      {mais(mais(sn("201"), st), {{"pCredSN_N29", "2.00"}, {"vCredICMSSN_N30", "2.00"}}), "ICMSSN201"},
      {mais(sn("203"), st), "ICMSSN202"},
      {mais(sn("500"), {{"vBCSTRet_N26", "1.00"}, {"vICMSSTRet_N27", "1.00"}}), "ICMSSN500"},
      {mais(mais(sn("900"), base), st), "ICMSSN900"},
  };
  TqbkNFeDataSets ds;
  Configurar(ds, pl_008h);
  std::vector<Valores> itens;
  for (const auto& c : casos) itens.push_back(c.campos);
  const std::string xml = Nota(ds, false, {}, itens, [] {});
  auto grupos = gruposICMS(xml);
  ASSERT_EQ(grupos.size(), casos.size()) << xml;
  for (std::size_t i = 0; i < casos.size(); ++i) EXPECT_EQ(grupos[i], casos[i].grupo) << "item " << i + 1;
  // false selects the 3.10 schemas; the flag must agree with the package given to Configurar,
  // pl_008h, or the note would be checked against the wrong layout.
  validar(xml, false);
}
