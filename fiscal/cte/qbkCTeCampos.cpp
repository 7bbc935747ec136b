/*
 * Widens four named text fields of a CT-e dataset, looking each one up by name and passing over
 * those the dataset does not have.
 */
#include "fiscal/cte/qbkCTeCampos.h"

#include <utility>

namespace fb::cte {

void AjustarTamanhoCamposCTe(fb::engine::TClientDataSet& ds) {
  static const std::pair<const char*, int> kTamanhos[] = {
      {"xObs_87", 2000}, {"infAdFisco_267", 2000}, {"infAdFisco_507", 1000}, {"qrCodCTe_1500", 2000}};
  for (const auto& [nome, tamanho] : kTamanhos) {
    fb::engine::TField* f = ds.FindField(nome);
    if (!f) continue;
    // A field of another type keeps its size.
    switch (f->DataType()) {
      case fb::engine::TFieldType::ftString:
      case fb::engine::TFieldType::ftWideString:
      case fb::engine::TFieldType::ftFixedChar:
        f->SetSize(tamanho);
        break;
      default:
        break;
    }
  }
}

}  // namespace fb::cte
