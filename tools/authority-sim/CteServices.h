// The stand-in's CT-e services of layout 3.00: batch reception, receipt query, situation query by
// key, synchronous reception, events (EPEC, cancellation, correction letter), voiding and the cancellation of the
// layouts before 3.00. They make the authority's checks through the shared routines, keep what
// they decided in the same store as the NF-e (the model inside the keys and voided ranges keeps
// the families apart) and write the CT-e servers files with their refresh archives.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/SimChecks.h"

namespace authsim {

struct SimOptions;

class CteServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  CteServices(const SimOptions& options, Scenarios& scenarios, LogFn log);

  // Whether a message root is a CT-e message (enviCTe, consReciCTe, consSitCTe, CTe, eventoCTe,
  // inutCTe, cancCTe), and the service that answers it.
  static bool serves(const std::string& root);
  static FamilyService service(const std::string& root);
  // The synchronous reception's path: its message comes packed (GZip, then Base64).
  static bool isPackedPath(const std::string& path);

  // What the scenarios may match on for this message (keys, numbers, batch, receipt, CNPJ).
  void fillQuery(const SimMessage& m, ScenarioQuery& q, SimStore* store) const;
  // The ret* answer of the message (without the SOAP envelope).
  std::string answer(const SimMessage& m, const Scenario& sc, SimStore& store);

  // cteServidores{Hom,Prod}{,SVC,EPEC}.ini in serversDir, and the refresh archives of the
  // homologation and production files in archivesDir.
  void writeServersFiles(const std::string& baseUrl, const std::filesystem::path& serversDir,
                         const std::filesystem::path& archivesDir) const;

 private:
  std::filesystem::path package() const;
  // The first schema error of the message, of the modal of each CT-e, or of an event's detail.
  std::string schemaProblem(const SimMessage& m) const;
  std::string batchSend(const SimMessage& m, const Scenario& sc, SimStore& store);
  std::string syncSend(const SimMessage& m, SimStore& store);
  std::string receiptQuery(const SimMessage& m, SimStore& store);
  // The situation of a CT-e by its key, with its protocol and the events registered for it.
  std::string situationQuery(const SimMessage& m, SimStore& store);
  std::string event(const SimMessage& m, SimStore& store);
  std::string voiding(const SimMessage& m, const Scenario& sc, SimStore& store);
  std::string oldCancellation(const SimMessage& m, const Scenario& sc, SimStore& store);
  std::string directAnswer(const SimMessage& m, const Scenario& sc);
  struct Processed;
  // The checks and the decision for one CT-e of a batch or of the synchronous reception.
  Processed process(fb::xml::Node cte, const std::string& service, const std::string& idLote, const std::string& nRec,
                    SimStore& store);

  const SimOptions& options_;
  Scenarios& scenarios_;
  LogFn log_;
};

}  // namespace authsim
