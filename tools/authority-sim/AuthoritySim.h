// A local stand-in for the tax authorities' NF-e web services (status, batch send, receipt and
// protocol queries, events, voiding, DPEC), and through the families' own files those of CT-e,
// MDF-e and the CL-e lot cover. It answers as the services do, in the official
// layouts, after the checks the authorities make (schema, signature, certificate against issuer,
// access key), and remembers what it authorised so that later requests are answered
// consistently. Only for demos and tests on one machine: it is not an authority.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/SimChecks.h"
#include "tools/authority-sim/SimStore.h"
#include "tools/authority-sim/TlsHttpServer.h"

namespace authsim {

struct SimOptions {
  std::filesystem::path dir;          // data folder: CA, certificates, state, logs, INI files
  std::filesystem::path schemasDir;   // official schema packages (the folder holding nfe/)
  std::filesystem::path scenarioFile; // empty: dir / "cenarios.ini"
  int port = 0;                       // 0: any free port
  // Addresses written on the check line of the servers INI files ("endereco="), NF-e and CT-e.
  std::string portalHomologacao = "https://hom.nfe.fazenda.gov.br/PORTAL/WebServices.aspx";
  std::string portalProducao = "https://www.nfe.fazenda.gov.br/portal/WebServices.aspx";
  std::string portalCteHomologacao = "https://hom.cte.fazenda.gov.br/portal/webServices.aspx";
  std::string portalCteProducao = "https://www.cte.fazenda.gov.br/portal/webServices.aspx";
  std::string portalMdfeHomologacao = "https://dfe-portal.svrs.rs.gov.br/Mdfe/ServicosHomologacao";
  std::string portalMdfeProducao = "https://dfe-portal.svrs.rs.gov.br/Mdfe/Servicos";
  // This system's own CL-e layout schemas (fiscal/cle/esquemas); empty: the source tree's.
  std::filesystem::path cleSchemasDir;
  bool logBodies = false;             // keep every request and answer under dir/log
  // NFS-e data files (cities, layouts, return codes, canned replies); empty: the folder built in.
  std::filesystem::path nfseDataDir;
};

class CteServices;
class NfseServices;
struct NfseRequisicao;
class MdfeServices;
class CleServices;
class GnreServices;

class AuthoritySim {
 public:
  explicit AuthoritySim(SimOptions options);
  ~AuthoritySim();

  // Prepares the files (CA, server certificate, servers INI files, refresh archives, DPEC
  // templates) and starts listening.
  void start();
  void stop();
  int port() const;
  std::string baseUrl() const;

  std::filesystem::path caCertFile() const;
  std::filesystem::path serversDir() const { return options_.dir / "servidores"; }
  std::filesystem::path templatesDir() const { return options_.dir / "templates"; }
  std::filesystem::path scenarioFile() const { return scenarios_.file(); }

  // One request (the server calls it; tests may too).
  HttpResponse handle(const HttpRequest& request);

  // The NFS-e requests received, oldest first, as received (kept only with logBodies; the last
  // NfseServices::kMaxRequisicoes).
  std::vector<NfseRequisicao> nfseRequisicoes() const;
  // The GNRE lots received.
  std::size_t gnreLotes() const;

 private:
  using Message = SimMessage;
  std::filesystem::path nfePackage() const { return options_.schemasDir / "nfe" / "PL_009_V4"; }
  void prepareFiles();
  void writeServersFiles();
  std::string serviceStatus(const Message& m);
  std::string batchSend(const Message& m, const Scenario& sc);
  std::string receiptQuery(const Message& m);
  std::string protocolQuery(const Message& m);
  // Each event takes its own scenario (by key), not the batch's.
  std::string events(const Message& m);
  std::string voiding(const Message& m, const Scenario& sc);
  std::string dpecSend(const Message& m, const Scenario& sc);
  std::string dpecQuery(const Message& m);
  // The service's own answer with a status given by a scenario, without processing.
  std::string directAnswer(const Message& m, const Scenario& sc);
  void logLine(const std::string& line);

  SimOptions options_;
  Scenarios scenarios_;
  std::unique_ptr<SimStore> store_;
  std::unique_ptr<CteServices> cte_;  // the CT-e services (layout 3.00)
  std::unique_ptr<NfseServices> nfse_;  // the municipal NFS-e services, file server and print service
  std::unique_ptr<MdfeServices> mdfe_;  // the MDF-e services (layout 3.00)
  std::unique_ptr<CleServices> cle_;    // the CL-e lot-cover registration
  std::unique_ptr<GnreServices> gnre_;  // the GNRE lot reception and result
  std::unique_ptr<TlsHttpServer> server_;
  std::mutex logMutex_;
};

}  // namespace authsim
