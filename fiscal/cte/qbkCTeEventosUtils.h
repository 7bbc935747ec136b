// Text routines of the CT-e events: the event answer inside a reply, the event date forms, a
// character mask, the organ code of a state and a digits-only test.
#pragma once

#include <string>

namespace fb::cte {

class TqbkEventosXMLUtils {
 public:
  TqbkEventosXMLUtils() = delete;

  // The first retEventoCTe of a SOAP envelope (soap bound to the root's namespace); any other
  // text (the layer hands back the result element's content), or one that cannot be read, as it
  // came.
  static std::string ExtrairRetEventoCTe(const std::string& resposta);
  // Trimmed; empty: now as "yyyy-mm-ddThh:nn:ss"; a text already of that form as it is; else the
  // Brazilian "dd/mm/yyyy[ hh:nn[:ss]]" written in that form (the process locale plays no part).
  // A text that is neither raises EqbkCTeCCeException.
  static std::string FormatarDataEvento(const std::string& data);
  // Trimmed, it must be "yyyy-mm-ddThh:nn:ss-hh:mm"; empty or another form raises
  // EqbkCTeCCeException. Returns the trimmed text.
  static std::string ValidarDataEventoFuso(const std::string& data);
  // Equal lengths; per position "#" a digit, "&" a letter a-z, "@" a letter A-Z, any other mask
  // character itself.
  static bool ConfereMascara(const std::string& texto, const std::string& mascara);
  // The IBGE code of a state, "91" for "AN" (the national environment); empty for anything else.
  static std::string ObterCodigoOrgao(const std::string& uf);
  // Every character a digit (an empty text passes).
  static bool ApenasNumeros(const std::string& texto);
};

}  // namespace fb::cte
