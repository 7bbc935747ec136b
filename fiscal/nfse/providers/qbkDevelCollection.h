// The "DEVEL" collection: the GINFES collection with three changes.
//
// - The lot and its RPS are signed by the Fiorilli signing command (TqbkAssinarXmlFiorilli).
// - The four queries sign their message inside the request builder (TqbkAssinaturaDevel: the
//   message's element, reference "C1"); their TratarXmlEntrada only places the signed message in
//   the GINFES outer template of the environment.
// - Log identifiers are plain tag contents (Protocolo, NumeroNfse) or, for the lot send and the RPS
//   query, values of the Devel types namespace in the request's "arg1".
//
// Everything else is GINFES's.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkFiorilliCollection.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/qbkNFSeFamiliasTomadas.h"

namespace fb::nfse::devel {

// The namespace of the Devel types schema (path "tipos_v03.xsd"), which nothing published gives: the
// city's key kChaveNamespaceTipos (the one the received-notes query writes its registrations in),
// trimmed; empty without a component or without the key.
std::string NamespaceTiposDevel(const TqbkCustomNFSe* aComponente);

// The collection's own 8 rows, registered after the GINFES rows, each replacing its alias.
TqbkLinhasColecao LinhasDevel();

// Registered as "DEVEL": the GINFES rows, then those of LinhasDevel.
class TqbkDevelCollection : public ginfes::TqbkGinfesCollection {
 public:
  void RegisterItems() override;
};

// Signs a message through the signing server: a signer per call with the component's certificate,
// the element aElemento, ModoAssinatura2 3 and ModoAssinatura 0, reference "C1"; no Id attribute
// name and no character treatment. Failures as EqbkNFSeSignatureException.
class TqbkAssinaturaDevel {
 public:
  static std::string Assinar(const std::string& aXml, TqbkCustomNFSe* aComponente, const std::string& aElemento);
};

// The values of the Devel types namespace aNamespace in a request's "arg1" (its escaped or CDATA
// message): the texts of the elements aNomes of that namespace joined by "-" (each empty when
// absent); empty when "arg1" holds no message or none of them, or when aNamespace is empty.
std::string IdentificadorArg1Devel(const std::string& aRequisicao, const std::string& aNamespace,
                                   std::initializer_list<const char*> aNomes);

// The situation, lot and RPS queries: the parameters read, the template filled with the document
// (AjustarDocumentoCidade), the registration and the query's own values as XML text, signed on the
// message's element, placed in the outer template and enveloped. The situation and lot queries
// need the municipal registration; the RPS query does not.
class TqbkConsultarSituacaoLoteRpsDevel : public ginfes::TqbkConsultarSituacaoLoteRpsGinfes {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

class TqbkConsultarLoteRpsDevel : public ginfes::TqbkConsultarLoteRpsGinfes {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

class TqbkConsultarNFSePorRpsDevel : public ginfes::TqbkConsultarNFSePorRpsGinfes {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // "Numero-Serie-Tipo" of the Devel types namespace in "arg1" (IdentificadorArg1Devel).
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": the GINFES request, signed as ConsultarNfseEnvio before its outer template.
class TqbkConsultarNFSeDevel : public ginfes::TqbkConsultarNFSeGinfes {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": GINFES's, its logs named by the request's NumeroNfse text.
class TqbkCancelarNFSeDevel : public ginfes::TqbkCancelarNFSeGinfes {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "EnviarLoteRPS": GINFES's, its logs named by the NumeroLote of the Devel types namespace in
// "arg1".
class TqbkEnviarLoteRpsDevel : public ginfes::TqbkEnviarLoteRpsGinfes {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

}  // namespace fb::nfse::devel
