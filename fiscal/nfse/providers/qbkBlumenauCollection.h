// The "Blumenau" collection: the ABRASF 1.x list for a city service that takes ABRASF 2.x
// messages one RPS at a time (GerarNfseEnvio) and answers synchronously. Only the synchronous send
// exists; each RPS is signed alone on its InfDeclaracaoPrestacaoServico (no lot signature) after
// the root of GerarNfseEnvio has been given its declarations; the cancellation is the 2.x order
// signed on InfPedidoCancelamento ("C1"); a TX2 holds one RPS and generates only the synchronous
// layout; the line-break marker is the four characters "\s\n".
//
// City key (section of the component's city, read through LerChaveCidade): "UsarPrefixo", "1"
// for the root written "sis:GerarNfseEnvio" (the prefix bound to the ABRASF namespace); anything
// else for the unprefixed root.
//
// The steps other one-RPS providers share (the TX2 check, the synchronous Extras and the reply
// treatment) are free routines here; every class is declared so that they can derive from it.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::blumenau {

// The ABRASF 2.x message namespace the root of GerarNfseEnvio declares.
inline constexpr const char* kNamespaceAbrasf2 = "http://www.abrasf.org.br/nfse.xsd";
inline constexpr const char* kNamespaceXsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kNamespaceXsi = "http://www.w3.org/2001/XMLSchema-instance";

// True when the Extras value "EnvioSincrono", trimmed, is "true" without regard to case.
bool EnvioSincronoPedido(const std::string& aExtras);
// How many command lines aComando (any case) a TX2 given as a file name or as its text (a text
// holds "formato=tx2" in any case) has, read as the TX2 reader reads its commands: the word inside
// a value is not counted. A name of no file counts none; a relative name is taken as the TX2
// generation takes it.
int ContarInclusoesRps(const std::string& aArquivoOuTexto, const std::string& aComando = "INCLUIRRPS");
// Raises EqbkNFSeException aMensagem when the TX2 holds aComando more than once.
void RecusarTx2ComVariosRps(const std::string& aArquivoOuTexto, const std::string& aMensagem,
                            const std::string& aComando = "INCLUIRRPS");
// A synchronous reply: a SOAP fault ("</faultstring>" in any case) as it came; otherwise without
// its SOAP envelope, "(&amp;lt;" made "(", "&amp;gt;)" made ")" and every escaped line-break tag
// ("&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;" in any case) written in that lower-case form.
std::string TratarRespostaSincronaUmRps(const std::string& aResposta);
// The root of GerarNfseEnvio with exactly the declarations of xsd, xsi and the ABRASF 2.x
// namespace (those it carried of these names dropped, so none is declared twice); with aPrefixo
// the root is "sis:GerarNfseEnvio" and "sis" is declared too, bound to the same namespace.
std::string DeclararRaizGerarNfse(const std::string& aXml, bool aPrefixo);
// The message as the parameter element of the service's operation: its root, unprefixed, in the
// service's namespace aNamespaceServico (the namespace it declared as the default for its content
// kept on each child that has no prefix), so that what the signatures canonicalise has the same
// namespaces in scope as when it was signed. A text that is no markup is returned as it is.
std::string RaizNoNamespaceDoServico(const std::string& aXml, const std::string& aNamespaceServico);
inline constexpr const char* kNamespaceServicoBlumenau = "http://www.sistema.com.br/Sistema.Ws.Nfse";

// The collection's own 12 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasBlumenau();

// Registered as "Blumenau": the rows of LinhasAbrasf, then those of LinhasBlumenau.
class TqbkBlumenauCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the message with its accents removed whatever the component says; logs named
// by the RPS's Numero; the reply read as it came; pointer files (ChavePonteiroRps of the
// prestador's CNPJ and the RPS's identification) when the reply's first Numero is neither empty
// nor "0".
class TqbkEnviarLoteRPSBlumenau : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathProtocolo() override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (number, series, type, the document fragment,
// the registration).
class TqbkConsultarNFSePorRPSBlumenau : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "CancelarNfse.xml" ("C1", number, the document fragment, the registration, the
// municipality, the code) signed on InfPedidoCancelamento and sent in the SOAP envelope. A code
// "0" goes as "2"; an empty municipality is the city's IBGE code.
class TqbkCancelarNFSeBlumenau : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ExtractEscapedContent": the "XML" given, unchanged.
class TqbkExtractEscapedContentBlumenau : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS are the InfDeclaracaoPrestacaoServico; every NFS-e's RPS is the
// caller's "RpsLogEnvio" (one RPS per send), without namespaces; without it an empty "<Rps></Rps>".
class TqbkGerarRegisterXmlNFSeBlumenau : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else the four characters "\s\n".
class TqbkRetornaStringQuebraDeLinhaBlumenau : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarXMLPorTX2_ViaProxy": a TX2 of more than one RPS is refused, and so is a run whose Extras
// do not ask for "EnvioSincrono", both before anything is generated; the run generates with
// "MappingEnvioSincrono.txt" (the component's MappingFileName is not changed) and puts the city's
// line-break marker in place of the print delimiter, without the lot delimitation.
class TqbkGerarXMLPorTX2_ProxyNFSeBlumenau : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;

 protected:
  // The refusals of a TX2 of several RPS and of an asynchronous generation.
  virtual std::string MensagemLote();
  virtual std::string MensagemAssincrono();
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeBlumenau : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the signed GerarNfseEnvio in "RecepcionarRpsSincrono.xml"; the reply
// through TratarRespostaSincronaUmRps.
class TqbkEnviarSincrono_ProxyNFSeBlumenau : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string RetornaNomeArquivoTemplate() override;
  // The signed GerarNfseEnvio as the operation's parameter (RaizNoNamespaceDoServico), in the
  // template.
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarLote_ViaProxy" and "ConsultarNota_ViaProxy": refused.
class TqbkConsultarLote_ProxyNFSeBlumenau : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeBlumenau : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the city's "CorrigirXml", then (with GerarAssinaturaRps) the root's
// declarations by "UsarPrefixo" and one signature per RPS (options 3 and 0, accents kept); no lot
// signature. Every failure is EqbkNFSeSignatureException.
class TqbkAssinarXMLBlumenau : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;

 protected:
  // The message as it is signed, its RPS Ids already read: DeclararRaizGerarNfse by the city's
  // "UsarPrefixo".
  virtual std::string PrepararRaiz(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

}  // namespace fb::nfse::blumenau
