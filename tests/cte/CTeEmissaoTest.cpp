// Issuing CT-e against the authorities' stand-in over TLS: the key, the batch signature (with the
// QR code of 3.00a), the checks before a batch goes out, the batch and synchronous sends and the
// receipt query with the taker's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/Encoding.h"
#include "common/Format.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "tests/cte/CTeComponenteSim.h"
#include "tests/cte/CTeRoteiro.h"
#include "tests/platform/PlatformFixture.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;
using ctesimcomp::ArquivosDe;
using ctesimcomp::Falha;

class CTeEmissaoTest : public CTeComponenteSimTest {
 protected:
  // A batch of the sample CT-e of the stand-in's requests.
  std::string Lote(const std::string& idLote, const std::vector<long long>& numeros, const std::string& tpEmis = "1") {
    std::string ctes;
    for (long long n : numeros) ctes += cr::cte(testpki::kCnpjEmpresa, n, tpEmis);
    return fb::formatMessage(cr::kEnviCTe, idLote, ctes);
  }
  // The road CT-e of the document dataset, issued by the test company under its number, as the
  // dataset writes its batch (with the batch id given).
  static std::string LoteRodoviario(int nCT, const std::string& idLote = "0", const std::string& tpEmis = "1") {
    auto r = ctetest::rodoviario(2);
    for (auto& p : r) {
      if (p.tipo != ctetest::Passo::Campo) continue;
      if (p.nome == "CNPJ_95") p.valor = testpki::kCnpjEmpresa;
      if (p.nome == "nCT_12") p.valor = std::to_string(nCT);
      if (p.nome == "tpEmis_15") p.valor = tpEmis;
    }
    auto d = ctetest::casa().abrir();
    ctetest::aplicar(*d, r);
    return fb::replaceAll(ctetest::gerar(*d), "<idLote>000000</idLote>", "<idLote>" + idLote + "</idLote>");
  }
  std::string Chave(int nCT, const std::string& tpEmis = "1") {
    return cte->CalculaChave("35", "2024-01-15", testpki::kCnpjEmpresa, "57", "1", std::to_string(nCT), "00000001", tpEmis);
  }
  // xmlsec1 itself, trusting only the test CA.
  std::pair<int, std::string> Verificar(const std::string& xml, const std::string& elemento = "infCte") {
    const fs::path f = tmp / "verificar.xml";
    fb::writeFileAtomic(f, xml);
    return runProgram(
        {"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id", elemento, f.string()});
  }
  // The bodies the stand-in received, in order, of the services whose name holds the text.
  std::vector<std::string> Pedidos(const std::string& servico) {
    std::vector<std::string> nomes, r;
    for (const auto& e : fs::directory_iterator(tmp / "sim" / "log"))
      if (const std::string n = e.path().filename().string(); n.find(servico) != std::string::npos &&
                                                             n.size() > 11 && n.substr(n.size() - 11) == "-pedido.xml")
        nomes.push_back(e.path().string());
    std::sort(nomes.begin(), nomes.end());
    for (const auto& n : nomes) r.push_back(fb::readFile(n));
    return r;
  }
  int Requisicoes() {
    const fs::path f = tmp / "sim" / "log" / "requisicoes.log";
    const std::string log = fs::exists(f) ? fb::readFile(f) : std::string();
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // The protocol of the taker's file of key k (authorised under nProt, the reply's own), with what
  // differs from one CT-e to another replaced: two files whose protocols were written alike give
  // the same text.
  std::string ProtocoloDoArquivo(const std::string& k, const std::string& nProt) {
    std::string t = between(fb::readFile(pastaTomador() / (k + "-cte.xml")), "<protCTe", "</protCTe>");
    EXPECT_NE(t.find("<chCTe>" + k + "</chCTe>"), std::string::npos) << t;
    EXPECT_NE(t.find("<nProt>" + nProt + "</nProt>"), std::string::npos) << t;
    EXPECT_NE(t.find("<cStat>100</cStat>"), std::string::npos) << t;
    for (const std::string& v : {k, nProt, between(t, "<dhRecbto>", "</dhRecbto>"), between(t, "<digVal>", "</digVal>")})
      t = fb::replaceAll(t, v, "?");
    return t;
  }
  std::string Template(const std::string& nome, const std::string& versao = "3.00") {
    return fb::readFile(home / "CTE/Templates" / versao / "SP" / nome);
  }
};

TEST_F(CTeEmissaoTest, ARoadCteOfTheDatasetGoesFromItsKeyToTheTakersFile) {
  const std::string k = Chave(61);
  std::string lote = LoteRodoviario(61);
  ASSERT_NE(lote.find("Id=\"CTe" + k + "\""), std::string::npos) << lote;

  // Every schema of the way checked: the signed CT-e, the batch and its modal, the receipt query.
  cte->ValidarEsquemaAntesEnvio = true;
  std::vector<std::pair<std::string, std::string>> logs;
  cte->OnLog = [&](const std::string& tipo, const std::string&, const std::string& arquivo) { logs.emplace_back(tipo, arquivo); };
  const std::string assinado = cte->AssinarCT(lote);
  const std::string documento = between(assinado, "<CTe", "</CTe>");
  EXPECT_EQ(validate(documento, "cte_v3.00.xsd"), "") << documento;
  EXPECT_EQ(validate(ctetest::comXmlns(ctetest::elemento(documento, "rodo"), "rodo"), "cteModalRodoviario_v3.00.xsd"), "");
  EXPECT_EQ(Verificar(documento).first, 0) << Verificar(documento).second;
  // Signed once: the batch comes back as it is.
  std::string outra = assinado;
  EXPECT_EQ(cte->AssinarCT(outra), assinado);

  scenario("[chave:" + k + "]\nprocessando=2\n");
  const std::string envio = cte->EnviarCT("61", assinado);
  EXPECT_EQ(tag(envio, "cStat"), "103") << envio;
  const std::string recibo = cte->ExtrairRecibo(envio);
  ASSERT_EQ(recibo.size(), 15u);
  // What went out is the installed envelope filled with the batch, its empty batch id numbered.
  const std::string enviado = fb::replaceAll(assinado, "<idLote>0</idLote>", "<idLote>61</idLote>");
  EXPECT_EQ(fb::readFile(cte->UltimoLogEnvio), enviado);
  EXPECT_EQ(Pedidos("cte-envio"), std::vector<std::string>{fb::formatMessage(Template("enviarct_soap.xml"), "35", "3.00", enviado)});
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{recibo, k}));

  // Twice in processing: the answer is logged, nothing is written for the taker.
  for (int i = 0; i < 2; ++i) {
    const std::string processando = cte->ConsultarRecibo(recibo);
    EXPECT_EQ(tag(processando, "cStat"), "105") << processando;
    EXPECT_EQ(fb::readFile(cte->UltimoLogRetorno), processando);
    EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{recibo, k}));
  }
  const std::string autorizado = cte->ConsultarRecibo(recibo);
  EXPECT_EQ(tag(autorizado, "cStat"), "104") << autorizado;
  EXPECT_EQ(cte->ExtrairProtocolo(autorizado).size(), 15u);
  const std::string pedidoRecibo = fb::formatMessage(Template("consultarecibo.xml"), "2", recibo);
  const auto consultas = Pedidos("cte-recibo");
  ASSERT_EQ(consultas.size(), 3u);
  EXPECT_EQ(consultas.back(), fb::formatMessage(Template("consultarecibo_soap.xml"), "35", "3.00", pedidoRecibo));

  // The references are gone; the taker's CT-e is valid and its signature still holds.
  EXPECT_EQ(ArquivosDe(pastaTomador()), std::vector<std::string>{k + "-cte.xml"});
  const std::string proc = fb::readFile(pastaTomador() / (k + "-cte.xml"));
  EXPECT_EQ(validate(proc, "procCTe_v3.00.xsd"), "") << proc;
  EXPECT_EQ(Verificar(proc).first, 0) << Verificar(proc).second;

  std::vector<std::string> tipos;
  for (const auto& [tipo, arquivo] : logs) {
    tipos.push_back(tipo);
    EXPECT_EQ(fs::path(arquivo).parent_path(), pastaLog());
    EXPECT_TRUE(fs::exists(arquivo)) << arquivo;
  }
  EXPECT_EQ(tipos, (std::vector<std::string>{"env-lot", "rec", "ped-rec", "pro-rec", "ped-rec", "pro-rec", "ped-rec",
                                             "pro-rec"}));
}

TEST_F(CTeEmissaoTest, Under300aTheQrCodeGoesBetweenTheCteAndItsSignature) {
  cte->SetVersaoManual(vm300a);
  const std::string url = cteServers.readString("SP", "CTeConsultaQrCode");
  ASSERT_FALSE(url.empty());
  // The schema's qrCodCTe pattern, its Latin-1 ranges taken as "no blank at either end".
  const std::regex padrao(R"((HTTPS?|https?)://.*\?chCTe=[0-9]{44}&tpAmb=[1-2](&sign=\S(.*\S)?)?)");

  // Normal issue: the query ends with the environment.
  std::string lote = LoteRodoviario(81);
  const std::string normal = between(cte->AssinarCT(lote), "<CTe", "</CTe>");
  EXPECT_EQ(validate(normal, "cte_v3.00.xsd"), "") << normal;
  EXPECT_EQ(Verificar(normal).first, 0) << Verificar(normal).second;
  const std::string qr = between(normal, "<infCTeSupl>", "</infCTeSupl>");
  EXPECT_EQ(qr, "<infCTeSupl><qrCodCTe><![CDATA[" + url + "?chCTe=" + Chave(81) + "&tpAmb=2]]></qrCodCTe></infCTeSupl>");
  EXPECT_TRUE(std::regex_match(url + "?chCTe=" + Chave(81) + "&tpAmb=2", padrao));
  EXPECT_LT(normal.find("</infCte><infCTeSupl>"), normal.find("<Signature"));

  // The contingencies, FS-DA (5) and EPEC (4): "&sign=" and the key signed with the company's key.
  for (const auto& [nCT, tpEmis] : {std::pair{82, "5"}, std::pair{85, "4"}}) {
    SCOPED_TRACE(std::string("tpEmis ") + tpEmis);
    lote = LoteRodoviario(nCT, "0", tpEmis);
    const std::string contingencia = between(cte->AssinarCT(lote), "<CTe", "</CTe>");
    EXPECT_EQ(validate(contingencia, "cte_v3.00.xsd"), "") << contingencia;
    EXPECT_EQ(Verificar(contingencia).first, 0);
    const std::string consulta = between(contingencia, "<![CDATA[", "]]>");
    const std::string chave = Chave(nCT, tpEmis);
    const auto s = consulta.find("&sign=");
    ASSERT_NE(s, std::string::npos) << consulta;
    EXPECT_TRUE(std::regex_match(consulta.substr(9, consulta.size() - 12), padrao)) << consulta;
    EXPECT_EQ(consulta.substr(9, s - 9), url + "?chCTe=" + chave + "&tpAmb=2");
    const std::string assinatura = consulta.substr(s + 6, consulta.size() - s - 9);
    fb::writeFileAtomic(tmp / "chave.txt", chave);
    fb::writeFileAtomic(tmp / "assinatura.b64", assinatura);
    fb::writeFileAtomic(tmp / "cert.pem", "-----BEGIN CERTIFICATE-----\n" + tag(contingencia, "X509Certificate") +
                                              "\n-----END CERTIFICATE-----\n");
    const std::string t = tmp.path().string() + "/";
    ASSERT_EQ(runProgram({"openssl", "base64", "-d", "-A", "-in", t + "assinatura.b64", "-out", t + "assinatura.bin"}).first, 0);
    ASSERT_EQ(runProgram({"openssl", "x509", "-in", t + "cert.pem", "-pubkey", "-noout", "-out", t + "publica.pem"}).first, 0);
    const auto [rc, saida] = runProgram(
        {"openssl", "dgst", "-sha1", "-verify", t + "publica.pem", "-signature", t + "assinatura.bin", t + "chave.txt"});
    EXPECT_EQ(rc, 0) << saida;
    EXPECT_EQ(tag(contingencia, "X509Certificate"), tag(normal, "X509Certificate"));
  }

  // Without a QR-code address for the state, and under 3.00, no QR code.
  cte->ServersIni().writeString("SP", "CTeConsultaQrCode", "");
  lote = LoteRodoviario(83);
  EXPECT_EQ(cte->AssinarCT(lote).find("infCTeSupl"), std::string::npos);
  cte->SetVersaoManual(vm300);
  lote = LoteRodoviario(84);
  EXPECT_EQ(cte->AssinarCT(lote).find("infCTeSupl"), std::string::npos);
}

TEST_F(CTeEmissaoTest, TheSynchronousSendPacksTheCteAndTakesTheReplyAsItComes) {
  std::string lote = LoteRodoviario(91);
  EXPECT_EQ(Falha([&] { cte->EnviarCTSincrono(lote); }),
            "EqbkCTeException: Só é possível fazer o envio síncrono de CT-e com versão manual 3.00a ou superior.");
  cte->SetVersaoManual(vm300a);
  EXPECT_EQ(Falha([&] { cte->EnviarCTSincrono(""); }), "EqbkCTeCheckParams: Favor preencher o parâmetro aXML");
  EXPECT_EQ(Falha([&] { cte->EnviarCTSincrono(lote); }),
            "EqbkCTeSchemaValidationException: O conhecimento de transporte não possui assinatura");
  EXPECT_EQ(Requisicoes(), 0);

  const std::string k = Chave(91);
  const std::string assinado = cte->AssinarCT(lote);
  std::vector<std::string> logs;
  cte->OnLog = [&](const std::string& tipo, const std::string& id, const std::string& arquivo) {
    logs.push_back(tipo + " " + id + " " + fs::path(arquivo).filename().string());
  };
  const std::string resposta = cte->EnviarCTSincrono(assinado);
  EXPECT_NE(resposta.find("<retCTe"), std::string::npos) << resposta;
  EXPECT_EQ(TqbkCTEUtils::ObterValorSubTag("infProt", "cStat", resposta), "100") << resposta;
  EXPECT_EQ(logs, (std::vector<std::string>{"env-lot " + k + " " + k + "-env-lot.xml",
                                            "env-lot-sinc " + k + " " + k + "-env-lot-sinc.xml",
                                            "ret-env-lot-sinc " + k + " " + k + "-ret-env-lot-sinc.xml"}));
  // The stand-in got the first CT-e packed in the installed envelope, and authorised it.
  const std::string envelope = fb::formatMessage(Template("enviarctSinc_soap.xml", "3.00a"), "35", "3.00",
                                                 cte->GetKarstUtils().CompactarBase64(TqbkCTEUtils::ObterElemento("CTe", assinado)));
  EXPECT_EQ(Pedidos("cte-sinc"), std::vector<std::string>{envelope});
  EXPECT_EQ(fb::readFile(pastaLog() / (k + "-env-lot-sinc.xml")), envelope);
  EXPECT_EQ(fb::readFile(pastaLog() / (k + "-ret-env-lot-sinc.xml")), resposta);
  EXPECT_EQ(ArquivosDe(pastaTomador()), std::vector<std::string>{k + "-cte.xml"});
  const std::string proc = fb::readFile(pastaTomador() / (k + "-cte.xml"));
  EXPECT_EQ(validate(proc, "procCTe_v3.00.xsd"), "") << proc;
  EXPECT_EQ(Verificar(proc).first, 0);

  // A denial comes back the same way and leaves only the reference for the taker.
  std::string negado = LoteRodoviario(92);
  scenario("[chave:" + Chave(92) + "]\nresultado=302\n");
  const std::string r302 = cte->EnviarCTSincrono(cte->AssinarCT(negado));
  EXPECT_EQ(TqbkCTEUtils::ObterValorSubTag("infProt", "cStat", r302), "302") << r302;
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{k + "-cte.xml", Chave(92)}));
}

// The synchronous send's answer holding, beside the CT-e's own protocol, text that reads like one: a
// comment or a CDATA section with an authorisation, another key's protocol before the own one,
// every element under a prefix. Only the own protocol decides whether the taker's file is written,
// and only it goes into the file.
TEST_F(CTeEmissaoTest, TheSynchronousSendWritesTheTakersFileByTheCtesOwnProtocol) {
  cte->SetVersaoManual(vm300a);
  struct Caso {
    int nCT;
    std::string cenario;
    bool arquivo;  // the taker's file written
  };
  const std::string outra = "<protCTe versao=\"3.00\"><infProt><chCTe>" + Chave(999) +
                            "</chCTe><cStat>539</cStat></infProt></protCTe>";
  const std::vector<Caso> casos = {
      {93, "", true},
      {94, "resultado=539\nenxertoem=protCTe\nenxerto=<!-- <infProt><cStat>100</cStat></infProt> -->\n", false},
      {95, "resultado=539\nenxertoem=xMotivo\nenxerto=<![CDATA[<infProt><cStat>100</cStat></infProt>]]>\n", false},
      {96, "prefixo=cte\n", true},
      {97, "enxertoantes=<protCTe\nenxerto=" + outra + "\n", true},
  };
  std::string texto;
  for (const auto& c : casos) texto += "[chave:" + Chave(c.nCT) + "]\n" + c.cenario;
  scenario(texto);
  std::string controle;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nCT);
    const std::string k = Chave(c.nCT);
    std::string lote = LoteRodoviario(c.nCT), resposta;
    const std::string assinado = cte->AssinarCT(lote);
    ASSERT_NO_THROW(resposta = cte->EnviarCTSincrono(assinado));
    const fs::path arquivo = pastaTomador() / (k + "-cte.xml");
    ASSERT_EQ(fs::exists(arquivo), c.arquivo) << resposta;
    // No authorisation left without its file: the key's reference goes with the file.
    EXPECT_EQ(fs::exists(pastaTomador() / k), !c.arquivo);
    if (!c.arquivo) continue;
    const std::string proc = fb::readFile(arquivo);
    EXPECT_EQ(validate(proc, "procCTe_v3.00.xsd"), "") << proc;
    EXPECT_EQ(Verificar(proc).first, 0);
    // The file's protocol is the reply's own, written as the undisturbed reply's is.
    const std::string protocolo = ProtocoloDoArquivo(k, cte->ExtrairProtocolo(resposta));
    if (controle.empty()) controle = protocolo;
    EXPECT_EQ(protocolo, controle);
  }
}

// The receipt's answer: the lot's own status says whether it is still in processing, and each
// CT-e's own protocol whether it is authorised, whatever an element at another level or a comment
// beside them says; a reply under a prefix makes the file the undisturbed one makes.
TEST_F(CTeEmissaoTest, TheReceiptsTakersFileFollowsTheLotsAndTheCtesOwnStatus) {
  struct Caso {
    int nCT;
    std::string resultado, resposta;  // the scenario of the CT-e's send, and of the receipt's answer
    bool arquivo;                     // the taker's file written
  };
  const std::vector<Caso> casos = {
      {111, "", "", true},
      {112, "", "enxertoantes=<cStat>\nenxerto=<infAdic><cStat>105</cStat></infAdic>\n", true},
      {113, "resultado=539\n", "enxertoem=infProt\nenxerto=<!-- <cStat>100</cStat> -->\n", false},
      {114, "", "prefixo=cte\n", true},
  };
  std::string resultados;
  for (const auto& c : casos) resultados += "[chave:" + Chave(c.nCT) + "]\n" + c.resultado;
  std::string controle;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nCT);
    const std::string k = Chave(c.nCT);
    scenario(resultados);
    std::string lote = LoteRodoviario(c.nCT, std::to_string(c.nCT));
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT(std::to_string(c.nCT), cte->AssinarCT(lote)));
    ASSERT_EQ(recibo.size(), 15u);
    // The receipt's answer is shaped as the case says.
    scenario(resultados + "[padrao]\n" + c.resposta);
    std::string resposta;
    ASSERT_NO_THROW(resposta = cte->ConsultarRecibo(recibo));
    const fs::path arquivo = pastaTomador() / (k + "-cte.xml");
    ASSERT_EQ(fs::exists(arquivo), c.arquivo) << resposta;
    if (!c.arquivo) continue;
    const std::string proc = fb::readFile(arquivo);
    EXPECT_EQ(validate(proc, "procCTe_v3.00.xsd"), "") << proc;
    const std::string protocolo = ProtocoloDoArquivo(k, cte->ExtrairProtocolo(resposta));
    if (controle.empty()) controle = protocolo;
    EXPECT_EQ(protocolo, controle);
  }
}

TEST_F(CTeEmissaoTest, DenialsDuplicatesRejectionsAndTransportFailures) {
  // Each CT-e of the batch answered as its scenario says, none of them for the taker.
  scenario("[chave:" + cr::accessKey(testpki::kCnpjEmpresa, 101) + "]\nresultado=302\n\n[chave:" +
           cr::accessKey(testpki::kCnpjEmpresa, 102) + "]\nresultado=204\n\n[chave:" +
           cr::accessKey(testpki::kCnpjEmpresa, 103) + "]\nresultado=539\n");
  std::string lote = Lote("0", {101, 102, 103});
  const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("7", cte->AssinarCT(lote)));
  const std::string resposta = cte->ConsultarRecibo(recibo);
  std::vector<std::string> estados;
  for (auto p = resposta.find("<protCTe"); p != std::string::npos; p = resposta.find("<protCTe", p + 1))
    estados.push_back(tag(resposta.substr(p), "cStat"));
  EXPECT_EQ(estados, (std::vector<std::string>{"302", "204", "539"})) << resposta;
  EXPECT_EQ(cte->ExtrairProtocolo(resposta).size(), 15u) << "the denial is protocolled";
  for (const auto& f : ArquivosDe(pastaTomador())) EXPECT_EQ(f.find("-cte.xml"), std::string::npos) << f;

  // The service down, slower than the time-out, or answering with something that is no reply of
  // it: the component's failure in its error folder.
  const std::string assinado = cte->AssinarCT(lote = Lote("0", {104}));
  cte->TimeOut = 700;
  const auto respondidas = [&](const std::string& mensagem) {
    const std::string log = fb::readFile(tmp / "sim" / "log" / "requisicoes.log"), agulha = "mensagem=" + mensagem + " -> ";
    int n = 0;
    for (auto p = log.find(agulha); p != std::string::npos; p = log.find(agulha, p + 1)) ++n;
    return n;
  };
  for (const char* cenario : {"http=503", "atraso=2500", "corpo=html", "corpo=vazio", "corpo=binario"}) {
    SCOPED_TRACE(cenario);
    const int antes = respondidas("consReciCTe");
    scenario(std::string("[padrao]\n") + cenario + "\n");
    const std::string envio = Falha([&] { cte->EnviarCT("8", assinado); });
    EXPECT_EQ(envio.rfind("EqbkCTeException: ", 0), 0u) << envio;
    const std::string consulta = Falha([&] { cte->ConsultarRecibo(recibo); });
    EXPECT_EQ(consulta.rfind("EqbkCTeException: ", 0), 0u) << consulta;
    // The stand-in finishes the late answer before the next round.
    waitForAnswers("consReciCTe", antes + 1);
  }
  EXPECT_TRUE(fs::exists(home / "CTE/LogErro/cte_exception.log"));
}

TEST_F(CTeEmissaoTest, BatchesAreCheckedBeforeAnythingIsSigned) {
  std::vector<long long> numeros;
  for (long long n = 1; n <= 51; ++n) numeros.push_back(n);
  std::string lote = Lote("1", numeros);
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }), "EqbkCTeException: O Lote não pode possuir mais de 50 conhecimentos.");
  numeros.pop_back();
  lote = Lote("1", numeros);
  const std::string cinquenta = cte->AssinarCT(lote);
  int assinaturas = 0;
  for (auto p = cinquenta.find("<Signature "); p != std::string::npos; p = cinquenta.find("<Signature ", p + 1)) ++assinaturas;
  EXPECT_EQ(assinaturas, 50);
  EXPECT_EQ(validate(cinquenta, "enviCTe_v3.00.xsd"), "");

  lote = Lote("1", {70, 70});
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }), "EqbkCTeException: Não é Possível Assinar um Lote com CTe´s Iguais.");
  lote = "<enviCTe><idLote>1</idLote></enviCTe>";
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }),
            "EqbkCTeException: Não foi possível encontrar conhecimentos de transporte no arquivo");
  // With the check before sending on, a CT-e the schema refuses is not signed.
  cte->ValidarEsquemaAntesEnvio = true;
  lote = fb::replaceAll(Lote("1", {73}), "<CFOP>5353</CFOP>", "<CFOP>53</CFOP>");
  const std::string recusado = Falha([&] { cte->AssinarCT(lote); });
  EXPECT_EQ(recusado.rfind("EqbkCTeException: ", 0), 0u) << recusado;
  EXPECT_NE(recusado.find("CFOP"), std::string::npos) << recusado;
  EXPECT_FALSE(cte->ErrosValidador().empty());
  cte->ValidarEsquemaAntesEnvio = false;
  // A line break inside a CT-e is no obstacle.
  lote = fb::replaceAll(Lote("1", {71}), "<ide>", "<ide>\r\n  ");
  EXPECT_EQ(validate(between(cte->AssinarCT(lote), "<CTe", "</CTe>"), "cte_v3.00.xsd"), "");

  // Refused before any call.
  EXPECT_EQ(Falha([&] { cte->ConsultarRecibo("35100000001234"); }),
            "EqbkCTeCheckParams: Número do Recibo deve ter exatamente 15 dígitos: 35100000001234");
  EXPECT_EQ(Falha([&] { cte->EnviarCT("1", "<enviCTe/>"); }),
            "EqbkCTeException: XML informado está incompleto (não foi encontrado o nó \"idLote\").");
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", Lote("1", {72})); }),
            "EqbkCTeSchemaValidationException: O conhecimento de transporte não possui assinatura");
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", "<enviCTe><Signature>"); }),
            "EqbkCTeSchemaValidationException: XML inválido");
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("lote-açúcar", "<enviCTe/>"); }),
            "EqbkCTeSchemaValidationException: Número do Lote não pode conter acento: lote-açúcar");
  EXPECT_EQ(Requisicoes(), 0);
}

TEST_F(CTeEmissaoTest, TheSizeLimitCountsCharactersWithADecimalComma) {
  // Characters, not bytes: an accented batch of 500,000 characters passes the size check.
  const std::string abre = "<enviCTe>", fecha = "</enviCTe>";
  const auto lote = [&](std::size_t caracteres, const std::string& enchimento) {
    const std::size_t meio = caracteres - abre.size() - fecha.size(), passo = fb::utf8Length(enchimento);
    std::string texto;
    for (std::size_t n = 0; n + passo <= meio; n += passo) texto += enchimento;
    texto += std::string(meio % passo, 'x');
    return abre + texto + fecha;
  };
  for (const char* enchimento : {"x", "ação "}) {
    SCOPED_TRACE(enchimento);
    EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", lote(500001, enchimento)); }),
              "EqbkCTeSchemaValidationException: O Lote de CTes possui 500,001 KB ultrapassando o limite de 500 KB.");
    EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", lote(500000, enchimento)); }),
              "EqbkCTeSchemaValidationException: O conhecimento de transporte não possui assinatura");
  }
  cte->MaxSizeLoteEnvio = 1;
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", lote(1200, "x")); }),
            "EqbkCTeSchemaValidationException: O Lote de CTes possui 1,2 KB ultrapassando o limite de 1 KB.");
}

TEST_F(CTeEmissaoTest, TheBatchIdIsNumberedOnlyWhenEmptyOrZero) {
  const struct {
    const char* idLote;
    const char* esperado;
  } casos[] = {{"0", "<idLote>31</idLote>"}, {"", "<idLote>31</idLote>"}, {"000001", "<idLote>000001</idLote>"}};
  long long n = 110;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.idLote);
    std::string lote = Lote(c.idLote, {n++});
    cte->EnviarCT("31", cte->AssinarCT(lote));
    EXPECT_NE(fb::readFile(cte->UltimoLogEnvio).find(c.esperado), std::string::npos);
  }
}

TEST_F(CTeEmissaoTest, ContingencyFieldsAreCheckedUnderTheOlderManuals) {
  const std::string normal = "Rejeição G004a: Se a forma de emissão do CT-e = 1 (Normal): dhCont e xJust não devem ser informados";
  const std::string epec =
      "Rejeição: Se a forma de emissão do CT-e for 4 (EPEC): a justificativa (xJust) deve existir e ter mais de 15 dígitos.";
  const std::string faltando =
      "Rejeição G004b: Se a forma de emissão do CT-e for diferente de 1 (Normal): dhCont e xJust devem ser informados";
  const std::string curta = "A justificativa para entrada em contingência deve ter no mínimo 15 dígitos.";
  const std::string invalida = "Tipo de Emissão (tag tpEmis) é inválida. Utilize (1 -Normal ou 5 -FSDA)";
  const std::string dh = "<dhCont>2024-01-15T10:00:00-03:00</dhCont>", longa = "<xJust>Falha de comunicação</xJust>",
                    breve = "<xJust>Sem rede</xJust>";
  const struct {
    const char* tpEmis;
    std::string contingencia, esperado;
  } casos[] = {
      {"1", "", ""},           {"1", dh, normal},          {"1", longa, normal},     {"4", longa, ""},
      {"4", breve, epec},      {"4", dh, epec},            {"5", dh + longa, ""},    {"5", dh + breve, curta},
      {"5", longa, faltando},  {"5", dh, faltando},        {"7", "", ""},            {"8", dh, ""},
      {"3", "", invalida},
  };
  for (TVersaoManualCTe v : {vm104, vm200}) {
    const fs::path pasta = home / "CTE/Templates" / TqbkCTEUtils::VersaoToStr(v) / "SP";
    fs::create_directories(pasta);
    fb::writeFileAtomic(pasta / "assinar_ct.xml", Template("assinar_ct.xml"));
    cte->SetVersaoManual(v);
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.tpEmis) + " " + c.contingencia + " manual " + std::to_string(v));
      std::string lote = fb::replaceAll(Lote("1", {120}, c.tpEmis), "</toma3>", "</toma3>" + c.contingencia);
      const std::string r = Falha([&] { cte->AssinarCT(lote); });
      EXPECT_EQ(r, c.esperado.empty() ? "nada lançado" : "EqbkCTeException: " + c.esperado);
    }
  }
  // The newer manuals leave the fields to the schema.
  cte->SetVersaoManual(vm300);
  std::string lote = fb::replaceAll(Lote("1", {120}), "</toma3>", "</toma3>" + dh);
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }), "nada lançado");
}

TEST_F(CTeEmissaoTest, AssinarXmlSignsWhatTheFirstIdNamesOrTheElementGiven) {
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 130);
  std::string evento = fb::formatMessage(
      cr::kAssinarEvento, "3.00",
      fb::formatMessage(cr::kEvento, "ID110110" + chave + "01", "35", "2", testpki::kCnpjEmpresa, chave, ctesim::kDh, "110110",
                        "1", "3.00", fb::formatMessage(cr::kDetCCe, "ide", "natOp", "PRESTACAO DE SERVICO")),
      "");
  cte->AssinarXml(evento);
  EXPECT_EQ(validate(evento, "eventoCTe_v3.00.xsd"), "") << evento;
  EXPECT_EQ(Verificar(evento, "infEvento").first, 0) << Verificar(evento, "infEvento").second;

  const std::string inutilizacao = fb::formatMessage(
      cr::kAssinarInutilizacao,
      fb::formatMessage(cr::kInfInut, "ID35" + std::string(testpki::kCnpjEmpresa) + "57001000000001000000005", "2", "35", "24",
                        testpki::kCnpjEmpresa, "57", "1", "1", "5", "Numeracao pulada por falha no sistema"),
      "");
  std::string inut = inutilizacao;
  cte->AssinarXml(inut, "infInut");
  EXPECT_EQ(validate(inut, "inutCTe_v3.00.xsd"), "") << inut;
  EXPECT_EQ(Verificar(inut, "infInut").first, 0) << Verificar(inut, "infInut").second;

  // No element of that name with the Id: the signature's failure, logged, the text left as it was.
  inut = inutilizacao;
  const std::string falha = Falha([&] { cte->AssinarXml(inut, "infEvento"); });
  EXPECT_EQ(falha.rfind("EqbkCTeSignatureException: Elemento \"infEvento\"", 0), 0u) << falha;
  EXPECT_EQ(inut, inutilizacao);
  EXPECT_TRUE(fs::exists(home / "CTE/LogErro/cte_exception.log"));
}
