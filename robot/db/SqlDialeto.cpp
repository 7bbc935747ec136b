/*
 * Builds the SQL text that differs between SQL Server and SQLite; nothing here runs it.
 * criarDialeto picks one of two stateless classes, which callers reach only through SqlDialeto.
 * Tables, columns and expressions are joined in as SQL, while the catalogue queries leave their
 * names to ? parameters. A change to one class usually needs its match in the other, since callers
 * expect the same meaning from both.
 */
#include "robot/db/SqlDialeto.h"

namespace robo::db {

namespace {

QString comAlias(const QString& tabela, const QString& alias) { return alias.isEmpty() ? tabela : tabela + " " + alias; }

class DialetoSqlServer final : public SqlDialeto {
 public:
  TipoBanco tipo() const override { return TipoBanco::SqlServer; }
  QString semBloqueio(const QString& t, const QString& a) const override { return comAlias(t, a) + " WITH(NOLOCK)"; }
  QString tabelaDeOutroBanco(const QString& b, const QString& t) const override {
    // The copy is there because replace changes its string in place. A name a]b becomes [a]]b],
    // while the table is joined as given.
    return "[" + QString(b).replace("]", "]]") + "].dbo." + t;
  }
  QString pularBloqueados(const QString& t, const QString& a) const override { return comAlias(t, a) + " WITH(READPAST)"; }
  QString primeiraLinha(const QString& c, const QString& r) const override { return "SELECT TOP 1 " + c + " " + r; }
  QString agora() const override { return "GETDATE()"; }
  QString minutosAtras(int m) const override {
    // The minus sign is already in the text, so m must not be negative.
    return QString("DATEADD(MINUTE, -%1, GETDATE())").arg(m);
  }
  QString ehHoje(const QString& c) const override {
    return QString("CONVERT(DATE, %1) = CONVERT(DATE, GETDATE())").arg(c);
  }
  QString esvaziar(const QString& t) const override { return "TRUNCATE TABLE " + t; }
  QString numeroComoTexto(const QString& e) const override {
    // STR's default width of 10 would turn longer keys into asterisks.
    return QString("LTRIM(STR(%1, 20))").arg(e);
  }
  QString identificador(const QString& n) const override { return "[" + QString(n).replace("]", "]]") + "]"; }
  QString soNumero(const QString& e) const override { return QString("DBO.SO_NUMERO(%1)").arg(e); }
  QString dataHoraIso(const QString& e) const override { return QString("CONVERT(VARCHAR(19),%1,126)").arg(e); }
  QString concatenar(const QStringList& p) const override { return p.join(" + "); }
  QString consultaHoraEvento() const override {
    // DATETIMEOFFSET(0) leaves no fraction of a second, so the 19 characters of date and time and
    // the 6 of the offset just fill VARCHAR(25).
    return "SELECT CONVERT(VARCHAR(19),DATEADD(MI,-5,CONVERT(DATETIME,GETDATE())),126) AS DATA_EVENTO,"
           "        CONVERT(VARCHAR(25),DATEADD(MI,-5,CONVERT(DATETIMEOFFSET(0),SYSDATETIMEOFFSET())),126)"
           " AS DATA_EVENTO_FUSO,        RIGHT(SYSDATETIMEOFFSET(),6) AS FUSO_HORARIO ";
  }
  QString consultaIdProcesso() const override { return "SELECT @@SPID SPID"; }
  QString consultaTabelaExiste() const override {
    return "SELECT 1 FROM sys.tables WHERE name = ?";
  }
  QString consultaColunaExiste() const override {
    return "SELECT max_length AS TAMANHO FROM sys.columns WHERE object_id = OBJECT_ID(?) AND name = ?";
  }
  QString consultaDefinicaoCampos() const override {
    // Joining on USER_TYPE_ID gives one type row per column; SYSTEM_TYPE_ID is shared by several
    // types and would repeat columns.
    return "SELECT A.NAME AS TABELA, B.NAME AS CAMPO, C.NAME AS TIPO, B.PRECISION AS TAMANHO, B.SCALE AS [DECIMAL]"
           " FROM SYS.TABLES A JOIN SYS.COLUMNS B ON B.OBJECT_ID = A.OBJECT_ID"
           " JOIN SYS.TYPES C ON C.USER_TYPE_ID = B.USER_TYPE_ID WHERE A.NAME = ? AND B.SCALE > 0";
  }
};

class DialetoSqlite final : public SqlDialeto {
 public:
  TipoBanco tipo() const override { return TipoBanco::SQLite; }
  QString semBloqueio(const QString& t, const QString& a) const override { return comAlias(t, a); }
  QString tabelaDeOutroBanco(const QString& b, const QString& t) const override {
    return "\"" + QString(b).replace("\"", "\"\"") + "\"." + t;
  }
  QString pularBloqueados(const QString& t, const QString& a) const override { return comAlias(t, a); }
  // LIMIT has to follow the ORDER BY, so it comes after r, where TOP stands before the columns.
  QString primeiraLinha(const QString& c, const QString& r) const override { return "SELECT " + c + " " + r + " LIMIT 1"; }
  QString agora() const override { return "datetime('now', 'localtime')"; }
  QString minutosAtras(int m) const override {
    return QString("datetime('now', 'localtime', '-%1 minutes')").arg(m);
  }
  QString ehHoje(const QString& c) const override {
    return QString("date(%1) = date('now', 'localtime')").arg(c);
  }
  QString esvaziar(const QString& t) const override { return "DELETE FROM " + t; }
  QString numeroComoTexto(const QString& e) const override {
    // The inner cast drops the fraction: 12.0 becomes 12, where a direct cast to TEXT would give
    // 12.0. It cuts 12.7 to 12, while STR rounds it to 13.
    return QString("CAST(CAST(%1 AS INTEGER) AS TEXT)").arg(e);
  }
  QString identificador(const QString& n) const override { return "\"" + QString(n).replace("\"", "\"\"") + "\""; }
  QString soNumero(const QString& e) const override { return QString("so_numero(%1)").arg(e); }
  QString dataHoraIso(const QString& e) const override {
    return QString("strftime('%Y-%m-%dT%H:%M:%S', %1)").arg(e);
  }
  QString concatenar(const QStringList& p) const override { return p.join(" || "); }
  // Three hours behind UTC, m is -180: the CASE gives the minus sign and abs gives 03 and 00. The
  // round matters because the julianday difference is a fraction, and a cast alone could cut
  // 179.99 to 179.
  QString consultaHoraEvento() const override {
    // SQLite knows no time zones: the offset is the difference between local time and UTC.
    static const QString fuso =
        "(SELECT CASE WHEN m < 0 THEN '-' ELSE '+' END || printf('%02d:%02d', abs(m) / 60, abs(m) % 60)"
        " FROM (SELECT CAST(round((julianday('now', 'localtime') - julianday('now')) * 1440) AS INTEGER) AS m))";
    static const QString evento = "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-5 minutes')";
    // One call to arg fills both markers in a single pass, so the %02d inside fuso is not taken
    // for a marker.
    return QString("SELECT %1 AS DATA_EVENTO, %1 || %2 AS DATA_EVENTO_FUSO, %2 AS FUSO_HORARIO")
        .arg(evento, fuso);
  }
  QString consultaIdProcesso() const override { return QString(); }
  QString consultaTabelaExiste() const override {
    return "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE";
  }
  // For VARCHAR(60) the bracket is at 8, the text from 9 is "60)", and the cast reads its leading
  // digits. Unlike table_info, table_xinfo also lists generated columns.
  QString consultaColunaExiste() const override {
    // The declared length of "VARCHAR(60)" is 60; other types give NULL.
    return "SELECT CASE WHEN instr(type, '(') > 0 AND upper(type) LIKE '%CHAR%'"
           " THEN CAST(substr(type, instr(type, '(') + 1) AS INTEGER) END AS TAMANHO"
           " FROM pragma_table_xinfo(?) WHERE name = ? COLLATE NOCASE";
  }
  QString consultaDefinicaoCampos() const override {
    // For NUMERIC(15,2) the text after the comma is "2)", which rtrim cuts to 2. Here TIPO is the
    // whole declared type, not the bare name SQL Server returns.
    static const QString escala = "CAST(rtrim(substr(type, instr(type, ',') + 1), ') ') AS INTEGER)";
    return "SELECT name AS CAMPO, type AS TIPO, " + escala + " AS \"DECIMAL\" FROM pragma_table_info(?)"
           " WHERE instr(type, ',') > 0 AND " + escala + " > 0";
  }
};

}  // namespace

// Any value other than SqlServer gets the SQLite dialect, so a new TipoBanco needs its own branch
// here.
std::unique_ptr<SqlDialeto> criarDialeto(TipoBanco tipo) {
  if (tipo == TipoBanco::SqlServer) return std::make_unique<DialetoSqlServer>();
  return std::make_unique<DialetoSqlite>();
}

}  // namespace robo::db
