// The "SISTEMAS4R" collection against the stand-in (tests/nfse/provedores/SISTEMAS4R/), whose city
// checks the 2.0 schema the provider published and verifies every signature: its aliases and
// refusals (nothing received); the TX2 generation only when asked for synchronously, of one RPS;
// the synchronous lot with its RPS and lot signed, one pointer key per RPS; the cancellation signed
// in the city's envelope with its code and IBGE defaults; each message the text "Entrada" of its
// service's operation, the reply read from "Resposta"; the lot query outside homologation; the
// register finding each note's RPS without the CNPJ.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSistemas4RCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsesistemas4r {

using namespace fb::nfse;
namespace fs = std::filesystem;

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

class NFSeSistemas4RSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"SISTEMAS4R", "ABRASF22"}, "TESTESISTEMAS4R");
    cidade("TESTESISTEMAS4R");
  }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("SISTEMAS4R") / "tx2" / (nome + ".tx2")).string(); }
  // A lot of 2.x RPS (InfDeclaracaoPrestacaoServico), unsigned: the ABRASF 2.x generation of the
  // national model, for the steps that read a lot of several RPS.
  std::string lote(const std::string& nome) {
    cidade("DEMO22");
    const std::string xml =
        proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(), "");
    cidade("TESTESISTEMAS4R");
    return xml;
  }
};

TEST_F(NFSeSistemas4RSim, RegistersItsAliasesAndRefusesWhatItDoesNotOffer) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("SISTEMAS4R")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string xml = lote("um-rps");
  const std::string assincrono = "Geração de Xml Assíncrono não suportado pelo padrão Sistemas4R.";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, ""); }, "Envio Assíncrono de NFS-e não disponível para este padrão"},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, kNaoSuportada},
      {"consulta de lote em homologação", [&] { proxy.ConsultarLote("1", ""); },
       "Consulta de Lote não disponível no ambiente de homologação."},
      {"geração sem EnvioSincrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); }, assincrono},
      {"EnvioSincrono com brancos", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono = true"); }, assincrono},
      {"EnvioSincrono=false", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=false"); }, assincrono},
      // The published lot holds one RPS.
      {"TX2 de duas RPS", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); },
       "Padrão Sistemas4R não aceita inclusão em lote."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The pair among others, in upper case, is accepted: the generation runs, on the published lot.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "Delimitador=;ENVIOSINCRONO=TRUE;x=1");
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "EnviarLoteRpsSincronoEnvio") << gerado;
  EXPECT_NE(gerado.find("<DataEmissao>2024-01-15T09:30:00</DataEmissao>"), std::string::npos) << gerado;
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeSistemas4RSim, IssuesSignedWritesAKeyPerRpsAndCancelsSignedInItsEnvelope) {
  // The RPS signed on its inner Rps, the signature beside the declaration; then the lot: the
  // stand-in checks both by the published schema and verifies them.
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "lote.xml", assinado, {"Rps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 2u);
  const std::string r = proxy.EnviarSincrono(assinado, "");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(requisicoes().back().acao, "Abrasf2action/ARECEPCIONARLOTERPSSINCRONO.Execute");
  // The issued note comes out of the published reply's "Resposta".
  EXPECT_EQ(r.find("-1;"), std::string::npos) << r << "\n" << requisicoes().back().resposta;
  EXPECT_NE(r.find("InfNfse"), std::string::npos) << r;
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo);
  const std::string cnpj = testpki::kCnpjEmpresa;
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{cnpj + "_3_A1_1.txt"}));

  // A request of two declarations gives two keys, each read under its own declaration.
  auto* envio = dynamic_cast<sistemas4r::TqbkEnviarLoteRPSSistemas4R*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  std::vector<std::string> chaves;
  envio->ObterChavesRps(lote("dois-rps"), chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{cnpj + "_1_A1_1", cnpj + "_2_A1_1"}));

  // The cancellation: the city's IBGE code, "0" as "1", other codes as given.
  struct Caso {
    const char* caso;
    const char* cidade;
    std::string extras, codigo, municipio;
  };
  const std::vector<Caso> casos = {
      {"código 0", "TESTESISTEMAS4R", "CodigoCancelamento=0", "1", "9999846"},
      {"sem código", "TESTESISTEMAS4R", "", "1", "9999846"},
      {"código 2", "TESTESISTEMAS4R", "CodigoCancelamento=2;CodigoMunicipio=3550308", "2", "9999846"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    cidade(k.cidade);
    capturar([&] { proxy.CancelarNota("5_X", k.extras); });
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_NE(corpo.find("<CodigoCancelamento>" + k.codigo + "</CodigoCancelamento>"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find("<CodigoMunicipio>" + k.municipio + "</CodigoMunicipio>"), std::string::npos) << corpo;
    // Signed and in the published form, the order passes the city's schema and signature checks:
    // the city answers that it knows no note 5.
    EXPECT_THAT(CodigosDeRetorno(requisicoes().back().resposta), testing::Contains("S08"))
        << requisicoes().back().resposta;
    EXPECT_EQ(fb::xml::Document::parse(corpo).root().localName(), "Envelope");
  }
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  // In production the lot query goes.
  cidade("TESTESISTEMAS4R");
  c.SetAmbiente(akProducao);
  capturar([&] { proxy.ConsultarLote("123", ""); });
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarLoteRpsEnvio");
  EXPECT_NE(requisicoes().back().corpo.find("<ConsultarLoteRps.Execute xmlns=\"Abrasf2\"><Entrada><![CDATA["),
            std::string::npos)
      << requisicoes().back().corpo;
}

TEST_F(NFSeSistemas4RSim, TheRegisterFindsEachNotesRpsByNumberSeriesAndType) {
  const std::string xml = lote("dois-rps");
  // The second RPS of the log, by its identification alone (a CNPJ of the reply is not compared).
  const std::string resposta =
      "<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><CompNfse><Nfse><InfNfse>"
      "<Numero>9</Numero><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps>"
      "<Numero>2</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
      "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeAbrasf*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  const std::string rps = registro->ObterRpsDoArquivoDeLog(xml, "", "2", "A1", "1");
  EXPECT_NE(rps.find("<Numero>2</Numero>"), std::string::npos) << rps;
  EXPECT_EQ(rps.find("<Numero>1</Numero>"), std::string::npos) << rps;
  EXPECT_EQ(registro->ObterRpsDoArquivoDeLog("<![CDATA[" + xml + "]]>", "99", "2", "A1", "1"), rps);
  EXPECT_EQ(registro->ObterRpsDoArquivoDeLog(xml, "", "2", "B", "1"), "");
  const std::string r = registro->GerarRegisterXmlNFSe(&c, resposta, xml);
  EXPECT_NE(r.find("<Rps>"), std::string::npos) << r;
  EXPECT_NE(r.find("<Numero>9</Numero>"), std::string::npos) << r;
}

}  // namespace nfsesistemas4r
