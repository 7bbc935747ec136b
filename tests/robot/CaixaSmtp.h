// The SMTP sink of the robot's e-mail tests: a STARTTLS server with the test CA's certificate and
// login, storing each message it accepts as "<n>.json" in its folder, read back as a mail reader
// sees it (attachments saved beside it).
#pragma once

#include "tests/platform/TestPki.h"
#include "tests/platform/TestServers.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CaixaSmtp {
 public:
  explicit CaixaSmtp(std::filesystem::path pasta) : pasta_(std::move(pasta)) {
    std::filesystem::create_directories(pasta_);
  }

  // Starts (or restarts) the server; returns its port. `extra`: "--fail-first N", "--refuse-rcpt X",
  // "--refuse-data-after S", "--refuse-data-text T".
  int iniciar(const std::string& usuario, const std::string& senha, const std::vector<std::string>& extra = {}) {
    servidor_.reset();
    std::vector<std::string> args = {"--mode", "starttls", "--out", pasta_.string(),
                                     "--cert", testpki::sharedPki().serverCert().string(),
                                     "--key", testpki::sharedPki().serverKey().string(),
                                     "--auth", "--user", usuario, "--password", senha};
    args.insert(args.end(), extra.begin(), extra.end());
    servidor_ = std::make_unique<TestServer>("tests/platform/servers/smtp_sink.py", args);
    return servidor_->port();
  }
  void parar() { servidor_.reset(); }

  int recebidas() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(pasta_)) n += e.path().extension() == ".json";
    return n;
  }
  // Message n (from 1) with its sender, recipients, body and attachments.
  nlohmann::json mensagem(int n) const {
    const std::filesystem::path anexos = pasta_ / std::to_string(n);
    std::filesystem::create_directories(anexos);
    QProcess p;
    p.start("/usr/bin/python3", {QString(FISCO_SOURCE_DIR) + "/tests/mailprogram/mensagem.py",
                                 QString::fromStdString((pasta_ / (std::to_string(n) + ".json")).string()),
                                 QString::fromStdString(anexos.string())});
    p.waitForFinished(30000);
    return nlohmann::json::parse(p.readAllStandardOutput().toStdString());
  }
  const std::filesystem::path& pasta() const { return pasta_; }

 private:
  std::filesystem::path pasta_;
  std::unique_ptr<TestServer> servidor_;
};
