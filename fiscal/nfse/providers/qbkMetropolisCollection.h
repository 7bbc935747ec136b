// The "METROPOLIS" collection: the ABRASF 1.x collection whose messages travel as text inside the
// nfseDadosMsg of the request templates.
//
// - The RPS keys of a sent lot and the RPS of the print register are read from the message inside
//   nfseDadosMsg; log identifiers are read with the CDATA markers removed.
// - The cancellation is an ABRASF 2.x order ("C1") signed on "id" inside the nfseDadosMsg of
//   "CancelarNfse.xml", put back in the form the template holds it (CDATA or escaped text).
// - RPS are signed the ABRASF 2.x way; the lot query reads the city's "not processed yet" message;
//   the note query by number is not offered.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::metropolis {

// The city's message for a protocol not processed yet.
inline constexpr const char* kProtocoloNaoProcessado = "Numero do protocolo de recebimento ainda nao processado.";

// The collection's own 9 rows, registered after the ABRASF 1.x rows.
TqbkLinhasColecao LinhasMetropolis();

// Registered as "METROPOLIS": the ABRASF 1.x rows, then those of LinhasMetropolis.
class TqbkMetropolisCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The message nfseDadosMsg of a request or log holds (embrulho::ConteudoElemento); the text
// unchanged when it has none.
std::string ExtrairNfseDadosMsg(const std::string& aTexto);

// The request aRequisicao with the content of its nfseDadosMsg replaced by aMensagem in the form
// the content had: a CDATA section stays one, anything else is written as escaped text. The rest
// of the request is kept byte for byte. EqbkNFSeException naming aModelo when there is no
// nfseDadosMsg.
std::string SubstituirNfseDadosMsg(const std::string& aRequisicao, const std::string& aMensagem,
                                   const std::string& aModelo);
// The message the nfseDadosMsg of aRequisicao holds as text (CDATA or escaped); empty when none.
std::string TextoNfseDadosMsg(const std::string& aRequisicao);

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xd;".
class TqbkRetornaStringQuebraDeLinhaMetropolis : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": the pointer files of the RPS of the message inside nfseDadosMsg; the log named
// by its NumeroLote, else its first Numero.
class TqbkEnviarLoteRPSMetropolis : public TqbkEnviarLoteRPSAbrasf {
 public:
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": the log named "Numero-Serie-Tipo".
class TqbkConsultarNFSePorRpsMetropolis : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarLoteRPS": the log named by the Protocolo.
class TqbkConsultarLoteRpsMetropolis : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// The values a cancellation order of this family is filled with, each as XML text: "NumeroNFSe"
// and "CodigoCancelamento" (required: their absence raises the parameter's own exception),
// "CodigoMunicipioIBGE" (empty: the city's), a code "0" as the command's
// RetornaCodigoCancelamentoPadrao, the registration, and the document block of "Cnpj.xml" (a CNPJ
// of 14 characters) or "Cpf.xml" without line breaks. Any other failure is an EqbkNFSeException.
struct TqbkValoresCancelamento {
  std::string numero, documento, inscricao, ibge, codigo;
};
TqbkValoresCancelamento LerValoresCancelamento(TqbkCancelarNFSeAbrasf22& aComando, TqbkCustomNFSe* aComponente);

// "CancelarNFSe": the ABRASF 2.x parameters; "CancelarNfse.xml" filled with ("C1", number, the
// document block of "Cnpj.xml" or "Cpf.xml", registration, municipality (empty: the city's), code
// ("0": RetornaCodigoCancelamentoPadrao)); the order its nfseDadosMsg holds signed and put back
// (SubstituirNfseDadosMsg), the request enveloped. A template without nfseDadosMsg is refused
// before anything is logged or sent.
class TqbkCancelarNFSeMetropolis : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // InfPedidoCancelamento signed on "id", reference "C1", ModoAssinatura2 3, ModoAssinatura 0.
  std::string AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // "2".
  std::string RetornaCodigoCancelamentoPadrao() override;
};

// "GerarRegisterXml": the RPS read from the message inside nfseDadosMsg of the log.
class TqbkGerarRegisterXmlNFSeMetropolis : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "ConsultarNota_ViaProxy": not offered.
class TqbkConsultarNota_ProxyNFSeMetropolis : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": kProtocoloNaoProcessado (any case) in a Mensagem is a lot not
// processed yet ("ListaErros", "2").
class TqbkConsultarLote_ProxyNFSeMetropolis : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::metropolis
