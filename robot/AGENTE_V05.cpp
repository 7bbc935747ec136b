/*
 * Runs the robot's main window: it restores the settings page, activates and stops the service,
 * keeps the database connections up and restarts the process. The page widgets are the live
 * settings, read straight from the controls by the connection, listener and report code and
 * carried between runs by restaurarPagina and salvarPagina. Activation goes through Button1Click,
 * which locks the page, starts the listeners, opens both databases, records the robot and starts
 * the timers; Button3Click undoes it and must run before the window can close normally. RoboAtivo
 * and SaidaSolicitada are shared by the waits, the reconnection loop and closeEvent, because those
 * waits handle events and other handlers can run inside them. Failures of single steps are mostly
 * turned into screen and log lines, so that one broken setting does not stop the rest.
 */
#include "robot/AGENTE_V05.h"

#include "common/Format.h"
#include "common/IniFile.h"
#include "fiscal/cte/qbkCTeVersao.h"
#include "fiscal/mdfe/qbkMDFeVersao.h"
#include "fiscal/nfe/base/qbkNFeVersao.h"
#include "fiscal/nfse/qbkNFSeVersao.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstX.h"
#include "platform/server/PlatformSettings.h"
#include "robot/FormatoConfiguracao.h"
#include "robot/db/Dicionario.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/uDebug.h"
#include "robot/uParametrosXml.h"
#include "robot/uUtilitarios.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <cstdio>

namespace robo {

namespace fs = std::filesystem;

namespace {

QString textoBool(bool b) { return QString::fromStdString(fb::toString(b)); }

// The constructor's initialiser list increments it for Servidor's name and reads it again for the
// dictionary's, so the first window gets the suffix _1 on both. Members are initialised in
// declaration order, so Servidor has to be declared before UniConnectionDicionario for the
// suffixes to agree.
int contadorInstancias = 0;

// A port setting as the status line shows it: the number, or the text in quotes when it is none.
QString textoPorta(const QLineEdit* campo) {
  // The conversion is a test, its number is dropped. "8080" comes back as 8080, "abc" in quotes,
  // and an empty field as a visible pair of quotes instead of a gap in the status line.
  bool ok = false;
  const QString texto = campo->text().trimmed();
  texto.toUInt(&ok);
  return ok ? texto : "\"" + texto + "\"";
}

// A port setting's number; 0 when the text is no port.
quint16 portaDe(const QLineEdit* campo, std::nothrow_t) {
  // The range is tested before the cast, because a cast to 16 bits would wrap: 65616 would become
  // port 80. Negative numbers and empty text already fail toUInt and give 0 as well.
  bool ok = false;
  const uint porta = campo->text().trimmed().toUInt(&ok);
  return ok && porta <= 65535 ? static_cast<quint16>(porta) : 0;
}

// A typed "0" is refused like any other text that is no port, since the silent variant returns 0
// for both. The message quotes the field as typed, untrimmed.
quint16 portaDe(const QLineEdit* campo) {
  const quint16 porta = portaDe(campo, std::nothrow);
  if (porta == 0) throw ERobo("Porta inválida: \"" + campo->text() + "\"");
  return porta;
}

}  // namespace

// montarPagina has to run before the callbacks and connections below, since they use the widgets
// it creates. The repeating timers are only configured here; activation starts them, apart from
// timerReinicializar, which FormActivate arms. inicio_ is moved from the argument and then read
// for logs_, so it must be declared before logs_.
TFAgente::TFAgente(InicioRobo inicio, QWidget* parent)
    : QMainWindow(parent),
      Servidor(QString("Servidor_%1").arg(++contadorInstancias)),
      UniConnectionDicionario(QString("UniConnectionDicionario_%1").arg(contadorInstancias)),
      RtcDataServer1(this),
      inicio_(std::move(inicio)),
      logs_(inicio_.home, inicio_.exe) {
  setObjectName("FAgente");
  // These two Qt platforms draw no real window. headless_ makes mostrarErro, mostrarMensagem and
  // perguntarTexto work without a modal dialog, which nobody could close there.
  const QString plataforma = QGuiApplication::platformName();
  headless_ = plataforma == "offscreen" || plataforma == "minimal";
  montarPagina();

  // The window is the parent of each timer, which both frees it and lets findChildren reach it by
  // type.
  auto timer = [this](const char* nome, int intervalo) {
    auto* t = new QTimer(this);
    t->setObjectName(nome);
    t->setInterval(intervalo);
    return t;
  };
  // Single shot of 50 ms: the first pending screen line starts it, and descarregarTela then writes
  // what has gathered in the meantime.
  timerTela_ = new QTimer(this);
  timerTela_->setSingleShot(true);
  timerTela_->setInterval(50);
  connect(timerTela_, &QTimer::timeout, this, [this] { descarregarTela(); });
  Timer1 = timer("Timer1", 1000);
  timerComandosHttps = timer("timerComandosHttps", 1000);
  TProcessamentoPendente = timer("TProcessamentoPendente", 60000);
  timerFullPendentes = timer("timerFullPendentes", 20000);
  // 3,540,000 ms are 59 minutes. Button1Click starts this timer only when CheckBox15 is ticked.
  Timer2 = timer("Timer2", 3540000);
  timerConsultaInstabilidade = timer("timerConsultaInstabilidade", 5000);
  timerReinicializar = timer("timerReinicializar", 60000);

  FDebug = new TFDebug(inicio_.home, this);
  FDebug->aoFechar = [this] { monitorSqlAtivo_ = false; };
  FDicionario_Status = new TFDicionario_Status(this);

  // The log asks the check boxes at the time of use through these two functions, so a changed box
  // counts without handing the log a new setting.
  logs_.logsExtendidos = [this] { return chbLogsExtendidos->isChecked(); };
  logs_.arquivosEmLote = [this] { return chbLogLotes->isChecked(); };
  // The main log is written on a thread of its own: its failures reach the screen through the
  // event loop.
  logs_.telaErro = [this](const QString& m) {
    QMetaObject::invokeMethod(this, [this, m] { adicionarTela(m); }, Qt::QueuedConnection);
  };

  Servidor.aposConectar = [this] { ServidorAfterConnect(); };
  Servidor.aoErro = [this](const db::ErroBanco& e) { ServidorError(e); };
  // The flag is tested for each statement reported, so Button1Click can switch the monitor on, and
  // closing the debug window can switch it off, without touching the connection.
  auto monitor = [this](const QString& sql) {
    if (monitorSqlAtivo_) FDebug->adicionar("<<<<<<<<<< SQL >>>>>>>>>> ", sql);
  };
  Servidor.monitorSql = monitor;

  listarImpressoras = [] { return QPrinterInfo::availablePrinterNames(); };
  // A cancelled dialog gives a null string, while a headless run accepts the proposal as if the
  // operator had confirmed it.
  perguntarTexto = [this](const QString& titulo, const QString& rotulo, const QString& proposta) {
    if (headless_) return proposta;
    bool ok = false;
    const QString t = QInputDialog::getText(this, titulo, rotulo, QLineEdit::Normal, proposta, &ok);
    return ok ? t : QString();
  };
  listarCertificadosNFe = [] {
    QStringList nomes;
    for (const std::string& n : fb::platform::TqbkKarstX().ObterCertificados()) nomes << QString::fromStdString(n);
    return nomes;
  };
  // The GNRE client takes its certificates from the same store: each name followed by "$$".
  listarCertificadosGnre = []() -> QString {
    QString lista;
    const fb::platform::CertificateStore store(fb::platform::currentPlatformSettings().effectiveCertStoreDir());
    for (const auto& e : store.list()) lista += QString::fromStdString(e.name) + "$$";
    return lista;
  };

  // Qt does not support exceptions leaving a slot, so clicks whose handlers may throw go through
  // protegido, which shows the message. A new handler that can throw needs the same wrapping.
  connect(Button1, &QPushButton::clicked, this, [this] { protegido([this] { Button1Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { protegido([this] { Button3Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { protegido([this] { Button2Click(); }); });
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { protegido([this] { SpeedButton1Click(); }); });
  connect(SpeedButton2, &QPushButton::clicked, this, [this] { protegido([this] { SpeedButton2Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { protegido([this] { Button5Click(); }); });
  connect(RadioGroup1, &TRadioGroup::clicado, this, [this] { RadioGroup1Click(); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
  // FormCreate hides this tab; it is made visible before it is selected, and PageControl1Change
  // hides it again once another tab is chosen.
  connect(btnDefinirTipoEmail, &QPushButton::clicked, this, [this] {
    PageControl1->setTabVisible(PageControl1->indexOf(tabTiposEmail), true);
    PageControl1->setCurrentWidget(tabTiposEmail);
  });
  connect(rdbMicrosoft, &QRadioButton::toggled, gbParametrosMicrosoft, &QWidget::setVisible);
  // Checked when editing ends, not at each keystroke, so that typing the "1" of "120" is not
  // refused. A refused value is put back to the last accepted one before the error is shown.
  connect(cxSpinEdit7, &QSpinBox::editingFinished, this, [this] {
    QString erro;
    if (cxSpinEdit7PropertiesValidate(cxSpinEdit7->value(), &erro)) {
      ultimoSegundosValido_ = cxSpinEdit7->value();
    } else {
      cxSpinEdit7->setValue(ultimoSegundosValido_);
      mostrarErro(erro);
    }
  });
  connect(timerReinicializar, &QTimer::timeout, this, [this] { protegido([this] { timerReinicializarTimer(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(timerComandosHttps, &QTimer::timeout, this, [this] { timerComandosHttpsTimer(); });
  connect(TProcessamentoPendente, &QTimer::timeout, this, [this] { TProcessamentoPendenteTimer(); });
  connect(timerFullPendentes, &QTimer::timeout, this, [this] { timerFullPendentesTimer(); });
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(timerConsultaInstabilidade, &QTimer::timeout, this, [this] { timerConsultaInstabilidadeTimer(); });
  connect(Button4, &QPushButton::clicked, this, [this] { protegido([this] { Button4Click(); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  RtcDataServer1.NFEFuncExecute = [this](const QString& registro, const QString& cliente) {
    return NFEFuncExecute(registro, cliente);
  };
  NFeRTCThread.aoReceber = [this] { despertarIntake(); };
  Processador = std::make_unique<TProcessadorComandos>(*this);
  indiceLista_ = criarIndiceLista(ListBox1);
  DMInstabilidade.logs = &logs_;
  DMInstabilidade.Servidor = &Servidor;

  // The saved values must be in the controls before FormCreate, which derives the local IP, the
  // environment banner and the last valid interval from them.
  restaurarPagina();
  FormCreate();
}

// A destructor must not let an exception out, so a failed save is only logged. The listeners stop
// before the log is flushed, and telaErro is cleared after the flush, because its function refers
// to this window.
TFAgente::~TFAgente() {
  try {
    salvarPagina();
  } catch (const std::exception& ex) {
    logs_.LogDebugFile(QString::fromStdString(ex.what()));
  }
  RtcDataServer1.parar();
  NFeRTCThread.Parar();
  logs_.descarregar();
  logs_.telaErro = nullptr;
  if (fdConcluidos_ >= 0) ::close(fdConcluidos_);
}

void TFAgente::FormCreate() {
  // Gives "5.52.27", which goes to the window title and, as "Versao", into the parameter report.
  VersaoRobo = QString("%1.%2.%3").arg(5).arg("52").arg("27");
  setWindowTitle("Kestra - Versão " + VersaoRobo);
  for (QWidget* w : findChildren<QWidget*>()) w->setToolTipDuration(10000);
  move(1, 1);
  resize(1080, 760);
  Edit8->setText(ObterIPLocal(edtIPLocal->text()));
  SaidaSolicitada = false;
  for (QTimer* t : findChildren<QTimer*>()) t->stop();
  PageControl1->setTabVisible(PageControl1->indexOf(tabTiposEmail), false);
  std::error_code ec;
  fs::create_directories(inicio_.home / "localLog", ec);

  // The outside-server layer works in the robot's home folder (its certificate store and key
  // files); the section "Plataforma" of Configuracao.ini may adjust it. That file is only ever
  // read by the robot, while the settings file is rewritten in its own dialect at every save.
  if (const std::string erro = fb::platform::configurePlatformForHome(inicio_.home); !erro.empty())
    logs_.LogDebugFile(QString::fromStdString(erro));
  RadioGroup1Click();
  // Keeps the value that an invalid edit falls back to at 60 or more: a restored 45 gives 60, a
  // restored 90 stays 90.
  ultimoSegundosValido_ = cxSpinEdit7->value() < 60 ? 60 : cxSpinEdit7->value();
}

// Expects capturarImpressoras to have filled the table with upper-case names in slots 1 to 300. An
// empty name is refused first, because unused slots are empty too and would match it.
bool TFAgente::ImpressoraDoRobo(const QString& nome) const {
  const QString p = nome.trimmed().toUpper();
  if (p.isEmpty()) return false;
  for (int i = 1; i <= 300; ++i)
    if (ImpressorasRobo[i] == p) return true;
  return false;
}

// Gives an empty string when the program was started without arguments, so comparisons with "AUTO"
// or "REINICIALIZAR" simply fail.
QString TFAgente::primeiroArgumento() const { return inicio_.argumentos.value(0); }

// The word may stand at any of the first five positions and must match exactly, case included; a
// sixth argument is not looked at.
bool TFAgente::argumentoEntreCinco(const QString& palavra) const {
  for (int i = 0; i < inicio_.argumentos.size() && i < 5; ++i)
    if (inicio_.argumentos[i] == palavra) return true;
  return false;
}

QString TFAgente::textoVersoesComponentes() const {
  return QString("NF-e(%1); MD-e; NFS-e(%2); CT-e(%3); MDF-e(%4)")
      .arg(fb::nfe::kVersaoComponenteNFe, fb::nfse::kVersaoComponenteNFSe, fb::cte::kVersaoComponenteCTe,
           fb::mdfe::kVersaoComponenteMDFe);
}

// ----------------------------------------------------------------------------- screen log

void TFAgente::adicionarLinhaTela(const QString& linha) {
  // The line reaches the screen at the next pass of the event loop, together with the lines
  // added meanwhile (one layout and one repaint for a burst); standard output gets it at once.
  telaPendente_ << linha;
  // A running timer is left alone. Restarting it for each line would push the flush further away
  // as long as lines keep coming, and a steady stream would not appear.
  if (!timerTela_->isActive()) timerTela_->start();
  if (inicio_.ecoTela) {
    std::fputs((linha + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
  }
}

// Works out the final content in memory first, then touches Memo2 at most twice: one clear and one
// append. Calling it with nothing pending does nothing, so it may also be called outside the
// timer.
void TFAgente::descarregarTela() {
  if (telaPendente_.isEmpty()) return;
  timerTela_->stop();
  // As if added one by one: the log is cleared before a line that finds it above 30,000 lines,
  // and what was added before that clearing is gone with it.
  int linhas = Memo2->document()->isEmpty() ? 0 : Memo2->document()->blockCount();
  // Worked case: with 30,001 lines on screen and three pending, the first finds 30,001 > 30,000,
  // so limpar is set and the count returns to 0; the three lines then become the whole log. With
  // 29,999 on screen the three are appended, giving 30,002, and the next line to arrive causes the
  // clearing.
  bool limpar = false;
  QStringList novas;
  for (const QString& linha : telaPendente_) {
    if (linhas > 30000) {
      limpar = true;
      novas.clear();
      linhas = 0;
    }
    if (linhas == 0 && linha.isEmpty()) continue;  // an empty line leaves an empty log empty
    novas << linha;
    ++linhas;
  }
  telaPendente_.clear();
  if (limpar) Memo2->clear();
  if (!novas.isEmpty()) Memo2->appendPlainText(novas.join('\n'));
}

void TFAgente::adicionarTela(const QString& texto) { adicionarLinhaTela(dataHoraLog() + " " + texto); }

void TFAgente::LogDebug(const QString& mensagem) {
  if (CheckBox14->isChecked()) FDebug->adicionar("<<<<<<<<<< Zorlen >>>>>>>>>> ", mensagem);
}

// Without a screen a modal box would block the robot until someone closed it, so the text goes to
// the screen log and the debug file instead.
void TFAgente::mostrarErro(const QString& texto) {
  if (headless_) {
    adicionarTela(texto);
    logs_.LogDebugFile(texto);
    return;
  }
  QMessageBox::critical(this, windowTitle(), texto);
}

// The line breaks meant for the dialog become spaces in headless mode, which keeps the message on
// a single log line.
void TFAgente::mostrarMensagem(const QString& titulo, const QString& texto) {
  if (headless_) {
    adicionarTela(QString(texto).replace('\n', ' '));
    logs_.LogDebugFile(QString(texto).replace('\n', ' '));
    return;
  }
  QMessageBox::information(this, titulo, texto);
}

// Last stop for errors of page actions: whatever part of f ran before the exception stays done,
// and the caller is not told that it failed. Steps that must report their outcome use passo or
// escutar instead.
void TFAgente::protegido(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    mostrarErro(QString::fromStdString(e.what()));
  }
}

// ------------------------------------------------------------------------------- settings

fs::path TFAgente::arquivoConfiguracoes() const {
  // The name follows the executable, so two differently named copies in one home folder keep
  // separate settings and separate secrets; renaming the program makes it start with a fresh
  // settings file.
  return inicio_.home / (NomeArquivoSemExtensao(inicio_.exe) + ".ini").toStdString();
}

fs::path TFAgente::arquivoSegredos() const {
  return inicio_.home / (NomeArquivoSemExtensao(inicio_.exe) + ".segredos.ini").toStdString();
}

// Fills the page in a fixed order: warn about the settings file, restrict the secrets file, move
// hand-typed secrets, then set the controls. guardados_ decides which controls take part and which
// count as secrets; the control's object name is the key in the file.
void TFAgente::restaurarPagina() {
  QSettings s(QString::fromStdString(arquivoConfiguracoes().string()), formatoConfiguracao());
  std::error_code ec;
  if (fs::exists(arquivoConfiguracoes(), ec)) {
    // childGroups answers relative to the current group, so the section check has to come before
    // beginGroup below.
    avisarSecoes(s.childGroups());
    if (s.childGroups().contains("TFAgente") && s.value("TFAgente/Edit14").toString().trimmed().isEmpty())
      avisarSemPortas();
  } else {
    avisarSemConfiguracoes();
  }
  s.beginGroup("TFAgente");
  const fs::path arquivo = arquivoSegredos();
  if (fs::exists(arquivo, ec)) {
    // Readable by the robot's user only.
    const fs::perms p = fs::status(arquivo, ec).permissions();
    // Any permission bit for group or others triggers the change: 0640 becomes 0600, while 0600
    // passes untouched. A failed change is reported and the start goes on with the file as it is.
    if (!ec && (p & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
      fs::permissions(arquivo, fs::perms::owner_read | fs::perms::owner_write, ec);
      adicionarTela("Arquivo de segredos " + QString::fromStdString(arquivo.string()) +
                    (ec ? " legível por outros usuários; não foi possível restringi-lo: " + QString::fromStdString(ec.message())
                        : " era legível por outros usuários: restrito ao usuário do robô (0600)"));
    }
  }
  fb::IniFile segredos(arquivo, {fb::TextEncoding::AsFound, true, false});
  // A secret typed by hand into the settings file moves to the secrets file (read as typed).
  QStringList movidos;
  const fb::IniFile manual(arquivoConfiguracoes(), {fb::TextEncoding::AsFound, false, false});
  for (const Guardado& g : guardados_) {
    const QString nome = g.controle->objectName();
    // Only secrets present in the settings file are considered. One with text replaces the value
    // in the secrets file, so what the operator typed last by hand wins; an empty one is not
    // moved.
    if (!g.segredo || !manual.valueExists("TFAgente", nome.toStdString())) continue;
    const QString valor = QString::fromStdString(manual.readString("TFAgente", nome.toStdString())).trimmed();
    if (!valor.isEmpty()) {
      segredos.writeString("TFAgente", nome.toStdString(), valor.toStdString());
      movidos << nome;
    }
  }
  if (!movidos.isEmpty()) {
    try {
      // The secrets file is saved before the keys leave the settings file, so a failed save does
      // not lose the password: it stays where it was typed. The values are already in segredos in
      // memory, so the loop below still fills the page with them for this run.
      segredos.save();
      for (const QString& nome : movidos) s.remove(nome);
      s.sync();
      adicionarTela("Senha de " + movidos.join(", ") + " movida de " + QString::fromStdString(arquivoConfiguracoes().filename().string()) +
                    " para " + QString::fromStdString(arquivo.filename().string()));
    } catch (const std::exception& e) {
      adicionarTela("Não foi possível mover a senha de " + movidos.join(", ") + " para " +
                    QString::fromStdString(arquivo.filename().string()) + ": " + e.what());
    }
  }
  for (const Guardado& g : guardados_) {
    const QString nome = g.controle->objectName();
    if (g.segredo) {
      if (segredos.valueExists("TFAgente", nome.toStdString()))
        qobject_cast<QLineEdit*>(g.controle)->setText(
            QString::fromStdString(segredos.readString("TFAgente", nome.toStdString())));
      continue;
    }
    // A key that is not in the file leaves the control with the default that the page gave it.
    if (!s.contains(nome)) continue;
    const QVariant v = s.value(nome);
    if (auto* c = qobject_cast<QCheckBox*>(g.controle)) c->setChecked(v.toBool());
    // A value written by hand with a comma and no quotes reads back as a list.
    else if (auto* e = qobject_cast<QLineEdit*>(g.controle))
      e->setText(v.typeId() == QMetaType::QStringList ? v.toStringList().join(", ") : v.toString());
    else if (auto* n = qobject_cast<QSpinBox*>(g.controle)) restaurarNumero(n, v);
    else if (auto* r = qobject_cast<TRadioGroup*>(g.controle)) r->setItemIndex(v.toInt());
    else if (auto* cb = qobject_cast<QComboBox*>(g.controle)) {
      // An index outside the list, such as one saved when the list had more entries or the -1 of
      // an empty selection, is ignored and the default choice stays.
      if (v.toInt() >= 0 && v.toInt() < cb->count()) cb->setCurrentIndex(v.toInt());
    }
    else if (auto* rb = qobject_cast<QRadioButton*>(g.controle)) rb->setChecked(v.toBool());
  }
}

// Writes the counterpart of restaurarPagina, with the same object names as keys. It throws when
// either file cannot be written, so callers that must go on, such as closeEvent and the
// destructor, catch it.
void TFAgente::salvarPagina() {
  std::error_code ec;
  // Has to be asked before QSettings writes, since afterwards the file exists in either case and
  // its creation could no longer be announced.
  const bool novo = !fs::exists(arquivoConfiguracoes(), ec);
  fb::IniFile segredos(arquivoSegredos(), {fb::TextEncoding::AsFound, true, false});
  QSettings s(QString::fromStdString(arquivoConfiguracoes().string()), formatoConfiguracao());
  s.beginGroup("TFAgente");
  for (const Guardado& g : guardados_) {
    const QString nome = g.controle->objectName();
    if (g.segredo) {
      s.remove(nome);  // a secret never stays in the settings file
      segredos.writeString("TFAgente", nome.toStdString(), qobject_cast<QLineEdit*>(g.controle)->text().toStdString());
      continue;
    }
    if (auto* c = qobject_cast<QCheckBox*>(g.controle)) s.setValue(nome, c->isChecked());
    else if (auto* e = qobject_cast<QLineEdit*>(g.controle)) s.setValue(nome, e->text());
    else if (auto* n = qobject_cast<QSpinBox*>(g.controle)) {
      // When numeroComoEscrito says so, the key is skipped and the text already in the file stays,
      // instead of being overwritten by the number the spin box shows.
      if (!numeroComoEscrito(n)) s.setValue(nome, n->value());
    }
    else if (auto* r = qobject_cast<TRadioGroup*>(g.controle)) s.setValue(nome, r->ItemIndex());
    else if (auto* cb = qobject_cast<QComboBox*>(g.controle)) s.setValue(nome, cb->currentIndex());
    else if (auto* rb = qobject_cast<QRadioButton*>(g.controle)) s.setValue(nome, rb->isChecked());
  }
  s.endGroup();
  segredos.save();
  s.sync();
  // QSettings does not throw on a failed write; the status after sync is the way to learn of it,
  // and it is turned into an exception here.
  if (s.status() != QSettings::NoError)
    throw ERobo("Não foi possível gravar " + QString::fromStdString(arquivoConfiguracoes().string()));
  // A file the operator did not write is said when the page makes it: a later start reads it, and
  // the robot's ports have no default.
  if (novo && fs::exists(arquivoConfiguracoes(), ec)) {
    const bool semPortas = Edit14->text().trimmed().isEmpty();
    linhaConfiguracao("Arquivo de configurações " + QString::fromStdString(arquivoConfiguracoes().string()) +
                      " criado agora com os valores da página" +
                      (semPortas ? QString(", sem as portas do robô (Edit14 vazio): escreva-as nele, seção [TFAgente], "
                                           "antes da próxima partida")
                                 : QString()));
  }
}

// Starts from the settings in force and changes just the three token fields, so the values
// configured from the home folder, such as the CA bundle, are kept. The PIN is taken untrimmed,
// because a space could belong to it.
void TFAgente::aplicarCartaoToken() {
  fb::platform::PlatformSettings s = fb::platform::currentPlatformSettings();
  s.pkcs11Modulo = edtModuloPkcs11->text().trimmed().toStdString();
  s.pkcs11Token = edtTokenPkcs11->text().trimmed().toStdString();
  s.pkcs11Pin = edtPinPkcs11->text().toStdString();
  fb::platform::setPlatformSettings(s);
}

// Builds the parameters from the page as it stands, for both connections; only the database name
// differs. Choice 1 is SQL Server, and any other choice, including none, means SQLite.
db::ParametrosConexao TFAgente::parametrosConexao(const QString& banco) const {
  db::ParametrosConexao p;
  p.tipo = rgTipoBanco->ItemIndex() == 1 ? db::TipoBanco::SqlServer : db::TipoBanco::SQLite;
  p.servidor = Edit10->text().trimmed();
  bool ok = false;
  int porta = edtPortaSQL->text().trimmed().toInt(&ok);
  // Text that is no number, an empty field included, falls back to 1433, the standard SQL Server
  // port.
  p.porta = ok ? porta : 1433;
  p.banco = banco.trimmed();
  p.usuario = Edit12->text();
  p.senha = Edit13->text();
  p.driverOdbc = edtDriverODBC->text().trimmed().isEmpty() ? QString("FreeTDS") : edtDriverODBC->text().trimmed();
  p.pastaBase = QString::fromStdString(inicio_.home.string());
  // Only SQLite gets a default name. conectarDicionario replaces it with its own, since otherwise
  // both connections would open the same file.
  if (p.tipo == db::TipoBanco::SQLite && p.banco.isEmpty()) p.banco = "fiscobot.db";
  return p;
}

void TFAgente::conectarServidor() {
  Servidor.configurar(parametrosConexao(Edit11->text()));
  const QString arquivo = Servidor.arquivoSqlite();
  std::error_code ec;
  // Asked before abrir, because opening an SQLite database creates the file. An existing database
  // is thus not given the demo tables; an empty path, where there is no file, skips them as well.
  const bool novo = !arquivo.isEmpty() && !fs::exists(arquivo.toStdString(), ec);
  Servidor.abrir();
  if (novo) db::criarErpDemo(Servidor);
}

void TFAgente::conectarDicionario() {
  db::ParametrosConexao p = parametrosConexao(Edit15->text());
  if (p.tipo == db::TipoBanco::SQLite && Edit15->text().trimmed().isEmpty()) p.banco = "dicionario.db";
  UniConnectionDicionario.configurar(p);
  const QString arquivo = UniConnectionDicionario.arquivoSqlite();
  std::error_code ec;
  const bool novo = !arquivo.isEmpty() && !fs::exists(arquivo.toStdString(), ec);
  UniConnectionDicionario.abrir();
  // A new embedded dictionary has the ERP's report table, empty: linked reports find none.
  if (novo)
    UniConnectionDicionario.executar(
        "CREATE TABLE IF NOT EXISTS RELATORIOS (RELATORIO VARCHAR(50) NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(100), "
        "SQL TEXT, SQL_SUB01 TEXT, SQL_SUB02 TEXT, SQL_SUB03 TEXT, SQL_SUB04 TEXT, SQL_SUB05 TEXT, PARAMETROS BLOB)");
}

// --------------------------------------------------------------------- window activation

void TFAgente::FormActivate() {
  // Runs once, when the window is first shown: the start-up words act only at the first
  // activation, so a later activation neither repeats "Ativar" nor re-arms the restart.
  if (ativadoUmaVez_) return;
  // Set before the work below, since the dialogs and Aguardar run the event loop and the window
  // may be activated again while this call is still going on.
  ativadoUmaVez_ = true;
  avisarPalavras();

  PageControl1->setCurrentWidget(tabParametros);
  // A 1 in these two fields is treated as not yet set and becomes 68 columns and 7 rows, the
  // limits that GerarXMLParametros reports as InfCplMaxCol and InfCplMaxRow.
  if (cxSpinEdit5->value() == 1) ajustarNumero(cxSpinEdit5, 68);
  if (cxSpinEdit6->value() == 1) ajustarNumero(cxSpinEdit6, 7);
  if (EdtAssunto->text().isEmpty()) EdtAssunto->setText("DANFE E XML DO DESTINATÁRIO");
  try {
    // This text is written back by closeEvent and by GerarXMLParametros. A read error is ignored,
    // which leaves the body as the page had it.
    const fs::path corpo = inicio_.home / "Mensagemcorpo.inf";
    if (fs::exists(corpo)) Memo3->setPlainText(lerTextoArquivo(corpo));
  } catch (const std::exception&) {
  }
  try {
    gravarTextoArquivo(inicio_.home / "LeiameVersaoZizuZIz.txt", db::TDataModule1::notasVersao());
  } catch (const std::exception&) {
  }
  StatusPanel1->setText(textoVersoesComponentes());

  fb::IniFile configuracao(inicio_.home / "Configuracao.ini");
  Panel3->setText(QString::fromStdString(configuracao.readString("GERAL", "APELIDO")));

  if (primeiroArgumento() == "AUTO") protegido([this] { Button1Click(); });

  const QString reinicializar = QString::fromStdString(configuracao.readString("GERAL", "REINICIALIZAR")).trimmed();
  if (!reinicializar.isEmpty()) {
    bool ok = false;
    const int minutos = reinicializar.toInt(&ok);
    // Minutes become milliseconds: 600 gives 36,000,000, well within an int. An empty setting
    // means no scheduled restart and brings no message.
    if (ok && minutos >= 1 && minutos <= 600) {
      timerReinicializar->setInterval(minutos * 60000);
      timerReinicializar->start();
    } else {
      mostrarMensagem(" Configuração incorreta !",
                      "O valor do parametro: REINICIALIZAR no arquivo CONFIGURACOES.INI é invalido.\n\n"
                      "Valores validos são numeros inteiros de 1 a 600.");
    }
  }

  // ReiniciarRobo launches this process before closing its own window, so the old one may still be
  // ending during these 8 seconds. Button1 is off meanwhile because Aguardar handles events, and
  // an exit asked for during the wait must not be followed by an activation.
  if (primeiroArgumento() == "REINICIALIZAR") {
    PageControl1->setCurrentWidget(tabLog);
    Button1->setEnabled(false);
    Aguardar(8000);
    if (SaidaSolicitada) return;
    Button1->setEnabled(true);
    protegido([this] { Button1Click(); });
  }
}

// Prefers the bare cause of a database error; other exceptions, and database errors without a
// cause, give their full message.
QString textoDoErro(const std::exception& e) {
  if (const auto* banco = dynamic_cast<const db::ErroBanco*>(&e); banco && !banco->causa().isEmpty())
    return banco->causa();
  return QString::fromStdString(e.what());
}

// Runs one activation step and keeps its failure from ending the activation: the error goes to the
// screen and the debug file, and the result tells the caller whether to count it. An empty ok text
// makes success silent.
bool TFAgente::passo(const QString& ok, const QString& erro, const std::function<void()>& f) {
  try {
    f();
    if (!ok.isEmpty()) adicionarTela(ok);
    return true;
  } catch (const std::exception& e) {
    const QString linha = erro + textoDoErro(e);
    adicionarTela(linha);
    logs_.LogDebugFile(linha);
    return false;
  }
}

bool TFAgente::escutar(const QString& ok, const QString& erro, const QLineEdit* campo, const QString& rotulo,
                       const std::function<void()>& f) {
  // The setting that holds the port goes beside it, so that the operator knows what to change.
  const QString ajuste = campo->objectName() + ", \"" + rotulo + "\"";
  QString linha;
  try {
    f();
    adicionarTela(ok);
    return true;
  } catch (const ErroEscuta& e) {
    linha = erro + ": não foi possível escutar na porta " + QString::number(e.porta()) + " (" + ajuste + "): " + e.causa();
  } catch (const std::exception& e) {
    linha = erro + ": " + QString::fromStdString(e.what()) + " (" + ajuste + ")";
  }
  adicionarTela(linha);
  logs_.LogDebugFile(linha);
  return false;
}

bool TFAgente::lacoConexao() {
  // Retries both connections until they are up, pausing between passes with the window alive
  // so that "Sair" (or a stop signal) is handled.
  for (;;) {
    if (SaidaSolicitada) return false;
    int estadoServidor = 1, estadoDicionario = 1;
    try {
      // Each pass closes and reopens both connections, even one that came up in the pass before,
      // so true means that both opened in the same pass. The value 4 marks success, and one
      // connection alone is not enough.
      Servidor.fechar();
      conectarServidor();
      estadoServidor = 4;
      adicionarTela("Serviço Banco SQL iniciado... " + QString::number(estadoServidor));
    } catch (const std::exception& e) {
      adicionarTela("Serviço Banco SQL Não Iniciado... " + QString::number(estadoServidor) + " " + textoDoErro(e));
    }
    try {
      UniConnectionDicionario.fechar();
      conectarDicionario();
      estadoDicionario = 4;
      adicionarTela("Serviço Banco Dicionario SQL iniciado...");
    } catch (const std::exception& e) {
      adicionarTela("Serviço Banco Dicionario SQL Não Iniciado... " + textoDoErro(e));
    }
    if (estadoServidor == 4 && estadoDicionario == 4) return true;
    Aguardar(3000);
  }
}

void TFAgente::Button1Click() {
  // Refused before anything is touched: the page stays locked and the connections open.
  if (RoboAtivo) throw ERobo("Serviço Já Esta em Execução");
  // The waits inside activation (the connection loop, the external-address lookup) handle
  // events: "Ativar" cannot be pressed again meanwhile.
  Button1->setEnabled(false);
  if (ValidarEmailThread) passo(QString(), "Erro ao Validar Pasta de E-Mail ", ValidarEmailThread);
  // This call toggles the controls, so activation and Button3Click must each call it once. The
  // refusal of a second activation stands above it for that reason: another toggle would unlock
  // the page of a running robot.
  FlipControles();
  DicionarioNFe = "NFeDataSets.xml";
  ModelosDanfe = {"Retrato.rtm", "RetratoMedicamento.rtm", "RetratoSimplificado.rtm",
                  "RetratoVeicNovos.rtm", "paisagem.rtm", "PaisagemMedicamento.rtm"};
  PastaLogosParceiro = QString::fromStdString((inicio_.home / "LOGOS_PARCEIRO").string()) + "/";
  RadioGroup1Click();

  if (argumentoEntreCinco("INICIALIZAR=AUTO") && !lacoConexao()) {
    Button1->setEnabled(true);
    return;
  }

  const QStringList permitidos = clientesPermitidos();
  // Allowed clients and limits are handed to both listeners before either one starts, so the first
  // call received already meets them.
  RtcDataServer1.setPermitidos(permitidos);
  NFeRTCThread.setPermitidos(permitidos);
  RtcDataServer1.setLimites(cxsPrazoPedido->value(), static_cast<unsigned int>(cxsConexoesPorEndereco->value()));
  NFeRTCThread.setLimites(cxsPrazoPedido->value(), static_cast<unsigned int>(cxsConexoesPorEndereco->value()));
  // What failed of the steps the robot needs to take calls: the activation says so at its end.
  QStringList falhas;
  // One port in both settings would be taken by the remote function, and the HTTP listener would
  // find it in use: the settings are said to be wrong before either listens.
  const bool comHttp = !Edit21->text().trimmed().isEmpty();
  // The test against 0 keeps two unreadable texts, which both give 0, from passing as the same
  // port. With 8080 in both fields the HTTP listener is not tried and the remote function still
  // takes the port.
  const bool mesmaPorta = comHttp && portaDe(Edit14, std::nothrow) != 0 &&
                          portaDe(Edit14, std::nothrow) == portaDe(Edit21, std::nothrow);
  if (mesmaPorta) {
    const QString linha = "Erro ao Listen Data Server HTTP: a porta " + textoPorta(Edit21) +
                          " está em Edit14 (\"Porta do Robo\") e em Edit21 (\"Porta do Robo HTTP\"): as duas portas "
                          "devem ser diferentes; mude uma delas em " +
                          QString::fromStdString(arquivoConfiguracoes().filename().string()) + " ou na página";
    adicionarTela(linha);
    logs_.LogDebugFile(linha);
  }
  const bool escutaRemota = escutar("OK-Listen Data Server", "Erro ao Listen Data Server", Edit14, "Porta do Robo",
                                    [this] { RtcDataServer1.iniciar(portaDe(Edit14)); });
  // The names collected in falhas are more than display text: the report at the end looks them up
  // with contains, so a changed wording here must be changed there too.
  if (!escutaRemota) falhas << "Listen Data Server";
  // An empty HTTP port leaves the HTTP listener off on purpose.
  const bool escutaHttp = comHttp && !mesmaPorta && escutar("OK-Listen Data Server HTTP", "Erro ao Listen Data Server HTTP", Edit21,
                                             "Porta do Robo HTTP", [this] {
                                               NFeRTCThread.SetPorta(Edit21->text());
                                               NFeRTCThread.Iniciar();
                                             });
  if (comHttp && !escutaHttp) falhas << "Listen Data Server HTTP";
  if (permitidos.isEmpty()) adicionarTela("Comandos aceitos de qualquer endereço: a lista de clientes permitidos está vazia");
  // Saved before the databases are opened, so the values typed for this activation are kept even
  // when a connection then fails.
  passo("OK-Save Form Placement", "Erro ao Save Form Placement", [this] { salvarPagina(); });
  aplicarCartaoToken();
  // The CA bundle of Configuracao.ini verifies every authority's server: a path that names no
  // bundle would fail each document at its first call.
  const QString problemaCa =
      QString::fromStdString(fb::platform::caBundleProblem(fb::platform::currentPlatformSettings().caBundle));
  if (!problemaCa.isEmpty()) {
    const QString linha = "Erro ao Verificar CABundle: " + problemaCa;
    adicionarTela(linha);
    logs_.LogDebugFile(linha);
    falhas << "CABundle";
  }
  const bool bancoConectado = passo("OK-Conectado Banco Dados", "Erro ao Conectar Banco Dados: ", [this] {
    Servidor.fechar();
    conectarServidor();
  });
  if (!bancoConectado) falhas << "Banco Dados";
  // Every command is recorded in NFE_ROBO_PENDENTES before it is answered: a database that takes
  // no write (an SQLite file the robot's user may only read, a file system with no block left)
  // refuses them all, and is found here by a write that changes nothing, undone, and the file
  // system's figures. A disk nearly full shows at the first write that commits something (the
  // report's row below).
  QString semGravacao;
  if (bancoConectado)
    passo(QString(), "Erro ao Gravar Banco Dados: ", [&] {
      // The inner handler keeps the reason for the final report and throws again, so that passo
      // still writes the usual error line.
      try {
        Servidor.sondarGravacao();
      } catch (const std::exception& e) {
        semGravacao = textoDoErro(e);
        throw;
      }
    });
  if (!passo("OK-Conectado Dicionario", "Erro ao Conectar Dicionario: ", [this] {
        UniConnectionDicionario.fechar();
        conectarDicionario();
      }))
    falhas << "Dicionario";

  if (CheckBox14->isChecked() || CheckBox6->isChecked()) {
    monitorSqlAtivo_ = CheckBox6->isChecked();
    FDebug->show();
    adicionarTela("OK-Ativado Debug");
  } else {
    monitorSqlAtivo_ = false;
    adicionarTela("OK-Debug Desativado");
  }

  if (CheckBox5->isChecked()) {
    adicionarTela("OK-Validando Dicionario de Tabelas");
    AtualizarDicionario();
  }

  // The pointer is passed only while no reason is known. A refusal found by the probe above is
  // therefore not overwritten by the later failure of the report's row, which would have the same
  // origin.
  if (GerarXMLParametros(semGravacao.isEmpty() ? &semGravacao : nullptr)) adicionarTela("OK-Gerado XML Parametros");
  if (!semGravacao.isEmpty()) falhas << "Gravação Banco Dados";
  // "Sair" (or a stop signal) during the address lookup closed the window: no activation.
  if (SaidaSolicitada) return;

  Memo3->setReadOnly(true);
  Button1->setEnabled(false);
  SpeedButton1->setEnabled(false);
  SpeedButton2->setEnabled(false);
  btnEditarDanfe->setEnabled(false);
  Button3->setEnabled(true);
  PageControl1->setCurrentWidget(tabLog);
  // From here on closeEvent refuses to close the window, a second activation throws, and
  // Reconectar keeps trying after a lost connection.
  RoboAtivo = true;

  passo("OK-Capturado as Impressoras", "Erro ao capturar Impressoras ", [this] { capturarImpressoras(); });
  adicionarTela("OK-CoInitialize");
  passo("OK-Criado as Pastas", "Erro ao Criar as Pastas ", [this] {
    for (const char* pasta : {"LOGOS_PARCEIRO", "XmlDestinatario", "PDF", "DANFE", "DACTE", "RPS_NFS"})
      fs::create_directories(inicio_.home / pasta);
  });
  // The interval is raised to the minimum before it is used below; a value that came from the file
  // did not pass through the field's validation.
  if (cxSpinEdit7->value() < 60) ajustarNumero(cxSpinEdit7, 60);
  if (falhas.isEmpty()) {
    adicionarTela("Programa Ativado aguardando chamada para processamento");
    StatusPanel1->setText(textoVersoesComponentes());
  }

  timerComandosHttps->start();
  RecebendoComandoRemoto = false;

  // The rows of commands that ran before a stop or a crash, and could not be deleted then, go
  // before anything lists them.
  lerConcluidos();
  apagarConcluidos();

  // After a restart the full scan reads back the commands still recorded. Its error is shown
  // once activation has ended: activation goes on, so that the robot is never active with its
  // dispatcher off.
  QString erroVarredura;
  if (primeiroArgumento() == "REINICIALIZAR") {
    try {
      Button4Click();
    } catch (const std::exception& e) {
      erroVarredura = QString::fromStdString(e.what());
    }
  }

  if (CheckBox15->isChecked()) Timer2->start();
  const int intervalo = 1000 * cxSpinEdit7->value();
  // With 60 seconds the pending scan runs each 60,000 ms and the full scan each 20,000 ms, a third
  // of it. Both intervals are set even when CBProcessamento is off and the timers stay stopped.
  TProcessamentoPendente->setInterval(intervalo);
  timerFullPendentes->setInterval(intervalo / 3 > 0 ? intervalo / 3 : 20000);
  if (CBProcessamento->isChecked()) {
    TProcessamentoPendente->start();
    if (chbFullPendentes->isChecked()) timerFullPendentes->start();
  }
  Timer1->start();
  timerConsultaInstabilidade->start();

  // A missing table does not stop the activation. The inner try is there because writing the log
  // may fail as well, and an exception here would skip the report of failures below.
  try {
    DMInstabilidade.criarTabela();
  } catch (const std::exception&) {
    try {
      logs_.LogInstabilidade("Erro ao executar query creata tabela!", "9999999");
    } catch (const std::exception&) {
    }
  }
  if (!erroVarredura.isEmpty()) mostrarErro(erroVarredura);
  if (!falhas.isEmpty()) {
    // Which entries take calls and which do not, and whether what they take can be recorded.
    QStringList estado;
    // Both entries are described as soon as one of them fails, so the operator sees which one
    // still takes calls. An HTTP port left empty is reported as switched off, not as a failure.
    if (falhas.contains("Listen Data Server") || falhas.contains("Listen Data Server HTTP")) {
      const auto aguardando = [](bool sim) { return sim ? " está aguardando chamadas" : " não está aguardando chamadas"; };
      estado << "a função remota (porta " + textoPorta(Edit14) + ", Edit14)" + aguardando(escutaRemota);
      estado << (comHttp ? "a porta HTTP " + textoPorta(Edit21) + " (Edit21)" + aguardando(escutaHttp)
                         : QString("a porta HTTP está desligada (Edit21 vazio)"));
    }
    if (!bancoConectado)
      estado << "o banco de dados não está conectado: os comandos recebidos não entram na fila";
    else if (!semGravacao.isEmpty())
      estado << "os comandos recebidos não entram na fila: " + semGravacao;
    if (falhas.contains("Dicionario")) estado << "o dicionário não está conectado";
    if (falhas.contains("CABundle")) estado << "as chamadas aos serviços das autoridades falham: " + problemaCa;
    const QString texto = "Programa Ativado com falhas (" + falhas.join(", ") + "): " + estado.join("; ");
    StatusPanel1->setText(texto);
    adicionarTela(texto);
    logs_.LogDebugFile(texto);
  }
}

// Commas, semicolons and white space separate the entries in any mix, so "a, b;c" gives three. An
// empty field gives an empty list, which Button1Click announces as accepting commands from any
// address.
QStringList TFAgente::clientesPermitidos() const {
  QStringList ips;
  for (const QString& ip : edtClientesPermitidos->text().split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts))
    ips << ip.trimmed();
  return ips;
}

// Reverses an activation and belongs to an active robot only, since FlipControles toggles: called
// while stopped, it would lock the page. Button3 is enabled during activity alone, which is why
// pararPorSinal and timerReinicializarTimer test it first.
void TFAgente::Button3Click() {
  FlipControles();
  for (QTimer* t : {Timer1, Timer2, timerFullPendentes, timerConsultaInstabilidade, timerComandosHttps}) t->stop();
  // Off before the last writes: a reconnection they may start ends at once.
  RoboAtivo = false;
  RtcDataServer1.parar();
  drenarListas();
  NFeRTCThread.Parar();
  Button1->setEnabled(true);
  SpeedButton1->setEnabled(true);
  SpeedButton2->setEnabled(true);
  btnEditarDanfe->setEnabled(true);
  Memo3->setReadOnly(false);
  Button3->setEnabled(false);
  RoboAtivo = false;
}

// SaidaSolicitada ends the waits and loops that are still running, and clearing RoboAtivo lets
// closeEvent through. Leaving while active therefore skips Button3Click, and closeEvent stops the
// listeners itself.
void TFAgente::Button2Click() {
  SaidaSolicitada = true;
  for (QLineEdit* e : {Edit10, Edit11, Edit12, Edit13}) e->setReadOnly(false);
  RoboAtivo = false;
  close();
}

void TFAgente::closeEvent(QCloseEvent* e) {
  // A plain close of the window while active is refused. A process that was started with
  // REINICIALIZAR refuses without a message, so no dialog waits for an answer.
  if (RoboAtivo) {
    e->ignore();
    if (primeiroArgumento() != "REINICIALIZAR")
      mostrarErro("Serviço de NF-e Esta Ativo, Interrompa Antes de Fechar o Sistema");
    return;
  }
  // The two saves have separate handlers, so a failure of the first does not skip the second, and
  // neither can keep the window from closing.
  try {
    gravarTextoArquivo(inicio_.home / "Mensagemcorpo.inf", Memo3->toPlainText());
  } catch (const std::exception&) {
  }
  try {
    salvarPagina();
  } catch (const std::exception& ex) {
    logs_.LogDebugFile(QString::fromStdString(ex.what()));
  }
  // "Sair" while active, or a stop during activation, finds the listeners running without
  // "Cancelar": what they answered as queued is recorded before the program ends.
  RtcDataServer1.parar();
  drenarListas();
  NFeRTCThread.Parar();
  // The e-mails still being sent end first (each run is bounded by its time-out).
  if (AguardarEnviosEmail) AguardarEnviosEmail();
  e->accept();
  QCoreApplication::quit();
}

void TFAgente::pararPorSinal() {
  protegido([this] {
    // An enabled Button3 means that the robot is active, so it is stopped in the orderly way
    // first; the exit then follows as if "Sair" had been pressed.
    if (Button3->isEnabled()) Button3Click();
    Button2Click();
  });
}

// ----------------------------------------------------------------------- page behaviour

void TFAgente::FlipControles() {
  // Each control is inverted, not set to a common state, so one that was disabled before the call
  // comes out enabled. Calls therefore have to come in pairs, with no change of these states in
  // between. Line edits switch to read-only instead of disabled, which leaves their text
  // selectable.
  for (QCheckBox* c : findChildren<QCheckBox*>()) c->setEnabled(!c->isEnabled());
  for (TRadioGroup* r : findChildren<TRadioGroup*>()) r->setEnabled(!r->isEnabled());
  for (QSpinBox* s : findChildren<QSpinBox*>()) s->setEnabled(!s->isEnabled());
  // The robot writes its IP into every recorded command: the field stays locked. The text
  // field inside a spin edit belongs to the spin edit, switched above.
  for (QLineEdit* e : findChildren<QLineEdit*>())
    if (e != Edit8 && !qobject_cast<QAbstractSpinBox*>(e->parentWidget())) e->setReadOnly(!e->isReadOnly());
}

void TFAgente::FlipTimers() {
  for (QTimer* t : findChildren<QTimer*>()) {
    if (t->isActive()) t->stop();
    else t->start();
  }
}

// Choice 1 is production; anything else, including no choice, shows the red test-environment
// banner. It is also called directly by FormCreate and Button1Click, so the banner matches the
// choice without a click.
void TFAgente::RadioGroup1Click() {
  QPalette p = Panel1->palette();
  if (RadioGroup1->ItemIndex() == 1) {
    Panel1->setText("A M B I E N T E       P R O D U Ç Ã O");
    p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  } else {
    Panel1->setText("A M B I E N T E       H O M O L O G A Ç Ã O");
    p.setColor(QPalette::Window, Qt::red);
  }
  Panel1->setPalette(p);
}

void TFAgente::PageControl1Change() {
  if (PageControl1->currentWidget() != tabTiposEmail)
    PageControl1->setTabVisible(PageControl1->indexOf(tabTiposEmail), false);
}

// The limit itself is accepted: 60 passes and 59 does not. erro may be null when only the verdict
// matters.
bool TFAgente::cxSpinEdit7PropertiesValidate(int valor, QString* erro) {
  const int minimo = 60;
  if (valor >= minimo) return true;
  if (erro) *erro = "Valor não pode ser menor que " + QString::number(minimo) + " segundos";
  return false;
}

void TFAgente::TrimAppMemorySize() {
  if (!chbTrimAppMemorySize->isChecked()) return;
  // glibc hands free heap memory back to the system here. The event pass after it can run other
  // handlers, so callers must be ready for the page and the lists to change during this call.
  malloc_trim(0);
  QCoreApplication::processEvents();
}

// ------------------------------------------------------------------------ the connection

void TFAgente::ServidorAfterConnect() {
  const QString sql = Servidor.dialeto().consultaIdProcesso();
  // A dialect without a process number gives an empty query, and the status panel then keeps its
  // text.
  if (sql.isEmpty()) return;
  db::Resultado r = Servidor.consultar(sql);
  if (!r.vazio() && r.valor(0, 0).toInt() > 0) StatusPanel0->setText("SPID: " + r.valor(0, 0).toString());
}

// A failing log must not prevent the reconnection. For a lost connection this call returns only
// when Reconectar ends, so the statement that failed waits that long for its error to come back.
void TFAgente::ServidorError(const db::ErroBanco& e) {
  try {
    logs_.LogErroConexao(e.mensagem());
  } catch (const std::exception&) {
  }
  if (e.conexaoPerdida()) Reconectar();
}

void TFAgente::Reconectar() {
  // One loop at a time: an attempt inside the loop may report another lost connection.
  if (reconectando_) return;
  reconectando_ = true;
  Servidor.fechar();
  // Ends with a connection, an exit request or a stopped robot; after the last two the connection
  // may still be closed, so callers cannot assume it is up. The pause is cut into slices of at
  // most 100 ms to notice a stop quickly: a wait of 250 would go 100, 100 and 50.
  while (!Servidor.conectado()) {
    if (SaidaSolicitada || !RoboAtivo) break;
    adicionarTela("Conexão Perdida. Reconectando....");
    try {
      conectarServidor();
    } catch (const std::exception&) {
    }
    // The pause ends early at a stop ("Cancelar", "Sair", a stop signal).
    for (int esperado = 0; !Servidor.conectado() && esperado < esperaReconexaoMs && RoboAtivo && !SaidaSolicitada;
         esperado += 100)
      Aguardar(std::min(100, esperaReconexaoMs - esperado));
  }
  if (Servidor.conectado()) adicionarTela("Conexão Estabelecida.");
  reconectando_ = false;
}

// ----------------------------------------------------------------------------- restart

void TFAgente::timerReinicializarTimer() {
  // The first tick comes after the configured minutes; from then on the timer polls each 3 seconds
  // until the command list is empty.
  timerReinicializar->setInterval(3000);
  QCoreApplication::processEvents();
  // Only the first poll finds the robot active and stops it. Timer1 is started again because
  // Button3Click stopped it and commands may still be in the list.
  if (Button3->isEnabled()) {
    Button3Click();
    Timer1->start();
  }
  // A restart with entries left would cut them off, so it waits for a later tick.
  if (ListBox1->count() == 0) ReiniciarRobo();
}

void TFAgente::ReiniciarRobo() {
  // A leading AUTO or REINICIALIZAR is replaced, not kept beside the new word: "AUTO
  // INICIALIZAR=AUTO" becomes "REINICIALIZAR INICIALIZAR=AUTO --home" and the folder. The other
  // arguments then keep their positions, which argumentoEntreCinco depends on.
  QStringList args{"REINICIALIZAR"};
  for (int i = 0; i < inicio_.argumentos.size(); ++i)
    if (!(i == 0 && (inicio_.argumentos[i] == "AUTO" || inicio_.argumentos[i] == "REINICIALIZAR")))
      args << inicio_.argumentos[i];
  args << "--home" << QString::fromStdString(inicio_.home.string());
  // Stopped before the wait and the launch, so no further tick can start a second process.
  timerReinicializar->stop();
  if (AguardarEnviosEmail) AguardarEnviosEmail();
  // The window closes only after the new process has started. A failed launch throws, and the old
  // process stays open with the message on the page.
  if (!QProcess::startDetached(inicio_.programa, args, QString::fromStdString(inicio_.home.string())))
    throw ERobo("Não foi possível reiniciar o robô: " + inicio_.programa);
  close();
}

// ----------------------------------------------------------------------- upkeep, report

void TFAgente::AtualizarDicionario() {
  db::TDataModule1::AtualizarDicionario(Servidor, [this](const QString& l) { adicionarTela(l); });
}

// Collects the page into a map, writes it as XML beside the settings and stores the same text in
// the database. Any failure ends the remaining steps and gives false; the file may then exist
// without its row.
bool TFAgente::GerarXMLParametros(QString* semGravacao) {
  try {
    gravarTextoArquivo(inicio_.home / "Mensagemcorpo.inf", Memo3->toPlainText());
    QMap<QString, QString> v;
    v["Versao"] = VersaoRobo;
    v["ComponenteNFE"] = fb::nfe::kVersaoComponenteNFe;
    v["ComponenteCTE"] = fb::cte::kVersaoComponenteCTe;
    v["ComponenteNFS"] = fb::nfse::kVersaoComponenteNFSe;
    v["ComponenteMDFE"] = fb::mdfe::kVersaoComponenteMDFe;
    v["Computador"] = ObterNomeComputador();
    v["UsuarioLogado"] = ObterUsuarioLogado();
    // Looked up again from the setting, while "IP" further down is the text of Edit8 that
    // FormCreate filled in.
    v["IPInterno"] = ObterIPLocal(edtIPLocal->text());
    v["IPExterno"] = ObterIPExterno(edtServicoIPExterno->text());
    v["Servidor"] = Edit10->text();
    v["BancoDados"] = Edit11->text();
    v["Dicionario"] = Edit15->text();
    v["UserBD"] = Edit12->text();
    v["AmbienteSefaz"] = RemoverAcentos(RadioGroup1->itemTexto());
    v["TipoCertificado"] = RemoverAcentos(RadioGroup3->itemTexto());
    v["VersaoEsquema"] = RemoverAcentos(RadioGroup6->itemTexto());
    v["VersaoManualNFe"] = RemoverAcentos(RadioGroup2->itemTexto());
    v["VersaoManualCTe"] = RemoverAcentos(RadioGroup5->itemTexto());
    v["IP"] = Edit8->text();
    v["Porta"] = Edit14->text();
    v["PortaHTTP"] = Edit21->text();
    v["QuantidadeCopiasDANFE"] = QString::number(cxSpinEdit1->value());
    v["EmissaoDanfeAposProcessamento"] = textoBool(CheckBox1->isChecked());
    v["EmissaoRelatorioVinculado"] = textoBool(CheckBox13->isChecked());
    v["InfCplMaxCol"] = QString::number(cxSpinEdit5->value());
    v["InfCplMaxRow"] = QString::number(cxSpinEdit6->value());
    v["QuantidadeCopiasDACTE"] = QString::number(cxSpinEdit2->value());
    v["EmissaoDacteAposProcessamento"] = textoBool(CheckBox16->isChecked());
    v["QuantidadeCopiasNFSe"] = QString::number(cxSpinEdit3->value());
    v["EmissaoNFSeAposProcessamento"] = textoBool(CheckBox18->isChecked());
    v["QuantidadeCopiasDAMDFE"] = QString::number(cxSpinEdit4->value());
    v["EmissaoDamdfeAposProcessamento"] = textoBool(CheckBox20->isChecked());
    v["EmissaoImpressaoFrenteVerso"] = textoBool(CBImprimirFrenteVerso->isChecked());
    v["ImprimirDuplicataComplementares"] = textoBool(CBImprimirDuplicata->isChecked());
    v["ValidarDicionarioIniciar"] = textoBool(CheckBox5->isChecked());
    v["ValidarEsquemaNfeAntesEnvio"] = textoBool(CheckBox4->isChecked());
    v["ValidarEsquemaDpecAntesEnvio"] = textoBool(CheckBox8->isChecked());
    v["ValidarEsquemaCceAntesEnvio"] = textoBool(CheckBox9->isChecked());
    v["GuardarPDFPasta"] = textoBool(CheckBox10->isChecked());
    v["ValidarEsquemaCteAntesEnvio"] = textoBool(CheckBox11->isChecked());
    v["ValidarEsquemaNFSAntesEnvio"] = textoBool(CheckBox17->isChecked());
    v["ValidarEsquemaMDFeAntesEnvio"] = textoBool(CheckBox21->isChecked());
    v["FusoHorario"] = cbFusoHorario->currentText();
    v["ConsultarManifesto"] = textoBool(CheckBox15->isChecked());
    v["GuardarPDFBancoDados"] = textoBool(CheckBox7->isChecked());
    v["ProcessarPendente"] = textoBool(CBProcessamento->isChecked());
    v["TimeProcessarPendente"] = QString::number(cxSpinEdit7->value());
    v["Danfe"] = Edit16->text();
    v["Dacte"] = Edit18->text();
    v["MDFe"] = Edit9->text();
    v["Logo"] = Edit17->text();
    v["LogoCCe"] = Edit22->text();
    v["Brasao"] = Edit5->text();
    v["TituloNFSe"] = Edit6->text();
    v["ServidorSMTP"] = Edit1->text();
    v["EmailRemetente"] = Edit2->text();
    v["UsuarioEmail"] = Edit4->text();
    v["RequerAutenticacao"] = textoBool(CheckBox3->isChecked());
    v["PortaSMTP"] = Edit3->text();
    v["ConteudoHTML"] = textoBool(CheckBox23->isChecked());
    v["EnvioEmailNfeAposEmissao"] = textoBool(CheckBox2->isChecked());
    v["EnvioEmailNfsAposEmissao"] = textoBool(CBEmail_NFS->isChecked());
    v["EnvioEmailCteAposEmissao"] = textoBool(CBEmail_cte->isChecked());
    v["EnvioEmailMDfeAposEmissao"] = textoBool(CBEmail_mdf->isChecked());
    v["EnvioEmailCceAposEmissao"] = textoBool(CBEmail_cce->isChecked());
    v["EmailCC"] = Edit19->text();
    v["EmailCCo"] = Edit19->text();
    v["AssuntoEmail"] = EdtAssunto->text();

    const QString xml = gerarXmlParametros(v);
    const fs::path arquivo =
        inicio_.home / ("LogParametros_" + NomeArquivoSemExtensao(inicio_.exe) + ".xml").toStdString();
    gravarXmlParametros(arquivo, xml);
    Servidor.inserir(
        "INSERT INTO NFE_ROBOS_ATIVOS (CLIENTE, MAQUINA, USUARIO, IP_INTERNO, IP_EXTERNO, PARAMETROS) VALUES (?, ?, ?, ?, ?, ?)",
        {QString(""), v["Computador"], v["UsuarioLogado"], v["IPInterno"], v["IPExterno"], xml});
    return true;
  } catch (const std::exception& e) {
    const QString linha = "Erro ao Gerar XML Parametros " + textoDoErro(e);
    adicionarTela(linha);
    logs_.LogDebugFile(linha);
    // Only database errors carry a reason for refused writes. A failure of the file or of the XML
    // leaves the caller's text as it was, so it is not reported as a database that takes no
    // commands.
    if (const auto* banco = dynamic_cast<const db::ErroBanco*>(&e); semGravacao && banco)
      *semGravacao = banco->semGravacao();
    return false;
  }
}

// ----------------------------------------------------------------------------- printers

void TFAgente::capturarImpressoras() {
  // Both tables are emptied and refilled at each activation, so printers removed since then
  // disappear. "PDF" is entered first and does not depend on the system's list.
  const db::SqlDialeto& d = Servidor.dialeto();
  Servidor.executar(d.esvaziar("MANAGER_EDOC_IMPRESSORAS"));
  Servidor.executar(d.esvaziar("NFE_ROBO_IMPRESSORAS"));
  auto inserir = [this](const QString& nome) {
    Servidor.executar("insert into manager_edoc_impressoras ( IMPRESSORA ) values (?)", {nome});
    Servidor.executar("insert into NFE_ROBO_IMPRESSORAS     ( IMPRESSORA ) values (?)", {nome});
  };
  inserir("PDF");
  for (QString& e : ImpressorasRobo) e.clear();
  int n = 0;
  for (const QString& nome : listarImpressoras()) {
    const QString maiusculo = nome.toUpper();
    // The index is raised before the store, so slots 1 to 300 are used, the range ImpressoraDoRobo
    // searches. Printers after the 300th still reach the tables but are not known to that search.
    if (n < 300) ImpressorasRobo[++n] = maiusculo;
    // These names are left out of the tables but are already in ImpressorasRobo, so
    // ImpressoraDoRobo still accepts them.
    if (maiusculo == "MICROSOFT XPS DOCUMENT WRITER" || maiusculo == "FAX" || maiusculo == "CUTEPDF WRITER") continue;
    // One name that the tables refuse is skipped and the remaining printers are still entered.
    try {
      inserir(nome);
    } catch (const std::exception&) {
    }
  }
}

void TFAgente::Button5Click() {
  Memo4->clear();
  for (const QString& nome : listarImpressoras()) Memo4->appendPlainText(nome);
}

// --------------------------------------------------------------------------- certificates

void TFAgente::SpeedButton1Click() {
  // Puts the token settings of the page in force first, so certificates can be listed before any
  // activation.
  aplicarCartaoToken();
  ListBox2->clear();
  try {
    ListBox2->addItems(listarCertificadosNFe());
  } catch (const std::exception& e) {
    ListBox2->addItem(QString("ERRO AO LISTAR CERTIFICADOS: ") + e.what());
  }
  // The middle line doubles as a marker: the loop below sets gnre at a line containing "GNRE", and
  // the certificates after it are stored with CERTIFICADO_GNRE 'S'. The order of the two lists
  // therefore matters.
  ListBox2->addItems({"***********************************", "*** LISTA CERTIFICADO PARA GNRE ***",
                      "***********************************"});
  try {
    const QString texto = listarCertificadosGnre();
    // "A$$B$$" splits into A, B and an empty piece, which is dropped. An empty text splits into
    // one empty piece, so nothing is added.
    QStringList partes = texto.split("$$");
    partes.removeLast();  // what follows the last "$$" is not a name
    ListBox2->addItems(partes);
  } catch (const std::exception& e) {
    ListBox2->addItem(QString("ERRO AO GERAR GNRE: ") + e.what());
  }
  QStringList linhas;
  for (int i = 0; i < ListBox2->count(); ++i) linhas << ListBox2->item(i)->text();
  gravarTextoArquivo(inicio_.home / "Lista_certificados.txt", linhas.join("\n") + "\n");

  try {
    // Opens the connection when needed and leaves it open; Button1Click closes and reopens it
    // anyway.
    if (!Servidor.conectado()) conectarServidor();
    Servidor.executar(Servidor.dialeto().esvaziar("NFE_ROBO_CERTIFICADOS"));
    bool gnre = false;
    for (const QString& linha : linhas) {
      if (linha.contains("GNRE")) gnre = true;
      if (linha.startsWith("ER") || linha.startsWith("**")) continue;
      if (gnre)
        Servidor.executar("INSERT INTO NFE_ROBO_CERTIFICADOS ( CERTIFICADO,CERTIFICADO_GNRE )  VALUES (?, 'S')",
                          {linha.trimmed()});
      else
        Servidor.executar("INSERT INTO NFE_ROBO_CERTIFICADOS ( CERTIFICADO      )  VALUES (?)", {linha.trimmed()});
    }
  } catch (const std::exception&) {
    // The certificate table is a convenience for the ERP: its errors end the step silently.
  }
}

void TFAgente::SpeedButton2Click() {
  // Tries the values now on the page, so the old connection is closed first. A failure normally
  // arrives as an exception from conectarServidor, shown by protegido, and the connection is
  // closed again after a successful test.
  Servidor.fechar();
  conectarServidor();
  mostrarMensagem(windowTitle(), Servidor.conectado() ? "Conectado com sucesso...." : "Nao Conectado...");
  Servidor.fechar();
}

void TFAgente::NFSeProxyLog(const std::string& nome, const std::string&, const std::string& arquivo) {
  // Cleared at each call, so the field names a file only when the latest logged message was a
  // response; a request logged afterwards empties it. The file has to be picked up before the next
  // message.
  ArquivoRetornoNFSe.clear();
  if (QString::fromStdString(nome).contains("resposta", Qt::CaseInsensitive))
    ArquivoRetornoNFSe = QString::fromStdString(arquivo);
}

}  // namespace robo
