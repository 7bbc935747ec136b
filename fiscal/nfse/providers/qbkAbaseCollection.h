// The "Abase" collection: the DEISS family issuing asynchronously only: the lot goes to the ABRASF
// lot service, its protocol is read from the reply's CDATA section and the lot is queried by it
// (summarised by the reply's Situacao); the synchronous send and the query by number are refused.
// Both signers place the signature with option 3.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkDEISSCollection.h"

namespace fb::nfse::abase {

inline constexpr const char* kSincronoIndisponivel =
    "Envio Síncrono de NFS-e não disponível para o padrão Abase. Utilize o envio Assíncrono.";
inline constexpr const char* kConsultaIndisponivel = "Consulta de NFSe não disponível para o padrão Abase.";

// The collection's own rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasAbase();

// Registered as "Abase": the rows of LinhasAbrasf22, then those of LinhasAbase.
class TqbkAbaseCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkEnviarLoteRPSAbase : public deiss::TqbkEnviarLoteRPSDEISS {};
class TqbkConsultarNFSePorRpsAbase : public deiss::TqbkConsultarNFSePorRpsDEISS {};
class TqbkExtractEscapedContentAbase : public deiss::TqbkExtractEscapedContentDEISS {};
class TqbkConsultarNFSePorRPS_ProxyNFSeAbase : public deiss::TqbkConsultarNFSePorRPS_ProxyNFSeDEISS {};
class TqbkCancelarNota_ProxyNFSeAbase : public deiss::TqbkCancelarNota_ProxyNFSeDEISS {};

// "AssinarXML": the DEISS signer with the signature placed by option 3.
class TqbkAssinarXmlEnvioAbase : public deiss::TqbkAssinarXmlEnvioDEISS {
 public:
  int RetornaModoAssinatura() override { return 3; }
};
// "AssinarXML_ViaProxy": the same.
class TqbkAssinar_ProxyNFSe_Quoin_Abase : public TqbkAssinarXmlEnvioAbase {};

// "ConsultarLoteRPS": "PROTOCOLO" (required) in "ConsultarLoteRPS.xml" (CNPJ, IM, protocol); logs
// named by the protocol without its "/"; the reply without its CDATA markers.
class TqbkConsultarLoteRpsAbase : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  TqbkConsultarLoteRpsAbase();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe" and "ConsultarNota_ViaProxy": refused (EqbkNFSeOperacaoIndisponivelException).
class TqbkConsultarNFSeAbase : public deiss::TqbkConsultarNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeAbase : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the DEISS request with a code "0" sent as "1", its InfPedidoCancelamento signed
// with the options 3 and 3.
class TqbkCancelarNFSeAbase : public deiss::TqbkCancelarNFSeDEISS {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "1"; }
  std::string AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "GerarXMLPorTX2_ViaProxy": "Mapping.txt" for every run; the Extras "EnvioSincrono" "true" is
// refused (EqbkNFSeOperacaoIndisponivelException).
class TqbkGerarXMLPorTX2_ProxyNFSeAbase : public deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 2.x lot query; the reply unwrapped and unescaped with its own
// escaped texts kept; with "Cabecalho" the header by the reply's Situacao ("4": "LoteNotas";
// "2", "3": "ListaErros"; anything else "undefined", situation "1").
class TqbkConsultarLote_ProxyNFSeAbase : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "Enviar_ViaProxy": the 1.x send; the protocol read from the reply's CDATA content.
class TqbkEnviar_ProxyNFSeAbase : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeAbase : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::abase
