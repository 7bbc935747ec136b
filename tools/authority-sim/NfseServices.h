// The stand-in's municipal NFS-e services: the ABRASF 1.x services (schema 1.00) and the 2.x
// services (2.01 and 2.02) in SOAP 1.1, the file server of the NFS-e files (update script, city
// and servers files, packages of schemas, templates, scripts and print files, coats of arms,
// SHA256SUMS and the malicious fixtures), the print service and the print links, and the
// received-notes paths that record what they get.
//
// Cities, layouts, return codes and canned replies are data files (cidades.ini, layouts.ini,
// codigos.ini, tomadas/): a provider adds a city or a layout there, not in code. Lots, issued
// NFS-e, cancellations and substitutions are kept in the shared store; scenarios come from the
// shared scenario file with sections and keys of this family (see authority-sim --help).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

class NfseServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  NfseServices(const SimOptions& options, Scenarios& scenarios, LogFn log);
  ~NfseServices();

  // The paths of this family: "/nfse/" (web services), "/nfse-arquivos/" (file server),
  // "/nfse-impressao" (print service), "/nfse-links/" (print links), "/nfse-tomadas/"
  // (received-notes queries).
  static bool claims(const std::string& path);
  HttpResponse handle(const HttpRequest& req, SimStore& store, TlsHttpServer* server);

  // nfseServidoresHom.ini, nfseServidoresProd.ini and nfseLocais.ini in serversDir, and the file
  // server's folder (archives, SHA256SUMS, fixtures) under the data folder.
  void writeFiles(const std::string& baseUrl, const std::filesystem::path& serversDir);
  std::filesystem::path filesDir() const;
  std::filesystem::path dataDir() const;

  struct City {
    std::string key, ibge, uf, versao, colecao, idTag = "Id", resultTag, resposta, soapUri;
    // SimSeletor: an XPath whose values in the request choose its "valor:" scenario sections.
    std::string seletor;
    // SimCarga: the element (or form field) of a non-SOAP request that holds the message.
    std::string carga;
    bool assinaturaRps = true, assinaturaLote = true, assinaturaCancelamento = true, esquema = true, prestador = true,
         pacoteCidade = false;
    // SimAssinaturas=0: the route verifies no signature, and requires none.
    bool assinaturas = true;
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

  HttpResponse soap(const HttpRequest& req, SimStore& store, TlsHttpServer* server);
  HttpResponse files(const HttpRequest& req, TlsHttpServer* server);
  HttpResponse printService(const HttpRequest& req);
  HttpResponse printLink(const HttpRequest& req);
  HttpResponse receivedNotes(const HttpRequest& req, SimStore& store);

  // The answer message (without its wrapping) of one call.
  std::string answer(Call& c, SimStore& store);
  std::string sendLot(Call& c, SimStore& store, bool synchronous);
  std::string generate(Call& c, SimStore& store);
  std::string lotSituation(Call& c, SimStore& store);
  std::string lotQuery(Call& c, SimStore& store);
  std::string rpsQuery(Call& c, SimStore& store);
  std::string nfseQuery(Call& c, SimStore& store);
  std::string pagedQuery(Call& c, SimStore& store, bool taken);
  std::string cancel(Call& c, SimStore& store);
  std::string substitute(Call& c, SimStore& store);

  // Schema, signatures where the city requires them, prestador against the certificate holder:
  // the first failure's code, or empty.
  std::string check(Call& c);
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
  std::string bareInfNfse(const std::string& msg) const;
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
  std::map<std::string, std::string> serviceNames_;  // message root -> scenario and log name
  std::map<std::string, std::string> actions_;       // further operation named by an action -> message root
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> message, correction
  std::string baseUrl_;
  std::once_flag credentialOnce_;
  std::shared_ptr<const fb::platform::Credential> cityCredential_;
};

}  // namespace authsim
