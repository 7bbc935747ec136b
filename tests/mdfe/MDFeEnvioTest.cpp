// Signing, sending and the receipt query of a manifest against the stand-in over TLS, with the
// recipient XML the receipt query writes and the temporary key files that tie them.
#include "common/xml/XmlOutside.h"
#include "fiscal/mdfe/qbkMDFeTemplates.h"
#include "tests/mdfe/MDFeSimulacaoTeste.h"
#include "tests/platform/TestServers.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace mr = mdferequests;
using MDFeEnvioTest = mdfeteste::ComSimulador;

TEST_F(MDFeEnvioTest, RoadManifestIsSignedSentQueriedAndItsRecipientXmlKeepsItByteForByte) {
  const auto man = Manifesto(11);
  const std::string chave = mr::accessKey(man);
  Cenario("[chave:" + chave + "]\nprocessando=2\n");

  // Signing.
  const std::string assinado = mdfe.AssinarMDFe(mr::mdfe(man));
  {
    auto [rc, saida] = mdfeteste::VerificarAssinatura(assinado, tmp.path(), "infMDFe");
    EXPECT_EQ(rc, 0) << saida;
  }
  EXPECT_NO_THROW(mdfe.ValidarEsquemaXml(assinado, "ENVIO"));
  std::string rodo;
  ASSERT_TRUE(mdfe.ObterKarstUtils().ConsultarXPath(assinado, "//*[local-name()=\"rodo\"]", false, "", rodo));
  EXPECT_NO_THROW(mdfe.ValidarEsquemaXml(rodo, "RODO"));
  EXPECT_NE(assinado.find("<infMDFeSupl><qrCodMDFe><![CDATA[" + Url("MDFeConsultaQrCode") + "?chMDFe=" + chave +
                          "&tpAmb=2]]></qrCodMDFe></infMDFeSupl>"),
            std::string::npos)
      << assinado;
  // What the robot reads the key from.
  EXPECT_NE(assinado.find("Id=\"MDFe" + chave + "\"><ide>"), std::string::npos);

  // Sending: received, with a receipt; a temporary key file for the key and for the receipt.
  const std::string envio = mdfe.EnviarMDFe("00000011", assinado);
  EXPECT_NE(envio.find("<cStat>103</cStat>"), std::string::npos) << envio;
  const std::string recibo = ExtrairValorTag("nRec", envio);
  ASSERT_EQ(recibo.size(), 15u) << envio;
  for (const auto& n : {chave, recibo}) {
    ASSERT_TRUE(fs::exists(Destino(n))) << n;
    EXPECT_EQ(fb::readFile(Destino(n)), "env-lot=00000011-env-lot.xml");
  }
  const std::string lote = fb::readFile(p("MDF/Log/00000011-env-lot.xml"));
  EXPECT_NE(lote.find("<idLote>00000011</idLote>"), std::string::npos);

  // The receipt: in processing twice, then authorised.
  for (const char* esperado : {"105", "105", "100"}) {
    const std::string r = mdfe.ConsultarReciboMDFe(recibo);
    EXPECT_NE(r.find(std::string("<cStat>") + esperado + "</cStat>"), std::string::npos) << r;
    EXPECT_EQ(fs::exists(Destino(chave + "-mdfe.xml")), std::string(esperado) == "100");
  }

  // The recipient XML: announced, valid, verified, the manifest as it was sent.
  ASSERT_EQ(destinatarios.size(), 1u);
  EXPECT_EQ(destinatarios[0].first, Destino(chave + "-mdfe.xml"));
  EXPECT_EQ(tipos[0], tpEnvio);
  const std::string proc = fb::readFile(Destino(chave + "-mdfe.xml"));
  EXPECT_EQ(proc, destinatarios[0].second);
  EXPECT_NO_THROW(mdfe.ObterKarstUtils().ValidarPorXsd(proc, mr::M,
                                                       std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/procMDFe_v3.00.xsd"));
  {
    auto [rc, saida] = mdfeteste::VerificarAssinatura(proc, tmp.path(), "infMDFe");
    EXPECT_EQ(rc, 0) << saida;
  }
  const std::string mdfeEnviado = Entre(lote, "<MDFe", "</MDFe>");
  ASSERT_FALSE(mdfeEnviado.empty());
  EXPECT_NE(proc.find(mdfeEnviado), std::string::npos);
  EXPECT_NE(proc.find(mdfeteste::kInfCpl), std::string::npos) << proc;
  EXPECT_NE(proc.find("<protMDFe versao=\"3.00\"><infProt"), std::string::npos);
  // The same from the logs (the reply's text or its file), and from the reply as a whole envelope.
  const std::string resposta = fb::readFile(p("MDF/Log/" + recibo + "-pro-rec.xml"));
  EXPECT_EQ(mdfe.MontarXMLDestinatarioMDFe(chave, p("MDF/Log/00000011-env-lot.xml"), resposta, ""), proc);
  EXPECT_EQ(mdfe.MontarXMLDestinatarioMDFe(chave, lote, p("MDF/Log/" + recibo + "-pro-rec.xml"), ""), proc);
  const std::string envelope = "<soap12:Envelope xmlns:soap12=\"" + mr::S12 + "\"><soap12:Body>" +
                               resposta + "</soap12:Body></soap12:Envelope>";
  EXPECT_EQ(mdfe.MontarXMLDestinatarioMDFe(chave, lote, envelope, ""), proc);
  // A reply holding two protocols of the manifest (a rejection before its authorisation), or only
  // one that does not authorise it, makes nothing.
  const std::size_t ini = resposta.find("<protMDFe"), fim = resposta.find("</protMDFe>") + 11;
  ASSERT_NE(ini, std::string::npos);
  std::string recusa = resposta.substr(ini, fim - ini);
  recusa.replace(recusa.find("<cStat>100</cStat>"), 18, "<cStat>611</cStat>");
  using EGerar = EqbkMDFeGerarXMLDestinatarioException;
  EXPECT_EQ(Mensagem<EGerar>([&] { mdfe.MontarXMLDestinatarioMDFe(chave, lote, resposta.substr(0, ini) + recusa + resposta.substr(ini), ""); }),
            "O log de consulta traz 2 protocolos da chave " + chave + ": nenhum arquivo foi gerado");
  EXPECT_EQ(Mensagem<EGerar>([&] { mdfe.MontarXMLDestinatarioMDFe(chave, lote, resposta.substr(0, ini) + recusa + resposta.substr(fim), ""); }),
            "O protocolo do log de consulta não autoriza o MDF-e da chave " + chave + " (cStat 611): nenhum arquivo foi gerado");
  // The temporary key files are gone.
  EXPECT_FALSE(fs::exists(Destino(chave)));
  EXPECT_FALSE(fs::exists(Destino(recibo)));

  // OnLog: each file with its full path.
  std::vector<std::string> sufixos;
  for (const auto& l : logs) {
    sufixos.push_back(l.sufixo);
    EXPECT_TRUE(fs::path(l.arquivo).is_absolute()) << l.arquivo;
    EXPECT_TRUE(fs::exists(l.arquivo)) << l.arquivo;
  }
  EXPECT_EQ(sufixos, (std::vector<std::string>{"env-lot", "rec", "ped-rec", "pro-rec", "ped-rec", "pro-rec", "ped-rec",
                                               "pro-rec"}));
  EXPECT_EQ(logs[0].arquivo, p("MDF/Log/00000011-env-lot.xml"));
  EXPECT_EQ(logs[2].arquivo, p("MDF/Log/" + recibo + "-ped-rec.xml"));

  // Every request the stand-in received is its template filled.
  const auto pedidos = Pedidos();
  ASSERT_EQ(pedidos.size(), 4u);
  EXPECT_EQ(pedidos[0].first, "mdfe-envio");
  EXPECT_EQ(pedidos[0].second, fb::formatMessage(TemplateMDFe("envio.soap"), "35", "3.00", lote));
  const std::string consulta = fb::formatMessage(TemplateMDFe("pedido_consultarecibo.xml"), "3.00", "2", recibo);
  EXPECT_EQ(fb::readFile(p("MDF/Log/" + recibo + "-ped-rec.xml")), consulta);
  for (std::size_t i = 1; i < pedidos.size(); ++i) {
    EXPECT_EQ(pedidos[i].first, "mdfe-recibo");
    EXPECT_EQ(pedidos[i].second, fb::formatMessage(TemplateMDFe("pedido_consultarecibo.soap"), "35", "3.00", consulta));
  }
}

// The receipt's answer holding, beside the manifest's own protocol, text that reads like one: a
// comment with a protocol of the key (authorising, or forged before the own authorisation),
// another key's protocol before the own one, every element under a prefix. Only the own protocol
// decides whether the recipient file is written, and only it goes into the file, as the answer has
// it.
TEST_F(MDFeEnvioTest, TheRecipientXmlTakesTheManifestsOwnProtocolOfTheReceiptsAnswer) {
  const auto protocolo = [](const std::string& chave, const std::string& cStat) {
    return "<protMDFe versao=\"3.00\"><infProt><chMDFe>" + chave + "</chMDFe><nProt>999999999999999</nProt><cStat>" +
           cStat + "</cStat></infProt></protMDFe>";
  };
  struct Caso {
    long long nMDF;
    std::string cenario;  // with the key of the manifest for {K}
    bool arquivo;         // the recipient file written
  };
  const std::vector<Caso> casos = {
      {81, "", true},
      {82, "resultado=539\nenxertoantes=<protMDFe\nenxerto=<!-- " + protocolo("{K}", "100") + " -->\n", false},
      {83, "enxertoantes=<protMDFe\nenxerto=<!-- " + protocolo("{K}", "100") + " -->\n", true},
      {84, "enxertoantes=<protMDFe\nenxerto=" + protocolo(mr::accessKey(Manifesto(89)), "100") + "\n", true},
      {85, "prefixo=mdfe\n", true},
  };
  std::string texto;
  for (const auto& c : casos) {
    const std::string chave = mr::accessKey(Manifesto(c.nMDF));
    texto += "[chave:" + chave + "]\n" + fb::replaceAll(c.cenario, "{K}", chave);
  }
  Cenario(texto);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nMDF);
    const auto man = Manifesto(c.nMDF);
    const std::string chave = mr::accessKey(man);
    const std::string envio = mdfe.EnviarMDFe(std::to_string(c.nMDF), mdfe.AssinarMDFe(mr::mdfe(man)));
    const std::string recibo = fb::xml::rootField(envio, {"infRec", "nRec"});
    ASSERT_EQ(recibo.size(), 15u) << envio;
    std::string resposta;
    ASSERT_NO_THROW(resposta = mdfe.ConsultarReciboMDFe(recibo));
    ASSERT_EQ(fs::exists(Destino(chave + "-mdfe.xml")), c.arquivo) << resposta;
    if (!c.arquivo) continue;
    const std::string proc = fb::readFile(Destino(chave + "-mdfe.xml"));
    EXPECT_NO_THROW(mdfe.ObterKarstUtils().ValidarPorXsd(proc, mr::M,
                                                         std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/procMDFe_v3.00.xsd"));
    EXPECT_EQ(mdfeteste::VerificarAssinatura(proc, tmp.path(), "infMDFe").first, 0);
    // The protocol of the file is the answer's own, the element as the answer wrote it.
    EXPECT_EQ(fb::xml::rootField(proc, {"protMDFe", "infProt", "chMDFe"}), chave) << proc;
    EXPECT_EQ(fb::xml::rootField(proc, {"protMDFe", "infProt", "cStat"}), "100");
    const std::string nProt = fb::xml::rootField(proc, {"protMDFe", "infProt", "nProt"});
    EXPECT_EQ(nProt.size(), 15u);
    EXPECT_NE(nProt, "999999999999999");
    const std::string prefixo = c.cenario == "prefixo=mdfe\n" ? "mdfe:" : "";
    // The answer's own protocol: the one of the key the stand-in numbered.
    std::string proprio;
    for (auto a = resposta.find("<" + prefixo + "protMDFe versao="); a != std::string::npos && proprio.empty();
         a = resposta.find("<" + prefixo + "protMDFe versao=", a + 1)) {
      const std::string p = Entre(resposta.substr(a), "<", "</" + prefixo + "protMDFe>");
      if (p.find(chave) != std::string::npos && p.find("999999999999999") == std::string::npos) proprio = p;
    }
    ASSERT_FALSE(proprio.empty()) << resposta;
    EXPECT_NE(proc.find(prefixo.empty() ? proprio
                                        : fb::replaceAll(proprio, "<mdfe:protMDFe ",
                                                         "<mdfe:protMDFe xmlns:mdfe=\"" + mr::M + "\" ")),
              std::string::npos)
        << proc;
  }
}

TEST_F(MDFeEnvioTest, SigningReplacesTheOldSupplementAndSignatureAndFollowsTheVersionAndEmission) {
  // Signed twice: one supplement, one signature, still verified.
  const std::string duas = mdfe.AssinarMDFe(mdfe.AssinarMDFe(mr::mdfe(Manifesto(21))));
  auto conta = [](const std::string& t, const std::string& s) {
    std::size_t n = 0;
    for (auto i = t.find(s); i != std::string::npos; i = t.find(s, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(conta(duas, "<infMDFeSupl>"), 1u);
  EXPECT_EQ(conta(duas, "</Signature>"), 1u);
  EXPECT_EQ(mdfeteste::VerificarAssinatura(duas, tmp.path(), "infMDFe").first, 0);

  // vm30: no supplement.
  mdfe.VersaoManual = vm30;
  EXPECT_EQ(mdfe.AssinarMDFe(mr::mdfe(Manifesto(22))).find("infMDFeSupl"), std::string::npos);
  mdfe.VersaoManual = vm30a;

  // Contingency: the key signed in the QR text, which the stand-in checks and accepts.
  const auto man = Manifesto(23, "2");
  const std::string chave = mr::accessKey(man);
  const std::string assinado = mdfe.AssinarMDFe(mr::mdfe(man));
  EXPECT_NE(assinado.find("&tpAmb=2&sign=" + mdfe.ObterKarstX().AssinarQrCode(chave) + "]]>"), std::string::npos);
  const std::string recibo = ExtrairValorTag("nRec", mdfe.EnviarMDFe("23", assinado));
  const std::string r = mdfe.ConsultarReciboMDFe(recibo);
  EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
  EXPECT_TRUE(fs::exists(Destino(chave + "-mdfe.xml")));

  // Two manifests in one lot are refused.
  const std::string dois = fb::formatMessage(mr::kEnviMDFe, "1", mr::mdfe(Manifesto(24)) + mr::mdfe(Manifesto(25)));
  EXPECT_EQ(Mensagem<EqbkMDFeTamanhoMaximoException>([&] { mdfe.AssinarMDFe(dois); }),
            "O Lote não pode possuir mais de 1 nota.");
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.AssinarMDFe(" \r\n"); }),
            "Favor informar o XML para assinatura");
}

TEST_F(MDFeEnvioTest, LotNumberSizeAndReceiptChecksComeBeforeAnyRequest) {
  const std::string env = "<enviMDFe xmlns=\"" + mr::M + "\" versao=\"3.00\">";
  const std::pair<std::string, std::string> lotes[] = {
      {env + "<idLote>0</idLote><MDFe/></enviMDFe>", env + "<idLote>42</idLote><MDFe/></enviMDFe>"},
      {env + "<idLote></idLote><MDFe/></enviMDFe>", env + "<idLote>42</idLote><MDFe/></enviMDFe>"},
      {env + "<idLote>7</idLote><MDFe/></enviMDFe>", env + "<idLote>7</idLote><MDFe/></enviMDFe>"},
      {env + "<idLote>00</idLote><MDFe/></enviMDFe>", env + "<idLote>00</idLote><MDFe/></enviMDFe>"},
  };
  for (const auto& [antes, depois] : lotes) EXPECT_EQ(mdfe.InserirIdLote(antes, "42"), depois) << antes;

  // Size in characters, the decimal written with ",".
  EXPECT_NO_THROW(mdfe.ValidarTamanhoArquivoEnvio(std::string(1024000, 'a')));
  std::string acentos;
  for (int i = 0; i < 1024000; ++i) acentos += "á";
  EXPECT_NO_THROW(mdfe.ValidarTamanhoArquivoEnvio(acentos));
  EXPECT_EQ(Mensagem<EqbkMDFeTamanhoLoteException>([&] { mdfe.ValidarTamanhoArquivoEnvio(std::string(1024001, 'a')); }),
            "O Lote de MDFes possui 1024,001 KB ultrapassando o limite de 1024 KB.");
  EXPECT_EQ(Mensagem<EqbkMDFeTamanhoLoteException>([&] { mdfe.ValidarTamanhoArquivoEnvio(""); }),
            "O Lote de MDFes informado está vazio");

  const struct {
    const char* recibo;
    const char* mensagem;
  } recibos[] = {
      {"35100000000001", "Número do Recibo deve ter exatamente 15 dígitos: 35100000000001"},
      {"35100000000001a", "Número do Recibo deve ter somente números: 35100000000001a"},
  };
  for (const auto& c : recibos)
    EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.ConsultarReciboMDFe(c.recibo); }), c.mensagem);
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.EnviarMDFe("12a", "<x/>"); }),
            "Número de lote deve ter somente números: 12a");
  EXPECT_EQ(Mensagem<EqbkMDFeAssinaturaException>([&] { mdfe.EnviarMDFe("1", env + "<idLote>0</idLote></enviMDFe>"); }),
            "O MDFe não possui assinatura");
  EXPECT_EQ(Mensagem<EqbkMDFeXMLInvalidoException>([&] { mdfe.EnviarMDFe("1", "<enviMDFe>"); }), "XML inválido");
  EXPECT_EQ(Mensagem<EqbkMDFeTipoOperacaoXMLDestinatarioException>(
                [&] { mdfe.GerarXMLDestinatarioMDFe("1", toCancelamento, ""); }),
            "Não é possível gerar o XML destinatário com a operação informada: CancelamentoMDFe");
  EXPECT_TRUE(Pedidos().empty());
  EXPECT_TRUE(logs.empty());

  // The receipt query validates its request even with validation before sending off.
  mdfe.ValidarEsquemaAntesEnvio = false;
  mdfe.SetDiretorioEsquemas("Nenhum");
  EXPECT_NE(Mensagem<EqbkMDFeFalhaEsquemaException>([&] { mdfe.ConsultarReciboMDFe("351000000000001"); })
                .find("utilizado na validação de esquema, não foi encontrado"),
            std::string::npos);
  EXPECT_TRUE(Pedidos().empty());
  // The send does not validate then: a lot that its schema refuses goes out (and is refused).
  mdfe.SetDiretorioEsquemas("MDF\\Esquemas\\");
  std::string assinado = mdfe.AssinarMDFe(mr::mdfe(Manifesto(31)));
  assinado = fb::replaceAll(assinado, "<tpEmit>1</tpEmit>", "");
  EXPECT_NE(mdfe.EnviarMDFe("31", assinado).find("<cStat>215</cStat>"), std::string::npos);
}

TEST_F(MDFeEnvioTest, ADigestMismatchWritesNothingAndReceiptsThatNameNoFileWriteNoKeyFile) {
  const auto man = Manifesto(41);
  const std::string chave = mr::accessKey(man);
  Cenario("[chave:" + chave + "]\ndigval=QUFBQQ==\n");
  const std::string assinado = mdfe.AssinarMDFe(mr::mdfe(man));
  const std::string recibo = ExtrairValorTag("nRec", mdfe.EnviarMDFe("41", assinado));
  const std::string digest = ExtrairValorTag("DigestValue", assinado);
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.ConsultarReciboMDFe(recibo); }),
            "O digVal encontrado no Xml de Envio " + digest + " difere do digVal de processamento QUFBQQ== ");
  EXPECT_FALSE(fs::exists(Destino(chave + "-mdfe.xml")));
  EXPECT_TRUE(destinatarios.empty());
  EXPECT_TRUE(fs::exists(Destino(recibo)));

  // Receipts of the answer that are no 15-digit numbers: the answer comes back, no file.
  for (const char* nRec : {"../../fora", "12345", "35100000000001x"}) {
    SCOPED_TRACE(nRec);
    const auto m = Manifesto(std::string(nRec).size() + 50);
    Cenario("[chave:" + mr::accessKey(m) + "]\nnrec=" + nRec + "\n");
    const std::string r = mdfe.EnviarMDFe("42", mdfe.AssinarMDFe(mr::mdfe(m)));
    EXPECT_NE(r.find("<cStat>103</cStat>"), std::string::npos) << r;
    EXPECT_EQ(ExtrairValorTag("nRec", r), nRec);
    EXPECT_FALSE(fs::exists(Destino(nRec)));
    EXPECT_FALSE(fs::exists(p("fora")));
    EXPECT_TRUE(fs::exists(Destino(mr::accessKey(m))));
  }
}

TEST_F(MDFeEnvioTest, TransportFailuresRaise) {
  const auto man = Manifesto(61);
  const std::string chave = mr::accessKey(man);
  const std::string assinado = mdfe.AssinarMDFe(mr::mdfe(man));
  mdfe.TimeOut = 700;
  for (const char* cenario : {"http=503", "falha=soap", "atraso=2500", "corpo=html", "corpo=vazio", "corpo=binario"}) {
    SCOPED_TRACE(cenario);
    Cenario(std::string("[padrao]\n") + cenario + "\n");
    const std::string m = Mensagem<EqbkMDFeEnviarMDFeException>([&] { mdfe.EnviarMDFe("61", assinado); });
    EXPECT_NE(m, "nada lançado");
    EXPECT_FALSE(fb::startsWith(m, "outra exceção")) << m;
    EXPECT_THROW(mdfe.ConsultarReciboMDFe("351000000000001"), std::exception);
  }
}

TEST_F(MDFeEnvioTest, WithoutTheReceiptsKeyFileTheRecipientXmlComesFromTheKeysOwn) {
  const auto man = Manifesto(71);
  const std::string chave = mr::accessKey(man);
  const std::string recibo = ExtrairValorTag("nRec", mdfe.EnviarMDFe("71", mdfe.AssinarMDFe(mr::mdfe(man))));
  fs::remove(Destino(recibo));
  const std::string r = mdfe.ConsultarReciboMDFe(recibo);
  EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(Destino(chave + "-mdfe.xml")));
  EXPECT_EQ(mdfe.GerarXMLDestinatarioMDFe(recibo, toConsultarRecibo, r), "");

  const std::string proc = mdfe.GerarXMLDestinatarioMDFe(chave, toConsultarMDFe, r);
  ASSERT_FALSE(proc.empty());
  EXPECT_EQ(fb::readFile(Destino(chave + "-mdfe.xml")), proc);
  EXPECT_FALSE(fs::exists(Destino(chave)));
  EXPECT_EQ(mdfeteste::VerificarAssinatura(proc, tmp.path(), "infMDFe").first, 0);
  // Numbers that name no file are not looked up.
  EXPECT_EQ(mdfe.GerarXMLDestinatarioMDFe("../" + chave.substr(3), toConsultarMDFe, r), "");
}

TEST_F(MDFeEnvioTest, TheLotGoesThroughAProxyThatAsksForTheConfiguredUserAndPassword) {
  TestServer proxy("tests/platform/servers/proxy.py",
                   {"--user", "usuario-proxy", "--password", "senha-proxy-42", "--log", p("proxy.log")});
  mdfe.Proxy = "127.0.0.1:" + std::to_string(proxy.port());
  mdfe.UsuarioProxy = "usuario-proxy";
  mdfe.SenhaProxy = "senha-proxy-42";
  const std::string assinado = mdfe.AssinarMDFe(mr::mdfe(Manifesto(81)));
  const std::string r = mdfe.EnviarMDFe("81", assinado);
  EXPECT_NE(r.find("<cStat>103</cStat>"), std::string::npos) << r;
  EXPECT_TRUE(fb::startsWith(fb::readFile(p("proxy.log")), "usuario-proxy 127.0.0.1:")) << fb::readFile(p("proxy.log"));

  mdfe.SenhaProxy = "senha-errada-proxy";
  const std::string m = Mensagem<EqbkMDFeEnviarMDFeException>([&] { mdfe.EnviarMDFe("82", assinado); });
  EXPECT_NE(m.find("proxy recusou"), std::string::npos) << m;
  EXPECT_EQ(m.find("senha-errada-proxy"), std::string::npos) << m;
}

TEST_F(MDFeEnvioTest, TheSchemaCheckRunsOnTheSigningParseAndTheSendChecksOnlyWhatItWasNotGiven) {
  const std::string xml = mr::mdfe(Manifesto(91));
  // A manifest the schema refuses fails at signing, with the validator's lines, and nothing goes out.
  const std::string m =
      Mensagem<EqbkMDFeFalhaEsquemaException>([&] { mdfe.AssinarMDFe(fb::replaceAll(xml, "<tpEmit>1</tpEmit>", "")); });
  EXPECT_NE(m, "nada lançado");
  EXPECT_FALSE(mdfe.ErrosValidador().empty());
  // The modal is checked against its own schema too.
  EXPECT_NE(Mensagem<EqbkMDFeFalhaEsquemaException>([&] {
              mdfe.AssinarMDFe(fb::replaceAll(xml, "<RNTRC>", "<RNTRC>X"));
            }),
            "nada lançado");
  EXPECT_TRUE(Pedidos().empty());

  // The lot it signed goes out as it is; the same lot changed afterwards is checked by the send.
  const std::string assinado = mdfe.AssinarMDFe(xml);
  EXPECT_NE(Mensagem<EqbkMDFeFalhaEsquemaException>([&] {
              mdfe.EnviarMDFe("91", fb::replaceAll(assinado, "<tpEmit>1</tpEmit>", ""));
            }),
            "nada lançado");
  EXPECT_TRUE(Pedidos().empty());
  EXPECT_NE(mdfe.EnviarMDFe("91", assinado).find("<cStat>103</cStat>"), std::string::npos);
}
