// The "ArrecadaNet" collection: the ABRASF 2.x set for a municipal system that takes one RPS per
// request. A TX2 with more than one RPS is refused, the RPS is issued synchronously under the lot
// kind, each RPS is signed on its own Id by a signer of its own, and the service description of
// the replies is kept escaped while the rest of the reply is unescaped. Cancellation, lot query
// and note query are not offered; the query by RPS takes the number alone. Pointer files of a
// single declaration are keyed by the prestador's document and the RPS number, those of a list by
// the ABRASF four parts; the register reads both.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::arrecadanet {

// The text the protected description stands as while a reply is unescaped.
inline constexpr const char* kMarcadorDiscriminacao = "####DISCRIMINACAO####";

class TqbkArrecadaNetUtils {
 public:
  // The first escaped "<Discriminacao>...</Discriminacao>" of the text: aDiscriminacao gets it
  // with its two tags unescaped (its content as it was), aTexto the text with every occurrence of
  // it replaced by kMarcadorDiscriminacao. A text without the opening tag, or without a closing
  // tag after it, has nothing protected: aDiscriminacao empty, aTexto the input.
  static void ProtegerDiscriminacao(const std::string& aEntrada, std::string& aDiscriminacao, std::string& aTexto);
};

// The parts of a single declaration's pointer key: the prestador's document (padded with "0" to
// 14, as the print reads it) and the RPS number.
fb::engine::PartesChavePonteiro PartesChaveArrecadaNet(const std::string& aDocumento, const std::string& aNumero);

// The collection's own 12 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasArrecadaNet();

// Registered as "ArrecadaNet": the rows of LinhasAbrasf22, then those of LinhasArrecadaNet.
class TqbkArrecadaNetCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2": section "ENVIAR"; a TX2 (file or text) with more than one "INCLUIRRPS" is
// refused.
class TqbkGerarXMLPorTX2_ArrecadaNet : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  std::string RetornaSecaoMapping() override;
};

// "EnviarLoteRPS": the 2.x send, always under kind 0. Pointer files once the reply holds a
// non-empty "Numero": four-part keys for the RPS of a ListaRps, two-part keys
// (PartesChaveArrecadaNet) for a single declaration.
class TqbkEnviarLoteRPSArrecadaNet : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  int RetornaTipoServico() override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS" alone; "ConsultarNfsePorRps.xml" (number, document block,
// registration). The number is the logs' identifier.
class TqbkConsultarNFSePorRpsArrecadaNet : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the 1.x register with the 2.x declarations as candidates (compared in
// code), read from a request log without its CDATA markers, found through a two-part pointer
// file, else a four-part one.
class TqbkGerarRegisterXmlNFSeArrecadaNet : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "ExtractEscapedContent": "XML" (required) unescaped, its description kept escaped.
class TqbkExtractEscapedContentArrecadaNet : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": each RPS signed on its InfDeclaracaoPrestacaoServico by the city's Id
// attribute; an XML whose Rps already holds a signature comes back unchanged.
class TqbkAssinar_ProxyNFSeArrecadaNet : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the 2.x synchronous send; the reply unescaped with its description
// kept escaped (a SOAP fault as it came).
class TqbkEnviarSincrono_ProxyNFSeArrecadaNet : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// Refused: "Enviar_ViaProxy" (the asynchronous send), "CancelarNFSe", "ConsultarLoteRPS",
// "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy".
class TqbkEnviar_ProxyNFSeArrecadaNet : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNFSeArrecadaNet : public TqbkCancelarNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLoteRpsArrecadaNet : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeArrecadaNet : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeArrecadaNet : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::arrecadanet
