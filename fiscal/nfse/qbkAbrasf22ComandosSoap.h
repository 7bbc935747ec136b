// The six commands of the ABRASF 2.x set that each make one SOAP exchange with the city: the lot
// or single-RPS send, the lot query, the NFS-e of an RPS, the NFS-e issued and taken by the
// company (paged) and the cancellation. Each derives from the ABRASF 1.x command of the same role
// and replaces single steps; every step is a virtual member, so the 2.x municipal providers replace
// them one by one.
//
// A 2.x RPS is an InfDeclaracaoPrestacaoServico (its Rps/IdentificacaoRps and its
// Prestador/CpfCnpj); a document goes into a request as a small fragment ("Cnpj.xml" for exactly
// 14 characters, else "Cpf.xml"). The set's templates wrap each message in the reference service
// form: the header in nfseCabecMsg and the message in nfseDadosMsg, both in CDATA sections.
//
// Except in "EnviarLoteRPS" (whose request is the caller's XML), a failure while a request is
// built leaves as EqbkNFSeException with its cause's message; missing required parameters keep
// their parameter error, a signing failure its own class.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"

namespace fb::nfse {

// The document fragment: "Cnpj.xml" for a document of exactly 14 characters, else "Cpf.xml",
// filled with the document (line breaks of the template kept).
std::string MontarFragmentoDocumento(TqbkCustomNFSe* aComponente, const std::string& aDocumento);
// "<Modelo>" (line breaks removed) filled with the document fragment and the registration, the
// result without line breaks and, for an empty registration, without its empty element:
// "Prestador.xml", "Tomador.xml", "IntermediarioServico.xml", "Consulente.xml".
std::string MontarIdentificacaoDocumento(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                         const std::string& aDocumento, const std::string& aInscricaoMunicipal);
// MontarIdentificacaoDocumento of "Prestador.xml".
std::string MontarPrestadorConsulta(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                    const std::string& aInscricaoMunicipal);
// Signs the "InfPedidoCancelamento" of a request through the signing server with the component's
// certificate (reference "C1", signature right after the element, enveloped and C14N transforms).
// Failures are EqbkNFSeSignatureException with the signer's message.
std::string AssinarPedidoCancelamentoAbrasf22(TqbkCustomNFSe* aComponente, const std::string& aXml);

// One pointer key per RPS of a 2.x lot (each ListaRps/Rps, else the single RPS of the message):
// the prestador's Cnpj, else its Cpf, and the RPS's Numero, Serie and Tipo
// (fb::engine::ChavePonteiroRps). A missing value raises EqbkNFSeException.
void ChavesRpsAbrasf2x(const std::string& aXml, std::vector<std::string>& aChaves);

// "EnviarLoteRPS": parameters "XML" and "EnvioSincrono". With "EnvioSincrono" "true" (any case)
// the request goes to the service "GerarNfse" with its own action (kind 8); otherwise as the 1.x
// lot (kind 0). Pointer files are written when the reply carries a protocol other than "0", or
// else an NFS-e number (the synchronous answer).
class TqbkEnviarLoteRPSAbrasf22 : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSAbrasf22();

  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
  // NumeroLote of the request without its CDATA markers, else its first Numero; else empty.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  // One key per RPS: the RPS of the ListaRps when there is one, else the single declaration (as
  // "GerarNfse" carries it); keys made by fb::engine::ChavePonteiroRps (the document padded to
  // 14, as the print reads it). A missing Numero, Serie or Tipo, or a prestador without a
  // document, raises EqbkNFSeException.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;

  // True when "EnvioSincrono" is "true" without regard to case.
  virtual bool EnvioSincrono();
  virtual std::string RetornaXPathNumeroNfseEnvio();
  // The text of "Cnpj", else of "Cpf", under the CpfCnpj of the selection given (its "%s" takes
  // the element name); EqbkNFSeException when it has neither.
  virtual std::string ObterDocumentoPrestador(fb::engine::TqbkXPath& aDoc, const std::string& aXPathDocumento);
};

// "ConsultarLoteRPS": "Protocolo" (required); template (prestador, protocol).
class TqbkConsultarLoteRpsAbrasf22 : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsAbrasf22() = default;
  explicit TqbkConsultarLoteRpsAbrasf22(TqbkDadosSoap aDados) : TqbkConsultarLoteRpsAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": template (number, series, type, document fragment, IM).
class TqbkConsultarNFSePorRpsAbrasf22 : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsAbrasf22() = default;
  explicit TqbkConsultarNFSePorRpsAbrasf22(TqbkDadosSoap aDados) : TqbkConsultarNFSePorRpsAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSeServicoPrestado": the NFS-e the company issued, one page at a time. Template
// (prestador, number, issue period, accrual period, taker, intermediary, page); with a consulente
// (the subclass below) (consulente, number, issue period, accrual period, prestador, taker,
// intermediary, page). The query names one period: the accrual period when both its dates are
// given, else the issue period (both dates given, else from RetornaDataInicialPadrao to
// RetornaDataFinalPadrao). Both periods given raise EqbkNFSeCheckParams before anything is sent.
// The taker parameters are declared, and left out of the request: a provider that filters by
// taker builds MontarFiltroTomador into its own request.
class TqbkConsultarNFSeAbrasf22 : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeAbrasf22();
  explicit TqbkConsultarNFSeAbrasf22(TqbkDadosSoap aDados) : TqbkConsultarNFSeAbrasf(std::move(aDados)) {}

  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // The 1.x selection (NumeroNfse) in the message without its CDATA markers.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // The reply without its SOAP envelope.
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  // "Tomador.xml" (document fragment, IM).
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
  // "IntermediarioServico.xml" (document fragment, IM); the name is not used.
  std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                        const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal) override;

  // "2003-01-01".
  virtual std::string RetornaDataInicialPadrao();
  // Tomorrow by the system clock, "YYYY-MM-DD".
  virtual std::string RetornaDataFinalPadrao();
  // "PeriodoCompetencia.xml" (initial date, final date).
  virtual std::string MontarFiltroPeriodoCompetencia(TqbkCustomNFSe* aComponente, const std::string& aDataInicial,
                                                     const std::string& aDataFinal);
  // "Consulente.xml" (document fragment, IM).
  virtual std::string MontarConsulente(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                       const std::string& aInscricaoMunicipal);
};

// "ConsultarNfseServicoTomado": the NFS-e taken by the consulente ("ConsulenteCPFCNPJ",
// "ConsulenteIM"); own action "ConsultarServicoTomado" (kind 8, servers key "ConsultarNFSe").
class TqbkConsultarNFSeServicoTomado : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSeServicoTomado();
  explicit TqbkConsultarNFSeServicoTomado(TqbkDadosSoap aDados) : TqbkConsultarNFSeAbrasf22(std::move(aDados)) {}
};

// "CancelarNFSe": "NumeroNFSe" and "CodigoCancelamento" (required), "CodigoMunicipioIBGE",
// "Extras". The municipality is "CodigoMunicipioIBGE", else the Extras "CodigoMunicipio", else the
// city's IBGE code; a code "0" goes as RetornaCodigoCancelamentoPadrao. "CancelarNfseEnvio.xml"
// ("C1", number, document fragment, IM, municipality, code), signed by AssinarPedidoCancelamento,
// inside "CancelarNfse.xml".
class TqbkCancelarNFSeAbrasf22 : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeAbrasf22();
  explicit TqbkCancelarNFSeAbrasf22(TqbkDadosSoap aDados) : TqbkCancelarNFSeAbrasf(std::move(aDados)) {}

  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // The 1.x selection (the first Numero) in the message without its CDATA markers.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // The reply without its SOAP envelope.
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;

  // "1".
  virtual std::string RetornaCodigoCancelamentoPadrao();
  // AssinarPedidoCancelamentoAbrasf22.
  virtual std::string AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The values of "CancelarNfse.xml": the signed pedido alone.
  virtual std::vector<std::string> ValoresCancelarNfse(TqbkCustomNFSe* aComponente, const std::string& aPedidoAssinado);
};

}  // namespace fb::nfse
