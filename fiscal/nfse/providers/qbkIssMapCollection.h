// The "ISSMAP" collection: the ABRASF 1.x set for a municipal system whose messages are its own (a
// Nota with a PASNF number) inside SOAP, that issues synchronously and cancels, and answers escaped
// inside the SOAP body behind a single-quoted ISO-8859-1 declaration. Each request is a template
// filled with the component's municipal registration and the Extras' password; nothing is signed.
// The queries, the lot send, the TX2 generation and the print register are refused; the print link
// is read from the reply.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::issmap {

extern const char* const kMensagemTx2;
extern const char* const kMensagemAssincrono;
extern const char* const kMensagemNaoSuportada;
extern const char* const kMensagemRegistroRps;
extern const char* const kMensagemRegistro;

// The reply with every "<?xml version='1.0' encoding='ISO-8859-1'?>" removed (any letter case).
std::string RemoverDeclaracaoIssMap(const std::string& aTexto);

// The collection's own rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasIssMap();

// Registered as "ISSMAP": the rows of LinhasAbrasf, then those of LinhasIssMap.
class TqbkIssMapCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": refused.
class TqbkGerarXMLPorTX2_IssMap : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkGerarXMLPorTX2_ProxyNFSeIssMap : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": "XML" and "Extras"; "RecepcionarLoteRps.xml" filled with the registration, the
// password (XML text) and the XML without CDATA markers. The reply is logged out of its SOAP body,
// unescaped and without the declaration; a note number other than empty and "0" writes the pointer
// file of the registration and the PASNF number.
class TqbkEnviarLoteRPSIssMap : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSIssMap();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  std::string RetornaXPathProtocolo() override;
};

// "CancelarNFSe": "Extras", "NumeroNFSe", "CodigoVerificacao", "NumeroPasNf"; "CancelarNfse.xml"
// with nine values, unsigned. The PASNF number is the parameter's, else the Extras'; a blank or
// "0" code goes as "6"; a blank motive as "NFSe cancelada a pedido do prestador.".
class TqbkCancelarNFSeIssMap : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeIssMap();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// The five queries: refused.
class TqbkConsultarSituacaoLoteRpsIssMap : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLoteRpsIssMap : public TqbkConsultarLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSeIssMap : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRpsIssMap : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNotasTomadasIssMap : public TqbkConsultarNotasTomadasAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": the reply's "url", "&amp;" as "&" and without blanks.
class TqbkObterLinkImpressaoIssMap : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": refused, with a message of its own for the RPS print mode.
class TqbkGerarRegisterXmlNFSeIssMap : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the required "XML" unchanged.
class TqbkAssinar_ProxyNFSeIssMap : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy" and the four query proxies: refused.
class TqbkEnviar_ProxyNFSeIssMap : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeIssMap : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeIssMap : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeIssMap : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNotasTomadas_ProxyNFSeIssMap : public TqbkConsultarNotasTomadas_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the 1.x proxy (its Extras to "EnviarLoteRPS"), the XML sent as given
// and the reply kept; an Erro/Codigo gives "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeIssMap : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
};

// "CancelarNota_ViaProxy": "ChaveNota" ("<NFS-e number>_<verification code>"), "Extras",
// "NumeroPasNf"; cancelled by a "Cancelamento", failed by "Erros".
class TqbkCancelarNota_ProxyNFSeIssMap : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  virtual std::string ObterNumeroNFSeChave();
  virtual std::string ObterCodigoVerificacaoChave();
};

}  // namespace fb::nfse::issmap
