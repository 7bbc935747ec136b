// The "SIMPLISS" collection: the ABRASF 1.x set for a municipal system that takes a login and a
// password in every message, signs no query and no cancellation, and declares its namespaces its
// own way.
//
// - Every request template takes the Extras "Login" and "Senha" as its last two arguments (read
//   and trimmed by ObterLoginSenha, both required, written as XML text); the password is a secret
//   of the run, masked in every log and message.
// - "CorrigirXml" (run on every request before it is sent) moves the lot from the schema
//   namespace kNamespaceEsquemaSimpliss to the service's (kNamespaceServicoSimpliss) and puts the
//   LoteRps in the data namespace (kNamespaceDadosSimpliss); the synchronous "GerarNovaNfseEnvio"
//   keeps its root in the data namespace (where nfse_3.xsd declares it) and gets that namespace
//   declared on its Prestador and InformacaoNfse. The TX2 generation applies the lot's step to
//   what it generates.
// - SIMPLISS writes its messages as its published nfse_3.xsd declares them: the lot generated from
//   TX2 by Esquemas/SIMPLISS/Mapping.txt (lower-case "id", no "versao", each service's
//   ItensServico) and the queries' and cancellation's messages all in kNamespaceDadosSimpliss,
//   inside the operation element in the service's namespace. Only a lot given in
//   kNamespaceEsquemaSimpliss (or written by the ABRASF 1.00 mapping) has its root moved to the
//   service's namespace.
// - The queries and the cancellation need the component's CNPJ and municipal registration; the
//   cancellation goes unsigned with "2" in place of the code "0" or an empty one.
// - The synchronous send "GerarNfse" (kind 8) sends the "GerarNovaNfseEnvio" message of nfse_3.xsd,
//   generated from TX2 by Esquemas/SIMPLISS/MappingEnvioSincrono.txt; the lot query
//   asks the lot's situation first and reads the lot only once it is processed ("4").
//
// The classes shared with "CSM" (qbkCSMCollection.h), the same design without the CNPJ check,
// the synchronous send and the default cancellation code, take the family's TqbkPadraoSimpliss.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::simpliss {

// The municipal system's namespaces: its schema's (what a lot generated with the city's schema
// package declares), its service's and its data's (the last two on one host). The data namespace
// is the one of the nfse_3.xsd the system publishes, which declares every message: SIMPLISS's own
// templates and mapping write their messages in it, so its rewriting leaves them where they are.
inline constexpr const char* kNamespaceEsquemaSimpliss = "http://nfse.simpliss.example/Nfse/arquivos/nfse_1.xsd";
inline constexpr const char* kNamespaceServicoSimpliss = "http://www.sistema.com.br/Sistema.Ws.Nfse";
inline constexpr const char* kNamespaceDadosSimpliss = "http://www.sistema.com.br/Nfse/arquivos/nfse_3.xsd";

// What tells the members of the family apart.
struct TqbkPadraoSimpliss {
  // The name in the credentials' message ("SIMPLISS", "CSM").
  const char* Nome;
  // The queries and the cancellation refuse a component without CNPJ or municipal registration.
  bool ExigirCnpjInscricao;
  // The cancellation's code trimmed, "0" or empty sent as "2"; otherwise sent as given.
  bool CodigoCancelamentoPadrao;
};
const TqbkPadraoSimpliss& PadraoSimpliss();

// The collection's own 18 rows, registered after LinhasAbrasf.
TqbkLinhasColecao LinhasSimpliss();

// Registered as "SIMPLISS": the rows of LinhasAbrasf, then those of LinhasSimpliss.
class TqbkSimplissCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// Class routines of the family.
class TqbkUtilsSimpliss {
 public:
  // The Extras "Login" and "Senha", trimmed; either empty: EqbkNFSeProxyException "Para cidades
  // padrão <Nome> é necessário incluir no parâmetro Extras o Login e Senha. Ex:", CR and an example.
  static void ObterLoginSenha(const TqbkPadraoSimpliss& aPadrao, const std::string& aExtras, std::string& aLogin,
                              std::string& aSenha);
  // ObterLoginSenha, the password's Senha element registered as a secret of the run;
  // both given back as XML text, ready for a template.
  static void CredenciaisRequisicao(const TqbkPadraoSimpliss& aPadrao, const std::string& aExtras, std::string& aLogin,
                                    std::string& aSenha);
  // A lot written by the ABRASF 1.00 mapping (the text declares that namespace) as the municipal
  // schema package writes it: its namespace kNamespaceEsquemaSimpliss, its signing reference
  // attributes "id". Any other text is left as it is.
  static std::string LoteDoEsquemaMunicipal(const std::string& aXml);
  // The lot's rewriting: LoteDoEsquemaMunicipal, then the first ` xmlns="`
  // kNamespaceEsquemaSimpliss `"` made the service's, every `<LoteRps id=` given the data
  // namespace.
  static std::string CorrigirNamespacesLote(const std::string& aXml);
  // The synchronous message's rewriting (first occurrences only): Prestador and InformacaoNfse
  // declared in the data namespace. The root stays in the data namespace, where the published
  // nfse_3.xsd declares GerarNovaNfseEnvio.
  static std::string CorrigirNamespacesGerarNova(const std::string& aXml);
};

// ---- commands the family shares ------------------------------------------------------------------

// "EnviarLoteRPS": parameters "XML" and "Extras"; the lot in "RecepcionarLoteRps.xml" (XML, Login,
// Senha).
class TqbkEnviarLoteRPSPadraoSimpliss : public TqbkEnviarLoteRPSAbrasf {
 public:
  explicit TqbkEnviarLoteRPSPadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string RetornaNomeArquivoTemplate() override { return "RecepcionarLoteRps.xml"; }
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;

 protected:
  const TqbkPadraoSimpliss& padrao_;
};

// "ConsultarLoteRPS": parameters "Protocolo" and "Extras" ("PROTOCOLO" required); template (CNPJ,
// IM, protocol, Login, Senha). A component without CNPJ or IM (when the family asks for them) is a
// plain error, which the command turns into EqbkNFSeUnknownException.
class TqbkConsultarLoteRpsPadraoSimpliss : public TqbkConsultarLoteRpsAbrasf {
 public:
  explicit TqbkConsultarLoteRpsPadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 private:
  const TqbkPadraoSimpliss& padrao_;
};

// "ConsultarSituacaoLoteRps": parameters "Protocolo" (required) and "Extras"; template (CNPJ, IM,
// protocol, Login, Senha).
class TqbkConsultarSituacaoLoteRpsPadraoSimpliss : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  explicit TqbkConsultarSituacaoLoteRpsPadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 private:
  const TqbkPadraoSimpliss& padrao_;
};

// "ConsultarNFSePorRPS": parameters "Extras", "NumeroRPS", "SerieRPS", "TipoRPS"; template (number,
// series, type, CNPJ, IM, Login, Senha).
class TqbkConsultarNFSePorRpsPadraoSimpliss : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  explicit TqbkConsultarNFSePorRpsPadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 private:
  const TqbkPadraoSimpliss& padrao_;
};

// "ConsultarNFSe": parameters "NumeroNota", "Extras", the period, the taker and the intermediary;
// template (CNPJ, IM, the four filters, Login, Senha), the filters those of the 1.x set, an empty
// registration of the taker or the intermediary left out.
class TqbkConsultarNFSePadraoSimpliss : public TqbkConsultarNFSeAbrasf {
 public:
  explicit TqbkConsultarNFSePadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 private:
  const TqbkPadraoSimpliss& padrao_;
};

// "CancelarNFSe": parameters "ChaveNota" (required, the NFS-e number), "Extras",
// "CodigoMunicipioIBGE" (empty: "0") and "CodigoCancelamento"; "PedidoCancelamento.xml"
// ("Cancelamento_" + number, number, CNPJ, IM, IBGE, code) unsigned inside "CancelarNfse.xml"
// (order, Login, Senha).
class TqbkCancelarNFSePadraoSimpliss : public TqbkCancelarNFSeAbrasf {
 public:
  explicit TqbkCancelarNFSePadraoSimpliss(const TqbkPadraoSimpliss& aPadrao) : padrao_(aPadrao) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 private:
  const TqbkPadraoSimpliss& padrao_;
};

// "Enviar_ViaProxy": the 1.x send proxy with "XML" handed to "EnviarLoteRPS" as it is (no check, no
// escaping, no template here), and "Extras"; the answer the 1.x set's.
class TqbkEnviar_ProxyNFSePadraoSimpliss : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  // The lot as given.
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "CancelarNota_ViaProxy": the key's first part as "ChaveNota" of "CancelarNFSe".
class TqbkCancelarNota_ProxyNFSePadraoSimpliss : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// ---- Simpliss's classes --------------------------------------------------------------------------

// "GerarXMLPorTX2": the ABRASF 2.x proxy generation (the synchronous mapping for this call when
// the Extras "EnvioSincrono" is "true"); a synchronous message gets the Extras "Delimitador" before
// and after it; then the lot's namespace rewriting.
class TqbkGerarXMLPorTX2_ProxyNFSeSimpliss : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "EnviarLoteRPS" and "RetornaNomeArquivoTemplate": also "EnvioSincrono"; with it "true" the XML
// goes as it is to the service "GerarNfse" (kind 8) and the logs carry no identifier; otherwise
// the lot in its template, identified by its NumeroLote (else its Numero).
class TqbkEnviarLoteRPSSimpliss : public TqbkEnviarLoteRPSPadraoSimpliss {
 public:
  TqbkEnviarLoteRPSSimpliss() : TqbkEnviarLoteRPSPadraoSimpliss(PadraoSimpliss()) {}
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;

 private:
  bool Sincrono();
};

class TqbkConsultarLoteRpsSimpliss : public TqbkConsultarLoteRpsPadraoSimpliss {
 public:
  TqbkConsultarLoteRpsSimpliss() : TqbkConsultarLoteRpsPadraoSimpliss(PadraoSimpliss()) {}
};
class TqbkConsultarNFSePorRpsSimpliss : public TqbkConsultarNFSePorRpsPadraoSimpliss {
 public:
  TqbkConsultarNFSePorRpsSimpliss() : TqbkConsultarNFSePorRpsPadraoSimpliss(PadraoSimpliss()) {}
};
class TqbkConsultarNFSeSimpliss : public TqbkConsultarNFSePadraoSimpliss {
 public:
  TqbkConsultarNFSeSimpliss() : TqbkConsultarNFSePadraoSimpliss(PadraoSimpliss()) {}
};
class TqbkCancelarNFSeSimpliss : public TqbkCancelarNFSePadraoSimpliss {
 public:
  TqbkCancelarNFSeSimpliss() : TqbkCancelarNFSePadraoSimpliss(PadraoSimpliss()) {}
};
class TqbkConsultarSituacaoLoteRpsSimpliss : public TqbkConsultarSituacaoLoteRpsPadraoSimpliss {
 public:
  TqbkConsultarSituacaoLoteRpsSimpliss() : TqbkConsultarSituacaoLoteRpsPadraoSimpliss(PadraoSimpliss()) {}
};

// "CorrigirXml": "XML" (not required) with the synchronous message's rewriting when it holds
// "GerarNovaNfseEnvio", the lot's otherwise.
class TqbkCorrigeXmlSimpliss : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": a synchronous reply's NovaNfse and a GerarNovaNfseEnvio's RPS; otherwise the
// 1.x selections.
class TqbkGerarRegisterXmlNFSeSimpliss : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;

 private:
  bool XmlContem(const char* aTexto);
};

// "RetornaStringQuebraDeLinha": "|".
class TqbkRetornaStringQuebraDeLinhaSimpliss : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "|"; }
};

class TqbkEnviar_ProxyNFSeSimpliss : public TqbkEnviar_ProxyNFSePadraoSimpliss {};

// "EnviarSincrono_ViaProxy": parameters "XML", "Extras" and "EnvioSincrono". "EnviarLoteRPS" runs
// with "EnvioSincrono" "true" and gets it back "false" however the run ends; the message is the
// checked lot in "GerarNovaNfseEnvio.xml" (lot, Login, Senha); the answer the 1.x set's.
class TqbkEnviarSincrono_ProxyNFSeSimpliss : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override { return "GerarNovaNfseEnvio.xml"; }
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": the lot's situation first ("ConsultarSituacaoLoteRps"); only a lot
// whose situation holds "4</Situacao>" is read ("ConsultarLoteRPS", the 1.x answer); otherwise the
// answer is the situation's reply.
class TqbkConsultarLote_ProxyNFSeSimpliss : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkCancelarNota_ProxyNFSeSimpliss : public TqbkCancelarNota_ProxyNFSePadraoSimpliss {};

}  // namespace fb::nfse::simpliss
