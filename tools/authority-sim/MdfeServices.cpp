/*
 * Answers the MDF-e messages (lot, receipt query, situation query, event) by running the
 * authority's checks in a fixed order and building the ret* XML by hand. answer() chooses the
 * method by the message root, unless the scenario dictates the code, in which case neither checks
 * nor store are touched. A lot is decided at once, but its answer carries only a receipt: the
 * protocols wait in the SimStore, under the receipt for receiptQuery() and under each authorised
 * key for situationQuery() and event(). Cancelling and closing events then change the stored
 * situation, which decides what later events and queries are told. Writing the servers files is a
 * separate job that uses only the options and the base address.
 */
#include "tools/authority-sim/MdfeServices.h"

#include <map>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/Digest.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CertificateStore.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimStore.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kMdfeNs = "http://www.portalfiscal.inf.br/mdfe";

// One row for each message root; serves() and service() both work from these rows.
struct MdfeService {
  const char* root;
  const char* name;     // scenario and log name
  const char* wrapper;  // result element
  const char* wsdl;     // service of the result element's namespace, and of the path
};

// lotSend() and event() repeat the names "mdfe-envio" and "mdfe-evento" when they look up
// scenarios, so a change here must be made there too.
const MdfeService kServicesMdfe[] = {
    {"enviMDFe", "mdfe-envio", "mdfeRecepcaoLoteResult", "MDFeRecepcao"},
    {"consReciMDFe", "mdfe-recibo", "mdfeRetRecepcaoResult", "MDFeRetRecepcao"},
    {"eventoMDFe", "mdfe-evento", "mdfeRecepcaoEventoResult", "MDFeRecepcaoEvento"},
    {"consSitMDFe", "mdfe-consulta", "mdfeConsultaMDFResult", "MDFeConsulta"},
};

// Null means that the root is not an MDF-e message. Otherwise the pointer is into the static table
// and stays valid.
const MdfeService* findServiceMdfe(const std::string& root) {
  for (const auto& s : kServicesMdfe)
    if (root == s.root) return &s;
  return nullptr;
}

// Codes of this stand-in for what the layout leaves without a code of its own: a manifest
// closed earlier, and a QR text that does not name the manifest or whose signature fails.
constexpr const char* kEncerrado = "609";
// These codes are written out again as keys in motivoMDFe(), so both places must change together.
constexpr const char* kQrCodeDivergente = "464";
constexpr const char* kQrCodeAssinatura = "465";

// Codes that are used below but not listed here, such as 103, 105, 215 or 253, are left to the
// shared motivoDe().
std::string motivoMDFe(const std::string& cStat) {
  static const std::map<std::string, std::string> m = {
      {"100", "Autorizado o uso do MDF-e"},
      {"101", "Cancelamento de MDF-e homologado"},
      {"132", "Encerramento de MDF-e homologado"},
      {"135", "Evento registrado e vinculado a MDF-e"},
      {"136", "Evento registrado, mas não vinculado a MDF-e"},
      {"204", "Rejeição: Duplicidade de MDF-e"},
      {"212", "Rejeição: Data de emissão do MDF-e posterior a data de recebimento"},
      {"217", "Rejeição: MDF-e não consta na base de dados da SEFAZ"},
      {"218", "Rejeição: MDF-e já está cancelado na base de dados da SEFAZ"},
      {"464", "Rejeição: QR Code do MDF-e não confere com a chave de acesso ou o ambiente do MDF-e"},
      {"465", "Rejeição: Assinatura do QR Code do MDF-e em contingência difere do calculado"},
      {"502", "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
      {"609", "Rejeição: MDF-e já está encerrado na base de dados da SEFAZ"},
      {"631", "Rejeição: Duplicidade de evento"},
  };
  return motivoDe(m, cStat);
}

// The scenario's own text is used only when the final code is the one it asked for. If it wants
// 999 but the signature check gives another code, the answer carries the usual text of that other
// code.
std::string motivoOuMDFe(const Scenario& sc, const std::string& cStat) {
  return !sc.motivo.empty() && sc.resultado == cStat ? sc.motivo : motivoMDFe(cStat);
}

std::string xmlnsMdfe() { return " xmlns=\"" + std::string(kMdfeNs) + "\""; }

// The schema of each mode element that infModal may hold.
const std::map<std::string, std::string>& modeSchemas() {
  // Keyed by the element's local name. schemaProblem() refuses a lot whose mode is not listed, so
  // a new mode needs its schema added here.
  static const std::map<std::string, std::string> m = {
      {"rodo", "mdfeModalRodoviario_v3.00.xsd"},
      {"aereo", "mdfeModalAereo_v3.00.xsd"},
      {"aquav", "mdfeModalAquaviario_v3.00.xsd"},
      {"ferrov", "mdfeModalFerroviario_v3.00.xsd"},
  };
  return m;
}

// What schemaProblem() and event() need to know about an event code: the schema of its detail, the
// element that must hold it and the description sent back.
struct EventType {
  const char* xsd;
  const char* detail;  // the detail group's element
  const char* xEvento;
};
const std::map<std::string, EventType>& eventTypesMdfe() {
  // A type that is not listed gets no check of its detail and no comparison of protocol numbers,
  // and its answer has no xEvento.
  static const std::map<std::string, EventType> m = {
      {"110111", {"evCancMDFe_v3.00.xsd", "evCancMDFe", "Cancelamento"}},
      {"110112", {"evEncMDFe_v3.00.xsd", "evEncMDFe", "Encerramento"}},
      {"110115", {"evInclusaoDFeMDFe_v3.00.xsd", "evIncDFeMDFe", "Inclusao DF-e"}},
  };
  return m;
}

std::string keyOfInfMdfe(Node inf) {
  // A missing node or attribute gives an empty key. An Id without the "MDFe" prefix is returned
  // whole and left for the later key checks to judge.
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  return fb::startsWith(id, "MDFe") ? id.substr(4) : id;
}

// The values of the query part of a QR text ("…?chMDFe=…&tpAmb=…&sign=…").
std::map<std::string, std::string> qrQuery(std::string text) {
  // The separators may still be escaped in the element's text, so they are restored before the
  // split.
  text = fb::replaceAll(fb::trim(text), "&amp;", "&");
  std::map<std::string, std::string> out;
  auto q = text.find('?');
  if (q == std::string::npos) return out;
  for (const auto& part : fb::split(text.substr(q + 1), '&')) {
    auto eq = part.find('=');
    // Cut at the first '=' only, so the padding of a Base64 signature survives: "sign=ab==" gives
    // "ab==". A part without '=' is dropped, and a repeated name keeps its last value.
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
  }
  return out;
}

// Whether `signatureBase64` is the RSA-SHA1 signature of `text` by the key of the certificate.
bool rsaSha1Verifies(const std::string& text, const std::string& signatureBase64, const std::string& certBase64) {
  auto cert = fb::platform::certificateFromBase64(certBase64);
  if (!cert) return false;
  // Borrowed from the certificate: it must not be freed here and is valid only while cert lives.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key) return false;
  std::string sig;
  // The signature comes from the message, so text that is not Base64 counts as a failed signature
  // instead of stopping the whole lot.
  try {
    sig = fb::base64Decode(signatureBase64);
  } catch (const std::exception&) {
    return false;
  }
  if (sig.empty()) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL returns 1 for success and zero or a negative number for failure, so each result is
  // compared with 1. The && chain stops before a null context or a failed initialisation is used.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The codes that count as an accepted event: only these earn a protocol number, are stored and are
// listed by situationQuery().
bool registered(const std::string& cStat) {
  return cStat == "101" || cStat == "132" || cStat == "135" || cStat == "136";
}

}  // namespace

MdfeServices::MdfeServices(const SimOptions& options, Scenarios& scenarios, LogFn log)
    : options_(options), scenarios_(scenarios), log_(std::move(log)) {}

bool MdfeServices::serves(const std::string& root) { return findServiceMdfe(root) != nullptr; }

// An unknown root gives an empty FamilyService. The last member is the namespace of the result
// element, ending for a lot in "/wsdl/MDFeRecepcao".
FamilyService MdfeServices::service(const std::string& root) {
  const MdfeService* s = findServiceMdfe(root);
  if (!s) return {};
  return {s->name, s->wrapper, std::string(kMdfeNs) + "/wsdl/" + s->wsdl};
}

fs::path MdfeServices::package() const { return options_.schemasDir / "mdfe" / "PL_MDFe_300a"; }

void MdfeServices::fillQuery(const SimMessage& m, ScenarioQuery& q, SimStore* store) const {
  Node root = m.doc.root();
  // The qualified name reaches the shared function, which this lambda hides.
  auto addKey = [&q](const std::string& k) { authsim::addKey(q, k); };
  if (m.root == "enviMDFe") {
    q.lote = at(root, {"idLote"});
    for (Node c : children(root, "MDFe")) addKey(keyOfInfMdfe(c.childElement("infMDFe")));
  } else if (m.root == "consReciMDFe") {
    q.nRec = at(root, {"nRec"});
    // A receipt query names no manifest, so its lot and keys are taken from the store; a scenario
    // written for a key can then match this query too. Without a store, only the receipt number is
    // matched.
    if (store)
      if (auto b = store->batch(q.nRec)) {
        q.lote = b->idLote;
        for (auto& k : b->chaves) addKey(k);
      }
  } else if (m.root == "eventoMDFe") {
    addKey(at(root, {"infEvento", "chMDFe"}));
  } else if (m.root == "consSitMDFe") {
    addKey(at(root, {"chMDFe"}));
  }
}

std::string MdfeServices::answer(const SimMessage& m, const Scenario& sc, SimStore& store) {
  // Comes first, so a dictated code is given even to a message that would fail its schema, and
  // nothing is recorded.
  if (!sc.retorno.empty()) return directAnswer(m, sc);
  if (m.root == "enviMDFe") return lotSend(m, sc, store);
  if (m.root == "consReciMDFe") return receiptQuery(m, store);
  if (m.root == "consSitMDFe") return situationQuery(m, store);
  // Whatever root is left is treated as an event, so call this only for roots that serves()
  // accepts, and give a new root its own branch above.
  return event(m, store);
}

std::string MdfeServices::schemaProblem(const SimMessage& m) const {
  static const std::map<std::string, std::string> mainSchemas = {
      {"enviMDFe", "enviMDFe_v3.00.xsd"},
      {"consReciMDFe", "consReciMDFe_v3.00.xsd"},
      {"eventoMDFe", "eventoMDFe_v3.00.xsd"},
      {"consSitMDFe", "consSitMDFe_v3.00.xsd"},
  };
  // at() throws for a root that is not in the map, which must therefore list the same roots as
  // kServicesMdfe.
  if (std::string e = schemaError(package(), mainSchemas.at(m.root), m.doc); !e.empty()) return e;
  // What the main schema leaves open (xs:any) is checked against its own schema.
  auto part = [&](Node n, const std::string& xsd) { return partSchemaError(package(), n, xsd); };
  Node root = m.doc.root();
  if (m.root == "enviMDFe") {
    for (Node c : children(root, "MDFe")) {
      Node infModal = findDescendant(c, "infModal");
      // A manifest without infModal is not refused here; the main schema has already had its say
      // on that.
      if (!infModal) continue;
      auto kids = infModal.childElements();
      if (kids.size() != 1) return "infModal: um só modal é esperado";
      auto x = modeSchemas().find(kids.front().localName());
      if (x == modeSchemas().end()) return "modal desconhecido: " + kids.front().localName();
      if (std::string e = part(kids.front(), x->second); !e.empty()) return e;
    }
  }
  if (m.root == "eventoMDFe") {
    Node det = findDescendant(root, "detEvento");
    auto x = eventTypesMdfe().find(at(root, {"infEvento", "tpEvento"}));
    // With an unlisted type or no detEvento, the main schema's verdict stands alone.
    if (det && x != eventTypesMdfe().end()) {
      auto kids = det.childElements();
      // The name is tested before the schema, so an evEncMDFe sent under 110111 is reported as the
      // wrong group.
      if (kids.size() != 1 || kids.front().localName() != x->second.detail)
        return std::string("detEvento: o grupo ") + x->second.detail + " é esperado";
      if (std::string e = part(kids.front(), x->second.xsd); !e.empty()) return e;
    }
  }
  return {};
}

// Decides each manifest by itself, so one lot may mix authorised and refused ones. The sender sees
// only the receipt; receiptQuery() delivers the protocols.
std::string MdfeServices::lotSend(const SimMessage& m, const Scenario& lotScenario, SimStore& store) {
  Node root = m.doc.root();
  std::vector<Node> mdfes = children(root, "MDFe");
  // The answer's state and environment come from the first manifest. They are read before the
  // schema check because the 215 refusal needs them too; an empty Node serves when there is no
  // manifest.
  Node firstIde = mdfes.empty() ? Node() : findDescendant(mdfes.front(), "ide");
  std::string cUF = ufOu35(at(firstIde, {"cUF"})), tpAmbLote = ambiente(at(firstIde, {"tpAmb"}));
  std::string dh = agora();
  auto ret = [&](const std::string& cStat, const std::string& infRec) {
    return "<retEnviMDFe" + xmlnsMdfe() + " versao=\"3.00\">" + el("tpAmb", tpAmbLote) + el("cUF", cUF) +
           el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", motivoMDFe(cStat)) + infRec + "</retEnviMDFe>";
  };
  // A schema error refuses the whole lot: no receipt number is drawn and nothing is stored.
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema do lote de MDF-e: " + err);
    return ret("215", "");
  }
  StoredBatch batch;
  // State, the digit 1 and a 12-digit counter, 15 digits in all: state 35 and counter 7 give
  // 351000000000007.
  batch.nRec = cUF + "1" + pad(store.next("nrec"), 12);
  // By scenario, a receipt number of the scenario's own (to try how clients name files by it).
  if (std::string n = lotScenario.valor("nrec"); !n.empty()) batch.nRec = n;
  batch.idLote = at(root, {"idLote"});
  batch.cUF = cUF;
  batch.tpAmb = tpAmbLote;
  batch.dhRecbto = dh;
  batch.pendentes = lotScenario.processando;

  for (Node mdfe : mdfes) {
    Node inf = mdfe.childElement("infMDFe");
    std::string id = inf ? inf.attribute("Id").value_or("") : "";
    std::string key = keyOfInfMdfe(inf);
    Node ide = inf ? inf.childElement("ide") : Node();
    std::string emit = at(inf, {"emit", "CNPJ"});
    if (emit.empty()) emit = at(inf, {"emit", "CPF"});
    std::string tpAmb = ambiente(at(ide, {"tpAmb"})), tpEmis = at(ide, {"tpEmis"});
    // Kept even if the manifest is refused below, because receiptQuery() tells the family of a lot
    // by its first key.
    batch.chaves.push_back(key);

    // A second lookup, for this manifest alone; the lot's scenario governs only the receipt number
    // and the pending answers.
    ScenarioQuery nq;
    nq.servico = "mdfe-envio";
    nq.chaves = {key};
    if (std::string n = numeroDaChave(key); !n.empty()) nq.numeros = {n};
    nq.lote = batch.idLote;
    nq.cnpj = emit;
    Scenario sc = scenarios_.lookup(nq, false);

    // The signature belongs to the single manifest, so it is checked on that element's own text
    // and not on the lot's.
    std::string signedXml = mdfe.xml(true);
    SigOutcome sig = checkSignature(signedXml, id);
    // Read anew for each manifest. If a lot holds the same key twice, the first is saved when
    // authorised and the second then finds it and gets 204.
    std::optional<StoredNote> existing = store.note(key);
    // The key rebuilt from the manifest's own fields, to be compared with the one in its Id.
    std::string composed = composedKey(ide, emit, "nMDF", "cMDF");
    // The QR text of the supplement, when the manifest has one (layout 3.00a).
    Node supl = mdfe.childElement("infMDFeSupl");
    std::map<std::string, std::string> qr = supl ? qrQuery(at(supl, {"qrCodMDFe"})) : std::map<std::string, std::string>();
    std::string cert = findDescendant(mdfe, "X509Certificate") ? fb::trim(findDescendant(mdfe, "X509Certificate").text())
                                                               : std::string();
    std::string cStat;
    // The first check that fails gives the code, and the scenario's result applies only when all
    // have passed: resultado=999 on a key already authorised still gives 204. A QR parameter that
    // is absent reads as empty from the map and so gives 464. The QR signature is tested only for
    // tpEmis 2; it is made over the 44-digit key alone, with the certificate found inside the
    // manifest.
    if (!sig.cStat.empty()) cStat = sig.cStat;
    else if (!sameHolder(sig.documento, emit)) cStat = "213";
    else if (!keyDigitOk(key)) cStat = "253";
    else if (emitidoNoFuturo(at(ide, {"dhEmi"}))) cStat = "212";
    else if (composed != key) cStat = "502";
    else if (supl && (qr["chMDFe"] != key || qr["tpAmb"] != tpAmb)) cStat = kQrCodeDivergente;
    else if (supl && tpEmis == "2" && !rsaSha1Verifies(key, qr["sign"], cert)) cStat = kQrCodeAssinatura;
    else if (existing) cStat = "204";
    else if (!sc.resultado.empty()) cStat = sc.resultado;
    else cStat = "100";
    std::string xMotivo = motivoOuMDFe(sc, cStat);

    // Only code 100 earns a protocol number and a place in the store. A refused manifest leaves no
    // note under its key, so sending it again is not a duplicate.
    bool authorised = cStat == "100";
    std::string nProt = authorised ? nProtFor(store, cUF) : std::string();
    // By scenario, a digest of the protocol that differs from the one sent.
    std::string digVal = !sc.valor("digval").empty() ? sc.valor("digval") : sig.digest;
    // The Id is made from the protocol number, so a refused manifest has neither. digVal is also
    // left out when there is no digest to report.
    std::string prot = "<protMDFe versao=\"3.00\"><infProt" + (nProt.empty() ? std::string() : " Id=\"MDFe" + nProt + "\"") +
                       ">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("chMDFe", key) + el("dhRecbto", dh) +
                       (nProt.empty() ? std::string() : el("nProt", nProt)) +
                       (digVal.empty() ? std::string() : el("digVal", digVal)) + el("cStat", cStat) +
                       el("xMotivo", xMotivo) + "</infProt></protMDFe>";
    // The note keeps the true digest and the protocol as built above, while the lot receives what
    // withForgedProtocol() makes of it. A receipt query and a situation query may thus show
    // different protocols for one key.
    if (authorised) store.saveNote({key, emit, cStat, nProt, sig.digest, dh, batch.nRec, prot});
    batch.protocolos += withForgedProtocol(sc, prot, "chMDFe", "MDFe", motivoMDFe);
  }
  // Saved once, after the loop, when the keys and protocols are complete.
  store.saveBatch(batch);
  return ret("103", "<infRec>" + el("nRec", batch.nRec) + el("dhRecbto", dh) + el("tMed", "1") + "</infRec>");
}

std::string MdfeServices::receiptQuery(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  std::string tpAmb = ambiente(at(root, {"tpAmb"})), nRec = at(root, {"nRec"});
  auto ret = [&](const std::string& cStat, const std::string& cUF, const std::string& tail) {
    return "<retConsReciMDFe" + xmlnsMdfe() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("nRec", nRec) + el("cStat", cStat) + el("xMotivo", motivoMDFe(cStat)) + el("cUF", ufOu35(cUF)) + tail +
           "</retConsReciMDFe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema: " + err);
    return ret("215", "", "");
  }
  // Digits 21 and 22 of the key hold the model, which is 58 for MDF-e. The length is tested first
  // because substr(20, 2) throws on a text shorter than 20.
  auto batch = store.batch(nRec);
  // A receipt of another family's batch is not one of this service.
  if (!batch || batch->chaves.empty() || batch->chaves.front().size() != 44 || batch->chaves.front().substr(20, 2) != "58")
    return ret("106", "", "");
  // Answers 105 as long as the receipt has pending answers, the number that lotSend() took from
  // processando. After that the stored protocols are returned as they were built.
  if (store.takePending(nRec)) return ret("105", batch->cUF, "");
  return ret("104", batch->cUF, batch->protocolos);
}

std::string MdfeServices::situationQuery(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  std::string tpAmb = ambiente(at(root, {"tpAmb"})), key = at(root, {"chMDFe"});
  // The state is taken from the first two digits of the key asked for, so it can be given even
  // when the manifest is unknown.
  auto ret = [&](const std::string& cStat, const std::string& tail) {
    return "<retConsSitMDFe" + xmlnsMdfe() + " versao=\"3.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", motivoMDFe(cStat)) + el("cUF", ufOu35(key.substr(0, 2))) + tail +
           "</retConsSitMDFe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema: " + err);
    return ret("215", "");
  }
  // Only a manifest of this service (model 58) is known here.
  auto note = key.size() == 44 && key.substr(20, 2) == "58" ? store.note(key) : std::nullopt;
  if (!note) return ret("217", "");
  // Its authorisation protocol, then every event registered for it with the answer it was given.
  std::string procs;
  for (const auto& e : store.events(key))
    if (registered(e.cStat))
      procs += "<procEventoMDFe versao=\"3.00\">" + e.eventoXml + e.retEventoXml + "</procEventoMDFe>";
  // The code is the manifest's present situation: 100, or 101 or 132 after a cancelling or closing
  // event. The protocol beside it is still the one of the authorisation.
  return ret(note->situacao, note->protXml + procs);
}

// Runs the checks, lets the scenario replace a positive result, and stores the event together with
// the answer given.
std::string MdfeServices::event(const SimMessage& m, SimStore& store) {
  Node root = m.doc.root();
  Node inf = root.childElement("infEvento");
  std::string id = inf ? inf.attribute("Id").value_or("") : "";
  std::string cOrgao = at(inf, {"cOrgao"}), tpAmb = ambiente(at(inf, {"tpAmb"})), key = at(inf, {"chMDFe"}),
              tp = at(inf, {"tpEvento"}), seqText = at(inf, {"nSeqEvento"});
  std::string autor = at(inf, {"CNPJ"});
  if (autor.empty()) autor = at(inf, {"CPF"});
  auto type = eventTypesMdfe().find(tp);
  std::string xEvento = type != eventTypesMdfe().end() ? type->second.xEvento : std::string();
  ScenarioQuery eq;
  eq.servico = "mdfe-evento";
  eq.chaves = {key};
  if (std::string n = numeroDaChave(key); !n.empty()) eq.numeros = {n};
  eq.cnpj = autor;
  Scenario sc = scenarios_.lookup(eq, false);
  // Captures sc, so the scenario must be looked up before any answer is made, the schema refusal
  // included.
  auto ret = [&](const std::string& cStat, const std::string& detail) {
    return "<retEventoMDFe" + xmlnsMdfe() + " versao=\"3.00\"><infEvento>" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cOrgao", cOrgao.empty() ? "91" : cOrgao) + el("cStat", cStat) + el("xMotivo", motivoOuMDFe(sc, cStat)) + detail +
           "</infEvento></retEventoMDFe>";
  };
  if (std::string err = schemaProblem(m); !err.empty()) {
    log_("  esquema do evento de MDF-e: " + err);
    return ret("215", "");
  }
  // Checked on the message text as received, which is also the text saved with the event.
  SigOutcome sig = checkSignature(m.xml, id);
  // Text that is not a number becomes 0. The padded value is part of the expected Id: type 110111
  // and sequence 1 give "ID110111", the key and "01", 54 characters in all.
  int seq = std::atoi(seqText.c_str());
  auto note = store.note(key);
  // The number sits inside the type's own detail group, so it can be read only for a listed type.
  std::string nProtPedido = type != eventTypesMdfe().end() ? at(inf, {"detEvento", type->second.detail, "nProt"}) : "";
  std::string cStat;
  // The order matters: note is tested for absence before it is dereferenced, and a repeated event
  // is recognised before the situation is judged. After a cancellation with sequence 1, sending it
  // again gives 631, while a new one with sequence 2 gives 218.
  if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (id != "ID" + tp + key + pad(seq, 2)) cStat = "502";
  else if (!sameHolder(sig.documento, autor)) cStat = "213";
  else if (!keyDigitOk(key)) cStat = "236";
  else if (!note) cStat = "217";
  else if (store.event(key, tp, seq)) cStat = "631";
  else if (note->situacao == "101") cStat = "218";
  else if (note->situacao == "132") cStat = kEncerrado;
  else if (type != eventTypesMdfe().end() && nProtPedido != note->nProt) cStat = "222";
  else cStat = "135";
  // A scenario can replace only an accepted result, so it can't push through an event that failed
  // a check. If its code is not an accepting one, the event gets no protocol number and is not
  // stored.
  if (registered(cStat) && !sc.resultado.empty()) cStat = sc.resultado;
  std::string nProt = registered(cStat) ? nProtFor(store, cOrgao) : std::string();
  // Built before saving, because the store keeps this very text and situationQuery() repeats it
  // beside the event.
  std::string out = ret(cStat, el("chMDFe", key) + el("tpEvento", tp) + (xEvento.empty() ? std::string() : el("xEvento", xEvento)) +
                                   el("nSeqEvento", seqText) + el("dhRegEvento", agora()) +
                                   (nProt.empty() ? std::string() : el("nProt", nProt)));
  if (registered(cStat)) {
    store.saveEvent({key, tp, seq, cStat, nProt, m.xml, out});
    // Only cancelling and closing change the situation; a 110115 event is stored and leaves the
    // manifest open to more events.
    if (tp == "110111") store.setNoteSituation(key, "101");
    if (tp == "110112") store.setNoteSituation(key, "132");
  }
  return out;
}

// Needs neither schema nor store. Elements may be missing from the message, so the fields are read
// through helpers that supply defaults.
std::string MdfeServices::directAnswer(const SimMessage& m, const Scenario& sc) {
  Node root = m.doc.root();
  std::string cStat = sc.retorno;
  std::string common = el("cStat", cStat) + el("xMotivo", sc.motivo.empty() ? motivoMDFe(cStat) : sc.motivo);
  std::string v = " versao=\"3.00\">";
  if (m.root == "enviMDFe") {
    Node ide = findDescendant(root, "ide");
    return "<retEnviMDFe" + xmlnsMdfe() + v + el("tpAmb", ambiente(at(ide, {"tpAmb"}))) + el("cUF", ufOu35(at(ide, {"cUF"}))) +
           el("verAplic", kVerAplic) + common + "</retEnviMDFe>";
  }
  if (m.root == "consReciMDFe")
    return "<retConsReciMDFe" + xmlnsMdfe() + v + el("tpAmb", ambiente(at(root, {"tpAmb"}))) + el("verAplic", kVerAplic) +
           el("nRec", at(root, {"nRec"})) + common + el("cUF", "35") + "</retConsReciMDFe>";
  if (m.root == "consSitMDFe")
    return "<retConsSitMDFe" + xmlnsMdfe() + v + el("tpAmb", ambiente(at(root, {"tpAmb"}))) +
           el("verAplic", kVerAplic) + common + el("cUF", "35") + "</retConsSitMDFe>";
  // An event's answer carries its code inside infEvento, unlike the other three, and uses 91 when
  // the message names no cOrgao.
  std::string cOrgao = at(root, {"infEvento", "cOrgao"});
  return "<retEventoMDFe" + xmlnsMdfe() + v + "<infEvento>" + el("tpAmb", ambiente(at(root, {"infEvento", "tpAmb"}))) +
         el("verAplic", kVerAplic) + el("cOrgao", cOrgao.empty() ? "91" : cOrgao) + common + "</infEvento></retEventoMDFe>";
}

void MdfeServices::writeServersFiles(const std::string& baseUrl, const fs::path& serversDir,
                                     const fs::path& archivesDir) const {
  fs::create_directories(serversDir);
  // Both files share these sections and differ only in their heading and portal address, so
  // homologation and production reach the same server.
  std::string body;
  for (const char* uf : kUfs) {
    std::string u = baseUrl + "/ws/" + uf + "/";
    body += "[" + std::string(uf) + "]\r\n";
    // The first four names must match the wsdl column of kServicesMdfe, from which the services'
    // namespaces are made.
    for (const char* svc :
         {"MDFeRecepcao", "MDFeRetRecepcao", "MDFeRecepcaoEvento", "MDFeConsulta", "MDFeConsultaQrCode"})
      body += std::string(svc) + "=" + u + svc + "\r\n";
  }
  auto file = [&](const std::string& ambiente, const std::string& portal) {
    return "; Servidores de MDF-e do authority-sim (" + ambiente + "), " + baseUrl + "\r\n[PORTAL]\r\nendereco=" + portal +
           "\r\n" + body;
  };
  std::string hom = file("homologação", options_.portalMdfeHomologacao);
  std::string prod = file("produção", options_.portalMdfeProducao);
  fb::writeFileAtomic(serversDir / "mdfeServidoresHom.ini", hom);
  fb::writeFileAtomic(serversDir / "mdfeServidoresProd.ini", prod);
  fs::create_directories(archivesDir);
  // Each archive is made from the same string as the file beside it, so a client that refreshes
  // gets identical content.
  writeZip(archivesDir / "mdfeServidoresHom.zip", "mdfeServidoresHom.ini", hom);
  writeZip(archivesDir / "mdfeServidoresProd.zip", "mdfeServidoresProd.ini", prod);
}

}  // namespace authsim
