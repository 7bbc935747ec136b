// TqbkMDFe: the web-service client of the electronic cargo manifest. This unit holds what every
// operation stands on: the settings and their defaults, the folders, the configuration file
// "mdfeConfig.ini", the servers files and their refresh, the configuration and certificate
// checks, the request templates, the schema lookup and validation, the progress and log events,
// and the hand-over of the settings to the outside-server objects (created on first use).
//
// Paths are written with "/" ("\" is accepted) and read back absolute; a relative one is taken
// under the program folder, and a folder that exists ends with "/".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Format.h"
#include "fiscal/mdfe/qbkMDFeTypes.h"
#include "platform/server/KarstFamilies.h"

namespace fb::xml {
class Document;
}

namespace fb {
class IniFile;
}

namespace fb::mdfe {

struct TEventoMDFe;
class TqbkMDFeDamdfe;

class TqbkMDFe {
 public:
  TqbkMDFe();
  virtual ~TqbkMDFe();
  TqbkMDFe(const TqbkMDFe&) = delete;
  TqbkMDFe& operator=(const TqbkMDFe&) = delete;

  // ---- settings -------------------------------------------------------------------------
  TModoOperacaoMDFe ModoOperacao = moNormal;
  std::string CNPJ;  // 14 digits, or a CPF of 11
  std::string UF;    // section of the servers files and source of cUF
  TAmbienteKind Ambiente = akHomologacao;
  // Servers files: kept as set (so the configuration file shows them so), read expanded.
  std::string ArquivoServidoresHom, ArquivoServidoresProd;
  bool ValidarEsquemaAntesEnvio = false;
  // Milliseconds; 0: the outside layer's bounded default.
  int TimeOut = 0;
  TVersaoManualMDFe VersaoManual = vm30a;
  std::string NomeCertificado, PinCode;
  // Written to the configuration file only.
  std::string Proxy, UsuarioProxy, SenhaProxy;
  static constexpr const char* kCaracteresRemoverAcentos = "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";
  std::string CaracteresRemoverAcentos = kCaracteresRemoverAcentos;
  // Largest lot, in units of 1000 bytes.
  int MaxSizeLoteEnvio = 1024;
  // The file kind until set; kept as set (the server object's creation leaves it alone).
  TCertificadoKind TipoCertificado = ckFile;
  std::string CaminhoCertificado, SenhaCertificado;
  bool AtualizarArquivoServidores = true;
  // Transport libraries option of the server object: "wininet,sbb" from its first use on when
  // empty; the layer keeps it and has no use for it.
  std::string HttpLibs;

  // Where the servers files are refreshed from (not kept in the configuration file): the HTTPS
  // address of the file server (empty, the default: no refresh) and the addresses the refreshed
  // files must name on their check line "endereco=".
  std::string EnderecoAtualizacaoServidores;
  std::string PortalServidoresProducao = "https://dfe-portal.svrs.rs.gov.br/Mdfe/Servicos";
  std::string PortalServidoresHomologacao = "https://dfe-portal.svrs.rs.gov.br/Mdfe/ServicosHomologacao";

  // Events; an unassigned one is skipped.
  TOnLogEventMDFe OnLog;
  TOnCheckCertificateEventMDFe OnCheckCertificate;  // kept; no operation fires it
  TOnProgressMDFe OnProgress;
  TOnXmlDestinatarioEventMDFe OnXmlDestinatario;

  // Folders. A reader puts in the default when the stored text is empty (storing it) and expands
  // it; the readers of the log, error-log, temporary and recipient-XML folders create the folder.
  std::string DiretorioLog();
  void SetDiretorioLog(const std::string& v) { diretorioLog_ = v; }
  std::string DiretorioXmlDestinatario();
  void SetDiretorioXmlDestinatario(const std::string& v) { diretorioXmlDestinatario_ = v; }
  std::string DiretorioEsquemas();
  void SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = v; }
  std::string DiretorioTemplates();
  void SetDiretorioTemplates(const std::string& v) { diretorioTemplates_ = v; }
  std::string DiretorioTemporario();
  void SetDiretorioTemporario(const std::string& v) { diretorioTemporario_ = v; }
  std::string DiretorioLogErro();
  // Also the folder of the exception log (qbkMDFeException.h), as the reader gives it.
  void SetDiretorioLogErro(const std::string& v);

  TDAMDFESettings& DAMDFESettings() { return *damdfeSettings_; }
  // Created on the first read.
  TqbkEmailSettings& EmailSettings();
  std::string Versao() const;
  // Every error line of the last failed schema validation.
  const std::vector<std::string>& ErrosValidador() const { return errosValidador_; }
  // The 28 lines "UF=code".
  const std::vector<std::string>& TabelaUF() const { return ufs_; }

  // ---- operations -----------------------------------------------------------------------
  // Writes every setting to the configuration file (an empty argument: "mdfeConfig.ini" in the
  // program folder). The file is readable by its owner only; passwords are stored encoded.
  void SaveConfig(const std::string& arquivo);
  // Refreshes both servers files when either is four hours old or more. Never raises.
  void UpdateIniServidores();
  void CheckConfig();
  void CheckCertificate();

  // ---- signing, sending and receipt (qbkMDFeEnvio.cpp) ------------------------------------
  // Outside texts are UTF-8. Requests and answers are written as logs in DiretorioLog
  // ("<id>-<suffix>.xml", each write replacing the file) and reported through OnLog. The small
  // files that tie a receipt or a key to the send log of its lot live in DiretorioXmlDestinatario.

  // The manifest signed (infMDFe), wrapped in enviMDFe when it is not, with its QR-code supplement
  // (vm30a); an earlier supplement and signature are replaced.
  std::string AssinarMDFe(const std::string& aXml);
  // Sends the signed lot (idLote put in when it is empty or "0"); the authority's answer.
  std::string EnviarMDFe(const std::string& aNumLote, const std::string& aXmlMDFe);
  // Queries the receipt; with status 100 the recipient XML "<key>-mdfe.xml" is written.
  std::string ConsultarReciboMDFe(const std::string& aNumRecibo);
  // The manifest's situation by its key (consSitMDFe): the authority's answer, with the
  // manifest's authorisation protocol and the events registered for it. With the manifest
  // authorised, the recipient XML "<key>-mdfe.xml" is written from the send log its key file names
  // (a file that cannot be made so leaves the answer as it is: it is reported through OnProgress).
  std::string ConsultarMDFe(const std::string& aChave);
  // The recipient XML of a receipt (toConsultarRecibo) or of a key (toConsultarMDFe) from its
  // temporary key file; empty when there is none.
  std::string GerarXMLDestinatarioMDFe(const std::string& aNumDoc, int aTipo, const std::string& aRetorno);
  // mdfeProc: the MDFe of the send log and the protocol of the reply (each a file or the text),
  // both copied as they stand in their texts. Written to the target when one is given.
  std::string MontarXMLDestinatarioMDFe(const std::string& aChave, const std::string& aLogEnvio,
                                        const std::string& aRetorno, const std::string& aArquivoDestino);

  std::string InserirQrCode(const std::string& xml);
  // "chMDFe=<key>&tpAmb=<tpAmb>", with "&sign=<signature of the key>" in contingency (tpEmis 2).
  std::string MontarUrlQrCode(const std::string& xml);
  std::string InserirIdLote(const std::string& xml, const std::string& numLote);
  // The schema checks are skipped for a lot that AssinarMDFe validated on its signing parse.
  void ValidarLoteParaEnvio(const std::string& lote, bool validadoNaAssinatura = false);
  void ValidarTamanhoArquivoEnvio(const std::string& lote);
  void VerificarAssinatura(const std::string& xml);
  // The temporary key file of every infMDFe of the send log (a full path).
  void GerarChavesTemporarias(const std::string& arquivoLogEnvio);
  // Writes "env-lot=<send log>" in the file named by a receipt (15 digits) or a key (44 digits);
  // any other number names no file and nothing is written.
  void GravarChaveTemporaria(const std::string& numero, const std::string& nomeLogEnvio);
  // The send log a temporary key file names (in DiretorioLog); empty when it names none.
  std::string ObterLogEnvio(const std::string& arquivoChave);
  // The template filled with cUF, the layout version and the XML, tidied.
  std::string MontarEnvelope(const std::string& nomeTemplate, const std::string& xml);
  // The Id of the first element of that local name; empty when it has none.
  std::string ObterId(const std::string& xml, const std::string& elemento = "infMDFe");

  // ---- events (qbkMDFeEventos.cpp) ---------------------------------------------------------
  // Each returns the authority's answer; with status 135 the event's recipient XML is written.
  // Every value goes into the event escaped; the time zone defaults to "-03:00".
  std::string CancelarMDFe(const std::string& aChave, const std::string& aProtocolo, const std::string& aJustificativa,
                           const std::string& aDataHora, const std::string& aSequencia, const std::string& aFuso);
  std::string EncerrarMDFe(const std::string& aChave, const std::string& aProtocolo, const std::string& aDataHora,
                           const std::string& aSequencia, const std::string& aDataEncerramento,
                           const std::string& aUFEncerramento, const std::string& aMunicipioEncerramento,
                           const std::string& aFuso);
  // The last three lists are separated by ";" and must have as many items each.
  std::string MDFeInclusaoDFe(const std::string& aChave, const std::string& aProtocolo, const std::string& aDataHora,
                              const std::string& aSequencia, const std::string& aCodMunCarrega,
                              const std::string& aNomeMunCarrega, const std::string& aCodMunsDescarga,
                              const std::string& aNomesMunsDescarga, const std::string& aChavesDFe,
                              const std::string& aFuso);
  std::string AssinarEventoMDFe(const std::string& aXml);
  // The template name is not used: the envelope is always "evento_envio.soap". Empty suffixes
  // become "env-lot" and "rec".
  std::string EnviarEvento(const std::string& aChave, const std::string& aTemplate, const std::string& aTipo,
                           const std::string& aXml, const std::string& aSufixoEnvio, const std::string& aSufixoRetorno);
  // procEventoMDFe of the event and its answer (each a file or the text) for the kinds 3, 4, 6,
  // 7 and 8, written as "<key><suffix>" and announced through OnXmlDestinatario.
  std::string GerarXMLEventoDestinatarioMDFe(const std::string& aChave, int aTipo, const std::string& aEvento,
                                             const std::string& aResposta);
  void ValidarEventoParaEnvio(const std::string& aXml);
  void ValidarDadosEvento(const std::string& aChave, const std::string& aDataHora, const std::string& aSequencia,
                          const std::string& aFuso);

  // ---- e-mail and DAMDFE (qbkMDFeImpressao.cpp, library mdfe_damdfe) ------------------------
  // Progress reports through OnProgress. Print failures raise EqbkMDFeReportException with the
  // failure's message, missing arguments EqbkMDFeCheckParamsException.

  // Sends the recipient XML (a file or the text) to the recipient (empty: the settings') with the
  // other files (comma-separated) and, for a manifest with AnexarDAMDFEPDF, its DAMDFE as PDF. The
  // attachments are named after the manifest's key ("-mdfe.xml"; an event's "-can.xml",
  // "-enc.xml" or "-incdfe.xml") in DiretorioTemporario and deleted once the send is over.
  void EnviaEmailXMLMDFe(const std::string& aArquivoXml, const std::string& aOutros,
                         const std::string& aEmailDestinatario);
  // The recipient XML, optionally followed by its cancellation or closing event (which prints
  // the stamp "CANCELADA" or "ENCERRADA"); an empty template takes the settings' by orientation;
  // an empty printer the default one.
  void ImprimirMDFe(const std::string& aXMLDestinatario, const std::string& aModelo, const std::string& aImpressora);
  // Format 2 writes HTML, any other PDF.
  void ExportarMDFe(const std::string& aXMLDestinatario, const std::string& aModelo, int aFormato,
                    const std::string& aArquivo);
  void EditarModeloMDFe(const std::string& aXML, const std::string& aModelo);
  // The parameter text handed to the DAMDFE (rebuilt by PrepararParametrosImpressao).
  std::string ParametrosImpressao() const;
  // Rebuilds the parameter lines from the settings; empty phrases take their defaults, stored.
  void PrepararParametrosImpressao();
  // Sets the line of that name (added at the end when missing); an empty value removes it.
  void DefinirParametroImpressao(const std::string& nome, const std::string& valor);
  // The attachment list, one file a line: the other files, the XML written to its name and, when
  // asked, the DAMDFE exported to the PDF name.
  std::string AnexarArquivos(bool aAnexarPdf, const std::string& aOutros, const std::string& aNomePdf,
                             const std::string& aNomeXml, const std::string& aXml);
  // The manifest comes with its cancellation (closing) event: the first tpEvento is "110111"
  // ("110112") and the text has an xLgr.
  static bool EhXmlCancelamento(const std::string& texto);
  static bool EhXmlEncerramento(const std::string& texto);
  // The mdfeProc of a manifest followed by its event; a plain std::runtime_error "Erro ao comparar
  // a chave do MDF-e" when the event is of another manifest.
  static std::string ExtrairMDFeProc(const std::string& texto);
  // The DAMDFE print front (created on first use on the server and utility objects).
  TqbkMDFeDamdfe& ObterDamdfe();

  // ---- what the operations use ----------------------------------------------------------
  // The URL of a service for the current UF and Ambiente; the servers file is read again when it
  // changed on disk.
  std::string ObterUrlServidor(const std::string& servico);
  // The whole text of a template file of DiretorioTemplates (bytes unchanged).
  std::string CarregarTemplate(const std::string& arquivo);
  // The schema file that the "ValidarXML" section of the mapping file maps to the command.
  std::string ObterArquivoEsquema(const std::string& comando);
  // Validates against it with the MDF-e namespace; EqbkMDFeFalhaEsquemaException on failure.
  void ValidarEsquemaXml(const std::string& xml, const std::string& comando);
  // The same check on a parsed document.
  void ValidarEsquemaDocumento(const fb::xml::Document& doc, const std::string& comando);
  // ObterArquivoEsquema, its failure as EqbkMDFeFalhaEsquemaException.
  std::string esquemaDoComando(const std::string& comando);
  // The lot's schema checks of EnviarMDFe ("ENVIO", then its first modal) on a parsed lot.
  void ValidarEsquemasLote(const fb::xml::Document& lote);
  void DoProgress(const std::string& mensagem);
  template <typename... Args>
  void DoProgressFmt(std::string_view formato, const Args&... args) {
    if (OnProgress) DoProgress(fb::formatMessage(formato, args...));
  }
  void DoXmlDestinatario(const std::string& arquivo, const std::string& xml, TTipoXMLDestinatario tipo);

  // "1" production, "2" homologation.
  std::string ObterTpAmb() const;
  std::string ObterCUF() const;
  // "3.00a" is written "3.00" in the documents.
  std::string ObterVersaoLeiaute() const;
  // The schema folder of the version: DiretorioEsquemas + "3.00a/" (by default).
  std::string ObterDiretorioEsquemasVersao();
  std::string ObterArquivoMapeamento();

  // The outside-server objects. The server object gets the settings handed over at every call.
  fb::platform::TqbkMDFeKarstX& ObterKarstX();
  fb::platform::TqbkMDFeKarstUtils& ObterKarstUtils();
  // Sets the signer up for an element of the layout: "infMDFe" puts the signature last in MDFe
  // (after the QR-code supplement), "infEvento" right after the signed element's parent content.
  void PrepararAssinatura(const std::string& elemento);

 protected:
  // The signer set up for the element, with the allowed-elements file of the templates folder.
  void ConfigurarAssinador(const std::string& elemento);
  // Accent removal and the two clean-up passes of the utility object, in this order.
  std::string LimparParaAssinatura(const std::string& xml);
  // Whether the text holds an element of that local name (any prefix).
  static bool PossuiElemento(const std::string& xml, const std::string& nomeLocal);
  // Every Signature element (any prefix, any letter case) cut out of the text.
  static std::string RemoverAssinaturas(const std::string& xml);
  // The common road of the three events: the settings, the zone and date-time, the common and
  // the kind's own checks (validar), the event built from the template with the ten common values
  // and the kind's own (valores, escaped) and signed under the kind's guard, sent, its status read
  // and, registered, its recipient XML.
  std::string ExecutarEvento(const TEventoMDFe& e, const std::string& aChave, const std::string& aProtocolo,
                             const std::string& aDataHora, const std::string& aSequencia, const std::string& aFuso,
                             const std::function<void()>& validar,
                             const std::function<std::vector<std::string>()>& valores);
  // A SOAP call of a service of the national layout ("<ns>/<operation>" the action).
  std::string ChamarServicoMDFe(const std::string& servico, const std::string& operacao, const std::string& envelope);

  // The XML a print operation hands over: a manifest followed by its cancellation or closing goes
  // alone, with the stamp lines of its event set; an event of another manifest fails (with the
  // dedicated message when asked).
  std::string XmlComTarja(const std::string& xml, bool mensagemPropria);
  // The parameter lines and the XML into the server's print settings; the print front.
  TqbkMDFeDamdfe& EntregarImpressao(const std::string& xml);
  // Copies the e-mail settings into the server object's (the recipient travels with each send).
  virtual void AplicarConfiguracoesEmail();
  // The file the configuration is written to.
  std::string ObterArquivoConfig(const std::string& arquivo);

  std::string diretorioLog_, diretorioXmlDestinatario_, diretorioEsquemas_, diretorioTemplates_, diretorioTemporario_,
      diretorioLogErro_;
  std::unique_ptr<TDAMDFESettings> damdfeSettings_;
  std::unique_ptr<TqbkEmailSettings> emailSettings_;
  std::vector<std::string> errosValidador_;
  // The signed lot AssinarMDFe validated on the parse that signed it: EnviarMDFe does not check
  // that text again.
  std::string loteValidado_;
  std::vector<std::string> ufs_;
  std::unique_ptr<fb::IniFile> servidoresIni_;
  std::unique_ptr<fb::platform::TqbkMDFeKarstX> karstX_;
  std::unique_ptr<fb::platform::TqbkMDFeKarstUtils> karstUtils_;
  std::vector<std::pair<std::string, std::string>> parametrosImpressao_;
  // Made by the mdfe_damdfe library (its deleter travels with the pointer); destroyed before the
  // server objects it points at.
  std::shared_ptr<TqbkMDFeDamdfe> damdfe_;
};

// Installs the MDF-e schema folders under <home>/MDF/Esquemas/: "3.00a/" (the component's) and
// "3.00/" (the robot's document adapter), each with its "Mapping.txt" and a link "PL_MDFe_300a"
// to <pastaEsquemas>/mdfe/PL_MDFe_300a (nothing copied; no link when that package is not there),
// the request and recipient templates under <home>/MDF/Templates/, and the DAMDFE layouts
// "Retrato.rtm" and "Paisagem.rtm" under <home>/MDF/Templates/Damdfe/ (a layout already there, found
// without regard to case, is the user's and is kept). A file already equal and a link already
// pointing there are left alone. Returns what was written or
// linked; throws std::runtime_error when something cannot be written.
std::vector<std::string> InstalarArquivosMDFe(const std::string& home, const std::string& pastaEsquemas);

}  // namespace fb::mdfe
