// How work reaches the robot and runs one command at a time: the remote function "NFE", the
// intake of the HTTP listener's paths, the table NFE_ROBO_PENDENTES that keeps every received
// command until it has run, the dispatcher, the pending and full scans, the manifest timer and
// the instability monitor.
#include "robot/AGENTE_V05.h"

#include "common/Format.h"
#include "common/Paths.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/uComandoRobo.h"
#include "robot/uUtilitarios.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace robo {

namespace fs = std::filesystem;

namespace {

// The class name of an error, as the trace shows it.
QString nomeClasse(const std::exception& e) {
  int estado = 0;
  std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado), std::free);
  const QString texto = QString::fromLatin1(estado == 0 && nome ? nome.get() : typeid(e).name());
  const qsizetype p = texto.lastIndexOf("::");
  return p < 0 ? texto : texto.mid(p + 2);
}

// A line for the screen and the main log alike.
void telaELog(TFAgente& f, const QString& linha) {
  f.adicionarTela(linha);
  f.logs().LogDebugFile(linha);
}

// The line of a command that could not be recorded, and so was answered as not queued: the
// operator sees which, through which entry and why.
void comandoRecusado(TFAgente& f, const QString& comando, const QString& entrada, const std::exception& e) {
  telaELog(f, "Comando recebido pela " + entrada + " não entrou na fila: " + textoParaLog(comando) + ": " + textoDoErro(e));
}

// The line of a text that came as a command and is none: callers get their usual answer, and the
// operator sees what arrived, from where and through which entry.
void comandoDesconhecido(TFAgente& f, const QString& texto, const QString& cliente, const QString& entrada) {
  telaELog(f, "Comando não reconhecido recebido de " + (cliente.isEmpty() ? QString("?") : cliente) + " pela " +
                  entrada + ": " + textoParaLog(texto) + " (não entrou na fila)");
}

}  // namespace

class TIndiceLista : public QObject {
 public:
  explicit TIndiceLista(QAbstractItemModel* modelo) : QObject(modelo), modelo_(modelo) {
    connect(modelo, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int a, int b) { contar(a, b, 1); });
    connect(modelo, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int a, int b) { contar(a, b, -1); });
    connect(modelo, &QAbstractItemModel::modelReset, this, [this] { recontar(); });
    connect(modelo, &QAbstractItemModel::dataChanged, this, [this] { recontar(); });
    recontar();
  }

  bool contem(const QString& texto, Qt::CaseSensitivity cs) const {
    return cs == Qt::CaseSensitive ? exatas_.contains(texto) : semCaixa_.contains(texto.toCaseFolded());
  }

 private:
  static void ajustar(QHash<QString, int>& h, const QString& chave, int passo) {
    int& n = h[chave];
    n += passo;
    if (n <= 0) h.remove(chave);
    // A hash keeps the room of its largest size: emptied after a burst of commands, it gives it back.
    if (h.isEmpty() && h.capacity() > 1024) h = QHash<QString, int>();
  }
  void contar(int primeira, int ultima, int passo) {
    for (int i = primeira; i <= ultima; ++i) {
      const QString texto = modelo_->index(i, 0).data().toString();
      ajustar(exatas_, texto, passo);
      ajustar(semCaixa_, texto.toCaseFolded(), passo);
    }
  }
  void recontar() {
    exatas_.clear();
    semCaixa_.clear();
    contar(0, modelo_->rowCount() - 1, 1);
  }

  QAbstractItemModel* modelo_;
  QHash<QString, int> exatas_, semCaixa_;  // text, and its case-folded form -> lines
};

TIndiceLista* criarIndiceLista(QListWidget* lista) { return new TIndiceLista(lista->model()); }

bool TFAgente::listaContem(const QString& comando, Qt::CaseSensitivity cs) const { return indiceLista_->contem(comando, cs); }

bool TFAgente::adicionarComandoSemRepetir(const QString& comando, Qt::CaseSensitivity cs) {
  if (listaContem(comando, cs)) return false;
  ListBox1->addItem(comando);
  return true;
}

void TFAgente::gravarPendente(const QString& comando) {
  if (comando.size() > TNFeRTCThread::kTamanhoMaximoComando)
    throw ERobo(QString("Comando com mais de %1 caracteres não pode ser gravado").arg(TNFeRTCThread::kTamanhoMaximoComando));
  // The rows of the same command that already ran go first: their later delete would take the
  // new row with them.
  if (concluidos_.contains(comando) && !apagarConcluido(comando))
    throw ERobo("As linhas do mesmo comando já executado ainda não puderam ser apagadas de NFE_ROBO_PENDENTES");
  Servidor.executar("INSERT INTO NFE_ROBO_PENDENTES ( COMANDO, IP, PORTA, PORTA_HTTP )  VALUES (?, ?, ?, ?)",
                    {comando, Edit8->text().trimmed(), Edit14->text().trimmed(), Edit21->text().trimmed()});
}

// ------------------------------------------------------------------------ remote function

QString TFAgente::NFEFuncExecute(const QString& registro, const QString& cliente) {
  QString resposta = "Chegou no Robo mais nao entrou na fila.";
  // A text the dispatcher would not run (a text without "=" among them) is never recorded.
  if (!interpretarComando(registro)) {
    if (registro.contains('='))
      logs_.LogComandosHttp("UDP | Comando recusado: não é um comando | " + textoParaLog(registro, 200, {}, {}));
    comandoDesconhecido(*this, registro, cliente, "função remota NFE");
    return resposta;
  }
  try {
    logs_.LogComandosHttp("UDP | Comando recebido: " + registro);
    logs_.LogDebugFile("Comando Entra na lista: " + registro);
    if (registro.size() > TNFeRTCThread::kTamanhoMaximoComando)
      throw ERobo(QString("Comando com mais de %1 caracteres não pode ser gravado").arg(TNFeRTCThread::kTamanhoMaximoComando));
    // Both waits run on the thread that would end them: they are bounded, then the call goes on.
    for (int i = 0; i < 100 && !timerComandosHttps->isActive(); ++i) {
      logs_.LogComandosHttp("UDP | Aguardando rotina de sincronização de threads.");
      QThread::msleep(3);
    }
    for (int i = 0; i < 100 && RecebendoComandoRemoto; ++i) {
      logs_.LogComandosHttp("UDP | Aguardando fila de comandos.");
      QThread::msleep(6);
    }
    RecebendoComandoRemoto = true;
    logs_.LogComandosHttp("UDP | Flag ativada !");
    RecebendoComandoRemoto = false;
    logs_.LogComandosHttp("UDP | Flag desativada !");
    logs_.LogDebugFile("Comando Entra na NFE_ROBO_PENDENTES: " + registro);
    gravarPendente(registro);
    // Handed to the intake only once recorded: a command answered with an error is not kept
    // (the caller sends it again).
    ListaComandosRemotos << registro;
    despertarIntake();
    resposta = "OK";
    logs_.LogComandosHttp("UDP | Finalizado, retorno: " + resposta);
  } catch (const std::exception& e) {
    const QString msg = QString::fromStdString(e.what());
    logs_.LogDebugFile("Erro ao entrar. Comando: " + registro + " exception: " + msg);
    comandoRecusado(*this, registro, "função remota NFE", e);
    resposta = "ERRO. exception: " + msg;
    RecebendoComandoRemoto = false;
    logs_.LogComandosHttp("UDP | Flag desativada !");
    logs_.LogComandosHttp("UDP | Erro! Retorno: " + resposta);
  }
  RecebendoComandoRemoto = false;
  return resposta;
}

// ------------------------------------------------------------------------------- intake

void TFAgente::despertarIntake() {
  if (intakeDespertada_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        intakeDespertada_ = false;
        // Only while the intake is armed and not already in a tick (a tick switches it off).
        if (timerComandosHttps->isActive()) timerComandosHttpsTimer();
      },
      Qt::QueuedConnection);
}

void TFAgente::timerComandosHttpsTimer() {
  if (RecebendoComandoRemoto) {
    logs_.LogComandosHttp("HTTP | Flag UDP detectada!");
    return;
  }
  if (ProcessandoPendentes) {
    logs_.LogComandosHttp("SYNC | Flag Processamento Pendentes detectada!");
    return;
  }
  timerComandosHttps->stop();
  try {
    transferirComandosHttp(ListaComandosHttp);
    if (!ListaComandosHttp.empty()) {
      logs_.LogComandosHttp("HTTP | Adicionando comandos a main thread | Total: " + QString::number(ListaComandosHttp.size()));
      gravarComandosHttp(ListaComandosHttp);
      ListaComandosHttp.clear();
      logs_.LogComandosHttp("HTTP | Comandos adicionados a main thread.");
    }
    if (!ListaComandosRemotos.isEmpty()) {
      logs_.LogComandosHttp("UDP | Adicionando comandos a lista de processamento | Total: " +
                            QString::number(ListaComandosRemotos.size()));
      for (const QString& c : ListaComandosRemotos) {
        adicionarComandoSemRepetir(c, Qt::CaseInsensitive);
        logs_.LogComandosHttp("UDP | Comando: " + c);
      }
      ListaComandosRemotos.clear();
      logs_.LogComandosHttp("UDP | Comandos adicionados a lista de processamento.");
    }
  } catch (const std::exception& e) {
    logs_.LogComandosHttp("ERRO | Erro durante a sincronização de comandos: " + QString::fromStdString(e.what()) + " | " +
                          nomeClasse(e));
  }
  // Whatever was taken and not answered is not recorded: it is answered so.
  for (const auto& entrada : ListaComandosHttp) NFeRTCThread.Responder(entrada, false);
  ListaComandosHttp.clear();
  // A stop inside the tick (while it waited for the database) leaves the intake off.
  if (RoboAtivo) {
    timerComandosHttps->start();
    // What arrived during the tick is taken at once, not at the next second.
    if (NFeRTCThread.ComandosAguardando() > 0) despertarIntake();
  }
}

void TFAgente::gravarComandosHttp(const TNFeRTCThread::Entradas& entradas) {
  // One transaction for what arrived together; a command is answered as queued, and listed, only
  // once its row is committed. When a statement fails inside the transaction, the server may
  // already have rolled back the rows written before it (a deadlock victim, a lost connection):
  // the whole transaction is then undone and each command is written again on its own. A command
  // released meanwhile (it waited too long, or a stop answered it) is neither kept nor listed.
  TNFeRTCThread::Entradas gravadas;
  auto gravarEntradas = [&](bool emTransacao) {
    gravadas.clear();
    for (const auto& entrada : entradas) {
      if (!NFeRTCThread.Aguardando(entrada)) continue;
      try {
        gravarPendente(entrada->comando);
        gravadas.push_back(entrada);
      } catch (const std::exception& e) {
        if (emTransacao) throw;
        logs_.LogComandosHttp("HTTP | Erro! " + QString::fromStdString(e.what()) + " | " + entrada->caminho);
        comandoRecusado(*this, entrada->comando, "porta HTTP", e);
        NFeRTCThread.Responder(entrada, false);
      }
    }
  };
  bool umAUm = false;
  try {
    db::Transacao transacao(Servidor);
    gravarEntradas(true);
    bool todasAguardam = true;
    for (const auto& entrada : gravadas) todasAguardam = todasAguardam && NFeRTCThread.Aguardando(entrada);
    if (!todasAguardam) throw ERobo("um comando da gravação em lote foi respondido antes dela");
    transacao.confirmar();
  } catch (const std::exception& e) {
    logs_.LogComandosHttp("HTTP | Gravação em lote desfeita, gravando um a um: " + QString::fromStdString(e.what()));
    umAUm = true;
  }
  if (umAUm) gravarEntradas(false);
  // Listed first, all at once (one change of the list), then answered: a command answered as
  // queued is in the list already.
  TNFeRTCThread::Entradas confirmadas;
  QStringList novos;
  QSet<QString> vistos;
  for (const auto& entrada : gravadas) {
    if (!NFeRTCThread.Aguardando(entrada)) continue;
    confirmadas.push_back(entrada);
    const QString chave = entrada->comando.toCaseFolded();
    if (vistos.contains(chave) || listaContem(entrada->comando, Qt::CaseInsensitive)) continue;
    vistos.insert(chave);
    novos << entrada->comando;
  }
  ListBox1->addItems(novos);
  for (const auto& entrada : confirmadas) {
    logs_.LogComandosHttp("HTTP | Comando: " + entrada->caminho);
    NFeRTCThread.Responder(entrada, true);
  }
}

void TFAgente::transferirComandosHttp(TNFeRTCThread::Entradas& destino) {
  std::vector<TNFeRTCThread::Recusa> recusados;
  NFeRTCThread.TransferirComandos(destino, recusados);
  for (const auto& r : recusados) {
    logs_.LogComandosHttp("HTTP | Comando recusado: " + r.motivo + " | " + textoParaLog(r.caminho, 200, {}, {}));
    if (r.desconhecido) comandoDesconhecido(*this, r.caminho, r.cliente, "porta HTTP");
  }
}

void TFAgente::drenarListas() {
  // New commands are refused from here on; what the tick in progress took (a stop inside its
  // wait for the database) is answered as not queued, and the tick keeps none of it.
  NFeRTCThread.EncerrarRecepcao();
  TNFeRTCThread::Entradas esperando;
  transferirComandosHttp(esperando);
  if (!esperando.empty()) {
    for (const auto& entrada : esperando) {
      bool gravada = false;
      try {
        gravarPendente(entrada->comando);
        gravada = true;
        logs_.LogComandosHttp("SYNC | Comando gravado ao parar: " + entrada->comando);
        // Listed as the intake would have listed it: it runs when the robot is activated again.
        adicionarComandoSemRepetir(entrada->comando, Qt::CaseInsensitive);
      } catch (const std::exception& e) {
        logs_.LogDebugFile("Comando não gravado ao parar: " + entrada->comando + " exception: " +
                           QString::fromStdString(e.what()));
      }
      NFeRTCThread.Responder(entrada, gravada);
    }
  }
  // The remote function's commands are recorded already.
  for (const QString& c : ListaComandosRemotos) adicionarComandoSemRepetir(c, Qt::CaseInsensitive);
  ListaComandosRemotos.clear();
}

// --------------------------------------------------------------------------- dispatcher

fs::path TFAgente::arquivoConcluidos() const { return inicio_.home / "ComandosConcluidos.txt"; }

void TFAgente::lerConcluidos() {
  std::error_code ec;
  if (!fs::exists(arquivoConcluidos(), ec)) return;
  QJsonDocument d;
  try {
    d = QJsonDocument::fromJson(QByteArray::fromStdString(fb::readFile(arquivoConcluidos())));
  } catch (const std::exception& e) {
    telaELog(*this, QString("Falha ao ler ") + e.what());
  }
  for (const QJsonValue& v : d.array())
    if (v.isString() && !concluidos_.contains(v.toString())) concluidos_ << v.toString();
}

void TFAgente::gravarConcluidos(bool duravel) {
  try {
    const std::string texto =
        concluidos_.isEmpty()
            ? std::string()
            : QJsonDocument(QJsonArray::fromStringList(concluidos_)).toJson(QJsonDocument::Compact).toStdString();
    if (duravel && !texto.empty()) {
      // Replaced whole, so that a crash leaves the old list or the new one; the descriptor would
      // still name the file replaced.
      if (fdConcluidos_ >= 0) ::close(std::exchange(fdConcluidos_, -1));
      fb::writeFileAtomic(arquivoConcluidos(), texto);
      return;
    }
    // Written for a moment only (until the delete that follows): an end of the program keeps it,
    // and only a failed delete needs it on the disk itself.
    if (fdConcluidos_ < 0) {
      fdConcluidos_ = ::open(arquivoConcluidos().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fdConcluidos_ < 0) throw std::system_error(errno, std::generic_category(), "não foi possível abrir o arquivo");
    }
    std::size_t feito = 0;
    while (feito < texto.size()) {
      const ssize_t n = ::pwrite(fdConcluidos_, texto.data() + feito, texto.size() - feito, static_cast<off_t>(feito));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "não foi possível gravar o arquivo");
      feito += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fdConcluidos_, static_cast<off_t>(texto.size())) != 0)
      throw std::system_error(errno, std::generic_category(), "não foi possível gravar o arquivo");
  } catch (const std::exception& e) {
    // The list in memory still keeps the command from running again while the robot runs.
    telaELog(*this, "Falha ao gravar " + QString::fromStdString(arquivoConcluidos().string()) + ": " + e.what());
  }
}

bool TFAgente::apagarConcluido(const QString& comando) {
  try {
    // The rows of this robot's port, as the full scan lists them: an IP or HTTP port changed by a
    // restart must not leave them behind to run again.
    // Its commit does not wait for the disk: a power cut that undoes it lets the command run once
    // more at the next start, which a document command takes as done already.
    Servidor.executarSemEsperarDisco("DELETE FROM NFE_ROBO_PENDENTES WHERE COMANDO = ? AND PORTA = ?",
                                     {comando, Edit14->text().trimmed()});
  } catch (const std::exception& e) {
    const QString linha = "ERRO ao apagar de NFE_ROBO_PENDENTES o comando já executado " + comando + ": " + e.what() +
                          QString(" (nova tentativa em %1 s; o comando não será executado de novo)")
                              .arg((esperaApagarConcluidosMs + 999) / 1000);
    telaELog(*this, linha);
    return false;
  }
  concluidos_.removeAll(comando);
  gravarConcluidos(true);
  return true;
}

bool TFAgente::apagarConcluidos() {
  for (const QString& c : QStringList(concluidos_))
    if (!apagarConcluido(c)) return false;
  return true;
}

void TFAgente::Timer1Timer() {
  Timer1->stop();
  // A finished command whose rows are still recorded holds the dispatcher: the command after it
  // would meet the same database, and the rows must go before anything can list them again.
  if (!concluidos_.isEmpty() && !apagarConcluidos()) {
    Timer1->start(esperaApagarConcluidosMs);
    return;
  }
  if (ListBox1->count() > 0) {
    ++comandosDesdeLiberacao_;
    Button4->setEnabled(false);
    Button6->setEnabled(false);
    const QString comando = ListBox1->item(0)->text();
    bool executou = false;
    try {
      if (const auto c = interpretarComando(comando)) {
        executou = true;
        Processador->ProcessarComando(c->secao(), c->registro);
      } else {
        // Listed by a scan (the ERP's procedure, rows left from an older robot): removed with its
        // rows, and said so.
        telaELog(*this, "Comando não reconhecido, removido sem executar: " + comando);
      }
      if (ListBox1->count() > 0) delete ListBox1->takeItem(0);
      // Put back for a retry (by the dispatcher, or by the processor at the fifth attempt), the
      // command keeps its rows; otherwise they go, also when the same text is listed again.
      const bool retry = executou && Processador->ReprocessarComando != 0;
      if (retry) ListBox1->addItem(comando);
      // A command put back at its fifth attempt, or whose outcome could not be written, keeps its
      // rows: a restart or the full scan lists it again.
      if (!retry && !(executou && (Processador->ComandoDevolvido || Processador->ComandoMantidoPendente))) {
        if (executou) {
          // Known finished before its rows are touched: a failed delete is retried, and a restart
          // deletes them instead of running the command again.
          if (!concluidos_.contains(comando)) concluidos_ << comando;
          gravarConcluidos(false);
          if (!apagarConcluido(comando)) gravarConcluidos(true);
        } else {
          try {
            Servidor.executar("DELETE FROM NFE_ROBO_PENDENTES WHERE COMANDO = ? AND IP = ? AND PORTA = ? AND PORTA_HTTP = ?",
                              {comando, Edit8->text().trimmed(), Edit14->text().trimmed(), Edit21->text().trimmed()});
          } catch (const std::exception&) {
            // Nothing ran: the rows may stay, a later scan drops the text again.
          }
        }
      }
    } catch (const std::exception& e) {
      // An error that left the processor: the command leaves the list and keeps its rows, and
      // the dispatcher goes on.
      if (ListBox1->count() > 0 && ListBox1->item(0)->text() == comando) delete ListBox1->takeItem(0);
      mostrarErro(QString::fromStdString(e.what()));
    }
    Button4->setEnabled(true);
    Button6->setEnabled(true);
  }
  // The memory a burst of commands took (the list, the screen log's lines) goes back to the
  // system once the list is empty again.
  if (ListBox1->count() == 0) liberarMemoriaAposRajada();
  // The next command starts as soon as pending events are handled; an empty list is looked at
  // again after a second, a failed delete after its pause.
  Timer1->start(!concluidos_.isEmpty() ? esperaApagarConcluidosMs : ListBox1->count() > 0 ? 0 : 1000);
}

void TFAgente::liberarMemoriaAposRajada() {
  if (comandosDesdeLiberacao_ < kComandosPorLiberacao) return;
  comandosDesdeLiberacao_ = 0;
  malloc_trim(0);
}

// -------------------------------------------------------------------------------- scans

void TFAgente::TProcessamentoPendenteTimer() {
  TProcessamentoPendente->stop();
  adicionarTela("Executando Processamento Pendente.");
  try {
    db::Resultado r = Servidor.chamarProcedimento("USP_NF_PROCESSAR_PENDENTES",
                                                  {{"TIPO", 1}, {"PORTA", Edit14->text().trimmed()}});
    for (int i = 0; i < r.tamanho(); ++i) {
      const QString comando = r.valor(i, "NFE_COMANDO").toString();
      ListBox1->addItem(comando);
      try {
        gravarPendente(comando);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception& e) {
    adicionarTela(QString("ERRO: Executando Processamento Pendente. ") + e.what());
  }
  if (CBProcessamento->isChecked()) TProcessamentoPendente->start();
}

std::vector<TFAgente::FonteVarredura> TFAgente::fontesVarredura(const db::SqlDialeto& d) {
  // Companies routed to this robot: their port, or the group's when they have none. The port is
  // compared as text (the one parameter of every source): the ERP keeps it as a number.
  const QString roteada = "CAST(COALESCE(E.NFE_PORTA, (SELECT P.NFE_PORTA FROM " + d.semBloqueio("PARAMETROS", "P") +
                          " WHERE P.GRUPO_EMPRESARIAL = 1)) AS VARCHAR(20)) = ?";
  auto fonte = [&](const QStringList& tabelas, QStringList comando, const QString& origem, const QString& chave,
                   const QString& empresa, const QString& condicao, bool nfe = false) {
    comando << d.numeroComoTexto(chave);
    return FonteVarredura{tabelas,
                          "SELECT " + d.concatenar(comando) + " FROM " + origem + " JOIN " +
                              d.semBloqueio("EMPRESAS_USUARIAS", "E") + " ON E.EMPRESA_USUARIA = " + empresa + " WHERE " +
                              roteada + " AND " + condicao + " ORDER BY " + chave,
                          nfe};
  };
  // A document table C with its own company column.
  auto documento = [&](const QString& tabela, const QString& comando, const QString& chave, const QString& condicao) {
    return fonte({tabela}, {comando}, d.semBloqueio(tabela, "C"), "C." + chave, "C.EMPRESA", condicao);
  };
  auto hoje = [&](const QString& condicao) { return condicao + " AND " + d.ehHoje("C.DATA_HORA"); };
  // An MDF-e event of the given type, with the company of its document.
  auto eventoMdfe = [&](const QString& comando, const QString& evento) {
    return fonte({"MDFE_EVENTOS", "MANAGER_EDOCS"}, {comando},
                 d.semBloqueio("MDFE_EVENTOS", "V") + " JOIN " + d.semBloqueio("MANAGER_EDOCS", "M") +
                     " ON M.REGISTRO_eDOC = V.REGISTRO_eDOC",
                 "M.REGISTRO_eDOC", "M.EMPRESA", "V.STATUS = 2 AND V.EVENTO = '" + evento + "'");
  };
  return {
      // Today's invoices waiting, that have no log row at all.
      fonte({"NFE_CABECALHO", "NFE_LOG"}, {"'PROCESSAR_NFE='"},
            d.semBloqueio("NFE_CABECALHO", "C") + " LEFT JOIN " + d.semBloqueio("NFE_LOG", "L") +
                " ON L.REGISTRO_NFE = C.REGISTRO_NFE",
            "C.REGISTRO_NFE", "C.EMPRESA", hoje("C.STATUS = 2") + " AND L.REGISTRO_NFE_ERRO IS NULL", true),
      documento("NFE_CANCELAMENTOS", "'CANCELAR_NFE='", "NFE_CANCELAMENTO", "C.STATUS = 2"),
      documento("NFE_INUTILIZACOES", "'INUTILIZAR_NFE='", "NFE_INUTILIZACAO", "C.STATUS = 2"),
      documento("NFE_CARTAS_CORRECOES", "'PROCESSAR_CCE='", "NFE_CARTA_CORRECAO", hoje("C.STATUS IN (2, 3)")),
      documento("CTE_CABECALHO", "'PROCESSAR_CTE='", "REGISTRO_CTE", hoje("C.STATUS = '2'")),
      documento("CTE_CANCELAMENTOS", "'CANCELAR_CTE='", "CTE_CANCELAMENTO", hoje("C.STATUS = 2")),
      documento("CTE_INUTILIZACOES", "'INUTILIZAR_CTE='", "CTE_INUTILIZACAO", hoje("C.STATUS = 2")),
      documento("NFS_CABECALHO", "'PROCESSAR_NFSE='", "REGISTRO_NFS", hoje("C.STATUS = '2'")),
      fonte({"MANAGER_EDOCS"}, {"'PROCESSAR_'", "C.NF_ESPECIE", "'='"}, d.semBloqueio("MANAGER_EDOCS", "C"),
            "C.REGISTRO_eDOC", "C.EMPRESA", hoje("C.STATUS = 2")),
      documento("NFS_CANCELAMENTOS", "'CANCELAR_NFS='", "NFS_CANCELAMENTO", hoje("C.STATUS = 2")),
      eventoMdfe("'CANCELAR_MDF='", "110111"),
      eventoMdfe("'ENCERRAR_MDF='", "110112"),
      eventoMdfe("'INCLUSAO_MDF='", "110115"),
  };
}

QString TFAgente::consultaComandosGravados(const db::SqlDialeto& d) {
  return "SELECT REGISTRO, COMANDO FROM " + d.semBloqueio("NFE_ROBO_PENDENTES") + " WHERE PORTA = ? ORDER BY REGISTRO";
}

void TFAgente::Button4Click() {
  struct Bandeira {
    bool& b;
    explicit Bandeira(bool& x) : b(x) { b = true; }
    ~Bandeira() { b = false; }
  } bandeira(ProcessandoPendentes);

  const QString porta = Edit14->text().trimmed();
  QStringList coletados;
  QSet<QString> coletadosNfe;
  bool falhou = false;
  try {
    for (const FonteVarredura& f : fontesVarredura(Servidor.dialeto())) {
      bool existem = true;
      for (const QString& t : f.tabelas) existem = existem && Servidor.tabelaExiste(t);
      if (!existem) continue;
      db::Resultado r = Servidor.consultar(f.sql, {porta});
      for (const auto& linha : r.linhas) {
        const QString c = linha.value(0).toString();
        if (c.isEmpty()) continue;
        coletados << c;
        if (f.nfe) coletadosNfe.insert(c);
      }
    }
  } catch (const std::exception& e) {
    // Like the scan's CATCH block: what was collected, without what is recorded anyway.
    falhou = true;
    logs_.LogComandosHttp("SYNC | Falha na busca de pendentes: " + QString::fromStdString(e.what()));
  }
  db::Resultado sobras = Servidor.consultar(consultaComandosGravados(Servidor.dialeto()), {porta});
  QStringList gravados;
  for (const auto& linha : sobras.linhas) gravados << linha.value(1).toString();
  if (!sobras.vazio()) {
    // The rows listed here become this robot's, so that the dispatcher deletes them once they ran:
    // a row recorded under an earlier IP or HTTP port of the robot would otherwise be listed and
    // run again at every scan. Should this fail, the rows are listed all the same.
    const QString ip = Edit8->text().trimmed(), portaHttp = Edit21->text().trimmed();
    try {
      Servidor.executar("UPDATE NFE_ROBO_PENDENTES SET IP = ?, PORTA_HTTP = ? WHERE PORTA = ? AND REGISTRO <= ?"
                        " AND (IP <> ? OR PORTA_HTTP <> ?)",
                        {ip, portaHttp, porta, sobras.linhas.back().value(0), ip, portaHttp});
    } catch (const std::exception&) {
    }
  }
  QStringList resultado;
  if (falhou) {
    const QSet<QString> jaGravados(gravados.begin(), gravados.end());
    for (const QString& c : coletados)
      if (!jaGravados.contains(c)) resultado << c;
  } else {
    resultado = coletados;
  }
  for (const QString& c : gravados)
    if (!coletadosNfe.contains(c) && !concluidos_.contains(c)) resultado << c;
  for (const QString& c : resultado) adicionarComandoSemRepetir(c, Qt::CaseSensitive);
}

void TFAgente::timerFullPendentesTimer() {
  timerFullPendentes->stop();
  if (chbFullPendentes->isChecked()) protegido([this] { Button4Click(); });
  timerFullPendentes->start();
}

void TFAgente::Timer2Timer() {
  Timer2->stop();
  try {
    db::Resultado r = Servidor.consultar(
        "SELECT EMPRESA_USUARIA FROM " + Servidor.dialeto().semBloqueio("EMPRESAS_USUARIAS") + " WHERE CONSULTA_MDE = ?",
        {QString("S")});
    for (const auto& linha : r.linhas) ListBox1->addItem("CONSULTAR_MDE=" + db::textoNumero(linha.value(0)));
  } catch (const std::exception&) {
  }
  Timer2->start();
}

void TFAgente::Button6Click() { ListBox1->clear(); }

// ------------------------------------------------------------------ instability monitor

void TFAgente::timerConsultaInstabilidadeTimer() {
  timerConsultaInstabilidade->stop();
  try {
    for (const TDMInstabilidade::Instavel& i :
         DMInstabilidade.obterInstaveis(Edit8->text(), Edit14->text(), Edit21->text())) {
      const QString comando = "PROCESSAR_NFE=" + i.registro;
      DMInstabilidade.reprocessar(i, [&] { gravarPendente(comando); });
      ListBox1->addItem(comando);
      try {
        logs_.LogInstabilidade("REPROCESSANDO", i.registro);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // The tick ends; the next one tries again.
  }
  timerConsultaInstabilidade->start();
}

}  // namespace robo
