// The NFS-e verbs on a note already issued: CANCELAR_NFS and CANCELAR_NFSE cancel it at the city,
// REIMPRIMIR_NFS prints it again and stores its PDF, REENVIAREMAIL_NFS sends its e-mail again.
// They read the note's XML from the rows the issue wrote in NFS_LOG.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/EnvioEmail.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace robo {

namespace db {
class Resultado;
}
class TFAgente;
class TFluxoNFSe;
class TImpressaoNFSe;
struct IdentidadeNota;

class TEventosNFSe {
 public:
  TEventosNFSe(TFAgente& form, TFluxoNFSe& nfse, TImpressaoNFSe& impressao);

  void CancelarNFSe(ContextoComando& c);
  void ReimprimirNFSe(ContextoComando& c);
  void ReenviarEmailNFSe(ContextoComando& c);

 private:
  void linha(const QVariant& registro, const QString& texto);
  IdentidadeNota identidade(const QVariant& registroNfs, const QString& chave);
  QString notaPropriaDoReenvio(const db::Resultado& r, int linha, bool cancelada);

  TFAgente& form_;
  TFluxoNFSe& nfse_;
  TImpressaoNFSe& impressao_;
  TProcessadorComandos& proc_;
  TLogFamilia log_;
};

// The SQL of the verbs in a dialect (parameters as "?").
namespace sql_eventos_nfse {
QString cancelamentos(const db::SqlDialeto& d);  // NFS_CANCELAMENTO (pending rows)
QString empresa(const db::SqlDialeto& d);        // EMPRESA_USUARIA: CNPJ, INSCRICAO_MUNICIPAL
QString cabecalho(const db::SqlDialeto& d);      // REGISTRO_NFS: the note's header row
QString autorizacoes(const db::SqlDialeto& d);   // REGISTRO_NFS: its authorised log rows' steps and replies
QString cancelamentoNoLog(const db::SqlDialeto& d);  // REGISTRO_NFS: its "NFS-e CANCELADA" log rows
QString gravarCancelamento();                    // RETORNO, STATUS, NFS_CANCELAMENTO
QString reimpressao(const db::SqlDialeto& d);    // REGISTRO_NFS
QString gravarPdf();                             // PDF, REGISTRO_NFS
QString reenvioEmail(const db::SqlDialeto& d);   // REENVIO_EMAIL
QString chaveCancelada(const db::SqlDialeto& d); // REGISTRO_NFS: the keys of its accepted cancellations, newest first
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_eventos_nfse

// Wires the NFS-e printing and e-mail into the NFS-e issue workflow and installs the verbs on an
// issued note, which print and mail through it. Returns the printing object.
std::shared_ptr<TImpressaoNFSe> InstalarImpressaoNFSe(TFAgente& form, std::shared_ptr<TFluxoNFSe> nfse,
                                                      IEnvioEmail& email);

}  // namespace robo
