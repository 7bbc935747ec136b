/*
 * Turns the stored fields of a Brazilian electronic invoice (NF-e) into XML text, one class per
 * schema version. Each version states its differences as ordered lists of field names and tax-code
 * tables, and passes them to inherited converters that build the text. A version overrides just
 * the parts its layout changes and takes the rest from its parent, so editing one class can also
 * alter its descendants. List order matters throughout, because the NF-e schema defines its groups
 * as sequences. CriarDocumentoNFe, at the end, picks the class for a requested version.
 */
#include "fiscal/nfe/model/qbkNFeDSVersoes.h"

#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

namespace fb::nfe {

namespace {

using GrupoICMS = TqbkNFeCustomDataSet::GrupoICMS;
using RegrasICMS = TqbkNFeCustomDataSet::RegrasICMS;
using RegrasPIS = TqbkNFeCustomDataSet::RegrasPIS;

// Joins two field lists, keeping the order and any repeated name. The left list is taken by value,
// so a chain such as kOC + kST6 leaves the shared constants untouched. The constants below are
// built at program start in the order they are written, so a list must stay below the lists it is
// made from.
Nomes operator+(Nomes a, const Nomes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The six ST fields shared by the groups.
const Nomes kST6 = {"modBCST_N18", "pMVAST_N19", "pRedBCST_N20", "vBCST_N21", "pICMSST_N22", "vICMSST_N23"};
// The part after the underscore belongs to the field's name here and tells apart fields whose XML
// name is the same. Layouts renumber these parts, so a name copied from another layout can point
// to a different field.
const Nomes kFCP = {"vBCFCP_N17a", "pFCP_N17b", "vFCP_N17c"};
const Nomes kFCPST = {"vBCFCPST_N23a", "pFCPST_N23b", "vFCPST_N23d"};
const Nomes kOC = {"orig_N11", "CST_N12"};
const Nomes kOS = {"orig_N11", "CSOSN_N12a"};
const Nomes k00 = kOC + Nomes{"modBC_N13", "vBC_N15", "pICMS_N16", "vICMS_N17"};
// Holds the same names as k90 but puts pRedBC before vBC, while k90 and the lists modelled on it
// put vBC first. The two cannot be merged, since the schema fixes the order separately for each
// group.
const Nomes k20 = kOC + Nomes{"modBC_N13", "pRedBC_N14", "vBC_N15", "pICMS_N16", "vICMS_N17"};
const Nomes k90 = kOC + Nomes{"modBC_N13", "vBC_N15", "pRedBC_N14", "pICMS_N16", "vICMS_N17"};
// Equals k90 followed by the ST fields and the two sharing fields. Both regras200 and regras400
// use it, so a change here reaches layouts 2.00, 3.10 and 4.00.
const Nomes kPartilha = kOC + Nomes{"modBC_N13", "vBC_N15", "pRedBC_N14", "pICMS_N16", "vICMS_N17"} + kST6 +
                        Nomes{"pBCOp_N25", "UFST_N24"};
const Nomes kCredSN = {"pCredSN_N29", "vCredICMSSN_N30"};
const Nomes kSN900Base = kOS + Nomes{"modBC_N13", "vBC_N15", "pRedBC_N14", "pICMS_N16", "vICMS_N17"};
const Nomes kEfet = {"pRedBCEfet_N34", "vBCEfet_N35", "pICMSEfet_N36", "vICMSEfet_N37"};
// The relief pair for layout 3.10. Layout 4.00 keeps the same XML name but uses vICMSDeson_N28a,
// because its N27a belongs to vBCFCPSTRet. Swapping kDeson308 and kDeson400 would ask for a field
// under the wrong id.
const Nomes kDeson308 = {"vICMSDeson_N27a", "motDesICMS_N28"};
const Nomes kDeson400 = {"vICMSDeson_N28a", "motDesICMS_N28"};
const Nomes kDesonST = {"vICMSSTDeson_N33a", "motDesICMSST_N33b"};

// Fills the table for issuers under the Simples Nacional regime, who use a CSOSN code instead of a
// CST. Ten codes share six groups: 103, 300 and 400 are written as 102, and 203 as 202. For
// example, code 400 gives the element ICMSSN102. The assignment replaces whatever porCSOSN held
// before.
void csosnGrupos(RegrasICMS& r, const GrupoICMS& g101, const GrupoICMS& g102, const GrupoICMS& g201,
                 const GrupoICMS& g202, const GrupoICMS& g500, const GrupoICMS& g900) {
  r.porCSOSN = {{"101", g101}, {"102", g102}, {"103", g102}, {"300", g102}, {"400", g102},
                {"201", g201}, {"202", g202}, {"203", g202}, {"500", g500}, {"900", g900}};
}

// Layout 2.00 (and the base the 3.10 lists change).
RegrasICMS regras200() {
  // regras310 starts from a copy of this result, so the entries it does not replace (CST 00, 10
  // and 60, the ST and sharing groups and the CSOSN table) also serve layout 3.10. regras400
  // starts from an empty table and is not affected.
  RegrasICMS r;
  // CST 40, 41 and 50 share one XML group, so a single object is entered under the three codes;
  // the CST field inside it still tells them apart.
  GrupoICMS g40{"ICMS40", kOC + Nomes{"vICMS_N17", "motDesICMS_N28"}};
  r.porCST = {{"00", {"ICMS00", k00}},
              {"10", {"ICMS10", k00 + kST6}},
              {"20", {"ICMS20", k20}},
              {"30", {"ICMS30", kOC + kST6}},
              {"40", g40},
              {"41", g40},
              {"50", g40},
              {"51", {"ICMS51", k20}},
              {"60", {"ICMS60", kOC + Nomes{"vBCSTRet_N26", "vICMSSTRet_N27"}}},
              {"70", {"ICMS70", k20 + kST6}},
              {"90", {"ICMS90", k90 + kST6}}};
  r.regra41 = RegrasICMS::Regra41::RetidoOuDestino;
  r.icmsST = {"ICMSST", kOC + Nomes{"vBCSTRet_N26", "vICMSSTRet_N27", "vBCSTDest_N31", "vICMSSTDest_N32"}};
  r.temPartilha = true;
  r.partilha = {"ICMSPart", kPartilha};
  csosnGrupos(r, {"ICMSSN101", kOS + kCredSN}, {"ICMSSN102", kOS}, {"ICMSSN201", kOS + kST6 + kCredSN},
              {"ICMSSN202", kOS + kST6}, {"ICMSSN500", kOS + Nomes{"vBCSTRet_N26", "vICMSSTRet_N27"}},
              {"ICMSSN900", kSN900Base + kST6 + kCredSN});
  return r;
}

RegrasICMS regras310() {
  // Each assignment below replaces a whole entry, name and list together; nothing is merged with
  // the 2.00 entry. A field added to a 2.00 group that is replaced here must therefore be added
  // here as well.
  RegrasICMS r = regras200();
  // vICMS_N17 is no field of ICMS40 from this layout on (the relieved value is vICMSDeson).
  GrupoICMS g40{"ICMS40", kOC + kDeson308};
  r.porCST["20"] = {"ICMS20", k20 + kDeson308};
  r.porCST["30"] = {"ICMS30", kOC + kST6 + kDeson308};
  r.porCST["40"] = g40;
  r.porCST["41"] = g40;
  r.porCST["50"] = g40;
  // The operation value and the deferral fields sit between pICMS and vICMS, so this list is
  // written out rather than made by appending to k20 as in layout 2.00.
  r.porCST["51"] = {"ICMS51", kOC + Nomes{"modBC_N13", "pRedBC_N14", "vBC_N15", "pICMS_N16", "vICMSOp_N16a",
                                         "pDif_N16b", "vICMSDif_N16c", "vICMS_N17"}};
  r.porCST["70"] = {"ICMS70", k20 + kST6 + kDeson308};
  r.porCST["90"] = {"ICMS90", k90 + kST6 + kDeson308};
  return r;
}

// Layout 4.00. With `completo` the groups of the later package (the ST relief in 10, 70 and 90,
// the deferred FCP in 51).
RegrasICMS regras400(bool completo) {
  RegrasICMS r;
  // Empty for the earlier package, so adding it at the end of a list changes nothing. With the
  // later package it contributes two names, always at the end of the groups that take it.
  const Nomes st = completo ? kDesonST : Nomes{};
  GrupoICMS g40{"ICMS40", kOC + kDeson400};
  // CST 00 takes pFCP and vFCP without the base vBCFCP, which is why it does not use kFCP like the
  // other groups. As a check on the sums, group 10 has 6 names from k00, 3 from kFCP, 6 from kST6
  // and 3 from kFCPST, so 18, or 20 when completo is true.
  r.porCST = {
      {"00", {"ICMS00", k00 + Nomes{"pFCP_N17b", "vFCP_N17c"}}},
      {"10", {"ICMS10", k00 + kFCP + kST6 + kFCPST + st}},
      {"20", {"ICMS20", k20 + kFCP + kDeson400}},
      {"30", {"ICMS30", kOC + kST6 + kFCPST + kDeson400}},
      {"40", g40},
      {"41", g40},
      {"50", g40},
      {"51", {"ICMS51", kOC + Nomes{"modBC_N13", "pRedBC_N14", "vBC_N15", "pICMS_N16", "vICMSOp_N16a", "pDif_N16b",
                                    "vICMSDif_N16c", "vICMS_N17"} +
                            kFCP + (completo ? Nomes{"pFCPDif_N17d", "vFCPDif_N17e", "vFCPEfet_N17f"} : Nomes{})}},
      // vBCFCPST_N23a is no field of ICMS60 in this layout: the group carries the retained FCP
      // values only.
      {"60", {"ICMS60", kOC + Nomes{"vBCSTRet_N26", "pST_N26a", "vICMSSubstituto_N26b", "vICMSSTRet_N27",
                                    "vBCFCPSTRet_N27a", "pFCPSTRet_N27b", "vFCPSTRet_N27d"} +
                            kEfet}},
      {"70", {"ICMS70", k20 + kFCP + kST6 + kFCPST + kDeson400 + st}},
      {"90", {"ICMS90", k90 + kFCP + kST6 + kFCPST + kDeson400 + st}}};
  r.regra41 = RegrasICMS::Regra41::Destino;
  r.regra60Combustivel = true;
  // Repeats the fields of CST 60 and inserts the two destination-state values before kEfet.
  // Because of that insertion the list cannot be made by appending to the CST 60 one, and a change
  // to the retained fields has to be made in both places.
  r.icmsST = {"ICMSST", kOC + Nomes{"vBCSTRet_N26", "pST_N26a", "vICMSSubstituto_N26b", "vICMSSTRet_N27",
                                    "vBCFCPSTRet_N27a", "pFCPSTRet_N27b", "vFCPSTRet_N27d", "vBCSTDest_N31",
                                    "vICMSSTDest_N32"} +
                            kEfet};
  r.temPartilha = true;
  r.partilha = {"ICMSPart", kPartilha};
  // Where a group has both, the ST share of the FCP goes after the ST fields and before the credit
  // pair. Groups 101 and 102 have no ST fields and are the same as in layout 2.00.
  csosnGrupos(r, {"ICMSSN101", kOS + kCredSN}, {"ICMSSN102", kOS}, {"ICMSSN201", kOS + kST6 + kFCPST + kCredSN},
              {"ICMSSN202", kOS + kST6 + kFCPST},
              {"ICMSSN500", kOS + Nomes{"vBCSTRet_N26", "pST_N26a", "vICMSSubstituto_N26b", "vICMSSTRet_N27",
                                        "vBCFCPSTRet_N27a", "pFCPSTRet_N27b", "vFCPSTRet_N27d"} +
                                kEfet},
              {"ICMSSN900", kSN900Base + kST6 + kFCPST + kCredSN});
  return r;
}

// Covers 49 to 56, 60 to 67, 70 to 75, 98 and 99, which are all reported in the "other operations"
// group. The three tables below copy this list, so it must be defined before them.
const std::vector<std::string> kOutr = {"49", "50", "51", "52", "53", "54", "55", "56", "60", "61", "62",
                                        "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75",
                                        "98", "99"};
// PIS and COFINS codes: 1.10 from pl_005f (no "05"), 2.00 (always enclosed), 3.10 and later
// (enclosed only around an inner group).
const RegrasPIS kPIS005f{{"01", "02"}, {"03"}, {"04", "06", "07", "08", "09"}, kOutr, true};
const RegrasPIS kPIS006g{{"01", "02"}, {"03"}, {"04", "05", "06", "07", "08", "09"}, kOutr, true};
// Has the same code lists as kPIS006g and differs only in the last flag, the enclosing rule
// described above.
const RegrasPIS kPIS008a{{"01", "02"}, {"03"}, {"04", "05", "06", "07", "08", "09"}, kOutr, false};

const Nomes kEnderEmit = {"xLgr_C06", "nro_C07",   "xCpl_C08",  "xBairro_C09", "cMun_C10", "xMun_C11",
                          "UF_C12",   "CEP_C13",   "cPais_C14", "xPais_C15",   "fone_C16"};
// The product fields are split after NCM so that a later layout can insert names at that point;
// TqbkDS_pl008g puts CEST there. Joined directly, the two halves give the 2.00 order.
const Nomes kProdInicio = {"cProd_I02", "cEAN_I03", "xProd_I04", "NCM_I05"};
const Nomes kProdMeio = {"EXTIPI_I06", "CFOP_I08",  "uCom_I09",   "qCom_I10",    "vUnCom_I10a",
                         "vProd_I11",  "cEANTrib_I12", "uTrib_I13", "qTrib_I14", "vUnTrib_I14a",
                         "vFrete_I15", "vSeg_I16",  "vDesc_I17",  "vOutro_I17a", "indTot_I17b"};
const Nomes kCide = {"qBCProd_LA08", "vAliqProd_LA09", "vCIDE_LA10"};
const Nomes kComb310 = {"cProdANP_LA02", "pMixGN_LA03", "CODIF_LA04", "qTemp_LA05", "UFCons_LA06"};
// Begins with the five fields of kIssqn200 and adds seven more. It also serves the 4.00 totals, so
// a change here affects both layouts.
const Nomes kIssqn310 = {"vServ_W18",    "vBC_W19",      "vISS_W20",        "vPIS_W21",
                         "vCOFINS_W22",  "dCompet_W22a", "vDeducao_W22b",   "vOutro_W22c",
                         "vDescIncond_W22d", "vDescCond_W22e", "vISSRet_W22f", "cRegTrib_W22g"};
const Nomes kIssqn200 = {"vServ_W18", "vBC_W19", "vISS_W20", "vPIS_W21", "vCOFINS_W22"};

}  // namespace

// ---- TqbkDS_pl005c ------------------------------------------------------------------------

std::string TqbkDS_pl005c::ConvPartN() {
  // Built once, on the first call, and then shared by all objects of the class. It starts from an
  // empty table rather than from regras200, so the CSOSN, ST and sharing entries keep their
  // defaults. Two groups differ from 2.00: CST 40, 41 and 50 carry only origin and code, and CST
  // 60 reads its values from the ordinary ST fields vBCST_N21 and vICMSST_N23.
  static const RegrasICMS r = [] {
    RegrasICMS x;
    GrupoICMS g40{"ICMS40", kOC};
    x.porCST = {{"00", {"ICMS00", k00}},
                {"10", {"ICMS10", k00 + kST6}},
                {"20", {"ICMS20", k20}},
                {"30", {"ICMS30", kOC + kST6}},
                {"40", g40},
                {"41", g40},
                {"50", g40},
                {"51", {"ICMS51", k20}},
                {"60", {"ICMS60", kOC + Nomes{"vBCST_N21", "vICMSST_N23"}}},
                {"70", {"ICMS70", k20 + kST6}},
                {"90", {"ICMS90", k90 + kST6}}};
    // No other table here sets this flag, so the behaviour it selects in ConverterICMS is limited
    // to the classes that use this method.
    x.sempreEnvolver = true;
    return x;
  }();
  return ConverterICMS(r);
}

std::string TqbkDS_pl005c::ConvPartICMSComb() {
  static const Nomes k = {"vBCICMS_L110", "vICMS_L111", "vBCICMSST_L112", "vICMSST_L113"};
  return Envolver("ICMSComb", Doc("L1", k));
}

// ---- TqbkDS_pl005f ------------------------------------------------------------------------

std::string TqbkDS_pl005f::ConvPartQ() { return ConverterPIS(kPIS005f, false); }

// COFINS goes through the same table and converter as PIS, with the flag telling them apart.
// Moving a code to another list therefore changes both taxes. The 2.00 and 3.10 pairs work the
// same way.
std::string TqbkDS_pl005f::ConvPartS() { return ConverterPIS(kPIS005f, true); }

// ---- TqbkDS_pl006e ------------------------------------------------------------------------

void TqbkDS_pl006e::AtribuirPartes() {
  // The parent's step runs first and the parts new to this layout follow. The references returned
  // by Parte are dropped, so the calls are made only for their effect.
  TqbkDS_pl005d::AtribuirPartes();
  for (const char* nome : {"CANA", "FORDIA", "DEDUC"}) Parte(nome);
}

std::string TqbkDS_pl006e::CalcularChave() {
  // The access key is made from field values read at the time of the call, so those fields must be
  // filled in first. Layout 2.00 takes the period from the plain issue date dEmi, while the later
  // versions read dhEmi, which also carries the time.
  return MontarChaveNFe(Valor("dEmi_B09"), Valor("cUF_B02"), EmitenteChaveBase(), Valor("mod_B06"),
                        Valor("serie_B07"), Valor("nNF_B08"), Valor("tpEmis_B22"), Valor("cNF_B03"), "");
}

std::string TqbkDS_pl006e::ConvPartB() {
  // The identification fields go in as two lists, which lets the converter place other content
  // between or around them. This layout keeps the exit date and time in separate fields; 3.10
  // joins them in dhSaiEnt.
  return ConverterIde({"cUF_B02", "cNF_B03", "natOp_B04", "indPag_B05", "mod_B06", "serie_B07", "nNF_B08", "dEmi_B09",
                       "dSaiEnt_B10", "hSaiEnt_B10a", "tpNF_B11", "cMunFG_B12"},
                      {"tpImp_B21", "tpEmis_B22", "cDV_B23", "tpAmb_B24", "finNFe_B25", "procEmi_B26", "verProc_B27",
                       "dhCont_B28", "xJust_B29"},
                      false);
}

std::string TqbkDS_pl006e::ConvPartRef() {
  // Gives one entry per kind of referenced document: NF-e key, paper invoice, rural producer
  // invoice, CT-e key and fiscal printer coupon. The 3.10 version has the same shape and changes
  // only the ids, so the order of entries must stay equal in both.
  static const NomesRef n{"refNFe_B13",
                          {"cUF_B15", "AAMM_B16", "CNPJ_B17", "mod_B18", "serie_B19", "nNF_B20"},
                          {"cUF_B20b", "AAMM_B20c", "CNPJ_B20d", "CPF_B20e", "IE_B20f", "mod_B20g", "serie_B20h",
                           "nNF_B20ha"},
                          "refCTe_B20i",
                          {"mod_B20k", "nECF_B20l", "nCOO_B20m"}};
  return ConverterReferencias(n);
}

std::string TqbkDS_pl006e::ConvPartC() {
  // The fields are split because the address element stands between xFant and IE. The emit and
  // enderEmit tags are literal text, so they are written even if none of the fields gives any
  // output.
  static const Nomes k1 = {"CNPJ_C02", "CPF_C02a", "xNome_C03", "xFant_C04"};
  static const Nomes k3 = {"IE_C17", "IEST_C18", "IM_C19", "CNAE_C20", "CRT_C21"};
  return "<emit>" + Doc('C', k1) + "<enderEmit>" + Doc('C', kEnderEmit) + "</enderEmit>" + Doc('C', k3) + "</emit>";
}

std::string TqbkDS_pl006e::ConvPartE() {
  return ConverterDest({"CNPJ_E02", "CPF_E03", "xNome_E04"}, {"IE_E17", "ISUF_E18", "email_E19"});
}

std::string TqbkDS_pl006e::ConvPartDet() { return ConverterDet200(false); }

std::string TqbkDS_pl006e::ConvPartI() {
  return ConverterProd200(kProdInicio + kProdMeio, {"xPed_I30", "nItemPed_I31"});
}

std::string TqbkDS_pl006e::ConvPartL1() {
  return ConverterComb({"cProdANP_L102", "CODIF_L103", "qTemp_L104", "UFCons_L120"},
                       {"qBCProd_L106", "vAliqProd_L107", "vCIDE_L108"}, false);
}

std::string TqbkDS_pl006e::ConvPartN() {
  // The static table is filled on the first call by copying the name constants above, so this
  // method must not run while another source file is still initialising its globals. Later calls
  // only read it.
  static const RegrasICMS r = regras200();
  return ConverterICMS(r);
}

std::string TqbkDS_pl006e::ConvPartO() {
  return ConverterIPI({"clEnq_O02", "CNPJProd_O03", "cSelo_O04", "qSelo_O05", "cEnq_O06"});
}

std::string TqbkDS_pl006e::ConvPartX() {
  // The pieces are appended in schema order, and the transp element is written whatever the parts
  // return. A new transport group has to be added at its place in the sequence, not at the end.
  std::string s = "<transp>" + ExpandirTemplate("@x(modFrete_X02)");
  s += Transporta();
  s += RetTransp();
  s += VeicTransp();
  s += Reboques();
  s += ExpandirTemplate("@x(vagao_X25a)");
  s += ExpandirTemplate("@x(balsa_X25b)");
  s += ConverterVolumes();
  return s + "</transp>";
}

// ---- TqbkDS_pl006g ------------------------------------------------------------------------

std::string TqbkDS_pl006g::ConvPartQ() { return ConverterPIS(kPIS006g, false); }

std::string TqbkDS_pl006g::ConvPartS() { return ConverterPIS(kPIS006g, true); }

// ---- TqbkDS_pl006r ------------------------------------------------------------------------

std::string TqbkDS_pl006r::ConvPartDet() { return ConverterDet200(true); }

std::string TqbkDS_pl006r::ConvPartW() {
  // The neighbouring literals are joined into one template with nothing between them, so each
  // piece must end with a complete @w(...) item. The totals appear in the order of the items.
  return ConverterTotal(ExpandirTemplate("@w(vBC_W03)@w(vICMS_W04)@w(vBCST_W05)@w(vST_W06)@w(vProd_W07)@w(vFrete_W08)"
                                         "@w(vSeg_W09)@w(vDesc_W10)@w(vII_W11)@w(vIPI_W12)@w(vPIS_W13)@w(vCOFINS_W14)"
                                         "@w(vOutro_W15)@w(vNF_W16)@w(vTotTrib_W16a)"),
                        kIssqn200);
}

// ---- TqbkDS_pl006s ------------------------------------------------------------------------

std::string TqbkDS_pl006s::ConvPartI() {
  return ConverterProd200(kProdInicio + kProdMeio, {"xPed_I30", "nItemPed_I31", "nFCI_I70"});
}

// ---- TqbkDS_pl008a ------------------------------------------------------------------------

void TqbkDS_pl008a::AddDataSetsListaNFE() {
  // Assigns the complete list instead of adding to the parent's, whatever the method name
  // suggests. A part introduced by an ancestor is therefore lost unless it is repeated here. The
  // item list below and the later overrides follow the same rule.
  partesNota_ = Partes({"A", "B", "C", "D", "E", "F", "G", "AUTXML", "X", "W", "Y", "Z", "REBOQUE", "VOL", "LACRE",
                        "PROCREF", "OBSCONT", "MANAGER"});
}

void TqbkDS_pl008a::AddDataSetsListaItemNFe() {
  partesItem_ = Partes({"H", "I", "NVE", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "UB", "V", "DI",
                        "ADI", "DETEXPORT", "EXPORTIND", "L1", "L2"});
}

std::string TqbkDS_pl008a::CalcularChave() {
  // The CNPJ of part D takes precedence when filled, and the issuer's own CNPJ in part C is used
  // otherwise. No CPF is considered here; TqbkDS_pl009 adds that case.
  std::string emitente = Valor("CNPJ_D02");
  if (emitente.empty()) emitente = Valor("CNPJ_C02");
  return MontarChaveNFe(Valor("dhEmi_B09"), Valor("cUF_B02"), emitente, Valor("mod_B06"), Valor("serie_B07"),
                        Valor("nNF_B08"), Valor("tpEmis_B22"), Valor("cNF_B03"), "");
}

std::string TqbkDS_pl008a::ConverterAuto() { return ConverterGrupos(true); }

std::string TqbkDS_pl008a::ConvPartB() {
  return ConverterIde({"cUF_B02", "cNF_B03", "natOp_B04", "indPag_B05", "mod_B06", "serie_B07", "nNF_B08", "dhEmi_B09",
                       "dhSaiEnt_B10", "tpNF_B11", "idDest_B11a", "cMunFG_B12"},
                      {"tpImp_B21", "tpEmis_B22", "cDV_B23", "tpAmb_B24", "finNFe_B25", "indFinal_B25a",
                       "indPres_B25b", "procEmi_B26", "verProc_B27", "dhCont_B28", "xJust_B29"},
                      true);
}

std::string TqbkDS_pl008a::ConvPartRef() {
  static const NomesRef n{"refNFe_BA02",
                          {"cUF_BA04", "AAMM_BA05", "CNPJ_BA06", "mod_BA07", "serie_BA08", "nNF_BA09"},
                          {"cUF_BA11", "AAMM_BA12", "CNPJ_BA13", "CPF_BA14", "IE_BA15", "mod_BA16", "serie_BA17",
                           "nNF_BA18"},
                          "refCTe_BA19",
                          {"mod_BA21", "nECF_BA22", "nCOO_BA23"}};
  return ConverterReferencias(n);
}

std::string TqbkDS_pl008a::ConvPartE() {
  // CNPJ, CPF and idEstrangeiro are alternatives in the schema, so a recipient should have just
  // one of them filled.
  return ConverterDest({"CNPJ_E02", "CPF_E03", "idEstrangeiro_E03a", "xNome_E04"},
                       {"indIEDest_E16a", "IE_E17", "ISUF_E18", "IM_E18a", "email_E19"});
}

std::string TqbkDS_pl008a::ConvPartF() {
  return ConverterLocal('F', "retirada", {"CNPJ_F02", "CPF_F02a", "xLgr_F03", "nro_F04", "xCpl_F05", "xBairro_F06",
                                          "cMun_F07", "xMun_F08", "UF_F09"});
}

std::string TqbkDS_pl008a::ConvPartG() {
  return ConverterLocal('G', "entrega", {"CNPJ_G02", "CPF_G02a", "xLgr_G03", "nro_G04", "xCpl_G05", "xBairro_G06",
                                         "cMun_G07", "xMun_G08", "UF_G09"});
}

std::string TqbkDS_pl008a::ConvPartI() { return ConverterProd310(kProdInicio, kProdMeio, false); }

std::string TqbkDS_pl008a::ConvPartL1() { return ConverterComb(kComb310, kCide, false); }

std::string TqbkDS_pl008a::ConvPartN() {
  static const RegrasICMS r = regras310();
  return ConverterICMS(r);
}

std::string TqbkDS_pl008a::ConvPartQ() { return ConverterPIS(kPIS008a, false); }

std::string TqbkDS_pl008a::ConvPartS() { return ConverterPIS(kPIS008a, true); }

std::string TqbkDS_pl008a::ConvPartW() {
  return ConverterTotal(ExpandirTemplate("@w(vBC_W03)@w(vICMS_W04)@w(vICMSDeson_W04a)@w(vBCST_W05)@w(vST_W06)"
                                         "@w(vProd_W07)@w(vFrete_W08)@w(vSeg_W09)@w(vDesc_W10)@w(vII_W11)@w(vIPI_W12)"
                                         "@w(vPIS_W13)@w(vCOFINS_W14)@w(vOutro_W15)@w(vNF_W16)@w(vTotTrib_W16a)"),
                        kIssqn310);
}

std::string TqbkDS_pl008a::ConvExporta() {
  // The ids begin with ZA, but the fields are read through the template prefix z, as part Z holds
  // them in this model.
  return Envolver("exporta", ExpandirTemplate("@z(UFSaidaPais_ZA02)@z(xLocExporta_ZA03)@z(xLocDespacho_ZA04)"));
}

std::string TqbkDS_pl008a::ConvPartUB() {
  // The returned IPI value needs its own IPI element inside impostoDevol, after the percentage.
  // The inner group is therefore built first and then wrapped together with pDevol.
  std::string s = Doc("UB", {"pDevol_UA02"});
  s += Envolver("IPI", Doc("UB", {"vIPIDevol_UA04"}));
  return Envolver("impostoDevol", s);
}

// ---- TqbkDS_pl008g ------------------------------------------------------------------------

void TqbkDS_pl008g::AddDataSetsListaItemNFe() {
  // Same as the 3.10 item list with NA added after N. The whole list is repeated because the
  // assignment replaces the inherited one.
  partesItem_ = Partes({"H", "I", "NVE", "J", "K", "L", "M", "N", "NA", "O", "P", "Q", "R", "S", "T", "U", "UB", "V",
                        "DI", "ADI", "DETEXPORT", "EXPORTIND", "L1", "L2"});
}

std::string TqbkDS_pl008g::ConvPartNA() {
  return Envolver("ICMSUFDest", Doc("NA", {"vBCUFDest_NA03", "pFCPUFDest_NA05", "pICMSUFDest_NA07", "pICMSInter_NA09",
                                           "pICMSInterPart_NA11", "vFCPUFDest_NA13", "vICMSUFDest_NA15",
                                           "vICMSUFRemet_NA17"}));
}

// Prepending CEST to the second half places it right after NCM and before EXTIPI, without changing
// the constants used by earlier layouts.
std::string TqbkDS_pl008g::ConvPartI() { return ConverterProd310(kProdInicio, Nomes{"CEST_I05c"} + kProdMeio, false); }

std::string TqbkDS_pl008g::ConvPartL1() { return ConverterComb(kComb310, kCide, true); }

std::string TqbkDS_pl008g::ConvPartW() {
  // Adds the three interstate totals (W04c, W04e and W04g) between vICMSDeson and vBCST, matching
  // the per-item values of ConvPartNA.
  return ConverterTotal(ExpandirTemplate("@w(vBC_W03)@w(vICMS_W04)@w(vICMSDeson_W04a)@w(vFCPUFDest_W04c)"
                                         "@w(vICMSUFDest_W04e)@w(vICMSUFRemet_W04g)@w(vBCST_W05)@w(vST_W06)"
                                         "@w(vProd_W07)@w(vFrete_W08)@w(vSeg_W09)@w(vDesc_W10)@w(vII_W11)@w(vIPI_W12)"
                                         "@w(vPIS_W13)@w(vCOFINS_W14)@w(vOutro_W15)@w(vNF_W16)@w(vTotTrib_W16a)"),
                        kIssqn310);
}

// ---- TqbkDS_pl009 -------------------------------------------------------------------------

void TqbkDS_pl009::AtribuirPartes() {
  // Parts added here must also appear in one of the two lists below. I80 belongs to the item list,
  // because batches are recorded per product; the other four belong to the note list.
  TqbkDS_pl008i2::AtribuirPartes();
  for (const char* nome : {"I80", "YA01", "YA", "YB", "ZD"}) Parte(nome);
}

void TqbkDS_pl009::AddDataSetsListaNFE() {
  partesNota_ = Partes({"A", "B", "C", "D", "E", "F", "G", "AUTXML", "X", "W", "Y", "YA01", "YA", "YB", "Z", "ZD",
                        "REBOQUE", "VOL", "LACRE", "PROCREF", "OBSCONT", "MANAGER"});
}

void TqbkDS_pl009::AddDataSetsListaItemNFe() {
  partesItem_ = Partes({"H", "I", "I80", "NVE", "J", "K", "L", "M", "N", "NA", "O", "P", "Q", "R", "S", "T", "U", "UB",
                        "V", "DI", "ADI", "DETEXPORT", "EXPORTIND", "L1", "L2"});
}

std::string TqbkDS_pl009::CalcularChave() {
  // The order of preference is the CNPJ of part D, the issuer's CPF, then the issuer's CNPJ, so a
  // filled CPF wins over the CNPJ in part C.
  std::string emitente = Valor("CNPJ_D02");
  if (emitente.empty()) emitente = Valor("CPF_C02a");
  if (emitente.empty()) emitente = Valor("CNPJ_C02");
  // The key reserves 14 digits for the issuer and a CPF has 11, so three zeros go in front:
  // 11122233344 becomes 00011122233344. The test looks at length alone and so relies on the value
  // being digits without punctuation.
  if (emitente.size() == 11) emitente = "000" + emitente;
  return MontarChaveNFe(Valor("dhEmi_B09"), Valor("cUF_B02"), emitente, Valor("mod_B06"), Valor("serie_B07"),
                        Valor("nNF_B08"), Valor("tpEmis_B22"), Valor("cNF_B03"), "");
}

std::string TqbkDS_pl009::ConvPartB() {
  // indPag is gone from this group; in layout 4.00 it belongs to each payment and is written by
  // ConvPartYA.
  return ConverterIde({"cUF_B02", "cNF_B03", "natOp_B04", "mod_B06", "serie_B07", "nNF_B08", "dhEmi_B09",
                       "dhSaiEnt_B10", "tpNF_B11", "idDest_B11a", "cMunFG_B12"},
                      {"tpImp_B21", "tpEmis_B22", "cDV_B23", "tpAmb_B24", "finNFe_B25", "indFinal_B25a",
                       "indPres_B25b", "indIntermed_B25c", "procEmi_B26", "verProc_B27", "dhCont_B28", "xJust_B29"},
                      true);
}

std::string TqbkDS_pl009::ConvPartF() {
  return ConverterLocal('F', "retirada", {"CNPJ_F02", "CPF_F02a", "xNome_F02b", "xLgr_F03", "nro_F04", "xCpl_F05",
                                          "xBairro_F06", "cMun_F07", "xMun_F08", "UF_F09", "CEP_F10", "cPais_F11",
                                          "xPais_F12", "fone_F13", "email_F14", "IE_F15"});
}

std::string TqbkDS_pl009::ConvPartG() {
  return ConverterLocal('G', "entrega", {"CNPJ_G02", "CPF_G02a", "xNome_G02b", "xLgr_G03", "nro_G04", "xCpl_G05",
                                         "xBairro_G06", "cMun_G07", "xMun_G08", "UF_G09", "CEP_G10", "cPais_G11",
                                         "xPais_G12", "fone_G13", "email_G14", "IE_G15"});
}

std::string TqbkDS_pl009::ConvPartI() {
  // cBarra and cBarraTrib follow cEAN and cEANTrib in the later package only.
  const bool barras = ComCodigoBarras();
  // The lists are rebuilt on each call because they depend on barras. Making them static would
  // freeze the first answer and share it between pl_009 and the classes derived from it. With bar
  // codes the first list has five names, without them four.
  Nomes inicio = {"cProd_I02", "cEAN_I03"};
  if (barras) inicio.push_back("cBarra_I03a");
  inicio.insert(inicio.end(), {"xProd_I04", "NCM_I05"});
  Nomes meio = {"CEST_I05c", "indEscala_I05d", "CNPJFab_I05e", "cBenef_I05f", "EXTIPI_I06", "CFOP_I08", "uCom_I09",
                "qCom_I10", "vUnCom_I10a", "vProd_I11", "cEANTrib_I12"};
  // Must come before the next insert, which appends the rest after it; otherwise cBarraTrib would
  // end up behind the indTot field instead of next to cEANTrib.
  if (barras) meio.push_back("cBarraTrib_I12a");
  meio.insert(meio.end(), {"uTrib_I13", "qTrib_I14", "vUnTrib_I14a", "vFrete_I15", "vSeg_I16", "vDesc_I17",
                           "vOutro_I17a", "indTot_I17b"});
  return ConverterProd310(inicio, meio, true);
}

std::string TqbkDS_pl009::ConvPartI80() {
  // Writes one rastro element per batch record and joins them in record order. The lambda reads r
  // at the record ParaCada is visiting, and a product without batches contributes no text.
  TXmlDataSetNFe& r = Parte("I80");
  std::string s;
  ParaCada(r, [&] {
    s += Envolver("rastro", FormatarDocumento(r, {"nLote_I81", "qLote_I82", "dFab_I83", "dVal_I84", "cAgreg_I85"}));
  });
  return s;
}

std::string TqbkDS_pl009::ConvPartK() {
  return Envolver("med", Doc('K', {"cProdANVISA_K01a", "xMotivoIsencao_K01b", "vPMC_K06"}));
}

std::string TqbkDS_pl009::ConvPartL1() {
  return ConverterComb({"cProdANP_LA02", "descANP_LA03", "pGLP_LA03a", "pGNn_LA03b", "pGNi_LA03c", "vPart_LA03d",
                        "CODIF_LA04", "qTemp_LA05", "UFCons_LA06"},
                       kCide, true);
}

std::string TqbkDS_pl009::ConvPartN() {
  // This static is separate from the one in TqbkDS_pl009g::ConvPartN, so the earlier and later
  // tables can be in use in the same process without affecting each other.
  static const RegrasICMS r = regras400(false);
  return ConverterICMS(r);
}

std::string TqbkDS_pl009::ConvPartO() { return ConverterIPI({"CNPJProd_O03", "cSelo_O04", "qSelo_O05", "cEnq_O06"}); }

std::string TqbkDS_pl009::ConvPartNA() {
  return Envolver("ICMSUFDest", Doc("NA", {"vBCUFDest_NA03", "vBCFCPUFDest_NA04", "pFCPUFDest_NA05", "pICMSUFDest_NA07",
                                           "pICMSInter_NA09", "pICMSInterPart_NA11", "vFCPUFDest_NA13",
                                           "vICMSUFDest_NA15", "vICMSUFRemet_NA17"}));
}

std::string TqbkDS_pl009::ConvPartW() {
  // Compared with the totals of TqbkDS_pl008g, this list adds vFCP, vFCPST, vFCPSTRet and
  // vIPIDevol, each at its schema position. ISSQN still uses the 3.10 list.
  static const Nomes kTot = {"vBC_W03",       "vICMS_W04",       "vICMSDeson_W04a", "vFCPUFDest_W04c",
                             "vICMSUFDest_W04e", "vICMSUFRemet_W04g", "vFCP_W04h",   "vBCST_W05",
                             "vST_W06",       "vFCPST_W06a",     "vFCPSTRet_W06b",  "vProd_W07",
                             "vFrete_W08",    "vSeg_W09",        "vDesc_W10",       "vII_W11",
                             "vIPI_W12",      "vIPIDevol_W12a",  "vPIS_W13",        "vCOFINS_W14",
                             "vOutro_W15",    "vNF_W16",         "vTotTrib_W16a"};
  return ConverterTotal(Campos(kTot), kIssqn310);
}

std::string TqbkDS_pl009::ConvPartYA01() {
  TXmlDataSetNFe& ya01 = Parte("YA01");
  // vTroco is read from the first YA01 record at the end of this method. The payments are walked
  // in the separate part YA, so that walk does not move this position.
  ya01.First();
  std::string pagamentos = ConvPartYA();
  // The layout requires at least one detPag: a note without payment records states that nothing
  // is paid (code 90, "Sem pagamento") rather than writing an empty pag group.
  if (pagamentos.empty()) pagamentos = "<detPag><tPag>90</tPag><vPag>0.00</vPag></detPag>";
  // The change amount must follow the detPag entries. It is appended to the substitute entry as
  // well, so vTroco does not depend on there being payments.
  return "<pag>" + pagamentos + FormatarCampoPorNome(ya01, "vTroco_YA09") + "</pag>";
}

std::string TqbkDS_pl009::ConvPartYA() {
  TXmlDataSetNFe& ya = Parte("YA");
  std::string s;
  ParaCada(ya, [&] {
    // Payment fields and card data are formatted separately because card is a nested element that
    // closes detPag.
    std::string p = FormatarDocumento(ya, {"indPag_YA01b", "tPag_YA02", "xPag_YA02a", "vPag_YA03"});
    std::string card =
        Envolver("card", FormatarDocumento(ya, {"tpIntegra_YA04a", "CNPJ_YA05", "tBand_YA06", "cAut_YA07"}));
    // A record without payment fields is skipped along with its card data. If every record is
    // skipped, the result is empty and ConvPartYA01 writes its "90" entry instead.
    if (!p.empty()) s += "<detPag>" + p + card + "</detPag>";
  });
  return s;
}

std::string TqbkDS_pl009::ConvPartYB() {
  return Envolver("infIntermed", Doc("YB", {"CNPJ_YB02", "idCadIntTran_YB03"}));
}

std::string TqbkDS_pl009::ConvPartZD() {
  return Envolver("infRespTec", Doc("ZD", {"CNPJ_ZD02", "xContato_ZD04", "email_ZD05", "fone_ZD06", "idCSRT_ZD08",
                                           "hashCSRT_ZD09"}));
}

// ---- TqbkDS_pl009g ------------------------------------------------------------------------

std::string TqbkDS_pl009g::ConvPartN() {
  static const RegrasICMS r = regras400(true);
  return ConverterICMS(r);
}

std::string TqbkDS_pl009g::ConvPartR() {
  // The schema offers two ways to state the tax, base with percentage or quantity with unit value,
  // and both pairs are listed in order. The indicator new in this package comes last; COFINSST
  // below mirrors the group.
  return Envolver("PISST",
                  Campos({"vBC_R02", "pPIS_R03", "qBCProd_R04", "vAliqProd_R05", "vPIS_R06", "indSomaPISST_R07"}));
}

std::string TqbkDS_pl009g::ConvPartT() {
  return Envolver("COFINSST", Campos({"vBC_T02", "pCOFINS_T03", "qBCProd_T04", "vAliqProd_T05", "vCOFINS_T06",
                                      "indSomaCOFINSST_T07"}));
}

// ---- factory ------------------------------------------------------------------------------

std::unique_ptr<TqbkNFeCustomDataSet> CriarDocumentoNFe(TVersaoEsquema versao) {
  // The caller owns the returned object. There is no default label, so compilers that check
  // switches can report an enumerator without a case.
  switch (versao) {
    case pl_005a: return std::make_unique<TqbkDS_pl005a>();
    case pl_005b: return std::make_unique<TqbkDS_pl005b>();
    case pl_005c: return std::make_unique<TqbkDS_pl005c>();
    case pl_005d: return std::make_unique<TqbkDS_pl005d>();
    case pl_005f: return std::make_unique<TqbkDS_pl005f>();
    case pl_006e: return std::make_unique<TqbkDS_pl006e>();
    case pl_006f: return std::make_unique<TqbkDS_pl006f>();
    case pl_006g: return std::make_unique<TqbkDS_pl006g>();
    case pl_006i: return std::make_unique<TqbkDS_pl006i>();
    case pl_006j: return std::make_unique<TqbkDS_pl006j>();
    case pl_006m: return std::make_unique<TqbkDS_pl006m>();
    case pl_006n: return std::make_unique<TqbkDS_pl006n>();
    case pl_006p: return std::make_unique<TqbkDS_pl006p>();
    case pl_006q: return std::make_unique<TqbkDS_pl006q>();
    case pl_006r: return std::make_unique<TqbkDS_pl006r>();
    case pl_006s: return std::make_unique<TqbkDS_pl006s>();
    case pl_006t: return std::make_unique<TqbkDS_pl006t>();
    case pl_006u: return std::make_unique<TqbkDS_pl006u>();
    case pl_006v: return std::make_unique<TqbkDS_pl006v>();
    case pl_008a: return std::make_unique<TqbkDS_pl008a>();
    case pl_008b: return std::make_unique<TqbkDS_pl008b>();
    case pl_008c: return std::make_unique<TqbkDS_pl008c>();
    case pl_008d: return std::make_unique<TqbkDS_pl008d>();
    case pl_008e: return std::make_unique<TqbkDS_pl008e>();
    case pl_008f: return std::make_unique<TqbkDS_pl008f>();
    case pl_008g: return std::make_unique<TqbkDS_pl008g>();
    case pl_008h: return std::make_unique<TqbkDS_pl008h>();
    case pl_008i: return std::make_unique<TqbkDS_pl008i>();
    case pl_008i1: return std::make_unique<TqbkDS_pl008i1>();
    case pl_008i2: return std::make_unique<TqbkDS_pl008i2>();
    case pl_009: return std::make_unique<TqbkDS_pl009>();
    case pl_009g: return std::make_unique<TqbkDS_pl009g>();
  }
  // Reached for a value that matches no case, which then gets the newest layout instead of an
  // error. A version added to the enum but not to the switch would also end up here.
  return std::make_unique<TqbkDS_pl009g>();
}

}  // namespace fb::nfe
