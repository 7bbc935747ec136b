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

#include <QApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int sinalFd[2] = {-1, -1};

void aoSinal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(sinalFd[0], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  robo::InicioRobo inicio;
  inicio.home = fb::resolveHome(argc, argv);
  std::error_code ec;
  std::filesystem::create_directories(inicio.home, ec);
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
    qint64 pid = 0;
    QString maquina, aplicativo;
    trava.getLockInfo(&pid, &maquina, &aplicativo);
    std::fprintf(stderr, "fiscobot: outro robô (processo %lld) já usa a pasta %s; este não foi iniciado\n",
                 static_cast<long long>(pid), inicio.home.c_str());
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
