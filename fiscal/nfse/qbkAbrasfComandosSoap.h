// The six commands of the ABRASF 1.x set that each make one SOAP exchange with the city: the lot
// send, the lot's situation and content, the NFS-e of an RPS, the NFS-e by filters and the
// cancellation. Their simple steps (parameters, template, service name, log prefix, kind and the
// identifier of the logs) are values given at construction (TqbkDadosSoap); the defaults are the
// set's own. A class overrides only what it computes: the request builder, and for the lot send
// the pointer files of its RPS.
//
// The builders fill the city's templates (LoadTemplate, line breaks removed) in a fixed order of
// "%s" places; "the document" is the component's CNPJ through AjustarDocumentoCidade. They run no
// schema check and no line-break step of the generic builder. In the five query and cancel
// builders everything after the parameter reads (in ConsultarNFSe the reads too) fails as
// EqbkNFSeException with the cause's message.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// The roots of the ABRASF replies of each service (1.00 and 2.0x), for the commands whose city
// answers with them (ComandoComRaizes): every ABRASF service may answer with the bare list of its
// refusals too.
namespace raizes_abrasf {
std::vector<std::string> EnvioLote();        // the lot, synchronous or not, and GerarNfse
std::vector<std::string> SituacaoLote();
std::vector<std::string> ConsultaLote();
std::vector<std::string> ConsultaPorRps();
std::vector<std::string> ConsultaNfse();     // by number, services rendered or taken, range
std::vector<std::string> Cancelamento();
}  // namespace raizes_abrasf

// "EnviarLoteRPS": sends the lot given in "XML" (already built and signed) as it is, then writes a
// pointer file per RPS naming the request log when the reply carries a protocol.
class TqbkEnviarLoteRPSAbrasf : public TqbkSOAPItem {
 public:
  TqbkEnviarLoteRPSAbrasf();
  explicit TqbkEnviarLoteRPSAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItem(std::move(aDados)) {}

  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // The generic exchange, then the pointer files from the request as built (before the city's
  // "CorrigirXml") and the normalised reply. Response stays the reply as received. The city has
  // answered by then: a failure to normalise the reply or to write the pointer files (in this
  // class's GerarPonteirosRps or a provider's own) is recorded as EqbkNFSeXmlInvalidoServico in
  // the exception log, not raised.
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // One key per Rps of the request (fb::engine::ChavePonteiroRps of the prestador's CNPJ and the
  // RPS's number, series and type); a missing value raises EqbkNFSeException.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;

 protected:
  // The same keys, one per element that aXPathRps selects in aXml (each read under its own node).
  static void ObterChavesRpsSelecionados(const std::string& aXml, const char* aXPathRps,
                                         std::vector<std::string>& aChaves);

 public:
  // The reply through ExtrairConteudoEscapado.
  virtual std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta);
  // Every "&#xD;" removed from the reply; with a protocol that is neither empty nor "0", the keys
  // of the request's RPS written as pointer files. A failure to list or write them raises; the
  // caller (ExecutarEnvio) records it.
  virtual void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                 const std::string& aResposta);
  virtual std::string RetornaXPathProtocolo();
};

// The five query and cancel commands: the municipal registration their requests carry is the
// component's unless a provider gives it in another form (a city that wants it without its mask).
class TqbkSOAPItemInscricaoAbrasf : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  // The component's InscricaoMunicipal.
  virtual std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente);
};

// "ConsultarSituacaoLoteRPS": template (the document, IM, "Protocolo").
class TqbkConsultarSituacaoLoteRpsAbrasf : public TqbkSOAPItemInscricaoAbrasf {
 public:
  TqbkConsultarSituacaoLoteRpsAbrasf();
  explicit TqbkConsultarSituacaoLoteRpsAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItemInscricaoAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLoteRPS": template (the document, IM, "Protocolo").
class TqbkConsultarLoteRpsAbrasf : public TqbkSOAPItemInscricaoAbrasf {
 public:
  TqbkConsultarLoteRpsAbrasf();
  explicit TqbkConsultarLoteRpsAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItemInscricaoAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": template ("NumeroRPS", "SerieRPS", "TipoRPS", the document, IM); the logs
// are named "<number>-<series>-<type>" of the request (empty without a number).
class TqbkConsultarNFSePorRpsAbrasf : public TqbkSOAPItemInscricaoAbrasf {
 public:
  TqbkConsultarNFSePorRpsAbrasf();
  explicit TqbkConsultarNFSePorRpsAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItemInscricaoAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": template (the document, IM, number, period, taker, intermediary), each filter a
// fragment of its own template or empty.
class TqbkConsultarNFSeAbrasf : public TqbkSOAPItemInscricaoAbrasf {
 public:
  TqbkConsultarNFSeAbrasf();
  explicit TqbkConsultarNFSeAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItemInscricaoAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;

  virtual std::string RetornaXPathNumeroNfse();
  // "NumeroNfse.xml" (number).
  virtual std::string MontarFiltroNumeroNfse(TqbkCustomNFSe* aComponente, const std::string& aNumero);
  // "PeriodoEmissao.xml" (initial date, final date).
  virtual std::string MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente, const std::string& aDataInicial,
                                                 const std::string& aDataFinal);
  // "Tomador.xml" (document, IM).
  virtual std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                          const std::string& aInscricaoMunicipal);
  // "IntermediarioServico.xml" (name, document, IM).
  virtual std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                                const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal);
  // The prestador's document of the request: the component's CNPJ through AjustarDocumentoCidade.
  virtual std::string DocumentoPrestador(TqbkCustomNFSe* aComponente);
  // The taker's filter as it goes: without an empty InscricaoMunicipal.
  virtual std::string TratarFiltroTomador(const std::string& aFiltro);
};

// "CancelarNFSe": "PedidoCancelamento.xml" with its signature block ("signature_info.xml", Id
// "Assinatura_Cancelamento"), signed by the component whatever GerarAssinaturaXml says, inside
// "CancelarNfse.xml". With the city's UsarIdCancelamento the request carries the Id
// "Cancelamento_<number>" and the signature references it (seven places); without, six places and
// an empty reference. An empty "CodigoMunicipioIBGE" goes as "0"; the CNPJ goes unadjusted.
class TqbkCancelarNFSeAbrasf : public TqbkSOAPItemInscricaoAbrasf {
 public:
  TqbkCancelarNFSeAbrasf();
  explicit TqbkCancelarNFSeAbrasf(TqbkDadosSoap aDados) : TqbkSOAPItemInscricaoAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;

  virtual std::string ComandoIdentificadorCancelamento();
  // The signed order as it goes into "CancelarNfse.xml": as it is.
  virtual std::string TratarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aPedido);
};

}  // namespace fb::nfse
