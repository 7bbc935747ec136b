// The ABRASF 2.x command set ("ABRASF22"): the base collection of the municipal systems that
// follow the 2.x message layout, and the commands it adds to the 1.x classes: each RPS an
// InfDeclaracaoPrestacaoServico, a single RPS issued synchronously ("GerarNfse"), the outgoing
// lot checked against the mapping file's schema, the cancellation signed on its own. The SOAP
// commands are in qbkAbrasf22ComandosSoap.h; this header gathers every class of the set.
//
// The 2.x providers derive their collections from TqbkAbrasf22Collection (its RegisterItems
// first, then their replacements with the replace flag on) and their commands from these classes.
#pragma once

#include <memory>
#include <string>

#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// The synchronous mapping file, for the run whose Extras ask for "EnvioSincrono".
inline constexpr const char* kMappingEnvioSincrono = "MappingEnvioSincrono.txt";
// True when the Extras key "EnvioSincrono" (blanks trimmed) is "true" without regard to case.
bool EnvioSincronoExtras(const std::string& aExtras);

// "GerarXMLPorTX2": parameters "ArquivoTX2" and "Extras". With "EnvioSincrono=true" in the Extras
// the run generates with "MappingEnvioSincrono.txt"; the component's MappingFileName is not
// changed, so the next run uses the city's mapping file again.
class TqbkGerarXMLPorTX2_Abrasf22 : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirXml": the 1.x command; a message that is one RPS ("GerarNfseEnvio",
// "SubstituirNfseEnvio", any case) turns the component's GerarAssinaturaXml off (it has no lot to
// sign) until the city's settings are loaded again, at the next command lookup.
class TqbkCorrigeXmlAbrasf22 : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Not registered by the set (its providers register it as "ExtractEscapedContent"): the
// parameter "XML" (required) unchanged.
class TqbkExtractEscapedContentAbrasf22 : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the signing server's lot signer with the 2.x RPS node: kind 3
// (InfDeclaracaoPrestacaoServico), its "Id" or "id" attribute.
class TqbkAssinarXMLAbrasf22 : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 3; }
  std::string RetornaXPathIdRps() override;
};

// "GerarXMLPorTX2_ViaProxy": the 1.x proxy generation, with "MappingEnvioSincrono.txt" for the run
// whose Extras ask for "EnvioSincrono" (the component's MappingFileName is not changed).
class TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the 1.x register with the 2.x selections: the RPS is the
// InfDeclaracaoPrestacaoServico, the NFS-e the Nfse; a request log is read without its CDATA
// markers. Candidates are selected by local names and compared with the key in code (CNPJ or CPF).
class TqbkGerarRegisterXmlNFSeAbrasf22 : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  // The value inside the n-th Nfse of the document (each CompNfse holds one Nfse, so the position
  // is counted over the document, not among siblings).
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  // An RPS is counted by its declaration (inside the declaration another Rps element holds the RPS
  // identification); on the RPS road a declaration is written inside an Rps element, as the print
  // sections read it and as the NFS-e road holds the RPS. Any other node a provider selects is
  // written as it is.
  std::string MontarRpsRegistro(const fb::xml::Node& aNo) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaAbrasf22 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "Enviar_ViaProxy": the lot checked by TqbkCollectionUtils::ValidarXmlEnvio (the mapping file's
// schema), then sent as in 1.x.
class TqbkEnviar_ProxyNFSeAbrasf22 : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": parameters "XML", "Extras", "EnvioSincrono". The message goes into
// "RecepcionarRpsSincrono.xml" and is sent by "EnviarLoteRPS" with its "EnvioSincrono" "true";
// afterwards, whatever the outcome, that parameter is "false" again, so the next lot goes as a
// lot.
class TqbkEnviarSincrono_ProxyNFSeAbrasf22 : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override;
  std::string ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": "ConsultarLoteRPS" for the protocol; the lot's situation is read from
// the lot reply itself (the set has no situation query). With "Cabecalho" the header's
// SituacaoLote is the reply's Situacao (2 for a lot not processed yet), or, when the reply has
// none, the one its return type implies.
class TqbkConsultarLote_ProxyNFSeAbrasf22 : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The Situacao of the ConsultarLoteRpsResposta given; empty when it has none.
  void ObterSituacaoLote(TqbkCustomNFSe* aComponente, const std::string& aResposta, std::string& aSituacao) override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSeServicoPrestado" with "NumeroNota" as its number and the
// Extras keys "DataInicial", "DataFinal", "CompetenciaDataInicial", "CompetenciaDataFinal",
// "TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ",
// "IntermediarioIM" and "Pagina" as its parameters of the same names; its response unchanged.
class TqbkConsultarNota_ProxyNFSeAbrasf22 : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 1.x flow; the cancellation gets this command's "Extras" (its
// "CodigoMunicipio").
class TqbkCancelarNota_ProxyNFSeAbrasf22 : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// The set's 25 rows, in registration order (replace flags off).
TqbkLinhasColecao LinhasAbrasf22();

class TqbkAbrasf22Collection : public TqbkAbrasfCollection {
 public:
  // The 25 rows of LinhasAbrasf22 and nothing else: the 1.x list is not inherited (the set has
  // no "AssinarXML", "ConsultarSituacaoLoteRPS" nor "ConsultarNFSe").
  void RegisterItems() override;
};

}  // namespace fb::nfse
