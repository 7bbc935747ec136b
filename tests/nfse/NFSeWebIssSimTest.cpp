// The "WebIss" collection against the stand-in's SIMWEBISS (tests/nfse/provedores/WebIss/): the
// lot checked against the city's schema when asked, sent without accents and printed with its RPS
// from a request log whose lot sits in "msg"; the unsigned cancellation with the city's own IBGE
// code and the proxy's own Extras; the query replies without "&#xD;"; the lot-query header's two
// texts; the refused synchronous send.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkWebIssCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsewebiss {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// The message a request carries: inside the "msg" of the city's operation.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "msg"); }

class NFSeWebIss : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"WebIss", "ABRASF"}, "TESTEWEBISS");
    c.CarregarConfiguracoesCidade();
    // Off on purpose: the lot test expects no "ç" in the request even so, which proves that the
    // removal does not depend on this setting.
    c.SetRemoverAcentos(false);
  }
  // Gives an unsigned lot of two RPS; a test that sends it signs it first.
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("WebIss") / "retornos" / nome); }
};

// Works on plain text, without the fixture. The cases fix four rules: the first "msg" wins over a
// later one, a prefixed element matches by its local name and keeps its escaped content, a longer
// name such as "mensagem" does not match, and text that is not XML comes back unchanged.
TEST(NFSeWebIssTexto, TheMsgOfARequestLog) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<a><b/><msg><x>1</x></msg><msg>2</msg></a>", "<msg><x>1</x></msg>"},
      {"<a><n:msg xmlns:n=\"urn:n\">&lt;x/&gt;</n:msg></a>", "<n:msg xmlns:n=\"urn:n\">&lt;x/&gt;</n:msg>"},
      {"<a><mensagem/></a>", "<a><mensagem/></a>"},
      {"not xml", "not xml"},
  };
  for (const auto& [texto, msg] : casos) EXPECT_EQ(webiss::ExtrairMsg(texto), msg) << texto;
  // XML knows the CDATA mark only in capitals, so this lower-case one would stop the text from
  // parsing. The value 77 is reached only if the marks are taken out before the XPath runs.
  EXPECT_EQ(webiss::IdentificadorRequisicaoLimpa("<a><![cdata[<Protocolo>77</Protocolo>]]></a>", "//*[local-name()=\"Protocolo\"]"),
            "77");
  // A selection that finds nothing gives an empty text and raises nothing.
  EXPECT_EQ(webiss::IdentificadorRequisicaoLimpa("<a><b/></a>", "//*[local-name()=\"Protocolo\"]"), "");
}

TEST_F(NFSeWebIss, ChecksTheLotAgainstTheCitysSchemaSendsItWithoutAccentsAndPrintsItsRps) {
  // The aliases are compared as one comma-joined text, so their order counts as well as their
  // names.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("WebIss")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ObterComando("ConsultarSituacaoLoteRPS")->ClassName(), "TqbkConsultarSituacaoLote_WebIss")
      << "aliases compare without regard to case";
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string assinado = proxy.Assinar(lote(), "");
  // The refusal comes as an exception, whose text is compared with the constant; the check further
  // down that no request exists covers this call too.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), curitiba::kEnvioSincronoIndisponivel);

  // The city's schema folder, with the schemas WebIss published.
  const fs::path pasta = fs::path(ResolverCaminho(c.GetDiretorioEsquemas())) / "TESTEWEBISS";
  // Switched on before the folder exists, so that the first send stops at the directory check and
  // the next one, with the folder filled, reaches the validation itself.
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, ""); }), "Invalid Schema Folder " + pasta.string() + ". Directory doesn´t exist.");
  fs::create_directories(pasta);
  for (const char* nome : {webiss::kEsquemaLote, "tipos_complexos.xsd", "tipos_simples.xsd", "xmldsig-core-schema20020212.xsd"})
    fs::copy_file(fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores/WebIss/1.00" / nome, pasta / nome);
  // Relies on the lot stating exactly two RPS. With another count the replacement would find
  // nothing, and a valid lot would be sent where an error is expected.
  const std::string ruim = fb::replaceAll(assinado, "<QuantidadeRps>2</QuantidadeRps>", "<QuantidadeRps>dois</QuantidadeRps>");
  EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.Enviar(ruim, ""); }), "O arquivo contém 1 ou mais erros na validação de esquema "));
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string protocolo = proxy.Enviar(assinado, "");
  // Stops the test on failure, because the queries below use this protocol.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  // Held as a copy, so the checks below stay on the lot while later calls add requests of their
  // own.
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  EXPECT_EQ(r.corpo.find("ç"), std::string::npos) << "accents removed whatever the component says";
  std::size_t assinaturas = 0;
  // Verified on the message taken from the request, not on the text handed to Enviar: a change to
  // the signed content after signing, such as removing an accent, would show here as a failure.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", mensagem(r.corpo), {"InfRps", "LoteRps"}, &assinaturas), "")
      << "signed as sent";
  // One signature for each of the two InfRps plus one for the LoteRps. The count rules out a
  // message that has no failures only because it has no signatures.
  EXPECT_EQ(assinaturas, 3u);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1_"), std::string::npos) << "named by its NumeroLote: " << c.GetUltimoLogEnvio();
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  // The register finds the RPS through the pointer file, and in a log whose lot sits in "msg".
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string nota = retorno("nota.xml");
  const std::string porPonteiro =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}}), "\n", "");
  EXPECT_NE(porPonteiro.find("<Rps><InfRps Id=\"1_A1_1\">"), std::string::npos) << porPonteiro;
  // The lot is escaped inside "msg" and comes after a "cabec" that holds escaped markup too, so
  // taking the first escaped text would give the header instead of the RPS.
  const std::string log = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><RecepcionarLoteRps>"
                          "<cabec>&lt;Numero&gt;1&lt;/Numero&gt;</cabec><msg>" +
                          fb::engine::EscaparXml(assinado) + "</msg></RecepcionarLoteRps></soap:Body></soap:Envelope>";
  const std::string porMsg = fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", log}}), "\n", "");
  EXPECT_NE(porMsg.find("<Rps><InfRps Id=\"1_A1_1\">"), std::string::npos) << porMsg;

  // The queries, their logs named by the cleaned request.
  valores["PROTOCOLO"] = protocolo;
  const std::vector<std::pair<const char*, std::function<void()>>> consultas = {
      {"consultar-lote", [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"consultar-nfse-por-rps", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"consultar-nfse", [&] { proxy.ConsultarNota("1", ""); }},
  };
  // Within this loop "executar" is the query's own function and hides the fixture's method of that
  // name.
  for (const auto& [nome, executar] : consultas) {
    SCOPED_TRACE(nome);
    executar();
    golden(std::string("requisicoes/") + nome + ".xml", requisicoes().back().corpo);
  }
  // Looks at the log of the last query in the list, ConsultarNota for number 1; reordering the
  // list changes what is checked.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1_"), std::string::npos) << c.GetUltimoLogEnvio();

  // Replaces the expectation for one standard scenario: on a SOAP failure the send returns a text
  // starting with "-1;".
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  c.SetValidarEsquemaAntesEnvio(false);
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeWebIss, CancelsUnsignedWithItsOwnIbgeCodeAndTheCodeOfItsOwnCall) {
  // A direct run with an Extras code first: the proxy's calls after it never send that code.
  executar("CancelarNFSe", {{"NumeroNFSe", "70"}, {"CodigoMunicipioIBGE", "3550308"}, {"Extras", "CodigoCancelamento=5"}});
  std::string m = mensagem(requisicoes().back().corpo);
  // The run passed 3550308, yet the message carries 9998117: the configured city's code wins over
  // the parameter.
  EXPECT_NE(m.find("<CodigoMunicipio>9998117</CodigoMunicipio>"), std::string::npos) << "the city's own code: " << m;
  EXPECT_NE(m.find("<CodigoCancelamento>5</CodigoCancelamento>"), std::string::npos) << m;
  EXPECT_EQ(m.find("Signature"), std::string::npos) << m;

  // The order is the point. The empty Extras follow a 2 and must give 0, not the earlier 2 or 5;
  // the blank value follows a 3 and counts as not informed, so it gives 0 as well.
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"CodigoCancelamento=2", "2"}, {"", "0"}, {"CodigoCancelamento=3", "3"}, {"CodigoCancelamento= ", "0"}};
  for (const auto& [extras, codigo] : casos) {
    SCOPED_TRACE(extras);
    proxy.CancelarNota("77", extras);
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "CancelarNfseEnvio");
    m = mensagem(r.corpo);
    EXPECT_NE(m.find(std::string("<CodigoCancelamento>") + codigo + "</CodigoCancelamento>"), std::string::npos) << m;
    EXPECT_EQ(r.resposta.find("faultstring"), std::string::npos) << r.resposta;
    EXPECT_NE(c.GetUltimoLogEnvio().find("_77_cancelar_nfse_"), std::string::npos) << c.GetUltimoLogEnvio();
  }
  // Here "m" still holds the message of the last case, the one with the blank code, so the default
  // 0 is what the schema accepts.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(m), "nfse-provedores/WebIss/1.00/servico_cancelar_nfse_envio.xsd"), "");
  proxy.CancelarNota("77", "");
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);

  // A failure while building is an unexpected error.
  fs::create_directories(home / "NFS/Templates/TESTEWEBISS");
  // Kept for the end of the test, because the template stays in the city's folder and would spoil
  // any later cancellation.
  nfsetest::gravar(home / "NFS/Templates/TESTEWEBISS/PedidoCancelamento.xml", "<Pedido>%s%s%s%s%s%s%s</Pedido>");
  const std::string erro = capturar([&] { proxy.CancelarNota("78", ""); });
  EXPECT_TRUE(fb::startsWith(erro, "Ocorreu um erro inesperado: ")) << erro;
}

TEST_F(NFSeWebIss, QueryRepliesLoseTheirCarriageReturnEntitiesAndTheHeaderKnowsTwoTexts) {
  cenario("[padrao]\nmensagem=WebIss/nfse-retorno-de-carro.xml\nresposta=corpo\n");
  const std::string resposta = proxy.ConsultarNota("301", "");
  EXPECT_EQ(resposta.find("&#xD;"), std::string::npos) << resposta;
  // Only the capital form of the entity is removed. One stood between "um" and "dois", which now
  // touch; the lower-case one before "tres" remains.
  EXPECT_NE(resposta.find("um" "dois&#xd;tres"), std::string::npos) << "another case stays: " << resposta;

  struct Caso {
    const char* cenario;
    const char* cabecalho;
  } casos[] = {
      {"mensagem=WebIss/protocolo-invalido.xml\n", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"mensagem=WebIss/lote-nao-processado.xml\nresposta=corpo\n",
       "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      // The same text in a reply that is no fault: the lot is still being processed.
      {"mensagem=WebIss/lote-em-processamento.xml\n", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.cenario);
    // The section name ties the reply to the lot query alone.
    cenario(std::string("[servico:ConsultarLoteRpsEnvio]\n") + k.cenario);
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
  }

  // The robot's converter reads the same two texts.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // A converter apart from the component and proxy above, so it needs its own scripts folder, city
  // list and city before it can convert.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEWEBISS");
  // Status is not on the header's scale: an invalid protocol gives SituacaoLote 3 above and Status
  // 2 here.
  EXPECT_EQ(t.ConverterConsultaLote(retorno("protocolo-invalido.xml"))->Status(), 2);
  EXPECT_EQ(t.ConverterConsultaLote("<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Mensagem>Lote de RPS "
                                    "ainda não processado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                                    "</ConsultarLoteRpsResposta>")
                ->Status(),
            1);
}

}  // namespace nfsewebiss
