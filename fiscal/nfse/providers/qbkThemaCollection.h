// The "THEMA" collection: the ABRASF 1.x set with the generic signer for the lots, a note query of
// its own (number and period required, the taker always written, documents as Cpf or Cnpj by
// their digits), a cancellation whose order is signed on "id" with the code "E506" when none is
// given, no protocol from a reply carrying an error code, and note and RPS queries that some
// cities answer from the lot query.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::thema {

// The collection's own 11 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasThema();

// Registered as "THEMA": the ABRASF 1.x rows, then those of LinhasThema.
class TqbkThemaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The cancellation order signed on InfPedidoCancelamento through its "id" attribute, with the
// reference aId, by a signer of the component's certificate.
std::string AssinarPedidoCancelamentoThema(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                           const std::string& aId);

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaThema : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ConsultarNFSe": "NumeroNFSe", "DataInicial" and "DataFinal" required; "ConsultarNfse.xml"
// (the document, IM, number, period, taker, intermediary); the taker's "Tomador.xml" always
// written (empty parts without a taker), the intermediary's only with its document. Every value
// goes in as XML text; every failure as EqbkNFSeException with its message.
class TqbkConsultarNFSeThema : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // "Tomador.xml" (MontarCpfCnpjFiltro of the document, MontarInscricaoMunicipalFiltro of the IM).
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
  // "IntermediarioServico.xml" (name, MontarCpfCnpjFiltro of the document, IM as given).
  std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                        const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal) override;
  // The document's digits: none "", 11 "<Cpf>", 14 "<Cnpj>"; any other count raises
  // EqbkNFSeException "Tamanho do parâmetro <aParametro> não é válido. Informe um CPF, CNPJ ou vazio.".
  virtual std::string MontarCpfCnpjFiltro(const std::string& aCpfCnpj, const std::string& aParametro);
  // "<InscricaoMunicipal>" of the trimmed value; empty for a blank one.
  virtual std::string MontarInscricaoMunicipalFiltro(const std::string& aInscricaoMunicipal);
};

// "CancelarNFSe": "NumeroNFSe" and "CodigoMunicipioIBGE" required; the code "E506" for an empty
// or "0" CodigoCancelamento; "PedidoCancelamento.xml" (id "Cancelamento_<number>", number, CNPJ,
// IM, IBGE code, code element) signed by AssinarPedidoCancelamentoThema inside "CancelarNfse.xml".
class TqbkCancelarNFSeThema : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": no protocol from a reply holding "/Codigo" (any case), so a reply that
// carries an error code besides its protocol answers "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeThema : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeThema : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": with an Extras "Protocolo" in a city whose "ConsultaLoteComProtocolo"
// is "1", the note cut out of the lot query; otherwise "ConsultarNFSe" with the number and the
// Extras' dates (defaults "2012-01-01" and today), taker and intermediary.
class TqbkConsultarNota_ProxyNFSeThema : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaComandoConsulta() override;
  std::string RetornaXPathResultado() override;
  std::vector<std::string> RetornaValoresXPathResultado() override;
};

// "ConsultarNFSePorRPS_ViaProxy": with an Extras "Protocolo" in the city "Montenegro", the note of
// the RPS cut out of the lot query; otherwise the base's query.
class TqbkConsultarNFSePorRPS_ProxyNFSeThema : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaComandoConsulta() override;
  std::string RetornaXPathResultado() override;
  std::vector<std::string> RetornaValoresXPathResultado() override;
};

// "CancelarNota_ViaProxy": the city's IBGE code; success read by the selection of that code's
// group (4311403 and 4322608: an empty MensagemRetorno with a DataHoraCancelamento; the others: a
// Mensagem "OK" with the order's number).
class TqbkCancelarNota_ProxyNFSeThema : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;

 private:
  TqbkCustomNFSe* componente_ = nullptr;
};

// "ConsultarLote_ViaProxy": without "Cabecalho" the reply as it came (envelope and escaping
// kept); with it, the base's document.
class TqbkConsultarLote_ProxyNFSeThema : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::thema
