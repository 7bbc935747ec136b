// The CT-e verbs that work on an issued CT-e or on its numbering: CANCELAR_CTE (the old
// cancellation service of manual 1.04 or the cancellation event from 2.00) and INUTILIZAR_CTE
// (voiding of a number range; a range answered as voided already that the component's log shows
// sent before, its answer lost, ends voided). Each reads its row of the ERP, sets the CT-e
// component up for the row's company through the issue workflow's set-up, calls the component and
// writes the reply, the situation and the reason back to its row. Neither touches the CT-e header, its log or the
// ERP's closing call. Also the CT-e side of the correction letter command (PROCESSAR_CCE), which
// the NF-e events run: the set-up, the letter's event detail and its send, the recipient XML.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/CartaCorrecaoCTe.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace robo {

class TFAgente;
class TFluxoCTe;

// The success tests, on the upper-cased reply.
// Cancellation: the registered-event reason, or the old service's 101 (cancellation granted).
bool CancelamentoCTeRegistrado(const QString& resposta);
// Voiding: cStat 102 (tags in any case).
bool InutilizacaoCTeHomologada(const QString& resposta);

class TEventosCTe {
 public:
  TEventosCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> fluxo);

  // The sections.
  void CancelarCTe(ContextoComando& c);
  void InutilizarCTe(ContextoComando& c);

  // The correction letter of a CT-e (never e-mailed): the component set up for the company
  // (emission type 1), the letter's detail built in the CC-e dataset control from the corrected
  // fields (group, field, new value) and sent, and the recipients' "<key>-cce.xml" of the taker
  // folder. A letter refused as a duplicate is followed up by the query of the CT-e: the letter
  // the authority holds under that sequence with the same corrections is its answer; else the
  // refusal's reason (`motivo`) names both answers.
  void ConfigurarCCe(ContextoComando& c, const QVariant& empresa, const QString& cnpj);
  QString EnviarCCe(ContextoComando& c, const QString& chave, const QString& sequencia,
                    const QList<QStringList>& grupos, QString& motivo);
  QString XmlCCeDestinatario(const QString& chave);

  // The pause between write-back attempts of a row (grows with each attempt).
  int pausaGravacaoMs = 1000;

 private:
  // The event time as the component's manual version takes it: with its offset from 3.00 on (the
  // local time when the database's clock could not be read).
  QString dataEvento() const;
  void linha(const ContextoComando& c, const QString& texto);  // "<date time> <registro><texto>"
  // The row's outcome in up to five attempts, each failure shown (TProcessadorComandos::
  // GravarDesfechoEvento); false when it never went through: the command is then kept pending,
  // `oQue` naming what was not written.
  bool gravar(ContextoComando& c, const QString& sql, const QVariantList& params, const QString& oQue);

  TFAgente& form_;
  TProcessadorComandos& proc_;
  std::shared_ptr<TFluxoCTe> fluxo_;
};

// The SQL of these verbs in a dialect (parameters as "?").
namespace sql_eventos_cte {
QString cancelamento(const db::SqlDialeto& d);  // CTE_CANCELAMENTO
QString gravarCancelamento();                   // RETORNO, STATUS, MOTIVO_STATUS, CTE_CANCELAMENTO
QString inutilizacao(const db::SqlDialeto& d);  // CTE_INUTILIZACAO
QString gravarInutilizacao();                   // RETORNO, STATUS, MOTIVO_STATUS, CTE_INUTILIZACAO
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_eventos_cte

// Installs the sections of CANCELAR_CTE and INUTILIZAR_CTE on the CT-e workflow's component and
// set-up. Returns the verbs' object so that the program and the tests may adjust it.
std::shared_ptr<TEventosCTe> InstalarEventosCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> fluxo);

// Gives the correction letter command of the NF-e events its CT-e side.
void InstalarCartaCorrecaoCTe(TRecebeCartaCorrecaoCTe& nfe, std::shared_ptr<TEventosCTe> cte);

// The condition of use a CT-e correction letter carries (its schema's accented text).
extern const char* const kCondicaoUsoCCeCTe;

}  // namespace robo
