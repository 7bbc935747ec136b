// The "Smarapd" collection: the DEISS family issuing synchronously to the ABRASF 2.x service
// "GerarNfse" under the action "RecepcionarLoteRpsSincrono", replies kept as they come (CDATA
// markers in the reply log), the DEISS signer on "AssinarXML" and the ABRASF 2.x signer on
// "AssinarXML_ViaProxy", no query by number, a query by RPS that needs its type, and a
// cancellation summary of its own. No replacement and no asynchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkDEISSCollection.h"

namespace fb::nfse::smarapd {

// The collection's own rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasSmarapd();

// Registered as "Smarapd": the rows of LinhasAbrasf22, then those of LinhasSmarapd.
class TqbkSmarapdCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the 2.x service ("GerarNfse" when synchronous), the action
// "RecepcionarLoteRpsSincrono", the reply logged as it came; its answer without the XML
// declarations it carries ("utf-8", and the escaped one).
class TqbkEnviarLoteRPSSmarapd : public deiss::TqbkEnviarLoteRPSDEISS {
 public:
  std::string RetornaNomeServico() override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkAssinarXmlEnvioSmarapd : public deiss::TqbkAssinarXmlEnvioDEISS {};
class TqbkExtractEscapedContentSmarapd : public deiss::TqbkExtractEscapedContentDEISS {};
class TqbkGerarXMLPorTX2_ProxyNFSeSmarapd : public deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS {};
class TqbkConsultarLote_ProxyNFSeSmarapd : public deiss::TqbkConsultarLote_ProxyNFSeDEISS {};
class TqbkConsultarNFSePorRPS_ProxyNFSeSmarapd : public deiss::TqbkConsultarNFSePorRPS_ProxyNFSeDEISS {};
class TqbkEnviar_ProxyNFSeSmarapd : public deiss::TqbkEnviar_ProxyNFSeDEISS {};
class TqbkEnviarSincrono_ProxyNFSeSmarapd : public deiss::TqbkEnviarSincrono_ProxyNFSeFamiliaDEISS {};

// "ConsultarNFSePorRPS": no service name; an empty "TipoRPS" is refused (EqbkNFSeException)
// before anything is sent.
class TqbkConsultarNFSePorRpsSmarapd : public deiss::TqbkConsultarNFSePorRpsDEISS {
 public:
  std::string RetornaNomeServico() override { return {}; }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": refused (EqbkNFSeOperacaoIndisponivelException), and so the note query proxy.
class TqbkConsultarNFSeSmarapd : public deiss::TqbkConsultarNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the DEISS request; logs named by the first Numero of the request.
class TqbkCancelarNFSeSmarapd : public deiss::TqbkCancelarNFSeDEISS {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNota_ViaProxy": a success is an InfPedidoCancelamento with a DataHora; with
// "Cabecalho" the summary also tells a reply holding "Erro ao executar o script" (Cancelada
// "false", its outputXML as Obs).
class TqbkCancelarNota_ProxyNFSeSmarapd : public deiss::TqbkCancelarNota_ProxyNFSeDEISS {
 public:
  bool CancelamentoSucesso(const std::string& aResposta) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::smarapd
