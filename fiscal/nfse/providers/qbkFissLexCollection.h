// The "FissLex" collection: the ABRASF 1.x set whose query replies come escaped inside the SOAP
// body, whose NFS-e query by number needs the taker's document, whose cancellation carries the
// signed order escaped and whose lot-query errors are tcMensagemRetorno elements; CR LF as the
// line break and no synchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::fisslex {

// The refusal of an NFS-e query without the taker's document in the Extras.
inline constexpr const char* kTomadorObrigatorio =
    "Para realizar Consulta de NFSe no padrão FIssLex é obrigatório o CNPJ do tomador. (Ex.: TomadorCPFCNPJ=99999999999999)";

// The collection's own 10 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasFissLex();

// Registered as "FissLex": the ABRASF 1.x rows, then LinhasFissLex.
class TqbkFissLexCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaFissLex : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeFissLex : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": the Extras' TomadorCPFCNPJ is required (kTomadorObrigatorio, nothing
// sent); "ConsultarNFSe" runs with the number and that document, its reply the answer.
class TqbkConsultarNota_ProxyNFSeFissLex : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": error codes under tcMensagemRetorno.
class TqbkConsultarLote_ProxyNFSeFissLex : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathCodigoErro() override;
};

// The three queries: the reply out of its SOAP envelope, unescaped.
class TqbkConsultarLoteRpsFissLex : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarNFSePorRpsFissLex : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// The note query as the service's published structure declares it: its five fields present and
// in order (Prestador, NumeroNfse, PeriodoEmissao, Tomador, IntermediarioServico), a filter not
// asked for written empty (its dates nil), each document as Cpf and Cnpj with the other one empty,
// the taker's InscricaoEstadual empty. A request without that structure is returned unchanged.
std::string ConsultaNfseCompleta(const std::string& aXml);

// "ConsultarNFSe": the base's request with the component's CNPJ as it is and the taker's empty
// InscricaoMunicipal kept, completed as ConsultaNfseCompleta says; the reply unescaped as above.
class TqbkConsultarNFSeFizzLex : public TqbkConsultarNFSeAbrasf {
 public:
  std::string DocumentoPrestador(TqbkCustomNFSe* aComponente) override;
  std::string TratarFiltroTomador(const std::string& aFiltro) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the base's signed order, escaped into "CancelarNfse.xml"; the logs named by the
// order's number read inside that escaped text.
class TqbkCancelarNFSeFissLex : public TqbkCancelarNFSeAbrasf {
 public:
  std::string TratarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aPedido) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ExtractEscapedContent" (what the proxy front applies to the query answers): a text that already
// is a message, as the queries above answer, is kept whole; the base's reading would take the
// first escaped character of its texts for an escaped message and cut it there.
class TqbkExtractEscapedContentFissLex : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::fisslex
