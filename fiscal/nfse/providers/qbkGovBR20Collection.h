// The "GovBR20" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) for cities of
// which some still follow the ABRASF 1.00 layout: the city key "VersaoAbrasf" "1.00" (exactly)
// switches the RPS selections of the pointer keys and the print register to the 1.00 RPS (InfRps)
// and the cancellation's default code to "CE37". Every city: the lot signed as generated, in the
// national 2.x namespace its cities' schema declares, the cancellation unsigned, the replies
// without their escaped prologs,
// "CE95" a lot still processing and "CA1" a cancellation done. The synchronous operation is
// "INFSEGeracao/EnviarLoteRpsSincrono" under the city's SoapURI.
//
// A 1.00 city's messages are its own templates: they go in the city's templates folder, found
// before the collection's.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::govbr20 {

// True when the component's city says "VersaoAbrasf" "1.00" (exactly).
bool VersaoAbrasf100(const TqbkCustomNFSe* aComponente);
// The reply without the two escaped prologs the service puts before its messages.
std::string RemoverPrologos(const std::string& aResposta);

// The collection's own 10 rows.
TqbkLinhasColecao LinhasGovBR20();

// Registered as "GovBR20": the rows of LinhasAbrasf22, then those of LinhasGovBR20.
class TqbkGovBR20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "EnviarLoteRpsSincrono" as the synchronous service, "INFSEGeracao/
// EnviarLoteRpsSincrono" as its operation; pointer keys (fb::engine::ChavePonteiroRps) of the
// 2.x RPS, or of the 1.00 RPS (InfRps, its Prestador's Cnpj or Cpf) for a 1.00 city.
class TqbkEnviarLoteRPSGovBR20 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSe": the family's query by number with three values (document block, the number
// twice); logs named by the 1.x selection of the request.
class TqbkConsultarNFSeGovBR20 : public webiss20::TqbkConsultarNFSeWebIss20 {
 public:
  std::vector<std::string> ValoresConsultaNumero(TqbkCustomNFSe* aComponente, const std::string& aNumero) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the 2.x request ("C1", number, document block, IM, municipality, code) sent
// unsigned; a code "0" goes as "CE37" for a 1.00 city, else "2".
class TqbkCancelarNFSeGovBR20 : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaCodigoCancelamentoPadrao() override;
};

// "RetornaStringQuebraDeLinha": "\s\n" (backslash, s, backslash, n).
class TqbkRetornaStringQuebraDeLinhaGovBR20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\s\\n"; }
};

// "GerarRegisterXml": the 1.00 RPS (Rps with InfRps) for a 1.00 city, selected by local names and
// compared with the key in code.
class TqbkGerarRegisterXmlNFSeGovBR20 : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
};

class TqbkGerarXMLPorTX2_ProxyNFSeGovBR20 : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// "ConsultarLote_ViaProxy": the family's summary; "CE95" a lot still processing ("ListaErros"/"2"),
// another code "ListaErros"/"3", none "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeGovBR20 : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "CancelarNota_ViaProxy": a reply whose MensagemRetorno/Codigo is "CA1" says the note is cancelled.
class TqbkCancelarNota_ProxyNFSeGovBR20 : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  bool CancelamentoSucesso(const std::string& aResposta) override;
  virtual bool CodigoRetornoIndicaCancelada(const std::string& aResposta);
};

}  // namespace fb::nfse::govbr20
