// The robot program run by a test against the authorities' stand-in, which the test runs too: the
// program's home laid out as an installation (its settings with two free ports, the stand-in's CA
// bundle, the company's certificate in the store, the stand-in's servers files of the families a
// test drives), the program started with a word, given commands through its HTTP listener, killed
// or stopped, and its embedded database and the stand-in's request log read.
#pragma once

#include "ClienteHttp.h"
#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "robot/db/Conexao.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimStore.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

class RoboComSimulador {
 protected:
  // Starts the stand-in and lays the home out; `servidores`: for each folder of the home, the
  // stand-in's servers files whose names start with the text given.
  void prepararInstalacao(const std::vector<std::pair<std::string, std::string>>& servidores) {
    testpki::prepararPastaSimulador(home.path() / "sim");
    authsim::SimOptions o;
    o.dir = home.path() / "sim";
    o.schemasDir = FISCO_SCHEMAS_DIR;
    o.logBodies = true;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    fb::platform::CertificateStore(home.path() / "certificados")
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    for (const auto& [pasta, prefixo] : servidores) copiarServidores(pasta, prefixo);
    std::ofstream(home.path() / "Configuracao.ini")
        << "[Plataforma]\nCABundle=" << sim->caCertFile().string() << "\n";
  }
  void encerrarInstalacao() {
    robo.reset();
    if (sim) sim->stop();
  }
  // The stand-in's servers files whose names start with `prefixo` (all of them for an empty one)
  // in the folder `pasta` of the home.
  void copiarServidores(const std::string& pasta, const std::string& prefixo) {
    namespace fs = std::filesystem;
    fs::create_directories(home.path() / pasta);
    for (const auto& e : fs::directory_iterator(sim->serversDir()))
      if (e.path().filename().string().rfind(prefixo, 0) == 0)
        fs::copy_file(e.path(), home.path() / pasta / e.path().filename(), fs::copy_options::overwrite_existing);
  }

  // Starts the program with the word given and waits until it takes commands; its page holds the
  // two ports and the settings of `ajustes`.
  void iniciar(const QString& palavra) {
    robo = std::make_unique<ProcessoRobo>(home.path());
    std::map<std::string, std::string> valores = {{"Edit14", std::to_string(rpc)}, {"Edit21", std::to_string(http)}};
    valores.insert(ajustes.begin(), ajustes.end());
    robo->configurar(valores);
    robo->iniciar({palavra});
    ASSERT_TRUE(robo->ativado()) << robo->saida().toStdString();
  }
  // The company signs with the certificate imported into the store.
  void usarCertificadoDaEmpresa() {
    banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1",
                     {QString(testpki::kNomeEmpresa)});
  }
  // Hands a command ("VERB=number") to the program's HTTP listener, which must take it.
  void comando(const QString& c) {
    ASSERT_TRUE(corpoHttp(pedidoHttp(http, "GET", "/" + c.toUtf8())).startsWith("Registro entrou")) << c.toStdString();
  }
  // Kills the program without warning.
  void matar() {
    robo->sinal(SIGKILL);
    EXPECT_EQ(robo->terminar(), -2);
  }
  // Stops the program as its service manager does; it ends cleanly.
  void parar() {
    robo->sinal(SIGTERM);
    EXPECT_EQ(robo->terminar(), 0);
  }
  // Waits (reading the program's output every `passoMs`) until `feito` holds; false after the bound.
  bool esperar(const std::function<bool()>& feito, int passoMs = 200) {
    QElapsedTimer t;
    t.start();
    while (!feito() && t.elapsed() < kEsperaCargaMs) robo->ler(passoMs);
    return feito();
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
  // The first column of a query's rows: texts as they are, numbers as their digits.
  QStringList coluna(const QString& sql, const QVariantList& params) {
    QStringList l;
    for (const auto& r : banco().consultar(sql, params).linhas)
      l << (r.value(0).typeId() == QMetaType::QString ? r.value(0).toString() : robo::db::textoNumero(r.value(0)));
    return l;
  }

  // Waits until the row the status query reads leaves its pending status; its STATUS.
  QString aguardarFim(const QString& sql, const QVariant& reg) {
    QString st;
    esperar([&] {
      st = valor(sql, reg);
      return st != "2" && !st.isEmpty();
    });
    return st;
  }

  // What the stand-in holds (documents, events, sequences).
  authsim::SimStore estado() { return authsim::SimStore((home.path() / "sim" / "estado.db").string()); }
  // The requests of a message root the stand-in has worked on: its request log's line is written
  // once the answer is made, before a delay holds the answer back.
  int atendidas(const std::string& raiz) {
    std::ifstream f(home.path() / "sim" / "log" / "requisicoes.log");
    int n = 0;
    for (std::string l; std::getline(f, l);) n += l.find("mensagem=" + raiz + " ") != std::string::npos;
    return n;
  }

  TempDir home;
  quint16 rpc = portaLivre(), http = portaLivre();
  std::map<std::string, std::string> ajustes;  // further settings of the page
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<ProcessoRobo> robo;
  std::unique_ptr<robo::db::Conexao> banco_;
};
