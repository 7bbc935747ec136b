// The "Conam" collection: the ABRASF 1.x set for a municipal system with a message layout of its
// own over SOAP. A lot is an SDTRPS (generated from the TX2 by the mapping) holding one RPS as a
// Reg20Item (NumRps, SerRps) with its tax lines (Reg30Item), the prestador's document in CPFCNPJ;
// every request carries a login block of the Extras' CodigoUsuario and CodigoContribuinte (a
// secret of the run). Replies carry the issued notes in XML_Notas, messages in Description, the
// cancellation's result in Sdt_retornocancelanfe/Retorno. Nothing is signed, the send is
// asynchronous only and a lot holds one RPS. The city answers slowly: the collection's SOAP
// commands wait 600000 ms on their own time-out; the component's TimeOut is never changed.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::conam {

// Milliseconds each SOAP command of the collection waits for the city.
inline constexpr int kTimeOutConam = 600000;

// The login block of the Extras' CodigoUsuario and CodigoContribuinte (trimmed, written as XML
// text; the taxpayer code registered as a secret of the run), with aPrefixo each element with
// "nfe:". Either blank: EqbkNFSeCheckParams "Parâmetros CodigoUsuario e CodigoContribuinte são
// obrigatórios.".
std::string MontarLogin(const std::string& aExtras, bool aPrefixo);

// Every Reg30Item's TributoSigla, TributoAliquota and TributoValor renamed with the line's own
// TributoSigla appended ("<TributoSiglaISS>ISS</TributoSiglaISS>"), in one pass over the text.
std::string RenomearTributos(const std::string& aXml);

// The parts of a pointer key: the prestador's document, NumRps and SerRps, as they are.
fb::engine::PartesChavePonteiro PartesChaveConam(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie);

// The collection's own 14 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasConam();

// Registered as "Conam": the ABRASF 1.x rows, then those of LinhasConam; then every SOAP command
// of the list gets the collection's own time-out.
class TqbkConamCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "CorrigirXml": "XML" unchanged; the time-out is the commands' own (kTimeOutConam).
class TqbkCorrigeXmlConam : public TqbkCorrigeXmlAbrasf {};

// "RetornaStringQuebraDeLinha": the city's marker, else "\\" (two backslashes).
class TqbkRetornaStringQuebraDeLinhaConam : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": "XML" and "Extras". The SDTRPS with accents removed, "PROCESSARPS" written
// "ws_nfe.PROCESSARPS" and the login block before "<SDTRPS>", in the SOAP envelope. Logs named by
// the first NumRps; with a protocol neither empty nor "0", one pointer file per Reg20Item
// ("<CPFCNPJ>_<NumRps>_<SerRps>").
class TqbkEnviarLoteRPSConam : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "Protocolo" (required) and "Extras"; "ConsultarLoteRPS.xml" (protocol,
// login block with "nfe:"). Every failure after the protocol's read as EqbkNFSeException.
class TqbkConsultarLoteRpsConam : public TqbkConsultarLoteRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the ABRASF parameters, then "Extras", "SerieNota", "MotivoCancelamento",
// "SerieRPS", "NumeroRPS", "ValorNota", "PodeCancelarGuia"; "CancelarNfse.xml" (login block with
// "nfe:", note series, NFS-e number, RPS series and number, value, reason, guia), unsigned, in the
// SOAP envelope, accents removed.
class TqbkCancelarNFSeConam : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
};

// "GerarXMLPorTX2_ViaProxy": a TX2 (file or text) with more than one INCLUIRRPS is refused with
// "Padrão Conam não aceita inclusão em lote."; "EnvioSincrono=true" with "Geração de XML síncrono
// não disponível para o padrão CONAM.".
class TqbkGerarXMLPorTX2_ProxyNFSeConam : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "Enviar_ViaProxy": the lot checked like the base's and handed with "Extras", unwrapped.
class TqbkEnviar_ProxyNFSeConam : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": refused ("Envio Síncrono não disponível." CR "Use o serviço de Envio
// Assíncrono.").
class TqbkEnviarSincrono_ProxyNFSeConam : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": "XML" unchanged.
class TqbkAssinar_ProxyNFSeConam : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": "Protocolo" and "Extras" to "ConsultarLoteRPS". With "Cabecalho":
// XML_Notas gives "LoteNotas"/"4", a Description holding "Processamento" or "Em Processo De
// Carga" "ListaErros"/"2", anything else "ListaErros"/"3".
class TqbkConsultarLote_ProxyNFSeConam : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// Refused: "ConsultarNota_ViaProxy" and "ConsultarNFSePorRPS_ViaProxy".
class TqbkConsultarNota_ProxyNFSeConam : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeConam : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" as NFS-e number, note series, RPS series, RPS number and
// note value; the Extras' MotivoCancelamento (blank: "NFSe cancelada  pedido do prestador.") and
// PodeCancelarGuia (blank: "N"). Cancelled when Sdt_retornocancelanfe/Retorno reads "true",
// failed with the Description when it reads "false".
class TqbkCancelarNota_ProxyNFSeConam : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;

  virtual std::string ObterSerieNota();
  virtual std::string ObterSerieRPS();
  virtual std::string ObterNumeroRPS();
  virtual std::string ObterValorNota();
  virtual std::string ObterMotivoCancelamento();
  virtual std::string ObterPodeCancelarGuia();
};

// "GerarRegisterXml": the RPS road renames each RPS's tax lines; the NFS-e road takes each
// Reg20Item of XML_Notas as an NFS-e (tax lines renamed) with the RPS of its NumRps and SerRps
// before it, found in the log given or through the pointer file of the component's CNPJ
// (candidates by local names, compared in code).
class TqbkGerarRegisterXmlNFSeConam : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  int ContarNfse(fb::engine::TqbkXPath& aSelecao) override;

  // The RPS of the key in a request log: the SDTRPS of the CNPJ (padded to 14) holding a Reg20Item
  // of that NumRps and SerRps, else any Reg20Item of them; the log's first NumRps read without
  // leading zeros. Empty when none.
  std::string ProcurarRps(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                          const std::string& aSerie);
};

}  // namespace fb::nfse::conam
