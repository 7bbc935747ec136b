// postwick: sends one NF-e e-mail job for the robot and prints one line on standard output,
// "Email enviado com sucesso" (exit code 0) or "Erro durante envio | <message> | <class>" (exit
// code 1). Nothing else reaches standard output or standard error, which the robot points at one
// file of the job and reads once the program has ended. The program's folder is the robot's home:
// FISCOBOT_HOME, else the executable's folder.
#include <QGuiApplication>
#include <QtGlobal>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "common/LoggedException.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "mailprogram/uNFeEmailEnvio.h"
#include "mailprogram/uPostwickParams.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstUtils.h"
#include "platform/server/PlatformSettings.h"

namespace {

void semMensagens(QtMsgType, const QMessageLogContext&, const QString&) {}

// The result line must stay one line, whatever a message holds.
std::string umaLinha(const std::string& texto) {
  std::string t = fb::replaceAll(texto, "\r\n", " ");
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  return t;
}

std::string nomeDoTipo(const std::type_info& tipo) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(tipo.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && nome ? nome.get() : tipo.name();
}

std::string linhaDeErro(const std::string& mensagem, const std::string& classe) {
  return "Erro durante envio | " + umaLinha(mensagem) + " | " + umaLinha(classe);
}

// Reads the job, configures the sender and sends; the result line.
bool executar(const std::filesystem::path& home, std::string& linha) {
  try {
    postwick::RNFeEmailSettings configuracao;
    postwick::RPostwickArgumentos argumentos;
    postwick::TPostwickParams::Carregar((home / "Postwick").string() + "/", configuracao, argumentos);
    postwick::TNFeEmailEnvio::New()
        ->SetParametro(1, argumentos.XML)
        .SetParametro(2, argumentos.DirXML)
        .SetParametro(3, argumentos.DirRTM)
        .SetParametro(4, argumentos.ArquivoRTM)
        .SetConfiguracao(5, configuracao)
        .Enviar();
    linha = postwick::kLinhaEnviado;
    return true;
  } catch (const fb::LoggedException& e) {
    linha = linhaDeErro(e.message(), e.className());
  } catch (const fb::platform::EKarstError& e) {
    linha = linhaDeErro(e.what(), "EKarstError");
  } catch (const std::exception& e) {
    linha = linhaDeErro(e.what(), nomeDoTipo(typeid(e)));
  } catch (...) {
    linha = linhaDeErro("Erro desconhecido", "Exception");
  }
  return false;
}

void escrever(int fd, const std::string& texto) {
  std::size_t feito = 0;
  while (feito < texto.size()) {
    ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    feito += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output is kept for the result line; Qt, fonts and libraries write nowhere.
  const int saida = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC); nulo >= 0) {
    ::dup2(nulo, 1);
    ::dup2(nulo, 2);
    if (nulo > 2) ::close(nulo);  // started with 1 or 2 closed, it took that place
  }
  qInstallMessageHandler(semMensagens);

  // Every argument belongs to the job: neither the home nor Qt takes any of them.
  std::vector<std::string> argumentos(argv + (argc > 0 ? 1 : 0), argv + argc);
  postwick::TPostwickParams::DefinirLinhaComando(argumentos);
  const char* const soPrograma[] = {argc > 0 ? argv[0] : "postwick", nullptr};
  const std::filesystem::path home = fb::resolveHome(1, soPrograma);

  fb::platform::configurePlatformForHome(home);

  // No display is needed: the DANFE is drawn offscreen. Without a runtime folder of the session
  // Qt would make one in the system's temporary folder and leave it there: this run's own goes
  // in the layer's private temporary folder and is removed at the end.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fb::platform::ScratchFolder pastaExecucao("qt");
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r == nullptr || *r == '\0') {
    try {
      ::setenv("XDG_RUNTIME_DIR", pastaExecucao.path().c_str(), 1);
    } catch (const std::exception&) {
      // Qt makes its own folder.
    }
  }
  int qtArgc = 1;
  char* qtArgv[] = {const_cast<char*>(soPrograma[0]), nullptr};
  QGuiApplication app(qtArgc, qtArgv);

  // The component's error log: without its folder every line of this program would be lost.
  std::error_code ec;
  std::filesystem::create_directories(home / "LogErro", ec);
  fb::report::installReportRenderer(home);
  fb::nfe::RegistrarDanfeNFe();

  std::string linha;
  const bool enviado = executar(home, linha);
  if (saida >= 0) {
    escrever(saida, linha + "\n");
    ::close(saida);
  }
  return enviado ? 0 : 1;
}
