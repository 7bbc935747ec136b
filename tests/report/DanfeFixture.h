// Print data of the NF-e documents as the print-data objects write it: the DANFE datasets
// ("Dados" with its details) and the single "Dados" of the correction letter, the cancellation
// and the summary, with their field names and order. The tables also say which fields the
// layouts may bind.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"

namespace danfetest {

// Field order here is the order registro writes the master record in, and every name gets an entry
// even when a test gives it no value. A value keyed by a name absent from this list is dropped
// without an error, so a new field has to be added here before danfeJson can carry it.
inline const std::vector<std::string> kDados = {
    "CodBarra", "CodBarraDadosNFe", "NatOper", "Serie", "DtEmissao", "DtSaida", "nNF", "nTpNF", "tpEmis", "EmitNome",
    "EmitCNPJ", "EmitIE", "EmitIEST", "EmitLogradouro", "EmitEnd", "EmitNumero", "EmitBairro", "EmitMun", "EmitUF",
    "EmitCep", "EmitIM", "EmitFone", "EmitPais", "EmitFantasia", "EmitCRT", "LogotipoEmitente", "DestNome", "DestCNPJ",
    "DestIE", "DestIndIE", "DestLogradouro", "DestEnd", "DestNumero", "DestBairro", "DestMun", "DestUF", "DestCep",
    "DestFoneFax", "DestPais", "DestEmail", "BaseCalcIcms", "ValorIcms", "BaseCalcIcmsSubs", "ValorIcmsSubs",
    "ValorIcmsDeson", "ValorFCP", "ValorFCPST", "ValorFCPSTRet", "ValorTotProd", "ValorFrete", "ValorSeguro", "Desconto",
    "OutrasDesp", "ValorIPI", "ValorIPIDevol", "ValorII", "ValorTotNota", "BaseCalcISSQN", "ValorTotServ",
    "ValorTotISSQN", "ValorTotCOFINS", "ValorTotPIS", "ValorTotTrib", "vISSRet", "TraModFrete", "TraCNPJ", "TraNome",
    "TraIE", "TraEnd", "TraMun", "TraUF", "TraDescMod", "VeiCodigoANTT", "VeiPlaca", "VeiUF", "VolQuantidade",
    "VolEspecie", "VolMarca", "VolNumeracao", "VolPesoBruto", "VolPesoLiquido", "ContinuaObsContribuinte",
    "ObsContribuinte", "nProt", "dhRecbto", "nProtEpec", "FraseHomologacao", "FraseContingencia", "DestComplemento",
    "EmitComplemento", "IdentCampo", "ContCampo", "EntCNPJ", "EntEnd", "EntNumero", "EntComplemento", "EntBairro",
    "EntMun", "EntUF", "JustContingencia", "dhContingencia", "hSaida", "indPag", "imprimirDuplicata", "vICMSUFDest",
    "vFCPUFDest", "vICMSUFRemet", "TarjaCancelada", "vRetPIS", "vRetCOFINS", "vRetCSLL", "vBCIRRF", "vIRRF",
    "vBCRetPrev", "vRetPrev", "vTroco", "imprimirLocalRetiradaEntrega", "xMsg", "ConfigTextoRodapeEsq",
    "ConfigTextoRodapeDir", "TarjaDenegada", "cNF", "TotalItemBCalcIcms", "TotalItemBCalcPIS", "TotalItemBCalcCOFINS",
    "TotalItemBCalcIcmsST", "TotalItemBcalcFCP", "TotalItemBcalcFCPST", "TotalItemBcalcFCPSTRet", "TotalItemVBcEfet",
    "TotalItemVBCSTRet", "TotalItemIIvBC", "EmailEmitente", "InformacoesComplementares", "cStat"};

// An item record links both ways: nNF ties it to its note, and Item is the value its own lot and
// vehicle records repeat. Both must stay in the list and be filled for each item.
inline const std::vector<std::string> kItens = {
    "nNF", "Item", "ItemCodigo", "ItemEAN", "ItemNCM", "ItemCEST", "ItemDescricao", "ItemCST", "ItemORIG", "ItemCFOP",
    "ItemUnidade", "ItemQuantidade", "ItemVUnit", "ItemUnidadeTributada", "ItemQuantidadeTributada",
    "ItemVUnitTributado", "ItemVTotal", "ItemEANTributada", "ItemBCalcIcms", "ItemVIcms", "ItemVIPI", "ItemPDevol",
    "ItemVIPIDevol", "ItemAliqIcms", "ItemAliqIPI", "ItemObs", "ItemNLote", "ItemQLote", "ItemDFab", "ItemDVal",
    "ItemVPMC", "ItemCProdANVISA", "ItemClEnq", "ItemCNPJProd", "ItemCSelo", "ItemQCelo", "ItemCEnq", "ItemVPIS",
    "ItemBCalcPIS", "ItemAliqPIS", "ItemCSTPIS", "ItemQBCProdPIS", "ItemVAliqProdPIS", "ItemVCOFINS",
    "ItemBCalcCOFINS", "ItemAliqCOFINS", "ItemCSTCOFINS", "ItemQBCProdCOFINS", "ItemVAliqProdCOFINS",
    "ItemBCalcIcmsST", "ItemAliqIcmsST", "ItemVIcmsST", "ItemVDesc", "ItemVSeg", "ItemVFrete", "ItemVOutro",
    "ItemVTotTrib", "ItemNFCI", "ItemPedido", "ItemIIVBC", "ItemIIvIOF", "ItemIIvDespAdu", "ItemIIvII", "ItemEX_TIPI",
    "ItemNumeroPed", "ItemPercMargemValorAdiICMSST", "ItemVIcmsDesonerado", "ItemMotivoDesoneracaoICMS",
    "ItemBcalcFCP", "ItemAliqFCP", "ItemVFCP", "ItemPRedBcEfet", "ItemVBcEfet", "ItemPImcsEfet", "ItemVIcmsEfet",
    "ItemBcalcFCPST", "ItemAliqFCPST", "ItemVFCPST", "ItemBcalcFCPSTRet", "ItemAliqFCPSTRet", "ItemVFCPSTRet",
    "ItemAliqSuport", "ItemXMotivoIsencao", "ItemVBCSTRet", "ItemVICMSSubstituto"};

// Keyed by dataset name, with the linking field first in each list: nNF for datasets under the
// note, Item for those under an item. The map sorts by name, so the order of datasets in the JSON
// comes from danfeJson, not from here. DadosItens has no entry because its fields are kItens;
// looking it up with at() would throw.
inline const std::map<std::string, std::vector<std::string>> kDetalhes = {
    {"vol", {"nNF", "VolQuantidade", "VolEspecie", "VolMarca", "VolNumeracao", "VolPesoBruto", "VolPesoLiquido"}},
    {"DadosCobranca", {"nNF", "NumDuplicata", "DtVencimento", "ValorDuplicata", "Handle_Duplicata"}},
    {"DadosFatura", {"nNF", "NumeroFatura", "valorOriginalFatura", "ValorDesconto", "ValorLiquido"}},
    {"DadosLotesMedicamento", {"Item", "nLote", "qLote", "dFab", "dVal", "vPMC"}},
    {"DadosLotesRastreabilidade", {"Item", "nLote", "qLote", "dFab", "dVal", "cAgreg"}},
    {"DadosVeiculosNovos", {"Item", "tpOp", "chassi", "cCor", "xCor", "pot", "pesoL", "pesoB", "nSerie", "tpComb",
                            "nMotor", "CMT", "dist", "RENAVAM", "anoMod", "anoFab", "tpPint", "tpVeic", "espVeic", "VIN",
                            "condVeic", "cMod", "cilin", "lota", "cCorDENATRAN"}},
    {"DadosNFeReferenciada", {"nNF", "ChaveNFeRef"}},
    {"DadosObsCont", {"nNF", "xCampo", "xTexto"}},
    {"DadosLocalRetirada", {"nNF", "CnpjCpf", "xNome", "xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP",
                            "cPais", "xPais", "fone", "email", "IE"}},
    {"DadosLocalEntrega", {"nNF", "CnpjCpf", "xNome", "xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP",
                           "cPais", "xPais", "fone", "email", "IE"}},
    {"DadosPagamento", {"nNF", "indPag", "tPag", "xPag", "vPag", "tpIntegra", "CNPJ", "tBand", "cAut"}},
};

// This list and the next two are meant for single-record data without details, the shape
// eventoJson writes. Names differ between them: a value keyed chNFe is written with kCCe or
// kResumo but silently dropped with kCanc, which has ChaveNFe.
inline const std::vector<std::string> kCCe = {"CNPJ", "chNFe", "nProt", "dhRegEvento", "nSeqEvento",
                                              "xCorrecao", "cOrgao", "LogotipoEmitente", "CPFCNPJDest"};
inline const std::vector<std::string> kCanc = {"ChaveCancelamento", "CodOrgao", "ChaveNFe", "DataHoraPedido",
                                               "NumSeqEvento", "NumProtAutorizacaoNFe", "Justificativa", "TipoEvento",
                                               "Motivo", "DataHoraRegistro", "NumProtCancelamento"};
// camposDanfe does not merge this list, yet some of its names, such as nProt, dhRecbto and xNome,
// are in that set anyway because the DANFE tables use them too. Others, such as vNF and digVal,
// are not.
inline const std::vector<std::string> kResumo = {"chNFe", "xNome", "CNPJ", "IE", "dhEmi", "tpNF",
                                                 "vNF", "digVal", "dhRecbto", "nProt", "cSitNFe"};

// Flattens the master, item and detail tables into one set, built anew on each call. Names shared
// by several datasets, such as nNF and Item, collapse into one entry, so the result tells whether
// a name exists but not which dataset holds it, nor its position.
inline std::set<std::string> camposDanfe() {
  std::set<std::string> s(kDados.begin(), kDados.end());
  s.insert(kItens.begin(), kItens.end());
  for (const auto& [n, campos] : kDetalhes) s.insert(campos.begin(), campos.end());
  return s;
}

// Escapes a value for use between JSON quotes. The bytes of accented UTF-8 letters match none of
// the cases and pass through unchanged.
inline std::string esc(const std::string& v) {
  std::string o;
  for (char c : v) {
    // The backslash goes in first and the character itself follows at the end of the loop, so a/b
    // becomes a\/b. JSON permits the escaped slash, and a parser reads it back as a plain one.
    if (c == '"' || c == '\\' || c == '/') o += '\\';
    // A line break turns into two characters, a backslash and an n. The continue keeps the raw
    // break from being appended as well, since JSON does not allow one inside a string.
    if (c == '\n') { o += "\\n"; continue; }
    if (c == '\r') { o += "\\r"; continue; }
    o += c;
  }
  return o;
}

// Builds one record as a JSON array of field objects, walking campos rather than valores so that
// the order is fixed and no field is missing. The detalhes text goes in after the last field,
// inside the same array. It must be empty or start with a comma, as the output of detalhe does,
// and campos must not be empty when it is given.
inline std::string registro(const std::vector<std::string>& campos, const std::map<std::string, std::string>& valores,
                            const std::string& detalhes = "") {
  std::string r = "[";
  for (size_t i = 0; i < campos.size(); ++i) {
    auto it = valores.find(campos[i]);
    if (i) r += ",";
    // Only the value is escaped; field names go in as they are, so they must not need escaping.
    // Each field is typed as a string of size 255, amounts and dates included, so values must
    // already have their printed form.
    r += R"({"Value":")" + esc(it == valores.end() ? std::string() : it->second) + R"(","Type":"string","Size":255,"Name":")" +
         campos[i] + "\"}";
  }
  return r + detalhes + "]";
}

// Produces a nested dataset with its leading comma, so several results can be concatenated and
// handed to registro. The same link name serves as index field and master field, so parent and
// child must both have a field of that name, and each record must repeat its parent's value there.
inline std::string detalhe(const std::string& nome, const std::string& link, const std::vector<std::string>& registros) {
  std::string r = R"(,{"Items":[)";
  // The comma goes before every record but the first; with no records the Items array is simply
  // empty.
  for (size_t i = 0; i < registros.size(); ++i) r += (i ? "," : "") + registros[i];
  return r + R"(],"IndexFieldNames":")" + link + R"(","MasterFields":")" + link + R"(","Type":"dataset","Name":")" + nome + "\"}";
}

// Options for danfeJson; a default-constructed one gives a complete note with three items.
struct Nota {
  int itens = 3;
  // An empty string blanks a default while the field itself stays in the record.
  std::map<std::string, std::string> dados;  // overrides of the "Dados" values
  // Fills the lot record of each item; otherwise that record holds only its Item number.
  bool medicamento = false;
};

// Contains the same issuer number and note number as the defaults in danfeJson. It is a constant,
// so overriding EmitCNPJ or nNF does not change it.
inline const char* kChave = "35261214200166000187550010000000071123456780";

// The DANFE print data of one note (manual 6.0 shape).
inline std::string danfeJson(const Nota& n) {
  // The amounts agree with each other: 1.000,00 of products plus 50,00 of freight makes 1.050,00,
  // which the two instalments of 525,00 below add up to. Nothing is calculated, so overriding one
  // total leaves the others, the invoice and the instalments as they were.
  std::map<std::string, std::string> d = {
      {"CodBarra", kChave}, {"NatOper", "VENDA DE MERCADORIA"}, {"Serie", "1"}, {"DtEmissao", "13/12/2026"},
      {"DtSaida", "13/12/2026"}, {"nNF", "000.000.007"}, {"nTpNF", "1"}, {"tpEmis", "1"},
      {"EmitNome", "EMPRESA EXEMPLO INDUSTRIA E COMERCIO LTDA"}, {"EmitCNPJ", "14200166000187"},
      {"EmitIE", "123456789012"}, {"EmitEnd", "RUA DAS FLORES, 100"}, {"EmitBairro", "CENTRO"},
      {"EmitMun", "SAO PAULO"}, {"EmitUF", "SP"}, {"EmitCep", "01310100"}, {"EmitFone", "1133334444"},
      {"DestNome", "CLIENTE DESTINATARIO SA"}, {"DestCNPJ", "12345678000195"}, {"DestIE", "ISENTO"},
      {"DestEnd", "AV BRASIL, 2000"}, {"DestBairro", "JARDIM AMERICA"}, {"DestMun", "RIO DE JANEIRO"},
      {"DestUF", "RJ"}, {"DestCep", "20040002"}, {"DestFoneFax", "2122223333"}, {"BaseCalcIcms", "1.000,00"},
      {"ValorIcms", "180,00"}, {"ValorTotProd", "1.000,00"}, {"ValorFrete", "50,00"}, {"ValorTotNota", "1.050,00"},
      {"TraNome", "TRANSPORTES RAPIDOS LTDA"}, {"TraCNPJ", "11222333000181"}, {"TraDescMod", "0-EMITENTE"},
      {"VolQuantidade", "3"}, {"VolEspecie", "CAIXA"}, {"VolPesoBruto", "12,500"}, {"VolPesoLiquido", "11,000"},
      {"ObsContribuinte", "Documento emitido por ME ou EPP optante pelo Simples Nacional. Pedido 12345."},
      {"InformacoesComplementares", "Documento emitido por ME ou EPP optante pelo Simples Nacional. Pedido 12345."},
      {"nProt", "135260000000001"}, {"dhRecbto", "13/12/2026 10:00:00"}, {"hSaida", "10:30:00"},
      {"imprimirDuplicata", "1"}};
  // Overrides must be applied before any detail is built: items and details copy nNF from d, and a
  // later change would leave them linked to the old number.
  for (const auto& [k, v] : n.dados) d[k] = v;
  std::vector<std::string> itens;
  for (int i = 1; i <= n.itens; ++i) {
    std::string num = std::to_string(i);
    // Every ninth item (9, 18 and so on) gets a description too long for one line, so a note needs
    // at least nine items to exercise wrapping. Item amounts are fixed and do not add up to the
    // note's totals.
    std::map<std::string, std::string> it = {
        {"nNF", d["nNF"]}, {"Item", num}, {"ItemCodigo", "COD" + num},
        {"ItemDescricao", "PRODUTO " + num + (i % 9 == 0 ? " COM DESCRICAO LONGA QUE OCUPA MAIS DE UMA LINHA NA COLUNA DA DESCRICAO" : "")},
        {"ItemNCM", "84713012"}, {"ItemORIG", "0"}, {"ItemCST", "00"}, {"ItemCFOP", "5102"}, {"ItemUnidade", "UN"},
        {"ItemQuantidade", "1,0000"}, {"ItemVUnit", "10,00"}, {"ItemVTotal", "10,00"}, {"ItemBCalcIcms", "10,00"},
        {"ItemVIcms", "1,80"}, {"ItemVIPI", "0,00"}, {"ItemAliqIcms", "18,00"}, {"ItemAliqIPI", "0,00"}};
    std::map<std::string, std::string> lote = {{"Item", num}};
    if (n.medicamento) lote = {{"Item", num}, {"nLote", "LT" + num}, {"qLote", "1"}, {"dFab", "01/01/2026"}, {"dVal", "01/01/2028"}, {"cAgreg", ""}};
    // Both datasets sit inside the item's own record and link by Item, not nNF. The vehicle record
    // is present for each item with nothing but its number filled.
    std::string det = detalhe("DadosLotesRastreabilidade", "Item", {registro(kDetalhes.at("DadosLotesRastreabilidade"), lote)}) +
                      detalhe("DadosVeiculosNovos", "Item", {registro(kDetalhes.at("DadosVeiculosNovos"), {{"Item", num}})});
    itens.push_back(registro(kItens, it, det));
  }
  // Gives a dataset one record with only nNF filled, rather than no record at all. The name must
  // be a key of kDetalhes, or at() throws.
  auto vazio = [&](const char* nome) { return detalhe(nome, "nNF", {registro(kDetalhes.at(nome), {{"nNF", d["nNF"]}})}); };
  std::string detalhes = vazio("vol") + vazio("DadosNFeReferenciada") + detalhe("DadosItens", "nNF", itens) +
                         detalhe("DadosCobranca", "nNF",
                                 {registro(kDetalhes.at("DadosCobranca"), {{"nNF", d["nNF"]}, {"NumDuplicata", "001"}, {"DtVencimento", "13/01/2027"}, {"ValorDuplicata", "525,00"}}),
                                  registro(kDetalhes.at("DadosCobranca"), {{"nNF", d["nNF"]}, {"NumDuplicata", "002"}, {"DtVencimento", "13/02/2027"}, {"ValorDuplicata", "525,00"}})}) +
                         detalhe("DadosFatura", "nNF",
                                 {registro(kDetalhes.at("DadosFatura"), {{"nNF", d["nNF"]}, {"NumeroFatura", "001"}, {"valorOriginalFatura", "1.050,00"},
                                                                         {"ValorDesconto", "0,00"}, {"ValorLiquido", "1.050,00"}})}) +
                         vazio("DadosPagamento") + vazio("DadosObsCont");
  // The master has no link fields of its own: it is the single record of an outer "Dados" object,
  // and its details travel inside that record.
  return "[{\"Items\":[" + registro(kDados, d, detalhes) + "],\"Name\":\"Dados\"}]";
}

// Wraps one record in the same outer "Dados" object as danfeJson, without details. Fields of
// campos that v lacks come out empty.
inline std::string eventoJson(const std::vector<std::string>& campos, const std::map<std::string, std::string>& v) {
  return "[{\"Items\":[" + registro(campos, v) + "],\"Name\":\"Dados\"}]";
}

}  // namespace danfetest
