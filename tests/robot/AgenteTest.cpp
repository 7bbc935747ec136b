// The main window: settings and secrets, activation on the embedded database, the page's
// tools, the settings report and the screenshot of the page.
#include "AgenteTeste.h"
#include "ProcessoRobo.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/PlatformSettings.h"
#include "robot/FormatoConfiguracao.h"
#include "robot/db/Conexao.h"
#include "robot/uDebug.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/inotify.h>
#include <sys/stat.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

std::string lerArquivo(const fs::path& p) { return fb::textFileToUtf8(fb::readFile(p)); }

void gravar(const fs::path& p, const std::string& texto) { std::ofstream(p, std::ios::binary) << texto; }

db::Resultado consultar(TFAgente& a, const QString& sql) { return a.Servidor.consultar(sql); }

}  // namespace

TEST(Agente, SettingsAndSecretsSurviveARestartAndNoSecretIsWrittenElsewhere) {
  AgenteTeste a;
  a->Edit10->setText("sqlserver.local");
  a->Edit12->setText("robo");
  a->Edit13->setText("s3nh&<do>banco");
  a->Edit7->setText("senha-smtp");
  a->edtClient_Secret->setText("segredo-graph");
  a->Edit14->setText("48221");
  a->RadioGroup1->setItemIndex(1);
  a->RadioGroup3->setItemIndex(3);
  a->cbFusoHorario->setCurrentIndex(2);
  a->cxSpinEdit7->setValue(120);
  a->CheckBox4->setChecked(false);
  a->CheckBox15->setChecked(true);  // "Consultar Manifesto" is not kept
  a->rdbMicrosoft->setChecked(true);
  a->salvarPagina();

  const std::string config = lerArquivo(a->arquivoConfiguracoes());
  for (const char* segredo : {"s3nh&<do>banco", "senha-smtp", "segredo-graph", "k4vz7qm"})
    EXPECT_EQ(config.find(segredo), std::string::npos) << segredo;
  struct stat st {};
  ASSERT_EQ(::stat(a->arquivoSegredos().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  a.reiniciar();
  EXPECT_EQ(a->Edit10->text(), "sqlserver.local");
  EXPECT_EQ(a->Edit13->text(), "s3nh&<do>banco");
  EXPECT_EQ(a->Edit7->text(), "senha-smtp");
  EXPECT_EQ(a->edtClient_Secret->text(), "segredo-graph");
  EXPECT_EQ(a->edtChaveSegura->text(), "k4vz7qm");
  EXPECT_EQ(a->Edit14->text(), "48221");
  EXPECT_EQ(a->RadioGroup1->ItemIndex(), 1);
  EXPECT_EQ(a->RadioGroup3->ItemIndex(), 3);
  EXPECT_EQ(a->cbFusoHorario->currentText(), "-04:00");
  EXPECT_EQ(a->cxSpinEdit7->value(), 120);
  EXPECT_FALSE(a->CheckBox4->isChecked());
  EXPECT_FALSE(a->CheckBox15->isChecked());
  EXPECT_TRUE(a->rdbMicrosoft->isChecked());
  EXPECT_EQ(a->Panel1->text(), "A M B I E N T E       P R O D U Ç Ã O");
}

// A settings file edited by hand: a list of allowed clients written without quotes is read
// whole, not dropped (which would let any address in); a time-zone index out of the list keeps
// the default.
TEST(Agente, HandWrittenSettingsFileKeepsAListOfClients) {
  AgenteTeste a;
  const fs::path arquivo = a->arquivoConfiguracoes();
  a.agente.reset();  // the window saves its page when destroyed
  gravar(arquivo, "[TFAgente]\nedtClientesPermitidos=127.0.0.1, 10.0.0.2\nEdit14=221\ncbFusoHorario=7\n");
  a.reiniciar();
  EXPECT_EQ(a->edtClientesPermitidos->text(), "127.0.0.1, 10.0.0.2");
  EXPECT_EQ(a->clientesPermitidos(), (QStringList{"127.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(a->Edit14->text(), "221");
  EXPECT_EQ(a->cbFusoHorario->currentText(), "-03:00");
}

// Numbers typed by hand into the settings file: a text that is no number gives the setting its
// default and a number out of range the nearest bound, each said on the screen and in the main
// log; the file keeps the text as written through activation and close, until the setting is
// given another value on the page.
TEST(Agente, MistypedNumbersInTheSettingsFileAreSaidAndKeptAsWritten) {
  struct Caso {
    int inicio;  // the start whose settings file holds the line
    const char* chave;
    const char* texto;
    int valor;             // the value the page takes
    const char* motivo;    // what the line says after the text; null: taken as written
  };
  const Caso casos[] = {
      {0, "cxsPrazoPedido", "3O", 30, "não é um número; usado o valor padrão 30"},
      {0, "cxsConexoesPorEndereco", "6x4", 64, "não é um número; usado o valor padrão 64"},
      {0, "cxsRetryEmail", "", 3, "não é um número; usado o valor padrão 3"},
      {0, "cxSpinEdit5", "abc", 1, "não é um número; usado o valor padrão 1"},
      {0, "cxSpinEdit2", "4", 4, nullptr},
      {1, "cxsConexoesPorEndereco", "5000", 1000, "está fora do intervalo de 1 a 1000; usado 1000"},
      {1, "cxSpinEdit1", "-2", 1, "está fora do intervalo de 1 a 10; usado 1"},
      {1, "cxSpinEdit7", "99999999999999999999", 36000, "está fora do intervalo de 0 a 36000; usado 36000"},
      {1, "cxsPrazoPedido", "+45", 45, nullptr},
  };
  AgenteTeste a;
  const fs::path arquivo = a->arquivoConfiguracoes();
  for (int inicio = 0; inicio < 2; ++inicio) {
    SCOPED_TRACE(inicio);
    a.agente.reset();
    std::string texto = "[TFAgente]\nEdit14=" + std::to_string(portaLivre()) + "\nCheckBox5=false\n";
    for (const Caso& c : casos)
      if (c.inicio == inicio) texto += std::string(c.chave) + "=" + c.texto + "\n";
    gravar(arquivo, texto);
    a.reiniciar();
    const QString tela = a.tela();
    for (const Caso& c : casos) {
      if (c.inicio != inicio) continue;
      EXPECT_EQ(a->findChild<QSpinBox*>(c.chave)->value(), c.valor) << c.chave;
      const QString linha = QString("Configuração %1 em fiscobot.ini: \"%2\" %3").arg(c.chave, c.texto, c.motivo);
      if (c.motivo) {
        EXPECT_TRUE(tela.contains(linha)) << linha.toStdString() << "\n" << tela.toStdString();
      } else {
        EXPECT_FALSE(tela.contains(QString("Configuração %1 ").arg(c.chave))) << tela.toStdString();
      }
    }
    // The page's own adjustment at the first showing changes the value, not the file.
    a->FormActivate();
    a->Button1Click();
    EXPECT_EQ(a->cxsConexoesPorEndereco->value(), inicio == 0 ? 64 : 1000);
    a->Button3Click();
    a->logs().descarregar();
    EXPECT_NE(lerArquivo(a->logs().arquivoPrincipal()).find("Configuração cxsConexoesPorEndereco em fiscobot.ini"),
              std::string::npos);
    a.agente.reset();
    const std::string gravado = lerArquivo(arquivo);
    for (const Caso& c : casos) {
      if (c.inicio != inicio || !c.motivo) continue;
      const std::string linha = "\n" + std::string(c.chave) + "=" + c.texto + "\n";
      EXPECT_NE(gravado.find(linha), std::string::npos) << c.chave << "\n" << gravado;
    }
    a.reiniciar();
    // "abc" read once more; a number the page adjusted itself is written as adjusted.
    EXPECT_EQ(a->cxSpinEdit5->value(), inicio == 0 ? 1 : 68);
  }

  // A value given on the page replaces the text.
  a->cxSpinEdit7->setValue(90);
  a->salvarPagina();
  EXPECT_NE(lerArquivo(arquivo).find("\ncxSpinEdit7=90\n"), std::string::npos);
  a.reiniciar();
  EXPECT_EQ(a->cxSpinEdit7->value(), 90);
  EXPECT_FALSE(a.tela().contains("Configuração cxSpinEdit7"));
  EXPECT_TRUE(a.tela().contains("Configuração cxSpinEdit1"));
}

// A settings file whose section is misspelt is said so at start, and said again once the page
// was saved beside it; activation still fails on the missing port.
TEST(Agente, AMisspeltSectionOfTheSettingsFileIsNamed) {
  AgenteTeste a;
  const fs::path arquivo = a->arquivoConfiguracoes();
  a.agente.reset();
  gravar(arquivo, "[TFAgnte]\nEdit14=8221\n");
  a.reiniciar();
  EXPECT_TRUE(a.tela().contains("Seção [TFAgente] não encontrada em fiscobot.ini (seções do arquivo: [TFAgnte]): "
                                "a página fica com os valores padrão"))
      << a.tela().toStdString();
  a->CheckBox5->setChecked(false);
  a->Button1Click();
  EXPECT_TRUE(a.tela().contains("Porta inválida: \"\""));
  EXPECT_TRUE(a.tela().contains("Programa Ativado com falhas (Listen Data Server)"));
  a->Button3Click();
  a.reiniciar();
  EXPECT_TRUE(a.tela().contains("Seção [TFAgnte] de fiscobot.ini não é lida: as configurações da página ficam na "
                                "seção [TFAgente]"))
      << a.tela().toStdString();
}

// Passwords typed by hand into the settings file move to the secrets file at start (the log says
// so, without the value) and are the ones the connection uses; a secrets file readable by others
// is narrowed to the robot's user.
TEST(Agente, PasswordsTypedIntoTheSettingsFileMoveToTheSecretsFile) {
  AgenteTeste a;
  const fs::path arquivo = a->arquivoConfiguracoes(), segredos = a->arquivoSegredos();
  a.agente.reset();
  gravar(segredos, "[TFAgente]\nEdit13=antiga\n");
  fs::permissions(segredos, fs::perms(0644));
  gravar(arquivo, "[TFAgente]\nEdit10=sqlserver.local\nEdit13=s3nh@, do banco\nEdit7=senha-smtp\n");
  a.reiniciar();
  EXPECT_EQ(a->Edit13->text(), "s3nh@, do banco");
  EXPECT_EQ(a->Edit7->text(), "senha-smtp");
  EXPECT_EQ(a->parametrosConexao("erp").senha, "s3nh@, do banco");
  const std::string config = lerArquivo(arquivo);
  EXPECT_EQ(config.find("Edit13"), std::string::npos) << config;
  EXPECT_EQ(config.find("senha-smtp"), std::string::npos) << config;
  EXPECT_NE(config.find("sqlserver.local"), std::string::npos) << config;
  struct stat st {};
  ASSERT_EQ(::stat(segredos.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const QString tela = a.tela();
  EXPECT_TRUE(tela.contains("era legível por outros usuários")) << tela.toStdString();
  EXPECT_TRUE(tela.contains("Senha de Edit7, Edit13 movida de fiscobot.ini para fiscobot.segredos.ini") ||
              tela.contains("Senha de Edit13, Edit7 movida de fiscobot.ini para fiscobot.segredos.ini"))
      << tela.toStdString();
  EXPECT_FALSE(tela.contains("s3nh@"));
  // Kept across the next start, from the secrets file.
  a.reiniciar();
  EXPECT_EQ(a->Edit13->text(), "s3nh@, do banco");
  EXPECT_FALSE(a.tela().contains("movida"));
}

// A settings file saved by a Windows editor in Windows-1252, or by another in UTF-8: its accented
// values reach the page as written, a password typed into it moves whole to the secrets file, and
// the page is saved into it in the encoding it was read in, a value given on the page included.
TEST(Agente, AccentsOfASettingsFileInWindows1252OrUtf8SurviveAReadAndASave) {
  const std::string texto = "[TFAgente]\nEdtAssunto=Relatório do robô\nEdit10=servidor-ação\nEdit13=senhaçã\n";
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf-8" : "windows-1252");
    AgenteTeste a;
    const fs::path arquivo = a->arquivoConfiguracoes();
    a.agente.reset();
    const auto noArquivo = [utf8](const std::string& t) { return utf8 ? t : fb::utf8ToWindows1252(t); };
    gravar(arquivo, noArquivo(texto));
    a.reiniciar();
    EXPECT_EQ(a->EdtAssunto->text(), "Relatório do robô");
    EXPECT_EQ(a->Edit10->text(), "servidor-ação");
    EXPECT_EQ(a->Edit13->text(), "senhaçã");
    EXPECT_NE(lerArquivo(a->arquivoSegredos()).find("Edit13=senhaçã"), std::string::npos);
    a->Edit12->setText("usuário");
    a->salvarPagina();
    const std::string gravado = fb::readFile(arquivo);
    EXPECT_EQ(fb::isValidUtf8(gravado), utf8);
    for (const char* linha : {"\nEdtAssunto=Relatório do robô\n", "\nEdit10=servidor-ação\n", "\nEdit12=usuário\n"})
      EXPECT_NE(gravado.find(noArquivo(linha)), std::string::npos) << linha << "\n" << gravado;
    a.reiniciar();
    EXPECT_EQ(a->EdtAssunto->text(), "Relatório do robô");
    EXPECT_EQ(a->Edit12->text(), "usuário");
    EXPECT_EQ(fb::isValidUtf8(fb::readFile(arquivo)), utf8);
  }
}

// A start without a settings file names the file it looked for; a home folder that was there is
// not said to be new, and a start with the file says nothing of either.
TEST(Agente, AStartWithoutTheSettingsFileNamesIt) {
  AgenteTeste a;
  const QString semArquivo = "Arquivo de configurações " + QString::fromStdString(a->arquivoConfiguracoes().string()) +
                             " não encontrado: a página fica com os valores padrão, sem as portas do robô; confira a "
                             "pasta do robô ou crie o arquivo com a seção [TFAgente]";
  EXPECT_TRUE(a.tela().contains(semArquivo)) << a.tela().toStdString();
  EXPECT_FALSE(a.tela().contains("criada agora"));
  const QString arquivo = QString::fromStdString(a->arquivoConfiguracoes().string());
  const fs::path log = a->logs().arquivoPrincipal();
  a.reiniciar();  // the page was saved at the close, which made the file: said so
  EXPECT_NE(fb::windows1252ToUtf8(fb::readFile(log))
                .find(("Arquivo de configurações " + arquivo +
                       " criado agora com os valores da página, sem as portas do robô (Edit14 vazio): escreva-as nele, "
                       "seção [TFAgente], antes da próxima partida")
                          .toStdString()),
            std::string::npos)
      << fb::windows1252ToUtf8(fb::readFile(log));
  // The next start (a service restart) reads that file, and says that it holds no port.
  const QString semPortas = "Arquivo de configurações " + arquivo +
                            " sem valor para Edit14 (\"Porta do Robo\"): as portas do robô não têm valor padrão; "
                            "escreva-as na seção [TFAgente] do arquivo (Edit14, a porta da função remota; Edit21, a "
                            "porta HTTP) ou na página";
  EXPECT_FALSE(a.tela().contains("não encontrado")) << a.tela().toStdString();
  EXPECT_TRUE(a.tela().contains(semPortas)) << a.tela().toStdString();
  a->Edit14->setText("48221");
  a.reiniciar();
  EXPECT_FALSE(a.tela().contains("Edit14")) << a.tela().toStdString();
  EXPECT_EQ(QString::fromStdString(fb::windows1252ToUtf8(fb::readFile(log))).count("criado agora"), 1);
}

// The same number in "Porta do Robo" and "Porta do Robo HTTP" is said as a fault of the settings
// before anything listens, not as a port some other program holds; the remote function listens.
TEST(Agente, OnePortInBothPortSettingsIsSaidBeforeListening) {
  AgenteTeste a;
  const QString porta = QString::number(portaLivre());
  a->Edit14->setText(porta);
  a->Edit21->setText(" " + porta);
  a->Button1Click();
  const QString tela = a.tela();
  EXPECT_TRUE(tela.contains("Erro ao Listen Data Server HTTP: a porta " + porta +
                            " está em Edit14 (\"Porta do Robo\") e em Edit21 (\"Porta do Robo HTTP\"): as duas portas "
                            "devem ser diferentes; mude uma delas em fiscobot.ini ou na página"))
      << tela.toStdString();
  EXPECT_FALSE(tela.contains("em uso")) << tela.toStdString();
  EXPECT_TRUE(a->RtcDataServer1.ativo());
  EXPECT_EQ(a->StatusPanel1->text(), "Programa Ativado com falhas (Listen Data Server HTTP): a função remota (porta " +
                                         porta + ", Edit14) está aguardando chamadas; a porta HTTP " + porta +
                                         " (Edit21) não está aguardando chamadas");
  a->Button3Click();
}

// A CA bundle of Configuracao.ini that names no file is said at activation, with the setting and
// the fix, instead of at each document's first call.
TEST(Agente, ACaBundleThatDoesNotExistIsSaidAtActivation) {
  AgenteTeste a;
  a.agente.reset();
  const std::string ca = (a.home() / "certificados" / "ac.pem").string();
  gravar(a.home() / "Configuracao.ini", "[Plataforma]\r\nCABundle=" + ca + "\r\n");
  a.reiniciar();
  a->Edit14->setText(QString::number(portaLivre()));
  a->Button1Click();
  const QString problema = QString::fromStdString("o arquivo de certificados das autoridades " + ca +
                                                  " (CABundle em Configuracao.ini, seção [Plataforma]) não existe; "
                                                  "corrija o caminho, ou apague a linha para usar os certificados do "
                                                  "sistema");
  EXPECT_TRUE(a.tela().contains("Erro ao Verificar CABundle: " + problema)) << a.tela().toStdString();
  EXPECT_EQ(a->StatusPanel1->text(),
            "Programa Ativado com falhas (CABundle): as chamadas aos serviços das autoridades falham: " + problema);
  a->Button3Click();
}

// The settings file is read and saved through copies made in a folder of the robot's user alone,
// new each time: neither a copy nor the lock file the settings library takes beside it is made in
// a folder every user may write, where another user could make that lock first and hold the
// robot's reading or saving of its settings. The folder goes with the copy.
TEST(Agente, TheSettingsFilesCopiesLiveInAFolderOfTheRobotsUserAlone) {
  const QString base = QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, QFile::encodeName(base).constData(), IN_CREATE), 0);
  TempDir d;
  const QString arquivo = QString::fromStdString((d / "fiscobot.ini").string());
  gravar(d / "fiscobot.ini", "[TFAgente]\nEdit10=servidor\n");
  {
    QSettings s(arquivo, formatoConfiguracao());
    EXPECT_EQ(s.value("TFAgente/Edit10").toString(), "servidor");
    s.setValue("TFAgente/Edit11", "ERP");
    s.sync();
    EXPECT_EQ(s.status(), QSettings::NoError);
  }
  EXPECT_NE(lerArquivo(d / "fiscobot.ini").find("Edit11=ERP"), std::string::npos);
  // What this process made in the shared folder: each a folder (made 0700 by its own user).
  QStringList pastas, arquivos;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const QString nome = e->len ? QString::fromLocal8Bit(e->name) : QString();
      if (nome.startsWith("fiscobot-pagina-")) ((e->mask & IN_ISDIR) ? pastas : arquivos) << nome;
      p += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  EXPECT_GE(pastas.size(), 2) << "one folder for the reading, one for the saving";
  EXPECT_TRUE(arquivos.isEmpty()) << arquivos.join(", ").toStdString();
  for (const QString& pasta : pastas) EXPECT_FALSE(QFileInfo::exists(base + "/" + pasta)) << pasta.toStdString();
}

// The screen log reaches the screen in batches, with the text of adding its lines one by one:
// the same lines in the same order, the log cleared where a line finds it above 30,000 lines,
// and an empty line on an empty log leaving it empty.
TEST(Agente, ScreenLogBatchesShowTheTextOfLineByLine) {
  AgenteTeste a;
  a.tela();
  a->Memo2->clear();
  QPlainTextEdit referencia;
  int n = 0;
  for (int lote : {1, 6, 29990, 5, 1, 30010, 3}) {
    for (int i = 0; i < lote; ++i, ++n) {
      const QString linha = n % 997 == 0 ? QString() : QString("linha %1").arg(n);
      a->adicionarLinhaTela(linha);
      if (referencia.document()->blockCount() > 30000) referencia.clear();
      referencia.appendPlainText(linha);
    }
    EXPECT_EQ(a.tela(), referencia.toPlainText()) << "after " << n << " lines";
    EXPECT_EQ(a->Memo2->document()->blockCount(), referencia.document()->blockCount()) << n;
  }
}

// The XML view shows a text whole up to its bound; a longer one (a reply of many MB) shows its
// beginning and a line saying how long it is.
TEST(Agente, TheXmlViewShowsALongTextsBeginningAndItsLength) {
  AgenteTeste a;
  const int limite = robo::TFAgente::kMaiorXmlMostrado;
  const QString inteiro = "<r>" + QString(limite - 7, 'x') + "</r>";
  const QString longo = "<r>" + QString(11 << 20, 'y') + "</r>";
  a->Memo1->clear();
  a->MostrarXml("Inteiro", inteiro);
  a->MostrarXml("Longo", longo);
  const QStringList linhas = a->Memo1->toPlainText().split('\n');
  EXPECT_EQ(linhas, QStringList({"Inteiro", "", inteiro, "Longo", "", longo.left(limite),
                                 QString("[XML de %1 caracteres: mostrados os primeiros %2; o texto inteiro está no log]")
                                     .arg(longo.size())
                                     .arg(limite)}));
}

// The outside-server settings come from Configuracao.ini, which the robot never rewrites: a
// Windows path and a value with ";" stay as written through activations and saves.
TEST(Agente, PlatformSettingsComeFromTheConfigurationFile) {
  AgenteTeste a;
  a.agente.reset();
  const std::string conf = "[GERAL]\r\nAPELIDO=Loja\r\n\r\n[Plataforma]\r\nPastaCertificados=C:\\certs\\loja\r\n"
                           "CABundle=/etc/ssl/a;b.pem\r\n";
  gravar(a.home() / "Configuracao.ini", conf);
  a.reiniciar();
  a->FormActivate();
  a->Button1Click();
  a->Button3Click();
  a.reiniciar();
  const fb::platform::PlatformSettings p = fb::platform::currentPlatformSettings();
  EXPECT_EQ(p.certStoreDir, fs::path("C:/certs/loja"));
  EXPECT_EQ(p.caBundle, "/etc/ssl/a;b.pem");
}

TEST(Agente, ActivationOnTheEmbeddedDatabaseLocksThePageAndCancelUnlocksIt) {
  AgenteTeste a;
  a->Edit13->setText("p&ss<1>");
  a->Edit7->setText("smtp-pass");
  a->Edit19->setText("copia@exemplo.com.br");
  a->Edit6->setText(QString("Título <NFS-e> & cia") + QChar(0x01));
  for (int i = 1; i <= 305; ++i) a.impressoras << QString("Impressora %1").arg(i);
  a.impressoras << "Fax"
                << "Microsoft XPS Document Writer";
  a->FormActivate();
  EXPECT_EQ(a->PageControl1->currentWidget(), a->tabParametros);
  EXPECT_EQ(a->cxSpinEdit5->value(), 68);
  EXPECT_EQ(a->cxSpinEdit6->value(), 7);
  EXPECT_EQ(a->EdtAssunto->text(), "DANFE E XML DO DESTINATÁRIO");
  EXPECT_TRUE(a->StatusPanel1->text().startsWith("NF-e(12.1.74.6398); MD-e; NFS-e(11.1.76.7081); CT-e(11.1.58.5213)"));

  a->Edit14->setText(QString::number(portaLivre()));
  a->Button1Click();
  EXPECT_TRUE(a->RoboAtivo);
  const QString tela = a.tela();
  for (const char* linha : {"OK-Save Form Placement", "OK-Conectado Banco Dados", "OK-Conectado Dicionario",
                            "OK-Debug Desativado", "OK-Validando Dicionario de Tabelas", "OK-Gerado XML Parametros",
                            "OK-Capturado as Impressoras", "OK-CoInitialize", "OK-Criado as Pastas",
                            "Programa Ativado aguardando chamada para processamento"})
    EXPECT_TRUE(tela.contains(linha)) << linha;
  EXPECT_FALSE(tela.contains("ERRO")) << tela.toStdString();
  for (QTimer* t : {a->Timer1, a->timerComandosHttps, a->timerConsultaInstabilidade}) EXPECT_TRUE(t->isActive());
  for (QTimer* t : {a->TProcessamentoPendente, a->timerFullPendentes, a->Timer2}) EXPECT_FALSE(t->isActive());
  for (const char* pasta : {"LOGOS_PARCEIRO", "XmlDestinatario", "PDF", "DANFE", "DACTE", "RPS_NFS", "localLog"})
    EXPECT_TRUE(fs::is_directory(a.home() / pasta)) << pasta;

  // The page is locked while active; the IP stays locked always.
  EXPECT_FALSE(a->CheckBox4->isEnabled());
  EXPECT_FALSE(a->RadioGroup1->isEnabled());
  EXPECT_FALSE(a->cxSpinEdit7->isEnabled());
  EXPECT_TRUE(a->Edit10->isReadOnly());
  EXPECT_TRUE(a->Edit8->isReadOnly());
  EXPECT_TRUE(a->cbFusoHorario->isEnabled());
  EXPECT_TRUE(a->Memo3->isReadOnly());
  EXPECT_FALSE(a->Button1->isEnabled());
  EXPECT_TRUE(a->Button3->isEnabled());

  // Printers: the first 300 names in memory, every name but the excluded ones in both tables.
  EXPECT_EQ(a->ImpressorasRobo[1], "IMPRESSORA 1");
  EXPECT_EQ(a->ImpressorasRobo[300], "IMPRESSORA 300");
  EXPECT_EQ(consultar(*a, "SELECT COUNT(*) FROM NFE_ROBO_IMPRESSORAS").valor(0, 0).toInt(), 306);
  EXPECT_EQ(consultar(*a, "SELECT COUNT(*) FROM MANAGER_EDOC_IMPRESSORAS WHERE IMPRESSORA = 'Impressora 305'").valor(0, 0).toInt(), 1);
  EXPECT_EQ(consultar(*a, "SELECT COUNT(*) FROM NFE_ROBO_IMPRESSORAS WHERE IMPRESSORA IN ('Fax', 'PDF')").valor(0, 0).toInt(), 1);

  // The settings report: XML a parser reads from the file's own bytes (accented letters, markup
  // and a control character among the values), an empty password element.
  const fs::path relatorio = a.home() / "LogParametros_fiscobot.xml";
  const std::string xml = lerArquivo(relatorio);
  try {
    const fb::xml::Document lido = fb::xml::Document::parseFile(relatorio);
    const fb::xml::XPath x(lido);
    EXPECT_EQ(x.evaluateString("string(//AssuntoEmail)"), "DANFE E XML DO DESTINATÁRIO");
    EXPECT_EQ(x.evaluateString("string(//TituloNFSe)"), "Título <NFS-e> & cia?");
    EXPECT_EQ(x.evaluateString("count(/ParametrosZizuZiz/ParametrosGerais/ComandosAceito/*)"), "33");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_NE(xml.find("        <Pass></Pass>"), std::string::npos);
  EXPECT_NE(xml.find("      <AmbienteSefaz>Homologacao</AmbienteSefaz>"), std::string::npos);
  EXPECT_NE(xml.find("        <EmailCCo>copia@exemplo.com.br</EmailCCo>"), std::string::npos);
  EXPECT_NE(xml.find("      <ComandosAceito><ProcessoNFe>PROCESSAR_NFE</ProcessoNFe><ProcessoNFe>CANCELAR_NFE</ProcessoNFe>"),
            std::string::npos);
  EXPECT_NE(xml.find("      <IPExterno>ERRO</IPExterno>"), std::string::npos);
  db::Resultado robos = consultar(*a, "SELECT CLIENTE, IP_EXTERNO, PARAMETROS FROM NFE_ROBOS_ATIVOS");
  ASSERT_EQ(robos.tamanho(), 1);
  EXPECT_EQ(robos.valor(0, 0).toString(), "");
  EXPECT_EQ(robos.valor(0, 1).toString(), "ERRO");
  // The row holds the same report as a text, whose XML column takes it without a declaration.
  const QString linhaRelatorio = robos.valor(0, 2).toString();
  EXPECT_FALSE(linhaRelatorio.startsWith("<?xml"));
  EXPECT_TRUE(QString::fromStdString(xml).endsWith(linhaRelatorio));
  QXmlStreamReader leitor(linhaRelatorio);
  while (!leitor.atEnd()) leitor.readNext();
  EXPECT_FALSE(leitor.hasError()) << leitor.errorString().toStdString();

  // No secret in the report, the logs or the settings file.
  for (const auto& entrada : fs::recursive_directory_iterator(a.home())) {
    if (!entrada.is_regular_file() || entrada.path() == a->arquivoSegredos()) continue;
    if (entrada.path().extension() == ".db" || entrada.path().extension() == ".db-wal") continue;
    const std::string conteudo = fb::readFile(entrada.path());
    EXPECT_EQ(conteudo.find("p&ss<1>"), std::string::npos) << entrada.path();
    EXPECT_EQ(conteudo.find("p&amp;ss"), std::string::npos) << entrada.path();
    EXPECT_EQ(conteudo.find("smtp-pass"), std::string::npos) << entrada.path();
  }

  // "Ativar" while active is refused and leaves the page locked.
  a->protegido([&] { a->Button1Click(); });
  EXPECT_TRUE(a.tela().contains("Serviço Já Esta em Execução"));
  EXPECT_FALSE(a->CheckBox4->isEnabled());
  EXPECT_TRUE(a->Servidor.conectado());

  // Closing while active is refused.
  a->close();
  EXPECT_TRUE(a->RoboAtivo);
  EXPECT_TRUE(a.tela().contains("Serviço de NF-e Esta Ativo, Interrompa Antes de Fechar o Sistema"));

  a->Button3Click();
  EXPECT_FALSE(a->RoboAtivo);
  EXPECT_TRUE(a->CheckBox4->isEnabled());
  EXPECT_FALSE(a->Edit10->isReadOnly());
  EXPECT_TRUE(a->Edit8->isReadOnly());
  EXPECT_FALSE(a->Timer1->isActive());
  EXPECT_FALSE(a->RtcDataServer1.ativo());

  // A second activation locks again, refills the printers and registers the robot anew.
  a.impressoras = {"Outra"};
  a->Button1Click();
  EXPECT_FALSE(a->CheckBox4->isEnabled());
  EXPECT_EQ(consultar(*a, "SELECT COUNT(*) FROM NFE_ROBO_IMPRESSORAS").valor(0, 0).toInt(), 2);
  EXPECT_EQ(consultar(*a, "SELECT COUNT(*) FROM NFE_ROBOS_ATIVOS").valor(0, 0).toInt(), 2);
  a->Button3Click();
}

// An embedded database that cannot be used at activation is said with its file and the cause (a
// folder that does not exist, a file that is no database); the report is not claimed as written.
TEST(Agente, ReportWithoutADatabaseIsNotClaimedAsWritten) {
  struct Caso {
    const char* arquivo;
    const char* conteudo;  // null: no file
    QString causa;         // after "Erro ao Conectar Banco Dados: ", the home's path for "H"
  } casos[] = {
      {"sem-pasta/nao/existe.db", nullptr,
       "o banco de dados H/sem-pasta/nao/existe.db não pode ser aberto (unable to open database file): a pasta "
       "H/sem-pasta/nao não existe"},
      {"planilha.db", "isto não é um banco de dados, e é mais longo que o cabeçalho de um\n",
       "o arquivo H/planilha.db não é um banco de dados SQLite (file is not a database): aponte o robô para o "
       "arquivo do seu banco ou restaure o arquivo de uma cópia"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    AgenteTeste a;
    a->CheckBox5->setChecked(false);
    if (c.conteudo) gravar(a.home() / c.arquivo, c.conteudo);
    a->Edit11->setText(c.arquivo);
    a->Button1Click();
    EXPECT_TRUE(a->RoboAtivo);  // a failed step is logged and activation goes on
    const QString tela = a.tela();
    const QString causa = QString(c.causa).replace("H/", QString::fromStdString(a.home().string()) + "/");
    EXPECT_TRUE(tela.contains("Erro ao Conectar Banco Dados: " + causa + "\n")) << tela.toStdString();
    EXPECT_FALSE(tela.contains("OK-Gerado XML Parametros"));
    EXPECT_TRUE(tela.contains("Erro ao Gerar XML Parametros"));
    EXPECT_TRUE(fs::exists(a.home() / "logErroConexao.log"));
    EXPECT_TRUE(a->Timer1->isActive());
    a->Button3Click();
  }
}

// The reconnect loop retries while the database is away, with the window alive, and stops at
// "Cancelar" when it cannot connect.
TEST(Agente, ReconnectLoopRetriesUntilTheDatabaseIsBackAndEndsOnCancel) {
  AgenteTeste a;
  const fs::path pasta = a.home() / "erp", fora = a.home() / "fora";
  fs::create_directories(pasta);
  a->Edit11->setText(QString::fromStdString((pasta / "erp.db").string()));
  a->Button1Click();
  ASSERT_TRUE(a->Servidor.conectado());
  a->esperaReconexaoMs = 50;

  fs::rename(pasta, fora);
  QTimer::singleShot(300, [&] { fs::rename(fora, pasta); });
  a->Reconectar();
  EXPECT_TRUE(a->Servidor.conectado());
  EXPECT_GE(a.tela().count("Conexão Perdida. Reconectando...."), 2);
  EXPECT_EQ(a.tela().count("Conexão Estabelecida."), 1);
  EXPECT_TRUE(fs::exists(a.home() / "logErroConexao.log"));

  fs::rename(pasta, fora);
  QTimer::singleShot(300, [&] { a->Button3Click(); });
  QTimer volta;  // should the loop go on after "Cancelar", the database comes back and the test fails
  volta.setSingleShot(true);
  QObject::connect(&volta, &QTimer::timeout, [&] { fs::rename(fora, pasta); });
  volta.start(3000);
  a->Reconectar();
  EXPECT_FALSE(a->Servidor.conectado());
  EXPECT_FALSE(a->RoboAtivo);
  EXPECT_EQ(a.tela().count("Conexão Estabelecida."), 1);
}

// Started with "REINICIALIZAR": the Log tab shows and "Ativar" is off during the wait; "Sair"
// in the wait ends the program without activating.
TEST(Agente, RestartWordWaitsWithAtivarOffAndSairDuringTheWaitStopsIt) {
  AgenteTeste a({"REINICIALIZAR"});
  bool ativarLigado = true;
  QWidget* aba = nullptr;
  // As in the program: the window is activated from the event loop, which "Sair" ends.
  QTimer::singleShot(0, [&] { a->FormActivate(); });
  QTimer::singleShot(200, [&] {
    ativarLigado = a->Button1->isEnabled();
    aba = a->PageControl1->currentWidget();
    a->Button2Click();
  });
  QTimer seguranca;
  seguranca.setSingleShot(true);
  QObject::connect(&seguranca, &QTimer::timeout, &aplicacao(), &QCoreApplication::quit);
  seguranca.start(20000);
  QElapsedTimer relogio;
  relogio.start();
  aplicacao().exec();
  EXPECT_LT(relogio.elapsed(), 8000);  // the wait ended with the window
  EXPECT_FALSE(ativarLigado);
  EXPECT_EQ(aba, a->tabLog);
  EXPECT_FALSE(a->RoboAtivo);
  EXPECT_FALSE(a.tela().contains("Programa Ativado"));
}

// The debug window: the code trace and the SQL trace (bound values, so no password), saved as
// debug.txt; closing it switches the SQL trace off.
TEST(Agente, DebugWindowTracesCodeAndSqlAndSavesDebugTxt) {
  AgenteTeste a;
  a->Edit13->setText("segredo-do-banco");
  a->CheckBox14->setChecked(true);
  a->CheckBox6->setChecked(true);
  a->Button1Click();
  EXPECT_TRUE(a.tela().contains("OK-Ativado Debug"));
  EXPECT_TRUE(a->FDebug->isVisible());
  const QString sql = a->FDebug->texto();
  EXPECT_TRUE(sql.contains("<<<<<<<<<< SQL >>>>>>>>>> \nINSERT INTO NFE_ROBOS_ATIVOS")) << sql.left(2000).toStdString();
  EXPECT_FALSE(sql.contains("segredo-do-banco"));

  a->LogDebug("Zorlen: Certificado");
  EXPECT_TRUE(a->FDebug->texto().endsWith("<<<<<<<<<< Zorlen >>>>>>>>>> \nZorlen: Certificado\n"));
  a->FDebug->salvar();
  const std::string salvo = fb::readFile(a.home() / "debug.txt");
  EXPECT_NE(salvo.find("<<<<<<<<<< Zorlen >>>>>>>>>> \r\nZorlen: Certificado\r\n"), std::string::npos);

  a->FDebug->close();
  const qsizetype antes = a->FDebug->texto().size();
  consultar(*a, "SELECT COUNT(*) FROM NFE_ROBO_PENDENTES");
  EXPECT_EQ(a->FDebug->texto().size(), antes);
  a->Button3Click();
}

// The e-mail body is kept in Mensagemcorpo.inf (Windows-1252, CRLF) when the window closes and
// read back at the next start; the release notes are written at each start.
TEST(Agente, EmailBodyIsSavedAtCloseAndReadAtTheNextStart) {
  AgenteTeste a;
  a->FormActivate();
  EXPECT_TRUE(fs::exists(a.home() / "LeiameVersaoZizuZIz.txt"));
  a->Memo3->setPlainText("Prezado cliente,\nsegue a NF-e.\nAtenção");
  a->close();
  EXPECT_EQ(fb::readFile(a.home() / "Mensagemcorpo.inf"), "Prezado cliente,\r\nsegue a NF-e.\r\nAten\xE7\xE3o");
  a.reiniciar();
  a->FormActivate();
  EXPECT_EQ(a->Memo3->toPlainText(), "Prezado cliente,\nsegue a NF-e.\nAtenção");
}

// After a restart the full scan fails (no database): the error is shown and the robot is
// active with its dispatcher and timers on, saying what failed.
TEST(Agente, FailedScanAfterARestartLeavesTheDispatcherOn) {
  AgenteTeste a({"REINICIALIZAR"});
  a->Edit11->setText("sem-pasta/nao/existe.db");
  a->Button1Click();
  EXPECT_TRUE(a->RoboAtivo);
  for (QTimer* t : {a->Timer1, a->timerComandosHttps, a->timerConsultaInstabilidade}) EXPECT_TRUE(t->isActive());
  // Neither a port nor a database: the activation says that no entry takes calls and why, in its
  // last line and its status panel.
  const QString tela = a.tela();
  EXPECT_FALSE(tela.contains("Programa Ativado aguardando chamada para processamento"));
  EXPECT_TRUE(tela.contains("Erro ao Listen Data Server: Porta inválida: \"\" (Edit14, \"Porta do Robo\")"))
      << tela.toStdString();
  EXPECT_TRUE(tela.contains("Cannot perform this operation on a closed connection")) << tela.toStdString();
  const QString falhas =
      "Programa Ativado com falhas (Listen Data Server, Banco Dados): a função remota (porta \"\", Edit14) não está "
      "aguardando chamadas; a porta HTTP está desligada (Edit21 vazio); o banco de dados não está conectado: os "
      "comandos recebidos não entram na fila";
  EXPECT_TRUE(tela.trimmed().endsWith(falhas)) << tela.toStdString();
  EXPECT_EQ(a->StatusPanel1->text(), falhas);
  a->Button3Click();
}

TEST(Agente, EnvironmentBannerAndPendingScanSeconds) {
  AgenteTeste a;
  EXPECT_EQ(a->Panel1->text(), "A M B I E N T E       H O M O L O G A Ç Ã O");
  EXPECT_EQ(a->Panel1->palette().color(QPalette::Window), QColor(Qt::red));
  a->RadioGroup1->setItemIndex(1);
  a->RadioGroup1Click();
  EXPECT_EQ(a->Panel1->text(), "A M B I E N T E       P R O D U Ç Ã O");
  EXPECT_EQ(a->Panel1->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

  QString erro;
  EXPECT_FALSE(TFAgente::cxSpinEdit7PropertiesValidate(30, &erro));
  EXPECT_EQ(erro, "Valor não pode ser menor que 60 segundos");
  EXPECT_TRUE(TFAgente::cxSpinEdit7PropertiesValidate(60, &erro));

  // The e-mail type tab shows on request and hides when another tab is chosen.
  const int aba = a->PageControl1->indexOf(a->tabTiposEmail);
  EXPECT_FALSE(a->PageControl1->isTabVisible(aba));
  a->btnDefinirTipoEmail->click();
  EXPECT_TRUE(a->PageControl1->isTabVisible(aba));
  a->PageControl1->setCurrentWidget(a->tabLog);
  EXPECT_FALSE(a->PageControl1->isTabVisible(aba));
}

TEST(Agente, ConfigurationFileGivesAliasAndRestartInterval) {
  struct Caso {
    const char* valor;
    bool ligado;
    int intervalo;
  };
  for (const Caso& c : {Caso{"10", true, 600000}, Caso{"abc", false, 0}, Caso{"0", false, 0}, Caso{"601", false, 0}}) {
    AgenteTeste a;
    gravar(a.home() / "Configuracao.ini", std::string("[GERAL]\r\nAPELIDO=Filial Sul\r\nREINICIALIZAR=") + c.valor + "\r\n");
    a->FormActivate();
    EXPECT_EQ(a->Panel3->text(), "Filial Sul");
    EXPECT_EQ(a->timerReinicializar->isActive(), c.ligado) << c.valor;
    if (c.ligado) {
      EXPECT_EQ(a->timerReinicializar->interval(), c.intervalo);
    } else {
      EXPECT_TRUE(a.tela().contains("O valor do parametro: REINICIALIZAR no arquivo CONFIGURACOES.INI é invalido."))
          << c.valor;
    }
  }
}

TEST(Agente, CertificateListAndItsTable) {
  AgenteTeste a;
  a->conectarServidor();
  a->AtualizarDicionario();
  a->listarCertificadosNFe = [] { return QStringList{"EMPRESA A:111", "EMPRESA GNRE B:222", "EMPRESA C:333"}; };
  a->listarCertificadosGnre = [] { return QString("GUIA X$$GUIA Y$$resto"); };
  a->SpeedButton1Click();
  QStringList lista;
  for (int i = 0; i < a->ListBox2->count(); ++i) lista << a->ListBox2->item(i)->text();
  EXPECT_EQ(lista, (QStringList{"EMPRESA A:111", "EMPRESA GNRE B:222", "EMPRESA C:333", "***********************************",
                                "*** LISTA CERTIFICADO PARA GNRE ***", "***********************************", "GUIA X", "GUIA Y"}));
  EXPECT_NE(lerArquivo(a.home() / "Lista_certificados.txt").find("GUIA Y"), std::string::npos);
  // A line containing "GNRE" makes it and every later line a GNRE certificate.
  db::Resultado r = consultar(*a, "SELECT CERTIFICADO, CERTIFICADO_GNRE FROM NFE_ROBO_CERTIFICADOS ORDER BY REGISTRO");
  ASSERT_EQ(r.tamanho(), 5);
  EXPECT_EQ(r.valor(0, 1).toString(), "N");
  EXPECT_EQ(r.valor(1, 1).toString(), "S");
  EXPECT_EQ(r.valor(4, 0).toString(), "GUIA Y");
  EXPECT_EQ(r.valor(4, 1).toString(), "S");

  // The GNRE server fails: its error is a line of the list, the table holds the NF-e ones.
  a->listarCertificadosNFe = [] { return QStringList{"EMPRESA A:111", "EMPRESA O'HARA:444"}; };
  a->listarCertificadosGnre = []() -> QString { throw ERobo("sem servidor"); };
  a->SpeedButton1Click();
  EXPECT_EQ(a->ListBox2->item(a->ListBox2->count() - 1)->text(), "ERRO AO GERAR GNRE: sem servidor");
  r = consultar(*a, "SELECT CERTIFICADO, CERTIFICADO_GNRE FROM NFE_ROBO_CERTIFICADOS ORDER BY REGISTRO");
  ASSERT_EQ(r.tamanho(), 2);
  EXPECT_EQ(r.valor(1, 0).toString(), "EMPRESA O'HARA:444");
  EXPECT_EQ(r.valor(1, 1).toString(), "N");
}

// Without a replacement both parts of the list come from the robot's certificate store (the GNRE
// client takes its certificates from it too).
TEST(Agente, CertificateListReadsTheStore) {
  AgenteTeste a;
  a->conectarServidor();
  a->AtualizarDicionario();
  TempDir ac;
  auto autoridade = fb::platform::LocalCertificateAuthority::create(ac.path());
  autoridade.issueA1(ac / "a1.pfx", "senha", "EMPRESA DEMONSTRACAO LTDA", "11222333000181");
  fb::platform::CertificateStore(a.home() / "certificados").importPkcs12(ac / "a1.pfx", "senha");
  a->SpeedButton1Click();
  ASSERT_GE(a->ListBox2->count(), 5);
  EXPECT_EQ(a->ListBox2->item(0)->text(), "EMPRESA DEMONSTRACAO LTDA:11222333000181");
  EXPECT_EQ(a->ListBox2->item(1)->text(), "***********************************");
  EXPECT_EQ(a->ListBox2->item(a->ListBox2->count() - 1)->text(), "EMPRESA DEMONSTRACAO LTDA:11222333000181");
  db::Resultado r = consultar(*a, "SELECT CERTIFICADO, CERTIFICADO_GNRE FROM NFE_ROBO_CERTIFICADOS ORDER BY REGISTRO");
  ASSERT_EQ(r.tamanho(), 2);
  EXPECT_EQ(r.valor(0, 0).toString(), "EMPRESA DEMONSTRACAO LTDA:11222333000181");
  EXPECT_EQ(r.valor(1, 1).toString(), "S");
}

TEST(Agente, PrinterToolAndConnectionTest) {
  AgenteTeste a;
  a.impressoras = {"HP Laser", "Etiquetas"};
  a->Button5Click();
  EXPECT_EQ(a->Memo4->toPlainText(), "HP Laser\nEtiquetas");
  a->SpeedButton2Click();
  EXPECT_TRUE(a.tela().contains("Conectado com sucesso...."));
  EXPECT_FALSE(a->Servidor.conectado());
}

// The scheduled restart stops the intake, lets the command list drain, then starts the program
// again with "REINICIALIZAR" in the same home folder and closes this window.
TEST(Agente, ScheduledRestartWaitsForAnEmptyListThenStartsANewInstance) {
  AgenteTeste a({"AUTO", "INICIALIZAR=AUTO"});
  const fs::path script = a.home() / "novo.sh";
  // The new instance holds the write end of a pipe until it exits: the test waits for that.
  const fs::path fim = a.home() / "fim";
  ASSERT_EQ(::mkfifo(fim.c_str(), 0600), 0);
  const int leitura = ::open(fim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(leitura, 0);
  gravar(script, "#!/bin/sh\nexec 3>\"" + fim.string() + "\"\necho \"$@\" > \"" +
                     (a.home() / "argumentos.txt").string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  a.agente.reset();
  robo::InicioRobo inicio;
  inicio.home = a.home();
  inicio.argumentos = {"AUTO", "INICIALIZAR=AUTO"};
  inicio.programa = QString::fromStdString(script.string());
  a.agente = std::make_unique<TFAgente>(inicio);
  a->show();
  a->Button1Click();
  a->ListBox1->addItem("TESTAR_ROBO=1");
  a->timerReinicializarTimer();
  EXPECT_FALSE(a->RoboAtivo);
  EXPECT_TRUE(a->Timer1->isActive());
  EXPECT_FALSE(a->timerComandosHttps->isActive());
  EXPECT_EQ(a->timerReinicializar->interval(), 3000);
  EXPECT_TRUE(a->isVisible());
  a->Timer1Timer();
  a->timerReinicializarTimer();
  EXPECT_FALSE(a->isVisible());
  pollfd p{leitura, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the new instance did not end";
  EXPECT_TRUE(p.revents & POLLHUP);
  ::close(leitura);
  EXPECT_EQ(lerArquivo(a.home() / "argumentos.txt"), "REINICIALIZAR INICIALIZAR=AUTO --home " + a.home().string() + "\n");
}

// The page as a person sees it, kept for review.
TEST(Agente, ScreenshotOfTheMainWindow) {
  AgenteTeste a;
  a->Edit14->setText("221");
  a->Edit21->setText("5075");
  a->show();
  a->FormActivate();
  QApplication::processEvents();
  const QString pasta = QString(FISCO_BINARY_DIR) + "/screenshots";
  QDir().mkpath(pasta);
  const QPixmap imagem = a->grab();
  ASSERT_FALSE(imagem.isNull());
  EXPECT_GT(imagem.width(), 800);
  ASSERT_TRUE(imagem.save(pasta + "/main-window.png"));
  // Every other tab too, the e-mail type tab with its "Microsoft" parameters shown.
  a->Edit13->setText("senha");
  a->rdbMicrosoft->setChecked(true);
  auto gravarAba = [&] {
    QApplication::processEvents();
    const QString nome = a->PageControl1->currentWidget()->objectName();
    EXPECT_TRUE(a->grab().save(pasta + "/main-window-" + nome + ".png")) << nome.toStdString();
  };
  for (int i = 0; i < a->PageControl1->count(); ++i) {
    if (!a->PageControl1->isTabVisible(i)) continue;
    a->PageControl1->setCurrentIndex(i);
    gravarAba();
  }
  a->btnDefinirTipoEmail->click();
  gravarAba();
  a->hide();
}
