// The "Lexsom" collection against the stand-in's city checking what Lexsom published, over TLS
// (tests/nfse/provedores/Lexsom/): its aliases and refused synchronous send, the lot sent and
// printed with its RPS found without the series, the cancellation's municipality code, and the
// choice between pointer files of two series by the note's taker and value.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkLexsomCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfselexsom {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

// The message a request carried: the one element inside its operation's "xml", as Foz do Iguaçu's
// published service takes it.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "xml"); }

class NFSeLexsomSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Lexsom", "ABRASF"}, "TESTELEXSOM");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string registro(const std::string& xml, const std::string& log = "") {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    TqbkCollectionItem* cmd = c.ObterComando("GerarRegisterXml");
    cmd->Parametros().SetValue("XML", xml);
    cmd->Parametros().SetValue("RpsLogEnvio", log);
    return fb::replaceAll(c.ExecutarComando("GerarRegisterXml"), "\n", "");
  }
  // A request log holding one RPS of the key 11222333000181, number 7, type 1, with this series,
  // taker and value; its pointer file names it.
  void logComPonteiro(const std::string& serie, const std::string& tomador, const std::string& valor) {
    const fs::path log = tmp / ("envio-" + serie + ".xml");
    nfsetest::gravar(log, "<EnviarLoteRpsEnvio><LoteRps><ListaRps><Rps><InfRps><IdentificacaoRps><Numero>7</Numero><Serie>" +
                              serie + "</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Valores><ValorServicos>" + valor +
                              "</ValorServicos></Valores></Servico><Prestador><Cnpj>11222333000181</Cnpj></Prestador>"
                              "<Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>" +
                              tomador + "</Cnpj></CpfCnpj></IdentificacaoTomador></Tomador></InfRps></Rps></ListaRps>"
                              "</LoteRps></EnviarLoteRpsEnvio>");
    const std::string ponteiro = fb::engine::ArquivoPonteiroDaChave(
        c.GetDiretorioXmlImpressao(), fb::engine::ChavePonteiroRps("11222333000181", "7", serie, "1"));
    fs::create_directories(fs::path(ponteiro).parent_path());
    nfsetest::gravar(ponteiro, log.string());
  }
};

TEST_F(NFSeLexsomSim, SignsSendsAndPrintsEachNoteWithItsRpsAndRefusesTheSynchronousSend) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("Lexsom")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_TRUE(requisicoes().empty());

  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), "");
  std::size_t assinaturas = 0;
  // Lexsom's published schema names the reference attribute "id": the RPS and the lot are signed on it.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", lote, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_FALSE(protocolo.empty());
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << protocolo;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(r.acao, "http://tempuri.org/RecebeLoteRPS");
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(r.corpo)), {"nfse-provedores/Lexsom/1.00/NFSE.xsd"}),
            "");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  // Each note with the RPS of its own number, found through the pointer files of any series.
  const std::string notas = proxy.ConsultarLote(protocolo, "");
  const std::string impresso = registro(notas);
  std::size_t registros = 0;
  for (std::size_t p = impresso.find("<Registro>"); p != std::string::npos; p = impresso.find("<Registro>", p + 1)) ++registros;
  EXPECT_EQ(registros, 2u) << impresso;
  std::size_t comRps = 0;
  for (std::size_t p = impresso.find("<Rps><InfRps"); p != std::string::npos; p = impresso.find("<Rps><InfRps", p + 1)) ++comRps;
  EXPECT_EQ(comRps, 2u) << impresso;

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
}

TEST_F(NFSeLexsomSim, TheCancellationSendsTheExtrasMunicipalityCodeElseTheCitys) {
  for (const auto& [extras, codigo] : std::vector<std::pair<std::string, std::string>>{
           {"CodigoMunicipioIBGE=3550308", "3550308"}, {"", "9991126"}}) {
    SCOPED_TRACE(codigo);
    capturar([&] { proxy.CancelarNota("501", extras); });
    ASSERT_FALSE(requisicoes().empty());
    EXPECT_NE(requisicoes().back().corpo.find("CodigoMunicipio>" + codigo + "<"), std::string::npos)
        << requisicoes().back().corpo;
    if (!extras.empty()) golden("requisicoes/cancelar.xml", requisicoes().back().corpo);
  }
}

TEST_F(NFSeLexsomSim, TheRpsOfTheSeriesWhoseLogHasTheNotesTakerAndValue) {
  logComPonteiro("A", "11111111000111", "100.00");
  logComPonteiro("B", "98765432000198", "100.00");
  logComPonteiro("C", "98765432000198", "90.00");
  const std::string nota = nb::Fixture("Lexsom", "retornos/nota.xml");
  // A reply of two notes of the same RPS key: each is matched by its own taker and value.
  const std::string duasNotas = fb::replaceAll(
      nota, "</CompNfse>", "</CompNfse>" + nfseprovedor::ConteudoDoElemento(fb::replaceAll(nota, "100.00", "90.00"), "ListaNfse"));
  struct Caso {
    const char* caso;
    std::string nota;
    std::vector<std::string> series;
  };
  for (const auto& k : std::vector<Caso>{
           {"tomador e valor da série B", nota, {"B"}},
           {"o valor da série C", fb::replaceAll(nota, "100.00", "90.00"), {"C"}},
           {"duas notas, cada uma com o seu", duasNotas, {"B", "C"}},
           {"nenhum log com esse valor", fb::replaceAll(nota, "100.00", "50.00"), {}},
           {"número com curinga", fb::replaceAll(nota, "<Numero>7</Numero>", "<Numero>*</Numero>"), {}},
           {"número com barra", fb::replaceAll(nota, "<Numero>7</Numero>", "<Numero>7/1</Numero>"), {}},
       }) {
    SCOPED_TRACE(k.caso);
    const std::string r = registro(k.nota);
    if (k.series.empty()) { EXPECT_NE(r.find("<Rps></Rps>"), std::string::npos) << r; }
    for (const std::string& serie : k.series)
      EXPECT_NE(r.find("<Serie>" + serie + "</Serie>"), std::string::npos) << serie << ": " << r;
  }
}

TEST_F(NFSeLexsomSim, TheCancellationsUsualFailures) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("501", ""); }, o);
}

}  // namespace nfselexsom
