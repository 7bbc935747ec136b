// The CT-e web-service client TqbkCTe: the settings of TqbkCustomCTe plus the manual version, the
// operation mode (which chooses the servers files), the batch limit, the DACTE print settings, the
// service taker's folder, the configuration check and the hand-over of its settings to the events
// object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fiscal/cte/qbkCustomCTe.h"

namespace fb::cte {

class TqbkCTe;
class TqbkCTeDacte;

// The DACTE print settings.
class TDacteSettings {
 public:
  explicit TDacteSettings(TqbkCTe* owner);
  virtual ~TDacteSettings();

  std::string ModeloRetrato = "retrato.rtm";
  std::string ModeloPaisagem = "paisagem.rtm";
  std::string ModeloRTMCCe = "modeloCCe.rtm";
  int QtdeCopias = 1;
  std::string LogotipoEmitente;
  std::string FraseHomologacao = "SEM VALOR FISCAL";
  std::string FraseContingencia = "DACTE em Contingência - impresso em decorrência de problemas técnicos";
  std::string LineDelimiter;
  // The version text of the owner's manual version.
  std::string Versao;

  // The file of a print model: an empty name, or one naming an existing file, as it is; else the
  // name in the model folder ("cce/Impressao/" of the templates for "ModeloRTMCCe", the version's
  // "Dacte/" folder for the others, found without regard to case); else EqbkCTeException
  // `Arquivo de %s não encontrado: "%s"`.
  virtual std::string ResolverCaminhoModelo(const std::string& tipo, const std::string& arquivo);

 private:
  TqbkCTe* owner_;
};

// What ConfigurarEventos hands the events object.
struct TConfiguracaoEventosCTe {
  TVersaoManualCTe VersaoManualCTe = vm300;
  std::string CNPJ;
  TAmbienteKind Ambiente = akHomologacao;
  std::string UF;
  std::string ArquivoServidoresHom, ArquivoServidoresProd;
  std::string DiretorioEsquemas, DiretorioTemplates, DiretorioXmlTomadorServico, DiretorioLog;
  TCertificadoKind TipoCertificado = ckFile;
  bool ValidarEsquemaAntesEnvio = false;
  std::string CaminhoCertificado, SenhaCertificado;
  // The text of NomeCertificado (the events object selects the certificate with it).
  std::string NomeCertificado;
  std::string MappingFileNameCCe;
  TOnLogCTe OnLog;
  TOnXmlEveDestinatarioEvent OnXmlEveDestinatario;
  // Logs off in the component: the events write no log and no recipient file either.
  bool LogConteudoAtivo = true;
  // Correction-letter print settings.
  int QtdeCopias = 1;
  std::string LogotipoEmitente, ModeloRTMCCe, LineDelimiter;
  // E-mail settings.
  std::string EmailRemetente, EmailDestinatario, ServidorSmtp, Usuario, Senha, Assunto, Mensagem, CCo, CC;
  int Porta = 0;
  bool Autenticacao = false;
  int TimeOut = 0;
  bool ConteudoHtml = false;
};

// The part of the events object the component drives.
class IqbkCTeEventosConfig {
 public:
  virtual ~IqbkCTeEventosConfig() = default;
  virtual void Configurar(const TConfiguracaoEventosCTe& c) = 0;
  virtual void SetVersaoManualCTe(TVersaoManualCTe v) = 0;
  virtual void SetDiretorioXmlTomadorServico(const std::string& pasta) = 0;
  // The EPEC contingency: the signature of a CT-e or of an EPEC event, the EPEC event of a signed
  // CT-e (with the contingency's date and justification) and its send (the answer).
  virtual std::string AssinarEPEC(const std::string& xml) = 0;
  virtual std::string MontarEPEC(const std::string& xml, const std::string& dhEvento, const std::string& xJust) = 0;
  virtual std::string EnviarEPEC(const std::string& assinado) = 0;
  // The cancellation by event (answer and the names of its request and answer logs handed back)
  // and the correction letter of a key (the answer). Without them, EqbkCTeException says the
  // events are not available.
  virtual void CancelarCTEvento(const std::string& chave, const std::string& protocolo, const std::string& justificativa,
                                const std::string& dhEvento, const std::string& nSeqEvento, std::string& resposta,
                                std::string& logPedido, std::string& logResposta);
  virtual std::string EnviarCCe(const std::string& chave, const std::string& dhEvento, const std::string& nSeqEvento,
                                const std::string& detalhe, const std::string& reservado1, const std::string& reservado2);
  // The correction letter's print: the parameter text and the recipients' XML the next report
  // operation works on, then the operation. Without them, EqbkCTeException says the events are
  // not available.
  virtual void DefinirImpressaoCCe(const std::string& parametros, const std::string& xml);
  virtual void ImprimirCCe();
  virtual void VisualizarCCe();
  virtual void ExportarCCe();
  virtual void EditarModeloCCe();
  // The recipients' procEventoCTe of an event the authority holds registered (the event and its
  // answer as texts), written as the event's send writes it on its success (kind: 0 EPEC, 1
  // correction letter). Without it, EqbkCTeException says the events are not available.
  virtual std::string GravarXmlEventoRegistrado(const std::string& chave, const std::string& evento,
                                                const std::string& resposta, int tipo);
  // The events object's last request and answer logs.
  virtual std::string UltimoLogEnvioEventos() const { return {}; }
  virtual std::string UltimoLogRetornoEventos() const { return {}; }
};

// Makes the events object with the component's server objects (installed by the program that
// links the events object; none: ConfigurarEventos raises).
using TFabricaEventosCTe = std::function<std::unique_ptr<IqbkCTeEventosConfig>(
    fb::platform::TqbkCTeKarstX&, fb::platform::TqbkCTeKarstUtils&)>;
void DefinirFabricaEventosCTe(TFabricaEventosCTe fabrica);

class TqbkCTe : public TqbkCustomCTe {
 public:
  TqbkCTe();
  ~TqbkCTe() override;

  void PreencherLocalList() override;

  // KB.
  int MaxSizeLoteEnvio = 500;
  bool AnexarDactePDF = true;
  bool AtualizarArquivoServidores = true;
  TOnGenerateXMLTomadorServico OnGenerateXMLTomadorServico;
  TOnXmlcanDestinatarioEvent OnXmlcanDestinatario;
  TOnXmlEveDestinatarioEvent OnXmlEveDestinatario;

  TVersaoManualCTe VersaoManual() const { return versaoManual_; }
  // Also the DACTE settings' version text and the events object's version.
  void SetVersaoManual(TVersaoManualCTe v);
  TDacteSettings& DacteSettings() { return *dacteSettings_; }

  const std::string& UF() const { return Local(); }
  void SetUF(const std::string& v) { SetLocal(v); }

  TModoOperacao ModoOperacao() const { return modoOperacao_; }
  // Re-points both servers files at the mode's files, in the folders they name (every call).
  void SetModoOperacao(TModoOperacao m);

  const std::string& MappingFileNameCCe() const { return mappingFileNameCCe_; }
  void SetMappingFileNameCCe(const std::string& v);

  // The service taker's folder: the reader normalises the stored folder and creates it (one
  // level); the setter, on a change, resolves it, creates it with its parents and hands it to
  // the events object.
  std::string DiretorioXmlTomadorServico();
  void SetDiretorioXmlTomadorServico(const std::string& v);

  // The schema folder of the manual version ("<DiretorioEsquemas><version>/").
  std::string ObterDiretorioEsquemasVersao() const;
  std::string GetNamespace() const { return "http://www.portalfiscal.inf.br/cte"; }

  // ---- servers files ---------------------------------------------------------------------
  // Where the servers files are refreshed from (settings of the program, not of cteConfig.ini):
  // the HTTPS address of the file storage (empty, the default: no refresh) and the portal
  // addresses the production and homologation files must name on their line "endereco=".
  std::string EnderecoAtualizacaoServidores;
  std::string PortalServidoresProducao = "https://www.cte.fazenda.gov.br/portal/webServices.aspx";
  std::string PortalServidoresHomologacao = "https://hom.cte.fazenda.gov.br/portal/webServices.aspx";
  // With AtualizarArquivoServidores on: when either servers file of the current mode is 4 hours
  // old or more (a missing one is old), both are downloaded again ("cteServidoresProd.zip" and
  // "cteServidoresHom.zip" of the storage's "ini-servidores/cte/") and replaced together, only
  // when both name their portal; their dates are then renewed. Never raises.
  void UpdateIniServidores();
  std::string ObterUrlRecepcao() { return ObterUrlServico("CTeRecepcao"); }
  std::string ObterUrlRecepcaoSinc() { return ObterUrlServico("CTeRecepcaoSinc"); }
  std::string ObterUrlRetRecepcao() { return ObterUrlServico("CTeRetRecepcao"); }
  std::string ObterUrlCancelamento() { return ObterUrlServico("CTeCancelamento"); }
  std::string ObterUrlInutilizacao() { return ObterUrlServico("CTeInutilizacao"); }
  std::string ObterUrlConsulta() { return ObterUrlServico("CTeConsulta"); }

  // ---- requests ----------------------------------------------------------------------------
  // The template of the manual version and state: "<DiretorioTemplates><version>/<Local>/<name>",
  // found without regard to case; a missing one raises EqbkCTeException
  // "Arquivo de template não encontrado: %s" with DiretorioLogErro.
  std::string CarregarTemplate(const std::string& arquivo) override;
  // A SOAP envelope template filled with the state code, the first four characters of the version
  // text and the body (FormatarEnvelope: values as they are; a missing placeholder raises).
  std::string MontarEnvelope(const std::string& templateSoap, const std::string& corpo);
  // The schema file that section "ValidarXML" of the mapping file (MappingFileName in the version's
  // schema folder, found without regard to case) gives for a command. A missing mapping file
  // raises EqbkCTeFileNotFoundException, a command without a schema EqbkCTeCheckParams; both
  // whether or not validation is on.
  std::string ObterArquivoEsquema(const std::string& comando);
  // A document holding "schemaLocation" is validated by ValidarEsquema, any other against the
  // command's schema (ObterArquivoEsquema first, then ValidarEsquemaArquivo).
  void ValidarEsquemaComando(const std::string& xml, const std::string& comando);
  // The version the document declares (versao="3.00", "2.00", "1.04", "1.03", tried in that
  // order; none: vm300).
  TVersaoManualCTe ObterVersaoXML(const std::string& xml) const;
  // The document's version must be VersaoManual, or vm200 under vm200a, or vm300 under vm300a;
  // else EqbkCTeVersaoManualException.
  void ValidarVersaoXML(const std::string& xml);
  // The SOAP call of a service: the envelope posted to the URL with the service's SOAP action,
  // the reply (or the result element's content) coming back. The WSDL path goes to the layer as
  // the namespace argument.
  std::string ChamarServicoCTe(const std::string& url, const std::string& envelope, const std::string& wsdl,
                               const std::string& resultado, const std::string& acao);

  // ---- issuing ----------------------------------------------------------------------------
  // The 44-digit access key (CalcularChave with the values by their meaning); failures raise
  // EqbkCTeException.
  std::string CalculaChave(const std::string& cUF, const std::string& dataEmissao, const std::string& cnpj,
                           const std::string& modelo, const std::string& serie, const std::string& numero,
                           const std::string& codigoNumerico, const std::string& tpEmis);
  // Signs every CT-e of a batch (1 to 50, no key twice) as "assinar_ct.xml" wraps it, after the
  // contingency checks (vm104, vm200) and with the QR code (vm300a); the caller's text is left
  // normalised. With ValidarEsquemaAntesEnvio on, each signed CT-e is validated against the CT-e
  // schema beside the batch's on the parse that signed it. A batch already holding a signature
  // comes back as it is. Failures raise EqbkCTeException.
  virtual std::string AssinarCT(std::string& lote);
  // The checks before a batch goes out: certificate, batch number, size, signature, schema (and
  // the modal's under vm300 and vm300a). Failures raise EqbkCTeSchemaValidationException.
  std::string ValidarLoteParaEnvio(const std::string& numeroLote, const std::string& lote);
  // Sends a batch ("idLote" empty or "0" gets the number); logs "env-lot" and "rec", the
  // references of its CT-e and of the receipt. Returns the answer.
  virtual std::string EnviarCT(const std::string& numeroLote, const std::string& lote);
  // Sends the first CT-e of a signed batch to the synchronous reception (vm300a only), packed
  // (GZip, then Base64); logs "env-lot", "env-lot-sinc" and "ret-env-lot-sinc" named by the key,
  // and the taker's file of an authorised CT-e (cStat 100). Returns the reply as it came.
  virtual std::string EnviarCTSincrono(const std::string& lote);
  // Signs the element the first Id attribute names (none: the whole document), or the given
  // element with that Id, the signature last in its parent; the text is replaced by the signed
  // one. Failures raise EqbkCTeSignatureException.
  virtual void AssinarXml(std::string& xml);
  virtual void AssinarXml(std::string& xml, const std::string& elemento);
  // The EPEC contingency through the events object (ConfigurarEventos first): the signature of a
  // CT-e or of an EPEC event (failures raise EqbkCTeSignatureException), the EPEC event of a
  // signed CT-e, and its send (failures of these two as they come).
  virtual std::string AssinarEPEC(const std::string& xml);
  std::string MontarEPEC(const std::string& cte, const std::string& dhCont, const std::string& xJust);
  std::string EnviarEPEC(const std::string& epec);
  // ---- ending and amending an issued CT-e ---------------------------------------------------
  // The cancellation service of the layouts before 3.00 ("infCanc" signed, command
  // "CANCELAMENTO"); logs "ped-can" and "can"; with logs on, an answer 101 writes the recipients'
  // "<key>-can.xml". Every failure raises EqbkCTeException.
  std::string CancelarCT(const std::string& chave, const std::string& protocolo, const std::string& justificativa);
  void ValidarParametrosCancelamento(const std::string& chave, const std::string& justificativa,
                                     const std::string& protocolo);
  // The cancellation by event through the events object (the justification trimmed); its logs
  // become UltimoLogEnvio and UltimoLogRetorno; with logs on, an answer 135 writes "<key>-can.xml".
  std::string CancelarCTEvento(const std::string& chave, const std::string& protocolo,
                               const std::string& justificativa, const std::string& dhEvento,
                               const std::string& nSeqEvento);
  // Voids the numbers from the first to the last of a series ("infInut" signed, command
  // "INUTILIZACAO"); logs "ped-inu" (before the request leaves) and "inu" (once the answer came)
  // named by the voiding id; with logs on, an answer 102
  // writes "<voiding id>-inut.xml" in the taker folder (a failed write only leaves a line in the
  // error log). Returns the answer.
  std::string InutilizarCT(const std::string& ano, const std::string& cnpj, const std::string& modelo,
                           const std::string& serie, const std::string& numeroInicial, const std::string& numeroFinal,
                           const std::string& justificativa);
  // The log file of a kind ("ped-inu", "inu") that a voiding of the range writes in DiretorioLog.
  std::string ArquivoLogInutilizacao(const std::string& tipo, const std::string& cnpj, const std::string& modelo,
                                     const std::string& serie, const std::string& numeroInicial,
                                     const std::string& numeroFinal);
  // cUF, CNPJ, model, series (3), first number (9), last number (9): the voiding id.
  std::string MontarIdInutilizacao(const std::string& cnpj, const std::string& modelo, const std::string& serie,
                                   const std::string& numeroInicial, const std::string& numeroFinal) const;
  void ValidarParametrosInutilizacao(const std::string& id, const std::string& ano, const std::string& cnpj,
                                     const std::string& modelo, const std::string& serie,
                                     const std::string& justificativa);
  // The correction letter of a key with the detail the CC-e dataset adapter built.
  std::string EnviarCCe(const std::string& chave, const std::string& dhEvento, const std::string& detalhe,
                        const std::string& nSeqEvento);

  // Queries a receipt (15 characters); logs "ped-rec" and "pro-rec", and the taker's files of the
  // processed batch. Returns the answer.
  std::string ConsultarRecibo(const std::string& recibo);
  // Queries the situation of a CT-e by its key (44 digits; service "CTeConsulta" of the servers
  // file): the answer, with the CT-e's protocol and the events the authority holds for the key
  // (procEventoCTe). Logs "ped-sit" and "sit" named by the key. Failures raise EqbkCTeException.
  std::string ConsultarCT(const std::string& chave);
  // The recipients' file of an event the authority holds registered for the key (the eventoCTe
  // and its retEventoCTe, as texts), written where and when the event's own send writes it: the
  // cancellation's "<key>-can.xml", the correction letter's "<key>-cce.xml", the EPEC's
  // "<key>-epec.xml" (with logs on, only a 44-digit key names a file). Another type writes
  // nothing. Returns the XML written, empty when none was.
  std::string GravarXmlEventoRegistrado(const std::string& chave, const std::string& tpEvento,
                                        const std::string& evento, const std::string& resposta);
  std::string ExtrairRecibo(std::string_view resposta);
  std::string ExtrairProtocolo(std::string_view resposta);
  // The value of the first Id attribute of the text.
  static std::string ObterIdReferencia(const std::string& xml);
  // "chCTe=<key>&tpAmb=<tpAmb>", with "&sign=<signature of the key>" under tpEmis 4 and 5.
  std::string MontarUrlQrCode(const std::string& xml);

  // ---- the service taker's files and e-mail ------------------------------------------------
  // With LogConteudoAtivo on: the reference file named by a 44-digit key or a 15-digit receipt in
  // the taker folder, one line "env-lot=" + the send log's name (replaced when it exists). Any
  // other number names no file.
  void GravarReferenciaLog(const std::string& numero, const std::string& logEnvio);
  // With LogConteudoAtivo on: the reference file of every CT-e of the send log (in DiretorioLog).
  void GravarReferenciasLote(const std::string& logEnvio);
  // With LogConteudoAtivo on and a reference file for the key (synchronous) or the receipt: the
  // taker's "<key>-cte.xml" from the send log and the answer log (a name in DiretorioLog), of
  // which only the answer's own parts are read (see RetornoProprio).
  void GerarXMLDestinatario(bool sincrono, const std::string& chave, const std::string& logResposta,
                            const std::string& recibo);
  // The parts of a synchronous send's answer (the key's own protocol) or of a receipt's answer
  // (its own receipt and protocols) the taker's file is made from, as one text whose elements
  // carry no prefix: no comment, CDATA text or element elsewhere in the answer reaches the file.
  static std::string RetornoProprio(const std::string& resposta, const std::string& chave);
  // The taker's cteProc of a key from a send log and a receipt or situation query log (each a full
  // path, a name in DiretorioLog or the text itself), written to the target file; returns it.
  std::string GerarXMLEnvioTomadorServico(const std::string& chave, const std::string& logEnvio,
                                          const std::string& logConsulta, const std::string& arquivoDestino);
  // The cancellation recipients' file of a key from the request and answer logs (the event form
  // when the request holds "110111"): saved to the target file, or without one (logs on, a
  // 44-digit key) to "<taker folder><key>-can.xml", then OnXmlcanDestinatario. Returns the XML.
  std::string GerarXmlCancelamentoDestinatario(const std::string& chave, const std::string& logPedido,
                                               const std::string& logRetorno, const std::string& arquivoDestino = {});
  // E-mails the taker's CT-e of a key (from the logs when given, else from the taker folder with
  // its cancellation, EPEC, correction-letter and multimodal files) and, with AnexarDactePDF, its
  // DACTE as PDF, to EmailSettings().EmailDestinatario. Every send works on fresh copies in a
  // folder of its own under DiretorioTemporario, removed afterwards. Returns true when sent.
  bool EnviarConhecimentoTomador(const std::string& chave, const std::string& logEnvio = {},
                                 const std::string& logConsulta = {});

  // ---- DACTE and correction-letter printing (the print engine installed as the process's
  // report renderer) -------------------------------------------------------------------------
  // The XML argument is a text or the name of a file holding it (read once, first). A model
  // argument naming an existing file replaces both DACTE models. Failures raise
  // EqbkCTeException with DiretorioLogErro, except the version check's
  // EqbkCTeVersaoManualException, which passes as it is.
  void ImprimirDACTE(const std::string& xml, const std::string& modelo, const std::string& impressora);
  // Format 1: PDF, 2: the print engine's HTML. A format other than 1 becomes FormatoExportacao.
  virtual void ExportarDACTEParaPDF(const std::string& xml, const std::string& modelo, const std::string& arquivo,
                                    int formato);
  void EditarModeloDACTE(const std::string& xml, const std::string& modelo);
  // The correction letter (the recipients' procEventoCTe of the CC-e) through the events object,
  // made on first use and working with the settings of its last configuration. A model argument
  // naming an existing file is the letter's model. Failures raise EqbkCTeCCeException (the
  // export: EqbkCTeException) with DiretorioLogErro; EqbkCTeVersaoManualException passes.
  virtual void ImprimirCCe(const std::string& xml, const std::string& modelo, const std::string& impressora);
  virtual void VisualizarCCe(const std::string& xml, const std::string& modelo);
  virtual void ExportarCCe(const std::string& xml, const std::string& modelo, const std::string& arquivo, int formato);
  virtual void EditarModeloCCe(const std::string& xml, const std::string& modelo);

  // The print-parameter list ("key=value" lines, keys without regard to case) rebuilt from
  // DacteSettings and the folders: QtdeCopias, ModeloRetrato, ModeloPaisagem, LogotipoEmitente,
  // FraseContingencia, FraseHomologacao, VersaoManual, MappingFileName, MappingFileNameCCe,
  // LineDelimiter, ModeloRTMCCe; empty models resolved from "Retrato.rtm", "Paisagem.rtm" and
  // "modeloCCe.rtm". A model that cannot be resolved raises EqbkCTeException.
  void PrepararParametrosImpressao();
  const fb::StringList& ParametrosImpressao() const { return parametrosImpressao_; }
  // The value of a line (a name without regard to case): replaced, written with this name;
  // added when missing; an empty value removes the line.
  void DefinirParametroImpressao(const std::string& nome, const std::string& valor);
  // The models, mapping files and print version for the XML's manual version (the DACTE's and the
  // correction letter's rules); a model of the user's own instead runs ValidarVersaoXML.
  void AjustarParametrosVersaoDacte(const std::string& xml);
  void AjustarParametrosVersaoCCe(const std::string& xml);
  // The DACTE print object, made on first use with this component's server and utility objects.
  TqbkCTeDacte& Dacte();

  // Eight checks in order, the first failure raising EqbkCTeException.
  virtual void CheckConfig();
  // Copies the settings into the events object, made on first use.
  virtual void ConfigurarEventos();
  IqbkCTeEventosConfig* Eventos() const { return eventos_.get(); }
  // The events object, made on first use without a configuration (EqbkCTeException when no
  // events object is installed).
  IqbkCTeEventosConfig& ObterEventos();

 protected:
  void SalvarConfiguracoes(fb::IniFile& ini) override;
  void VerificarCamposContingencia(const std::string& xml);
  void InserirQrCode(std::string& xml);
  std::string InserirIdLote(const std::string& numeroLote, const std::string& lote);
  // The schema of one CT-e beside the batch's schema of the mapping file (empty when missing).
  std::string EsquemaDoCTe();

 private:
  void AssinarComElemento(std::string& xml, const std::string& elemento);
  // The switch of the print parameters to a version (with the correction letter's model too).
  void TrocarVersaoImpressao(const std::string& xml, TVersaoManualCTe versao, bool cce);
  bool ModeloProprio(const std::string& chave);
  // Steps 3 to 5 of an operation: the XML read (a file name once), the version switch, the model
  // argument, and parameters and XML handed to the print object (the events object).
  void PrepararDacte(const std::string& xml, const std::string& modelo);
  void PrepararCCe(const std::string& xml, const std::string& modelo);
  void DefinirExportacao(const std::string& arquivo, int formato);
  template <typename F>
  void ExecutarImpressao(bool cce, F&& f);

 protected:

 private:
  TModoOperacao modoOperacao_ = moNormal;
  std::string mappingFileNameCCe_;
  std::string diretorioXmlTomadorServico_;
  std::unique_ptr<TDacteSettings> dacteSettings_;
  std::unique_ptr<IqbkCTeEventosConfig> eventos_;
  std::unique_ptr<TqbkCTeDacte> dacte_;
  fb::StringList parametrosImpressao_;
};

}  // namespace fb::cte
