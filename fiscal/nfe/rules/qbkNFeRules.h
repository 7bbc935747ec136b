// The NF-e business rules: the rule base with its rejection, the item walk, the controller that
// registers one set of rules (the maker's four, or the official table of the schema package's
// manual) and runs them in order until the first rejection, and InstalarRegrasNFe, which plugs
// the controller into the document component.
//
// A rejection is an EqbkNFeRuleException "[name]: code - message.\r\nVerifique o Campo: field",
// logged into the document's DiretorioLogErro.
#pragma once

#include "common/Decimal.h"
#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/rules/qbkRules.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fb::platform {
class TqbkNFeKarstUtils;
}

namespace fb::nfe {

class TXmlDataSetNFe;

// A number field's text as an exact decimal: "" reads 0; a "." or a "," as the decimal separator
// read the same number ("1.5" and "1,5"); no thousands separators ("1.234,56" is an error).
// Locale-free. An unreadable text raises std::invalid_argument
// "'<text>' is not a valid floating point value".
fb::Decimal StrToFloatNFe(const std::string& texto);
// True when the date of `segunda` is later than the date of `primeira` (ConverterData of each:
// the YYYY-MM-DD part; times and zones ignored).
bool DataPosterior(const std::string& primeira, const std::string& segunda);

class TqbkNFeRule : public TqbkRule {
 public:
  // Manual version 3.
  TqbkNFeRule(const std::string& nome, const std::string& mensagem, const std::string& codigo,
              const std::string& campo);
  TqbkNFeRule(const std::string& nome, std::uint8_t versao, const std::string& mensagem, const std::string& codigo,
              const std::string& campo);
  ~TqbkNFeRule() override;

  // The data-set test: EqbkNFeRuleException "DataSet não configurado para validação da NFe."
  // when no document is set. Every rule calls it first.
  void Check() override;

  // Raises the rule's rejection.
  [[noreturn]] void Rejeitar() const;
  // True when the current record of the part holds a visible value (RegistroPreenchido).
  bool ParteInformada(const std::string& parte) const;

  const std::string& CodigoRejeicao() const { return codigo_; }
  const std::string& Mensagem() const { return mensagem_; }
  std::uint8_t VersaoManual() const { return versao_; }
  // Always empty: the date and key routines log into the program's folder.
  const std::string& DiretorioLogErro() const { return diretorioLogErro_; }

 protected:
  // The version byte as the manual version the key routines take (2 vm40, 3 vm50, 4 vm50a).
  TVersaoManual VersaoChave() const { return static_cast<TVersaoManual>(versao_); }
  // A field read through the document's Campo: the current record of the part holding it.
  std::string Valor(const std::string& campo) const;
  // The rule's own field (FieldName) read through Campo.
  std::string ValorDoCampo() const { return Valor(FieldName()); }
  TXmlDataSetNFe& Parte(const std::string& nome) const;
  // A field of the part's current record. A name the dictionary holds in another part reads "";
  // one it lacks raises "Campo %s não encontrado".
  std::string ValorDaParte(TXmlDataSetNFe& parte, const std::string& campo) const;
  // Writes a field through Campo; a posted record is edited and posted again.
  void Escrever(const std::string& campo, const std::string& valor) const;
  bool CNPJValido(const std::string& texto) const;
  bool CPFValido(const std::string& texto) const;
  // Whole text, letter case ignored, equal to one of the listed texts.
  static bool NaLista(const std::string& valor, std::initializer_list<const char*> lista);
  static bool NaLista(const std::string& valor, std::span<const char* const> lista);
  // True when the text's first character is one of `digitos` ("37": begins with "3" or "7").
  static bool ComecaCom(const std::string& texto, const char* digitos);
  // DentroDaTolerancia on exact decimals, the tolerance written as a decimal text ("0.5").
  static bool DentroDe(const fb::Decimal& valor, const fb::Decimal& esperado, const char* tolerancia);
  // Base times a percentage (4 means 4 per cent), exact.
  static fb::Decimal Percentual(const fb::Decimal& base, const fb::Decimal& percentual);
  // The current item's CFOP: CFOP_I08 of part I's current record.
  std::string CFOPItem() const;
  // The note is dated on or after the cut-over: the date of dhEmi_B09 is not before it.
  bool DesdeCorte(const char* corte) const;
  static bool IgualSemCaixa(const std::string& a, const std::string& b);
  // Integer reading of a text; std::invalid_argument "'<text>' is not a valid integer value".
  static long long StrToIntNFe(const std::string& texto);
  // True when some record of part I (the current item's) has CFOP_I08 exactly `cfop`.
  bool ParteITemCFOP(const std::string& cfop) const;

 private:
  std::string mensagem_;
  std::string codigo_;
  std::uint8_t versao_ = 3;
  std::string diretorioLogErro_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> utils_;
};

// A rule checked item by item: Check walks part H from its first record and calls CheckItem at
// each item; false rejects (H stays on that item). A note without items passes.
class TqbkNFeTemplateItem : public TqbkNFeRule {
 public:
  using TqbkNFeRule::TqbkNFeRule;
  void Check() override;
  virtual bool CheckItem() = 0;

 protected:
  // Part I of the current run (its records follow the current item).
  TXmlDataSetNFe* PartI() const { return parteI_; }

 private:
  TXmlDataSetNFe* parteI_ = nullptr;
};

// One registration of a table: the class (through its factory), name, version byte, message,
// rejection code and field.
struct TqbkNFeRegistroRegra {
  using Fabrica = std::unique_ptr<TqbkNFeRule> (*)(const std::string& nome, std::uint8_t versao,
                                                   const std::string& mensagem, const std::string& codigo,
                                                   const std::string& campo);
  Fabrica criar;
  const char* nome;
  std::uint8_t versao;
  const char* mensagem;
  const char* codigo;
  const char* campo;
};

template <typename T>
std::unique_ptr<TqbkNFeRule> CriarRegra(const std::string& nome, std::uint8_t versao, const std::string& mensagem,
                                        const std::string& codigo, const std::string& campo) {
  return std::make_unique<T>(nome, versao, mensagem, codigo, campo);
}

// The rows of the official tables (manual versions 2, 3 and 4) and of the maker's rules, in the
// order they run. Other manual versions have none.
const std::vector<TqbkNFeRegistroRegra>& TabelaRegras(int versaoManual);
const std::vector<TqbkNFeRegistroRegra>& TabelaRegrasQuill();

class TqbkControllerRulesNFe {
 public:
  TqbkControllerRulesNFe();
  ~TqbkControllerRulesNFe();
  TqbkControllerRulesNFe(const TqbkControllerRulesNFe&) = delete;
  TqbkControllerRulesNFe& operator=(const TqbkControllerRulesNFe&) = delete;

  void SetDataSet(TqbkXMLDataSetNFe* documento) { documento_ = documento; }
  void SetExcecoes(const std::string& excecoes) { excecoes_ = excecoes; }
  void SetVersaoEsquema(TVersaoEsquema versao) { versaoEsquema_ = versao; }

  // Mode 0 registers the maker's rules, mode 1 the official table of the schema package, any
  // other mode nothing; then runs them. The rules are freed in every case.
  void Executar(int modo);

  void RegistrarRegrasQuill();
  void RegistrarRegrasVersao();
  void RegistrarRegras2();
  void RegistrarRegras3();
  void RegistrarRegras4();
  // Appends a rule to the run (the tables use it; so can a caller with rules of its own).
  void Registrar(std::unique_ptr<TqbkRule> regra);

  // Runs the registered rules in order, skipping the excepted ones; the first rejection ends it.
  void ExecutarRegras();
  // True when the name (not empty) occurs anywhere in the excepted-rules text.
  bool RegraExcetuada(const std::string& nome) const;
  void LimparRegras() { regras_.clear(); }

  const std::vector<std::unique_ptr<TqbkRule>>& Regras() const { return regras_; }

 private:
  void RegistrarTabela(const std::vector<TqbkNFeRegistroRegra>& tabela);

  std::vector<std::unique_ptr<TqbkRule>> regras_;
  TqbkXMLDataSetNFe* documento_ = nullptr;
  std::string excecoes_;
  TVersaoEsquema versaoEsquema_ = pl_009g;
};

// Plugs into TqbkNFeDataSets a controller built for each ValidarRegras call.
void InstalarRegrasNFe();

}  // namespace fb::nfe
