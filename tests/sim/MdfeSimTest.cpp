// The stand-in's MDF-e services, driven as the MDF-e component drives them: manifests of the
// official layout 3.00 (vm30a, with the QR-code supplement), signed through the outside-server
// layer, in SOAP 1.2 with mdfeCabecMsg, over TLS with the company's certificate.
#include "tests/sim/SimFixture.h"

#include <functional>
#include <map>

#include "tests/sim/MDFeRequests.h"

namespace fs = std::filesystem;
using fb::platform::EKarstError;
namespace mr = mdferequests;

namespace {

// Every event these tests sign carries this moment. It falls after the 2024-01-15T10:30:00-03:00
// that the manifests carry as dhEmi.
const std::string kDhMdfe = "2024-01-16T09:00:00-03:00";
const std::string kJustMdfe = "Cancelamento por erro de digitacao";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// The tests share sim, karst and utils from SimTest. A Manifesto becomes a signed lot, the lot
// yields a receipt number, and the receipt query yields the protocol. Events then need the key and
// protocol number of such an authorisation. The sending helpers return the answer element as text,
// so one string serves both for reading tags and for schema validation.
class MdfeSimTest : public SimTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the next line already asks sim for its folder of
    // server files.
    SimTest::SetUp();
    mdfeServers = fb::IniFile(sim->serversDir() / "mdfeServidoresHom.ini");
  }

  // The number identifies the manifest: it goes into the key, and a scenario section such as
  // [nNF:60] selects by it. Within a test each manifest needs its own number, or the second
  // authorisation is answered 204.
  mr::Manifesto manifesto(long long n, mr::Modal modal = mr::Modal::Rodoviario) {
    mr::Manifesto m;
    m.cnpj = testpki::kCnpjEmpresa;
    m.nMDF = n;
    m.modal = modal;
    return m;
  }
  // This is the key of the manifest just as manifesto(n) fills it. For one altered afterwards, for
  // instance to tpEmis 2, take mr::accessKey of the altered object.
  std::string key(long long n) { return mr::accessKey(manifesto(n)); }

  // The service name serves twice, as the entry looked up under SP and as part of the SOAP action.
  // An EKarstError from the call is not caught here, which the transport checks rely on.
  std::string callMdfe(const std::string& service, const std::string& soap, const std::string& body,
                       const std::string& operation, const std::string& result, const std::string& retName) {
    // The state code 35 belongs to SP, the section used for the address below. It and the version
    // end up in the header, which the log shows as cUF=35;versaoDados=3.00;.
    std::string env = fb::formatMessage(soap, "35", "3.00", body);
    std::string reply = karst.ChamarServico(mdfeServers.readString("SP", service), env,
                                            mr::M + "/wsdl/" + service + "/" + operation, result, "");
    return nferequests::extrair(utils, reply, retName);
  }
  std::string assinar(const std::string& doc, const std::string& element) { return mr::assinar(karst, utils, doc, element); }
  // The QR-code query for a manifest, with the key's signature under contingency.
  std::string qr(const mr::Manifesto& m, const std::string& forKey = {}) {
    // A caller passes forKey to put another key in the QR text than the manifest's own. Left
    // empty, the manifest's key is used.
    std::string k = forKey.empty() ? mr::accessKey(m) : forKey;
    // Under tpEmis 2 the signature is made over k, the same key that stands in the query, so text
    // and signature agree even when forKey is given. Other emission types pass an empty signature.
    return mr::qrCode(mdfeServers.readString("SP", "MDFeConsultaQrCode"), k, m.tpAmb,
                      m.tpEmis == "2" ? karst.AssinarQrCode(k) : std::string());
  }
  // AssinarMDFe: the manifest with its supplement, in the lot structure, signed.
  std::string assinarLote(const std::string& lote, const std::string& mdfeWithSupl) {
    // Signing comes last, when the supplement is already in place, and covers infMDFe. Any change
    // inside infMDFe must therefore be made before this call, unless a broken signature is what
    // the test wants.
    return assinar(fb::formatMessage(mr::kEnviMDFe, lote, mdfeWithSupl), "infMDFe");
  }
  std::string lote(const mr::Manifesto& m) { return assinarLote(std::to_string(m.nMDF), mr::comSuplemento(mr::mdfe(m), qr(m))); }
  // An accepted lot is answered 103 with a receipt number in nRec. A refused one has no nRec, and
  // the tests then read an empty string from tag.
  std::string enviar(const std::string& signedLot) {
    return callMdfe("MDFeRecepcao", mr::kEnvioSoap, signedLot, "mdfeRecepcaoLote", "mdfeRecepcaoLoteResult", "retEnviMDFe");
  }
  // The answer has two levels of status: the lot's own (104 processed, 105 still in processing)
  // and, inside protMDFe, the manifest's. Use stat for the first and protStat for the second.
  std::string consultarRecibo(const std::string& nRec) {
    return callMdfe("MDFeRetRecepcao", mr::kConsultaReciboSoap, fb::formatMessage(mr::kConsultaRecibo, "2", nRec),
                    "mdfeRetRecepcao", "mdfeRetRecepcaoResult", "retConsReciMDFe");
  }
  std::string consultar(const std::string& k) {
    return callMdfe("MDFeConsulta", mr::kConsultaSoap, fb::formatMessage(mr::kConsSit, "2", k), "mdfeConsultaMDF",
                    "mdfeConsultaMDFResult", "retConsSitMDFe");
  }
  // The receipt is asked for once, with no waiting or retry, so this suits lots that are accepted
  // and processed at once. For a refusal at the send or a scenario with processando, call enviar
  // and consultarRecibo separately.
  std::string autorizar(const mr::Manifesto& m, std::string* signedOut = nullptr) {
    std::string signed_ = lote(m);
    // The caller gets the exact text that was sent. Its DigestValue can then be compared with the
    // digVal of the protocol.
    if (signedOut) *signedOut = signed_;
    return consultarRecibo(tag(enviar(signed_), "nRec"));
  }
  // With id empty the Id is derived from type, key and sequence. A test that passes its own can
  // sign an event whose Id contradicts its fields.
  std::string assinarEvento(const std::string& tp, const std::string& k, int seq, const std::string& detail,
                            const std::string& id = {}) {
    std::string doc = fb::formatMessage(mr::kEvento, id.empty() ? eventoId(tp, k, seq) : id, "35", "2",
                                        testpki::kCnpjEmpresa, k, kDhMdfe, tp, std::to_string(seq), detail);
    return assinar(doc, "infEvento");
  }
  // Events have no receipt step: the answer to this one call already holds the final status and,
  // if the event was registered, its protocol number.
  std::string enviarEvento(const std::string& signedEvent) {
    return callMdfe("MDFeRecepcaoEvento", mr::kEventoSoap, signedEvent, "mdfeRecepcaoEvento", "mdfeRecepcaoEventoResult",
                    "retEventoMDFe");
  }
  // Sequence numbers count separately for each event type of a key. After an inclusion with
  // sequence 1, a cancellation may also use 1, but a second cancellation with 1 is answered 631.
  std::string cancelar(const std::string& k, int seq, const std::string& nProt) {
    return enviarEvento(assinarEvento("110111", k, seq, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe)));
  }
  // The closing date is the day of kDhMdfe, and the municipality code 3304557 begins with the
  // state code 33 given before it.
  std::string encerrar(const std::string& k, int seq, const std::string& nProt) {
    return enviarEvento(
        assinarEvento("110112", k, seq, fb::formatMessage(mr::kDetEncerramento, nProt, "2024-01-16", "33", "3304557")));
  }
  std::string incluir(const std::string& k, int seq, const std::string& nProt) {
    return enviarEvento(assinarEvento("110115", k, seq, detInclusao(nProt)));
  }
  // The detail is built apart from incluir because one test keeps the signed inclusion for later
  // comparison, and another puts this detail into a cancellation to provoke a schema error.
  std::string detInclusao(const std::string& nProt) {
    return fb::formatMessage(mr::kDetInclusaoDFe, nProt, "3550308", "SAO PAULO", nfesample::accessKey("98765432000198", 2000));
  }
  // An empty result means valid. ValidarPorXsd reports a failure by throwing, and the messages are
  // then fetched from the same utils object, so a failed EXPECT_EQ against "" prints them.
  std::string validate(const std::string& xml, const std::string& xsd) {
    try {
      utils.ValidarPorXsd(xml, mr::M, std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/" + xsd);
      return {};
    } catch (const EKarstError&) {
      return utils.ObterErrosValidacao();
    }
  }
  // Request and answer are pasted in as text, not parsed and written again, so the signed part
  // stays byte for byte as it was.
  std::string proc(const std::string& root, const std::string& request, const std::string& answer) {
    return "<" + root + " xmlns=\"" + mr::M + "\" versao=\"3.00\">" + request + answer + "</" + root + ">";
  }
  // This reads the outer status. In the situation answer of a cancelled manifest it gives 101,
  // while protStat gives the protocol's 100.
  static std::string stat(const std::string& r) { return tag(r, "cStat"); }
  // The cStat of the protocol (the last one of a receipt answer).
  static std::string protStat(const std::string& r) { return tag(between(r, "<protMDFe", "</protMDFe>"), "cStat"); }

  fb::IniFile mdfeServers;
};

// The steps build on one another: each event finds the manifest in the state the earlier ones left
// it in, so reordering them changes the expected codes.
TEST_F(MdfeSimTest, TheRoadOfAManifestWithItsEvents) {
  mr::Manifesto m = manifesto(1);
  scenario("[nNF:1]\nprocessando=2\n");
  std::string signed_ = lote(m);
  std::string sent = enviar(signed_);
  EXPECT_TRUE(fb::startsWith(sent, "<retEnviMDFe xmlns=\"" + mr::M + "\" versao=\"3.00\"><tpAmb>2</tpAmb>")) << sent;
  EXPECT_TRUE(has(sent, "<cStat>103</cStat>")) << sent;
  std::string nRec = tag(sent, "nRec");
  EXPECT_TRUE(authsim::isDigits(nRec, 15)) << nRec;
  EXPECT_EQ(validate(sent, "retEnviMDFe_v3.00.xsd"), "");

  // With processando=2 the first two queries answer 105 and the third, after the loop, brings the
  // result. The loop count must match the scenario.
  for (int i = 0; i < 2; ++i) {
    std::string r = consultarRecibo(nRec);
    EXPECT_TRUE(has(r, "<cStat>105</cStat><xMotivo>Lote em processamento</xMotivo>")) << r;
    EXPECT_EQ(validate(r, "retConsReciMDFe_v3.00.xsd"), "");
  }
  std::string r = consultarRecibo(nRec);
  EXPECT_TRUE(has(r, "<cStat>104</cStat>")) << r;
  EXPECT_TRUE(has(r, "<cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo>")) << r;
  EXPECT_EQ(tag(r, "chMDFe"), key(1));
  EXPECT_EQ(tag(r, "digVal"), tag(signed_, "DigestValue")) << "digVal byte-equal to the DigestValue sent";
  EXPECT_EQ(validate(r, "retConsReciMDFe_v3.00.xsd"), "");
  // The MDFe element is cut out of the lot with its signature and joined to the protocol, which
  // together have to fit the layout of the processed manifest.
  std::string sentMdfe = between(signed_, "<MDFe", "</MDFe>");
  EXPECT_EQ(validate(proc("mdfeProc", sentMdfe, between(r, "<protMDFe", "</protMDFe>")), "procMDFe_v3.00.xsd"), "");
  std::string nProt = tag(r, "nProt");
  EXPECT_TRUE(authsim::isDigits(nProt, 15)) << nProt;

  // The same key again: a duplicate.
  scenario("");
  // The scenario is emptied first because autorizar asks for the receipt only once, and a lot held
  // in processing would give no protocol to read.
  r = autorizar(m);
  EXPECT_EQ(protStat(r), "204") << r;
  EXPECT_TRUE(has(r, "<xMotivo>Rejeição: Duplicidade de MDF-e</xMotivo>")) << r;

  // Later inclusion, then the cancellation; a second cancellation is refused.
  std::string signedInc = assinarEvento("110115", key(1), 1, detInclusao(nProt));
  // The signed inclusion and its answer are kept, since the situation query further down has to
  // return both unchanged.
  std::string inc = enviarEvento(signedInc);
  EXPECT_TRUE(fb::startsWith(inc, "<retEventoMDFe xmlns=\"" + mr::M + "\" versao=\"3.00\"><infEvento>")) << inc;
  EXPECT_TRUE(has(inc, "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo><chMDFe>" + key(1) +
                           "</chMDFe>"))
      << inc;
  EXPECT_TRUE(authsim::isDigits(tag(inc, "nProt"), 15));
  EXPECT_EQ(validate(inc, "retEventoMDFe_v3.00.xsd"), "");
  EXPECT_EQ(validate(proc("procEventoMDFe", signedInc, inc), "procEventoMDFe_v3.00.xsd"), "");
  std::string canc = cancelar(key(1), 1, nProt);
  EXPECT_EQ(stat(canc), "135") << canc;
  EXPECT_EQ(validate(canc, "retEventoMDFe_v3.00.xsd"), "");
  // Two different refusals. Repeating sequence 1 is caught as a duplicate event, 631, although the
  // manifest is already cancelled. Sequence 2 is new, gets past that check and meets the cancelled
  // state, 218.
  EXPECT_EQ(stat(cancelar(key(1), 1, nProt)), "631") << "the same sequence again";
  EXPECT_EQ(stat(cancelar(key(1), 2, nProt)), "218");
  EXPECT_EQ(stat(encerrar(key(1), 1, nProt)), "218") << "a cancelled manifest is not closed";

  // Its situation by key: cancelled, its authorisation protocol, its two events with their answers.
  std::string sit = consultar(key(1));
  EXPECT_TRUE(fb::startsWith(sit, "<retConsSitMDFe xmlns=\"" + mr::M + "\" versao=\"3.00\"><tpAmb>2</tpAmb>")) << sit;
  // The cancellation shows in the outer status alone. The authorisation protocol inside keeps its
  // 100 and its original number.
  EXPECT_EQ(stat(sit), "101") << sit;
  EXPECT_EQ(protStat(sit), "100");
  EXPECT_EQ(tag(between(sit, "<protMDFe", "</protMDFe>"), "nProt"), nProt);
  // The text is taken from the root element on, so anything standing before it in the signed
  // document, such as an XML declaration, is left out of the comparison.
  EXPECT_TRUE(has(sit, "<procEventoMDFe versao=\"3.00\">" + signedInc.substr(signedInc.find("<eventoMDFe")))) << sit;
  // This line and the next fix the order: the inclusion's answer is directly followed by another
  // event, and the cancellation's answer closes the list.
  EXPECT_TRUE(has(sit, inc + "</procEventoMDFe><procEventoMDFe versao=\"3.00\">")) << sit;
  EXPECT_TRUE(has(sit, canc + "</procEventoMDFe></retConsSitMDFe>")) << sit;
  std::string desconhecida = consultar(key(3));
  EXPECT_EQ(stat(desconhecida), "217") << "a key the stand-in does not hold";
  EXPECT_EQ(validate(desconhecida, "retConsSitMDFe_v3.00.xsd"), "");

  // Closing another manifest: then neither a cancellation nor a second closing.
  std::string nProt2 = tag(autorizar(manifesto(2)), "nProt");
  std::string enc = encerrar(key(2), 1, nProt2);
  EXPECT_EQ(stat(enc), "135") << enc;
  EXPECT_EQ(validate(enc, "retEventoMDFe_v3.00.xsd"), "");
  // The second closing uses sequence 2 so that it meets the closed state, 609, and not the
  // duplicate check, 631. The cancellation can use 1, being the first of its type for this key.
  EXPECT_EQ(stat(encerrar(key(2), 2, nProt2)), "609");
  EXPECT_EQ(stat(cancelar(key(2), 1, nProt2)), "609");

  // Path, action and header are logged, not checked.
  std::string log = fb::readFile(tmp / "sim" / "log" / "requisicoes.log");
  EXPECT_TRUE(has(log, "/ws/SP/MDFeRecepcao action=" + mr::M + "/wsdl/MDFeRecepcao/mdfeRecepcaoLote "
                       "mdfeCabecMsg(cUF=35;versaoDados=3.00;) mensagem=enviMDFe -> cStat 103"))
      << log;
}

// The four modes take numbers 10 to 13 and the contingency manifest 20, so no key comes twice.
// Both the signed lot and the resulting status are checked.
TEST_F(MdfeSimTest, EveryModeIsAuthorisedAndFitsTheLayout) {
  long long n = 10;
  for (mr::Modal modal : {mr::Modal::Rodoviario, mr::Modal::Aereo, mr::Modal::Aquaviario, mr::Modal::Ferroviario}) {
    mr::Manifesto m = manifesto(n++, modal);
    std::string signed_;
    std::string r = autorizar(m, &signed_);
    EXPECT_EQ(protStat(r), "100") << mr::modalCode(modal) << ": " << r;
    EXPECT_EQ(validate(signed_, "enviMDFe_v3.00.xsd"), "") << mr::modalCode(modal);
    // The supplement stands between infMDFe and the signature, which covers infMDFe alone.
    EXPECT_TRUE(has(signed_, "</infMDFe><infMDFeSupl><qrCodMDFe>")) << signed_;
    EXPECT_TRUE(has(signed_, "</infMDFeSupl><Signature")) << signed_;
  }
  // In contingency the QR text carries the key's signature, which the stand-in verifies.
  mr::Manifesto m = manifesto(20);
  // The emission type is set before autorizar, because the key, the manifest text and the signed
  // QR query are all worked out from m inside it.
  m.tpEmis = "2";
  std::string r = autorizar(m);
  EXPECT_EQ(protStat(r), "100") << r;
}

// Each request carries one defect and is otherwise in order, so the code returned can be traced to
// the check meant. An authorised manifest then gets the faulty events.
TEST_F(MdfeSimTest, TheAuthoritysChecksRejectBadRequests) {
  struct Case {
    const char* what;
    // A function and not a finished text, so that the loop can give each case a manifest with a
    // fresh number and the certificate is swapped only while that case is being built.
    std::function<std::string(mr::Manifesto)> signedLot;
    const char* cStat;
    bool atSend;  // refused with the lot, or in the receipt answer
  };
  // The replacement happens before signing, so the signature fits the altered text and only the
  // content is wrong. The tampered case does the reverse and replaces after lote has signed. If
  // the text sought is not in the manifest, nothing changes and the case fails.
  auto withText = [this](mr::Manifesto m, const std::string& from, const std::string& to) {
    return assinarLote("1", mr::comSuplemento(fb::replaceAll(mr::mdfe(m), from, to), qr(m)));
  };
  const Case cases[] = {
      {"main schema", [&](mr::Manifesto m) { return withText(m, "<verProc>fiscobot 1.0</verProc>", ""); }, "215", true},
      {"issued in the future",
       [&](mr::Manifesto m) { return withText(m, "<dhEmi>2024-01-15T10:30:00-03:00</dhEmi>", "<dhEmi>" + futuro() + "</dhEmi>"); },
       "212", false},
      {"mode schema", [&](mr::Manifesto m) { return withText(m, "<tara>8000</tara>", "<tara>X</tara>"); }, "215", true},
      {"tampered", [&](mr::Manifesto m) { return fb::replaceAll(lote(m), "<vCarga>10000.00", "<vCarga>10.00"); }, "297",
       false},
      {"foreign certificate",
       [&](mr::Manifesto m) {
         // The other certificate is in use only while signing. The company's is put back before
         // returning, so the sending and the cases that follow run under it.
         useCertificate(testpki::kNomeOutra);
         std::string s = lote(m);
         useCertificate(testpki::kNomeEmpresa);
         return s;
       },
       "213", false},
      {"check digit",
       [&](mr::Manifesto m) {
         std::string k = mr::accessKey(m);
         // The last of the 44 digits is moved on by one, wrapping round: 7 becomes 8 and 9 becomes
         // 0. It therefore always differs from the right one.
         std::string bad = k.substr(0, 43) + std::to_string((k[43] - '0' + 1) % 10);
         // The Id, cDV and the QR text all get the altered key. If one kept the old digit, the
         // request would have a second defect besides the check digit.
         std::string x = fb::replaceAll(mr::mdfe(m), "MDFe" + k, "MDFe" + bad);
         x = fb::replaceAll(x, "<cDV>" + k.substr(43) + "</cDV>", "<cDV>" + bad.substr(43) + "</cDV>");
         return assinarLote("1", mr::comSuplemento(x, qr(m, bad)));
       },
       "253", false},
      {"QR text of another key",
       [&](mr::Manifesto m) {
         mr::Manifesto other = m;
         // In the loop this case gets manifest 36, so the QR text names the key of 136 while the
         // lot holds 36.
         other.nMDF += 100;
         return assinarLote("1", mr::comSuplemento(mr::mdfe(m), qr(m, mr::accessKey(other))));
       },
       "464", false},
      {"contingency QR signature of another key",
       [&](mr::Manifesto m) {
         m.tpEmis = "2";
         // The query names the manifest's own key and only the signature belongs to another, that
         // of 999. This separates 465 from the 464 of the case before.
         std::string wrong = mr::qrCode(mdfeServers.readString("SP", "MDFeConsultaQrCode"), mr::accessKey(m), "2",
                                        karst.AssinarQrCode(key(999)));
         return assinarLote("1", mr::comSuplemento(mr::mdfe(m), wrong));
       },
       "465", false},
  };
  long long n = 30;
  for (const auto& c : cases) {
    std::string sent = enviar(c.signedLot(manifesto(n++)));
    // Schema errors are answered at the send and leave no receipt to ask for. The other defects
    // pass the send and show up as the manifest's status in the protocol.
    std::string r = c.atSend ? sent : consultarRecibo(tag(sent, "nRec"));
    std::string got = c.atSend ? stat(r) : protStat(r);
    EXPECT_EQ(got, c.cStat) << c.what << ": " << r;
    if (c.atSend) {
      EXPECT_EQ(tag(sent, "nRec"), "") << c.what;
    }
  }

  // Events: a detail that breaks its schema, an Id that is not the event's, a foreign
  // certificate, a wrong check digit, a manifest the stand-in never authorised, a wrong protocol.
  std::string nProt = tag(autorizar(manifesto(50)), "nProt");
  // The manifest is authorised and its protocol known, so the event cases start from a request
  // that would succeed but for the one thing each of them alters.
  std::string k = key(50);
  std::string badKey = k.substr(0, 43) + std::to_string((k[43] - '0' + 1) % 10);
  struct EventCase {
    const char* what;
    std::function<std::string()> signedEvent;
    const char* cStat;
  };
  // In the first case the defect is sequence 0, in the second a date written 16/01/2024. The wrong
  // Id ends in 07 while the event says sequence 1.
  const EventCase events[] = {
      {"main schema", [&] { return assinarEvento("110111", k, 0, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe)); }, "215"},
      {"detail schema", [&] { return assinarEvento("110112", k, 1, fb::formatMessage(mr::kDetEncerramento, nProt, "16/01/2024", "33", "3304557")); }, "215"},
      {"detail of another type", [&] { return assinarEvento("110111", k, 1, detInclusao(nProt)); }, "215"},
      {"wrong Id", [&] { return assinarEvento("110111", k, 1, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe), "ID110111" + k + "07"); }, "502"},
      {"foreign certificate",
       [&] {
         useCertificate(testpki::kNomeOutra);
         std::string s = assinarEvento("110111", k, 1, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe));
         useCertificate(testpki::kNomeEmpresa);
         return s;
       },
       "213"},
      {"check digit", [&] { return assinarEvento("110111", badKey, 1, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe)); }, "236"},
      {"unknown manifest", [&] { return assinarEvento("110111", key(51), 1, fb::formatMessage(mr::kDetCancelamento, nProt, kJustMdfe)); }, "217"},
      {"another protocol", [&] { return assinarEvento("110111", k, 1, fb::formatMessage(mr::kDetCancelamento, "135240000000001", kJustMdfe)); }, "222"},
  };
  for (const auto& e : events) {
    std::string r = enviarEvento(e.signedEvent());
    EXPECT_EQ(stat(r), e.cStat) << e.what << ": " << r;
    EXPECT_EQ(tag(r, "nProt"), "") << e.what;
  }
  // Sequence 1 is still free here. Had one of the refused cancellations been recorded, this would
  // be answered 631 or 218.
  EXPECT_EQ(stat(cancelar(k, 1, nProt)), "135") << "none of the refused events counted";
}

TEST_F(MdfeSimTest, ScenariosDriveEveryBranch) {
  // Rejections at the send, at the receipt (the lot's own status and the manifest's), and the
  // digest that differs from the one sent.
  scenario("[nNF:60]\nservico=mdfe-envio\nretorno=108\n[nNF:61]\nresultado=539\nmotivo=Rejeição de teste\n"
           "[nNF:62]\ndigval=AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n[nNF:63]\nservico=mdfe-recibo\nretorno=999\n");
  // In the scenario, retorno sets the status of the answer itself and resultado that of the
  // manifest. With servico the section applies to one service: 60 fails at the send, 63 only at
  // the receipt.
  std::string sent = enviar(lote(manifesto(60)));
  EXPECT_EQ(stat(sent), "108") << sent;
  EXPECT_EQ(tag(sent, "nRec"), "");
  EXPECT_EQ(validate(sent, "retEnviMDFe_v3.00.xsd"), "");
  std::string r = autorizar(manifesto(61));
  EXPECT_TRUE(has(r, "<cStat>539</cStat><xMotivo>Rejeição de teste</xMotivo>")) << r;
  std::string signed_;
  r = autorizar(manifesto(62), &signed_);
  // The status stays 100 although the digest is foreign, so only a comparison with the DigestValue
  // sent reveals the difference.
  EXPECT_EQ(protStat(r), "100") << r;
  EXPECT_EQ(tag(r, "digVal"), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_NE(tag(r, "digVal"), tag(signed_, "DigestValue"));
  EXPECT_EQ(validate(r, "retConsReciMDFe_v3.00.xsd"), "");
  r = autorizar(manifesto(63));
  EXPECT_EQ(stat(r), "999") << r;
  EXPECT_EQ(validate(r, "retConsReciMDFe_v3.00.xsd"), "");

  // The event codes the robot tells apart.
  struct EventCase {
    long long n;
    const char* tp;  // 110111 cancellation, 110112 closing, 110115 inclusion
    const char* resultado;
  };
  const EventCase events[] = {
      {70, "110111", "101"}, {71, "110111", "135"}, {72, "110112", "132"}, {73, "110112", "136"},
      {74, "110115", "136"}, {75, "110112", "577"},
  };
  std::string text;
  // For manifest 70 this adds a section with servico=mdfe-evento and resultado=101. Because the
  // service is named, the authorisation of the same number in the loop below runs normally.
  for (const auto& e : events) text += "[nNF:" + std::to_string(e.n) + "]\nservico=mdfe-evento\nresultado=" + e.resultado + "\n";
  scenario(text);
  std::map<long long, std::string> prots;
  for (const auto& e : events) {
    // The protocol numbers are kept beyond the loop for the follow-up events.
    std::string nProt = prots[e.n] = tag(autorizar(manifesto(e.n)), "nProt");
    std::string ev = std::string(e.tp) == "110111"   ? cancelar(key(e.n), 1, nProt)
                     : std::string(e.tp) == "110112" ? encerrar(key(e.n), 1, nProt)
                                                     : incluir(key(e.n), 1, nProt);
    EXPECT_EQ(stat(ev), e.resultado) << ev;
    EXPECT_EQ(validate(ev, "retEventoMDFe_v3.00.xsd"), "") << ev;
    bool registered = std::string(e.resultado) != "577";
    // A protocol number must be present exactly when the event was registered, which among these
    // codes excludes 577 alone.
    EXPECT_EQ(tag(ev, "nProt").empty(), !registered) << ev;
  }
  // A cancellation answered 101 counts as done, a closing answered 132 too; a rejected closing
  // does not.
  scenario("");
  // With the scenario emptied, the answers depend on what the loop left behind. All three use
  // sequence 2: 70 counts as cancelled, 72 as closed, and 75 is still open and can be closed.
  EXPECT_EQ(stat(encerrar(key(70), 2, prots[70])), "218");
  EXPECT_EQ(stat(cancelar(key(72), 2, prots[72])), "609");
  EXPECT_EQ(stat(encerrar(key(75), 2, prots[75])), "135");

  // Transport: HTTP 503, a SOAP fault, an answer past the client's time-out.
  scenario("[servico:mdfe-recibo]\nhttp=503\nvezes=1\n[servico:mdfe-evento]\nfalha=soap\n[servico:mdfe-envio]\natraso=1500\nvezes=1\n");
  try {
    consultarRecibo("351000000000001");
    // Reached only if no exception was thrown, which is itself a failure of the test.
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_TRUE(has(e.what(), "Service Unavailable (503)")) << e.what();
  }
  EXPECT_THROW(cancelar(key(71), 2, "135240000000001"), EKarstError);
  karst.HttpSettings().TimeOut = 400;
  // The lot is signed once and kept, because the same text is sent again after the time-out. The
  // client waits 400 ms while the answer is held for 1500 ms.
  signed_ = lote(manifesto(80));
  try {
    enviar(signed_);
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_TRUE(has(e.what(), "Tempo de espera esgotado (400 ms)")) << e.what();
  }
  // The count is the number of lots sent in this test: 60 to 63, 70 to 75 and now 80. Any lot
  // added above must raise it.
  waitForAnswers("enviMDFe", 11);  // the ten lots above, then this one
  karst.HttpSettings().TimeOut = 0;
  // The delay was limited to one request by vezes=1, so this send is answered at once with a new
  // receipt. The protocol reports the duplicate.
  r = consultarRecibo(tag(enviar(signed_), "nRec"));
  EXPECT_EQ(protStat(r), "204") << "the timed-out lot was received: " << r;
}

TEST_F(MdfeSimTest, SetUpFilesPointBothComponentsHere) {
  for (const char* name : {"mdfeServidoresHom.ini", "mdfeServidoresProd.ini"}) {
    fb::IniFile ini(sim->serversDir() / name);
    for (const char* uf : authsim::kUfs)
      for (const char* k : {"MDFeRecepcao", "MDFeRetRecepcao", "MDFeRecepcaoEvento", "MDFeConsulta", "MDFeConsultaQrCode"})
        EXPECT_TRUE(fb::startsWith(ini.readString(uf, k), sim->baseUrl() + "/ws/")) << name << " " << uf << " " << k;
  }
  for (const char* name : {"cleServidoresHom.ini", "cleServidoresProd.ini"}) {
    fb::IniFile ini(sim->serversDir() / name);
    for (const char* uf : authsim::kUfs)
      EXPECT_TRUE(fb::startsWith(ini.readString(uf, "CleCadastro"), sim->baseUrl() + "/ws/")) << name << " " << uf;
  }

  // The refresh archives unpack through the layer, their check line naming the portal
  // addresses the stand-in was started with.
  authsim::SimOptions defaults;
  for (const char* which : {"Prod", "Hom"}) {
    fs::path target = tmp / "baixados" / ("mdfeServidores" + std::string(which) + ".ini");
    fs::create_directories(target.parent_path());
    karst.BaixarArquivo(sim->baseUrl() + "/ini-servidores/mdfe/mdfeServidores" + which + ".zip", target.string());
    std::string portal = std::string(which) == "Prod" ? defaults.portalMdfeProducao : defaults.portalMdfeHomologacao;
    // The line breaks on both sides make this match a whole line, so a longer address that merely
    // begins the same would not pass.
    EXPECT_TRUE(has(fb::readFile(target), "\r\nendereco=" + portal + "\r\n")) << which;
    // Both archives are compared with the homologation file read in SetUp, so production and
    // homologation have to lead to the same address.
    EXPECT_EQ(fb::IniFile(target).readString("SP", "MDFeRecepcao"), mdfeServers.readString("SP", "MDFeRecepcao"));
  }

  std::string help;
  {
    FILE* p = popen((std::string(FISCO_BINARY_DIR) + "/tools/authority-sim/authority-sim --help").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) help.append(buf, n);
    // The output has been read to its end before closing, and zero means the program ended
    // normally with exit code 0.
    EXPECT_EQ(pclose(p), 0);
  }
  for (const char* part : {"MDF-e: leiaute 3.00", "CL-e: o serviço CleCadastro", "--portal-mdfe-producao", "mdfe-evento",
                           "cle-cadastro", "digval=", "forma="})
    EXPECT_TRUE(has(help, part)) << part;

  // Started with other portal addresses, its archives name those instead.
  sim->stop();
  authsim::SimOptions o;
  // The new instance works in the same folder as the first, which is why that one is stopped
  // beforehand.
  o.dir = tmp / "sim";
  o.schemasDir = FISCO_SCHEMAS_DIR;
  o.portalMdfeProducao = "https://outro.exemplo/mdfe";
  sim = std::make_unique<authsim::AuthoritySim>(o);
  sim->start();
  fs::path target = tmp / "baixados" / "outro.ini";
  // The base address is asked for again, since sim now points to a new instance.
  karst.BaixarArquivo(sim->baseUrl() + "/ini-servidores/mdfe/mdfeServidoresProd.zip", target.string());
  std::string text = fb::readFile(target);
  EXPECT_TRUE(has(text, "endereco=https://outro.exemplo/mdfe\r\n")) << text;
  EXPECT_FALSE(has(text, "endereco=" + defaults.portalMdfeProducao));
}
