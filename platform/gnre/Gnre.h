// The client of the national GNRE web services: sends a lot of guides and queries its result
// (SOAP 1.2 over HTTPS, TLS client authentication with a certificate of the store or of a card
// or token, chosen by name). Replies are handed back as the service's result element, with the GNRE namespace
// written as the prefix "ns1" whatever prefix the service used.
#pragma once

#include <filesystem>
#include <string>

namespace fb::platform {

// Addresses of the two services per environment (1 production, 2 homologation), from section
// "GNRE" of Configuracao.ini: RecepcaoProducao, ConsultaProducao, RecepcaoHomologacao,
// ConsultaHomologacao.
struct EnderecosGnre {
  std::string recepcaoProducao = "https://www.gnre.pe.gov.br/gnreWS/services/GnreLoteRecepcao";
  std::string consultaProducao = "https://www.gnre.pe.gov.br/gnreWS/services/GnreResultadoLote";
  std::string recepcaoHomologacao = "https://www.testegnre.pe.gov.br/gnreWS/services/GnreLoteRecepcao";
  std::string consultaHomologacao = "https://www.testegnre.pe.gov.br/gnreWS/services/GnreResultadoLote";
};
EnderecosGnre lerEnderecosGnre(const std::filesystem::path& configuracaoIni);

inline constexpr const char* kNamespaceGnre = "http://www.gnre.pe.gov.br";

class TGnre {
 public:
  explicit TGnre(EnderecosGnre enderecos) : enderecos_(std::move(enderecos)) {}

  // The lot's XML (TLote_GNRE), the certificate's name in the store, the environment; the reply
  // (TRetLote_GNRE). Raises EKarstError on a transport failure, an HTTP error or a SOAP fault.
  std::string EnviarLote(const std::string& xmlLote, const std::string& certificado, int ambiente);
  // The query (TConsLote_GNRE); the reply (TResultLote_GNRE).
  std::string ConsultarLote(const std::string& xmlConsulta, const std::string& certificado, int ambiente);

  int timeoutMs = 0;  // 0: the platform's bounded default
  // The certificate's kind (ordinal of TipoCertificado): ckSmartCard selects it by name on the
  // card or token of the platform settings, with their PIN.
  int tipoCertificado = 2;

 private:
  std::string chamar(const std::string& url, const std::string& servico, const std::string& conteudo,
                     const std::string& certificado);
  EnderecosGnre enderecos_;
};

// The reply's GNRE elements with the prefix "ns1" (the namespace declared on each top element).
std::string prefixarNamespaceGnre(const std::string& xml);

}  // namespace fb::platform
