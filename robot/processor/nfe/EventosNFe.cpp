// The cancellation, voiding and correction-letter verbs, the shared steps of the NF-e event verbs
// (row write-back, closing call, e-mail settings) and their installation.
#include "robot/processor/nfe/EventosNFe.h"

#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/EventoNaConsulta.h"
#include "robot/processor/shared/InutilizacaoAnterior.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

#include <QThread>

#include <cmath>
#include <filesystem>
#include <typeinfo>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// Short name for the column-to-text conversion used on the rows read below.
QString texto(const QVariant& v) { return TextoColuna(v); }

// Emission types for which the cancellation and voiding verbs configure the component and send.
// For any other value, including the 0 that toInt gives for an empty or non-numeric column, both
// verbs skip the send and their answer text stays empty.
bool tipoNormal(int t) { return t == 1 || t == 6 || t == 7; }

}  // namespace

// ----------------------------------------------------------------------------- success tests

RetornoEvento LerRetornoEvento(const QString& resposta, const NomesEvento& nomes, const QString& chave,
                               const QString& tpEvento, int sequencia) {
  // Text form of the reader below: the answer is parsed here for this one call. A caller that also
  // needs the parsed document, as EventoRegistradoNaConsulta does, parses it once and uses the
  // other overload.
  return LerRetornoEvento(LeituraResposta(resposta), nomes, chave, tpEvento, sequencia);
}

// Separates the batch's status, read at the root, from the status of the one event asked for,
// matched by key, event type and sequence. The event's fields are filled only when exactly one
// answer matches. With none or several they stay empty, so the success tests below fail unless a
// single answer belongs to this event.
RetornoEvento LerRetornoEvento(const LeituraResposta& lida, const NomesEvento& nomes, const QString& chave,
                               const QString& tpEvento, int sequencia) {
  RetornoEvento r;
  r.cStatLote = lida.daRaiz({"cStat"});
  r.motivoLote = lida.daRaiz({"xMotivo"});
  // Kept for messages only; MotivoEvento puts it in the text it builds when the answers are
  // ambiguous.
  r.evento = "evento " + tpEvento + " sequência " + QString::number(sequencia) + " da chave " + chave;
  const std::vector<fb::xml::Node> respostas = lida.retornosDoEvento(nomes, chave, tpEvento, sequencia);
  r.respostas = static_cast<int>(respostas.size());
  if (r.respostas == 1) {
    r.cStat = Campo(respostas.front(), {"cStat"});
    r.motivo = Campo(respostas.front(), {"xMotivo"});
  }
  return r;
}

// One answer gives the event's own reason. With none, the batch was answered as a whole and its
// reason is the only one there is. With two or more, neither is picked and the text gives the
// count, for example "a resposta traz 2 retornos do evento 110111 sequência 1 da chave ...".
QString MotivoEvento(const RetornoEvento& r) {
  if (r.respostas == 1) return r.motivo;
  if (r.respostas == 0) return r.motivoLote;
  return "Resposta recusada: a resposta traz " + QString::number(r.respostas) + " retornos do " + r.evento +
         ": nenhum deles pode ser tomado";
}

namespace {

// Second way to recognise a registered event, by its reason text. Case is ignored but the whole
// text must match, so a reason with anything appended does not count.
bool motivoRegistrado(const RetornoEvento& r) {
  return r.motivo.compare("Evento registrado e vinculado a NF-e", Qt::CaseInsensitive) == 0;
}

}  // namespace

// Looks at the event's own status, never at the batch's: a batch that was accepted around a
// rejected event is not a cancellation. A bare duplicate status such as 573 is not in the list
// either, which is why CancelarNFe replaces the answer through seguirDuplicidade before it asks.
bool CancelamentoRegistrado(const RetornoEvento& r) {
  return QStringList{"135", "136", "150", "151", "155"}.contains(r.cStat) || motivoRegistrado(r);
}

// Takes fewer statuses than the cancellation: 150, 151 and 155 are not accepted for a letter.
bool CartaCorrecaoRegistrada(const RetornoEvento& r) {
  return QStringList{"135", "136"}.contains(r.cStat) || motivoRegistrado(r);
}

// Stricter than the two tests above: the batch status and the event status must both be in their
// lists, and the reason text alone is not enough.
bool ManifestoRegistrado(const RetornoEvento& r) {
  return QStringList{"128", "137", "138", "139", "140"}.contains(r.cStatLote) && QStringList{"135", "136"}.contains(r.cStat);
}

bool InutilizacaoHomologada(const QString& resposta) { return StatusInutilizacao(LeituraResposta(resposta)) == "102"; }

// When the answer has an infInut element its reason is used, even if that reason is empty. The
// root's reason is read only when infInut is absent.
QString MotivoInutilizacao(const QString& resposta) {
  const LeituraResposta lida(resposta);
  const QString motivo = lida.daRaiz({"infInut", "xMotivo"});
  return lida.raiz().childElement("infInut") ? motivo : lida.daRaiz({"xMotivo"});
}

// ----------------------------------------------------------------------------- duplicates

namespace {

// The first element of the local name in a document, its root included.
fb::xml::Node primeiro(const fb::xml::Document& d, std::string_view nome) {
  // No match gives an empty node, which tests as false, so callers can look up and check in one
  // condition.
  const std::vector<fb::xml::Node> l = fb::xml::elementsNamed(d.documentNode(), nome);
  return l.empty() ? fb::xml::Node() : l.front();
}

// Statuses that make an event in the note's query count as registered. The predicate is handed to
// ProcurarEventoNaConsulta, so it judges the events listed there and not the duplicate's answer.
bool registrado(const QString& cStat) { return cStat == "135" || cStat == "136" || cStat == "155"; }

}  // namespace

// Turns a duplicate answer into the answer of the event already registered. It looks the event up
// in the note's query and, when found, puts the registered answer into the duplicate's document,
// so callers can run their usual success test on the result. Otherwise motivo tells why the event
// could not be confirmed. Parse and lookup errors end up in motivo too and do not reach the
// caller.
EventoRegistrado EventoRegistradoNaConsulta(const QString& duplicada, const QString& consulta, const QString& chave,
                                            const QString& tpEvento, int sequencia, const QString& pedido) {
  EventoRegistrado r;
  // Not const, because this document is edited in place further down and then written out as the
  // resulting answer.
  LeituraResposta lidaDuplicada(duplicada);
  // Read before the edit below, while the document still holds the duplicate's own reason.
  const QString motivoDuplicada = MotivoEvento(LerRetornoEvento(lidaDuplicada, kNomesEventoNFe, chave, tpEvento, sequencia));
  const QString evento = "evento " + tpEvento + " sequência " + QString::number(sequencia);
  QString correcao;
  try {
    // Only letters pass a request. Without one, or when it cannot be parsed or has no xCorrecao,
    // correcao stays empty and the text comparison below is left out.
    if (!pedido.isEmpty()) {
      const fb::xml::Document p = fb::xml::Document::parse(pedido.toStdString());
      if (const fb::xml::Node x = primeiro(p, "xCorrecao")) correcao = QString::fromStdString(x.text()).simplified();
    }
  } catch (const std::exception&) {
  }
  try {
    // A letter of that sequence with another text is another correction.
    const auto mesmoTexto = [&](fb::xml::Node ev) {
      // Both texts go through simplified(), so differences in line breaks or repeated blanks do
      // not matter: "valor  novo" with two blanks equals "valor novo" with one. Upper and lower
      // case still have to agree.
      return Campo(ev, {"infEvento", "detEvento", "xCorrecao"}).simplified() == correcao;
    };
    // The empty std::function means that no content test is asked for. With a test, a letter of
    // the same sequence but another text is reported through outroConteudo, which selects the
    // message below.
    const EventoNaConsulta achado = ProcurarEventoNaConsulta(
        consulta, kNomesEventoNFe, chave, tpEvento, sequencia, registrado,
        correcao.isEmpty() ? std::function<bool(fb::xml::Node)>() : mesmoTexto);
    // The duplicate's answer with the registered event's answer in place of the event's own: the
    // reply the first send would have read.
    fb::xml::Node velho;
    // The node to replace is the parent of the one that carries cStat, that is, the whole answer
    // element of the event. It is taken only when the duplicate has exactly one answer for this
    // event; otherwise there is no single place to put the registered one.
    if (achado) {
      const std::vector<fb::xml::Node> proprias =
          lidaDuplicada.retornosDoEvento(kNomesEventoNFe, chave, tpEvento, sequencia);
      if (proprias.size() == 1) velho = proprias.front().parent();
    }
    // Nothing to put in place: the caller gets a reason made of the duplicate's text, the status
    // and reason of the query, and the event looked for. confirmado is not set on this path.
    if (!velho) {
      const fb::xml::Node raiz = achado.consulta.root();
      r.motivo = motivoDuplicada + " | Consulta da NF-e: " + Campo(raiz, {"cStat"}) + " - " +
                 Campo(raiz, {"xMotivo"}) + ": " + evento +
                 (!achado && achado.outroConteudo ? " registrado com outro texto de correção" : " não registrado");
      return r;
    }
    fb::xml::Node pai = velho.parent();
    // Collected before velho is removed, since its following siblings can no longer be reached
    // from it afterwards.
    std::vector<fb::xml::Node> seguintes;
    for (fb::xml::Node n = velho.nextSibling(); n; n = n.nextSibling()) seguintes.push_back(n);
    fb::xml::Node(velho).remove();
    pai.appendChild(achado.retorno);
    // Appending the later siblings again restores the position. With children A, velho, B, C the
    // removal leaves A, B, C; appending the registered answer R gives A, B, C, R; moving B and C
    // to the end gives A, R, B, C. This relies on appendChild moving a node that is already in the
    // tree.
    for (const fb::xml::Node n : seguintes) pai.appendChild(n);
    r.confirmado = true;
    // The element that encloses the registered event, as text. CancelarNFe and ProcessarCCe use it
    // in place of the request log of the send when they build the recipient XML.
    r.procEvento = QString::fromStdString(achado.evento.parent().xml());
    r.resposta = QString::fromStdString(lidaDuplicada.documento().toString());
  } catch (const std::exception& ex) {
    // An exception after the duplicate was read ends as an unconfirmed event with both parts of
    // the story: the duplicate's reason and the error.
    r.motivo = motivoDuplicada + " | Consulta da NF-e: " + erro(ex);
  }
  return r;
}

// ----------------------------------------------------------------------------- shared steps

TEventosNFe::TEventosNFe(TFAgente& form, std::shared_ptr<TFluxoNFe> nfe)
    : form_(form), proc_(*form.Processador), nfe_(std::move(nfe)) {
  ConsultarNFeDestinadas = [this](const std::string&, const std::string&, const std::string&) -> std::string {
    form_.qbkNFe1->ConsultarNFeDestinadas();
  };
  BaixarNFe = [this](const std::string& chave, const std::string& orgao) -> std::string {
    form_.qbkNFe1->DownloadNFe(chave, orgao);
  };
  // Copied once at construction; it is the base pause between write attempts in gravar and
  // gravarDesfecho.
  pausaGravacaoMs = nfe_->pausaGravacaoMs;
}

// No separator is added between the record number and the text, so callers start t with a blank or
// a colon.
void TEventosNFe::linha(const ContextoComando& c, const QString& t) {
  form_.adicionarLinhaTela(dataHoraLog() + " - " + c.registroTexto() + t);
}

// Takes the number as a parameter, for lines that are not about the command's own record. The text
// is appended without a separator here as well.
void TEventosNFe::linhaMde(const QString& n, const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + "-" + n + t); }

// Runs one statement with up to five attempts, for database errors only; other exceptions leave at
// once. The pause grows with the attempt: a base of 100 ms waits 100, 200, 300 and 400 ms, one
// second in all, and the fifth failure is raised to the caller. The same statement may run more
// than once, so it should be one that can be repeated, like the UPDATE that sets ENVIO_EMAIL.
void TEventosNFe::gravar(const QString& sql, const QVariantList& params) {
  for (int tentativa = 1;; ++tentativa) {
    try {
      form_.Servidor.executar(sql, params);
      return;
    } catch (const db::ErroBanco& ex) {
      if (tentativa >= 5) throw;
      // A lost connection has to be opened again before the next attempt, or each further attempt
      // would fail in the same way. An exception from Reconectar itself leaves the loop.
      if (ex.conexaoPerdida()) proc_.Reconectar();
      QThread::msleep(static_cast<unsigned long>(pausaGravacaoMs * tentativa));
    }
  }
}

// Runs the command's closing call and logs how it went. A failure is not raised: the row has
// already been written by then, and an exception here would make the verb report a failure over a
// recorded outcome.
void TEventosNFe::fecharSpFinal(ContextoComando& c) {
  const QString reg = c.registroTexto();
  try {
    proc_.ChamarSpFinal(c);
    form_.logs().LogSpFinalNFE("Sucesso na execução.", reg);
  } catch (const std::exception& ex) {
    // The log write has its own guard, so that failing to log the error does not raise a second
    // one out of the handler.
    try {
      form_.logs().LogSpFinalNFE("Erro durante a execução : " + erro(ex) + " | " + typeid(ex).name(), reg);
    } catch (const std::exception&) {
    }
  }
}

// Fills the component's e-mail settings from the settings page, apart from the port, which
// portaEmail sets. The settings object belongs to the shared component and keeps its values
// between commands, so the subject and the recipient are set again for each event.
void TEventosNFe::configurarEmail(const QString& assunto, const QString& destinatario) {
  const ParametrosPagina par = form_.parametros();
  fb::nfe::TqbkEmailSettings& e = form_.qbkNFe1->EmailSettings();
  e.SetAutenticacao(par.requerAutenticacao);
  e.SetAssunto(s(assunto));
  e.SetMensagem(s(par.mensagemEmail));
  e.SetEmailRemetente(s(par.emailRemetente));
  e.SetEmailDestinatario(s(destinatario));
  e.SetServidorSmtp(s(par.servidorSmtp));
  e.SetUsuario(s(par.usuarioEmail));
  e.SetSenha(s(par.senhaEmail));
  e.SetCC(s(par.emailCC));
}

// Separate from configurarEmail, and needed before a send. Both senders in this unit call it only
// once they know that an e-mail will go out.
void TEventosNFe::portaEmail() { form_.qbkNFe1->EmailSettings().SetPorta(PortaSmtp(form_.parametros())); }

void TEventosNFe::logoParceiro(const QString& logo) { proc_.DefinirLogoParceiro(logo); }

// Checks whether the answer says that the event was already sent and, if so, queries the note for
// it. An empty optional means that the answer is no duplicate and stands as it is. A value with
// confirmado carries the replacement answer; a value without it carries the reason to record. A
// failed query also comes back as a reason, not as an exception.
std::optional<EventoRegistrado> TEventosNFe::seguirDuplicidade(const ContextoComando& c, const QString& resposta,
                                                               const QString& chave, const QString& tpEvento,
                                                               int sequencia, const QStringList& outros,
                                                               const QString& pedido) {
  const RetornoEvento retorno = LerRetornoEvento(resposta, kNomesEventoNFe, chave, tpEvento, sequencia);
  const QString cStat = retorno.cStat;
  // 573 is followed for each event, and callers add the statuses that mean the same for theirs:
  // the cancellation adds 218, the letter adds none. cStat is empty when the reply had no answer
  // or several for this event, so such a reply starts no query.
  if (cStat != "573" && !outros.contains(cStat)) return std::nullopt;
  linha(c, " Evento já enviado (" + cStat + "): consultando a NF-e");
  EventoRegistrado r;
  try {
    const QString consulta = q(form_.qbkNFe1->ConsultarNF(s(chave)));
    proc_.MostrarXml("Consulta da NF-e", consulta);
    r = EventoRegistradoNaConsulta(resposta, consulta, chave, tpEvento, sequencia, pedido);
  } catch (const std::exception& ex) {
    // The query failed, so the duplicate's own reason is kept in front of the error; the row then
    // shows both.
    r.motivo = MotivoEvento(retorno) + " | Consulta da NF-e: " + erro(ex);
  }
  linha(c, r.confirmado ? QString(" Evento registrado encontrado na consulta da NF-e") : " " + r.motivo);
  return r;
}

// Writes the row's outcome together with the collected log entries; log may be null, as it is for
// the voiding. On false the callers return at once, without the closing call and without an
// e-mail, because the row does not hold the outcome.
bool TEventosNFe::gravarDesfecho(ContextoComando& c, TLogFamilia* log, const QString& sql, const QVariantList& params,
                                 const QString& oQue) {
  return proc_.GravarDesfechoEvento(
      c, log, sql, params, [&](const QString& m) { linha(c, " Falha ao gravar " + oQue + ": " + m); },
      pausaGravacaoMs, oQue);
}

// ----------------------------------------------------------------------------- CANCELAR_NFE

void TEventosNFe::enviarEmailCancelamento(ContextoComando& c, const QString& chave, const QString& email) {
  // The component's SMTP sending, whatever the delivery type.
  try {
    linha(c, " Enviar Email de Cancelamento da NF-e");
    // Done before the check for an empty address, so the component's settings are replaced even
    // when no e-mail is sent.
    configurarEmail("XML DO DESTINATÁRIO - Cancelamento", email);
    if (email.isEmpty()) {
      linha(c, " Email Não Informado Email não enviado.");
      return;
    }
    portaEmail();
    const int n = nfe_->email->QuantidadeTentativasEmail();
    // Failures before the last attempt are dropped and the send is repeated without a pause. With
    // n = 3, failures 1 and 2 are swallowed and the third is rethrown to the handler below. If n
    // were 0, the loop would not run and nothing would be sent.
    for (int i = 1; i <= n; ++i) {
      try {
        form_.qbkNFe1->EnviarNotaCanceladaDestinatario(s(chave), std::string(), std::string(), s(email));
        break;
      } catch (const std::exception&) {
        if (i >= n) throw;
      }
    }
  } catch (const std::exception& ex) {
    // Written to the screen only. The cancellation is already registered and recorded, so a failed
    // e-mail must not change the command's status.
    linha(c, " ERRO:" + erro(ex));
  }
}

// Sends the cancellation event, follows a duplicate to the event already registered, obtains the
// recipient XML, and then writes the row, sends the e-mail and makes the closing call, in that
// order. Paths that return before gravarDesfecho leave the row's status as it was, so the same
// record can be selected again by a later run.
void TEventosNFe::CancelarNFe(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  const db::SqlDialeto& d = b.dialeto();
  proc_.MostrarStatus(c, "Cancelamento de NFe");
  // Failure is the starting value, so an exit before the answer has been judged never reports
  // success. Only a registered event changes it.
  c.Situacao = situacao::Falha;
  try {
    // The query asks for STATUS = 2, so a row whose outcome was written with another status is not
    // found and not sent again.
    const db::Resultado r = b.consultar(sql_eventos_nfe::cancelamento(d), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Não Existe NFe Cancelamento Pendente para Ser Processada");
      return;
    }
    proc_.MostrarStatus(c, "Iniciando o Processamento de " + QString::number(r.tamanho()) + " NFe Cancelamento");
    auto col = [&](const QString& nome) { return r.valor(0, nome); };
    TLogFamilia log(logs_familia::NFE_Log);
    const QVariant registroNfe = col("REGISTRO_NFE");
    const db::Resultado emp = b.consultar(sql_empresa::cnpj(d), {col("EMPRESA")});
    const QString cnpj = emp.vazio() ? QString() : texto(emp.valor(0, "CNPJ"));
    // Goes through text, so a null or empty column gives 0, which tipoNormal refuses.
    const int tpEmis = texto(col("NFE_TIPO_EMISSAO")).toInt();
    const QString chave = texto(col("IDNOTA")).trimmed();
    QString resposta, motivo;
    try {
      linha(c, ": LoadConfig Cancelamento");
      if (tipoNormal(tpEmis)) nfe_->ConfigurarNFe(c, col("EMPRESA"), tpEmis, "NFE", QString(), QString(), cnpj);
      linha(c, ": Montando/Enviando XML Cancelamento");
      // The component takes the sequence as a number and the batch id last.
      if (tipoNormal(tpEmis))
        resposta = q(form_.qbkNFe1->CancelarNFeEvento(s(chave), s(texto(col("PROTOCOLO"))),
                                                      s(texto(col("JUSTIFICATIVA")).trimmed()), s(proc_.DataEvento), 1,
                                                      s(proc_.FusoHorario), "1"));
      // The recipient XML is composed from this send's logs, or from the event found registered
      // when the send was a duplicate (a cancellation sent before a restart, or an already
      // cancelled note).
      QString logEnvio = proc_.ArquivoLogEnvio, logRetorno = proc_.ArquivoLogRetorno;
      bool recuperado = false;
      if (const auto dup = seguirDuplicidade(c, resposta, chave, "110111", 1, {"218"})) {
        if (dup->confirmado) {
          // From here both variables hold XML text and no longer the log files of this send. The
          // test below then reads the registered answer, and GerarXMLCancelamentoDestinatario gets
          // the registered event.
          resposta = logRetorno = dup->resposta;
          logEnvio = dup->procEvento;
          recuperado = true;
        } else {
          // An unconfirmed duplicate keeps its original answer, which fails the test below. The
          // reason found by the query is recorded in place of the one in the answer.
          motivo = dup->motivo;
        }
      }
      // One test serves both ways in. A first send brings its own status, for example 135; a
      // recovered one brings the status of the registered event, since resposta was replaced
      // above.
      if (CancelamentoRegistrado(LerRetornoEvento(resposta, kNomesEventoNFe, chave, "110111", 1))) {
        c.Situacao = situacao::Autorizada;
        // The recipient XML the component wrote, else built from the event's logs (only a
        // complete key names a file). A recovered event's file is composed anew.
        const QString nome = chave + "-caneve.XML";
        // An existing file is accepted only for an event registered by this very send. After a
        // recovery, or with a malformed key, xml starts empty and the branch below runs.
        QString xml = ChaveAcesso44(chave) && !recuperado ? LerXmlDestinatario(form_.inicio().home, nome) : QString();
        if (xml.isEmpty()) {
          try {
            // Raised inside the try on purpose of the handler below: the cancellation stays
            // authorised and only the missing file is reported.
            if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida: " + chave);
            const QString arquivo = q(form_.qbkNFe1->DiretorioXmlDestinatario()) + nome;
            // Written as the component writes the file of a cancellation it registered.
            fb::nfe::GravarArquivoDestinatario(
                form_.qbkNFe1->GerarXMLCancelamentoDestinatario(s(chave), s(logEnvio), s(logRetorno), std::string()),
                s(arquivo));
            // Read back from disk, so that what goes into the row is what was really written; an
            // empty result counts as a failure.
            xml = LerXmlDestinatario(form_.inicio().home, nome);
            if (xml.isEmpty()) throw ERobo("Arquivo " + nome + " não encontrado");
          } catch (const std::exception& ex) {
            // Registered, but its file cannot be written yet: the run that can write it (the
            // duplicate followed by the note's query) ends the row.
            if (proc_.PendentePorArquivo(c, ex, "do cancelamento", "o cancelamento")) return;
            proc_.LogFalha(c, " ERRO AO Gerar XML Cancelamento " + erro(ex));
          }
        }
        // The row keeps the recipient XML when there is one. Otherwise it keeps the authority's
        // answer, so the proof of the registration is recorded even without the file.
        if (!xml.isEmpty()) resposta = xml;
        // Written with the row, below.
        proc_.IncluirLog(c, log, registroNfe, "Evento registrado e vinculado a NF-e");
        proc_.GravarLog(c, log, "XML CANCELAMENTO", resposta);
        linha(c, " Evento Cancelamento registrado e vinculado a NF-e");
      } else {
        c.Situacao = situacao::Falha;
        linha(c, " Evento Cancelamento Rejeitado.");
      }
    } catch (const std::exception& ex) {
      linha(c, " ERRO:" + erro(ex));
      // A log or file the component could not write after the send: the authority may have
      // registered the cancellation, which the next run finds (a duplicate, then the note's query).
      if (proc_.PendentePorArquivo(c, ex, "do cancelamento", "o cancelamento")) return;
      // Neither pending nor registered: the error text becomes the content of the row, and the log
      // entries gathered so far are thrown away, so that an entry saying the event was registered
      // is not written beside a failure.
      resposta = "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:" + erro(ex);
      c.Situacao = situacao::Falha;
      log.descartar();
    }
    linha(c, ": Gravando XML Retorno Cancelamento");
    // The reason column holds 255 characters.
    if (!gravarDesfecho(c, &log, sql_eventos_nfe::gravarCancelamento(),
                        {resposta, c.Situacao.toInt(),
                         (motivo.isEmpty() ? MotivoEvento(LerRetornoEvento(resposta, kNomesEventoNFe, chave, "110111", 1))
                                           : motivo)
                             .left(255),
                         c.registroValor()},
                        "Retorno do cancelamento da NF-e em NFE_CANCELAMENTOS"))
      return;
    // The e-mail of a cancellation the row holds: a run that could not record it sends none.
    if (c.Situacao == situacao::Autorizada) enviarEmailCancelamento(c, chave, texto(col("EMAIL")).trimmed());
    linha(c, ": Finalizado Cancelamento");
    fecharSpFinal(c);
  } catch (const std::exception& ex) {
    // Reached by errors outside the send, such as a failed query of the row. No outcome is written
    // and no closing call is made from here.
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- INUTILIZAR_NFE

void TEventosNFe::InutilizarNFe(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  proc_.MostrarStatus(c, "Inutilização de NFe");
  c.Situacao = situacao::Falha;
  try {
    const db::Resultado r = b.consultar(sql_eventos_nfe::inutilizacao(b.dialeto()), {c.registroValor()});
    // No pending row: the command ends with the failure status set above, without a closing call.
    if (r.vazio()) return;
    auto col = [&](const QString& nome) { return texto(r.valor(0, nome)); };
    QString resposta;
    bool feitaAntes = false;
    try {
      const int tpEmis = col("NFE_TIPO_EMISSAO").toInt();
      if (tipoNormal(tpEmis)) {
        nfe_->ConfigurarNFe(c, r.valor(0, "EMPRESA"), tpEmis, "NFE", QString(), QString(), col("CNPJ"));
        // The logs of an earlier send of the range, read before this send writes over them: a
        // range voided by a send whose answer was lost (the robot stopped) comes back as already
        // voided.
        auto log = [&](const char* tipo) {
          // Path of one log of this range, found by year, CNPJ, model, series and first and last
          // number. A repeated send of the same range therefore uses the same file names, which is
          // what makes the comparison with the earlier send possible.
          return fs::path(form_.qbkNFe1->ArquivoLogInutilizacao(tipo, s(col("ANO")), s(col("CNPJ")), s(col("MODELO")),
                                                                 s(col("SERIE")), s(col("NF_INICIAL")),
                                                                 s(col("NF_FINAL"))));
        };
        // Must stay before InutilizarNF. Read afterwards, the request log would be the one of this
        // send and the earlier answer would be lost.
        const LogsInutilizacao anterior = LerLogsInutilizacao(log("ped-inu"), log("inu"));
        resposta = q(form_.qbkNFe1->InutilizarNF(std::string(), s(col("ANO")), s(col("CNPJ")), s(col("MODELO")),
                                                 s(col("SERIE")), s(col("NF_INICIAL")), s(col("NF_FINAL")),
                                                 s(col("JUSTIFICATIVA"))));
        // At this point the request log is the one just written. It is compared with the earlier
        // pair, and if the range was voided by that earlier send, its answer takes the place of
        // the refusal.
        if (const auto feita = InutilizacaoFeitaAntes(resposta, log("ped-inu"), anterior)) {
          linha(c, " Faixa já inutilizada pelo envio anterior da mesma faixa");
          resposta = *feita;
          feitaAntes = true;
        }
      }
      // A recovered answer counts as success without a second test; a fresh one needs status 102.
      c.Situacao = feitaAntes || InutilizacaoHomologada(resposta) ? situacao::Autorizada : situacao::Falha;
    } catch (const std::exception& ex) {
      // The answer's log could not be written: the range may be voided, which the next run finds
      // (already voided, after this send's request log).
      if (proc_.PendentePorArquivo(c, ex, "da inutilização", "a inutilização")) return;
      resposta = "ERRO AO CHAMAR O MÉTODO DE INUTILIZAÇÃO - ERRO:" + erro(ex);
      c.Situacao = situacao::Falha;
    }
    // No log family is passed: a voiding concerns a range of numbers, not a note with a record of
    // its own.
    if (!gravarDesfecho(c, nullptr, sql_eventos_nfe::gravarInutilizacao(),
                        {resposta, c.Situacao.toInt(), MotivoInutilizacao(resposta), c.registroValor()},
                        "Retorno da inutilização da NF-e em NFE_INUTILIZACOES"))
      return;
    // A failed closing call is logged, as for the cancellation.
    fecharSpFinal(c);
  } catch (const std::exception& ex) {
    // Guarded apart, so that LogFalha below still runs when this log cannot be written.
    try {
      form_.logs().LogSpFinalNFE("Erro durante a execução : " + erro(ex) + " | " + typeid(ex).name(), c.registroTexto());
    } catch (const std::exception&) {
    }
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- PROCESSAR_CCE

void TEventosNFe::ProcessarCCe(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  proc_.MostrarStatus(c, "Carta de Correção de NFe");
  c.Situacao = situacao::Falha;
  QString resposta, mensagem;
  const qint16 falhasAntes = c.ContadorTentativas;  // 0 after the status text
  // The gate for sending and for the e-mail. It works only as long as LogFalha changes
  // ContadorTentativas: a failure written with linha alone would not close it.
  auto semFalha = [&] { return c.ContadorTentativas == falhasAntes; };
  try {
    const db::Resultado r = b.consultar(sql_eventos_nfe::cartaCorrecao(b.dialeto()), {c.registroValor()});
    if (!r.vazio()) {
      auto col = [&](const QString& nome) { return r.valor(0, nome); };
      // Trimmed and put in upper case, since the comparisons below are exact: " nfe " becomes
      // "NFE". For a value other than NFE or CTE, nothing is configured and nothing is sent.
      const QString especie = texto(col("NF_ESPECIE")).trimmed().toUpper();
      if (especie == "CTE" && !CCeCTe.enviar) {
        // CT-e letters need the CT-e component: the row stays as it is and the command ends as an
        // unbuilt verb does (the command scan lists it again while it is from today).
        form_.adicionarTela("Comando " + c.verbo + "=" + c.registroTexto() +
                            ": carta de correção de CT-e não disponível nesta versão do robô: retirado da lista de "
                            "comandos.");
        // Returns without touching the row and without the closing call, so the letter keeps its
        // status.
        c.terminar = true;
        return;
      }
      TLogFamilia log(logs_familia::NFE_Log);
      const QVariant registroNfe = col("REGISTRO_NFE");
      const QString chave = texto(col("CHAVE_NFE")).trimmed();
      const QString email = texto(col("EMAIL_DESTINATARIO"));
      // Rounded, not cut off: a numeric column read as 2.9999999 has to give 3. A wrong sequence
      // would also fail to match the letter in the answer and in the note's query.
      const int sequencia = static_cast<int>(std::lround(col("SEQUENCIA").toDouble()));
      // The letter's own answer in the reply: a CT-e letter is answered by a CT-e event's answer.
      const auto daCarta = [&](const QString& texto) {
        // The parameter hides the helper texto inside this lambda. Key, type 110110 and sequence
        // must match those of the send, or the answer is not found.
        return LerRetornoEvento(texto, especie == "CTE" ? kNomesEventoCTe : kNomesEventoNFe, chave, "110110", sequencia);
      };
      if (especie == "NFE") {
        try {
          nfe_->ConfigurarNFe(c, col("EMPRESA"), 1, "CCE", QString(), QString(), texto(col("INSCRICAO_FEDERAL")));
        } catch (const std::exception& ex) {
          // No return here: the e-mail setup still runs and reports its own error, and semFalha
          // then keeps the letter from being sent.
          proc_.LogFalha(c, " ERRO AO CONFIGURAR CC-e:" + erro(ex));
          c.Situacao = situacao::Falha;
        }
        try {
          configurarEmail("XML DO DESTINATÁRIO - CARTA DE CORREÇÃO", email);
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, " ERRO AO FORNECER DADOS DO E-MAIL:" + erro(ex));
          c.Situacao = situacao::Falha;
        }
      }
      QList<QStringList> grupos;
      if (especie == "CTE") {
        try {
          CCeCTe.configurar(c, col("EMPRESA"), texto(col("INSCRICAO_FEDERAL")));
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, " ERRO AO CONFIGURAR CC-e:" + erro(ex));
          c.Situacao = situacao::Falha;
        }
        try {
          CCeCTe.configurarEmail(email.trimmed());
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, " ERRO AO FORNECER DADOS DO E-MAIL:" + erro(ex));
          c.Situacao = situacao::Falha;
        }
        // A letter corrects at least one field: one without any is not sent.
        for (const auto& g : b.consultar(sql_eventos_nfe::gruposCartaCorrecao(b.dialeto()), {c.registroValor()}).linhas)
          grupos << QStringList{TextoColuna(g.value(0)).trimmed(), TextoColuna(g.value(1)).trimmed(),
                                TextoColuna(g.value(2)).trimmed()};
        // The missing groups are reported only when nothing failed before, so an earlier setup
        // error is not covered by this message.
        if (grupos.isEmpty() && semFalha()) {
          mensagem = "Carta de Correção de CT-e sem grupos de correção: não enviada";
          proc_.LogFalha(c, " ERRO AO ENVIAR CC-E:" + mensagem);
          c.Situacao = situacao::Falha;
        }
      }
      bool registrada = false;
      // Closed by an error in the setup above or by missing groups; the method then goes on to
      // record the failure.
      if (semFalha()) {
        linha(c, " Enviando XML CC-e");
        try {
          if (especie == "NFE")
            resposta = q(form_.qbkNFe1->EnviarCCe_param(
                s(chave), s(texto(col("TEXTO_CORRECAO_FINAL")).trimmed()), s(proc_.DataEvento), s(texto(col("ORGAO"))),
                s(CompletarZeros(c.registroTexto(), 15)), sequencia,
                s(proc_.FusoHorario)));
          else if (especie == "CTE")
            resposta =
                CCeCTe.enviar(c, chave, QString::number(sequencia), grupos, mensagem);
          // A letter sent before a restart comes back as a duplicate: the one registered, with the
          // text just sent again, stands for the lost answer.
          QString logEnvio = proc_.ArquivoLogEnvio, logRetorno = proc_.ArquivoLogRetorno;
          if (especie == "NFE") {
            QString pedido;
            try {
              // The request just sent supplies the text to compare with the registered letter. If
              // it cannot be read, pedido stays empty and the search goes by key, type and
              // sequence only.
              if (!logEnvio.isEmpty()) pedido = LerArquivoXML(logEnvio, {});
            } catch (const std::exception&) {
            }
            // No extra statuses are passed, so only 573 leads to a query. The request goes along
            // because another letter with the same sequence but a different text must not be taken
            // for this one.
            if (const auto dup = seguirDuplicidade(c, resposta, chave, "110110", sequencia, {}, pedido)) {
              if (dup->confirmado) {
                // As for the cancellation, both variables now hold XML text of the registered
                // event in place of the log files.
                resposta = logRetorno = dup->resposta;
                logEnvio = dup->procEvento;
              } else {
                mensagem = dup->motivo.left(1000);  // the size of the letter's message column
              }
            }
          }
          // Asked after a possible replacement, so a first send and a recovered duplicate share
          // the steps below.
          if (CartaCorrecaoRegistrada(daCarta(resposta))) {
            registrada = true;
            const QString nome = chave + "-cce.XML";
            try {
              if (especie == "CTE") {
                // The CT-e component files the recipients' letter in the taker folder.
                resposta = CCeCTe.xmlDestinatario(chave);
              } else {
                if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida: " + chave);
                const QString arquivo = q(form_.qbkNFe1->DiretorioXmlDestinatario()) + nome;
                // Unlike the cancellation, the file is written anew on each registered letter,
                // also after a first send. The name holds only the key, so a letter with sequence
                // 2 would otherwise find the file of sequence 1.
                form_.qbkNFe1->GerarXMLCCeDestinatario(s(chave), s(logEnvio), s(logRetorno), s(arquivo));
                const QString xml = LerXmlDestinatario(form_.inicio().home, nome);
                if (xml.isEmpty()) throw ERobo("Arquivo " + nome + " não encontrado");
                resposta = xml;
              }
            } catch (const std::exception& ex) {
              // Pending: the method leaves before the row is written, and the letter can be
              // selected again.
              if (proc_.PendentePorArquivo(c, ex, "da carta de correção", "a carta de correção")) return;
              // The letter stays registered and the row gets the authority's answer. The logged
              // failure also closes semFalha, so no e-mail is tried for a file that was not made.
              proc_.LogFalha(c, " ERRO AO Gerar XML CCe Destinatario " + erro(ex));
            }
            // Written with the row, below.
            proc_.IncluirLog(c, log, registroNfe, "Evento registrado e vinculado a NF-e");
            proc_.GravarLog(c, log, "XML CARTA CORREÇÃO", resposta);
            c.Situacao = situacao::Autorizada;
            linha(c, " Evento Carta de Correção registrada e vinculado a NF-e");
          } else {
            c.Situacao = situacao::Falha;
            linha(c, " Evento Carta de Correção Rejeitada.");
          }
        } catch (const std::exception& ex) {
          // A log or file the component could not write after the send: the letter may be
          // registered, which the next run finds (a duplicate, then the note's query).
          if (proc_.PendentePorArquivo(c, ex, "da carta de correção", "a carta de correção")) return;
          proc_.LogFalha(c, " ERRO AO ENVIAR CC-E:" + erro(ex));
          c.Situacao = situacao::Falha;
          // An exception can come after registrada was set, for example from the log calls, so it
          // is taken back along with the status and the log entries.
          registrada = false;
          log.descartar();
        }
      }
      // mensagem may already hold a more exact reason, from the missing groups or the unconfirmed
      // duplicate. Only an empty one is filled from the answer.
      if (mensagem.isEmpty()) mensagem = MotivoEvento(daCarta(resposta));
      // Decided before the row is written, from the state of the sending steps alone. It needs a
      // registered letter, no logged failure, the option on the settings page and an address.
      const bool mandarEmail = registrada && semFalha() && form_.parametros().enviarEmailCCe && !email.isEmpty();
      if (!gravarDesfecho(c, &log, sql_eventos_nfe::gravarCartaCorrecao(),
                          // ENVIO_EMAIL empty until the e-mail below has gone.
                          {resposta, c.Situacao.toInt(), mensagem, QString(), c.registroValor()},
                          "Retorno da carta de correção em NFE_CARTAS_CORRECOES"))
        return;
      // The e-mail of a letter the row holds: a run that could not record it sends none.
      if (mandarEmail) {
        linha(c, " Enviando E-Mail XML CC-e");
        // Becomes true only in the NF-e branch. For a CT-e letter this block sends nothing, and
        // ENVIO_EMAIL stays empty.
        bool enviado = false;
        try {
          if (especie == "NFE") {
            portaEmail();
            const int n = nfe_->email->QuantidadeTentativasEmail();
            // Same retry rule as the cancellation's e-mail: only the failure of the last attempt
            // is raised.
            for (int i = 1; i <= n; ++i) {
              try {
                // Resolved by the component against the home, without regard to case.
                form_.qbkNFe1->EnviarCCeDestinatario(s("XMLDestinatario\\" + chave + "-cce.xml"));
                break;
              } catch (const std::exception&) {
                if (i >= n) throw;
              }
            }
            enviado = true;
          }
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, " ERRO AO ENVIAR E-MAIL:" + erro(ex));
        }
        if (enviado) {
          // Kept apart from the sending: here the e-mail has gone, so a database error is reported
          // as exactly that and does not lead to a second e-mail.
          try {
            gravar(sql_eventos_nfe::emailCartaCorrecao(), {QString("Email CC-e Enviado"), c.registroValor()});
          } catch (const std::exception& ex) {
            proc_.LogFalha(c, " E-mail da CC-e enviado, mas ENVIO_EMAIL não gravado em NFE_CARTAS_CORRECOES: " + erro(ex));
          }
        }
      }
      linha(c, " Concluido CC-e");
    }
    // Also reached when no row was found: an empty result skips the letter but still makes the
    // closing call, unlike the other two verbs above.
    fecharSpFinal(c);
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- SQL

namespace sql_eventos_nfe {

// The statements in this namespace use positional placeholders, so each caller's parameter list
// must keep the order in which they appear. STATUS = 2 limits this one to rows still waiting.
QString cancelamento(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFE_CANCELAMENTOS") + " WHERE NFE_CANCELAMENTO = ? AND STATUS = 2 ORDER BY 1";
}
QString gravarCancelamento() {
  return "UPDATE NFE_CANCELAMENTOS SET RETORNO = ?, STATUS = ?, MOTIVO_STATUS = ? WHERE NFE_CANCELAMENTO = ?";
}
QString inutilizacao(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFE_INUTILIZACOES") + " WHERE NFE_INUTILIZACAO = ? AND STATUS = 2 ORDER BY 1";
}
QString gravarInutilizacao() {
  return "UPDATE NFE_INUTILIZACOES SET RETORNO = ?, STATUS = ?, MOTIVO_STATUS = ? WHERE NFE_INUTILIZACAO = ?";
}
QString cartaCorrecao(const db::SqlDialeto& d) {
  // The ERP's collation of the letter's text exists on SQL Server only.
  const bool mssql = d.tipo() == db::TipoBanco::SqlServer;
  // A letter's final text is the earlier correction followed by the new one, without a separator.
  // The earlier text is turned from null into an empty string, because in SQL joining with a null
  // gives null and the whole text would be lost.
  const QString texto =
      mssql ? "CAST(ISNULL(A.TEXTO_CORRECAO_ANTERIOR, '') AS VARCHAR(MAX)) + CAST(A.TEXTO_CORRECAO AS VARCHAR(MAX)) "
              "COLLATE SQL_Latin1_General_Cp1251_CS_AS"
            : d.concatenar({"COALESCE(A.TEXTO_CORRECAO_ANTERIOR, '')", "COALESCE(A.TEXTO_CORRECAO, '')"});
  // The joins are inner ones: a letter whose company has no entity or no address returns no row
  // and is handled as if nothing were pending. Several addresses would give several rows, of which
  // ProcessarCCe reads the first. Status 3 is accepted besides 2, unlike in the cancellation and
  // voiding queries.
  return "SELECT A.*, " + d.dataHoraIso("A.DATA_HORA_EVENTO") + " AS DATA_EVENTO, " +
         d.soNumero("C.INSCRICAO_FEDERAL") + " AS INSCRICAO_FEDERAL, D.ESTADO, B.CERTIFICADO, B.PIN, " + texto +
         " AS TEXTO_CORRECAO_FINAL FROM " + d.semBloqueio("NFE_CARTAS_CORRECOES", "A") + " JOIN " +
         d.semBloqueio("EMPRESAS_USUARIAS", "B") + " ON B.EMPRESA_USUARIA = A.EMPRESA JOIN " +
         d.semBloqueio("ENTIDADES", "C") + " ON C.ENTIDADE = B.ENTIDADE JOIN " + d.semBloqueio("ENDERECOS", "D") +
         " ON D.ENTIDADE = B.ENTIDADE WHERE A.NFE_CARTA_CORRECAO = ? AND A.STATUS IN (2, 3) ORDER BY 1";
}
QString gruposCartaCorrecao(const db::SqlDialeto& d) {
  // ProcessarCCe reads these columns by position, so the order group, field, new value must be
  // kept.
  return "SELECT B.GRUPO, B.CAMPO, B.VALOR_NOVO FROM " + d.semBloqueio("NFE_CARTAS_CORRECOES", "A") + " JOIN " +
         d.semBloqueio("NFE_CARTAS_CORRECOES_GRUPOS", "B") +
         " ON B.NFE_CARTA_CORRECAO = A.NFE_CARTA_CORRECAO WHERE A.NFE_CARTA_CORRECAO = ?";
}
QString gravarCartaCorrecao() {
  // The four values come before the key. ENVIO_EMAIL is among them, so each recorded outcome
  // clears the mark that emailCartaCorrecao sets after a successful send.
  return "UPDATE NFE_CARTAS_CORRECOES SET XML_DESTINATARIO = ?, STATUS = ?, MENSAGEM = ?, ENVIO_EMAIL = ? "
         "WHERE NFE_CARTA_CORRECAO = ?";
}

QString emailCartaCorrecao() { return "UPDATE NFE_CARTAS_CORRECOES SET ENVIO_EMAIL = ? WHERE NFE_CARTA_CORRECAO = ?"; }

// Gives the three e-mail verbs rows with the same column names, so one reader can serve them all;
// columns that a source lacks are filled with '' or NULL. The key differs: ENVIAREMAIL_NFE takes
// the note's record, the batch verb the batch record, and the remaining case the resend record. A
// note without a log row of status 'XML DO DESTINATARIO' is not returned.
QString reenvioEmail(const db::SqlDialeto& d, const QString& verbo) {
  const QString nota =
      "B.CONTEUDO, C.XML_nNF_B08, C.XML_tpEmis_B22 AS TIPO_EMISSAO, C.XML_CONTINGENCIA, C.XML_cNF_B03, "
      "C.LOGO_PARCEIRO, C.EMPRESA, C.XML_CNPJ_C02, C.XML_tpImp_B21, C.MODELO_DANFE";
  const QString log = d.semBloqueio("NFE_LOG", "B"), cab = d.semBloqueio("NFE_CABECALHO", "C");
  if (verbo == "ENVIAREMAIL_NFE")
    return "SELECT C.REGISTRO_NFE, '' AS OBSERVACAO, C.XML_email_E19 AS EMAIL, C.EMAIL_CC, C.EMAIL_CCO, " + nota +
           " FROM " + cab + " JOIN " + log + " ON B.REGISTRO_NFE = C.REGISTRO_NFE WHERE B.STATUS = 'XML DO DESTINATARIO' "
           "AND C.REGISTRO_NFE = ?";
  if (verbo == "REENVIAREMAIL_LOTE_NFE")
    return "SELECT D.REGISTRO_NFE, A.OBSERVACAO, A.EMAIL, NULL AS EMAIL_CC, NULL AS EMAIL_CCO, " + nota + " FROM " +
           d.semBloqueio("NFE_REENVIO_EMAIL", "A") + " JOIN " + d.semBloqueio("NFE_REENVIO_EMAIL_LOTES", "D") +
           " ON D.REENVIO_EMAIL = A.REENVIO_EMAIL JOIN " + log + " ON B.REGISTRO_NFE = D.REGISTRO_NFE JOIN " + cab +
           " ON C.REGISTRO_NFE = D.REGISTRO_NFE WHERE B.STATUS = 'XML DO DESTINATARIO' AND D.NFE_REENVIO_EMAIL_LOTE = ?";
  return "SELECT A.REGISTRO_NFE, A.OBSERVACAO, A.EMAIL, NULL AS EMAIL_CC, NULL AS EMAIL_CCO, " + nota + " FROM " +
         d.semBloqueio("NFE_REENVIO_EMAIL", "A") + " JOIN " + log + " ON B.REGISTRO_NFE = A.REGISTRO_NFE JOIN " + cab +
         " ON C.REGISTRO_NFE = A.REGISTRO_NFE WHERE B.STATUS = 'XML DO DESTINATARIO' AND A.REENVIO_EMAIL = ?";
}

// Same scheme as reenvioEmail for the reprint verbs. The single reprint fills GUARDAR_PDF with 'N'
// and the folder with NULL, so both forms have the same columns.
QString reimpressao(const db::SqlDialeto& d, const QString& verbo) {
  const QString nota =
      "B.CONTEUDO, A.IMPRESSORA, C.XML_nNF_B08, C.XML_tpEmis_B22 AS TIPO_EMISSAO, C.XML_CONTINGENCIA, C.XML_cNF_B03, "
      "C.LOGO_PARCEIRO, C.EMPRESA, C.XML_CNPJ_C02, C.XML_tpImp_B21, C.MODELO_DANFE";
  const QString log = d.semBloqueio("NFE_LOG", "B"), cab = d.semBloqueio("NFE_CABECALHO", "C");
  // In LIKE each underscore stands for one character, so '__%' asks for at least two. A folder
  // such as "C:" is kept, while "" or "X" comes back as NULL. A null GUARDAR_PDF is read as 'N'.
  if (verbo == "REIMPRIMIR_LOTE_NFE")
    return "SELECT D.REGISTRO_NFE, " + nota +
           ", COALESCE(D.GUARDAR_PDF, 'N') AS GUARDAR_PDF, CASE WHEN D.NOME_PASTA_PDF LIKE '__%' THEN "
           "D.NOME_PASTA_PDF ELSE NULL END AS NOME_PASTA_PDF, A.REIMPRESSAO FROM " +
           d.semBloqueio("NFE_REIMPRESSAO", "A") + " JOIN " + d.semBloqueio("NFE_REIMPRESSAO_LOTE", "D") +
           " ON D.REIMPRESSAO = A.REIMPRESSAO JOIN " + log + " ON B.REGISTRO_NFE = D.REGISTRO_NFE JOIN " + cab +
           " ON C.REGISTRO_NFE = D.REGISTRO_NFE WHERE D.REIMPRESSAO_LOTE = ? AND B.STATUS = 'XML DO DESTINATARIO'";
  return "SELECT A.REGISTRO_NFE, " + nota + ", 'N' AS GUARDAR_PDF, NULL AS NOME_PASTA_PDF, A.REIMPRESSAO FROM " +
         d.semBloqueio("NFE_REIMPRESSAO", "A") + " JOIN " + log + " ON B.REGISTRO_NFE = A.REGISTRO_NFE JOIN " + cab +
         " ON C.REGISTRO_NFE = A.REGISTRO_NFE WHERE A.REIMPRESSAO = ? AND B.STATUS = 'XML DO DESTINATARIO'";
}

QString observacoes(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFE_OBSCONTRIBUINTES") + " WHERE REGISTRO_NFE = ? ORDER BY NFE_OBSCONTRIBUINTE";
}
QString statusEmail() { return "UPDATE NFE_CABECALHO SET STATUS_EMAIL = ? WHERE REGISTRO_NFE = ?"; }
QString pdfReimpressao() { return "UPDATE NFE_CABECALHO SET PDF = ?, STATUS_IMPRESSAO = ? WHERE REGISTRO_NFE = ?"; }

QString empresaMde(const db::SqlDialeto& d) {
  // PARAMETROS is not tied to the company: the join condition only picks the company by the
  // parameter, so each row of PARAMETROS would give one result row. A company without a
  // certificate, or without EMITIR_NFE = 'S', returns nothing.
  return "SELECT A.NFE_IP, A.NFE_PORTA, B.CERTIFICADO, B.PIN, " + d.soNumero("C.INSCRICAO_FEDERAL") +
         " AS INSCRICAO_FEDERAL, C.ENTIDADE, B.EMPRESA_USUARIA FROM " + d.semBloqueio("PARAMETROS", "A") + " JOIN " +
         d.semBloqueio("EMPRESAS_USUARIAS", "B") + " ON B.EMPRESA_USUARIA = ? JOIN " + d.semBloqueio("ENTIDADES", "C") +
         " ON C.ENTIDADE = B.ENTIDADE WHERE B.CERTIFICADO IS NOT NULL AND B.EMITIR_NFE = 'S'";
}
QString novaConsultaMde() {
  // Seven columns and seven placeholders in the same order; the caller supplies the date and time
  // too.
  return "INSERT INTO NFE_MANIFESTO_CONSULTAS (DATA_HORA, tpAmb, xServ, CNPJ, aIndNFe, aIndEmi, aUltNSU) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)";
}
QString consultaMde(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFE_MANIFESTO_CONSULTAS", "A") + " WHERE A.NFE_MANIFESTO_CONSULTA = ?";
}
QString gravarConsultaMde() {
  return "UPDATE NFE_MANIFESTO_CONSULTAS SET RET_ULTIMO_NSU = ?, XML_RETORNO = ?, STATUS = ?, RET_DATA_HORA = ? "
         "WHERE NFE_MANIFESTO_CONSULTA = ?";
}
QString transacao(const db::SqlDialeto& d) {
  // STATUS_ROBO = 2 selects a transaction still waiting; once statusTransacao has written another
  // value, it is no longer found.
  return "SELECT * FROM " + d.semBloqueio("NFE_MANIFESTOS_TRANSACOES", "A") + " WHERE A.REGISTRO = ? AND A.STATUS_ROBO = 2";
}
QString statusTransacao() { return "UPDATE NFE_MANIFESTOS_TRANSACOES SET STATUS_ROBO = ? WHERE REGISTRO = ?"; }
// Returns one row even when nothing matches, with RETORNO at 0, so the caller has to test the
// value and not whether there is a row.
QString fornecedorImportado() { return "SELECT COUNT(*) AS RETORNO FROM NFE_FORNECEDORES WHERE ID = ?"; }
QString novoFornecedor() {
  // Five columns but four parameters: SITUACAO is always written as 1.
  return "INSERT INTO NFE_FORNECEDORES (DATA_HORA, CONTEUDO, ARQUIVO, ID, SITUACAO) VALUES (?, ?, ?, ?, 1)";
}

// Lists the statements of this namespace, plus the company query they are used with, as built for
// one dialect. The list is kept by hand, so a new statement has to be added here as well.
QStringList todas(const db::SqlDialeto& d) {
  QStringList l = {cancelamento(d),     sql_empresa::cnpj(d),      gravarCancelamento(), inutilizacao(d),
                   gravarInutilizacao(), cartaCorrecao(d),   gruposCartaCorrecao(d), gravarCartaCorrecao(),
                   emailCartaCorrecao(),
                   observacoes(d),      statusEmail(),       pdfReimpressao(),     empresaMde(d),
                   novaConsultaMde(),   consultaMde(d),      gravarConsultaMde(),  transacao(d),
                   statusTransacao(),   fornecedorImportado(), novoFornecedor()};
  // These two builders depend on the verb, so each of their verbs adds its own text: three for the
  // e-mails and two for the reprints.
  for (const char* v : {"ENVIAREMAIL_NFE", "REENVIAREMAIL_NFE", "REENVIAREMAIL_LOTE_NFE"}) l << reenvioEmail(d, v);
  for (const char* v : {"REIMPRIMIR_NFE", "REIMPRIMIR_LOTE_NFE"}) l << reimpressao(d, v);
  return l;
}

}  // namespace sql_eventos_nfe

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TEventosNFe> InstalarEventosNFe(TFAgente& form, std::shared_ptr<TFluxoNFe> nfe) {
  // The handlers below capture this shared pointer by value, so the object lives as long as any of
  // them is registered, even if the caller drops the returned one. It holds references to the form
  // and to its Processador, which therefore must exist before this call and outlive the handlers.
  auto e = std::make_shared<TEventosNFe>(form, std::move(nfe));
  TProcessadorComandos& p = *form.Processador;
  p.registrarSecao({"CANCELAR_NFE"}, [e](ContextoComando& c) { e->CancelarNFe(c); });
  p.registrarSecao({"INUTILIZAR_NFE"}, [e](ContextoComando& c) { e->InutilizarNFe(c); });
  p.registrarSecao({"PROCESSAR_CCE"}, [e](ContextoComando& c) { e->ProcessarCCe(c); });
  // Three verbs enter one handler, which can tell them apart only through the command context it
  // receives.
  p.registrarSecao({"REENVIAREMAIL_NFE", "ENVIAREMAIL_NFE", "REENVIAREMAIL_LOTE_NFE"},
                   [e](ContextoComando& c) { e->EnviarEmailFila(c); });
  p.registrarSecao({"REIMPRIMIR_NFE", "REIMPRIMIR_LOTE_NFE"}, [e](ContextoComando& c) { e->ReimprimirFila(c); });
  p.registrarSecao({"CONSULTAR_MDE"}, [e](ContextoComando& c) { e->ConsultarMDe(c); });
  p.registrarSecao({"MANIFESTAR_NFE"}, [e](ContextoComando& c) { e->ManifestarNFe(c); });
  p.registrarSecao({"DOWNLOAD_NFE"}, [e](ContextoComando& c) { e->DownloadNFe(c); });
  return e;
}

}  // namespace robo
