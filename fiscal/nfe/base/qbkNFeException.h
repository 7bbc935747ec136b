// Exceptions of the NF-e component, its events, utilities and document model.
//
// EqbkException is the root; building one sets the message and, for the two logging families,
// appends one line "[time] thread - class : message" to the family's log file in the folder the
// raising code names (its DiretorioLogErro; empty: the program's folder):
//   EqbkNFeException        -> "nfe_exception.log"
//   EqbkNFeEventosException -> "nfeeventos_exception.log"
// The folder text and the file name are joined as they are (callers pass folders that end with a
// separator). A line that cannot be written is lost; the exception is raised all the same.
#pragma once

#include "common/Format.h"
#include "common/LoggedException.h"

#include <string>
#include <string_view>

namespace fb::nfe {

// The program's folder, with a trailing "/": the program folder of the outside-server layer's
// settings (the robot sets it at start-up; the executable's folder by default).
std::string DiretorioPrograma();

class EqbkException : public fb::LoggedException {
 public:
  // Writes no log line: the root has no log file of its own.
  explicit EqbkException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkException("EqbkException", msg, logFolder, "") {}

  // The log file name of the exception's family ("" for the root).
  const std::string& LogFileName() const noexcept { return logFileName_; }

 protected:
  EqbkException(const char* className, const std::string& msg, const std::string& logFolder,
                const char* logFileName);

 private:
  std::string logFileName_;
};

// The family roots. Every other class is declared with FB_EXCEPTION_CLASS below one of them.
class EqbkNFeException : public EqbkException {
 public:
  explicit EqbkNFeException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkException("EqbkNFeException", msg, logFolder, "nfe_exception.log") {}

 protected:
  EqbkNFeException(const char* cls, const std::string& msg, const std::string& logFolder)
      : EqbkException(cls, msg, logFolder, "nfe_exception.log") {}
};

class EqbkNFeEventosException : public EqbkException {
 public:
  explicit EqbkNFeEventosException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkException("EqbkNFeEventosException", msg, logFolder, "nfeeventos_exception.log") {}

 protected:
  EqbkNFeEventosException(const char* cls, const std::string& msg, const std::string& logFolder)
      : EqbkException(cls, msg, logFolder, "nfeeventos_exception.log") {}
};

// Builds an exception of class E with a formatted message (the "%s %d" directives of
// fb::formatMessage): CreateFmt<EqbkNFeCheckParams>("Campo %s", folder, nome).
template <typename E, typename... Args>
E CreateFmt(std::string_view fmt, const std::string& logFolder, const Args&... args) {
  return E(fb::formatMessage(fmt, args...), logFolder);
}

// NF-e family ("nfe_exception.log").
FB_EXCEPTION_CLASS(EqbkNFeConfigException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeVersaoEsquemaException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeSchemaValidationException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeReportNotFoundException, EqbkNFeException);
// Failures of the print data (a note that may not be printed, a missing template).
FB_EXCEPTION_CLASS(EqbkNFeReportException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeLogNotFoundException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeAddressException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeMaxSizeException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeEnviarNotaDestinatarioException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeCheckParams, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeXmlDestinatario, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeNotaCanceladaDestinatario, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeEnviarNotaCanceladaDestinatario, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeEnviarManifestacaoDestinatario, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeVersaoManualException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFEConvertDateException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeCheckTXT, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkChaveNFeException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeIDInutilizacao, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeRuleException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeModoOperacaoException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeDirNotFoundException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeDataSetException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkDataSetException, EqbkNFeDataSetException);
FB_EXCEPTION_CLASS(EqbkDataSetLoadTemplateException, EqbkNFeDataSetException);
FB_EXCEPTION_CLASS(EqbkDataSetFileNotFoundException, EqbkNFeDataSetException);
FB_EXCEPTION_CLASS(EqbkNfeDataSetConfigException, EqbkNFeDataSetException);
FB_EXCEPTION_CLASS(EqbkDataSetFieldNotFoundException, EqbkNFeDataSetException);
FB_EXCEPTION_CLASS(EqbkNFeDPecException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeGerarIdCCeException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeExportarPreverDanfeException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkSoapException, EqbkNFeException);
// The service could not be reached or gave no reply of its own (connection, TLS, time-out, an
// HTTP error status, a 200 that is no reply): the call may be tried again later.
FB_EXCEPTION_CLASS(EqbkNFeComunicacaoException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkFileNotFoundException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkCheckParams, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkTemplateNotFoundException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkLogException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkSchemaValidationException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkCertStoreException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkSignatureException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkConfigINIException, EqbkNFeException);
FB_EXCEPTION_CLASS(EqbkNFeDeprecatedException, EqbkNFeException);

// Events family ("nfeeventos_exception.log").
FB_EXCEPTION_CLASS(EqbkNFeEventosCNPJInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosCPFInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosCNPJCPFInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosFusoHorarioInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosDataHoraInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosChaveInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosJustificativaInvalidException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosTipoEventoException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkNFeEventosNumeroProtException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventosException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoCheckParams, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoFileNotFoundException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoXmlDestinatario, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoMaxSizeException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoInvalidSigner, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventosAddressException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoLogNotFoundException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkEventoRetException, EqbkNFeEventosException);
FB_EXCEPTION_CLASS(EqbkCCeReportException, EqbkNFeEventosException);

}  // namespace fb::nfe
