// The command processor: runs one command of the command list from start to end on the GUI
// thread. It sets the per-command state, reads the event times from the database's clock, runs
// every section whose verb matches (one handler per document family), and offers the shared
// routines of the workflows: status label, failure and attempt lines, the retry of set-up
// steps, the rows of the family log tables and the closing call of SP_FINAL_NFE.
#pragma once

#include "robot/processor/shared/RespostaXml.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace robo {

class IJanelaComandos;

// Codes written into the document rows (the ERP reads them).
namespace situacao {
inline const QString Pendente = "2";         // STATUS: waiting (written by the ERP)
inline const QString Falha = "3";            // failed: rejected, inconsistent or not processed
inline const QString Autorizada = "4";
inline const QString Contingencia = "11";    // NF-e issued in contingency or registered by DPEC
inline const QString Denegada = "14";        // NF-e denied (cStat 302)
inline const QString RejeitadaComContingencia = "16";
inline const QString ImpressaoPendente = "5";      // STATUS_IMPRESSAO: not printed
inline const QString Impressa = "9";               // printed or exported
inline const QString ImpressoraNaoEncontrada = "6";
inline const QString ReimpressaoPdf = "12";        // reprint done from the stored PDF
inline const QString EmailPendente = "7";          // STATUS_EMAIL: not sent
inline const QString EmailEnviado = "10";
inline const QString EmailFalhou = "8";
inline const QString ComContingencia = "11";       // STATUS_CONTINGENCIA: the row holds a contingency XML
}  // namespace situacao

// The attempt texts of the set-up steps that are tried again.
namespace tentativa {
inline const QString LerCertificado = "Tentativa ao Ler Certificado";
inline const QString IniciarProcessamento = "Tentativa ao inicial processamento";
inline const QString AbrirTabelas = "Tentativa ao abrir as tabelas";
}  // namespace tentativa

// A family log table: the pending row a step opens and the columns it writes.
struct TabelaLog {
  QString tabela;
  QString chave;              // key column, copied from the document's first field
  bool nomeLogEnvio = false;  // has NOME_LOG and CONTEUDO_ENVIO
  QString colunaConvertido;   // RETORNO_CONVERTIDO, CONTEUDO_CONVERTIDO or none
};

// The seven family log tables.
namespace logs_familia {
extern const TabelaLog NFE_Log, NFE_CLE_LOG, CTE_Log, NFE_Manifesto_log, NFS_LOG, MANAGER_Log, NFE_GNRE_LOG;
}

// A reply as a log row's value: its UTF-8 text, written as the same text, with the file that may
// hold it (kept alive with the row, and written into it on SQLite a piece at a time).
QVariant ValorDeLog(const RespostaXml& texto);

// One log table's pending row, as the workflows fill it step by step.
class TLogFamilia {
 public:
  explicit TLogFamilia(const TabelaLog& t) : tabela_(t) {}
  const TabelaLog& tabela() const { return tabela_; }
  bool pendente() const { return pendente_; }
  QVariantMap& linha() { return linha_; }
  void abrir(const QVariant& chave);
  void descartar();
  QVariantMap tomar();  // the pending row, which is no longer pending

 private:
  TabelaLog tabela_;
  bool pendente_ = false;
  QVariantMap linha_;
};

// The state of one command; the workflows read and write it through the processor.
struct ContextoComando {
  QString verbo;             // without "="; the NF-e workflow may replace it
  qint64 registro = 0;       // the document's key, as its numeric(15,0) column holds it
  QString Situacao;
  QString StatusEmail;
  QString NumeroRecibo;
  QString ChaveAcesso;
  QString Protocolo;         // the authorisation's protocol (MDF-e)
  QString ArquivoPDF;
  int TipoEmissao = 1;
  QString XmlContingencia;
  bool ContingenciaInformada = false;
  qint16 ContadorTentativas = 0;
  QString EtapaLog;
  // Said after every error row of the command, in brackets: what its set-up put in place of a
  // value of the document (an unknown city given way to another), so that the row's reason names it.
  QString ObservacaoErro;
  QString PastaPDF = "PDF/";
  bool GuardarPdfBanco = true;
  // A print or database-PDF step of the DANFE failed (cleared when the printing starts).
  bool ErroImpressao = false;
  // The e-mail's error text: empty when it went well or nothing was handed over.
  QString ErroEmail;
  // An e-mail was handed over (sent, queued or written for another system).
  bool EmailEntregue = false;
  // The e-mail was handed to the mail program: the job writes its outcome (the log row and
  // STATUS_EMAIL) when the server has answered, so the command writes neither.
  bool EmailParalelo = false;
  bool terminar = false;     // a section ended the command: later sections are skipped

  QString registroTexto() const;  // shortest decimal text
  QVariant registroValor() const;  // the number as a query parameter
};

class TProcessadorComandos {
 public:
  // Runs a section; it may end the command by setting c.terminar.
  using Secao = std::function<void(ContextoComando& c)>;

  explicit TProcessadorComandos(IJanelaComandos& janela);

  // Runs the command; returns when it is finished.
  void ProcessarComando(const QString& verbo, qint64 registro);
  // A command is running (work handed back to the event loop meanwhile waits for its end).
  bool emComando() const { return emComando_ > 0; }

  // Installs the handler of a family's verbs (replacing the one that says the verb is not
  // available in this build).
  void registrarSecao(const QStringList& verbos, Secao secao);

  // ---- Form fields that the processor sets at the start of every command.
  QString ComandoErro;
  QDateTime InicioComando;
  QString DataEvento, DataEventoFuso, FusoHorario;
  QString StatusImpressao;
  int ReprocessarComando = 0;
  // The command was put back at the end of the list at its fifth attempt (its rows stay).
  bool ComandoDevolvido = false;
  // The command's outcome could not be written: it leaves the list and its rows stay recorded.
  bool ComandoMantidoPendente = false;
  // The first failure of this command to write a row of its document's log, or a file its
  // document's component writes (empty: none): what happened could not be recorded (a full disk,
  // a database refusing rows, a folder refusing files).
  QString FalhaGravacaoLog;
  // The folder of the component's file when FalhaGravacaoLog is such a file (empty for a log row).
  QString PastaNaoGravada;
  // The NFS-e command's converted reply (see TextoConvertido), written into its log rows.
  TextoConvertido RetornoConvertido;
  QString LogoParceiro, ArquivoModelo;
  bool TransmitirGNRE = false;
  int QuantidadeVias = 0;
  QString ArquivoLogEnvio, ArquivoLogRetorno, ArquivoLogPedidoRecibo, ArquivoLogRecibo, ArquivoXmlDestinatario;

  // The 5-second pause of the attempt line (blocking, without window messages).
  int pausaTentativaMs = 5000;

  // ---- Shared routines.
  void MostrarStatus(ContextoComando& c, const QString& texto);
  void LogFalha(ContextoComando& c, const QString& texto);
  // A print or PDF export that failed: status "6", the failure line, the command's print-error flag.
  void FalhaImpressao(ContextoComando& c, const QString& texto);
  void LogTentativa(ContextoComando& c, const QString& texto);
  // Runs a set-up step with the shared retry: on success its text goes to the status label;
  // each failure gives a failure line (registro, error text, message) and an attempt line with
  // its pause. A step in a loop runs again while `continuar` holds and the attempt counter is
  // not 0, until `limite` failures; true when the step succeeded.
  bool TentarEtapa(ContextoComando& c, const std::function<void()>& etapa, const QString& textoSucesso,
                   const QString& textoErro, const QString& textoTentativa, bool emLaco, int limite,
                   const std::function<bool()>& continuar);
  void IncluirLog(ContextoComando& c, TLogFamilia& log, const QVariant& chave, const QString& etapa);
  void GravarLog(ContextoComando& c, TLogFamilia& log, const QString& status, const QString& conteudo);
  // The same for a service's reply: the row keeps the reply's UTF-8 text (shared, not copied) and
  // writes it as the same text.
  void GravarLog(ContextoComando& c, TLogFamilia& log, const QString& status, const RespostaXml& conteudo);
  void GravarLogErro(ContextoComando& c, TLogFamilia& log, const QString& mensagem);
  void GravarLogInconsistencia(TLogFamilia& log, const QVariant& chave, const QString& mensagem);
  // The command's partner logo from a document row (trimmed; empty clears it): a screen line when
  // the logo folder has no such file, and a name that is a path is dropped.
  void DefinirLogoParceiro(const QString& logo);
  // The XML view: a caption line, an empty line and the text.
  void MostrarXml(const QString& titulo, const QString& xml);
  void MostrarXml(const QString& titulo, const RespostaXml& xml);
  // Closes the ERP connection and opens it again (after a lost connection); a failure is shown.
  void Reconectar();
  // A write that must not be lost, in up to `tentativas` attempts: each failure goes to `falha`
  // with its message, a lost connection is opened again, and the next attempt waits `pausaMs`
  // times the number of attempts made. True when an attempt went through.
  bool GravarComTentativas(const std::function<void()>& gravar, const std::function<void(const QString&)>& falha,
                           int tentativas, int pausaMs);
  // A document build step's failure: the family's log row marked with the message and stored (a
  // row that cannot be stored is dropped, the reason shown), then the screen line `textoTela` +
  // the message.
  void FalhaEtapa(ContextoComando& c, TLogFamilia& log, const QString& textoTela, const QString& mensagem);
  // The name of a detail table a document's group row names, as an identifier of the dialect:
  // only a plain name of a table the database has; otherwise raises.
  QString TabelaConferida(const QString& tabela);
  // The components' log event: keeps the file names of the send and reply logs by kind ("env-lot"
  // and "caneve-env", "rec" and "caneve-ret", "ped-rec", "pro-rec" and "sit"; other kinds ignored).
  void GuardarArquivoLog(const std::string& tipo, const std::string& arquivo);
  // Writes the pending row into its table.
  void PostarLog(TLogFamilia& log);
  // The same where nothing may escape: a row that cannot be written is dropped, the reason shown
  // as a failure line.
  void PostarLogOuMostrar(ContextoComando& c, TLogFamilia& log);
  // A command whose document row could not be given its outcome: it is not lost, its rows stay in
  // NFE_ROBO_PENDENTES (a start with REINICIALIZAR or the full scan lists it again), and the
  // screen and the main log say so with the reason.
  void ManterPendente(ContextoComando& c, const QString& motivo);
  // The outcome of an event verb on its rows, once the authority has answered: the pending log row
  // (when `log` holds one) and the row's own write (`sql` with `params`) go in together, in one
  // transaction, in up to five attempts as GravarComTentativas makes them (each failure goes to
  // `falha`). When the database refuses them, neither is written: the command is kept pending
  // (ManterPendente) with `oQue` + " não gravado após 5 tentativas (<the database's reason>).
  // Situação: <Situacao>. …", no closing call may follow, and the next run sends the event again
  // and takes what the authority registered from its follow-up. The log row is taken either way.
  // True when written.
  bool GravarDesfechoEvento(ContextoComando& c, TLogFamilia* log, const QString& sql, const QVariantList& params,
                            const std::function<void(const QString&)>& falha, int pausaMs, const QString& oQue);
  // A failed outcome (Situacao "3" or "16") of a run that could not write a row of its document's
  // log (FalhaGravacaoLog) is not the document's: the run may have failed only because it could
  // not record, and the document may have been sent. Nothing is written to its row: the screen
  // and the SP_FINAL log say why, and the command runs again (ReprocessarComando), until a run
  // that can record finds what the authority did. True when the command was kept so;
  // `doDocumento` and `oDocumento` name the document in the reason ("da NF-e", "a NF-e").
  bool PendentePorFalhaDeLog(ContextoComando& c, const QString& doDocumento, const QString& oDocumento);
  // The same whatever the run's outcome: a document whose outcome the authority gave but whose log row
  // could not hold it (FalhaGravacaoLog) is neither closed nor failed.
  void ManterPendentePorFalhaDeLog(ContextoComando& c, const QString& doDocumento, const QString& oDocumento);
  // A failure of a call of the document's component that is a file it could not write (its log of
  // a request or reply, its recipient XML, the marker tying a receipt to its lot): recorded as the
  // command's failure to record (FalhaGravacaoLog, the folder in PastaNaoGravada), so that the run
  // decides nothing of the document, which the authority may hold by then. False, recording
  // nothing, for any other failure.
  bool FalhaArquivoDoComponente(const std::exception& ex);
  // Both: a failure that is such a file keeps the document pending (the reason on the screen, the
  // command run again). True when it did: nothing of the run may be written to the document's row.
  bool PendentePorArquivo(ContextoComando& c, const std::exception& ex, const QString& doDocumento,
                          const QString& oDocumento);
  // A log file of a component that could not be written where that decides nothing of the call it
  // records (the call goes on): the warning on the screen and in the main log, naming the file.
  void AvisoLogDoComponente(const QString& componente, const std::string& arquivo, const std::string& motivo);
  // A line on the screen and in the main log (a main log the disk refuses is left without it).
  void Avisar(const QString& aviso);
  // The closing call of the ERP: the verb on success ("4", and "11" for the NF-e and MDF-e issues), else
  // ComandoErro; nothing when Situacao is empty.
  void ChamarSpFinal(ContextoComando& c);

 private:
  struct Entrada {
    QStringList verbos;
    Secao secao;
  };
  void iniciarComando(ContextoComando& c);
  void gravarLog(ContextoComando& c, TLogFamilia& log, const QString& status, const QVariant& conteudo);
  void indisponivel(ContextoComando& c);

  IJanelaComandos& janela_;
  std::vector<Entrada> secoes_;
  int emComando_ = 0;
};

}  // namespace robo
