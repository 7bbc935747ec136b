/*
 * Runs one verb and registro at a time: ProcessarComando prepares the processor's fields, then
 * walks the section table and calls the handlers whose verb list holds the verb. State is split
 * between the ContextoComando, new for each run, and the processor's public fields, which outlive
 * it. A log row is opened by IncluirLog, filled by GravarLog or GravarLogErro and inserted by
 * PostarLog. The first insert that fails is remembered in FalhaGravacaoLog, and the pending
 * routines use it to keep a document from being closed on a run that could not record what
 * happened.
 */
#include "robot/processor/shared/ProcessadorComandos.h"

#include "robot/ERobo.h"
#include "robot/LogsRobo.h"
#include "robot/db/Conexao.h"
#include "robot/processor/shared/JanelaComandos.h"
#include "robot/uUtilitarios.h"

#include "common/HeapLimits.h"
#include "common/Paths.h"

#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <optional>

#include <malloc.h>
#include <unistd.h>


namespace robo {

namespace logs_familia {
// Only the NFS-e and e-document logs have a column for the converted reply.
const TabelaLog NFE_Log{"NFE_LOG", "REGISTRO_NFE", true, {}};
// The last two values tell gravarLog which optional columns the table has; setting one for a table
// without the column would make the insert name a column that is not there.
const TabelaLog NFE_CLE_LOG{"NFE_CLE_LOG", "NFE_CAPA_LOTE", false, {}};
const TabelaLog CTE_Log{"CTE_LOG", "REGISTRO_CTE", false, {}};
const TabelaLog NFE_Manifesto_log{"NFE_MANIFESTO_LOG", "REGISTRO", false, {}};
const TabelaLog NFS_LOG{"NFS_LOG", "REGISTRO_NFS", false, "RETORNO_CONVERTIDO"};
const TabelaLog MANAGER_Log{"MANAGER_EDOC_LOG", "REGISTRO_eDOC", true, "CONTEUDO_CONVERTIDO"};
const TabelaLog NFE_GNRE_LOG{"NFE_GNRE_LOG", "REGISTRO_NFE_GNRE", true, {}};
}  // namespace logs_familia

QVariant ValorDeLog(const RespostaXml& texto) {
  return QVariant::fromValue(db::TextoUtf8{texto.utf8(), texto.arquivo()});
}

// Whatever the row held is dropped unwritten, so a caller that still needs it posts it first, as
// IncluirLog does. DATA_HORA is the time of opening, not of the insert.
void TLogFamilia::abrir(const QVariant& chave) {
  linha_.clear();
  linha_[tabela_.chave] = chave;
  linha_["DATA_HORA"] = QDateTime::currentDateTime();
  pendente_ = true;
}

void TLogFamilia::descartar() {
  linha_.clear();
  pendente_ = false;
}

QVariantMap TLogFamilia::tomar() {
  // Copied before descartar, which empties linha_.
  QVariantMap l = linha_;
  descartar();
  return l;
}

QString ContextoComando::registroTexto() const { return QString::number(registro); }

// A 64-bit integer holds a 15-digit key exactly.
QVariant ContextoComando::registroValor() const { return QVariant::fromValue<qlonglong>(registro); }

TProcessadorComandos::TProcessadorComandos(IJanelaComandos& janela) : janela_(janela) {
  // The verb sections in the order they are tried; a family not built in this program says so.
  const QList<QStringList> ordem = {
      {"PROCESSAR_NFE"}, {"CANCELAR_NFE"}, {"INUTILIZAR_NFE"}, {"PROCESSAR_CCE"},
      {"REENVIAREMAIL_NFE", "ENVIAREMAIL_NFE", "REENVIAREMAIL_LOTE_NFE"}, {"PROCESSAR_CLE"},
      {"REIMPRIMIR_NFE", "REIMPRIMIR_LOTE_NFE"}, {"PROCESSAR_CTE"}, {"CANCELAR_CTE"}, {"INUTILIZAR_CTE"},
      {"REIMPRIMIR_CTE"}, {"REENVIAREMAIL_CTE"}, {"CONSULTAR_MDE"}, {"MANIFESTAR_NFE"}, {"DOWNLOAD_NFE"},
      {"PROCESSAR_NFS"}, {"CANCELAR_NFS"}, {"PROCESSAR_NFSE"}, {"CANCELAR_NFSE"}, {"REIMPRIMIR_NFS"},
      {"REENVIAREMAIL_NFS"}, {"PROCESSAR_MDF"}, {"CANCELAR_MDF"}, {"ENCERRAR_MDF"}, {"INCLUSAO_MDF"},
      {"PROCESSAR_REIMPRESSAO"}, {"PROCESSAR_REENVIOEMAIL"}, {"PROCESSAR_GNRE"}, {"CONSULTAR_GNRE"},
  };
  // Each group starts with a placeholder that registrarSecao later swaps for the family's handler.
  // The handlers capture this, so a copy of the processor would go on calling the original.
  for (const QStringList& verbos : ordem) secoes_.push_back({verbos, [this](ContextoComando& c) { indisponivel(c); }});
  secoes_.push_back({{"PROCESSAR_PENDENTES"}, [this](ContextoComando&) {
                       try {
                         // A failure here ends as a screen line and does not reach the caller of
                         // ProcessarComando.
                         janela_.Button4Click();
                       } catch (const std::exception&) {
                         janela_.adicionarLinhaTela("Processar Pendentes");
                       }
                     }});
  secoes_.push_back({{"TESTAR_ROBO"}, [this](ContextoComando& c) {
                       try {
                         janela_.adicionarLinhaTela("COMANDO DE TESTE ACEITO: " + c.registroTexto());
                       } catch (const std::exception&) {
                         janela_.adicionarLinhaTela("COMANDO DE TESTE ACEITO");
                       }
                     }});
}

// The whole list is compared, order included, and a match is replaced in its place, so the order
// of the sections holds. A different list is appended: {"REIMPRIMIR_NFE"} alone would land after
// the placeholder of {"REIMPRIMIR_NFE", "REIMPRIMIR_LOTE_NFE"}, which ends the command before the
// new handler is reached. Not to be called from inside a running section, since growing secoes_
// would invalidate the loop in ProcessarComando.
void TProcessadorComandos::registrarSecao(const QStringList& verbos, Secao secao) {
  for (Entrada& e : secoes_)
    if (e.verbos == verbos) {
      e.secao = std::move(secao);
      return;
    }
  secoes_.push_back({verbos, std::move(secao)});
}

void TProcessadorComandos::indisponivel(ContextoComando& c) {
  janela_.adicionarTela("Comando " + c.verbo + "=" + c.registroTexto() +
                      " não disponível nesta versão do robô: retirado da lista de comandos.");
  // Stops the section loop, so no later section runs for a verb that has just been refused.
  c.terminar = true;
}

// Runs before the first section, so that flags and file names of the previous command are not
// taken for this one's. c.verbo must already be set, because ComandoErro is built from it.
void TProcessadorComandos::iniciarComando(ContextoComando& c) {
  janela_.IniciarComando();
  LogoParceiro.clear();
  RetornoConvertido.clear();
  ArquivoModelo.clear();
  ArquivoLogEnvio.clear();
  ArquivoLogRetorno.clear();
  ArquivoLogPedidoRecibo.clear();
  TransmitirGNRE = false;
  ReprocessarComando = 0;
  ComandoDevolvido = false;
  ComandoMantidoPendente = false;
  FalhaGravacaoLog.clear();
  PastaNaoGravada.clear();
  QuantidadeVias = 0;
  c.GuardarPdfBanco = janela_.parametros().guardarPdfBanco;
  InicioComando = QDateTime::currentDateTime();
  // Event times come from the database server's clock, five minutes early.
  try {
    db::Resultado r = janela_.servidor().consultar(janela_.servidor().dialeto().consultaHoraEvento());
    DataEvento = r.valor(0, "DATA_EVENTO").toString();
    DataEventoFuso = r.valor(0, "DATA_EVENTO_FUSO").toString();
    FusoHorario = r.valor(0, "FUSO_HORARIO").toString();
  } catch (const std::exception&) {
    // The local clock stands in when the query fails, so that a lost database does not stop the
    // command here; the time zone then comes from the parameters.
    DataEvento = QDateTime::currentDateTime().toString("yyyy-MM-dd'T'HH:mm:ss");
    // No previous command's time: the event verbs date an event by DataEvento when this is empty.
    DataEventoFuso.clear();
    FusoHorario = janela_.parametros().fusoHorario;
  }
  // PROCESSAR_NFE gives ERRO_PROCESSAR_NFE. It is built once from the incoming verb, so a section
  // that replaces c.verbo later leaves it as it was.
  ComandoErro = "ERRO_" + c.verbo;
}

namespace {

// The process's resident memory, in bytes (0 when it cannot be read).
std::size_t memoriaResidente() {
  std::size_t paginas = 0, residentes = 0;
  // The first two numbers of statm are the total and the resident size, both in pages, hence the
  // product with the page size below.
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    // A line that does not give both numbers counts as unreadable.
    if (std::fscanf(f, "%zu %zu", &paginas, &residentes) != 2) residentes = 0;
    std::fclose(f);
  }
  return residentes * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What a command may leave resident beyond what the process held before it, and free in the heap,
// before that free memory goes back to the system: one large buffer (the size from which the heap
// maps buffers of its own, HeapLimits.h). A run of ordinary commands reuses what the heap keeps and
// gives nothing back; a reply of many MB leaves its room free behind it, which the heap would
// otherwise keep for good in the middle of itself.
constexpr std::size_t kMemoriaRetidaMaxima = fb::kMappedBufferSize;

void devolverMemoriaLivre(std::size_t residenteAntes) {
  // Small growth returns at once, and so does an unreadable statm, as 0 is below the sum.
  if (memoriaResidente() < residenteAntes + kMemoriaRetidaMaxima) return;
  // Growth may also be memory still in use, which trimming cannot give back, so the heap's free
  // total is checked before malloc_trim is called.
  if (mallinfo2().fordblks >= kMemoriaRetidaMaxima) malloc_trim(0);
}

}  // namespace

void TProcessadorComandos::ProcessarComando(const QString& verbo, qint64 registro) {
  const std::size_t residenteAntes = memoriaResidente();
  // The destructor lowers the count even when a section throws, so emComando() cannot stay true
  // after the run. A count rather than a flag keeps the outer command marked if a run starts
  // inside another.
  struct EmComando {
    int& n;
    explicit EmComando(int& contador) : n(contador) { ++n; }
    ~EmComando() { --n; }
  } emComando{emComando_};
  ContextoComando c;
  c.verbo = verbo;
  c.registro = registro;
  iniciarComando(c);
  for (Entrada& e : secoes_) {
    // Tested before each section, not just once: several sections may match, and the verb is read
    // again on each pass, so a handler that replaces c.verbo changes which later sections run.
    if (c.terminar) break;
    if (e.verbos.contains(c.verbo)) e.secao(c);
  }
  // The converted reply is the command's own: a reply of many MB is not held until the next one.
  RetornoConvertido.clear();
  // Comes after the clearing above, so that the reply's buffer can already count as free memory.
  devolverMemoriaLivre(residenteAntes);
}

void TProcessadorComandos::MostrarStatus(ContextoComando& c, const QString& texto) {
  // Painted at the next pass of the event loop, with whatever else changed meanwhile.
  janela_.MostrarStatusComando(texto);
  // A success starts the count again, so the fifth attempt in LogTentativa means five failures
  // with no success shown between them.
  c.ContadorTentativas = 0;
}

void TProcessadorComandos::LogFalha(ContextoComando& c, const QString& texto) {
  janela_.adicionarTela(texto);
  // Counted before LogTentativa is called, since that routine prints the number and compares it
  // with 5.
  ++c.ContadorTentativas;
}

void TProcessadorComandos::FalhaImpressao(ContextoComando& c, const QString& texto) {
  StatusImpressao = situacao::ImpressoraNaoEncontrada;
  LogFalha(c, texto);
  c.ErroImpressao = true;
}

void TProcessadorComandos::LogTentativa(ContextoComando& c, const QString& texto) {
  janela_.adicionarLinhaTela(dataHoraLog() + " " + QString::number(c.ContadorTentativas) + "ª " + texto);
  QThread::msleep(static_cast<unsigned long>(pausaTentativaMs));
  // The test is for exactly 5, so later attempts do not ask again. The flag is set only when the
  // window did put the command back.
  if (c.ContadorTentativas == 5 && janela_.DevolverPrimeiroComando()) ComandoDevolvido = true;
}

// The step is run again from its beginning, so it must bear being repeated after a partial run.
// The counter is not reset on entry: with limite 5 and 2 failures already counted, the step gets
// three attempts, and the failure that brings the count to 5 returns false. Without emLaco, one
// failure is enough, though its attempt line and pause still happen.
bool TProcessadorComandos::TentarEtapa(ContextoComando& c, const std::function<void()>& etapa,
                                       const QString& textoSucesso, const QString& textoErro,
                                       const QString& textoTentativa, bool emLaco, int limite,
                                       const std::function<bool()>& continuar) {
  for (;;) {
    try {
      etapa();
      MostrarStatus(c, textoSucesso);
      return true;
    } catch (const std::exception& e) {
      LogFalha(c, c.registroTexto() + textoErro + QString::fromStdString(e.what()));
      LogTentativa(c, textoTentativa);
    }
    // continuar is asked last, only when the counter would allow another attempt.
    if (!emLaco || c.ContadorTentativas == 0 || c.ContadorTentativas >= limite || (continuar && !continuar()))
      return false;
  }
}

void TProcessadorComandos::IncluirLog(ContextoComando& c, TLogFamilia& log, const QVariant& chave, const QString& etapa) {
  // Opening clears the row, so the pending one is written first. If that insert throws, the new
  // row is not opened and EtapaLog keeps the earlier step.
  if (log.pendente()) PostarLog(log);
  log.abrir(chave);
  c.EtapaLog = etapa;
}

void TProcessadorComandos::GravarLog(ContextoComando& c, TLogFamilia& log, const QString& status, const QString& conteudo) {
  gravarLog(c, log, status, conteudo);
}

void TProcessadorComandos::GravarLog(ContextoComando& c, TLogFamilia& log, const QString& status,
                                     const RespostaXml& conteudo) {
  gravarLog(c, log, status, ValorDeLog(conteudo));
}

// Only fills the row in memory; PostarLog does the insert. The row must have been opened, because
// PostarLog passes over one that is not pending and the next abrir clears it.
void TProcessadorComandos::gravarLog(ContextoComando& c, TLogFamilia& log, const QString& status,
                                     const QVariant& conteudo) {
  QVariantMap& l = log.linha();
  l["STATUS"] = status;
  l["MENSAGEM"] = c.EtapaLog;
  l["CONTEUDO"] = conteudo;
  // The column is left out of the insert when there is no converted text or the table has no place
  // for it.
  if (!RetornoConvertido.isEmpty() && !log.tabela().colunaConvertido.isEmpty())
    l[log.tabela().colunaConvertido] = ValorDeLog(RetornoConvertido.utf8());
  // The send file is attached only to the row that records the sending. Without a file name,
  // NOME_LOG goes in empty and CONTEUDO_ENVIO is left out.
  if (status == "XML ENVIADO" && log.tabela().nomeLogEnvio) {
    l["NOME_LOG"] = ArquivoLogEnvio;
    if (!ArquivoLogEnvio.isEmpty())
      l["CONTEUDO_ENVIO"] = LerArquivoXML(ArquivoLogEnvio, [this](const QString& m) { janela_.adicionarTela(m); });
  }
}

// Overwrites STATUS and MENSAGEM but leaves a CONTEUDO set earlier in the row. Step "Envio",
// message "timeout" and note "cidade trocada" give "Envio -> timeout (cidade trocada)"; an empty
// note brings no brackets.
void TProcessadorComandos::GravarLogErro(ContextoComando& c, TLogFamilia& log, const QString& mensagem) {
  QVariantMap& l = log.linha();
  l["STATUS"] = "ERRO";
  l["MENSAGEM"] = c.EtapaLog + " -> " + mensagem + (c.ObservacaoErro.isEmpty() ? QString() : " (" + c.ObservacaoErro + ")");
  c.EtapaLog.clear();
}

void TProcessadorComandos::GravarLogInconsistencia(TLogFamilia& log, const QVariant& chave, const QString& mensagem) {
  // Appending a row writes the one still pending, as opening any row does.
  PostarLog(log);
  // A row of its own, so the caller's log is not left holding this message.
  TLogFamilia separado(log.tabela());
  separado.abrir(QVariant());
  // abrir has put in the table's own key, which gives way to REGISTRO_NFE. For NFE_CLE_LOG this
  // takes out NFE_CAPA_LOTE; for NFE_Log the key has that very name and is simply set again.
  separado.linha().remove(log.tabela().chave);
  separado.linha()["REGISTRO_NFE"] = chave;
  separado.linha()["STATUS"] = "MENSAGEM";
  separado.linha()["MENSAGEM"] = "NF-e inconcistente/erro";
  separado.linha()["CONTEUDO"] = mensagem;
  PostarLog(separado);
}

void TProcessadorComandos::DefinirLogoParceiro(const QString& logo) {
  LogoParceiro = logo.trimmed();
  if (LogoParceiro.isEmpty()) return;
  // A logo names a file of the partner-logo folder, never a path out of it.
  if (ArquivoLogoParceiro(janela_.pastaLogosParceiro(), LogoParceiro).empty()) {
    janela_.adicionarTela("LOGO PARCEIRO NÃO ENCONTRADO: " + LogoParceiro);
    const QString& n = LogoParceiro;
    if (n.contains('/') || n.contains('\\') || n == "." || n == "..") LogoParceiro.clear();
  }
}

void TProcessadorComandos::MostrarXml(const QString& titulo, const QString& xml) {
  janela_.MostrarXml(titulo, xml);
}

void TProcessadorComandos::MostrarXml(const QString& titulo, const RespostaXml& xml) {
  // Only the beginning of the text is handed over, with the full size beside it, so a large reply
  // is not passed whole to the window.
  janela_.MostrarInicioXml(titulo, xml.inicio(IJanelaComandos::kMaiorXmlMostrado), xml.tamanhoTexto());
}

void TProcessadorComandos::Reconectar() {
  try {
    janela_.servidor().fechar();
    janela_.conectarServidor();
  } catch (const std::exception& e) {
    // The failure stops here, so the loop of GravarComTentativas goes on to its next attempt,
    // which can try to reconnect again.
    janela_.adicionarTela("Conexão Perdida. Reconectando.... " + QString::fromUtf8(e.what()));
  }
}

// gravar must be repeatable from its beginning. With 5 attempts and pausaMs 1000 the waits are 1,
// 2, 3 and 4 seconds, 10 in all, with none after the last failure. When tentativas is 0, gravar is
// not called and the result is false.
bool TProcessadorComandos::GravarComTentativas(const std::function<void()>& gravar,
                                               const std::function<void(const QString&)>& falha, int tentativas,
                                               int pausaMs) {
  for (int tentativa = 1; tentativa <= tentativas; ++tentativa) {
    try {
      gravar();
      return true;
    } catch (const std::exception& ex) {
      if (falha) falha(QString::fromUtf8(ex.what()));
      // Only a database error that reports a lost connection reopens it; other failures are tried
      // again on the same connection.
      const auto* erroBanco = dynamic_cast<const db::ErroBanco*>(&ex);
      if (erroBanco && erroBanco->conexaoPerdida()) Reconectar();
      if (tentativa < tentativas) QThread::msleep(static_cast<unsigned long>(pausaMs * tentativa));
    }
  }
  return false;
}

void TProcessadorComandos::FalhaEtapa(ContextoComando& c, TLogFamilia& log, const QString& textoTela,
                                      const QString& mensagem) {
  // A step can fail before its row was opened; a row with a null key is opened then, so the error
  // still has somewhere to go.
  if (!log.pendente()) log.abrir(QVariant());
  GravarLogErro(c, log, mensagem);
  try {
    PostarLog(log);
  } catch (const std::exception& ex) {
    log.descartar();
    janela_.adicionarTela(QString::fromUtf8(ex.what()));
  }
  janela_.adicionarLinhaTela(dataHoraLog() + textoTela + " " + mensagem);
}

// The name comes from a row's data and ends up inside SQL text, where an identifier cannot be a
// parameter. ITENS_2 fits the pattern; 2ITENS and dbo.ITENS do not. The pattern is tested first,
// so tabelaExiste is not asked about a name that fails it.
QString TProcessadorComandos::TabelaConferida(const QString& tabela) {
  static const QRegularExpression simples("^[A-Za-z_][A-Za-z0-9_]*$");
  if (!simples.match(tabela).hasMatch() || !janela_.servidor().tabelaExiste(tabela))
    throw ERobo("Tabela do grupo não encontrada no banco de dados: " + tabela);
  return janela_.servidor().dialeto().identificador(tabela);
}

// Each field keeps the last file reported for it. gravarLog reads ArquivoLogEnvio, so the send
// file has to be reported before the "XML ENVIADO" row is filled.
void TProcessadorComandos::GuardarArquivoLog(const std::string& tipo, const std::string& arquivo) {
  const QString a = QString::fromStdString(arquivo);
  if (tipo == "env-lot" || tipo == "caneve-env") ArquivoLogEnvio = a;
  else if (tipo == "rec" || tipo == "caneve-ret") ArquivoLogRetorno = a;
  else if (tipo == "ped-rec") ArquivoLogPedidoRecibo = a;
  else if (tipo == "pro-rec" || tipo == "sit") ArquivoLogRecibo = a;
}

void TProcessadorComandos::PostarLog(TLogFamilia& log) {
  if (!log.pendente()) return;
  // Taken out before the insert, so the row is no longer pending even when the insert fails, and a
  // second call would write nothing. A caller that wants to retry must hold its own copy, as
  // GravarDesfechoEvento does.
  const QVariantMap linha = log.tomar();
  QStringList colunas;
  QVariantList valores;
  // Names and values are gathered in one pass, which keeps them matched by position.
  for (auto it = linha.begin(); it != linha.end(); ++it) {
    colunas << it.key();
    valores << it.value();
  }
  try {
    janela_.servidor().inserirLinha(log.tabela().tabela, colunas, valores);
  } catch (const std::exception& e) {
    // Only the first failure is kept, as the one that later reasons quote; the exception still
    // goes on to the caller.
    if (FalhaGravacaoLog.isEmpty()) FalhaGravacaoLog = QString::fromUtf8(e.what());
    throw;
  }
}

void TProcessadorComandos::PostarLogOuMostrar(ContextoComando& c, TLogFamilia& log) {
  try {
    PostarLog(log);
  } catch (const std::exception& ex) {
    log.descartar();
    LogFalha(c, QString::fromUtf8(ex.what()));
  }
}

void TProcessadorComandos::ManterPendente(ContextoComando& c, const QString& motivo) {
  ComandoMantidoPendente = true;
  const QString linha = "Comando " + c.verbo + "=" + c.registroTexto() + " mantido em NFE_ROBO_PENDENTES: " + motivo;
  janela_.adicionarTela(linha);
  try {
    // The flag is already set and the screen line shown, so a log file that refuses the line
    // changes nothing of the decision.
    janela_.logs().LogDebugFile(linha);
  } catch (const std::exception&) {
  }
}

bool TProcessadorComandos::GravarDesfechoEvento(ContextoComando& c, TLogFamilia* log, const QString& sql,
                                                const QVariantList& params,
                                                const std::function<void(const QString&)>& falha, int pausaMs,
                                                const QString& oQue) {
  std::optional<TLogFamilia> linha;
  if (log && log->pendente()) {
    // Held here for all the attempts, and the caller's row is emptied at once so that it cannot be
    // posted a second time outside the transaction.
    linha = *log;
    log->descartar();
  }
  QString motivo;
  const bool gravado = GravarComTentativas(
      [&] {
        // An exception from either write leaves before confirmar, so the log row and the
        // document's write stand or fall together.
        db::Transacao transacao(janela_.servidor());
        if (linha) {
          TLogFamilia copia = *linha;  // each attempt writes the row anew
          PostarLog(copia);
        }
        janela_.servidor().executar(sql, params);
        transacao.confirmar();
      },
      [&](const QString& m) {
        // Each failure overwrites the one before, so the pending line quotes the last attempt's
        // reason.
        motivo = m;
        if (falha) falha(m);
      },
      5, pausaMs);
  if (!gravado)
    ManterPendente(c, oQue + " não gravado após 5 tentativas (" + motivo + "). Situação: " + c.Situacao +
                          ". O comando será executado de novo quando o banco de dados aceitar a gravação: no "
                          "próximo início com REINICIALIZAR ou em \"Processamentos Pendentes\"");
  return gravado;
}

bool TProcessadorComandos::PendentePorFalhaDeLog(ContextoComando& c, const QString& doDocumento,
                                                 const QString& oDocumento) {
  // Both conditions are needed: Situacao "3" with every log row written is a real failure, and "4"
  // with a lost row is still an authorisation. Either returns false and the command closes as
  // usual.
  if (FalhaGravacaoLog.isEmpty() || (c.Situacao != situacao::Falha && c.Situacao != situacao::RejeitadaComContingencia))
    return false;
  ManterPendentePorFalhaDeLog(c, doDocumento, oDocumento);
  return true;
}

void TProcessadorComandos::ManterPendentePorFalhaDeLog(ContextoComando& c, const QString& doDocumento,
                                                       const QString& oDocumento) {
  const QString registro = c.registroTexto();
  // A file names itself in its reason; the fix is its folder's.
  const QString falha = PastaNaoGravada.isEmpty()
                            ? "o log " + doDocumento + " não pôde ser gravado (" + FalhaGravacaoLog + ")"
                            : FalhaGravacaoLog + "; libere espaço ou permita a gravação na pasta " + PastaNaoGravada;
  const QString motivo = falha + "; " + oDocumento + " fica pendente";
  janela_.adicionarLinhaTela(dataHoraLog() + "-" + registro + " Status Final não gravado: " + motivo);
  try {
    janela_.logs().LogSpFinalNFE("Não executada : " + motivo, registro);
  } catch (const std::exception&) {
  }
  // The catch above lets this be reached when the SP_FINAL log refuses its line, so the command is
  // still marked to run again.
  ReprocessarComando = 1;
}

bool TProcessadorComandos::FalhaArquivoDoComponente(const std::exception& ex) {
  const std::optional<fb::FileWriteError> arquivo = fb::fileWriteErrorIn(ex);
  if (!arquivo) return false;
  // Message and folder are set together, so the folder belongs to the failure that is kept. If a
  // log row failed earlier, that reason stays and the folder remains empty, yet the result is
  // still true because this exception is a file failure.
  if (FalhaGravacaoLog.isEmpty()) {
    FalhaGravacaoLog = QString::fromUtf8(arquivo->what());
    PastaNaoGravada = QString::fromStdString(arquivo->path().parent_path().string());
  }
  return true;
}

bool TProcessadorComandos::PendentePorArquivo(ContextoComando& c, const std::exception& ex, const QString& doDocumento,
                                              const QString& oDocumento) {
  // The failure must be recorded first, as the call below builds its reason from FalhaGravacaoLog
  // and PastaNaoGravada.
  if (!FalhaArquivoDoComponente(ex)) return false;
  ManterPendentePorFalhaDeLog(c, doDocumento, oDocumento);
  return true;
}

void TProcessadorComandos::AvisoLogDoComponente(const QString& componente, const std::string& arquivo,
                                                const std::string& motivo) {
  // The robot's log file is on the same disk: a line it cannot take is not the call's failure.
  Avisar("Aviso: o log " + QString::fromStdString(arquivo) + " do componente " + componente + " não pôde ser gravado (" +
         QString::fromStdString(motivo) + "); o comando continua");
}

void TProcessadorComandos::Avisar(const QString& aviso) {
  janela_.adicionarLinhaTela(dataHoraLog() + " " + aviso);
  try {
    janela_.logs().LogDebugFile(aviso);
  } catch (const std::exception&) {
  }
}

void TProcessadorComandos::ChamarSpFinal(ContextoComando& c) {
  if (c.Situacao.isEmpty()) return;
  const QString registro = c.registroTexto();
  janela_.logs().LogSpFinalNFE("Preparando execução da procedure SP_FINAL_NFE | Situação : " + c.Situacao +
                                 "| Comando : " + c.verbo,
                             registro);
  // With Situacao "11", PROCESSAR_NFE is sent as it is, while CANCELAR_NFE goes out as
  // ERRO_CANCELAR_NFE. Any other value, "14" and "16" included, takes the error command.
  const bool sucesso =
      c.Situacao == situacao::Autorizada ||
      ((c.verbo == "PROCESSAR_NFE" || c.verbo == "PROCESSAR_MDF") && c.Situacao == situacao::Contingencia);
  const QString comando = sucesso ? c.verbo : ComandoErro;
  janela_.servidor().chamarProcedimento("SP_FINAL_NFE", {{QString(), comando}, {QString(), c.registroValor()}});
  // Written only after the procedure returned: if the call throws, the log shows the preparation
  // line without this one.
  janela_.logs().LogSpFinalNFE("Query : EXEC SP_FINAL_NFE '" + comando + "' , " + registro, registro);
}

}  // namespace robo
