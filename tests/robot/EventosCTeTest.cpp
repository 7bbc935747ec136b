// The CT-e cancellation and voiding verbs, driven in the program's window on the embedded database
// against the authorities' stand-in: the success tests, the cancellation by event of an authorised
// CT-e and its repeats, no service under the oldest layouts, and the voiding of free and used ranges.
#include "VerificacaoTsql.h"
#include "AmbienteCTe.h"

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "robot/db/SqlDialeto.h"
#include "robot/processor/EventosCTe.h"
#include "robot/processor/uExtracaoTexto.h"

#include <QDate>
#include <QLabel>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

TEST(RegrasEventosCTe, RespostasDeCancelamentoEInutilizacao) {
  struct Caso {
    QString resposta;
    bool cancelado, inutilizado;
  };
  const std::vector<Caso> casos = {
      {"<retEventoCTe><infEvento><cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo></infEvento>", true,
       false},
      {"<RETEVENTOCTE><XMOTIVO>EVENTO REGISTRADO E VINCULADO A CT-E</XMOTIVO>", true, false},
      {"<retCancCTe><infCanc><cStat>101</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo></infCanc>", true, false},
      {"<retEventoCTe><infEvento><cStat>218</cStat><xMotivo>Rejeição: CT-e já está cancelado</xMotivo></infEvento>", false,
       false},
      {"<retEventoCTe><infEvento><cStat>136</cStat><xMotivo>Evento registrado, mas não vinculado a CT-e</xMotivo>", false,
       false},
      {"<retInutCTe><infInut><cStat>102</cStat><xMotivo>Inutilização de número homologado</xMotivo>", false, true},
      {"<retinutcte><infinut><cstat>102</cstat>", false, true},
      {"<retInutCTe><infInut><cStat>241</cStat><xMotivo>Rejeição: Um número da faixa já foi utilizado</xMotivo>", false,
       false},
      {"", false, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(CancelamentoCTeRegistrado(c.resposta), c.cancelado) << c.resposta.toStdString();
    EXPECT_EQ(InutilizacaoCTeHomologada(c.resposta), c.inutilizado) << c.resposta.toStdString();
  }
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  EXPECT_EQ(sql_eventos_cte::cancelamento(*d), "SELECT * FROM CTE_CANCELAMENTOS WITH(NOLOCK) WHERE CTE_CANCELAMENTO = ?");
  VerificarTsql(sql_eventos_cte::todas(*d));
}

namespace {

class EventosCTeTest : public ::testing::Test {
 protected:
  // The database's clock runs at -03:00 here, as on a Brazilian server, whatever the machine's
  // zone (one test moves it to UTC).
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) tzAntes = tz;
    temTz = tz != nullptr;
    setenv("TZ", "<-03>3", 1);
    tzset();
    amb = std::make_unique<AmbienteCTe>();
  }
  void TearDown() override {
    amb.reset();
    if (temTz) setenv("TZ", tzAntes.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  AgenteTeste& agente() { return amb->a; }
  db::Conexao& banco() { return agente()->Servidor; }
  void comando(const QString& verbo, const QVariant& reg) {
    agente()->Processador->ProcessarComando(verbo, reg.toDouble());
  }
  // An authorised CT-e: its key and protocol.
  std::pair<QString, QString> autorizar(int nCT) {
    const qlonglong reg = amb->inserirCTe(nCT);
    comando("PROCESSAR_CTE", reg);
    const QVariantMap l = amb->linha(reg);
    EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << agente().tela().toStdString();
    return {l.value("CHAVE_CTE").toString(), l.value("PROTOCOLO").toString()};
  }
  QVariant cancelamento(const QString& chave, const QString& protocolo) {
    return banco().inserir(
        "INSERT INTO CTE_CANCELAMENTOS (IDNOTA, PROTOCOLO, JUSTIFICATIVA, STATUS, CTE_TIPO_EMISSAO, EMPRESA) "
        "VALUES (?, ?, 'Cancelamento por erro de digitacao do frete', 2, 1, 1)",
        {chave, protocolo});
  }
  QVariantMap linha(const char* tabela, const char* chave, const QVariant& n) {
    const db::Resultado r = banco().consultar(QString("SELECT * FROM %1 WHERE %2 = ?").arg(tabela, chave), {n});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }
  int contar(const QString& sql) { return banco().consultar(sql).valor(0, 0).toInt(); }

  std::unique_ptr<AmbienteCTe> amb;
  std::string tzAntes;
  bool temTz = false;
};

}  // namespace

// A cancellation by event of an authorised CT-e: 4 with the reply and its reason and the recipient's
// "-can.xml"; the same row again is left as it is; a second row of the same CT-e is rejected (3).
// Neither touches the CT-e's log or calls the ERP's closing procedure.
TEST_F(EventosCTeTest, CancelamentoRegistradoRepetidoERejeitado) {
  const auto [chave, protocolo] = autorizar(301);
  ASSERT_EQ(chave.size(), 44);
  const int logs = contar("SELECT COUNT(*) FROM CTE_LOG");
  const int finais = contar("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE");

  const QVariant n = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", n);
  QVariantMap l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", n);
  ASSERT_EQ(TextoColuna(l.value("STATUS")), "4") << agente().tela().toStdString() << l.value("RETORNO").toString().toStdString();
  const QString retorno = l.value("RETORNO").toString();
  EXPECT_TRUE(retorno.contains("<cStat>135</cStat>")) << retorno.toStdString();
  EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), "Evento registrado e vinculado a CT-e");
  const fs::path can = agente().home() / "CTE" / "XmlTomadorServico" / (chave.toStdString() + "-can.xml");
  ASSERT_TRUE(fs::exists(can));
  EXPECT_EQ(ErrosEsquemaCTe(fb::readFile(can), "procEventoCTe_v3.00.xsd"), "");
  EXPECT_TRUE(agente().tela().contains(" Cancelamento CT-e Finalizado"));

  // The same row again: not sent, its success kept.
  comando("CANCELAR_CTE", n);
  l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", n);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4");
  EXPECT_EQ(l.value("RETORNO").toString(), retorno);
  EXPECT_TRUE(agente().tela().contains("Cancelamento CT-e já registrado: não enviado novamente"));

  // Another row of the cancelled CT-e: the authority refuses it as a duplicate event.
  const QVariant outra = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", outra);
  l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", outra);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>631</cStat>")) << l.value("RETORNO").toString().toStdString();
  EXPECT_TRUE(l.value("MOTIVO_STATUS").toString().startsWith("Rejeição")) << l.value("MOTIVO_STATUS").toString().toStdString();

  EXPECT_EQ(contar("SELECT COUNT(*) FROM CTE_LOG"), logs);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE"), finais);
}

// A database kept in UTC dates the event "+00:00": the cancellation is registered all the same.
TEST_F(EventosCTeTest, CancelamentoComRelogioDoBancoEmUtc) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto [chave, protocolo] = autorizar(305);
  const QVariant n = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", n);
  const QVariantMap l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", n);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << agente().tela().toStdString() << l.value("RETORNO").toString().toStdString();
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>135</cStat>"));
}

// A row that is not there writes nothing; a failing set-up (a company the ERP does not have) ends 3
// with the failure text.
TEST_F(EventosCTeTest, CancelamentoInexistenteEChamadaQueFalha) {
  const int linhas = contar("SELECT COUNT(*) FROM CTE_CANCELAMENTOS");
  comando("CANCELAR_CTE", 999);
  EXPECT_EQ(agente()->Label17->text(), "Cancelamento de CTe Não Encontrado");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM CTE_CANCELAMENTOS"), linhas);

  const QVariant n = banco().inserir(
      "INSERT INTO CTE_CANCELAMENTOS (IDNOTA, PROTOCOLO, JUSTIFICATIVA, STATUS, CTE_TIPO_EMISSAO, EMPRESA) "
      "VALUES ('35240111222333000181570010000000011012345678', '135000000000001', 'Cancelamento por erro de digitacao do frete', 2, 1, 999)");
  comando("CANCELAR_CTE", n);
  const QVariantMap l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", n);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("RETORNO").toString().startsWith("ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:"))
      << l.value("RETORNO").toString().toStdString();
  EXPECT_TRUE(agente().tela().contains(" ERRO ao Cancelar CT-e"));
}

// Under the layouts before 1.04 no cancellation is sent: the row ends 3 and the CT-e is still
// there to be cancelled by event under 3.00.
TEST_F(EventosCTeTest, CancelamentoSemServicoNoLayoutAntigo) {
  const auto [chave, protocolo] = autorizar(311);
  agente()->RadioGroup5->setItemIndex(4);  // vm103
  const QVariant antigo = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", antigo);
  EXPECT_EQ(TextoColuna(linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", antigo).value("STATUS")), "3");

  agente()->RadioGroup5->setItemIndex(0);  // vm300
  const QVariant n = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", n);
  const QVariantMap l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", n);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << l.value("RETORNO").toString().toStdString();
}

// A free range is voided (4); a range holding an issued number is refused (3), the reply and its
// reason stored; a voided row is not sent again.
TEST_F(EventosCTeTest, InutilizacaoDeFaixaLivreEDeFaixaUsada) {
  const auto [chave, protocolo] = autorizar(321);
  (void)protocolo;
  const QString serie = QString::number(chave.mid(22, 3).toInt()), numero = QString::number(chave.mid(25, 9).toInt());
  const QString ano = QString("%1").arg(QDate::currentDate().year() % 100, 2, 10, QChar('0'));
  auto inutilizar = [&](const QString& de, const QString& ate) {
    const QVariant n = banco().inserir(
        "INSERT INTO CTE_INUTILIZACOES (STATUS, ANO, MODELO, NF_SERIE, NF_NUMERO_INICIAL, NF_NUMERO_FINAL, JUSTIFICATIVA, "
        "CTE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '57', ?, ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
        {ano, serie, de, ate});
    comando("INUTILIZAR_CTE", n);
    return n;
  };
  const QVariant livre = inutilizar("650", "655");
  QVariantMap l = linha("CTE_INUTILIZACOES", "CTE_INUTILIZACAO", livre);
  ASSERT_EQ(TextoColuna(l.value("STATUS")), "4") << agente().tela().toStdString() << l.value("RETORNO").toString().toStdString();
  const QString retorno = l.value("RETORNO").toString();
  EXPECT_TRUE(retorno.contains("<cStat>102</cStat>"));
  EXPECT_FALSE(l.value("MOTIVO_STATUS").toString().isEmpty());
  comando("INUTILIZAR_CTE", livre);
  EXPECT_EQ(linha("CTE_INUTILIZACOES", "CTE_INUTILIZACAO", livre).value("RETORNO").toString(), retorno);

  const QVariant usada = inutilizar(numero, numero);
  l = linha("CTE_INUTILIZACOES", "CTE_INUTILIZACAO", usada);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3") << l.value("RETORNO").toString().toStdString();
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>241</cStat>"));
  EXPECT_TRUE(l.value("MOTIVO_STATUS").toString().startsWith("Rejeição")) << l.value("MOTIVO_STATUS").toString().toStdString();

  comando("INUTILIZAR_CTE", 999);
  EXPECT_EQ(agente()->Label17->text(), "Inutilização de CTe Não Encontrado");
}
