// The recipient's side of the NF-e: the query of the notes issued to a company, the manifest
// event of one note and its download and import into the ERP's inbox of received notes.
#include "robot/processor/nfe/EventosNFe.h"

#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEventos.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <QDateTime>

namespace robo {

using namespace conversoes;

namespace {

QString textoManifesto(const QVariant& v) { return TextoColuna(v); }

// A refusal is told by either the number or the text. A cStat of 215 is enough alone, while 138
// passes unless the reason begins with the rejection word, spelled with or without its accents. A
// missing cStat reads as 0, so there only the reason can decide.
bool rejeicao(const QString& cStat, const QString& motivo) {
  return cStat.toInt() >= 200 || motivo.startsWith("Rejeicao", Qt::CaseInsensitive) ||
         motivo.startsWith("Rejeição", Qt::CaseInsensitive);
}

}  // namespace

// Checks two levels, the answer as a whole and then the entry of this key, because an accepted
// query can still carry a refusal for the one note. An answer that passes at the root and has no
// entry for the key counts as not refused.
bool DownloadRecusado(const QString& resposta, const QString& chave) {
  const LeituraResposta lida(resposta);
  if (rejeicao(lida.daRaiz({"cStat"}), lida.daRaiz({"xMotivo"}))) return true;
  // The note's own answer: the root's one retNFe of its key (two of it tell nothing sure).
  std::vector<fb::xml::Node> daNota;
  for (const fb::xml::Node nota : lida.raiz().childElements())
    if (nota.localName() == "retNFe" && Campo(nota, {"chNFe"}) == chave) daNota.push_back(nota);
  if (daNota.size() > 1) return true;
  return daNota.size() == 1 && rejeicao(Campo(daNota.front(), {"cStat"}), Campo(daNota.front(), {"xMotivo"}));
}

// ----------------------------------------------------------------------------- CONSULTAR_MDE

void TEventosNFe::ConsultarMDe(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  const db::SqlDialeto& d = b.dialeto();
  // Raised by either of the two inner catches. A failed set-up does not skip the query, so both
  // errors can reach the log, and the flag then stops the method before anything of the answer is
  // written to the consultation's row.
  bool falha = false;
  proc_.MostrarStatus(c, "Consultar MD-e");
  c.Situacao = situacao::Autorizada;
  try {
    const db::Resultado emp = b.consultar(sql_eventos_nfe::empresaMde(d), {c.registroValor()});
    // A company that is not found leaves the CNPJ empty. The insert below then stores null instead
    // of an empty text, and the set-up receives a null company.
    const QString cnpj = emp.vazio() ? QString() : textoManifesto(emp.valor(0, "INSCRICAO_FEDERAL"));
    // In the NF-e layout tpAmb is 1 for production and 2 for the test environment.
    const int tpAmb = form_.parametros().ambienteProducao ? 1 : 2;
    // The new consultation is the row this insert made, whatever others insert meanwhile.
    const QVariant id =
        b.inserir(sql_eventos_nfe::novaConsultaMde(),
                  {QDateTime::currentDateTime(), tpAmb, QString("CONSULTAR NFE DEST"),
                   cnpj.isEmpty() ? QVariant() : QVariant(cnpj), 0, 1, 0});
    // The inserted row is read back because the query's two indicators, aIndNFe and aIndEmi, are
    // taken from the table and not from the values passed above. A row that cannot be read raises,
    // and the outer catch ends the command quietly.
    const db::Resultado consulta = b.consultar(sql_eventos_nfe::consultaMde(d), {id});
    if (consulta.vazio()) throw ERobo("Consulta " + textoManifesto(id) + " não encontrada");
    const QString numero = textoManifesto(id);
    // The command takes over the number of the new consultation. The company lookup needs the
    // number the command came with, so it has to stay above this line.
    c.registro = id.toLongLong();
    try {
      nfe_->ConfigurarNFe(c, emp.vazio() ? QVariant() : emp.valor(0, "EMPRESA_USUARIA"), 1, "NFE", "1", "1", cnpj);
      proc_.MostrarStatus(c, "Certificado Digital Selecionado");
    } catch (const std::exception& ex) {
      falha = true;
      c.Situacao = situacao::Falha;
      proc_.LogFalha(c, numero + " Erro na Seleção do Certificado Digital " + erro(ex));
    }
    QString resposta;
    try {
      resposta = q(ConsultarNFeDestinadas(s(textoManifesto(consulta.valor(0, "aIndNFe"))), s(textoManifesto(consulta.valor(0, "aIndEmi"))),
                                          "0"));
      form_.adicionarLinhaTela(dataHoraLog() + " consulta NF-e Destinadas");
    } catch (const std::exception& ex) {
      falha = true;
      c.Situacao = situacao::Falha;
      proc_.LogFalha(c, numero + " Erro na Consulta Destinatario " + erro(ex));
    }
    proc_.MostrarXml("Retorno Consulta NF-e Destinadas", resposta);
    if (falha) return;
    bool ok = false;
    // The last NSU the query's answer gives as its own.
    const qlonglong nsu = LeituraResposta(resposta).daRaiz({"ultNSU"}).toLongLong(&ok);
    // An absent or non-numeric ultNSU leaves ok false. Nothing is recorded then: the row keeps the
    // values of its insert and the final procedure is not called.
    if (!ok) return;
    gravar(sql_eventos_nfe::gravarConsultaMde(),
           {nsu, resposta, c.Situacao.toInt(), QDateTime::currentDateTime(), id});
    // The result is already stored at this point, so a failure of the procedure is dropped and the
    // consultation keeps its answer.
    try {
      b.chamarProcedimento("SP_FINAL_NFE", {{QString(), QString("CONSULTAR_MDE")}, {QString(), id}});
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
    // Ends silently: the consultation keeps its first values.
  }
}

// ----------------------------------------------------------------------------- MANIFESTAR_NFE

// Steps 1 and 2 of the manifest verbs: the pending transaction and the component's set-up.
bool TEventosNFe::carregarTransacao(ContextoComando& c, db::Resultado& r, TLogFamilia& log) {
  (void)log;
  const QString n = c.registroTexto();
  linhaMde(n, " Abrir Tabelas QManifesto");
  // Errors of this query and of the set-up below are not caught here. They reach the outer catch
  // of the calling verb, which discards its log row and writes the error line. A false return, by
  // contrast, means there was nothing to do, and the caller simply leaves.
  r = form_.Servidor.consultar(sql_eventos_nfe::transacao(form_.Servidor.dialeto()), {c.registroValor()});
  if (r.vazio()) {
    proc_.MostrarStatus(c, "Não Existe NFe Manifesto Pendente para Ser Processada");
    return false;
  }
  proc_.MostrarStatus(c, "Iniciando o Processamento " + QString::number(r.tamanho()) + " NFe Manifesto");
  linhaMde(n, " realizando LoadConfig");
  nfe_->ConfigurarNFe(c, r.valor(0, "EMPRESA"), 1, "NFE", QString(), "0", textoManifesto(r.valor(0, "XML_CNPJ_HP10")));
  return true;
}

// Puts a downloaded note into the inbox at most once per key: look the key up, insert the XML,
// then run the procedure on the new row. Its errors end here as a log line, because both callers
// have already recorded their own outcome by the time they import.
void TEventosNFe::importar(const QString& n, const QVariant& registro, const QString& chave, const QString& xml) {
  db::Conexao& b = form_.Servidor;
  try {
    const db::Resultado existe = b.consultar(sql_eventos_nfe::fornecedorImportado(), {chave});
    linhaMde(n, " Verificando se ja foi importado a NF-e:" + chave);
    // A RETORNO above zero means the key is already in the inbox. Leaving here keeps that row as
    // it is and does not run PROCESSAMENTO_NFE on it again.
    if (existe.valor(0, "RETORNO").toInt() > 0) {
      linhaMde(n, " XML ja importado em outro momento ID:" + chave);
      return;
    }
    linhaMde(n, " Gravando NFe Fornecedores");
    // The new row is the one this insert made (not the table's highest number).
    const QVariant novo = b.inserir(sql_eventos_nfe::novoFornecedor(),
                                    {QDateTime::currentDateTime(), xml,
                                     "Tabela NFE_MANIFESTO_LOG Status: Download NFe Registro: " + textoManifesto(registro), chave});
    linhaMde(n, " Executando procedure PROCESSAMENTO_NFE");
    b.chamarProcedimento("PROCESSAMENTO_NFE", {{QString(), novo}});
  } catch (const std::exception& ex) {
    linhaMde(n, " Falha no processo verifique Log Erro " + erro(ex));
  }
}

// Runs in three stages: send the event, record its outcome, then download and import the note if
// the row asks for it. Situacao starts as authorised and only a failure changes it, so the status
// written in the second stage is that of the event alone and not of the download.
void TEventosNFe::ManifestarNFe(ContextoComando& c) {
  const QString n = c.registroTexto();
  bool falha = false;
  proc_.MostrarStatus(c, "Manifestar NF-e");
  c.Situacao = situacao::Autorizada;
  TLogFamilia log(logs_familia::NFE_Manifesto_log);
  try {
    db::Resultado r;
    if (!carregarTransacao(c, r, log)) return;
    auto col = [&](const QString& nome) { return r.valor(0, nome); };
    const QVariant registro = col("REGISTRO");
    const QString chave = textoManifesto(col("CHAVE_NFE")).trimmed();
    QString resposta;
    proc_.IncluirLog(c, log, registro, "Enviando Manifesto");
    linhaMde(n, " Enviando Manifesto");
    try {
      const int tipo = textoManifesto(col("TIPO_EVENTO")).trimmed().toInt();
      resposta = q(form_.qbkNFe1->EnviarManifestacaoDestinatario(
          tipo, s(chave), s(textoManifesto(col("XML_CNPJ_HP10"))), s(textoManifesto(col("XML_xJust_HP20"))),
          s(proc_.DataEvento), 1, s(proc_.FusoHorario), "91"));
      proc_.MostrarXml("Retorno Manifesto", resposta);
      // A manifest sent before a restart comes back as a duplicate: the one registered stands for
      // the lost answer, its recipient file composed as the send composes it.
      QString motivoDuplicidade;
      // The event code goes with the key and sequence 1 both into the search for a duplicate and
      // into the reading of the answer, so the two look for the same event.
      const QString tpEvento = q(fb::nfe::TipoEventoManifestacao(tipo));
      if (const auto dup = seguirDuplicidade(c, resposta, chave, tpEvento, 1)) {
        // A confirmed duplicate replaces the answer, and the reading below then finds the
        // registered event as if the send had just succeeded. An unconfirmed one leaves the answer
        // alone but supplies the reason that is logged in place of the event's own.
        if (dup->confirmado) {
          resposta = dup->resposta;
          try {
            form_.qbkNFe1->GerarXMLManifestacaoDestinatario(tipo, s(chave), s(dup->procEvento), s(dup->resposta));
          } catch (const std::exception& ex) {
            // Only a file failure leaves the manifest pending, by returning before the status is
            // written. Any other error while composing the XML is just logged, and the event still
            // counts as registered.
            if (proc_.PendentePorArquivo(c, ex, "da manifestação", "a manifestação")) return;
            linhaMde(n, " ERRO: Ao gerar XML do Manifesto... " + erro(ex));
          }
        } else {
          motivoDuplicidade = dup->motivo;
        }
      }
      const RetornoEvento retorno = LerRetornoEvento(resposta, kNomesEventoNFe, chave, tpEvento, 1);
      if (ManifestoRegistrado(retorno)) {
        linhaMde(n, " Manifesto registrado no sefaz");
        proc_.GravarLog(c, log, "MANIFESTO MDE", resposta);
      } else {
        c.Situacao = situacao::Falha;
        falha = true;
        proc_.GravarLogErro(c, log,
                            motivoDuplicidade.isEmpty() ? MotivoEvento(retorno) : motivoDuplicidade);
      }
    } catch (const std::exception& ex) {
      linhaMde(n, " ERRO: Ao enviar Manifesto... " + erro(ex));
      // A log or file the component could not write after the send: the manifest may be
      // registered, which the next run finds (a duplicate, then the note's query). Nothing goes
      // to the rows meanwhile.
      if (proc_.PendentePorArquivo(c, ex, "da manifestação", "a manifestação")) return;
      c.Situacao = situacao::Falha;
      falha = true;
      proc_.GravarLogErro(c, log, erro(ex));
    }
    // The manifest's outcome and its log row together, before the download: a run that cannot
    // record them leaves the row at STATUS_ROBO 2, and the next one finds the manifest registered.
    linhaMde(n, " Atualiza Status Manifesto");
    if (!gravarDesfecho(c, &log, sql_eventos_nfe::statusTransacao(), {c.Situacao.toInt(), registro},
                        "Status do manifesto em NFE_MANIFESTOS_TRANSACOES"))
      return;

    // The flag is trimmed and upper-cased first, so " s" also asks for the download.
    const bool baixar = textoManifesto(col("DOWNLOAD_XML")).trimmed().toUpper() == "S";
    proc_.IncluirLog(c, log, registro, "Download NFe");
    if (baixar) {
      try {
        linhaMde(n, " Iniciando Download NF-e");
        resposta = q(BaixarNFe(s(chave), "91"));
        proc_.MostrarXml("Retorno Download NF-e", resposta);
        if (DownloadRecusado(resposta, chave)) falha = true;
        proc_.GravarLog(c, log, "Download NFe", resposta);
      } catch (const std::exception& ex) {
        linhaMde(n, " ERRO: Download NFe... " + erro(ex));
        proc_.GravarLogErro(c, log, erro(ex));
        falha = true;
      }
      proc_.PostarLog(log);
      // The flag may still be raised from a manifest that was refused. In that case the download
      // is tried and logged all the same, but its XML is not imported.
      if (!falha) importar(n, registro, chave, resposta);
    } else {
      // The download row was opened before the flag was looked at, and without a download there is
      // nothing to put in it.
      log.descartar();
    }
  } catch (const std::exception& ex) {
    log.descartar();
    linhaMde(n, " ERRO " + erro(ex));
  }
}

// ----------------------------------------------------------------------------- DOWNLOAD_NFE

void TEventosNFe::DownloadNFe(ContextoComando& c) {
  const QString n = c.registroTexto();
  proc_.MostrarStatus(c, "Download NF-e");
  c.Situacao = situacao::Autorizada;
  TLogFamilia log(logs_familia::NFE_Manifesto_log);
  try {
    db::Resultado r;
    if (!carregarTransacao(c, r, log)) return;
    const QVariant registro = r.valor(0, "REGISTRO");
    const QString chave = textoManifesto(r.valor(0, "CHAVE_NFE")).trimmed();
    proc_.IncluirLog(c, log, registro, "Download NFe");
    if (textoManifesto(r.valor(0, "DOWNLOAD_XML")).trimmed().toUpper() != "S") {
      log.descartar();
      return;
    }
    try {
      linhaMde(n, " Iniciando Download NF-e");
      const QString resposta = q(BaixarNFe(s(chave), "91"));
      proc_.MostrarXml("Retorno Download NF-e", resposta);
      proc_.GravarLog(c, log, "Download NFe", resposta);
      proc_.PostarLog(log);
      // The import comes after the log row is posted and catches its own errors, so a failed
      // import does not reach the catch below and turn a logged download into a failed one.
      importar(n, registro, chave, resposta);
    } catch (const std::exception& ex) {
      linhaMde(n, " ERRO: Download NFe... " + erro(ex));
      proc_.GravarLogErro(c, log, erro(ex));
      proc_.PostarLog(log);
    }
  } catch (const std::exception& ex) {
    log.descartar();
    linhaMde(n, " ERRO " + erro(ex));
  }
}

}  // namespace robo
