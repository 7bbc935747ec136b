/*
 * Turns the text of an upkeep script into a list of steps and carries that list out on SQL Server
 * or SQLite. lerScriptEsquema parses; from there the steps go either through comandosTsql into one
 * guarded batch, or through aplicarPasso, which looks at the SQLite catalogue as it goes. Both
 * routes keep the order of the script and share colunasAdicionadas, whose result is indexed in
 * parallel with the steps. Routine bodies are fetched only when a step is rendered or applied, so
 * a missing body shows up there and not during parsing.
 */
#include "robot/db/EsquemaScript.h"

#include "robot/db/Conexao.h"

#include <QFile>
#include <QRegularExpression>

#include <optional>
#include <set>
#include <stdexcept>

// Resources of a static library are registered on first use.
static void iniciarRecursosEsquema() {
  static const bool feito = [] {
    // Q_INIT_RESOURCE cannot be expanded inside a namespace, so this function stays in the global
    // one. The static initialiser makes it run once, however many texts are read.
    Q_INIT_RESOURCE(esquema);
    return true;
  }();
  (void)feito;
}

namespace robo::db {

namespace {

using Tipo = PassoEsquema::Tipo;

[[noreturn]] void erroLinha(const QString& script, int linha, const QString& texto) {
  throw std::runtime_error(QString("Script %1, linha %2: %3").arg(script).arg(linha).arg(texto).toStdString());
}

std::vector<ColunaEsquema> colunasAuditoria() {
  return {{"FORMULARIO_ORIGEM", "numeric(6,0)"},
          {"TAB_MASTER_ORIGEM", "numeric(6,0)"},
          {"REG_MASTER_ORIGEM", "numeric(15,0)"},
          {"REG_LOG_INCLUSAO", "numeric(15,0)"}};
}

// Reads one column line. The computed form is tried first, because the general form below would
// take "as" for the type. "TOTAL as (A + B) persisted" gives nome TOTAL, calculo "(A + B)" and
// persistida true: the lazy middle group leaves the last word to the optional one.
ColunaEsquema lerColuna(const QString& script, int n, const QString& texto) {
  static const QRegularExpression calculada(R"(^(\S+)\s+as\s+(.+?)(\s+persisted)?$)");
  ColunaEsquema c;
  if (auto m = calculada.match(texto); m.hasMatch()) {
    c.nome = m.captured(1);
    c.calculo = m.captured(2);
    c.persistida = !m.captured(3).isEmpty();
    return c;
  }
  QStringList t = texto.split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts);
  if (t.size() < 2) erroLinha(script, n, "coluna sem tipo: " + texto);
  c.nome = t[0];
  c.tipo = t[1];
  // Options may come in any order after name and type. The line was split at blanks, so neither a
  // type nor a default may contain one. "C numeric(6,0) not null default 0" becomes six tokens:
  // "not" uses up "null", "default" uses up "0". A "default" or "references" at the end of the
  // line, with no value after it, falls through to the error.
  for (int i = 2; i < t.size(); ++i) {
    const QString& p = t[i];
    if (p == "identity") {
      c.identidade = true;
    } else if (p == "not" && i + 1 < t.size() && t[i + 1] == "null") {
      c.naoNulo = true;
      ++i;
    } else if (p == "default" && i + 1 < t.size()) {
      c.padrao = t[++i];
    } else if (p == "references" && i + 1 < t.size()) {
      c.referencia = t[++i];
    } else if (p == "cascade") {
      c.cascata = true;
    } else {
      erroLinha(script, n, "opção desconhecida: " + p);
    }
  }
  return c;
}

// Comma-separated SQL literals ('a, b' stays one value; '' is a quote inside a literal).
QStringList lerValores(const QString& texto) {
  // Quotes stay in the values, because they are pasted into the SQL as written. The text 1, 'a,
  // b', 'd''e' gives the three values 1, 'a, b' and 'd''e': the comma inside the quotes does not
  // split, and a doubled quote flips the flag twice and so leaves it unchanged. Empty text still
  // gives one, empty, value.
  QStringList valores;
  QString atual;
  bool aspas = false;
  for (QChar ch : texto) {
    if (ch == '\'') aspas = !aspas;
    if (ch == ',' && !aspas) {
      valores << atual.trimmed();
      atual.clear();
    } else {
      atual += ch;
    }
  }
  valores << atual.trimmed();
  return valores;
}

// Upper case makes names that differ only by case count as the same column, in line with how
// SQLite compares identifiers.
QString chaveColuna(const QString& tabela, const QString& coluna) {
  return tabela.toUpper() + "." + coluna.toUpper();
}

int larguraTipo(const QString& tipo) {
  static const QRegularExpression num(R"(\((\d+)\))");
  auto m = num.match(tipo);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The columns of a table step without repeated names (the first definition wins).
std::vector<ColunaEsquema> semRepetidas(const std::vector<ColunaEsquema>& colunas) {
  std::vector<ColunaEsquema> r;
  std::set<QString> vistas;
  for (const auto& c : colunas)
    if (vistas.insert(c.nome.toUpper()).second) r.push_back(c);
  return r;
}

// The added columns of every "columns" step, without a column that an earlier step of the
// script already adds to the same table.
std::vector<std::vector<ColunaEsquema>> colunasAdicionadas(const ScriptEsquema& s) {
  // One entry per step, empty for steps that add no columns, so callers can use the index of the
  // step directly.
  std::vector<std::vector<ColunaEsquema>> r(s.passos.size());
  std::set<QString> vistas;
  for (std::size_t i = 0; i < s.passos.size(); ++i) {
    if (s.passos[i].tipo != Tipo::Colunas) continue;
    for (const auto& c : s.passos[i].colunas)
      if (vistas.insert(chaveColuna(s.passos[i].tabela, c.nome)).second) r[i].push_back(c);
  }
  return r;
}

}  // namespace

// Reads line by line: a line starting in the first column opens a step, an indented one adds to
// the step opened last. A step is pushed as soon as its own line is parsed, so its members reach
// it through s.passos.back(). The first malformed line ends the reading with an exception, and no
// partial script is returned.
ScriptEsquema lerScriptEsquema(const QString& nome, const QString& texto) {
  static const QRegularExpression reIndice(R"(^index\s+(\S+)\s+on\s+(\S+)\s*\((.*)\)$)");
  static const QRegularExpression reLinhas(
      R"(^rows\s+(\S+)(?:\s+key\s+(\S+))?(?:\s+next\s+(\S+))?(?:\s+requires\s+(\S+))?\s*\((.*)\)$)");
  ScriptEsquema s;
  s.nome = nome;
  const QStringList linhas = texto.split('\n');
  for (int i = 0; i < linhas.size(); ++i) {
    QString linha = linhas[i];
    linha.remove('\r');
    const QString t = linha.trimmed();
    // Lines are counted from 1 in error messages, blank and comment lines included.
    const int n = i + 1;
    if (t.isEmpty() || t.startsWith('#')) continue;
    // Index 0 exists here: lines that are empty after trimming were skipped above. The untrimmed
    // line is tested, since the indentation is what marks a member.
    if (linha[0].isSpace()) {
      if (s.passos.empty()) erroLinha(nome, n, "linha sem passo");
      PassoEsquema& p = s.passos.back();
      if (p.tipo == Tipo::Tabela || p.tipo == Tipo::Colunas) {
        if (t == "audit") {
          for (auto& c : colunasAuditoria()) p.colunas.push_back(c);
        } else {
          p.colunas.push_back(lerColuna(nome, n, t));
        }
      } else if (p.tipo == Tipo::Linhas) {
        QStringList v = lerValores(t);
        // The SQL builders pair values with columns by position, so a row with a value too few or
        // too many is refused here.
        if (v.size() != p.nomesColunas.size()) erroLinha(nome, n, "número de valores difere das colunas");
        p.valores.push_back(v);
      } else {
        erroLinha(nome, n, "linha sem passo");
      }
      continue;
    }
    QStringList tk = t.split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts);
    PassoEsquema p;
    const QString& kw = tk[0];
    if (kw == "table" && tk.size() >= 2) {
      p.tipo = Tipo::Tabela;
      p.tabela = tk[1];
      for (int j = 2; j < tk.size(); ++j) {
        if (tk[j] == "nokey") {
          p.semChave = true;
        } else if (tk[j] == "requires" && j + 1 < tk.size()) {
          p.exigeTabela = tk[++j];
        } else {
          erroLinha(nome, n, "opção desconhecida: " + tk[j]);
        }
      }
    } else if (kw == "columns" && tk.size() == 2) {
      p.tipo = Tipo::Colunas;
      p.tabela = tk[1];
    } else if (kw == "index") {
      auto m = reIndice.match(t);
      if (!m.hasMatch()) erroLinha(nome, n, "índice malformado");
      p.tipo = Tipo::Indice;
      p.nomeIndice = m.captured(1);
      p.tabela = m.captured(2);
      for (const QString& c : m.captured(3).split(',')) p.colunasIndice << c.trimmed();
    } else if (kw == "narrow" && tk.size() == 6 && tk[4] == "from") {
      p.tipo = Tipo::Estreitar;
      p.tabela = tk[1];
      // A resize step keeps its target in colunas[0], name and new type; the code that renders it
      // reads that element without checking, so it must be filled here.
      p.colunas.push_back({tk[2], tk[3]});
      p.tamanhoAnterior = tk[5].toInt();
    } else if (kw == "widen" && (tk.size() == 4 || (tk.size() == 6 && tk[4] == "not" && tk[5] == "null"))) {
      p.tipo = Tipo::Alargar;
      p.tabela = tk[1];
      p.colunas.push_back({tk[2], tk[3]});
      p.colunas.back().naoNulo = tk.size() == 6;
    } else if (kw == "rows") {
      // The optional parts must keep the order key, next, requires. "rows T key K next N requires
      // O (K, D)" captures T, K, N, O and "K, D"; a part left out is captured as empty text.
      auto m = reLinhas.match(t);
      if (!m.hasMatch()) erroLinha(nome, n, "linhas malformadas");
      p.tipo = Tipo::Linhas;
      p.tabela = m.captured(1);
      p.proxima = m.captured(3);
      p.exigeTabela = m.captured(4);
      for (const QString& c : m.captured(5).split(',')) p.nomesColunas << c.trimmed();
      // Without "key", the first listed column identifies a row.
      p.chave = m.captured(2).isEmpty() ? p.nomesColunas.value(0) : m.captured(2);
      // The key's value is later looked up by its position in this list. A key outside the list
      // would yield an empty value and a broken condition such as "K = ". The comparison is
      // case-sensitive.
      if (!p.nomesColunas.contains(p.chave)) erroLinha(nome, n, "chave fora das colunas");
    } else if ((kw == "procedure" || kw == "function") && tk.size() == 2) {
      p.tipo = kw == "procedure" ? Tipo::Procedimento : Tipo::Funcao;
      p.tabela = tk[1];
    } else {
      erroLinha(nome, n, "passo desconhecido: " + t);
    }
    s.passos.push_back(std::move(p));
  }
  return s;
}

// Registers the resources before opening, since the file cannot be found until that has happened.
// A name that is not there raises an exception; the text is decoded as UTF-8.
QString textoEsquema(const QString& nome) {
  iniciarRecursosEsquema();
  QFile f(":/esquema/" + nome);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(QString("Arquivo %1 não encontrado entre os scripts").arg(nome).toStdString());
  return QString::fromUtf8(f.readAll());
}

namespace {
// The same routine has one body per dialect, kept in the folder of that name.
QString corpoRotina(const QString& dialeto, const QString& nome) {
  return textoEsquema(dialeto + "/" + nome + ".sql").trimmed();
}
}  // namespace

// ---------------------------------------------------------------------------------- T-SQL

namespace {

// Wraps a whole statement as a Unicode literal for sp_executesql. Quotes inside are doubled, so
// WHERE A = 'x' becomes N'WHERE A = ''x'''.
QString literalN(const QString& texto) {
  QString t = texto;
  t.replace("'", "''");
  return "N'" + t + "'";
}

QString padraoTsql(const QString& p) {
  if (p == "now") return "getdate()";
  if (p == "app") return "app_name()";
  if (p == "host") return "host_name()";
  return p;
}

// A computed column ends here: it takes neither type, default nor reference. For the others the
// clauses follow in a fixed order, type, identity, nullability, default, reference. `chave` forces
// NOT NULL, which SQL Server demands of a primary key column even when the script does not say so.
QString colunaTsql(const ColunaEsquema& c, bool chave) {
  if (!c.calculo.isEmpty()) return c.nome + " AS " + c.calculo + (c.persistida ? " PERSISTED" : "");
  QString d = c.nome + " " + c.tipo;
  if (c.identidade) d += " IDENTITY (1, 1)";
  // SQL Server allows no identity on a nullable column, also where the table has no key.
  d += (c.naoNulo || chave || c.identidade) ? " NOT NULL" : " NULL";
  if (!c.padrao.isEmpty()) d += " DEFAULT (" + padraoTsql(c.padrao) + ")";
  if (!c.referencia.isEmpty()) {
    QString ref = c.referencia;
    ref.replace("(", " (");
    d += " REFERENCES " + ref;
    if (c.cascata) d += " ON DELETE CASCADE";
  }
  return d;
}

QString tabelaExisteTsql(const QString& t) {
  return QString("EXISTS (SELECT 1 FROM sys.tables WHERE name = '%1')").arg(t);
}

QString colunaExisteTsql(const QString& t, const QString& c) {
  return QString("EXISTS (SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('%1') AND name = '%2')").arg(t, c);
}

struct ComandoTsql {
  QString guarda;     // condition text, may be empty
  QString comando;    // the statement
  bool dinamico;      // run through sp_executesql
  QString guardaInterna;  // for row inserts: a second, nested condition
};

QString criarTabelaTsql(const PassoEsquema& p) {
  auto colunas = semRepetidas(p.colunas);
  QStringList defs;
  // The first column is the key unless the step says "nokey". Repeated names were removed before,
  // so that index 0 here is the same column the PRIMARY KEY constraint names.
  for (std::size_t i = 0; i < colunas.size(); ++i) defs << colunaTsql(colunas[i], !p.semChave && i == 0);
  if (!p.semChave && !colunas.empty())
    defs << QString("CONSTRAINT PK_%1 PRIMARY KEY CLUSTERED (%2)").arg(p.tabela, colunas[0].nome);
  return "CREATE TABLE " + p.tabela + " (\n        " + defs.join(",\n        ") + "\n    )";
}

bool temCalculada(const std::vector<ColunaEsquema>& cs) {
  for (const auto& c : cs)
    if (!c.calculo.isEmpty()) return true;
  return false;
}

QString valorTexto(const QStringList& nomes, const QStringList& valores, const QString& coluna) {
  return valores.value(nomes.indexOf(coluna));
}

// Renders each step as one or more statements, each with its own catalogue guard, so a batch that
// runs again skips what is already there. Both gerarTsql and comandosDinamicosTsql start from this
// list, which keeps the statements handed out for checking identical to those in the batch.
std::vector<ComandoTsql> comandosTsql(const ScriptEsquema& s) {
  std::vector<ComandoTsql> r;
  auto adicionadas = colunasAdicionadas(s);
  for (std::size_t i = 0; i < s.passos.size(); ++i) {
    const PassoEsquema& p = s.passos[i];
    switch (p.tipo) {
      case Tipo::Tabela: {
        QString guarda = "NOT " + tabelaExisteTsql(p.tabela);
        if (!p.exigeTabela.isEmpty()) guarda += " AND " + tabelaExisteTsql(p.exigeTabela);
        // A table with a computed column goes through sp_executesql, where its expression is
        // compiled only if the guard lets the statement run.
        r.push_back({guarda, criarTabelaTsql(p), temCalculada(p.colunas), {}});
        break;
      }
      case Tipo::Colunas:
        for (const auto& c : adicionadas[i])
          r.push_back({tabelaExisteTsql(p.tabela) + "\n    AND NOT " + colunaExisteTsql(p.tabela, c.nome),
                       "ALTER TABLE " + p.tabela + " ADD " + colunaTsql(c, false), !c.calculo.isEmpty(), {}});
        break;
      case Tipo::Indice:
        r.push_back({tabelaExisteTsql(p.tabela) +
                         QString("\n    AND NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID('%1') AND name = '%2')")
                             .arg(p.tabela, p.nomeIndice),
                     QString("CREATE NONCLUSTERED INDEX %1 ON %2 (%3)").arg(p.nomeIndice, p.tabela, p.colunasIndice.join(", ")),
                     false, {}});
        break;
      case Tipo::Estreitar: {
        const ColunaEsquema& c = p.colunas[0];
        // The guard looks at the catalogue, the dynamic statement at the data. "narrow T C
        // varchar(60) from 100" acts only on a varchar of exactly 100, and then only if no stored
        // value is longer than 60. When a longer value exists the column keeps its width and the
        // next run tests it again.
        r.push_back({QString("EXISTS (SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('%1') AND name = '%2'"
                                 " AND system_type_id = TYPE_ID('varchar') AND max_length = %3)")
                         .arg(p.tabela, c.nome)
                         .arg(p.tamanhoAnterior),
                     QString("IF NOT EXISTS (SELECT 1 FROM %1 WHERE LEN(%2) > %3) ALTER TABLE %1 ALTER COLUMN %2 %4 NULL")
                         .arg(p.tabela, c.nome)
                         .arg(larguraTipo(c.tipo))
                         .arg(c.tipo),
                     true, {}});
        break;
      }
      case Tipo::Alargar: {
        // A text column by its characters, a number by its digits; nullability as written. A
        // text type also takes a whole-number column of at most its width (its values become
        // their digits).
        const ColunaEsquema& c = p.colunas[0];
        const bool numero = c.tipo.startsWith("numeric", Qt::CaseInsensitive);
        const int largura = larguraTipo(c.tipo);
        const QString deNumero =
            numero ? QString()
                   : QString(" OR system_type_id = TYPE_ID('numeric') AND scale = 0 AND precision <= %1").arg(largura);
        // For "widen T C varchar(60)" the guard accepts a varchar with max_length from 1 to 59, or
        // a numeric column of scale 0 and precision up to 60. The lower bound of 1 leaves out
        // varchar(max), which the catalogue shows as -1. Once widened to 60 the column no longer
        // matches, so a second run changes nothing.
        r.push_back({QString("EXISTS (SELECT 1 FROM sys.columns WHERE object_id = OBJECT_ID('%1') AND name = '%2'"
                             " AND (system_type_id = TYPE_ID('%3') AND %4 BETWEEN 1 AND %5%6))")
                         .arg(p.tabela, c.nome, numero ? "numeric" : "varchar", numero ? "precision" : "max_length")
                         .arg(largura - 1)
                         .arg(deNumero),
                     QString("ALTER TABLE %1 ALTER COLUMN %2 %3 %4")
                         .arg(p.tabela, c.nome, c.tipo, c.naoNulo ? "NOT NULL" : "NULL"),
                     true, {}});
        break;
      }
      case Tipo::Linhas:
        for (const QStringList& v : p.valores) {
          // This condition reads the table itself, so it is kept apart from the catalogue guard
          // and nested inside it: it must not run when the table is missing.
          QString interna = QString("NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = %3)")
                                .arg(p.tabela, p.chave, valorTexto(p.nomesColunas, v, p.chave));
          // With a "next" column the number comes from the insert itself: a highest value of 7
          // gives 8. On an empty table MAX is null, COALESCE makes it 0 and the first row gets 1.
          // The aggregate returns one row in either case, so exactly one row is inserted.
          QString insert = p.proxima.isEmpty()
                               ? QString("INSERT INTO %1 (%2) VALUES (%3)").arg(p.tabela, p.nomesColunas.join(", "), v.join(", "))
                               : QString("INSERT INTO %1 (%2, %3) SELECT COALESCE(MAX(%2), 0) + 1, %4 FROM %1")
                                     .arg(p.tabela, p.proxima, p.nomesColunas.join(", "), v.join(", "));
          QString guarda = tabelaExisteTsql(p.tabela);
          if (!p.exigeTabela.isEmpty()) guarda += " AND " + tabelaExisteTsql(p.exigeTabela);
          r.push_back({guarda, insert, false, interna});
        }
        break;
      case Tipo::Procedimento:
        // A routine that exists under this name is left as it is, even when its body differs from
        // the shipped one. CREATE PROCEDURE must be the first statement of its batch, hence the
        // dynamic execution.
        r.push_back({QString("NOT EXISTS (SELECT 1 FROM sys.procedures WHERE name = '%1')").arg(p.tabela),
                     corpoRotina("mssql", p.tabela), true, {}});
        break;
      case Tipo::Funcao:
        r.push_back({QString("NOT EXISTS (SELECT 1 FROM sys.objects WHERE name = '%1' AND type = 'FN')").arg(p.tabela),
                     corpoRotina("mssql", p.tabela), true, {}});
        break;
    }
  }
  return r;
}

}  // namespace

// Each command becomes IF guard BEGIN ... END. For a row the body is a second IF with the insert
// under it, so the table's existence is settled before its rows are read.
QString gerarTsql(const ScriptEsquema& script) {
  QString out = "-- " + script.nome + "\n";
  for (const ComandoTsql& c : comandosTsql(script)) {
    QString corpo = c.dinamico ? "EXEC sp_executesql " + literalN(c.comando) : c.comando;
    if (!c.guardaInterna.isEmpty())
      corpo = "IF " + c.guardaInterna + "\n        " + corpo;
    out += "IF " + c.guarda + "\nBEGIN\n    " + corpo + ";\nEND;\n";
  }
  return out;
}

QStringList comandosDinamicosTsql(const ScriptEsquema& script) {
  QStringList r;
  for (const ComandoTsql& c : comandosTsql(script))
    if (c.dinamico) r << c.comando;
  return r;
}

// --------------------------------------------------------------------------------- SQLite

namespace {

// SQLite keeps the declared type; only types it cannot read are spelled otherwise.
QString tipoSqlite(const QString& tipo) {
  const QString t = tipo.toUpper();
  if (t == "XML" || t.endsWith("(MAX)")) return "TEXT";
  return t;
}

// SQLite has no dbo schema and wants a generated column's expression in parentheses: dbo.F(X)
// becomes (F(X)).
QString calculoSqlite(QString expr) {
  expr.remove("dbo.");
  if (!expr.startsWith('(')) expr = "(" + expr + ")";
  return expr;
}

// SQLite adds columns with constant defaults only; the others are added without a default.
QString colunaSqlite(const ColunaEsquema& c, bool chave, bool adicao) {
  // VIRTUAL even where the script says "persisted", because SQLite's ALTER TABLE cannot add a
  // STORED column.
  if (!c.calculo.isEmpty()) return c.nome + " AS " + calculoSqlite(c.calculo) + " VIRTUAL";
  // AUTOINCREMENT is accepted only on a column declared INTEGER PRIMARY KEY, so the type, default
  // and reference of the script are dropped here.
  if (c.identidade) return c.nome + " INTEGER PRIMARY KEY AUTOINCREMENT";
  QString d = c.nome + " " + tipoSqlite(c.tipo);
  if (chave) d += " NOT NULL PRIMARY KEY";
  else if (c.naoNulo) d += " NOT NULL";
  if (c.padrao == "now") {
    if (!adicao) d += " DEFAULT (datetime('now', 'localtime'))";
  } else if (!c.padrao.isEmpty() && c.padrao != "app" && c.padrao != "host") {
    d += " DEFAULT " + c.padrao;
  }
  if (!c.referencia.isEmpty()) {
    d += " REFERENCES " + c.referencia;
    if (c.cascata) d += " ON DELETE CASCADE";
  }
  return d;
}


// Carries out one step at once. A missing table, or a missing required one, is no error: the step
// returns quietly and is tried again at the next run.
void aplicarPasso(Conexao& c, const PassoEsquema& p, const std::vector<ColunaEsquema>& adicionadas) {
  switch (p.tipo) {
    case Tipo::Tabela: {
      if (c.tabelaExiste(p.tabela)) return;
      if (!p.exigeTabela.isEmpty() && !c.tabelaExiste(p.exigeTabela)) return;
      auto colunas = semRepetidas(p.colunas);
      QStringList defs;
      for (std::size_t i = 0; i < colunas.size(); ++i)
        defs << colunaSqlite(colunas[i], !p.semChave && i == 0 && !colunas[i].identidade, false);
      c.executar("CREATE TABLE " + p.tabela + " (" + defs.join(", ") + ")");
      return;
    }
    case Tipo::Colunas:
      if (!c.tabelaExiste(p.tabela)) return;
      for (const auto& col : adicionadas)
        if (!c.colunaExiste(p.tabela, col.nome))
          c.executar("ALTER TABLE " + p.tabela + " ADD COLUMN " + colunaSqlite(col, false, true));
      return;
    case Tipo::Indice:
      if (!c.tabelaExiste(p.tabela)) return;
      c.executar(QString("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(p.nomeIndice, p.tabela, p.colunasIndice.join(", ")));
      return;
    case Tipo::Estreitar:
    case Tipo::Alargar:
      // SQLite keeps text of any length in any text column: nothing to resize.
      return;
    case Tipo::Linhas:
      if (!c.tabelaExiste(p.tabela)) return;
      if (!p.exigeTabela.isEmpty() && !c.tabelaExiste(p.exigeTabela)) return;
      // Rows are checked and inserted one at a time, so a key listed twice in the script is found
      // on its second turn and skipped. The key literal is compared as written, quotes included.
      for (const QStringList& v : p.valores) {
        QString chave = valorTexto(p.nomesColunas, v, p.chave);
        if (!c.consultar(QString("SELECT 1 FROM %1 WHERE %2 = %3").arg(p.tabela, p.chave, chave)).vazio()) continue;
        if (p.proxima.isEmpty())
          c.executar(QString("INSERT INTO %1 (%2) VALUES (%3)").arg(p.tabela, p.nomesColunas.join(", "), v.join(", ")));
        else
          c.executar(QString("INSERT INTO %1 (%2, %3) SELECT COALESCE(MAX(%2), 0) + 1, %4 FROM %1")
                         .arg(p.tabela, p.proxima, p.nomesColunas.join(", "), v.join(", ")));
      }
      return;
    case Tipo::Procedimento:
    case Tipo::Funcao:
      // Passing false keeps a stored routine untouched, matching the NOT EXISTS guard used on SQL
      // Server.
      gravarRotinaSqlite(c, p.tabela, corpoRotina("sqlite", p.tabela), false);
      return;
  }
}

}  // namespace

// Keeps a routine as one row per statement, numbered from 1 in the order comandosSqlite returns
// them. Replacing deletes the old rows first; otherwise a shorter new body would leave the tail of
// the old one, and equal step numbers would break the primary key. A body without statements
// stores nothing, so the name still counts as missing next time.
void gravarRotinaSqlite(Conexao& c, const QString& nome, const QString& corpo, bool substituir) {
  c.executar("CREATE TABLE IF NOT EXISTS PROCEDIMENTOS_SQL (NOME VARCHAR(128) NOT NULL, PASSO INTEGER NOT NULL,"
             " CORPO TEXT NOT NULL, PRIMARY KEY (NOME, PASSO))");
  if (!c.consultar("SELECT 1 FROM PROCEDIMENTOS_SQL WHERE NOME = ?", {nome}).vazio()) {
    if (!substituir) return;
    c.executar("DELETE FROM PROCEDIMENTOS_SQL WHERE NOME = ?", {nome});
  }
  const QStringList passos = comandosSqlite(corpo);
  for (int i = 0; i < passos.size(); ++i)
    c.executar("INSERT INTO PROCEDIMENTOS_SQL (NOME, PASSO, CORPO) VALUES (?, ?, ?)", {nome, i + 1, passos[i]});
}

namespace {

// Every step, a failing one skipped; the first failure, if any.
std::optional<ErroBanco> aplicarPassosSqlite(Conexao& conexao, const ScriptEsquema& script) {
  auto adicionadas = colunasAdicionadas(script);
  std::optional<ErroBanco> primeiro;
  for (std::size_t i = 0; i < script.passos.size(); ++i) {
    try {
      aplicarPasso(conexao, script.passos[i], adicionadas[i]);
    } catch (const ErroBanco& e) {
      // An ErroBanco is kept as it came. Other exceptions, such as the one textoEsquema raises for
      // a missing routine body, are wrapped below so that callers receive a single type.
      if (!primeiro) primeiro = e;
    } catch (const std::exception& e) {
      if (!primeiro) primeiro = ErroBanco(QString::fromStdString(e.what()));
    }
  }
  return primeiro;
}

}  // namespace

void aplicarSqlite(Conexao& conexao, const ScriptEsquema& script) {
  Transacao transacao(conexao);
  const std::optional<ErroBanco> primeiro = aplicarPassosSqlite(conexao, script);
  transacao.confirmar();
  // Thrown only after the commit: raising it earlier would leave the function before confirmar and
  // take the successful steps with it.
  if (primeiro) throw *primeiro;
}

void aplicarSqliteNaTransacaoAberta(Conexao& conexao, const ScriptEsquema& script) {
  // The steps after the failing one have already run when this is raised; whether they are kept is
  // up to the owner of the transaction.
  if (const std::optional<ErroBanco> primeiro = aplicarPassosSqlite(conexao, script)) throw *primeiro;
}

}  // namespace robo::db
