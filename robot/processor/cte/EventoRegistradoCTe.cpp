#include "robot/processor/cte/EventoRegistradoCTe.h"

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/uExtracaoTexto.h"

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
  const std::vector<Node> filhos = det.front().childElements();
  return filhos.empty() ? Node() : filhos.front();
}

bool mesmoDetalhe(Node registrado, const QString& detalhe) {
  try {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    const fb::xml::Document d = fb::xml::Document::parse(s(detalhe), o);
    const Node a = detalheDe(d.root()), b = detalheDe(registrado);
    if (!a || !b || a.localName() != b.localName()) return false;
    Folhas fa, fb_;
    folhas(a, fa);
    folhas(b, fb_);
    return fa == fb_;
  } catch (const std::exception&) {
    return false;
  }
}

int numero(const std::string& t) {
  if (t.empty() || t.size() > 3 || !fb::cte::TqbkCTEUtils::SomenteDigitos(t)) return -1;
  return std::stoi(t);
}

// The event's key, type and sequence.
bool doEvento(Node infEvento, const std::string& chave, const std::string& tp, int sequencia) {
  return fb::xml::childText(infEvento, {"chCTe"}) == chave && fb::xml::childText(infEvento, {"tpEvento"}) == tp &&
         numero(fb::xml::childText(infEvento, {"nSeqEvento"})) == sequencia;
}

}  // namespace

bool DuplicidadeEventoCTe(const QString& resposta) { return resposta.contains("<cStat>631</cStat>"); }

std::optional<EventoNaConsultaCTe> EventoRegistradoNaConsultaCTe(const QString& consulta, const QString& chave,
                                                                const QString& tpEvento, int sequencia,
                                                                const QString& detalhe, bool* outroConteudo) {
  if (outroConteudo) *outroConteudo = false;
  const std::string k = s(chave), tp = s(tpEvento);
  try {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    const fb::xml::Document d = fb::xml::Document::parse(s(consulta), o);
    Node retorno;
    for (Node r : fb::xml::elementsNamed(d.root(), "retEventoCTe")) {
      const Node inf = r.childElement("infEvento");
      const std::string cStat = fb::xml::childText(inf, {"cStat"});
      if ((cStat == "135" || cStat == "136") && doEvento(inf, k, tp, sequencia)) {
        retorno = r;
        break;
      }
    }
    if (!retorno) return std::nullopt;
    for (Node e : fb::xml::elementsNamed(d.root(), "eventoCTe")) {
      if (!doEvento(e.childElement("infEvento"), k, tp, sequencia)) continue;
      if (!detalhe.isEmpty() && !mesmoDetalhe(e, detalhe)) {
        if (outroConteudo) *outroConteudo = true;
        return std::nullopt;
      }
      return EventoNaConsultaCTe{q(e.xml()), q(retorno.xml())};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

EventoRegistradoCTe ConfirmarEventoCTe(fb::cte::TqbkCTe& cte, const QString& duplicada, const QString& chave,
                                       const QString& tpEvento, int sequencia, const QString& detalhe) {
  EventoRegistradoCTe r;
  r.resposta = duplicada;
  const QString motivo = ObterMotivoEvento(duplicada);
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
    const QString situacao = ExtrairEntre(consulta, "<cStat", "</cStat") + " - " + ExtrairEntre(consulta, "<xMotivo", "</xMotivo");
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
  r.resposta = ev->retorno;
  r.motivo = ObterMotivoEvento(ev->retorno);
  return r;
}

}  // namespace robo
