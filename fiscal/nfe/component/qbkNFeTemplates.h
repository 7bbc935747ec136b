// The built-in request templates of the NF-e component for manual versions vm50a (layout "3.10")
// and vm60 (layout "4.00"): one text per template file name, with "%s" (and "%d") placeholders
// that the callers fill with fb::formatMessage. Some states' services take their own envelope;
// one class per state gives its variants. Earlier manual versions read template files instead.
#pragma once

#include <memory>
#include <string>

#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::nfe {

// The template set of one state. Row numbers are the catalogue's (0 to 43); a subclass changes
// the rows its state needs and leaves the others to this class.
class TqbkNFeTemplateVersaoUF {
 public:
  static constexpr int kLinhas = 44;

  TqbkNFeTemplateVersaoUF() = default;
  virtual ~TqbkNFeTemplateVersaoUF() = default;

  TVersaoManual VersaoManual = vm60;

  // The text of a row; `arg` is the element name of row 19 ("CNPJ" or "CPF").
  virtual std::string Linha(int linha, const std::string& arg = {}) const;

 protected:
  // Layout version: "3.10" for vm50a, "4.00" otherwise.
  std::string V() const;
  // The author document piece: "<CNPJ>%s</CNPJ>" for vm50a, "%s" otherwise.
  std::string P() const;
  bool Vm50a() const { return VersaoManual == vm50a; }
};

class TqbkNFeTemplates {
 public:
  // The text of the named template (letter case of the name ignored) for that version and state
  // ("AN": the national environment; an unknown or empty UF: the base texts). A name outside
  // the catalogue gives the empty text.
  static std::string ObterTemplate(TVersaoManual versao, const std::string& uf, const std::string& nomeTemplate);
  // The template set of a state (upper-case abbreviation, compared exactly).
  static std::unique_ptr<TqbkNFeTemplateVersaoUF> CriarTemplateUF(const std::string& uf);
};

}  // namespace fb::nfe
