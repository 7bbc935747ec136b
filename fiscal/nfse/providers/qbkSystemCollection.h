// The "System" collection: the DEISS family's commands with the synchronous service
// "EnviarLoteRpsSincronoRequest" under an empty SOAP action (on the wire empty when the city sets
// TargetNamespace, else the city's SoapURI and "/"), a cancellation code "0" sent as "2", a print
// register that takes the outer Rps of the request log, and no query-by-RPS proxy. No replacement.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkDEISSCollection.h"

namespace fb::nfse::system {

// The collection's own rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasSystem();

// Registered as "System": the rows of LinhasAbrasf22, then those of LinhasSystem.
class TqbkSystemCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": service "EnviarLoteRpsSincronoRequest" when synchronous, an empty action.
class TqbkEnviarLoteRPSSystem : public deiss::TqbkEnviarLoteRPSDEISS {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override { return {}; }
};

class TqbkAssinarXmlEnvioSystem : public deiss::TqbkAssinarXmlEnvioDEISS {};
class TqbkAssinar_ProxyNFSe_Quoin_System : public deiss::TqbkAssinarXmlEnvioDEISS {};
class TqbkConsultarNFSePorRpsSystem : public deiss::TqbkConsultarNFSePorRpsDEISS {};
class TqbkConsultarNFSeSystem : public deiss::TqbkConsultarNFSeDEISS {};
class TqbkCancelarNFSeSystem : public deiss::TqbkCancelarNFSeDEISS {};
class TqbkExtractEscapedContentSystem : public deiss::TqbkExtractEscapedContentDEISS {};
class TqbkGerarXMLPorTX2_ProxyNFSeSystem : public deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS {};
class TqbkConsultarLote_ProxyNFSeSystem : public deiss::TqbkConsultarLote_ProxyNFSeDEISS {};
class TqbkEnviar_ProxyNFSeSystem : public deiss::TqbkEnviar_ProxyNFSeDEISS {};
class TqbkEnviarSincrono_ProxyNFSeSystem : public deiss::TqbkEnviarSincrono_ProxyNFSeFamiliaDEISS {};
class TqbkCancelarNota_ProxyNFSeSystem : public deiss::TqbkCancelarNota_ProxyNFSeDEISS {};

// "ConsultarNFSePorRPS_ViaProxy": refused (EqbkNFSeOperacaoIndisponivelException); the plain
// command works.
class TqbkConsultarNFSePorRPS_ProxyNFSeSystem : public deiss::TqbkConsultarNFSePorRPS_ProxyNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS of a key is the outer Rps element of the request log (candidates by
// local names, the key compared in code); the log read without its CDATA markers and XML
// declarations.
class TqbkGerarRegisterXmlNFSeSystem : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoSelecaoRpsChave() override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

}  // namespace fb::nfse::system
