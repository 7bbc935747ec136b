#include "platform/server/SoapMessage.h"

#include "common/xml/CDataSections.h"
#include "common/xml/TagEnd.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "platform/server/KarstError.h"

#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "common/Encoding.h"
#include "common/Text.h"

namespace fb::platform {

namespace {

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

struct TagHit {
  std::size_t start = std::string_view::npos;  // position of '<'
  std::size_t end = 0;                           // position after '>'
  bool closing = false;
  bool selfClosing = false;
};

// Next start or end tag (outside comments and CDATA) whose local name is `name`.
TagHit nextTag(std::string_view t, std::string_view name, std::size_t from) {
  std::size_t i = from;
  while ((i = t.find('<', i)) != std::string_view::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      auto e = t.find("-->", i + 4);
      if (e == std::string_view::npos) break;
      i = e + 3;
      continue;
    }
    if (t.compare(i, 9, "<![CDATA[") == 0) {
      auto e = t.find("]]>", i + 9);
      if (e == std::string_view::npos) break;
      i = e + 3;
      continue;
    }
    std::size_t p = i + 1;
    bool closing = p < t.size() && t[p] == '/';
    if (closing) ++p;
    std::size_t n0 = p;
    while (p < t.size() && (isNameChar(t[p]) || t[p] == ':')) ++p;
    std::string_view qname = t.substr(n0, p - n0);
    auto colon = qname.rfind(':');
    std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    if (local == name && p < t.size() && (t[p] == '>' || t[p] == '/' || std::isspace(static_cast<unsigned char>(t[p])))) {
      // find the end of the tag, skipping quoted attribute values
      char quote = 0;
      std::size_t q = p;
      for (; q < t.size(); ++q) {
        if (quote) {
          if (t[q] == quote) quote = 0;
        } else if (t[q] == '"' || t[q] == '\'') {
          quote = t[q];
        } else if (t[q] == '>') {
          break;
        }
      }
      if (q >= t.size()) return {};
      TagHit h;
      h.start = i;
      h.end = q + 1;
      h.closing = closing;
      h.selfClosing = !closing && q > 0 && t[q - 1] == '/';
      return h;
    }
    i = p;
  }
  return {};
}

std::string textOfFirst(std::string_view t, std::string_view name) {
  auto inner = extractElementInner(t, name);
  if (!inner) return {};
  // Reason/Text of SOAP 1.2 and Code/Value: take the innermost text without tags.
  std::string s;
  bool inTag = false;
  for (std::size_t i = 0; i < inner->size(); ++i) {
    char c = (*inner)[i];
    if (inner->compare(i, 9, "<![CDATA[") == 0) {
      auto e = inner->find("]]>", i + 9);
      if (e == std::string::npos) break;
      s += inner->substr(i + 9, e - i - 9);
      i = e + 2;
      continue;
    }
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) s += c;
  }
  return fb::trim(decodeXmlEntities(s));
}

}  // namespace

std::optional<std::string_view> findElementInner(std::string_view t, std::string_view name) {
  TagHit open = nextTag(t, name, 0);
  while (open.start != std::string_view::npos && open.closing) open = nextTag(t, name, open.end);
  if (open.start == std::string_view::npos) return std::nullopt;
  if (open.selfClosing) return t.substr(open.end, 0);
  int depth = 1;
  std::size_t pos = open.end;
  while (true) {
    TagHit h = nextTag(t, name, pos);
    if (h.start == std::string_view::npos) return t.substr(open.end);  // unterminated: the rest
    if (h.closing) {
      if (--depth == 0) return t.substr(open.end, h.start - open.end);
    } else if (!h.selfClosing) {
      ++depth;
    }
    pos = h.end;
  }
}

std::optional<std::string> extractElementInner(std::string_view t, std::string_view name) {
  auto inner = findElementInner(t, name);
  if (!inner) return std::nullopt;
  return std::string(*inner);
}

SoapFaultInfo findSoapFault(std::string_view text) {
  SoapFaultInfo f;
  auto body = findElementInner(text, "Body");
  std::string_view scope = body ? *body : text;
  auto fault = findElementInner(scope, "Fault");
  if (!fault) return f;
  f.present = true;
  f.message = textOfFirst(*fault, "faultstring");
  if (f.message.empty()) f.message = textOfFirst(*fault, "Reason");
  f.code = textOfFirst(*fault, "faultcode");
  if (f.code.empty()) f.code = textOfFirst(*fault, "Code");
  if (f.message.empty()) f.message = fb::trim(decodeXmlEntities(*fault));
  return f;
}

std::string decodeXmlEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (!ent.empty() && ent[0] == '#') {
      long cp = 0;
      try {
        cp = (ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')) ? std::stol(std::string(ent.substr(2)), nullptr, 16)
                                                                   : std::stol(std::string(ent.substr(1)));
      } catch (...) {
        cp = -1;
      }
      if (cp <= 0 || cp > 0x10FFFF) {
        out += s.substr(i, semi - i + 1);
      } else {
        fb::utf8Append(out, static_cast<char32_t>(cp));
      }
    } else {
      out += s.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

bool isSingleByteEncoding(std::string_view encoding) {
  std::string e = fb::lower(fb::trim(encoding));
  return e == "iso-8859-1" || e == "iso8859-1" || e == "latin1" || e == "latin-1" || e == "windows-1252" ||
         e == "cp1252" || e == "iso-8859-15" || e == "ansi";
}

namespace {

// The charset of a content type names a single-byte encoding.
bool singleByteCharset(std::string_view contentType) {
  std::string ct = fb::lower(contentType);
  auto pos = ct.find("charset=");
  if (pos == std::string::npos) return false;
  std::string cs = ct.substr(pos + 8);
  cs = cs.substr(0, cs.find(';'));
  cs = fb::replaceAll(fb::trim(cs), "\"", "");
  return isSingleByteEncoding(cs);
}

}  // namespace

std::string decodeReplyText(std::string_view body, std::string_view contentType) {
  if (singleByteCharset(contentType)) return fb::windows1252ToUtf8(body);
  return fb::textFileToUtf8(body);
}

std::string decodeReplyText(std::string&& body, std::string_view contentType) {
  // Valid UTF-8 without a byte-order mark, the usual reply, is kept as it is: no copy.
  if (!singleByteCharset(contentType) && !body.starts_with("\xEF\xBB\xBF") && fb::isValidUtf8(body))
    return std::move(body);
  return decodeReplyText(std::string_view(body), contentType);
}

namespace {

// Markup written directly or escaped once ("&lt;a&gt;"), read a character at a time in place: in
// the escaped form "&lt;", "&gt;", "&quot;", "&apos;" and "&amp;" are the characters they stand
// for. Read as the content of CDATA sections written side by side (`secoes`), the place where one
// section ends and the next begins ("]]><![CDATA[") is nothing: the text is the sections' joined.
class LeitorMarcacao {
 public:
  LeitorMarcacao(std::string_view texto, bool escapado, bool secoes = false)
      : t_(texto), escapado_(escapado), secoes_(secoes), p_(pular(0)) {}
  bool fim() const { return p_ >= t_.size(); }
  char atual() const { return em(p_).first; }
  void avancar() { p_ = pular(p_ + em(p_).second); }
  bool comeca(std::string_view literal) const {
    std::size_t q = p_;
    for (const char c : literal) {
      if (q >= t_.size()) return false;
      const auto [lido, tamanho] = em(q);
      if (lido != c) return false;
      q = pular(q + tamanho);
    }
    return true;
  }
  // Goes past the next occurrence of the literal; false when the text has none.
  bool passar(std::string_view literal) {
    for (; !fim(); avancar()) {
      if (!comeca(literal)) continue;
      for (std::size_t i = 0; i < literal.size(); ++i) avancar();
      return true;
    }
    return false;
  }

 private:
  std::pair<char, std::size_t> em(std::size_t q) const {
    if (!escapado_ || t_[q] != '&') return {t_[q], 1};
    static constexpr std::pair<std::string_view, char> kReferencias[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    for (const auto& [referencia, c] : kReferencias)
      if (t_.compare(q, referencia.size(), referencia) == 0) return {c, referencia.size()};
    return {'&', 1};
  }

  std::size_t pular(std::size_t q) const {
    static constexpr std::string_view kEntreSecoes = "]]><![CDATA[";
    while (secoes_ && t_.compare(q, kEntreSecoes.size(), kEntreSecoes) == 0) q += kEntreSecoes.size();
    return q;
  }

  std::string_view t_;
  bool escapado_;
  bool secoes_;
  std::size_t p_;
};

bool espacoXml(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What can follow "<" in a tag: a name (or "/", "!", "?"). Anything else is a "<" of a careless
// text, not markup.
bool inicioDeTag(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '/' || c == '!' || c == '?' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view semBrancos(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

// The reason the markup is no message: an HTML page, a first element whose end tag never comes,
// elements nested too deep, no element at all. Other elements are not matched against their end
// tags: a careless but complete reply is left to the caller.
std::string motivoMarcacao(std::string_view texto, bool escapado, std::string* aRaiz = nullptr, bool secoes = false) {
  LeitorMarcacao l(texto, escapado, secoes);
  int profundidade = 0;
  std::string raiz;
  // The first element is closed when its own end tag comes: texts that quote cut markup ("<Envelo...")
  // leave other elements open without the reply being cut.
  bool abriu = false, fechou = false, cdata = false;
  const auto cortado = [&] {
    return "o retorno está incompleto" + (raiz.empty() ? std::string() : " (<" + raiz + "> não se fecha)");
  };
  while (!l.fim()) {
    if (l.atual() != '<') {
      l.avancar();
      continue;
    }
    if (l.comeca("<!--")) {
      if (!l.passar("-->")) return cortado();
      continue;
    }
    if (l.comeca("<![CDATA[")) {
      if (!l.passar("]]>")) return cortado();
      cdata = true;
      continue;
    }
    if (l.comeca("<?")) {
      if (!l.passar("?>")) return cortado();
      continue;
    }
    if (l.comeca("<!")) {
      // A declaration (<!DOCTYPE ...>, with its internal subset): an HTML page names itself there.
      std::string declaracao;
      int colchetes = 0;
      l.avancar();
      l.avancar();
      for (; !l.fim(); l.avancar()) {
        const char c = l.atual();
        if (c == '[') ++colchetes;
        else if (c == ']') --colchetes;
        else if (c == '>' && colchetes <= 0) break;
        if (declaracao.size() < 64) declaracao += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (l.fim()) return cortado();
      l.avancar();
      if (!abriu && declaracao.starts_with("doctype") && declaracao.find("html") != std::string::npos)
        return "o retorno é uma página HTML";
      continue;
    }
    l.avancar();
    if (l.fim()) return cortado();
    if (!inicioDeTag(l.atual())) continue;
    const bool fechamento = l.atual() == '/';
    if (fechamento) l.avancar();
    std::string nome;
    for (; !l.fim() && !espacoXml(l.atual()) && l.atual() != '>' && l.atual() != '/'; l.avancar())
      if (nome.size() < 128) nome += l.atual();
    // The end of the tag, passing over quoted attribute values.
    char aspas = 0, anterior = 0;
    for (; !l.fim(); l.avancar()) {
      const char c = l.atual();
      if (aspas) {
        if (c == aspas) aspas = 0;
      } else if (c == '"' || c == '\'') {
        aspas = c;
      } else if (c == '>') {
        break;
      }
      anterior = c;
    }
    if (l.fim()) return cortado();
    l.avancar();
    if (fechamento) {
      if (profundidade > 0) --profundidade;
      fechou |= abriu && nome == raiz;
      continue;
    }
    if (!abriu) {
      abriu = true;
      fechou = anterior == '/';
      raiz = nome;
      const auto doisPontos = nome.rfind(':');
      if (fb::iequals(doisPontos == std::string::npos ? nome : nome.substr(doisPontos + 1), "html"))
        return "o retorno é uma página HTML";
    }
    if (anterior == '/') continue;
    if (++profundidade > kProfundidadeMaximaResposta)
      return "o retorno tem elementos aninhados em mais de " + std::to_string(kProfundidadeMaximaResposta) + " níveis";
  }
  // Markup of no element at all: a section of text (escaped CDATA markers around a reply some
  // providers send, and repair themselves) is left to the caller.
  if (!abriu) return cdata ? std::string() : "o retorno não tem nenhum elemento";
  if (!fechou) return cortado();
  if (aRaiz) *aRaiz = raiz;
  return {};
}

std::string_view nomeLocal(std::string_view nome) {
  const auto doisPontos = nome.rfind(':');
  return doisPontos == std::string_view::npos ? nome : nome.substr(doisPontos + 1);
}

// What a SOAP envelope (complete markup) carries: the content of its Body followed down through
// elements that stand alone in their parent (the operation's response, its result), up to the
// text they end in; nullopt when the way down reaches elements side by side (a message written
// directly, a fault) or an element written empty.
std::optional<std::string_view> conteudoDoEnvelope(std::string_view envelope) {
  const std::optional<std::string_view> corpo = findElementInner(envelope, "Body");
  if (!corpo) return std::nullopt;
  std::string_view v = semBrancos(*corpo);
  while (v.starts_with('<') && !v.starts_with("<![CDATA[")) {
    if (v.starts_with("<!") || v.starts_with("<?")) return std::nullopt;
    std::size_t fimNome = 1;
    while (fimNome < v.size() && (isNameChar(v[fimNome]) || v[fimNome] == ':')) ++fimNome;
    const std::string_view local = nomeLocal(v.substr(1, fimNome - 1));
    const std::size_t fimAbertura = fb::xml::tagEnd(v, fimNome);
    if (local.empty() || fimAbertura >= v.size()) return std::nullopt;
    // An element written empty ("<MensagemErro/>", "<esCancelarNfseResposta .../>") is a message
    // of its own, with nothing to say: left to the caller.
    if (v[fimAbertura - 1] == '/') return std::nullopt;
    const std::optional<std::string_view> interno = findElementInner(v, local);
    if (!interno) return std::nullopt;
    const std::size_t fechamento = static_cast<std::size_t>(interno->data() - v.data()) + interno->size();
    const std::size_t fim = fb::xml::tagEnd(v, fechamento);
    if (fim >= v.size() || !semBrancos(v.substr(fim + 1)).empty()) return std::nullopt;
    v = semBrancos(*interno);
  }
  return v;
}

}  // namespace

std::string whyNotServiceMessage(std::string_view content) {
  std::string_view t = semBrancos(content);
  if (t.empty()) return "o retorno está vazio";
  // A result in CDATA: several sections side by side are one text (its writer split a text that
  // holds "]]>", a message whose own texts hold a CDATA section).
  bool secoes = false;
  if (t.starts_with(fb::xml::kCDataOpen)) {
    const auto fim = t.rfind(fb::xml::kCDataClose);
    if (fim == std::string_view::npos || fim < fb::xml::kCDataOpen.size()) return "o retorno tem uma seção CDATA sem fim";
    secoes = fb::xml::cdataRun(t, 0).sections > 1;
    t = semBrancos(t.substr(fb::xml::kCDataOpen.size(), fim - fb::xml::kCDataOpen.size()));
    if (t.empty()) return "o retorno está vazio";
  }
  if (t.starts_with("&lt;")) return motivoMarcacao(t, true, nullptr, secoes);
  if (t.front() != '<') return {};
  std::string raiz;
  if (std::string motivo = motivoMarcacao(t, false, &raiz, secoes); !motivo.empty()) return motivo;
  // A SOAP envelope, whole, is the service's only when what it carries is: nothing in its Body,
  // or a page, markup cut short or nested too deep in its result, is none.
  if (nomeLocal(raiz) != "Envelope") return {};
  const std::optional<std::string_view> carregado = conteudoDoEnvelope(t);
  if (!carregado) return {};
  return whyNotServiceMessage(*carregado);
}

std::string notServiceReply(std::string_view reason, std::string_view reply) {
  return "a resposta não é uma resposta do serviço: " + std::string(reason) + " (\"" + replyExcerpt(reply) + "\")";
}

std::string whyNotXmlResult(std::string_view result) {
  // An empty result and a CDATA section without its end are refused here already.
  if (std::string motivo = whyNotServiceMessage(result); !motivo.empty()) return motivo;
  const std::string_view t = semBrancos(result);
  try {
    if (t.starts_with(fb::xml::kCDataOpen)) {
      const fb::xml::CDataRun secoes = fb::xml::cdataRun(t, 0);
      // Sections side by side are joined first (a copy only then).
      if (secoes.sections > 1) fb::xml::wellFormedRoot(fb::xml::cdataRunText(t, secoes));
      else fb::xml::wellFormedRoot(t.substr(9, t.rfind("]]>") - 9));
    } else if (t.front() == '<') {
      fb::xml::wellFormedRoot(t);
    } else {
      fb::xml::wellFormedRoot(decodeXmlEntities(t));
    }
  } catch (const fb::xml::XmlError& e) {
    return "o retorno não é um XML (" + e.reason() + ")";
  }
  return {};
}

std::string replyExcerpt(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < max) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out += '?';
      ++i;
    } else if (n == 1) {
      out += c < 0x20 || c == 0x7F ? (c == '\n' || c == '\r' || c == '\t' ? ' ' : '?') : static_cast<char>(c);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
    ++chars;
  }
  if (i < text.size()) out += "…";
  return out;
}

std::string encodeRequestText(std::string_view utf8, std::string_view encoding) {
  if (isSingleByteEncoding(encoding)) return fb::utf8ToWindows1252(utf8);
  return std::string(utf8);
}

std::string whyRepeatedProtocols(std::string_view reply, std::string_view protocol, std::string_view keyElement) {
  std::string parou;
  const auto protocolos = fb::xml::fieldsOfElements(reply, protocol, {std::string(keyElement)}, &parou);
  std::map<std::string, int> porChave;
  for (const auto& p : protocolos)
    if (!p[0].empty()) ++porChave[p[0]];
  // The first key, in the reply's order, that more than one protocol carries.
  for (const auto& p : protocolos) {
    if (p[0].empty() || porChave[p[0]] < 2) continue;
    return "a resposta traz " + std::to_string(porChave[p[0]]) + " protocolos " + std::string(protocol) +
           " para a chave " + replyExcerpt(p[0], 60) + ": nenhum deles pode ser tomado";
  }
  // A text that is not well-formed is left to its reader, which says why (a protocol may only
  // have been cut off). One whose reading stopped where its parse goes on (a reference to an
  // entity its document type declares) may hide protocols past that point: none is taken.
  if (!parou.empty()) {
    if (!fb::xml::Document::isWellFormed(reply)) return {};
    return "a leitura dos protocolos " + std::string(protocol) + " parou antes do fim da resposta (" +
           replyExcerpt(parou, 120) + "): nenhum protocolo dela pode ser tomado";
  }
  // Every protocol names the document it is of: one without its key could be taken for any
  // document, and a second protocol of a key could hide in it.
  for (std::size_t i = 0; i < protocolos.size(); ++i) {
    if (!protocolos[i][0].empty()) continue;
    return "a resposta traz um protocolo " + std::string(protocol) + " sem a chave " + std::string(keyElement) + " (o " +
           std::to_string(i + 1) + "º de " + std::to_string(protocolos.size()) +
           "): nenhum protocolo dela pode ser tomado";
  }
  return {};
}

void refuseRepeatedProtocols(std::string_view reply, std::string_view protocol, std::string_view keyElement) {
  const std::string motivo = whyRepeatedProtocols(reply, protocol, keyElement);
  if (!motivo.empty()) throw EKarstError("Resposta recusada: " + motivo, EKarstError::Kind::Comunicacao);
}

}  // namespace fb::platform
