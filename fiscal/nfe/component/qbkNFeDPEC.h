// The NF-e component of the prior-declaration contingency (DPEC): when the state services cannot
// be reached, the issuer declares a summary of its notes (one resNFe each) to the national
// contingency service, gets a registration and prints the DANFE with it. It keeps the
// configuration, certificate, log and print machinery of TqbkCustomNFe; its request templates are
// files of the "DPEC" folder of the version's template folder (InstalarTemplatesDPEC puts them
// there), its settings live in the "DPEC" section of the configuration INI and its addresses in
// section "AN" of its own servers files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/nfe/component/qbkNFe.h"

namespace fb::nfe {

class TqbkNFeDPEC : public TqbkCustomNFe {
 public:
  TqbkNFeDPEC();

  std::string ObterDiretorioTemplatesBase(const std::string& pasta) const override;
  std::string ObterDiretorioTemplatesUF() const override;
  // Every version reads the DPEC files (the built-in store has none of them).
  std::string ObterTemplate(const std::string& nomeTemplate) override;
  void SaveConfig(const std::string& nome) override;
  void SaveConfigContent(fb::IniFile* ini) override;
  void LoadConfig(const std::string& nome) override;
  void LoadConfigContent(fb::IniFile* ini) override;

  // One infDPEC listing one resNFe per note of the batch, in order.
  std::string GerarXMLDPEC(const std::string& lote);
  std::string AssinarDPEC(const std::string& xml);
  std::string EnviarDPEC(const std::string& xml, const std::string& identificador);
  // Kind 0: by access key; 1: by registration; another kind sends an empty request.
  std::string ConsultarDPEC(int tipo, const std::string& valor);

  // The printer argument `ignorado` is not read.
  void ImprimirDanfe(const std::string& xml, const std::string& protocolo, const std::string& impressora,
                     const std::string& ignorado, const std::string& dataHora);
  void EditarModeloDanfe(const std::string& xml, const std::string& protocolo, const std::string& modelo,
                         const std::string& dataHora);
  void ExportarDANFE(const std::string& xml, const std::string& protocolo, const std::string& arquivo, int formato,
                     const std::string& modelo, const std::string& dataHora);

 protected:
  void CarregarConfiguracoes(fb::IniFile& ini) override;
  void SalvarConfiguracoes(fb::IniFile& ini) override;

 private:
  std::string UrlAN(const std::string& chave);
  void PrepararImpressao(const std::string& xml, const std::string& protocolo, const std::string& dataHora);
};

// The five DPEC request templates: assinar_dpec.xml, pedido_enviardpecnfe.soap,
// pedido_consultadpecnfe.xml, pedido_consultadpecreg.xml, pedido_consultadpecnfe.soap.
std::vector<std::pair<std::string, std::string>> TemplatesDPEC();
// Writes them to <home>/NFE/Templates/<vm50|vm50a|vm60>/DPEC/ (folders created, files replaced).
// Returns the files written.
std::vector<std::filesystem::path> InstalarTemplatesDPEC(const std::filesystem::path& home);

}  // namespace fb::nfe
