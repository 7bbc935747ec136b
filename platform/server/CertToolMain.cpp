// fisco-certificados: imports A1 certificates (PKCS#12) into the certificate store and lists it,
// with the certificates of the smart cards and tokens of a PKCS#11 module beside them. The
// password is read from the terminal (without echo) or from the first line of the standard input,
// never from the command line, where other users could see it.
#include <cstring>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "common/Format.h"
#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"
#include "platform/server/Pkcs11Token.h"
#include "platform/server/PlatformSettings.h"

namespace {

const char* kUsage =
    "Uso:\n"
    "  fisco-certificados importar ARQUIVO.pfx [--home PASTA] [--repositorio PASTA]\n"
    "  fisco-certificados listar [--home PASTA] [--repositorio PASTA] [--modulo ARQUIVO.so] [--token ROTULO]\n"
    "  fisco-certificados remover IMPRESSÃO_DIGITAL [--home PASTA] [--repositorio PASTA]\n"
    "\n"
    "O repositório padrão é a pasta \"certificados\" da pasta do robô (--home, FISCOBOT_HOME ou a\n"
    "pasta do programa). A senha do arquivo é pedida no terminal ou lida da primeira linha da\n"
    "entrada padrão. O certificado e a chave ficam no repositório legíveis apenas pelo usuário.\n"
    "\n"
    "\"listar\" mostra também os certificados dos cartões e tokens (A3) presentes no módulo PKCS#11\n"
    "indicado (padrão: o do OpenSC, quando instalado), com token, módulo, titular e validade;\n"
    "--token limita a lista a um token (rótulo ou série). Listar não pede o PIN.\n";

// Reads one line, with the prompt on standard error so that standard output carries results alone.
// Piped input gets no prompt and skips the terminal calls, which need a real terminal.
std::string readPassword() {
  std::string pw;
  if (isatty(STDIN_FILENO)) {
    std::cerr << "Senha do certificado: " << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    // Clearing ECHO alone leaves line editing on, so backspace still works while typing.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::getline(std::cin, pw);
    // The saved settings must go back before returning, or the shell would be left without echo.
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  } else {
    std::getline(std::cin, pw);
  }
  // A line piped from a file with CRLF endings keeps its carriage return, which would count as
  // part of the password.
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  return pw;
}

}  // namespace

// Parses the arguments, applies the folder options to the process settings, then runs one command.
// The exit code is 0 on success or help, 1 when a command fails with an EKarstError or finds
// nothing to remove, and 2 with the usage text for a wrong command line.
int main(int argc, char** argv) {
  using namespace fb::platform;
  std::string command, argument, store, home, module, token;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Options may stand before or after the command. The i + 1 < argc test keeps argv[++i] on a
    // real value.
    if ((a == "--repositorio" || a == "--home" || a == "--modulo" || a == "--token") && i + 1 < argc) {
      (a == "--home" ? home : a == "--repositorio" ? store : a == "--modulo" ? module : token) = argv[++i];
    } else if (command.empty()) {
      command = a;
    } else if (argument.empty()) {
      argument = a;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  PlatformSettings settings = currentPlatformSettings();
  // Relative folders are taken against the current directory, and options left out keep the
  // current settings. This has to come before effectiveCertStoreDir(), which gives the store
  // folder from these settings.
  if (!home.empty()) settings.homeDir = std::filesystem::absolute(home);
  if (!store.empty()) settings.certStoreDir = std::filesystem::absolute(store);
  setPlatformSettings(settings);
  CertificateStore repo(settings.effectiveCertStoreDir());
  try {
    if (command == "importar" && !argument.empty()) {
      std::string pw = readPassword();
      auto e = repo.importPkcs12(fb::toPosixPath(argument), pw);
      OPENSSL_cleanse(pw.data(), pw.size());
      std::cout << "Certificado importado: " << e.name << "\n"
                << "Válido até: " << fb::formatDateTime("dd/mm/yyyy hh:nn:ss", e.notAfter) << "\n"
                << "Impressão digital: " << e.thumbprint << "\n";
      return 0;
    }
    if (command == "listar") {
      for (const auto& e : repo.list())
        std::cout << e.name << "\t" << fb::formatDateTime("dd/mm/yyyy", e.notAfter) << "\t" << e.thumbprint
                  << (e.hasPrivateKey ? "" : "\t(sem chave privada)") << "\n";
      // The --modulo option wins over the default module; with neither, the path is empty and the
      // list ends with the store's certificates. The store is printed first, so a module that
      // fails does not hide it.
      const std::filesystem::path modulo = module.empty() ? defaultPkcs11Module() : std::filesystem::absolute(module);
      if (!modulo.empty())
        for (const auto& t : listTokenCertificates(modulo, token))
          std::cout << t.name << "\t" << fb::formatDateTime("dd/mm/yyyy", t.notAfter) << "\t" << t.thumbprint << "\t"
                    << t.place() << "\t" << t.subject << ", válido de " << fb::formatDateTime("dd/mm/yyyy", t.notBefore)
                    << "\n";
      return 0;
    }
    if (command == "remover" && !argument.empty()) {
      if (!repo.remove(argument)) {
        std::cerr << "Certificado não encontrado no repositório: " << argument << "\n";
        return 1;
      }
      return 0;
    }
  } catch (const EKarstError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
