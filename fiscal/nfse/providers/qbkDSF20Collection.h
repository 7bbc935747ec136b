// The "DSF20" collection: the ABRASF 1.x list for a city service that takes ABRASF 2.x messages
// one RPS at a time (GerarNfseEnvio without a namespace) and answers synchronously. It shares the
// one-RPS steps of the Blumenau unit: only the synchronous send exists, each RPS is signed alone
// (the root's namespace taken off first, no lot signature), the cancellation is the 2.x order
// signed on InfPedidoCancelamento ("C1"), a TX2 holds one RPS and generates only the synchronous
// layout. The lot situation is refused too, and the line-break marker is "&#xD;".
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::dsf20 {

// The opening tag of GerarNfseEnvio that declares the ABRASF namespace (a namespace whose path
// ends in "/nfse.xsd") written bare, "<GerarNfseEnvio>"; other texts unchanged.
std::string RemoverNamespaceGerarNfse(const std::string& aXml);

// The collection's own 13 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasDSF20();

// Registered as "DSF20": the rows of LinhasAbrasf, then those of LinhasDSF20.
class TqbkDSF20Collection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS", "ConsultarNFSePorRPS", "CancelarNFSe", "ExtractEscapedContent" and
// "GerarRegisterXml": Blumenau's.
class TqbkEnviarLoteRPSDSF20 : public blumenau::TqbkEnviarLoteRPSBlumenau {};
class TqbkConsultarNFSePorRPSDSF20 : public blumenau::TqbkConsultarNFSePorRPSBlumenau {};
class TqbkCancelarNFSeDSF20 : public blumenau::TqbkCancelarNFSeBlumenau {};
class TqbkExtractEscapedContentDSF20 : public blumenau::TqbkExtractEscapedContentBlumenau {};
class TqbkGerarRegisterXmlNFSeDSF20 : public blumenau::TqbkGerarRegisterXmlNFSeBlumenau {};

// "ConsultarSituacaoLoteRPS": refused.
class TqbkConsultarSituacaoLoteDSF20 : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;".
class TqbkRetornaStringQuebraDeLinhaDSF20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarXMLPorTX2_ViaProxy": Blumenau's checks with this provider's messages.
class TqbkGerarXMLPorTX2_ProxyNFSeDSF20 : public blumenau::TqbkGerarXMLPorTX2_ProxyNFSeBlumenau {
 protected:
  std::string MensagemLote() override;
  std::string MensagemAssincrono() override;
};

// "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
// "ConsultarNota_ViaProxy": Blumenau's.
class TqbkEnviar_ProxyNFSeDSF20 : public blumenau::TqbkEnviar_ProxyNFSeBlumenau {};
// The message goes in the template as it is (DSF20's service takes it without a namespace).
class TqbkEnviarSincrono_ProxyNFSeDSF20 : public blumenau::TqbkEnviarSincrono_ProxyNFSeBlumenau {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    return TqbkEnviarSincrono_ProxyNFSeAbrasf::EnveloparWSDL(aComponente, aXml);
  }
};
class TqbkConsultarLote_ProxyNFSeDSF20 : public blumenau::TqbkConsultarLote_ProxyNFSeBlumenau {};
class TqbkConsultarNota_ProxyNFSeDSF20 : public blumenau::TqbkConsultarNota_ProxyNFSeBlumenau {};

// "AssinarXML_ViaProxy": the root's namespace taken off, then Blumenau's signing without its
// declarations.
class TqbkAssinarXMLDSF20 : public blumenau::TqbkAssinarXMLBlumenau {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

 protected:
  std::string PrepararRaiz(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

}  // namespace fb::nfse::dsf20
