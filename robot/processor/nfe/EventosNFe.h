// The NF-e event and queue verbs of the command processor: cancellation by event, voiding of a
// number range, the correction letter (CC-e), the e-mail and reprint queues of authorised notes
// and the recipient's manifest with its query and download. Each verb reads its row of the ERP,
// sets the NF-e component up for the company through the issue workflow's set-up, sends through
// the component, writes the reply, the situation and the reason back to its row, logs on the note
// (NFE_LOG) or on the manifest (NFE_MANIFESTO_LOG) and, where the ERP expects it, closes with
// SP_FINAL_NFE.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/CartaCorrecaoCTe.h"
#include "robot/processor/shared/EventoNaConsulta.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace robo {

class TFAgente;
class TFluxoNFe;

// What a reply says of one event sent (its key, type and sequence), read from the event's own
// answer: the answer element (retEvento; a CT-e letter's retEventoCTe), wherever it stands, whose
// infEvento names that event (a field it leaves out says nothing against it). Another event's
// answer, a status in a comment or in a text, counts for nothing.
struct RetornoEvento {
  QString cStatLote, motivoLote;  // the reply's root's own (the lot's)
  QString cStat, motivo;          // the event's own answer's; empty without exactly one
  int respostas = 0;              // the answers of the event in the reply: only a lone one is taken
  QString evento;                 // "evento <type> sequência <n> da chave <key>"
};
RetornoEvento LerRetornoEvento(const QString& resposta, const NomesEvento& nomes, const QString& chave,
                               const QString& tpEvento, int sequencia);
RetornoEvento LerRetornoEvento(const LeituraResposta& resposta, const NomesEvento& nomes, const QString& chave,
                               const QString& tpEvento, int sequencia);
// The reason recorded for the event: its answer's; without an answer of it, the lot's (a lot
// refused whole); with several, why none of them is taken.
QString MotivoEvento(const RetornoEvento& r);
// The success tests, on the event's own answer.
// Cancellation: cStat 135, 136, 150, 151 or 155, or the registered-event reason.
bool CancelamentoRegistrado(const RetornoEvento& r);
// Correction letter: cStat 135 or 136, or the registered-event reason.
bool CartaCorrecaoRegistrada(const RetornoEvento& r);
// Manifest: the lot processed (its own cStat 128, or 137 to 140) and the event's answer 135 or 136.
bool ManifestoRegistrado(const RetornoEvento& r);
// Voiding: the answer's own status (its infInut's cStat) 102.
bool InutilizacaoHomologada(const QString& resposta);
// The reason of a voiding's answer: its infInut's, else its root's.
QString MotivoInutilizacao(const QString& resposta);
// A download's answer refuses the note of this key: its root's own status, or the one of the
// note's own retNFe (the root's one of its key), is a rejection (a code from 200 on, or a reason
// that begins "Rejeição" or "Rejeicao"); so does an answer with two retNFe of the key.
bool DownloadRecusado(const QString& resposta, const QString& chave);

// An event sent again (after a restart, the first answer never read) is answered as a duplicate
// of the one the authority registered the first time. The note's situation query lists the events
// registered for its key (procEventoNFe); the one of the same kind and sequence stands for the
// answer that was lost.
struct EventoRegistrado {
  bool confirmado = false;
  QString procEvento;  // the registered event with its answer, as the query gave them
  QString resposta;    // the duplicate's answer with the registered event's retEvento in place of its own
  QString motivo;      // not confirmed: the duplicate's reason and what the query answered
};
// Reads the situation query's reply for the event of this key, kind and sequence that the
// authority registered (135, 136 or 155). `pedido` is the request just sent again: when it holds
// a correction text (xCorrecao), the registered letter must carry the same text (blanks aside),
// since a letter of that sequence with another text is another correction.
EventoRegistrado EventoRegistradoNaConsulta(const QString& duplicada, const QString& consulta, const QString& chave,
                                            const QString& tpEvento, int sequencia, const QString& pedido = QString());

// The CT-e side of the correction letter (NF_ESPECIE "CTE") is the inherited CCeCTe.
class TEventosNFe : public TRecebeCartaCorrecaoCTe {
 public:
  TEventosNFe(TFAgente& form, std::shared_ptr<TFluxoNFe> nfe);

  // The sections.
  void CancelarNFe(ContextoComando& c);
  void InutilizarNFe(ContextoComando& c);
  void ProcessarCCe(ContextoComando& c);
  void EnviarEmailFila(ContextoComando& c);   // ENVIAREMAIL_NFE, REENVIAREMAIL_NFE, REENVIAREMAIL_LOTE_NFE
  void ReimprimirFila(ContextoComando& c);    // REIMPRIMIR_NFE, REIMPRIMIR_LOTE_NFE
  void ConsultarMDe(ContextoComando& c);
  void ManifestarNFe(ContextoComando& c);
  void DownloadNFe(ContextoComando& c);

  // ---- Seams of the component's obsolete operations (they always raise in this system).
  // The recipient's notes query (indicator of notes, indicator of issuer, last NSU) -> reply.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> ConsultarNFeDestinadas;
  // The download of a note (key, organ) -> reply.
  std::function<std::string(const std::string&, const std::string&)> BaixarNFe;

  // The pause between write-back attempts (grows with each attempt).
  int pausaGravacaoMs = 1000;

 private:
  void linha(const ContextoComando& c, const QString& texto);  // "<date time> - <registro><texto>"
  void linhaMde(const QString& n, const QString& texto);       // "<date time>-<n><texto>"
  // Runs a row write-back, up to five times, reconnecting after a lost connection.
  void gravar(const QString& sql, const QVariantList& params);
  // An event's outcome on its row, with its pending log row (TProcessadorComandos::
  // GravarDesfechoEvento): each refused attempt is a screen line naming `oQue`; false when the
  // database refused them, the command then kept pending and nothing more to be done.
  bool gravarDesfecho(ContextoComando& c, TLogFamilia* log, const QString& sql, const QVariantList& params,
                      const QString& oQue);
  // SP_FINAL_NFE with its closing log lines; a failure is logged, never raised.
  void fecharSpFinal(ContextoComando& c);
  // The cancellation's e-mail to `email` (none when empty); a failure is a screen line.
  void enviarEmailCancelamento(ContextoComando& c, const QString& chave, const QString& email);
  // The component's e-mail settings from the settings page, with the subject and recipient given;
  // the port is set apart, where a mail is sent (portaEmail), so that an unreadable one stops no
  // event that mails nothing.
  void configurarEmail(const QString& assunto, const QString& destinatario);
  // The page's SMTP port into the component's e-mail settings; raises, naming the setting, when it
  // is no number (PortaSmtp).
  void portaEmail();
  void logoParceiro(const QString& logo);
  bool carregarTransacao(ContextoComando& c, db::Resultado& r, TLogFamilia& log);
  // After an event's answer: when the event's own answer is a duplicate (573, or one of
  // `outros`), the note's situation query and the event it shows registered
  // (EventoRegistradoNaConsulta); nothing for any other answer. A query that fails is named in the
  // result's reason.
  std::optional<EventoRegistrado> seguirDuplicidade(const ContextoComando& c, const QString& resposta, const QString& chave,
                                                    const QString& tpEvento, int sequencia,
                                                    const QStringList& outros = {}, const QString& pedido = QString());
  void importar(const QString& n, const QVariant& registro, const QString& chave, const QString& xml);

  TFAgente& form_;
  TProcessadorComandos& proc_;
  std::shared_ptr<TFluxoNFe> nfe_;
};

// The SQL of these verbs in a dialect (parameters as "?").
namespace sql_eventos_nfe {
QString cancelamento(const db::SqlDialeto& d);     // NFE_CANCELAMENTO
QString gravarCancelamento();                      // RETORNO, STATUS, MOTIVO_STATUS, NFE_CANCELAMENTO
QString inutilizacao(const db::SqlDialeto& d);     // NFE_INUTILIZACAO
QString gravarInutilizacao();                      // RETORNO, STATUS, MOTIVO_STATUS, NFE_INUTILIZACAO
QString cartaCorrecao(const db::SqlDialeto& d);    // NFE_CARTA_CORRECAO
QString gruposCartaCorrecao(const db::SqlDialeto& d);  // NFE_CARTA_CORRECAO
QString gravarCartaCorrecao();                     // XML_DESTINATARIO, STATUS, MENSAGEM, ENVIO_EMAIL, NFE_CARTA_CORRECAO
QString emailCartaCorrecao();                      // ENVIO_EMAIL, NFE_CARTA_CORRECAO
// The note to e-mail again, by verb; parameter: the command's number.
QString reenvioEmail(const db::SqlDialeto& d, const QString& verbo);
QString reimpressao(const db::SqlDialeto& d, const QString& verbo);
QString observacoes(const db::SqlDialeto& d);      // REGISTRO_NFE
QString statusEmail();                             // STATUS_EMAIL, REGISTRO_NFE
QString pdfReimpressao();                          // PDF, STATUS_IMPRESSAO, REGISTRO_NFE
QString empresaMde(const db::SqlDialeto& d);       // EMPRESA
QString novaConsultaMde();                         // DATA_HORA, tpAmb, xServ, CNPJ, aIndNFe, aIndEmi, aUltNSU
QString consultaMde(const db::SqlDialeto& d);      // NFE_MANIFESTO_CONSULTA
QString gravarConsultaMde();                       // RET_ULTIMO_NSU, XML_RETORNO, STATUS, RET_DATA_HORA, id
QString transacao(const db::SqlDialeto& d);        // REGISTRO
QString statusTransacao();                         // STATUS_ROBO, REGISTRO
QString fornecedorImportado();                     // ID
QString novoFornecedor();                          // DATA_HORA, CONTEUDO, ARQUIVO, ID
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_eventos_nfe

// Installs the sections of these verbs on the window's processor, on the NF-e workflow's
// components and set-up. Returns the verbs' object so that the program and the tests may adjust it.
std::shared_ptr<TEventosNFe> InstalarEventosNFe(TFAgente& form, std::shared_ptr<TFluxoNFe> nfe);

}  // namespace robo
