// The NFS-e component class that the municipal commands work with: the base component's
// settings plus the city and its web-service settings (read from the city file and the servers
// file before every operation), the print settings and the print entry (served by the print
// engine of the outside-server layer), the configuration keys it adds to "nfseConfig.ini", and
// the command hooks that the dispatching class below it implements.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkNFSeKarst.h"
#include "fiscal/nfse/qbkTextoEmPartes.h"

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
// The template marks of the city's service namespace (PreencherSoapURI): with the default, and
// required from the city's servers file.
inline constexpr const char* kMarcaSoapURI = "{{SoapURI}}";
inline constexpr const char* kMarcaSoapURICidade = "{{SoapURICidade}}";
inline constexpr const char* kMensagemSoapURICidade =
    "Informe o namespace do serviço da cidade (SoapURI) no arquivo de servidores.";
// A print address nothing published gives is the city's "LinkImpressao"; a city without it gets
// this message and no link.
inline constexpr const char* kMensagemLinkImpressaoCidade =
    "Informe o endereço de impressão da NFS-e (LinkImpressao) na seção da cidade.";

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
  std::string SoapActionConsultarNfseTomadas = "ConsultarNfseTomadas";
  bool EscaparXml = false;
  std::string WebserviceEncoding;
  std::string CollectionName;
  std::string StringQuebraDeLinha;
  std::string HttpLibs;
};

// What one SOAP send takes for itself: the component's settings are read, never changed, so a
// command that needs another time-out or action passes it here.
struct TqbkOpcoesEnvioSoap {
  // Milliseconds for this call only; unset: the component's TimeOut.
  std::optional<int> TimeOut;
  // For the kinds whose action comes from the city (0 to 6): sent in place of the city's action
  // when not empty.
  std::string SoapAction;
};

// The city a SOAP send goes to: its key (its section in the city file and in the servers file),
// its web-service settings and the two files. The component's own city is one; a command that
// queries another city builds its own.
struct TqbkDestinoSoap {
  std::string Cidade;
  const TConfiguracoesWebService* Configuracoes = nullptr;
  const fb::IniFile* Locais = nullptr;  // null: no "ResultTag" nor "TargetNamespace"
  const fb::IniFile* Servidores = nullptr;
  // The HTTP libraries when the city names none.
  std::string HttpLibsPadrao;
  // The address, when the caller has already chosen it; empty: ObterUrlServicoCidade.
  std::string Url;
};

// The print datasets the component keeps for printing; the print data loader provides them.
class IPrintNfseDatasets {
 public:
  virtual ~IPrintNfseDatasets() = default;
  // The print-section and register-section names of the print XML and the register XPath.
  virtual std::string GetPrintSection() const { return "Impressao"; }
  virtual std::string GetRecordSection() const { return "Registro"; }
  virtual std::string GetRecordXPath() const { return "/" + GetRecordSection() + "[]"; }
};

// The common fields that "RetornaCampoComum" reads from an RPS, an NFS-e or a request. The
// ordinals are the values of its parameter "CampoComum": keep the order.
enum TqbkCampoComum {
  cacNumeroRps,
  cacSerieRps,
  cacTipoRps,
  cacNumeroNFSe,
  cacCpfCnpjPrestador,
  cacCpfCnpjTomador,
  cacNomeTomador,
  cacQuantidadeRps,
  cacDataAutorizacao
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
  // The process's print pointer folder as the pointer writers and readers use it (resolved; the
  // default folder when nothing is stored), for code that has no component at hand.
  static std::string DiretorioXmlImpressaoAtual();
  bool GetRemoverAcentos() const { return removerAcentos_; }
  void SetRemoverAcentos(bool v) { removerAcentos_ = v; }
  // The outside server's diagnostic flag.
  bool GetDiagnosticMode();
  void SetDiagnosticMode(bool v);
  std::string GetLogXmlResposta() const;
  std::string GetUltimoLogEnvio() const { return ultimoLogEnvio_; }
  void SetUltimoLogEnvio(const std::string& v) { ultimoLogEnvio_ = v; }
  std::string GetUltimoLogResposta() const { return ultimoLogResposta_; }
  void SetUltimoLogResposta(const std::string& v) { ultimoLogResposta_ = v; }
  // The HTTPS address of the file server the city file is refreshed from (the folder that holds
  // "nfseLocais.zip"). Given by the program, never written to the configuration; empty: no
  // refresh is possible.
  std::string GetEnderecoServidorArquivos() const { return enderecoServidorArquivos_; }
  void SetEnderecoServidorArquivos(const std::string& v) { enderecoServidorArquivos_ = v; }
  // The HTTPS address of the PDF print service that turns a print link into a PDF
  // (TqbkObterPDFImpressao). Given by the program like the file server's address, never written
  // to the configuration; empty: no PDF can be printed through the service.
  std::string GetEnderecoServicoImpressao() const { return enderecoServicoImpressao_; }
  void SetEnderecoServicoImpressao(const std::string& v) { enderecoServicoImpressao_ = v; }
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
  // The parsed city file (null before the first city load), shared read-only with every other
  // reader while the file is unchanged (fb::IniFileCache).
  virtual const fb::IniFile* GetArquivoLocaisIni() const { return locaisIni_.get(); }
  virtual void SetArquivoLocaisIni(std::shared_ptr<const fb::IniFile> v) { locaisIni_ = std::move(v); }
  virtual void SetSalvarLogsEmDisco(bool v) { salvarLogsEmDisco_ = v; }
  virtual bool GetSalvarLogsEmDisco() const { return salvarLogsEmDisco_; }
  virtual std::string GetMappingFileName() const { return mappingFileName_; }
  virtual void SetMappingFileName(const std::string& v);
  // Calls the print engine through the outside server: the print parameters (CR LF) and the data,
  // the layout "ArquivoRtm", queue "Impressora", copies "QtdeCopias", target "SalvarComo", format
  // "FormatoExportacao". `aFuncao`: Imprimir, Visualizar, Editar or Exportar, in any case.
  virtual void ExecutarFuncaoImpressao(const std::string& aBiblioteca, const std::string& aFuncao,
                                       const std::string& aDados);
  // Files the print object names for the next print calls (the logo, the coat of arms, the
  // municipality table): handed to the engine as the print's files, the logo also as its logo.
  void SetArquivosImpressao(std::vector<std::pair<std::string, std::string>> v) { arquivosImpressao_ = std::move(v); }
  virtual void CarregarConfiguracoesCidade();
  virtual void PrepararExecucao() {}
  virtual TqbkCollectionItem* ObterComando(const std::string& aAlias) = 0;
  virtual std::string ExecutarComando(const std::string& aAlias) = 0;
  // The XML as the city's "CorrigirXml" command returns it (every request and every lot to be
  // signed passes through it, so a provider's replacement of that command is the one that runs).
  std::string CorrigirXmlCidade(const std::string& aXml);

  // ---- text routines (no instance needed) ---------------------------------------------------
  // Every line trimmed of blanks and control characters, a non-empty line not starting with "<"
  // led by one blank, the lines joined with nothing between them, then every tab, CR and LF
  // removed.
  static std::string RemoverQuebrasDeLinha(const std::string& aXml);
  // The same line treatment, each line followed by CR LF.
  static std::string AjustarLinhasXml(const std::string& aXml);
  // & < > " ' as entities, in this order.
  static std::string EscaparXml(const std::string& aXml);
  // &apos; &quot; &gt; &lt; &amp; and &bull; back to their characters, in this order.
  static std::string DesescaparXml(const std::string& aXml);
  // RemoverQuebrasDeLinha, one element a line, the "<br>" forms as line breaks and, when the
  // result is well formed, the text as the XML wrapper serialises it.
  static std::string FormatarXml(const std::string& aXml);
  // The escaped content of a reply: its first CDATA section, else the part from the first
  // "&lt;" up to the next "<" unescaped, else the text; escaped "<br>" forms survive as they are.
  static std::string ExtrairConteudoXml(std::string_view aXml);
  // The same, the text taken over: one that needs no change is handed back in its own buffer.
  static std::string ExtrairConteudoXml(std::string&& aXml);
  // A literal goes to the reading form (without it the two above would both fit).
  static std::string ExtrairConteudoXml(const char* aXml) { return ExtrairConteudoXml(std::string_view(aXml)); }
  // The first element inside a SOAP envelope's Body, else the text itself.
  static std::string RemoverEnvelopeSoap(const std::string& aXml);

  // ---- request logs ----------------------------------------------------------------------------
  // The full path of the last log file written (kept when a log is not written).
  std::string GetArquivoLogAtual() const { return arquivoLogAtual_; }
  // How many log files this component has written: a command tells its own logs by it.
  unsigned long long GetLogsGravados() const { return logsGravados_; }
  // Hears a log file that could not be written (a full disk): its kind (aNome), the file and the
  // reason. Such a log is no failure of the call it records: the call goes on, the text stays
  // the last log (GetLogXmlResposta), and no OnLog fires for it.
  using TOnFalhaLogEvent =
      std::function<void(const std::string& aNome, const std::string& aFileName, const std::string& aMotivo)>;
  void SetOnFalhaLog(TOnFalhaLogEvent v) { onFalhaLog_ = std::move(v); }
  // Writes a request or reply log into DiretorioLog (mode 0600, registered secrets masked).
  // A generated name already taken gets a counter after its milliseconds ("...-SS-Z.2_..."), so
  // no log replaces another. A provider's own aFileName gets the same safety: it must be a bare
  // file name (no separator, no "..", no control character; else EqbkLogException "Nome de
  // arquivo de log inválido: "<name>"" and nothing is written) and takes a counter before its
  // extension when taken, so a provider reads the name written back from UltimoLogEnvio,
  // UltimoLogResposta or ArquivoLogAtual, never composes it. With SalvarLogsEmDisco off
  // only the collections "IPM", "AGILI", "COTIA" and "SOFTPLAN" write. A folder that is empty or
  // cannot be created raises EqbkLogException, also with logs off.
  void GravarArquivoLog(const std::string& aConteudo, const std::string& aNome, const std::string& aFileName,
                        const std::string& aID) override;
  // The same, the text shared rather than copied: LogXmlResposta holds it with the caller.
  void GravarArquivoLogCompartilhado(std::shared_ptr<const std::string> aConteudo, const std::string& aNome,
                                     const std::string& aFileName, const std::string& aID);
  // Keeps the last log as the long stretches it shares with `aTexto` (a text the caller holds,
  // unchanged while `aDono` lives: the message it took out of the reply logged) and the rest of its
  // own bytes, when that is at most half of it and nobody else holds the log's text: a reply of
  // many MB is then not held beside its message. A log kept so already moves onto `aTexto` when
  // that has the bytes it refers to (a copy of them the caller keeps instead). GetLogXmlResposta
  // gives the same text either way.
  void ApoiarLogEm(std::shared_ptr<const void> aDono, std::string_view aTexto);
  // Lets go of what the component keeps of its last call's texts until the next call: the last
  // log (GetLogXmlResposta then gives an empty text) and, in a dispatching component, the print
  // object's loaded register. A caller done with a reply of many MB gives its memory back so.
  virtual void LiberarTextosRetidos();
  // Fires OnLog, then records the file as ArquivoLogAtual.
  void DoLog(const std::string& aNome, const std::string& aID, const std::string& aFileName) override;

  // ---- templates and files ---------------------------------------------------------------------
  // A file of the current city: kind 0 schema, 1 template, 2 print file (fb::engine::LocalizarArquivo
  // with the component's folders, city and collection; the city settings loaded first when no
  // collection is known yet).
  virtual std::string LocalizarArquivo(const std::string& aNome, int aTipo);
  // The city's template text; every failure as EqbkNFSeLoadTemplateException with its message.
  std::string LoadTemplate(const std::string& aFileName) override;
  // The absolute folder with the collection's or the city's folder under it, ending in "/".
  std::string ObterDiretorioPorCidade(const std::string& aPasta, bool aPorColecao);
  std::string ObterDiretorioTemplatesCidade();
  // The mapping file, looked up with the schemas.
  std::string ObterArquivoMapping();
  // The XSD of a service, from the mapping file's "ValidarXML" section (else "ENVIAR"/"XSDFile").
  std::string ObterArquivoEsquema(const std::string& aServico);
  // Validates against the service's XSD when it has one (and ValidarEsquemaAntesEnvio is on).
  void ValidarEsquemaServico(const std::string& aXml, const std::string& aServico);
  // The print template ("ArquivoRtm", looked up when empty) and the print parameters. The
  // current folder is never changed: relative names are taken against the program folder.
  virtual void CarregarModeloImpressao();
  // "RPS" for smiRPS and printRPS, "NFSe" for smiNFSe and printNFSe.
  std::string RetornaTipoDocumentoImpressao();
  // Fills a template whose "%s" places take the values in order; a place without a value raises
  // EqbkNFSeException naming the template. A value placed inside one of the template's CDATA
  // sections that holds "]]>" goes in as sections side by side, so the section carries it whole.
  template <typename... Args>
  static std::string PreencherTemplate(const std::string& aTemplate, const std::string& aNomeTemplate,
                                       const Args&... aValores) {
    return PreencherTemplateArgs(aTemplate, aNomeTemplate, std::vector<std::string>{fb::toString(aValores)...});
  }
  static std::string PreencherTemplateArgs(const std::string& aTemplate, const std::string& aNomeTemplate,
                                           const std::vector<std::string>& aValores);

  // ---- SOAP ------------------------------------------------------------------------------------
  // A template with every "{{SoapURI}}" (kMarcaSoapURI) replaced by the city's SoapURI, escaped for
  // XML and for PreencherTemplate (a service namespace that is the city's setting, not the
  // template's). "{{SoapURICidade}}" (kMarcaSoapURICidade) is SoapURICidade().
  std::string PreencherSoapURI(const std::string& aModelo);
  // The SoapURI the city's section of the servers file of the environment in force names, trimmed;
  // absent or blank: EqbkNFSeCheckParams kMensagemSoapURICidade (no default for a service
  // namespace nothing published gives).
  std::string SoapURICidade();
  // "envelope_soap.xml" without its line breaks, through PreencherSoapURI, filled with the XML.
  std::string MontarEnvelopeSoap(const std::string& aXml);
  // The endpoint of an operation kind (0-5 the standard services, 8 the service named aServico,
  // any other the city's "NFSe") for the current city, from the servers file of the environment.
  std::string ObterUrlServico(int aTipo, const std::string& aServico);
  // Sends one SOAP 1.1 request to the current city and returns the reply (a SOAP fault's text
  // included): EnviarSoapDestino with the component's city, settings and outside-server object.
  // aComponente gives the fallback HttpLibs.
  std::string EnviarSoap(TqbkNFSeKarst* aComponente, int aTipo, const std::string& aXml, const std::string& aServico,
                         const std::string& aSoapAction, const TqbkOpcoesEnvioSoap& aOpcoes = {});
  // The one SOAP send, to any city. Action by kind from the city's settings (0 to 5 the standard
  // services, 6 the received-notes query; the per-call action wins), else aSoapAction; address
  // by ObterUrlServicoCidade; result tag "ResultTag", else action + "Result" without ":" and "#";
  // with "TargetNamespace" the action as it is and that namespace, else SoapURI + "/" + action
  // and SoapURI; the city's text encoding, declared in the content type. The per-call time-out
  // holds for this call only: the server object's settings are as they were afterwards. Every
  // failure is raised as EqbkNFSeComunicationServerErrorException "Ocorreu um erro durante a
  // comunicação com o servidor: <cause>".
  static std::string EnviarSoapDestino(fb::platform::TqbkNFSeKarstX& aServidor, const TqbkDestinoSoap& aDestino,
                                       int aTipo, const std::string& aXml, const std::string& aServico,
                                       const std::string& aSoapAction, const TqbkOpcoesEnvioSoap& aOpcoes = {});
  // The endpoint of a kind in a city's section of a servers file: "NFSe", replaced by the kind's
  // own key when present (0-5 the standard services, 6 "NFSeConsultarNfseTomadas", 8 the key
  // aServico). EqbkNFSeAddressException "Nome do serviço não definido." (kind 8 without a name)
  // or "Servidor para NFSe não definido no arquivo: <file>".
  static std::string ObterUrlServicoCidade(const fb::IniFile& aServidores, const std::string& aCidade, int aTipo,
                                           const std::string& aServico);
  // A city's web-service settings from its sections of the city file and the servers file
  // ("SoapURI", default kSoapURIPadrao).
  static void LerConfiguracoesWebService(const fb::IniFile& aLocais, const fb::IniFile& aServidores,
                                         const std::string& aCidade, TConfiguracoesWebService& aConfiguracoes);

  // ---- signing by signature skeleton -----------------------------------------------------------
  // Completes the document's only signature skeleton ("signature_info.xml" placed by a command):
  // the element its Reference names (or the element just before it for an empty URI) is signed
  // with the skeleton's transforms, the signature going under the skeleton's parent. Every
  // failure is EqbkNFSeSignatureException and leaves the text as it was.
  void ValidarAssinatura(std::string& aXml) override;
  // The same with the skeleton whose Id is aId.
  void ValidarAssinaturaPorId(std::string& aXml, const std::string& aId) override;

  // ---- RPS lists ---------------------------------------------------------------------------------
  // Each RPS of a ListaRps given its identifier (from its IdentificacaoRps when IdRpsAutomatico)
  // and, when GerarAssinaturaRps, signed through "Rps.xml" and "signature_info.xml"; the list
  // wrapped again. Every failure is EqbkNFSeException.
  virtual std::string AssinarListaRps(const std::string& aListaRps);
  // The text of the node's IdentificacaoRps child without blanks; aResultado unchanged without one.
  virtual void ObterIdentificacaoRps(const fb::xml::Node& aNo, std::string& aResultado);
  // The RPS identifiers of a lot (or of a complementary send), by the XPath given or the default.
  virtual void ObterIdsRps(const std::string& aXml, std::vector<std::string>& aLista, const std::string& aXPath);
  // The number of Rps of the ListaRps of a lot.
  static int ObterQuantidadeRps(const std::string& aXml);
  // The lot validated against the XSD mapped for "Enviar" (certificate loaded first); returned as is.
  virtual std::string ValidarLoteRps(const std::string& aXml);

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
  std::shared_ptr<const fb::IniFile> locaisIni_;
  std::string inscricaoMunicipal_;
  int quantidadeRPS_ = 0;
  std::string mappingFileName_;
  bool removerAcentos_ = true;
  bool salvarLogsEmDisco_ = true;
  // The text of the last log, shared with whoever handed it over (a large reply is held once).
  std::shared_ptr<const std::string> logXmlResposta_;
  // The same text kept in parts over a caller's text instead (ApoiarLogEm); logXmlResposta_ is
  // then empty.
  std::optional<TqbkTextoEmPartes> logEmPartes_;
  std::string ultimoLogEnvio_, ultimoLogResposta_, arquivoLogAtual_;
  unsigned long long logsGravados_ = 0;
  TOnFalhaLogEvent onFalhaLog_;
  std::string bibliotecaImpressao_;
  std::string enderecoServidorArquivos_;
  std::string enderecoServicoImpressao_;
  std::vector<std::pair<std::string, std::string>> arquivosImpressao_;
};

// ==== Command framework ==========================================================================
//
// Every NFS-e operation is a command (TqbkCollectionItem) registered under an alias in the
// city's collection (TqbkCollection). Collections are created by name through the one
// process-wide factory (CollectionFactory). Two-step construction stands for the virtual
// constructors: the factories below construct the object and then run its registration step
// (RegisterParams, RegisterItems), so overrides take part. See docs/nfse-providers.md.

// A text handed from command to command: a string of its own, or one shared read-only with the
// component's last log (a large reply is then held once, whatever number of commands pass it on).
class TqbkTextoResposta {
 public:
  TqbkTextoResposta() = default;
  explicit TqbkTextoResposta(std::string aTexto) : proprio_(std::move(aTexto)) {}
  explicit TqbkTextoResposta(std::shared_ptr<const std::string> aTexto) : compartilhado_(std::move(aTexto)) {}

  const std::string& Texto() const { return compartilhado_ ? *compartilhado_ : proprio_; }
  bool Compartilhado() const { return compartilhado_ != nullptr; }
  // The text as a string of the caller's: its own handed over, a shared one copied.
  std::string Tomar() && { return compartilhado_ ? *compartilhado_ : std::move(proprio_); }

 private:
  std::string proprio_;
  std::shared_ptr<const std::string> compartilhado_;
};

// The parameter list of a command: "name=value" lines in declaration order; names compared
// without regard to case; a value is everything after the first "=" and may hold line breaks.
class TqbkParams {
 public:
  // The delimiter of the list's delimited text.
  static constexpr char Delimiter = '|';

  // Declares a parameter ("<trimmed name>=<trimmed value>"); a name already declared raises
  // EqbkNFSeCollectionException.
  void RegistrarParametro(const std::string& aNome, const std::string& aValorInicial = std::string());
  // Sets a declared parameter; an undeclared name raises EqbkNFSeCollectionException. An empty
  // value leaves the parameter declared, its line moved to the end.
  void SetValue(const std::string& aNome, const std::string& aValor);
  // The same, the value's text taken over rather than copied (a large reply handed on).
  void SetValue(const std::string& aNome, std::string&& aValor);
  // The same, a text that may be shared with the component's last log (kept shared).
  void SetValue(const std::string& aNome, TqbkTextoResposta aValor);
  // GetValueChecked(name, false, value, "").
  std::string GetValue(const std::string& aNome) const;
  // The stored value; with aObrigatorio a blank value gives the default, and a blank default
  // raises EqbkNFSeCheckParams. A blank or undeclared name raises EqbkNFSeCheckParams.
  void GetValueChecked(const std::string& aNome, bool aObrigatorio, std::string& aValor,
                       const std::string& aPadrao) const;
  // The stored value of a required parameter, read in place (valid until the list changes): what
  // GetValueChecked(name, true, value, "") gives, with the same errors, without copying a large
  // value.
  std::string_view ValorObrigatorio(const std::string& aNome) const;
  // The same value handed over: the parameter stays declared, empty.
  std::string TomarValorObrigatorio(const std::string& aNome);
  // The same, a shared value handed over still shared.
  TqbkTextoResposta TomarTextoObrigatorio(const std::string& aNome);
  bool Exists(const std::string& aNome) const;
  // Raw access to the lines, index from 0.
  int Count() const { return static_cast<int>(linhas_.size()); }
  std::string GetItem(int aIndice) const;
  void SetItem(int aIndice, const std::string& aLinha);

 private:
  int IndiceDe(std::string_view aNome) const;
  // A line: "<name>=<value>" as set, or, for a value taken over, "<name>=" in `texto` and the
  // value in `valor` (so that a large value is never copied to put its name in front).
  struct Linha {
    std::string texto;
    TqbkTextoResposta valor = {};
    bool separado = false;
  };
  // The value of a declared name, in place; an undeclared or blank name raises EqbkNFSeCheckParams.
  std::string_view ValorDeclarado(const std::string& aNome, std::string& aNomeAparado) const;
  std::vector<Linha> linhas_;
};

class TqbkCustomNFSe;

// One command. Descendants override RegisterParams (inherited first, then RegistrarParametro) and
// InternalExecute (inherited first, then the work, the result left with SetResponse).
class TqbkCollectionItem {
 public:
  TqbkCollectionItem();
  virtual ~TqbkCollectionItem();
  TqbkCollectionItem(const TqbkCollectionItem&) = delete;
  TqbkCollectionItem& operator=(const TqbkCollectionItem&) = delete;

  // The registration step of construction (RegisterParams, then Response cleared); runs once.
  // The command factories and AdicionarItem run it.
  void Inicializar();
  // The class name the command is known by (the type's own name, without namespaces).
  virtual std::string ClassName() const;

  TqbkParams& GetParametros() { return parametros_; }
  TqbkParams& Parametros() { return parametros_; }
  // The result of the last run; one that carries its message in a CDATA wrapper (as ExtrairCData
  // reads it) has its "&amp;amp;" read as "&amp;". A CDATA section inside a message is its text.
  virtual std::string GetResponse() const;
  std::string Response() const { return GetResponse(); }
  // The result of the last run as GetResponse gives it, handed over: the command keeps none, so
  // that a large reply passed from command to command is held once.
  std::string TomarResposta();
  // The same, a result shared with the component's last log handed over still shared.
  TqbkTextoResposta TomarTextoResposta();
  // The component of the last run; not owned.
  TqbkCustomNFSe* Componente() const { return componente_; }

  virtual void RegisterParams() {}
  // Stores the component.
  virtual void InternalExecute(TqbkCustomNFSe* aComponente);
  virtual void Execute(TqbkCustomNFSe* aComponente);

  // The command's own outside-server objects, created on first use.
  fb::platform::TqbkNFSeKarstX& GetKarstX();
  fb::platform::TqbkNFSeKarstUtils& GetKarstUtils();

 protected:
  void SetResponse(std::string aResponse) { response_ = TqbkTextoResposta(std::move(aResponse)); }
  void SetResponse(TqbkTextoResposta aResponse) { response_ = std::move(aResponse); }

 private:
  TqbkParams parametros_;
  TqbkTextoResposta response_;
  TqbkCustomNFSe* componente_ = nullptr;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> karstUtils_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstX> karstX_;
  bool inicializado_ = false;
};

// Makes a command: what a class reference and its virtual constructor did.
using TqbkFabricaComando = std::function<std::unique_ptr<TqbkCollectionItem>()>;

// The command of class T, constructed and registered.
template <typename T, typename... Args>
std::unique_ptr<T> NovoComando(Args&&... args) {
  auto item = std::make_unique<T>(std::forward<Args>(args)...);
  item->Inicializar();
  return item;
}
// The factory of class T, for a table row.
template <typename T>
TqbkFabricaComando Comando() {
  return [] { return std::unique_ptr<TqbkCollectionItem>(NovoComando<T>()); };
}

// The commands of a collection, in registration order; aliases compared without regard to case.
// The list owns its commands.
class TqbkCollectionItemsList {
 public:
  // Adds a command under an alias (a blank alias: the item's class name). With aSubstituir a
  // command already under the alias is freed and the new one appended at the end. An item
  // refused (already in the list, or alias in use without aSubstituir) is left in aItem.
  void AdicionarItem(std::unique_ptr<TqbkCollectionItem>&& aItem, const std::string& aApelido, bool aSubstituir);
  // The command of the alias (EqbkNFSeCollectionException when absent); the list keeps it.
  TqbkCollectionItem* ObterItem(const std::string& aApelido) const;
  // The aliases as comma text; an entry holding a blank, a comma or a double quote is quoted.
  std::string ObterApelidos() const;
  int Count() const { return static_cast<int>(itens_.size()); }

 private:
  int IndiceDe(std::string_view aApelido) const;
  std::vector<std::pair<std::string, std::unique_ptr<TqbkCollectionItem>>> itens_;
};

// A row of a collection's table: the alias, the command factory and the replace flag.
struct TqbkLinhaColecao {
  std::string Apelido;
  TqbkFabricaComando Fabrica;
  bool Substituir = false;
};
using TqbkLinhasColecao = std::vector<TqbkLinhaColecao>;
// A base's rows followed by a provider's own.
TqbkLinhasColecao operator+(TqbkLinhasColecao aBase, const TqbkLinhasColecao& aProprias);

class TqbkCollection {
 public:
  TqbkCollection();
  virtual ~TqbkCollection();
  TqbkCollection(const TqbkCollection&) = delete;
  TqbkCollection& operator=(const TqbkCollection&) = delete;

  // The registration step of construction (RegisterItems); runs once. The factory runs it.
  void Inicializar();
  // Base: nothing. An override that extends a base calls the inherited one first.
  virtual void RegisterItems() {}
  TqbkCollectionItemsList& GetItems() { return *itens_; }
  TqbkCollectionItem* ObterItem(const std::string& aApelido) const { return itens_->ObterItem(aApelido); }
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }

 protected:
  // Applies the rows in order: each command made by its factory and added with its flag.
  void AdicionarLinhas(const TqbkLinhasColecao& aLinhas);

 private:
  std::unique_ptr<TqbkCollectionItemsList> itens_;
  std::string name_;
  bool inicializado_ = false;
};

// The direct base of every provider collection.
class TqbkNFSeCollection : public TqbkCollection {};

// A collection given whole by its rows.
class TqbkColecaoPorLinhas : public TqbkNFSeCollection {
 public:
  explicit TqbkColecaoPorLinhas(std::function<TqbkLinhasColecao()> aLinhas) : linhas_(std::move(aLinhas)) {}
  void RegisterItems() override;

 private:
  std::function<TqbkLinhasColecao()> linhas_;
};

// Makes a collection (not yet registered): what a collection class reference did.
using TqbkFabricaColecao = std::function<std::unique_ptr<TqbkCollection>()>;
template <typename C>
TqbkFabricaColecao ClasseColecao() {
  return [] { return std::unique_ptr<TqbkCollection>(std::make_unique<C>()); };
}
// The factory of a collection made of the rows its function gives.
TqbkFabricaColecao ColecaoPorLinhas(std::function<TqbkLinhasColecao()> aLinhas);

// Collection name -> collection factory, in registration order; names compared without regard
// to case.
class TqbkCollectionFactory {
 public:
  // A blank name or a name already registered raises EqbkNFSeCollectionException.
  void RegistrarColecao(const std::string& aNome, TqbkFabricaColecao aFabrica);
  // A new collection of the name, registered (RegisterItems run), Name as passed; the caller owns
  // it. An unregistered name raises EqbkNFSeCollectionException.
  std::unique_ptr<TqbkCollection> CriarColecao(const std::string& aNome) const;
  bool Registrada(const std::string& aNome) const { return IndiceDe(aNome) >= 0; }

 private:
  int IndiceDe(std::string_view aNome) const;
  std::vector<std::pair<std::string, TqbkFabricaColecao>> registro_;
};

// The one factory of the program.
TqbkCollectionFactory& CollectionFactory();

// ==== SOAP and XML command items =================================================================

// A command whose input is an XML text in the parameter "XML".
class TqbkXMLItem : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  // The XML after the command's utility object's character treatment (accents removed when
  // aRemoverAcentos, then the characters XML 1.0 does not allow). A provider that treats its
  // texts otherwise overrides it.
  virtual std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos);
};

// The simple steps of a SOAP command given as values when it is registered (a command overrides
// only what it computes). Unset values: the service name, log prefix and kind are abstract, the
// action and template are empty, the command declares the parameter "XML" and its logs carry no
// identifier.
struct TqbkDadosSoap {
  std::optional<std::string> NomeServico = std::nullopt;
  std::optional<std::string> PrefixoArquivoLog = std::nullopt;
  std::string SoapActionName = {};
  std::string NomeArquivoTemplate = {};
  std::optional<int> TipoServico = std::nullopt;
  // The parameters the command declares (without a default) in place of "XML".
  std::optional<std::vector<std::string>> Parametros = std::nullopt;
  // ObterIdentificadorEnvio: the text of the first node this XPath selects in the request (see
  // TextoXPathEnvio).
  std::string XPathIdentificador = {};
  // The command's own time-out of the send, in milliseconds; unset: the component's TimeOut.
  std::optional<int> TimeOut = std::nullopt;
  // The roots the service answers with (local names; a root that ends with one, letter case
  // aside, is one of them: "esConsultarLoteRpsResposta"); empty: the reply is not checked.
  std::vector<std::string> RaizesResposta = {};
};

// The message a reply carries: its first element, written directly, in a CDATA section or escaped
// once, past a SOAP envelope (its header skipped) and the operation's wrappers ("*Response",
// "*Result", "*Return", "return", "outputXML"). Its local name, empty when the text holds no
// element (plain text, nothing); and its namespace, by its prefix (or the default) as declared on
// it or on the tags around it in the same text (a message in CDATA or escaped inherits none),
// empty when it has none. The text is scanned in place, never parsed or copied.
struct TqbkRaizResposta {
  std::string Nome;
  std::string Namespace;
};
TqbkRaizResposta RaizQualificadaDaMensagemResposta(std::string_view aTexto);
std::string RaizDaMensagemResposta(std::string_view aTexto);
// The namespaces a request declares anywhere in its text (escaped too), each "..._envio..." one
// with its "..._resposta..." twin, the namespace a provider that names every message answers in.
std::set<std::string> NamespacesDaRequisicao(std::string_view aTexto);

// One request/reply exchange with the city's web service, as a fixed sequence of virtual steps:
// build the request (MontarXMLEnvio), correct it with the city's "CorrigirXml", log it, send it,
// log the reply and treat it (ExecutarEnvio).
class TqbkSOAPItem : public TqbkXMLItem {
 public:
  TqbkSOAPItem() = default;
  explicit TqbkSOAPItem(TqbkDadosSoap aDados) : dados_(std::move(aDados)) {}

  // "XML", or the parameters given as values.
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual void ValidarEsquema(TqbkCustomNFSe* aComponente, const std::string& aXml);
  virtual void TratarQuebrasDeLinha(TqbkCustomNFSe* aComponente, std::string& aXml);
  virtual void EscaparXmlEnvio(TqbkCustomNFSe* aComponente, std::string& aXml);
  virtual std::string RetornaNomeServico();
  virtual std::string RetornaPrefixoArquivoLog();
  virtual std::string RetornaSoapActionName();
  virtual std::string RetornaNomeArquivoTemplate();
  virtual std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente);
  virtual int RetornaTipoServico();
  virtual std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml);
  virtual std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  // EnviarSoap with the kind, service, action and RetornaOpcoesEnvio.
  virtual std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao);
  // The per-call settings of the send: the command's own time-out, when it has one.
  virtual TqbkOpcoesEnvioSoap RetornaOpcoesEnvio();
  virtual void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao);
  virtual void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves);
  // One pointer file per key in the print pointer folder, holding the resolved text as one line;
  // all of them are on disk when it returns (fb::writeFilesAtomic), and a file that cannot be
  // written raises EqbkNFSeException naming it. An empty text writes nothing; a key that is not a
  // safe file name (see ChavePonteiroValida) writes no file and leaves an
  // EqbkNFSeXmlInvalidoServico in the exception log.
  virtual void GerarArquivosPonteiro(const std::string& aTexto, const std::vector<std::string>& aChaves);
  virtual std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The text of the XPath given as a value (empty when none is given).
  virtual std::string ObterIdentificadorEnvio(const std::string& aXml);
  // The reply as the command keeps it. Given the transport's reply itself (ExecutarEnvio's), the
  // base hands that text over instead of copying it: a reply of many MB is held once.
  virtual std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  // The roots the service answers with (the values given, by default). A reply whose message has
  // another root (no SOAP fault, no plain text) is no answer of the service: the run raises
  // EqbkNFSeComunicationServerErrorException naming the root, after the reply is logged.
  virtual std::vector<std::string> RetornaRaizesResposta();
  virtual std::string ExtrairConteudoEscapado(const std::string& aTexto);

  // The template aNomeTemplate (the city's, through LoadTemplate, without line breaks) filled with
  // the XML (escaped first when the city's EscaparXml is set).
  void FormatarTemplate(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTexto,
                        const std::string& aNomeTemplate);

  // Masks the value at the place where this command puts a secret into its request, in every log
  // and exception message of the run (RegistrarSegredoNFSe).
  void RegistrarSegredo(const fb::SecretPlace& aLocal) { fb::engine::RegistrarSegredoNFSe(aLocal); }

  const TqbkDadosSoap& GetDados() const { return dados_; }
  // The command's own time-out of the send (unset: the component's).
  void SetTimeOutEnvio(std::optional<int> v) { dados_.TimeOut = v; }
  // The roots the service answers with (RetornaRaizesResposta); empty: not checked.
  void SetRaizesResposta(std::vector<std::string> v) { dados_.RaizesResposta = std::move(v); }
  // The reply log of the last run, for the commands that run this one (empty when none was written).
  std::string ArquivoLogResposta() const { return arquivoLogResposta_; }

  // The message of a request or reply that an XPath is read from: the text itself when it loads
  // and the XPath selects something in it; else the first text or CDATA section of it that is a
  // message in which the XPath selects something (the message carried escaped or in CDATA, after
  // any other escaped text of a wrapper such as an escaped header); else ExtrairCData of it. A
  // message whose own texts hold an escaped "<" is so read whole.
  static std::string ConteudoMensagem(const std::string& aTexto, const std::string& aXPath);
  // The text of the first node the XPath selects in ConteudoMensagem; empty when none does or
  // the text does not load.
  static std::string TextoXPathEnvio(const std::string& aTexto, const std::string& aXPath);

 protected:
  std::string GetXmlEnvio() const { return xmlEnvio_; }
  void SetXmlEnvio(const std::string& v) { xmlEnvio_ = v; }
  // The request and reply logs written by the last run (empty when none was written).
  std::string GetArquivoLogEnvio() const { return arquivoLogEnvio_; }
  void SetArquivoLogEnvio(const std::string& v) { arquivoLogEnvio_ = v; }
  std::string GetArquivoLogResposta() const { return arquivoLogResposta_; }
  void SetArquivoLogResposta(const std::string& v) { arquivoLogResposta_ = v; }
  // Raises when the reply's message is not one of RetornaRaizesResposta (see there), or is of a
  // namespace that is not the request's (NamespacesDaRequisicao) nor an ABRASF one.
  void VerificarRaizResposta(const std::string& aResposta, const std::string& aRequisicao);

 private:
  TqbkDadosSoap dados_;
  std::string xmlEnvio_, arquivoLogEnvio_, arquivoLogResposta_;
  // The transport's reply while ExecutarEnvio hands it to TratarRespostaServidor.
  std::string respostaBruta_;
};

// The factory of a SOAP command of class T (TqbkSOAPItem itself or a subclass taking
// TqbkDadosSoap) whose simple steps are the values given.
template <typename T = TqbkSOAPItem>
TqbkFabricaComando ComandoSoap(TqbkDadosSoap aDados) {
  return [aDados] { return std::unique_ptr<TqbkCollectionItem>(NovoComando<T>(aDados)); };
}

// The factory of a command of class T whose city answers with one of these roots (see
// TqbkSOAPItem::RetornaRaizesResposta): a collection row that knows its city's replies.
template <typename T>
TqbkFabricaComando ComandoComRaizes(std::vector<std::string> aRaizes) {
  return [aRaizes] {
    auto item = NovoComando<T>();
    item->SetRaizesResposta(aRaizes);
    return std::unique_ptr<TqbkCollectionItem>(std::move(item));
  };
}

// The base of "GerarRegisterXml": the register XML that the print datasets load, from an issued
// NFS-e (printNFSe) or an RPS (printRPS).
class TqbkGerarRegisterXmlNFSeItem : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string RetornaXPathRegistro();
  virtual std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                           const std::string& aRpsLogEnvio);
  virtual std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // Every written form of a line break inside the document's texts becomes "|": the city's
  // marker (unless blank), "&lt;br /&gt;", "&lt;br&gt;", "<br />", the marker unescaped, CR LF,
  // LF, "\\n" and "\n" as written, and "Elt;brEgt;", without regard to case, in this order.
  virtual std::string SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // One text of the document with its line breaks as "|" (SubstituirQuebrasDeLinhaTexto).
  virtual std::string SubstituirQuebrasDeLinhaNoTexto(const std::string& aTexto, const std::string& aMarcador);
  // Whether the text holds any form SubstituirQuebrasDeLinhaNoTexto replaces (a text without one is
  // left as it is without being copied); a command that replaces other forms says so here too.
  virtual bool TemQuebraDeLinha(std::string_view aTexto, const std::string& aMarcador);

  std::string RetornaSecaoImpressao();
  std::string RetornaSecaoRegistro();

  // The XML given is let go once it is read, not given back to the parameter: for a caller that
  // holds the note itself and reads the parameter no more (the print).
  void SetDescartarXmlLido(bool aDescartar) { descartarXmlLido_ = aDescartar; }

 protected:
  // The print datasets of the component being served (not owned; null before a run or when the
  // component has none: the default section names apply).
  IPrintNfseDatasets* PrintDatasets() const { return printDatasets_; }
  // A step that has read its XML into a tree lets go of the text when it is one of the command's
  // own (the parameter's XML not to be given back, the XML with its line breaks replaced), so that
  // a note of many MB is not held as text beside its tree; any other text is left as it is. A
  // command that hands its XML to a base's step and reads it after hands the base a copy.
  void LiberarXmlLido(const std::string& aXml);

 private:
  IPrintNfseDatasets* printDatasets_ = nullptr;
  bool descartarXmlLido_ = false;
  std::string xmlDado_;
  std::string xmlComQuebras_;
};

// The line breaks of a text as the print delimiter "|" (SubstituirQuebrasDeLinha on one text),
// the marker skipped when blank; "Elt;brEgt;" only when aEltBrEgt.
std::string SubstituirQuebrasDeLinhaTexto(std::string aTexto, const std::string& aMarcador, bool aEltBrEgt = true);
// Every occurrence of `aDe` (ASCII letters without regard to case) replaced by `aPara`.
std::string SubstituirSemCaixa(std::string_view aTexto, std::string_view aDe, std::string_view aPara);

// ==== Operation dispatch =========================================================================

class TqbkNFSeAbrasf;

// The print object every dispatching component owns; the printing unit makes it.
class IqbkNfsePrint {
 public:
  virtual ~IqbkNfsePrint() = default;
  // Lets go of the texts the last load kept (see TqbkCustomNFSe::LiberarTextosRetidos).
  virtual void LiberarXmlCarregado() {}
};
using TFabricaNfsePrint = std::function<std::unique_ptr<IqbkNfsePrint>(TqbkNFSeAbrasf& aComponente)>;
// Set once at start-up by the printing unit; components created afterwards get a print object.
void DefinirFabricaNfsePrint(TFabricaNfsePrint aFabrica);

// The component as a dispatcher: every operation is a command of the city's collection, found by
// its alias.
class TqbkNFSeAbrasf : public TqbkCustomNFSe {
 public:
  TqbkNFSeAbrasf();
  ~TqbkNFSeAbrasf() override;

  // The command of the alias in the current city's collection (city settings loaded first). The
  // collection owns it: never free it nor keep it past the next lookup.
  TqbkCollectionItem* ObterComando(const std::string& aAlias) override;
  // Runs the command of the alias and returns its Response. The certificate is loaded first
  // unless the alias is RetornaStringQuebraDeLinha; a failure outside the family becomes
  // EqbkNFSeUnknownException.
  std::string ExecutarComando(const std::string& aAlias) override;
  // The same, the command's result handed over (TqbkCollectionItem::TomarTextoResposta).
  TqbkTextoResposta ExecutarComandoTomandoResposta(const std::string& aAlias);

  // The standard operations, for the older cities only (ValidarMetodoCompativel), except the
  // first two.
  virtual std::string GerarXMLPorTX2(const std::string& aArquivoTX2);
  virtual std::string AssinarXML(const std::string& aXML, const std::string& aNumeroLote);
  virtual std::string EnviarLoteRPS(const std::string& aXML);
  virtual std::string ConsultarSituacaoLoteRPS(const std::string& aProtocolo);
  virtual std::string ConsultarLoteRPS(const std::string& aProtocolo);
  virtual std::string ConsultarNFSePorRPS(const std::string& aNumeroRPS, const std::string& aSerieRPS,
                                          const std::string& aTipoRPS);
  virtual std::string ConsultarNFSe(const std::string& aNumeroNfse, const std::string& aDataInicial,
                                    const std::string& aDataFinal, const std::string& aTomadorCPFCNPJ,
                                    const std::string& aTomadorIM, const std::string& aIntermediarioRazaoSocial,
                                    const std::string& aIntermediarioCPFCNPJ, const std::string& aIntermediarioIM);
  virtual std::string CancelarNFSe(const std::string& aNumeroNFSe, const std::string& aCodigoMunicipioIBGE,
                                   const std::string& aCodigoCancelamento);
  virtual std::string ConsultarNotasTomadas(const std::string& aNomeCidade, const std::string& aDocumentoTomador,
                                            const std::string& aTomadorIM, const std::string& aDocumentoPrestador,
                                            const std::string& aIMPrestador, const std::string& aDataInicial,
                                            const std::string& aDataFinal, const std::string& aNumeroPagina,
                                            const std::string& aExtras);
  // The aliases of the current collection as comma text (settings as last loaded).
  virtual std::string ObterComandos();
  // The current collection, loaded when there is none yet (settings as last loaded).
  virtual TqbkCollection* ObterColecao();

  IqbkNfsePrint* GetNfsePrint() const { return nfsePrint_.get(); }
  void LiberarTextosRetidos() override;

 protected:
  // Keeps the collection named by the city's CollectionName (created through the factory).
  virtual void CarregarColecao();
  // The command of a standard operation, after the city check when asked.
  TqbkCollectionItem* ComandoPadrao(const std::string& aAlias, bool aValidarCidade);
  std::string ExecutarPadrao(TqbkCollectionItem* aComando);

 private:
  TqbkTextoResposta ExecutarComandoDe(const std::string& aAlias, bool aTomar);

  std::unique_ptr<TqbkCollection> colecao_;
  std::unique_ptr<IqbkNfsePrint> nfsePrint_;
};

// Section of the city file that holds its download stamp.
inline constexpr const char* kSecaoDownloadsCidades = "ULTIMODOWNLOADS3";
// Writes the download stamp ("Dia", "Hora", now) into a fresh city file, with the update-script
// version in force when one is given.
void CarimbarArquivoLocais(const std::filesystem::path& arquivo, const std::string& versaoRoteiro = "");

// ==== City keys ==================================================================================

// A key of the current city's section of the city file the component has loaded
// (GetArquivoLocaisIni, section GetCidade()); the default when no city file is loaded or the key
// is absent (a key present with an empty value is that empty value).
std::string LerChaveCidade(const TqbkCustomNFSe* aComponente, const std::string& aChave,
                           const std::string& aPadrao = std::string());
// The key of the component's environment: "<stem>Producao" or "<stem>Homologacao" by GetAmbiente().
std::string LerChaveCidadeAmbiente(const TqbkCustomNFSe* aComponente, const std::string& aRadical,
                                   const std::string& aPadrao = std::string());

}  // namespace fb::nfse
