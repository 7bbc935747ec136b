// What a workflow reads of an authority's reply to decide a document's outcome or to record one of
// its values: the text of the element the layout puts the value in (the root's own status, the
// document's own protocol, the event's own answer), never a tag found somewhere in the reply's
// text. The reply is parsed as the XML core parses what comes from outside (in the encoding it
// declares, entities and document types off); its comments are left out and a CDATA section is
// text, so neither holds an element; elements are named by their local name, whatever their
// prefix or namespace. A field standing twice where the layout has one gives nothing: neither of
// the two can be told for the reply's own.
#pragma once

#include "common/xml/XmlDocument.h"
#include "robot/processor/shared/EventoNaConsulta.h"
#include "robot/processor/shared/RespostaXml.h"

#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace robo {

// A reply parsed once, for the readings below. The nodes it gives belong to it: they live as long
// as it does (a reading that is about to go gives none).
class LeituraResposta {
 public:
  LeituraResposta() = default;
  // A reply that does not parse reads as one that holds nothing: no root, every value empty.
  explicit LeituraResposta(std::string_view resposta);
  explicit LeituraResposta(const RespostaXml& resposta);
  explicit LeituraResposta(const QString& resposta);

  // The service's message: the reply's root element, or, when the reply is the message inside the
  // element of the service's result (nfeResultMsg, ...Result) or a SOAP envelope, that message.
  // Null when the reply did not parse. The document it belongs to, whole.
  fb::xml::Node raiz() const& { return raiz_; }
  fb::xml::Node raiz() const&& = delete;
  fb::xml::Document& documento() { return doc_; }
  // Whether the reply parsed.
  bool lida() const { return static_cast<bool>(raiz_); }

  // The message's own value, reached through its child elements of these local names ("cStat";
  // "infInut", "cStat"), each the only one of its name where it stands. Empty when one of them is
  // missing or repeated.
  QString daRaiz(std::initializer_list<std::string_view> caminho) const;

  // The infProt of the document of this key: that of the message's child element `protocolo`
  // ("protNFe", "protCTe", "protMDFe") whose own infProt's `elementoChave` ("chNFe") is the key.
  // Null when no protocol is the key's, or when more than one is (the reply then says nothing sure
  // of the document); a protocol standing at another level is none of the message's.
  fb::xml::Node protocolo(std::string_view protocolo, std::string_view elementoChave, const QString& chave) const&;
  fb::xml::Node protocolo(std::string_view, std::string_view, const QString&) const&& = delete;

  // The infProt of the message's only child element `protocolo`, whatever key it names: for a
  // document whose key is not known yet. Null when there is none or more than one.
  fb::xml::Node protocoloUnico(std::string_view protocolo) const&;
  fb::xml::Node protocoloUnico(std::string_view) const&& = delete;

  // The answers (their infEvento) the reply gives to the event of this key, type and sequence:
  // the elements `nomes.retorno` ("retEvento"), wherever they stand, whose own infEvento names
  // that event (a field it leaves out says nothing against it). One is the event's answer; more
  // than one say nothing sure of it.
  std::vector<fb::xml::Node> retornosDoEvento(const NomesEvento& nomes, const QString& chave, const QString& tpEvento,
                                              int sequencia) const&;
  std::vector<fb::xml::Node> retornosDoEvento(const NomesEvento&, const QString&, const QString&, int) const&& = delete;

 private:
  fb::xml::Document doc_;
  fb::xml::Node raiz_;
};

// The trimmed text of the element reached from `no` through its child elements of these local
// names, each the only one of its name where it stands; empty when one of them is missing or
// repeated (or `no` is null). The text is the element's own: its text and CDATA, not that of
// elements inside it.
QString Campo(fb::xml::Node no, std::initializer_list<std::string_view> caminho);

// The fields of a document's own protocol, read from its infProt (as protocolo() gives it).
struct ProtocoloProprio {
  bool achado = false;
  QString chave, cStat, xMotivo, nProt, dhRecbto;
  explicit operator bool() const { return achado; }
};
ProtocoloProprio CamposDoProtocolo(fb::xml::Node infProt, std::string_view elementoChave);
// The fields of the protocol of the document of this key (protocolo()); for a key that is not one
// of 44 digits (the document's key not known yet), of the message's only protocol
// (protocoloUnico()). Not found otherwise.
ProtocoloProprio ProtocoloDoDocumento(const LeituraResposta& resposta, std::string_view protocolo,
                                      std::string_view elementoChave, const QString& chave);

// "<cStat> - <xMotivo>" of the message's own status and reason, as a failure quotes what the
// service answered; empty when the message has neither.
QString StatusEMotivo(const LeituraResposta& resposta);

// Whether an event's infEvento (the event's own, or an answer's) names the event of this key (in
// the element `elementoChave`), type and sequence: every one of the three when `exigidos`, else
// those it gives.
bool NomeiaEvento(fb::xml::Node infEvento, std::string_view elementoChave, const std::string& chave,
                  const std::string& tpEvento, int sequencia, bool exigidos);

// The status of a voiding's answer (retInutNFe, retInutCTe): its root's own infInut's cStat.
QString StatusInutilizacao(const LeituraResposta& resposta);

}  // namespace robo
