#include "robot/processor/mdfe/EventosMDFe.h"

#include "common/xml/XmlOutside.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/EventoNaConsulta.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

namespace robo {

using namespace conversoes;

namespace {

// A column of the event row as the component takes it: numbers in their shortest decimal text,
// the ERP's padding trimmed.
QString coluna(const db::Resultado& r, const QString& nome) { return TextoColuna(r.valor(0, nome)).trimmed(); }

// The closing date as the event carries it ("yyyy-mm-dd"), whether the column is a date, a
// date-time or a text that starts with one.
QString dataEncerramento(const db::Resultado& r) {
  const QVariant v = r.valor(0, "DATA_ENCERRAMENTO");
  if (v.typeId() == QMetaType::QDate) return v.toDate().toString("yyyy-MM-dd");
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString("yyyy-MM-dd");
  const QString t = TextoColuna(v).trimmed();
  static const QRegularExpression dataHora("^\\d{4}-\\d{2}-\\d{2}[T ]");
  return dataHora.match(t).hasMatch() ? t.left(10) : t;
}

using C = TipoEventoMDFe::Chamada;

const TipoEventoMDFe kTipos[] = {
    {"CANCELAR_MDF", C::Cancelar, "Cancelamento de MDF-e", "110111", "Não Existe MDF-e para ser Cancelamento",
     "Cancelamento Manifesto Documento Fiscal Eletrônico", ": LoadConfig Cancelamento", ": Cancelamento MDF-e",
     ": Finalizado Cancelamento", {"101", "135"}, "MDF-e CANCELADA",
     "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:"},
    {"ENCERRAR_MDF", C::Encerrar, "Encerramento de MDF-e", "110112", "Não Existe MDF-e para ser Encerrado",
     "Encerramento Manifesto Documento Fiscal", ": LoadConfig Encerramento", ": Encerramento MDF-e",
     ": Finalizado Encerramento", {"132", "136", "135"}, "MDF-e ENCERRADA",
     "ERRO AO CHAMAR O MÉTODO DE ENCERRAMENTO - ERRO:"},
    {"INCLUSAO_MDF", C::IncluirDFe, "Evento Carregamento posterior de MDF-e", "110115",
     "Não Existe MDF-e Posterior a ser incluso", "Inclusao Posterior ao Manifesto Documento Fiscal",
     ": LoadConfig Posterior", ": Posterior MDF-e", ": Finalizado Inclusão Posterior",
     {"132", "136", "135"}, "MDF-e POSTERIOR",
     "ERRO AO CHAMAR O MÉTODO DE INCLUSAO POSTERIOR - ERRO:"},
};

// The event answer's own status and reason (its infEvento's).
QString statusEvento(const QString& resposta) { return LeituraResposta(resposta).daRaiz({"infEvento", "cStat"}); }
QString motivoEvento(const QString& resposta) { return LeituraResposta(resposta).daRaiz({"infEvento", "xMotivo"}); }

// The authority's refusal of what it may hold already: the event itself (same key, type and
// sequence: 631), or, for a cancellation, the manifest cancelled (218).
bool duplicidade(const TipoEventoMDFe& t, const QString& resposta) {
  const QString cStat = statusEvento(resposta);
  return cStat == "631" || (t.chamada == TipoEventoMDFe::Chamada::Cancelar && cStat == "218");
}

// The event's sequence: the cancellation and the closing are the manifest's only ones, "1"; a
// later inclusion takes the row's.
QString sequencia(const TipoEventoMDFe& t, const db::Resultado& ev) {
  return t.chamada == TipoEventoMDFe::Chamada::IncluirDFe ? coluna(ev, "SEQUENCIA") : QString("1");
}

bool sucesso(const TipoEventoMDFe& t, const QString& resposta) { return t.sucesso.contains(statusEvento(resposta)); }

// A ";" list of the row, each item trimmed.
QStringList lista(const db::Resultado& ev, const QString& nome) {
  QStringList l = coluna(ev, nome).split(';');
  for (QString& item : l) item = item.trimmed();
  return l;
}

// The documents of a later inclusion as "key/unloading municipality", in order of key.
QStringList documentos(const QStringList& chaves, const QStringList& municipios) {
  QStringList l;
  for (qsizetype i = 0; i < chaves.size(); ++i) l << chaves[i] + "/" + municipios.value(i);
  l.sort();
  return l;
}

// What the event registered carries of the content the row asks for beyond the key, type and
// sequence, where the two differ: "<field> <registered> (pedido: <asked>)", joined by "; "; empty
// when they agree. A closing carries its date, state and municipality; a later inclusion its
// loading municipality and each document's key with its unloading municipality (the names are
// left aside: the component writes them without accents). A cancellation is the manifest's only
// one and changes nothing but its state, whatever justification it was given: it carries nothing
// compared here.
QString outroConteudo(const TipoEventoMDFe& t, const db::Resultado& ev, fb::xml::Node evento) {
  struct Campo {
    QString nome, registrado, pedido;
  };
  std::vector<Campo> campos;
  const fb::xml::Node inf = evento.childElement("infEvento");
  const fb::xml::Node det = inf ? inf.childElement("detEvento") : fb::xml::Node();
  const auto texto = [&](std::initializer_list<std::string_view> caminho) {
    return det ? QString::fromStdString(fb::xml::childText(det, caminho)).trimmed() : QString();
  };
  switch (t.chamada) {
    case C::Cancelar:
      break;
    case C::Encerrar:
      campos = {{"dtEnc", texto({"evEncMDFe", "dtEnc"}), dataEncerramento(ev)},
                {"cUF", texto({"evEncMDFe", "cUF"}), coluna(ev, "cUF_ENCERRAMENTO")},
                {"cMun", texto({"evEncMDFe", "cMun"}), coluna(ev, "cMUNICIPIO_ENCERRAMENTO")}};
      break;
    case C::IncluirDFe: {
      QStringList chaves, municipios;
      if (det)
        for (const fb::xml::Node doc : fb::xml::elementsNamed(det, "infDoc")) {
          chaves << QString::fromStdString(fb::xml::childText(doc, {"chNFe"})).trimmed();
          municipios << QString::fromStdString(fb::xml::childText(doc, {"cMunDescarga"})).trimmed();
        }
      campos = {{"cMunCarrega", texto({"evIncDFeMDFe", "cMunCarrega"}), coluna(ev, "cMUNICIPIO_CARREGA")},
                {"chNFe/cMunDescarga", documentos(chaves, municipios).join(";"),
                 documentos(lista(ev, "chNFe"), lista(ev, "cMunDescarga")).join(";")}};
      break;
    }
  }
  QStringList diferencas;
  for (const Campo& c : campos)
    if (c.registrado != c.pedido) diferencas << c.nome + " " + c.registrado + " (pedido: " + c.pedido + ")";
  return diferencas.join("; ");
}

}  // namespace

const TipoEventoMDFe* TipoEventoMDFePorVerbo(const QString& verbo) {
  for (const TipoEventoMDFe& t : kTipos)
    if (t.verbo == verbo) return &t;
  return nullptr;
}

TEventosMDFe::TEventosMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> fluxo)
    : form_(form), proc_(*form.Processador), fluxo_(std::move(fluxo)), log_(logs_familia::MANAGER_Log) {}

void TEventosMDFe::ProcessarEventoMDFe(ContextoComando& c) {
  const TipoEventoMDFe* t = TipoEventoMDFePorVerbo(c.verbo);
  if (!t) return;
  try {
    executar(c, *t);
  } catch (...) {
    if (log_.pendente()) log_.descartar();
    throw;
  }
  if (log_.pendente()) log_.descartar();
  // The remaining verb tests match nothing.
  c.terminar = true;
}

void TEventosMDFe::executar(ContextoComando& c, const TipoEventoMDFe& t) {
  db::Conexao& b = form_.Servidor;
  const db::SqlDialeto& d = b.dialeto();
  proc_.MostrarStatus(c, t.status);
  c.Situacao = situacao::Falha;

  // The event row, the document's log and its company; a failure here writes nothing.
  db::Resultado ev, emp;
  QVariant registro;
  try {
    if (t.chamada == C::Cancelar) form_.LogDebug("Cancelamento abre tabela eventos Reg.: " + c.registroTexto());
    ev = b.consultar(sql_mdfe_eventos::evento(d), {c.registroValor(), t.evento});
    if (ev.vazio()) {
      proc_.MostrarStatus(c, t.naoEncontrado);
      return;
    }
    registro = ev.valor(0, 0);
    proc_.MostrarStatus(c, "Iniciando o Processamento de MDF-e: " + TextoColuna(registro));
    emp = b.consultar(sql_mdfe_eventos::empresa(d), {registro});
    proc_.IncluirLog(c, log_, registro, t.etapaLog);
  } catch (const std::exception& ex) {
    if (log_.pendente()) log_.descartar();
    proc_.LogFalha(c, erro(ex));
    return;
  }

  const QString reg = TextoColuna(registro);
  const auto linha = [&](const QString& texto) { form_.adicionarLinhaTela(dataHoraLog() + " - " + reg + texto); };

  // The component's call.
  try {
    linha(t.textoConfiguracao);
    const QVariant empresa = emp.vazio() ? QVariant() : emp.valor(0, "EMPRESA");
    fluxo_->ConfigurarMDFe(c, empresa, 1, emp.vazio() ? QString() : coluna(emp, "CNPJ"));
    linha(t.textoChamada);
    // Without the database's time (its query failed) the event is dated by the local time,
    // which the component completes with the offset.
    const QString dataEvento = proc_.DataEventoFuso.isEmpty() ? proc_.DataEvento : proc_.DataEventoFuso;
    if (t.chamada == C::Cancelar)
      form_.LogDebug("Chama Metodo CancelarMDFe Parametros: ID: " + coluna(ev, "CHAVE_ID") +
                     " Protocolo: " + coluna(ev, "PROTOCOLO") + " Justificativa: " + coluna(ev, "JUSTIFICATIVA") +
                     " DataEvento: " + proc_.DataEvento + " Sequencia: 1 " + " FusoHorario: " + proc_.FusoHorario);
    QString resposta = chamar(t, ev, dataEvento);
    QString falha;
    if (!sucesso(t, resposta) && duplicidade(t, resposta)) {
      linha(": Evento em duplicidade: consulta do MDF-e pela chave");
      resposta = eventoRegistrado(t, ev, resposta, falha);
    }
    if (falha.isEmpty() && sucesso(t, resposta)) {
      proc_.GravarLog(c, log_, t.statusLog, resposta);
      c.Situacao = situacao::Autorizada;
    } else {
      c.Situacao = situacao::Falha;
      form_.adicionarLinhaTela(dataHoraLog() + "Erro: Envio do XML da MDF-e para o SEFAZ");
      proc_.GravarLogErro(c, log_, falha.isEmpty() ? motivoEvento(resposta) : falha);
    }
  } catch (const std::exception& ex) {
    // A log or recipient file the component could not write after the send: the authority may
    // have registered the event, which the next run finds (a duplicate, then the manifest's
    // query). Nothing goes to the rows meanwhile.
    if (proc_.PendentePorArquivo(c, ex, "do evento", "o evento")) {
      log_.descartar();
      return;
    }
    c.Situacao = situacao::Falha;
    proc_.GravarLogErro(c, log_, t.textoFalha + erro(ex));
  }
  // The closing call follows the row's outcome: none while the row is still pending.
  if (!gravarStatus(c, ev, reg)) return;
  linha(t.textoFim);
  try {
    proc_.ChamarSpFinal(c);
  } catch (const std::exception& ex) {
    form_.adicionarTela(reg + " Falha ao Executar SP_FINAL_NFE: " + erro(ex));
  }
}

QString TEventosMDFe::chamar(const TipoEventoMDFe& t, const db::Resultado& ev, const QString& dataEvento) {
  fb::mdfe::TqbkMDFe& mdfe = *fluxo_->qbkMDFe1;
  const std::string chave = s(coluna(ev, "CHAVE_ID")), protocolo = s(coluna(ev, "PROTOCOLO")),
                    data = s(dataEvento), fuso = s(proc_.FusoHorario), seq = s(sequencia(t, ev));
  switch (t.chamada) {
    case C::Cancelar:
      return q(mdfe.CancelarMDFe(chave, protocolo, s(coluna(ev, "JUSTIFICATIVA")), data, seq, fuso));
    case C::Encerrar:
      return q(mdfe.EncerrarMDFe(chave, protocolo, data, seq, s(dataEncerramento(ev)), s(coluna(ev, "cUF_ENCERRAMENTO")),
                                 s(coluna(ev, "cMUNICIPIO_ENCERRAMENTO")), fuso));
    case C::IncluirDFe:
      return q(mdfe.MDFeInclusaoDFe(chave, protocolo, data, seq, s(coluna(ev, "cMUNICIPIO_CARREGA")),
                                    s(coluna(ev, "xMunCarrega")), s(coluna(ev, "cMunDescarga")),
                                    s(coluna(ev, "xMunDescarga")), s(coluna(ev, "chNFe")), fuso));
  }
  return QString();
}

// The same event sent again (its first answer lost: the robot stopped or killed before recording
// it) is refused as a duplicate, a cancellation possibly as the manifest cancelled already. What
// the authority registered is read from the manifest's situation by key: only the event of this
// key, type and sequence counts, answered with one of the verb's success codes and carrying what
// the row asks for (another document included under the same sequence is not this one); it then
// stands as the answer, and its recipient XML is written as after a first answer. Otherwise
// `falha` names both answers, and what differs.
QString TEventosMDFe::eventoRegistrado(const TipoEventoMDFe& t, const db::Resultado& ev, const QString& duplicidade,
                                       QString& falha) {
  fb::mdfe::TqbkMDFe& mdfe = *fluxo_->qbkMDFe1;
  const QString chave = coluna(ev, "CHAVE_ID"), seq = sequencia(t, ev);
  const QString motivo = motivoEvento(duplicidade);
  QString consulta;
  try {
    consulta = q(mdfe.ConsultarMDFe(s(chave)));
  } catch (const std::exception& ex) {
    falha = motivo + " | Consulta do MDF-e pela chave: " + erro(ex);
    return duplicidade;
  }
  EventoNaConsulta r;
  QString diferenca;
  try {
    r = ProcurarEventoNaConsulta(
        consulta, kNomesEventoMDFe, chave, t.evento, seq.toInt(),
        [&](const QString& cStat) { return t.sucesso.contains(cStat); },
        [&](fb::xml::Node evento) {
          diferenca = outroConteudo(t, ev, evento);
          return diferenca.isEmpty();
        });
  } catch (const std::exception&) {
  }
  if (!r) {
    const QString evento = "; o evento " + t.evento + " sequência " + seq;
    falha = motivo + " | " + MotivoConsultaMDFe(consulta) +
            (r.outroConteudo ? evento + " consta registrado com outro conteúdo: " + diferenca
                             : evento + " não consta registrado");
    return duplicidade;
  }
  const std::string evento = r.evento.xml(), retorno = r.retorno.xml();
  if (fb::xml::childText(r.retorno, {"infEvento", "cStat"}) == "135") {
    const int tipo = t.chamada == C::Cancelar   ? fb::mdfe::toCancelamento
                     : t.chamada == C::Encerrar ? fb::mdfe::toEncerramento
                                                : fb::mdfe::toInclusaoDfe;
    try {
      mdfe.GerarXMLEventoDestinatarioMDFe(s(chave), tipo, evento, retorno);
    } catch (const std::exception& ex) {
      // A file that cannot be written yet keeps the event pending (executar).
      if (proc_.FalhaArquivoDoComponente(ex)) throw;
      form_.adicionarLinhaTela(dataHoraLog() + " - " + TextoColuna(ev.valor(0, 0)) + " " + erro(ex));
    }
  }
  return q(retorno);
}

// The event row's outcome with its log row, in spaced attempts with a new connection after a lost
// one: a row left at 2 is listed again and its event sent again, so neither is written without the
// other, and a refused outcome keeps the command pending.
bool TEventosMDFe::gravarStatus(ContextoComando& c, const db::Resultado& ev, const QString& reg) {
  return proc_.GravarDesfechoEvento(
      c, &log_, sql_mdfe_eventos::status(), {c.Situacao.toInt(), ev.valor(0, "MDFE_EVENTO")},
      [&](const QString& m) { form_.adicionarTela(reg + " Falha ao Gravar Status do Evento de MDF-e " + m); },
      pausaGravacaoMs, "Status do evento " + coluna(ev, "EVENTO") + " do MDF-e em MDFE_EVENTOS");
}

// ----------------------------------------------------------------------------- SQL

namespace sql_mdfe_eventos {

QString evento(const db::SqlDialeto& d) {
  return d.primeiraLinha(
      "A.REGISTRO_eDOC, A.MDFE_EVENTO, A.FORMULARIO_ORIGEM, A.TAB_MASTER_ORIGEM, A.REG_MASTER_ORIGEM, "
      "A.REG_LOG_INCLUSAO, A.STATUS, A.EVENTO, A.DESCRICAO_EVENTO, A.PROTOCOLO, A.JUSTIFICATIVA, A.CHAVE_ID, "
      "A.DATA_ENCERRAMENTO, A.cUF_ENCERRAMENTO, A.cMUNICIPIO_ENCERRAMENTO, A.SEQUENCIA, A.cMUNICIPIO_CARREGA, "
      "A.xMunCarrega, A.cMunDescarga, A.xMunDescarga, A.chNFe",
      "FROM " + d.semBloqueio("MDFE_EVENTOS", "A") +
          " WHERE A.REGISTRO_eDOC = ? AND A.EVENTO = ? AND A.STATUS = 2 ORDER BY A.MDFE_EVENTO");
}

QString empresa(const db::SqlDialeto& d) {
  return "SELECT A.EMPRESA, " + d.soNumero("C.INSCRICAO_FEDERAL") + " AS CNPJ FROM " +
         d.semBloqueio("MANAGER_EDOCS", "A") + " JOIN " + d.semBloqueio("EMPRESAS_USUARIAS", "B") +
         " ON B.EMPRESA_USUARIA = A.EMPRESA JOIN " + d.semBloqueio("ENTIDADES", "C") +
         " ON C.ENTIDADE = B.ENTIDADE WHERE A.REGISTRO_eDOC = ?";
}

QString status() { return "UPDATE MDFE_EVENTOS SET STATUS = ? WHERE MDFE_EVENTO = ?"; }

QStringList todas(const db::SqlDialeto& d) { return {evento(d), empresa(d), status()}; }

}  // namespace sql_mdfe_eventos

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TEventosMDFe> InstalarEventosMDFe(TFAgente& form, std::shared_ptr<TFluxoMDFe> fluxo) {
  auto eventos = std::make_shared<TEventosMDFe>(form, std::move(fluxo));
  for (const TipoEventoMDFe& t : kTipos)
    form.Processador->registrarSecao({t.verbo}, [eventos](ContextoComando& c) { eventos->ProcessarEventoMDFe(c); });
  return eventos;
}

}  // namespace robo
