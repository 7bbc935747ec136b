// The DPEC contingency component against the authorities' stand-in: the declaration of a batch,
// its signature, its registration and the queries; the template files it reads; the DANFE
// printed with the registration (through a recording double of the DANFE interface).
#include <gtest/gtest.h>

#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "tests/nfe/NFeOperacoesSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// The tests share one component set up against the simulator. Its log callbacks collect in logs
// and its DANFE calls in registro, so what a call did can be read back after it returns.
class NFeDPECTest : public nfeteste::NFeOperacoesTest {
 protected:
  // The base SetUp runs first because home, sim and log, used below, come from it.
  void SetUp() override {
    NFeOperacoesTest::SetUp();
    InstalarTemplatesDPEC(home);
    dpec = std::make_unique<TqbkNFeDPEC>();
    dpec->SetUF("SP");
    dpec->CNPJ = testpki::kCnpjEmpresa;
    dpec->SetArquivoServidoresHom((sim->serversDir() / "nfeServidoresHomDPEC.ini").string());
    dpec->SetArquivoServidoresProd((sim->serversDir() / "nfeServidoresProdDPEC.ini").string());
    dpec->SetDiretorioTemplates((home / "NFE" / "Templates").string() + "/");
    dpec->SetDiretorioLog(log);
    dpec->ObterKarstX();
    dpec->NomeCertificado().SetText(testpki::kNomeEmpresa);
    dpec->OnLog = [this](const std::string& t, const std::string& id, const std::string& f) { logs.push_back({t, id, f}); };
    // The factory outlives this call and its lambda holds this, so TearDown has to replace it
    // before the fixture is destroyed.
    DefinirFabricaDanfeNFe([this](auto&, auto&) { return std::make_unique<nfeteste::DanfeGravador>(&registro); });
  }
  void TearDown() override {
    DefinirFabricaDanfeNFe({});
    dpec.reset();
    NFeOperacoesTest::TearDown();
  }

  // A note as the document model writes it: the Id first.
  static std::string nota(long long n) {
    // The swap matches the attribute text exactly as NotaLeiaute400 writes it; if that order or
    // spacing changes, this search text must change with it.
    const std::string k = nfesample::accessKey(testpki::kCnpjEmpresa, n);
    return fb::replaceAll(nfeteste::NotaLeiaute400(n), "versao=\"4.00\" Id=\"NFe" + k + "\"",
                          "Id=\"NFe" + k + "\" versao=\"4.00\"");
  }
  // Two notes: the second of another issuer's IE and to a person (CPF).
  std::string lote() const {
    // The notes are joined with no separator or wrapper. The altered IE, recipient and total of
    // the second let the test tell which note each part of the declaration was taken from.
    std::string a = nota(601);
    std::string b = nota(602);
    b = fb::replaceAll(b, "<IE>123456789012</IE>", "<IE>987654321098</IE>");
    b = fb::replaceAll(b, "<dest><CNPJ>45382175000149</CNPJ>", "<dest><CPF>12345678909</CPF>");
    // Puts a 1 in front of the existing amount, so the second note's total begins with the digit
    // the declaration test looks for.
    b = fb::replaceAll(b, "<vNF>", "<vNF>1");
    return a + b;
  }

  // Returns the exit code and output of xmlsec1, where 0 means the signature verified against the
  // test CA. The program must be installed.
  std::pair<int, std::string> verificar(const std::string& xml) {
    auto f = tmp.path() / "dpec.xml";
    fb::writeFileAtomic(f, xml);
    // Without a DTD xmlsec1 does not know that Id is an identifier, so the signature's reference
    // to infDPEC would not resolve without this option.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                       "infDPEC", f.string()});
  }

  std::unique_ptr<TqbkNFeDPEC> dpec;
  // The DPEC prints under manual 5.0 and its exports write nothing.
  nfeteste::RegistroDanfe registro = [] {
    nfeteste::RegistroDanfe r;
    r.escreverExportacao = false;
    r.versao = vm50;
    return r;
  }();
};

}  // namespace

// The steps build on each other: the declaration is signed, the signed text is sent, and the
// queries then look for the registration that sending produced.
TEST_F(NFeDPECTest, DeclarationSignedRegisteredAndQueried) {
  const std::string k1 = nfesample::accessKey(testpki::kCnpjEmpresa, 601);
  const std::string k2 = nfesample::accessKey(testpki::kCnpjEmpresa, 602);
  const std::string xml = dpec->GerarXMLDPEC(lote());
  const std::string cnpj = testpki::kCnpjEmpresa;
  // The UF "SP" set in SetUp comes out as cUF 35, and the IE in the header is the second note's,
  // not the first's.
  EXPECT_TRUE(xml.starts_with("<infDPEC Id=\"DPEC" + cnpj + "\"><ideDec><cUF>35</cUF><tpAmb>2</tpAmb><verProc>1.0</verProc><CNPJ>" +
                              cnpj + "</CNPJ><IE>987654321098</IE></ideDec><resNFe><chNFe>" + k1 +
                              "</chNFe><CNPJ>45382175000149</CNPJ><UF>SP</UF>"))
      << xml;
  EXPECT_NE(xml.find("<resNFe><chNFe>" + k2 + "</chNFe><CPF>12345678909</CPF><UF>SP</UF><vNF>1"), std::string::npos) << xml;
  // An empty batch is not an error: the header is still written, with an empty IE and no resNFe.
  EXPECT_EQ(dpec->GerarXMLDPEC(""), "<infDPEC Id=\"DPEC" + cnpj + "\"><ideDec><cUF>35</cUF><tpAmb>2</tpAmb><verProc>1.0"
                                    "</verProc><CNPJ>" + cnpj + "</CNPJ><IE></IE></ideDec></infDPEC>");

  const std::string assinado = dpec->AssinarDPEC(xml);
  auto [rc, saida] = verificar(assinado);
  EXPECT_EQ(rc, 0) << saida;

  // The second argument names the log files: "lote1" gives lote1-envdpec.xml for the request and
  // lote1-retdpec.xml for the answer.
  const std::string r = dpec->EnviarDPEC(assinado, "lote1");
  EXPECT_EQ(tag(r, "cStat"), "124") << r;
  EXPECT_EQ(tag(r, "chNFe"), k1);
  const std::string nReg = tag(r, "nRegDPEC");
  EXPECT_EQ(nReg.size(), 15u);
  EXPECT_FALSE(tag(r, "dhRegDPEC").empty());
  // An ASSERT, since the lines below index both entries.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].arquivo, log + "lote1-envdpec.xml");
  EXPECT_EQ(logs[1].arquivo, log + "lote1-retdpec.xml");
  EXPECT_EQ(fb::readFile(logs[0].arquivo), assinado);

  // Kind 0 queries by access key and kind 1 by registration number. The key of the second note
  // must lead to the same registration, as the batch was registered as a whole.
  std::string c = dpec->ConsultarDPEC(0, k2);
  EXPECT_EQ(tag(c, "cStat"), "125") << c;
  EXPECT_EQ(tag(c, "nRegDPEC"), nReg);
  c = dpec->ConsultarDPEC(1, nReg);
  EXPECT_EQ(tag(c, "cStat"), "125") << c;
  EXPECT_EQ(tag(c, "nRegDPEC"), nReg);
  c = dpec->ConsultarDPEC(0, nfesample::accessKey(testpki::kCnpjEmpresa, 699));
  EXPECT_EQ(tag(c, "cStat"), "126") << c;
  auto consultas = pedidos("dpec");
  ASSERT_FALSE(consultas.empty());
  // The request sent is two templates nested: entry 2 takes "2" and the key, and the result fills
  // entry 4. Reordering TemplatesDPEC breaks these indexes.
  EXPECT_EQ(fb::readFile(consultas.back()),
            fb::formatMessage(TemplatesDPEC()[4].second,
                              fb::formatMessage(TemplatesDPEC()[2].second, "2",
                                                nfesample::accessKey(testpki::kCnpjEmpresa, 699))));
  // Another kind sends the envelope with an empty request, which the service does not answer.
  logs.clear();
  // The logs were cleared first, so a single entry proves that the request was logged and no
  // answer was.
  EXPECT_EQ(Mensagem<EqbkSoapException>([&] { dpec->ConsultarDPEC(2, "x"); }), "Erro no envio do pacote de consulta DPEC");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].tipo, "ped-sit-dpec");
  EXPECT_EQ(fb::readFile(logs[0].arquivo), "");

  // The first two values are one character short, 43 and 14. The third has 15 characters, but ç
  // takes two bytes in UTF-8, and the complaint must be about the accent, not the length.
  const struct {
    int tipo;
    std::string valor, mensagem;
  } casos[] = {
      {0, k1.substr(1), "A Chave da Nota deve possuir 44 dígitos."},
      {1, nReg.substr(1), "O Registro de DPEC deve possuir 15 dígitos."},
      {1, "12345678901234ç", "O Parâmetro não pode conter acentos: 12345678901234ç"},
  };
  for (const auto& caso : casos)
    EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { dpec->ConsultarDPEC(caso.tipo, caso.valor); }), caso.mensagem);
}

TEST_F(NFeDPECTest, TemplatesOfEveryVersionAndTheirFailures) {
  const std::string xml = dpec->GerarXMLDPEC(lote());
  dpec->SetVersaoManual(vm60);
  auto [rc, saida] = verificar(dpec->AssinarDPEC(xml));
  EXPECT_EQ(rc, 0) << saida;

  const fs::path arquivo = home / "NFE" / "Templates" / "vm60" / "DPEC" / "assinar_dpec.xml";
  // The same call has just succeeded, so the failure shows that the template is read from disk at
  // each signing and not kept from the first.
  fs::remove(arquivo);
  EXPECT_EQ(Mensagem<EqbkTemplateNotFoundException>([&] { dpec->AssinarDPEC(xml); }),
            "Arquivo de template não encontrado: " + arquivo.string());

  // The check before sending looks for a schemaLocation the request does not have: nothing is
  // logged or sent.
  dpec->SetVersaoManual(vm50);
  const std::string assinado = dpec->AssinarDPEC(xml);
  dpec->ValidarEsquemaAntesEnvio = true;
  logs.clear();
  // The count taken here is compared after the refusal to show that no request reached the
  // simulator.
  const std::size_t antes = pedidos().size();
  const std::string m = Mensagem<EqbkNFeSchemaValidationException>([&] { dpec->EnviarDPEC(assinado, "x"); });
  EXPECT_TRUE(m.starts_with("Validation Error ")) << m;
  EXPECT_GT(m.size(), std::string("Validation Error ").size());
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(pedidos().size(), antes);

  // A transport failure is replaced by the operation's own message.
  dpec->ValidarEsquemaAntesEnvio = false;
  // The schema check had to be switched off above, or its error would come before the transport
  // failure.
  cenario("[servico:dpec]\nhttp=500\n");
  EXPECT_EQ(Mensagem<EqbkSoapException>([&] { dpec->EnviarDPEC(assinado, "x"); }), "Erro ao enviar DPEC");
  // The number has 15 digits so that it passes the length check and the call gets as far as the
  // transport.
  EXPECT_EQ(Mensagem<EqbkSoapException>([&] { dpec->ConsultarDPEC(1, "123456789012345"); }),
            "Erro no envio do pacote de consulta DPEC");
}

TEST_F(NFeDPECTest, DanfeWithTheRegistrationAndTheConfigurationSection) {
  const std::string nota = nfeteste::NotaLeiaute400(601);
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { dpec->ImprimirDanfe(nota, "", "fila", "", "2026-12-13T10:00:00"); }),
            "Número de Protocolo do DPEC não foi informado");
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { dpec->ImprimirDanfe(nota, "935260000000001", "fila", "", ""); }),
            "Data Hora do DPEC não foi informado");
  // Both refusals come before the DANFE object is asked for anything.
  EXPECT_TRUE(registro.chamadas.empty());

  dpec->ImprimirDanfe(nota, "935260000000001", "fila", "ignorado", "2026-12-13T10:00:00");
  EXPECT_EQ(registro.chamadas, std::vector<std::string>{"Imprimir"});
  // The line breaks at both ends pin three whole, adjacent lines: printer, registration number,
  // date.
  EXPECT_NE(registro.params.find("\r\nImpressora=fila\r\nProtocoloDPEC=935260000000001\r\nDataHoraDPEC=2026-12-13T10:00:00\r\n"),
            std::string::npos)
      << registro.params;
  EXPECT_NE(registro.params.find("QtdeCopias=2\r\n"), std::string::npos);
  EXPECT_NE(registro.params.find("FraseContingencia=DANFE impresso em contingência - DPEC regularmente recebida pela "
                                 "Receita Federal do Brasil\r\n"),
            std::string::npos);
  dpec->ExportarDANFE(nota, "935260000000001", (tmp.path() / "d.pdf").string(), 1, "", "2026-12-13T10:00:00");
  EXPECT_NE(registro.params.find("ProtocoloDPEC=935260000000001\r\nDataHoraDPEC=2026-12-13T10:00:00\r\nSalvarComo=" +
                                 (tmp.path() / "d.pdf").string() + "\r\nFormatoExportacao=1\r\n"),
            std::string::npos)
      << registro.params;

  // The configuration lives in section "DPEC", with the DPEC servers files by default.
  const fs::path ini = tmp.path() / "dpec.ini";
  fb::writeFileAtomic(ini, "[DPEC]\r\nCNPJ=" + std::string(testpki::kCnpjEmpresa) + "\r\nLogotipoEmitente=/logo.png\r\n");
  TqbkNFeDPEC outro;
  fb::IniFile arquivo(ini);
  outro.LoadConfigContent(&arquivo);
  EXPECT_EQ(outro.CNPJ, testpki::kCnpjEmpresa);
  EXPECT_EQ(outro.DanfeSettings().LogotipoEmitente, "/logo.png");
  // Only the end is compared, which leaves the folder open; the value saved below must be the bare
  // file name.
  EXPECT_TRUE(outro.ArquivoServidoresHom().ends_with("nfeServidoresHomDPEC.ini")) << outro.ArquivoServidoresHom();
  EXPECT_TRUE(outro.ArquivoServidoresProd().ends_with("nfeServidoresProdDPEC.ini"));
  fb::IniFile saida;
  outro.SaveConfigContent(&saida);
  EXPECT_EQ(saida.readString("DPEC", "LogotipoEmitente", ""), "/logo.png");
  EXPECT_EQ(saida.readString("DPEC", "ArquivoServidoresHom", ""), "nfeServidoresHomDPEC.ini");
  // Getting the default "x" back shows that nothing was saved under the NFE section.
  EXPECT_EQ(saida.readString("NFE", "CNPJ", "x"), "x");
}
