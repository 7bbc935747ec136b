// The "Futurize" collection: Desenvolve's design (qbkDesenvolveCollection.h: the RPS signed by
// "RPS_" and their numbers, synchronous issue only, the register rebuilt from the notes and the
// logged RPS, the ampersand correction) with the ABRASF 1.x forms of the send, the query by RPS and
// the cancellation:
//
// - the message of one RPS ("GerarNfseEnvio") goes into "GerarNfse.xml" and is sent by the 1.x lot
//   command, its accents removed, under the city's action of the lot kind; the note's number in
//   the reply ("Numero", neither empty nor "0") writes the pointer files;
// - the synchronous reply keeps its content (no unescaping); "(&amp;lt;" and "&amp;gt;)" lose their
//   escaped brackets and the escaped "<br>" forms are written in lower case;
// - the cancellation's request is signed and goes whole in "envelope_soapCancelamento.xml";
// - the generation through the proxy takes one RPS and the synchronous mapping file only.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::futurize {

// The collection's own 14 rows.
TqbkLinhasColecao LinhasFuturize();

// Registered as "Futurize": the rows of LinhasAbrasf22, then those of LinhasFuturize.
class TqbkFuturizeCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS" (ABRASF 1.x): "XML" with its accents removed, sent as it is under the city's
// action of the lot kind; logs named by the first Numero of the message. Pointer files when the
// reply (its CDATA content, "&#xD;" removed) holds a Numero other than empty or "0": one per RPS
// of the request (fb::engine::ChavePonteiroRps).
class TqbkEnviarLoteRPSFuturize : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSFuturize();
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string RetornaXPathProtocolo() override;
};

// "ConsultarNFSePorRPS": the query of the WebIss20 family (number, series, type, the document block,
// the registration).
class TqbkConsultarNFSePorRPSFuturize : public webiss20::TqbkConsultarNFSePorRpsWebIss20 {};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoCancelamento" ("0" goes as "2", empty as it is),
// "CodigoMunicipioIBGE" (empty: the city's IBGE code). "PedidoCancelamento.xml" ("C1", number,
// document block, registration, municipality, code) signed on its InfPedidoCancelamento, inside
// "CancelarNfse.xml", inside "envelope_soapCancelamento.xml"; logs named by the number of the
// message in nfseDadosMsg.
class TqbkCancelarNFSeFuturize : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;&#xA;".
class TqbkRetornaStringQuebraDeLinhaFuturize : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xD;&#xA;"; }
};

class TqbkGerarRegisterXmlNFSeFuturize : public desenvolve::TqbkGerarRegisterXmlNFSeDesenvolve {};
class TqbkCorrigeCaracteresXmlFuturize : public desenvolve::TqbkCorrigeCaracteresXmlDesenvolve {};

// "GerarXMLPorTX2": the 2.x generation on the mapping section "ENVIAR".
class TqbkGerarXMLPorTX2_Futurize : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
};

// "GerarXMLPorTX2_ViaProxy" (ABRASF 1.x, section "ENVIAR"): a TX2 (file or text) holding
// "INCLUIRRPS" more than once is refused before anything is generated; with "EnvioSincrono=true"
// in the Extras the run generates with "MappingEnvioSincrono.txt" (the component's
// MappingFileName stays as it was), without it the run is refused. The print settings' line
// delimiter becomes the city's marker; no RPS delimiter is put in.
class TqbkGerarXMLPorTX2_ProxyNFSeFuturize : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

class TqbkEnviar_ProxyNFSeFuturize : public desenvolve::TqbkEnviar_ProxyNFSeDesenvolve {
 public:
  std::string NomePadrao() override { return "Futurize"; }
};

// "AssinarXML_ViaProxy": the family's signer.
class TqbkAssinarXmlEnvioFuturize : public desenvolve::TqbkAssinarXmlIdsRpsAutomaticos {};

// "EnviarSincrono_ViaProxy" (ABRASF 1.x): the message in "GerarNfse.xml", sent by "EnviarLoteRPS".
// The reply (a SOAP fault as it came) without its envelope, "(&amp;lt;" made "(", "&amp;gt;)" made
// ")", and "&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;" in any case written in lower case. An error
// code (also inside a CDATA reply) gives "-1;" and the reply log; with Cabecalho the document is
// built on the reply's CDATA content.
class TqbkEnviarSincrono_ProxyNFSeFuturize : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string RetornaNomeArquivoTemplate() override { return "GerarNfse.xml"; }
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarLote_ProxyNFSeFuturize : public desenvolve::TqbkConsultarLote_ProxyNFSeDesenvolve {};
class TqbkConsultarNota_ProxyNFSeFuturize : public desenvolve::TqbkConsultarNota_ProxyNFSeDesenvolve {};

// "CancelarNota_ViaProxy" (ABRASF 1.x): a reply saying "PROBLEMA AO CANCELAR NFS-E" (any case)
// loses the cut texts "<CancelarNfseEn..." and "<soapenv:Envelo..." it quotes.
class TqbkCancelarNota_ProxyNFSeFuturize : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string TratarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::futurize
