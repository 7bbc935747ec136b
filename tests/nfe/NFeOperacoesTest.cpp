// The component's road of a note against the authorities' stand-in: signing, sending, receipt and
// key queries, logs, link files and the recipient XML; the checks made before anything is sent.
#include <gtest/gtest.h>

#include "tests/nfe/NFeOperacoesSupport.h"
#include "tests/platform/SoftToken.h"

using namespace fb::nfe;
using nfeteste::NFeOperacoesTest;
namespace fs = std::filesystem;

namespace {

using nfeteste::kNs;

// The key that NotaLeiaute400(n) carries for the same n, so a test can name a note's files without
// parsing it.
std::string chaveDe(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

}  // namespace

TEST_F(NFeOperacoesTest, ANoteFromSigningToItsRecipientXml) {
  const std::string chave = chaveDe(11);
  // The note stays in processing for two receipt queries (105) and is authorised at the third,
  // which is what the loop and the call after it expect.
  cenario("[chave:" + chave + "]\nprocessando=2\nresultado=100\n");

  const std::string assinado = nfe->AssinarNota(nfeteste::NotaLeiaute400(11));
  auto [rc, saida] = verificarAssinatura(assinado);
  EXPECT_EQ(rc, 0) << saida;
  // The signed text is one line; the checks below compare it byte for byte inside the request and
  // look for line breaks in the final file.
  EXPECT_EQ(assinado.find('\n'), std::string::npos);

  const std::string ret = nfe->EnviarNF("0000011", assinado, false);
  EXPECT_EQ(tag(ret, "cStat"), "103") << ret;
  const std::string recibo = tag(ret, "nRec");
  // An assertion, because the rest of the test needs the receipt: ConsultarRecibo refuses a number
  // that does not have 15 digits.
  ASSERT_EQ(recibo.size(), 15u);
  // Both link files name the send log.
  EXPECT_EQ(fb::readFile(dest + chave), "env-lot=0000011-env-lot.xml");
  EXPECT_EQ(fb::readFile(dest + recibo), "env-lot=0000011-env-lot.xml");

  // While the batch is in processing the query returns normally and composes no recipient file.
  for (int i = 0; i < 2; ++i) {
    std::string r = nfe->ConsultarRecibo(recibo);
    EXPECT_EQ(tag(r, "cStat"), "105") << r;
    EXPECT_TRUE(gerados.empty());
  }
  std::string r = nfe->ConsultarRecibo(recibo);
  EXPECT_EQ(tag(r, "cStat"), "104") << r;

  // The recipient XML, announced, valid, still signed, written as the readers expect it.
  const std::string arquivo = dest + chave + "-nfe.xml";
  ASSERT_EQ(gerados, std::vector<std::string>{arquivo});
  const std::string proc = fb::readFile(arquivo);
  EXPECT_TRUE(proc.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"" + kNs + "\">"));
  EXPECT_TRUE(proc.ends_with("</protNFe></nfeProc>\r\n"));
  // The first line feed is the last byte, the one of the closing CRLF, so the document itself has
  // no line break.
  EXPECT_EQ(proc.find('\n'), proc.size() - 1);
  EXPECT_EQ(nfeteste::ErrosEsquema(proc, "PL_009_V4/procNFe_v4.00.xsd"), "");
  // Wrapping the note in nfeProc and adding the protocol must leave the signed infNFe untouched,
  // or its digest would no longer match.
  auto [rc2, saida2] = verificarAssinatura(proc);
  EXPECT_EQ(rc2, 0) << saida2;
  // The two link files serve only until the recipient XML is written; then both are gone.
  EXPECT_FALSE(existe(dest + chave));
  EXPECT_FALSE(existe(dest + recibo));

  // What OnLog reported: each kind with its identifier and full path, each file one document.
  std::vector<std::string> tipos;
  for (const auto& l : logs) {
    tipos.push_back(l.tipo);
    // The name is built from the two other values: identifier 0000011 and kind env-lot give
    // 0000011-env-lot.xml.
    EXPECT_EQ(l.arquivo, log + l.id + "-" + l.tipo + ".xml");
    EXPECT_TRUE(fb::platform::TqbkNFeKarstUtils().XmlValido(fb::readFile(l.arquivo))) << l.arquivo;
  }
  // One pair for the send, then one pair for each of the three receipt queries, request before
  // reply.
  EXPECT_EQ(tipos, (std::vector<std::string>{"env-lot", "rec", "ped-rec", "pro-rec", "ped-rec", "pro-rec", "ped-rec",
                                             "pro-rec"}));
  // The three queries write to the same name, so the file holds the last reply, 104, and no longer
  // the 105 ones.
  EXPECT_NE(fb::readFile(log + recibo + "-pro-rec.xml").find("<cStat>104</cStat>"), std::string::npos);

  // Each request the stand-in received is the catalogue's text filled.
  auto envios = pedidos("envio");
  ASSERT_EQ(envios.size(), 1u);
  // The inner call puts the batch number and the signed note in the message, the outer one puts
  // the message in the SOAP envelope. Equality of the whole text shows that the signed note
  // travels unchanged.
  EXPECT_EQ(fb::readFile(envios[0]),
            fb::formatMessage(modelo("pedido_enviarnfe.soap"),
                              fb::formatMessage(modelo("pedido_enviarnota.xml"), "0000011", assinado, "")));
  auto recibos = pedidos("recibo");
  ASSERT_EQ(recibos.size(), 3u);
  EXPECT_EQ(fb::readFile(recibos.back()),
            fb::formatMessage(modelo("pedido_consultarecibo.soap"),
                              fb::formatMessage(modelo("pedido_consultarecibo.xml"), "2", recibo)));
}

TEST_F(NFeOperacoesTest, DeniedResentAndQueriedByKey) {
  // A denied note gives "-den.xml".
  const std::string negada = chaveDe(21);
  // The scenario is tied to the key of note 21, so the notes with other keys sent later in this
  // test are not denied.
  cenario("[chave:" + negada + "]\nresultado=302\n");
  std::string ret = nfe->EnviarNF("0000021", nfe->AssinarNota(nfeteste::NotaLeiaute400(21)), false);
  nfe->ConsultarRecibo(tag(ret, "nRec"));
  // The vector holds exactly one path, so the denied note was not announced as "-nfe.xml" as well.
  EXPECT_EQ(gerados, std::vector<std::string>{dest + negada + "-den.xml"});
  EXPECT_EQ(nfeteste::ErrosEsquema(fb::readFile(dest + negada + "-den.xml"), "PL_009_V4/procNFe_v4.00.xsd"), "");

  // An authorised note sent again is a duplicate (204): no file; the key query composes it.
  const std::string chave = chaveDe(22);
  const std::string assinado = nfe->AssinarNota(nfeteste::NotaLeiaute400(22));
  nfe->ConsultarRecibo(tag(nfe->EnviarNF("0000022", assinado, false), "nRec"));
  ASSERT_TRUE(existe(dest + chave + "-nfe.xml"));
  const std::string primeiro = fb::readFile(dest + chave + "-nfe.xml");
  // With the file removed and the list emptied, whatever appears from here on comes from the
  // second send or from the key query.
  fs::remove(dest + chave + "-nfe.xml");
  gerados.clear();
  std::string r = nfe->ConsultarRecibo(tag(nfe->EnviarNF("0000023", assinado, false), "nRec"));
  // Searched in the whole reply because tag() returns the first cStat, which in a receipt reply is
  // the batch's; the 204 belongs to the note.
  EXPECT_NE(r.find("<cStat>204</cStat>"), std::string::npos) << r;
  EXPECT_TRUE(gerados.empty());
  logs.clear();
  r = nfe->ConsultarNF(chave);
  EXPECT_EQ(tag(r, "cStat"), "100");
  ASSERT_EQ(gerados, std::vector<std::string>{dest + chave + "-nfe.xml"});
  const std::string porSituacao = fb::readFile(dest + chave + "-nfe.xml");
  EXPECT_EQ(nfeteste::ErrosEsquema(porSituacao, "PL_009_V4/procNFe_v4.00.xsd"), "");
  // Only the part before the protocol is compared: the note must be identical by both roads, while
  // the protocol comes from a different reply.
  EXPECT_EQ(porSituacao.substr(0, porSituacao.find("<protNFe")), primeiro.substr(0, primeiro.find("<protNFe")));
  // The list was cleared just before the query, so these two entries are its request and its
  // reply.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].tipo, "ped-sit");
  EXPECT_EQ(logs[1].tipo, "sit");
  EXPECT_EQ(logs[1].arquivo, log + chave + "-sit.xml");
  auto consultas = pedidos("consulta");
  ASSERT_FALSE(consultas.empty());
  EXPECT_EQ(fb::readFile(consultas.back()),
            fb::formatMessage(modelo("pedido_consultanf.soap"), fb::formatMessage(modelo("pedido_consultanf.xml"), "2", chave)));

  // The robot's rebuild: the send log under "<key>-env-lot.xml", the names handed back (any
  // letter case); and the same from the texts themselves.
  const std::string envio = fb::readFile(log + "0000022-env-lot.xml");
  fb::writeFileAtomic(log + chave + "-env-lot.xml", envio);
  std::string nomeRetorno;
  // Several receipt replies lie in the folder, and their names carry receipt numbers, not keys.
  // The content decides: the reply must name this key and hold status 100, which passes over the
  // 204 of the second send.
  for (const auto& e : fs::directory_iterator(log))
    if (e.path().filename().string().ends_with("-pro-rec.xml") &&
        fb::readFile(e.path()).find(chave) != std::string::npos && fb::readFile(e.path()).find(">100<") != std::string::npos)
      nomeRetorno = e.path().filename().string();
  ASSERT_FALSE(nomeRetorno.empty());
  std::string porNome = nfe->GerarXMLEnvioDestinatario(chave, chave + "-env-lot.xml", fb::upper(nomeRetorno),
                                                       dest + "reconstruido.xml");
  // The returned text lacks the CRLF that ends the file, hence the addition before comparing with
  // what was read from disk.
  EXPECT_EQ(porNome + "\r\n", primeiro);
  EXPECT_EQ(fb::readFile(dest + "reconstruido.xml"), primeiro);
  std::string porTexto =
      nfe->GerarXMLEnvioDestinatario(chave, envio, fb::readFile(log + nomeRetorno), "");
  EXPECT_EQ(porTexto + "\r\n", primeiro);
  // An empty reply is refused as a missing parameter with an exception, unlike the digest mismatch
  // below, which is returned as text.
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { nfe->GerarXMLEnvioDestinatario(chave, envio, "", ""); }),
            "Log de consulta de Recibo não informado");

  // A send log whose digest was changed gives the error file.
  std::string alterado = envio;
  std::string digest = tag(envio, "DigestValue");
  // Overwrites the first four characters of the digest and keeps its length, so the send log
  // differs from the digVal in the authority's reply by value only.
  alterado.replace(alterado.find(digest), digest.size(), "AAAA" + digest.substr(4));
  // A third way of passing the logs: the send log as text and the reply as a full path.
  std::string erro = nfe->GerarXMLEnvioDestinatario(chave, alterado, log + nomeRetorno, "");
  std::string esperado = "O digVal encontrado no Xml de Envio AAAA" + digest.substr(4) +
                         " difere do digVal de processamento " + digest;
  // The mismatch is not thrown: the message comes back as the result and is also written, with a
  // CRLF, to "Erro-" plus the key, where no recipient XML is made.
  EXPECT_EQ(erro, esperado);
  EXPECT_EQ(fb::readFile(dest + "Erro-" + chave), esperado + "\r\n");
}

TEST_F(NFeOperacoesTest, TransportFailuresCarryTheOperationsPrefix) {
  const std::string chave = chaveDe(31);
  // One scenario with two kinds of failure: the key query gets an HTTP error, the receipt query an
  // answer that comes too late.
  cenario("[servico:consulta]\nhttp=503\n\n[servico:recibo]\natraso=1500\n");
  std::string m = Mensagem<EqbkNFeException>([&] { nfe->ConsultarNF(chave); });
  EXPECT_TRUE(m.starts_with("Erro ao consultar NF-e: ")) << m;
  EXPECT_NE(m.find("(503)"), std::string::npos) << m;
  // Shorter than the 1500 of delay set for the receipt service, so the client gives up before the
  // answer comes.
  nfe->TimeOut = 300;
  m = Mensagem<EqbkNFeException>([&] { nfe->ConsultarRecibo("351000000000031"); });
  EXPECT_TRUE(m.starts_with("Erro ao consultar recibo: ")) << m;
  // The request was logged before the call; no reply log.
  EXPECT_TRUE(existe(log + "351000000000031-ped-rec.xml"));
  EXPECT_FALSE(existe(log + "351000000000031-pro-rec.xml"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// A 200 whose body is no reply of the service (a proxy's page, nothing, bytes of no text) is a
// failure of the communication, never the query's result.
TEST_F(NFeOperacoesTest, AReplyThatIsNoXmlIsACommunicationFailure) {
  const std::string chave = chaveDe(32);
  for (const char* corpo : {"html", "vazio", "binario"}) {
    // Adds the kind of body to a failure message, as the three rounds run the same checks.
    SCOPED_TRACE(corpo);
    cenario(std::string("[servico:consulta]\ncorpo=") + corpo + "\n");
    // Expects the communication exception by its own type, so a caller can tell a useless reply
    // from an answer of the service.
    const std::string m = Mensagem<EqbkNFeComunicacaoException>([&] { nfe->ConsultarNF(chave); });
    EXPECT_TRUE(m.starts_with("Erro ao consultar NF-e: A resposta de ")) << m;
    EXPECT_NE(m.find("não é uma resposta do serviço"), std::string::npos) << m;
  }
}

TEST_F(NFeOperacoesTest, ChecksBeforeAnythingIsSent) {
  const std::string assinado = nfe->AssinarNota(nfeteste::NotaLeiaute400(41));
  // Counted after signing and compared at the end: none of the refused calls may add a request.
  const std::size_t antes = pedidos().size();

  // An unusable log folder: the send stops before the call.
  fb::writeFileAtomic(tmp.path() / "arquivo", "x");
  // The parent is a regular file, so the folder cannot be created. The message shows the path with
  // a slash that was not passed in: the component adds it.
  nfe->SetDiretorioLog((tmp.path() / "arquivo" / "log").string());
  EXPECT_EQ(Mensagem<EqbkLogException>([&] { nfe->EnviarNF("0000041", assinado, false); }),
            "Diretório de log não pode ser criado ou está vazio: " + (tmp.path() / "arquivo" / "log").string() + "/");
  // Back to a usable folder, so that the cases below fail for their own reason and not for the
  // log.
  nfe->SetDiretorioLog(log);

  struct Caso {
    std::function<void()> f;
    std::string mensagem;
  };
  // The limit is counted in thousands of characters, not bytes: two accented letters and 998 x
  // make 1000 characters in 1002 bytes and pass. The signed note exceeds this limit, yet the case
  // with "lóte" reports the batch number, so that check comes before the size.
  nfe->MaxSizeLoteEnvio = 1;
  const std::string mil(998, 'x');
  const Caso casos[] = {
      {[&] { nfe->EnviarNF("1", "  \r\n ", false); }, "Favor preencher o parâmetro aLoteNotas"},
      {[&] { nfe->EnviarNF("lóte", assinado, false); }, "Numero do Lote não pode conter acento: lóte"},
      // 1000 characters (two of them two bytes long) pass the size check; 1001 do not.
      {[&] { nfe->EnviarNF("1", "áé" + mil, false); }, "A nota não possui assinatura"},
      {[&] { nfe->EnviarNF("1", "áé" + mil + "x", false); },
       "O Lote de NFes possui 1,001 KB ultrapassando o limite de 1 KB."},
      {[&] { nfe->ConsultarRecibo("35100000000003"); },
       "Número do Recibo deve ter exatamente 15 dígitos: 35100000000003"},
      {[&] { nfe->ConsultarNF("3524ção"); }, "ID da Nota não pode conter acentos: 3524ção"},
  };
  for (const auto& c : casos) EXPECT_EQ(Mensagem<EqbkNFeException>(c.f), c.mensagem);
  EXPECT_EQ(pedidos().size(), antes);
}

TEST_F(NFeOperacoesTest, SigningBatchesAndTheTechnicalResponsible) {
  // 51 notes are refused before the certificate is looked at; 50 are signed.
  std::string lote;
  for (int i = 1; i <= 51; ++i) lote += nfeteste::NotaLeiaute400(100 + i);
  // With no certificate name a signature is impossible. Getting the message about 50 notes
  // therefore proves that the count is checked first.
  nfe->NomeCertificado().SetText("");
  EXPECT_THROW(nfe->CheckCertificate(), EqbkCertStoreException);
  EXPECT_EQ(Mensagem<EqbkNFeMaxSizeException>([&] { nfe->AssinarNota(lote); }),
            "O Lote não pode possuir mais de 50 notas.");
  nfe->NomeCertificado().SetText(testpki::kNomeEmpresa);
  // Cuts at the start of the last note, which leaves 50, the largest batch accepted.
  lote = lote.substr(0, lote.rfind("<NFe"));
  std::string assinados = nfe->AssinarNota(lote);
  EXPECT_EQ(ContarInfNFe(assinados), 50);
  // The 6 is the length of "</NFe>". The batch is a run of notes without a common root, so the
  // first one is cut out to give xmlsec1 a well-formed document.
  EXPECT_EQ(verificarAssinatura(assinados.substr(0, assinados.find("</NFe>") + 6)).first, 0);

  EXPECT_EQ(Mensagem<EqbkSignatureException>([&] { nfe->AssinarNota(" "); }), "XML informado está vazio ou inválido");
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->AssinarNota("<a/>"); }),
            "Não foi possível encontrar notas fiscais no arquivo");
  // Dropping the first digit leaves 43, one short of the 44 required.
  std::string chaveCurta = fb::replaceAll(nfeteste::NotaLeiaute400(5), chaveDe(5), chaveDe(5).substr(1));
  EXPECT_EQ(Mensagem<EqbkSignatureException>([&] { nfe->AssinarNota(chaveCurta); }),
            "Chave inválida, a chave deve conter apenas números, e conter 44 caracteres");

  // The CSRT hash goes into infRespTec; a 35-character code is refused; no group, no hash.
  const std::string resp = "<infRespTec><CNPJ>" + std::string(testpki::kCnpjEmpresa) +
                           "</CNPJ><xContato>FULANO</xContato><email>a@b.com</email><fone>11999999999</fone>"
                           "</infRespTec>";
  // The group goes right after pag, a place the schema accepts; the validation at the end of the
  // test depends on it.
  std::string comResp = fb::replaceAll(nfeteste::NotaLeiaute400(6), "</pag>", "</pag>" + resp);
  nfe->IdCSRT = "01";
  nfe->CSRT = std::string(35, 'C');
  EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { nfe->AssinarNota(comResp); }), "aCSRT inválida para gerar a HashCSRT.");
  // The same 35-character code does no harm here: the note has no infRespTec, so no hash is
  // calculated and the code is not checked.
  EXPECT_NO_THROW(nfe->AssinarNota(nfeteste::NotaLeiaute400(6)));
  nfe->CSRT = std::string(36, 'C');
  std::string s = nfe->AssinarNota(comResp);
  const std::string hash = nfe->CalcularHashCSRT(chaveDe(6), nfe->CSRT);
  // The hash is the Base64 of the SHA-1 of the code followed by the access key, in that order, so
  // it differs from note to note.
  EXPECT_EQ(hash, fb::platform::TqbkNFeKarstUtils().ResumoSha1Base64(std::string(36, 'C') + chaveDe(6)));
  EXPECT_NE(s.find("<fone>11999999999</fone><idCSRT>01</idCSRT><hashCSRT>" + hash + "</hashCSRT></infRespTec>"),
            std::string::npos);
  EXPECT_EQ(nfeteste::ErrosEsquema(s, "PL_009_V4/nfe_v4.00.xsd"), "");
}

// The kind "Cartão": a 500-item note signed with the key of the tests' token and sent with it
// as the TLS client key; the stand-in checks the signature and the client certificate.
TEST_F(NFeOperacoesTest, ALargeNoteSignedAndSentWithTheTokensKey) {
  const testtoken::Token& token = testtoken::sharedToken();
  // A copy of the current settings with just the token's module and PIN changed, so the other
  // values set up by the fixture stay.
  auto s = fb::platform::currentPlatformSettings();
  s.pkcs11Modulo = token.modulo.string();
  s.pkcs11Pin = testtoken::kPin;
  fb::platform::setPlatformSettings(s);
  // Nothing in the store: the certificate can only come from the token.
  std::filesystem::remove_all(s.effectiveCertStoreDir());
  // A credential loaded earlier could otherwise be reused from memory although the store is gone.
  fb::platform::clearCredentialCache();
  nfe->TipoCertificado = ckSmartCard;

  const std::string assinado = nfe->AssinarNota(nfesample::nfe(testpki::kCnpjEmpresa, 500, 500));
  // Item 501 absent and item 500 present: the note has the full number of items and the signed
  // text was not cut short.
  EXPECT_EQ(assinado.find("<det nItem=\"501\""), std::string::npos);
  EXPECT_NE(assinado.find("<det nItem=\"500\""), std::string::npos);
  const auto [rc, saida] = verificarAssinatura(assinado);
  EXPECT_EQ(rc, 0) << saida;
  const std::string ret = nfe->EnviarNF("0000500", assinado, false);
  EXPECT_EQ(tag(ret, "cStat"), "103") << ret;
}

TEST_F(NFeOperacoesTest, EmissionTypeRules) {
  // Just the elements these rules look at; ValidarTipoEmissao needs neither a complete nor a
  // signed note.
  auto doc = [](const std::string& tpEmis, const std::string& extra) {
    return "<NFe><infNFe><ide><tpEmis>" + tpEmis + "</tpEmis>" + extra + "</ide></infNFe></NFe>";
  };
  // 20 characters of justification, above the minimum of 15, so the cases that use it fail only
  // for the mode or not at all.
  const std::string justa = "<dhCont>2024-05-10T10:00:00-03:00</dhCont><xJust>FALHA NA COMUNICACAO</xJust>";
  struct Caso {
    TVersaoManual versao;
    TModoOperacao modo;
    std::string documento, mensagem;
  };
  // The cases differ by one thing at a time. A justification with normal emission is refused in
  // vm60 and accepted in vm30. With type 6, having neither dhCont nor xJust gives 557, while
  // dhCont alone gets past that check and fails on the length.
  const Caso casos[] = {
      {vm60, moNormal, doc("1", "<xJust>X</xJust>"),
       "556 - Rejeição: Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal"},
      {vm30, moNormal, doc("1", "<xJust>X</xJust>"), ""},
      {vm60, moNormal, doc("6", ""), "557 - Rejeição: A Justificativa de entrada em contingência deve ser informada"},
      {vm60, moNormal, doc("6", "<xJust>CURTA</xJust>"),
       "A justificativa para entrada em contingência deve ter no mínimo 15 dígitos."},
      {vm60, moNormal, doc("6", "<dhCont>2024-05-10T10:00:00-03:00</dhCont>"),
       "A justificativa para entrada em contingência deve ter no mínimo 15 dígitos."},
      {vm60, moNormal, doc("9", ""), "Tipo de Emissão 9 é válido. Utilize (1,2,3,4 ou 5)"},
      {vm60, moSVCAN, doc("7", justa), "No Modo Operação SVCAN (SVC-AN), o tipo emissão (tpEmis) deve ser igual a 6."},
      {vm60, moSVCAN, doc("6", justa), ""},
      {vm60, moSVCRS, doc("6", justa), "No Modo Operação SVCRS (SVC-RS), o tipo emissão (tpEmis) deve ser igual a 7."},
      {vm60, moEPEC, doc("6", justa), "No Modo Operação EPEC, o tipo emissão (tpEmis) deve ser igual a 4."},
  };
  for (const auto& c : casos) {
    // Set in every round, or the vm30 of one case would carry over to the next.
    nfe->SetVersaoManual(c.versao);
    nfe->ModoOperacao = c.modo;
    std::string m = Mensagem<EqbkNFeException>([&] { nfe->ValidarTipoEmissao(c.documento); });
    // An empty mensagem stands for a document that passes; Mensagem then returns "nada lançado"
    // because nothing was thrown.
    EXPECT_EQ(m, c.mensagem.empty() ? "nada lançado" : c.mensagem) << c.documento;
  }
}

TEST_F(NFeOperacoesTest, LogsAndSchemaValidation) {
  // Without logs nothing is written, OnLog stays silent, the reply still comes back.
  nfe->SalvarLogsEmDisco = false;
  std::string r = nfe->ConsultarNF(chaveDe(51));
  // The key was never sent in this test, and the authority's "not found" is returned as a normal
  // reply, not as an exception.
  EXPECT_EQ(tag(r, "cStat"), "217");
  EXPECT_TRUE(logs.empty());
  EXPECT_FALSE(existe(log + chaveDe(51) + "-sit.xml"));
  nfe->SalvarLogsEmDisco = true;

  // A repeated name replaces the file: one document per log.
  nfe->GravarLog("<a>1</a>", "sit", "", "X");
  nfe->GravarLog("<a>2</a>", "sit", "", "X");
  EXPECT_EQ(fb::readFile(log + "X-sit.xml"), "<a>2</a>");
  // Both writes are reported, although they leave a single file.
  EXPECT_EQ(logs.size(), 2u);

  // Mapping.txt, the schemaLocation road, a missing command, the validator's lines kept.
  EXPECT_EQ(nfe->ValidarXML("CONSULTANF"), (home / "NFE/Esquemas/vm60/PL_009_V4/consSitNFe_v4.00.xsd").string());
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { nfe->ValidarXML("OUTRO"); }),
            "Não foi encontrado mapeamento de XSD para o comando OUTRO ");
  EXPECT_THROW(nfe->ValidarEsquema("<consSitNFe xmlns=\"" + kNs + "\" versao=\"4.00\"/>", "CONSULTANF"),
               EqbkSchemaValidationException);
  auto erros = nfe->ErrosValidador();
  EXPECT_FALSE(erros.empty());
  nfe->ValidarEsquema("<consSitNFe xmlns=\"" + kNs +
                          "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chaveDe(51) +
                          "</chNFe></consSitNFe>",
                      "CONSULTANF");
  // A successful validation does not clear the lines of the failed one before it, so a non-empty
  // list says nothing about the latest call.
  EXPECT_EQ(nfe->ErrosValidador(), erros);
  // Has to come after the steps above, which need the mapping; what follows in this test runs
  // without it.
  fs::remove(home / "NFE/Esquemas/vm60/Mapping.txt");
  EXPECT_EQ(Mensagem<EqbkFileNotFoundException>([&] { nfe->ValidarXML("CONSULTANF"); }),
            "Arquivo " + (home / "NFE/Esquemas/vm60/Mapping.txt").string() +
                " utilizado na validação de esquema, não foi encontrado");
  // With schemaLocation the mapping file is not read.
  EXPECT_THROW(nfe->ValidarEsquema("<consSitNFe xmlns=\"" + kNs +
                                       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                       "xsi:schemaLocation=\"" + kNs + " nenhum.xsd\" versao=\"4.00\"/>",
                                   "CONSULTANF"),
               EqbkSchemaValidationException);
  // Without a mapping every query fails before it is sent.
  const std::size_t antes = pedidos().size();
  // The query validates its own request first, so the missing mapping stops it and the count of
  // received requests stays the same.
  EXPECT_THROW(nfe->ConsultarNF(chaveDe(51)), EqbkFileNotFoundException);
  EXPECT_EQ(pedidos().size(), antes);
}
