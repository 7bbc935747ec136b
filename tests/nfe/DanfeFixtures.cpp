/*
 * Builds the NF-e documents the print tests read: signed notes, notes with their protocol, events
 * and summaries, all as XML text. A note starts as dataset fields in NFeAssinada, is saved and
 * signed there, and NFeProc then wraps it with a protocol that repeats its key and digest.
 * NotaRica and NotaItens keep finished notes for the whole run, so the costly building and signing
 * is done once. Events follow a similar path: a signed request, joined on demand with an unsigned
 * reply. CompararJsonGuardado checks printed JSON against files kept in the source tree, or
 * rewrites them.
 */
#include "DanfeFixtures.h"

#include "NFeTestSupport.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace nfetest {

namespace fs = std::filesystem;
using namespace fb::nfe;

namespace {

// Declared on each root element built by hand here, including the event that gets signed.
constexpr const char* kNs = "http://www.portalfiscal.inf.br/nfe";

// Binary mode keeps line endings untouched, so the byte positions reported later match the file. A
// file that cannot be opened reads as an empty string.
std::string lerArquivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens a repeated group, fills it and saves it. It suits groups without children; a group that
// holds others must stay open while they are added, as DI does in itemRico.
void parte(TqbkNFeDataSets& ds, const std::string& nome, const Valores& v) {
  ds.IncluirParte(nome);
  Preencher(ds, v);
  ds.SalvarParte(nome);
}

// The fields of the rich note's header and its repeated groups.
void cabecalhoRico(TqbkNFeDataSets& ds) {
  // Some totals repeat values from itemRico: vFCP 2.00 is item 4, vII 50.00 item 3 and vICMSDeson
  // 3.00 item 5. The invoice of 6000.00 equals the three installments and the two payments below.
  // Change these values together.
  Preencher(ds, {{"modFrete_X02", "0"},
                 {"vFCP_W04h", "2.00"},
                 {"vICMSUFDest_W04e", "12.34"},
                 {"vFCPUFDest_W04c", "0.00"},
                 {"vICMSUFRemet_W04g", "1.50"},
                 {"vICMSDeson_W04a", "3.00"},
                 {"vII_W11", "50.00"},
                 {"xFant_C04", "TESTE & FILHOS"},
                 {"xCpl_E08", "SALA 5"},
                 {"fone_E16", "2133334444"},
                 // carrier and vehicle
                 {"CNPJ_X04", "11222333000181"},
                 {"xNome_X06", "TRANSPORTES RAPIDOS LTDA"},
                 {"IE_X07", "111222333444"},
                 {"xEnder_X08", "RODOVIA BR 116 KM 10"},
                 {"xMun_X09", "GUARULHOS"},
                 {"UF_X10", "SP"},
                 // pick-up and delivery places
                 {"CNPJ_F02", "12345678000195"},
                 {"xNome_F02b", "DEPOSITO CENTRAL"},
                 {"xLgr_F03", "RUA DO DEPOSITO"},
                 {"nro_F04", "10"},
                 {"xBairro_F06", "INDUSTRIAL"},
                 {"cMun_F07", "3550308"},
                 {"xMun_F08", "SAO PAULO"},
                 {"UF_F09", "SP"},
                 {"CPF_G02a", "12345678909"},
                 {"xNome_G02b", "JOÃO DA SILVA"},
                 {"xLgr_G03", "RUA DA ENTREGA"},
                 {"nro_G04", "20"},
                 {"xCpl_G05", "FUNDOS"},
                 {"xBairro_G06", "CENTRO"},
                 {"cMun_G07", "3304557"},
                 {"xMun_G08", "RIO DE JANEIRO"},
                 {"UF_G09", "RJ"},
                 // invoice
                 {"nFat_Y03", "123"},
                 {"vOrig_Y04", "6000.00"},
                 {"vDesc_Y05", "0.00"},
                 {"vLiq_Y06", "6000.00"},
                 {"vTroco_YA09", "0.00"},
                 // complementary information (long, with accents and a character to escape)
                 {"infAdFisco_Z02", "Documento emitido por ME ou EPP optante pelo Simples Nacional."},
                 {"infCpl_Z03",
                  "Pedido 4711 - entrega agendada com o setor de recebimento. Não aceitamos devoluções após 7 dias "
                  "da entrega & a garantia segue as condições do contrato nº 12/2019. Informações adicionais: "
                  "produto frágil, manusear com cuidado; empilhamento máximo de 5 caixas. Ação promocional válida "
                  "até o fim do mês, conforme regulamento disponível no sítio do emitente. Obrigado pela "
                  "preferência e volte sempre à nossa loja."}});
  // references of the five kinds
  parte(ds, "NREF", {{"refNFe_BA02", "35190512345678000195550010000012301000012304"}});
  // Each reference is a part of its own that fills only the fields of its kind. The producer's
  // reference below is identified by a CPF, where this one uses a CNPJ.
  parte(ds, "NREF", {{"cUF_BA04", "35"}, {"AAMM_BA05", "1904"}, {"CNPJ_BA06", "12345678000195"},
                     {"mod_BA07", "01"}, {"serie_BA08", "1"}, {"nNF_BA09", "555"}});
  parte(ds, "NREF", {{"cUF_BA11", "35"}, {"AAMM_BA12", "1903"}, {"CPF_BA14", "12345678909"},
                     {"IE_BA15", "ISENTO"}, {"mod_BA16", "04"}, {"serie_BA17", "0"}, {"nNF_BA18", "777"}});
  parte(ds, "NREF", {{"mod_BA21", "2D"}, {"nECF_BA22", "12"}, {"nCOO_BA23", "345678"}});
  parte(ds, "NREF", {{"refCTe_BA19", "35190511222333000181570010000001231000001238"}});
  // a trailer in the vehicle group, two volumes, three installments, two payments
  Preencher(ds, {{"placa_X19", "ABC1234"}, {"UF_X20", "SP"}, {"RNTC_X21", "12345678"}});
  // The two volumes differ in size on purpose of contrast: weights of 1.500 and 1.750 here, and
  // above a thousand in the next one.
  parte(ds, "VOL", {{"qVol_X27", "2"}, {"esp_X28", "CAIXA"}, {"marca_X29", "ACME"}, {"nVol_X30", "1-2"},
                    {"pesoL_X31", "1.500"}, {"pesoB_X32", "1.750"}});
  parte(ds, "VOL", {{"qVol_X27", "1"}, {"esp_X28", "PALETE"}, {"marca_X29", "ACME"}, {"nVol_X30", "3"},
                    {"pesoL_X31", "1000.250"}, {"pesoB_X32", "1020.000"}});
  // Gives 001 to 003, due on 2019-06-10, 2019-07-10 and 2019-08-10, 3 x 2000.00 in all. The month
  // is a "0" plus 5 + i, so it holds only up to i = 4.
  for (int i = 1; i <= 3; ++i)
    parte(ds, "DUP", {{"nDup_Y08", "00" + std::to_string(i)},
                      {"dVenc_Y09", "2019-0" + std::to_string(5 + i) + "-10"},
                      {"vDup_Y10", "2000.00"}});
  // The first payment carries only its type and value. The second also fills the card fields, and
  // together they make 4500.00 + 1500.00 = 6000.00.
  parte(ds, "YA", {{"indPag_YA01b", "1"}, {"tPag_YA02", "15"}, {"vPag_YA03", "4500.00"}});
  parte(ds, "YA", {{"indPag_YA01b", "0"}, {"tPag_YA02", "03"}, {"vPag_YA03", "1500.00"}, {"tpIntegra_YA04a", "1"},
                   {"CNPJ_YA05", "01027058000191"}, {"tBand_YA06", "01"}, {"cAut_YA07", "AUT123"}});
  parte(ds, "OBSCONT", {{"xCampo_Z05", "Vendedor"}, {"xTexto_Z06", "MARIA"}});
  // The angle brackets are raw text here, like the "&" in the complementary information, so the
  // note must carry them escaped.
  parte(ds, "OBSCONT", {{"xCampo_Z05", "Pedido"}, {"xTexto_Z06", "4711 <urgente>"}});
}

// The item's own groups for the rich note: item 1 traceability with an ANVISA code, item 2 a new
// vehicle, item 3 two import declarations (with additions), item 4 FCP and a relieved ICMS.
void itemRico(TqbkNFeDataSets& ds, int n) {
  // Called while the item is still open, after its common fields are set. Items from 6 on match no
  // branch and keep just those fields.
  if (n == 1) {
    Preencher(ds, {{"infAdProd_V01", "Lote controlado"}});
    // Two lots for one item. Only the first has cAgreg, so both the filled and the absent case
    // occur.
    parte(ds, "I80", {{"nLote_I81", "L001"}, {"qLote_I82", "10.000"}, {"dFab_I83", "2019-01-15"},
                      {"dVal_I84", "2021-01-15"}, {"cAgreg_I85", "789"}});
    parte(ds, "I80", {{"nLote_I81", "L002"}, {"qLote_I82", "5.000"}, {"dFab_I83", "2019-02-15"},
                      {"dVal_I84", "2021-02-15"}});
    // In this note K carries the ANVISA code and the price. The medicine notes in NFeAssinada use
    // the same part for lots instead.
    parte(ds, "K", {{"cProdANVISA_K01a", "1234567890123"}, {"vPMC_K06", "45.90"}});
  } else if (n == 2) {
    // A single J part with the full set of vehicle fields for item 2.
    parte(ds, "J", {{"tpOp_J02", "1"}, {"chassi_J03", "9BWZZZ377VT004251"}, {"cCor_J04", "01"},
                    {"xCor_J05", "BRANCO"}, {"pot_J06", "110"}, {"cilin_J07", "1600"}, {"pesoL_J08", "1050"},
                    {"pesoB_J09", "1100"}, {"nSerie_J10", "123456789"}, {"tpComb_J11", "16"},
                    {"nMotor_J12", "MOTOR123"}, {"CMT_J13", "1500"}, {"dist_J14", "2500"}, {"anoMod_J16", "2019"},
                    {"anoFab_J17", "2019"}, {"tpPint_J18", "S"}, {"tpVeic_J19", "06"}, {"espVeic_J20", "1"},
                    {"VIN_J21", "N"}, {"condVeic_J22", "1"}, {"cMod_J23", "123456"}, {"cCorDENATRAN_J24", "16"},
                    {"lota_J25", "5"}, {"tpRest_J26", "0"}});
  } else if (n == 3) {
    Preencher(ds, {{"vBC_P02", "100.00"}, {"vDespAdu_P03", "10.00"}, {"vII_P04", "50.00"}, {"vIOF_P05", "1.00"}});
    // Opened by hand because the ADI parts belong inside it: they are saved one by one first, and
    // SalvarParte("DI") closes the declaration last. Using parte() would close it before its
    // additions.
    ds.IncluirParte("DI");
    Preencher(ds, {{"nDI_I19", "1900001"}, {"dDI_I20", "2019-04-01"}, {"xLocDesemb_I21", "SANTOS"},
                   {"UFDesemb_I22", "SP"}, {"dDesemb_I23", "2019-04-05"}, {"tpViaTransp_I23a", "1"},
                   {"vAFRMM_I23b", "25.50"}, {"tpIntermedio_I23c", "1"}, {"cExportador_I24", "EXP01"}});
    // The first addition has a discount and no nDraw, and the second has nDraw and no discount.
    parte(ds, "ADI", {{"nAdicao_I26", "1"}, {"nSeqAdic_I27", "1"}, {"cFabricante_I28", "FAB01"},
                      {"vDescDI_I29", "5.00"}});
    parte(ds, "ADI", {{"nAdicao_I26", "2"}, {"nSeqAdic_I27", "2"}, {"cFabricante_I28", "FAB02"}, {"nDraw_I29a", "20190000001"}});
    ds.SalvarParte("DI");
    // The second declaration covers the other case: tpIntermedio 2 with the third party's CNPJ and
    // state, no vAFRMM, and a single addition.
    ds.IncluirParte("DI");
    Preencher(ds, {{"nDI_I19", "1900002"}, {"dDI_I20", "2019-04-02"}, {"xLocDesemb_I21", "PARANAGUA"},
                   {"UFDesemb_I22", "PR"}, {"dDesemb_I23", "2019-04-06"}, {"tpViaTransp_I23a", "1"},
                   {"tpIntermedio_I23c", "2"}, {"CNPJ_I23d", "11222333000181"}, {"UFTerceiro_I23e", "PR"},
                   {"cExportador_I24", "EXP02"}});
    parte(ds, "ADI", {{"nAdicao_I26", "1"}, {"nSeqAdic_I27", "3"}, {"cFabricante_I28", "FAB03"}});
    ds.SalvarParte("DI");
  } else if (n == 4) {
    // Rate 2.0000 and value 2.00. The same value stands as the FCP total in the rich header.
    Preencher(ds, {{"pFCP_N17b", "2.0000"}, {"vFCP_N17c", "2.00"}, {"infAdProd_V01", "Item com FCP"}});
  } else if (n == 5) {
    // The relieved ICMS sits on item 5. NFeAssinada applies this after Icms00(), so for a field
    // that both set, the value here is the last one written.
    Preencher(ds, {{"CST_N12", "20"}, {"pRedBC_N14", "10.0000"}, {"vICMSDeson_N28a", "3.00"},
                   {"motDesICMS_N28", "9"}});
  }
}

}  // namespace

// The root comes from the FISCO_SOURCE_DIR macro, fixed at compile time, so the files read and
// rewritten are those in the source tree.
fs::path PastaJsonImpressao() { return fs::path(FISCO_SOURCE_DIR) / "tests" / "nfe" / "data" / "print"; }

// An empty result means equal. Otherwise the text says that the file is missing, or shows where
// the two first differ.
std::string CompararJsonGuardado(const std::string& nome, const std::string& json) {
  const fs::path arquivo = PastaJsonImpressao() / nome;
  const char* gravar = std::getenv("FISCO_GRAVAR_JSON");
  // With the variable set to exactly "1" the file is written and success returned, so nothing is
  // compared in that run. Other values leave the comparison on.
  if (gravar && std::string(gravar) == "1") {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo, std::ios::binary) << json;
    return {};
  }
  if (!fs::exists(arquivo)) return "missing " + arquivo.string();
  const std::string guardado = lerArquivo(arquivo);
  if (guardado == json) return {};
  // Ends at the first differing byte, or at the end of the shorter text when one is the beginning
  // of the other.
  std::size_t i = 0;
  while (i < guardado.size() && i < json.size() && guardado[i] == json[i]) ++i;
  // Starts the excerpt up to 120 bytes before the difference. For i = 500 it shows 240 bytes from
  // 380, and for i = 50 it starts at 0. As de never passes i, both substr calls stay within range.
  const std::size_t de = i > 120 ? i - 120 : 0;
  return nome + " differs at byte " + std::to_string(i) + "\nkept: ..." + guardado.substr(de, 240) +
         "\ngot:  ..." + json.substr(de, 240);
}

// Header first, then the items one by one, then Salvar and the signature. Later Preencher calls
// adjust what the common sets wrote, so their order matters.
std::string NFeAssinada(const OpcoesNota& o) {
  TqbkNFeDataSets ds;
  Configurar(ds, o.layout400 ? pl_009 : pl_008i2);
  // Starts from an empty batch, so that back() at the end is the note saved here.
  ds.GetLoteNFe().clear();
  ds.Incluir();
  Preencher(ds, Cabecalho(o.layout400));
  // The caller's choices come after the common header, which would otherwise have the last word on
  // these fields.
  Preencher(ds, {{"tpEmis_B22", o.tpEmis}, {"nNF_B08", o.nNF}, {"cNF_B03", o.cNF}, {"UF_E12", o.ufDest}});
  // The contingency time and its reason go in together, and only when the caller gives a reason.
  if (!o.xJust.empty())
    Preencher(ds, {{"dhCont_B28", "2019-05-10T09:00:00-03:00"}, {"xJust_B29", o.xJust}});
  if (o.rica) cabecalhoRico(ds);
  // Items count from 1, the numbering itemRico uses to choose its groups.
  for (int n = 1; n <= o.itens; ++n) {
    ds.IncluirItem();
    Preencher(ds, Item(n));
    Preencher(ds, Icms00());
    // Notes in the older layout leave both EAN fields blank, replacing whatever the common item
    // set.
    if (!o.layout400) Preencher(ds, {{"cEAN_I03", ""}, {"cEANTrib_I12", ""}});
    if (o.rica) itemRico(ds, n);
    // Two medicine lots, on the first item only. This is the K form with lot fields, filled apart
    // from the rich data.
    if (o.medicamentos && n == 1) {
      parte(ds, "K", {{"nLote_K02", "MED01"}, {"qLote_K03", "100.000"}, {"dFab_K04", "2019-01-10"},
                      {"dVal_K05", "2020-01-10"}, {"vPMC_K06", "12.50"}});
      parte(ds, "K", {{"nLote_K02", "MED02"}, {"qLote_K03", "50.000"}, {"dFab_K04", "2019-02-10"},
                      {"dVal_K05", "2020-02-10"}, {"vPMC_K06", "12.50"}});
    }
  }
  // Comes after the rich header, so a rich note in the older layout ends with modFrete 1, not the
  // 0 set there.
  if (!o.layout400) Preencher(ds, {{"modFrete_X02", "1"}});
  ds.Salvar();
  // Signing works on the saved XML, so no field may change after Salvar.
  return Assinar(ds.GetLoteNFe().back());
}

std::string NFeProc(const std::string& nfe, const std::string& cStat, const std::string& xMotivo,
                    const std::string& nProt) {
  // The version is read from the note's text, so the wrapper and protocol carry the same one.
  // Anything without versao="4.00" counts as 3.10.
  const bool v400 = nfe.find("versao=\"4.00\"") != std::string::npos;
  const std::string versao = v400 ? "4.00" : "3.10";
  std::string corpo = nfe;
  // An XML declaration is allowed only at the start of a document, so it must go before the note
  // is placed inside nfeProc. The rest is kept as signed, apart from outer blanks.
  if (corpo.rfind("<?", 0) == 0) corpo.erase(0, corpo.find("?>") + 2);
  corpo = fb::trim(corpo);
  // Key and digest are taken from the note itself, so the protocol belongs to it. Status, reason
  // and protocol number come from the caller and go in unescaped.
  return std::string("<nfeProc xmlns=\"") + kNs + "\" versao=\"" + versao + "\">" + corpo + "<protNFe versao=\"" +
         versao + "\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" +
         ObterChaveInfNFe(nfe) + "</chNFe><dhRecbto>2019-05-10T10:05:00-03:00</dhRecbto><nProt>" + nProt +
         "</nProt><digVal>" + ObterValorTag("DigestValue", nfe) + "</digVal><cStat>" + cStat + "</cStat><xMotivo>" +
         xMotivo + "</xMotivo></infProt></protNFe></nfeProc>";
}

// Built on first use and kept until the program ends, so the reference stays valid. The 60 items
// include the five special ones from itemRico.
const std::string& NotaRica() {
  static const std::string nota = [] {
    OpcoesNota o;
    o.rica = true;
    o.itens = 60;
    return NFeProc(NFeAssinada(o));
  }();
  return nota;
}

// One plain note per item count, built when first asked for. A std::map does not move its elements
// on insertion, so references returned earlier stay valid when other counts are added.
const std::string& NotaItens(int itens) {
  static std::map<int, std::string> notas;
  auto it = notas.find(itens);
  if (it == notas.end()) {
    OpcoesNota o;
    o.itens = itens;
    it = notas.emplace(itens, NFeProc(NFeAssinada(o))).first;
  }
  return it->second;
}

namespace {

// Does for events what NFeProc does for notes: drops the declaration and outer blanks, so the
// element can be placed inside another.
std::string semDeclaracao(std::string xml) {
  if (xml.rfind("<?", 0) == 0) xml.erase(0, xml.find("?>") + 2);
  return fb::trim(xml);
}

// The Id is "ID", the event type, the key and the sequence in two digits: 1 gives "01" and 12
// gives "12". det goes in as raw XML and must already be escaped. The signature covers infEvento,
// so its content must be complete before AssinarElemento.
std::string evento(const std::string& chave, const std::string& tpEvento, int seq, const std::string& det) {
  const std::string id = "ID" + tpEvento + chave + (seq < 10 ? "0" : "") + std::to_string(seq);
  return semDeclaracao(AssinarElemento(
      std::string("<evento xmlns=\"") + kNs + "\" versao=\"1.00\"><infEvento Id=\"" + id +
          "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ><chNFe>" + chave +
          "</chNFe><dhEvento>2019-05-11T09:00:00-03:00</dhEvento><tpEvento>" + tpEvento + "</tpEvento><nSeqEvento>" +
          std::to_string(seq) + "</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">" + det +
          "</detEvento></infEvento></evento>",
      "infEvento"));
}

// The reply is not signed and reports status 135 each time. dest is raw XML for the receiver's
// document and may be empty, which leaves the element out.
std::string retorno(const std::string& chave, const std::string& tpEvento, const std::string& xEvento, int seq,
                    const std::string& nProt, const std::string& dest, const std::string& dhReg) {
  return std::string("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP_EVENTOS_PL_100</verAplic>"
                     "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
                     "<chNFe>") +
         chave + "</chNFe><tpEvento>" + tpEvento + "</tpEvento><xEvento>" + xEvento + "</xEvento><nSeqEvento>" +
         std::to_string(seq) + "</nSeqEvento>" + dest + "<dhRegEvento>" + dhReg + "</dhRegEvento><nProt>" + nProt +
         "</nProt></infEvento></retEvento>";
}

}  // namespace

// nProtNota is the protocol of the note being cancelled, while the reply has a number of its own.
// The reason holds accents and an escaped "&" for the reader to decode.
std::string Cancelamento(const std::string& chave, bool comRetorno, const std::string& nProtNota) {
  const std::string ev = evento(chave, "110111", 1,
                                "<descEvento>Cancelamento</descEvento><nProt>" + nProtNota +
                                    "</nProt><xJust>Erro na digitação do pedido &amp; do cliente</xJust>");
  // Without a reply the result is the bare signed event, with no procEventoNFe around it.
  if (!comRetorno) return ev;
  return std::string("<procEventoNFe xmlns=\"") + kNs + "\" versao=\"1.00\">" + ev +
         retorno(chave, "110111", "Cancelamento registrado", 1, "135190000000099", "", "2019-05-11T09:00:05-03:00") +
         "</procEventoNFe>";
}

// correcao is inserted as it comes, so the caller must escape it. An empty cpfDest gives a
// receiver with a fixed CNPJ; otherwise the CPF takes its place.
std::string CartaCorrecao(const std::string& chave, int seq, const std::string& correcao, const std::string& cpfDest) {
  const std::string ev = evento(
      chave, "110110", seq,
      "<descEvento>Carta de Correcao</descEvento><xCorrecao>" + correcao +
          "</xCorrecao><xCondUso>A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, "
          "de 15 de dezembro de 1970 e pode ser utilizada para regularizacao de erro ocorrido na emissao de documento "
          "fiscal, desde que o erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto "
          "tais como: base de calculo, aliquota, diferenca de preco, quantidade, valor da operacao ou da prestacao; "
          "II - a correcao de dados cadastrais que implique mudanca do remetente ou do destinatario; III - a data de "
          "emissao ou de saida.</xCondUso>");
  const std::string dest = cpfDest.empty() ? "<CNPJDest>98765432000198</CNPJDest>" : "<CPFDest>" + cpfDest + "</CPFDest>";
  // Number and time follow the sequence: 1 gives 2019-05-11T14:30:01 and 3 gives
  // 2019-05-13T14:30:03. Sequence 2 is set to midnight instead. The digits are simply appended, so
  // only 1 to 9 give a proper date and time.
  return std::string("<procEventoNFe xmlns=\"") + kNs + "\" versao=\"1.00\">" + ev +
         retorno(chave, "110110", "Carta de Correcao registrada", seq, "13519000000010" + std::to_string(seq), dest,
                 seq == 2 ? "2019-05-12T00:00:00-03:00" : "2019-05-1" + std::to_string(seq) + "T14:30:0" +
                                                              std::to_string(seq) + "-03:00") +
         "</procEventoNFe>";
}

// A summary built from fixed text, with just the key, value and name from the caller, inserted
// unescaped. Its digest is a constant, not computed from the note the key belongs to.
std::string Resumo(const std::string& chave, const std::string& vNF, const std::string& xNome) {
  return std::string("<resNFe xmlns=\"") + kNs + "\" versao=\"1.01\"><chNFe>" + chave +
         "</chNFe><CNPJ>12345678000195</CNPJ><xNome>" + xNome +
         "</xNome><IE>123456789012</IE><dhEmi>2019-05-10T00:00:00-03:00</dhEmi><tpNF>1</tpNF><vNF>" + vNF +
         "</vNF><digVal>vFL68WETQ+mvj1aJAMDx+oVi928=</digVal><dhRecbto>2019-05-10T10:05:00-03:00</dhRecbto><nProt>"
         "135190000000001</nProt><cSitNFe>1</cSitNFe></resNFe>";
}

// Passes both arguments on unchanged and returns the list of schema errors as it comes.
std::vector<std::string> Erros(const std::string& xml, const std::string& xsd) { return ErrosEsquemaArquivo(xml, xsd); }

}  // namespace nfetest
