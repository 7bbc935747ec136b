// The "ISSWEB" collection: the ABRASF 2.x set for a municipal system that authenticates every
// request by a credentials block inside the message (user, password and private key, the two last
// from the Extras "Senha" and "ChavePrivada"), cancels by NFS-e number and verification code,
// unsigned, and issues synchronously only: the lot send, the lot query and the note query through
// the proxy are refused.
//
// The user is the component's CNPJ + "-" + its municipal registration (14 characters) or the CPF
// alone (11); any other length is refused before anything is sent. The password and the key are
// secrets of the run: every log and message of the family masks them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::issweb {

// The prestador's CNPJ and the IdentificacaoRps Numero and Tipo of each element of a lot named
// aElementoRps (local name), in document order; a missing one raises the send's message.
struct ChaveRpsCnpjNumeroTipo {
  std::string Cnpj, Numero, Tipo;
};
std::vector<ChaveRpsCnpjNumeroTipo> LerChavesRpsCnpjNumeroTipo(const std::string& aXml, const char* aElementoRps);

// The text with every "&", "<", ">" and quote written as its entity (an entity already in the
// text is escaped again, so the text reads back as it was given).
std::string EscaparTexto(const std::string& aTexto);
// The Extras' password and private key, trimmed, each at least 8 and 7 characters (the password
// checked first, EqbkNFSeCheckParams); with aObrigatorio an empty one fails as a missing Extras
// value. Their elements (senha, chavePrivada) are registered as secrets of the run.
void LerSenhaChave(const std::string& aExtras, bool aObrigatorio, std::string& aSenha, std::string& aChave);
// The user of the credentials block for the document: CNPJ + "-" + IM, the CPF alone, or
// EqbkNFSeCheckParams naming the length of a document of neither 11 nor 14 characters.
std::string UsuarioIssWeb(const std::string& aCnpj, const std::string& aInscricaoMunicipal);
// "<credenciais><usuario>..</usuario><senha>..</senha><chavePrivada>..</chavePrivada></credenciais>",
// each value written as XML text.
std::string BlocoCredenciais(const std::string& aUsuario, const std::string& aSenha, const std::string& aChave);
// The message with the block put between the end of its schema attribute's start tag
// ("nfse.xsd\">") and a directly following "<Rps>" (the escaped forms, and the block escaped, for an
// escaped message), at every such place; EqbkNFSeException when there is none.
std::string InserirCredenciais(const std::string& aXml, const std::string& aBloco);

// The collection's own 12 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasIssWeb();

// Registered as "ISSWEB": the rows of LinhasAbrasf22, then those of LinhasIssWeb.
class TqbkIssWebCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono" and "Extras"; the credentials block inserted before the
// first RPS; logs named by the first Numero; pointer keys of (Cnpj, Numero, Tipo).
class TqbkEnviarLoteRPSIssWeb : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS", "Extras"; "ConsultarNfsePorRps.xml"
// filled with the credentials, the number, the type, "Cnpj.xml" or "Cpf.xml" and the registration.
class TqbkConsultarNFSePorRPSIssWeb : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRPSIssWeb();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "Extras", "CodigoCancelamento", "NumeroNFSe", "CodigoVerificacao"; nine values
// in "CancelarNfseEnvio.xml" inside "CancelarNfse.xml", unsigned. A code "0" goes as "EE"; a blank
// motive as "ERRO NA EMISSAO.".
class TqbkCancelarNFSeIssWeb : public TqbkCancelarNFSeAbrasf22 {
 public:
  TqbkCancelarNFSeIssWeb();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xd;".
class TqbkRetornaStringQuebraDeLinhaIssWeb : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": each NFS-e's RPS is the RPS of "RpsLogEnvio" whose number, series and type
// are the note's ("&#xd;" written "|"); none: an empty Rps.
class TqbkGerarRegisterXmlNFSeISSWEB : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

// "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeIssWeb : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeIssWeb : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeIssWeb : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the message in "GerarNFSe.xml" (the first declaration's attributes
// cut), sent by "EnviarLoteRPS" with this command's Extras and its "EnvioSincrono" as it is; a
// reply holding a MensagemRetorno/Mensagem gives "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeIssWeb : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathCodigoErro() override;
};

// "ConsultarNFSePorRPS_ViaProxy": the ABRASF proxy with this command's Extras given to the query.
class TqbkConsultarNFSePorRPS_ProxyNFSeIssWeb : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota", "Extras", "NumeroNFSe", "CodigoVerificacao"; the number is
// the key's first part, the verification code the Extras' or else the key's second part.
class TqbkCancelarNota_ProxyNFSeIssWeb : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  virtual std::string ObterCodigoVerificacao();
};

}  // namespace fb::nfse::issweb
