// The "Fintel" collection: the ABRASF 2.x set whose lot carries a signature of the provider before
// the lot signer's (in production each ValoresServico by its Id; in homologation each declaration
// renumbered "1".."n" and signed by that number), sent synchronously to the provider's own
// action, accepted only with an NFS-e number; every request with a time-out of ten minutes of its
// own; the print link from the city's "LinkImpressao".
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::fintel {

// The provider's service address in its SOAP actions, as its published service description gives it.
inline constexpr const char* kServicoFintel = "http://www.fintel.com.br";
// The time-out of every request of the provider, in milliseconds.
inline constexpr int kTimeOutFintel = 600000;
inline constexpr const char* kDuplicidadeIds =
    "Não foi possível assinar o XML pois existe duplicidade nos Ids da tag IdValoresServico. Verifique o XML e tente "
    "novamente.";

// The provider's signature of a lot, before the lot signer's: nothing when no ValoresServico has an
// Id; in production each ValoresServico signed by its Id (kind 34), in homologation the lot
// rewritten (every Versao="2.0" taken out, the n-th declaration carrying only the Id n, the
// ValoresServico Ids taken out) and each declaration signed by its number (kind 3). Two Ids equal
// in any case raise kDuplicidadeIds (EqbkNFSeException); in homologation, more Ids than
// declarations raise EqbkNFSeSignatureException before anything is signed.
std::string AssinarValoresServicoFintel(TqbkCustomNFSe* aComponente, const std::string& aXml);

// The collection's own 12 rows ("ObterPdfExporta" added).
TqbkLinhasColecao LinhasFintel();

// Registered as "Fintel": the rows of LinhasAbrasf22, then those of LinhasFintel; then every SOAP
// command of the list gets its own time-out of kTimeOutFintel (the component's is not touched).
class TqbkFintelCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "CorrigirXml": "XML" unchanged.
class TqbkCorrigeXmlFintel : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the 2.x cancellation, code "1" for "0"; logs named by the first Numero.
class TqbkCancelarNFSeFintel : public TqbkCancelarNFSeAbrasf22 {};

// "RetornaStringQuebraDeLinha": the city's marker, else "\s\n".
class TqbkRetornaStringQuebraDeLinhaFintel : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\s\\n"; }
};

// "ObterLinkImpressaoNfse": the city's "LinkImpressao" as it is, then "&h=" and the note's
// CodigoVerificacao encoded for a URL. No code: EqbkNFSeCheckParams "Erro ao obter o link da nfse.
// Verifique o parâmetro Xml."; a city without "LinkImpressao": EqbkNFSeCheckParams naming it.
class TqbkObterLinkImpressaoFintel : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override { return "//*[local-name()=\"CodigoVerificacao\"]"; }
  std::string RetornaXPathLink() override { return "CodigoVerificacao"; }
};

// "EnviarLoteRPS": the service "RecepcionarLoteRpsSincrono" and the provider's action
// "<service>/WebService/RecepcionarLoteRpsSincrono", whatever "EnvioSincrono" says.
class TqbkEnviarLoteRPSFintel : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
};

// "AssinarXML_ViaProxy": AssinarValoresServicoFintel, then the lot signer (accents kept, options 3
// and 0); any failure as EqbkNFSeSignatureException.
class TqbkAssinar_ProxyNFSe_QuoinFintel : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": success only with an NFS-e number in the reply, whatever errors are
// listed beside it; else "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeFintel : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "GerarXMLPorTX2_ViaProxy": the 2.x generation, the RPS delimited by the Extras "Delimitador".
class TqbkGerarXMLPorTX2_ProxyNFSeFintel : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// Refused before anything is built: the lot query, the note query, the asynchronous send.
class TqbkConsultarLote_ProxyNFSeFintel : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeFintel : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkEnviar_ProxyNFSeFintel : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::fintel
