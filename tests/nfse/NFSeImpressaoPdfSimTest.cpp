// The print-link and PDF commands of a test collection, run through the component against the
// stand-in over HTTPS: its print links (PDFs, redirects, a redirect to a local file, a missing
// page, a large answer) and its PDF print service.
#include "fiscal/nfse/qbkCollectionUtils.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/report/PrintTools.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/NfseServices.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// One string is an XPath and the other a bare element name. The XPath uses local-name() because
// nota() puts the element in the ABRASF default namespace, where an unprefixed name would not
// match.
class LinkSim : public TqbkObterLinkImpressao {
 public:
  std::string RetornaModeloLink() override { return "//*[local-name()=\"LinkVisualizacaoNfse\"]"; }
  std::string RetornaXPathLink() override { return "LinkVisualizacaoNfse"; }
};

// The print service's request: the link, then the provider's fixed parameters.
class PdfSim : public TqbkObterPDFImpressao {
 public:
  // Starts with "&" because it is appended directly after the encoded link.
  std::string RetornaParametrosPdf() override { return "&zoom=1.30"; }
  // The link is encoded so that its own "&" and "=" stay inside the "url" field; unencoded,
  // "?a=1&b=2" would end the field at "a=1" and add a field "b".
  std::string MontarCorpoRequisicaoPdf(const std::string& aLink) override {
    return "url=" + CodificarUrl(aLink) + RetornaParametrosPdf();
  }
};

// A provider whose printable form is a page it renders itself: the PDF is made from that
// command's text.
class HtmlSim : public TqbkCollectionItem {
 public:
  void RegisterParams() override { Parametros().RegistrarParametro("XML"); }
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    SetResponse("<html><body>Nota " + Parametros().GetValue("XML") + "</body></html>");
  }
};
// Names another command as its source, so the argument of MontarCorpoRequisicaoPdf is that
// command's response, the page, and not a link. The fixed parameters are left out of the body.
class PdfDeHtml : public TqbkObterPDFImpressao {
 public:
  std::string RetornaApelidoOrigemPdf() override { return "ObterHtmlImpressaoNfse"; }
  std::string RetornaParametrosPdf() override { return ""; }
  std::string MontarCorpoRequisicaoPdf(const std::string& aHtml) override { return "html=" + CodificarUrl(aHtml); }
};

TqbkLinhasColecao linhas() {
  return {
      {"ObterLinkImpressaoNfse", Comando<LinkSim>()},
      {"ObterHtmlImpressaoNfse", Comando<HtmlSim>()},
      {"ObterPDFImpressao", Comando<PdfSim>()},
      {"ObterPDFDeHtml", Comando<PdfDeHtml>()},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>()},
  };
}

// The link's ampersands are escaped to keep the note well-formed: "a=1&b=2" is stored as
// "a=1&amp;b=2", and reading the element gives the first form back.
std::string nota(const std::string& link) {
  return "<CompNfse xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Nfse><InfNfse><Numero>7</Numero>"
         "<LinkVisualizacaoNfse>" + fb::replaceAll(link, "&", "&amp;") + "</LinkVisualizacaoNfse></InfNfse></Nfse></CompNfse>";
}

class NFSeImpressaoPdfSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test but the collection registry belongs to the process, so the
    // registration is done once.
    static std::once_flag feito;
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteImpressaoPdf", ColecaoPorLinhas(&linhas));
    });
    home = tmp / "home";
    authsim::SimOptions o;
    o.logBodies = true;
    sim = nfsetest::IniciarSimulador(tmp / "sim", home, o);
    SetNFSeErrorLogFolder((home / "LogErro").string());
    // Both cities use the same collection and differ only in HandleRedirects, so a different
    // outcome between them comes from that key alone.
    fb::writeFileAtomic(home / "nfseLocais.ini",
                        "[LOCAIS]\nTESTEPDF=9999921\nTESTEPDFREDIR=9999922\n"
                        "[TESTEPDF]\nCollectionName=TesteImpressaoPdf\n"
                        "[TESTEPDFREDIR]\nCollectionName=TesteImpressaoPdf\nHandleRedirects=True\n");
    // The commands tested here go to the note's link or to the print service, not to the
    // provider's own address, so nothing has to answer at this one.
    const std::string servidores = "[TESTEPDF]\nNFSe=https://127.0.0.1:1/nfse\n[TESTEPDFREDIR]\nNFSe=https://127.0.0.1:1/nfse\n";
    fb::writeFileAtomic(home / "nfseServidoresHom.ini", servidores);
    fb::writeFileAtomic(home / "nfseServidoresProd.ini", servidores);
    fs::create_directories(home / "Esquemas/QuillNFSe");
    fb::writeFileAtomic(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(home / "Templates");
    fs::create_directories(saida);
    c.SetDiretorioLog((home / "Log").string());
    // Loaded only now because the city and server files written above must already exist.
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEPDF");
    c.SetEnderecoServicoImpressao(sim->baseUrl() + "/nfse-impressao");
  }
  // The error log folder and the platform settings are global; resetting them also undoes the size
  // limit that one of the tests lowers.
  void TearDown() override {
    sim->stop();
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }

  std::string link(const std::string& caminho) const { return sim->baseUrl() + "/nfse-links/" + caminho; }
  // Runs a command with the note XML and the target file; its Response.
  std::string executar(const std::string& alias, const std::string& xml, const fs::path& destino) {
    auto* cmd = c.ObterComando(alias);
    cmd->Parametros().SetValue("XML", xml);
    cmd->Parametros().SetValue("CaminhoCompletoArquivo", destino.string());
    return c.ExecutarComando(alias);
  }
  // The message of the EqbkNFSeImpressaoException the run raises.
  std::string falha(const std::string& alias, const std::string& xml, const fs::path& destino) {
    return MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { executar(alias, xml, destino); });
  }
  // A log that does not exist yet counts as empty, so a comparison before and after also works
  // when nothing was ever requested.
  std::string requisicoes() const {
    const fs::path log = tmp / "sim" / "log" / "requisicoes.log";
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  // The directory iterator promises no order, so comparing this list with a fixed one is reliable
  // only while it holds a single file.
  std::vector<std::string> arquivos() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(saida)) r.push_back(e.path().filename().string());
    return r;
  }

  // Declared first because saida is initialised from it; it is also destroyed last, after the
  // members that use its folders.
  TempDir tmp;
  fs::path home;
  fs::path saida = tmp / "saida";
  std::unique_ptr<authsim::AuthoritySim> sim;
  nfsetest::ComponenteNFSe c;
};

}  // namespace

TEST_F(NFSeImpressaoPdfSim, TheLinkFromXmlEscapedAndPlainText) {
  const std::string alvo = link("pdf/Nota%20Sete?a=1&b=2");
  const std::string escapado = fb::replaceAll(alvo, "&", "&amp;");
  // The same link in three forms: in XML, in XML escaped as a whole, and between tags in plain
  // text. In the second, "&" is replaced before "<"; the other way round would escape the "&" of
  // each new "&lt;" again.
  for (const std::string& xml : {nota(alvo), fb::replaceAll(fb::replaceAll(nota(alvo), "&", "&amp;"), "<", "&lt;"),
                                 "Link: <LinkVisualizacaoNfse>" + escapado + "</LinkVisualizacaoNfse> (texto)"}) {
    c.ObterComando("ObterLinkImpressaoNfse")->Parametros().SetValue("XML", xml);
    EXPECT_EQ(c.ExecutarComando("ObterLinkImpressaoNfse"), alvo) << xml;
  }
}

TEST_F(NFSeImpressaoPdfSim, PdfFromThePrintService) {
  const fs::path destino = saida / "nota.pdf";
  EXPECT_EQ(executar("ObterPDFImpressao", nota(link("pdf/x")), destino), destino.string());
  const std::string texto = printtest::pdfText(destino);
  EXPECT_NE(texto.find("NFS-e url=https"), std::string::npos) << "the stand-in's text: " << texto;
  EXPECT_NE(requisicoes().find("POST /nfse-impressao -> PDF"), std::string::npos) << requisicoes();
  // The exact list also shows that no temporary file is left beside the PDF.
  EXPECT_EQ(arquivos(), std::vector<std::string>{"nota.pdf"});

  // A provider that renders another command's text: that text is what the service gets.
  executar("ObterPDFDeHtml", "7", saida / "pagina.pdf");
  // The "7" passed as XML goes to HtmlSim, which returns "<html><body>Nota 7</body></html>"; the
  // body posted is that page, encoded, with nothing after it.
  EXPECT_EQ(sim->nfseRequisicoes().back().corpo, "html=" + CodificarUrl("<html><body>Nota 7</body></html>"));
  EXPECT_TRUE(fs::exists(saida / "pagina.pdf"));
}

TEST_F(NFSeImpressaoPdfSim, DownloadFollowsRedirectsOnlyWhenTheCitySaysSo) {
  const fs::path destino = saida / "exportada.pdf";
  // Without "HandleRedirects": the redirect is a failure naming its status, and no file.
  std::string msg = falha("ObterPdfExporta", nota(link("redirecionar/Nota%20Exportada")), destino);
  EXPECT_NE(msg.find("(302)"), std::string::npos) << msg;
  EXPECT_TRUE(arquivos().empty());
  // A direct link downloads all the same.
  EXPECT_EQ(executar("ObterPdfExporta", nota(link("pdf/Direta")), destino), destino.string());
  EXPECT_NE(printtest::pdfText(destino).find("Direta"), std::string::npos);

  // Same link and same target as the refusal above; only the city changes. The file of the direct
  // download is still there and is replaced, so the list keeps one name.
  c.SetCidade("TESTEPDFREDIR");
  EXPECT_EQ(executar("ObterPdfExporta", nota(link("redirecionar/Nota%20Exportada")), destino), destino.string());
  EXPECT_NE(printtest::pdfText(destino).find("Nota Exportada"), std::string::npos);
  EXPECT_EQ(arquivos(), std::vector<std::string>{"exportada.pdf"});
}

TEST_F(NFSeImpressaoPdfSim, RefusedBeforeAnyConnection) {
  const fs::path destino = saida / "recusada.pdf";
  const std::string antes = requisicoes();
  struct Caso {
    const char* nome;
    std::string alias, endereco, link, mensagem;
  };
  const std::string servico = sim->baseUrl() + "/nfse-impressao";
  // The first two cases pair a valid service with a link whose scheme is refused; the last two
  // pair a valid link with a service address that is plain HTTP or empty.
  const std::vector<Caso> casos = {
      {"link file:", "ObterPdfExporta", servico, "file:///etc/passwd", "file:///etc/passwd"},
      {"link ftp:", "ObterPdfExporta", servico, "ftp://127.0.0.1/nota.pdf", "ftp://"},
      {"serviço em http", "ObterPDFImpressao", fb::replaceAll(servico, "https://", "http://"), link("pdf/x"),
       "deve usar HTTPS"},
      {"serviço não configurado", "ObterPDFImpressao", "", link("pdf/x"), "não está configurado"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    c.SetEnderecoServicoImpressao(k.endereco);
    const std::string msg = falha(k.alias, nota(k.link), destino);
    EXPECT_NE(msg.find(k.mensagem), std::string::npos) << msg;
    EXPECT_TRUE(arquivos().empty());
  }
  // The log is compared with its state before the loop: a message alone would not show that the
  // refusal came before the request.
  EXPECT_EQ(requisicoes(), antes) << "nothing reached the stand-in";
}

TEST_F(NFSeImpressaoPdfSim, FailedDownloadsLeaveNoFile) {
  // The city that follows redirects is needed for the "arquivo" case: with the other one the 302
  // itself would be the failure, and the redirect's target would not be judged.
  c.SetCidade("TESTEPDFREDIR");
  auto s = fb::platform::currentPlatformSettings();
  // Lowers the limit to 65,536 bytes, so that the 200,000 asked for in the last case exceed it
  // without a huge answer.
  s.tamanhoMaximoDescompactado = 64 * 1024;
  fb::platform::setPlatformSettings(s);
  const fs::path destino = saida / "falha.pdf";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"arquivo", "Redirecionamento recusado"},
      {"ausente", "404"},
      {"tamanho/200000", "excede o limite"},
  };
  for (const auto& [caminho, mensagem] : casos) {
    SCOPED_TRACE(caminho);
    const std::string msg = falha("ObterPdfExporta", nota(link(caminho)), destino);
    EXPECT_NE(msg.find(mensagem), std::string::npos) << msg;
    EXPECT_TRUE(arquivos().empty());
  }
  // An older file is kept as it was.
  fb::writeFileAtomic(destino, "anterior");
  // The message was checked above; what counts here is that a failed download does not truncate or
  // delete what the target already held.
  falha("ObterPdfExporta", nota(link("ausente")), destino);
  EXPECT_EQ(fb::readFile(destino), "anterior");
  EXPECT_EQ(arquivos(), std::vector<std::string>{"falha.pdf"});
}

TEST_F(NFSeImpressaoPdfSim, TheProxyPasswordIsNeverShown) {
  // No proxy of the test listens there, so the download fails while the credentials are set, which
  // is when they could slip into a message.
  c.SetProxy("127.0.0.1:1");
  c.SetUsuario("usuario-proxy");
  c.SetSenha("senha-proxy-secreta");
  const std::string msg = falha("ObterPdfExporta", nota(link("pdf/x")), saida / "p.pdf");
  // "nada lançado" is the helper's text when no exception came. Without this check the next line
  // would pass on a run that did not fail.
  EXPECT_NE(msg, "nada lançado");
  EXPECT_EQ(msg.find("senha-proxy-secreta"), std::string::npos) << msg;
  const fs::path log = home / "LogErro" / "nfse_exception.log";
  // The file must exist first, since a search in a log that was not written would prove nothing
  // about the password.
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(fb::readFile(log).find("senha-proxy-secreta"), std::string::npos);
}
