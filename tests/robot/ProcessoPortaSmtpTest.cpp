// The page's SMTP port holding no number, with every family's e-mail switched on: the program,
// started headless on its embedded database against the authorities' stand-in, runs each family's
// commands. Where a command mails, the mail fails naming the setting and the text found, and the
// document still ends as it would have; a command that mails nothing is not stopped by the setting.
#include "CTeDemo.h"
#include "ManifestoDemo.h"
#include "NFSeDemo.h"
#include "NotaDemo.h"
#include "ProcessoSimulador.h"

#include <QDate>

#include <functional>

namespace {

class ProcessoPortaSmtp : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override {
    prepararInstalacao({{"NFE", "nfeServidores"}, {"CTE", "cteServidores"}, {"MDF", "mdfeServidores"}, {"NFS", "nfse"}});
    fb::writeFileAtomic(home.path() / "Mensagemcorpo.inf", "Segue o documento");
  }
  void TearDown() override { encerrarInstalacao(); }

  // Waits for the closing call the command made for its number (the last thing it does); the
  // calls, success or failure, of that verb.
  QStringList finais(const QString& verbo, qlonglong numero) {
    const QString sql = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO IN (?, ?)";
    esperar([&] { return !coluna(sql, {numero, verbo, "ERRO_" + verbo}).isEmpty(); });
    robo->ler(100);
    return coluna(sql, {numero, verbo, "ERRO_" + verbo});
  }
};

}  // namespace

// Each command of the table, once with the port empty and once with a word in it: a command that
// mails ends as it would with the mail sent (STATUS 4, its closing call), its e-mail status, where
// the document has one, failed (8), and the screen names the setting; the others end the same way
// and the screen says nothing of the port.
TEST_F(ProcessoPortaSmtp, AnUnreadablePortStopsOnlyTheMailAndNamesItsSetting) {
  struct Caso {
    const char* nome;
    QString verbo;
    std::function<qlonglong()> numero;  // writes the command's rows; the command's number
    QString status;                     // the query of its STATUS by that number
    bool email;                         // the command mails
    QString statusEmail;                // the document's e-mail status by that number, if any
  };
  int n = 0;  // documents of this run are numbered from here
  qlonglong notaComEmail = 0, notaSemEmail = 0, cte = 0, manifesto = 0, nfsComEmail = 0, nfsSemEmail = 0;
  const auto nota = [&](bool email) {
    const qlonglong reg = inserirNotaDemo(banco(), ++n);
    banco().executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF', XML_email_E19 = ? WHERE REGISTRO_NFE = ?",
                     {email ? QVariant("cliente@example.com") : QVariant(), reg});
    (email ? notaComEmail : notaSemEmail) = reg;
    return reg;
  };
  const auto cancelamento = [&](qlonglong reg, const QString& email) {
    return banco()
        .inserir("INSERT INTO NFE_CANCELAMENTOS (STATUS, REGISTRO_NFE, IDNOTA, PROTOCOLO, JUSTIFICATIVA, NFE_TIPO_EMISSAO, "
                 "EMPRESA, EMAIL) SELECT 2, REGISTRO_NFE, CHAVE_NFE, PROTOCOLO, 'Pedido cancelado pelo cliente', 1, 1, ? "
                 "FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?",
                 {email, reg})
        .toLongLong();
  };
  const auto carta = [&](qlonglong reg, const char* especie, int sequencia, const QString& email) {
    return banco()
        .inserir("INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
                 "EMAIL_DESTINATARIO, TEXTO_CORRECAO_ANTERIOR, TEXTO_CORRECAO) SELECT ?, 1, 2, CHAVE, ?, '35', ?, ?, "
                 "'Onde se le pedido 10, ', 'leia-se pedido 12.' FROM (SELECT CHAVE_NFE AS CHAVE FROM NFE_CABECALHO "
                 "WHERE REGISTRO_NFE = ? AND ? = 'NFE' UNION ALL SELECT CHAVE_CTE FROM CTE_CABECALHO WHERE "
                 "REGISTRO_CTE = ? AND ? = 'CTE')",
                 {reg, sequencia, especie, email, reg, especie, reg, especie})
        .toLongLong();
  };
  const auto nfs = [&](bool email) {
    const qlonglong reg =
        InserirNFSeDemo(banco(), 880000 + ++n, "DEMOABRASFSP", "A", {{"TS_EmailTomador", email ? "cliente@example.com" : ""}});
    (email ? nfsComEmail : nfsSemEmail) = reg;
    return reg;
  };
  const auto cancelamentoNfs = [&](qlonglong reg) {
    return banco()
        .inserir("INSERT INTO NFS_CANCELAMENTOS (REGISTRO_NFS, EMPRESA, CHAVE_NFS) SELECT REGISTRO_NFS, 1, DOCUMENTO FROM "
                 "NFS_CABECALHO WHERE REGISTRO_NFS = ?",
                 {reg})
        .toLongLong();
  };
  const QString nfe = "SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?",
                cartas = "SELECT STATUS FROM NFE_CARTAS_CORRECOES WHERE NFE_CARTA_CORRECAO = ?";
  const std::vector<Caso> casos = {
      {"NF-e com e-mail", "PROCESSAR_NFE", [&] { return nota(true); }, nfe, true,
       "SELECT STATUS_EMAIL FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?"},
      {"NF-e sem endereço", "PROCESSAR_NFE", [&] { return nota(false); }, nfe, false, ""},
      {"carta de NF-e com e-mail", "PROCESSAR_CCE", [&] { return carta(notaSemEmail, "NFE", 1, "cliente@example.com"); },
       cartas, true, ""},
      {"carta de NF-e sem endereço", "PROCESSAR_CCE", [&] { return carta(notaSemEmail, "NFE", 2, ""); }, cartas, false, ""},
      {"cancelamento de NF-e com e-mail", "CANCELAR_NFE", [&] { return cancelamento(notaComEmail, "cliente@example.com"); },
       "SELECT STATUS FROM NFE_CANCELAMENTOS WHERE NFE_CANCELAMENTO = ?", true, ""},
      {"cancelamento de NF-e sem endereço", "CANCELAR_NFE", [&] { return cancelamento(notaSemEmail, ""); },
       "SELECT STATUS FROM NFE_CANCELAMENTOS WHERE NFE_CANCELAMENTO = ?", false, ""},
      {"inutilização de NF-e", "INUTILIZAR_NFE",
       [&] {
         const int de = 500 + 10 * ++n;
         return banco()
             .inserir("INSERT INTO NFE_INUTILIZACOES (STATUS, ANO, MODELO, SERIE, NF_INICIAL, NF_FINAL, CNPJ, JUSTIFICATIVA, "
                      "NFE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '55', 1, ?, ?, ?, 'Numeracao pulada por falha do sistema', "
                      "1, 1)",
                      {QDate::currentDate().year() % 100, de, de + 5, QString(testpki::kCnpjEmpresa)})
             .toLongLong();
       },
       "SELECT STATUS FROM NFE_INUTILIZACOES WHERE NFE_INUTILIZACAO = ?", false, ""},
      {"CT-e com e-mail", "PROCESSAR_CTE",
       [&] { return cte = InserirCTeDemo(banco(), 700 + ++n, "1", 1, dataHoraBrasilia(3600)); },
       "SELECT STATUS FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", true,
       "SELECT STATUS_EMAIL FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?"},
      {"carta de CT-e", "PROCESSAR_CCE",
       [&] {
         const qlonglong c = carta(cte, "CTE", 1, "tomador@example.com");
         banco().executar("INSERT INTO NFE_CARTAS_CORRECOES_GRUPOS (NFE_CARTA_CORRECAO, GRUPO, CAMPO, VALOR_NOVO) VALUES "
                          "(?, 'compl', 'xObs', 'Entrega na doca 3')",
                          {c});
         return c;
       },
       cartas, false, ""},
      {"MDF-e com e-mail", "PROCESSAR_MDF", [&] { return manifesto = manifestodemo::inserir(banco(), 800 + ++n); },
       "SELECT STATUS FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", true,
       "SELECT STATUS_EMAIL FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?"},
      {"encerramento de MDF-e", "ENCERRAR_MDF",
       [&] {
         banco().executar("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS, CHAVE_ID, PROTOCOLO, DATA_ENCERRAMENTO, "
                          "cUF_ENCERRAMENTO, cMUNICIPIO_ENCERRAMENTO) SELECT REGISTRO_eDOC, '110112', 2, CHAVE, PROTOCOLO, "
                          "date('now', 'localtime'), 33, 3304557 FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?",
                          {manifesto});
         return manifesto;
       },
       "SELECT STATUS FROM MDFE_EVENTOS WHERE REGISTRO_eDOC = ? AND EVENTO = '110112'", false, ""},
      {"NFS-e com e-mail", "PROCESSAR_NFSE", [&] { return nfs(true); },
       "SELECT STATUS FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", true, ""},
      {"NFS-e sem endereço", "PROCESSAR_NFSE", [&] { return nfs(false); },
       "SELECT STATUS FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", false, ""},
      {"cancelamento de NFS-e com e-mail", "CANCELAR_NFS", [&] { return cancelamentoNfs(nfsComEmail); },
       "SELECT STATUS FROM NFS_CANCELAMENTOS WHERE NFS_CANCELAMENTO = ?", true, ""},
      {"cancelamento de NFS-e sem endereço", "CANCELAR_NFS", [&] { return cancelamentoNfs(nfsSemEmail); },
       "SELECT STATUS FROM NFS_CANCELAMENTOS WHERE NFS_CANCELAMENTO = ?", false, ""},
  };

  const std::map<std::string, std::string> email = {
      {"CheckBox2", "true"},   {"CBEmail_cce", "true"},    {"CBEmail_cte", "true"},
      {"CBEmail_mdf", "true"}, {"CBEmail_NFS", "true"},    {"CheckBox3", "true"},
      {"Edit1", "127.0.0.1"},  {"Edit2", "robo@empresa.com.br"}, {"Edit4", "robo@empresa.com.br"},
      {"Edit7", "s3nh@ smtp"}, {"EdtAssunto", "DOCUMENTO FISCAL"}};
  for (const std::string porta : {"", "vinte e cinco"}) {
    SCOPED_TRACE("porta '" + porta + "'");
    ajustes = email;
    ajustes["Edit3"] = porta;
    iniciar("AUTO");
    if (n == 0) usarCertificadoDaEmpresa();
    n += 100;
    const QString falha = "Porta SMTP (Edit3): '" + QString::fromStdString(porta) + "' is not a valid integer value";
    for (const Caso& k : casos) {
      SCOPED_TRACE(k.nome);
      const qlonglong numero = k.numero();
      const qsizetype antes = robo->saida().size();
      comando(k.verbo + "=" + QString::number(numero));
      EXPECT_EQ(aguardarFim(k.status, numero), "4") << robo->saida().mid(antes).toStdString();
      EXPECT_EQ(finais(k.verbo, numero), QStringList{k.verbo}) << robo->saida().mid(antes).toStdString();
      const QString tela = robo->saida().mid(antes);
      if (k.email) {
        EXPECT_TRUE(tela.contains(falha)) << tela.toStdString();
        if (!k.statusEmail.isEmpty()) {
          EXPECT_EQ(valor(k.statusEmail, numero), "8");
        }
      } else {
        EXPECT_FALSE(tela.contains("is not a valid integer value")) << tela.toStdString();
      }
    }
    parar();
  }
}
