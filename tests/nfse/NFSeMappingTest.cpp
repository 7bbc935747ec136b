// The ABRASF mapping files installed in the home: each section generates against its layout's
// schema, every name of the field vocabulary is a field where the layout has the element, and a
// TX2 lot written with the vocabulary becomes a message the schema accepts.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "tests/nfse/NFSeDatasetTeste.h"

using namespace nfse58;
using fb::engine::TqbkXSDDataset;
namespace fs = std::filesystem;

namespace {

// Returns the first validation message, or an empty text when the document is valid, so a test can
// compare with "" and show the reason on failure.
std::string erroEsquema(const std::string& xsd, const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(xsd);
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

// The section and the file must both be set before generation, which reads them. The caller owns
// the returned object.
std::unique_ptr<TqbkXSDDataset> motor(const std::string& mapping, const std::string& secao) {
  auto d = std::make_unique<TqbkXSDDataset>();
  d->SetConfigSection(secao);
  d->SetMappingFileName(mapping);
  d->GenerateDataSets();
  return d;
}

// The vocabulary table of docs/nfse-campos.md: name -> {lot field?, 1.00 path, 2.x path}.
struct Campo {
  bool lote;
  // An empty path means that the layout has no such element, so the name must not become a field
  // there.
  std::string v1, v2;
};
// Reads the expectations from the documentation table, which keeps the document and the mapping
// files in step. A row that does not fit the pattern is skipped without notice.
std::map<std::string, Campo> vocabulario() {
  std::map<std::string, Campo> r;
  const std::string doc = fb::readFile(fs::path(FISCO_SOURCE_DIR) / "docs/nfse-campos.md");
  static const std::regex linha(R"(\| `(\w+)` \| (lote|RPS) \| (`[^`]*`|–) \| (`[^`]*`|–) \|)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), linha); it != std::sregex_iterator(); ++it) {
    // A lone dash stands for no path and becomes an empty text; otherwise the backquotes at both
    // ends are cut off, so "`a/b`" gives "a/b".
    auto caminho = [](const std::string& s) { return s == "–" ? std::string() : s.substr(1, s.size() - 2); };
    r[(*it)[1]] = Campo{(*it)[2] == "lote", caminho((*it)[3]), caminho((*it)[4])};
  }
  return r;
}

// Searches every dataset, because a field counts as mapped whichever level of the message holds
// it.
bool campoExiste(TqbkXSDDataset& d, const std::string& nome) {
  for (const auto& ds : d.GetDataSets())
    if (ds->FindField(nome)) return true;
  return false;
}

}  // namespace

TEST(NFSeMapping, EveryVocabularyNameIsAFieldWhereTheLayoutHasTheElement) {
  HomeNFSe home;
  const auto campos = vocabulario();
  // Guards against a table whose format changed: with few or no rows parsed, the loops below would
  // pass without checking much.
  ASSERT_GT(campos.size(), 60u);
  for (const Leiaute& l : Leiautes()) {
    struct Arquivo {
      std::string nome, secao;
      // Tells whether the section covers the lot's own fields or only those of the RPS. The
      // synchronous file has none on ABRASF22, where each message is a single GerarNfseEnvio.
      bool comLote;
    };
    std::vector<Arquivo> arquivos = {{"Mapping.txt", "ENVIAR", true},
                                     {"Mapping.txt", "XMLENVIO", false},
                                     {"MappingEnvioSincrono.txt", "ENVIAR", l.colecao != "ABRASF22"}};
    for (const auto& a : arquivos) {
      SCOPED_TRACE(l.colecao + "/" + a.nome + " [" + a.secao + "]");
      auto d = motor(home.mapping(l, a.nome), a.secao);
      for (const auto& [nome, c] : campos) {
        const std::string& caminho = l.v1() ? c.v1 : c.v2;
        // Absence is checked as strictly as presence: a lot field with a path is expected under
        // ENVIAR, yet must not exist under XMLENVIO.
        const bool esperado = !caminho.empty() && (a.comLote || !c.lote);
        EXPECT_EQ(campoExiste(*d, nome), esperado) << nome;
      }
      // Each mapped name names the field of its own path, whatever the dataset.
      for (const auto& ds : d->GetDataSets())
        for (const auto& f : ds->FieldList()) {
          auto it = campos.find(f->FieldName());
          if (it == campos.end()) continue;
          const std::string& caminho = l.v1() ? it->second.v1 : it->second.v2;
          // The full path starts at the message root, which differs between files and sections, so
          // only its end is compared with the documented path.
          EXPECT_TRUE(fb::endsWith(fb::engine::XsdField(f.get())->GetXPath().front(), caminho)) << f->FieldName();
        }
    }
  }
}

TEST(NFSeMapping, ValidarXmlMapsEveryServiceToTheInstalledSchema) {
  HomeNFSe home;
  for (const Leiaute& l : Leiautes()) {
    for (const char* arquivo : {"Mapping.txt", "MappingEnvioSincrono.txt"}) {
      SCOPED_TRACE(l.colecao + "/" + arquivo);
      const fb::IniFile ini{fs::path(home.mapping(l, arquivo))};
      std::vector<std::string> servicos = {"Enviar", "ConsultarSituacaoLoteRps", "ConsultarLoteRps",
                                           "ConsultarNFsePorRps", "ConsultarNFSe", "CancelarNFSe"};
      // These three services are expected only of the layouts after 1.00.
      if (!l.v1()) servicos.insert(servicos.end(), {"GerarNfse", "SubstituirNfse", "ConsultarNfseFaixa"});
      // The default is empty, so a service left out of the file fails the comparison instead of
      // passing unnoticed.
      for (const auto& s : servicos) EXPECT_EQ(ini.readString("ValidarXML", s, ""), l.xsd) << s;
      EXPECT_TRUE(fs::is_regular_file(home.esquemas() / l.colecao / l.xsd));
      // The signature schema has to stand in the same folder as the layout's own schema.
      EXPECT_TRUE(fs::is_regular_file(home.esquemas() / l.colecao / "xmldsig-core-schema20020212.xsd"));
    }
  }
}

TEST(NFSeMapping, ATx2LotBecomesAMessageTheLayoutsSchemaAccepts) {
  HomeNFSe home;
  for (const Leiaute& l : Leiautes()) {
    SCOPED_TRACE(l.colecao);
    const std::string xsd = (home.esquemas() / l.colecao / l.xsd).string();
    auto d = motor(home.mapping(l), "ENVIAR");
    d->LoadFromTx2(Tx2Lote(l, 3));
    const std::string xml = d->GetXML();
    // The generated message is validated before signing, so the schema must accept it without a
    // signature.
    EXPECT_EQ(erroEsquema(xsd, xml), "") << xml;
    EXPECT_NE(xml.find("<LoteRps Id=\"lote1\""), std::string::npos);
    // Inside element text the ampersand and angle brackets are escaped while the quotes stay as
    // they are.
    EXPECT_NE(xml.find("Suporte técnico &amp; &lt;manutenção&gt; \"mensal\"</Discriminacao>"), std::string::npos);

    // The list alone: the lot's lines of the same text are skipped.
    auto lista = motor(home.mapping(l), "XMLENVIO");
    lista->LoadFromTx2(Tx2Lote(l, 3));
    const std::string xmlLista = lista->GetXML();
    EXPECT_TRUE(fb::startsWith(xmlLista, "<ListaRps")) << xmlLista;
    // Three RPS went in, so the list must have three children: none lost, and nothing of the lot
    // added beside them.
    EXPECT_EQ(fb::xml::Document::parse(xmlLista).root().childElements().size(), 3u);
    EXPECT_EQ(xmlLista.find("NumeroLote"), std::string::npos);

    // The synchronous file: the same lot on 1.00 and 2.01, one GerarNfseEnvio per RPS on 2.02.
    auto sincrono = motor(home.mapping(l, "MappingEnvioSincrono.txt"), "ENVIAR");
    // ABRASF22 gets a single RPS because its synchronous message carries one; the other layouts
    // take the lot of three.
    sincrono->LoadFromTx2(Tx2Lote(l, l.colecao == "ABRASF22" ? 1 : 3));
    const std::string xmlSincrono = sincrono->GetXML();
    EXPECT_EQ(erroEsquema(xsd, xmlSincrono), "") << xmlSincrono;
    const std::string raiz = fb::xml::Document::parse(xmlSincrono).root().localName();
    EXPECT_EQ(raiz, l.colecao == "ABRASF22"  ? "GerarNfseEnvio"
                    : l.colecao == "Abrasf21" ? "EnviarLoteRpsSincronoEnvio"
                                              : "EnviarLoteRpsEnvio");
  }
}

TEST(NFSeMapping, InstallLinksEachCollectionsSchemasBesideItsMappingFiles) {
  TempDir home;
  const fs::path esquemas = home.path() / "NFS/Esquemas";
  // An older installation linked the whole package where the collection folder now stands.
  fs::create_directories(esquemas);
  // Recreates that state, which the installation has to replace with a real folder.
  fs::create_directory_symlink(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF", esquemas / "ABRASF");
  const auto feitos = fb::nfse::InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR);
  EXPECT_FALSE(fs::is_symlink(esquemas / "ABRASF"));
  // Had the link been kept, the mapping file would have been written through it into the schema
  // package itself.
  EXPECT_FALSE(fs::exists(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/Mapping.txt"));
  for (const Leiaute& l : Leiautes()) {
    SCOPED_TRACE(l.colecao);
    // Schemas are linked one by one to the package, whereas the mapping file is compared by
    // content with its source.
    EXPECT_EQ(fs::read_symlink(esquemas / l.colecao / l.xsd), fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF" / l.versao / l.xsd);
    EXPECT_EQ(fb::readFile(esquemas / l.colecao / "Mapping.txt"),
              fb::readFile(fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Esquemas" / l.colecao / "Mapping.txt"));
  }
  EXPECT_EQ(feitos.size(), fb::nfse::ArquivosNFSe().size() + 6);
  // A second run reports nothing done, so installing over an up-to-date home is harmless to
  // repeat.
  EXPECT_TRUE(fb::nfse::InstalarArquivosNFSe(home.path(), FISCO_SCHEMAS_DIR).empty());
}
