// Routines of the NFS-e units that the XML and dataset engine relies on.
#pragma once

#include <string>
#include <string_view>

namespace fb::engine {

// A path made absolute against the program folder (no existence check).
std::string ResolverCaminho(std::string_view path);

// Checks a TX2 file name or text: a one-line text naming a ".tx2" or ".txt" file must name an
// existing file, else EqbkNFSeException "Arquivo TX2 não foi encontrado no caminho \"<text>\"";
// any other text must hold "formato=tx2" (without regard to case), else EqbkNFSeException
// "Conteúdo do Tx2 informado inválido.". Returns true.
bool ValidarTx2(std::string_view fileOrText);

}  // namespace fb::engine
