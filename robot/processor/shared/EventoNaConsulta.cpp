/*
 * Finds one registered event in a situation answer. Each event element of the family is matched by
 * its own infEvento, paired with the answer standing beside it, then put to the caller's tests of
 * status and content. Only a single survivor is handed back, together with the parsed document its
 * nodes belong to.
 */
#include "robot/processor/shared/EventoNaConsulta.h"

#include "common/xml/XmlOutside.h"
#include "robot/processor/shared/LeituraResposta.h"

#include <string>
#include <vector>

namespace robo {

using fb::xml::Node;

EventoNaConsulta ProcurarEventoNaConsulta(const QString& consulta, const NomesEvento& nomes, const QString& chave,
                                          const QString& tpEvento, int sequencia,
                                          const std::function<bool(const QString& cStat)>& registrado,
                                          const std::function<bool(Node evento)>& mesmoConteudo) {
  EventoNaConsulta r;
  fb::xml::ParseOptions o;
  o.keepComments = false;
  r.consulta = fb::xml::Document::parse(consulta.toStdString(), o);
  const std::string k = chave.toStdString(), tp = tpEvento.toStdString();
  // The fields of an infEvento: the event's must name this event; an answer that leaves one out
  // says nothing against it.
  const auto doEvento = [&](Node inf, bool exigidos) { return NomeiaEvento(inf, nomes.chave, k, tp, sequencia, exigidos); };
  int achados = 0;
  for (const Node evento : fb::xml::elementsNamed(r.consulta.documentNode(), nomes.evento)) {
    const Node inf = evento.childElement("infEvento");
    if (!inf || !doEvento(inf, true)) continue;
    // The answer beside it, alone of its name.
    Node retorno;
    int retornos = 0;
    for (const Node irmao : evento.parent().childElements())
      if (irmao.localName() == nomes.retorno) {
        retorno = irmao;
        ++retornos;
      }
    // With two answers under one parent nothing tells which belongs to this event, so the event is
    // passed over.
    if (retornos != 1) continue;
    const Node infRet = retorno.childElement("infEvento");
    if (!infRet || !doEvento(infRet, false) ||
        !registrado(QString::fromStdString(fb::xml::childText(infRet, {"cStat"}))))
      continue;
    // An event with other content raises the flag but is not counted, so a later one that matches
    // can still be returned.
    if (mesmoConteudo && !mesmoConteudo(evento)) {
      r.outroConteudo = true;
      continue;
    }
    if (++achados == 1) {
      r.evento = evento;
      r.retorno = retorno;
    }
  }
  // The count runs on past the first match for this: two matches clear both nodes, and the result
  // tests false.
  if (achados != 1) r.evento = r.retorno = Node();
  return r;
}

}  // namespace robo
