/*
 * Turns a comma-separated list into the values a field allows, gives them back one per line, and
 * refuses other text when a caller runs the check.
 */
#include "fiscal/cte/qbkCTeDataSets.h"

#include "common/Text.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"

#include <algorithm>

namespace fb::cte {

std::string TXmlField::GetEnumeracao() const {
  std::string out;
  for (const auto& v : enumeracao_) out += v + "\r\n";
  return out;
}

void TXmlField::SetEnumeracao(const std::string& commaText) {
  enumeracao_.clear();
  // Without allowed values, Validar accepts any text.
  if (commaText.empty()) return;
  // For example, "0,1" allows the two texts "0" and "1".
  enumeracao_ = fb::engine::SplitDelimitedText(commaText, ',', false);
}

void TXmlField::Validar() {
  const std::string text = Text();
  if (enumeracao_.empty() || text.empty()) return;
  if (std::any_of(enumeracao_.begin(), enumeracao_.end(), [&](const std::string& v) { return fb::iequals(v, text); }))
    return;
  throw EqbkDataSetException(fb::formatMessage("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s", text, FieldName(),
                                               DisplayLabel(), dica_));
}

}  // namespace fb::cte
