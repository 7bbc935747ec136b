// Printing of an authorised NF-e inside its command: the DANFE on the invoice's printer or
// exported to PDF ("PDF"), the PDF kept in the database, the DPEC DANFE, the linked reports the
// ERP attached to the invoice, the extra-fields file of the DANFE template and the print log.
// Everything runs on the GUI thread and never raises: a failure ends in print status "6" and the
// command's print-error flag.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>

namespace robo {

class TFAgente;

// What the command knows of the note being printed.
struct NotaImpressao {
  QString impressora;       // the invoice's printer name as stored ("PDF" exports)
  QString xmlDestinatario;  // the recipient XML handed over by the issue
  double numero = 0;        // XML_nNF_B08
  QVariant registro;        // REGISTRO_NFE
  QString numeroDPEC, dataDPEC;  // DPEC registration (emission type 4)
};

class TImpressaoNFe {
 public:
  explicit TImpressaoNFe(TFAgente& form);

  void ImprimirNFe(ContextoComando& c, const NotaImpressao& n);
  // True when the invoice asks that the A4 DANFE be skipped (PARAMETRO_PULAR_IMPRESSAO = 1);
  // false on a database without that column and on any failure.
  bool PularImpressao(const QVariant& registro);
  // The newest stored recipient XML of the invoice; empty when there is none.
  QString ObterXMLDestinatario(const QVariant& registro);
  // Appends to the print log (only with the extended logs on).
  void LogImpressao(const QString& mensagem);
  // Writes "CamposExtraDanfe_<key>.txt" into the recipient-XML folder (44-digit keys only).
  void GravarCamposExtraDanfe(const QString& chave, const QStringList& linhas);
  // The linked reports of the invoice (the setting and the print-error flag are the caller's).
  void ImprimirVinculados(ContextoComando& c, const QString& impressora, const QVariant& registro);

  // The DANFE PDF of a note: <home>/<subfolder><key or 15-digit row>-nfe.PDF.
  std::filesystem::path arquivoPdfDanfe(const ContextoComando& c, const QVariant& registro) const;
  // The linked-report PDF: <home>/PDF/<row 15>-<report row 6>-Vinculado-<report>.PDF, the report's
  // name without path characters.
  std::filesystem::path arquivoPdfVinculado(const QVariant& registro, int indice, const QString& relatorio) const;

  // The author written into linked-report PDFs.
  QString autorPdf = "Fiscobot - Robo NF-e";

 private:
  bool impressoraInstalada(const QString& p) const;
  void exportar(ContextoComando& c, const NotaImpressao& n, const std::filesystem::path& pdf);
  void falha(ContextoComando& c, const QString& texto, const std::exception& ex);
  QString registroLog_;  // REGISTRO_NFE of the note in the print log ("0" when none)
  TFAgente& form_;
  TProcessadorComandos& proc_;
};

// The SQL of the printing and the e-mail in a dialect (parameters as "?").
namespace sql_impressao {
QString pularImpressao(const db::SqlDialeto& d);             // REGISTRO_NFE
QString xmlDestinatario(const db::SqlDialeto& d);            // REGISTRO_NFE
QString vinculados(const db::SqlDialeto& d, const QString& dicionario);  // REGISTRO_NFE
QString envioXmlPdf();                                       // EMAIL, NOME_ARQUIVO, XML, PDF, CONVERTIDO_BASE64_XML
}  // namespace sql_impressao

// True for the XML parser's text of a bad XML declaration (the note is processed again later).
bool ErroDeclaracaoXml(const QString& mensagem);

}  // namespace robo
