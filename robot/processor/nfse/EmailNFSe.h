// What an NFS-e e-mail says: the note's number (as the caller knows it), whether it was cancelled,
// the subject and the body (CR LF line breaks), the rest read from the note's own elements in its
// XML; and the SQL of the company's data the NFS-e print shows.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/RespostaXml.h"

#include <QString>
#include <QStringList>

namespace robo {

// The settings an NFS-e e-mail reads.
struct AjustesEmailNFSe {
  QString cidade;          // the component's city key (links only for "SaoPaulo" and "Santos", exactly)
  QString remetente;       // "E-Mail Remetente"
  QString assunto;         // the subject setting (a prefix; empty for the built-in subject)
  QString corpoEdoc;       // the page's e-mail body, the eDOC road's body of a note not cancelled
  // Addresses outside the system, from the "NFSe" section of Configuracao.ini; an empty one gives
  // an empty link.
  QString paginaSaoPaulo;  // verification page ("/nfe.aspx" is appended)
  QString portalSaoPaulo;  // verification portal ("/publico/verificacao.aspx" is appended)
  QString notaSantos;      // note viewer ("/report/consultarNota?..." is appended)
  QString portalSantos;    // NFS-e portal (taken as it is)
};

struct EmailNFSe {
  QString numero;     // the note's own number, as the caller gave it (may be empty)
  bool cancelada = false;
  QString assunto;
  QString corpo;
  QString link, portal;
  // The attachments' file name without extension: the number reduced to letters and digits +
  // "-nfs", or "-nfs_canc" for a cancelled note.
  QString nomeAnexo;
};

// The e-mail of the TX2 road, the cancellations and the resend. `numero` is the note's own number
// as the caller knows it (the identified note's, or the one its row recorded): the subject, the
// body, the links and the attachments' names carry it, never a "Numero" element found in the XML
// (the RPS's, the taker's street number may come before the note's own). The verification code,
// the provider's CNPJ (else CPF), municipal registration and name are the note's own: the note of
// the XML whose own number is `numero`, else its only note (an ABRASF InfNfse, São Paulo's NFe),
// its CodigoVerificacao and its provider's identification (PrestadorServico, or the service
// declaration's Prestador), never an element of that name elsewhere (the taker's, another note's)
// nor a tag inside a text; empty when the XML gives no such note. Cancelled: the note's CompNfse
// holds its NfseCancelamento.
EmailNFSe MontarEmailNFSe(const QString& xml, const QString& numero, const AjustesEmailNFSe& a);
// The same from the reply as the workflow holds it (a note of many MB is read as it stands, not
// made a QString first).
EmailNFSe MontarEmailNFSe(const RespostaXml& xml, const QString& numero, const AjustesEmailNFSe& a);
// The e-mail of the eDOC road: cancelled when the note (São Paulo's NFe) has its DataCancelamento;
// its values read as above.
EmailNFSe MontarEmailNFSeEdoc(const QString& xml, const QString& numero, const AjustesEmailNFSe& a);
EmailNFSe MontarEmailNFSeEdoc(const RespostaXml& xml, const QString& numero, const AjustesEmailNFSe& a);

// The text reduced to ASCII letters, digits and the characters of `extras`: a value from data
// that enters a file name can name no other folder.
QString SomenteLetrasDigitos(const QString& texto, const QString& extras = QString());

namespace sql_impressao_nfse {
QString printRps(const db::SqlDialeto& d);  // QPrintRPS: the company's print data (EMPRESA_USUARIA)
QString brasao(const db::SqlDialeto& d);    // BRASAO_NFS of EMPRESA_USUARIA
QString cabecalho(const db::SqlDialeto& d); // the NFS_CABECALHO row (REGISTRO_NFS)
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_impressao_nfse

}  // namespace robo
