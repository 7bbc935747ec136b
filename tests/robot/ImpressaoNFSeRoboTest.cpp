// The NFS-e print and e-mail of the robot on a note of the demo city: the PDF named by the
// registro, the printer lookup, the settings that turn them off, the coat of arms of the company,
// and the e-mail to the SMTP sink with its attempts.
#include "AmbienteNFSe.h"
#include "ImpressaoNFSeTeste.h"
#include "CaixaSmtp.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfse/ImpressaoNFSe.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

using nfseimpteste::kSenha;
using nfseimpteste::kUsuario;

// An issued note as a lot query answers it, its elements in the "ns4" prefix as some cities write
// them (the e-mail reads the prestador's data by that prefix).
QString notaNs4(const std::string& numero = "4711") {
  nfseimpressao::Nota n;
  n.numero = numero;
  QString x = QString::fromStdString(nfseimpressao::resposta({nfseimpressao::comp1(n)}));
  x.replace(QRegularExpression("<(/?)([A-Za-z])"), "<\\1ns4:\\2");
  x.replace(" xmlns=", " xmlns:ns4=");
  return x;
}

class ImpressaoNFSeRobo : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFSe>();
    imp = nfseimpteste::InstalarComEmail(*amb);
    ASSERT_TRUE(amb->nfse->ConfigurarNFSe(1, "A", "DEMOABRASFSP", "12345", testpki::kCnpjEmpresa));
    c.Situacao = situacao::Autorizada;
    // After a note query the robot prints the NFS-e (mode 1 becomes 3).
    a().ModoImpressaoNFSe = 1;
  }
  TFAgente& a() { return *amb->a; }
  QString imprimir(const QString& impressora, const QVariant& registro = 123) {
    a().Processador->StatusImpressao = situacao::ImpressaoPendente;
    c.ArquivoPDF.clear();
    imp->ImprimirNFSe(c, impressora, 1, notaNs4(), registro, QVariant());
    return a().Processador->StatusImpressao;
  }
  fs::path pdf(const char* nome) { return amb->a.home() / "PDF" / nome; }
  std::string tela() { return amb->a.tela().toStdString(); }
  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / ("caixa" + std::to_string(++caixas)));
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }
  std::string config(const std::string& campo) {
    auto* p = dynamic_cast<fb::nfse::TqbkNfsePrint*>(a().qbkNFSe1->GetNfsePrint());
    return p->ObterHandlerDataset("Config")->FieldByName(campo)->AsString();
  }

  std::unique_ptr<AmbienteNFSe> amb;
  std::shared_ptr<TImpressaoNFSe> imp;
  std::unique_ptr<CaixaSmtp> caixa;
  int caixas = 0;
  ContextoComando c;
};

}  // namespace

TEST_F(ImpressaoNFSeRobo, ThePdfIsNamedByTheRegistroAndMadeForAnyPrinter) {
  // Setting off, or a note not authorised: nothing.
  EXPECT_EQ(imprimir("PDF"), situacao::ImpressaoPendente);
  a().CheckBox18->setChecked(true);
  c.Situacao = situacao::Falha;
  EXPECT_EQ(imprimir("PDF"), situacao::ImpressaoPendente);
  EXPECT_FALSE(fs::exists(pdf("000000000000123-nfs.PDF")));

  c.Situacao = situacao::Autorizada;
  EXPECT_EQ(imprimir(" pdf "), situacao::Impressa) << tela();
  EXPECT_FALSE(c.ErroImpressao) << tela();
  ASSERT_TRUE(fs::exists(pdf("000000000000123-nfs.PDF"))) << tela();
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf("000000000000123-nfs.PDF").string());
  const std::string texto = printtest::pdfText(pdf("000000000000123-nfs.PDF"));
  EXPECT_NE(texto.find("4711"), std::string::npos);
  // The demo city's code is in no municipality table: its header names it as its city section does.
  EXPECT_NE(fb::replaceAll(texto, "\n\n", "\n").find("PREFEITURA DO MUNICÍPIO DE\nDemonstração ABRASF/SP"),
            std::string::npos)
      << texto;

  // A printer the robot does not have prints nothing but still gives the PDF.
  EXPECT_EQ(imprimir("NAO_EXISTE", 124), situacao::Impressa);
  EXPECT_TRUE(fs::exists(pdf("000000000000124-nfs.PDF")));
  EXPECT_NE(tela().find(" Impressora não Encontradda NAO_EXISTE"), std::string::npos);
  EXPECT_NE(tela().find(" Gera PDF da Danfe"), std::string::npos);
}

TEST_F(ImpressaoNFSeRobo, TheCoatOfArmsComesFromTheCompanyInsideThePartnerLogoFolder) {
  const fs::path logos = amb->a.home() / "LOGOS_PARCEIRO";
  fs::create_directories(logos);
  fb::writeFileAtomic(logos / "brasao.png", "png");
  a().PastaLogosParceiro = QString::fromStdString(logos.string()) + "/";
  a().Edit5->setText(" /config/brasao-padrao.png ");
  const auto brasao = [&](const QVariant& coluna) {
    a().Servidor.executar("UPDATE EMPRESAS_USUARIAS SET BRASAO_NFS = ? WHERE EMPRESA_USUARIA = 1", {coluna});
    EXPECT_TRUE(imp->ConfigurarImpressaoNFSe(c, 1, notaNs4().toStdString(), QVariant())) << tela();
    return config("BrasaoMunicipio");
  };
  EXPECT_EQ(brasao("brasao.png"), (logos / "brasao.png").string());
  EXPECT_EQ(brasao(QVariant()), "/config/brasao-padrao.png");
  EXPECT_EQ(brasao("../brasao.png"), "/config/brasao-padrao.png");
  EXPECT_EQ(config("SubtituloRPS"), "RECIBO PROVISÓRIO DE SERVIÇO - RPS");
  // The print mode of the robot goes from the query kinds to the print kinds.
  EXPECT_EQ(a().ModoImpressaoNFSe, 3);
}

TEST_F(ImpressaoNFSeRobo, TheNoteGoesToTheTakerWithItsPdfAndXmlAndTheAttemptsAreHonest) {
  a().CBEmail_NFS->setChecked(true);
  a().Edit19->setText("copia@empresa.com.br");
  caixaSmtp();
  const QString xml = notaNs4("47/11");
  imp->EnviarEmailNFSe(c, "tomador@cliente.com.br", 1, xml, "47/11", QVariant());
  EXPECT_EQ(c.StatusEmail, situacao::EmailEnviado) << tela();
  ASSERT_EQ(caixa->recebidas(), 1) << tela();
  const nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["subject"], "NFSe número 47/11");
  EXPECT_EQ(m["rcpt"][0], "<tomador@cliente.com.br>");
  EXPECT_NE(std::string(m["body"]).find("NFS-e No. 47/11"), std::string::npos) << m.dump();
  std::map<std::string, std::string> anexos;
  for (const auto& x : m["anexos"]) anexos[x["nome"]] = x["arquivo"];
  ASSERT_TRUE(anexos.count("4711-nfs.PDF")) << m.dump();
  ASSERT_TRUE(anexos.count("4711-nfs.XML")) << m.dump();
  EXPECT_NE(printtest::pdfText(anexos["4711-nfs.PDF"]).find("47/11"), std::string::npos);
  // The attachments leave the folder once sent.
  EXPECT_FALSE(fs::exists(pdf("4711-nfs.PDF")));
  EXPECT_FALSE(fs::exists(pdf("4711-nfs.XML")));

  // Three failing attempts: one failure line, "8", no "sent" line.
  a().chbRetryEmail->setChecked(true);
  a().cxsRetryEmail->setValue(3);
  caixaSmtp({"--fail-first", "3"});
  const std::string antes = tela();
  imp->EnviarEmailNFSe(c, "tomador@cliente.com.br", 1, xml, "47/11", QVariant());
  EXPECT_EQ(c.StatusEmail, situacao::EmailFalhou);
  const std::string depois = tela().substr(antes.size());
  EXPECT_EQ(QString::fromStdString(depois).count(" ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:"), 1) << depois;
  EXPECT_EQ(depois.find(" Enviado E-Mail com XML e RPS/NFS-e para o Destinatário"), std::string::npos) << depois;
  EXPECT_EQ(caixa->recebidas(), 0);

  // E-mail off: nothing.
  a().CBEmail_NFS->setChecked(false);
  c.StatusEmail = situacao::EmailPendente;
  imp->EnviarEmailNFSe(c, "tomador@cliente.com.br", 1, xml, "47/11", QVariant());
  EXPECT_EQ(c.StatusEmail, situacao::EmailPendente);
}
