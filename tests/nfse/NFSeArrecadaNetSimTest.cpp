// The "ArrecadaNet" collection against the stand-in over TLS (tests/nfse/provedores/ArrecadaNet/):
// its aliases and refusals (a TX2 of two RPS, file or text); one RPS generated, signed on its Id
// and issued synchronously under the lot kind, its pointer file keyed by document and number and
// the note printed with its RPS; the keys of a list; the query by the RPS number alone; the
// description kept escaped while replies are unescaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkArrecadaNetCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsearrecadanet {

using namespace fb::nfse;
using Parametros = std::vector<std::pair<std::string, std::string>>;

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kLote = "Padrão ArrecadaNet não aceita inclusão em lote.";

std::string tx2(const char* nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / nome).string(); }

// The message a request carries in its nfseDadosMsg.
std::string dados(const std::string& corpo) {
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"nfseDadosMsg\"]", msg);
  return msg;
}

class NFSeArrecadaNetSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ArrecadaNet", "ABRASF22"}, "TESTEARRECADANET");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // One RPS generated as GerarNfseEnvio from TX2 (file or text).
  std::string gerar(const std::string& arquivoOuTexto) {
    return executar("GerarXMLPorTX2", {{"ArquivoTX2", arquivoOuTexto}, {"Extras", "EnvioSincrono=true"}});
  }
};

TEST_F(NFSeArrecadaNetSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("ArrecadaNet")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = gerar(tx2("um-rps.tx2"));
  const std::string semId = fb::replaceAll(xml, " Id=\"", " Outro=\"");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, ""); }, "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", ""); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, kNaoSuportada},
      {"cancelamento", [&] { proxy.CancelarNota("7_ABC", ""); }, kNaoSuportada},
      {"cancelamento direto", [&] { executar("CancelarNFSe", {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}}); }, kNaoSuportada},
      {"TX2 de dois RPS", [&] { gerar(tx2("dois-rps.tx2")); }, kLote},
      {"TX2 de dois RPS em texto", [&] { gerar(fb::readFile(tx2("dois-rps.tx2"))); }, kLote},
      {"XML inválido", [&] { proxy.Assinar("<GerarNfseEnvio><Rps>", ""); }, "XML inválido"},
      {"RPS sem Id", [&] { proxy.Assinar(semId, ""); }, "Id do RPS (parâmetro IdRps) não foi localizado"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  // One RPS given as text is generated like a file's.
  EXPECT_NE(gerar(fb::readFile(tx2("um-rps.tx2"))).find("<GerarNfseEnvio"), std::string::npos);
}

TEST_F(NFSeArrecadaNetSim, IssuesOneSignedRpsUnderTheLotKindAndPrintsTheNoteWithIt) {
  const std::string xml = gerar(tx2("um-rps.tx2"));
  const std::string assinado = proxy.Assinar(xml, "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "rps.xml", assinado, {"InfDeclaracaoPrestacaoServico"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(assinado), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  // Signed already: returned as it is.
  EXPECT_EQ(proxy.Assinar(assinado, ""), assinado);

  const std::string emitida = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_NE(emitida.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos)
      << emitida << "\n" << requisicoes().back().resposta;
  EXPECT_EQ(requisicoes().back().raiz, "GerarNfseEnvio");
  golden("requisicoes/gerar_nfse.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  // One pointer file, keyed by the prestador's document and the RPS number.
  EXPECT_EQ(arquivosPonteiro(), std::set<std::string>{"11222333000181_3.txt"});

  // The note printed with its RPS, found through that pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", requisicoes().back().resposta}, {"RpsLogEnvio", ""}});
  EXPECT_NE(registro.find("SERVICO DE TESTE"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<InfNfse"), std::string::npos) << registro;

  // A reply without an NFS-e number writes no pointer file.
  std::filesystem::remove(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()) + "11222333000181_3.txt");
  cenario("[padrao]\nmensagem=ArrecadaNet/erro.xml\n");
  proxy.EnviarSincrono(assinado, "");
  EXPECT_TRUE(arquivosPonteiro().empty());
}

TEST_F(NFSeArrecadaNetSim, KeysOfASingleDeclarationHaveTwoPartsAndThoseOfAListFour) {
  auto* envio = dynamic_cast<arrecadanet::TqbkEnviarLoteRPSArrecadaNet*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  std::vector<std::string> chaves;
  envio->ObterChavesRps(gerar(tx2("um-rps.tx2")), chaves);
  EXPECT_EQ(chaves, std::vector<std::string>{"11222333000181_3"});
  const std::string lista = proxy.GerarXMLPorTX2(tx2("dois-rps.tx2"), "");
  envio->ObterChavesRps(lista, chaves);
  ASSERT_EQ(chaves.size(), 2u);
  for (const auto& chave : chaves) EXPECT_EQ(fb::split(chave, '_').size(), 4u) << chave;
  // A key element missing is named.
  EXPECT_EQ(capturar([&] {
              envio->ObterChavesRps(fb::replaceAll(fb::replaceAll(lista, "<Serie>", "<SerieX>"), "</Serie>", "</SerieX>"), chaves);
            }),
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Serie\"");
}

TEST_F(NFSeArrecadaNetSim, QueriesByTheRpsNumberAlone) {
  capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); });
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string pedido = dados(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<IdentificacaoRps><Numero>3</Numero></IdentificacaoRps>"), std::string::npos) << pedido;
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
}

TEST_F(NFSeArrecadaNetSim, TheDescriptionStaysEscapedWhileTheReplyIsUnescaped) {
  struct Caso {
    const char* caso;
    std::string entrada, esperado;
  };
  const std::vector<Caso> casos = {
      {"descrição com &amp; e &lt;",
       "<outputXML>&lt;Servico&gt;&lt;Discriminacao&gt;A &amp;amp; B &amp;lt; C&lt;/Discriminacao&gt;&lt;Codigo&gt;1&lt;/Codigo&gt;&lt;/Servico&gt;</outputXML>",
       "<Servico><Discriminacao>A &amp;amp; B &amp;lt; C</Discriminacao><Codigo>1</Codigo></Servico>"},
      {"sem descrição", "<outputXML>&lt;Servico&gt;&lt;Codigo&gt;1&lt;/Codigo&gt;&lt;/Servico&gt;</outputXML>",
       "<Servico><Codigo>1</Codigo></Servico>"},
      {"descrição sem fechamento", "<outputXML>&lt;Servico&gt;&lt;Discriminacao&gt;A&lt;/Servico&gt;</outputXML>",
       TqbkCustomNFSe::ExtrairConteudoXml("<outputXML>&lt;Servico&gt;&lt;Discriminacao&gt;A&lt;/Servico&gt;</outputXML>")},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", k.entrada}}), k.esperado);
  }
  // The synchronous reply: the note unescaped, its description as the reply escaped it.
  cenario("[padrao]\nmensagem=ArrecadaNet/nota-discriminacao.xml\n");
  const std::string r = proxy.EnviarSincrono(proxy.Assinar(gerar(tx2("um-rps.tx2")), ""), "");
  EXPECT_NE(r.find("<Discriminacao>PECAS &amp;amp; SERVICOS &amp;lt;2&amp;gt;</Discriminacao>"), std::string::npos) << r;
  EXPECT_NE(r.find("<InfNfse Id=\"N501\"><Numero>501</Numero>"), std::string::npos) << r;
}

TEST_F(NFSeArrecadaNetSim, TheUsualFailuresOfTheIssueAndTheQuery) {
  const std::string assinado = proxy.Assinar(gerar(tx2("um-rps.tx2")), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, o);
}

}  // namespace nfsearrecadanet
