/*
 * Plays the tax authority on the local machine: a TLS server that answers NF-e SOAP requests, with
 * results that scenarios can steer. start() lays out certificates and files, opens the store and
 * the server, then publishes the INI files that point clients here. handle() unwraps a request
 * down to its message, looks up a scenario for it, and picks the answering method by the message's
 * root element. What one request leaves in the SimStore decides the next: batchSend() records
 * notes and a receipt that receiptQuery(), protocolQuery(), events() and voiding() later read.
 * CT-e, MDF-e, CL-e, NFS-e and GNRE requests go to service objects that share the scenarios and
 * the log.
 */
#include "tools/authority-sim/AuthoritySim.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <zlib.h>
#include <minizip/zip.h>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/XmlSigner.h"
#include "tools/authority-sim/CleServices.h"
#include "tools/authority-sim/GnreServices.h"
#include "tools/authority-sim/CteServices.h"
#include "tools/authority-sim/NfseServices.h"
#include "tools/authority-sim/MdfeServices.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";
// Serves both as the namespace that Signature elements must have and as the prefix of the
// algorithm identifiers compared in checkSignature(), so the trailing # is needed.
constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

}  // namespace

std::string esc(const std::string& s) { return fb::xml::escapeText(s); }
// Only the value is escaped. Nested XML must be joined by hand, as the answer builders do, because
// passing it through here would turn its tags into text.
std::string el(const std::string& name, const std::string& v) { return "<" + name + ">" + esc(v) + "</" + name + ">"; }

// Now in Brasília time, as the authorities write their time stamps.
std::string agora() { return fb::formatIsoWithOffset(fb::DateTime::nowUtc().addSeconds(-3 * 3600), -180); }

// True when the note's issue time is more than five minutes ahead of the clock, the slack that
// batchSend() allows before answering 703. A date that does not parse counts as not in the future,
// so this check does not reject it. Example: 12:00 at -03:00 has offset -180, so 180 minutes are
// added and the comparison uses 15:00 UTC.
bool emitidoNoFuturo(const std::string& dhEmi) {
  std::optional<int> offset;
  auto dt = fb::parseIso(fb::trim(dhEmi), &offset);
  if (!dt) return false;
  // The instant in UTC: the time written minus its offset (a time without one is Brasília's).
  const long long utc = dt->toEpochSeconds() - static_cast<long long>(offset.value_or(-180)) * 60;
  return utc > fb::DateTime::nowUtc().toEpochSeconds() + 5 * 60;
}

// Looks in the caller's table first, so a family can word a shared code its own way, then in the
// shared one. A code found in neither still gets a text: 999 gives "Rejeição: código 999
// simulado", which lets a scenario use whatever code it likes.
std::string motivoDe(const std::map<std::string, std::string>& own, const std::string& cStat) {
  // The texts that the NF-e and CT-e services share.
  static const std::map<std::string, std::string> common = {
      {"102", "Inutilização de número homologado"},
      {"103", "Lote recebido com sucesso"},
      {"104", "Lote processado"},
      {"105", "Lote em processamento"},
      {"106", "Lote não localizado"},
      {"108", "Serviço Paralisado Momentaneamente (curto prazo)"},
      {"109", "Serviço Paralisado sem Previsão"},
      {"110", "Uso Denegado"},
      {"213", "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {"215", "Rejeição: Falha no schema XML"},
      {"222", "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
      {"236", "Rejeição: Chave de Acesso com dígito verificador inválido"},
      {"241", "Rejeição: Um número da faixa já foi utilizado"},
      {"253", "Rejeição: Digito Verificador da chave de acesso composta inválida"},
      {"297", "Rejeição: Assinatura difere do calculado"},
      {"298", "Rejeição: Assinatura difere do padrão do Sistema"},
      {"301", "Uso Denegado: Irregularidade fiscal do emitente"},
      {"302", "Uso Denegado: Irregularidade fiscal do destinatário"},
  };
  if (auto it = own.find(cStat); it != own.end()) return it->second;
  auto it = common.find(cStat);
  return it != common.end() ? it->second : "Rejeição: código " + cStat + " simulado";
}

namespace {

// The NF-e wording, laid over the shared texts of motivoDe(). It is also handed to
// withForgedProtocol() as a function, so its signature matters there.
std::string motivo(const std::string& cStat) {
  static const std::map<std::string, std::string> m = {
      {"100", "Autorizado o uso da NF-e"},
      {"101", "Cancelamento de NF-e homologado"},
      {"107", "Serviço em Operação"},
      {"124", "DPEC recebido pelo Sistema de Contingência Eletrônica"},
      {"125", "DPEC localizado"},
      {"126", "DPEC não localizado"},
      {"128", "Lote de Evento Processado"},
      {"135", "Evento registrado e vinculado a NF-e"},
      {"136", "Evento registrado, mas não vinculado a NF-e"},
      {"155", "Cancelamento homologado fora de prazo"},
      {"217", "Rejeição: NF-e não consta na base de dados da SEFAZ"},
      {"218", "Rejeição: NF-e já está cancelada na base de dados da SEFAZ"},
      {"225", "Rejeição: Falha no Schema XML do lote de NFe"},
      {"252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
      {"256", "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ"},
      {"502", "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
      {"573", "Rejeição: Duplicidade de Evento"},
      {"703", "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
  };
  return motivoDe(m, cStat);
}

// The scenario's own text is used only when the final code is the one the scenario asked for. If a
// check decided first, say 213 while the scenario wanted 302, the standard text of 213 is given,
// so code and text stay in step.
std::string motivoOu(const Scenario& sc, const std::string& cStat) {
  return !sc.motivo.empty() && sc.resultado == cStat ? sc.motivo : motivo(cStat);
}

}  // namespace

// The length must match exactly, so a true result also permits fixed-position substr() calls and
// number conversions on the text.
bool isDigits(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

// Checks the 44th digit by modulus 11 over the 43 before it. A remainder of 0 or 1 gives digit 0,
// otherwise 11 minus the remainder: a sum of 102 leaves 3, so the digit must be 8. Text that is
// not 44 digits fails before it is indexed.
bool keyDigitOk(const std::string& key) {
  if (!isDigits(key, 44)) return false;
  int sum = 0, w = 2;
  // Runs from the digit next to the check digit leftwards, with weights 2, 3 and so on to 9 and
  // then 2 again. Starting from the left would give other weights and another digit.
  for (int i = 42; i >= 0; --i) {
    sum += (key[static_cast<std::size_t>(i)] - '0') * w;
    w = w == 9 ? 2 : w + 1;
  }
  int r = sum % 11;
  int dv = (r < 2) ? 0 : 11 - r;
  return key[43] - '0' == dv;
}

// Follows the path one child at a time and gives the text of the last element. A missing step
// yields an empty string, so callers cannot tell an absent element from an empty one; many rely on
// that to apply a default.
std::string at(Node n, std::initializer_list<const char*> path) {
  for (const char* p : path) {
    if (!n) return {};
    n = n.childElement(p);
  }
  return n ? n.text() : std::string();
}

// Direct children only, in document order, compared by local name without regard to namespace or
// prefix.
std::vector<Node> children(Node n, const char* name) {
  std::vector<Node> out;
  for (Node c : n.childElements())
    if (c.localName() == name) out.push_back(c);
  return out;
}

// Depth first: a child is tested before its own descendants, and those before the next sibling, so
// the first match in document order wins. The starting node itself is not tested.
Node findDescendant(Node n, const std::string& name) {
  for (Node c : n.childElements()) {
    if (c.localName() == name) return c;
    if (Node d = findDescendant(c, name)) return d;
  }
  return {};
}

// The note number inside an access key, without leading zeros; empty for a text that is not a key
// (such a message fails its schema check later, it must not stop the scenario lookup).
std::string numeroDaChave(const std::string& key) {
  // Characters 25 to 33 hold the number: "000000015" becomes "15". The digit test comes first
  // because stoll() throws on text that is not a number.
  return isDigits(key, 44) ? std::to_string(std::stoll(key.substr(25, 9))) : std::string();
}

std::string pad(long long v, std::size_t width) { return fb::padLeft(std::to_string(v), width, '0'); }

// Grows chaves and numeros together, so that the same index means the same note. The first valid
// key also supplies the issuer, its characters 6 to 19, unless the query already has one. A text
// that is not a key adds nothing.
void addKey(ScenarioQuery& q, const std::string& key) {
  if (std::string n = numeroDaChave(key); !n.empty()) {
    q.chaves.push_back(key);
    q.numeros.push_back(n);
    if (q.cnpj.empty()) q.cnpj = key.substr(6, 14);
  }
}

// Rebuilds the access key from the fields it is made of, for comparison with the Id. From dhEmi
// only year and month count: "2024-05-17T10:00:00-03:00" gives "2405". An 11-digit CPF is filled
// with three zeros to the 14 places of a CNPJ. A missing field makes the result shorter, so it
// cannot equal a 44-digit key. The element names are parameters because other documents name
// number and code differently.
std::string composedKey(Node ide, const std::string& issuer, const char* numberElement, const char* codeElement) {
  std::string dhEmi = at(ide, {"dhEmi"});
  return at(ide, {"cUF"}) + (dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : "") +
         fb::padLeft(issuer, 14, '0') + at(ide, {"mod"}) + fb::padLeft(at(ide, {"serie"}), 3, '0') +
         fb::padLeft(at(ide, {numberElement}), 9, '0') + at(ide, {"tpEmis"}) + at(ide, {codeElement}) + at(ide, {"cDV"});
}

// An empty cStat in the result means that the signature passed. 298 stands for a wrong form (not
// parseable, not exactly one signature, other algorithms or reference) and 297 for a signature
// that does not verify. Whose certificate signed is not judged here: callers compare documento
// with the issuer through sameHolder(). The id must be the signed element's Id, as the reference
// has to be "#" plus it.
SigOutcome checkSignature(const std::string& signedXml, const std::string& id) {
  SigOutcome out;
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(signedXml);
  } catch (const fb::xml::XmlError&) {
    out.cStat = "298";
    return out;
  }
  std::vector<Node> sigs;
  // Collects signatures at every depth, even inside another one, so a second signature hidden
  // deeper still makes the count differ from one. It is a std::function because the lambda calls
  // itself.
  std::function<void(Node)> walk = [&](Node n) {
    for (Node c : n.childElements()) {
      if (c.localName() == "Signature" && c.namespaceUri() == kDsig) sigs.push_back(c);
      walk(c);
    }
  };
  walk(doc.documentNode());
  if (sigs.size() != 1) {
    out.cStat = "298";
    return out;
  }
  // The layouts' signature: C14N 1.0, RSA-SHA1, one reference to the signed element with the
  // enveloped and C14N transforms, SHA-1, and the certificate in X509Data.
  Node sig = sigs[0];
  // Each lookup is guarded by the one before, so a missing element leaves null nodes behind and
  // ends as a false shape.
  Node si = sig.childElement("SignedInfo");
  Node ref = si ? si.childElement("Reference") : Node();
  Node tr = ref ? ref.childElement("Transforms") : Node();
  // Kept as a list, since the comparison below demands exactly these two transforms in this order.
  // An extra or swapped one gives 298.
  std::vector<std::string> transforms;
  if (tr)
    for (Node t : tr.childElements()) transforms.push_back(t.attribute("Algorithm").value_or(""));
  Node ki = sig.childElement("KeyInfo");
  Node xd = ki ? ki.childElement("X509Data") : Node();
  bool shape = si && ref && si.childElement("CanonicalizationMethod") &&
               si.childElement("CanonicalizationMethod").attribute("Algorithm").value_or("") == kC14n &&
               si.childElement("SignatureMethod") &&
               si.childElement("SignatureMethod").attribute("Algorithm").value_or("") == std::string(kDsig) + "rsa-sha1" &&
               ref.attribute("URI").value_or("") == "#" + id &&
               transforms == std::vector<std::string>{std::string(kDsig) + "enveloped-signature", kC14n} &&
               ref.childElement("DigestMethod") &&
               ref.childElement("DigestMethod").attribute("Algorithm").value_or("") == std::string(kDsig) + "sha1" && xd &&
               children(xd, "X509Certificate").size() == 1;
  // Read before the shape is judged, so that a rejected note's protocol can still carry the digest
  // that was sent.
  out.digest = ref ? at(ref, {"DigestValue"}) : std::string();
  if (!shape) {
    out.cStat = "298";
    return out;
  }
  // An exception and a check that reports invalid are treated alike, so the caller sees 297 in
  // both cases.
  std::vector<fb::platform::SignatureCheck> checks;
  try {
    checks = fb::platform::verifyXmlSignatures(signedXml);
  } catch (const std::exception&) {
    out.cStat = "297";
    return out;
  }
  if (checks.size() != 1 || !checks[0].valid) {
    out.cStat = "297";
    return out;
  }
  // A certificate that cannot be decoded leaves documento empty. sameHolder() then fails for it,
  // and the request ends in 213 rather than being accepted.
  auto cert = fb::platform::certificateFromBase64(checks[0].certificateBase64);
  out.documento = cert ? fb::platform::certificateHolderDocument(cert.get()) : std::string();
  return out;
}

// Two 14-digit CNPJs match on their first 8 digits, so a head office certificate may sign for a
// branch: 12345678000101 and 12345678000202 match. Anything else, such as a CPF, must be equal in
// full. An empty document matches nothing, not even another empty one.
bool sameHolder(const std::string& certDoc, const std::string& doc) {
  if (certDoc.size() == 14 && doc.size() == 14) return certDoc.substr(0, 8) == doc.substr(0, 8);
  return !doc.empty() && certDoc == doc;
}

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // Adding 32 to the window bits makes zlib recognise gzip and zlib headers by itself.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return {};
  std::string out;
  char buf[65536];
  // The cast is needed because next_in may be declared without const; inflate() reads the input
  // and does not write to it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Stops input that unpacks to far more than a message should. Leaving the loop while rc is
    // still Z_OK makes the return below give an empty string, not the part unpacked so far.
    if (out.size() > 64u * 1024 * 1024) break;
  } while (rc == Z_OK);
  inflateEnd(&zs);
  // Only a stream that reached its end counts. Truncated or damaged data gives an empty string,
  // the same as a refused one.
  return rc == Z_STREAM_END ? out : std::string();
}

// An archive of several entries, written as given: names are not checked (the fixtures need
// names that climb out, absolute names and links).
void writeZipEntries(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  fs::create_directories(archive.parent_path());
  // Written beside the target and renamed at the end, so a download that handle() serves meanwhile
  // finds the former archive or the finished one, not a half-written file.
  fs::path tmp = archive;
  tmp += ".tmp";
  ::zipFile z = zipOpen64(tmp.c_str(), APPEND_STATUS_CREATE);
  if (!z) throw std::runtime_error("Não foi possível criar " + archive.string());
  // Once this turns false, the remaining zip calls are skipped by short circuit, but control still
  // reaches zipClose(), which has to release the handle.
  bool ok = true;
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // The upper 16 bits of the external attributes hold the Unix mode, which is how an entry
    // becomes a link for a reader that honours it.
    info.external_fa = static_cast<uLong>(e.mode) << 16;
    // Made by Unix (3), so that readers take the mode from the external attributes.
    ok = ok && zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                       0, 3 << 8, 0, e.zeros > 0xffffffffull ? 1 : (e.zeros > 0 ? 1 : 0)) == ZIP_OK;
    // A non-zero count replaces the content by that many zero bytes, written in blocks of 1 MiB so
    // that a huge entry needs little memory: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    if (e.zeros) {
      std::string block(1 << 20, '\0');
      for (std::uint64_t left = e.zeros; ok && left;) {
        unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(left, block.size()));
        ok = zipWriteInFileInZip(z, block.data(), n) == ZIP_OK;
        left -= n;
      }
    } else {
      ok = ok && zipWriteInFileInZip(z, e.content.data(), static_cast<unsigned>(e.content.size())) == ZIP_OK;
    }
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  // zipClose() stands on the left of the && so that it runs even after a failure; the other way
  // round the handle would stay open.
  ok = zipClose(z, nullptr) == ZIP_OK && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(tmp, ec);
    throw std::runtime_error("Não foi possível gravar " + archive.string());
  }
  fs::rename(tmp, archive);
}

void writeZip(const fs::path& archive, const std::string& entryName, const std::string& content) {
  writeZipEntries(archive, {{entryName, content}});
}

// The answer goes in unescaped, so it must already be well-formed XML without a declaration of its
// own.
std::string resultEnvelope(const std::string& wrapper, const std::string& wrapperNs, const std::string& ret) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + std::string(kSoap12) +
         "\"><soap:Body><" + wrapper + " xmlns=\"" + wrapperNs + "\">" + ret + "</" + wrapper +
         "></soap:Body></soap:Envelope>";
}

// Sent with status 500, the HTTP status that goes with a SOAP Receiver fault. The text is escaped
// because it can quote parser messages that contain markup characters.
HttpResponse soapFault(const std::string& text) {
  HttpResponse r;
  r.status = 500;
  r.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + std::string(kSoap12) +
           "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
           "<soap:Text xml:lang=\"pt-BR\">" + esc(text) + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
  return r;
}

namespace {

// One row per NF-e request type, keyed in services() by the message's root element.
struct ServiceInfo {
  const char* name;      // scenario and log name
  const char* wsdl;      // service of the result wrapper
  const char* wrapper;   // result element
};

// The keys do double duty: handle() descends through wrappers until it meets one of them, and then
// takes the names for the answer from the row. A new request type therefore needs a row here and
// its own branch in handle() and directAnswer(); without the branches it would fall through to the
// DPEC answers at their ends.
const std::map<std::string, ServiceInfo>& services() {
  static const std::map<std::string, ServiceInfo> m = {
      {"consStatServ", {"status", "NFeStatusServico4", "nfeResultMsg"}},
      {"enviNFe", {"envio", "NFeAutorizacao4", "nfeResultMsg"}},
      {"consReciNFe", {"recibo", "NFeRetAutorizacao4", "nfeResultMsg"}},
      {"consSitNFe", {"consulta", "NFeConsultaProtocolo4", "nfeResultMsg"}},
      {"envEvento", {"evento", "NFeRecepcaoEvento4", "nfeResultMsg"}},
      {"inutNFe", {"inutilizacao", "NFeInutilizacao4", "nfeResultMsg"}},
      {"envDPEC", {"dpec", "SCERecepcaoRFB", "sceRecepcaoDPECResult"}},
      {"consDPEC", {"dpec", "SCEConsultaRFB", "sceConsultaDPECResult"}},
  };
  return m;
}

}  // namespace

// Without a scenario file in the options, cenarios.ini in the data folder is used. The family
// services log through callbacks that hold this, so the object must stay at one address while they
// live. The store and the server are not made here but in start().
AuthoritySim::AuthoritySim(SimOptions options)
    : options_(std::move(options)),
      scenarios_(options_.scenarioFile.empty() ? options_.dir / "cenarios.ini" : options_.scenarioFile),
      cte_(std::make_unique<CteServices>(options_, scenarios_, [this](const std::string& l) { logLine(l); })),
      nfse_(std::make_unique<NfseServices>(options_, scenarios_, [this](const std::string& l) { logLine(l); })),
      mdfe_(std::make_unique<MdfeServices>(options_, scenarios_, [this](const std::string& l) { logLine(l); })),
      cle_(std::make_unique<CleServices>(options_, scenarios_, [this](const std::string& l) { logLine(l); })),
      gnre_(std::make_unique<GnreServices>(scenarios_, [this](const std::string& l) { logLine(l); })) {
  if (options_.cleSchemasDir.empty()) options_.cleSchemasDir = FISCO_CLE_SCHEMAS_DIR;
}

// Relies on stop() accepting a simulator that was never started or has already been stopped.
AuthoritySim::~AuthoritySim() { stop(); }

fs::path AuthoritySim::caCertFile() const { return options_.dir / "ca" / "ca.pem"; }
int AuthoritySim::port() const { return server_ ? server_->port() : 0; }
// Meaningful only while the server exists, since port() is 0 otherwise. The address is one of the
// names put into the server certificate by prepareFiles(), which lets clients verify it.
std::string AuthoritySim::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port()); }

// The order matters. The server needs the certificate files that prepareFiles() makes, handle()
// dereferences the store as soon as a request arrives, and the INI files carry the port, which is
// asked of the server after it has started.
void AuthoritySim::start() {
  prepareFiles();
  store_ = std::make_unique<SimStore>((options_.dir / "estado.db").string());
  server_ = std::make_unique<TlsHttpServer>((options_.dir / "servidor.pem").string(),
                                            (options_.dir / "servidor-chave.pem").string(), caCertFile().string(),
                                            [this](const HttpRequest& r) { return handle(r); });
  server_->start(options_.port);
  writeServersFiles();
}

// The server goes before the store because its handler uses the store. Both pointers may be null
// here, so a second call does nothing more.
void AuthoritySim::stop() {
  if (server_) server_->stop();
  server_.reset();
  store_.reset();
}

void AuthoritySim::prepareFiles() {
  fs::create_directories(options_.dir);
  auto ca = fb::platform::LocalCertificateAuthority::openOrCreate(options_.dir / "ca");
  fs::path cert = options_.dir / "servidor.pem";
  std::error_code ec;
  // Issues a new server certificate when there is none or when the CA certificate is younger.
  // After the CA folder is replaced, the old server certificate would not chain to the new CA and
  // clients would refuse the connection. This is why the CA is opened first.
  if (!fs::exists(cert) || fs::last_write_time(cert, ec) < fs::last_write_time(caCertFile(), ec))
    ca.issueServer(cert, options_.dir / "servidor-chave.pem", {"127.0.0.1"}, {"localhost"});
  fs::create_directories(options_.dir / "log");
  // Written only when absent, so the user's scenarios survive a restart.
  if (!fs::exists(scenarios_.file()))
    fb::writeFileAtomic(scenarios_.file(),
                        "; Cenários do authority-sim (veja authority-sim --help). Exemplo:\n"
                        "; [nNF:15]\n; processando=2\n; resultado=302\n");
  // DPEC request templates (the installation provides them; these match what the stand-in reads).
  fs::path dpec = templatesDir() / "DPEC";
  fs::create_directories(dpec);
  const std::string ns = kNfeNs;
  const std::pair<const char*, std::string> files[] = {
      {"assinar_dpec.xml", "<envDPEC xmlns=\"" + ns + "\" versao=\"1.01\">%s</envDPEC>"},
      {"pedido_enviardpecnfe.soap",
       "<soap:Envelope xmlns:soap=\"" + std::string(kSoap12) + "\"><soap:Body><sceDadosMsg xmlns=\"" + ns +
           "/wsdl/SCERecepcaoRFB\">%s</sceDadosMsg></soap:Body></soap:Envelope>"},
      {"pedido_consultadpecnfe.xml", "<consDPEC xmlns=\"" + ns +
                                         "\" versao=\"1.01\"><tpAmb>%s</tpAmb><xServ>CONSULTAR DPEC</xServ><chNFe>%s</chNFe></consDPEC>"},
      {"pedido_consultadpecreg.xml", "<consDPEC xmlns=\"" + ns +
                                         "\" versao=\"1.01\"><tpAmb>%s</tpAmb><xServ>CONSULTAR DPEC</xServ><nRegDPEC>%s</nRegDPEC></consDPEC>"},
      {"pedido_consultadpecnfe.soap",
       "<soap:Envelope xmlns:soap=\"" + std::string(kSoap12) + "\"><soap:Body><sceDadosMsg xmlns=\"" + ns +
           "/wsdl/SCEConsultaRFB\">%s</sceDadosMsg></soap:Body></soap:Envelope>"},
  };
  // Unlike the scenario file, these are rewritten at every start, and changes made to them by hand
  // are lost.
  for (const auto& [name, text] : files) fb::writeFileAtomic(dpec / name, text);
}

// Writes the same addresses as plain INI files, for direct use, and as zip archives, which
// handle() offers for download. Needs a running server because baseUrl() contains its port.
void AuthoritySim::writeServersFiles() {
  fs::create_directories(serversDir());
  std::string base = baseUrl() + "/ws/";
  // Builds one INI section whose addresses differ from another's only in the section name. The AN
  // section, for instance, gets NfeRecepcao pointing to /ws/AN/NFeAutorizacao4. For NF-e messages
  // that path only helps in reading the log, since handle() chooses the service by the message.
  auto section = [&](const std::string& name) {
    std::string u = base + name + "/";
    std::string s = "[" + name + "]\r\n";
    auto key = [&](const std::string& k, const std::string& svc) { s += k + "=" + u + svc + "\r\n"; };
    // The key names of every service generation lead to the version 4 services: NfeRecepcao,
    // NfeRecepcao2, NfeRecepcao3 and NfeRecepcao4 all receive the NFeAutorizacao4 address.
    for (const char* suffix : {"", "2", "3", "4"}) {
      std::string sx = suffix;
      key("NfeRecepcao" + sx, "NFeAutorizacao4");
      key("NfeRetRecepcao" + sx, "NFeRetAutorizacao4");
      key("NfeConsulta" + sx, "NFeConsultaProtocolo4");
      key("NfeInutilizacao" + sx, "NFeInutilizacao4");
      key("NfeStatusServico" + sx, "NFeStatusServico4");
      key("CadConsulta" + sx, "CadConsultaCadastro4");
    }
    key("NfeCancelamento", "NfeCancelamento2");
    key("NfeCancelamento2", "NfeCancelamento2");
    key("nfeRecepcaoEvento", "NFeRecepcaoEvento4");
    key("nfeRecepcaoEvento3", "NFeRecepcaoEvento4");
    key("nfeRecepcaoEvento4", "NFeRecepcaoEvento4");
    key("nfeConsultaNFDest", "NfeConsultaDest");
    key("nfeConsultaDFe", "NFeDistribuicaoDFe");
    key("nfeDistDFeInteresse", "NFeDistribuicaoDFe");
    return s;
  };
  std::string body;
  for (const char* uf : kUfs) body += section(uf);
  for (const char* extra : {"AN", "SVCAN", "SVCRS"}) body += section(extra);
  // The two environments differ in the comment line and the portal address. Their service
  // addresses are identical, so test and production requests both arrive at this server.
  std::string hom = "; Servidores do authority-sim (homologação), " + baseUrl() + "\r\n[PORTAL]\r\nendereco=" +
                    options_.portalHomologacao + "\r\n" + body;
  std::string prod = "; Servidores do authority-sim (produção), " + baseUrl() + "\r\n[PORTAL]\r\nendereco=" +
                     options_.portalProducao + "\r\n" + body;
  fb::writeFileAtomic(serversDir() / "nfeServidoresHom.ini", hom);
  fb::writeFileAtomic(serversDir() / "nfeServidoresProd.ini", prod);
  std::string dpec = "[AN]\r\nNfeRecepcao=" + base + "AN/SCERecepcaoRFB\r\nNfeConsulta=" + base + "AN/SCEConsultaRFB\r\n";
  fb::writeFileAtomic(serversDir() / "nfeServidoresHomDPEC.ini", dpec);
  fb::writeFileAtomic(serversDir() / "nfeServidoresProdDPEC.ini", dpec);
  // This folder layout is what the GET branch of handle() expects. The archive names must consist
  // of letters before ".zip", or the download is answered with 404.
  fs::path zips = options_.dir / "ini-servidores" / "nfe";
  fs::create_directories(zips);
  writeZip(zips / "nfeServidoresHom.zip", "nfeServidoresHom.ini", hom);
  writeZip(zips / "nfeServidoresProd.zip", "nfeServidoresProd.ini", prod);
  cte_->writeServersFiles(baseUrl(), serversDir(), options_.dir / "ini-servidores" / "cte");
  nfse_->writeFiles(baseUrl(), serversDir());
  mdfe_->writeServersFiles(baseUrl(), serversDir(), options_.dir / "ini-servidores" / "mdfe");
  cle_->writeServersFiles(baseUrl(), serversDir());
  gnre_->writeServersFiles(baseUrl(), serversDir());
}

std::vector<NfseRequisicao> AuthoritySim::nfseRequisicoes() const { return nfse_->requisicoes(); }

std::size_t AuthoritySim::gnreLotes() const { return gnre_->lotes(); }

// Takes lines from the family services too, through their callbacks; the lock keeps lines from
// overlapping callers whole. Indented detail lines, such as a schema error, stand above the line
// of their request, because that one is written once the answer is ready.
void AuthoritySim::logLine(const std::string& line) {
  std::lock_guard lock(logMutex_);
  fb::appendFile(options_.dir / "log" / "requisicoes.log",
                 fb::formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", fb::DateTime::now()) + " " + line + "\n");
}

// Works as a series of gates, each of which may answer and return: municipal paths, downloads,
// method, client certificate, GNRE paths, parsing, scenario. Their order is significant: the
// municipal services and the downloads are reached without a client certificate, everything after
// needs one.
HttpResponse AuthoritySim::handle(const HttpRequest& req) {
  // The municipal services, their file server and print service answer under paths of their own.
  if (NfseServices::claims(req.path)) return nfse_->handle(req, *store_, server_.get());
  // Refresh archives of the servers INI files: plain downloads, no certificate needed.
  if (req.method == "GET") {
    HttpResponse r;
    // "/ini-servidores/<family>/<archive>.zip", the family a lower-case word, the archive made of
    // letters only: nothing else of the data folder is served.
    const std::string prefix = "/ini-servidores/";
    // A path outside the prefix leaves rest empty, hence an empty family and a 404.
    // "/ini-servidores/nfe/nfeServidoresHom.zip" splits into family "nfe" and name
    // "nfeServidoresHom.zip". Further slashes stay in the name and fail the letters test.
    std::string rest = fb::startsWith(req.path, prefix) ? req.path.substr(prefix.size()) : std::string();
    auto slash = rest.find('/');
    std::string family = rest.substr(0, slash), name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    bool wellFormed = !family.empty() && family.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
                      fb::endsWith(name, ".zip") && name.size() > 4 &&
                      name.substr(0, name.size() - 4).find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string::npos;
    fs::path file = options_.dir / "ini-servidores" / family / name;
    // The form is tested first, so a malformed name does not even cause a look at the disk, and it
    // gets the same 404 as a missing archive.
    if (wellFormed && fs::is_regular_file(file)) {
      r.contentType = "application/zip";
      r.body = fb::readFile(file);
    } else {
      r.status = 404;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "Arquivo não encontrado";
    }
    logLine("GET " + req.path + " -> " + std::to_string(r.status));
    return r;
  }
  if (req.method != "POST") return {405, "text/plain; charset=utf-8", "Método não aceito"};
  if (!req.clientCertificate) {
    logLine("POST " + req.path + " -> 403 sem certificado do transmissor");
    return {403, "text/plain; charset=utf-8", "Certificado digital do transmissor não informado"};
  }
  // The GNRE services answer under paths of their own.
  if (GnreServices::claims(req.path)) return gnre_->handle(req, server_.get());

  // The SOAP action travels in the content type (SOAP 1.2) or in SOAPAction (1.1); it is only
  // logged: the component's actions differ from the official ones in places.
  std::string action = req.header("soapaction");
  std::string ct = req.header("content-type");
  // The 7 is the length of "action=". From a content type ending in action="urn:x"; charset=utf-8
  // this keeps the part up to the semicolon, and the quotes go afterwards, leaving urn:x. When
  // both headers are present, the content type wins.
  if (auto p = ct.find("action="); p != std::string::npos) {
    action = ct.substr(p + 7);
    action = action.substr(0, action.find(';'));
  }
  action = fb::replaceAll(fb::trim(action), "\"", "");

  Message m;
  m.action = action;
  std::string cabecalho;  // the SOAP header's values (mdfeCabecMsg and the like): logged only
  try {
    fb::xml::Document env = fb::xml::Document::parse(fb::textFileToUtf8(req.body));
    // An Envelope is optional: a bare message as the root goes through the same search below.
    Node n = env.root();
    if (n.localName() == "Envelope") {
      if (Node header = n.childElement("Header"))
        for (Node h : header.childElements()) {
          cabecalho += " " + h.localName() + "(";
          for (Node v : h.childElements()) cabecalho += v.localName() + "=" + fb::trim(v.text()) + ";";
          cabecalho += ")";
        }
      Node body = n.childElement("Body");
      n = body ? (body.childElements().empty() ? Node() : body.childElements().front()) : Node();
    }
    // Step through the wrappers (nfeDadosMsg and the like) down to the message.
    while (n && !services().count(n.localName()) && !CteServices::serves(n.localName()) &&
           !MdfeServices::serves(n.localName()) && !CleServices::serves(n.localName())) {
      // The synchronous CT-e reception takes its message packed (GZip, then Base64) as the text
      // of its wrapper.
      bool packed = CteServices::isPackedPath(req.path) && n.childElements().empty() && !fb::trim(n.text()).empty();
      // The CL-e wrapper may carry the cover as text: a CDATA section or escaped XML.
      bool textual = CleServices::carriesText(n.localName()) && n.childElements().empty() && !fb::trim(n.text()).empty();
      // In these cases the message is the wrapper's text, not its child. Text from a CL-e wrapper
      // is already XML once the parser has resolved CDATA or escapes; the others are Base64 over
      // compressed data. Filling m.xml here makes the block after the loop skip its own
      // extraction.
      if (n.localName() == "nfeDadosMsgZip" || packed || textual) {
        std::string xml = textual ? fb::trim(n.text()) : gunzip(fb::base64Decode(fb::trim(n.text())));
        fb::xml::Document inner = fb::xml::Document::parse(xml);
        m.root = inner.root().localName();
        m.xml = inner.root().xml();
        break;
      }
      // Descends through the first child only. A wrapper without children ends the search with a
      // null node, which is reported as an unrecognised message.
      auto kids = n.childElements();
      n = kids.empty() ? Node() : kids.front();
    }
    if (m.xml.empty()) {
      if (!n) throw fb::xml::XmlError("mensagem não reconhecida no corpo SOAP");
      m.root = n.localName();
      m.xml = n.xml();
    }
    // The message gets a document of its own, since env ends with this block and both the schema
    // checks and m.doc.root() need the message as the root. It is parsed from m.xml, so text and
    // tree agree.
    m.doc = fb::xml::Document::parse(m.xml);
  } catch (const std::exception& e) {
    logLine("POST " + req.path + " action=" + action + " -> falha: " + e.what());
    return soapFault(std::string("XML mal formado ou mensagem não reconhecida: ") + e.what());
  }
  const bool cte = CteServices::serves(m.root);
  const bool mdfe = MdfeServices::serves(m.root);
  const bool cle = CleServices::serves(m.root);
  if (req.clientCertificate) m.transmissor = fb::platform::certificateHolderDocument(req.clientCertificate.get());
  FamilyService svc;
  if (cte) {
    svc = CteServices::service(m.root);
  } else if (mdfe) {
    svc = MdfeServices::service(m.root);
  } else if (cle) {
    svc = CleServices::service(m.root);
  } else {
    const ServiceInfo& info = services().at(m.root);
    svc = {info.name, info.wrapper, std::string(kNfeNs) + "/wsdl/" + info.wsdl};
  }

  // What the scenarios may match on.
  ScenarioQuery q;
  q.servico = svc.name;
  q.header = req.header("x-cenario");
  Node root = m.doc.root();
  // The name must be qualified inside the lambda: there a plain addKey would mean this variable,
  // not the function.
  auto addKey = [&q](const std::string& k) { authsim::addKey(q, k); };
  if (cte) {
    cte_->fillQuery(m, q, store_.get());
  } else if (mdfe) {
    mdfe_->fillQuery(m, q, store_.get());
  } else if (cle) {
    cle_->fillQuery(m, q);
  } else if (m.root == "enviNFe") {
    q.lote = at(root, {"idLote"});
    for (Node nfe : children(root, "NFe"))
      if (Node inf = nfe.childElement("infNFe")) {
        // Drops the three letters in front of the key, "NFe" in a regular Id. An Id too short for
        // that is passed on whole and then ignored by addKey(), as it is not a key.
        std::string id = inf.attribute("Id").value_or("");
        addKey(id.size() > 3 ? id.substr(3) : id);
      }
  } else if (m.root == "consReciNFe") {
    q.nRec = at(root, {"nRec"});
    // A receipt query names only the receipt. The stored batch supplies its lot and note keys, so
    // a scenario written for a note number also applies when its receipt is queried.
    if (store_)
      if (auto b = store_->batch(q.nRec)) {
        q.lote = b->idLote;
        for (auto& k : b->chaves) addKey(k);
      }
  } else if (m.root == "consSitNFe") {
    addKey(at(root, {"chNFe"}));
  } else if (m.root == "envEvento") {
    q.lote = at(root, {"idLote"});
    for (Node ev : children(root, "evento")) addKey(at(ev, {"infEvento", "chNFe"}));
  } else if (m.root == "inutNFe") {
    q.cnpj = at(root, {"infInut", "CNPJ"});
  }

  Scenario sc = scenarios_.lookup(q);
  std::string logHead = "POST " + req.path + " action=" + action + cabecalho + " mensagem=" + m.root;
  // A delay holds the answer back after the work is done, as when an answer is lost on the way:
  // what was sent is recorded all the same.
  AtrasoDaResposta delay{server_.get(), sc.atrasoMs};
  // This and the next two answers return before a service method has run, so a request that they
  // cut short registers no note, event or receipt.
  if (sc.http) {
    logLine(logHead + " -> HTTP " + std::to_string(sc.http) + " (cenário)");
    return {sc.http, "text/plain; charset=utf-8", ""};
  }
  if (sc.soapFault) {
    logLine(logHead + " -> SOAP Fault (cenário)");
    return soapFault("Falha simulada pelo authority-sim");
  }
  if (HttpResponse r; bodyOfScenario(sc.corpo, r.contentType, r.body)) {
    logLine(logHead + " -> corpo " + sc.corpo + " (cenário)");
    return r;
  }

  // Exactly one branch fills this. A scenario's retorno comes before the NF-e methods and bypasses
  // them, so such an answer involves no checks and leaves no trace in the store. The other
  // families receive the whole scenario and handle it themselves.
  std::string ret;
  if (cte) ret = cte_->answer(m, sc, *store_);
  else if (mdfe) ret = mdfe_->answer(m, sc, *store_);
  else if (cle) ret = cle_->answer(m, sc, *store_);
  else if (!sc.retorno.empty()) ret = directAnswer(m, sc);
  else if (m.root == "consStatServ") ret = serviceStatus(m);
  else if (m.root == "enviNFe") ret = batchSend(m, sc);
  else if (m.root == "consReciNFe") ret = receiptQuery(m);
  else if (m.root == "consSitNFe") ret = protocolQuery(m);
  else if (m.root == "envEvento") ret = events(m);
  else if (m.root == "inutNFe") ret = voiding(m, sc);
  else if (m.root == "envDPEC") ret = dpecSend(m, sc);
  else ret = dpecQuery(m);

  padMessage(sc, ret);
  graftMessage(sc, ret);
  HttpResponse r;
  r.body = resultEnvelope(svc.wrapper, svc.wrapperNs, ret);
  std::string stat;
  // Takes the three characters after the first cStat, which is the outermost one: a batch logs its
  // 103 and an event lot its 128, not the results inside. The second form finds the code in
  // answers that carry their XML escaped; there the tag is 13 characters long.
  if (auto p = ret.find("<cStat>"); p != std::string::npos) stat = ret.substr(p + 7, 3);
  else if (auto e = ret.find("&lt;cStat&gt;"); e != std::string::npos) stat = ret.substr(e + 13, 3);
  logLine(logHead + " -> cStat " + stat);
  if (options_.logBodies) {
    std::string stamp = fb::formatDateTime("yyyymmdd-hhnnss-zzz", fb::DateTime::now());
    fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + svc.name + "-pedido.xml"), req.body);
    fb::writeFileAtomic(options_.dir / "log" / (stamp + "-" + svc.name + "-resposta.xml"), r.body);
  }
  return r;
}

// An empty string means valid; otherwise only the first error is given. An XmlError, from loading
// the schema for example, is returned as text as well, so callers answer with a schema rejection
// instead of failing.
std::string schemaError(const fs::path& package, const std::string& xsd, const fb::xml::Document& doc) {
  try {
    auto schema = fb::xml::SchemaCache::instance().get(package / xsd);
    auto errors = schema->validate(doc);
    return errors.empty() ? std::string() : errors.front().message;
  } catch (const fb::xml::XmlError& e) {
    return e.reason();
  }
}

// The part is parsed again as a document of its own so that it can be validated as a root element.
// The element's name is put before the error to show which part failed.
std::string partSchemaError(const fs::path& package, Node part, const std::string& xsd) {
  try {
    fb::xml::Document d = fb::xml::Document::parse(part.xml(true));
    std::string e = schemaError(package, xsd, d);
    return e.empty() ? e : part.localName() + ": " + e;
  } catch (const fb::xml::XmlError& e) {
    return part.localName() + ": " + e.reason();
  }
}

// Makes 15 digits: 1, the two-digit state or body code, the year and a ten-digit sequence. State
// 35 in 2024 with sequence 7 gives 135240000000007. A code that is not two characters long is
// replaced by 91. The sequence is kept in the store and shared by notes, events and voidings.
std::string nProtFor(SimStore& store, const std::string& cUF) {
  std::string yy = fb::formatDateTime("yy", fb::DateTime::nowUtc());
  return "1" + (cUF.size() == 2 ? cUF : std::string("91")) + yy + pad(store.next("nprot"), 10);
}

// A schema error does not stop the answer: it changes the code to 215 and leaves out tMed, while
// missing fields are filled with defaults.
std::string AuthoritySim::serviceStatus(const Message& m) {
  Node root = m.doc.root();
  std::string tpAmb = at(root, {"tpAmb"}), cUF = at(root, {"cUF"});
  std::string err = schemaError(nfePackage(), "consStatServ_v4.00.xsd", m.doc);
  std::string cStat = err.empty() ? "107" : "215";
  return "<retConsStatServ xmlns=\"" + std::string(kNfeNs) + "\" versao=\"4.00\">" + el("tpAmb", tpAmb.empty() ? "2" : tpAmb) +
         el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", motivo(cStat)) + el("cUF", cUF.empty() ? "35" : cUF) +
         el("dhRecbto", agora()) + (cStat == "107" ? el("tMed", "1") : std::string()) + "</retConsStatServ>";
}

// Decides about every note at once but answers only 103 and a receipt number. The finished
// protocols wait in the stored batch until receiptQuery() hands them out. The scenario passed in
// governs the batch as a whole, here the processando count; results come from a separate lookup
// for each note.
std::string AuthoritySim::batchSend(const Message& m, const Scenario& batchScenario) {
  Node root = m.doc.root();
  std::string tpAmb = at(root, {"tpAmb"});
  std::vector<Node> notes = children(root, "NFe");
  std::string cUF = notes.empty() ? "" : at(notes.front(), {"infNFe", "ide", "cUF"});
  tpAmb = notes.empty() ? "2" : at(notes.front(), {"infNFe", "ide", "tpAmb"});
  if (tpAmb.empty()) tpAmb = "2";
  auto ret = [&](const std::string& cStat, const std::string& infRec) {
    return "<retEnviNFe xmlns=\"" + std::string(kNfeNs) + "\" versao=\"4.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("cStat", cStat) + el("xMotivo", motivo(cStat)) + el("cUF", cUF.size() == 2 ? cUF : "35") +
           el("dhRecbto", agora()) + infRec + "</retEnviNFe>";
  };
  // A schema error rejects the batch as a whole: no receipt number is drawn and nothing is stored,
  // so there is nothing to query later.
  if (std::string err = schemaError(nfePackage(), "enviNFe_v4.00.xsd", m.doc); !err.empty()) {
    logLine("  esquema do lote: " + err);
    return ret("225", "");
  }

  // 15 digits: state code, 1 and a twelve-digit sequence, so sequence 7 in state 35 gives
  // 351000000000007.
  std::string nRec = (cUF.size() == 2 ? cUF : "35") + "1" + pad(store_->next("nrec"), 12);
  // Taken once, so the batch and all its protocols carry the same time of receipt.
  std::string dh = agora();
  StoredBatch batch;
  batch.nRec = nRec;
  batch.idLote = at(root, {"idLote"});
  batch.cUF = cUF;
  batch.tpAmb = tpAmb;
  batch.dhRecbto = dh;
  // How long the batch pretends to be in progress: receiptQuery() answers 105 for as long as
  // takePending() finds something left.
  batch.pendentes = batchScenario.processando;

  for (Node nfe : notes) {
    Node inf = nfe.childElement("infNFe");
    std::string id = inf ? inf.attribute("Id").value_or("") : "";
    std::string key = fb::startsWith(id, "NFe") ? id.substr(3) : id;
    std::string emit = at(inf, {"emit", "CNPJ"});
    if (emit.empty()) emit = at(inf, {"emit", "CPF"});
    batch.chaves.push_back(key);

    ScenarioQuery nq;
    nq.servico = "envio";
    nq.chaves = {key};
    if (std::string n = numeroDaChave(key); !n.empty()) nq.numeros = {n};
    nq.lote = batch.idLote;
    nq.cnpj = emit;
    Scenario sc = scenarios_.lookup(nq, false);

    // The note is checked as cut out of the batch, so the one signature that checkSignature()
    // allows is counted per note.
    SigOutcome sig = checkSignature(nfe.xml(), id);
    std::string cStat, xMotivo;
    std::optional<StoredNote> existing = store_->note(key);
    Node ide = inf ? inf.childElement("ide") : Node();
    std::string composed = composedKey(ide, emit, "nNF", "cNF");
    // The first failing check decides. A scenario's resultado comes last, so it cannot authorise a
    // note that is badly signed, has a wrong key or is already stored. With resultado=302, a
    // correct new note gets 302, but the same note signed by another company gets 213.
    if (!sig.cStat.empty()) cStat = sig.cStat;
    else if (!sameHolder(sig.documento, emit)) cStat = "213";
    else if (!keyDigitOk(key)) cStat = "253";
    else if (emitidoNoFuturo(at(ide, {"dhEmi"}))) cStat = "703";
    else if (composed != key) cStat = "502";
    else if (existing) {
      cStat = "204";
      xMotivo = "Rejeição: Duplicidade de NF-e [nRec:" + existing->nRec + "]";
    } else if (!sc.resultado.empty()) {
      cStat = sc.resultado;
    } else {
      cStat = "100";
    }
    if (xMotivo.empty()) xMotivo = motivoOu(sc, cStat);

    // Both outcomes are final for the key, so both receive a protocol number and are stored. 150
    // counts as authorised alongside 100.
    bool authorised = cStat == "100" || cStat == "150";
    bool denied = cStat == "110" || cStat == "301" || cStat == "302";
    std::string nProt = (authorised || denied) ? nProtFor(*store_, cUF) : std::string();
    // Without a protocol number the Id attribute and nProt are left out together, and digVal
    // appears only if a digest was read from the signature.
    auto prot = [&](const std::string& c, const std::string& motivoText, const std::string& protocol) {
      return "<protNFe versao=\"4.00\"><infProt" + (protocol.empty() ? std::string() : " Id=\"ID" + protocol + "\"") + ">" +
             el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("chNFe", key) + el("dhRecbto", dh) +
             (protocol.empty() ? std::string() : el("nProt", protocol)) +
             (sig.digest.empty() ? std::string() : el("digVal", sig.digest)) + el("cStat", c) + el("xMotivo", motivoText) +
             "</infProt></protNFe>";
    };
    // Covers a 204 that comes from the scenario alone. Storing the note as authorised makes the
    // duplicate consistent afterwards: protocolQuery() finds it with 100, and sending it again
    // runs into the genuine duplicate check.
    if (cStat == "204" && !existing) {
      // A duplicate by scenario: the note counts as authorised earlier under another receipt.
      std::string oldRec = (cUF.size() == 2 ? cUF : "35") + "1" + pad(store_->next("nrec"), 12);
      std::string oldProt = nProtFor(*store_, cUF);
      store_->saveNote({key, emit, "100", oldProt, sig.digest, dh, oldRec,
                        prot("100", motivo("100"), oldProt)});
      xMotivo = "Rejeição: Duplicidade de NF-e [nRec:" + oldRec + "]";
    }
    std::string p = prot(cStat, xMotivo, nProt);
    // Rejected notes are not stored, so a corrected one can be sent under the same key. The store
    // keeps p as built here, while the batch takes what withForgedProtocol() returns for it.
    if (authorised || denied) store_->saveNote({key, emit, cStat, nProt, sig.digest, dh, nRec, p});
    batch.protocolos += withForgedProtocol(sc, p, "chNFe", "ID", motivo);
  }
  // Saved before the receipt number leaves this method, so the client's first query can already
  // find the batch.
  store_->saveBatch(batch);
  return ret("103", "<infRec>" + el("nRec", nRec) + el("tMed", "1") + "</infRec>");
}

// Reports a batch that was decided when it was sent: 106 for an unknown receipt, 105 while
// takePending() holds it back, then 104 with the stored protocols. takePending() is reached only
// for a valid query about a known batch, so other queries do not use up the waiting count.
std::string AuthoritySim::receiptQuery(const Message& m) {
  Node root = m.doc.root();
  std::string tpAmb = at(root, {"tpAmb"}), nRec = at(root, {"nRec"});
  auto ret = [&](const std::string& cStat, const std::string& cUF, const std::string& tail) {
    return "<retConsReciNFe xmlns=\"" + std::string(kNfeNs) + "\" versao=\"4.00\">" + el("tpAmb", tpAmb.empty() ? "2" : tpAmb) +
           el("verAplic", kVerAplic) + el("nRec", nRec) + el("cStat", cStat) + el("xMotivo", motivo(cStat)) +
           el("cUF", cUF.size() == 2 ? cUF : "35") + el("dhRecbto", agora()) + tail + "</retConsReciNFe>";
  };
  if (std::string err = schemaError(nfePackage(), "consReciNFe_v4.00.xsd", m.doc); !err.empty()) {
    logLine("  esquema: " + err);
    return ret("215", "", "");
  }
  auto batch = store_->batch(nRec);
  if (!batch) return ret("106", "", "");
  if (store_->takePending(nRec)) return ret("105", batch->cUF, "");
  return ret("104", batch->cUF, batch->protocolos);
}

// Answers from the stored note, with its situation as the code of the answer. After a cancellation
// that is 101, followed by the stored protocol and the registered events, so the client can
// rebuild the note's history.
std::string AuthoritySim::protocolQuery(const Message& m) {
  Node root = m.doc.root();
  std::string tpAmb = at(root, {"tpAmb"}), key = at(root, {"chNFe"});
  // The key's first two digits are the state code, so the answer names the state of the note asked
  // about, even when the note is unknown.
  std::string cUF = key.size() >= 2 ? key.substr(0, 2) : "35";
  auto ret = [&](const std::string& cStat, const std::string& xMotivo, const std::string& tail) {
    return "<retConsSitNFe xmlns=\"" + std::string(kNfeNs) + "\" versao=\"4.00\">" + el("tpAmb", tpAmb.empty() ? "2" : tpAmb) +
           el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", xMotivo) + el("cUF", cUF) +
           el("dhRecbto", agora()) + el("chNFe", key) + tail + "</retConsSitNFe>";
  };
  if (std::string err = schemaError(nfePackage(), "consSitNFe_v4.00.xsd", m.doc); !err.empty()) {
    logLine("  esquema: " + err);
    return ret("215", motivo("215"), "");
  }
  auto note = store_->note(key);
  if (!note) return ret("217", motivo("217"), "");
  std::string procs;
  for (const auto& e : store_->events(key))
    if (e.cStat == "135" || e.cStat == "136" || e.cStat == "155")
      procs += "<procEventoNFe versao=\"1.00\">" + e.eventoXml + e.retEventoXml + "</procEventoNFe>";
  return ret(note->situacao, motivo(note->situacao), note->protXml + procs);
}

// Each event is judged and stored on its own, while the lot answers 128 even if every event in it
// was rejected. Because the store is updated inside the loop, a later event in the same lot
// already sees the effect of an earlier one.
std::string AuthoritySim::events(const Message& m) {
  Node root = m.doc.root();
  std::string idLote = at(root, {"idLote"});
  std::vector<Node> evs = children(root, "evento");
  std::string tpAmb = evs.empty() ? "2" : at(evs.front(), {"infEvento", "tpAmb"});
  std::string cOrgaoLote = evs.empty() ? "91" : at(evs.front(), {"infEvento", "cOrgao"});
  std::string firstType = evs.empty() ? "" : at(evs.front(), {"infEvento", "tpEvento"});
  auto ret = [&](const std::string& cStat, const std::string& inner) {
    return "<retEnvEvento xmlns=\"" + std::string(kNfeNs) + "\" versao=\"1.00\">" + el("idLote", idLote) +
           el("tpAmb", tpAmb.empty() ? "2" : tpAmb) + el("verAplic", kVerAplic) +
           el("cOrgao", cOrgaoLote.empty() ? "91" : cOrgaoLote) + el("cStat", cStat) + el("xMotivo", motivo(cStat)) + inner +
           "</retEnvEvento>";
  };
  // The first event's type selects the schema for the whole lot. The prefix 2102 covers the four
  // manifest types named below.
  std::string xsd = firstType == "110111"   ? "envEventoCancNFe_v1.00.xsd"
                    : firstType == "110110" ? "envCCe_v1.00.xsd"
                    : fb::startsWith(firstType, "2102") ? "envConfRecebto_v1.00.xsd"
                                                        : "envEvento_v1.00.xsd";
  if (std::string err = schemaError(nfePackage(), xsd, m.doc); !err.empty()) {
    logLine("  esquema do evento: " + err);
    return ret("215", "");
  }
  std::string inner;
  for (Node ev : evs) {
    Node inf = ev.childElement("infEvento");
    std::string id = inf.attribute("Id").value_or("");
    std::string key = at(inf, {"chNFe"}), tp = at(inf, {"tpEvento"}), seqText = at(inf, {"nSeqEvento"});
    std::string cOrgao = at(inf, {"cOrgao"});
    std::string autor = at(inf, {"CNPJ"});
    if (autor.empty()) autor = at(inf, {"CPF"});
    int seq = std::atoi(seqText.c_str());
    std::string xEvento = tp == "110111"   ? "Cancelamento"
                          : tp == "110110" ? "Carta de Correcao"
                          : tp == "210200" ? "Confirmacao da Operacao"
                          : tp == "210210" ? "Ciencia da Operacao"
                          : tp == "210220" ? "Desconhecimento da Operacao"
                          : tp == "210240" ? "Operacao nao Realizada"
                                           : at(inf, {"detEvento", "descEvento"});
    ScenarioQuery eq;
    eq.servico = "evento";
    eq.chaves = {key};
    if (std::string n = numeroDaChave(key); !n.empty()) eq.numeros = {n};
    eq.lote = idLote;
    Scenario sc = scenarios_.lookup(eq, false);

    std::string eventoXml = ev.xml();
    SigOutcome sig = checkSignature(eventoXml, id);
    // The store is asked only for a text of key length; otherwise the note counts as unknown.
    auto note = key.size() == 44 ? store_->note(key) : std::nullopt;
    std::string cStat;
    // The first failing check decides, as for notes. An event is a duplicate when key, type and
    // sequence number are all the same, so a second correction letter passes with the next number.
    // A cancellation must also quote the protocol stored with the note, or it gets 222.
    if (!sig.cStat.empty()) cStat = sig.cStat;
    else if (!sameHolder(sig.documento, autor)) cStat = "213";
    else if (!keyDigitOk(key)) cStat = "236";
    else if (store_->event(key, tp, seq)) cStat = "573";
    else if (tp == "110111") {
      if (!note) cStat = "217";
      else if (note->situacao == "101") cStat = "218";
      else if (note->situacao != "100") cStat = "217";
      else if (at(inf, {"detEvento", "nProt"}) != note->nProt) cStat = "222";
      else cStat = "135";
    } else if (tp == "110110") {
      if (!note || (note->situacao != "100" && note->situacao != "101")) cStat = "217";
      else if (note->situacao == "101") cStat = "218";
      else cStat = "135";
    } else {
      // Manifests and other events: linked to the note when the authority knows it.
      cStat = note ? "135" : "136";
    }
    bool registered = cStat == "135" || cStat == "136" || cStat == "155";
    // A scenario can replace only the result of an event that passed. The flag is then computed
    // again, because the new code may undo the registration: 155 keeps it and the note becomes
    // cancelled, while 573 gives no protocol and stores nothing.
    if (registered && !sc.resultado.empty()) cStat = sc.resultado;
    registered = cStat == "135" || cStat == "136" || cStat == "155";
    std::string nProt = registered ? nProtFor(*store_, cOrgao) : std::string();
    std::string retEvento = "<retEvento versao=\"1.00\"><infEvento>" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
                            el("cOrgao", cOrgao) + el("cStat", cStat) + el("xMotivo", motivoOu(sc, cStat)) +
                            el("chNFe", key) + el("tpEvento", tp) + el("xEvento", xEvento) + el("nSeqEvento", seqText) +
                            el("dhRegEvento", agora()) + (nProt.empty() ? std::string() : el("nProt", nProt)) +
                            "</infEvento></retEvento>";
    // Rejected events are not stored, so the same sequence number can be sent again. A registered
    // cancellation also moves the note to 101, which makes further cancellations and correction
    // letters answer 218.
    if (registered) {
      store_->saveEvent({key, tp, seq, cStat, nProt, eventoXml, retEvento});
      if (tp == "110111" && note) store_->setNoteSituation(key, "101");
    }
    inner += retEvento;
  }
  return ret("128", inner);
}

// Voids a range of unused numbers. Numbers already taken by a note (241) are looked for before
// overlaps with earlier voidings (256), and a scenario's resultado applies only if neither is
// found.
std::string AuthoritySim::voiding(const Message& m, const Scenario& sc) {
  Node root = m.doc.root();
  Node inf = root.childElement("infInut");
  std::string tpAmb = at(inf, {"tpAmb"}), cUF = at(inf, {"cUF"}), ano = at(inf, {"ano"}), cnpj = at(inf, {"CNPJ"}),
              mod = at(inf, {"mod"}), serie = at(inf, {"serie"}), ini = at(inf, {"nNFIni"}), fin = at(inf, {"nNFFin"});
  if (cnpj.empty()) cnpj = at(inf, {"CPF"});
  // With full set, the answer repeats the voided range; this is done only for an accepted request.
  auto ret = [&](const std::string& cStat, bool full, const std::string& nProt) {
    std::string body = el("tpAmb", tpAmb.empty() ? "2" : tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) +
                       el("xMotivo", motivoOu(sc, cStat)) + el("cUF", cUF.size() == 2 ? cUF : "35");
    if (full) body += el("ano", ano) + el("CNPJ", cnpj) + el("mod", mod) + el("serie", serie) + el("nNFIni", ini) + el("nNFFin", fin);
    body += el("dhRecbto", agora()) + (nProt.empty() ? std::string() : el("nProt", nProt));
    return "<retInutNFe xmlns=\"" + std::string(kNfeNs) + "\" versao=\"4.00\"><infInut>" + body + "</infInut></retInutNFe>";
  };
  if (std::string err = schemaError(nfePackage(), "inutNFe_v4.00.xsd", m.doc); !err.empty()) {
    logLine("  esquema da inutilização: " + err);
    return ret("215", false, "");
  }
  SigOutcome sig = checkSignature(m.xml, inf.attribute("Id").value_or(""));
  long long a = std::atoll(ini.c_str()), b = std::atoll(fin.c_str());
  std::string cStat;
  if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (!sameHolder(sig.documento, cnpj)) cStat = "213";
  else if (store_->numberUsed(cnpj, mod, serie, a, b)) cStat = "241";
  else {
    // Two ranges overlap when each starts no later than the other ends. With 10 to 20 already
    // voided, 15 to 25 gives 256, while 21 to 25 passes because 21 is greater than 20.
    for (const auto& v : store_->voided(cnpj, mod, serie))
      if (a <= v.fin && b >= v.ini) cStat = "256";
    if (cStat.empty()) cStat = sc.resultado.empty() ? "102" : sc.resultado;
  }
  std::string nProt;
  // Only 102 is recorded. If a scenario asks for another code, the range stays free and may be
  // requested again.
  if (cStat == "102") {
    nProt = nProtFor(*store_, cUF);
    store_->saveVoided({cnpj, mod, serie, ano, a, b, nProt});
  }
  return ret(cStat, cStat == "102", nProt);
}

// Registers the contingency summary of one or more notes. The infDPEC block is searched for at any
// depth, and its absence is answered with 215. One wrong key rejects the whole request with 253.
std::string AuthoritySim::dpecSend(const Message& m, const Scenario& sc) {
  Node root = m.doc.root();
  Node inf = findDescendant(root, "infDPEC");
  std::string tpAmb = at(inf, {"ideDec", "tpAmb"}), cnpj = at(inf, {"ideDec", "CNPJ"});
  std::vector<std::string> keys;
  if (inf)
    for (Node r : children(inf, "resNFe")) keys.push_back(at(r, {"chNFe"}));
  auto ret = [&](const std::string& cStat, const std::string& reg) {
    return "<retDPEC xmlns=\"" + std::string(kNfeNs) + "\" versao=\"1.01\"><infDPECReg>" + el("tpAmb", tpAmb.empty() ? "2" : tpAmb) +
           el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", motivoOu(sc, cStat)) + reg + "</infDPECReg></retDPEC>";
  };
  if (!inf) return ret("215", "");
  SigOutcome sig = checkSignature(m.xml, inf.attribute("Id").value_or(""));
  std::string cStat;
  if (!sig.cStat.empty()) cStat = sig.cStat;
  else if (!sameHolder(sig.documento, cnpj)) cStat = "213";
  else {
    for (const auto& k : keys)
      if (!keyDigitOk(k)) cStat = "253";
    if (cStat.empty()) cStat = sc.resultado.empty() ? "124" : sc.resultado;
  }
  // Any code but 124 ends here, before a registration number is drawn. Where there are several
  // keys, the answer names only the first.
  if (cStat != "124") return ret(cStat, keys.empty() ? "" : el("chNFe", keys.front()));
  std::string nReg = "9" + pad(store_->next("dpec"), 14);
  std::string dh = agora();
  // All keys share the one registration number, yet each gets its own record, so dpecQuery() can
  // find any of them by key.
  for (const auto& k : keys) store_->saveDpec({nReg, k, cnpj, dh});
  return ret("124", (keys.empty() ? std::string() : el("chNFe", keys.front())) + el("dhRegDPEC", dh) + el("nRegDPEC", nReg));
}

// Builds the smallest answer that fits the request type around the scenario's retorno code.
// Nothing is validated or stored, and no receipt or protocol is given, so a client sees the bare
// code.
std::string AuthoritySim::directAnswer(const Message& m, const Scenario& sc) {
  Node root = m.doc.root();
  std::string cStat = sc.retorno;
  std::string xMotivo = sc.motivo.empty() ? motivo(cStat) : sc.motivo;
  std::string tpAmb = at(root, {"tpAmb"});
  if (tpAmb.empty()) tpAmb = "2";
  std::string ns = " xmlns=\"" + std::string(kNfeNs) + "\"";
  std::string common = el("cStat", cStat) + el("xMotivo", xMotivo);
  if (m.root == "consStatServ")
    return "<retConsStatServ" + ns + " versao=\"4.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + common +
           el("cUF", at(root, {"cUF"})) + el("dhRecbto", agora()) + "</retConsStatServ>";
  if (m.root == "enviNFe") {
    Node first = root.childElement("NFe");
    std::string cUF = first ? at(first, {"infNFe", "ide", "cUF"}) : "35";
    return "<retEnviNFe" + ns + " versao=\"4.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + common +
           el("cUF", cUF) + el("dhRecbto", agora()) + "</retEnviNFe>";
  }
  if (m.root == "consReciNFe")
    return "<retConsReciNFe" + ns + " versao=\"4.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) +
           el("nRec", at(root, {"nRec"})) + common + el("cUF", "35") + el("dhRecbto", agora()) + "</retConsReciNFe>";
  if (m.root == "consSitNFe") {
    std::string key = at(root, {"chNFe"});
    return "<retConsSitNFe" + ns + " versao=\"4.00\">" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + common +
           el("cUF", key.size() >= 2 ? key.substr(0, 2) : "35") + el("dhRecbto", agora()) + el("chNFe", key) +
           "</retConsSitNFe>";
  }
  // The event path follows the first evento of the lot, whose environment and body stand for the
  // whole answer.
  if (m.root == "envEvento")
    return "<retEnvEvento" + ns + " versao=\"1.00\">" + el("idLote", at(root, {"idLote"})) +
           el("tpAmb", at(root, {"evento", "infEvento", "tpAmb"})) + el("verAplic", kVerAplic) +
           el("cOrgao", at(root, {"evento", "infEvento", "cOrgao"})) + common + "</retEnvEvento>";
  if (m.root == "inutNFe")
    return "<retInutNFe" + ns + " versao=\"4.00\"><infInut>" + el("tpAmb", at(root, {"infInut", "tpAmb"})) +
           el("verAplic", kVerAplic) + common + el("cUF", at(root, {"infInut", "cUF"})) + el("dhRecbto", agora()) +
           "</infInut></retInutNFe>";
  return "<retDPEC" + ns + " versao=\"1.01\"><infDPECReg>" + el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + common +
         "</infDPECReg></retDPEC>";
}

std::string AuthoritySim::dpecQuery(const Message& m) {
  Node root = m.doc.root();
  std::string tpAmb = at(root, {"tpAmb"}), key = at(root, {"chNFe"}), reg = at(root, {"nRegDPEC"});
  // The key takes precedence when the query holds both. The registration number is used only if
  // there is no key, and an unknown one gives 126 without further data.
  auto d = !key.empty() ? store_->dpecByKey(key) : store_->dpecByReg(reg);
  std::string cStat = d ? "125" : "126";
  std::string body = el("tpAmb", tpAmb.empty() ? "2" : tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) +
                     el("xMotivo", motivo(cStat));
  if (d) body += el("chNFe", d->chave) + el("dhRegDPEC", d->dhReg) + el("nRegDPEC", d->nReg);
  return "<retConsDPEC xmlns=\"" + std::string(kNfeNs) + "\" versao=\"1.01\">" + body + "</retConsDPEC>";
}

}  // namespace authsim
