/*
 * Turns the XML of an invoice, correction letter, cancellation or summary into in-memory datasets
 * and hands them to the report engine. Executar drives an operation: it loads the parameters,
 * tells the kind of document, fills the matching data object, copies its datasets into the
 * engine's settings and runs the engine. For an invoice one parse cuts out the notes, then a fixed
 * series of readers runs per note over shared state: nota_, the current Dados record and the tag
 * indexes. Later readers use fields written, or text removed, by earlier ones, so their order
 * matters.
 */
#include "fiscal/nfe/print/qbkNFeDanfe.h"

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/engine/qbkSerializer5.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/print/DanfeNumeros.h"
#include "platform/server/KarstX.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <tuple>
#include <stdexcept>

namespace fb::nfe {

namespace {

using fb::engine::TField;
using fb::engine::TFieldType;

constexpr const char* kCRLF = "\r\n";
constexpr const char* kNsKvx = "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"";
// The leading blank is part of the text, so that cutting the declaration out of a start tag also
// takes the separator in front of it.
constexpr const char* kNsDefault = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";

// ---- the exchange format -------------------------------------------------------------------

struct DefinicaoDataSet {
  // The two flags decide whether the constructor creates the dataset at all. DadosPagamento has
  // true and false, so on a version other than 6.0 its slot stays empty; code that serves several
  // versions has to test the pointer before it uses such a dataset.
  DanfeDS id;
  const char* nome;
  bool vm60;     // exists on manual 6.0
  bool outras;   // exists on the other versions
};

// In the order the datasets are created.
constexpr DefinicaoDataSet kDataSets[] = {
    {DanfeDS::Dados, "Dados", true, true},
    {DanfeDS::DadosItens, "DadosItens", true, true},
    {DanfeDS::vol, "vol", true, true},
    {DanfeDS::DadosCobranca, "DadosCobranca", true, true},
    {DanfeDS::DadosFatura, "DadosFatura", true, true},
    {DanfeDS::DadosLotesRastreabilidade, "DadosLotesRastreabilidade", true, false},
    {DanfeDS::DadosLotesMedicamento, "DadosLotesMedicamento", false, true},
    {DanfeDS::DadosVeiculosNovos, "DadosVeiculosNovos", true, true},
    {DanfeDS::DadosPagamento, "DadosPagamento", true, false},
    {DanfeDS::DadosDeclaracoesImportacao, "DadosDeclaracoesImportacao", true, false},
    {DanfeDS::DadosLocalRetirada, "DadosLocalRetirada", true, true},
    {DanfeDS::DadosLocalEntrega, "DadosLocalEntrega", true, true},
    {DanfeDS::DadosObsCont, "DadosObsCont", true, true},
    {DanfeDS::DadosNFeReferenciada, "DadosNFeReferenciada", true, true},
    {DanfeDS::DadosNF1AReferenciada, "DadosNF1AReferenciada", true, true},
    {DanfeDS::DadosNFProdutorRuralReferenciada, "DadosNFProdutorRuralReferenciada", true, true},
    {DanfeDS::DadosCupomFiscalReferenciado, "DadosCupomFiscalReferenciado", true, true},
    {DanfeDS::DadosCTeReferenciado, "DadosCTeReferenciado", true, true},
};

// Readers and layouts reach these fields by name. nNF is also the link field: the details tied to
// Dados carry a copy of it, and a detail record whose copy differs from the master's value does
// not belong to that note.
const std::vector<std::string> kCamposDados = {
    "CodBarra", "CodBarraDadosNFe", "NatOper", "Serie", "DtEmissao", "DtSaida", "nNF", "nTpNF", "tpEmis",
    "EmitNome", "EmitCNPJ", "EmitIE", "EmitIEST", "EmitLogradouro", "EmitEnd", "EmitNumero", "EmitBairro",
    "EmitMun", "EmitUF", "EmitCep", "EmitIM", "EmitFone", "EmitPais", "EmitFantasia", "EmitCRT",
    "LogotipoEmitente", "DestNome", "DestCNPJ", "DestIE", "DestIndIE", "DestLogradouro", "DestEnd",
    "DestNumero", "DestBairro", "DestMun", "DestUF", "DestCep", "DestFoneFax", "DestPais", "DestEmail",
    "BaseCalcIcms", "ValorIcms", "BaseCalcIcmsSubs", "ValorIcmsSubs", "ValorIcmsDeson", "ValorFCP",
    "ValorFCPST", "ValorFCPSTRet", "ValorTotProd", "ValorFrete", "ValorSeguro", "Desconto", "OutrasDesp",
    "ValorIPI", "ValorIPIDevol", "ValorII", "ValorTotNota", "BaseCalcISSQN", "ValorTotServ", "ValorTotISSQN",
    "ValorTotCOFINS", "ValorTotPIS", "ValorTotTrib", "vISSRet", "TraModFrete", "TraCNPJ", "TraNome", "TraIE",
    "TraEnd", "TraMun", "TraUF", "TraDescMod", "VeiCodigoANTT", "VeiPlaca", "VeiUF", "VolQuantidade",
    "VolEspecie", "VolMarca", "VolNumeracao", "VolPesoBruto", "VolPesoLiquido", "ContinuaObsContribuinte",
    "ObsContribuinte", "nProt", "dhRecbto", "nProtEpec", "FraseHomologacao", "FraseContingencia",
    "DestComplemento", "EmitComplemento", "IdentCampo", "ContCampo", "EntCNPJ", "EntEnd", "EntNumero",
    "EntComplemento", "EntBairro", "EntMun", "EntUF", "JustContingencia", "dhContingencia", "hSaida", "indPag",
    "imprimirDuplicata", "vICMSUFDest", "vFCPUFDest", "vICMSUFRemet", "TarjaCancelada", "vRetPIS",
    "vRetCOFINS", "vRetCSLL", "vBCIRRF", "vIRRF", "vBCRetPrev", "vRetPrev", "vTroco",
    "imprimirLocalRetiradaEntrega", "xMsg", "ConfigTextoRodapeEsq", "ConfigTextoRodapeDir", "TarjaDenegada",
    "cNF", "TotalItemBCalcIcms", "TotalItemBCalcPIS", "TotalItemBCalcCOFINS", "TotalItemBCalcIcmsST",
    "TotalItemBcalcFCP", "TotalItemBcalcFCPST", "TotalItemBcalcFCPSTRet", "TotalItemVBcEfet",
    "TotalItemVBCSTRet", "TotalItemIIvBC", "EmailEmitente", "InformacoesComplementares", "cStat"};

// DadosItens of manual 6.0; the other versions take positions 1-31 and 33-68.
const std::vector<std::string> kCamposItens = {
    "nNF", "Item", "ItemCodigo", "ItemEAN", "ItemNCM", "ItemCEST", "ItemDescricao", "ItemCST", "ItemORIG",
    "ItemCFOP", "ItemUnidade", "ItemQuantidade", "ItemVUnit", "ItemUnidadeTributada", "ItemQuantidadeTributada",
    "ItemVUnitTributado", "ItemVTotal", "ItemEANTributada", "ItemBCalcIcms", "ItemVIcms", "ItemVIPI",
    "ItemPDevol", "ItemVIPIDevol", "ItemAliqIcms", "ItemAliqIPI", "ItemObs", "ItemNLote", "ItemQLote",
    "ItemDFab", "ItemDVal", "ItemVPMC", "ItemCProdANVISA", "ItemClEnq", "ItemCNPJProd", "ItemCSelo",
    "ItemQCelo", "ItemCEnq", "ItemVPIS", "ItemBCalcPIS", "ItemAliqPIS", "ItemCSTPIS", "ItemQBCProdPIS",
    "ItemVAliqProdPIS", "ItemVCOFINS", "ItemBCalcCOFINS", "ItemAliqCOFINS", "ItemCSTCOFINS",
    "ItemQBCProdCOFINS", "ItemVAliqProdCOFINS", "ItemBCalcIcmsST", "ItemAliqIcmsST", "ItemVIcmsST",
    "ItemVDesc", "ItemVSeg", "ItemVFrete", "ItemVOutro", "ItemVTotTrib", "ItemNFCI", "ItemPedido", "ItemIIVBC",
    "ItemIIvIOF", "ItemIIvDespAdu", "ItemIIvII", "ItemEX_TIPI", "ItemNumeroPed", "ItemPercMargemValorAdiICMSST",
    "ItemVIcmsDesonerado", "ItemMotivoDesoneracaoICMS", "ItemBcalcFCP", "ItemAliqFCP", "ItemVFCP",
    "ItemPRedBcEfet", "ItemVBcEfet", "ItemPImcsEfet", "ItemVIcmsEfet", "ItemBcalcFCPST", "ItemAliqFCPST",
    "ItemVFCPST", "ItemBcalcFCPSTRet", "ItemAliqFCPSTRet", "ItemVFCPSTRet", "ItemAliqSuport",
    "ItemXMotivoIsencao", "ItemVBCSTRet", "ItemVICMSSubstituto"};

// Shared by the pick-up and the delivery dataset. From xNome to IE the field names are the XML
// tags themselves, and PreencherLocal uses one string both to read the tag and to write the field,
// so renaming one of them here breaks that reader.
const std::vector<std::string> kCamposLocal = {"nNF", "CnpjCpf", "xNome", "xLgr", "nro", "xCpl", "xBairro", "cMun",
                                               "xMun", "UF", "CEP", "cPais", "xPais", "fone", "email", "IE"};

std::vector<std::string> CamposDe(DanfeDS ds, bool vm60) {
  switch (ds) {
    case DanfeDS::Dados: return kCamposDados;
    case DanfeDS::DadosItens:
      if (vm60) return kCamposItens;
      {
        // The slices count positions, not names: indexes 0 to 30 are kept, index 31
        // (ItemCProdANVISA) is left out, and 32 to 67 follow, ending at ItemMotivoDesoneracaoICMS.
        // That makes 31 + 36 = 67 fields. A field inserted in the middle of kCamposItens would
        // shift both cuts and change what the other versions get; one added at the end reaches
        // manual 6.0 alone.
        std::vector<std::string> campos(kCamposItens.begin(), kCamposItens.begin() + 31);
        campos.insert(campos.end(), kCamposItens.begin() + 32, kCamposItens.begin() + 68);
        return campos;
      }
    case DanfeDS::vol:
      return {"nNF", "VolQuantidade", "VolEspecie", "VolMarca", "VolNumeracao", "VolPesoBruto", "VolPesoLiquido"};
    case DanfeDS::DadosCobranca: return {"nNF", "NumDuplicata", "DtVencimento", "ValorDuplicata", "Handle_Duplicata"};
    case DanfeDS::DadosFatura: return {"nNF", "NumeroFatura", "valorOriginalFatura", "ValorDesconto", "ValorLiquido"};
    case DanfeDS::DadosLotesMedicamento: return {"Item", "nLote", "qLote", "dFab", "dVal", "vPMC"};
    case DanfeDS::DadosLotesRastreabilidade: return {"Item", "nLote", "qLote", "dFab", "dVal", "cAgreg"};
    case DanfeDS::DadosVeiculosNovos:
      return {"Item", "tpOp", "chassi", "cCor", "xCor", "pot", "pesoL", "pesoB", "nSerie", "tpComb", "nMotor",
              "CMT", "dist", "RENAVAM", "anoMod", "anoFab", "tpPint", "tpVeic", "espVeic", "VIN", "condVeic",
              "cMod", "cilin", "lota", "cCorDENATRAN"};
    case DanfeDS::DadosNFeReferenciada: return {"nNF", "ChaveNFeRef"};
    case DanfeDS::DadosNF1AReferenciada:
      return {"nNF", "UFNF1ARef", "AnoMesNF1ARef", "ModeloNF1ARef", "SerieNF1ARef", "NumeroNF1ARef", "CNPJNF1ARef"};
    case DanfeDS::DadosNFProdutorRuralReferenciada:
      return {"nNF", "UFNFProdutorRef", "AnoMesNFProdutorRef", "ModeloNFProdutorRef", "SerieNFProdutorRef",
              "NumeroNFProdutorRef", "IENFProdutorRef", "CNPJNFProdutorRef"};
    case DanfeDS::DadosCupomFiscalReferenciado:
      return {"nNF", "NumeroECFCupomFiscalRef", "NumeroCOOCupomFiscalRef", "ModeloCupomFiscalRef"};
    case DanfeDS::DadosCTeReferenciado: return {"nNF", "ChaveCTeRef"};
    case DanfeDS::DadosPagamento: return {"nNF", "indPag", "tPag", "xPag", "vPag", "tpIntegra", "CNPJ", "tBand", "cAut"};
    case DanfeDS::DadosDeclaracoesImportacao:
      return {"Item", "nDI", "dDI", "xLocDesemb", "UFDesemb", "dDesemb", "tpViaTransp", "vAFRMM", "tpIntermedio",
              "CNPJ", "UFTerceiro", "cExportador", "nAdicao", "nSeqAdic", "cFabricante", "vDescDI", "nDraw"};
    case DanfeDS::DadosLocalRetirada:
    case DanfeDS::DadosLocalEntrega: return kCamposLocal;
    case DanfeDS::DadosObsCont: return {"nNF", "xCampo", "xTexto"};
  }
  // Reached for a DanfeDS value without a case above; such a dataset would be created without
  // fields.
  return {};
}

int TamanhoDe(DanfeDS ds, const std::string& campo) {
  if (ds == DanfeDS::Dados &&
      (campo == "ObsContribuinte" || campo == "ContinuaObsContribuinte" || campo == "InformacoesComplementares"))
    return 8000;
  // A size other than 255 does more than make room: AdicionarCampo turns it into a memo field. The
  // long texts of Dados and ItemObs therefore become memos, while the fields that get 255 stay
  // plain strings.
  if (ds == DanfeDS::DadosItens && campo == "ItemObs") return 500;
  return 255;
}

// ---- small text tools ----------------------------------------------------------------------

// 1-based position of the first occurrence, 0 when absent.
std::size_t Pos(const std::string& agulha, const std::string& texto) {
  auto p = texto.find(agulha);
  // find counts from 0 and says npos for a miss; adding one frees the value 0 to mean absent,
  // which is what VarrerItens tests.
  return p == std::string::npos ? 0 : p + 1;
}

// Characters [inicio, inicio+n) of a 1-based byte position, cut to the text.
std::string Copiar(const std::string& texto, std::size_t inicio1, std::size_t n) {
  if (inicio1 == 0) inicio1 = 1;
  // A start beyond the text gives an empty result where substr would throw, so cutting day, month
  // and year out of a missing date does not stop the fill. From 2024-03-15, position 9 and 2
  // characters give 15.
  if (inicio1 > texto.size()) return {};
  return texto.substr(inicio1 - 1, n);
}

std::string RemoverTodos(std::string texto, const std::string& alvo) {
  return alvo.empty() ? texto : fb::replaceAll(texto, alvo, "");
}

// An element as text where it stands in its document, without a copy of it: unlike
// fb::xml::Node::xml, the namespaces it takes from its ancestors are not declared on it.
std::string TextoNoLugar(const fb::xml::Node& no) {
  std::string texto;
  fb::xml::appendSaved(texto, no.get(), false, XML_SAVE_NO_DECL);
  return texto;
}

// An element as its own text, as fb::xml::Node::xml gives it. When none of its ancestors declares
// a namespace, the element declares every one it and its content use, and it is written where it
// stands, without the copy of its whole tree that taking it out of its document costs.
std::string TextoDoElemento(const fb::xml::Node& no) {
  const xmlNodePtr n = no.get();
  if (!n || n->type != XML_ELEMENT_NODE) return no.xml();
  // nsDef holds the declarations written on that very element, so one ancestor that has any is
  // enough to send the element down the copying way, where the declarations it depends on are
  // taken along.
  for (xmlNodePtr a = n->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent)
    if (a->nsDef) return no.xml();
  return TextoNoLugar(no);
}

bool Ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Independent of the locale, unlike toupper, and bytes from 0x80 up pass unchanged, so the parts
// of a UTF-8 sequence are compared exactly as they stand.
char MaiusculaAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The first position from `de` where `agulha` occurs without regard to case. An ASCII needle is
// compared byte by byte in place: a letter outside ASCII never folds to one inside it, so this is
// what a search in the upper-cased copies finds, without making them.
std::size_t BuscarSemCaixa(std::string_view texto, std::string_view agulha, std::size_t de = 0) {
  if (!Ascii(agulha)) return fb::ifind(texto, agulha, de);
  // Past this test the subtraction texto.size() - agulha.size() cannot wrap around, and de is at
  // most the last position at which the needle still fits. Both searches below rely on it.
  if (de > texto.size() || agulha.size() > texto.size() - de) return std::string::npos;
  auto igual = [](char a, char b) { return MaiusculaAscii(a) == MaiusculaAscii(b); };
  // A needle that starts with a character case does not change ("<", "]") is looked for by that
  // character first: the notes are searched whole, a megabyte and more at 990 items.
  if (!agulha.empty() && MaiusculaAscii(agulha[0]) == agulha[0] &&
      !(agulha[0] >= 'A' && agulha[0] <= 'Z')) {
    const std::string_view resto = agulha.substr(1);
    const std::size_t ultimo = texto.size() - agulha.size();
    for (std::size_t p = de; p <= ultimo;) {
      // memchr is given just the starts at which the whole needle fits. With 10 bytes of text and
      // a needle of 4, ultimo is 6 and the starts 0 to 6 are tried, so comparing the rest of the
      // needle never reads beyond the text.
      const void* achado = std::memchr(texto.data() + p, agulha[0], ultimo - p + 1);
      if (!achado) break;
      p = static_cast<std::size_t>(static_cast<const char*>(achado) - texto.data());
      if (std::equal(resto.begin(), resto.end(), texto.begin() + static_cast<std::ptrdiff_t>(p + 1), igual)) return p;
      ++p;
    }
    return std::string::npos;
  }
  const auto it = std::search(texto.begin() + static_cast<std::ptrdiff_t>(de), texto.end(), agulha.begin(),
                              agulha.end(), igual);
  // std::search gives the end iterator for a miss, but also for an empty needle looked for at the
  // very end. The second case is a match at that position, hence the extra test on the needle.
  return it == texto.end() && !agulha.empty() ? std::string::npos : static_cast<std::size_t>(it - texto.begin());
}

// Removes every occurrence without regard to case.
std::string RemoverTodosSemCaixa(const std::string& texto, const std::string& alvo) {
  // An empty target would match at every position without moving p forward, and the loop below
  // would never end.
  if (alvo.empty()) return texto;
  std::string out;
  std::size_t p = 0;
  for (;;) {
    auto q = BuscarSemCaixa(texto, alvo, p);
    if (q == std::string::npos) break;
    // The kept stretch is copied from the original text, so its letter case stays as written; the
    // comparison alone ignores case.
    out.append(texto, p, q - p);
    p = q + alvo.size();
  }
  out.append(texto, p, std::string::npos);
  return out;
}

// Splits at CR LF, CR or LF; a final line break makes no empty last line.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> out;
  std::string atual;
  bool pendente = false;
  // Each break closes a line, even an empty one, so blank lines survive as empty strings. The text
  // "a", CR LF, CR LF, "b" gives three lines: "a", "" and "b". CR LF is taken as one break by
  // skipping the LF after its CR.
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r' || c == '\n') {
      out.push_back(atual);
      atual.clear();
      pendente = false;
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      atual += c;
      pendente = true;
    }
  }
  if (pendente) out.push_back(atual);
  return out;
}

bool Branco(const std::string& s) { return fb::trim(s).empty(); }

std::string JuntarComQuebra(const std::vector<std::string>& linhas) {
  std::string s;
  // Every line gets a break, the last one included, so the result of a non-empty list always ends
  // with CR LF. Linhas reads such a text back into the same lines.
  for (const auto& l : linhas) s += l + kCRLF;
  return s;
}

// An XML number ("." decimal) read for a "greater than zero" test; absent or unreadable is 0.
bool MaiorQueZero(const std::string& valor) {
  // The sign is tested after LerMoeda has rounded to four decimals, so 0.00001 counts as zero.
  auto m = danfe::LerMoeda(valor, '.');
  return m && m->Positivo();
}

// A display amount (thousands ".", decimals ",") as an amount; empty or unreadable is 0.
danfe::Moeda LerBrasileiro(const std::string& texto) {
  // Removing the points is right for display texts alone: "1.234,50" becomes "1234,50" and reads
  // as 1234.5, while an XML number such as "1234.50" would lose its decimal separator and read as
  // 123450. XML values go through FormatarValor first, or through MaiorQueZero.
  auto m = danfe::LerMoeda(RemoverTodos(texto, "."), ',');
  return m ? *m : danfe::Moeda{};
}

// The position scan of the cobr and transp groups: from the first "<grupo>" through the first
// "</grupo>" plus `alem` characters (1-based positions, never past the end of the text), each
// "<item>" remembered as the start and each "</item>" as the end; when both were seen, `achou`
// gets them (the positions of "<item>" and "</item>") and both are forgotten.
template <typename F>
void VarrerItens(const std::string& texto, const std::string& grupo, std::size_t alem, const std::string& item,
                 F&& achou) {
  // The closing bracket is part of the name searched for, so the group transp is not confused with
  // the element transporta inside it.
  const std::size_t a = Pos("<" + grupo + ">", texto);
  const std::size_t b = Pos("</" + grupo + ">", texto);
  if (a == 0 || b + alem < a) return;
  const std::string abre = "<" + item + ">", fecha = "</" + item + ">";
  std::size_t inicio = 0, fim = 0;
  // The callers pass the length of the closing tag as alem (7 for cobr, 9 for transp), so the scan
  // reaches the end of that tag; the minimum keeps it inside the text when the tag closes the
  // document.
  const std::size_t ultimo = std::min(b + alem, texto.size());
  // compare takes positions from 0, hence p - 1. In a cobr group at position 1 holding a dup whose
  // content is the single letter x, the opening tag of dup is seen at 7 and its closing tag at 13,
  // so achou gets 7 and 13. The text between them, cut as fim - inicio characters, has the opening
  // tag and the content but not the closing tag.
  for (std::size_t p = a; p <= ultimo; ++p) {
    if (texto.compare(p - 1, abre.size(), abre) == 0) inicio = p;
    if (texto.compare(p - 1, fecha.size(), fecha) == 0) fim = p;
    if (inicio && fim) {
      achou(inicio, fim);
      inicio = fim = 0;
    }
  }
}

int StrToInt(const std::string& texto) {
  // Blanks around the number are accepted, an empty text is not. The exception leaves through the
  // fill or the parameter loading and is turned into an EqbkException by Executar, with this
  // message kept.
  auto v = fb::parseInteger(fb::trim(texto));
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    throw std::invalid_argument("'" + texto + "' is not a valid integer value");
  return static_cast<int>(*v);
}

bool ProtocoloImprimivel(const std::string& cStat) {
  for (const char* c : {"100", "150", "301", "302", "101", "151"})
    if (cStat == c) return true;
  return false;
}

// Subset of the printable codes: a note with one of these two still prints, and PreencherDanfe
// puts the cancelled stamp on it.
bool ProtocoloCancelamento(const std::string& cStat) { return cStat == "101" || cStat == "151"; }

// Whether the text holds a mark RemoverCData takes out: both begin with characters case does not
// change, so a text without "<![" and "]]>" has none of them in any case.
bool TemMarcaCData(std::string_view texto) {
  return texto.find("<![") != std::string_view::npos || texto.find("]]>") != std::string_view::npos;
}

bool ContemVersao(const std::string& texto, const char* versao) {
  // The closing quote is part of the needle, so 4.00 does not match a longer version text that
  // merely begins with it.
  return BuscarSemCaixa(texto, std::string("versao=\"") + versao + "\"") != std::string::npos;
}

}  // namespace

// =============================================================================================
// Construction

TqbkNFeDanfeDados::TqbkNFeDanfeDados(TVersaoManual versao) : versao_(versao) {
  // The order of the work below matters. First the datasets of this version and their data sources
  // are created, then their fields, and the links come last, because a link names a field that has
  // to exist in both tables.
  const bool v60 = versao_ == vm60;
  for (const auto& def : kDataSets) {
    if (!(v60 ? def.vm60 : def.outras)) continue;
    // The enumerator's value is the slot in both arrays, so dataset and source of one id sit at
    // the same index, and the slots of ids this version does not have stay empty.
    const int i = static_cast<int>(def.id);
    dataSets_[i] = std::make_unique<TqbkDataSet>();
    dataSets_[i]->SetName(def.nome);
    fontes_[i] = std::make_unique<TDataSource>(dataSets_[i].get());
  }
  CriarCampos();
  auto ligar = [&](DanfeDS detalhe, DanfeDS mestre, const char* campo) {
    // A detail missing in this version is skipped without a word, which lets the same list of
    // links serve all versions. The lot dataset is chosen by version below for the same reason:
    // manual 6.0 has one kind, the others the other.
    TqbkDataSet* d = DataSet(detalhe);
    if (!d) return;
    // A detail is tied by the equal value of one field in both tables: nNF below Dados, Item below
    // DadosItens. The readers therefore copy that value from the master's current record into the
    // detail instead of reading it again from the XML.
    d->SetMasterSource(Fonte(mestre));
    d->SetMasterFields(campo);
    d->SetIndexFieldNames(campo);
    d->SetMasterRecordTie(true);
  };
  for (DanfeDS d : {DanfeDS::vol, DanfeDS::DadosNFeReferenciada, DanfeDS::DadosNF1AReferenciada,
                    DanfeDS::DadosNFProdutorRuralReferenciada, DanfeDS::DadosCupomFiscalReferenciado,
                    DanfeDS::DadosCTeReferenciado, DanfeDS::DadosItens, DanfeDS::DadosCobranca, DanfeDS::DadosFatura})
    ligar(d, DanfeDS::Dados, "nNF");
  ligar(v60 ? DanfeDS::DadosLotesRastreabilidade : DanfeDS::DadosLotesMedicamento, DanfeDS::DadosItens, "Item");
  ligar(DanfeDS::DadosVeiculosNovos, DanfeDS::DadosItens, "Item");
  if (v60) {
    ligar(DanfeDS::DadosPagamento, DanfeDS::Dados, "nNF");
    ligar(DanfeDS::DadosDeclaracoesImportacao, DanfeDS::DadosItens, "Item");
  }
  for (DanfeDS d : {DanfeDS::DadosLocalRetirada, DanfeDS::DadosLocalEntrega, DanfeDS::DadosObsCont})
    ligar(d, DanfeDS::Dados, "nNF");
}

TqbkNFeDanfeDados::~TqbkNFeDanfeDados() {
  // Details first, so that no dataset outlives the data source of its master.
  for (auto& ds : dataSets_)
    if (ds) ds->SetMasterSource(nullptr);
}

void TqbkNFeDanfeDados::AdicionarCampo(TqbkDataSet& ds, const std::string& nome, int tamanho) {
  // 255 is the one size that gives a string field. It must agree with the default TamanhoDe
  // returns, or ordinary fields would turn into memos.
  const bool blob = tamanho != 255;
  ds.AddFieldDef(nome, blob ? TFieldType::ftMemo : TFieldType::ftString, tamanho, false);
}

void TqbkNFeDanfeDados::CriarCampos() {
  const bool v60 = versao_ == vm60;
  for (DanfeDS id : {DanfeDS::Dados, DanfeDS::DadosItens, DanfeDS::DadosCobranca, DanfeDS::DadosFatura,
                     DanfeDS::DadosLotesRastreabilidade, DanfeDS::DadosLotesMedicamento, DanfeDS::DadosVeiculosNovos,
                     DanfeDS::vol, DanfeDS::DadosNFeReferenciada, DanfeDS::DadosNF1AReferenciada,
                     DanfeDS::DadosNFProdutorRuralReferenciada, DanfeDS::DadosCupomFiscalReferenciado,
                     DanfeDS::DadosCTeReferenciado, DanfeDS::DadosPagamento, DanfeDS::DadosDeclaracoesImportacao,
                     DanfeDS::DadosLocalRetirada, DanfeDS::DadosLocalEntrega, DanfeDS::DadosObsCont}) {
    TqbkDataSet* ds = DataSet(id);
    // Runs over the ids of all versions; the ones the constructor did not create are passed over.
    if (!ds) continue;
    // CreateDataSet builds the table from the definitions present at that moment, so they are
    // cleared and filled before it.
    ds->ClearFieldDefs();
    for (const auto& nome : CamposDe(id, v60)) AdicionarCampo(*ds, nome, TamanhoDe(id, nome));
    ds->CreateDataSet();
  }
}

TqbkDataSet* TqbkNFeDanfeDados::DataSetPorNome(const std::string& nome) const {
  // Slots of datasets this version lacks are empty and are stepped over, so a name that belongs to
  // another version gives a null pointer, just like an unknown one. LimparDadosImpressao counts on
  // that.
  for (const auto& ds : dataSets_)
    if (ds && fb::iequals(ds->Name(), nome)) return ds.get();
  return nullptr;
}

std::vector<TDataSource*> TqbkNFeDanfeDados::ListaImpressao() const {
  const bool v60 = versao_ == vm60;
  // The order is the order in which the datasets reach the layout. The volumes have no entry here:
  // ResumirVolumes and TextoVolumes carry them into fields of Dados. One place of the list changes
  // with the version, because the lot dataset of the other version does not exist.
  std::vector<TDataSource*> lista = {DataSource(), DataSourceItens(), DataSourceCobranca(), DataSourceFatura(),
                                     v60 ? DataSourceRastro() : DataSourceMed(), DataSourceVeic(), DataSourceRefNFe(),
                                     DataSourceRefNF1A(), DataSourceRefProdutor(), DataSourceRefCupomFiscal(),
                                     DataSourceRefCTe()};
  if (v60) {
    lista.push_back(DataSourcePagamento());
    lista.push_back(DataSourceDeclaracoesImportacao());
  }
  lista.push_back(DataSourceLocalRetirada());
  lista.push_back(DataSourceLocalEntrega());
  lista.push_back(DataSourceObsCont());
  return lista;
}

std::string TqbkNFeDanfeDados::GerarJson() const {
  std::string json;
  auto lista = ListaImpressao();
  fb::engine::SerializeDataSets(&lista, json);
  return json;
}

TqbkKarstUtils& TqbkNFeDanfeDados::ObterKarstUtils() {
  // Created at the first call and kept for the life of the object; the reference stays valid until
  // then.
  if (!utils_) utils_ = std::make_unique<TqbkKarstUtils>();
  return *utils_;
}

void TqbkNFeDanfeDados::LimparDatasets() {
  for (DanfeDS id : {DanfeDS::Dados, DanfeDS::DadosCobranca, DanfeDS::DadosFatura, DanfeDS::DadosVeiculosNovos,
                     DanfeDS::DadosItens, DanfeDS::DadosLotesRastreabilidade, DanfeDS::DadosLotesMedicamento,
                     DanfeDS::vol, DanfeDS::DadosNFeReferenciada, DanfeDS::DadosNF1AReferenciada,
                     DanfeDS::DadosNFProdutorRuralReferenciada, DanfeDS::DadosCupomFiscalReferenciado,
                     DanfeDS::DadosCTeReferenciado, DanfeDS::DadosPagamento, DanfeDS::DadosDeclaracoesImportacao,
                     DanfeDS::DadosLocalRetirada, DanfeDS::DadosLocalEntrega, DanfeDS::DadosObsCont}) {
    // Every record of the table goes, not only the master's range a detail shows.
    if (TqbkDataSet* ds = DataSet(id)) ds->EmptyDataSet();
  }
}

// =============================================================================================
// Shared routines

std::string TqbkNFeDanfeDados::FormatarValor(const std::string& valor) {
  if (valor.empty()) return "0,00";
  // A value of the XML such as 1234.50 first becomes "1234,50". The number of decimals is kept as
  // written, so a unit price with ten decimals prints with ten.
  std::string texto = fb::replaceAll(valor, ".", ",");
  const auto p = texto.find(',');
  // Without a separator nothing is grouped: 1234 comes out as 1234.
  if (p == std::string::npos) return texto;
  const std::string cabeca = texto.substr(0, p + 1);
  const std::string cauda = texto.substr(p + 1);
  std::string agrupado;
  int contador = 0;
  for (auto it = cabeca.rbegin(); it != cabeca.rend(); ++it) {
    // The count includes the comma, which is why the first point comes at four. For "1234," the
    // characters comma, 4, 3 and 2 bring it to 4, so a point goes in before the 1 and the result
    // is "1.234,". The count restarts at 1, not 0, to stand for the point just written; three more
    // digits then reach 4 again.
    if (contador == 4) {
      agrupado.insert(agrupado.begin(), '.');
      contador = 1;
    }
    agrupado.insert(agrupado.begin(), *it);
    ++contador;
  }
  return agrupado + cauda;
}

std::string TqbkNFeDanfeDados::ObterElemento(const std::string& nome, const std::string& xml, bool substituir) {
  // Rebuilds the element from its content, so attributes of the original start tag are lost and an
  // absent element becomes an empty pair of tags, never an empty text. PreencherVeiculoTransporte
  // and PreencherLocal recognise a missing group by exactly that empty pair.
  std::string resultado = "<" + nome + ">" + ValorTag(nome, xml) + "</" + nome + ">";
  // The user's line mark becomes a carriage return reference before the decoding step below; done
  // afterwards, the reference itself would stay in the printed text.
  if (substituir && !LineDelimiter().empty()) resultado = fb::replaceAll(resultado, LineDelimiter(), "&#xD;");
  return ObterKarstUtils().DecodificarXml(resultado);
}

std::string TqbkNFeDanfeDados::CodigoUF(const std::string& uf) const {
  static const char* const kCodigos[][2] = {
      {"AC", "12"}, {"AL", "27"}, {"AP", "16"}, {"AM", "13"}, {"BA", "29"}, {"CE", "23"}, {"DF", "53"},
      {"ES", "32"}, {"GO", "52"}, {"MA", "21"}, {"MT", "51"}, {"MS", "50"}, {"MG", "31"}, {"PA", "15"},
      {"PB", "25"}, {"PR", "41"}, {"PE", "26"}, {"PI", "22"}, {"RJ", "33"}, {"RN", "24"}, {"RS", "43"},
      {"RO", "11"}, {"RR", "14"}, {"SC", "42"}, {"SP", "35"}, {"SE", "28"}, {"TO", "17"}, {"EX", "99"}};
  // Looked up without regard to case; an unknown state gives an empty text, which
  // PreencherCodBarra then passes on to the zero filling.
  for (const auto& par : kCodigos)
    if (fb::iequals(uf, par[0])) return par[1];
  return {};
}

bool TqbkNFeDanfeDados::ValorPositivo(const std::string& texto) {
  if (texto.empty()) return false;
  // Both separators are dropped because the sign alone is asked for and the scale does not change
  // it: "1.234,50" is read as 123450, which is positive, and "0,00" as 000, which is not. The
  // number itself must not be used for anything else.
  auto m = danfe::LerMoeda(RemoverTodos(RemoverTodos(texto, "."), ","), ',');
  return m && m->Positivo();
}

std::string TqbkNFeDanfeDados::RemoverCData(const std::string& texto) {
  if (!TemMarcaCData(texto)) return texto;
  return RemoverTodosSemCaixa(RemoverTodosSemCaixa(texto, "<![CDATA["), "]]>");
}

void TqbkNFeDanfeDados::SepararInfCpl(const std::string& texto, std::string& mantido, std::string& continuacao,
                                      int maxLinhas, int maxColunas) const {
  // A width below 1 would never shorten a line: it counts as the box's default.
  const std::size_t colunas = maxColunas < 1 ? 68 : static_cast<std::size_t>(maxColunas);
  // The outputs are emptied first since the continuation is added to piece by piece below, and a
  // caller may pass strings that already hold text.
  mantido.clear();
  continuacao.clear();
  std::vector<std::string> fonte = Linhas(texto);
  // Two ways of splitting. The automatic one runs the lines together and wraps at words; the other
  // keeps the author's lines and cuts a line at a fixed width only when it is too long.
  if (InfCplQuebrarLinhaAut()) {
    auto [m, c] = QuebrarTextoInfCpl(static_cast<int>(colunas), maxLinhas, JuntarComQuebra(fonte));
    mantido = m;
    continuacao = c;
  } else {
    std::vector<std::string> mantidas;
    std::size_t i = 0;
    while (i < fonte.size()) {
      if (static_cast<long long>(mantidas.size()) < maxLinhas) {
        // A reference on purpose: the part already kept is erased from the line in place, so what
        // is left of it is measured again in the next round, or goes to the continuation once the
        // box is full. With 68 columns and 2 lines, a line of 150 characters gives two pieces of
        // 68, and its last 14 characters open the continuation.
        std::string& linha = fonte[i];
        if (fb::utf8Length(linha) <= colunas) {
          // An empty line is dropped here, so it does not use up one of the box's lines.
          if (!linha.empty()) mantidas.push_back(linha);
          ++i;
        } else {
          // The width counts characters while erase counts bytes; taking the byte length of the
          // piece just cut keeps an accented letter whole.
          std::string parte = fb::utf8Left(linha, colunas);
          mantidas.push_back(parte);
          linha.erase(0, parte.size());
        }
      } else {
        // Everything left goes over, blank lines included. The loop moves the shared index i to
        // the end, which also ends the outer loop.
        for (; i < fonte.size(); ++i) continuacao += fonte[i] + kCRLF;
      }
    }
    mantido = JuntarComQuebra(mantidas);
  }
  // The heading appears only when something was carried over, so an empty result still tells the
  // layout that there is no continuation.
  if (!continuacao.empty())
    continuacao = "CONTINUAÇÃO DAS INFORMAÇÕES COMPLEMENTARES\r\n" + continuacao;
}

std::pair<std::string, std::string> TqbkNFeDanfeDados::QuebrarTextoInfCpl(int largura, int linhas,
                                                                          const std::string& entrada) {
  std::string mantido, continuacao;
  // Text of blanks alone gives two empty parts; the word loop below can thus assume at least one
  // word.
  if (Branco(entrada)) return {mantido, continuacao};
  const std::size_t W = largura < 1 ? 68 : static_cast<std::size_t>(largura);
  // The room is measured in characters, width times lines: 68 columns and 10 lines make 680. The
  // product is taken in long long so that large settings do not overflow.
  const long long limite = static_cast<long long>(W) * linhas;
  // Line breaks become blanks, pairs of blanks one blank (one pass), and the text ends with one
  // line break attached to its last word.
  std::string texto = fb::replaceAll(entrada, "\r\n", " ");
  // The pair CR LF was replaced first, so these two lines meet single CR and LF characters only;
  // in the other order each pair would leave two blanks.
  texto = fb::replaceAll(texto, "\r", " ");
  texto = fb::replaceAll(texto, "\n", " ");
  texto = fb::replaceAll(texto, "  ", " ");
  while (!texto.empty() && texto.back() == ' ') texto.pop_back();
  // The break sticks to the last word because the split below is made at blanks, so it counts as
  // two characters when the width of that word is tested.
  texto += kCRLF;
  const std::vector<std::string> palavras = fb::split(texto, ' ');

  std::vector<std::string> mantidas;
  std::string atual;
  bool excedeu = false;
  for (std::size_t i = 0; i < palavras.size(); ++i) {
    const std::string& w = palavras[i];
    const bool ultima = i + 1 == palavras.size();
    // Once the room is used up there is no more wrapping: the remaining words are gathered in one
    // run, beginning with the word that did not fit, and go to the continuation after the last of
    // them.
    if (excedeu) {
      atual += w + " ";
      if (ultima) continuacao += atual;
    } else if (fb::utf8Length(atual + w) < W) {
      // Each word takes a blank after it, and the test above is a strict less-than, so with W = 10
      // a line holds words and blanks of at most 10 characters: "abcd" plus "efghi" is 9, and the
      // blank makes 10.
      atual += w + " ";
      if (ultima) {
        mantidas.push_back(atual);
        mantido = JuntarComQuebra(mantidas);
        mantidas.clear();
      }
    } else {
      // atual is still empty when the very first word is already too wide for a line; the test
      // keeps that from producing a blank line at the top.
      if (!Branco(atual)) mantidas.push_back(atual);
      const long long L = static_cast<long long>(fb::utf8Length(JuntarComQuebra(mantidas) + atual + w));
      atual = w + " ";
      excedeu = L >= limite;
      if (ultima) {
        if (excedeu) continuacao = atual;
        else mantidas.push_back(atual);
        mantido = JuntarComQuebra(mantidas);
        mantidas.clear();
      } else if (excedeu) {
        // When the first word alone uses up the room, no line has been kept yet. That word is then
        // placed in the kept part and taken out of atual, so that the box is not left empty and
        // the word does not show twice.
        if (Branco(JuntarComQuebra(mantidas))) {
          mantido = atual;
          atual.clear();
        } else {
          mantido = JuntarComQuebra(mantidas);
          mantidas.clear();
        }
      }
    }
  }
  // The heading of the tax office's notes stood on its own line before line breaks became blanks.
  // Its line breaks are put back here, which works only while this text stays the same as the
  // heading PreencherInfCpl writes.
  continuacao = fb::replaceAll(continuacao, "Observações destinadas ao Fisco: ",
                               "\r\nObservações destinadas ao Fisco:\r\n");
  return {mantido, continuacao};
}

int TqbkNFeDanfeDados::ContarNotas() {
  // During a fill the count comes from the parse, one entry of itens per infNFe element. Outside
  // of it the notes are counted in the text, and a text that cannot be read counts as having none.
  if (notasLidas_) return static_cast<int>(notasLidas_->itens.size());
  try {
    return TqbkNFeXmlUtils::ObterNoInfNFe(Xml());
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- reader helpers

TField* TqbkNFeDanfeDados::Campo(DanfeDS ds, std::string_view campo, bool obrigatorio) const {
  // The readers write a few hundred fields per item by name: the position of each name is
  // remembered per dataset, and taken only while the field there still has that name.
  TqbkDataSet& d = D(ds);
  auto& posicoes = posicoesCampos_[static_cast<int>(ds)];
  // A remembered position is checked against the field count and the field's current name before
  // it is used, so a stale one merely costs a new search.
  if (auto it = posicoes.find(campo); it != posicoes.end() && it->second < d.FieldCount()) {
    TField* f = d.Fields(it->second);
    if (f->FieldName() == campo || fb::iequals(f->FieldName(), campo)) return f;
  }
  // The flag chooses between FieldByName and FindField. SomarTotaisItens takes the second way,
  // because some versions lack fields it would like to add up, and it needs a null pointer for
  // them.
  TField* f = obrigatorio ? d.FieldByName(campo) : d.FindField(campo);
  if (!f) return nullptr;
  // The position is stored under the spelling the caller used, so two spellings of one field get
  // an entry each.
  for (int i = 0; i < d.FieldCount(); ++i)
    if (d.Fields(i) == f) {
      posicoes.insert_or_assign(std::string(campo), i);
      break;
    }
  return f;
}

void TqbkNFeDanfeDados::Gravar(DanfeDS ds, std::string_view campo, const std::string& valor) const {
  // Writes into the dataset's current record, so the caller must have appended or opened one
  // before.
  Campo(ds, campo)->SetAsString(valor);
}

std::string TqbkNFeDanfeDados::Ler(DanfeDS ds, std::string_view campo) const {
  return Campo(ds, campo)->AsString();
}

std::string TqbkNFeDanfeDados::Raw(const std::string& tag) const { return ValorTag(tag, nota_); }

std::string TqbkNFeDanfeDados::ValorTag(const std::string& tag, const std::string& texto) const {
  // The index belongs to one particular string object, so the comparison is by address, not by
  // content. An equal copy of the item's text gives the same answers but by a full search each
  // time; pass the item on by reference to stay on the fast way.
  if (tagsItem_ && &tagsItem_->Texto() == &texto) return tagsItem_->Valor(tag);
  if (&texto != &nota_) return ObterValorTag(tag, texto);
  // The whole note is searched a few dozen times per note, for tags it often lacks (a megabyte
  // read each time at 990 items): one pass finds them all.
  if (!tagsNota_ || tagsNotaDados_ != nota_.data() || tagsNotaTamanho_ != nota_.size()) {
    // The old index is let go before the new one is built, so that two of them never exist at once
    // for a large note.
    tagsNota_.reset();
    tagsNota_ = std::make_unique<TqbkValoresTag>(nota_);
    tagsNotaDados_ = nota_.data();
    tagsNotaTamanho_ = nota_.size();
  }
  return tagsNota_->Valor(tag);
}

std::string TqbkNFeDanfeDados::Grupo(const std::string& nome, bool substituir) {
  return ObterElemento(nome, nota_, substituir);
}

bool TqbkNFeDanfeDados::LeiauteComFuso() const {
  // These two layout versions carry issue and exit as one date and time (dhEmi, dhSaiEnt) where
  // the others have dEmi, dSaiEnt and hSaiEnt; the readers choose tag names and date routines by
  // this answer.
  return ContemVersao(nota_, "3.10") || ContemVersao(nota_, "4.00");
}

std::vector<std::string> TqbkNFeDanfeDados::Listar(const std::string& xml, const std::string& xpath,
                                                   const std::string& ns) {
  std::vector<std::string> out;
  ObterKarstUtils().ListarXPath(xml, xpath, false, ns, out);
  return out;
}

std::vector<std::string> TqbkNFeDanfeDados::ListarSeHouver(const std::string& xml, const std::string& xpath,
                                                           const char* elemento) {
  // A text the fill cut out of its parse is well formed: where the name does not occur there is
  // nothing to select, and no parse is needed to know it.
  if (xml.find(elemento) == std::string::npos) return {};
  return Listar(xml, xpath);
}

namespace {

constexpr const char* kNsNFeDanfe = "http://www.portalfiscal.inf.br/nfe";

// libxml keeps the prefix apart from the name once its namespace is declared, so this compares the
// local name alone.
bool NomeLocal(xmlNodePtr n, const char* nome) { return xmlStrEqual(n->name, BAD_CAST nome) != 0; }

bool NoNamespaceNFe(xmlNodePtr n) { return n->ns && n->ns->href && xmlStrEqual(n->ns->href, BAD_CAST kNsNFeDanfe); }

// Each element of the subtree of `raiz` (itself included) in document order: what the XPath
// descendant-or-self axis gives, without evaluating an expression at every node.
template <typename F>
void PercorrerElementos(xmlNodePtr raiz, F&& visitar) {
  if (!raiz) return;
  for (xmlNodePtr n = raiz;;) {
    if (n->type == XML_ELEMENT_NODE) visitar(n);
    // The document node is let in beside elements because the walk may start there and the root
    // element is its child. Other node kinds are not entered.
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) && n->children) {
      n = n->children;
      continue;
    }
    while (n != raiz && !n->next) n = n->parent;
    // The climb stops at raiz even if raiz has siblings, so the walk never leaves the subtree.
    // Nothing recurses, so deep nesting does not use up the stack. The visitor must not unlink
    // nodes, since the walk goes on from the one just visited.
    if (n == raiz) return;
    n = n->next;
  }
}

// The element's name without the prefix, as fb::xml::Node::localName gives it: a name written
// with a prefix nothing declared is kept whole by the tree.
bool NomeLocalSemPrefixo(xmlNodePtr n, std::string_view nome) {
  std::string_view s = reinterpret_cast<const char*>(n->name);
  if (!n->ns)
    if (const auto c = s.find(':'); c != std::string_view::npos) s.remove_prefix(c + 1);
  return s == nome;
}

// The text of the first tpEvento element, in document order, that lies inside an evento element
// ("" when there is none).
std::string PrimeiroTipoEvento(const fb::xml::Document& doc) {
  std::string tipo;
  // The walk cannot be stopped from inside the visitor, so this flag turns the visits after the
  // first hit into no-ops. A separate flag is needed because the text found may itself be empty.
  bool achado = false;
  PercorrerElementos(doc.documentNode().get(), [&](xmlNodePtr n) {
    if (achado || !NomeLocalSemPrefixo(n, "tpEvento")) return;
    for (xmlNodePtr a = n->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent)
      if (NomeLocalSemPrefixo(a, "evento")) {
        tipo = fb::xml::Node(n).text();
        achado = true;
        return;
      }
  });
  return tipo;
}

}  // namespace

// The infNFe and nfeProc elements of the document, each as its own text, and each infNFe's det
// and NFref elements: the texts and numbers the item and reference readers take, as a parse of
// the infNFe's text would give them.
std::unique_ptr<TqbkNFeDanfeDados::NotasLidas> TqbkNFeDanfeDados::LerNotas(const fb::xml::Document& doc,
                                                                           bool comInfNFe) {
  auto notas = std::make_unique<NotasLidas>();
  notas->comInfNFe = comInfNFe;
  // What the bar code and the payments take of the text of `no` (".//kvx:infNFe/@Id", first, and
  // every element named detPag).
  auto lerNo = [](xmlNodePtr no) {
    NoLido lido;
    // Kept apart from the text so that an infNFe with an empty Id still counts as the first one,
    // and a later Id does not replace it.
    bool comId = false;
    PercorrerElementos(no, [&](xmlNodePtr n) {
      if (!comId && NomeLocal(n, "infNFe") && NoNamespaceNFe(n))
        if (xmlChar* id = xmlGetNoNsProp(n, BAD_CAST "Id")) {
          lido.id = reinterpret_cast<const char*>(id);
          xmlFree(id);
          comId = true;
        }
      if (NomeLocal(n, "detPag")) lido.detPag.push_back(TextoNoLugar(fb::xml::Node(n)));
    });
    return lido;
  };
  // Both lists are in document order, and the fill uses one index for both: the protocol text of
  // note i comes from the i-th nfeProc, its items and references from the i-th infNFe.
  std::vector<xmlNodePtr> infNFe, nfeProc;
  PercorrerElementos(doc.documentNode().get(), [&](xmlNodePtr n) {
    if (NomeLocal(n, "infNFe")) infNFe.push_back(n);
    if (NomeLocal(n, "nfeProc")) nfeProc.push_back(n);
  });
  for (xmlNodePtr n : infNFe) {
    const fb::xml::Node no(n);
    // infNFe stays empty when comInfNFe is false, while infNFeLidos, itens and referencias get an
    // entry per note regardless. NoNFe tests the flag before it trusts this list.
    if (comInfNFe) notas->infNFe.push_back(TextoDoElemento(no));
    notas->infNFeLidos.push_back(lerNo(n));
    auto& itens = notas->itens.emplace_back();
    for (xmlNodePtr det = n->children; det; det = det->next) {
      // Only direct children are looked at, with the namespace checked as well, so a det element
      // deeper in the note is not taken for an item.
      if (det->type != XML_ELEMENT_NODE || !NomeLocal(det, "det") || !NoNamespaceNFe(det)) continue;
      // The item without the declaration of the NF-e namespace on its start tag, whether it was
      // written there or taken from the note.
      const fb::xml::Node d(det);
      std::string item = TextoNoLugar(d);
      // The declaration is removed only if it stands before the first closing bracket, that is, on
      // the start tag of det itself; the same text on an element inside the item stays.
      if (const auto p = item.find(kNsDefault); p != std::string::npos && p < item.find('>'))
        item.erase(p, std::string_view(kNsDefault).size());
      const auto atributos = d.attributes();
      // The item number is the value of the first attribute, whatever its name. Without attributes
      // it is empty, and the item is still listed.
      itens.push_back({std::move(item), atributos.empty() ? std::string() : atributos.front().text()});
    }
    auto& referencias = notas->referencias.emplace_back();
    PercorrerElementos(n, [&](xmlNodePtr ref) {
      // These are cut as text while the tree exists, because the parse is let go before
      // PreencherReferencias asks for them.
      if (ref != n && NomeLocal(ref, "NFref")) referencias.push_back(TextoNoLugar(fb::xml::Node(ref)));
    });
  }
  for (xmlNodePtr n : nfeProc) {
    notas->nfeProc.push_back(TextoDoElemento(fb::xml::Node(n)));
    notas->nfeProcLidos.push_back(lerNo(n));
  }
  return notas;
}

std::string TqbkNFeDanfeDados::NoNFe(int indice, bool nfeProc) const {
  // Cleared before anything else, so that a fallback, or an index out of range, cannot leave the
  // id and payments of another note behind. PreencherCodBarra and PreencherPagamento read from
  // notaLida_ when it is set and search the note's text otherwise.
  notaLida_ = nullptr;
  // The text is searched again in two cases: outside a fill, and when an infNFe is asked for
  // although the fill did not cut them out. The answer is then slower to get but does not depend
  // on that choice.
  if (!notasLidas_ || (!nfeProc && !notasLidas_->comInfNFe)) return TqbkNFeXmlUtils::ObterNoNFe(indice, Xml(), nfeProc);
  const auto& nos = nfeProc ? notasLidas_->nfeProc : notasLidas_->infNFe;
  if (indice < 0 || static_cast<std::size_t>(indice) >= nos.size()) return std::string();
  // Points into notasLidas_, so it is valid only until those are released at the end of the fill.
  // It describes the text as it is returned here; whoever changes nota_ afterwards must clear it.
  notaLida_ = &(nfeProc ? notasLidas_->nfeProcLidos : notasLidas_->infNFeLidos)[indice];
  return nos[indice];
}

// =============================================================================================
// Fill cycle

std::string TqbkNFeDanfeDados::ObterNota(int indice) {
  // A preview has no protocol to show, so it is read from the infNFe whatever the emission type.
  if (!ValidarRegrasNegocio()) return NoNFe(indice, false);
  // The types that end in an nfeProc text here are 1, 3, 6 and 7, the same that PreencherDanfe
  // uses to skip cutting the infNFe texts. Moving a type from one group to the other means
  // changing both places.
  switch (ObterTipoEmissao()) {
    case 1:
    case 3:
    case 6:
    case 7: return NoNFe(indice, true);
    case 4:
      // A note beside the registration of its EPEC, with no nfeProc of its own, is read from its
      // infNFe (the registration's protocol is not the note's).
      if (Xml().find("nProt") != std::string::npos) {
        if (std::string nota = NoNFe(indice, true); !nota.empty()) {
          // The note's own protocol is stored in the DPEC settings because PreencherDados of the
          // 3.0 class, which runs afterwards, takes the protocol of a type 4 note from there and
          // not from its text.
          SetProtocoloDPEC(ObterValorTag("nProt", nota));
          SetDataHoraDPEC(ObterValorTag("dhRecbto", nota));
          return nota;
        }
      }
      return NoNFe(indice, false);
    case 9: {
      // An NFC-e issued offline and authorised afterwards prints with its protocol.
      std::string nota = Xml().find("protNFe") != std::string::npos ? NoNFe(indice, true)
                                                                     : std::string();
      // An empty text means no nfeProc with this index, so the note is taken without a protocol.
      return nota.empty() ? NoNFe(indice, false) : nota;
    }
    default: return NoNFe(indice, false);
  }
}

namespace {

// The processing instruction of the text: from the first "<?" to the first "?>" inclusive.
std::string ObterInstrucaoXml(const std::string& xml) {
  auto a = xml.find("<?");
  auto b = xml.find("?>");
  // A closing mark that comes before the first opening one also gives an empty text; the caller's
  // loop ends on that instead of running for ever.
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  return xml.substr(a, b + 2 - a);
}

// Whether a parse of the text as it is gives the elements the fill's own parse gives (every
// processing instruction cut out of the text, the notes put under one root): so it is when the
// only processing instruction is one at the very start, the text holds no comment, CDATA section
// or document type ("<!"), and the start declares no encoding but UTF-8 (a text under another
// encoding may have been decoded as declared, which the fill's parse does not do).
bool MesmaLeitura(const std::string& texto) {
  if (texto.find("<!") != std::string::npos) return false;
  const std::size_t inicio = texto.find("<?");
  if (inicio == std::string::npos) return true;
  const std::size_t fim = texto.find("?>");
  // The closing mark is skipped before the second search, so the instruction already found is not
  // counted twice; any further one makes the two readings differ, since the fill cuts it out of
  // the text.
  if (inicio != 0 || fim == std::string::npos || texto.find("<?", fim + 2) != std::string::npos) return false;
  const std::string_view instrucao(texto.data(), fim + 2);
  return BuscarSemCaixa(instrucao, "encoding") == std::string::npos ||
         BuscarSemCaixa(instrucao, "encoding=\"UTF-8\"") != std::string::npos ||
         BuscarSemCaixa(instrucao, "encoding='UTF-8'") != std::string::npos;
}

// Runs the closing step however the scope is left.
template <typename F>
struct AoSair {
  // The guards of a scope run in reverse order of their declaration. They run while an exception
  // may be on its way, so the step must not throw: an exception out of a destructor ends the
  // program.
  F f;
  ~AoSair() { f(); }
};
template <typename F>
AoSair(F) -> AoSair<F>;

}  // namespace

void TqbkNFeDanfeDados::PreencherDanfe() { PreencherDanfe(nullptr); }

void TqbkNFeDanfeDados::PreencherDanfe(fb::xml::Document* lido) {
  // Stays empty when nothing usable was handed in; the fill then parses the text itself further
  // down.
  std::optional<fb::xml::Document> doc;
  if (lido) {
    // Taken out of the caller's hands here, so that it is let go with the fill's own parse.
    fb::xml::Document tomado = std::move(*lido);
    // Compared with the text as it was set, so this must come before SetXml below replaces it with
    // the cleaned and wrapped one. A document that does not qualify is released at the end of this
    // block.
    if (MesmaLeitura(Xml())) doc.emplace(std::move(tomado));
  }
  LimparDatasets();
  // Every processing instruction out, then one root around the notes.
  std::string xml = Xml();
  // Each round removes all occurrences of one instruction, at least the one just found, so the
  // text gets shorter and the loop ends. An XML declaration left in the middle would make the
  // wrapped text unreadable.
  for (;;) {
    const std::string instrucao = ObterInstrucaoXml(xml);
    if (instrucao.empty()) break;
    xml = RemoverTodosSemCaixa(xml, instrucao);
  }
  // Several notes in a row have no common root, and a parser accepts only one.
  xml = "<root>" + xml + "</root>";
  // Notes written by other systems may carry comments or CDATA sections inside values: only
  // their text prints.
  if (xml.find("<!--") != std::string::npos || BuscarSemCaixa(xml, "<![CDATA[") != std::string::npos) {
    try {
      fb::xml::Document d = fb::xml::Document::parse(xml);
      fb::xml::keepTextOnly(d);
      xml = d.root().xml();
    } catch (const fb::xml::XmlError&) {
      // Refused below as XML that is not well formed.
    }
  }
  // From here on Xml() is the cleaned text under its added root, and the readers below, the event
  // search included, see that form.
  SetXml(xml);
  TqbkKarstUtils& u = ObterKarstUtils();
  // One parse for the whole fill: what the readers take of the notes is cut out of it, and it is
  // let go before the notes are read; so are the cut texts and the last note read when the fill
  // ends, whatever way.
  {
    try {
      // A document taken from the caller has no added root, which makes no difference to LerNotas:
      // it looks for infNFe and nfeProc at any depth.
      if (!doc) doc.emplace(fb::xml::Document::parse(Xml()));
    } catch (const fb::xml::XmlError&) {
      throw EqbkNFeExportarPreverDanfeException("XML para exportação do Danfe inválido.");
    }
    // A note that prints with its protocol is read from its nfeProc: its infNFe text is cut out
    // only for the ways of printing that read it.
    bool comInfNFe = true;
    if (ValidarRegrasNegocio()) {
      try {
        const int tipo = ObterTipoEmissao();
        // For these four types ObterNota reads the nfeProc, so the infNFe texts would be cut for
        // nothing, at the cost of a second copy of each note in memory.
        comInfNFe = !(tipo == 1 || tipo == 3 || tipo == 6 || tipo == 7);
      } catch (const std::exception&) {
        // Read as before, where the type is asked for again.
      }
    }
    notasLidas_ = LerNotas(*doc, comInfNFe);
    doc.reset();
  }
  // Declared before the other two guards, so it runs last: they still pass nota_ and the XML to
  // FinalizarXml, and nota_ must not be emptied before that.
  AoSair fimNotas{[&] {
    notaLida_ = nullptr;
    notasLidas_.reset();
    tagsNota_.reset();
    // Swapping with a temporary gives the buffer back, which clear() would keep.
    std::string().swap(nota_);
  }};
  u.IniciarXml(Xml());
  // Checks the notes before the first record is written, so a document that may not be printed is
  // refused as a whole and not after some of its notes.
  if (ValidarRegrasNegocio()) ValidarAutorizacao();
  const int n = ContarNotas();
  AoSair fimCiclo{[&] { u.FinalizarXml(Xml()); }};
  TqbkDataSet& dados = D(DanfeDS::Dados);
  for (int i = 0; i < n; ++i) {
    // Reset before the assignment because the new note may land in the same buffer with the same
    // length, and the index would then answer for the previous one.
    tagsNota_.reset();
    nota_ = ObterNota(i);
    u.IniciarXml(nota_);
    AoSair fimNota{[&] { u.FinalizarXml(nota_); }};
    // The record stays open through the item loop and is posted only after it, since the readers
    // in between, up to the item totals, write into it.
    dados.Append();
    PreencherEmitente();
    // Must run before PreencherCodBarra, which on the 3.0 class and later builds a second code
    // from DestUF and DestCNPJ.
    PreencherDestinatario();
    // Writes nNF, which the volume, payment, reference and other detail records copy from Dados,
    // so it comes before all of them.
    PreencherDados();
    PreencherCodBarra();
    PreencherVolumes();
    ResumirVolumes();
    // Goes before PreencherInfCpl: it may take a plate note in brackets out of nota_, and that
    // note should not print again among the complementary information.
    PreencherVeiculoTransporte();
    PreencherInfCpl();
    // Removing marks can only shorten the text, so an equal size means that nothing changed and
    // the index of the note may stay. When it did change, index and notaLida_ describe the old
    // text and are dropped.
    if (std::string semCData = RemoverCData(nota_); semCData.size() != nota_.size()) {
      tagsNota_.reset();
      nota_ = std::move(semCData);
      notaLida_ = nullptr;
    }
    PreencherEntrega();
    PreencherTotais();
    PreencherTransporte();
    PreencherTotaisISSQN();
    PreencherRetencoes();
    PreencherTroco();
    if (!ValidarRegrasNegocio()) Gravar(DanfeDS::Dados, "FraseHomologacao", "PREVISÃO DE DANFE. SEM VALOR FISCAL");
    // The status of the note's protocol; one that says the note was cancelled prints the stamp.
    const std::size_t prot = nota_.find("<protNFe");
    // Read from the start of the protocol onwards, so that a cStat standing earlier in the text is
    // not taken for the note's. Without a protocol the status is empty and no stamp follows from
    // it.
    const std::string cStat = prot == std::string::npos ? std::string() : fb::trim(ObterValorTag("cStat", nota_.substr(prot)));
    Gravar(DanfeDS::Dados, "cStat", cStat);
    // Two ways lead to the stamp: a cancellation event for this note in the whole XML, looked for
    // only when the setting asks for it, or a protocol status of 101 or 151, which counts
    // regardless of the setting. The first needs CodBarra, filled above.
    if ((ImprimirTarjaCancelada() && VerificarEventoCancelamento(Ler(DanfeDS::Dados, "CodBarra"), Xml())) ||
        ProtocoloCancelamento(cStat))
      Gravar(DanfeDS::Dados, "TarjaCancelada", "CANCELADA");
    if (ImprimirTarjaDenegada())
      Gravar(DanfeDS::Dados, "TarjaDenegada", "NFe SEM VALOR FISCAL\r\n" + Raw("xMotivo"));
    if (!ConfigTextoRodapeEsq().empty()) Gravar(DanfeDS::Dados, "ConfigTextoRodapeEsq", ConfigTextoRodapeEsq());
    if (!ConfigTextoRodapeDir().empty()) Gravar(DanfeDS::Dados, "ConfigTextoRodapeDir", ConfigTextoRodapeDir());
    if (!EmailEmitente().empty()) Gravar(DanfeDS::Dados, "EmailEmitente", EmailEmitente());
    PreencherListaItens(i);
    // Comes after the items, because GravarTotaisItens writes their sums into this record. The
    // readers below only read from it.
    dados.Post();
    PreencherReferencias(i);
    PreencherDuplicatas();
    PreencherFatura();
    // The payment dataset exists on manual 6.0 alone; calling the reader on another version would
    // use an empty slot.
    if (versao_ == vm60) PreencherPagamento();
    PreencherLocal(DanfeDS::DadosLocalRetirada, "retirada");
    PreencherLocal(DanfeDS::DadosLocalEntrega, "entrega");
  }
}

// =============================================================================================
// Header readers

void TqbkNFeDanfeDados::PreencherDados() {
  // The group is cut out once, and the readings below search that short text instead of the whole
  // note. This also keeps them to the tags of ide: nNF and serie, for instance, occur in
  // referenced notes as well.
  const std::string ide = Grupo("ide");
  auto v = [&](const char* tag) { return ObterValorTag(tag, ide); };
  Gravar(DanfeDS::Dados, "tpEmis", v("tpEmis"));
  Gravar(DanfeDS::Dados, "NatOper", v("natOp"));
  Gravar(DanfeDS::Dados, "Serie", v("serie"));
  if (LeiauteComFuso()) {
    Gravar(DanfeDS::Dados, "DtEmissao", ValidarDataPorVersao(v("dhEmi"), "3.10", DiretorioLogErro()));
    Gravar(DanfeDS::Dados, "DtSaida", ValidarDataPorVersao(v("dhSaiEnt"), "3.10", DiretorioLogErro()));
  } else {
    Gravar(DanfeDS::Dados, "DtEmissao", ValidarData(v("dEmi"), DiretorioLogErro()));
    Gravar(DanfeDS::Dados, "DtSaida", ValidarData(v("dSaiEnt"), DiretorioLogErro()));
  }
  // The link value in its final, padded form. The detail readers take it from this field and not
  // from the XML, where it has no leading zeros and would not match.
  Gravar(DanfeDS::Dados, "nNF", ObterKarstUtils().PreencherZeros(v("nNF"), 9));
  Gravar(DanfeDS::Dados, "indPag", v("indPag"));
  Gravar(DanfeDS::Dados, "cNF", v("cNF"));
  // The layouts get the two switches as "1" and "0", because the fields are texts.
  Gravar(DanfeDS::Dados, "imprimirDuplicata", ImprimirDuplicata() ? "1" : "0");
  Gravar(DanfeDS::Dados, "imprimirLocalRetiradaEntrega", ImprimirLocalRetiradaEntrega() ? "1" : "0");
  PreencherFrases(ide);
}

void TqbkNFeDanfeDados::PreencherFrases(const std::string& ide) {
  // A test note or a contingency note never prints without its mark: a phrase the parameters
  // leave empty takes the print front's default.
  if (ObterValorTag("tpAmb", ide) == "2")
    Gravar(DanfeDS::Dados, "FraseHomologacao", FraseHomologacao().empty() ? kFraseHomologacaoPadrao : FraseHomologacao());
  const std::string tpEmis = ObterValorTag("tpEmis", ide);
  if (tpEmis == "1") return;
  std::string frase = FraseContingencia().empty() ? kFraseContingenciaPadrao : FraseContingencia();
  // An EPEC note takes the EPEC phrase in place of the paper contingency's default, whichever of
  // its two spellings the settings carry; a phrase of the user's own stays.
  if (tpEmis == "4" && fb::lower(frase) == fb::lower(kFraseContingenciaPadrao)) frase = kFraseContingenciaEpec;
  Gravar(DanfeDS::Dados, "FraseContingencia", frase);
}

std::pair<std::string, std::string> TqbkNFeDanfeDados::RegistroEpec() {
  const std::string chave = TqbkNFeXmlUtils::ObterIdInfNFe(nota_, false);
  // A plain search for the event code comes first: without it in the text no registration can
  // match, and the XPath search over all notes is spared.
  if (chave.empty() || Xml().find("110140") == std::string::npos) return {};
  for (const auto& r : Listar(Xml(), "//*[local-name()=\"retEvento\"]")) {
    auto v = [&](const char* tag) { return fb::trim(ObterValorTag(tag, r)); };
    const std::string cStat = v("cStat");
    // A registration counts only if it is of type 110140, names this note's key, has status 135 or
    // 136 and carries a protocol. The first that meets all four is taken; a file with several
    // notes may hold the registrations of the others too.
    if (v("tpEvento") == "110140" && v("chNFe") == chave && (cStat == "135" || cStat == "136") && !v("nProt").empty())
      return {v("nProt"), v("dhRegEvento")};
  }
  return {};
}

void TqbkNFeDanfeDados::PreencherEmitente() {
  const std::string g = Grupo("emit");
  auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
  Gravar(DanfeDS::Dados, "EmitNome", v("xNome"));
  Gravar(DanfeDS::Dados, "EmitFantasia", v("xFant"));
  // CPF is preferred when both are present, while PreencherDestinatario asks for idEstrangeiro,
  // then CNPJ, then CPF. The field keeps its CNPJ name for all of them.
  Gravar(DanfeDS::Dados, "EmitCNPJ", !v("CPF").empty() ? v("CPF") : v("CNPJ"));
  Gravar(DanfeDS::Dados, "EmitIE", v("IE"));
  Gravar(DanfeDS::Dados, "EmitEnd", v("xLgr") + ", " + v("nro"));
  Gravar(DanfeDS::Dados, "EmitLogradouro", v("xLgr"));
  Gravar(DanfeDS::Dados, "EmitNumero", v("nro"));
  Gravar(DanfeDS::Dados, "EmitBairro", v("xBairro"));
  Gravar(DanfeDS::Dados, "EmitMun", v("xMun"));
  Gravar(DanfeDS::Dados, "EmitUF", v("UF"));
  Gravar(DanfeDS::Dados, "EmitCep", v("CEP"));
  Gravar(DanfeDS::Dados, "EmitPais", v("xPais"));
  Gravar(DanfeDS::Dados, "EmitIEST", v("IEST"));
  Gravar(DanfeDS::Dados, "EmitIM", v("IM"));
  Gravar(DanfeDS::Dados, "EmitFone", v("fone"));
  Gravar(DanfeDS::Dados, "EmitComplemento", v("xCpl"));
  Gravar(DanfeDS::Dados, "EmitCRT", v("CRT"));
}

void TqbkNFeDanfeDados::PreencherDestinatario() {
  const std::string g = Grupo("dest");
  auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
  // The first of the three that is not empty wins, so the layout finds the recipient's
  // identification in one field whatever its kind.
  std::string doc = v("idEstrangeiro");
  if (doc.empty()) doc = v("CNPJ");
  if (doc.empty()) doc = v("CPF");
  Gravar(DanfeDS::Dados, "DestCNPJ", doc);
  Gravar(DanfeDS::Dados, "DestIE", v("IE"));
  Gravar(DanfeDS::Dados, "DestIndIE", v("indIEDest"));
  Gravar(DanfeDS::Dados, "DestNome", v("xNome"));
  Gravar(DanfeDS::Dados, "DestEnd", v("xLgr") + ", " + v("nro"));
  Gravar(DanfeDS::Dados, "DestLogradouro", v("xLgr"));
  Gravar(DanfeDS::Dados, "DestNumero", v("nro"));
  Gravar(DanfeDS::Dados, "DestBairro", v("xBairro"));
  Gravar(DanfeDS::Dados, "DestMun", v("xMun"));
  Gravar(DanfeDS::Dados, "DestUF", v("UF"));
  Gravar(DanfeDS::Dados, "DestCep", v("CEP"));
  Gravar(DanfeDS::Dados, "DestPais", v("xPais"));
  Gravar(DanfeDS::Dados, "DestFoneFax", v("fone"));
  Gravar(DanfeDS::Dados, "DestEmail", v("email"));
  Gravar(DanfeDS::Dados, "DestComplemento", v("xCpl"));
}

void TqbkNFeDanfeDados::PreencherCodBarra() {
  // The id collected during the parse is used while it still describes nota_; once the note's text
  // has been changed, notaLida_ is empty and the id is searched for in the text.
  const std::string id = notaLida_        ? notaLida_->id
                         : nota_.empty() ? std::string()
                                         : TqbkNFeXmlUtils::ObterIdInfNFe(nota_, true);
  // The Id attribute is the letters NFe followed by the access key, so the first three characters
  // go. An id of three characters or fewer leaves the field empty, and the search for a
  // cancellation event then has no key to compare.
  Gravar(DanfeDS::Dados, "CodBarra", id.size() > 3 ? id.substr(3) : std::string());
}

void TqbkNFeDanfeDados::PreencherTotais() {
  // Tags such as vProd, vDesc and vFrete occur in the items too; cutting the total group first
  // makes these readings the note's sums. A tag the group lacks prints as 0,00.
  const std::string g = Grupo("total");
  for (auto [campo, tag] : std::initializer_list<std::pair<const char*, const char*>>{
           {"BaseCalcIcms", "vBC"}, {"ValorIcms", "vICMS"}, {"BaseCalcIcmsSubs", "vBCST"}, {"ValorIcmsSubs", "vST"},
           {"ValorIcmsDeson", "vICMSDeson"}, {"ValorFCP", "vFCP"}, {"ValorFCPST", "vFCPST"},
           {"ValorFCPSTRet", "vFCPSTRet"}, {"ValorTotProd", "vProd"}, {"ValorFrete", "vFrete"},
           {"ValorSeguro", "vSeg"}, {"Desconto", "vDesc"}, {"OutrasDesp", "vOutro"}, {"ValorII", "vII"},
           {"ValorIPI", "vIPI"}, {"ValorIPIDevol", "vIPIDevol"}, {"ValorTotNota", "vNF"},
           {"ValorTotCOFINS", "vCOFINS"}, {"ValorTotPIS", "vPIS"}, {"ValorTotTrib", "vTotTrib"}})
    Gravar(DanfeDS::Dados, campo, FormatarValor(ObterValorTag(tag, g)));
}

void TqbkNFeDanfeDados::PreencherTotaisISSQN() {
  // vBC is also the name of the ICMS base, so the services' base has to be read from its own
  // group.
  const std::string g = Grupo("ISSQNtot");
  Gravar(DanfeDS::Dados, "ValorTotServ", FormatarValor(ObterValorTag("vServ", g)));
  Gravar(DanfeDS::Dados, "BaseCalcISSQN", FormatarValor(ObterValorTag("vBC", g)));
  Gravar(DanfeDS::Dados, "ValorTotISSQN", FormatarValor(ObterValorTag("vISS", g)));
  Gravar(DanfeDS::Dados, "vISSRet", FormatarValor(ObterValorTag("vISSRet", g)));
}

void TqbkNFeDanfeDados::PreencherRetencoes() {
  const std::string g = Grupo("retTrib");
  for (const char* tag : {"vRetPIS", "vRetCOFINS", "vRetCSLL", "vBCIRRF", "vIRRF", "vBCRetPrev", "vRetPrev"})
    Gravar(DanfeDS::Dados, tag, FormatarValor(ObterValorTag(tag, g)));
}

void TqbkNFeDanfeDados::PreencherTroco() {
  if (versao_ != vm60) Gravar(DanfeDS::Dados, "vTroco", "0,00");
  else Gravar(DanfeDS::Dados, "vTroco", FormatarValor(ObterValorTag("vTroco", Grupo("pag"))));
}

void TqbkNFeDanfeDados::PreencherTransporte() {
  const std::string g = Grupo("transp");
  auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
  const std::string mod = v("modFrete");
  // Shifts the codes 0 and 1 by one. TqbkNFeDanfeDados202 overwrites the field with the code as it
  // stands in the note, and the later classes build on that unshifted value.
  if (mod == "0") Gravar(DanfeDS::Dados, "TraModFrete", "1");
  else if (mod == "1") Gravar(DanfeDS::Dados, "TraModFrete", "2");
  Gravar(DanfeDS::Dados, "TraCNPJ", !v("CNPJ").empty() ? v("CNPJ") : v("CPF"));
  Gravar(DanfeDS::Dados, "TraNome", v("xNome"));
  Gravar(DanfeDS::Dados, "TraIE", v("IE"));
  Gravar(DanfeDS::Dados, "TraEnd", v("xEnder"));
  Gravar(DanfeDS::Dados, "TraMun", v("xMun"));
  // The state comes from the carrier's own element, since the vehicle inside the same transp group
  // has a UF tag as well.
  Gravar(DanfeDS::Dados, "TraUF", ObterValorTag("UF", ValorTag("transporta", nota_)));
}

void TqbkNFeDanfeDados::PreencherVeiculoTransporte() {
  std::string g = Grupo("veicTransp");
  // An absent group shows as the bare pair of tags ObterElemento builds; a trailer then stands in
  // for the vehicle.
  if (g == "<veicTransp></veicTransp>") g = Grupo("reboque");
  Gravar(DanfeDS::Dados, "VeiCodigoANTT", ObterValorTag("RNTC", g));
  Gravar(DanfeDS::Dados, "VeiPlaca", ObterValorTag("placa", g));
  Gravar(DanfeDS::Dados, "VeiUF", ObterValorTag("UF", g));
  std::string placa, uf;
  // The plate in the free text is the last resort, used when neither group gave one. The call also
  // changes nota_, so the test on the field has to stay in front of it.
  if (Ler(DanfeDS::Dados, "VeiPlaca").empty() && ExtrairPlacaInfCpl(placa, uf)) {
    Gravar(DanfeDS::Dados, "VeiPlaca", placa);
    Gravar(DanfeDS::Dados, "VeiUF", uf);
  }
}

bool TqbkNFeDanfeDados::ExtrairPlacaInfCpl(std::string& placa, std::string& uf) {
  placa.clear();
  uf.clear();
  const std::string infCpl = Raw("infCpl");
  // Only the first pair of brackets is looked at, and it must contain the word placa in any letter
  // case; otherwise the note is left as it is.
  const auto a = infCpl.find('[');
  const auto b = infCpl.find(']');
  if (a == std::string::npos || b == std::string::npos || b < a) return false;
  std::string colchete = infCpl.substr(a, b - a + 1);
  if (fb::ifind(colchete, "placa") == std::string::npos) return false;
  tagsNota_.reset();
  // Takes the bracketed text out of the note wherever it occurs. Index and notaLida_ are dropped
  // with it, as they describe the text before the change.
  nota_ = RemoverTodos(nota_, colchete);
  notaLida_ = nullptr;
  std::string t = fb::upper(colchete);
  // The text was upper-cased above, so the words match however they were typed. A note "[Placa
  // ABC1234-SP]" becomes "ABC1234-SP", and the hyphen below splits it into ABC1234 and SP.
  for (const char* alvo : {"[", "]", "PLACA", "VEICULO"}) t = fb::trim(RemoverTodos(t, alvo));
  const auto hifen = t.find('-');
  if (hifen == std::string::npos) {
    uf = t;
  } else {
    placa = t.substr(0, hifen);
    uf = t.substr(hifen + 1);
  }
  return !placa.empty() || !uf.empty();
}

void TqbkNFeDanfeDados::CopiarVolume() {
  for (const char* campo :
       {"VolQuantidade", "VolEspecie", "VolMarca", "VolNumeracao", "VolPesoBruto", "VolPesoLiquido"})
    Gravar(DanfeDS::Dados, campo, D(DanfeDS::vol).IsEmpty() ? std::string() : Ler(DanfeDS::vol, campo));
}

void TqbkNFeDanfeDados::ResumirVolumes() {
  TqbkDataSet& vol = D(DanfeDS::vol);
  // Fewer than two volumes need no summary: the single one is copied, and with none at all
  // CopiarVolume writes empty texts.
  if (!ImprimirVolume() || vol.RecordCount() < 2) {
    if (ImprimirVolume()) vol.First();
    CopiarVolume();
    return;
  }
  // A text cannot be added up, so these fields refer the reader to the complementary information,
  // where TextoVolumes lists the volumes one by one. Both methods use the same condition, printing
  // switched on and at least two volumes; if one changed alone, the reference would point to a
  // list that is not there.
  for (const char* campo : {"VolEspecie", "VolMarca", "VolNumeracao"}) Gravar(DanfeDS::Dados, campo, "VER INF. COMP.");
  danfe::Moeda quantidade, bruto, liquido;
  for (vol.First(); !vol.Eof(); vol.Next()) {
    quantidade += LerBrasileiro(Ler(DanfeDS::vol, "VolQuantidade"));
    bruto += LerBrasileiro(Ler(DanfeDS::vol, "VolPesoBruto"));
    liquido += LerBrasileiro(Ler(DanfeDS::vol, "VolPesoLiquido"));
  }
  if (quantidade.Positivo()) Gravar(DanfeDS::Dados, "VolQuantidade", danfe::FormatarGeral(quantidade));
  // Weights show three decimals without thousands points: "10,500" and "1.250,000" add up to
  // 1260,500. The quantity above uses the shortest form, so 3 stays 3. A sum of zero is not
  // written at all, which leaves the field blank.
  if (bruto.Positivo()) Gravar(DanfeDS::Dados, "VolPesoBruto", danfe::FormatarMoeda(bruto, 3, false));
  if (liquido.Positivo()) Gravar(DanfeDS::Dados, "VolPesoLiquido", danfe::FormatarMoeda(liquido, 3, false));
}

void TqbkNFeDanfeDados::PreencherDuplicatas() {
  VarrerItens(nota_, "cobr", 7, "dup", [&](std::size_t inicio, std::size_t fim) {
    // The positions count from 1, hence the minus one. The cut ends just before the closing tag of
    // dup, which is enough for reading the tags inside it.
    const std::string dup = fim > inicio ? nota_.substr(inicio - 1, fim - inicio) : std::string();
    TqbkDataSet& ds = D(DanfeDS::DadosCobranca);
    ds.Append();
    // The end position counted in characters (1-based), as the layouts read it.
    Gravar(DanfeDS::DadosCobranca, "Handle_Duplicata",
           std::to_string(fb::utf8Length(std::string_view(nota_).substr(0, fim - 1)) + 1));
    Gravar(DanfeDS::DadosCobranca, "nNF", Ler(DanfeDS::Dados, "nNF"));
    Gravar(DanfeDS::DadosCobranca, "NumDuplicata", ObterValorTag("nDup", dup));
    const std::string venc = ObterValorTag("dVenc", dup);
    Gravar(DanfeDS::DadosCobranca, "DtVencimento",
           Copiar(venc, 9, 2) + "/" + Copiar(venc, 6, 2) + "/" + Copiar(venc, 1, 4));
    Gravar(DanfeDS::DadosCobranca, "ValorDuplicata", FormatarValor(ObterValorTag("vDup", dup)));
    ds.Post();
  });
}

void TqbkNFeDanfeDados::PreencherPagamento() {
  TqbkDataSet& ds = D(DanfeDS::DadosPagamento);
  const auto lista =
      notaLida_ ? notaLida_->detPag : ListarSeHouver(nota_, "//*[local-name()=\"detPag\"]", "detPag");
  // A note without payments still gets a record, a blank one, so the dataset is never empty after
  // this reader.
  if (lista.empty()) {
    ds.Append();
    ds.Post();
    return;
  }
  for (const auto& det : lista) {
    ds.Append();
    Gravar(DanfeDS::DadosPagamento, "nNF", Ler(DanfeDS::Dados, "nNF"));
    for (const char* tag : {"indPag", "tPag", "xPag", "tpIntegra", "CNPJ", "tBand", "cAut"})
      Gravar(DanfeDS::DadosPagamento, tag, ObterValorTag(tag, det));
    Gravar(DanfeDS::DadosPagamento, "vPag", FormatarValor(ObterValorTag("vPag", det)));
    ds.Post();
  }
}

// =============================================================================================
// Item readers

void TqbkNFeDanfeDados::PreencherListaItens(int indice) {
  // Without the texts of a running fill, or for an index beyond the notes, no items are written,
  // and the totals stay untouched too.
  if (!notasLidas_ || indice < 0 || static_cast<std::size_t>(indice) >= notasLidas_->itens.size()) return;
  TqbkDataSet& itens = D(DanfeDS::DadosItens);
  // tags below lives for one round of the loop; if a reader throws, this guard keeps tagsItem_
  // from pointing at an index that no longer exists.
  AoSair fim{[this] { tagsItem_ = nullptr; }};
  // The sums start anew for each note. An empty entry means that nothing was added, which
  // GravarTotaisItens tells apart from a sum of zero.
  somasItens_.fill(std::nullopt);
  for (const auto& det : notasLidas_->itens[indice]) {
    const TqbkValoresTag tags(det.xml);
    tagsItem_ = &tags;
    itens.Append();
    PreencherItens(det.xml, det.numero);
    itens.Post();
    tagsItem_ = nullptr;
  }
  GravarTotaisItens();
}

void TqbkNFeDanfeDados::PreencherItens(const std::string& recebido, const std::string& numeroItem) {
  std::string semCData;
  // Without CDATA marks this stays a reference to the very string the index in tagsItem_ was built
  // from, and ValorTag recognises it by its address. With marks a cleaned copy is used, which
  // ValorTag searches directly.
  const std::string& item = TemMarcaCData(recebido) ? (semCData = RemoverCData(recebido)) : recebido;
  auto raw = [&](const char* tag) { return ValorTag(tag, item); };
  auto gravar = [&](const char* campo, const std::string& valor) { Gravar(DanfeDS::DadosItens, campo, valor); };
  // Written first, because the lot, vehicle and import records of this item copy it as their link
  // value.
  gravar("Item", numeroItem);
  gravar("ItemCodigo", raw("cProd"));
  gravar("ItemEAN", raw("cEAN"));
  gravar("ItemNCM", raw("NCM"));
  gravar("ItemCEST", raw("CEST"));
  // Goes through ObterElemento so that the user's line mark becomes a line break and the
  // description is decoded, which a plain raw reading would not do.
  gravar("ItemDescricao", ObterValorTag("xProd", ObterElemento("xProd", item, true)));
  gravar("ItemPedido", raw("xPed"));
  gravar("ItemCST", raw("CST"));
  gravar("ItemEX_TIPI", raw("EXTIPI"));
  gravar("ItemNumeroPed", raw("nItemPed"));
  gravar("ItemORIG", raw("orig"));
  gravar("ItemCFOP", raw("CFOP"));
  gravar("ItemUnidade", raw("uCom"));
  gravar("ItemQuantidade", FormatarValor(raw("qCom")));
  gravar("ItemVUnit", FormatarValor(raw("vUnCom")));
  if (ImprimirUnidadeTributada()) {
    gravar("ItemUnidadeTributada", raw("uTrib"));
    gravar("ItemQuantidadeTributada", FormatarValor(raw("qTrib")));
    gravar("ItemVUnitTributado", FormatarValor(raw("vUnTrib")));
  }
  gravar("ItemVTotal", FormatarValor(raw("vProd")));
  gravar("ItemEANTributada", raw("cEANTrib"));
  gravar("ItemVDesc", FormatarValor(raw("vDesc")));
  gravar("ItemVSeg", FormatarValor(raw("vSeg")));
  gravar("ItemVFrete", FormatarValor(raw("vFrete")));
  gravar("ItemVOutro", FormatarValor(raw("vOutro")));
  gravar("ItemVTotTrib", FormatarValor(raw("vTotTrib")));
  gravar("ItemNFCI", raw("nFCI"));

  // ValorTag gives the content without its element, so the pair of tags is put back: the XPath
  // searches start at prod and need it as the single root.
  PreencherLotesMedicamento("<prod>" + ValorTag("prod", recebido) + "</prod>");
  PreencherMedicamentoItem(item);
  PreencherVeiculoItem(item);

  gravar("ItemAliqIPI", FormatarValor(raw("pIPI")));
  gravar("ItemVIPI", FormatarValor(raw("vIPI")));
  gravar("ItemClEnq", raw("clEnq"));
  gravar("ItemCNPJProd", raw("CNPJProd"));
  gravar("ItemCSelo", raw("cSelo"));
  gravar("ItemQCelo", raw("qSelo"));
  gravar("ItemCEnq", raw("cEnq"));
  gravar("ItemPDevol", raw("pDevol"));
  gravar("ItemVIPIDevol", raw("vIPIDevol"));

  PreencherObservacaoItem(item);
  PreencherIcmsItem(item);
  PreencherPisItem(item);
  PreencherCofinsItem(item);
  PreencherImportacaoItem(item);
  // Has to be last, as it reads back what the tax readers above wrote. The version classes call
  // this method before their own additions, so a value they write afterwards is not part of the
  // sums.
  SomarTotaisItens();
}

void TqbkNFeDanfeDados::PreencherIcmsItem(const std::string& item) {
  // vBC and CST are names shared by several taxes, so each tax reader first cuts its own group out
  // of the item and reads the tags from that.
  const std::string g = ObterElemento("ICMS", item, false);
  auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
  auto fv = [&](const char* campo, const char* tag) { Gravar(DanfeDS::DadosItens, campo, FormatarValor(v(tag))); };
  // With relief reason 7 the ICMS value prints blank rather than as an amount; the relief itself
  // is still shown through ItemVIcmsDesonerado.
  Gravar(DanfeDS::DadosItens, "ItemVIcms", v("motDesICMS") == "7" ? std::string() : FormatarValor(v("vICMS")));
  fv("ItemBCalcIcms", "vBC");
  fv("ItemAliqIcms", "pICMS");
  fv("ItemAliqIcmsST", "pICMSST");
  fv("ItemVIcmsST", "vICMSST");
  fv("ItemBCalcIcmsST", "vBCST");
  fv("ItemPercMargemValorAdiICMSST", "pMVAST");
  // These fields are beyond the part of kCamposItens that the other versions take, so writing them
  // there would address fields that do not exist.
  if (versao_ == vm60) {
    for (auto [campo, tag] : std::initializer_list<std::pair<const char*, const char*>>{
             {"ItemBcalcFCP", "vBCFCP"}, {"ItemAliqFCP", "pFCP"}, {"ItemVFCP", "vFCP"},
             {"ItemBcalcFCPST", "vBCFCPST"}, {"ItemAliqFCPST", "pFCPST"}, {"ItemVFCPST", "vFCPST"},
             {"ItemBcalcFCPSTRet", "vBCFCPSTRet"}, {"ItemAliqFCPSTRet", "pFCPSTRet"}, {"ItemVFCPSTRet", "vFCPSTRet"},
             {"ItemPRedBcEfet", "pRedBCEfet"}, {"ItemVBcEfet", "vBCEfet"}, {"ItemPImcsEfet", "pICMSEfet"},
             {"ItemVIcmsEfet", "vICMSEfet"}, {"ItemAliqSuport", "pST"}, {"ItemVBCSTRet", "vBCSTRet"},
             {"ItemVICMSSubstituto", "vICMSSubstituto"}})
      fv(campo, tag);
  }
  Gravar(DanfeDS::DadosItens, "ItemMotivoDesoneracaoICMS", v("motDesICMS"));
  // The item's own relief, not the note's total repeated on every item.
  fv("ItemVIcmsDesonerado", "vICMSDeson");
}

void TqbkNFeDanfeDados::PreencherPisItem(const std::string& item) {
  // The group keeps the base and quantity of PIS apart from those of COFINS, which use the same
  // tag names.
  const std::string g = ObterElemento("PIS", item, false);
  for (auto [campo, tag] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ItemVPIS", "vPIS"}, {"ItemBCalcPIS", "vBC"}, {"ItemAliqPIS", "pPIS"}, {"ItemCSTPIS", "CST"},
           {"ItemQBCProdPIS", "qBCProd"}, {"ItemVAliqProdPIS", "vAliqProd"}})
    Gravar(DanfeDS::DadosItens, campo, FormatarValor(ObterValorTag(tag, g)));
}

void TqbkNFeDanfeDados::PreencherCofinsItem(const std::string& item) {
  const std::string g = ObterElemento("COFINS", item, false);
  for (auto [campo, tag] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ItemVCOFINS", "vCOFINS"}, {"ItemBCalcCOFINS", "vBC"}, {"ItemAliqCOFINS", "pCOFINS"},
           {"ItemCSTCOFINS", "CST"}, {"ItemQBCProdCOFINS", "qBCProd"}, {"ItemVAliqProdCOFINS", "vAliqProd"}})
    Gravar(DanfeDS::DadosItens, campo, FormatarValor(ObterValorTag(tag, g)));
}

void TqbkNFeDanfeDados::PreencherImportacaoItem(const std::string& item) {
  const std::string g = ObterElemento("II", item, false);
  // Written as the readers always named it; the field is declared ItemIIVBC.
  Gravar(DanfeDS::DadosItens, "ItemIIvBC", FormatarValor(ObterValorTag("vBC", g)));
  Gravar(DanfeDS::DadosItens, "ItemIIvDespAdu", FormatarValor(ObterValorTag("vDespAdu", g)));
  Gravar(DanfeDS::DadosItens, "ItemIIvII", FormatarValor(ObterValorTag("vII", g)));
  Gravar(DanfeDS::DadosItens, "ItemIIvIOF", FormatarValor(ObterValorTag("vIOF", g)));
}

void TqbkNFeDanfeDados::PreencherVeiculoItem(const std::string& item) {
  const std::string g = ObterElemento("veicProd", item, false);
  TqbkDataSet& ds = D(DanfeDS::DadosVeiculosNovos);
  // One record per item, also for an item that is not a vehicle; its fields other than Item are
  // then empty.
  ds.Append();
  Gravar(DanfeDS::DadosVeiculosNovos, "Item", Ler(DanfeDS::DadosItens, "Item"));
  Gravar(DanfeDS::DadosVeiculosNovos, "tpOP", ObterValorTag("tpOP", g));
  for (const char* tag : {"chassi", "cCor", "xCor", "pot", "cilin", "pesoL", "pesoB", "nSerie", "tpComb", "nMotor",
                          "CMT", "dist", "RENAVAM", "anoMod", "anoFab", "tpPint", "tpVeic", "espVeic", "VIN",
                          "condVeic", "cMod", "lota", "cCorDENATRAN"})
    Gravar(DanfeDS::DadosVeiculosNovos, tag, ObterValorTag(tag, g));
  ds.Post();
}

void TqbkNFeDanfeDados::PreencherObservacaoItem(const std::string& item) {
  const std::string obs = ObterValorTag("infAdProd", ObterElemento("infAdProd", item, true));
  std::string fcp;
  if (MensagemFCP()) {
    const std::string g = ObterElemento("ICMS", item, false);
    auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
    // Absent and zero amounts add nothing, so an item without this tax keeps its own text alone.
    if (MaiorQueZero(v("vFCP"))) {
      // With CST 00 the base is read from vBC, with any other from vBCFCP. For vBC 1000.00, pFCP
      // 2.00 and vFCP 20.00 the lines show R$1.000,00, then 2,00% and R$20,00.
      const std::string base = v("CST") == "00" ? FormatarValor(v("vBC")) : FormatarValor(v("vBCFCP"));
      fcp += "Base de Cálculo FCP: R$" + base + kCRLF + "Alíquota FCP: " + FormatarValor(v("pFCP")) + "%" + kCRLF +
             "Valor FCP: R$" + FormatarValor(v("vFCP"));
    }
    if (MaiorQueZero(v("vFCPST")))
      fcp += std::string(kCRLF) + "Base de Cálculo FCP ST: R$" + FormatarValor(v("vBCFCPST")) + kCRLF +
             "Alíquota FCP ST: " + FormatarValor(v("pFCPST")) + "%" + kCRLF + "Valor FCP ST: R$" +
             FormatarValor(v("vFCPST"));
    if (MaiorQueZero(v("vFCPSTRet")))
      fcp += std::string(kCRLF) + "Base Cálculo FCP ST Retido Ant. R$" + FormatarValor(v("vBCFCPSTRet")) + kCRLF +
             "Alíquota FCP ST Retido Ant.: " + FormatarValor(v("pFCPSTRet")) + "%" + kCRLF +
             "Valor FCP ST Retido Ant. R$: " + FormatarValor(v("vFCPSTRet"));
  }
  // The line break is added only when there are tax lines, so a plain observation does not end
  // with an empty line.
  Gravar(DanfeDS::DadosItens, "ItemObs", fcp.empty() ? obs : obs + kCRLF + fcp);
}

void TqbkNFeDanfeDados::PreencherLotesMedicamento(const std::string& prod) {
  TqbkDataSet& ds = D(DanfeDS::DadosLotesMedicamento);
  const auto meds = ListarSeHouver(prod, "/prod/med", "med");
  for (const auto& med : meds) {
    ds.Append();
    Gravar(DanfeDS::DadosLotesMedicamento, "Item", Ler(DanfeDS::DadosItens, "Item"));
    Gravar(DanfeDS::DadosLotesMedicamento, "nLote", ObterValorTag("nLote", med));
    Gravar(DanfeDS::DadosLotesMedicamento, "qLote", ObterValorTag("qLote", med));
    Gravar(DanfeDS::DadosLotesMedicamento, "dFab", ValidarData(ObterValorTag("dFab", med), DiretorioLogErro()));
    Gravar(DanfeDS::DadosLotesMedicamento, "dVal", ValidarData(ObterValorTag("dVal", med), DiretorioLogErro()));
    Gravar(DanfeDS::DadosLotesMedicamento, "vPMC", FormatarValor(ObterValorTag("vPMC", med)));
    ds.Post();
  }
  // Keeps the dataset from being empty when no item brings a lot. The test on the dataset stops a
  // second blank record from joining one that it already shows.
  if (meds.empty() && ds.IsEmpty()) {
    ds.Append();
    ds.Post();
  }
}

void TqbkNFeDanfeDados::PreencherMedicamentoItem(const std::string& item) {
  const std::string med = ValorTag("med", item);
  Gravar(DanfeDS::DadosItens, "ItemNLote", ObterValorTag("nLote", med));
  Gravar(DanfeDS::DadosItens, "ItemQLote", ObterValorTag("qLote", med));
  Gravar(DanfeDS::DadosItens, "ItemDFab", ObterValorTag("dFab", med));
  Gravar(DanfeDS::DadosItens, "ItemDVal", ObterValorTag("dVal", med));
  Gravar(DanfeDS::DadosItens, "ItemVPMC", FormatarValor(ObterValorTag("vPMC", med)));
}

namespace {

// The note's sums of the item fields: the Dados field each one goes to and the item field.
constexpr std::pair<const char*, const char*> kSomasItens[] = {
    {"TotalItemBCalcIcms", "ItemBCalcIcms"},       {"TotalItemBCalcPIS", "ItemBCalcPIS"},
    {"TotalItemBCalcCOFINS", "ItemBCalcCOFINS"},   {"TotalItemBCalcIcmsST", "ItemBCalcIcmsST"},
    {"TotalItemBcalcFCP", "ItemBcalcFCP"},         {"TotalItemBcalcFCPST", "ItemBcalcFCPST"},
    {"TotalItemBcalcFCPSTRet", "ItemBcalcFCPSTRet"}, {"TotalItemVBcEfet", "ItemVBcEfet"},
    {"TotalItemVBCSTRet", "ItemVBCSTRet"},         {"TotalItemIIvBC", "ItemIIVBC"}};

}  // namespace

// Each item adds its value to the note's sum as the sum shows (two decimals), as if the sum were
// read back from its field at every item; the fields are written once, after the last item.
void TqbkNFeDanfeDados::SomarTotaisItens() {
  // The array of sums is declared elsewhere with a fixed size; adding a pair to the list without
  // enlarging it stops the build here instead of writing past its end.
  static_assert(std::size(kSomasItens) == std::tuple_size_v<decltype(somasItens_)>);
  for (std::size_t i = 0; i < std::size(kSomasItens); ++i) {
    const char* campo = kSomasItens[i].second;
    // The FCP, effective base and retained base fields belong to manual 6.0. On other versions
    // they are skipped, their sums stay empty and the matching totals are not written.
    if (!Campo(DanfeDS::DadosItens, campo, false)) continue;
    const danfe::Moeda soma = somasItens_[i].value_or(danfe::Moeda{}) + LerBrasileiro(Ler(DanfeDS::DadosItens, campo));
    // Rounding at each step is not the same as rounding once: two items of 0,004 give 0,00 after
    // the first and 0,00 after the second, whereas their plain sum of 0,008 would show 0,01. The
    // fields must match the step by step result.
    somasItens_[i] = danfe::Moeda{soma.valor.rounded(2)};
  }
}

void TqbkNFeDanfeDados::GravarTotaisItens() {
  for (std::size_t i = 0; i < std::size(kSomasItens); ++i)
    if (somasItens_[i]) Gravar(DanfeDS::Dados, kSomasItens[i].first, danfe::FormatarMoeda(*somasItens_[i], 2, true));
}

// =============================================================================================
// References

void TqbkNFeDanfeDados::PreencherReferencias(int indice) {
  if (!notasLidas_ || indice < 0 || static_cast<std::size_t>(indice) >= notasLidas_->referencias.size()) return;
  const auto& refs = notasLidas_->referencias[indice];
  // Read once before the loop; the Dados record has been posted by now but is still the current
  // one.
  const std::string nNF = Ler(DanfeDS::Dados, "nNF");
  for (const auto& ref : refs) {
    auto v = [&](const char* tag) { return ObterValorTag(tag, ref); };
    // The closing bracket is part of the search, so refNF is not found inside refNFe or refNFP,
    // whose names begin with the same letters.
    auto tem = [&](const char* filho) { return ref.find(std::string("<") + filho + ">") != std::string::npos; };
    // Appends, writes the link value and posts in any case; doTipo decides only whether the
    // remaining fields are filled. A note with two references thus ends up with two records in
    // each of the five datasets, and a layout has to skip the ones without a value.
    auto registro = [&](DanfeDS ds, bool doTipo, auto&& preencher) {
      D(ds).Append();
      Gravar(ds, "nNF", nNF);
      if (doTipo) preencher();
      D(ds).Post();
    };
    // One record per reference in each dataset; only the dataset of the reference's kind is
    // filled (a rural producer's note is not also a model 1/1A note).
    registro(DanfeDS::DadosNFeReferenciada, tem("refNFe"),
             [&] { Gravar(DanfeDS::DadosNFeReferenciada, "ChaveNFeRef", v("refNFe")); });
    registro(DanfeDS::DadosNF1AReferenciada, tem("refNF"), [&] {
      const DanfeDS d = DanfeDS::DadosNF1AReferenciada;
      Gravar(d, "UFNF1ARef", v("cUF"));
      Gravar(d, "AnoMesNF1ARef", v("AAMM"));
      Gravar(d, "ModeloNF1ARef", v("mod"));
      Gravar(d, "SerieNF1ARef", v("serie"));
      Gravar(d, "NumeroNF1ARef", v("nNF"));
      Gravar(d, "CNPJNF1ARef", v("CNPJ"));
    });
    registro(DanfeDS::DadosNFProdutorRuralReferenciada, tem("refNFP"), [&] {
      const DanfeDS d = DanfeDS::DadosNFProdutorRuralReferenciada;
      Gravar(d, "UFNFProdutorRef", v("cUF"));
      Gravar(d, "AnoMesNFProdutorRef", v("AAMM"));
      Gravar(d, "ModeloNFProdutorRef", v("mod"));
      Gravar(d, "SerieNFProdutorRef", v("serie"));
      Gravar(d, "NumeroNFProdutorRef", v("nNF"));
      Gravar(d, "IENFProdutorRef", v("IE"));
      Gravar(d, "CNPJNFProdutorRef", !v("CNPJ").empty() ? v("CNPJ") : v("CPF"));
    });
    registro(DanfeDS::DadosCupomFiscalReferenciado, tem("refECF"), [&] {
      const DanfeDS d = DanfeDS::DadosCupomFiscalReferenciado;
      Gravar(d, "NumeroECFCupomFiscalRef", v("nECF"));
      Gravar(d, "NumeroCOOCupomFiscalRef", v("nCOO"));
      Gravar(d, "ModeloCupomFiscalRef", v("mod"));
    });
    registro(DanfeDS::DadosCTeReferenciado, tem("refCTe"),
             [&] { Gravar(DanfeDS::DadosCTeReferenciado, "ChaveCTeRef", v("refCTe")); });
  }
}

// =============================================================================================
// Complementary information

void TqbkNFeDanfeDados::PreencherInfCpl() {
  std::string msgDest, msgFcpDest, msgRemet;
  // Called for its effects: besides the three messages it writes the shared ICMS amounts into
  // Dados, whether or not the messages are printed.
  TextosPartilha(msgDest, msgFcpDest, msgRemet);
  const std::string infAdic = Grupo("infAdic", true);
  std::string infAdFisco = ObterValorTag("infAdFisco", infAdic);
  const std::string infCpl = ObterValorTag("infCpl", infAdic);
  // Must come before the next line: PreencherObsCont fills obsContTodas_ with all observations
  // while it returns just those meant for the box.
  std::string obsCont = ObterKarstUtils().DecodificarXml(RemoverCData(PreencherObsCont(infAdic)));
  const std::string obsContTodas = ObterKarstUtils().DecodificarXml(RemoverCData(obsContTodas_));
  infAdFisco = RemoverCData(infAdFisco);
  const std::string duplicatas =
      (!Raw("nDup").empty() && ImprimirDuplicata()) ? TextoDuplicatas() : std::string();
  const std::string fcp = MensagemFCP() ? TextoTotaisFCP() : std::string();
  const std::string partilha = MensagemPartilhaAutomatica() ? msgFcpDest + msgDest + msgRemet : std::string();
  const std::string desonerado = MensagemIcmsDesonerado() ? TextoIcmsDesonerado() : std::string();
  const std::string fisco =
      infAdFisco.empty() ? std::string() : "\r\nObservações destinadas ao Fisco:\r\n" + infAdFisco;
  const std::string volumes = TextoVolumes();
  // The order here is the printed order. The volumes come first, where the reference left by
  // ResumirVolumes sends the reader; the tax messages come last and are the first to move to the
  // continuation when the box is full.
  const std::string texto = volumes + duplicatas + infCpl + fisco + partilha + obsCont + fcp + desonerado;
  std::string mantido, continuacao;
  SepararInfCpl(texto, mantido, continuacao, InfCplMaxRow(), InfCplMaxCol());
  Gravar(DanfeDS::Dados, "ObsContribuinte", RemoverCData(mantido));
  Gravar(DanfeDS::Dados, "ContinuaObsContribuinte", RemoverCData(continuacao));
  // The whole text, its lines as written, for layouts that wrap it in the box's own width and
  // carry what does not fit to the next page; the observation fields always belong to it.
  std::string inteiro = volumes + duplicatas + infCpl + fisco + partilha + obsContTodas + fcp + desonerado;
  // The pairs become LF first and single CR characters after that; in the other order each pair
  // would turn into two line breaks.
  inteiro = fb::replaceAll(RemoverCData(inteiro), "\r\n", "\n");
  inteiro = fb::trim(fb::replaceAll(inteiro, "\r", "\n"));
  Gravar(DanfeDS::Dados, "InformacoesComplementares", inteiro);
}

std::string TqbkNFeDanfeDados::TextosPartilha(std::string& msgDest, std::string& msgFcpDest, std::string& msgRemet) {
  msgDest.clear();
  msgFcpDest.clear();
  msgRemet.clear();
  struct Valor {
    const char* tag;
    const char* formato;
    std::string* msg;
  };
  for (const Valor& x : {Valor{"vICMSUFDest", "\r\nTotal do ICMS interestadual para a UF do destinatário: %s", &msgDest},
                         Valor{"vFCPUFDest",
                               "\r\nTotal do ICMS relativo Fundo de Combate à Pobreza para a UF do destinatário: %s",
                               &msgFcpDest},
                         Valor{"vICMSUFRemet", "\r\nTotal do ICMS interestadual para a UF do remetente: %s", &msgRemet}}) {
    // The tag is looked for inside the total group, since items may carry a tag of the same name
    // with their own share.
    const std::string bruto = ObterValorTag(x.tag, ValorTag("total", nota_));
    const std::string fv = FormatarValor(bruto);
    Gravar(DanfeDS::Dados, x.tag, fv);
    // The amount is compared as the XML writes it, two decimals with a point. The Dados field
    // above is written in either case, so a layout can show the amount without the message.
    if (MensagemPartilhaAutomatica() && !bruto.empty() && bruto != "0.00") *x.msg = fb::formatMessage(x.formato, fv);
  }
  return {};
}

std::string TqbkNFeDanfeDados::EscaparInfAdic(const std::string& infAdic) {
  std::string texto = infAdic;
  for (const char* tag : {"infCpl", "infAdFisco"}) {
    // The value is read from the untouched infAdic, not from texto, so the second tag is found in
    // its original form even after the first has been escaped.
    const std::string valor = ObterValorTag(tag, infAdic);
    if (!valor.empty()) texto = fb::replaceAll(texto, valor, EscaparXml(valor));
  }
  // The observation texts were decoded with the rest of the group: escaped again, so that a
  // "<" or "&" in one of them does not make the group unreadable.
  const std::string abre = "<xTexto>", fecha = "</xTexto>";
  for (std::size_t p = texto.find(abre); p != std::string::npos; p = texto.find(abre, p)) {
    p += abre.size();
    const std::size_t e = texto.find(fecha, p);
    if (e == std::string::npos) break;
    const std::string escapado = EscaparXml(texto.substr(p, e - p));
    texto.replace(p, e - p, escapado);
    // Moves past the text just written and its closing tag. Searching from the old position would
    // run into the same field again and escape its escapes.
    p += escapado.size() + fecha.size();
  }
  return ObterKarstUtils().PrepararXml(texto);
}

std::string TqbkNFeDanfeDados::PreencherObsCont(const std::string& infAdic) {
  std::string texto;
  // Emptied here because the fill handles several notes with one object, and the observations are
  // only ever appended below.
  obsContTodas_.clear();
  const std::string escapado = EscaparInfAdic(infAdic);
  const std::vector<std::string> lista = Listar(escapado, "//*[local-name()=\"obsCont\"]", kNsKvx);
  bool primeiro = true;
  for (const auto& obs : lista) {
    const std::string xCampo = TqbkNFeXmlUtils::ObterAtributoXml(obs, "obsCont", "xCampo", DiretorioLogErro());
    // The box text is decoded as a whole afterwards; the fields get the decoded value now.
    const std::string bruto = ObterValorTag("xTexto", obs);
    const std::string xTexto = ObterKarstUtils().DecodificarXml(bruto);
    // Collected regardless of the setting. The text without a width limit,
    // InformacoesComplementares, takes this full list, while the returned text obeys
    // ImprimirObsCont.
    obsContTodas_ += " " + xCampo + ": " + bruto + kCRLF;
    if (ImprimirObsCont()) texto += " " + xCampo + ": " + bruto + kCRLF;
    // The first observation of the note is also copied into two fields of Dados, for layouts that
    // show a single one; all of them go into DadosObsCont.
    if (primeiro) {
      Gravar(DanfeDS::Dados, "IdentCampo", xCampo);
      Gravar(DanfeDS::Dados, "ContCampo", xTexto);
      primeiro = false;
    }
    TqbkDataSet& ds = D(DanfeDS::DadosObsCont);
    ds.Append();
    Gravar(DanfeDS::DadosObsCont, "nNF", Ler(DanfeDS::Dados, "nNF"));
    Gravar(DanfeDS::DadosObsCont, "xCampo", xCampo);
    Gravar(DanfeDS::DadosObsCont, "xTexto", xTexto);
    ds.Post();
  }
  return texto;
}

std::string TqbkNFeDanfeDados::TextoDuplicatas() {
  std::string texto;
  for (const auto& dup : ListarSeHouver(nota_, "//*[local-name()=\"dup\"]", "dup")) {
    const std::string venc = ObterValorTag("dVenc", dup);
    // For nDup 001, dVenc 2024-03-15 and vDup 1500.00 the line reads "Parcela Num.: 001, Venc.:
    // 15/03/2024, Valor: 1.500,00".
    texto += fb::formatMessage("Parcela Num.: %s, Venc.: %s, Valor: %s\r\n", ObterValorTag("nDup", dup),
                               Copiar(venc, 9, 2) + "/" + Copiar(venc, 6, 2) + "/" + Copiar(venc, 1, 4),
                               FormatarValor(ObterValorTag("vDup", dup)));
  }
  return texto;
}

std::string TqbkNFeDanfeDados::TextoVolumes() {
  TqbkDataSet& vol = D(DanfeDS::vol);
  // A single volume already shows in the transport fields of Dados, so the list starts at two.
  if (!ImprimirVolume() || vol.RecordCount() <= 1) return {};
  std::string texto;
  for (vol.First(); !vol.Eof(); vol.Next()) {
    const std::string esp = Ler(DanfeDS::vol, "VolEspecie"), marca = Ler(DanfeDS::vol, "VolMarca"),
                      num = Ler(DanfeDS::vol, "VolNumeracao"), qtd = Ler(DanfeDS::vol, "VolQuantidade"),
                      liq = Ler(DanfeDS::vol, "VolPesoLiquido");
    // A volume with none of the five values would give a line of labels only and is left out.
    if ((esp + marca + num + qtd + liq).empty()) continue;
    texto += fb::formatMessage("Esp.: %s Marca: %s Num.: %s Qtd.: %s P.Liq.: %s\r\n", esp, marca, num, qtd, liq);
  }
  return texto;
}

std::string TqbkNFeDanfeDados::TextoTotaisFCP() {
  const std::string g = Grupo("total");
  std::string texto = kCRLF;
  for (auto [tag, rotulo] : std::initializer_list<std::pair<const char*, const char*>>{
           {"vFCP", "Total FCP R$:"}, {"vFCPST", "Total FCP ST R$:"}, {"vFCPSTRet", "Total FCP ST Retido Ant. R$:"}}) {
    const std::string valor = ObterValorTag(tag, g);
    // Each amount above zero gets its own line. The text begins with a line break in any case,
    // which separates it from the observations before it.
    if (MaiorQueZero(valor)) texto += rotulo + FormatarValor(valor) + kCRLF;
  }
  return texto;
}

std::string TqbkNFeDanfeDados::TextoIcmsDesonerado() {
  const std::string v = FormatarValor(ObterValorTag("vICMSDeson", Grupo("ICMSTot", true)));
  // A missing amount has become 0,00 by this point and fails the test, so no sentence appears for
  // it.
  return ValorPositivo(v) ? " Valor do ICMS Desonerado: " + v : std::string();
}

// =============================================================================================
// Delivery, pick-up, invoice and volumes

void TqbkNFeDanfeDados::PreencherEntrega() {
  const std::string g = Grupo("entrega");
  auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
  Gravar(DanfeDS::Dados, "EntCNPJ", v("CNPJ"));
  // null
  if (Ler(DanfeDS::Dados, "EntCNPJ").empty()) Gravar(DanfeDS::Dados, "EntCNPJ", v("CPF"));
  Gravar(DanfeDS::Dados, "EntEnd", v("xLgr"));
  Gravar(DanfeDS::Dados, "EntNumero", v("nro"));
  Gravar(DanfeDS::Dados, "EntComplemento", v("xCpl"));
  Gravar(DanfeDS::Dados, "EntBairro", v("xBairro"));
  Gravar(DanfeDS::Dados, "EntMun", v("xMun"));
  Gravar(DanfeDS::Dados, "EntUF", v("UF"));
}

void TqbkNFeDanfeDados::PreencherLocal(DanfeDS ds, const std::string& elemento) {
  // Appended before the group is even looked at, so each call adds exactly one record. Without the
  // group it is posted blank, with nNF unset as well.
  D(ds).Append();
  const std::string g = Grupo(elemento);
  if (g != "<" + elemento + "></" + elemento + ">") {
    auto v = [&](const char* tag) { return ObterValorTag(tag, g); };
    Gravar(ds, "nNF", Ler(DanfeDS::Dados, "nNF"));
    Gravar(ds, "CnpjCpf", v("CNPJ"));
    // The CPF takes the place of a missing CNPJ, in the same field; the value is read back from
    // the record to decide it.
    if (fb::trim(Ler(ds, "CnpjCpf")).empty()) Gravar(ds, "CnpjCpf", v("CPF"));
    for (const char* tag :
         {"xNome", "xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP", "cPais", "xPais", "fone", "email", "IE"})
      Gravar(ds, tag, v(tag));
  }
  D(ds).Post();
}

void TqbkNFeDanfeDados::PreencherFatura() {
  VarrerItens(nota_, "cobr", 7, "fat", [&](std::size_t, std::size_t) {
    TqbkDataSet& ds = D(DanfeDS::DadosFatura);
    ds.Append();
    Gravar(DanfeDS::DadosFatura, "nNF", Ler(DanfeDS::Dados, "nNF"));
    Gravar(DanfeDS::DadosFatura, "NumeroFatura", FormatarValor(Raw("nFat")));
    Gravar(DanfeDS::DadosFatura, "valorOriginalFatura", FormatarValor(Raw("vOrig")));
    // Items and totals have a vDesc of their own, so the invoice's discount is read from within
    // cobr; the other three tags are read from the whole note.
    Gravar(DanfeDS::DadosFatura, "ValorDesconto", FormatarValor(ObterValorTag("vDesc", ValorTag("cobr", nota_))));
    Gravar(DanfeDS::DadosFatura, "ValorLiquido", FormatarValor(Raw("vLiq")));
    ds.Post();
  });
}

void TqbkNFeDanfeDados::PreencherVolumes() {
  VarrerItens(nota_, "transp", 9, "vol", [&](std::size_t s, std::size_t e) {
    const std::string bloco = e > s ? nota_.substr(s - 1, e - s) : std::string();
    auto v = [&](const char* tag) { return ObterValorTag(tag, bloco); };
    TqbkDataSet& ds = D(DanfeDS::vol);
    ds.Append();
    Gravar(DanfeDS::vol, "nNF", Ler(DanfeDS::Dados, "nNF"));
    Gravar(DanfeDS::vol, "VolQuantidade", v("qVol"));
    Gravar(DanfeDS::vol, "VolEspecie", v("esp"));
    Gravar(DanfeDS::vol, "VolMarca", v("marca"));
    Gravar(DanfeDS::vol, "VolNumeracao", v("nVol"));
    // An absent weight stays blank here, whereas FormatarValor would make it 0,00. ResumirVolumes
    // reads a blank as zero, so the sum is not affected.
    Gravar(DanfeDS::vol, "VolPesoLiquido", v("pesoL").empty() ? std::string() : FormatarValor(v("pesoL")));
    Gravar(DanfeDS::vol, "VolPesoBruto", v("pesoB").empty() ? std::string() : FormatarValor(v("pesoB")));
    ds.Post();
  });
}

// =============================================================================================
// Version classes

void TqbkNFeDanfeDados202::PreencherDados() {
  TqbkNFeDanfeDados::PreencherDados();
  const std::size_t a = nota_.find("<ide>");
  const std::size_t b = nota_.find("</ide>");
  std::string ide;
  // The cut stops before the closing tag, which the next line adds again so that the element is
  // complete for the tag search.
  if (a != std::string::npos && b != std::string::npos && b > a) ide = nota_.substr(a, b - a);
  const std::string tpNF = ObterValorTag("tpNF", ide + "</ide>");
  // Direction codes 0 and 1 become 1 and 2 for this version; TqbkNFeDanfeDados30 replaces the
  // result with the code of the note.
  if (tpNF == "0") Gravar(DanfeDS::Dados, "nTpNF", "1");
  else if (tpNF == "1") Gravar(DanfeDS::Dados, "nTpNF", "2");
}

void TqbkNFeDanfeDados202::PreencherTransporte() {
  TqbkNFeDanfeDados::PreencherTransporte();
  // Replaces the shifted code the base class wrote. TqbkNFeDanfeDados40 picks its description by
  // this original code.
  Gravar(DanfeDS::Dados, "TraModFrete", ObterValorTag("modFrete", ValorTag("transp", nota_)));
}

void TqbkNFeDanfeDados202::ValidarAutorizacao() {
  // Only the presence of the word is tested, in the whole text; the signature itself is not
  // verified here.
  if (Xml().find("Signature") == std::string::npos)
    throw EqbkNFeReportException("A Nota não possui Assinatura", DiretorioLogErro());
}

void TqbkNFeDanfeDados30::PreencherDados() {
  TqbkNFeDanfeDados202::PreencherDados();
  Gravar(DanfeDS::Dados, "nTpNF", ObterValorTag("tpNF", Grupo("ide")));
  const std::string tpEmis = fb::trim(Raw("tpEmis"));
  if (tpEmis == "2" || tpEmis == "4" || tpEmis == "5") {
    // Protocols given by the settings, or by ObterNota for a type 4 note with its own nfeProc,
    // come before what the file holds. An EPEC protocol wins over a DPEC one and goes to a field
    // of its own, so the layout can label it differently.
    if (!ProtocoloDPEC().empty() && ProtocoloEPEC().empty()) {
      Gravar(DanfeDS::Dados, "nProt", ProtocoloDPEC());
      Gravar(DanfeDS::Dados, "dhRecbto", DataHoraDPEC());
    } else if (!ProtocoloEPEC().empty()) {
      Gravar(DanfeDS::Dados, "nProtEpec", ProtocoloEPEC());
      Gravar(DanfeDS::Dados, "dhRecbto", DataHoraEPEC());
    } else if (auto [protocolo, dataHora] = tpEmis == "4" ? RegistroEpec() : std::pair<std::string, std::string>{};
               !protocolo.empty()) {
      // The registration of the note's EPEC that its file carries.
      Gravar(DanfeDS::Dados, "nProt", "");
      Gravar(DanfeDS::Dados, "nProtEpec", protocolo);
      Gravar(DanfeDS::Dados, "dhRecbto", dataHora);
    } else {
      // Written as empty on purpose: the note may have a protocol number somewhere in its text,
      // but for these emission types it is not presented as an authorisation.
      Gravar(DanfeDS::Dados, "nProt", "");
      Gravar(DanfeDS::Dados, "dhRecbto", "");
    }
  } else if (tpEmis == "1" || tpEmis == "3" || tpEmis == "6" || tpEmis == "7" || tpEmis == "9") {
    Gravar(DanfeDS::Dados, "nProt", Raw("nProt"));
    Gravar(DanfeDS::Dados, "dhRecbto", Raw("dhRecbto"));
    Gravar(DanfeDS::Dados, "xMsg", Raw("xMsg"));
  }
}

void TqbkNFeDanfeDados30::PreencherCodBarra() {
  TqbkNFeDanfeDados202::PreencherCodBarra();
  const std::string tpEmis = Raw("tpEmis");
  // The second code is printed for emission types 2 and 5; for the others CodBarraDadosNFe stays
  // empty.
  if (tpEmis != "2" && tpEmis != "5") return;
  TqbkKarstUtils& u = ObterKarstUtils();
  const std::string dhEmi = LeiauteComFuso() ? Raw("dhEmi") : Raw("dEmi");
  // The pieces have fixed widths: 2 for the state, 14 for the document and 14 for the value. The
  // value goes in without its point, so 1234.50 is passed as 123450 before the zeros. The day is
  // characters 9 and 10 of the date, 15 for 2024-03-15, and is the same in both date forms.
  const std::string dados = CalcularChaveAcesso(
      u.PreencherZeros(CodigoUF(Ler(DanfeDS::Dados, "DestUF")), 2), tpEmis,
      u.PreencherZeros(Ler(DanfeDS::Dados, "DestCNPJ"), 14), u.PreencherZeros(RemoverTodos(Raw("vNF"), "."), 14),
      Raw("vBC") != "0.00" ? "1" : "2", Raw("vBCST") != "0.00" ? "1" : "2", Copiar(dhEmi, 9, 2), DiretorioLogErro());
  Gravar(DanfeDS::Dados, "CodBarraDadosNFe", dados);
}

void TqbkNFeDanfeDados30::ValidarAutorizacao() {
  const int tipo = ObterTipoEmissao();
  // Other emission types may print without a protocol, so nothing is demanded of them here.
  if (tipo != 1 && tipo != 3) return;
  const int n = ContarNotas();
  for (int i = 0; i < n; ++i) {
    const std::string proc = NoNFe(i, true);
    // For these types a missing nfeProc gives an empty text, which fails this first test; the
    // later ones can rely on a protocol element being there.
    if (proc.find("protNFe") == std::string::npos)
      throw EqbkNFeReportException("O Xml não é válido para impressão em modo Normal / SCAN", DiretorioLogErro());
    // Authorised (also late, 150), denied (301, 302), or authorised and since cancelled (101,
    // 151: printed with the cancelled stamp).
    const std::string cStat = ObterValorTag("cStat", proc);
    if (!ProtocoloImprimivel(cStat))
      throw EqbkNFeReportException("Danfe não autorizada para Impressão.", DiretorioLogErro());
    if (ObterValorTag("nProt", proc).empty())
      throw EqbkNFeReportException("Número de Protocolo não encontrado.", DiretorioLogErro());
  }
}

// Taken from the whole XML and not from the current note, so one type holds for all notes of a
// file. A missing or non-numeric tpEmis throws; PreencherDanfe tolerates that once and meets it
// again in ValidarAutorizacao.
int TqbkNFeDanfeDados30::ObterTipoEmissao() { return StrToInt(ObterValorTag("tpEmis", Xml())); }

void TqbkNFeDanfeDados40::PreencherItens(const std::string& item, const std::string& numeroItem) {
  TqbkNFeDanfeDados30::PreencherItens(item, numeroItem);
  // item is handed through by reference, so these readings still use the index built for it. They
  // come after the base call, which writes ItemCST from the CST tag and would otherwise undo them.
  const std::string csosn = ValorTag("CSOSN", item);
  if (!csosn.empty()) Gravar(DanfeDS::DadosItens, "ItemCST", csosn);
  // An item taxed as a service shows no ICMS code, even when one was found above, so this test
  // stays last.
  if (!ValorTag("ISSQN", item).empty()) Gravar(DanfeDS::DadosItens, "ItemCST", "");
}

void TqbkNFeDanfeDados40::PreencherTransporte() {
  TqbkNFeDanfeDados30::PreencherTransporte();
  const std::string mod = Ler(DanfeDS::Dados, "TraModFrete");
  // The wording depends on the layout version of the note itself, not on the manual version of
  // this class. Code 0 gives "0 - Rem." in 4.00 and "0-Emitente" before; codes 3 and 4 have a text
  // in 4.00 only, and without one TraDescMod is left unwritten.
  const bool v400 = ContemVersao(nota_, "4.00");
  const char* texto = nullptr;
  if (mod == "0") texto = v400 ? " - Rem." : "-Emitente";
  else if (mod == "1") texto = v400 ? " - Dest." : "-Dest/Rem";
  else if (mod == "2") texto = v400 ? " - Terc." : "-Terceiros";
  else if (mod == "3") texto = v400 ? " - Rem." : nullptr;
  else if (mod == "4") texto = v400 ? " - Dest." : nullptr;
  else if (mod == "9") texto = v400 ? "-Sem Ocorrência de Transporte" : "-Sem Frete";
  if (texto) Gravar(DanfeDS::Dados, "TraDescMod", mod + texto);
}

void TqbkNFeDanfeDados40::PreencherDados() {
  TqbkNFeDanfeDados30::PreencherDados();
  // The newer layouts carry the exit hour inside dhSaiEnt, from which it is extracted; the older
  // ones have a tag for it.
  if (LeiauteComFuso()) Gravar(DanfeDS::Dados, "hSaida", ValidarHoraUTC(Raw("dhSaiEnt"), DiretorioLogErro()));
  else Gravar(DanfeDS::Dados, "hSaida", Raw("hSaiEnt"));
  if (ObterTipoEmissao() > 1) {
    // The justification in brackets after the phrase, when the note gives one.
    const std::string frase = Ler(DanfeDS::Dados, "FraseContingencia");
    Gravar(DanfeDS::Dados, "FraseContingencia",
           fb::trim(Raw("xJust")).empty() ? frase : fb::formatMessage("%s [%s]", frase, Raw("xJust")));
    Gravar(DanfeDS::Dados, "dhContingencia", Raw("dhCont"));
    Gravar(DanfeDS::Dados, "JustContingencia", Raw("xJust"));
  }
}

void TqbkNFeDanfeDados60::PreencherItens(const std::string& item, const std::string& numeroItem) {
  TqbkNFeDanfeDados50::PreencherItens(item, numeroItem);
  // Built once for both readers, again with the pair of tags that makes prod the root of their
  // XPath searches.
  const std::string prod = "<prod>" + ValorTag("prod", item) + "</prod>";
  PreencherRastreabilidade(prod);
  PreencherDeclaracoesImportacao(prod);
}

void TqbkNFeDanfeDados60::PreencherMedicamentoItem(const std::string& item) {
  Gravar(DanfeDS::DadosItens, "ItemNLote", ValorTag("nLote", item));
  Gravar(DanfeDS::DadosItens, "ItemVPMC", FormatarValor(ValorTag("vPMC", item)));
  Gravar(DanfeDS::DadosItens, "ItemXMotivoIsencao", ValorTag("xMotivoIsencao", item));
  Gravar(DanfeDS::DadosItens, "ItemCProdANVISA", ValorTag("cProdANVISA", item));
}

void TqbkNFeDanfeDados60::PreencherRastreabilidade(const std::string& prod) {
  TqbkDataSet& ds = D(DanfeDS::DadosLotesRastreabilidade);
  // A CDATA mark inside the cut text is removed before the parse, so the values come out as plain
  // text.
  const auto lista = ListarSeHouver(RemoverCData(prod), "/prod/rastro", "rastro");
  for (const auto& r : lista) {
    ds.Append();
    Gravar(DanfeDS::DadosLotesRastreabilidade, "Item", Ler(DanfeDS::DadosItens, "Item"));
    for (const char* tag : {"nLote", "qLote", "cAgreg"})
      Gravar(DanfeDS::DadosLotesRastreabilidade, tag, ObterValorTag(tag, r));
    Gravar(DanfeDS::DadosLotesRastreabilidade, "dFab", ValidarData(ObterValorTag("dFab", r), DiretorioLogErro()));
    Gravar(DanfeDS::DadosLotesRastreabilidade, "dVal", ValidarData(ObterValorTag("dVal", r), DiretorioLogErro()));
    ds.Post();
  }
  // As with the medicine lots, one blank record stands in when there is nothing to show, and only
  // if the dataset shows no record yet.
  if (lista.empty() && ds.IsEmpty()) {
    ds.Append();
    ds.Post();
  }
}

void TqbkNFeDanfeDados60::PreencherDeclaracoesImportacao(const std::string& prod) {
  TqbkDataSet& ds = D(DanfeDS::DadosDeclaracoesImportacao);
  const DanfeDS d = DanfeDS::DadosDeclaracoesImportacao;
  const auto dis = ListarSeHouver(RemoverCData(prod), "/prod/DI", "DI");
  for (const auto& di : dis) {
    auto v = [&](const char* tag) { return ObterValorTag(tag, di); };
    // Repeated for each addition, since the dataset is flat: a declaration with three additions
    // gives three records with the same header and different addition fields.
    auto cabecalho = [&] {
      Gravar(d, "Item", Ler(DanfeDS::DadosItens, "Item"));
      Gravar(d, "nDI", v("nDI"));
      Gravar(d, "dDI", ValidarData(v("dDI"), DiretorioLogErro()));
      Gravar(d, "xLocDesemb", v("xLocDesemb"));
      Gravar(d, "UFDesemb", v("UFDesemb"));
      Gravar(d, "dDesemb", ValidarData(v("dDesemb"), DiretorioLogErro()));
      Gravar(d, "tpViaTransp", v("tpViaTransp"));
      Gravar(d, "vAFRMM", FormatarValor(v("vAFRMM")));
      Gravar(d, "tpIntermedio", v("tpIntermedio"));
      Gravar(d, "CNPJ", v("CNPJ"));
      Gravar(d, "UFTerceiro", v("UFTerceiro"));
      Gravar(d, "cExportador", v("cExportador"));
    };
    const auto adicoes = Listar(di, "/DI/adi");
    // A declaration without additions would otherwise vanish; it gets one record with the header
    // alone.
    if (adicoes.empty()) {
      ds.Append();
      cabecalho();
      ds.Post();
    }
    for (const auto& adi : adicoes) {
      ds.Append();
      cabecalho();
      Gravar(d, "nAdicao", ObterValorTag("nAdicao", adi));
      Gravar(d, "nSeqAdic", ObterValorTag("nSeqAdic", adi));
      Gravar(d, "cFabricante", ObterValorTag("cFabricante", adi));
      Gravar(d, "vDescDI", FormatarValor(ObterValorTag("vDescDI", adi)));
      Gravar(d, "nDraw", ObterValorTag("nDraw", adi));
      ds.Post();
    }
  }
  if (dis.empty() && ds.IsEmpty()) {
    ds.Append();
    ds.Post();
  }
}

std::unique_ptr<TqbkNFeDanfeDados> CriarDanfeDados(TVersaoManual versao) {
  switch (versao) {
    case vm202a: return std::make_unique<TqbkNFeDanfeDados202>();
    case vm30: return std::make_unique<TqbkNFeDanfeDados30>();
    case vm40: return std::make_unique<TqbkNFeDanfeDados40>();
    case vm50: return std::make_unique<TqbkNFeDanfeDados50>();
    case vm50a: return std::make_unique<TqbkNFeDanfeDados50a>();
    case vm60: return std::make_unique<TqbkNFeDanfeDados60>();
  }
  // A value outside the enumeration is treated as manual 6.0, so the caller never receives a null
  // pointer.
  return std::make_unique<TqbkNFeDanfeDados60>();
}

// =============================================================================================
// Correction letter, cancellation and summary

std::string FormatarDataHoraEvento(const std::string& texto) {
  if (texto.empty()) return {};
  auto dt = fb::parseIso(fb::trim(texto));
  // A text that is no ISO date is printed as it came rather than dropped. In the format below nn
  // stands for the minutes, mm being the month: 2024-03-15T10:20:30 becomes 15/03/2024 10:20:30.
  if (!dt) return texto;
  return fb::formatDateTime("dd/mm/yyyy hh:nn:ss", *dt);
}

TqbkEventoDadosImpressao::TqbkEventoDadosImpressao(TqbkKarstUtils* utils,
                                                   const std::vector<std::pair<std::string, int>>& campos)
    : utils_(utils), dataSet_(std::make_unique<TqbkDataSet>()) {
  dataSet_->SetName("Dados");
  fonte_ = std::make_unique<TDataSource>(dataSet_.get());
  dataSet_->ClearFieldDefs();
  // The derived classes pass their fields as a list, so the table is complete before their own
  // constructor bodies run; all fields are strings, with the size as the upper limit.
  for (const auto& [nome, tamanho] : campos) dataSet_->AddFieldDef(nome, TFieldType::ftString, tamanho, false);
  dataSet_->CreateDataSet();
}

TqbkEventoDadosImpressao::~TqbkEventoDadosImpressao() = default;

void TqbkEventoDadosImpressao::LimparDados() { dataSet_->EmptyDataSet(); }

void TqbkEventoDadosImpressao::IncluirRegistro() {
  // Emptied first, so the dataset holds the one record of the latest document. PreencherDados
  // writes into the record opened here and must not append or post; TqbkResumoDadosImpressao,
  // which needs several records, replaces this method.
  LimparDados();
  dataSet_->Append();
  PreencherDados();
  dataSet_->Post();
}

std::string TqbkEventoDadosImpressao::GerarJson() const {
  std::vector<TDataSource*> lista{fonte_.get()};
  std::string json;
  fb::engine::SerializeDataSets(&lista, json);
  return json;
}

TqbkKarstUtils& TqbkEventoDadosImpressao::ObterKarstUtils() {
  // Helpers handed in by the owner are used but not owned and must live longer than this object;
  // the object makes its own only when it got none.
  if (utils_) return *utils_;
  if (!proprio_) proprio_ = std::make_unique<TqbkKarstUtils>();
  return *proprio_;
}

std::string TqbkEventoDadosImpressao::Texto() {
  std::error_code ec;
  // The XML property may hold a file path instead of the document. A text with an opening bracket,
  // or of 4096 bytes and more, cannot be meant as one and is not tried on the file system. The
  // error code form keeps an unreadable path from throwing: it is then returned as text.
  if (!Xml().empty() && Xml().size() < 4096 && Xml().find('<') == std::string::npos &&
      std::filesystem::is_regular_file(Xml(), ec))
    return ObterKarstUtils().LerArquivo(Xml());
  return Xml();
}

void TqbkEventoDadosImpressao::Gravar(const std::string& campo, const std::string& valor) {
  dataSet_->FieldByName(campo)->SetAsString(valor);
}

TqbkCCeDadosImpressao::TqbkCCeDadosImpressao(TqbkKarstUtils* utils)
    : TqbkEventoDadosImpressao(utils, {{"CNPJ", 255},
                                       {"chNFe", 255},
                                       {"nProt", 255},
                                       {"dhRegEvento", 255},
                                       {"nSeqEvento", 255},
                                       {"xCorrecao", 1000},
                                       {"cOrgao", 255},
                                       {"LogotipoEmitente", 255},
                                       {"CPFCNPJDest", 14}}) {}

void TqbkCCeDadosImpressao::PreencherDados() {
  const std::string texto = Texto();
  std::vector<std::string> eventos;
  ObterKarstUtils().ListarXPath(texto, "//*[local-name()=\"procEventoNFe\"]", false, "", eventos);
  std::string evento;
  int maior = 0;
  for (const auto& e : eventos) {
    const int seq = StrToInt(ObterValorTag("nSeqEvento", e));
    // The letter printed is the one with the highest sequence number: of 1, 3 and 2 it is 3, and
    // of two equal ones the first. The test for an empty text accepts the first event whatever its
    // number.
    if (evento.empty() || seq > maior) {
      evento = e;
      maior = seq;
    }
  }
  auto v = [&](const char* tag) { return ObterValorTag(tag, evento); };
  Gravar("CNPJ", !v("CNPJ").empty() ? v("CNPJ") : v("CPF"));
  Gravar("chNFe", v("chNFe"));
  Gravar("nProt", v("nProt"));
  Gravar("dhRegEvento", FormatarDataHoraEvento(v("dhRegEvento")));
  Gravar("nSeqEvento", v("nSeqEvento"));
  std::string correcao = ObterKarstUtils().DecodificarXml(v("xCorrecao"));
  // Decoded first, so a line mark written with escaped characters is recognised as well.
  if (!LineDelimiter().empty()) correcao = fb::replaceAll(correcao, LineDelimiter(), kCRLF);
  Gravar("xCorrecao", correcao);
  Gravar("cOrgao", v("cOrgao"));
  Gravar("CPFCNPJDest", v("CNPJDest"));
  if (DataSet().FieldByName("CPFCNPJDest")->AsString().empty()) Gravar("CPFCNPJDest", v("CPFDest"));
}

TqbkCancDadosImpressao::TqbkCancDadosImpressao(TqbkKarstUtils* utils)
    : TqbkEventoDadosImpressao(utils, {{"ChaveCancelamento", 255},
                                       {"CodOrgao", 255},
                                       {"ChaveNFe", 255},
                                       {"DataHoraPedido", 255},
                                       {"NumSeqEvento", 255},
                                       {"NumProtAutorizacaoNFe", 255},
                                       {"Justificativa", 255},
                                       {"TipoEvento", 255},
                                       {"Motivo", 255},
                                       {"DataHoraRegistro", 255},
                                       {"NumProtCancelamento", 255}}) {}

void TqbkCancDadosImpressao::PreencherDados() {
  const std::string texto = Texto();
  auto v = [&](const char* tag) { return ObterValorTag(tag, texto); };
  TqbkKarstUtils& u = ObterKarstUtils();
  // The id of the event is an attribute, which the tag search does not reach.
  Gravar("ChaveCancelamento", TqbkNFeXmlUtils::ObterAtributoXml(texto, "infEvento", "Id", DiretorioLogErro()));
  Gravar("CodOrgao", v("cOrgao"));
  Gravar("ChaveNFe", v("chNFe"));
  Gravar("DataHoraPedido", v("dhEvento"));
  Gravar("NumSeqEvento", v("nSeqEvento"));
  Gravar("NumProtAutorizacaoNFe", v("nProt"));
  Gravar("Justificativa", u.DecodificarXml(v("xJust")));
  Gravar("TipoEvento", v("tpEvento"));
  Gravar("Motivo", u.DecodificarXml(v("xMotivo")));
  Gravar("DataHoraRegistro", v("dhRegEvento"));
  std::string prot;
  // The request and its answer both have an nProt. The one read above is the authorisation of the
  // note; the cancellation's own number is the one below retEvento, so it is taken by its full
  // path. Without an answer in the file the field stays empty.
  if (u.ConsultarXPath(texto,
                       "//*[local-name()=\"retEvento\"]/*[local-name()=\"infEvento\"]/*[local-name()=\"nProt\"]",
                       true, "", prot))
    Gravar("NumProtCancelamento", prot);
}

TqbkResumoDadosImpressao::TqbkResumoDadosImpressao(TqbkKarstUtils* utils)
    : TqbkEventoDadosImpressao(utils, {{"chNFe", 255},
                                       {"xNome", 255},
                                       {"CNPJ", 255},
                                       {"IE", 255},
                                       {"dhEmi", 255},
                                       {"tpNF", 255},
                                       {"vNF", 255},
                                       {"digVal", 255},
                                       {"dhRecbto", 255},
                                       {"nProt", 255},
                                       {"cSitNFe", 255}}) {}

void TqbkResumoDadosImpressao::IncluirRegistro() {
  LimparDados();
  // No record is opened here, because the reader opens one per summary it finds.
  PreencherDados();
}

void TqbkResumoDadosImpressao::PreencherDados() {
  std::vector<std::string> resumos;
  ObterKarstUtils().ListarXPath(Texto(), "//*[local-name()=\"resNFe\"]", false, "", resumos);
  for (const auto& r : resumos) {
    auto v = [&](const char* tag) { return ObterValorTag(tag, r); };
    DataSet().Append();
    Gravar("chNFe", v("chNFe"));
    Gravar("xNome", v("xNome"));
    Gravar("CNPJ", !v("CNPJ").empty() ? v("CNPJ") : v("CPF"));
    Gravar("IE", v("IE"));
    Gravar("dhEmi", FormatarDataHoraEvento(v("dhEmi")));
    Gravar("tpNF", v("tpNF"));
    // 1234.5 is turned into "1234,5" for the reading and printed as 1.234,50. An unreadable or
    // missing value prints as 0,00.
    auto valor = danfe::LerMoeda(fb::replaceAll(v("vNF"), ".", ","), ',');
    Gravar("vNF", danfe::FormatarMoeda(valor ? *valor : danfe::Moeda{}, 2, true));
    Gravar("digVal", v("digVal"));
    Gravar("dhRecbto", FormatarDataHoraEvento(v("dhRecbto")));
    Gravar("nProt", v("nProt"));
    Gravar("cSitNFe", v("cSitNFe"));
    DataSet().Post();
  }
}

// =============================================================================================
// The print front

namespace {

// "True" or "False" in any letter case, or an integer (0 false); anything else fails.
bool StrToBool(const std::string& texto) {
  const std::string t = fb::trim(texto);
  if (fb::iequals(t, "true")) return true;
  if (fb::iequals(t, "false")) return false;
  auto v = fb::parseInteger(t);
  if (!v) throw std::invalid_argument("'" + texto + "' is not a valid boolean value");
  return *v != 0;
}

// True when the text names an existing file (found without regard to case); `caminho` receives it.
bool ArquivoExiste(const std::string& nome, std::filesystem::path* caminho = nullptr) {
  const std::string t = fb::trim(nome);
  // XML content also arrives here, as the caller does not know which of the two it has; the length
  // and the opening bracket rule it out before the file system is asked.
  if (t.empty() || t.size() > 4096 || t.find('<') != std::string::npos) return false;
  std::error_code ec;
  std::filesystem::path p = fb::resolveNoCase(fb::toPosixPath(t));
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  if (caminho) *caminho = p;
  return true;
}

}  // namespace

TqbkNFeDanfe::TqbkNFeDanfe() = default;

TqbkNFeDanfe::TqbkNFeDanfe(fb::platform::TqbkKarstX& karstX, TqbkKarstUtils& karstUtils)
    : karstX_(&karstX), karstUtils_(&karstUtils) {
  // The same starting values ObterKarstX gives an engine of its own: one copy, one side. The
  // parameters may change them later.
  karstX.PrintSettings().Copias = 1;
  karstX.PrintSettings().FrenteVerso = 0;
}

TqbkNFeDanfe::~TqbkNFeDanfe() {
  // The event data objects keep a pointer to the helpers, so the helpers go last. An engine or
  // helpers passed to the constructor belong to the caller and are not freed here.
  dados_.reset();
  dadosCCe_.reset();
  dadosCanc_.reset();
  karstXProprio_.reset();
  dadosResumo_.reset();
  karstUtilsProprio_.reset();
}

fb::platform::TqbkKarstX& TqbkNFeDanfe::ObterKarstX() {
  // Either the engine handed to the constructor or one created here at the first need; karstX_
  // points to it in both cases, and karstXProprio_ is set only for the second.
  if (!karstX_) {
    karstXProprio_ = std::make_unique<fb::platform::TqbkKarstX>();
    karstX_ = karstXProprio_.get();
    karstX_->PrintSettings().Copias = 1;
    karstX_->PrintSettings().FrenteVerso = 0;
  }
  return *karstX_;
}

TqbkKarstUtils& TqbkNFeDanfe::ObterKarstUtils() {
  if (!karstUtils_) {
    karstUtilsProprio_ = std::make_unique<TqbkKarstUtils>();
    karstUtils_ = karstUtilsProprio_.get();
  }
  return *karstUtils_;
}

TqbkCCeDadosImpressao& TqbkNFeDanfe::DadosCCe() {
  if (!dadosCCe_) dadosCCe_ = std::make_unique<TqbkCCeDadosImpressao>(&ObterKarstUtils());
  return *dadosCCe_;
}

TqbkCancDadosImpressao& TqbkNFeDanfe::DadosCancelamento() {
  if (!dadosCanc_) dadosCanc_ = std::make_unique<TqbkCancDadosImpressao>(&ObterKarstUtils());
  return *dadosCanc_;
}

TqbkResumoDadosImpressao& TqbkNFeDanfe::DadosResumo() {
  if (!dadosResumo_) dadosResumo_ = std::make_unique<TqbkResumoDadosImpressao>(&ObterKarstUtils());
  return *dadosResumo_;
}

void TqbkNFeDanfe::SetVersao(TVersaoManual v) {
  versao_ = v;
  // The old object is freed with all its settings, so references obtained from Dados() before this
  // call are invalid after it, and settings have to be made again. The two default phrases are set
  // for a caller that does not load parameters.
  dados_.reset();
  dados_ = CriarDanfeDados(v);
  dados_->SetFraseContingencia(kFraseContingenciaPadrao);
  dados_->SetFraseHomologacao(kFraseHomologacaoPadrao);
}

TqbkNFeDanfeDados& TqbkNFeDanfe::Dados() {
  if (!dados_) SetVersao(versao_);
  return *dados_;
}

std::string TqbkNFeDanfe::XML() const {
  // Reading does not create an engine: before anything is set the answer is an empty text.
  return karstX_ ? karstX_->PrintSettings().Xml : std::string();
}

void TqbkNFeDanfe::SetXML(const std::string& xml) {
  std::string texto;
  std::filesystem::path arquivo;
  if (ArquivoExiste(xml, &arquivo))
    texto = ObterKarstUtils().LerArquivo(arquivo.string());  // read once; Windows-1252 converted
  else
    texto = fb::isValidUtf8(xml) ? xml : fb::windows1252ToUtf8(xml);
  ObterKarstX().PrintSettings().Xml = std::move(texto);
}

std::string TqbkNFeDanfe::Params() const {
  return karstX_ ? karstX_->PrintSettings().Parametros : std::string();
}

void TqbkNFeDanfe::SetParams(const std::string& params) { ObterKarstX().PrintSettings().Parametros = params; }

std::string TqbkNFeDanfe::Parametro(const std::string& chave) {
  std::string params;
  try {
    params = Params();
  } catch (const std::exception&) {
    throw EqbkNFeCheckParams("Erro ao ler parâmetros de impressão", diretorioLogErro_);
  }
  return ObterKarstUtils().ObterValorParametro(params, chave);
}

void TqbkNFeDanfe::CarregarParametros() {
  auto& ps = ObterKarstX().PrintSettings();
  auto p = [&](const char* chave) { return Parametro(chave); };
  std::string v;

  // First of all, since SetVersao replaces the data object: settings made before it would be lost,
  // and the reference d below would point to the freed one.
  if (!(v = p("VersaoManual")).empty()) SetVersao(StrToVersaoManual(v, ""));
  modeloRetrato_ = p("ModeloRetrato");
  modeloPaisagem_ = p("ModeloPaisagem");
  ps.Logotipo = p("LogotipoEmitente");
  TqbkNFeDanfeDados& d = Dados();
  // The phrases and protocols are set even when the parameter is empty, so nothing of an earlier
  // document remains. An empty phrase is no loss, as PreencherFrases falls back to the default.
  d.SetFraseContingencia(p("FraseContingencia"));
  d.SetFraseHomologacao(p("FraseHomologacao"));
  d.SetProtocoloDPEC(p("ProtocoloDPEC"));
  d.SetDataHoraDPEC(p("DataHoraDPEC"));
  d.SetProtocoloEPEC(p("ProtocoloEPEC"));
  d.SetDataHoraEPEC(p("DataHoraEPEC"));
  v = p("LineDelimiter");
  d.SetLineDelimiter(v);
  DadosCCe().SetLineDelimiter(v);
  DadosCancelamento().SetLineDelimiter(v);
  DadosCancelamento().SetDiretorioLogErro(diretorioLogErro_);
  DadosResumo().SetLineDelimiter(v);
  // Unlike the switches below, this one accepts "1" alone and is turned off by anything else, a
  // missing parameter included. The others keep their present value when the parameter is missing.
  d.SetImprimirTarjaCancelada(p("ImprimirTarjaCancelada") == "1");
  if (!(v = p("ImprimirVolume")).empty()) d.SetImprimirVolume(StrToBool(v));
  if (!(v = p("ImprimirDuplicata")).empty()) d.SetImprimirDuplicata(StrToBool(v));
  if (!(v = p("ImprimirUnidadeTributada")).empty()) d.SetImprimirUnidadeTributada(StrToBool(v));
  if (!(v = p("MensagemPartilhaAutomatica")).empty()) d.SetMensagemPartilhaAutomatica(StrToBool(v));
  if (!(v = p("MensagemFCP")).empty()) d.SetMensagemFCP(StrToBool(v));
  if (!(v = p("QtdeCopias")).empty()) ps.Copias = StrToInt(v);
  // Columns below 1 count as the default width in the split of the complementary information.
  if (!(v = p("InfCplMaxCol")).empty()) d.SetInfCplMaxCol(StrToInt(v));
  if (!(v = p("InfCplMaxRow")).empty()) d.SetInfCplMaxRow(StrToInt(v));
  if (!(v = p("ValidarRegrasNegocio")).empty()) d.SetValidarRegrasNegocio(StrToBool(v));
  // Each operation takes its own export format: the object is shared with the events component,
  // and a format left by an earlier export would write HTML into a ".pdf".
  ps.FormatoExportacao = p("FormatoExportacao") == "2" ? 2 : 1;
  v = fb::upper(fb::trim(p("ImprimirFrenteVerso")));
  ps.FrenteVerso = v == "VERTICAL" ? fvVertical : v == "HORIZONTAL" ? fvHorizontal : fvDesabilitado;
  // Needs the two template names read above. It also asks for the kind of document, which parses
  // the XML; within an operation that reading is kept for the steps that follow.
  ps.Modelo = ObterArquivoModelo();
  // Template bytes left from an earlier operation are removed, so that the path set here is the
  // only template given.
  ps.ModeloBytes.clear();
  ps.Impressora = p("Impressora");
  if (!(v = p("SalvarComo")).empty()) ps.ArquivoDestino = v;
  std::filesystem::path logo;
  // Replaces the raw parameter stored above with the path actually found on disk; a logo that does
  // not exist is left out and does not stop the print.
  ps.Logotipo = ArquivoExiste(p("LogotipoEmitente"), &logo) ? logo.string() : std::string();
  if (!(v = p("ImprimirObsCont")).empty()) d.SetImprimirObsCont(StrToBool(v));
  if (!(v = p("ImprimirLocalRetiradaEntrega")).empty()) d.SetImprimirLocalRetiradaEntrega(StrToBool(v));
  if (!(v = p("InfCplQuebrarLinhaAut")).empty()) d.SetInfCplQuebrarLinhaAut(StrToBool(v));
  if (!(v = p("ConfigTextoRodapeEsq")).empty()) d.SetConfigTextoRodapeEsq(v);
  if (!(v = p("ConfigTextoRodapeDir")).empty()) d.SetConfigTextoRodapeDir(v);
  d.SetImprimirTarjaDenegada(p("ImprimirTarjaDenegada") == "1");
  if (!(v = p("MensagemIcmsDesonerado")).empty()) d.SetMensagemIcmsDesonerado(StrToBool(v));
  const std::string modelo = fb::trim(ps.Modelo);
  // The template is a must, unlike the logo: with none given, or none found, the operation ends
  // here, before any data are filled.
  if (modelo.empty()) throw EqbkNFeReportException("Arquivo RTM não definido.", diretorioLogErro_);
  std::filesystem::path achado;
  if (!ArquivoExiste(modelo, &achado))
    throw CreateFmt<EqbkNFeReportException>("Arquivo RTM \"%s\" não encontrado.", diretorioLogErro_, modelo);
  ps.Modelo = achado.string();
  if (!(v = p("EmailEmitente")).empty()) d.SetEmailEmitente(v);
}

std::string TqbkNFeDanfe::ObterArquivoModelo() {
  std::string modelo;
  if (IsCCe())
    modelo = Parametro("ArquivoRtm");
  else
    modelo = ObterValorTag("tpImp", XML()) == "2" ? modeloPaisagem_ : modeloRetrato_;
  return modelo.empty() ? modelo : ObterKarstUtils().ExpandirCaminho(modelo);
}

std::optional<std::string> TqbkNFeDanfe::LerTipoEvento() {
  // The optional inside an optional tells three states apart: not read yet, read but unreadable
  // XML, and read with a type, where an empty type means that there is no event.
  if (tipoEventoLido_) return *tipoEventoLido_;
  std::optional<std::string> tipo;
  try {
    std::string xml = XML();
    if (xml.empty()) {
      tipo = std::string();
    } else {
      auto doc = std::make_unique<fb::xml::Document>(fb::xml::Document::parse(xml));
      tipo = PrimeiroTipoEvento(*doc);
      // The DANFE's fill reads the notes from this parse (the operation lets it go at its end).
      if (emOperacao_) {
        // The text is kept beside the parse so that PrepararDanfe can make sure the document
        // belongs to the XML it is about to print.
        documentoLido_ = std::move(doc);
        textoLido_ = std::move(xml);
      }
    }
  } catch (const std::exception&) {
    tipo.reset();
  }
  // Within an operation the text does not change: the template choice and the kind of document
  // take the one reading.
  if (emOperacao_) tipoEventoLido_ = tipo;
  return tipo;
}

bool TqbkNFeDanfe::IsCCe() {
  const auto tipo = LerTipoEvento();
  if (!tipo) throw EqbkNFeReportException("Foi encontrado um erro ao verificar se o XML é uma CCe", diretorioLogErro_);
  return *tipo == "110110";
}

bool TqbkNFeDanfe::IsCancelamento() {
  const char* const falha = "Foi encontrado um erro ao verificar se o XML é um Cancelamento";
  try {
    // With the cancelled stamp switched on, a cancellation found in the XML is not a document of
    // its own: the invoice prints, and PreencherDanfe adds the stamp.
    if (Dados().ImprimirTarjaCancelada()) return false;
  } catch (const std::exception&) {
    throw EqbkNFeReportException(falha, diretorioLogErro_);
  }
  const auto tipo = LerTipoEvento();
  if (!tipo) throw EqbkNFeReportException(falha, diretorioLogErro_);
  return *tipo == "110111";
}

bool TqbkNFeDanfe::IsResumo() {
  try {
    return BuscarSemCaixa(XML(), "<resNFe") != std::string::npos;
  } catch (const std::exception&) {
    throw EqbkNFeReportException("Foi encontrado um erro ao verificar se o XML é Resumo", diretorioLogErro_);
  }
}

void TqbkNFeDanfe::PrepararDanfe() {
  const std::string xml = XML();
  if (xml.empty()) throw EqbkNFeReportException("XML para impressão da Danfe está vazio.", diretorioLogErro_);
  Dados().SetXml(xml);
  std::unique_ptr<fb::xml::Document> lido = std::move(documentoLido_);
  // A parse of any other text would fill the report with the wrong notes, so it is dropped and the
  // fill parses again.
  if (lido && textoLido_ != xml) lido.reset();
  std::string().swap(textoLido_);
  // The fill moves the document out of the pointer's hands, so its memory is released during the
  // fill and not at the end of this method.
  Dados().PreencherDanfe(lido.get());
}

void TqbkNFeDanfe::PrepararCCe() {
  const std::string xml = XML();
  if (xml.empty()) throw EqbkCCeReportException("XML para impressão da CCe está vazio.", diretorioLogErro_);
  DadosCCe().SetXml(xml);
  DadosCCe().IncluirRegistro();
}

void TqbkNFeDanfe::PrepararCancelamento() {
  const std::string xml = XML();
  if (xml.empty()) throw EqbkNFeReportNotFoundException("XML para impressão da Canc está vazio.", diretorioLogErro_);
  DadosCancelamento().SetXml(xml);
  DadosCancelamento().IncluirRegistro();
}

void TqbkNFeDanfe::PrepararResumo() {
  const std::string xml = XML();
  if (xml.empty())
    throw EqbkNFeReportNotFoundException("XML para impressão do Resumo está vazio.", diretorioLogErro_);
  DadosResumo().SetXml(xml);
  DadosResumo().IncluirRegistro();
}

void TqbkNFeDanfe::PrepararDadosImpressao() {
  std::vector<TDataSource*> lista;
  // The order of the tests decides: events first, then the summary, and whatever is none of them
  // is treated as an invoice. Correction letter and cancellation share one reading of the event
  // type.
  if (IsCCe()) {
    PrepararCCe();
    lista.push_back(DadosCCe().DataSource());
  } else if (IsCancelamento()) {
    PrepararCancelamento();
    lista.push_back(DadosCancelamento().DataSource());
  } else if (IsResumo()) {
    PrepararResumo();
    lista.push_back(DadosResumo().DataSource());
  } else {
    PrepararDanfe();
    lista = Dados().ListaImpressao();
  }
  // Handed to the engine as data: no JSON text is written and read back.
  auto& ps = ObterKarstX().PrintSettings();
  // The datasets are copied into data the engine shares, so emptying them afterwards does not take
  // anything from the print.
  ps.Dados = std::make_shared<const fb::report::ReportData>(fb::engine::DataSetsToReportData(lista));
  ps.DadosImpressao.clear();
}

void TqbkNFeDanfe::LimparDadosImpressao() {
  auto limpar = [this](const char* nome) {
    // The list names datasets of several versions; one the current version lacks gives no pointer
    // and is passed over.
    if (TqbkDataSet* ds = Dados().DataSetPorNome(nome)) ds->EmptyDataSet();
  };
  for (const char* nome : {"Dados", "DadosItens", "DadosCobranca", "DadosLotesRastreabilidade", "DadosLotesMedicamento",
                           "DadosVeiculosNovos", "vol", "DadosNFeReferenciada", "DadosNF1AReferenciada",
                           "DadosNFProdutorRuralReferenciada", "DadosCupomFiscalReferenciado", "DadosCTeReferenciado"})
    limpar(nome);
  DadosCancelamento().LimparDados();
  DadosCCe().LimparDados();
  DadosResumo().LimparDados();
  for (const char* nome : {"DadosPagamento", "DadosDeclaracoesImportacao", "DadosLocalRetirada", "DadosLocalEntrega",
                           "DadosObsCont"})
    limpar(nome);
}

void TqbkNFeDanfe::Executar(void (fb::platform::TqbkKarstX::*operacao)()) {
  // The print data live as long as the operation.
  AoSair soltarDados{[this] { ObterKarstX().PrintSettings().Dados.reset(); }};
  // Set before the parameters are loaded, because choosing the template already reads the event
  // type, and the reading is remembered only while this is true.
  emOperacao_ = true;
  // Declared after the other guard and therefore run before it. It forgets the remembered type and
  // parse, also after a failure, so the next operation starts from its own XML.
  AoSair fimOperacao{[this] {
    emOperacao_ = false;
    tipoEventoLido_.reset();
    documentoLido_.reset();
    std::string().swap(textoLido_);
  }};
  try {
    CarregarParametros();
    PrepararDadosImpressao();
    // The engine prints from the data handed to it: the datasets are emptied before it lays out
    // the pages, so that the filled records and their copy are not held through the whole print.
    LimparDadosImpressao();
    (ObterKarstX().*operacao)();
  } catch (const std::exception& e) {
    // Callers of the four operations see one exception type, whatever failed below; the message is
    // kept, the original type is not.
    throw EqbkException(e.what(), diretorioLogErro_);
  }
}

void TqbkNFeDanfe::Imprimir() { Executar(&fb::platform::TqbkKarstX::ImprimirRelatorio); }
void TqbkNFeDanfe::Visualizar() { Executar(&fb::platform::TqbkKarstX::VisualizarRelatorio); }
void TqbkNFeDanfe::EditarModelo() { Executar(&fb::platform::TqbkKarstX::EditarRelatorio); }
void TqbkNFeDanfe::Exportar() { Executar(&fb::platform::TqbkKarstX::ExportarRelatorio); }

void RegistrarDanfeNFe() {
  // Until this has run, the factory does not know the class. The objects it makes borrow the
  // engine and the helpers, which therefore have to outlive them.
  DefinirFabricaDanfeNFe(
      [](fb::platform::TqbkKarstX& karstX, TqbkKarstUtils& karstUtils) -> std::unique_ptr<IqbkNFeDanfe> {
        return std::make_unique<TqbkNFeDanfe>(karstX, karstUtils);
      });
}

}  // namespace fb::nfe
