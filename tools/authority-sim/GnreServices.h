// The stand-in's GNRE services: a lot of guides received (GnreLoteRecepcao) and its result
// queried (GnreResultadoLote), answered in the GNRE namespace with the prefix "ns1". By scenario
// ([servico:gnre] or the X-Cenario header): processando=N answers "Lote em processamento" N
// times before the result; resultado=rejeitado rejects the lot; retorno=inconsistente refuses it
// at reception. The sections [gnre:recepcao] and [gnre:resultado] act on one of the two services
// only (atraso=MS there holds that service's answer back, the lot already received or queried).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/TlsHttpServer.h"

namespace authsim {

class GnreServices {
 public:
  using LogFn = std::function<void(const std::string&)>;
  GnreServices(Scenarios& scenarios, LogFn log) : scenarios_(scenarios), log_(std::move(log)) {}

  static bool claims(const std::string& path) { return path.rfind("/gnre/", 0) == 0; }
  // `server` serves the scenarios' delays (none when null).
  HttpResponse handle(const HttpRequest& req, TlsHttpServer* server = nullptr);
  // The lots received so far.
  std::size_t lotes();
  // gnre.ini in serversDir: section "GNRE" with the four addresses the robot's Configuracao.ini takes.
  void writeServersFiles(const std::string& baseUrl, const std::filesystem::path& serversDir) const;

 private:
  struct Lote {
    int pendentes = 0;
    bool rejeitado = false;
  };
  std::string recepcao(const std::string& body, const Scenario& sc);
  std::string resultado(const std::string& body);

  Scenarios& scenarios_;
  LogFn log_;
  std::mutex mutex_;
  std::map<std::string, Lote> lotes_;
  long long proximo_ = 1000000000;
};

}  // namespace authsim
