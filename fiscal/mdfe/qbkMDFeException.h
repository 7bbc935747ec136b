// Exceptions of the MDF-e component, its utility routines, its dataset engine and its DAMDFE
// print data.
//
//   EqbkException          the unit's root; no behaviour of its own;
//   EqbkMDFeBaseException  writes no log line;
//   EqbkMDFeException      and every class below it append one line to "mdfe_exception.log" in
//                          the folder the unit holds, when they are built:
//                            "[time] thread -  class : message" (built with a message: two blanks)
//                            "[time] thread - class : message"  (built with CreateFmt: one blank)
// The folder is set by TqbkMDFe's DiretorioLogErro; while it is empty the program folder is taken
// (and kept) at the first line. The folder is created when missing. A line that cannot be written
// is lost; the exception being built is raised all the same.
#pragma once

#include <string>
#include <string_view>

#include "common/Format.h"
#include "common/LoggedException.h"

namespace fb::mdfe {

// The folder of the exception log (with a final "/"), shared by every component of the process.
void DefinirPastaLogErro(const std::string& pasta);
// The folder held now; empty until set or until the first line is written.
std::string PastaLogErro();
// The log file a line goes to now (the program folder's when no folder is held yet).
std::string ArquivoLogErro();

class EqbkException : public fb::LoggedException {
 protected:
  EqbkException(const char* className, const std::string& msg) : LoggedException(className, msg) {}
};

class EqbkMDFeBaseException : public EqbkException {
 public:
  explicit EqbkMDFeBaseException(const std::string& msg) : EqbkException("EqbkMDFeBaseException", msg) {}

 protected:
  EqbkMDFeBaseException(const char* className, const std::string& msg) : EqbkException(className, msg) {}
};

// Selects the constructor of a formatted message (one blank after the dash in the log line).
struct TMensagemFormatada {};

class EqbkMDFeException : public EqbkMDFeBaseException {
 public:
  explicit EqbkMDFeException(const std::string& msg) : EqbkMDFeException("EqbkMDFeException", msg, false) {}
  EqbkMDFeException(TMensagemFormatada, const std::string& msg) : EqbkMDFeException("EqbkMDFeException", msg, true) {}

 protected:
  EqbkMDFeException(const char* className, const std::string& msg, bool formatada);
};

// An exception of class E whose message is the format filled with the arguments (the "%s %d"
// directives of fb::formatMessage).
template <typename E, typename... Args>
E CreateFmt(std::string_view fmt, const Args&... args) {
  return E(TMensagemFormatada{}, fb::formatMessage(fmt, args...));
}

#define FB_MDFE_EXCEPTION(Name)                                                                   \
  class Name : public EqbkMDFeException {                                                         \
   public:                                                                                        \
    explicit Name(const std::string& msg) : EqbkMDFeException(#Name, msg, false) {}               \
    Name(TMensagemFormatada, const std::string& msg) : EqbkMDFeException(#Name, msg, true) {}     \
  }

FB_MDFE_EXCEPTION(EqbkMDFeVersaoManualException);
FB_MDFE_EXCEPTION(EqbkMDFeSaveConfigException);
FB_MDFE_EXCEPTION(EqbkMDFeXMLInvalidoException);
FB_MDFE_EXCEPTION(EqbkMDFeEnderecoNaoEncontradoException);
FB_MDFE_EXCEPTION(EqbkMDFeCheckParamsException);
FB_MDFE_EXCEPTION(EqbkMDFeEventoCheckParamsException);
FB_MDFE_EXCEPTION(EqbkMDFeTamanhoLoteException);
FB_MDFE_EXCEPTION(EqbkMDFeAssinaturaException);
FB_MDFE_EXCEPTION(EqbkMDFeFalhaEsquemaException);
FB_MDFE_EXCEPTION(EqbkMDFeEventosException);
FB_MDFE_EXCEPTION(EqbkMDFeDataSetException);
FB_MDFE_EXCEPTION(EqbkMDFeArquivoNaoEncontradoException);
FB_MDFE_EXCEPTION(EqbkMDFeGerarXMLDestinatarioException);
FB_MDFE_EXCEPTION(EqbkMDFeTamanhoMaximoException);
FB_MDFE_EXCEPTION(EqbkMDFeTamanhoMinimoException);
FB_MDFE_EXCEPTION(EqbkMDFeCancelarEventoException);
FB_MDFE_EXCEPTION(EqbkMDFeInclusaoDFeEventoException);
FB_MDFE_EXCEPTION(EqbkMDFeXMLEventoDestinatarioException);
FB_MDFE_EXCEPTION(EqbkMDFeEncerrarEventoException);
FB_MDFE_EXCEPTION(EqbkMDFeTipoOperacaoXMLDestinatarioException);
FB_MDFE_EXCEPTION(EqbkMDFeEnviarMDFeException);
FB_MDFE_EXCEPTION(EqbkMDFeChavesTemporariasException);
FB_MDFE_EXCEPTION(EqbkMDFeReportException);
FB_MDFE_EXCEPTION(EqbkMDFeChecaCertificadoException);
FB_MDFE_EXCEPTION(EqbkMDFeCheckConfigException);
FB_MDFE_EXCEPTION(EqbkMDFeDirNotFoundException);

#undef FB_MDFE_EXCEPTION

}  // namespace fb::mdfe
