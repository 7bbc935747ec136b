// The web-service interface: request bodies valid against the official schemas in both current
// layouts, reply extraction, the servers INI lookup, and the status service against the stand-in
// with the envelope it received compared byte for byte.
#include "fiscal/nfe/component/qbkNFeIntf.h"

#include <gtest/gtest.h>

#include "common/Format.h"
#include "common/IniFile.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"
#include "tests/nfe/NFeComponentSupport.h"

using namespace fb::nfe;

namespace {

const std::string kChave = nfesample::accessKey(testpki::kCnpjEmpresa, 7);

class NFeIntfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nfeteste::PrepararAmbiente(tmp.path());
    karst.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  }
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  std::unique_ptr<TqbkNFEInterface> Interface(TVersaoManual v) {
    dados.VersaoManual = v;
    dados.UF = "SP";
    dados.CodigoUF = "35";
    dados.TpAmb = "2";
    return CriarInterfaceNFe(v, &dados, &utils, &karst);
  }
  std::string Modelo(TVersaoManual v, const std::string& nome) { return TqbkNFeTemplates::ObterTemplate(v, "SP", nome); }
  // Wraps one element with the signing template of its row and signs it as the component does.
  std::string Assinar(TVersaoManual v, const std::string& modelo, const std::string& elemento, const std::string& xml) {
    std::string doc = fb::formatMessage(Modelo(v, modelo), xml, "");
    std::string id = doc.substr(doc.find("Id=\"") + 4);
    id = id.substr(0, id.find('"'));
    karst.SignerSettings().ElementoAssinar = elemento;
    return utils.PrepararXml(karst.AssinarXml(doc, id));
  }

  TempDir tmp;
  TNFeData dados;
  fb::platform::TqbkNFeKarstUtils utils;
  fb::platform::TqbkNFeKarstX karst;
};

}  // namespace

TEST_F(NFeIntfTest, BodiesAreValidInBothLayouts) {
  struct Layout {
    TVersaoManual versao;
    std::string pasta, sufixo, nota, autor;
  };
  const Layout layouts[] = {
      {vm60, "PL_009_V4/", "4.00", nfeteste::NotaLeiaute400(7), std::string("<CNPJ>") + testpki::kCnpjEmpresa + "</CNPJ>"},
      {vm50a, "PL_008i2/", "3.10", nfeteste::NotaLeiaute310(7), testpki::kCnpjEmpresa},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.sufixo);
    auto intf = Interface(l.versao);
    EXPECT_EQ(nfeteste::ErrosEsquema(intf->MontarPedidoStatus(), l.pasta + "consStatServ_v" + l.sufixo + ".xsd"), "");
    EXPECT_EQ(nfeteste::ErrosEsquema(intf->MontarPedidoConsultaNF(kChave), l.pasta + "consSitNFe_v" + l.sufixo + ".xsd"), "");
    EXPECT_EQ(nfeteste::ErrosEsquema(intf->MontarPedidoConsultaRecibo("351000000000123"),
                                     l.pasta + "consReciNFe_v" + l.sufixo + ".xsd"),
              "");
    EXPECT_EQ(nfeteste::ErrosEsquema(
                  intf->MontarPedidoConsultaCadastro("SP", std::string("<CNPJ>") + testpki::kCnpjEmpresa + "</CNPJ>"),
                  "PL_009_V4/consCad_v2.00.xsd"),
              "");
    // The voiding request around a signed inutNFe (the author piece is the row's P).
    std::string id = std::string("ID3524") + testpki::kCnpjEmpresa + "55001000000001000000010";
    std::string infInut = fb::formatMessage(Modelo(l.versao, "infinut_inutilizarnf.xml"), id, "2", "35", "24", l.autor,
                                            "55", "1", "1", "10", "Numeracao pulada por falha do sistema");
    std::string inut = Assinar(l.versao, "assinar_inutilizacao.xml", "infInut", infInut);
    std::string pedido = intf->MontarPedidoInutilizacao(inut);
    EXPECT_EQ(pedido, inut);
    EXPECT_EQ(nfeteste::ErrosEsquema(pedido, l.pasta + "inutNFe_v" + l.sufixo + ".xsd"), "");
    // The batch around a signed note.
    std::string nota = Assinar(l.versao, "assinar_nota.xml", "infNFe",
                               l.nota.substr(l.nota.find("<infNFe"), l.nota.find("</NFe>") - l.nota.find("<infNFe")));
    std::string lote = fb::formatMessage(Modelo(l.versao, "pedido_enviarnota.xml"), "000000000000001", nota, "");
    EXPECT_EQ(nfeteste::ErrosEsquema(lote, l.pasta + "enviNFe_v" + l.sufixo + ".xsd"), "");
    // These versions cancel by event: the old cancellation body is empty.
    EXPECT_EQ(intf->MontarPedidoCancelamento("<cancNFe/>"), "");
  }
}

TEST_F(NFeIntfTest, ReplyExtraction) {
  const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";
  const std::string ret = "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>107</cStat></retConsStatServ>";
  const std::string envelope = "<soap:Envelope xmlns:soap=\"" + S12 + "\"><soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">" +
                               ret + "</nfeResultMsg></soap:Body></soap:Envelope>";
  auto i60 = Interface(vm60);
  auto* e60 = dynamic_cast<TqbkNFE60Intf*>(i60.get());
  ASSERT_TRUE(e60);
  EXPECT_EQ(e60->ExtrairRetorno(envelope), ret);
  auto i50a = Interface(vm50a);
  auto* e50a = dynamic_cast<TqbkNFE50aIntf*>(i50a.get());
  ASSERT_TRUE(e50a);
  // Layout 3.10 does not look for retConsStatServ: the Body's first child comes back.
  std::string corpo = e50a->ExtrairRetorno(envelope);
  EXPECT_EQ(corpo.rfind("<nfeResultMsg", 0), 0u) << corpo;
  EXPECT_NE(corpo.find(ret), std::string::npos);
  // A reply that is not XML, or has neither, comes back unchanged.
  for (const std::string& r : {std::string("Servico indisponivel <html"), std::string(""), std::string("<a><b/></a>")}) {
    EXPECT_EQ(e60->ExtrairRetorno(r), r);
    EXPECT_EQ(e50a->ExtrairRetorno(r), r);
  }
}

// The envelope is read for its elements only: the part found comes back as it did, less the
// comments inside it (a reply padded with one, a text split by one, a protocol hidden in one);
// a reply that does not parse, or holds no part looked for, still comes back as it came.
TEST_F(NFeIntfTest, ReplyExtractionLeavesCommentsOut) {
  const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";
  const std::string abre = "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">";
  const std::string prot = "<protNFe versao=\"4.00\"><infProt><chNFe>" + kChave +
                           "</chNFe><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
  const auto envelope = [&](const std::string& antes, const std::string& ret) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + antes + "<soap:Envelope xmlns:soap=\"" + S12 +
           "\"><soap:Body><!-- corpo --><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4\">" +
           ret + "<!-- depois --></nfeResultMsg></soap:Body></soap:Envelope>";
  };
  const std::string outra = "35240511222333000181550010000009991123456789";
  struct Caso {
    const char* nome;
    std::string ret, esperado;
  };
  const std::vector<Caso> casos = {
      {"sem comentario", abre + "<cStat>104</cStat>" + prot + "</retConsReciNFe>",
       abre + "<cStat>104</cStat>" + prot + "</retConsReciNFe>"},
      {"preenchimento na raiz", abre + "<cStat>104</cStat>" + prot + "<!--" + std::string(64, 'x') + "--></retConsReciNFe>",
       abre + "<cStat>104</cStat>" + prot + "</retConsReciNFe>"},
      {"texto partido", abre + "<cStat>104</cStat><xMotivo>Lote<!-- - --> processado</xMotivo>" + prot + "</retConsReciNFe>",
       abre + "<cStat>104</cStat><xMotivo>Lote processado</xMotivo>" + prot + "</retConsReciNFe>"},
      {"protocolo num comentario",
       abre + "<cStat>104</cStat><!--<protNFe><infProt><chNFe>" + outra + "</chNFe><cStat>302</cStat></infProt></protNFe>-->" +
           prot + "</retConsReciNFe>",
       abre + "<cStat>104</cStat>" + prot + "</retConsReciNFe>"},
  };
  for (TVersaoManual v : {vm60, vm50a}) {
    auto intf = Interface(v);
    auto* e = dynamic_cast<TqbkNFE50aIntf*>(intf.get());
    ASSERT_TRUE(e);
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.nome);
      EXPECT_EQ(e->ExtrairRetorno(envelope("<!-- antes -->", c.ret)), c.esperado);
    }
    // Not well-formed (a double hyphen in a comment), not XML, or without the part looked for.
    for (const std::string& r : {envelope("", abre + "<cStat>104</cStat><!-- a -- b --></retConsReciNFe>"),
                                 std::string("<!-- manutencao --> Servico indisponivel <html"),
                                 std::string("<a><!-- c --><b/></a>")})
      EXPECT_EQ(e->ExtrairRetorno(r), r);
  }
}

TEST_F(NFeIntfTest, ClassesTemplatesAndAddresses) {
  // The abstract batch send of the older classes.
  for (auto v : {vm30, vm40, vm50}) EXPECT_THROW(Interface(v)->EnviarLote("1", "<enviNFe/>", false), EAbstractError);
  // Before vm50a the templates are files of the templates folder; a missing one says which.
  auto i40 = Interface(vm40);
  dados.DiretorioTemplates = (tmp.path() / "Templates" / "vm40").string() + "/";
  std::filesystem::create_directories(tmp.path() / "Templates" / "vm40" / "SP");
  fb::writeFileAtomic(tmp.path() / "Templates" / "vm40" / "SP" / "pedido_status.xml",
                      "<consStatServ versao=\"2.00\"><tpAmb>%s</tpAmb><cUF>%s</cUF><xServ>STATUS</xServ></consStatServ>");
  EXPECT_EQ(i40->MontarPedidoStatus(), "<consStatServ versao=\"2.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>");
  try {
    i40->MontarPedidoConsultaNF(kChave);
    FAIL();
  } catch (const EqbkTemplateNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo de template não encontrado: " + dados.DiretorioTemplates + "SP/pedido_consultanf.xml");
  }
  // The section follows the mode; EPEC reads none.
  fb::IniFile ini;
  ini.writeString("SP", "NfeStatusServico4", "https://sp/status");
  ini.writeString("SVCAN", "NfeStatusServico4", "https://svcan/status");
  dados.ServidoresIni = &ini;
  auto i60 = Interface(vm60);
  dados.ModoOperacao = moNormal;
  EXPECT_EQ(i60->ObterUrlServidor("NfeStatusServico4", true), "https://sp/status");
  dados.ModoOperacao = moSVCAN;
  EXPECT_EQ(i60->ObterUrlServidor("NfeStatusServico4", true), "https://svcan/status");
  dados.ModoOperacao = moSVCRS;
  EXPECT_THROW(i60->ObterUrlServidor("NfeStatusServico4", true), EqbkNFeAddressException);
  EXPECT_EQ(i60->ObterUrlServidor("NfeStatusServico4", false), "");
  dados.ModoOperacao = moEPEC;
  EXPECT_THROW(i60->ObterUrlServidor("NfeStatusServico4", true), EqbkNFeAddressException);
  EXPECT_EQ(TqbkNFEInterface::RemoverDeclaracaoXml("<?xml version=\"1.0\"?><a>\r\n<b/></a><?xml version=\"1.0\"?>"),
            "<a><b/></a><?xml version=\"1.0\"?>");
}

// The component against the stand-in: the status service in normal and contingency modes, the
// envelope received equal to the catalogue's text filled, and EPEC without an address.
TEST(NFeIntfSimTest, StatusServiceAgainstTheStandIn) {
  TempDir tmp;
  nfeteste::PrepararAmbiente(tmp.path());
  authsim::SimOptions o;
  o.logBodies = true;
  auto sim = nfeteste::IniciarSimulador(tmp.path() / "sim", o);

  TqbkNFe nfe;
  nfe.SetUF("SP");
  nfe.CNPJ = testpki::kCnpjEmpresa;
  nfe.SetArquivoServidoresHom((sim->serversDir() / "nfeServidoresHom.ini").string());
  nfe.SetArquivoServidoresProd((sim->serversDir() / "nfeServidoresProd.ini").string());
  nfe.ObterKarstX();
  nfe.NomeCertificado().SetText(testpki::kNomeEmpresa);

  auto pedidos = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "sim" / "log"))
      if (e.path().string().ends_with("-pedido.xml")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };

  for (auto modo : {moNormal, moSVCAN}) {
    SCOPED_TRACE(static_cast<int>(modo));
    nfe.ModoOperacao = modo;
    nfe.AtualizarDadosNFe();
    std::size_t antes = pedidos().size();
    std::string ret = nfe.ValidarArquivosServidores().StatusServico();
    EXPECT_EQ(ret.rfind("<retConsStatServ", 0), 0u) << ret;
    EXPECT_NE(ret.find("<cStat>107</cStat>"), std::string::npos) << ret;
    auto lista = pedidos();
    ASSERT_EQ(lista.size(), antes + 1);
    std::string esperado = fb::formatMessage(
        TqbkNFeTemplates::ObterTemplate(vm60, "SP", "pedido_status.soap"),
        fb::formatMessage(TqbkNFeTemplates::ObterTemplate(vm60, "SP", "pedido_status.xml"), "2", "35"));
    EXPECT_EQ(fb::readFile(lista.back()), esperado);
  }
  // The stand-in's address for contingency is its SVCAN section.
  std::string log = fb::readFile(tmp.path() / "sim" / "log" / "requisicoes.log");
  EXPECT_NE(log.find("/ws/SVCAN/"), std::string::npos);

  nfe.ModoOperacao = moEPEC;
  nfe.AtualizarDadosNFe();
  try {
    nfe.ValidarArquivosServidores().StatusServico();
    FAIL();
  } catch (const EqbkNFeAddressException& e) {
    EXPECT_EQ(std::string(e.what()), "Servidor para NfeStatusServico4 não definido no arquivo: " +
                                         (sim->serversDir() / "nfeServidoresHom.ini").string());
  }
  sim->stop();
  fb::platform::setPlatformSettings({});
}
