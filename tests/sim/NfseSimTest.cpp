// The stand-in's NFS-e services, file server and print service, driven over TLS with the test
// CA's certificates: ABRASF 1.00 and 2.x requests built from the schemas and signed through the
// outside-server layer, SOAP 1.1 as the NFS-e component speaks it.
#include "tests/sim/SimFixture.h"

#include <map>
#include <thread>
#include <curl/curl.h>
#include <minizip/unzip.h>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/xml/SchemaCache.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstError.h"
#include "platform/server/ZipArchive.h"
#include "tests/sim/NFSeRequests.h"
#include "tools/authority-sim/NfseServices.h"

namespace fs = std::filesystem;
namespace nr = nfserequests;
using fb::platform::TqbkNFSeKarstX;

namespace {

const std::string kCnpj = testpki::kCnpjEmpresa;

// Returns the text of the first element with this name, but it matches only an opening tag without
// prefix or attributes. An empty result can therefore mean an absent element, an empty one or one
// written differently. If the closing tag is missing, the length computed from npos makes substr
// run to the end of the text.
std::string tagText(const std::string& xml, const std::string& name) {
  auto a = xml.find("<" + name + ">");
  if (a == std::string::npos) return {};
  // The 2 stands for the two angle brackets: for "Codigo" the text starts 8 characters after the
  // tag does.
  a += name.size() + 2;
  return xml.substr(a, xml.find("</" + name + ">", a) - a);
}
// The search goes on one character after each hit, so overlapping matches count too. Callers look
// for "<CompNfse>" with its closing bracket and for "<InfNfse" without one, because the latter
// also has to match when attributes follow the name.
int count(const std::string& s, const std::string& needle) {
  int n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// What the archive's directory says of one entry; nothing is unpacked to fill it. The mode keeps
// the file type bits as well as the permissions, and the size is the uncompressed size the archive
// declares.
struct Entry {
  std::string name;
  unsigned mode = 0;
  std::uint64_t size = 0;
};
// The entries of an archive as written in it.
std::vector<Entry> zipEntries(const std::string& bytes, const fs::path& scratch) {
  // minizip opens the archive by path here, so the bytes go to disk first. The same scratch name
  // is overwritten by each call, which does no harm because the returned entries own their names.
  fs::path file = scratch / "lista.zip";
  fb::writeFileAtomic(file, bytes);
  std::vector<Entry> out;
  unzFile z = unzOpen64(file.c_str());
  // Bytes that do not open as an archive give an empty list and no error. The fixture checks then
  // fail on at(0), which throws.
  if (!z) return out;
  // The walk ends at the first code other than UNZ_OK, be it the regular end of the list or an
  // error, so a damaged directory yields the entries read up to there.
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[512] = {};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Archives made on Unix keep the file mode in the upper 16 bits of the external attributes.
    // For example, 0xA1FF0000 shifted by 16 gives 0xA1FF, octal 0120777, a symbolic link.
    out.push_back({name, static_cast<unsigned>(info.external_fa >> 16), info.uncompressed_size});
  }
  unzClose(z);
  return out;
}

}  // namespace

// Fixture for the tests against the NFS-e services. Its helpers form a chain: signedLot1 builds
// and signs a message, call1 or call2 puts it in an envelope and posts it, message takes the
// answer out of the reply, and tagText, count and invalid judge that answer. The chain shares
// nkarst, so a setting changed by one step holds for the next ones too.
class NfseSimTest : public SimTest {
 protected:
  // The base SetUp must come first, because the servers file is read from the directory that sim
  // names. A derived fixture that wants other options sets them in its constructor, before this
  // runs.
  void SetUp() override {
    SimTest::SetUp();
    nfseServers = fb::IniFile(sim->serversDir() / "nfseServidoresHom.ini");
    useNfseCertificate(testpki::kNomeEmpresa);
  }
  // The signature and the connection take their certificates from separate settings. Both are
  // changed together so that the signer and the caller are the same company. The choice stays
  // until the next call, so a test that switches has to switch back.
  void useNfseCertificate(const std::string& name) {
    nkarst.SignerSettings().NomeCertificado = name;
    nkarst.HttpSettings().NomeCertificado = name;
  }

  // Signs the element of that name whose id attribute holds the id.
  std::string sign(const std::string& xml, const std::string& element, const std::string& id,
                   const std::string& idTag = "Id") {
    // These settings stay in nkarst after the call, so both are written every time. That also
    // undoes the "Body" and "wsu:Id" left by the WS-Security test.
    nkarst.SignerSettings().ElementoAssinar = element;
    nkarst.SignerSettings().AtributoId = idTag;
    // The result is put inside an envelope or a larger document, and XML allows a declaration only
    // at the very start of a document.
    return nr::withoutDeclaration(nkarst.AssinarXml(xml, id));
  }
  // A 1.00 lot of the RPS, each RPS signed and then the lot.
  std::string signedLot1(const std::vector<nr::Rps>& rps, const std::string& numeroLote) {
    // The whole lot is assembled before the first signature, so every RPS is signed in the place
    // where it will be sent. The count passed to lote1 comes from the list and so agrees with the
    // number of RPS; the S06 check builds its lot by hand to break that.
    std::string list;
    for (const auto& r : rps) list += nr::rps1(r);
    std::string lot = nr::lote1(kCnpj, numeroLote, list, static_cast<int>(rps.size()));
    for (const auto& r : rps) lot = sign(lot, "InfRps", nr::rpsId(r));
    // The lot is signed last because its digest covers the RPS signatures inside it. Signing it
    // earlier would leave a digest that the later RPS signatures make wrong. The id is "lote" plus
    // the number, "lote10" for lot 10.
    return sign(lot, "LoteRps", "lote" + numeroLote);
  }
  nr::Rps rps(long long n, const std::string& serie = "A") {
    nr::Rps r;
    r.prestador = kCnpj;
    r.numero = n;
    r.serie = serie;
    return r;
  }

  // The key is the name of an entry in the servers file, such as NFSeCancelarNfse, and not always
  // the name of the SOAP operation. Taking the address from that file means the tests call what a
  // client configured by it would call.
  std::string url(const std::string& city, const std::string& key) { return nfseServers.readString(city, key); }
  // Posts the envelope as the NFS-e component does and returns the whole reply.
  std::string post(const std::string& address, const std::string& envelope, const std::string& action = "x") {
    return nkarst.ChamarServico(address, envelope, action, "", "");
  }
  // The message inside the result element: escaped text, CDATA or nested XML.
  static std::string message(const std::string& reply, const std::string& resultTag) {
    // An answer that is already nested XML is returned unchanged. Escaped text and CDATA are
    // wrapped in an x element and parsed, so the parser undoes either form: "&lt;a/&gt;" comes
    // back as "<a/>". If the result element is missing, the inner text is empty and so is the
    // message.
    std::string inner = nkarstInner(reply, resultTag);
    if (!fb::startsWith(inner, "<") || fb::startsWith(inner, "<![CDATA[")) {
      auto d = fb::xml::Document::parse("<x>" + inner + "</x>");
      return d.root().text();
    }
    return inner;
  }
  // Gives the raw content of the result element, still escaped or in CDATA, for tests that check
  // the form itself. Unlike tagText it looks for the last closing tag, so an element of the same
  // name inside the message does not cut the content short.
  static std::string nkarstInner(const std::string& reply, const std::string& tag) {
    auto a = reply.find("<" + tag + ">");
    if (a == std::string::npos) return {};
    a += tag.size() + 2;
    return reply.substr(a, reply.rfind("</" + tag + ">") - a);
  }
  std::string call1(const std::string& key, const std::string& op, const std::string& msg,
                    nr::Form form = nr::Form::Bare) {
    // The result element is named after the operation, for example RecepcionarLoteRpsResult. The
    // key and the operation are separate parameters because they differ: the key NFSeCancelarNfse
    // goes with the operation CancelarNfse.
    return message(post(url("SIMABRASFSP", key), nr::envelope1(op, msg, form)), op + "Result");
  }
  std::string call2(const std::string& city, const std::string& key, const std::string& op, const std::string& msg,
                    const std::string& versao = "2.02") {
    // In the 2.x services the answer sits in outputXML whatever the operation, so only the
    // envelope depends on op. The city is a parameter here because each 2.x layout has a city of
    // its own.
    return message(post(url(city, key), nr::envelope2(op, versao, msg)), "outputXML");
  }
  // The first schema error of an answer, or empty.
  std::string invalid(const std::string& msg, const std::string& version) {
    // The keys are the layout versions the tests name. A version without an entry makes at()
    // throw, so a wrong version fails the test instead of passing unchecked.
    static const std::map<std::string, std::string> files = {{"1.00", "1.00/nfse.xsd"},
                                                             {"2.01", "2.01/nfse v201.xsd"},
                                                             {"2.02", "2.02/nfse v202.xsd"},
                                                             {"2.03", "2.03/nfse_v203.xsd"},
                                                             {"2.04", "2.04/nfse_v204.xsd"}};
    auto schema =
        fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse" / "ABRASF" / files.at(version));
    auto errors = schema->validate(fb::xml::Document::parse(msg));
    // Empty means valid. The tests compare the result with "", so a failure prints the schema's
    // own message along with the answer.
    return errors.empty() ? std::string() : errors.front().message;
  }
  // A download from the stand-in's file server. Its bound holds on a loaded machine: the stand-in
  // writes its largest fixture (600 MiB inside) on the first request for it.
  fb::platform::HttpResponse get(const std::string& path) {
    // The path is appended as it stands, so callers write the query and the percent-escapes
    // themselves. No client certificate is set: the downloads are asked for without one.
    fb::platform::HttpRequest r;
    r.url = sim->baseUrl() + path;
    r.method = "GET";
    r.timeoutMs = static_cast<int>(std::chrono::milliseconds(kEsperaCarga).count());
    return fb::platform::httpPerform(r);
  }
  // Sends a lot and reads it back as the situation and lot queries give it.
  std::string sendLot1(const std::vector<nr::Rps>& list, const std::string& numeroLote) {
    // Returns the protocol that later queries need. The checks are EXPECT because googletest's
    // ASSERT macros return without a value and cannot be used in a function returning a string.
    // After a refusal the caller goes on with an empty protocol, and a test that cannot do that
    // asserts on it.
    std::string reply = call1("NFSeRecepcionarLoteRps", "RecepcionarLoteRps", signedLot1(list, numeroLote));
    EXPECT_EQ(invalid(reply, "1.00"), "") << reply;
    EXPECT_NE(tagText(reply, "Protocolo"), "") << reply;
    return tagText(reply, "Protocolo");
  }

  fb::IniFile nfseServers;
  // The client under all the calls. Its signer and HTTP settings persist within a test, but
  // googletest builds a new fixture object for each test, so they do not reach the next one.
  TqbkNFSeKarstX nkarst;
};

TEST_F(NfseSimTest, Abrasf1LotFromProtocolToCancellation) {
  // With processando=1 exactly one situation query finds the lot pending: the first answers 2 and
  // the second 4. An extra query placed between them would use up the pending answer.
  scenario("[servico:nfse-envio]\nprocessando=1\n");
  std::string protocolo = sendLot1({rps(1), rps(2)}, "10");
  ASSERT_FALSE(protocolo.empty());

  // Situation 2 while the lot is pending, then 4; each answer in another envelope form.
  std::string s1 = call1("NFSeConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps", nr::situacao1(kCnpj, protocolo),
                         nr::Form::Xml);
  std::string s2 = call1("NFSeConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps", nr::situacao1(kCnpj, protocolo),
                         nr::Form::Escaped);
  EXPECT_EQ(tagText(s1, "Situacao"), "2") << s1;
  EXPECT_EQ(tagText(s2, "Situacao"), "4") << s2;
  EXPECT_EQ(tagText(s2, "NumeroLote"), "10");

  std::string lote = call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, protocolo), nr::Form::CData);
  EXPECT_EQ(invalid(lote, "1.00"), "") << lote;
  EXPECT_EQ(count(lote, "<CompNfse>"), 2) << lote;
  // The issued NFS-e is signed by the municipality and carries its RPS.
  auto checks = nkarst.VerificarAssinatura(lote);
  // The size is asserted first because the loop over an empty list would pass without checking
  // anything. Two NFS-e give two signatures.
  ASSERT_EQ(checks.size(), 2u);
  for (const auto& c : checks) EXPECT_TRUE(c.valid) << c.reason;
  EXPECT_NE(lote.find("<Numero>2</Numero><Serie>A</Serie>"), std::string::npos);

  std::string porRps = call1("NFSeConsultarNfsePorRps", "ConsultarNfsePorRps", nr::consultaRps1(rps(2)));
  EXPECT_EQ(invalid(porRps, "1.00"), "") << porRps;
  // The text is cut at InfNfse so that the first Numero found is the one of the NFS-e and not of
  // something before it. If the answer holds no InfNfse, find returns npos and substr throws,
  // which ends the test there.
  std::string numero = tagText(porRps.substr(porRps.find("<InfNfse")), "Numero");
  ASSERT_FALSE(numero.empty());
  EXPECT_FALSE(tagText(porRps, "CodigoVerificacao").empty());

  std::string porNumero = call1("NFSeConsultarNfse", "ConsultarNfse", nr::consultaNfse1(kCnpj, numero));
  EXPECT_EQ(invalid(porNumero, "1.00"), "") << porNumero;
  EXPECT_EQ(count(porNumero, "<CompNfse>"), 1);

  // The id passed here must equal the one cancelar1 writes into the request, "Cancelamento_" plus
  // the NFS-e number, as the signer finds the element by it.
  std::string pedido = sign(nr::cancelar1(kCnpj, numero), "InfPedidoCancelamento", "Cancelamento_" + numero);
  std::string canc = call1("NFSeCancelarNfse", "CancelarNfse", pedido, nr::Form::Xml);
  EXPECT_EQ(invalid(canc, "1.00"), "") << canc;
  EXPECT_NE(canc.find("<Confirmacao"), std::string::npos) << canc;
  EXPECT_FALSE(tagText(canc, "DataHoraCancelamento").empty());

  std::string depois = call1("NFSeConsultarNfse", "ConsultarNfse", nr::consultaNfse1(kCnpj, numero));
  EXPECT_EQ(invalid(depois, "1.00"), "") << depois;
  // A cancelled NFS-e is still returned by the query and now carries its cancellation, so a client
  // learns of it here and not from a missing note.
  EXPECT_NE(depois.find("<NfseCancelamento"), std::string::npos) << depois;
  // A second cancellation of the same NFS-e is refused.
  std::string again = call1("NFSeCancelarNfse", "CancelarNfse", pedido);
  EXPECT_EQ(tagText(again, "Codigo"), "S09") << again;
}

TEST_F(NfseSimTest, Abrasf1RefusalsHaveTheirCodes) {
  // Issues RPS 1 in advance. The last part of the test sends the same number and series again in
  // lot 6 and expects S05, so this line has to stay even though its protocol is not used.
  sendLot1({rps(1)}, "1");
  std::string good = signedLot1({rps(5)}, "2");
  // The value is changed after signing, and 900.00 is as good an amount as 100.00 for the schema.
  // Only the digest can give the change away, hence S02.
  std::string tampered = fb::replaceAll(good, "<ValorServicos>100.00", "<ValorServicos>900.00");
  // This change also comes after signing and so breaks the signature too, yet the expected code is
  // S01. The case thereby fixes the order of the checks: the schema is looked at before the
  // signatures.
  std::string badSchema = fb::replaceAll(good, "<NaturezaOperacao>1<", "<NaturezaOperacao>9<");
  // The lot carries a sound signature and only the RPS inside has none, so S03 speaks of the
  // missing one and not of a bad one.
  std::string unsignedRps = sign(nr::lote1(kCnpj, "3", nr::rps1(rps(6)), 1), "LoteRps", "lote3");
  struct Case {
    const char* what;
    std::string lot;
    std::string code;
  } cases[] = {
      {"tampered signature", tampered, "S02"},
      {"schema failure", badSchema, "S01"},
      {"unsigned RPS where the city wants it signed", unsignedRps, "S03"},
  };
  for (const auto& c : cases) {
    std::string reply = call1("NFSeRecepcionarLoteRps", "RecepcionarLoteRps", c.lot);
    // A refusal must still be a valid 1.00 answer, with its code in place of a protocol. A client
    // can then read both outcomes with the same schema.
    EXPECT_EQ(invalid(reply, "1.00"), "") << c.what;
    EXPECT_EQ(tagText(reply, "Codigo"), c.code) << c.what << ": " << reply;
    EXPECT_EQ(tagText(reply, "Protocolo"), "") << c.what;
  }
  // QuantidadeRps must count the RPS (the lot itself is fine otherwise).
  std::string lot = nr::lote1(kCnpj, "4", nr::rps1(rps(7)), 2);
  lot = sign(sign(lot, "InfRps", nr::rpsId(rps(7))), "LoteRps", "lote4");
  EXPECT_EQ(tagText(call1("NFSeRecepcionarLoteRps", "RecepcionarLoteRps", lot), "Codigo"), "S06");

  // A foreign certificate: the other company signs and connects for our CNPJ.
  useNfseCertificate(testpki::kNomeOutra);
  std::string foreign = call1("NFSeRecepcionarLoteRps", "RecepcionarLoteRps", signedLot1({rps(8)}, "5"));
  EXPECT_EQ(tagText(foreign, "Codigo"), "S04") << foreign;
  // Without this switch back the next lot would be signed and sent by the other company and stop
  // at S04, before the repeated RPS is noticed.
  useNfseCertificate(testpki::kNomeEmpresa);

  // An RPS already issued: the lot is received, its processing refuses that RPS.
  std::string protocolo = sendLot1({rps(1)}, "6");
  std::string lote = call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, protocolo));
  EXPECT_EQ(invalid(lote, "1.00"), "") << lote;
  // The repeated RPS is not refused on reception, where sendLot1 still gets a protocol. The error
  // waits for the lot query, which lists it in the element meant for messages of the lot.
  EXPECT_NE(lote.find("<ListaMensagemRetornoLote>"), std::string::npos) << lote;
  EXPECT_EQ(tagText(lote, "Codigo"), "S05");
  // Protocol 999 was given to no lot in this test, so the query answers S07 instead of an empty
  // list.
  EXPECT_EQ(tagText(call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, "999")), "Codigo"), "S07");
}

// One road through the 2.x services, run for each 2.x layout the stand-in serves.
struct Layout2 {
  // The section of the servers file to call; each layout version has a test city of its own.
  const char* city;
  // The municipality code written into the RPS. It is changed together with the city, as the two
  // belong to the same test municipality.
  const char* ibge;
  // The layout version, used for the RPS, the lot and the envelope and also as a key of the schema
  // table in invalid(), so it must be one of the versions listed there.
  const char* versao;
};
class NfseSim2xTest : public NfseSimTest, public ::testing::WithParamInterface<Layout2> {};

// The steps build on one another: the lot issues RPS 1, GerarNfse RPS 2, the synchronous lot RPS 3
// and 4, and the substitution RPS 5. The page counts further down rest on exactly these five
// NFS-e, the replaced one included, so a step added or removed changes them.
TEST_P(NfseSim2xTest, LotGerarSyncSubstitutionAndPagedQueries) {
  const std::string city = GetParam().city, ibge = GetParam().ibge, v = GetParam().versao;
  auto call2 = [&](const std::string& c, const std::string& key, const std::string& op, const std::string& msg) {
    // The lambda hides the fixture's call2 to fix the version under test, so the call has to name
    // the class to reach the real one. Without this the default "2.02" would be sent for the other
    // layouts.
    return NfseSimTest::call2(c, key, op, msg, v);
  };
  auto signedRps = [&](const nr::Rps& r) {
    // The declaration signed inside its Rps element, as the lot and GerarNfse carry it.
    std::string doc = "<X xmlns=\"" + nr::NS2 + "\">" + nr::rps2(r, ibge, v) + "</X>";
    // The X element only lends the declaration the 2.x namespace it will have in the final
    // message, so that the signature is made with that namespace in scope.
    std::string s = sign(doc, "InfDeclaracaoPrestacaoServico", nr::rpsId(r));
    // The cut runs from the first Rps tag to the closing X tag and works on the text itself.
    // Parsing and writing the XML again could alter what was signed.
    return s.substr(s.find("<Rps>"), s.rfind("</X>") - s.find("<Rps>"));
  };
  // The root tells the two kinds of lot apart, EnviarLoteRpsEnvio for the one queried later and
  // EnviarLoteRpsSincronoEnvio for the one answered at once. The signing order is that of
  // signedLot1, each declaration first and the lot around them last.
  auto lot = [&](const std::string& root, const std::vector<nr::Rps>& list, const std::string& numero) {
    std::string body;
    for (const auto& r : list) body += nr::rps2(r, ibge, v);
    std::string l = nr::lote2(root, v, kCnpj, numero, body, static_cast<int>(list.size()));
    for (const auto& r : list) l = sign(l, "InfDeclaracaoPrestacaoServico", nr::rpsId(r));
    return sign(l, "LoteRps", "lote" + numero);
  };

  std::string env = call2(city, "NFSeRecepcionarLoteRps", "RecepcionarLoteRps", lot("EnviarLoteRpsEnvio", {rps(1)}, "1"));
  EXPECT_EQ(invalid(env, v), "") << env;
  std::string lote = call2(city, "NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote2(kCnpj, tagText(env, "Protocolo")));
  EXPECT_EQ(invalid(lote, v), "") << lote;
  // No scenario holds the lot back here, so the first query already finds it processed.
  EXPECT_EQ(tagText(lote, "Situacao"), "4");
  EXPECT_EQ(count(lote, "<CompNfse>"), 1);

  std::string gerada = call2(city, "GerarNfse", "GerarNfse", nr::gerar2(signedRps(rps(2))));
  EXPECT_EQ(invalid(gerada, v), "") << gerada;
  // Kept for the substitution, which must name this NFS-e as the one to cancel.
  std::string numeroGerada = tagText(gerada.substr(gerada.find("<InfNfse")), "Numero");
  EXPECT_FALSE(numeroGerada.empty()) << gerada;

  std::string sinc = call2(city, "RecepcionarLoteRpsSincrono", "RecepcionarLoteRpsSincrono",
                           lot("EnviarLoteRpsSincronoEnvio", {rps(3), rps(4)}, "2"));
  EXPECT_EQ(invalid(sinc, v), "") << sinc;
  EXPECT_EQ(count(sinc, "<CompNfse>"), 2) << sinc;

  // The substitution cancels the NFS-e of GerarNfse and issues the one of RPS 5 in its place.
  std::string pedido = sign("<X xmlns=\"" + nr::NS2 + "\">" + nr::pedido2(kCnpj, numeroGerada, ibge) + "</X>",
                            "InfPedidoCancelamento", "C1");
  // The signed request is taken out of its helper element as signedRps does it. The substitution
  // message is then this Pedido followed by the signed RPS of the new NFS-e.
  pedido = pedido.substr(pedido.find("<Pedido>"), pedido.rfind("</X>") - pedido.find("<Pedido>"));
  std::string sub = call2(city, "SubstituirNfse", "SubstituirNfse", nr::substituir2(pedido + signedRps(rps(5))));
  EXPECT_EQ(invalid(sub, v), "") << sub;
  EXPECT_NE(sub.find("<NfseSubstituida>"), std::string::npos) << sub;
  EXPECT_NE(sub.find("<NfseCancelamento"), std::string::npos);
  // The number must be the one GerarNfse gave. Finding the element alone would not show that the
  // right NFS-e was replaced.
  EXPECT_NE(sub.find("<NfseSubstituida>" + numeroGerada + "</NfseSubstituida>"), std::string::npos) << sub;

  // Five NFS-e issued; pages of two.
  scenario("[servico:nfse-prestado]\ntamanhopagina=2\n[servico:nfse-tomado]\ntamanhopagina=2\n");
  std::string p1 = call2(city, "ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestado", nr::prestado2(kCnpj, 1));
  std::string p3 = call2(city, "ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestado", nr::prestado2(kCnpj, 3));
  EXPECT_EQ(invalid(p1, v), "") << p1;
  EXPECT_EQ(invalid(p3, v), "") << p3;
  // Up to 2.03 an optional ProximaPagina; from 2.04 on always a Pagina (the last page gives itself).
  const bool pagina = v >= "2.04";
  const std::string next = pagina ? "Pagina" : "ProximaPagina";
  // Five NFS-e in pages of two make three pages: two on page 1, two on page 2 and one on page 3.
  EXPECT_EQ(count(p1, "<CompNfse>"), 2);
  EXPECT_EQ(tagText(p1, next), "2");
  EXPECT_EQ(count(p3, "<CompNfse>"), 1);
  // In 2.02 and 2.03 the last page has no ProximaPagina, which tagText reports as empty. In 2.04
  // it names itself, so a client there must stop when Pagina equals the page it asked for.
  EXPECT_EQ(tagText(p3, next), pagina ? "3" : "");

  // The services taken, asked by the taker with its own certificate.
  useNfseCertificate(testpki::kNomeOutra);
  std::string t1 = call2(city, "ConsultarNfseServicoTomado", "ConsultarNfseServicoTomado", nr::tomado2(testpki::kCnpjOutra, 1, v));
  EXPECT_EQ(invalid(t1, v), "") << t1;
  EXPECT_EQ(count(t1, "<CompNfse>"), 2);
  // The page size is set for each service in its own scenario section, so this result shows that
  // the setting for services taken works as well.
  EXPECT_EQ(tagText(t1, next), "2");

  // The competence period and the intermediary narrow the services rendered.
  useNfseCertificate(testpki::kNomeEmpresa);
  const std::string intermediario = "55666777000188";
  // RPS 6 alone has a June 2023 competence and an intermediary. Each filter below can therefore be
  // expected to give exactly one NFS-e or none.
  nr::Rps seis = rps(6);
  seis.competencia = "2023-06-10";
  seis.intermediario = intermediario;
  std::string s6 = call2(city, "GerarNfse", "GerarNfse", nr::gerar2(signedRps(seis)));
  EXPECT_NE(s6.find("<InfNfse"), std::string::npos) << s6;
  std::string porCompetencia =
      call2(city, "ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestado",
            nr::prestado2(kCnpj, 1, "<PeriodoCompetencia><DataInicial>2023-06-01</DataInicial>"
                                    "<DataFinal>2023-06-30</DataFinal></PeriodoCompetencia>"));
  EXPECT_EQ(invalid(porCompetencia, v), "") << porCompetencia;
  EXPECT_EQ(count(porCompetencia, "<CompNfse>"), 1);
  std::string porIntermediario = call2(
      city, "ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestado",
      nr::prestado2(kCnpj, 1, "<NumeroNfse>6</NumeroNfse><Intermediario>" + nr::cpfCnpj(intermediario) + "</Intermediario>"));
  EXPECT_EQ(count(porIntermediario, "<CompNfse>"), 1) << porIntermediario;
  std::string outroIntermediario = call2(
      city, "ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestado",
      nr::prestado2(kCnpj, 1, "<NumeroNfse>5</NumeroNfse><Intermediario>" + nr::cpfCnpj(intermediario) + "</Intermediario>"));
  // NFS-e 5 exists but does not have this intermediary, so the answer is empty. The filters must
  // all hold at once; one that ignored the intermediary would return the note.
  EXPECT_EQ(count(outroIntermediario, "<CompNfse>"), 0) << outroIntermediario;
}

// The last argument names each run from the characters 0, 2 and 3 of the version, so "2.02"
// becomes "v202". The point has to go because googletest allows only letters, digits and
// underscores in these names.
INSTANTIATE_TEST_SUITE_P(Layouts, NfseSim2xTest,
                         ::testing::Values(Layout2{"SIMABRASF22SP", "9999902", "2.02"},
                                           Layout2{"SIMABRASF23SP", "9999904", "2.03"},
                                           Layout2{"SIMABRASF24SP", "9999905", "2.04"}),
                         [](const auto& info) { return std::string("v") + info.param.versao[0] + info.param.versao[2] +
                                                       info.param.versao[3]; });

// The 2.01 test city takes unsigned RPS with a lower-case "id" and skips the schema check.
TEST_F(NfseSimTest, Abrasf21TakesUnsignedRpsAndAnswersInCData) {
  const std::string city = "SIMABRASF21SP", ibge = "9999903";
  auto unsignedLot = [&](const std::vector<nr::Rps>& list) {
    std::string body;
    // Each RPS is copied, since the loop changes its id attribute and the caller's list is const.
    for (auto r : list) {
      r.idTag = "id";
      body += nr::rps2(r, ibge);
    }
    return nr::lote2("EnviarLoteRpsSincronoEnvio", "2.01", kCnpj, "7", body, static_cast<int>(list.size()));
  };
  // The raw reply is kept because message() would remove the CDATA section that the next check
  // looks for.
  std::string raw = post(url(city, "RecepcionarLoteRpsSincrono"), nr::envelope2("RecepcionarLoteRpsSincrono", "2.01",
                                                                               unsignedLot({rps(1)})));
  EXPECT_NE(raw.find("<outputXML><![CDATA[<EnviarLoteRpsSincronoResposta"), std::string::npos) << raw;
  std::string one = message(raw, "outputXML");
  // Valid but for the city's own "id", which the NFS-e carries back in its declaration.
  EXPECT_EQ(invalid(fb::replaceAll(one, " id=\"", " Id=\""), "2.01"), "") << one;
  EXPECT_EQ(count(one, "<CompNfse>"), 1);
  // The 2.01 reply holds one NFS-e: a lot of two is answered as all converted, without numbers.
  std::string two = call2(city, "RecepcionarLoteRpsSincrono", "RecepcionarLoteRpsSincrono", unsignedLot({rps(2), rps(3)}), "2.01");
  EXPECT_EQ(invalid(two, "2.01"), "") << two;
  EXPECT_NE(two.find("Todos os RPS do arquivo foram convertidos em NFS-e com sucesso."), std::string::npos) << two;
  // The answer to two RPS gives only the success text, so a client has to ask for the numbers
  // separately.
  EXPECT_EQ(count(two, "<InfNfse"), 0);
}

TEST_F(NfseSimTest, ScenarioReplyForms) {
  auto send = [&](const std::string& cenario, long long n) {
    // The number n serves both as RPS number and as lot number. Every call that should be
    // processed normally needs a new one, because an RPS already issued is refused at processing.
    return post(url("SIMABRASFSP", "NFSeRecepcionarLoteRps"),
                nr::envelope1("RecepcionarLoteRps", signedLot1({rps(n)}, std::to_string(n)), nr::Form::Bare),
                "RecepcionarLoteRps" + cenario);
  };
  // "ns4": every element of the message under that prefix, still valid.
  scenario("[servico:nfse-envio]\nprefixo=ns4\nresposta=aninhado\n");
  std::string ns4 = send("", 1);
  EXPECT_NE(ns4.find("<RecepcionarLoteRpsResult><ns4:EnviarLoteRpsResposta xmlns:ns4="), std::string::npos) << ns4;
  EXPECT_EQ(invalid(nkarstInner(ns4, "RecepcionarLoteRpsResult"), "1.00"), "");

  // The three result-element forms.
  for (const char* form : {"escapado", "cdata", "aninhado"}) {
    scenario(std::string("[servico:nfse-envio]\nresposta=") + form + "\n");
    // The first letter of the form gives each round its own number: 'e' gives 2 + 4 = 6, 'c' gives
    // 4 and 'a' gives 2. None of them is the 1 already used above.
    std::string r = send("", 2 + (form[0] - 'a'));
    std::string inner = nkarstInner(r, "RecepcionarLoteRpsResult");
    std::string expected = std::string(form) == "escapado" ? "&lt;EnviarLoteRpsResposta"
                           : std::string(form) == "cdata"  ? "<![CDATA[<EnviarLoteRpsResposta"
                                                           : "<EnviarLoteRpsResposta";
    EXPECT_TRUE(fb::startsWith(inner, expected)) << form << ": " << r;
    EXPECT_EQ(invalid(message(r, "RecepcionarLoteRpsResult"), "1.00"), "") << form;
  }

  // Carriage-return references, protocol "0", chosen errors at processing.
  scenario("[servico:nfse-envio]\nquebras=1\nprotocolo=0\nerros=E4,A02\n");
  std::string cr = message(send("", 40), "RecepcionarLoteRpsResult");
  EXPECT_NE(cr.find(">&#xD;<"), std::string::npos) << cr;
  // tagText returns the characters between the tags as written, so the references are removed
  // first and cannot end up next to the value.
  EXPECT_EQ(tagText(fb::replaceAll(cr, "&#xD;", ""), "Protocolo"), "0");
  // The scenario is cleared before the queries, yet E4 and A02 still come back. They were tied to
  // the lot when it was received, which is why its situation is 3 and not 4.
  scenario("");
  std::string sit = call1("NFSeConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps", nr::situacao1(kCnpj, "0"));
  EXPECT_EQ(tagText(sit, "Situacao"), "3") << sit;
  std::string lote = call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, "0"));
  EXPECT_NE(lote.find("<Codigo>E4</Codigo>"), std::string::npos) << lote;
  EXPECT_NE(lote.find("<Codigo>A02</Codigo>"), std::string::npos) << lote;

  // A bare InfNfse in place of CompNfse.
  std::string protocolo = sendLot1({rps(41)}, "41");
  // The lot was sent before this scenario was set, so its NFS-e is issued normally and only the
  // way the lot query presents it changes.
  scenario("[servico:nfse-lote]\nsemcompnfse=1\n");
  std::string bare = call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, protocolo));
  EXPECT_EQ(count(bare, "<CompNfse>"), 0) << bare;
  EXPECT_EQ(count(bare, "<InfNfse"), 1) << bare;

  // HTTP 503 with an HTML body raises; a SOAP fault: the NFS-e dialect hands its body back.
  scenario("[cidade:SIMABRASFSP]\nhttp=503\nvezes=1\n");
  // A try block is used because the text matters as well: the message must contain "(503)",
  // whereas EXPECT_THROW checks only the type. ADD_FAILURE covers the case that nothing is thrown.
  try {
    send("", 50);
    ADD_FAILURE() << "an error page is no reply";
  } catch (const fb::platform::EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("(503)"), std::string::npos) << e.what();
  }
  // The section is chosen by the protocol found in the request, so only messages that carry this
  // protocol get the fault.
  scenario("[protocolo:" + protocolo + "]\nfalha=soap\n");
  std::string fault = post(url("SIMABRASFSP", "NFSeConsultarLoteRps"),
                           nr::envelope1("ConsultarLoteRps", nr::consultaLote1(kCnpj, protocolo), nr::Form::Bare));
  EXPECT_NE(fault.find("<faultstring>"), std::string::npos) << fault;

  // A refused cancellation.
  std::string porRps = call1("NFSeConsultarNfsePorRps", "ConsultarNfsePorRps", nr::consultaRps1(rps(41)));
  std::string numero = tagText(porRps.substr(porRps.find("<InfNfse")), "Numero");
  scenario("[servico:nfse-cancelamento]\nerros=S15\n");
  // The request is correctly signed and its NFS-e exists and is not cancelled, so S15 can come
  // only from the scenario.
  std::string canc = call1("NFSeCancelarNfse", "CancelarNfse",
                           sign(nr::cancelar1(kCnpj, numero), "InfPedidoCancelamento", "Cancelamento_" + numero));
  EXPECT_EQ(invalid(canc, "1.00"), "") << canc;
  EXPECT_EQ(tagText(canc, "Codigo"), "S15") << canc;
}

// A message alone in the body takes its operation from the action when the action names one of
// its operations; any other action is only logged.
// A scenario given in the X-Cenario header holds for that request alone; a delay outlasts the
// client's wait and the client reports it.
TEST_F(NfseSimTest, HeaderScenarioAndADelayPastTheClientsWait) {
  auto send = [&](const std::string& cenario, int timeoutMs, long long n) {
    // The request is put together by hand because post() has no parameter for an extra header or
    // for a timeout of its own.
    fb::platform::HttpRequest r;
    r.url = url("SIMABRASFSP", "NFSeRecepcionarLoteRps");
    r.body = nr::envelope1("RecepcionarLoteRps", signedLot1({rps(n)}, std::to_string(n)), nr::Form::Bare);
    r.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"RecepcionarLoteRps\""};
    if (!cenario.empty()) r.headers.push_back("X-Cenario: " + cenario);
    // The company's certificate has to be handed over explicitly, as httpPerform is called here
    // without the client that normally supplies it.
    r.clientCertificate = nkarst.ObterCredencial();
    r.timeoutMs = timeoutMs;
    return fb::platform::httpPerform(r);
  };
  auto unavailable = send("http=503", 0, 1);
  // httpPerform returns the 503 as a status with its body, while the component's own call raises
  // an error for such a reply. Running out of time does throw, as the next case shows.
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_NE(unavailable.body.find("Service Unavailable"), std::string::npos) << unavailable.body;
  // The answer is held for 2500 ms and the client waits 400 ms. The wide gap keeps the result
  // clear on a slow machine.
  EXPECT_THROW(send("atraso=2500", 400, 2), fb::platform::EKarstError);
  // Sent without the header, this request is answered normally, which proves that neither earlier
  // scenario stayed in force.
  auto taken = send("", 0, 3);
  EXPECT_EQ(taken.status, 200);
  EXPECT_NE(taken.body.find("Protocolo"), std::string::npos) << taken.body;
}

// A request is listed once its answer is made, before a delayed answer goes out: a test reading
// the requests right after its client gave up waiting finds it there, and in the order of arrival.
class NfseSimOrdemTest : public NfseSimTest {
 protected:
  NfseSimOrdemTest() { simOptions.logBodies = true; }
};

TEST_F(NfseSimOrdemTest, ADelayedRequestIsListedBeforeItsAnswerGoesOut) {
  auto send = [&](const std::string& cenario, int timeoutMs, long long n) {
    fb::platform::HttpRequest r;
    r.url = url("SIMABRASFSP", "NFSeRecepcionarLoteRps");
    r.body = nr::envelope1("RecepcionarLoteRps", signedLot1({rps(n)}, std::to_string(n)), nr::Form::Bare);
    r.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"RecepcionarLoteRps\""};
    if (!cenario.empty()) r.headers.push_back("X-Cenario: " + cenario);
    r.clientCertificate = nkarst.ObterCredencial();
    r.timeoutMs = timeoutMs;
    return fb::platform::httpPerform(r);
  };
  // The client gives up after 300 ms while the answer is held for 3000 ms, which leaves about 2.7
  // seconds in which the list must already show the request.
  EXPECT_THROW(send("atraso=3000", 300, 1), fb::platform::EKarstError);
  std::vector<authsim::NfseRequisicao> r = sim->nfseRequisicoes();
  // This has to be an ASSERT, since the lines after it index the first entry.
  ASSERT_EQ(r.size(), 1u) << "the delayed request is listed while its answer is held back";
  // The recorded header names are in lower case, so the header sent as X-Cenario is looked up as
  // x-cenario.
  EXPECT_EQ(r[0].cabecalhos.count("x-cenario"), 1u);
  EXPECT_NE(r[0].resposta.find("Protocolo"), std::string::npos) << r[0].resposta;
  EXPECT_EQ(send("", 0, 2).status, 200);
  r = sim->nfseRequisicoes();
  ASSERT_EQ(r.size(), 2u);
  // The delayed request keeps the first place and the later one, sent without the header, comes
  // second. The header tells the two apart.
  EXPECT_EQ(r[0].cabecalhos.count("x-cenario"), 1u);
  EXPECT_EQ(r[1].cabecalhos.count("x-cenario"), 0u);
  EXPECT_NE(r[1].resposta.find("Protocolo"), std::string::npos) << r[1].resposta;
}

TEST_F(NfseSimTest, BareMessageRepliesUnderTheOperationItsActionNames) {
  std::string lot = nr::envelope1("", signedLot1({rps(1)}, "1"), nr::Form::Bare);
  // Only the last part of the action, EnviarLoteRps, names an operation. The reply has to take its
  // element names from it, although other tests send the same lot as RecepcionarLoteRps.
  std::string byAction = post(url("SIMABRASFSP", "NFSe"), lot, "http://www.abrasf.org.br/EnviarLoteRps");
  EXPECT_NE(byAction.find("<EnviarLoteRpsResponse"), std::string::npos) << byAction;
  EXPECT_NE(message(byAction, "EnviarLoteRpsResult").find("<Protocolo>"), std::string::npos) << byAction;
  std::string other = post(url("SIMABRASFSP", "NFSe"), nr::envelope1("", signedLot1({rps(2)}, "2"), nr::Form::Bare),
                           "urn:qualquer#Outra");
  // "Outra" is no operation of the service, so the name is derived from the message, and a lot is
  // answered as RecepcionarLoteRps.
  EXPECT_NE(other.find("<RecepcionarLoteRpsResponse"), std::string::npos) << other;
}

// A request in ISO-8859-1 is read as such and answered in the same charset.
TEST_F(NfseSimTest, Latin1RequestGetsALatin1Answer) {
  // The two settings belong together: one is the charset declared in the header, the other the
  // encoding of the text that is sent. If only one were changed, the declaration and the bytes
  // would disagree.
  nkarst.HttpSettings().ContentType = "text/xml; charset=ISO-8859-1";
  nkarst.HttpSettings().CodificacaoTexto = "ISO-8859-1";
  nr::Rps r = rps(1);
  // Ç and Ã take one byte in ISO-8859-1 and two in UTF-8, so a wrong reading on either side would
  // garble the text compared at the end.
  r.discriminacao = "SERVIÇO DE MANUTENÇÃO";
  std::string protocolo = sendLot1({r}, "1");
  std::string lote = call1("NFSeConsultarLoteRps", "ConsultarLoteRps", nr::consultaLote1(kCnpj, protocolo));
  EXPECT_NE(lote.find("<Discriminacao>SERVIÇO DE MANUTENÇÃO</Discriminacao>"), std::string::npos) << lote;
}

TEST_F(NfseSimTest, ServersAndCityFilesNameTheTestCities) {
  fb::IniFile locais(sim->serversDir() / "nfseLocais.ini");
  EXPECT_EQ(locais.readString("LOCAIS", "SIMABRASFSP", ""), "9999901");
  EXPECT_EQ(locais.readString("SIMABRASFSP", "CollectionName", ""), "ABRASF");
  EXPECT_EQ(locais.readString("SIMABRASF22SP", "CollectionName", ""), "ABRASF22");
  EXPECT_EQ(locais.readString("SIMABRASF21SP", "CollectionName", ""), "Abrasf21");
  EXPECT_EQ(locais.readString("SIMABRASFSP", "SimVersao", "none"), "none") << "the stand-in's keys stay its own";
  for (const char* key : {"NFSe", "NFSeRecepcionarLoteRps", "NFSeCancelarNfse", "SoapURI"})
    EXPECT_FALSE(url("SIMABRASFSP", key).empty()) << key;
  for (const char* key : {"GerarNfse", "SubstituirNfse", "RecepcionarLoteRpsSincrono"})
    EXPECT_TRUE(fb::startsWith(url("SIMABRASF22SP", key), sim->baseUrl() + "/nfse/SIMABRASF22SP/2.02/")) << key;
  EXPECT_FALSE(url("DEMOABRASF22SP", "NFSe").empty());
}

TEST_F(NfseSimTest, FileServerPackagesSumsAndRefusals) {
  auto city = get("/nfse-arquivos/Esquemas/SIMABRASFSP.zip?versionId=null");
  ASSERT_EQ(city.status, 200);
  auto names = zipEntries(city.body, tmp.path());
  ASSERT_FALSE(names.empty());
  // The order in the list is that of the archive, so this also checks that the main schema is the
  // first entry.
  EXPECT_EQ(names.front().name, "nfse.xsd");
  // No city package for the 2.x city: 403 with "AccessDenied"; its collection has one.
  auto denied = get("/nfse-arquivos/Esquemas/SIMABRASF22SP.zip?versionId=null");
  EXPECT_EQ(denied.status, 403);
  EXPECT_NE(denied.body.find("AccessDenied"), std::string::npos);
  auto collection = get("/nfse-arquivos/Templates/ABRASF22.zip?versionId=null");
  EXPECT_EQ(collection.status, 200);
  // The encoded slashes keep the client from resolving the dots itself. Decoded, the path would
  // climb two levels, out of the served folder, and has to be refused.
  EXPECT_EQ(get("/nfse-arquivos/Esquemas/..%2F..%2Festado.zip").status, 403);

  auto locais = get("/nfse-arquivos/nfseLocais.zip");
  ASSERT_EQ(locais.status, 200);
  EXPECT_EQ(zipEntries(locais.body, tmp.path()).front().name, "nfseLocais.ini");

  // SHA256SUMS as sha256sum writes it, matching what is served.
  std::string sums = get("/nfse-arquivos/SHA256SUMS").body;
  // The digest is computed from the bytes downloaded above, so the check ties the published list
  // to what a client really receives.
  std::string line = fb::toHex(fb::sha256Raw(collection.body)) + "  Templates/ABRASF22.zip\n";
  EXPECT_NE(sums.find(line), std::string::npos) << sums;

  // Busy, and an archive that differs from its digest.
  scenario("[arquivo:Roteiro]\natualizando=1\n[arquivo:Templates/ABRASF22]\nadulterado=1\n");
  auto roteiro = get("/nfse-arquivos/Roteiro.zip?versionId=null");
  fs::path out = tmp.path() / "roteiro";
  fb::writeFileAtomic(tmp.path() / "r.zip", roteiro.body);
  fb::platform::extractZip(tmp.path() / "r.zip", out.string() + "/", fb::platform::currentZipLimits());
  // While the server is busy it still delivers a normal archive. A client learns of the state only
  // from the Atualizando element in the file inside.
  EXPECT_NE(fb::readFile(out / "Roteiro.xml").find("<Atualizando>1</Atualizando>"), std::string::npos);
  auto changed = get("/nfse-arquivos/Templates/ABRASF22.zip?versionId=null");
  // The list was fetched before the scenario was set, so it holds the digest of the unaltered
  // archive. The digest of the altered one must appear nowhere in it.
  EXPECT_EQ(sums.find(fb::toHex(fb::sha256Raw(changed.body))), std::string::npos);
}

TEST_F(NfseSimTest, MaliciousFixturesAreServedAsWritten) {
  // Each fixture has a check on the entries as listed. In the mode checks 0170000 masks the file
  // type, 0120000 means a symbolic link, and 0111 are the execute bits of owner, group and others.
  struct Case {
    const char* fixture;
    std::function<void(const std::vector<Entry>&)> check;
  } cases[] = {
      {"caminho-pai", [](auto& e) { EXPECT_EQ(e.at(0).name, "../fora-do-destino.txt"); }},
      {"caminho-absoluto", [](auto& e) { EXPECT_EQ(e.at(0).name, "/tmp/authsim-absoluto.txt"); }},
      {"link", [](auto& e) { EXPECT_EQ(e.at(0).mode & 0170000u, 0120000u); }},
      {"scripts-executavel", [](auto& e) { EXPECT_EQ(e.at(0).mode & 0111u, 0111u); }},
      {"scripts-estranho", [](auto& e) { EXPECT_EQ(e.at(0).name, "biblioteca.so"); }},
      {"entrada-grande", [](auto& e) { EXPECT_GT(e.at(0).size, fb::platform::ZipLimits{}.maxTotalBytes); }},
  };
  for (const auto& c : cases) {
    auto r = get(std::string("/nfse-arquivos/Maliciosos/") + c.fixture + ".zip");
    ASSERT_EQ(r.status, 200) << c.fixture;
    // The listing reads only the directory, so the oversized entry is judged by its declared size
    // and is not expanded here.
    c.check(zipEntries(r.body, tmp.path()));
    // The layer's unpacking refuses each of them.
    if (std::string(c.fixture) != "scripts-executavel" && std::string(c.fixture) != "scripts-estranho") {
      fb::writeFileAtomic(tmp.path() / "m.zip", r.body);
      EXPECT_THROW(fb::platform::extractZip(tmp.path() / "m.zip", (tmp.path() / "m").string() + "/",
                                            fb::platform::currentZipLimits()),
                   fb::platform::EKarstError)
          << c.fixture;
    }
  }
  // Texts that a reader must judge: a script leaving its base, a DOCTYPE, an include leaving the package.
  scenario("[arquivo:Roteiro]\nservir=Maliciosos/roteiro-fora\n");
  auto roteiro = get("/nfse-arquivos/Roteiro.zip?versionId=null");
  fb::writeFileAtomic(tmp.path() / "r.zip", roteiro.body);
  fb::platform::extractZip(tmp.path() / "r.zip", (tmp.path() / "r").string() + "/", fb::platform::currentZipLimits());
  // Unpacking succeeds here, as the entry names are ordinary and the path that leaves the base is
  // only text within the file. The test shows that this text reaches the reader unchanged.
  EXPECT_NE(fb::readFile(tmp.path() / "r" / "Roteiro.xml").find("<Pasta>../../../fora-da-base</Pasta>"), std::string::npos);
  for (const char* f : {"esquema-doctype", "esquema-include"}) {
    auto r = get(std::string("/nfse-arquivos/Maliciosos/") + f + ".zip");
    fb::writeFileAtomic(tmp.path() / "s.zip", r.body);
    // Each schema gets a folder of its own, since both packages hold a file named nfse.xsd.
    fs::path dest = tmp.path() / f;
    fb::platform::extractZip(tmp.path() / "s.zip", dest.string() + "/", fb::platform::currentZipLimits());
    std::string xsd = fb::readFile(dest / "nfse.xsd");
    EXPECT_TRUE(xsd.find("<!DOCTYPE") != std::string::npos || xsd.find("../../fora-do-pacote.xsd") != std::string::npos) << f;
  }
}

namespace {

// The status stays 0 when the transfer itself fails, which no HTTP reply has. In that case
// location and contentType stay empty as well.
struct CurlReply {
  long status = 0;
  std::string body, location, contentType;
};

// Used for the links because their tests need the redirect target and the content type. The body
// is sent only when post is true, so the default is a plain GET.
CurlReply curlGet(const std::string& url, const std::string& ca, const std::string& postBody = {}, bool post = false) {
  CurlReply out;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  // Redirects are not followed, so a 302 stays visible with its target and a target starting with
  // "file:" is reported and not opened.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (post) {
    // libcurl keeps only the pointer to this data. That is enough here because postBody lives
    // until the function returns, after the transfer has ended.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
  }
  // The plus sign turns the lambda into a plain function pointer, which a variadic function such
  // as curl_easy_setopt needs. Returning s * n reports all bytes as taken; any other number would
  // make libcurl abort.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    char* loc = nullptr;
    // The string belongs to the curl handle, so it is copied into the reply before the cleanup.
    // libcurl leaves the pointer null when there is no redirect.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) out.location = loc;
    char* ct = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) out.contentType = ct;
  }
  curl_easy_cleanup(h);
  return out;
}

}  // namespace

TEST_F(NfseSimTest, PrintServiceAndPrintLinks) {
  std::string ca = sim->caCertFile().string();
  scenario("[servico:nfse-impressao]\ntexto=Nota de teste número 42\n");
  auto pdf = curlGet(sim->baseUrl() + "/nfse-impressao", ca, "link=https://exemplo/nfse?id=1", true);
  EXPECT_EQ(pdf.status, 200);
  EXPECT_TRUE(fb::startsWith(pdf.body, "%PDF-1.4"));
  // The scenario text is UTF-8 and the PDF holds it as Windows-1252, so the expected text is
  // converted before the search. The parentheses are the delimiters of a PDF string.
  EXPECT_NE(pdf.body.find(fb::utf8ToWindows1252("(Nota de teste número 42)")), std::string::npos);
  // The cross-reference table points at the objects.
  std::size_t xref = std::stoul(pdf.body.substr(pdf.body.rfind("startxref\n") + 10));
  // The number after the last "startxref" and its line break, 10 characters in all, is a byte
  // offset into the file. Text of the wrong length or a changed object would move the table away
  // from it.
  EXPECT_EQ(pdf.body.compare(xref, 4, "xref"), 0);

  auto link = curlGet(sim->baseUrl() + "/nfse-links/pdf/Documento%20123", ca);
  EXPECT_EQ(link.status, 200);
  EXPECT_NE(link.body.find("(Documento 123)"), std::string::npos);
  auto moved = curlGet(sim->baseUrl() + "/nfse-links/redirecionar/Documento%20123", ca);
  EXPECT_EQ(moved.status, 302);
  // The redirect keeps the space as %20, while the PDF behind it shows the decoded name.
  EXPECT_EQ(moved.location, sim->baseUrl() + "/nfse-links/pdf/Documento%20123");
  auto file = curlGet(sim->baseUrl() + "/nfse-links/arquivo", ca);
  EXPECT_EQ(file.status, 302);
  EXPECT_TRUE(fb::startsWith(file.location, "file:")) << file.location;
  auto pagina = curlGet(sim->baseUrl() + "/nfse-links/pagina/Documento%20123", ca);
  EXPECT_EQ(pagina.status, 200);
  EXPECT_TRUE(fb::startsWith(pagina.contentType, "text/html")) << pagina.contentType;
  EXPECT_NE(pagina.body.find("href=\"" + sim->baseUrl() + "/nfse-links/pdf/Documento%20123\""), std::string::npos)
      << pagina.body;
  EXPECT_EQ(curlGet(sim->baseUrl() + "/nfse-links/ausente", ca).status, 404);
  EXPECT_EQ(curlGet(sim->baseUrl() + "/nfse-links/tamanho/12345", ca).body.size(), 12345u);
}

TEST_F(NfseSimTest, ReceivedNotesRequestsAreRecordedByteForByte) {
  // The mixed content is deliberate: a changed line end, a re-encoded letter or a trimmed text
  // would make the recorded file differ from the body.
  std::string body = "<Envelope>\r\n<Consulta>á</Consulta>\r\n</Envelope>";
  std::string reply = post(sim->baseUrl() + "/nfse-tomadas/BETHA", body);
  EXPECT_NE(reply.find("ListaMensagemRetorno"), std::string::npos) << reply;
  fs::path dir = tmp.path() / "sim" / "nfse" / "tomadas";
  // The file name is the last part of the address plus a four-digit number. The folder lies in the
  // test's own temporary directory, so the first request gets 0001.
  ASSERT_TRUE(fs::exists(dir / "BETHA-0001.txt"));
  EXPECT_EQ(fb::readFile(dir / "BETHA-0001.txt"), body);
}

// A value inside the request chooses its scenario: the section's selector finds it in the
// message also when the message travels escaped inside its operation element.
TEST_F(NfseSimTest, AValueInsideTheRequestChoosesItsScenario) {
  // seletor is an XPath that picks a text from the request, and the section "valor:" with that
  // text then applies, here with a fixed protocol. The path uses local-name() because the lot's
  // elements are in a namespace.
  scenario("[servico:nfse-envio]\nseletor=//*[local-name()='Discriminacao']\n[valor:SENHA ERRADA]\nprotocolo=777\n");
  auto send = [&](const std::string& discriminacao, long long n, nr::Form form) {
    nr::Rps r = rps(n);
    r.discriminacao = discriminacao;
    const std::string reply = call1("NFSeRecepcionarLoteRps", "RecepcionarLoteRps",
                                    signedLot1({r}, std::to_string(n)), form);
    return tagText(reply, "Protocolo");
  };
  EXPECT_EQ(send("SENHA ERRADA", 9101, nr::Form::Bare), "777");
  EXPECT_EQ(send("SENHA ERRADA", 9102, nr::Form::Escaped), "777");
  // The selector finds a text here too, but no section bears it, so the lot gets an ordinary
  // protocol. This shows that 777 came from the value and not from the service.
  const std::string outro = send("SERVICO DE TESTE", 9103, nr::Form::Bare);
  EXPECT_NE(outro, "777");
  EXPECT_NE(outro, "");
}

// Every signature a request carries is verified: the message's own ones and a WS-Security one
// in the envelope's header. One bad signature among several refuses the lot.
TEST_F(NfseSimTest, OneBadSignatureAmongSeveralRefusesTheRequest) {
  const std::string wsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
  const std::string wsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
  // The lot in the Body, the Body signed by its wsu:Id, the signature in the header's Security.
  auto wsSecurity = [&](const std::string& lot) {
    // The empty Security element is there from the start, because the signature's position is
    // given as an XPath that has to find it.
    const std::string env = "<soap:Envelope xmlns:soap=\"" + std::string(nr::kSoap11) + "\" xmlns:wsu=\"" + wsu +
                            "\"><soap:Header><wsse:Security xmlns:wsse=\"" + wsse +
                            "\"/></soap:Header><soap:Body wsu:Id=\"corpo\">" + lot + "</soap:Body></soap:Envelope>";
    nkarst.SignerSettings().ElementoAssinar = "Body";
    nkarst.SignerSettings().AtributoId = "wsu:Id";
    nkarst.SignerSettings().XPathAssinatura = "//*[local-name()='Security']";
    std::string signed_ = nkarst.AssinarXml(env, "corpo");
    // This must be cleared, as sign() sets the element and the id attribute but not this path.
    // Otherwise the next lot's signatures would be sent looking for a Security element the lot
    // does not have.
    nkarst.SignerSettings().XPathAssinatura.clear();
    return signed_;
  };
  auto send = [&](const std::string& envelope) {
    const std::string reply =
        message(post(url("SIMABRASFSP", "NFSeRecepcionarLoteRps"), envelope), "RecepcionarLoteRpsResult");
    const std::string code = tagText(reply, "Codigo");
    // One string stands for either outcome, the refusal code or "protocolo" with its number, so a
    // failed check shows which of the two came back.
    return code.empty() ? "protocolo " + tagText(reply, "Protocolo") : code;
  };
  // Each lot takes the numbers n and n + 1. The starting numbers 9201, 9211 and 9221 lie far
  // enough apart that no RPS is sent in two different lots.
  auto lote = [&](long long n) { return signedLot1({rps(n), rps(n + 1)}, std::to_string(n)); };

  // Four signatures, all sound: accepted.
  const std::string bom = wsSecurity(lote(9201));
  // Two RPS, the lot and the Body make four. The count proves that the accepted message really
  // carries all of them before the broken variants are tried.
  ASSERT_EQ(count(bom, "</Signature>"), 4) << bom;
  EXPECT_NE(send(bom).find("protocolo 2"), std::string::npos) << send(bom);

  // Only the lot's signature broken (it follows the lot, so the RPS signatures stay sound), the
  // header's signature made over the broken one.
  std::string loteQuebrado = lote(9211);
  // The last digest is the lot's own, as its signature comes after everything else. The 13 is the
  // length of "<DigestValue>", which leads to the first character of the value.
  const auto l = loteQuebrado.rfind("<DigestValue>") + 13;
  // Exchanging A and B always changes the digest and keeps it valid Base64, so the refusal is for
  // the signature and not for the schema.
  loteQuebrado[l] = loteQuebrado[l] == 'A' ? 'B' : 'A';
  EXPECT_EQ(send(wsSecurity(loteQuebrado)), "S02");

  // Only the header's signature broken: its digest no longer that of the Body.
  std::string cabecalho = wsSecurity(lote(9221));
  // The search starts at the Security element, so it finds the header's digest, which stands
  // before those of the lot in the Body.
  const auto d = cabecalho.find("<DigestValue>", cabecalho.find("Security")) + 13;
  cabecalho[d] = cabecalho[d] == 'A' ? 'B' : 'A';
  EXPECT_EQ(send(cabecalho), "S02");
}

// A route without SOAP: the message in a named element of an XML form or in a field of a
// URL-encoded form, the answer without envelope, and no signature verified nor required.
class NfseSimFormaTest : public NfseSimTest {
 protected:
  NfseSimFormaTest() {
    const fs::path dados = tmp / "nfse-dados";
    // The city is added to a copy, so the data folder in the source tree, which other tests read,
    // stays as it is.
    fs::copy(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse", dados, fs::copy_options::recursive);
    // The file is written anew as a whole, so its present content is read and put before the added
    // section. The other cities would be lost without it.
    fb::writeFileAtomic(dados / "cidades.ini",
                        fb::readFile(dados / "cidades.ini") +
                            "\n[SIMFORMASP]\nSimIBGE=9999941\nSimUF=SP\nSimVersao=1.00\nSimCarga=arquivo\n"
                            "SimResposta=corpo\nSimAssinaturas=0\nSimSoapURI=http://www.abrasf.org.br/\n"
                            "CollectionName=ABRASF\n");
    simOptions.nfseDataDir = dados;
  }
  fb::platform::HttpResponse send(const std::string& body, const std::string& contentType) {
    fb::platform::HttpRequest r;
    r.url = url("SIMFORMASP", "NFSeRecepcionarLoteRps");
    r.body = body;
    // No SOAPAction is sent; the route has to manage with the address and the content type.
    r.headers = {"Content-Type: " + contentType};
    r.clientCertificate = nkarst.ObterCredencial();
    return fb::platform::httpPerform(r);
  }
};

TEST_F(NfseSimFormaTest, MessagesOfNonSoapFormsAreTakenFromTheirNamedPayload) {
  auto unsignedLot = [&](long long n) {
    return nr::lote1(kCnpj, std::to_string(n), nr::rps1(rps(n)), 1);
  };
  auto urlEncoded = [](const std::string& v) {
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which
    // plain char can give for letters outside ASCII. All else is written as a percent sign and two
    // hex digits, so "<" becomes %3C.
    for (unsigned char ch : v) {
      if (std::isalnum(ch)) out += static_cast<char>(ch);
      else out += fb::formatMessage("%%%02X", static_cast<unsigned>(ch));
    }
    return out;
  };
  std::string brokenSignature = signedLot1({rps(9303)}, "9303");
  // The damage is the same that gives S02 on the SOAP route. Here it has to pass, because this
  // city verifies nothing.
  const auto d = brokenSignature.rfind("<DigestValue>") + 13;
  brokenSignature[d] = brokenSignature[d] == 'A' ? 'B' : 'A';
  // The message travels in three ways: as escaped text in the arquivo element, as an encoded field
  // of that name and as nested XML. The login sent beside it must not be mistaken for the message.
  const std::vector<std::pair<std::string, fb::platform::HttpResponse>> answers = {
      {"elemento com texto", send("<envio><login>x</login><arquivo>" + fb::xml::escapeText(unsignedLot(9301)) +
                                      "</arquivo></envio>",
                                  "text/xml; charset=utf-8")},
      {"campo de formulário", send("login=x&arquivo=" + urlEncoded(unsignedLot(9302)),
                                   "application/x-www-form-urlencoded")},
      {"assinatura quebrada numa rota que não verifica",
       send("<envio><arquivo>" + brokenSignature + "</arquivo></envio>", "text/xml; charset=utf-8")},
  };
  for (const auto& [nome, a] : answers) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(a.status, 200);
    const fb::xml::Document doc = fb::xml::Document::parse(a.body);
    // The answer itself is the root of the body. An envelope around it would make this name
    // differ.
    EXPECT_EQ(doc.root().localName(), "EnviarLoteRpsResposta") << a.body;
    EXPECT_NE(tagText(a.body, "Protocolo"), "") << a.body;
  }
}

// A canned reply is answered only by a plain name of the data folder's retornos/; any other name
// is a SOAP fault, and the lot is not processed.
TEST_F(NfseSimTest, CannedRepliesAnswerOnlyByAPlainNameOfTheirFolder) {
  // Every call sends the same lot 9401. This works only as long as none of the canned answers lets
  // the lot be processed, which the last check relies on.
  auto send = [&] {
    return post(url("SIMABRASFSP", "NFSeRecepcionarLoteRps"),
                nr::envelope1("RecepcionarLoteRps", signedLot1({rps(9401)}, "9401"), nr::Form::Bare));
  };
  scenario("[servico:nfse-envio]\nmensagem=COMUNS/nao-xml.txt\n");
  EXPECT_NE(message(send(), "RecepcionarLoteRpsResult").find("Serviço temporariamente indisponível"), std::string::npos);
  // The names cover a climb out of the folder, a climb hidden behind a valid subfolder, an
  // absolute path, a doubled slash, a missing file, a folder in place of a file and a detour that
  // ends at a file that exists.
  for (const char* nome : {"../cidades.ini", "COMUNS/../cidades.ini", "/etc/passwd", "COMUNS//etc/passwd",
                           "COMUNS/ausente.xml", "COMUNS", "../COMUNS/nao-xml.txt"}) {
    SCOPED_TRACE(nome);
    scenario(std::string("[servico:nfse-envio]\nmensagem=") + nome + "\n");
    const std::string r = send();
    EXPECT_NE(r.find("<faultstring>"), std::string::npos) << r;
    EXPECT_NE(r.find("resposta pronta"), std::string::npos) << r;
  }
  // The lot itself was never processed: sent now, it is taken.
  scenario("");
  EXPECT_NE(tagText(message(send(), "RecepcionarLoteRpsResult"), "Protocolo"), "");
}

namespace {

// A POST of that many bytes, announced by Content-Length and sent only after "100 Continue"; the
// answer's status.
long postGrande(const std::string& url, const std::string& ca, curl_off_t bytes) {
  // The handle sends a body that is never held in memory: only its length is fixed, and the read
  // callback makes the bytes when libcurl asks for them.
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, bytes);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, +[](char* p, size_t s, size_t n, void*) {
    std::fill(p, p + s * n, 'x');
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  // The header makes libcurl announce the request and wait before sending the body. The server can
  // then refuse it on the announced length alone.
  curl_slist* headers = curl_slist_append(nullptr, "Expect: 100-continue");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl waits only one second by default and then sends the body anyway. The longer wait gives
  // a loaded server time to answer first.
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 30000L);
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return status;
}

}  // namespace

TEST_F(NfseSimTest, TheRestRoutesAndThePrintServiceRefuseAnOversizedBody) {
  for (const char* rota : {"/nfse-rest/SIMABRASFSP/token", "/nfse-rest/SIMABRASFSP/notas", "/nfse-impressao"}) {
    SCOPED_TRACE(rota);
    // 40 MiB are 41,943,040 bytes. Each route has to answer 413; a failed transfer would give 0
    // and so cannot pass as a refusal.
    EXPECT_EQ(postGrande(sim->baseUrl() + rota, sim->caCertFile().string(), 40ll * 1024 * 1024), 413);
  }
}

// One parser reads the forms the stand-in records and takes messages from: url-encoded bodies and
// multipart/form-data, the latter read part by part up to its closing delimiter, never past a
// bound of fields.
TEST(NfseFormulario, UrlEncodedAndMultipartBodiesAreReadByOneParser) {
  using Campos = std::vector<std::pair<std::string, std::string>>;
  auto u = authsim::lerFormularioNfse("application/x-www-form-urlencoded; charset=utf-8",
                                      "a=1+2&b=%C3%A7%26&vazio=&sem&&c=%zz");
  EXPECT_TRUE(u.valido);
  // The plus sign becomes a space, and %C3%A7 are the two bytes of ç. %26 is decoded only after
  // the split, so it does not start a new field. The empty piece between the two ampersands is
  // dropped, a name without an equals sign gets an empty value, and "%zz" stays as written since
  // it is not hexadecimal.
  EXPECT_EQ(u.campos, (Campos{{"a", "1 2"}, {"b", "ç&"}, {"vazio", ""}, {"sem", ""}, {"c", "%zz"}}));
  EXPECT_EQ(u.valor("B"), "ç&") << "names without regard to case";
  EXPECT_EQ(u.valor(""), "1 2") << "an empty name: the first field";
  // A missing field has no value at all, which differs from "vazio", present with an empty one.
  EXPECT_FALSE(u.valor("d").has_value());

  // The text before the first delimiter and after the last one belongs to no part. The second part
  // holds a line starting with "--XY", one letter short of the delimiter, to catch a search that
  // stops too early.
  const std::string corpo =
      "preâmbulo\r\n--XYZ\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\nkit\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"xml\"; filename=\"n.xml\"\r\nContent-Type: text/xml\r\n\r\n"
      "<a>\r\n--XY</a>\r\n--XYZ--\r\nepílogo";
  // The boundary is quoted in the header but not in the body, so the parser must drop the quotes
  // before it looks for the delimiter.
  auto m = authsim::lerFormularioNfse("multipart/form-data; boundary=\"XYZ\"", corpo);
  EXPECT_TRUE(m.valido);
  ASSERT_EQ(m.partes.size(), 2u);
  EXPECT_EQ(m.partes[0].nome, "login");
  EXPECT_EQ(m.partes[0].arquivo, "");
  EXPECT_EQ(m.partes[0].conteudo, "kit");
  EXPECT_EQ(m.partes[1].nome, "xml");
  EXPECT_EQ(m.partes[1].arquivo, "n.xml");
  EXPECT_EQ(m.partes[1].tipo, "text/xml");
  EXPECT_EQ(m.partes[1].conteudo, "<a>\r\n--XY</a>") << "a line that only begins like the delimiter stays content";
  EXPECT_EQ(m.valor("XML"), "<a>\r\n--XY</a>");

  EXPECT_FALSE(authsim::lerFormularioNfse("multipart/form-data", corpo).valido) << "no boundary";
  EXPECT_FALSE(authsim::lerFormularioNfse("text/xml", "a=1").valido);
  const auto truncado =
      authsim::lerFormularioNfse("multipart/form-data; boundary=XYZ", "--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nsem fim");
  EXPECT_TRUE(truncado.partes.empty()) << "a part without its closing delimiter is not taken";
  std::string muitos;
  for (int i = 0; i < 5000; ++i) muitos += "a=1&";
  // Of the 5000 fields exactly the allowed number is kept: the parser stops taking fields at the
  // bound and still returns those it has read.
  EXPECT_EQ(authsim::lerFormularioNfse("application/x-www-form-urlencoded", muitos).campos.size(),
            authsim::kMaxCamposFormularioNfse);
}

// A city that checks what its municipal system published (SimPublicado): each message by the
// published file that declares its root. A 1.00 lot, valid by the national package, is refused
// where the published schemas declare other namespaces; a 2.02 lot is taken where they declare it.
class NfseSimPublicadoTest : public NfseSimTest {
 protected:
  NfseSimPublicadoTest() {
    // The three cities added below differ in what they publish: schemas with other namespaces than
    // the national 1.00 package, schemas that fit a 2.02 lot, and these same schemas together with
    // a service description.
    const fs::path dados = tmp / "nfse-dados";
    fs::copy(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse", dados, fs::copy_options::recursive);
    fb::writeFileAtomic(dados / "cidades.ini",
                        fb::readFile(dados / "cidades.ini") +
                            "\n[SIMPUBLICADOSP]\nSimIBGE=9999951\nSimUF=SP\nSimVersao=1.00\n"
                            "SimPublicado=nfse-provedores/GINFES/publicado\nSimSoapURI=http://www.abrasf.org.br/\n"
                            "CollectionName=ABRASF\n"
                            "\n[SIMPUBLICADO22SP]\nSimIBGE=9999952\nSimUF=SP\nSimVersao=2.02\n"
                            "SimPublicado=nfse-provedores/WebIss20/publicado\nSimSoapURI=http://nfse.abrasf.org.br\n"
                            "CollectionName=ABRASF22\nResultTag=outputXML\n"
                            "\n[SIMDESCRITOSP]\nSimIBGE=9999953\nSimUF=SP\nSimVersao=2.02\n"
                            "SimPublicado=nfse-provedores/WebIss20/publicado,nfse-provedores/COPLAN/wsdl/PRondonopolisMT-COPLAN.wsdl\n"
                            "SimSemOperacao=RecepcionarLoteRpsRequest\nSimCarga=nfseDadosMsg\nSimSoapURI=Tributario\n"
                            "CollectionName=ABRASF22\nResultTag=outputXML\n");
    simOptions.nfseDataDir = dados;
  }
  // Builds a signed 2.02 lot with one RPS for the city with the service description, whose code
  // 9999953 goes into the RPS. The declaration is signed first and the lot around it last.
  std::string lote2(int numero) {
    std::string lote = nr::lote2("EnviarLoteRpsEnvio", "2.02", kCnpj, std::to_string(numero),
                                 nr::rps2(rps(numero), "9999953"), 1);
    return sign(sign(lote, "InfDeclaracaoPrestacaoServico", nr::rpsId(rps(numero))), "LoteRps",
                "lote" + std::to_string(numero));
  }
};

TEST_F(NfseSimPublicadoTest, TheCityChecksTheMessageByWhatItsSystemPublished) {
  const std::string lote1 = signedLot1({rps(9501)}, "9501");
  // The same envelope goes to both cities, so the different answers can come only from what each
  // city checks against.
  const std::string envio = nr::envelope1("RecepcionarLoteRps", lote1, nr::Form::Bare);
  const std::string recusado = message(post(url("SIMPUBLICADOSP", "NFSeRecepcionarLoteRps"), envio), "RecepcionarLoteRpsResult");
  EXPECT_EQ(tagText(recusado, "Codigo"), "S01") << recusado;
  EXPECT_EQ(tagText(recusado, "Protocolo"), "");
  // The national city takes the same lot.
  EXPECT_NE(tagText(message(post(url("SIMABRASFSP", "NFSeRecepcionarLoteRps"), envio), "RecepcionarLoteRpsResult"),
                    "Protocolo"),
            "");

  std::string declaracao = nr::rps2(rps(9502), "9999952");
  std::string lote2 = nr::lote2("EnviarLoteRpsEnvio", "2.02", kCnpj, "9502", declaracao, 1);
  lote2 = sign(sign(lote2, "InfDeclaracaoPrestacaoServico", nr::rpsId(rps(9502))), "LoteRps", "lote9502");
  const std::string aceito = message(
      post(url("SIMPUBLICADO22SP", "NFSeRecepcionarLoteRps"), nr::envelope2("RecepcionarLoteRps", "2.02", lote2)), "outputXML");
  EXPECT_NE(tagText(aceito, "Protocolo"), "") << aceito;
}

// A city with a service description refuses a request whose body element no description has, in any
// namespace, unless the city names that element (SimSemOperacao: an operation it never described);
// the operation its description has goes through under the published action.
TEST_F(NfseSimPublicadoTest, ARequestOfNoPublishedOperationIsRefusedUnlessTheCityNamesIt) {
  // All three requests of this test go to this one address, so the element in the body and the
  // action decide their fate, not the route.
  const std::string endereco = url("SIMDESCRITOSP", "NFSeRecepcionarLoteRps");
  // The lot inside is sound and signed; only the element around it is wrong. The refusal must
  // therefore come from the comparison with the description.
  const std::string recusado = post(endereco, nr::envelope2("GerarNfse", "2.02", lote2(9503)));
  EXPECT_NE(recusado.find("Envelope fora da descrição publicada"), std::string::npos) << recusado;

  // The header message is a document of its own. It goes into the first of the two CDATA sections,
  // the lot into the second.
  const std::string cabecalho = "<cabecalho xmlns=\"" + nr::NS2 + "\" versao=\"2.02\"><versaoDados>2.02</versaoDados></cabecalho>";
  // This envelope is written by hand because its element names and their Tributario namespace
  // follow the service description, which envelope2 does not produce. CDATA lets the signed lot
  // travel as text, untouched by the envelope around it.
  const std::string publicado =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + nr::kSoap11 +
      "\"><soap:Body><t:nfse_web_service.RECEPCIONARLOTERPS xmlns:t=\"Tributario\"><t:Recepcionarloterpsrequest>"
      "<t:nfseCabecMsg><![CDATA[" + cabecalho + "]]></t:nfseCabecMsg><t:nfseDadosMsg><![CDATA[" + lote2(9504) +
      "]]></t:nfseDadosMsg></t:Recepcionarloterpsrequest></t:nfse_web_service.RECEPCIONARLOTERPS></soap:Body></soap:Envelope>";
  const std::string aceito = message(post(endereco, publicado, "Tributarioaction/ANFSE_WEB_SERVICE.RECEPCIONARLOTERPS"), "outputXML");
  EXPECT_NE(tagText(aceito, "Protocolo"), "") << aceito;

  // The body element that envelope2 writes is not in the description either, but SimSemOperacao
  // names it for this city, so the lot gets its protocol.
  const std::string nomeado = message(post(endereco, nr::envelope2("RecepcionarLoteRps", "2.02", lote2(9505))), "outputXML");
  EXPECT_NE(tagText(nomeado, "Protocolo"), "") << nomeado;
}

