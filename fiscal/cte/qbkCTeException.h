// Exceptions of the CT-e component, its events, document dataset, utilities and print data.
//
// Three roots:
//   EqbkCTeBaseException     writes no log line;
//   EqbkCTeException         appends "[time] thread - class : message" to "cte_exception.log";
//   EqbkCTeEventosException  (a EqbkCTeException) appends it to "cteeventos_exception.log".
// The folder is the raising component's DiretorioLogErro, or the program folder when empty; the
// folder text and the file name are joined as they are (a folder without its final separator
// puts a glued name beside it). A line that cannot be written (a missing folder, a full disk) is
// lost; the exception being built is raised all the same. Lines are appended whole, one write
// each, under the process-wide lock of fb::appendFile.
#pragma once

#include "common/Format.h"
#include "common/LoggedException.h"

#include <string>
#include <string_view>

namespace fb::cte {

// The program folder with a final "/" (the outside-server settings' program folder, read when
// called).
std::string DiretorioPrograma();

class EqbkCTeBaseException : public fb::LoggedException {
 public:
  explicit EqbkCTeBaseException(const std::string& msg) : LoggedException("EqbkCTeBaseException", msg) {}

 protected:
  EqbkCTeBaseException(const char* className, const std::string& msg) : LoggedException(className, msg) {}
};

class EqbkCTeException : public EqbkCTeBaseException {
 public:
  explicit EqbkCTeException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkCTeException("EqbkCTeException", msg, logFolder) {}

  // The family's log file name.
  const std::string& LogFileName() const noexcept { return logFileName_; }

 protected:
  EqbkCTeException(const char* className, const std::string& msg, const std::string& logFolder,
                   const char* logFileName = "cte_exception.log");

 private:
  std::string logFileName_;
};

class EqbkCTeEventosException : public EqbkCTeException {
 public:
  explicit EqbkCTeEventosException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkCTeEventosException("EqbkCTeEventosException", msg, logFolder) {}

 protected:
  EqbkCTeEventosException(const char* className, const std::string& msg, const std::string& logFolder)
      : EqbkCTeException(className, msg, logFolder, "cteeventos_exception.log") {}
};

// An exception of class E whose message is the format filled with the arguments (the "%s %d"
// directives of fb::formatMessage; a missing argument raises, a "%" in a value stays as it is).
template <typename E, typename... Args>
E CreateFmt(std::string_view fmt, const std::string& logFolder, const Args&... args) {
  return E(fb::formatMessage(fmt, args...), logFolder);
}

// CT-e family ("cte_exception.log").
FB_EXCEPTION_CLASS(EqbkCTeAddressException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeCheckParams, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeMaxSizeException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkChaveCTeException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeXmlTomadorServico, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeVersaoManualException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeEnvioEmail, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeFileNotFoundException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeDataSetError, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeDataSetNaoEncontradoException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeNotaCanceladaDestinatario, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeLoadLogCancelamento, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeDuplicidadeCTeLote, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeSchemaValidationException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeDirNotFoundException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeConfigINIException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeTemplateNotFoundException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeCertStoreException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeSignatureException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeLogException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeSchemaNotFoundException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCteObterNotaIDException, EqbkCTeException);
// The print data of the DACTE and of the CC-e.
FB_EXCEPTION_CLASS(EqbkCTeReportException, EqbkCTeException);
FB_EXCEPTION_CLASS(EqbkCTeQuebraDeLinhaException, EqbkCTeException);
// The events component's check of an EPEC's service taker.
FB_EXCEPTION_CLASS(EqbkCTeEpecException, EqbkCTeException);
// The document dataset's facet check (fb::cte::EqbkDataSetException, not the NF-e class).
FB_EXCEPTION_CLASS(EqbkDataSetException, EqbkCTeException);

// Events family ("cteeventos_exception.log").
FB_EXCEPTION_CLASS(EqbkCTeEventosCNPJCPFInvalidException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeEventosTpEmisInvalidException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeEventosLoteEPECException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeAssinarEventoException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeCCeException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeXMLInvalidoException, EqbkCTeEventosException);
FB_EXCEPTION_CLASS(EqbkCTeChecaCertificadoException, EqbkCTeEventosException);

// The fixed messages of the classes raised with one text.
inline constexpr const char* kMsgChaveSomenteNumeros = "A Chave deve ser composta apenas por Números";
inline constexpr const char* kMsgVersaoManualNaoSuportada =
    "Versão do Manual informada: %s não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a";
inline constexpr const char* kMsgArquivoLogNaoExiste = "Arquivo de Log %s não existe.";
inline constexpr const char* kMsgDuplicidadeCTeLote = "Não é Possível Assinar um Lote com CTe´s Iguais.";
inline constexpr const char* kMsgTemplateNaoEncontrado = "Arquivo de template não encontrado: %s";
inline constexpr const char* kMsgDiretorioLog = "Diretório de log não pode ser criado ou está vazio: %s";
inline constexpr const char* kMsgPastaEsquemaInvalida = "Invalid Schema Folder %s. Directory doesn´t exist.";
inline constexpr const char* kMsgIdNaoEncontrado =
    "Não foi possível encontrar o ID da Nota, formato do ID no arquivo não está correto";
inline constexpr const char* kMsgQuebraDeLinha = "Erro durante o tratamento de quebra de linha: %s - %s";
inline constexpr const char* kMsgToma03Invalido = "Campo inválido para toma03 (campo \"toma_36\")";
inline constexpr const char* kMsgConteudoInvalido = "Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s";
inline constexpr const char* kMsgServidorNaoDefinido = "Servidor para %s não definido no arquivo: %s";
inline constexpr const char* kMsgTomadorDocumentoInvalido = "Campo CPF/CNPJ do tomador é inválido ou inexistente.";
inline constexpr const char* kMsgEpecTpEmis = "Para emissão EPEC o campo tpEmis deve ser igual a 4";
inline constexpr const char* kMsgEpecLote = "Não é possível enviar EPEC em lote";
inline constexpr const char* kMsgEventoSemId = "Campo Id não encontrado para o Evento";
inline constexpr const char* kMsgXmlInvalido = "XML inválido";

}  // namespace fb::cte
