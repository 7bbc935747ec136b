// The DACTE and the correction letter of the CT-e component through the real print engine,
// installed as the process default (the CT-e code knows nothing of it): PDF and HTML exports, a
// print to a queue of a private CUPS scheduler with its copies, the headless preview and designer,
// and the taker's e-mail carrying the real DACTE to the SMTP sink.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <map>
#include <set>
#include <regex>

#include <nlohmann/json.hpp>

#include "fiscal/cte/layouts/qbkCTeLayouts.h"
#include "platform/report/ReportRenderer.h"
#include "tests/cte/CTeImpressaoSupport.h"
#include "tests/platform/SmtpSinkMensagens.h"
#include "tests/platform/TestServers.h"
#include "tests/report/CupsServer.h"
#include "tests/report/LayoutTools.h"

namespace fs = std::filesystem;
using namespace fb::cte;
using ctesimcomp::Falha;

namespace {

class CTeImpressaoRender : public CTeImpressaoBase {
 protected:
  static void SetUpTestSuite() { fb::report::ensureGuiApplication(); }
  void SetUp() override {
    CTeImpressaoBase::SetUp();
    renderizador = std::make_shared<fb::report::ReportRenderer>(home);
    renderizador->SetLogger([this](const std::string& m) { mensagens.push_back(m); });
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderizador);
  }
  void TearDown() override {
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    CTeImpressaoBase::TearDown();
  }
  static std::string Agrupada(const std::string& chave) {
    std::string t;
    for (std::size_t i = 0; i < chave.size(); i += 4) t += (i ? " " : "") + chave.substr(i, 4);
    return t;
  }
  static std::string PaginaDe(const fs::path& pdf) {
    std::smatch m;
    const std::string info = printtest::run({"pdfinfo", pdf.string()});
    if (!std::regex_search(info, m, std::regex(R"(Page size:\s+(\d+)(\.\d+)? x (\d+))"))) return info;
    // A4 is 595 x 841.89 points.
    const int w = std::stoi(m[1]), h = std::stoi(m[3]);
    const bool a4 = std::min(w, h) == 595 && (std::max(w, h) == 841 || std::max(w, h) == 842);
    return std::string(a4 ? "A4 " : info) + (w < h ? "retrato" : "paisagem");
  }
  bool Registrado(const std::string& trecho) const {
    for (const auto& m : mensagens)
      if (m.find(trecho) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<fb::report::ReportRenderer> renderizador;
  std::vector<std::string> mensagens;
};

}  // namespace

TEST_F(CTeImpressaoRender, TheDacteExportsPrintsToItsQueueAndOpensHeadless) {
  const std::string proc = Processado();
  const std::string chave = ChaveDe(proc);
  const fs::path pdf = home / "dacte.pdf";
  cte->ExportarDACTEParaPDF(proc, "", pdf.string(), 1);
  const std::string texto = printtest::pdfText(pdf);
  EXPECT_NE(texto.find(Agrupada(chave)), std::string::npos) << texto;
  EXPECT_EQ(PaginaDe(pdf), "A4 retrato");
  const fs::path html = home / "dacte.html";
  cte->ExportarDACTEParaPDF(proc, "", html.string(), 2);
  EXPECT_NE(fb::readFile(html).find("<svg"), std::string::npos);

  // To a queue of the private scheduler, named in another case, with the settings' copies.
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Fila_Dacte"));
  cte->DacteSettings().QtdeCopias = 2;
  cte->ImprimirDACTE(proc, "", "fila_dacte");
  const int job = renderizador->LastJob();
  ASSERT_GT(job, 0);
  ASSERT_TRUE(cups.waitForJob(job));
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "2");
  EXPECT_EQ(printtest::pdfText(cups.output("Fila_Dacte")), texto);

  // Headless, the designer writes its file, says where and returns.
  mensagens.clear();
  cte->EditarModeloDACTE(proc, "");
  EXPECT_TRUE(Registrado("retrato.rtm") || Registrado(".pdf")) << fb::join(mensagens, "\n");

  // A 3.00 CT-e under 3.00a prints with the shipped 3.00a layouts.
  cte->SetVersaoManual(vm300a);
  const fs::path a = home / "dacte-300a.pdf";
  cte->ExportarDACTEParaPDF(proc, "", a.string(), 1);
  EXPECT_NE(printtest::pdfText(a).find(Agrupada(chave)), std::string::npos);
}

TEST_F(CTeImpressaoRender, TheCorrectionLetterShowsEachCorrectedGroup) {
  const std::string carta =
      CartaCorrecao(901, {{{"ide", "natOp", "PRESTACAO DE SERVICO DE TRANSPORTE"}}, {{"rem", "xNome", "REMETENTE CORRIGIDO LTDA"}}});
  const std::string chave = cterequests::accessKey(testpki::kCnpjEmpresa, 901);
  const fs::path pdf = home / "cce.pdf";
  cte->ExportarCCe(carta, "", pdf.string(), 1);
  const std::string texto = printtest::pdfText(pdf);
  for (const char* t : {"CARTA DE CORREÇÃO ELETRÔNICA", "ide", "natOp", "PRESTACAO DE SERVICO DE TRANSPORTE", "rem", "xNome",
                        "REMETENTE CORRIGIDO LTDA", "CONDIÇÕES DE USO", "SEM VALOR FISCAL", "11.222.333/0001-81"})
    EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
  EXPECT_NE(texto.find(Agrupada(chave)), std::string::npos) << texto;
  EXPECT_NE(texto.find(tag(carta, "nProt")), std::string::npos);
  // The event's and the registration's date-times in the Brazilian form.
  for (const char* campo : {"dhEvento", "dhRegEvento"}) {
    const std::string dh = tag(carta, campo);
    ASSERT_GE(dh.size(), 19u) << campo;
    EXPECT_NE(texto.find(dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4) + " " + dh.substr(11, 8)),
              std::string::npos)
        << campo << "\n" << texto;
    EXPECT_EQ(texto.find(dh.substr(0, 13)), std::string::npos) << campo;
  }
  // The conditions of use whole, to their last words.
  EXPECT_NE(texto.find("saida."), std::string::npos) << texto;
  EXPECT_NE(printtest::readCodes(pdf, 1, home).find(chave), std::string::npos);

  // The page as a picture, for the eye.
  const auto doc = renderizador->Render(Eventos().GetKarstX().PrintSettings());
  const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
  fs::create_directories(pasta);
  ASSERT_FALSE(doc.pages.empty());
  EXPECT_TRUE(fb::report::renderPageImage(doc, 0, 100).save(QString::fromStdString((pasta / "cte-cce.png").string())));

  // The layout binds only fields of the print data; an edited layout is kept by the installer.
  std::set<std::string> campos, usados;
  std::function<void(const nlohmann::json&)> juntar = [&](const nlohmann::json& v) {
    if (v.is_object() && v.contains("Value")) campos.insert(v["Name"].get<std::string>());
    if (v.is_object() || v.is_array())
      for (const auto& x : v) juntar(x);
  };
  juntar(nlohmann::json::parse(Eventos().GetKarstX().PrintSettings().DadosImpressao));
  const fs::path modelo = home / "CTE/Templates/cce/Impressao/modeloCCe.rtm";
  for (const auto& b : fb::report::loadLayoutFile(modelo).bands) layouttest::collect(b, usados);
  EXPECT_GT(usados.size(), 15u);
  for (const auto& f : usados) EXPECT_TRUE(campos.count(f)) << "campo desconhecido " << f;
  fb::writeFileAtomic(modelo, "// meu\n" + std::string(LayoutCCe()));
  InstalarArquivosCTe(home, std::string(FISCO_SCHEMAS_DIR) + "/cte");
  EXPECT_EQ(fb::readFile(modelo).rfind("// meu", 0), 0u);

  // HTML; the preview, headless, writes its file and says where.
  const fs::path html = home / "cce.html";
  cte->ExportarCCe(carta, "", html.string(), 2);
  EXPECT_NE(fb::readFile(html).find("<svg"), std::string::npos);
  mensagens.clear();
  cte->VisualizarCCe(carta, "");
  EXPECT_TRUE(fs::exists(renderizador->LastPreview())) << fb::join(mensagens, "\n");
  EXPECT_TRUE(Registrado(renderizador->LastPreview().string())) << fb::join(mensagens, "\n");
}

// ---- the taker's e-mail ---------------------------------------------------------------------------

namespace {

class CTeEmailDacte : public CTeImpressaoRender {
 protected:
  void SetUp() override {
    CTeImpressaoRender::SetUp();
    fs::create_directories(caixa());
    sink = std::make_unique<TestServer>("tests/platform/servers/smtp_sink.py",
                                        std::vector<std::string>{"--mode", "plain", "--out", caixa().string()});
    auto& e = cte->EmailSettings();
    e.ServidorSmtp = "127.0.0.1";
    e.Porta = sink->port();
    e.EmailRemetente = "robo@transportadora.com.br";
    e.EmailDestinatario = "tomador@cliente.com.br";
    e.Assunto = "DACTE";
    e.Mensagem = "Segue o conhecimento.";
    e.TimeOut = 10000;
  }
  void TearDown() override {
    sink.reset();
    CTeImpressaoRender::TearDown();
  }
  fs::path caixa() const { return tmp / "caixa"; }
  // The attachments of the n-th message: file name -> bytes.
  std::map<std::string, std::string> Anexos(int n) const {
    return smtpsink::anexos(nlohmann::json::parse(fb::readFile(caixa() / (std::to_string(n) + ".json"))));
  }

  std::unique_ptr<TestServer> sink;
};

}  // namespace

TEST_F(CTeEmailDacte, TheTakerGetsTheXmlAndItsRealDacte) {
  for (const auto& [tpImp, pagina] : std::vector<std::pair<std::string, std::string>>{{"1", "A4 retrato"}, {"2", "A4 paisagem"}}) {
    SCOPED_TRACE(tpImp);
    const std::string proc = Processado(tpImp);
    const std::string chave = ChaveDe(proc);
    fb::writeFileAtomic(pastaTomador() / (chave + "-cte.xml"), proc);
    ASSERT_TRUE(cte->EnviarConhecimentoTomador(chave));
    const auto anexos = Anexos(tpImp == "1" ? 1 : 2);
    ASSERT_EQ(anexos.size(), 2u);
    EXPECT_EQ(anexos.at(chave + "-cte.xml"), proc);
    const fs::path pdf = tmp / (chave + ".pdf");
    fb::writeFileAtomic(pdf, anexos.at(chave + ".pdf"));
    EXPECT_NE(printtest::pdfText(pdf).find(Agrupada(chave)), std::string::npos);
    EXPECT_EQ(PaginaDe(pdf), pagina);
    EXPECT_TRUE(!fs::exists(pastaTemporaria()) || fs::is_empty(pastaTemporaria()));
  }
}
