// The stand-in's CT-e services, driven as the CT-e component drives them: layout 3.00 requests,
// signed through the outside-server layer, over TLS with the company's certificate.
#include "tests/sim/CteSimFixture.h"

#include <functional>

namespace fs = std::filesystem;
using fb::platform::EKarstError;
namespace cr = cterequests;
using ctesim::kDh;
using ctesim::kJust;

// The steps build on each other: the signed CT-e, its receipt number and its protocol number are
// kept, because the duplicate, the events and the final query by key are all checked against them.
TEST_F(CteSimTest, TheRoadOfACteWithItsEvents) {
  // With processando=1 the first receipt query answers 105 and the second 104, so the two queries
  // below must stay exactly two and in this order.
  scenario("[nNF:1]\nprocessando=1\n");
  std::string key = cr::accessKey(testpki::kCnpjEmpresa, 1);
  // The signed text is kept rather than rebuilt: its DigestValue is compared with digVal, it goes
  // into the cteProc document, and the same bytes are sent a second time.
  std::string signed_ = assinarCte(cr::cte(testpki::kCnpjEmpresa, 1));
  std::string sent = enviar("1", signed_);
  EXPECT_TRUE(fb::startsWith(sent, "<retEnviCte xmlns=\"" + cr::C + "\" versao=\"3.00\"><tpAmb>2</tpAmb>")) << sent;
  EXPECT_NE(sent.find("<cStat>103</cStat>"), std::string::npos);
  std::string nRec = tag(sent, "nRec");
  EXPECT_EQ(nRec.size(), 15u);
  EXPECT_EQ(validate(sent, "retEnviCTe_v3.00.xsd"), "");

  std::string r = consultarRecibo(nRec);
  EXPECT_NE(r.find("<cStat>105</cStat><xMotivo>Lote em processamento</xMotivo>"), std::string::npos) << r;
  r = consultarRecibo(nRec);
  EXPECT_NE(r.find("<cStat>104</cStat>"), std::string::npos) << r;
  EXPECT_NE(r.find("<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"), std::string::npos) << r;
  EXPECT_EQ(tag(r, "chCTe"), key);
  EXPECT_EQ(tag(r, "digVal"), tag(signed_, "DigestValue")) << "digVal byte-equal to the DigestValue sent";
  EXPECT_EQ(validate(r, "retConsReciCTe_v3.00.xsd"), "");
  std::string protCTe = between(r, "<protCTe", "</protCTe>");
  EXPECT_EQ(validate(proc("cteProc", signed_, protCTe), "procCTe_v3.00.xsd"), "");
  std::string nProt = tag(r, "nProt");
  EXPECT_EQ(nProt.size(), 15u);

  // The same CT-e again: a duplicate that names the receipt of its authorisation.
  scenario("");
  // The batch number is new but the CT-e inside is the same, so the batch gets a receipt and the
  // 204 appears only in the receipt answer. Its text must name nRec, the first batch's receipt,
  // not the one just issued.
  r = consultarRecibo(tag(enviar("2", signed_), "nRec"));
  EXPECT_NE(r.find("<cStat>204</cStat><xMotivo>Rejeição: Duplicidade de CT-e [nRec:" + nRec + "]</xMotivo>"),
            std::string::npos)
      << r;

  // Correction letters 1 and 2, then the cancellation; a second cancellation is refused.
  for (int seq : {1, 2}) {
    // The signed event is held in a variable because procEventoCTe pairs the request as sent with
    // its answer. Letter 1 has to be registered before letter 2, and both before the cancellation,
    // for the list of events checked at the end.
    std::string signedEvent = assinarEvento("110110", key, seq, fb::formatMessage(cr::kDetCCe, "ide", "natOp", "FRETE"));
    std::string ev = enviarEvento(signedEvent);
    EXPECT_NE(ev.find("<cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo>"), std::string::npos) << ev;
    EXPECT_EQ(tag(ev, "nSeqEvento"), std::to_string(seq));
    EXPECT_EQ(validate(ev, "retEventoCTe_v3.00.xsd"), "");
    EXPECT_EQ(validate(proc("procEventoCTe", signedEvent, ev), "procEventoCTe_v3.00.xsd"), "");
  }
  EXPECT_NE(cce(key, 2).find("<cStat>631</cStat>"), std::string::npos) << "a repeated sequence";
  std::string canc = cancelar(key, 1, nProt);
  EXPECT_NE(canc.find("<cStat>135</cStat>"), std::string::npos) << canc;
  EXPECT_EQ(validate(canc, "retEventoCTe_v3.00.xsd"), "");
  // Sequence 2 is unused for this event type, so the refusal comes from the CT-e being cancelled
  // already (218) and not from a repeated sequence (631).
  EXPECT_NE(cancelar(key, 2, nProt).find("<cStat>218</cStat>"), std::string::npos);
  EXPECT_NE(cancelar(cr::accessKey(testpki::kCnpjEmpresa, 999), 1, nProt).find("<cStat>217</cStat>"), std::string::npos)
      << "a cancellation of an unknown key";

  // The situation by key: cancelled, its protocol, and each event registered as its procEventoCTe
  // inside the answer's own (the refused ones left out).
  std::string sit = consultarSituacao(key);
  EXPECT_NE(sit.find("<cStat>101</cStat>"), std::string::npos) << sit;
  EXPECT_EQ(tag(sit, "nProt"), nProt);
  std::vector<std::string> tipos;
  // Each pass looks from the start of the text again. It moves on, and ends, only because the
  // block just read is erased at the bottom of the loop.
  for (auto a = sit.find("<procEventoCTe versao"); a != std::string::npos; a = sit.find("<procEventoCTe versao")) {
    // The inner and outer elements share a name, so the end of a block is the two closing tags
    // side by side. Each is 16 characters, hence the 32 that puts the end just past both.
    const auto b = sit.find("</procEventoCTe></procEventoCTe>", a) + 32;
    const std::string dentro = sit.substr(a, b - a);
    // Strips the outer element: the text starts after the first '>' and stops before the last 16
    // characters. With '>' at 30 in a block of 200, it starts at 31 and takes 200 - 30 - 17 = 153
    // characters, ending at 184.
    const std::string proc = dentro.substr(dentro.find('>') + 1, dentro.size() - dentro.find('>') - 17);
    EXPECT_EQ(validate(proc, "procEventoCTe_v3.00.xsd"), "") << proc;
    // The status is read from within retEventoCTe, so that it is the answer's own. A first
    // correction letter gives "110110/1/135".
    tipos.push_back(tag(proc, "tpEvento") + "/" + tag(proc, "nSeqEvento") + "/" + tag(between(proc, "<retEventoCTe", "</retEventoCTe>"), "cStat"));
    // Erasing also leaves the answer without its event blocks, and that remainder is what the
    // retConsSitCTe schema check after the loop receives.
    sit.erase(a, b - a);
  }
  // The exact comparison fixes the order of registration too, and shows that the refused repeat of
  // letter 2 and the second cancellation left no entry.
  EXPECT_EQ(tipos, (std::vector<std::string>{"110110/1/135", "110110/2/135", "110111/1/135"}));
  EXPECT_EQ(validate(sit, "retConsSitCTe_v3.00.xsd"), "");
  EXPECT_NE(consultarSituacao(cr::accessKey(testpki::kCnpjEmpresa, 999)).find("<cStat>217</cStat>"), std::string::npos);
}

TEST_F(CteSimTest, SynchronousSendAndTheEpecContingency) {
  std::string signed_ = assinarCte(cr::cte(testpki::kCnpjEmpresa, 20));
  // The synchronous service puts the protocol in its own answer, so no receipt query follows here.
  std::string r = enviarSinc(signed_);
  EXPECT_TRUE(fb::startsWith(r, "<retCTe xmlns=\"" + cr::C + "\" versao=\"3.00\">")) << r;
  EXPECT_NE(r.find("<protCTe versao=\"3.00\"><infProt Id=\"CTe"), std::string::npos) << r;
  EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
  EXPECT_EQ(validate(r, "retCTe_v3.00.xsd"), "");

  // A CT-e of EPEC issue is authorised only once its EPEC is registered.
  std::string key = cr::accessKey(testpki::kCnpjEmpresa, 21, "4");
  // The issue type "4" must be passed to both the key and the CT-e; otherwise the EPEC would be
  // registered for a key other than the one this document carries.
  std::string epecCte = assinarCte(cr::cte(testpki::kCnpjEmpresa, 21, "4"));
  // This has to run before the EPEC is sent. The same signed document is sent again at the end,
  // which also shows that the 467 refusal did not use up its number.
  EXPECT_NE(enviarSinc(epecCte).find("<cStat>467</cStat>"), std::string::npos);
  std::string signedEpec = assinarEvento("110113", key, 1, epecDetail());
  std::string epec = enviarEvento(signedEpec);
  // The expected status is 136 rather than the 135 of the other events, since no CT-e with this
  // key has been authorised yet.
  EXPECT_NE(epec.find("<cStat>136</cStat>"), std::string::npos) << epec;
  EXPECT_EQ(validate(epec, "retEventoCTe_v3.00.xsd"), "");
  EXPECT_EQ(validate(proc("procEventoCTe", signedEpec, epec), "procEventoCTe_v3.00.xsd"), "");
  // Sent again, the EPEC is a duplicate; the query of its key, with no CT-e yet, gives it.
  EXPECT_NE(enviarEvento(signedEpec).find("<cStat>631</cStat>"), std::string::npos);
  r = consultarSituacao(key);
  // Status 217 and the event come in the same answer: the CT-e is still unknown, yet its
  // registered EPEC is listed.
  EXPECT_NE(r.find("<cStat>217</cStat>"), std::string::npos) << r;
  EXPECT_NE(r.find("<tpEvento>110113</tpEvento><nSeqEvento>1</nSeqEvento>"), std::string::npos) << r;
  EXPECT_NE(r.find("<cStat>136</cStat>"), std::string::npos) << r;
  r = consultarRecibo(tag(enviar("21", epecCte), "nRec"));
  EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
  // An EPEC for a key of normal issue is refused.
  EXPECT_NE(evento("110113", cr::accessKey(testpki::kCnpjEmpresa, 22), 1, epecDetail()).find("<cStat>468</cStat>"),
            std::string::npos);
}

TEST_F(CteSimTest, VoidingAndTheCancellationOfTheOldLayouts) {
  std::string signedInut = assinarInutilizacao(10, 20);
  std::string r = inutilizar(signedInut);
  EXPECT_NE(r.find("<cStat>102</cStat>"), std::string::npos) << r;
  EXPECT_EQ(tag(r, "nProt").size(), 15u);
  EXPECT_EQ(validate(r, "retInutCTe_v3.00.xsd"), "");
  EXPECT_EQ(validate(proc("procInutCTe", signedInut, r), "procInutCTe_v3.00.xsd"), "");
  // Numbers 15 to 20 lie in the range already voided, so a partial overlap is enough for the
  // refusal.
  EXPECT_NE(inutilizar(assinarInutilizacao(15, 25)).find("<cStat>256</cStat>"), std::string::npos) << "overlaps";

  std::string auth = autorizar(30);
  std::string key = cr::accessKey(testpki::kCnpjEmpresa, 30);
  // The range 29 to 31 is clear of the voided 10 to 20, so the issued number 30 is the only ground
  // for refusing it.
  EXPECT_NE(inutilizar(assinarInutilizacao(29, 31)).find("<cStat>241</cStat>"), std::string::npos) << "holds an issued CT-e";
  r = cancelarAntigo(key, tag(auth, "nProt"));
  EXPECT_TRUE(fb::startsWith(r, "<retCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\"><infCanc>")) << r;
  // The old cancellation service reports success as 101, where the cancellation event reports 135.
  EXPECT_NE(r.find("<cStat>101</cStat>"), std::string::npos) << r;
  EXPECT_NE(cancelarAntigo(key, tag(auth, "nProt")).find("<cStat>218</cStat>"), std::string::npos);
}

TEST_F(CteSimTest, TheAuthoritysChecksRejectBadCtes) {
  struct Case {
    const char* what;
    // A function rather than a finished text, so that each document is built and signed when its
    // turn comes, with a number no other case uses. A shared number could bring a duplicate answer
    // in place of the one expected.
    std::function<std::string(long long)> signedCte;  // for CT-e number n
    const char* cStat;
    bool atSend;  // refused with the batch, or in the receipt answer
  };
  auto plain = [this](long long n) { return cr::cte(testpki::kCnpjEmpresa, n); };
  // Where the edit stands relative to the signing decides what is tested. "tampered" changes the
  // value after signing, so the digest no longer matches. The other edits are made before signing,
  // which keeps the signature valid and lets the intended check be the one that answers.
  const Case cases[] = {
      {"tampered", [&](long long n) { return fb::replaceAll(assinarCte(plain(n)), "<vTPrest>500.00", "<vTPrest>5.00"); },
       "297", false},
      {"main schema", [&](long long n) { return assinarCte(fb::replaceAll(plain(n), "<natOp>PRESTACAO DE SERVICO DE TRANSPORTE</natOp>", "")); },
       "215", true},
      {"modal schema", [&](long long n) { return assinarCte(fb::replaceAll(plain(n), "<RNTRC>12345678</RNTRC>", "<RNTRC>X</RNTRC>")); },
       "215", true},
      {"foreign certificate",
       [&](long long n) {
         useCertificate(testpki::kNomeOutra);
         std::string s = assinarCte(plain(n));
         // The company's certificate is put back before the function returns, so the foreign one
         // is in use for the signature alone and not for sending the batch or for the cases that
         // follow.
         useCertificate(testpki::kNomeEmpresa);
         return s;
       },
       "213", false},
      {"check digit",
       [&](long long n) {
         std::string key = cr::accessKey(testpki::kCnpjEmpresa, n);
         // Adding one modulo 10 always yields a different digit: 4 becomes 5 and 9 becomes 0.
         std::string bad = key.substr(0, 43) + std::to_string((key[43] - '0' + 1) % 10);
         std::string c = fb::replaceAll(plain(n), "CTe" + key, "CTe" + bad);
         // The digit is changed in cDV as well as in the Id, so the two still agree and only the
         // calculation of the check digit is wrong.
         return assinarCte(fb::replaceAll(c, "<cDV>" + key.substr(43) + "</cDV>", "<cDV>" + bad.substr(43) + "</cDV>"));
       },
       "253", false},
      {"issued in the future",
       [&](long long n) { return assinarCte(fb::replaceAll(plain(n), "<dhEmi>2024-01-15T10:30:00-03:00</dhEmi>", "<dhEmi>" + futuro() + "</dhEmi>")); },
       "212", false},
  };
  // The six cases take numbers 40 to 45, which keeps them clear of number 50, used for the events
  // below.
  long long n = 40;
  for (const auto& c : cases) {
    std::string sent = enviar(std::to_string(n), c.signedCte(n));
    std::string r = c.atSend ? sent : consultarRecibo(tag(sent, "nRec"));
    EXPECT_NE(r.find("<cStat>" + std::string(c.cStat) + "</cStat>"), std::string::npos) << c.what << ": " << r;
    if (c.atSend) {
      // A batch refused at sending must carry no receipt number, which is why those cases are
      // judged on the send answer itself.
      EXPECT_EQ(tag(sent, "nRec"), "") << c.what;
    }
    ++n;
  }

  // Events: a detail that breaks its schema, an Id that is not the event's, a foreign certificate.
  std::string key = cr::accessKey(testpki::kCnpjEmpresa, 50);
  // The CT-e must be authorised first, so that the events are refused for their own defects and
  // not for an unknown key.
  autorizar(50);
  EXPECT_NE(evento("110110", key, 1, fb::formatMessage(cr::kDetCCe, "", "natOp", "X")).find("<cStat>215</cStat>"),
            std::string::npos);
  // The last argument replaces the event's Id. It ends in 07 while the event's sequence is 1, so
  // the Id is well formed but contradicts the fields.
  EXPECT_NE(enviarEvento(assinarEvento("110110", key, 1, fb::formatMessage(cr::kDetCCe, "ide", "natOp", "X"),
                                       "ID110110" + key + "07"))
                .find("<cStat>502</cStat>"),
            std::string::npos);
  // The foreign certificate is not replaced afterwards, so this check has to remain the last in
  // the test.
  useCertificate(testpki::kNomeOutra);
  EXPECT_NE(cce(key, 1).find("<cStat>213</cStat>"), std::string::npos);
}

TEST_F(CteSimTest, ScenariosDriveEveryBranch) {
  scenario("[nNF:60]\nresultado=302\n[nNF:61]\nresultado=204\n[nNF:62]\nresultado=539\nmotivo=Rejeição de teste\n"
           "[servico:envio]\nretorno=108\n[servico:recibo]\nfalha=soap\n");
  // The NF-e's service sections leave the CT-e alone.
  std::string r = autorizar(60);
  EXPECT_NE(r.find("<cStat>302</cStat>"), std::string::npos) << r;
  r = autorizar(61);
  // Number 61 was not sent before in this test: the scenario alone forces the duplicate, and the
  // reason text still has to name a receipt.
  EXPECT_NE(r.find("<cStat>204</cStat><xMotivo>Rejeição: Duplicidade de CT-e [nRec:"), std::string::npos) << r;
  r = autorizar(62);
  EXPECT_NE(r.find("<cStat>539</cStat><xMotivo>Rejeição de teste</xMotivo>"), std::string::npos) << r;

  // A rejection of each service of its own.
  scenario("[servico:cte-envio]\nretorno=108\n[servico:cte-recibo]\nretorno=999\n[servico:cte-evento]\nresultado=577\n"
           "[servico:cte-inutilizacao]\nresultado=563\n[servico:cte-sinc]\nretorno=109\n");
  std::string sent = enviar("63", assinarCte(cr::cte(testpki::kCnpjEmpresa, 63)));
  EXPECT_NE(sent.find("<cStat>108</cStat>"), std::string::npos) << sent;
  EXPECT_EQ(tag(sent, "nRec"), "");
  EXPECT_EQ(validate(sent, "retEnviCTe_v3.00.xsd"), "");
  // The receipt number is invented. The section's retorno=999 decides the answer, so no batch
  // needs to have been accepted.
  EXPECT_NE(consultarRecibo("351000000000001").find("<cStat>999</cStat>"), std::string::npos);
  EXPECT_NE(enviarSinc(assinarCte(cr::cte(testpki::kCnpjEmpresa, 64))).find("<cStat>109</cStat>"), std::string::npos);
  std::string epec = evento("110113", cr::accessKey(testpki::kCnpjEmpresa, 65, "4"), 1, epecDetail());
  EXPECT_NE(epec.find("<cStat>577</cStat>"), std::string::npos) << "an EPEC rejection: " << epec;
  EXPECT_NE(inutilizar(assinarInutilizacao(70, 71)).find("<cStat>563</cStat>"), std::string::npos);

  // Transport: HTTP 503, a SOAP fault, an answer past the client's time-out.
  scenario("[servico:cte-recibo]\nhttp=503\nvezes=1\n[servico:cte-evento]\nfalha=soap\n[servico:cte-envio]\natraso=1500\nvezes=1\n");
  try {
    consultarRecibo("351000000000001");
    // Reached only if the call did not throw. The try block is used in place of EXPECT_THROW
    // because the message is checked too.
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Service Unavailable (503)"), std::string::npos) << e.what();
  }
  EXPECT_THROW(cce(cr::accessKey(testpki::kCnpjEmpresa, 60), 1), EKarstError);
  // The limit of 400 ms is well below the scenario's delay of 1500 ms, so the client gives up
  // while the batch is still being answered.
  karst.HttpSettings().TimeOut = 400;
  std::string signed_ = assinarCte(cr::cte(testpki::kCnpjEmpresa, 66));
  try {
    enviar("66", signed_);
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Tempo de espera esgotado (400 ms)"), std::string::npos) << e.what();
  }
  // Without this wait the second send could overtake the delayed one and not be a duplicate. The
  // count covers the batches of 60, 61, 62, 63 and 66; number 64 went through the synchronous
  // service and is not an enviCTe.
  waitForAnswers("enviCTe", 5);  // the four batches above, then this one
  // The short limit is lifted before the batch is sent again. The delay itself has vezes=1 and was
  // spent on the first attempt.
  karst.HttpSettings().TimeOut = 0;
  r = consultarRecibo(tag(enviar("66", signed_), "nRec"));
  EXPECT_NE(r.find("<cStat>204</cStat>"), std::string::npos) << "the timed-out batch was received: " << r;
}

TEST_F(CteSimTest, SetUpFilesPointTheComponentHere) {
  for (const char* name : {"cteServidoresHom.ini", "cteServidoresProd.ini", "cteServidoresHomSVC.ini", "cteServidoresProdSVC.ini",
                           "cteServidoresHomEPEC.ini", "cteServidoresProdEPEC.ini"}) {
    fb::IniFile ini(sim->serversDir() / name);
    for (const char* uf : authsim::kUfs)
      for (const char* key : {"CTeRecepcao", "CTeRecepcaoSinc", "CTeRetRecepcao", "CTeCancelamento", "CTeInutilizacao",
                              "CTeConsultaQrCode", "CTeRecepcaoEvento", "CTeConsulta"})
        EXPECT_TRUE(fb::startsWith(ini.readString(uf, key), sim->baseUrl() + "/ws/")) << name << " " << uf << " " << key;
  }
  // The QR address, followed by the query the component appends, fits the layout's pattern.
  std::string qr = cteServers.readString("SP", "CTeConsultaQrCode") + "?chCTe=" + cr::accessKey(testpki::kCnpjEmpresa, 1) +
                   "&amp;tpAmb=2";
  std::string c = cr::cte(testpki::kCnpjEmpresa, 1);
  // The 9 is the length of the closing tag, so the range taken includes it.
  auto a = c.find("<infCte"), b = c.find("</infCte>") + 9;
  std::string supl = "<infCTeSupl><qrCodCTe>" + qr + "</qrCodCTe></infCTeSupl>";
  // The supplement is signed in place after infCte and moved afterwards. Moving it leaves the
  // digest valid because the signature refers to infCte by its Id. The removal below finds the
  // supplement only if signing kept its text unchanged, including the escaped ampersand.
  std::string signed_ = assinar(fb::formatMessage(cr::kAssinarCT, c.substr(a, b - a) + supl, ""), "infCte");
  // The layout wants the group between infCte and the signature, which covers infCte alone.
  signed_ = fb::replaceAll(fb::replaceAll(signed_, supl, ""), "</infCte>", "</infCte>" + supl);
  std::string r = enviarSinc(signed_);
  EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;

  for (const char* which : {"Prod", "Hom"}) {
    fs::path target = tmp / "baixados" / ("cteServidores" + std::string(which) + ".ini");
    fs::create_directories(target.parent_path());
    karst.BaixarArquivo(sim->baseUrl() + "/ini-servidores/cte/cteServidores" + which + ".zip", target.string());
    // The text is lowered before the search, so the case in which the file writes its key or
    // address does not matter.
    std::string text = fb::lower(fb::readFile(target));
    std::string portal = std::string(which) == "Prod" ? "https://www.cte.fazenda.gov.br/portal/webservices.aspx"
                                                      : "https://hom.cte.fazenda.gov.br/portal/webservices.aspx";
    EXPECT_NE(text.find("endereco=" + portal), std::string::npos) << which;
  }

  std::string help;
  {
    FILE* p = popen((std::string(FISCO_BINARY_DIR) + "/tools/authority-sim/authority-sim --help").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) help.append(buf, n);
    // The output is read to its end before pclose, which then waits for the program and returns
    // its exit status; 0 means it ended normally.
    EXPECT_EQ(pclose(p), 0);
  }
  EXPECT_NE(help.find("CT-e: só o leiaute 3.00"), std::string::npos) << help;
  EXPECT_NE(help.find("o cancCTe não tem esquema"), std::string::npos) << help;

  // Started with other portal addresses, its archives lack the line a client expects.
  sim->stop();
  authsim::SimOptions o;
  o.dir = tmp / "sim";
  o.schemasDir = FISCO_SCHEMAS_DIR;
  // Only the production address is changed, so the production archive is the one downloaded again.
  o.portalCteProducao = "https://outro.exemplo/portal";
  // The new instance is started before its baseUrl is read below, as the address of the stopped
  // one cannot be relied on.
  sim = std::make_unique<authsim::AuthoritySim>(o);
  sim->start();
  fs::path target = tmp / "baixados" / "outro.ini";
  karst.BaixarArquivo(sim->baseUrl() + "/ini-servidores/cte/cteServidoresProd.zip", target.string());
  EXPECT_EQ(fb::lower(fb::readFile(target)).find("endereco=https://www.cte.fazenda.gov.br"), std::string::npos);
}
