// The CT-e events (EPEC, cancellation by event, correction letter), the voiding and the old
// cancellation, against the authorities' stand-in over TLS, with the correction letter's detail
// built through its dataset adapter.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <vector>

#include "common/Format.h"
#include "fiscal/cte/qbkCCeCTeDataSetAdapter.h"
#include "fiscal/cte/qbkCTeEventos.h"
#include "fiscal/cte/qbkCTeEventosUtils.h"
#include "fiscal/cte/qbkCTeException.h"
#include "tests/cte/CTeComponenteSim.h"
#include "tests/platform/PlatformFixture.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;
using ctesimcomp::ArquivosDe;
using ctesimcomp::Falha;

namespace {

const std::string kCnpj = testpki::kCnpjEmpresa;

// Two-digit year counted from the current one, because the upper limit of the voiding check moves
// with the clock. When the current year is 2024, Ano(0) gives "24" and Ano(1) gives "25"; 2105
// would give "05", zero included.
std::string Ano(int deslocamento) {
  return fb::padLeft(std::to_string((fb::DateTime::now().year + deslocamento) % 100), 2, '0');
}

}  // namespace

// Fixture that adds the events factory to the simulated CT-e component. The factory is set by free
// functions, outside the component, so each test installs it and takes it out again, after the
// base's teardown has run.
class CTeEventosTest : public CTeComponenteSimTest {
 protected:
  void SetUp() override {
    CTeComponenteSimTest::SetUp();
    InstalarEventosCTe();
  }
  void TearDown() override {
    CTeComponenteSimTest::TearDown();
    DefinirFabricaEventosCTe({});
  }

  // The element of that local name, readable alone.
  std::string Elemento(const std::string& xml, const std::string& nome) {
    std::string r;
    // local-name() matches whatever namespace the element is in, so callers pass the bare name.
    // The name is pasted between double quotes and must hold none itself.
    utils.ConsultarXPath(xml, "//*[local-name()=\"" + nome + "\"]", false, "", r);
    return r;
  }
  // Hands the signed text to the external xmlsec1 and returns its exit code, 0 when the signature
  // holds, with its output for the failure message.
  std::pair<int, std::string> Verificar(const std::string& xml, const char* elemento) {
    const auto f = tmp / "verificar.xml";
    fb::writeFileAtomic(f, xml);
    // --id-attr names the element whose Id attribute the signature's reference points to; without
    // it xmlsec1 would not know that attribute as an id and could not resolve the reference. The
    // CA certificate is the trust anchor for the signer's one.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                       elemento, f.string()});
  }
  // The text of the only log file whose name ends so.
  std::string Log(const std::string& fim) {
    std::string achado;
    for (const auto& n : ArquivosDe(pastaLog()))
      if (n.size() >= fim.size() && n.compare(n.size() - fim.size(), fim.size(), fim) == 0) {
        // EXPECT and not ASSERT, because the function returns a value: a second match marks the
        // test as failed and the last file read is returned.
        EXPECT_TRUE(achado.empty()) << "two logs end with " << fim;
        achado = fb::readFile(pastaLog() / n);
      }
    return achado;
  }
  // An authorised CT-e of that number: its key and protocol.
  std::pair<std::string, std::string> Autorizado(long long n) {
    // The key is not read from the answer: cr::accessKey derives it from the CNPJ and the number.
    // Authorising leaves pastaLog() empty, which the tests rely on when they check that refused
    // calls log nothing.
    const std::string r = autorizar(n);
    return {cr::accessKey(kCnpj, n), tag(r, "nProt")};
  }
  // Configures the events object before handing it out, so it must be called again after a change
  // such as SetVersaoManual. The cast to a reference throws std::bad_cast if the factory supplied
  // another class.
  TqbkCTeEventos& Eventos() {
    cte->ConfigurarEventos();
    return dynamic_cast<TqbkCTeEventos&>(*cte->Eventos());
  }
  // Each row is group, field and new value: {"ide", "natOp", "A"} ends as grupoAlterado ide,
  // campoAlterado natOp and valorAlterado A. A test that wants to go on using the adapter passes
  // its own.
  std::string DetalheCCe(const std::vector<std::array<std::string, 3>>& linhas, TqbkCCeCTeLattice* adaptador = nullptr) {
    return ctesimcomp::DetalheCCe(home, linhas, adaptador);
  }
};

// ---- EPEC ---------------------------------------------------------------------------------------

TEST_F(CTeEventosTest, AnEpecOfAContingencyCTeIsRegisteredAndFiledForTheTaker) {
  for (const char* f : {"cteServidoresHomEPEC.ini", "cteServidoresProdEPEC.ini"})
    fs::copy_file(sim->serversDir() / f, pastaServidores / f, fs::copy_options::overwrite_existing);
  cte->SetModoOperacao(moEPEC);
  // The "4" is the emission type, tpEmis. It is also one of the digits of the access key, so the
  // same "4" has to go to cr::accessKey or the expected key would differ.
  std::string lote = cr::cte(kCnpj, 501, "4");
  const std::string assinado = cte->AssinarCT(lote);
  const std::string epec = cte->MontarEPEC(assinado, ctesim::kDh, "Falha de comunicação & <rede> instável");
  // The organ of the state's EPEC, the issuer and key of the CT-e, the taker of toma3 code 0.
  EXPECT_NE(epec.find("<cOrgao>43</cOrgao>"), std::string::npos) << epec;
  EXPECT_NE(epec.find("<CNPJ>" + kCnpj + "</CNPJ><chCTe>" + cr::accessKey(kCnpj, 501, "4") + "</chCTe>"), std::string::npos);
  EXPECT_NE(epec.find("<toma>0</toma><UF>SP</UF><CNPJ>98765432000198</CNPJ><IE>987654321098</IE>"), std::string::npos);

  const std::string evento = cte->AssinarEPEC(epec);
  // Escaped, and without accents once signed.
  EXPECT_NE(evento.find("<xJust>Falha de comunicacao &amp; &lt;rede&gt; instavel</xJust>"), std::string::npos) << evento;
  EXPECT_EQ(validate(evento, "eventoCTe_v3.00.xsd"), "");
  // The envelope and the event's detail have separate schemas, so Elemento cuts the detail out to
  // be validated by itself. An empty result means valid.
  EXPECT_EQ(validate(Elemento(evento, "evEPECCTe"), "evEPECCTe_v3.00.xsd"), "");
  const auto [rc, saida] = Verificar(evento, "infEvento");
  EXPECT_EQ(rc, 0) << saida;

  // Checked against the event schema of the mapping before it goes out.
  cte->ValidarEsquemaAntesEnvio = true;
  // tpAmb accepts 1 or 2, so 9 breaks the schema while the XML stays well formed. Just the class
  // name is compared, not the message.
  EXPECT_NE(Falha([&] { cte->EnviarEPEC(fb::replaceAll(evento, "<tpAmb>2</tpAmb>", "<tpAmb>9</tpAmb>")); })
                .find("EqbkCTeSchemaValidationException"),
            std::string::npos);
  const std::string resposta = cte->EnviarEPEC(evento);
  // 136 means registered but not linked to a CT-e: number 501 was signed here and not sent for
  // authorisation. The events on authorised CT-es further down get 135.
  EXPECT_EQ(tag(resposta, "cStat"), "136") << resposta;
  const fs::path arquivo = pastaTomador() / (cr::accessKey(kCnpj, 501, "4") + "-epec.xml");
  ASSERT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(validate(fb::readFile(arquivo), "procEventoCTe_v3.00.xsd"), "");
  const std::string chave = cr::accessKey(kCnpj, 501, "4");
  EXPECT_EQ(Log(chave + "-ped-eve.xml"), evento);
  // The key belongs in the suffix: "-eve.xml" alone would also match the request's "-ped-eve.xml",
  // and Log would report two files.
  EXPECT_EQ(Log(chave + "-eve.xml"), resposta);

  // A taker of toma4 named by its CPF goes out as such and is registered.
  const std::string toma4 =
      "<toma4><toma>4</toma><CPF>12345678909</CPF><IE>ISENTO</IE><xNome>TOMADOR PESSOA FISICA</xNome><enderToma>"
      "<xLgr>RUA A</xLgr><nro>1</nro><xBairro>CENTRO</xBairro><cMun>3106200</cMun><xMun>BELO HORIZONTE</xMun><UF>MG</UF>"
      "</enderToma></toma4>";
  // If cr::cte stopped containing this exact toma3 text, the replacement would do nothing and the
  // check of code 4 below would fail. The UF MG comes from toma4's own address, not from the
  // sender's.
  std::string lote2 = fb::replaceAll(cr::cte(kCnpj, 502, "4"), "<toma3><toma>0</toma></toma3>", toma4);
  const std::string epec2 = cte->MontarEPEC(cte->AssinarCT(lote2), ctesim::kDh, "Falha de comunicacao com a SEFAZ");
  EXPECT_NE(epec2.find("<toma>4</toma><UF>MG</UF><CPF>12345678909</CPF><IE>ISENTO</IE>"), std::string::npos) << epec2;
  EXPECT_EQ(tag(cte->EnviarEPEC(cte->AssinarEPEC(epec2)), "cStat"), "136");
}

TEST_F(CTeEventosTest, EpecChecksAndTheTakerOfToma3) {
  const std::string contingencia = cr::cte(kCnpj, 510, "4");
  auto& ev = Eventos();
  struct Caso {
    std::string cte, esperado;
  } casos[] = {
      {cr::cte(kCnpj, 511, "1"), "EqbkCTeEventosTpEmisInvalidException: Para emissão EPEC o campo tpEmis deve ser igual a 4"},
      // tpEmis first: even a batch is refused for it
      {cr::cte(kCnpj, 511, "1") + contingencia,
       "EqbkCTeEventosTpEmisInvalidException: Para emissão EPEC o campo tpEmis deve ser igual a 4"},
      {contingencia + cr::cte(kCnpj, 512, "4"), "EqbkCTeEventosLoteEPECException: Não é possível enviar EPEC em lote"},
      {fb::replaceAll(contingencia, "<toma3><toma>0</toma></toma3>", "<toma3><toma>7</toma></toma3>"),
       "EqbkCTeEpecException: Campo inválido para toma03 (campo \"toma_36\")"},
      {fb::replaceAll(contingencia, "<CNPJ>98765432000198</CNPJ>", "<CNPJ>987654320001</CNPJ>"),
       "EqbkCTeEventosCNPJCPFInvalidException: Campo CPF/CNPJ do tomador é inválido ou inexistente."},
  };
  // Falha returns the class name, a colon and the message, so both are compared. In the last row
  // 987654320001 has 12 digits, neither the 11 of a CPF nor the 14 of a CNPJ.
  for (const auto& c : casos) EXPECT_EQ(Falha([&] { ev.MontarEPEC(c.cte, ctesim::kDh, "Falha de comunicacao"); }), c.esperado);
  // A CT-e is signed with AssinarCT: the EPEC signature wants an event.
  EXPECT_EQ(Falha([&] { cte->AssinarEPEC(contingencia); }), "EqbkCTeSignatureException: Campo Id não encontrado para o Evento");
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());

  // Code 3: the recipient's document, state and IE.
  const std::string dest = ev.MontarEPEC(fb::replaceAll(contingencia, "<toma>0</toma>", "<toma>3</toma>"), ctesim::kDh,
                                         "Falha de comunicacao");
  EXPECT_NE(dest.find("<toma>3</toma><UF>RJ</UF><CNPJ>45382175000149</CNPJ><IE>ISENTO</IE>"), std::string::npos) << dest;
  // Values of the CT-e: ICMS, service, cargo, modal, route, type and issue date.
  EXPECT_NE(dest.find("<vICMS>60.00</vICMS><vTPrest>500.00</vTPrest><vCarga>10000.00</vCarga>"), std::string::npos);
  EXPECT_NE(dest.find("<modal>01</modal><UFIni>SP</UFIni><UFFim>RJ</UFFim><tpCTe>0</tpCTe>"
                      "<dhEmi>2024-01-15T10:30:00-03:00</dhEmi>"),
            std::string::npos);
  EXPECT_NE(dest.find("<nSeqEvento>01</nSeqEvento>"), std::string::npos);
}

// ---- ids and dates ------------------------------------------------------------------------------

TEST_F(CTeEventosTest, EventIdsAndDates) {
  const std::string chave = cr::accessKey(kCnpj, 520);
  auto& ev = Eventos();
  EXPECT_EQ(ev.GerarIdEvento(chave, "110110", "1"), "ID110110" + chave + "01");
  // 2 characters of "ID", 6 of the event type, 44 of the key and 2 of the sequence make 54.
  EXPECT_EQ(ev.GerarIdEvento(chave, "110110", "1").size(), 54u);
  EXPECT_EQ(ev.GerarIdEvento(chave, "110110", "12"), "ID110110" + chave + "12");
  // A sequence shorter than two characters gets one zero in front, which turns "1" into "01" and
  // an empty one into a lone "0", an id of 53 characters.
  EXPECT_EQ(ev.GerarIdEvento(chave, "110110", ""), "ID110110" + chave + "0");
  // The blanks around the detail are trimmed, and the sequence is padded in the Id but left as
  // given in nSeqEvento. The whole text is compared, so the order of the elements counts too.
  const std::string evento = ev.MontarXMLEvento("", " <evX/> ", chave, "110110", ctesim::kDh, "1");
  EXPECT_EQ(evento, "<infEvento Id=\"ID110110" + chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kCnpj +
                        "</CNPJ><chCTe>" + chave + "</chCTe><dhEvento>" + ctesim::kDh +
                        "</dhEvento><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"
                        "<evX/></detEvento></infEvento>");

  // Layout 3.00: the zone is required, with either sign (a server kept in UTC says "+00:00").
  for (const char* dh : {"2024-01-15T14:00:00+00:00", "2024-01-15T15:00:00+01:00"})
    EXPECT_EQ(tag(ev.MontarXMLEvento("", "<evX/>", chave, "110110", dh, "1"), "dhEvento"), dh);
  for (const char* dh : {"2024-01-15T11:00:00", "2024-01-15T11:00:00 01:00", "2024-01-15T11:00:00+0100", ""})
    EXPECT_NE(Falha([&] { ev.MontarXMLEvento("", "<evX/>", chave, "110110", dh, "1"); }).find("EqbkCTeCCeException: Data do evento deve"),
              std::string::npos)
        << dh;

  // Before 3.00: no zone, now for an empty date, and the Brazilian form read whatever the locale.
  fs::create_directories(home / "CTE/Templates/2.00a/SP");
  // The 2.00a layout borrows the 3.00 envelope; what differs between the two results, the form of
  // the date and versaoEvento, is filled in by the code and not by the template.
  fs::copy_file(home / "CTE/Templates/3.00/SP/envioEvento.xml", home / "CTE/Templates/2.00a/SP/envioEvento.xml");
  cte->SetVersaoManual(vm200a);
  auto& antigo = Eventos();
  // Copied into a string because the text setlocale points to may be overwritten by the next call.
  const std::string anterior = std::setlocale(LC_ALL, nullptr);
  // A month-first locale: 15 cannot be a month, so a reading that followed the locale would go
  // wrong on this date. Where en_US.UTF-8 is not installed, setlocale changes nothing and the call
  // runs in the former locale.
  std::setlocale(LC_ALL, "en_US.UTF-8");
  const std::string convertido = antigo.MontarXMLEvento("", "<evX/>", chave, "110110", "15/01/2024 11:05:09", "1");
  std::setlocale(LC_ALL, anterior.c_str());
  EXPECT_NE(convertido.find("<dhEvento>2024-01-15T11:05:09</dhEvento>"), std::string::npos) << convertido;
  EXPECT_NE(convertido.find("versaoEvento=\"2.00\""), std::string::npos);
  const std::string agora = tag(antigo.MontarXMLEvento("", "<evX/>", chave, "110110", "  ", "1"), "dhEvento");
  EXPECT_TRUE(TqbkEventosXMLUtils::ConfereMascara(agora, "####-##-##T##:##:##")) << agora;
  EXPECT_EQ(agora.substr(0, 4), std::to_string(fb::DateTime::now().year));
}

TEST(CTeEventosUtils, MasksOrgansAndAnswers) {
  struct Caso {
    const char* texto;
    const char* mascara;
    bool confere;
  } casos[] = {{"2024-01-15", "####-##-##", true}, {"2024-1-15", "####-##-##", false}, {"abC", "&&@", true},
               {"aBC", "&&@", false},              {"x-1", "x-#", true},               {"", "", true}};
  // In a mask "#" takes a digit and "&" a lower-case letter, "@" takes the capital in "abC", and
  // "-" and "x" stand for themselves. "2024-1-15" fails because its month has one digit where the
  // mask wants two.
  for (const auto& c : casos) EXPECT_EQ(TqbkEventosXMLUtils::ConfereMascara(c.texto, c.mascara), c.confere) << c.texto;
  EXPECT_EQ(TqbkEventosXMLUtils::ObterCodigoOrgao("AN"), "91");
  EXPECT_EQ(TqbkEventosXMLUtils::ObterCodigoOrgao("MG"), "31");
  EXPECT_EQ(TqbkEventosXMLUtils::ObterCodigoOrgao("XX"), "");
  // An empty text holds no character that is not a digit, so the answer is true; code that needs a
  // number must check the length itself.
  EXPECT_TRUE(TqbkEventosXMLUtils::ApenasNumeros(""));
  EXPECT_FALSE(TqbkEventosXMLUtils::ApenasNumeros("12a"));
  const std::string ret = "<retEventoCTe xmlns=\"" + cr::C + "\" versao=\"3.00\"><infEvento><cStat>135</cStat></infEvento></retEventoCTe>";
  EXPECT_EQ(TqbkEventosXMLUtils::ExtrairRetEventoCTe(ret), ret);
  // The answer is taken out of the SOAP envelope byte for byte, with its own xmlns. Text that is
  // not XML comes back unchanged.
  EXPECT_EQ(TqbkEventosXMLUtils::ExtrairRetEventoCTe("<soap:Envelope xmlns:soap=\"" + cr::S12 + "\"><soap:Body><r>" + ret +
                                                     "</r></soap:Body></soap:Envelope>"),
            ret);
  EXPECT_EQ(TqbkEventosXMLUtils::ExtrairRetEventoCTe("nada de xml"), "nada de xml");
}

// ---- cancellation by event ----------------------------------------------------------------------

TEST_F(CTeEventosTest, CancellationByEventChecksThenRegisters) {
  const auto autorizado = Autorizado(601);
  const std::string chave = autorizado.first, nProt = autorizado.second;
  const std::string j15 = "Erro & <valor>!";
  // Exactly the minimum as typed; escaped it would be 25 characters. The guard keeps an edit of
  // the text from quietly moving it off the limit.
  ASSERT_EQ(j15.size(), 15u);
  struct Caso {
    std::string chave, protocolo, justificativa, esperado;
  } casos[] = {
      {chave, nProt, std::string(14, 'x'), "EqbkCTeCheckParams: A Justificativa deve conter entre 15 e 255 caracteres"},
      {chave, nProt, std::string(256, 'x'), "EqbkCTeCheckParams: A Justificativa deve conter entre 15 e 255 caracteres"},
      // characters, not bytes: 14 letters, two of them accented
      {chave, nProt, "Justificatição", "EqbkCTeCheckParams: A Justificativa deve conter entre 15 e 255 caracteres"},
      {chave, nProt, "Erro de digitação no valor",
       "EqbkCTeCheckParams: Justificativa não pode conter acentos: Erro de digitação no valor"},
      {chave.substr(1), nProt, j15, "EqbkCTeCheckParams: A chave do CTe deve possuir exatamente 44 digitos"},
      {chave, nProt.substr(1), j15, "EqbkCTeCheckParams: O número do protocolo deve conter exatamente 15 digitos"},
  };
  // "Justificatição" has 14 characters but 16 bytes in UTF-8; counting bytes would let it past the
  // length check and bring the message about accents instead.
  for (const auto& c : casos)
    EXPECT_EQ(Falha([&] { cte->CancelarCTEvento(c.chave, c.protocolo, c.justificativa, ctesim::kDh, "1"); }), c.esperado)
        << c.justificativa;
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty()) << "nothing is logged before the checks pass";

  std::vector<std::string> cancelados;
  cte->OnXmlcanDestinatario = [&](const std::string& arquivo, const std::string&) { cancelados.push_back(arquivo); };
  // The outer blanks are dropped: xJust below holds the bare text.
  const std::string resposta = cte->CancelarCTEvento(chave, nProt, "  " + j15 + "  ", ctesim::kDh, "1");
  EXPECT_EQ(tag(resposta, "cStat"), "135") << resposta;
  const std::string pedido = Log("ped-eve.xml");
  EXPECT_NE(pedido.find("<xJust>Erro &amp; &lt;valor&gt;!</xJust>"), std::string::npos) << pedido;
  EXPECT_EQ(validate(pedido, "eventoCTe_v3.00.xsd"), "");
  EXPECT_EQ(cte->UltimoLogEnvio.find(pastaLog().string()), 0u);
  EXPECT_NE(cte->UltimoLogRetorno.find("-eve.xml"), std::string::npos);
  const fs::path can = pastaTomador() / (chave + "-can.xml");
  // Has to run before the second cancellation below, which would announce its own file as well.
  ASSERT_EQ(cancelados, std::vector<std::string>{can.string()});
  EXPECT_EQ(validate(fb::readFile(can), "procEventoCTe_v3.00.xsd"), "");

  // 255 characters pass the checks too.
  const auto outra = Autorizado(602);
  // Another CT-e is used because 601 is already cancelled. The limit itself is accepted, while 256
  // characters were refused above.
  EXPECT_EQ(tag(cte->CancelarCTEvento(outra.first, outra.second, std::string(255, 'j'), ctesim::kDh, "1"), "cStat"), "135");
}

// ---- correction letter --------------------------------------------------------------------------

TEST_F(CTeEventosTest, ACorrectionLetterBuiltThroughTheAdapterIsRegistered) {
  const std::string chave = Autorizado(701).first;
  const std::string detalhe =
      DetalheCCe({{{"ide", "natOp", "PRESTACAO & <SERVICO>"}}, {{"rem", "xNome", "REMETENTE CORRIGIDO LTDA"}}});

  // One key has 43 digits, the other 44 characters of which the last is a letter, so length and
  // digits are each tested alone.
  for (const std::string& ruim : {chave.substr(1), chave.substr(0, 43) + "A"})
    EXPECT_EQ(Falha([&] { cte->EnviarCCe(ruim, ctesim::kDh, detalhe, "1"); }),
              "EqbkCTeCheckParams: A chave do CTe deve possuir exatamente 44 números");

  std::vector<std::string> anunciados;
  cte->OnXmlEveDestinatario = [&](const std::string& arquivo, const std::string&) { anunciados.push_back(arquivo); };
  const std::string resposta = cte->EnviarCCe(chave, ctesim::kDh, detalhe, "1");
  EXPECT_EQ(tag(resposta, "cStat"), "135") << resposta;
  const std::string pedido = Log("ped-eve.xml");
  const std::string ev = Elemento(pedido, "evCCeCTe");
  EXPECT_EQ(validate(ev, "evCCeCTe_v3.00.xsd"), "") << ev;
  EXPECT_NE(ev.find("<valorAlterado>PRESTACAO &amp; &lt;SERVICO&gt;</valorAlterado>"), std::string::npos);
  EXPECT_NE(ev.find("<grupoAlterado>rem</grupoAlterado><campoAlterado>xNome</campoAlterado>"), std::string::npos);
  const fs::path cce = pastaTomador() / (chave + "-cce.xml");
  ASSERT_EQ(anunciados, std::vector<std::string>{cce.string()});
  EXPECT_EQ(validate(fb::readFile(cce), "procEventoCTe_v3.00.xsd"), "");

  // With logs off: registered, but neither logs nor the recipients' file.
  fs::remove(cce);
  fs::remove_all(pastaLog());
  cte->SetLogConteudoAtivo(false);
  // Sequence "2", because a further letter for the same CT-e is a new event and "1" is already
  // registered for this key.
  EXPECT_EQ(tag(cte->EnviarCCe(chave, ctesim::kDh, DetalheCCe({{{"ide", "xObs", "OUTRA"}}}), "2"), "cStat"), "135");
  EXPECT_FALSE(fs::exists(cce));
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());
}

TEST_F(CTeEventosTest, TheAdapterPushesItsSettingsBeforeEveryCall) {
  {
    // Destroyed without a single dataset call: setting a property does not create the control, and
    // the destructor has to cope with its absence.
    TqbkCCeCTeLattice nunca;
    nunca.SetConfigSection("enviar");
    EXPECT_EQ(nunca.Controle(), nullptr);
  }
  TqbkCCeCTeLattice a;
  a.SetMappingFileName((home / "CTE/Esquemas/3.00/MappingCCeCTe.txt").string());
  a.SetConfigSection("imprimir");
  a.SetIdLote("7");
  // The failed call still created the control and gave it IdLote, as the next two checks show.
  EXPECT_NE(Falha([&] { a.CreateDatasets(); }).find("imprimir"), std::string::npos);
  ASSERT_NE(a.Controle(), nullptr);
  EXPECT_EQ(a.Controle()->IdLote, "7");
  a.SetConfigSection("enviar");
  // "nada lançado" is Falha's answer when nothing was raised. The new section reaches the control
  // with this call.
  EXPECT_EQ(Falha([&] { a.CreateDatasets(); }), "nada lançado");
  EXPECT_EQ(a.Controle()->ConfigSection, "enviar");

  // GetXML stores what is open; a second Post changes nothing.
  const std::string xml = DetalheCCe({{{"ide", "natOp", "A"}}, {{"ide", "xObs", "B"}}}, &a);
  a.Post();
  std::string deNovo;
  a.GetXML(deNovo);
  EXPECT_EQ(deNovo, xml);
  EXPECT_NE(xml.find("<infCorrecao><grupoAlterado>ide</grupoAlterado><campoAlterado>natOp</campoAlterado>"
                     "<valorAlterado>A</valorAlterado></infCorrecao><infCorrecao>"),
            std::string::npos)
      << xml;
  TqbkCCeCTeLattice aberto;
  aberto.SetMappingFileName(a.MappingFileName());
  aberto.SetConfigSection("enviar");
  aberto.CreateDatasets();
  // Include opens the record and IncludePart one correction inside it, and the fields of each are
  // set once it is open. No Post follows, so GetXML has to store the pending part itself.
  aberto.Include();
  aberto.SetFieldValue("descEvento_1", "Carta de Correcao");
  aberto.IncludePart("INFCORRECAO");
  aberto.SetFieldValue("grupoAlterado_3", "ide");
  std::string semPost;
  aberto.GetXML(semPost);
  EXPECT_NE(semPost.find("<grupoAlterado>ide</grupoAlterado>"), std::string::npos) << semPost;
}

// ---- voiding ------------------------------------------------------------------------------------

TEST_F(CTeEventosTest, VoidingChecksRegistersAndFilesTheRange) {
  const std::string ano = Ano(0);
  struct Caso {
    std::string ano, justificativa, esperado;
  } casos[] = {
      {"05", "Numeracao pulada", "EqbkCTeCheckParams: Ano deve ser entre 06 e " + ano},
      {Ano(1), "Numeracao pulada", "EqbkCTeCheckParams: Ano deve ser entre 06 e " + ano},
      {"2x", "Numeracao pulada", "EqbkCTeCheckParams: Ano deve ser entre 06 e " + ano},
      {ano, "Numeração pulada", "EqbkCTeCheckParams: Justificativa não pode conter acento: Numeração pulada"},
      {ano, "Numeracao pul", "EqbkCTeCheckParams: Justificativa deve conter no mínimo 15 caracteres: Numeracao pul"},
  };
  // The first three rows are a year too low, one too high and one that is no number, and share one
  // message. "Numeracao pul" has 13 characters; both messages about the justification end with the
  // text as given.
  for (const auto& c : casos)
    EXPECT_EQ(Falha([&] { cte->InutilizarCT(c.ano, kCnpj, "57", "1", "15", "20", c.justificativa); }), c.esperado);
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());

  const std::string id = cte->MontarIdInutilizacao(kCnpj, "57", "1", "15", "20");
  // State, CNPJ, model, series padded to 3 digits and both numbers to 9: 2 + 14 + 2 + 3 + 9 + 9 =
  // 39 characters. The year is not part of it. The log and taker file names begin with this id.
  EXPECT_EQ(id, "35" + kCnpj + "57" + "001000000015000000020");
  const std::string resposta = cte->InutilizarCT(ano, kCnpj, "57", "1", "15", "20", "Numeracao pulada & <erro> sistema");
  EXPECT_EQ(tag(resposta, "cStat"), "102") << resposta;
  const std::string pedido = fb::readFile(pastaLog() / (id + "-ped-inu.xml"));
  EXPECT_NE(pedido.find("<xJust>Numeracao pulada &amp; &lt;erro&gt; sistema</xJust>"), std::string::npos);
  EXPECT_EQ(validate(pedido, "inutCTe_v3.00.xsd"), "");
  EXPECT_EQ(fb::readFile(pastaLog() / (id + "-inu.xml")), resposta);
  const fs::path inut = pastaTomador() / (id + "-inut.xml");
  ASSERT_TRUE(fs::exists(inut));
  EXPECT_EQ(validate(fb::readFile(inut), "procInutCTe_v3.00.xsd"), "");

  // A range that overlaps: refused, logged, no voiding file.
  const std::string outro = cte->MontarIdInutilizacao(kCnpj, "57", "1", "18", "25");
  // Numbers 18 to 20 were voided above, so the refusal depends on the first call having been
  // accepted.
  EXPECT_EQ(tag(cte->InutilizarCT(ano, kCnpj, "57", "1", "18", "25", "Numeracao pulada no sistema"), "cStat"), "256");
  EXPECT_TRUE(fs::exists(pastaLog() / (outro + "-ped-inu.xml")));
  EXPECT_TRUE(fs::exists(pastaLog() / (outro + "-inu.xml")));
  EXPECT_FALSE(fs::exists(pastaTomador() / (outro + "-inut.xml")));

  // A folder that cannot take the file: the voiding stands, the error log says why.
  fb::writeFileAtomic(home / "bloqueio", "um arquivo no lugar da pasta");
  cte->SetDiretorioXmlTomadorServico((home / "bloqueio").string());
  // 30 to 31 touches neither earlier range, so the authority accepts it, and the failure to file
  // it must not turn into an exception.
  EXPECT_EQ(tag(cte->InutilizarCT(ano, kCnpj, "57", "1", "30", "31", "Numeracao pulada no sistema"), "cStat"), "102");
  const std::string erros = fb::readFile(home / "CTE/LogErro/cte_exception.log");
  EXPECT_NE(erros.find("Arquivo de inutilização não gravado"), std::string::npos) << erros;
}

// ---- the old cancellation -----------------------------------------------------------------------

TEST_F(CTeEventosTest, TheOldCancellationUnderLayout104) {
  const auto autorizado = Autorizado(801);
  const std::string chave = autorizado.first, nProt = autorizado.second;
  // The templates of the layouts before 3.00.
  for (const char* versao : {"1.04", "3.00"}) {
    const fs::path t = home / "CTE/Templates" / versao / "SP";
    fs::create_directories(t);
    fb::writeFileAtomic(t / "cancelarct.xml", cr::kInfCanc);
    fb::writeFileAtomic(t / "assinar_cancelamento.xml", cr::kAssinarCancelamento);
    fb::writeFileAtomic(t / "cancelarct_soap.xml", cr::kCancelarSoap);
    fb::writeFileAtomic(t / "cancxml_dest.xml",
                        "<procCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\">%s%s</procCancCTe>");
  }
  // Under 3.00 the mapping names no cancellation schema.
  EXPECT_EQ(Falha([&] { cte->CancelarCT(chave, nProt, "Cancelamento por erro"); }),
            "EqbkCTeException: Não foi encontrado mapeamento de esquema XML para o comando CANCELAMENTO");
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());
  fs::create_directories(home / "CTE/Esquemas/1.04");
  fb::writeFileAtomic(home / "CTE/Esquemas/1.04/MappingCTe.txt", "[ValidarXML]\r\nCANCELAMENTO=cancCTe_v1.04.xsd\r\n");
  cte->SetVersaoManual(vm104);

  // These checks raise EqbkCTeException itself, not the EqbkCTeCheckParams of the event and
  // voiding calls. The protocol tried next has 16 digits, one too many.
  EXPECT_EQ(Falha([&] { cte->CancelarCT(chave, nProt, std::string(14, 'x')); }),
            "EqbkCTeException: Justificativa deve conter no mínimo 15 caracteres: " + std::string(14, 'x'));
  EXPECT_EQ(Falha([&] { cte->CancelarCT(chave, nProt + "1", "Cancelamento por erro"); }),
            "EqbkCTeException: Protocolo deve ter exatamente 15 dígitos: " + nProt + "1");
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());

  const std::string resposta = cte->CancelarCT(chave, nProt, "Cancelamento & <erro> de valor");
  EXPECT_EQ(tag(resposta, "cStat"), "101") << resposta;
  const std::string pedido = Log("ped-can.xml");
  EXPECT_NE(pedido.find("<xJust>Cancelamento &amp; &lt;erro&gt; de valor</xJust>"), std::string::npos) << pedido;
  const auto [rc, saida] = Verificar(pedido, "infCanc");
  EXPECT_EQ(rc, 0) << saida;
  const fs::path can = pastaTomador() / (chave + "-can.xml");
  ASSERT_TRUE(fs::exists(can));
  EXPECT_TRUE(utils.XmlValido(fb::readFile(can)));
}
