// The robot's home, with its embedded database, on a small file system of its own that a test
// fills while a command runs (a tmpfs mounted for the test: it needs the right to mount, as root
// has; without it the test is skipped and says why). Where no mount is needed, the database and
// the log folder refuse what a full disk would refuse. A component's own folder fills on a small
// file system mounted over it, or, without the right to mount, turns read-only.
#include <gtest/gtest.h>

#include "AmbienteCTe.h"
#include "AmbienteMDFe.h"
#include "AmbienteNFSe.h"
#include "ClienteHttp.h"
#include "SistemaPequeno.h"

#include "common/Paths.h"
#include <QCheckBox>
#include <QDate>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "robot/processor/cle/ProcessarCLe.h"
#include "robot/processor/mdfe/EventosMDFe.h"
#include "robot/processor/nfe/EventosNFe.h"
#include "common/xml/XmlOutside.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fstream>
#include <future>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// An ext4 file system of the test's own, an image on a loop device mounted with
// errors=remount-ro: an error it is told of turns it read-only at once, whatever is open on it, as
// the system does after a disk error. It needs mkfs.ext4, loop devices and the right to mount.
class DiscoExt4 {
 public:
  DiscoExt4() {
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const QString imagem = QString::fromStdString((imagem_.path() / "disco.img").string());
    const QString pasta = QString::fromStdString(pasta_->path().string());
    if (QProcess::execute("truncate", {"-s", "32M", imagem}) != 0 ||
        QProcess::execute("mkfs.ext4", {"-q", "-F", imagem}) != 0) {
      erro_ = "mkfs.ext4 não fez o sistema de arquivos";
      return;
    }
    QProcess mount;
    mount.start("mount", {"-o", "loop,errors=remount-ro", imagem, pasta});
    if (!mount.waitForFinished(60000) || mount.exitCode() != 0) {
      erro_ = "mount -o loop falhou: " + mount.readAllStandardError().trimmed().toStdString();
      return;
    }
    montado_ = true;
    QFile montagens("/proc/self/mounts");
    montagens.open(QIODevice::ReadOnly);
    for (const QByteArray& linha : montagens.readAll().split('\n'))
      if (const QList<QByteArray> c = linha.split(' '); c.size() > 2 && c[1] == pasta.toUtf8() && c[2] == "ext4")
        dispositivo_ = QFileInfo(QString::fromUtf8(c[0])).fileName().toStdString();
    if (dispositivo_.empty()) erro_ = "dispositivo do sistema de arquivos não encontrado";
  }
  ~DiscoExt4() {
    if (montado_) ::umount2(pasta_->path().c_str(), MNT_DETACH);
  }
  bool pronto() const { return montado_ && !dispositivo_.empty(); }
  const std::string& erro() const { return erro_; }
  std::shared_ptr<TempDir> pasta() const { return pasta_; }
  // The error that makes the system mount the file system read-only.
  bool falhar() {
    std::ofstream gatilho("/sys/fs/ext4/" + dispositivo_ + "/trigger_fs_error");
    gatilho << "teste do robô\n";
    gatilho.close();
    return static_cast<bool>(gatilho);
  }

 private:
  TempDir imagem_;
  std::shared_ptr<TempDir> pasta_ = std::make_shared<TempDir>();
  bool montado_ = false;
  std::string dispositivo_;
  std::string erro_;
};

long blocosLivres(const fs::path& pasta) {
  struct statvfs s {};
  return ::statvfs(pasta.c_str(), &s) == 0 ? static_cast<long>(s.f_bavail) : -1;
}

// Writes the file until only `deixar` blocks of its file system are free; with 0, until a write
// fails for lack of space.
void encher(const fs::path& arquivo, long deixar = 0) {
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string bloco(4096, 'x');
  while (blocosLivres(arquivo.parent_path()) > deixar && ::write(fd, bloco.data(), bloco.size()) > 0) {
  }
  if (deixar == 0)
    while (::write(fd, bloco.data(), 1) > 0) {
    }
  ::close(fd);
}

// The ERP's closing calls for a document, in order.
QStringList finais(robo::TFAgente& f, qlonglong reg) {
  QStringList l;
  for (const auto& r :
       f.Servidor.consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO", {reg}).linhas)
    l << r.value(0).toString();
  return l;
}

// The screen log so far, taken off the screen: what a step shows afterwards is its own.
QString telaTomada(AgenteTeste& a) {
  const QString t = a.tela();
  a->Memo2->clear();
  return t;
}

// Fills the file system of `arquivo` as the reply of a send reaches the robot (its XML view shows
// "Retorno do Envio do XML"), the database's journal first emptied into its file: whatever the
// database writes next needs room of its own.
class EncherNoRetornoDoEnvio {
 public:
  EncherNoRetornoDoEnvio(robo::TFAgente& f, fs::path arquivo) : f_(f), arquivo_(std::move(arquivo)) {
    conexao_ = QObject::connect(f.Memo1, &QPlainTextEdit::textChanged, [this] {
      if (feito_ || f_.Memo1->document()->lastBlock().text() != "Retorno do Envio do XML") return;
      feito_ = true;
      f_.Servidor.consultar("PRAGMA wal_checkpoint(TRUNCATE)");
      encher(arquivo_);
    });
  }
  ~EncherNoRetornoDoEnvio() { QObject::disconnect(conexao_); }
  bool feito() const { return feito_; }

 private:
  robo::TFAgente& f_;
  fs::path arquivo_;
  QMetaObject::Connection conexao_;
  bool feito_ = false;
};

}  // namespace

// A home whose file system has no block left at "Ativar": the activation says the database cannot
// be written and why, and a command sent meanwhile is refused with the database's own refusal
// said the same way. With space back, the next activation takes calls.
TEST(DiscoCheio, AtivarComODiscoCheioDizQueOsComandosNaoEntramNaFila) {
  SistemaPequeno disco("16m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  AgenteTeste a(disco.pasta());
  const quint16 portaHttp = portaLivre();
  a->Edit14->setText(QString::number(portaLivre()));
  a->Edit21->setText(QString::number(portaHttp));
  a->Button1Click();
  a->Button3Click();
  ASSERT_TRUE(telaTomada(a).contains("Programa Ativado aguardando chamada para processamento"));

  // Another connection keeps the database's shared-memory file while the disk is full, so that
  // the robot's connection opens again and the refusal comes from its writes.
  robo::db::Conexao outra("disco-cheio-outra");
  outra.configurar(a->Servidor.parametros());
  outra.abrir();
  outra.consultar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES");
  const fs::path enchimento = a.home() / "enchimento";
  outra.consultar("PRAGMA wal_checkpoint(TRUNCATE)");
  encher(enchimento);
  a->Button1Click();
  for (QTimer* t : a->findChildren<QTimer*>()) t->stop();
  auto resposta = std::async(std::launch::async, [portaHttp] { return pedidoHttp(portaHttp, "GET", "/TESTAR_ROBO=1"); });
  while (a->NFeRTCThread.ComandosAguardando() == 0 && resposta.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    QCoreApplication::processEvents();
  a->timerComandosHttpsTimer();
  EXPECT_TRUE(corpoHttp(resposta.get()).startsWith("Registro não entrou na fila"));
  const QString banco = "o banco de dados " + QString::fromStdString((a.home() / "fiscobot.db").string()) +
                        " não pode ser gravado: disco cheio (";
  const QString correcao = "); libere espaço no disco da pasta " + QString::fromStdString(a.home().string());
  const QString tela = telaTomada(a);
  for (const QString& linha :
       {"Erro ao Gravar Banco Dados: " + banco + "nenhum bloco livre no sistema de arquivos" + correcao,
        "Programa Ativado com falhas (Gravação Banco Dados): os comandos recebidos não entram na fila: " + banco +
            "nenhum bloco livre no sistema de arquivos" + correcao,
        "Comando recebido pela porta HTTP não entrou na fila: \"TESTAR_ROBO=1\": " + banco +
            "database or disk is full" + correcao})
    EXPECT_TRUE(tela.contains(linha)) << linha.toStdString() << "\n" << tela.toStdString();
  EXPECT_FALSE(tela.contains("Programa Ativado aguardando chamada"));
  a->Button3Click();

  fs::remove(enchimento);
  a->Button1Click();
  EXPECT_TRUE(telaTomada(a).contains("Programa Ativado aguardando chamada para processamento"));
  a->Button3Click();
}

// The file system of the home turns read-only under the running robot (an ext4 remounted so after
// an error): every command refused from then on says so, naming the database's file and the fix
// (the disk or the mount), the first, refused by a write that failed, as much as the later ones,
// refused by a connection opened again; none blames the robot's user's rights.
TEST(DiscoCheio, UmDiscoQueFicaSomenteLeituraComORoboAtivoEDitoComoTal) {
  DiscoExt4 disco;
  if (!disco.pronto()) GTEST_SKIP() << "sem um ext4 num dispositivo de loop: " << disco.erro();
  AgenteTeste a(disco.pasta());
  const quint16 portaHttp = portaLivre();
  a->Edit14->setText(QString::number(portaLivre()));
  a->Edit21->setText(QString::number(portaHttp));
  a->esperaReconexaoMs = 100;
  a->Button1Click();
  for (QTimer* t : a->findChildren<QTimer*>()) t->stop();
  ASSERT_TRUE(telaTomada(a).contains("Programa Ativado aguardando chamada para processamento"));
  ASSERT_TRUE(disco.falhar());

  const QString banco = "o banco de dados " + QString::fromStdString((a.home() / "fiscobot.db").string()) +
                        " não pode ser gravado: o sistema de arquivos está somente leitura (";
  const QString correcao = "); o disco da pasta " + QString::fromStdString(a.home().string()) +
                           " está montado somente leitura (ou o sistema o remontou assim depois de um erro do disco): "
                           "confira o disco e monte-o de novo para gravação";
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const QByteArray caminho = "/TESTAR_ROBO=" + QByteArray::number(n);
    auto resposta = std::async(std::launch::async, [portaHttp, caminho] { return pedidoHttp(portaHttp, "GET", caminho); });
    while (a->NFeRTCThread.ComandosAguardando() == 0 && resposta.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      QCoreApplication::processEvents();
    a->timerComandosHttpsTimer();
    EXPECT_TRUE(corpoHttp(resposta.get()).startsWith("Registro não entrou na fila"));
    const QString tela = telaTomada(a);
    const QString inicio = "Comando recebido pela porta HTTP não entrou na fila: \"TESTAR_ROBO=" + QString::number(n) +
                           "\": " + banco;
    const qsizetype i = tela.indexOf(inicio);
    ASSERT_GE(i, 0) << tela.toStdString();
    EXPECT_TRUE(tela.mid(i).section('\n', 0, 0).endsWith(correcao)) << tela.toStdString();
    EXPECT_FALSE(tela.contains("direito de gravação")) << tela.toStdString();
  }
  a->Button3Click();
}

// The disk fills up just after an NF-e was sent: the command stays pending. Space comes back only
// in part (the status of a row fits in the database, a log row with the note's XML does not): the
// run that cannot record is no failure of the note, which stays pending with the reason on the
// screen, and no closing call reaches the ERP. With space back, the next run recovers the note the
// authority authorised at the first send.
TEST(DiscoCheio, NFeEnviadaComODiscoCheioFicaPendenteEDepoisERecuperada) {
  SistemaPequeno disco("64m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  TempDir sim;
  AmbienteNFe amb(disco.pasta(), sim.path());
  robo::TFAgente& f = *amb.a;
  const fs::path home = amb.a.home(), enchimento = home / "enchimento";
  auto linha = [&](qlonglong reg) {
    const robo::db::Resultado r = f.Servidor.consultar(
        "SELECT STATUS, RECIBO, CHAVE_NFE, PROTOCOLO FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  };
  // A hundred items: the note's XML (about 100 KB) needs far more room than its row's status.
  const qlonglong reg = amb.inserirNota(641, "1", 100);

  // 1. Full just after the send's reply was logged.
  const auto registrar = f.qbkNFe1->OnLog;
  bool cheio = false;
  f.qbkNFe1->OnLog = [&](const std::string& tipo, const std::string& id, const std::string& arquivo) {
    registrar(tipo, id, arquivo);
    if (tipo == "rec" && !cheio) {
      cheio = true;
      encher(enchimento);
    }
  };
  f.Processador->ProcessarComando("PROCESSAR_NFE", reg);
  f.qbkNFe1->OnLog = registrar;
  ASSERT_TRUE(cheio);
  EXPECT_EQ(robo::db::textoNumero(linha(reg).value("STATUS")), "2");
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);

  // 2. A little room: the database's journal emptied into its file, then 8 blocks left free.
  fs::remove(enchimento);
  f.Servidor.consultar("PRAGMA wal_checkpoint(TRUNCATE)");
  encher(enchimento, 8);
  f.Processador->ProcessarComando("PROCESSAR_NFE", reg);
  QVariantMap cab = linha(reg);
  EXPECT_EQ(robo::db::textoNumero(cab.value("STATUS")), "2") << amb.a.tela().toStdString();
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);
  EXPECT_TRUE(amb.a.tela().contains("Status Final não gravado: o log da NF-e não pôde ser gravado (database or disk is full)"))
      << amb.a.tela().toStdString();
  EXPECT_EQ(finais(f, reg), QStringList());

  // 3. Space back: the note the first send had authorised is found and recorded.
  fs::remove(enchimento);
  f.Processador->ProcessarComando("PROCESSAR_NFE", reg);
  cab = linha(reg);
  ASSERT_EQ(robo::db::textoNumero(cab.value("STATUS")), "4") << amb.a.tela().toStdString();
  const QString chave = cab.value("CHAVE_NFE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(cab.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(finais(f, reg), QStringList{"PROCESSAR_NFE"});
  EXPECT_TRUE(fs::exists(home / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml")));
}

// The disk fills up as the reply of a CT-e's send reaches the robot: the run cannot record what
// the authority received, and the CT-e stays pending, the reason on the screen, no closing call
// reaching the ERP. With a little room (the row's status fits, a log row with the CT-e's XML does
// not), the run that stops at its first log row is no outcome either. With space back, the CT-e
// the first send had authorised is recovered.
TEST(DiscoCheio, CTeEnviadoComODiscoCheioFicaPendenteEDepoisERecuperado) {
  SistemaPequeno disco("64m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  TempDir sim;
  AmbienteCTe amb(disco.pasta(), sim.path());
  robo::TFAgente& f = *amb.a;
  const fs::path enchimento = amb.a.home() / "enchimento";
  // 600 NF-e: the CT-e's XML (some 60 KB) needs far more room than its row's status.
  const qlonglong reg = amb.inserirCTe(641, "1", 600);
  const QString pendente =
      "Status Final não gravado: o log do CT-e não pôde ser gravado (database or disk is full); o CT-e fica pendente";

  // 1. Full as the send's reply comes back.
  {
    EncherNoRetornoDoEnvio cheio(f, enchimento);
    f.Processador->ProcessarComando("PROCESSAR_CTE", reg);
    ASSERT_TRUE(cheio.feito());
  }
  QString tela = telaTomada(amb.a);
  EXPECT_EQ(robo::db::textoNumero(amb.linha(reg).value("STATUS")), "2") << tela.toStdString();
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);
  EXPECT_TRUE(tela.contains(pendente)) << tela.toStdString();

  // 2. A little room.
  fs::remove(enchimento);
  f.Servidor.consultar("PRAGMA wal_checkpoint(TRUNCATE)");
  encher(enchimento, 8);
  f.Processador->ProcessarComando("PROCESSAR_CTE", reg);
  tela = telaTomada(amb.a);
  EXPECT_EQ(robo::db::textoNumero(amb.linha(reg).value("STATUS")), "2") << tela.toStdString();
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);
  EXPECT_TRUE(tela.contains(pendente)) << tela.toStdString();
  EXPECT_EQ(finais(f, reg), QStringList());

  // 3. Space back: sent again, the CT-e comes back as a duplicate and its receipt is queried.
  fs::remove(enchimento);
  f.Processador->ProcessarComando("PROCESSAR_CTE", reg);
  const QVariantMap cab = amb.linha(reg);
  ASSERT_EQ(robo::db::textoNumero(cab.value("STATUS")), "4") << telaTomada(amb.a).toStdString();
  const QString chave = cab.value("CHAVE_CTE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(cab.value("RECIBO").toString().size(), 15);
  EXPECT_EQ(cab.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(f.Processador->ReprocessarComando, 0);
  EXPECT_EQ(finais(f, reg), QStringList{"PROCESSAR_CTE"});
  EXPECT_TRUE(fs::exists(amb.a.home() / "CTE" / "XmlTomadorServico" / (chave.toStdString() + "-cte.xml")));
}

// The same for a manifest, whose family has no query by key: the run that could not record keeps
// the receipt it got, and once space is back the next run queries it instead of sending the
// manifest again (the authority would refuse it as a duplicate).
TEST(DiscoCheio, MDFeEnviadoComODiscoCheioFicaPendenteEDepoisERecuperado) {
  SistemaPequeno disco("64m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  TempDir sim;
  AmbienteMDFe amb(disco.pasta(), sim.path());
  robo::TFAgente& f = *amb.a;
  const fs::path enchimento = amb.a.home() / "enchimento";
  const qlonglong reg = amb.inserirManifesto(641, "1", 600);
  auto logs = [&] {
    QStringList l;
    for (const auto& r :
         f.Servidor.consultar("SELECT STATUS FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? ORDER BY REGISTRO_LOG", {reg}).linhas)
      l << r.value(0).toString();
    return l;
  };

  // 1. Full as the send's reply comes back.
  {
    EncherNoRetornoDoEnvio cheio(f, enchimento);
    f.Processador->ProcessarComando("PROCESSAR_MDF", reg);
    ASSERT_TRUE(cheio.feito());
  }
  const QString tela = telaTomada(amb.a);
  EXPECT_EQ(robo::db::textoNumero(amb.edoc(reg).value("STATUS")), "2") << tela.toStdString();
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);
  EXPECT_TRUE(tela.contains("Status Final não gravado: o log do MDF-e não pôde ser gravado (database or disk is full); "
                            "o MDF-e fica pendente"))
      << tela.toStdString();
  EXPECT_EQ(finais(f, reg), QStringList());

  // 2. Space back: the receipt of the first send is queried, nothing is built or sent again.
  fs::remove(enchimento);
  f.Processador->ProcessarComando("PROCESSAR_MDF", reg);
  const QVariantMap edoc = amb.edoc(reg);
  ASSERT_EQ(robo::db::textoNumero(edoc.value("STATUS")), "4") << telaTomada(amb.a).toStdString();
  const QString chave = edoc.value("CHAVE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(edoc.value("RECIBO").toString().size(), 15);
  EXPECT_EQ(edoc.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(f.Processador->ReprocessarComando, 0);
  EXPECT_EQ(logs(), QStringList({"XML GERADO", "XML ASSINADO", "MDF-e AUTORIZADA", "XML DO DESTINATARIO"}));
  EXPECT_EQ(finais(f, reg), QStringList{"PROCESSAR_MDF"});
  EXPECT_TRUE(fs::exists(amb.a.home() / "XmlDestinatario" / (chave.toStdString() + "-mdfe.xml")));
}

namespace {

// The NFS-e's print and e-mail, counted instead of made: a run that cannot record its note makes
// neither, the run that records it makes each once.
struct SaidasNFSe {
  explicit SaidasNFSe(robo::TFluxoNFSe& fluxo) {
    fluxo.ImprimirNFSe = [this](robo::ContextoComando&, const QString&, const QVariant&, const robo::RespostaXml&,
                                const QVariant&) { ++impressoes; };
    const auto email = [this](robo::ContextoComando&, const QString&, const QVariant&, const robo::RespostaXml&,
                              const QString&) { ++emails; };
    fluxo.EnviarEmailNFSe = email;
    fluxo.EnviarEmailNFSeEdoc = email;
  }
  int impressoes = 0, emails = 0;
};

// The NFS-e's row on either road: STATUS, NF_NUMERO (the ERP's RPS number on the eDOC road until
// the city's number replaces it) and PROTOCOLO.
struct LinhaNFSe {
  QString status, numero, protocolo;
};
LinhaNFSe linhaNFSe(AmbienteNFSe& amb, bool edoc, qlonglong reg) {
  const QVariantMap m = edoc ? amb.edoc(reg) : amb.nfs(reg);
  return {robo::db::textoNumero(m.value("STATUS")), robo::db::textoNumero(m.value("NF_NUMERO")),
          m.value("PROTOCOLO").toString()};
}

}  // namespace

// An NFS-e whose log rows the database refuses after the send (as a full disk refuses them), the
// component's log folder refusing every file as well: the note the city issued is neither closed
// as issued nor failed, nor printed or mailed; it stays pending, the screen saying why, and runs
// again. Once the rows go in, the lot (or the RPS) is queried and the note closes as an
// undisturbed run closes it: the number the city issued first, printed and mailed once, one
// closing call. The log folder alone refusing its files is a warning: the note is issued at once.
TEST(DiscoCheio, NFSeCujoLogNaoPodeSerGravadoFicaPendenteEDepoisERecuperada) {
  AmbienteNFSe amb;
  robo::TFAgente& f = *amb.a;
  SaidasNFSe saidas(*amb.nfse);
  const fs::path pastaLog = amb.a.home() / "NFS" / "LOG";
  // A folder that takes no file, not even from root.
  const auto recusarArquivosDeLog = [&] {
    fs::remove_all(pastaLog);
    fs::create_directories(pastaLog.parent_path());
    fs::create_directory_symlink("/proc/self/fdinfo", pastaLog);
  };
  const auto aceitarArquivosDeLog = [&] {
    fs::remove(pastaLog);
    fs::create_directories(pastaLog);
  };
  struct Caso {
    const char* nome;
    bool edoc;
    QString tipoEnvio;
    bool bancoRecusa, pastaRecusa;
  } casos[] = {
      {"eDOC assíncrono, banco e pasta de log recusando", true, "ASSINCRONO", true, true},
      {"TX2 síncrono, banco e pasta de log recusando", false, "S", true, true},
      {"TX2 assíncrono, banco recusando", false, "A", true, false},
      {"TX2 assíncrono, só a pasta de log recusando", false, "A", false, true},
  };
  int numero = 9100;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const QString tabela = k.edoc ? "MANAGER_EDOC_LOG" : "NFS_LOG";
    const auto inserir = [&] {
      return k.edoc ? amb.inserirEdoc(++numero, "DEMOABRASFSP", k.tipoEnvio)
                    : amb.inserirNFSe(++numero, "DEMOABRASFSP", k.tipoEnvio);
    };
    const auto statusLogs = [&](qlonglong reg) {
      return AmbienteNFSe::status(k.edoc ? amb.logsEdoc(reg) : amb.logsNFSe(reg));
    };
    const qlonglong reg = inserir();
    const LinhaNFSe antes = linhaNFSe(amb, k.edoc, reg);
    saidas.impressoes = saidas.emails = 0;

    // 1. What follows the send cannot be recorded.
    if (k.pastaRecusa) recusarArquivosDeLog();
    if (k.bancoRecusa)
      f.Servidor.executar("CREATE TRIGGER DISCO_CHEIO BEFORE INSERT ON " + tabela +
                          " WHEN NEW.STATUS NOT IN ('XML GERADO', 'XML ASSINADO', 'GERAR XML TX2', 'ASSINAR XML', "
                          "'ENVIAR XML') BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    f.Processador->ProcessarComando(verbo, reg);
    QString tela = telaTomada(amb.a);
    if (k.pastaRecusa) {
      EXPECT_TRUE(tela.contains(QRegularExpression("Aviso: o log .+ do componente NFS-e não pôde ser "
                                                   "gravado \\(.+\\); o comando continua")))
          << tela.toStdString();
    }
    if (k.bancoRecusa) {
      const LinhaNFSe pendente = linhaNFSe(amb, k.edoc, reg);
      EXPECT_EQ(pendente.status, "2") << tela.toStdString();
      EXPECT_EQ(pendente.numero, antes.numero);
      EXPECT_EQ(pendente.protocolo, antes.protocolo);
      EXPECT_EQ(f.Processador->ReprocessarComando, 1);
      EXPECT_TRUE(tela.contains("Status Final não gravado: o log da NFS-e não pôde ser gravado (") &&
                  tela.contains("database or disk is full") && tela.contains("); a NFS-e fica pendente"))
          << tela.toStdString();
      EXPECT_EQ(amb.finais(verbo, reg) + amb.finais("ERRO_" + verbo, reg), 0);
      EXPECT_EQ(saidas.impressoes + saidas.emails, 0);
      EXPECT_FALSE(statusLogs(reg).contains("NFS-e AUTORIZADA"));

      // 2. Rows go in again: the note the first send issued is found and closed.
      f.Servidor.executar("DROP TRIGGER DISCO_CHEIO");
      if (k.pastaRecusa) aceitarArquivosDeLog();
      f.Processador->ProcessarComando(verbo, reg);
      tela = telaTomada(amb.a);
    }
    const LinhaNFSe fim = linhaNFSe(amb, k.edoc, reg);
    ASSERT_EQ(fim.status, "4") << tela.toStdString();
    EXPECT_FALSE(fim.numero.isEmpty());
    if (k.tipoEnvio != "S") {
      EXPECT_EQ(fim.protocolo.size(), 15);
    }
    EXPECT_EQ(f.Processador->ReprocessarComando, 0);
    EXPECT_EQ(statusLogs(reg).last(), "NFS-e AUTORIZADA");
    EXPECT_EQ(statusLogs(reg).count("NFS-e AUTORIZADA"), 1);
    EXPECT_EQ(amb.finais(verbo, reg), 1);
    EXPECT_EQ(amb.finais("ERRO_" + verbo, reg), 0);
    EXPECT_EQ(saidas.impressoes, 1);
    EXPECT_EQ(saidas.emails, 1);
    if (k.pastaRecusa && !k.bancoRecusa) aceitarArquivosDeLog();

    // The city issued one note for the row: the next note has the next number.
    const qlonglong seguinte = inserir();
    f.Processador->ProcessarComando(verbo, seguinte);
    EXPECT_EQ(linhaNFSe(amb, k.edoc, seguinte).numero.toLongLong(), fim.numero.toLongLong() + 1)
        << telaTomada(amb.a).toStdString();
  }
}

// On a small file system that fills as the lot's query leaves: the component's request and reply
// logs cannot be written (a warning each), nor the note's log row; the note stays pending and no
// closing call reaches the ERP. With space back the lot is queried again and the note closes.
TEST(DiscoCheio, NFSeConsultadaComODiscoCheioFicaPendenteEDepoisERecuperada) {
  SistemaPequeno disco("64m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  TempDir sim;
  AmbienteNFSe amb(disco.pasta(), sim.path());
  robo::TFAgente& f = *amb.a;
  SaidasNFSe saidas(*amb.nfse);
  const fs::path enchimento = amb.a.home() / "enchimento";
  const qlonglong reg = amb.inserirEdoc(9201);
  int transportes = 0;
  amb.nfse->fase = [&](const char* fase) {
    if (std::string_view(fase) != "transporte" || ++transportes != 2) return;
    f.Servidor.consultar("PRAGMA wal_checkpoint(TRUNCATE)");
    encher(enchimento);
  };

  f.Processador->ProcessarComando("PROCESSAR_NFS", reg);
  amb.nfse->fase = nullptr;
  ASSERT_EQ(transportes, 2);
  QString tela = telaTomada(amb.a);
  EXPECT_EQ(robo::db::textoNumero(amb.edoc(reg).value("STATUS")), "2") << tela.toStdString();
  EXPECT_EQ(f.Processador->ReprocessarComando, 1);
  EXPECT_TRUE(tela.contains("Aviso: o log ")) << tela.toStdString();
  EXPECT_TRUE(tela.contains("Status Final não gravado: o log da NFS-e não pôde ser gravado (database or disk is full); "
                            "a NFS-e fica pendente"))
      << tela.toStdString();
  EXPECT_EQ(finais(f, reg), QStringList());
  EXPECT_EQ(saidas.impressoes + saidas.emails, 0);

  fs::remove(enchimento);
  f.Processador->ProcessarComando("PROCESSAR_NFS", reg);
  tela = telaTomada(amb.a);
  const QVariantMap edoc = amb.edoc(reg);
  ASSERT_EQ(robo::db::textoNumero(edoc.value("STATUS")), "4") << tela.toStdString();
  EXPECT_GT(edoc.value("NF_NUMERO").toLongLong(), 0);
  EXPECT_EQ(edoc.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(AmbienteNFSe::status(amb.logsEdoc(reg)),
            QStringList({"XML GERADO", "XML ASSINADO", "ENVIAR XML", "NFS-e AUTORIZADA"}));
  EXPECT_EQ(finais(f, reg), QStringList{"PROCESSAR_NFS"});
  EXPECT_EQ(saidas.impressoes, 1);
  EXPECT_EQ(saidas.emails, 1);
}

namespace {

// A folder of the robot's home that stops taking files on `encher` and takes them again on
// `esvaziar`, its files still readable: a small file system mounted over it and filled, where the
// test may mount one (as root may); else the folder made read-only, where that refuses this
// process's writes (a user without the right to mount). Neither possible: `impossivel` says why.
class PastaCheia {
 public:
  explicit PastaCheia(fs::path pasta) : pasta_(std::move(pasta)) {
    fs::create_directories(pasta_);
    if (::mount("tmpfs", pasta_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0) {
      montado_ = true;
      return;
    }
    const std::string semMontagem = std::strerror(errno);
    somenteLeitura(true);
    const fs::path teste = pasta_ / ".teste";
    const int fd = ::open(teste.c_str(), O_WRONLY | O_CREAT, 0600);
    somenteLeitura(false);
    if (fd >= 0) {
      ::close(fd);
      fs::remove(teste);
      impossivel_ = "sem montar um sistema de arquivos pequeno (" + semMontagem +
                    ") nem recusar gravações numa pasta somente leitura (o processo grava nela assim mesmo)";
    }
  }
  ~PastaCheia() {
    esvaziar();
    if (montado_) ::umount2(pasta_.c_str(), MNT_DETACH);
  }
  const std::string& impossivel() const { return impossivel_; }
  // How the folder is filled, for the test's trace.
  const char* como() const { return montado_ ? "sistema de arquivos pequeno montado" : "pasta somente leitura"; }
  void encher() {
    if (cheia_) return;
    cheia_ = true;
    if (montado_) ::encher(pasta_ / ".enchimento");
    else somenteLeitura(true);
  }
  void esvaziar() {
    if (!cheia_) return;
    cheia_ = false;
    if (montado_) fs::remove(pasta_ / ".enchimento");
    else somenteLeitura(false);
  }
  bool cheia() const { return cheia_; }

 private:
  void somenteLeitura(bool sim) {
    fs::permissions(pasta_, sim ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
  }
  fs::path pasta_;
  bool montado_ = false, cheia_ = false;
  std::string impossivel_;
};

// What a document ended with, as the ERP, its folders and the authority see it.
struct Desfecho {
  QString status, impressao, email;  // STATUS, STATUS_IMPRESSAO, STATUS_EMAIL
  bool pdf = false;                  // the row holds the printed PDF
  QString chave, protocolo;
  QStringList logs;                  // STATUS of its log rows, oldest first
  QStringList finais;                // the ERP's closing calls
  bool xmlDestinatario = false;      // the recipient XML is in its folder
  int impressoes = 0, emails = 0;
};

std::ostream& operator<<(std::ostream& o, const Desfecho& d) {
  return o << "STATUS " << d.status.toStdString() << ", impressão " << d.impressao.toStdString() << ", e-mail "
           << d.email.toStdString() << ", PDF " << d.pdf << ", chave " << d.chave.toStdString() << ", protocolo "
           << d.protocolo.toStdString() << ", logs [" << d.logs.join("|").toStdString() << "], finais ["
           << d.finais.join("|").toStdString() << "], XML do destinatário " << d.xmlDestinatario << ", impressões "
           << d.impressoes << ", e-mails " << d.emails;
}

// A family of documents as the full-folder cases drive it: its row, its log table, where its
// recipient XML goes, and hooks of the test on its component and its print and e-mail.
struct FamiliaDocumento {
  FamiliaDocumento(AgenteTeste& agente, QString verbo, QString oDocumento, QStringList linha, QStringList log,
                   std::string pastaXml, std::string sufixoXml)
      : a(&agente), verbo(std::move(verbo)), oDocumento(std::move(oDocumento)), tabela(linha[0]), registro(linha[1]),
        colunaChave(linha[2]), tabelaLog(log[0]), registroLog(log[1]), ordemLog(log[2]), pastaXml(std::move(pastaXml)),
        sufixoXml(std::move(sufixoXml)) {}

  AgenteTeste* a;
  QString verbo, oDocumento;                        // "PROCESSAR_NFE", "a NF-e"
  QString tabela, registro, colunaChave;            // the document's row
  QString tabelaLog, registroLog, ordemLog;         // its log rows
  std::string pastaXml, sufixoXml;                  // its recipient XML, under the home
  std::function<qlonglong(int)> inserir;
  // Puts a hook of the test after the component's log event (nullptr: takes it away).
  std::function<void(std::function<void(const std::string& tipo)>)> aoLog;
  // The protocol of the authorisation the stand-in holds for a key (its situation query).
  std::function<QString(const QString&)> naAutoridade;
  int impressoes = 0, emails = 0;

  Desfecho desfecho(qlonglong reg) {
    robo::TFAgente& f = **a;
    const robo::db::Resultado r = f.Servidor.consultar("SELECT STATUS, STATUS_IMPRESSAO, STATUS_EMAIL, PDF, " +
                                                           colunaChave + ", PROTOCOLO FROM " + tabela + " WHERE " +
                                                           registro + " = ?",
                                                       {reg});
    Desfecho d;
    d.status = robo::db::textoNumero(r.valor(0, 0));
    d.impressao = robo::db::textoNumero(r.valor(0, 1));
    d.email = robo::db::textoNumero(r.valor(0, 2));
    d.pdf = !r.valor(0, 3).isNull();
    d.chave = r.valor(0, 4).toString();
    d.protocolo = r.valor(0, 5).toString();
    const QString sql = "SELECT STATUS FROM " + tabelaLog + " WHERE " + registroLog + " = ? ORDER BY " + ordemLog;
    for (const auto& l : f.Servidor.consultar(sql, {reg}).linhas) d.logs << l.value(0).toString();
    d.finais = finais(f, reg);
    d.xmlDestinatario =
        d.chave.size() == 44 && fs::exists(f.inicio().home / pastaXml / (d.chave.toStdString() + sufixoXml));
    d.impressoes = impressoes;
    d.emails = emails;
    return d;
  }
};

// The protocol of the authorisation (cStat 100) of `chave` in a reply.
QString protocoloAutorizado(const std::string& resposta, const char* campoChave, const QString& chave) {
  for (const auto& p : fb::xml::fieldsOfElements(resposta, "infProt", {campoChave, "cStat", "nProt"}))
    if (QString::fromStdString(p[0]) == chave && p[1] == "100") return QString::fromStdString(p[2]);
  return {};
}

// The component's log event with a hook of the test after it.
template <class Componente>
auto ganchoDoLog(Componente& componente) {
  return [&componente, registrar = componente.OnLog](std::function<void(const std::string&)> gancho) {
    if (!gancho) {
      componente.OnLog = registrar;
      return;
    }
    componente.OnLog = [registrar, gancho](const std::string& tipo, const std::string& id, const std::string& arquivo) {
      if (registrar) registrar(tipo, id, arquivo);
      gancho(tipo);
    };
  };
}

// A family's print hook counted, the print still made.
template <class... A>
void contarImpressoes(std::function<void(A...)>& imprimir, int& impressoes) {
  imprimir = [&impressoes, real = imprimir](A... a) {
    ++impressoes;
    real(std::forward<A>(a)...);
  };
}

// A CT-e's or manifest's e-mail hook counted instead of sent.
template <class... A>
void contarEmails(std::function<void(robo::ContextoComando&, A...)>& enviar, int& emails) {
  enviar = [&emails](robo::ContextoComando& c, A...) {
    ++emails;
    c.StatusEmail = robo::situacao::EmailEnviado;
  };
}

struct PastaDoCaso {
  const char* pasta;  // under the home
  const char* tipo;   // the component's log after which it fills
};

// An undisturbed document first; then, for each case, a document whose component's folder fills
// once the component has logged `tipo` (the lot or a query on its way, or the lot just taken):
// the run decides nothing of it (it stays pending, the screen saying why, no closing call, no
// print or e-mail); with room back the next run ends it as the undisturbed one ended, with the
// authorisation the stand-in holds.
void PastasCheiasDepoisDoEnvio(FamiliaDocumento& fam, std::initializer_list<PastaDoCaso> casos) {
  robo::TFAgente& f = **fam.a;
  for (const PastaDoCaso& k : casos) {
    const PastaCheia prova(f.inicio().home / k.pasta);
    if (!prova.impossivel().empty())
      GTEST_SKIP() << "a pasta " << k.pasta << " não pode ser enchida: " << prova.impossivel();
  }
  int numero = 700;
  const qlonglong controle = fam.inserir(++numero);
  f.Processador->ProcessarComando(fam.verbo, controle);
  const Desfecho esperado = fam.desfecho(controle);
  ASSERT_EQ(esperado.status, "4") << esperado << "\n" << telaTomada(*fam.a).toStdString();
  ASSERT_TRUE(esperado.xmlDestinatario) << esperado;
  ASSERT_EQ(esperado.impressoes, 1);
  ASSERT_EQ(esperado.emails, 1);
  ASSERT_EQ(esperado.protocolo, fam.naAutoridade(esperado.chave));
  telaTomada(*fam.a);

  for (const PastaDoCaso& k : casos) {
    const fs::path caminho = f.inicio().home / k.pasta;
    PastaCheia pasta(caminho);
    SCOPED_TRACE(std::string(k.pasta) + " cheia depois do log " + k.tipo + " (" + pasta.como() + ")");
    fam.impressoes = fam.emails = 0;
    fam.aoLog([&](const std::string& tipo) {
      if (tipo == k.tipo) pasta.encher();
    });
    const qlonglong reg = fam.inserir(++numero);
    f.Processador->ProcessarComando(fam.verbo, reg);
    fam.aoLog(nullptr);
    ASSERT_TRUE(pasta.cheia());
    const Desfecho pendente = fam.desfecho(reg);
    QString tela = telaTomada(*fam.a);
    EXPECT_EQ(pendente.status, "2") << pendente << "\n" << tela.toStdString();
    EXPECT_EQ(pendente.finais, QStringList());
    EXPECT_EQ(pendente.impressoes + pendente.emails, 0);
    EXPECT_EQ(f.Processador->ReprocessarComando, 1);
    // What failed is said, and nothing calls the document inconsistent.
    EXPECT_EQ(pendente.logs.last(), "ERRO") << pendente;
    EXPECT_EQ(pendente.logs.filter(QRegularExpression("INCONSISTENTE|MENSAGEM")), QStringList()) << pendente;
    const QString pastaCheia = QRegularExpression::escape(QString::fromStdString(caminho.string()));
    EXPECT_TRUE(tela.contains(QRegularExpression("Status Final não gravado: [^\n]*arquivo " + pastaCheia +
                                                 "/[^/\n]+: [^\n]+; libere espaço ou permita a gravação na pasta " +
                                                 pastaCheia + "; " + fam.oDocumento + " fica pendente")))
        << tela.toStdString();

    pasta.esvaziar();
    f.Processador->ProcessarComando(fam.verbo, reg);
    const Desfecho fim = fam.desfecho(reg);
    tela = telaTomada(*fam.a);
    EXPECT_EQ(fim.status, esperado.status) << fim << "\n" << tela.toStdString();
    EXPECT_EQ(fim.impressao, esperado.impressao);
    EXPECT_EQ(fim.email, esperado.email);
    EXPECT_EQ(fim.pdf, esperado.pdf);
    // The run that recovers it writes the undisturbed run's rows: from the build when it sends the
    // document again, from the outcome when it queries the receipt it kept.
    const QStringList recuperacao = fim.logs.mid(pendente.logs.size());
    EXPECT_EQ(fim.logs.mid(0, pendente.logs.size()), pendente.logs) << fim;
    EXPECT_EQ(recuperacao, esperado.logs.mid(esperado.logs.size() - recuperacao.size())) << fim;
    EXPECT_GE(recuperacao.size(), esperado.logs.size() - esperado.logs.indexOf("XML ENVIADO") - 1) << fim;
    EXPECT_EQ(fim.finais, esperado.finais);
    EXPECT_TRUE(fim.xmlDestinatario);
    EXPECT_EQ(fim.impressoes, 1);
    EXPECT_EQ(fim.emails, 1);
    EXPECT_EQ(fim.protocolo, fam.naAutoridade(fim.chave));
    EXPECT_EQ(f.Processador->ReprocessarComando, 0);
  }
}

}  // namespace

// The NF-e component's log folder filling while the lot or the receipt's query is on its way, and
// its recipient XML folder filling once the lot was taken (the receipt's marker) and once the
// receipt was asked for (the recipient XML).
TEST(DiscoCheio, NFeComPastaDoComponenteCheiaFicaPendenteEDepoisERecuperada) {
  AmbienteNFe amb;
  robo::TFAgente& f = *amb.a;
  FamiliaDocumento fam(amb.a, "PROCESSAR_NFE", "a NF-e", {"NFE_CABECALHO", "REGISTRO_NFE", "CHAVE_NFE"},
                       {"NFE_LOG", "REGISTRO_NFE", "REGISTRO_NFE_ERRO"}, "XmlDestinatario", "-nfe.xml");
  fam.inserir = [&](int n) { return amb.inserirNota(n); };
  fam.aoLog = ganchoDoLog(*f.qbkNFe1);
  fam.naAutoridade = [&](const QString& chave) {
    return protocoloAutorizado(f.qbkNFe1->ConsultarNF(chave.toStdString()), "chNFe", chave);
  };
  contarImpressoes(amb.fluxo->ImprimirNFe, fam.impressoes);
  amb.fluxo->EnviarEmailNFe = [&](robo::ContextoComando& c, const QString&, const QString&, const QString&) {
    ++fam.emails;
    c.EmailEntregue = true;
    c.StatusEmail = robo::situacao::EmailEnviado;
    return QString();
  };
  PastasCheiasDepoisDoEnvio(fam, {{"NFE/log", "env-lot"},
                                  {"NFE/log", "ped-rec"},
                                  {"XmlDestinatario", "rec"},
                                  {"XmlDestinatario", "pro-rec"}});
}

// The same for a CT-e: the component's log folder, and the service taker's folder that holds its
// receipt's marker and its recipient XML.
TEST(DiscoCheio, CTeComPastaDoComponenteCheiaFicaPendenteEDepoisERecuperado) {
  AmbienteCTe amb;
  robo::TFAgente& f = *amb.a;
  FamiliaDocumento fam(amb.a, "PROCESSAR_CTE", "o CT-e", {"CTE_CABECALHO", "REGISTRO_CTE", "CHAVE_CTE"},
                       {"CTE_LOG", "REGISTRO_CTE", "REGISTRO_CTE_ERRO"}, "CTE/XmlTomadorServico", "-cte.xml");
  fam.inserir = [&](int n) { return amb.inserirCTe(n); };
  fam.aoLog = ganchoDoLog(*f.qbkCTe1);
  fam.naAutoridade = [&](const QString& chave) {
    return protocoloAutorizado(f.qbkCTe1->ConsultarCT(chave.toStdString()), "chCTe", chave);
  };
  f.CheckBox16->setChecked(true);
  f.CBEmail_cte->setChecked(true);
  contarImpressoes(amb.cte->ImprimirCTe, fam.impressoes);
  contarEmails(amb.cte->EnviarEmailCTe, fam.emails);
  PastasCheiasDepoisDoEnvio(fam, {{"CTE/log", "env-lot"},
                                  {"CTE/log", "ped-rec"},
                                  {"CTE/XmlTomadorServico", "rec"},
                                  {"CTE/XmlTomadorServico", "pro-rec"}});
}

// The same for a manifest; a run that kept its lot's receipt queries it once there is room.
TEST(DiscoCheio, MDFeComPastaDoComponenteCheiaFicaPendenteEDepoisERecuperado) {
  AmbienteMDFe amb;
  robo::TFAgente& f = *amb.a;
  FamiliaDocumento fam(amb.a, "PROCESSAR_MDF", "o MDF-e", {"MANAGER_EDOCS", "REGISTRO_eDOC", "CHAVE"},
                       {"MANAGER_EDOC_LOG", "REGISTRO_eDOC", "REGISTRO_LOG"}, "XmlDestinatario", "-mdfe.xml");
  fam.inserir = [&](int n) { return amb.inserirManifesto(n); };
  fam.aoLog = ganchoDoLog(*amb.mdfe->qbkMDFe1);
  fam.naAutoridade = [&](const QString& chave) {
    return protocoloAutorizado(amb.mdfe->qbkMDFe1->ConsultarMDFe(chave.toStdString()), "chMDFe", chave);
  };
  f.CheckBox20->setChecked(true);
  f.CBEmail_mdf->setChecked(true);
  contarImpressoes(amb.mdfe->ImprimirMDFe, fam.impressoes);
  contarEmails(amb.mdfe->EnviarEmailMDFe, fam.emails);
  PastasCheiasDepoisDoEnvio(fam, {{"MDF/log", "env-lot"},
                                  {"MDF/log", "ped-rec"},
                                  {"XmlDestinatario", "rec"},
                                  {"XmlDestinatario", "pro-rec"}});
}

namespace {

// An event's row as the ERP reads it, and the event's file in the recipient folder.
struct DesfechoEvento {
  QString status;
  QStringList finais;  // the ERP's closing calls of the verb
  bool arquivo = false;
};

std::ostream& operator<<(std::ostream& o, const DesfechoEvento& d) {
  return o << "STATUS " << d.status.toStdString() << ", finais [" << d.finais.join("|").toStdString() << "], arquivo "
           << d.arquivo;
}

// An event made for a case: the command's number, the event's row and the recipient file it makes
// (empty: none).
struct EventoCriado {
  qlonglong comando, linha;
  fs::path arquivo;
};

// One event verb as the full-folder cases drive it: its row (table, key and status columns), how
// a new event (of a document authorised for it) is made, and the folders that fill.
struct VerboEvento {
  QString verbo, tabela, registro, status;
  std::function<EventoCriado()> criar;
  std::vector<PastaDoCaso> casos;
};

// For each verb an undisturbed event first; then, for each case, an event whose component's folder
// fills once the component has logged `tipo`: it is not failed (the authority may have registered
// it) but stays pending, the screen saying why; once there is room the next run finds what the
// authority registered (a duplicate and the document's query, a range already voided) and ends the
// row as the undisturbed event ended.
void EventosComPastaCheia(AgenteTeste& a, const std::function<void(std::function<void(const std::string&)>)>& gancho,
                          const std::vector<VerboEvento>& verbos) {
  robo::TFAgente& f = *a;
  for (const VerboEvento& v : verbos) {
    SCOPED_TRACE(v.verbo.toStdString());
    const auto desfecho = [&](const EventoCriado& e) {
      DesfechoEvento d;
      d.status = robo::db::textoNumero(
          f.Servidor.consultar("SELECT " + v.status + " FROM " + v.tabela + " WHERE " + v.registro + " = ?", {e.linha})
              .valor(0, 0));
      for (const QString& fim : finais(f, e.comando))
        if (fim == v.verbo || fim == "ERRO_" + v.verbo) d.finais << fim;
      d.arquivo = !e.arquivo.empty() && fs::exists(fb::resolveNoCase(e.arquivo));
      return d;
    };
    const EventoCriado controle = v.criar();
    f.Processador->ProcessarComando(v.verbo, controle.comando);
    const DesfechoEvento esperado = desfecho(controle);
    ASSERT_EQ(esperado.status, "4") << esperado << "\n" << telaTomada(a).toStdString();
    ASSERT_EQ(esperado.arquivo, !controle.arquivo.empty());
    telaTomada(a);

    for (const PastaDoCaso& k : v.casos) {
      const fs::path caminho = a.home() / k.pasta;
      const EventoCriado e = v.criar();
      PastaCheia pasta(caminho);
      if (!pasta.impossivel().empty())
        GTEST_SKIP() << "a pasta " << k.pasta << " não pode ser enchida: " << pasta.impossivel();
      SCOPED_TRACE(std::string(k.pasta) + " cheia depois do log " + k.tipo + " (" + pasta.como() + ")");
      gancho([&](const std::string& tipo) {
        if (tipo == k.tipo) pasta.encher();
      });
      f.Processador->ProcessarComando(v.verbo, e.comando);
      gancho(nullptr);
      ASSERT_TRUE(pasta.cheia());
      const DesfechoEvento pendente = desfecho(e);
      QString tela = telaTomada(a);
      EXPECT_EQ(pendente.status, "2") << pendente << "\n" << tela.toStdString();
      EXPECT_EQ(pendente.finais, QStringList());
      EXPECT_EQ(f.Processador->ReprocessarComando, 1);
      const QString pastaCheia = QRegularExpression::escape(QString::fromStdString(caminho.string()));
      EXPECT_TRUE(tela.contains(QRegularExpression("Status Final não gravado: [^\n]*arquivo " + pastaCheia +
                                                   "/[^/\n]+: [^\n]+; libere espaço ou permita a gravação na pasta " +
                                                   pastaCheia + "; ")))
          << tela.toStdString();

      pasta.esvaziar();
      f.Processador->ProcessarComando(v.verbo, e.comando);
      const DesfechoEvento fim = desfecho(e);
      tela = telaTomada(a);
      EXPECT_EQ(fim.status, esperado.status) << fim << "\n" << tela.toStdString();
      EXPECT_EQ(fim.finais, esperado.finais);
      EXPECT_EQ(fim.arquivo, esperado.arquivo);
      EXPECT_EQ(f.Processador->ReprocessarComando, 0);
    }
  }
}

}  // namespace

// The NF-e's event verbs: the component's log folder filling while the event is on its way, and
// its recipient folder filling once the answer came.
TEST(DiscoCheio, EventosDaNFeComPastaDoComponenteCheiaFicamPendentesEDepoisSaoRecuperados) {
  AmbienteNFe amb;
  robo::TFAgente& f = *amb.a;
  const auto eventos = robo::InstalarEventosNFe(f, amb.fluxo);
  eventos->pausaGravacaoMs = 1;
  const fs::path home = amb.a.home();
  int numero = 800;
  struct Nota {
    qlonglong registro;
    QString chave, protocolo;
  };
  const auto autorizada = [&] {
    const qlonglong reg = amb.inserirNota(++numero);
    f.Processador->ProcessarComando("PROCESSAR_NFE", reg);
    const robo::db::Resultado r =
        f.Servidor.consultar("SELECT CHAVE_NFE, PROTOCOLO FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg});
    return Nota{reg, r.valor(0, 0).toString(), r.valor(0, 1).toString()};
  };
  const auto evento = [&](const QVariant& id, const QString& chave, const char* sufixo) {
    return EventoCriado{id.toLongLong(), id.toLongLong(),
                        chave.isEmpty() ? fs::path() : home / "XmlDestinatario" / (chave.toStdString() + sufixo)};
  };
  int faixa = 900;
  EventosComPastaCheia(
      amb.a, ganchoDoLog(*f.qbkNFe1),
      {{"CANCELAR_NFE", "NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", "STATUS",
        [&] {
          const Nota n = autorizada();
          return evento(f.Servidor.inserir("INSERT INTO NFE_CANCELAMENTOS (STATUS, REGISTRO_NFE, IDNOTA, PROTOCOLO, "
                                           "JUSTIFICATIVA, NFE_TIPO_EMISSAO, EMPRESA, EMAIL) VALUES (2, ?, ?, ?, "
                                           "'Pedido cancelado pelo cliente', 1, 1, '')",
                                           {n.registro, n.chave, n.protocolo}),
                        n.chave, "-caneve.xml");
        },
        {{"NFE/log", "caneve-env"}, {"XmlDestinatario", "caneve-ret"}}},
       {"PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "STATUS",
        [&] {
          const Nota n = autorizada();
          return evento(f.Servidor.inserir("INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, "
                                           "CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, EMAIL_DESTINATARIO, "
                                           "TEXTO_CORRECAO_ANTERIOR, TEXTO_CORRECAO) VALUES (?, 1, 2, ?, 1, '35', "
                                           "'NFE', '', 'Onde se le pedido 10, ', 'leia-se pedido 12.')",
                                           {n.registro, n.chave}),
                        n.chave, "-cce.xml");
        },
        {{"NFE/log", "env-lot"}, {"XmlDestinatario", "rec"}}},
       {"MANIFESTAR_NFE", "NFE_MANIFESTOS_TRANSACOES", "REGISTRO", "STATUS_ROBO",
        [&] {
          const Nota n = autorizada();
          return evento(f.Servidor.inserir("INSERT INTO NFE_MANIFESTOS_TRANSACOES (EMPRESA, CHAVE_NFE, STATUS_ROBO, "
                                           "DOWNLOAD_XML, XML_CNPJ_HP10, XML_xJust_HP20, TIPO_EVENTO) VALUES (1, ?, 2, "
                                           "'N', ?, '', '1')",
                                           {n.chave, QString(testpki::kCnpjEmpresa)}),
                        n.chave, "-co-mde.xml");
        },
        {{"NFE/log", "mandest-env"}, {"XmlDestinatario", "mandest-ret"}}},
       {"INUTILIZAR_NFE", "NFE_INUTILIZACOES", "NFE_INUTILIZACAO", "STATUS",
        [&] {
          faixa += 10;
          return evento(f.Servidor.inserir("INSERT INTO NFE_INUTILIZACOES (STATUS, ANO, MODELO, SERIE, NF_INICIAL, "
                                           "NF_FINAL, CNPJ, JUSTIFICATIVA, NFE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, "
                                           "'55', 1, ?, ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
                                           {QDate::currentDate().year() % 100, faixa, faixa + 5,
                                            QString(testpki::kCnpjEmpresa)}),
                        QString(), "");
        },
        {{"NFE/log", "ped-inu"}}}});
}

// The CT-e's cancellation and voiding: the component's log folder filling while the event is on
// its way, and the service taker's folder filling once the cancellation's answer came.
TEST(DiscoCheio, EventosDoCTeComPastaDoComponenteCheiaFicamPendentesEDepoisSaoRecuperados) {
  AmbienteCTe amb;
  robo::TFAgente& f = *amb.a;
  const fs::path home = amb.a.home();
  int numero = 800, faixa = 900;
  EventosComPastaCheia(
      amb.a, ganchoDoLog(*f.qbkCTe1),
      {{"CANCELAR_CTE", "CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", "STATUS",
        [&] {
          const qlonglong reg = amb.inserirCTe(++numero);
          f.Processador->ProcessarComando("PROCESSAR_CTE", reg);
          const QVariantMap cte = amb.linha(reg);
          const QString chave = cte.value("CHAVE_CTE").toString();
          const QVariant id = f.Servidor.inserir(
              "INSERT INTO CTE_CANCELAMENTOS (IDNOTA, PROTOCOLO, JUSTIFICATIVA, STATUS, CTE_TIPO_EMISSAO, EMPRESA) "
              "VALUES (?, ?, 'Cancelamento por erro de digitacao do frete', 2, 1, 1)",
              {chave, cte.value("PROTOCOLO")});
          return EventoCriado{id.toLongLong(), id.toLongLong(),
                              home / "CTE" / "XmlTomadorServico" / (chave.toStdString() + "-can.xml")};
        },
        {{"CTE/log", "ped-eve"}, {"CTE/XmlTomadorServico", "eve"}}},
       {"INUTILIZAR_CTE", "CTE_INUTILIZACOES", "CTE_INUTILIZACAO", "STATUS",
        [&] {
          faixa += 10;
          const QVariant id = f.Servidor.inserir(
              "INSERT INTO CTE_INUTILIZACOES (STATUS, ANO, MODELO, NF_SERIE, NF_NUMERO_INICIAL, NF_NUMERO_FINAL, "
              "JUSTIFICATIVA, CTE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '57', 1, ?, ?, 'Numeracao pulada por falha do "
              "sistema', 1, 1)",
              {QDate::currentDate().year() % 100, faixa, faixa + 5});
          return EventoCriado{id.toLongLong(), id.toLongLong(), fs::path()};
        },
        {{"CTE/log", "ped-inu"}}}});
}

// The MDF-e's cancellation: the component's log folder filling while it is on its way, and the
// recipient folder filling once its answer came.
TEST(DiscoCheio, EventoDoMDFeComPastaDoComponenteCheiaFicaPendenteEDepoisERecuperado) {
  AmbienteMDFe amb;
  robo::TFAgente& f = *amb.a;
  const auto eventos = robo::InstalarEventosMDFe(f, amb.mdfe);
  eventos->pausaGravacaoMs = 1;
  const fs::path home = amb.a.home();
  int numero = 800;
  EventosComPastaCheia(
      amb.a, ganchoDoLog(*amb.mdfe->qbkMDFe1),
      {{"CANCELAR_MDF", "MDFE_EVENTOS", "MDFE_EVENTO", "STATUS",
        [&] {
          const qlonglong reg = amb.inserirManifesto(++numero);
          f.Processador->ProcessarComando("PROCESSAR_MDF", reg);
          const QVariantMap edoc = amb.edoc(reg);
          const QVariant id = f.Servidor.inserir(
              "INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS, CHAVE_ID, PROTOCOLO, JUSTIFICATIVA) VALUES (?, "
              "'110111', 2, ?, ?, 'Cancelamento por erro de digitacao')",
              {reg, edoc.value("CHAVE"), edoc.value("PROTOCOLO")});
          return EventoCriado{reg, id.toLongLong(),
                              home / "XmlDestinatario" / (edoc.value("CHAVE").toString().toStdString() + "-can.xml")};
        },
        {{"MDF/log", "can-env"}, {"XmlDestinatario", "can-ret"}}}});
}

// A CL-e lot cover whose reply the component's log folder cannot take once the cover left: the
// service has no query, so the answer is all there is of the cover the authority made. It is not
// lost: the screen warns of the log, and the lot ends as an undisturbed one ends (its cover's key,
// the answer's message, its log rows, the cover's PDF).
TEST(DiscoCheio, CapaCLeComPastaDeLogCheiaDepoisDoEnvioGuardaAResposta) {
  AmbienteNFe amb;
  robo::TFAgente& f = *amb.a;
  const fs::path home = amb.a.home();
  for (const char* nome : {"cleServidoresHom.ini", "cleServidoresProd.ini"})
    fs::copy_file(amb.sim->serversDir() / nome, home / nome, fs::copy_options::overwrite_existing);
  const auto fluxo = robo::InstalarFluxoCLe(f);
  int chaves = 0;
  const auto inserirLote = [&] {
    const QVariant n = f.Servidor.inserir(
        "INSERT INTO NFE_CAPAS_LOTES (EMPRESA, TRANSPORTADORA, UF_ORIGEM, UF_DESTINO, MODALIDADE_TRANSPORTADORA) "
        "VALUES (1, '2', 'SP', 'RJ', 2)");
    f.Servidor.executar("INSERT INTO NFE_CAPAS_LOTES_OUTROS (NFE_CAPA_LOTE, MODALIDADE_TRANSPORTE_OUTROS, ESTADO, "
                        "IDENTIFICACAO) VALUES (?, 'AQ', 'SP', 'BALSA 12')",
                        {n});
    f.Servidor.executar("INSERT INTO NFE_CAPAS_LOTES_CHAVES (NFE_CAPA_LOTE, CHAVE_NFE) VALUES (?, ?)",
                        {n, QString::fromStdString(nfesample::accessKey(testpki::kCnpjEmpresa, 7100 + ++chaves))});
    return n.toLongLong();
  };
  struct Capa {
    QString chave, mensagem;
    QStringList logs;  // "MENSAGEM | STATUS"
    bool pdf = false;
  };
  const auto capa = [&](qlonglong n) {
    const robo::db::Resultado r =
        f.Servidor.consultar("SELECT CHAVE_CLE, MENSAGEM_RETORNO FROM NFE_CAPAS_LOTES WHERE NFE_CAPA_LOTE = ?", {n});
    Capa c{r.valor(0, 0).toString(), r.valor(0, 1).toString(), {}, false};
    for (const auto& l : f.Servidor
                             .consultar("SELECT MENSAGEM, STATUS FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? ORDER BY "
                                        "REGISTRO_CLE_ERRO",
                                        {n})
                             .linhas)
      c.logs << l.value(0).toString() + " | " + l.value(1).toString();
    c.pdf = fs::exists(home / "XmlDestinatario" / (c.chave.toStdString() + "-" + std::to_string(n) + "-cle.pdf"));
    return c;
  };

  const qlonglong controle = inserirLote();
  f.Processador->ProcessarComando("PROCESSAR_CLE", controle);
  const Capa esperada = capa(controle);
  ASSERT_EQ(esperada.chave.size(), 44) << telaTomada(amb.a).toStdString();
  telaTomada(amb.a);

  PastaCheia pasta(home / "log");
  if (!pasta.impossivel().empty()) GTEST_SKIP() << "a pasta log não pode ser enchida: " << pasta.impossivel();
  SCOPED_TRACE(pasta.como());
  const auto registrar = f.qbkCle1->OnLog;
  f.qbkCle1->OnLog = [&](const std::string& tipo, const std::string& id, const std::string& arquivo,
                         const std::string& conteudo) {
    if (registrar) registrar(tipo, id, arquivo, conteudo);
    if (tipo == "env-cle") pasta.encher();
  };
  const qlonglong n = inserirLote();
  f.Processador->ProcessarComando("PROCESSAR_CLE", n);
  f.qbkCle1->OnLog = registrar;
  ASSERT_TRUE(pasta.cheia());
  const Capa fim = capa(n);
  const QString tela = telaTomada(amb.a);
  EXPECT_EQ(fim.chave.size(), 44) << tela.toStdString();
  EXPECT_NE(fim.chave, esperada.chave);
  EXPECT_EQ(fim.mensagem, esperada.mensagem);
  EXPECT_EQ(fim.logs, esperada.logs) << fim.logs.join("\n").toStdString();
  EXPECT_EQ(fim.pdf, esperada.pdf);
  const QString pastaLog = QRegularExpression::escape(QString::fromStdString((home / "log").string()));
  EXPECT_TRUE(tela.contains(QRegularExpression("Aviso: o log " + pastaLog + "/[^/\n]+ do componente CL-e não pôde ser "
                                               "gravado \\([^\n]+\\); o comando continua")))
      << tela.toStdString();
}
