/*
 * Loads TX2 input from a file or a text into the mapping-driven dataset, returns its XML with
 * doubled escapes undone, and finds dataset handlers by XPath; both loaders set the source first
 * and then call Load.
 */
#include "fiscal/cte/qbkXsdDatasetCTe.h"

#include "common/Format.h"
#include "common/Paths.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/cte/qbkCTeUtils.h"

#include <filesystem>

namespace fb::cte {

namespace fs = std::filesystem;

void TqbkXSDDatasetCTe::LoadFromTx2(const std::string& file) {
  std::string resolved = fb::engine::resolvePath(file);
  std::error_code ec;
  // These checks come before any setter, so a missing file leaves the earlier source as it was.
  if (file.empty() || resolved.empty() || !fs::is_regular_file(resolved, ec))
    throw EqbkXSDException(fb::formatMessage("O arquivo TX2 \"%s\" não foi encontrado.", file));
  SetFileType(fb::engine::TqbkFileType::ftTx2);
  SetFileName(file);
  Load();
}

void TqbkXSDDatasetCTe::LoadFromTx2Text(const std::string& text) {
  if (text.empty()) throw EqbkXSDException("Conteúdo TX2 não informado.");
  SetFileType(fb::engine::TqbkFileType::ftTx2);
  ClearFileName();
  SetFileContent(text);
  Load();
}

std::string TqbkXSDDatasetCTe::GetXML() { return TqbkCTEUtils::CorrigirEscapeDuplo(TqbkXSDDataset::GetXML()); }

TqbkCTeXsdClientDatasetHandler* TqbkXSDDatasetCTe::GetHandlerByXPath(const std::string& xpath) {
  TQbkXSDClientDataSetCTe* ds = FindDataSetByXPath(xpath);
  if (!ds) throw EqbkXSDException(fb::formatMessage("DataSet %s não foi encontrado", xpath));
  // The profile's flag is copied on each call, before the handler is requested.
  GetHandlers().StringFieldsOnly = GetProfile().HandlerStringFieldsOnly;
  return GetHandlers().GetHandlerByXPath(ds);
}

}  // namespace fb::cte
