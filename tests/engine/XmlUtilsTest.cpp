/*
 * Checks the XML helpers of the engine: schema validation, XPath selection, and the routines that
 * trim, compact and normalize text. The validation tests share one signed NF-e and one signed
 * CT-e, made once for the suite and then only read; damaged copies supply the error cases. The
 * XPath tests run the same queries with and without indexed selection and compare the results,
 * then check what a failed query or load leaves behind. The text tests compare literal inputs with
 * literal outputs, and compaction with a slower line-by-line equivalent.
 */
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "tests/engine/SignedFixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace fb::engine;

namespace {

const std::string kSchemas = FISCO_SCHEMAS_DIR;

// Signing starts openssl and xmlsec1 as separate processes, so it is done once per suite rather
// than once per test. The tests share the static pointers and must leave the documents unchanged.
class SignedDocuments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new fixtures::Signer();
    // The signer must exist first, since both documents are signed with its key. When xmlsec1
    // fails, sign() records a failure and returns the unsigned template, so these strings are set
    // even then.
    nfe_ = new std::string(signer_->sign(fixtures::dataFile("nfe_v4.00.xml"), "infNFe"));
    cte_ = new std::string(signer_->sign(fixtures::dataFile("cte_v4.00.xml"), "infCte"));
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete nfe_;
    delete cte_;
  }
  static fixtures::Signer* signer_;
  static std::string* nfe_;
  static std::string* cte_;
};
fixtures::Signer* SignedDocuments::signer_ = nullptr;
std::string* SignedDocuments::nfe_ = nullptr;
std::string* SignedDocuments::cte_ = nullptr;

// The NF-e with three values its schema refuses.
std::string brokenNfe(const std::string& nfe) {
  // Each replacement swaps a whole element and keeps the text well formed, so the document still
  // loads and the schema alone refuses it. The searched text must match the template exactly: if
  // the template's CFOP were changed, that replacement would do nothing and the tests would count
  // two errors instead of three.
  std::string t = fb::replaceAll(nfe, "<cUF>35</cUF>", "<cUF>99</cUF>");
  t = fb::replaceAll(t, "<CFOP>5102</CFOP>", "<CFOP>51020</CFOP>");
  return fb::replaceAll(t, "<vNF>100.00</vNF>", "<vNF>100.001</vNF>");
}

}  // namespace

TEST_F(SignedDocuments, NfeAndCteValidateThroughTheWrapperAndBrokenCopiesReportEveryError) {
  // The element must be present and not empty. The second check alone would also pass for a
  // document with no DigestValue at all.
  ASSERT_NE(nfe_->find("<DigestValue>"), std::string::npos);
  ASSERT_EQ(nfe_->find("<DigestValue></DigestValue>"), std::string::npos) << "not signed";
  ASSERT_TRUE(signer_->verify(*nfe_, "infNFe"));

  struct Case {
    const std::string* xml;
    std::string ns, folder, xsd;
  };
  const Case cases[] = {
      {nfe_, "http://www.portalfiscal.inf.br/nfe", kSchemas + "/nfe/PL_009_V4", "nfe_v4.00.xsd"},
      {cte_, "http://www.portalfiscal.inf.br/cte", kSchemas + "/cte/PL_CTe_400", "cte_v4.00.xsd"},
  };
  for (const auto& c : cases) {
    // A fresh validator for each case keeps the schema of one document type out of the check of
    // the other.
    TqbkSchemaValidator v;
    v.SetSchemaFolder(c.folder);
    v.AddSchema(c.ns, c.xsd);  // relative to the schema folder
    v.LoadXML(*c.xml);
    EXPECT_EQ(v.GetErrorsText(), "") << c.xsd;
    std::vector<std::string> list;
    v.GetErrorList(list);
    EXPECT_TRUE(list.empty());
  }

  TqbkSchemaValidator v;
  v.SetSchemaFolder(kSchemas + "/nfe/PL_009_V4");
  v.AddSchema("http://www.portalfiscal.inf.br/nfe", "nfe_v4.00.xsd");
  // Schema errors do not make LoadXML throw; they are collected and read afterwards. The edits
  // also spoil the signature digest, yet three errors are expected, so the digest is no part of
  // this validation.
  v.LoadXML(brokenNfe(*nfe_));
  std::vector<std::string> list;
  v.GetErrorList(list);
  // An assertion that stops the test, because the lines below index the list. Each bad value must
  // give exactly one error, in document order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].find("cUF"), std::string::npos) << list[0];
  EXPECT_NE(list[1].find("CFOP"), std::string::npos) << list[1];
  EXPECT_NE(list[2].find("vNF"), std::string::npos) << list[2];
  // Every error ends with CRLF, the last one included.
  EXPECT_EQ(v.GetErrorsText(), list[0] + "\r\n" + list[1] + "\r\n" + list[2] + "\r\n");
}

TEST_F(SignedDocuments, ValidateSchemaRaisesTheFirstErrorAndHandsBackAll) {
  // The starting text shows that a successful call clears the output argument instead of leaving
  // or appending to it.
  std::string errors = "previous";
  ValidateSchema(*nfe_, "http://www.portalfiscal.inf.br/nfe", kSchemas + "/nfe/", "PL_009_V4", "nfe_v4.00.xsd", errors);
  EXPECT_EQ(errors, "");
  try {
    ValidateSchema(brokenNfe(*nfe_), "http://www.portalfiscal.inf.br/nfe", kSchemas + "/nfe/", "PL_009_V4",
                   "nfe_v4.00.xsd", errors);
    FAIL() << "no error";
  } catch (const EqbkException& e) {
    // The exception carries the first error alone, while the output argument, filled before the
    // throw, holds all three. Cutting at the first CRLF gives the part that the message must
    // repeat.
    std::string first = errors.substr(0, errors.find("\r\n"));
    EXPECT_EQ(e.message(), "O arquivo contém 1 ou mais erros na validação de esquema:\r\n" + first);
  }
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3);
  // A schema registered under a namespace that is not its own surfaces as XmlError, not as the
  // validation exception above.
  EXPECT_THROW(ValidateSchema(*nfe_, "urn:other", kSchemas + "/nfe/", "PL_009_V4", "nfe_v4.00.xsd", errors),
               fb::xml::XmlError);
}

TEST(TqbkSchemaValidator, FolderChecksAndDocumentsWithoutSchema) {
  TqbkSchemaValidator v;
  try {
    v.SetSchemaFolder("/nao/existe");
    FAIL();
  } catch (const EqbkException& e) {
    EXPECT_EQ(e.message(), "Invalid Schema Folder /nao/existe. Directory doesn´t exist.");
  }
  // A refused folder is not stored.
  EXPECT_EQ(v.GetSchemaFolder(), "");
  v.SetSchemaFolder(kSchemas + "/nfse/ABRASF/2.02/");
  // The trailing slash is dropped when the folder is stored.
  EXPECT_EQ(v.GetSchemaFolder(), kSchemas + "/nfse/ABRASF/2.02");
  v.LoadXML("<a/>");
  EXPECT_FALSE(v.IsValid());  // nothing to validate against is not "valid"
  EXPECT_THROW(v.AddSchema("urn:x", "missing.xsd"), fb::xml::XmlError);
}

// Indexed queries find what the whole query finds: positions among siblings under one or several
// parents (the nested Rps of a 2.x lot), a position in the whole set, paths up and down from the
// indexed node, positions past the end, and forms the index leaves to the whole query.
TEST(TqbkXPath, IndexedSelectionsFindWhatTheWholeQueryFinds) {
  // There are eight Rps in document order: three outer ones, each followed by its nested one, then
  // the two under Outra. So (...)[5] is the third outer Rps, (...)[8] is the one holding Numero 8,
  // and (...)[9] finds nothing.
  const std::string xml =
      "<L xmlns=\"urn:a\"><ListaRps>"
      "<Rps><Inf><Rps><Id><Numero>1</Numero></Id></Rps></Inf></Rps>"
      "<Rps><Inf><Rps><Id><Numero>2</Numero></Id></Rps></Inf></Rps>"
      "<Rps><Inf><Rps><Id><Numero>3</Numero></Id></Rps></Inf></Rps>"
      "</ListaRps><Outra><Rps><Id><Numero>9</Numero></Id></Rps><Rps><Id><Numero>8</Numero></Id></Rps></Outra>"
      "<x a=\"1\" b=\"2\"/></L>";
  // Without parentheses a position counts among the siblings of each parent: [1] matches the first
  // Rps of ListaRps, of each of the three Inf and of Outra, giving Numero 1, 2, 3 and 9. Numero 1
  // is reached through both the outer and the nested Rps but appears once, as XPath results are
  // sets.
  const char* const rps = "//*[local-name()=\"Rps\"]";
  const std::vector<std::string> consultas = {
      std::string(rps) + "[1]//*[local-name()=\"Numero\"]",  // first Rps under five parents
      std::string(rps) + "[2]//*[local-name()=\"Numero\"]",  // under ListaRps and Outra
      std::string(rps) + "[3]//*[local-name()=\"Numero\"]",  // under ListaRps only
      std::string(rps) + "[4]//*[local-name()=\"Numero\"]",  // past the end
      std::string("(") + rps + ")[1]//*[local-name()=\"Numero\"]",
      std::string("(") + rps + ")[5]",
      std::string("(") + rps + ")[8]/*/*",
      std::string("(") + rps + ")[9]",
      std::string("(") + rps + ")[0]",
      "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"][3]/*/*/../..",
      "//*[local-name()=\"Id\"]/ancestor::*[2]",  // an axis step: the whole query
      std::string(rps) + "[2]|//*[local-name()=\"x\"]",  // a union: the whole query
      "//*[local-name()=\"x\"]/@*[2]",  // an attribute step: the whole query
      "(//*[local-name()=\"x\"]/@*)[2]",
      "//*[local-name()=\"Numero\"][.=\"[2]\"]",  // a bracket inside quotes is no index
  };
  TqbkXPath inteiro, indexado;
  inteiro.LoadXML(xml);
  indexado.LoadXML(xml);
  indexado.SetIndexedSelections(true);
  // Nodes of two separate documents cannot be compared by identity, so their serialized text is
  // joined in order; a missing, extra or misplaced node changes the string.
  auto textos = [](const fb::xml::NodeList& nos) {
    std::string r;
    for (const fb::xml::Node& n : nos) r += n.xml() + ";";
    return r;
  };
  for (int volta = 0; volta < 2; ++volta)  // the second from the lists the first made
    for (const std::string& c : consultas) {
      SCOPED_TRACE(c);
      ASSERT_EQ(indexado.SelectNode(c), inteiro.SelectNode(c));
      EXPECT_EQ(indexado.GetNode() ? indexado.GetNode().xml() : "-", inteiro.GetNode() ? inteiro.GetNode().xml() : "-");
      ASSERT_EQ(indexado.SelectNodes(c), inteiro.SelectNodes(c));
      EXPECT_EQ(textos(indexado.GetNodeList()), textos(inteiro.GetNodeList()));
    }
  // A new document forgets the lists of the old one.
  indexado.LoadXML("<L><Rps><Numero>7</Numero></Rps></L>");
  // A list kept from the first document would lead to Numero 1 instead of 7.
  ASSERT_TRUE(indexado.SelectNode(std::string(rps) + "[1]//*[local-name()=\"Numero\"]"));
  EXPECT_EQ(indexado.GetNode().text(), "7");
}

TEST(TqbkXPath, QueriesKeepCurrentNodeAndList) {
  TqbkXPath x;
  x.LoadXML("<?xml version=\"1.0\"?><!-- prolog --><n:doc xmlns:n=\"urn:n\"><n:item>1</n:item><n:item>2</n:item></n:doc>");
  EXPECT_EQ(x.GetRootNode().localName(), "doc");
  // The prefix p exists for queries alone; it matches the document's n because both stand for
  // urn:n.
  x.SetSelectionNamespaces("xmlns:p='urn:n'");
  EXPECT_TRUE(x.SelectNode("/p:doc/p:item[2]"));
  EXPECT_EQ(x.GetNode().text(), "2");
  // A query that finds nothing clears the current node, so the item found before is not left
  // behind. The list behaves the same way below.
  EXPECT_FALSE(x.SelectNode("/p:doc/p:none"));
  EXPECT_FALSE(x.GetNode());
  EXPECT_TRUE(x.SelectNodes("//p:item"));
  EXPECT_EQ(x.GetNodeList().size(), 2u);
  EXPECT_FALSE(x.SelectNodes("//p:none"));
  EXPECT_TRUE(x.GetNodeList().empty());
  // The node refers to the document held by x, so the change shows up in GetXML.
  x.GetRootNode().firstChild().setText("um");
  EXPECT_EQ(x.GetXML(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- prolog -->\n<n:doc xmlns:n=\"urn:n\"><n:item>um</n:item>"
            "<n:item>2</n:item></n:doc>");

  try {
    x.LoadXML("<a>\n<b></a>");
    FAIL();
  } catch (const Exception& e) {
    // rfind with position 0 tests for a prefix. The message must also quote, in brackets, the line
    // where parsing failed, here the second.
    EXPECT_EQ(std::string(e.what()).rfind("could not load xml ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("[<b></a>]"), std::string::npos) << e.what();
  }
  EXPECT_EQ(x.GetXML(), "");  // a failed load leaves the document empty
  EXPECT_FALSE(x.GetRootNode());
  EXPECT_EQ(x.GetFileName(), "");
}

TEST(XmlTextRoutines, Table) {
  EXPECT_EQ(CompactXml("<a>\r\n    palavra\n</a>"), "<a> palavra</a>");
  // A lone CR ends a line just as LF does. A line that starts with text gets one space in front, a
  // line that starts with a tag gets none.
  EXPECT_EQ(TrimXmlLines("  <a>\n\tb \r</a>\n"), "<a>\r\n b\r\n</a>\r\n");
  EXPECT_EQ(CompactXml("<a>\t<b>x</b>\r\n</a>"), "<a><b>x</b></a>");
  std::string br = "a<br>b<br/>c<br />d<BR>";
  ReplaceBrTags(br);
  // Tag matching is case-sensitive, so <BR> stays; the CDATA removal below accepts either case.
  EXPECT_EQ(br, "a\nb\nc\nd<BR>");
  br = "a<br>b<br/>c<br />d";
  ReplaceBrTags(br, true);  // "<br>" alone
  EXPECT_EQ(br, "a\nb<br/>c<br />d");
  EXPECT_EQ(NormalizeXml("<a><b>", true), "<a>\n<b>");
  EXPECT_EQ(NormalizeXml("x<br/>y<br>z", true), " x<br/>y\nz");
  // An element holding just text stays on one line, other tags get a line each, and indentation is
  // removed.
  EXPECT_EQ(NormalizeXml("<a>\n  <b>1</b><c/></a>"), "<a>\n<b>1</b>\n<c/>\n</a>");
  EXPECT_EQ(NormalizeXml("<a><b>"), "<a>\n<b>");  // not well formed: the text as it stands
  EXPECT_EQ(RemoveCData("<x><![CDATA[1]]><![cdata[2]]></x>"), "<x>12</x>");
  EXPECT_EQ(RemoveMaskChars("12.345.678/0001-90"), "12345678000190");
  EXPECT_EQ(CountOccurrences("ab", "abxab"), 2);
  // Matches do not overlap: "aa" is counted at positions 0 and 2 of "aaaa", not at 1.
  EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
  EXPECT_EQ(CountOccurrences("", "abc"), 0);
  EXPECT_EQ(CountOccurrences("AB", "abxab"), 0);
  EXPECT_TRUE(IsValidXml("<a/>"));
  EXPECT_FALSE(IsValidXml("<a>"));
  EXPECT_FALSE(IsValidXml(""));
}

// The compaction made in one pass gives what the trimmed lines with their ends and tabs taken out
// give, for texts whose lines end in every way, start or end with blanks and control characters,
// hold tabs inside, or are empty.
TEST(XmlTextRoutines, CompactXmlIsTheTrimmedLinesWithoutEndsOrTabs) {
  // Builds the expected result the slow way, from TrimXmlLines with line ends and tabs filtered
  // out, so a change to the trimming rules must be matched in CompactXml.
  const auto porLinhas = [](std::string_view t) {
    std::string r;
    for (char c : TrimXmlLines(t))
      if (c != '\n' && c != '\r' && c != '\t') r += c;
    return r;
  };
  // The explicit length of 13 keeps the embedded NUL and what follows; without it the string would
  // end after "<a>".
  const std::string comNulo("<a>\0x</a>\x01\n y", 13);
  for (std::string_view t : std::initializer_list<std::string_view>{"", "\n", "\r\n\r\n", "<a/>", "  palavra  ", "<a>\n\r\n\rb\tc\t\n</a>",
                             "\t\tx\ty\t\t\ny", "<a>\n\n\n  </a>\r", "a\n\rb", "<a>\r\r\n<b>\x7f</b>",
                             "\xc3\xa7\t\xc3\xa3o\n<x>", std::string_view(comNulo)})
    EXPECT_EQ(CompactXml(t), porLinhas(t)) << "[" << t << "]";
  EXPECT_EQ(NormalizeOwnedXml(std::string("<a>\n  <b>1</b><c/></a>")), NormalizeXml("<a>\n  <b>1</b><c/></a>"));
  // Text already compacted, passed with the third argument set, must normalize to the same result
  // as the raw text.
  EXPECT_EQ(NormalizeOwnedXml(CompactXml("x<br/>y"), true, true), NormalizeXml("x<br/>y", true));
}
