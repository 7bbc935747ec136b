// The robot's one way to its databases (the ERP database and the dictionary database).
//
// Every statement passes through a Conexao: it is always parameterised (values are bound, never
// pasted into the SQL text), reported to the SQL monitor when one is set, and every failure is
// reported to the error handler and then raised as ErroBanco. A statement with parameters (and on
// SQLite any SELECT) is prepared once per connection and kept, the most recently used ones up to
// a bound, so that a command that runs the same statements as the one before it prepares none;
// one that reads "*" is prepared each time (it takes the table's columns as they are), and a
// change of a table through the connection drops what was kept. A Conexao speaks to SQL Server
// through ODBC (a DSN-less FreeTDS connection) or to an embedded SQLite file, and hands the
// differences to its dialect.
#pragma once

#include "common/FileBackedText.h"
#include "robot/db/SqlDialeto.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;
class QSqlRecord;
struct sqlite3;

namespace robo::db {

struct ParametrosConexao {
  TipoBanco tipo = TipoBanco::SQLite;
  QString servidor;               // SQL Server host
  int porta = 1433;               // SQL Server port
  QString banco;                  // database name; for SQLite the file (relative to pastaBase)
  QString usuario;
  QString senha;
  QString driverOdbc = "FreeTDS";
  QString pastaBase;              // folder of relative SQLite files
  int tempoLoginSegundos = 15;    // bounded wait for the server at login
  int esperaTravaMs = 10000;      // SQLite: how long a statement waits for another connection's lock
};

class ErroBanco : public std::runtime_error {
 public:
  ErroBanco(const QString& mensagem, bool conexaoPerdida = false)
      : std::runtime_error(mensagem.toStdString()), conexaoPerdida_(conexaoPerdida) {}
  QString mensagem() const { return QString::fromStdString(what()); }
  // The connection to the server is gone (network, server stopped, file unreachable), as
  // opposed to an error of the statement itself.
  bool conexaoPerdida() const { return conexaoPerdida_; }
  // Why the database takes no write (an SQLite file or file system read-only, a full disk, a disk
  // error, a lock another program holds), in Portuguese, naming the file, the cause and what to
  // do; empty for any other error.
  QString semGravacao() const { return semGravacao_ ? causa_ : QString(); }
  // The same for any failure whose cause the layer can name (also a file that is no database, or
  // one that cannot be opened); empty when it can name none, and the error's own text says it.
  const QString& causa() const { return causa_; }
  void setCausa(const QString& texto, bool semGravacao) {
    causa_ = texto;
    semGravacao_ = semGravacao && !texto.isEmpty();
  }

 private:
  bool conexaoPerdida_;
  QString causa_;
  bool semGravacao_ = false;
};

// The kind of a column, from its declared type (not from the values: SQLite keeps 3 in a
// numeric(5,2) column as a whole number).
enum class TipoColuna { Texto, Inteiro, Decimal, Outro };

// The kind of a declared type text ("varchar(60)", "numeric(5,2)", "numeric(15)", "int", ...):
// numeric and decimal with a scale above 0 are decimal, without one (or 0) whole; dates, blobs
// and an empty type are Outro.
TipoColuna tipoDeclarado(const QString& tipo);

// The rows of a query, read whole.
class Resultado {
 public:
  QStringList colunas;
  std::vector<QVariantList> linhas;
  // Each column's declared kind (Outro where the database gives none, as for expressions).
  std::vector<TipoColuna> tipos;

  bool vazio() const { return linhas.empty(); }
  int tamanho() const { return static_cast<int>(linhas.size()); }
  int indiceColuna(const QString& nome) const;  // -1 when absent (case-insensitive)
  QVariant valor(int linha, const QString& coluna) const;
  QVariant valor(int linha, int coluna) const;
  TipoColuna tipo(int coluna) const;
};

using ParametrosNomeados = std::vector<std::pair<QString, QVariant>>;

// A text parameter held as UTF-8 (QVariant::fromValue): stored as the same text in a QString would
// be, NULL when `utf8` is null. On SQLite a statement run with one binds it as UTF-8 text as it
// stands, where a QString is bound as UTF-16 and translated by SQLite into a copy of twice its
// size: a reply of many MB is written holding it once. On SQL Server it goes as the QString made
// of it.
// A text kept in a file (`arquivo`, whose mapping `utf8` reads) keeps that file alive; an INSERT of
// inserirLinha writes it on SQLite a piece at a time.
struct TextoUtf8 {
  TextoUtf8() = default;
  TextoUtf8(QByteArray u, std::shared_ptr<const fb::FileBackedText> a = nullptr)
      : utf8(std::move(u)), arquivo(std::move(a)) {}
  QByteArray utf8;
  std::shared_ptr<const fb::FileBackedText> arquivo;
};

class Conexao {
 public:
  // What the write-ahead log of an embedded database keeps on disk after a checkpoint at most.
  static constexpr qint64 kLimiteJournalBytes = 4 * 1024 * 1024;
  // `nome` names the connection among the process's connections; it must be unique.
  explicit Conexao(QString nome);
  ~Conexao();
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  void configurar(const ParametrosConexao& p);
  const ParametrosConexao& parametros() const { return params_; }
  // Opens the connection (closing an open one first); raises ErroBanco on failure.
  void abrir();
  // SQLite: whether the file takes writes, tried by a write that changes nothing (the header's
  // user version set to its value) inside a transaction that is then undone, and by the free
  // blocks of its file system (none: a full disk); raises ErroBanco (semGravacao() says it). A
  // disk with a few blocks left shows only at a write that commits more. Nothing on SQL Server.
  void sondarGravacao();
  void fechar();
  bool conectado() const;
  TipoBanco tipo() const { return params_.tipo; }
  const SqlDialeto& dialeto() const { return *dialeto_; }
  // The SQLite file the connection uses (empty for SQL Server).
  QString arquivoSqlite() const;

  // A query read whole. Positional parameters ("?").
  Resultado consultar(const QString& sql, const QVariantList& params = {});
  // A statement without rows; returns the number of rows affected (-1 when unknown).
  int executar(const QString& sql, const QVariantList& params = {});
  // The same, for a change that a power cut may undo without harm: on SQLite, outside a
  // transaction, its commit does not wait for the disk (it is safe from a crash of the program,
  // and the next commit that waits makes it durable too); elsewhere as executar.
  int executarSemEsperarDisco(const QString& sql, const QVariantList& params = {});
  // An INSERT; returns the new identity value.
  QVariant inserir(const QString& sql, const QVariantList& params = {});
  // An INSERT of one row into `tabela` (a plain name), a value for each column. On SQLite the texts
  // kept in files (TextoUtf8::arquivo) go into the row as placeholders of their length and are then
  // written in place a piece at a time, the file's pages let go after each, inside one savepoint:
  // the row is built without the texts being held beside it. Where the table has a trigger, which
  // would read the placeholders, or the texts cannot be written in place (an indexed column, a
  // table without rowid), the row is inserted as executar does.
  void inserirLinha(const QString& tabela, const QStringList& colunas, const QVariantList& valores);
  // A script sent as one batch. On SQL Server it runs with SET NOCOUNT ON and every result is
  // read, so that an error of a later statement is reported too; on SQLite its statements run
  // in order, stopping at the first error.
  void executarLote(const QString& lote);
  // A stored procedure of the ERP; returns the rows of its last result. A parameter with a
  // name is passed by name, one without by position. On SQLite the procedure's statements are
  // kept in the table PROCEDIMENTOS_SQL and see each parameter as :<name> and as :P<position>.
  Resultado chamarProcedimento(const QString& nome, const ParametrosNomeados& params = {});
  // A scalar function of the database, with its parameters in declaration order (SQL Server
  // passes them by position, SQLite's stored statements by name).
  QVariant chamarFuncao(const QString& nome, const ParametrosNomeados& params = {});

  // A query whose parameters are named (":NAME"); each takes the value of the same name
  // (compared without regard to case, or ":P<n>" the n-th), null when none is given.
  Resultado consultarPorNome(const QString& sql, const ParametrosNomeados& params);
  // SQLite: makes another database file readable under `apelido` (once per connection);
  // nothing on SQL Server, where other databases are named in the SQL.
  void anexarBanco(const QString& arquivo, const QString& apelido);

  bool tabelaExiste(const QString& tabela);
  bool colunaExiste(const QString& tabela, const QString& coluna);

  void iniciarTransacao();
  void confirmar();
  void desfazer();

  // SQL monitor: receives the text of every statement before it runs.
  std::function<void(const QString&)> monitorSql;
  // Receives every error before it is raised.
  std::function<void(const ErroBanco&)> aoErro;
  // Runs after each successful opening.
  std::function<void()> aposConectar;

  // Executes the SQLite statements of a stored routine inside a savepoint, binding the
  // parameters that occur in each; returns the rows of the last statement that gave any.
  Resultado executarPassos(const QStringList& passos, const ParametrosNomeados& params);

 private:
  QSqlDatabase banco() const;
  QVariant valorBanco(const QVariant& v) const;
  // The statement run with the values: one of its own, or one prepared earlier and kept, shared
  // with the cache so that it outlives its eviction or a reconnection while the caller reads it.
  std::shared_ptr<QSqlQuery> preparar(const QString& sql, const QVariantList& params);
  void exigirAberta();
  void vincularPorNome(QSqlQuery& q, const QString& sql, const ParametrosNomeados& params) const;
  [[noreturn]] void falhar(const QString& contexto, const QSqlError& erro);
  // Gives an SQLite failure its cause (ErroBanco::causa), from the open connection's extended
  // code and system error when they are this failure's (`codigo` its primary or extended code).
  void explicar(ErroBanco& e, int codigo, const QString& texto);
  // SQLite: a statement with a TextoUtf8 parameter, run through SQLite's own interface (Qt's
  // driver binds text only as UTF-16); the number of rows changed.
  // With `reservarArquivos`, a TextoUtf8 kept in a file is bound as a text of as many zero bytes.
  int executarUtf8Sqlite(const QString& sql, const QVariantList& params, bool reservarArquivos = false);
  // The open SQLite connection's handle; raises ErroBanco when there is none.
  sqlite3* handleSqlite();
  // inserirLinha's SQLite way for the texts kept in files (the positions `emArquivo`); false when
  // the row could not be written so and nothing of it was (the caller inserts it as executar does).
  bool escreverEmPartes(const QString& tabela, const QStringList& colunas, const QVariantList& valores,
                        const std::vector<qsizetype>& emArquivo, const QString& sql);
  bool conexaoMorta(const QSqlError& erro) const;
  Resultado lerLinhas(QSqlQuery& q);
  std::vector<TipoColuna> tiposColunas(const QSqlQuery& q, const QSqlRecord& rec) const;

  QString nome_;
  ParametrosConexao params_;
  std::unique_ptr<SqlDialeto> dialeto_;
  // The statements prepared on the open connection, by their text: each is prepared once and run
  // again with new values. Emptied whenever the connection closes.
  struct Preparadas;
  std::unique_ptr<Preparadas> preparadas_;
};

// A transaction that is rolled back unless confirmed (rollback errors are swallowed: the
// error that ended the work is the one that matters).
class Transacao {
 public:
  explicit Transacao(Conexao& c) : c_(c) { c_.iniciarTransacao(); }
  ~Transacao() {
    if (!confirmada_) try {
        c_.desfazer();
      } catch (...) {
      }
  }
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void confirmar() {
    c_.confirmar();
    confirmada_ = true;
  }

 private:
  Conexao& c_;
  bool confirmada_ = false;
};

// The shortest decimal text of a number read from the database (12 for 12.0, 1.5 for 1.5);
// other values as text.
QString textoNumero(const QVariant& v);

// Parameter values of a write-back: an empty text as a typed NULL; a text that is no integer as an
// integer NULL.
QVariant textoOuNulo(const QString& v);
QVariant inteiroOuNulo(const QString& v);

// The statements of an SQLite script, split where SQLite itself sees a complete statement.
QStringList comandosSqlite(const QString& lote);

// One value of a DSN-less ODBC connection string, enclosed so that ";" or "}" in it cannot
// change the string's other attributes.
QString valorOdbc(const QString& valor);

}  // namespace robo::db

Q_DECLARE_METATYPE(robo::db::TextoUtf8)
