// The NF-e web-service client: TqbkCustomNFe holds the settings (issuer, environment, mode,
// manual version, certificate, HTTP, folders), the outside-server objects it creates on first
// use, the configuration INI and the servers INI; TqbkNFe adds the recipient-XML and download
// folders, the batch limit and (elsewhere) the operations. Folders are read back absolute and end
// with "/"; "\" is accepted in every path, and a path that starts with one "\" is taken under
// the program folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/IniFile.h"
#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "fiscal/nfe/component/qbkNFeIntf.h"
#include "fiscal/nfe/model/qbkNFeData.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfe {

class TqbkNFeConverter;
class TqbkNFeXmlDestinatario;
class TqbkNFeEventos;

class TqbkCustomNFe {
 public:
  TqbkCustomNFe();
  virtual ~TqbkCustomNFe();
  TqbkCustomNFe(const TqbkCustomNFe&) = delete;
  TqbkCustomNFe& operator=(const TqbkCustomNFe&) = delete;

  // ---- settings -------------------------------------------------------------------------
  TVersaoManual VersaoManual() const { return versaoManual_; }
  virtual void SetVersaoManual(TVersaoManual v);
  TAmbienteKind Ambiente = akHomologacao;
  TModoOperacao ModoOperacao = moNormal;
  const std::string& UF() const { return uf_; }
  // A state of the UF table (ObterCodigoUF; "AN" the national environment), in any letter
  // case, stored upper-case; else EqbkCheckParams.
  virtual void SetUF(const std::string& uf);
  std::string CNPJ;
  // The file kind until set; kept as set (the main object's creation leaves it alone).
  TCertificadoKind TipoCertificado = ckFile;
  // Certificate names, one a line; assigning the whole text (SetText) once the main object
  // exists applies the names to the signing and HTTP settings and checks the certificate.
  TqbkCertStringNFe& NomeCertificado() { return nomeCertificado_; }
  std::string CaminhoCertificado, SenhaCertificado, PinCode;
  // Asks the outside layer to accept a server certificate it cannot verify; the layer only
  // does so when its own settings allow it.
  bool IgnoreInvalidCertificates = false;
  bool ConexaoSegura = false;
  std::string Proxy, Usuario, Senha;
  // Milliseconds; 0: the outside layer's default wait.
  int TimeOut = 0;
  // Stored and handed to the outside layer, which has no use for it.
  std::string HttpLibs;
  bool ValidarEsquemaAntesEnvio = false;
  bool AtualizarArquivoServidores = false;
  bool AnexarDanfePDF = false;
  static constexpr const char* kCaracteresRemoverAcentos = "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";
  std::string CaracteresRemoverAcentos = kCaracteresRemoverAcentos;
  std::string IdCSRT, CSRT;
  // Switches the request and reply logs and the link files.
  bool SalvarLogsEmDisco = true;
  std::string SectionINI;
  TOnLogEventNFe OnLog;
  TOnCheckCertificateEventNFe OnCheckCertificate;

  // Where the servers INI files are refreshed from (not kept in the configuration file): the
  // HTTPS address of the file storage (empty, the default: no refresh) and the two addresses the
  // refreshed files must name on their check line.
  std::string EnderecoAtualizacaoServidores;
  std::string PortalWebServicesProducao = "https://www.nfe.fazenda.gov.br/portal/WebServices.aspx";
  std::string PortalWebServicesHomologacao = "https://hom.nfe.fazenda.gov.br/PORTAL/WebServices.aspx";

  // Server files: written as given, read back resolved.
  std::string ArquivoServidoresHom() const;
  std::string ArquivoServidoresProd() const;
  void SetArquivoServidoresHom(const std::string& v) { arquivoServidoresHom_ = v; }
  void SetArquivoServidoresProd(const std::string& v) { arquivoServidoresProd_ = v; }

  // Folders.
  std::string DiretorioLog();
  void SetDiretorioLog(const std::string& v) { diretorioLog_ = v; }
  std::string DiretorioLogErro() const;
  void SetDiretorioLogErro(const std::string& v);
  std::string DiretorioTemplates() const;
  virtual void SetDiretorioTemplates(const std::string& v) { diretorioTemplates_ = v; }
  std::string DiretorioEsquemas() const;
  void SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = v; }
  std::string DiretorioTemporario();
  void SetDiretorioTemporario(const std::string& v);
  // The folder with the version subfolder of VersaoManual appended ("vm30/" for vm202a).
  virtual std::string ObterDiretorioTemplatesBase(const std::string& pasta) const;
  virtual std::string ObterDiretorioTemplatesUF() const;
  virtual std::string GetNamespaceNFe() const;
  std::string ObterCodigoUFEmitente() const;

  TDanfeSettings& DanfeSettings() { return *danfeSettings_; }
  TqbkEmailSettings& EmailSettings();
  std::vector<std::string>& ErrosValidador() { return errosValidador_; }
  TAuditorSettings& AuditorSettings() { return auditorSettings_; }
  std::string Versao() const;

  // ---- configuration INI ----------------------------------------------------------------
  // The INI object in use; the first read opens "nfeConfig.ini" in the program folder.
  fb::IniFile& ConfigINI();
  std::string ObterArquivoConfig(const std::string& nome) const;
  virtual void SaveConfig(const std::string& nome);
  virtual void SaveConfigContent(fb::IniFile* ini);
  virtual void LoadConfig(const std::string& nome);
  virtual void LoadConfigContent(fb::IniFile* ini);
  virtual void CheckConfig();

  // ---- outside server -------------------------------------------------------------------
  fb::platform::TqbkNFeKarstX& ObterKarstX();
  fb::platform::TqbkNFeKarstUtils& ObterKarstUtils();
  bool KarstXCriado() const { return karstX_ != nullptr; }
  void AplicarEmailSettings();
  void AplicarHttpSettings();
  void AplicarConfiguracaoAssinatura(const std::string& nomes);
  void CriarInterfaceWebService();
  TqbkNFEInterface* InterfaceWebService() const { return intf_.get(); }
  TqbkNFEInterface& ValidarArquivosServidores();
  fb::IniFile* CarregarServidoresIni();
  TNFeData& Dados() { return dados_; }
  void CheckCertificate();
  void ListarCertificados(std::vector<std::string>* lista);
  fb::DateTime GetVencimentoCertificado();
  // Refreshes both servers files when either is four hours old or more. Never raises.
  void UpdateIniServidores();
  static void CopiarArquivo(const std::string& origem, const std::string& destino);

  // The DANFE print object, created on first use.
  IqbkNFeDanfe& ObterDanfe();
  // Rebuilds the DANFE parameter list ("Key=Value" lines) from DanfeSettings.
  virtual void ObterParametrosDanfe(bool logotipoDesligado);
  // The parameter list's text, one line each, as the DANFE object receives it.
  std::string ParametrosDanfe() const;
  // A template file: the setting when it names an existing file, else found under the templates'
  // "Danfe" folder, else the default file there; none raises.
  virtual std::string VerificarArquivosDanfe(const std::string& descricao, const std::string& arquivo,
                                             const std::string& arquivoPadrao);

  // ---- operation skeleton, logs and schema validation ------------------------------------
  // Writes a request or reply as one whole document into DiretorioLog (an existing file of that
  // name is replaced); the name defaults to NomearLog (kind, identifier). Fires OnLog once per
  // file. Nothing is written while SalvarLogsEmDisco is off. Returns the path written. A file
  // that cannot be written raises EqbkLogException over the write's failure (nested).
  std::string GravarLog(const std::string& conteudo, const std::string& tipo, const std::string& nomeArquivo,
                        const std::string& id);
  // "<identifier>-<kind>.xml".
  std::string NomearLog(const std::string& tipo, const std::string& id);
  // A request template: built in for vm50a and vm60, a file of the state's template folder before.
  virtual std::string ObterTemplate(const std::string& nomeTemplate);
  // The schema file that "Mapping.txt" of DiretorioEsquemas maps to a command.
  std::string ValidarXML(const std::string& comando);
  void ValidarEsquema(const std::string& xml, const std::string& comando);
  // The component's own folder under DiretorioTemporario: a subfolder of its own, removed with
  // the component, when the setting is the layer's temporary folder; else the setting itself.
  std::string PastaTemporariaTrabalho();

  // The save dialog's chooser (qbkNFeType.h); without one nothing is chosen.
  using TDialogoSalvarArquivo = fb::nfe::TDialogoSalvarArquivo;
  using TEscolherArquivo = fb::nfe::TEscolherArquivo;
  TEscolherArquivo EscolherArquivo;

 protected:
  virtual void CarregarConfiguracoes(fb::IniFile& ini);
  virtual void SalvarConfiguracoes(fb::IniFile& ini);
  // The simplified-DANFE flag of the "DANFE" section (a property of TqbkNFe only).
  virtual bool DanfeSimplificadoConfig() const { return false; }
  virtual void SetDanfeSimplificadoConfig(bool) {}
  // The folder default for an empty setting, under the program folder.
  std::string PastaPadrao(const std::string& nome) const;
  std::string ResolverPastaVersionada(const std::string& valor, const std::string& padrao) const;
  // Runs a configuration step with the INI object given, then holds a new in-memory object.
  void UsarIniTemporario(fb::IniFile* ini, bool salvar);
  // A template argument applied to the portrait and landscape templates (the simplified DANFE's
  // rules checked).
  void ValidarModeloDanfe(const std::string& modelo, const std::string& xml);
  // An XML argument as the DANFE object takes it: the XML text, or the content of the file it
  // names (read as the same text given in its place; a file that is not there or cannot be read
  // is refused with EqbkNFeException).
  std::string ObterXmlImpressao(const std::string& xml);
  // An XML argument that names a file: one line holding no tag.
  static bool NomeDeArquivoXml(const std::string& xml);
  // Replaces the line of that key, or adds it.
  void DefinirParametroDanfe(const std::string& chave, const std::string& valor);
  std::string ValorParametroDanfe(const std::string& chave) const;
  // A template argument: an existing file (relative names under the program folder, any letter
  // case), else as given.
  std::string ResolverModelo(const std::string& modelo) const;
  std::vector<std::pair<std::string, std::string>> parametrosDanfe_;

  TVersaoManual versaoManual_ = vm60;
  std::string uf_;
  std::string arquivoServidoresHom_, arquivoServidoresProd_;
  std::string diretorioLog_, diretorioLogErro_, diretorioTemplates_, diretorioEsquemas_, diretorioTemporario_;
  TqbkCertStringNFe nomeCertificado_;
  std::unique_ptr<TDanfeSettings> danfeSettings_;
  std::unique_ptr<TqbkEmailSettings> emailSettings_;
  std::vector<std::string> errosValidador_;
  TAuditorSettings auditorSettings_;
  std::unique_ptr<fb::IniFile> configIniProprio_;
  std::unique_ptr<fb::IniFile> servidoresIni_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> karstUtils_;
  std::unique_ptr<fb::platform::TqbkNFeKarstX> karstX_;
  std::unique_ptr<IqbkNFeDanfe> danfe_;
  TNFeData dados_;
  std::unique_ptr<TqbkNFEInterface> intf_;
  fb::platform::ScratchFolder pastaTemporaria_{"nfe"};
};

class TqbkNFe : public TqbkCustomNFe {
 public:
  TqbkNFe();
  ~TqbkNFe() override;

  void SetVersaoManual(TVersaoManual v) override;
  void SetDiretorioTemplates(const std::string& v) override;

  std::string DiretorioXmlDestinatario() const;
  void SetDiretorioXmlDestinatario(const std::string& v);
  std::string DiretorioDownloads() const;
  void SetDiretorioDownloads(const std::string& v);
  // KB.
  int MaxSizeLoteEnvio = 500;
  bool DanfeSimplificado = false;
  TOnXmlDestinatarioEvent OnXmlDestinatario;
  TOnXmlCanDestinatarioEvent OnXmlCanDestinatario;
  TOnDownloadNFeEvent OnDownloadNFe;

  void SaveConfig(const std::string& nome) override;
  void SaveConfigContent(fb::IniFile* ini) override;
  void LoadConfig(const std::string& nome) override;
  void LoadConfigContent(fb::IniFile* ini) override;
  void CheckConfig() override;

  virtual void AtualizarDadosNFe();
  virtual void ValidarVersaoEsquema(const std::string& esquema);
  TqbkNFeConverter& ObterConverter();

  // ---- signing, sending and consulting notes ---------------------------------------------
  // Signs the notes of a batch (at most 50), in order; the signed notes run together.
  virtual std::string AssinarNota(const std::string& loteNotas);
  // Sends a batch of signed notes; returns the reply. With SalvarLogsEmDisco the send log is
  // linked to each note's key and to the reply's receipt (link files of DiretorioXmlDestinatario).
  virtual std::string EnviarNF(const std::string& numeroLote, const std::string& loteNotas, bool envioCompactado);
  // Query of a receipt (15 digits); the recipient XML of the authorised and denied notes is
  // written when the batch was processed.
  std::string ConsultarRecibo(const std::string& recibo);
  // Query of a note by its key; the recipient XML is written when the note was sent from here.
  std::string ConsultarNF(const std::string& chave);
  // The recipient XML of a key from a send log and a reply log (file names in DiretorioLog,
  // paths, or the texts); written to the destination file when one is named and logs are kept.
  std::string GerarXMLEnvioDestinatario(const std::string& chave, const std::string& logEnvio,
                                        const std::string& logRetorno, const std::string& arquivoDestino);
  virtual std::string ObterTemplateAssinatura(const std::string& nota);
  std::string CalcularHashCSRT(const std::string& chave, const std::string& codigo);
  void ValidarTipoEmissao(const std::string& documento);
  // Blanks pairs inside KeyInfo and SignatureValue, the first bare declaration and every CR LF
  // taken out of a signed text.
  static std::string LimparAssinatura(const std::string& xml);

  // ---- DANFE and e-mail ------------------------------------------------------------------
  // An XML argument is an XML text or the name of an XML file throughout.
  void ImprimirDanfe(const std::string& xml, const std::string& impressora, const std::string& modelo);
  // Without a file name the chooser (EscolherArquivo) is asked; without a name nothing is exported.
  void ExportarDANFE(const std::string& id, const std::string& xml, const std::string& modelo, int formato,
                     const std::string& arquivo, bool logotipoDesligado);
  void EditarModeloDanfe(const std::string& id, const std::string& xml, const std::string& modelo);
  void ValidarEmailSettings();
  // Mails the configured recipient (else the sender) without attachment; the empty text on success,
  // else the failure. Never raises.
  std::string TestarEmailConfig();
  // Mails the recipient XML of a key (rebuilt from the logs when they are given, else taken from
  // DiretorioXmlDestinatario) and, with AnexarDanfePDF, its DANFE; no temporary file is left.
  void EnviarNotaDestinatario(const std::string& chave, const std::string& logEnvio, const std::string& logRetorno);
  // Mails the files given: the DANFE PDF, the XML, further files separated by commas.
  void EnviarNotaDestinatarioAnexos(const std::string& pdf, const std::string& xml, const std::string& outros);
  void EnviarNotaCanceladaDestinatario(const std::string& chave, const std::string& logEnvio,
                                       const std::string& logRetorno, const std::string& destinatario);

  // ---- events --------------------------------------------------------------------------------
  // The events object, created on first use with the component's outside objects.
  TqbkNFeEventos& ObterEventos();
  // Copies the component's settings into the events object.
  virtual void ConfigurarEventos();
  std::string CancelarNFeEvento(const std::string& chave, const std::string& protocolo, const std::string& justificativa,
                                const std::string& dataHora, int sequencia, const std::string& fuso,
                                const std::string& lote);
  std::string EnviarCCe_param(const std::string& chave, const std::string& texto, const std::string& dataHora,
                              const std::string& cOrgao, const std::string& lote, int sequencia, const std::string& fuso);
  std::string EnviarManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& documento,
                                             const std::string& justificativa, const std::string& dataHora,
                                             int sequencia, const std::string& fuso, const std::string& cOrgao);
  virtual std::string GerarIdCCe(const std::string& chave, int sequencia);
  std::string GerarXMLCCeDestinatario(const std::string& id, const std::string& logEnvio,
                                      const std::string& logRetorno, const std::string& arquivoSaida);
  std::string GerarXMLCancelamentoDestinatario(const std::string& chave, const std::string& logEnvio,
                                               const std::string& logRetorno, const std::string& arquivoSaida);
  // The recipient file of a registered recipient's manifest of kind `tipo` (1 to 4), composed
  // from the event and the answer that registered it (each a log file or a text holding the
  // element), written as EnviarManifestacaoDestinatario writes it; returns its text.
  std::string GerarXMLManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& logEnvio,
                                               const std::string& logRetorno);
  // A correction-letter file (relative names under the program folder, any letter case), or a
  // key whose "<key>-cce.xml" of DiretorioXmlDestinatario is sent.
  void EnviarCCeDestinatario(const std::string& arquivoOuChave);
  virtual void ImprimirCCe(const std::string& xml, const std::string& impressora);
  virtual void VisualizarCCe(const std::string& xml);
  virtual void EditarModeloCCe(const std::string& xml);
  virtual void ExportarCCe(const std::string& xml, const std::string& arquivo);
  [[noreturn]] void ConsultarNFeDestinadas();
  [[noreturn]] void DownloadNFe(const std::string& id, const std::string& cOrgao);

  // ---- number-range voiding ------------------------------------------------------------------
  std::string CalculaChaveInutilizacao(const std::string& ano, const std::string& cnpj, const std::string& modelo,
                                       const std::string& serie, const std::string& inicio, const std::string& fim);
  // The log file a voiding of the range writes its request to ("ped-inu", before sending) or its
  // answer ("inu"); a later voiding of the same range writes the same files again.
  std::string ArquivoLogInutilizacao(const std::string& tipo, const std::string& ano, const std::string& cnpj,
                                     const std::string& modelo, const std::string& serie, const std::string& inicio,
                                     const std::string& fim);
  // The Id argument is not read: the computed Id takes its place.
  std::string InutilizarNF(const std::string& id, const std::string& ano, const std::string& cnpj,
                           const std::string& modelo, const std::string& serie, const std::string& inicio,
                           const std::string& fim, const std::string& justificativa);

 protected:
  void CarregarConfiguracoes(fb::IniFile& ini) override;
  void SalvarConfiguracoes(fb::IniFile& ini) override;
  void SecaoPadrao();
  // The builder's template and folders; with `anunciar` each file written fires OnXmlDestinatario.
  void PrepararXmlDestinatario(TqbkNFeXmlDestinatario& x, bool anunciar);
  // `retorno`: the text of the log `nomeLog`, when the caller holds it (read in place of the file).
  void GerarXMLDestinatarioAutomatico(const std::string& recibo, const std::string& nomeLog,
                                      const std::string* retorno = nullptr);
  void GerarXMLDestinatarioConsulta(const std::string& chave, const std::string& nomeLog);
  std::string PrepararRespTecnico(const std::string& lote);
  std::string ValidarLoteParaEnvio(const std::string& numeroLote, const std::string& loteNotas);
  void ValidarTamanhoArquivoEnvio(const std::string& loteNotas);
  // A link file "env-lot=<send log>" named by a receipt or key (digits only).
  void GravarLink(const std::string& numero, const std::string& nomeLogEnvio);
  void AjustarParametrosDanfe(const std::string& xml, const std::string& modelo, bool logotipoDesligado);
  // A key that names temporary and recipient files: a plain file name.
  void ValidarChaveArquivo(const std::string& chave);
  void EnviarEmail(const std::string& destinatarios, const std::vector<std::string>& anexos);
  bool DanfeSimplificadoConfig() const override { return DanfeSimplificado; }
  void SetDanfeSimplificadoConfig(bool v) override { DanfeSimplificado = v; }

  std::string diretorioXmlDestinatario_, diretorioDownloads_;
  std::unique_ptr<TqbkNFeConverter> converter_;
  std::unique_ptr<TqbkNFeEventos> eventos_;
};

}  // namespace fb::nfe
