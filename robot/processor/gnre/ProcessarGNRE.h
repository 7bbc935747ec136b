// The GNRE guide commands (PROCESSAR_GNRE=<n>, CONSULTAR_GNRE=<n>): the ERP's lot XML is sent
// through the GNRE client, the lot's result queried until it is final (with a pause and a bound),
// every stage logged in NFE_GNRE_LOG, STATUS and RECIBO written back and the guide closed with
// SP_FINAL_NFE.
#pragma once

#include "robot/db/SqlDialeto.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

namespace robo {

class TFAgente;

// The GNRE server as the robot uses it: a lot sent and a lot queried; the replies as texts.
class IGnre {
 public:
  virtual ~IGnre() = default;
  virtual std::string EnviarLote(const std::string& xml, const std::string& certificado, int ambiente) = 0;
  virtual std::string ConsultarLote(const std::string& xml, const std::string& certificado, int ambiente) = 0;
};

class LeituraResposta;

// What the workflow reads of the GNRE service's replies, each from the reply root's own element
// (whatever the prefix): a description or a number written elsewhere (in a comment, in a text, in
// another element) counts for nothing.
// The lot was received: the reception's own description (situacaoRecepcao/descricao) says so.
bool LoteRecebido(const LeituraResposta& resposta);
// The receipt the reception gave the lot (recibo/numero); empty without one.
QString ReciboDoLote(const LeituraResposta& resposta);
// The lot's result, from the query's own description (situacaoProcess/descricao).
enum class SituacaoLoteGnre { EmProcessamento, Processado, Outra };
SituacaoLoteGnre SituacaoDoLote(const LeituraResposta& resposta);

class TFluxoGNRE {
 public:
  explicit TFluxoGNRE(TFAgente& form);

  // Both verbs.
  void ProcessarGNRE(ContextoComando& c);
  // Environment and the company's GNRE certificate.
  void ConfigurarGNRE(const QVariant& empresa);
  void GravarStatusFinalEvento(ContextoComando& c);
  // The receipt of the guide's last lot that the service received ("GNRE Enviada" in its log)
  // with no result logged after it; empty when there is none.
  QString ReciboSemResultado(const QVariant& guia);
  // A note's guide handed over by the NF-e workflow: the command goes on as PROCESSAR_GNRE of the
  // guide.
  static void ReceberGuiaDaNota(ContextoComando& c, const QVariant& guia);

  // The server object (the platform's client by default; tests may give another).
  std::function<std::unique_ptr<IGnre>()> criarServidor;
  // The pause between two queries of a lot in processing, and how many queries are made before
  // the guide is left pending (its receipt written, STATUS 2) for a later command.
  int pausaConsultaMs = 5000;
  int limiteConsultas = 12;

  // State (read by the tests).
  QString AmbienteGnre;      // "1" production, "2" homologation
  QString CertificadoGnre;
  QString Recibo;
  bool JaEnviado = false;
  bool FalhaEnvio = false;
  bool Pendente = false;     // the query bound was reached
  QString UltimoEnvio;
  QString DescricaoInconsistencia;

 private:
  TFAgente& form_;
  TProcessadorComandos& proc_;
  TLogFamilia log_;
};

// The SQL of the GNRE workflow in a dialect (parameters as "?").
namespace sql_gnre {
QString guia(const db::SqlDialeto& d);     // REGISTRO_NFE_GNRE, a guide still pending
QString logGuia(const db::SqlDialeto& d);  // the guide's log rows, oldest first
QString empresa(const db::SqlDialeto& d);  // EMPRESA_USUARIA, with its GNRE certificate
// Every statement above and the status UPDATE.
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_gnre

// Installs the PROCESSAR_GNRE and CONSULTAR_GNRE sections. Returns the workflow so that the program
// and the tests may adjust it.
std::shared_ptr<TFluxoGNRE> InstalarFluxoGNRE(TFAgente& form);

}  // namespace robo
