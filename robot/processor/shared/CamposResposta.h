// What a workflow reads of an authority's reply, each value from the element of the reply that
// carries it: a lot's or a service's status, reason and receipt from the root's own children; an
// event's, a voiding's or an old cancellation's from the root's own infEvento, infInut or infCanc;
// a document's from its own protocol (the protNFe, protCTe or protMDFe among the root's children
// whose infProt names the document's key). The reply is parsed (in the encoding it declares, no
// entity or document type loaded), its comments left out, and its elements taken by local name,
// whatever their prefix: a comment, the text of a CDATA section, an element of the same name inside
// another element, or another document's protocol gives nothing, however its text reads. A field
// standing twice where the layout has one gives nothing either: neither of the two can be told for
// the reply's own. A reply that does not parse has no field at all.
#pragma once

#include "common/xml/XmlDocument.h"
#include "robot/processor/shared/RespostaXml.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace robo {

// The fields of a document's own protocol (its infProt's).
struct ProtocoloProprio {
  bool achado = false;
  QString chave, cStat, xMotivo, nProt, dhRecbto;
  explicit operator bool() const { return achado; }
};

class CamposResposta {
 public:
  explicit CamposResposta(const RespostaXml& resposta);
  explicit CamposResposta(const QString& resposta);

  // The reply parsed.
  bool lida() const { return lida_; }
  // The trimmed text of the element reached from the root through child elements of these local
  // names, each the only child of its name where it stands; empty when one is missing or repeated.
  // campo({"cStat"}) is the root's own status, campo({"infEvento", "cStat"}) an event answer's.
  QString campo(std::initializer_list<std::string_view> caminho) const;
  // The protocol of the document of this key: the root's child `protocolo` (such as "protCTe")
  // whose infProt holds the key in its `elementoChave` (such as "chCTe"), the only one that does.
  // For a key that is not one of 44 digits (not known yet), the root's only child of that name.
  // Not found otherwise.
  ProtocoloProprio protocolo(std::string_view protocolo, std::string_view elementoChave, const QString& chave) const;

 private:
  fb::xml::Document doc_;
  bool lida_ = false;
};

// "<cStat> - <xMotivo>" of the root's own status and reason, as a failure quotes what a query
// answered; empty when the root has neither.
QString StatusEMotivo(const CamposResposta& resposta);

}  // namespace robo
