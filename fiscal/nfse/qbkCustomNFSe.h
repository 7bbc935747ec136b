// The NFS-e component class that the municipal commands work with: the base component's
// settings plus the city and its web-service settings (read from the city file and the servers
// file before every operation), the print settings and the print entry (served by the print
// engine of the outside-server layer), the configuration keys it adds to "nfseConfig.ini", and
// the command hooks that the dispatching class below it implements.
#pragma once

#include <memory>
#include <string>

#include "fiscal/nfse/qbkNFSeKarst.h"

namespace fb::nfse {

// Ordinals are written to the print parameters: keep the order.
enum TqbkModoImpressaoNFSe { smiRPS, smiNFSe, printRPS, printNFSe };

// The print settings; every accessor only reads or stores the field.
class TConfiguracoesImpressao {
 public:
  TConfiguracoesImpressao();
  virtual ~TConfiguracoesImpressao();

  virtual TqbkModoImpressaoNFSe GetModoImpressao() const { return modoImpressao_; }
  virtual void SetModoImpressao(TqbkModoImpressaoNFSe v) { modoImpressao_ = v; }
  std::string GetArquivoMunicipios() const { return arquivoMunicipios_; }
  virtual void SetArquivoMunicipios(const std::string& v) { arquivoMunicipios_ = v; }
  std::string GetDiretorioImagens() const { return diretorioImagens_; }
  virtual void SetDiretorioImagens(const std::string& v) { diretorioImagens_ = v; }
  std::string GetArquivoRtm() const { return arquivoRtm_; }
  virtual void SetArquivoRtm(const std::string& v) { arquivoRtm_ = v; }
  int GetQtdeCopias() const { return qtdeCopias_; }
  virtual void SetQtdeCopias(int v) { qtdeCopias_ = v; }
  virtual std::string GetBrasaoMunicipio() const { return brasaoMunicipio_; }
  virtual void SetBrasaoMunicipio(const std::string& v) { brasaoMunicipio_ = v; }
  virtual std::string GetLogotipoEmitente() const { return logotipoEmitente_; }
  virtual void SetLogotipoEmitente(const std::string& v) { logotipoEmitente_ = v; }
  virtual std::string GetLineDelimiter() const { return lineDelimiter_; }
  virtual void SetLineDelimiter(const std::string& v) { lineDelimiter_ = v; }
  int GetFormatoExportacao() const { return formatoExportacao_; }
  void SetFormatoExportacao(int v) { formatoExportacao_ = v; }

  // Eight "name=value" lines, each ended by CR LF: ArquivoRtm, QtdeCopias, ArquivoMunicipios,
  // DiretorioImagens, ModoImpressao (its ordinal), LogotipoEmitente, BrasaoMunicipio,
  // FormatoExportacao. The five paths are made absolute by the outside server's path service.
  virtual std::string GerarTextoConfiguracao();

 private:
  int qtdeCopias_ = 1;
  std::string arquivoRtm_;
  std::string arquivoMunicipios_ = "Templates\\Impressao\\municipios.txt";
  std::string diretorioImagens_ = "Templates\\Impressao";
  TqbkModoImpressaoNFSe modoImpressao_ = smiNFSe;
  std::string logotipoEmitente_, brasaoMunicipio_;
  std::string lineDelimiter_ = "|";
  int formatoExportacao_ = 1;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> utils_;
};

// The namespace of the ABRASF 2.x reference service description; only the SOAPAction depends on
// it (SoapURI + "/" + action).
inline constexpr const char* kSoapURIPadrao = "http://nfse.abrasf.org.br";

// The web-service settings of the current city, filled by CarregarConfiguracoesCidade. Plain
// values.
struct TConfiguracoesWebService {
  std::string IdTag = "Id";
  std::string SoapURI = kSoapURIPadrao;
  bool GerarAssinaturaXml = true;
  bool GerarAssinaturaRps = true;
  bool IdRpsAutomatico = true;
  bool UsarIdLoteRps = true;
  bool UsarIdCancelamento = true;
  std::string SoapActionRecepcionarLoteRps = "RecepcionarLoteRps";
  std::string SoapActionConsultarSituacaoLoteRps = "ConsultarSituacaoLoteRps";
  std::string SoapActionConsultarLoteRps = "ConsultarLoteRps";
  std::string SoapActionConsultarNfsePorRps = "ConsultarNfsePorRps";
  std::string SoapActionConsultarNfse = "ConsultarNfse";
  std::string SoapActionCancelarNfse = "CancelarNfse";
  bool EscaparXml = false;
  std::string WebserviceEncoding;
  std::string CollectionName;
  std::string StringQuebraDeLinha;
  std::string HttpLibs;
};

// The print datasets the component keeps for printing; the print data loader provides them.
class IPrintNfseDatasets {
 public:
  virtual ~IPrintNfseDatasets() = default;
};

// A command of the city's collection (defined by the command framework).
class TqbkCollectionItem;

class TqbkCustomNFSe : public TqbkNFSeKarst {
 public:
  TqbkCustomNFSe();
  ~TqbkCustomNFSe() override;

  // ---- properties ----------------------------------------------------------------------------
  // The city file; read back resolved against the program folder.
  std::string GetArquivoLocais() const;
  void SetArquivoLocais(const std::string& v) { arquivoLocais_ = v; }
  // Created on first read; owned. The setter takes the object given.
  TConfiguracoesImpressao& GetConfiguracoesImpressao();
  void SetConfiguracoesImpressao(std::unique_ptr<TConfiguracoesImpressao> v) { configuracoesImpressao_ = std::move(v); }
  TConfiguracoesWebService& GetConfiguracoesWebService() { return *configuracoesWebService_; }
  void SetConfiguracoesWebService(std::unique_ptr<TConfiguracoesWebService> v);
  std::string GetInscricaoMunicipal() const { return inscricaoMunicipal_; }
  void SetInscricaoMunicipal(const std::string& v) { inscricaoMunicipal_ = v; }
  std::string GetVersao() const;
  void SetVersao(const std::string&) {}
  // One value for the whole process. Reader: "XmlImpressao\" stored (and returned resolved
  // against the program folder) when nothing is stored, else the stored text. Writer: the value
  // resolved against the program folder ("XmlImpressao\" for an empty value).
  std::string GetDiretorioXmlImpressao() const;
  void SetDiretorioXmlImpressao(const std::string& v);
  // What the configuration load stores: the text as read.
  static void CarregarDiretorioXmlImpressao(const std::string& v);
  bool GetRemoverAcentos() const { return removerAcentos_; }
  void SetRemoverAcentos(bool v) { removerAcentos_ = v; }
  // The outside server's diagnostic flag.
  bool GetDiagnosticMode();
  void SetDiagnosticMode(bool v);
  std::string GetLogXmlResposta() const { return logXmlResposta_; }
  std::string GetUltimoLogEnvio() const { return ultimoLogEnvio_; }
  void SetUltimoLogEnvio(const std::string& v) { ultimoLogEnvio_ = v; }
  std::string GetUltimoLogResposta() const { return ultimoLogResposta_; }
  void SetUltimoLogResposta(const std::string& v) { ultimoLogResposta_ = v; }
  // The HTTPS address of the file server the city file is refreshed from (the folder that holds
  // "nfseLocais.zip"). Given by the program, never written to the configuration; empty: no
  // refresh is possible.
  std::string GetEnderecoServidorArquivos() const { return enderecoServidorArquivos_; }
  void SetEnderecoServidorArquivos(const std::string& v) { enderecoServidorArquivos_ = v; }
  std::string GetNomeBibliotecaImpressao() const { return bibliotecaImpressao_; }
  void SetNomeBibliotecaImpressao(const std::string& v) { bibliotecaImpressao_ = v; }
  // Held until the print data loader fills them.
  IPrintNfseDatasets* GetPrintDatasets() const { return printDatasets_.get(); }
  void SetPrintDatasets(std::unique_ptr<IPrintNfseDatasets> v) { printDatasets_ = std::move(v); }

  // ---- overrides -----------------------------------------------------------------------------
  void SetDiretorioLog(const std::string& v) override;
  std::string GetCidade() const override;
  // Empty: no change. A key of the city list: its alias target when the value is itself a key
  // (one step), else the value as given. Otherwise the city file is refreshed and the value is
  // taken when the file has its section; else EqbkException (invalid city), city unchanged.
  void SetCidade(const std::string& v) override;
  void LoadConfigFromIni() override;
  void SaveConfigToIni() override;
  std::string RetornaNomeArquivoConfiguracao() override { return "nfseConfig.ini"; }
  void CarregarListaCidades() override;
  std::string GetSignatureInfo() override;
  void SaveConfig(const std::string& aFileName = std::string()) override;
  void SaveConfig(fb::IniFile* aIni) override;
  void LoadConfig(const std::string& aFileName = std::string()) override;
  void LoadConfig(fb::IniFile* aIni) override;
  void Imprimir(const std::string& aDados) override;
  void Visualizar(const std::string& aDados) override;
  void Editar(const std::string& aDados) override;
  void Exportar(const std::string& aDados) override;

  // ---- new operations ------------------------------------------------------------------------
  virtual int GetQuantidadeRPS() const { return quantidadeRPS_; }
  // The parsed city file (null before the first city load).
  virtual fb::IniFile* GetArquivoLocaisIni() const { return locaisIni_.get(); }
  virtual void SetArquivoLocaisIni(std::unique_ptr<fb::IniFile> v) { locaisIni_ = std::move(v); }
  virtual void SetSalvarLogsEmDisco(bool v) { salvarLogsEmDisco_ = v; }
  virtual bool GetSalvarLogsEmDisco() const { return salvarLogsEmDisco_; }
  virtual std::string GetMappingFileName() const { return mappingFileName_; }
  virtual void SetMappingFileName(const std::string& v);
  // Calls the print engine through the outside server: the print parameters (CR LF) and the data,
  // the layout "ArquivoRtm", queue "Impressora", copies "QtdeCopias", target "SalvarComo", format
  // "FormatoExportacao". `aFuncao`: Imprimir, Visualizar, Editar or Exportar, in any case.
  virtual void ExecutarFuncaoImpressao(const std::string& aBiblioteca, const std::string& aFuncao,
                                       const std::string& aDados);
  virtual void CarregarConfiguracoesCidade();
  virtual void PrepararExecucao() {}
  virtual TqbkCollectionItem* ObterComando(const std::string& aAlias) = 0;
  virtual std::string ExecutarComando(const std::string& aAlias) = 0;

  // The city list's value for the current city (empty when the city is not in the list).
  std::string ObterCodigoIBGE();
  // Downloads "nfseLocais.zip" from the file server into a temporary file beside the city file,
  // stamps it ("ULTIMODOWNLOADS3"), requires "CollectionName" in it and only then renames it
  // over the city file. EqbkException "Erro ao atualizar o nfseLocais.ini, Erro: <cause>"; the
  // city file is then as it was.
  void AtualizarArquivoLocais();

 protected:
  std::string arquivoLocais_;
  std::unique_ptr<TConfiguracoesImpressao> configuracoesImpressao_;
  std::unique_ptr<TConfiguracoesWebService> configuracoesWebService_;
  std::unique_ptr<IPrintNfseDatasets> printDatasets_;
  std::unique_ptr<fb::IniFile> locaisIni_;
  std::string inscricaoMunicipal_;
  int quantidadeRPS_ = 0;
  std::string mappingFileName_;
  bool removerAcentos_ = true;
  bool salvarLogsEmDisco_ = true;
  std::string logXmlResposta_, ultimoLogEnvio_, ultimoLogResposta_;
  std::string bibliotecaImpressao_;
  std::string enderecoServidorArquivos_;
};

}  // namespace fb::nfse
