/*
 * Runs SQL for the robot through Qt, on either a local SQLite file or a server reached over ODBC,
 * and turns rows and failures into Resultado and ErroBanco. Most statements pass through preparar,
 * which runs them directly or takes them from a bounded cache; lerLinhas then reads the rows and a
 * guard ends the run. Large UTF-8 texts bound for SQLite leave Qt and use the SQLite C API on the
 * same handle. Failures of statements gather in falhar, which adds the cause, tells the aoErro
 * handler and throws. That handler may reopen the connection, so statements and handles taken
 * before a failure must not be used after it.
 */
#include "robot/db/Conexao.h"

#include "common/Format.h"
#include "robot/db/FalhasSqlite.h"
#include "robot/db/FuncoesSqlite.h"
#include "robot/db/Zeros.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QUuid>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <list>

namespace robo::db {

// Compares without regard to case. When two columns share a name the first one wins; an unknown
// name gives -1, and the caller has to check for it.
int Resultado::indiceColuna(const QString& nome) const {
  for (int i = 0; i < colunas.size(); ++i)
    if (colunas[i].compare(nome, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// An unknown column name raises ErroBanco instead of giving a null, so a misspelt field cannot
// pass for an empty value.
QVariant Resultado::valor(int linha, const QString& coluna) const {
  int c = indiceColuna(coluna);
  if (c < 0) throw ErroBanco(QString("Campo %1 não encontrado no resultado").arg(coluna));
  return valor(linha, c);
}

QVariant Resultado::valor(int linha, int coluna) const {
  // The row is checked before the column because linhas[linha] is itself read to learn that row's
  // width.
  if (linha < 0 || linha >= tamanho() || coluna < 0 || coluna >= linhas[linha].size())
    throw ErroBanco("Posição fora do resultado");
  return linhas[linha][coluna];
}

// Out of range gives Outro and does not raise, unlike valor: a result may carry fewer types than
// columns.
TipoColuna Resultado::tipo(int coluna) const {
  return coluna >= 0 && coluna < static_cast<int>(tipos.size()) ? tipos[coluna] : TipoColuna::Outro;
}

// Sorts a declared column type by its name, ignoring case and outer spaces. The tests run in
// order, so the first that matches decides: "VARCHAR(20)" is Texto, "BIGINT" is Inteiro,
// "SMALLMONEY" is Decimal, and "DATETIME" or an empty type falls through to Outro.
TipoColuna tipoDeclarado(const QString& tipo) {
  const QString t = tipo.trimmed().toUpper();
  if (t.isEmpty()) return TipoColuna::Outro;
  if (t.contains("CHAR") || t.contains("TEXT") || t.contains("CLOB") || t == "XML" || t == "UNIQUEIDENTIFIER")
    return TipoColuna::Texto;
  if (t.startsWith("NUMERIC") || t.startsWith("DECIMAL")) {
    // Captures the scale, the second number in the parentheses, which may be absent.
    // "NUMERIC(15,0)" captures "0" and "NUMERIC(15)" captures nothing, which toInt reads as 0, so
    // both are Inteiro; "DECIMAL(10, 2)" captures "2" and is Decimal. Without parentheses the
    // scale is unknown and Decimal is chosen.
    static const QRegularExpression escala(R"(\(\s*\d+\s*(?:,\s*(\d+)\s*)?\))");
    const auto m = escala.match(t);
    if (!m.hasMatch()) return TipoColuna::Decimal;
    return m.captured(1).toInt() > 0 ? TipoColuna::Decimal : TipoColuna::Inteiro;
  }
  if (t.contains("INT") || t == "BIT") return TipoColuna::Inteiro;
  if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB") || t.contains("MONEY")) return TipoColuna::Decimal;
  return TipoColuna::Outro;
}

// An empty text becomes a null that still carries the QString type, so NULL is stored in place of
// "". A text of spaces is not empty and is kept as it is.
QVariant textoOuNulo(const QString& v) {
  return v.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(v);
}

// " 7 " gives 7. An empty text, "7a" or a number beyond the range of int gives a typed null and no
// error.
QVariant inteiroOuNulo(const QString& v) {
  bool ok = false;
  const int n = v.trimmed().toInt(&ok);
  return ok ? QVariant(n) : QVariant(QMetaType::fromType<int>());
}

// Gives the text form of a number whatever type the driver delivered it in. Null gives an empty
// text, and a text that is no number comes back trimmed but otherwise unchanged.
QString textoNumero(const QVariant& v) {
  if (v.isNull()) return QString();
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return QString::number(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return QString::fromStdString(fb::formatNumber(v.toDouble()));
    default:
      break;
  }
  QString s = v.toString().trimmed();
  // A whole number stays exact (a numeric(15,0) key read as text by the driver); only a text
  // with a fraction goes through a double.
  const std::string t = s.toStdString();
  if (auto n = fb::parseInteger(t)) return QString::number(*n);
  if (auto d = fb::parseDecimal(t)) return QString::fromStdString(fb::formatNumber(*d));
  return s;
}

// Quotes a value for an ODBC connection string: inside braces a semicolon no longer ends the
// value, and a closing brace must be doubled. So "a;b}c" becomes "{a;b}}c}".
QString valorOdbc(const QString& valor) {
  QString v = valor;
  v.replace("}", "}}");
  return "{" + v + "}";
}

namespace {

bool ehTextoUtf8(const QVariant& v) { return v.typeId() == qMetaTypeId<TextoUtf8>(); }

bool temTextoUtf8(const QVariantList& params) { return std::any_of(params.begin(), params.end(), ehTextoUtf8); }

// A value that Qt's SQL drivers bind as NULL.
bool nuloParaQt(const QVariant& v) {
  // In Qt 6 a variant that holds a null QString is not itself null, so the held value is also
  // asked, type by type. Without this such a value would be bound as an empty text where Qt's
  // driver stores NULL.
  if (v.isNull()) return true;
  switch (v.typeId()) {
    case QMetaType::QString: return static_cast<const QString*>(v.constData())->isNull();
    case QMetaType::QByteArray: return static_cast<const QByteArray*>(v.constData())->isNull();
    case QMetaType::QDateTime: return !static_cast<const QDateTime*>(v.constData())->isValid();
    case QMetaType::QDate: return static_cast<const QDate*>(v.constData())->isNull();
    case QMetaType::QTime: return !static_cast<const QTime*>(v.constData())->isValid();
    case QMetaType::QUuid: return static_cast<const QUuid*>(v.constData())->isNull();
    default: return false;
  }
}

}  // namespace

// Turns a value into the form in which it is bound. Every statement that binds through Qt passes
// its values here, so that one date has one spelling in the SQLite file; milliseconds are dropped.
QVariant Conexao::valorBanco(const QVariant& v) const {
  // SQLite compares date-times as text: they are stored as the server's own "now" is.
  if (params_.tipo == TipoBanco::SQLite && v.typeId() == QMetaType::QDateTime)
    return v.toDateTime().toString("yyyy-MM-dd HH:mm:ss");
  // A UTF-8 text where it is not bound as such: the QString it stands for.
  if (ehTextoUtf8(v)) {
    const QByteArray& b = v.value<TextoUtf8>().utf8;
    // A null byte array stays a NULL, while an empty one that is not null becomes an empty text.
    return b.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromUtf8(b));
  }
  return v;
}

// The prepared statements, most recently used first; the oldest goes when the bound is passed.
struct Conexao::Preparadas {
  static constexpr int kMaximo = 128;
  std::list<std::pair<QString, std::shared_ptr<QSqlQuery>>> ordem;
  // Holds iterators into `ordem`. They survive the splice in achar, since a list moves its nodes
  // without copying them, but each removal from one container must be matched in the other.
  QHash<QString, std::list<std::pair<QString, std::shared_ptr<QSqlQuery>>>::iterator> indice;

  std::shared_ptr<QSqlQuery> achar(const QString& sql) {
    const auto it = indice.constFind(sql);
    if (it == indice.constEnd()) return nullptr;
    // Moves the entry to the front without invalidating its iterator, so the index needs no
    // update.
    ordem.splice(ordem.begin(), ordem, *it);
    return ordem.front().second;
  }
  // Call only after achar found nothing for the same text: a second entry would share one key in
  // the index, and dropping the older entry would remove the key of the newer.
  std::shared_ptr<QSqlQuery> guardar(const QString& sql, QSqlQuery q) {
    ordem.emplace_front(sql, std::make_shared<QSqlQuery>(std::move(q)));
    indice.insert(sql, ordem.begin());
    // Adding the 129th statement drops the one at the back, the longest unused. A caller that
    // still holds its shared_ptr keeps that statement alive until it is done.
    if (ordem.size() > static_cast<std::size_t>(kMaximo)) {
      indice.remove(ordem.back().first);
      ordem.pop_back();
    }
    return ordem.front().second;
  }
  void limpar() {
    indice.clear();
    ordem.clear();
  }
};

// The dialect starts out matching the default type in params_, so it is present even before
// configurar is called.
Conexao::Conexao(QString nome)
    : nome_(std::move(nome)), dialeto_(criarDialeto(params_.tipo)), preparadas_(std::make_unique<Preparadas>()) {}

Conexao::~Conexao() {
  // Prepared statements go first, because they refer to the database that is about to be closed
  // and removed.
  preparadas_->limpar();
  if (QSqlDatabase::contains(nome_)) {
    {
      // The handle lives in its own block: Qt requires that no QSqlDatabase copy remain in use
      // when removeDatabase is called.
      QSqlDatabase db = QSqlDatabase::database(nome_, false);
      if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(nome_);
  }
}

// Closes whatever was open, since the old link no longer matches the new parameters. It does not
// open anything: abrir must follow.
void Conexao::configurar(const ParametrosConexao& p) {
  fechar();
  params_ = p;
  dialeto_ = criarDialeto(p.tipo);
}

// The false keeps Qt from opening the connection as a side effect, so asking for the handle does
// not hide that it is closed.
QSqlDatabase Conexao::banco() const { return QSqlDatabase::database(nome_, false); }

// Empty for any type but SQLite. A relative name is resolved against pastaBase when there is one:
// "a.db" with the base "/dados" gives "/dados/a.db".
QString Conexao::arquivoSqlite() const {
  if (params_.tipo != TipoBanco::SQLite) return QString();
  QString arquivo = params_.banco.trimmed();
  if (arquivo.isEmpty()) arquivo = "fiscobot.db";
  if (QDir::isRelativePath(arquivo) && !params_.pastaBase.isEmpty())
    arquivo = QDir(params_.pastaBase).filePath(arquivo);
  return arquivo;
}

// Opens anew with the current parameters, dropping any earlier connection of this name. It either
// leaves a connection with its settings applied or throws; the settings made here belong to the
// connection, so each reopening has to go through this method.
void Conexao::abrir() {
  fechar();
  if (QSqlDatabase::contains(nome_)) QSqlDatabase::removeDatabase(nome_);
  const bool sqlite = params_.tipo == TipoBanco::SQLite;
  QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? "QSQLITE" : "QODBC", nome_);
  if (!db.isValid())
    throw ErroBanco(QString("Driver de banco de dados %1 não disponível").arg(sqlite ? "QSQLITE" : "QODBC"), true);
  if (sqlite) {
    db.setDatabaseName(arquivoSqlite());
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=" + QString::number(params_.esperaTravaMs));
  } else {
    // Values that come from the configuration as text are quoted by valorOdbc, so a semicolon in a
    // password does not start another attribute.
    QStringList partes{
        "DRIVER=" + valorOdbc(params_.driverOdbc),
        "SERVER=" + valorOdbc(params_.servidor),
        "PORT=" + QString::number(params_.porta),
        "DATABASE=" + valorOdbc(params_.banco),
        "UID=" + valorOdbc(params_.usuario),
        "PWD=" + valorOdbc(params_.senha),
        "TDS_Version=7.4",
        "ClientCharset=UTF-8",
    };
    db.setDatabaseName(partes.join(';'));
    db.setConnectOptions(QString("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                             .arg(params_.tempoLoginSegundos));
  }
  // The monitor is given only the file or the server name, not the connection string, which holds
  // the user and password.
  if (monitorSql) monitorSql(sqlite ? "CONNECT " + arquivoSqlite() : "CONNECT " + params_.servidor);
  if (!db.open()) {
    QSqlError e = db.lastError();
    ErroBanco erro(e.databaseText().isEmpty() ? e.text() : e.databaseText(), true);
    // The cause is filled in before the handler is called, so the handler sees the same complete
    // error that is thrown.
    explicar(erro, e.nativeErrorCode().toInt(), erro.mensagem());
    if (aoErro) aoErro(erro);
    throw erro;
  }
  if (sqlite) {
    // SQLite keeps added functions per connection, so they are registered at each opening. The
    // handle's type name is checked before the cast because the variant holds only an opaque
    // pointer.
    QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
      registrarFuncoesErp(*static_cast<sqlite3**>(h.data()));
    // SQLite does not keep this setting in the file, so it has to be made on every connection.
    executar("PRAGMA foreign_keys = ON");
    consultar("PRAGMA journal_mode = WAL");
    // The write-ahead log keeps the size of the largest transaction it held (a log row with a
    // reply of 50 MB leaves it at twice that) unless it is cut back after each checkpoint: the
    // disk one large reply took comes back.
    consultar("PRAGMA journal_size_limit = " + QString::number(kLimiteJournalBytes));
    executar("PRAGMA synchronous = FULL");
  }
  // Comes last, so the hook can already run statements on a fully configured connection.
  if (aposConectar) aposConectar();
}

// Closes the link but leaves the name registered with Qt; abrir or the destructor removes it.
// Calling it on a closed connection does no harm.
void Conexao::fechar() {
  // A prepared statement belongs to the connection it was prepared on.
  preparadas_->limpar();
  if (!QSqlDatabase::contains(nome_)) return;
  QSqlDatabase db = banco();
  if (db.isOpen()) db.close();
}

bool Conexao::conectado() const {
  if (!QSqlDatabase::contains(nome_)) return false;
  return banco().isOpen();
}

// Tells whether a failure means the link is lost, as opposed to a fault of the statement. A
// connection already closed gives false.
bool Conexao::conexaoMorta(const QSqlError& erro) const {
  if (!conectado()) return false;
  if (params_.tipo == TipoBanco::SQLite) {
    // The low byte of an extended SQLite code is its primary code: 778, a failed write, gives 778
    // & 0xff = 10, which is SQLITE_IOERR.
    int codigo = erro.nativeErrorCode().toInt() & 0xff;
    return codigo == SQLITE_IOERR || codigo == SQLITE_CANTOPEN;
  }
  if (erro.type() == QSqlError::ConnectionError) return true;
  // ODBC 3.5: the driver reports whether the link to the server is still alive.
  QVariant h = banco().driver()->handle();
  if (h.isValid() && qstrcmp(h.typeName(), "SQLHANDLE") == 0) {
    SQLHANDLE hdbc = *static_cast<SQLHANDLE*>(h.data());
    SQLUINTEGER morta = SQL_CD_FALSE;
    // When the driver cannot answer, the link is taken to be alive and the failure stays one of
    // the statement.
    if (SQL_SUCCEEDED(SQLGetConnectAttr(hdbc, SQL_ATTR_CONNECTION_DEAD, &morta, 0, nullptr)))
      return morta == SQL_CD_TRUE;
  }
  return false;
}

// Adds the cause of an SQLite failure to the error; other databases are left alone. It reads the
// last error held by the open connection, so it must run before any further statement replaces it.
void Conexao::explicar(ErroBanco& e, int codigo, const QString& texto) {
  if (params_.tipo != TipoBanco::SQLite) return;
  int errnoSistema = 0;
  if (conectado()) {
    const QVariant h = banco().driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
      sqlite3* s = *static_cast<sqlite3* const*>(h.constData());
      // The connection's last error is this one's when its primary code is the same.
      if (s && (sqlite3_extended_errcode(s) & 0xff) == (codigo & 0xff)) {
        // Replaces a primary code by the extended one and adds the system's errno, which tell more
        // about the cause. If the primary codes differ, the connection's last error belongs to
        // something else and is ignored.
        codigo = sqlite3_extended_errcode(s);
        errnoSistema = sqlite3_system_errno(s);
      }
    }
  }
  const CausaSqlite c = explicarFalhaSqlite(arquivoSqlite(), codigo, errnoSistema, texto);
  e.setCausa(c.texto, c.semGravacao);
}

// Always throws, so code after a call to it is not reached. The message is the database's text,
// else the driver's, else the context passed in.
void Conexao::falhar(const QString& contexto, const QSqlError& erro) {
  QString texto = erro.databaseText().trimmed();
  if (texto.isEmpty()) texto = erro.driverText().trimmed();
  if (texto.isEmpty()) texto = contexto;
  // The state of the link is examined before aoErro is called, because the handler may reconnect
  // and the answer would then describe the new link.
  ErroBanco e(texto, conexaoMorta(erro));
  explicar(e, erro.nativeErrorCode().toInt(), texto);
  if (aoErro) aoErro(e);
  throw e;
}

void Conexao::exigirAberta() {
  if (conectado()) return;
  // Not a lost connection: this one was never opened or was closed on purpose.
  ErroBanco e("Cannot perform this operation on a closed connection", false);
  if (aoErro) aoErro(e);
  throw e;
}

// Returns a statement that has already run, not one merely prepared. There are three paths: run
// directly, prepared for this one call, or taken from the cache. The caller must finish it after
// reading, as FimDaExecucao does, since a cached one will be used again and an unfinished SELECT
// keeps SQLite's read lock.
std::shared_ptr<QSqlQuery> Conexao::preparar(const QString& sql, const QVariantList& params) {
  if (monitorSql) monitorSql(sql);
  exigirAberta();
  // Without parameters a text runs directly (a T-SQL batch, DDL or dynamic SQL is not for the
  // driver to prepare), except an SQLite SELECT, which is one statement.
  static const QRegularExpression select(R"(^\s*SELECT\s)", QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression ddl(R"(^\s*(ALTER|CREATE|DROP)\s)", QRegularExpression::CaseInsensitiveOption);
  // An SQLite SELECT without parameters goes on to the cache; everything else without parameters
  // runs as it is.
  if (params.isEmpty() && !(params_.tipo == TipoBanco::SQLite && select.match(sql).hasMatch())) {
    QSqlQuery q(banco());
    // Rows are read once from first to last, so the driver need not keep those already passed.
    q.setForwardOnly(true);
    if (!q.exec(sql)) falhar(sql, q.lastError());
    // A table changed: what was prepared on it is prepared anew.
    if (ddl.match(sql).hasMatch()) preparadas_->limpar();
    return std::make_shared<QSqlQuery>(std::move(q));
  }
  // A statement whose columns are "*" takes the table's columns as they are when it runs, never
  // those it was first prepared with: it is prepared each time.
  if (sql.contains('*')) {
    // The test is for an asterisk anywhere, so a multiplication or COUNT(*) also takes this path;
    // that costs only a new preparation.
    QSqlQuery q(banco());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) falhar(sql, q.lastError());
    for (int i = 0; i < params.size(); ++i) q.bindValue(i, valorBanco(params[i]));
    if (!q.exec()) falhar(sql, q.lastError());
    return std::make_shared<QSqlQuery>(std::move(q));
  }
  std::shared_ptr<QSqlQuery> q = preparadas_->achar(sql);
  if (!q) {
    QSqlQuery nova(banco());
    nova.setForwardOnly(true);
    if (!nova.prepare(sql)) falhar(sql, nova.lastError());
    q = preparadas_->guardar(sql, std::move(nova));
  }
  // All values are bound anew at each run, as a cached statement still has those of its previous
  // one.
  for (int i = 0; i < params.size(); ++i) q->bindValue(i, valorBanco(params[i]));
  if (!q->exec()) {
    // The error is taken before the handler may reconnect (which drops every prepared statement).
    const QSqlError erro = q->lastError();
    q->finish();
    falhar(sql, erro);
  }
  // The caller reads it and ends its run.
  return q;
}


// Gives one type per column of the record, Outro where nothing better is known. SQLite is asked
// through the statement itself, ODBC through the type codes of the record.
std::vector<TipoColuna> Conexao::tiposColunas(const QSqlQuery& q, const QSqlRecord& rec) const {
  std::vector<TipoColuna> tipos(static_cast<std::size_t>(rec.count()), TipoColuna::Outro);
  if (params_.tipo == TipoBanco::SQLite) {
    // The statement's declared types (Qt's own record keeps only a coarse type).
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0) {
      sqlite3_stmt* stmt = *static_cast<sqlite3_stmt* const*>(h.constData());
      for (int i = 0; stmt && i < rec.count() && i < sqlite3_column_count(stmt); ++i) {
        // SQLite gives a null pointer for a column that is an expression, such as COUNT(*); the
        // empty text then yields Outro.
        const char* d = sqlite3_column_decltype(stmt, i);
        tipos[i] = tipoDeclarado(d ? QString::fromUtf8(d) : QString());
      }
    }
    return tipos;
  }
  // ODBC: the native SQL type, with the scale of numeric and decimal columns.
  for (int i = 0; i < rec.count(); ++i) {
    const QSqlField f = rec.field(i);
    switch (f.typeID()) {
      case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        tipos[i] = TipoColuna::Texto;
        break;
      case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT:
        tipos[i] = TipoColuna::Inteiro;
        break;
      case SQL_NUMERIC: case SQL_DECIMAL:
        // The field's precision carries the scale here: a NUMERIC(15,0) column has 0 and is
        // Inteiro, a NUMERIC(15,2) column has 2 and is Decimal.
        tipos[i] = f.precision() > 0 ? TipoColuna::Decimal : TipoColuna::Inteiro;
        break;
      case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
        tipos[i] = TipoColuna::Decimal;
        break;
      default:
        break;
    }
  }
  return tipos;
}

// Copies all remaining rows of the current result into memory. A statement that returns no rows by
// nature gives a Resultado without columns, which the routine calls below use to tell it from an
// empty SELECT.
Resultado Conexao::lerLinhas(QSqlQuery& q) {
  Resultado r;
  if (!q.isSelect()) return r;
  QSqlRecord rec = q.record();
  for (int i = 0; i < rec.count(); ++i) r.colunas << rec.fieldName(i);
  r.tipos = tiposColunas(q, rec);
  while (q.next()) {
    QVariantList linha;
    linha.reserve(rec.count());
    for (int i = 0; i < rec.count(); ++i) linha << q.value(i);
    r.linhas.push_back(std::move(linha));
  }
  // next() returns false both at the end and on a failure; only the error tells a complete result
  // from one cut short.
  if (q.lastError().isValid()) falhar("leitura", q.lastError());
  return r;
}

namespace {
// Ends a statement's run when the scope ends, also when reading it failed.
struct FimDaExecucao {
  QSqlQuery& q;
  ~FimDaExecucao() { q.finish(); }
};
}  // namespace

// The guard is declared after the shared pointer, so it is destroyed first and finishes a
// statement that still exists, also when lerLinhas throws.
Resultado Conexao::consultar(const QString& sql, const QVariantList& params) {
  const std::shared_ptr<QSqlQuery> preparada = preparar(sql, params);
  QSqlQuery& q = *preparada;
  FimDaExecucao fim{q};
  return lerLinhas(q);
}

// The raw handle is valid only until the connection is closed or reopened, so take it again after
// anything that may call the error handler.
sqlite3* Conexao::handleSqlite() {
  exigirAberta();
  const QVariant h = banco().driver()->handle();
  if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) throw ErroBanco("Conexão SQLite sem handle", true);
  return *static_cast<sqlite3* const*>(h.constData());
}

namespace {

// Gives the text only when it is kept in a file and is not null; otherwise nullptr, which callers
// use as the test for writing in parts.
const TextoUtf8* textoEmArquivo(const QVariant& v) {
  if (!ehTextoUtf8(v)) return nullptr;
  const auto* t = static_cast<const TextoUtf8*>(v.constData());
  return t->arquivo && !t->utf8.isNull() ? t : nullptr;
}

}  // namespace

// Runs one statement through the SQLite API, binding UTF-8 texts without converting them to
// UTF-16. With reservarArquivos, texts kept in files are bound as zeros of the same length, to be
// overwritten afterwards by escreverEmPartes. Returns the number of rows changed.
int Conexao::executarUtf8Sqlite(const QString& sql, const QVariantList& params, bool reservarArquivos) {
  if (monitorSql) monitorSql(sql);
  sqlite3* s = handleSqlite();
  std::size_t maiorReservado = 0;
  if (reservarArquivos)
    for (const QVariant& v : params)
      if (const TextoUtf8* t = textoEmArquivo(v))
        maiorReservado = std::max(maiorReservado, static_cast<std::size_t>(t->utf8.size()));
  // One block as long as the largest text serves all of them, since each binding passes its own
  // length. It is declared before the statement and so outlives it, as SQLITE_STATIC requires.
  const Zeros zeros(maiorReservado);
  if (maiorReservado > 0 && !zeros.dados())
    throw ErroBanco("Sem memória para reservar um texto de " + QString::number(maiorReservado) + " bytes");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(nullptr, sqlite3_finalize);
  // A failure as Qt's driver reports one (the database's message, its code), once the statement
  // is finished: the error handler may open the connection again.
  const auto falha = [&](int codigo, const QString& texto = QString()) {
    // The message is copied before the statement is finalized and before the handler can close
    // `s`.
    const QString mensagem = texto.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(s)) : texto;
    st.reset();
    falhar(sql, QSqlError(QString(), mensagem, QSqlError::StatementError, QString::number(codigo)));
  };
  const QByteArray texto = sql.toUtf8();
  sqlite3_stmt* preparado = nullptr;
  if (const int rc = sqlite3_prepare_v2(s, texto.constData(), static_cast<int>(texto.size()), &preparado, nullptr);
      rc != SQLITE_OK) {
    sqlite3_finalize(preparado);
    falha(rc);
  }
  st.reset(preparado);
  // Qt's numbering starts at 0 and SQLite's at 1; this check makes sure that each parameter gets a
  // value and no value is left over.
  if (sqlite3_bind_parameter_count(preparado) != params.size()) falha(SQLITE_RANGE, "Parameter count mismatch");
  // Every other value is bound as Qt's SQLite driver binds it, so that it is stored alike.
  const auto texto16 = [&](int n, const QString& t) {
    return sqlite3_bind_text16(preparado, n, t.utf16(), static_cast<int>(t.size() * sizeof(QChar)), SQLITE_TRANSIENT);
  };
  for (int i = 0; i < params.size(); ++i) {
    // A UTF-8 text skips valorBanco, which would turn it into a QString and make the large copy
    // this path avoids.
    const QVariant v = ehTextoUtf8(params[i]) ? params[i] : valorBanco(params[i]);
    const int n = i + 1;
    int rc = SQLITE_OK;
    if (ehTextoUtf8(v)) {
      const QByteArray& b = static_cast<const TextoUtf8*>(v.constData())->utf8;
      const char* dados = reservarArquivos && textoEmArquivo(v) ? zeros.dados() : b.constData();
      // SQLITE_STATIC makes SQLite read the bytes in place. They stay valid because `params`
      // shares them and outlives the statement; the values bound below are temporaries and need
      // SQLITE_TRANSIENT, which copies them.
      rc = b.isNull() ? sqlite3_bind_null(preparado, n)
                      : sqlite3_bind_text(preparado, n, dados, static_cast<int>(b.size()), SQLITE_STATIC);
    } else if (nuloParaQt(v)) {
      rc = sqlite3_bind_null(preparado, n);
    } else {
      switch (v.typeId()) {
        case QMetaType::QByteArray: {
          const QByteArray b = v.toByteArray();
          rc = sqlite3_bind_blob(preparado, n, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
          break;
        }
        case QMetaType::Int:
        case QMetaType::Bool: rc = sqlite3_bind_int(preparado, n, v.toInt()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(preparado, n, v.toDouble()); break;
        case QMetaType::UInt:
        case QMetaType::LongLong: rc = sqlite3_bind_int64(preparado, n, v.toLongLong()); break;
        case QMetaType::QDateTime: rc = texto16(n, v.toDateTime().toString(Qt::ISODateWithMs)); break;
        case QMetaType::QTime: rc = texto16(n, v.toTime().toString(u"hh:mm:ss.zzz")); break;
        default: rc = texto16(n, v.toString()); break;
      }
    }
    if (rc != SQLITE_OK) falha(rc);
  }
  // A row counts as success too, for a statement that returns something; the row itself is not
  // read.
  if (const int rc = sqlite3_step(preparado); rc != SQLITE_DONE && rc != SQLITE_ROW) falha(rc);
  return sqlite3_changes(s);
}

// Returns the number of rows affected. Only SQLite with at least one UTF-8 text takes the direct
// path; elsewhere valorBanco converts such a text.
int Conexao::executar(const QString& sql, const QVariantList& params) {
  if (params_.tipo == TipoBanco::SQLite && temTextoUtf8(params)) return executarUtf8Sqlite(sql, params);
  const std::shared_ptr<QSqlQuery> preparada = preparar(sql, params);
  QSqlQuery& q = *preparada;
  FimDaExecucao fim{q};
  return q.numRowsAffected();
}

// Runs one statement whose commit does not wait for the disk. In write-ahead mode, synchronous
// NORMAL leaves the file consistent after a power cut, but the latest commits may be missing, so
// it suits only rows whose loss can be borne.
int Conexao::executarSemEsperarDisco(const QString& sql, const QVariantList& params) {
  // The handle as it is now: a failure inside may have reopened the connection.
  const auto handle = [this]() -> sqlite3* {
    if (params_.tipo != TipoBanco::SQLite || !conectado()) return nullptr;
    const QVariant h = banco().driver()->handle();
    return h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(h.constData()) : nullptr;
  };
  sqlite3* s = handle();
  // Inside a transaction the commit is the caller's, and waits as every other.
  if (!s || !sqlite3_get_autocommit(s) || sqlite3_exec(s, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    return executar(sql, params);
  // Every other commit of the connection waits for the disk again, whatever the statement did;
  // should that setting fail, the connection is closed (opening it again sets it).
  struct Volta {
    Conexao& c;
    const decltype(handle)& atual;
    ~Volta() {
      // The handle is asked for again because the one held before may have been closed by a
      // reconnection; a new connection already has FULL from abrir.
      if (sqlite3* s = atual(); s && sqlite3_exec(s, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK)
        c.fechar();
    }
  } volta{*this, handle};
  return executar(sql, params);
}

// Inserts one row, with one placeholder per column. For SQLite, texts kept in files are first
// tried in parts, to avoid holding them whole in memory; if that is not possible, the ordinary
// INSERT does the work and reports any error.
void Conexao::inserirLinha(const QString& tabela, const QStringList& colunas, const QVariantList& valores) {
  QStringList marcas;
  for (qsizetype i = 0; i < colunas.size(); ++i) marcas << "?";
  const QString sql = QString("INSERT INTO %1 (%2) VALUES (%3)").arg(tabela, colunas.join(", "), marcas.join(", "));
  std::vector<qsizetype> emArquivo;
  if (params_.tipo == TipoBanco::SQLite)
    for (qsizetype i = 0; i < valores.size() && i < colunas.size(); ++i)
      if (textoEmArquivo(valores[i])) emArquivo.push_back(i);
  if (!emArquivo.empty() && escreverEmPartes(tabela, colunas, valores, emArquivo, sql)) return;
  executar(sql, valores);
  // What the plain INSERT read of the texts kept in files goes too.
  for (const qsizetype i : emArquivo) textoEmArquivo(valores[i])->arquivo->releasePages();
}

// Inserts the row with zeros in place of the large texts, then overwrites them piece by piece
// through SQLite's incremental blob interface. That interface cannot change a value's length,
// hence placeholders of the exact size. True means the row is complete; false means the caller
// must run the plain INSERT, so each way out with false first undoes what was written.
bool Conexao::escreverEmPartes(const QString& tabela, const QStringList& colunas, const QVariantList& valores,
                               const std::vector<qsizetype>& emArquivo, const QString& sql) {
  sqlite3* s = handleSqlite();
  const QByteArray nomeTabela = tabela.toUtf8();
  // A trigger of the table would read the placeholders.
  {
    sqlite3_stmt* st = nullptr;
    const char* gatilhos =
        "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
        "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(s, gatilhos, -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return false;
    }
    sqlite3_bind_text(st, 1, nomeTabela.constData(), static_cast<int>(nomeTabela.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // Only SQLITE_DONE proves that there is no trigger; a row found or a failed query both lead to
    // the plain INSERT.
    if (rc != SQLITE_DONE) return false;
  }
  // What earlier steps read of the texts is let go: the row is built of the placeholders.
  for (const qsizetype i : emArquivo) textoEmArquivo(valores[i])->arquivo->releasePages();
  // A savepoint works both inside a transaction of the caller and without one, and keeps the row
  // of zeros from being committed on its own.
  if (sqlite3_exec(s, "SAVEPOINT fisco_linha_em_partes", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  const auto fim = [s](bool confirmar) {
    // ROLLBACK TO undoes the work but leaves the savepoint in place, so the RELEASE is needed in
    // both cases.
    if (!confirmar) sqlite3_exec(s, "ROLLBACK TO fisco_linha_em_partes", nullptr, nullptr, nullptr);
    return sqlite3_exec(s, "RELEASE fisco_linha_em_partes", nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  try {
    executarUtf8Sqlite(sql, valores, true);
  } catch (const ErroBanco&) {
    // The statement as executar runs it reports the failure, if it fails again. The error handler
    // may have opened the connection again, which ended the savepoint with the old one.
    try {
      // The savepoint is undone only if the handle is still the same. handleSqlite throws when the
      // connection is closed; that is swallowed, as there is then nothing left to undo.
      if (handleSqlite() == s) fim(false);
    } catch (const ErroBanco&) {
    }
    return false;
  }
  // Read right after the INSERT, before another one on this connection can change it.
  const sqlite3_int64 linha = sqlite3_last_insert_rowid(s);
  constexpr int kParte = 1 << 20;
  for (const qsizetype i : emArquivo) {
    const TextoUtf8& t = *textoEmArquivo(valores[i]);
    const QByteArray coluna = colunas[i].toUtf8();
    sqlite3_blob* b = nullptr;
    // Opening for writing fails, for example, when the column is part of an index or the table has
    // no rowid; the row is then undone and the plain INSERT takes over.
    if (sqlite3_blob_open(s, "main", nomeTabela.constData(), coluna.constData(), linha, 1, &b) != SQLITE_OK) {
      sqlite3_blob_close(b);
      fim(false);
      return false;
    }
    const std::string_view texto(t.utf8.constData(), static_cast<std::size_t>(t.utf8.size()));
    bool escrito = true;
    // A text of 2,621,440 bytes is written in three steps: 1,048,576 bytes at 0, as many at
    // 1,048,576, and the last 524,288 at 2,097,152.
    for (std::size_t de = 0; escrito && de < texto.size(); de += kParte) {
      const int n = static_cast<int>(std::min<std::size_t>(kParte, texto.size() - de));
      escrito = sqlite3_blob_write(b, texto.data() + de, n, static_cast<int>(de)) == SQLITE_OK;
      // Lets go of the pages just read after each part, so that memory use stays near one part and
      // does not grow with the text.
      t.arquivo->releasePages();
    }
    // The close stands first in the condition so that it runs even after a failed write; it can
    // also report an error of its own.
    if (sqlite3_blob_close(b) != SQLITE_OK || !escrito) {
      fim(false);
      return false;
    }
  }
  // Outside a transaction this release is the commit and may fail, for instance on a full disk;
  // the savepoint is then rolled back.
  if (!fim(true)) {
    fim(false);
    return false;
  }
  return true;
}

// The identifier is read before the guard finishes the statement. It is what the driver reports,
// so it has meaning only after an INSERT.
QVariant Conexao::inserir(const QString& sql, const QVariantList& params) {
  const std::shared_ptr<QSqlQuery> preparada = preparar(sql, params);
  QSqlQuery& q = *preparada;
  FimDaExecucao fim{q};
  return q.lastInsertId();
}

// Splits a script into statements. A semicolon ends one only when sqlite3_complete agrees, so
// those inside a quoted text, a comment or a trigger's BEGIN ... END body do not split it. "A;;B"
// gives "A;" and "B": the lone semicolon is dropped and the unfinished rest is kept.
QStringList comandosSqlite(const QString& lote) {
  QStringList comandos;
  QByteArray texto = lote.toUtf8();
  QByteArray atual;
  // Going byte by byte over UTF-8 is sound, as the byte of a semicolon does not occur within a
  // longer character.
  for (int i = 0; i < texto.size(); ++i) {
    atual += texto[i];
    if (texto[i] == ';' && sqlite3_complete(atual.constData())) {
      QString c = QString::fromUtf8(atual).trimmed();
      if (c != ";") comandos << c;
      atual.clear();
    }
  }
  QString resto = QString::fromUtf8(atual).trimmed();
  if (!resto.isEmpty()) comandos << resto;
  return comandos;
}

// Runs a script and discards its rows. SQLite takes one statement at a time, so a failure leaves
// the earlier ones done unless the caller opened a transaction; the server receives the whole text
// as one batch.
void Conexao::executarLote(const QString& lote) {
  // A script may change tables: what was prepared on them is prepared anew.
  preparadas_->limpar();
  if (params_.tipo == TipoBanco::SQLite) {
    for (const QString& c : comandosSqlite(lote)) {
      const std::shared_ptr<QSqlQuery> preparada = preparar(c, {});
      QSqlQuery& q = *preparada;
      FimDaExecucao fim{q};
      lerLinhas(q);
    }
    return;
  }
  // With NOCOUNT on, the server does not send a row count for each statement, which would
  // otherwise appear among the results.
  const std::shared_ptr<QSqlQuery> preparada = preparar("SET NOCOUNT ON;\n" + lote, {});
  QSqlQuery& q = *preparada;
  // Read every result: an error of a later statement of the batch shows up here.
  do {
    if (q.isSelect())
      while (q.next()) {
      }
    if (q.lastError().isValid()) falhar(lote, q.lastError());
  } while (q.nextResult());
  // nextResult also returns false on a failure, so the error is looked at once more after the
  // loop.
  if (q.lastError().isValid()) falhar(lote, q.lastError());
}

// Binds each :name found in the SQL. A name matches a parameter's own name or its position: with
// the single parameter ("COD", 5), both :COD and :P1 receive 5. If several match, the last one
// wins; if none does, NULL is bound.
void Conexao::vincularPorNome(QSqlQuery& q, const QString& sql, const ParametrosNomeados& params) const {
  // The quoted forms come first in the pattern, so a colon inside a literal such as '10:mm' is
  // consumed with it and captures no name.
  static const QRegularExpression nomeParam(R"('(?:[^']|'')*'|"(?:[^"]|"")*"|:([A-Za-z_][A-Za-z0-9_]*))");
  auto it = nomeParam.globalMatch(sql);
  QStringList vistos;
  while (it.hasNext()) {
    auto m = it.next();
    QString nome = m.captured(1);
    if (nome.isEmpty() || vistos.contains(nome, Qt::CaseInsensitive)) continue;
    vistos << nome;
    QVariant valor;
    for (std::size_t i = 0; i < params.size(); ++i)
      if (params[i].first.compare(nome, Qt::CaseInsensitive) == 0 ||
          QString("P%1").arg(i + 1).compare(nome, Qt::CaseInsensitive) == 0)
        valor = params[i].second;
    q.bindValue(":" + nome, valorBanco(valor));
  }
}

// The statement is prepared for this call alone and does not enter the cache, so no guard is
// needed: it ends with the local object.
Resultado Conexao::consultarPorNome(const QString& sql, const ParametrosNomeados& params) {
  if (monitorSql) monitorSql(sql);
  exigirAberta();
  QSqlQuery q(banco());
  q.setForwardOnly(true);
  if (!q.prepare(sql)) falhar(sql, q.lastError());
  vincularPorNome(q, sql, params);
  if (!q.exec()) falhar(sql, q.lastError());
  return lerLinhas(q);
}

// Attaches another SQLite file under an alias, and does nothing for other databases. An alias
// already in use is left as it is, whichever file it stands for.
void Conexao::anexarBanco(const QString& arquivo, const QString& apelido) {
  if (params_.tipo != TipoBanco::SQLite) return;
  for (const auto& l : consultar("PRAGMA database_list").linhas)
    if (l.value(1).toString().compare(apelido, Qt::CaseInsensitive) == 0) return;
  QString nome = apelido;
  // The path is bound as a value, while the alias is quoted as an identifier, its own quotation
  // marks doubled.
  executar("ATTACH DATABASE ? AS \"" + nome.replace('"', "\"\"") + "\"", {arquivo});
}

// Runs the steps of a routine as one unit: all take effect or none does. Being a savepoint, it
// also works within a transaction of the caller. The result is that of the last step that has
// columns, even if it returned no rows.
Resultado Conexao::executarPassos(const QStringList& passos, const ParametrosNomeados& params) {
  Resultado ultimo;
  executar("SAVEPOINT rotina");
  try {
    for (const QString& passo : passos) {
      if (monitorSql) monitorSql(passo);
      QSqlQuery q(banco());
      q.setForwardOnly(true);
      if (!q.prepare(passo)) falhar(passo, q.lastError());
      vincularPorNome(q, passo, params);
      if (!q.exec()) falhar(passo, q.lastError());
      Resultado r = lerLinhas(q);
      if (!r.colunas.isEmpty()) ultimo = std::move(r);
    }
    executar("RELEASE rotina");
  } catch (...) {
    try {
      // Failures of the undoing are swallowed so that the caller receives the step's own error,
      // which the outer throw passes on.
      executar("ROLLBACK TO rotina");
      executar("RELEASE rotina");
    } catch (...) {
    }
    throw;
  }
  return ultimo;
}

namespace {
// Reads the steps of a routine kept in a table, in the order of PASSO. A missing table and a
// routine without steps raise the same error, so the caller sees one kind of failure.
QStringList passosRotina(Conexao& c, const QString& nome) {
  if (!c.tabelaExiste("PROCEDIMENTOS_SQL"))
    throw ErroBanco(QString("Could not find stored procedure '%1'.").arg(nome));
  Resultado r = c.consultar("SELECT CORPO FROM PROCEDIMENTOS_SQL WHERE NOME = ? COLLATE NOCASE ORDER BY PASSO", {nome});
  if (r.vazio()) throw ErroBanco(QString("Could not find stored procedure '%1'.").arg(nome));
  QStringList passos;
  for (const auto& l : r.linhas) passos << l[0].toString();
  return passos;
}
}  // namespace

// SQLite runs the stored steps; the server gets an EXEC. Parameters ("COD", 5) and ("UF", "SP")
// give "@COD = ?, @UF = ?", and one without a name is passed by position as "?".
Resultado Conexao::chamarProcedimento(const QString& nome, const ParametrosNomeados& params) {
  if (params_.tipo == TipoBanco::SQLite) return executarPassos(passosRotina(*this, nome), params);
  QStringList args;
  QVariantList valores;
  for (const auto& [n, v] : params) {
    args << (n.isEmpty() ? QString("?") : QString("@%1 = ?").arg(n));
    valores << v;
  }
  const std::shared_ptr<QSqlQuery> preparada = preparar(QString("EXEC %1 %2").arg(nome, args.join(", ")), valores);
  QSqlQuery& q = *preparada;
  FimDaExecucao fim{q};
  Resultado ultimo;
  // A procedure may return several results; all are read, so that a late error is noticed, and the
  // last one with columns is kept.
  do {
    Resultado r = lerLinhas(q);
    if (!r.colunas.isEmpty()) ultimo = std::move(r);
  } while (q.nextResult());
  if (q.lastError().isValid()) falhar(nome, q.lastError());
  return ultimo;
}

// The value is the first column of the first row, or an invalid QVariant when there is no row. On
// the server the parameters go by position and their names are not used.
QVariant Conexao::chamarFuncao(const QString& nome, const ParametrosNomeados& params) {
  Resultado r;
  if (params_.tipo == TipoBanco::SQLite) {
    r = executarPassos(passosRotina(*this, nome), params);
  } else {
    QStringList marcas;
    QVariantList valores;
    for (const auto& p : params) {
      marcas << "?";
      valores << p.second;
    }
    r = consultar(QString("SELECT dbo.%1(%2)").arg(nome, marcas.join(", ")), valores);
  }
  return r.vazio() ? QVariant() : r.valor(0, 0);
}

bool Conexao::tabelaExiste(const QString& tabela) {
  return !consultar(dialeto_->consultaTabelaExiste(), {tabela}).vazio();
}

bool Conexao::colunaExiste(const QString& tabela, const QString& coluna) {
  return !consultar(dialeto_->consultaColunaExiste(), {tabela, coluna}).vazio();
}

// Checks that the SQLite file can be written, by a harmless write and then by the free space of
// its file system. It returns quietly when both are in order and throws otherwise.
void Conexao::sondarGravacao() {
  if (params_.tipo != TipoBanco::SQLite) return;
  {
    // The file's header given the value it has: a write that needs no table of the schema.
    const QString versao = consultar("PRAGMA user_version").valor(0, 0).toString();
    Transacao t(*this);
    executar("PRAGMA user_version = " + QString::number(versao.toLongLong()));
  }
  // A write undone touches no disk: a file system with no block left is seen from its figures.
  const QString pasta = QFileInfo(arquivoSqlite()).absolutePath();
  struct statvfs s {};
  // If statvfs itself fails, nothing is concluded from it. f_bavail counts the blocks open to
  // ordinary users, so it can be 0 while some remain reserved for root.
  if (::statvfs(QFile::encodeName(pasta).constData(), &s) == 0 && s.f_bavail == 0) {
    ErroBanco e("Sem espaço livre no sistema de arquivos de " + pasta);
    e.setCausa(explicarFalhaSqlite(arquivoSqlite(), SQLITE_FULL, 0, "nenhum bloco livre no sistema de arquivos").texto, true);
    if (aoErro) aoErro(e);
    throw e;
  }
}

// Transactions go through Qt's driver, not through preparar, so neither the cache nor the check
// for an open connection is involved; a refusal is raised by falhar.
void Conexao::iniciarTransacao() {
  if (monitorSql) monitorSql("BEGIN TRANSACTION");
  QSqlDatabase db = banco();
  if (!db.transaction()) falhar("BEGIN TRANSACTION", db.lastError());
}

// A commit that fails only throws; nothing is rolled back here, so that is left to the caller.
void Conexao::confirmar() {
  if (monitorSql) monitorSql("COMMIT");
  QSqlDatabase db = banco();
  if (!db.commit()) falhar("COMMIT", db.lastError());
}

void Conexao::desfazer() {
  if (monitorSql) monitorSql("ROLLBACK");
  QSqlDatabase db = banco();
  if (!db.rollback()) falhar("ROLLBACK", db.lastError());
}

}  // namespace robo::db
