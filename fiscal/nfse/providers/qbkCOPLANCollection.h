// The "COPLAN" collection: CPQD's (qbkCPQDCollection.h) without the prefix renaming, with the UTF-8
// declarations taken out of its replies, a cancellation without reason whose code "0" goes as
// "2", "E178" as the lot still processing, and its own asynchronous and synchronous sends and
// cancellation proxy.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkCPQDCollection.h"

namespace fb::nfse::coplan {

// The text without any "<?xml version="1.0" encoding="UTF-8"?>".
std::string SemDeclaracaoUtf8(const std::string& aTexto);

// The collection's own 15 rows.
TqbkLinhasColecao LinhasCOPLAN();

// Registered as "COPLAN": the rows of LinhasAbrasf22, then those of LinhasCOPLAN.
class TqbkCOPLANCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": CPQD's; the pointer files of the 2.x send on the reply without "&#xD;" and
// without its UTF-8 declarations.
class TqbkEnviarLoteRPSCOPLAN : public cpqd::TqbkEnviarLoteRPSCPQD {
 public:
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

class TqbkAssinarXmlEnvioCOPLAN : public cpqd::TqbkAssinarXmlEnvioCPQD {};
class TqbkAssinar_ProxyNFSe_Quoin_CamacariBA : public TqbkAssinarXmlEnvioCOPLAN {};

class TqbkConsultarLoteRpsCOPLAN : public cpqd::TqbkConsultarLoteRpsCPQD {
 public:
  std::string TratarRequisicao(const std::string& aXml) override { return aXml; }
};

// "ConsultarNFSePorRPS": the reply also without its UTF-8 declarations.
class TqbkConsultarNFSePorRpsCOPLAN : public cpqd::TqbkConsultarNFSePorRpsCPQD {
 public:
  std::string TratarRequisicao(const std::string& aXml) override { return aXml; }
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": logs named by the number of the message in nfseDadosMsg.
class TqbkConsultarNFSeCOPLAN : public cpqd::TqbkConsultarNFSeCPQD {
 public:
  std::string RetornaElementoDadosMsg() override { return "nfseDadosMsg"; }
  std::string TratarRequisicao(const std::string& aXml) override { return aXml; }
};

// "CancelarNFSe": the 2.x cancellation ("C1", number, document, registration, municipality, code;
// no reason), a code "0" going as "2"; the reply without its UTF-8 declarations and its envelope.
class TqbkCancelarNFSeCOPLAN : public cpqd::TqbkRespostaSemCData<TqbkCancelarNFSeAbrasf22> {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
};

class TqbkExtractEscapedContentCOPLAN : public cpqd::TqbkExtractEscapedContentCPQD {};
class TqbkGerarXMLPorTX2_ProxyNFSeCOPLAN : public cpqd::TqbkGerarXMLPorTX2_ProxyNFSeCPQD {};

// "ConsultarLote_ViaProxy": CPQD's summary, the UTF-8 declarations taken out after the envelope;
// a code holding "E178" (any case) is the lot still processing.
class TqbkConsultarLote_ProxyNFSeCOPLAN : public cpqd::TqbkConsultarLote_ProxyNFSeCPQD {
 public:
  std::string SemEnvelope(const std::string& aResposta) override;
  bool LoteEmProcessamento(const std::string& aCodigo, const std::string& aXml) override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeCOPLAN : public cpqd::TqbkConsultarNFSePorRPS_ProxyNFSeCPQD {};

// "Enviar_ViaProxy" (ABRASF 1.x): the protocol read from the reply's content without "&#xD;" and
// its UTF-8 declarations.
class TqbkEnviar_ProxyNFSeCoplan : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": the 2.x synchronous send, the reply's UTF-8 declarations taken out
// before its result is decided.
class TqbkEnviarSincrono_ProxyNFSeCoplan : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "CancelarNota_ViaProxy" (ABRASF 1.x): the reasons of a refusal are the messages of the reply.
class TqbkCancelarNota_ProxyNFSeCoplan : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::coplan
