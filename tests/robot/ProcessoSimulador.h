// The robot program run by a test against the authorities' stand-in, which the test runs too: the
// program's home laid out as an installation (its settings with two free ports, the stand-in's CA
// bundle, the company's certificate in the store, the stand-in's servers files of the families a
// test drives), the program started with a word and killed or stopped, and its embedded database
// read.
#pragma once

#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "robot/db/Conexao.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class RoboComSimulador {
 protected:
  // Starts the stand-in and lays the home out; `servidores`: for each folder of the home, the
  // stand-in's servers files whose names start with the text given.
  void prepararInstalacao(const std::vector<std::pair<std::string, std::string>>& servidores) {
    namespace fs = std::filesystem;
    testpki::prepararPastaSimulador(home.path() / "sim");
    authsim::SimOptions o;
    o.dir = home.path() / "sim";
    o.schemasDir = FISCO_SCHEMAS_DIR;
    o.logBodies = true;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    fb::platform::CertificateStore(home.path() / "certificados")
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    for (const auto& [pasta, prefixo] : servidores) {
      fs::create_directories(home.path() / pasta);
      for (const auto& e : fs::directory_iterator(sim->serversDir()))
        if (e.path().filename().string().rfind(prefixo, 0) == 0)
          fs::copy_file(e.path(), home.path() / pasta / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    std::ofstream(home.path() / "Configuracao.ini") << "[Plataforma]\nCABundle=" << sim->caCertFile().string() << "\n";
  }
  void encerrarInstalacao() {
    robo.reset();
    if (sim) sim->stop();
  }

  // Starts the program with the word given and waits until it takes commands.
  void iniciar(const QString& palavra) {
    robo = std::make_unique<ProcessoRobo>(home.path());
    robo->configurar({{"Edit14", std::to_string(rpc)}, {"Edit21", std::to_string(http)}});
    robo->iniciar({palavra});
    ASSERT_TRUE(robo->ativado()) << robo->saida().toStdString();
  }

  robo::db::Conexao& banco() {
    if (!banco_) {
      banco_ = std::make_unique<robo::db::Conexao>("teste-processo-simulador");
      robo::db::ParametrosConexao p;
      p.banco = QString::fromStdString((home.path() / "fiscobot.db").string());
      banco_->configurar(p);
      banco_->abrir();
    }
    return *banco_;
  }
  // The first column of the first row: a text as it is stored (trimmed), a number as its digits.
  QString valor(const QString& sql, const QVariant& reg) {
    const robo::db::Resultado r = banco().consultar(sql, {reg});
    if (r.vazio()) return QString();
    const QVariant v = r.valor(0, 0);
    return v.typeId() == QMetaType::QString ? v.toString().trimmed() : robo::db::textoNumero(v);
  }

  // Waits until the row the status query reads leaves its pending status; its STATUS.
  QString aguardarFim(const QString& sql, const QVariant& reg) {
    QElapsedTimer t;
    t.start();
    QString st = valor(sql, reg);
    while ((st == "2" || st.isEmpty()) && t.elapsed() < kEsperaCargaMs) {
      robo->ler(200);
      st = valor(sql, reg);
    }
    return st;
  }

  TempDir home;
  quint16 rpc = portaLivre(), http = portaLivre();
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<ProcessoRobo> robo;
  std::unique_ptr<robo::db::Conexao> banco_;
};
