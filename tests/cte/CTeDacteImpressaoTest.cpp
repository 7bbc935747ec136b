// The DACTE through the real print engine: the installed layouts render A4 PDFs with embedded
// fonts, whose words sit in their boxes, whose codes read back (key, QR code, FS-DA code), whose
// continuation page holds the lines beyond eight; tpImp 2 prints landscape; the layouts bind only
// fields of the print datasets.
#include "tests/cte/CTeDacteSupport.h"
#include "tests/cte/CTeTestSupport.h"

#include "common/Encoding.h"
#include "fiscal/cte/layouts/qbkCTeLayouts.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/XmlSigner.h"
#include "tests/report/LayoutTools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QImage>

#include <regex>
#include <set>

using namespace fb::cte;
using namespace dactetest;
using namespace layouttest;
namespace fs = std::filesystem;

namespace {

class DacteImpressao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fb::report::ensureGuiApplication(); }

  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = home.path();
    s.programDir = home.path();
    fb::platform::setPlatformSettings(s);
    InstalarArquivosCTe(home.path(), kPacotes);
    servidor.SetReportRenderer(renderizador);
  }
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  // Exports the DACTE of the XML to a PDF in the home; the version switch's names, in their case.
  fs::path exportar(const std::string& xml, const std::string& arquivo, const std::string& versao = "3.00") {
    const fs::path pasta = home.path() / "CTE" / "Templates" / versao / "Dacte";
    dacte.DefinirParametros("VersaoManual=" + versao + "\r\nModeloRetrato=" + (pasta / "Retrato.rtm").string() +
                            "\r\nModeloPaisagem=" + (pasta / "Paisagem.rtm").string() + "\r\nMappingFileName=" +
                            (home.path() / "CTE" / "Esquemas" / versao / "MappingCte.txt").string() +
                            "\r\nSalvarComo=" + (home.path() / arquivo).string() + "\r\n");
    dacte.DefinirXML(xml);
    dacte.Exportar();
    return home.path() / arquivo;
  }
  // The laid-out pages of the last export (for the screenshots).
  fb::report::ReportDocument paginas() { return renderizador->Render(servidor.PrintSettings()); }

  static void screenshot(const fb::report::ReportDocument& doc, int pagina, const std::string& nome) {
    const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
    fs::create_directories(pasta);
    EXPECT_TRUE(fb::report::renderPageImage(doc, pagina, 100).save(QString::fromStdString((pasta / nome).string())));
  }

  TempDir home;
  fb::platform::TqbkKarstX servidor;
  fb::platform::TqbkCTeKarstUtils utils;
  std::shared_ptr<fb::report::ReportRenderer> renderizador = std::make_shared<fb::report::ReportRenderer>(home.path());
  TqbkCTeDacte dacte{servidor, utils};
};

// The first word of that text on the page; fails the test when there is none.
Word palavra(const std::vector<Word>& ws, const std::string& texto) {
  for (const auto& w : ws)
    if (w.text == texto) return w;
  ADD_FAILURE() << "sem a palavra " << texto;
  return {texto, 0, 0, 0, 0};
}

std::vector<std::string> gruposDe4(const std::string& chave) {
  std::vector<std::string> g;
  for (std::size_t i = 0; i < chave.size(); i += 4) g.push_back(chave.substr(i, 4));
  return g;
}

}  // namespace

TEST_F(DacteImpressao, PortraitDacteWithItsBoxesCodesAndContinuationPage) {
  Roteiro r;
  cabecalho(r, "7", "01");
  infNFe(r, 10);
  campos(r, {{"RNTRC_305", "12345678"}});
  r.push_back({Passo::Salvar, "", ""});
  const std::string cte = ctesAssinados(r)[0];
  const std::string chave = cte.substr(cte.find("Id=\"CTe") + 7, 44);
  const std::string proc = processado(cte);
  const fs::path pdf = exportar(proc, "retrato.pdf");

  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  const std::string fontes = printtest::run({"pdffonts", pdf.string()});
  std::regex linha(R"(\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\n)");
  int vistas = 0;
  for (std::sregex_iterator it(fontes.begin(), fontes.end(), linha), end; it != end; ++it, ++vistas)
    EXPECT_EQ((*it)[1], "yes") << fontes;
  EXPECT_GT(vistas, 0) << fontes;

  const auto ws = words(pdf, 1);
  // The key in groups of four inside CHAVE DE ACESSO (margins 5 mm).
  for (const auto& g : gruposDe4(chave)) EXPECT_TRUE(inside(ws, g, 125, 27, 80, 8)) << g;
  EXPECT_TRUE(inside(ws, protocoloDe(proc), 125, 35, 80, 10)) << "protocol";
  EXPECT_TRUE(inside(ws, "TRANSPORTADORA", 5, 5, 85, 40)) << "issuer";
  EXPECT_TRUE(inside(ws, "RODOVIÁRIO", 90, 27, 35, 18)) << "modal";
  // Parties and values in the boxes under their titles.
  const Word rem = palavra(ws, "REMETENTE");
  EXPECT_TRUE(inside(ws, "AVENIDA", rem.x0 - 1, rem.y0, 100, 17)) << "sender";
  const Word dest = palavra(ws, "DESTINATÁRIO");
  EXPECT_TRUE(inside(ws, "11.222.333/0001-81", dest.x0 - 1, dest.y0, 100, 17)) << "recipient";
  const Word tomador = palavra(ws, "TOMADOR");
  EXPECT_TRUE(inside(ws, "55.666.777/0001-88", tomador.x0 - 1, tomador.y0, 200, 11)) << "taker";
  // (boxes: x as the layout places them, plus the 5 mm margin; y from their titles)
  const Word receber = palavra(ws, "RECEBER");
  EXPECT_TRUE(inside(ws, "500,00", 155, receber.y0, 50, 8)) << "value to receive";
  const Word bruto = palavra(ws, "BRUTO");
  EXPECT_TRUE(inside(ws, "1.500,00", 5, bruto.y0, 25, 8)) << "gross weight sum";
  // Eight document lines on the first page between their heading and the observations, two on
  // the continuation page.
  const Word docs = palavra(ws, "ORIGINÁRIOS");
  const Word obs = palavra(ws, "OBSERVAÇÕES");
  auto chaveNFe = [](int k) { return "3524019876543200019855001" + fb::padLeft(std::to_string(k), 9, '0') + "1000000019"; };
  for (int k = 1; k <= 8; ++k) EXPECT_TRUE(inside(ws, chaveNFe(k), 36, docs.y0, 120, obs.y0 - docs.y0)) << k;
  // The observation and the contributor's fields inside one frame: no rule across it between its
  // title and the last field, one just under that field.
  EXPECT_TRUE(inside(ws, "Entrega", 5, obs.y0, 200, 14)) << "observation";
  {
    const Word campo = palavra(ws, "Pedido:");
    bool entre = false, abaixo = false;
    const auto doc = paginas();
    for (const auto& it : doc.pages.at(0).items) {
      std::vector<double> regras;  // the heights of the rules across the frame
      if (it.kind == fb::report::Primitive::Kind::Line && it.h == 0 && it.w > 150) regras.push_back(it.y);
      if (it.kind == fb::report::Primitive::Kind::Rect && it.w > 150) regras = {it.y, it.y + it.h};
      for (double y : regras) {
        entre = entre || (y > obs.y1 && y < campo.y0);
        abaixo = abaixo || (y >= campo.y1 && y < campo.y1 + 3);
      }
    }
    EXPECT_FALSE(entre) << "a rule between the title and the contributor's field";
    EXPECT_TRUE(abaixo) << "no rule under the contributor's field";
  }
  const auto ws2 = words(pdf, 2);
  for (int k = 9; k <= 10; ++k) {
    EXPECT_FALSE(inside(ws, chaveNFe(k), 0, 0, 210, 297)) << k;
    EXPECT_TRUE(inside(ws2, chaveNFe(k), 36, 40, 120, 250)) << k;
  }
  EXPECT_TRUE(inside(ws2, "(CONTINUAÇÃO)", 0, 40, 210, 250));
  // The homologation stamp (tpAmb 2) where it covers no value; no contingency phrase (tpEmis 1).
  const Marca homologacao = marca(ws, "SEM VALOR FISCAL");
  EXPECT_TRUE(homologacao.achada());
  EXPECT_EQ(cobertas(ws, homologacao), std::vector<std::string>{});
  EXPECT_FALSE(inside(ws, "Contingência", 0, 0, 210, 297));
  // The key's bar code reads back.
  EXPECT_NE(printtest::readCodes(pdf, 1, home.path()).find(chave), std::string::npos);

  const auto doc = paginas();
  screenshot(doc, 0, "dacte-retrato.png");
  screenshot(doc, 1, "dacte-continuacao.png");
}

TEST_F(DacteImpressao, LandscapeQrCodeAndFsdaCode) {
  // tpImp 2: landscape, laid out for the wide page: one page, the parties side by side.
  const std::string paisagem = processado(ctesAssinados(com(rodoviario(3), "tpImp_14", "2"))[0]);
  const std::string chave = paisagem.substr(paisagem.find("Id=\"CTe") + 7, 44);
  const fs::path pdf = exportar(paisagem, "paisagem.pdf");
  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+84[12](\.\d+)? x 595)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
  const auto ws = words(pdf, 1);
  // (boxes: x and y as the layout places them, plus the 5 mm margins)
  for (const auto& g : gruposDe4(chave)) EXPECT_TRUE(inside(ws, g, 129, 29, 80, 10)) << g;
  EXPECT_TRUE(inside(ws, protocoloDe(paisagem), 209, 5, 83, 9)) << "protocol";
  EXPECT_TRUE(inside(ws, "TRANSPORTADORA", 5, 5, 90, 34)) << "issuer";
  const Word rem = palavra(ws, "REMETENTE"), dest = palavra(ws, "DESTINATÁRIO"), exped = palavra(ws, "EXPEDIDOR"),
             receb = palavra(ws, "RECEBEDOR");
  for (const Word& w : {dest, exped, receb}) EXPECT_NEAR(w.y0, rem.y0, 0.5) << w.text;
  EXPECT_TRUE(rem.x0 < dest.x0 && dest.x0 < exped.x0 && exped.x0 < receb.x0);
  EXPECT_TRUE(inside(ws, "AVENIDA", rem.x0 - 1, rem.y0, 72, 17)) << "sender";
  EXPECT_TRUE(inside(ws, "RIO", receb.x0 - 1, receb.y0, 72, 17)) << "receiver";
  const Word receber = palavra(ws, "RECEBER");
  EXPECT_TRUE(inside(ws, "500,00", 39, receber.y0, 34, 8)) << "value to receive";
  const Word docs = palavra(ws, "ORIGINÁRIOS");
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(inside(ws, "3524019876543200019855001" + fb::padLeft(std::to_string(k), 9, '0') + "1000000019", 46, docs.y0,
                       150, 30))
        << k;
  EXPECT_TRUE(inside(ws, "12345678", 5, docs.y0, 70, 200)) << "RNTRC";
  EXPECT_NE(printtest::readCodes(pdf, 1, home.path()).find(chave), std::string::npos);
  screenshot(paginas(), 0, "dacte-paisagem.png");

  // Manual 3.00a without a protocol: the QR code.
  const std::string qr = "https://nfe.fazenda.sp.gov.br/CTeConsulta/qrCode?chCTe=35240112345678000195570010000000011000000016&tpAmb=2";
  Roteiro r = rodoviario(1);
  r.insert(r.end() - 1, Passo{Passo::Campo, "qrCodCTe_1500", qr});
  std::string cte = ctesAssinados(r)[0];
  cte = "<CTe xmlns=\"" + kNs + "\">" + cte.substr(5);
  // Any version prints the QR code the CT-e carries.
  for (const char* versao : {"3.00a", "3.00"}) {
    SCOPED_TRACE(versao);
    const fs::path comQr = exportar(cte, std::string("qrcode-") + versao + ".pdf", versao);
    EXPECT_NE(printtest::readCodes(comQr, 1, home.path()).find(qr), std::string::npos);
  }

  // FS-DA: the second bar code, and the contingency phrase.
  const std::string fsda = processado(ctesAssinados(com(rodoviario(1), "tpEmis_15", "5"))[0]);
  const fs::path pdfFsda = exportar(fsda, "fsda.pdf");
  const std::string codigos = printtest::readCodes(pdfFsda, 1, home.path());
  const std::string corpo = "35" "5" "98765432000198" "00000000050000" "1" "2" "15";
  EXPECT_NE(codigos.find(corpo + digitoModulo11(corpo)), std::string::npos) << codigos;
  // The phrase and the homologation stamp where they cover no value.
  const auto wsFsda = words(pdfFsda, 1);
  for (const char* frase : {"DACTE em Contingência - impresso em decorrência de problemas técnicos", "SEM VALOR FISCAL"}) {
    SCOPED_TRACE(frase);
    const Marca m = marca(wsFsda, frase);
    EXPECT_TRUE(m.achada());
    EXPECT_EQ(cobertas(wsFsda, m), std::vector<std::string>{});
  }
}

// A CT-e of the 2.00 layout names its taker by the code of toma03 (the sender here); one with no
// shipper nor receiver leaves their boxes blank, with no stray separators or labels.
TEST_F(DacteImpressao, TheTakerOfA200CTeIsReadFromToma03AndAbsentPartiesPrintNothing) {
  Roteiro r;
  cabecalho(r, "7", "01");
  infNFe(r, 1);
  campos(r, {{"RNTRC_305", "12345678"}});
  r.push_back({Passo::Salvar, "", ""});
  std::string proc = processado(ctesAssinados(r)[0]);
  auto trocar = [&](const std::string& grupo, const std::string& por) {
    const auto inicio = proc.find("<" + grupo + ">"), fim = proc.find("</" + grupo + ">");
    ASSERT_NE(inicio, std::string::npos) << grupo;
    proc = proc.substr(0, inicio) + por + proc.substr(fim + grupo.size() + 3);
  };
  trocar("toma4", "<toma03><toma>0</toma></toma03>");
  trocar("exped", "");
  trocar("receb", "");
  const auto ws = words(exportar(proc, "toma03.pdf"), 1);
  const Word tomador = palavra(ws, "TOMADOR");
  EXPECT_TRUE(inside(ws, "REMETENTE:", tomador.x0 - 1, tomador.y0, 200, 11));
  for (const char* parte : {"EXPEDIDOR", "RECEBEDOR"}) {
    const Word titulo = palavra(ws, parte);
    for (const auto& w : ws)
      if (w.x0 >= titulo.x0 - 1 && w.x1 <= titulo.x0 + 99 && w.y0 > titulo.y1 && w.y1 < titulo.y0 + 16)
        ADD_FAILURE() << parte << " box prints \"" << w.text << "\"";
  }
}

TEST_F(DacteImpressao, LayoutsInstallPerVersionAndBindOnlyPrintDataFields) {
  for (const char* versao : {"3.00", "3.00a"})
    for (const char* nome : {"retrato.rtm", "paisagem.rtm"})
      EXPECT_TRUE(fs::exists(home.path() / "CTE" / "Templates" / versao / "Dacte" / nome)) << versao << nome;
  EXPECT_EQ(LayoutDacte("Retrato.rtm"), LayoutDacte("retrato.rtm"));
  EXPECT_TRUE(InstalarLayoutsDacte(home.path()).empty());  // kept

  // Every field name of the print datasets (an empty dataset still lists its fields).
  std::set<std::string> campos;
  std::function<void(const nlohmann::json&)> juntar = [&](const nlohmann::json& v) {
    if (v.is_object() && v.contains("Value")) campos.insert(v["Name"].get<std::string>());
    if (v.is_object() || v.is_array())
      for (const auto& x : v) juntar(x);
  };
  auto recorder = std::make_shared<RenderizadorGravador>();
  servidor.SetReportRenderer(recorder);
  for (const char* versao : {"3.00", "3.00a"}) {
    campos.clear();
    exportar(processado(ctesAssinados(rodoviario(1))[0]), "x.pdf", versao);
    juntar(nlohmann::json::parse(recorder->chamadas.back().second.DadosImpressao));
    for (const auto& nome : LayoutsDacte()) {
      SCOPED_TRACE(std::string(versao) + " " + nome);
      const auto layout = fb::report::loadLayoutFile(home.path() / "CTE" / "Templates" / versao / "Dacte" / nome);
      std::set<std::string> usados;
      for (const auto& b : layout.bands) collect(b, usados);
      EXPECT_FALSE(usados.empty());
      for (const auto& f : usados) EXPECT_TRUE(campos.count(f)) << "campo desconhecido " << f;
    }
  }
}

// What the XML writes ("500.00", "2024-01-15T10:30:00-03:00") prints in the Brazilian forms.
TEST_F(DacteImpressao, ValuesDatesAndNumbersPrintInTheBrazilianForms) {
  const std::string proc = processado(ctesAssinados(rodoviario(1))[0]);
  const fs::path pdf = exportar(proc, "formas.pdf");
  const std::string texto = fb::replaceAll(printtest::pdfText(pdf), "\n", " ");
  struct Caso {
    const char* campo;
    const char* xml;
    const char* impresso;
  } casos[] = {
      {"vRec", "500.00", "500,00"},          {"vComp", "400.00", "400,00"},
      {"vCarga", "10000.00", "10.000,00"},   {"pICMS", "12.00", "12,00"},
      {"qCarga (PESO BRUTO)", "1500.0000", "1.500,00"}, {"qCarga (UNIDADES)", "12.0000", "12,00"},
      {"dhEmi", "2024-01-15T10:30:00-03:00", "15/01/2024 10:30:00"},
      {"occ/dEmi", "2024-01-14", "14/01/2024"}, {"nCT", "", "000.000.001"},
  };
  for (const auto& c : casos) {
    EXPECT_NE(texto.find(c.impresso), std::string::npos) << c.campo << ": " << c.impresso;
    if (*c.xml) { EXPECT_EQ(texto.find(c.xml), std::string::npos) << c.campo << ": " << c.xml; }
  }
  // The authorisation time beside its protocol, in the document's own offset.
  const std::string dhRecbto = fb::trim(fb::cte::TqbkCTEUtils::ObterValorSubTag("infProt", "dhRecbto", proc));
  ASSERT_GE(dhRecbto.size(), 19u);
  const std::string esperado = protocoloDe(proc) + " " + dhRecbto.substr(8, 2) + "/" + dhRecbto.substr(5, 2) + "/" +
                               dhRecbto.substr(0, 4) + " " + dhRecbto.substr(11, 8);
  EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
}

// A cancelled CT-e never prints as a valid one: a protocol of cancellation (101) or an authorised
// cancellation event beside it (with its request or the authority's registration alone) prints the CT-e under the CANCELADO stamp, and a cancellation
// protocol is not shown as the authorisation of use.
TEST_F(DacteImpressao, ACancelledCTePrintsUnderTheCancelledStamp) {
  const std::string proc = processado(ctesAssinados(rodoviario(1))[0]);
  const std::string chave = proc.substr(proc.find("Id=\"CTe") + 7, 44);
  const std::string evento =
      "<procEventoCTe xmlns=\"" + kNs + "\" versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID110111" + chave +
      "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ><chCTe>" + chave +
      "</chCTe><dhEvento>2024-01-15T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
      "<detEvento versaoEvento=\"3.00\"><evCancCTe><descEvento>Cancelamento</descEvento><nProt>" + protocoloDe(proc) +
      "</nProt><xJust>Erro na emissao do conhecimento</xJust></evCancCTe></detEvento></infEvento></eventoCTe>"
      "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao>"
      "<cStat>CSTAT</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo><chCTe>" + chave +
      "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2024-01-15T11:00:05-03:00"
      "</dhRegEvento><nProt>135240000009999</nProt></infEvento></retEventoCTe></procEventoCTe>";
  struct Caso {
    std::string nome, xml;
    bool cancelado;
  } casos[] = {
      {"autorizado", proc, false},
      {"protocolo 101", fb::replaceAll(proc, "<cStat>100</cStat>", "<cStat>101</cStat>"), true},
      {"evento registrado", proc + fb::replaceAll(evento, "CSTAT", "135"), true},
      {"evento recusado", proc + fb::replaceAll(evento, "CSTAT", "573"), false},
      // The authority's registration alone, as some files carry it.
      {"só o registro", proc + fb::replaceAll(trecho(fb::replaceAll(evento, "CSTAT", "135"), "retEventoCTe"),
                                              "<retEventoCTe ", "<retEventoCTe xmlns=\"" + kNs + "\" "),
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path pdf = exportar(c.xml, "estado.pdf");
    const std::string t = fb::replaceAll(printtest::run({"pdftotext", "-raw", pdf.string(), "-"}), "\n", " ");
    EXPECT_NE(t.find("DACTE"), std::string::npos);
    EXPECT_EQ(t.find("CANCELADO") != std::string::npos, c.cancelado);
    EXPECT_EQ(t.find("PROTOCOLO DE CANCELAMENTO") != std::string::npos, c.nome == "protocolo 101");
    EXPECT_EQ(t.find("PROTOCOLO DE AUTORIZAÇÃO DE USO") != std::string::npos, c.nome != "protocolo 101");
  }
}

// CT-e written by other systems: a line break inside a start tag, comments and CDATA sections in
// values, a document declared ISO-8859-1 (validated, its signature verified, printed with its
// accents); a CT-e OS is refused with a message naming its model.
TEST_F(DacteImpressao, CTeWrittenByOtherSystemsPrintAsTheirText) {
  const std::string cte = ctesAssinados(com(rodoviario(1), "xNome_115", "REMETENTE SÃO JOÃO"))[0];
  const std::string proc = processado(cte);

  std::string quebrado = fb::replaceAll(proc, "<infCte ", "<infCte\n\t");
  quebrado = fb::replaceAll(quebrado, "<xNome>REMETENTE SÃO JOÃO</xNome>",
                            "<xNome><!-- remetente -->REMETENTE <![CDATA[SÃO & ]]>JOÃO</xNome>");
  ASSERT_NE(quebrado.find("<infCte\n\t"), std::string::npos);
  std::string t = fb::replaceAll(printtest::pdfText(exportar(quebrado, "quebrado.pdf")), "\n", " ");
  EXPECT_NE(t.find("REMETENTE SÃO & JOÃO"), std::string::npos) << t;
  for (const char* marca : {"<!--", "CDATA", "]]>"}) EXPECT_EQ(t.find(marca), std::string::npos) << marca;

  // ISO-8859-1: the same bytes a Windows system writes.
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + fb::utf8ToWindows1252(proc);
  ASSERT_FALSE(fb::isValidUtf8(latin));
  EXPECT_EQ(schemaErrors(latin, "procCTe_v3.00.xsd"), std::vector<std::string>{});
  const auto assinaturas = fb::platform::verifyXmlSignatures(latin);
  ASSERT_FALSE(assinaturas.empty());
  for (const auto& a : assinaturas) EXPECT_TRUE(a.valid) << a.reason;
  t = fb::replaceAll(printtest::pdfText(exportar(latin, "latin1.pdf")), "\n", " ");
  EXPECT_NE(t.find("REMETENTE SÃO JOÃO"), std::string::npos) << t;

  // A CT-e OS: its model named, no quote of the document.
  const std::string os = fb::replaceAll(
      fb::replaceAll(fb::replaceAll(proc, "<CTe ", "<CTeOS "), "<CTe>", "<CTeOS>"), "</CTe>", "</CTeOS>");
  ASSERT_NE(os.find("<CTeOS"), std::string::npos);
  try {
    exportar(os, "os.pdf");
    ADD_FAILURE() << "CT-e OS impresso";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("CT-e OS (modelo 67) não é impresso"), std::string::npos) << e.what();
    EXPECT_LT(std::string(e.what()).size(), 300u);
  }
}
