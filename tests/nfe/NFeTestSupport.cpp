/*
 * Builds plain notes as lists of field names and values, writes them into a data set component,
 * then signs the resulting XML and checks it against a schema. Configurar comes first, since it
 * gives the component its schema version and dictionary; Preencher then writes the lists from
 * Cabecalho, Item and Icms00 through it. The infNFe text that comes out goes to Assinar, whose
 * result ErrosEsquema turns into a list of messages. Two objects are shared by the whole process,
 * the home folder and the signing certificate, each built on first use.
 */
#include "NFeTestSupport.h"

#include "common/Paths.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDicionarios.h"

#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/XmlSigner.h"

namespace nfetest {

namespace fs = std::filesystem;
using namespace fb::nfe;

namespace {

// The constructor body runs after the temporary folder exists, so the dictionaries have somewhere
// to go.
struct Ambiente {
  TempDir dir;
  Ambiente() {
    InstalarDicionariosNFe(dir.path());
    UsarPastaPrograma(dir.path().string());
  }
};

// Built on the first call and kept until the program ends. The program folder is therefore set
// only once something calls Home, directly or through Dicionario or Configurar.
Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

// An A1 certificate issued by a local test authority, loaded once.
struct Certificado {
  // Declared before the credential, so the folder is created first and removed last.
  TempDir dir;
  fb::platform::CredentialPtr credencial;
  Certificado() {
    auto ac = fb::platform::LocalCertificateAuthority::create(dir / "ac");
    // The number in the certificate is the one Cabecalho puts in CNPJ_C02, so signer and issuer
    // agree. Change both together.
    ac.issueA1(dir / "a1.pfx", "senha", "EMPRESA TESTE LTDA", "12345678000195");
    credencial = fb::platform::loadPkcs12File(dir / "a1.pfx", "senha");
  }
};

const fb::platform::Credential& credencial() {
  static Certificado c;
  return *c.credencial;
}

}  // namespace

const fs::path& Home() { return ambiente().dir.path(); }

std::string Dicionario(TVersaoManual versao, bool exportacao) {
  return CaminhoDicionarioNFe(Home(), versao, exportacao).string();
}

void Configurar(TqbkNFeDataSets& ds, TVersaoEsquema esquema, bool exportacao) {
  ds.SetVersaoEsquema(esquema);
  // Only two manual versions are used here: a schema whose manual is 5 or later takes the vm60
  // dictionary, and an earlier one takes vm50a.
  ds.SetXMLDicionario(Dicionario(VersaoManualPorEsquema(esquema, "") >= 5 ? vm60 : vm50a, exportacao));
}

// Pairs are written in list order, so when a field appears twice the later value stands. Nota
// relies on this to let a test's extra values override the defaults.
void Preencher(TqbkNFeDataSets& ds, const Valores& valores) {
  for (const auto& [campo, valor] : valores) ds.Campo(campo).SetAsString(valor);
}

// The totals are constants that fit exactly one Item with Icms00: products 100.00, ICMS 18.00, PIS
// 1.65, COFINS 7.60. They are not summed from the items, so a note with more items needs its
// totals passed as extras.
Valores Cabecalho(bool layout400) {
  Valores v = {
      {"versao_A02", layout400 ? "4.00" : "3.10"},
      {"cUF_B02", "35"},
      {"cNF_B03", "123"},
      {"natOp_B04", "VENDA DE MERCADORIA"},
      {"mod_B06", "55"},
      {"serie_B07", "1"},
      {"nNF_B08", "1234"},
      {"dhEmi_B09", "2019-05-10T10:00:00-03:00"},
      {"dhSaiEnt_B10", "2019-05-10T11:00:00-03:00"},
      {"tpNF_B11", "1"},
      {"idDest_B11a", "1"},
      {"cMunFG_B12", "3550308"},
      {"tpImp_B21", "1"},
      {"tpEmis_B22", "1"},
      {"tpAmb_B24", "2"},
      {"finNFe_B25", "1"},
      {"indFinal_B25a", "0"},
      {"indPres_B25b", "1"},
      {"procEmi_B26", "0"},
      {"CNPJ_C02", "12345678000195"},
      {"xNome_C03", "EMPRESA TESTE LTDA"},
      {"xFant_C04", "TESTE"},
      {"xLgr_C06", "RUA DAS FLORES"},
      {"nro_C07", "100"},
      {"xBairro_C09", "CENTRO"},
      {"cMun_C10", "3550308"},
      {"xMun_C11", "SAO PAULO"},
      {"UF_C12", "SP"},
      {"CEP_C13", "01001000"},
      {"cPais_C14", "1058"},
      {"xPais_C15", "BRASIL"},
      {"fone_C16", "1133334444"},
      {"IE_C17", "123456789012"},
      {"CRT_C21", "3"},
      {"CNPJ_E02", "98765432000198"},
      {"xNome_E04", "CLIENTE DE TESTE SA"},
      {"xLgr_E06", "AVENIDA BRASIL"},
      {"nro_E07", "2000"},
      {"xBairro_E09", "JARDIM"},
      {"cMun_E10", "3304557"},
      {"xMun_E11", "RIO DE JANEIRO"},
      {"UF_E12", "RJ"},
      {"CEP_E13", "20000000"},
      {"cPais_E14", "1058"},
      {"xPais_E15", "BRASIL"},
      {"indIEDest_E16a", "1"},
      {"IE_E17", "87654321"},
      {"email_E19", "cliente@example.com"},
      {"vBC_W03", "100.00"},
      {"vICMS_W04", "18.00"},
      {"vICMSDeson_W04a", "0.00"},
      {"vBCST_W05", "0.00"},
      {"vST_W06", "0.00"},
      {"vProd_W07", "100.00"},
      {"vFrete_W08", "0.00"},
      {"vSeg_W09", "0.00"},
      {"vDesc_W10", "0.00"},
      {"vII_W11", "0.00"},
      {"vIPI_W12", "0.00"},
      {"vPIS_W13", "1.65"},
      {"vCOFINS_W14", "7.60"},
      {"vOutro_W15", "0.00"},
      {"vNF_W16", "100.00"},
      {"vTotTrib_W16a", "10.00"},
      {"modFrete_X02", "9"},
  };
  // The two layouts differ in more than the version text: 4.00 gets four further totals, while
  // 3.10 gets the payment indicator instead.
  if (layout400) {
    v.insert(v.end(), {{"vFCP_W04h", "0.00"}, {"vFCPST_W06a", "0.00"}, {"vFCPSTRet_W06b", "0.00"},
                       {"vIPIDevol_W12a", "0.00"}});
  } else {
    v.push_back({"indPag_B05", "0"});
  }
  return v;
}

// The number changes only the item number, code and description: Item(2) gives 2, PROD2 and
// PRODUTO 2. Amounts stay the same, 1.0000 x 100.00 = 100.00, with PIS at 1.65% giving 1.65 and
// COFINS at 7.60% giving 7.60.
Valores Item(int numero) {
  const std::string n = std::to_string(numero);
  return {{"nItem_H02", n},
          {"cProd_I02", "PROD" + n},
          {"cEAN_I03", "SEM GTIN"},
          {"xProd_I04", "PRODUTO " + n},
          {"NCM_I05", "84713012"},
          {"CFOP_I08", "5102"},
          {"uCom_I09", "UN"},
          {"qCom_I10", "1.0000"},
          {"vUnCom_I10a", "100.0000000000"},
          {"vProd_I11", "100.00"},
          {"cEANTrib_I12", "SEM GTIN"},
          {"uTrib_I13", "UN"},
          {"qTrib_I14", "1.0000"},
          {"vUnTrib_I14a", "100.0000000000"},
          {"indTot_I17b", "1"},
          {"vTotTrib_M02", "10.00"},
          {"CST_Q06", "01"},
          {"vBC_Q07", "100.00"},
          {"pPIS_Q08", "1.65"},
          {"vPIS_Q09", "1.65"},
          {"CST_S06", "01"},
          {"vBC_S07", "100.00"},
          {"pCOFINS_S08", "7.60"},
          {"vCOFINS_S11", "7.60"}};
}

// 18% of the 100.00 base gives 18.00, the same figure as vICMS_W04 in Cabecalho.
Valores Icms00() {
  return {{"orig_N11", "0"}, {"CST_N12", "00"}, {"modBC_N13", "3"}, {"vBC_N15", "100.00"}, {"pICMS_N16", "18.00"},
          {"vICMS_N17", "18.00"}};
}

// Expects the bare infNFe element, because the NFe wrapper and its namespace are added here. The
// signature reference takes the Id found in that text.
std::string Assinar(const std::string& infNFe) {
  fb::platform::SignatureOptions opcoes;
  opcoes.elementName = "infNFe";
  opcoes.referenceId = fb::nfe::TqbkNFeXmlUtils::ObterIdXml(infNFe, "");
  return fb::platform::signXml("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + infNFe + "</NFe>", opcoes,
                               credencial());
}

// Unlike Assinar, adds no wrapper: the document is signed as given, and the Id is read from the
// named element.
std::string AssinarElemento(const std::string& xml, const std::string& elemento) {
  fb::platform::SignatureOptions opcoes;
  opcoes.elementName = elemento;
  opcoes.referenceId = fb::nfe::TqbkNFeXmlUtils::ObterAtributoXml(xml, elemento, "Id", "");
  return fb::platform::signXml(xml, opcoes, credencial());
}

// An empty result means the document is valid. Otherwise each entry is the line and the message,
// such as "12: " followed by the text.
std::vector<std::string> ErrosEsquemaArquivo(const std::string& xml, const std::string& xsdRelativo) {
  auto schema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / xsdRelativo);
  auto doc = fb::xml::Document::parse(xml);
  std::vector<std::string> out;
  for (const auto& e : schema->validate(doc)) out.push_back(std::to_string(e.line) + ": " + e.message);
  return out;
}

std::vector<std::string> ErrosEsquema(const std::string& nfeAssinada, bool layout400) {
  return ErrosEsquemaArquivo(nfeAssinada,
                             layout400 ? "nfe/PL_009_V4/nfe_v4.00.xsd" : "nfe/PL_008i2/nfe_v3.10.xsd");
}

// Puts one error on each line for a test's failure output; an empty list gives an empty string.
std::string Juntar(const std::vector<std::string>& erros) {
  std::string s;
  for (const auto& e : erros) s += e + "\n";
  return s;
}

}  // namespace nfetest
