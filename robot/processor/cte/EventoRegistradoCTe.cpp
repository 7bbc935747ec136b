/*
 * Settles whether a CT-e event refused as a duplicate is one the authority already holds.
 * ConfirmarEventoCTe queries the CT-e and hands the answer to EventoRegistradoNaConsultaCTe, which
 * accepts an event by its status and, when a detail is given, by mesmoDetalhe. That comparison
 * flattens both details into lists of names and values. Failures of the query, the search or the
 * file write become a negative result or are passed over, so a caller reads the outcome from the
 * returned fields.
 */
#include "robot/processor/cte/EventoRegistradoCTe.h"

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/EventoNaConsulta.h"

#include <string>
#include <utility>
#include <vector>

namespace robo {

using namespace conversoes;

namespace {

using fb::xml::Node;
using Folhas = std::vector<std::pair<std::string, std::string>>;

std::string normal(const std::string& t) { return fb::trim(fb::cte::TqbkCTEUtils::RemoverAcentos(t)); }

// The values of a detail in document order, each with its element's name; empty ones left out.
void folhas(Node n, Folhas& out) {
  const std::vector<Node> filhos = n.childElements();
  if (filhos.empty()) {
    // An element left blank on one side and absent on the other makes no difference:
    // `<a>1</a><b/>` and `<a>1</a>` both give the single pair (a, 1).
    if (std::string t = normal(n.text()); !t.empty()) out.emplace_back(n.localName(), std::move(t));
    return;
  }
  for (Node f : filhos) folhas(f, out);
}

// The detail of an event: the element inside its detEvento; a text that is no event is the detail
// itself.
Node detalheDe(Node raiz) {
  std::vector<Node> det = raiz.localName() == "detEvento" ? std::vector<Node>{raiz} : fb::xml::elementsNamed(raiz, "detEvento");
  if (det.empty()) return raiz;
  // An empty detEvento gives a null Node, which mesmoDetalhe takes as a different detail.
  const std::vector<Node> filhos = det.front().childElements();
  return filhos.empty() ? Node() : filhos.front();
}

bool mesmoDetalhe(Node registrado, const QString& detalhe) {
  try {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    const fb::xml::Document d = fb::xml::Document::parse(s(detalhe), o);
    const Node a = detalheDe(d.root()), b = detalheDe(registrado);
    // Beyond this name, only leaves count, in document order: attributes and the names of the
    // elements grouping them are not compared.
    if (!a || !b || a.localName() != b.localName()) return false;
    Folhas fa, fb_;
    folhas(a, fa);
    folhas(b, fb_);
    return fa == fb_;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool DuplicidadeEventoCTe(const QString& resposta) {
  return LeituraResposta(resposta).daRaiz({"infEvento", "cStat"}) == "631";
}

std::optional<EventoNaConsultaCTe> EventoRegistradoNaConsultaCTe(const QString& consulta, const QString& chave,
                                                                const QString& tpEvento, int sequencia,
                                                                const QString& detalhe, bool* outroConteudo) {
  if (outroConteudo) *outroConteudo = false;
  try {
    // Without a detail the predicate is an empty function, so key, type, sequence and status
    // decide alone.
    const EventoNaConsulta r = ProcurarEventoNaConsulta(
        consulta, kNomesEventoCTe, chave, tpEvento, sequencia,
        [](const QString& cStat) { return cStat == "135" || cStat == "136"; },
        detalhe.isEmpty() ? std::function<bool(Node)>() : [&](Node e) { return mesmoDetalhe(e, detalhe); });
    if (r) return EventoNaConsultaCTe{q(r.evento.xml()), q(r.retorno.xml())};
    // Reached only by a search that ended without a match; an exception leaves the false written
    // on entry.
    if (outroConteudo) *outroConteudo = r.outroConteudo;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

EventoRegistradoCTe ConfirmarEventoCTe(fb::cte::TqbkCTe& cte, const QString& duplicada, const QString& chave,
                                       const QString& tpEvento, int sequencia, const QString& detalhe) {
  EventoRegistradoCTe r;
  // The refusal stays as the answer on both failing returns below; there only `motivo` tells what
  // the query gave.
  r.resposta = duplicada;
  const QString motivo = LeituraResposta(duplicada).daRaiz({"infEvento", "xMotivo"});
  QString consulta;
  try {
    consulta = q(cte.ConsultarCT(s(chave)));
  } catch (const std::exception& ex) {
    r.motivo = motivo + " | Consulta do CT-e não respondida: " + erro(ex);
    return r;
  }
  bool outro = false;
  const std::optional<EventoNaConsultaCTe> ev =
      EventoRegistradoNaConsultaCTe(consulta, chave, tpEvento, sequencia, detalhe, &outro);
  if (!ev) {
    const QString situacao = StatusEMotivo(LeituraResposta(consulta));
    const QString evento = "o evento " + tpEvento + " de sequência " + QString::number(sequencia);
    r.motivo = motivo + " | Consulta do CT-e (" + situacao + "): " +
               (outro ? evento + " registrado traz outro conteúdo" : evento + " não consta como registrado");
    return r;
  }
  try {
    cte.GravarXmlEventoRegistrado(s(chave), s(tpEvento), s(ev->evento), s(ev->retorno));
  } catch (const std::exception&) {
    // The event stands: a caller that needs the file finds it missing and says so.
  }
  r.registrado = true;
  // The registered reply replaces the refusal, so a caller judges a 135 or 136 instead of the 631.
  r.resposta = ev->retorno;
  r.motivo = LeituraResposta(ev->retorno).daRaiz({"infEvento", "xMotivo"});
  return r;
}

}  // namespace robo
