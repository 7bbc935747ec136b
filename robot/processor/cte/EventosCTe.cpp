// The cancellation and voiding verbs of the CT-e and their installation.
#include "robot/processor/cte/EventosCTe.h"

#include "common/Paths.h"
#include "fiscal/cte/qbkCCeCTeDataSetAdapter.h"
#include "fiscal/cte/qbkCTe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/cte/EventoRegistradoCTe.h"
#include "robot/processor/cte/ProcessarCTe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/InutilizacaoAnterior.h"
#include "robot/processor/shared/SqlEmpresa.h"

namespace robo {

using namespace conversoes;
namespace fs = std::filesystem;

namespace {

QString textoEvento(const QVariant& v) { return TextoColuna(v).trimmed(); }

// A row the authority already answered with success is not sent again: a second reply (a
// rejection as a duplicate) would overwrite the first.
bool jaConcluida(const db::Resultado& r) { return textoEvento(r.valor(0, "STATUS")) == situacao::Autorizada; }

// The company's CNPJ digits; empty when the company has no row.
QString cnpjEmpresa(db::Conexao& b, const QVariant& empresa) {
  // A missing company is no error here: the empty CNPJ goes on to ConfigurarCTe, whose own query
  // of the company raises when there is no row.
  const db::Resultado emp = b.consultar(sql_empresa::cnpj(b.dialeto()), {empresa});
  return emp.vazio() ? QString() : textoEvento(emp.valor(0, "CNPJ"));
}

}  // namespace

namespace {

// The answer's own status and reason: an event's (its infEvento's) or the old cancellation
// service's (its infCanc's).
struct DesfechoCancelamento {
  QString cStat, xMotivo;
};
// The first block with a non-empty cStat gives both fields, so status and reason come from the
// same block. When neither has one, both stay empty, which CancelamentoCTeRegistrado reads as not
// registered.
DesfechoCancelamento desfechoCancelamento(const QString& resposta) {
  const LeituraResposta r(resposta);
  for (const char* info : {"infEvento", "infCanc"})
    if (const QString cStat = r.daRaiz({info, "cStat"}); !cStat.isEmpty()) return {cStat, r.daRaiz({info, "xMotivo"})};
  return {};
}

}  // namespace

bool CancelamentoCTeRegistrado(const QString& resposta) {
  // An event is accepted by its reason, compared whole and without regard to case, not by its
  // number; status 101 is accepted whatever its reason.
  const DesfechoCancelamento d = desfechoCancelamento(resposta);
  return d.xMotivo.compare("Evento registrado e vinculado a CT-e", Qt::CaseInsensitive) == 0 || d.cStat == "101";
}

bool InutilizacaoCTeHomologada(const QString& resposta) {
  return StatusInutilizacao(LeituraResposta(resposta)) == "102";
}

// The form's processor must exist by now, since proc_ is bound to it, and `fluxo` must not be
// null: its pause is copied at once, so a later change to the workflow's value does not reach this
// object. The body reads fluxo_ because the parameter has already been moved from.
TEventosCTe::TEventosCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> fluxo)
    : form_(form), proc_(*form.Processador), fluxo_(std::move(fluxo)) {
  pausaGravacaoMs = fluxo_->pausaGravacaoMs;
}

void TEventosCTe::linha(const ContextoComando& c, const QString& t) {
  form_.adicionarLinhaTela(dataHoraLog() + " " + c.registroTexto() + t);
}

// Both verbs store their outcome through here, with LogFalha handed over as the callback for
// failure messages. CancelarCTe stops on false before announcing the end; InutilizarCTe has
// nothing left to do and ignores the result.
bool TEventosCTe::gravar(ContextoComando& c, const QString& sql, const QVariantList& params, const QString& oQue) {
  return proc_.GravarDesfechoEvento(c, nullptr, sql, params, [&](const QString& m) { proc_.LogFalha(c, m); },
                                    pausaGravacaoMs, oQue);
}

// ----------------------------------------------------------------------------- CANCELAR_CTE

void TEventosCTe::CancelarCTe(ContextoComando& c) {
  // Two layers of try split the failures. The inner one covers set-up, send and follow-up query,
  // and turns an exception into a text stored in the row; the outer one covers reading the row and
  // the company and writing the outcome, where an exception is only logged because the row itself
  // may be out of reach.
  db::Conexao& b = form_.Servidor;
  const QString reg = c.registroTexto();
  proc_.MostrarStatus(c, "Cancelamento de CTe");
  // Failure is assumed until an answer proves otherwise, so an exception while the row is read
  // leaves it in place.
  c.Situacao = situacao::Falha;
  try {
    linha(c, " Abrir tabela Cancelamento CT-e: " + reg);
    const db::Resultado r = b.consultar(sql_eventos_cte::cancelamento(b.dialeto()), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Cancelamento de CTe Não Encontrado");
      return;
    }
    proc_.MostrarStatus(c, "Cancelamento de CTe - Registro: " + reg);
    if (jaConcluida(r)) {
      linha(c, " Cancelamento CT-e já registrado: não enviado novamente");
      return;
    }
    auto col = [&](const QString& nome) { return r.valor(0, nome); };
    const QVariant empresa = col("EMPRESA");
    linha(c, " Abrir tabela Empresas Cancelamento CT-e: " + textoEvento(empresa));
    const QString cnpj = cnpjEmpresa(b, empresa);
    linha(c, " @p1 Cancelamento CT-e: " + textoEvento(empresa));
    // An empty or non-numeric column gives 0, for which ConfigurarCTe keeps the operation mode the
    // component already has.
    c.TipoEmissao = textoEvento(col("CTE_TIPO_EMISSAO")).toInt();
    const QString chave = textoEvento(col("IDNOTA")), protocolo = textoEvento(col("PROTOCOLO")),
                  justificativa = textoEvento(col("JUSTIFICATIVA"));
    QString resposta, motivo;
    try {
      linha(c, " @p2 Loadconfig Cancelamento CT-e: @e" + textoEvento(empresa) + " @cnpj " + cnpj + " @Temissao " +
                   QString::number(c.TipoEmissao));
      // Has to come before the switch below: the set-up chooses the component's manual version,
      // which picks the cancellation service here and the event's time in dataEvento. The
      // component belongs to the form and would otherwise still carry the company of the command
      // before.
      fluxo_->ConfigurarCTe(c, empresa, c.TipoEmissao, cnpj);
      linha(c, " @p3 Enviando sefaz Cancelamento CT-e: @id " + chave + " @Protocolo " + protocolo + " @Jus " +
                   justificativa);
      fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
      // 1.04 goes to the older cancellation call and 2.00 and 3.00 send an event. A version that
      // matches no case leaves `resposta` empty; no status is then found in it and the row is
      // stored as a failure.
      switch (cte.VersaoManual()) {
        case fb::cte::vm104:
          resposta = q(cte.CancelarCT(s(chave), s(protocolo), s(justificativa)));
          break;
        case fb::cte::vm200:
        case fb::cte::vm200a:
        case fb::cte::vm300:
        case fb::cte::vm300a:
          // The sequence "1" is also the one ConfirmarEventoCTe looks for after a refusal; the two
          // must change together.
          resposta = q(cte.CancelarCTEvento(s(chave), s(protocolo), s(justificativa), s(dataEvento()), "1"));
          break;
        default:
          break;  // the layouts before 1.04 have no cancellation here
      }
      proc_.MostrarXml("Cancelamento CT-e", resposta);
      linha(c, " Cancelamento CT-e");
      // Refused as a duplicate or as cancelled already: the cancellation this row sent before
      // (its answer lost to a stop) may be the one the authority holds.
      if (cte.VersaoManual() != fb::cte::vm104 &&
          (DuplicidadeEventoCTe(resposta) || desfechoCancelamento(resposta).cStat == "218")) {
        linha(c, " Cancelamento CT-e recusado: consultando o CT-e " + chave);
        // No detail is passed, so a registered cancellation of this key and sequence confirms the
        // row even if its justification differs. When found, its reply takes the place of the
        // refusal and passes the test of CancelamentoCTeRegistrado below by its reason.
        const EventoRegistradoCTe ev = ConfirmarEventoCTe(cte, resposta, chave, "110111", 1);
        resposta = ev.resposta;
        // Filled only when the event is not confirmed; otherwise it stays empty and the reason
        // stored comes from the reply itself.
        if (!ev.registrado) motivo = ev.motivo;
        linha(c, ev.registrado ? " Cancelamento CT-e já registrado pela SEFAZ"
                               : " Cancelamento CT-e não confirmado: " + ev.motivo);
      }
      c.Situacao = CancelamentoCTeRegistrado(resposta) ? situacao::Autorizada : situacao::Falha;
    } catch (const std::exception& ex) {
      linha(c, " ERRO ao Cancelar CT-e");
      // A log the component could not write after the send: the authority may have registered
      // the cancellation, which the next run finds (a duplicate, then the CT-e's query).
      if (proc_.PendentePorArquivo(c, ex, "do cancelamento", "o cancelamento")) return;
      // The text takes the reply's place in RETORNO. With the status a failure, jaConcluida does
      // not stop a later run of the same row from sending again.
      resposta = "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:" + erro(ex);
      c.Situacao = situacao::Falha;
    }
    linha(c, " @p4 Gravando Retorno Cancelamento CT-e: ");
    // The order of the values follows the "?" of gravarCancelamento. A filled `motivo` wins over
    // the reply's own reason because it also tells what the query said.
    if (!gravar(c, sql_eventos_cte::gravarCancelamento(),
                {resposta, c.Situacao.toInt(),
                 // The size of the reason column.
                 (motivo.isEmpty() ? desfechoCancelamento(resposta).xMotivo : motivo).left(255), c.registroValor()},
                "Retorno do cancelamento do CT-e em CTE_CANCELAMENTOS"))
      return;
    linha(c, " Cancelamento CT-e Finalizado");
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- INUTILIZAR_CTE

void TEventosCTe::InutilizarCTe(ContextoComando& c) {
  // Follows the layers of CancelarCTe: a failed set-up or send is stored in the row, a failed read
  // or write is only logged. What differs is the check after a refusal, which relies on the logs
  // of an earlier send of the same range instead of a query to the authority.
  db::Conexao& b = form_.Servidor;
  const QString reg = c.registroTexto();
  proc_.MostrarStatus(c, "Inutilização de NFe");
  c.Situacao = situacao::Falha;
  try {
    const db::Resultado r = b.consultar(sql_eventos_cte::inutilizacao(b.dialeto()), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Inutilização de CTe Não Encontrado");
      return;
    }
    proc_.MostrarStatus(c, "Inutilização de CTe - Registro: " + reg);
    if (jaConcluida(r)) {
      linha(c, " Inutilização CT-e já homologada: não enviada novamente");
      return;
    }
    auto col = [&](const QString& nome) { return textoEvento(r.valor(0, nome)); };
    const QVariant empresa = r.valor(0, "EMPRESA");
    const QString cnpj = cnpjEmpresa(b, empresa);
    c.TipoEmissao = col("CTE_TIPO_EMISSAO").toInt();
    QString resposta;
    try {
      // Also needed before the log paths are asked for: the set-up gives the component its log
      // folder.
      fluxo_->ConfigurarCTe(c, empresa, c.TipoEmissao, cnpj);
      fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
      // The logs of an earlier send of the range, read before this send writes over them.
      const auto log = [&](const char* tipo) {
        // The path is asked for by type, CNPJ, model, series and both ends of the range; the year
        // is not among the values.
        return fs::path(cte.ArquivoLogInutilizacao(tipo, s(cnpj), s(col("MODELO")), s(col("NF_SERIE")),
                                                   s(col("NF_NUMERO_INICIAL")), s(col("NF_NUMERO_FINAL"))));
      };
      const LogsInutilizacao anterior = LerLogsInutilizacao(log("ped-inu"), log("inu"));
      resposta = q(cte.InutilizarCT(s(col("ANO")), s(cnpj), s(col("MODELO")), s(col("NF_SERIE")),
                                    s(col("NF_NUMERO_INICIAL")), s(col("NF_NUMERO_FINAL")), s(col("JUSTIFICATIVA"))));
      proc_.MostrarXml("Inutilização Numero de CT-e", resposta);
      linha(c, " Inutilização Numero CT-e");
      bool feitaAntes = false;
      // The logs have been read on both sides of the send: `anterior` holds what stood before it,
      // while the path passed here now names the request just sent. When the function returns an
      // answer, that answer replaces the refusal in the row.
      if (const auto feita = InutilizacaoFeitaAntes(resposta, log("ped-inu"), anterior)) {
        linha(c, " Faixa já inutilizada pelo envio anterior da mesma faixa");
        resposta = *feita;
        feitaAntes = true;
      }
      // `||` binds tighter than `?:`, so a range found as voided before counts as a success
      // without its answer being tested for 102 again.
      c.Situacao = feitaAntes || InutilizacaoCTeHomologada(resposta) ? situacao::Autorizada : situacao::Falha;
    } catch (const std::exception& ex) {
      linha(c, " ERRO ao Inutilizar CT-e");
      // The answer's log could not be written: the range may be voided, which the next run finds
      // (already voided, after this send's request log).
      if (proc_.PendentePorArquivo(c, ex, "da inutilização", "a inutilização")) return;
      resposta = "ERRO AO CHAMAR O MÉTODO DE INUTILIZAÇÃO - ERRO:" + erro(ex);
      c.Situacao = situacao::Falha;
    }
    // `resposta` may be the authority's answer, the one kept from the earlier send or the error
    // text; the reason is read from whichever it is.
    gravar(c, sql_eventos_cte::gravarInutilizacao(),
           {resposta, c.Situacao.toInt(), LeituraResposta(resposta).daRaiz({"infInut", "xMotivo"}), c.registroValor()},
           "Retorno da inutilização do CT-e em CTE_INUTILIZACOES");
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- PROCESSAR_CCE (CT-e)

const char* const kCondicaoUsoCCeCTe =
    "A Carta de Correção é disciplinada pelo Art. 58-B do CONVÊNIO/SINIEF 06/89: Fica permitida a utilização de "
    "carta de correção, para regularização de erro ocorrido na emissão de documentos fiscais relativos à prestação "
    "de serviço de transporte, desde que o erro não esteja relacionado com: I - as variáveis que determinam o valor "
    "do imposto tais como: base de cálculo, alíquota, diferença de preço, quantidade, valor da prestação;II - a "
    "correção de dados cadastrais que implique mudança do emitente, tomador, remetente ou do destinatário;III - a "
    "data de emissão ou de saída.";

// DataEventoFuso is used only under the 3.00 versions, and only when filled; under 2.00 the result
// is DataEvento even if both are filled. The version is read from the component, so the set-up
// must have run first.
QString TEventosCTe::dataEvento() const {
  switch (form_.qbkCTe1->VersaoManual()) {
    case fb::cte::vm300:
    case fb::cte::vm300a:
      return proc_.DataEventoFuso.isEmpty() ? proc_.DataEvento : proc_.DataEventoFuso;
    default:
      return proc_.DataEvento;
  }
}

void TEventosCTe::ConfigurarCCe(ContextoComando& c, const QVariant& empresa, const QString& cnpj) {
  // A letter goes out in normal mode whatever the emission type of its CT-e: type 1 makes
  // ConfigurarCTe choose moNormal.
  c.TipoEmissao = 1;
  fluxo_->ConfigurarCTe(c, empresa, 1, cnpj);
}

// Builds the letter's detail, sends it and returns the reply for the caller to judge. `motivo` is
// written only when a duplicate could not be confirmed, so the caller must pass it in empty to
// tell the cases apart. ConfigurarCCe has to run before it, since the form's component does the
// sending.
QString TEventosCTe::EnviarCCe(ContextoComando& c, const QString& chave, const QString& sequencia,
                               const QList<QStringList>& grupos, QString& motivo) {
  // A fresh control for each letter: nothing of an earlier letter goes along.
  fb::cte::TqbkCCeCTeLattice carta;
  // The letter's version and its mapping folder are both fixed at 2.00 and must agree; the version
  // set up for the CT-e plays no part in them, only in the event's time. Version, section and
  // mapping are given before CreateDatasets, the order ConfigurarCTe also keeps for its dataset.
  carta.SetVersao("2.00");
  carta.SetConfigSection("enviar");
  carta.SetMappingFileName((form_.inicio().home / "CTE" / "Esquemas" / "2.00" / "MappingCCeCTe.txt").string());
  carta.CreateDatasets();
  carta.Include();
  carta.SetFieldValue("descEvento_1", "Carta de Correção");
  carta.SetFieldValue("xCondUso_2", kCondicaoUsoCCeCTe);
  // Each group becomes one INFCORRECAO part, opened and posted within its own turn.
  // QStringList::value gives an empty string past the end, so a group of two entries yields an
  // empty valorAlterado instead of an access out of range.
  for (const QStringList& g : grupos) {
    carta.IncludePart("INFCORRECAO");
    carta.SetFieldValue("grupoAlterado_3", s(g.value(0)));
    carta.SetFieldValue("campoAlterado_4", s(g.value(1)));
    carta.SetFieldValue("valorAlterado_5", s(g.value(2)));
    carta.PostPart("INFCORRECAO");
    carta.Post();
  }
  std::string detalhe;
  carta.GetXML(detalhe);
  // `detalhe` is kept after the send because the check of a duplicate compares this same text with
  // the registered letter.
  const QString resposta = q(form_.qbkCTe1->EnviarCCe(s(chave), s(dataEvento()), detalhe, s(sequencia)));
  if (!DuplicidadeEventoCTe(resposta)) return resposta;
  // This letter sent before (its answer lost to a stop) is the one the authority holds when it
  // carries the same corrections under this sequence.
  linha(c, " Carta de Correção CT-e recusada como duplicidade: consultando o CT-e " + chave);
  // Unlike the cancellation, the detail goes along: if sequence 2 is already registered with other
  // corrections, `registrado` stays false and this letter is not reported as accepted.
  const EventoRegistradoCTe ev =
      ConfirmarEventoCTe(*form_.qbkCTe1, resposta, chave, "110110", sequencia.toInt(), q(detalhe));
  linha(c, ev.registrado ? " Carta de Correção CT-e já registrada pela SEFAZ"
                         : " Carta de Correção CT-e não confirmada: " + ev.motivo);
  if (!ev.registrado) motivo = ev.motivo.left(1000);  // the size of the letter's message column
  // Either the registered letter's reply or, when unconfirmed, the duplicate refusal itself.
  return ev.resposta;
}

// Reads from the folder ConfigurarCTe gave the component, so the set-up must have run. After a
// confirmed duplicate the file is the one ConfirmarEventoCTe asked the component to write; that
// write may have failed without notice, and this read is where its absence shows.
QString TEventosCTe::XmlCCeDestinatario(const QString& chave) {
  // Only a complete key names a file.
  if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida: " + chave);
  return LerXmlCTe(fb::toPosixPath(form_.qbkCTe1->DiretorioXmlTomadorServico()), chave + "-cce.xml");
}

// ----------------------------------------------------------------------------- SQL

namespace sql_eventos_cte {

QString cancelamento(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("CTE_CANCELAMENTOS") + " WHERE CTE_CANCELAMENTO = ?";
}
QString gravarCancelamento() {
  // The parameters are positional: reply, status, reason, then the row's key. gravarInutilizacao
  // keeps the same order, and the value lists in CancelarCTe and InutilizarCTe must follow it.
  return "UPDATE CTE_CANCELAMENTOS SET RETORNO = ?, STATUS = ?, MOTIVO_STATUS = ? WHERE CTE_CANCELAMENTO = ?";
}
QString inutilizacao(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("CTE_INUTILIZACOES") + " WHERE CTE_INUTILIZACAO = ?";
}
QString gravarInutilizacao() {
  return "UPDATE CTE_INUTILIZACOES SET RETORNO = ?, STATUS = ?, MOTIVO_STATUS = ? WHERE CTE_INUTILIZACAO = ?";
}
// Kept by hand: a statement added to this namespace is in the list only if it is added here too.
QStringList todas(const db::SqlDialeto& d) {
  return {cancelamento(d), gravarCancelamento(), inutilizacao(d), gravarInutilizacao()};
}

}  // namespace sql_eventos_cte

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TEventosCTe> InstalarEventosCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> fluxo) {
  // Each section's lambda holds its own shared pointer, so the object lives as long as the
  // processor keeps the sections, even if the caller drops the one returned.
  auto e = std::make_shared<TEventosCTe>(form, std::move(fluxo));
  TProcessadorComandos& p = *form.Processador;
  p.registrarSecao({"CANCELAR_CTE"}, [e](ContextoComando& c) { e->CancelarCTe(c); });
  p.registrarSecao({"INUTILIZAR_CTE"}, [e](ContextoComando& c) { e->InutilizarCTe(c); });
  return e;
}

// Fills the CT-e hooks of the letter's receiver, each holding the shared pointer. `configurar` has
// to be called before `enviar` and `xmlDestinatario`, which use the version, company and folders
// it leaves in the component.
void InstalarCartaCorrecaoCTe(TRecebeCartaCorrecaoCTe& nfe, std::shared_ptr<TEventosCTe> cte) {
  nfe.CCeCTe.configurar = [cte](ContextoComando& c, const QVariant& empresa, const QString& cnpj) {
    cte->ConfigurarCCe(c, empresa, cnpj);
  };
  // A CT-e letter is never e-mailed: its set-up reads no e-mail setting, so none of them (an SMTP
  // port left empty) can stop it.
  nfe.CCeCTe.configurarEmail = [](const QString&) {};
  nfe.CCeCTe.enviar = [cte](ContextoComando& c, const QString& chave, const QString& sequencia,
                            const QList<QStringList>& grupos, QString& motivo) {
    return cte->EnviarCCe(c, chave, sequencia, grupos, motivo);
  };
  nfe.CCeCTe.xmlDestinatario = [cte](const QString& chave) { return cte->XmlCCeDestinatario(chave); };
}

}  // namespace robo
