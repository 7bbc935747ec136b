#include "fiscal/nfse/NFSeEngine.h"

#include "common/Encoding.h"
#include "common/xml/CDataSections.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <locale>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace fb::nfse;

namespace {

// A loopback listener that counts the connections made to it.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++hits_;
            ::close(c);
          }
        }
      }
    });
  }
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  std::thread thread_;
};

const char* kSoap11 =
    R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Header/>)"
    R"(<soap:Body><r:Resposta xmlns:r="urn:r"><r:Numero>7</r:Numero></r:Resposta><Outro/></soap:Body></soap:Envelope>)";
const char* kSoap12 =
    R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body>)"
    R"(<Resposta xmlns="urn:r"><Numero>7</Numero></Resposta></env:Body></env:Envelope>)";

}  // namespace

TEST(NFSeXml, LerValorXPathObterElementoRaizObterXmlTag) {
  std::string value = "lixo";
  EXPECT_FALSE(LerValorXPath("isto não é xml", "//a", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(LerValorXPath("<a><b>1</b></a>", "//c", value));
  EXPECT_TRUE(LerValorXPath(R"(<a xmlns="urn:x"><b>1<c>2</c></b></a>)", "//*[local-name()='b']", value));
  EXPECT_EQ(value, "12");
  EXPECT_TRUE(LerValorXPath(R"(<a><b id="9"/></a>)", "//b/@id", value));
  EXPECT_EQ(value, "9");

  EXPECT_EQ(ObterElementoRaiz("<?xml version=\"1.0\"?>\n<!-- c --><a x=\"1\"><b/></a>"), "<a x=\"1\"><b/></a>");
  EXPECT_THROW(ObterElementoRaiz("<a>"), fb::engine::Exception);

  EXPECT_EQ(ObterXmlTag(R"(<n:a xmlns:n="urn:n"><n:Nfse><n:Numero>1</n:Numero></n:Nfse></n:a>)", "Nfse"),
            R"(<n:Nfse xmlns:n="urn:n"><n:Numero>1</n:Numero></n:Nfse>)");
  EXPECT_EQ(ObterXmlTag("<a><Nfse>1</Nfse></a>", "Nfse"), "<Nfse>1</Nfse>");
  EXPECT_EQ(ObterXmlTag("<a><Nfse>1</Nfse></a>", "Rps"), "");
}

// A value from a reply selects exactly its element, whatever quotes it holds: spliced between
// quotes, each of these would break the query or select another element.
TEST(NFSeXml, LiteralXPathAndFormatarXPathSelectExactlyTheValue) {
  const std::vector<std::string> valores = {"simples", "d'Avila", "diz \"oi\"", "a'b\"c", "'\"", "x\" or \"1\"=\"1"};
  std::string xml = "<r>";
  for (std::size_t i = 0; i < valores.size(); ++i)
    xml += "<e n=\"" + EscaparXml(valores[i]) + "\">" + std::to_string(i) + "</e>";
  xml += "<e n=\"\">vazio</e></r>";
  for (std::size_t i = 0; i < valores.size(); ++i) {
    SCOPED_TRACE(valores[i]);
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    ASSERT_TRUE(doc.SelectNodes("//e[@n=" + LiteralXPath(valores[i]) + "]"));
    ASSERT_EQ(doc.GetNodeList().size(), 1u);
    EXPECT_EQ(doc.GetNodeList()[0].text(), std::to_string(i));
    // The same through a selection written with quoted and bare places.
    for (const char* modelo : {"//e[@n=\"%s\"]", "//e[@n='%s']", "//e[@n=%s]"}) {
      ASSERT_TRUE(doc.SelectNodes(FormatarXPath(modelo, {valores[i]}))) << modelo;
      ASSERT_EQ(doc.GetNodeList().size(), 1u) << modelo;
      EXPECT_EQ(doc.GetNodeList()[0].text(), std::to_string(i));
    }
  }
  EXPECT_EQ(LiteralXPath(""), "''");
  EXPECT_EQ(LiteralXPath("a'b\"c"), "concat('a',\"'\",'b\"c')");
  EXPECT_EQ(FormatarXPath("//a[b=\"%s\" and c=%s]", {"1", "2", "extra"}), "//a[b='1' and c='2']");
  EXPECT_EQ(FormatarXPath("//a[contains(b,'%')]", {}), "//a[contains(b,'%')]");
  EXPECT_THROW(FormatarXPath("//a[b=\"%s\" and c=\"%s\"]", {"1"}), EqbkNFSeException);
}

TEST(NFSeXml, ExtrairCorpoSoapUnwrapsBothVersionsAndFallsBackOnBrokenText) {
  EXPECT_EQ(ExtrairCorpoSoap(kSoap11), R"(<r:Resposta xmlns:r="urn:r"><r:Numero>7</r:Numero></r:Resposta>)");
  EXPECT_EQ(ExtrairCorpoSoap(kSoap12), R"(<Resposta xmlns="urn:r"><Numero>7</Numero></Resposta>)");
  const std::string emptyBody = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body/></s:Envelope>)";
  EXPECT_EQ(ExtrairCorpoSoap(emptyBody), emptyBody);
  EXPECT_EQ(ExtrairCorpoSoap("<Resposta>1</Resposta>"), "<Resposta>1</Resposta>");
  EXPECT_EQ(ExtrairCorpoSoap("erro 500 <b>"), "erro 500 <b>");
  EXPECT_EQ(ExtrairCorpoSoap("<x><Nota></Nota>"), "<x><Nota></Nota>");

  const std::string broken = "<Retorno><Nota>123 & 456</Nota></Retorno>";
  try {
    ExtrairCorpoSoap(broken);
    ADD_FAILURE() << "a broken authorised note must raise";
  } catch (const EqbkNFSeAutorizadaXmlInvalidoException& e) {
    EXPECT_EQ(e.message(), broken);
  }
}

namespace {

// The body as it was cut when the whole text was parsed at once.
std::string corpoLidoInteiro(const std::string& aTexto) {
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(aTexto);
  } catch (const fb::xml::XmlError&) {
    return aTexto;
  }
  const std::string ns = doc.root().namespaceUri();
  if (ns.empty()) return aTexto;
  fb::xml::XPath xpath(doc);
  xpath.registerNamespace("soap", ns);
  fb::xml::Node body = xpath.selectFirst("./soap:Envelope/soap:Body/*");
  return body ? body.xml() : aTexto;
}

}  // namespace

TEST(NFSeXml, TheBodyReadInPiecesIsTheOneTheWholeParseCut) {
  const std::string env = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" xmlns:r="urn:r">)";
  const std::string fim = "</s:Envelope>";
  const std::size_t limite = 10000000;  // the parser's bound on one text node, comment or CDATA
  auto corpo = [&](const std::string& dentro) { return env + "<s:Body>" + dentro + "</s:Body>" + fim; };
  std::string profundo;
  for (int i = 0; i < 100000; ++i) profundo += "<a>";
  const std::string acentos = [] {
    std::string t;
    for (int i = 0; i < 1500000; ++i) t += "ção";  // 7.5 MB, characters across every piece's edge
    return t;
  }();
  const std::vector<std::string> textos = {
      corpo("<r:Resposta a=\"1 &amp; 2\"><r:T>a &lt;b&gt; ção<![CDATA[<x/>]]><!--c--></r:T></r:Resposta>"),
      env + "<s:Header><h>1</h></s:Header><s:Body/><s:Body><r:Segundo/></s:Body>" + fim,
      "\xEF\xBB\xBF" + corpo("<r:Bom/>"),
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + corpo("<r:Latin>\xE7\xE3o</r:Latin>"),
      corpo("<r:Resposta><return></return></r:Resposta>"),
      corpo("<r:Resposta>"),
      corpo(profundo),
      "<!DOCTYPE html><html><body>erro</body></html>",
      "",
      "  ",
      corpo("<r:R>" + acentos + "</r:R>"),
      corpo("<r:R>" + std::string(limite - 100, 'x') + "</r:R>"),
      corpo("<r:R>&lt;m&gt;" + std::string(limite + 1, 'x') + "&lt;/m&gt;</r:R>"),
      corpo("<r:R><!--" + std::string(limite + 1, 'x') + "--></r:R>"),
      corpo("<r:R><![CDATA[" + std::string(limite + 1, 'x') + "]]></r:R>"),
      corpo("<r:R>" + std::string(limite + 1, 'x') + "</r:R>"),
      corpo("<r:R a=\"" + std::string(limite / 2, 'x') + "\" b=\"" + std::string(limite / 2, 'y') + "\"/>"),
  };
  for (const std::string& t : textos) {
    SCOPED_TRACE(t.substr(0, 160));
    const std::string esperado = corpoLidoInteiro(t);
    EXPECT_EQ(ExtrairCorpoSoap(t), esperado);
    const std::optional<std::string> corte = fb::engine::CortarCorpoSoap(t);
    EXPECT_EQ(corte.has_value(), esperado != t);
  }
  // The cut bodies themselves. A text node past libxml2's 10 MB bound is cut with its body within
  // the large-text limit, and leaves the reply whole over it.
  EXPECT_EQ(ExtrairCorpoSoap(textos[1]), R"(<r:Segundo xmlns:r="urn:r"/>)");
  EXPECT_EQ(ExtrairCorpoSoap(textos[3]), R"(<r:Latin xmlns:r="urn:r">ção</r:Latin>)");
  EXPECT_TRUE(fb::engine::CortarCorpoSoap(textos[12]) ==
              R"(<r:R xmlns:r="urn:r">&lt;m&gt;)" + std::string(limite + 1, 'x') + "&lt;/m&gt;</r:R>");
  const std::size_t limiteGrande = fb::xml::largeTextLimit();
  fb::xml::setLargeTextLimit(limite);
  EXPECT_FALSE(fb::engine::CortarCorpoSoap(textos[12]).has_value());
  fb::xml::setLargeTextLimit(limiteGrande);
  EXPECT_EQ(fb::engine::CortarCorpoSoap(textos[11]),
            R"(<r:R xmlns:r="urn:r">)" + std::string(limite - 100, 'x') + "</r:R>");
}

TEST(NFSeXml, RemoverNamespacesDropsPrefixesAndNeverReadsOutside) {
  EXPECT_EQ(RemoverNamespaces(R"(<?xml version="1.0"?><p:a xmlns:p="urn:p" xmlns:q="urn:q" q:id="1">)"
                              R"(<p:b>t</p:b><!--c--><c xmlns="urn:c">u</c></p:a>)"),
            R"(<a id="1"><b>t</b><!--c--><c>u</c></a>)");
  EXPECT_EQ(RemoverNamespaces("<a><b></a>"), "<a><b></a>");

  TempDir dir;
  std::ofstream(dir / "segredo.txt") << "SEGREDO-LOCAL";
  LoopbackListener server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  const std::string hostile = "<!DOCTYPE a [<!ENTITY f SYSTEM \"file://" + (dir / "segredo.txt").string() +
                              "\"><!ENTITY h SYSTEM \"" + url + "\"><!ENTITY % d SYSTEM \"" + url + "d\"> %d;]>"
                              "<a><b>&f;</b><c>&h;</c></a>";
  const std::string result = RemoverNamespaces(hostile);
  EXPECT_EQ(result.find("SEGREDO-LOCAL"), std::string::npos) << result;
  const std::string withDtd = "<!DOCTYPE a SYSTEM \"" + url + "dtd\"><a>1</a>";
  RemoverNamespaces(withDtd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.hits(), 0);
}

// Written from the tree, an element reads as the transform of its own text reads: namespaces,
// prefixes and CDATA marks gone, every text and attribute escaped as the transform's output is,
// and the document it stands in left as it was.
TEST(NFSeXml, ElementoSemNamespacesIsTheTransformOfItsText) {
  struct Case {
    const char* doc;
    const char* xpath;
  } cases[] = {
      {R"(<?xml version="1.0"?><p:a xmlns:p="urn:p" xmlns:q="urn:q" q:id="1"><p:b>t</p:b><!--c--><c xmlns="urn:c">u</c></p:a>)",
       "/*"},
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><r xmlns=\"http://www.abrasf.org.br/nfse.xsd\""
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n  <CompNfse>\n    <Nfse versao=\"2.04\" xsi:schemaLocation=\"a b\""
       " xml:lang=\"pt\"><InfNfse Id=\"n1\"><Numero>1</Numero><Discriminacao>Manutenção &amp; suporte\r\n\tlinha &lt;2&gt; "
       "&#13;&#x1F600;</Discriminacao><Vazio/><Outro></Outro></InfNfse></Nfse>\n  </CompNfse>\n</r></s:Body></s:Envelope>",
       "//*[local-name()='CompNfse']"},
      {"<a xmlns=\"urn:a\"><b><![CDATA[x < y & ]]]]><![CDATA[> z]]>fim</b><c><![CDATA[]]></c></a>", "//*[local-name()='b']/.."},
      {"<a xmlns:t=\"urn:t\"><t:b v=\"1&#10;2&#9;3 &lt; &amp; &quot; '\" t:w=\"x\"><?pi algo?><!-- nota --></t:b></a>", "/*/*"},
      {"<a xmlns=\"urn:a\"><b xmlns=\"\"><c xmlns=\"urn:c\"><d/></c></b></a>", "//*[local-name()='b']"},
      // Two attributes of one local name: the transform's own way.
      {"<a xmlns:x=\"urn:x\"><b id=\"1\" x:id=\"2\">t</b></a>", "/*/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    fb::xml::Document doc = fb::xml::Document::parse(c.doc);
    const std::string antes = doc.toString();
    fb::xml::XPath xp(doc);
    const fb::xml::Node no = xp.selectFirst(c.xpath);
    ASSERT_TRUE(no);
    const std::string esperado = ObterElementoRaiz(RemoverNamespaces(no.xml(true)));
    EXPECT_EQ(fb::engine::ElementoSemNamespaces(no), esperado);
    std::string registro = "<Nfse>";
    fb::engine::AcrescentarElementoSemNamespaces(registro, no);
    EXPECT_EQ(registro, "<Nfse>" + esperado);
    EXPECT_EQ(doc.toString(), antes);
  }
}

TEST(NFSeXml, ExtrairCDataAndCorrigirTagsEscapadas) {
  struct Case {
    const char* in;
    const char* out;
  } cdata[] = {
      {"sem nada", "sem nada"},
      {"<a><![CDATA[<b>1</b>]]></a>", "<b>1</b>"},
      {"<a><![CDATA[<b>1</b>", "<b>1</b>"},
      {"<r>&lt;b&gt;1&lt;/b&gt;</r>", "<b>1</b>"},
      {"&lt;b&gt;x &amp;amp; y", "<b>x &amp; y"},
      // A wrapper's escaped message, with a prolog, a root closed by its own tag or a stray "&".
      {"<r>\n  &lt;?xml version=\"1.0\" encoding=\"utf-16\"?&gt;&lt;!-- c --&gt;&lt;m&gt;&lt;n&gt;1&lt;/n&gt;&lt;/m&gt;\n</r>",
       "<?xml version=\"1.0\" encoding=\"utf-16\"?><!-- c --><m><n>1</n></m>\n"},
      {"<r>&lt;m a=&quot;1&quot;/&gt;</r>", "<m a=\"1\"/>"},
      {"<r>&lt;m&gt;a &amp; b&lt;/m&gt;</r>", "<m>a & b</m>"},
      // A message of its own whose texts hold an escaped "<" is not cut there.
      {"<L><D>Pintura &amp; reparo &lt;urgente&gt; - Sao Joao</D><N>7</N></L>",
       "<L><D>Pintura &amp; reparo &lt;urgente&gt; - Sao Joao</D><N>7</N></L>"},
      {"<L><D>&lt;b&gt;Pintura&lt;/b&gt; e reparo</D></L>", "<L><D>&lt;b&gt;Pintura&lt;/b&gt; e reparo</D></L>"},
      {"<L><D>Servico &lt;b&gt;urgente&lt;/b&gt;</D><N>7</N></L>", "<L><D>Servico &lt;b&gt;urgente&lt;/b&gt;</D><N>7</N></L>"},
      {"<L d=\"a &lt; b\"><N>7</N></L>", "<L d=\"a &lt; b\"><N>7</N></L>"},
      // Not XML: read as before.
      {"Erro: &lt;campo&gt; inválido", "<campo> inválido"},
  };
  for (const auto& c : cdata) EXPECT_EQ(ExtrairCData(c.in), c.out) << c.in;
  // A message of its own holding a text or comment past the parser's default bound of 10 MB is
  // still one document: kept whole, not cut at its first escaped "<".
  const std::string grande = "<L><D>Pintura &lt;urgente&gt; - Sao Joao</D><!--" + std::string(11 << 20, 'x') +
                             "--><N>7</N></L>";
  EXPECT_TRUE(ExtrairCData(grande) == grande);

  EXPECT_EQ(CorrigirTagsEscapadas("", {"CompNfse"}), "");
  // The escaped CompNfse inside CDATA becomes real elements; the rest of the reply stays.
  const std::string reply =
      "<ConsultarNfseResposta><ListaNfse><![CDATA[&lt;CompNfse&gt;&lt;Nfse&gt;&lt;Numero&gt;1&lt;/Numero&gt;"
      "&lt;/Nfse&gt;&lt;/CompNfse&gt;]]></ListaNfse></ConsultarNfseResposta>";
  EXPECT_EQ(CorrigirTagsEscapadas(reply, {"CompNfse", "Nfse", "Numero"}),
            "<ConsultarNfseResposta><ListaNfse><CompNfse><Nfse><Numero>1</Numero></Nfse></CompNfse></ListaNfse>"
            "</ConsultarNfseResposta>");
  // The named elements are kept out of the unescaping of the rest, and come back whole inside it.
  EXPECT_EQ(CorrigirTagsEscapadas("<r>&lt;x&gt;<CompNfse>a &lt; b</CompNfse>&lt;/x&gt;</r>", {"CompNfse"}),
            "<x><CompNfse>a &lt; b</CompNfse></x>");
  EXPECT_THROW(CorrigirTagsEscapadas("<a>", {"a"}), fb::engine::Exception);
}

// A message the city wraps in CDATA is unwrapped only where the section is its element's whole
// content; a CDATA section inside a message (a note's Discriminacao) is the message's own text. A
// wrapped message holding "]]>" comes split into sections side by side, which are one text.
TEST(NFSeXml, ACDataInsideTheMessageIsNoWrapper) {
  const std::string nota = "<M><N>7</N><D><![CDATA[Pintura & reparo]]></D></M>";
  const std::string envelope = "<s:Envelope xmlns:s=\"urn:s\"><s:Header><h>1</h></s:Header><s:Body><R><Result>";
  const std::string fim = "</Result></R></s:Body></s:Envelope>";
  struct Case {
    std::string in, out;
  } casos[] = {
      // The message escaped, its Discriminacao a CDATA section.
      {envelope + "&lt;M&gt;&lt;N&gt;7&lt;/N&gt;&lt;D&gt;&lt;![CDATA[Pintura &amp; reparo]]&gt;&lt;/D&gt;&lt;/M&gt;" + fim,
       nota},
      // The message in one CDATA wrapper, whole, with blanks around it.
      {envelope + "\n <![CDATA[<M><N>7</N><D>Pintura</D></M>]]>\n" + fim, "<M><N>7</N><D>Pintura</D></M>"},
      // The wrapper split where the message's own section ends.
      {envelope + "<![CDATA[<M><N>7</N><D><![CDATA[Pintura & reparo]]]]><![CDATA[></D></M>]]>" + fim, nota},
      // A wrapper among a request's parameters, beside its header.
      {"<Op><cabec>1</cabec><dados><![CDATA[<M/>]]></dados></Op>", "<M/>"},
      // The message itself, in the body or bare: its section stays.
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R>" + nota + "</R></s:Body></s:Envelope>",
       "<s:Envelope xmlns:s=\"urn:s\"><s:Body><R>" + nota + "</R></s:Body></s:Envelope>"},
      {nota, nota},
      {"<M><D><![CDATA[Servico <b>x</b>]]></D><N>7</N></M>", "<M><D><![CDATA[Servico <b>x</b>]]></D><N>7</N></M>"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ExtrairCData(c.in), c.out) << c.in;
    fb::xml::Document::parse(ExtrairCData(c.in));  // the message is XML as it comes
  }
  // The note's text is what its section holds.
  const fb::xml::Document doc = fb::xml::Document::parse(ExtrairCData(casos[2].in));
  EXPECT_EQ(fb::xml::XPath(doc).evaluateString("string(/M/D)"), "Pintura & reparo");
  // Written as a city writes a wrapped message holding a section, it comes back whole.
  EXPECT_EQ(ExtrairCData("<Result>" + fb::xml::cdataSections(nota) + "</Result>"), nota);
}

TEST(NFSeText, EscapingAndEntities) {
  EXPECT_EQ(EscaparXml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  EXPECT_EQ(DesescaparXml("&apos;&quot;&gt;&lt;&amp;&bull;"), "'\"><&•");
  EXPECT_EQ(DesescaparXml("&amp;lt;"), "&lt;");
  // Each entity is taken once, as if each were replaced in turn; the bullet after the ampersand.
  EXPECT_EQ(DesescaparXml("&amp;amp;gt; &amp;bull; &amp;amp;bull; &&lt;&bull &lt"), "&amp;gt; • &amp;bull; &<&bull &lt");
  EXPECT_EQ(DesescaparXml(EscaparXml("x & <y>")), "x & <y>");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&#65;b", "aAb"},
      {"&#150;", "–"},
      {"&#233;", "é"},
      {"&#8364;", "€"},
      {"&#128512;", "😀"},
      {"&amp;lt; &lt;&gt;&quot;&nbsp;x", "&lt; <>\" x"},
      {"&#1; &#55296; &#1114112;", "&#1; &#55296; &#1114112;"},
      {"&copy; & &# &#12 &#x41; &#;", "&copy; & &# &#12 &#x41; &#;"},
      {"fim&", "fim&"},
      {"fim&#", "fim&#"},
      {"fim&#9", "fim&#9"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodificarEntidades(c.in), c.out) << c.in;

  // A bare "&" is escaped, once; what a CDATA section holds is its own text and stays.
  EXPECT_EQ(fb::engine::EscaparEComerciaisSoltos("<a>P & Q &amp; R<![CDATA[S & T]]>U & V</a>"),
            "<a>P &amp; Q &amp; R<![CDATA[S & T]]>U &amp; V</a>");
  EXPECT_EQ(fb::engine::EscaparEComerciaisSoltos(std::string("<a><![CDATA[S & T]]></a>")), "<a><![CDATA[S & T]]></a>");
}

TEST(NFSeText, LerParametroExtra) {
  struct Case {
    const char* extras;
    const char* name;
    const char* value;
  } cases[] = {
      {"Usuario=ana;Senha=abc def", "Senha", "abc def"},
      {"usuario=ana;SENHA=x=y", "senha", "x=y"},
      {"\"Token=a;b\";Outro=1", "Token", "a;b"},
      {"Chave=ÿ-valor", "Chave", "ÿ-valor"},
      {"A=1;A=2", "A", "1"},
      {"Senha=", "Senha", ""},
      {"Usuario=ana", "Senha", ""},
      {"", "Senha", ""},
  };
  for (const auto& c : cases) {
    std::string v = "lixo";
    LerParametroExtra(c.extras, c.name, false, v);
    EXPECT_EQ(v, c.value) << c.extras;
  }
  std::string v;
  try {
    LerParametroExtra("Usuario=ana", "Senha", true, v);
    ADD_FAILURE();
  } catch (const EqbkNFSeCheckParams& e) {
    EXPECT_STREQ(e.what(), "Parâmetro Extra \"Senha\" não possui valor");
  }
}

// The Extras items read without a value while a caller that passes none is listening, and those a
// failure's message names (whole words, any letter case; the item found in a longer word is not).
TEST(NFSeText, ExtrasReadWithoutAValueAndNamedInAMessage) {
  std::string v;
  LerParametroExtra("", "Login", false, v);  // nobody listening: nothing kept
  fb::engine::ExtrasNaoInformados fora;
  {
    fb::engine::ExtrasNaoInformados dentro;
    for (const char* nome : {"Login", "Senha", "HashSenha", "login", "Delimitador"})
      LerParametroExtra("Senha= ;Delimitador=|", nome, false, v);
    EXPECT_EQ(dentro.Nomes(), (std::vector<std::string>{"Login", "Senha", "HashSenha"}));
    const struct {
      const char* mensagem;
      std::vector<std::string> nomeados;
    } casos[] = {
        {"Parâmetros login e senha são obrigatórios", {"Login", "Senha"}},
        {"É necessário informar o parâmetro extra Login=XXXXXX;Senha=XXXXXXX", {"Login", "Senha"}},
        {"Informe a HashSenha", {"HashSenha"}},
        {"Não foi possível conectar ao servidor", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(dentro.NomeadosEm(c.mensagem), c.nomeados) << c.mensagem;
  }
  EXPECT_TRUE(fora.Nomes().empty());
  LerParametroExtra("", "Token", false, v);
  EXPECT_EQ(fora.Nomes(), std::vector<std::string>{"Token"});
}

TEST(NFSeText, ChecksOfCityTx2AndAccents) {
  EXPECT_NO_THROW(ValidarMetodoCompativel("curitiba"));
  EXPECT_NO_THROW(ValidarMetodoCompativel("CONTAGEM"));
  try {
    ValidarMetodoCompativel("SAOPAULO");
    ADD_FAILURE();
  } catch (const EqbkNFSeException& e) {
    EXPECT_STREQ(e.what(), "O método utilizado não é compatível com SAOPAULO. Favor utilizar o componente ProxyNFSe ou Comandos.");
  }

  TempDir program;
  UsarPastaPrograma(program.path());
  std::ofstream(program / "nota.TX2") << "formato=tx2";
  EXPECT_TRUE(ValidarTx2("NOTA.tx2"));
  EXPECT_TRUE(ValidarTx2("formato=tx2\r\nINCLUIR\r\nArquivo=anexo.txt\r\nSALVAR"));
  try {
    ValidarTx2("formato=tx2 anexo.txt");
    ADD_FAILURE();
  } catch (const EqbkNFSeException& e) {
    EXPECT_STREQ(e.what(), "Arquivo TX2 não foi encontrado no caminho \"formato=tx2 anexo.txt\"");
  }
  try {
    ValidarTx2("INCLUIR\r\nSALVAR");
    ADD_FAILURE();
  } catch (const EqbkNFSeException& e) {
    EXPECT_STREQ(e.what(), "Conteúdo do Tx2 informado inválido.");
  }
  UsarPastaPrograma(std::filesystem::path());

  EXPECT_TRUE(ContemAcentoUtf8("JOSÍAS"));
  EXPECT_FALSE(ContemAcentoUtf8(fb::utf8ToWindows1252("JOSÍAS")));
  EXPECT_TRUE(ContemAcentoUtf8("Nº 1"));
  EXPECT_FALSE(ContemAcentoUtf8("sem acento • –"));
  EXPECT_TRUE(TextoVazio(" \t\r\n"));
  EXPECT_FALSE(TextoVazio(" x "));
}

TEST(NFSeText, TagsCountsFiltersAndPadding) {
  struct Tag {
    const char* text;
    const char* out;
  } tags[] = {
      {"<a><Nota>12</Nota></a>", "12"},
      {"<Nota>1</Nota><Nota>2</Nota>", "1"},
      {"<Nota>aberta", ""},
      {"sem abertura</Nota>", ""},
      {"</Nota><Nota>x", ""},
      {"<Nota id=\"1\">x</Nota>", ""},
  };
  for (const auto& t : tags) EXPECT_EQ(ExtrairConteudoTag("Nota", t.text), t.out) << t.text;

  EXPECT_EQ(ContarOcorrencias("aa", "aaaaa"), 2);
  EXPECT_EQ(ContarOcorrencias("", "abc"), 0);
  EXPECT_EQ(FiltrarCaracteres("12.345-6/ção", "0123456789ç"), "123456ç");

  EXPECT_EQ(PreencherTexto("123", 5, '0', true), "00123");
  EXPECT_EQ(PreencherTexto("123", 5, ' ', false), "123  ");
  EXPECT_EQ(PreencherTexto("ção", 5, '_', false), "ção__");
  EXPECT_EQ(PreencherTexto("123456", 5, '0', true), "123456");

  EXPECT_EQ(AjustarDocumentoCidade("FORTALEZA", "12345678901"), "CPF12345678901");
  EXPECT_EQ(AjustarDocumentoCidade("fortaleza", "12345678901"), "12345678901");
  EXPECT_EQ(AjustarDocumentoCidade("FORTALEZA", "12345678000190"), "12345678000190");
}

// Numbers and dates are read and written the same way whatever the program's global locale: these
// tests run under one that writes decimals with a comma.
class CommaLocale : public ::testing::Test {
 protected:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  void SetUp() override { previous = std::locale::global(std::locale(std::locale::classic(), new Comma)); }
  void TearDown() override { std::locale::global(previous); }
  std::locale previous;
};

TEST_F(CommaLocale, NumbersAndUrls) {

  EXPECT_EQ(RemoverMascaraNumero("00.123/4-5"), "12345");
  EXPECT_EQ(RemoverMascaraNumero("2.147.483.647"), "2147483647");
  for (const char* bad : {"2147483648", "12a", "", "./-", "1 2"}) EXPECT_THROW(RemoverMascaraNumero(bad), EConvertError) << bad;

  EXPECT_DOUBLE_EQ(TextoParaValor("12.5"), 12.5);
  EXPECT_DOUBLE_EQ(TextoParaValor("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(TextoParaValor("-0.25"), -0.25);
  for (const char* bad : {"1.234,5", "abc", ""}) EXPECT_THROW(TextoParaValor(bad), EConvertError) << bad;
  EXPECT_EQ(ValorParaTexto(1234.5), "1234.50");
  EXPECT_EQ(ValorParaTexto(-2.5), "-2.50");

  struct Url {
    const char* in;
    const char* out;
  } urls[] = {
      {" ", "+"},
      {"é", "%c3%a9"},
      {"aZ9!()*-.\\_~", "aZ9!()*-.\\_~"},
      {"a/b?c=d&e'", "a%2fb%3fc%3dd%26e%27"},
      {"€", "%e2%82%ac"},
      {"😀", "%f0%9f%98%80"},
  };
  for (const auto& u : urls) EXPECT_EQ(CodificarUrl(u.in), u.out) << u.in;
}

TEST_F(CommaLocale, XsdDateTimeToDateTimeAndConverterData) {
  struct Case {
    const char* in;
    fb::DateTime out;
  } cases[] = {
      {"2012-05-01T10:20:30.5", {2012, 5, 1, 10, 20, 30, 500}},
      {"2012-05-01T10:20:30-03:00", {2012, 5, 1, 10, 20, 30, 0}},
      {"2012-05-01T10:20:30.012Z", {2012, 5, 1, 10, 20, 30, 12}},
      {"2012-05-01T10:20:30.1234567", {2012, 5, 1, 10, 20, 30, 123}},
      {"-2012-05-01T10:20:30", {2012, 5, 1, 10, 20, 30, 0}},
      {"01/05/2012 10:20:30", {2012, 5, 1, 10, 20, 30, 0}},
      {"2012-05-01", {2012, 5, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(XsdDateTimeToDateTime(c.in), c.out) << c.in;

  for (const char* bad : {"", "-", "1", "12", "2012-13-01T00:00:00", "2012-02-30", "x", "99999999999-01-01"}) {
    try {
      XsdDateTimeToDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EqbkNFSeException& e) {
      EXPECT_STREQ(e.what(), "xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
    }
  }

  EXPECT_EQ(ConverterData("01/05/2012 10:20:30"), (fb::DateTime{2012, 5, 1, 10, 20, 30, 0}));
  EXPECT_EQ(ConverterData("2012-05-01T10:20:30.5-03:00"), (fb::DateTime{2012, 5, 1, 10, 20, 30, 500}));
  try {
    ConverterData("ontem");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Data especificada não pertence a nenhum formato conhecido");
  }
  EXPECT_EQ(FormatarDataXsd("2012-05-01T10:20:30", "dd/mm/yyyy hh:nn"), "01/05/2012 10:20");
}
