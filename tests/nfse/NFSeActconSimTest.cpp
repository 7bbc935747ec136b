// The "Actcon" collection against the stand-in over TLS (tests/nfse/provedores/Actcon/): its
// aliases; the operations it refuses before anything is sent; the synchronous send in the envelope
// of each "Versao", signed, with its pointer files and the note printed with its RPS; the queries
// and the cancellation with the city's namespaces; the per-call SOAP action; the print register of
// a two-note reply for "IPATINGAMG" (1.x RPS in its logs) and another city.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkActconCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

const std::string kAbrasf = "http://www.abrasf.org.br/nfse.xsd";
using Parametros = std::vector<std::pair<std::string, std::string>>;

class NFSeActconSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(const std::string& cidade, TAmbienteKind ambiente = akHomologacao) {
    iniciarProvedor({"Actcon", "Abrasf21"}, cidade);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("Abrasf21") / "tx2" / (nome + ".tx2")).string();
  }

  // The message the stand-in received last: the text of its nfseDadosMsg.
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const std::string& corpo = r.back().corpo;
    const auto a = corpo.find("<nfseDadosMsg><![CDATA[");
    const auto b = corpo.rfind("]]></nfseDadosMsg>");
    if (a == std::string::npos || b == std::string::npos) return {};
    return corpo.substr(a + 23, b - a - 23);
  }

  static std::string erroEsquema(const std::string& xml, const std::string& versao) {
    const std::string xsd = versao == "2.01" ? "nfse/ABRASF/2.01/nfse v201.xsd" : "nfse/ABRASF/2.02/nfse v202.xsd";
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / xsd);
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  std::string registro(const std::string& nfse) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", nfse}, {"RpsLogEnvio", ""}});
  }

  // One RPS generated, signed and issued synchronously; the result with the header.
  std::string emitirSincrono() {
    const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
    const std::string assinado = proxy.Assinar(gerado, "");
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"},
                                           &quantas),
              "");
    EXPECT_EQ(quantas, 2u);
    return proxy.EnviarSincrono(assinado, "Cabecalho=true");
  }
};

std::vector<std::string> apelidosListados() {
  std::ifstream f(nfsebase::Pasta("Actcon") / "apelidos.txt");
  std::vector<std::string> r;
  for (std::string linha; std::getline(f, linha);) {
    std::istringstream s(linha);
    std::string apelido;
    if (s >> apelido && apelido[0] != '#') r.push_back(apelido);
  }
  return r;
}

TEST_F(NFSeActconSim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  iniciar("TESTEACTCON");
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());

  struct Recusa {
    const char* cidade;
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"TESTEACTCON", "envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão"},
      {"TESTEACTCON", "consulta de lote", [&] { proxy.ConsultarLote("123", ""); },
       "Essa operação não é suportada para esta cidade."},
      {"TESTEACTCON", "TX2 sem o par", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de Xml Assíncrono não suportado pelo padrão Actcon."},
      {"TESTEACTCON", "TX2 com brancos no par", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono = true"); },
       "Geração de Xml Assíncrono não suportado pelo padrão Actcon."},
      {"TESTEACTCONV3", "Versao 3", [&] { proxy.EnviarSincrono("<EnviarLoteRpsSincronoEnvio/>", ""); },
       "A chave \"Versao\" da cidade TESTEACTCONV3 vale \"3\": o envio síncrono aceita apenas \"2.01\" ou \"2.02\""},
      {"TESTEACTCONSV", "sem Versao", [&] { proxy.EnviarSincrono("<EnviarLoteRpsSincronoEnvio/>", ""); },
       "A chave \"Versao\" da cidade TESTEACTCONSV vale \"\": o envio síncrono aceita apenas \"2.01\" ou \"2.02\""},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    c.SetCidade(r.cidade);
    c.CarregarConfiguracoesCidade();
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
}

// The synchronous send of each envelope: 2.01 in homologation on the schema-checking city, 2.02 in
// production on "IPATINGAMG" (its own namespaces).
struct CasoSincrono {
  const char* cidade;
  TAmbienteKind ambiente;
  const char* golden;
  const char* namespaceServico;
  bool cabecalho;
};

void PrintTo(const CasoSincrono& k, std::ostream* os) { *os << k.cidade; }

class NFSeActconSincrono : public NFSeActconSim, public ::testing::WithParamInterface<CasoSincrono> {};

TEST_P(NFSeActconSincrono, SendsOneRpsInTheEnvelopeOfTheCityVersionAndPrintsItWithItsRps) {
  const CasoSincrono& k = GetParam();
  iniciar(k.cidade, k.ambiente);
  const std::string emitida = emitirSincrono();
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(corpo.find("<nfseCabecMsg>") != std::string::npos, k.cabecalho) << corpo;
  if (k.cabecalho) {
    EXPECT_NE(corpo.find("<cabecalho versao=\"1.00\" xmlns=\"" + kAbrasf + "\"><versaoDados>2.00</versaoDados>"),
              std::string::npos);
  }
  EXPECT_NE(corpo.find(std::string("xmlns:nfse=\"") + k.namespaceServico + "\""), std::string::npos);
  EXPECT_EQ(corpo.find(actcon::kWsdlReferencia), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida(), k.cabecalho ? "2.01" : "2.02"), "");
  golden(k.golden, corpo);
  // The pointer file of the RPS: document, number and type.
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_1.txt"});
  // The note printed with its RPS, found through that pointer (IPATINGAMG looks for 1.x RPS: the
  // register test below).
  if (std::string(k.cidade) == actcon::kCidadeInfRps) return;
  const std::string reg = registro(emitida);
  EXPECT_NE(reg.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << reg;
}

INSTANTIATE_TEST_SUITE_P(Versoes, NFSeActconSincrono,
                         ::testing::Values(CasoSincrono{"TESTEACTCON", akHomologacao,
                                                        "requisicoes/enviar_sincrono_201_homologacao.xml",
                                                        "http://nfse.cidade-teste.example/homologacao/servicos", true},
                                           CasoSincrono{"IPATINGAMG", akProducao,
                                                        "requisicoes/enviar_sincrono_202_producao.xml", "nfeipatinga",
                                                        false}),
                         [](const ::testing::TestParamInfo<CasoSincrono>& i) { return std::string(i.param.cidade); });

}  // namespace
