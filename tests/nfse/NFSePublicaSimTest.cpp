// The "PUBLICA" collection against the stand-in (its test data in tests/nfse/provedores/PUBLICA/):
// the four queries signed on Prestador and the cancellation signed on its order, each inside the
// operation's outer template; the cancellation's reason and the proxy's defaults; the situation
// reply and the print link read out of CDATA; the synchronous send's template; the received-notes
// query.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkPublicaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace pb = fb::nfse::publica;

namespace nfsepublica {

using nfseprovedor::Parametros;

// The message a request carried in the CDATA of its XML element.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "XML"); }

class NFSePublica : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"PUBLICA"}, "TESTEPUBLICA");
    c.CarregarConfiguracoesCidade();
    c.SetRemoverAcentos(false);
  }

  // The last request the stand-in received: its message, with every signature verified on "id".
  std::string ultimaMensagem(const std::vector<std::string>& elementos, const std::string& raizEsperada) {
    const auto rs = requisicoes();
    if (rs.empty()) {
      ADD_FAILURE() << "nada recebido";
      return {};
    }
    EXPECT_EQ(rs.back().raiz, raizEsperada);
    const std::string m = mensagem(rs.back().corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, elementos, &assinaturas, "id"), "");
    EXPECT_EQ(assinaturas, 1u) << m;
    return m;
  }

  std::string cancelar(const std::string& motivo) {
    return executar("CancelarNFSe", {{"NumeroNFSe", "77"},
                                     {"CodigoMunicipioIBGE", ""},
                                     {"CodigoCancelamento", "C001"},
                                     {"MotivoCancelamento", motivo}});
  }
};

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("PUBLICA")); }

TEST_F(NFSePublica, RegistersTheAbrasfAliasesAndItsOwnRows) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "\r\n");
}

// Each query's message is signed on its Prestador ("P1" on "id") and goes, whole, in the CDATA of
// its operation's outer template; the NFS-e query (the range query) carries the number in both
// positions of its Faixa.
TEST_F(NFSePublica, EachQueryIsSignedOnPrestadorInsideItsOuterTemplate) {
  struct Caso {
    const char* golden;
    const char* raiz;
    std::function<void()> executar;
  };
  const std::vector<Caso> casos = {
      {"requisicoes/consultar-situacao-lote.xml", "ConsultarSituacaoLoteRpsEnvio",
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "PROT-1"}}); }},
      {"requisicoes/consultar-lote.xml", "ConsultarLoteRpsEnvio",
       [&] { executar("ConsultarLoteRPS", {{"Protocolo", "PROT-1"}}); }},
      {"requisicoes/consultar-nfse-por-rps.xml", "ConsultarNfseRpsEnvio",
       [&] { executar("ConsultarNFSePorRPS", {{"NumeroRPS", "12"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}); }},
      {"requisicoes/consultar-nfse.xml", "ConsultarNfseFaixaEnvio",
       [&] { executar("ConsultarNFSe", {{"NumeroNFSe", "345"}}); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.raiz);
    k.executar();
    const std::string m = ultimaMensagem({"Prestador"}, k.raiz);
    EXPECT_NE(m.find("<Prestador id=\"P1\"><Cnpj>" + std::string(testpki::kCnpjEmpresa) + "</Cnpj>"),
              std::string::npos)
        << m;
    golden(k.golden, requisicoes().back().corpo);
  }
  const std::string nfse = mensagem(requisicoes().back().corpo);
  EXPECT_NE(nfse.find("<NumeroNfseInicial>000000000000345</NumeroNfseInicial><NumeroNfseFinal>000000000000345</NumeroNfseFinal>"),
            std::string::npos)
      << nfse;
}

// The city's schema takes a note number of exactly 15 digits: the range query and the cancelled
// order carry a shorter one padded with zeros on the left (the stand-in's check of the published
// schema takes them); one of more digits, or no number at all, is refused before anything is sent.
TEST_F(NFSePublica, TheNoteNumberGoesWithTheFifteenDigitsOfThePublishedSchema) {
  struct Caso {
    const char* nome;
    std::function<std::string(const std::string&)> executar;
    std::vector<std::string> lugares;
  };
  const std::vector<Caso> casos = {
      {"consulta", [&](const std::string& n) { return executar("ConsultarNFSe", {{"NumeroNFSe", n}}); },
       {"NumeroNfseInicial", "NumeroNfseFinal"}},
      {"cancelamento",
       [&](const std::string& n) { return executar("CancelarNFSe", {{"NumeroNFSe", n}, {"CodigoCancelamento", "C001"}}); },
       {"Numero"}},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    for (const auto& [dado, enviado] : std::vector<std::pair<std::string, std::string>>{
             {" 77 ", "000000000000077"}, {"123456789012345", "123456789012345"}}) {
      const std::string resposta = k.executar(dado);
      EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S01"))) << resposta;
      const std::string m = mensagem(requisicoes().back().corpo);
      for (const auto& lugar : k.lugares)
        EXPECT_NE(m.find("<" + lugar + ">" + enviado + "</" + lugar + ">"), std::string::npos) << lugar << "\n" << m;
    }
    const std::size_t antes = requisicoes().size();
    for (const std::string dado : {"1234567890123456", "7A", "-7"})
      EXPECT_EQ(capturar([&] { k.executar(dado); }), fb::formatMessage(pb::kNumeroNfseInvalido, dado));
    for (const std::string dado : {"", "  "})
      EXPECT_EQ(capturar([&] { k.executar(dado); }), "Parâmetro \"NumeroNFSe\" não possui valor");
    EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
  }
}

// The reason: a fixed text when none or only blanks are given, a given one untrimmed, its markup
// escaped once so that it stays the text of the signed order.
TEST_F(NFSePublica, TheCancellationReasonIsSignedInsideTheOrder) {
  struct Caso {
    std::string motivo;
    std::string esperado;
  };
  const std::string fixo = std::string("<MotivoCancelamento>") + pb::kMotivoCancelamentoPadrao + "</MotivoCancelamento>";
  const std::vector<Caso> casos = {
      {"", fixo},
      {"   ", fixo},
      {"  Erro de digitação  ", "<MotivoCancelamento>  Erro de digitação  </MotivoCancelamento>"},
      {"Valor & serviço <errado></MotivoCancelamento><CodigoCancelamento>9",
       "<MotivoCancelamento>Valor &amp; serviço &lt;errado&gt;&lt;/MotivoCancelamento&gt;&lt;CodigoCancelamento&gt;9"
       "</MotivoCancelamento>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.motivo);
    const std::string resposta = cancelar(k.motivo);
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S02"))) << resposta;
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S03"))) << resposta;
    const std::string m = ultimaMensagem({"InfPedidoCancelamento"}, "CancelarNfseEnvio");
    EXPECT_NE(m.find(k.esperado + "</InfPedidoCancelamento>"), std::string::npos) << m;
    EXPECT_EQ(m.find("<CodigoCancelamento>"), m.rfind("<CodigoCancelamento>")) << m;
  }
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);
}

// The proxy: "C001" and the city's IBGE code when the Extras give none; the Extras' values otherwise.
TEST_F(NFSePublica, TheCancellationProxyFillsItsDefaultsFromEmptyExtras) {
  struct Caso {
    std::string extras;
    std::vector<std::string> trechos;
  };
  const std::vector<Caso> casos = {
      {"", {"<Numero>000000000000088</Numero>", "<CodigoMunicipio>9999961</CodigoMunicipio>",
            "<CodigoCancelamento>C001</CodigoCancelamento>", pb::kMotivoCancelamentoPadrao}},
      {"CodigoCancelamento= ;CodigoMunicipioIBGE=", {"<CodigoMunicipio>9999961</CodigoMunicipio>",
                                                     "<CodigoCancelamento>C001</CodigoCancelamento>"}},
      {"CodigoCancelamento=C002;CodigoMunicipioIBGE=3550308;MotivoCancelamento=Duplicada",
       {"<CodigoMunicipio>3550308</CodigoMunicipio>", "<CodigoCancelamento>C002</CodigoCancelamento>",
        "<MotivoCancelamento>Duplicada</MotivoCancelamento>"}},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.extras);
    proxy.CancelarNota("88_1", k.extras);
    const std::string m = ultimaMensagem({"InfPedidoCancelamento"}, "CancelarNfseEnvio");
    for (const auto& t : k.trechos) EXPECT_NE(m.find(t), std::string::npos) << t << "\n" << m;
  }
}

// The situation reply and the print link are read out of CDATA.
TEST_F(NFSePublica, ReadsTheSituationAndTheLinkOutOfCData) {
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=PUBLICA/situacao.xml\n");
  const std::string situacao = executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "PROT-1"}});
  EXPECT_EQ(fb::trim(situacao).substr(0, 39), "<ConsultarSituacaoLoteRpsResposta xmlns") << situacao;
  EXPECT_NE(situacao.find("<Situacao>4</Situacao>"), std::string::npos) << situacao;

  const std::string link = "https://nfse.publica.example/visualizar?n=345&c=AB12";
  const std::string nota = "<CompNfse><Nfse><InfNfse><Numero>345</Numero><LinkVisualizacaoNfse>" +
                           fb::engine::EscaparXml(link) + "</LinkVisualizacaoNfse></InfNfse></Nfse></CompNfse>";
  for (const std::string& xml : {nota, "<Resposta><![CDATA[" + nota + "]]></Resposta>"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", xml}}), link);
  }
}

// The synchronous send wraps the lot in "GerarNfse.xml".
// The lot from the TX2 carries the layout's "id", signed on it; the stand-in, which verifies on
// "id", accepts it.
TEST_F(NFSePublica, TheSynchronousSendGoesInItsOwnTemplate) {
  const std::string gerado = proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), "");
  EXPECT_EQ(gerado.find(" Id=\""), std::string::npos) << gerado;
  const std::string lote = proxy.Assinar(gerado, "");
  const std::string r = proxy.EnviarSincrono(lote, "");
  const auto rs = requisicoes();
  ASSERT_FALSE(rs.empty());
  EXPECT_FALSE(fb::startsWith(r, "-1")) << r << "\n" << rs.back().resposta;
  // The operation in the service namespace of the city's servers file (the stand-in's SimSoapURI).
  EXPECT_NE(rs.back().corpo.find("<GerarNfseRequest xmlns=\"http://ws.publica.example/nfse\"><XML><![CDATA["),
            std::string::npos)
      << rs.back().corpo;
  EXPECT_EQ(rs.back().raiz, "EnviarLoteRpsEnvio");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", mensagem(rs.back().corpo), {"LoteRps", "InfRps"}, &assinaturas,
                                         "id"),
            "");
  EXPECT_EQ(assinaturas, 3u);

  // Nothing published gives that namespace: a city whose servers file names none is told so, and
  // nothing is sent.
  chaveServidores(c.GetAmbiente(), "TESTEPUBLICA", "SoapURI", "");
  const std::size_t antes = requisicoes().size();
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote, ""); }) + capturar([&] { executar("ConsultarNFSe", {{"NumeroNFSe", "345"}}); }),
            std::string(kMensagemSoapURICidade) + kMensagemSoapURICidade);
  EXPECT_EQ(requisicoes().size(), antes);
}

TEST_F(NFSePublica, TheUsualFailuresOfAQuery) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return executar("ConsultarNFSe", {{"NumeroNFSe", "345"}}); }, o);
}

// The received-notes query is the published ConsultaNfseRecebidaEnvio: ConsultaNfseRecebida (the
// taker's identification, the notes' date), signed on its "id", and the signature after it. The
// stand-in checks it against the published schema and answers with the taker's notes.
TEST_F(NFSePublica, QueriesTheReceivedNotesInThePublishedForm) {
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), "");
  ASSERT_FALSE(fb::startsWith(proxy.EnviarSincrono(lote, ""), "-1"));
  proxy.ConsultarNotasTomadas("TESTEPUBLICA", "98765432000198", "", testpki::kCnpjEmpresa, "12345", "01/02/2026", "",
                              "1", "");
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().raiz, "ConsultaNfseRecebidaEnvio");
  const std::string m = mensagem(r.back().corpo);
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(m), {"nfse-provedores/PUBLICA/publicado/schema_nfse_v03.xsd"}),
            "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "tomadas.xml", m, {"ConsultaNfseRecebida"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 1u);
  // The stand-in took it: its answer lists the notes issued to the taker, not a refusal.
  const auto respostas = authsim::messagesIn(r.back().resposta, "ConsultaNfseRecebidaResposta");
  ASSERT_EQ(respostas.size(), 1u) << r.back().resposta;
  EXPECT_TRUE(respostas.front().root().childElement("ListaNfse")) << r.back().resposta;
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

}  // namespace nfsepublica
