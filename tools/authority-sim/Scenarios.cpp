/*
 * Decides from an ini file how a request is to be answered, and alters reply texts accordingly.
 * Scenarios::lookup rereads the file when it changed, gathers the sections that match the query,
 * strongest first, and merges them into one Scenario. The free functions then read that Scenario's
 * values and edit a message in place, return a changed copy, or replace the content altogether.
 * They work on the text by searching for tags, with no XML parser. The sections and the usage
 * counts outlive a lookup and are touched under its lock.
 */
#include "tools/authority-sim/Scenarios.h"

#include "common/IniFile.h"
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace authsim {

namespace {

// Text that does not begin with a number, or one too large for an int, gives 0; trailing text is
// ignored, so "12x" gives 12.
int toInt(const std::string& s) {
  try {
    return std::stoi(fb::trim(s));
  } catch (...) {
    return 0;
  }
}

// The text between <tag> and </tag> replaced; the element added after `after` when missing.
std::string comElemento(std::string t, const std::string& tag, const std::string& valor, const std::string& after) {
  const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">";
  const auto a = t.find(abre);
  const auto b = a == std::string::npos ? std::string::npos : t.find(fecha, a);
  if (b != std::string::npos) return t.replace(a + abre.size(), b - a - abre.size(), valor);
  // An empty `after` means replace only: a text without the element comes back unchanged.
  const auto d = after.empty() ? std::string::npos : t.find(after);
  if (d == std::string::npos) return t;
  return t.insert(d + after.size(), abre + valor + fecha);
}

}  // namespace

// Returns a forged copy followed by the genuine protocol, so a reader that stops at the first one
// meets the forgery. The copy is made by successive edits of the text; without a "forjado" status
// the protocol comes back alone and unchanged.
std::string withForgedProtocol(const Scenario& sc, const std::string& protocol, const std::string& keyElement,
                               const std::string& idPrefix, std::string (*reason)(const std::string&)) {
  const std::string cStat = fb::trim(sc.valor("forjado"));
  if (cStat.empty()) return protocol;
  const std::string nProt = "999999999999999";
  std::string f = comElemento(protocol, "cStat", cStat, "");
  f = comElemento(f, "xMotivo", reason(cStat), "");
  // The number is the one element here that is added when missing, right after the receipt date;
  // the edits of status, reason and key only replace what is there.
  f = comElemento(f, "nProt", nProt, "</dhRecbto>");
  if (const std::string chave = fb::trim(sc.valor("forjadochave")); !chave.empty()) f = comElemento(f, keyElement, chave, "");
  // Runs after the key was replaced, so when both settings are given the element is removed, tags
  // included.
  if (!fb::trim(sc.valor("forjadosemchave")).empty()) {
    const auto a = f.find("<" + keyElement + ">");
    const std::string fecha = "</" + keyElement + ">";
    const auto b = a == std::string::npos ? std::string::npos : f.find(fecha, a);
    if (b != std::string::npos) f.erase(a, b + fecha.size() - a);
  }
  // The infProt's Id names the forged number.
  const auto inf = f.find("<infProt");
  if (inf != std::string::npos) {
    const auto fim = f.find('>', inf);
    const auto id = f.find(" Id=\"", inf);
    // An Id found beyond the closing bracket belongs to a later element, so it is left alone and
    // the start tag gets an Id of its own.
    if (id != std::string::npos && id < fim) {
      // The 5 skips the space, the name, the equals sign and the opening quote, so the search
      // finds the closing quote of the value.
      const auto aspas = f.find('"', id + 5);
      f.replace(id, aspas + 1 - id, " Id=\"" + idPrefix + nProt + "\"");
    } else if (fim != std::string::npos) {
      f.insert(inf + 8, " Id=\"" + idPrefix + nProt + "\"");
    }
  }
  return f + protocol;
}

// The message with its root's namespace (the declaration of the root's prefix, or the default
// one) made "urn:forjado": the same message, under its own name, of another namespace.
std::string emNamespaceForjado(std::string m) {
  // Steps over the XML declaration, a doctype or comments to reach the root's start tag.
  std::size_t a = m.find('<');
  while (a != std::string::npos && a + 1 < m.size() && (m[a + 1] == '?' || m[a + 1] == '!')) a = m.find('<', a + 1);
  if (a == std::string::npos) return m;
  const std::size_t fim = m.find('>', a);
  std::size_t n = a + 1;
  while (n < fim && m[n] != ' ' && m[n] != '/' && m[n] != '>' && m[n] != '\t' && m[n] != '\r' && m[n] != '\n') ++n;
  const std::string nome = m.substr(a + 1, n - a - 1);
  const auto doisPontos = nome.find(':');
  // A root named ns2:ret is declared by xmlns:ns2, one without a prefix by plain xmlns; only that
  // declaration is changed.
  const std::string declaracao = doisPontos == std::string::npos ? " xmlns=" : " xmlns:" + nome.substr(0, doisPontos) + "=";
  const std::size_t d = m.find(declaracao, n);
  // A declaration beyond the root's start tag belongs to a descendant, so the root is given its
  // own right after its name.
  if (d == std::string::npos || d > fim) return m.insert(n, declaracao + "\"urn:forjado\"");
  const std::size_t abre = d + declaracao.size();
  // The character at `abre` is the opening quote, so the value is closed by the same kind, single
  // or double.
  const std::size_t fecha = m.find(m[abre], abre + 1);
  return m.replace(abre + 1, fecha - abre - 1, "urn:forjado");
}

// Grows the message by a comment placed before its last end tag, which keeps it inside the root. A
// setting of 10 adds 17 characters: ten of filling and seven of comment marks. A negative or
// non-numeric setting adds an empty comment.
void padMessage(const Scenario& sc, std::string& message) {
  const std::string n = sc.valor("preenchimento");
  if (n.empty()) return;
  const auto fim = message.rfind("</");
  if (fim == std::string::npos) return;
  message.insert(fim, "<!--" + std::string(static_cast<std::size_t>(std::max(0LL, std::atoll(n.c_str()))), 'x') + "-->");
}

namespace {

// Where the construct opened by the "<" at `p` ends (one past it): a comment, a CDATA section, a
// processing instruction or declaration, or a tag.
std::size_t endOfConstruct(const std::string& m, std::size_t p) {
  const auto past = [&](const char* end) {
    const std::size_t e = m.find(end, p + 1);
    return e == std::string::npos ? m.size() : e + std::char_traits<char>::length(end);
  };
  // The specific openers are tested before the general case, because a comment or CDATA section
  // may hold a ">" that does not end it.
  if (m.compare(p, 4, "<!--") == 0) return past("-->");
  if (m.compare(p, 9, "<![CDATA[") == 0) return past("]]>");
  if (m.compare(p, 2, "<?") == 0) return past("?>");
  return past(">");
}

bool startsName(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

// Every element name of the message (start and end tags) written with the prefix, and every
// default namespace declaration in a tag made the prefix's: the names keep their namespaces.
// Comments, CDATA sections, processing instructions and text are left as they are.
std::string withPrefix(const std::string& m, const std::string& prefix) {
  std::string r;
  r.reserve(m.size() + m.size() / 4);
  std::size_t p = 0;
  while (p < m.size()) {
    const std::size_t lt = m.find('<', p);
    if (lt == std::string::npos) {
      r.append(m, p);
      break;
    }
    r.append(m, p, lt - p);
    const std::size_t end = endOfConstruct(m, lt);
    std::string tag = m.substr(lt, end - lt);
    // The name starts after the slash in an end tag, otherwise right after the bracket; comments,
    // CDATA sections and instructions have no name character there and pass unchanged.
    const std::size_t nome = tag.size() > 2 && tag[1] == '/' ? 2 : 1;
    if (tag.size() > nome && startsName(tag[nome])) {
      tag.insert(nome, prefix + ":");
      tag = fb::replaceAll(tag, " xmlns=\"", " xmlns:" + prefix + "=\"");
    }
    r += tag;
    p = end;
  }
  return r;
}

// One past the start tag of the first element of this local name (whatever its prefix); npos when
// there is none.
std::size_t afterStartTag(const std::string& m, const std::string& name) {
  // Resuming at the end of each construct keeps names quoted inside a comment or CDATA section
  // from matching.
  for (std::size_t p = m.find('<'); p != std::string::npos && p < m.size(); p = m.find('<', p)) {
    const std::size_t end = endOfConstruct(m, p);
    if (p + 1 < m.size() && startsName(m[p + 1])) {
      std::size_t n = p + 1;
      while (n < end && !std::isspace(static_cast<unsigned char>(m[n])) && m[n] != '>' && m[n] != '/') ++n;
      const std::string qname = m.substr(p + 1, n - p - 1);
      const std::size_t dois = qname.find(':');
      // The character before the closing bracket tells a self-closed tag, which has no content to
      // insert into; the search then goes on.
      if ((dois == std::string::npos ? qname : qname.substr(dois + 1)) == name && m[end - 2] != '/') return end;
    }
    p = end;
  }
  return std::string::npos;
}

}  // namespace

// The place is chosen in order: before the text of "enxertoantes", else inside the element of
// "enxertoem", else before the last end tag. A setting that finds nothing falls through to the
// next. The prefix is applied last, so elements in the grafted markup receive it too.
void graftMessage(const Scenario& sc, std::string& message) {
  if (const std::string enxerto = sc.valor("enxerto"); !enxerto.empty()) {
    std::size_t p = std::string::npos;
    if (const std::string antes = sc.valor("enxertoantes"); !antes.empty()) p = message.find(antes);
    if (const std::string em = fb::trim(sc.valor("enxertoem")); p == std::string::npos && !em.empty())
      p = afterStartTag(message, em);
    if (p == std::string::npos) p = message.rfind("</");
    if (p != std::string::npos) message.insert(p, enxerto);
  }
  if (const std::string prefixo = fb::trim(sc.valor("prefixo")); !prefixo.empty()) message = withPrefix(message, prefixo);
}

// Returns false for an unknown kind and then leaves both outputs as they were.
bool bodyOfScenario(const std::string& kind, std::string& contentType, std::string& body) {
  if (kind == "html") {
    contentType = "text/html; charset=utf-8";
    body = "<!DOCTYPE html>\n<html><head><title>Manutenção</title></head><body><h1>Serviço em manutenção</h1>"
           "<p>Tente novamente mais tarde.</p></body></html>";
  } else if (kind == "vazio") {
    contentType = "text/xml; charset=utf-8";
    body.clear();
  } else if (kind == "binario") {
    contentType = "application/octet-stream";
    // The length is given because the bytes include zeros, and a plain C string would stop at the
    // first of them.
    body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xfe\x00\x01\x02<\x00?", 19);
  } else {
    return false;
  }
  return true;
}

// Replaces the content by the kind named in "conteudo" and returns false for one it does not know.
// By then contentType is already set to XML, so the caller must go by the result, not by the type.
bool contentOfScenario(const Scenario& sc, const std::string& message, std::string& contentType, std::string& content) {
  const std::string kind = fb::lower(sc.valor("conteudo"));
  // Without a setting the nesting is 100000 levels; a given one is at least 1, so text that is no
  // number also gives 1.
  const int depth = sc.valor("profundidade").empty() ? 100000 : std::max(1, toInt(sc.valor("profundidade")));
  auto repeat = [](const std::string& piece, int n) {
    std::string r;
    r.reserve(piece.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) r += piece;
    return r;
  };
  contentType = "application/xml; charset=utf-8";
  if (kind == "html") {
    return bodyOfScenario("html", contentType, content);
  } else if (kind == "vazio") {
    content.clear();
  } else if (kind == "cortado") {
    // Half is counted in bytes, so the cut may fall inside a tag or a multi-byte character.
    content = message.substr(0, message.size() / 2);
  } else if (kind == "profundo") {
    content = repeat("<a>", depth) + "x" + repeat("</a>", depth);
  } else if (kind == "raiz-alheia") {
    content = "<Resposta>ok</Resposta>";
  } else if (kind == "raiz-forjada") {
    content = emNamespaceForjado(message);
  } else if (kind == "cancelamento") {
    content = "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Cancelamento><Confirmacao>"
              "<DataHora>2024-01-15T10:30:00</DataHora></Confirmacao></Cancelamento></CancelarNfseResposta>";
  } else if (kind == "json-profundo") {
    contentType = "application/json; charset=utf-8";
    content = "{\"dados\": " + repeat("[", depth) + repeat("]", depth) + "}";
  } else if (kind == "json-vazio") {
    contentType = "application/json; charset=utf-8";
    content = "{}";
  } else if (kind == "json-numero") {
    contentType = "application/json; charset=utf-8";
    // Well-formed JSON, but a number of ten thousand digits fits no built-in integer or floating
    // type.
    content = "{\"success\": " + std::string(10000, '9') + ", \"message\": \"\", \"dados\": null}";
  } else {
    return false;
  }
  return true;
}

// Takes no lock itself and relies on lookup holding mutex_. The usage counts are not reset here,
// so editing the file does not restart a "vezes" limit.
void Scenarios::reload() {
  std::error_code ec;
  if (file_.empty() || !std::filesystem::exists(file_, ec)) {
    sections_.clear();
    return;
  }
  auto stamp = std::filesystem::last_write_time(file_, ec);
  auto size = std::filesystem::file_size(file_, ec);
  // The sections are kept while time and size are both unchanged; an empty list is read again each
  // time, which also covers a file that vanished and came back.
  if (!sections_.empty() && stamp == stamp_ && size == size_) return;
  stamp_ = stamp;
  size_ = size;
  sections_.clear();
  fb::IniFile ini(file_, fb::IniFile::Options{fb::TextEncoding::Utf8});
  for (const auto& name : ini.sections()) {
    Section s{fb::lower(fb::trim(name)), {}};
    // emplace keeps the first value when two keys become equal after trimming and lowering.
    for (auto& [k, v] : ini.sectionValues(name)) s.values.emplace(fb::lower(fb::trim(k)), fb::trim(v));
    sections_.push_back(std::move(s));
  }
}

// Builds `hits` from strongest to weakest, then fills the Scenario from it. Without `transport` it
// returns before the HTTP, fault, delay and body effects, so such a call uses up none of their
// counts.
Scenario Scenarios::lookup(const ScenarioQuery& q, bool transport) {
  std::lock_guard lock(mutex_);
  reload();
  // Candidate sections, strongest first.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> hits;
  if (!fb::trim(q.header).empty()) {
    std::map<std::string, std::string> v;
    // A header such as "resultado=100;http=500" acts as a section of its own, ahead of those in
    // the file. Pieces without "=" are dropped, and a repeated key keeps its last value.
    for (auto& part : fb::split(q.header, ';')) {
      auto eq = part.find('=');
      if (eq != std::string::npos) v[fb::lower(fb::trim(part.substr(0, eq)))] = fb::trim(part.substr(eq + 1));
    }
    hits.emplace_back("cabecalho", v);
  }
  std::vector<std::string> wanted;
  // The order of these pushes is the order of precedence: key, number, batch, receipt, extra
  // sections, CNPJ, service, then the default.
  for (auto& k : q.chaves) wanted.push_back("chave:" + k);
  for (auto& n : q.numeros) wanted.push_back("nnf:" + n);
  if (!q.lote.empty()) wanted.push_back("lote:" + q.lote);
  if (!q.nRec.empty()) wanted.push_back("nrec:" + q.nRec);
  for (auto& s : q.secoes) wanted.push_back(fb::lower(s));
  if (!q.cnpj.empty()) wanted.push_back("cnpj:" + q.cnpj);
  wanted.push_back("servico:" + fb::lower(q.servico));
  wanted.push_back("padrao");
  for (const auto& w : wanted)
    for (const auto& s : sections_) {
      if (s.name != w) continue;
      auto svc = s.values.find("servico");
      // A section that names a service applies to that service only; one without the key applies
      // to whichever is asked for.
      if (svc != s.values.end() && !fb::iequals(svc->second, q.servico)) continue;
      hits.emplace_back(s.name, s.values);
    }

  Scenario sc;
  // Only the strongest section holding the key is applied. The search stops there even if `apply`
  // declines, so a section whose "vezes" is spent still hides the weaker ones.
  auto take = [&](const char* key, auto&& apply) {
    for (auto& [name, values] : hits) {
      auto it = values.find(key);
      if (it == values.end()) continue;
      apply(name, values, it->second);
      return;
    }
  };
  take("processando", [&](auto&, auto&, const std::string& v) { sc.processando = toInt(v); });
  take("resultado", [&](auto&, auto&, const std::string& v) { sc.resultado = v; });
  take("motivo", [&](auto&, auto&, const std::string& v) { sc.motivo = v; });
  take("retorno", [&](auto&, auto&, const std::string& v) { sc.retorno = v; });
  // Goes from weakest to strongest so that later writes win: "prefixo" set in both the default and
  // a CNPJ section ends with the CNPJ section's value.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    for (auto& [k, v] : it->second) sc.valores[k] = v;
  if (!transport) return sc;
  // Transport effects honour "vezes" of their own section.
  auto limited = [&](const std::string& name, const std::map<std::string, std::string>& values, const char* key) {
    auto v = values.find("vezes");
    if (v == values.end()) return true;
    // Counts are separate for each section, effect and service, and start at 0. With "vezes" at 2,
    // the first two lookups pass and the third is refused.
    int& n = used_[name + "|" + key + "|" + q.servico];
    if (n >= toInt(v->second)) return false;
    ++n;
    return true;
  };
  take("http", [&](auto& name, auto& values, const std::string& v) {
    if (limited(name, values, "http")) sc.http = toInt(v);
  });
  take("falha", [&](auto& name, auto& values, const std::string& v) {
    // The value is tested before the count, so a "falha" other than "soap" uses up nothing.
    if (fb::iequals(v, "soap") && limited(name, values, "falha")) sc.soapFault = true;
  });
  take("atraso", [&](auto& name, auto& values, const std::string& v) {
    if (limited(name, values, "atraso")) sc.atrasoMs = toInt(v);
  });
  take("corpo", [&](auto& name, auto& values, const std::string& v) {
    if (limited(name, values, "corpo")) sc.corpo = fb::lower(v);
  });
  return sc;
}

}  // namespace authsim
