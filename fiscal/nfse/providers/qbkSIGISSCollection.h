// The "SIGISS" collection: a synchronous municipal system with a message layout of its own. The
// lot is the provider's "DescricaoRps" text inside "RecepcionarLoteRps.xml", which carries the
// password ("senha") in its first empty "<senha></senha>"; a reply tells its outcome by
// "Resultado" ("1" done, "0" refused), the issued note's number in "Nota" and the errors as
// "DescricaoErro" inside "DescricaoErros". The query and the cancellation carry the company's CNPJ,
// registration and password; nothing is signed, no pointer file is written, and printing goes by
// the link the reply carries ("LinkImpressao").
//
// City keys (its section of the city file, through LerChaveCidade):
// - "TagPrestacaoServico": "1" sends the emission-date elements ("dia_emissao", "mes_emissao",
//   "ano_emissao") as service-date elements ("dia_prest_servico" ...).
//
// Every password goes into the request as XML text and is masked in every log and message of the
// run, as given and escaped. Other providers derive from these classes (Bauru): every step is a
// virtual member.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::sigiss {

inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemAssincrono = "Envio Assíncrono de NFS-e não disponível para este padrão.";
inline constexpr const char* kMensagemEsquema =
    "A opção de validar esquema antes do envio não está disponível para esta cidade.";
inline constexpr const char* kMensagemRegistroNfse =
    "Essa operação não é suportada para esta cidade.Para impressão, utilize o comando auxiliar "
    "ObterLinkImpressaoNfse.";
inline constexpr const char* kXPathResultadoSucesso = "//*[local-name() = \"Resultado\" and text() = \"1\"]";
inline constexpr const char* kXPathResultadoFalha = "//*[local-name() = \"Resultado\" and text() = \"0\"]";
inline constexpr const char* kXPathDescricaoRps = "//*[local-name()=\"DescricaoRps\"]";

// The text with its password place filled: "<senha>" + the password as XML text + "</senha>" in
// place of the first empty "senha" element only, written "<senha></senha>" or "<senha/>"
// (case-sensitive).
std::string PreencherSenha(const std::string& aTexto, const std::string& aSenha);
// A reply as this provider logs and answers it: its CDATA markers removed (any case) and every
// "&" that begins no entity or character reference written "&amp;" (an "&lt;" stays as it is).
std::string TratarRespostaSIGISS(const std::string& aResposta);
// The link made https: "https://" in front when it holds no scheme, every "http://" made
// "https://" otherwise (both without regard to case).
std::string LinkHttps(const std::string& aLink);
// The value read as a 64-bit integer (decimal digits, an optional sign); anything else raises
// EqbkNFSeCheckParams "Valor inválido para o parâmetro <name>".
void ValidarInteiro64(const std::string& aValor, const std::string& aNome);
// The collection's 22 rows, in registration order.
TqbkLinhasColecao LinhasSIGISS();

// Registered as "SIGISS": its own 22 rows, without the ABRASF 1.x registration.
class TqbkSIGISSCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "CorrigirXml": "XML" (required) through TratarCaracteres with the component's RemoverAcentos.
class TqbkCorrigeXmlSIGISS : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": "|" when the city sets no marker.
class TqbkRetornaStringQuebraDeLinhaSIGISS : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": "XML" (the lot) and "senha" (required); "RecepcionarLoteRps.xml" with the lot,
// the password in its first empty "<senha></senha>", the emission-date elements renamed when the
// city's "TagPrestacaoServico" is "1". Refused when the component validates schemas before the
// send. Logs named by "rps_num", else "id_sis_legado". The reply through TratarRespostaSIGISS; no
// pointer files.
class TqbkEnviarLoteRPSSIGISS : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSSIGISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  // The emission-date elements renamed to service-date elements, every occurrence.
  virtual std::string TrocarTagsPrestacaoServico(const std::string& aXml);
};

// "ConsultarNFSe": the company's registration and CNPJ (both required), "senha" (required), "crc",
// "crc_estado", "aliquota_simples" and "NumeroNFSe" (required, a 64-bit integer written as given)
// into "ConsultarNfse.xml", each as XML text. Logs named by the request's "Nota".
class TqbkConsultarNFSeSIGISS : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeSIGISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "CancelarNFSe": registration, CNPJ, "senha", "NumeroNFSe" (as the query), "motivo" through
// TratarMotivoCancelamento and "email" into "CancelarNfse.xml", unsigned. Logs named by "nota".
class TqbkCancelarNFSeSIGISS : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeSIGISS();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
  // The reason sent for the one given: unchanged here.
  virtual std::string TratarMotivoCancelamento(const std::string& aMotivo);
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentSIGISS : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": the reply's "LinkImpressao" (its bare "&" escaped first, so a reply
// whose link holds one still loads), made https (LinkHttps).
class TqbkObterLinkImpressaoSIGISS : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": the RPS road reads "DescricaoRps"; the NFS-e road is refused.
class TqbkGerarRegisterXmlNFSeSIGISS : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "GerarXMLPorTX2_ViaProxy": with the Extras "Delimitador", the delimiter before and after the
// whole generated text (trimmed).
class TqbkGerarXMLPorTX2_ProxyNFSeSIGISS : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" unchanged (nothing is signed).
class TqbkAssinar_ProxyNFSeSIGISS : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkEnviar_ProxyNFSeSIGISS : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the Extras "senha" (required) to "EnviarLoteRPS", the XML trimmed and
// sent as it is. A reply with "Resultado" "0" or holding "soap:Fault" (any case) is "-1;" and the
// reply log; otherwise the reply, or with "Cabecalho" the synchronous document. The reply is read
// without its envelope as it came when it holds a "Resultado" (its texts may hold an escaped "<"),
// else from its CDATA or escaped content.
class TqbkEnviarSincrono_ProxyNFSeSIGISS : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

class TqbkConsultarLote_ProxyNFSeSIGISS : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeSIGISS : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and the Extras "senha" (required), "crc", "crc_estado",
// "aliquota_simples" to "ConsultarNFSe"; its response unchanged.
class TqbkConsultarNota_ProxyNFSeSIGISS : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the number of "ChaveNota" and the Extras "senha" (required), "motivo",
// "email" to "CancelarNFSe"; the outcome read from "Resultado".
class TqbkCancelarNota_ProxyNFSeSIGISS : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::sigiss
