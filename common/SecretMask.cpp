#include "common/SecretMask.h"

#include <algorithm>
#include <cctype>

#include "common/Text.h"
#include "common/xml/TagEnd.h"

namespace fb {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A stretch of the text to be replaced: [begin, end) by the mask, or by the mask quoted.
struct Trecho {
  std::size_t begin, end;
  std::string_view quote;  // written around the mask (a JSON scalar becomes a string)
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool at(std::string_view s, std::size_t p, std::string_view token) {
  return p <= s.size() && s.substr(p, token.size()) == token;
}

// ---- XML elements ----------------------------------------------------------------------------------

// The markup of one level of escaping: the text as it is, escaped once, escaped twice.
struct Nivel {
  std::string_view lt, gt;
};
constexpr Nivel kNiveis[] = {{"<", ">"}, {"&lt;", "&gt;"}, {"&amp;lt;", "&amp;gt;"}};

bool nameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}

std::size_t nameEnd(std::string_view s, std::size_t p) {
  while (p < s.size() && nameChar(s[p])) ++p;
  return p;
}

std::string_view localName(std::string_view qualified) {
  const auto c = qualified.rfind(':');
  return c == npos ? qualified : qualified.substr(c + 1);
}

// Whether the tag name that starts at p (just after the markup's "<" and an optional "/") is
// `nome` (any prefix) followed by what may follow a tag's name; its end in `fim`.
bool tagNamed(std::string_view s, std::size_t p, const Nivel& n, std::string_view nome, std::size_t& fim) {
  fim = nameEnd(s, p);
  if (fim == p || !iequals(localName(s.substr(p, fim - p)), nome)) return false;
  return fim < s.size() && (blank(s[fim]) || s[fim] == '/' || at(s, fim, n.gt));
}

// The position of the markup's ">" ending the tag whose name ends at p; npos when it never ends.
std::size_t tagClose(std::string_view s, std::size_t p, const Nivel& n) {
  if (n.gt.size() == 1) {
    const std::size_t e = xml::tagEnd(s, p);
    return e == s.size() ? npos : e;
  }
  return s.find(n.gt, p);
}

bool selfClosing(std::string_view s, std::size_t gt) { return gt > 0 && s[gt - 1] == '/'; }

// The part of [inicio, fim) of that number, the parts split at the separator; empty when it has
// fewer parts.
Trecho parte(std::string_view s, std::size_t inicio, std::size_t fim, char separador, int numero) {
  for (int i = 0; i < numero; ++i) {
    const std::size_t p = s.substr(0, fim).find(separador, inicio);
    if (p == npos) return {fim, fim, {}};
    inicio = p + 1;
  }
  return {inicio, std::min(s.substr(0, fim).find(separador, inicio), fim), {}};
}

void elementos(std::string_view s, const SecretPlace& l, const Nivel& n, std::vector<Trecho>& out) {
  const std::string_view nome = l.name;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = s.find(n.lt, pos);
    if (lt == npos) return;
    const std::size_t p = lt + n.lt.size();
    pos = p;
    std::size_t fimNome = 0;
    if (!tagNamed(s, p, n, nome, fimNome)) continue;
    const std::size_t gt = tagClose(s, fimNome, n);
    if (gt == npos) return;
    pos = gt;
    if (selfClosing(s, gt)) continue;
    const std::size_t inicio = gt + n.gt.size();
    // The close tag of this element, past any element of the same name inside it.
    std::size_t fim = npos;
    int profundidade = 0;
    for (std::size_t q = inicio; fim == npos;) {
      const std::size_t t = s.find(n.lt, q);
      if (t == npos) break;
      q = t + n.lt.size();
      const bool fecha = q < s.size() && s[q] == '/';
      std::size_t f = 0;
      if (!tagNamed(s, fecha ? q + 1 : q, n, nome, f)) continue;
      if (fecha) {
        if (profundidade == 0) fim = t;
        else --profundidade;
      } else if (const std::size_t g = tagClose(s, f, n); g != npos && !selfClosing(s, g)) {
        ++profundidade;
      }
    }
    // An element never closed is a tag named in a text, not a value.
    if (fim == npos) continue;
    const Trecho t = l.separator ? parte(s, inicio, fim, l.separator, l.part) : Trecho{inicio, fim, {}};
    if (t.end > t.begin) out.push_back(t);
    pos = fim;
  }
}

// The schema validator's complaints: "Element '{ns}Senha': [facet 'x'] The value 'v' has ..." and
// "Element 'Senha': 'v' is not a valid value of ...": the value it quotes.
void queixasEsquema(std::string_view s, std::string_view nome, std::vector<Trecho>& out) {
  static constexpr std::string_view kElemento = "Element '";
  for (std::size_t pos = s.find(kElemento); pos != npos; pos = s.find(kElemento, pos)) {
    pos += kElemento.size();
    const std::size_t fimNome = s.find('\'', pos);
    if (fimNome == npos) return;
    std::string_view qualificado = s.substr(pos, fimNome - pos);
    if (const auto ns = qualificado.rfind('}'); ns != npos) qualificado.remove_prefix(ns + 1);
    if (!iequals(localName(qualificado), nome)) continue;
    const std::size_t fimLinha = std::min(s.find('\n', fimNome), s.size());
    const std::string_view linha = s.substr(0, fimLinha);
    std::size_t inicio = npos;
    if (at(linha, fimNome, "': '")) {
      inicio = fimNome + 4;
    } else if (const std::size_t v = linha.find("The value '", fimNome); v != npos) {
      inicio = v + 11;
    }
    if (inicio == npos) continue;
    std::size_t fim = fimLinha;
    for (std::string_view depois : {"' is ", "' has "})
      if (const std::size_t f = linha.find(depois, inicio); f != npos) fim = std::min(fim, f);
    if (fim > inicio) out.push_back({inicio, fim, {}});
    pos = fim;
  }
}

// ---- attributes, fields, headers ---------------------------------------------------------------

void atributos(std::string_view s, std::string_view nome, std::vector<Trecho>& out) {
  static constexpr std::string_view kAspas[] = {"&amp;quot;", "&quot;", "&apos;", "\\\"", "\"", "'"};
  for (std::size_t i = ifind(s, nome); i != npos; i = ifind(s, nome, i + 1)) {
    if (i == 0 || !(blank(s[i - 1]) || s[i - 1] == ':')) continue;
    std::size_t p = i + nome.size();
    while (p < s.size() && blank(s[p])) ++p;
    if (p >= s.size() || s[p] != '=') continue;
    ++p;
    while (p < s.size() && blank(s[p])) ++p;
    for (std::string_view aspa : kAspas) {
      if (!at(s, p, aspa)) continue;
      const std::size_t inicio = p + aspa.size();
      const std::size_t fim = std::min(s.find(aspa, inicio), s.size());
      if (fim > inicio) out.push_back({inicio, fim, {}});
      break;
    }
  }
}

void campos(std::string_view s, std::string_view nome, std::vector<Trecho>& out) {
  for (std::size_t i = ifind(s, nome); i != npos; i = ifind(s, nome, i + 1)) {
    if (i > 0 && !(blank(s[i - 1]) || s[i - 1] == '?' || s[i - 1] == '&' || s[i - 1] == ';')) continue;
    const std::size_t inicio = i + nome.size() + 1;
    if (!at(s, i + nome.size(), "=")) continue;
    const std::size_t fim = std::min(s.find_first_of("&#;\"'<> \t\r\n", inicio), s.size());
    if (fim > inicio) out.push_back({inicio, fim, {}});
  }
}

void cabecalhos(std::string_view s, std::string_view nome, std::vector<Trecho>& out) {
  for (std::size_t i = ifind(s, nome); i != npos; i = ifind(s, nome, i + 1)) {
    if (i > 0 && s[i - 1] != '\n') continue;
    std::size_t p = i + nome.size();
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size() || s[p] != ':') continue;
    ++p;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    const std::size_t fim = std::min(s.find_first_of("\r\n", p), s.size());
    if (fim > p) out.push_back({p, fim, {}});
  }
}

void usuariosUrl(std::string_view s, std::vector<Trecho>& out) {
  for (std::size_t i = s.find("://"); i != npos; i = s.find("://", i + 3)) {
    const std::size_t inicio = i + 3;
    const std::size_t fimAutoridade = std::min(s.find_first_of("/?#\"'<> \t\r\n", inicio), s.size());
    const std::size_t arroba = s.substr(0, fimAutoridade).rfind('@');
    if (arroba == npos || arroba < inicio) continue;
    const std::size_t doisPontos = s.substr(0, arroba).find(':', inicio);
    if (doisPontos == npos || doisPontos + 1 >= arroba) continue;
    out.push_back({doisPontos + 1, arroba, {}});
  }
}

// ---- JSON --------------------------------------------------------------------------------------

std::size_t barrasAntes(std::string_view s, std::size_t p) {
  std::size_t n = 0;
  while (p > n && s[p - n - 1] == '\\') ++n;
  return n;
}

// The members of a JSON text (aspa "\"") or of a JSON text escaped inside a string (aspa "\\\"").
void membros(std::string_view s, std::string_view nome, std::string_view aspa, std::vector<Trecho>& out) {
  const bool escapado = aspa.size() > 1;
  // A quote of this level: before its '"', one backslash in four plus one (escaped text), else an
  // even number.
  const auto aspaDoNivel = [&](std::size_t p) {
    const std::size_t n = barrasAntes(s, p);
    return escapado ? n % 4 == 1 : n % 2 == 0;
  };
  for (std::size_t i = ifind(s, nome); i != npos; i = ifind(s, nome, i + 1)) {
    const std::size_t abre = i - std::min(i, aspa.size());
    if (i < aspa.size() || s.substr(abre, aspa.size()) != aspa || !aspaDoNivel(i - 1)) continue;
    std::size_t p = i + nome.size();
    if (!at(s, p, aspa) || !aspaDoNivel(p + aspa.size() - 1)) continue;
    p += aspa.size();
    while (p < s.size() && blank(s[p])) ++p;
    if (p >= s.size() || s[p] != ':') continue;
    ++p;
    while (p < s.size() && blank(s[p])) ++p;
    if (at(s, p, aspa) && aspaDoNivel(p + aspa.size() - 1)) {
      const std::size_t inicio = p + aspa.size();
      std::size_t fim = inicio;
      for (; fim < s.size(); ++fim)
        if (s[fim] == '"' && aspaDoNivel(fim)) break;
      if (fim < s.size()) fim -= aspa.size() - 1;
      if (fim > inicio) out.push_back({inicio, fim, {}});
      continue;
    }
    if (p >= s.size() || s[p] == '{' || s[p] == '[' || s[p] == '"' || s[p] == '\\') continue;
    const std::size_t fim = std::min(s.find_first_of(",}] \t\r\n\\", p), s.size());
    if (fim > p) out.push_back({p, fim, aspa});
  }
}

void trechos(std::string_view s, const SecretPlace& l, std::vector<Trecho>& out) {
  using K = SecretPlace::Kind;
  switch (l.kind) {
    case K::Element:
      for (const Nivel& n : kNiveis) elementos(s, l, n, out);
      if (!l.separator) queixasEsquema(s, l.name, out);
      break;
    case K::Attribute: atributos(s, l.name, out); break;
    case K::Field: campos(s, l.name, out); break;
    case K::JsonMember:
      membros(s, l.name, "\"", out);
      membros(s, l.name, "\\\"", out);
      break;
    case K::Header: cabecalhos(s, l.name, out); break;
    case K::UrlUserInfo: usuariosUrl(s, out); break;
  }
}

bool semNome(const SecretPlace& l) { return l.kind != SecretPlace::Kind::UrlUserInfo && trim(l.name).empty(); }

}  // namespace

std::string maskSecrets(std::string_view text, const std::vector<SecretPlace>& places) {
  std::vector<Trecho> t;
  for (const SecretPlace& l : places)
    if (!semNome(l)) trechos(text, l, t);
  if (t.empty()) return std::string(text);
  // In order; a stretch inside another is dropped, overlapping ones are joined.
  std::sort(t.begin(), t.end(), [](const Trecho& a, const Trecho& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Trecho> juntos;
  for (const Trecho& x : t) {
    if (!juntos.empty() && x.begin < juntos.back().end) {
      if (x.end > juntos.back().end) juntos.back() = {juntos.back().begin, x.end, {}};
      continue;
    }
    juntos.push_back(x);
  }
  std::string r;
  r.reserve(text.size());
  std::size_t pos = 0;
  for (const Trecho& x : juntos) {
    r.append(text.substr(pos, x.begin - pos));
    r.append(x.quote).append(kSecretMask).append(x.quote);
    pos = x.end;
  }
  r.append(text.substr(pos));
  return r;
}

void SecretPlaces::add(SecretPlace place) {
  if (semNome(place) || std::find(places_.begin(), places_.end(), place) != places_.end()) return;
  places_.push_back(std::move(place));
}

}  // namespace fb
