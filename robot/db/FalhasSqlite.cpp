/*
 * Turns an SQLite failure code into a Portuguese explanation with advice, by looking at the system
 * as it is right after the failure. explicarFalhaSqlite picks a branch from the code, then the
 * branch asks only what it needs: whether a file can be created in the folder, how the file system
 * is mounted, what access the file gives, or who holds a lock according to /proc/locks. Because
 * these checks come after the error, their answers can differ from the state that caused it, and
 * some messages cover that case.
 */
#include "robot/db/FalhasSqlite.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace robo::db {

// Uses the effective user, the one the system checks when files are opened. A user without an
// entry in the user database is shown by number.
QString usuarioDoProcesso() {
  const uid_t uid = ::geteuid();
  if (const passwd* p = ::getpwuid(uid); p && p->pw_name) return QString::fromLocal8Bit(p->pw_name);
  return "uid " + QString::number(uid);
}

// Finds out by trying: creates an empty file in the folder, removes it and returns 0, or returns
// the errno of the failed attempt. Process id plus counter keep the names of simultaneous calls
// apart.
int errnoAoCriarEm(const QString& pasta) {
  static std::atomic<int> contador{0};
  const QByteArray nome = QFile::encodeName(pasta + "/.fiscobot-sonda-" + QString::number(::getpid()) + "-" +
                                            QString::number(contador++));
  // With O_EXCL the call fails if the name exists, so the unlink below can only remove a file
  // created here.
  const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(nome.constData());
  return 0;
}

namespace {

bool montadoSomenteLeitura(const QString& pasta) {
  // If statvfs itself fails, the folder counts as not mounted read-only.
  struct statvfs s {};
  return ::statvfs(QFile::encodeName(pasta).constData(), &s) == 0 && (s.f_flag & ST_RDONLY) != 0;
}

// Another process's write lock that SQLite takes on `arquivo` or on its shared-memory file, read
// from /proc/locks: "o processo N (name) segura <which lock> (<file>)"; empty when none holds one.
QString quemTrava(const QString& arquivo) {
  struct Alvo {
    QString arquivo;
    bool memoria;  // the -shm file of the write-ahead log
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // Under the write-ahead log SQLite locks bytes of the -shm file, otherwise the database file
  // itself, so both are looked up.
  Alvo alvos[] = {{arquivo + "-shm", true}, {arquivo, false}};
  for (Alvo& a : alvos) {
    struct stat st {};
    // A file that does not exist is marked by an empty name and skipped in the comparison below;
    // its zeroed device and inode are never used.
    if (::stat(QFile::encodeName(a.arquivo).constData(), &st) != 0) a.arquivo.clear();
    a.dev = st.st_dev;
    a.ino = st.st_ino;
  }
  QFile travas("/proc/locks");
  if (!travas.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  const qint64 proprio = ::getpid();
  QTextStream in(&travas);
  for (QString linha = in.readLine(); !linha.isNull(); linha = in.readLine()) {
    // "1: POSIX  ADVISORY  WRITE 4321 fd:01:131 120 120"; a waiting request has "->" after the id.
    QStringList c = linha.simplified().split(' ');
    if (c.size() > 1 && c[1] == "->") continue;
    if (c.size() < 8 || c[3] != "WRITE") continue;
    const qint64 pid = c[4].toLongLong();
    // Locks tied to an open file description are listed with pid -1 and name no process. An
    // unreadable number gives 0 and is dropped as well.
    if (pid <= 0 || pid == proprio) continue;
    const QStringList dispositivo = c[5].split(':');
    if (dispositivo.size() != 3) continue;
    // Device numbers are hexadecimal, the inode decimal: fd:01:131 is major 253, minor 1, inode
    // 131. Device and inode together identify a file, whatever path the other process used.
    const unsigned maior = dispositivo[0].toUInt(nullptr, 16), menor = dispositivo[1].toUInt(nullptr, 16);
    const qulonglong inode = dispositivo[2].toULongLong();
    const qulonglong de = c[6].toULongLong();
    for (const Alvo& a : alvos) {
      if (a.arquivo.isEmpty() || inode != a.ino || maior != ::major(a.dev) || menor != ::minor(a.dev)) continue;
      // The write-ahead log's locks are single bytes of its shared memory (120 the writer's, 121
      // the checkpoint's, 122 the recovery's; from 123 on, the readers', which keep no writer out).
      QString trava;
      if (!a.memoria) trava = "a trava do próprio arquivo do banco";
      else if (de == 120) trava = "a trava de gravação do banco";
      else if (de == 121) trava = "a trava do checkpoint do banco";
      else if (de == 122) trava = "a trava de recuperação do banco";
      else continue;
      // The process may have ended since the list was read; then only its number is reported.
      QFile comm(QString("/proc/%1/comm").arg(pid));
      const QString nome = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
      return "o processo " + QString::number(pid) + (nome.isEmpty() ? QString() : " (" + nome + ")") + " segura " + trava +
             " (" + a.arquivo + ")";
    }
  }
  return QString();
}

}  // namespace

CausaSqlite explicarFalhaSqlite(const QString& arquivo, int codigo, int errnoSistema, const QString& textoSqlite) {
  if (arquivo.isEmpty()) return {};
  const QString pasta = QFileInfo(arquivo).absolutePath();
  const QString banco = "o banco de dados " + arquivo;
  const QString semGravar = banco + " não pode ser gravado: ";
  const auto somenteLeituraDoSistema = [&](const QString& texto) {
    return semGravar + "o sistema de arquivos está somente leitura (" + texto + "); o disco da pasta " + pasta +
           " está montado somente leitura (ou o sistema o remontou assim depois de um erro do disco): confira o "
           "disco e monte-o de novo para gravação";
  };
  const auto semDireito = [&](const QString& causa) {
    return semGravar + causa + " (" + textoSqlite + "); dê ao usuário do robô (" + usuarioDoProcesso() +
           ") direito de gravação no arquivo e na sua pasta " + pasta;
  };
  const QString discoCheio = semGravar + "disco cheio (" + textoSqlite + "); libere espaço no disco da pasta " + pasta;
  const QByteArray nome = QFile::encodeName(arquivo);
  // What the system says of the folder and the file now (looked at only where the code needs it).
  const auto somenteLeitura = [&] {
    // The cheapest evidence comes first: the errno of the failure, then a trial file, then the
    // mount flags.
    return errnoSistema == EROFS || errnoAoCriarEm(pasta) == EROFS || montadoSomenteLeitura(pasta);
  };
  const auto semPermissao = [&] {
    const int naPasta = errnoAoCriarEm(pasta);
    if (naPasta == EACCES || naPasta == EPERM) return true;
    // errno here is the one set by the W_OK check just before it. EROFS is excluded because a
    // read-only mount is not a matter of permissions and has its own message.
    return ::access(nome.constData(), F_OK) == 0 && ::access(nome.constData(), W_OK) != 0 && errno != EROFS;
  };

  // The low byte is the primary result code, so extended codes share a branch:
  // SQLITE_READONLY_DBMOVED is 1032, and 1032 & 0xff is 8, SQLITE_READONLY.
  switch (codigo & 0xff) {
    case SQLITE_READONLY:
      // The order matters: a read-only file system also refuses writing, so it is ruled out before
      // permissions, and a file deleted or replaced is considered only after both.
      if (somenteLeitura()) return {somenteLeituraDoSistema(textoSqlite), true};
      if (semPermissao()) return {semDireito("somente leitura"), true};
      if (codigo == SQLITE_READONLY_DBMOVED || ::access(nome.constData(), F_OK) != 0)
        return {semGravar + "o arquivo foi apagado ou trocado com o robô ativo (" + textoSqlite +
                    "); confira o arquivo e reative o robô (Cancelar e Ativar)",
                true};
      return {semGravar + "somente leitura (" + textoSqlite +
                  "); o arquivo e a sua pasta aceitam gravação agora: reative o robô (Cancelar e Ativar) para abrir o "
                  "banco de novo",
              true};
    case SQLITE_FULL:
      return {discoCheio, true};
    case SQLITE_IOERR:
      if (somenteLeitura()) return {somenteLeituraDoSistema(textoSqlite), true};
      // A full disk or an exhausted quota can also arrive as an I/O error; the system's errno
      // tells it apart and gives the same advice as SQLITE_FULL.
      if (errnoSistema == ENOSPC || errnoSistema == EDQUOT) return {discoCheio, true};
      if (errnoSistema == EACCES || errnoSistema == EPERM) return {semDireito("sem permissão de gravação"), true};
      return {banco + " não pode ser usado: erro de E/S do disco (" + textoSqlite + "); confira o disco da pasta " + pasta +
                  " (o log do sistema, dmesg, diz o erro)",
              true};
    case SQLITE_BUSY: {
      // The holder may have let go before this look, or the lock may belong to this very process,
      // which quemTrava leaves out; both end in the second message.
      const QString quem = quemTrava(arquivo);
      if (!quem.isEmpty())
        return {semGravar + "travado por outro programa (" + textoSqlite + "): " + quem +
                    "; encerre esse programa ou termine a transação que ele deixou aberta",
                true};
      return {semGravar + "travado (" + textoSqlite +
                  "): outra conexão ficou com a trava de gravação além da espera do robô, e nenhum outro processo a "
                  "segura agora; tente de novo",
              true};
    }
    case SQLITE_LOCKED:
      return {semGravar + "travado por outra instrução do próprio robô na mesma conexão (" + textoSqlite + ")", true};
    case SQLITE_NOTADB:
      return {"o arquivo " + arquivo + " não é um banco de dados SQLite (" + textoSqlite +
                  "): aponte o robô para o arquivo do seu banco ou restaure o arquivo de uma cópia",
              false};
    case SQLITE_CANTOPEN: {
      const QString semAbrir = banco + " não pode ser aberto (" + textoSqlite + ")";
      // Tested before the other causes, since a trial file in a missing folder fails with ENOENT,
      // which neither of the checks below recognises.
      if (!QFileInfo(pasta).isDir()) return {semAbrir + ": a pasta " + pasta + " não existe", false};
      if (somenteLeitura()) return {somenteLeituraDoSistema(textoSqlite), true};
      if (semPermissao() || (::access(nome.constData(), F_OK) == 0 && ::access(nome.constData(), R_OK) != 0))
        return {semAbrir + ": dê ao usuário do robô (" + usuarioDoProcesso() +
                    ") direito de leitura e gravação no arquivo e na sua pasta " + pasta,
                false};
      return {semAbrir, false};
    }
    default:
      // Other codes get an empty result, the same as a call without a file name.
      return {};
  }
}

}  // namespace robo::db
