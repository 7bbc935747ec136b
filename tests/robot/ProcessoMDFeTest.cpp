// The program killed without warning while it issues an MDF-e or sends one of its events: started
// headless on its embedded database against the authorities' stand-in, killed once the stand-in
// has done the work of a request whose answer it holds back, and started again with REINICIALIZAR.
// What each document ends with is compared with an undisturbed run of the same command.
#include "ClienteHttp.h"
#include "ManifestoDemo.h"
#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "robot/db/Conexao.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// What a document ended with: its row's status and values, the log rows of its last run
// (statuses), the ERP's closing calls.
struct Desfecho {
  QString status;
  QStringList logs;
  QStringList finais;
};

class ProcessoMDFe : public ::testing::Test {
 protected:
  void SetUp() override {
    testpki::prepararPastaSimulador(home.path() / "sim");
    authsim::SimOptions o;
    o.dir = home.path() / "sim";
    o.schemasDir = FISCO_SCHEMAS_DIR;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    fb::platform::CertificateStore(home.path() / "certificados")
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    fs::create_directories(home.path() / "MDF");
    for (const char* f : {"mdfeServidoresHom.ini", "mdfeServidoresProd.ini"})
      fs::copy_file(sim->serversDir() / f, home.path() / "MDF" / f, fs::copy_options::overwrite_existing);
    std::ofstream(home.path() / "Configuracao.ini") << "[Plataforma]\nCABundle=" << sim->caCertFile().string() << "\n";
  }
  void TearDown() override {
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
      banco_ = std::make_unique<robo::db::Conexao>("teste-processo-mdfe");
      robo::db::ParametrosConexao p;
      p.banco = QString::fromStdString((home.path() / "fiscobot.db").string());
      banco_->configurar(p);
      banco_->abrir();
    }
    return *banco_;
  }
  // A value as text: a number in its shortest form, a text (a key) as it is.
  QString valor(const QString& sql, const QVariantList& p) {
    const robo::db::Resultado r = banco().consultar(sql, p);
    if (r.vazio()) return QString();
    const QVariant v = r.valor(0, 0);
    return v.typeId() == QMetaType::QString ? v.toString() : robo::db::textoNumero(v);
  }
  QStringList coluna(const QString& sql, const QVariantList& p) {
    QStringList l;
    for (const auto& r : banco().consultar(sql, p).linhas) l << r.value(0).toString();
    return l;
  }
  // A value the stand-in keeps in its state file.
  QString estado(const QString& sql, const QVariantList& p) {
    robo::db::Conexao e("estado-simulador-mdfe");
    robo::db::ParametrosConexao par;
    par.banco = QString::fromStdString((home.path() / "sim" / "estado.db").string());
    e.configurar(par);
    e.abrir();
    const robo::db::Resultado r = e.consultar(sql, p);
    return r.vazio() ? QString() : r.valor(0, 0).toString();
  }

  // The requests of this message root the stand-in has worked on (its request log).
  int recebidas(const QString& raiz) {
    std::ifstream f(home.path() / "sim" / "log" / "requisicoes.log");
    int n = 0;
    for (std::string l; std::getline(f, l);) n += l.find("mensagem=" + raiz.toStdString() + " ") != std::string::npos;
    return n;
  }

  void comando(const QString& c) {
    ASSERT_TRUE(corpoHttp(pedidoHttp(http, "GET", "/" + c.toUtf8())).startsWith("Registro entrou"));
  }

  // Sends the command with the service's answer for the manifest numbered nMDF held back, waits
  // until the stand-in has worked on the request of that root, and kills the program.
  void matarNaEspera(const QString& c, int nMDF, const std::string& servico, const QString& raiz) {
    fb::writeFileAtomic(sim->scenarioFile(), "[nNF:" + std::to_string(nMDF) + "]\nservico=" + servico +
                                                 "\natraso=60000\nvezes=1\n");
    const int antes = recebidas(raiz);
    comando(c);
    QElapsedTimer t;
    t.start();
    while (recebidas(raiz) == antes && t.elapsed() < kEsperaCargaMs) robo->ler(100);
    ASSERT_GT(recebidas(raiz), antes) << robo->saida().toStdString();
    robo->sinal(SIGKILL);
    EXPECT_EQ(robo->terminar(), -2);
    fb::writeFileAtomic(sim->scenarioFile(), "");
  }

  // Waits until the row `id` leaves its pending status and the document `reg` has had `chamadas`
  // closing calls (the last thing a command writes); the row's STATUS.
  QString aguardarFim(const QString& sql, const QVariant& id, qlonglong reg, int chamadas) {
    QElapsedTimer t;
    t.start();
    const auto pendente = [&] {
      const QString st = valor(sql, {id});
      return st == "2" || st.isEmpty() || finais(reg).size() < chamadas;
    };
    while (pendente() && t.elapsed() < kEsperaCargaMs) robo->ler(200);
    return valor(sql, {id});
  }

  // The manifest's outcome; its logs from the last build of its XML on.
  Desfecho manifesto(qlonglong reg) {
    Desfecho d;
    d.status = aguardarFim("SELECT STATUS FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", reg, reg, 1);
    d.logs = coluna("SELECT STATUS FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND REGISTRO_LOG >= (SELECT "
                    "MAX(REGISTRO_LOG) FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND STATUS = 'XML GERADO') "
                    "ORDER BY REGISTRO_LOG",
                    {reg, reg});
    d.finais = finais(reg);
    return d;
  }
  // An event's outcome; the manifest's logs after its recipient XML ("STATUS|MENSAGEM").
  Desfecho evento(qlonglong reg, qlonglong id) {
    Desfecho d;
    d.status = aguardarFim("SELECT STATUS FROM MDFE_EVENTOS WHERE MDFE_EVENTO = ?", id, reg, 2);
    for (const auto& r : banco()
                             .consultar("SELECT STATUS, MENSAGEM FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND "
                                        "REGISTRO_LOG > (SELECT MAX(REGISTRO_LOG) FROM MANAGER_EDOC_LOG WHERE STATUS = "
                                        "'XML DO DESTINATARIO' AND REGISTRO_eDOC = ?) ORDER BY REGISTRO_LOG",
                                        {reg, reg})
                             .linhas)
      d.logs << r.value(0).toString() + "|" + r.value(1).toString();
    d.finais = finais(reg);
    return d;
  }
  QStringList finais(qlonglong reg) {
    return coluna("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO", {reg});
  }
  QString chave(qlonglong reg) { return valor("SELECT CHAVE FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", {reg}); }

  // An event row of the manifest as the ERP writes it (its key and protocol, STATUS 2).
  qlonglong inserirEvento(qlonglong reg, const QString& codigo) {
    return banco()
        .inserir("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS, CHAVE_ID, PROTOCOLO, JUSTIFICATIVA, "
                 "DATA_ENCERRAMENTO, cUF_ENCERRAMENTO, cMUNICIPIO_ENCERRAMENTO) SELECT REGISTRO_eDOC, ?, 2, CHAVE, "
                 "PROTOCOLO, 'Carga devolvida ao remetente', date('now', 'localtime'), 33, 3304557 FROM MANAGER_EDOCS "
                 "WHERE REGISTRO_eDOC = ?",
                 {codigo, reg})
        .toLongLong();
  }

  std::string destinatario(qlonglong reg, const char* sufixo) {
    const fs::path p = home.path() / "XmlDestinatario" / (chave(reg).toStdString() + sufixo);
    return fs::exists(p) ? fb::readFile(p) : std::string();
  }

  TempDir home;
  quint16 rpc = portaLivre(), http = portaLivre();
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<ProcessoRobo> robo;
  std::unique_ptr<robo::db::Conexao> banco_;
};

std::string texto(const Desfecho& d) {
  return (d.status + " / " + d.logs.join(", ") + " / " + d.finais.join(", ")).toStdString();
}

}  // namespace

// A manifest whose send or receipt query was cut by the kill ends after the restart as the
// undisturbed run ends, with what the authority recorded: the one whose lot answer was lost is
// sent again and found by its key once the authority calls it a duplicate; the one whose receipt
// the log holds is only queried.
TEST_F(ProcessoMDFe, AManifestKilledAtItsSendOrReceiptEndsAsTheUndisturbedRun) {
  iniciar("AUTO");
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1", {QString(testpki::kNomeEmpresa)});
  const qlonglong controle = manifestodemo::inserir(banco(), 801);
  comando("PROCESSAR_MDF=" + QString::number(controle));
  const Desfecho emitido = manifesto(controle);
  ASSERT_EQ(emitido.status, "4") << texto(emitido) << robo->saida().toStdString();

  struct Caso {
    int nMDF;
    std::string servico;  // whose answer is held back
    QString raiz;
    int envios;           // lots the stand-in received for the manifest
  };
  for (const Caso& k : {Caso{802, "mdfe-envio", "enviMDFe", 2}, Caso{803, "mdfe-recibo", "consReciMDFe", 1}}) {
    SCOPED_TRACE(k.servico);
    const qlonglong reg = manifestodemo::inserir(banco(), k.nMDF);
    const int envios = recebidas("enviMDFe");
    matarNaEspera("PROCESSAR_MDF=" + QString::number(reg), k.nMDF, k.servico, k.raiz);
    iniciar("REINICIALIZAR");
    const Desfecho d = manifesto(reg);
    EXPECT_EQ(d.status, emitido.status) << texto(d) << robo->saida().toStdString();
    EXPECT_EQ(d.logs, emitido.logs) << texto(d) << " <> " << texto(emitido);
    EXPECT_EQ(d.finais, emitido.finais) << texto(d) << " <> " << texto(emitido);
    const QString ch = chave(reg);
    ASSERT_EQ(ch.size(), 44);
    EXPECT_EQ(valor("SELECT PROTOCOLO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", {reg}),
              estado("SELECT nprot FROM notas WHERE chave = ?", {ch}));
    EXPECT_EQ(valor("SELECT RECIBO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", {reg}).size(), 15);
    EXPECT_NE(destinatario(reg, "-mdfe.xml").find("<nProt>"), std::string::npos);
    EXPECT_EQ(recebidas("enviMDFe") - envios, k.envios);
  }
  robo->sinal(SIGTERM);
  EXPECT_EQ(robo->terminar(), 0);
}

// A closing and a cancellation cut by the kill: sent again after the restart, each is found
// registered once the authority calls it a duplicate, and ends as the undisturbed one ends, with
// the event the authority registered.
TEST_F(ProcessoMDFe, AnEventKilledInFlightEndsAsTheUndisturbedRun) {
  iniciar("AUTO");
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1", {QString(testpki::kNomeEmpresa)});
  std::vector<qlonglong> regs;
  for (int n : {811, 812, 813, 814}) {
    regs.push_back(manifestodemo::inserir(banco(), n));
    comando("PROCESSAR_MDF=" + QString::number(regs.back()));
  }
  for (qlonglong reg : regs) ASSERT_EQ(manifesto(reg).status, "4") << robo->saida().toStdString();

  struct Caso {
    QString verbo, codigo;
    const char* sufixo;
  };
  const Caso casos[] = {{"ENCERRAR_MDF", "110112", "-enc.xml"}, {"CANCELAR_MDF", "110111", "-can.xml"}};
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const Caso& k = casos[i];
    SCOPED_TRACE(k.verbo.toStdString());
    const qlonglong controle = regs[i], reg = regs[i + 2];
    const int nMDF = 813 + static_cast<int>(i);
    const qlonglong idControle = inserirEvento(controle, k.codigo);
    comando(k.verbo + "=" + QString::number(controle));
    const Desfecho esperado = evento(controle, idControle);
    ASSERT_EQ(esperado.status, "4") << texto(esperado);

    const qlonglong id = inserirEvento(reg, k.codigo);
    matarNaEspera(k.verbo + "=" + QString::number(reg), nMDF, "mdfe-evento", "eventoMDFe");
    iniciar("REINICIALIZAR");
    const Desfecho d = evento(reg, id);
    EXPECT_EQ(d.status, esperado.status) << texto(d) << robo->saida().toStdString();
    EXPECT_EQ(d.logs, esperado.logs) << texto(d) << " <> " << texto(esperado);
    EXPECT_EQ(d.finais, esperado.finais) << texto(d) << " <> " << texto(esperado);
    const std::string xml = destinatario(reg, k.sufixo);
    const QString nProt = estado("SELECT nprot FROM eventos WHERE chave = ? AND tpevento = ?", {chave(reg), k.codigo});
    EXPECT_NE(xml.find("<nProt>" + nProt.toStdString() + "</nProt>"), std::string::npos) << xml;
  }
  robo->sinal(SIGTERM);
  EXPECT_EQ(robo->terminar(), 0);
}
