// What the stand-in remembers between requests (and between runs): received batches, authorised,
// denied and cancelled notes, events, voided ranges and DPEC registrations, in an SQLite file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace authsim {

struct StoredNote {
  std::string chave, cnpj, situacao;  // "100" authorised, "302"/"110" denied, "101" cancelled
  std::string nProt, digVal, dhRecbto, nRec;
  std::string protXml;                // the protNFe element as answered
};

struct StoredEvent {
  std::string chave, tpEvento;
  int nSeq = 0;
  std::string cStat, nProt, eventoXml, retEventoXml;
};

struct StoredBatch {
  std::string nRec, idLote, cUF, tpAmb, dhRecbto;
  int pendentes = 0;                  // "105" answers still to give
  std::string protocolos;             // the protNFe elements, in batch order
  std::vector<std::string> chaves;
};

class SimStore {
 public:
  explicit SimStore(const std::string& file);
  ~SimStore();
  SimStore(const SimStore&) = delete;
  SimStore& operator=(const SimStore&) = delete;

  // Next value of a named sequence (1, 2, ...).
  long long next(const std::string& sequence);

  void saveBatch(const StoredBatch& b);
  std::optional<StoredBatch> batch(const std::string& nRec);
  // Takes one pending "105" answer; false when none is left.
  bool takePending(const std::string& nRec);

  void saveNote(const StoredNote& n);
  std::optional<StoredNote> note(const std::string& chave);
  void setNoteSituation(const std::string& chave, const std::string& situacao);

  void saveEvent(const StoredEvent& e);
  std::optional<StoredEvent> event(const std::string& chave, const std::string& tpEvento, int nSeq);
  std::vector<StoredEvent> events(const std::string& chave);

  struct Voided {
    std::string cnpj, mod, serie, ano;
    long long ini = 0, fin = 0;
    std::string nProt;
  };
  void saveVoided(const Voided& v);
  std::vector<Voided> voided(const std::string& cnpj, const std::string& mod, const std::string& serie);
  // Notes of that issuer, model and series whose number lies in the range.
  bool numberUsed(const std::string& cnpj, const std::string& mod, const std::string& serie, long long ini, long long fin);

  struct Dpec {
    std::string nReg, chave, cnpj, dhReg;
  };
  void saveDpec(const Dpec& d);
  std::optional<Dpec> dpecByKey(const std::string& chave);
  std::optional<Dpec> dpecByReg(const std::string& nReg);

  // Records of the families whose documents are not keyed by an access key (NFS-e lots, notes,
  // cancellations): a kind, a key unique within the kind, and a text the family writes.
  void putRecord(const std::string& kind, const std::string& key, const std::string& value);
  std::optional<std::string> record(const std::string& kind, const std::string& key);
  // The records of a kind whose key starts with the prefix, in key order.
  std::vector<std::pair<std::string, std::string>> records(const std::string& kind, const std::string& keyPrefix);

 private:
  void exec(const std::string& sql);
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace authsim
