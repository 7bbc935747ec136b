// The "JoinvilleSC" collection against the stand-in over TLS (tests/nfse/provedores/JoinvilleSC/):
// what it refuses, the lot signed with the city's address of each environment, the lot-query
// summary, the character repair, and the print register that finds each note's own RPS in the
// request log given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/PublishedSchemas.h"

using namespace fb::nfse;

namespace {

const std::string kHomologacao = "http://nfse-homologacao.joinville.example/ws";
const std::string kProducao = "https://nfemws.joinville.sc.gov.br/NotaFiscal/Servicos.asmx";

class NFSeJoinvilleSCSim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("JoinvilleSC", "TESTEJOINVILLESC");
  }

  // A lot of one RPS whose description names the homologation address.
  std::string loteComEndereco() {
    const std::string tx2 =
        fb::replaceAll(fb::readFile(FamiliaSim::tx2("um-rps")), "SERVICO DE TESTE", "SERVICO VER " + kHomologacao + "/nota");
    return proxy.GerarXMLPorTX2(tx2, "");
  }

  // A request log of RPS of the numbers given (series "A", type "1").
  static std::string logRps(const std::vector<std::string>& numeros) {
    std::string lista;
    for (const auto& n : numeros)
      lista += "<Rps><InfDeclaracaoPrestacaoServico Id=\"rps" + n + "\"><Rps><IdentificacaoRps><Numero>" + n +
               "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps>";
    return "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps><ListaRps>" + lista +
           "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  }

  // The message the last request carried, as the operation of Joinville's service stands for it
  // (its parts that wrap the signed lot, signature and order taken back).
  std::string mensagemNoCorpo() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const fb::xml::Document envelope = fb::xml::Document::parse(r.back().corpo);
    const fb::xml::Node corpo = envelope.root().childElement("Body");
    if (!corpo || corpo.childElements().empty()) return {};
    // The operation element alone, without the envelope's declarations, as the message was signed.
    const fb::xml::Document operacao = fb::xml::Document::parse(corpo.childElements().front().xml());
    return authsim::unwrappedMessage(operacao.root()).root().xml();
  }

  // The first error of the schema Joinville published (2.04, no namespace) for the message.
  static std::string erroEsquemaPublicado(const std::string& xml) {
    auto esquema = fb::xml::SchemaCache::instance().get(std::filesystem::path(FISCO_SCHEMAS_DIR) /
                                                        "nfse-provedores/JoinvilleSC/2.04/nfse_v2_04.xsd");
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  std::string registro(const std::string& notas, const std::string& log) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", log}});
  }
};

TEST_F(NFSeJoinvilleSCSim, RefusesTheSynchronousRoadAndTheNoteQueryBeforeSendingAnything) {
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "Cabecalho=true;EnvioSincrono=TRUE"); }),
            "Geração de Xml Assíncrono não suportado para Joinville - SC, utilize o modo Síncrono.");
  // Blanks around "=" are no such text: the lot is generated.
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono = true"); }), "");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<GerarNfseEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para o padrão Joinville - SC");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("1", ""); }), "Consulta de NFSe não disponível para Jonville - SC.");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\n");
  // An escaped ampersand stays escaped once, a bare one is escaped.
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<a>A &amp; B & C</a>"}}), "<a>A &amp; B &amp; C</a>");
}

// The lot signed in each environment: the production address only in production; an http
// production address refused.
TEST_F(NFSeJoinvilleSCSim, SignsTheLotWithTheAddressOfItsEnvironmentAndSendsIt) {
  struct Caso {
    TAmbienteKind ambiente;
    const char* golden;
    std::string endereco;
  };
  for (const Caso& k : std::vector<Caso>{{akHomologacao, "requisicoes/enviar_lote_homologacao.xml", kHomologacao},
                                         {akProducao, "requisicoes/enviar_lote_producao.xml", kProducao}}) {
    SCOPED_TRACE(k.golden);
    c.SetAmbiente(k.ambiente);
    cidade("TESTEJOINVILLESC");
    const std::string lote = proxy.Assinar(loteComEndereco(), "");
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", lote, {"InfDeclaracaoPrestacaoServico", "LoteRps"}, &quantas),
              "");
    EXPECT_EQ(quantas, 2u);
    EXPECT_NE(lote.find(k.endereco + "/nota"), std::string::npos);
    const std::string protocolo = proxy.Enviar(lote, "");
    ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
    EXPECT_EQ(erroEsquemaPublicado(mensagemNoCorpo()), "");
    EXPECT_EQ(requisicoes().back().acao, "https://nfemws.joinville.sc.gov.br/EnviarLoteRpsEnvio");
    golden(k.golden, requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  }
  cidade("TESTEJOINVILLESCHTTP");
  const std::string gerado = loteComEndereco();
  EXPECT_EQ(capturar([&] { proxy.Assinar(gerado, ""); }),
            "O endereço EnderecoWebServiceProducao da cidade TESTEJOINVILLESCHTTP não é https: http://nfemws.joinville.sc.gov.br/NotaFiscal/Servicos.asmx");

  c.SetAmbiente(akHomologacao);
  cidade("TESTEJOINVILLESC");
  const std::string lote = proxy.Assinar(loteComEndereco(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);

  executar("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "0"}});
  const std::string pedido = mensagemNoCorpo();
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(erroEsquemaPublicado(pedido), "");
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}), "") << pedido;
  EXPECT_EQ(requisicoes().back().acao, "https://nfemws.joinville.sc.gov.br/CancelarNfseEnvio");
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
}

TEST_F(NFSeJoinvilleSCSim, SummarisesTheLotQueryByItsTwoErrorLists) {
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  };
  for (const Caso& k : std::vector<Caso>{{"lote-a999.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2"},
                                         {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"},
                                         {"lote-erro-lote.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"},
                                         {"lote-vazio.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=JoinvilleSC/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123", "Cabecalho=true");
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header>") + k.cabecalho, 0), 0u) << r;
    EXPECT_EQ(requisicoes().back().acao, "https://nfemws.joinville.sc.gov.br/ConsultarLoteRpsEnvio");
  }
}

// Each note of a reply beside its own RPS of the log (doubled CompNfse wrappers read as single);
// a note without RPS identification takes the RPS of a one-RPS log; no match, an empty Rps.
TEST_F(NFSeJoinvilleSCSim, PrintsEachNoteWithItsOwnRpsOfTheLog) {
  const std::string notas = fb::readFile(nfsebase::Pasta("JoinvilleSC") / "retornos" / "duas-notas-dobradas.xml");
  const std::string reg = registro(notas, logRps({"2", "1"}));
  const auto r1 = reg.find("Id=\"rps1\""), n1 = reg.find("<Numero>101</Numero>");
  const auto r2 = reg.find("Id=\"rps2\""), n2 = reg.find("<Numero>102</Numero>");
  ASSERT_NE(r1, std::string::npos) << reg;
  ASSERT_NE(r2, std::string::npos) << reg;
  EXPECT_LT(r1, n1);
  EXPECT_LT(n1, r2);
  EXPECT_LT(r2, n2);

  const std::string semIdentificacao =
      registro(fb::replaceAll(notas, "<IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>", ""),
               logRps({"7"}));
  EXPECT_EQ(fb::engine::CountOccurrences("Id=\"rps7\"", semIdentificacao), 1) << semIdentificacao;
  const std::string semPar = registro(notas, logRps({"9"}));
  EXPECT_EQ(fb::engine::CountOccurrences("<Rps>\n</Rps>", semPar), 2) << semPar;
}

}  // namespace
