// The SQL that differs between the ERP's SQL Server and the embedded SQLite database.
// Every statement of the robot that needs one of these forms asks the dialect for it, so the
// calling code stays one path for both databases.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace robo::db {

enum class TipoBanco { SQLite, SqlServer };

class SqlDialeto {
 public:
  virtual ~SqlDialeto() = default;

  virtual TipoBanco tipo() const = 0;
  // A table (with its alias, when given) read without waiting for other transactions' locks
  // ("T A WITH(NOLOCK)": the alias comes before the hint).
  virtual QString semBloqueio(const QString& tabela, const QString& alias = {}) const = 0;
  // A table (with its alias) read skipping rows locked by other transactions ("T A WITH(READPAST)").
  virtual QString pularBloqueados(const QString& tabela, const QString& alias = {}) const = 0;
  // A table of another database: on SQL Server the database's name quoted as an identifier
  // ("[Dicionário].dbo.RELATORIOS"); on SQLite the name under which the connection attached the
  // other file (Conexao::anexarBanco).
  virtual QString tabelaDeOutroBanco(const QString& banco, const QString& tabela) const = 0;
  // A query that returns only its first row: `colunas` and `resto` (FROM ... ORDER BY ...) of a
  // SELECT ("SELECT TOP 1 <colunas> <resto>" on SQL Server).
  virtual QString primeiraLinha(const QString& colunas, const QString& resto) const = 0;
  // The database server's current local date and time.
  virtual QString agora() const = 0;
  // The server's local time `minutos` minutes ago.
  virtual QString minutosAtras(int minutos) const = 0;
  // Condition: the date part of `coluna` is the server's current date.
  virtual QString ehHoje(const QString& coluna) const = 0;
  // Empties a table.
  virtual QString esvaziar(const QString& tabela) const = 0;
  // A number column as its shortest decimal text (12 for 12.0).
  virtual QString numeroComoTexto(const QString& expressao) const = 0;
  // A table or column name as a quoted identifier ([name] on SQL Server, "name" on SQLite, the
  // closing quote doubled inside). Only for names the catalogue check (Conexao::tabelaExiste,
  // colunaExiste) found: quoting keeps such a name one identifier, it does not make a name safe.
  virtual QString identificador(const QString& nome) const = 0;
  // The digits of a text expression only (the ERP's DBO.SO_NUMERO on SQL Server; the embedded
  // database registers a function of the same name on each connection).
  virtual QString soNumero(const QString& expressao) const = 0;
  // A date-time expression as "yyyy-mm-ddThh:nn:ss" (style 126 cut to 19 characters on SQL Server).
  virtual QString dataHoraIso(const QString& expressao) const = 0;
  // Text concatenation of the given expressions.
  virtual QString concatenar(const QStringList& partes) const = 0;
  // The event-time query of a command: columns DATA_EVENTO (server time five minutes early,
  // "yyyy-mm-ddThh:nn:ss"), DATA_EVENTO_FUSO (the same with the server's UTC offset) and
  // FUSO_HORARIO (the offset, "-03:00").
  virtual QString consultaHoraEvento() const = 0;
  // The connection's server process id (empty when the database has none).
  virtual QString consultaIdProcesso() const = 0;
  // Returns a row when the table named by the one parameter exists.
  virtual QString consultaTabelaExiste() const = 0;
  // Returns a row when the column named by the second parameter exists in the table named by
  // the first; its column TAMANHO holds the declared length of a text column.
  virtual QString consultaColunaExiste() const = 0;
  // The columns with decimals of the table named by the one parameter: CAMPO (the column's name)
  // and DECIMAL (its scale, above 0); on SQLite from the declared type ("NUMERIC(15,2)": 2).
  virtual QString consultaDefinicaoCampos() const = 0;
};

std::unique_ptr<SqlDialeto> criarDialeto(TipoBanco tipo);

}  // namespace robo::db
