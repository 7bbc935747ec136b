// The stand-in's CL-e service: the registration of a lot cover (CleCadastro). The cover follows
// this system's own layout (docs/cle-layout.md, the schemas of fiscal/cle/esquemas); the service
// validates it, checks the sender's certificate and each NF-e key's check digit, and answers
// retCadCLe with a cover key of its own, as XML, a CDATA section or escaped text by scenario.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/SimChecks.h"

namespace authsim {

struct SimOptions;

class CleServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  CleServices(const SimOptions& options, Scenarios& scenarios, LogFn log);

  // Whether a message root is the cover (enviCLe), and the service that answers it.
  static bool serves(const std::string& root);
  static FamilyService service(const std::string& root);
  // The wrapper that may carry the cover as text (a CDATA section or escaped XML).
  static bool carriesText(const std::string& localName) { return localName == "cleDadosMsg"; }

  // What the scenarios may match on: the cover is named by any of its NF-e keys.
  void fillQuery(const SimMessage& m, ScenarioQuery& q) const;
  // The answer as it stands in the result element (retCadCLe in the scenario's form).
  std::string answer(const SimMessage& m, const Scenario& sc, SimStore& store);

  // cleServidores{Hom,Prod}.ini in serversDir (a section per state of origin).
  void writeServersFiles(const std::string& baseUrl, const std::filesystem::path& serversDir) const;

 private:
  std::string retCadCLe(const SimMessage& m, const Scenario& sc, SimStore& store);

  const SimOptions& options_;
  Scenarios& scenarios_;
  LogFn log_;
};

}  // namespace authsim
