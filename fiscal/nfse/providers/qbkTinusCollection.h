// The "Tinus" collection: ABRASF 1.x messages inside the Tinus service's RPC wrapper.
//
// - Its messages are those of the service's published 1.00 schema, in the Tinus namespace, each as
//   the argument of the operation of its service description: the operation element of the Tinus
//   namespace holding "Arg", whose children are the message's (the schema's reference attribute is
//   "id", and its lot carries no "versao"). SOAP actions are
//   http://www.tinus.com.br/WSNFSE.<Service>.<Operation> (the city's SoapAction keys).
// - The lot is rewritten for the wrapper (AjustarEnvioTinus), as the city's "EnvioSemTagArg" says:
//   by default its root becomes RecepcionarLoteRps/Arg; with "1" the EnviarLoteRpsEnvio stays,
//   inside the RecepcionarLoteRps (the homologation namespace in homologation when
//   "NameSpaceHomologacao" is "1"). Either way its "Id" attributes become "id", the published name.
//   The construction data stays ConstrucaoCivil, as the lot service's own description declares it
//   (the 1.00 schema's ContrucaoCivil is the note's name, which the queries' descriptions keep).
//   The TX2 commands and every signing and sending run do this ("CorrigirXml").
// - The lot is signed with the options 3 and 0 on "id".
// - The cancellation request is signed whole (InfPedidoCancelamento), with no signature template.
// - CDATA sections of the query replies come back as escaped text.
// - The RPS query's argument element is the city's "TagConsultaNFSePorRps" (default "Arg").
// - The print register matches the RPS number without its leading zeros.
// - There is no synchronous send; the line break is CR LF.
//
// The two signing commands are also those of the file-import key "TinusUP".
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::tinus {

// The Tinus service's namespace, of its messages and of its operations. The homologation namespace
// ("NameSpaceHomologacao") is the city's service namespace in its homologation servers file
// (SoapURI): the service published none of its own.
inline constexpr const char* kNamespaceTinus = "http://www.tinus.com.br";
// The kind of ElementosTipoNo the cancellation request is signed as (InfPedidoCancelamento).
inline constexpr int kTipoNoPedidoCancelamento = 5;

// The lot rewritten for the Tinus wrapper by the city's keys (see above). The homologation
// namespace is the component's SoapURI, left as the Tinus one when that is empty or the default. The EnviarLoteRpsEnvio
// start tag replaced is the one whose only attribute declares the ABRASF 1.00 namespace, or a
// namespace of path "/ABRASF/arquivos/nfse.xsd", as the default namespace. Every replacement
// affects every occurrence, and running it again changes nothing more.
std::string AjustarEnvioTinus(TqbkCustomNFSe* aComponente, const std::string& aXml);
// Every CDATA section as its content escaped (every occurrence of the same section at once). A
// "<![CDATA[" that no "]]>" closes leaves the rest of the text as it is.
std::string EscaparCDataTinus(const std::string& aResposta);
// The XML signed by the signing server for the element of kind aTipoNo with no reference id
// (options 3 and 0; the component's certificate and RemoverAcentos). One signer per call.
std::string AssinarXmlTinus(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo);

// The collection's 13 rows, registered after LinhasAbrasf, each replacing the base's command.
TqbkLinhasColecao LinhasTinus();

// Registered as "Tinus": the rows of LinhasAbrasf, then those of LinhasTinus.
class TqbkTinusCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "AssinarXML": the lot given whole ("XML", "Extras") signed by AssinarXmlLote after the city's
// "CorrigirXml"; the base's signer settings, then ModoAssinatura2 3, ModoAssinatura 0 and the Id
// attribute "id".
class TqbkAssinarXmlEnvioTinus : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the same signing; parameters "XML" and "Extras".
class TqbkAssinar_ProxyNFSeTinus : public TqbkAssinarXmlEnvioTinus {
 public:
  void RegisterParams() override;
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the ABRASF commands, the text then rewritten by
// AjustarEnvioTinus.
class TqbkGerarXMLPorTX2Tinus : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};
class TqbkGerarXMLPorTX2_ProxyNFSeTinus : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// The three queries: the reply through EscaparCDataTinus.
class TqbkConsultarLoteRpsTinus : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};
class TqbkConsultarNFSeTinus : public TqbkConsultarNFSeAbrasf {
 public:
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};
// "ConsultarNFSePorRPS": the ABRASF request with every Arg element named by the city's
// "TagConsultaNFSePorRps" (default "Arg").
class TqbkConsultarNFSePorRpsTinus : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CorrigirXml": AjustarEnvioTinus of "XML" (not required).
class TqbkCorrigeXmlTinus : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaTinus : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE" ("0" when empty),
// "CodigoCancelamento". "PedidoCancelamento.xml" (number, CNPJ, IM, municipality, code) in
// "CancelarNfse.xml", line breaks removed, the whole signed (TratarXmlEntrada) and enveloped.
class TqbkCancelarNFSeTinus : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // AssinarXmlTinus of the request, kind kTipoNoPedidoCancelamento.
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "GerarRegisterXml": the ABRASF register, the RPS looked for by the number read as a whole
// number (leading zeros dropped). A number that is not one (up to 15 digits) fails the register
// with EqbkNFSeImpressaoException.
class TqbkGerarRegisterXmlNFSeTinus : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeTinus : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the ABRASF one (the lot query it runs is the collection's).
class TqbkConsultarLote_ProxyNFSeTinus : public TqbkConsultarLote_ProxyNFSeAbrasf {};

}  // namespace fb::nfse::tinus
