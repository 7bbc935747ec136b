// The "FGMAISS" collection: a message layout of its own. The note travels in an EnvNfe with the
// user (usuario), the password (pass), the municipality's CNPJ (prf) and the issuer's CNPJ (usr);
// replies carry a control number (ctr) and a result text (okk: "OK" for an issued note, the note's
// address for a cancelled one, the print link). Credentials come from parameters or the caller's
// Extras, the municipality's CNPJ else from the city key "CnpjPrefeitura". Nothing is signed; the
// proxies serve production only; printing is by link.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::fgmaiss {

// The city key "CnpjPrefeitura"; empty: EqbkNFSeCollectionException "CNPJ da Prefeitura de <city>
// não encontrado.".
std::string ObterCnpjPrefeitura(TqbkCustomNFSe* aComponente);
// A CNPJ of 14 characters in its mask (00.000.000/0000-00); any other text unchanged.
std::string MascararCnpj(const std::string& aCnpj);
// EqbkNFSeCheckParams "Valor inválido para o parâmetro NumeroNFSe" unless the text is an integer.
void ValidarNumeroNFSeFGMaiss(const std::string& aNumero);
// Masks the password, the pass element's content, in every log and message of the run.
void RegistrarSenhaFGMaiss();

// The collection's own 22 rows (the ABRASF 1.x list is not taken).
TqbkLinhasColecao LinhasFGMaiss();

// Registered as "FGMAISS": only the rows of LinhasFGMaiss.
class TqbkFGMaissCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "CorrigirXml": the characters of "XML" treated as the component's RemoverAcentos says.
class TqbkCorrigeXmlFGMAISS : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": "XML", "login", "senha", "cnpj_prefeitura"; the empty usuario, pass and prf
// filled (as XML text), usr cleaned and masked; logs named by the request's ctr; no pointer files;
// the reply from its XML declaration on.
class TqbkEnviarLoteRPSFGMAISS : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSFGMAISS();
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": "ConsultarNfse.xml" (login, password, municipality's CNPJ, CNPJ, number, tipo).
class TqbkConsultarNFSeFGMAISS : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeFGMAISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override { return "//*[local-name()=\"ctr\"]"; }
};

// "CancelarNFSe": "CancelarNfse.xml" (login, password, municipality's CNPJ, CNPJ, number, tipo,
// observacao); nothing is signed.
class TqbkCancelarNFSeFGMAISS : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeFGMAISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override { return "//*[local-name()=\"ctr\"]"; }
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (login, password, municipality's CNPJ, CNPJ,
// number), the credentials from the Extras.
class TqbkConsultarNFSePorRpsFGMAISS : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsFGMAISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the RPS road prints each EnvNfe; the NFS-e road is refused (print by link).
class TqbkGerarRegisterXmlNFSeFGMAISS : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override { return "//*[local-name()=\"EnvNfe\"]"; }
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentFGMAISS : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": the link of okk.
class TqbkObterLinkImpressaoFGMAISS : public TqbkObterLinkImpressao {
 public:
  std::string RetornaModeloLink() override { return "//*[local-name()=\"okk\"]"; }
  std::string RetornaXPathLink() override { return "okk"; }
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaFGMAISS : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "GerarXMLPorTX2_ViaProxy": the Extras "Delimitador" once before and once after the whole text.
class TqbkGerarXMLPorTX2_ProxyNFSeFGMAISS : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": nothing is signed; "XML" unchanged.
class TqbkAssinar_ProxyNFSeFGMAISS : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy" and "ConsultarLote_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeFGMAISS : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeFGMAISS : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": production only; the Extras' login, senha (required) and
// cnpj_prefeitura to "EnviarLoteRPS"; the XML trimmed; an okk other than "OK" is a failure.
class TqbkEnviarSincrono_ProxyNFSeFGMAISS : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "ConsultarNota_ViaProxy": production only; "ConsultarNFSe" with the Extras' credentials and
// "NumeroNota"; its reply unchanged.
class TqbkConsultarNota_ProxyNFSeFGMAISS : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the number, series, type and Extras to "ConsultarNFSePorRPS".
class TqbkConsultarNFSePorRPS_ProxyNFSeFGMAISS : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": production only; the Extras' credentials and observacao; cancelled
// when an okk holds "http://".
class TqbkCancelarNota_ProxyNFSeFGMAISS : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::fgmaiss
