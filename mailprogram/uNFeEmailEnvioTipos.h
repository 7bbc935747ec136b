// The mail settings of one e-mail job, as the robot writes them into the job files.
#pragma once

#include <string>

namespace postwick {

// The one line the program prints when the server took the message (exit code 0). Any other
// output is a failure, whatever words it holds: a server's refusal may say "sucesso" too.
inline constexpr const char* kLinhaEnviado = "Email enviado com sucesso";

struct RNFeEmailSettings {
  std::string CC;                // copy addresses, separated by ";"
  std::string CCo;               // blind-copy addresses
  int Porta = 0;                 // SMTP port
  std::string Senha;             // SMTP password: never printed nor logged
  std::string Usuario;           // SMTP user
  std::string Assunto;           // subject
  std::string Mensagem;          // body
  bool Autenticacao = false;     // the server requires authentication
  bool ConteudoHtml = false;     // the body is HTML
  std::string ServidorSmtp;      // SMTP server
  std::string EmailRemetente;    // sender address
  std::string EmailDestinatario; // recipient address(es)
};

}  // namespace postwick
