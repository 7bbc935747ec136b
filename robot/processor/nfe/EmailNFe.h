// The e-mail of an authorised NF-e inside its command: the body's placeholders, the copy and
// recipient rules, the delivery type of the settings page ("Padrão": the NF-e component's own
// SMTP sending, one after another or in parallel through the mail program; "Nimbra": a hand-off
// row in ENVIO_XML_PDF; "Microsoft": Graph sendMail), the attempts and the e-mail statuses, the
// e-mail log, and the page's buttons "Testar E-Mail" and "Modelo Assinatura".
#pragma once

#include "robot/processor/shared/EnvioEmail.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/uNFeEmailEnvioTipos.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>

#include <filesystem>
#include <functional>
#include <memory>

namespace robo {

class TFAgente;
class TFilaEmailNFe;

// The rows the body's placeholders are taken from.
struct DadosCorpoEmail {
  QStringList colunasCabecalho;  // NFE_CABECALHO's fields, in order
  QVariantMap cabecalho;
  QStringList colunasRodape;     // NFE_RODAPE's fields, in order
  QVariantMap rodape;
};

class TEmailNFe : public IEnvioEmail {
 public:
  explicit TEmailNFe(TFAgente& form);
  ~TEmailNFe() override;

  // Sends the note's recipient XML and DANFE to its addresses. Sets the command's e-mail status,
  // error text and whether anything was handed over; raises what the PDF export, the files and
  // the Nimbra and Microsoft types raise. A mail handed to the mail program (EmailParalelo) leaves
  // the status "7": the job writes the outcome on the note `registroNfe` when the server answered.
  // Returns why nothing was handed over (the NF-e e-mail switched off, no recipient), else empty.
  QString EnviarEmailNFe(ContextoComando& c, QString destinatario, QString cc, QString cco, QString corpo,
                         const QString& xmlDestinatario, const DadosCorpoEmail& dados, qint64 registroNfe);
  QString MontarCorpoEmail(const ContextoComando& c, const QString& modelo, const DadosCorpoEmail& dados);
  bool EnviarEmailPorTipo(ContextoComando* c, const QString& destinatario, const QString& cc, const QString& base64,
                          const QString& corpo, const QString& pdf, const QString& xml, const QString& nomeArquivo,
                          const QString& assunto) override;
  int QuantidadeTentativasEmail() const override;
  void LogEnviosEmail(const QString& mensagem);

  // The settings page's buttons.
  void Button8Click();  // "Testar E-Mail"
  void Button9Click();  // "Modelo Assinatura"

  // The parallel mail-program jobs (slots, workers, completion).
  TFilaEmailNFe& fila() { return *fila_; }

  // The Microsoft token of this run and its expiry (in the past at start).
  QString tokenMicrosoft;
  QDateTime expiracaoToken = QDateTime::fromSecsSinceEpoch(0);

 private:
  std::filesystem::path home() const;
  // Why the component sends no e-mail without a body: the setting and the file it is kept in.
  QString MensagemVazia() const;
  TFAgente& form_;
  TProcessadorComandos& proc_;
  std::unique_ptr<TFilaEmailNFe> fila_;
};

// The sample HTML signature of "Modelo Assinatura".
QString AssinaturaHtmlModelo();

}  // namespace robo
