// The DAMDFE of an authorised manifest printed on a printer of the robot or exported to PDF, the
// manifest's XML and DAMDFE e-mailed to its recipient, and the two queues of the ERP's electronic
// documents (MANAGER_EDOCS) that ask for them again: PROCESSAR_REIMPRESSAO prints the stored
// recipient XML again and keeps the PDF in the document's row, PROCESSAR_REENVIOEMAIL e-mails it
// again. Everything runs on the GUI thread; no routine here lets a failure out.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/shared/RecursosImpressao.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <memory>

namespace robo {

class TFAgente;
class TFluxoMDFe;

class TImpressaoMDFe {
 public:
  TImpressaoMDFe(TFAgente& form, TFluxoMDFe& mdfe, IEnvioEmail& email);

  // Prints the DAMDFE of `xml` on `impressora` ("PDF" in any case, blanks around it allowed,
  // exports it) when the print setting is on. Sets the print status ("9" printed or exported,
  // "6" unknown printer or failure), the command's PDF file when one is made, and the print-error
  // flag on a failure. `numero` (the manifest's number) is not used.
  void ImprimirMDFe(ContextoComando& c, const QString& impressora, const QString& xml, const QString& numero,
                    const QVariant& registro);
  // E-mails the recipient XML "<chave>-mdfe.xml" and the DAMDFE PDF (exported when missing) to
  // `email` when the e-mail setting is on and the address is given: through the delivery type of
  // the settings page, else through the MDF-e component's own SMTP sending, with the page's
  // number of attempts. Sets the e-mail status ("10" sent, "8" failed), the error text and the
  // command's PDF file.
  void EnviarEmailMDFe(ContextoComando& c, const QString& email, const QString& chave);

  // The DAMDFE PDF of a manifest: <home>/PDF/<key or 15-digit registro>-mdfe.PDF (only a 44-digit
  // key names the file).
  std::filesystem::path arquivoPdf(const QString& chave, const QVariant& registro) const;
  // "Gabarito da MDF-e" as the component takes it: trimmed, a relative name under the home, empty
  // for the component's own layout.
  std::string gabarito() const;

 private:
  void tela(const QString& texto);

  TFAgente& form_;
  TFluxoMDFe& mdfe_;
  IEnvioEmail& email_;
  TProcessadorComandos& proc_;
};

// The verbs PROCESSAR_REIMPRESSAO and PROCESSAR_REENVIOEMAIL: the queue row names a document of
// MANAGER_EDOCS, whose stored recipient XML is printed or e-mailed again through the MDF-e
// printing and e-mail. The queue rows are never changed and no closing call is made.
class TFilasGenericas {
 public:
  TFilasGenericas(TFAgente& form, TFluxoMDFe& mdfe, TImpressaoMDFe& impressao);

  void ProcessarReimpressao(ContextoComando& c);
  void ProcessarReenvioEmail(ContextoComando& c);

 private:
  void gravarDocumento(const QString& sql, const QVariantList& params);

  TFAgente& form_;
  TFluxoMDFe& mdfe_;
  TImpressaoMDFe& impressao_;
  TProcessadorComandos& proc_;
};

// The SQL of the generic queues in a dialect (parameters as "?").
namespace sql_filas_genericas {
QString reimpressao(const db::SqlDialeto& d);     // MANAGER_EDOC_REIMPRESSAO
QString reenvioEmail(const db::SqlDialeto& d);    // MANAGER_EDOCS_REENVIO_EMAIL
QString empresa(const db::SqlDialeto& d);         // EMPRESA_USUARIA
QString pdfImpressao();                           // PDF, STATUS_IMPRESSAO, REGISTRO_eDOC
QString statusImpressao();                        // STATUS_IMPRESSAO, REGISTRO_eDOC
QString statusEmail();                            // STATUS_EMAIL, REGISTRO_eDOC
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_filas_genericas

// The key a stored recipient XML carries, by the document's kind: the 44 characters after
// `<infNFe Id="NFe` ("NFE") or `<infCTe Id="CTe` ("CTE"), the text between `Id="MDF` and
// `"><ide` without the "e" of "MDFe" ("MDF"); empty for other kinds.
QString ChaveDocumentoGenerico(const QString& especie, const QString& xml);

// Wires the DAMDFE printing and e-mail into the MDF-e issue workflow and into the designer's
// DAMDFE item, and installs the sections of the two generic queues. Returns the printing object.
std::shared_ptr<TImpressaoMDFe> InstalarImpressaoMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> mdfe,
                                                      std::shared_ptr<IRecursosImpressao> recursos);

}  // namespace robo
