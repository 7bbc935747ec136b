// The robot program: one main window, headless when QT_QPA_PLATFORM=offscreen, stopped by
// SIGTERM or SIGINT as "Cancelar" and "Sair" would stop it.
#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "robot/processor/Instalacao.h"
#include "robot/processor/nfe/EventosNFe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "robot/processor/cle/ProcessarCLe.h"
#include "robot/processor/mdfe/EventosMDFe.h"
#include "robot/processor/mdfe/ImpressaoMDFe.h"
#include "robot/processor/cte/EventosCTe.h"
#include "robot/processor/cte/ImpressaoCTe.h"
#include "robot/processor/cte/ProcessarCTe.h"
#include "robot/processor/nfse/ProcessarNFSe.h"
#include "robot/processor/nfse/EventosNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/report/ReportRenderer.h"
#include "robot/AGENTE_V05.h"
#include "robot/db/FalhasSqlite.h"

#include <QApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int sinalFd[2] = {-1, -1};

// What --help prints, and what an unknown option is refused with.
const char* const kUso =
    "Uso: fiscobot [--home PASTA] [AUTO | REINICIALIZAR] [INICIALIZAR=AUTO]\n"
    "     fiscobot --help\n"
    "\n"
    "O robô dos documentos fiscais eletrônicos (NF-e, CT-e, MDF-e, NFS-e, CL-e, GNRE): recebe os\n"
    "comandos do ERP pelas suas portas, envia os documentos aos serviços das autoridades, grava as\n"
    "respostas nas tabelas do ERP, imprime e envia os e-mails.\n"
    "\n"
    "Opções:\n"
    "  --home PASTA, --home=PASTA  a pasta do robô (veja abaixo)\n"
    "  -h, --help                  mostra este texto e sai\n"
    "Palavras:\n"
    "  AUTO              (a primeira palavra) ativa o robô ao iniciar, como o botão \"Ativar\"\n"
    "  REINICIALIZAR     (a primeira palavra) espera 8 segundos e ativa, lendo de novo os comandos\n"
    "                    que ficaram gravados; é a palavra com que o robô se reinicia\n"
    "  INICIALIZAR=AUTO  (entre as cinco primeiras) tenta de novo as conexões com os bancos de\n"
    "                    dados, a cada 3 segundos, até que respondam\n"
    "\n"
    "A pasta do robô é a de --home, senão a da variável de ambiente FISCOBOT_HOME, senão a pasta do\n"
    "programa. Uma pasta que não existe é criada, e o robô diz na tela e no log principal que a\n"
    "criou e que nela não há arquivo de configurações. Um só robô roda em cada pasta.\n"
    "\n"
    "Num servidor sem tela:\n"
    "  QT_QPA_PLATFORM=offscreen fiscobot --home /srv/fiscobot AUTO\n"
    "roda o robô sem janela; o log da tela vai para a saída padrão. SIGTERM e SIGINT param o robô\n"
    "como \"Cancelar\" e \"Sair\".\n"
    "\n"
    "Arquivos na pasta do robô:\n"
    "  fiscobot.ini                 as configurações da página (seção [TFAgente]), em UTF-8 ou\n"
    "                               Windows-1252; as portas do robô (Edit14, Edit21) não têm valor padrão\n"
    "  fiscobot.segredos.ini        as senhas da página, legível só pelo usuário do robô\n"
    "  Configuracao.ini             configurações gerais (seções GERAL, Plataforma, ...), só lido\n"
    "  Mensagemcorpo.inf            o corpo do e-mail da NF-e\n"
    "  fiscobot.db                  o banco de dados embutido, quando não há SQL Server\n"
    "  Log_fiscobot.txt             o log principal (a linha mais nova por último, em Windows-1252)\n"
    "  logComandos.log, logErroConexao.log e os demais logs\n"
    "  LogParametros_fiscobot.xml   o relatório das configurações\n"
    "  fiscobot.lock                a trava de um robô por pasta\n"
    "e as pastas dos documentos (XML, PDF) e dos modelos de impressão.\n";

// The options Qt's application object takes itself (with one dash or two), and whether the next
// word is the option's value.
bool opcaoDoQt(std::string_view a, bool* comValor) {
  static constexpr std::string_view comValorQt[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                    "qwindowgeometry", "geometry", "qwindowicon", "icon",
                                                    "qwindowtitle", "title", "display", "style", "stylesheet",
                                                    "session"};
  static constexpr std::string_view semValorQt[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  a.remove_prefix(a.starts_with("--") ? 2 : 1);
  const std::size_t igual = a.find('=');
  const std::string_view nome = a.substr(0, igual);
  *comValor = false;
  if (std::find(std::begin(comValorQt), std::end(comValorQt), nome) != std::end(comValorQt)) {
    *comValor = igual == std::string_view::npos;
    return true;
  }
  if (nome == "qmljsdebugger") return true;
  return igual == std::string_view::npos && std::find(std::begin(semValorQt), std::end(semValorQt), nome) != std::end(semValorQt);
}

// The command line before anything is created: --help prints the usage and ends the program with
// 0, an unknown option (or --home without its folder) is refused with the usage on standard error
// and 2; otherwise -1 and the robot starts. The words it does not know stay for the window.
int verificarArgumentos(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUso, stdout);
      return 0;
    }
    if (a == "--home" || a == "--home=") {
      if (a == "--home" && ++i < argc) continue;
      std::fprintf(stderr, "fiscobot: a opção --home precisa de uma pasta\n\n%s", kUso);
      return 2;
    }
    bool comValor = false;
    if (!a.starts_with("-") || a.size() == 1 || a.starts_with("--home=")) continue;
    if (opcaoDoQt(a, &comValor)) {
      i += comValor ? 1 : 0;
      continue;
    }
    std::fprintf(stderr, "fiscobot: opção desconhecida: %s\n\n%s", argv[i], kUso);
    return 2;
  }
  return -1;
}

// Why the home's lock could not be taken: a lock another robot holds (its process), a folder the
// robot's user may not write (the user and the folder's owner), a read-only file system, or the
// system's own error; a lock file left by a process that is gone and could not be removed is said
// as such.
QString travaNaoTomada(QLockFile& trava, const std::filesystem::path& home) {
  const QString pasta = QString::fromStdString(home.string());
  const QString arquivo = QString::fromStdString((home / "fiscobot.lock").string());
  qint64 pid = 0;
  QString maquina, aplicativo;
  const bool comDono = trava.error() == QLockFile::LockFailedError && trava.getLockInfo(&pid, &maquina, &aplicativo);
  if (comDono && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
    return "outro robô (processo " + QString::number(pid) + ") já usa a pasta " + pasta;
  const int erro = robo::db::errnoAoCriarEm(pasta);
  if (erro == EROFS)
    return "a pasta " + pasta + " está num sistema de arquivos somente leitura: o robô não pode criar nela a trava "
           "fiscobot.lock, nem os seus logs e o seu banco; confira o disco e monte-o de novo para gravação";
  if (erro == EACCES || erro == EPERM) {
    struct stat st {};
    QString dono;
    if (::stat(home.c_str(), &st) == 0) {
      const passwd* p = ::getpwuid(st.st_uid);
      dono = p && p->pw_name ? QString::fromLocal8Bit(p->pw_name) : "uid " + QString::number(st.st_uid);
    }
    return "o usuário do robô (" + robo::db::usuarioDoProcesso() + ") não tem direito de gravação na pasta " + pasta +
           (dono.isEmpty() ? QString() : " (dona: " + dono + ")") +
           ", onde ficam a trava fiscobot.lock, os logs e o banco; dê a ele esse direito (chown ou chmod) ou inicie o "
           "robô com o usuário dono da pasta";
  }
  if (comDono)
    return "a trava " + arquivo + " ficou de um processo que não roda mais (processo " + QString::number(pid) +
           ") e não pôde ser removida; apague-a";
  return "a trava " + arquivo + " não pôde ser criada: " +
         (erro != 0 ? QString::fromLocal8Bit(std::strerror(erro)) + " (erro " + QString::number(erro) + ")"
                    : QString("erro desconhecido"));
}

void aoSinal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(sinalFd[0], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the windowing layer, which without a display would end the program.
  if (const int saida = verificarArgumentos(argc, argv); saida >= 0) return saida;
  QApplication app(argc, argv);

  robo::InicioRobo inicio;
  inicio.home = fb::resolveHome(argc, argv);
  std::error_code ec;
  // A home that does not exist is made (a first start needs it); the window says so, since a
  // mistyped --home or FISCOBOT_HOME gives an empty robot.
  inicio.homeCriada = std::filesystem::create_directories(inicio.home, ec);
  if (::chdir(inicio.home.c_str()) != 0) {
    std::fprintf(stderr, "fiscobot: não foi possível usar a pasta %s\n", inicio.home.c_str());
    return 1;
  }
  inicio.programa = QCoreApplication::applicationFilePath();
  inicio.exe = QFileInfo(inicio.programa).fileName();
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--home") {
      ++i;
      continue;
    }
    if (args[i].startsWith("--home=")) continue;
    inicio.argumentos << args[i];
  }
  // One robot per home: a second one would share its settings, logs and database. A robot
  // started by a restart waits for the one that started it to end.
  QLockFile trava(QString::fromStdString((inicio.home / "fiscobot.lock").string()));
  trava.setStaleLockTime(0);
  const bool reinicio = !inicio.argumentos.isEmpty() && inicio.argumentos.first() == "REINICIALIZAR";
  if (!trava.tryLock(reinicio ? 60000 : 0)) {
    std::fprintf(stderr, "fiscobot: %s; este não foi iniciado\n", travaNaoTomada(trava, inicio.home).toUtf8().constData());
    return 1;
  }
  // Printing: the print engine serves every outside-server object of the process, the NF-e
  // components print their DANFE through its front, and the built-in layouts missing from the
  // home are written there.
  fb::report::installReportRenderer(inicio.home);
  fb::nfe::RegistrarDanfeNFe();
  // The NFS-e command collections, before any NFS-e command runs.
  fb::nfse::RegistrarColecoesNFSe();
  try {
    fb::nfe::InstalarLayoutsNFe(inicio.home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fiscobot: modelos de impressão não instalados em %s: %s\n", inicio.home.c_str(), e.what());
  }
  // The MDF-e schema folders (MDF/Esquemas/3.00a and 3.00) with their mapping files, linked to the
  // official package of the schemas folder this build was made with.
  try {
    fb::mdfe::InstalarArquivosMDFe(inicio.home.string(), FISCO_SCHEMAS_DIR);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fiscobot: esquemas do MDF-e não instalados em %s: %s\n", inicio.home.c_str(), e.what());
  }

  const QString plataforma = QGuiApplication::platformName();
  inicio.ecoTela = plataforma == "offscreen" || plataforma == "minimal";

  robo::TFAgente janela(inicio);
  const auto nfe = robo::InstalarFluxoNFe(janela);
  const auto eventosNfe = robo::InstalarEventosNFe(janela, nfe);
  const auto mdfe = robo::InstalarFluxoMDFe(janela);
  robo::InstalarEventosMDFe(janela, mdfe);
  robo::InstalarImpressaoMDFe(janela, mdfe, nfe);
  robo::InstalarFluxoCLe(janela);
  const auto cte = robo::InstalarFluxoCTe(janela);
  robo::InstalarCartaCorrecaoCTe(*eventosNfe, robo::InstalarEventosCTe(janela, cte));
  robo::InstalarImpressaoCTe(janela, cte, nfe);
  const auto nfse = robo::InstalarFluxoNFSe(janela);
  robo::InstalarImpressaoNFSe(janela, nfse, nfe->EnvioEmail());

  // Signals reach the event loop through a socket pair, so the stop runs on the GUI thread.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sinalFd) == 0) {
    auto* notificador = new QSocketNotifier(sinalFd[1], QSocketNotifier::Read, &janela);
    QObject::connect(notificador, &QSocketNotifier::activated, &janela, [&janela] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(sinalFd[1], &c, 1);
      janela.pararPorSinal();
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }

  // Without a display nobody sees the window: it is never shown, so that nothing of it is laid out
  // or painted while commands run (its screen log goes to standard output).
  if (!inicio.ecoTela) janela.show();
  QTimer::singleShot(0, &janela, [&janela] { janela.FormActivate(); });
  return app.exec();
}
