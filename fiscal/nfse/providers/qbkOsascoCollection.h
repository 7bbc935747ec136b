// The "Osasco" collection: a data-contract SOAP service of its own, on an empty command list. The
// note is a NotaFiscal object issued by the operation "Emitir" (answered by NotaFiscalGerada with
// its Numero, or MensagemErro); the cancellation answers an Erro flag; the print is the link of
// the reply's Link. Every message carries the authentication key of the Extras
// ("ChaveAutenticacao"); nothing is signed; queries and the lot send are refused.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::osasco {

// The data-contract namespace of the service's provider objects.
inline constexpr const char* kNamespaceOsasco =
    "http://schemas.datacontract.org/2004/07/Eissnfe.Dominio.DataTransferObject.Prestador";

// "true" in homologation, else "false".
std::string FlagHomologacao(TqbkCustomNFSe* aComponente);

// The issue text: "Envio.xml" with the XML; Homologacao before each InformacoesAdicionais of the
// namespace; the key (as XML text) after each CEPPrestacaoServico, else after each Atividade.
// No key: EqbkNFSeCollectionException; no Atividade: EqbkNFSeXmlInvalidoServico.
std::string MontarEnvioOsasco(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aChave);

// The collection's 22 rows, in registration order.
TqbkLinhasColecao LinhasOsasco();

// Registered as "Osasco": only the rows of LinhasOsasco.
class TqbkOsascoCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the service "Emitir" (kind 0), the message of MontarEnvioOsasco, no log
// identifier; the protocol is the reply's Numero.
class TqbkEnviarLoteRPSOsasco : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSOsasco();
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string&) override { return {}; }
  std::string RetornaXPathProtocolo() override;
};

// "CancelarNFSe": "PedidoCancelamento.xml" (line breaks kept) with the key, the homologation flag
// and "NumeroNFSe" (required), each as XML text.
class TqbkCancelarNFSeOsasco : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeOsasco();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// The queries: refused.
class TqbkConsultarLoteRpsOsasco : public TqbkConsultarLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRpsOsasco : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSeOsasco : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeOsasco : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" as it came, "Extras" and their "ChaveAutenticacao" (required)
// to "EnviarLoteRPS". A SOAP fault or a MensagemErro with a text: "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeOsasco : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "CancelarNota_ViaProxy": the number of "ChaveNota" ("Informar Número da NFSe." without one) and
// the Extras "ChaveAutenticacao"; with "Cabecalho" the reply's Erro decides Cancelada.
class TqbkCancelarNota_ProxyNFSeOsasco : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterNumeroNFSe() override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "AssinarXML_ViaProxy": nothing is signed; "XML" (required) after the character treatment of the
// component's RemoverAcentos.
class TqbkAssinar_ProxyNFSeOsasco : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaOsasco : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "GerarXMLPorTX2_ViaProxy": the delimiter goes around the NotaFiscal elements (the schema
// Esquemas/Osasco/osasco_notas.xsd: NotasFiscais of NotaFiscal).
// Each generated NotaFiscal declares the namespace itself, so that a note the caller cuts from the
// list at the delimiter is still a note of the namespace.
class TqbkGerarXMLPorTX2_ProxyNFSeOsasco : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "GerarRegisterXml": the notes are the parents of the reply's Numero elements; their RPS is the
// first NotaFiscal of "RpsLogEnvio" (no pointer file is read); the RPS road prints NotaFiscal.
class TqbkGerarRegisterXmlNFSeOsasco : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                         const std::string& aSerie, const std::string& aTipo,
                                         TqbkCustomNFSe* aComponente, const std::string& aRpsLogEnvio) override;
};

// "ObterLinkImpressaoNfse": the link of the reply's Link ("b:Link" in a text that is not XML).
class TqbkObterLinkImpressaoOsasco : public TqbkObterLinkImpressao {
 public:
  std::string RetornaModeloLink() override { return "//*[local-name()=\"Link\"]"; }
  std::string RetornaXPathLink() override { return "b:Link"; }
};

}  // namespace fb::nfse::osasco
