/*
 * Collects the helpers of the NFS-e code: cutting messages out of XML and SOAP replies, escaping,
 * parameter and TX2 checks, number and date conversion, file lookup, the municipality table and
 * the pointer files. The functions that cut a message share one pattern: an inner function answers
 * nothing when the text is to stay as it is, and the outer one then copies or moves the whole
 * text. Paths go through resolvePath before the disk is read. The lasting state is a compiled
 * stylesheet and the municipality table, both built on first use, and a per-thread pointer to the
 * collector of absent extra parameters.
 */
#include "fiscal/engine/qbkNFSeUtils.h"

#include "common/Encoding.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/CDataSections.h"
#include "common/xml/TagEnd.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/ClientDataSet.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace fb::engine {

namespace fs = std::filesystem;

// =============================================================================================
// XML and SOAP

bool LerValorXPath(std::string_view xml, std::string_view xpath, std::string& value) {
  // Cleared before anything can fail, so a false answer does not leave an earlier value behind.
  // False covers both unreadable XML and a path with no match; a matched element without text
  // gives true and an empty value. The try covers the load alone: what SelectNode throws reaches
  // the caller.
  value.clear();
  TqbkXPath doc;
  try {
    doc.LoadXML(xml);
  } catch (const Exception&) {
    return false;
  }
  if (!doc.SelectNode(xpath)) return false;
  value = doc.GetNode().text();
  return true;
}

// Giving back the root node alone drops what stands outside it, such as an XML declaration, so the
// result can be put inside another document. A text the parser refuses raises the parser's
// exception; there is no fallback here.
std::string ObterElementoRaiz(std::string_view xml) {
  TqbkXPath doc;
  doc.LoadXML(xml);
  return doc.Document().root().xml();
}

std::string ObterXmlTag(std::string_view xml, std::string_view tag) {
  TqbkXPath doc;
  doc.LoadXML(xml);
  // In XPath 1.0 a name without a prefix matches elements of no namespace only, so the root's
  // namespace is bound to a prefix first: "Numero" is then searched as "//nfse:Numero". A tag in a
  // namespace other than the root's is not found, and the result is empty.
  const std::string ns = doc.Document().root().namespaceUri();
  std::string path;
  if (!ns.empty()) {
    doc.XPathContext().registerNamespace("nfse", ns);
    path = "//nfse:" + std::string(tag);
  } else {
    path = "//" + std::string(tag);
  }
  return doc.SelectNode(path) ? doc.GetNode().xml() : std::string();
}

std::optional<std::string> CortarCorpoSoap(std::string_view text) {
  fb::xml::Document doc;
  try {
    // Read in pieces: a large reply is not copied whole on its way into the parser, and one the
    // parser refuses (a text node past its bounds) costs only what was read of it.
    doc = fb::xml::Document::parseInPieces(text);
  } catch (const fb::xml::XmlError&) {
    // A refused text that still holds something between the start and end tags of Nota is raised
    // with the whole text as its message, rather than passed on as a text without an envelope.
    // Other refused texts answer nothing.
    if (!ExtrairConteudoTag("Nota", text).empty()) throw EqbkNFSeAutorizadaXmlInvalidoException(std::string(text));
    return std::nullopt;
  }
  // The root's own namespace is bound to the prefix, so envelopes of SOAP 1.1 and 1.2, whose
  // namespaces differ, are read by the same path. A root without a namespace cannot be an envelope
  // and ends the search.
  const std::string ns = doc.root().namespaceUri();
  if (ns.empty()) return std::nullopt;
  fb::xml::XPath xpath(doc);
  xpath.registerNamespace("soap", ns);
  fb::xml::Node body = xpath.selectFirst("./soap:Envelope/soap:Body/*");
  if (!body) return std::nullopt;
  return body.xml();
}

std::string ExtrairCorpoSoap(std::string_view text) {
  std::optional<std::string> corpo = CortarCorpoSoap(text);
  return corpo ? std::move(*corpo) : std::string(text);
}

namespace {

// Every element and attribute rebuilt under its local name; text, comments and processing
// instructions copied.
constexpr std::string_view kSemNamespaces = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" indent="no" omit-xml-declaration="yes"/>
  <xsl:template match="/|comment()|processing-instruction()">
    <xsl:copy><xsl:apply-templates/></xsl:copy>
  </xsl:template>
  <xsl:template match="*">
    <xsl:element name="{local-name()}"><xsl:apply-templates select="@*|node()"/></xsl:element>
  </xsl:template>
  <xsl:template match="@*">
    <xsl:attribute name="{local-name()}"><xsl:value-of select="."/></xsl:attribute>
  </xsl:template>
</xsl:stylesheet>)XSL";

// Compiled once; a compiled stylesheet is read-only while transforms run.
xsltStylesheetPtr semNamespacesStylesheet() {
  // A function static is initialised once even when threads arrive together. A failed compilation
  // is kept as null too, so later calls throw at the check below instead of compiling again.
  static xsltStylesheetPtr style = [] {
    fb::xml::initialize();
    xmlDocPtr doc = xmlReadMemory(kSemNamespaces.data(), static_cast<int>(kSemNamespaces.size()), "semns.xsl",
                                  "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    // On success the stylesheet takes over the document and frees it with itself; the document is
    // released here only when parsing failed.
    xsltStylesheetPtr s = doc ? xsltParseStylesheetDoc(doc) : nullptr;
    if (!s && doc) xmlFreeDoc(doc);
    return s;
  }();
  if (!style) throw std::runtime_error("RemoverNamespaces: the built-in stylesheet did not compile");
  return style;
}

}  // namespace

// An XPath 1.0 literal has no escape for its own quote, so the quote is chosen by what the value
// holds: D'Avila goes between double quotes, a value without single quotes between single ones. A
// value with both kinds becomes a concat call, which needs at least two arguments; both kinds
// being present guarantees them.
std::string LiteralXPath(std::string_view valor) {
  if (valor.find('\'') == std::string_view::npos) return "'" + std::string(valor) + "'";
  if (valor.find('"') == std::string_view::npos) return "\"" + std::string(valor) + "\"";
  // Both quote kinds: the parts between single quotes, each single quote between double ones.
  std::string r = "concat(";
  std::size_t inicio = 0;
  bool primeiro = true;
  auto parte = [&](const std::string& p) {
    if (!primeiro) r += ",";
    r += p;
    primeiro = false;
  };
  // Runs one step past the end so the last stretch is written too. For a'b"c, the quote at 1
  // writes 'a' and then the quote itself between double ones; the step at 5 writes 'b"c'. Empty
  // stretches write nothing, so a leading quote adds no empty argument.
  for (std::size_t i = 0; i <= valor.size(); ++i) {
    if (i < valor.size() && valor[i] != '\'') continue;
    if (i > inicio) parte("'" + std::string(valor.substr(inicio, i - inicio)) + "'");
    if (i < valor.size()) parte("\"'\"");
    inicio = i + 1;
  }
  return r + ")";
}

// Fills each "%s" with the next value as an XPath literal, so quotes inside a value cannot end the
// literal early. The model is scanned and the result is not, so a "%s" within a value stays as
// text.
std::string FormatarXPath(std::string_view modelo, const std::vector<std::string>& valores) {
  std::string r;
  std::size_t usados = 0;
  for (std::size_t i = 0; i < modelo.size(); ++i) {
    if (modelo.compare(i, 2, "%s") != 0) {
      r += modelo[i];
      continue;
    }
    // Too few values is an error, since the selection would be left with a hole; values beyond the
    // last "%s" are ignored.
    if (usados >= valores.size())
      throw EqbkNFSeException("A seleção \"" + std::string(modelo) + "\" possui mais campos a preencher do que os " +
                              std::to_string(valores.size()) + " valores informados");
    // A place between quotes loses them: the literal brings its own.
    const bool entreAspas = !r.empty() && (r.back() == '"' || r.back() == '\'') && i + 2 < modelo.size() &&
                            modelo[i + 2] == r.back();
    // For //Rps[Numero="%s"] and the value 12, the double quote already written is taken back and
    // the literal '12' put in, giving //Rps[Numero='12'].
    if (entreAspas) r.pop_back();
    r += LiteralXPath(valores[usados++]);
    // Together with the loop's own step, 1 passes the two characters of "%s" and 2 passes the
    // closing quote as well.
    i += entreAspas ? 2 : 1;
  }
  return r;
}

// Runs the built-in stylesheet over the parsed text. A text that does not parse comes back
// unchanged, while a failure of the transform itself is thrown, so a caller cannot tell from the
// result alone that nothing was stripped.
std::string RemoverNamespaces(std::string_view xml) {
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(xml);
  } catch (const fb::xml::XmlError&) {
    return std::string(xml);
  }
  xsltStylesheetPtr style = semNamespacesStylesheet();

  // The transform may read, write or create nothing, neither files nor network resources.
  std::unique_ptr<xsltSecurityPrefs, void (*)(xsltSecurityPrefsPtr)> prefs(xsltNewSecurityPrefs(),
                                                                           xsltFreeSecurityPrefs);
  if (!prefs) throw std::bad_alloc();
  for (auto option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
    xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
  std::unique_ptr<xsltTransformContext, void (*)(xsltTransformContextPtr)> ctxt(
      xsltNewTransformContext(style, doc.get()), xsltFreeTransformContext);
  if (!ctxt) throw std::bad_alloc();
  // The prohibitions must be on the context before the transform starts, and the same context must
  // be passed to the apply call below; a call without it would run under default preferences.
  xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());

  fb::xml::Document result(xsltApplyStylesheetUser(style, doc.get(), nullptr, nullptr, nullptr, ctxt.get()));
  if (!result.get()) throw std::runtime_error("RemoverNamespaces: the transform failed");
  xmlChar* out = nullptr;
  int len = 0;
  // Saving through the stylesheet applies its output settings, so the text has no XML declaration
  // and no added indentation.
  if (xsltSaveResultToString(&out, &len, result.get(), style) != 0) throw std::runtime_error("RemoverNamespaces: the result could not be written");
  // An empty result may leave the buffer null, which must not reach the string's constructor. The
  // text is copied because the buffer belongs to libxml2 and is freed right after with its own
  // function.
  std::string text(out ? reinterpret_cast<const char*>(out) : "", out ? static_cast<std::size_t>(len) : 0);
  xmlFree(out);
  return text;
}

void AcrescentarElementoSemNamespaces(std::string& destino, const fb::xml::Node& no) {
  // The node's direct writer is tried first. Where it answers false, the node is serialised, put
  // through the stylesheet and parsed again, and its root is appended: more work, but it needs
  // nothing from that writer.
  if (!no.appendWithoutNamespaces(destino)) destino += ObterElementoRaiz(RemoverNamespaces(no.xml(true)));
}

std::string ElementoSemNamespaces(const fb::xml::Node& no) {
  std::string r;
  AcrescentarElementoSemNamespaces(r, no);
  return r;
}

namespace {

// The four characters XML counts as white space. The standard isspace would also take others, such
// as a form feed, which XML does not allow between tags.
bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a text (an unescaped message, what a CDATA section holds) reads as one XML document: an
// optional prolog (declaration, processing instructions, comments), then an element that closes
// at the text's end. Only the shape is looked at, so a message with a stray "&" still counts as one.
bool pareceDocumento(std::string_view t) {
  auto aparar = [&] {
    while (!t.empty() && branco(t.front())) t.remove_prefix(1);
    while (!t.empty() && branco(t.back())) t.remove_suffix(1);
  };
  // A UTF-8 byte order mark is three bytes and no blank, so it has to go before trimming, or the
  // first "<" would not be seen.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  aparar();
  for (;;) {
    std::string_view fim;
    if (t.starts_with("<?")) fim = "?>";
    else if (t.starts_with("<!--")) fim = "-->";
    else break;
    const auto p = t.find(fim);
    // A declaration or comment that does not end leaves no element to find.
    if (p == std::string_view::npos) return false;
    t.remove_prefix(p + fim.size());
    aparar();
  }
  if (t.size() < 2 || t.front() != '<') return false;
  // The name keeps its prefix and stops at a blank, "/" or ">". For a root "p:Nota" with
  // attributes the text must then end in "</p:Nota>", prefix included. Without any stop character
  // the count is huge and substr clamps it to the text's end.
  const std::string_view nome = t.substr(1, t.find_first_of(" \t\r\n/>") - 1);
  // A leading "!" means a document type or a CDATA section where the root element should be; an
  // empty name is what an end tag gives, since the "/" stops the search at once.
  if (nome.empty() || nome.front() == '!' || nome.front() == '/') return false;
  const std::string fecho = "</" + std::string(nome) + ">";
  if (t.size() > fecho.size() && t.ends_with(fecho)) return true;
  // A root closed by its own start tag.
  return t.find('>') == t.size() - 1 && t.ends_with("/>");
}

// Whether the text is one well-formed XML document. It is read as a stream first: no tree is
// built, and a text or comment of any size counts (an authority's reply may hold one larger than
// the parser's default bounds; the transport bounds the reply's size). What the stream refuses
// (a text in an encoding its declaration names, entities of a DTD) the parser still judges.
bool bemFormado(std::string_view text) {
  try {
    fb::xml::wellFormedRoot(text);
    return true;
  } catch (const fb::xml::XmlError&) {
    return fb::xml::Document::isWellFormed(text);
  }
}

// The name of the tag that begins at `lt` ("<p:Nome ..."), without its prefix.
std::string_view nomeLocalDaTag(std::string_view t, std::size_t lt) {
  // For "<soap:Header>" the name runs up to the ">" and the part after the colon, Header, is
  // given. A tag without a colon gives its whole name.
  const std::size_t inicio = lt + 1;
  const std::string_view nome = t.substr(inicio, t.find_first_of(" \t\r\n/>", inicio) - inicio);
  const auto doisPontos = nome.rfind(':');
  return doisPontos == std::string_view::npos ? nome : nome.substr(doisPontos + 1);
}

// Whether what stands before a CDATA run is nothing but a prolog, comments and elements opened one
// inside the other (a SOAP Header, whole, aside): the way down to the element the run fills, as a
// reply's envelope, operation and result element give it, or nothing at all (the result's content
// alone).
bool soAberturas(std::string_view t) {
  std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    while (i < t.size() && branco(t[i])) ++i;
    // The end of the text is reached by passing nothing but prolog, comments, headers and
    // openings, so the run stands straight below them. An empty text answers true as well.
    if (i >= t.size()) return true;
    if (t[i] != '<') return false;
    const std::string_view resto = t.substr(i);
    std::string_view fim;
    if (resto.starts_with("<?")) fim = "?>";
    else if (resto.starts_with("<!--")) fim = "-->";
    if (!fim.empty()) {
      const auto p = t.find(fim, i);
      if (p == std::string_view::npos) return false;
      i = p + fim.size();
      continue;
    }
    // An end tag here means an element was already closed before the run, so the run has a sibling
    // before it and is not the sole content of the way down.
    if (resto.starts_with("</") || resto.starts_with("<!")) return false;
    const std::size_t fimTag = fb::xml::tagEnd(t, i);
    if (fimTag >= t.size()) return false;
    const bool vazio = t[fimTag - 1] == '/';
    if (nomeLocalDaTag(t, i) == "Header") {
      if (!vazio) {
        const std::string_view nome = t.substr(i + 1, t.find_first_of(" \t\r\n/>", i + 1) - i - 1);
        // The rest of the Header is jumped over, whatever it holds, by looking for its end tag
        // under the name as written, prefix included. Without this jump a Header with children
        // would be refused at its first end tag.
        const auto fecho = t.find("</" + std::string(nome), fimTag);
        if (fecho == std::string_view::npos) return false;
        const std::size_t fimFecho = fb::xml::tagEnd(t, fecho);
        if (fimFecho >= t.size()) return false;
        i = fimFecho + 1;
      } else {
        i = fimTag + 1;
      }
      continue;
    }
    // An element closed by its own start tag is a sibling of the run and not a step down to it.
    if (vazio) return false;
    i = fimTag + 1;
  }
}

// Whether what follows a CDATA run is nothing but blanks, comments and end tags.
bool soFechamentos(std::string_view t) {
  for (std::size_t i = 0;;) {
    while (i < t.size() && branco(t[i])) ++i;
    if (i >= t.size()) return true;
    if (t.compare(i, 4, "<!--") == 0) {
      const auto p = t.find("-->", i);
      if (p == std::string_view::npos) return false;
      i = p + 3;
      continue;
    }
    // Text, a start tag or another CDATA section after the run means the message has more parts,
    // and the run is not the whole of it. An empty rest counts as closed.
    if (t.compare(i, 2, "</") != 0) return false;
    const std::size_t fimTag = fb::xml::tagEnd(t, i);
    if (fimTag >= t.size()) return false;
    i = fimTag + 1;
  }
}

// The CDATA run (and what it carries) that wraps the text's message: the text's first run, where it
// is the whole content of its element (blanks aside), or of the text; and where either the way to it
// holds only the elements it stands in, nothing following them but their end tags (a reply's
// result element, a bare result), or what it carries reads as a document (a message among the other
// parameters of a request). A CDATA inside a message (a note's description) is neither: the message
// is not cut there.
struct EnvoltorioCData {
  fb::xml::CDataRun run;
  std::optional<std::string> conteudo;  // already joined, where the check needed it
};

std::optional<EnvoltorioCData> envoltorioCData(std::string_view text) {
  // Only the first run is judged. A run inside Res inside Env, with just their end tags after it,
  // is the message whatever it holds. A run "10 < 20" in a Desc followed by a Valor element fails
  // both ways: an element follows its end tag, and its content does not begin with a tag.
  const std::size_t inicio = text.find(fb::xml::kCDataOpen);
  if (inicio == std::string_view::npos) return std::nullopt;
  EnvoltorioCData e{fb::xml::cdataRun(text, inicio), std::nullopt};
  // Its element's whole content: a start tag (or the text's start) before it, an end tag (or the
  // text's end) after it.
  std::size_t antes = inicio;
  while (antes > 0 && branco(text[antes - 1])) --antes;
  if (antes > 0) {
    const std::size_t fim = antes - 1;
    const auto lt = text.rfind('<', fim);
    // The character before the run must end a tag, and that tag must begin at the nearest "<"
    // before it. Comparing the tag's end with this place refuses a ">" that is plain text or
    // belongs to something else.
    if (text[fim] != '>' || lt == std::string_view::npos || fb::xml::tagEnd(text, lt) != fim) return std::nullopt;
    const char c = text[lt + 1];
    // The tag must be one that opens an element: an end tag, a comment, a processing instruction
    // or an element closed by its own start tag would make the run a sibling and not the content.
    if (c == '/' || c == '!' || c == '?' || text[fim - 1] == '/') return std::nullopt;
  }
  std::size_t depois = e.run.end;
  while (depois < text.size() && branco(text[depois])) ++depois;
  if (depois < text.size() && text.compare(depois, 2, "</") != 0) return std::nullopt;

  // The surroundings are enough to accept the run here, so its content is neither read nor joined.
  if (soAberturas(text.substr(0, inicio)) && soFechamentos(text.substr(e.run.end))) return e;
  // A single section can be looked at in place, without copying what may be a large message. The
  // closing mark is left out of the stretch when there is one; in an unclosed section the content
  // goes up to the run's end.
  if (e.run.sections == 1) {
    const std::size_t de = inicio + fb::xml::kCDataOpen.size();
    const std::size_t ate = e.run.closed ? e.run.end - fb::xml::kCDataClose.size() : e.run.end;
    if (pareceDocumento(text.substr(de, ate - de))) return e;
    return std::nullopt;
  }
  // Several sections have marks between their parts, so the shape can be judged only on the joined
  // text. It is kept in the result so that cortarCData moves it instead of joining the sections a
  // second time.
  e.conteudo = fb::xml::cdataRunText(text, e.run);
  if (pareceDocumento(*e.conteudo)) return e;
  return std::nullopt;
}

// What ExtrairCData gives, nothing where that is the text itself.
std::optional<std::string> cortarCData(std::string_view text) {
  // A CDATA wrapper goes before escaped markup: when there is one, the text is not searched for
  // "&lt;" at all.
  if (std::optional<EnvoltorioCData> e = envoltorioCData(text))
    return e->conteudo ? std::move(*e->conteudo) : fb::xml::cdataRunText(text, e->run);
  if (auto p = text.find("&lt;"); p != std::string_view::npos) {
    std::string_view rest = text.substr(p);
    // The stretch goes from the first "&lt;" to the next real "<". In a Res element holding
    // "&lt;Nota/&gt;" it stops at the end tag of Res, and unescaping it gives the bare Nota
    // element.
    const std::string_view trecho = rest.substr(0, rest.find('<'));
    // A message of its own whose texts hold an escaped "<" (a description "&lt;urgente&gt;", or
    // "Servico &lt;b&gt;urgente&lt;/b&gt;" where other text comes before the markup) carries no
    // escaped message: it is kept whole rather than cut at that text. The stretch is unescaped only
    // where it may be what is given (a text of many MB is not copied to be looked at).
    const std::string_view antes = text.substr(0, p);
    const std::string_view textoAntes = antes.substr(antes.rfind('>') + 1);  // from the start without a tag
    const bool depoisDeTexto = textoAntes.find_first_not_of(" \t\r\n") != std::string_view::npos;
    if (depoisDeTexto) {
      // With other text before the markup, being well formed is enough to keep the text whole. A
      // text the parser refuses gives the unescaped stretch, without the words that came before
      // it.
      if (bemFormado(text)) return std::nullopt;
      return DesescaparXml(trecho);
    }
    std::string escapado = DesescaparXml(trecho);
    // The look at the shape comes first because it is cheap; the whole text is parsed only when
    // the stretch does not look like a document. If neither test keeps the text, the stretch is
    // given.
    if (!pareceDocumento(escapado) && bemFormado(text)) return std::nullopt;
    return escapado;
  }
  return std::nullopt;
}

}  // namespace

std::string ExtrairCData(std::string_view text) {
  std::optional<std::string> r = cortarCData(text);
  return r ? std::move(*r) : std::string(text);
}

// For a caller that gives up its text: when nothing is cut, the string is moved through and not
// copied. The move comes after cortarCData has finished, since that function reads a view of this
// same string.
std::string ExtrairCData(std::string&& text) {
  std::optional<std::string> r = cortarCData(text);
  return r ? std::move(*r) : std::move(text);
}

// Lets a caller tell that nothing was cut, which ExtrairCData hides by giving the text itself.
std::optional<std::string> ExtrairCDataSeHouver(std::string_view text) { return cortarCData(text); }

// Looks at CDATA alone: a message carried as escaped markup answers false here, although
// ExtrairCData would cut it out.
bool MensagemEmCData(std::string_view text) { return envoltorioCData(text).has_value(); }

namespace {

// Replaces the first occurrence of `from`; false when there is none.
bool replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto p = text.find(from);
  // An empty search text is found at 0, so without this test the replacement would be inserted at
  // the start.
  if (from.empty() || p == std::string::npos) return false;
  text.replace(p, from.size(), to);
  return true;
}

}  // namespace

// Turns the escaped tags of the given names back into markup, sets those elements aside behind
// placeholders, unwraps what is left and puts them back. Setting them aside keeps ExtrairCData
// from cutting at an escaped "<" inside one of them. The text must parse once the tags are
// restored, or the load throws.
std::string CorrigirTagsEscapadas(std::string_view xml, const std::vector<std::string>& tags) {
  if (xml.empty()) return {};
  std::string text(xml);
  if (text.find("<![CDATA[") != std::string::npos) text = RemoveCData(text);
  for (const auto& t : tags) {
    // The match is on the exact tag, so a start tag with attributes stays escaped. For Obs,
    // "&lt;Obs&gt;" and its end tag are turned back and other escaped text stays as it was.
    text = replaceAll(text, "&lt;" + t + "&gt;", "<" + t + ">");
    text = replaceAll(text, "&lt;/" + t + "&gt;", "</" + t + ">");
  }

  std::vector<std::pair<std::string, std::string>> cut;  // placeholder, element XML
  {
    TqbkXPath doc;
    doc.LoadXML(text);
    for (const auto& t : tags) {
      doc.SelectNodes("//*[local-name()='" + t + "']");
      int i = 0;
      for (const auto& node : doc.GetNodeList()) {
        // Gives "##Obs0##", "##Obs1##" and so on. The number starts again with each tag, so the
        // tag's name within the placeholder keeps those of different tags apart.
        std::string placeholder = "##" + t + std::to_string(i++) + "##";
        std::string element = node.xml();
        // Works when the node's XML reads the same as in the text. Otherwise nothing is replaced,
        // the element stays where it is, and the replacement at the end finds no placeholder to
        // fill.
        replaceFirst(text, element, placeholder);
        cut.emplace_back(std::move(placeholder), std::move(element));
      }
    }
  }
  text = ExtrairCData(text);
  for (const auto& [placeholder, element] : cut) replaceFirst(text, placeholder, element);
  return text;
}

std::string EscaparXml(std::string_view text) {
  // The "&" has to go first: done later, it would escape again the "&" of the references written
  // by the other steps, turning "<" into "&amp;lt;".
  std::string s = replaceAll(text, "&", "&amp;");
  s = replaceAll(s, "<", "&lt;");
  s = replaceAll(s, ">", "&gt;");
  s = replaceAll(s, "\"", "&quot;");
  return replaceAll(s, "'", "&apos;");
}

namespace {

// Whether the "&" at i begins one of XML's own references.
bool referenciaXml(std::string_view aTexto, std::size_t i) {
  for (const char* nome : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (aTexto.compare(i, std::char_traits<char>::length(nome), nome) == 0) return true;
  std::size_t j = i + 1;
  if (j >= aTexto.size() || aTexto[j] != '#') return false;
  // The "x" must be lower case, as XML requires. "&#231;" and "&#xE7;" pass; "&#;" has no digit
  // and fails, and a name such as "&nbsp;" fails earlier for lack of a "#". The number's value is
  // not looked at.
  const bool hexa = ++j < aTexto.size() && aTexto[j] == 'x';
  if (hexa) ++j;
  const std::size_t inicio = j;
  while (j < aTexto.size() && (hexa ? std::isxdigit(static_cast<unsigned char>(aTexto[j]))
                                    : std::isdigit(static_cast<unsigned char>(aTexto[j]))))
    ++j;
  return j > inicio && j < aTexto.size() && aTexto[j] == ';';
}

}  // namespace

namespace {

// Calls `solto` with the place of each "&" of the text that begins none of XML's references and
// stands outside every CDATA section (whose "&" is its text's own), in order, until it returns
// false. One pass: a large reply is read once.
template <class F>
void comerciaisSoltos(std::string_view aTexto, F&& solto) {
  std::size_t secao = aTexto.find(fb::xml::kCDataOpen);
  for (std::size_t i = 0;;) {
    const std::size_t e = aTexto.find('&', i);
    if (e == std::string_view::npos) return;
    // The next section begins before this "&", so the scan jumps past that section and searches
    // again from there. Without a section secao is npos, the largest value, and the test is false.
    if (secao < e) {
      const std::size_t fecho = aTexto.find(fb::xml::kCDataClose, secao + fb::xml::kCDataOpen.size());
      // An unclosed section takes the rest of the text, so no later "&" can be a loose one.
      if (fecho == std::string_view::npos) return;
      i = fecho + fb::xml::kCDataClose.size();
      secao = aTexto.find(fb::xml::kCDataOpen, i);
      continue;
    }
    if (!referenciaXml(aTexto, e) && !solto(e)) return;
    i = e + 1;
  }
}

}  // namespace

// For "A & B &lt; C" the first "&" becomes "&amp;" and the reference stays. Each call copies the
// stretch since the last place and moves de past the "&"; what follows the last one is appended at
// the end.
std::string EscaparEComerciaisSoltos(std::string_view aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  std::size_t de = 0;
  comerciaisSoltos(aTexto, [&](std::size_t e) {
    r.append(aTexto.substr(de, e - de)).append("&amp;");
    de = e + 1;
    return true;
  });
  return r.append(aTexto.substr(de));
}

std::string EscaparEComerciaisSoltos(std::string&& aTexto) {
  bool solto = false;
  // The callback answers false at the first loose "&", which ends the scan there. A text without
  // any is moved through uncopied; otherwise the copying version starts again from the beginning.
  comerciaisSoltos(aTexto, [&](std::size_t) { return !(solto = true); });
  if (solto) return EscaparEComerciaisSoltos(std::string_view(aTexto));
  return std::move(aTexto);
}

std::string DesescaparXml(std::string_view text) {
  // One pass, one output of at most the text's size (a large reply is not copied once an
  // entity). The result is the one of replacing, in turn, every "&apos;", "&quot;", "&gt;",
  // "&lt;", "&amp;" and then "&bull;": so "&amp;bull;" gives the bullet too.
  static constexpr std::string_view kBullet = "\u2022";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t e = text.find('&', i);
    if (e == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, e - i));
    const std::string_view rest = text.substr(e);
    if (rest.starts_with("&apos;")) {
      out += '\'';
      i = e + 6;
    } else if (rest.starts_with("&quot;")) {
      out += '"';
      i = e + 6;
    } else if (rest.starts_with("&gt;")) {
      out += '>';
      i = e + 4;
    } else if (rest.starts_with("&lt;")) {
      out += '<';
      i = e + 4;
    } else if (rest.starts_with("&amp;bull;")) {
      // This case has to be tested before "&amp;", which begins the same way and would otherwise
      // take it and leave "&bull;" in the text.
      out += kBullet;
      i = e + 10;
    } else if (rest.starts_with("&amp;")) {
      // The "&" written here is not read again, so one level of escaping comes off: "&amp;lt;"
      // gives "&lt;" and not "<".
      out += '&';
      i = e + 5;
    } else if (rest.starts_with("&bull;")) {
      out += kBullet;
      i = e + 6;
    } else {
      // An "&" that begins none of the references above is kept, and the scan goes on right after
      // it, so numeric references come through as written.
      out += '&';
      i = e + 1;
    }
  }
  return out;
}

// The characters XML 1.0 allows: tab, line feed and carriage return among the controls, then
// everything from the space up except the surrogates D800 to DFFF and the values FFFE and FFFF.
bool CaractereXmlPermitido(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string DecodificarEntidades(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> named{{
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.size() > 2 && rest[1] == '#') {
      // Positions 2 to 11 allow at most ten digits. A longer number does not meet its ";" at j and
      // stays as text, as does a hexadecimal reference, whose "x" is not a digit.
      std::size_t j = 2;
      while (j < rest.size() && j < 12 && rest[j] >= '0' && rest[j] <= '9') ++j;
      if (j > 2 && j < rest.size() && rest[j] == ';') {
        unsigned long n = 0;
        std::from_chars(rest.data() + 2, rest.data() + j, n);
        char32_t c = 0;
        // A number below 256 is read as a Windows-1252 byte and not as a code point: "&#146;"
        // gives the right single quotation mark, U+2019, while "&#231;" gives "ç" under either
        // reading.
        if (n < 256) {
          c = utf8Decode(windows1252ToUtf8(std::string(1, static_cast<char>(n)))).front();
        } else if (n <= 0x10FFFF) {
          c = static_cast<char32_t>(n);
        }
        // A zero, a number past 10FFFF or a character XML forbids falls through, and the reference
        // stays in the text as it was written.
        if (c != 0 && CaractereXmlPermitido(c)) {
          utf8Append(out, c);
          i += j + 1;
          continue;
        }
      }
    } else {
      bool done = false;
      for (const auto& [ref, ch] : named)
        if (rest.starts_with(ref)) {
          out += ch;
          i += ref.size();
          done = true;
          break;
        }
      if (done) continue;
    }
    out += text[i++];
  }
  return out;
}

// =============================================================================================
// Parameters and checks

namespace {
// The collector now in force on this thread; null means that absent parameters are not noted
// anywhere.
thread_local ExtrasNaoInformados* extrasNaoInformados = nullptr;

bool caractereDeNome(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

// Each collector remembers the one before it and puts it back when destroyed, so they nest and the
// innermost alone takes the notes. They must end in reverse order and on the thread that made
// them, as local objects do.
ExtrasNaoInformados::ExtrasNaoInformados() : anterior_(extrasNaoInformados) { extrasNaoInformados = this; }
ExtrasNaoInformados::~ExtrasNaoInformados() { extrasNaoInformados = anterior_; }

std::vector<std::string> ExtrasNaoInformados::NomeadosEm(std::string_view texto) const {
  std::vector<std::string> r;
  for (const std::string& nome : nomes_) {
    // The search goes on after a refused hit because the name may come again by itself: for
    // "Serie" in "SerieRps Serie", the first hit is followed by a letter and the second is
    // accepted.
    for (std::size_t p = ifind(texto, nome); p != std::string_view::npos; p = ifind(texto, nome, p + 1)) {
      const std::size_t fim = p + nome.size();
      // Both neighbours must be outside the characters of a name, or be the text's ends. Leaving
      // at the first such hit gives each noted name once, in the order it was noted.
      if ((p == 0 || !caractereDeNome(texto[p - 1])) && (fim == texto.size() || !caractereDeNome(texto[fim]))) {
        r.push_back(nome);
        break;
      }
    }
  }
  return r;
}

// Does nothing when the thread has no collector. Names are compared without regard to case and the
// first spelling is kept; an empty name is not noted, so NomeadosEm does not have to search for
// one.
void AnotarExtraNaoInformado(std::string_view nome) {
  ExtrasNaoInformados* e = extrasNaoInformados;
  const std::string n = trim(nome);
  if (!e || n.empty()) return;
  for (const std::string& visto : e->nomes_)
    if (iequals(visto, n)) return;
  e->nomes_.push_back(n);
}

void LerParametroExtra(std::string_view extras, std::string_view nome, bool obrigatorio, std::string& valor) {
  valor.clear();
  for (const auto& item : SplitDelimitedText(extras, ';', false)) {
    // The first "=" splits the item, so in "Tipo=a=b" the value is "a=b". The name is trimmed and
    // read without regard to case, the value keeps its blanks, the first item of that name wins,
    // and items without "=" are skipped.
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (iequals(trim(std::string_view(item).substr(0, eq)), nome)) {
      valor = item.substr(eq + 1);
      break;
    }
  }
  // Noted before the throw below, so the collector knows of a required parameter too. A value made
  // only of blanks is noted here, but the exception is raised only for an empty one.
  if (trim(valor).empty()) AnotarExtraNaoInformado(nome);
  if (valor.empty() && obrigatorio) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro Extra \"%s\" não possui valor", nome);
}

void ValidarMetodoCompativel(std::string_view cidade) {
  // Names are written joined, without accents or blanks, and compared without regard to case; a
  // city outside the list raises the exception.
  static constexpr std::array<std::string_view, 12> cidades{
      "CURITIBA", "RIODEJANEIRO", "APARECIDADEGOIANIA", "BELOHORIZONTE", "SALVADOR", "BENTOGONCALVES",
      "ITU",      "CANOAS",       "CRICIUMA",           "NITEROI",       "ARACAJU",  "CONTAGEM"};
  for (auto c : cidades)
    if (iequals(c, cidade)) return;
  throw EqbkNFSeException("O método utilizado não é compatível com " + std::string(cidade) +
                          ". Favor utilizar o componente ProxyNFSe ou Comandos.");
}

// Answers true or throws, so the result needs no test. A single line that mentions ".tx2" or
// ".txt" is taken as a file name, anything else as the TX2 text itself; for a file, its presence
// and size are checked, not its content.
bool ValidarTx2(std::string_view fileOrText) {
  // A text of several lines is a TX2 text, never a file name, whatever its values mention.
  const bool oneLine = fileOrText.find_first_of("\r\n") == std::string_view::npos;
  if (oneLine &&
      (ifind(fileOrText, ".tx2") != std::string_view::npos || ifind(fileOrText, ".txt") != std::string_view::npos)) {
    std::error_code ec;
    const std::string arquivo = resolvePath(fileOrText);
    if (!std::filesystem::is_regular_file(arquivo, ec))
      throw EqbkNFSeException(formatMessage("Arquivo TX2 não foi encontrado no caminho \"%s\"", fileOrText));
    // When the size cannot be read, file_size gives the largest value of its type, which the check
    // below lets through as unknown.
    VerificarTamanhoTx2(std::filesystem::file_size(arquivo, ec));
    return true;
  }
  VerificarTamanhoTx2(fileOrText.size());
  if (ifind(fileOrText, "formato=tx2") == std::string_view::npos)
    throw EqbkNFSeException("Conteúdo do Tx2 informado inválido.");
  return true;
}

void VerificarTamanhoTx2(std::uintmax_t bytes) {
  // The limit itself is still accepted. The value -1 stands for a size that could not be read, and
  // without this test it would be reported as an enormous TX2.
  if (bytes == static_cast<std::uintmax_t>(-1) || bytes <= kTamanhoMaximoTx2) return;
  throw EqbkNFSeException("O TX2 tem " + std::to_string(bytes) + " bytes, mais que o limite de " +
                          std::to_string(kTamanhoMaximoTx2 / (1024 * 1024)) + " MB (" +
                          std::to_string(kTamanhoMaximoTx2) + " bytes) por TX2.");
}

// Searches for the UTF-8 bytes of each letter, two per letter. A text in Windows-1252, where "á"
// is the single byte E1, does not match on its accents, so the answer speaks of UTF-8 text and not
// of accents in general.
bool ContemAcentoUtf8(std::string_view bytes) {
  static constexpr std::array<std::string_view, 50> acentos{
      "á", "é", "í", "ó", "ú", "à", "è", "ì", "ò", "ù", "â", "ê", "î", "ô", "û", "ä", "ë",
      "ï", "ö", "ü", "ã", "õ", "ñ", "ç", "Á", "É", "Í", "Ó", "Ú", "À", "È", "Ì", "Ò", "Ù",
      "Â", "Ê", "Î", "Ô", "Û", "Ä", "Ë", "Ï", "Ö", "Ü", "Ã", "Õ", "Ñ", "Ç", "º", "ª"};
  for (auto a : acentos)
    if (bytes.find(a) != std::string_view::npos) return true;
  return false;
}

bool TextoVazio(std::string_view text) { return trim(text).empty(); }

// =============================================================================================
// Text and numbers

std::string ExtrairConteudoTag(std::string_view tag, std::string_view text) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  auto start = text.find(open);
  auto end = text.find(close);
  // The first start tag and the first end tag are found separately, so an end tag that comes
  // earlier gives an empty result. In "<Nota>5</Nota>" the places are 0 and 7, and 7 - 0 - 6
  // leaves one character. A tag with attributes is not found, and empty content cannot be told
  // from an absent tag.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + open.size()) return {};
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

int ContarOcorrencias(std::string_view pattern, std::string_view text) { return CountOccurrences(pattern, text); }

std::string FiltrarCaracteres(std::string_view text, std::string_view permitidos) {
  // Both texts are compared as code points; byte by byte, half of an accented letter could pass
  // the filter and leave broken UTF-8.
  const std::u32string allowed = utf8Decode(permitidos);
  std::string out;
  for (char32_t c : utf8Decode(text))
    if (allowed.find(c) != std::u32string::npos) utf8Append(out, c);
  return out;
}

std::string PreencherTexto(std::string_view text, int width, char fill, bool esquerda) {
  // The width counts characters and not bytes, so "ç" takes one place. "123" to 5 places with "0"
  // on the left gives "00123"; a text already that long is given whole, not cut.
  const std::size_t len = utf8Length(text);
  if (width <= 0 || len >= static_cast<std::size_t>(width)) return std::string(text);
  std::string pad(static_cast<std::size_t>(width) - len, fill);
  return esquerda ? pad + std::string(text) : std::string(text) + pad;
}

std::string AjustarDocumentoCidade(std::string_view cidade, std::string_view documento) {
  // Eleven characters is the length of a CPF; a CNPJ, with fourteen, goes through unchanged. The
  // city must be in capitals.
  if (cidade == "FORTALEZA" && documento.size() == 11) return "CPF" + std::string(documento);
  return std::string(documento);
}

std::string RemoverMascaraNumero(std::string_view text) {
  const std::string digits = RemoveMaskChars(text);
  int value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // from_chars does not take a "+", so it is stepped over here. Any "-" is refused below, alone or
  // after the "+".
  if (first != last && *first == '+') ++first;  // a sign the conversion accepts
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (digits.empty() || first == last || *first == '-' || ec != std::errc() || ptr != last)
    throw EConvertError(formatMessage("'%s' não é um valor inteiro válido", digits));
  // Writing the number back drops leading zeros: once the mask is off, "007" gives "7". Since the
  // value passes through an int, more than 2147483647 is an error and not a longer text.
  return std::to_string(value);
}

double TextoParaValor(std::string_view text) {
  // "1234.56" and "1234,56" both read as 1234.56, since the two marks are made the same.
  // "1.234,56" then has two separators and is refused, so thousands marks are not accepted.
  std::string s = replaceAll(text, ".", ",");
  // "," is the decimal separator: one at most.
  std::optional<double> v;
  if (s.find(',') == s.rfind(',')) v = parseDecimal(replaceAll(s, ",", "."));
  if (!v) throw EConvertError(formatMessage("'%s' não é um valor de ponto flutuante válido", text));
  return *v;
}

std::string ValorParaTexto(double value) { return formatFixed(value, 2); }

std::string CodificarUrl(std::string_view text) {
  // These characters, letters, digits and the space (written "+") are the ones not turned into
  // percent codes. The rest goes out byte by byte in UTF-8 with lower-case digits: "ç" gives
  // "%c3%a7" and "/" gives "%2f".
  static constexpr std::string_view kept = "!()*-.\\_~";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char32_t c : utf8Decode(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c < 128 && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      std::string bytes;
      utf8Append(bytes, c);
      for (unsigned char b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    }
  }
  return out;
}

// =============================================================================================
// Dates

namespace {

// Characters from..to (1-based, inclusive) of s; what lies past its end is left out.
std::string_view chars(std::string_view s, std::size_t from, std::size_t to) {
  // Beginning past the end would make substr throw, so it gives an empty piece here; an end past
  // the text is clamped by substr. Places 6 to 7 of "2024-05-01" give "05".
  if (from > s.size() || to < from) return {};
  return s.substr(from - 1, to - from + 1);
}

}  // namespace

// Reads the runs of digits in the order year, month, day, hour, minute, second, whatever single
// characters separate them. "2024-05-01T10:20:30.5-03:00" gives 10:20:30 and 500 milliseconds; the
// offset after the fraction is not read.
std::optional<fb::DateTime> LerNumerosDataHora(std::string_view s) {
  std::size_t pos = 0;
  bool overflow = false;
  auto next = [&](std::string_view* digits = nullptr) {
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // Without a digit the place does not move, so each later field reads 0 too: a text with the
    // date alone gives midnight.
    if (pos == start) return 0;
    std::string_view run = s.substr(start, pos - start);
    if (digits) *digits = run;
    int v = 0;
    auto [p, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
    // A run too large for an int fails the whole reading, instead of passing for a 0.
    if (ec != std::errc()) overflow = true;
    if (pos < s.size()) ++pos;
    return v;
  };
  fb::DateTime dt;
  dt.year = next();
  dt.month = next();
  dt.day = next();
  dt.hour = next();
  dt.minute = next();
  // A point anywhere after the minutes means the seconds carry a fraction; without one, what
  // follows the seconds is left unread.
  if (s.substr(pos).find('.') != std::string_view::npos) {
    dt.second = next();
    std::string_view fraction;
    next(&fraction);
    std::string ms(fraction.substr(0, 3));
    // The fraction is cut or filled to three digits before it is read: "5" becomes "500" and
    // "1234567" becomes "123".
    ms.resize(3, '0');
    dt.millisecond = (ms[0] - '0') * 100 + (ms[1] - '0') * 10 + (ms[2] - '0');
  } else {
    dt.second = next();
  }
  if (overflow || !dt.valid() || dt.year > 9999) return std::nullopt;
  return dt;
}

fb::DateTime XsdDateTimeToDateTime(std::string_view text) {
  auto fail = [] {
    return EqbkNFSeException("xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
  };
  if (text.empty()) throw fail();
  if (text.front() == '-') text.remove_prefix(1);
  std::string s(text);
  // The layouts with fixed columns are first rewritten as the date followed by hh:mm:ss and the
  // fraction, which is the order LerNumerosDataHora reads. The sign was dropped above so that it
  // does not shift the columns.
  if (ifind(s, "AM") != std::string::npos || ifind(s, "PM") != std::string::npos) {
    s = std::string(chars(text, 1, 10)) + " " + std::string(chars(text, 18, 19)) + ":" +
        std::string(chars(text, 21, 22)) + ":" + std::string(chars(text, 24, 25)) + ":" +
        std::string(chars(text, 27, 29));
  } else if (text.size() == 27 && text[10] != 'T') {
    // An ISO date and time with seven decimals also has 27 characters, and it is the "T" after the
    // date that keeps it out of this case.
    s = std::string(chars(text, 1, 10)) + " " + std::string(chars(text, 16, 17)) + ":" +
        std::string(chars(text, 19, 20)) + ":" + std::string(chars(text, 22, 23)) + ":" +
        std::string(chars(text, 25, text.size()));
  }
  // A "/" in the third place means day first: "01/05/2024 10:20:30" becomes "2024-05-01 10:20:30".
  // The right side is built whole before s takes it, so the view t still reads the old text.
  if (s.size() >= 3 && s[2] == '/') {
    const std::string_view t = s;
    s = std::string(chars(t, 7, 10)) + "-" + std::string(chars(t, 4, 5)) + "-" + std::string(chars(t, 1, 2)) + " " +
        std::string(chars(t, 12, 13)) + ":" + std::string(chars(t, 15, 16)) + ":" + std::string(chars(t, 18, 19));
  }
  auto dt = LerNumerosDataHora(s);
  if (!dt) throw fail();
  return *dt;
}

fb::DateTime ConverterData(std::string_view text) {
  // The Brazilian form goes first, because the reader below takes the first number as the year and
  // would make year 1 of "01/05/2024".
  if (auto dt = parseDateBr(trim(text))) return *dt;
  std::string_view t = text;
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (!t.empty())
    if (auto dt = LerNumerosDataHora(t)) return *dt;
  throw EConvertError("Data especificada não pertence a nenhum formato conhecido");
}

std::string FormatarDataXsd(std::string_view data, std::string_view formato) {
  return formatDateTime(formato, ConverterData(data));
}

// =============================================================================================
// Files, folders and INI files

std::string ObterDiretorioPrograma() {
  std::string folder = IncluirBarraFinal(programFolder().string());
  if (!DiretorioExiste(folder))
    throw EqbkNFSeFileNotFoundException("Não foi possível encontrar o Diretório Atual: " + folder);
  return folder;
}

std::string ResolverCaminhoPrograma(std::string_view path) {
  fs::file_status st;
  // One call gives both the path and its status, so the disk is not asked twice. When there is no
  // such entry the caller gets its own text back and not the resolved path; a folder gains its
  // final "/".
  const std::string candidate = resolvePath(path, &st);
  if (candidate.empty() || !fs::exists(st)) return std::string(path);
  return fs::is_directory(st) ? IncluirBarraFinal(candidate) : candidate;
}

std::string ResolverCaminho(std::string_view path) { return resolvePath(path); }

std::string IncluirBarraFinal(std::string_view text) {
  // Either slash counts as final. An empty text stays empty, because a "/" by itself would name
  // the root.
  if (text.empty() || text.back() == '/' || text.back() == '\\') return std::string(text);
  return std::string(text) + "/";
}

std::string NormalizarDiretorio(std::string_view folder) { return IncluirBarraFinal(resolvePath(folder)); }

// Weights go from 2 up to pesoMaximo, from the right, and start again at 2. For "123" with a
// maximum of 9 the sum is 3*2 + 2*3 + 1*4 = 16, the remainder 5 and the digit 11 - 5 = 6; with
// resto the answer is "5". Remainders 0 and 1 would give 11 and 10, which are not one digit, so
// they give "0". An empty text sums to 0.
std::string CalcularDigitoModulo11(std::string_view digitos, int pesoMaximo, bool resto) {
  long long soma = 0;
  int peso = 2;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    if (*it < '0' || *it > '9') throw EConvertError(formatMessage("'%s' is not a valid integer value", *it));
    soma += static_cast<long long>(*it - '0') * peso;
    peso = peso >= pesoMaximo ? 2 : peso + 1;
  }
  const int r = static_cast<int>(soma % 11);
  if (resto) return std::to_string(r);
  return (r == 0 || r == 1) ? "0" : std::to_string(11 - r);
}

bool DiretorioExiste(std::string_view path) {
  if (path.empty()) return false;
  fs::file_status encontrado;
  const std::string resolvido = resolvePath(path, &encontrado);
  if (fs::is_directory(encontrado)) return true;
  std::error_code ec;
  // Asked a second time for the error code, which the status from resolvePath does not carry.
  auto st = fs::status(resolvido, ec);
  if (ec) {
    // Not found, bad names and unreachable paths say no; any other failure (a folder we may not
    // look into) says yes, the folder is there.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        ec == std::errc::filename_too_long || ec == std::errc::invalid_argument)
      return false;
    return true;
  }
  return fs::is_directory(st);
}

std::string ArquivoCustomizado(std::string_view fileName) {
  const fs::path p(toPosixPath(fileName));
  // "a/nota.xsd" is looked for as "a/notaCustom.xsd". When that file is there its resolved path is
  // given; otherwise the name comes back exactly as it was passed, not resolved.
  fs::path custom = p.parent_path() / (p.stem().string() + "Custom" + p.extension().string());
  const std::string resolved = resolvePath(custom.string());
  std::error_code ec;
  if (!p.filename().empty() && fs::is_regular_file(resolved, ec)) return resolved;
  return std::string(fileName);
}

std::vector<std::string> ColecoesBase(std::string_view pastaTemplates, std::string_view colecao) {
  std::vector<std::string> bases;
  // The collection's own name is in the list from the start, so one that names itself as base ends
  // at once. If A is based on B and B on A, the answer for A is just B. Capitals make names that
  // differ in case count as the same.
  std::vector<std::string> vistas = {fb::upper(colecao)};
  std::string atual(colecao);
  // A chain is a handful of steps; a loop written by mistake ends where a name comes back.
  while (!TextoVazio(atual) && bases.size() < 16) {
    const std::string ini = NormalizarDiretorio(pastaTemplates) + atual + "/colecao.ini";
    const std::string base = trim(LerIni("Colecao", ini, "Base", ""));
    // The base must be a plain folder name: a separator, "." or ".." would lead the search out of
    // the templates folder, so the chain ends there.
    if (base.empty() || base.find_first_of("/\\") != std::string::npos || base == "." || base == "..") break;
    const std::string chave = fb::upper(base);
    if (std::find(vistas.begin(), vistas.end(), chave) != vistas.end()) break;
    vistas.push_back(chave);
    bases.push_back(base);
    atual = base;
  }
  return bases;
}

std::string LocalizarArquivo(std::string_view pastaTemplates, std::string_view pastaEsquemas, std::string_view cidade,
                             int tipo, std::string_view arquivo, std::string_view colecao) {
  if (TextoVazio(arquivo)) return {};
  std::string base;
  switch (tipo) {
    case 0: base = NormalizarDiretorio(pastaEsquemas); break;
    case 1: base = NormalizarDiretorio(pastaTemplates); break;
    default: base = NormalizarDiretorio(pastaTemplates) + "Impressao/"; break;
  }
  const std::string name = toPosixPath(arquivo);
  const std::string inCity = base + std::string(cidade) + "/" + name;
  const std::string inCollection = base + std::string(colecao) + "/" + name;
  // The order is the priority: the name as given, the city's folder, the collection's, its base
  // collections from nearest to farthest, then the common folder. The bases are read from the
  // templates folder for schemas too, since that is where colecao.ini stands.
  std::vector<std::string> candidates = {resolvePath(name), inCity, inCollection};
  for (const std::string& b : ColecoesBase(pastaTemplates, colecao)) candidates.push_back(base + b + "/" + name);
  candidates.push_back(base + name);
  for (const std::string& candidate : candidates) {
    // The customised variant is tried at each place before the plain file. A plain file in the
    // city's folder therefore still wins over a customised one in the collection's.
    const std::string file = resolvePath(ArquivoCustomizado(candidate));
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  const std::string detail = "Arquivo: " + std::string(arquivo) + " Não encontrado nos diretórios: \"" + inCity +
                             "\" e \"" + inCollection + "\".";
  if (tipo == 1) throw CreateFmt<EqbkNFSeFileNotFoundException>("Arquivo de template não encontrado: \"%s\"", detail);
  throw CreateFmt<EqbkNFSeFileNotFoundException>("Arquivo de esquema não encontrado: \"%s\"", detail);
}

void ValidarArquivoPropriedade(std::string_view arquivo, std::string_view propriedade) {
  fs::file_status st;
  // The comma makes resolvePath fill st before is_regular_file reads it; the path it returns is
  // not needed. An empty name fails without a look at the disk.
  if (!arquivo.empty() && (resolvePath(arquivo, &st), fs::is_regular_file(st))) return;
  throw CreateFmt<EqbkNFSeFileNotFoundException>("Arquivo configurado na propriedade \"%s\" não foi encontrado: \"%s\"",
                                                 propriedade, arquivo);
}

void ValidarPastaPropriedade(std::string_view pasta, std::string_view propriedade) {
  if (DiretorioExiste(pasta)) return;
  throw CreateFmt<EqbkNFSeFolderNotFoundException>("Pasta configurada na propriedade \"%s\" não foi encontrada: \"%s\"",
                                                   propriedade, pasta);
}

// Takes the section before the file, while LerIniMemoria takes the file first. All four parameters
// are of one type, so a swapped call compiles and reads the wrong thing.
std::string LerIni(std::string_view secao, std::string_view arquivo, std::string_view chave, std::string_view padrao) {
  return fb::IniFile(resolvePath(arquivo)).readString(secao, chave, padrao);
}

std::string LerIniMemoria(std::string_view arquivo, std::string_view secao, std::string_view chave,
                          std::string_view padrao) {
  // The whole file, parsed once while unchanged (shared with the other readers of the same file);
  // a missing file reads as empty.
  return fb::IniFileCache::instance().get(resolvePath(arquivo))->readString(secao, chave, padrao);
}

// Loads the file, changes one value and saves the whole of it, so the value is on disk when the
// call returns.
void GravarIniMemoria(std::string_view arquivo, std::string_view secao, std::string_view chave, std::string_view valor) {
  fb::IniFile ini(resolvePath(arquivo));
  ini.writeString(secao, chave, valor);
  ini.save();
}

void ApagarDiretorio(std::string_view pasta) {
  // The final separators have to go: with one, the system would follow a link to the folder behind
  // it, and the test for a link below would miss it.
  std::string p = resolvePath(pasta);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return;
  const fs::path folder(p);
  std::error_code ec;
  // A link is removed as a link: what it points at is not ours to empty.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) {
    fs::remove(folder);
    return;
  }
  if (!fs::is_directory(folder, ec)) return;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Goes one level down and no further: files and links are removed, subfolders only when
    // already empty. A folder with a.txt and sub/b.txt loses a.txt and keeps sub, and so stays
    // itself. The entry's own status is used so that a link to a folder is removed and not
    // entered.
    if (fs::is_directory(entry.symlink_status())) {
      if (fs::is_empty(entry.path(), ec)) fs::remove(entry.path());
    } else {
      fs::remove(entry.path());
    }
  }
  if (fs::is_empty(folder, ec)) fs::remove(folder);
}

// =============================================================================================
// Municipalities

namespace detail {
// A const at namespace scope is private to its source file unless declared extern, so without the
// word this would not refer to the table defined elsewhere.
extern const std::string_view kMunicipiosTsv;
}

namespace {

struct ColunaMunicipio {
  const char* name;
  TFieldType type;
  int size;
};
// A column's position here is also its place in a table line, in a row, in the indexes and among
// the dataset's fields. The table's heading line is skipped without being compared, so a change of
// order here must be made in the table too.
constexpr std::array<ColunaMunicipio, 10> kColunas{{{"UF", TFieldType::ftString, 2},
                                                    {"NomeUF", TFieldType::ftString, 30},
                                                    {"CodIBGE", TFieldType::ftInteger, 0},
                                                    {"NomeMunicIBGE", TFieldType::ftString, 60},
                                                    {"CodSIAFI", TFieldType::ftString, 5},
                                                    {"NomeMunicSIAFI", TFieldType::ftString, 60},
                                                    {"CodTOM", TFieldType::ftString, 5},
                                                    {"NomeMunicTOM", TFieldType::ftString, 60},
                                                    {"CodDMS", TFieldType::ftString, 7},
                                                    {"NomeMunicDMS", TFieldType::ftString, 60}}};

using LinhaMunicipio = std::array<std::optional<std::string>, kColunas.size()>;

// The rows of the compiled-in table and, per column, the first row of each value.
struct TabelaMunicipios {
  // A cell without text is an empty optional, which the dataset loader skips and the lookup treats
  // as not found.
  std::vector<LinhaMunicipio> rows;
  std::array<std::unordered_map<std::string, std::size_t>, kColunas.size()> index;
};

const TabelaMunicipios& tabelaMunicipios() {
  static const TabelaMunicipios table = [] {
    TabelaMunicipios t;
    std::string_view rest = detail::kMunicipiosTsv;
    bool header = true;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty() || line.front() == '#') continue;
      if (header) {  // the column names
        header = false;
        continue;
      }
      LinhaMunicipio row;
      std::size_t col = 0;
      for (const auto& value : split(line, '\t')) {
        // Cells past the known columns are dropped, and a short line leaves its last cells empty.
        if (col < row.size() && !value.empty()) row[col] = value;
        ++col;
      }
      // Must come before the row is moved into the list: it reads the cells, and the list's size
      // is still the position the row will get. emplace keeps an entry already there, so a
      // repeated value, such as a state's UF, leads to its first row.
      for (std::size_t c = 0; c < row.size(); ++c)
        if (row[c]) t.index[c].emplace(*row[c], t.rows.size());
      t.rows.push_back(std::move(row));
    }
    return t;
  }();
  return table;
}

// The column's position; EDatabaseError when the table has no such column.
std::size_t colunaMunicipio(std::string_view name) {
  for (std::size_t c = 0; c < kColunas.size(); ++c)
    if (iequals(kColunas[c].name, name)) return c;
  throw EDatabaseError(formatMessage("Field '%s' not found", name));
}

}  // namespace

void CarregarCidadesUtils(TClientDataSet& dataSet) {
  // The dataset's former fields give way to the table's ten columns, which must be defined before
  // it is created and filled.
  dataSet.Close();
  dataSet.ClearFields();
  for (const auto& c : kColunas) dataSet.AddFieldDef(c.name, c.type, c.size);
  dataSet.CreateDataSet();
  for (const auto& row : tabelaMunicipios().rows) {
    dataSet.Append();
    for (std::size_t c = 0; c < row.size(); ++c) {
      // An empty cell is skipped, so the new record's field stays as Append left it instead of
      // taking an empty text or a zero.
      if (!row[c]) continue;
      if (kColunas[c].type == TFieldType::ftInteger)
        dataSet.Fields(static_cast<int>(c))->SetValue(Variant{std::stoll(*row[c])});
      else
        dataSet.Fields(static_cast<int>(c))->SetAsString(*row[c]);
    }
    dataSet.Post();
  }
  dataSet.First();
}

std::string ObterInformacaoMunicipio(std::string_view colunaBusca, std::string_view valor,
                                     std::string_view colunaResultado) {
  const TabelaMunicipios* table = nullptr;
  std::size_t busca = 0, resultado = 0;
  // Building the table and finding the columns can raise other exception types; here they all
  // become the family's own, with the cause in the message.
  try {
    table = &tabelaMunicipios();
    busca = colunaMunicipio(colunaBusca);
    resultado = colunaMunicipio(colunaResultado);
  } catch (const std::exception& e) {
    throw EqbkNFSeException(std::string("Problema ao buscar informações da cidades no arquivos Cidades.db: ") +
                            e.what());
  }
  // The value is compared as text, exactly and with regard to case, even for the integer column: a
  // code with a leading zero or a blank is not found. A row whose result cell is empty ends in the
  // same error as no row.
  auto found = table->index[busca].find(std::string(valor));
  if (found != table->index[busca].end()) {
    const auto& value = table->rows[found->second][resultado];
    if (value) return *value;
  }
  throw EqbkNFSeException("Informação do município não encontrada: " + std::string(colunaBusca) +
                          "; Valor buscado: " + std::string(valor));
}

// ---- pointer files

std::string ChavePonteiro(const PartesChavePonteiro& partes) {
  std::string chave;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    const ParteChavePonteiro& p = partes[i];
    if (i) chave += '_';
    // The parts "7", any and "1" without widths give "7_*_1". The "*" is not accepted by
    // ChavePonteiroValida, so a key with a wildcard serves for searching and does not name a file.
    chave += p.qualquer ? std::string("*") : PreencherTexto(p.valor, p.largura, p.preenchimento, true);
  }
  return chave;
}

PartesChavePonteiro PartesChaveRps(std::string_view documento, std::string_view numero, std::string_view serie,
                                   std::string_view tipo) {
  // Fourteen is the length of a CNPJ; an eleven-digit CPF is filled on the left to the same width,
  // so the first part of these keys has one size unless the document is longer.
  return {{std::string(documento), 14}, {std::string(numero)}, {std::string(serie)}, {std::string(tipo)}};
}

std::string ChavePonteiroRps(std::string_view documento, std::string_view numero, std::string_view serie,
                             std::string_view tipo) {
  return ChavePonteiro(PartesChaveRps(documento, numero, serie, tipo));
}

bool ChavePonteiroValida(std::string_view chave) {
  // The key becomes a file name, so it is kept to ASCII letters, digits, "-", "_" and single
  // points: with no separator and no "..", it cannot name a file outside the pointer folder. The
  // test against 0x80 keeps out letters a locale might add.
  if (chave.empty() || chave.find("..") != std::string_view::npos) return false;
  for (char c : chave) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::string PastaPonteirosRps(std::string_view diretorioXmlImpressao) {
  // A blank setting falls back to the folder XmlImpressao, which is then resolved like any
  // relative path of the components.
  const std::string pasta = fb::trim(diretorioXmlImpressao).empty() ? std::string("XmlImpressao/")
                                                                     : std::string(diretorioXmlImpressao);
  return IncluirBarraFinal(ResolverCaminho(pasta));
}

std::string ArquivoPonteiroRps(std::string_view pasta, std::string_view chave) {
  // Joins without checking the key: ArquivoPonteiroDaChave checks it beforehand, and
  // ProcurarArquivosPonteiro passes keys it has already checked.
  std::string p(pasta);
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  return p + std::string(chave) + ".txt";
}

std::string ArquivoPonteiroDaChave(std::string_view diretorioXmlImpressao, std::string_view chave) {
  // An empty result means the key cannot name a file; callers have to test for it before opening
  // anything.
  if (!ChavePonteiroValida(chave)) return {};
  return ArquivoPonteiroRps(PastaPonteirosRps(diretorioXmlImpressao), chave);
}

std::string ArquivoPonteiro(std::string_view diretorioXmlImpressao, const PartesChavePonteiro& partes) {
  return ArquivoPonteiroDaChave(diretorioXmlImpressao, ChavePonteiro(partes));
}

namespace {

// Whether `texto` matches the pattern's pieces: `pecas[0]` at the start, the last at the end, the
// others in order between, each gap (a "*") taking any text.
bool casaPecas(std::string_view texto, const std::vector<std::string>& pecas) {
  if (pecas.size() == 1) return texto == pecas[0];
  // The length test keeps the first and last pieces from sharing characters: "ab" and "bc" both
  // fit "abc", but 3 is less than 2 + 2, so it does not match.
  if (!fb::startsWith(texto, pecas.front()) || texto.size() < pecas.front().size() + pecas.back().size() ||
      !fb::endsWith(texto, pecas.back()))
    return false;
  std::size_t pos = pecas.front().size();
  const std::size_t fim = texto.size() - pecas.back().size();
  for (std::size_t i = 1; i + 1 < pecas.size(); ++i) {
    // Each middle piece is taken at its leftmost place, which leaves the most room for those after
    // it, and the search stops where the last piece begins. An empty piece, from two wildcards
    // with nothing between, is found at once.
    const std::size_t achado = texto.substr(0, fim).find(pecas[i], pos);
    if (achado == std::string_view::npos) return false;
    pos = achado + pecas[i].size();
  }
  return pos <= fim;
}

}  // namespace

std::vector<std::string> ProcurarArquivosPonteiro(std::string_view diretorioXmlImpressao,
                                                  const PartesChavePonteiro& partes) {
  // The fixed text between the wildcards; each fixed part passes the key's character check.
  std::vector<std::string> pecas(1);
  // For "7", any, "1" the pieces become "7_" and "_1", which fit the key "7_A_1". The separators
  // belong to the pieces, so a wildcard does not swallow the "_" on either side of it.
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i) pecas.back() += '_';
    if (partes[i].qualquer) {
      pecas.emplace_back();
      continue;
    }
    const std::string valor = PreencherTexto(partes[i].valor, partes[i].largura, partes[i].preenchimento, true);
    // A fixed part with a forbidden character could not be in any valid key, so the answer is
    // empty without reading the folder. An empty part is allowed and leaves two separators side by
    // side.
    if (!valor.empty() && !ChavePonteiroValida(valor)) return {};
    pecas.back() += valor;
  }
  std::vector<std::string> achados;
  const std::string pasta = PastaPonteirosRps(diretorioXmlImpressao);
  std::error_code ec;
  // The forms with an error code are used, so a folder that does not exist gives an empty list
  // instead of an exception, and a failure midway ends the loop with what was found so far.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (!fb::endsWith(nome, ".txt")) continue;
    // Four is the length of ".txt". The cheap tests on the name come before is_regular_file, which
    // may have to ask the disk.
    const std::string chave = nome.substr(0, nome.size() - 4);
    std::error_code ec2;
    if (ChavePonteiroValida(chave) && casaPecas(chave, pecas) && it->is_regular_file(ec2))
      achados.push_back(ArquivoPonteiroRps(pasta, chave));
  }
  // A directory is listed in no set order; sorting makes the answer the same from one call to the
  // next.
  std::sort(achados.begin(), achados.end());
  return achados;
}

}  // namespace fb::engine
