// The "Betha20" collection: the ABRASF 2.x set with the WebIss20 family's shapes
// (qbkWebIss20Collection.h), the query by number, the substitution of an issued NFS-e signed three
// times (its cancellation part "C1", its RPS, the whole substitution "S1") and the print link
// carried in the note's OutrasInformacoes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::betha20 {

// The collection's own 8 rows.
TqbkLinhasColecao LinhasBetha20();

// The lot-query header of a reply whose "E92" tells a lot still processing: an NFS-e number at
// aXPathNumero gives "LoteNotas"/"4", the code "E92" at aXPathCodigo "ListaErros"/"2", another
// code "ListaErros"/"3", none "undefined"/"1".
void ClassificarLoteE92(const std::string& aXml, const std::string& aXPathNumero, const std::string& aXPathCodigo,
                        std::string& aTipo, std::string& aSituacao);

// Registered as "Betha20": the rows of LinhasAbrasf22, then those of LinhasBetha20.
class TqbkBetha20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "ConsultarNFSe": the family's query by number with three values (the document block, the number
// twice); logs named by the number of the message in nfseDadosMsg.
class TqbkConsultarNFSeBetha20 : public webiss20::TqbkConsultarNFSeWebIss20 {
 public:
  std::vector<std::string> ValoresConsultaNumero(TqbkCustomNFSe* aComponente, const std::string& aNumero) override;
};

// "CancelarNFSe": the family's cancellation, code "2" for "0".
class TqbkCancelarNFSeBetha20 : public webiss20::TqbkCancelarNFSeWebIss20 {};

// "SubstituirNFSe": "XML", "NumeroNFSe" (required), "CodigoCancelamento" (required, "2" when
// empty); the municipality is the city's IBGE code. The one InfDeclaracaoPrestacaoServico of "XML"
// goes into "SubstituirNfseEnvio.xml" (number, document block, registration, municipality, code,
// RPS); the cancellation part is signed "C1", the RPS on its Id (or, without one, on its
// identification's values joined by "_", given to it as its Id), then the whole SubstituicaoNfse
// "S1"; all in "SubstituirNfse.xml". Service and action "SubstituirNfseEnvio"; logs named by the
// replaced NFS-e's number.
class TqbkSubstituirNFSeBetha20 : public TqbkSubstituirNFSeAbrasf21 {
 public:
  TqbkSubstituirNFSeBetha20();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) override;

  // The company's document in "SubstituirNfseEnvio.xml": the family's document block.
  virtual std::string DocumentoSubstituicao(TqbkCustomNFSe* aComponente);
  // The "XML" parameter as it goes into the request: unchanged here.
  virtual std::string PrepararXmlSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The values of "SubstituirNfse.xml": the signed substitution alone.
  virtual std::vector<std::string> ValoresSubstituirNfse(TqbkCustomNFSe* aComponente, const std::string& aAssinado);
  // True: an RPS without Id is given one (its identification's values) so its reference names it.
  virtual bool DarIdAoRps() { return true; }

 protected:
  explicit TqbkSubstituirNFSeBetha20(TqbkDadosSoap aDados) : TqbkSubstituirNFSeAbrasf21(std::move(aDados)) {}
};

// "ObterLinkImpressaoNfse": the link in the note's OutrasInformacoes (the CDATA content of "XML"
// first).
class TqbkObterLinkImpressaoBetha20 : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override { return "//*[local-name()=\"OutrasInformacoes\"]"; }
  std::string RetornaXPathLink() override { return "OutrasInformacoes"; }
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaBetha20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br /&gt;"; }
};

class TqbkGerarXMLPorTX2_ProxyNFSeBetha20 : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// "ConsultarLote_ViaProxy": the family's summary; "E92" is a lot still processing
// ("ListaErros"/"2"), another code "ListaErros"/"3", none "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeBetha20 : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::betha20
