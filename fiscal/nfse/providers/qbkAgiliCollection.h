// The "Agili" collection: a municipal system reached by plain HTTP posts of XML messages (its
// published 1.00 layout, namespace http://www.agili.com.br/nfse_v_1.00.xsd), no SOAP envelope and
// no signature. The municipality is named by its CNPJ ("UnidadeGestora", the city's
// "CnpjPrefeitura") and the provider by a password ("ChaveDigital", the Extras "Senha") inside
// every message. Issuing is synchronous only, and the synchronous proxy refuses homologation; the
// lot queries and the asynchronous send are refused.
// The request goes out from memory, byte for byte as logged before masking; the reply is kept as
// it came.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::agili {

// Milliseconds of each post (a command's own time-out, SetTimeOutEnvio, wins).
inline constexpr int kTimeOutAgili = 60000;
// The reason of a cancellation that names none.
inline constexpr const char* kMotivoPadrao = "NFSe cancelada à pedido do prestador.";

// The collection's own 12 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasAgili();

// Registered as "Agili": the ABRASF 1.x rows, then those of LinhasAgili.
class TqbkAgiliCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the message commands: one POST of the request to the address of the command's kind.
class TqbkAgiliItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "EnviarLoteRPS": "XML" and "Extras"; the municipality's CNPJ before each DeclaracaoPrestacaoServico
// and the password first in each IdentificacaoPrestador.
class TqbkEnviarLoteRPSAgili : public TqbkAgiliItem {
 public:
  TqbkEnviarLoteRPSAgili();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "NumeroNFSe" (required) and "Extras"; "ConsultarNfse.xml".
class TqbkConsultarNFSeAgili : public TqbkAgiliItem {
 public:
  TqbkConsultarNFSeAgili();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoCancelamento", "MotivoCancelamento", "Extras";
// "CancelarNfse.xml".
class TqbkCancelarNfseAgili : public TqbkAgiliItem {
 public:
  TqbkCancelarNfseAgili();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": notes in "Nfse", RPS in "DeclaracaoPrestacaoServico"; a candidate RPS is the
// note's when its IdentificacaoRps and its IdentificacaoPrestador's document are the key's.
class TqbkGerarRegisterXmlNFSeAgili : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;&#xA;".
class TqbkRetornaStringQuebraDeLinhaAgili : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// Refused: the asynchronous send, the lot query and the query by RPS.
class TqbkEnviar_ProxyNFSeAgili : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeAgili : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeAgili : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": refused in homologation; else "XML" and "Extras" to "EnviarLoteRPS" as
// they are, the note number read in GerarNfseResposta/Nfse/Numero.
class TqbkEnviarSincrono_ProxyNFSeAgili : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" (required) and "Extras" to "ConsultarNFSe"; its response
// unchanged.
class TqbkConsultarNota_ProxyNFSeAgili : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the whole "ChaveNota" as the number, the Extras "CodigoCancelamento" and
// "MotivoCancelamento"; the answer as the ABRASF 1.x proxy builds it, a cancellation accepted when
// the reply gives back the PedidoCancelamento (the city's CancelarNfseResposta has no
// InfPedidoCancelamento).
class TqbkCancelarNota_ProxyNFSeAgili : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
};

// "AssinarXML_ViaProxy": "XML" (required) unchanged.
class TqbkAssinar_ProxyNFSeAgili : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::agili
