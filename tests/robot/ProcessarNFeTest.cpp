// The NF-e issue workflow, driven in the program's window on the embedded database against the
// authorities' stand-in over HTTPS: reply evaluation, the whole walk of a note, the stand-in's
// scenarios, contingency, resumes, failures of the build and of the write-back.
#include "VerificacaoTsql.h"
#include "AmbienteNFe.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "platform/gnre/Gnre.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/gnre/ProcessarGNRE.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <fstream>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

// ----------------------------------------------------------------------------- evaluation

// What a send or query reply means, each value read where the layout puts it: beside each reply,
// the same with a status, a receipt or a key the authority did not give the note (in a comment, a
// CDATA section, at another level, in another note's protocol), which counts for nothing, and
// written with a prefix, which changes nothing.
TEST(AvaliacaoRespostasNFe, EnvioEConsultaComoATabelaDoFluxo) {
  const QString ns = "http://www.portalfiscal.inf.br/nfe";
  // Both keys have the same 44-digit shape. They differ in the note number (000000001 against
  // 000000002) and in the last digit, so a reply about the other note can be told apart only by
  // comparing the whole key, not its length or its beginning.
  const QString chave = "35240511222333000181550010000000011123456780",
                outra = "35240511222333000181550010000000021123456785";
  const QString nRec = "351000000000123";
  // The extra text goes after the reason, so a decoy given here comes behind the genuine status:
  // envio("225", comment with 103) still has 225 as the first cStat and must stay a failure.
  const auto envio = [&](const QString& cStat, const QString& resto = QString()) {
    return "<retEnviNFe xmlns=\"" + ns + "\" versao=\"4.00\"><tpAmb>2</tpAmb><cStat>" + cStat +
           "</cStat><xMotivo>m</xMotivo>" + resto + "</retEnviNFe>";
  };
  const QString infRec = "<infRec><nRec>" + nRec + "</nRec><tMed>1</tMed></infRec>";
  // The extra text goes before infDPECReg, so a decoy key comes ahead of the genuine chNFe. Code
  // that took the first match in the raw text would return the wrong key.
  const auto dpec = [&](const QString& cStat, const QString& antes = QString()) {
    return "<retDPEC xmlns=\"" + ns + "\" versao=\"1.01\">" + antes + "<infDPECReg><cStat>" + cStat +
           "</cStat><chNFe>" + chave + "</chNFe></infDPECReg></retDPEC>";
  };
  // The two flags are independent: a reply can be a failure, an acceptance, or neither. The
  // emission type goes into the evaluation with the reply, because a DPEC registration is answered
  // in another layout than a normal lot.
  struct CasoEnvio {
    const char* nome;
    QString resposta;
    int tipo;
    bool falha, recebido;
    QString recibo;
  };
  // For a lot, 103 with infRec means received and yields the receipt, 108, 109 and 225 are
  // failures, and 104 sets neither flag. For type 4 the receipt field carries the note's key
  // instead of an nRec, and a refused DPEC (999) still returns that key with both flags false, so
  // a filled receipt alone does not mean the registration was accepted.
  const std::vector<CasoEnvio> envios = {
      {"lote recebido", envio("103", infRec), 1, false, true, nRec},
      {"108", envio("108"), 1, true, false, ""},
      {"109", envio("109"), 6, true, false, ""},
      {"rejeitado", envio("225"), 7, true, false, ""},
      {"104", envio("104"), 1, false, false, ""},
      {"DPEC registrada", dpec("124"), 4, false, true, chave},
      {"DPEC recusada", dpec("999"), 4, false, false, chave},
      {"103 e recibo num comentário",
       envio("225", "<!-- <cStat>103</cStat><infRec><nRec>351000000000999</nRec></infRec> -->"), 1, true, false, ""},
      {"103 num CDATA", envio("225", "<![CDATA[<cStat>103</cStat>]]>"), 1, true, false, ""},
      {"recibo num comentário antes do genuíno", envio("103", "<!-- <nRec>351000000000999</nRec> -->" + infRec), 1,
       false, true, nRec},
      {"recibo em outro nível antes do genuíno", envio("103", "<x><nRec>351000000000999</nRec></x>" + infRec), 1, false,
       true, nRec},
      {"DPEC com outra chave num comentário", dpec("124", "<!-- <chNFe>" + outra + "</chNFe> -->"), 4, false, true,
       chave},
      {"prefixo", "<n:retEnviNFe xmlns:n=\"" + ns + "\"><n:cStat>103</n:cStat><n:infRec><n:nRec>" + nRec +
                      "</n:nRec></n:infRec></n:retEnviNFe>",
       1, false, true, nRec},
  };
  for (const auto& c : envios) {
    // Names the row in the messages of the checks below, which would otherwise all point at the
    // same source lines.
    SCOPED_TRACE(c.nome);
    const AvaliacaoEnvio a = AvaliarRespostaEnvio(c.resposta, c.tipo);
    EXPECT_EQ(a.falha, c.falha);
    EXPECT_EQ(a.recebido, c.recebido);
    EXPECT_EQ(a.recibo, c.recibo);
  }
  // An empty reply has no status code: a send error.
  EXPECT_THROW(AvaliarRespostaEnvio("", 1), std::exception);

  // The protocol declares no namespace of its own. Placed inside one of the replies below it
  // inherits their default xmlns, which is why the row written with a prefix has to spell out its
  // whole protocol instead of using this helper.
  const auto prot = [&](const QString& ch, const QString& cStat, const QString& motivo) {
    return "<protNFe versao=\"4.00\"><infProt><chNFe>" + ch + "</chNFe><cStat>" + cStat + "</cStat><xMotivo>" + motivo +
           "</xMotivo></infProt></protNFe>";
  };
  const QString autorizada = prot(chave, "100", "Autorizado o uso da NF-e");
  // The lot's status and reason stand at the root, ahead of any protocol. A processed lot
  // therefore holds two statuses: 104 for the lot and, for example, 539 for the note, and the
  // note's result has to come from the second.
  const auto recibo = [&](const QString& cStat, const QString& motivo, const QString& resto = QString()) {
    return "<retConsReciNFe xmlns=\"" + ns + "\" versao=\"4.00\"><nRec>" + nRec + "</nRec><cStat>" + cStat +
           "</cStat><xMotivo>" + motivo + "</xMotivo>" + resto + "</retConsReciNFe>";
  };
  const auto processado = [&](const QString& resto) { return recibo("104", "Lote processado", resto); };
  // A reply to the query by key repeats the note's status, reason and key at the root. Even so,
  // status 100 there without a protNFe is expected to be inconsistent: the authorisation counts
  // through the protocol.
  const auto situacao = [&](const QString& cStat, const QString& resto = QString()) {
    return "<retConsSitNFe xmlns=\"" + ns + "\" versao=\"4.00\"><cStat>" + cStat +
           "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><chNFe>" + chave + "</chNFe>" + resto + "</retConsSitNFe>";
  };
  // The DPEC query reply has its status and key directly under the root, with no protocol around
  // them. The extra text goes ahead of the genuine status.
  const auto consultaDpec = [&](const QString& cStat, const QString& antes = QString()) {
    return "<retConsDPEC xmlns=\"" + ns + "\" versao=\"1.01\">" + antes + "<cStat>" + cStat + "</cStat><chNFe>" + chave +
           "</chNFe></retConsDPEC>";
  };
  using R = ResultadoConsulta;
  struct CasoConsulta {
    const char* nome;
    QString resposta;
    int tipo;
    R esperado;
  };
  // Three different replies mean "ask again": status 105, a reason saying the lot is in processing
  // whatever its letter case (the row with 999), and an empty reply. The empty one differs from
  // the send, where it throws. The DPEC statuses 124, 125 and 151 authorise under type 4 when the
  // key is the note's: 125 on a normal note, or for another key, is inconsistent. Another note's
  // protocol is passed over, so its 204 followed by the note's own 100 is authorised, and its 100
  // alone is not.
  const std::vector<CasoConsulta> consultas = {
      {"105", recibo("105", "Lote em processamento"), 1, R::Processando},
      {"em processamento, em maiúsculas", recibo("999", "LOTE EM PROCESSAMENTO"), 1, R::Processando},
      {"vazia", "", 1, R::Processando},
      {"autorizada", processado(autorizada), 1, R::Autorizada},
      {"fora de prazo", processado(prot(chave, "150", "Autorizado o uso da NF-e, autorizacao concedida fora de prazo")), 1,
       R::Autorizada},
      {"pela chave", situacao("100", autorizada), 1, R::Autorizada},
      {"pela chave, sem o protocolo", situacao("100"), 1, R::Inconsistente},
      {"DPEC registrada", consultaDpec("124"), 4, R::Autorizada},
      {"DPEC consultada", consultaDpec("125"), 4, R::Autorizada},
      {"DPEC 151", consultaDpec("151"), 4, R::Autorizada},
      {"DPEC de outra nota", "<retConsDPEC><cStat>125</cStat><chNFe>" + outra + "</chNFe></retConsDPEC>", 4,
       R::Inconsistente},
      {"status de DPEC numa nota normal", recibo("125", "m"), 1, R::Inconsistente},
      {"duplicidade", processado(prot(chave, "204", "Rejeição: Duplicidade de NF-e")), 1, R::Duplicidade},
      {"denegada", processado(prot(chave, "302", "Uso Denegado")), 1, R::Denegada},
      {"rejeitada", processado(prot(chave, "539", "Rejeição")), 1, R::Inconsistente},
      {"302 num comentário", processado("<!-- <cStat>302</cStat> -->" + autorizada), 1, R::Autorizada},
      {"302 num CDATA", processado("<![CDATA[<cStat>302</cStat>]]>" + autorizada), 1, R::Autorizada},
      {"302 em outro nível", processado("<infRec><cStat>302</cStat></infRec>" + autorizada), 1, R::Autorizada},
      {"autorizada num comentário", processado("<!-- <cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo> -->" +
                                               prot(chave, "539", "Rejeição")),
       1, R::Inconsistente},
      {"em processamento num comentário", processado("<!-- <xMotivo>Lote em processamento</xMotivo> -->" + autorizada), 1,
       R::Autorizada},
      {"duplicidade no protocolo de outra nota", processado(prot(outra, "204", "Rejeição") + autorizada), 1, R::Autorizada},
      {"autorizada só a outra nota", processado(prot(outra, "100", "Autorizado o uso da NF-e")), 1, R::Inconsistente},
      {"DPEC registrada num comentário", consultaDpec("126", "<!-- <cStat>125</cStat> -->"), 4, R::Inconsistente},
      {"prefixo", "<n:retConsReciNFe xmlns:n=\"" + ns + "\"><n:cStat>104</n:cStat><n:protNFe><n:infProt><n:chNFe>" + chave +
                      "</n:chNFe><n:cStat>100</n:cStat></n:infProt></n:protNFe></n:retConsReciNFe>",
       1, R::Autorizada},
  };
  for (const auto& c : consultas) {
    SCOPED_TRACE(c.nome);
    // Both sides are cast to int so that a mismatch prints as two plain numbers. The key is handed
    // over with the reply because the evaluation has to pick the note's own protocol among those
    // present.
    EXPECT_EQ(static_cast<int>(AvaliarRespostaConsulta(c.resposta, chave, c.tipo)), static_cast<int>(c.esperado));
  }

  // The reason and the receipt recorded: the note's protocol's reason, else the lot's; the root's
  // receipt, none from a comment or another level.
  const RespostaNFe rejeitada = LerRespostaNFe(
      RespostaXml(processado("<!-- <nRec>351000000000999</nRec><protNFe><infProt><xMotivo>Forjado</xMotivo></infProt>"
                             "</protNFe> -->" + prot(chave, "539", "Rejeição: CNPJ inválido"))),
      chave);
  // Two other reasons compete here: "Lote processado" at the root, and "Forjado" inside a comment
  // that stands before the genuine protocol. The protocol's own reason wins over both.
  EXPECT_EQ(MotivoDaNota(rejeitada), "Rejeição: CNPJ inválido");
  EXPECT_EQ(rejeitada.recibo, nRec);
  // A send reply holds no protocol, so the reason falls back to the lot's "m", and the one inside
  // the comment stays unread.
  EXPECT_EQ(MotivoDaNota(LerRespostaNFe(RespostaXml(envio("225", "<!-- <xMotivo>Forjado</xMotivo> -->")), chave)), "m");
  // This reply has no nRec at its root. The one nested in another element must not fill the gap,
  // so the receipt comes back empty.
  EXPECT_EQ(LerRespostaNFe(RespostaXml(situacao("100", "<x><nRec>351000000000999</nRec></x>" + autorizada)), chave).recibo,
            "");
}

// The receipt a duplicate names for the lot that authorised the note: only in the reason of the
// note's own 204 protocol, as 15 digits, and one receipt only.
TEST(AvaliacaoRespostasNFe, ReciboNomeadoNaDuplicidade) {
  const QString chave = "35240511222333000181550010000000011123456780",
                outra = "35240511222333000181550010000000021123456785";
  const auto prot = [](const QString& ch, const QString& cStat, const QString& motivo) {
    return "<protNFe versao=\"4.00\"><infProt><chNFe>" + ch + "</chNFe><cStat>" + cStat + "</cStat><xMotivo>" + motivo +
           "</xMotivo></infProt></protNFe>";
  };
  // The root's receipt ends in 999 and belongs to the lot being queried. None of the expected
  // values ends so, which shows at once if the root's receipt is returned in place of the one
  // named in the reason.
  const auto resposta = [](const QString& prots) {
    return "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><nRec>351000000000999</nRec><cStat>104</cStat>" +
           prots + "</retConsReciNFe>";
  };
  // The receipt is embedded in free text between "[nRec:" and "]". The same text is used with
  // another key and with another status, so that in those rows the key or the status alone must
  // make it count for nothing.
  const QString dup = "Rejeição: Duplicidade de NF-e [nRec:351000000000123]";
  struct Caso {
    const char* nome;
    QString resposta, recibo;
  };
  // An empty result means that no single receipt can be relied on. The short one has 14 digits
  // (35100000000012) instead of 15. Two 204 protocols for the same key naming receipts ending in
  // 123 and 777 are ambiguous, so neither is taken. The last row is not XML at all and must give
  // an empty receipt rather than an exception.
  const std::vector<Caso> casos = {
      {"da nota", resposta(prot(chave, "204", dup)), "351000000000123"},
      {"com a chave também", resposta(prot(chave, "204", "Rejeição: Duplicidade de NF-e [chNFe:" + chave +
                                                             "][nRec:351000000000124]")),
       "351000000000124"},
      {"de outra nota", resposta(prot(outra, "204", dup)), ""},
      {"sem o recibo", resposta(prot(chave, "204", "Rejeição: Duplicidade de NF-e")), ""},
      {"recibo curto", resposta(prot(chave, "204", "Rejeição: Duplicidade de NF-e [nRec:35100000000012]")), ""},
      {"não é duplicidade", resposta(prot(chave, "539", dup)), ""},
      {"dois recibos", resposta(prot(chave, "204", dup) + prot(chave, "204", "Rejeição: [nRec:351000000000777]")), ""},
      {"não é XML", "Rejeição: Duplicidade de NF-e [nRec:351000000000123]", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(ReciboDaDuplicidade(RespostaXml(c.resposta), chave), c.recibo) << c.nome;
}

// The GNRE client hands replies over with the GNRE namespace as "ns1", whatever the service used.
TEST(ClienteGnre, RespostaComONamespaceGnreComoNs1) {
  // Both texts are the same document to an XML reader: one uses the default namespace, the other
  // the prefix "g". Both must come out with the same "ns1" element names, which the code reading
  // them can then rely on.
  for (const std::string resposta :
       {"<TRetLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><situacaoRecepcao><descricao>Lote recebido com Sucesso"
        "</descricao></situacaoRecepcao></TRetLote_GNRE>",
        "<g:TRetLote_GNRE xmlns:g=\"http://www.gnre.pe.gov.br\"><g:situacaoRecepcao><g:descricao>Lote recebido com Sucesso"
        "</g:descricao></g:situacaoRecepcao></g:TRetLote_GNRE>"}) {
    const std::string r = fb::platform::prefixarNamespaceGnre(resposta);
    // rfind with position 0 looks at the start of the text only, so this is a "starts with" check:
    // nothing, not even an XML declaration, may stand before the root element.
    EXPECT_EQ(r.rfind("<ns1:TRetLote_GNRE", 0), 0u) << r;
    EXPECT_NE(r.find("<ns1:descricao>Lote recebido com Sucesso</ns1:descricao>"), std::string::npos) << r;
  }
}

// What the NF-e and GNRE workflows send to SQL Server parses as T-SQL.
TEST(SqlNFe, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  const QStringList consultas = sql_nfe::todas(*d);
  // The text is pinned because the order matters: TOP 1 with ORDER BY REGISTRO_NFE_ERRO gives the
  // earliest "XML ENVIADO" row of the note, the batch from which a lost recipient XML is rebuilt.
  // Without the ORDER BY the server could return any of the sent batches.
  EXPECT_EQ(sql_nfe::primeiroEnvio(*d),
            "SELECT TOP 1 NOME_LOG, CONTEUDO_ENVIO FROM NFE_LOG WITH(NOLOCK) WHERE STATUS = 'XML ENVIADO' AND "
            "REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO");
  VerificarTsql(consultas);
}

// What the GNRE workflow sends to SQL Server parses as T-SQL.
TEST(SqlGnre, ConsultasPassamPelaVerificacaoDeSintaxe) {
  VerificarTsql(sql_gnre::todas(*db::criarDialeto(db::TipoBanco::SqlServer)));
}

// ----------------------------------------------------------------------------- the walk

namespace {

class ProcessarNFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFe>();
    fluxo = amb->fluxo;
    sim = amb->sim.get();
  }
  void TearDown() override {
    // The fixture's share of the workflow is dropped before the environment it works on, so the
    // fixture is not what keeps the workflow alive after the agent and the database are gone.
    fluxo.reset();
    amb.reset();
  }
  AgenteTeste& agente() { return amb->a; }
  void cenario(const std::string& texto) { amb->cenario(texto); }
  qlonglong inserirNota(int nNF, const QString& tpEmis = "1") { return amb->inserirNota(nNF, tpEmis); }

  // The tests read the tables right after this call, so the command has to have run its whole
  // course, retries included, when it returns.
  void processar(qlonglong reg) { agente()->Processador->ProcessarComando("PROCESSAR_NFE", reg); }
  // A new note `nNF` processed under a scenario (`cenario` with %1 for the number), the
  // instability queue emptied first; its registro.
  qlonglong processarNovaNota(int nNF, const std::string& cenarioDaNota) {
    // instaveis() reads the whole queue without filtering by note. Rows left by the previous note
    // would be taken for this one's.
    agente()->Servidor.executar("DELETE FROM NFE_INSTABILIDADE_SEFAZ");
    // QString::arg fills the lowest-numbered marker it finds, so a scenario passed here may hold
    // %1 but no other marker. A text without any marker comes back unchanged. The scenario is in
    // place before the note is processed, so it governs the first send too.
    cenario(QString::fromStdString(cenarioDaNota).arg(nNF).toStdString());
    const qlonglong reg = inserirNota(nNF);
    processar(reg);
    return reg;
  }

  // Returns the note's whole header row by column name, so a test can look at a column without a
  // query of its own. The row has to exist, and the names are matched with their letter case. It
  // is a snapshot: after another command it must be read again.
  QVariantMap cabecalho(qlonglong reg) {
    db::Resultado r = agente()->Servidor.consultar("SELECT * FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }
  // The status as text, whatever numeric type the database returns. In these tests "2" is waiting
  // to be processed, "3" failed, "4" authorised, "11" issued in contingency and "14" denied.
  QString status(qlonglong reg) { return db::textoNumero(cabecalho(reg).value("STATUS")); }
  // The rows come in the order of their record number, which is the order they were written in, so
  // the list can be compared with the expected walk step by step.
  QStringList logs(qlonglong reg) {
    QStringList l;
    for (const auto& r :
         agente()->Servidor.consultar("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO", {reg}).linhas)
      l << r.value(0).toString();
    return l;
  }
  // The texts of the "MENSAGEM" rows, which hold what the user is told about a failure. Most tests
  // also print them when the status is not the expected one, since they name the cause.
  QStringList mensagens(qlonglong reg) {
    QStringList l;
    for (const auto& r : agente()->Servidor
                             .consultar("SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'MENSAGEM' "
                                        "ORDER BY REGISTRO_NFE_ERRO",
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }
  // The commands with which the ERP's closing procedure was called for a document: the command's
  // own name after a good ending, the same with "ERRO_" in front after a failure. An empty list
  // means the command was not closed and can still come back.
  QStringList finais(qlonglong reg) {
    QStringList l;
    for (const auto& r : agente()->Servidor
                             .consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO",
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }
  // The kinds of record in the instability queue, for every note at once. A test that expects an
  // exact list must therefore start with an empty queue.
  QStringList instaveis() {
    QStringList l;
    for (const auto& r : agente()->Servidor.consultar("SELECT TIPO FROM NFE_INSTABILIDADE_SEFAZ").linhas) l << r.value(0).toString();
    return l;
  }

  std::unique_ptr<AmbienteNFe> amb;
  std::shared_ptr<TFluxoNFe> fluxo;
  authsim::AuthoritySim* sim = nullptr;
};

}  // namespace

// The undisturbed walk, which the other tests vary. It checks the header written back, the order
// of the log and the recipient file, the file by three separate means: the official schema, an
// outside signature tool, and the texts as they must stand in it.
TEST_F(ProcessarNFeTest, NotaCompletaAutorizadaComXmlDestinatarioValidoEAssinado) {
  const qlonglong reg = inserirNota(101);
  processar(reg);
  const QVariantMap cab = cabecalho(reg);
  // The test stops here when the note was not authorised, since there would be no protocol or file
  // for the rest to check. The agent's screen, the log and the messages are printed because the
  // status alone does not say which step failed.
  ASSERT_EQ(status(reg), "4") << agente().tela().toStdString() << "\n" << logs(reg).join("|").toStdString() << "\n"
                              << mensagens(reg).join("|").toStdString();
  EXPECT_EQ(cab.value("RECIBO").toString().size(), 15);
  const QString chave = cab.value("CHAVE_NFE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(cab.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(cab.value("DATA_RECEBIMENTO").toString().size(), 10);
  EXPECT_EQ(cab.value("HORA_RECEBIMENTO").toString().size(), 8);
  // No printer named: "6", the DANFE's PDF kept all the same; the e-mail setting is off.
  EXPECT_EQ(cab.value("STATUS_IMPRESSAO").toString(), "6");
  EXPECT_FALSE(cab.value("PDF").isNull());
  EXPECT_EQ(cab.value("STATUS_EMAIL").toString(), "7");
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "NF-e AUTORIZADA", "XML DO DESTINATARIO"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_NFE"}));

  const fs::path arquivo = agente().home() / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml");
  ASSERT_TRUE(fs::exists(arquivo));
  const std::string xml = fb::readFile(arquivo);
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfe/PL_009_V4/procNFe_v4.00.xsd");
  // The schema errors are gathered into one text and compared with an empty one, so a failure
  // prints all of them and not just their number.
  std::string erros;
  for (const auto& e : esquema->validate(fb::xml::Document::parse(xml))) erros += e.message + "\n";
  EXPECT_EQ(erros, "");
  // Checks the signature with a tool independent of the program. The signature refers to infNFe by
  // its Id attribute, and without a DTD the tool does not know that this attribute is an
  // identifier, so --id-attr has to tell it. The test authority's certificate is the trust anchor,
  // so the signer's chain is checked as well as the digest.
  const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                       "--id-attr:Id", "infNFe", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
  // Texts kept: "&" and "<" escaped once (never " amp;"), accents as the document model writes
  // them (without diacritics).
  EXPECT_NE(xml.find("<xProd>PRODUTO AGUA &amp; SABAO 1</xProd>"), std::string::npos);
  EXPECT_NE(xml.find("<infCpl>Observacao: pao &amp; leite &lt; 2 unidades</infCpl>"), std::string::npos);
  EXPECT_NE(xml.find("<xTexto>No 12 &amp; &lt;urgente&gt;</xTexto>"), std::string::npos);
  EXPECT_EQ(xml.find(" amp;"), std::string::npos);
  EXPECT_NE(xml.find("<nLote>L-01</nLote>"), std::string::npos);
  EXPECT_NE(xml.find("<refNFe>35240511222333000181550010000000991123456789</refNFe>"), std::string::npos);
}

// The kind "Cartão": the note signed and sent with the key of the tests' token (the store holds
// nothing), the PIN kept in the secrets file and in no other file of the home; a PIN the token
// refuses ends the next note before anything is signed or sent.
TEST_F(ProcessarNFeTest, NotaEmitidaComOCertificadoDoCartao) {
  amb->usarCartao();
  TFAgente& f = *agente();

  const qlonglong reg = inserirNota(131);
  processar(reg);
  ASSERT_EQ(status(reg), "4") << agente().tela().toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  const fs::path arquivo = agente().home() / "XmlDestinatario" / (cabecalho(reg).value("CHAVE_NFE").toString().toStdString() + "-nfe.xml");
  const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                       "--id-attr:Id", "infNFe", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
  // Gathers the name of each file in the home that holds the PIN and compares the whole list. That
  // way a second file with the PIN fails the test, and so does a secrets file without it.
  std::vector<std::string> comPin;
  for (const auto& e : fs::recursive_directory_iterator(agente().home()))
    if (e.is_regular_file() && fb::readFile(e.path()).find(testtoken::kPin) != std::string::npos)
      comPin.push_back(e.path().filename().string());
  EXPECT_EQ(comPin, std::vector<std::string>{f.arquivoSegredos().filename().string()});

  amb->usarCartao(testtoken::kPinErrado);
  const qlonglong outra = inserirNota(132);
  processar(outra);
  EXPECT_NE(status(outra), "4");
  // The set-up's first attempt met the refusal; its retry did not take the PIN to the token again.
  EXPECT_TRUE(agente().tela().contains("PIN incorreto para o cartão/token \"FISCOBOT TESTE\"")) << agente().tela().toStdString();
  EXPECT_TRUE(mensagens(outra).join("|").contains("\"FISCOBOT TESTE\" (série " + QString::fromStdString(testtoken::sharedToken().serial) +
                                                  ") já recusou este PIN"))
      << mensagens(outra).join("|").toStdString();
  // Neither row may exist: the refusal has to stop the note before the signing step, and without a
  // signature nothing may go to the authority.
  EXPECT_FALSE(logs(outra).contains("XML ASSINADO")) << logs(outra).join("|").toStdString();
  EXPECT_FALSE(logs(outra).contains("XML ENVIADO"));
}

// The stand-in's answers and what the row, its log and the ERP's closing call become.
TEST_F(ProcessarNFeTest, CenariosDaAutoridade) {
  struct Caso {
    const char* nome;
    std::string cenario;  // with %1 for the note number
    QString status;
    int processando;      // "PROCESSANDO NO SEFAZ" rows
    QString ultimoLog;    // the last row of NFE_LOG (empty: not checked)
    QString instavel;     // the instability record's type (empty: none)
  };
  // A command asks for the result five times at most. With processando=4 the fifth query brings
  // the authorisation. With 5 the tries run out, so the note ends "3" and is left in the queue as
  // INSTABILIDADE. A duplicate (204) is no failure in itself: the note is then queried by its key
  // and ends authorised. A rejection and a failed send both end in "3" but leave nothing in the
  // queue.
  const std::vector<Caso> casos = {
      {"quatro 105 e autorizada", "[nNF:%1]\nprocessando=4\n", "4", 4, "XML DO DESTINATARIO", ""},
      {"cinco 105", "[nNF:%1]\nprocessando=5\n", "3", 5, "MENSAGEM", "INSTABILIDADE"},
      {"denegada", "[nNF:%1]\nresultado=302\n", "14", 0, "MENSAGEM", ""},
      {"rejeitada", "[nNF:%1]\nresultado=539\n", "3", 0, "MENSAGEM", ""},
      {"duplicidade e consulta pela chave", "[nNF:%1]\nresultado=204\n", "4", 0, "XML DO DESTINATARIO", ""},
      {"108 no envio", "[nNF:%1]\nservico=envio\nretorno=108\n", "3", 0, "MENSAGEM", ""},
      {"falha SOAP no envio", "[nNF:%1]\nservico=envio\nfalha=soap\n", "3", 0, "MENSAGEM", ""},
  };
  // Each row gets a number of its own, from 201 on, and its scenario is addressed to that number.
  // The notes already in the database are thus not touched by a later row's scenario.
  int nNF = 200;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++nNF;
    const qlonglong reg = processarNovaNota(nNF, c.cenario);
    EXPECT_EQ(status(reg), c.status) << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
    EXPECT_EQ(logs(reg).count("PROCESSANDO NO SEFAZ"), c.processando);
    if (!c.ultimoLog.isEmpty()) {
      // Reads the last entry through value(), which returns an empty text when the index is out of
      // range. A note without any log row then fails the comparison instead of stopping the
      // program.
      EXPECT_EQ(logs(reg).value(logs(reg).size() - 1), c.ultimoLog);
    }
    EXPECT_EQ(instaveis(), c.instavel.isEmpty() ? QStringList() : QStringList{c.instavel});
    // Whatever the ending, the ERP is told exactly once. None would leave its side waiting, and
    // two would close the same document twice.
    EXPECT_EQ(finais(reg).size(), 1);
    const QVariantMap cab = cabecalho(reg);
    if (c.status == "14") {
      EXPECT_FALSE(logs(reg).contains("XML DO DESTINATARIO"));
    }
    if (QString(c.nome).startsWith("duplicidade")) {
      // The receipt of the lot that authorised the note, which the duplicate names, not the one
      // of the lot refused.
      const auto nota = authsim::SimStore((agente().home() / "sim" / "estado.db").string())
                            .note(cab.value("CHAVE_NFE").toString().toStdString());
      ASSERT_TRUE(nota.has_value());
      EXPECT_EQ(nota->nRec.size(), 15u);
      EXPECT_EQ(cab.value("RECIBO").toString().toStdString(), nota->nRec);
    }
  }
}

// The service answers HTTP 200 with nothing in the body, so the transport succeeds and the reply
// is empty. An empty query reply counts as still processing and is asked for again until the five
// tries are used up. The queue then records ERRO, where five genuine 105 replies record
// INSTABILIDADE.
TEST_F(ProcessarNFeTest, RespostasVaziasDaConsultaGravamInstabilidadeDeErro) {
  cenario("[servico:recibo]\nhttp=200\n");
  const qlonglong reg = inserirNota(301);
  processar(reg);
  EXPECT_EQ(status(reg), "3") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  EXPECT_EQ(instaveis(), QStringList{"ERRO"});
  // Each try that got no reply says why in its row.
  const auto tentativas = agente()->Servidor.consultar(
      "SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'PROCESSANDO NO SEFAZ'", {reg});
  ASSERT_EQ(tentativas.linhas.size(), 5u);
  for (const auto& r : tentativas.linhas)
    EXPECT_TRUE(r.value(0).toString().contains("não é uma resposta do serviço")) << r.value(0).toString().toStdString();
}

// A receipt reply holding, before the note's protocol, one the service never made. For the note's
// own key, or for no key at all, the reply is refused as no answer of the service: each try says
// why, the note goes to the instability queue, and neither its status nor a file comes from either
// protocol. For another key, what is read is the note's own protocol.
TEST_F(ProcessarNFeTest, ProtocoloForjadoAntesDoGenuino) {
  const std::string outra = "35240511222333000181550010000009991123456789";
  struct Caso {
    const char* nome;
    std::string cenario;  // with %1 for the note number
    QString status;
    QString arquivo;      // the recipient file of the note ("-nfe.xml", "-den.xml"; empty: none)
    QString registro;     // the log row of the evaluated reply (empty: the reply was refused)
    QString recusa;       // the refusal's reason, %1 for the note's key
  };
  // Two different grounds for refusing a reply. The first names the key and so carries a marker to
  // be filled in for each note. The second has no key to name and is used as it stands.
  const QString repetida = "2 protocolos protNFe para a chave %1", semChave = "um protocolo protNFe sem a chave chNFe";
  // The injected protocol carries a status contrary to the genuine one (302 against 100, 100
  // against 539), so taking the wrong one would change the status or the file. With the note's key
  // or no key the ending is "3" whichever status is genuine. With another key the genuine status
  // decides: "4" and a file for 100, "3" and no file for 539.
  const std::vector<Caso> casos = {
      {"100 e 302 forjado", "[nNF:%1]\nforjado=302\n", "3", "", "", repetida},
      {"539 e 100 forjado", "[nNF:%1]\nresultado=539\nforjado=100\n", "3", "", "", repetida},
      {"100 e 302 forjado de outra chave", "[nNF:%1]\nforjado=302\nforjadochave=" + outra + "\n", "4", "-nfe.xml",
       "NF-e AUTORIZADA", ""},
      {"539 e 100 forjado de outra chave", "[nNF:%1]\nresultado=539\nforjado=100\nforjadochave=" + outra + "\n", "3", "",
       "NF-e INCONSISTENTE", ""},
      {"100 e 302 forjado sem chave", "[nNF:%1]\nforjado=302\nforjadosemchave=1\n", "3", "", "", semChave},
      {"539 e 100 forjado sem chave", "[nNF:%1]\nresultado=539\nforjado=100\nforjadosemchave=1\n", "3", "", "", semChave},
  };
  int nNF = 620;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++nNF;
    const qlonglong reg = processarNovaNota(nNF, c.cenario);
    const QVariantMap cab = cabecalho(reg);
    EXPECT_EQ(status(reg), c.status) << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
    const std::string chave = cab.value("CHAVE_NFE").toString().toStdString();
    ASSERT_EQ(chave.size(), 44u);
    // 999999999999999 is the protocol number by which this test recognises the injected protocol.
    // It may appear neither in the header nor, below, in a recipient file.
    EXPECT_NE(cab.value("PROTOCOLO").toString(), "999999999999999");
    const fs::path pasta = agente().home() / "XmlDestinatario";
    // Both kinds of file are looked for on every row. The comparison is true for the expected
    // suffix only, and with an empty expectation for neither, so an unexpected file fails as
    // surely as a missing one. No file may appear under the injected protocol's key either.
    for (const char* sufixo : {"-nfe.xml", "-den.xml"}) {
      const fs::path arquivo = pasta / (chave + sufixo);
      EXPECT_EQ(fs::exists(arquivo), c.arquivo == sufixo) << arquivo;
      if (fs::exists(arquivo)) {
        EXPECT_EQ(fb::readFile(arquivo).find("999999999999999"), std::string::npos);
      }
      EXPECT_FALSE(fs::exists(pasta / (outra + sufixo)));
    }
    // A row with an expected log entry is one whose reply was accepted and evaluated. It ends
    // here, since the checks after it count refused tries.
    if (!c.registro.isEmpty()) {
      EXPECT_TRUE(logs(reg).contains(c.registro)) << logs(reg).join("|").toStdString();
      EXPECT_FALSE(logs(reg).contains("ERRO")) << mensagens(reg).join("|").toStdString();
      continue;
    }
    // Refused: five tries, each saying why, and the note left to the instability queue.
    const auto tentativas = agente()->Servidor.consultar(
        "SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'PROCESSANDO NO SEFAZ'", {reg});
    ASSERT_EQ(tentativas.linhas.size(), 5u);
    // The key goes in only where the text has a marker. arg() on a text without one would change
    // nothing and make Qt print a warning.
    const QString recusa = c.recusa.contains("%1") ? c.recusa.arg(QString::fromStdString(chave)) : c.recusa;
    for (const auto& r : tentativas.linhas)
      EXPECT_TRUE(r.value(0).toString().contains(recusa))
          << r.value(0).toString().toStdString();
    EXPECT_EQ(instaveis(), QStringList{"ERRO"});
    EXPECT_FALSE(logs(reg).contains("NF-e AUTORIZADA DENEGADA"));
  }
}

// Replies holding, beside what the authority gave the note, a status, a reason, a receipt or a key
// it did not give it: in a comment, a CDATA section, at another level of the reply, or the whole
// reply written with a prefix. The note ends as the undisturbed reply ends it: authorised with the
// receipt, protocol and recipient XML the authority gave it, or failed with the reason its own
// protocol (else the lot) gives.
TEST_F(ProcessarNFeTest, SoOQueARespostaDaANotaDecideEEGravado) {
  struct Caso {
    const char* nome;
    std::string cenario;  // %1 the note's number, %2 the key of the first note (authorised)
    QString status;
    bool enviado;         // an "XML ENVIADO" row
    QString motivo;       // failed: what the inconsistency row says
    bool destinatario;    // authorised: its recipient XML, and the protocol read from it
  };
  // The reason given to a refused lot. It is joined to the envio section of the scenario below,
  // and the failed note's message has to quote it word for word.
  const std::string recusa = "motivo=Rejeição: lote recusado pelo teste\n";
  // In each scenario enxerto is the text slipped into the reply and enxertoantes the text it is
  // put in front of, so the decoy comes before the genuine value. The first row has no decoy and
  // gives the ending the others are measured by. The refused send is the one row without an "XML
  // ENVIADO" entry: its 103 and receipt exist only inside a comment.
  const std::vector<Caso> casos = {
      {"sem disfarce", "", "4", true, "", true},
      {"302 num comentário",
       "[servico:recibo]\nenxerto=<!-- <cStat>302</cStat><xMotivo>Uso Denegado</xMotivo> -->\nenxertoantes=<protNFe\n", "4",
       true, "", true},
      {"302 num CDATA", "[servico:recibo]\nenxerto=<![CDATA[<cStat>302</cStat>]]>\nenxertoantes=<protNFe\n", "4", true, "",
       true},
      {"302 em outro nível",
       "[servico:recibo]\nenxerto=<infRec><cStat>302</cStat><xMotivo>Uso Denegado</xMotivo></infRec>\n"
       "enxertoantes=<protNFe\n",
       "4", true, "", true},
      {"lote em processamento num comentário",
       "[servico:recibo]\nenxerto=<!-- <xMotivo>Lote em processamento</xMotivo> -->\nenxertoantes=<protNFe\n", "4", true,
       "", true},
      {"chave de outra nota num comentário", "[servico:recibo]\nenxerto=<!-- <chNFe>%2</chNFe> -->\nenxertoantes=<protNFe\n",
       "4", true, "", true},
      {"autorização num comentário de uma rejeitada",
       "[nNF:%1]\nresultado=539\nmotivo=Rejeição: CNPJ do destinatário inválido\n[servico:recibo]\n"
       "enxerto=<!-- <cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo> -->\nenxertoantes=<protNFe\n",
       "3", true, "NF-e INCONSISTENTE: Rejeição: CNPJ do destinatário inválido", false},
      {"recibo de outro lote num comentário do envio",
       "[servico:envio]\nenxerto=<!-- <infRec><nRec>351000000000999</nRec></infRec> -->\nenxertoantes=<infRec\n", "4",
       true, "", true},
      {"lote recebido num comentário de um envio recusado",
       "[servico:envio]\nretorno=999\n" + recusa +
           "enxerto=<!-- <cStat>103</cStat><infRec><nRec>351000000000998</nRec></infRec> -->\nenxertoantes=<cStat>\n",
       "3", false, "NF-e INCONSISTENTE: Rejeição: lote recusado pelo teste", false},
      {"recibo de outro lote num comentário da consulta pela chave",
       "[nNF:%1]\nresultado=204\n[servico:consulta]\nenxerto=<!-- <nRec>351000000000997</nRec> -->\nenxertoantes=<cStat>\n",
       "4", true, "", true},
      // The component makes no recipient XML of a reply written with a prefix; the note stays
      // authorised all the same.
      {"prefixo", "[servico:recibo]\nprefixo=n\n", "4", true, "", false},
  };
  // The key of the first row's note, which the later rows can quote as another note's key. The
  // undisturbed row must therefore stay first in the table, so that this is the key of a note
  // really authorised.
  QString primeira;
  int nNF = 1801;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // %2 has to be replaced before the scenario is handed on, because arg() there fills the lowest
    // marker present. In the row that holds %2 alone, the note's number would otherwise land in
    // place of the key.
    const qlonglong reg = processarNovaNota(nNF++, QString::fromStdString(c.cenario).replace("%2", primeira).toStdString());
    const QVariantMap cab = cabecalho(reg);
    const QString chave = cab.value("CHAVE_NFE").toString();
    ASSERT_EQ(chave.size(), 44);
    if (primeira.isEmpty()) primeira = chave;
    EXPECT_EQ(status(reg), c.status) << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
    EXPECT_EQ(logs(reg).contains("XML ENVIADO"), c.enviado) << logs(reg).join("|").toStdString();
    // An empty queue is demanded only of rows that expect a recipient XML. The failed rows and the
    // one written with a prefix may leave a record there.
    EXPECT_TRUE(instaveis().isEmpty() || !c.destinatario) << instaveis().join("|").toStdString();
    if (c.status != "4") {
      EXPECT_FALSE(logs(reg).contains("NF-e AUTORIZADA"));
      // contains() on a list compares whole entries, so the reason has to be the complete message,
      // with nothing from the decoy added to it.
      EXPECT_TRUE(mensagens(reg).contains(c.motivo)) << mensagens(reg).join("|").toStdString();
      EXPECT_NE(cab.value("RECIBO").toString(), "351000000000998");
      continue;
    }
    EXPECT_TRUE(logs(reg).contains("NF-e AUTORIZADA")) << logs(reg).join("|").toStdString();
    // The receipt and protocol the authority gave this note.
    const auto nota =
        authsim::SimStore((agente().home() / "sim" / "estado.db").string()).note(chave.toStdString());
    ASSERT_TRUE(nota.has_value());
    EXPECT_EQ(cab.value("RECIBO").toString().toStdString(), nota->nRec);
    // The protocol is read from the recipient XML. Where none is made, as with the prefixed reply,
    // the receipt above is the last thing that can be compared.
    if (!c.destinatario) continue;
    EXPECT_EQ(cab.value("PROTOCOLO").toString().toStdString(), nota->nProt);
    const db::Resultado destinatario = agente()->Servidor.consultar(
        "SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'XML DO DESTINATARIO'", {reg});
    ASSERT_EQ(destinatario.linhas.size(), 1u) << logs(reg).join("|").toStdString();
    // The Id attribute of infNFe is "NFe" followed by the key, so finding it with this note's key
    // shows that the stored document is the note's own.
    EXPECT_TRUE(destinatario.linhas.front().value(0).toString().contains("Id=\"NFe" + chave + "\""));
  }
}

// A contingency note takes two commands. The first builds and signs it and keeps the XML without
// sending anything, which ends in "11" and is closed as a success. The second finds the same note
// in "11" and sends it to the authority, where it ends like a normal one.
TEST_F(ProcessarNFeTest, ContingenciaFsdaGuardaOXmlEDepoisEnviaComoNormal) {
  const qlonglong reg = inserirNota(401, "5");
  // The layout asks for the moment the contingency began and a justification when the emission
  // type is not the normal one, so the test fills both columns before the first command.
  agente()->Servidor.executar("UPDATE NFE_CABECALHO SET XML_dhCont_B28 = ?, XML_xJust_B29 = ? WHERE REGISTRO_NFE = ?",
                       {dataHoraBrasilia(600), "Falha de comunicacao com a SEFAZ autorizadora", reg});
  processar(reg);
  QVariantMap cab = cabecalho(reg);
  ASSERT_EQ(status(reg), "11") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  EXPECT_EQ(cab.value("STATUS_CONTINGENCIA").toString(), "11");
  const QString xml = cab.value("XML_CONTINGENCIA").toString();
  EXPECT_TRUE(xml.contains("<Signature"));
  const QString chave = cab.value("CHAVE_NFE").toString();
  EXPECT_TRUE(fs::exists(agente().home() / "XmlDestinatario" / (chave.toStdString() + "-fsda.XML")));
  // The absence of "XML ENVIADO" is the point: the signed XML is kept in the header and in the
  // -fsda.XML file, and the authority has not seen it yet.
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML CONTINGENCIA"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_NFE"}));

  // Nothing is changed in the header between the two commands, so "11" by itself has to be enough
  // for the note to be picked up again.
  processar(reg);
  EXPECT_EQ(status(reg), "4") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  EXPECT_TRUE(logs(reg).contains("XML DO DESTINATARIO"));
}

TEST_F(ProcessarNFeTest, FalhasDeMontagemTerminamEmTres) {
  {
    SCOPED_TRACE("onze observações");
    const qlonglong reg = inserirNota(501);
    // The inserted note already brings one observation, so ten more make eleven, one over the
    // limit of ten that the message states.
    for (int i = 0; i < 10; ++i)
      agente()->Servidor.executar("INSERT INTO NFE_OBSCONTRIBUINTES (REGISTRO_NFE, XML_xCampo_Z05, XML_xTexto_Z06) VALUES (?, 'C', 'T')",
                           {reg});
    processar(reg);
    EXPECT_EQ(status(reg), "3");
    // The whole list is compared: one message, with its text exactly as written, the space at its
    // end included.
    EXPECT_EQ(mensagens(reg), QStringList({"Erro na Montagem do XML Observação Livre Contribuinte ultrapassou 10 ocorrencias "}));
    EXPECT_EQ(finais(reg), QStringList({"ERRO_PROCESSAR_NFE"}));
  }
  {
    SCOPED_TRACE("coluna XML_ desconhecida");
    // Header columns whose names start with XML_ feed the document. One that matches no field must
    // stop the build with a message naming it, so that a value the ERP filled in is not left out
    // in silence.
    agente()->Servidor.executar("ALTER TABLE NFE_CABECALHO ADD COLUMN XML_naoExiste_Z99 VARCHAR(10)");
    const qlonglong reg = inserirNota(502);
    agente()->Servidor.executar("UPDATE NFE_CABECALHO SET XML_naoExiste_Z99 = 'X' WHERE REGISTRO_NFE = ?", {reg});
    processar(reg);
    EXPECT_EQ(status(reg), "3");
    ASSERT_EQ(mensagens(reg).size(), 1);
    EXPECT_TRUE(mensagens(reg)[0].contains("naoExiste_Z99")) << mensagens(reg)[0].toStdString();
    // A contingency note that fails before it is signed has no XML to keep: "3", closed as an error.
    const qlonglong fsda = inserirNota(503, "5");
    agente()->Servidor.executar("UPDATE NFE_CABECALHO SET XML_naoExiste_Z99 = 'X' WHERE REGISTRO_NFE = ?", {fsda});
    processar(fsda);
    EXPECT_EQ(status(fsda), "3");
    EXPECT_EQ(finais(fsda), QStringList({"ERRO_PROCESSAR_NFE"}));
  }
}

// Resuming: a note with a receipt is only queried; a note asked to recover its recipient XML
// rebuilds it from the earliest sent batch and the query's reply, unless the digests differ.
TEST_F(ProcessarNFeTest, RetomadasPorReciboEPorRecuperacaoDoXmlDestinatario) {
  {
    SCOPED_TRACE("recibo");
    // Five "in processing" replies use up the first command's tries. The note then fails with a
    // receipt already stored, which is the state the resume starts from.
    cenario("[nNF:1101]\nprocessando=5\n");
    const qlonglong reg = inserirNota(1101);
    processar(reg);
    ASSERT_EQ(status(reg), "3");
    ASSERT_EQ(cabecalho(reg).value("RECIBO").toString().size(), 15);
    // A note is taken up in status 2 or 11, so one that ended in "3" has to be put back, here in
    // the ERP's place. The receipt stays in the header and is what turns the second command into a
    // query.
    agente()->Servidor.executar("UPDATE NFE_CABECALHO SET STATUS = 2 WHERE REGISTRO_NFE = ?", {reg});
    processar(reg);
    EXPECT_EQ(status(reg), "4") << logs(reg).join("|").toStdString();
    EXPECT_EQ(logs(reg).count("XML ENVIADO"), 1);  // not sent again
  }
  const qlonglong reg = inserirNota(1102);
  processar(reg);
  ASSERT_EQ(status(reg), "4");
  const QString chave = cabecalho(reg).value("CHAVE_NFE").toString();
  const fs::path destino = agente().home() / "XmlDestinatario";
  // Puts an authorised note back for recovery. The folder is emptied first, so a file found
  // afterwards can only come from this run and not from the first authorisation. The note is sent
  // back in status 2, asking for its recipient XML and for the query by key.
  auto recuperar = [&] {
    for (const auto& e : fs::directory_iterator(destino)) fs::remove(e.path());
    agente()->Servidor.executar(
        "UPDATE NFE_CABECALHO SET STATUS = 2, RECUPERA_XML_DESTINATARIO = 1, CONSULTA_NFE_CHAVE = 1 WHERE REGISTRO_NFE = ?",
        {reg});
    processar(reg);
  };
  {
    SCOPED_TRACE("reconstruído dos logs");
    recuperar();
    EXPECT_EQ(status(reg), "4");
    // The sent batch is found again as a file in the NFe log folder, under the note's key: the
    // recovery needs the signed note from it to join to the protocol of the query's reply.
    EXPECT_TRUE(fs::exists(agente().home() / "NFE" / "log" / (chave.toStdString() + "-env-lot.xml")));
    const fs::path arquivo = destino / (chave.toStdString() + "-nfe.xml");
    ASSERT_TRUE(fs::exists(arquivo)) << mensagens(reg).join("|").toStdString();
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfe/PL_009_V4/procNFe_v4.00.xsd");
    EXPECT_TRUE(esquema->validate(fb::xml::Document::parse(fb::readFile(arquivo))).empty());
    const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                         "--id-attr:Id", "infNFe", arquivo.string()});
    EXPECT_EQ(rc, 0) << saida;
    // One row from the first authorisation and one from the recovery, which adds a row and does
    // not replace the earlier one.
    EXPECT_EQ(logs(reg).count("XML DO DESTINATARIO"), 2);
  }
  {
    SCOPED_TRACE("outro DigestValue");
    // Puts "AAAA" in front of the digest in the stored batch, while the authority's protocol keeps
    // the digest of the note it authorised. The two no longer match, so joining them would yield a
    // recipient XML whose protocol belongs to another content.
    agente()->Servidor.executar(
        "UPDATE NFE_LOG SET CONTEUDO_ENVIO = REPLACE(CONTEUDO_ENVIO, '<DigestValue>', '<DigestValue>AAAA') "
        "WHERE REGISTRO_NFE = ? AND STATUS = 'XML ENVIADO'",
        {reg});
    recuperar();
    // The authorisation itself is not in doubt, so the note stays "4". What is missing is told in
    // other ways: no file, a message, and a queue record of the kind "XML DESTINATARIO".
    EXPECT_EQ(status(reg), "4");
    EXPECT_FALSE(fs::exists(destino / (chave.toStdString() + "-nfe.xml")));
    EXPECT_TRUE(mensagens(reg).contains("NF-e AUTORIZADA POREM NAO OBTEVE O XML DESTINATARIO PARA IMPRESSAO."))
        << mensagens(reg).join("|").toStdString();
    EXPECT_TRUE(instaveis().contains("XML DESTINATARIO")) << instaveis().join("|").toStdString();
  }
}

// A DPEC note (type 4) of the layout 4.00 is registered at the contingency service and ends "11":
// no recipient XML, its registration kept.
TEST_F(ProcessarNFeTest, NotaDpecRegistradaTerminaEmOnzeSemXmlDestinatario) {
  const qlonglong reg = inserirNota(1201, "4");
  agente()->Servidor.executar(
      "UPDATE NFE_CABECALHO SET XML_dhCont_B28 = ?, XML_xJust_B29 = ? WHERE REGISTRO_NFE = ?",
      {dataHoraBrasilia(600), "Falha de comunicacao com a SEFAZ autorizadora", reg});
  processar(reg);
  const QVariantMap cab = cabecalho(reg);
  EXPECT_EQ(status(reg), "11") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString()
                               << "\n" << agente().tela().toStdString();
  EXPECT_FALSE(logs(reg).contains("XML DO DESTINATARIO"));
  // The DPEC walk has two signatures, the note's and then that of the DPEC made from it, and the
  // send is logged as "XML ENVIADO DPEC". The last row says authorised although the status is
  // "11": what was accepted is the registration, not yet the note.
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML DPEC MONTADO", "XML DPEC ASSINADA",
                                     "XML ENVIADO DPEC", "NF-e AUTORIZADA"}));
  EXPECT_EQ(cab.value("STATUS_CONTINGENCIA").toString(), "11");
  EXPECT_TRUE(cab.value("XML_CONTINGENCIA").toString().contains("<Signature"));
  const std::string chave = cab.value("CHAVE_NFE").toString().toStdString();
  EXPECT_TRUE(fs::exists(agente().home() / "XmlDestinatario" / (chave + "-DPEC.XML")));
  EXPECT_FALSE(fs::exists(agente().home() / "XmlDestinatario" / (chave + "-nfe.xml")));
  // The registration's number and date stay in the workflow's own fields after the command, and
  // are read from there, not from the header.
  EXPECT_EQ(fluxo->NumeroRegistroDPEC.size(), 15);
  EXPECT_FALSE(fluxo->DataRegistroDPEC.isEmpty());
  EXPECT_EQ(cab.value("CHAVE_NFE").toString().size(), 44);
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_NFE"}));
  EXPECT_TRUE(cab.value("XML_CONTINGENCIA").toString().contains("versao=\"4.00\""));
  // The DPEC set-up: the note's own layout and manual, the servers files the component and the
  // stand-in name.
  EXPECT_EQ(agente()->qbkNFeDataSets1->GetVersaoEsquema(), fb::nfe::pl_009);
  EXPECT_EQ(agente()->qbkNFe1->VersaoManual(), fb::nfe::vm60);
  EXPECT_EQ(agente()->qbkNFeDPEC1->VersaoManual(), fb::nfe::vm60);
  EXPECT_TRUE(agente()->qbkNFeDPEC1->ArquivoServidoresProd().ends_with("nfeServidoresProdDPEC.ini"));
  EXPECT_TRUE(agente()->qbkNFeDPEC1->ArquivoServidoresHom().ends_with("nfeServidoresHomDPEC.ini"));
}

// The SCAN contingency (type 3) is refused before the note is built or signed, naming it.
TEST_F(ProcessarNFeTest, TipoDeEmissaoTresRecusadoAntesDeAssinar) {
  const qlonglong reg = inserirNota(1202, "3");
  processar(reg);
  EXPECT_EQ(status(reg), "3");
  // There is no "XML GERADO" row, so the refusal came before the build. The empty key below shows
  // the same in the header.
  EXPECT_EQ(logs(reg), QStringList({"ERRO", "MENSAGEM"}));
  EXPECT_TRUE(mensagens(reg).join("|").contains("Tipo de Emissão 3 (SCAN) não suportado")) << mensagens(reg).join("|").toStdString();
  EXPECT_EQ(finais(reg), QStringList({"ERRO_PROCESSAR_NFE"}));
  EXPECT_TRUE(cabecalho(reg).value("CHAVE_NFE").toString().isEmpty());
}

// The component set-up's choices, read back from the components after each call.
TEST_F(ProcessarNFeTest, ConfiguracaoDoComponentePorEmpresa) {
  // These checks call the set-up directly, without a note. The same component is configured again
  // and again, so each block also shows whether something of the previous call remains.
  ContextoComando c;
  const QString cnpj = QString(testpki::kCnpjEmpresa);
  fb::nfe::TqbkNFe& nfe = *agente()->qbkNFe1;
  {
    SCOPED_TRACE("tipo 6 e depois tipo 2");
    // The third argument is the emission type. The order matters: type 2 is called right after
    // type 6 and must find the component still in the SVC-AN mode, and type 1 must bring it back
    // to normal instead of leaving the contingency on for the next note.
    fluxo->ConfigurarNFe(c, 1, 6, "NFE", "1", "1", cnpj);
    EXPECT_EQ(nfe.ModoOperacao, fb::nfe::moSVCAN);
    fluxo->ConfigurarNFe(c, 1, 2, "NFE", "1", "1", cnpj);
    EXPECT_EQ(nfe.ModoOperacao, fb::nfe::moSVCAN);
    fluxo->ConfigurarNFe(c, 1, 1, "NFE", "1", "1", cnpj);
    EXPECT_EQ(nfe.ModoOperacao, fb::nfe::moNormal);
  }
  {
    SCOPED_TRACE("cópias");
    struct Caso { int vias, setting, copias; };
    // The copies asked for by the command win when there are several: 3 against a setting of 1
    // gives 3. With 0 or 1 asked for, the setting of 2 applies.
    for (const Caso& k : {Caso{3, 1, 3}, Caso{0, 2, 2}, Caso{1, 2, 2}}) {
      agente()->cxSpinEdit1->setValue(k.setting);
      agente()->Processador->QuantidadeVias = k.vias;
      fluxo->ConfigurarNFe(c, 1, 1, "NFE", "1", "1", cnpj);
      EXPECT_EQ(nfe.DanfeSettings().QtdeCopias, k.copias) << k.vias << " " << k.setting;
    }
    // Both values are read again by each later set-up, so they go back to a neutral state before
    // the next block.
    agente()->Processador->QuantidadeVias = 0;
    agente()->cxSpinEdit1->setValue(1);
  }
  {
    SCOPED_TRACE("modelos");
    const fs::path gabaritos = agente().home() / "Gabaritos";
    // The special templates are looked for in the folder of the configured one: with code "2" and
    // Padrao.rtm configured, RetratoMedicamento.rtm of the same folder is used. The unknown code
    // "X" falls back to the configured file itself, and the processor's ArquivoModelo follows that
    // choice.
    agente()->Edit16->setText(QString::fromStdString((gabaritos / "Padrao.rtm").string()));
    fluxo->ConfigurarNFe(c, 1, 1, "NFE", "2", "1", cnpj);
    EXPECT_EQ(nfe.DanfeSettings().ModeloRetrato, (gabaritos / "RetratoMedicamento.rtm").string());
    fluxo->ConfigurarNFe(c, 1, 1, "NFE", "X", "1", cnpj);
    EXPECT_EQ(nfe.DanfeSettings().ModeloRetrato, (gabaritos / "Padrao.rtm").string());
    EXPECT_EQ(agente()->Processador->ArquivoModelo, QString::fromStdString((gabaritos / "Padrao.rtm").string()));
    agente()->Edit16->setText("");
  }
  {
    SCOPED_TRACE("carta de correção");
    // The settings of the note and of the correction letter are given opposite values (a logo
    // against none, validation on against off). If one document read the other's settings, the
    // checks after each call would show it.
    agente()->Edit17->setText("logo-nfe.png");
    agente()->Edit22->setText("");
    agente()->CheckBox4->setChecked(true);
    agente()->CheckBox9->setChecked(false);
    fluxo->ConfigurarNFe(c, 1, 1, "NFE", "1", "1", cnpj);
    EXPECT_EQ(nfe.DanfeSettings().LogotipoEmitente, "logo-nfe.png");
    EXPECT_TRUE(nfe.ValidarEsquemaAntesEnvio);
    fluxo->ConfigurarNFe(c, 1, 1, "CCE", "1", "1", cnpj);
    EXPECT_EQ(nfe.DanfeSettings().LogotipoEmitente, "");  // the CC-e's logo setting, even empty
    EXPECT_FALSE(nfe.ValidarEsquemaAntesEnvio);
    agente()->Edit17->setText("");
  }
}

// Without the protocol columns in the ERP's header the note is still authorised; only the
// protocol is not written.
TEST_F(ProcessarNFeTest, SemAsColunasDoProtocoloANotaTerminaAutorizada) {
  // Only the time column is dropped, yet the protocol and the date stay empty as well: the three
  // are written together or not at all. The failed write must not reach the status, and the key is
  // still recorded.
  agente()->Servidor.executar("ALTER TABLE NFE_CABECALHO DROP COLUMN HORA_RECEBIMENTO");
  const qlonglong reg = inserirNota(1301);
  processar(reg);
  EXPECT_EQ(status(reg), "4") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  const QVariantMap cab = cabecalho(reg);
  EXPECT_TRUE(cab.value("PROTOCOLO").toString().isEmpty());
  EXPECT_TRUE(cab.value("DATA_RECEBIMENTO").toString().isEmpty());
  EXPECT_EQ(cab.value("CHAVE_NFE").toString().size(), 44);
}

// A certificate that is missing or expired is a matter of the installation, not of the note. The
// note therefore stays in "2" with no closing call to the ERP, and can be issued once the
// certificate is put right.
TEST_F(ProcessarNFeTest, SemCertificadoOuComCertificadoVencidoNaoHaStatusFinal) {
  agente()->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = NULL WHERE EMPRESA_USUARIA = 1");
  qlonglong reg = inserirNota(601);
  processar(reg);
  EXPECT_EQ(status(reg), "2");
  EXPECT_TRUE(finais(reg).isEmpty());
  EXPECT_TRUE(agente()->RoboAtivo);  // the robot stays on: its reconnection still runs

  // The certificate is found by name in the store, but its validity is over. Unlike the case
  // before, the log is also checked here, and it must hold an "ERRO" row.
  agente()->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1",
                       {QString("EMPRESA VENCIDA LTDA:11222333000181")});
  reg = inserirNota(602);
  processar(reg);
  EXPECT_EQ(status(reg), "2") << mensagens(reg).join("|").toStdString();
  EXPECT_TRUE(finais(reg).isEmpty());
  EXPECT_TRUE(logs(reg).contains("ERRO"));
  EXPECT_TRUE(agente()->RoboAtivo);
}

TEST_F(ProcessarNFeTest, GravacaoFinalQueFalhaCincoVezesDevolveOComandoEORetornoEscreveOResultado) {
  int falhas = 0;
  // Replaces the function through which the final header write goes, so that the walk runs as
  // usual, authorisation included, and only the write-back fails. The counter shows how often it
  // was tried.
  fluxo->gravarCabecalho = [&](const QString&, const QVariantList&) {
    ++falhas;
    throw db::ErroBanco("database is locked");
  };
  const qlonglong reg = inserirNota(701);
  processar(reg);
  EXPECT_EQ(falhas, 5);
  // After the fifth failure the command asks to be run again. The ERP still sees "2" and gets no
  // closing call, so it is not told of a result that its own table does not hold.
  EXPECT_EQ(agente()->Processador->ReprocessarComando, 1);
  EXPECT_EQ(status(reg), "2");
  EXPECT_TRUE(finais(reg).isEmpty());

  // With the real write back in place, the second command has to bring the header to the
  // authorised state and close the note once. The single entry in the closing list shows that the
  // failed attempt left none behind.
  fluxo->gravarCabecalho = [&](const QString& sql, const QVariantList& p) { agente()->Servidor.executar(sql, p); };
  processar(reg);
  EXPECT_EQ(status(reg), "4") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  EXPECT_EQ(cabecalho(reg).value("CHAVE_NFE").toString().size(), 44);
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_NFE"}));
}

TEST_F(ProcessarNFeTest, LinhaPresaPeloErpPedeNovaTentativaSemEscreverNada) {
  const qlonglong reg = inserirNota(801);
  // An empty result stands for a header row that cannot be read because the ERP holds it. The
  // command must ask to be repeated and write nothing, not even a log row, since it has not taken
  // the note up.
  fluxo->lerCabecalho = [](const QString&, const QVariantList&) { return db::Resultado{}; };
  processar(reg);
  EXPECT_EQ(agente()->Processador->ReprocessarComando, 1);
  EXPECT_TRUE(logs(reg).isEmpty());
  // A note already authorised (no row in 2 or 11) leaves no trace either.
  fluxo->lerCabecalho = [&](const QString& sql, const QVariantList& p) { return agente()->Servidor.consultar(sql, p); };
  agente()->Servidor.executar("UPDATE NFE_CABECALHO SET STATUS = 4 WHERE REGISTRO_NFE = ?", {reg});
  processar(reg);
  // The logs are as empty as before, but the flag tells the cases apart: 1 when the row was held,
  // 0 when the note is already settled and a repeat would serve nothing.
  EXPECT_EQ(agente()->Processador->ReprocessarComando, 0);
  EXPECT_TRUE(logs(reg).isEmpty());
}

// ----------------------------------------------------------------------------- GNRE

namespace {

// Adds to the note's environment what a guide needs: the service addresses, the company's
// certificate for GNRE and a short wait between queries. A guide has a table and a log of its own,
// while its closing call is recorded in the same table as the notes'.
class GnreTest : public ProcessarNFeTest {
 protected:
  void SetUp() override {
    ProcessarNFeTest::SetUp();
    fb::appendFile(agente().home() / "Configuracao.ini", "\r\n" + fb::readFile(sim->serversDir() / "gnre.ini"));
    agente()->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO_GNRE = ? WHERE EMPRESA_USUARIA = 1",
                         {QString(testpki::kNomeEmpresa)});
    // One millisecond between two queries, so that the scenarios with several "in processing"
    // replies do not make the tests wait.
    fluxo->gnre->pausaConsultaMs = 1;
  }
  // Inserts a guide ready to be processed (STATUS 2) and returns its record number. Without an
  // argument the note's column is NULL and the guide stands by itself. The query is stored as a
  // template: @ambiente and @numeroRecibo have to be filled in later, because the receipt is known
  // only after the lot was sent.
  qlonglong inserirGuia(const QVariant& registroNfe = QVariant()) {
    return agente()->Servidor
        .inserir("INSERT INTO NFE_GNRE (REGISTRO_NFE, STATUS, EMPRESA, XML_ENVIO, XML_CONSULTA_SCRIPT) VALUES (?, 2, 1, ?, ?)",
                 {registroNfe,
                  "<TLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\" versao=\"2.00\"><guias><TDadosGNRE versao=\"2.00\">"
                  "<ufFavorecida>RJ</ufFavorecida><tipoGnre>0</tipoGnre></TDadosGNRE></guias></TLote_GNRE>",
                  "<TConsLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>@ambiente</ambiente>"
                  "<numeroRecibo>@numeroRecibo</numeroRecibo></TConsLote_GNRE>"})
        .toLongLong();
  }
  QStringList logsGuia(qlonglong g) {
    QStringList l;
    for (const auto& r : agente()->Servidor
                             .consultar("SELECT STATUS FROM NFE_GNRE_LOG WHERE REGISTRO_NFE_GNRE = ? ORDER BY REGISTRO_GNRE_ERRO",
                                        {g})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }
  // The status as text and the receipt, the two values that decide how a guide goes on: in "2"
  // with a receipt it is only queried, in "2" without one it is sent as a new lot.
  QVariantMap guia(qlonglong g) {
    db::Resultado r = agente()->Servidor.consultar("SELECT STATUS, RECIBO FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", {g});
    return {{"STATUS", db::textoNumero(r.valor(0, "STATUS"))}, {"RECIBO", r.valor(0, "RECIBO").toString()}};
  }
};

}  // namespace

// Each "in processing" reply leaves a row of its own, so two of them stand between the send and
// the authorisation. The guide is closed once, after the last.
TEST_F(GnreTest, LoteEmProcessamentoDuasVezesDepoisProcessado) {
  cenario("[servico:gnre]\nprocessando=2\n");
  const qlonglong g = inserirGuia();
  agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
  EXPECT_EQ(guia(g).value("STATUS").toString(), "4") << logsGuia(g).join("|").toStdString() << agente().tela().toStdString();
  EXPECT_EQ(guia(g).value("RECIBO").toString().size(), 10);
  EXPECT_EQ(logsGuia(g), QStringList({"GNRE Enviada", "GNRE EM PROCESSAMENTO", "GNRE EM PROCESSAMENTO", "GNRE AUTORIZADA"}));
  EXPECT_EQ(finais(g), QStringList({"PROCESSAR_GNRE"}));
}

TEST_F(GnreTest, NoLimiteFicaPendenteComReciboEDepoisSoEConsultada) {
  cenario("[servico:gnre]\nprocessando=3\n");
  // Two queries per command against three "in processing" replies. The first command uses up two
  // and leaves the guide in "2" with its receipt and no closing call. The second meets the third
  // such reply, gets the result on its next query and so ends within the same limit.
  fluxo->gnre->limiteConsultas = 2;
  const qlonglong g = inserirGuia();
  agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
  EXPECT_EQ(guia(g).value("STATUS").toString(), "2");
  const QString recibo = guia(g).value("RECIBO").toString();
  EXPECT_EQ(recibo.size(), 10);
  EXPECT_TRUE(finais(g).isEmpty());

  agente()->Processador->ProcessarComando("CONSULTAR_GNRE", g);
  EXPECT_EQ(guia(g).value("STATUS").toString(), "4");
  EXPECT_EQ(guia(g).value("RECIBO").toString(), recibo);
  EXPECT_EQ(logsGuia(g).count("GNRE Enviada"), 1);  // sent once, then only queried
  EXPECT_EQ(finais(g), QStringList({"CONSULTAR_GNRE"}));
}

// The lot is refused at the reception, so there is no "GNRE Enviada" row and nothing to query. The
// service's own description is kept in DescricaoInconsistencia, and the guide is closed as an
// error.
TEST_F(GnreTest, EnvioInconsistenteTerminaEmTres) {
  cenario("[servico:gnre]\nretorno=inconsistente\n");
  const qlonglong g = inserirGuia();
  agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
  EXPECT_EQ(guia(g).value("STATUS").toString(), "3");
  EXPECT_EQ(logsGuia(g), QStringList({"GNRE INCONSISTENTE"}));
  EXPECT_EQ(fluxo->gnre->DescricaoInconsistencia, "Lote com inconsistência de dados");
  EXPECT_EQ(finais(g), QStringList({"ERRO_PROCESSAR_GNRE"}));
}

// A guide whose lot ended rejected and that the ERP put back (STATUS 2, no receipt) is a new lot:
// the receipt of a lot with a result is never queried again.
TEST_F(GnreTest, GuiaDevolvidaDepoisDoResultadoEnviaOutroLote) {
  cenario("[servico:gnre]\nresultado=rejeitado\n");
  const qlonglong g = inserirGuia();
  agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
  ASSERT_EQ(guia(g).value("STATUS").toString(), "3");
  // The empty scenario takes the rejection away, so the second lot is processed. Clearing the
  // receipt in the statement after it is what makes the guide go out again instead of being
  // queried.
  cenario("");
  agente()->Servidor.executar("UPDATE NFE_GNRE SET STATUS = 2, RECIBO = NULL WHERE REGISTRO_NFE_GNRE = ?", {g});
  agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
  EXPECT_EQ(guia(g).value("STATUS").toString(), "4");
  EXPECT_EQ(logsGuia(g), QStringList({"GNRE Enviada", "GNRE INCONSISTENTE", "GNRE Enviada", "GNRE AUTORIZADA"}));
  EXPECT_EQ(sim->gnreLotes(), 2u);
}

// Replies of the GNRE service holding, beside what it gave the lot, a description or a receipt it
// did not give it: in a comment, a CDATA section, at another level, or the reply written with
// another prefix. The guide ends as the undisturbed reply ends it.
TEST_F(GnreTest, SoOQueARespostaDaAoLoteDecideEEGravado) {
  struct Caso {
    const char* nome;
    std::string cenario;
    QString status;
    QStringList logs;
    QString inconsistencia;  // what the send's failure names
  };
  const QStringList autorizada = {"GNRE Enviada", "GNRE AUTORIZADA"};
  const std::string inconsistente = "[gnre:recepcao]\nretorno=inconsistente\nenxertoem=TRetLote_GNRE\n";
  // Written with the prefix "ns1", the one under which the client hands replies over, so the decoy
  // reads exactly like a genuine success description and can be told apart only by its place in
  // the document.
  const std::string recebido = "<ns1:descricao>Lote recebido com Sucesso</ns1:descricao>";
  // The decoys aim at each decision in turn: received or not at the send, which receipt to keep,
  // processed or rejected, and finished or still in processing. In each row the expected log is
  // that of the genuine content, for example a rejected lot that ends "3" although a comment says
  // it was processed.
  const std::vector<Caso> casos = {
      {"sem disfarce", "", "4", autorizada, ""},
      {"recebido num comentário de um envio inconsistente", inconsistente + "enxerto=<!-- " + recebido + " -->\n", "3",
       {"GNRE INCONSISTENTE"}, "Lote com inconsistência de dados"},
      {"recebido num CDATA", inconsistente + "enxerto=<![CDATA[" + recebido + "]]>\n", "3", {"GNRE INCONSISTENTE"},
       "Lote com inconsistência de dados"},
      {"recebido em outro nível", inconsistente + "enxerto=<ns1:x>" + recebido + "</ns1:x>\n", "3",
       {"GNRE INCONSISTENTE"}, "Lote com inconsistência de dados"},
      {"recibo de outro lote num comentário",
       "[gnre:recepcao]\nenxertoem=TRetLote_GNRE\nenxerto=<!-- <ns1:recibo><ns1:numero>9999999999</ns1:numero>"
       "</ns1:recibo> -->\n",
       "4", autorizada, ""},
      {"recibo de outro lote em outro nível",
       "[gnre:recepcao]\nenxertoem=TRetLote_GNRE\nenxerto=<ns1:x><ns1:recibo><ns1:numero>9999999999</ns1:numero>"
       "</ns1:recibo></ns1:x>\n",
       "4", autorizada, ""},
      {"processado num comentário de um lote rejeitado",
       "[gnre:recepcao]\nresultado=rejeitado\n[gnre:resultado]\nenxertoem=TResultLote_GNRE\n"
       "enxerto=<!-- <ns1:descricao>Lote Processado com sucesso</ns1:descricao> -->\n",
       "3", {"GNRE Enviada", "GNRE INCONSISTENTE"}, ""},
      {"em processamento num comentário de um lote processado",
       "[gnre:resultado]\nenxertoem=TResultLote_GNRE\n"
       "enxerto=<!-- <ns1:situacaoProcess><ns1:descricao>Lote em processamento</ns1:descricao></ns1:situacaoProcess> -->\n",
       "4", autorizada, ""},
      {"prefixo", "[servico:gnre]\nprefixo=g\n", "4", autorizada, ""},
  };
  // With two queries per command, a guide wrongly taken for "in processing" runs out of tries
  // quickly and stays in "2", which the status check catches.
  fluxo->gnre->limiteConsultas = 2;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    cenario(c.cenario);
    const qlonglong g = inserirGuia();
    agente()->Processador->ProcessarComando("PROCESSAR_GNRE", g);
    EXPECT_EQ(guia(g).value("STATUS").toString(), c.status) << logsGuia(g).join("|").toStdString();
    EXPECT_EQ(logsGuia(g), c.logs);
    if (!c.inconsistencia.isEmpty()) EXPECT_EQ(fluxo->gnre->DescricaoInconsistencia, c.inconsistencia);
    if (c.status == "4") {
      EXPECT_EQ(guia(g).value("RECIBO").toString().size(), 10);
      // The decoy receipt has ten digits too, so the length check above would let it through. It
      // has to be ruled out by its value.
      EXPECT_NE(guia(g).value("RECIBO").toString(), "9999999999");
    }
  }
}

// With TRANSMITIR_GNRE set to 'S' a single command issues the note and then its guide. The note is
// closed before the guide is dealt with, so the guide's result, good or bad, has its own closing
// call.
TEST_F(GnreTest, NotaComTransmitirGnreProcessaAGuiaDepoisDoFinalDaNota) {
  const qlonglong reg = inserirNota(901);
  agente()->Servidor.executar("UPDATE NFE_CABECALHO SET TRANSMITIR_GNRE = 'S' WHERE REGISTRO_NFE = ?", {reg});
  const qlonglong g = inserirGuia(reg);
  processar(reg);
  EXPECT_EQ(status(reg), "4");
  EXPECT_EQ(guia(g).value("STATUS").toString(), "4");
  QStringList todos;
  // Read over all documents and in the order of recording, because the point here is which closing
  // came first. The record number is joined to each command to show which document it closed.
  for (const auto& r : agente()->Servidor.consultar("SELECT COMANDO, REGISTRO_DOCUMENTO FROM DEMO_SP_FINAL_NFE ORDER BY REGISTRO").linhas)
    todos << r.value(0).toString() + "=" + db::textoNumero(r.value(1));
  EXPECT_EQ(todos, QStringList({"PROCESSAR_NFE=" + QString::number(reg), "PROCESSAR_GNRE=" + QString::number(g)}));

  cenario("[servico:gnre]\nretorno=inconsistente\n");
  const qlonglong reg2 = inserirNota(902);
  agente()->Servidor.executar("UPDATE NFE_CABECALHO SET TRANSMITIR_GNRE = 'S' WHERE REGISTRO_NFE = ?", {reg2});
  const qlonglong g2 = inserirGuia(reg2);
  processar(reg2);
  // Notes and guides are numbered in separate tables and can share a number. The filter on the
  // command's ending keeps a note's closing call from being read as the guide's.
  EXPECT_EQ(agente()->Servidor
                .consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO LIKE '%GNRE'",
                           {g2})
                .valor(0, 0)
                .toString(),
            "ERRO_PROCESSAR_GNRE");
}

// A receipt reply past libxml2's 10 MB bound on one node (the stand-in pads it with a comment of
// 11 MB) is read whole: the note ends authorised with its protocol and its proc file, and the
// reply taken out of the envelope keeps everything but the comment. A reply over
// TamanhoMaximoResposta is not taken: the query is left as one without reply, and its log rows say
// why.
TEST_F(ProcessarNFeTest, ReciboDeMaisDeDezMBLidoInteiroEAcimaDoLimiteRecusado) {
  // 11 << 20 is 11,534,336 bytes, put into one comment, so the single node is over the parser's
  // usual bound of 10,000,000.
  cenario("[servico:recibo]\npreenchimento=" + std::to_string(11 << 20) + "\n");
  esperarRespostaGrande();
  const qlonglong reg = inserirNota(1701);
  processar(reg);
  ASSERT_EQ(status(reg), "4") << logs(reg).join("|").toStdString() << "\n" << mensagens(reg).join("|").toStdString();
  const QVariantMap cab = cabecalho(reg);
  EXPECT_EQ(cab.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "NF-e AUTORIZADA", "XML DO DESTINATARIO"}));
  const fs::path proc = agente().home() / "XmlDestinatario" / (cab.value("CHAVE_NFE").toString().toStdString() + "-nfe.xml");
  ASSERT_TRUE(fs::exists(proc));
  EXPECT_EQ(fb::xml::Document::parse(fb::readFile(proc)).root().localName(), "nfeProc");
  // The authorisation's log row keeps the reply as UTF-8 text, its padding comment left out.
  const db::Resultado autorizada = agente()->Servidor.consultar(
      "SELECT typeof(CONTEUDO), CAST(CONTEUDO AS BLOB) FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'NF-e AUTORIZADA'",
      {reg});
  ASSERT_EQ(autorizada.linhas.size(), 1u);
  EXPECT_EQ(autorizada.linhas.front().value(0).toString(), "text");
  // The content is fetched as a BLOB to look at the stored bytes themselves, before any conversion
  // to a string could hide a wrong encoding.
  const QByteArray conteudo = autorizada.linhas.front().value(1).toByteArray();
  EXPECT_TRUE(conteudo.startsWith("<retConsReciNFe") && conteudo.endsWith("</retConsReciNFe>")) << conteudo.left(200).data();
  EXPECT_FALSE(conteudo.contains("<!--"));
  EXPECT_TRUE(conteudo.contains("<chNFe>" + cab.value("CHAVE_NFE").toByteArray() + "</chNFe>"));
  // Decoding replaces invalid sequences by a substitute character, so the bytes come back equal
  // only if they were valid UTF-8 from the start.
  EXPECT_EQ(QString::fromUtf8(conteudo).toUtf8(), conteudo);

  auto s = fb::platform::currentPlatformSettings();
  const auto limite = s.tamanhoMaximoResposta;
  // 8 << 20 is 8,388,608 bytes, below the 11,534,336 of the padding still in force, and it is the
  // figure the refusal has to quote at the end of the test.
  s.tamanhoMaximoResposta = 8 << 20;
  fb::platform::setPlatformSettings(s);
  const qlonglong acima = inserirNota(1702);
  processar(acima);
  // The settings are shared by the whole process. The former limit is put back right after the
  // command and before the checks, so that a check that ends the test early cannot leave the small
  // limit to the tests that follow.
  s.tamanhoMaximoResposta = limite;
  fb::platform::setPlatformSettings(s);
  // Left as a query without reply: the receipt kept, so that the next command only queries it.
  EXPECT_EQ(status(acima), "3");
  EXPECT_EQ(cabecalho(acima).value("RECIBO").toString().size(), 15);
  const db::Resultado r = agente()->Servidor.consultar(
      "SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'PROCESSANDO NO SEFAZ'", {acima});
  // The first row is read next, so an empty result has to end the test here.
  ASSERT_FALSE(r.linhas.empty());
  EXPECT_TRUE(r.linhas.front().value(0).toString().contains("excede o limite de 8388608 bytes (TamanhoMaximoResposta)"))
      << r.linhas.front().value(0).toString().toStdString();
}
