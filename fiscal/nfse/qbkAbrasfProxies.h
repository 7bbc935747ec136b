// The "_ViaProxy" commands of the ABRASF 1.x set behind the proxy front's send, query and cancel
// operations. Each looks its plain command up by alias through the component (so a provider's
// replacement of the plain command is the one that runs), fills its parameters, runs it and
// reshapes its response into what the front returns. Every step is a virtual member: providers
// replace them one by one.
//
// All of them take a free text "Extras" of named values (LerParametroExtra). With its key
// "Cabecalho" set to "true" (any case) the synchronous send, the lot query and the cancellation
// answer a small normalised document instead of the service's reply:
//   <EnviarLoteSincrono><Header><TipoRetorno>..</TipoRetorno></Header><EnvioLoteSincrono>reply..
//   <ConsultarLote><Header><TipoRetorno>..</TipoRetorno><SituacaoLote>..</SituacaoLote>
//     [<NotasCanceladas><NumeroNfse>..</NumeroNfse>..</NotasCanceladas>]</Header><ConsultaLote>reply..
//   <CancelarNota><Header><Cancelada>..</Cancelada><Obs>..</Obs></Header><Cancelamento>reply..
//
// The plain commands run through their InternalExecute after ObterComando has loaded the city's
// settings; their logs are written as usual and their exceptions reach the caller unchanged.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// True when the Extras key "Cabecalho" equals "true" without regard to case.
bool CabecalhoAtivo(const std::string& aExtras);
// The city's line-break marker (its "RetornaStringQuebraDeLinha" command) put back as the print
// settings' LineDelimiter, without regard to case; nothing changes for a blank marker or an empty
// delimiter.
std::string RestaurarQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aTexto);
// "-1;" and the reply log the command wrote in its last run, or "-1" for a command that is not a
// SOAP item.
std::string RetornoSemProtocolo(TqbkCollectionItem* aComando);

// "Enviar_ViaProxy": parameters "XML" and "Extras". The lot is checked (certificate and schema),
// escaped when the city asks, wrapped in "RecepcionarLoteRps.xml" and sent by the command
// ObterComandoEnvio gives ("EnviarLoteRPS"). The response is the lot's protocol, or (no valid
// protocol came back) "-1;" and the reply log's full name ("-1" for a command without one). A
// send without a valid protocol is no exception.
class TqbkEnviar_ProxyNFSeAbrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The component's ValidarLoteRps: the lot unchanged, or its certificate or schema error.
  virtual std::string ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml);
  virtual std::string RetornaNomeArquivoTemplate();
  // The template (without line breaks) filled with the lot.
  virtual std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // ValidarXmlLote, the city's EscaparXml, EnveloparWSDL.
  virtual std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The command that sends the prepared message in its "XML": "EnviarLoteRPS".
  virtual TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente);
  virtual std::string RetornaXPathProtocolo();
  // Neither empty nor "0".
  virtual bool ProtocoloValido(const std::string& aProtocolo);
  virtual std::string MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando);
  // The protocol of the reply (its CDATA or escaped content, every "&#xD;" removed); empty when
  // there is none. A failure is raised as EqbkNFSeException with its message.
  virtual std::string ObterProtocolo(const std::string& aResposta);

 protected:
  // Reads "XML", prepares it and runs ObterComandoEnvio with it (and with this call's "Extras" when
  // that command declares it); the command's response, and the command in aComando.
  std::string ExecutarEnvio(TqbkCustomNFSe* aComponente, TqbkCollectionItem*& aComando);
};

// "EnviarSincrono_ViaProxy": the same send; the reply without its SOAP envelope and escaping (a
// SOAP fault as it came). A reply with an error code gives "-1;" and the reply log (or "-1");
// otherwise the reply, or with Cabecalho the synchronous document (TipoRetorno "LoteNotas",
// "ListaErros" or "undefined").
class TqbkEnviarSincrono_ProxyNFSeAbrasf : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                            TqbkCollectionItem* aComando);
  virtual std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  virtual std::string RetornaXPathCodigoErro();
  virtual std::string RetornaXPathNumeroNfseSincrono();
  virtual std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta);

 protected:
  // For providers whose send command builds its own message: runs ObterComandoEnvio with aXml as
  // given and aExtras, and leaves MontarRetornoSincrono of its reply as this command's response.
  void RepassarAoEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aExtras);
};

// The base of the query proxies (no alias of its own). Its two last steps have no value here:
// they are the provider's, and calling them unreplaced raises "Abstract Error".
class TqbkConsultaBase_ProxyNFSeAbrasf : public TqbkCollectionItem {
 public:
  // The Extras key "Protocolo" of this command (not required).
  virtual std::string ObterProtocoloExtras();
  // Runs the component's "ConsultarLote_ViaProxy" with the protocol and this command's "Extras",
  // and leaves ExtrairResultado of its response as this command's response.
  virtual void ConsultarLoteViaProxy(TqbkCustomNFSe* aComponente, const std::string& aProtocolo, bool aEscapar);
  // The SOAP body of the reply (with aEscapar its CDATA or escaped content too) reduced to its
  // document element; the XML of the first node the result selection selects (empty when none)
  // put into RetornaComandoConsulta; with aEscapar that text escaped. The selection is
  // RetornaXPathResultado with its "%s" places given RetornaValoresXPathResultado as XPath
  // literals (FormatarXPath): a value is never spliced into it. Failures as EqbkNFSeException.
  virtual std::string ExtrairResultado(TqbkCustomNFSe* aComponente, const std::string& aResposta, bool aEscapar);
  // A text with one "%s" that receives the node selected.
  virtual std::string RetornaComandoConsulta();
  virtual std::string RetornaXPathResultado();
  // The values of the selection's "%s" places, in order (none here).
  virtual std::vector<std::string> RetornaValoresXPathResultado();
};

// "ConsultarLote_ViaProxy": parameters "Protocolo" and "Extras"; runs "ConsultarLoteRPS" with the
// protocol and, when that command declares "Extras", with this command's Extras. The
// response is the reply without envelope and escaping, each "&" that begins no XML reference
// written "&amp;" so that its texts stay escaped once (a SOAP fault as it came), or with
// Cabecalho the lot-query document.
class TqbkConsultarLote_ProxyNFSeAbrasf : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string RetornaXPathNumeroNfseLote();
  virtual std::string RetornaXPathCodigoErro();
  virtual std::string RetornaXPathNfseCancelada();
  // The lot's situation through the component's "ConsultarSituacaoLoteRPS" for this command's
  // "Protocolo" (the reply given is left aside); empty when the answer has none.
  virtual void ObterSituacaoLote(TqbkCustomNFSe* aComponente, const std::string& aResposta, std::string& aSituacao);
  virtual std::string RetornaXPathSituacaoLote();
  // "<NotasCanceladas>" with one "<NumeroNfse>" per cancelled NFS-e, in document order; empty
  // when there is none.
  virtual std::string MontarListaNotas(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  // The header's decision on the treated reply (its document element, line breaks restored):
  // TipoRetorno and SituacaoLote. Here: an NFS-e number gives "LoteNotas"/"4", else an error code
  // "ListaErros"/"3", else "undefined"/"1". A provider whose replies tell it otherwise overrides
  // this step only; MontarRetornoConsultaLote builds the answer around it (and the 2.x set still
  // puts the reply's Situacao in afterwards).
  virtual void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                                      std::string& aSituacao);
  virtual std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta);
};

// "ConsultarNota_ViaProxy": "NumeroNota" (required) as "NumeroNFSe" of "ConsultarNFSe"; its
// response unchanged.
class TqbkConsultarNota_ProxyNFSeAbrasf : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "NumeroRPS", "SerieRPS", "TipoRPS" to "ConsultarNFSePorRPS";
// its response unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": parameters "ChaveNota" ("<number>_..." ) and "Extras"; runs
// RetornaComandoCancelamento ("CancelarNFSe") with the number, the IBGE code (empty here) and
// "CodigoCancelamento" of the Extras ("0" when blank), and "Extras" itself when that command
// declares it. The response is the reply unchanged, or with Cabecalho the cancellation document
// (Cancelada "true", "false" with the reason in Obs, or "undefined").
class TqbkCancelarNota_ProxyNFSeAbrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  virtual std::string RetornaComandoCancelamento();
  // Part aIndice (from 0) of "ChaveNota" split at "_"; a key without it raises
  // EqbkNFSeException "Erro ao obter valor da chave do Cancelamento de NFSe".
  virtual std::string ObterValorChave(int aIndice);
  virtual std::string ObterNumeroNFSe();
  virtual std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente);
  virtual std::string ObterCodigoCancelamento();
  virtual void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente);
  virtual std::string RetornaXPathSucessoCancelamento();
  virtual std::string RetornaXPathMensagemRetorno();
  virtual std::string XmlSelectMotivoFalhaCancelamento();
  virtual std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  virtual bool CancelamentoSucesso(const std::string& aResposta);
  virtual bool CancelamentoFalha(const std::string& aResposta);
  // The treated reply before the document is built: unchanged here.
  virtual std::string TratarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  virtual std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta);
};

}  // namespace fb::nfse
