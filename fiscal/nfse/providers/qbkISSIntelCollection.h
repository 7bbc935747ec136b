// The "ISSIntel" collection: the ABRASF 1.x set with
// - the lot sent without accents whatever the component says;
// - RPS-query replies whose ampersands are all written "&amp;" before they are logged;
// - each printed note followed by its cancellation (NfseCancelamento) and the substitution that
//   comes after it (NfseSubstituicao);
// - the city's IBGE code in every cancellation, lower-case "codigo" in lot-query errors and no
//   synchronous send.
#pragma once

#include <string>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::issintel {

inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";

// Every "&amp;" as "&", then every "&" as "&amp;": a reply mixing escaped and bare ampersands
// written one way.
std::string NormalizarEComercial(const std::string& aTexto);

// The collection's own 7 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasISSIntel();

// Registered as "ISSIntel": the ABRASF 1.x rows, then LinhasISSIntel.
class TqbkISSIntelCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot's characters treated with accents removed, whatever RemoverAcentos says.
class TqbkEnviarLoteRpsISSIntel : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": the reply through NormalizarEComercial before it is logged.
class TqbkConsultarNFSePorRpsIssIntel : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "RetornaStringQuebraDeLinha": a backslash and "n" unless the city names its own marker.
class TqbkRetornaStringQuebraDeLinhaISSIntel : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\n"; }
};

// "GerarRegisterXml": the notes are the reply's Nfse elements, the n-th in document order; each
// printed with the NfseCancelamento of its number and the NfseSubstituicao right after it.
class TqbkGerarRegisterXmlNFSeISSIntel : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  // A log holding "Discriminacao>" is searched as it is, any other after ExtrairCData.
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "CancelarNota_ViaProxy": the city's IBGE code as the municipality of the cancellation.
class TqbkCancelarNota_ProxyNFSeISSIntel : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the error code in a lower-case "codigo".
class TqbkConsultarLote_ProxyNFSeISSIntel : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathCodigoErro() override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSe_ISSINTEL : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::issintel
