// The print-link extraction, the "HandleRedirects" reading and the check of an outgoing request
// against the XSD its mapping file names, without any server.
#include "fiscal/nfse/qbkCollectionUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/sim/NFSeRequests.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

namespace {

using nfsetest::gravar;

// The link command of a provider whose NFS-e carries "LinkVisualizacaoNfse".
class LinkTeste : public TqbkObterLinkImpressao {
 public:
  // Matching on local-name() ignores namespaces: a plain //LinkVisualizacaoNfse would miss the
  // node in the first case below, whose root declares a default namespace.
  std::string RetornaModeloLink() override { return "//*[local-name()=\"LinkVisualizacaoNfse\"]"; }
  std::string RetornaXPathLink() override { return "LinkVisualizacaoNfse"; }
};

// A link command whose XPath is broken: a failure outside the family.
class LinkXPathQuebrado : public LinkTeste {
 public:
  // The predicate is never closed, so the expression cannot be evaluated. RetornaXPathLink stays
  // as inherited, which leaves this expression as the only difference from LinkTeste.
  std::string RetornaModeloLink() override { return "//*["; }
};

// The "&" between the two query parameters matters: it makes each case that finds the link prove
// that the escaping was undone the right number of times.
const std::string kLink = "https://nfse.exemplo.gov.br/visualizar?n=7&c=AB12";

}  // namespace

TEST(NFSeLinkImpressao, TheLinkFromEveryFormOfTheNote) {
  struct Caso {
    const char* nome;
    std::string xml;
    std::string link;  // empty: the link error
  };
  // Escaped once, "&c=AB12" becomes "&amp;c=AB12", as it stands inside plain XML. The cases that
  // hold an escaped document escape it again, to "&amp;amp;c=AB12", and must still give kLink.
  const std::string escapado = fb::replaceAll(kLink, "&", "&amp;");
  const std::vector<Caso> casos = {
      {"XML com namespace",
       "<CompNfse xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Nfse><InfNfse><Numero>7</Numero>"
       "<LinkVisualizacaoNfse> " + escapado + " </LinkVisualizacaoNfse></InfNfse></Nfse></CompNfse>",
       kLink},
      {"texto que não é XML", "Resposta: <LinkVisualizacaoNfse>" + escapado + "</LinkVisualizacaoNfse> <fim", kLink},
      {"documento escapado dentro de um elemento",
       "<outputXML>&lt;CompNfse&gt;&lt;LinkVisualizacaoNfse&gt;" + fb::replaceAll(escapado, "&", "&amp;") +
           "&lt;/LinkVisualizacaoNfse&gt;&lt;/CompNfse&gt;</outputXML>",
       kLink},
      {"texto escapado", "&lt;LinkVisualizacaoNfse&gt;" + fb::replaceAll(escapado, "&", "&amp;") + "&lt;/LinkVisualizacaoNfse&gt;",
       kLink},
      {"XML sem o nó do link", "<CompNfse><Nfse><Numero>7</Numero></Nfse></CompNfse>", ""},
      {"nó do link vazio", "<CompNfse><LinkVisualizacaoNfse>  </LinkVisualizacaoNfse></CompNfse>", ""},
      {"texto sem a marca", "sem link aqui", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new command for each case, so that neither the XML parameter nor the response of one case
    // can satisfy the next.
    auto cmd = NovoComando<LinkTeste>();
    cmd->Parametros().SetValue("XML", c.xml);
    if (c.link.empty()) {
      // An absent node, a blank node and a text without the tag end in the same error. The blank
      // node holds two spaces, so a link is trimmed before it is judged empty.
      EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { cmd->Execute(nullptr); }),
                "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    } else {
      cmd->Execute(nullptr);
      EXPECT_EQ(cmd->Response(), c.link);
      EXPECT_EQ(cmd->Componente(), nullptr) << "the link command does not keep the component";
    }
  }
}

TEST(NFSeLinkImpressao, MissingXmlAndUnknownFailures) {
  auto cmd = NovoComando<LinkTeste>();
  // "nada lançado" is what the helper returns when nothing was raised, so this asks only for an
  // EqbkNFSeCheckParams, whatever its text.
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { cmd->Execute(nullptr); }), "nada lançado") << "\"XML\" is required";
  auto quebrado = NovoComando<LinkXPathQuebrado>();
  // The required parameter gets a well-formed value, so the run gets past the missing-parameter
  // error and fails on the XPath instead.
  quebrado->Parametros().SetValue("XML", "<a/>");
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeUnknownException>([&] { quebrado->Execute(nullptr); }).find("Ocorreu um erro inesperado"),
            std::string::npos);
}

TEST(NFSeLinkImpressao, HandleRedirectsValues) {
  // Words count in any case and with blanks around them. Numbers are true when not zero, so "-3"
  // is true and "0.0" false, and a comma serves as decimal separator, as in "2,5".
  const std::vector<std::pair<std::string, bool>> validos = {
      {"true", true}, {"FALSE", false}, {"True", true}, {"0", false}, {"1", true}, {"-3", true},
      {"0.0", false}, {"2,5", true},   {" false ", false}};
  for (const auto& [texto, valor] : validos) EXPECT_EQ(LerBooleanoImpressao(texto, "HandleRedirects"), valor) << texto;
  // Refused rather than read as false: other words, the empty text, two decimal points, a sign
  // without digits and hexadecimal. The message has to carry the name passed as second argument,
  // so that the user knows which setting to correct.
  for (const char* texto : {"sim", "", "1.2.3", "-", "yes", "0x1"})
    EXPECT_NE(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { LerBooleanoImpressao(texto, "HandleRedirects"); })
                  .find("HandleRedirects"),
              std::string::npos)
        << texto;
}

// ---- ValidarXmlEnvio ----------------------------------------------------------------------------

namespace {

// Builds a complete configuration in a temporary folder, where CURITIBA leads to ColecaoTeste and
// that collection's mapping file leads to an XSD. The tests then add, replace or remove files in
// it to change which schema decides.
class NFSeValidarXmlEnvio : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    // The value of CollectionName is also the name of the folder under Esquemas created below; the
    // two must stay equal for the mapping file to be found.
    gravar(dir.path() / "nfseLocais.ini", "[CURITIBA]\nCollectionName=ColecaoTeste\n");
    gravar(dir.path() / "nfseServidoresHom.ini", "[CURITIBA]\nNFSe=https://127.0.0.1/nfse\n");
    gravar(dir.path() / "nfseServidoresProd.ini", "[CURITIBA]\nNFSe=https://127.0.0.1/nfse\n");
    gravar(dir.path() / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(dir.path() / "Templates");
    // The collection's folder holds the mapping file and the official 2.02 package.
    const fs::path colecao = dir.path() / "Esquemas/ColecaoTeste";
    fs::create_directories(colecao);
    // copy_file does not create folders and refuses an existing target, so the folder is created
    // first and must not already hold files of these names.
    for (const auto& e : fs::directory_iterator(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02"))
      fs::copy_file(e.path(), colecao / e.path().filename());
    gravar(colecao / "Mapping.txt", "[ENVIAR]\nXSDFile=nfse v202.xsd\n");
    // path::string() gives no trailing separator here, so it is added by hand.
    c.SetDiretorioEsquemas((dir.path() / "Esquemas").string() + "/");
    c.SetCidade("CURITIBA");
    c.SetValidarEsquemaAntesEnvio(true);
  }
  // The settings are global and outlive the fixture, so they go back to the defaults before a
  // later test can see paths into this folder.
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  // Declared before the component: members are destroyed in reverse order, so the folder outlives
  // it. Both are constructed before SetUp runs, hence before the settings exist.
  TempDir dir;
  nfsetest::Componente c;
};

// Gives a 2.02 lot with one RPS. Any quantity other than "1" is put in by text replacement:
// lote("um") holds a word where the schema wants a number. The replacement needs the generator to
// write exactly <QuantidadeRps>1</QuantidadeRps>; if that changed, the lot would silently stay
// valid.
std::string lote(const std::string& quantidade = "1") {
  nr::Rps r;
  r.prestador = "11222333000181";
  return fb::replaceAll(nr::lote2("EnviarLoteRpsEnvio", "2.02", r.prestador, "1", nr::rps2(r, "4106902"), 1),
                        "<QuantidadeRps>1</QuantidadeRps>", "<QuantidadeRps>" + quantidade + "</QuantidadeRps>");
}

}  // namespace

TEST_F(NFSeValidarXmlEnvio, OutgoingRequestsAgainstTheMappingsXsd) {
  const fs::path esquemas = dir.path() / "Esquemas";
  struct Caso {
    const char* nome;
    // Runs just before the check of its case. The files it changes stay changed for the following
    // cases and for the checks after the loop, so the order of the table matters.
    std::function<void()> preparar;
    std::string xml;
    std::string erro;  // empty: passes; else the start of the message
  };
  const std::string prefixo = "O arquivo contém 1 ou mais erros na validação de esquema:\r\n";
  const std::vector<Caso> casos = {
      {"lote 2.02 válido pelos arquivos da coleção", [] {}, lote(), ""},
      {"lote quebrado: o primeiro erro", [] {}, lote("um"), prefixo},
      {"texto que não é XML", [] {}, "<EnviarLoteRpsEnvio>", "XML de envio não é um XML válido"},
      {"mapping sem XSDFile",
       [&] { gravar(esquemas / "CURITIBA/Mapping.txt", "[ENVIAR]\nOutraChave=1\n"); }, lote(),
       "Não foi possível encontrar a arquivo XSD a partir do mapping"},
      {"o XSD da pasta da cidade vence",
       [&] {
         // The mapping without XSDFile left by the previous case would raise its own error again.
         // With it gone, the collection's Mapping.txt names "nfse v202.xsd" once more, and a file
         // of that name in the city's folder is taken first.
         fs::remove(esquemas / "CURITIBA/Mapping.txt");
         // Same file name and target namespace as the official schema, but no EnviarLoteRpsEnvio.
         // The lot that passed in the first case now fails, which shows which of the two files was
         // read.
         gravar(esquemas / "CURITIBA/nfse v202.xsd",
                "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + nr::NS2 +
                    "\" elementFormDefault=\"qualified\"><xs:element name=\"SoEste\"/></xs:schema>");
       },
       lote(), prefixo},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    k.preparar();
    const std::string msg = MensagemDaExcecao<EqbkException>([&] { TqbkCollectionUtils::ValidarXmlEnvio(&c, k.xml); });
    if (k.erro.empty()) {
      EXPECT_EQ(msg, "nada lançado");
    } else {
      EXPECT_TRUE(fb::startsWith(msg, k.erro)) << msg;
      if (k.erro == prefixo) {
        // The prefix alone would satisfy startsWith, so the length makes sure that some error text
        // comes after it.
        EXPECT_GT(msg.size(), prefixo.size() + 5) << "the first error follows";
      }
    }
  }
  // The command's slot runs the same check.
  auto cmd = NovoComando<LinkTeste>();
  // Relies on the city schema written by the last case: lote() is valid against the collection's
  // own package and fails only because of that file.
  EXPECT_TRUE(fb::startsWith(MensagemDaExcecao<EqbkException>([&] { cmd->ValidarXmlEnvio(c, lote()); }), prefixo));
  EXPECT_NE(MensagemDaExcecao<EqbkException>([&] { cmd->ValidarXmlEnvio(c, lote()); }).find("No matching global declaration"),
            std::string::npos)
      << "the city's own schema, which declares only SoEste, decided";
}

TEST_F(NFSeValidarXmlEnvio, APerCallMappingFileNamesTheSchemaOfThatCheckOnly) {
  // The synchronous mapping file names a schema that declares only another element.
  const fs::path colecao = dir.path() / "Esquemas/ColecaoTeste";
  gravar(colecao / "MappingEnvioSincrono.txt", "[ENVIAR]\nXSDFile=sincrono.xsd\n");
  gravar(colecao / "sincrono.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" +
                                        nr::NS2 + "\" elementFormDefault=\"qualified\"><xs:element name=\"SoEste\"/></xs:schema>");
  // Sets the component's own mapping file explicitly, so that the checks at the end can tell
  // whether the per-call name replaced it.
  c.SetMappingFileName("Mapping.txt");
  EXPECT_NE(MensagemDaExcecao<EqbkException>(
                [&] { TqbkCollectionUtils::ValidarXmlEnvio(&c, lote(), "MappingEnvioSincrono.txt"); })
                .find("No matching global declaration"),
            std::string::npos);
  // The reverse of the check above: a document the official package does not declare passes, so
  // the schema named for this call replaces the usual one instead of adding to it.
  EXPECT_NO_THROW(TqbkCollectionUtils::ValidarXmlEnvio(&c, "<SoEste xmlns=\"" + nr::NS2 + "\"/>", "MappingEnvioSincrono.txt"));
  // The component's own file is untouched and still decides the next check.
  EXPECT_EQ(c.GetMappingFileName(), "Mapping.txt");
  // The same lot that was refused with the synchronous mapping passes again, so neither the file
  // name nor the schema of that call is carried over.
  EXPECT_NO_THROW(TqbkCollectionUtils::ValidarXmlEnvio(&c, lote()));
}

// The official 2.04 package does not compile as published (bounds on a top-level element): the
// component's check compiles it repaired and validates against it.
TEST_F(NFSeValidarXmlEnvio, A204LotAgainstTheOfficial204Package) {
  // The package goes into the city's folder, which wins over the collection's, so the 2.02 files
  // from SetUp can stay where they are.
  const fs::path cidade = dir.path() / "Esquemas/CURITIBA";
  fs::create_directories(cidade);
  for (const auto& e : fs::directory_iterator(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.04"))
    fs::copy_file(e.path(), cidade / e.path().filename());
  gravar(cidade / "Mapping.txt", "[ENVIAR]\nXSDFile=nfse_v204.xsd\n");
  nr::Rps r;
  r.prestador = "11222333000181";
  // The version is given twice, to the lot and to the RPS inside it; both have to say 2.04.
  const std::string lote204 =
      nr::lote2("EnviarLoteRpsEnvio", "2.04", r.prestador, "1", nr::rps2(r, "4106902", "2.04"), 1);
  EXPECT_NO_THROW(TqbkCollectionUtils::ValidarXmlEnvio(&c, lote204));
  // Without this refusal, the pass above could also mean that the repaired schema accepts
  // anything.
  const std::string quebrado = fb::replaceAll(lote204, "<QuantidadeRps>1<", "<QuantidadeRps>um<");
  EXPECT_TRUE(fb::startsWith(MensagemDaExcecao<EqbkException>([&] { TqbkCollectionUtils::ValidarXmlEnvio(&c, quebrado); }),
                             "O arquivo contém 1 ou mais erros na validação de esquema:\r\n"));
}

TEST_F(NFSeValidarXmlEnvio, WithValidationOffAnyTextPasses) {
  c.SetValidarEsquemaAntesEnvio(false);
  // With validation on, a missing mapping file would leave no schema to find. Removing it shows
  // that the switch is honoured before any lookup, not just that errors are dropped afterwards.
  fs::remove(dir.path() / "Esquemas/ColecaoTeste/Mapping.txt");
  // One text that is not XML, one empty and one well-formed lot that breaks the schema, so each
  // stage of the check would have had something to refuse.
  for (const std::string& texto : {std::string("não é XML <"), std::string(), lote("um")})
    EXPECT_NO_THROW(TqbkCollectionUtils::ValidarXmlEnvio(&c, texto)) << texto;
}
