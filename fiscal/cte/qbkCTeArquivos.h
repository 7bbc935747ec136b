// The data files of the CT-e that ship with the program: the mapping file of the layout 3.00
// (versions "3.00" and "3.00a"), whose field names are the table in docs/cte-fields.md, and the
// installer that puts them into the robot's home.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fb::cte {

// One row of the field table: the name, the group dataset that holds it, the mapping section (the
// root element of its schema) and the value's XPath.
struct TqbkCampoCTe {
  std::string nome, dataset, secao, xpath;
};

// The rows of docs/cte-fields.md, in table order.
const std::vector<TqbkCampoCTe>& CamposCTe();
// The columns that the 3.00 layout has no field for (the table's last section).
const std::vector<std::string>& CamposSemElementoCTe();
// MappingCte.txt of the layout 3.00: configuration sections, commands, schema names for the
// validations, and one field-name section per root element. CR LF line ends.
std::string MapeamentoCTe();
// MappingCCeCTe.txt: section "enviar" (the correction letter's evCCeCTe detail), the letter's print
// sections "DACTE" (the recipients' procEventoCTe) and "CCe" (its evCCeCTe), and their field names.
std::string MapeamentoCCeCTe();

// Writes <home>/CTE/Esquemas/<version>/MappingCte.txt for "3.00" and "3.00a" and links the schema
// package folder PL_CTe_300a of `pastaPacotes` beside each (the mapping names its XSDs as
// "PL_CTe_300a/..."). Files whose content is already right and links that already point there
// are left alone; a link or file in the way of a link is replaced. MappingCCeCTe.txt goes to
// "2.00", "3.00" and "3.00a", each with the package linked beside it. The recipient templates
// (InstalarTemplatesCTe), the missing DACTE layouts (InstalarLayoutsDacte) and the correction
// letter's layout (InstalarLayoutCCe) are written too.
// Returns the mapping files.
std::vector<std::filesystem::path> InstalarArquivosCTe(const std::filesystem::path& home,
                                                       const std::filesystem::path& pastaPacotes);

}  // namespace fb::cte
