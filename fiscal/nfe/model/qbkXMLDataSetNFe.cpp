/*
 * Turns an XML dictionary into a set of in-memory datasets, the parts of a note, and turns their
 * records back into XML text. Loading the dictionary creates the parts with their fields, master
 * links and event handlers; Incluir then empties them and opens the master records, and the
 * handlers number, link and check the records as they are inserted and posted. The formatting
 * methods read the current records and return text. listDataSets_ owns the parts, while
 * indiceCampos_ and letras_ hold plain pointers into them, so the three must change together.
 */
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace fb::nfe {

namespace {

// Accepts ASCII letters, digits and the underscore, with no digit in first place: "CNPJ_C02"
// passes, "2via" and the empty string do not.
bool identificadorValido(const std::string& s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool textoEmBranco(const fb::xml::Node& n) {
  auto t = n.type();
  return (t == fb::xml::NodeType::Text || t == fb::xml::NodeType::CData) && fb::trim(n.text()).empty();
}

// The children that count: every node but the blanks between elements.
std::vector<fb::xml::Node> filhos(const fb::xml::Node& n) {
  std::vector<fb::xml::Node> out;
  for (auto c = n.firstChild(); c; c = c.nextSibling())
    if (!textoEmBranco(c)) out.push_back(c);
  return out;
}

// The range is checked before the cast, so "2147483648" is refused instead of being narrowed to a
// wrong int.
int lerInteiro(const std::string& s) {
  const auto v = fb::parseInteger(s);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    throw std::invalid_argument("'" + s + "' is not a valid integer value");
  return static_cast<int>(*v);
}

// Only the exact value "s" counts as yes; a missing attribute, "S" or "sim" gives false.
bool sim(const fb::xml::Node& e, const char* atributo) {
  auto v = e.attribute(atributo);
  return v && *v == "s";
}

}  // namespace

TqbkXMLDataSetNFe::TqbkXMLDataSetNFe() = default;

TqbkXMLDataSetNFe::~TqbkXMLDataSetNFe() {
  // An exception leaving a destructor would end the program, so a failing Cancel is swallowed. The
  // records are dropped while the parts still exist, since the search for masters walks the list.
  try {
    DescartarPendentes();
  } catch (...) {
  }
  listDataSets_.clear();
}

void TqbkXMLDataSetNFe::SetXMLDicionario(const std::string& caminho) {
  xmlDicionario_ = caminho;
  // Pending records are cancelled first, while the old parts can still be found by name. The index
  // and the letter table are emptied with the list, because their pointers would otherwise refer
  // to destroyed fields and parts.
  DescartarPendentes();
  listDataSets_.clear();
  indiceCampos_.clear();
  letras_.fill(nullptr);
  CriarDataSets();
}

fb::xml::Document TqbkXMLDataSetNFe::CarregarArquivoDicionario() {
  // With the error_code form, a path that cannot be examined counts as not found instead of
  // raising a filesystem exception.
  std::error_code ec;
  if (xmlDicionario_.empty() || !std::filesystem::is_regular_file(xmlDicionario_, ec))
    throw CreateFmt<EqbkDataSetFileNotFoundException>("Arquivo: %s não encontrado.", diretorioLogErro_, xmlDicionario_);
  try {
    return fb::xml::Document::parseFile(xmlDicionario_);
  } catch (const std::exception&) {
    throw CreateFmt<EqbkDataSetLoadTemplateException>("Erro no arquivo %s .", diretorioLogErro_, xmlDicionario_);
  }
}

// Makes the plain field class. TqbkNFeDataSets::Campo hands out only fields that are
// TqbkNFeXMLField, so a document used through it needs fields of that class.
std::unique_ptr<TXmlFieldNFe> TqbkXMLDataSetNFe::CriarCampo(TXmlDataSetNFe&) {
  return std::make_unique<TXmlFieldNFe>();
}

// Attributes that are absent leave the field's own defaults in place, unlike the yes/no flags in
// CriarDataSets, where absence means false.
void TqbkXMLDataSetNFe::ConfigurarCampo(const fb::xml::Node& elemento, TXmlFieldNFe& campo) {
  if (auto v = elemento.attribute("tpnode")) campo.SetTpNode(*v);
  if (auto v = elemento.attribute("enum")) campo.SetEnum(*v);
  if (auto v = elemento.attribute("dica")) campo.SetDica(*v);
  if (auto v = elemento.attribute("display")) campo.SetDisplayLabel(*v);
}

void TqbkXMLDataSetNFe::CriarDataSets() {
  fb::xml::Document doc = CarregarArquivoDicionario();
  // Both variables live outside the loops, so a field without tamanho takes the last one read:
  // after a field with 14, the next one without the attribute also gets 14, even in another part.
  std::string nome;
  int tamanho = 0;
  for (const auto& elementoParte : filhos(doc.root())) {
    const std::string nomeParte = elementoParte.name();
    if (!identificadorValido(nomeParte))
      throw std::invalid_argument("'" + nomeParte + "' is not a valid component name");
    auto parte = std::make_unique<TXmlDataSetNFe>();
    parte->SetName(nomeParte);
    const auto filhosParte = filhos(elementoParte);
    if (!filhosParte.empty()) {
      // Children are taken by position: the first element of a part lists its fields, the second
      // describes its link to a master.
      for (const auto& elementoCampo : filhos(filhosParte[0])) {
        if (auto v = elementoCampo.attribute("nome")) nome = *v;
        if (auto v = elementoCampo.attribute("tamanho")) tamanho = lerInteiro(*v);
        if (!identificadorValido(nome)) throw std::invalid_argument("'" + nome + "' is not a valid component name");
        auto campo = CriarCampo(*parte);
        campo->SetFieldName(nome);
        // The part's name in front keeps component names distinct when two parts have a field of
        // the same name: part "C" with "CNPJ_C02" gives "CCNPJ_C02".
        campo->SetName(nomeParte + nome);
        campo->SetFieldKind(fb::engine::TFieldKind::fkData);
        campo->SetEscape(sim(elementoCampo, "escape"));
        campo->SetTamanho(tamanho);
        campo->SetRequired(sim(elementoCampo, "requerido"));
        campo->SetTagVazia(sim(elementoCampo, "tagvazia"));
        campo->SetVisible(sim(elementoCampo, "visible"));
        // The plain pointer is taken before the move, because campo is null once AddField has
        // received it.
        TXmlFieldNFe* ref = campo.get();
        parte->AddField(std::move(campo));
        ConfigurarCampo(elementoCampo, *ref);
      }
    }
    // The link element is required even for a part without a master; such a part has one without
    // attributes and is then opened by Incluir.
    if (filhosParte.size() < 2)
      throw EqbkDataSetLoadTemplateException("Erro ao criar lista de datasets.", diretorioLogErro_);
    const auto& ligacao = filhosParte[1];
    if (!ligacao.attributes().empty()) {
      parte->SetMasterSource(ligacao.attribute("mastersource").value_or(""));
      parte->SetMasterField(ligacao.attribute("masterfield").value_or(""));
      parte->SetKeyField(ligacao.attribute("keyfield").value_or(""));
    }
    // The dataset is created from the fields added above, so they must all be in place by now.
    parte->CreateDataSet();
    // The handlers capture this object, so the parts must not be used after it is gone. The
    // downcast holds because they are attached only to TXmlDataSetNFe objects.
    parte->BeforePost = [this](fb::engine::TClientDataSet& ds) { ValidarParte(static_cast<TXmlDataSetNFe&>(ds)); };
    parte->BeforeInsert = [this](fb::engine::TClientDataSet& ds) { AntesDeInserir(static_cast<TXmlDataSetNFe&>(ds)); };
    parte->AfterInsert = [this](fb::engine::TClientDataSet& ds) { AposInserir(static_cast<TXmlDataSetNFe&>(ds)); };
    listDataSets_.push_back(std::move(parte));
    // Indexing follows the move into the list; the part itself stays at the same address even when
    // the vector grows, so the stored pointers remain good.
    IndexarCampos(*listDataSets_.back());
  }
  // Linking waits until the loop is over, because a part may name a master that comes later in the
  // dictionary.
  if (ligado_) LigarMestreDetalhe(true);
}

// The lookup tables are cleared before the assignment destroys the old parts. Handlers and master
// links are not set here; the given parts keep what they bring.
void TqbkXMLDataSetNFe::SetListDataSets(std::vector<std::unique_ptr<TXmlDataSetNFe>> v) {
  indiceCampos_.clear();
  letras_.fill(nullptr);
  listDataSets_ = std::move(v);
  for (auto& p : listDataSets_) IndexarCampos(*p);
}

void TqbkXMLDataSetNFe::IndexarCampos(TXmlDataSetNFe& parte) {
  // Parts are indexed in list order: earlier parts keep their entries, so the first part wins.
  for (const auto& f : parte.FieldList())
    if (auto* c = dynamic_cast<TXmlFieldNFe*>(f.get())) indiceCampos_.try_emplace(fb::lower(c->FieldName()), c);
  // Only parts named by a single capital letter enter the table, so "DUP" can be reached by name
  // but not from a template. Field keys are in lower case to make Campo ignore case.
  const std::string& n = parte.Name();
  if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z' && !letras_[n[0] - 'A']) letras_[n[0] - 'A'] = &parte;
}

// Only the requested name is put in upper case, so a dictionary must name its parts in capitals
// for them to be found.
TXmlDataSetNFe* TqbkXMLDataSetNFe::ProcurarParte(const std::string& nome) const {
  const std::string u = fb::upper(nome);
  for (const auto& p : listDataSets_)
    if (p->Name() == u) return p.get();
  return nullptr;
}

TXmlDataSetNFe& TqbkXMLDataSetNFe::Parte(const std::string& nome) const {
  if (auto* p = ProcurarParte(nome)) return *p;
  throw CreateFmt<EqbkDataSetException>("Parte %s não encontrada.", diretorioLogErro_, fb::upper(nome));
}

TXmlDataSetNFe* TqbkXMLDataSetNFe::ParteLetra(char letra) const {
  // toupper is undefined for negative values other than EOF, and an accented character can be
  // negative as a plain char, hence the cast.
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(letra)));
  if (u < 'A' || u > 'Z') return nullptr;
  return letras_[u - 'A'];
}

// Searches the fields of all parts at once; where a name occurs in several, the first part in the
// list answers. CampoDaParte looks in one given part only.
TXmlFieldNFe& TqbkXMLDataSetNFe::Campo(const std::string& nome) const {
  auto it = indiceCampos_.find(fb::lower(nome));
  if (it == indiceCampos_.end())
    throw CreateFmt<EqbkDataSetFieldNotFoundException>("Campo %s não encontrado", diretorioLogErro_, nome);
  return *it->second;
}

// Tells whether the record holds any data of its own. AposInserir numbers handle on each insert,
// so counting that field would make an untouched record look filled; a field named like the master
// field is ignored as well.
bool TqbkXMLDataSetNFe::RegistroPreenchido(TXmlDataSetNFe& parte) const {
  const std::string masterField = parte.GetMasterField();
  for (const auto& f : parte.FieldList()) {
    if (!f->Visible() || f->IsNull()) continue;
    if (fb::iequals(f->FieldName(), "handle") || (!masterField.empty() && fb::iequals(f->FieldName(), masterField)))
      continue;
    if (!f->AsString().empty()) return true;
  }
  return false;
}

void TqbkXMLDataSetNFe::IncluirParte(const std::string& nome) {
  TXmlDataSetNFe& parte = Parte(nome);
  // Opening a new record closes the one still open: a filled one is posted, and thereby checked by
  // ValidarParte, while an untouched one is dropped without a check.
  if (parte.Editando()) {
    if (RegistroPreenchido(parte)) parte.Post();
    else parte.Cancel();
  }
  parte.Append();
}

void TqbkXMLDataSetNFe::SalvarParte(const std::string& nome) {
  TXmlDataSetNFe& parte = Parte(nome);
  // Does nothing when no record is open, so saving twice is harmless.
  if (parte.Editando()) parte.Post();
}

void TqbkXMLDataSetNFe::Incluir() {
  try {
    LimparDataSets();
    // Only masters get a record here. A detail waits for its own insert, where AposInserir copies
    // its key from the master's current record.
    for (auto& p : listDataSets_)
      if (p->GetMasterSource().empty()) p->Append();
  } catch (const EqbkDataSetException& e) {
    throw EqbkNFeDataSetException(e.message(), diretorioLogErro_);
  }
}

void TqbkXMLDataSetNFe::DescartarPendentes() {
  // Pending records are dropped from the deepest detail up: dropping a master's record moves its
  // details, which would otherwise post (and check) what they hold.
  std::vector<std::pair<int, TXmlDataSetNFe*>> ordem;
  for (auto& p : listDataSets_) {
    int profundidade = 0;
    // Counts the steps up to a part without a master: a top part gets 0, its detail 1, that
    // detail's detail 2. The limit of 32 ends the walk when masters refer to each other in a
    // circle.
    for (const TXmlDataSetNFe* atual = p.get(); atual && !atual->GetMasterSource().empty() && profundidade < 32;
         ++profundidade)
      atual = ProcurarParte(atual->GetMasterSource());
    ordem.emplace_back(profundidade, p.get());
  }
  // Deepest first; the stable sort keeps the list order among parts of equal depth.
  std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [profundidade, p] : ordem)
    if (p->Active() && p->Editando()) p->Cancel();
}

void TqbkXMLDataSetNFe::LimparDataSets() {
  // Open records go first, from the details up, so that emptying a part does not meet one still
  // being edited.
  DescartarPendentes();
  for (auto& p : listDataSets_) {
    if (!p->Active()) continue;
    p->EmptyDataSet();
    // A record left over would end up in the next note, so the start of that note fails instead.
    if (p->RecordCount() > 0)
      throw CreateFmt<EqbkDataSetException>("Erro ao Liberar memória para próxima NFe em (%s) ", diretorioLogErro_,
                                            p->Name());
  }
}

int TqbkXMLDataSetNFe::ContarOcorrencias(TXmlDataSetNFe& parte, bool incrementar) {
  // The first access by a name creates its counter at zero, so the first inserted record gets 1.
  // LimparDataSets empties the records but leaves the counters as they are.
  int& n = contadores_[parte.Name()];
  if (incrementar) ++n;
  return n;
}

void TqbkXMLDataSetNFe::LigarMestreDetalhe(bool ligar) {
  // Remembered so that CriarDataSets links the new parts again after another dictionary is loaded.
  ligado_ = ligar;
  for (auto& p : listDataSets_) {
    if (ligar) {
      if (p->GetMasterSource().empty()) continue;
      TXmlDataSetNFe& mestre = Parte(p->GetMasterSource());
      p->SetMasterSource(mestre.GetDataSource());
      // The index on the key field is what the master field is compared with: a linked detail
      // shows only the records whose key equals the value in the master's current record.
      p->SetIndexFieldNames(p->GetKeyField());
      p->SetMasterFields(p->GetMasterField());
    } else {
      p->SetMasterSource(nullptr);
      p->SetMasterFields("");
      p->SetIndexFieldNames("");
    }
  }
}

// Runs before each post, so an exception here keeps the record from being stored. Text of blanks
// alone counts as empty: it fails a required field, while an optional one still goes through
// Validar.
void TqbkXMLDataSetNFe::ValidarParte(TXmlDataSetNFe& parte) {
  for (const auto& f : parte.FieldList()) {
    auto* campo = dynamic_cast<TXmlFieldNFe*>(f.get());
    if (!campo) continue;
    if (!fb::trim(campo->AsString()).empty()) {
      campo->Validar();
      continue;
    }
    if (campo->Required())
      throw CreateFmt<EqbkDataSetException>("O Campo [%s] referente a [%s] deve ser preenchido.%s", diretorioLogErro_,
                                            campo->FieldName(), campo->DisplayLabel(), campo->SufixoDica());
    campo->Validar();
  }
  PreencherVerProc();
}

// Also covers an Append made directly on the part, which does not pass through IncluirParte. A
// filled record is left untouched here.
void TqbkXMLDataSetNFe::AntesDeInserir(TXmlDataSetNFe& parte) {
  if (parte.Editando() && !RegistroPreenchido(parte)) parte.Cancel();
}

void TqbkXMLDataSetNFe::AposInserir(TXmlDataSetNFe& parte) {
  // The number is set before the link is looked at, so parts without a master get one too.
  if (auto* handle = parte.FindField("handle")) handle->SetAsInteger(ContarOcorrencias(parte, true));
  if (parte.GetMasterSource().empty()) return;
  TXmlDataSetNFe& mestre = Parte(parte.GetMasterSource());
  // Needs a current record in the master: if its master field holds 3, the key field of the new
  // detail becomes "3", which is what keeps the detail visible under that master.
  const std::string valor = mestre.FieldByName(parte.GetMasterField())->AsString();
  parte.FieldByName(parte.GetKeyField())->SetAsString(valor);
}

void TqbkXMLDataSetNFe::PreencherVerProc() {
  TXmlDataSetNFe* b = ProcurarParte("B");
  // Works only while the record of B is open, since a field can be set only then; a value given by
  // the caller is kept.
  if (!b || !b->Editando()) return;
  TXmlFieldNFe* verProc = b->CampoNFe("verProc_B27");
  if (verProc && verProc->AsString().empty()) verProc->SetAsString("Versao Aplicativo9");
}

// ---- XML primitives -----------------------------------------------------------------------

std::string TqbkXMLDataSetNFe::FormatarCampo(TXmlFieldNFe& campo) {
  const std::string texto = campo.AsString();
  // The text NULL, in any case, suppresses the field even when its empty tag is wanted; plain
  // empty text is left out only without that flag.
  if (!campo.Visible() || fb::upper(texto) == "NULL") return {};
  const std::string& nome = campo.FieldName();
  // The tag is the part of the name before the first underscore, so "CNPJ_C02" and a "CNPJ_E02"
  // both give CNPJ. A name without underscore is used whole.
  const auto sep = nome.find('_');
  const std::string tag = sep == std::string::npos ? nome : nome.substr(0, sep);
  if (texto.empty() && !campo.GetTagVazia()) return {};
  if (campo.GetTpNode() == "elemento") {
    std::string out;
    // The 5 is for the brackets and the slash: CNPJ with 14 digits takes 8 + 14 + 5 = 27
    // characters.
    out.reserve(tag.size() * 2 + texto.size() + 5);
    out += '<';
    out += tag;
    out += '>';
    out += texto;
    out += "</";
    out += tag;
    out += '>';
    return out;
  }
  // Any tpnode other than "elemento" gives an attribute. It has no blank in front, so the
  // surrounding text must supply one.
  return tag + "=\"" + texto + "\"";
}

TXmlFieldNFe& TqbkXMLDataSetNFe::CampoDaParte(TXmlDataSetNFe& parte, const std::string& nome) const {
  TXmlFieldNFe* campo = parte.CampoNFe(nome);
  if (!campo) throw CreateFmt<EqbkDataSetFieldNotFoundException>("Campo %s não encontrado", diretorioLogErro_, nome);
  return *campo;
}

std::string TqbkXMLDataSetNFe::FormatarCampoPorNome(TXmlDataSetNFe& parte, const std::string& nome) {
  return FormatarCampo(CampoDaParte(parte, nome));
}

// The order of the names is the order of the output, and an XML schema sequence depends on it. Any
// failure on a field is reported as that field not found.
std::string TqbkXMLDataSetNFe::FormatarDocumento(TXmlDataSetNFe& parte, const std::vector<std::string>& nomes) {
  std::string out;
  for (const auto& nome : nomes) {
    try {
      TXmlFieldNFe* campo = parte.CampoNFe(nome);
      if (!campo) throw std::out_of_range(nome);
      out += FormatarCampo(*campo);
    } catch (const std::exception&) {
      throw CreateFmt<EqbkDataSetFieldNotFoundException>("Campo %s não encontrado", diretorioLogErro_, nome);
    }
    // The recipient group must carry one of CNPJ, CPF or idEstrangeiro. If none has been written
    // when this name is reached, an empty idEstrangeiro fills the place, so CNPJ and CPF must come
    // earlier in the list.
    if (fb::iequals(nome, "idEstrangeiro_E03a") && out.find("<CNPJ>") == std::string::npos &&
        out.find("<CPF>") == std::string::npos && out.find("<idEstrangeiro>") == std::string::npos)
      out += "<idEstrangeiro/>";
  }
  return out;
}

std::string TqbkXMLDataSetNFe::ExpandirParte(TXmlDataSetNFe& parte) {
  bool temValor = false;
  for (const auto& f : parte.FieldList())
    if (f->Visible() && !f->AsString().empty()) {
      temValor = true;
      break;
    }
  // Without this exit, fields that want an empty tag would produce a group for a part nobody
  // filled.
  if (!temValor) return {};
  std::string out;
  for (const auto& f : parte.FieldList())
    if (auto* c = dynamic_cast<TXmlFieldNFe*>(f.get())) out += FormatarCampo(*c);
  const std::string tag = parte.GetTagGrupo();
  if (tag.empty()) return out;
  return "<" + tag + ">" + out + "</" + tag + ">";
}

// Copies the template and replaces each mark made of an at sign, a part letter and a name in
// parentheses. For "@C(CNPJ_C02)" the closing parenthesis is at 11, so the name is the 8
// characters from 3, and copying resumes at 12. An asterisk as the name expands the whole part.
std::string TqbkXMLDataSetNFe::ExpandirTemplate(const std::string& modelo) {
  std::string out;
  out.reserve(modelo.size() * 2);
  const std::size_t n = modelo.size();
  for (std::size_t i = 0; i < n;) {
    const char c = modelo[i];
    if (c == '@' && i + 2 < n && modelo[i + 2] == '(') {
      const char letra = modelo[i + 1];
      std::size_t fim = modelo.find(')', i + 3);
      // Without a closing parenthesis the rest of the template is taken as the name, cut to 100
      // characters, and the loop ends after it.
      if (fim == std::string::npos) fim = n;
      std::string campo = modelo.substr(i + 3, std::min<std::size_t>(fim - (i + 3), 100));
      TXmlDataSetNFe* parte = ParteLetra(letra);
      if (!parte) throw CreateFmt<EqbkDataSetException>("Parte %s não encontrada.", diretorioLogErro_,
                                                       std::string(1, static_cast<char>(std::toupper(letra))));
      out += campo == "*" ? ExpandirParte(*parte) : FormatarCampoPorNome(*parte, campo);
      i = fim + 1;
      continue;
    }
    // Parentheses and at signs outside a mark are dropped, so a template cannot carry them as
    // literal text.
    if (c != '(' && c != ')' && c != '@') out += c;
    ++i;
  }
  return out;
}

}  // namespace fb::nfe
