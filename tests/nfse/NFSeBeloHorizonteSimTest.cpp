// The "BeloHorizonte" collection against the stand-in's BeloHorizonte city over TLS
// (tests/nfse/provedores/BeloHorizonte/): the TX2 lot and the GerarNfse message in their templates,
// signed, sent in the envelope of their operations under the city's actions (each message valid
// against the schema the city published), each send refusing the other's message; the schema check
// before the send; the note query by number as the published range query; the queries and the
// cancellation with the registration without its mask; the cancellation keys; the print register
// reading the RPS inside nfseDadosMsg of the request log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkBeloHorizonteCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsebelohorizonte {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;
namespace bh = fb::nfse::belohorizonte;
using nfseprovedor::Parametros;

// The namespace of the messages the city published, and their schema (under the schemas folder).
const char* const kNamespaceBH = "http://www.abrasf.org.br/nfse.xsd";
const char* const kEsquemaBH = "nfse-provedores/BeloHorizonte/1.00/nfse.xsd";
// The other published copy of the city's schema: the only one that declares ConsultarNfseEnvio.
const char* const kEsquemaConsultaBH = "nfse-provedores/BeloHorizonte/1.00-nfselib/nfse.xsd";

// The message a request carried: what nfseDadosMsg of its operation element holds.
std::string mensagem(const std::string& corpo) { return bh::ExtrairNfseDadosMsgBeloHorizonte(corpo); }

// The operation element of a request: the SOAP body's first element.
std::string operacao(const std::string& corpo) {
  const fb::xml::Document doc = fb::xml::Document::parse(corpo);
  return doc.root().childElement("Body").childElements().front().localName();
}

class NFSeBeloHorizonte : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"BeloHorizonte", "ABRASF"}, "TESTEBELOHORIZONTE");
    c.CarregarConfiguracoesCidade();
  }
  std::string tx2() { return nb::Fixture("ABRASF", "tx2/dois-rps.tx2"); }
  std::string loteAssinado(const std::string& extras = "") {
    return proxy.Assinar(proxy.GerarXMLPorTX2(tx2(), extras), "");
  }
  // Writes the city file with these keys added to the city's section, and reloads it.
  void chavesCidade(const std::string& chaves) {
    nfsetest::gravar(home / "nfseLocais.ini",
                     fb::replaceAll(cidades.locais, "[TESTEBELOHORIZONTE]\n", "[TESTEBELOHORIZONTE]\n" + chaves));
    c.CarregarConfiguracoesCidade();
  }
};

TEST(NFSeBeloHorizonteTexto, ServiceNamesDocumentsAndTheMessageOfEachService) {
  const std::vector<std::pair<std::string, std::string>> nomes = {
      {"", "EnviarLoteRpsEnvio"},       {"  ", "EnviarLoteRpsEnvio"},          {"enviarloterpsenvio", "EnviarLoteRpsEnvio"},
      {"gerarnfseenvio", "GerarNfseEnvio"}, {"GerarNfseEnvio", "GerarNfseEnvio"},
  };
  for (const auto& [nome, servico] : nomes) EXPECT_EQ(bh::NormalizarNomeServico(nome), servico) << nome;
  try {
    bh::NormalizarNomeServico("GerarNfse");
    ADD_FAILURE() << "an unknown service name is refused";
  } catch (const fb::engine::EqbkNFSeCollectionException& e) {
    EXPECT_STREQ(e.what(), "NomeServico \"GerarNfse é inválido.");
  }

  EXPECT_EQ(bh::DocumentoPorDigitos("123.456.789-01"), "<Cpf>12345678901</Cpf>");
  EXPECT_EQ(bh::DocumentoPorDigitos("11.222.333/0001-81"), "<Cnpj>11222333000181</Cnpj>");
  EXPECT_EQ(fb::engine::RemoveMaskChars("12.345/6-7"), "1234567");

  EXPECT_EQ(mensagem("<a><nfseDadosMsg><![CDATA[<X>1</X>]]></nfseDadosMsg></a>"), "<X>1</X>");
  EXPECT_EQ(mensagem("<a><b/></a>"), "<a><b/></a>");
  EXPECT_EQ(mensagem("sem xml"), "sem xml");
}

TEST_F(NFSeBeloHorizonte, EachSendRefusesTheOtherServicesMessage) {
  EXPECT_EQ(bh::NamespaceBeloHorizonte(&c), kNamespaceBH);
  struct Caso {
    std::string xml, comando, erro;
  };
  std::vector<Caso> casos;
  // The published namespace, and the 1.00 package's one of a caller's older message.
  for (const std::string& ns : {std::string(kNamespaceBH), std::string(kNamespaceAbrasf100)}) {
    const std::string lote = "<EnviarLoteRpsEnvio xmlns=\"" + ns + "\"><LoteRps/></EnviarLoteRpsEnvio>";
    const std::string gerar = "<GerarNfseEnvio xmlns=\"" + ns + "\"><LoteRps/></GerarNfseEnvio>";
    casos.push_back({lote, "EnviarLoteRPS", ""});
    casos.push_back({gerar, "EnviarLoteRPS", bh::kServicoLoteInvalido});
    casos.push_back({gerar, "GerarNfse", ""});
    casos.push_back({lote, "GerarNfse", bh::kServicoSincronoInvalido});
  }
  // Another namespace is no message of these services.
  casos.push_back({"<GerarNfseEnvio xmlns=\"urn:outro\"/>", "EnviarLoteRPS", ""});
  for (const Caso& k : casos) {
    std::string erro;
    try {
      bh::VerificarServicoBeloHorizonte(&c, k.xml, k.comando);
    } catch (const fb::engine::EqbkNFSeXmlInvalidoServico& e) {
      erro = e.what();
    }
    EXPECT_EQ(erro, k.erro) << k.comando << ": " << k.xml;
  }
}

TEST_F(NFSeBeloHorizonte, SendsTheLotInItsEnvelopeAndPrintsTheRpsOfTheRequestLog) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("BeloHorizonte")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");

  const std::string gerado = proxy.GerarXMLPorTX2(tx2(), "");
  EXPECT_TRUE(fb::startsWith(gerado, std::string("<EnviarLoteRpsEnvio xmlns=\"") + kNamespaceBH + "\"><LoteRps"))
      << gerado;
  const std::string assinado = proxy.Assinar(gerado, "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";

  // The lot is no message of the synchronous send: refused before anything is sent.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), bh::kServicoSincronoInvalido);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(operacao(r.corpo), "RecepcionarLoteRpsRequest");
  EXPECT_EQ(mensagem(r.corpo), assinado) << "the lot as signed";
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(r.corpo)), kEsquemaBH), "");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1_enviar_lote_rps_"), std::string::npos) << c.GetUltimoLogEnvio();
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  // The lot's notes, read back by number through the range query.
  const std::string lote = proxy.ConsultarLote(protocolo, "");
  ASSERT_NE(lote.find("<Numero>1</Numero>"), std::string::npos) << lote;
  const std::string nota1 = proxy.ConsultarNota("1", "");
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseFaixaEnvio") << requisicoes().back().corpo;
  EXPECT_NE(nota1.find("<Numero>1</Numero>"), std::string::npos) << nota1;
  EXPECT_EQ(nota1.find("<Numero>2</Numero>"), std::string::npos) << "only the note asked for: " << nota1;

  // The register reaches the request log through the pointer file and reads the RPS in nfseDadosMsg.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string nota = fb::readFile(nb::Pasta("BeloHorizonte") / "retornos" / "nota.xml");
  const std::string impresso =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}}), "\n", "");
  EXPECT_NE(impresso.find("<Rps><InfRps Id=\"1_A1_1\">"), std::string::npos) << impresso;

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeBeloHorizonte, GeneratesAndSendsGerarNfseSynchronouslyToItsOwnService) {
  const std::string gerado = proxy.GerarXMLPorTX2(tx2(), "NomeServico=gerarnfseenvio");
  EXPECT_TRUE(fb::startsWith(gerado, std::string("<GerarNfseEnvio xmlns=\"") + kNamespaceBH + "\"><LoteRps"))
      << gerado;
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2(), "NomeServico=Gerar"); }), "NomeServico \"Gerar é inválido.");
  // The plain generation takes the name as a parameter and writes the same message.
  const std::string direto = executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2()}, {"NomeServico", "GERARNFSEENVIO"}});
  EXPECT_EQ(fb::xml::Document::parse(direto).root().localName(), "GerarNfseEnvio") << direto;
  EXPECT_EQ(fb::engine::ObterXmlTag(direto, "LoteRps"), fb::engine::ObterXmlTag(gerado, "LoteRps"));

  const std::string assinado = proxy.Assinar(gerado, "");
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "gerar.xml", assinado, {"InfRps", "LoteRps"}), "");
  EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, ""); }), bh::kServicoLoteInvalido);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  cenario("[servico:GerarNfseEnvio]\nmensagem=BeloHorizonte/gerar-nfse.xml\n");
  const std::string resposta = proxy.EnviarSincrono(assinado, "");
  EXPECT_NE(resposta.find("<Numero>301</Numero>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "GerarNfseEnvio");
  EXPECT_EQ(operacao(r.corpo), "GerarNfseRequest");
  EXPECT_TRUE(fb::endsWith(r.caminho, "GerarNfse")) << "the city's GerarNfse server: " << r.caminho;
  EXPECT_EQ(r.acao, "http://ws.bhiss.pbh.gov.br/GerarNfse");
  golden("requisicoes/gerar-nfse.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("gerar_nfse_"), std::string::npos) << c.GetUltimoLogEnvio();
}

TEST_F(NFSeBeloHorizonte, ChecksTheLotAgainstItsSchemaOnlyWhenAsked) {
  // The lot send finds the schema the component ships for the collection; the synchronous one
  // reads it from the city's own folder of the schemas folder.
  const fs::path esquemas = home / "NFS/Esquemas";
  fs::create_directories(esquemas / "TESTEBELOHORIZONTE");
  for (const char* arquivo : {"nfse.xsd", "xmldsig-core-schema20020212.xsd"})
    fs::copy_file(esquemas / "BeloHorizonte" / arquivo, esquemas / "TESTEBELOHORIZONTE" / arquivo);
  const std::string assinado = loteAssinado();
  const std::string ruim = fb::replaceAll(assinado, "<QuantidadeRps>2</QuantidadeRps>", "<QuantidadeRps>dois</QuantidadeRps>");
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_NE(capturar([&] { proxy.Enviar(ruim, ""); }).find("QuantidadeRps"), std::string::npos);
  EXPECT_NE(capturar([&] { proxy.EnviarSincrono(fb::replaceAll(ruim, "EnviarLoteRpsEnvio", "GerarNfseEnvio"), ""); })
                .find("QuantidadeRps"),
            std::string::npos);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(assinado, ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  cenario("[servico:GerarNfseEnvio]\nmensagem=BeloHorizonte/gerar-nfse.xml\n");
  const std::string gerar = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(), "NomeServico=GerarNfseEnvio"), "");
  EXPECT_NE(proxy.EnviarSincrono(gerar, "").find("<Numero>301</Numero>"), std::string::npos);
  c.SetValidarEsquemaAntesEnvio(false);
  const std::string recusa = proxy.Enviar(ruim, "");
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta()) << "the city's own check answers";
}

TEST_F(NFSeBeloHorizonte, QueriesAndCancelsWithTheRegistrationWithoutItsMask) {
  c.SetInscricaoMunicipal("12.345/6-7");
  chavesCidade("RemoveMascaraCNPJ=1\n");
  const std::vector<std::pair<std::string, Parametros>> comandos = {
      {"ConsultarSituacaoLoteRPS", {{"Protocolo", "77"}}},
      {"ConsultarLoteRPS", {{"Protocolo", "77"}}},
      {"ConsultarNFSePorRPS", {{"NumeroRPS", "4"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}},
      {"ConsultarNFSe", {{"NumeroNFSe", "301"}}},
      {"CancelarNFSe", {{"NumeroNFSe", "301"}, {"CodigoMunicipioIBGE", "9999901"}, {"CodigoCancelamento", "2"}}},
      // A filter the range query has no place for keeps the ABRASF set's note query, as the
      // city's other published copy declares it: the intermediary without its name.
      {"ConsultarNFSe", {{"NumeroNFSe", "301"}, {"DataInicial", "2026-12-01"}, {"DataFinal", "2026-12-15"},
                         {"TomadorCPFCNPJ", "123.456.789-01"}, {"IntermediarioCPFCNPJ", "98765432000198"},
                         {"IntermediarioRazaoSocial", "INTERMEDIARIO"}}},
  };
  const std::vector<std::string> operacoes = {"ConsultarSituacaoLoteRpsRequest", "ConsultarLoteRpsRequest",
                                              "ConsultarNfsePorRpsRequest", "ConsultarNfsePorFaixaRequest",
                                              "CancelarNfseRequest", "ConsultarNfseRequest"};
  const std::vector<std::string> acoes = {"ConsultarSituacaoLoteRps", "ConsultarLoteRps", "ConsultarNfsePorRps",
                                          "ConsultarNfsePorFaixa", "CancelarNfse", "ConsultarNfse"};
  for (std::size_t i = 0; i < comandos.size(); ++i) {
    const auto& [alias, parametros] = comandos[i];
    SCOPED_TRACE(operacoes[i]);
    executar(alias, parametros);
    const authsim::NfseRequisicao r = requisicoes().back();
    const std::string& corpo = r.corpo;
    EXPECT_EQ(operacao(corpo), operacoes[i]);
    EXPECT_EQ(r.acao, std::string("http://ws.bhiss.pbh.gov.br/") + acoes[i]);
    EXPECT_NE(corpo.find("<InscricaoMunicipal>1234567</InscricaoMunicipal>"), std::string::npos) << corpo;
    EXPECT_EQ(corpo.find("12.345"), std::string::npos) << corpo;
    const fb::xml::Document msg = fb::xml::Document::parse(mensagem(corpo));
    EXPECT_EQ(msg.root().namespaceUri(), kNamespaceBH);
    EXPECT_EQ(nfseprovedor::ErroEsquema(msg, i + 1 < comandos.size() ? kEsquemaBH : kEsquemaConsultaBH), "");
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
        << "the stand-in's schema check: " << r.resposta;
    golden("requisicoes/" + operacoes[i] + ".xml", corpo);
    if (operacoes[i] == "CancelarNfseRequest" || operacoes[i] == "ConsultarNfsePorFaixaRequest") {
      EXPECT_NE(c.GetUltimoLogEnvio().find(operacoes[i] == "CancelarNfseRequest" ? "_301_cancelar_nfse_" : "_301_consultar_nfse_"),
                std::string::npos)
          << c.GetUltimoLogEnvio();
    }
  }
  // Each end of the range is the number asked for.
  const std::string faixa = mensagem(requisicoes()[3].corpo);
  EXPECT_NE(faixa.find("<NumeroNfseInicial>301</NumeroNfseInicial><NumeroNfseFinal>301</NumeroNfseFinal>"),
            std::string::npos)
      << faixa;

  // Without the key the registration goes as set.
  chavesCidade("");
  executar("ConsultarLoteRPS", {{"Protocolo", "77"}});
  EXPECT_NE(requisicoes().back().corpo.find("<InscricaoMunicipal>12.345/6-7</InscricaoMunicipal>"), std::string::npos);
}

TEST_F(NFSeBeloHorizonte, CancellationKeys) {
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "123"}, {"CodigoCancelamento", "4"}}), "123_4");
  struct Caso {
    std::string chave, extras, numero, codigo, erro;
  };
  const std::vector<Caso> casos = {
      {"123", "", "123", "2", ""},
      {"123", "CodigoCancelamento=1", "123", "1", ""},
      {"123_4", "CodigoCancelamento=1", "123", "4", ""},
      {"123_", "", "", "", bh::kCodigoCancelamentoAusente},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.chave);
    const std::size_t antes = requisicoes().size();
    const std::string erro = capturar([&] { proxy.CancelarNota(k.chave, k.extras); });
    EXPECT_EQ(erro, k.erro);
    if (!k.erro.empty()) {
      EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
      continue;
    }
    const std::string pedido = mensagem(requisicoes().back().corpo);
    EXPECT_NE(pedido.find("<Numero>" + k.numero + "</Numero>"), std::string::npos) << pedido;
    EXPECT_NE(pedido.find("<CodigoCancelamento>" + k.codigo + "</CodigoCancelamento>"), std::string::npos) << pedido;
    EXPECT_NE(pedido.find("<CodigoMunicipio>9999901</CodigoMunicipio>"), std::string::npos) << pedido;
  }
}

}  // namespace nfsebelohorizonte
