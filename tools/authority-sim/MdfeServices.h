// The stand-in's MDF-e services of layout 3.00: lot reception (asynchronous), receipt query, the
// query of a manifest's situation by its key and the events of cancellation, closing and later
// inclusion of documents. They make the authority's
// checks through the shared routines (schema of the lot, of the mode and of the event detail;
// signature, issuer against certificate, key; the QR text), keep the manifests and events they
// registered in the same store as the other families (the model inside the keys keeps them apart)
// and write the MDF-e servers files with their refresh archives. Scenario keys of their own:
// "digval=" (the protocol's digVal) and "nrec=" (the receipt number the lot answer gives).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/SimChecks.h"

namespace authsim {

struct SimOptions;

class MdfeServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  MdfeServices(const SimOptions& options, Scenarios& scenarios, LogFn log);

  // Whether a message root is an MDF-e message (enviMDFe, consReciMDFe, consSitMDFe, eventoMDFe), and the
  // service that answers it.
  static bool serves(const std::string& root);
  static FamilyService service(const std::string& root);

  // What the scenarios may match on for this message (key, number, lot, receipt, CNPJ).
  void fillQuery(const SimMessage& m, ScenarioQuery& q, SimStore* store) const;
  // The ret* answer of the message (without the SOAP envelope).
  std::string answer(const SimMessage& m, const Scenario& sc, SimStore& store);

  // mdfeServidores{Hom,Prod}.ini in serversDir, and their refresh archives in archivesDir.
  void writeServersFiles(const std::string& baseUrl, const std::filesystem::path& serversDir,
                         const std::filesystem::path& archivesDir) const;

 private:
  std::filesystem::path package() const;
  // The first schema error of the message, of the mode inside infModal, or of an event's detail.
  std::string schemaProblem(const SimMessage& m) const;
  std::string lotSend(const SimMessage& m, const Scenario& sc, SimStore& store);
  std::string receiptQuery(const SimMessage& m, SimStore& store);
  // The manifest's situation (100, 101 cancelled, 132 closed), its protocol and its registered
  // events; 217 for a key it does not hold.
  std::string situationQuery(const SimMessage& m, SimStore& store);
  std::string event(const SimMessage& m, SimStore& store);
  std::string directAnswer(const SimMessage& m, const Scenario& sc);

  const SimOptions& options_;
  Scenarios& scenarios_;
  LogFn log_;
};

}  // namespace authsim
