// The "Desenvolve" collection: the ABRASF 2.x set sending only synchronously. This unit also holds
// what Desenvolve shares with SH3 and Futurize (their units derive from these classes):
//
// 1. the lot signer that gives every RPS the Id "RPS_" followed by its number before signing it
//    (TqbkAssinarXmlIdsRpsAutomaticos), both transforms on each signature, the lot signed with the
//    "L1" Id when the city asks for a lot Id and none is there;
// 2. the synchronous send that refuses a lot holding two RPS of one number before anything is sent
//    (RecusarNumerosRpsRepetidos);
// 3. the generation through the proxy offered only with "EnvioSincrono=true" in the Extras, the
//    Extras "Delimitador" before each RPS of the list and before its end;
// 4. the print register rebuilt from the consulted notes and the RPS found again in the request
//    logs (the component's CNPJ as the key's document);
// 5. "CorrigirCaracteresXml": every "&" that begins no entity or character reference escaped.
#pragma once

#include <memory>
#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/providers/qbkEL20Collection.h"

namespace fb::nfse::desenvolve {

// The operation of the family's synchronous send.
inline constexpr const char* kRecepcionarLoteRpsSincrono = "RecepcionarLoteRpsSincrono";

// Raises EqbkNFSeException "O XML de Envio possui mais de um RPS com o mesmo número informado." when
// a lot of more than one RPS holds two RPS numbers of the same text (compared exactly); an empty
// number in such a lot counts as a repetition. A lot of one RPS is not compared.
void RecusarNumerosRpsRepetidos(const std::string& aXml);

// Every RPS of a lot message (or every InfRPSComplementar of an "EnvioDadosComplementares") given
// the attribute aIdTag "RPS_<number>"; other messages come back unchanged. An RPS without number
// raises EqbkNFSeSignatureException naming its position, before anything is signed.
std::string GerarIdsRps(const std::string& aXml, const std::string& aIdTag);

// The signing server driven with the Ids above in place of the identification-based ones.
class TqbkQuoinIdsRps : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// The family's lot signer (shape 1): each InfDeclaracaoPrestacaoServico signed by its Id in list
// order, the signature right after it with the enveloped and C14N transforms; the signing server's
// accent removal by RemoverAcentosAssinador; the lot signed without a character treatment first
// (unless TratarAntesDoLote).
class TqbkAssinarXmlIdsRpsAutomaticos : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinIdsRps>(); }

  // false.
  virtual bool RemoverAcentosAssinador(TqbkCustomNFSe*) { return false; }
  // false: the lot is signed as it stands.
  virtual bool TratarAntesDoLote() { return false; }
};

// The collection's own 13 rows.
TqbkLinhasColecao LinhasDesenvolve();

// Registered as "Desenvolve": the rows of LinhasAbrasf22, then those of LinhasDesenvolve.
class TqbkDesenvolveCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the action "RecepcionarLoteRpsSincrono" in both modes (for the lot kind as the
// per-call action, under the city's SoapURI).
class TqbkEnviarLoteRPSDesenvolve : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaSoapActionName() override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
};

// "CancelarNFSe": the 2.x cancellation; its logs named by the first Numero of the request read
// without its CDATA markers.
class TqbkCancelarNFSeDesenvolve : public TqbkCancelarNFSeAbrasf22 {};

// "AssinarXML" and "AssinarXML_ViaProxy": shape 1 (parameters "XML", required, and "Extras").
class TqbkAssinarXmlEnvioDesenvolve : public TqbkAssinarXmlIdsRpsAutomaticos {};
class TqbkAssinar_ProxyNFSe_Quoin_Desenvolve : public TqbkAssinarXmlEnvioDesenvolve {};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xd;".
class TqbkRetornaStringQuebraDeLinhaDesenvolve : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xd;"; }
};

// "GerarRegisterXml" (shape 4): the register of EL20 (doubled CompNfse made single, the note's RPS
// keyed by the component's CNPJ and the note's identification, read from the request log without
// its CDATA markers, candidates compared in code).
class TqbkGerarRegisterXmlNFSeDesenvolve : public el20::TqbkGerarRegisterXmlNFSeEL20 {};

// "CorrigirCaracteresXml" (shape 5): "XML" (required) with every bare "&" written "&amp;"; entity
// and character references ("&amp;", "&lt;", "&#xD;") pass unchanged.
class TqbkCorrigeCaracteresXmlDesenvolve : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy" (shape 3): refused without "EnvioSincrono=true" in the Extras (any
// case) with "Geração de Xml Assíncrono não suportado para <NomePadrao>, utilize o modo Síncrono.".
class TqbkGerarXMLPorTX2_ProxyNFSeDesenvolve : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
  virtual std::string NomePadrao() { return "Desenvolve"; }
};

// "Enviar_ViaProxy": refused, "Envio Assíncrono de NFS-e não disponível para o padrão <NomePadrao>".
class TqbkEnviar_ProxyNFSeDesenvolve : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  virtual std::string NomePadrao() { return "Desenvolve"; }
};

// "EnviarSincrono_ViaProxy" (shape 2): the lot checked by its schema (when the component validates)
// and for repeated RPS numbers, escaped when the city asks, then wrapped in
// "RecepcionarRpsSincrono.xml".
class TqbkEnviarSincrono_ProxyNFSeDesenvolve : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy" and "ConsultarNota_ViaProxy": refused, "Essa operação não é suportada
// para esta cidade.".
class TqbkConsultarLote_ProxyNFSeDesenvolve : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeDesenvolve : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 1.x flow; a refusal's reasons are the ListaMensagemRetorno's
// messages.
class TqbkCancelarNota_ProxyNFSeDesenvolve : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::desenvolve
