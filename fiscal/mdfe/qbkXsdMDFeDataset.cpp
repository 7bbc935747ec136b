/*
 * Checks that the TX2 text names an existing regular file before the engine's loader is set up and
 * run, so that a bad path leaves the dataset's file type and name untouched.
 */
#include "fiscal/mdfe/qbkXsdMDFeDataset.h"

#include "common/Format.h"
#include "fiscal/engine/KarstUtils.h"

#include <filesystem>

namespace fb::mdfe {

void TqbkXSDMDFeDataset::LoadFromTx2(const std::string& file) {
  // A line break marks TX2 content, not a path; it resolves to nothing and is refused below.
  std::string resolved = file.find('\n') == std::string::npos ? fb::engine::resolvePath(file) : std::string();
  std::error_code ec;
  if (resolved.empty() || !std::filesystem::is_regular_file(resolved, ec))
    throw EqbkXSDMDFeException(fb::formatMessage("O arquivo TX2 \"%s\" não foi encontrado.", file));
  SetFileType(fb::engine::TqbkFileType::ftTx2);
  SetFileName(file);
  Load();
}

}  // namespace fb::mdfe
