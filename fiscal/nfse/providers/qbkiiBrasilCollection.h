// The "iiBrasil" collection: ABRASF 2.x messages without an XML signature. Each request carries an
// "Integridade" element instead: a digest of the message's printable characters followed by the
// company's password (the Extras key "Senha"). The service issues one RPS synchronously, answers
// the query by RPS and prints through a link on its print host; there is no lot, no lot query, no
// query by number and no cancellation by web service (the city's portal cancels).
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::iibrasil {

// The print host of the links: "https://" + the city's name + "." + this host, the host under
// which the cities' service descriptions publish each city's service (https://<city>.iibr.com.br).
inline constexpr const char* kHostImpressao = "iibr.com.br";
inline constexpr const char* kMensagemLote = "Geração de XML em lote não é suportado para o padrão iiBrasil.";

// The collection's own 14 rows.
TqbkLinhasColecao LinhasiiBrasil();

// Registered as "iiBrasil": the rows of LinhasAbrasf22, then those of LinhasiiBrasil.
class TqbkiiBrasilCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkUtilsiiBrasil {
 public:
  // The digest of a text as the service checks it: SHA-512 of its bytes, lower-case hexadecimal.
  static std::string Digest(const std::string& aTexto);
  // The text the digest is made of: aXml without the opening tags of aRaiz that carry exactly the
  // ABRASF default namespace declaration and without its closing tags, reduced to the characters
  // "!" to "~", then the password.
  static std::string TextoIntegridade(const std::string& aSenha, const std::string& aXml, const std::string& aRaiz);
  // aXml with "<Integridade>" + the digest + "</Integridade>" before every closing tag of aRaiz.
  static std::string InserirIntegridade(const std::string& aSenha, const std::string& aXml, const std::string& aRaiz);
  // The trimmed Extras "Senha", registered as a secret of the run; missing or blank:
  // EqbkNFSeCheckParams "Parâmetro Extra "Senha" não possui valor".
  static std::string ObterSenha(const std::string& aExtras);
};

// "EnviarLoteRPS": the 2.x send of the message as given; its log named by NumeroLote, else the
// first Numero, else the text between the first "<Numero>" and "</Numero>".
class TqbkEnviarLoteRPSiiBrasil : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRpsEnvio.xml" (number, series, type, the document block,
// IM) with its integrity value, inside "ConsultarNfsePorRps.xml". Parameters "NumeroRPS",
// "SerieRPS", "TipoRPS", "Extras" ("Senha" required).
class TqbkConsultarNFSePorRPSiiBrasil : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRPSiiBrasil();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // Numero, then "-" Serie and "-" Tipo when the request holds them; empty without a number.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" (required) returned as it came; the service takes no signature.
class TqbkAssinarXMLiiBrasil : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": "&lt;br&gt;" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaiiBrasil : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br&gt;"; }
};

// "GerarRegisterXml": the i-th InformacoesNfse of the reply is the i-th note; its RPS is the one
// of "RpsLogEnvio" whose IdentificacaoRps has the note's number, series and type (a log of one
// RPS: that RPS), compared in code. No pointer files are read.
class TqbkGerarRegisterXmlNFSeiiBrasil : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
};

// "ObterLinkImpressaoNfse": "https://<city>.<print host>/prestadores/<Cnpj>/nfse_pdf/<NumeroNfse>_
// <Cnpj>_<CodigoVerificacao>.pdf", each value URL-encoded; a value missing or empty is refused
// with "Erro ao obter o link da nfse. Verifique o parâmetro Xml.".
class TqbkObterLinkImpressaoiiBrasil : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override { return {}; }
  std::string RetornaXPathLink() override { return {}; }
};

// "GerarXMLPorTX2_ViaProxy": the 2.x proxy generation (the synchronous mapping with
// "EnvioSincrono=true"), one RPS only: a TX2 (file or text) with more than one INCLUIRRPS is
// refused with kMensagemLote before anything is generated.
class TqbkGerarXMLPorTX2_ProxyNFSeiiBrasil : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the message checked as the 2.x proxy checks it, its integrity value
// inserted before the closing GerarNfseEnvio, wrapped in "RecepcionarRpsSincrono.xml" and sent by
// "EnviarLoteRPS" as it is (its "EnvioSincrono" left alone); the 1.x synchronous result.
class TqbkEnviarSincrono_ProxyNFSeiiBrasil : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "Extras" handed to "ConsultarNFSePorRPS", then the 1.x proxy.
class TqbkConsultarNFSePorRPS_ProxyNFSeiiBrasil : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The refused operations: each raises before anything is built or sent.
class TqbkEnviar_ProxyNFSeiiBrasil : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeiiBrasil : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeiiBrasil : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeiiBrasil : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::iibrasil
