// Print data: a list of datasets written as the JSON text the print engine reads.
//
//   [ {"Items":[record, ...],"Name":"<dataset>"}, ... ]
//   record := [ {"Value":"<text>","Type":"string","Size":<n>,"Name":"<field>"}, ...,
//               {"Items":[...],"IndexFieldNames":"..","MasterFields":"..","Type":"dataset","Name":".."}, ... ]
//
// One object per listed dataset that is not a detail of another listed dataset; each record
// holds its fields in field order, then one object per detail dataset (in link order) with the
// detail's records of that master record. Records are taken from the first until the end with
// the end test after each one, so an empty dataset gives one record of empty values. The text is
// compact; inside strings the double quote, "/" and "\" get a backslash, and control characters
// are written as JSON escapes so that the text stays valid JSON; other characters (accented
// letters included) are written as they are (UTF-8).
#pragma once

#include "fiscal/engine/qbkDataSet2.h"
#include "platform/report/ReportData.h"

#include <string>
#include <vector>

namespace fb::engine {

// Writes the JSON of the listed data sources' datasets into text; a missing or empty list
// leaves text as it was. The datasets end positioned past their last record.
void SerializeDataSets(const std::vector<TDataSource*>* list, std::string& text);
// The same datasets as the print engine's data, without a text in between: what the engine reads
// from the JSON, record for record.
fb::report::ReportData DataSetsToReportData(const std::vector<TDataSource*>& list);
// The object of one dataset ({"Items":[...],"Name":...}).
std::string DataSetToJson(TClientDataSet& dataSet);
// True when the dataset is a detail of a dataset of the list.
bool IsDetailDataSet(const std::vector<TDataSource*>& list, const TClientDataSet* dataSet);

}  // namespace fb::engine
