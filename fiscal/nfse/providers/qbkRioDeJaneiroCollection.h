// The "RioDeJaneiro" collection: the ABRASF 1.x set whose lot is signed whole with the accents
// always removed (whatever the component's RemoverAcentos), whose print register reads a request
// log holding an unwrapped Discriminacao as it is, with CR LF as the line break and no
// synchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::riodejaneiro {

// The collection's own 5 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasRioDeJaneiro();

// Registered as "RioDeJaneiro": the ABRASF 1.x rows, then LinhasRioDeJaneiro.
class TqbkRioDeJaneiroCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaRioDeJaneiro : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "AssinarXML_ViaProxy": "XML" without accents, then the lot given whole to the signer (which
// removes none again); every failure is EqbkNFSeSignatureException with its text.
class TqbkAssinar_ProxyNFSe_RioDeJaneiro : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // Accents removed whatever is asked.
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": a request log holding "<Discriminacao>" and no CDATA section (both in any
// case) is read as it is; any other through ExtrairCData first, and whole when that holds no RPS
// of the key (an unwrapped log whose Discriminacao is itself a CDATA section).
class TqbkGerarRegisterXmlNFSeRioDeJaneiro : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "EnviarLoteRPS": the base's, its pointer files included.
class TqbkEnviarLoteRPSRioDeJaneiro : public TqbkEnviarLoteRPSAbrasf {
 public:
  using TqbkEnviarLoteRPSAbrasf::TqbkEnviarLoteRPSAbrasf;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeRioDeJaneiro : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::riodejaneiro
