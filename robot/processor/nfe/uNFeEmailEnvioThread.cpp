#include "robot/processor/nfe/uNFeEmailEnvioThread.h"

#include "common/Encoding.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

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
                                               const fs::path& home, int tempoLimiteMs) {
  Resultado r;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, tubo[1], 1);
  posix_spawn_file_actions_adddup2(&fa, tubo[1], 2);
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
  ::close(tubo[1]);
  if (rc != 0) {
    ::close(tubo[0]);
    return r;
  }
  r.iniciado = true;
  std::string saida;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoLimiteMs);
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      r.expirou = true;
      break;
    }
    pollfd p{tubo[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[255];
    const ssize_t lido = ::read(tubo[0], buf, sizeof buf);
    if (lido < 0 && errno == EINTR) continue;
    if (lido <= 0) break;
    saida.append(buf, static_cast<std::size_t>(lido));
  }
  ::close(tubo[0]);
  // The output closed: the program ends within the rest of the time, or is killed.
  int status = 0;
  while (!r.expirou) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= limite) r.expirou = true;
    else QThread::msleep(10);
  }
  if (r.expirou) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  r.saida = QString::fromUtf8(saida.data(), static_cast<qsizetype>(saida.size()));
  return r;
}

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
      const TExecProcess::Resultado r = TExecProcess::Executar(programa, argumentos, home, tempoLimiteMs);
      ++Execucoes;
      saida = r.saida;
      if (r.expirou)
        saida += QString("Tempo limite de %1 s esgotado: o programa de e-mail foi encerrado").arg(tempoLimiteMs / 1000);
    } catch (const std::exception& ex) {
      saida = QString::fromUtf8(ex.what());
    }
    UltimaSaida = QString(saida).remove("\r\n");
    if (saida.contains("sucesso") && !saida.contains("Tempo limite")) return;
    if (i == Tentativas) {
      UltimaSaida = saida;
      Erro = true;
    }
  }
  // A run that never ended may have left the job files (they hold the password).
  std::error_code ec;
  fs::remove(home / "Postwick" / s(XML + ".cfg"), ec);
  fs::remove(home / "Postwick" / s(XML + ".msg"), ec);
}

// ----------------------------------------------------------------------------- slots

TFilaEmailNFe::TFilaEmailNFe(TFAgente& form) : form_(form) {
  programa = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "postwick";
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
                               const QString& descricao, const QString& arquivoRtm) {
  const int n = ObterSlotEmail();
  TPostwickIO::Gravar(pastaJobs(), chave, configuracao);
  auto t = std::make_unique<TNFeEmailEnvioThreadShell>();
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
  auto log = [this](const QString& m) {
    if (logEmail) logEmail(m);
  };
  if (t->Erro) {
    log(t->Descricao + " | Erro no envio de email " + " | " + t->UltimaSaida);
    form_.adicionarLinhaTela(t->Descricao + " - ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO: " + t->UltimaSaida);
    // Every run failed: the note says so (its command wrote "10" when the job started).
    try {
      form_.Servidor.executar("UPDATE NFE_CABECALHO SET STATUS_EMAIL = ? WHERE REGISTRO_NFE = ?",
                              {QString("8"), t->Descricao.toDouble()});
    } catch (const std::exception& ex) {
      form_.adicionarTela(t->Descricao + " - " + QString::fromUtf8(ex.what()));
    }
  } else {
    log(t->Descricao + " | " + t->UltimaSaida);
    form_.adicionarTela("- " + t->Descricao + " Enviado E-Mail com XML e DANFE para o Destinatário");
  }
  LiberarSlotEmail(t);
  for (auto it = ativos_.begin(); it != ativos_.end(); ++it)
    if (it->get() == t) {
      (*it)->Aguardar();
      ativos_.erase(it);
      break;
    }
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
