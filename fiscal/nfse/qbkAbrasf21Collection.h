// The ABRASF 2.1 variant ("Abrasf21"): the whole 2.x set with five aliases changed: the
// synchronous lot service, the register XML's renamed cancellation elements, the line-break
// marker, the lot-query proxy, and the substitution of an issued NFS-e by a new RPS in one signed
// request ("SubstituirNFSe").
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse {

// "EnviarLoteRPS": a synchronous send goes to "RecepcionarLoteRpsSincrono" (service and action);
// everything else as in 2.x.
class TqbkEnviarLoteRPSAbrasf21 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
};

// "GerarRegisterXml": the 2.x register of an NFS-e with "ConfirmacaoCancelamento>" written
// "Confirmacao>" and "PedidoCancelamento" elements written "Pedido" (letter case as written).
class TqbkGerarRegisterXmlNFSeAbrasf21 : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&amp;lt;br /&amp;gt;".
class TqbkRetornaStringQuebraDeLinhaAbrasf21 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ConsultarLote_ViaProxy": with "Cabecalho", a reply that has no NFS-e number but says that every
// RPS became an NFS-e ("Todos os RPS do arquivo foram convertidos em NFS-e com sucesso.", any case)
// is reported as "LoteNotas", situation "4", as one with an NFS-e number is.
class TqbkConsultarLote_ProxyNFSeAbrasf21 : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "SubstituirNFSe": parameters "XML" (the new RPS: exactly one InfDeclaracaoPrestacaoServico),
// "NumeroNFSe" (required), "CodigoCancelamento" (default "1"), "CodigoMunicipioIBGE" (default the
// city's IBGE code). "SubstituirNfseEnvio.xml" (number, CNPJ, IM, municipality, code, the RPS)
// with its cancellation part signed (reference "C1") and its RPS signed by the city's
// "AssinarXML_ViaProxy", in "SubstituirNfse.xml" (line breaks kept). Own action "SubstituirNfse"
// (kind 8); the reply unchanged.
class TqbkSubstituirNFSeAbrasf21 : public TqbkSOAPItem {
 public:
  TqbkSubstituirNFSeAbrasf21();
  explicit TqbkSubstituirNFSeAbrasf21(TqbkDadosSoap aDados) : TqbkSOAPItem(std::move(aDados)) {}

  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // The RPS part of the request signed (its cancellation part signed already): here as the city
  // signs its RPS, through its "AssinarXML_ViaProxy" with empty Extras.
  virtual std::string AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// The set's 26 rows: the 2.x rows, then the five of this variant.
TqbkLinhasColecao LinhasAbrasf21();

class TqbkAbrasf21Collection : public TqbkAbrasf22Collection {
 public:
  // The 2.x registration, then "EnviarLoteRPS", "GerarRegisterXml", "RetornaStringQuebraDeLinha"
  // replaced, "SubstituirNFSe" added, "ConsultarLote_ViaProxy" replaced.
  void RegisterItems() override;
};

}  // namespace fb::nfse
