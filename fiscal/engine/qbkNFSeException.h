// Exceptions of the NFS-e units and of the XML and dataset engine.
//
// EqbkException is the root: it carries the message and writes nothing. Building an exception of
// the EqbkNFSeException branch also appends one line
//   "[dd/mm/yyyy hh:nn:ss:zzz] <thread id> - <class> : <message>"
// to "nfse_exception.log" in the unit's error-log folder (SetNFSeErrorLogFolder; empty: the
// program folder; a folder set but missing is created with its parents). A line that cannot be
// written is lost; the exception is raised all the same.
//
// Every class of the family is declared with FB_EXCEPTION_CLASS, so the line names the class
// actually raised and callers catch by class. The folder argument of the constructors overrides
// the unit's folder for that one exception; the components leave it empty.
#pragma once

#include "common/Format.h"
#include "common/LoggedException.h"
#include "common/SecretMask.h"

#include <exception>
#include <string>
#include <string_view>

namespace fb::engine {

// The unit-wide error-log folder of the NFS-e family (the component's DiretorioLogErro sets it).
// Safe to call from any thread.
void SetNFSeErrorLogFolder(std::string folder);
std::string NFSeErrorLogFolder();

// Where a command puts its secrets (passwords, keys, tokens, digests of them) into its requests:
// the element, attribute, form field, JSON member or header that carries each (common/SecretMask.h).
// While a place is registered, every request and reply log, every exception message of the family
// and its line in "nfse_exception.log" carry kMascaraSegredo as the value at that place, whatever
// the value became on its way (escaped, stripped of accents, encoded); every other byte stays, so
// a date or a number with the secret's digits, another field with the same value and the markup
// around it read as they were sent. What goes to the peer is unchanged. A message that quotes a
// secret outside such a place is not masked: the code that writes it puts kMascaraSegredo there
// itself. Registrations live until the outermost TqbkEscopoSegredosNFSe of the thread ends (a
// command run opens one). Safe to call from any thread.
inline constexpr const char* kMascaraSegredo = "********";
void RegistrarSegredoNFSe(const fb::SecretPlace& aLocal);
// The text with the value at every registered place masked.
std::string MascararSegredosNFSe(std::string_view texto);
class TqbkEscopoSegredosNFSe {
 public:
  TqbkEscopoSegredosNFSe();
  ~TqbkEscopoSegredosNFSe();
  TqbkEscopoSegredosNFSe(const TqbkEscopoSegredosNFSe&) = delete;
  TqbkEscopoSegredosNFSe& operator=(const TqbkEscopoSegredosNFSe&) = delete;
};

class EqbkException : public fb::LoggedException {
 public:
  explicit EqbkException(const std::string& message, const std::string& logFolder = std::string())
      : EqbkException("EqbkException", message, logFolder) {}

 protected:
  EqbkException(const char* className, const std::string& message, const std::string& logFolder)
      : EqbkException(className, message, logFolder, std::string()) {}
  // A branch that keeps a log passes its file name.
  EqbkException(const char* className, const std::string& message, const std::string& logFolder,
                const std::string& logFileName);
};

class EqbkNFSeException : public EqbkException {
 public:
  explicit EqbkNFSeException(const std::string& message, const std::string& logFolder = std::string())
      : EqbkNFSeException("EqbkNFSeException", message, logFolder) {}

 protected:
  EqbkNFSeException(const char* className, const std::string& message, const std::string& logFolder)
      : EqbkException(className, message, logFolder, "nfse_exception.log") {}
};

// Builds an exception of class E with a formatted message (the "%s %d" directives of
// fb::formatMessage): throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro Extra \"%s\" não possui valor", nome).
template <typename E, typename... Args>
E CreateFmt(std::string_view format, const Args&... args) {
  return E(fb::formatMessage(format, args...));
}

// Runs a request builder's work: any failure leaves as EqbkNFSeException with its message.
template <typename F>
auto ComoExcecaoNFSe(F&& aTrabalho) -> decltype(aTrabalho()) {
  try {
    return aTrabalho();
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// The NFS-e branch ("nfse_exception.log").
FB_EXCEPTION_CLASS(EqbkNFSeFileNotFoundException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeFolderNotFoundException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeSignatureException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeAddressException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeDatasetException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeCollectionException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeUnavailableService, EqbkNFSeCollectionException);
FB_EXCEPTION_CLASS(EqbkNFSeXmlInvalidoServico, EqbkNFSeCollectionException);
FB_EXCEPTION_CLASS(EqbkNFSeImpressaoException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeProxyException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeEnvioSincronoInexistente, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeEnvioAssincronoInexistente, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeOperacaoIndisponivelException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeCheckParams, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeUnknownException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeLoadTemplateException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeComunicationServerErrorException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeInutilizarException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeLocaisIniException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeAutorizadaXmlInvalidoException, EqbkNFSeException);
FB_EXCEPTION_CLASS(EqbkNFSeMappingDatasetsException, EqbkNFSeException);

// The base component's own classes: below the root, so they write nothing.
FB_EXCEPTION_CLASS(EqbkSchemaValidationException, EqbkException);
FB_EXCEPTION_CLASS(EqbkTemplateNotFoundException, EqbkException);
FB_EXCEPTION_CLASS(EqbkCertStoreException, EqbkException);
FB_EXCEPTION_CLASS(EqbkConfigINIException, EqbkException);
FB_EXCEPTION_CLASS(EqbkLogException, EqbkException);

// True when the exception belongs to the family (the engine's classes included). Any other
// exception, or none, is raised as EqbkNFSeUnknownException "Ocorreu um erro inesperado: <what()>"
// (empty when it has no message). Providers call it in their failure handlers.
bool VerificarExcecao(std::exception_ptr exception);

}  // namespace fb::engine
