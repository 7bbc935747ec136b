// The "EReceita" collection: the ABRASF 2.x set whose synchronous issue of an RPS naming the NFS-e
// it replaces (NumeroNfseSubstituida) becomes a substitution signed three times (its cancellation
// part "C1", the RPS, the whole substitution "S1"); synchronous replies with their entities
// repaired; "E92" a lot still processing; no NFS-e query.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkBetha20Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::ereceita {

// The namespace of the provider's SOAP actions, as its published service description gives them.
inline constexpr const char* kNamespaceAcaoEReceita = "http://nfse.montesclaros.mg.gov.br";

// Every "&" that begins no XML reference written "&amp;" (the references the reply holds, "&quot;"
// or "&#233;" too, stay as they are), then "&amp;lt;" read as "&lt;" and "&amp;gt;" as "&gt;".
std::string CorrigirEntidadesEReceita(const std::string& aTexto);
// True when the text names the NFS-e its RPS replaces ("NumeroNfseSubstituida", any case).
bool NomeiaNfseSubstituida(const std::string& aXml);

// The collection's own 11 rows.
TqbkLinhasColecao LinhasEReceita();

// Registered as "EReceita": the rows of LinhasAbrasf22, then those of LinhasEReceita.
class TqbkEReceitaCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the synchronous issue under the provider's action "<namespace>/GerarNfse", its
// reply's entities repaired (CorrigirEntidadesEReceita).
class TqbkEnviarLoteRPSEReceita : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaSoapActionName() override;
  std::string ExtrairConteudoEscapado(const std::string& aTexto) override;
};

// "ConsultarLoteRPS": logs named by the request's first Protocolo.
class TqbkConsultarLoteRpsEReceita : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": logs named "<number>-<series>-<type>" of the request's first values.
class TqbkConsultarNFSePorRpsEReceita : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSeServicoPrestado": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkConsultarNFSeEReceita : public TqbkConsultarNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the 2.x cancellation; logs named by the request's first Numero.
class TqbkCancelarNFSeEReceita : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "SubstituirNFSe": Betha20's substitution (code "2" when empty; the RPS signed on its Id or on its
// identification's values given to it as its Id; "C1" and "S1") with the NumeroNfseSubstituida
// element cut out of "XML", the company's CNPJ in "SubstituirNfseEnvio.xml", the service
// "SubstituirNfse" under the provider's action "<namespace>/SubstituirNfse".
class TqbkSubstituirNFSeEReceita : public betha20::TqbkSubstituirNFSeBetha20 {
 public:
  TqbkSubstituirNFSeEReceita();
  std::string PrepararXmlSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string DocumentoSubstituicao(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": "XML" without accents, then signed as the 2.x lot; any failure as
// EqbkNFSeSignatureException.
class TqbkAssinarXMLEReceita : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": an RPS naming NumeroNfseSubstituida is refused (only the synchronous issue
// replaces); otherwise the 2.x send.
class TqbkEnviar_ProxyNFSeEReceita : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": an RPS naming NumeroNfseSubstituida goes to "SubstituirNFSe" (that
// number as "NumeroNFSe"), whose response is the result; otherwise the 2.x synchronous send, its
// reply's entities repaired.
class TqbkEnviarSincrono_ProxyNFSeEReceita : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkConsultarNota_ProxyNFSeEReceita : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 1.x summary; "E92" a lot still processing ("ListaErros"/"2").
class TqbkConsultarLote_ProxyNFSeEReceita : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::ereceita
