// Constants of the MDF-e component and its routines.
#pragma once

namespace fb::mdfe {

inline constexpr const char* kSecaoMDFe = "MDFE";
inline constexpr const char* kSecaoEmail = "MAIL";
inline constexpr const char* kSecaoDAMDFE = "DAMDFE";
// Manifests a lot may hold.
inline constexpr int kLimiteLote = 1;
inline constexpr const char* kFraseHomologacao = "SEM VALOR FISCAL";
inline constexpr const char* kFraseContingencia =
    "Impressão em contingência. Obrigatória a autorização em 24 horas após esta impressão.";
// The layout namespace.
inline constexpr const char* kNamespaceMDFe = "http://www.portalfiscal.inf.br/mdfe";
inline constexpr const char* kArquivoConfig = "mdfeConfig.ini";

}  // namespace fb::mdfe
