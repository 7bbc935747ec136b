// The "SIM" collection: a municipal system that mixes the ABRASF generations. Sending (with the
// 2.1 synchronous lot service), cancellation, the NFS-e queries, signing and printing follow the
// 2.x set; the lot query and the query by RPS keep the 1.x messages (CNPJ and registration as
// plain values). The collection registers a list of its own (the 2.x list is not inherited): an
// alias it leaves out ("AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe",
// "RetornaCampoComum", "ConsultarNfseServicoTomado") does not exist for its cities; the
// services-taken query answers as "ConsultarNnfseServicoTomado", the name the system's cities use.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::sim {

// The text of the first node the XPath selects in the request once unwrapped: every CDATA marker
// taken out (any case), the text loaded and written back by the parser, its first CDATA section or
// escaped message taken (ExtrairCData) and loaded again. Empty when nothing is selected. A request
// that does not load once its markers are out raises the parser's error, so the command stops
// before its request log and its send.
std::string IdentificadorDesembrulhado(const std::string& aXml, const std::string& aXPath);

// The date "yyyy-mm-dd" aMeses months before aData (a day the target month lacks becomes its last
// day).
std::string DataMesesAntes(const fb::DateTime& aData, int aMeses);

// The collection's 24 rows, in registration order.
TqbkLinhasColecao LinhasSIM();

// Registered as "SIM": the rows of LinhasSIM only.
class TqbkSIMCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "ConsultarLoteRPS": the 1.x query; logs named by the request's Protocolo.
class TqbkConsultarLoteRpsSIM : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": the 1.x query; logs named "<Numero>-<Serie>-<Tipo>" of the request
// (empty without a number).
class TqbkConsultarNFSePorRPSSIM : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSeServicoPrestado": the 2.x query whose default issue period runs from today moved
// back 11 months to today; logs named by the request's NumeroNfse.
class TqbkConsultarNFSeSim : public TqbkConsultarNFSeAbrasf22 {
 public:
  std::string RetornaDataInicialPadrao() override;
  std::string RetornaDataFinalPadrao() override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": the 2.x cancellation with "2" as the code of a request given "0"; logs named by
// the request's first Numero.
class TqbkCancelarNFSeSim : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the 2.x signer with both transforms (ModoAssinatura2 3).
class TqbkAssinarXmlSim : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 1.x lot query; errors are codes under ListaMensagemRetornoLote, and
// the header's SituacaoLote is the reply's own Situacao (empty when it has no unprefixed one).
class TqbkConsultarLote_ProxyNFSeSim : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "EnviarSincrono_ViaProxy": the 2.x synchronous proxy; an error is a code of a MensagemRetorno
// under ListaMensagemRetorno.
class TqbkEnviarSincrono_ProxyNFSeSim : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathCodigoErro() override;
};

}  // namespace fb::nfse::sim
