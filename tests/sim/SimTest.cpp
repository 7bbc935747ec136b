#include "tests/sim/SimFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "platform/server/ZipArchive.h"
#include "tools/authority-sim/Scenarios.h"

namespace fs = std::filesystem;
using fb::platform::EKarstError;

namespace {
// One hour after the issue time in the sample notes, which is 2024-05-10T10:00:00-03:00, so an
// event never comes before the note it refers to.
const std::string kDhEvento = "2024-05-10T11:00:00-03:00";
}

// One long sequence in which each step uses what the earlier ones left behind: the receipt number,
// the protocol number and the registered events. Moving a step changes the codes expected after
// it. The replies are also validated against their schemas; validateReply returns an empty string
// when a reply is valid and the validation errors otherwise.
TEST_F(SimTest, TheRoadOfANoteWithItsEvents) {
  std::string st = status();
  EXPECT_NE(st.find("<cStat>107</cStat>"), std::string::npos) << st;
  EXPECT_EQ(validateReply(st, "retConsStatServ_v4.00.xsd"), "");

  // Makes the first two receipt queries for note 1 answer "in processing". It is written before
  // the note is sent, so it already applies when the batch arrives.
  scenario("[nNF:1]\nprocessando=2\n");
  std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  std::string signed_ = assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 1));
  std::string sent = enviar("0000001", signed_);
  // The comparison starts at the first character, so the extracted reply must begin with its root
  // element, with no SOAP wrapper or XML declaration before it.
  EXPECT_TRUE(fb::startsWith(sent, "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">")) << sent;
  EXPECT_NE(sent.find("<cStat>103</cStat>"), std::string::npos);
  std::string nRec = tag(sent, "nRec");
  EXPECT_EQ(nRec.size(), 15u);
  EXPECT_EQ(validateReply(sent, "retEnviNFe_v4.00.xsd"), "");

  // Two rounds because the scenario says processando=2; the third query, after the loop, gets the
  // final answer.
  for (int i = 0; i < 2; ++i) {
    std::string r = consultarRecibo(nRec);
    EXPECT_NE(r.find("<cStat>105</cStat>"), std::string::npos) << r;
    EXPECT_NE(r.find("<xMotivo>Lote em processamento</xMotivo>"), std::string::npos);
  }
  std::string done = consultarRecibo(nRec);
  EXPECT_NE(done.find("<cStat>104</cStat>"), std::string::npos) << done;
  // Matches raw text, so attribute order and the absence of white space between the two elements
  // count as well as the content.
  EXPECT_NE(done.find("<protNFe versao=\"4.00\"><infProt Id=\"ID"), std::string::npos);
  EXPECT_NE(done.find("<xMotivo>Autorizado o uso da NF-e</xMotivo>"), std::string::npos);
  EXPECT_EQ(tag(done, "chNFe"), key);
  EXPECT_EQ(tag(done, "digVal"), tag(signed_, "DigestValue")) << "digVal byte-equal to the DigestValue sent";
  EXPECT_EQ(validateReply(done, "retConsReciNFe_v4.00.xsd"), "");
  // Kept because the later query has to show the same protocol number and the cancellation has to
  // quote it.
  std::string nProt = tag(done, "nProt");
  EXPECT_EQ(nProt.size(), 15u);

  std::string sit = consultarNF(key);
  EXPECT_NE(sit.find("<cStat>100</cStat>"), std::string::npos) << sit;
  EXPECT_EQ(tag(sit, "nProt"), nProt);
  EXPECT_EQ(validateReply(sit, "retConsSitNFe_v4.00.xsd"), "");

  // Correction letter, then cancellation, then the recipient's manifest in the national section.
  std::string autor = "<CNPJ>" + std::string(testpki::kCnpjEmpresa) + "</CNPJ>";
  // eventoId joins "ID", the event type, the 44-digit key and the sequence in two digits, so this
  // Id ends in 01. The type, key and sequence appear again as fields of the event and have to
  // agree with the Id.
  std::string cce = enviarEvento(fb::formatMessage(nferequests::kEventoCCe, eventoId("110110", key, 1), "35", "2", autor, key,
                                                   kDhEvento, "1", "Corrige o endereco do destinatario"));
  // An event reply has two levels: 128 is the answer for the batch, 135 further down the answer
  // for the single event. Looking for 128 alone would not show that the event was registered.
  EXPECT_NE(cce.find("<cStat>128</cStat>"), std::string::npos) << cce;
  EXPECT_NE(cce.find("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb>"), std::string::npos);
  EXPECT_NE(cce.find("<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"), std::string::npos) << cce;
  EXPECT_EQ(validateReply(cce, "retEnvCCe_v1.00.xsd"), "");

  std::string canc = enviarEvento(fb::formatMessage(nferequests::kEventoCancelar, eventoId("110111", key, 1), "35", "2", autor,
                                                    key, kDhEvento, "110111", "1", nProt, "Cancelamento por erro de digitacao"));
  EXPECT_NE(canc.find("<cStat>135</cStat>"), std::string::npos) << canc;
  EXPECT_EQ(validateReply(canc, "retEnvEventoCancNFe_v1.00.xsd"), "");
  // The same query that gave 100 before the cancellation now gives 101 and lists the registered
  // events with the note.
  sit = consultarNF(key);
  EXPECT_NE(sit.find("<cStat>101</cStat>"), std::string::npos) << sit;
  EXPECT_NE(sit.find("<procEventoNFe versao=\"1.00\"><evento"), std::string::npos);
  EXPECT_EQ(validateReply(sit, "retConsSitNFe_v4.00.xsd"), "");
  // The same cancellation again, and a correction of a cancelled note.
  canc = enviarEvento(fb::formatMessage(nferequests::kEventoCancelar, eventoId("110111", key, 1), "35", "2", autor, key,
                                        kDhEvento, "110111", "1", nProt, "Cancelamento por erro de digitacao"));
  // Type, key and sequence are those of the cancellation already registered, so it is refused as a
  // duplicate event.
  EXPECT_NE(canc.find("<cStat>573</cStat>"), std::string::npos) << canc;
  // Uses sequence 2, as sequence 1 was registered above. That way the refusal comes from the note
  // being cancelled and not from a repeated event.
  cce = enviarEvento(fb::formatMessage(nferequests::kEventoCCe, eventoId("110110", key, 2), "35", "2", autor, key, kDhEvento,
                                       "2", "Corrige o endereco do destinatario"));
  EXPECT_NE(cce.find("<cStat>218</cStat>"), std::string::npos) << cce;

  // The justification element is cut out of the template before it is filled. Its %s goes with it,
  // so the argument list is one shorter than the full template takes. The last argument sends the
  // event to the address in section AN instead of SP.
  std::string man = enviarEvento(fb::formatMessage(fb::replaceAll(nferequests::kEventoManifestacaoCnpj, "<xJust>%s</xJust>", ""),
                                                   eventoId("210210", key, 1), "91", "2", testpki::kCnpjEmpresa, key, kDhEvento,
                                                   "210210", "1", "Ciencia da Operacao"),
                                 "AN");
  EXPECT_NE(man.find("<cStat>135</cStat>"), std::string::npos) << man;
  EXPECT_EQ(validateReply(man, "retEnvEvento_v1.00.xsd"), "");
}

// Number 30 is authorised first, to give the last of the three ranges an issued number to run
// into.
TEST_F(SimTest, VoidingARange) {
  autorizar(30);
  // Builds, signs and sends one request to void the numbers from ini to fin, and returns the reply
  // element.
  auto voidRange = [&](const std::string& ini, const std::string& fin) {
    // The Id pads the series to three digits and both numbers to nine, while the fields below
    // carry them plain. For 10 to 20 it ends in 001000000010000000020, against "1", "10" and "20"
    // in the fields.
    std::string id = "ID35" "24" + std::string(testpki::kCnpjEmpresa) + "55" "001" + fb::padLeft(ini, 9, '0') +
                     fb::padLeft(fin, 9, '0');
    std::string inf = fb::formatMessage(nferequests::kInfInut, id, "2", "35", "24",
                                        "<CNPJ>" + std::string(testpki::kCnpjEmpresa) + "</CNPJ>", "55", "1", ini, fin,
                                        "Numeracao pulada por falha no sistema");
    std::string doc = utils.PrepararXml(fb::formatMessage(nferequests::kAssinarInutilizacao, inf, ""));
    // Names the element to sign. The fixture's helpers leave it at infNFe or infEvento, and
    // autorizar ran just before, so it has to be set again here.
    karst.SignerSettings().ElementoAssinar = "infInut";
    std::string signed_ = nferequests::limparAssinatura(karst.AssinarXml(doc, id));
    return call("NfeInutilizacao4", nferequests::kPedidoInutilizarSoap, fb::formatMessage("%s", signed_),
                nferequests::N + "/wsdl/NFeInutilizacao4/nfeInutilizacaoNF", "retInutNFe");
  };
  // This range is accepted and stays voided, which is what the next request collides with.
  std::string r = voidRange("10", "20");
  EXPECT_NE(r.find("<cStat>102</cStat>"), std::string::npos) << r;
  EXPECT_EQ(tag(r, "nProt").size(), 15u);
  EXPECT_EQ(validateReply(r, "retInutNFe_v4.00.xsd"), "");
  // 15 to 25 shares 15 to 20 with the range voided above.
  EXPECT_NE(voidRange("15", "25").find("<cStat>256</cStat>"), std::string::npos) << "overlaps a voided range";
  EXPECT_NE(voidRange("29", "31").find("<cStat>241</cStat>"), std::string::npos) << "holds an issued number";
}

// An issue time later than the moment it arrives, beyond five minutes of clock difference, in any
// offset; what is no time is left to the schema.
TEST(SimChecks, AnIssueTimeLaterThanItsArrivalIsInTheFuture) {
  // Formats the moment that lies segundos from now as local time in the given offset, in minutes.
  // The offset is added to UTC before formatting: em(3600, -180) takes now plus one hour minus
  // three and labels it -03:00, which is still one hour ahead.
  auto em = [](long long segundos, int offset) {
    const fb::DateTime local = fb::DateTime::nowUtc().addSeconds(segundos + offset * 60LL);
    return fb::formatIsoWithOffset(local, offset);
  };
  // The cases stay well away from the five-minute limit, at two and ten minutes, so the moments
  // that pass between building the table and checking it cannot change a result.
  struct Caso {
    std::string dhEmi;
    bool futuro;
  } casos[] = {
      {em(3600, -180), true}, {em(10 * 60, -180), true}, {em(2 * 60, -180), false}, {em(-3600, -180), false},
      {em(3600, 0), true},    {em(-60, -120), false},     {"2024-05-10T10:00:00-03:00", false}, {"amanhã", false},
  };
  for (const auto& c : casos) EXPECT_EQ(authsim::emitidoNoFuturo(c.dhEmi), c.futuro) << c.dhEmi;
}

// Each note has a number of its own, so no refusal can come from a number used before. Faults in
// the signature, the key or the issue time come back through the receipt query; a schema fault
// comes back from the send itself.
TEST_F(SimTest, TheAuthoritysChecksRejectBadNotes) {
  // Tampered signature.
  std::string signed_ = assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 2));
  // The total is changed after signing. The note still fits the schema, so the batch gets a
  // receipt, but the digest no longer matches the content.
  std::string tampered = fb::replaceAll(signed_, "<vNF>100.00</vNF>", "<vNF>10.00</vNF>");
  std::string r = consultarRecibo(tag(enviar("0000002", tampered), "nRec"));
  EXPECT_NE(r.find("<cStat>297</cStat>"), std::string::npos) << r;

  // Signed by another company's certificate.
  useCertificate(testpki::kNomeOutra);
  signed_ = assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 3));
  // Switched back before sending, as useCertificate sets the signer and the connection together.
  // Only the signature is the other company's; the connection is the issuer's own.
  useCertificate(testpki::kNomeEmpresa);
  r = consultarRecibo(tag(enviar("0000003", signed_), "nRec"));
  EXPECT_NE(r.find("<cStat>213</cStat>"), std::string::npos) << r;

  // Wrong check digit of the access key (the note is otherwise sound and signed).
  std::string nfe = nfesample::nfe(testpki::kCnpjEmpresa, 4);
  std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, 4);
  // Replaces the 44th digit by the next one modulo 10, so 9 becomes 0 and the result always
  // differs from the right digit.
  std::string badKey = key.substr(0, 43) + std::to_string((key[43] - '0' + 1) % 10);
  // The Id and the cDV field are changed alike, and before signing. They agree with each other and
  // the signature holds, which leaves the check digit itself as the only thing to refuse.
  nfe = fb::replaceAll(nfe, "NFe" + key, "NFe" + badKey);
  nfe = fb::replaceAll(nfe, "<cDV>" + key.substr(43) + "</cDV>", "<cDV>" + badKey.substr(43) + "</cDV>");
  r = consultarRecibo(tag(enviar("0000004", assinarNota(nfe)), "nRec"));
  EXPECT_NE(r.find("<cStat>253</cStat>"), std::string::npos) << r;

  // Issued later than it arrives (a clock fault): refused as the authorities refuse it.
  nfe = fb::replaceAll(nfesample::nfe(testpki::kCnpjEmpresa, 7), "<dhEmi>2024-05-10T10:00:00-03:00</dhEmi>",
                       "<dhEmi>" + futuro() + "</dhEmi>");
  // futuro() gives a time one day ahead, far beyond the clock difference that is tolerated.
  r = consultarRecibo(tag(enviar("0000007", assinarNota(nfe)), "nRec"));
  EXPECT_NE(r.find("<cStat>703</cStat><xMotivo>Rejeição: Data-Hora de Emissão posterior ao horário de recebimento</xMotivo>"),
            std::string::npos) << r;

  // A note that breaks the schema: the batch is refused at once.
  nfe = fb::replaceAll(nfesample::nfe(testpki::kCnpjEmpresa, 5), "<natOp>VENDA DE MERCADORIA</natOp>", "");
  std::string sent = enviar("0000005", assinarNota(nfe));
  EXPECT_NE(sent.find("<cStat>225</cStat>"), std::string::npos) << sent;
  // A batch refused at once gets no receipt; tag returns an empty string when the element is not
  // in the reply.
  EXPECT_EQ(tag(sent, "nRec"), "");
  // A key that is not a key is a schema failure of the query, not a failure of the service.
  r = consultarNF(std::string(44, 'X'));
  EXPECT_NE(r.find("<cStat>215</cStat>"), std::string::npos) << r;

  // An unsigned event and an event by a foreign certificate.
  std::string authKey;
  autorizar(6, &authKey);
  // Not switched back this time: the event is signed and sent with the other company's
  // certificate, while its author field still names the issuer of note 6.
  useCertificate(testpki::kNomeOutra);
  std::string cce = enviarEvento(fb::formatMessage(nferequests::kEventoCCe, eventoId("110110", authKey, 1), "35", "2",
                                                   "<CNPJ>" + std::string(testpki::kCnpjEmpresa) + "</CNPJ>", authKey,
                                                   kDhEvento, "1", "Corrige o endereco do destinatario"));
  EXPECT_NE(cce.find("<cStat>213</cStat>"), std::string::npos) << cce;
}

// Changes the scenario text between calls to force answers that the checks alone would not give: a
// chosen result for one note, a stopped service, an HTTP error and a SOAP fault.
TEST_F(SimTest, ScenariosDriveEveryBranch) {
  // One section for each note number. The result appears when the receipt is queried, and motivo
  // replaces the usual text of the reason for note 9.
  scenario("[nNF:7]\nresultado=302\n[nNF:8]\nresultado=204\n[nNF:9]\nresultado=539\nmotivo=Rejeição de teste\n");
  std::string key7, key8;
  std::string r = autorizar(7, &key7);
  EXPECT_NE(r.find("<cStat>302</cStat>"), std::string::npos) << r;
  // A forced denial is kept with the note: the query by key repeats 302 instead of finding
  // nothing.
  EXPECT_NE(consultarNF(key7).find("<cStat>302</cStat>"), std::string::npos);

  // Duplicate: the reply carries the key and a receipt; the query by key finds it authorised.
  r = autorizar(8, &key8);
  EXPECT_NE(r.find("<cStat>204</cStat>"), std::string::npos) << r;
  EXPECT_EQ(tag(r, "chNFe"), key8);
  EXPECT_NE(r.find("Duplicidade de NF-e [nRec:"), std::string::npos);
  EXPECT_NE(consultarNF(key8).find("<xMotivo>Autorizado o uso da NF-e</xMotivo>"), std::string::npos);

  r = autorizar(9);
  EXPECT_NE(r.find("<cStat>539</cStat><xMotivo>Rejeição de teste</xMotivo>"), std::string::npos) << r;

  // The service stopped: the send itself answers 108 and nothing is received.
  scenario("[servico:envio]\nretorno=108\n");
  // The new scenario is for the sending service, so it does not depend on the note's number. The
  // note is sound and signed, so the 108 comes from the scenario alone.
  std::string sent = enviar("0000010", assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 10)));
  EXPECT_NE(sent.find("<cStat>108</cStat>"), std::string::npos) << sent;
  EXPECT_EQ(tag(sent, "nRec"), "");
  EXPECT_EQ(validateReply(sent, "retEnviNFe_v4.00.xsd"), "");
  // A query by key afterwards answers 217, which shows that the refused send stored nothing.
  EXPECT_NE(consultarNF(nfesample::accessKey(testpki::kCnpjEmpresa, 10)).find("<cStat>217</cStat>"), std::string::npos);

  // HTTP 503 and a SOAP fault reach the component as errors.
  scenario("[servico:status]\nhttp=503\nvezes=1\n[servico:recibo]\nfalha=soap\n");
  // status() has to throw here. If it returns instead, ADD_FAILURE records that, and the catch
  // checks that the message carries the HTTP status.
  try {
    status();
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Service Unavailable (503)"), std::string::npos) << e.what();
  }
  EXPECT_NE(status().find("<cStat>107</cStat>"), std::string::npos) << "vezes=1: the second call is served";
  // A literal receipt number is enough, since the scenario makes the receipt service answer with a
  // fault.
  EXPECT_THROW(consultarRecibo("351000000000001"), EKarstError);
}

TEST_F(SimTest, ATimeOutLeavesTheBatchReceivedSoTheResendIsADuplicate) {
  // The answer is held back for 1500 ms while the client waits 400, so the client gives up first.
  // vezes=1 spends the delay on this send and lets the resend through at normal speed.
  scenario("[nNF:11]\natraso=1500\nservico=envio\nvezes=1\n");
  karst.HttpSettings().TimeOut = 400;
  std::string signed_ = assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 11));
  try {
    enviar("0000011", signed_);
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Tempo de espera esgotado (400 ms)"), std::string::npos) << e.what();
  }
  waitForAnswers("enviNFe");
  // Lifts the 400 ms limit, so that the resend cannot fail for the same reason.
  karst.HttpSettings().TimeOut = 0;
  // The very same signed note goes out again. The batch is accepted and given a receipt; the
  // duplicate shows up only in the result for the note.
  std::string r = consultarRecibo(tag(enviar("0000011", signed_), "nRec"));
  EXPECT_NE(r.find("<cStat>204</cStat>"), std::string::npos) << r;
}

TEST_F(SimTest, SetUpFilesPointTheComponentHere) {
  // Every section and key the component reads.
  for (const char* section : {"SP", "RS", "AN", "SVCAN", "SVCRS"})
    for (const char* key : {"NfeRecepcao4", "NfeRetRecepcao4", "NfeConsulta4", "NfeConsulta2", "NfeInutilizacao4",
                            "NfeStatusServico4", "nfeRecepcaoEvento4", "NfeRecepcao3", "CadConsulta4"})
      EXPECT_TRUE(fb::startsWith(servers.readString(section, key), sim->baseUrl() + "/ws/")) << section << " " << key;
  // The addresses for DPEC are in a file of their own, apart from the one the fixture loads into
  // servers.
  fb::IniFile dpec(sim->serversDir() / "nfeServidoresHomDPEC.ini");
  EXPECT_FALSE(dpec.readString("AN", "NfeRecepcao").empty());
  EXPECT_FALSE(dpec.readString("AN", "NfeConsulta").empty());

  // The refresh archives come from here too, with the portal check line.
  fs::path target = tmp / "baixados" / "nfeServidoresProd.ini";
  fs::create_directories(target.parent_path());
  // The address names a zip archive and the target an ini file. The text read back below is the
  // ini's own, so the component unpacks what it downloads.
  karst.BaixarArquivo(sim->baseUrl() + "/ini-servidores/nfe/nfeServidoresProd.zip", target.string());
  std::string text = fb::readFile(target);
  // Lowered before the search, so the check does not depend on the case in which the line is
  // written.
  EXPECT_NE(fb::lower(text).find("endereco=https://www.nfe.fazenda.gov.br/portal/webservices.aspx"), std::string::npos);
  EXPECT_NE(text.find("[SVCRS]"), std::string::npos);

  // A client without certificate is refused.
  fb::platform::TqbkNFeKarstX anonymous;
  // This instance has no certificate name set. The refusal arrives as an HTTP 403 and not as a
  // failed handshake, and the dummy body "<e/>" is never answered as a bad message.
  try {
    anonymous.ChamarServico(url("NfeStatusServico4"), "<e/>", "a", "r", "");
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Forbidden (403)"), std::string::npos) << e.what();
  }

  // Runs the built program and collects its output up to the end before pclose, so the program is
  // never cut off while writing. The first value is the wait status from pclose, which is 0 only
  // for a normal exit with code 0.
  auto [rc, help] = [] {
    std::string out;
    FILE* p = popen((std::string(FISCO_BINARY_DIR) + "/tools/authority-sim/authority-sim --help").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return std::make_pair(pclose(p), out);
  }();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(help.find("NÃO é uma autoridade"), std::string::npos);
  EXPECT_NE(help.find("cenarios.ini"), std::string::npos);
}

TEST_F(SimTest, DpecRegistrationAndQuery) {
  fs::path t = sim->templatesDir() / "DPEC";
  std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, 40);
  // The Id is "DPEC" followed by the CNPJ. The same string is given to AssinarXml below as the Id
  // to sign, so the two have to stay alike.
  std::string infDpec = "<infDPEC Id=\"DPEC" + std::string(testpki::kCnpjEmpresa) + "\"><ideDec><cUF>35</cUF><tpAmb>2</tpAmb>"
                        "<verProc>1.0</verProc><CNPJ>" + testpki::kCnpjEmpresa + "</CNPJ><IE>123456789012</IE></ideDec>"
                        "<resNFe><chNFe>" + key + "</chNFe><CNPJ>45382175000149</CNPJ><UF>SP</UF><vNF>100.00</vNF>"
                        "<vICMS>18.00</vICMS><vST>0.00</vST></resNFe></infDPEC>";
  std::string doc = utils.PrepararXml(fb::formatMessage(fb::readFile(t / "assinar_dpec.xml"), infDpec));
  karst.SignerSettings().ElementoAssinar = "infDPEC";
  std::string signed_ = nferequests::limparAssinatura(karst.AssinarXml(doc, "DPEC" + std::string(testpki::kCnpjEmpresa)));
  fb::IniFile servidores(sim->serversDir() / "nfeServidoresHomDPEC.ini");
  std::string reply = karst.ChamarServico(servidores.readString("AN", "NfeRecepcao"),
                                          fb::formatMessage(fb::readFile(t / "pedido_enviardpecnfe.soap"), signed_),
                                          "http://www.portalfiscal.inf.br/nfe/wsdl/SCERecepcaoRFB/sceRecepcaoDPEC",
                                          "sceRecepcaoDPECResult", "");
  EXPECT_NE(reply.find("<cStat>124</cStat>"), std::string::npos) << reply;
  EXPECT_EQ(tag(reply, "chNFe"), key);
  // Kept for the end of the test, where the query by key has to return this same registration
  // number.
  std::string nReg = tag(reply, "nRegDPEC");
  EXPECT_EQ(nReg.size(), 15u);
  EXPECT_FALSE(tag(reply, "dhRegDPEC").empty());

  std::string query = fb::formatMessage(fb::readFile(t / "pedido_consultadpecnfe.xml"), "2", key);
  reply = karst.ChamarServico(servidores.readString("AN", "NfeConsulta"),
                              fb::formatMessage(fb::readFile(t / "pedido_consultadpecnfe.soap"), query),
                              "http://www.portalfiscal.inf.br/nfe/wsdl/SCEConsultaRFB/sceConsultaDPEC", "sceConsultaDPECResult",
                              "");
  EXPECT_NE(reply.find("<cStat>125</cStat>"), std::string::npos) << reply;
  EXPECT_EQ(tag(reply, "nRegDPEC"), nReg);
}

// Issues a certificate to a person, signs with it and expects the note to be authorised, with the
// issuer given by CPF in the note and in padded form in the access key.
TEST_F(SimTest, AnIssuerWithACpfIsAuthorised) {
  // A person's certificate: the key holds the CPF with three zeros before it.
  const std::string cpf = "52998224725";
  // Opens the shared test authority again, so the new certificate has the same issuer as the
  // companies' certificates.
  auto ca = fb::platform::LocalCertificateAuthority::open(testpki::sharedPki().dir / "ca");
  ca.issueA1(tmp / "pessoa.p12", "senha-pessoa", "JOSE DA SILVA", cpf);
  // Imports into the store folder that SetUp configured, which is where the component looks
  // certificates up by name.
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(tmp / "pessoa.p12", "senha-pessoa");
  // The name to select by is the holder's name, a colon and the CPF.
  useCertificate("JOSE DA SILVA:" + cpf);
  // The sample builder takes a 14-digit CNPJ, so the 11 digits of the CPF go in with three zeros
  // before them. Only the emit element is then rewritten to a CPF of 11 digits; the access key
  // keeps the padded form.
  std::string nfe = fb::replaceAll(nfesample::nfe("000" + cpf, 50), "<emit><CNPJ>000" + cpf + "</CNPJ>",
                                   "<emit><CPF>" + cpf + "</CPF>");
  std::string r = consultarRecibo(tag(enviar("0000050", assinarNota(nfe)), "nRec"));
  EXPECT_NE(r.find("<xMotivo>Autorizado o uso da NF-e</xMotivo>"), std::string::npos) << r;
}

// Checks that stop() ends a connection whose client never sends a byte and never closes its side.
TEST(SimServerTest, StoppingEndsIdleConnections) {
  const auto& pki = testpki::sharedPki();
  authsim::TlsHttpServer server(pki.serverCert().string(), pki.serverKey().string(), pki.caCert().string(),
                                [](const authsim::HttpRequest&) { return authsim::HttpResponse{}; });
  // Port 0 lets the system pick a free port; server.port() tells which one it was.
  server.start(0);
  // A client that connects and then says nothing.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto limite = std::chrono::steady_clock::now() + kEsperaCarga;
  // connect() succeeds as soon as the kernel has queued the connection, which may be before the
  // server has taken it. Without this wait, stop() could run with no connection to end and the
  // test would prove nothing.
  while (server.activeConnections() == 0 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.activeConnections(), 1);
  // The client socket is still open at this point and is closed only after the check, so the
  // server cannot owe the end of the connection to the client.
  server.stop();
  EXPECT_EQ(server.activeConnections(), 0) << "no thread is left reading from the idle client";
  ::close(fd);
}

namespace {

// Connects to the server on the loopback address. The caller owns the returned descriptor and
// closes it; -1 means that the connection failed and there is nothing to close.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each read and write to five seconds, so a server that does not respond makes a test
  // fail instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// One GET over TLS, trusting the test CA, as a client that does not dawdle; the answer's status
// line, or what went wrong.
std::string httpsGet(int port, const std::string& caFile) {
  fb::platform::ensureOpenSslProviders();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  // Makes the handshake fail unless the server's certificate leads back to the given CA.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  std::string result = "no connection";
  int fd = connectTo(port);
  if (fd >= 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string req = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (SSL_connect(ssl) != 1) {
      result = "handshake failed";
    } else if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) <= 0) {
      result = "write failed";
    } else {
      // Reads until the server ends the connection, which the Connection: close header asks for,
      // and keeps only the first line. A read that runs into the socket's time limit ends the loop
      // as well.
      std::string in;
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) in.append(buf, static_cast<std::size_t>(n));
      result = in.substr(0, in.find("\r\n"));
    }
    SSL_free(ssl);
    ::close(fd);
  }
  SSL_CTX_free(ctx);
  return result;
}

}  // namespace

// Holds 64 unfinished handshakes open and checks two things: that an ordinary client is still
// served meanwhile, and that the server drops each slow client although bytes keep arriving.
TEST(SimServerTest, SlowHandshakesNeitherStallOtherClientsNorLastForever) {
  const auto& pki = testpki::sharedPki();
  authsim::TlsHttpServer server(pki.serverCert().string(), pki.serverKey().string(), pki.caCert().string(),
                                [](const authsim::HttpRequest&) { return authsim::HttpResponse{200, "text/plain", "ok"}; });
  // Short enough to keep the test quick, yet several times the 250 ms between two dripped bytes,
  // so the clients are never silent for the whole period.
  server.setHandshakeTimeout(std::chrono::milliseconds(1500));
  server.start(0);

  // 64 clients drip the header of a ClientHello that announces 512 bytes, one byte at a time.
  const std::string hello("\x16\x03\x01\x02\x00", 5);
  std::vector<int> slow;
  for (int i = 0; i < 64; ++i) {
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Atomic because this thread clears it while the dripping thread reads it.
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    for (std::size_t b = 0; dripping; ++b) {
      // Repeats the five bytes in turn. MSG_NOSIGNAL keeps a connection already dropped by the
      // server from killing the process with SIGPIPE; the result is ignored because such failures
      // are expected here.
      for (int fd : slow) (void)!::send(fd, hello.data() + b % hello.size(), 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  const auto limite = std::chrono::steady_clock::now() + kEsperaCarga;
  // Waits until the server holds all 64 connections, so the requests below really compete with
  // them.
  while (server.activeConnections() < 64 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // While they drip, a normal client is served, twice.
  EXPECT_EQ(httpsGet(server.port(), pki.caCert().string()), "HTTP/1.1 200 OK");
  EXPECT_EQ(httpsGet(server.port(), pki.caCert().string()), "HTTP/1.1 200 OK");

  // Dripping does not keep a handshake alive: each slow client is dropped once its time is up.
  // Each read waits for its drop until one deadline common to all, which holds on a loaded machine.
  int dropped = 0;
  const auto prazo = std::chrono::steady_clock::now() + kEsperaCarga;
  for (int fd : slow) {
    const auto resta = std::chrono::duration_cast<std::chrono::microseconds>(prazo - std::chrono::steady_clock::now());
    // At least 1 ms, since a receive timeout of zero means waiting without limit. Once the common
    // deadline has passed, each remaining socket still gets one brief read.
    const long us = std::max<long>(1000, static_cast<long>(resta.count()));
    // Splits the microseconds into whole seconds and the rest, so 1500000 becomes 1 and 500000.
    // This replaces the five seconds set by connectTo.
    timeval tv{us / 1000000, us % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    // A drop shows either as an orderly end, 0, or as a reset. A read that merely times out also
    // returns -1 but with another errno, and is not counted.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) ++dropped;
  }
  // The dripping goes on through all the reads above, as the drops have to happen in spite of it.
  // The thread is joined before the sockets are closed, so it cannot send to a descriptor number
  // that has been given to something else.
  dripping = false;
  drip.join();
  EXPECT_EQ(dropped, 64);
  for (int fd : slow) ::close(fd);
  server.stop();
}

// What the "enxerto" and "prefixo" keys make of a message: the markup where it was asked for, and
// every element of the message (none inside a comment or a CDATA section) with the prefix.
TEST(GraftMessage, PutsTheMarkupWhereAskedAndPrefixesOnlyElements) {
  // The message holds what a plain text search could trip over: a comment containing a tag with
  // its own xmlns, an element that is empty, and two cStat elements at different depths.
  const std::string msg =
      "<?xml version=\"1.0\"?><ret xmlns=\"urn:x\" versao=\"1\"><cStat>104</cStat><!-- <a xmlns=\"urn:y\"/> -->"
      "<prot><inf><b/><cStat>100</cStat></inf></prot></ret>";
  struct Caso {
    const char* nome;
    // The keys and values as a scenario section would hold them, put straight into
    // Scenario::valores without a scenario file.
    std::map<std::string, std::string> valores;
    std::string esperado;
  };
  // The cases fix the order of choice. The marker in enxertoantes comes first; if it does not
  // occur, the graft goes just inside the element named by enxertoem; if that element occurs only
  // in its empty form, or neither key is given, it goes before the root's closing tag. With a
  // prefix, the default xmlns of the root becomes xmlns:n, grafted elements are prefixed too, and
  // comments and CDATA stay as they were.
  const std::vector<Caso> casos = {
      {"nada", {}, msg},
      {"antes do fim da raiz", {{"enxerto", "<!--g-->"}},
       "<?xml version=\"1.0\"?><ret xmlns=\"urn:x\" versao=\"1\"><cStat>104</cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<prot><inf><b/><cStat>100</cStat></inf></prot><!--g--></ret>"},
      {"antes da marca", {{"enxerto", "<x/>"}, {"enxertoantes", "<prot"}},
       "<?xml version=\"1.0\"?><ret xmlns=\"urn:x\" versao=\"1\"><cStat>104</cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<x/><prot><inf><b/><cStat>100</cStat></inf></prot></ret>"},
      {"marca ausente: no elemento", {{"enxerto", "<x/>"}, {"enxertoantes", "<nada"}, {"enxertoem", "inf"}},
       "<?xml version=\"1.0\"?><ret xmlns=\"urn:x\" versao=\"1\"><cStat>104</cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<prot><inf><x/><b/><cStat>100</cStat></inf></prot></ret>"},
      {"elemento só vazio: antes do fim da raiz", {{"enxerto", "<x/>"}, {"enxertoem", "b"}},
       "<?xml version=\"1.0\"?><ret xmlns=\"urn:x\" versao=\"1\"><cStat>104</cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<prot><inf><b/><cStat>100</cStat></inf></prot><x/></ret>"},
      {"prefixo", {{"prefixo", "n"}},
       "<?xml version=\"1.0\"?><n:ret xmlns:n=\"urn:x\" versao=\"1\"><n:cStat>104</n:cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<n:prot><n:inf><n:b/><n:cStat>100</n:cStat></n:inf></n:prot></n:ret>"},
      {"enxerto e prefixo", {{"enxerto", "<![CDATA[<c/>]]><d/>"}, {"enxertoem", "prot"}, {"prefixo", "n"}},
       "<?xml version=\"1.0\"?><n:ret xmlns:n=\"urn:x\" versao=\"1\"><n:cStat>104</n:cStat><!-- <a xmlns=\"urn:y\"/> -->"
       "<n:prot><![CDATA[<c/>]]><n:d/><n:inf><n:b/><n:cStat>100</n:cStat></n:inf></n:prot></n:ret>"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    authsim::Scenario sc;
    sc.valores = c.valores;
    // graftMessage changes its argument in place, so each case works on a fresh copy.
    std::string m = msg;
    authsim::graftMessage(sc, m);
    EXPECT_EQ(m, c.esperado);
  }
}
