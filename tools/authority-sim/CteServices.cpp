/*
 * Plays the CT-e services: the root element of a message picks its row in kServices and, in
 * answer, the method that replies. Both ways of sending go through process, which judges one CT-e
 * and stores it when it is authorised or denied; queries, events, voiding and cancellation then
 * work on what the store holds. An EPEC event has to be registered before the CT-e issued under it
 * is sent, because process looks for it. The scenarios can replace a successful result or, through
 * retorno, the whole answer.
 */
#include "tools/authority-sim/CteServices.h"

#include <algorithm>
#include <map>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimStore.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kCteNs = "http://www.portalfiscal.inf.br/cte";

// Ties a message root to the names used in answering it. Supporting another message takes a row
// here and a branch in answer, which sends whatever it does not recognise to oldCancellation.
struct CteService {
  const char* root;
  const char* name;     // scenario and log name
  const char* wrapper;  // result element
  const char* wsdl;     // service of the result element's namespace, and of the path
};

const CteService kServices[] = {
    {"enviCTe", "cte-envio", "cteRecepcaoLoteResult", "CteRecepcao"},
    {"CTe", "cte-sinc", "cteRecepcaoResult", "CteRecepcaoSinc"},
    {"consReciCTe", "cte-recibo", "cteRetRecepcaoResult", "CteRetRecepcao"},
    {"consSitCTe", "cte-consulta", "cteConsultaCTResult", "CteConsulta"},
    {"eventoCTe", "cte-evento", "cteRecepcaoEventoResult", "CteRecepcaoEvento"},
    {"inutCTe", "cte-inutilizacao", "cteInutilizacaoCTResult", "CteInutilizacao"},
    {"cancCTe", "cte-cancelamento", "cteCancelamentoCTResult", "CteCancelamento"},
};

// The match is exact and case-sensitive. The pointer leads into the static table, so it stays
// valid; it is null for a root that is not in it.
const CteService* findService(const std::string& root) {
  for (const auto& s : kServices)
    if (root == s.root) return &s;
  return nullptr;
}

// Codes this stand-in gives for situations the authority rejects without a code of its own that
// the layout names: a CT-e in EPEC contingency without its EPEC, an EPEC for a key that is not
// of an EPEC issue.
constexpr const char* kSemEpec = "467";
constexpr const char* kEpecForaDeContingencia = "468";

std::string motivoCTe(const std::string& cStat) {
  static const std::map<std::string, std::string> m = {
      {"100", "Autorizado o uso do CT-e"},
      {"101", "Cancelamento de CT-e homologado"},
      {"135", "Evento registrado e vinculado a CT-e"},
      {"136", "Evento registrado, mas não vinculado a CT-e"},
      {"204", "Rejeição: Duplicidade de CT-e"},
      {"212", "Rejeição: Data de emissão do CT-e posterior a data de recebimento"},
      {"217", "Rejeição: CT-e não consta na base de dados da SEFAZ"},
      {"218", "Rejeição: CT-e já está cancelado na base de dados da SEFAZ"},
      {"256", "Rejeição: Um número da faixa já está inutilizado na Base de dados da SEFAZ"},
      {"467", "Rejeição: CT-e em contingência EPEC sem o evento EPEC registrado"},
      {"468", "Rejeição: EPEC para chave de acesso que não é de emissão em contingência EPEC (tpEmis 4)"},
      {"502", "Rejeição: Erro no Id - não corresponde à concatenação dos campos correspondentes"},
      {"631", "Rejeição: Duplicidade de evento"},
  };
  return motivoDe(m, cStat);
}

// The scenario's text is used only with the scenario's own code. If it asks for 301 but the
// signature check fails first, the reply carries the text of the signature code, not the one
// written for 301.
std::string motivoOuCTe(const Scenario& sc, const std::string& cStat) {
  return !sc.motivo.empty() && sc.resultado == cStat ? sc.motivo : motivoCTe(cStat);
}

std::string xmlns() { return " xmlns=\"" + std::string(kCteNs) + "\""; }

// The schema of each modal element that infModal may hold.
const std::map<std::string, std::string>& modalSchemas() {
  static const std::map<std::string, std::string> m = {
      {"rodo", "cteModalRodoviario_v3.00.xsd"},  {"aereo", "cteModalAereo_v3.00.xsd"},
      {"aquav", "cteModalAquaviario_v3.00.xsd"}, {"ferrov", "cteModalFerroviario_v3.00.xsd"},
      {"duto", "cteModalDutoviario_v3.00.xsd"},  {"multimodal", "cteMultiModal_v3.00.xsd"},
  };
  return m;
}

// The schema for the detail group of an event, and the event name that goes back in the reply.
struct EventType {
  const char* xsd;
  const char* xEvento;
};
// A tpEvento outside this table is not refused for that: its detail goes without the check of a
// schema of its own, and its name is taken from the message's descEvento.
const std::map<std::string, EventType>& eventTypes() {
  static const std::map<std::string, EventType> m = {
      {"110113", {"evEPECCTe_v3.00.xsd", "EPEC"}},
      {"110111", {"evCancCTe_v3.00.xsd", "Cancelamento"}},
      {"110110", {"evCCeCTe_v3.00.xsd", "Carta de Correcao"}},
  };
  return m;
}

// The Id is "CTe" followed by the key. An Id without that prefix comes back whole, and an absent
// infCte gives an empty key, which the later checks then have to judge.
std::string keyOfInfCte(Node inf) {
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  return fb::startsWith(id, "CTe") ? id.substr(3) : id;
}

// Codes in this group and in denied below are final results: process gives them a protocol and
// stores the CT-e. Any other code is a rejection that leaves no trace, so the same key can be sent
// again.
bool authorised(const std::string& cStat) { return cStat == "100" || cStat == "150"; }
bool denied(const std::string& cStat) { return cStat == "110" || cStat == "301" || cStat == "302"; }

}  // namespace

// The outcome for one CT-e. syncSend repeats cStat and xMotivo in the outer reply, while batchSend
// keeps only the key and the protocol.
struct CteServices::Processed {
  std::string key, cStat, xMotivo;
  std::string prot;  // the protCTe element
};

// options and scenarios are held by reference and must outlive this object. AuthoritySim declares
// them before cte_, so they are destroyed after it.
CteServices::CteServices(const SimOptions& options, Scenarios& scenarios, LogFn log)
    : options_(options), scenarios_(scenarios), log_(std::move(log)) {}

bool CteServices::serves(const std::string& root) { return findService(root) != nullptr; }

FamilyService CteServices::service(const std::string& root) {
  const CteService* s = findService(root);
  if (!s) return {};
  return {s->name, s->wrapper, std::string(kCteNs) + "/wsdl/" + s->wsdl};
}

// The leading slash makes the whole last path segment count, so CteRecepcao and CteRecepcaoEvento
// do not match.
bool CteServices::isPackedPath(const std::string& path) { return fb::endsWith(path, "/CteRecepcaoSinc"); }

fs::path CteServices::package() const { return options_.schemasDir / "cte" / "PL_CTe_300a"; }

// Collects what a scenario can be matched on. A voiding request names no CT-e, so it can be
// matched by CNPJ only.
void CteServices::fillQuery(const SimMessage& m, ScenarioQuery& q, SimStore* store) const {
  Node root = m.doc.root();
  // The lambda hides the namespace function of the same name, hence the qualified call inside it.
  auto addKey = [&q](const std::string& k) { authsim::addKey(q, k); };
  if (m.root == "enviCTe") {
    q.lote = at(root, {"idLote"});
    for (Node c : children(root, "CTe")) addKey(keyOfInfCte(c.childElement("infCte")));
  } else if (m.root == "CTe") {
    addKey(keyOfInfCte(root.childElement("infCte")));
  } else if (m.root == "consReciCTe") {
    q.nRec = at(root, {"nRec"});
    // A receipt query carries only the receipt number. With a store at hand, the lot number and
    // the keys come from the saved batch, so a scenario written for a CT-e or a lot also applies
    // to its receipt.
    if (store)
      if (auto b = store->batch(q.nRec)) {
        q.lote = b->idLote;
        for (auto& k : b->chaves) addKey(k);
      }
  } else if (m.root == "consSitCTe") {
    addKey(at(root, {"chCTe"}));
  } else if (m.root == "eventoCTe") {
    addKey(at(root, {"infEvento", "chCTe"}));
  } else if (m.root == "inutCTe") {
    q.cnpj = at(root, {"infInut", "CNPJ"});
  } else if (m.root == "cancCTe") {
    addKey(at(root, {"infCanc", "chCTe"}));
  }
}

// retorno comes first and skips every check and every change to the store. syncSend and event are
// not given sc because they look up a scenario by the key of the CT-e; receiptQuery relies on what
// batchSend saved. The last line takes any root not named above, so callers must ask serves first.
std::string CteServices::answer(const SimMessage& m, const Scenario& sc, SimStore& store) {
  if (!sc.retorno.empty()) return directAnswer(m, sc);
  if (m.root == "enviCTe") return batchSend(m, sc, store);
  if (m.root == "CTe") return syncSend(m, store);
  if (m.root == "consReciCTe") return receiptQuery(m, store);
  if (m.root == "consSitCTe") return situationQuery(m, store);
  if (m.root == "eventoCTe") return event(m, store);
  if (m.root == "inutCTe") return voiding(m, sc, store);
  return oldCancellation(m, sc, store);
}

// Returns the first problem found as text, or an empty string. The callers turn any text into
// status 215 and write it to the log.
std::string CteServices::schemaProblem(const SimMessage& m) const {
  static const std::map<std::string, std::string> mainSchemas = {
      {"enviCTe", "enviCTe_v3.00.xsd"},   {"CTe", "cte_v3.00.xsd"},         {"consReciCTe", "consReciCTe_v3.00.xsd"},
      {"consSitCTe", "consSitCTe_v3.00.xsd"},
      {"eventoCTe", "eventoCTe_v3.00.xsd"}, {"inutCTe", "inutCTe_v3.00.xsd"},
  };
  auto it = mainSchemas.find(m.root);
  if (it == mainSchemas.end()) return {};  // the cancellation of the old layouts has no schema in the package
  if (std::string e = schemaError(package(), it->second, m.doc); !e.empty()) return e;
  // Parts the main schema leaves open (xs:any) are checked against their own schema.
  auto part = [&](Node n, const std::string& xsd) { return partSchemaError(package(), n, xsd); };
  Node root = m.doc.root();
  // In a synchronous send the root is itself the CT-e; in a batch the CT-e are its children. For
  // the other messages the list is empty and the loop does nothing.
  std::vector<Node> ctes = m.root == "CTe" ? std::vector<Node>{root} : children(root, "CTe");
  for (Node c : ctes) {
    Node infModal = findDescendant(c, "infModal");
    if (!infModal) continue;
    for (Node modal : infModal.childElements()) {
      auto x = modalSchemas().find(modal.localName());
      // A modal without a known schema counts as an error, since it could not be checked at all.
      if (x == modalSchemas().end()) return "modal desconhecido: " + modal.localName();
      if (std::string e = part(modal, x->second); !e.empty()) return e;
    }
  }
  if (m.root == "eventoCTe") {
    Node det = findDescendant(root, "detEvento");
    // Only event types in the table are checked, and their detail must hold exactly one group,
    // because a single schema is applied to a single element.
    auto x = eventTypes().find(at(root, {"infEvento", "tpEvento"}));
    if (det && x != eventTypes().end()) {
      auto kids = det.childElements();
      if (kids.size() != 1) return "detEvento: um só grupo de detalhe é esperado";
      if (std::string e = part(kids.front(), x->second.xsd); !e.empty()) return e;
    }
  }
  return {};
}

// Judges one CT-e and records the result. The steps are: find its scenario, check it, choose the
// code, draw a protocol if the code calls for one, save it, and build the protCTe for the reply.
CteServices::Processed CteServices::process(Node cte, const std::string& service, const std::string& idLote,
                                            const std::string& nRec, SimStore& store) {
  Node inf = cte.childElement("infCte");
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  Processed p;
  p.key = keyOfInfCte(inf);
  Node ide = inf ? inf.childElement("ide") : Node();
  std::string emit = at(inf, {"emit", "CNPJ"});
  if (emit.empty()) emit = at(inf, {"emit", "CPF"});
  std::string tpAmb = ambiente(at(ide, {"tpAmb"}));

  // The scenario is looked up for this CT-e by its own key, number and issuer, so the CT-e of one
  // batch can get different results.
  ScenarioQuery nq;
  nq.servico = service;
  nq.chaves = {p.key};
  if (std::string n = numeroDaChave(p.key); !n.empty()) nq.numeros = {n};
  nq.lote = idLote;
  nq.cnpj = emit;
  Scenario sc = scenarios_.lookup(nq, false);

  SigOutcome sig = checkSignature(cte.xml(true), id);
  std::optional<StoredNote> existing = store.note(p.key);
  std::string composed = composedKey(ide, emit, "nCT", "cCT");
  // The first failing check decides the code, so the order matters. A key already stored but sent
  // with a bad signature gets the signature's code, not 204. The key's digit is tested before the
  // key is compared with the one composed from the fields. The scenario's result comes after all
  // the checks and only takes the place of 100. With tpEmis 4 the EPEC must already be in the
  // store, where event puts it.
  if (!sig.cStat.empty()) p.cStat = sig.cStat;
  else if (!sameHolder(sig.documento, emit)) p.cStat = "213";
  else if (!keyDigitOk(p.key)) p.cStat = "253";
  else if (emitidoNoFuturo(at(ide, {"dhEmi"}))) p.cStat = "212";
  else if (composed != p.key) p.cStat = "502";
  else if (existing) {
    p.cStat = "204";
    p.xMotivo = "Rejeição: Duplicidade de CT-e [nRec:" + existing->nRec + "]";
  } else if (at(ide, {"tpEmis"}) == "4" && !store.dpecByKey(p.key)) p.cStat = kSemEpec;
  else if (!sc.resultado.empty()) p.cStat = sc.resultado;
  else p.cStat = "100";
  // The text of a duplicate already names the earlier receipt and must not be overwritten.
  if (p.xMotivo.empty()) p.xMotivo = motivoOuCTe(sc, p.cStat);

  std::string dh = agora();
  std::string cUF = ufOu35(at(ide, {"cUF"}));
  // Only authorised and denied results take a protocol number. An empty nProt also means, further
  // down, that there is no Id, no nProt element and no record in the store.
  std::string nProt = authorised(p.cStat) || denied(p.cStat) ? nProtFor(store, cUF) : std::string();
  auto prot = [&](const std::string& c, const std::string& motivoText, const std::string& protocol) {
    return "<protCTe versao=\"3.00\"><infProt" + (protocol.empty() ? std::string() : " Id=\"CTe" + protocol + "\"") + ">" +
           el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("chCTe", p.key) + el("dhRecbto", dh) +
           (protocol.empty() ? std::string() : el("nProt", protocol)) +
           (sig.digest.empty() ? std::string() : el("digVal", sig.digest)) + el("cStat", c) + el("xMotivo", motivoText) +
           "</infProt></protCTe>";
  };
  if (p.cStat == "204" && !existing) {
    // A duplicate by scenario: the CT-e counts as authorised earlier under another receipt.
    std::string oldRec = cUF + "1" + pad(store.next("nrec"), 12);
    std::string oldProt = nProtFor(store, cUF);
    // The invented earlier authorisation is really saved, so the next send of this key finds it as
    // existing and names the same receipt, and a situation query returns it. The 204 itself has no
    // protocol, so the save below does not replace this record.
    store.saveNote({p.key, emit, "100", oldProt, sig.digest, dh, oldRec, prot("100", motivoCTe("100"), oldProt)});
    p.xMotivo = "Rejeição: Duplicidade de CT-e [nRec:" + oldRec + "]";
  }
  p.prot = prot(p.cStat, p.xMotivo, nProt);
  if (!nProt.empty()) store.saveNote({p.key, emit, p.cStat, nProt, sig.digest, dh, nRec, p.prot});
  // What the replies carry (the stored protocol stays the service's own).
  p.prot = withForgedProtocol(sc, p.prot, "chCTe", "CTe", motivoCTe);
  return p;
}

// Processes the whole batch at once but answers only 103 with a receipt. The result of each CT-e,
// rejections included, is handed out later by receiptQuery.
std::string CteServices::batchSend(const SimMessage& m, const Scenario& sc, SimStore& store) {
  Node root = m.doc.root();
  std::vector<Node> ctes = children(root, "CTe");
  // State and environment come from the first CT-e, and are read before the schema check because
  // the 215 reply needs them. A batch without a CT-e gives an empty node here.
  Node ide = ctes.empty() ? Node() : findDescendant(ctes.front(), "ide");
  std::string cUF = ufOu35(at(ide, {"cUF"})), tpAmb = ambiente(at(ide, {"tpAmb"}));
  std::string dh = agora();
  auto ret = [&](const std::string& cStat, const std::string& infRec) {
    return "<retEnviCte" + xmlns() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("cUF", cUF) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", motivoCTe(cStat)) + infRec + "</retEnviCte>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema do lote de CT-e: " + err);
    return ret("215", "");
  }
  StoredBatch batch;
  batch.nRec = cUF + "1" + pad(store.next("nrec"), 12);
  batch.idLote = at(root, {"idLote"});
  batch.cUF = cUF;
  batch.tpAmb = tpAmb;
  batch.dhRecbto = dh;
  // The scenario's setting is stored with the batch, because it takes effect in later receipt
  // queries and not in this reply.
  batch.pendentes = sc.processando;
  // Each CT-e is stored before the next is judged. If a batch holds the same key twice and the
  // first is authorised, the second gets 204 with this batch's own receipt.
  for (Node c : ctes) {
    Processed p = process(c, "cte-envio", batch.idLote, batch.nRec, store);
    batch.chaves.push_back(p.key);
    batch.protocolos += p.prot;
  }
  // The batch must be saved before the receipt goes out, or the first query for it would get 106.
  store.saveBatch(batch);
  return ret("103", "<infRec>" + el("nRec", batch.nRec) + el("dhRecbto", dh) + el("tMed", "1") + "</infRec>");
}

// Unlike a batch, the outer status here is the result of the CT-e itself: a rejected CT-e gives
// its rejection code both outside and inside protCTe.
std::string CteServices::syncSend(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  Node ide = findDescendant(root, "ide");
  std::string cUF = ufOu35(at(ide, {"cUF"})), tpAmb = ambiente(at(ide, {"tpAmb"}));
  auto ret = [&](const std::string& cStat, const std::string& xMotivo, const std::string& prot) {
    return "<retCTe" + xmlns() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("cUF", cUF) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", xMotivo) + prot + "</retCTe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema do CT-e: " + err);
    return ret("215", motivoCTe("215"), "");
  }
  // A receipt of its own, so that a later duplicate can name where the CT-e was authorised.
  std::string nRec = cUF + "1" + pad(store.next("nrec"), 12);
  Processed p = process(root, "cte-sinc", "", nRec, store);
  return ret(p.cStat, p.xMotivo, p.prot);
}

std::string CteServices::receiptQuery(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  std::string tpAmb = ambiente(at(root, {"tpAmb"})), nRec = at(root, {"nRec"});
  auto ret = [&](const std::string& cStat, const std::string& cUF, const std::string& tail) {
    return "<retConsReciCTe" + xmlns() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("nRec", nRec) + el("cStat", cStat) + el("xMotivo", motivoCTe(cStat)) + el("cUF", ufOu35(cUF)) + tail +
           "</retConsReciCTe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema: " + err);
    return ret("215", "", "");
  }
  // An unknown receipt gives 106, one still held back gives 105 and a finished one 104. The work
  // was already done in batchSend, so 105 only imitates the wait and the protocols that follow are
  // the saved ones.
  auto batch = store.batch(nRec);
  if (!batch) return ret("106", "", "");
  if (store.takePending(nRec)) return ret("105", batch->cUF, "");
  return ret("104", batch->cUF, batch->protocolos);
}

std::string CteServices::situationQuery(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  std::string tpAmb = ambiente(at(root, {"tpAmb"})), key = at(root, {"chCTe"});
  auto ret = [&](const std::string& cStat, const std::string& tail) {
    return "<retConsSitCTe" + xmlns() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", motivoCTe(cStat)) + el("cUF", ufOu35(key.substr(0, 2))) + tail +
           "</retConsSitCTe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema da consulta do CT-e: " + err);
    return ret("215", "");
  }
  // The events registered for the key, each as its procEventoCTe inside the element of the answer
  // that holds one; a key with an EPEC and no CT-e yet answers 217 with its EPEC.
  std::string events;
  // Only events registered with 135 or 136 are shown.
  for (const auto& e : store.events(key))
    if (e.cStat == "135" || e.cStat == "136")
      events += "<procEventoCTe versao=\"3.00\"><procEventoCTe" + xmlns() + " versao=\"3.00\">" +
                e.eventoXml + e.retEventoXml + "</procEventoCTe></procEventoCTe>";
  auto note = store.note(key);
  // Only an authorised or a cancelled CT-e is reported as found. One stored with a denial code
  // such as 301 is answered with 217 as well.
  if (!note || !(authorised(note->situacao) || note->situacao == "101")) return ret("217", events);
  // After a cancellation the status is 101, but protXml is still the protocol of the
  // authorisation, since setNoteSituation is given only the new status.
  return ret(note->situacao, note->protXml + events);
}

// Registers one event: checks it, chooses a code, and stores the event with its effect on the
// CT-e. The event finds its scenario by the key of the CT-e it refers to.
std::string CteServices::event(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  Node inf = root.childElement("infEvento");
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  std::string cOrgao = at(inf, {"cOrgao"}), tpAmb = ambiente(at(inf, {"tpAmb"})), cnpj = at(inf, {"CNPJ"}),
              key = at(inf, {"chCTe"}), tp = at(inf, {"tpEvento"}), seqText = at(inf, {"nSeqEvento"});
  auto type = eventTypes().find(tp);
  std::string xEvento = type != eventTypes().end() ? type->second.xEvento : at(inf, {"detEvento", "descEvento"});
  ScenarioQuery eq;
  eq.servico = "cte-evento";
  eq.chaves = {key};
  if (std::string n = numeroDaChave(key); !n.empty()) eq.numeros = {n};
  eq.cnpj = cnpj;
  Scenario sc = scenarios_.lookup(eq, false);
  auto ret = [&](const std::string& cStat, const std::string& xMotivo, const std::string& detail) {
    return "<retEventoCTe" + xmlns() + " versao=\"3.00\"><infEvento>" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cOrgao", cOrgao.empty() ? "91" : cOrgao) + el("cStat", cStat) + el("xMotivo", xMotivo) + detail +
           "</infEvento></retEventoCTe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema do evento: " + err);
    return ret("215", motivoCTe("215"), "");
  }
  SigOutcome sig = checkSignature(m.xml, id);
  int seq = std::atoi(seqText.c_str());
  auto note = store.note(key);
  std::string cStat, xMotivo;
  // The first failing test decides. The Id must be "ID", the type, the key and the sequence in two
  // digits, so nSeqEvento 1 ends it in 01. An event with the same key, type and sequence is
  // refused with 631 before the rules of each type are applied.
  if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (id != "ID" + tp + key + pad(seq, 2)) cStat = "502";
  else if (!sameHolder(sig.documento, cnpj)) cStat = "213";
  else if (!keyDigitOk(key)) cStat = "236";
  else if (store.event(key, tp, seq)) cStat = "631";
  else if (tp == "110111") {
    // A cancellation needs a CT-e stored as 100 and must quote the protocol of its authorisation;
    // a different number gives 222. One already cancelled gives 218, even under a new sequence
    // number.
    if (!note || (note->situacao != "100" && note->situacao != "101")) cStat = "217";
    else if (note->situacao == "101") cStat = "218";
    else if (at(inf, {"detEvento", "evCancCTe", "nProt"}) != note->nProt) cStat = "222";
    else cStat = "135";
  } else if (tp == "110110") {
    // A correction letter follows the same rules about the CT-e but quotes no protocol.
    if (!note || (note->situacao != "100" && note->situacao != "101")) cStat = "217";
    else if (note->situacao == "101") cStat = "218";
    else cStat = "135";
  } else if (tp == "110113") {
    // Index 34 holds the issue type: 2 digits of state, 4 of year and month, 14 of CNPJ, 2 of
    // model, 3 of series and 9 of number come before it. An EPEC makes sense only where that digit
    // is 4.
    if (key[34] != '4') cStat = kEpecForaDeContingencia;
    else if (note) {
      // The EPEC has to come before its CT-e. Once the CT-e is stored, the EPEC is a duplicate,
      // and the text names the receipt of that CT-e.
      cStat = "204";
      xMotivo = "Rejeição: Duplicidade de CT-e [nRec:" + note->nRec + "]";
    } else if (store.dpecByKey(key)) cStat = "631";
    else cStat = "136";
  } else {
    // Other event types only need the CT-e to be in the store, whatever its status.
    cStat = note ? "135" : "217";
  }
  auto registered = [](const std::string& c) { return c == "135" || c == "136"; };
  // The scenario can replace a success but not a refusal. If its code is neither 135 nor 136, the
  // event gets no protocol and nothing below is stored.
  if (registered(cStat) && !sc.resultado.empty()) cStat = sc.resultado;
  if (xMotivo.empty()) xMotivo = motivoOuCTe(sc, cStat);
  std::string dh = agora();
  std::string nProt = registered(cStat) ? nProtFor(store, cOrgao) : std::string();
  std::string out = ret(cStat, xMotivo,
                           el("chCTe", key) + el("tpEvento", tp) + el("xEvento", xEvento) + el("nSeqEvento", seqText) +
                               el("dhRegEvento", dh) + (nProt.empty() ? std::string() : el("nProt", nProt)));
  // The reply is saved as sent, so that a situation query repeats it word for word. A cancellation
  // changes the status of the CT-e, and an EPEC is recorded where process looks for it when the
  // CT-e with tpEmis 4 arrives.
  if (registered(cStat)) {
    store.saveEvent({key, tp, seq, cStat, nProt, m.xml, out});
    if (tp == "110111") store.setNoteSituation(key, "101");
    if (tp == "110113") store.saveDpec({nProt, key, cnpj, dh});
  }
  return out;
}

// Voids a range of numbers that were never used. A range is refused as a whole if any number in it
// is taken or already voided.
std::string CteServices::voiding(const SimMessage& m, const Scenario& sc, SimStore& store) {
  Node root = m.doc.root();
  Node inf = root.childElement("infInut");
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  std::string tpAmb = ambiente(at(inf, {"tpAmb"})), cUF = at(inf, {"cUF"}), ano = at(inf, {"ano"}), cnpj = at(inf, {"CNPJ"}),
              mod = at(inf, {"mod"}), serie = at(inf, {"serie"}), ini = at(inf, {"nCTIni"}), fin = at(inf, {"nCTFin"});
  auto ret = [&](const std::string& cStat, const std::string& nProt) {
    std::string body = el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) +
                       el("xMotivo", motivoOuCTe(sc, cStat)) + el("cUF", ufOu35(cUF));
    // The range is repeated in the reply only when it was voided, which a protocol number shows.
    if (!nProt.empty())
      body += el("ano", ano) + el("CNPJ", cnpj) + el("mod", mod) + el("serie", serie) + el("nCTIni", ini) +
              el("nCTFin", fin);
    body += el("dhRecbto", agora()) + (nProt.empty() ? std::string() : el("nProt", nProt));
    return "<retInutCTe" + xmlns() + " versao=\"3.00\"><infInut>" + body + "</infInut></retInutCTe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema da inutilização de CT-e: " + err);
    return ret("215", "");
  }
  SigOutcome sig = checkSignature(m.xml, id);
  long long a = std::atoll(ini.c_str()), b = std::atoll(fin.c_str());
  // Series and numbers are filled with zeros: series 1 from 5 to 10 ends the Id in
  // 001000000005000000010. The year is not part of it.
  std::string expectedId = "ID" + cUF + cnpj + mod + fb::padLeft(serie, 3, '0') + fb::padLeft(ini, 9, '0') +
                           fb::padLeft(fin, 9, '0');
  std::string cStat;
  if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (id != expectedId) cStat = "502";
  else if (!sameHolder(sig.documento, cnpj)) cStat = "213";
  else if (store.numberUsed(cnpj, mod, serie, a, b)) cStat = "241";
  else {
    // Two ranges overlap when each starts no later than the other ends. With 10 to 20 voided, a
    // request for 20 to 25 gives 256, while 21 to 25 passes.
    for (const auto& v : store.voided(cnpj, mod, serie))
      if (a <= v.fin && b >= v.ini) cStat = "256";
    if (cStat.empty()) cStat = sc.resultado.empty() ? "102" : sc.resultado;
  }
  std::string nProt;
  // Only 102 uses up the range. A scenario with another code leaves the numbers free for a later
  // request.
  if (cStat == "102") {
    nProt = nProtFor(store, cUF);
    store.saveVoided({cnpj, mod, serie, ano, a, b, nProt});
  }
  return ret(cStat, nProt);
}

// Cancels by the older message, without an event: the status of the CT-e changes, but a later
// situation query has no cancellation event to show.
std::string CteServices::oldCancellation(const SimMessage& m, const Scenario& sc, SimStore& store) {
  Node root = m.doc.root();
  Node inf = root.childElement("infCanc");
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  std::string tpAmb = ambiente(at(inf, {"tpAmb"})), key = at(inf, {"chCTe"});
  auto ret = [&](const std::string& cStat, const std::string& nProt) {
    return "<retCancCTe" + xmlns() + " versao=\"1.04\"><infCanc>" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", motivoOuCTe(sc, cStat)) + el("cUF", ufOu35(key.substr(0, std::min<std::size_t>(2, key.size())))) +
           el("chCTe", key) + el("dhRecbto", agora()) + (nProt.empty() ? std::string() : el("nProt", nProt)) +
           "</infCanc></retCancCTe>";
  };
  // No schema of this layout is at hand: the signature and the key are what is checked.
  SigOutcome sig = checkSignature(m.xml, id);
  // The store is asked only for a well-formed key; any other leaves note empty.
  auto note = isDigits(key, 44) ? store.note(key) : std::nullopt;
  std::string cStat;
  // The order protects key.substr(6, 14), the issuer's CNPJ inside the key, which would throw on a
  // key shorter than 6 characters: the tests of the Id and of the key's digit come before it.
  if (!inf) cStat = "215";
  else if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (id != "ID" + key) cStat = "502";
  else if (!keyDigitOk(key)) cStat = "236";
  else if (!sameHolder(sig.documento, key.substr(6, 14))) cStat = "213";
  else if (!note || (note->situacao != "100" && note->situacao != "101")) cStat = "217";
  else if (note->situacao == "101") cStat = "218";
  else if (at(inf, {"nProt"}) != note->nProt) cStat = "222";
  else cStat = sc.resultado.empty() ? "101" : sc.resultado;
  std::string nProt;
  if (cStat == "101") {
    nProt = nProtFor(store, key.substr(0, 2));
    store.setNoteSituation(key, "101");
  }
  return ret(cStat, nProt);
}

// Builds the reply that matches the message, with the scenario's code and no protocol. It is given
// no store, so nothing is looked up or remembered: a CT-e answered this way is unknown to later
// queries.
std::string CteServices::directAnswer(const SimMessage& m, const Scenario& sc) {
  Node root = m.doc.root();
  std::string cStat = sc.retorno;
  std::string common = el("cStat", cStat) + el("xMotivo", sc.motivo.empty() ? motivoCTe(cStat) : sc.motivo);
  // This closes the opening tag, so it has to come after xmlns().
  std::string v = " versao=\"3.00\">";
  if (m.root == "enviCTe" || m.root == "CTe") {
    Node ide = findDescendant(root, "ide");
    std::string head = el("tpAmb", ambiente(at(ide, {"tpAmb"}))) + el("cUF", ufOu35(at(ide, {"cUF"}))) +
                       el("verAplic", kVerAplic) + common;
    return m.root == "CTe" ? "<retCTe" + xmlns() + v + head + "</retCTe>" : "<retEnviCte" + xmlns() + v + head + "</retEnviCte>";
  }
  if (m.root == "consReciCTe")
    return "<retConsReciCTe" + xmlns() + v + el("tpAmb", ambiente(at(root, {"tpAmb"}))) + el("verAplic", kVerAplic) +
           el("nRec", at(root, {"nRec"})) + common + el("cUF", "35") + "</retConsReciCTe>";
  if (m.root == "consSitCTe")
    return "<retConsSitCTe" + xmlns() + v + el("tpAmb", ambiente(at(root, {"tpAmb"}))) + el("verAplic", kVerAplic) +
           common + el("cUF", ufOu35(at(root, {"chCTe"}).substr(0, 2))) + "</retConsSitCTe>";
  if (m.root == "eventoCTe") {
    std::string cOrgao = at(root, {"infEvento", "cOrgao"});
    return "<retEventoCTe" + xmlns() + v + "<infEvento>" + el("tpAmb", ambiente(at(root, {"infEvento", "tpAmb"}))) +
           el("verAplic", kVerAplic) + el("cOrgao", cOrgao.empty() ? "91" : cOrgao) + common + "</infEvento></retEventoCTe>";
  }
  if (m.root == "inutCTe")
    return "<retInutCTe" + xmlns() + v + "<infInut>" + el("tpAmb", ambiente(at(root, {"infInut", "tpAmb"}))) +
           el("verAplic", kVerAplic) + common + el("cUF", ufOu35(at(root, {"infInut", "cUF"}))) + "</infInut></retInutCTe>";
  return "<retCancCTe" + xmlns() + " versao=\"1.04\"><infCanc>" + el("tpAmb", ambiente(at(root, {"infCanc", "tpAmb"}))) +
         el("verAplic", kVerAplic) + common + "</infCanc></retCancCTe>";
}

void CteServices::writeServersFiles(const std::string& baseUrl, const fs::path& serversDir,
                                    const fs::path& archivesDir) const {
  fs::create_directories(serversDir);
  std::string body;
  for (const char* uf : kUfs) {
    std::string u = baseUrl + "/ws/" + uf + "/";
    body += "[" + std::string(uf) + "]\r\n";
    // The INI names start with CTe where the service names start with Cte: CteRecepcao is written
    // as CTeRecepcao, while the path keeps the original spelling.
    for (const char* svc : {"CteRecepcao", "CteRecepcaoSinc", "CteRetRecepcao", "CteCancelamento", "CteInutilizacao",
                            "CteConsultaQrCode", "CteRecepcaoEvento", "CteConsulta"})
      body += "CTe" + std::string(svc).substr(3) + "=" + u + svc + "\r\n";
  }
  auto file = [&](const std::string& ambiente, const std::string& modo, const std::string& portal) {
    return "; Servidores de CT-e do authority-sim (" + ambiente + (modo.empty() ? "" : ", " + modo) + "), " + baseUrl +
           "\r\n[PORTAL]\r\nendereco=" + portal + "\r\n" + body;
  };
  std::string hom, prod;
  // Normal, SVC and EPEC files point to the same services and differ only in their comment line,
  // so changing to a contingency server still reaches this simulator and its store.
  for (const char* modo : {"", "SVC", "EPEC"}) {
    std::string h = file("homologação", modo, options_.portalCteHomologacao);
    std::string p = file("produção", modo, options_.portalCteProducao);
    fb::writeFileAtomic(serversDir / ("cteServidoresHom" + std::string(modo) + ".ini"), h);
    fb::writeFileAtomic(serversDir / ("cteServidoresProd" + std::string(modo) + ".ini"), p);
    // True only for the empty mode, so the archives hold the normal files and not those of SVC or
    // EPEC.
    if (!*modo) {
      hom = h;
      prod = p;
    }
  }
  fs::create_directories(archivesDir);
  writeZip(archivesDir / "cteServidoresHom.zip", "cteServidoresHom.ini", hom);
  writeZip(archivesDir / "cteServidoresProd.zip", "cteServidoresProd.ini", prod);
}

}  // namespace authsim
