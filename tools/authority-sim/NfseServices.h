// The stand-in's municipal NFS-e services: the ABRASF 1.x services (schema 1.00) and the 2.x
// services (2.01 and 2.02) in SOAP 1.1, the file server of the NFS-e files (update script, city
// and servers files, packages of schemas, templates, scripts and print files, coats of arms,
// SHA256SUMS and the malicious fixtures), the print service and the print links, and the
// received-notes paths that record what they get.
//
// Cities, layouts, return codes and canned replies are data files (cidades.ini, layouts.ini,
// codigos.ini, tomadas/, retornos/<collection>/): a provider adds a city, a layout or a canned
// reply there, not in code. Lots, issued NFS-e, cancellations and substitutions are kept in the
// shared store; scenarios come from the shared scenario file with sections and keys of this
// family (see authority-sim --help). The REST routes ("/nfse-rest/<city>/...") issue tokens and
// authorizations to the city's password and answer canned replies by their last path segment.
//
// With SimOptions::logBodies every request of the family but the file server's is also kept in
// memory (the last kMaxRequisicoes), as received: the tests and the probe read them back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/SimChecks.h"
#include "common/xml/XmlDocument.h"
#include "tools/authority-sim/TlsHttpServer.h"

namespace fb::platform {
class Credential;
struct SignatureCheck;
}

namespace authsim {

struct SimOptions;
class SimStore;

// One request of the NFS-e family as the stand-in received it.
struct NfseRequisicao {
  struct Parte {
    std::string nome, arquivo, tipo, conteudo;  // field name, file name, content type, bytes
  };
  std::string metodo, caminho, consulta;
  std::string acao;     // the SOAPAction header, without its quotes
  std::string raiz;     // local name of the message's root element, when one was found
  std::string servico;  // the service name its scenarios are looked up by
  // The headers that matter: content-type, x-cenario, and authorization recorded as its scheme
  // only ("Bearer", "Basic"), never its value.
  std::map<std::string, std::string> cabecalhos;
  std::string corpo;    // the body, byte for byte
  // The fields of a form: an url-encoded body's, and the multipart parts without a file name.
  std::vector<std::pair<std::string, std::string>> campos;
  std::vector<Parte> partes;  // every part of a multipart/form-data body, in order
  int status = 0;
  std::string resposta;  // the answer's body
  // Its place in the order of arrival: a request answered late (a delayed scenario) is still
  // listed before the requests that came after it.
  unsigned long long chegada = 0;
};

// The most fields or parts a form is read for: a body beyond it is read no further.
inline constexpr std::size_t kMaxCamposFormularioNfse = 1000;

// A form body read: url-encoded ("a=1&b=2") or multipart/form-data, by the content type. Any
// other body, or a multipart body without its boundary, gives nothing (valido false).
struct NfseFormulario {
  bool valido = false;
  std::vector<std::pair<std::string, std::string>> campos;
  std::vector<NfseRequisicao::Parte> partes;
  // The value of a field or part (name without regard to case; an empty name: the first one).
  std::optional<std::string> valor(const std::string& nome) const;
};
NfseFormulario lerFormularioNfse(const std::string& contentType, const std::string& body);
// A percent-encoded text decoded, "+" as a blank (a "%" not followed by two hex digits stays).
std::string decodificarUrl(const std::string& v);

class NfseServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  NfseServices(const SimOptions& options, Scenarios& scenarios, LogFn log);
  ~NfseServices();

  // The paths of this family: "/nfse/" (web services), "/nfse-arquivos/" (file server),
  // "/nfse-impressao" (print service), "/nfse-links/" (print links and the link page),
  // "/nfse-tomadas/" (received-notes queries), "/nfse-rest/" (REST routes).
  static bool claims(const std::string& path);
  HttpResponse handle(const HttpRequest& req, SimStore& store, TlsHttpServer* server);

  // The requests kept, in the order they arrived (oldest first; none without
  // SimOptions::logBodies). Every request that arrived before the call is in it: the call waits
  // (a few seconds at most) for those whose answer is still being made; a scenario's delay comes
  // after.
  static constexpr std::size_t kMaxRequisicoes = 1000;
  std::vector<NfseRequisicao> requisicoes() const;

  // nfseServidoresHom.ini, nfseServidoresProd.ini and nfseLocais.ini in serversDir, and the file
  // server's folder (archives, SHA256SUMS, fixtures) under the data folder.
  void writeFiles(const std::string& baseUrl, const std::filesystem::path& serversDir);
  std::filesystem::path filesDir() const;
  std::filesystem::path dataDir() const;

  struct City {
    std::string key, ibge, uf, versao, colecao, idTag = "Id", resultTag, resposta, soapUri;
    // SimSeletor: an XPath whose values in the request choose its "valor:" scenario sections.
    std::string seletor;
    // SimCarga: the element (or form field, or multipart part) that holds the message; "Body" the
    // SOAP body's first element. Empty: the ABRASF descent through the operation's wrappers.
    std::string carga;
    // The REST routes: SimSenha (the password the token and authentication routes accept),
    // SimCampoSenha (the form field or JSON member carrying it; empty: "password" or "senha"),
    // SimRotaToken, SimRotaAutenticacao (their paths under /nfse-rest/<city>/), SimRestExige=1
    // (the other routes require an issued token or authorization) and SimRest (servers-file
    // keys "Key:path,..." written as addresses of this city's routes).
    std::string senha, campoSenha, rotaToken = "token", rotaAutenticacao = "autenticacao";
    bool restExige = false;
    // SimCredencial: the credential text every other route requires as "Authorization: Basic
    // <Base64 of it>" (else 401 with a servlet container's page); empty: none required.
    std::string credencial;
    // SimCertificado=0: the city's web services take requests without a client certificate (its
    // clients authenticate otherwise; the prestador check then has no connection holder).
    bool certificado = true;
    std::vector<std::pair<std::string, std::string>> rest;
    bool assinaturaRps = true, assinaturaLote = true, assinaturaCancelamento = true, esquema = true, prestador = true,
         pacoteCidade = false;
    // SimAssinaturas=0: the route verifies no signature, and requires none.
    bool assinaturas = true;
    // SimMensagemAssinada=1: a signature as the last child of the message's root (a message signed
    // whole, as a municipal variant of the layout declares it) is verified like every other but
    // left out of the check by the layout's schema, which does not declare it there.
    bool mensagemAssinada = false;
    // SimPublicado: the published schemas the city checks its messages against, paths relative to
    // the schema folder (files, or folders standing for their .xsd files): each message by the one
    // that declares its root. Empty: the layout's package.
    std::vector<std::string> publicado;
    // SimSemPublicado: roots of messages this city's services take that nothing published
    // declares (an operation whose description imports its schema from an address not published):
    // with SimPublicado they are checked by no schema.
    std::set<std::string> semPublicado;
    // The service descriptions among what it published (SimPublicado's ".wsdl" files): every
    // SOAP request's body is judged by them.
    std::vector<std::string> descricoes;
    // SimSemOperacao: local names of body elements the city takes although no description has an
    // operation of that name (an operation whose description it never published); any other such
    // request is refused.
    std::set<std::string> semOperacao;
    // SimMensagens: "Raiz:Operacao,..." further message roots this city's services take beside the
    // layout's (a range query, "ConsultarNfseFaixaEnvio", answered from the notes issued), with
    // the operation each answers under when it comes alone in the body.
    std::map<std::string, std::string> mensagens;
    // A root written "Raiz/Parametro" in SimMensagens: the operation element a service description
    // declares, checked whole, whose child Parametro holds the query's fields as a structure (the
    // answer reads them there).
    std::map<std::string, std::string> parametros;
    // SimArgumento: the names of the argument element (a list) by which an operation element of the
    // SOAP body (SimCarga=Body) carries its message, an element of the message's type: named as
    // the message the operation takes (the layout's or SimMensagens), it is what the checks read.
    std::vector<std::string> argumentos;
    bool operacaoNet = false;  // SimOperacaoNet: the operation element is the message (unwrappedMessage)
    // SimResultados: "Operacao:Elemento,..." the reply's result element per operation element
    // (each operation of a description naming its own), in place of ResultTag.
    std::map<std::string, std::string> resultados;
    // SimCabecalho: the published schema (relative to the schema folder) of the header each request
    // carries (its "cabecalho", as sent: an element inside the request, with the namespaces in
    // scope there, or XML text); empty: the header goes unchecked.
    std::string cabecalho;
    std::vector<std::string> servicos;                         // own-service keys of the servers files
    std::map<std::string, std::string> sim;                    // the Sim* keys, lower case, without "Sim"
    std::vector<std::pair<std::string, std::string>> locais;   // keys for nfseLocais.ini, in file order
  };
  struct Layout {
    std::string versao, pacote, esquema, ns;
    int familia = 1;
    bool prestadorIdentificado = true;  // the NFS-e's PrestadorServico carries IdentificacaoPrestador
    bool paginaSempre = false;          // paged lists end in "Pagina" always, not in an optional "ProximaPagina"
    std::filesystem::path pasta;  // the package's schemas, a compilable copy when the official one is not
  };
  // One SOAP request on its way through the services.
  struct Call {
    const City* city = nullptr;
    const Layout* layout = nullptr;
    std::string op, root, service, action, path, ns, xml, tlsDocument, erro;
    fb::xml::Document doc;
    // A structured parameter's operation element (SimMensagens "Raiz/Parametro"): what the
    // published schema checks; doc is then the parameter, whose fields the answer reads.
    fb::xml::Document operacao;
    // The message an operation element carries as its argument (SimArgumento), or whole, named
    // as the message (raizArgumento): what the checks read, doc staying the operation element
    // the answer reads.
    fb::xml::Document argumento;
    std::string raizArgumento;
    // The request as received (UTF-8), parsed when it is XML, and the message's element in it
    // (null when the message came as text: escaped, CDATA or a form field).
    std::string body;
    bool bodyXml = false;
    fb::xml::Document bodyDoc;
    fb::xml::Node message;
    Scenario sc;
  };

 private:
  struct Issued;
  void loadData();
  const City* city(const std::string& key) const;
  const Layout* layout(const std::string& version) const;

  // A scenario's delay of the answer goes to atrasoMs (held back by handle(), once the request is
  // kept).
  HttpResponse soap(const HttpRequest& req, SimStore& store, NfseRequisicao& rec, int& atrasoMs);
  HttpResponse files(const HttpRequest& req, TlsHttpServer* server);
  HttpResponse printService(const HttpRequest& req);
  HttpResponse printLink(const HttpRequest& req);
  HttpResponse receivedNotes(const HttpRequest& req, SimStore& store);
  HttpResponse restRoute(const HttpRequest& req, NfseRequisicao& rec, int& atrasoMs);
  // The canned reply "<collection>/<file>" of <data>/retornos/; a name that climbs out, is
  // absolute or names no file raises.
  std::string cannedReply(const std::string& name) const;
  void keep(NfseRequisicao rec);
  // The request that arrived `chegada`-th is no longer in progress (kept, or failed).
  void kept(unsigned long long chegada);
  bool exigeCertificado(const std::string& path) const;

  // The answer message (without its wrapping) of one call.
  std::string answer(Call& c, SimStore& store);
  std::string sendLot(Call& c, SimStore& store, bool synchronous);
  std::string generate(Call& c, SimStore& store);
  std::string lotSituation(Call& c, SimStore& store);
  std::string lotQuery(Call& c, SimStore& store);
  std::string rpsQuery(Call& c, SimStore& store);
  std::string nfseQuery(Call& c, SimStore& store);
  std::string pagedQuery(Call& c, SimStore& store, bool taken);
  // A received-notes query in the form of ConsultaNfseRecebidaEnvio (a city names it in
  // SimMensagens): the notes whose taker is its IdentificacaoTomador.
  std::string receivedNotes(Call& c, SimStore& store);
  std::string cancel(Call& c, SimStore& store);
  std::string substitute(Call& c, SimStore& store);

  // Schema, signatures where the city requires them, prestador against the certificate holder:
  // the first failure's code, or empty.
  std::string check(Call& c);
  std::string checkMessage(Call& c);
  // Why the request's header fails the city's SimCabecalho; empty when it passes or the city names
  // no header schema.
  std::string headerError(const Call& c) const;
  // The checks of the request's signatures outside its message, on the request as received.
  std::vector<fb::platform::SignatureCheck> outerSignatures(const Call& c) const;
  // Issues the NFS-e of one RPS (the 1.x Rps or the 2.x declaration); the refusal's code when
  // it is refused (an RPS already issued).
  Issued issue(Call& c, fb::xml::Node rps, SimStore& store, const std::string& substituted = {});
  std::string comp(SimStore& store, const std::string& nfseKey) const;
  std::optional<std::vector<std::string>> takeLot(Call& c, SimStore& store, bool& pending);
  std::vector<std::string> findNotes(const Call& c, SimStore& store, const std::string& prestador,
                                     const std::string& tomador) const;
  std::string cancelTarget(Call& c, SimStore& store, fb::xml::Node inf, std::string& nfseKey);
  std::string confirmCancellation(Call& c, SimStore& store, fb::xml::Node pedido, const std::string& nfseKey);
  std::string prestadorOf(const Call& c) const;
  std::vector<fb::xml::Node> rpsList(const Call& c) const;
  fb::xml::Node infOfRps(const Call& c, fb::xml::Node rps) const;
  fb::xml::Node identOfRps(const Call& c, fb::xml::Node rps) const;
  static fb::xml::Node at2(fb::xml::Node n, const char* a, const char* b);
  std::string open(const Call& c, const std::string& name) const;
  std::vector<std::string> scenarioErrors(const Call& c) const;
  // Why the request's SOAP envelope is not what the city's published descriptions take; empty
  // when it is, or when the city published none.
  std::string envelopeError(const Call& c) const;
  std::string bareInfNfse(const std::string& msg) const;
  // The reply's notes without the parts named ("numero", "rps"), each signed again as the city.
  std::string notesWithout(const std::string& msg, const std::string& parts);
  // Signs as the municipality (the stand-in's server certificate).
  std::string signAsCity(const std::string& xml, const std::string& element, const std::string& id);
  std::string messages(const std::vector<std::string>& codes) const;
  std::string message(const std::string& code) const;
  std::string correction(const std::string& code) const;

  void writeArchives(const std::string& locais, const std::string& hom, const std::string& prod);
  void writeFixtures();
  // An archive of the file server, changed when a scenario asks for a wrong digest.
  std::string archiveBytes(const std::filesystem::path& file, const Scenario& sc, const std::string& name);

  const SimOptions& options_;
  Scenarios& scenarios_;
  LogFn log_;
  mutable std::mutex dataMutex_;
  std::mutex workMutex_;  // one message worked at a time: lots, numbers and states stay consistent
  std::vector<City> cities_;
  std::vector<Layout> layouts_;
  std::map<std::string, std::string> operations_;    // message root -> operation
  // The operation of a message root the layout or the city knows; empty when neither does.
  std::string operationOf(const City& aCity, const std::string& aRoot) const;
  // The message root an operation takes (the layout's, then the city's SimMensagens); empty when none.
  std::string messageOf(const City& aCity, const std::string& aOperation) const;
  std::map<std::string, std::string> serviceNames_;  // message root -> scenario and log name
  std::map<std::string, std::string> actions_;       // further operation named by an action -> message root
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> message, correction
  std::string baseUrl_;
  mutable std::mutex requestsMutex_;
  std::deque<NfseRequisicao> requests_;
  unsigned long long arrivals_ = 0;            // under requestsMutex_
  std::set<unsigned long long> inProgress_;   // arrived, not yet kept
  mutable std::condition_variable requestsKept_;
  std::map<std::string, std::string> tokens_;  // token or authorization issued -> its city
  std::once_flag credentialOnce_;
  std::shared_ptr<const fb::platform::Credential> cityCredential_;
};

}  // namespace authsim
