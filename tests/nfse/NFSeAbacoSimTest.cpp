// The "ABACO" collection against the stand-in (its test data in tests/nfse/provedores/ABACO/): the
// robot's road to the send and both kinds of pointer files; every request in its wrapper, signed
// and checked by the schema ABACO published; the city's keys (cancellation code, cancellation refused, the
// situation asked first); the print register by CNPJ, number and series.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkAbacoCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeMensagemEnvTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

// Sends lots, queries and cancellations through the proxy and checks each request after taking it
// out of its wrapper, as signatures and schema apply to the inner message. Much of the work, such
// as making the robot's lot or reading the RPS of the register, is done by the base fixture, which
// is given this provider's city and Id attribute. The configuration of the city decides the
// outcome in many cases, so tests change the city or its servers file midway. Order matters where
// a later step uses an earlier one's result: the protocol of the send, or the pointer files it
// writes.
const char* const kPasta = "ABACO";
using nfseprovedor::Parametros;

// The message a request carried: its Nfsedadosmsg's element, or its text when escaped.
std::string mensagem(const std::string& corpo) { return abaco::ExtrairNfsedadosmsgAbaco(corpo); }

// Takes the first child element of the wrapper as a message of its own, which is what the
// signature and schema checks need. A wrapper without child elements gives an empty string.
std::string interior(const std::string& corpo) {
  const fb::xml::Document doc = fb::xml::Document::parse(mensagem(corpo));
  const auto filhos = doc.root().childElements();
  return filhos.empty() ? std::string() : filhos.front().xml();
}

// An empty result means the XML is valid; otherwise the text returned tells what the schema
// rejected, which is why tests compare it with "".
std::string erroEsquema(const std::string& xml) {
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse-provedores/ABACO/V2/nfse_v2010.xsd");
}

class NFSeAbaco : public nfseenv::MensagemEnvSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTEABACO");
    // XML attribute names are case-sensitive and this provider's signed elements carry "id" in
    // lower case. The signature checks receive this name to find what each reference points to.
    atributoId = "id";
  }
  // The ABRASF pointer files and ABACO's three-part ones of the RPS numbers given (series "A1").
  static std::set<std::string> ponteirosAbaco(const std::vector<std::string>& aNumeros) {
    // Each RPS gives two names: one key with the type "1" as its fourth part and one without it.
    // Numbers "1" and "2" therefore expect four files.
    const std::string cnpj = testpki::kCnpjEmpresa;
    std::set<std::string> r;
    for (const std::string& n : aNumeros) {
      r.insert(fb::engine::ChavePonteiroRps(cnpj, n, "A1", "1") + ".txt");
      r.insert(fb::engine::ChavePonteiro(abaco::PartesChaveAbaco(cnpj, n, "A1")) + ".txt");
    }
    return r;
  }
};

TEST_F(NFSeAbaco, TheRobotsLotIsSentPointedToInBothFormsAndPrintedWithItsRps) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#BR#");
  const std::string assinado = loteDoRobo();
  std::string lote;
  // The lot number is read from the signed XML, not assumed, because the name of the send's log is
  // checked against it below.
  LerValorXPath(assinado, "//*[local-name()=\"NumeroLote\"]", lote);
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas, atributoId), "");
  // One signature for each of the two InfRps and one for the LoteRps.
  EXPECT_EQ(assinaturas, 3u);
  EXPECT_EQ(erroEsquema(assinado), "");

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");
  // The path is kept now because the log is used again below as RpsLogEnvio, after other commands
  // have run.
  const std::string log = c.GetUltimoLogEnvio();
  EXPECT_NE(log.find("_" + lote + "_enviar_lote_rps_envio"), std::string::npos) << log;
  EXPECT_EQ(arquivosPonteiro(), ponteirosAbaco({"1", "2"}));

  // The register: from the three-part pointer files and from the log given; a series holding a
  // quote selects no RPS.
  const std::string notas = nb::Fixture(kPasta, "retornos/lote-notas.xml");
  // An empty log leaves the pointer files as the only road to the RPS; the next line gives the
  // log's content and must reach the same numbers.
  EXPECT_EQ(rpsDoRegistro(notas, ""), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(rpsDoRegistro(notas, fb::readFile(log)), (std::vector<std::string>{"1", "2"}));
  // The second note keeps its place with an empty string: the quote in its series costs it the
  // RPS, not its record, and does not disturb the first note.
  EXPECT_EQ(rpsDoRegistro(nb::Fixture(kPasta, "retornos/nfse-aspas.xml"), ""), (std::vector<std::string>{"1", ""}));
  // Each record's "Rps" holds the RPS's InfRps, as the ABRASF register does, and the print's
  // fields read the note's RPS there: each note prints the situation its RPS was sent with, on
  // both roads of the register and through the print the robot runs.
  auto situacoes = [&](const std::string& registro) {
    // Loads the register through the collection's own mapping file and walks DadosNFSe, joining
    // number and situation: note 101 with situation 1 gives "101:1".
    TqbkMappingDatasets m;
    m.SetMappingFileName(c.ObterArquivoMapping());
    m.GenerateDataSets("DadosNFSe");
    m.LoadFromXml(registro);
    fb::engine::TQbkXSDClientDataSet* d = m.FindDataSet("DadosNFSe");
    std::vector<std::string> r;
    for (d->First(); !d->Eof(); d->Next())
      r.push_back(d->FieldByName("NumeroNfse")->AsString() + ":" + d->FieldByName("SituacaoNota")->AsString());
    return r;
  };
  const std::vector<std::string> esperadas = {"101:1", "102:1"};
  // The empty string takes the road of the pointer files and the log's content takes the other;
  // both must end in the same printed fields.
  for (const std::string& rpsLog : {std::string(), fb::readFile(log)}) {
    SCOPED_TRACE(rpsLog.empty() ? "ponteiros" : "RpsLogEnvio");
    const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", rpsLog}});
    std::string status;
    // The parentheses make [2] pick the second record of the whole document; without them it would
    // apply among the children of each parent. The second record shows that the RPS is found for
    // each note and not just for the first.
    LerValorXPath(registro,
                  "(//*[local-name()=\"Registro\"])[2]/*[local-name()=\"Rps\"]/*[local-name()=\"InfRps\"]"
                  "/*[local-name()=\"Status\"]",
                  status);
    EXPECT_EQ(status, "1") << registro;
    EXPECT_EQ(situacoes(registro), esperadas) << registro;
  }
  // Here the print object is given the notes alone and makes the register itself, so this covers
  // the path without the explicit GerarRegisterXml call.
  TqbkNfsePrint impressao(c);
  impressao.CarregarXml(notas);
  std::vector<std::string> impressas;
  for (impressao.Primeiro(); !impressao.Fim(); impressao.Proximo())
    impressas.push_back(impressao.Campo("NumeroNfse").AsString() + ":" + impressao.Campo("SituacaoNota").AsString());
  EXPECT_EQ(impressas, esperadas) << impressao.GetXmlRegistro();
  // Has to come last, since the register and print checks above read these files.
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  EXPECT_EQ(rpsDoRegistro(notas, ""), (std::vector<std::string>{"", ""})) << "no pointer file, no RPS";
}

TEST_F(NFSeAbaco, EachRequestGoesInItsWrapperSignedWhereItMustBeAndValid) {
  struct Caso {
    const char* nome;
    const char* raiz;
    std::vector<std::string> assinados;
    std::function<void()> executar;
  };
  // Filled by the first case and captured by reference, so the situation and lot queries ask for
  // the lot just sent. The send must stay first in the list.
  std::string protocolo;
  const std::vector<Caso> casos = {
      {"enviar-lote", "EnviarLoteRpsEnvio", {"InfRps", "LoteRps"}, [&] { protocolo = proxy.Enviar(loteDoRobo(), ""); }},
      {"consultar-situacao-lote", "ConsultarSituacaoLoteRpsEnvio", {},
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-lote", "ConsultarLoteRpsEnvio", {}, [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"consultar-nfse-por-rps", "ConsultarNfseRpsEnvio", {}, [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      {"consultar-nfse", "ConsultarNfseEnvio", {}, [&] { proxy.ConsultarNota("1", ""); }},
      {"cancelar-nfse", "CancelarNfseEnvio", {"InfPedidoCancelamento"}, [&] { proxy.CancelarNota("1_x", ""); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::size_t antes = requisicoes().size();
    k.executar();
    const auto rs = requisicoes();
    ASSERT_EQ(rs.size(), antes + 1) << "the city asks no situation first";
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.raiz, k.raiz);
    const std::string m = interior(r.corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, k.assinados, &assinaturas, atributoId), "");
    // No signed names means no signature; two names are the lot, 2 InfRps + 1 LoteRps = 3; a
    // single name is the cancellation, with 1.
    EXPECT_EQ(assinaturas, k.assinados.empty() ? 0u : k.assinados.size() == 2 ? 3u : 1u);
    EXPECT_EQ(erroEsquema(m), "");
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01"))) << r.resposta;
    // Set after the call and before the comparison, because the protocol is known only once the
    // send has been answered.
    valores["PROTOCOLO"] = protocolo;
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo);
  }

  // The wrappers' namespace is the servers file's SoapURI (nothing published gives it): a city
  // whose file names none has every request refused, and nothing is sent.
  chaveServidores(c.GetAmbiente(), c.GetCidade(), "SoapURI", "");
  // Taken after the key is blanked and before the cases run again, so any request that still went
  // out would show as a difference.
  const std::size_t semNamespace = requisicoes().size();
  for (const Caso& k : casos) EXPECT_EQ(capturar(k.executar), kMensagemSoapURICidade) << k.nome;
  EXPECT_EQ(requisicoes().size(), semNamespace);
}

TEST_F(NFSeAbaco, TheCitysKeysChooseTheCodeTheCancellationAndTheSituationFirst) {
  struct Caso {
    const char* cidade;
    std::string codigo, espera;
  };
  // "0", with or without blanks, and an empty code all take the city's own: "MC01" for one, "E99"
  // for the other. A code of "2" is sent as given in both cities.
  const std::vector<Caso> casos = {
      {"TESTEABACO", "0", "MC01"},        {"TESTEABACO", " 0 ", "MC01"},       {"TESTEABACO", "", "MC01"},
      {"TESTEABACO", "2", "2"},           {"TESTEABACOCHAVES", "0", "E99"},    {"TESTEABACOCHAVES", "", "E99"},
      {"TESTEABACOCHAVES", "2", "2"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.cidade) + " [" + k.codigo + "]");
    c.SetCidade(k.cidade);
    const std::string m = mensagem(montar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoCancelamento", k.codigo},
                                                           {"CodigoMunicipioIBGE", ""}}));
    EXPECT_NE(m.find("<CodigoCancelamento>" + k.espera + "</CodigoCancelamento>"), std::string::npos) << m;
    EXPECT_NE(m.find("<CodigoMunicipio>0</CodigoMunicipio>"), std::string::npos) << m;
  }

  // A city that takes no cancellation: refused, nothing sent; no synchronous send either.
  c.SetCidade("TESTEABACOSEMCANC");
  // This count stays the base for the rest of the test, so the later sums add up across steps: +1
  // after the first lot query, +3 after the second.
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.CancelarNota("77", ""); }),
            "Essa operação não é suportada para esta cidade.");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono("<a/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_EQ(requisicoes().size(), recebidas);

  // The situation first: a lot not yet processed is answered by its situation, as received.
  c.SetCidade("TESTEABACOCHAVES");
  // The lot answer is prepared too, although situation 3 must keep it from being asked for: if the
  // lot query went out, its notes would come back and the comparison would fail.
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=ABACO/situacao-3.xml\n"
          "[servico:ConsultarLoteRpsEnvio]\nmensagem=ABACO/lote-notas.xml\n");
  EXPECT_EQ(fb::trim(proxy.ConsultarLote("5", "Cabecalho=true")), fb::trim(nb::Fixture(kPasta, "retornos/situacao-3.xml")));
  EXPECT_EQ(requisicoes().size(), recebidas + 1);
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=ABACO/situacao-4.xml\n"
          "[servico:ConsultarLoteRpsEnvio]\nmensagem=ABACO/lote-notas.xml\n");
  const std::string r = proxy.ConsultarLote("5", "Cabecalho=true");
  // One request from the first query plus two from this one, the situation and then the lot: 1 + 2
  // = 3.
  EXPECT_EQ(requisicoes().size(), recebidas + 3);
  // The situation of the first answer and the notes of the second meet in one result: situation 4,
  // with note 102 listed as cancelled.
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote><NotasCanceladas><NumeroNfse>102"
                   "</NumeroNfse></NotasCanceladas>"),
            std::string::npos)
      << r;
}

TEST_F(NFSeAbaco, TheUsualFailuresOfEachSendingCommand) {
  const std::string lote = loteDoRobo();
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // For a SOAP fault the send is held only to a result that starts with "-1;", in place of the
  // scenario's usual check; the other scenarios keep theirs.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
  // The protocol and note numbers are arbitrary, since each scenario is about how the failure is
  // reported and not about finding a document.
  const std::vector<std::pair<std::string, std::function<std::string()>>> consultas = {
      {"ConsultarLoteRPS", [&] { return proxy.ConsultarLote("9", ""); }},
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"ConsultarNFSe", [&] { return proxy.ConsultarNota("1", ""); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1", ""); }},
  };
  for (const auto& [alias, executarConsulta] : consultas) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarConsulta, o);
  }
}

TEST_F(NFSeAbaco, AnEscapingCityCarriesTheMessageAsTextFromTheSendToTheRegister) {
  // Expects the same pointer files as the city that does not escape, so the RPS keys must be read
  // correctly from a message carried as text.
  escapadoDoEnvioAoRegistro("TESTEABACOESC", ponteirosAbaco({"1", "2"}), nb::Fixture(kPasta, "retornos/lote-notas.xml"));
}

// The steps are all in the base fixture; this test runs them with the city and Id attribute set by
// SetUp.
TEST_F(NFSeAbaco, ACertificateFromItsFileSignsAndSendsAndItsPasswordStaysOut) { certificadoEmArquivoSemSegredos(); }

}  // namespace
