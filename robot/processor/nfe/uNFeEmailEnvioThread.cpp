#include "robot/processor/nfe/uNFeEmailEnvioThread.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/db/Conexao.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/uUtilitarios.h"
#include "platform/server/SoapMessage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>

extern char** environ;

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

QString aparado(const std::string& t) { return QString::fromStdString(t).trimmed(); }

// Writes a file that only the robot's user may read, whatever was there before.
void gravarPrivado(const fs::path& arquivo, const std::string& bytes) {
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Não foi possível gravar " + arquivo.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("Não foi possível gravar " + arquivo.string());
    }
    feito += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

// ----------------------------------------------------------------------------- job files

void TPostwickIO::Gravar(const fs::path& pasta, const QString& nome, const RNFeEmailSettings& c) {
  const QStringList linhas = {aparado(c.CC),
                              aparado(c.CCo),
                              QString::number(c.Porta),
                              QString::fromStdString(c.Senha),
                              aparado(c.Usuario),
                              aparado(c.Assunto),
                              "stub",
                              c.Autenticacao ? "-1" : "0",
                              c.ConteudoHtml ? "-1" : "0",
                              aparado(c.ServidorSmtp),
                              aparado(c.EmailRemetente),
                              aparado(c.EmailDestinatario)};
  // One field a line: a field holding a line break would shift every line after it, and the mail
  // program would read the wrong field (or name the wrong one in its error). The lines the robot
  // writes itself have no name here.
  static const char* const campos[] = {"CC", "CCo", nullptr, "Senha", "Usuario", "Assunto", nullptr, nullptr, nullptr,
                                       "ServidorSmtp", "EmailRemetente", "EmailDestinatario"};
  static_assert(std::size(campos) == 12);
  for (qsizetype i = 0; i < linhas.size(); ++i)
    if (campos[i] && (linhas[i].contains('\r') || linhas[i].contains('\n')))
      throw std::runtime_error(std::string("O campo ") + campos[i] +
                               " do e-mail contém uma quebra de linha: o envio pelo programa de e-mail não foi gravado");
  fs::create_directories(pasta);
  gravarPrivado(pasta / s(nome + ".cfg"), fb::utf8ToWindows1252(s(linhas.join("\r\n"))));
  gravarPrivado(pasta / s(nome + ".msg"), fb::utf8ToWindows1252(c.Mensagem));
}

// ----------------------------------------------------------------------------- process

TExecProcess::Resultado TExecProcess::Executar(const fs::path& programa, const QStringList& argumentos,
                                               const fs::path& home, int tempoLimiteMs, const fs::path& arquivoSaida) {
  Resultado r;
  const int fd = ::open(arquivoSaida.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.saida = QString("Não foi possível gravar %1: %2")
                  .arg(QString::fromStdString(arquivoSaida.string()), QString::fromUtf8(std::strerror(errno)));
    return r;
  }
  ::fchmod(fd, 0600);
  // The lock goes with the open file, which the program shares as its output: it is held until
  // both the program and this run are over, whichever ends first.
  ::flock(fd, LOCK_EX);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // A group of its own: the time-out ends the program and whatever it started.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t vazio, padrao;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&at, &vazio);
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  sigaddset(&padrao, SIGTERM);
  sigaddset(&padrao, SIGINT);
  posix_spawnattr_setsigdefault(&at, &padrao);

  std::vector<std::string> args = {programa.string()};
  for (const QString& a : argumentos) args.push_back(s(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "FISCOBOT_HOME=", 14) != 0) env.emplace_back(*e);
  env.push_back("FISCOBOT_HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, programa.c_str(), &fa, &at, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    ::close(fd);
    return r;
  }
  r.iniciado = true;
  // The program ends within its time, or is killed with what it started.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoLimiteMs);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= limite) {
      r.expirou = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    QThread::msleep(10);
  }
  ::fsync(fd);
  std::string saida;
  char buf[4096];
  for (off_t pos = 0;;) {
    const ssize_t lido = ::pread(fd, buf, sizeof buf, pos);
    if (lido < 0 && errno == EINTR) continue;
    if (lido <= 0) break;
    saida.append(buf, static_cast<std::size_t>(lido));
    pos += lido;
  }
  ::close(fd);
  r.saida = QString::fromUtf8(saida.data(), static_cast<qsizetype>(saida.size()));
  return r;
}

bool EnvioEmailConcluido(const QString& saida) { return saida.trimmed() == QLatin1String(postwick::kLinhaEnviado); }

// ----------------------------------------------------------------------------- worker

TNFeEmailEnvioThreadShell::~TNFeEmailEnvioThreadShell() { Aguardar(); }

void TNFeEmailEnvioThreadShell::SetParametro(int tipo, const QString& valor) {
  switch (tipo) {
    case 1: XML = valor; break;
    case 2: DirXML = valor; break;
    case 3: DirRTM = valor; break;
    case 4: ArquivoRTM = valor; break;
    case 5: Descricao = valor; break;
    default: break;
  }
}

void TNFeEmailEnvioThreadShell::Iniciar(std::function<void(TNFeEmailEnvioThreadShell*)> aoTerminar) {
  thread_ = std::thread([this, aoTerminar = std::move(aoTerminar)] {
    EnviarEmail();
    aoTerminar(this);
  });
}

void TNFeEmailEnvioThreadShell::Aguardar() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TNFeEmailEnvioThreadShell::EnviarEmail() {
  const QStringList argumentos = {"XML=" + XML, "DirXML=" + DirXML, "DirRTM=" + DirRTM, "ArquivoRTM=" + ArquivoRTM};
  for (int i = 1; i <= Tentativas; ++i) {
    QString saida;
    try {
      // Every run reads and deletes the job files: from the second on they are written again.
      if (i > 1) TPostwickIO::Gravar(home / "Postwick", XML, configuracao_);
      const TExecProcess::Resultado r = TExecProcess::Executar(programa, argumentos, home, tempoLimiteMs, arquivoSaida);
      ++Execucoes;
      saida = r.saida;
      if (r.expirou)
        saida += QString("Tempo limite de %1 s esgotado: o programa de e-mail foi encerrado").arg(tempoLimiteMs / 1000);
    } catch (const std::exception& ex) {
      saida = QString::fromUtf8(ex.what());
    }
    UltimaSaida = QString(saida).remove("\r\n");
    if (EnvioEmailConcluido(saida)) break;
    if (i == Tentativas) {
      UltimaSaida = saida;
      Erro = true;
    }
  }
  if (Erro) {
    // A run that never ended may have left the job files (they hold the password).
    std::error_code ec;
    fs::remove(home / "Postwick" / s(XML + ".cfg"), ec);
    fs::remove(home / "Postwick" / s(XML + ".msg"), ec);
  }
  // The job's final text (a time-out's included) is what its record's outcome is read from, also
  // by a robot started after this one stopped; the last run's own output stays when it cannot be
  // written.
  if (!arquivoSaida.empty()) try {
      fb::writeFileAtomic(arquivoSaida, s(UltimaSaida), fs::perms::owner_read | fs::perms::owner_write);
    } catch (const std::exception&) {
    }
}

// ----------------------------------------------------------------------------- slots

TFilaEmailNFe::TFilaEmailNFe(TFAgente& form) : form_(form) {
  programa = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "postwick";
  retomada_.setSingleShot(true);
  QObject::connect(&retomada_, &QTimer::timeout, [this] { RetomarEnvios(); });
}

TFilaEmailNFe::~TFilaEmailNFe() {
  *vivo_ = false;
  for (auto& t : ativos_) t->Aguardar();
}

fs::path TFilaEmailNFe::pastaJobs() const { return form_.inicio().home / "Postwick"; }

int TFilaEmailNFe::ObterSlotEmail() const {
  for (int i = 1; i <= 9; ++i)
    if (!slots_[i].ocupado) return i;
  return 10;
}

int TFilaEmailNFe::emExecucao() const { return static_cast<int>(ativos_.size()); }

void TFilaEmailNFe::IniciarJob(const QString& chave, const RNFeEmailSettings& configuracao, int tentativas,
                               const QString& descricao, const QString& arquivoRtm, const DestinoEnvioEmail& destino) {
  const int n = ObterSlotEmail();
  TPostwickIO::Gravar(pastaJobs(), chave, configuracao);
  // The record is on disk before the program starts: whatever becomes of this robot, the job's
  // outcome reaches the note.
  const QString id = chave + "-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + "-" + QString::number(++sequencia_);
  try {
    QJsonObject registro;
    registro["chave"] = chave;
    registro["descricao"] = descricao;
    registro["registroNfe"] = QString::number(destino.registroNfe);
    registro["email"] = destino.email;
    fb::writeFileAtomic(pastaJobs() / s(id + ".envio"), QJsonDocument(registro).toJson().toStdString(),
                        fs::perms::owner_read | fs::perms::owner_write);
  } catch (const std::exception&) {
    std::error_code ec;
    fs::remove(pastaJobs() / s(chave + ".cfg"), ec);
    fs::remove(pastaJobs() / s(chave + ".msg"), ec);
    throw;
  }
  iniciados_.insert(id);
  auto t = std::make_unique<TNFeEmailEnvioThreadShell>();
  t->Id = id;
  t->arquivoSaida = pastaJobs() / s(id + ".saida");
  t->SetParametro(1, chave);
  t->SetParametro(2, "XmlDestinatario");
  t->SetParametro(3, "DANFE");
  t->SetParametro(5, descricao);
  t->SetParametro(4, arquivoRtm);
  t->SetTentativas(tentativas);
  t->SetConfiguracao(configuracao);
  t->programa = programa;
  t->home = form_.inicio().home;
  t->tempoLimiteMs = tempoLimiteMs;
  slots_[n] = {t.get(), true, false};
  TNFeEmailEnvioThreadShell* p = t.get();
  ativos_.push_back(std::move(t));
  auto vivo = vivo_;
  p->Iniciar([this, vivo](TNFeEmailEnvioThreadShell* fim) {
    QMetaObject::invokeMethod(
        &form_, [this, vivo, fim] {
          if (*vivo) FinalizarEnvioEmail(fim);
        },
        Qt::QueuedConnection);
  });
}

void TFilaEmailNFe::FinalizarEnvioEmail(TNFeEmailEnvioThreadShell* t) {
  LiberarSlotEmail(t);
  for (auto it = ativos_.begin(); it != ativos_.end(); ++it)
    if (it->get() == t) {
      (*it)->Aguardar();
      ativos_.erase(it);
      break;
    }
  RetomarEnvios();
}

namespace {

// The text of a run's output, or nothing while the program still runs (its lock held). A job
// whose program never started has no output: an empty text.
std::optional<QString> saidaEncerrada(const fs::path& arquivo) {
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return QString();
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string texto;
  char buf[4096];
  for (;;) {
    const ssize_t lido = ::read(fd, buf, sizeof buf);
    if (lido < 0 && errno == EINTR) continue;
    if (lido <= 0) break;
    texto.append(buf, static_cast<std::size_t>(lido));
  }
  ::close(fd);
  return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
}

// A job's record, for a screen line (empty when it cannot be read).
QJsonObject lerRegistro(const fs::path& arquivo) {
  try {
    return QJsonDocument::fromJson(QByteArray::fromStdString(fb::readFile(arquivo))).object();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void TFilaEmailNFe::RetomarEnvios() {
  if (retomando_) return;
  retomando_ = true;
  const fs::path pasta = pastaJobs();
  std::set<QString> emCurso;
  for (const auto& t : ativos_) emCurso.insert(t->Id);
  std::vector<fs::path> registros;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec))
    if (e.path().extension() == ".envio") registros.push_back(e.path());
  std::sort(registros.begin(), registros.end());
  int espera = 0;
  for (const fs::path& registro : registros) {
    const QString id = QString::fromStdString(registro.stem().string());
    if (emCurso.count(id)) continue;  // its worker ends it
    if (const auto feito = tratados_.find(id); feito != tratados_.end()) {
      // Its outcome was dealt with in this run: only its files are left, never written again.
      if (!arrumarJob(id, feito->second)) tratados_.erase(feito);
      continue;
    }
    const std::optional<QString> saida = saidaEncerrada(pasta / s(id + ".saida"));
    if (!saida) {
      // The program a stopped robot started still runs: its answer is awaited.
      if (aguardados_.insert(id).second)
        form_.adicionarTela("E-mail paralelo de " + lerRegistro(registro).value("descricao").toString() +
                            " iniciado antes da parada do robô: aguardando o programa de e-mail");
      espera = std::max(espera, 1000);
      continue;
    }
    if (form_.Processador->emComando() || !form_.Servidor.conectado()) {
      espera = std::max(espera, 1000);
      break;
    }
    bool separado = false;
    try {
      separado = !aplicarResultado(id, *saida);
    } catch (const std::exception& ex) {
      form_.adicionarTela("Resultado do e-mail paralelo " + id + " não gravado (nova tentativa em 5 s): " +
                          QString::fromUtf8(ex.what()));
      espera = 5000;
      break;
    }
    aguardados_.erase(id);
    if (const std::error_code erro = arrumarJob(id, separado)) {
      // A record that stays (the folder refuses the change) is not taken up again in this run; a
      // later start finds the outcome in the note's log.
      tratados_[id] = separado;
      form_.adicionarTela("O registro do e-mail paralelo " + id + " não pôde ser " +
                          (separado ? "posto de lado" : "removido") + " (" + QString::fromStdString(erro.message()) +
                          "): o resultado não será gravado de novo");
    }
  }
  retomando_ = false;
  if (espera > 0) retomada_.start(espera);
}

std::error_code TFilaEmailNFe::arrumarJob(const QString& id, bool separado) {
  const fs::path registro = pastaJobs() / s(id + ".envio");
  std::error_code erro;
  if (separado) {
    // Kept for whoever looks into it, where no start takes it up again.
    fs::rename(registro, pastaJobs() / s(id + ".separado"), erro);
  } else {
    fs::remove(registro, erro);
    std::error_code ec;
    if (!erro) fs::remove(pastaJobs() / s(id + ".saida"), ec);
  }
  if (!erro) iniciados_.erase(id);
  return erro;
}

namespace {

const QString kEtapaEmail = "Envio da DANFE e XML Destinatário por e-mail";

// The time from which a job's outcome can stand in the note's log: when its final text was
// written, or, without it, when the job was recorded (the id's milliseconds), to the second as
// the log's time is kept.
QDateTime inicioDoResultado(const fs::path& pasta, const QString& id) {
  struct stat st {};
  if (::stat((pasta / s(id + ".saida")).c_str(), &st) == 0) return QDateTime::fromSecsSinceEpoch(st.st_mtime);
  return QDateTime::fromSecsSinceEpoch(id.section('-', -2, -2).toLongLong() / 1000);
}

}  // namespace

QString TextoResultadoEmail(const QString& saida) {
  return QString::fromStdString(fb::platform::replyExcerpt(s(saida.trimmed()), 300));
}

bool TFilaEmailNFe::aplicarResultado(const QString& id, const QString& saidaPrograma) {
  QJsonParseError erroJson{};
  const QJsonDocument documento =
      QJsonDocument::fromJson(QByteArray::fromStdString(fb::readFile(pastaJobs() / s(id + ".envio"))), &erroJson);
  const QJsonObject registro = documento.object();
  const QString descricao = registro.value("descricao").toString();
  const QString chave = registro.value("chave").toString();
  // The note's number as the robot writes it: its digits ("0": no note, the outcome only logged).
  const QString numeroNota = registro.value("registroNfe").toString();
  bool numeroValido = !numeroNota.isEmpty();
  for (const QChar ch : numeroNota) numeroValido = numeroValido && ch >= '0' && ch <= '9';
  const qint64 registroNfe = numeroNota.toLongLong();
  const bool enviado = EnvioEmailConcluido(saidaPrograma);
  QString saida = TextoResultadoEmail(saidaPrograma);
  if (saida.isEmpty()) saida = "O programa de e-mail não informou o resultado do envio";
  auto log = [this](const QString& m) {
    if (logEmail) logEmail(m);
  };
  // A job that cannot be tied to its note is set aside, its outcome written nowhere.
  const auto separar = [&](const QString& motivo) {
    const QString linha = "E-mail paralelo " +
                          (descricao.isEmpty() ? QString() : "de " + textoParaLog(descricao, 60, {}, {}) + " ") + "(" +
                          id + ") posto de lado, nada gravado: " + motivo;
    log(linha);
    form_.adicionarTela(linha);
    return false;
  };
  if (!documento.isObject())
    return separar("o registro Postwick/" + id + ".envio não é um objeto JSON (" +
                   (documento.isNull() ? erroJson.errorString() : QString("outro valor JSON")) + ")");
  if (!numeroValido)
    return separar("o registro Postwick/" + id + ".envio não traz o número da nota (registroNfe): " +
                   textoParaLog(numeroNota, 60));
  if (registroNfe > 0) {
    const QString status = enviado ? QString("E-MAIL ENVIADO") : QString("ERRO");
    const QString conteudo = enviado ? registro.value("email").toString() : saida;
    db::Transacao transacao(form_.Servidor);
    // Only the note the job was made for, holding the job's key, takes its outcome.
    const db::Resultado nota =
        form_.Servidor.consultar("SELECT CHAVE_NFE FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {registroNfe});
    if (nota.vazio()) return separar(QString("a nota %1 não existe").arg(registroNfe));
    const QString daNota = nota.valor(0, 0).toString().trimmed();
    // A note without a key was never issued: no e-mail of it was sent, whatever the job says.
    if (daNota.isEmpty()) return separar(QString("a nota %1 não tem chave de acesso (CHAVE_NFE vazia)").arg(registroNfe));
    if (daNota != chave)
      return separar(QString("a nota %1 tem a chave %2, e não a chave %3 do envio")
                         .arg(registroNfe)
                         .arg(textoParaLog(daNota, 60), textoParaLog(chave, 60)));
    // A record left by an earlier run may have reached the note already, its removal refused.
    if (!iniciados_.count(id)) {
      const db::Resultado linhas =
          form_.Servidor.consultar("SELECT STATUS, MENSAGEM, CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND DATA_HORA >= ?",
                                   {registroNfe, inicioDoResultado(pastaJobs(), id)});
      for (const QVariantList& l : linhas.linhas)
        if (l.value(0).toString() == status && l.value(1).toString() == kEtapaEmail && l.value(2).toString() == conteudo) {
          form_.adicionarTela("Resultado do e-mail paralelo de " + textoParaLog(descricao, 60, {}, {}) +
                              " já gravado na nota: não gravado de novo");
          return true;
        }
    }
    form_.Servidor.executar("UPDATE NFE_CABECALHO SET STATUS_EMAIL = ? WHERE REGISTRO_NFE = ?",
                            {enviado ? situacao::EmailEnviado : situacao::EmailFalhou, registroNfe});
    form_.Servidor.executar(
        "INSERT INTO NFE_LOG (REGISTRO_NFE, DATA_HORA, STATUS, MENSAGEM, CONTEUDO) VALUES (?, ?, ?, ?, ?)",
        {registroNfe, QDateTime::currentDateTime(), status, kEtapaEmail, conteudo});
    transacao.confirmar();
  }
  if (enviado) {
    log(descricao + " | " + saida);
    form_.adicionarTela("- " + descricao + " Enviado E-Mail com XML e DANFE para o Destinatário");
  } else {
    log(descricao + " | Erro no envio de email " + " | " + saida);
    form_.adicionarLinhaTela(descricao + " - ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO: " + saida);
  }
  return true;
}

void TFilaEmailNFe::LiberarSlotEmail(const TNFeEmailEnvioThreadShell* t) {
  for (int i = 1; i <= 10; ++i)
    if (slots_[i].thread == t && slots_[i].ocupado) {
      slots_[i].concluido = true;
      slots_[i].ocupado = false;
      slots_[i].thread = nullptr;
      return;
    }
}

void TFilaEmailNFe::ValidarEmailThread() {
  const fs::path pasta = pastaJobs();
  std::error_code ec;
  fs::create_directories(pasta, ec);
  ::chmod(pasta.c_str(), 0700);
  const auto limite = fs::file_time_type::clock::now() - std::chrono::milliseconds(tempoLimiteMs);
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    const auto ext = e.path().extension();
    if ((ext == ".cfg" || ext == ".msg") && e.last_write_time(ec) < limite) fs::remove(e.path(), ec);
  }
  // The jobs a robot that stopped left: taken up once the activation has connected the database.
  retomada_.start(0);
}

bool TFilaEmailNFe::Aguardar(int ms) {
  QElapsedTimer relogio;
  relogio.start();
  while (!ativos_.empty() && relogio.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return ativos_.empty();
}

}  // namespace robo
