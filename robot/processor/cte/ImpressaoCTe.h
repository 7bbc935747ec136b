// The DACTE of an authorised CT-e printed on a printer of the robot or exported to PDF, and the
// CT-e's XML and DACTE e-mailed to its recipient: the two routines the CT-e issue calls once a
// CT-e is authorised, and the ERP's reprint and resend queues of CT-e (REIMPRIMIR_CTE,
// REENVIAREMAIL_CTE) call again from the stored recipient XML. Everything runs on the GUI thread;
// neither routine lets a failure out.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/shared/RecursosImpressao.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <string>

namespace robo {

class TFAgente;
class TFluxoCTe;

class TImpressaoCTe {
 public:
  TImpressaoCTe(TFAgente& form, TFluxoCTe& cte, IEnvioEmail& email);

  // Prints the DACTE of `xml` on `impressora` ("PDF" in any case, blanks around it allowed,
  // exports it) when the print setting is on, whatever the CT-e's emission type. Sets the print
  // status ("9" printed or exported, "6" unknown printer or failure), the command's PDF file once
  // it is written, and the print-error flag on a failure. `numero` (the CT-e's number) is not used.
  void ImprimirCTe(ContextoComando& c, const QString& impressora, const QString& xml, const QString& numero,
                   const QVariant& registro);
  // E-mails the CT-e of `xml` (its key read from it) with its DACTE to `email` when the e-mail
  // setting is on and the address is given: through the delivery type of the settings page, else
  // through the CT-e component's own sending from the taker folder, with the page's number of
  // attempts. Sets the e-mail status ("10" sent, "8" failed), the error text and whether the
  // e-mail was handed over.
  void EnviarEmailCTe(ContextoComando& c, const QString& email, const QString& xml);

  // The sections of REIMPRIMIR_CTE (the stored recipient XML printed again; a PDF made goes into
  // the CT-e header with STATUS_IMPRESSAO 12) and REENVIAREMAIL_CTE (the stored recipient XML
  // e-mailed again; a failure sets the header's STATUS_EMAIL to 13). The queue rows are only read.
  void ReimprimirCTe(ContextoComando& c);
  void ReenviarEmailCTe(ContextoComando& c);

  // The DACTE PDF: <home>/PDF/<key or 15-digit registro>-cte.PDF (only a 44-digit key names it).
  std::filesystem::path arquivoPdf(const QString& chave, const QVariant& registro) const;
  // "Gabarito da DACTE" as the component takes it: trimmed, a relative name under the home, empty
  // for the component's own layouts.
  std::string gabarito() const;

 private:
  void tela(const QString& texto);
  // A write of the CT-e header, in up to five attempts; raises the last failure.
  void gravarCabecalho(const QString& sql, const QVariantList& params);

  TFAgente& form_;
  TFluxoCTe& cte_;
  IEnvioEmail& email_;
  TProcessadorComandos& proc_;
};

// The SQL of the reprint and resend queues in a dialect (parameters as "?").
namespace sql_impressao_cte {
QString reimpressao(const db::SqlDialeto& d);   // REIMPRESSAO
QString pdfReimpressao();                       // PDF, REGISTRO_CTE (STATUS_IMPRESSAO 12)
QString reenvioEmail(const db::SqlDialeto& d);  // REENVIO_EMAIL
QString falhaEmail();                           // REGISTRO_CTE (STATUS_EMAIL 13)
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_impressao_cte

// Wires the DACTE printing and e-mail into the CT-e issue workflow and installs the sections of
// REIMPRIMIR_CTE and REENVIAREMAIL_CTE. Returns the printing object.
std::shared_ptr<TImpressaoCTe> InstalarImpressaoCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> cte,
                                                    std::shared_ptr<IRecursosImpressao> recursos);

}  // namespace robo
