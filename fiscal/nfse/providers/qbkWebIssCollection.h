// The "WebIss" collection: the ABRASF 1.x set with an unsigned cancellation carrying the city's
// own IBGE code, query replies cleaned of "&#xD;", request logs whose lot may sit in a "msg"
// element, the lot checked against the city's schema when asked, a lot-query header that knows
// two textual replies of the provider, CR LF as the line break and no synchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkRioDeJaneiroCollection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::webiss {

// The lot's schema in the city's folder of DiretorioEsquemas.
inline constexpr const char* kEsquemaLote = "servico_enviar_lote_rps_envio.xsd";

// The namespace WebIss's published 1.00 schemas declare (its colecao.ini writes the messages in it).
inline constexpr const char* kNamespace = "http://www.abrasf.org.br/nfse";

// The XML of the first "msg" element of the text (any namespace), or the text itself when it has
// none or does not load.
std::string ExtrairMsg(const std::string& aTexto);

// The text of the XPath in the request with every CDATA marker removed (any case) and compacted;
// empty when absent.
std::string IdentificadorRequisicaoLimpa(const std::string& aXml, const std::string& aXPath);

// The collection's own 13 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasWebIss();

// Registered as "WebIss": the ABRASF 1.x rows, then LinhasWebIss.
class TqbkWebIssCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "CancelarNFSe": "PedidoCancelamento.xml" (Id, number, CNPJ, IM, the city's own IBGE code, the
// Extras' CodigoCancelamento or "0"), unsigned, inside "CancelarNfse.xml". A failure while
// building is an unexpected error (EqbkNFSeUnknownException).
class TqbkCancelarNFSeWebIss : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// The four queries: identifiers from the cleaned request, "&#xD;" (exact case) taken out of the reply.
class TqbkConsultarLote_WebIss : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarNFSe_WebIss : public TqbkConsultarNFSeAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarNFSePorRPS_WebIss : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarSituacaoLote_WebIss : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "EnviarLoteRPS": the lot without accents whatever the component says, the log named by its
// NumeroLote (else Numero), the pointer files from the lot inside the request's "msg".
class TqbkEnviarLoteRPSWebIss : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "GerarRegisterXml": the RPS found in the "msg" of a request log, its line breaks replaced as
// the register's texts are.
class TqbkGerarRegisterXmlNFSeWebIss : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  std::string TratarRpsRegistro(TqbkCustomNFSe* aComponente, const std::string& aRps) override;
};

// "AssinarXML_ViaProxy": the lot given whole to the signer without accents, whatever the
// component's RemoverAcentos, as the send takes them out: a lot signed with its accents would
// reach the city with a signature that no longer matches.
class TqbkAssinar_ProxyNFSe_WebIss : public riodejaneiro::TqbkAssinar_ProxyNFSe_RioDeJaneiro {};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaWebIss : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeWebIss : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": with ValidarEsquemaAntesEnvio, the lot checked against kEsquemaLote of the
// city's schema folder (a refused lot is not sent); escaped when the city's EscaparXml is on, in
// "RecepcionarLoteRps.xml". The component's ValidarLoteRps does not run.
class TqbkEnviar_ProxyNFSeWebIss : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": besides a note number and an error code, a reply holding
// "Protocolo Inv" is "ListaErros"/"3", and a SOAP fault holding "Lote de RPS ainda n" is a lot not
// processed yet, "ListaErros"/"2" (both without regard to case).
class TqbkConsultarLote_ProxyNFSeWebIss : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::webiss
