// The request and recipient templates of the MDF-e component, as InstalarArquivosMDFe writes them
// into "MDF/Templates/". Each is a format of fb::formatMessage whose "%s" places the operations
// fill in a fixed order (qbkMDFe.h); "elementospermitidosc.txt" is a list, one element a line.
// Requests are written on one line: a signed text is never re-indented, and what goes out is the
// template filled, byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb::mdfe {

// The names of every template, in the order they are installed.
const std::vector<std::string_view>& NomesTemplatesMDFe();
// The text of a template by its file name; empty for a name that is not one of them.
std::string_view TemplateMDFe(std::string_view nome);

}  // namespace fb::mdfe
