// The NFS-e file updater ("AtualizarArquivosNFSe") against the stand-in's NFS-e file server over
// HTTPS: the script and its deletions, every kind of file replaced, the restore of each step,
// the digest list and the archives refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimChecks.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

const char* const kComando = "AtualizarArquivosNFSe";

// The collections of the stand-in's cities: the program's own, and for a name it does not register
// yet one with the updater only.
void registrarColecoes() {
  // SetUp calls this before each test; the flag keeps the registration to a single time per
  // process.
  static std::once_flag feito;
  std::call_once(feito, [] {
    // Must come before the loop: Registrada then finds the program's own collections, and the loop
    // adds the updater-only one just for names still free.
    RegistrarColecoesNFSe();
    for (const char* nome : {"ABRASF", "ABRASF22", "Abrasf21"})
      if (!CollectionFactory().Registrada(nome))
        CollectionFactory().RegistrarColecao(nome, ColecaoPorLinhas([] {
                                               return TqbkLinhasColecao{{kComando, Comando<TqbkAtualizarAquivosNFSe>()}};
                                             }));
  });
}

// Every entry under the folder (links not followed): relative name -> content, "<pasta>" for a
// folder, "<link>" for a link.
using Arvore = std::map<std::string, std::string>;
// Two trees compare equal only when names, kinds and contents all match, which is how the tests
// prove that nothing changed. Times and permissions are not recorded.
Arvore arvore(const fs::path& raiz) {
  Arvore a;
  // A missing root gives an empty tree; recursive_directory_iterator would throw on it.
  if (!fs::exists(raiz)) return a;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), raiz).generic_string();
    const auto st = it->symlink_status();
    // The link test comes first and only what is neither link nor folder is read, so a link's
    // target never shows up as content.
    a[rel] = fs::is_symlink(st) ? "<link>" : fs::is_directory(st) ? "<pasta>" : fb::readFile(it->path());
  }
  return a;
}
// The entries whose names start with one of the prefixes.
Arvore filtrar(const Arvore& a, const std::vector<std::string>& prefixos) {
  // Prefixes are plain text, not path parts: "Templates/ElementosPermitidos" picks both the .bin
  // and the .txt. An entry that matches two prefixes is still kept once, because the result is
  // keyed by name.
  Arvore r;
  for (const auto& [k, v] : a)
    for (const auto& p : prefixos)
      if (fb::startsWith(k, p)) r[k] = v;
  return r;
}

class NFSeAtualizarArquivos : public ::testing::Test {
 protected:
  void SetUp() override {
    registrarColecoes();
    simDir = tmp.path() / "sim";
    sim = nfsetest::IniciarSimulador(simDir, tmp.path() / "home");
    nfs = tmp.path() / "home" / "NFS";
    for (const char* d : {"Templates", "Esquemas/QuillNFSe"}) fs::create_directories(nfs / d);
    for (const char* f : {"nfseLocais.ini", "nfseServidoresHom.ini", "nfseServidoresProd.ini"})
      fs::copy_file(sim->serversDir() / f, nfs / f);
    // Old content that a successful run has to replace; the full run looks for other text in this
    // same file.
    fb::writeFileAtomic(nfs / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "; antigo\n");
    c.SetArquivoLocais((nfs / "nfseLocais.ini").string());
    c.SetArquivoServidoresHom((nfs / "nfseServidoresHom.ini").string());
    c.SetArquivoServidoresProd((nfs / "nfseServidoresProd.ini").string());
    c.SetDiretorioTemplates((nfs / "Templates").string());
    c.SetDiretorioEsquemas((nfs / "Esquemas").string());
    // Runs after the three file paths are set and before SetCidade, so that the city is chosen
    // with the configuration already loaded.
    c.CarregarConfiguracoesCidade();
    c.SetCidade("SIMABRASFSP");
    c.SetEnderecoServidorArquivos(endereco());
  }
  void TearDown() override {
    sim->stop();
    // Platform settings are global to the process. Without this reset, the lower unpacking limit
    // set by the refused-archives test would carry over into the next test.
    fb::platform::setPlatformSettings({});
  }

  std::string endereco() const { return sim->baseUrl() + "/nfse-arquivos"; }
  // The folder behind endereco(): a zip written here is what the server offers under the same
  // relative name.
  fs::path arquivos() const { return simDir / "nfse-arquivos"; }
  // Gives an empty text while no log exists yet, so a caller can take its size first and later cut
  // off what was already there.
  std::string requisicoes() const {
    const fs::path log = simDir / "log" / "requisicoes.log";
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  // Replaces the whole scenario file, so the rules of an earlier call are gone; an empty text
  // clears them all.
  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }

  // The SHA256SUMS of the archives as they are now, as the stand-in writes it.
  void reescreverResumos() {
    // The map sorts the lines by archive name, whatever order the directory walk returns.
    std::map<std::string, std::string> linhas;
    for (const auto& f : fs::recursive_directory_iterator(arquivos()))
      if (f.is_regular_file() && f.path().extension() == ".zip")
        linhas[fs::relative(f.path(), arquivos()).generic_string()] = fb::toHex(fb::sha256Raw(fb::readFile(f.path())));
    std::string texto;
    // Each line is the digest in hexadecimal, two spaces and the path with forward slashes. The
    // test of the unlisted archive cuts a line out by counting on this exact layout.
    for (const auto& [nome, resumo] : linhas) texto += resumo + "  " + nome + "\n";
    fb::writeFileAtomic(arquivos() / "SHA256SUMS", texto);
  }
  // Publishes an archive under a server path (without ".zip"), listed with its own digest.
  void publicar(const std::string& caminho, const std::vector<authsim::ZipEntry>& entradas) {
    authsim::writeZipEntries(arquivos() / (caminho + ".zip"), entradas);
    // Keeps the digest list right for the new bytes, so an archive with bad content is refused for
    // that content and not for a digest mismatch.
    reescreverResumos();
  }
  // The body is inserted as raw XML, without escaping. An empty body gives a valid script with no
  // blocks.
  void publicarRoteiro(const std::string& corpo) {
    publicar("Roteiro", {{"Roteiro.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Roteiro>" + corpo + "</Roteiro>"}});
  }
  // Earlier copies of every package, with nested folders.
  void escreverPacotes() {
    // All files get the same "antigo" text, so a comparison by content tells a restored file from
    // a newly installed one.
    for (const char* rel : {"Templates/SIMABRASFSP/sub/a.txt", "Templates/ElementosPermitidos.bin",
                            "Templates/ElementosPermitidos.txt", "Esquemas/SIMABRASFSP/sub/a.xsd",
                            "Scripts/SIMABRASFSP/sub/conversao.ini", "Scripts/COMUNS/conversao.ini",
                            "Esquemas/QuillNFSe/sub/a.txt", "Templates/Impressao/SIMABRASFSP/sub/a.txt",
                            "Templates/Impressao/Brasoes/SIMABRASFSP.jpg"})
      escrever(rel);
  }
  void escrever(const std::string& rel, const std::string& texto = "antigo\n") {
    fs::create_directories((nfs / rel).parent_path());
    fb::writeFileAtomic(nfs / rel, texto);
  }
  // Read from disk at each call, since a run rewrites the file. The default "(nenhuma)" keeps a
  // missing key apart from a stored "0".
  std::string versaoRoteiro() { return fb::IniFile(nfs / "nfseLocais.ini").readString("ULTIMODOWNLOADS3", "VersaoRoteiro", "(nenhuma)"); }
  void definirVersaoLocal(const std::string& v) {
    fb::IniFile ini(nfs / "nfseLocais.ini");
    ini.writeString("ULTIMODOWNLOADS3", "VersaoRoteiro", v);
    ini.save();
  }

  // Runs the command; the error's message, or empty.
  std::string executar() {
    // Turning the exception into text lets a test check the prefix that names the step and the
    // reason separately. Anything not derived from std::exception goes through to the test
    // framework.
    try {
      c.ExecutarComando(kComando);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  TempDir tmp;
  fs::path simDir, nfs;
  std::unique_ptr<authsim::AuthoritySim> sim;
  nfsetest::ComponenteNFSe c;
};

bool contem(const std::string& s, const std::string& parte) { return s.find(parte) != std::string::npos; }

// The steps in their order: the message and the files (prefixes under NFS/) of each.
struct Passo {
  std::string mensagem;
  std::vector<std::string> arquivos;
};
// These values are indexes into passos(), so a step added or moved there must be added or moved
// here too.
enum : std::size_t { kInis, kTemplates, kEsquemas, kScripts, kComponente, kImpressao };
const std::vector<Passo>& passos() {
  // "Templates/Impressao" belongs to the last step only; the templates step lists narrower
  // prefixes so that the two do not overlap.
  static const std::vector<Passo> p = {
      {"Erro ao atualizar os Arquivos Inis, Erro: ", {"nfseLocais.ini", "nfseServidoresHom.ini", "nfseServidoresProd.ini"}},
      {"Erro ao atualizar os Templates, Erro: ", {"Templates/SIMABRASFSP", "Templates/ElementosPermitidos"}},
      {"Erro ao atualizar os Esquemas, Erro: ", {"Esquemas/SIMABRASFSP"}},
      {"Erro ao atualizar os Scripts, Erro: ", {"Scripts"}},
      {"Erro ao atualizar os arquivos do QuillNFSe, Erro: ", {"Esquemas/QuillNFSe"}},
      {"Erro ao atualizar os arquivos de impressão, Erro: ", {"Templates/Impressao"}},
  };
  return p;
}
// The files of that step and of every later one.
Arvore desdeOPasso(const Arvore& a, std::size_t passo) {
  // When step i fails, the steps before it have already replaced their files, so only step i and
  // later ones can be expected unchanged. For kComponente the prefixes are "Esquemas/QuillNFSe"
  // and "Templates/Impressao".
  std::vector<std::string> prefixos;
  for (std::size_t j = passo; j < passos().size(); ++j)
    prefixos.insert(prefixos.end(), passos()[j].arquivos.begin(), passos()[j].arquivos.end());
  return filtrar(a, prefixos);
}

}  // namespace

TEST_F(NFSeAtualizarArquivos, AFullRunReplacesEveryKindOfFileAndLeavesNothingBehind) {
  // The city's package folder exists in another letter case, with a nested folder.
  escrever("Templates/SimAbrasfSp/sub/velho.txt");
  escrever("Templates/ElementosPermitidos.bin");
  escrever("Templates/Impressao/Brasoes/SIMABRASFSP.jpg");
  ASSERT_EQ(executar(), "");

  const Arvore a = arvore(nfs);
  EXPECT_TRUE(a.count("Roteiro.xml"));
  // One templates folder for the package, under the local name, holding the new content only.
  EXPECT_EQ(filtrar(a, {"Templates/SimAbrasfSp/"}),
            (Arvore{{"Templates/SimAbrasfSp/LEIAME.txt", "Templates de SIMABRASFSP (authority-sim)\n"}}));
  // On a file system that tells letter cases apart, a second folder under the server's spelling
  // could appear beside the local one; this rules it out.
  for (const auto& [k, v] : a) EXPECT_FALSE(fb::startsWith(k, "Templates/SIMABRASFSP")) << k;
  EXPECT_EQ(a.at("Templates/ElementosPermitidos.bin"), "ElementosPermitidos\n");
  EXPECT_EQ(a.at("Templates/ElementosPermitidos.txt"), "ElementosPermitidos\n");
  EXPECT_TRUE(a.count("Esquemas/SIMABRASFSP/nfse.xsd"));
  EXPECT_TRUE(a.count("Esquemas/SIMABRASFSP/xmldsig-core-schema20020212.xsd"));
  EXPECT_TRUE(contem(a.at("Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini"), "nenhum"));
  EXPECT_TRUE(contem(a.at("Scripts/SIMABRASFSP/conversao.ini"), "[Perfil]"));
  EXPECT_TRUE(contem(a.at("Scripts/COMUNS/conversao.ini"), "[Perfil]"));
  EXPECT_TRUE(a.count("Templates/Impressao/SIMABRASFSP/LEIAME.txt"));
  // FF D8 FF is how a JPEG begins, so the old "antigo" text cannot pass.
  EXPECT_TRUE(fb::startsWith(a.at("Templates/Impressao/Brasoes/SIMABRASFSP.jpg"), "\xFF\xD8\xFF"));
  // No backup, probe file or temporary entry is left.
  for (const auto& [k, v] : a) {
    const std::string nome = fs::path(k).filename().string();
    EXPECT_FALSE(fb::endsWith(nome, "Bkp") || fb::endsWith(nome, ".zip") || nome[0] == '.') << k;
  }
  fb::IniFile locais(nfs / "nfseLocais.ini");
  // These values live in nfseLocais.ini, which the same run replaces, so they must be present in
  // the new file too.
  EXPECT_EQ(locais.readString("ULTIMODOWNLOADS3", "VersaoRoteiro", ""), "1");
  EXPECT_FALSE(locais.readString("ULTIMODOWNLOADS3", "Dia", "").empty());
  EXPECT_TRUE(locais.sectionExists("SIMABRASF22SP"));
  // Every request went to the configured server, the digest list first.
  const auto linhas = fb::split(fb::trim(requisicoes()), '\n');
  ASSERT_FALSE(linhas.empty());
  EXPECT_TRUE(contem(linhas.front(), "GET /nfse-arquivos/SHA256SUMS"));
  for (const auto& l : linhas) EXPECT_TRUE(contem(l, " GET /nfse-arquivos/")) << l;
}

TEST_F(NFSeAtualizarArquivos, TheAllowedElementsListsGoUnderArquivosWhenItIsSet) {
  // Inside this test the name hides the fixture's arquivos(), which is the served folder and not
  // this local one.
  const fs::path arquivos = tmp.path() / "home" / "Arquivos";
  c.SetArquivos(arquivos.string());
  ASSERT_EQ(executar(), "");
  EXPECT_EQ(fb::readFile(arquivos / "Templates/ElementosPermitidos.bin"), "ElementosPermitidos\n");
  EXPECT_EQ(fb::readFile(arquivos / "Templates/ElementosPermitidos.txt"), "ElementosPermitidos\n");
  EXPECT_FALSE(fs::exists(nfs / "Templates/ElementosPermitidos.bin"));
}

TEST_F(NFSeAtualizarArquivos, PackagesComeFromTheCityElseTheCollectionElseNothingChanges) {
  struct Caso {
    // An empty pacote means that neither the city nor its collection has a printing package. The
    // third case gets there by making the server answer for ABRASF22 with a name that has no
    // archive.
    std::string cidade, cenario, pacote;
  } casos[] = {
      {"SIMABRASFSP", "", "SIMABRASFSP"},
      {"SIMABRASF22SP", "", "ABRASF22"},
      {"SIMABRASF22SP", "[arquivo:Impressao/ABRASF22]\nservir=Impressao/NENHUM\n", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cidade + " " + caso.cenario);
    // Packages installed by the previous case would otherwise satisfy, or spoil, the checks of
    // this one.
    fs::remove_all(nfs / "Templates/Impressao");
    escrever("Templates/Impressao/Brasoes/" + caso.cidade + ".jpg");
    c.SetCidade(caso.cidade);
    cenario(caso.cenario);
    ASSERT_EQ(executar(), "");
    const Arvore a = arvore(nfs / "Templates/Impressao");
    if (caso.pacote.empty()) {
      // With no package the run still succeeds, and even the image in Brasoes keeps its old
      // content.
      EXPECT_EQ(a, (Arvore{{"Brasoes", "<pasta>"}, {"Brasoes/" + caso.cidade + ".jpg", "antigo\n"}}));
    } else {
      EXPECT_TRUE(a.count(caso.pacote + "/LEIAME.txt"));
      EXPECT_TRUE(fb::startsWith(a.at("Brasoes/" + caso.cidade + ".jpg"), "\xFF\xD8\xFF"));
    }
    EXPECT_TRUE(fs::exists(nfs / "Templates/ElementosPermitidos.bin"));
  }
}

TEST_F(NFSeAtualizarArquivos, TheScriptDeletesTheFoldersOfTheBlocksThatApply) {
  // A block applies when its version is above the local one, or is 0. With local version 5, block
  // 5 is skipped and block 7 runs, so Esquemas/F stays, Esquemas/A goes and 7 is stored. Block 0
  // runs over local version 12 and leaves 0 stored.
  struct Caso {
    std::string nome, versaoLocal, roteiro;
    // Paths relative to NFS. "B\\C" in the script must reach Templates/B/C and leave its parent
    // Templates/B in place.
    std::vector<std::string> apagadas, mantidas;
    std::string versaoDepois;
  } casos[] = {
      {"mesma versão", "12",
       "<Comandos><Versao>12</Versao><ApagarTemplates><Pasta>A</Pasta></ApagarTemplates></Comandos>", {}, {"Templates/A"},
       "12"},
      {"versão 0", "12",
       "<Comandos><Versao>0</Versao><ApagarTemplates><Pasta>A</Pasta></ApagarTemplates></Comandos>", {"Templates/A"}, {},
       "0"},
      {"dois elementos de duas pastas", "3",
       "<Comandos><Versao>4</Versao><ApagarTemplates><Pasta>A</Pasta><Pasta>B\\C</Pasta></ApagarTemplates>"
       "<ApagarTemplates/><ApagarTemplates><Pasta>D</Pasta><Pasta>E</Pasta></ApagarTemplates></Comandos>",
       {"Templates/A", "Templates/B/C", "Templates/D", "Templates/E"}, {"Templates/B", "Templates/F"}, "4"},
      {"cada tipo na sua base, só os blocos novos", "5",
       "<Comandos><Versao>5</Versao><ApagarEsquemas><Pasta>F</Pasta></ApagarEsquemas></Comandos>"
       "<Comandos><Versao>7</Versao><ApagarEsquemas><Pasta>A</Pasta></ApagarEsquemas><ApagarScripts><Pasta>A</Pasta>"
       "</ApagarScripts><ApagarImpressao><Pasta>A</Pasta></ApagarImpressao></Comandos>",
       {"Esquemas/A", "Scripts/A", "Templates/Impressao/A"}, {"Esquemas/F", "Templates/A"}, "7"},
      {"sem blocos: a versão em vigor fica", "7", "", {}, {"Templates/A"}, "7"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    for (const auto& p : caso.apagadas) escrever(p + "/x.txt");
    for (const auto& p : caso.mantidas) escrever(p + "/x.txt");
    escrever("Templates/F/x.txt");
    // Set for each case, because the run before it has stored its own version.
    definirVersaoLocal(caso.versaoLocal);
    publicarRoteiro(caso.roteiro);
    ASSERT_EQ(executar(), "");
    for (const auto& p : caso.apagadas) EXPECT_FALSE(fs::exists(nfs / p)) << p;
    for (const auto& p : caso.mantidas) EXPECT_TRUE(fs::exists(nfs / p / "x.txt")) << p;
    EXPECT_EQ(versaoRoteiro(), caso.versaoDepois);
  }
}

TEST_F(NFSeAtualizarArquivos, ABusyServerStopsTheRunAfterTheScript) {
  // The blanks around the 1 must not hide the flag. The "0" round then shows that the element
  // alone does not stop a run.
  for (const std::string atualizando : {" 1 ", "0"}) {
    SCOPED_TRACE(atualizando);
    // Removed before the snapshot, so that finding the file afterwards proves this run wrote it.
    fs::remove(nfs / "Roteiro.xml");
    publicarRoteiro("<Atualizando>" + atualizando + "</Atualizando><Comandos><Versao>9</Versao></Comandos>");
    const Arvore antes = arvore(nfs);
    const std::string erro = executar();
    if (atualizando == "0") {
      EXPECT_EQ(erro, "");
      EXPECT_EQ(versaoRoteiro(), "9");
      continue;
    }
    EXPECT_EQ(erro, "Os arquivos estão sendo atualizados no servidor nesse momento, aguarde alguns minutos e tente novamente.");
    Arvore depois = arvore(nfs);
    EXPECT_EQ(depois.erase("Roteiro.xml"), 1u);
    // The tree includes nfseLocais.ini, so this also shows that version 9 was not stored.
    EXPECT_EQ(depois, antes);
  }
}

TEST_F(NFSeAtualizarArquivos, AFolderOutsideItsBaseRefusesTheWholeScript) {
  escrever("Templates/valida/x.txt");
  escrever("fora/x.txt");
  fs::create_directories(nfs / "Templates/Impressao");
  // Makes "atalho/x" look as if it were inside the base while it leads to "fora" through the link.
  fs::create_directory_symlink(nfs / "fora", nfs / "Templates/Impressao/atalho");
  // The empty name and " . " would mean the base folder itself, and "a/../../fora" starts inside
  // the base but climbs out of it.
  for (const std::string pasta : {"../fora", "../../NFS/fora", "/tmp", "C:\\Windows", "", " . ", "a/../../fora", "atalho/x"}) {
    SCOPED_TRACE(pasta);
    fs::remove(nfs / "Roteiro.xml");
    // The first block is valid and comes first. Templates/valida must survive all the same, so the
    // folders of the whole script have to be checked before any is deleted.
    publicarRoteiro("<Comandos><Versao>0</Versao><ApagarTemplates><Pasta>valida</Pasta></ApagarTemplates></Comandos>"
                    "<Comandos><Versao>0</Versao><ApagarImpressao><Pasta>" + pasta +
                    "</Pasta></ApagarImpressao></Comandos>");
    const Arvore antes = arvore(nfs);
    const std::string erro = executar();
    EXPECT_TRUE(contem(erro, "Erro ao executar o roteiro, Conteúdo do Xml inválido")) << erro;
    Arvore depois = arvore(nfs);
    EXPECT_EQ(depois.erase("Roteiro.xml"), 1u);
    EXPECT_EQ(depois, antes);
  }
}

TEST_F(NFSeAtualizarArquivos, AServersFileWithoutItsMarkerPutsAllThreeIniFilesBack) {
  const Arvore antes = filtrar(arvore(nfs), {"nfse"});
  // Readable INI text with a correct digest; what it lacks is the NFSe= entry, which the error
  // must name.
  publicar("nfseServidoresProd", {{"nfseServidoresProd.ini", "[SIMABRASFSP]\r\nSoapURI=x\r\n"}});
  const std::string erro = executar();
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(erro.rfind("Erro ao atualizar os Arquivos Inis, Erro: ", 0), 0u) << erro;
  EXPECT_TRUE(contem(erro, "NFSe=")) << erro;
  EXPECT_EQ(filtrar(arvore(nfs), {"nfse"}), antes);
}

TEST_F(NFSeAtualizarArquivos, AFailingStepPutsItsFilesBackAndNoLaterStepRuns) {
  // The archive that fails, fetched after some of the step's files were already replaced.
  const char* falhas[] = {"nfseServidoresProd", "Templates/ElementosPermitidosTxt", "Esquemas/SIMABRASFSP",
                          "Scripts/COMUNS", "Esquemas/QUILLNFSE", "Brasoes/SIMABRASFSP"};
  escreverPacotes();
  // The new packages that must give way to the old ones have nested folders too.
  publicar("Templates/SIMABRASFSP", {{"sub/novo/a.txt", "novo\n"}});
  publicar("Scripts/SIMABRASFSP", {{"sub/conversao.ini", "[Perfil]\n"}});
  publicar("Impressao/SIMABRASFSP", {{"sub/novo/a.txt", "novo\n"}});
  // Differs from the 1 that a full run stores, so a new city file that lost the local version
  // would be noticed.
  definirVersaoLocal("3");
  for (std::size_t i = 0; i < passos().size(); ++i) {
    SCOPED_TRACE(falhas[i]);
    // Taken again in each round, since the steps before i succeed and change their files.
    const Arvore antes = desdeOPasso(arvore(nfs), i);
    // Replaces the rule of the round before, so a single archive fails at a time and the earlier
    // steps get through.
    cenario(std::string("[arquivo:") + falhas[i] + "]\nhttp=503\n");
    const std::string erro = executar();
    EXPECT_EQ(erro.rfind(passos()[i].mensagem, 0), 0u) << erro;
    EXPECT_TRUE(contem(erro, "503")) << erro;
    EXPECT_EQ(desdeOPasso(arvore(nfs), i), antes);
    // The version in force stays (the new city file carries it), so no block is applied twice.
    EXPECT_EQ(versaoRoteiro(), "3");
  }
}

TEST_F(NFSeAtualizarArquivos, RefusedArchivesLeaveTheirStepAsItWas) {
  const std::string xsd = "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
  // An absolute path outside "home", used as an entry name and checked at the end of each case.
  const std::string fora = (tmp.path() / "fora.txt").string();
  struct Caso {
    std::string nome, caminho;
    // An entry is a name and content, optionally followed by a Unix mode and a size: 0120777 marks
    // a symbolic link, 0100755 an executable file.
    std::vector<authsim::ZipEntry> entradas;
    std::size_t passo;
    std::string motivo;
  } casos[] = {
      {"..", "Templates/SIMABRASFSP", {{"../fora.txt", "x"}}, kTemplates, "\"..\""},
      {"caminho absoluto", "Impressao/SIMABRASFSP", {{fora, "x"}}, kImpressao, "absoluto"},
      {"link", "Scripts/COMUNS", {{"atalho", "/etc/passwd", 0120777}}, kScripts, "link"},
      {"grande demais", "Esquemas/SIMABRASFSP", {{"grande.bin", "", 0100644, 3u << 20}}, kEsquemas, "bytes"},
      {"script executável", "Scripts/SIMABRASFSP", {{"converter.sh", "#!/bin/sh\n", 0100755}}, kScripts,
       "não é um perfil"},
      {"arquivo de outro tipo", "Scripts/COMUNS",
       {{"conversao.ini", "[Perfil]\n"}, {"biblioteca.so", std::string("\x7f" "ELF", 4)}}, kScripts, "biblioteca.so"},
      {"perfil malformado", "Scripts/COMUNS", {{"conversao.ini", "[Perfil]\nsem igual\n"}}, kScripts, "linha 2"},
      {"esquema com DOCTYPE", "Esquemas/SIMABRASFSP",
       {{"nfse.xsd", "<?xml version=\"1.0\"?><!DOCTYPE xsd:schema [<!ENTITY e \"x\">]>" + xsd + "</xsd:schema>"}},
       kEsquemas, "DOCTYPE"},
      {"include fora do pacote", "Esquemas/QUILLNFSE",
       {{"a/nfse.xsd", xsd + "<xsd:include schemaLocation=\"../../fora.xsd\"/></xsd:schema>"}}, kComponente,
       "fora do pacote"},
      {"import por endereço", "Esquemas/QUILLNFSE",
       {{"nfse.xsd", xsd + "<xsd:import namespace=\"x\" schemaLocation=\"https://exemplo.com/x.xsd\"/></xsd:schema>"}},
       kComponente, "fora do pacote"},
  };
  escreverPacotes();
  // Starts from the current settings so that only the size limit changes.
  fb::platform::PlatformSettings s = fb::platform::currentPlatformSettings();
  // 2 MiB, below the 3 MiB entry of the "grande demais" case and far above the other entries.
  s.tamanhoMaximoDescompactado = 2u << 20;
  fb::platform::setPlatformSettings(s);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path original = arquivos() / (caso.caminho + ".zip");
    // Several cases use the same archive, so its bytes are kept to be put back after the run.
    const std::string bytes = fb::readFile(original);
    publicar(caso.caminho, caso.entradas);
    const Arvore antes = desdeOPasso(arvore(nfs), caso.passo);
    const std::string erro = executar();
    // Restored before the digests are recomputed and before the checks. If the bad archive stayed,
    // a later case could stop at this step instead of its own.
    fb::writeFileAtomic(original, bytes);
    reescreverResumos();
    EXPECT_EQ(erro.rfind(passos()[caso.passo].mensagem, 0), 0u) << erro;
    EXPECT_TRUE(contem(erro, caso.motivo)) << erro;
    EXPECT_FALSE(contem(erro, "download-")) << "the temporary file, not the archive: " << erro;
    EXPECT_EQ(desdeOPasso(arvore(nfs), caso.passo), antes);
    EXPECT_FALSE(fs::exists(tmp.path() / "home" / "fora.txt"));
    EXPECT_FALSE(fs::exists(fora));
  }
}

TEST_F(NFSeAtualizarArquivos, AnArchiveUnlistedOrDifferingFromTheListIsNeverUnpacked) {
  escreverPacotes();
  // Differs: the stand-in serves other bytes than its list says.
  cenario("[arquivo:Esquemas/QUILLNFSE]\nadulterado=1\n");
  // Only this step and the one after it are compared, since the earlier ones complete normally.
  Arvore antes = desdeOPasso(arvore(nfs), kComponente);
  std::string erro = executar();
  EXPECT_EQ(erro.rfind(passos()[kComponente].mensagem, 0), 0u) << erro;
  EXPECT_TRUE(contem(erro, "SHA-256")) << erro;
  EXPECT_EQ(desdeOPasso(arvore(nfs), kComponente), antes);

  // The script first of all: its step, the archive and both digests are named.
  cenario("[arquivo:Roteiro]\nadulterado=1\n");
  // The whole tree this time: the script comes before all the steps, so not even Roteiro.xml may
  // change.
  const Arvore todas = arvore(nfs);
  erro = executar();
  EXPECT_EQ(erro.rfind("Erro ao atualizar o Roteiro, Erro: O arquivo baixado de ", 0), 0u) << erro;
  EXPECT_TRUE(contem(erro, "Roteiro.zip")) << erro;
  EXPECT_TRUE(contem(erro, "não confere com o resumo SHA-256 esperado (esperado ")) << erro;
  EXPECT_FALSE(contem(erro, "inesperado")) << erro;
  EXPECT_EQ(arvore(nfs), todas);

  // Unlisted.
  cenario("");
  std::string lista = fb::readFile(arquivos() / "SHA256SUMS");
  // The two spaces before and the line break after make the whole name match, so
  // ElementosPermitidosTxt.zip is not taken by mistake.
  const auto p = lista.find("  Templates/ElementosPermitidos.zip\n");
  ASSERT_NE(p, std::string::npos);
  // p points at the two spaces; the 64 characters before them are the SHA-256 in hexadecimal.
  // Erasing from p - 64 through the line break removes exactly one line and leaves the list well
  // formed.
  lista.erase(p - 64, 64 + std::string("  Templates/ElementosPermitidos.zip\n").size());
  fb::writeFileAtomic(arquivos() / "SHA256SUMS", lista);
  antes = desdeOPasso(arvore(nfs), kTemplates);
  erro = executar();
  EXPECT_EQ(erro.rfind(passos()[kTemplates].mensagem, 0), 0u) << erro;
  EXPECT_TRUE(contem(erro, "Templates/ElementosPermitidos.zip não consta da lista de resumos")) << erro;
  EXPECT_EQ(desdeOPasso(arvore(nfs), kTemplates), antes);
}

TEST_F(NFSeAtualizarArquivos, WithoutATrustedServerAndListNothingChanges) {
  const std::string http = "http://127.0.0.1:" + std::to_string(sim->port()) + "/nfse-arquivos";
  struct Caso {
    // An empty lista leaves the list address unset, and the malformed-line case then relies on the
    // SHA256SUMS beside the archives. A non-empty resumos overwrites that file.
    std::string nome, servidor, lista, resumos, motivo;
    bool conecta;
  } casos[] = {
      {"sem servidor", "", "", "", "não está configurado", false},
      {"servidor http", http, "", "", "somente https", false},
      {"lista http", endereco(), http + "/SHA256SUMS", "", "somente https", false},
      {"lista ausente", endereco(), endereco() + "/AUSENTE", "", "403", true},
      {"linha malformada", endereco(), "", "abc  Roteiro.zip\n", "linha 1", true},
  };
  // One snapshot serves all cases, because none of them may change anything.
  const Arvore antes = arvore(nfs);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    c.SetEnderecoServidorArquivos(caso.servidor);
    c.SetEnderecoListaResumos(caso.lista);
    // Not put back afterwards, so the case that uses it has to stay last.
    if (!caso.resumos.empty()) fb::writeFileAtomic(arquivos() / "SHA256SUMS", caso.resumos);
    const std::string log = requisicoes();
    const std::string erro = executar();
    EXPECT_TRUE(contem(erro, caso.motivo)) << erro;
    EXPECT_EQ(arvore(nfs), antes);
    const std::string novas = requisicoes().substr(log.size());
    if (caso.conecta) {
      // One request only, the one for the list: without a usable list no archive is asked for.
      EXPECT_EQ(fb::split(fb::trim(novas), '\n').size(), 1u) << novas;
    } else {
      // A missing or plain http address must be refused before any request reaches the server.
      EXPECT_EQ(novas, "");
    }
  }
}
