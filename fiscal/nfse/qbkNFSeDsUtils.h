// The NFS-e rules the document dataset facade installs on the XSD engine: larger sizes for the
// service-description fields, the mandatory fields of the mapping file's "OBRIGATORIEDADE"
// section, and the choice, record by record, of the fields written to the XML.
#pragma once

#include <string>

#include "fiscal/engine/qbkNFSeXsdDataset.h"

namespace fb::nfse {

class TqbkNFSeUtil {
 public:
  TqbkNFSeUtil() = delete;

  // Sets the size of each service-description field the dataset holds (names without regard to
  // case; a later line of the table wins over an earlier one for the same field).
  static void AjustarCampoDiscriminacao(fb::engine::TQbkXSDClientDataSet* aDataSet);
  // The value of the field's "OBRIGATORIEDADE" line, looked up by the field's name and then by
  // its first XPath: "true"/"1" true, "false"/"0" or no line false (without regard to case); any
  // other value raises EqbkNFSeDatasetException "Obrigatoriedade inválida para o campo <name>".
  // `aSecao` holds the section's "name=value" lines.
  static bool ValidarObrigatoriedade(const fb::engine::TqbkXsdStringList& aSecao, fb::engine::TField* aCampo);
  // Every value field of every dataset of the engine gets its GeraTagVazia flag from the mapping
  // file's "OBRIGATORIEDADE" section; without that section nothing changes. Integer, currency
  // and date fields take part as string fields do.
  static void AplicarObrigatoriedade(fb::engine::TqbkXSDDataset& aMotor);
  // Before a record is written: a value "NULL" (trimmed, without regard to case) empties its
  // field, which is not written; otherwise a field is written when its text is not empty, or
  // when empty only with GeraTagVazia.
  static void DoBeforeReadRecord(fb::engine::TQbkXSDClientDataSet* aDataSet);
};

}  // namespace fb::nfse
