/*
 * Keeps the simulator's state in one SQLite connection, with a table each for sequences, batches,
 * notes, events, voided ranges, DPEC registrations and generic records. The constructor opens the
 * file and creates the tables; after that each public method takes mutex_, runs one or two
 * parameterised statements through Stmt and copies the rows into plain structs. The mutex is not
 * recursive, so a method holding it must not call another public one. SQLite failures surface as
 * std::runtime_error, while a row that is not there comes back as nullopt, false or an empty list.
 */
#include "tools/authority-sim/SimStore.h"

#include <stdexcept>

#include <sqlite3.h>

#include "common/Text.h"

namespace authsim {

namespace {

// A prepared statement bound by position; every value is a parameter.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    // When prepare fails the constructor throws, so a Stmt that exists always holds a usable
    // statement.
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("Erro no banco do simulador: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st_); }
  // Parameters are numbered from 1, hence the increment before use; calls must follow the order of
  // the question marks. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the
  // joined key list may be passed.
  Stmt& bind(const std::string& v) {
    sqlite3_bind_text(st_, ++i_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(long long v) {
    sqlite3_bind_int64(st_, ++i_, v);
    return *this;
  }
  // True means a row is ready to read, false that the statement has finished; a write therefore
  // returns false on success. Any other result code throws, so callers need not check writes.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("Erro no banco do simulador: ") + sqlite3_errmsg(db_));
    return false;
  }
  // Columns count from 0, unlike the bound parameters. SQLite's pointer lasts only until the next
  // step or finalize, so the text is copied out; a NULL column reads as an empty string.
  std::string text(int col) const {
    const unsigned char* t = sqlite3_column_text(st_, col);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  long long integer(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int i_ = 0;
};

}  // namespace

SimStore::SimStore(const std::string& file) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
    throw std::runtime_error("Não foi possível abrir o banco do simulador " + file);
  // Waits up to five seconds for a lock held by another connection before failing; set first so
  // that the statements below benefit too.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  // IF NOT EXISTS keeps the data of earlier runs, but also means that a table already in the file
  // is not altered when its definition here changes. The saves without a column list depend on
  // this column order.
  exec("CREATE TABLE IF NOT EXISTS sequencias (nome TEXT PRIMARY KEY, valor INTEGER NOT NULL)");
  exec("CREATE TABLE IF NOT EXISTS lotes (nrec TEXT PRIMARY KEY, idlote TEXT, cuf TEXT, tpamb TEXT, dhrecbto TEXT, "
       "pendentes INTEGER, protocolos TEXT, chaves TEXT)");
  exec("CREATE TABLE IF NOT EXISTS notas (chave TEXT PRIMARY KEY, cnpj TEXT, situacao TEXT, nprot TEXT, digval TEXT, "
       "dhrecbto TEXT, nrec TEXT, prot TEXT)");
  exec("CREATE TABLE IF NOT EXISTS eventos (chave TEXT, tpevento TEXT, nseq INTEGER, cstat TEXT, nprot TEXT, "
       "evento TEXT, retevento TEXT, PRIMARY KEY (chave, tpevento, nseq))");
  exec("CREATE TABLE IF NOT EXISTS inutilizacoes (cnpj TEXT, mod TEXT, serie TEXT, ano TEXT, ini INTEGER, fin INTEGER, "
       "nprot TEXT)");
  exec("CREATE TABLE IF NOT EXISTS dpec (nreg TEXT PRIMARY KEY, chave TEXT, cnpj TEXT, dhreg TEXT)");
  exec("CREATE TABLE IF NOT EXISTS registros (tipo TEXT, chave TEXT, valor TEXT, PRIMARY KEY (tipo, chave))");
}

// Closing needs all statements finalized, which holds because each Stmt is local to a method.
SimStore::~SimStore() { sqlite3_close(db_); }

void SimStore::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed and the exception thrown.
    std::string m = err ? err : "erro";
    sqlite3_free(err);
    throw std::runtime_error("Erro no banco do simulador: " + m);
  }
}

// The first call for a name inserts 1; later calls hit the conflict and add 1, giving 2, 3 and so
// on. The lock spans both statements, otherwise two threads could both increment and then read the
// same number.
long long SimStore::next(const std::string& sequence) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT INTO sequencias (nome, valor) VALUES (?, 1) ON CONFLICT(nome) DO UPDATE SET valor = valor + 1")
      .bind(sequence)
      .step();
  Stmt s(db_, "SELECT valor FROM sequencias WHERE nome = ?");
  s.bind(sequence);
  return s.step() ? s.integer(0) : 1;
}

void SimStore::saveBatch(const StoredBatch& b) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO lotes VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(b.nRec).bind(b.idLote).bind(b.cUF).bind(b.tpAmb).bind(b.dhRecbto)
      .bind(static_cast<long long>(b.pendentes)).bind(b.protocolos).bind(fb::join(b.chaves, ","))
      .step();
}

std::optional<StoredBatch> SimStore::batch(const std::string& nRec) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT nrec, idlote, cuf, tpamb, dhrecbto, pendentes, protocolos, chaves FROM lotes WHERE nrec = ?");
  s.bind(nRec);
  if (!s.step()) return std::nullopt;
  StoredBatch b{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), static_cast<int>(s.integer(5)), s.text(6), {}};
  // The keys are stored as one comma-separated text. Skipping empty pieces makes a batch saved
  // without keys come back with an empty list rather than one blank key.
  for (auto& k : fb::split(s.text(7), ','))
    if (!k.empty()) b.chaves.push_back(k);
  return b;
}

// The test and the decrement are one UPDATE, so the count cannot fall below zero: with pendentes
// at 2, two calls return true and the third false. An unknown receipt also gives false.
bool SimStore::takePending(const std::string& nRec) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE lotes SET pendentes = pendentes - 1 WHERE nrec = ? AND pendentes > 0").bind(nRec).step();
  // The change count belongs to the connection, so it must be read under the same lock as the
  // UPDATE.
  return sqlite3_changes(db_) > 0;
}

void SimStore::saveNote(const StoredNote& n) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO notas VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(n.chave).bind(n.cnpj).bind(n.situacao).bind(n.nProt).bind(n.digVal).bind(n.dhRecbto).bind(n.nRec)
      .bind(n.protXml)
      .step();
}

std::optional<StoredNote> SimStore::note(const std::string& chave) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT chave, cnpj, situacao, nprot, digval, dhrecbto, nrec, prot FROM notas WHERE chave = ?");
  s.bind(chave);
  if (!s.step()) return std::nullopt;
  return StoredNote{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7)};
}

// Changes only the situation; the stored protocol XML stays as first answered. An unknown key
// changes nothing and raises no error.
void SimStore::setNoteSituation(const std::string& chave, const std::string& situacao) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "UPDATE notas SET situacao = ? WHERE chave = ?").bind(situacao).bind(chave).step();
}

// Saving the same key, type and sequence number again replaces the row and gives it a new rowid,
// which moves the event to the end of the list events() returns.
void SimStore::saveEvent(const StoredEvent& e) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO eventos VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(e.chave).bind(e.tpEvento).bind(static_cast<long long>(e.nSeq)).bind(e.cStat).bind(e.nProt)
      .bind(e.eventoXml).bind(e.retEventoXml)
      .step();
}

std::optional<StoredEvent> SimStore::event(const std::string& chave, const std::string& tpEvento, int nSeq) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT chave, tpevento, nseq, cstat, nprot, evento, retevento FROM eventos "
              "WHERE chave = ? AND tpevento = ? AND nseq = ?");
  s.bind(chave).bind(tpEvento).bind(static_cast<long long>(nSeq));
  if (!s.step()) return std::nullopt;
  return StoredEvent{s.text(0), s.text(1), static_cast<int>(s.integer(2)), s.text(3), s.text(4), s.text(5), s.text(6)};
}

std::vector<StoredEvent> SimStore::events(const std::string& chave) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT chave, tpevento, nseq, cstat, nprot, evento, retevento FROM eventos WHERE chave = ? "
              "ORDER BY rowid");
  s.bind(chave);
  std::vector<StoredEvent> out;
  while (s.step())
    out.push_back({s.text(0), s.text(1), static_cast<int>(s.integer(2)), s.text(3), s.text(4), s.text(5), s.text(6)});
  return out;
}

// A plain INSERT into a table without a primary key: the same range saved twice is listed twice.
void SimStore::saveVoided(const Voided& v) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT INTO inutilizacoes VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(v.cnpj).bind(v.mod).bind(v.serie).bind(v.ano).bind(v.ini).bind(v.fin).bind(v.nProt)
      .step();
}

std::vector<SimStore::Voided> SimStore::voided(const std::string& cnpj, const std::string& mod, const std::string& serie) {
  std::lock_guard lock(mutex_);
  // The series is compared as text here, so "1" and "001" are different series, whereas numberUsed
  // compares it as a number.
  Stmt s(db_, "SELECT cnpj, mod, serie, ano, ini, fin, nprot FROM inutilizacoes WHERE cnpj = ? AND mod = ? AND serie = ?");
  s.bind(cnpj).bind(mod).bind(serie);
  std::vector<Voided> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.integer(4), s.integer(5), s.text(6)});
  return out;
}

// Both ends of the range count, and so do notes in any situation. The offsets are 1-based: 2 + 4 +
// 14 characters come before the model, so it starts at 21, the series at 23 and the number at 26.
// The casts drop leading zeros, so "000000123" is 123 and lies within 100 to 200.
bool SimStore::numberUsed(const std::string& cnpj, const std::string& mod, const std::string& serie, long long ini,
                          long long fin) {
  std::lock_guard lock(mutex_);
  // Access key: cUF(2) AAMM(4) CNPJ(14) mod(2) serie(3) nNF(9) tpEmis(1) cNF(8) cDV(1).
  Stmt s(db_, "SELECT COUNT(*) FROM notas WHERE cnpj = ? AND substr(chave, 21, 2) = ? AND CAST(substr(chave, 23, 3) AS "
              "INTEGER) = ? AND CAST(substr(chave, 26, 9) AS INTEGER) BETWEEN ? AND ?");
  // An empty series counts as 0; std::stoll throws on text that does not start with a number.
  s.bind(cnpj).bind(mod).bind(std::stoll(serie.empty() ? "0" : serie)).bind(ini).bind(fin);
  return s.step() && s.integer(0) > 0;
}

void SimStore::saveDpec(const Dpec& d) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO dpec VALUES (?, ?, ?, ?)").bind(d.nReg).bind(d.chave).bind(d.cnpj).bind(d.dhReg).step();
}

// Only nreg is unique in this table; if several registrations share an access key, one of them is
// returned, in no set order.
std::optional<SimStore::Dpec> SimStore::dpecByKey(const std::string& chave) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT nreg, chave, cnpj, dhreg FROM dpec WHERE chave = ?");
  s.bind(chave);
  if (!s.step()) return std::nullopt;
  return Dpec{s.text(0), s.text(1), s.text(2), s.text(3)};
}

std::optional<SimStore::Dpec> SimStore::dpecByReg(const std::string& nReg) {
  std::lock_guard lock(mutex_);
  Stmt s(db_, "SELECT nreg, chave, cnpj, dhreg FROM dpec WHERE nreg = ?");
  s.bind(nReg);
  if (!s.step()) return std::nullopt;
  return Dpec{s.text(0), s.text(1), s.text(2), s.text(3)};
}

// Writing an existing kind and key replaces its value.
void SimStore::putRecord(const std::string& kind, const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  Stmt(db_, "INSERT OR REPLACE INTO registros (tipo, chave, valor) VALUES (?, ?, ?)").bind(kind).bind(key).bind(value).step();
}

std::optional<std::string> SimStore::record(const std::string& kind, const std::string& key) {
  std::lock_guard lock(mutex_);
  Stmt st(db_, "SELECT valor FROM registros WHERE tipo = ? AND chave = ?");
  st.bind(kind).bind(key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::vector<std::pair<std::string, std::string>> SimStore::records(const std::string& kind, const std::string& keyPrefix) {
  std::lock_guard lock(mutex_);
  // The prefix is compared as text (substr), so that no character of it acts as a pattern.
  Stmt st(db_, "SELECT chave, valor FROM registros WHERE tipo = ? AND substr(chave, 1, ?) = ? ORDER BY chave");
  // An empty prefix compares an empty text with itself, so it returns all records of the kind.
  st.bind(kind).bind(static_cast<long long>(keyPrefix.size())).bind(keyPrefix);
  std::vector<std::pair<std::string, std::string>> out;
  while (st.step()) out.emplace_back(st.text(0), st.text(1));
  return out;
}

}  // namespace authsim
