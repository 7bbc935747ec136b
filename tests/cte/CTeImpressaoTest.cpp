// The DACTE and correction-letter print operations of the CT-e component and of its events
// object, on CT-e and letters the authorities' stand-in registered: the parameter text each print
// object receives (lines, defaults, printer and target, the version switches), the checks and
// failures, and the correction letter's print data, with the report operations recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fiscal/cte/layouts/qbkCTeLayouts.h"
#include "tests/cte/CTeImpressaoSupport.h"

namespace fs = std::filesystem;
using namespace fb::cte;
using ctesimcomp::Falha;
using printtest::RenderizadorGravador;

namespace {

class CTeImpressaoTest : public CTeImpressaoBase {
 protected:
  void SetUp() override {
    CTeImpressaoBase::SetUp();
    cte->GetKarstX().SetReportRenderer(gravador);
  }
  // The events object, its report operations recorded too.
  TqbkCTeEventos& EventosGravados() {
    auto& e = Eventos();
    e.GetKarstX().SetReportRenderer(gravador);
    return e;
  }
  const fb::platform::TPrintSettings& Ultima() {
    if (gravador->chamadas.empty()) {
      ADD_FAILURE() << "nenhuma operação de relatório";
      static const fb::platform::TPrintSettings nada;
      return nada;
    }
    return gravador->chamadas.back().second;
  }
  std::string Operacao() const { return gravador->chamadas.empty() ? std::string() : gravador->chamadas.back().first; }
  std::string Parametro(const std::string& texto, const std::string& chave) {
    return cte->GetKarstUtils().ObterValorParametro(texto, chave);
  }
  // A golden parameter text: "{home}" is the test's home folder.
  std::vector<std::string> Esperado(const std::string& texto) const {
    return Linhas(fb::replaceAll(texto, "{home}", home.string()));
  }
  // The 3.00 templates and schema folder copied under another version's name (the test home's
  // stand-ins for files that are not shipped).
  void CopiarVersao(const std::string& versao) {
    for (const char* pasta : {"CTE/Templates", "CTE/Esquemas"})
      fs::copy(home / pasta / "3.00", home / pasta / versao, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string Arquivo(const std::string& nome, const std::string& texto) {
    fb::writeFileAtomic(home / nome, texto);
    return (home / nome).string();
  }

  std::shared_ptr<RenderizadorGravador> gravador = std::make_shared<RenderizadorGravador>();
};

// The CT-e of a version before 3.00 as its XML declares it.
std::string comoVersao(const std::string& xml, const std::string& versao) {
  return fb::replaceAll(xml, "versao=\"3.00\"", "versao=\"" + versao + "\"");
}

const char* const kParametros300 =
    "QtdeCopias=1\r\n"
    "ModeloRetrato={home}/CTE/Templates/3.00/Dacte/retrato.rtm\r\n"
    "ModeloPaisagem={home}/CTE/Templates/3.00/Dacte/paisagem.rtm\r\n"
    "LogotipoEmitente=\r\n"
    "FraseContingencia=DACTE em Contingência - impresso em decorrência de problemas técnicos\r\n"
    "FraseHomologacao=SEM VALOR FISCAL\r\n"
    "VersaoManual=3.00\r\n"
    "MappingFileName={home}/CTE/Esquemas/3.00/MappingCTe.txt\r\n"
    "MappingFileNameCCe={home}/CTE/Esquemas/3.00/MappingCCeCTe.txt\r\n"
    "LineDelimiter=\r\n"
    "ModeloRTMCCe={home}/CTE/Templates/cce/Impressao/modeloCCe.rtm\r\n";

}  // namespace

// ---- DACTE --------------------------------------------------------------------------------------

TEST_F(CTeImpressaoTest, TheDacteGetsItsParameterLinesPrinterTargetAndFormat) {
  const std::string proc = Processado();
  const std::string pdf = (home / "dacte.pdf").string();

  // Format 1: the line says 1, the component's format stays as it was.
  cte->FormatoExportacao = 0;
  cte->ExportarDACTEParaPDF(proc, "", pdf, 1);
  EXPECT_EQ(Operacao(), "Exportar");
  EXPECT_EQ(Linhas(Ultima().Parametros),
            Esperado(std::string(kParametros300) + "SalvarComo=" + pdf + "\r\nFormatoExportacao=1\r\n"));
  EXPECT_EQ(cte->FormatoExportacao, 0);
  EXPECT_EQ(Ultima().ArquivoDestino, pdf);
  EXPECT_EQ(Ultima().FormatoExportacao, 1);
  EXPECT_EQ(Ultima().Modelo, (home / "CTE/Templates/3.00/Dacte/retrato.rtm").string());
  EXPECT_NE(Ultima().DadosImpressao.find(ChaveDe(proc)), std::string::npos);
  // Format 2: HTML, and the component keeps the format.
  cte->ExportarDACTEParaPDF(proc, "", (home / "dacte.html").string(), 2);
  EXPECT_EQ(Parametro(Ultima().Parametros, "FormatoExportacao"), "2");
  EXPECT_EQ(Ultima().FormatoExportacao, 2);
  EXPECT_EQ(cte->FormatoExportacao, 2);

  // A print: the printer's line, no target; an empty printer leaves the line out (and the queue
  // of an earlier call is not used again). The copies and the logo of the settings.
  const std::string logo = Arquivo("logo.png", "png");
  cte->DacteSettings().QtdeCopias = 3;
  cte->DacteSettings().LogotipoEmitente = logo;
  cte->ImprimirDACTE(proc, "", "Fila_Dacte");
  EXPECT_EQ(Operacao(), "Imprimir");
  EXPECT_EQ(Parametro(Ultima().Parametros, "Impressora"), "Fila_Dacte");
  EXPECT_EQ(Ultima().Impressora, "Fila_Dacte");
  EXPECT_EQ(Ultima().Copias, 3);
  EXPECT_EQ(Ultima().Logotipo, logo);
  EXPECT_EQ(Parametro(Ultima().Parametros, "SalvarComo"), "");
  cte->DacteSettings().LogotipoEmitente.clear();
  cte->ImprimirDACTE(proc, "", "");
  const auto linhas = Linhas(Ultima().Parametros);
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "LogotipoEmitente="), 1);
  for (const auto& l : linhas) EXPECT_NE(l.rfind("Impressora", 0), 0u) << l;
  EXPECT_EQ(Ultima().Impressora, "");

  // The designer gets the same data; a model argument that exists replaces both models.
  const std::string meu = Arquivo("meu-dacte.rtm", std::string(LayoutDacte("retrato.rtm")));
  cte->EditarModeloDACTE(proc, meu);
  EXPECT_EQ(Operacao(), "Editar");
  EXPECT_EQ(Parametro(Ultima().Parametros, "ModeloRetrato"), meu);
  EXPECT_EQ(Parametro(Ultima().Parametros, "ModeloPaisagem"), meu);
  EXPECT_EQ(Ultima().Modelo, meu);
  // A missing one is no model: the settings' models stay.
  cte->EditarModeloDACTE(proc, (home / "nenhum.rtm").string());
  EXPECT_EQ(Parametro(Ultima().Parametros, "ModeloRetrato"), (home / "CTE/Templates/3.00/Dacte/retrato.rtm").string());

  // A model of the settings that cannot be resolved fails before anything is handed over.
  const std::size_t chamadas = gravador->chamadas.size();
  cte->DacteSettings().ModeloPaisagem = "sumido.rtm";
  EXPECT_EQ(Falha([&] { cte->ImprimirDACTE(proc, "", ""); }),
            "EqbkCTeException: Arquivo de modelo Paisagem não encontrado: \"sumido.rtm\"");
  // A text that is no CT-e: the print data's failure, as the component's.
  cte->DacteSettings().ModeloPaisagem = "paisagem.rtm";
  EXPECT_EQ(Falha([&] { cte->ExportarDACTEParaPDF("<nada/>", "", pdf, 1); }),
            "EqbkCTeException: XML para impressão do Dacte está vazio, ou não é um XML válido para impressão");
  EXPECT_EQ(gravador->chamadas.size(), chamadas);
}

TEST_F(CTeImpressaoTest, TheManualVersionOfTheXmlSwitchesModelsAndMappingFiles) {
  const std::string proc = Processado();
  CopiarVersao("2.00a");
  cte->SetVersaoManual(vm200a);
  const std::string v200 = comoVersao(proc, "2.00");
  cte->ExportarDACTEParaPDF(v200, "", (home / "v200.pdf").string(), 1);
  const std::string texto = Ultima().Parametros;
  EXPECT_EQ(Linhas(texto), Esperado("QtdeCopias=1\r\n"
                                    "ModeloRetrato={home}/CTE/Templates/2.00a/DACTE/Retrato.rtm\r\n"
                                    "ModeloPaisagem={home}/CTE/Templates/2.00a/DACTE/Paisagem.rtm\r\n"
                                    "LogotipoEmitente=\r\n"
                                    "FraseContingencia=DACTE em Contingência - impresso em decorrência de problemas técnicos\r\n"
                                    "FraseHomologacao=SEM VALOR FISCAL\r\n"
                                    "versaomanual=2.00a\r\n"
                                    "MappingFileName={home}/CTE/Esquemas/2.00a/MappingCTe.txt\r\n"
                                    "MappingFileNameCCe={home}/CTE/Esquemas/2.00a/MappingCCeCTe.txt\r\n"
                                    "LineDelimiter=\r\n"
                                    "ModeloRTMCCe={home}/CTE/Templates/cce/Impressao/modeloCCe.rtm\r\n"
                                    "SalvarComo={home}/v200.pdf\r\n"
                                    "FormatoExportacao=1\r\n"));
  EXPECT_EQ(cte->Dacte().GetVersaoManual(), vm200a);
  // The model the print data names is the copy's file, found without regard to case.
  EXPECT_EQ(Ultima().Modelo, (home / "CTE/Templates/2.00a/Dacte/retrato.rtm").string());
  // The XML given as a file name switches as its text does.
  const std::string arquivo = Arquivo("v200.xml", v200);
  cte->ExportarDACTEParaPDF(arquivo, "", (home / "v200.pdf").string(), 1);
  EXPECT_EQ(Ultima().Parametros, texto);
  EXPECT_EQ(Ultima().Xml, v200);

  // 3.00 under 3.00a: the shipped 3.00a files.
  cte->SetVersaoManual(vm300a);
  cte->ImprimirDACTE(proc, "", "");
  EXPECT_EQ(Operacao(), "Imprimir");
  EXPECT_EQ(Parametro(Ultima().Parametros, "versaomanual"), "3.00a");
  EXPECT_EQ(Parametro(Ultima().Parametros, "ModeloPaisagem"), (home / "CTE/Templates/3.00a/DACTE/Paisagem.rtm").string());
  EXPECT_EQ(Parametro(Ultima().Parametros, "MappingFileName"), (home / "CTE/Esquemas/3.00a/MappingCTe.txt").string());
  EXPECT_EQ(Ultima().Modelo, (home / "CTE/Templates/3.00a/Dacte/retrato.rtm").string());
  EXPECT_EQ(cte->Dacte().GetVersaoManual(), vm300a);

  // A model of the user's own: the versions must match, else the version check's failure.
  cte->SetVersaoManual(vm300);
  const std::size_t chamadas = gravador->chamadas.size();
  cte->DacteSettings().ModeloRetrato = Arquivo("proprio.rtm", std::string(LayoutDacte("retrato.rtm")));
  EXPECT_EQ(Falha([&] { cte->ImprimirDACTE(comoVersao(proc, "1.04"), "", ""); }),
            "EqbkCTeVersaoManualException: A VersaoManual: 3.00 não é compatível com a versão do XML informado: 1.04");
  EXPECT_EQ(Falha([&] { cte->ImprimirCCe(comoVersao(proc, "1.04"), "", ""); }),
            "EqbkCTeVersaoManualException: A VersaoManual: 3.00 não é compatível com a versão do XML informado: 1.04");
  EXPECT_EQ(gravador->chamadas.size(), chamadas);
  // Under the default models a 1.04 CT-e switches to the files of 1.04, which this home lacks.
  cte->DacteSettings().ModeloRetrato = "retrato.rtm";
  const std::string f = Falha([&] { cte->ExportarDACTEParaPDF(comoVersao(proc, "1.04"), "", (home / "x.pdf").string(), 1); });
  EXPECT_EQ(f, "EqbkCTeException: MappingFile não configurado ou arquivo inexistente.");
}

// ---- correction letter --------------------------------------------------------------------------

TEST_F(CTeImpressaoTest, TheCorrectionLetterOfTheComponentReachesTheEventsObject) {
  const std::string carta = CartaCorrecao(801, {{{"ide", "natOp", "PRESTACAO DE SERVICO"}}, {{"rem", "xNome", "REMETENTE CORRIGIDO"}}});
  auto& eventos = EventosGravados();
  const std::string pdf = (home / "cce.pdf").string();
  cte->ExportarCCe(carta, "", pdf, 1);
  EXPECT_EQ(Operacao(), "Exportar");
  // The parameter text of the component, switched for the letter's version.
  EXPECT_EQ(Linhas(eventos.Params), Esperado("QtdeCopias=1\r\n"
                                             "ModeloRetrato={home}/CTE/Templates/3.00/DACTE/Retrato.rtm\r\n"
                                             "ModeloPaisagem={home}/CTE/Templates/3.00/DACTE/Paisagem.rtm\r\n"
                                             "LogotipoEmitente=\r\n"
                                             "FraseContingencia=DACTE em Contingência - impresso em decorrência de problemas técnicos\r\n"
                                             "FraseHomologacao=SEM VALOR FISCAL\r\n"
                                             "versaomanual=3.00\r\n"
                                             "MappingFileName={home}/CTE/Esquemas/3.00/MappingCTe.txt\r\n"
                                             "MappingFileNameCCe={home}/CTE/Esquemas/3.00/MappingCCeCTe.txt\r\n"
                                             "LineDelimiter=\r\n"
                                             "ModeloRTMCCe={home}/CTE/Templates/cce/impressao/modeloCCe.rtm\r\n"
                                             "SalvarComo={home}/cce.pdf\r\n"
                                             "FormatoExportacao=1\r\n"));
  EXPECT_EQ(eventos.XMLCCe, carta);
  EXPECT_EQ(Ultima().ArquivoDestino, pdf);
  EXPECT_EQ(Ultima().Modelo, (home / "CTE/Templates/cce/Impressao/modeloCCe.rtm").string());

  // The print data: the event with its protocol, the letter's groups under it.
  auto dados = nlohmann::json::parse(Ultima().DadosImpressao);
  for (const char* variavel : {"dhRegEvento_30", "nProt_31"}) {
    auto& campos = dados[0]["Items"][0];
    for (auto& c : campos)
      if (c.contains("Name") && c["Name"] == variavel) c["Value"] = "*";
  }
  const fs::path golden = fs::path(FISCO_SOURCE_DIR) / "tests/cte/data/cce-dados.json";
  if (std::getenv("FISCO_ATUALIZAR_GOLDEN")) fb::writeFileAtomic(golden, dados.dump(1) + "\n");
  EXPECT_EQ(dados, nlohmann::json::parse(fb::readFile(golden)));

  // Print with a model of its own and a printer; preview; designer.
  const std::string modelo = Arquivo("minha-carta.rtm", std::string(LayoutCCe()));
  cte->ImprimirCCe(carta, modelo, "Fila_CCe");
  EXPECT_EQ(Operacao(), "Imprimir");
  EXPECT_EQ(Ultima().Modelo, modelo);
  EXPECT_EQ(Ultima().Impressora, "Fila_CCe");
  EXPECT_EQ(Ultima().ArquivoDestino, "");
  cte->VisualizarCCe(carta, "");
  EXPECT_EQ(Operacao(), "Visualizar");
  EXPECT_EQ(Ultima().Impressora, "");
  // The letter given as a file name.
  cte->EditarModeloCCe(Arquivo("carta.xml", carta), modelo);
  EXPECT_EQ(Operacao(), "Editar");
  EXPECT_EQ(eventos.XMLCCe, carta);
  EXPECT_EQ(Ultima().Modelo, modelo);
  // After every operation the datasets are gone.
  EXPECT_EQ(eventos.DadosCCe()->GetDataSets().Count(), 0);
}

TEST_F(CTeImpressaoTest, TheEventsObjectChecksItsParametersAndTheLettersXml) {
  const std::string carta = CartaCorrecao(802, {{{"ide", "natOp", "PRESTACAO"}}});
  auto& eventos = EventosGravados();
  cte->ExportarCCe(carta, "", (home / "cce.pdf").string(), 1);
  const std::string params = eventos.Params;
  auto sem = [&](const std::string& chave, const std::string& outra = {}) {
    std::string t;
    for (const auto& l : Linhas(params))
      if (!fb::iequals(l.substr(0, l.find('=')), chave) && !fb::iequals(l.substr(0, l.find('=')), outra)) t += l + "\r\n";
    return t;
  };
  auto operar = [&](const std::string& p, const std::string& xml, bool exportar = true) {
    eventos.DefinirImpressaoCCe(p, xml);
    return Falha([&] {
      if (exportar)
        eventos.ExportarCCe();
      else
        eventos.ImprimirCCe();
    });
  };
  const std::size_t antes = gravador->chamadas.size();
  // The model is the letter's own parameter: "ArquivoRtm" does not stand in for it.
  EXPECT_EQ(operar(sem("ModeloRTMCCe") + "ArquivoRtm=" + (home / "x.rtm").string(), carta),
            "EqbkCTeException: Modelo RTM de CCe não configurado. Favor configurá-lo.");
  EXPECT_EQ(operar(sem("ModeloRTMCCe"), carta, false),
            "EqbkCTeCCeException: Modelo RTM de CCe não configurado. Favor configurá-lo.");
  EXPECT_EQ(operar(sem("MappingFileNameCCe"), carta), "EqbkCTeException: MappingFileCCe não configurado ou arquivo inexistente.");
  // A mapping file without the print sections: every line of the check.
  const std::string semSecoes = Arquivo("MappingSemSecoes.txt", "[enviar]\r\nXsdFile=x.xsd\r\n");
  EXPECT_EQ(operar(sem("MappingFileNameCCe", "ModeloRTMCCe") + "MappingFileNameCCe=" + semSecoes + "\r\n", carta),
            "EqbkCTeException: Modelo RTM de CCe não configurado. Favor configurá-lo.\r\nXSDElementName não configurado.\r\n"
            "XsdFile não configurado.");
  // Without an event nothing is printed; without the protocol the load has no text.
  EXPECT_EQ(operar(params, Processado()),
            "EqbkCTeException: XML para impressão do Dacte está vazio, ou não é um XML válido para impressão");
  std::string semProtocolo = carta;
  semProtocolo.erase(semProtocolo.find("<nProt>"), semProtocolo.find("</nProt>") + 8 - semProtocolo.find("<nProt>"));
  EXPECT_EQ(operar(params, semProtocolo), "EqbkCTeException: XML não informado.");
  EXPECT_EQ(operar(params, fb::replaceAll(carta, "evCCeCTe", "evOutroCTe")),
            "EqbkCTeException: Não foi possível encontrar o XML do evento CCe no Xml Destinatário");
  EXPECT_EQ(gravador->chamadas.size(), antes);
  EXPECT_EQ(eventos.DadosCCe()->GetDataSets().Count(), 0);

  // The format: 2 is HTML, anything else PDF.
  for (const auto& [valor, formato] : std::vector<std::pair<std::string, int>>{{"2", 2}, {" 2 ", 2}, {"1", 1}, {"x", 1}, {"", 1}}) {
    EXPECT_EQ(operar(sem("FormatoExportacao") + "FormatoExportacao=" + valor, carta), "nada lançado");
    EXPECT_EQ(Ultima().FormatoExportacao, formato) << valor;
  }
  // DebugMode "TRUE": the print datasets' XML of the event in the home.
  EXPECT_FALSE(fs::exists(home / "XmlDados0.xml"));
  EXPECT_EQ(operar(params + "DebugMode=TRUE\r\n", carta), "nada lançado");
  ASSERT_TRUE(fs::exists(home / "XmlDados0.xml"));
  EXPECT_NE(fb::readFile(home / "XmlDados0.xml").find(cterequests::accessKey(testpki::kCnpjEmpresa, 802)), std::string::npos);
}
