// The robot's main window TFAgente: the settings page, the screen log and command list, the
// buttons "Ativar", "Cancelar" and "Sair", the timers that drive the robot, and the database
// connections. Everything here runs on the GUI thread.
#pragma once

#include "robot/ERobo.h"
#include "robot/LogsRobo.h"
#include "robot/ParametrosPagina.h"
#include "robot/db/Conexao.h"
#include "robot/processor/shared/JanelaComandos.h"
#include "robot/uDMInstabilidade.h"
#include "robot/uNFeRTCThread.h"
#include "robot/uServidorRemoto.h"

#include <QGroupBox>
#include <QHash>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QRadioButton;

namespace fb::nfe {
class TqbkNFe;
class TqbkNFeDPEC;
class TqbkNFeDataSets;
}  // namespace fb::nfe

namespace fb::nfse {
class TqbkNFSe;
class TqbkProxyNFSe;
class TqbkNFSeDataSet;
class TqbkNFSeTrellis;
}  // namespace fb::nfse

namespace fb::cle {
class TqbkCle;
}  // namespace fb::cle
namespace fb::cte {
class TqbkCTe;
class TqbkCTeDataSet;
}  // namespace fb::cte

namespace robo {

class TFDebug;
class TFDicionario_Status;
class TIndiceLista;

// Counts of a list's lines by text, kept up to date from the list model's own signals (whatever
// code changes the list), so that a line is looked up without reading every line. The index is
// a child of the model and lives as long as it.
TIndiceLista* criarIndiceLista(QListWidget* lista);
class TProcessadorComandos;

// A titled group of exclusive choices; ItemIndex is the chosen item (-1 for none).
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& titulo, const QStringList& itens, QWidget* pai = nullptr);
  int ItemIndex() const;
  void setItemIndex(int i);
  QString itemTexto() const;

 signals:
  void clicado();

 private:
  QButtonGroup* grupo_;
  QStringList itens_;
};

// An error as the screen and the main log show it: a database failure whose cause is known (no
// right to write, a read-only file system, a full disk, a disk error, a lock another program
// holds, a file that is no database) is said in Portuguese with its file and the fix, any other
// error as it came.
QString textoDoErro(const std::exception& e);

// How the program was started.
struct InicioRobo {
  std::filesystem::path home;  // the robot's home folder
  QStringList argumentos;      // command-line words, without the program and "--home DIR"
  QString exe = "fiscobot";    // the executable's file name (logs and settings carry it)
  QString programa;            // the executable that a restart starts
  bool ecoTela = false;        // the screen log goes to standard output too (headless runs)
  bool homeCriada = false;     // the home folder did not exist and was made at this start
};

class TFAgente : public QMainWindow, public IJanelaComandos {
  Q_OBJECT

 public:
  explicit TFAgente(InicioRobo inicio, QWidget* parent = nullptr);
  ~TFAgente() override;

  // ---- Handlers of the window.
  void FormActivate();
  void Button1Click();   // "Ativar"
  void Button3Click();   // "Cancelar"
  void Button2Click();   // "Sair"
  void RadioGroup1Click();
  void PageControl1Change();
  void FlipControles();
  void FlipTimers();
  void TrimAppMemorySize();
  void IniciarComando() override;
  void Reconectar();
  // The pause between two attempts of Reconectar.
  int esperaReconexaoMs = 20000;
  void ReiniciarRobo();
  void timerReinicializarTimer();
  void SpeedButton1Click();  // "Listar Certificado"
  void SpeedButton2Click();  // "Testar Conexao"
  void Button5Click();       // "Listar Impressoras"
  // The check of "Segundos": false with the refusal text for a value below the minimum.
  static bool cxSpinEdit7PropertiesValidate(int valor, QString* erro);
  void AtualizarDicionario();
  // Writes the settings report and registers the robot; true when both were written.
  // With `semGravacao`, receives why the database refused the report's row for want of rights or
  // room (empty for any other outcome).
  bool GerarXMLParametros(QString* semGravacao = nullptr);
  // SIGTERM and SIGINT: "Cancelar" when active, then "Sair".
  void pararPorSinal();

  // ---- Logs.
  // Adds "<date time> <texto>" to the screen log.
  void adicionarTela(const QString& texto) override;
  // Adds a line as it is to the screen log (cleared first above 30,000 lines). The screen shows
  // it within moments; descarregarTela shows what waits at once.
  void adicionarLinhaTela(const QString& linha) override;
  void descarregarTela();
  // The command's status label and the XML view.
  void MostrarStatusComando(const QString& texto) override;
  void MostrarXml(const QString& titulo, const QString& xml) override;
  void MostrarInicioXml(const QString& titulo, const QString& inicio, qsizetype tamanho) override;
  void LogDebug(const QString& mensagem);
  TLogsRobo& logs() override { return logs_; }
  // An error box, or a screen-log and main-log line when no one can see a box.
  void mostrarErro(const QString& texto);
  void mostrarMensagem(const QString& titulo, const QString& texto);
  // Runs a handler; an error that escapes it goes to mostrarErro.
  void protegido(const std::function<void()>& f);

  // ---- Settings.
  void restaurarPagina();
  void salvarPagina();
  // Hands the card or token of the page (module, token, PIN) to the outside-server layer.
  void aplicarCartaoToken();
  std::filesystem::path arquivoConfiguracoes() const;
  std::filesystem::path arquivoSegredos() const;
  db::ParametrosConexao parametrosConexao(const QString& banco) const;
  const InicioRobo& inicio() const { return inicio_; }
  QString primeiroArgumento() const;

  // The page's settings as the workflows read them (filled from the controls at each call).
  ParametrosPagina parametros() const override;

  // ---- State.
  bool RoboAtivo = false;
  bool SaidaSolicitada = false;
  bool RecebendoComandoRemoto = false;
  bool ProcessandoPendentes = false;
  QString VersaoRobo;
  std::array<QString, 301> ImpressorasRobo;  // entries 1 to 300
  // Whether the trimmed, upper-cased name is one of the robot's printers (an empty name never is).
  bool ImpressoraDoRobo(const QString& nome) const;
  QString DicionarioNFe;
  QStringList ModelosDanfe;
  QString PastaLogosParceiro;
  QString pastaLogosParceiro() const override { return PastaLogosParceiro; }

  // The NF-e components, kept between commands (created by the NF-e workflow's installation).
  std::shared_ptr<fb::nfe::TqbkNFe> qbkNFe1;
  std::shared_ptr<fb::nfe::TqbkNFeDPEC> qbkNFeDPEC1;
  std::shared_ptr<fb::nfe::TqbkNFeDataSets> qbkNFeDataSets1;
  // The CL-e lot-cover component, kept between commands (created by the CL-e workflow's
  // installation).
  std::shared_ptr<fb::cle::TqbkCle> qbkCle1;
  // The CT-e component and document dataset, kept between commands (created by the CT-e
  // workflow's installation).
  std::shared_ptr<fb::cte::TqbkCTe> qbkCTe1;
  std::shared_ptr<fb::cte::TqbkCTeDataSet> qbkCTeDataSet1;
  // The NFS-e component, its proxy, the document dataset and the reply converter, kept between
  // commands (created by the NFS-e workflow's installation).
  std::shared_ptr<fb::nfse::TqbkNFSe> qbkNFSe1;
  std::shared_ptr<fb::nfse::TqbkProxyNFSe> qbkProxyNFSe1;
  std::shared_ptr<fb::nfse::TqbkNFSeDataSet> qbkNFSeDataSet1;
  std::shared_ptr<fb::nfse::TqbkNFSeTrellis> qbkNFSeTrellis1;
  // NFS-e state kept between commands: the query that follows a send (0 lot by protocol, 1 NFS-e
  // by RPS, 2 NFS-e by number), the print mode (0..3) and the component's last reply log file.
  int TipoConsultaNFSe = 0;
  int ModoImpressaoNFSe = 0;
  QString ArquivoRetornoNFSe;
  // The NFS-e component's log event: keeps the file of a reply log ("resposta" in the entry's
  // name, any case); any other entry empties it.
  void NFSeProxyLog(const std::string& nome, const std::string& id, const std::string& arquivo);

  db::Conexao Servidor;
  db::Conexao& servidor() override { return Servidor; }
  db::Conexao UniConnectionDicionario;
  // Opens the ERP connection from the page; a new embedded database gets the demo ERP.
  void conectarServidor() override;
  void conectarDicionario();

  // The parallel e-mails (installed by the NF-e workflow): step 1 of "Ativar", and the wait of
  // "Sair" and of the restart for the jobs still running.
  std::function<void()> ValidarEmailThread;
  std::function<void()> AguardarEnviosEmail;
  // Asks the user for a text (title, label, proposed text); headless runs take the proposal.
  std::function<QString(const QString&, const QString&, const QString&)> perguntarTexto;

  // Sources of the lists of the page's tools (replaceable by tests).
  std::function<QStringList()> listarImpressoras;
  std::function<QStringList()> listarCertificadosNFe;
  std::function<QString()> listarCertificadosGnre;

  // ---- Controls (object names as on the page).
  QLabel* Panel1;
  QLabel* Panel3;
  TRadioGroup* RadioGroup1;
  TRadioGroup* RadioGroup2;
  TRadioGroup* RadioGroup3;
  TRadioGroup* RadioGroup5;
  TRadioGroup* RadioGroup6;
  TRadioGroup* rgTipoBanco;
  QLineEdit *Edit10, *Edit11, *Edit12, *Edit13, *Edit15, *edtPortaSQL, *edtDriverODBC;
  QLineEdit *Edit8, *Edit14, *Edit21;
  QLineEdit *edtModuloPkcs11, *edtTokenPkcs11, *edtPinPkcs11;  // card or token of the kind "Smartcard"
  QPushButton *Button1, *Button2, *Button3, *SpeedButton1, *SpeedButton2, *Button4, *Button5, *Button6;
  QPushButton *btnEditarDanfe, *btnDefinirTipoEmail;
  QPushButton *Button8, *Button9;  // "Testar E-Mail", "Modelo Assinatura"
  QTabWidget* PageControl1;
  QWidget *tabParametros, *tabGabaritos, *tabImpressao, *tabEmail, *tabTiposEmail, *tabAuxiliares, *tabRede, *tabLog;
  QCheckBox *CheckBox4, *CheckBox5, *CheckBox8, *CheckBox9, *CheckBox10, *CheckBox11, *CheckBox12, *CheckBox14,
      *CheckBox15, *CheckBox17, *CheckBox21, *CheckBox6, *CheckBox7, *CBProcessamento, *chbFullPendentes,
      *chbRetryEmail, *chbEmailThread, *chbTrimAppMemorySize, *chbLogsExtendidos, *chbLogLotes;
  QComboBox* cbFusoHorario;
  QSpinBox *cxSpinEdit7, *cxsRetryEmail;
  QLineEdit *Edit16, *Edit18, *Edit9, *Edit17, *Edit22, *Edit5, *Edit6;
  QCheckBox *CheckBox1, *CheckBox13, *CheckBox16, *CheckBox18, *CheckBox20, *CBImprimirFrenteVerso, *CBImprimirDuplicata;
  QSpinBox *cxSpinEdit1, *cxSpinEdit5, *cxSpinEdit6, *cxSpinEdit2, *cxSpinEdit3, *cxSpinEdit4;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit7, *Edit19, *EdtAssunto;
  QCheckBox *CheckBox3, *CheckBox23, *CheckBox2, *CBEmail_NFS, *CBEmail_cte, *CBEmail_mdf, *CBEmail_cce;
  QPlainTextEdit* Memo3;
  QRadioButton *rdbPadrao, *rdbNimbra, *rdbMicrosoft;
  QGroupBox* gbParametrosMicrosoft;
  QLineEdit *edtLocatario, *edtClient_ID, *edtClient_Secret, *edtScope, *edtURL_Token, *edtURL_Email;
  QListWidget* ListBox2;
  QPlainTextEdit* Memo4;
  TRadioGroup* RadioGroup4;
  QLineEdit *edtClientesPermitidos, *edtChaveSegura, *edtServicoIPExterno, *edtIPLocal;
  QSpinBox *cxsPrazoPedido, *cxsConexoesPorEndereco;
  QLabel* Label17;
  QPlainTextEdit* Memo2;
  QPlainTextEdit* Memo1;
  QListWidget* ListBox1;
  QLabel *StatusPanel0, *StatusPanel1;

  // ---- Timers.
  QTimer *Timer1, *timerComandosHttps, *TProcessamentoPendente, *timerFullPendentes, *Timer2,
      *timerConsultaInstabilidade, *timerReinicializar;

  TFDebug* FDebug;
  TFDicionario_Status* FDicionario_Status;
  TDMInstabilidade DMInstabilidade;

  // ---- Command intake: the remote-function server on "Porta do Robo", the plain HTTP
  // listener on "Porta do Robo HTTP", and their hand-over lists.
  TServidorRemoto RtcDataServer1;
  TNFeRTCThread NFeRTCThread;
  // The listener's commands taken by the intake tick in progress.
  TNFeRTCThread::Entradas ListaComandosHttp;
  QStringList ListaComandosRemotos;
  // The client addresses of "Clientes permitidos".
  QStringList clientesPermitidos() const;

  // The remote function "NFE" (GUI thread): records the command and answers. A text that is no
  // command is answered as not queued, with a screen and main-log line naming it and `cliente`
  // (the caller's address).
  QString NFEFuncExecute(const QString& registro, const QString& cliente = QString());
  void timerComandosHttpsTimer();
  // Records a command in NFE_ROBO_PENDENTES with this robot's IP and ports.
  void gravarPendente(const QString& comando);
  // At a stop, before the listeners close: records and answers the commands still waiting, and
  // lists every recorded one, so that an orderly stop loses none.
  void drenarListas();
  // Takes the listener's waiting commands into `destino`, tracing the paths it refused; a path
  // that is no command gets a screen and main-log line naming it and its sender.
  void transferirComandosHttp(TNFeRTCThread::Entradas& destino);
  // Records the taken commands (one transaction for all, or each on its own when the
  // transaction is undone), lists the recorded ones and answers each as recorded or not.
  void gravarComandosHttp(const TNFeRTCThread::Entradas& entradas);
  // Runs the intake soon, from the event loop (a command arrived).
  void despertarIntake();

  // ---- Command list, dispatcher and scans.
  std::unique_ptr<TProcessadorComandos> Processador;
  void Timer1Timer();
  void TProcessamentoPendenteTimer();
  void Button4Click() override;  // "Processamentos Pendentes": the full scan
  // The sources of the full scan: a query (its one parameter the robot's port) that runs when
  // every one of its tables exists; `nfe` marks the invoices, whose recorded rows are not listed
  // again beside them.
  struct FonteVarredura {
    QStringList tabelas;
    QString sql;
    bool nfe = false;
  };
  static std::vector<FonteVarredura> fontesVarredura(const db::SqlDialeto& d);
  // The rows recorded for a port (the one parameter), REGISTRO and COMANDO, oldest first.
  static QString consultaComandosGravados(const db::SqlDialeto& d);
  void timerFullPendentesTimer();
  void Timer2Timer();
  void Button6Click();  // "Limpar Lista Pendentes"
  void timerConsultaInstabilidadeTimer();
  // Finished commands whose recorded rows are still to be deleted. A command that ran is written
  // to this file (ComandosConcluidos.txt in the home folder) before its rows are deleted, and
  // leaves it once they are: should the delete fail (the database busy or gone), the rows are
  // deleted later, never run again. Until then the dispatcher takes no further command, the scans
  // do not list those rows, and the command is not recorded anew; a new activation starts by
  // deleting the rows of the commands the file still names.
  std::filesystem::path arquivoConcluidos() const;
  const QStringList& concluidosPendentes() const { return concluidos_; }
  // The pause between two attempts of a failed delete.
  int esperaApagarConcluidosMs = 5000;
  // Adds a line at the end of the command list unless one equal to it (with the given case
  // sensitivity) is there already; true when added.
  bool adicionarComandoSemRepetir(const QString& comando, Qt::CaseSensitivity cs);
  // Whether a line of the command list equals `comando`, without reading every line.
  bool listaContem(const QString& comando, Qt::CaseSensitivity cs) const;
  bool DevolverPrimeiroComando() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void montarPagina();
  void FormCreate();
  bool lacoConexao();
  void ServidorAfterConnect();
  void ServidorError(const db::ErroBanco& e);
  bool passo(const QString& ok, const QString& erro, const std::function<void()>& f);
  // A listener's start: `ok` on the screen, or `erro` with the port, the setting `campo` that holds
  // it (the page's label `rotulo`) and the cause, on the screen and in the main log.
  bool escutar(const QString& ok, const QString& erro, const QLineEdit* campo, const QString& rotulo,
               const std::function<void()>& f);
  void capturarImpressoras();
  QString textoVersoesComponentes() const;
  bool argumentoEntreCinco(const QString& palavra) const;

  struct Guardado {
    QWidget* controle;
    bool segredo;
  };
  // A number of the settings file that is no number keeps the setting's default, and one out of
  // range the nearest bound, with a screen and main-log line naming the setting, the text and
  // the value used. Such a setting is written back as the operator wrote it for as long as it
  // holds that value: only a value given on the page replaces the text.
  void restaurarNumero(QSpinBox* campo, const QVariant& lido);
  // The page's own change of a number (not the operator's): a text kept as written stays so.
  void ajustarNumero(QSpinBox* campo, int valor);
  // Whether the settings file keeps the number's text as written instead of its value.
  bool numeroComoEscrito(const QSpinBox* campo) const;
  // A line for the sections of the settings file the page does not read: its own section
  // missing, or another section beside it.
  void avisarSecoes(const QStringList& secoes);
  // A start without a settings file: says so, naming the file, and that the home folder was made
  // now when it was (a mistyped --home or FISCOBOT_HOME).
  void avisarSemConfiguracoes();
  // A settings file read without the robot's remote-function port: the file and that the ports
  // have no default.
  void avisarSemPortas();
  // The start-up words the robot does not know, or that stand where they do not act, each named
  // with the words it knows; and, without a display, a start that will never activate.
  void avisarPalavras();
  void linhaConfiguracao(const QString& linha);
  QHash<QString, int> numerosComoEscritos_;  // setting -> the value used in place of its text
  template <typename T>
  T* guardar(T* controle, bool segredo = false) {
    guardados_.push_back({controle, segredo});
    return controle;
  }

  InicioRobo inicio_;
  TLogsRobo logs_;
  bool headless_ = false;
  bool ativadoUmaVez_ = false;
  bool reconectando_ = false;
  std::atomic<bool> intakeDespertada_{false};
  QStringList telaPendente_;        // screen-log lines not yet on the screen
  QTimer* timerTela_ = nullptr;
  bool monitorSqlAtivo_ = false;
  int ultimoSegundosValido_ = 60;
  std::vector<Guardado> guardados_;
  QStringList concluidos_;
  // The journal of finished commands: read at activation, written whenever it changes (to the
  // disk itself when `duravel`, else as a plain write that only an end of the program must survive).
  // An empty journal is an empty file. Plain writes go through a descriptor kept open, rewritten
  // in place: no file is created or removed for each command.
  void lerConcluidos();
  void gravarConcluidos(bool duravel);
  int fdConcluidos_ = -1;
  // Deletes the rows of a finished command (this robot's); false, with a screen and main-log
  // line, when the delete failed and the command stays in the journal.
  bool apagarConcluido(const QString& comando);
  // Tries every finished command still in the journal; true when none is left.
  bool apagarConcluidos();
  TIndiceLista* indiceLista_ = nullptr;  // lives with the list's model
  // Commands taken from the list since the heap last gave its free memory back to the system:
  // once the list is empty after at least kComandosPorLiberacao of them, it does so again (a single
  // command now and then costs nothing).
  static constexpr int kComandosPorLiberacao = 1000;
  int comandosDesdeLiberacao_ = 0;
  void liberarMemoriaAposRajada();
};

}  // namespace robo
