/*
 * Carries one GNRE guide through its lot: the pending row is loaded, its XML sent unless a receipt
 * is already known, the result queried by that receipt, and the outcome written back.
 * ProcessarGNRE drives the stages and keeps its findings in members (Recibo, JaEnviado,
 * FalhaEnvio, Pendente), which GravarStatusFinalEvento then reads together with the command's
 * Situacao. Replies are judged by small functions that read descriptions from the reply's root.
 * The stage labels written to the guide's log matter later: ReciboSemResultado reads them back to
 * find a lot that was received but has no result. ConfigurarGNRE must run before either service
 * call, as it sets environment and certificate.
 */
#include "robot/processor/gnre/ProcessarGNRE.h"

#include "platform/gnre/Gnre.h"
#include "platform/server/CertificateStore.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/uUtilitarios.h"

#include <QRegularExpression>
#include <QThread>

namespace robo {

namespace {

// Compares the whole text and ignores case, so "LOTE RECEBIDO COM SUCESSO" matches "Lote recebido
// com Sucesso", while a description with one more word does not.
bool mesmoTexto(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Adapts the platform client to IGnre so that the workflow depends on the interface alone. The
// certificate kind is fixed at construction; certificate name and environment come with each call.
class GnrePlataforma final : public IGnre {
 public:
  GnrePlataforma(fb::platform::EnderecosGnre e, int tipoCertificado) : cliente_(std::move(e)) {
    cliente_.tipoCertificado = tipoCertificado;
  }
  std::string EnviarLote(const std::string& xml, const std::string& certificado, int ambiente) override {
    return cliente_.EnviarLote(xml, certificado, ambiente);
  }
  std::string ConsultarLote(const std::string& xml, const std::string& certificado, int ambiente) override {
    return cliente_.ConsultarLote(xml, certificado, ambiente);
  }

 private:
  fb::platform::TGnre cliente_;
};

}  // namespace

// proc_ is bound here by dereferencing form.Processador, so the processor must exist before the
// workflow is built.
TFluxoGNRE::TFluxoGNRE(TFAgente& form)
    : form_(form), proc_(*form.Processador), log_(logs_familia::NFE_GNRE_LOG) {
  // The factory runs once per command that gets that far, so a change of certificate kind or of
  // the addresses in Configuracao.ini is picked up by the next one. It captures this: the workflow
  // must stay at its address while the factory is in use.
  criarServidor = [this]() -> std::unique_ptr<IGnre> {
    // The GNRE certificate is of the kind the page chose for every component.
    const bool cartao = form_.parametros().tipoCertificado == "Smartcard";
    return std::make_unique<GnrePlataforma>(fb::platform::lerEnderecosGnre(form_.inicio().home / "Configuracao.ini"),
                                            static_cast<int>(cartao ? fb::platform::TipoCertificado::ckSmartCard
                                                                    : fb::platform::TipoCertificado::ckFile));
  };
}

bool LoteRecebido(const LeituraResposta& resposta) {
  return mesmoTexto(resposta.daRaiz({"situacaoRecepcao", "descricao"}), "Lote recebido com Sucesso");
}

QString ReciboDoLote(const LeituraResposta& resposta) { return resposta.daRaiz({"recibo", "numero"}); }

// Anything but the two known descriptions, an empty one included, gives Outra, which ends the
// querying and is recorded as inconsistent.
SituacaoLoteGnre SituacaoDoLote(const LeituraResposta& resposta) {
  const QString descricao = resposta.daRaiz({"situacaoProcess", "descricao"});
  if (mesmoTexto(descricao, "Lote em processamento")) return SituacaoLoteGnre::EmProcessamento;
  if (mesmoTexto(descricao, "Lote Processado com sucesso")) return SituacaoLoteGnre::Processado;
  return SituacaoLoteGnre::Outra;
}

// Sets AmbienteGnre, used both as the number of the service calls and as text in the query script.
// A company that is not found leaves the certificate empty and raises nothing here.
void TFluxoGNRE::ConfigurarGNRE(const QVariant& empresa) {
  AmbienteGnre = form_.parametros().ambienteProducao ? "1" : "2";
  form_.LogDebug("Zorlen: Query1 Empresa: " + empresa.toString());
  const db::Resultado r = form_.Servidor.consultar(sql_gnre::empresa(form_.Servidor.dialeto()), {empresa});
  form_.LogDebug("Zorlen: Certificado");
  CertificadoGnre = r.vazio() ? QString() : r.valor(0, "CERTIFICADO_GNRE").toString();
  form_.LogDebug("Certificado Componente: " + CertificadoGnre);
}

// Serves both verbs without telling them apart: what decides between sending and just querying is
// whether a receipt is known, so CONSULTAR_GNRE of a guide without one sends its lot too.
void TFluxoGNRE::ProcessarGNRE(ContextoComando& c) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  const QVariant registro = c.registroValor();
  // The same workflow object serves command after command; without this reset a guide could
  // inherit the receipt or the pending flag of the previous one.
  Recibo.clear();
  JaEnviado = false;
  FalhaEnvio = false;
  Pendente = false;
  UltimoEnvio.clear();
  DescricaoInconsistencia.clear();
  db::Resultado guia;
  try {
    guia = form_.Servidor.consultar(sql_gnre::guia(d), {registro});
    proc_.MostrarStatus(c, guia.vazio() ? QString("Não Existe GNRE Pendente para Ser Processada")
                                        : "Iniciando o Processamento de " + QString::number(guia.tamanho()) + " GNRE");
    if (guia.vazio()) return;
  } catch (const std::exception& e) {
    proc_.LogFalha(c, c.registroTexto() + " Erro ao Tentar Executar a Query que Traz os Dados da NFE_GNRE " +
                          QString::fromUtf8(e.what()));
    return;
  }
  const QVariant chave = guia.valor(0, "REGISTRO_NFE_GNRE");
  QString reciboGravado = guia.valor(0, "RECIBO").toString().trimmed();
  if (reciboGravado.isEmpty()) {
    // RECIBO is written only at the end: a run stopped after the service received the lot left
    // its receipt in the guide's log alone. That lot is followed up, never sent a second time.
    try {
      reciboGravado = ReciboSemResultado(chave);
    } catch (const std::exception& e) {
      proc_.LogFalha(c, c.registroTexto() + " Erro ao ler o log da GNRE " + QString::fromUtf8(e.what()));
      // Stops before sending: with the log unread, it is unknown whether the service already has
      // this lot.
      return;
    }
    if (!reciboGravado.isEmpty())
      form_.adicionarTela("-" + c.registroTexto() + " GNRE já recebida pelo SEFAZ (recibo " + reciboGravado +
                          "): consultando o resultado do lote");
  }
  if (!reciboGravado.isEmpty()) {
    JaEnviado = true;
    Recibo = reciboGravado;
  }
  // Failure is the starting value; a lot read as Processado is what replaces it with Autorizada.
  // An exception on the way therefore needs no assignment of its own.
  c.Situacao = situacao::Falha;
  FalhaEnvio = false;

  // Checked even when a receipt is known: a guide without XML_ENVIO is closed as failed and not
  // queried.
  if (guia.valor(0, "XML_ENVIO").isNull()) {
    proc_.IncluirLog(c, log_, chave, "Inicio do processamento do XML da GNRE p/ SEFAZ");
    proc_.GravarLog(c, log_, "GNRE INCONSISTENTE",
                    "<ns1:descricao>XML não gerado no campo NFE_GNRE.XML_ENVIO</ns1:descricao>");
    proc_.PostarLog(log_);
    c.Situacao = situacao::Falha;
    GravarStatusFinalEvento(c);
    return;
  }

  // A failure in creating the server or in the set-up returns without GravarStatusFinalEvento, so
  // this method leaves the guide's STATUS as it was and a later command can pick it up.
  std::unique_ptr<IGnre> servidor;
  try {
    servidor = criarServidor();
  } catch (const std::exception& e) {
    proc_.LogFalha(c, " Falha ao criar GNRE. " + QString::fromUtf8(e.what()));
    return;
  }
  try {
    ConfigurarGNRE(guia.valor(0, "EMPRESA"));
  } catch (const std::exception& e) {
    proc_.LogFalha(c, " Falha no LoadConfig da GNRE. " + QString::fromUtf8(e.what()));
    return;
  }
  const std::string certificado = CertificadoGnre.toStdString();
  const int ambiente = AmbienteGnre.toInt();

  if (!JaEnviado) {
    proc_.MostrarStatus(c, "Processando GNRE - Registro:" + c.registroTexto() + " -> Enviado XML para o SEFAZ");
    proc_.IncluirLog(c, log_, chave, "Envio do XML GNRE p/ SEFAZ");
    try {
      const QString resposta = QString::fromStdString(
          servidor->EnviarLote(guia.valor(0, "XML_ENVIO").toString().toStdString(), certificado, ambiente));
      UltimoEnvio = resposta;
      form_.LogDebug("Retorno XML Envio: " + resposta);
      proc_.MostrarXml("Retorno do Envio do XML", resposta);
      form_.adicionarTela("Envio do XML GNRE p/ SEFAZ");
      const LeituraResposta lida(resposta);
      if (LoteRecebido(lida)) {
        proc_.GravarLog(c, log_, "GNRE Enviada", resposta);
        // May be empty when the reception carries no recibo/numero; the digit check before the
        // query then raises.
        Recibo = ReciboDoLote(lida);
      } else {
        c.Situacao = situacao::Falha;
        FalhaEnvio = true;
        DescricaoInconsistencia = lida.daRaiz({"situacaoRecepcao", "descricao"});
        form_.LogDebug("Inconsistencia do Envio : " + DescricaoInconsistencia);
        proc_.GravarLog(c, log_, "GNRE INCONSISTENTE", resposta);
      }
      proc_.PostarLog(log_);
    } catch (const std::exception& e) {
      FalhaEnvio = true;
      // The exception may come before a log row was opened or after it was posted; a new row is
      // opened just when none is pending, so the error has somewhere to go.
      if (!log_.pendente()) proc_.IncluirLog(c, log_, chave, "Envio do XML GNRE p/ SEFAZ");
      proc_.GravarLogErro(c, log_, QString::fromUtf8(e.what()));
      try {
        proc_.PostarLog(log_);
      } catch (const std::exception&) {
        // The row that could not be posted is dropped so that it does not stay pending into the
        // next stage or command.
        log_.descartar();
      }
      proc_.LogFalha(c, " Falha ao processar a GNRE. " + QString::fromUtf8(e.what()));
    }
  }

  // FalhaEnvio is set just in the sending branch, which JaEnviado skips. The query thus follows a
  // lot received now or one whose receipt was already known.
  if (!FalhaEnvio || JaEnviado) {
    proc_.MostrarStatus(c, "Processando GNRE - Registro:" + c.registroTexto() + " -> Consulta GNRE no SEFAZ");
    try {
      // The receipt enters the query script only as digits.
      static const QRegularExpression soDigitos("^\\d+$");
      if (!soDigitos.match(Recibo).hasMatch()) throw ERobo("Recibo da GNRE inválido: " + Recibo);
      QString resposta;
      int consultas = 0;
      // The first query goes out at once and the pause comes before each further one. With the
      // defaults, 12 queries have 11 pauses of 5000 ms, 55 seconds of waiting. The bound is tested
      // after a query, so at least one is made even with a limit of 0.
      do {
        if (consultas > 0) QThread::msleep(static_cast<unsigned long>(pausaConsultaMs));
        proc_.IncluirLog(c, log_, chave, "Consulta GNRE no SEFAZ");
        // Taken afresh from the row in each round, since replace changes the text in place.
        QString consulta = guia.valor(0, "XML_CONSULTA_SCRIPT").toString();
        consulta.replace("@ambiente", AmbienteGnre).replace("@numeroRecibo", Recibo);
        resposta = QString::fromStdString(servidor->ConsultarLote(consulta.toStdString(), certificado, ambiente));
        ++consultas;
        proc_.MostrarXml("Consulta do Recibo da GNRE", resposta);
        form_.adicionarTela("Consulta do Recibo da GNRE no SEFAZ");
        // Leaves the loop with this query's log row still open; it is filled and posted below,
        // once the result is known. Rounds still in processing post their own row before going on.
        if (SituacaoDoLote(LeituraResposta(resposta)) != SituacaoLoteGnre::EmProcessamento) break;
        proc_.GravarLog(c, log_, "GNRE EM PROCESSAMENTO", resposta);
        proc_.PostarLog(log_);
        if (consultas >= limiteConsultas) {
          Pendente = true;
          break;
        }
      } while (true);
      // When the bound was reached, the last row is already posted and there is no result to
      // record.
      if (!Pendente) {
        if (SituacaoDoLote(LeituraResposta(resposta)) == SituacaoLoteGnre::Processado) {
          c.Situacao = situacao::Autorizada;
          proc_.GravarLog(c, log_, "GNRE AUTORIZADA", resposta);
        } else {
          c.Situacao = situacao::Falha;
          proc_.GravarLog(c, log_, "GNRE INCONSISTENTE", resposta);
        }
        proc_.PostarLog(log_);
      }
    } catch (const std::exception& e) {
      // The invalid receipt raises before any query row is opened, so this case does need a new
      // row.
      if (!log_.pendente()) proc_.IncluirLog(c, log_, chave, "Consulta GNRE no SEFAZ");
      proc_.GravarLogErro(c, log_, QString::fromUtf8(e.what()));
      try {
        proc_.PostarLog(log_);
      } catch (const std::exception&) {
        log_.descartar();
      }
      proc_.LogFalha(c, " Falha ao processar a GNRE. " + QString::fromUtf8(e.what()));
    }
  }
  // Reached after success, failure and the query bound alike; the method tells them apart by
  // Situacao and Pendente.
  GravarStatusFinalEvento(c);
}

// Walks the log from oldest to newest, keeping the latest receipt and dropping it at a result.
// Rows "GNRE Enviada", "GNRE EM PROCESSAMENTO" give the receipt; "GNRE Enviada", "GNRE
// INCONSISTENTE" give an empty text. The labels must stay equal to those ProcessarGNRE writes, and
// the query's order must stay ascending.
QString TFluxoGNRE::ReciboSemResultado(const QVariant& guia) {
  const db::Resultado r = form_.Servidor.consultar(sql_gnre::logGuia(form_.Servidor.dialeto()), {guia});
  QString recibo;
  for (int i = 0; i < r.tamanho(); ++i) {
    const QString status = r.valor(i, "STATUS").toString().trimmed();
    if (status == "GNRE Enviada") recibo = ReciboDoLote(LeituraResposta(r.valor(i, "CONTEUDO").toString()));
    // The lot's result settles it: a guide the ERP put back after that is a new lot.
    else if (status == "GNRE AUTORIZADA" || status == "GNRE INCONSISTENTE") recibo.clear();
  }
  return recibo;
}

// Tries the write up to five times, with growing pauses, and asks for the command to be run again
// if none succeeds.
void TFluxoGNRE::GravarStatusFinalEvento(ContextoComando& c) {
  const QString reg = c.registroTexto();
  for (int tentativa = 1; tentativa <= 5; ++tentativa) {
    try {
      form_.adicionarTela("-" + reg + " Iniciando Gravação do Status Final");
      // A lot still in processing stays pending with its receipt; the ERP is not told yet.
      const QString status = Pendente ? situacao::Pendente : c.Situacao;
      QString sql = "UPDATE NFE_GNRE SET STATUS = ?";
      QVariantList valores = {status.toInt()};
      // An empty receipt clears the column and one of 8 or more characters is stored. One of 1 to
      // 7 characters leaves RECIBO out of the UPDATE, so the column keeps its value.
      if (Recibo.isEmpty()) {
        sql += ", RECIBO = ?";
        valores << QString();
      } else if (Recibo.size() > 7) {
        sql += ", RECIBO = ?";
        valores << Recibo;
      }
      // Bound last, because its placeholder stands in the WHERE clause, after STATUS and the
      // optional RECIBO.
      valores << c.registroValor();
      form_.Servidor.executar(sql + " WHERE REGISTRO_NFE_GNRE = ?", valores);
      if (!Pendente) {
        // The ERP learns of the outcome by the verb: PROCESSAR_GNRE when authorised,
        // ERRO_PROCESSAR_GNRE otherwise. An exception of the procedure is swallowed here, so it
        // does not repeat the UPDATE already made.
        const QString comando = c.Situacao == situacao::Autorizada ? c.verbo : "ERRO_" + c.verbo;
        try {
          form_.Servidor.chamarProcedimento("SP_FINAL_NFE", {{QString(), comando}, {QString(), c.registroValor()}});
        } catch (const std::exception&) {
        }
      }
      form_.adicionarTela("-" + reg + " Status Final Inserido com Sucesso...");
      proc_.MostrarStatus(c, "Aguardando chamada....");
      return;
    } catch (const std::exception& e) {
      proc_.LogFalha(c, " Falha ao Gravar Status Final " + QString::fromUtf8(e.what()));
      // A lost connection is reopened before the next attempt; other errors are retried on the
      // same one. If reconnecting fails, the next attempt meets the error and counts as one of the
      // five.
      const auto* erroBanco = dynamic_cast<const db::ErroBanco*>(&e);
      if (erroBanco && erroBanco->conexaoPerdida()) {
        try {
          form_.Servidor.fechar();
          form_.conectarServidor();
        } catch (const std::exception&) {
        }
      }
      // Waits 200, 400, 600 and 800 ms, 2 seconds in all; the fifth failure goes straight on to
      // the requeue.
      if (tentativa < 5) QThread::msleep(static_cast<unsigned long>(200 * tentativa));
    }
  }
  proc_.ReprocessarComando = 1;
}

// Changes the context in place and sends nothing itself. From here registro is the guide's number,
// no longer the note's, and the closing call will use the GNRE verb.
void TFluxoGNRE::ReceberGuiaDaNota(ContextoComando& c, const QVariant& guia) {
  c.verbo = "PROCESSAR_GNRE";
  c.registro = guia.toLongLong();
}

// ----------------------------------------------------------------------------- SQL

namespace sql_gnre {

// The STATUS = 2 condition keeps a repeated command from processing a closed guide again: it finds
// no row and ends. A guide left pending at the query bound still matches.
QString guia(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFE_GNRE") + " WHERE REGISTRO_NFE_GNRE = ? AND STATUS = 2";
}
QString logGuia(const db::SqlDialeto& d) {
  return "SELECT STATUS, CONTEUDO FROM " + d.semBloqueio("NFE_GNRE_LOG") +
         " WHERE REGISTRO_NFE_GNRE = ? ORDER BY REGISTRO_GNRE_ERRO";
}
QString empresa(const db::SqlDialeto& d) {
  return "SELECT CERTIFICADO, CERTIFICADO_GNRE, PIN, ENTIDADE, LOGO_NFE FROM " + d.semBloqueio("EMPRESAS_USUARIAS") +
         " WHERE EMPRESA_USUARIA = ?";
}
QStringList todas(const db::SqlDialeto& d) {
  // The UPDATE is written out here in its form with RECIBO, apart from the one
  // GravarStatusFinalEvento builds; a change to one has to be made in the other.
  return {guia(d), logGuia(d), empresa(d), "UPDATE NFE_GNRE SET STATUS = ?, RECIBO = ? WHERE REGISTRO_NFE_GNRE = ?"};
}

}  // namespace sql_gnre

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoGNRE> InstalarFluxoGNRE(TFAgente& form) {
  // Both sections hold the same shared workflow, so they share its state and settings, and it
  // lives as long as either section or the caller keeps it. It refers to the form, which must
  // outlive it.
  auto fluxo = std::make_shared<TFluxoGNRE>(form);
  form.Processador->registrarSecao({"PROCESSAR_GNRE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarGNRE(c); });
  form.Processador->registrarSecao({"CONSULTAR_GNRE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarGNRE(c); });
  return fluxo;
}

}  // namespace robo
