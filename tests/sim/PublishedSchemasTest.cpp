// The published schemas as the stand-in's cities and the provider table use them: which file of a
// provider's folder checks a message, the repaired copies taking the place of published files,
// and the messages cut out of the requests that carry them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/xml/XmlDocument.h"
#include "tests/common/TempDir.h"
#include "tools/authority-sim/PublishedSchemas.h"

namespace fs = std::filesystem;

namespace {

std::string schema(const std::string& tns, const std::string& body) {
  return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" +
         (tns.empty() ? std::string() : " targetNamespace=\"" + tns + "\" xmlns=\"" + tns + "\"") +
         " elementFormDefault=\"qualified\">" + body + "</xs:schema>";
}

void gravar(const fs::path& arquivo, const std::string& texto) {
  fs::create_directories(arquivo.parent_path());
  fb::writeFileAtomic(arquivo, texto);
}

// A provider's folder as the municipal systems publish them: two versions of one message in two
// namespaces (the older reading its types from a file it imports and a chameleon file it
// includes), and a file whose import names a web address, repaired in the repairs folder.
class PublishedSchemasTest : public ::testing::Test {
 protected:
  static std::string tipos() {
    return schema("urn:p:tipos", "<xs:simpleType name=\"tsTipo\"><xs:restriction base=\"xs:string\"/></xs:simpleType>"
                                 "<xs:element name=\"Tipo\" type=\"tsTipo\"/>");
  }
  void SetUp() override {
    const fs::path v = tmp / "esquemas/nfse-provedores/P/v1";
    gravar(v / "envio_v02.xsd",
                        schema("urn:p:v02", "<xs:import namespace=\"urn:p:tipos\" schemaLocation=\"tipos.xsd\"/>"
                                            "<xs:include schemaLocation=\"interno.xsd\"/>"
                                            "<xs:element name=\"Envio\"><xs:complexType><xs:sequence>"
                                            "<xs:element name=\"Numero\" type=\"xs:int\"/></xs:sequence>"
                                            "</xs:complexType></xs:element>"));
    gravar(v / "envio_v03.xsd",
                        schema("urn:p:v03", "<xs:element name=\"Envio\"><xs:complexType><xs:sequence>"
                                            "<xs:element name=\"Lote\" type=\"xs:string\"/></xs:sequence>"
                                            "</xs:complexType></xs:element>"));
    gravar(v / "tipos.xsd", tipos());
    gravar(v / "interno.xsd", schema("", "<xs:element name=\"Interno\" type=\"xs:string\"/>"));
    const std::string web = fb::replaceAll(schema("urn:p:web", "<xs:import namespace=\"urn:p:tipos\" "
                                                               "schemaLocation=\"http://p.example/tipos.xsd\"/>"
                                                               "<xs:element name=\"Web\" type=\"t:tsTipo\"/>"),
                                           "<xs:schema ", "<xs:schema xmlns:t=\"urn:p:tipos\" ");
    gravar(tmp / "esquemas/nfse-provedores/P/v2/web.xsd", web);
    gravar(tmp / "reparos/nfse-provedores/P/v2/web.xsd", fb::replaceAll(web, "http://p.example/", ""));
    gravar(tmp / "reparos/nfse-provedores/P/v2/tipos.xsd", tipos());
  }
  authsim::PublishedSchemas publicados() const { return {tmp / "esquemas", tmp / "reparos"}; }
  TempDir tmp;
};

TEST_F(PublishedSchemasTest, TheFileDeclaringTheRootInItsNamespaceChecksTheMessage) {
  struct Caso {
    std::string mensagem, esquema, erro;
  };
  const std::vector<Caso> casos = {
      {"<Envio xmlns=\"urn:p:v02\"><Numero>1</Numero></Envio>", "nfse-provedores/P/v1/envio_v02.xsd", ""},
      {"<Envio xmlns=\"urn:p:v03\"><Lote>1</Lote></Envio>", "nfse-provedores/P/v1/envio_v03.xsd", ""},
      {"<Envio xmlns=\"urn:p:v03\"><Numero>1</Numero></Envio>", "nfse-provedores/P/v1/envio_v03.xsd", "Numero"},
      // Declared by a file another one includes: checked by the including file.
      {"<Interno xmlns=\"urn:p:v02\">x</Interno>", "nfse-provedores/P/v1/envio_v02.xsd", ""},
      // Declared by a file another one imports, which no other file of the folder reads alone.
      {"<Tipo xmlns=\"urn:p:tipos\">x</Tipo>", "nfse-provedores/P/v1/envio_v02.xsd", ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.mensagem);
    const auto doc = fb::xml::Document::parse(k.mensagem);
    std::string porque;
    EXPECT_EQ(publicados().schemaFor({"nfse-provedores/P/v1"}, doc, porque), k.esquema) << porque;
    const std::string erro = publicados().firstError({"nfse-provedores/P/v1"}, doc);
    if (k.erro.empty()) {
      EXPECT_EQ(erro, "");
    } else {
      EXPECT_NE(erro.find(k.erro), std::string::npos) << erro;
    }
  }
}

TEST_F(PublishedSchemasTest, AMessageNoFileDeclaresAsSentIsRefusedSayingWhy) {
  const auto outro = fb::xml::Document::parse("<Envio xmlns=\"urn:outro\"><Lote>1</Lote></Envio>");
  std::string porque;
  // Two files declare the name, in other namespaces: no choice is made.
  EXPECT_EQ(publicados().schemaFor({"nfse-provedores/P/v1"}, outro, porque), "");
  EXPECT_EQ(porque, "nenhum esquema publicado declara {urn:outro}Envio (o nome está em "
                    "nfse-provedores/P/v1/envio_v02.xsd, nfse-provedores/P/v1/envio_v03.xsd)");
  // One file declares it: the schema's own words name the namespace.
  EXPECT_NE(publicados().firstError({"nfse-provedores/P/v1/envio_v03.xsd"}, outro).find("No matching global declaration"),
            std::string::npos);
  // Two files named for the same declaration: the city must name one.
  const auto v03 = fb::xml::Document::parse("<Envio xmlns=\"urn:p:v03\"><Lote>1</Lote></Envio>");
  gravar(tmp / "esquemas/nfse-provedores/P/v3/envio.xsd", fb::readFile(tmp / "esquemas/nfse-provedores/P/v1/envio_v03.xsd"));
  EXPECT_NE(publicados().firstError({"nfse-provedores/P/v1", "nfse-provedores/P/v3"}, v03).find("mais de um esquema"),
            std::string::npos);
  EXPECT_EQ(publicados().firstError({"nfse-provedores/P/v1/envio_v03.xsd", "nfse-provedores/P/v3"}, v03),
            "mais de um esquema declara {urn:p:v03}Envio: nfse-provedores/P/v1/envio_v03.xsd nfse-provedores/P/v3/envio.xsd");
  // The city names the file for that root; the entry leaves every other root alone.
  const std::vector<std::string> nomeado = {"nfse-provedores/P/v1", "nfse-provedores/P/v3",
                                            "Envio:nfse-provedores/P/v3/envio.xsd"};
  std::string porque2;
  EXPECT_EQ(publicados().schemaFor(nomeado, v03, porque2), "nfse-provedores/P/v3/envio.xsd") << porque2;
  EXPECT_EQ(publicados().schemaFor(nomeado, fb::xml::Document::parse("<Interno xmlns=\"urn:p:v02\">x</Interno>"), porque2),
            "nfse-provedores/P/v1/envio_v02.xsd")
      << porque2;
  EXPECT_NE(publicados().firstError({"Envio:../fora.xsd"}, v03).find("inválido"), std::string::npos);
  for (const char* fora : {"../esquemas/nfse-provedores/P/v1", "/etc"})
    EXPECT_NE(publicados().firstError({fora}, v03).find("inválido"), std::string::npos) << fora;
}

TEST_F(PublishedSchemasTest, ARepairedCopyTakesThePlaceOfThePublishedFile) {
  EXPECT_EQ(publicados().file("nfse-provedores/P/v2/web.xsd"), tmp / "reparos/nfse-provedores/P/v2/web.xsd");
  EXPECT_EQ(publicados().file("nfse-provedores/P/v1/envio_v02.xsd"), tmp / "esquemas/nfse-provedores/P/v1/envio_v02.xsd");
  const auto doc = fb::xml::Document::parse("<Web xmlns=\"urn:p:web\">x</Web>");
  EXPECT_EQ(publicados().firstError({"nfse-provedores/P/v2"}, doc), "");
  // As published, the import of a web address does not compile offline.
  const authsim::PublishedSchemas semReparos(tmp / "esquemas", tmp / "nenhum");
  const auto erros = semReparos.errors("nfse-provedores/P/v2/web.xsd", doc);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_TRUE(fb::startsWith(erros.front(), "Esquema nfse-provedores/P/v2/web.xsd: ")) << erros.front();
}

// A published file importing another by its web address compiles as published once the repairs
// folder's catalog maps the address to the local file (a path relative to the schema folder).
TEST_F(PublishedSchemasTest, TheCatalogReadsAWebAddressFromItsLocalFile) {
  const fs::path v3 = tmp / "esquemas/nfse-provedores/P/v3";
  gravar(v3 / "web.xsd", fb::replaceAll(fb::readFile(tmp / "esquemas/nfse-provedores/P/v2/web.xsd"), "http://p.example/",
                                        "https://p.example/catalogo/"));
  gravar(v3 / "tipos.xsd", tipos());
  const auto doc = fb::xml::Document::parse("<Web xmlns=\"urn:p:web\">x</Web>");
  const auto erros = publicados().errors("nfse-provedores/P/v3/web.xsd", doc);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_NE(erros.front().find("nfse-provedores/P/v3/web.xsd"), std::string::npos) << erros.front();

  gravar(tmp / "reparos" / authsim::kPublishedCatalog,
         "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
         "<uri name=\"https://p.example/catalogo/tipos.xsd\" uri=\"nfse-provedores/P/v3/tipos.xsd\"/></catalog>");
  EXPECT_EQ(publicados().firstError({"nfse-provedores/P/v3"}, doc), "");
  EXPECT_NE(publicados().firstError({"nfse-provedores/P/v3"}, fb::xml::Document::parse("<Web xmlns=\"urn:p:web\"><x/></Web>")), "");
}

TEST(PublishedSchemasMensagens, TheMessageIsCutFromItsEnvelopeWithItsNamespaces) {
  const std::string lote = "<Envio xmlns=\"urn:p\"><Lote>1</Lote></Envio>";
  struct Caso {
    const char* nome;
    std::string requisicao;
    std::size_t quantas;
  };
  const std::vector<Caso> casos = {
      {"no corpo SOAP", "<s:Envelope xmlns:s=\"urn:s\"><s:Body><op>" + lote + "</op></s:Body></s:Envelope>", 1},
      {"namespace declarado acima", "<s:Envelope xmlns:s=\"urn:s\" xmlns:p=\"urn:p\"><s:Body><p:Envio><p:Lote>1</p:Lote>"
                                    "</p:Envio></s:Body></s:Envelope>", 1},
      {"texto escapado", "<op><dados>" + fb::xml::escapeText(lote) + "</dados></op>", 1},
      {"CDATA", "<op><dados><![CDATA[" + lote + "]]></dados></op>", 1},
      {"a mensagem sozinha", lote, 1},
      {"duas requisições numa", "<op>" + lote + "<x>" + fb::xml::escapeText(lote) + "</x></op>", 2},
      {"operação com o nome da mensagem", "<Envio xmlns=\"urn:servico\"><Login>x</Login><Mensagem>" + lote +
                                              "</Mensagem></Envio>", 1},
      {"parte RPC com o nome da mensagem, escapada",
       "<g:Envio xmlns:g=\"urn:servico\"><Envio>" + fb::xml::escapeText(lote) + "</Envio><Senha>s</Senha></g:Envio>", 1},
      {"a mensagem com um filho do seu nome", "<Envio xmlns=\"urn:p\"><Lote>1</Lote><Envio/></Envio>", 1},
      {"outra raiz", "<op><Consulta xmlns=\"urn:p\"/></op>", 0},
      {"texto que não é XML", "login=x&senha=y", 0},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const auto docs = authsim::messagesIn(k.requisicao, "Envio");
    ASSERT_EQ(docs.size(), k.quantas);
    for (const auto& d : docs) {
      EXPECT_EQ(d.root().namespaceUri(), "urn:p");
      EXPECT_EQ(d.root().childElement("Lote").namespaceUri(), "urn:p");
    }
  }
}

// The operation of a .NET service standing for a message of no namespace: its parts read as XML
// nodes give back the element each holds, as signed; its typed elements the message's own.
TEST(PublishedSchemasMensagens, TheMessageAnOperationStandsForIsTakenBack) {
  struct Caso {
    const char* nome;
    std::string operacao, mensagem;
  };
  const std::vector<Caso> casos = {
      {"partes que embrulham o lote e a assinatura",
       "<Envio xmlns=\"urn:servico\"><Lote><Lote xmlns=\"\" Id=\"l1\"><Numero>1</Numero></Lote></Lote>"
       "<Signature><Signature xmlns=\"urn:dsig\"><Valor>v</Valor></Signature></Signature></Envio>",
       "<Envio><Lote xmlns=\"\" Id=\"l1\"><Numero>1</Numero></Lote><Signature xmlns=\"urn:dsig\"><Valor>v</Valor></Signature></Envio>"},
      {"uma consulta tipada, toda no namespace do serviço",
       "<s:Consulta xmlns:s=\"urn:servico\"><s:Prestador><s:Cnpj>1&amp;2</s:Cnpj></s:Prestador><s:Protocolo>7</s:Protocolo>"
       "</s:Consulta>",
       "<Consulta><Prestador><Cnpj>1&amp;2</Cnpj></Prestador><Protocolo>7</Protocolo></Consulta>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const fb::xml::Document op = fb::xml::Document::parse(k.operacao);
    const fb::xml::Document esperada = fb::xml::Document::parse(k.mensagem);
    const fb::xml::Document m = authsim::unwrappedMessage(op.root());
    EXPECT_EQ(m.root().namespaceUri(), "");
    EXPECT_EQ(m.toString(), esperada.toString());
  }
}

}  // namespace
