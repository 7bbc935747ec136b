// An event sent again after the robot stopped before reading its answer (killed, or the answer
// lost on the way) is refused by the authority as a duplicate, under the same key, type and
// sequence. The document's situation query lists what the authority holds registered for the key:
// each event beside the answer that registered it (an NF-e's evento and retEvento, a CT-e's
// eventoCTe and retEventoCTe, an MDF-e's eventoMDFe and retEventoMDFe, as the children of one
// procEvento of the family, which may stand inside a wrapper of its own). The one of this key, type
// and sequence stands for the lost answer; each family says which answers count as registered and,
// where the event carries content of its own (a letter's corrections, an EPEC's values), whether
// the registered one carries what was sent.
#pragma once

#include "common/xml/XmlDocument.h"

#include <QString>

#include <functional>
#include <string_view>

namespace robo {

// The names a family's situation answer gives an event, its answer and the document's key.
struct NomesEvento {
  std::string_view evento, retorno, chave;
};
inline constexpr NomesEvento kNomesEventoNFe{"evento", "retEvento", "chNFe"};
inline constexpr NomesEvento kNomesEventoCTe{"eventoCTe", "retEventoCTe", "chCTe"};
inline constexpr NomesEvento kNomesEventoMDFe{"eventoMDFe", "retEventoMDFe", "chMDFe"};

// What a situation answer holds of one event.
struct EventoNaConsulta {
  fb::xml::Document consulta;  // the answer, which the nodes below belong to
  // The event of the key, type and sequence (its own infEvento says so; its answer's, where that
  // gives them, agree) and the answer beside it with a status the family counts as registered.
  // Null when the answer holds no such event, or more than one (it then says nothing sure of it).
  fb::xml::Node evento, retorno;
  // An event of the key, type and sequence registered, whose content is another than the one sent.
  bool outroConteudo = false;
  explicit operator bool() const { return static_cast<bool>(retorno); }
};

// Looks the event up in a situation answer (elements by local name, any namespace; comments left
// out). `registrado` takes the answer's cStat; `mesmoConteudo`, when given, the event registered.
// Raises fb::xml::XmlError when the answer does not parse.
EventoNaConsulta ProcurarEventoNaConsulta(const QString& consulta, const NomesEvento& nomes, const QString& chave,
                                          const QString& tpEvento, int sequencia,
                                          const std::function<bool(const QString& cStat)>& registrado,
                                          const std::function<bool(fb::xml::Node evento)>& mesmoConteudo = {});

}  // namespace robo
