// The CL-e lot-cover component: the cover XML with its checks, the XML routines and exceptions,
// and the send to the authorities' stand-in over TLS with a certificate of the test CA.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "common/Paths.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/cle/qbkCLeException.h"
#include "fiscal/cle/qbkCleUtils.h"
#include "tests/sim/SimFixture.h"

namespace fs = std::filesystem;
using namespace fb::cle;

namespace {

const std::string kN = "http://www.portalfiscal.inf.br/nfe";

// The same number has to give the same key each time, since the tests name a key in a scenario and
// again in the cover sent for it.
std::string chave(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

}  // namespace

// Gives each test a component filled with a valid road cover, certificate name and server files,
// so a test changes only what it is about. The helpers turn the component's exceptions into texts,
// with an empty text meaning success.
class CleComponentTest : public SimTest {
 protected:
  void SetUp() override {
    // Runs first because the lines below already use tmp and sim.
    SimTest::SetUp();
    // Starts from the current settings so that only the program folder changes. The exception log
    // that logErros reads lies in that folder.
    auto s = fb::platform::currentPlatformSettings();
    s.programDir = tmp / "programa";
    fs::create_directories(s.programDir);
    fb::platform::setPlatformSettings(s);
    InstalarArquivosCLe();
    cle.SetDiretorioLog((tmp / "log").string());
    cle.SetArquivoServidoresHom((sim->serversDir() / "cleServidoresHom.ini").string());
    cle.SetArquivoServidoresProd((sim->serversDir() / "cleServidoresProd.ini").string());
    cle.NomeCertificado().SetTextStr(testpki::kNomeEmpresa);
    preencher(cle);
  }
  // A valid carrier, road data and states.
  static void preencher(TqbkCle& c) {
    // Sets only these fields and clears none. A caller that has filled others, such as the CPF or
    // a trailer, must call LimparDados first.
    c.Transportador().CNPJ = testpki::kCnpjOutra;
    c.Transportador().Nome = "TRANSPORTES TESTE LTDA";
    c.Modalidade().Rodoviario().PlacaVeiculo = "ABC1D23";
    c.Modalidade().Rodoviario().UFVeiculo = "SP";
    c.SetUFOrigem("SP");
    c.SetUFDestino("RJ");
  }
  // The message GerarXML raises (empty when it builds the cover).
  std::string mensagem(const std::string& chaves) {
    try {
      cle.GerarXML(chaves);
      return {};
    } catch (const EqbkCLeException& e) {
      return e.what();
    }
  }
  std::string validar(const std::string& xml, const std::string& xsd = "enviCLe_v1.00.xsd") {
    try {
      // The schema comes from the source tree, not from the files installed for the component. The
      // second parameter picks the schema of the answer instead of the cover's.
      utils.ValidarPorXsd(xml, kN, std::string(FISCO_SOURCE_DIR) + "/fiscal/cle/esquemas/" + xsd);
      return {};
    } catch (const fb::platform::EKarstError&) {
      // The exception only tells that validation failed; the details are collected in utils and
      // read from there.
      return utils.ObterErrosValidacao();
    }
  }
  std::string logErros() {
    fs::path f = tmp / "programa" / "cle_exception.log";
    // A missing file reads as empty, so a test can look for text whether or not anything was
    // logged.
    return fs::exists(f) ? fb::readFile(f) : std::string();
  }

  // The test framework builds a new fixture for each test, so changes to this component do not
  // reach the next one.
  TqbkCle cle;
};

TEST_F(CleComponentTest, EveryCheckOfTheCoverHasItsMessage) {
  const std::string k1 = chave(1), k2 = chave(2);
  struct Case {
    std::function<void(TqbkCle&)> change;
    std::string chaves;
    std::string message;
  };
  // The reference in the return type matters: without it the lambda would return a copy and the
  // changes would never reach the component.
  auto rod = [](TqbkCle& c) -> TqbkCleModRodoviario& { return c.Modalidade().Rodoviario(); };
  auto outro = [](TqbkCle& c) {
    // The road data goes first, because a cover with both modes filled is refused before the
    // fields of the other mode are looked at.
    c.Modalidade().Rodoviario() = TqbkCleModRodoviario();
    c.Modalidade().Outro().Modalidade = "F";
    c.Modalidade().Outro().UFTransporte = "SP";
    c.Modalidade().Outro().IdentMeioTransporte = "TREM 1";
  };
  // Each row spoils the valid cover in one respect and expects the message of that check. The bad
  // values are chosen to miss the neighbouring checks: "1234567890X" has the right 11 characters
  // but a letter, "1234567890" has only digits but 10 of them. In the key rows an empty piece
  // still takes a position, so in k1, nothing, k2 the bad key is the 3rd. That key is also too
  // short, yet the digit message wins, so digits are checked before length.
  const Case cases[] = {
      {[](TqbkCle&) {}, "  ", "Lista de chaves está vazia"},
      {[](TqbkCle& c) { c.Transportador().CNPJ = " "; }, k1, "Favor preencher o CPF ou o CNPJ do Transportador"},
      {[](TqbkCle& c) { c.Transportador().CPF = "12345678909"; }, k1, "Favor preencher somente o CPF ou o CNPJ do Transportador"},
      {[](TqbkCle& c) { c.Transportador().CNPJ = ""; c.Transportador().CPF = "1234567890X"; }, k1, "CPF do Transportador deve conter apenas números"},
      {[](TqbkCle& c) { c.Transportador().CNPJ = ""; c.Transportador().CPF = "1234567890"; }, k1, "CPF do Transportador deve conter 11 dígitos"},
      {[](TqbkCle& c) { c.Transportador().CNPJ = "1122233300018A"; }, k1, "CNPJ do Transportador deve conter apenas números"},
      {[](TqbkCle& c) { c.Transportador().CNPJ = "1122233300018"; }, k1, "CNPJ do Transportador deve conter 14 dígitos"},
      {[](TqbkCle& c) { c.Transportador().Nome = "  "; }, k1, "Favor preencher o Nome do Transportador"},
      {[](TqbkCle& c) { c.Modalidade().Outro().Modalidade = "F"; }, k1, "Favor preencher os dados apenas da modalidade Rodoviário ou apenas da modalidade Outros"},
      {[&](TqbkCle& c) { rod(c) = TqbkCleModRodoviario(); }, k1, "Favor preencher os dados da modalidade Rodoviário ou da modalidade Outros"},
      {[&](TqbkCle& c) { rod(c).PlacaVeiculo = ""; }, k1, "Favor preencher o campo de Placa do Veículo"},
      {[&](TqbkCle& c) { rod(c).PlacaVeiculo = "ABC-1234"; }, k1, "Placa do veículo é inválida"},
      {[&](TqbkCle& c) { rod(c).PlacaVeiculo = "ABC123456"; }, k1, "Placa do veículo é inválida"},
      {[&](TqbkCle& c) { rod(c).UFVeiculo = ""; }, k1, "Favor preencher o campo de UF do Veículo"},
      {[&](TqbkCle& c) { rod(c).UFVeiculo = "XX"; }, k1, "UF do veículo é inválida"},
      {[&](TqbkCle& c) { rod(c).PlacaCarreta = "A B"; }, k1, "Placa da carreta é inválida"},
      {[&](TqbkCle& c) { rod(c).UFCarreta = "AN"; }, k1, "UF da carreta é inválida"},
      {[&](TqbkCle& c) { rod(c).PlacaCarreta2 = "ÁBC1234"; }, k1, "Placa da segunda carreta é inválida"},
      {[&](TqbkCle& c) { rod(c).UFCarreta2 = "S"; }, k1, "UF da segunda carreta é inválida"},
      {[&](TqbkCle& c) { outro(c); c.Modalidade().Outro().Modalidade = " "; }, k1, "Favor preencher o campo de Modalidade de transporte"},
      {[&](TqbkCle& c) { outro(c); c.Modalidade().Outro().Modalidade = "R"; }, k1, "Modalidade de transporte é inválida"},
      {[&](TqbkCle& c) { outro(c); c.Modalidade().Outro().UFTransporte = ""; }, k1, "Favor preencher o campo de UF do transporte"},
      {[&](TqbkCle& c) { outro(c); c.Modalidade().Outro().UFTransporte = "EX"; }, k1, "UF do transporte é inválida"},
      {[&](TqbkCle& c) { outro(c); c.Modalidade().Outro().IdentMeioTransporte = ""; }, k1, "Favor preencher o campo de Identificação do transporte"},
      {[](TqbkCle& c) { c.SetUFOrigem("ZZ"); }, k1, "UF de origem é inválida"},
      {[](TqbkCle& c) { c.SetUFDestino(""); }, k1, "UF de destino é inválida"},
      {[](TqbkCle&) {}, k1 + ",," + k2.substr(0, 10) + "X", "A 3ª chave do lote deve conter apenas números"},
      {[](TqbkCle&) {}, k1 + " " + k2 + "1", "A 2ª chave do lote não está com 44 caracteres"},
      {[](TqbkCle&) {}, k1 + "," + k2 + ", " + k1, "Não foi possível montar o XML: Contém chaves repetidas no lote"},
      {[](TqbkCle&) {}, " , ,, ", "Lista de chaves não contém nenhuma chave"},
  };
  for (const auto& c : cases) {
    // Clearing comes before filling so that no row inherits from the one before. A CPF left over
    // from the third row, for example, would make later rows fail with the message about giving
    // only one of the two documents.
    cle.LimparDados();
    preencher(cle);
    c.change(cle);
    // The key list is printed on failure to help find the row, but many rows share k1, so the
    // expected message is the better guide.
    EXPECT_EQ(mensagem(c.chaves), c.message) << c.chaves;
  }
  // The repeat check runs only once every key passed the digit and length checks.
  preencher(cle);
  EXPECT_EQ(mensagem(k1 + "," + k1 + ",12"), "A 3ª chave do lote não está com 44 caracteres");
}

TEST_F(CleComponentTest, CoversOfEachModeMatchTheirGoldenTextAndTheSchema) {
  // Road: a lower-case plate written in capitals, trailers, "&" in both names, a CPF with
  // blanks around it; the keys split on commas, blanks and quotes.
  cle.Transportador().CNPJ = "";
  // The CNPJ had to be emptied first, since SetUp filled it and a cover with both documents is
  // refused.
  cle.Transportador().CPF = " 12345678909 ";
  cle.Transportador().Nome = " A & B TRANSPORTES ";
  cle.Transportador().Fantasia = "A&B";
  cle.Modalidade().Rodoviario().PlacaVeiculo = "abc1234";
  cle.Modalidade().Rodoviario().UFVeiculo = "sp";
  // The first trailer gets only a state and the second only a plate, which shows that each trailer
  // field is written on its own and an empty one leaves no element.
  cle.Modalidade().Rodoviario().UFCarreta = "pr";
  cle.Modalidade().Rodoviario().PlacaCarreta2 = "xyz9876";
  cle.SetUFOrigem("sp");
  std::string road = cle.GerarXML(" " + chave(1) + ", \"" + chave(2) + "\" " + chave(3));
  // The vehicle's "sp" comes out as SP while the origin's "sp" stays as given: capitals are
  // applied to the road fields, not to the origin and destination states.
  EXPECT_EQ(road,
            "<enviCLe xmlns=\"" + kN + "\" versao=\"1.00\"><tpAmb>2</tpAmb><transportador><CPF>12345678909</CPF>"
            "<xNome>A &amp; B TRANSPORTES</xNome><xFant>A&amp;B</xFant></transportador><mdTransp><rodoviario>"
            "<pVeic>ABC1234</pVeic><cUFVeic>SP</cUFVeic><cUFCarreta>PR</cUFCarreta><pCarreta2>XYZ9876</pCarreta2>"
            "</rodoviario></mdTransp><CLe><cUFOrigem>sp</cUFOrigem><cUFDestino>RJ</cUFDestino></CLe><chvAcesso>" +
                chave(1) + "</chvAcesso><chvAcesso>" + chave(2) + "</chvAcesso><chvAcesso>" + chave(3) + "</chvAcesso></enviCLe>");
  EXPECT_EQ(validar(road), "");

  // Other modes: mode code and state written as given, in lower case; production.
  cle.LimparDados();
  // This is why the second cover below still expects "sp" as its origin although only the
  // destination is set again.
  EXPECT_EQ(cle.UFOrigem(), "sp") << "LimparDados keeps UFOrigem";
  // Production is written as tpAmb 1, where the first cover had 2.
  cle.Ambiente = akProducao;
  cle.Transportador().CNPJ = testpki::kCnpjOutra;
  cle.Transportador().Nome = "BALSAS <NORTE>";
  cle.Modalidade().Outro().Modalidade = "aq";
  cle.Modalidade().Outro().UFTransporte = "am";
  cle.Modalidade().Outro().IdentMeioTransporte = "BALSA \"12\"";
  cle.SetUFDestino("pa");
  std::string other = cle.GerarXML(chave(4));
  // No Fantasia was set after the clearing, so xFant is absent rather than empty. The quotes in
  // the identification are escaped even though they stand in element text.
  EXPECT_EQ(other, "<enviCLe xmlns=\"" + kN + "\" versao=\"1.00\"><tpAmb>1</tpAmb><transportador><CNPJ>" +
                       std::string(testpki::kCnpjOutra) +
                       "</CNPJ><xNome>BALSAS &lt;NORTE&gt;</xNome></transportador><mdTransp><outro><tpModal>aq</tpModal>"
                       "<UF>am</UF><xIdent>BALSA &quot;12&quot;</xIdent></outro></mdTransp><CLe><cUFOrigem>sp</cUFOrigem>"
                       "<cUFDestino>pa</cUFDestino></CLe><chvAcesso>" +
                       chave(4) + "</chvAcesso></enviCLe>");
  EXPECT_EQ(validar(other), "");
}

TEST_F(CleComponentTest, XmlRoutinesAndExceptions) {
  const std::string special = "a&b<c>d\"e'f";
  EXPECT_EQ(TqbkCLeXMLUtils::DesescaparXml(TqbkCLeXMLUtils::EscaparXml(special)), special);
  // Escaping does not recognise text that is already escaped, so it must be applied once, to the
  // raw value.
  EXPECT_EQ(TqbkCLeXMLUtils::EscaparXml("x &amp; y"), "x &amp;amp; y");

  const std::string two = "<r xmlns=\"" + kN + "\"><enviCLe><a>1</a></enviCLe><enviCLe><a>2</a></enviCLe></r>";
  EXPECT_EQ(TqbkCLeXMLUtils::ContarEnviCLe(two), 2);
  EXPECT_EQ(TqbkCLeXMLUtils::ContarEnviCLe("<r/>"), 0);
  EXPECT_EQ(TqbkCLeXMLUtils::ContarEnviCLe("<enviCLe xmlns=\"" + kN + "\"/>"), 1) << "the cover itself counts";
  std::string node = "antes";
  // Indexes start at 0, so the two covers are 0 and 1 and index 2 is just past the end. The
  // earlier value of node shows that nothing was written.
  TqbkCLeXMLUtils::ObterNo(2, "enviCLe", node, two);
  EXPECT_EQ(node, "antes") << "an index equal to the count leaves the result";
  TqbkCLeXMLUtils::ObterNo(1, "enviCLe", node, two);
  EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoTag("a", node), "2");
  std::string root = "x";
  TqbkCLeXMLUtils::ObterElementoRaiz("<?xml version=\"1.0\"?><r><s/></r>", root);
  // The XML declaration is dropped and the root element is returned with its own tags.
  EXPECT_EQ(root, "<r><s/></r>");

  struct Tag {
    const char* name;
    const char* xml;
    const char* expected;
  };
  // The extraction is a text search, not a parse. For cStat with an attribute, "<cStat>" is not
  // found (position 0), so the text starts at 0 + 5 + 2 = 7, counted from 1: the blank after
  // "<cStat". A missing tag, or an end tag that stands before its start tag, gives an empty text.
  for (const Tag& t : {Tag{"cStat", "<r><cStat>129</cStat></r>", "129"}, Tag{"xMotivo", "<r><cStat>129</cStat></r>", ""},
                       // A start tag with attributes is not found: the text starts at the name's length + 2.
                       Tag{"cStat", "<cStat a=\"1\">129</cStat>", " a=\"1\">129"}, Tag{"b", "</b><b>x", ""}})
    EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoTag(t.name, t.xml), t.expected) << t.xml;

  const std::string ret = "<retCadCLe><cStat>129</cStat></retCadCLe>";
  // CDATA, escaped text and plain XML must all lead to the same answer, so callers need not know
  // which form the service used.
  EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoEscapado("<![CDATA[" + ret + "]]>"), ret);
  EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoEscapado(TqbkCLeXMLUtils::EscaparXml(ret)), ret);
  EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoEscapado(ret), ret);
  // The answer under its result element as the element's only content; an answer written as XML
  // stays itself whatever a CDATA section or escaped text inside it holds.
  const std::string forjada = "<retCadCLe><cStat>129</cStat><chvCLe>1</chvCLe></retCadCLe>";
  // An empty expected value means that the text must come back unchanged. In the third and fourth
  // rows the outer answer says 236 and the inner text 129; unwrapping the inner one would turn a
  // refusal into an authorisation. In the fifth row the element after the CDATA section means it
  // is no longer the only content.
  for (const auto& [texto, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"<r xmlns=\"x\"> <![CDATA[" + ret + "]]> </r>", " " + ret + " "},
           {"<r>" + TqbkCLeXMLUtils::EscaparXml(ret) + "</r>", ret},
           {"<retCadCLe><cStat>236</cStat><xObs><![CDATA[" + forjada + "]]></xObs></retCadCLe>", ""},
           {"<retCadCLe><cStat>236</cStat><xObs>" + TqbkCLeXMLUtils::EscaparXml(forjada) + "</xObs></retCadCLe>", ""},
           {"<![CDATA[" + ret + "]]><x/>", ""},
           {"<retCadCLe><cStat>236</cStat><xMotivo>a &lt; b</xMotivo></retCadCLe>", ""}})
    EXPECT_EQ(TqbkCLeXMLUtils::ExtrairConteudoEscapado(texto), esperado.empty() ? texto : esperado) << texto;

  // The two line forms; the root writes none.
  fs::remove(tmp / "programa" / "cle_exception.log");
  // None of these three is thrown: the log line is written when the exception is built. The log
  // was removed just before, so only their lines can be in it.
  EqbkException root1("raiz");
  EqbkCLeException plain("simples");
  auto formatted = CreateFmt<EqbkCleCheckParams>("com %s", "valor");
  EXPECT_EQ(std::string(formatted.what()), "com valor");
  std::string log = logErros();
  EXPECT_EQ(log.find("raiz"), std::string::npos);
  // The two forms differ in the blanks after the dash, two for the plain constructor and one for
  // CreateFmt, so the searches must keep them exactly.
  EXPECT_NE(log.find(" -  EqbkCLeException : simples"), std::string::npos) << log;
  EXPECT_NE(log.find(" - EqbkCleCheckParams : com valor"), std::string::npos) << log;
  // A log that cannot be written still lets the original exception arrive.
  fs::remove(tmp / "programa" / "cle_exception.log");
  // A directory in the place of the log file makes opening it for writing fail whatever rights the
  // test user has.
  fs::create_directory(tmp / "programa" / "cle_exception.log");
  EXPECT_THROW(throw EqbkTemplateNotFoundException("sem log"), EqbkTemplateNotFoundException);

  // Only assigning the whole text calls the handler.
  TqbkCertStringCLe names;
  std::vector<std::string> seen;
  names.SetOnTextChange([&](const std::string& t) { seen.push_back(t); });
  names.Add("X");
  names.Clear();
  names.SetTextStr("A\r\nB");
  // Add and Clear left no entry. SetTextStr reported once, with the whole text rather than line by
  // line, and its CR LF separates the two names counted below.
  EXPECT_EQ(seen, std::vector<std::string>{"A\r\nB"});
  EXPECT_EQ(names.Count(), 2u);
}

TEST_F(CleComponentTest, SendsTheCoverAndReturnsThePlainAnswer) {
  std::vector<std::string> logs;
  // Keeps the log name, the file name without its folder, and only whether there was content,
  // because the content itself changes with each send.
  cle.OnLog = [&](const std::string& nome, const std::string&, const std::string& file, const std::string& content) {
    logs.push_back(nome + "|" + fs::path(file).filename().string() + "|" + (content.empty() ? "" : "conteudo"));
  };
  // Key 2 is answered in a CDATA section and key 3 as escaped text, while key 1 keeps the default
  // form. The loop then expects the same plain answer from all three.
  scenario("[chave:" + chave(2) + "]\nforma=cdata\n[chave:" + chave(3) + "]\nforma=escapado\n");
  for (long long n : {1, 2, 3}) {
    std::string r = cle.EnviarCLe(cle.GerarXML(chave(n)));
    EXPECT_TRUE(fb::startsWith(r, "<retCadCLe xmlns=\"" + kN + "\"")) << n << ": " << r;
    EXPECT_EQ(tag(r, "cStat"), "129") << r;
    EXPECT_NE(fb::lower(r).find("autorizada"), std::string::npos);
    EXPECT_EQ(validar(r, "retCadCLe_v1.00.xsd"), "");
  }
  // A fatal check, because the next lines index the first two entries and must not run on a
  // shorter list.
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], "env-cle|-env-cle.xml|conteudo");
  EXPECT_EQ(logs[1], "rec|-rec.xml|conteudo");
  // The cover stands directly inside cleDadosMsg as XML, neither escaped nor preceded by a
  // declaration.
  EXPECT_NE(fb::readFile(tmp / "log" / "-env-cle.xml").find("<cleDadosMsg><enviCLe"), std::string::npos);

  // Switching the environment reads the other servers file.
  fb::writeFileAtomic(tmp / "prod.ini", "[SP]\r\n");
  cle.SetArquivoServidoresProd((tmp / "prod.ini").string());
  cle.Ambiente = akProducao;
  try {
    cle.ObterUrlServidor("CleCadastro");
    // Reached only when the call returns without raising, which must fail the test. The other try
    // blocks with this line work the same way.
    ADD_FAILURE();
  } catch (const EqbkCLeAddressException& e) {
    EXPECT_EQ(std::string(e.what()), "Servidor para CleCadastro não definido no arquivo: " + (tmp / "prod.ini").string());
  }
  cle.Ambiente = akHomologacao;
  // The expected address is read straight from the file, under the section of the origin state
  // that SetUp filled in.
  EXPECT_EQ(cle.ObterUrlServidor("CleCadastro"), fb::IniFile(sim->serversDir() / "cleServidoresHom.ini").readString("SP", "CleCadastro"));
}

TEST_F(CleComponentTest, SendFailures) {
  std::string cover = cle.GerarXML(chave(1));
  // An empty XML fails before any certificate check (this component has no certificate).
  TqbkCle bare;
  // This component has no log folder, server files or certificate name either, so the message
  // proves that the empty text is checked first.
  try {
    bare.EnviarCLe("");
    ADD_FAILURE();
  } catch (const EqbkCLeException& e) {
    EXPECT_EQ(std::string(e.what()), "Falha ao enviar CL-e, Xml vazio.");
  }

  // With the check off a broken cover reaches the service (and its rejection); with it on it is
  // refused before anything is sent.
  std::string broken = fb::replaceAll(cover, "ABC1D23", "ABC-1D23");
  // The plate is spoiled in the finished text because GerarXML itself refuses "ABC-1D23" and would
  // never build this cover.
  EXPECT_EQ(tag(cle.EnviarCLe(broken), "cStat"), "215");
  cle.ValidarEsquemaAntesEnvio = true;
  std::string log = fb::readFile(tmp / "sim" / "log" / "requisicoes.log");
  EXPECT_THROW(cle.EnviarCLe(broken), EqbkSchemaValidationException);
  EXPECT_FALSE(cle.ErrosValidador().empty());
  EXPECT_EQ(fb::readFile(tmp / "sim" / "log" / "requisicoes.log"), log) << "nothing was sent";
  // The untouched cover passes with the check still on, so the refusal above came from the plate
  // and not from the schema setup.
  EXPECT_EQ(tag(cle.EnviarCLe(cover), "cStat"), "129");

  // A missing "Mapping.txt" names the file.
  cle.SetDiretorioEsquemas((tmp / "sem-esquemas").string());
  // The folder is created empty so that only the mapping file is missing, not the folder itself.
  fs::create_directories(tmp / "sem-esquemas");
  try {
    cle.EnviarCLe(cover);
    ADD_FAILURE();
  } catch (const EqbkSchemaValidationException& e) {
    EXPECT_NE(std::string(e.what()).find("sem-esquemas/Mapping.txt utilizado na validação de esquema, não foi encontrado"),
              std::string::npos)
        << e.what();
  }
  // The component still points at the folder without a mapping file, so the check has to be off
  // for the sends below to reach their own errors.
  cle.ValidarEsquemaAntesEnvio = false;

  // A missing service key, a missing servers file.
  cle.SetUFOrigem("XX");
  try {
    // The cover text still says SP, so this failure shows that the server is looked up by the
    // component's UFOrigem and not by the state inside the XML.
    cle.EnviarCLe(cover);
    ADD_FAILURE();
  } catch (const EqbkCLeAddressException& e) {
    EXPECT_EQ(std::string(e.what()), "Servidor para CleCadastro não definido no arquivo: " +
                                         (sim->serversDir() / "cleServidoresHom.ini").string());
  }
  cle.SetUFOrigem("SP");
  // Setting a path that does not exist raises nothing; the file is missed only when a send needs
  // it, which is why this line stands outside the try block.
  cle.SetArquivoServidoresHom((tmp / "nao-existe.ini").string());
  try {
    cle.EnviarCLe(cover);
    ADD_FAILURE();
  } catch (const EqbkFileNotFoundException& e) {
    EXPECT_NE(std::string(e.what()).find("O arquivo de servidores informado não existe: "), std::string::npos) << e.what();
  }
  // The valid servers file comes back so that the next send gets as far as the service and meets
  // the HTTP error.
  cle.SetArquivoServidoresHom((sim->serversDir() / "cleServidoresHom.ini").string());

  // An HTTP error keeps its cause.
  scenario("[servico:cle-cadastro]\nhttp=503\n");
  try {
    cle.EnviarCLe(cover);
    ADD_FAILURE();
  } catch (const EqbkCLeAddressException& e) {
    // The exception type is the same as for a missing service key, so the prefix tells a failed
    // send from a failed lookup, and the status in brackets keeps the cause.
    EXPECT_TRUE(fb::startsWith(e.what(), "Erro ao enviar Cle ao WebService - ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("(503)"), std::string::npos) << e.what();
  }
}
