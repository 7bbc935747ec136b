/*
 * Runs the validation rules over an NF-e document and stops at the first one that fails. A
 * controller builds rule objects from tables, gives each one the document, skips the excepted
 * names and calls Check; a failed rule throws, and the exception leaves through the controller.
 * Rules read and write the document by field name or part, so they depend on its dataset being set
 * and on where the cursors of its parts stand. The remaining helpers convert and compare text,
 * dates and decimals for the concrete rules.
 */
#include "fiscal/nfe/rules/qbkNFeRules.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"
#include "platform/server/KarstFamilies.h"

#include <stdexcept>

namespace fb::nfe {

// Empty text gives a default Decimal instead of an error; other unreadable text throws, quoting
// the text as it came in.
fb::Decimal StrToFloatNFe(const std::string& texto) {
  if (texto.empty()) return {};
  std::string t = texto;
  // The parse below takes a comma as decimal separator, so "1234.56" becomes "1234,56". Only the
  // first point is replaced.
  if (auto p = t.find('.'); p != std::string::npos) t[p] = ',';
  auto d = fb::Decimal::parse(t, ',');
  if (!d) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid floating point value", texto));
  return *d;
}

// Strict comparison with the later date expected second: equal dates give false.
bool DataPosterior(const std::string& primeira, const std::string& segunda) {
  return ConverterData(segunda, "") > ConverterData(primeira, "");
}

// ---- TqbkNFeRule ----------------------------------------------------------------------------

TqbkNFeRule::TqbkNFeRule(const std::string& nome, const std::string& mensagem, const std::string& codigo,
                         const std::string& campo)
    : TqbkNFeRule(nome, 3, mensagem, codigo, campo) {}

// The constructor without a version ends up here with version 3.
TqbkNFeRule::TqbkNFeRule(const std::string& nome, std::uint8_t versao, const std::string& mensagem,
                         const std::string& codigo, const std::string& campo)
    : mensagem_(mensagem),
      codigo_(codigo),
      versao_(versao),
      utils_(std::make_unique<fb::platform::TqbkNFeKarstUtils>()) {
  SetName(nome);
  SetFieldName(campo);
  SetEnabled(true);
}

TqbkNFeRule::~TqbkNFeRule() = default;

void TqbkNFeRule::Check() {
  if (!DataSet()) throw EqbkNFeRuleException("DataSet não configurado para validação da NFe.", "");
}

// Never returns. Nothing here catches the exception, so the rules after this one do not run.
void TqbkNFeRule::Rejeitar() const {
  throw CreateFmt<EqbkNFeRuleException>("[%s]: %s - %s.\r\nVerifique o Campo: %s",
                                        DataSet() ? DataSet()->DiretorioLogErro() : std::string(), Name(), codigo_,
                                        mensagem_, FieldName());
}

// Like the other readers below, it uses DataSet() without a test, so Check must have confirmed the
// dataset first.
bool TqbkNFeRule::ParteInformada(const std::string& parte) const {
  return DataSet()->RegistroPreenchido(DataSet()->Parte(parte));
}

std::string TqbkNFeRule::Valor(const std::string& campo) const { return DataSet()->Campo(campo).AsString(); }

TXmlDataSetNFe& TqbkNFeRule::Parte(const std::string& nome) const { return DataSet()->Parte(nome); }

// A field missing from this part but known to the document gives empty text.
std::string TqbkNFeRule::ValorDaParte(TXmlDataSetNFe& parte, const std::string& campo) const {
  if (TXmlFieldNFe* f = parte.CampoNFe(campo)) return f->AsString();
  DataSet()->Campo(campo);  // a name the dictionary lacks ends the run
  return {};
}

void TqbkNFeRule::Escrever(const std::string& campo, const std::string& valor) const {
  TXmlFieldNFe& f = DataSet()->Campo(campo);
  TXmlDataSetNFe* parte = f.Parte();
  // Opens and posts an edit only when none is open and the part has a record. An edit begun by the
  // caller stays open, and posting it remains the caller's task.
  if (parte && !parte->Editando() && !parte->IsEmpty()) {
    parte->Edit();
    f.SetAsString(valor);
    parte->Post();
    return;
  }
  f.SetAsString(valor);
}

bool TqbkNFeRule::CNPJValido(const std::string& texto) const { return utils_->ValidarCNPJ(texto); }

bool TqbkNFeRule::CPFValido(const std::string& texto) const { return utils_->ValidarCPF(texto); }

bool TqbkNFeRule::NaLista(const std::string& valor, std::initializer_list<const char*> lista) {
  for (const char* item : lista)
    if (fb::iequals(valor, item)) return true;
  return false;
}

bool TqbkNFeRule::NaLista(const std::string& valor, std::span<const char* const> lista) {
  for (const char* item : lista)
    if (fb::iequals(valor, item)) return true;
  return false;
}

// The second argument is a set of characters, not a prefix: "5102" with "56" is true, "1556" with
// "56" is false.
bool TqbkNFeRule::ComecaCom(const std::string& texto, const char* digitos) {
  if (texto.empty()) return false;
  for (const char* d = digitos; *d; ++d)
    if (texto.front() == *d) return true;
  return false;
}

// The tolerance must be text that parses as a decimal, because the result is dereferenced without
// a test.
bool TqbkNFeRule::DentroDe(const fb::Decimal& valor, const fb::Decimal& esperado, const char* tolerancia) {
  return DentroDaTolerancia(valor, esperado, *fb::Decimal::parse(tolerancia));
}

fb::Decimal TqbkNFeRule::Percentual(const fb::Decimal& base, const fb::Decimal& percentual) {
  const fb::Decimal produto = base * percentual;
  // Dividing by 100 moves the point two places, so two more decimals keep the result exact:
  // 12.3456 becomes 0.123456.
  return fb::Decimal::divide(produto, fb::Decimal(100), produto.decimals() + 2);
}

std::string TqbkNFeRule::CFOPItem() const { return ValorDaParte(Parte("I"), "CFOP_I08"); }

// True on the cut date itself: it asks that the cut not be later than the emission.
bool TqbkNFeRule::DesdeCorte(const char* corte) const { return !DataPosterior(Valor("dhEmi_B09"), corte); }

bool TqbkNFeRule::IgualSemCaixa(const std::string& a, const std::string& b) { return fb::iequals(a, b); }

long long TqbkNFeRule::StrToIntNFe(const std::string& texto) {
  auto n = fb::parseInteger(texto);
  if (!n) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid integer value", texto));
  return *n;
}

bool TqbkNFeRule::ParteITemCFOP(const std::string& cfop) const {
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next())
    if (ValorDaParte(i, "CFOP_I08") == cfop) return true;
  return false;
}

// ---- TqbkNFeTemplateItem --------------------------------------------------------------------

void TqbkNFeTemplateItem::Check() {
  // Must come first, since Parte dereferences the dataset.
  TqbkNFeRule::Check();
  parteI_ = &Parte("I");
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof();) {
    // The throw leaves H on the failing item.
    if (!CheckItem()) Rejeitar();
    h.Next();
  }
}

// ---- TqbkControllerRulesNFe -----------------------------------------------------------------

TqbkControllerRulesNFe::TqbkControllerRulesNFe() = default;

TqbkControllerRulesNFe::~TqbkControllerRulesNFe() = default;

void TqbkControllerRulesNFe::Executar(int modo) {
  // The destructor empties the rule list even when a rule throws, so the next run starts without
  // leftovers.
  struct Limpeza {
    TqbkControllerRulesNFe& c;
    ~Limpeza() { c.LimparRegras(); }
  } limpeza{*this};
  // Any other mode adds no table and runs just the rules already given through Registrar.
  if (modo == 0) RegistrarRegrasQuill();
  else if (modo == 1) RegistrarRegrasVersao();
  ExecutarRegras();
}

void TqbkControllerRulesNFe::RegistrarTabela(const std::vector<TqbkNFeRegistroRegra>& tabela) {
  // Table order is run order, and so decides which rejection is reported when several rules would
  // fail.
  for (const auto& r : tabela) regras_.push_back(r.criar(r.nome, r.versao, r.mensagem, r.codigo, r.campo));
}

void TqbkControllerRulesNFe::RegistrarRegrasQuill() { RegistrarTabela(TabelaRegrasQuill()); }

void TqbkControllerRulesNFe::RegistrarRegrasVersao() {
  switch (VersaoManualPorEsquema(versaoEsquema_, "")) {
    case 2: RegistrarRegras2(); break;
    case 3: RegistrarRegras3(); break;
    case 4: RegistrarRegras4(); break;
    default: break;  // manual versions 1 and 5: no official table
  }
}

void TqbkControllerRulesNFe::RegistrarRegras2() { RegistrarTabela(TabelaRegras(2)); }
void TqbkControllerRulesNFe::RegistrarRegras3() { RegistrarTabela(TabelaRegras(3)); }
void TqbkControllerRulesNFe::RegistrarRegras4() { RegistrarTabela(TabelaRegras(4)); }

void TqbkControllerRulesNFe::Registrar(std::unique_ptr<TqbkRule> regra) { regras_.push_back(std::move(regra)); }

void TqbkControllerRulesNFe::ExecutarRegras() {
  // The count is fixed before the first rule runs, so a rule registered during the run is not
  // executed in it.
  const std::size_t total = regras_.size();
  for (std::size_t i = 0; i < total; ++i) {
    TqbkRule& regra = *regras_[i];
    regra.SetDataSet(documento_);
    if (!RegraExcetuada(regra.Name())) regra.Check();
  }
}

bool TqbkControllerRulesNFe::RegraExcetuada(const std::string& nome) const {
  // A case-sensitive substring search. The empty name is tested first because find would match it
  // in any text.
  return !nome.empty() && excecoes_.find(nome) != std::string::npos;
}

void InstalarRegrasNFe() {
  TqbkNFeDataSets::DefinirControladorRegras(
      [](TqbkNFeCustomDataSet& documento, int modo, const std::string& excecoes, TVersaoEsquema versao) {
        // A new controller for each call keeps rules and exceptions from passing between
        // documents. The version must be set before Executar, which picks the table by it.
        TqbkControllerRulesNFe controlador;
        controlador.SetDataSet(&documento);
        controlador.SetExcecoes(excecoes);
        controlador.SetVersaoEsquema(versao);
        controlador.Executar(modo);
      });
}

}  // namespace fb::nfe
