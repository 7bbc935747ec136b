// The CT-e recipient templates of layouts 3.00 and 3.00a, one copy per state folder of the home
// (InstalarArquivosCTe installs them with the other CT-e data files):
//   <home>/CTE/Templates/<3.00|3.00a>/<UF>/envioxml_dest.xml   cteProc { CT-e, protCTe }
//   <home>/CTE/Templates/<3.00|3.00a>/<UF>/evxml_dest.xml      procEventoCTe { event, retEventoCTe }
// Each template takes the request and the answer, in that order, as its two "%s".
// Beside them, the request templates of the issuing operations (layout 3.00):
//   assinar_ct.xml           CTe { infCte %s, %s }                      the element to sign
//   consultarecibo.xml       consReciCTe { tpAmb %s, nRec %s }
//   consultasituacao.xml     consSitCTe { tpAmb %s, CONSULTAR, chCTe %s }
//   enviarct_soap.xml, enviarctSinc_soap.xml, consultarecibo_soap.xml, consultasituacao_soap.xml
//                            SOAP 1.2 envelopes: cUF %s, versaoDados %s, the message %s
// the event templates (envioEvento.xml, assinarEvento.xml, envioEventoCT_soap.xml,
// envioCancelamentoEvento.xml) and the voiding's (inutilizarct.xml, assinar_inutilizacao.xml,
// inutilizarct_soap.xml, inutxml_dest.xml); and, in <home>/CTE/Templates/<version>/EPEC/, the EPEC
// templates and "Contingencia.ini" (the organ that receives each state's EPEC).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace fb::cte {

// The built-in text of a data file by its name ("envioxml_dest.xml", "evxml_dest.xml"); empty
// for a name that is not one.
std::string_view TemplateDestinatarioCTe(std::string_view nome);
// The built-in text of a request template by its name; empty for a name that is not one.
std::string_view TemplateRequisicaoCTe(std::string_view nome);
// The built-in text of a file of the EPEC folder by its name; empty for a name that is not one.
std::string_view TemplateEpecCTe(std::string_view nome);

// Writes the templates under the home (folders created as needed; existing files replaced).
// Returns the files written. Throws std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> InstalarTemplatesCTe(const std::filesystem::path& home);

}  // namespace fb::cte
