/*
 * Parses an authority's reply once, in the constructor, and then answers lookups from the parsed
 * tree. Both campo and protocolo step down through unico, which treats a repeated element like a
 * missing one, so an ambiguous reply yields blanks instead of a guess. A failed parse leaves lida_
 * false, and each lookup tests it before touching the root.
 */
#include "robot/processor/shared/CamposResposta.h"

#include "common/Text.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <string>

namespace robo {

namespace {

using fb::xml::Node;

// The only child element of this local name; null when there is none or more than one.
Node unico(Node pai, std::string_view nome) {
  Node achado;
  for (const Node f : pai.childElements()) {
    if (f.localName() != nome) continue;
    if (achado) return Node();
    achado = f;
  }
  return achado;
}

QString texto(Node n) { return n ? QString::fromStdString(fb::trim(n.text())) : QString(); }

}  // namespace

CamposResposta::CamposResposta(const RespostaXml& resposta) {
  fb::xml::ParseOptions o;
  o.keepComments = false;
  try {
    doc_ = fb::xml::Document::parse(resposta.vista(), o);
    lida_ = static_cast<bool>(doc_.root());
  } catch (const std::exception&) {
  }
  // Reached after a failed parse too, because the exception is swallowed above.
  resposta.liberarPaginas();
}

CamposResposta::CamposResposta(const QString& resposta) : CamposResposta(RespostaXml(resposta)) {}

QString CamposResposta::campo(std::initializer_list<std::string_view> caminho) const {
  if (!lida_) return QString();
  Node n = doc_.root();
  for (const std::string_view nome : caminho) {
    n = unico(n, nome);
    if (!n) return QString();
  }
  return texto(n);
}

// Counts the candidates and accepts exactly one. With two protocols and a 44-digit key that
// matches one, the count is 1 and that one is used; with an unknown key both count, giving 2 and
// no result.
ProtocoloProprio CamposResposta::protocolo(std::string_view protocolo, std::string_view elementoChave,
                                           const QString& chave) const {
  ProtocoloProprio p;
  if (!lida_) return p;
  const bool conhecida = ChaveAcesso44(chave);
  Node escolhido;
  int achados = 0;
  for (const Node prot : doc_.root().childElements()) {
    if (prot.localName() != protocolo) continue;
    const Node inf = unico(prot, "infProt");
    if (conhecida && (!inf || texto(unico(inf, elementoChave)) != chave)) continue;
    escolhido = inf;
    ++achados;
  }
  // With an unknown key, a lone protocol without a single infProt is counted but leaves the chosen
  // node null, hence the second test.
  if (achados != 1 || !escolhido) return p;
  p.achado = true;
  p.chave = texto(unico(escolhido, elementoChave));
  p.cStat = texto(unico(escolhido, "cStat"));
  p.xMotivo = texto(unico(escolhido, "xMotivo"));
  p.nProt = texto(unico(escolhido, "nProt"));
  p.dhRecbto = texto(unico(escolhido, "dhRecbto"));
  return p;
}

// One part alone keeps the separator: status "100" without a reason gives "100 - ".
QString StatusEMotivo(const CamposResposta& resposta) {
  const QString cStat = resposta.campo({"cStat"}), motivo = resposta.campo({"xMotivo"});
  return cStat.isEmpty() && motivo.isEmpty() ? QString() : cStat + " - " + motivo;
}

}  // namespace robo
