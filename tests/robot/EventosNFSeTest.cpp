// The verbs on an NFS-e already issued, on notes of the demo city issued by PROCESSAR_NFSE against
// the stand-in over HTTPS: the cancellation at the city (both verbs, the city's refusal, a reply
// that settles nothing, a note query failing after the city cancelled), the reprint with its PDF
// stored and the e-mail resend to the SMTP sink; the print on a queue of a private CUPS scheduler;
// what is printed, mailed and stored of a note the city answers among other RPS's notes, and of a
// note whose row refused its outcome; and the NFS-e e-mail through the delivery types that do not
// go through the component.
#include "AmbienteNFSe.h"
#include "ImpressaoNFSeTeste.h"
#include "CaixaSmtp.h"

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfse/ImpressaoNFSe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/PdfBanco.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace robo;
namespace fs = std::filesystem;

namespace {

using nfseimpteste::kSenha;
using nfseimpteste::kUsuario;
constexpr const char* kTomador = "cliente@example.com";

std::string semBrancos(std::string t) {
  std::erase_if(t, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r'; });
  return t;
}

class EventosNFSeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFSe>();
    imp = nfseimpteste::InstalarComEmail(*amb);
    // The city writes its elements with the "ns4" prefix, as the notes the e-mail reads.
    cenario("");
  }
  TFAgente& a() { return *amb->a; }
  db::Conexao& banco() { return a().Servidor; }
  std::string tela() { return amb->a.tela().toStdString(); }
  // The scenario file: the city's prefix and the sections given.
  void cenario(const std::string& mais) {
    amb->cenario("[cidade:DEMOABRASFSP]\nprefixo=ns4\n\n" + mais);
  }
  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / ("caixa" + std::to_string(++caixas)));
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }

  // RPS `numero` issued through PROCESSAR_NFSE (printing and e-mail as the settings are).
  qlonglong emitir(int numero, const QString& impressora = "PDF") {
    const qlonglong reg = amb->inserirNFSe(numero, "DEMOABRASFSP", "A", {{"IMPRESSORA", impressora}});
    amb->processar("PROCESSAR_NFSE", reg);
    EXPECT_EQ(amb->nfs(reg).value("STATUS").toString(), "4") << diagnostico(reg);
    return reg;
  }
  // The screen, the note's log rows and the requests the stand-in received.
  std::string diagnostico(qlonglong reg) {
    std::string t = tela();
    for (const auto& l : amb->logsNFSe(reg))
      t += (l.status + " | " + l.mensagem + " | " + l.conteudo.left(2000) + " | " + l.convertido + "\n").toStdString();
    return t + fb::readFile(amb->a.home() / "sim" / "log" / "requisicoes.log");
  }
  QString numero(qlonglong reg) { return amb->nfs(reg).value("DOCUMENTO").toString().trimmed(); }
  // The CONTEUDO of the note's log row of that status (empty without one).
  QString conteudo(qlonglong reg, const QString& status) {
    for (const auto& l : amb->logsNFSe(reg))
      if (l.status == status) return l.conteudo;
    return {};
  }
  qlonglong pedirCancelamento(qlonglong reg) {
    return banco()
        .inserir("INSERT INTO NFS_CANCELAMENTOS (REGISTRO_NFS, EMPRESA, CHAVE_NFS) VALUES (?, 1, ?)", {reg, numero(reg)})
        .toLongLong();
  }
  QVariantMap cancelamento(qlonglong id) { return amb->linha("NFS_CANCELAMENTOS", "NFS_CANCELAMENTO", id); }
  // The ERP's resend of the note's e-mails to another address, run; its REENVIO_EMAIL.
  qlonglong reenviar(qlonglong reg) {
    const qlonglong id =
        banco()
            .inserir("INSERT INTO NFS_REENVIO_EMAIL (REGISTRO_NFS, EMPRESA, EMAIL) VALUES (?, 1, 'outro@cliente.com.br')", {reg})
            .toLongLong();
    amb->processar("REENVIAREMAIL_NFS", id);
    return id;
  }
  fs::path pdf(qlonglong reg) {
    return amb->a.home() / "PDF" / (QString::number(reg).rightJustified(15, '0') + "-nfs.PDF").toStdString();
  }
  // The names of a received message's attachments, with the files the reader saved.
  std::map<std::string, std::string> anexos(const nlohmann::json& m) {
    std::map<std::string, std::string> r;
    for (const auto& x : m["anexos"]) r[x["nome"]] = x["arquivo"];
    return r;
  }
  // Neither verb of a printed or resent note closes a command or changes the note.
  void semFechamento(const QString& verbo, qlonglong id, qlonglong reg) {
    EXPECT_EQ(amb->finais(verbo, id), 0);
    EXPECT_EQ(amb->finais("ERRO_" + verbo, id), 0);
    EXPECT_EQ(amb->nfs(reg).value("STATUS").toString(), "4");
  }

  std::unique_ptr<AmbienteNFSe> amb;
  std::shared_ptr<TImpressaoNFSe> imp;
  std::unique_ptr<CaixaSmtp> caixa;
  int caixas = 0;
};

}  // namespace

// ----------------------------------------------------------------------------- cancellation

// The city cancels: the row 4 with the cancelled note's XML, its log row, the e-mail of the
// cancelled note and the closing call with the verb; only CANCELAR_NFSE keeps the city's reply.
TEST_F(EventosNFSeTest, TheCityCancelsTheNoteAndTheTakerIsToldByEmail) {
  int rps = 700;
  for (const QString verbo : {"CANCELAR_NFS", "CANCELAR_NFSE"}) {
    SCOPED_TRACE(verbo.toStdString());
    a().CBEmail_NFS->setChecked(false);
    const qlonglong reg = emitir(++rps);
    const QString n = numero(reg);
    ASSERT_FALSE(n.isEmpty()) << tela();
    a().CBEmail_NFS->setChecked(true);
    caixaSmtp();
    const qlonglong id = pedirCancelamento(reg);

    amb->processar(verbo, id);
    const QVariantMap linha = cancelamento(id);
    EXPECT_EQ(db::textoNumero(linha.value("STATUS")), "4") << tela();
    const QString xml = conteudo(reg, "NFS-e CANCELADA");
    EXPECT_TRUE(xml.contains("ns4:NfseCancelamento")) << xml.toStdString();
    EXPECT_EQ(linha.value("RETORNO").toString(), xml);
    EXPECT_EQ(amb->finais(verbo, id), 1);
    EXPECT_EQ(amb->finais("ERRO_" + verbo, id), 0);

    ASSERT_EQ(caixa->recebidas(), 1) << tela();
    const nlohmann::json m = caixa->mensagem(1);
    EXPECT_EQ(m["subject"], "NFSe número " + n.toStdString() + " NFS-e E XML DE CANCELAMENTO DO TOMADOR");
    EXPECT_EQ(m["rcpt"][0], std::string("<") + kTomador + ">");
    EXPECT_NE(std::string(m["body"]).find("NFS-e No. " + n.toStdString() + ", que foi cancelada pelo  prestador"),
              std::string::npos)
        << m.dump();
    const auto arquivos = anexos(m);
    EXPECT_TRUE(arquivos.count(n.toStdString() + "-nfs_canc.PDF")) << m.dump();
    ASSERT_TRUE(arquivos.count(n.toStdString() + "-nfs_canc.XML")) << m.dump();
    EXPECT_EQ(QString::fromStdString(fb::readFile(arquivos.at(n.toStdString() + "-nfs_canc.XML"))), xml);

    // The attachments left the folder once sent.
    for (const char* ext : {".PDF", ".XML"})
      EXPECT_FALSE(fs::exists(amb->a.home() / "PDF" / (n.toStdString() + "-nfs_canc" + ext)));

    const fs::path resposta = amb->a.home() / ("xml_cancelamento" + n.toStdString() + ".xml");
    if (verbo == "CANCELAR_NFSE") {
      ASSERT_TRUE(fs::exists(resposta));
      EXPECT_NE(fb::readFile(resposta).find("Confirmacao"), std::string::npos);
      fs::remove(resposta);
    } else {
      EXPECT_FALSE(fs::exists(resposta));
    }
  }
}

// What the city answered decides the row: a refusal and a reply that settles nothing leave it 3
// with the converted reply and close with "ERRO_"; once the city cancelled, a failing note query
// still leaves it 4 (with the converted reply, as there is no note to keep). A refusal saying the
// note is cancelled already is followed by the note's query: when that does not show the
// cancellation, the row ends 3 with both answers and the screen says why.
TEST_F(EventosNFSeTest, ARefusalOrAnOpenReplyIsAnErrorButACancelledNoteStaysCancelled) {
  struct Caso {
    const char* verbo;
    const char* chave;  // before the note's number
    const char* cenario;
    const char* status;
    const char* convertido;  // in RETORNO
    const char* tela;
    const char* consulta = nullptr;  // the note query's answer after it in RETORNO; null: no query
  } casos[] = {
      {"CANCELAR_NFS", "", "[servico:nfse-cancelamento]\nerros=S15\n", "3", "<Status>ERRO</Status>", nullptr},
      {"CANCELAR_NFSE", "", "[servico:nfse-cancelamento]\nerros=S11\n", "3", "<Status>EM PROCESSAMENTO</Status>",
       nullptr},
      {"CANCELAR_NFS", "", "[servico:nfse-consulta]\nhttp=503\n", "4", "<Status>SUCESSO</Status>",
       "ERRO AO CONSULTAR A NFS-e CANCELADA - ERRO:"},
      // Cancelled, the query answering another note: the row is cancelled, without that note's XML.
      {"CANCELAR_NFS", "", "[servico:nfse-consulta]\nmensagem=COMUNS/nota-cancelada-outro-rps-sem-numero.xml\n", "4",
       "<Status>SUCESSO</Status>", "foi cancelada, mas a consulta da NFS-e trouxe outra NFS-e (RPS 760557 série A tipo 1)"},
      // A key that is no note's: the city refuses it, and its reply file stays in the home.
      {"CANCELAR_NFSE", "../", "", "3", "<Status>ERRO</Status>", nullptr},
      // "Already cancelled" (the ABRASF code) of a note the query shows in force.
      {"CANCELAR_NFS", "", "[servico:nfse-cancelamento]\nerros=E79\n", "3", "<Motivo>E79 - ",
       "mas a consulta da NFS-e não o confirma: a NFS-e ", "<getRetornoConsultaNFSe><Status>SUCESSO</Status>"},
      // "Already cancelled", the query answering a cancelled note without its number: of another RPS,
      // then without anything that says whose it is.
      {"CANCELAR_NFS", "",
       "[servico:nfse-cancelamento]\nerros=E79\n[servico:nfse-consulta]\nmensagem=COMUNS/"
       "nota-cancelada-outro-rps-sem-numero.xml\n",
       "3", "<Motivo>E79 - ",
       "mas a consulta da NFS-e não o confirma: a consulta trouxe outra NFS-e (RPS 760557 série A tipo 1)",
       "<getRetornoConsultaNFSe><Status>SUCESSO</Status>"},
      {"CANCELAR_NFSE", "",
       "[servico:nfse-cancelamento]\nerros=E79\n[servico:nfse-consulta]\nmensagem=COMUNS/"
       "nota-cancelada-sem-identificacao.xml\n",
       "3", "<Motivo>E79 - ",
       "mas a consulta da NFS-e não o confirma: a consulta trouxe uma NFS-e que a resposta não identifica (sem número, "
       "RPS nem código de verificação)",
       "<getRetornoConsultaNFSe><Status>SUCESSO</Status>"},
      // A refusal whose message echoes "<Status>SUCESSO</Status>" is a refusal.
      {"CANCELAR_NFS", "", "[servico:nfse-cancelamento]\nmensagem=COMUNS/cancelamento-recusado-marca-na-mensagem.xml\n",
       "3", "<Status>ERRO</Status>", nullptr},
      // "Already cancelled" (the city's words), the query failing.
      {"CANCELAR_NFSE", "", "[servico:nfse-cancelamento]\nerros=S09\n[servico:nfse-consulta]\nhttp=503\n", "3",
       "já está cancelada", "mas a consulta da NFS-e não o confirma: ERRO AO CONSULTAR A NFS-e CANCELADA - ERRO:",
       "ERRO AO CONSULTAR A NFS-e CANCELADA - ERRO:"},
  };
  int rps = 720;
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.verbo) + " " + k.cenario);
    cenario("");
    const qlonglong reg = emitir(++rps);
    const qlonglong id = pedirCancelamento(reg);
    const QString chave = k.chave + numero(reg);
    banco().executar("UPDATE NFS_CANCELAMENTOS SET CHAVE_NFS = ? WHERE NFS_CANCELAMENTO = ?", {chave, id});
    cenario(k.cenario);
    amb->processar(k.verbo, id);
    if (QString(k.verbo) == "CANCELAR_NFSE") {
      EXPECT_TRUE(fs::exists(amb->a.home() / ("xml_cancelamento" + SomenteLetrasDigitos(chave, "-_").toStdString() + ".xml")));
    }
    const QVariantMap linha = cancelamento(id);
    EXPECT_EQ(db::textoNumero(linha.value("STATUS")), k.status) << tela();
    const QString retorno = linha.value("RETORNO").toString();
    EXPECT_TRUE(retorno.startsWith("<getRetornoCancelamento>")) << retorno.toStdString();
    EXPECT_TRUE(retorno.contains(k.convertido)) << retorno.toStdString();
    if (k.consulta) {
      EXPECT_GT(retorno.indexOf(k.consulta), retorno.indexOf("</getRetornoCancelamento>")) << retorno.toStdString();
    } else {
      EXPECT_FALSE(retorno.contains("getRetornoConsultaNFSe")) << retorno.toStdString();
    }
    const bool cancelada = QString(k.status) == "4";
    EXPECT_EQ(amb->finais(k.verbo, id), cancelada ? 1 : 0);
    EXPECT_EQ(amb->finais(QString("ERRO_") + k.verbo, id), cancelada ? 0 : 1);
    EXPECT_EQ(AmbienteNFSe::status(amb->logsNFSe(reg)).contains("NFS-e CANCELADA"), cancelada);
    if (k.tela) {
      EXPECT_NE(tela().find(k.tela), std::string::npos) << tela();
    }
  }
  // No pending row: nothing happens and nothing closes.
  cenario("");
  amb->processar("CANCELAR_NFS", 999);
  EXPECT_EQ(a().Label17->text(), "Não Existe NFSe Cancelamento Pendente para Ser Processada");
  EXPECT_EQ(amb->finais("ERRO_CANCELAR_NFS", 999), 0);
}

// A cancellation takes the queried note as its row's by the verification code of the note the
// row's log holds, read from that note's own element: a city whose note gives its provider's
// registration as a text holding "<CodigoVerificacao>…</CodigoVerificacao>" (which the log's
// converted reply carries before the note's own code) has its note cancelled, stored and mailed as
// an undisturbed one beside it.
TEST_F(EventosNFSeTest, TheCancelledNoteIsTheOneOfTheVerificationCodeItsLogHolds) {
  a().CBEmail_NFS->setChecked(true);
  struct Desfecho {
    QString status;
    QStringList logs;
    int finais = 0, emails = 0;
    std::string assunto, codigo;
    std::set<std::string> anexos;
  };
  Desfecho controle;
  int rps = 782400;
  for (const bool hostil : {false, true}) {
    SCOPED_TRACE(hostil ? "registro com <CodigoVerificacao>" : "sem marca");
    ++rps;
    cenario(hostil ? "[rps:" + std::to_string(rps) +
                         "]\ninscricaoprestador=12345 <CodigoVerificacao>FORJADO</CodigoVerificacao>\n"
                   : "");
    caixaSmtp();
    const qlonglong reg = emitir(rps);
    const std::string n = numero(reg).toStdString();
    const fb::xml::Document nota = fb::xml::Document::parse(conteudo(reg, "NFS-e AUTORIZADA").toStdString());
    const std::string codigo = fb::xml::XPath(nota).selectFirst("//*[local-name()='InfNfse']/*[local-name()='CodigoVerificacao']").text();
    ASSERT_FALSE(codigo.empty());
    cenario("");
    const qlonglong id = pedirCancelamento(reg);
    amb->processar("CANCELAR_NFS", id);

    Desfecho d;
    d.status = db::textoNumero(cancelamento(id).value("STATUS"));
    d.logs = AmbienteNFSe::status(amb->logsNFSe(reg));
    d.finais = amb->finais("CANCELAR_NFS", id);
    d.emails = caixa->recebidas();
    const QString xml = conteudo(reg, "NFS-e CANCELADA");
    EXPECT_TRUE(xml.contains("NfseCancelamento")) << diagnostico(reg);
    EXPECT_EQ(cancelamento(id).value("RETORNO").toString(), xml);
    ASSERT_EQ(d.emails, 2) << diagnostico(reg);
    const nlohmann::json m = caixa->mensagem(2);
    d.assunto = m["subject"];
    for (const auto& [nome, arquivo] : anexos(m)) d.anexos.insert(nome.substr(n.size()));
    const std::string corpo = m["body"];
    d.codigo = corpo.substr(corpo.rfind("Código de verificação = "));
    EXPECT_EQ(d.codigo, "Código de verificação = " + codigo + "\r\n");
    EXPECT_EQ(d.assunto, "NFSe número " + n + " NFS-e E XML DE CANCELAMENTO DO TOMADOR");
    if (hostil) {
      EXPECT_EQ(d.status, controle.status);
      EXPECT_EQ(d.logs, controle.logs);
      EXPECT_EQ(d.finais, controle.finais);
      EXPECT_EQ(d.anexos, controle.anexos);
    }
    controle = d;
  }
}

// The taker's e-mail gives the provider's own municipal registration: a city whose 2.0x note
// leaves it out (as the layout allows) while its taker has one mails an empty "CCM", never the
// taker's, after the issue and on a resend; an undisturbed 2.0x note beside it mails its own.
TEST_F(EventosNFSeTest, TheEmailGivesTheProvidersOwnRegistrationNeverTheTakers) {
  a().CBEmail_NFS->setChecked(true);
  for (const bool hostil : {false, true}) {
    SCOPED_TRACE(hostil ? "prestador sem inscrição" : "prestador com inscrição");
    caixaSmtp();
    cenario(hostil ? "[servico:nfse-rps]\nmensagem=COMUNS/rps-nota-prestador-sem-inscricao.xml\n" : "");
    std::map<std::string, QVariant> colunas;
    if (hostil) colunas = {{"CONSULTA_NFS", 1}, {"TIPO_CONSULTA", 1}};
    const qlonglong reg = amb->inserirNFSe(hostil ? 782301 : 782302, "DEMOABRASF22SP", "S", colunas);
    amb->processar("PROCESSAR_NFSE", reg);
    ASSERT_EQ(amb->nfs(reg).value("STATUS").toString(), "4") << diagnostico(reg);
    const QString n = numero(reg);
    amb->processar("REENVIAREMAIL_NFS",
                   banco()
                       .inserir("INSERT INTO NFS_REENVIO_EMAIL (REGISTRO_NFS, EMPRESA, EMAIL) VALUES (?, 1, ?)",
                                {reg, QString(kTomador)})
                       .toLongLong());
    ASSERT_EQ(caixa->recebidas(), 2) << tela();
    for (int i = 1; i <= 2; ++i) {
      const std::string corpo = caixa->mensagem(i)["body"];
      EXPECT_NE(corpo.find("\r\nCCM : " + std::string(hostil ? "" : "12345") + "\r\nCNPJ: 11222333000181\r\n"),
                std::string::npos)
          << corpo;
      EXPECT_NE(corpo.find(std::string("Razão Social: ") + (hostil ? "EMPRESA DEMONSTRACAO LTDA" : "PRESTADOR 11222333000181") +
                           "\r\n"),
                std::string::npos)
          << corpo;
      if (hostil) {
        EXPECT_NE(corpo.find("Código de verificação = CV5961\r\n"), std::string::npos) << corpo;
      }
    }
  }
}

// The database refuses what the cancellation writes after the city answered: the row's status
// (NFS_CANCELAMENTOS, as a full disk refuses it) or the "NFS-e CANCELADA" log row. Nothing of the
// outcome is dropped: the row stays "2" without a closing call or an e-mail, the screen says why,
// and the command is kept (recorded for the next start when the row refused its status; run again
// when the log refused its row). The next run, the database taking rows again, meets the note
// cancelled already, confirms it by the note's query and ends as an undisturbed cancellation (run
// beside each case) ends: the same status, log rows, e-mails and closing calls. A refusal of the
// city is kept as well, and given again by the next run.
TEST_F(EventosNFSeTest, ACancellationOutcomeTheDatabaseRefusesIsKeptForTheNextRun) {
  struct Caso {
    const char* verbo;
    const char* recusa;   // the trigger's table and the rows it refuses
    const char* cidade;   // the city's answer to the cancellation
    bool statusRecusado;  // the row's status is refused (else the log row)
  } casos[] = {
      {"CANCELAR_NFS", "BEFORE UPDATE ON NFS_CANCELAMENTOS", "", true},
      {"CANCELAR_NFSE", "BEFORE UPDATE ON NFS_CANCELAMENTOS", "", true},
      {"CANCELAR_NFS", "BEFORE INSERT ON NFS_LOG WHEN NEW.STATUS = 'NFS-e CANCELADA'", "", false},
      {"CANCELAR_NFSE", "BEFORE INSERT ON NFS_LOG WHEN NEW.STATUS = 'NFS-e CANCELADA'", "", false},
      {"CANCELAR_NFS", "BEFORE UPDATE ON NFS_CANCELAMENTOS", "[servico:nfse-cancelamento]\nerros=S15\n", true},
  };
  struct Desfecho {
    QString status;
    int canceladas, finais, erros, emails;
  };
  int rps = 790;
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.verbo) + " " + k.recusa + " " + k.cidade);
    const auto cancelar = [&](bool recusar) {
      cenario("");
      a().CBEmail_NFS->setChecked(false);
      const qlonglong reg = emitir(++rps);
      a().CBEmail_NFS->setChecked(true);
      caixaSmtp();
      const qlonglong id = pedirCancelamento(reg);
      cenario(k.cidade);
      if (recusar)
        banco().executar(QString("CREATE TRIGGER RECUSA ") + k.recusa +
                         " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
      amb->processar(k.verbo, id);
      return std::pair{reg, id};
    };
    const auto desfecho = [&](qlonglong reg, qlonglong id) {
      return Desfecho{db::textoNumero(cancelamento(id).value("STATUS")),
                      static_cast<int>(AmbienteNFSe::status(amb->logsNFSe(reg)).count("NFS-e CANCELADA")),
                      amb->finais(k.verbo, id), amb->finais(QString("ERRO_") + k.verbo, id), caixa->recebidas()};
    };

    const auto [regControle, idControle] = cancelar(false);
    const Desfecho controle = desfecho(regControle, idControle);
    ASSERT_EQ(controle.status, k.cidade[0] ? "3" : "4") << tela();

    const std::size_t antes = tela().size();
    const auto [reg, id] = cancelar(true);
    const Desfecho pendente = desfecho(reg, id);
    const std::string dito = tela().substr(antes);
    EXPECT_EQ(pendente.status, "2") << dito;
    EXPECT_EQ(pendente.finais + pendente.erros, 0);
    EXPECT_EQ(pendente.emails, 0);
    if (k.statusRecusado) {
      EXPECT_TRUE(a().Processador->ComandoMantidoPendente);
      EXPECT_NE(dito.find(std::string(k.verbo) + "=" + std::to_string(id) +
                          " mantido em NFE_ROBO_PENDENTES: Status do cancelamento da NFS-e não gravado após 5 "
                          "tentativas. Situação: " + controle.status.toStdString()),
                std::string::npos)
          << dito;
      EXPECT_NE(dito.find("Falha ao Gravar Status do Cancelamento database or disk is full"), std::string::npos) << dito;
    } else {
      EXPECT_EQ(a().Processador->ReprocessarComando, 1);
      EXPECT_EQ(pendente.canceladas, 0);
      EXPECT_NE(dito.find(std::to_string(id) + " Status Final não gravado: o log da NFS-e não pôde ser gravado "
                                               "(database or disk is full); o cancelamento da NFS-e fica pendente"),
                std::string::npos)
          << dito;
    }

    banco().executar("DROP TRIGGER RECUSA");
    amb->processar(k.verbo, id);
    const Desfecho fim = desfecho(reg, id);
    EXPECT_EQ(fim.status, controle.status) << tela();
    EXPECT_EQ(fim.canceladas, controle.canceladas) << tela();
    EXPECT_EQ(fim.finais, controle.finais);
    EXPECT_EQ(fim.erros, controle.erros);
    EXPECT_EQ(fim.emails, controle.emails);
    EXPECT_FALSE(a().Processador->ComandoMantidoPendente);
    EXPECT_EQ(a().Processador->ReprocessarComando, 0);
    if (controle.status == "4") {
      EXPECT_TRUE(cancelamento(id).value("RETORNO").toString().contains("NfseCancelamento"));
    }
  }
}

// ----------------------------------------------------------------------------- a note among others

namespace {

// The NFS-e numbers of the notes an XML holds (its CompNfse elements), read by element.
std::vector<std::string> numerosDasNotas(const std::string& xml) {
  const fb::xml::Document d = fb::xml::Document::parse(xml);
  const fb::xml::XPath xp(d);
  std::vector<std::string> r;
  for (fb::xml::Node n : xp.select("//*[local-name()='CompNfse']"))
    r.push_back(xp.selectFirst("*[local-name()='Nfse']/*[local-name()='InfNfse']/*[local-name()='Numero']", n).text());
  return r;
}

}  // namespace

// The city answers the row's note among other RPS's notes (a lot query, a synchronous send, a query
// by RPS): the print register, the e-mail (its subject and XML) and the authorised log row (the XML
// the reprint and the resend read, the converted reply) hold the row's note alone. Both roads.
TEST_F(EventosNFSeTest, ANoteAnsweredAmongOthersIsPrintedMailedAndStoredAlone) {
  a().CheckBox18->setChecked(true);
  a().CBEmail_NFS->setChecked(true);
  // The print register the print was made from.
  std::string registro;
  const auto imprimir = amb->nfse->ImprimirNFSe;
  amb->nfse->ImprimirNFSe = [&](ContextoComando& c, const QString& impressora, const QVariant& empresa,
                                const RespostaXml& xml, const QVariant& reg) {
    imprimir(c, impressora, empresa, xml, reg);
    registro = dynamic_cast<fb::nfse::TqbkNfsePrint*>(a().qbkNFSe1->GetNfsePrint())->GetXmlRegistro();
  };
  struct Caso {
    int rps;
    bool edoc;
    QString cidade, tipoEnvio;
    std::string servico, resposta, nota;
  } casos[] = {
      {779101, false, "DEMOABRASFSP", "A", "nfse-lote", "lote-outras-notas-antes.xml", "5902"},
      {779102, true, "DEMOABRASFSP", "ASSINCRONO", "nfse-lote", "lote-outras-notas-antes.xml", "5903"},
      {779103, false, "DEMOABRASF22SP", "S", "nfse-gerar", "gerar-outra-nota-antes.xml", "5905"},
      // A query by RPS whose reply lists another note after the row's.
      {779104, false, "DEMOABRASFSP", "A", "nfse-rps", "rps-nota-e-outra-depois.xml", "5906"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.rps);
    cenario("[servico:" + k.servico + "]\nmensagem=COMUNS/" + k.resposta + "\n");
    caixaSmtp();
    registro.clear();
    std::map<std::string, QVariant> colunas{{"IMPRESSORA", "PDF"}};
    if (k.servico == "nfse-rps") colunas.insert({{"CONSULTA_NFS", 1}, {"TIPO_CONSULTA", 1}});
    const qlonglong reg =
        k.edoc ? amb->inserirEdoc(k.rps, k.cidade, k.tipoEnvio) : amb->inserirNFSe(k.rps, k.cidade, k.tipoEnvio, colunas);
    amb->processar(k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE", reg);
    const QVariantMap row = k.edoc ? amb->edoc(reg) : amb->nfs(reg);
    const std::vector<AmbienteNFSe::Log> logs = k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    ASSERT_EQ(db::textoNumero(row.value("STATUS")), "4") << tela();
    EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")).toStdString(), k.nota);
    EXPECT_FALSE(row.value("PDF").isNull());

    const std::vector<std::string> so{k.nota};
    ASSERT_FALSE(registro.empty()) << tela();
    EXPECT_EQ(numerosDasNotas(registro), so) << registro;
    EXPECT_EQ(fb::xml::Document::parse(registro).root().childElements().size(), 1u) << "one record";

    ASSERT_EQ(caixa->recebidas(), 1) << tela();
    const nlohmann::json m = caixa->mensagem(1);
    EXPECT_EQ(m["subject"], "NFSe número " + k.nota);
    const auto arquivos = anexos(m);
    ASSERT_TRUE(arquivos.count(k.nota + "-nfs.XML")) << m.dump();
    EXPECT_TRUE(arquivos.count(k.nota + "-nfs.PDF")) << m.dump();
    EXPECT_EQ(numerosDasNotas(fb::readFile(arquivos.at(k.nota + "-nfs.XML"))), so);

    ASSERT_FALSE(logs.empty());
    const AmbienteNFSe::Log& autorizada = logs.back();
    ASSERT_EQ(autorizada.status, "NFS-e AUTORIZADA") << tela();
    EXPECT_EQ(numerosDasNotas(autorizada.conteudo.toStdString()), so) << autorizada.conteudo.toStdString();
    const fb::xml::Document convertido = fb::xml::Document::parse(autorizada.convertido.toStdString());
    std::vector<std::string> convertidas;
    for (fb::xml::Node n : fb::xml::XPath(convertido).select("/*/NumeroNFSe")) convertidas.push_back(n.text());
    EXPECT_EQ(convertidas, so) << autorizada.convertido.toStdString();
  }
}

// ----------------------------------------------------------------------------- an outcome the row refused

// The database refuses the issued note's outcome (a trigger on the row's table, as a full disk
// refuses the update) five times: the note, recorded in its log, printed and mailed, leaves its row
// "2" without a closing call, and the command is kept in NFE_ROBO_PENDENTES. With the trigger
// dropped, the next run writes the row's outcome from the note its log holds: nothing is sent
// again (the city's next note has the next number), printed, mailed or logged a second time, and
// the one closing call follows the write. The row (status, number, the lot's protocol, the PDF),
// its log, the prints, the e-mails and the closing calls are those of an undisturbed run beside it.
// Both roads; the lot query, the query by RPS (its protocol the lot that issued the note), the
// synchronous sends and a row only queried by the note's number.
TEST_F(EventosNFSeTest, AnIssuedNoteWhoseRowRefusedItsOutcomeIsClosedOnceFromItsLog) {
  a().CheckBox18->setChecked(true);
  a().CBEmail_NFS->setChecked(true);
  int impressos = 0;
  const auto imprimir = amb->nfse->ImprimirNFSe;
  amb->nfse->ImprimirNFSe = [&](ContextoComando& c, const QString& impressora, const QVariant& empresa,
                                const RespostaXml& xml, const QVariant& reg) {
    ++impressos;
    imprimir(c, impressora, empresa, xml, reg);
  };
  struct Caso {
    const char* nome;
    bool edoc;
    QString cidade, tipoEnvio;
    bool porLote;      // the TX2 row asks for the lot query (<TipoConsulta>LOTE)
    bool consultaNumero;  // a row only queried by the number of a note issued before
  } casos[] = {
      {"TX2, lote", false, "DEMOABRASFSP", "A", true, false},
      {"TX2, consulta por RPS", false, "DEMOABRASFSP", "A", false, false},
      {"TX2, síncrono e consulta por RPS", false, "DEMOABRASFSP", "S", true, false},
      {"TX2, síncrono 2.02", false, "DEMOABRASF22SP", "S", true, false},
      {"TX2, só consulta por número", false, "DEMOABRASFSP", "A", true, true},
      {"eDOC, lote", true, "DEMOABRASFSP", "ASSINCRONO", true, false},
  };
  // What a run left: the row, its log rows and their steps, the closing calls, prints and e-mails.
  struct Desfecho {
    QString status, numero, protocolo;
    bool pdf = false;
    QStringList logs, etapas;
    int finais = 0, erros = 0, impressos = 0, emails = 0;
  };
  int rps = 781000;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const auto inserir = [&] {
      ++rps;
      if (k.edoc) return amb->inserirEdoc(rps, k.cidade, k.tipoEnvio);
      std::map<std::string, QVariant> colunas{
          {"IMPRESSORA", "PDF"},
          {"PARAMETROS_EXTRAS", AmbienteNFSe::extras(k.cidade, k.tipoEnvio == "S" ? "SINCRONO" : "ASSINCRONO",
                                                     k.porLote ? "<TipoConsulta>LOTE</TipoConsulta>" : "")}};
      if (k.consultaNumero) {
        const qlonglong emitida = amb->inserirNFSe(rps, k.cidade, k.tipoEnvio);
        a().CheckBox18->setChecked(false);
        a().CBEmail_NFS->setChecked(false);
        amb->processar("PROCESSAR_NFSE", emitida);
        a().CheckBox18->setChecked(true);
        a().CBEmail_NFS->setChecked(true);
        colunas.insert({{"CONSULTA_NFS", 1}, {"TIPO_CONSULTA", 2}, {"DOCUMENTO", numero(emitida)}});
      }
      return amb->inserirNFSe(rps, k.cidade, k.tipoEnvio, colunas);
    };
    const auto desfecho = [&](qlonglong reg) {
      const QVariantMap row = k.edoc ? amb->edoc(reg) : amb->nfs(reg);
      Desfecho d{db::textoNumero(row.value("STATUS")), db::textoNumero(row.value("NF_NUMERO")),
                 row.value("PROTOCOLO").toString(), !row.value("PDF").isNull()};
      for (const auto& l : k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg)) {
        d.logs << l.status;
        d.etapas << l.mensagem;
      }
      d.finais = amb->finais(verbo, reg);
      d.erros = amb->finais("ERRO_" + verbo, reg);
      d.impressos = impressos;
      d.emails = caixa->recebidas();
      return d;
    };
    // The protocol of the row's last send, as its log row holds it (empty: none).
    const auto protocoloEnviado = [&](qlonglong reg) {
      QString p;
      for (const auto& l : k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg))
        if (l.status == "ENVIAR XML") p = ExtrairEntreTags(l.convertido, "<Protocolo>", "</Protocolo>");
      return p;
    };

    // The undisturbed run.
    cenario("");
    caixaSmtp();
    qlonglong reg = inserir();
    impressos = 0;
    amb->processar(verbo, reg);
    const Desfecho controle = desfecho(reg);
    ASSERT_EQ(controle.status, "4") << diagnostico(reg);
    ASSERT_EQ(controle.logs.last(), "NFS-e AUTORIZADA");
    ASSERT_EQ(controle.impressos, 1) << diagnostico(reg);
    ASSERT_EQ(controle.emails, 1) << tela();
    EXPECT_EQ(controle.protocolo, k.consultaNumero ? QString() : protocoloEnviado(reg));

    // The row refuses its outcome.
    caixaSmtp();
    reg = inserir();
    impressos = 0;
    const QString tabela = k.edoc ? "MANAGER_EDOCS" : "NFS_CABECALHO";
    const QString chave = k.edoc ? "REGISTRO_eDOC" : "REGISTRO_NFS";
    banco().executar("CREATE TRIGGER RECUSA BEFORE UPDATE ON " + tabela + " WHEN OLD." + chave + " = " +
                     QString::number(reg) + " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const std::size_t antes = tela().size();
    amb->processar(verbo, reg);
    const Desfecho pendente = desfecho(reg);
    const std::string dito = tela().substr(antes);
    EXPECT_EQ(pendente.status, "2") << dito;
    EXPECT_EQ(pendente.logs, controle.logs) << dito;
    EXPECT_EQ(pendente.finais + pendente.erros, 0);
    EXPECT_EQ(pendente.impressos, 1);
    EXPECT_EQ(pendente.emails, 1);
    EXPECT_TRUE(a().Processador->ComandoMantidoPendente);
    EXPECT_NE(dito.find(verbo.toStdString() + "=" + std::to_string(reg) +
                        " mantido em NFE_ROBO_PENDENTES: Status Final da NFS-e não gravado após 5 tentativas. "
                        "Situação: 4"),
              std::string::npos)
        << dito;

    // The next run, the database taking the outcome.
    banco().executar("DROP TRIGGER RECUSA");
    amb->processar(verbo, reg);
    const Desfecho fim = desfecho(reg);
    EXPECT_EQ(fim.status, "4") << diagnostico(reg);
    EXPECT_EQ(fim.numero.toLongLong(), controle.numero.toLongLong() + 1);
    EXPECT_EQ(fim.protocolo, k.consultaNumero ? QString() : protocoloEnviado(reg));
    EXPECT_EQ(fim.pdf, controle.pdf);
    EXPECT_EQ(fim.logs, controle.logs);
    EXPECT_EQ(fim.etapas, controle.etapas);
    EXPECT_EQ(fim.finais, 1);
    EXPECT_EQ(fim.erros, 0);
    EXPECT_EQ(fim.impressos, 1);
    EXPECT_EQ(fim.emails, 1);
    EXPECT_FALSE(a().Processador->ComandoMantidoPendente);
    EXPECT_EQ(caixa->mensagem(1)["subject"], "NFSe número " + fim.numero.toStdString());
    if (!k.edoc) {
      EXPECT_EQ(numero(reg), fim.numero);
      EXPECT_FALSE(fs::exists(pdf(reg)));
    }

    // The city issued one note for the row: the next note has the next number.
    const qlonglong seguinte = k.edoc ? amb->inserirEdoc(++rps, k.cidade, k.tipoEnvio)
                                      : amb->inserirNFSe(++rps, k.cidade, k.tipoEnvio);
    amb->processar(verbo, seguinte);
    EXPECT_EQ(desfecho(seguinte).numero.toLongLong(), fim.numero.toLongLong() + 1) << diagnostico(seguinte);
  }
}

// ----------------------------------------------------------------------------- reprint and resend

// The reprint on a queue of the robot: a job with the note, and the PDF exported beside it, stored
// in the note's row and left in the folder. No status, no closing call.
TEST_F(EventosNFSeTest, TheReprintPrintsOnTheQueueAndStoresThePdf) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("NFSE_TESTE"));
  a().ImpressorasRobo[1] = "NFSE_TESTE";
  const qlonglong reg = emitir(740, "nfse_teste");
  const QString n = numero(reg);
  ASSERT_TRUE(amb->nfs(reg).value("PDF").isNull()) << "printing was off at the issue";

  a().CheckBox18->setChecked(true);
  a().Processador->StatusImpressao = situacao::ImpressaoPendente;
  amb->processar("REIMPRIMIR_NFS", reg);
  EXPECT_EQ(a().Processador->StatusImpressao, situacao::Impressa) << tela();
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0) << tela();
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  EXPECT_NE(semBrancos(printtest::pdfText(cups.output("NFSE_TESTE"))).find(n.toStdString()), std::string::npos);
  EXPECT_NE(tela().find(" Emissão da NFS-e em: nfse_teste"), std::string::npos) << tela();
  EXPECT_EQ(a().Label17->text(), "Processando Reimpressão de NFS-e - Registro:" + QString::number(reg));

  ASSERT_TRUE(fs::exists(pdf(reg))) << tela();
  const QByteArray guardado = bytesPdfBanco(amb->nfs(reg).value("PDF"));
  EXPECT_EQ(guardado.toStdString(), fb::readFile(pdf(reg)));
  EXPECT_NE(printtest::pdfText(pdf(reg)).find(n.toStdString()), std::string::npos);
  semFechamento("REIMPRIMIR_NFS", reg, reg);
}

TEST_F(EventosNFSeTest, TheReprintNeedsAnAuthorisedNoteAndThePrintSetting) {
  const qlonglong reg = emitir(750);
  // Printing off: nothing printed, nothing stored.
  amb->processar("REIMPRIMIR_NFS", reg);
  EXPECT_FALSE(fs::exists(pdf(reg)));
  EXPECT_TRUE(amb->nfs(reg).value("PDF").isNull());

  // A note the city never authorised has no row to reprint.
  a().CheckBox18->setChecked(true);
  const qlonglong outra = amb->inserirNFSe(751);
  amb->processar("REIMPRIMIR_NFS", outra);
  EXPECT_EQ(a().Label17->text(), "Reimpressão de NFe não encontrada");
  EXPECT_FALSE(fs::exists(pdf(outra)));
  semFechamento("REIMPRIMIR_NFS", reg, reg);
  EXPECT_EQ(amb->finais("ERRO_REIMPRIMIR_NFS", outra), 0);
}

// A cancelled note has two log rows to resend: the authorised note and the cancelled one.
TEST_F(EventosNFSeTest, TheResendOfACancelledNoteSendsBothNotes) {
  const qlonglong reg = emitir(760);
  const QString n = numero(reg);
  amb->processar("CANCELAR_NFS", pedirCancelamento(reg));
  ASSERT_EQ(AmbienteNFSe::status(amb->logsNFSe(reg)).count("NFS-e CANCELADA"), 1) << tela();

  a().CBEmail_NFS->setChecked(true);
  caixaSmtp();
  const qlonglong id = banco()
                           .inserir("INSERT INTO NFS_REENVIO_EMAIL (REGISTRO_NFS, EMPRESA, EMAIL, OBSERVACAO) "
                                    "VALUES (?, 1, 'outro@cliente.com.br', 'de novo')",
                                    {reg})
                           .toLongLong();
  amb->processar("REENVIAREMAIL_NFS", id);
  ASSERT_EQ(caixa->recebidas(), 2) << tela();
  std::set<std::string> nomes;
  for (int i = 1; i <= 2; ++i) {
    const nlohmann::json m = caixa->mensagem(i);
    EXPECT_EQ(m["rcpt"][0], "<outro@cliente.com.br>");
    for (const auto& [nome, arquivo] : anexos(m)) nomes.insert(nome);
  }
  const std::string k = n.toStdString();
  EXPECT_EQ(nomes, (std::set<std::string>{k + "-nfs.PDF", k + "-nfs.XML", k + "-nfs_canc.PDF", k + "-nfs_canc.XML"}));
  semFechamento("REENVIAREMAIL_NFS", id, reg);

  // Nothing to resend.
  amb->processar("REENVIAREMAIL_NFS", 999);
  EXPECT_EQ(a().Label17->text(), "Não a Registro para Re-Envio de E-mail da NFSe");
  EXPECT_EQ(caixa->recebidas(), 2);
}

// The taker's e-mails of a cancelled note name it by its own number: a note query that gives the
// cancelled note without it (identified by its RPS and verification code) leaves the number the
// row recorded at the issue, never the RPS's number that comes first in its XML; so does the
// resend of that note, which mails each of its states once, however many rows of it the log holds
// (a note an earlier run logged as authorised twice).
TEST_F(EventosNFSeTest, TheCancelledNoteIsMailedByItsOwnNumberAndResentOnce) {
  a().CBEmail_NFS->setChecked(false);
  const int rps = 781701;
  const qlonglong reg = emitir(rps);
  const std::string n = numero(reg).toStdString();
  ASSERT_FALSE(n.empty());
  a().CBEmail_NFS->setChecked(true);
  caixaSmtp();
  cenario("[servico:nfse-consulta]\nnotasem=numero\n");
  const qlonglong id = pedirCancelamento(reg);
  amb->processar("CANCELAR_NFS", id);
  ASSERT_EQ(db::textoNumero(cancelamento(id).value("STATUS")), "4") << tela();
  const QString cancelada = conteudo(reg, "NFS-e CANCELADA");
  // Its first Numero is the RPS's (the note's own comes only with the cancellation's request).
  ASSERT_EQ(ExtrairEntreTags(cancelada, "<ns4:Numero>", "</ns4:Numero>"), QString::number(rps)) << cancelada.toStdString();
  ASSERT_EQ(caixa->recebidas(), 1) << tela();
  nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["subject"], "NFSe número " + n + " NFS-e E XML DE CANCELAMENTO DO TOMADOR");
  EXPECT_NE(std::string(m["body"]).find("NFS-e No. " + n + ", que foi cancelada"), std::string::npos) << m.dump();
  EXPECT_TRUE(anexos(m).count(n + "-nfs_canc.XML")) << m.dump();

  banco().executar(
      "INSERT INTO NFS_LOG (REGISTRO_NFS, DATA_HORA, STATUS, MENSAGEM, CONTEUDO, RETORNO_CONVERTIDO) SELECT REGISTRO_NFS, "
      "DATA_HORA, STATUS, MENSAGEM, CONTEUDO, RETORNO_CONVERTIDO FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS = "
      "'NFS-e AUTORIZADA'",
      {reg});
  caixaSmtp();
  const qlonglong reenvio = reenviar(reg);
  ASSERT_EQ(caixa->recebidas(), 2) << tela();
  std::set<std::string> assuntos;
  for (int i = 1; i <= 2; ++i) assuntos.insert(caixa->mensagem(i)["subject"]);
  EXPECT_EQ(assuntos, (std::set<std::string>{"NFSe número " + n, "NFSe número " + n + " NFS-e E XML DE CANCELAMENTO DO TOMADOR"}));
}

// A cancellation the city accepted whose note query failed keeps in its "NFS-e CANCELADA" row only
// the cancellation's converted answer, and mailed nothing: its resend mails no such text as the
// note's XML either. The issued note's e-mail goes with its own XML, and the screen and the main
// log say why the cancelled one is not resent.
TEST_F(EventosNFSeTest, TheResendMailsNoCancellationAnswerAsTheNotesXml) {
  a().CBEmail_NFS->setChecked(false);
  const qlonglong reg = emitir(781711);
  const std::string n = numero(reg).toStdString();
  cenario("[servico:nfse-consulta]\nhttp=503\n");
  const qlonglong id = pedirCancelamento(reg);
  amb->processar("CANCELAR_NFS", id);
  ASSERT_EQ(db::textoNumero(cancelamento(id).value("STATUS")), "4") << tela();
  ASSERT_TRUE(conteudo(reg, "NFS-e CANCELADA").startsWith("<getRetornoCancelamento>"));

  cenario("");
  a().CBEmail_NFS->setChecked(true);
  caixaSmtp();
  const qlonglong reenvio = reenviar(reg);
  ASSERT_EQ(caixa->recebidas(), 1) << tela();
  const nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["subject"], "NFSe número " + n);
  const auto arquivos = anexos(m);
  ASSERT_TRUE(arquivos.count(n + "-nfs.XML")) << m.dump();
  EXPECT_EQ(fb::readFile(arquivos.at(n + "-nfs.XML")), conteudo(reg, "NFS-e AUTORIZADA").toStdString());
  const std::string aviso = "Reenvio de e-mail da NFS-e " + n + " (registro " + std::to_string(reg) +
                            "): a linha \"NFS-e CANCELADA\" do log NFS_LOG não guarda o XML da NFS-e cancelada";
  EXPECT_NE(tela().find(aviso), std::string::npos) << tela();
  a().logs().descarregar();
  EXPECT_NE(fb::windows1252ToUtf8(fb::readFile(a().logs().arquivoPrincipal())).find(aviso), std::string::npos);
  semFechamento("REENVIAREMAIL_NFS", reenvio, reg);
}

// The taker's e-mail names its note whatever prefix the city writes its elements with ("ns4", none
// as most cities send them, "ns2"): the subject, the attachments' names and the body carry the
// note's number, the provider's name, municipal registration and CNPJ and the verification code,
// for the note issued and then cancelled, on the TX2 road; the eDOC road's subject and attachments
// its number. The body is, letter for letter, the one a reply with "ns4" has always given.
TEST_F(EventosNFSeTest, TheEmailNamesItsNoteWhateverPrefixTheCityWrites) {
  a().CBEmail_NFS->setChecked(true);
  const auto corpo = [](const std::string& n, const std::string& codigo, bool cancelada) {
    return "Esta mensagem refere-se à Nota Fiscal Serviço - NFS-e No. " + n +
           (cancelada ? ", que foi cancelada pelo  prestador de serviços:" : "") +
           "\r\n\r\nRazão Social: PRESTADOR 11222333000181\r\nE-mail: robo@empresa.com.br\r\nCCM : 12345\r\n"
           "CNPJ: 11222333000181\r\n\r\n\r\nCaso creia que esta mensagem tenha sido enviada pela Prefeitura de "
           "DEMOABRASFSP, visualize a nota fiscal no endereço abaixo. Caso contrário, apague-a.\r\n\r\n\r\n"
           "Alternativamente, acesse o portal  e verifique a autenticidade da nota fiscal informando:\r\n"
           "CNPJ do prestador do serviço = 11222333000181\r\nNúmero da NFS-e =  " +
           n + "\r\nCódigo de verificação = " + codigo + "\r\n";
  };
  const auto nomes = [&](const nlohmann::json& m) {
    std::set<std::string> r;
    for (const auto& [nome, arquivo] : anexos(m)) r.insert(nome);
    return r;
  };
  int rps = 780;
  for (const char* prefixo : {"ns4", "", "ns2"}) {
    SCOPED_TRACE(std::string("prefix \"") + prefixo + "\"");
    amb->cenario(std::string("[cidade:DEMOABRASFSP]\nprefixo=") + prefixo + "\n");
    caixaSmtp();
    const qlonglong reg = emitir(++rps);
    const std::string n = numero(reg).toStdString();
    ASSERT_FALSE(n.empty()) << tela();
    const fb::xml::Document nota = fb::xml::Document::parse(conteudo(reg, "NFS-e AUTORIZADA").toStdString());
    const std::string codigo = fb::xml::XPath(nota).selectFirst("//*[local-name()='CodigoVerificacao']").text();
    amb->processar("CANCELAR_NFS", pedirCancelamento(reg));
    ASSERT_EQ(caixa->recebidas(), 2) << tela();

    const nlohmann::json emitida = caixa->mensagem(1), cancelada = caixa->mensagem(2);
    EXPECT_EQ(emitida["subject"], "NFSe número " + n);
    EXPECT_EQ(nomes(emitida), (std::set<std::string>{n + "-nfs.PDF", n + "-nfs.XML"}));
    EXPECT_EQ(emitida["body"], corpo(n, codigo, false));
    EXPECT_EQ(cancelada["subject"], "NFSe número " + n + " NFS-e E XML DE CANCELAMENTO DO TOMADOR");
    EXPECT_EQ(nomes(cancelada), (std::set<std::string>{n + "-nfs_canc.PDF", n + "-nfs_canc.XML"}));
    EXPECT_EQ(cancelada["body"], corpo(n, codigo, true));

    const qlonglong edoc = amb->inserirEdoc(++rps);
    amb->processar("PROCESSAR_NFS", edoc);
    ASSERT_EQ(caixa->recebidas(), 3) << tela();
    const std::string ne = db::textoNumero(amb->edoc(edoc).value("NF_NUMERO")).toStdString();
    const nlohmann::json m = caixa->mensagem(3);
    EXPECT_EQ(m["subject"], "NFSe número " + ne);
    EXPECT_EQ(nomes(m), (std::set<std::string>{ne + "-nfs.PDF", ne + "-nfs.XML"}));
  }
}

// ----------------------------------------------------------------------------- delivery types

// The NFS-e e-mail through the types that do not use the component: the hand-off row for another
// system ("Nimbra") and the mail API ("Microsoft"), whose refusal is a failed attempt. Neither
// needs the SMTP port.
TEST_F(EventosNFSeTest, TheNoteGoesOutThroughTheOtherDeliveryTypes) {
  const qlonglong reg = emitir(770);
  const QString n = numero(reg);
  const QString xml = conteudo(reg, "NFS-e AUTORIZADA");
  ASSERT_FALSE(xml.isEmpty());
  a().CBEmail_NFS->setChecked(true);
  a().Edit19->setText("copia@empresa.com.br");
  a().Edit3->setText("");
  ContextoComando c;
  const auto enviar = [&] {
    c.StatusEmail = situacao::EmailPendente;
    imp->EnviarEmailNFSe(c, kTomador, 1, xml, n, reg);
    return c.StatusEmail;
  };
  const fs::path pasta = amb->a.home() / "PDF";
  const auto semAnexos = [&] {
    return !fs::exists(pasta / (n + "-nfs.PDF").toStdString()) && !fs::exists(pasta / (n + "-nfs.XML").toStdString());
  };

  // Nimbra: one row with both addresses, the XML and the PDF in Base64.
  a().rdbNimbra->setChecked(true);
  EXPECT_EQ(enviar(), situacao::EmailEnviado) << tela();
  const db::Resultado r = banco().consultar("SELECT EMAIL, NOME_ARQUIVO, XML, PDF, CONVERTIDO_BASE64_XML FROM ENVIO_XML_PDF");
  ASSERT_EQ(r.tamanho(), 1) << tela();
  EXPECT_EQ(r.valor(0, "EMAIL").toString().toStdString(), std::string(kTomador) + ";copia@empresa.com.br");
  EXPECT_EQ(r.valor(0, "NOME_ARQUIVO").toString(), n + "-nfs");
  EXPECT_EQ(r.valor(0, "CONVERTIDO_BASE64_XML").toString(), "S");
  EXPECT_EQ(QString::fromStdString(fb::base64Decode(r.valor(0, "XML").toString().toStdString())), xml);
  EXPECT_EQ(fb::base64Decode(r.valor(0, "PDF").toString().toStdString()).rfind("%PDF", 0), 0u);
  EXPECT_TRUE(semAnexos());
  // Without a recipient the copy address is the recipient.
  c.StatusEmail = situacao::EmailPendente;
  imp->EnviarEmailNFSe(c, "", 1, xml, n, reg);
  EXPECT_EQ(c.StatusEmail, situacao::EmailEnviado);
  EXPECT_EQ(banco().consultar("SELECT EMAIL FROM ENVIO_XML_PDF ORDER BY REGISTRO DESC").valor(0, 0).toString(),
            "copia@empresa.com.br");

  // Microsoft: a token, then one sendMail with the subject, the body and both attachments.
  const fs::path pedidos = amb->a.home() / "pedidos";
  fs::create_directories(pedidos);
  TestServer https("tests/platform/servers/https_server.py",
                   {"--cert", testpki::sharedPki().serverCert().string(), "--key",
                    testpki::sharedPki().serverKey().string(), "--record-dir", pedidos.string()});
  a().rdbMicrosoft->setChecked(true);
  a().edtLocatario->setText("inquilino-1");
  a().edtClient_ID->setText("cliente-app");
  a().edtClient_Secret->setText("segredo-certo");
  a().edtScope->setText("https://graph.example/.default");
  a().edtURL_Token->setText(QString::fromStdString(https.url("https", "/graph/token")));
  a().edtURL_Email->setText(QString::fromStdString(https.url("https", "/graph/users")));
  EXPECT_EQ(enviar(), situacao::EmailEnviado) << tela();
  ASSERT_TRUE(fs::exists(pedidos / "2.json")) << tela();
  const nlohmann::json envio = nlohmann::json::parse(fb::readFile(pedidos / "2.json"));
  EXPECT_EQ(envio["path"], "/graph/users/robo@empresa.com.br/sendMail");
  // The recorder keeps the body's bytes as Latin-1 text.
  const QByteArray corpo = QString::fromStdString(std::string(envio["body"])).toLatin1();
  const nlohmann::json m = nlohmann::json::parse(corpo.toStdString())["Message"];
  EXPECT_EQ(m["subject"], "NFSe número " + n.toStdString());
  EXPECT_NE(std::string(m["body"]["content"]).find("NFS-e No. " + n.toStdString()), std::string::npos) << m.dump();
  ASSERT_EQ(m["attachments"].size(), 2u);
  EXPECT_EQ(m["attachments"][0]["name"], n.toStdString() + "-nfs.xml");
  EXPECT_EQ(QString::fromStdString(fb::base64Decode(std::string(m["attachments"][0]["contentBytes"]))), xml);
  EXPECT_EQ(m["attachments"][1]["name"], n.toStdString() + "-nfs.pdf");
  EXPECT_EQ(m["toRecipients"].size(), 2u);
  EXPECT_TRUE(semAnexos());

  // The API refuses every attempt: one failure line, "8", no "sent" line.
  a().chbRetryEmail->setChecked(true);
  a().cxsRetryEmail->setValue(3);
  amb->fluxo->email->tokenMicrosoft = "tok-vencido";
  const std::string antes = tela();
  EXPECT_EQ(enviar(), situacao::EmailFalhou);
  const QString depois = QString::fromStdString(tela().substr(antes.size()));
  EXPECT_EQ(depois.count(" ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:"), 1) << depois.toStdString();
  EXPECT_FALSE(depois.contains(" Enviado E-Mail com XML e RPS/NFS-e para o Destinatário"));
  EXPECT_TRUE(semAnexos());

  // The SMTP type does need the port.
  a().rdbPadrao->setChecked(true);
  const std::size_t ate = tela().size();
  EXPECT_EQ(enviar(), situacao::EmailFalhou);
  EXPECT_NE(tela().find(" Erro ao Enviar E-Mail.Porta SMTP (Edit3): '' is not a valid integer value", ate), std::string::npos)
      << tela();
}
