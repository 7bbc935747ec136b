// The "PontaGrossa" collection against the stand-in over TLS (tests/nfse/provedores/PontaGrossa/):
// ABRASF 2.01 messages after a header block inside the city's operation elements, the RPS signed on
// their inner Rps and the lot (or the single RPS) by the collection's own signer, the lot and the
// single-RPS sends, the queries, the cancellation and the register.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkPontaGrossaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

class NFSePontaGrossaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"PontaGrossa", "Abrasf21", "ABRASF22"}, "TESTEPONTAGROSSA");
  }

  static std::string tx2(const std::string& nome) { return nfsebase::Fixture("Abrasf21", "tx2/" + nome + ".tx2"); }

  // The message of a request: the content of its "xml" element (the header block set apart).
  static std::string mensagem(const std::string& corpo) {
    std::string m = nfseprovedor::ConteudoDoElemento(corpo, "xml");
    const std::size_t inicio = m.find("?>");
    if (fb::startsWith(fb::trim(m), "<?xml") && inicio != std::string::npos) m = m.substr(inicio + 2);
    return fb::trim(m);
  }
  static std::string erroEsquema(const std::string& xml) {
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse/ABRASF/2.01/nfse v201.xsd");
  }
  // The last request: its header block the city's, its message valid by the 2.01 schema, the
  // request equal to its golden file.
  void requisicao(const std::string& nome) {
    const auto r = requisicoes();
    ASSERT_FALSE(r.empty()) << nome;
    EXPECT_NE(r.back().corpo.find(pontagrossa::CabecalhoLog()), std::string::npos) << r.back().corpo;
    EXPECT_EQ(erroEsquema(mensagem(r.back().corpo)), "") << nome << "\n" << r.back().corpo;
    golden("requisicoes/" + nome + ".xml", r.back().corpo);
  }
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &n), "") << xml;
    return n;
  }
  std::string loteAssinado(const std::string& nome) { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2(nome), ""), ""); }
};

TEST_F(NFSePontaGrossaSim, SendsALotQueriesItThroughBothAliasesAndCancels) {
  const std::string lote = loteAssinado("dois-rps");
  // Each RPS signed on its inner Rps under its outer Rps, then the lot.
  EXPECT_EQ(assinaturas(lote, {"LoteRps", "Rps"}), 3u);
  EXPECT_EQ(erroEsquema(lote), "") << lote;
  const fb::xml::Document doc = fb::xml::Document::parse(lote);
  EXPECT_EQ(fb::xml::XPath(doc).select("//*[local-name()='ListaRps']/*[local-name()='Rps']/*[local-name()='Signature']").size(), 2u);

  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_FALSE(protocolo.empty()) << protocolo;
  ASSERT_NE(protocolo.substr(0, 2), "-1") << protocolo;
  valores["PROTOCOLO"] = protocolo;
  requisicao("enviar_lote");
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  for (const char* alias : {"ConsultarLoteRPS", "ConsultarSituacaoLoteRPS"}) {
    const std::string resposta = executar(alias, {{"Protocolo", protocolo}});
    EXPECT_NE(resposta.find("CompNfse"), std::string::npos) << alias << "\n" << resposta;
    EXPECT_EQ(requisicoes().back().raiz, "ConsultarLoteRpsEnvio");
    requisicao("consultar_lote");
  }
  const std::string resposta = TqbkCustomNFSe::ExtrairConteudoXml(
      TqbkCustomNFSe::RemoverEnvelopeSoap(fb::readFile(c.GetUltimoLogResposta())));

  // The register finds each RPS in the lot's request log through its pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", resposta}, {"RpsLogEnvio", ""}});
  const fb::xml::Document reg = fb::xml::Document::parse(registro);
  EXPECT_EQ(fb::xml::XPath(reg).select("//Rps/Rps/IdentificacaoRps/Numero").size(), 2u) << registro;

  const fb::xml::Document nfse = fb::xml::Document::parse(resposta);
  const std::string numero = fb::xml::XPath(nfse).selectFirst("//*[local-name()='InfNfse']/*[local-name()='Numero']").text();
  ASSERT_FALSE(numero.empty()) << resposta;
  EXPECT_EQ(tag(proxy.ConsultarNFSePorRPS("1", "A1", "1", ""), "Numero"), numero);
  requisicao("consultar_nfse_rps");
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("1-A1-1"), std::string::npos)
      << c.GetUltimoLogEnvio();

  // The range query: the number as first and last, page 1 (the stand-in knows no such service).
  montar("ConsultarNFSe", {{"NumeroNFSe", numero}});
  executar("ConsultarNFSe", {{"NumeroNFSe", numero}});
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseFaixaEnvio");
  requisicao("consultar_nfse");
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find(numero), std::string::npos);

  // The cancellation proxy without a code: the cancellation's own default "2" and the city's code.
  proxy.CancelarNota(numero, "");
  const std::string pedido = mensagem(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<CodigoMunicipio>4119905</CodigoMunicipio>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(assinaturas(pedido, {"InfPedidoCancelamento"}), 1u);
  requisicao("cancelar_nfse");
}

TEST_F(NFSePontaGrossaSim, IssuesOneRpsThroughTheSynchronousService) {
  c.SetMappingFileName("MappingEnvioSincrono.txt");
  const std::string xml = proxy.GerarXMLPorTX2(tx2("um-rps"), "");
  EXPECT_EQ(fb::xml::Document::parse(xml).root().localName(), "GerarNfseEnvio") << xml;
  const std::string assinado = proxy.Assinar(xml, "");
  // The single RPS signed once, on its inner Rps, the signature under GerarNfseEnvio/Rps.
  EXPECT_EQ(assinaturas(assinado, {"Rps"}), 1u);
  EXPECT_EQ(erroEsquema(assinado), "") << assinado;

  const std::string emitida = proxy.EnviarSincrono(assinado, "");
  EXPECT_FALSE(tag(emitida, "Numero").empty()) << emitida;
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().raiz, "GerarNfseEnvio");
  EXPECT_TRUE(fb::endsWith(r.back().acao, "GerarNfse")) << r.back().acao;
  EXPECT_EQ(erroEsquema(mensagem(r.back().corpo)), "") << r.back().corpo;
  golden("requisicoes/gerar_nfse.xml", r.back().corpo);
  // The lot send goes back to the lot service.
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
}

TEST_F(NFSePontaGrossaSim, BuildsEachRequestAfterTheHeaderWithTheCitysValues) {
  c.SetInscricaoMunicipal("12%s5");
  struct Caso {
    std::string alias;
    nfseprovedor::Parametros parametros;
    std::string raiz, contem;
  };
  const std::vector<Caso> casos = {
      {"ConsultarLoteRPS", {{"Protocolo", "777"}}, "ConsultarLoteRpsEnvio", "<Protocolo>777</Protocolo>"},
      {"ConsultarSituacaoLoteRPS", {{"Protocolo", "778"}}, "ConsultarLoteRpsEnvio", "<Protocolo>778</Protocolo>"},
      {"ConsultarNFSePorRPS", {{"NumeroRPS", ""}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}, "ConsultarNfseRpsEnvio",
       "<Numero></Numero>"},
      {"ConsultarNFSe", {{"NumeroNFSe", "9"}}, "ConsultarNfseFaixaEnvio",
       "<NumeroNfseInicial>9</NumeroNfseInicial><NumeroNfseFinal>9</NumeroNfseFinal></Faixa><Pagina>1</Pagina>"},
      {"CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", ""}, {"CodigoMunicipioIBGE", "3550308"}},
       "CancelarNfseEnvio", "<CodigoMunicipio>4119905</CodigoMunicipio>"},
      {"CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "1"}}, "CancelarNfseEnvio",
       "<CodigoCancelamento>1</CodigoCancelamento>"},
  };
  for (const Caso& caso : casos) {
    const std::string pedido = montar(caso.alias, caso.parametros);
    EXPECT_NE(pedido.find(pontagrossa::CabecalhoLog()), std::string::npos) << pedido;
    const std::string interna = mensagem(pedido);
    EXPECT_EQ(fb::xml::Document::parse(interna).root().localName(), caso.raiz) << interna;
    EXPECT_NE(interna.find(caso.contem), std::string::npos) << interna;
    // A registration holding "%" goes in as it is.
    EXPECT_NE(interna.find("<InscricaoMunicipal>12%s5</InscricaoMunicipal>"), std::string::npos) << interna;
  }
  // The cancellation without code sends "2".
  EXPECT_NE(mensagem(montar("CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", ""}}))
                .find("<CodigoCancelamento>2</CodigoCancelamento>"),
            std::string::npos);

  // The RPS query without a number is logged without an identifier.
  executar("ConsultarNFSePorRPS", {{"NumeroRPS", ""}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(fs::path(c.GetUltimoLogEnvio()).filename().string().find("A1"), std::string::npos)
      << c.GetUltimoLogEnvio();

  // The document goes as Cnpj or Cpf by its length.
  for (const std::string& doc : {std::string(testpki::kCnpjEmpresa), std::string("12345678909")}) {
    c.SetCNPJ(doc);
    const char* elemento = doc.size() == 14 ? "Cnpj" : "Cpf";
    const std::string esperado = fb::formatMessage("<CpfCnpj><%s>%s</%s></CpfCnpj>", elemento, doc, elemento);
    for (const auto& [alias, parametros] : std::vector<std::pair<std::string, nfseprovedor::Parametros>>{
             {"ConsultarNFSe", {{"NumeroNFSe", "1"}}},
             {"ConsultarLoteRPS", {{"Protocolo", "1"}}},
             {"CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", ""}}}}) {
      const std::string interna = mensagem(montar(alias, parametros));
      EXPECT_NE(interna.find(esperado), std::string::npos) << alias << "\n" << interna;
    }
  }
}

TEST_F(NFSePontaGrossaSim, SignsEveryRpsInsideTheOneParsedLot) {
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "");
  // An empty element written "<x/>": each RPS is still signed in place.
  std::string xml = fb::replaceAll(gerado, "<Discriminacao>", "<Discriminacao/><Discriminacao>");
  const std::string assinado = proxy.Assinar(xml, "");
  EXPECT_EQ(assinaturas(assinado, {"LoteRps", "Rps"}), 3u);
  EXPECT_NE(assinado.find("<Discriminacao/>"), std::string::npos) << assinado;
  // The same lot written with a prefix: its RPS are signed all the same.
  const std::string prefixado = std::regex_replace(
      fb::replaceAll(gerado, "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"", "xmlns:n=\"http://www.abrasf.org.br/nfse.xsd\""),
      std::regex("<(/?)([A-Za-z])"), "<$1n:$2");
  const std::string assinadoPrefixo = proxy.Assinar(prefixado, "");
  EXPECT_EQ(assinaturas(assinadoPrefixo, {"LoteRps", "Rps"}), 3u);
  const fb::xml::Document docPrefixo = fb::xml::Document::parse(assinadoPrefixo);
  EXPECT_EQ(fb::xml::XPath(docPrefixo).select("//*[local-name()='ListaRps']/*/*[local-name()='Signature']").size(), 2u);

  // Ids only on the two lot roots: another message is signed as it came.
  c.GetConfiguracoesWebService().IdRpsAutomatico = true;
  auto* assinar = dynamic_cast<pontagrossa::TqbkAssinarXmlPG*>(c.ObterComando("AssinarXML"));
  ASSERT_NE(assinar, nullptr);
  const std::string outro =
      "<ConsultarLoteRpsEnvio><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>1</Numero>"
      "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></ConsultarLoteRpsEnvio>";
  EXPECT_EQ(assinar->PreencherIdsRps(&c, outro), outro);
  const std::string gerar =
      "<gerarnfseenvio><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero> 7 </Numero>"
      "<Serie>B</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></gerarnfseenvio>";
  EXPECT_NE(assinar->PreencherIdsRps(&c, gerar).find("<Rps Id=\"7_B_1\">"), std::string::npos);

  // Without automatic Ids (the city TESTEPONTAGROSSASEMID) an RPS without Id on its inner Rps is
  // not signed alone; the lot is.
  c.SetCidade("TESTEPONTAGROSSASEMID");
  const std::string semIds = proxy.Assinar(gerado, "");
  EXPECT_EQ(assinaturas(semIds, {"LoteRps"}), 1u);
  const fb::xml::Document semIdsDoc = fb::xml::Document::parse(semIds);
  EXPECT_TRUE(fb::xml::XPath(semIdsDoc).selectFirst("/*/*[local-name()='Signature']")) << semIds;
}

TEST_F(NFSePontaGrossaSim, ACpfPrestadorsAcceptedLotIsAnsweredWithItsProtocol) {
  // The pointer key needs the prestador's Cnpj: its absence is recorded, the accepted lot stays.
  c.SetCidade("TESTEPONTAGROSSACPF");
  const std::string cpf =
      proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF22", "tx2/prestador-cpf.tx2"), ""), "");
  ASSERT_NE(cpf.find("<Cpf>"), std::string::npos) << cpf;
  std::string protocolo;
  EXPECT_EQ(capturar([&] { protocolo = proxy.Enviar(cpf, ""); }), "");
  EXPECT_FALSE(protocolo.empty());
  EXPECT_NE(protocolo.substr(0, 2), "-1") << protocolo;
  EXPECT_TRUE(arquivosPonteiro().empty());
}

TEST_F(NFSePontaGrossaSim, SmallCommands) {
  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "#13#10");
  const std::string lote = proxy.GerarXMLPorTX2(tx2("dois-rps"), "Delimitador=|");
  EXPECT_NE(lote.find("<ListaRps>|<Rps"), std::string::npos) << lote;
  EXPECT_NE(lote.find("</Rps>|<Rps"), std::string::npos) << lote;
  EXPECT_NE(lote.find("</Rps>|</ListaRps>"), std::string::npos) << lote;
}

TEST_F(NFSePontaGrossaSim, TheUsualFailuresOfBothSends) {
  const std::string lote = loteAssinado("um-rps");
  // The lot send answers a SOAP fault with "-1;" and its reply log, as the 1.x send does.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
  c.SetMappingFileName("MappingEnvioSincrono.txt");
  const std::string rps = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), ""), "");
  o.substituidos.clear();
  CenariosPadrao([&] { return proxy.EnviarSincrono(rps, ""); }, o);
}

}  // namespace
