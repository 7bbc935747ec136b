/*
 * Parses a reply once and reads values from fixed places in it. The constructors build the tree
 * and unwrap it down to the service's message, which the readings of status and protocol start
 * from; event answers are searched for in the whole document. Lookups go through child elements
 * that must be the only one of their name, so a missing or repeated element comes out as a null
 * node or an empty text. The free functions turn the nodes found into text fields and match events
 * by key, type and sequence.
 */
#include "robot/processor/shared/LeituraResposta.h"

#include "common/Text.h"
#include "common/xml/XmlOutside.h"
#include "robot/processor/shared/uExtracaoTexto.h"

namespace robo {

namespace {

using fb::xml::Node;

fb::xml::Document analisada(std::string_view resposta) {
  fb::xml::ParseOptions o;
  o.keepComments = false;
  try {
    return fb::xml::Document::parse(resposta, o);
  } catch (const std::exception&) {
    // The empty document has no root, so the failure reaches callers as a null raiz() and not as
    // an exception.
    return fb::xml::Document();
  }
}

Node filho(Node n, std::initializer_list<std::string_view> caminho) {
  for (const std::string_view nome : caminho) {
    // A step that finds nothing ends the walk, so the rest of the path is not looked up from a
    // null node.
    if (!n) return Node();
    n = fb::xml::onlyChild(n, nome);
  }
  return n;
}

// The message inside what carries it: a SOAP envelope and its body, the element of the service's
// result ("nfeResultMsg", "nfeRecepcaoEventoResult"), each holding the message as its one element.
Node mensagem(Node raiz) {
  // Each turn goes one wrapper down: Envelope, Body, nfeResultMsg, then an element with none of
  // these names, which is the message. A wrapper that does not hold exactly one element is
  // returned itself, as no child can be chosen for it.
  for (Node n = raiz; n;) {
    const std::string nome = n.localName();
    if (nome == "Envelope") {
      const Node corpo = fb::xml::onlyChild(n, "Body");
      if (!corpo) return n;
      n = corpo;
      continue;
    }
    if (nome != "Body" && !nome.ends_with("Result") && !nome.ends_with("ResultMsg")) return n;
    const std::vector<Node> filhos = n.childElements();
    if (filhos.size() != 1) return n;
    n = filhos.front();
  }
  return raiz;
}

// A sequence as the layouts write it: one to three digits.
bool mesmaSequencia(const std::string& texto, int sequencia) {
  // The digit and length checks keep std::stoi from throwing; "1" and "001" both match sequence 1.
  if (texto.empty() || texto.size() > 3 || texto.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(texto) == sequencia;
}

}  // namespace

// raiz_ is computed from doc_, so doc_ must stay declared before it in the class: members are
// initialised in declaration order.
LeituraResposta::LeituraResposta(std::string_view resposta) : doc_(analisada(resposta)), raiz_(mensagem(doc_.root())) {}

LeituraResposta::LeituraResposta(const RespostaXml& resposta)
    : doc_(analisada(resposta.vista())), raiz_(mensagem(doc_.root())) {
  // Comes last because the parse reads the reply through vista().
  resposta.liberarPaginas();
}

LeituraResposta::LeituraResposta(const QString& resposta)
    : doc_(analisada(resposta.toStdString())), raiz_(mensagem(doc_.root())) {}

QString Campo(Node no, std::initializer_list<std::string_view> caminho) {
  const Node n = filho(no, caminho);
  return n ? QString::fromStdString(fb::xml::ownText(n)) : QString();
}

QString LeituraResposta::daRaiz(std::initializer_list<std::string_view> caminho) const {
  return Campo(raiz(), caminho);
}

Node LeituraResposta::protocolo(std::string_view protocolo, std::string_view elementoChave,
                               const QString& chave) const& {
  // An empty key would match a protocol whose key element stands empty.
  if (!raiz() || chave.isEmpty()) return Node();
  const std::string k = chave.toStdString();
  Node achado;
  int quantos = 0;
  for (const Node p : raiz().childElements()) {
    if (p.localName() != protocolo) continue;
    const Node inf = fb::xml::onlyChild(p, "infProt");
    const Node ch = fb::xml::onlyChild(inf, elementoChave);
    if (!ch || fb::xml::ownText(ch) != k) continue;
    // The first match is kept while the count goes on, so a second protocol of the same key turns
    // the result null.
    if (quantos++ == 0) achado = inf;
  }
  return quantos == 1 ? achado : Node();
}

Node LeituraResposta::protocoloUnico(std::string_view protocolo) const& {
  Node achado;
  int quantos = 0;
  // Protocols are counted by name even when they hold no infProt, so a damaged one beside a good
  // one still makes the choice unsure.
  for (const Node p : raiz().childElements())
    if (p.localName() == protocolo && quantos++ == 0) achado = fb::xml::onlyChild(p, "infProt");
  return quantos == 1 ? achado : Node();
}

std::vector<Node> LeituraResposta::retornosDoEvento(const NomesEvento& nomes, const QString& chave,
                                                    const QString& tpEvento, int sequencia) const& {
  std::vector<Node> r;
  if (!raiz()) return r;
  const std::string k = chave.toStdString(), tp = tpEvento.toStdString();
  // Starts at the document node and not at raiz(), so answers nested at any depth are reached.
  for (const Node ret : fb::xml::elementsNamed(doc_.documentNode(), nomes.retorno)) {
    const Node inf = fb::xml::onlyChild(ret, "infEvento");
    if (inf && NomeiaEvento(inf, nomes.chave, k, tp, sequencia, false)) r.push_back(inf);
  }
  return r;
}

ProtocoloProprio CamposDoProtocolo(Node infProt, std::string_view elementoChave) {
  ProtocoloProprio p;
  if (!infProt) return p;
  // Set apart from the fields, so that a protocol found with empty fields differs from none found.
  p.achado = true;
  p.chave = Campo(infProt, {elementoChave});
  p.cStat = Campo(infProt, {"cStat"});
  p.xMotivo = Campo(infProt, {"xMotivo"});
  p.nProt = Campo(infProt, {"nProt"});
  p.dhRecbto = Campo(infProt, {"dhRecbto"});
  return p;
}

ProtocoloProprio ProtocoloDoDocumento(const LeituraResposta& resposta, std::string_view protocolo,
                                      std::string_view elementoChave, const QString& chave) {
  // With a full key another document's protocol is never taken, even when it is the only one in
  // the reply.
  return CamposDoProtocolo(
      ChaveAcesso44(chave) ? resposta.protocolo(protocolo, elementoChave, chave) : resposta.protocoloUnico(protocolo), elementoChave);
}

QString StatusEMotivo(const LeituraResposta& resposta) {
  const QString cStat = resposta.daRaiz({"cStat"}), motivo = resposta.daRaiz({"xMotivo"});
  return cStat.isEmpty() && motivo.isEmpty() ? QString() : cStat + " - " + motivo;
}

bool NomeiaEvento(Node inf, std::string_view elementoChave, const std::string& chave, const std::string& tpEvento,
                  int sequencia, bool exigidos) {
  // A field written twice names no event: neither of the two can be told for its own.
  for (const std::string_view nome : {elementoChave, std::string_view("tpEvento"), std::string_view("nSeqEvento")}) {
    // Counted here because onlyChild gives null for a repeated name, which would read below as a
    // field left out and pass when `exigidos` is false.
    int vezes = 0;
    for (const Node f : inf.childElements()) vezes += f.localName() == nome;
    if (vezes > 1) return false;
  }
  const std::string ch = fb::xml::ownText(fb::xml::onlyChild(inf, elementoChave));
  const std::string t = fb::xml::ownText(fb::xml::onlyChild(inf, "tpEvento"));
  const std::string seq = fb::xml::ownText(fb::xml::onlyChild(inf, "nSeqEvento"));
  if (exigidos) return ch == chave && t == tpEvento && mesmaSequencia(seq, sequencia);
  // An answer with the right key, no tpEvento and nSeqEvento "01" matches sequence 1 here, but
  // would fail under `exigidos`. A field that is present and differs fails in both cases.
  return (ch.empty() || ch == chave) && (t.empty() || t == tpEvento) && (seq.empty() || mesmaSequencia(seq, sequencia));
}

QString StatusInutilizacao(const LeituraResposta& resposta) { return resposta.daRaiz({"infInut", "cStat"}); }

}  // namespace robo
