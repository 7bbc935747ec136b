// The NF-e event and queue verbs, driven in the program's window on the embedded database against
// the authorities' stand-in and the SMTP sink: the success tests on canned replies, cancellation,
// voiding, correction letters, the e-mail and reprint queues and the recipient's manifest.
#include "VerificacaoTsql.h"
#include "AmbienteNFe.h"
#include "CaixaSmtp.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "robot/processor/nfe/EventosNFe.h"
#include "robot/processor/nfe/ImpressaoNFe.h"
#include "robot/processor/shared/InutilizacaoAnterior.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/shared/PdfBanco.h"
#include "robot/uUtilitarios.h"
#include "tests/platform/TestPki.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

// ----------------------------------------------------------------------------- success tests

// Each verb's success test reads the event's own answer (the one of its key, type and sequence) and
// the lot's own status; beside each reply, the same with a status the authority did not give the
// event (in a comment, a CDATA section, another event's answer, the lot's level), which counts for
// nothing, and written with a prefix, which changes nothing.
TEST(AvaliacaoEventosNFe, TestesDeSucessoPorVerbo) {
  const QString ns = "http://www.portalfiscal.inf.br/nfe";
  const QString chave = "35240511222333000181550010000001011000012348",
                outra = "35240511222333000181550010000001021000012343";
  const auto lote = [&](const QString& cStat, const QString& meio) {
    return "<retEnvEvento xmlns=\"" + ns + "\" versao=\"1.00\"><idLote>1</idLote><cStat>" + cStat +
           "</cStat><xMotivo>Lote de Evento Processado</xMotivo>" + meio + "</retEnvEvento>";
  };
  // An answer without the event's type, which then names the event each verb reads.
  const auto retorno = [&](const QString& cStat, const QString& motivo = "m", const QString& ch = QString(),
                           const QString& tp = QString()) {
    return "<retEvento versao=\"1.00\"><infEvento><cStat>" + cStat + "</cStat><xMotivo>" + motivo + "</xMotivo><chNFe>" +
           (ch.isEmpty() ? chave : ch) + "</chNFe>" + (tp.isEmpty() ? QString() : "<tpEvento>" + tp + "</tpEvento>") +
           "<nSeqEvento>1</nSeqEvento></infEvento></retEvento>";
  };
  struct Caso {
    const char* nome;
    QString resposta;
    bool cancelamento, carta, manifesto;
    QString motivo;  // MotivoEvento of the cancellation's reading
  };
  const QString recusa = "Resposta recusada: a resposta traz 2 retornos do evento 110111 sequência 1 da chave " + chave +
                         ": nenhum deles pode ser tomado";
  const std::vector<Caso> casos = {
      {"135", lote("128", retorno("135")), true, true, true, "m"},
      {"136", lote("128", retorno("136")), true, true, true, "m"},
      {"150", lote("128", retorno("150")), true, false, false, "m"},
      {"151", lote("128", retorno("151")), true, false, false, "m"},
      {"155", lote("128", retorno("155")), true, false, false, "m"},
      {"motivo de registrado", lote("128", retorno("999", "EVENTO REGISTRADO E VINCULADO A NF-E")), true, true, false,
       "EVENTO REGISTRADO E VINCULADO A NF-E"},
      {"duplicidade", lote("128", retorno("573", "Rejeição: Duplicidade de Evento")), false, false, false,
       "Rejeição: Duplicidade de Evento"},
      {"manifesto numa consulta", lote("138", retorno("136")), true, true, true, "m"},
      {"lote recusado", lote("215", ""), false, false, false, "Lote de Evento Processado"},
      {"135 num comentário", lote("128", "<!-- " + retorno("135") + " -->" + retorno("573")), false, false, false, "m"},
      {"135 num CDATA", lote("128", retorno("573", "<![CDATA[<cStat>135</cStat>]]>")), false, false, false,
       "<cStat>135</cStat>"},
      {"135 de outra chave", lote("128", retorno("135", "m", outra) + retorno("573")), false, false, false, "m"},
      {"135 de outro evento do lote", lote("128", retorno("135", "m", chave, "110112") + retorno("573", "m", chave, "110111")),
       false, false, false, "m"},
      {"135 no nível do lote", lote("135", retorno("573")), false, false, false, "m"},
      {"dois retornos do evento", lote("128", retorno("135") + retorno("573")), false, false, false, recusa},
      {"prefixo", "<n:retEnvEvento xmlns:n=\"" + ns + "\"><n:cStat>128</n:cStat><n:retEvento><n:infEvento><n:cStat>135"
                  "</n:cStat><n:chNFe>" + chave + "</n:chNFe></n:infEvento></n:retEvento></n:retEnvEvento>",
       true, true, true, ""},
      {"não é XML", "<cStat>128</cStat><cStat>135</cStat>", false, false, false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const RetornoEvento cancelamento = LerRetornoEvento(c.resposta, kNomesEventoNFe, chave, "110111", 1);
    EXPECT_EQ(CancelamentoRegistrado(cancelamento), c.cancelamento);
    EXPECT_EQ(CartaCorrecaoRegistrada(LerRetornoEvento(c.resposta, kNomesEventoNFe, chave, "110110", 1)), c.carta);
    EXPECT_EQ(ManifestoRegistrado(LerRetornoEvento(c.resposta, kNomesEventoNFe, chave, "210200", 1)), c.manifesto);
    EXPECT_EQ(MotivoEvento(cancelamento), c.motivo);
  }

  const auto inutilizacao = [&](const QString& meio) {
    return "<retInutNFe xmlns=\"" + ns + "\" versao=\"4.00\">" + meio + "</retInutNFe>";
  };
  struct CasoInutilizacao {
    const char* nome;
    QString resposta;
    bool homologada;
    QString motivo;
  };
  const std::vector<CasoInutilizacao> inutilizacoes = {
      {"102", inutilizacao("<infInut><cStat>102</cStat><xMotivo>Inutilizacao de numero homologado</xMotivo></infInut>"),
       true, "Inutilizacao de numero homologado"},
      {"241", inutilizacao("<infInut><cStat>241</cStat><xMotivo>Rejeição: número já utilizado</xMotivo></infInut>"),
       false, "Rejeição: número já utilizado"},
      {"102 num comentário", inutilizacao("<!-- <cStat>102</cStat> --><infInut><cStat>241</cStat><xMotivo>r</xMotivo>"
                                          "</infInut>"),
       false, "r"},
      {"102 em outro nível", inutilizacao("<cStat>102</cStat><xMotivo>x</xMotivo><infInut><cStat>241</cStat>"
                                          "<xMotivo>r</xMotivo></infInut>"),
       false, "r"},
      {"recusa sem infInut", "<retInutNFe><cStat>215</cStat><xMotivo>Falha no schema</xMotivo></retInutNFe>", false,
       "Falha no schema"},
      {"prefixo", "<n:retInutNFe xmlns:n=\"" + ns + "\"><n:infInut><n:cStat>102</n:cStat><n:xMotivo>h</n:xMotivo>"
                  "</n:infInut></n:retInutNFe>",
       true, "h"},
      {"sem marcação", "<cStat>102</cStat>", false, ""},
  };
  for (const CasoInutilizacao& c : inutilizacoes) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(InutilizacaoHomologada(c.resposta), c.homologada);
    EXPECT_EQ(MotivoInutilizacao(c.resposta), c.motivo);
  }

  // A download refused by the lot's or the note's own status; a word in a comment refuses nothing.
  const auto download = [&](const QString& meio) {
    return "<retDownloadNFe xmlns=\"" + ns + "\" versao=\"1.00\"><cStat>139</cStat><xMotivo>Pedido de Download "
           "processado</xMotivo>" + meio + "</retDownloadNFe>";
  };
  const auto retNFe = [&](const QString& ch, const QString& cStat, const QString& motivo) {
    return "<retNFe><chNFe>" + ch + "</chNFe><cStat>" + cStat + "</cStat><xMotivo>" + motivo + "</xMotivo></retNFe>";
  };
  EXPECT_FALSE(DownloadRecusado(download(retNFe(chave, "140", "Download disponibilizado")), chave));
  EXPECT_FALSE(DownloadRecusado(download("<!-- <xMotivo>Rejeicao: forjada</xMotivo> -->" +
                                         retNFe(chave, "140", "Download disponibilizado")),
                                chave));
  EXPECT_TRUE(DownloadRecusado(download(retNFe(chave, "632", "Rejeição: Solicitação fora de prazo")), chave));
  EXPECT_FALSE(DownloadRecusado(download(retNFe(outra, "632", "Rejeicao: de outra nota") +
                                         retNFe(chave, "140", "Download disponibilizado")),
                                chave));
  EXPECT_TRUE(DownloadRecusado("<retDownloadNFe><cStat>215</cStat><xMotivo>Falha no schema</xMotivo></retDownloadNFe>",
                               chave));
}

// An event sent again is answered as a duplicate; the note's situation query says whether the
// authority registered this very event (key, kind, sequence and, for a letter, its text).
TEST(AvaliacaoEventosNFe, DuplicadoConfirmadoPelaConsultaDaNota) {
  const QString ns = "http://www.portalfiscal.inf.br/nfe";
  const QString chave = "35240511222333000181550010000001011000012348";
  const QString duplicada = "<retEnvEvento xmlns=\"" + ns + "\" versao=\"1.00\"><idLote>1</idLote><cStat>128</cStat>"
                            "<xMotivo>Lote de Evento Processado</xMotivo><retEvento versao=\"1.00\"><infEvento><cStat>573"
                            "</cStat><xMotivo>Rejeição: Duplicidade de Evento</xMotivo><chNFe>" + chave +
                            "</chNFe></infEvento></retEvento></retEnvEvento>";
  auto proc = [&](const QString& ch, const QString& tp, int seq, const QString& cStat, const QString& correcao = "") {
    return "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID" + tp + ch + "0" +
           QString::number(seq) + "\"><chNFe>" + ch + "</chNFe><tpEvento>" + tp + "</tpEvento><nSeqEvento>" +
           QString::number(seq) + "</nSeqEvento><detEvento>" +
           (correcao.isEmpty() ? QString() : "<xCorrecao>" + correcao + "</xCorrecao>") +
           "</detEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento><cStat>" + cStat +
           "</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" + ch + "</chNFe><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>" + QString::number(seq) + "</nSeqEvento><nProt>135240000000" + QString::number(seq) +
           tp.right(2) + "</nProt></infEvento></retEvento></procEventoNFe>";
  };
  auto consulta = [&](const QString& eventos) {
    return "<retConsSitNFe xmlns=\"" + ns + "\" versao=\"4.00\"><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e"
           "</xMotivo><chNFe>" + chave + "</chNFe>" + eventos + "</retConsSitNFe>";
  };
  auto pedido = [&](const QString& correcao) {
    return "<envEvento xmlns=\"" + ns + "\"><evento><infEvento><detEvento><xCorrecao>" + correcao +
           "</xCorrecao></detEvento></infEvento></evento></envEvento>";
  };
  const QString naoRegistrado = "Rejeição: Duplicidade de Evento | Consulta da NF-e: 100 - Autorizado o uso da NF-e: ";
  struct Caso {
    const char* nome;
    QString consulta, tpEvento;
    int sequencia;
    QString pedido, nProt, motivo;  // nProt: confirmed with it; else the reason
  };
  const std::vector<Caso> casos = {
      {"cancelamento registrado", consulta(proc(chave, "110110", 1, "135") + proc(chave, "110111", 1, "135")), "110111",
       1, "", "135240000000111", ""},
      {"outro tipo", consulta(proc(chave, "110110", 1, "135")), "110111", 1, "", "",
       naoRegistrado + "evento 110111 sequência 1 não registrado"},
      {"outra sequência", consulta(proc(chave, "110110", 1, "135")), "110110", 2, "", "",
       naoRegistrado + "evento 110110 sequência 2 não registrado"},
      {"outra chave", consulta(proc(QString(chave).replace(40, 4, "9999"), "110111", 1, "135")), "110111", 1, "", "",
       naoRegistrado + "evento 110111 sequência 1 não registrado"},
      {"não registrado", consulta(proc(chave, "110111", 1, "573")), "110111", 1, "", "",
       naoRegistrado + "evento 110111 sequência 1 não registrado"},
      {"carta com o mesmo texto", consulta(proc(chave, "110110", 1, "135", "Onde se le 10,  leia-se 12.")), "110110", 1,
       pedido("Onde se le 10, leia-se 12. "), "135240000000110", ""},
      {"carta com outro texto", consulta(proc(chave, "110110", 1, "135", "Onde se le 10, leia-se 12.")), "110110", 1,
       pedido("Onde se le 10, leia-se 13."), "", naoRegistrado + "evento 110110 sequência 1 registrado com outro texto de correção"},
      {"consulta ilegível", "<retConsSitNFe>", "110111", 1, "", "", "Rejeição: Duplicidade de Evento | Consulta da NF-e: "},
  };
  EXPECT_EQ(LerRetornoEvento(duplicada, kNomesEventoNFe, chave, "110111", 1).cStat, "573");
  EXPECT_EQ(LerRetornoEvento("<html>", kNomesEventoNFe, chave, "110111", 1).cStat, "");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const EventoRegistrado r = EventoRegistradoNaConsulta(duplicada, c.consulta, chave, c.tpEvento, c.sequencia, c.pedido);
    EXPECT_EQ(r.confirmado, !c.nProt.isEmpty()) << r.motivo.toStdString();
    if (r.confirmado) {
      // The duplicate's batch with the registered event's answer in place of its own.
      EXPECT_TRUE(r.resposta.contains("<cStat>128</cStat>")) << r.resposta.toStdString();
      EXPECT_EQ(LerRetornoEvento(r.resposta, kNomesEventoNFe, chave, c.tpEvento, c.sequencia).cStat, "135");
      EXPECT_TRUE(r.resposta.contains("<nProt>" + c.nProt + "</nProt>")) << r.resposta.toStdString();
      EXPECT_FALSE(r.resposta.contains("573"));
      EXPECT_TRUE(r.procEvento.startsWith("<procEventoNFe")) << r.procEvento.toStdString();
      EXPECT_TRUE(r.procEvento.contains("<tpEvento>" + c.tpEvento + "</tpEvento>"));
    } else {
      // Both answers named: the duplicate's reason, then the query's (or why it could not be read).
      EXPECT_TRUE(c.motivo.endsWith(": ") ? r.motivo.startsWith(c.motivo) && r.motivo.size() > c.motivo.size()
                                          : r.motivo == c.motivo)
          << r.motivo.toStdString();
    }
  }
}

// A range answered as already voided (256) ends voided only when the robot's logs hold an earlier
// send of this same range that was not refused.
TEST(AvaliacaoEventosNFe, FaixaJaInutilizadaPeloEnvioAnterior) {
  auto pedido = [](const QString& id, const QString& tpAmb) {
    return "<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut Id=\"" + id + "\"><tpAmb>" + tpAmb +
           "</tpAmb></infInut></inutNFe>";
  };
  auto resposta = [](const char* cStat) {
    return "<retInutNFe><infInut><cStat>" + QString(cStat) + "</cStat><xMotivo>m" + cStat + "</xMotivo></infInut></retInutNFe>";
  };
  const QString id = "ID352611222333000181550010000006600000006650";
  const QString este = pedido(id, "2");
  struct Caso {
    const char* nome;
    QString resposta, pedidoAnterior, respostaAnterior, fica;  // fica: empty when nothing changes
  };
  const std::vector<Caso> casos = {
      {"resposta do envio anterior perdida", resposta("256"), este, "", resposta("256")},
      {"envio anterior homologado", resposta("256"), este, resposta("102"), resposta("102")},
      {"envio anterior recusado", resposta("256"), este, resposta("215"), ""},
      {"sem envio anterior", resposta("256"), "", "", ""},
      {"outra faixa", resposta("256"), pedido("ID352611222333000181550010000006600000006660", "2"), "", ""},
      {"outro ambiente", resposta("256"), pedido(id, "1"), "", ""},
      {"outra resposta", resposta("241"), este, "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(InutilizacaoFeitaAntes(c.resposta, este, {c.pedidoAnterior, c.respostaAnterior}).value_or(""), c.fica);
  }

  // The earlier answer counts only when it was written after the earlier request.
  TempDir d;
  const fs::path p = d.path() / "ped-inu.xml", r = d.path() / "inu.xml";
  EXPECT_TRUE(LerLogsInutilizacao(p, r).pedido.isEmpty());
  fb::writeFileAtomic(p, este.toStdString());
  fb::writeFileAtomic(r, resposta("215").toStdString());
  fs::last_write_time(r, fs::last_write_time(p) - std::chrono::seconds(5));
  LogsInutilizacao l = LerLogsInutilizacao(p, r);
  EXPECT_EQ(l.pedido, este);
  EXPECT_EQ(l.resposta, "");
  fs::last_write_time(r, fs::last_write_time(p) + std::chrono::seconds(1));
  EXPECT_EQ(LerLogsInutilizacao(p, r).resposta, resposta("215"));
}

// What these verbs send to SQL Server parses as T-SQL; the letter's collation stays there.
TEST(SqlEventosNFe, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto mssql = db::criarDialeto(db::TipoBanco::SqlServer);
  const auto sqlite = db::criarDialeto(db::TipoBanco::SQLite);
  EXPECT_TRUE(sql_eventos_nfe::cartaCorrecao(*mssql).contains("COLLATE SQL_Latin1_General_Cp1251_CS_AS"));
  EXPECT_TRUE(sql_eventos_nfe::cartaCorrecao(*mssql).contains("CONVERT(VARCHAR(19),A.DATA_HORA_EVENTO,126)"));
  EXPECT_FALSE(sql_eventos_nfe::cartaCorrecao(*sqlite).contains("COLLATE"));
  VerificarTsql(sql_eventos_nfe::todas(*mssql));
}

// ----------------------------------------------------------------------------- the verbs

namespace {

constexpr const char* kUsuario = "robo@empresa.com.br";
constexpr const char* kSenha = "s3nh@ smtp";

class EventosNFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFe>();
    eventos = InstalarEventosNFe(*amb->a, amb->fluxo);
    eventos->pausaGravacaoMs = 1;
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / "caixa");
    TFAgente& f = a();
    f.Edit1->setText("127.0.0.1");
    f.Edit2->setText("robo@empresa.com.br");
    f.Edit4->setText(kUsuario);
    f.Edit7->setText(kSenha);
    f.CheckBox3->setChecked(true);
    f.Memo3->setPlainText("Segue o documento");
    f.EdtAssunto->setText("DANFE E XML DO DESTINATÁRIO");
  }
  void TearDown() override {
    eventos.reset();
    amb.reset();
  }
  TFAgente& a() { return *amb->a; }
  db::Conexao& banco() { return a().Servidor; }
  QString tela() { return amb->a.tela(); }
  void cenario(const std::string& t) { amb->cenario(t); }

  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }
  int recebidas() const { return caixa->recebidas(); }
  // The names of message n's attachments.
  std::vector<std::string> anexos(int n) {
    std::vector<std::string> nomes;
    const nlohmann::json m = caixa->mensagem(n);
    for (const auto& x : m["anexos"]) nomes.push_back(x["nome"]);
    return nomes;
  }

  void comando(const QString& verbo, const QVariant& n) { a().Processador->ProcessarComando(verbo, n.toLongLong()); }

  // An authorised note; its key.
  struct Nota {
    qlonglong registro;
    QString chave, protocolo;
  };
  Nota autorizar(int nNF) {
    const qlonglong reg = amb->inserirNota(nNF);
    comando("PROCESSAR_NFE", reg);
    const db::Resultado r =
        banco().consultar("SELECT STATUS, CHAVE_NFE, PROTOCOLO FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg});
    EXPECT_EQ(db::textoNumero(r.valor(0, "STATUS")), "4") << tela().toStdString();
    return {reg, r.valor(0, "CHAVE_NFE").toString(), r.valor(0, "PROTOCOLO").toString()};
  }
  QVariantMap linha(const QString& tabela, const QString& chave, const QVariant& valor) {
    const db::Resultado r = banco().consultar("SELECT * FROM " + tabela + " WHERE " + chave + " = ?", {valor});
    QVariantMap m;
    if (!r.vazio())
      for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }
  QStringList coluna(const QString& sql, const QVariantList& p = {}) {
    QStringList l;
    for (const auto& r : banco().consultar(sql, p).linhas) l << TextoColuna(r.value(0));
    return l;
  }
  // The closing calls of a command's number (the issue's own calls left out: numbers of other
  // tables may coincide).
  QStringList finais(const QVariant& n) {
    return coluna("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO NOT LIKE "
                  "'%PROCESSAR_NFE' ORDER BY REGISTRO",
                  {n});
  }
  int totalFinais() { return coluna("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE").value(0).toInt(); }
  QStringList logsNota(qlonglong reg) {
    return coluna("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO", {reg});
  }
  QVariant cancelamento(const Nota& n, const QString& email, int tpEmis = 1) {
    return banco().inserir(
        "INSERT INTO NFE_CANCELAMENTOS (STATUS, REGISTRO_NFE, IDNOTA, PROTOCOLO, JUSTIFICATIVA, NFE_TIPO_EMISSAO, EMPRESA, "
        "EMAIL) VALUES (2, ?, ?, ?, '  Pedido cancelado pelo cliente  ', ?, 1, ?)",
        {n.registro, n.chave, n.protocolo, tpEmis, email});
  }

  std::unique_ptr<AmbienteNFe> amb;
  std::shared_ptr<TEventosNFe> eventos;
  std::unique_ptr<CaixaSmtp> caixa;
};

}  // namespace

TEST_F(EventosNFeTest, CancelamentoRegistradoForaDePrazoDuplicadoESemEnvio) {
  caixaSmtp();
  const Nota nota = autorizar(501);
  ASSERT_EQ(nota.chave.size(), 44);

  // Registered (135): the recipient XML as the reply, the event's reason, the note's log, the
  // e-mail with the cancellation XML, one closing call.
  const QVariant c1 = cancelamento(nota, "cliente@cliente.com.br");
  comando("CANCELAR_NFE", c1);
  QVariantMap l = linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", c1);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << tela().toStdString();
  const QString caneve = LerXmlDestinatario(amb->a.home(), nota.chave + "-caneve.xml");
  ASSERT_FALSE(caneve.isEmpty());
  EXPECT_EQ(l.value("RETORNO").toString(), caneve);
  EXPECT_TRUE(caneve.contains("<procEventoNFe")) << caneve.toStdString();
  EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(logsNota(nota.registro).last(), "XML CANCELAMENTO");
  EXPECT_EQ(finais(c1), QStringList{"CANCELAR_NFE"});
  ASSERT_EQ(recebidas(), 1) << tela().toStdString();
  EXPECT_EQ(anexos(1), std::vector<std::string>{nota.chave.toStdString() + "-caneve.xml"});
  EXPECT_TRUE(tela().contains(c1.toString() + " Evento Cancelamento registrado e vinculado a NF-e"));

  // The same note again, as after a restart that lost the first answer: the authority answers
  // 573, the note's query shows the cancellation registered, and the row ends as the first one.
  const QVariant c2 = cancelamento(nota, "");
  comando("CANCELAR_NFE", c2);
  l = linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", c2);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << tela().toStdString();
  EXPECT_EQ(l.value("RETORNO").toString(), caneve);
  EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(logsNota(nota.registro).last(), "XML CANCELAMENTO");
  EXPECT_EQ(finais(c2), QStringList{"CANCELAR_NFE"});

  // A query that cannot confirm it leaves the duplicate a failure that names both answers.
  cenario("[servico:consulta]\nhttp=503\n");
  const QVariant semConsulta = cancelamento(nota, "");
  comando("CANCELAR_NFE", semConsulta);
  l = linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", semConsulta);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("MOTIVO_STATUS").toString().startsWith("Rejeição: Duplicidade de Evento | Consulta da NF-e: "))
      << l.value("MOTIVO_STATUS").toString().toStdString();
  EXPECT_TRUE(l.value("MOTIVO_STATUS").toString().contains("503")) << l.value("MOTIVO_STATUS").toString().toStdString();
  EXPECT_EQ(finais(semConsulta), QStringList{"ERRO_CANCELAR_NFE"});

  // Out of time (155) counts as cancelled; no address, no e-mail.
  const Nota tarde = autorizar(502);
  cenario("[nNF:502]\nservico=evento\nresultado=155\n");
  const QVariant c3 = cancelamento(tarde, "");
  comando("CANCELAR_NFE", c3);
  EXPECT_EQ(TextoColuna(linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", c3).value("STATUS")), "4") << tela().toStdString();
  EXPECT_TRUE(tela().contains(c3.toString() + " Email Não Informado Email não enviado."));
  EXPECT_EQ(recebidas(), 1);

  // A contingency note (type 5) sends nothing: "3" with an empty reply.
  const QVariant c4 = cancelamento(tarde, "cliente@cliente.com.br", 5);
  comando("CANCELAR_NFE", c4);
  l = linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", c4);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_EQ(l.value("RETORNO").toString(), "");
  EXPECT_EQ(finais(c4), QStringList{"ERRO_CANCELAR_NFE"});

  // A row that is no longer pending is not found: nothing written, no closing call.
  comando("CANCELAR_NFE", c4);
  EXPECT_EQ(finais(c4).size(), 1);
}

// A cancellation's reply holding, beside the event's own answer, a status or reason the authority
// did not give it (in a comment, a CDATA section, at another level): the row ends as the event's
// own answer ends it, with that answer's reason. A reply whose elements carry a prefix is the same
// reply: the cancellation ends registered.
TEST_F(EventosNFeTest, SoORetornoDoProprioEventoDecideOCancelamento) {
  struct Caso {
    const char* nome;
    std::string cenario;
    QString status, motivo;
  };
  const std::string rejeitado = "[servico:evento]\nresultado=222\nmotivo=Rejeição: protocolo divergente\n";
  const std::string registrado = "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>";
  const QString ok = "Evento registrado e vinculado a NF-e", recusa = "Rejeição: protocolo divergente";
  const std::vector<Caso> casos = {
      {"sem disfarce", "", "4", ok},
      {"registro com elementos prefixados", "[servico:evento]\nprefixo=P\n", "4", ok},
      {"rejeitado", rejeitado, "3", recusa},
      {"registro num comentário de um rejeitado",
       rejeitado + "enxerto=<!-- <retEvento><infEvento>" + registrado + "</infEvento></retEvento> -->\n"
                   "enxertoantes=<retEvento\n",
       "3", recusa},
      {"registro num CDATA de um rejeitado", rejeitado + "enxerto=<![CDATA[" + registrado + "]]>\n", "3", recusa},
      {"registro em outro nível de um rejeitado", rejeitado + "enxerto=<x><infEvento>" + registrado + "</infEvento></x>\n",
       "3", recusa},
      {"rejeição num comentário de um registrado",
       "[servico:evento]\nenxerto=<!-- <infEvento><cStat>573</cStat><xMotivo>Rejeição: Duplicidade de Evento</xMotivo>"
       "</infEvento> -->\nenxertoantes=<retEvento\n",
       "4", ok},
  };
  int nNF = 521;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    cenario("");
    const Nota nota = autorizar(nNF++);
    cenario(c.cenario);
    const QVariant id = cancelamento(nota, "");
    comando("CANCELAR_NFE", id);
    const QVariantMap l = linha("NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", id);
    EXPECT_EQ(TextoColuna(l.value("STATUS")), c.status) << tela().toStdString();
    EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), c.motivo);
    EXPECT_EQ(finais(id), QStringList{c.status == "4" ? "CANCELAR_NFE" : "ERRO_CANCELAR_NFE"});
  }
}

// An event the authority registered whose outcome the database refuses (the row's update, or the
// note's log row, refused as a full disk refuses them): nothing of it is written, neither as done
// nor as failed, no e-mail goes and no closing call is made; the command stays recorded in
// NFE_ROBO_PENDENTES and the screen says why. Once the database takes the rows, the full scan lists
// it again and the event, sent again and found registered, ends as its undisturbed control ended:
// the row, the log rows, the e-mails and one closing call.
TEST_F(EventosNFeTest, DesfechoRecusadoPeloBancoFicaPendenteETerminaComoOControle) {
  caixaSmtp();
  a().CBEmail_cce->setChecked(true);
  const int ano = QDate::currentDate().year() % 100;
  const Nota corrigida = autorizar(1101);
  int nNF = 1110, sequencia = 0, faixa = 660;
  // A row of each verb and the number its log rows are kept under.
  const auto cancelamentoNovo = [&]() {
    const Nota n = autorizar(++nNF);
    return std::pair{cancelamento(n, "cliente@cliente.com.br"), QVariant(n.registro)};
  };
  const auto carta = [&]() {
    return std::pair{banco().inserir("INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, "
                                     "SEQUENCIA, ORGAO, NF_ESPECIE, EMAIL_DESTINATARIO, TEXTO_CORRECAO) VALUES (?, 1, 2, "
                                     "?, ?, '35', 'NFE', 'cliente@cliente.com.br', 'Onde se le pedido 10, leia-se 12.')",
                                     {corrigida.registro, corrigida.chave, ++sequencia}),
                     QVariant(corrigida.registro)};
  };
  const auto inutilizacao = [&]() {
    faixa += 10;
    return std::pair{banco().inserir("INSERT INTO NFE_INUTILIZACOES (STATUS, ANO, MODELO, SERIE, NF_INICIAL, NF_FINAL, "
                                     "CNPJ, JUSTIFICATIVA, NFE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '55', 1, ?, ?, ?, "
                                     "'Numeracao pulada por falha do sistema', 1, 1)",
                                     {ano, faixa, faixa + 5, QString(testpki::kCnpjEmpresa)}),
                     QVariant()};
  };
  const auto manifesto = [&]() {
    const Nota n = autorizar(++nNF);
    const QVariant t = banco().inserir("INSERT INTO NFE_MANIFESTOS_TRANSACOES (EMPRESA, CHAVE_NFE, STATUS_ROBO, "
                                       "DOWNLOAD_XML, XML_CNPJ_HP10, XML_xJust_HP20, TIPO_EVENTO) VALUES (1, ?, 2, 'N', ?, "
                                       "'', '1')",
                                       {n.chave, QString(testpki::kCnpjEmpresa)});
    return std::pair{t, t};
  };
  const QString logNota = "SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO";
  struct Caso {
    const char* nome;
    QString verbo, tabela, chave, status, motivo, retorno;  // the row's table and columns
    QString recusa;                                         // the write the database refuses
    std::function<std::pair<QVariant, QVariant>()> linha;
    QString logs;  // the log rows kept under the number linha gives
  };
  const std::vector<Caso> casos = {
      {"cancelamento, linha recusada", "CANCELAR_NFE", "NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", "STATUS",
       "MOTIVO_STATUS", "RETORNO", "UPDATE ON NFE_CANCELAMENTOS", cancelamentoNovo, logNota},
      {"cancelamento, log recusado", "CANCELAR_NFE", "NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", "STATUS",
       "MOTIVO_STATUS", "RETORNO", "INSERT ON NFE_LOG", cancelamentoNovo, logNota},
      {"carta, linha recusada", "PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "STATUS", "MENSAGEM",
       "XML_DESTINATARIO", "UPDATE ON NFE_CARTAS_CORRECOES", carta, logNota},
      {"carta, log recusado", "PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "STATUS", "MENSAGEM",
       "XML_DESTINATARIO", "INSERT ON NFE_LOG", carta, logNota},
      {"inutilização, linha recusada", "INUTILIZAR_NFE", "NFE_INUTILIZACOES", "NFE_INUTILIZACAO", "STATUS",
       "MOTIVO_STATUS", "RETORNO", "UPDATE ON NFE_INUTILIZACOES", inutilizacao, ""},
      {"manifesto, linha recusada", "MANIFESTAR_NFE", "NFE_MANIFESTOS_TRANSACOES", "REGISTRO", "STATUS_ROBO", "", "",
       "UPDATE ON NFE_MANIFESTOS_TRANSACOES", manifesto,
       "SELECT STATUS FROM NFE_MANIFESTO_LOG WHERE REGISTRO = ? ORDER BY REGISTRO_MDE_ERRO"},
  };
  std::map<QString, QStringList> controles;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const auto campo = [&](const QString& nome, const QVariant& id) {
      return nome.isEmpty() ? QString()
                            : coluna("SELECT " + nome + " FROM " + k.tabela + " WHERE " + k.chave + " = ?", {id}).value(0);
    };
    const auto logs = [&](const QVariant& n) { return k.logs.isEmpty() ? QStringList() : coluna(k.logs, {n}); };
    // What a row's command left since `antes` (its log rows and e-mails then): the row's status,
    // reason and answer's root, the log rows and e-mails added, its closing calls.
    using Linha = std::pair<QVariant, QVariant>;
    const auto marca = [&](const Linha& l) { return std::pair{static_cast<int>(logs(l.second).size()), recebidas()}; };
    const auto desfecho = [&](const Linha& l, std::pair<int, int> antes) {
      QString raiz;
      try {
        raiz = QString::fromStdString(fb::xml::wellFormedRoot(campo(k.retorno, l.first).toStdString()));
      } catch (const std::exception&) {
      }
      return QStringList{campo(k.status, l.first), campo(k.motivo, l.first), raiz,
                         logs(l.second).mid(antes.first).join(", "), QString::number(recebidas() - antes.second),
                         coluna("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO LIKE ?",
                                {l.first, "%" + k.verbo})
                             .join(", ")};
    };

    // The verb's control, undisturbed (once for the verb's cases).
    if (!controles.count(k.verbo)) {
      const Linha c = k.linha();
      const auto antesControle = marca(c);
      amb->a.despacharGravado(k.verbo + "=" + c.first.toString());
      controles[k.verbo] = desfecho(c, antesControle);
    }
    const QStringList& controle = controles[k.verbo];
    ASSERT_EQ(controle.value(0), "4") << controle.join(" | ").toStdString() << tela().toStdString();

    const Linha l = k.linha();
    const QString cmd = k.verbo + "=" + l.first.toString();
    const auto antes = marca(l);
    banco().executar("CREATE TRIGGER DISCO_CHEIO BEFORE " + k.recusa +
                     " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    amb->a.despacharGravado(cmd);
    banco().executar("DROP TRIGGER DISCO_CHEIO");
    EXPECT_EQ(desfecho(l, antes), QStringList({"2", "", "", "", "0", ""})) << tela().toStdString();
    EXPECT_TRUE(amb->a.gravados().contains(cmd));
    const QString tela = this->tela();
    EXPECT_TRUE(tela.contains("Comando " + cmd + " mantido em NFE_ROBO_PENDENTES: ") &&
                tela.contains(" não gravado após 5 tentativas (database or disk is full). Situação: 4. O comando será "
                              "executado de novo quando o banco de dados aceitar a gravação"))
        << tela.toStdString();

    amb->a.varrerEDespachar();
    EXPECT_EQ(desfecho(l, antes), controle) << this->tela().toStdString();
    EXPECT_FALSE(amb->a.gravados().contains(cmd));
  }
}

TEST_F(EventosNFeTest, InutilizacaoDeFaixaLivreEDeFaixaUsada) {
  const Nota nota = autorizar(601);
  const int ano = QDate::currentDate().year() % 100;
  auto inutilizar = [&](int de, int ate) {
    const QVariant n = banco().inserir(
        "INSERT INTO NFE_INUTILIZACOES (STATUS, ANO, MODELO, SERIE, NF_INICIAL, NF_FINAL, CNPJ, JUSTIFICATIVA, "
        "NFE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '55', 1, ?, ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
        {ano, de, ate, QString(testpki::kCnpjEmpresa)});
    comando("INUTILIZAR_NFE", n);
    return n;
  };
  const QVariant livre = inutilizar(650, 655);
  QVariantMap l = linha("NFE_INUTILIZACOES", "NFE_INUTILIZACAO", livre);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << tela().toStdString() << l.value("RETORNO").toString().toStdString();
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>102</cStat>"));
  EXPECT_FALSE(l.value("MOTIVO_STATUS").toString().isEmpty());
  EXPECT_EQ(finais(livre), QStringList{"INUTILIZAR_NFE"});

  const QVariant usada = inutilizar(600, 602);
  l = linha("NFE_INUTILIZACOES", "NFE_INUTILIZACAO", usada);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_TRUE(l.value("RETORNO").toString().contains("<cStat>241</cStat>"));
  EXPECT_EQ(l.value("MOTIVO_STATUS").toString(), "Rejeição: Um número da faixa já foi utilizado");
  EXPECT_EQ(finais(usada), QStringList{"ERRO_INUTILIZAR_NFE"});
  (void)nota;
}

TEST_F(EventosNFeTest, CartasDeCorrecaoRegistradaRejeitadaECte) {
  caixaSmtp();
  a().CBEmail_cce->setChecked(true);
  const Nota nota = autorizar(701);
  auto carta = [&](int sequencia, const QString& especie, const QString& correcao = "leia-se pedido 12.") {
    return banco().inserir(
        "INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
        "EMAIL_DESTINATARIO, TEXTO_CORRECAO_ANTERIOR, TEXTO_CORRECAO) VALUES (?, 1, 2, ?, ?, '35', ?, "
        "'cliente@cliente.com.br', 'Onde se le pedido 10, ', ?)",
        {nota.registro, nota.chave, sequencia, especie, correcao});
  };
  QString primeira;  // the first letter's recipient XML
  for (int seq : {1, 2}) {
    SCOPED_TRACE(seq);
    const QVariant n = carta(seq, "NFE");
    comando("PROCESSAR_CCE", n);
    const QVariantMap l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", n);
    EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << tela().toStdString();
    const QString xml = LerXmlDestinatario(amb->a.home(), nota.chave + "-cce.xml");
    EXPECT_EQ(l.value("XML_DESTINATARIO").toString(), xml);
    EXPECT_TRUE(xml.contains("<nSeqEvento>" + QString::number(seq) + "</nSeqEvento>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("Onde se le pedido 10, leia-se pedido 12.")) << xml.toStdString();
    EXPECT_EQ(l.value("ENVIO_EMAIL").toString(), "Email CC-e Enviado");
    EXPECT_EQ(l.value("MENSAGEM").toString(), "Evento registrado e vinculado a NF-e");
    EXPECT_EQ(finais(n), QStringList{"PROCESSAR_CCE"});
    EXPECT_EQ(logsNota(nota.registro).last(), "XML CARTA CORREÇÃO");
    if (seq == 1) primeira = xml;
  }
  EXPECT_EQ(recebidas(), 2);

  // The first letter sent again, as after a restart that lost its answer: the duplicate (573) is
  // followed by the note's query, and the row ends as the first one, its e-mail sent.
  const QVariant repetida = carta(1, "NFE");
  comando("PROCESSAR_CCE", repetida);
  QVariantMap l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", repetida);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "4") << tela().toStdString();
  EXPECT_EQ(l.value("XML_DESTINATARIO").toString(), primeira);
  EXPECT_EQ(l.value("MENSAGEM").toString(), "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(l.value("ENVIO_EMAIL").toString(), "Email CC-e Enviado");
  EXPECT_EQ(finais(repetida), QStringList{"PROCESSAR_CCE"});
  EXPECT_EQ(recebidas(), 3);

  // The first sequence with another text is another correction: the duplicate stays a failure,
  // named with what the query holds; no e-mail.
  const QVariant outra = carta(1, "NFE", "leia-se pedido 13.");
  comando("PROCESSAR_CCE", outra);
  l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", outra);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "3");
  EXPECT_EQ(l.value("MENSAGEM").toString(),
            "Rejeição: Duplicidade de Evento | Consulta da NF-e: 100 - Autorizado o uso da NF-e: evento 110110 "
            "sequência 1 registrado com outro texto de correção");
  EXPECT_EQ(l.value("ENVIO_EMAIL").toString(), "");
  EXPECT_EQ(finais(outra), QStringList{"ERRO_PROCESSAR_CCE"});
  EXPECT_EQ(recebidas(), 3);

  // A CT-e letter is left as it is, without a closing call.
  const QVariant cte = carta(3, "CTE");
  comando("PROCESSAR_CCE", cte);
  l = linha("NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", cte);
  EXPECT_EQ(TextoColuna(l.value("STATUS")), "2");
  EXPECT_TRUE(l.value("XML_DESTINATARIO").isNull());
  EXPECT_TRUE(finais(cte).isEmpty());
  EXPECT_TRUE(tela().contains("carta de correção de CT-e não disponível")) << tela().toStdString();
}

TEST_F(EventosNFeTest, ReenvioDeEmailEntregueRecusadoESemXml) {
  caixaSmtp({"--refuse-rcpt", "recusado"});
  a().CheckBox2->setChecked(true);
  const Nota nota = autorizar(801);
  const int antes = recebidas();  // the issue's own e-mail
  const int finaisAntes = totalFinais();
  banco().executar("UPDATE NFE_CABECALHO SET STATUS_EMAIL = '7', IMPRESSORA = 'PDF' WHERE REGISTRO_NFE = ?",
                   {nota.registro});
  // The stored XML is all the verb needs: the file written by the issue is gone.
  fs::remove(fb::resolveNoCase(amb->a.home() / "XmlDestinatario" / (nota.chave.toStdString() + "-nfe.xml")));
  comando("ENVIAREMAIL_NFE", nota.registro);
  EXPECT_EQ(TextoColuna(linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro).value("STATUS_EMAIL")), "10")
      << tela().toStdString();
  ASSERT_EQ(recebidas(), antes + 1);
  auto nomes = anexos(antes + 1);
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{nota.chave.toStdString() + "-nfe.xml", nota.chave.toStdString() + ".pdf"}));
  EXPECT_EQ(logsNota(nota.registro).last(), "E-MAIL ENVIADO");

  // The ERP's queue to a refused address: "8", the error in the note's log.
  const QVariant fila = banco().inserir(
      "INSERT INTO NFE_REENVIO_EMAIL (REGISTRO_NFE, EMPRESA, EMAIL, OBSERVACAO) VALUES (?, 1, 'recusado@cliente.com.br', '')",
      {nota.registro});
  comando("REENVIAREMAIL_NFE", fila);
  EXPECT_EQ(TextoColuna(linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro).value("STATUS_EMAIL")), "8");
  EXPECT_EQ(logsNota(nota.registro).last(), "ERRO");
  EXPECT_EQ(linha("NFE_REENVIO_EMAIL", "REENVIO_EMAIL", fila).value("EMAIL").toString(), "recusado@cliente.com.br");

  // A queue row without an address, and then the NF-e e-mail switched off: nothing goes out, the
  // queue's failure status and the reason, which says which of the two it is, never "sent".
  const int antesDesligado = recebidas();
  const QVariant semEndereco = banco().inserir(
      "INSERT INTO NFE_REENVIO_EMAIL (REGISTRO_NFE, EMPRESA, EMAIL, OBSERVACAO) VALUES (?, 1, '', '')", {nota.registro});
  const std::pair<QVariant, QString> semEnvio[] = {
      {semEndereco, "E-mail da DANFE não enviado: sem destinatário (a nota não tem e-mail nem cópia"},
      {nota.registro, "E-mail da DANFE não enviado: envio de e-mail da NF-e desligado (\"NF-e - Envio de e-Mail "
                      "Após Emissão\" na página \"Conf. E-Mail\")"},
  };
  for (const auto& [registro, motivo] : semEnvio) {
    if (registro == nota.registro) a().CheckBox2->setChecked(false);
    comando(registro == nota.registro ? "ENVIAREMAIL_NFE" : "REENVIAREMAIL_NFE", registro);
    EXPECT_EQ(TextoColuna(linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro).value("STATUS_EMAIL")), "8");
    EXPECT_EQ(logsNota(nota.registro).last(), "ERRO");
    const QString mensagem =
        coluna("SELECT MENSAGEM FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO DESC", {nota.registro}).value(0);
    EXPECT_TRUE(mensagem.contains(motivo)) << mensagem.toStdString();
  }
  EXPECT_EQ(recebidas(), antesDesligado);

  // A note without a stored recipient XML.
  const qlonglong semXml = amb->inserirNota(802);
  comando("ENVIAREMAIL_NFE", semXml);
  EXPECT_EQ(a().Label17->text(), "Não a Registro para Re-Envio de E-mail da NFe");
  EXPECT_EQ(totalFinais(), finaisAntes);  // no closing call
}

TEST_F(EventosNFeTest, ReimpressaoNaFilaEEmLoteComPdfGuardado) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DANFE_TESTE"));
  a().ImpressorasRobo[1] = "DANFE_TESTE";
  a().CheckBox7->setChecked(false);
  const Nota nota = autorizar(901);
  const QVariant antes = linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro).value("STATUS_IMPRESSAO");
  const int finaisAntes = totalFinais();

  const QVariant fila = banco().inserir(
      "INSERT INTO NFE_REIMPRESSAO (REGISTRO_NFE, EMPRESA, IMPRESSORA) VALUES (?, 1, 'danfe_teste')", {nota.registro});
  comando("REIMPRIMIR_NFE", fila);
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0) << tela().toStdString();
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  EXPECT_TRUE(fs::exists(cups.output("DANFE_TESTE")));
  // Without a stored PDF the note's print status stays.
  EXPECT_EQ(linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro).value("STATUS_IMPRESSAO"), antes);

  // A batch reprint on "PDF" that keeps the PDF: PDF/<n>/<key>-nfe.PDF, stored with "12".
  const QVariant lote = banco().inserir(
      "INSERT INTO NFE_REIMPRESSAO (REGISTRO_NFE, EMPRESA, IMPRESSORA) VALUES (?, 1, 'PDF')", {nota.registro});
  const QVariant item = banco().inserir(
      "INSERT INTO NFE_REIMPRESSAO_LOTE (REIMPRESSAO, EMPRESA, REGISTRO_NFE, GUARDAR_PDF) VALUES (?, 1, ?, 'S')",
      {lote, nota.registro});
  banco().executar("UPDATE NFE_CABECALHO SET PDF = NULL WHERE REGISTRO_NFE = ?", {nota.registro});
  comando("REIMPRIMIR_LOTE_NFE", item);
  const fs::path pdf = amb->a.home() / "PDF" / lote.toString().toStdString() / (nota.chave.toStdString() + "-nfe.PDF");
  ASSERT_TRUE(fs::exists(pdf)) << tela().toStdString();
  const QVariantMap cab = linha("NFE_CABECALHO", "REGISTRO_NFE", nota.registro);
  EXPECT_EQ(TextoColuna(cab.value("STATUS_IMPRESSAO")), "12");
  EXPECT_EQ(bytesPdfBanco(cab.value("PDF")).size(), static_cast<qsizetype>(fs::file_size(pdf)));
  EXPECT_EQ(TextoColuna(linha("NFE_REIMPRESSAO_LOTE", "REIMPRESSAO_LOTE", item).value("GUARDAR_PDF")), "S");
  EXPECT_EQ(totalFinais(), finaisAntes);  // no closing call
}

TEST_F(EventosNFeTest, ManifestoConsultaEDownload) {
  const Nota nota = autorizar(1001);
  auto transacao = [&](const QString& download) {
    return banco().inserir(
        "INSERT INTO NFE_MANIFESTOS_TRANSACOES (EMPRESA, CHAVE_NFE, STATUS_ROBO, DOWNLOAD_XML, XML_CNPJ_HP10, "
        "XML_xJust_HP20, TIPO_EVENTO) VALUES (1, ?, 2, ?, ?, '', '1')",
        {nota.chave, download, QString(testpki::kCnpjEmpresa)});
  };
  auto logs = [&](const QVariant& n) {
    return coluna("SELECT STATUS FROM NFE_MANIFESTO_LOG WHERE REGISTRO = ? ORDER BY REGISTRO_MDE_ERRO", {n});
  };
  // The confirmation registered (128 with 135): "4", its recipient file; the download raises.
  const QVariant m = transacao("s");
  comando("MANIFESTAR_NFE", m);
  EXPECT_EQ(TextoColuna(linha("NFE_MANIFESTOS_TRANSACOES", "REGISTRO", m).value("STATUS_ROBO")), "4") << tela().toStdString();
  EXPECT_TRUE(fs::exists(fb::resolveNoCase(amb->a.home() / "XmlDestinatario" / (nota.chave.toStdString() + "-co-mde.xml"))));
  EXPECT_EQ(logs(m), (QStringList{"MANIFESTO MDE", "ERRO"}));
  EXPECT_TRUE(coluna("SELECT MENSAGEM FROM NFE_MANIFESTO_LOG WHERE REGISTRO = ? AND STATUS = 'ERRO'", {m})
                  .value(0)
                  .contains("O método DownloadNFe está obsoleto"));
  EXPECT_TRUE(coluna("SELECT COUNT(*) FROM NFE_FORNECEDORES") == QStringList{"0"});
  // Not pending any more.
  comando("MANIFESTAR_NFE", m);
  EXPECT_EQ(a().Label17->text(), "Não Existe NFe Manifesto Pendente para Ser Processada");
  // Sent again (its answer lost to a restart): the duplicate ends as the first, with the protocol
  // registered and its recipient file.
  const fs::path mde = fb::resolveNoCase(amb->a.home() / "XmlDestinatario" / (nota.chave.toStdString() + "-co-mde.xml"));
  const std::string arquivoMde = fb::readFile(mde);
  fs::remove(mde);
  banco().executar("UPDATE NFE_MANIFESTOS_TRANSACOES SET STATUS_ROBO = 2 WHERE REGISTRO = ?", {m});
  comando("MANIFESTAR_NFE", m);
  EXPECT_EQ(TextoColuna(linha("NFE_MANIFESTOS_TRANSACOES", "REGISTRO", m).value("STATUS_ROBO")), "4") << tela().toStdString();
  EXPECT_EQ(logs(m), (QStringList{"MANIFESTO MDE", "ERRO", "MANIFESTO MDE", "ERRO"}));
  const QStringList respostas =
      coluna("SELECT CONTEUDO FROM NFE_MANIFESTO_LOG WHERE REGISTRO = ? AND STATUS = 'MANIFESTO MDE' ORDER BY "
             "REGISTRO_MDE_ERRO",
             {m});
  ASSERT_EQ(respostas.size(), 2);
  const QString nProt = ExtrairEntreTags(respostas[0], "<nProt>", "</nProt>");
  EXPECT_FALSE(nProt.isEmpty());
  EXPECT_TRUE(respostas[1].contains("<nProt>" + nProt + "</nProt>")) << respostas[1].toStdString();
  EXPECT_EQ(fb::readFile(fb::resolveNoCase(mde)), arquivoMde);

  // DOWNLOAD_NFE ends on the deprecation message; the transaction keeps its status.
  const QVariant d = transacao("S");
  comando("DOWNLOAD_NFE", d);
  EXPECT_TRUE(tela().contains(d.toString() + " ERRO: Download NFe... O método DownloadNFe está obsoleto"));
  EXPECT_EQ(TextoColuna(linha("NFE_MANIFESTOS_TRANSACOES", "REGISTRO", d).value("STATUS_ROBO")), "2");

  // CONSULTAR_MDE: the consultation row is created, the failure line says why.
  comando("CONSULTAR_MDE", 1);
  const QStringList consultas = coluna("SELECT CNPJ FROM NFE_MANIFESTO_CONSULTAS");
  EXPECT_EQ(consultas, QStringList{testpki::kCnpjEmpresa});
  EXPECT_TRUE(tela().contains(" Erro na Consulta Destinatario O método ConsultarNFeDestinadas está obsoleto"))
      << tela().toStdString();
  EXPECT_TRUE(coluna("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE WHERE COMANDO = 'CONSULTAR_MDE'") == QStringList{"0"});
  // A company that does not issue NF-e is not found: the consultation is created all the same.
  banco().executar("UPDATE EMPRESAS_USUARIAS SET EMITIR_NFE = 'N' WHERE EMPRESA_USUARIA = 1");
  comando("CONSULTAR_MDE", 1);
  EXPECT_EQ(coluna("SELECT CNPJ FROM NFE_MANIFESTO_CONSULTAS ORDER BY NFE_MANIFESTO_CONSULTA"),
            (QStringList{testpki::kCnpjEmpresa, ""}));
  EXPECT_TRUE(tela().contains(" Erro na Seleção do Certificado Digital ")) << tela().toStdString();
  banco().executar("UPDATE EMPRESAS_USUARIAS SET EMITIR_NFE = 'S' WHERE EMPRESA_USUARIA = 1");

  // With a download that answers (a double of the component), the note is imported once.
  eventos->BaixarNFe = [&](const std::string& chave, const std::string&) {
    return "<retDownloadNFe><cStat>139</cStat><chNFe>" + chave + "</chNFe></retDownloadNFe>";
  };
  const QVariant baixar = transacao("S");
  comando("DOWNLOAD_NFE", baixar);
  const QStringList importadas = coluna("SELECT REGISTRO FROM NFE_FORNECEDORES WHERE ID = ?", {nota.chave});
  ASSERT_EQ(importadas.size(), 1) << tela().toStdString();
  EXPECT_EQ(coluna("SELECT REGISTRO_FORNECEDOR FROM DEMO_PROCESSAMENTO_NFE"), importadas);
  EXPECT_EQ(coluna("SELECT ARQUIVO FROM NFE_FORNECEDORES").value(0),
            "Tabela NFE_MANIFESTO_LOG Status: Download NFe Registro: " + baixar.toString());
  comando("DOWNLOAD_NFE", transacao("S"));
  EXPECT_EQ(coluna("SELECT COUNT(*) FROM NFE_FORNECEDORES"), QStringList{"1"});
  EXPECT_TRUE(tela().contains(" XML ja importado em outro momento ID:" + nota.chave));
  EXPECT_EQ(coluna("SELECT COUNT(*) FROM DEMO_PROCESSAMENTO_NFE"), QStringList{"1"});

  // CONSULTAR_MDE with a query that answers (a double of the component): the last NSU recorded is
  // the answer's own, never one in a comment, a CDATA section or another element of it.
  const QString ns = "http://www.portalfiscal.inf.br/nfe";
  struct CasoNsu {
    const char* nome;
    std::string meio;  // before the root's own ultNSU
  };
  for (const CasoNsu& c : std::vector<CasoNsu>{
           {"sem disfarce", ""},
           {"comentário", "<!-- <ultNSU>000000000000999</ultNSU> -->"},
           {"CDATA", "<xMotivo><![CDATA[<ultNSU>000000000000999</ultNSU>]]></xMotivo>"},
           {"outro nível", "<ret><ultNSU>000000000000999</ultNSU></ret>"},
       }) {
    SCOPED_TRACE(c.nome);
    eventos->ConsultarNFeDestinadas = [&](const std::string&, const std::string&, const std::string&) {
      return "<retConsNFeDest xmlns=\"" + ns.toStdString() + "\" versao=\"1.01\"><tpAmb>2</tpAmb><cStat>137</cStat>" +
             c.meio + "<ultNSU>000000000000123</ultNSU></retConsNFeDest>";
    };
    comando("CONSULTAR_MDE", 1);
    EXPECT_EQ(coluna("SELECT RET_ULTIMO_NSU FROM NFE_MANIFESTO_CONSULTAS ORDER BY NFE_MANIFESTO_CONSULTA DESC").value(0),
              "123")
        << tela().toStdString();
  }
}
