// The CT-e log readers and recipient XML builders on the logs of a real exchange: CT-e and
// events signed through the outside-server layer and sent over TLS to the authorities' stand-in.
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeTemplates.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeLogs.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/sim/CteSimFixture.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;

namespace {

// The trailing slash matters: errosEsquema appends the bare xsd name to this string without adding
// a separator.
const std::string kEsquemas = std::string(FISCO_SCHEMAS_DIR) + "/cte/PL_CTe_300a/";

// File names only, sorted because a directory iterator gives no fixed order and the tests compare
// the result with literal lists. The folder must exist: this form of the iterator throws when it
// doesn't.
std::vector<std::string> arquivosDe(const fs::path& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

class CTeLogsTest : public CteSimTest {
 protected:
  void SetUp() override {
    CteSimTest::SetUp();
    auto s = fb::platform::currentPlatformSettings();
    // Relative log names are resolved under the program folder, so it has to be the same temporary
    // home in which pastaLog lies; otherwise a name such as CTE/log/x-rec.xml would not be found.
    s.programDir = s.homeDir;
    fb::platform::setPlatformSettings(s);
    home = s.homeDir;
    fs::create_directories(pastaLog);
    fs::create_directories(pastaTomador);
    // The templates must be on disk before the next statement reads the recipient template from
    // the SP folder; the builder is given the template's text, not its path.
    InstalarTemplatesCTe(home);
    tomador.SetTemplate(fb::readFile(home / "CTE/Templates/3.00/SP/envioxml_dest.xml"));
    tomador.SetDiretorioXmlTomadorServico(pastaTomador.string());
    tomador.SetDiretorioLog(pastaLog.string());
    // Keeps the bare file name, since the folder differs on each run, and the text of the latest
    // file only. Capturing this is sound because the builder is a member of the same fixture.
    tomador.SetOnGenerateXMLTomadorServico([this](const std::string& arquivo, const std::string& xml) {
      gerados.push_back(fs::path(arquivo).filename().string());
      ultimoXml = xml;
    });
  }
  // A marker is a file without extension, named after a receipt or a CT-e key, whose one line
  // names the send log that holds the signed CT-e. The builder goes from number to marker to send
  // log, and removes the marker once the files are generated.
  void marcador(const std::string& numero, const std::string& logEnvio) {
    fb::writeFileAtomic(pastaTomador / numero, "env-lot=" + logEnvio + "\r\n");
  }
  // xmlsec1 itself, trusting only the test CA.
  std::pair<int, std::string> verificar(const std::string& xml, const std::string& elemento) {
    auto f = home / "verificar.xml";
    fb::writeFileAtomic(f, xml);
    // Without a DTD xmlsec1 doesn't know which attribute is an ID, so the signature's reference to
    // the signed element could not be resolved. The id-attr option declares Id on the given
    // element: infCte for a CT-e, infEvento for an event. The pair returned is the exit code, 0
    // when the signature verifies, and the program's output.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                       "--id-attr:Id", elemento, f.string()});
  }
  // Returns the validator's error text, empty for a valid document. The validation exception is
  // swallowed because the text is what the tests compare; other exceptions, such as a missing
  // schema file, still fail the test.
  std::string errosEsquema(const std::string& xml, const std::string& xsd) {
    std::string erros;
    try {
      TqbkCTeXmlUtils::ValidarEsquemaXml(xml, kNamespaceCTe, erros, kEsquemas + xsd);
    } catch (const EqbkCTeSchemaValidationException&) {
    }
    return erros;
  }

  fs::path home;
  // Built from the base fixture's tmp, which is already initialised when these members are. It
  // must name the same place as home, which SetUp takes from the platform settings.
  fs::path pastaLog = tmp / "home/CTE/log";
  fs::path pastaTomador = tmp / "home/CTE/XmlTomadorServico";
  TqbkCTeXmlTomadorServico tomador;
  // Grows with every file the builder reports, in the order of generation, until a test clears it.
  std::vector<std::string> gerados;
  std::string ultimoXml;
};

TEST_F(CTeLogsTest, AReceiptLogGivesTheFilesOfItsAuthorisedCtes) {
  std::vector<std::string> chaves, assinados;
  for (long long n : {101, 102, 103}) {
    chaves.push_back(cr::accessKey(testpki::kCnpjEmpresa, n));
    assinados.push_back(assinarCte(cr::cte(testpki::kCnpjEmpresa, n)));
  }
  // Set before the lot is sent, so that the third CT-e comes back refused with 539 while the other
  // two are authorised in the same receipt.
  scenario("[chave:" + chaves[2] + "]\nresultado=539\n");
  const std::string lote = assinados[0] + assinados[1] + assinados[2];
  const std::string nRec = tag(enviar("7", lote), "nRec");
  ASSERT_EQ(nRec.size(), 15u);
  const std::string recibo = consultarRecibo(nRec);
  ASSERT_NE(recibo.find("<cStat>539</cStat>"), std::string::npos) << recibo;

  // The answer as it came, and with the refused protocol's status given a second time in a
  // comment, or written twice in its infProt: only the protocol's own status counts.
  const std::size_t infRecusado = recibo.rfind("<infProt", recibo.find(chaves[2])) + std::string("<infProt>").size();
  // The insertion point lies right behind the opening infProt tag of the refused protocol: the key
  // is searched first, then the nearest infProt before it. The false 100 therefore stands ahead of
  // the real 539, and a reader that took the first cStat it met would generate a third file.
  const std::string disfarces[] = {
      recibo,
      recibo.substr(0, infRecusado) + "<!-- <cStat>100</cStat> -->" + recibo.substr(infRecusado),
      recibo.substr(0, infRecusado) + "<cStat>100</cStat>" + recibo.substr(infRecusado),
  };
  for (const std::string& resposta : disfarces) {
    SCOPED_TRACE(resposta);
    std::error_code ec;
    // Each round starts from an empty recipient folder; files left by the round before would
    // otherwise satisfy the listing below even if this round wrote nothing.
    for (const auto& e : fs::directory_iterator(pastaTomador, ec)) fs::remove(e.path());
    gerados.clear();
    // The logs as the component writes them, and the receipt's marker.
    fb::writeFileAtomic(pastaLog / (nRec + "-env-lot.xml"), fb::formatMessage(cr::kEnviCTe, "7", lote));
    fb::writeFileAtomic(pastaLog / (nRec + "-rec.xml"), resposta);
    // Written again in every round, because a successful generation removes it.
    marcador(nRec, nRec + "-env-lot.xml");
    // A relative log name is taken under the program folder.
    tomador.SetLogConsultaRecibo("CTE/log/" + nRec + "-rec.xml");
    tomador.GerarPorNumero(nRec);

    // Generation follows the order of the lot, which here is also ascending key order, so the same
    // list can be compared with the sorted folder listing below.
    EXPECT_EQ(gerados, (std::vector<std::string>{chaves[0] + "-cte.xml", chaves[1] + "-cte.xml"}));
    EXPECT_EQ(arquivosDe(pastaTomador), gerados) << "the rejected key has no file and the marker is gone";
  }
  // These are the files of the last round, the one with the status written twice. They must be
  // valid against the schema and still carry a signature that verifies, so joining the protocol
  // may not alter the signed part.
  for (int i : {0, 1}) {
    const std::string xml = fb::readFile(pastaTomador / (chaves[i] + "-cte.xml"));
    EXPECT_EQ(errosEsquema(xml, "procCTe_v3.00.xsd"), "") << xml;
    auto [rc, saida] = verificar(xml, "infCte");
    EXPECT_EQ(rc, 0) << saida;
    EXPECT_NE(xml.find(tag(assinados[i], "DigestValue")), std::string::npos);
  }
}

// The lot's answer lost (no marker of its receipt) and the CT-e sent again in another lot: the
// receipt's answer gives the file of each authorised key whose own marker names that send log,
// and nothing for a key without a marker or one the authority refused.
TEST_F(CTeLogsTest, AReceiptWithoutItsMarkerGivesTheFilesOfTheCtesSentAgain) {
  std::vector<std::string> chaves, assinados;
  for (long long n : {121, 122, 123}) {
    chaves.push_back(cr::accessKey(testpki::kCnpjEmpresa, n));
    assinados.push_back(assinarCte(cr::cte(testpki::kCnpjEmpresa, n)));
  }
  scenario("[chave:" + chaves[2] + "]\nresultado=539\n");
  const std::string nRec = tag(enviar("8", assinados[0] + assinados[1] + assinados[2]), "nRec");
  ASSERT_EQ(nRec.size(), 15u);
  const std::string recibo = consultarRecibo(nRec);
  fb::writeFileAtomic(pastaLog / (nRec + "-rec.xml"), recibo);
  // The second lot holds the first and third CT-e only, which gives one case each: the first is
  // authorised and has a marker, the second is authorised without a marker, the third has a marker
  // but was refused. Only the first yields a file.
  fb::writeFileAtomic(pastaLog / "9-env-lot.xml", fb::formatMessage(cr::kEnviCTe, "9", assinados[0] + assinados[2]));
  marcador(chaves[0], "9-env-lot.xml");
  marcador(chaves[2], "9-env-lot.xml");
  tomador.SetLogConsultaRecibo((pastaLog / (nRec + "-rec.xml")).string());
  // The answer taken for another receipt's gives nothing.
  tomador.GerarPorNumero("351999999999999");
  // The number asked for has the length of a receipt but differs from the nRec in the loaded
  // answer. Nothing is generated and nothing is thrown, and the same builder still works for the
  // right receipt in the next call.
  EXPECT_TRUE(gerados.empty());
  tomador.GerarPorNumero(nRec);

  EXPECT_EQ(gerados, std::vector<std::string>{chaves[0] + "-cte.xml"});
  EXPECT_EQ(arquivosDe(pastaTomador), (std::vector<std::string>{chaves[0] + "-cte.xml", chaves[2]}))
      << "the refused key keeps its marker";
  const std::string xml = fb::readFile(pastaTomador / (chaves[0] + "-cte.xml"));
  EXPECT_EQ(errosEsquema(xml, "procCTe_v3.00.xsd"), "") << xml;
  // The search starts at the key, so tag picks the nProt of that CT-e's own protocol. The file
  // thus joins the CT-e of lot 9 to the protocol obtained through the first receipt.
  EXPECT_NE(xml.find(tag(recibo.substr(recibo.find(chaves[0])), "nProt")), std::string::npos) << xml;
}

TEST_F(CTeLogsTest, ADigValMismatchIsExplainedInTheErrorFile) {
  std::string assinado;
  const std::string recibo = autorizar(110, &assinado);
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 110);
  const std::string digest = tag(assinado, "DigestValue");
  const std::string alterado = "AAAA" + digest.substr(4);
  fb::writeFileAtomic(pastaLog / "110-env-lot.xml",
                      fb::formatMessage(cr::kEnviCTe, "110", fb::replaceAll(assinado, digest, alterado)));
  marcador(chave, "110-env-lot.xml");
  // The answer is passed as XML text here, not as a file name; the setter takes either.
  tomador.SetLogConsultaRecibo(recibo);
  tomador.GerarPorNumero(chave);

  ASSERT_EQ(gerados, std::vector<std::string>{"Erro-" + chave});
  // Compared character by character, including the space at the end. The same text goes to the
  // callback and into the error file, which has the key in its name and no extension.
  const std::string esperado =
      "O digVal encontrado no Xml de Envio " + alterado + " difere do digVal de processamento " + digest + " ";
  EXPECT_EQ(ultimoXml, esperado);
  EXPECT_EQ(fb::readFile(pastaTomador / ("Erro-" + chave)), esperado);
  EXPECT_FALSE(fs::exists(pastaTomador / (chave + "-cte.xml")));
}

TEST_F(CTeLogsTest, ASituationLogGivesTheFileOnlyForAnAuthorisedCte) {
  std::string assinado;
  const std::string recibo = autorizar(111, &assinado);
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 111);
  const std::string prot = between(recibo, "<protCTe", "</protCTe>");
  // The outer cStat stays 100 in both uses and only the protocol inside changes, so the test shows
  // that the protocol's own status decides.
  auto situacao = [&](const std::string& protCTe) {
    return "<retConsSitCTe xmlns=\"" + cr::C + "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP-CTe</verAplic>"
           "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>" + protCTe + "</retConsSitCTe>";
  };
  // This route needs no marker: key, send log and target file are set directly, and GerarESalvar
  // joins them.
  tomador.SetId(chave);
  tomador.SetLogEnvio(fb::formatMessage(cr::kEnviCTe, "111", assinado));
  tomador.SetArquivoDestino((pastaTomador / (chave + "-cte.xml")).string());

  // Status 101 (cancelled): no protocol to join, said as such; nothing is written.
  tomador.SetLogConsultaSituacao(situacao(fb::replaceAll(prot, "<cStat>100</cStat>", "<cStat>101</cStat>")));
  std::string xml;
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeXmlTomadorServico>([&] { tomador.GerarESalvar(xml); }),
            "O CTe Id: " + chave +
                " não está autorizado no Log de consulta da situação (cStat 101): nenhum arquivo foi gerado.");
  // The refusal comes before any writing: neither the CT-e's file nor an error file appears.
  EXPECT_TRUE(arquivosDe(pastaTomador).empty());

  // Status 100: the protocol is rebuilt from its values.
  tomador.SetLogConsultaSituacao(situacao(prot));
  // The same builder is used after the exception, with only the situation log replaced. The
  // rebuilt infProt gets an Id made of CTe and the protocol number.
  tomador.GerarESalvar(xml);
  EXPECT_EQ(gerados, std::vector<std::string>{chave + "-cte.xml"});
  EXPECT_NE(xml.find("<protCTe versao=\"3.00\"><infProt Id=\"CTe" + tag(prot, "nProt") + "\"><tpAmb>2</tpAmb>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(errosEsquema(xml, "procCTe_v3.00.xsd"), "") << xml;
}

TEST_F(CTeLogsTest, NumbersThatNameNoFileReadAndWriteNothing) {
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeXmlTomadorServico>([&] { tomador.GerarPorNumero("12345"); }),
            "O Número informado: 12345 não se refere nem a um Recibo e nem a uma Chave de CTe");
  // A receipt answer naming keys that are no keys.
  const std::string nRec = "135000000000999";
  // Four times ../ is 12 characters, tmp/x adds 5 and the ones 27: 44 in all, the length of a real
  // key. A check of the length alone would let it through to become part of a file name.
  const std::string chaveRuim = "../../../../tmp/x" + std::string(27, '1');
  ASSERT_EQ(chaveRuim.size(), 44u);
  // Everything else fits: the receipt number matches, the status is 100, and the send log and
  // marker below exist. Only the form of the key can stop the generation.
  const std::string recibo = "<retConsReciCTe xmlns=\"" + cr::C + "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                             "<nRec>" + nRec + "</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF>"
                             "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP</verAplic><chCTe>" + chaveRuim +
                             "</chCTe><dhRecbto>2024-01-15T10:31:00-03:00</dhRecbto><nProt>135000000000001</nProt>"
                             "<digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt>"
                             "</protCTe></retConsReciCTe>";
  fb::writeFileAtomic(pastaLog / "lote.xml", fb::formatMessage(cr::kEnviCTe, "1", "<CTe>" + chaveRuim + "</CTe>"));
  marcador(nRec, "lote.xml");
  tomador.SetLogConsultaRecibo(recibo);
  tomador.GerarPorNumero(nRec);
  // Right length, wrong characters: 15 with a letter, then 43 digits and a slash. These return
  // silently, whereas a number of neither length, like 12345 above, throws.
  tomador.GerarPorNumero("13500000000099X");
  tomador.GerarPorNumero(std::string(43, '3') + "/");
  EXPECT_TRUE(gerados.empty());
  EXPECT_EQ(arquivosDe(pastaTomador), std::vector<std::string>{nRec}) << "the marker stays";
  EXPECT_FALSE(fs::exists("/tmp/x" + std::string(27, '1') + "-cte.xml"));
}

TEST_F(CTeLogsTest, TheCancellationEventAndItsAnswerGiveTheRecipientsFile) {
  const std::string recibo = autorizar(120);
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 120);
  // The event has to cite the protocol number of the authorisation, so it is taken from the answer
  // to this very CT-e.
  const std::string pedido =
      assinarEvento("110111", chave, 1, fb::formatMessage(cr::kDetCancelamento, tag(recibo, "nProt"), ctesim::kJust));
  const std::string resposta = enviarEvento(pedido);
  ASSERT_NE(resposta.find("<cStat>135</cStat>"), std::string::npos) << resposta;
  const std::string modelo = fb::readFile(home / "CTE/Templates/3.00a/RJ/evxml_dest.xml");

  TqbkCTeXmlCancelamentoDestinatario c;
  c.SetId(chave);  // the key alone: matched through the event's Id
  c.SetLogPedido(pedido);
  c.SetLogRetorno(resposta);
  c.SetTemplate(modelo);
  std::string xml;
  c.GerarXmlCancelamento(xml);
  EXPECT_EQ(errosEsquema(xml, "procEventoCTe_v3.00.xsd"), "") << xml;
  auto [rc, saida] = verificar(xml, "infEvento");
  EXPECT_EQ(rc, 0) << saida;

  // The same reply with its elements prefixed, or with a comment naming another key before the own
  // answer: the same file of the same answer.
  const std::string semDeclaracao = resposta.substr(resposta.find("<retEventoCTe"));
  const std::string outra = cr::accessKey(testpki::kCnpjEmpresa, 121);
  // The first form turns <cStat> into <P:cStat> and </cStat> into </P:cStat>, and binds P to the
  // namespace that was the default, so the meaning is unchanged. With the template %s%s the result
  // is the request followed by the answer, which lets the test check that the answer is inserted
  // exactly as it came.
  for (const std::string& disfarce :
       {fb::replaceAll(std::regex_replace(semDeclaracao, std::regex("<(/?)([A-Za-z])"), "<$1P:$2"), " xmlns=\"", " xmlns:P=\""),
        "<!-- <chCTe>" + outra + "</chCTe><cStat>573</cStat> -->" + semDeclaracao}) {
    TqbkCTeXmlCancelamentoDestinatario d;
    d.SetId(chave);
    d.SetLogPedido(pedido);
    d.SetLogRetorno(disfarce);
    d.SetTemplate("%s%s");
    std::string x;
    EXPECT_NO_THROW(d.GerarXmlCancelamento(x)) << disfarce;
    EXPECT_TRUE(x.ends_with(disfarce)) << x;
  }
  // The answer of another key beside the own one, in either order.
  const std::string alheia = fb::replaceAll(fb::replaceAll(semDeclaracao, chave, outra), "<cStat>135</cStat>", "<cStat>573</cStat>");
  // The foreign answer has the other key and status 573. It must neither refuse the cancellation
  // nor hide the own answer with 135, whichever is read first.
  for (const std::string& duas : {"<lote>" + alheia + semDeclaracao + "</lote>", "<lote>" + semDeclaracao + alheia + "</lote>"}) {
    TqbkCTeXmlCancelamentoDestinatario d;
    d.SetId(chave);
    d.SetLogPedido(pedido);
    d.SetLogRetorno(duas);
    d.SetTemplate("%s%s");
    std::string x;
    EXPECT_NO_THROW(d.GerarXmlCancelamento(x)) << duas;
  }
  const std::string dobrada = "<lote>" + semDeclaracao + semDeclaracao + "</lote>";

  // Every refusal, with its message.
  struct Caso {
    // Each row differs from the successful run in a single input, so its message can be traced to
    // that input. The setters must accept every row, since only GerarXmlCancelamento is expected
    // to throw in the loop.
    std::string id, pedido, retorno, modelo, mensagem;
  } casos[] = {
      {"N" + chave, pedido, resposta, modelo, "A Chave deve ser composta apenas por Números"},
      {outra, pedido, resposta, modelo, "ID informado não confere com a chave do log de pedido de cancelamento."},
      {chave, pedido, fb::replaceAll(resposta, chave, outra), modelo,
       "A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento."},
      {chave, pedido, fb::replaceAll(resposta, "<cStat>135</cStat>", "<cStat>573</cStat>"), modelo,
       "Não se trata de cancelamento de NF-e homologado."},
      {chave, pedido, resposta, "", "O arquivo de template não foi configurado."},
      // Only the answer whose own chCTe is the request's decides: a key in a comment or CDATA is none, a
      // refused answer of the key is refused whatever stands beside it, two answers of it say nothing.
      {chave, pedido, fb::replaceAll(resposta, "<chCTe>" + chave, "<!-- <chCTe>" + chave + "</chCTe> --><chCTe>" + outra), modelo,
       "A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento."},
      {chave, pedido, fb::replaceAll(resposta, "<cStat>135</cStat>", "<![CDATA[<cStat>135</cStat>]]><cStat>573</cStat>"), modelo,
       "Não se trata de cancelamento de NF-e homologado."},
      {chave, pedido, dobrada, modelo,
       "O log de retorno traz 2 respostas ao pedido do CTe Id: " + chave + ": nenhum arquivo foi gerado."},
  };
  for (const auto& k : casos) {
    TqbkCTeXmlCancelamentoDestinatario b;
    b.SetId(k.id);
    b.SetLogPedido(k.pedido);
    b.SetLogRetorno(k.retorno);
    b.SetTemplate(k.modelo);
    EXPECT_EQ(MensagemDaExcecao<EqbkCTeNotaCanceladaDestinatario>([&] { b.GerarXmlCancelamento(xml); }), k.mensagem) << k.id;
  }
  // Here the setters themselves refuse: an answer given as the request, and a request given as the
  // answer, fail before anything is generated.
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeNotaCanceladaDestinatario>([&] { c.SetLogPedido("<retEventoCTe/>"); }),
            "O conteúdo do Log de pedido de Cancelamento é inválido.");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeNotaCanceladaDestinatario>([&] { c.SetLogRetorno(pedido); }),
            "O conteúdo fo Log de Retorno de Cancelamento é inválido");
}

TEST_F(CTeLogsTest, TheOldCancellationIsAcceptedWithItsStatus101) {
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 130);
  const std::string pedido = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cancCTe xmlns=\"" + cr::C +
                             "\" versao=\"1.04\"><infCanc Id=\"ID" + chave + "\"><tpAmb>2</tpAmb><xServ>CANCELAR</xServ>"
                             "<chCTe>" + chave + "</chCTe><nProt>135000000000001</nProt></infCanc></cancCTe>";
  const std::string resposta = "<retCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\"><infCanc><tpAmb>2</tpAmb>"
                               "<cStat>101</cStat><chCTe>" + chave + "</chCTe></infCanc></retCancCTe>";
  TqbkCTeXmlCancelamentoDestinatario c;
  c.SetId(chave);
  c.SetLogPedido(pedido);
  c.SetLogRetorno(resposta);
  c.SetTemplate("<procCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\">%s%s</procCancCTe>");
  std::string xml;
  c.GerarXmlCancelamento(xml);
  // The request's XML declaration is dropped, because a declaration may stand only at the start of
  // a document and the request is placed inside the template's root. The answer has none and goes
  // in unchanged.
  EXPECT_EQ(xml, "<procCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\">" + pedido.substr(pedido.find("<cancCTe")) +
                     resposta + "</procCancCTe>");
}

// ---- readers without the stand-in ------------------------------------------------------------------

class CTeXmlUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = tmp.path();
    s.programDir = tmp.path();
    fb::platform::setPlatformSettings(s);
  }
  // The platform settings are global; resetting them keeps later tests from using a folder that
  // disappears with this fixture.
  void TearDown() override { fb::platform::setPlatformSettings({}); }
  TempDir tmp;
};

TEST_F(CTeXmlUtilsTest, ExtractionSkipsTheComplementedCteGroupAndStopsPastTheLast) {
  // Builds a CT-e followed by its protocol, both carrying the number n. The first one in the lot
  // contains infCteComp, whose name begins with infCte, so a plain search for that prefix would
  // count it as a CT-e of its own.
  auto cte = [](int n, const std::string& dentro) {
    return "<CTe><infCte versao=\"3.00\" Id=\"CTe" + std::to_string(n) + "\">" + dentro + "</infCte></CTe><protCTe>" +
           std::to_string(n) + "</protCTe>";
  };
  const std::string lote =
      cte(1, "<infCteComp><chCTe>1</chCTe></infCteComp>") + cte(2, "<ide/>") + cte(3, "<ide/>");
  EXPECT_EQ(TqbkCTeXmlUtils::ContarCTe(lote), 3);
  std::string r;
  // The index counts from 0, so 1 is the CT-e with Id CTe2. With false the text ends at </infCte>;
  // with true it runs on through </protCTe>. An index past the last, 3 here, empties the result
  // instead of leaving the previous text in it.
  TqbkCTeXmlUtils::ExtrairCTe(1, lote, r, false);
  EXPECT_EQ(r, "<infCte versao=\"3.00\" Id=\"CTe2\"><ide/></infCte>");
  TqbkCTeXmlUtils::ExtrairCTe(2, lote, r, true);
  EXPECT_EQ(r, "<infCte versao=\"3.00\" Id=\"CTe3\"><ide/></infCte></CTe><protCTe>3</protCTe>");
  TqbkCTeXmlUtils::ExtrairCTe(3, lote, r, false);
  EXPECT_EQ(r, "");
}

TEST_F(CTeXmlUtilsTest, AnswerReadersFindTheBodyAndItsValues) {
  const std::string ret = "<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><nRec>351000000000001"
                          "</nRec><protCTe versao=\"3.00\"><infProt><chCTe>35240111222333000181570010000001011000000013"
                          "</chCTe><nProt>135240000000001</nProt></infProt></protCTe></retConsReciCTe>";
  const std::string env = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + ret +
                          "</soap:Body></soap:Envelope>";
  EXPECT_EQ(TqbkCTeXmlUtils::ObterCorpoSoap(env), ret);
  EXPECT_EQ(TqbkCTeXmlUtils::ObterCorpoSoap("não é xml"), "não é xml");
  // The same answer in a SOAP envelope, bare, and escaped as the text of another element, where
  // <nRec> reads &lt;nRec&gt;. The readers must find the same values in all three.
  for (const std::string& r : {env, ret, "<resultado>" + fb::replaceAll(fb::replaceAll(ret, "<", "&lt;"), ">", "&gt;") +
                                             "</resultado>"}) {
    EXPECT_EQ(TqbkCTeXmlUtils::ObterChCTe(r), "35240111222333000181570010000001011000000013") << r;
    EXPECT_EQ(TqbkCTeXmlUtils::ObterNProt(r), "135240000000001") << r;
    EXPECT_EQ(TqbkCTeXmlUtils::ObterNRec(r), "351000000000001") << r;
  }
  EXPECT_EQ(TqbkCTeXmlUtils::ObterChCTe("<a/>"), "");
  // Starts with a value to show that a failed read clears it: the XML is not well formed, so the
  // call returns false and leaves an empty string.
  std::string v = "x";
  EXPECT_FALSE(TqbkCTeXmlUtils::LerXPath("<a>", "//a", v));
  EXPECT_EQ(v, "");
  EXPECT_EQ(TqbkCTeXmlUtils::ContarEventos("<e><eventoCTe><infEvento/></eventoCTe><eventoCTe><infEvento/></eventoCTe></e>"), 2);
  EXPECT_EQ(TqbkCTeXmlUtils::ContarEventos("não é xml"), 0);
  EXPECT_EQ(TqbkCTeXmlUtils::LimparLinhasXml("  <a>\r\n   texto\t\n</a>  "), "<a> texto</a>");
  std::string q = "<qrCodCTe>https://x?a=1</qrCodCTe>";
  TqbkCTeXmlUtils::ProtegerQrCode(q);
  EXPECT_EQ(q, "<qrCodCTe><![CDATA[https://x?a=1]]></qrCodCTe>");
  TqbkCTeXmlUtils::ProtegerQrCode(q);
  EXPECT_EQ(q, "<qrCodCTe><![CDATA[https://x?a=1]]></qrCodCTe>") << "once only";
}

TEST_F(CTeXmlUtilsTest, AnExternalEntityIsNeverExpanded) {
  const fs::path segredo = tmp / "segredo.txt";
  fb::writeFileAtomic(segredo, "SEGREDO-DO-SERVIDOR");
  const std::string chave(44, '3');
  const std::string log = "<?xml version=\"1.0\"?><!DOCTYPE enviCTe [<!ENTITY e SYSTEM \"file://" + segredo.string() +
                          "\">]><enviCTe><idLote>1</idLote><CTe>" + chave + "&e;</CTe></enviCTe>";
  // The reader may refuse the document or return something; both are accepted, so the exception is
  // swallowed. What counts is that the text of the outside file doesn't turn up in the result.
  TqbkCTeXMLLogs logs;
  std::string r;
  try {
    r = logs.ObterCTeDoLog(chave, log);
  } catch (const EqbkCTeException&) {
  }
  EXPECT_EQ(r.find("SEGREDO"), std::string::npos) << r;
  std::string v;
  TqbkCTeXmlUtils::LerXPath(log, "//*[local-name()=\"CTe\"]", v);
  EXPECT_EQ(v.find("SEGREDO"), std::string::npos) << v;
}

TEST_F(CTeXmlUtilsTest, LogReadersRefuseWhatIsNoLog) {
  TqbkCTeXMLLogs logs;
  const std::string chave(44, '1');
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeCheckParams>([&] { logs.ObterCTeDoLog("1a", "<a/>"); }),
            "A Chave deve ser composta apenas por Números");
  // Same message as above but another exception type: the protocol reader throws
  // EqbkChaveCTeException where the CT-e reader throws EqbkCTeCheckParams, so callers must catch
  // accordingly.
  EXPECT_EQ(MensagemDaExcecao<EqbkChaveCTeException>([&] { logs.ObterProtCTePorChave("1\"or\"1", "<a/>"); }),
            "A Chave deve ser composta apenas por Números");
  // Two protocols of one CT-e: neither is taken.
  const std::string prot = "<protCTe><infProt><chCTe>" + chave + "</chCTe><cStat>100</cStat></infProt></protCTe>";
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeXmlTomadorServico>(
                [&] { logs.ObterProtCTePorChave(chave, "<retConsReciCTe>" + prot + prot + "</retConsReciCTe>"); }),
            "O Log traz 2 protocolos do CTe Id: " + chave + ": nenhum arquivo foi gerado");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeCheckParams>([&] { logs.ObterCTeDoLog(chave, "  "); }), "Arquivo de Log Vazio");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeCheckParams>([&] { logs.ObterCTeDoLog(chave, "<enviCTe/>"); }),
            "Arquivo Log não contem Chave de CTe ou é inválido.");
  // A lot with content but no matching CT-e gives an empty string without an exception, while the
  // empty enviCTe above is refused as no log. Callers have to handle both outcomes.
  EXPECT_EQ(logs.ObterCTeDoLog(chave, "<enviCTe><idLote>1</idLote></enviCTe>"), "");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeCheckParams>([&] { logs.LerArquivoLog("nao-existe.xml"); }),
            "Arquivo de Log:  nao-existe.xml não encontrado.");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeLoadLogCancelamento>([&] { logs.ResolverLog("/nao/existe.xml", ""); }),
            "Arquivo de Log /nao/existe.xml não existe.");
  fs::create_directories(tmp / "log");
  fb::writeFileAtomic(tmp / "log" / "canc.xml", "<cancCTe/>");
  // Of a name with a Windows path only the file name is kept and looked up in the given log
  // folder. A full path that exists is read as it is, and text that is already XML is returned
  // untouched.
  EXPECT_EQ(logs.ResolverLog("qualquer\\canc.xml", "log"), "<cancCTe/>");
  EXPECT_EQ(logs.ResolverLog((tmp / "log" / "canc.xml").string(), ""), "<cancCTe/>");
  EXPECT_EQ(logs.ResolverLog("<a/>", "log"), "<a/>");
}

TEST_F(CTeXmlUtilsTest, TwoThreadsValidatingAtOnceEachGetTheirOwnErrors) {
  const fs::path xsd = tmp / "t.xsd";
  fb::writeFileAtomic(xsd, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
                           "elementFormDefault=\"qualified\"><xs:element name=\"a\" type=\"xs:int\"/></xs:schema>");
  // Neither value is an xs:int, so every validation fails with a message that quotes the value. If
  // the error text were shared between calls, one thread could find the other's value instead of
  // its own. The repetitions make the two overlap.
  auto trabalho = [&](const std::string& valor, std::string* falha) {
    for (int i = 0; i < 30; ++i) {
      std::string erros;
      try {
        TqbkCTeXmlUtils::ValidarEsquemaXml("<a xmlns=\"urn:t\">" + valor + "</a>", "urn:t", erros, xsd.string());
      } catch (const EqbkCTeSchemaValidationException&) {
      }
      if (erros.find(valor) == std::string::npos) *falha = erros;
    }
  };
  std::string falhaA, falhaB;
  std::thread a(trabalho, "valorA", &falhaA), b(trabalho, "valorB", &falhaB);
  // Each thread writes to a string of its own, and these are read only after both joins, so no
  // lock is needed.
  a.join();
  b.join();
  EXPECT_EQ(falhaA, "");
  EXPECT_EQ(falhaB, "");
  std::string erros;
  EXPECT_NO_THROW(TqbkCTeXmlUtils::ValidarEsquemaXml("<a xmlns=\"urn:t\">5</a>", "urn:t", erros, xsd.string()));
  EXPECT_EQ(erros, "");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeFileNotFoundException>([&] { TqbkCTeXmlUtils::ValidarEsquemaXml("<a/>", "urn:t", erros, "x.xsd"); }),
            "Arquivo de esquema: x.xsd não encontrado.");
  EXPECT_EQ(MensagemDaExcecao<EqbkCTeCheckParams>([&] { TqbkCTeXmlUtils::ValidarEsquemaXml("<a/>", "", erros, xsd.string()); }),
            "URI deve ser informado para realizar a validação de Esquema");
}

TEST_F(CTeXmlUtilsTest, FieldSizesAndInstalledTemplates) {
  fb::engine::TClientDataSet ds;
  ds.AddFieldDef("xObs_87", fb::engine::TFieldType::ftString, 160);
  ds.AddFieldDef("infAdFisco_507", fb::engine::TFieldType::ftString, 60);
  ds.AddFieldDef("qrCodCTe_1500", fb::engine::TFieldType::ftInteger);
  ds.AddFieldDef("outro_1", fb::engine::TFieldType::ftString, 10);
  // Fields are picked by name and type: the two known text fields grow to 2000 and 1000, the
  // integer field keeps size 0 despite its name, and an unknown name keeps its 10.
  TqbkCTeXmlUtils::AjustarTamanhoCampos(ds);
  EXPECT_EQ(ds.FindField("xObs_87")->Size(), 2000);
  EXPECT_EQ(ds.FindField("infAdFisco_507")->Size(), 1000);
  EXPECT_EQ(ds.FindField("qrCodCTe_1500")->Size(), 0) << "not a string field";
  EXPECT_EQ(ds.FindField("outro_1")->Size(), 10);

  const auto escritos = InstalarTemplatesCTe(tmp.path());
  // Per version: two recipient templates and fifteen request templates in each state's folder,
  // and the seven files of the EPEC folder.
  EXPECT_EQ(escritos.size(), 2u * (27u * 17u + 7u));
  EXPECT_EQ(fb::readFile(tmp / "CTE/Templates/3.00a/EPEC/Contingencia.ini"), TemplateEpecCTe("Contingencia.ini"));
  for (const char* nome : {"envioxml_dest.xml", "evxml_dest.xml"}) {
    const std::string t = fb::readFile(tmp / "CTE/Templates/3.00a/TO" / nome);
    EXPECT_EQ(t, TemplateDestinatarioCTe(nome));
    EXPECT_NE(t.find("%s%s"), std::string::npos);
  }
  EXPECT_EQ(fb::readFile(tmp / "CTE/Templates/3.00/AC/consultarecibo_soap.xml"), TemplateRequisicaoCTe("consultarecibo_soap.xml"));

  // Installing again writes back a template a crash left short and one edited by hand.
  std::filesystem::resize_file(tmp / "CTE/Templates/3.00/SP/enviarct_soap.xml", 0);
  fb::writeFileAtomic(tmp / "CTE/Templates/3.00a/EPEC/Contingencia.ini", "[CONTINGENCIA]\r\nSP=35\r\n");
  // The count equals that of the first installation, so every file is written again, not just
  // missing ones. Changes made by hand to an installed template don't survive this.
  EXPECT_EQ(InstalarTemplatesCTe(tmp.path()).size(), escritos.size());
  EXPECT_EQ(fb::readFile(tmp / "CTE/Templates/3.00/SP/enviarct_soap.xml"), TemplateRequisicaoCTe("enviarct_soap.xml"));
  EXPECT_EQ(fb::readFile(tmp / "CTE/Templates/3.00a/EPEC/Contingencia.ini"), TemplateEpecCTe("Contingencia.ini"));
}
