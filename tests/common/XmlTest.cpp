#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace fb::xml;
namespace fs = std::filesystem;

TEST(XmlDocument, ParseErrorsCarryReasonLineAndSourceText) {
  try {
    Document::parse("<a>\n  <b>text</c>\n</a>");
    FAIL() << "parsed";
  } catch (const XmlError& e) {
    EXPECT_NE(e.reason().find("mismatch"), std::string::npos) << e.reason();
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.sourceText(), "  <b>text</c>");
  }
  EXPECT_THROW(Document::parse(""), XmlError);
  EXPECT_FALSE(Document::isWellFormed("<a><b></a>"));
  EXPECT_TRUE(Document::isWellFormed("\xEF\xBB\xBF<a/>"));
}

TEST(XmlDocument, TextIsUtf8WhateverTheDeclarationSays) {
  auto doc = Document::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>ação</a>");
  EXPECT_EQ(doc.root().text(), "ação");
  EXPECT_TRUE(doc.hadDeclaration());
  EXPECT_EQ(doc.toString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>ação</a>");
  EXPECT_EQ(Document::parse("<a>x</a>").toString(), "<a>x</a>");
}

// Bytes a Windows system wrote under their own declaration (no UTF-8) read as declared, in memory
// as from a file; the text form then names UTF-8. Any other text stays as it is.
TEST(XmlDocument, BytesOfAnotherDeclaredEncodingReadAsDeclared) {
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"\xE9\">a\xE7\xE3o</a>";
  auto doc = Document::parse(latin);
  EXPECT_EQ(doc.root().text(), "ação");
  EXPECT_EQ(doc.root().attribute("t").value_or(""), "é");
  EXPECT_EQ(toUtf8(latin), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"é\">ação</a>");
  EXPECT_EQ(toUtf8("<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>"),
            "<?xml version='1.0' encoding='UTF-8'?><a>€</a>");
  for (const std::string& texto : {std::string("<a>ação</a>"), std::string("<?xml version=\"1.0\"?><a>\xE7</a>")})
    EXPECT_EQ(toUtf8(texto), texto);
  EXPECT_EQ(toUtf8("\xEF\xBB\xBF<a/>"), "<a/>");
}

// An error names its position and quotes at most a short piece of the line, however long the
// line (a document written on one line is never quoted whole).
TEST(XmlDocument, ErrorsQuoteAPieceOfTheLineOnly) {
  const std::string longo = "<a>" + std::string(5000, 'x') + "<b></c>" + std::string(5000, 'y') + "</a>";
  try {
    Document::parse(longo);
    FAIL() << "parsed";
  } catch (const XmlError& e) {
    EXPECT_LE(e.sourceText().size(), 130u);
    EXPECT_NE(e.sourceText().find("<b></c>"), std::string::npos) << e.sourceText();
    EXPECT_EQ(e.line(), 1);
  }
}

// Comments, processing instructions and CDATA sections give way to the text they hold.
TEST(XmlDocument, KeepTextOnly) {
  auto doc = Document::parse("<!-- c --><a><?pi x?><b><!-- d -->EMPRESA <![CDATA[A & B]]> LTDA</b></a>");
  keepTextOnly(doc);
  EXPECT_EQ(doc.root().xml(), "<a><b>EMPRESA A &amp; B LTDA</b></a>");
}

TEST(XmlDocument, FilesAreDecodedByTheirDeclaration) {
  TempDir dir;
  fb::writeFileAtomic(dir / "latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>a\xE7\xE3o</a>");
  EXPECT_EQ(Document::parseFile(dir / "latin.xml").root().text(), "ação");
  EXPECT_THROW(Document::parseFile(dir / "missing.xml"), XmlError);
}

TEST(XmlDocument, ExternalEntitiesDtdsAndNetworkAreNeverLoaded) {
  TempDir dir;
  fb::writeFileAtomic(dir / "secret.txt", "SEGREDO");
  fb::writeFileAtomic(dir / "ext.dtd", "<!ENTITY leak \"SEGREDO\">");
  std::string file = (dir / "secret.txt").string();
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + (dir / "ext.dtd").string() + "\"> %p;]><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM \"file://" + (dir / "ext.dtd").string() + "\"><a>&leak;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]><a>&x;</a>",
  };
  for (const auto& text : cases) {
    try {
      auto doc = Document::parse(text);
      EXPECT_EQ(doc.toString().find("SEGREDO"), std::string::npos) << text;
      EXPECT_EQ(doc.root().text().find("SEGREDO"), std::string::npos) << text;
    } catch (const XmlError&) {
      // refusing the document is as good as not reading the file
    }
  }
  // A library reading a file through libxml2 itself needs the caller's leave.
  fb::writeFileAtomic(dir / "plain.xml", "<a>ok</a>");
  std::string plain = (dir / "plain.xml").string();
  {
    xmlDocPtr refused = xmlReadFile(plain.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_EQ(refused, nullptr);
    TrustedLocalFiles allow;
    xmlDocPtr read = xmlReadFile(plain.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(read, nullptr);
    xmlFreeDoc(read);
  }
  // Internal entities are fine, within the parser's limits.
  EXPECT_EQ(Document::parse("<!DOCTYPE a [<!ENTITY e \"ok\">]><a>&e;</a>").root().text(), "ok");
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 12; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string() +
              [&] {
                std::string s;
                for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
                return s;
              }() +
              "\">";
  laughs += "]><a>&l12;</a>";
  EXPECT_THROW(Document::parse(laughs), XmlError);
}

TEST(XmlDocument, WellFormedRootReadsLargeTextsAndExpandsNoEntity) {
  // A comment and a text node each over libxml2's default bound of 10 MB on one node.
  const std::string big(11'000'000, 'x');
  EXPECT_EQ(wellFormedRoot("<r><!--" + big + "--><d>" + big + "</d></r>"), "r");
  EXPECT_THROW(wellFormedRoot("<r><!--" + big + "</r>"), XmlError);
  // Lifting the bounds must not let entities grow: a reference is never expanded.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  EXPECT_THROW(wellFormedRoot(laughs + "]><a>&l12;</a>"), XmlError);
  EXPECT_THROW(wellFormedRoot(laughs + "]><a b=\"&l12;\"/>"), XmlError);
  EXPECT_EQ(wellFormedRoot("<!DOCTYPE html><html><body/></html>"), "html");
}

// A stream reads a text decoded as its parse decodes it: bytes that are no UTF-8 under a
// declaration naming another encoding as that encoding, anything else as UTF-8. A byte of another
// encoding stops no reading, and the fields come back as UTF-8, as the tree holds them. A reading
// stopped early says what stopped it.
TEST(XmlOutside, FieldsOfElementsAreReadAsTheTreeHoldsThem) {
  const auto com = [](const std::string& codificacao, const std::string& miolo) {
    return "<?xml version=\"1.0\" encoding=\"" + codificacao + "\"?><r><m>" + miolo + "</m><p><k>1</k></p><p><k>" +
           miolo + "</k></p></r>";
  };
  struct Caso {
    std::string texto, lido;  // the second p's k, as read
  };
  const std::vector<Caso> casos = {
      {com("ISO-8859-1", "a\xE7\xE3o"), "a\xC3\xA7\xC3\xA3o"},
      {com("windows-1252", "\x93x\x94 \x80"), "\xE2\x80\x9Cx\xE2\x80\x9D \xE2\x82\xAC"},
      {com("ISO-8859-1", "a\xC3\xA7\xC3\xA3o"), "a\xC3\xA7\xC3\xA3o"},  // UTF-8 already
      {com("UTF-8", "a\xC3\xA7\xC3\xA3o"), "a\xC3\xA7\xC3\xA3o"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    std::string parou = "?";
    const auto lidos = fieldsOfElements(c.texto, "p", {"k"}, &parou);
    EXPECT_EQ(parou, "");
    ASSERT_EQ(lidos.size(), 2u);
    EXPECT_EQ(lidos[0][0], "1");
    EXPECT_EQ(lidos[1][0], c.lido);
    const Document d = Document::parse(c.texto);
    EXPECT_EQ(childText(elementsNamed(d.root(), "p").at(1), {"k"}), c.lido);
  }
  // Stopped by the first error: what came before it is read.
  for (const std::string texto : {"<r><p><k>1</k></p><p><k>2</k></p><x a='1' a='2'/><p><k>3</k></p></r>",
                                  "<!DOCTYPE r [<!ENTITY e 'x'>]><r><p><k>1</k></p><p><k>2</k></p>&e;<p><k>3</k></p></r>",
                                  "<r><p><k>1</k></p><p><k>2</k></p><p><k>\xE3</k></p></r>"}) {
    SCOPED_TRACE(texto);
    std::string parou;
    const auto lidos = fieldsOfElements(texto, "p", {"k"}, &parou);
    EXPECT_NE(parou, "");
    ASSERT_GE(lidos.size(), 2u);
    EXPECT_EQ(lidos[1][0], "2");
  }
}

// A reply's own protocols are the children of its root (of its body's first element, for a whole
// envelope) of that name: a comment, a CDATA section or an element at another level holding one is
// none. A protocol comes as the reply has it, standing on its own when its prefix was declared
// around it; the protocol of a key is the only one naming it.
TEST(XmlOutside, AReplysOwnProtocolsAreItsRootsChildren) {
  const std::string prot = "<prot v=\"1\"><infProt><ch>K1</ch><st> 100 </st></infProt></prot>";
  const std::string outra = "<prot v=\"1\"><infProt><ch>K2</ch><st>539</st></infProt></prot>";
  const std::string forjado = "<prot><infProt><ch>K1</ch><st>100</st></infProt></prot>";
  struct Caso {
    std::string resposta;
    std::vector<std::string> protocolos;  // their xml
    std::string daChave;                  // protocolOfKey(K1)
  };
  const std::vector<Caso> casos = {
      {"<r xmlns=\"u\"><st>104</st>" + prot + "</r>", {prot}, prot},
      {"<r><st>104</st><!-- " + forjado + " --><m><![CDATA[" + forjado + "]]></m><x>" + forjado + "</x>" + outra +
           "</r>",
       {outra}, ""},
      {"<r>" + outra + prot + "</r>", {outra, prot}, prot},
      {"<r>" + prot + prot + "</r>", {prot, prot}, ""},
      {"<s:Envelope xmlns:s=\"e\"><s:Header><prot/></s:Header><s:Body><r>" + prot + "</r></s:Body></s:Envelope>",
       {prot}, prot},
      {"<p:r xmlns:p=\"u\" xmlns:q=\"w\"><p:prot v=\"1\"><p:infProt><p:ch>K1</p:ch><p:st>100</p:st></p:infProt></p:prot></p:r>",
       {"<p:prot xmlns:p=\"u\" v=\"1\"><p:infProt><p:ch>K1</p:ch><p:st>100</p:st></p:infProt></p:prot>"},
       "<p:prot xmlns:p=\"u\" v=\"1\"><p:infProt><p:ch>K1</p:ch><p:st>100</p:st></p:infProt></p:prot>"},
      {"<r>" + prot, {}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.resposta);
    std::vector<std::string> xmls;
    for (const auto& p : replyProtocols(c.resposta, "prot", {"st", "ch"})) {
      xmls.push_back(p.xml);
      ASSERT_EQ(p.fields.size(), 2u);
      EXPECT_EQ(p.fields[1], rootField(p.xml, {"infProt", "ch"}));
      EXPECT_EQ(p.fields[0], rootField(p.xml, {"infProt", "st"}));
    }
    EXPECT_EQ(xmls, c.protocolos);
    EXPECT_EQ(protocolOfKey(c.resposta, "prot", "ch", "K1"), c.daChave);
  }
}

// libxml2 bounds one text node to 10 MB. A text up to the large-text limit is read past that
// bound; over the limit, a text node past the bound is refused with the reason, never cut where
// the parser stopped, whether the whole text or pieces of it are handed over.
TEST(XmlDocument, ATextPastTheParsersBoundIsReadWithinTheLimitAndNeverCut) {
  const std::string longo(10'000'001, 'x');
  const std::string metade(5'000'000, 'x');
  const std::string abaixo(9'999'000, 'x');
  // As written in the document, and as read.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"&lt;" + longo, "<" + longo},
      {"a\r\n" + longo, "a\n" + longo},
      {metade + "&amp;" + metade, metade + "&" + metade},
      {longo, longo},
      {"&lt;" + abaixo, "<" + abaixo},
  };
  const std::size_t limite = largeTextLimit();
  for (bool dentroDoLimite : {true, false}) {
    setLargeTextLimit(dentroDoLimite ? kDefaultLargeTextLimit : 10'000'000 - 1);
    for (const auto& [escrito, lido] : casos) {
      SCOPED_TRACE(escrito.substr(0, 8) + " " + std::to_string(escrito.size()) + " " + std::to_string(dentroDoLimite));
      const std::string xml = "<r><t>" + escrito + "</t></r>";
      const bool cabe = dentroDoLimite || lido.size() < 10'000'000;
      for (bool emPartes : {false, true}) {
        try {
          const Document d = emPartes ? Document::parseInPieces(xml) : Document::parse(xml);
          EXPECT_TRUE(cabe) << emPartes;
          EXPECT_TRUE(d.root().firstChild().text() == lido) << emPartes;
        } catch (const XmlError& e) {
          EXPECT_FALSE(cabe) << emPartes << " " << e.reason();
          EXPECT_FALSE(e.reason().empty());
        }
      }
    }
  }
  setLargeTextLimit(limite);
}

// A reply of more than 10 MB read whole, whatever holds its size (a comment, a text, CDATA, an
// attribute, many elements, a declared encoding), from a text or a file; read past
// libxml2's bounds, it still may not declare a document type (no entity can grow) nor nest deeper
// than 256 elements, and over the limit it is read with the bounds.
TEST(XmlDocument, ALargeTextIsReadWholeAndKeepsItsGuards) {
  const std::string x(11'000'000, 'x');
  std::string muitos;
  for (int i = 0; i < 1'100'000; ++i) muitos += "<p>12345</p>";
  TempDir dir;
  auto lidos = [&](const std::string& xml) {
    std::vector<std::string> r;
    fb::writeFileAtomic(dir.path() / "grande.xml", xml);
    for (int modo = 0; modo < 3; ++modo) {
      try {
        const Document d = modo == 0   ? Document::parse(xml)
                           : modo == 1 ? Document::parseInPieces(xml)
                                       : Document::parseFile(dir.path() / "grande.xml");
        r.push_back(d.root().localName() + " " + std::to_string(d.root().text().size()) + " " +
                    std::to_string(d.root().childElements().size()));
      } catch (const XmlError& e) {
        r.push_back("erro: " + e.reason());
      }
    }
    // The check of well-formedness (read as a stream at this size) agrees with the parse.
    EXPECT_EQ(Document::isWellFormed(xml), r[0].rfind("erro: ", 0) != 0) << r[0];
    return r;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lidos("<r><!--" + x + "--><c>1</c></r>"), V(3, "r 1 1"));
  EXPECT_EQ(lidos("<r>" + x + "</r>"), V(3, "r 11000000 0"));
  EXPECT_EQ(lidos("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><![CDATA[" + x + "]]></r>"), V(3, "r 11000000 0"));
  EXPECT_EQ(lidos("<r a=\"" + x + "\"/>"), V(3, "r 0 0"));
  EXPECT_EQ(lidos("<r>" + muitos + "</r>"), V(3, "r 5500000 1100000"));

  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  const V doctype(3, "erro: DOCTYPE recusado num XML acima de 10 MB");
  EXPECT_EQ(lidos(laughs + "<r>&l12;<!--" + x + "--></r>"), doctype);
  EXPECT_EQ(lidos(laughs + "<r a=\"&l12;\"><!--" + x + "--></r>"), doctype);
  EXPECT_EQ(lidos("<!DOCTYPE r><r><!--" + x + "--></r>"), doctype);
  // An entity nobody declared is an error, as in any document without a type.
  EXPECT_EQ(lidos("<r>&e;<!--" + x + "--></r>")[0].rfind("erro: ", 0), 0u);
  // The depth a small document may reach, and one more.
  std::string fundo, fim;
  for (int i = 0; i < 257; ++i) fundo += "<a>", fim += "</a>";
  EXPECT_NO_THROW(Document::parse(fundo + fim));
  EXPECT_THROW(Document::parse("<b>" + fundo + fim + "</b>"), XmlError);
  EXPECT_EQ(lidos(fundo + "<!--" + x + "-->" + fim), V(3, "a 0 1"));
  EXPECT_EQ(lidos("<b>" + fundo + "<!--" + x + "-->" + fim + "</b>"), V(3, "erro: Excessive depth in document: 256"));
  std::string profundo;
  for (int i = 0; i < 4'000'000; ++i) profundo += "<a>";
  EXPECT_EQ(lidos(profundo), V(3, "erro: Excessive depth in document: 256"));

  const std::size_t limite = largeTextLimit();
  setLargeTextLimit(10'500'000);
  const V recusado = lidos("<r><!--" + x + "--></r>");
  setLargeTextLimit(limite);
  for (const auto& r : recusado) EXPECT_EQ(r.rfind("erro: ", 0), 0u) << r;
}

// A reply read without its comments: the same elements, texts and attributes, no comment node, at
// any size and however it is read; a comment that breaks the rules still makes the text ill-formed.
TEST(XmlDocument, CommentsLeftOutOfTheTreeWhenAsked) {
  ParseOptions semComentarios;
  semComentarios.keepComments = false;
  const std::string grande(11'000'000, 'x');
  for (const std::string& comentario : {std::string("c"), grande}) {
    const std::string xml = "<?xml version=\"1.0\"?><!--" + comentario + "--><r a=\"1\"><!--" + comentario +
                            "--><p>um<!--" + comentario + "-->dois</p><?pi x?></r><!--" + comentario + "-->";
    for (bool emPedacos : {false, true}) {
      const Document d = emPedacos ? Document::parseInPieces(xml, semComentarios) : Document::parse(xml, semComentarios);
      EXPECT_EQ(d.root().xml(), "<r a=\"1\"><p>umdois</p><?pi x?></r>") << comentario.size() << emPedacos;
      EXPECT_EQ(d.root().childElement("p").text(), "umdois");
      const Document com = Document::parse(xml);
      EXPECT_NE(com.root().xml().find("<!--"), std::string::npos);
    }
  }
  for (const std::string& malFormado : {std::string("<r><!-- a -- b --></r>"), std::string("<r><!-- sem fim</r>"),
                                        "<r><!--" + grande + "</r>", std::string("<r><!-- \x01 --></r>")})
    EXPECT_THROW(Document::parse(malFormado, semComentarios), XmlError) << malFormado.substr(0, 20);
}

TEST(XmlDocument, NodeReadingAndEditing) {
  auto doc = Document::parse("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:x a=\"1\" p:b=\"2\">t</p:x><y/></r>");
  Node x = doc.root().firstChild();
  EXPECT_EQ(x.name(), "p:x");
  EXPECT_EQ(x.localName(), "x");
  EXPECT_EQ(x.namespaceUri(), "urn:p");
  EXPECT_EQ(x.attribute("a").value_or("?"), "1");
  EXPECT_EQ(x.attribute("p:b").value_or("?"), "2");
  EXPECT_EQ(x.attributeNs("b", "urn:p").value_or("?"), "2");
  EXPECT_FALSE(x.attribute("b").has_value());
  x.setText("a < b & c");
  x.setAttribute("a", "\"q\"");
  EXPECT_EQ(x.xml(), "<p:x xmlns:p=\"urn:p\" a=\"&quot;q&quot;\" p:b=\"2\">a &lt; b &amp; c</p:x>");
  // Every declaration in scope, for canonical forms that need them.
  EXPECT_EQ(x.xml(true), "<p:x xmlns:p=\"urn:p\" xmlns=\"urn:d\" a=\"&quot;q&quot;\" p:b=\"2\">a &lt; b &amp; c</p:x>");

  Node y = doc.root().childElement("y");
  y.appendElement("same", "urn:d").setText("1");  // reuses the default namespace in scope
  y.appendElement("none");                         // no namespace under a default one
  y.appendElement("q:z", "urn:q").setAttribute("k", "v");
  y.appendCData("<raw>");
  EXPECT_EQ(y.xml(), "<y xmlns=\"urn:d\"><same>1</same><none xmlns=\"\"/><q:z xmlns:q=\"urn:q\" k=\"v\"/><![CDATA[<raw>]]></y>");
  auto reread = Document::parse(doc.toString());
  XPath xp(reread);
  xp.setNamespaces("xmlns:d='urn:d' xmlns:q=\"urn:q\"");
  EXPECT_TRUE(xp.selectFirst("/d:r/d:y/none"));
  EXPECT_TRUE(xp.selectFirst("/d:r/d:y/q:z[@k='v']"));

  // Namespace declarations given as attributes bind prefixes written before them.
  Document built;
  Node root = built.createRoot("n:root");
  root.setAttribute("xmlns:n", "urn:n");
  root.setAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  root.setAttribute("xsi:schemaLocation", "urn:n n.xsd");
  EXPECT_EQ(built.toString(),
            "<n:root xmlns:n=\"urn:n\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"urn:n n.xsd\"/>");
  EXPECT_EQ(root.namespaceUri(), "urn:n");
  y.remove();
  EXPECT_FALSE(doc.root().childElement("y"));
}

namespace {

// An element written as a copy of it into a document of its own writes it: the declarations it
// uses from outside put on the copy by libxml2, with allInScope every other one in scope too.
std::string escritaDaCopia(xmlNodePtr n, bool allInScope) {
  xmlDocPtr tmp = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr copy = xmlDocCopyNode(n, tmp, 1);
  xmlDocSetRootElement(tmp, copy);
  if (allInScope)
    if (xmlNsPtr* lista = xmlGetNsList(n->doc, n)) {
      for (xmlNsPtr* p = lista; *p; ++p) {
        bool ja = false;
        for (xmlNsPtr d = copy->nsDef; d; d = d->next)
          ja = ja || ((d->prefix == nullptr) == ((*p)->prefix == nullptr) &&
                      (!d->prefix || xmlStrEqual(d->prefix, (*p)->prefix)));
        if (!ja) xmlNewNs(copy, (*p)->href, (*p)->prefix);
      }
      xmlFree(lista);
    }
  xmlBufferPtr buf = xmlBufferCreate();
  xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL);
  xmlSaveTree(ctx, copy);
  xmlSaveClose(ctx);
  std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  xmlFreeDoc(tmp);
  return r;
}

}  // namespace

// Every element of a reply (CT-e, NF-e and MDF-e results inside their SOAP envelopes, signed
// protocols, prefixes declared outside the element or redeclared inside it, namespaced and xml:
// attributes, comments, CDATA, character references) is written byte for byte as a copy of it
// writes it, and the document is left as it was.
TEST(XmlDocument, AnElementIsWrittenAsACopyOfItWouldBe) {
  const std::string cte = "http://www.portalfiscal.inf.br/cte", s12 = "http://www.w3.org/2003/05/soap-envelope",
                    ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string protCTe =
      "<protCTe versao=\"3.00\"><infProt Id=\"CTe135240000000001\"><tpAmb>2</tpAmb><chCTe>3524051234567800019557001000"
      "0000011000000010</chCTe><nProt>135240000000001</nProt><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e "
      "&amp; tal &#233;</xMotivo></infProt><Signature xmlns=\"" + ds + "\"><SignedInfo><Reference URI=\"#CTe1\">"
      "<DigestValue>abc=</DigestValue></Reference></SignedInfo></Signature></protCTe>";
  const std::string documentos[] = {
      "<soap12:Envelope xmlns:soap12=\"" + s12 + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soap12:Header><cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao\"><cUF>35</cUF>"
      "</cteCabecMsg></soap12:Header><soap12:Body><cteRetRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/cte/"
      "wsdl/CteRetRecepcao\"><retConsReciCTe xmlns=\"" + cte + "\" versao=\"3.00\"><tpAmb>2</tpAmb><nRec>351000000000001"
      "</nRec><cStat>104</cStat><!-- " + std::string(300, 'x') + " -->" + protCTe + protCTe +
      "</retConsReciCTe></cteRetRecepcaoResult></soap12:Body></soap12:Envelope>",
      // The result's element under the envelope's prefix and an outer default namespace.
      "<s:Envelope xmlns:s=\"" + s12 + "\" xmlns=\"urn:fora\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><s:Body>"
      "<r xml:lang=\"pt\" a:x=\"1\"><s:filho b:y=\"2\"><a:neto/><c:x xmlns:c=\"urn:c\" xmlns:a=\"urn:a2\">"
      "<a:d/><c:e a:z=\"3\"/></c:x></s:filho><sem xmlns=\"\"><z/></sem><![CDATA[<cru>&]]></r></s:Body></s:Envelope>",
      // A prefix declared twice outside, used first through an attribute; an unused one beside it.
      "<p:a xmlns:p=\"urn:1\" xmlns:q=\"urn:q\"><p:b xmlns:p=\"urn:2\"><x p:k=\"v\"><p:y/></x></p:b></p:a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><mdfe:retConsReciMDFe xmlns:mdfe=\"http://www.portalfiscal.inf."
      "br/mdfe\"><mdfe:protMDFe><mdfe:infProt><mdfe:xMotivo>Autoriza\xE7\xE3o</mdfe:xMotivo></mdfe:infProt>"
      "</mdfe:protMDFe></mdfe:retConsReciMDFe>",
  };
  for (const auto& texto : documentos) {
    const Document doc = Document::parse(texto);
    const std::string antes = doc.toString();
    XPath xp(doc);
    const NodeList elementos = xp.select("//*");
    ASSERT_GT(elementos.size(), 3u);
    for (Node e : elementos)
      for (bool todas : {false, true}) EXPECT_EQ(e.xml(todas), escritaDaCopia(e.get(), todas)) << e.name() << todas;
    EXPECT_EQ(doc.toString(), antes);
  }
}

TEST(XPath, NamespacesValuesAndErrors) {
  auto doc = Document::parse(
      "<?xml version=\"1.0\"?><!-- c --><n:a xmlns:n=\"urn:n\" id=\"7\"><n:b>1</n:b><n:b>2</n:b><c/></n:a>");
  XPath xp(doc);
  xp.registerNamespace("k", "urn:n");
  EXPECT_EQ(xp.select("/k:a/k:b").size(), 2u);
  EXPECT_TRUE(xp.select("/a/b").empty());  // names without prefix are in no namespace
  EXPECT_FALSE(xp.selectFirst("//nothing"));
  EXPECT_EQ(xp.evaluateString("string(/k:a/k:b[2])"), "2");
  EXPECT_EQ(xp.evaluateNumber("count(//k:b)"), 2);
  EXPECT_TRUE(xp.evaluateBoolean("/k:a/@id = 7"));
  EXPECT_EQ(xp.selectFirst("//*[local-name()='b']").text(), "1");
  Node ctx = xp.selectFirst("/k:a");
  EXPECT_EQ(xp.select("k:b", ctx).size(), 2u);
  auto ns = xp.select("/k:a/namespace::*");
  ASSERT_GE(ns.size(), 1u);
  bool found = false;
  for (Node n : ns)
    if (n.name() == "xmlns:n" && n.text() == "urn:n") found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(xp.selectFirst("/k:a/namespace::n").text(), "urn:n");
  EXPECT_THROW(xp.select("/k:a["), XmlError);
  EXPECT_THROW(xp.select("count(/k:a)"), XmlError);
  EXPECT_THROW(xp.select("/zz:a"), XmlError);
  EXPECT_THROW(xp.setNamespaces("xmlns:a=unquoted"), XmlError);
  auto decl = parseNamespaceDeclarations(" xmlns='urn:d'  xmlns:x=\"urn:x\" ");
  ASSERT_EQ(decl.size(), 2u);
  EXPECT_EQ(decl[0], (std::pair<std::string, std::string>{"", "urn:d"}));
  EXPECT_EQ(decl[1], (std::pair<std::string, std::string>{"x", "urn:x"}));
}

TEST(XmlDocument, Canonicalization) {
  auto doc = Document::parse(
      "<r xmlns=\"urn:r\" xmlns:u=\"urn:unused\"><s  b=\"2\" a=\"1\"><!--c--><t/></s></r>");
  Node s = doc.root().firstChild();
  EXPECT_EQ(canonicalize(doc, s), "<s xmlns=\"urn:r\" xmlns:u=\"urn:unused\" a=\"1\" b=\"2\"><t></t></s>");
  EXPECT_EQ(canonicalize(doc, s, C14NMethod::Exclusive10), "<s xmlns=\"urn:r\" a=\"1\" b=\"2\"><t></t></s>");
  EXPECT_EQ(canonicalize(doc, s, C14NMethod::Inclusive10, true),
            "<s xmlns=\"urn:r\" xmlns:u=\"urn:unused\" a=\"1\" b=\"2\"><!--c--><t></t></s>");
  EXPECT_EQ(canonicalize(doc),
            "<r xmlns=\"urn:r\" xmlns:u=\"urn:unused\"><s a=\"1\" b=\"2\"><t></t></s></r>");
}

namespace {

const char* kMainXsd =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:t\" targetNamespace=\"urn:t\" "
    "elementFormDefault=\"qualified\">"
    "<xs:include schemaLocation=\"sub/types.xsd\"/>"
    "<xs:element name=\"doc\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"code\" type=\"tCode\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

std::string typesXsd(const std::string& pattern) {
  return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
         "<xs:simpleType name=\"tCode\"><xs:restriction base=\"xs:string\"><xs:pattern value=\"" +
         pattern + "\"/></xs:restriction></xs:simpleType></xs:schema>";
}

}  // namespace

TEST(SchemaCache, ResolvesRelativeIncludesCollectsEveryErrorAndReloadsChangedFiles) {
  TempDir dir;
  fs::path folder = dir / "schemas com espaço";
  fs::create_directories(folder / "sub");
  fb::writeFileAtomic(folder / "main v1.xsd", kMainXsd);
  fb::writeFileAtomic(folder / "sub/types.xsd", typesXsd("[0-9]{2}"));
  fs::path cwd = fs::current_path();

  auto& cache = SchemaCache::instance();
  cache.setRecheckInterval(std::chrono::milliseconds(0));
  auto schema = cache.get(folder / "main v1.xsd");
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(schema->targetNamespace(), "urn:t");
  EXPECT_EQ(schema->files().size(), 2u);
  EXPECT_EQ(cache.get(folder / "main v1.xsd"), schema);  // cached

  auto doc = Document::parse("<doc xmlns=\"urn:t\">\n<code>12</code>\n<code>x</code>\n<code>123</code>\n</doc>");
  auto errors = schema->validate(doc);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].line, 3);
  EXPECT_NE(errors[0].message.find("'x'"), std::string::npos) << errors[0].message;
  EXPECT_EQ(errors[1].line, 4);
  EXPECT_TRUE(schema->validate(Document::parse("<doc xmlns=\"urn:t\"><code>12</code></doc>")).empty());

  // A change to an included file is seen at the next lookup; the old schema stays usable.
  fb::writeFileAtomic(folder / "sub/types.xsd", typesXsd("[a-z]"));
  auto reloaded = cache.get(folder / "main v1.xsd");
  EXPECT_NE(reloaded, schema);
  EXPECT_EQ(reloaded->validate(doc).size(), 2u);  // now "12" and "123" fail, "x" passes
  EXPECT_EQ(schema->validate(doc).size(), 2u);

  EXPECT_THROW(cache.get(folder / "missing.xsd"), XmlError);
  EXPECT_THROW(cache.get({{"urn:other", folder / "main v1.xsd"}}), XmlError);
}

TEST(SchemaCache, BrokenSchemasAndRemoteReferencesFailWithTheirMessages) {
  TempDir dir;
  fb::writeFileAtomic(dir / "broken.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element/>");
  fb::writeFileAtomic(dir / "remote.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                      "<xs:include schemaLocation=\"http://127.0.0.1:1/x.xsd\"/>"
                      "<xs:element name=\"a\" type=\"remoteType\"/></xs:schema>");
  for (const char* name : {"broken.xsd", "remote.xsd"}) {
    try {
      SchemaCache::instance().get(dir / name);
      FAIL() << name;
    } catch (const XmlError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// Some official packages declare occurrence bounds on a top-level element, which XSD forbids:
// such a package is compiled without them (its files left as they are) and said once; a package
// that fails for any other reason as well keeps its first failure.
TEST(SchemaCache, APackageFailingOnlyForBoundsOnGlobalElementsCompilesRepairedAndIsSaidOnce) {
  TempDir dir;
  const std::string parte =
      "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:r\" "
      "xmlns=\"urn:r\" elementFormDefault=\"qualified\"><xs:element name=\"nota\" type=\"xs:int\"\n"
      "  minOccurs=\"1\" maxOccurs=\"1\"/><xs:complexType name=\"t\"><xs:sequence>"
      "<xs:element name=\"v\" type=\"xs:int\" minOccurs=\"0\" maxOccurs=\"2\"/></xs:sequence></xs:complexType>"
      "<xs:element name=\"lista\" type=\"t\"/></xs:schema>";
  fb::writeFileAtomic(dir / "parte.xsd", parte);
  fb::writeFileAtomic(dir / "pacote.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:r\">"
                      "<xs:include schemaLocation=\"parte.xsd\"/></xs:schema>");
  fb::writeFileAtomic(dir / "outro.xsd", fb::replaceAll(parte, "type=\"t\"", "type=\"naoExiste\""));

  std::vector<std::string> avisos;
  SchemaCache::setNoticeHandler([&](const std::string& l) { avisos.push_back(l); });
  auto& cache = SchemaCache::instance();
  auto schema = cache.get(dir / "pacote.xsd");
  EXPECT_TRUE(schema->validate(Document::parse("<nota xmlns=\"urn:r\">7</nota>")).empty());
  EXPECT_EQ(schema->validate(Document::parse("<nota xmlns=\"urn:r\">x</nota>")).size(), 1u);
  // The local bounds stay.
  EXPECT_EQ(schema->validate(Document::parse("<lista xmlns=\"urn:r\"><v>1</v><v>2</v><v>3</v></lista>")).size(), 1u);
  EXPECT_EQ(fb::readFile(dir / "parte.xsd"), parte);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_NE(avisos[0].find("parte.xsd"), std::string::npos) << avisos[0];
  EXPECT_NE(avisos[0].find("minOccurs/maxOccurs"), std::string::npos) << avisos[0];
  cache.clear();
  EXPECT_TRUE(cache.get(dir / "pacote.xsd")->validate(Document::parse("<nota xmlns=\"urn:r\">7</nota>")).empty());
  EXPECT_EQ(avisos.size(), 1u) << "said once";

  try {
    cache.get(dir / "outro.xsd");
    ADD_FAILURE() << "compiled";
  } catch (const XmlError& e) {
    EXPECT_NE(std::string(e.what()).find("minOccurs"), std::string::npos) << e.what();
  }
  EXPECT_EQ(avisos.size(), 1u);
  SchemaCache::setNoticeHandler({});
}

TEST(SchemaCache, SeveralNamespacesAndThreads) {
  TempDir dir;
  fb::writeFileAtomic(dir / "a.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:a\">"
                      "<xs:element name=\"a\" type=\"xs:int\"/></xs:schema>");
  fb::writeFileAtomic(dir / "b.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:b\">"
                      "<xs:element name=\"b\" type=\"xs:date\"/></xs:schema>");
  auto both = SchemaCache::instance().get({{"urn:a", dir / "a.xsd"}, {"urn:b", dir / "b.xsd"}});
  EXPECT_TRUE(both->validate(Document::parse("<a xmlns=\"urn:a\">5</a>")).empty());
  EXPECT_TRUE(both->validate(Document::parse("<b xmlns=\"urn:b\">2024-01-31</b>")).empty());
  EXPECT_EQ(both->validate(Document::parse("<b xmlns=\"urn:b\">31/01/2024</b>")).size(), 1u);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto s = SchemaCache::instance().get({{"urn:a", dir / "a.xsd"}, {"urn:b", dir / "b.xsd"}});
        auto doc = Document::parse("<a xmlns=\"urn:a\">" + std::string(t % 2 ? "x" : "1") + "</a>");
        if (s->validate(doc).size() != (t % 2 ? 1u : 0u)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(ParsedFileCache, EachCallerGetsItsOwnCopyAndChangedFilesAreReadAgain) {
  TempDir dir;
  fb::writeFileAtomic(dir / "t.xsd", "<a/>");
  auto& cache = ParsedFileCache::instance();
  Document first = cache.get(dir / "t.xsd");
  first.root().appendElement("mine");  // a copy: the next caller does not see it
  EXPECT_EQ(cache.get(dir / "t.xsd").toString(), "<a/>");
  fb::writeFileAtomic(dir / "t.xsd", "<b>changed</b>");
  EXPECT_EQ(cache.get(dir / "t.xsd").root().localName(), "b");
  EXPECT_THROW(cache.get(dir / "missing.xsd"), XmlError);
}
