/*
 * Small helpers the e-mail senders share, each working only on its arguments: file bytes to
 * Base64, port text to number, exception to class name.
 */
#include "robot/processor/shared/EnvioEmail.h"

#include "common/Digest.h"
#include "common/Paths.h"
#include "robot/ERobo.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace robo {

QString IEnvioEmail::ArquivoParaBase64(const std::filesystem::path& arquivo) {
  return QString::fromStdString(fb::base64Encode(fb::readFile(arquivo)));
}

int PortaSmtp(const ParametrosPagina& par) {
  bool ok = false;
  const int porta = par.portaSmtp.trimmed().toInt(&ok);
  if (!ok) throw ERobo("Porta SMTP (Edit3): '" + par.portaSmtp + "' is not a valid integer value");
  return porta;
}

QString NomeClasseExcecao(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc, hence the copy into `r` before std::free.
  char* n = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  QString r = status == 0 && n ? QString::fromLatin1(n) : QString::fromLatin1(typeid(e).name());
  std::free(n);
  // "fb::xml::XmlError" has its last "::" at 7, so mid(9) leaves "XmlError".
  const int i = r.lastIndexOf("::");
  return i >= 0 ? r.mid(i + 2) : r;
}

}  // namespace robo
