// The "SaoJoseDosCampos" collection: the ABRASF 1.x set of the municipal system of São José dos
// Campos, on the V3 operations of the city's published service description.
//
// - Every request is the description's V3 operation in http://www.abrasf.org.br/nfse.xsd (the
//   city's templates), whose "arg0" holds the header (cabecalho) and "arg1" the message, each as
//   CDATA text; the messages stay in the ABRASF 1.00 namespace, as the description declares them.
//   The description's SOAP actions are empty and every answer comes in "return": a city sets
//   TargetNamespace, its empty SoapAction keys and ResultTag, and leaves EscaparXml unset.
// - The lot is prepared and signed as GINFES does it (e-mail addresses reduced to the bare address,
//   "&", "<", ">" and CR taken out of its texts, then the RPS and the lot signed with ModoAssinatura2
//   3 and ModoAssinatura 0), and goes in the city's "RecepcionarLoteRps.xml". The description has
//   a place for each RPS's signature; the one it gives the lot's is no signature a signer writes,
//   so a city leaves GerarAssinaturaXml off.
// - The three queries go unsigned (the description has no place for a signature in them) and the
//   cancellation's order is signed (its InfPedidoCancelamento, the signature in Pedido, reference
//   "vazio"); each goes in a template of its own ("...Assinado.xml", "CancelarNfseAssinada.xml");
//   their replies are unescaped, and the e-mails of those that carry NFS-e normalised.
// - The cancellation is the city's own message with the municipality and the cancellation code
//   ("2" when none is given); the proxy sets every parameter of it on every call.
// - The lot query's code "E178" is a lot still being processed; the print link is the city's
//   QR-code address with the NFS-e's verification code; there is no synchronous send and no NFS-e
//   query through the proxy.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkGinfesCollection.h"

namespace fb::nfse::saojosedoscampos {

// The QR-code address of the print link when the city's section names no "LinkImpressao" (on the
// host of the city's published services): its "%s" takes the verification code.
inline constexpr const char* kLinkImpressaoPadrao =
    "https://notajoseense.sjc.sp.gov.br/notaifscal/qrCodeServlet?idMultiTenant=8&hash=%s";

// The collection's own 15 rows, registered after LinhasAbrasf: each replaces the base's command of
// its alias, but "ObterLinkImpressaoNfse", which is new.
TqbkLinhasColecao LinhasSaoJoseDosCampos();

// Registered as "SaoJoseDosCampos": the rows of LinhasAbrasf, then those of LinhasSaoJoseDosCampos.
class TqbkSaoJoseDosCamposCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// Every Email element's text unescaped and reduced to the bare address (ginfes::AjustarEmailsGinfes).
std::string LimparEmails(const std::string& aXml);

// The link of an NFS-e: aModelo with its first "%s" replaced by the verification code, URL-encoded;
// nothing else of aModelo is read as a format. Empty when either is empty.
std::string MontarLinkImpressao(const std::string& aModelo, const std::string& aCodigo);

// "AssinarXML": parameters "XML" (required) and "Extras". The lot's e-mails cleaned and its
// reserved characters taken out (ginfes::RemoverCaracteresReservadosGinfes: "&lt;" goes as no "<",
// never as "lt;"), then the RPS and the lot signed with ModoAssinatura2 3 and ModoAssinatura 0.
class TqbkAssinarXmlEnvioSaoJoseDosCampos : public ginfes::TqbkAssinarXmlEnvioGinfes {};

// "AssinarXML_ViaProxy": the same command.
class TqbkAssinar_ProxyNFSe_Quoin_SaoJoseDosCampos : public TqbkAssinarXmlEnvioSaoJoseDosCampos {};

// "EnviarLoteRPS": the lot in "RecepcionarLoteRps.xml"; pointer files after a reply whose protocol
// is neither empty nor "0" (the reply read without its "standalone" declaration).
class TqbkEnviarLoteRpsSaoJoseDosCampos : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// The kind a message of the city goes unsigned as: the description has no place for a signature
// in the queries.
inline constexpr int kSemAssinatura = -1;

// What the three queries and the cancellation share, over the ABRASF 1.x command TBase: the message
// signed as the kind given (ginfes::AssinarXmlGinfes; not at all for kSemAssinatura) and put in the
// template of its own (FormatarTemplate: escaped first when the city's EscaparXml is set); the
// reply unescaped and, for the queries that return NFS-e, its e-mails cleaned.
template <typename TBase>
class TqbkMensagemSaoJoseDosCampos : public ginfes::TqbkMensagemAssinadaGinfes<TBase> {
 public:
  using ginfes::TqbkMensagemAssinadaGinfes<TBase>::TqbkMensagemAssinadaGinfes;

  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    const int tipo = this->RetornaTipoNoAssinatura();
    std::string texto;
    this->FormatarTemplate(aComponente, tipo == kSemAssinatura ? aXml : ginfes::AssinarXmlGinfes(aComponente, aXml, tipo),
                           texto, this->RetornaModeloExterno());
    return texto;
  }
};

// "ConsultarSituacaoLoteRPS": unsigned, in "ConsultarSituacaoLoteRpsAssinado.xml".
class TqbkConsultarSituacaoLoteRpsSaoJoseDosCampos
    : public TqbkMensagemSaoJoseDosCampos<TqbkConsultarSituacaoLoteRpsAbrasf> {
 public:
  TqbkConsultarSituacaoLoteRpsSaoJoseDosCampos();
};

// "ConsultarNFSePorRPS": unsigned, in "ConsultarNfsePorRpsAssinado.xml".
class TqbkConsultarNFSePorRpsSaoJoseDosCampos
    : public TqbkMensagemSaoJoseDosCampos<TqbkConsultarNFSePorRpsAbrasf> {
 public:
  TqbkConsultarNFSePorRpsSaoJoseDosCampos();
};

// "ConsultarLoteRPS": unsigned, in "ConsultarLoteRpsAssinado.xml".
class TqbkConsultarLoteRpsSaoJoseDosCampos : public TqbkMensagemSaoJoseDosCampos<TqbkConsultarLoteRpsAbrasf> {
 public:
  TqbkConsultarLoteRpsSaoJoseDosCampos();
};

// "CancelarNFSe": parameters "NumeroNFSe" (required), "CodigoMunicipioIBGE", "CodigoCancelamento"
// and "Extras". The city's "CancelarNfse.xml" gets the number, the document (AjustarDocumentoCidade),
// the IM, the municipality ("CodigoMunicipioIBGE", else the Extras "CodigoMunicipio", else the
// city's IBGE code) and the code ("2" when empty; any other value, "0" included, as given), each as
// XML text; its InfPedidoCancelamento signed (5), in "CancelarNfseAssinada.xml".
class TqbkCancelarNFSeSaoJoseDosCampos : public TqbkMensagemSaoJoseDosCampos<TqbkCancelarNFSeAbrasf> {
 public:
  TqbkCancelarNFSeSaoJoseDosCampos();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaSaoJoseDosCampos : public ginfes::TqbkRetornaStringQuebraDeLinhaGinfes {};

// "GerarRegisterXml": "<ns4:InfNfse>" replies wrapped as GINFES's; the RPS found in a request log
// read without CDATA markers, its CNPJ compared padded to 14 with "0" and without "/", "-" and ".".
class TqbkGerarRegisterXmlSaoJoseDosCampos : public ginfes::TqbkGerarRegisterXmlGinfes {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "ObterLinkImpressaoNfse": "XML" (required), an NFS-e reply (plain or in CDATA). The city's
// "LinkImpressao" (else kLinkImpressaoPadrao) with the verification code (MontarLinkImpressao); no
// code or no link: EqbkNFSeCheckParams "Erro ao obter o link da nfse. Verifique o parâmetro Xml.".
class TqbkObterLinkImpressaoSaoJoseDosCampos : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override { return {}; }
  std::string RetornaXPathLink() override { return {}; }
};

// "Enviar_ViaProxy": the signed lot goes to "EnviarLoteRPS" as it is.
class TqbkEnviar_ProxyNFSe_SaoJoseDosCampos : public ginfes::TqbkEnviar_ProxyNFSe_Ginfes {};

// "EnviarSincrono_ViaProxy": EqbkNFSeEnvioSincronoInexistente.
class TqbkEnviarSincrono_ProxyNFSe_SaoJoseDosCampos : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the header says "LoteNotas"/"4" for a reply with NFS-e numbers;
// "ListaErros" for one with an error code or a "ListaMensagemRetorno/" (the situation "2" for the
// code "E178", a lot still being processed, "3" otherwise); "undefined"/"1" for any other.
class TqbkConsultarLote_ProxyNFSe_SaoJoseDosCampos : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "CancelarNota_ViaProxy": the base's parameters set on "CancelarNFSe" on every call, the Extras
// "CodigoCancelamento" as given (empty when none, which the cancellation sends as "2").
class TqbkCancelarNota_ProxyNFSe_SaoJoseDosCampos : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoCancelamento() override;
};

// "ConsultarNota_ViaProxy": EqbkNFSeOperacaoIndisponivelException.
class TqbkConsultarNota_ProxyNFSe_SaoJoseDosCampos : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::saojosedoscampos
