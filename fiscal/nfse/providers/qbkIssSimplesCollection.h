// The "ISSSIMPLES" collection: the ABRASF 2.x set whose RPS go with a login and a password in the
// SOAP envelope, on the Saatri provider's send (always the "RecepcionarLoteRps" service, kind 0):
// only the synchronous issue through the proxy, nothing signed, the queries and the cancellation
// through the proxy refused, and a print register whose NFS-e are the reply's Rps elements.
// "ConsultarLote_ViaProxy"'s refusal is reused by other collections.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::isssimples {

// "ConsultarLote_ViaProxy": the city has no lot query; EqbkNFSeOperacaoIndisponivelException
// "Essa operação não é suportada para esta cidade." before anything is built or sent.
class TqbkConsultarLote_ProxyNFSeIssSimples : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Routines of the provider's replies; never instantiated.
class TqbkIssSimplesUtils {
 public:
  TqbkIssSimplesUtils() = delete;
  // The reply unescaped (DesescaparXml).
  static std::string Desescapar(const std::string& aResposta);
};

// The provider's own rows, after the ABRASF 2.x ones, each replacing the base's.
TqbkLinhasColecao LinhasIssSimples();

// Registered as "ISSSIMPLES": the rows of LinhasAbrasf22, then those of LinhasIssSimples.
class TqbkISSSimplesCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the Saatri request; the service "RecepcionarLoteRps", kind 0, whatever
// "EnvioSincrono" holds (the city's configured action wins).
class TqbkEnviarLoteRPSIssSimples : public saatri::TqbkEnviarLoteRPSSaatri {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
};

// "EnviarSincrono_ViaProxy": the Saatri flow with the message in "EnviarRpsSincrono.xml". The reply
// (a SOAP fault as it came, else without its envelope and unescaped) with a Mensagem gives "-1;" and
// the reply log; else the ABRASF synchronous result, NumeroNota telling an issued note.
class TqbkEnviarSincrono_ProxyNFSeIssSimples : public saatri::TqbkEnviarSincrono_ProxyNFSeSaatri {
 public:
  std::string RetornaNomeArquivoTemplate() override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "GerarXMLPorTX2_ViaProxy": the 2.x proxy generation, then every default declaration of the
// ABRASF message namespace closing a start tag taken out (" xmlns=\"...\">" becomes ">"): the
// 2.x form "http://www.abrasf.org.br/nfse.xsd" and the ".../ABRASF/arquivos/nfse.xsd" one.
class TqbkGerarXMLPorTX2_ProxyNFSeIssSimples : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeIssSimples : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The query and cancellation proxies: refused, as "ConsultarLote_ViaProxy".
class TqbkConsultarNFSePorRPS_ProxyNFSeIssSimples : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeIssSimples : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeIssSimples : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the reply's NFS-e are its Rps elements; section i takes the i-th Rps of the
// reply and the RPS of the request log whose prestador Cnpj (padded to 14) and identification are
// that Rps's, compared in code.
class TqbkGerarRegisterXmlNFSeIssSimples : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

}  // namespace fb::nfse::isssimples
