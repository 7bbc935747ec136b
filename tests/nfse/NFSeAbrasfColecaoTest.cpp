// The "ABRASF" collection as a city on it sees it, and the conformance of every collection that has
// a folder of its own under tests/nfse/bases/ or tests/nfse/provedores/: its "apelidos.txt" lists
// the aliases in registration order and the class answering each.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// (alias, class) per line of a collection's "apelidos.txt", in order.
std::vector<std::pair<std::string, std::string>> lerApelidos(const fs::path& arquivo) {
  std::vector<std::pair<std::string, std::string>> r;
  std::istringstream texto(fb::readFile(arquivo));
  std::string linha;
  while (std::getline(texto, linha)) {
    // Fields are split on white space. A line with only an alias leaves `classe` empty, which
    // callers read as "class not checked".
    std::istringstream campos(linha);
    std::string apelido, classe;
    campos >> apelido >> classe;
    // A blank line leaves `apelido` empty, and testing that first keeps `apelido[0]` from being
    // read on it. Lines starting with "#" are comments.
    if (apelido.empty() || apelido[0] == '#') continue;
    r.emplace_back(apelido, classe);
  }
  return r;
}

// The collections that have a folder of their own: (name, its "apelidos.txt").
std::vector<std::pair<std::string, fs::path>> colecoesComPasta() {
  std::vector<std::pair<std::string, fs::path>> r;
  for (const char* raiz : {"tests/nfse/bases", "tests/nfse/provedores"}) {
    // With an error code, a root folder that does not exist gives an empty iteration instead of an
    // exception.
    std::error_code ec;
    // The order of the folders is unspecified, so callers must not depend on it.
    for (const auto& e : fs::directory_iterator(fs::path(FISCO_SOURCE_DIR) / raiz, ec))
      if (fs::exists(e.path() / "apelidos.txt")) r.emplace_back(e.path().filename().string(), e.path() / "apelidos.txt");
  }
  return r;
}

// Splits on commas and keeps the order: "A,B" gives A and B. An empty text gives an empty list,
// not a list with one empty alias.
std::vector<std::string> separar(const std::string& texto) {
  std::vector<std::string> r;
  std::istringstream s(texto);
  std::string a;
  while (std::getline(s, a, ',')) r.push_back(a);
  return r;
}

// Builds a small home in a temporary folder, with one city, "TESTEABRASF", on the "ABRASF"
// collection and empty server files, which is enough to look up commands and run those that need
// no service.
class NFSeAbrasfColecao : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, which works because a repeated call does nothing.
    RegistrarColecoesNFSe();
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    // The settings and the error log folder are global to the process, so `TearDown` resets both
    // before the temporary folder goes away.
    fb::platform::setPlatformSettings(s);
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    InstalarArquivosNFSe(dir.path(), "");
    // Written to the home's root, apart from the installed city file under NFS/, which another
    // test switches to.
    nfsetest::gravar(dir / "nfseLocais.ini", "[LOCAIS]\nTESTEABRASF=9999901\n[TESTEABRASF]\nCollectionName=ABRASF\n");
    nfsetest::gravar(dir / "nfseServidoresHom.ini", "");
    nfsetest::gravar(dir / "nfseServidoresProd.ini", "");
    nfsetest::gravar(dir / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    c.SetDiretorioTemplates((dir / "NFS/Templates").string() + "/");
    // The files must be written before this call reads them, and the city can be chosen only once
    // it is loaded.
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEABRASF");
  }
  void TearDown() override {
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }

  // Declared before the component, so it is destroyed after it and the folder outlives `c`.
  TempDir dir;
  nfsetest::ComponenteNFSe c;
};

}  // namespace

TEST_F(NFSeAbrasfColecao, ACityOnAbrasfFindsTheSetInItsOrderAndNothingOfTheTwoSeries) {
  std::vector<std::string> esperados;
  for (const auto& [apelido, classe] : lerApelidos(fs::path(FISCO_SOURCE_DIR) / "tests/nfse/bases/ABRASF/apelidos.txt"))
    esperados.push_back(apelido);
  for (const auto& apelido : esperados) EXPECT_NE(c.ObterComando(apelido), nullptr) << apelido;
  // Comparing the whole list checks the order and also that no extra alias is registered, which
  // the lookups above would not notice.
  EXPECT_EQ(separar(c.ObterComandos()), esperados);
  // An alias outside the set raises an error and does not return null.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>([&] { c.ObterComando("ConsultarNFSeServicoPrestado"); }),
            "Comando \"ConsultarNFSeServicoPrestado\" não foi encontrado");
}

TEST_F(NFSeAbrasfColecao, TheShippedCityFileServesTheDemoCityOnAbrasf) {
  // Points the component at the installed city file. The reload that follows is needed before its
  // cities can be chosen.
  c.SetArquivoLocais((dir / "NFS/nfseLocais.ini").string());
  c.CarregarConfiguracoesCidade();
  c.SetCidade("DEMOABRASF");
  EXPECT_EQ(c.ObterComando("Enviar_ViaProxy")->ClassName(), "TqbkEnviar_ProxyNFSeAbrasf");
  EXPECT_NE(dynamic_cast<TqbkAbrasfCollection*>(c.ObterColecao()), nullptr);
}

TEST_F(NFSeAbrasfColecao, TwoRunsUseOneObjectAndAParameterNotSetAgainKeepsItsValue) {
  const std::string lote =
      "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>11</Numero></IdentificacaoRps></InfRps></Rps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>12</Numero></IdentificacaoRps></InfRps></Rps>"
      "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  TqbkCollectionItem* primeiro = c.ObterComando("RetornaCampoComum");
  primeiro->Parametros().SetValue("XML", lote);
  // Parameter values are text, so the field's constant is passed as its decimal digits.
  primeiro->Parametros().SetValue("CampoComum", std::to_string(cacNumeroRps));
  primeiro->Parametros().SetValue("Indice", "1");
  EXPECT_EQ(c.ExecutarComando("RetornaCampoComum"), "11");

  TqbkCollectionItem* segundo = c.ObterComando("RetornaCampoComum");
  EXPECT_EQ(segundo, primeiro);
  // Only the index changes, from 1 to 2. The result 12 is possible only if the XML and the field
  // are still held by the same object. The index counts from 1.
  segundo->Parametros().SetValue("Indice", "2");
  EXPECT_EQ(c.ExecutarComando("RetornaCampoComum"), "12") << "the first run's XML and field";
}

TEST_F(NFSeAbrasfColecao, AbrasfIsRegisteredOnceAndKeepsItsClass) {
  // Tries to register an empty collection under the same name. The class check below then shows
  // that the refused attempt did not replace the first one.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>([] {
              CollectionFactory().RegistrarColecao("ABRASF", ColecaoPorLinhas([] { return TqbkLinhasColecao{}; }));
            }),
            "Coleção \"ABRASF\" já foi registrada.");
  EXPECT_NO_THROW(RegistrarColecoesNFSe()) << "a second call does nothing";
  auto colecao = CollectionFactory().CriarColecao("ABRASF");
  EXPECT_NE(dynamic_cast<TqbkAbrasfCollection*>(colecao.get()), nullptr);
  EXPECT_EQ(colecao->GetName(), "ABRASF");
}

// Each collection with a folder lists, in its "apelidos.txt", its aliases in registration order and
// the class of each: a provider's replacement shows as its own class at the end of the list.
TEST_F(NFSeAbrasfColecao, EveryCollectionWithAFolderRegistersItsListedAliasesAndClasses) {
  const auto colecoes = colecoesComPasta();
  // Without a folder the loop below would run zero times and the test would pass having checked
  // nothing.
  ASSERT_FALSE(colecoes.empty());
  bool abrasf = false;
  for (const auto& [nome, arquivo] : colecoes) {
    SCOPED_TRACE(nome);
    // Remembers whether the "ABRASF" folder was among those found, so losing it fails the test
    // even when other collections remain.
    abrasf = abrasf || nome == "ABRASF";
    std::unique_ptr<TqbkCollection> colecao;
    // Declared outside the macro and assigned inside it, since a variable declared there would end
    // with the macro's own block. A name the factory does not know stops the test here.
    ASSERT_NO_THROW(colecao = CollectionFactory().CriarColecao(nome));
    const auto listados = lerApelidos(arquivo);
    std::vector<std::string> apelidos;
    for (const auto& [apelido, classe] : listados) apelidos.push_back(apelido);
    EXPECT_EQ(separar(colecao->GetItems().ObterApelidos()), apelidos);
    for (const auto& [apelido, classe] : listados) {
      // The class column is optional. Without it only the alias and its position are checked.
      if (!classe.empty()) {
        EXPECT_EQ(colecao->ObterItem(apelido)->ClassName(), classe) << apelido;
      }
    }
  }
  EXPECT_TRUE(abrasf);
}
