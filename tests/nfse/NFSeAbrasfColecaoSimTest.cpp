// A city on the "ABRASF" collection end to end, against the stand-in's 1.00 services over HTTPS
// with the test CA's client certificate: the robot's road through the proxy front (TX2, signing,
// send, lot query, the two note queries, the PDF of the issued note, the cancellation, the
// received-notes query refused, the file updater), a provider that replaces the lot send, and the
// direct operations of the older cities. The cities, TX2 samples, scenarios and golden files are
// the base's fixtures in tests/nfse/bases/ABRASF/ (see NFSeBaseTeste.h).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstX.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAbrasfProxiesTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/report/PrintTools.h"

using namespace fb::nfse;
using namespace nfseabrasfproxies;
namespace nb = nfsebase;

namespace {

const char* const kBase = "ABRASF";

class NFSeAbrasfFimAFim : public NFSeAbrasfProxiesSim {
 protected:
  void SetUp() override {
    NFSeAbrasfProxiesSim::SetUp();
    // The home as the robot has it: the data files and the schema packages linked in NFS/.
    InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
    cidades = nb::LerCidades({kBase});
    locais(cidades.locais);
    const std::string servidores = nb::Servidores(cidades, sim->serversDir() / "nfseServidoresHom.ini");
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    c.SetDiretorioEsquemas((home / "NFS/Esquemas").string());
    c.SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEABRASF");
    c.SetRemoverAcentos(false);
    proxy.SetComponenteNFSe(&c);
  }

  // The golden file of the base, compared with the text normalised.
  void golden(const std::string& relativo, const std::string& texto, const std::vector<std::string>& variaveis = {}) {
    nb::CompararGolden(nb::Pasta(kBase) / relativo, nb::Normalizar(texto, variaveis), valores);
  }
  // The last request the stand-in received: schema-valid and equal to its golden file.
  void requisicao(const std::string& nome) {
    const std::string r = recebido();
    EXPECT_EQ(erroEsquema(r), "") << nome;
    golden("requisicoes/" + nome + ".xml", r);
  }

  nb::Cidades cidades;
  TqbkProxyNFSe proxy;
  // The values of the run named in the golden files.
  std::map<std::string, std::string> valores;
};

TEST_F(NFSeAbrasfFimAFim, TwoRpsFromTx2ThroughTheProxyToThePdfAndTheCancellation) {
  cenario(nb::Fixture(kBase, "cenarios/lote-em-processamento.ini"));

  // TX2 to the message: accents, "&" and "<" arrive as written.
  const std::string xml = proxy.GerarXMLPorTX2(nb::Fixture(kBase, "tx2/dois-rps.tx2"), "");
  std::vector<std::string> discriminacoes;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"Discriminacao\"]")) << xml;
  for (const fb::xml::Node& n : doc.GetNodeList()) discriminacoes.push_back(n.text());
  EXPECT_EQ(discriminacoes, (std::vector<std::string>{"Manutenção & reparo <urgente> – São João",
                                                       "Instalação elétrica \"trifásica\" & aterramento"}));
  golden("respostas/gerar-xml-tx2.xml", xml);

  // Signed: every RPS and the lot, each signature verified by xmlsec1.
  const std::string assinado = proxy.Assinar(xml, "");
  EXPECT_EQ(erroEsquema(assinado), "");
  verificarAssinaturas(assinado, 3, {"InfRps", "LoteRps"});
  golden("respostas/assinar.xml", assinado);

  // Sent: the protocol, and one pointer file per RPS naming the request log.
  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(protocolo.empty());
  ASSERT_NE(protocolo, "-1") << c.GetUltimoLogResposta();
  valores["PROTOCOLO"] = protocolo;
  requisicao("enviar");
  EXPECT_NE(recebido().find("Manutenção &amp; reparo &lt;urgente&gt; – São João"), std::string::npos);
  const std::string logEnvio = c.GetUltimoLogEnvio();
  std::vector<std::string> esperados;
  for (const char* rps : {"1", "2"}) {
    const std::string nome = fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, rps, "A1", "1") + ".txt";
    esperados.push_back(nome);
  }
  ASSERT_EQ(ponteiros(), esperados);
  valores["LOG_ENVIO"] = logEnvio;
  for (std::size_t i = 0; i < esperados.size(); ++i)
    golden("ponteiros/rps-" + std::to_string(i + 1) + ".txt", fb::readFile(home / "Ponteiros" / esperados[i]));

  // The lot query: twice "not processed" (without and with the header), then the notes.
  golden("respostas/consultar-lote-nao-processado.xml", proxy.ConsultarLote(protocolo, ""));
  requisicao("consultar-lote");
  golden("respostas/consultar-lote-nao-processado-cabecalho.xml", proxy.ConsultarLote(protocolo, "Cabecalho=true"));
  const std::string lote = proxy.ConsultarLote(protocolo, "");
  const std::vector<std::string> datas = {"DataEmissao", "CodigoVerificacao"};
  golden("respostas/consultar-lote.xml", lote, datas);
  golden("respostas/consultar-lote-cabecalho.xml", proxy.ConsultarLote(protocolo, "Cabecalho=true"), datas);
  const std::string numero = tag(lote, "Numero");
  ASSERT_EQ(numero, "1") << lote;

  // The note by its RPS and by its number.
  const std::string porRps = proxy.ConsultarNFSePorRPS("2", "A1", "1", "");
  EXPECT_EQ(tag(porRps, "Numero"), "2") << porRps;
  requisicao("consultar-nfse-por-rps");
  const std::string nota = proxy.ConsultarNota(numero, "");
  golden("respostas/consultar-nota.xml", nota, datas);
  requisicao("consultar-nfse");

  // The print register pairs the NFS-e with its RPS, found through the pointer file, and the PDF
  // shows both numbers.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  golden("registros/nota-1.xml", executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}}), datas);
  auto renderer = std::make_shared<fb::report::ReportRenderer>(home);
  renderer->SetLogger([](const std::string&) {});
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
  {
    TqbkNfsePrint impressao(c);
    impressao.CarregarXml(nota);
    const fs::path pdf = home / "nfse.pdf";
    impressao.ExportarDocumentoParaPDF("", "", pdf.string(), 1);
    const std::string texto = printtest::pdfText(pdf);
    EXPECT_NE(texto.find("Manutenção"), std::string::npos) << texto;
    EXPECT_NE(texto.find(numero + "\n\nCÓDIGO DE VERIFICAÇÃO"), std::string::npos) << texto;
    EXPECT_NE(texto.find("Nº 1 Série A1 Tipo 1"), std::string::npos) << texto;
  }
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);

  // The cancellation: the stand-in verifies its signature before it cancels.
  const std::string cancelamento = proxy.CancelarNota(numero + "_", "Cabecalho=true");
  EXPECT_EQ(tag(cancelamento, "Cancelada"), "true") << cancelamento;
  requisicao("cancelar");

  // No received-notes query for ABRASF 1.x: refused before anything is sent.
  const std::size_t antes = recebidos().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] {
              proxy.ConsultarNotasTomadas("TESTEABRASF", testpki::kCnpjEmpresa, "", "", "", "2024-01-01", "2024-01-31",
                                          "1", "");
            }),
            "Erro ao realizar a consulta de notas tomadas: Para o padrão ABRASF a consulta de notas tomadas não existe.");
  EXPECT_EQ(recebidos().size(), antes);
}

// The updater for a city on "ABRASF" that the file server's city file knows: its templates come
// down from the server, every archive checked against the server's digest list.
TEST_F(NFSeAbrasfFimAFim, TheFileUpdaterRefreshesTheCitysFilesFromTheFileServer) {
  for (const char* f : {"nfseLocais.ini", "nfseServidoresHom.ini", "nfseServidoresProd.ini"})
    fs::copy_file(sim->serversDir() / f, home / f, fs::copy_options::overwrite_existing);
  c.CarregarConfiguracoesCidade();
  c.SetCidade("SIMABRASFSP");
  c.SetEnderecoServidorArquivos(sim->baseUrl() + "/nfse-arquivos");
  ASSERT_NO_THROW(c.ExecutarComando("AtualizarArquivosNFSe"));
  const std::string pedidos = fb::readFile(tmp / "sim" / "log" / "requisicoes.log");
  EXPECT_NE(pedidos.find("GET /nfse-arquivos/Templates/SIMABRASFSP.zip -> 200"), std::string::npos) << pedidos;
  EXPECT_FALSE(fs::is_empty(home / "NFS/Templates/SIMABRASFSP")) << pedidos;
}

// A provider on the base that replaces only the lot send.
std::vector<std::string>& envios() {
  static std::vector<std::string> v;
  return v;
}
class EnviarLoteDoProvedor : public TqbkEnviarLoteRPSAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override {
    envios().push_back(ClassName());
    TqbkEnviarLoteRPSAbrasf::InternalExecute(aComponente);
  }
};
// Its lot query declares "Extras" (as a provider whose query carries credentials does) and keeps
// what it was given.
std::vector<std::string>& extrasConsultas() {
  static std::vector<std::string> v;
  return v;
}
class ConsultarLoteDoProvedor : public TqbkConsultarLoteRpsAbrasf {
 public:
  void RegisterParams() override {
    TqbkConsultarLoteRpsAbrasf::RegisterParams();
    Parametros().RegistrarParametro("Extras");
  }
  void InternalExecute(TqbkCustomNFSe* aComponente) override {
    extrasConsultas().push_back(Parametros().GetValue("Extras"));
    TqbkConsultarLoteRpsAbrasf::InternalExecute(aComponente);
  }
};
class ColecaoDoProvedor : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override {
    TqbkAbrasfCollection::RegisterItems();
    AdicionarLinhas({{"EnviarLoteRPS", Comando<EnviarLoteDoProvedor>(), true},
                     {"ConsultarLoteRPS", Comando<ConsultarLoteDoProvedor>(), true}});
  }
};

class NFSeAbrasfProvedor : public NFSeAbrasfFimAFim {
 protected:
  void SetUp() override {
    NFSeAbrasfFimAFim::SetUp();
    static std::once_flag feito;
    std::call_once(feito, [] { CollectionFactory().RegistrarColecao("TesteProvedorAbrasf", ClasseColecao<ColecaoDoProvedor>()); });
    locais(fb::replaceAll(cidades.locais, "[TESTEABRASF]\nCollectionName=ABRASF", "[TESTEABRASF]\nCollectionName=TesteProvedorAbrasf"));
    nfsetest::gravar(home / "NFS/Templates/TesteProvedorAbrasf/colecao.ini", "[Colecao]\nBase=ABRASF\n");
    envios().clear();
    extrasConsultas().clear();
  }
};

TEST_F(NFSeAbrasfProvedor, AProviderThatReplacesTheLotSendRunsItForTheDirectSendAndTheProxys) {

  EXPECT_FALSE(tag(enviar(lote("1", {1})), "Protocolo").empty());
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->ClassName(), "EnviarLoteDoProvedor");
  const std::string protocolo = proxy.Enviar(lote("2", {2}), "");
  EXPECT_NE(protocolo, "-1");
  EXPECT_EQ(envios(), (std::vector<std::string>{"EnviarLoteDoProvedor", "EnviarLoteDoProvedor"}));
  EXPECT_EQ(recebidos().size(), 2u);
}

// The lot-query proxy hands its Extras to a lot query that declares them, every run its own (an
// empty one too); the base's query, which declares none, runs as before.
TEST_F(NFSeAbrasfProvedor, TheLotQueryProxyHandsItsExtrasToALotQueryThatDeclaresThem) {
  const std::string protocolo = proxy.Enviar(lote("1", {1}), "");
  ASSERT_NE(protocolo, "-1");
  for (const std::string& extras : {std::string("Login=1;Senha=2;Cabecalho=true"), std::string()}) {
    proxy.ConsultarLote(protocolo, extras);
    ASSERT_FALSE(extrasConsultas().empty());
    EXPECT_EQ(extrasConsultas().back(), extras);
  }
  EXPECT_EQ(extrasConsultas().size(), 2u);
  ASSERT_EQ(recebidos().size(), 3u) << "the lot and its two queries";
  EXPECT_NE(recebidos().back().find("ConsultarLoteRpsEnvio"), std::string::npos);
}

TEST_F(NFSeAbrasfFimAFim, TheDirectOperationsServeTheOlderCitiesOnly) {
  c.SetCidade("ARACAJU");
  const std::string protocolo = tag(c.EnviarLoteRPS(lote("1", {1})), "Protocolo");
  ASSERT_FALSE(protocolo.empty()) << recebido();
  EXPECT_EQ(tag(c.ConsultarLoteRPS(protocolo), "Numero"), "1");
  const std::string cancelamento = c.CancelarNFSe("1", "9999901", "1");
  EXPECT_NE(cancelamento.find("Cancelamento"), std::string::npos) << cancelamento;
  EXPECT_EQ(recebidos().size(), 3u);

  c.SetCidade("TESTEABRASF");
  const std::string recusa =
      "O método utilizado não é compatível com TESTEABRASF. Favor utilizar o componente ProxyNFSe ou Comandos.";
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.EnviarLoteRPS(lote("2", {2})); }), recusa);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.ConsultarLoteRPS(protocolo); }), recusa);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.CancelarNFSe("1", "9999901", "1"); }), recusa);
  EXPECT_EQ(recebidos().size(), 3u);
}

}  // namespace
