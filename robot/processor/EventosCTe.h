// The CT-e verbs that work on an issued CT-e or on its numbering: CANCELAR_CTE (the old
// cancellation service of manual 1.04 or the cancellation event from 2.00) and INUTILIZAR_CTE
// (voiding of a number range). Each reads its row of the ERP, sets the CT-e component up for the
// row's company through the issue workflow's set-up, calls the component and writes the reply,
// the situation and the reason back to its row. Neither touches the CT-e header, its log or the
// ERP's closing call.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/ProcessadorComandos.h"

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

  // The pause between write-back attempts of a row (grows with each attempt).
  int pausaGravacaoMs = 1000;

 private:
  void linha(const ContextoComando& c, const QString& texto);  // "<date time> <registro><texto>"
  // The row's outcome in up to five attempts; a write that never goes through is shown.
  void gravar(ContextoComando& c, const QString& sql, const QVariantList& params);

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

}  // namespace robo
