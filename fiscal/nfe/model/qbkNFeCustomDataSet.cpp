/*
 * Builds the infNFe text of a fiscal note from named record parts and runs the edit cycle that
 * fills them. Incluir and IncluirItem open records in the note and item parts; Salvar posts them,
 * has ConverterAuto write the text and adds it to loteNFe_. The builders read the record a part
 * currently stands on, so the loops made with ParaCada decide what a nested builder sees.
 * ConvPartA has to run first, because it also computes the access key and stores values that
 * ConvPartB writes. Many steps are virtual, and the Converter helpers take name lists or rule
 * tables, so a derived class can change one group and keep the rest.
 */
#include "fiscal/nfe/model/qbkNFeCustomDataSet.h"

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include <algorithm>

namespace fb::nfe {

namespace {

// Compares whole strings, so a code must have its leading zero: "1" does not match "01".
bool contem(const std::vector<std::string>& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// IPI codes: taxed, and not taxed.
const std::vector<std::string> kIPITrib = {"00", "49", "50", "99"};
// The two lists do not overlap. A CST_O09 found in neither, an empty one included, makes ConvPartO
// and ConverterIPI return nothing.
const std::vector<std::string> kIPINT = {"01", "02", "03", "04", "05", "51", "52", "53", "54", "55"};

const Nomes kEnderDest = {"xLgr_E06", "nro_E07",  "xCpl_E08", "xBairro_E09", "cMun_E10", "xMun_E11",
                          "UF_E12",   "CEP_E13",  "cPais_E14", "xPais_E15",  "fone_E16"};
// Read through Campos in this order, which is therefore the order of the elements inside retTrib.
const Nomes kRetTrib = {"vRetPIS_W24", "vRetCOFINS_W25", "vRetCSLL_W26", "vBCIRRF_W27",
                        "vIRRF_W28",   "vBCRetPrev_W29", "vRetPrev_W30"};

// An empty string is refused, which is how blank mandatory pieces of the key are caught. A value
// that may be blank, such as serie, has to be tested for emptiness before the call.
bool soDigitos(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TqbkNFeCustomDataSet::TqbkNFeCustomDataSet() { LigarMestreDetalhe(true); }

TqbkNFeCustomDataSet::~TqbkNFeCustomDataSet() = default;

// ---- loading ------------------------------------------------------------------------------

std::unique_ptr<TXmlFieldNFe> TqbkNFeCustomDataSet::CriarCampo(TXmlDataSetNFe&) {
  return std::make_unique<TqbkNFeXMLField>();
}

// The base reads the element first, then the "rec" attribute is copied to the field. Only
// TqbkNFeXMLField has SetRec, so if a derived class creates another field type in CriarCampo the
// attribute is ignored.
void TqbkNFeCustomDataSet::ConfigurarCampo(const fb::xml::Node& elemento, TXmlFieldNFe& campo) {
  TqbkXMLDataSetNFe::ConfigurarCampo(elemento, campo);
  if (auto v = elemento.attribute("rec"))
    if (auto* nfe = dynamic_cast<TqbkNFeXMLField*>(&campo)) nfe->SetRec(*v);
}

// partesNota_ and partesItem_ hold plain pointers to parts owned by the base's list. They are
// emptied before the base call so that they cannot point to replaced parts if it throws, and are
// filled again from the new parts.
void TqbkNFeCustomDataSet::CriarDataSets() {
  partesNota_.clear();
  partesItem_.clear();
  TqbkXMLDataSetNFe::CriarDataSets();
  MontarListas();
}

// The order matters: the letter check comes first, so a missing part fails before the lists are
// filled. "CANA" is added last because AddDataSetsListaNFE assigns the whole list and would drop
// anything added earlier.
void TqbkNFeCustomDataSet::MontarListas() {
  AtribuirPartes();
  AddDataSetsListaNFE();
  AddDataSetsListaItemNFe();
  if (IncluiCana()) partesNota_.push_back(&Parte("CANA"));
}

// Takes ownership of the given parts. As in CriarDataSets, the pointer lists are emptied before
// the old parts go away and rebuilt after; a set that lacks one of the letters "A" to "Z" ends in
// an exception.
void TqbkNFeCustomDataSet::SetListDataSets(std::vector<std::unique_ptr<TXmlDataSetNFe>> v) {
  partesNota_.clear();
  partesItem_.clear();
  TqbkXMLDataSetNFe::SetListDataSets(std::move(v));
  MontarListas();
}

void TqbkNFeCustomDataSet::AtribuirPartes() {
  for (char c = 'A'; c <= 'Z'; ++c)
    if (!ParteLetra(c)) throw CreateFmt<EqbkDataSetException>("Parte %s não encontrada.", DiretorioLogErro(), std::string(1, c));
  // The references returned are dropped; the calls serve only as lookups. These three parts are in
  // neither of the lists built below.
  for (const char* nome : {"NREF", "DUP", "OBSFISCO"}) Parte(nome);
}

// Being in this list means that Incluir appends a record to the part and Salvar posts and rewinds
// it. "NREF" is left out with reason to keep it so: ConvPartRef writes a reference for each
// record, even a blank one, so an appended record would put an empty refNF in the note.
void TqbkNFeCustomDataSet::AddDataSetsListaNFE() {
  partesNota_ = Partes({"A", "B", "C", "D", "E", "F", "G", "X", "W", "Y", "Z", "REBOQUE", "VOL", "LACRE", "PROCREF",
                        "OBSCONT", "MANAGER"});
}

// Each IncluirItem appends one record to every part named here. ConvPartItens walks part "H", so
// it is the record in "H" that makes an item appear in the text.
void TqbkNFeCustomDataSet::AddDataSetsListaItemNFe() {
  partesItem_ = Partes({"H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "DI", "ADI", "L1"});
}

std::string TqbkNFeCustomDataSet::FormatarCampo(TXmlFieldNFe& campo) { return TqbkXMLDataSetNFe::FormatarCampo(campo); }

// ---- note and item life cycle -------------------------------------------------------------

void TqbkNFeCustomDataSet::VerificarDicionario() const {
  if (GetXMLDicionario().empty())
    throw EqbkNfeDataSetConfigException("Arquivo Estrutura do XML não configurado.", DiretorioLogErro());
}

// Starts by clearing the parts, so a note not yet saved is lost, while texts already in loteNFe_
// stay. The state is set before the appends and goes back to dsBrowse if one fails with
// EqbkNFeDataSetException, which is then passed on.
void TqbkNFeCustomDataSet::Incluir() {
  LimparDataSets();
  state_ = TDataSetState::dsInsert;
  try {
    for (auto* p : partesNota_) p->Append();
  } catch (const EqbkNFeDataSetException&) {
    state_ = TDataSetState::dsBrowse;
    throw;
  }
}

void TqbkNFeCustomDataSet::IncluirItem() {
  // An item still open is posted first, so a caller can add items one after another without
  // calling SalvarItem. This stands outside the try, so its exceptions keep their own type.
  if (stateItem_ == TDataSetState::dsEdit || stateItem_ == TDataSetState::dsInsert) SalvarItem();
  try {
    for (auto* p : partesItem_) p->Append();
  } catch (const EqbkDataSetException& e) {
    throw EqbkNFeDataSetException(e.message(), "");
  }
  // Reached only when every Append succeeded; after a failure stateItem_ is not dsInsert on
  // account of this call.
  stateItem_ = TDataSetState::dsInsert;
}

// Posts only the parts being edited, so a call with no item open is harmless to the records and
// just sets dsBrowse. Salvar depends on this, as it calls here without looking at stateItem_.
void TqbkNFeCustomDataSet::SalvarItem() {
  VerificarDicionario();
  for (auto* p : partesItem_)
    if (p->Editando()) p->Post();
  stateItem_ = TDataSetState::dsBrowse;
}

// Posts the item, then the note parts, and only then converts, because the builders read posted
// values from the current records. The text enters loteNFe_ once it is complete: if a builder
// throws, the list gains no entry and state_ is not moved to dsBrowse, although the records are
// already posted.
void TqbkNFeCustomDataSet::Salvar() {
  VerificarDicionario();
  try {
    SalvarItem();
    for (auto* p : partesNota_) {
      if (p->Editando()) p->Post();
      // The note-level builders read the current record without moving to it, so each part is put
      // on its first record before the conversion.
      p->First();
    }
    std::string xml = ConverterAuto();
    loteNFe_.push_back(std::move(xml));
  } catch (const EqbkDataSetException& e) {
    throw EqbkNFeDataSetException(e.message(), "");
  }
  state_ = TDataSetState::dsBrowse;
}

void TqbkNFeCustomDataSet::Cancelar() {
  for (const auto& p : GetListDataSets()) p->DisableControls();
  // The work of the destructor runs on every way out of Cancelar. Even if LimparDataSets throws,
  // the controls are enabled again and both states end in dsBrowse.
  struct Reativar {
    TqbkNFeCustomDataSet& d;
    ~Reativar() {
      d.state_ = TDataSetState::dsBrowse;
      d.stateItem_ = TDataSetState::dsBrowse;
      for (const auto& p : d.GetListDataSets()) p->EnableControls();
    }
  } reativar{*this};
  LimparDataSets();
}

// ---- helpers ------------------------------------------------------------------------------

TXmlDataSetNFe& TqbkNFeCustomDataSet::L(char letra) const {
  // The lookup by letter is tried first. If it gives null, the part is sought by its one-letter
  // name, "B" for the letter B.
  if (auto* p = ParteLetra(letra)) return *p;
  return Parte(std::string(1, letra));
}

// Empty content gives an empty string and not an empty element. Nested calls therefore vanish from
// the inside out: with no invoice and no instalment data, ConvPartY gets nothing from "fat" and
// "dup", and so "cobr" is left out too.
std::string TqbkNFeCustomDataSet::Envolver(const std::string& tag, const std::string& conteudo) {
  if (conteudo.empty()) return {};
  return "<" + tag + ">" + conteudo + "</" + tag + ">";
}

// Unlike Doc, which stays within one part, this looks each field up by its name alone.
std::string TqbkNFeCustomDataSet::Campos(const Nomes& nomes) {
  std::string out;
  for (const auto& n : nomes) out += FormatarCampo(Campo(n));
  return out;
}

// The tag is stored in the part and stays there after the call, so it is set again before each
// expansion. Callers that write the outer element themselves, such as ConvPartDI, pass an empty
// tag.
std::string TqbkNFeCustomDataSet::Grupo(TXmlDataSetNFe& parte, const std::string& tag) {
  parte.SetTagGrupo(tag);
  return ExpandirParte(parte);
}

// Moves the part's cursor and leaves it past the last record. Code that needs a current record of
// the same part afterwards must position it again.
std::string TqbkNFeCustomDataSet::Repetido(TXmlDataSetNFe& parte, const std::string& tag) {
  std::string s;
  ParaCada(parte, [&] { s += Grupo(parte, tag); });
  return s;
}

// Keeps the order of the names. The pointers do not own the parts and are valid only as long as
// the loaded set is.
std::vector<TXmlDataSetNFe*> TqbkNFeCustomDataSet::Partes(std::initializer_list<const char*> nomes) const {
  std::vector<TXmlDataSetNFe*> partes;
  for (const char* n : nomes) partes.push_back(&Parte(n));
  return partes;
}

// ---- the access key -----------------------------------------------------------------------

std::string TqbkNFeCustomDataSet::EmitenteChaveBase() {
  const std::string d02 = Valor("CNPJ_D02");
  if (!d02.empty() && !Valor("CPF_C02a").empty()) return d02;
  // Nothing is checked here: an empty CNPJ_C02 is returned as it is and then fails the digit test
  // in CalcularChave.
  return Valor("CNPJ_C02");
}

// Checks the raw values, joins them at fixed widths and adds the check digit. The checks throw
// inside the try on purpose of a single exit: any std::exception, from a check or a field lookup,
// reaches the caller as EqbkNFeCheckParams with the reason in its text.
std::string TqbkNFeCustomDataSet::CalcularChave() {
  // Layout 1.10: cUF, AAMM, CNPJ, mod, serie, nNF and a 9-digit cNF, then the check digit.
  const std::string dir;
  try {
    std::string emitente = EmitenteChaveBase();
    // A CPF has 11 digits and the key reserves 14 for the issuer, so three zeros go in front:
    // 12345678901 becomes 00012345678901.
    if (emitente.size() == 11) emitente = "000" + emitente;
    const std::string data = Valor("dEmi_B09"), cUF = Valor("cUF_B02"), mod = Valor("mod_B06"),
                      serie = Valor("serie_B07"), nNF = Valor("nNF_B08"), cNF = Valor("cNF_B03");
    // The limits are tested on the values as typed, before padding brings cNF to 9 and serie to 3
    // characters.
    if (cNF.size() > 9)
      throw EqbkCheckParams("O Código da nota(cNF) \"" + cNF + "\", excede o máximo de 9 dígitos", dir);
    if (serie.size() > 3) throw EqbkCheckParams("A série não pode ser maior que 999", dir);
    // The length of 10 also keeps the two substr calls below in range. They take year and month by
    // position: 2024-05-17 gives "24" and "05".
    if (data.size() != 10)
      throw CreateFmt<EqbkNFeCheckParams>("%s Data de Emissão no Formato inválido.Utilizar YYYY-MM-DD", dir, data);
    for (const auto& [valor, texto] : std::initializer_list<std::pair<std::string, const char*>>{
             {cUF, "O Código da UF Emitente "},
             {emitente, "O CNPJ/CPF do Emitente "},
             {mod, "O Código do Modelo do Documento Fiscal "},
             {nNF, "O Número da Nota Fiscal "},
             {cNF, "O Código (controle do sistema) Nota Fiscal "}})
      if (!soDigitos(valor))
        throw EqbkNFeCheckParams(std::string(texto) + "\"" + valor + "\" deve ser um número Inteiro.", dir);
    // A blank serie is accepted and simply padded to width 3, whereas the values in the loop above
    // must not be blank.
    if (!serie.empty() && !soDigitos(serie))
      throw EqbkNFeCheckParams("A Série do Documento Fiscal \"" + serie + "\" deve ser um número Inteiro.", dir);
    // With a 14-digit issuer and a two-digit mod the widths are 2 + 2 + 2 + 14 + 2 + 3 + 9 + 9 =
    // 43, and the check digit makes 44. A change in the order or width of a piece changes the key
    // and its digit.
    std::string digitos = fb::padLeft(cUF, 2) + data.substr(2, 2) + data.substr(5, 2) + emitente + mod +
                          fb::padLeft(serie, 3) + fb::padLeft(nNF, 9) + fb::padLeft(cNF, 9);
    return digitos + CalcularDigitoModulo11(digitos, 9, false);
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFeCheckParams>("Falha ao montar chave da NFe - Motivo: %s", dir, e.what());
  }
}

// Computes the key from the first record of part B, stores it in part A, then completes part B
// from it. If CalcularChave throws, part B has not been changed yet, but part A is left in edit.
void TqbkNFeCustomDataSet::PassoChave() {
  TXmlDataSetNFe& b = L('B');
  TXmlDataSetNFe& a = L('A');
  b.First();
  // Salvar has normally posted part A by now, so it must be opened again; the test avoids a second
  // Edit when it is still open.
  if (!a.Editando()) a.Edit();
  const std::string chave = CalcularChave();
  CampoDaParte(a, "Id_A03").SetAsString("NFe" + chave);
  a.Post();
  b.Edit();
  TXmlFieldNFe& cNF = CampoDaParte(b, "cNF_B03");
  // Done after the key is computed, which pads its own copy of cNF. A class that changes the cNF
  // width in CalcularChave must change TamanhoCNF as well, or the key and the cNF_B03 written in
  // ide will disagree.
  cNF.SetAsString(fb::padLeft(cNF.AsString(), TamanhoCNF()));
  const std::string id = CampoDaParte(a, "Id_A03").AsString();
  // The check digit is the last character of the identifier, so an Id_A03 ending in 7 gives
  // cDV_B23 the value 7. The test for empty keeps size() - 1 from wrapping around.
  CampoDaParte(b, "cDV_B23").SetAsString(id.empty() ? std::string() : id.substr(id.size() - 1));
  b.Post();
}

// ---- builders of the first package --------------------------------------------------------

std::string TqbkNFeCustomDataSet::ConverterGrupos(bool autXML) {
  // The groups a package does not write (payments, intermediary, technical responsible before
  // layout 4.00) come back empty.
  LigarMestreDetalhe(true);
  // Each builder gets its own statement because builders move cursors and set group tags, and C++
  // does not fix the order in which the operands of one long sum are evaluated. ConvPartA opens
  // infNFe and the last line closes it.
  std::string s;
  s += ConvPartA();
  s += ConvPartB();
  s += ConvPartC();
  s += ConvPartD();
  s += ConvPartE();
  s += ConvPartF();
  s += ConvPartG();
  if (autXML) s += ConvPartAutXML();
  s += ConvPartItens();
  s += ConvPartW();
  s += ConvPartX();
  s += ConvPartY();
  s += ConvPartYA01();
  s += ConvPartYB();
  s += ConvPartZ();
  s += ConvPartZD();
  s += "</infNFe>";
  return s;
}

std::string TqbkNFeCustomDataSet::ConverterAuto() { return ConverterGrupos(false); }

// Calling this is not a plain read: it recomputes the key and posts parts A and B. Both fields are
// placed inside the start tag, and the element is left open for ConverterGrupos to close.
std::string TqbkNFeCustomDataSet::ConvPartA() {
  PassoChave();
  TXmlDataSetNFe& a = L('A');
  return "<infNFe " + FormatarCampoPorNome(a, "Id_A03") + " " + FormatarCampoPorNome(a, "versao_A02") + ">";
}

std::string TqbkNFeCustomDataSet::ConverterIde(const Nomes& primeira, const Nomes& segunda, bool referenciasAoFim) {
  if (L('B').IsEmpty())
    throw EqbkNFeDataSetException("Parte B - Identificaçãcão da Nota Fiscal eletrônica não foi preenchida.",
                                  DiretorioLogErro());
  std::string s = "<ide>" + Doc('B', primeira);
  if (referenciasAoFim) {
    s += Doc('B', segunda);
    s += ConvPartRef();
  } else {
    s += ConvPartRef();
    s += Doc('B', segunda);
  }
  return s + "</ide>";
}

std::string TqbkNFeCustomDataSet::ConvPartB() {
  static const Nomes kIde1 = {"cUF_B02", "cNF_B03", "natOp_B04", "indPag_B05", "mod_B06", "serie_B07",
                              "nNF_B08", "dEmi_B09", "dSaiEnt_B10", "tpNF_B11", "cMunFG_B12"};
  static const Nomes kIde2 = {"tpImp_B21", "tpEmis_B22", "cDV_B23", "tpAmb_B24", "finNFe_B25", "procEmi_B26",
                              "verProc_B27"};
  // The false puts the references between cMunFG_B12 and tpImp_B21, which agrees with their own
  // field numbers, B13 to B20.
  return ConverterIde(kIde1, kIde2, false);
}

std::string TqbkNFeCustomDataSet::ConvPartRef() {
  // Layout 1.10: the referenced key, else a model 1/1A note, written even when empty.
  static const Nomes kRefNF = {"cUF_B15", "AAMM_B16", "CNPJ_B17", "mod_B18", "serie_B19", "nNF_B20"};
  TXmlDataSetNFe& nref = Parte("NREF");
  std::string s;
  ParaCada(nref, [&] {
    std::string ref = FormatarCampoPorNome(nref, "refNFe_B13");
    if (ref.empty()) ref = "<refNF>" + FormatarDocumento(nref, kRefNF) + "</refNF>";
    s += "<NFref>" + ref + "</NFref>";
  });
  return s;
}

// Each form is tried only while ref is still empty, so a record with both the key and refNF fields
// filled writes the key alone. Unlike ConvPartRef, a record with nothing filled writes no NFref.
std::string TqbkNFeCustomDataSet::ConverterReferencias(const NomesRef& n) {
  TXmlDataSetNFe& nref = Parte("NREF");
  std::string s;
  ParaCada(nref, [&] {
    std::string ref = FormatarCampoPorNome(nref, n.refNFe);
    if (ref.empty()) ref = Envolver("refNF", FormatarDocumento(nref, n.refNF));
    if (ref.empty()) ref = Envolver("refNFP", FormatarDocumento(nref, n.refNFP));
    if (ref.empty()) ref = FormatarCampoPorNome(nref, n.refCTe);
    if (ref.empty()) ref = Envolver("refECF", FormatarDocumento(nref, n.refECF));
    if (!ref.empty()) s += "<NFref>" + ref + "</NFref>";
  });
  return s;
}

// emit and enderEmit are fixed text of the template, so both elements are written even when their
// fields are empty.
std::string TqbkNFeCustomDataSet::ConvPartC() {
  return ExpandirTemplate(
      "<emit>@c(CNPJ_C02)@c(xNome_C03)@c(xFant_C04)<enderEmit>@c(xLgr_C06)@c(nro_C07)@c(xCpl_C08)@c(xBairro_C09)"
      "@c(cMun_C10)@c(xMun_C11)@c(UF_C12)@c(CEP_C13)@c(cPais_C14)@c(xPais_C15)@c(fone_C16)</enderEmit>@c(IE_C17)"
      "@c(IEST_C18)@c(IM_C19)@c(CNAE_C20)</emit>");
}

std::string TqbkNFeCustomDataSet::ConvPartD() {
  // The template names no element; "avulsa" comes from the tag set here, which must therefore
  // precede the expansion.
  L('D').SetTagGrupo("avulsa");
  return ExpandirTemplate("@d(*)");
}

std::string TqbkNFeCustomDataSet::ConverterDest(const Nomes& nomes, const Nomes& inscricoes) {
  return "<dest>" + Doc('E', nomes) + "<enderDest>" + Doc('E', kEnderDest) + "</enderDest>" + Doc('E', inscricoes) +
         "</dest>";
}

std::string TqbkNFeCustomDataSet::ConvPartE() {
  return ConverterDest({"CNPJ_E02", "CPF_E03", "xNome_E04"}, {"IE_E17", "ISUF_E18"});
}

std::string TqbkNFeCustomDataSet::ConvPartF() { return Grupo(L('F'), "retirada"); }

std::string TqbkNFeCustomDataSet::ConvPartG() { return Grupo(L('G'), "entrega"); }

std::string TqbkNFeCustomDataSet::ConverterLocal(char letra, const std::string& tag, const Nomes& nomes) {
  std::string s = Doc(letra, nomes);
  if (s.empty()) return {};
  s = "<" + tag + ">" + s + "</" + tag + ">";
  // Only a group with some data gets this far, so the empty CNPJ does not create a group by
  // itself. The replaced length is the tag plus its two angle brackets: 7 + 2 = 9 characters for
  // "entrega".
  if (s.find("<CNPJ>") == std::string::npos && s.find("<CPF>") == std::string::npos)
    s.replace(0, tag.size() + 2, "<" + tag + "><CNPJ/>");
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartItens() {
  // Every item: "<det nItem>" + the item's groups + "</det>".
  TXmlDataSetNFe& h = L('H');
  std::string s;
  // Only part H is moved here. The builders in ConvPartDet read the other item parts, and they
  // depend on the master-detail link that ConverterGrupos switches on to follow the item.
  ParaCada(h, [&] {
    s += ExpandirTemplate("<det @h(nItem_H02)>");
    s += ConvPartDet();
    s += "</det>";
  });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartDet() {
  std::string s = ConvPartI();
  s += "<imposto>";
  s += ConvPartN();
  s += ConvPartO();
  s += ConvPartP();
  s += ConvPartQ();
  s += ConvPartR();
  s += ConvPartS();
  s += ConvPartT();
  // Here ISSQN closes imposto, while ConverterDet200 writes it right after II.
  s += ConvPartU();
  s += "</imposto>";
  s += ConvPartV();
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartI() {
  std::string s = "<prod>" + Grupo(L('I'), "");
  s += ConvPartDI();
  s += ConvPartJ();
  s += ConvPartMed();
  s += ConvPartL();
  s += ConvPartL1();
  return s + "</prod>";
}

std::string TqbkNFeCustomDataSet::ConverterProd200(const Nomes& campos, const Nomes& pedido) {
  std::string s = "<prod>" + Doc('I', campos);
  s += ConvPartDI();
  s += Doc('I', pedido);
  s += ConvPartJ();
  s += ConvPartMed();
  s += ConvPartL();
  s += ConvPartL1();
  return s + "</prod>";
}

std::string TqbkNFeCustomDataSet::ConverterProd310(const Nomes& inicio, const Nomes& meio, bool grupos400) {
  std::string s = "<prod>" + Doc('I', inicio);
  s += ConvPartNVE();
  s += Doc('I', meio);
  s += ConvPartDI();
  s += ConvPartDetExport();
  s += Doc('I', {"xPed_I60", "nItemPed_I61", "nFCI_I70"});
  // The flag adds ConvPartI80 and, further down, swaps ConvPartMed for ConvPartK. Both return
  // nothing in this base, so a class that passes true has to override them to get those groups.
  if (grupos400) s += ConvPartI80();
  s += ConvPartJ();
  s += grupos400 ? ConvPartK() : ConvPartMed();
  s += ConvPartL();
  s += ConvPartL1();
  s += ConvPartL2();
  return s + "</prod>";
}

// The pieces all come from the current record of part L1, and empty ones disappear, so an item
// without fuel data writes no comb.
std::string TqbkNFeCustomDataSet::ConverterComb(const Nomes& campos, const Nomes& cide, bool encerrante) {
  std::string s = Doc("L1", campos);
  s += Envolver("CIDE", Doc("L1", cide));
  if (encerrante)
    s += Envolver("encerrante", Doc("L1", {"nBico_LA12", "nBomba_LA13", "nTanque_LA14", "vEncIni_LA15", "vEncFin_LA16"}));
  return Envolver("comb", s);
}

std::string TqbkNFeCustomDataSet::ConverterDet200(bool vTotTrib) {
  // ISSQN stands just after II; the groups a package does not write come back empty.
  std::string s = ConvPartI();
  s += "<imposto>";
  if (vTotTrib) s += ConvPartM();
  s += ConvPartN();
  s += ConvPartO();
  s += ConvPartP();
  s += ConvPartU();
  s += ConvPartQ();
  s += ConvPartR();
  s += ConvPartS();
  s += ConvPartT();
  s += ConvPartNA();
  s += "</imposto>";
  s += ConvPartUB();
  s += ConvPartV();
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartDI() {
  TXmlDataSetNFe& di = Parte("DI");
  std::string s;
  ParaCada(di, [&] {
    std::string campos = Grupo(di, "");
    // Inside the lambda, return skips just this record and the loop goes on. A declaration without
    // fields of its own also loses its additions, since ConvPartADI is not called.
    if (campos.empty()) return;
    s += "<DI>" + campos + ConvPartADI() + "</DI>";
  });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartADI() {
  TXmlDataSetNFe& adi = Parte("ADI");
  std::string s;
  ParaCada(adi, [&] { s += Envolver("adi", Grupo(adi, "")); });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartDetExport() {
  TXmlDataSetNFe& det = Parte("DETEXPORT");
  TXmlDataSetNFe& ind = Parte("EXPORTIND");
  std::string s;
  ParaCada(det, [&] {
    // Either half is enough to write detExport. The indirect export is read once per record of the
    // outer part, not looped over.
    std::string conteudo = Grupo(det, "") + Grupo(ind, "exportInd");
    if (!conteudo.empty()) s += "<detExport>" + conteudo + "</detExport>";
  });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartJ() { return Grupo(L('J'), "veicProd"); }

// An item may carry several medicines, as it may several weapons, so these parts are walked record
// by record, while ConvPartJ writes a single vehicle.
std::string TqbkNFeCustomDataSet::ConvPartMed() { return Repetido(L('K'), "med"); }

std::string TqbkNFeCustomDataSet::ConvPartL() { return Repetido(L('L'), "arma"); }

std::string TqbkNFeCustomDataSet::ConvPartL1() {
  static const Nomes kComb = {"cProdANP_L102", "CODIF_L103", "qTemp_L104"};
  static const Nomes kCide = {"qBCProd_L106", "vAliqProd_L107", "vCIDE_L108"};
  static const Nomes kInter = {"vBCICMSSTDest_L115", "vICMSSTDest_L116"};
  static const Nomes kCons = {"vBCICMSSTCons_L118", "vICMSSTCons_L119", "UFcons_L120"};
  std::string s = Doc("L1", kComb);
  s += Envolver("CIDE", Doc("L1", kCide));
  // Called through a virtual method so that a derived class can replace this one inner group and
  // keep the rest of comb.
  s += ConvPartICMSComb();
  s += Envolver("ICMSInter", Doc("L1", kInter));
  s += Envolver("ICMSCons", Doc("L1", kCons));
  return Envolver("comb", s);
}

std::string TqbkNFeCustomDataSet::ConvPartICMSComb() {
  static const Nomes k = {"vBCICMS_L110", "vICMS_L111", "vBCICMSST_L112", "vICMSST_L113"};
  return Envolver("ICMS", Doc("L1", k));
}

std::string TqbkNFeCustomDataSet::ConvPartL2() { return Doc("L2", {"nRECOPI_LB01"}); }

std::string TqbkNFeCustomDataSet::ConvPartM() { return Doc('M', {"vTotTrib_M02"}); }

std::string TqbkNFeCustomDataSet::ConvPartNVE() {
  TXmlDataSetNFe& nve = Parte("NVE");
  std::string s;
  ParaCada(nve, [&] { s += FormatarCampoPorNome(nve, "NVE_I05a"); });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartN() {
  // Codes 40, 41 and 50 share the element ICMS40; the other codes each have their own.
  static const std::map<std::string, std::string> kGrupos = {
      {"00", "ICMS00"}, {"10", "ICMS10"}, {"20", "ICMS20"}, {"30", "ICMS30"}, {"40", "ICMS40"}, {"41", "ICMS40"},
      {"50", "ICMS40"}, {"51", "ICMS51"}, {"60", "ICMS60"}, {"70", "ICMS70"}, {"90", "ICMS90"}};
  TXmlDataSetNFe& n = L('N');
  auto it = kGrupos.find(Valor("CST_N12"));
  if (it != kGrupos.end()) n.SetTagGrupo(it->second);
  return "<ICMS>" + ExpandirParte(n) + "</ICMS>";
}

// Starts from the CST table and lets each later rule replace the choice, so the order of the steps
// is the order of precedence. For CST "10" with UFST_N24 filled and temPartilha set, the table's
// group gives way to partilha, and a CSOSN found in its table would replace that in turn.
std::string TqbkNFeCustomDataSet::ConverterICMS(const RegrasICMS& r) {
  const std::string cst = Valor("CST_N12");
  const GrupoICMS* grupo = nullptr;
  if (auto it = r.porCST.find(cst); it != r.porCST.end()) grupo = &it->second;
  // Filled means that the text is not empty, so a value such as "0.00" counts.
  auto preenchido = [&](const char* campo) { return !Valor(campo).empty(); };
  // With RetidoOuDestino a filled vBCSTRet_N26 is enough to choose icmsST; with Destino only the
  // two destination fields count, and the same item keeps the group of the table.
  if (cst == "41" && r.regra41 != RegrasICMS::Regra41::Tabela) {
    bool st = r.regra41 == RegrasICMS::Regra41::RetidoOuDestino
                  ? preenchido("vBCSTRet_N26") || preenchido("vICMSSTRet_N27") || preenchido("vBCSTDest_N31")
                  : preenchido("vBCSTDest_N31") || preenchido("vICMSSTDest_N32");
    if (st) grupo = &r.icmsST;
  }
  if (cst == "60" && r.regra60Combustivel) {
    static const std::vector<std::string> kCombustiveis = {
        "210203001", "320101001", "320101002", "320102002", "320102001", "320102003", "320102005", "320201001",
        "320103001", "220102001", "320301001", "320103002", "820101032", "820101026", "820101027", "820101004",
        "820101005", "820101022", "820101031", "820101030", "820101014", "820101006", "820101016", "820101015",
        "820101025", "820101017", "820101018", "820101019", "820101020", "820101021", "420105001", "420101005",
        "420101004", "420102005", "420102004", "420104001", "820101033", "820101034", "420106001", "820101011",
        "820101003", "820101013", "820101012", "420106002", "830101001", "420301004", "420202001", "420301001",
        "420301002", "410103001", "410101001", "410102001", "430101004", "510101001", "510101002", "510102001",
        "510102002", "510201001", "510201003", "510301003", "510103001", "510301001"};
    // One of the three conditions is enough. The fuel code must match a list entry exactly.
    if (preenchido("vBCSTDest_N31") || preenchido("vICMSSTDest_N32") || contem(kCombustiveis, Valor("cProdANP_LA02")))
      grupo = &r.icmsST;
  }
  if (r.temPartilha && (cst == "10" || cst == "90") && preenchido("UFST_N24")) grupo = &r.partilha;
  // Runs last, so a known CSOSN wins over whatever the CST led to; one that is not in the table
  // leaves the earlier choice standing.
  if (auto it = r.porCSOSN.find(Valor("CSOSN_N12a")); it != r.porCSOSN.end()) grupo = &it->second;
  std::string s;
  if (grupo) s = "<" + grupo->elemento + ">" + Doc('N', grupo->nomes) + "</" + grupo->elemento + ">";
  // When no group was chosen, s is empty: the result is then an empty ICMS element or nothing at
  // all, depending on sempreEnvolver.
  return r.sempreEnvolver ? "<ICMS>" + s + "</ICMS>" : Envolver("ICMS", s);
}

std::string TqbkNFeCustomDataSet::ConvPartO() {
  const std::string cst = Valor("CST_O09");
  // Opens the IPI element, which each of the templates joined to it below must close.
  const std::string geral = "<IPI>@o(clEnq_O02)@o(CNPJProd_O03)@o(cSelo_O04)@o(qSelo_O05)@o(cEnq_O06)";
  if (contem(kIPITrib, cst))
    return ExpandirTemplate(geral + "<IPITrib>@o(CST_O09)@o(vBC_O10)@o(qUnid_O11)@o(vUnid_O12)@o(pIPI_O13)"
                                    "@o(vIPI_O14)</IPITrib></IPI>");
  if (contem(kIPINT, cst)) return ExpandirTemplate(geral + "<IPINT>@o(CST_O09)</IPINT></IPI>");
  return {};
}

std::string TqbkNFeCustomDataSet::ConverterIPI(const Nomes& geral) {
  // The rate pIPI_O13 comes before the unit fields here, whereas ConvPartO writes it after them.
  static const Nomes kTrib = {"CST_O09", "vBC_O10", "pIPI_O13", "qUnid_O11", "vUnid_O12", "vIPI_O14"};
  const std::string cst = Valor("CST_O09");
  if (contem(kIPITrib, cst)) return "<IPI>" + Doc('O', geral) + "<IPITrib>" + Doc('O', kTrib) + "</IPITrib></IPI>";
  if (contem(kIPINT, cst))
    return "<IPI>" + Doc('O', geral) + "<IPINT>" + FormatarCampo(Campo("CST_O09")) + "</IPINT></IPI>";
  return {};
}

std::string TqbkNFeCustomDataSet::ConvPartP() { return Grupo(L('P'), "II"); }

// One routine serves both taxes: the flag picks a row of templates, the CST picks the template in
// that row. With kPIS110, CST "03" is in qtde, so PIS is written as PISQtde with quantity and rate
// per unit.
std::string TqbkNFeCustomDataSet::ConverterPIS(const RegrasPIS& r, bool cofins) {
  // The templates of each inner group, PIS and COFINS.
  struct Modelos {
    const char *grupo, *cst, *aliq, *qtde, *nt, *outr;
  };
  static const Modelos kPIS{
      "PIS", "CST_Q06", "<PISAliq>@q(CST_Q06)@q(VBC_Q07)@q(PPIS_Q08)@q(VPIS_Q09)</PISAliq>",
      "<PISQtde>@q(CST_Q06)@q(QBCPROD_Q10)@q(VALIQPROD_Q11)@q(VPIS_Q09)</PISQtde>", "<PISNT>@q(CST_Q06)</PISNT>",
      "<PISOutr>@q(CST_Q06)@q(VBC_Q07)@q(PPIS_Q08)@q(QBCPROD_Q10)@q(VALIQPROD_Q11)@q(VPIS_Q09)</PISOutr>"};
  static const Modelos kCOFINS{
      "COFINS", "CST_S06", "<COFINSAliq>@s(CST_S06)@s(VBC_S07)@s(PCOFINS_S08)@s(VCOFINS_S11)</COFINSAliq>",
      "<COFINSQtde>@s(CST_S06)@s(QBCPROD_S09)@s(VALIQPROD_S10)@s(VCOFINS_S11)</COFINSQtde>",
      "<COFINSNT>@s(CST_S06)</COFINSNT>",
      "<COFINSOutr>@s(CST_S06)@s(VBC_S07)@s(PCOFINS_S08)@s(QBCPROD_S09)@s(VALIQPROD_S10)@s(VCOFINS_S11)"
      "</COFINSOutr>"};
  const Modelos& m = cofins ? kCOFINS : kPIS;
  const std::string cst = Valor(m.cst);
  std::string inner;
  // The lists are tried in this order and the first match wins, so a code placed in two lists
  // follows the earlier one.
  if (contem(r.aliq, cst)) inner = ExpandirTemplate(m.aliq);
  else if (contem(r.qtde, cst)) inner = ExpandirTemplate(m.qtde);
  else if (contem(r.nt, cst)) inner = ExpandirTemplate(m.nt);
  else if (contem(r.outr, cst)) inner = ExpandirTemplate(m.outr);
  if (r.sempreEnvolver) return std::string("<") + m.grupo + ">" + inner + "</" + m.grupo + ">";
  return Envolver(m.grupo, inner);
}

namespace {
// The values are positional: aliq, qtde, nt, outr, sempreEnvolver. Because the last is true, a CST
// in none of the lists, such as "49", still writes the outer PIS and COFINS elements, with nothing
// inside.
const TqbkNFeCustomDataSet::RegrasPIS kPIS110{{"01", "02"}, {"03"}, {"04", "05", "06", "07", "08", "09"}, {"99"}, true};
}

std::string TqbkNFeCustomDataSet::ConvPartQ() { return ConverterPIS(kPIS110, false); }

std::string TqbkNFeCustomDataSet::ConvPartS() { return ConverterPIS(kPIS110, true); }

std::string TqbkNFeCustomDataSet::ConvPartR() { return Grupo(L('R'), "PISST"); }

std::string TqbkNFeCustomDataSet::ConvPartT() { return Grupo(L('T'), "COFINSST"); }

std::string TqbkNFeCustomDataSet::ConvPartU() { return Grupo(L('U'), "ISSQN"); }

std::string TqbkNFeCustomDataSet::ConvPartV() { return Grupo(L('V'), ""); }

// The ICMSTot content arrives already formatted and its element is written even if empty; ISSQNtot
// and retTrib appear only when one of their fields has text.
std::string TqbkNFeCustomDataSet::ConverterTotal(const std::string& icmsTot, const Nomes& issqn) {
  std::string s = "<total><ICMSTot>" + icmsTot + "</ICMSTot>";
  s += Envolver("ISSQNtot", Campos(issqn));
  s += Envolver("retTrib", Campos(kRetTrib));
  return s + "</total>";
}

// The suffixes keep apart fields that share an element name: vBC_W03 belongs to ICMSTot and
// vBC_W19 to ISSQNtot.
std::string TqbkNFeCustomDataSet::ConvPartW() {
  return ConverterTotal(ExpandirTemplate("@w(vBC_W03)@w(vICMS_W04)@w(vBCST_W05)@w(vST_W06)@w(vProd_W07)@w(vFrete_W08)"
                                         "@w(vSeg_W09)@w(vDesc_W10)@w(vII_W11)@w(vIPI_W12)@w(vPIS_W13)@w(vCOFINS_W14)"
                                         "@w(vOutro_W15)@w(vNF_W16)"),
                        {"vServ_W18", "vBC_W19", "vISS_W20", "vPIS_W21", "vCOFINS_W22"});
}

std::string TqbkNFeCustomDataSet::Transporta() {
  return Envolver("transporta",
                  ExpandirTemplate("@x(CNPJ_X04)@x(CPF_X05)@x(xNome_X06)@x(IE_X07)@x(xEnder_X08)@x(xMun_X09)@x(UF_X10)"));
}

std::string TqbkNFeCustomDataSet::RetTransp() {
  return Envolver("retTransp",
                  ExpandirTemplate("@x(vServ_X12)@x(vBCRet_X13)@x(pICMSRet_X14)@x(vICMSRet_X15)@x(CFOP_X16)@x(cMunFG_X17)"));
}

std::string TqbkNFeCustomDataSet::VeicTransp() {
  return Envolver("veicTransp", ExpandirTemplate("@x(placa_X19)@x(UF_X20)@x(RNTC_X21)"));
}

std::string TqbkNFeCustomDataSet::Reboques() { return Repetido(Parte("REBOQUE"), "reboque"); }

std::string TqbkNFeCustomDataSet::ConverterVolumes() {
  TXmlDataSetNFe& vol = Parte("VOL");
  TXmlDataSetNFe& lacre = Parte("LACRE");
  std::string s;
  ParaCada(vol, [&] {
    std::string campos = Grupo(vol, "");
    // Skips this volume only. Its seals go with it, because they are written inside the vol
    // element.
    if (campos.empty()) return;
    s += "<vol>" + campos + Repetido(lacre, "lacres") + "</vol>";
  });
  return s;
}

// transp is written even when there is nothing to put in it; the groups inside leave themselves
// out when empty.
std::string TqbkNFeCustomDataSet::ConvPartX() {
  std::string s = "<transp>" + ExpandirTemplate("@x(modFrete_X02)");
  s += Transporta();
  s += RetTransp();
  s += VeicTransp();
  s += Reboques();
  s += ConverterVolumes();
  return s + "</transp>";
}

std::string TqbkNFeCustomDataSet::ConvPartY() {
  static const Nomes kFat = {"nFat_Y03", "vOrig_Y04", "vDesc_Y05", "vLiq_Y06"};
  static const Nomes kDup = {"nDup_Y08", "dVenc_Y09", "vDup_Y10"};
  std::string s = Envolver("fat", Doc('Y', kFat));
  TXmlDataSetNFe& dup = Parte("DUP");
  // Instalments do not depend on the invoice fields: one filled "dup" is enough for cobr to be
  // written without "fat".
  ParaCada(dup, [&] { s += Envolver("dup", FormatarDocumento(dup, kDup)); });
  return Envolver("cobr", s);
}

std::string TqbkNFeCustomDataSet::ConverterObservacoes(const char* nomeParte, const char* nomeCampo,
                                                       const char* nomeTexto, const char* tag) {
  TXmlDataSetNFe& o = Parte(nomeParte);
  std::string s;
  ParaCada(o, [&] {
    TXmlFieldNFe& campo = CampoDaParte(o, nomeCampo);
    TXmlFieldNFe& texto = CampoDaParte(o, nomeTexto);
    // A record is dropped only when both values are empty; with just one of them the element is
    // still written. The first field goes inside the start tag, the second is the element's
    // content.
    if (campo.AsString().empty() && texto.AsString().empty()) return;
    s += std::string("<") + tag + " " + FormatarCampo(campo) + ">" + FormatarCampo(texto) + "</" + tag + ">";
  });
  return s;
}

std::string TqbkNFeCustomDataSet::ConvPartObsCont() {
  return ConverterObservacoes("OBSCONT", "xCampo_Z05", "xTexto_Z06", "obsCont");
}

std::string TqbkNFeCustomDataSet::ConvPartObsFisco() {
  return ConverterObservacoes("OBSFISCO", "xCampo_Z08", "xTexto_Z09", "obsFisco");
}

std::string TqbkNFeCustomDataSet::ConvPartProcRef() { return Repetido(Parte("PROCREF"), "procRef"); }

std::string TqbkNFeCustomDataSet::ConvExporta() {
  return Envolver("exporta", ExpandirTemplate("@z(UFEmbarq_ZA02)@z(xLocEmbarq_ZA03)"));
}

std::string TqbkNFeCustomDataSet::ConvPartZB() {
  return Envolver("compra", ExpandirTemplate("@z(xNEmp_ZB02)@z(xPed_ZB03)@z(xCont_ZB04)"));
}

// The export and purchase fields also live in part Z, but their groups follow infAdic instead of
// going inside it, so they can appear when infAdic does not.
std::string TqbkNFeCustomDataSet::ConvPartZ() {
  std::string infAdic = ExpandirTemplate("@z(infAdFisco_Z02)@z(infCpl_Z03)");
  infAdic += ConvPartObsCont();
  infAdic += ConvPartObsFisco();
  infAdic += ConvPartProcRef();
  std::string s = Envolver("infAdic", infAdic);
  s += ConvExporta();
  s += ConvPartZB();
  // Uses the same test as MontarListas, so "CANA" is read here only by classes that also have it
  // in the note list.
  if (IncluiCana()) s += ConverterCana();
  return s;
}

// The fields of the one "CANA" record are written in three stretches, with the daily supplies and
// the deductions between them, so the name lists cannot be merged without changing the element
// order.
std::string TqbkNFeCustomDataSet::ConverterCana() {
  TXmlDataSetNFe& cana = Parte("CANA");
  TXmlDataSetNFe& forDia = Parte("FORDIA");
  TXmlDataSetNFe& deduc = Parte("DEDUC");
  std::string s = FormatarDocumento(cana, {"safra_ZC02", "ref_ZC03"});
  ParaCada(forDia, [&] {
    TXmlFieldNFe& qtde = CampoDaParte(forDia, "qtde_ZC06");
    // A day without a quantity is skipped even if its number is filled.
    if (qtde.AsString().empty()) return;
    s += "<forDia " + FormatarCampo(CampoDaParte(forDia, "dia_ZC05")) + ">" + FormatarCampo(qtde) + "</forDia>";
  });
  s += FormatarDocumento(cana, {"qTotMes_ZC07", "qTotAnt_ZC08", "qTotGer_ZC09"});
  s += Repetido(deduc, "deduc");
  s += FormatarDocumento(cana, {"vFor_ZC13", "vTotDed_ZC14", "vLiqFor_ZC15"});
  return Envolver("cana", s);
}

std::string TqbkNFeCustomDataSet::ConvPartAutXML() {
  TXmlDataSetNFe& aut = Parte("AUTXML");
  std::string s;
  // Each record gets its own autXML element, and a record without data writes nothing.
  ParaCada(aut, [&] { s += Envolver("autXML", Grupo(aut, "")); });
  return s;
}

}  // namespace fb::nfe
