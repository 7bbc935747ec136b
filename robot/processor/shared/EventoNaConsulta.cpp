#include "robot/processor/shared/EventoNaConsulta.h"

#include "common/xml/XmlOutside.h"

#include <string>
#include <vector>

namespace robo {

namespace {

using fb::xml::Node;

// A sequence as the layouts write it: one to three digits.
bool mesmaSequencia(const std::string& texto, int sequencia) {
  if (texto.empty() || texto.size() > 3 || texto.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(texto) == sequencia;
}

}  // namespace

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
  const auto doEvento = [&](Node inf, bool exigidos) {
    const std::string ch = fb::xml::childText(inf, {nomes.chave}), t = fb::xml::childText(inf, {"tpEvento"}),
                      seq = fb::xml::childText(inf, {"nSeqEvento"});
    if (exigidos) return ch == k && t == tp && mesmaSequencia(seq, sequencia);
    return (ch.empty() || ch == k) && (t.empty() || t == tp) && (seq.empty() || mesmaSequencia(seq, sequencia));
  };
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
    if (retornos != 1) continue;
    const Node infRet = retorno.childElement("infEvento");
    if (!infRet || !doEvento(infRet, false) ||
        !registrado(QString::fromStdString(fb::xml::childText(infRet, {"cStat"}))))
      continue;
    if (mesmoConteudo && !mesmoConteudo(evento)) {
      r.outroConteudo = true;
      continue;
    }
    if (++achados == 1) {
      r.evento = evento;
      r.retorno = retorno;
    }
  }
  if (achados != 1) r.evento = r.retorno = Node();
  return r;
}

}  // namespace robo
