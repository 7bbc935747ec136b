/*
 * Works on the reply as plain text, without parsing it. withReplyShape first puts the prefix on
 * the element names, then inserts the graft after a start tag, each step only when the scenario
 * sets its key. Both walks jump from construct to construct, so tags written inside comments or
 * CDATA sections are not taken for elements.
 */
#include "tools/authority-sim/ReplyShape.h"

#include <cctype>
#include <string_view>

namespace authsim {

namespace {

// Where the construct opened by the "<" at `p` ends (one past it): a comment, a CDATA section, a
// processing instruction or a tag.
std::size_t endOfConstruct(const std::string& m, std::size_t p) {
  // A construct left unclosed ends with the message, so a walk over cut text still stops.
  const auto past = [&](std::string_view end) {
    const std::size_t e = m.find(end, p);
    return e == std::string::npos ? m.size() : e + end.size();
  };
  if (m.compare(p, 4, "<!--") == 0) return past("-->");
  if (m.compare(p, 9, "<![CDATA[") == 0) return past("]]>");
  if (m.compare(p, 2, "<?") == 0) return past("?>");
  return past(">");
}

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

std::string withPrefix(const std::string& m, const std::string& prefix) {
  std::string out;
  std::size_t p = 0;
  while (p < m.size()) {
    const std::size_t lt = m.find('<', p);
    if (lt == std::string::npos) {
      out.append(m, p, std::string::npos);
      break;
    }
    out.append(m, p, lt - p);
    const std::size_t end = endOfConstruct(m, lt);
    std::string tag = m.substr(lt, end - lt);
    if (tag.size() > 1 && (std::isalpha(static_cast<unsigned char>(tag[1])) || tag[1] == '/')) {
      tag.insert(tag[1] == '/' ? 2 : 1, prefix + ":");
      // The rewritten declaration no longer matches the pattern, so searching again from the same
      // place moves on.
      for (std::size_t d = tag.find(" xmlns=\""); d != std::string::npos; d = tag.find(" xmlns=\"", d))
        tag.replace(d, 8, " xmlns:" + prefix + "=\"");
    }
    out += tag;
    p = end;
  }
  return out;
}

// One past the start tag of the first element of this local name (any prefix; empty: the first
// element); npos when there is none.
std::size_t afterStartTag(const std::string& m, const std::string& name) {
  for (std::size_t p = m.find('<'); p != std::string::npos; p = m.find('<', p + 1)) {
    const std::size_t end = endOfConstruct(m, p);
    if (p + 1 >= m.size() || !std::isalpha(static_cast<unsigned char>(m[p + 1]))) {
      // The loop adds one, so the next search starts right at this construct's end.
      p = end - 1;
      continue;
    }
    std::size_t n = p + 1;
    while (n < m.size() && (nameChar(m[n]) || m[n] == ':')) ++n;
    std::string qname = m.substr(p + 1, n - p - 1);
    const std::string local = qname.substr(qname.find(':') == std::string::npos ? 0 : qname.find(':') + 1);
    // A self-closed tag has no content to take the graft, so the search goes on to the next match.
    if ((name.empty() || local == name) && m[end - 2] != '/') return end;
    p = end - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string withReplyShape(const Scenario& sc, std::string message) {
  // The prefix comes first, so grafted markup keeps the names it was written with; the target is
  // matched by local name and is still found.
  if (const std::string prefix = sc.valor("prefixo"); !prefix.empty()) message = withPrefix(message, prefix);
  if (const std::string graft = sc.valor("enxerto"); !graft.empty()) {
    const std::size_t at = afterStartTag(message, sc.valor("enxertoem"));
    if (at != std::string::npos) message.insert(at, graft);
  }
  return message;
}

}  // namespace authsim
