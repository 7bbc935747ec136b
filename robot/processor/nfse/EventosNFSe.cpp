#include "robot/processor/nfse/EventosNFSe.h"

#include "common/IniFile.h"
#include "common/Paths.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/nfse/ChamadaSemExtras.h"
#include "robot/processor/nfse/EmailNFSe.h"
#include "robot/processor/nfse/ImpressaoNFSe.h"
#include "robot/processor/nfse/LeitoresNFSe.h"
#include "robot/processor/nfse/ProcessarNFSe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/PdfBanco.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

QVariant coluna(const db::Resultado& r, int linha, const QString& nome) {
  const int i = r.indiceColuna(nome);
  return i < 0 ? QVariant() : r.valor(linha, i);
}
QString texto(const db::Resultado& r, int linha, const QString& nome) {
  return linha < r.tamanho() ? TextoColuna(coluna(r, linha, nome)) : QString();
}

}  // namespace

TEventosNFSe::TEventosNFSe(TFAgente& form, TFluxoNFSe& nfse, TImpressaoNFSe& impressao)
    : form_(form), nfse_(nfse), impressao_(impressao), proc_(*form.Processador), log_(logs_familia::NFS_LOG) {}

void TEventosNFSe::linha(const QVariant& registro, const QString& t) {
  form_.adicionarLinhaTela(dataHoraLog() + " - " + db::textoNumero(registro) + t);
}

// ----------------------------------------------------------------------------- cancellation

// What the document knows of its note: the key the cancellation names, the RPS of its header row,
// the verification code of the note its authorised log rows hold (when all of them agree on one).
// The code is the note's own element: each row's reply read again as the step that wrote it read it
// and its note of the row's RPS taken (NotaDoLog), never a "<CodigoVerificacao>" found in the row's
// converted reply, where a value of the city's before the note's code (its registration, its RPS
// series) may carry one. A row whose reply gives no such note gives no code.
IdentidadeNota TEventosNFSe::identidade(const QVariant& registroNfs, const QString& chave) {
  db::Conexao& banco = form_.Servidor;
  IdentidadeNota id;
  id.chave = chave.trimmed();
  const db::Resultado cab = banco.consultar(sql_eventos_nfse::cabecalho(banco.dialeto()), {registroNfs});
  id.rps = {texto(cab, 0, "TS_NumeroRps").trimmed(), texto(cab, 0, "TS_SerieRps").trimmed(),
            texto(cab, 0, "TS_TipoRps").trimmed()};
  const db::Resultado log = banco.consultar(sql_eventos_nfse::autorizacoes(banco.dialeto()), {registroNfs});
  QStringList codigos;
  for (int i = 0; i < log.tamanho(); ++i) {
    QString c, motivo;
    try {
      const auto nota = NotaDoLog(*form_.qbkNFSeTrellis1, false, texto(log, i, "MENSAGEM").trimmed(),
                                  texto(log, i, "CONTEUDO"), id.rps, texto(cab, 0, "DOCUMENTO").trimmed(), motivo);
      if (nota) c = q(nota->CodigoVerificacao()).trimmed();
    } catch (const std::exception& ex) {
      linha(registroNfs, ": código de verificação da NFS-e não lido do log NFS_LOG: " + erro(ex));
    }
    if (!c.isEmpty() && !codigos.contains(c)) codigos << c;
  }
  if (codigos.size() == 1) id.codigoVerificacao = codigos.front();
  return id;
}

void TEventosNFSe::CancelarNFSe(ContextoComando& c) {
  db::Conexao& banco = form_.Servidor;
  const db::SqlDialeto& d = banco.dialeto();
  try {
    proc_.MostrarStatus(c, "Cancelamento de NFSe");
    c.Situacao = situacao::Falha;
    const db::Resultado r = banco.consultar(sql_eventos_nfse::cancelamentos(d), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Não Existe NFSe Cancelamento Pendente para Ser Processada");
      return;
    }
    proc_.MostrarStatus(c, "Iniciando o Processamento de " + QString::number(r.tamanho()) + " NFSe Cancelamento");
    const QVariant cancelamento = coluna(r, 0, "NFS_CANCELAMENTO");
    const QVariant registroNfs = coluna(r, 0, "REGISTRO_NFS");
    const QVariant empresa = coluna(r, 0, "EMPRESA");
    const QString chave = texto(r, 0, "CHAVE_NFS");
    const db::Resultado emp = banco.consultar(sql_eventos_nfse::empresa(d), {empresa});

    fb::nfse::TqbkProxyNFSe& proxy = *form_.qbkProxyNFSe1;
    bool cancelada = false, jaCancelada = false;
    QString recusa;  // the city's reason of a refusal saying the note is cancelled already
    // The queried note's XML, and its own number as the query identified it.
    QString xmlNota, numeroNota;
    try {
      const QString extras = texto(r, 0, "PARAMETROS_EXTRAS");
      const QString cidade = ExtrairEntre(extras, "<xCidade", "</xCidade>");
      const QString tipoEnvio = ExtrairEntre(extras, "<TipoEnvio", "</TipoEnvio>");
      linha(cancelamento, ": LoadConfig Cancelamento");
      nfse_.ConfigurarNFSe(empresa, tipoEnvio, cidade, texto(emp, 0, "INSCRICAO_MUNICIPAL"), texto(emp, 0, "CNPJ"));
      linha(cancelamento, ": Montando/Enviando XML Cancelamento");
      const std::string resposta = ChamadaSemExtras([&] { return proxy.CancelarNota(s(chave), std::string()); });
      if (c.verbo == "CANCELAR_NFSE") {
        // The key is ERP data: it enters the file name with letters, digits, "-" and "_" only.
        gravarTextoArquivo(form_.inicio().home / s("xml_cancelamento" + SomenteLetrasDigitos(chave, "-_") + ".xml"),
                           q(resposta));
      }
      // The answer's own status and reason, as the converter read them: the converted text carries
      // the city's messages unescaped, and a status tag inside one of them says nothing.
      const auto retorno = form_.qbkNFSeTrellis1->ConverterCancelamento(resposta);
      proc_.RetornoConvertido = LerRetornoCancelamento(*retorno);
      cancelada = retorno->Status() == fb::platform::kStatusNFSeSucesso;
      jaCancelada = !cancelada && NFSeJaCancelada(*retorno);
      if (jaCancelada) recusa = q(retorno->Motivo());
    } catch (const std::exception& ex) {
      proc_.RetornoConvertido = "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:" + erro(ex);
      proc_.LogFalha(c, proc_.RetornoConvertido);
    }
    if (jaCancelada) {
      // The city cancelled the note before (a cancellation whose answer never came back, the
      // robot stopped meanwhile): the note's query decides, and only a note that shows its
      // cancellation ends the row cancelled. Otherwise the row keeps both answers.
      linha(cancelamento, ": NFS-e já cancelada na prefeitura (" + recusa + "): consulta da NFS-e");
      QString consulta, motivo;
      try {
        xmlNota = q(ChamadaSemExtras([&] { return proxy.ConsultarNota(s(chave), std::string()); }));
        const auto nota = form_.qbkNFSeTrellis1->ConverterConsultaNota(s(xmlNota));
        consulta = LerRetornoConsultaNFSe(*nota, numeroNota);
        motivo = CancelamentoNaoConfirmado(*nota, identidade(registroNfs, chave));
      } catch (const std::exception& ex) {
        consulta = "ERRO AO CONSULTAR A NFS-e CANCELADA - ERRO:" + erro(ex);
        motivo = consulta;
      }
      cancelada = motivo.isEmpty();
      if (!cancelada) {
        xmlNota.clear();
        proc_.RetornoConvertido += consulta;
        proc_.LogFalha(c, "A prefeitura respondeu que a NFS-e " + chave + " já está cancelada (" + recusa +
                              "), mas a consulta da NFS-e não o confirma: " + motivo);
      }
    }
    if (cancelada) {
      // The city has cancelled the note: what fails from here on is reported, and the row still
      // says cancelled, so the ERP never asks for the same cancellation again.
      c.Situacao = situacao::Autorizada;
      if (xmlNota.isEmpty()) {
        try {
          xmlNota = q(ChamadaSemExtras([&] { return proxy.ConsultarNota(s(chave), std::string()); }));
          // Only the document's own note is stored and mailed as the cancelled one.
          const auto nota = form_.qbkNFSeTrellis1->ConverterConsultaNota(s(xmlNota));
          if (const QString porque = ConsultaSemANota(*nota, identidade(registroNfs, chave)); !porque.isEmpty()) {
            xmlNota.clear();
            proc_.LogFalha(c, "A NFS-e " + chave + " foi cancelada, mas a consulta da NFS-e " + porque +
                                  ": nenhum XML de NFS-e é gravado nem enviado");
          } else {
            numeroNota = q(nota->NumeroNFSe());
          }
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, "ERRO AO CONSULTAR A NFS-e CANCELADA - ERRO:" + erro(ex));
        }
      }
      // The log row goes first: the row says cancelled only once the note's log holds the
      // cancellation. An earlier run whose status write failed wrote it already: not twice (the
      // resend would mail the cancelled note once for each).
      bool noLog = false;
      try {
        noLog = !banco.consultar(sql_eventos_nfse::cancelamentoNoLog(d), {registroNfs}).vazio();
      } catch (const std::exception& ex) {
        proc_.LogFalha(c, "ERRO AO LER O LOG DA NFS-e (NFS_LOG) - ERRO:" + erro(ex));
      }
      if (!noLog) {
        try {
          proc_.IncluirLog(c, log_, registroNfs, "Cancelamento NFse");
          proc_.GravarLog(c, log_, "NFS-e CANCELADA", xmlNota.isEmpty() ? proc_.RetornoConvertido : xmlNota);
          proc_.PostarLogOuMostrar(c, log_);
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:" + erro(ex));
        }
      }
      // A cancellation whose log row could not be written is not closed: the command runs again,
      // and its next run, meeting the note cancelled already, writes it.
      if (!proc_.FalhaGravacaoLog.isEmpty()) {
        proc_.ManterPendentePorFalhaDeLog(c, "da NFS-e", "o cancelamento da NFS-e");
        return;
      }
      form_.ModoImpressaoNFSe = 3;
    }
    linha(cancelamento, ": Gravando XML Retorno Cancelamento");
    const QString retorno = c.Situacao == situacao::Autorizada && !xmlNota.isEmpty() ? xmlNota : proc_.RetornoConvertido;
    // The city's answer is not dropped when the row refuses it: the command stays recorded and its
    // next run asks the city again (a cancelled note answers "already cancelled" and is confirmed
    // by its query). The e-mail and the closing call follow the write.
    const auto gravar = [&] {
      banco.executar(sql_eventos_nfse::gravarCancelamento(), {retorno, c.Situacao.toInt(), cancelamento});
    };
    const auto falha = [&](const QString& m) { proc_.LogFalha(c, " Falha ao Gravar Status do Cancelamento " + m); };
    if (!proc_.GravarComTentativas(gravar, falha, 5, nfse_.pausaGravacaoMs)) {
      proc_.ManterPendente(c, "Status do cancelamento da NFS-e não gravado após 5 tentativas. Situação: " + c.Situacao +
                                  " NFS-e: " + chave);
      return;
    }
    if (cancelada && !xmlNota.isEmpty()) {
      try {
        // The note's number: the query's note's own, else the one its row recorded at the issue (a
        // note the query identified by its RPS or code may come without it).
        const QString numero = numeroNota.trimmed().isEmpty() ? texto(r, 0, "DOCUMENTO") : numeroNota;
        impressao_.EnviarEmailNFSe(c, texto(r, 0, "TS_EmailTomador"), empresa, xmlNota, numero, registroNfs);
      } catch (const std::exception& ex) {
        proc_.LogFalha(c, "ERRO AO CHAMAR O MÉTODO DE CANCELAMENTO - ERRO:" + erro(ex));
      }
    }
    linha(cancelamento, ": Finalizado Cancelamento");
    proc_.ChamarSpFinal(c);
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- reprint

void TEventosNFSe::ReimprimirNFSe(ContextoComando& c) {
  db::Conexao& banco = form_.Servidor;
  db::Resultado r;
  try {
    r = banco.consultar(sql_eventos_nfse::reimpressao(banco.dialeto()), {c.registroValor()});
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Abrir Registro de Re-Impressão" + erro(ex));
    return;
  }
  if (r.vazio()) {
    proc_.MostrarStatus(c, "Reimpressão de NFe não encontrada");
    return;
  }
  try {
    const QVariant registroNfs = coluna(r, 0, "REGISTRO_NFS");
    const QVariant empresa = coluna(r, 0, "EMPRESA");
    proc_.MostrarStatus(c, "Processando Reimpressão de NFS-e - Registro:" + db::textoNumero(registroNfs));
    const QString extras = texto(r, 0, "PARAMETROS_EXTRAS");
    const QString xml = texto(r, 0, "CONTEUDO");
    nfse_.ConfigurarNFSe(empresa, ExtrairEntre(extras, "<TipoEnvio", "</TipoEnvio>"),
                         ExtrairEntre(extras, "<xCidade", "</xCidade>"), texto(r, 0, "TS_InscricaoMunicipalPrestador"),
                         texto(r, 0, "TS_CpfCnpjRemetente"));
    form_.ModoImpressaoNFSe = 3;
    c.Situacao = situacao::Autorizada;
    c.ArquivoPDF.clear();
    impressao_.ImprimirNFSe(c, texto(r, 0, "IMPRESSORA"), empresa, xml, registroNfs, registroNfs);
    // A reprint writes no status: only the PDF goes back to the note's row.
    const QString arquivo = c.ArquivoPDF;
    c.Situacao.clear();
    if (arquivo.isEmpty() || c.ErroImpressao) return;
    form_.adicionarLinhaTela(dataHoraLog() + "Gravando PDF no BD");
    try {
      banco.executar(sql_eventos_nfse::gravarPdf(), {arquivoPdfBanco(s(arquivo), banco.tipo()), registroNfs});
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, " Falha ao Gravar PDF na Base" + erro(ex));
    }
  } catch (const std::exception& ex) {
    c.Situacao.clear();
    proc_.LogFalha(c, " Erro ao Tentar Re-Imprimir " + erro(ex));
  }
}

// ----------------------------------------------------------------------------- e-mail resend

void TEventosNFSe::ReenviarEmailNFSe(ContextoComando& c) {
  db::Conexao& banco = form_.Servidor;
  proc_.MostrarStatus(c, "Re-Envio de E-mail da NFe");
  db::Resultado r;
  try {
    r = banco.consultar(sql_eventos_nfse::reenvioEmail(banco.dialeto()), {c.registroValor()});
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Falha ao Abrir Tabela de Reenvio de Email " + erro(ex));
    return;
  }
  if (r.vazio()) {
    proc_.MostrarStatus(c, "Não a Registro para Re-Envio de E-mail da NFSe");
    return;
  }
  // One e-mail for each of the note's states (issued, cancelled), however many rows of it the log
  // holds, each with the XML of the note the row's own: the first row of the state whose reply,
  // read as the step that wrote it read it, gives the row's note. A state none of whose rows gives
  // it (a cancellation whose note query failed keeps only the cancellation's answer) mails nothing:
  // its e-mail would carry as the note's XML a text that is no note, or repeat the issued note's
  // e-mail without saying it was cancelled. The screen and the main log say why.
  QStringList estados;
  for (int i = 0; i < r.tamanho(); ++i)
    if (const QString e = texto(r, i, "STATUS").trimmed(); !estados.contains(e)) estados << e;
  for (const QString& estado : estados) {
    const bool cancelada = estado == "NFS-e CANCELADA";
    int linhaNota = -1;
    QString porque;
    for (int i = 0; i < r.tamanho() && linhaNota < 0; ++i) {
      if (texto(r, i, "STATUS").trimmed() != estado) continue;
      QString motivo = notaPropriaDoReenvio(r, i, cancelada);
      if (motivo.isEmpty()) linhaNota = i;
      else if (porque.isEmpty()) porque = motivo;
    }
    const QString numero = texto(r, 0, "DOCUMENTO").trimmed();
    if (linhaNota < 0) {
      proc_.Avisar("Reenvio de e-mail da NFS-e " + numero + " (registro " + db::textoNumero(coluna(r, 0, "REGISTRO_NFS")) +
                   "): a linha \"" + estado + "\" do log NFS_LOG não guarda o XML da NFS-e " +
                   (cancelada ? "cancelada" : "autorizada") + " (" + porque + "); o e-mail " +
                   (cancelada ? "do cancelamento" : "da NFS-e autorizada") +
                   " não é reenviado. Consulte a NFS-e no portal da prefeitura e envie o XML dela ao tomador");
      continue;
    }
    const int i = linhaNota;
    try {
      const QVariant registroNfs = coluna(r, i, "REGISTRO_NFS");
      const QString extras = texto(r, i, "PARAMETROS_EXTRAS");
      proc_.MostrarStatus(c, "Processando NFSe - Registro:" + db::textoNumero(registroNfs) +
                                 " -> Enviando e-mail para Destinatário");
      nfse_.ConfigurarNFSe(coluna(r, i, "EMPRESA"), ExtrairEntre(extras, "<TipoEnvio", "</TipoEnvio>"),
                           ExtrairEntre(extras, "<xCidade", "</xCidade>"), texto(r, i, "IM"), texto(r, i, "CNPJ"));
      form_.ModoImpressaoNFSe = 3;
      // The note's number as its row recorded it at the issue.
      impressao_.EnviarEmailNFSe(c, texto(r, i, "EMAIL"), coluna(r, i, "EMPRESA"), texto(r, i, "CONTEUDO"),
                                 texto(r, i, "DOCUMENTO"), registroNfs);
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, " ERRO AO Salvar o conteudo do Re-Envio de E-Mail - ERRO:" + erro(ex));
    }
  }
}

// Why the resend's row `i` does not give its note's XML; empty when it does. The issued note's row
// keeps the reply that issued it (the lot query, the synchronous send, the query by RPS or by
// number: NotaDoLog of its step); the cancelled note's keeps the note query the cancellation made,
// whose note is the row's as the cancellation took it (by the key the cancellation named, the RPS
// and the verification code), or, when that query failed, the cancellation's own answer.
QString TEventosNFSe::notaPropriaDoReenvio(const db::Resultado& r, int i, bool cancelada) {
  const QString conteudo = texto(r, i, "CONTEUDO");
  const QVariant registroNfs = coluna(r, i, "REGISTRO_NFS");
  try {
    fb::nfse::TqbkNFSeTrellis& conversor = *form_.qbkNFSeTrellis1;
    if (!cancelada) {
      QString motivo;
      const IdentidadeRps rps{texto(r, i, "TS_NumeroRps").trimmed(), texto(r, i, "TS_SerieRps").trimmed(),
                              texto(r, i, "TS_TipoRps").trimmed()};
      const auto nota = NotaDoLog(conversor, false, texto(r, i, "MENSAGEM").trimmed(), conteudo, rps,
                                  texto(r, i, "DOCUMENTO").trimmed(), motivo);
      return nota ? QString() : motivo;
    }
    if (conteudo.trimmed().startsWith("<getRetornoCancelamento>"))
      return "ela guarda só a resposta do cancelamento: a consulta da NFS-e depois do cancelamento não a trouxe";
    // The key the accepted cancellation named the note by, else the number the row recorded.
    db::Conexao& banco = form_.Servidor;
    const db::Resultado k = banco.consultar(sql_eventos_nfse::chaveCancelada(banco.dialeto()), {registroNfs});
    QString chave = texto(k, 0, "CHAVE_NFS").trimmed();
    if (chave.isEmpty()) chave = texto(r, i, "DOCUMENTO").trimmed();
    const auto nota = conversor.ConverterConsultaNota(s(conteudo));
    const QString sem = ConsultaSemANota(*nota, identidade(registroNfs, chave));
    return sem.isEmpty() ? QString() : "a consulta que ela guarda " + sem;
  } catch (const std::exception& ex) {
    return "sua leitura falhou: " + erro(ex);
  }
}

// ----------------------------------------------------------------------------- SQL

namespace sql_eventos_nfse {

QString cancelamentos(const db::SqlDialeto& d) {
  return "SELECT A.REGISTRO_NFS, A.NFS_CANCELAMENTO, A.EMPRESA, A.DATA_HORA, A.STATUS, A.CHAVE_NFS, A.RETORNO,"
         "       B.TS_EmailTomador, B.PARAMETROS_EXTRAS, B.DOCUMENTO"
         "  FROM " + d.semBloqueio("NFS_CANCELAMENTOS", "A") +
         "  JOIN " + d.semBloqueio("NFS_CABECALHO", "B") + " ON B.REGISTRO_NFS = A.REGISTRO_NFS"
         " WHERE A.NFS_CANCELAMENTO = ? AND A.STATUS = 2 ORDER BY 1";
}

QString empresa(const db::SqlDialeto& d) {
  return "SELECT " + d.soNumero("B.INSCRICAO_FEDERAL") + " AS CNPJ, " + d.soNumero("B.INSCRICAO_MUNICIPAL") +
         " AS INSCRICAO_MUNICIPAL FROM " + d.semBloqueio("EMPRESAS_USUARIAS", "A") + " JOIN " +
         d.semBloqueio("ENTIDADES", "B") + " ON B.ENTIDADE = A.ENTIDADE WHERE A.EMPRESA_USUARIA = ?";
}

QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFS_CABECALHO") + " WHERE REGISTRO_NFS = ?";
}

QString autorizacoes(const db::SqlDialeto& d) {
  return "SELECT MENSAGEM, CONTEUDO FROM " + d.semBloqueio("NFS_LOG") +
         " WHERE REGISTRO_NFS = ? AND STATUS = 'NFS-e AUTORIZADA'";
}

QString cancelamentoNoLog(const db::SqlDialeto& d) {
  return "SELECT STATUS FROM " + d.semBloqueio("NFS_LOG") + " WHERE REGISTRO_NFS = ? AND STATUS = 'NFS-e CANCELADA'";
}

QString gravarCancelamento() { return "UPDATE NFS_CANCELAMENTOS SET RETORNO = ?, STATUS = ? WHERE NFS_CANCELAMENTO = ?"; }

QString reimpressao(const db::SqlDialeto& d) {
  return "SELECT A.REGISTRO_NFS, A.EMPRESA, A.TS_CpfCnpjRemetente, A.TS_InscricaoMunicipalPrestador, A.IMPRESSORA,"
         "       B.CONTEUDO, A.PARAMETROS_EXTRAS"
         "  FROM " + d.semBloqueio("NFS_CABECALHO", "A") +
         "  JOIN " + d.semBloqueio("NFS_LOG", "B") +
         " ON B.REGISTRO_NFS = A.REGISTRO_NFS AND B.STATUS = 'NFS-e AUTORIZADA'"
         " WHERE A.REGISTRO_NFS = ?";
}

QString gravarPdf() { return "UPDATE NFS_CABECALHO SET PDF = ? WHERE REGISTRO_NFS = ?"; }

QString reenvioEmail(const db::SqlDialeto& d) {
  return "SELECT A.REENVIO_EMAIL, A.REGISTRO_NFS, A.EMAIL, A.OBSERVACAO, B.STATUS, B.MENSAGEM, B.CONTEUDO, A.EMPRESA,"
         "       C.TS_CpfCnpjPrestador AS CNPJ, C.TS_InscricaoMunicipalPrestador AS IM, C.PARAMETROS_EXTRAS,"
         "       C.DOCUMENTO, C.TS_NumeroRps, C.TS_SerieRps, C.TS_TipoRps"
         "  FROM " + d.semBloqueio("NFS_REENVIO_EMAIL", "A") +
         "  JOIN " + d.semBloqueio("NFS_CABECALHO", "C") + " ON C.REGISTRO_NFS = A.REGISTRO_NFS"
         "  JOIN " + d.semBloqueio("NFS_LOG", "B") +
         " ON B.REGISTRO_NFS = A.REGISTRO_NFS AND B.STATUS IN ('NFS-e AUTORIZADA', 'NFS-e CANCELADA')"
         " WHERE A.REENVIO_EMAIL = ?";
}

QString chaveCancelada(const db::SqlDialeto& d) {
  return "SELECT CHAVE_NFS FROM " + d.semBloqueio("NFS_CANCELAMENTOS") +
         " WHERE REGISTRO_NFS = ? AND STATUS = 4 ORDER BY NFS_CANCELAMENTO DESC";
}

QStringList todas(const db::SqlDialeto& d) {
  return {cancelamentos(d), empresa(d), cabecalho(d), autorizacoes(d), cancelamentoNoLog(d), gravarCancelamento(),
          reimpressao(d), gravarPdf(), reenvioEmail(d), chaveCancelada(d)};
}

}  // namespace sql_eventos_nfse

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TImpressaoNFSe> InstalarImpressaoNFSe(TFAgente& form, std::shared_ptr<TFluxoNFSe> nfse,
                                                      IEnvioEmail& email) {
  auto impressao = std::make_shared<TImpressaoNFSe>(form, email);
  // The link addresses are outside the system: section "NFSe" of Configuracao.ini, empty by
  // default (an empty one gives no link).
  const fs::path configuracao = form.inicio().home / "Configuracao.ini";
  if (fs::exists(configuracao)) {
    const fb::IniFile ini(configuracao);
    AjustesEmailNFSe& a = impressao->enderecos;
    a.paginaSaoPaulo = q(ini.readString("NFSe", "PaginaVerificacaoSaoPaulo"));
    a.portalSaoPaulo = q(ini.readString("NFSe", "PortalVerificacaoSaoPaulo"));
    a.notaSantos = q(ini.readString("NFSe", "VisualizadorNotaSantos"));
    a.portalSantos = q(ini.readString("NFSe", "PortalNFSeSantos"));
  }
  // The TX2 road's registro is its NFS_CABECALHO row; the eDOC road has none.
  const auto cabecalhoDe = [](const ContextoComando& c, const QVariant& registro) {
    return c.verbo == "PROCESSAR_NFS" ? QVariant() : registro;
  };
  nfse->ImprimirNFSe = [impressao, cabecalhoDe](ContextoComando& c, const QString& p, const QVariant& empresa,
                                                const RespostaXml& xml, const QVariant& registro) {
    impressao->ImprimirNFSe(c, p, empresa, xml, registro, cabecalhoDe(c, registro));
  };
  nfse->EnviarEmailNFSe = [impressao](ContextoComando& c, const QString& email, const QVariant& empresa,
                                      const RespostaXml& xml, const QString& numero) {
    impressao->EnviarEmailNFSe(c, email, empresa, xml, numero, c.registroValor());
  };
  nfse->EnviarEmailNFSeEdoc = [impressao](ContextoComando& c, const QString& email, const QVariant& empresa,
                                          const RespostaXml& xml, const QString& numero) {
    impressao->EnviarEmailNFSeEdoc(c, email, empresa, xml, numero);
  };
  // The PDF the print exports for the note (arquivoPdf), which a run that could not write the
  // note's row leaves in the folder for the run that writes it.
  TFAgente* f = &form;
  nfse->PdfImpresso = [impressao, f](const QVariant& registro) {
    const fs::path pdf = impressao->arquivoPdf(registro);
    std::error_code ec;
    return f->parametros().emitirNFSe && fs::is_regular_file(pdf, ec) ? q(pdf.string()) : QString();
  };
  // The verbs on an issued note.
  auto eventos = std::make_shared<TEventosNFSe>(form, *nfse, *impressao);
  TProcessadorComandos& p = *form.Processador;
  for (const char* verbo : {"CANCELAR_NFS", "CANCELAR_NFSE"})
    p.registrarSecao({verbo}, [eventos, nfse](ContextoComando& c) { eventos->CancelarNFSe(c); });
  p.registrarSecao({"REIMPRIMIR_NFS"}, [eventos, nfse](ContextoComando& c) { eventos->ReimprimirNFSe(c); });
  p.registrarSecao({"REENVIAREMAIL_NFS"}, [eventos, nfse](ContextoComando& c) { eventos->ReenviarEmailNFSe(c); });
  return impressao;
}

}  // namespace robo
