// The schema-upkeep scripts, described once and carried out on either database.
//
// A script is a text of steps, one per line, members indented below their step; "#" starts a
// comment line:
//
//   table NAME [nokey] [requires OTHER]    create the table when missing (and OTHER exists);
//       COLUMN TYPE [identity] [not null] [default VALUE] [references T(C) [cascade]]
//       COLUMN as EXPRESSION [persisted]   a computed column
//       audit                              the ERP's four bookkeeping columns
//   columns TABLE                          add each missing column to an existing table
//   index NAME on TABLE (C1, C2)           create the index when missing
//   narrow TABLE COLUMN TYPE from N        shorten a text column of N characters, only when
//                                          every stored value fits
//   widen TABLE COLUMN TYPE [not null]     lengthen an existing shorter text column (varchar) or
//                                          number (numeric, by its digits); a varchar TYPE also
//                                          turns a whole-number column of at most that many
//                                          digits into text
//   rows TABLE [key K] [next C] [requires OTHER] (C1, ...)
//       value, ...                         insert each missing row (by its key, the first column
//                                          unless "key" says otherwise; only when OTHER exists);
//                                          "next C" fills C with the table's highest C plus 1
//   procedure NAME / function NAME         create the stored routine when missing
//
// TYPE is written as SQL Server spells it (varchar(60), numeric(15,2), datetime, xml, ...);
// VALUE is a literal or "now", "app" (client application name) or "host" (client host name).
// The first column of a table is its clustered primary key unless the table is "nokey". A
// column named twice for the same table keeps its first definition.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace robo::db {

class Conexao;

struct ColunaEsquema {
  ColunaEsquema() = default;
  ColunaEsquema(QString n, QString t) : nome(std::move(n)), tipo(std::move(t)) {}
  QString nome;
  QString tipo;
  bool identidade = false;
  bool naoNulo = false;
  QString padrao;
  QString referencia;  // "TABLE(COLUMN)"
  bool cascata = false;
  QString calculo;     // expression of a computed column
  bool persistida = false;
};

struct PassoEsquema {
  enum class Tipo { Tabela, Colunas, Indice, Estreitar, Alargar, Linhas, Procedimento, Funcao };
  Tipo tipo = Tipo::Tabela;
  QString tabela;              // table of the step, or the routine's name
  bool semChave = false;
  QString exigeTabela;         // table or rows: a table that must exist too
  std::vector<ColunaEsquema> colunas;
  QString nomeIndice;
  QStringList colunasIndice;
  int tamanhoAnterior = 0;     // narrow: the width that is shortened
  QString chave;               // rows: key column
  QString proxima;             // rows: column filled with max + 1
  QStringList nomesColunas;    // rows: columns of the values
  std::vector<QStringList> valores;  // rows: SQL literals
};

struct ScriptEsquema {
  QString nome;
  std::vector<PassoEsquema> passos;
};

// Reads a script; raises std::runtime_error naming the line of a malformed step.
ScriptEsquema lerScriptEsquema(const QString& nome, const QString& texto);

// The script as one T-SQL batch for SQL Server, each step guarded by the catalogue views.
QString gerarTsql(const ScriptEsquema& script);
// The statements that the batch runs through sp_executesql (routines, computed columns, column
// resizes), as they run; for syntax checks.
QStringList comandosDinamicosTsql(const ScriptEsquema& script);

// Carries the script out on an SQLite database, each step guarded by a look at the catalogue.
// Steps run in one transaction; a failing step is skipped and the others still run; the first
// error is raised at the end, after what succeeded has been committed.
void aplicarSqlite(Conexao& conexao, const ScriptEsquema& script);
// The same inside a transaction the caller holds (nothing committed here).
void aplicarSqliteNaTransacaoAberta(Conexao& conexao, const ScriptEsquema& script);

// A text kept with the scripts (":/esquema/<name>"), such as a routine body
// "mssql/NAME.sql" or "sqlite/NAME.sql".
QString textoEsquema(const QString& nome);

// Stores an SQLite routine (its statements) in PROCEDIMENTOS_SQL, replacing an earlier one of
// the same name when `substituir` is set and leaving it otherwise.
void gravarRotinaSqlite(Conexao& conexao, const QString& nome, const QString& corpo, bool substituir);

}  // namespace robo::db
