// What every family's e-mail goes through: the delivery of the settings page's type ("Nimbra": a
// hand-off row for another system; "Microsoft": Graph sendMail; "Padrão": the family's own
// component sends it), the number of attempts the page allows, the SMTP port the component sends
// to, and the helpers the families share to attach a file and to name a failure.
#pragma once

#include "robot/ParametrosPagina.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>

#include <exception>
#include <filesystem>

namespace robo {

class IEnvioEmail {
 public:
  virtual ~IEnvioEmail() = default;
  // True when the Nimbra or Microsoft type handled the e-mail (whatever the outcome); false for
  // "Padrão". `c` receives the outcome (may be null: the test button).
  virtual bool EnviarEmailPorTipo(ContextoComando* c, const QString& destinatario, const QString& cc,
                                  const QString& base64, const QString& corpo, const QString& pdf, const QString& xml,
                                  const QString& nomeArquivo, const QString& assunto) = 0;
  // The attempts of one e-mail: the page's number with "Ativar Re-tentativas", else 1.
  virtual int QuantidadeTentativasEmail() const = 0;
  // A file's bytes in Base64; raises when the file cannot be read.
  static QString ArquivoParaBase64(const std::filesystem::path& arquivo);
};

// The page's "Porta SMTP" as the number the component sends to. Read only where a mail is sent
// through the component (the "Padrão" type): a text that is no integer raises, naming the setting
// and the text found, and fails that mail alone.
int PortaSmtp(const ParametrosPagina& par);

// The class name of an exception, without its namespaces (for the e-mail failure lines).
QString NomeClasseExcecao(const std::exception& e);

}  // namespace robo
