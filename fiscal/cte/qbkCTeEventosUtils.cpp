/*
 * Prepares and checks the small texts that CT-e events need: dates on the way out, the
 * retEventoCTe element on the way back, plus mask, state code and digit tests. The date routines
 * trim first and then rely on ConfereMascara for the shape; a refused date raises
 * EqbkCTeCCeException. Extraction instead hands back its input when it finds nothing or a reading
 * fails. The methods keep no state, so their order is free.
 */
#include "fiscal/cte/qbkCTeEventosUtils.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cte {

namespace {

constexpr const char* kFormatoEvento = "yyyy-mm-dd\"T\"hh:nn:ss";
constexpr const char* kMsgDataVazia =
    "Data do evento deve ser informado no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" é o fuso horário";
constexpr const char* kMsgDataFormato =
    "Data do evento deve estar no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" é o fuso horário";

}  // namespace

std::string TqbkEventosXMLUtils::ExtrairRetEventoCTe(const std::string& resposta) {
  try {
    fb::platform::TqbkCTeKarstUtils u;
    const std::string raiz = u.ObterNamespaceRaiz(resposta);
    const std::string ns = fb::formatMessage("xmlns:soap=\"%s\"", raiz);
    std::string corpo;
    // Only a probe: corpo is not used further. It shows that the text is a SOAP envelope with an
    // element in its body; the search below runs on the whole reply again.
    if (!u.ConsultarXPath(resposta, "./soap:Envelope/soap:Body/*", false, ns, corpo)) return resposta;
    std::string ret;
    if (u.ConsultarXPath(resposta, "//*[local-name()=\"retEventoCTe\"]", false, "", ret)) return ret;
  } catch (const std::exception&) {
  }
  return resposta;
}

std::string TqbkEventosXMLUtils::FormatarDataEvento(const std::string& data) {
  const std::string d = fb::trim(data);
  if (d.empty()) return fb::formatDateTime(kFormatoEvento, fb::DateTime::now());
  // Shape only, digits and separators: the parts are not checked as a calendar date here.
  if (ConfereMascara(d, "####-##-##T##:##:##")) return d;
  const auto lida = fb::parseDateBr(d);
  if (!lida || !lida->valid())
    throw CreateFmt<EqbkCTeCCeException>("Data do evento inválida: %s", "", d);
  // For example "05/03/2024 14:30:00" leaves as "2024-03-05T14:30:00".
  return fb::formatDateTime(kFormatoEvento, *lida);
}

std::string TqbkEventosXMLUtils::ValidarDataEventoFuso(const std::string& data) {
  const std::string d = fb::trim(data);
  if (d.empty()) throw EqbkCTeCCeException(kMsgDataVazia);
  // The offset may have either sign: a server kept in UTC or east of Greenwich dates its events
  // "+hh:mm", which the event schema accepts as well.
  if (!ConfereMascara(d, "####-##-##T##:##:##-##:##") && !ConfereMascara(d, "####-##-##T##:##:##+##:##"))
    throw EqbkCTeCCeException(kMsgDataFormato);
  return d;
}

bool TqbkEventosXMLUtils::ConfereMascara(const std::string& texto, const std::string& mascara) {
  // Equal lengths also keep mascara[i] inside the mask in the loop.
  if (texto.size() != mascara.size()) return false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i], m = mascara[i];
    const bool ok = m == '#'   ? (c >= '0' && c <= '9')
                    : m == '&' ? (c >= 'a' && c <= 'z')
                    : m == '@' ? (c >= 'A' && c <= 'Z')
                               : c == m;
    if (!ok) return false;
  }
  return true;
}

std::string TqbkEventosXMLUtils::ObterCodigoOrgao(const std::string& uf) {
  if (uf == "AN") return "91";
  for (const char* par : kCodigosUF) {
    const std::string_view p(par);
    // An entry holds the state in its first two characters, one separator, then the code from
    // position 3; a uf of another length matches none.
    if (p.substr(0, 2) == uf) return std::string(p.substr(3));
  }
  return {};
}

bool TqbkEventosXMLUtils::ApenasNumeros(const std::string& texto) {
  return texto.empty() || TqbkCTEUtils::SomenteDigitos(texto);
}

}  // namespace fb::cte
