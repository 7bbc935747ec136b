// The DANFE print front on the print-data fixtures: parameters into the print settings and the
// data objects, the document kinds and their templates, the failures its callers see, exports,
// previews, printing through a private CUPS and the NF-e component's factory.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "../common/TempDir.h"
#include "../nfe/DanfeFixtures.h"
#include "CupsServer.h"
#include "LayoutTools.h"
#include "PrintTools.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"

using namespace fb::nfe;
using namespace nfetest;
namespace fs = std::filesystem;

namespace {

using Pares = std::vector<std::pair<std::string, std::string>>;

std::string texto(const Pares& pares) {
  std::string t;
  for (const auto& [k, v] : pares) t += k + "=" + v + "\r\n";
  return t;
}

std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string chaveDe(const std::string& xml) { return ObterValorTag("chNFe", xml); }

std::string semDeclaracao(const std::string& xml) {
  return xml.rfind("<?", 0) == 0 ? xml.substr(xml.find("?>") + 2) : xml;
}

class DanfeImpressao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fb::report::ensureGuiApplication();
    home_ = new TempDir;
    InstalarLayoutsNFe(home_->path());
  }
  static void TearDownTestSuite() { delete home_; }

  void SetUp() override {
    renderer_ = std::make_shared<fb::report::ReportRenderer>(home_->path());
    renderer_->SetLogger([this](const std::string& m) { log_ += m + "\n"; });
    danfe_.ObterKarstX().SetReportRenderer(renderer_);
    danfe_.SetVersao(vm60);
  }

  static fs::path modelo(const std::string& nome) { return home_->path() / "DANFE" / nome; }
  static fs::path saida(const std::string& nome) { return home_->path() / "saida" / nome; }
  // The parameters every DANFE caller writes, the test's own replacing those of the same key.
  static std::string params(const Pares& extra = {}, const std::string& arquivo = "danfe.pdf") {
    Pares p;
    for (const auto& padrao : Pares{{"ModeloRetrato", modelo("Retrato.rtm").string()},
                                    {"ModeloPaisagem", modelo("paisagem.rtm").string()},
                                    {"SalvarComo", saida(arquivo).string()}}) {
      bool dado = false;
      for (const auto& e : extra) dado = dado || e.first == padrao.first;
      if (!dado) p.push_back(padrao);
    }
    p.insert(p.end(), extra.begin(), extra.end());
    return texto(p);
  }
  // The message the caller of an operation receives (empty: none).
  std::string falha(const std::function<void()>& f) {
    try {
      f();
    } catch (const EqbkException& e) {
      return e.what();
    }
    return {};
  }
  // The NF-e component set up as a caller sets it before printing: layout 6.0, the test's layouts
  // and this test's renderer.
  void prepararComponente(TqbkNFe& nfe) {
    nfe.SetVersaoManual(vm60);
    nfe.DanfeSettings().ModeloRetrato = modelo("Retrato.rtm").string();
    nfe.DanfeSettings().ModeloPaisagem = modelo("paisagem.rtm").string();
    nfe.ObterKarstX().SetReportRenderer(renderer_);
  }
  const fb::platform::TPrintSettings& ps() { return danfe_.ObterKarstX().PrintSettings(); }

  static TempDir* home_;
  std::shared_ptr<fb::report::ReportRenderer> renderer_;
  std::string log_;
  TqbkNFeDanfe danfe_;
};
TempDir* DanfeImpressao::home_ = nullptr;

}  // namespace

TEST_F(DanfeImpressao, ParametersAreReadIntoThePrintSettingsAndTheData) {
  danfe_.SetXML(NotaItens(1));
  danfe_.SetParams(params({{"ImprimirVolume", "-1"}, {"QtdeCopias", "3"}, {"ImprimirTarjaCancelada", "1"},
                           {"FraseHomologacao", "SEM VALOR"}, {"ProtocoloDPEC", "123"}, {"ImprimirFrenteVerso", "vertical"},
                           {"FormatoExportacao", "2"}, {"LogotipoEmitente", "/nao/existe/logo.png"},
                           {"InfCplMaxCol", "0"}, {"EmailEmitente", "nfe@empresa.example"}}));
  danfe_.CarregarParametros();
  EXPECT_EQ(ps().Copias, 3);
  EXPECT_EQ(ps().FrenteVerso, 1);
  EXPECT_EQ(ps().FormatoExportacao, 2);
  EXPECT_EQ(ps().Logotipo, "");  // no such file
  EXPECT_EQ(ps().Modelo, modelo("Retrato.rtm").string());
  EXPECT_EQ(ps().ArquivoDestino, saida("danfe.pdf").string());
  EXPECT_TRUE(danfe_.Dados().ImprimirVolume());
  EXPECT_TRUE(danfe_.Dados().ImprimirTarjaCancelada());
  EXPECT_EQ(danfe_.Dados().FraseHomologacao(), "SEM VALOR");
  EXPECT_EQ(danfe_.Dados().FraseContingencia(), "");
  EXPECT_EQ(danfe_.Dados().InfCplMaxCol(), 0);

  // Keys read only when given keep what the last text left; keys read always are cleared; the
  // export format and the two-sided mode are each text's own.
  danfe_.SetParams(texto({{"ModeloRetrato", modelo("Retrato.rtm").string()}}));
  danfe_.CarregarParametros();
  EXPECT_EQ(ps().Copias, 3);
  EXPECT_EQ(ps().ArquivoDestino, saida("danfe.pdf").string());
  EXPECT_EQ(ps().FormatoExportacao, 1);
  EXPECT_EQ(ps().FrenteVerso, 0);
  EXPECT_TRUE(danfe_.Dados().ImprimirVolume());
  EXPECT_EQ(danfe_.Dados().EmailEmitente(), "nfe@empresa.example");
  EXPECT_FALSE(danfe_.Dados().ImprimirTarjaCancelada());
  EXPECT_EQ(danfe_.Dados().FraseHomologacao(), "");
  EXPECT_EQ(danfe_.Dados().ProtocoloDPEC(), "");

  // A manual version makes a new data object with its defaults.
  danfe_.SetParams(params({{"VersaoManual", "5.0a"}}));
  danfe_.CarregarParametros();
  EXPECT_EQ(danfe_.Versao(), vm50a);
  EXPECT_FALSE(danfe_.Dados().ImprimirVolume());
  EXPECT_EQ(danfe_.Dados().InfCplMaxCol(), 68);
  EXPECT_EQ(danfe_.Dados().DataSetPorNome("DadosPagamento"), nullptr);

  struct Caso {
    std::string chave, valor;
    std::function<bool()> ler;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"ImprimirTarjaCancelada", "1", [&] { return danfe_.Dados().ImprimirTarjaCancelada(); }, true},
      {"ImprimirTarjaCancelada", "-1", [&] { return danfe_.Dados().ImprimirTarjaCancelada(); }, false},
      {"ImprimirTarjaDenegada", "1", [&] { return danfe_.Dados().ImprimirTarjaDenegada(); }, true},
      {"ImprimirTarjaDenegada", "True", [&] { return danfe_.Dados().ImprimirTarjaDenegada(); }, false},
      {"ImprimirDuplicata", "TRUE", [&] { return danfe_.Dados().ImprimirDuplicata(); }, true},
      {"ImprimirDuplicata", "0", [&] { return danfe_.Dados().ImprimirDuplicata(); }, false},
      {"ImprimirFrenteVerso", "Horizontal", [&] { return ps().FrenteVerso == 2; }, true},
      {"ImprimirFrenteVerso", "DESABILITADO", [&] { return ps().FrenteVerso == 0; }, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.chave + "=" + c.valor);
    danfe_.SetParams(params({{c.chave, c.valor}}));
    danfe_.CarregarParametros();
    EXPECT_EQ(c.ler(), c.esperado);
  }
}

TEST_F(DanfeImpressao, FailuresReachTheCallerWithTheFirstMessage) {
  const std::string nota = NotaItens(1);
  struct Caso {
    std::string params, xml, mensagem;
  };
  const std::vector<Caso> casos = {
      // The template is checked before any print data is built, even for an empty XML.
      {texto({{"SalvarComo", saida("x.pdf").string()}}), "", "Arquivo RTM não definido."},
      {texto({{"ModeloRetrato", "  "}}), nota, "Arquivo RTM não definido."},
      {texto({{"ModeloRetrato", "/nao/existe/Retrato.rtm"}}), nota, "Arquivo RTM \"/nao/existe/Retrato.rtm\" não encontrado."},
      {params({{"QtdeCopias", "três"}}), nota, "'três' is not a valid integer value"},
      {params({{"ImprimirVolume", "talvez"}}), nota, "'talvez' is not a valid boolean value"},
      {params({{"VersaoManual", "9.9"}}), nota, "Versão de Manual não suportada: 9.9"},
      {params(), "", "XML para impressão da Danfe está vazio."},
      {params(), "<nfeProc><NFe>", "Foi encontrado um erro ao verificar se o XML é uma CCe"},
      {params(), fb::replaceAll(nota, "<cStat>100</cStat>", "<cStat>110</cStat>"), "Danfe não autorizada para Impressão."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    danfe_.SetXML(c.xml);
    danfe_.SetParams(c.params);
    const std::string m = falha([&] { danfe_.Exportar(); });
    EXPECT_NE(m.find(c.mensagem), std::string::npos) << m;
  }
}

TEST_F(DanfeImpressao, EachDocumentPrintsWithItsTemplate) {
  const std::string nota = NotaRica();
  const std::string chave = chaveDe(nota);
  TempDir dir;
  // A note whose tpImp is 2, given as the name of its file: read once, landscape.
  const fs::path arquivo = dir / "nota-paisagem.xml";
  std::ofstream(arquivo) << fb::replaceAll(NotaItens(2), "<tpImp>1</tpImp>", "<tpImp>2</tpImp>");

  struct Caso {
    std::string nome, xml;
    Pares extra;
    bool paisagem;
    std::vector<std::string> textos;
  };
  const std::vector<Caso> casos = {
      {"retrato.pdf", nota, {}, false, {"DANFE", "PROD60", "DOCUMENTO AUXILIAR"}},
      {"paisagem.pdf", arquivo.string(), {}, true, {"DANFE", "PROD2"}},
      {"cce.pdf",
       "<lote>" + CartaCorrecao(chave, 1, "Primeira") + CartaCorrecao(chave, 3, "Terceira|linha") +
           Cancelamento(chave, true) + "</lote>",
       {{"ArquivoRtm", modelo("ModeloCCe.rtm").string()}, {"LineDelimiter", "|"}},
       false,
       {"Terceira", "linha"}},
      // The request's and the registration's date-times in the Brazilian form.
      {"canc.pdf", Cancelamento(chave, true), {{"ModeloRetrato", modelo("RetratoCanc.rtm").string()}}, false,
       {"135190000000099", "11/05/2019 09:00:00", "11/05/2019 09:00:05"}},
      {"resumo.pdf", "<docs>" + Resumo(chave, "1234.5", "EMPRESA RESUMIDA LTDA") + "</docs>",
       {{"ModeloRetrato", modelo("Resumo.rtm").string()}}, false, {"RESUMIDA", "1.234,50"}},
      // With the stamp asked for, a note and its cancellation print as a DANFE.
      {"cancelada.pdf", "<root>" + semDeclaracao(NotaItens(1)) + Cancelamento(chaveDe(NotaItens(1)), true) + "</root>",
       {{"ImprimirTarjaCancelada", "1"}}, false, {"DANFE", "PROD1"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    danfe_.SetXML(c.xml);
    danfe_.SetParams(params(c.extra, c.nome));
    ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
    const std::string info = printtest::run({"pdfinfo", saida(c.nome).string()});
    EXPECT_NE(info.find(c.paisagem ? "842 x 595 pts (A4)" : "595 x 842 pts (A4)"), std::string::npos) << info;
    const std::string t = printtest::pdfText(saida(c.nome));
    for (const auto& trecho : c.textos) EXPECT_NE(t.find(trecho), std::string::npos) << trecho << "\n" << t;
    // The stamp (drawn at an angle: read in reading order) prints.
    const std::string cru = printtest::run({"pdftotext", "-raw", saida(c.nome).string(), "-"});
    EXPECT_EQ(cru.find("CANCELADA") != std::string::npos, c.nome == "cancelada.pdf") << cru;
    // The operation empties the datasets it filled and lets its print data go.
    EXPECT_FALSE(ps().Dados);
    EXPECT_EQ(danfe_.Dados().DataSetPorNome("Dados")->RecordCount(), 0);
    EXPECT_EQ(danfe_.DadosCCe().DataSet().RecordCount(), 0);
  }
}

TEST_F(DanfeImpressao, EachExportTakesItsOwnFormat) {
  const std::string chave = chaveDe(NotaItens(1));
  danfe_.SetXML(CartaCorrecao(chave, 1, "Correção do pedido"));
  danfe_.SetParams(params({{"ArquivoRtm", modelo("ModeloCCe.rtm").string()}, {"FormatoExportacao", "2"}}, "cce.html"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  const std::string html = ler(saida("cce.html"));
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("Correção do pedido"), std::string::npos);

  danfe_.SetXML(NotaItens(1));
  danfe_.SetParams(params({}, "depois.pdf"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  EXPECT_EQ(ler(saida("depois.pdf")).rfind("%PDF-", 0), 0u);
}

TEST_F(DanfeImpressao, TheXmlIsUtf8OrWindows1252OrTheFileItNames) {
  danfe_.SetXML("<a>Emissão</a>");
  EXPECT_EQ(danfe_.XML(), "<a>Emissão</a>");
  danfe_.SetXML("<a>Emiss\xe3o \x80</a>");
  EXPECT_EQ(danfe_.XML(), "<a>Emissão €</a>");
  TempDir dir;
  std::ofstream(dir / "nota.xml") << "<a>do arquivo</a>";
  danfe_.SetXML((dir / "nota.xml").string());
  fs::remove(dir / "nota.xml");  // read when set: what happens to the file later does not matter
  EXPECT_EQ(danfe_.XML(), "<a>do arquivo</a>");
}

TEST_F(DanfeImpressao, PreviewAndEditReturnAtOnceWithoutAScreen) {
  danfe_.SetXML(NotaItens(1));
  danfe_.SetParams(params());
  ASSERT_EQ(falha([&] { danfe_.Visualizar(); }), "");
  const fs::path previa = renderer_->LastPreview();
  EXPECT_TRUE(fs::exists(previa));
  EXPECT_NE(log_.find(previa.string()), std::string::npos);
  ASSERT_EQ(falha([&] { danfe_.EditarModelo(); }), "");
  EXPECT_NE(renderer_->LastPreview(), previa);
  EXPECT_NE(printtest::pdfText(renderer_->LastPreview()).find("PROD1"), std::string::npos);
}

TEST_F(DanfeImpressao, NineHundredNinetyItemsPrintOnceEachInOrderOnNumberedPages) {
  danfe_.SetXML(NotaItens(990));
  danfe_.SetParams(params({}, "990.pdf"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  auto paginas = printtest::pdfPages(saida("990.pdf"));
  ASSERT_GT(paginas.size(), 10u);
  int esperado = 1;
  std::regex codigo(R"(\bPROD(\d+)\b)");
  for (size_t i = 0; i < paginas.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::string folha = "FOLHA " + std::to_string(i + 1) + "/" + std::to_string(paginas.size());
    EXPECT_NE(fb::replaceAll(paginas[i], "\n", " ").find(folha), std::string::npos);
    for (std::sregex_iterator it(paginas[i].begin(), paginas[i].end(), codigo), fim; it != fim; ++it)
      EXPECT_EQ(std::stoi((*it)[1]), esperado++);
  }
  EXPECT_EQ(esperado, 991);
}

TEST_F(DanfeImpressao, PrintsToTheQueueWithTheCopiesAndSidesOfItsParameters) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Fila_Danfe", true));
  danfe_.SetXML(NotaItens(1));
  danfe_.SetParams(params({{"Impressora", "fila_DANFE"}, {"QtdeCopias", "3"}, {"ImprimirFrenteVerso", "horizontal"}}));
  ASSERT_EQ(falha([&] { danfe_.Imprimir(); }), "");
  const int job = renderer_->LastJob();
  ASSERT_TRUE(cups.waitForJob(job));
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "3");
  EXPECT_EQ(cups.jobAttribute(job, "sides"), "two-sided-short-edge");
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  EXPECT_EQ(printtest::pdfText(cups.output("Fila_Danfe")), printtest::pdfText(saida("danfe.pdf")));

  danfe_.SetParams(params({{"Impressora", "Nenhuma"}}));
  EXPECT_NE(falha([&] { danfe_.Imprimir(); }).find("Nenhuma"), std::string::npos);
}

// A rich note with the print front's default parameters reads as the national DANFE: the test
// mark, the invoice and its instalments, the pick-up and delivery places, every observation field
// in the additional information (none in the box reserved to the tax authority), the tax boxes of
// layout 4.00, the additional information wrapped at words across its box, and the values in the
// Brazilian forms.
TEST_F(DanfeImpressao, DefaultParametersPrintTheNationalDanfeInBrazilianForms) {
  danfe_.SetXML(NotaRica());
  danfe_.SetParams(params({}, "nacional.pdf"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  const fs::path pdf = saida("nacional.pdf");
  const std::string texto = fb::replaceAll(printtest::pdfText(pdf), "\n", " ");
  for (const char* trecho : {"SEM VALOR FISCAL", "FATURA / DUPLICATA", "LOCAL DE RETIRADA", "DEPOSITO CENTRAL",
                             "12.345.678/0001-95", "LOCAL DE ENTREGA", "JOÃO DA SILVA", "123.456.789-09",
                             "V. ICMS UF DEST.", "V. ICMS UF REMET.", "V. FCP UF DEST.", "V. ICMS DESONERADO",
                             "VALOR DO PIS", "VALOR DA COFINS", "V. APROX. TRIBUTOS", "Não aceitamos devoluções"})
    EXPECT_NE(texto.find(trecho), std::string::npos) << trecho;

  // (XML value, printed text): the print data's and the layout's masks.
  struct Caso {
    const char* xml;
    const char* impresso;
  } casos[] = {
      {"2019-05-10T10:05:00-03:00", "135190000000001 10/05/2019 10:05:00"},  // authorisation time beside the protocol
      {"1234", "Nº 000.001.234"},                                           // nNF
      {"2019-06-10", "VENC. 10/06/2019"},                                   // dVenc of an instalment
      {"2000.00", "R$ 2.000,00"},                                           // vDup
      {"6000.00", "6.000,00"},                                              // vOrig of the invoice
      {"12.34", "12,34"},                                                   // vICMSUFDest
      {"100.0000000000", "100,00"},                                         // vUnCom, its own decimals
  };
  for (const auto& c : casos) EXPECT_NE(texto.find(c.impresso), std::string::npos) << c.xml << " -> " << c.impresso;
  for (const char* cru : {"2019-05-10T10:05:00", "100,0000000000", "2000.00"})
    EXPECT_EQ(texto.find(cru), std::string::npos) << cru;

  // The observation fields sit in INFORMAÇÕES COMPLEMENTARES, left of RESERVADO AO FISCO, whose
  // box holds nothing; no word of the additional information is cut.
  const auto ws = layouttest::words(pdf, 1);
  double fisco = 0, topoFisco = 0;
  for (const auto& w : ws)
    if (w.text == "RESERVADO") {
      fisco = w.x0;
      topoFisco = w.y0;
    }
  ASSERT_GT(fisco, 100);
  for (const char* obs : {"MARIA", "4711"})
    EXPECT_TRUE(layouttest::inside(ws, obs, 0, topoFisco, fisco, 40)) << obs;
  for (const auto& w : ws) {
    EXPECT_FALSE(w.x0 > fisco + 1 && w.y0 > topoFisco + 2 && w.y0 < topoFisco + 29) << w.text;
    EXPECT_NE(w.text, "aceit") << "a word cut in two";
  }
}

// The protocol decides: an authorised note prints (also one authorised late, 150); one whose
// protocol says it was cancelled prints under the cancelled stamp; a denied one prints its protocol
// as the denial's; any other status is refused.
TEST_F(DanfeImpressao, TheProtocolStatusDecidesWhetherAndHowTheNotePrints) {
  struct Caso {
    const char* cStat;
    const char* resultado;  // "" printed; "CANCELADA" printed with that stamp; "DENEGADA" printed; else the refusal
  } casos[] = {
      {"100", ""}, {"150", ""}, {"101", "CANCELADA"}, {"151", "CANCELADA"}, {"301", "DENEGADA"}, {"302", "DENEGADA"},
      {"110", "Danfe não autorizada para Impressão."}, {"204", "Danfe não autorizada para Impressão."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cStat);
    danfe_.SetXML(fb::replaceAll(NotaItens(1), "<cStat>100</cStat>", std::string("<cStat>") + c.cStat + "</cStat>"));
    danfe_.SetParams(params({}, std::string("estado-") + c.cStat + ".pdf"));
    const std::string m = falha([&] { danfe_.Exportar(); });
    const std::string resultado = c.resultado;
    const bool imprime = resultado.empty() || resultado == "CANCELADA" || resultado == "DENEGADA";
    if (!imprime) {
      EXPECT_EQ(m, c.resultado);
      continue;
    }
    ASSERT_EQ(m, "");
    // In reading order, the stamp drawn at an angle too.
    const std::string t = fb::replaceAll(
        printtest::run({"pdftotext", "-raw", saida(std::string("estado-") + c.cStat + ".pdf").string(), "-"}), "\n", " ");
    EXPECT_NE(t.find("PROD1"), std::string::npos);
    EXPECT_EQ(t.find("CANCELADA") != std::string::npos, resultado == "CANCELADA");
    // A cancellation or a denial protocol is not shown as the authorisation of use.
    EXPECT_EQ(t.find("PROTOCOLO DE AUTORIZAÇÃO DE USO") != std::string::npos, resultado.empty());
    EXPECT_EQ(t.find("PROTOCOLO DE DENEGAÇÃO DE USO") != std::string::npos, resultado == "DENEGADA");
  }
}

// Notes written by other systems: a comment or a CDATA section inside a value prints as its text
// only, in the DANFE and its receipt stub; a contingency note without a justification prints the
// phrase alone.
TEST_F(DanfeImpressao, NotesOfOtherSystemsPrintTheTextOfTheirValues) {
  std::string nota = fb::replaceAll(NotaItens(1), "<xNome>EMPRESA TESTE LTDA</xNome>",
                                    "<xNome><!-- razão social -->EMPRESA <![CDATA[TESTE & ]]>FILHOS LTDA</xNome>");
  ASSERT_NE(nota, NotaItens(1));
  danfe_.SetXML(nota);
  danfe_.SetParams(params({}, "outro-sistema.pdf"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  const std::string t = fb::replaceAll(printtest::pdfText(saida("outro-sistema.pdf")), "\n", " ");
  EXPECT_NE(t.find("RECEBEMOS DE EMPRESA TESTE & FILHOS LTDA"), std::string::npos) << t;
  EXPECT_NE(t.find("EMPRESA TESTE & FILHOS"), t.rfind("EMPRESA TESTE & FILHOS"));  // the stub and the issuer's box
  for (const char* marca : {"<!--", "razão social", "CDATA", "]]>", "&amp;"}) EXPECT_EQ(t.find(marca), std::string::npos) << marca;

  OpcoesNota o;
  o.tpEmis = "2";
  o.xJust = "Falha de comunicação com a SEFAZ autorizadora";
  std::string contingencia = NFeAssinada(o);
  const std::string just = "<xJust>" + o.xJust + "</xJust>";
  ASSERT_NE(contingencia.find(just), std::string::npos);
  danfe_.SetXML(fb::replaceAll(contingencia, just, ""));
  danfe_.SetParams(params({}, "sem-justificativa.pdf"));
  ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
  const std::string c = fb::replaceAll(printtest::pdfText(saida("sem-justificativa.pdf")), "\n", " ");
  EXPECT_NE(c.find("DANFE em Contingência - impresso em decorrência de problemas técnicos"), std::string::npos) << c;
  EXPECT_EQ(c.find("[]"), std::string::npos);

  // An NFC-e on the A4 DANFE, online or issued offline (tpEmis 9) and authorised afterwards,
  // with its supplementary group: its protocol prints.
  for (const char* tpEmis : {"1", "9"}) {
    SCOPED_TRACE(tpEmis);
    std::string nfce = fb::replaceAll(NotaItens(1), "<mod>55</mod>", "<mod>65</mod>");
    nfce = fb::replaceAll(nfce, "<tpEmis>1</tpEmis>", std::string("<tpEmis>") + tpEmis + "</tpEmis>");
    nfce = fb::replaceAll(nfce, "</infNFe>",
                          "</infNFe><infNFeSupl><qrCode>https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=1</qrCode>"
                          "<urlChave>https://www.homologacao.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl>");
    danfe_.SetXML(nfce);
    danfe_.SetParams(params({}, "nfce.pdf"));
    ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
    EXPECT_NE(fb::replaceAll(printtest::pdfText(saida("nfce.pdf")), "\n", " ").find("135190000000001 10/05/2019 10:05:00"),
              std::string::npos);
  }
}

// The marks over a DANFE cover no value, portrait and landscape: the contingency phrase (paper,
// DPEC, national contingency service) in a band of its own, the homologation stamp where the items
// leave the page free.
TEST_F(DanfeImpressao, MarksCoverNoValue) {
  auto nota = [](const std::string& tpEmis, bool comProtocolo, const std::string& tpImp = "1") {
    OpcoesNota o;
    o.tpEmis = tpEmis;
    o.itens = 3;
    if (tpEmis != "1") o.xJust = "Falha de comunicação com a SEFAZ autorizadora";
    std::string n = fb::replaceAll(NFeAssinada(o), "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>");
    return comProtocolo ? NFeProc(n) : n;
  };
  const std::string papel = "DANFE em Contingência - impresso em decorrência de problemas técnicos";
  const std::string dpec = "DANFE impresso em contingência - DPEC regularmente recebida pela Receita Federal do Brasil";
  struct Caso {
    std::string nome, xml;
    Pares extra;
    std::vector<std::string> marcas;
  };
  const std::vector<Caso> casos = {
      {"normal", nota("1", true), {}, {"SEM VALOR FISCAL"}},
      {"paisagem", nota("1", true, "2"), {}, {"SEM VALOR FISCAL"}},
      {"fsda", nota("5", false), {}, {papel, "SEM VALOR FISCAL"}},
      {"fsda-paisagem", nota("5", false, "2"), {}, {papel, "SEM VALOR FISCAL"}},
      {"dpec", nota("4", false),
       {{"ProtocoloDPEC", "935190000000001"}, {"DataHoraDPEC", "10/05/2019 09:30:00"}, {"FraseContingencia", dpec}},
       {dpec, "SEM VALOR FISCAL"}},
      {"svc", nota("6", true), {}, {papel, "SEM VALOR FISCAL"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    danfe_.SetXML(c.xml);
    danfe_.SetParams(params(c.extra, "marcas-" + c.nome + ".pdf"));
    ASSERT_EQ(falha([&] { danfe_.Exportar(); }), "");
    const auto ws = layouttest::words(saida("marcas-" + c.nome + ".pdf"), 1);
    for (const auto& frase : c.marcas) {
      SCOPED_TRACE(frase);
      const layouttest::Marca m = layouttest::marca(ws, frase);
      EXPECT_TRUE(m.achada());
      EXPECT_EQ(layouttest::cobertas(ws, m), std::vector<std::string>{});
    }
  }
}

// The NF-e component given the name of a file prints what the same text given in its place prints:
// a note beside its cancellation (the request with the authority's registration, or the
// registration alone) prints as a DANFE under the cancelled stamp.
TEST_F(DanfeImpressao, TheComponentPrintsTheFileItIsGivenAsItsText) {
  RegistrarDanfeNFe();
  TqbkNFe nfe;
  prepararComponente(nfe);
  const std::string nota = semDeclaracao(NotaItens(1));
  const std::string cancelamento = Cancelamento(chaveDe(nota), true);
  const auto inicio = cancelamento.find("<retEvento"), fim = cancelamento.find("</retEvento>") + 12;
  const std::string registro = "<retEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"" +
                               cancelamento.substr(inicio + 10, fim - inicio - 10);
  TempDir dir;
  for (const auto& [nome, texto] : Pares{{"com-evento", "<root>" + nota + cancelamento + "</root>"},
                                         {"com-registro", "<root>" + nota + registro + "</root>"}}) {
    SCOPED_TRACE(nome);
    std::ofstream(dir / (nome + ".xml")) << texto;
    const fs::path pdf = saida(nome + ".pdf");
    ASSERT_EQ(falha([&] { nfe.ExportarDANFE("1", (dir / (nome + ".xml")).string(), "", 1, pdf.string(), false); }), "");
    const std::string t = fb::replaceAll(printtest::run({"pdftotext", "-raw", pdf.string(), "-"}), "\n", " ");
    EXPECT_NE(t.find("PROD1"), std::string::npos) << t;
    EXPECT_NE(t.find("CANCELADA"), std::string::npos) << t;
  }
  DefinirFabricaDanfeNFe({});
}

// An EPEC note printed by the NF-e component carries the EPEC phrase, not the paper contingency's;
// beside the authority's registration of its EPEC it shows that registration under the EPEC's own
// label, never as an authorisation of use.
TEST_F(DanfeImpressao, AnEpecNotePrintsTheEpecPhraseAndItsRegistration) {
  RegistrarDanfeNFe();
  TqbkNFe nfe;
  prepararComponente(nfe);
  OpcoesNota o;
  o.tpEmis = "4";
  o.xJust = "Falha de comunicação com a SEFAZ autorizadora";
  const std::string nota = NFeAssinada(o), chave = TqbkNFeXmlUtils::ObterIdInfNFe(nota, false);
  const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
  auto registro = [&](const std::string& tpEvento, const std::string& cStat) {
    return "<procEventoNFe" + ns + " versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID" + tpEvento + chave +
           "01\"><cOrgao>91</cOrgao><tpAmb>2</tpAmb><CNPJ>98765432000198</CNPJ><chNFe>" + chave +
           "</chNFe><dhEvento>2019-05-10T09:00:00-03:00</dhEvento><tpEvento>" + tpEvento +
           "</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento>"
           "<tpAmb>2</tpAmb><cOrgao>91</cOrgao><cStat>" + cStat + "</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" +
           chave + "</chNFe><tpEvento>" + tpEvento +
           "</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2019-05-10T09:05:00-03:00</dhRegEvento>"
           "<nProt>891190000000123</nProt></infEvento></retEvento></procEventoNFe>";
  };
  const std::string frase = "DANFE impresso em contingência - EPEC regularmente recebido pela Receita Federal do Brasil";
  struct Caso {
    std::string nome, xml;
    bool registrado;
  };
  const std::vector<Caso> casos = {
      {"epec-so", nota, false},
      {"epec-registrado", "<root>" + semDeclaracao(nota) + registro("110140", "136") + "</root>", true},
      {"epec-recusado", "<root>" + semDeclaracao(nota) + registro("110140", "489") + "</root>", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pdf = saida(c.nome + ".pdf");
    ASSERT_EQ(falha([&] { nfe.ExportarDANFE("1", c.xml, "", 1, pdf.string(), false); }), "");
    const std::string t = fb::replaceAll(printtest::run({"pdftotext", "-raw", pdf.string(), "-"}), "\n", " ");
    EXPECT_NE(t.find(frase), std::string::npos) << t;
    EXPECT_EQ(t.find("problemas técnicos"), std::string::npos) << t;
    EXPECT_EQ(t.find("PROTOCOLO DE AUTORIZAÇÃO DE USO") == std::string::npos, c.registrado) << t;
    EXPECT_EQ(t.find("PROTOCOLO DE AUTORIZAÇÃO DO EPEC 891190000000123 10/05/2019 09:05:00") != std::string::npos,
              c.registrado) << t;
  }
  DefinirFabricaDanfeNFe({});
}

TEST(DanfeFabrica, TheNFeComponentPrintsThroughTheRegisteredFrontOnItsOwnObjects) {
  DefinirFabricaDanfeNFe({});
  {
    TqbkNFe nfe;
    EXPECT_THROW(nfe.ObterDanfe(), EqbkNFeException);
  }
  RegistrarDanfeNFe();
  TqbkNFe nfe;
  nfe.SetVersaoManual(vm50a);
  IqbkNFeDanfe& danfe = nfe.ObterDanfe();
  auto* front = dynamic_cast<TqbkNFeDanfe*>(&danfe);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->Versao(), vm50a);
  EXPECT_EQ(&front->ObterKarstX(), static_cast<fb::platform::TqbkKarstX*>(&nfe.ObterKarstX()));
  danfe.SetParams("QtdeCopias=2");
  EXPECT_EQ(nfe.ObterKarstX().PrintSettings().Parametros, "QtdeCopias=2");
  DefinirFabricaDanfeNFe({});
}
