// The mail program's arguments and job files.
//
// Arguments have the form name=value: "XML" (the note's access key, which also names the job),
// "DirXML" (the recipient-XML folder), "DirRTM" (the DANFE template folder, both relative to the
// program's folder) and "ArquivoRTM" (the template file). A value comes from the FIRST argument
// whose text contains the name, so "XML=" must come before "DirXML=" (the robot passes it first).
//
// Job files, in the job folder: <key>.cfg (twelve lines, counted from 0: CC, CCo, Porta, Senha,
// Usuario, Assunto, a placeholder, Autenticacao, ConteudoHtml, ServidorSmtp, EmailRemetente,
// EmailDestinatario) and <key>.msg (the body), both Windows-1252. They hold the SMTP password:
// both are deleted right after reading, whether the reading succeeded or not.
#pragma once

#include <string>
#include <vector>

#include "common/LoggedException.h"
#include "mailprogram/uNFeEmailEnvioTipos.h"

namespace postwick {

// Errors of the arguments and job files. They write no log line (the job files hold a password).
class EPostwickException : public fb::LoggedException {
 public:
  explicit EPostwickException(const std::string& msg) : fb::LoggedException("EPostwickException", msg) {}

 protected:
  EPostwickException(const char* cls, const std::string& msg) : fb::LoggedException(cls, msg) {}
};

#define POSTWICK_EXCEPTION_CLASS(Name)                                              \
  class Name : public EPostwickException {                                          \
   public:                                                                          \
    explicit Name(const std::string& msg) : EPostwickException(#Name, msg) {}       \
  }

// A job file that cannot be opened or read.
POSTWICK_EXCEPTION_CLASS(EPostwickArquivoException);
// A ".cfg" with fewer than twelve lines.
POSTWICK_EXCEPTION_CLASS(EPostwickLinhaAusenteException);
// A port that is no integer, a Boolean line that is neither a number nor true/false.
POSTWICK_EXCEPTION_CLASS(EPostwickConversaoException);
// A key that is not a plain file name: nothing is read nor deleted.
POSTWICK_EXCEPTION_CLASS(EPostwickChaveInvalidaException);

#undef POSTWICK_EXCEPTION_CLASS

struct RPostwickArgumentos {
  std::string XML, DirXML, DirRTM, ArquivoRTM;
};

class TPostwickParams {
 public:
  // The process's arguments, without the program's name (set once by main).
  static void DefinirLinhaComando(std::vector<std::string> argumentos);
  // Reads the arguments, checks the key and reads the job files of `pasta` (ending with a
  // separator) into the settings.
  static void Carregar(const std::string& pasta, RNFeEmailSettings& configuracao, RPostwickArgumentos& argumentos);
  static void LerArgumentos(RPostwickArgumentos& argumentos);
  // Reads <folder><key>.cfg and <folder><key>.msg of the job kept by Carregar, then deletes both.
  static void LerConfiguracao(RNFeEmailSettings& configuracao);
  // The text after the first "=" of the first argument that contains `nome` (case-sensitive);
  // the whole argument when it has no "="; empty when no argument contains it.
  static void ObterArgumento(const std::string& nome, std::string& valor);

  // The settings from the two files' contents (for tests; the file names go into messages).
  static RNFeEmailSettings InterpretarConfiguracao(const std::string& bytesCfg, const std::string& bytesMsg,
                                                   const std::string& arquivoCfg);
  // The key names files to read and delete: empty, "/", "\" or ".." are refused.
  static void ValidarChave(const std::string& chave);
};

}  // namespace postwick
