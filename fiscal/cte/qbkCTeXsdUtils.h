// The CT-e names of the XSD engine's building blocks. The CT-e runs the engine's own classes
// (fiscal/engine) under its profile: only the string field differs, built on the facet field.
#pragma once

#include "fiscal/cte/qbkCTeDataSets.h"
#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"
#include "fiscal/engine/qbkNFSeXsdUtils.h"

namespace fb::cte {

using fb::engine::EqbkXSDEmptyParent;
using fb::engine::EqbkXSDException;
using fb::engine::EqbkXSDFileNotFound;
using fb::engine::EqbkXSDStartNodeNotFound;
using fb::engine::EqbkXSDTx2EmptyParent;
using fb::engine::IqbkXSDField;
using fb::engine::TQbkFieldLink;
using fb::engine::TQbkHandleField;
using fb::engine::TQbkXSDCurrencyField;
using fb::engine::TQbkXSDDateTimeField;
using fb::engine::TQbkXSDIntegerField;
using fb::engine::TqbkMappingFile;
using fb::engine::TqbkXmlSchema;
using fb::engine::TqbkXmlSchemaList;
using fb::engine::TqbkXsdClientDatasetHandlerList;
using fb::engine::TqbkXsdDatasetList;
using fb::engine::TqbkXsdStringList;
using TQbkXSDClientDataSetCTe = fb::engine::TQbkXSDClientDataSet;
using TqbkCTeXsdClientDatasetHandler = fb::engine::TqbkXsdClientDatasetHandler;
using TqbkCTeXsdDataSetNotifyEvent = fb::engine::TqbkXsdDataSetNotifyEvent;
using TQbkXSDCustomField = TXmlField;

// The one kind of data field of the CT-e datasets: a facet string field that knows its XPath.
class TQbkXSDStringField : public fb::engine::TXsdFieldImpl<TXmlField> {
 public:
  explicit TQbkXSDStringField(int size = 255) : TXsdFieldImpl(size) {}
};

// The engine's rules as the CT-e differs from them: one string field per value, 255 characters
// (500 for a name holding "valorAlterado_5"), named by the main dataset's section of the mapping
// file or "Campo" + the field count plus one; handles "HANDLE" and "HANDLE_" + master, never
// cut; no associative datasets, bidirectional links or tag-only fields; a prefix error of a
// reference lookup passes unchanged; no FieldNamesSection or IgnoreUnknownElements key; TX2 and
// XML only; text written always, never as CDATA, and no CDATA markers on reading; TX2 files
// must exist and lines are reported whole with their data set's XPath.
const fb::engine::TqbkXsdProfile& CTeXsdProfile();

}  // namespace fb::cte
