// A CT-e event (cancellation, correction letter, EPEC) that the authority refuses as a duplicate
// (631) may be one it already holds registered: sent by a run that never read the answer (the
// robot stopped or killed while the answer was on its way) and sent again by the next run, with
// the same sequence number. The situation query by the CT-e's key returns the events the authority
// holds; the one of the same key, type and sequence, registered (135 or 136), and carrying the same
// detail where the caller gives one, is the answer the first send would have had: the caller goes
// on with it as with that answer, and its recipients' file is written as the send writes it. Any
// other outcome leaves the duplicate a refusal whose reason names both answers.
#pragma once

#include <QString>

#include <optional>

namespace fb::cte {
class TqbkCTe;
}

namespace robo {

// A reply of the CT-e event service refusing the event as a duplicate (cStat 631).
bool DuplicidadeEventoCTe(const QString& resposta);

// What a situation query answer holds of one event.
struct EventoNaConsultaCTe {
  QString evento;   // the eventoCTe as the authority holds it
  QString retorno;  // its retEventoCTe
};
// The registered event of the key, type and sequence in a situation query answer (the procEventoCTe
// may stand in the answer or inside a wrapper of its own; ProcurarEventoNaConsulta): its eventoCTe
// and the retEventoCTe beside it that registered it (cStat 135 or 136; the key, type and sequence
// it gives, the event's). With `detalhe` given (the
// event's detail as built, or the whole event), the event registered must carry the same detail:
// the same elements with the same values, accents and surrounding blanks aside (the event is sent
// without accents). `outroConteudo` is set when the event registered carries another detail.
// Nothing when the answer holds no such event or does not parse.
std::optional<EventoNaConsultaCTe> EventoRegistradoNaConsultaCTe(const QString& consulta, const QString& chave,
                                                                const QString& tpEvento, int sequencia,
                                                                const QString& detalhe, bool* outroConteudo = nullptr);

struct EventoRegistradoCTe {
  bool registrado = false;
  // Registered: the event's retEventoCTe. Otherwise the duplicate's reply followed by the query's
  // answer (or what stopped the query).
  QString resposta;
  // Registered: its reason. Otherwise the duplicate's reason and what the query said of the event.
  QString motivo;
};

// Follows a duplicate reply up: the situation query of the key through the component, the event
// looked for in its answer, and, when found, its recipients' file written by the component (a
// failed write is left to the file's reader). Never raises.
EventoRegistradoCTe ConfirmarEventoCTe(fb::cte::TqbkCTe& cte, const QString& duplicada, const QString& chave,
                                       const QString& tpEvento, int sequencia, const QString& detalhe = QString());

}  // namespace robo
