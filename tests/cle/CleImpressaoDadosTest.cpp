// The CL-e print data and the component's print operations without the stand-in: the JSON print
// data against golden files, the print XML, the refusals and messages, the parameter lines and
// the save-dialog chooser. This program is named like the test program whose runs keep each
// print's datasets in the home.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/cle/qbkCLeException.h"
#include "fiscal/cle/qbkCLeImpressao.h"
#include "fiscal/cle/qbkCleUtils.h"
#include "platform/report/ReportData.h"
#include "platform/report/ReportLayout.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"
#include "tests/cle/CleCapas.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;
using namespace fb::cle;
using namespace clecapas;

namespace {

// Checks what a print is made of before it reaches paper. A cover and its answer are set on the
// print front, CarregarDados fills the datasets and their JSON form, and the report engine reads
// that JSON against the layout. The component's four print operations take the same route after
// unwrapping and checking both texts. Every fixture test starts from freshly installed component
// files and a renderer registered as the process-wide default. The golden files compared against
// live in the folder named here.
const fs::path kDados = fs::path(FISCO_SOURCE_DIR) / "tests" / "cle" / "data";

// What an operation raised: the message and whether its class is the root itself.
struct Falha {
  std::string mensagem;
  // Set for an EqbkException that is not an EqbkCLeException, so at most one of the two flags is
  // true.
  bool raiz = false;
  bool cle = false;  // an EqbkCLeException (or below)
};
// Runs f and turns what it raises into a value that can be compared. EqbkCLeException is tried
// before the root class, so that raiz marks errors outside that branch. Other standard exceptions
// get the prefix "outra: ", which keeps them from matching an expected message by accident. When
// nothing is raised the message is empty and both flags are false.
Falha falha(const std::function<void()>& f) {
  try {
    f();
  } catch (const EqbkCLeException& e) {
    return {e.what(), false, true};
  } catch (const EqbkException& e) {
    return {e.what(), true, false};
  } catch (const std::exception& e) {
    return {std::string("outra: ") + e.what(), false, false};
  }
  return {};
}

}  // namespace

class CleImpressaoDados : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path() / "home";
    s.programDir = dir.path() / "programa";
    fs::create_directories(s.homeDir);
    fs::create_directories(s.programDir);
    fb::platform::setPlatformSettings(s);
    // Must follow the settings above: the layout and other files are installed under the program
    // folder they name.
    InstalarArquivosCLe();
    renderer = std::make_shared<fb::report::ReportRenderer>(s.homeDir);
    // An empty logger keeps the renderer's messages out of the test output.
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
  }
  void TearDown() override {
    // The default renderer is static and would outlive the fixture, along with its home in a
    // folder about to be deleted.
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    fb::platform::setPlatformSettings({});
  }
  fs::path programa() const { return dir.path() / "programa"; }
  // The text of the error log in the program folder, or an empty string when nothing has been
  // logged yet.
  std::string logErros() const {
    fs::path f = programa() / "cle_exception.log";
    return fs::exists(f) ? fb::readFile(f) : std::string();
  }

  // Declared before renderer, so it is destroyed after it: the renderer's home lies inside this
  // folder.
  TempDir dir;
  std::shared_ptr<fb::report::ReportRenderer> renderer;
};

TEST_F(CleImpressaoDados, PrintDataMatchesTheGoldenFiles) {
  const std::string outro = "<outro><tpModal>AQ</tpModal><UF>AM</UF><xIdent>BALSA 12</xIdent></outro>";
  struct Caso {
    const char* arquivo;
    std::string capa, resposta;
  };
  // The first case is the full cover with ten keys. The others vary the mode of transport or take
  // one part away: the reason text, the states, the trailers or the keys.
  const Caso casos[] = {
      {"rodoviario_dez_chaves.json", capa(kCnpj, rodoviario(kDuasCarretas), kCLeSPRJ, chaves(10)), resposta()},
      {"outro_modo.json", capa("<CPF>12345678909</CPF>", outro, kCLeSPRJ, chaves(2)),
       resposta("129", "Autorizada &amp; registrada")},
      {"sem_xmotivo.json", capa(kCnpj, rodoviario(kDuasCarretas), kCLeSPRJ, chaves(1)), resposta("129", "")},
      {"sem_ufs.json", capa(kCnpj, rodoviario(kDuasCarretas), "<CLe/>", chaves(1)), resposta()},
      {"sem_carretas.json", capa(kCnpj, rodoviario(""), kCLeSPRJ, chaves(1)), resposta()},
      {"sem_chaves.json", capa(kCnpj, rodoviario(""), kCLeSPRJ, ""), resposta()},
  };
  for (const Caso& c : casos) {
    TqbkCLeImpressao front;
    front.SetXML(c.capa);
    front.XMLRet = c.resposta;
    front.CarregarDados();
    const std::string json = front.Servidor().PrintSettings().DadosImpressao;
    const fs::path golden = kDados / c.arquivo;
    // The golden file is stored indented and with a final newline, for readable differences. The
    // comparison parses both sides, so layout and key order do not count.
    if (std::getenv("FISCO_GRAVAR_GOLDEN")) fb::writeFileAtomic(golden, nlohmann::json::parse(json).dump(2) + "\n");
    EXPECT_EQ(nlohmann::json::parse(json), nlohmann::json::parse(fb::readFile(golden))) << c.arquivo << "\n" << json;
  }

  // The engine reads the ten keys nested in the one cover record.
  TqbkCLeImpressao front;
  front.SetXML(casos[0].capa);
  front.XMLRet = casos[0].resposta;
  front.CarregarDados();
  auto data = fb::report::ReportData::parse(front.Servidor().PrintSettings().DadosImpressao);
  // The keys do not form a second top-level dataset; they hang below the cover record as its
  // detail.
  ASSERT_EQ(data.datasets().size(), 1u);
  const auto* dados = data.dataset("Dados");
  ASSERT_TRUE(dados && dados->records.size() == 1);
  const auto* keys = dados->records[0].detail("DadosChaves");
  ASSERT_TRUE(keys && keys->records.size() == 10);
  // Records count from 0, so index 9 is the tenth key; this also shows that the keys keep the
  // cover's order.
  EXPECT_EQ(*keys->records[9].field("ChaveAcesso"), chave(10));
  EXPECT_EQ(*dados->records[0].field("Quantidade"), "10");

  // The datasets keep the records until they are started again.
  EXPECT_EQ(front.Dados().DadosChaves().RecordCount(), 10);
  // Restarting empties both datasets but leaves them open, as the check of Active below requires.
  front.ReiniciarDatasets();
  EXPECT_EQ(front.Dados().Dados().RecordCount(), 0);
  EXPECT_EQ(front.Dados().DadosChaves().RecordCount(), 0);
  EXPECT_TRUE(front.Dados().Dados().Active());
}

TEST_F(CleImpressaoDados, PrintXmlFromTextsFilesLoggedRequestsAndWrappedAnswers) {
  TqbkCle cle;
  const std::string cover = capa(kCnpj, rodoviario(kDuasCarretas), kCLeSPRJ, chaves(3)), ret = resposta();
  // The exact wrapper the front receives: the cover in xml1, the answer in xml2, with nothing
  // between them.
  const std::string esperado = "<xmlPrint><xml1>" + cover + "</xml1><xml2>" + ret + "</xml2></xmlPrint>";
  EXPECT_EQ(cle.PrepararDadosImpressao(cover, ret), esperado);

  // Files (with a byte-order mark and a declaration) read like the texts.
  fb::writeFileAtomic(dir.path() / "capa.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + cover);
  fb::writeFileAtomic(dir.path() / "ret.xml", ret);
  EXPECT_EQ(cle.PrepararDadosImpressao((dir.path() / "capa.xml").string(), (dir.path() / "ret.xml").string()), esperado);

  // The logged request in each form of its message, and the answer as CDATA or escaped text: the
  // front receives the bare cover and the bare answer.
  const std::string wsdl = kN + "/wsdl/CleCadastro";
  // The cover may lie in its message as plain elements, as CDATA or as escaped text; the last two
  // need another round of parsing before enviCLe can be found.
  const std::string envelopes[] = {
      "<cleCadastroLote xmlns=\"" + wsdl + "\"><cleDadosMsg>" + cover + "</cleDadosMsg></cleCadastroLote>",
      "<cleCadastroLote xmlns=\"" + wsdl + "\"><cleDadosMsg><![CDATA[" + cover + "]]></cleDadosMsg></cleCadastroLote>",
      "<cleCadastroLote xmlns=\"" + wsdl + "\"><cleDadosMsg>" + TqbkCLeXMLUtils::EscaparXml(cover) +
          "</cleDadosMsg></cleCadastroLote>",
  };
  const std::string respostas[] = {
      "<cleCadastroLoteResponse xmlns=\"" + wsdl + "\"><![CDATA[" + ret + "]]></cleCadastroLoteResponse>",
      "<cleCadastroLoteResponse xmlns=\"" + wsdl + "\">" + TqbkCLeXMLUtils::EscaparXml(ret) + "</cleCadastroLoteResponse>",
  };
  // Each of the three requests is paired with each of the two answers, six combinations in all, so
  // unwrapping one side cannot depend on the form of the other.
  for (const auto& env : envelopes)
    for (const auto& r : respostas) {
      std::string xml = cle.PrepararDadosImpressao(env, r), capaLida, retLida;
      TqbkCLeXMLUtils::ObterNo(0, "enviCLe", capaLida, xml);
      TqbkCLeXMLUtils::ObterNo(0, "retCadCLe", retLida, xml);
      // Compared as whole strings, so a namespace or escape altered while unwrapping would show.
      EXPECT_EQ(capaLida, cover) << env;
      EXPECT_EQ(retLida, ret) << r;
    }
}

TEST_F(CleImpressaoDados, RefusalsAndFailuresOfTheFourOperations) {
  const std::string cover = capa(kCnpj, rodoviario(""), kCLeSPRJ, chaves(1)), ret = resposta();
  using Op = std::function<void(TqbkCle&, const std::string&, const std::string&)>;
  const fs::path pdf = dir.path() / "saida.pdf";
  // The four operations are brought to one signature so that every refusal below runs through each
  // of them. The additional arguments, a queue and a PDF path, are fixed here.
  const std::pair<const char*, Op> ops[] = {
      {"Imprimir", [](TqbkCle& c, const std::string& e, const std::string& r) { c.Imprimir(e, r, "fila"); }},
      {"ExportarPDF", [&](TqbkCle& c, const std::string& e, const std::string& r) { c.ExportarPDF(e, r, pdf.string()); }},
      {"Visualizar", [](TqbkCle& c, const std::string& e, const std::string& r) { c.Visualizar(e, r); }},
      {"EditarModelo", [](TqbkCle& c, const std::string& e, const std::string& r) { c.EditarModelo(e, r); }},
  };
  struct Caso {
    std::string env, ret, mensagem;
  };
  // Twelve refusals in two groups: texts that are not well formed, and answers whose own status is
  // not exactly 129. Status 1290 would pass a prefix match, and " 129" would pass a comparison
  // that trims. With four operations this makes 48 runs.
  const Caso recusas[] = {
      {"<enviCLe", ret, "XML de envio inválido"},
      {"", ret, "XML de envio inválido"},
      {cover, "retCadCLe", "XML de retorno inválido"},
      // Well formed outside, broken once unwrapped.
      {"<a><![CDATA[<enviCLe>]]></a>", ret, "XML de envio inválido"},
      {cover, "<a><![CDATA[<retCadCLe>]]></a>", "XML de retorno inválido"},
      {cover, resposta("100"), "A CLe não está Autorizada."},
      {cover, resposta("1290"), "A CLe não está Autorizada."},
      {cover, fb::replaceAll(ret, "<cStat>129</cStat>", "<cStat> 129</cStat>"), "A CLe não está Autorizada."},
      // A refusal holding an authorisation elsewhere than in its own status: in a comment, in a
      // CDATA section, in an element of its own, under its own result element.
      {cover, fb::replaceAll(resposta("236"), "<cStat>", "<!-- <cStat>129</cStat> --><cStat>"), "A CLe não está Autorizada."},
      {cover, fb::replaceAll(resposta("236"), "<cStat>", "<xObs><![CDATA[" + ret + "]]></xObs><cStat>"),
       "A CLe não está Autorizada."},
      {cover, fb::replaceAll(resposta("236"), "<cStat>", "<xObs><cStat>129</cStat></xObs><cStat>"),
       "A CLe não está Autorizada."},
      {cover, "<r><![CDATA[" + fb::replaceAll(resposta("236"), "<cStat>", "<xObs><cStat>129</cStat></xObs><cStat>") + "]]></r>",
       "A CLe não está Autorizada."},
  };
  for (const auto& [nome, op] : ops)
    for (const Caso& c : recusas) {
      // A new component for each run, so nothing loaded by an earlier one can influence the
      // result.
      TqbkCle cle;
      Falha f = falha([&] { op(cle, c.env, c.ret); });
      EXPECT_EQ(f.mensagem, c.mensagem) << nome << ": " << c.env << " / " << c.ret;
      EXPECT_TRUE(f.cle) << nome;
    }
  // ExportarPDF ran with all the refused inputs above, and none of them may leave a file behind.
  EXPECT_FALSE(fs::exists(pdf));

  // The front's failures arrive as the root class with the front's message; a missing layout
  // stops before any data is loaded.
  for (const auto& [nome, op] : ops) {
    // Cover and answer are both acceptable here, so the layout is the sole cause of the failure.
    TqbkCle cle;
    cle.ImpressaoSettings().ModeloRTM = (dir.path() / "nao-existe.rtm").string();
    Falha f = falha([&] { op(cle, cover, ret); });
    EXPECT_EQ(f.mensagem, "Arquivo " + (dir.path() / "nao-existe.rtm").string() + " não encontrado.") << nome;
    EXPECT_TRUE(f.raiz) << nome;
    EXPECT_EQ(cle.Impressao().Dados().Dados().RecordCount(), 0) << nome;
    // Empty JSON as well as no records: the layout check comes before CarregarDados has filled
    // either.
    EXPECT_EQ(cle.Impressao().Servidor().PrintSettings().DadosImpressao, "") << nome;

    TqbkCle vazio;
    // Well formed and paired with an authorised answer, so it passes the checks of the refusals
    // above. The front then finds no enviCLe in it and reports an empty XML, as the root class and
    // not as an EqbkCLeException.
    f = falha([&] { op(vazio, "<semCapa/>", ret); });
    EXPECT_EQ(f.mensagem, "XML para impressão da CLe está vazio.") << nome;
    EXPECT_TRUE(f.raiz) << nome;
  }
  const std::string log = logErros();
  // The log names the front's own exception class, although the caller got the root class. The two
  // entries differ in spacing, with one blank after the dash here and two in the next, and both
  // searches are exact.
  EXPECT_NE(log.find(" - EqbkCleReportException : Arquivo "), std::string::npos) << log;
  EXPECT_NE(log.find(" -  EqbkCleReportException : XML para impressão da CLe está vazio."), std::string::npos) << log;

  // A number of copies that is not a number fails with the conversion's message.
  TqbkCLeImpressao front;
  // Parameters are Name=Value lines separated by CRLF. An existing layout is given so that the bad
  // number of copies is what fails.
  front.SetParams("QtdeCopias=duas\r\nArquivoRtm=" + (programa() / "Templates/Cle/Impressao/ModeloCLe.rtm").string());
  front.SetXML(cover);
  Falha f = falha([&] { front.Exportar(); });
  EXPECT_EQ(f.mensagem, "'duas' is not a valid integer value");
  EXPECT_TRUE(f.raiz);
}

TEST_F(CleImpressaoDados, ParameterLinesAndTheDefaultLayout) {
  TqbkCle cle;
  const std::string padrao = (programa() / "Templates/Cle/Impressao/ModeloCLe.rtm").string();
  ASSERT_TRUE(fs::is_regular_file(padrao)) << "installed with the component's files";
  cle.ImpressaoSettings().QtdeCopias = 3;
  cle.ImpressaoSettings().LogotipoEmitente = "logo.png";
  // Set to show that a printer in the settings does not appear among the lines prepared here.
  cle.ImpressaoSettings().Impressora = "nao-usada";
  // An empty name and one made of blanks both count as no layout and give the installed default.
  for (const char* modelo : {"", "   "}) {
    cle.ImpressaoSettings().ModeloRTM = modelo;
    cle.PrepararParametrosImpressao();
    EXPECT_EQ(cle.ParametrosImpressao(),
              (std::vector<std::string>{"QtdeCopias=3", "ArquivoRtm=" + padrao, "LogotipoEmitente=logo.png"}));
  }
  // A name that is not blank is passed on untouched, so its leading space survives into the line.
  cle.ImpressaoSettings().ModeloRTM = " outro.rtm";
  cle.PrepararParametrosImpressao();
  EXPECT_EQ(cle.ParametrosImpressao()[1], "ArquivoRtm= outro.rtm");

  // A layout already installed (an edited one) is kept by the next installation.
  fb::writeFileAtomic(padrao, "// editado\n" + fb::readFile(padrao));
  // Installing again must not overwrite: the marker line put at the top of the layout has to be
  // there afterwards.
  InstalarArquivosCLe();
  EXPECT_TRUE(fb::startsWith(fb::readFile(padrao), "// editado"));
  // A templates folder given: the layout goes under it.
  InstalarArquivosCLe((dir.path() / "NFE/Templates").string(), (dir.path() / "esq").string());
  // With a folder given, Impressao/ModeloCLe.rtm goes directly below it, without the Cle level of
  // the default path.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "NFE/Templates/Impressao/ModeloCLe.rtm"));
}

TEST_F(CleImpressaoDados, ExportWithoutAFileNameAsksTheChooser) {
  const std::string cover = capa(kCnpj, rodoviario(kDuasCarretas), kCLeSPRJ, chaves(2)), ret = resposta();
  TqbkCle cle;
  // No chooser: nothing happens, not even the checks of the XML.
  cle.ImpressaoSettings().SalvarComo = "antigo.pdf";
  // The text is not XML and would be refused if the checks ran, so a quiet return shows that the
  // missing name is dealt with first.
  EXPECT_NO_THROW(cle.ExportarPDF("nao e xml", ret, ""));
  // The empty name replaces the earlier "antigo.pdf", so an old target cannot be written by
  // mistake.
  EXPECT_EQ(cle.ImpressaoSettings().SalvarComo, "");
  for (const auto& linha : cle.ParametrosImpressao()) EXPECT_FALSE(fb::startsWith(linha, "SalvarComo")) << linha;

  // A cancelled dialog ends as quietly; a chosen name is exported to.
  std::vector<fb::nfe::TDialogoSalvarArquivo> pedidos;
  std::string escolha;
  // Captures by reference: each request is recorded, and changing escolha later changes what the
  // next dialog returns.
  cle.EscolherArquivo = [&](const fb::nfe::TDialogoSalvarArquivo& d) {
    pedidos.push_back(d);
    return escolha;
  };
  // escolha is still empty at this point, which stands for a cancelled dialog.
  EXPECT_NO_THROW(cle.ExportarPDF(cover, ret, ""));
  escolha = (dir.path() / "escolhido.pdf").string();
  cle.ExportarPDF(cover, ret, "");
  // One request for the cancelled call and one for the accepted call; the export before the
  // chooser was set added none.
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].ExtensaoPadrao, "pdf");
  EXPECT_EQ(pedidos[0].Filtro, "Arquivo PDF (*.pdf)|*.pdf");
  EXPECT_TRUE(pedidos[0].ConfirmarSobrescrita && pedidos[0].CaminhoDeveExistir);
  // A PDF begins with this signature, so a real document was written and not an empty file.
  EXPECT_TRUE(fb::startsWith(fb::readFile(escolha), "%PDF"));
  EXPECT_EQ(cle.ParametrosImpressao().back(), "SalvarComo=" + escolha);

  // A name given is taken without asking.
  cle.ExportarPDF(cover, ret, (dir.path() / "dado.pdf").string());
  // Still two: the call with a name of its own did not open the dialog.
  EXPECT_EQ(pedidos.size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "dado.pdf"));
}

TEST_F(CleImpressaoDados, TheTestProgramKeepsEachPrintsDatasetsInTheHome) {
  // The datasets are written out just for a program of this name, compared without regard to case.
  // Renaming the test executable would therefore stop the test here.
  ASSERT_TRUE(fb::iequals(NomeProgramaAtual(), "qbkCLeTests")) << NomeProgramaAtual();
  TqbkCLeImpressao front;
  front.SetXML(capa(kCnpj, rodoviario(""), kCLeSPRJ, chaves(2)));
  front.XMLRet = resposta("129", "Autorizada &amp; registrada");
  front.CarregarDados();
  const fs::path home = dir.path() / "home";
  const std::string dados = fb::readFile(home / "ImpressaoDados.xml");
  const std::string chavesXml = fb::readFile(home / "ImpressaoChaves.xml");
  // The answer holds the ampersand escaped. It must be unescaped when read and escaped once when
  // written; a second escaping would give "&amp;amp;".
  EXPECT_NE(dados.find("<Situacao>Autorizada &amp; registrada</Situacao>"), std::string::npos) << dados;
  EXPECT_NE(dados.find("<VeicPlaca>ABC1D23 / SP</VeicPlaca>"), std::string::npos) << dados;
  // Both records are matched in one string with the line break between them, which fixes their
  // order and leaves no room for another record.
  EXPECT_NE(chavesXml.find("<Registro><ChaveAcesso>" + chave(1) + "</ChaveAcesso></Registro>\n  <Registro><ChaveAcesso>" +
                           chave(2) + "</ChaveAcesso></Registro>"),
            std::string::npos)
      << chavesXml;
  EXPECT_TRUE(fb::xml::Document::isWellFormed(dados) && fb::xml::Document::isWellFormed(chavesXml));
}

namespace {

// The field names a band binds (its elements' templates, with those of its column header and
// nested bands).
void camposDaBanda(const fb::report::Band& b, std::set<std::string>& out) {
  // Captures the name in {Name} or {Name:format}, so "{DataEmi:x}" gives DataEmi. A brace whose
  // name part holds $ or # does not match and is not counted as a field.
  static const std::regex ref(R"(\{([^}$#:]+)(:[^}]*)?\})");
  for (const auto& e : b.elements)
    for (std::sregex_iterator it(e.text.begin(), e.text.end(), ref), fim; it != fim; ++it) out.insert((*it)[1]);
  if (b.columnHeader) camposDaBanda(*b.columnHeader, out);
  // Goes down through nested bands to any depth. All results go into one set, so a field used in
  // several bands is listed once.
  for (const auto& c : b.children) camposDaBanda(c, out);
}

}  // namespace

TEST_F(CleImpressaoDados, TheCoverLayoutBindsTheFieldsOfThePrintData) {
  auto layout = fb::report::loadLayoutFile(programa() / "Templates/Cle/Impressao/ModeloCLe.rtm");
  std::set<std::string> campos;
  for (const auto& b : layout.bands) camposDaBanda(b, campos);
  // ChaveAcesso belongs to the nested key records; the other names are fields of the cover record.
  const std::set<std::string> esperados = {"ChaveCLe",   "TraNome",   "TraCNPJ",     "TraCPF",       "Modalidade",
                                           "Situacao",   "Quantidade", "VeicPlaca",  "VeicCarreta", "VeicCarreta2",
                                           "UFOrigDest", "DataEmi",    "ChaveAcesso"};
  // Equality of sets fails both ways: on a field the layout stopped using and on one it binds that
  // is not listed here.
  EXPECT_EQ(campos, esperados);
  EXPECT_EQ(layout.master, "Dados");
  EXPECT_EQ(layout.width(), 210);
}
