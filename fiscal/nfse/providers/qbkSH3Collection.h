// The "SH3" collection: Desenvolve's design (qbkDesenvolveCollection.h) with the signing server
// removing accents, the generation on the mapping section "ENVIAR", the line-break marker "\n" and
// a synchronous reply whose escaped header is unescaped before the message is taken out.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"

namespace fb::nfse::sh3 {

// The collection's own 13 rows.
TqbkLinhasColecao LinhasSH3();

// Registered as "SH3": the rows of LinhasAbrasf22, then those of LinhasSH3.
class TqbkSH3Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkEnviarLoteRPSSH3 : public desenvolve::TqbkEnviarLoteRPSDesenvolve {};
class TqbkCancelarNFSeSH3 : public desenvolve::TqbkCancelarNFSeDesenvolve {};

// "RetornaStringQuebraDeLinha": the city's marker, else "\n" (a backslash and the letter n).
class TqbkRetornaStringQuebraDeLinhaSH3 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\n"; }
};

class TqbkConsultarLote_ProxyNFSeSH3 : public desenvolve::TqbkConsultarLote_ProxyNFSeDesenvolve {};
class TqbkGerarRegisterXmlNFSeSH3 : public desenvolve::TqbkGerarRegisterXmlNFSeDesenvolve {};
class TqbkCorrigeCaracteresXmlSH3 : public desenvolve::TqbkCorrigeCaracteresXmlDesenvolve {};

// "GerarXMLPorTX2": the 2.x generation on the mapping section "ENVIAR".
class TqbkGerarXMLPorTX2_SH3 : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
};

class TqbkGerarXMLPorTX2_ProxyNFSeSH3 : public desenvolve::TqbkGerarXMLPorTX2_ProxyNFSeDesenvolve {
 public:
  std::string NomePadrao() override { return "SH3"; }
};
class TqbkEnviar_ProxyNFSeSH3 : public desenvolve::TqbkEnviar_ProxyNFSeDesenvolve {
 public:
  std::string NomePadrao() override { return "SH3"; }
};

// "AssinarXML_ViaProxy": the family's signer with the signing server removing accents.
class TqbkAssinarXmlEnvioSH3 : public desenvolve::TqbkAssinarXmlIdsRpsAutomaticos {
 public:
  bool RemoverAcentosAssinador(TqbkCustomNFSe*) override { return true; }
};

// "EnviarSincrono_ViaProxy": Desenvolve's; a reply that is no SOAP fault loses its envelope and,
// when it holds "nfseCabecMsg" (any case), is unescaped, its declarations removed and the header's
// CDATA section dropped (its opening and its closing) before the message is taken out.
class TqbkEnviarSincrono_ProxyNFSeSH3 : public desenvolve::TqbkEnviarSincrono_ProxyNFSeDesenvolve {
 public:
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarNota_ProxyNFSeSH3 : public desenvolve::TqbkConsultarNota_ProxyNFSeDesenvolve {};
class TqbkCancelarNota_ProxyNFSeSH3 : public desenvolve::TqbkCancelarNota_ProxyNFSeDesenvolve {};

}  // namespace fb::nfse::sh3
