// The MDF-e event verbs: CANCELAR_MDF (cancellation, event 110111), ENCERRAR_MDF (closing,
// 110112) and INCLUSAO_MDF (a fiscal document loaded later, 110115). Each reads the manifest's
// pending event row (STATUS 2) of its event code, sets the MDF-e component up for the
// document's company, has the component build, sign and send the event, records the outcome
// in the MDF-e log and in the event row, and closes the command in the ERP.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace robo {

class TFAgente;
class TFluxoMDFe;

// What sets the three event verbs apart: their texts, event code, success codes and call.
struct TipoEventoMDFe {
  enum class Chamada { Cancelar, Encerrar, IncluirDFe };
  QString verbo;
  Chamada chamada;
  QString status;          // status label at the start
  QString evento;          // EVENTO of the row
  QString naoEncontrado;   // status when there is no pending row
  QString etapaLog;        // step of the MDF-e log row
  QString textoConfiguracao, textoChamada, textoFim;  // screen lines
  QStringList sucesso;     // the answer's own statuses (its infEvento's cStat) that count as success
  QString statusLog;       // log status of a success
  QString textoFalha;      // reply text of a failed call, before the message
};

// The verb's row of the table; nullptr for any other verb.
const TipoEventoMDFe* TipoEventoMDFePorVerbo(const QString& verbo);

class TEventosMDFe {
 public:
  TEventosMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> fluxo);

  // The section of the three verbs.
  void ProcessarEventoMDFe(ContextoComando& c);

  // The pause between write attempts of the event row's status (grows with each attempt).
  int pausaGravacaoMs = 1000;

 private:
  void executar(ContextoComando& c, const TipoEventoMDFe& t);
  QString chamar(const TipoEventoMDFe& t, const db::Resultado& ev, const QString& dataEvento);
  QString eventoRegistrado(const TipoEventoMDFe& t, const db::Resultado& ev, const QString& duplicidade,
                           QString& falha);
  // The event row's status with its pending log row; false when the database refused them (the
  // command then kept pending).
  bool gravarStatus(ContextoComando& c, const db::Resultado& ev, const QString& reg);

  TFAgente& form_;
  TProcessadorComandos& proc_;
  std::shared_ptr<TFluxoMDFe> fluxo_;
  TLogFamilia log_;
};

// The SQL of the event verbs in a dialect (parameters as "?").
namespace sql_mdfe_eventos {
QString evento(const db::SqlDialeto& d);   // REGISTRO_eDOC, EVENTO: the pending row, first by key
QString empresa(const db::SqlDialeto& d);  // REGISTRO_eDOC: the company and its CNPJ's digits
QString status();                          // STATUS, MDFE_EVENTO
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_mdfe_eventos

// Installs the sections of CANCELAR_MDF, ENCERRAR_MDF and INCLUSAO_MDF on the MDF-e workflow's
// component and set-up. Returns the handler so that the program and the tests may adjust it.
std::shared_ptr<TEventosMDFe> InstalarEventosMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> fluxo);

}  // namespace robo
