// The "METROPOLIS" collection against the stand-in (its test data in tests/nfse/provedores/METROPOLIS/):
// the ABRASF 2.x cancellation order signed inside the nfseDadosMsg of its template and put back in
// the template's form (CDATA or escaped text); log identifiers inside CDATA; pointer files of the
// lot inside nfseDadosMsg; the city's "not processed" message in the lot query; the refused note
// query; the received-notes query.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkMetropolisCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace mp = fb::nfse::metropolis;

namespace nfsemetropolis {

using nfseprovedor::Parametros;

// The cancellation template of a city whose order is escaped text, with a "%" in its header.
const char* const kCancelamentoEscapado =
    "<end:CancelarNfse xmlns:end=\"http://endpoint.nfse.ws.webservicenfse.edza.com.br/\">\n"
    "  <nfseCabecMsg>taxa de 5%% &lt;versao&gt;1.00&lt;/versao&gt;</nfseCabecMsg>\n"
    "  <nfseDadosMsg>&lt;CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"&gt;&lt;Pedido&gt;"
    "&lt;InfPedidoCancelamento id=\"%s\"&gt;&lt;IdentificacaoNfse&gt;&lt;Numero&gt;%s&lt;/Numero&gt;"
    "%s&lt;InscricaoMunicipal&gt;%s&lt;/InscricaoMunicipal&gt;"
    "&lt;CodigoMunicipio&gt;%s&lt;/CodigoMunicipio&gt;&lt;/IdentificacaoNfse&gt;"
    "&lt;CodigoCancelamento&gt;%s&lt;/CodigoCancelamento&gt;&lt;/InfPedidoCancelamento&gt;&lt;/Pedido&gt;"
    "&lt;/CancelarNfseEnvio&gt;</nfseDadosMsg>\n"
    "</end:CancelarNfse>\n";

class NFSeMetropolis : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"METROPOLIS"}, "TESTEMETROPOLIS");
    c.CarregarConfiguracoesCidade();
  }
  fs::path pastaCidade() { return home / "NFS/Templates/TESTEMETROPOLIS"; }
  std::string cancelar(const std::string& codigo, const std::string& ibge = "") {
    return executar("CancelarNFSe", {{"NumeroNFSe", "31"}, {"CodigoMunicipioIBGE", ibge}, {"CodigoCancelamento", codigo}});
  }
};

TEST_F(NFSeMetropolis, RegistersItsRowsAndRefusesTheNoteQueryBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("METROPOLIS")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "&#xd;");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("1", ""); }), "Essa operação não é suportada para esta cidade.");
  EXPECT_TRUE(requisicoes().empty());
}

// The order is signed inside nfseDadosMsg and put back as the template held it: as CDATA by the
// shipped template, as escaped text by a city's own (whose "%" elsewhere is sent as it is).
TEST_F(NFSeMetropolis, TheCancellationOrderIsSignedInsideNfseDadosMsgInTheTemplatesForm) {
  struct Caso {
    const char* golden;
    bool escapado;
  };
  for (const Caso& k : {Caso{"requisicoes/cancelar-cdata.xml", false}, Caso{"requisicoes/cancelar-escapado.xml", true}}) {
    SCOPED_TRACE(k.golden);
    if (k.escapado) {
      fs::create_directories(pastaCidade());
      nfsetest::gravar(pastaCidade() / "CancelarNfse.xml", kCancelamentoEscapado);
      nfsetest::gravar(pastaCidade() / "Cnpj.xml", "&lt;Cnpj&gt;%s&lt;/Cnpj&gt;");
    }
    const std::string resposta = cancelar("0");
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S02"))) << resposta;
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S03"))) << resposta;
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
    EXPECT_NE(corpo.find(k.escapado ? "<nfseDadosMsg>&lt;CancelarNfseEnvio" : "<nfseDadosMsg><![CDATA[<CancelarNfseEnvio"),
              std::string::npos)
        << corpo;
    if (k.escapado) { EXPECT_NE(corpo.find("<nfseCabecMsg>taxa de 5% &lt;versao&gt;"), std::string::npos) << corpo; }
    EXPECT_NE(corpo.find("<end:CancelarNfse xmlns:end="), std::string::npos) << corpo;

    const std::string pedido = mp::TextoNfseDadosMsg(corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", pedido, {"InfPedidoCancelamento"}, &assinaturas, "id"), "");
    EXPECT_EQ(assinaturas, 1u);
    EXPECT_NE(pedido.find("<CodigoMunicipio>9999963</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>2<"),
              std::string::npos)
        << pedido;
    EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(pedido), {"nfse-provedores/METROPOLIS/1.00/nfse.xsd"}),
              "");
    golden(k.golden, corpo);
  }
  // A code given and a municipality given go as they are.
  cancelar("1", "3550308");
  const std::string pedido = mp::TextoNfseDadosMsg(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<CodigoMunicipio>3550308</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>1<"),
            std::string::npos)
      << pedido;
}

// A cancellation template without nfseDadosMsg is refused, naming it, before anything is logged or
// sent.
TEST_F(NFSeMetropolis, ACancellationTemplateWithoutNfseDadosMsgIsRefused) {
  fs::create_directories(pastaCidade());
  nfsetest::gravar(pastaCidade() / "CancelarNfse.xml",
                   "<CancelarNfseEnvio><InfPedidoCancelamento id=\"%s\"><Numero>%s</Numero>%s%s%s%s"
                   "</InfPedidoCancelamento></CancelarNfseEnvio>");
  EXPECT_EQ(capturar([&] { cancelar("1"); }),
            "O modelo \"CancelarNfse.xml\" não tem o elemento nfseDadosMsg com o pedido de cancelamento.");
  EXPECT_TRUE(requisicoes().empty());
  bool registrado = false;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(home / "Log", ec))
    registrado = registrado || e.path().filename().string().find("cancelar_nfse_") != std::string::npos;
  EXPECT_FALSE(registrado) << "no request log";
}

// Log identifiers are read with the CDATA markers removed.
TEST_F(NFSeMetropolis, LogIdentifiersAreReadInsideCData) {
  const auto comando = [&](const char* alias) { return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias)); };
  const auto dados = [](const std::string& m) { return "<a><nfseDadosMsg><![CDATA[" + m + "]]></nfseDadosMsg></a>"; };
  struct Caso {
    const char* alias;
    std::string requisicao;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"EnviarLoteRPS", dados("<EnviarLoteRpsEnvio><LoteRps><NumeroLote>77</NumeroLote><Numero>5</Numero></LoteRps></EnviarLoteRpsEnvio>"), "77"},
      {"EnviarLoteRPS", dados("<GerarNfseEnvio><Rps><Numero>5</Numero></Rps></GerarNfseEnvio>"), "5"},
      {"EnviarLoteRPS", dados("<EnviarLoteRpsEnvio/>"), ""},
      {"ConsultarNFSePorRPS", dados("<ConsultarNfseRpsEnvio><IdentificacaoRps><Numero>12</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps></ConsultarNfseRpsEnvio>"), "12-A1-1"},
      {"ConsultarNFSePorRPS", dados("<ConsultarNfseRpsEnvio/>"), ""},
      {"ConsultarLoteRPS", dados("<ConsultarLoteRpsEnvio><Protocolo>P-9</Protocolo></ConsultarLoteRpsEnvio>"), "P-9"},
      {"CancelarNFSe", dados("<CancelarNfseEnvio><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>31</Numero></IdentificacaoNfse></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>"), "31"},
      {"CancelarNFSe", "<a><Numero>31</Numero></a>", ""},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.alias) + " " + k.requisicao);
    auto* cmd = comando(k.alias);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->ObterIdentificadorEnvio(k.requisicao), k.esperado);
  }
}

// A lot sent inside nfseDadosMsg leaves the pointer files of its RPS.
TEST_F(NFSeMetropolis, TheLotInsideNfseDadosMsgLeavesThePointerFilesOfItsRps) {
  const std::string lote = proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), "");
  cenario("[servico:EnviarLoteRpsEnvio]\nmensagem=METROPOLIS/protocolo.xml\n");
  EXPECT_EQ(proxy.Enviar(lote, ""), "PROT-METROPOLIS-1");
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<nfseDadosMsg><![CDATA[<EnviarLoteRpsEnvio"), std::string::npos) << corpo;
  const std::string cnpj = testpki::kCnpjEmpresa;
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{fb::engine::ChavePonteiroRps(cnpj, "1", "A1", "1") + ".txt",
                                                       fb::engine::ChavePonteiroRps(cnpj, "2", "A1", "1") + ".txt"}));
}

TEST_F(NFSeMetropolis, TheLotQueryTellsTheNotProcessedMessageAsALotStillBeingProcessed) {
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"lote-nao-processado.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-erro.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
  };
  for (const auto& [arquivo, cabecalho] : casos) {
    SCOPED_TRACE(arquivo);
    cenario(std::string("[padrao]\nmensagem=METROPOLIS/") + arquivo + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(cabecalho), std::string::npos) << r;
  }
}

// The received-notes query is the note query the city published (ConsultarNfseEnvio in nfseDadosMsg,
// filtered by period and taker), which the stand-in checks against the published schema.
TEST_F(NFSeMetropolis, QueriesTheReceivedNotesWithThePublishedNoteQuery) {
  const std::string resposta = proxy.ConsultarNotasTomadas("TESTEMETROPOLIS", "98765432000198", "", testpki::kCnpjEmpresa,
                                                           "12345", "01/02/2026", "28/02/2026", "1", "");
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().raiz, "ConsultarNfseEnvio");
  EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S01"))) << resposta;
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

TEST_F(NFSeMetropolis, TheUsualFailuresOfTheCancellation) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return cancelar("1"); }, o);
}

}  // namespace nfsemetropolis
