// The "Governa" collection: the ABRASF 1.x command framework around a layout of its own, whose
// groups are named "tc..." and whose simple values "ts...". One RPS per request (tcInfRps), no
// signature: every request carries the taxpayer's access key (tsChvAcs), and an empty file version
// (tsVrsArq) is sent as "3". It issues synchronously, queries by RPS number and verification code
// only, cancels by NFS-e number and verification code, and reads its results from the flags
// tsFlgRet / tsFlgEtt and the occurrence text tsDesOco. Pointer files and the print register key
// an RPS by the municipal registration, its number and its verification code.
//
// The access key is a secret of the run: every log and message masks its tsChvAcs element.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::governa {

inline constexpr const char* kMensagemUmRps = "Não é suportado o envio de mais de 1 RPS por lote";
inline constexpr const char* kVersaoArquivo = "3";


// EqbkNFSeCollectionException kMensagemUmRps when the XML (every "tem:" taken out) holds more than
// one tcInfRps; none or one passes.
void VerificarLoteComUmRps(const std::string& aXml);
// The same refusal when the TX2 dataset's part "tcInfRps" holds more than one record.
void VerificarDatasetComUmRps(TqbkNFSeDataSet& aDataSet);
// The access key registered as a secret of the run (its tsChvAcs element) and written as XML
// text into the first empty tsChvAcs.
std::string PreencherChaveAcesso(const std::string& aXml, const std::string& aChave);
// The access key of a proxy's Extras, read by name: "ChaveAcesso" when not blank, else "Senha",
// else "Login"; all blank: the missing-Extras error of "ChaveAcesso". The Extras are not changed.
std::string ChaveAcessoExtras(const std::string& aExtras);

// The collection's 17 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasGoverna();

// Registered as "Governa": the rows of LinhasAbrasf, then those of LinhasGoverna.
class TqbkGovernaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2" and its proxy form: a TX2 of more than one RPS is refused while it is generated.
class TqbkGerarXMLPorTX2_Governa : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};
class TqbkGerarXMLPorTX2_ProxyNFSeGoverna : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// "CorrigirXml" (every request the SOAP send builds passes through it): "XML" (required) checked for
// one RPS, its first empty tsVrsArq given kVersaoArquivo.
class TqbkCorrigeXmlGoverna : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML": nothing is signed; "CorrigirXml" of "XML". A failure outside the NFS-e family is
// raised as EqbkNFSeSignatureException with its message.
class TqbkAssinarXMLGoverna : public TqbkAssinarXMLAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": "XML", "ChaveAcesso". The XML checked for one RPS, the key (required only then)
// put in an empty tsChvAcs, and the XML enveloped as it is. Pointer files are written when the
// reply's record of tsFlgRet "V" and tsDesOco "RPS Importado com sucesso." carries a tsNumNot.
class TqbkEnviarLoteRPSGoverna : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathProtocolo() override;
  // As ABRASF, the RPS read from the request as it is when it holds them (a key holding an escaped
  // "<" stays a text), else from its CDATA section or escaped content.
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  // "<tsCodCadBic>_<tsNumRps>_<tsCodVer>" per tcInfRps of the request; a missing value raises.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// The lot's situation, the lot query and the query by filters: not offered by the city.
class TqbkConsultarSituacaoLoteRpsGoverna : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLoteRpsGoverna : public TqbkConsultarLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSeGoverna : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "CodigoVerificacao", "ChaveAcesso"; the template
// "ConsultarNfsePorRps.xml" filled with (IM, key, number, code), each as XML text. The logs are
// named "<tsNumRPS>-<tsCodVer>" of the request.
class TqbkConsultarNFSePorRpsGoverna : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsGoverna();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe", "CodigoVerificacao", "ChaveAcesso", "MotivoCancelamento" (blank:
// "Cancelamento"); "CancelarNfse.xml" filled with (IM, key, number, code, motive), unsigned.
class TqbkCancelarNFSeGoverna : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeGoverna();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
};

// "GerarRegisterXml": the RPS road takes each tcInfRps, each wrapped in "Rps" inside its record; the
// NFS-e road each tcInfRetConsultaRPS, its RPS the first tcInfRps of "RpsLogEnvio" or of the request
// log named by the pointer file of (IM, tsNumRps, tsCodVer).
class TqbkGerarRegisterXmlNFSeGoverna : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  // The XML of the first tcInfRps of a request log; empty when it has none.
  virtual std::string ObterRpsDoLog(const std::string& aLog);
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaGoverna : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "AssinarXML_ViaProxy": the component's "AssinarXML" with this command's "XML".
class TqbkAssinar_ProxyNFSeGoverna : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": refused (the city has no asynchronous send).
class TqbkEnviar_ProxyNFSeGoverna : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the XML checked for one RPS and prepared as ABRASF prepares it, the
// Extras' access key (ChaveAcessoExtras) put in an empty tsChvAcs, sent by "EnviarLoteRPS". A reply
// with a false flag, or a true one saying "RPS já Importado.", gives "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeGoverna : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathCodigoErro() override;
};

// "ConsultarNFSePorRPS_ViaProxy": "NumeroRPS", "TipoRPS" as the verification code, and the Extras'
// access key given to "ConsultarNFSePorRPS"; its response unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeGoverna : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the number is the key's first part, the verification code its second
// part or else the Extras' "CodigoVerificacao" (then required); the Extras' access key and motive.
class TqbkCancelarNota_ProxyNFSeGoverna : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::governa
