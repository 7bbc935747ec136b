/*
 * Builds the settings under which the engine's schema walker runs for the CT-e and hands out one
 * shared read-only copy. The only logic is the DataField callback, which names each new string
 * field and picks its size from that name.
 */
#include "fiscal/cte/qbkCTeXsdUtils.h"

#include "common/Text.h"

namespace fb::cte {

namespace {

fb::engine::TqbkXsdProfile makeProfile() {
  fb::engine::TqbkXsdProfile p;
  p.Associations = false;
  p.TagOnlyFields = false;
  p.HandleFieldName = "HANDLE";
  p.MasterHandlePrefix = "HANDLE_";
  p.HandleNameLimit = 0;
  p.ReferenceErrorsAsNotFound = false;
  p.DataField = [](fb::engine::TqbkCustomXsdDataset& walker, const fb::engine::TqbkXsdDataFieldRequest& r,
                   std::string& fieldName) -> std::unique_ptr<fb::engine::TField> {
    std::string mapped;
    const fb::engine::TQbkXSDClientDataSet* main = walker.GetMainDataSet();
    if (main && !walker.GetMappingFile().IsEmpty())
      mapped = walker.GetMappingFile().FindName(main->Name(), walker.JoinXPath(walker.GetBaseXPath(), r.xpath));
    // A mapped name wins; otherwise the position names the field: with two fields already in the
    // dataset the next one is Campo3.
    fieldName = mapped.empty() ? "Campo" + std::to_string(r.dataSet->FieldList().size() + 1) : mapped;
    // The name is lowered first, so the searched text must stay in lower case.
    int size = fb::lower(fieldName).find("valoralterado_5") != std::string::npos ? 500 : 255;
    auto field = std::make_unique<TQbkXSDStringField>(size);
    field->SetDisplayWidth(20);
    return field;
  };
  p.ConfigFieldNamesSection = false;
  p.ConfigIgnoreUnknownElements = false;
  p.DatabaseConverter = false;
  p.HandlerStringFieldsOnly = true;
  p.WriteCData = false;
  p.ReadCData = false;
  p.WriteVisibleTextOnly = false;
  p.Tx2FileOrText = false;
  p.Tx2FileNotFound = "Arquivo %s não encontrado";
  p.Tx2InvalidLine = "Linha inválida: %s\rLinha %d";
  p.Tx2InvalidLineWhole = true;
  p.Tx2FieldNotFound = "Campo \"%s\" não encontrado no DataSet \"%s\" (xPath %s).";
  return p;
}

}  // namespace

const fb::engine::TqbkXsdProfile& CTeXsdProfile() {
  // Built on the first call and kept, so references to it stay valid.
  static const fb::engine::TqbkXsdProfile profile = makeProfile();
  return profile;
}

}  // namespace fb::cte
