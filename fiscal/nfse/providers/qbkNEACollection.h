// The "NEA" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) for a city that
// takes lots only (a synchronous generation or send is refused before anything is read or sent)
// and whose lot query tells its state by the reply's Situacao alone.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::nea {

// The message of the refused synchronous send, its two lines joined by a carriage return.
inline constexpr const char* kEnvioSincronoIndisponivel =
    "Envio Síncrono não disponível.\rUtilize o serviço de Envio Assíncrono.";

// The collection's own 6 rows.
TqbkLinhasColecao LinhasNEA();

// Registered as "NEA": the rows of LinhasAbrasf22, then those of LinhasNEA.
class TqbkNEACollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "ConsultarNFSe": the family's query by number; logs named by the 1.x selection of the request.
class TqbkConsultarNFSeNEA : public webiss20::TqbkConsultarNFSeWebIss20 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": "&#xd;".
class TqbkRetornaStringQuebraDeLinhaNEA : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xd;"; }
};

// "GerarXMLPorTX2_ViaProxy": "EnvioSincrono=true" in the Extras (blanks trimmed, any case) refused
// before the TX2 or a mapping file is read; the delimiter is the Extras "Delimitador", else
// "DelimitadorRPS".
class TqbkGerarXMLPorTX2_ProxyNFSeNEA : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string LerDelimitador() override;
};

// "EnviarSincrono_ViaProxy": refused (kEnvioSincronoIndisponivel) before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeNEA : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the family's summary; a reply without a note is "ListaErros", "2" when
// its Situacao is "2" (still processing), else "3": it never says "undefined".
class TqbkConsultarLote_ProxyNFSeNEA : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// The Extras "Delimitador", else "DelimitadorRPS".
std::string DelimitadorOuDelimitadorRps(const std::string& aExtras);

}  // namespace fb::nfse::nea
