// The CT-e cancellation and voiding verbs, driven in the program's window on the embedded database
// against the authorities' stand-in: the success tests, the cancellation by event of an authorised
// CT-e and its repeats, no service under the oldest layouts, the voiding of free and used ranges,
// and the correction letter of a CT-e through the correction letter command.
#include "VerificacaoTsql.h"
#include "AmbienteCTe.h"

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "robot/db/SqlDialeto.h"
#include "robot/processor/cte/EventoRegistradoCTe.h"
#include "robot/processor/cte/EventosCTe.h"
#include "robot/processor/nfe/EventosNFe.h"
#include "robot/processor/shared/InutilizacaoAnterior.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <QCheckBox>
#include <QDate>
#include <QLineEdit>
#include <QLabel>

#include <array>
#include <functional>
#include <map>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

TEST(RegrasEventosCTe, RespostasDeCancelamentoInutilizacaoECarta) {
  const QString kChave = "35240111222333000181570010000003011000003011";
  // The letter's test is the one of the correction letter command, on the event's own answer: 135
  // or 136 whatever the reason says; 101 and 150 count for no letter, nor does a status whose
  // element is not the layout's (<cstat>).
  struct Caso {
    QString resposta;
    bool cancelado, inutilizado, carta;
  };
  const auto evento = [](const QString& dentro) { return "<retEventoCTe><infEvento>" + dentro + "</infEvento></retEventoCTe>"; };
  const std::vector<Caso> casos = {
      {evento("<cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo>"), true, false, true},
      {evento("<cStat>135</cStat><xMotivo>EVENTO REGISTRADO E VINCULADO A CT-E</xMotivo>"), true, false, true},
      // Element names are the layout's, in its case: these are no fields of the answer.
      {"<RETEVENTOCTE><INFEVENTO><XMOTIVO>EVENTO REGISTRADO E VINCULADO A CT-E</XMOTIVO></INFEVENTO></RETEVENTOCTE>", false,
       false, false},
      {"<retCancCTe><infCanc><cStat>101</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo></infCanc></retCancCTe>",
       true, false, false},
      {evento("<cStat>218</cStat><xMotivo>Rejeição: CT-e já está cancelado</xMotivo>"), false, false, false},
      {evento("<cstat>136</cstat><xMotivo>Evento registrado, mas não vinculado a CT-e</xMotivo>"), false, false, false},
      {evento("<cStat>150</cStat><xMotivo>Evento registrado fora de prazo</xMotivo>"), false, false, false},
      {"<retInutCTe><infInut><cStat>102</cStat><xMotivo>Inutilização de número homologado</xMotivo></infInut></retInutCTe>",
       false, true, false},
      {"<retinutcte><infinut><cstat>102</cstat></infinut></retinutcte>", false, false, false},
      {"<retInutCTe><infInut><cStat>241</cStat><xMotivo>Rejeição: Um número da faixa já foi utilizado</xMotivo></infInut>"
       "</retInutCTe>",
       false, false, false},
      {"", false, false, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(CancelamentoCTeRegistrado(c.resposta), c.cancelado) << c.resposta.toStdString();
    EXPECT_EQ(InutilizacaoCTeHomologada(c.resposta), c.inutilizado) << c.resposta.toStdString();
    EXPECT_EQ(CartaCorrecaoRegistrada(LerRetornoEvento(c.resposta, kNomesEventoCTe, kChave, "110110", 1)), c.carta)
        << c.resposta.toStdString();
  }
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  EXPECT_EQ(sql_eventos_cte::cancelamento(*d), "SELECT * FROM CTE_CANCELAMENTOS WITH(NOLOCK) WHERE CTE_CANCELAMENTO = ?");
  VerificarTsql(sql_eventos_cte::todas(*d));
}

// What a situation query answer holds of an event: only the one of the key, type and sequence that
// a retEventoCTe registered (135, 136), found inside the answer's wrapper or standing alone, and,
// with a detail given, only when it carries the same values (accents and blanks aside).
TEST(RegrasEventosCTe, EventoRegistradoNaConsulta) {
  const QString k = "35240111222333000181570010000003011000003011", outra = "35240111222333000181570010000003021000003021";
  const auto evento = [&](const QString& tp, int seq, const QString& det) {
    return QString("<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infEvento Id=\"ID%1%2%3\">"
                   "<chCTe>%2</chCTe><tpEvento>%1</tpEvento><nSeqEvento>%4</nSeqEvento><detEvento versaoEvento=\"3.00\">%5"
                   "</detEvento></infEvento></eventoCTe>")
        .arg(tp, k, QString("%1").arg(seq, 2, 10, QChar('0')), QString::number(seq), det);
  };
  const auto retorno = [&](const QString& tp, int seq, const QString& cStat) {
    return QString("<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infEvento><cStat>%1</cStat>"
                   "<xMotivo>Evento registrado e vinculado a CT-e</xMotivo><chCTe>%2</chCTe><tpEvento>%3</tpEvento>"
                   "<nSeqEvento>%4</nSeqEvento><nProt>135240000000%5</nProt></infEvento></retEventoCTe>")
        .arg(cStat, k, tp, QString::number(seq), QString::number(100 + seq));
  };
  const QString cce = "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>ide</grupoAlterado>"
                      "<campoAlterado>natOp</campoAlterado><valorAlterado>PRESTACAO &amp; FRETE</valorAlterado></infCorrecao>"
                      "</evCCeCTe>";
  const QString consulta =
      "<retConsSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><cStat>101</cStat>"
      "<protCTe versao=\"3.00\"><infProt><chCTe>" + k + "</chCTe><cStat>100</cStat></infProt></protCTe>"
      "<procEventoCTe versao=\"3.00\"><procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" +
      evento("110110", 1, cce) + retorno("110110", 1, "135") + "</procEventoCTe></procEventoCTe>" +
      "<procEventoCTe versao=\"3.00\">" + evento("110110", 3, cce) + retorno("110110", 3, "631") + "</procEventoCTe>" +
      "<procEventoCTe versao=\"3.00\">" + evento("110111", 1, "<evCancCTe><nProt>1</nProt></evCancCTe>") +
      retorno("110111", 1, "135") + "</procEventoCTe></retConsSitCTe>";
  // The detail as the letter builds it: accents and surrounding blanks the sent event has not.
  const QString construido = "<evCCeCTe><descEvento>Carta de Correção</descEvento><infCorrecao><grupoAlterado> ide "
                             "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>PRESTAÇÃO &amp; FRETE"
                             "</valorAlterado></infCorrecao></evCCeCTe>";
  struct Caso {
    const char* nome;
    QString chave, tp;
    int seq;
    QString detalhe;
    QString texto;
    bool achado, outroConteudo;
  };
  const std::vector<Caso> casos = {
      {"letter, same detail", k, "110110", 1, construido, consulta, true, false},
      {"letter, no detail given", k, "110110", 1, "", consulta, true, false},
      {"letter, another value", k, "110110", 1, QString(construido).replace("FRETE", "CARGA"), consulta, false, true},
      {"letter, a correction more", k, "110110", 1, QString(construido).replace("</evCCeCTe>", "<infCorrecao><grupoAlterado>"
                                                                                      "compl</grupoAlterado></infCorrecao></evCCeCTe>"),
       consulta, false, true},
      {"letter, another sequence", k, "110110", 2, construido, consulta, false, false},
      {"letter answered 631", k, "110110", 3, construido, consulta, false, false},
      {"cancellation, standing alone", k, "110111", 1, "", consulta, true, false},
      {"another key", outra, "110111", 1, "", consulta, false, false},
      {"another type", k, "110113", 1, "", consulta, false, false},
      {"not XML", k, "110111", 1, "", "Rejeição: Duplicidade", false, false},
  };
  for (const Caso& c : casos) {
    bool outro = true;
    const auto r = EventoRegistradoNaConsultaCTe(c.texto, c.chave, c.tp, c.seq, c.detalhe, &outro);
    EXPECT_EQ(r.has_value(), c.achado) << c.nome;
    EXPECT_EQ(outro, c.outroConteudo) << c.nome;
    if (!r) continue;
    EXPECT_TRUE(r->retorno.startsWith("<retEventoCTe")) << c.nome;
    EXPECT_TRUE(r->retorno.contains("<tpEvento>" + c.tp + "</tpEvento>")) << c.nome << r->retorno.toStdString();
    EXPECT_TRUE(r->evento.startsWith("<eventoCTe")) << c.nome;
    EXPECT_TRUE(CancelamentoCTeRegistrado(r->retorno) &&
                CartaCorrecaoRegistrada(LerRetornoEvento(r->retorno, kNomesEventoCTe, c.chave, c.tp, c.seq)))
        << c.nome;
  }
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
    agente()->Processador->ProcessarComando(verbo, reg.toLongLong());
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
// "-can.xml"; the same row again is left as it is; a second row of the same CT-e ends with the
// cancellation the authority holds (4), one the authority does not hold is rejected (3). Neither touches the CT-e's log or calls the ERP's closing procedure.
TEST_F(EventosCTeTest, CancelamentoRegistradoRepetidoERejeitado) {
  const auto [chave, protocolo] = autorizar(301);
  const auto [chave2, protocolo2] = autorizar(302);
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

  // Another row of the cancelled CT-e: refused as a duplicate event, then found registered by the
  // query of the CT-e; the row ends with the event the authority holds.
  const QString nProt = ExtrairEntre(retorno, "<nProt", "</nProt");
  ASSERT_EQ(nProt.size(), 15);
  const QVariant outra = cancelamento(chave, protocolo);
  comando("CANCELAR_CTE", outra);
  l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", outra);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << l.value("MOTIVO_STATUS").toString().toStdString();
  EXPECT_EQ(ExtrairEntre(l.value("RETORNO").toString(), "<nProt", "</nProt"), nProt) << l.value("RETORNO").toString().toStdString();
  EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), "Evento registrado e vinculado a CT-e");

  // Refused on a CT-e whose cancellation the authority does not hold (the answer forced by the
  // scenario): 3, the reason naming both answers, within the 255 characters of its column.
  amb->cenario("[servico:cte-evento]\nretorno=218\n[servico:cte-consulta]\nretorno=100\nmotivo=Autorizado o uso do CT-e" +
               std::string(300, '.') + "\n");
  const QVariant recusada = cancelamento(chave2, protocolo2);
  comando("CANCELAR_CTE", recusada);
  l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", recusada);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>218</cStat>")) << l.value("RETORNO").toString().toStdString();
  const QString motivo = l.value("MOTIVO_STATUS").toString();
  EXPECT_TRUE(motivo.startsWith("Rejeição: CT-e já está cancelado na base de dados da SEFAZ | Consulta do CT-e (100 - "
                                "Autorizado o uso do CT-e..."))
      << motivo.toStdString();
  EXPECT_EQ(motivo.size(), 255);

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

// Under the layout 1.04 (nothing of it is installed) and the ones before it no cancellation is
// sent: the row ends 3 with the error, and the CT-e is still there to be cancelled by event under
// 3.00.
TEST_F(EventosCTeTest, CancelamentoSemServicoNoLayoutAntigo) {
  const auto [chave, protocolo] = autorizar(311);
  for (int indice : {3, 4}) {  // vm104, vm103
    agente()->RadioGroup5->setItemIndex(indice);
    const QVariant antigo = cancelamento(chave, protocolo);
    comando("CANCELAR_CTE", antigo);
    const QVariantMap l = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", antigo);
    EXPECT_EQ(TextoColuna(l.value("STATUS")), "3") << indice;
    if (indice == 3) {
      EXPECT_TRUE(l.value("RETORNO").toString().startsWith("ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:"))
          << l.value("RETORNO").toString().toStdString();
    }
  }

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

// Answers of the cancellation and voiding services holding, beside their own status and reason,
// text that reads like them (a comment, a CDATA section, an element inside the answer's own
// group): each row ends as the one its control ran beside it with the undisturbed answer. A
// refusal that a forged "631" would have followed up by the CT-e's query keeps its own reason.
TEST_F(EventosCTeTest, RespostasHostisDoCancelamentoEDaInutilizacao) {
  struct Caso {
    int n;
    std::string hostil;  // what the refused answer holds besides (the control holds nothing)
  };
  const std::string recusa = "servico=cte-evento\nresultado=539\n";
  const std::vector<Caso> cancelamentos = {
      {331, "enxertoem=infEvento\nenxerto=<!-- <cStat>101</cStat> -->\n"},
      {332, "enxertoem=xMotivo\nenxerto=<![CDATA[<xMotivo>Evento registrado e vinculado a CT-e</xMotivo>]]>\n"},
      {333, "enxertoem=infEvento\nenxerto=<xObs><cStat>101</cStat></xObs>\n"},
      {334, "enxertoem=infEvento\nenxerto=<xObs><cStat>631</cStat></xObs>\n"},
      {335, "enxertoem=infEvento\nenxerto=<!-- <cStat>135</cStat> -->\n"},
  };
  std::string texto;
  for (const Caso& c : cancelamentos)
    texto += "[nNF:" + std::to_string(c.n) + "]\n" + recusa + "[nNF:" + std::to_string(c.n + 20) + "]\n" + recusa + c.hostil;
  amb->cenario(texto);
  for (const Caso& c : cancelamentos) {
    SCOPED_TRACE(c.n);
    const auto [k1, p1] = autorizar(c.n);
    const auto [k2, p2] = autorizar(c.n + 20);
    const QVariant controle = cancelamento(k1, p1), hostil = cancelamento(k2, p2);
    comando("CANCELAR_CTE", controle);
    comando("CANCELAR_CTE", hostil);
    const QVariantMap a = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", controle),
                      b = linha("CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", hostil);
    ASSERT_EQ(TextoColuna(a.value("STATUS")), "3");
    EXPECT_EQ(TextoColuna(b.value("STATUS")), "3") << b.value("RETORNO").toString().toStdString();
    // The reason is the answer's own (a CDATA section in it is part of its text).
    EXPECT_TRUE(b.value("MOTIVO_STATUS").toString().endsWith(a.value("MOTIVO_STATUS").toString()))
        << b.value("MOTIVO_STATUS").toString().toStdString();
    EXPECT_FALSE(fs::exists(agente().home() / "CTE" / "XmlTomadorServico" / (k2.toStdString() + "-can.xml")));
  }

  const QString ano = QString("%1").arg(QDate::currentDate().year() % 100, 2, 10, QChar('0'));
  const auto inutilizar = [&](int de) {
    const QVariant n = banco().inserir(
        "INSERT INTO CTE_INUTILIZACOES (STATUS, ANO, MODELO, NF_SERIE, NF_NUMERO_INICIAL, NF_NUMERO_FINAL, JUSTIFICATIVA, "
        "CTE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '57', '1', ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
        {ano, de, de + 1});
    comando("INUTILIZAR_CTE", n);
    return linha("CTE_INUTILIZACOES", "CTE_INUTILIZACAO", n);
  };
  amb->cenario("[servico:cte-inutilizacao]\nresultado=539\n");
  const QVariantMap controle = inutilizar(700);
  ASSERT_EQ(TextoColuna(controle.value("STATUS")), "3");
  int de = 710;
  for (const std::string hostil : {"enxertoem=xMotivo\nenxerto=<![CDATA[<cStat>102</cStat>]]>\n",
                                   "enxertoem=infInut\nenxerto=<xObs><cStat>102</cStat></xObs>\n",
                                   "enxertoem=infInut\nenxerto=<!-- <cStat>102</cStat> -->\n"}) {
    SCOPED_TRACE(hostil);
    amb->cenario("[servico:cte-inutilizacao]\nresultado=539\n" + hostil);
    const QVariantMap l = inutilizar(de += 10);
    EXPECT_EQ(TextoColuna(l.value("STATUS")), "3") << l.value("RETORNO").toString().toStdString();
    EXPECT_TRUE(l.value("MOTIVO_STATUS").toString().endsWith(controle.value("MOTIVO_STATUS").toString()));
  }
  // None of the ranges was voided: no voiding file for the taker.
  for (const auto& f : fs::directory_iterator(agente().home() / "CTE" / "XmlTomadorServico"))
    EXPECT_FALSE(f.path().filename().string().ends_with("-inut.xml")) << f.path();
}

// A voiding answered as voided already ends voided from an earlier send of the range only by the
// answers' own statuses: a "256" or a "102" written elsewhere in them counts for nothing.
TEST(RegrasEventosCTe, FaixaJaInutilizadaSoPelosStatusProprios) {
  const QString pedido = "<inutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infInut Id=\"ID352611222333000181570010000007000000000701\">"
                         "<tpAmb>2</tpAmb></infInut></inutCTe>";
  const auto resposta = [](const QString& cStat, const QString& dentro = {}) {
    return "<retInutCTe><infInut><cStat>" + cStat + "</cStat>" + dentro + "<xMotivo>m</xMotivo></infInut></retInutCTe>";
  };
  struct Caso {
    const char* nome;
    QString resposta, anterior;
    bool feita;
  };
  const std::vector<Caso> casos = {
      {"256 e anterior homologada", resposta("256"), resposta("102"), true},
      {"256 num comentário", resposta("241", "<!-- <cStat>256</cStat> -->"), "", false},
      {"256 num CDATA", resposta("241", "<xObs><![CDATA[<cStat>256</cStat>]]></xObs>"), "", false},
      {"256 em outro nível", "<retInutCTe><cStat>256</cStat>" + resposta("241").mid(12), "", false},
      {"anterior recusada com 102 num comentário", resposta("256"), resposta("241", "<!-- <cStat>102</cStat> -->"), false},
      {"anterior recusada com 102 em outro elemento", resposta("256"), resposta("241", "<xObs><cStat>102</cStat></xObs>"),
       false},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(InutilizacaoFeitaAntes(c.resposta, pedido, {pedido, c.anterior}).has_value(), c.feita) << c.nome;
}

// A cancellation, a voiding or a correction letter the authority registered whose outcome the
// database refuses (the row's update, or the letter's log row, refused as a full disk refuses
// them): nothing of it is written and no closing call is made; the command stays recorded in
// NFE_ROBO_PENDENTES. Once the database takes the rows, the full scan lists it again and the
// event, sent again and found registered (the range found voided by the earlier send), ends as its
// undisturbed control ended.
TEST_F(EventosCTeTest, DesfechoRecusadoPeloBancoFicaPendenteETerminaComoOControle) {
  const auto nfe = InstalarEventosNFe(*agente(), amb->fluxo);
  InstalarCartaCorrecaoCTe(*nfe, amb->eventos);
  const QString ano = QString("%1").arg(QDate::currentDate().year() % 100, 2, 10, QChar('0'));
  const QString corrigido = autorizar(361).first;
  int nCT = 361, sequencia = 0, faixa = 700;
  const auto cancelar = [&] {
    const auto [chave, protocolo] = autorizar(++nCT);
    return cancelamento(chave, protocolo);
  };
  const auto inutilizar = [&] {
    faixa += 10;
    return banco().inserir(
        "INSERT INTO CTE_INUTILIZACOES (STATUS, ANO, MODELO, NF_SERIE, NF_NUMERO_INICIAL, NF_NUMERO_FINAL, JUSTIFICATIVA, "
        "CTE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '57', '1', ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
        {ano, faixa, faixa + 5});
  };
  const auto carta = [&] {
    const QVariant n = banco().inserir(
        "INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
        "EMAIL_DESTINATARIO) VALUES (910, 1, 2, ?, ?, '35', 'CTE', '')",
        {corrigido, ++sequencia});
    banco().executar("INSERT INTO NFE_CARTAS_CORRECOES_GRUPOS (NFE_CARTA_CORRECAO, GRUPO, CAMPO, VALOR_NOVO) VALUES "
                     "(?, 'compl', 'xObs', 'Entrega na doca 3')",
                     {n});
    return n;
  };
  struct Caso {
    const char* nome;
    QString verbo, tabela, chave, motivo, retorno;  // the row's table and columns
    QString recusa;                                 // the write the database refuses
    std::function<QVariant()> linha;
  };
  const std::vector<Caso> casos = {
      {"cancelamento", "CANCELAR_CTE", "CTE_CANCELAMENTOS", "CTE_CANCELAMENTO", "MOTIVO_STATUS", "RETORNO",
       "UPDATE ON CTE_CANCELAMENTOS", cancelar},
      {"inutilização", "INUTILIZAR_CTE", "CTE_INUTILIZACOES", "CTE_INUTILIZACAO", "MOTIVO_STATUS", "RETORNO",
       "UPDATE ON CTE_INUTILIZACOES", inutilizar},
      {"carta, linha recusada", "PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "MENSAGEM",
       "XML_DESTINATARIO", "UPDATE ON NFE_CARTAS_CORRECOES", carta},
      {"carta, log recusado", "PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "MENSAGEM",
       "XML_DESTINATARIO", "INSERT ON NFE_LOG", carta},
  };
  std::map<QString, QStringList> controles;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    // What a row's command left: its status, reason and answer's root, the letters' log rows added
    // since there were `logsAntes`, the closing calls of the row.
    const auto logs = [&] { return contar("SELECT COUNT(*) FROM NFE_LOG WHERE REGISTRO_NFE = 910"); };
    const auto desfecho = [&](const QVariant& n, int logsAntes) {
      const QVariantMap l = linha(k.tabela.toUtf8().constData(), k.chave.toUtf8().constData(), n);
      QString raiz;
      try {
        raiz = QString::fromStdString(fb::xml::wellFormedRoot(l.value(k.retorno).toString().toStdString()));
      } catch (const std::exception&) {
      }
      QStringList finais;
      for (const auto& r : banco()
                               .consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND "
                                          "COMANDO LIKE ?",
                                          {n, "%" + k.verbo})
                               .linhas)
        finais << r.value(0).toString();
      return QStringList{TextoColuna(l.value("STATUS")), l.value(k.motivo).toString(), raiz,
                         QString::number(logs() - logsAntes), finais.join(", ")};
    };
    if (!controles.count(k.verbo)) {
      const QVariant c = k.linha();
      const int logsAntes = logs();
      agente().despacharGravado(k.verbo + "=" + c.toString());
      controles[k.verbo] = desfecho(c, logsAntes);
    }
    const QStringList& esperado = controles[k.verbo];
    ASSERT_EQ(esperado.value(0), "4") << esperado.join(" | ").toStdString() << agente().tela().toStdString();

    const QVariant n = k.linha();
    const QString cmd = k.verbo + "=" + n.toString();
    const int logsAntes = logs();
    banco().executar("CREATE TRIGGER DISCO_CHEIO BEFORE " + k.recusa +
                     " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    agente().despacharGravado(cmd);
    banco().executar("DROP TRIGGER DISCO_CHEIO");
    EXPECT_EQ(desfecho(n, logsAntes), QStringList({"2", "", "", "0", ""})) << agente().tela().toStdString();
    EXPECT_TRUE(agente().gravados().contains(cmd));
    EXPECT_TRUE(agente().tela().contains("Comando " + cmd + " mantido em NFE_ROBO_PENDENTES: ") &&
                agente().tela().contains(" não gravado após 5 tentativas (database or disk is full). Situação: 4."))
        << agente().tela().toStdString();

    agente().varrerEDespachar();
    EXPECT_EQ(desfecho(n, logsAntes), esperado) << agente().tela().toStdString();
    EXPECT_FALSE(agente().gravados().contains(cmd));
  }
}

// ----------------------------------------------------------------------------- correction letter

// A CT-e letter with two corrected fields is registered (4): the recipients' "-cce.xml" in the row,
// its detail valid, the note's log row and one closing call. The same sequence again is refused
// (3); a letter without corrected fields is not sent (3, with the reason).
TEST_F(EventosCTeTest, CartaDeCorrecaoDoCTe) {
  const auto nfe = InstalarEventosNFe(*agente(), amb->fluxo);
  InstalarCartaCorrecaoCTe(*nfe, amb->eventos);
  const auto [chave, protocolo] = autorizar(331);
  (void)protocolo;
  agente()->CBEmail_cce->setChecked(true);
  // No SMTP port: a CT-e letter is never e-mailed, so the mail settings stop nothing.
  agente()->Edit3->setText("");
  auto carta = [&](int sequencia, int grupos) {
    const QVariant n = banco().inserir(
        "INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
        "EMAIL_DESTINATARIO) VALUES (900, 1, 2, ?, ?, '35', 'CTE', 'cliente@cliente.com.br')",
        {chave, sequencia});
    const std::vector<std::array<QString, 3>> campos = {{"ide", "natOp", "PRESTACAO DE SERVICO & <FRETE>"},
                                                       {"compl", "xObs", "Entrega na doca 3"}};
    for (int i = 0; i < grupos; ++i)
      banco().executar("INSERT INTO NFE_CARTAS_CORRECOES_GRUPOS (NFE_CARTA_CORRECAO, GRUPO, CAMPO, VALOR_NOVO) "
                       "VALUES (?, ?, ?, ?)",
                       {n, campos[i][0], campos[i][1], campos[i][2]});
    comando("PROCESSAR_CCE", n);
    return n;
  };
  auto finais = [&](const QVariant& n) {
    QStringList l;
    for (const auto& r : banco().consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO LIKE '%CCE'", {n}).linhas)
      l << r.value(0).toString();
    return l;
  };

  const QVariant n = carta(1, 2);
  QVariantMap l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", n);
  ASSERT_EQ(TextoColuna(l.value("STATUS")), "4") << agente().tela().toStdString();
  const fs::path arquivo = agente().home() / "CTE" / "XmlTomadorServico" / (chave.toStdString() + "-cce.xml");
  ASSERT_TRUE(fs::exists(arquivo));
  const std::string xml = fb::readFile(arquivo);
  EXPECT_EQ(l.value("XML_DESTINATARIO").toString().toStdString(), xml);
  EXPECT_EQ(ErrosEsquemaCTe(xml, "procEventoCTe_v3.00.xsd"), "");
  const auto a = xml.find("<evCCeCTe"), b = xml.find("</evCCeCTe>");
  ASSERT_NE(a, std::string::npos) << xml;
  std::string detalhe = xml.substr(a, b + 11 - a);
  if (detalhe.find("xmlns=") == std::string::npos) detalhe.insert(9, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  EXPECT_EQ(ErrosEsquemaCTe(detalhe, "evCCeCTe_v3.00.xsd"), "");
  for (const char* trecho : {"<campoAlterado>natOp</campoAlterado>", "<valorAlterado>PRESTACAO DE SERVICO &amp; &lt;FRETE&gt;",
                             "<grupoAlterado>compl</grupoAlterado>", "<nSeqEvento>1</nSeqEvento>"})
    EXPECT_NE(xml.find(trecho), std::string::npos) << trecho << "\n" << xml;
  EXPECT_EQ(banco().consultar("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = 900").valor(0, 0).toString(),
            "XML CARTA CORREÇÃO");
  EXPECT_EQ(finais(n), QStringList{"PROCESSAR_CCE"});
  // A CT-e letter sends no e-mail, even with the letter's e-mail on.
  EXPECT_TRUE(agente().tela().contains(" Enviando E-Mail XML CC-e"));
  EXPECT_EQ(l.value("ENVIO_EMAIL").toString(), "");

  // The same sequence with other corrections: a duplicate whose registered letter is another one.
  const QVariant repetida = carta(1, 1);
  l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", repetida);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("XML_DESTINATARIO").toString().contains("<cStat>631</cStat>"));
  EXPECT_EQ(l.value("MENSAGEM").toString().toStdString(),
            "Rejeição: Duplicidade de evento | Consulta do CT-e (100 - Autorizado o uso do CT-e): o evento 110110 de "
            "sequência 1 registrado traz outro conteúdo");
  EXPECT_EQ(finais(repetida), QStringList{"ERRO_PROCESSAR_CCE"});

  const QVariant vazia = carta(2, 0);
  l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", vazia);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_EQ(l.value("MENSAGEM").toString(), "Carta de Correção de CT-e sem grupos de correção: não enviada");
  EXPECT_EQ(l.value("XML_DESTINATARIO").toString(), "");
  EXPECT_EQ(finais(vazia), QStringList{"ERRO_PROCESSAR_CCE"});
  // Nothing sent: the sequence 2 is still free.
  const QVariant depois = carta(2, 1);
  EXPECT_EQ(TextoColuna(linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", depois).value("STATUS")), "4");
}
