// The "Salvador" collection against the stand-in (tests/nfse/provedores/Salvador/), which checks
// what the city published: the refused operations; the provider's own services with their
// operations, actions and values; the joined queries (both lists under a root of their own, the
// main list alone, nothing without it) and the parameters they hand to the ordinary queries; the
// lot and the complementary data generated from one TX2 with the city's published schemas and a
// test mapping (esquemas/), signed and sent together; the golden requests (requisicoes/).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSalvadorCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

// Namespace of the ordinary messages. It is written into kLoteCurto below, and it is also the
// namespace that the root of a joined query's answer must carry.
const char* const kNsAbrasf = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
// In a joined answer the complementary list keeps this namespace although its parent root is in
// the ABRASF one, so the two lists under one root are told apart by namespace as well as by name.
const char* const kNsComplementar = "https://nfse.sefaz.salvador.ba.gov.br/OnLine/XSD/DadosComplementares.xsd";
// Relative folder that must keep its final slash, because file names are appended as plain text.
// It must also stay defined above the constants built from it: strings like these are initialised
// in order of definition within a file, so a later position would leave them reading an
// unconstructed string.
const std::string kPublicados = "nfse-provedores/Salvador/1.00/";
// The published files by what they declare: each of the complementary ones imports the ABRASF set.
const std::string kEsquemaAbrasf = kPublicados + "nfse_salvador.xsd";
const std::string kEsquemaServicos = kPublicados + "ServicosComplementares.xsd";
const std::string kEsquemaDados = kPublicados + "DadosComplementares.xsd";
// A lot cut short: the stand-in finds it in the operation and answers by scenario.
const std::string kLoteCurto = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kNsAbrasf +
                               "\"><LoteRps id=\"L1\"><NumeroLote>1</NumeroLote></LoteRps></EnviarLoteRpsEnvio>";

// Starting point of the tests below: the collections registered and the component set to the city
// TESTESALVADOR. Fixtures that need more files derive from it and build on this state.
class NFSeSalvadorSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Salvador"}, "TESTESALVADOR");
  }
  // The requests the stand-in received for the operation aOperacao of the city's services (its
  // SOAP action ends with it).
  std::vector<authsim::NfseRequisicao> recebidas(const std::string& aOperacao) {
    std::vector<authsim::NfseRequisicao> r;
    // The slash put before the name makes the whole last segment of the action count.
    // "ConsultarNfse" matches an action ending in "/ConsultarNfse" but not
    // ".../ConsultarNfseComplementar". The result covers the requests of the whole test so far, so
    // an expected count of one holds only while the operation is called once per test.
    for (const auto& q : requisicoes())
      if (fb::endsWith(q.acao, "/" + aOperacao)) r.push_back(q);
    return r;
  }
};

TEST_F(NFSeSalvadorSim, RefusesBeforeAnythingIsSent) {
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    // When this is empty, the case asks only for some non-empty message; otherwise the text must
    // match exactly.
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"cancelamento", [&] { executar("CancelarNFSe", {{"NumeroNFSe", "7"}}); }, salvador::kCancelamentoIndisponivel},
      {"envio síncrono", [&] { proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""); }, salvador::kEnvioSincronoIndisponivel},
      {"lote vazio",
       [&] { executar("EnviarLoteRpsComplementar", {{"LoteXML", ""}, {"DadosComplementares", "<D/>"}}); },
       ""},
      {"situação sem número",
       [&] { executar("ConsultarSituacaoNfse", {{"Numero", ""}, {"CodigoMunicipio", "9999105"}}); }, ""},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    const std::string m = capturar(r.executar);
    EXPECT_FALSE(m.empty());
    if (!r.mensagem.empty()) { EXPECT_EQ(m, r.mensagem); }
  }
  // The exception types are pinned apart from the texts, since a caller can tell the refusals
  // apart by type. The cancellation is called here with no parameters at all and must still answer
  // that the service is unavailable.
  EXPECT_THROW(executar("CancelarNFSe", {}), EqbkNFSeUnavailableService);
  EXPECT_THROW(proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""), EqbkNFSeEnvioSincronoInexistente);
  EXPECT_THROW(executar("ConsultarSituacaoNfse", {{"Numero", ""}, {"CodigoMunicipio", "1"}}), EqbkNFSeCheckParams);
  // A refusal has to come before both the transport and the log, so neither a request nor a log
  // entry may be left after the seven calls above.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.GetLogsGravados(), 0u);
}

TEST_F(NFSeSalvadorSim, OwnServicesGoToTheirPublishedOperationsWithTheirValuesInOrder) {
  struct Caso {
    // The command's alias, which also names the golden file. It can differ from the operation: the
    // alias "ConsultarNfsePorRPSComplementar" goes to "ConsultarNfseRPSComplementar".
    const char* apelido;
    Parametros parametros;
    std::string operacao, acao;  // the operation element around the message and its SOAP action
    std::string carga;           // the operation's child whose text is the message
    std::string esquema;         // the published file declaring it
    std::vector<std::pair<std::string, std::string>> valores;  // element of the message -> text
  };
  // Read from the component instead of being written out, so the expected values follow the
  // configuration that the messages are built from.
  const std::string cnpj = c.GetCNPJ();
  const std::vector<Caso> casos = {
      {"ConsultarSituacaoNfse",
       {{"Numero", "15"}, {"CodigoMunicipio", "2927408"}},
       "ConsultarSituacaoNfse",
       "http://tempuri.org/IConsultaSituacaoNfse/ConsultarSituacaoNfse",
       "pxmlConsulta",
       kEsquemaServicos,
       {{"Numero", "15"}, {"Cnpj", cnpj}, {"InscricaoMunicipal", c.GetInscricaoMunicipal()}, {"CodigoMunicipio", "2927408"}}},
      {"EnviarLoteRpsComplementar",
       {{"LoteXML", kLoteCurto}, {"DadosComplementares", "<D>dados</D>"}},
       "EnviarLoteRPSComplementar",
       "http://tempuri.org/IEnvioLoteRPS/EnviarLoteRPSComplementar",
       "pxmlLoteRps",
       "",
       {}},
      {"ConsultarLoteRpsComplementar",
       {{"Protocolo", "PROT-1"}},
       "ConsultarLoteRPSComplementar",
       "http://tempuri.org/IConsultaLoteRPS/ConsultarLoteRPSComplementar",
       "pxmlConsulta",
       kEsquemaAbrasf,
       {{"Protocolo", "PROT-1"}, {"Cnpj", cnpj}}},
      {"ConsultarNfseComplementar",
       {{"NumeroNFSe", "7"}, {"DataInicial", ""}, {"DataFinal", ""}},
       "ConsultarNfseComplementar",
       "http://tempuri.org/IConsultaNfse/ConsultarNfseComplementar",
       "pxmlConsulta",
       kEsquemaAbrasf,
       {{"NumeroNfse", "7"}}},
      {"ConsultarNfsePorRPSComplementar",
       {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
       "ConsultarNfseRPSComplementar",
       "http://tempuri.org/IConsultaNfseRPS/ConsultarNfseRPSComplementar",
       "pxmlConsulta",
       kEsquemaAbrasf,
       {{"Numero", "3"}, {"Serie", "A"}, {"Tipo", "1"}}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.apelido);
    // The scenario is written again for each case, naming that case's operation as the one to
    // answer with the received message.
    cenario("[operacao:" + k.operacao + "]\nmensagem=Salvador/recebido.xml\n");
    executar(k.apelido, k.parametros);
    const auto r = recebidas(k.operacao);
    // Holds inside the loop because the five cases use five different operations; requests of
    // earlier cases are still in the list but end in another name.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].acao, k.acao);
    const fb::xml::Document envelope = fb::xml::Document::parse(r[0].corpo);
    // The first child of the SOAP Body is the operation element. Both its name and its namespace
    // are checked, apart from the SOAPAction header, because the two could disagree.
    const fb::xml::Node corpo = envelope.root().childElement("Body");
    ASSERT_TRUE(corpo && !corpo.childElements().empty()) << r[0].corpo;
    EXPECT_EQ(corpo.childElements().front().localName(), k.operacao);
    EXPECT_EQ(corpo.childElements().front().namespaceUri(), "http://tempuri.org/");
    // The message travels as the text of this child, so it is taken out first and then parsed as a
    // document of its own.
    const std::string mensagem = nfseprovedor::ConteudoDoElemento(r[0].corpo, k.carga);
    // The complementary send has no schema and no values in the table because its payload is the
    // shortened lot; it is held by the operation, the action and the golden file.
    if (!k.esquema.empty()) {
      EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem), k.esquema), "") << mensagem;
    }
    for (const auto& [elemento, texto] : k.valores)
      EXPECT_EQ(nfseprovedor::ConteudoDoElemento(mensagem, elemento), texto) << elemento;
    // The action is put in front of the body so that one golden file pins the header and the
    // envelope together, including the order of the elements.
    golden(std::string("requisicoes/") + k.apelido + ".xml", "SOAPAction: " + r[0].acao + "\n" + r[0].corpo);
  }
}

TEST_F(NFSeSalvadorSim, JoinedQueryPutsBothListsUnderItsRootTheMainAloneOrNothing) {
  struct Caso {
    const char* caso;
    std::string principal, complementar;
    bool lista, listaComplementar;
  };
  // The last row is the uneven one: the complementary reply does have a list, but with no main
  // list the joined answer must be empty. That is why its listaComplementar is false as well.
  const std::vector<Caso> casos = {
      {"as duas listas", "nfse.xml", "nfse-complementar.xml", true, true},
      {"sem lista complementar", "nfse.xml", "sem-lista.xml", true, false},
      {"sem lista principal", "sem-nfse.xml", "nfse-complementar.xml", false, false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    cenario("[operacao:ConsultarNfse]\nmensagem=Salvador/" + k.principal +
            "\n[operacao:ConsultarNfseComplementar]\nmensagem=Salvador/" + k.complementar + "\n");
    const std::string r = executar("ConsultarNFSeComDadosComplementares", {{"NumeroNFSe", "7"}});
    // Nothing to parse in this case: the answer is an empty string, not a root without children.
    if (!k.lista) {
      EXPECT_EQ(r, "");
      continue;
    }
    const fb::xml::Document doc = fb::xml::Document::parse(r);
    EXPECT_EQ(doc.root().localName(), "ConsultarNFSeComDadosComplementares");
    EXPECT_EQ(doc.root().namespaceUri(), kNsAbrasf);
    const auto filhos = doc.root().childElements();
    // Two children with both lists, one when the complementary list is missing. The count shows
    // that no empty placeholder is added for the missing list, and the main list comes first.
    ASSERT_EQ(filhos.size(), k.listaComplementar ? 2u : 1u) << r;
    EXPECT_EQ(filhos[0].localName(), "ListaNfse");
    if (k.listaComplementar) {
      EXPECT_EQ(filhos[1].localName(), "ListaNfseComplementar");
      EXPECT_EQ(filhos[1].namespaceUri(), kNsComplementar);
    }
  }
}

TEST_F(NFSeSalvadorSim, JoinedQueryHandsItsFiltersByNameAndNoEarlierValue) {
  cenario("[operacao:ConsultarNfse]\nmensagem=Salvador/nfse.xml\n"
          "[operacao:ConsultarNfseComplementar]\nmensagem=Salvador/nfse-complementar.xml\n");
  // A value an earlier run left on the ordinary query.
  c.ObterComando("ConsultarNFSe")->Parametros().SetValue("NumeroNFSe", "99");
  // The number is passed as empty on purpose. The 99 set just above must be replaced by that empty
  // value; if it survived, the query would ask for note 99 instead of filtering by dates and
  // documents.
  executar("ConsultarNFSeComDadosComplementares", {{"NumeroNFSe", ""},
                                                    {"DataInicial", "2026-12-01"},
                                                    {"DataFinal", "2026-12-15"},
                                                    {"TomadorCNPJ", "11222333000181"},
                                                    {"TomadorIM", "777"},
                                                    {"IntermediarioRazaoSocial", "Intermediária"},
                                                    {"IntermediarioCNPJ", "44555666000122"},
                                                    {"IntermediarioIM", "888"}});
  // The joined query sends one request to each operation, and the same filters must be in both;
  // otherwise the two lists could describe different notes.
  for (const char* operacao : {"ConsultarNfse", "ConsultarNfseComplementar"}) {
    SCOPED_TRACE(operacao);
    const auto r = recebidas(operacao);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(tag(r[0].corpo, "NumeroNfse"), "");
    EXPECT_NE(r[0].corpo.find("11222333000181"), std::string::npos) << r[0].corpo;
    EXPECT_NE(r[0].corpo.find("44555666000122"), std::string::npos) << r[0].corpo;
    EXPECT_NE(r[0].corpo.find("<DataInicial>2026-12-01</DataInicial>"), std::string::npos) << r[0].corpo;
  }
}

TEST_F(NFSeSalvadorSim, ALotQueryFaultIsReportedAsAnErrorListWithTheHeader) {
  cenario("[padrao]\nfalha=soap\n");
  // Without extras the caller gets the SOAP fault as it came, so its closing faultstring tag is
  // still in the result.
  const std::string semCabecalho = proxy.ConsultarLote("PROT-1", "");
  EXPECT_NE(semCabecalho.find("</faultstring>"), std::string::npos) << semCabecalho;
  // The same fault with "Cabecalho=true" is turned into a header whose return type is ListaErros
  // and whose lot situation is 3.
  const std::string r = proxy.ConsultarLote("PROT-1", "Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos) << r;
}

TEST_F(NFSeSalvadorSim, SendsGoThroughTheFailuresEveryServiceShows) {
  // The complementary and the ordinary send are separate commands going to separate operations, so
  // each is put through the scenarios under its own alias. The shortened lot is enough because the
  // outcome is decided by the scenario.
  CenariosPadrao(
      [&] {
        return executar("EnviarLoteRpsComplementar", {{"LoteXML", kLoteCurto}, {"DadosComplementares", "<D>dados</D>"}});
      },
      {"EnviarLoteRpsComplementar"});
  CenariosPadrao(
      [&] {
        return executar("EnviarLoteRPS", {{"XML", kLoteCurto}});
      },
      {"EnviarLoteRPS"});
}

TEST_F(NFSeSalvadorSim, TheComplementaryMessageIsSignedPerRpsAndWhole) {
  // The input is the bare list: it has no DadosComplementares root, no lot number and no id
  // attributes. The signing command has to end with a message that has the root and the number.
  const std::string lista =
      "<ListaRPSComplementar><RPSComplementar><InfRPSComplementar><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie>"
      "<Tipo>1</Tipo></IdentificacaoRps><AtividadeEducacao><FlServicoConveniado>1</FlServicoConveniado>"
      "</AtividadeEducacao></InfRPSComplementar></RPSComplementar><RPSComplementar><InfRPSComplementar>"
      "<IdentificacaoRps><Numero>2</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><AtividadeEducacao>"
      "<FlServicoConveniado>2</FlServicoConveniado></AtividadeEducacao></InfRPSComplementar></RPSComplementar>"
      "</ListaRPSComplementar>";
  const std::string assinado = executar("AssinarXMLComplementar", {{"XML", lista}, {"NumeroLote", "5"}});
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "complementar.xml", assinado, {"InfRPSComplementar", "DadosComplementares"},
                                         &assinaturas, "id"),
            "");
  // Two InfRPSComplementar and one for the enclosing DadosComplementares make three signatures.
  EXPECT_EQ(assinaturas, 3u) << assinado;
  EXPECT_EQ(tag(assinado, "NumeroLote"), "5");
}

TEST_F(NFSeSalvadorSim, AMissingTx2FileIsNamedAndNothingIsSent) {
  const std::string arquivo = (tmp / "nao-existe.tx2").string();
  // The three commands that read a TX2 must give the same message. The last one is called without
  // a lot number too, and the missing file is still what gets reported.
  for (const char* apelido : {"GerarXMLPorTX2", "GerarDadosComplementaresPorTX2", "EnviarLoteRpsComplementarTX2"}) {
    SCOPED_TRACE(apelido);
    EXPECT_EQ(capturar([&] { executar(apelido, {{"ArquivoTX2", arquivo}}); }),
              "Arquivo TX2 não foi encontrado no caminho \"" + arquivo + "\"");
  }
  EXPECT_TRUE(requisicoes().empty());
}

// How many elements of the local name aNome the document holds.
std::size_t quantos(const std::string& aXml, const std::string& aNome) {
  std::size_t n = 0;
  // Walks the tree depth first, the root included. It is a std::function because the lambda has to
  // call itself by name. The comparison is on the exact local name, so "InfRps" does not count
  // "InfRPSComplementar", and namespaces play no part.
  const std::function<void(const fb::xml::Node&)> contar = [&](const fb::xml::Node& no) {
    if (no.localName() == aNome) ++n;
    for (const fb::xml::Node& f : no.childElements()) contar(f);
  };
  contar(fb::xml::Document::parse(aXml).root());
  return n;
}

class NFSeSalvadorTx2 : public NFSeSalvadorSim {
 protected:
  void SetUp() override {
    // Must come first: the schema folder below is built from the component's directory and city,
    // which the base sets up.
    NFSeSalvadorSim::SetUp();
    // The city's files: the schemas it published and the test mapping with both sections.
    esquemas = fs::path(c.GetDiretorioEsquemas()) / c.GetCidade();
    fs::create_directories(esquemas);
    // copy_file without options fails when the target exists, so the city's folder has to start
    // without these files in each test.
    fs::copy_file(nfsebase::Pasta("Salvador") / "esquemas/Mapping.txt", esquemas / "Mapping.txt");
    for (const char* f : {"nfse_salvador.xsd", "DadosComplementares.xsd", "xmldsig-core-schema20020212.xsd"})
      fs::copy_file(fs::path(FISCO_SCHEMAS_DIR) / kPublicados / f, esquemas / f);
    c.SetMappingFileName("Mapping.txt");
  }
  static std::string tx2(const char* aNome) { return (nfsebase::Pasta("Salvador") / "tx2" / aNome).string(); }
  // A signed lot: the city's published schema accepts it and its RPS and lot signatures verify.
  void loteValido(const std::string& aLote, std::size_t aRps) {
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(aLote), kEsquemaAbrasf), "");
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", aLote, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
    // One signature per RPS plus the one of the lot: a lot of three RPS must hold four. The
    // attribute name "id" is passed because these messages use it in lower case.
    EXPECT_EQ(assinaturas, aRps + 1);
  }
  // A signed complementary message: the city's published schema accepts it and the signatures of
  // each complementary RPS and of the whole ("D1") verify.
  void complementarValido(const std::string& aDados, std::size_t aRps) {
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(aDados), kEsquemaDados), "");
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "complementar.xml", aDados,
                                           {"InfRPSComplementar", "DadosComplementares"}, &assinaturas, "id"),
              "");
    EXPECT_EQ(assinaturas, aRps + 1);
  }
  fs::path esquemas;
};

TEST_F(NFSeSalvadorTx2, BothDocumentsAreGeneratedFromOneTx2AndSignIntoMessagesTheirSchemasAccept) {
  struct Caso {
    const char* arquivo;
    std::size_t rps;
    const char* remover;
  };
  // The cases cover the flag in upper and lower case, an explicit "n" and an empty value, which
  // must behave like "n".
  for (const Caso& k : {Caso{"um-rps.tx2", 1, "S"}, Caso{"um-rps.tx2", 1, "n"}, Caso{"tres-rps.tx2", 3, "s"},
                        Caso{"tres-rps.tx2", 3, ""}}) {
    SCOPED_TRACE(std::string(k.arquivo) + " RemoverCaracteresEspeciais=" + k.remover);
    const bool remove = std::string(k.remover) == "S" || std::string(k.remover) == "s";
    const Parametros p = {{"ArquivoTX2", tx2(k.arquivo)}, {"RemoverCaracteresEspeciais", k.remover}};

    const std::string lista = executar("GerarXMLPorTX2", p);
    EXPECT_EQ(quantos(lista, "InfRps"), k.rps) << lista;
    EXPECT_EQ(quantos(lista, "InfRPSComplementar"), 0u) << "the complementary lines stay out of the lot";
    // Compares two booleans, so it fails both when accents remain after removal was asked for and
    // when they vanish without it. It relies on the TX2 files holding a word with "ção".
    EXPECT_EQ(lista.find("ção") == std::string::npos, remove) << lista;
    loteValido(c.AssinarXML(lista, "5"), k.rps);

    const std::string dados = executar("GerarDadosComplementaresPorTX2", p);
    EXPECT_EQ(quantos(dados, "InfRPSComplementar"), k.rps) << dados;
    EXPECT_EQ(quantos(dados, "InfRps"), 0u) << "the RPS lines stay out of the complementary data";
    EXPECT_EQ(dados.find("ção") == std::string::npos, remove) << dados;
    // Removal replaces the accented letters with plain ones and keeps the rest: "Edificação"
    // becomes "Edificacao", while the comma and the number 10 stay.
    EXPECT_EQ(tag(dados, "NomeObra"), remove ? "Edificacao Rua da Conceicao, 10" : "Edificação Rua da Conceição, 10");
    complementarValido(executar("AssinarXMLComplementar", {{"XML", dados}, {"NumeroLote", "5"}}), k.rps);
  }
}

TEST_F(NFSeSalvadorTx2, TheTx2SendGeneratesSignsAndSendsBothMessages) {
  cenario("[operacao:EnviarLoteRPSComplementar]\nmensagem=Salvador/recebido.xml\n");
  const std::string r =
      executar("EnviarLoteRpsComplementarTX2", {{"ArquivoTX2", tx2("tres-rps.tx2")}, {"NumeroLote", "7"}});
  EXPECT_NE(r.find("PROT-105"), std::string::npos) << r;
  const auto recebida = recebidas("EnviarLoteRPSComplementar");
  ASSERT_EQ(recebida.size(), 1u);
  EXPECT_EQ(requisicoes().size(), 1u) << "one request carries both messages";
  EXPECT_EQ(recebida[0].acao, "http://tempuri.org/IEnvioLoteRPS/EnviarLoteRPSComplementar");
  // Both signed messages are taken out of the same envelope, each from its own child of the
  // operation.
  const std::string lote = nfseprovedor::ConteudoDoElemento(recebida[0].corpo, "pxmlLoteRps");
  const std::string dados = nfseprovedor::ConteudoDoElemento(recebida[0].corpo, "pxmlDadosComplementares");
  // The lot number given once to the command must reach both messages; a difference here would
  // mean the two parts no longer name the same lot.
  EXPECT_EQ(nfseprovedor::ConteudoDoElemento(lote, "NumeroLote"), "7");
  EXPECT_EQ(nfseprovedor::ConteudoDoElemento(dados, "NumeroLote"), "7");
  loteValido(lote, 3);
  complementarValido(dados, 3);
  golden("requisicoes/enviar_lote_rps_complementar.xml", recebida[0].corpo);
}

TEST_F(NFSeSalvadorTx2, TheLotGoesInsideItsTemplateToTheLotService) {
  // The ordinary path in three steps: generate from the TX2, sign with lot number 9, then hand
  // over the signed text. EnviarLoteRPS receives a lot that is already signed.
  const std::string lote = c.AssinarXML(executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2("um-rps.tx2")}}), "9");
  executar("EnviarLoteRPS", {{"XML", lote}});
  const auto recebida = recebidas("EnviarLoteRPS");
  ASSERT_EQ(recebida.size(), 1u);
  golden("requisicoes/enviar_lote_rps.xml", "SOAPAction: " + recebida[0].acao + "\n" + recebida[0].corpo);
}

TEST_F(NFSeSalvadorSim, LineBreakIsCrLfUnlessTheCitySaysOtherwise) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
}

}  // namespace

namespace {

class NFSeSalvadorRegistro : public NFSeSalvadorSim {
 protected:
  // The fixture's text with the component's CNPJ in place of "{{CNPJ}}".
  std::string fixture(const std::string& aNome) {
    // The pointer files are located by CNPJ, so the documents must carry the component's own one
    // for a note to lead to its RPS.
    return fb::replaceAll(fb::readFile(nfsebase::Pasta("Salvador") / "registro" / aNome), "{{CNPJ}}", c.GetCNPJ());
  }
  // A request log of the three RPS and the pointer files of the RPS numbers given.
  void gravarLog(const std::vector<std::string>& aNumeros) {
    // One log holds the three RPS whichever numbers are given; the numbers decide only which
    // pointer files exist. Leaving a number out therefore simulates an RPS that is in the log but
    // cannot be reached.
    const fs::path log = fs::path(c.GetDiretorioXmlImpressao()) / "log-tres-rps.xml";
    fs::create_directories(log.parent_path());
    fb::writeFileAtomic(log, fixture("log-tres-rps.xml"));
    for (const std::string& n : aNumeros) {
      // Series "A" and type "1" are fixed here and are part of the pointer's path, so the
      // fixtures' RPS must use the same ones to be found.
      const fs::path ponteiro = ArquivoPonteiroDoRps(c.GetDiretorioXmlImpressao(), c.GetCNPJ(), n, "A", "1");
      fs::create_directories(ponteiro.parent_path());
      // The pointer's content is simply the path of the log.
      fb::writeFileAtomic(ponteiro, log.string());
    }
  }
  std::string registro(const std::string& aNfse) {
    // The mode is set before the register is generated, so the XML is handled as notes.
    // RpsLogEnvio stays empty, which leaves the pointer files as the way to the log.
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", aNfse}, {"RpsLogEnvio", ""}});
  }
  struct Registro {
    std::string rps, rpsComplementar, nfseComplementar;
    // These flags tell a block that is absent from one that is present but empty; in the strings
    // above both cases read as "".
    bool temRpsComplementar = false, temNfseComplementar = false;
  };
  static std::vector<Registro> registros(const std::string& aXml) {
    std::vector<Registro> r;
    const fb::xml::Document doc = fb::xml::Document::parse(aXml);
    // Each child of the root is one record, and its blocks are direct children, so an Rps nested
    // deeper in a note is not mistaken for the record's own block.
    for (const fb::xml::Node& reg : doc.root().childElements()) {
      Registro x;
      for (const fb::xml::Node& parte : reg.childElements()) {
        const std::string xml = parte.xml();
        if (parte.localName() == "Rps") x.rps = tag(xml, "Discriminacao");
        if (parte.localName() == "RpsComplementar") {
          x.temRpsComplementar = true;
          x.rpsComplementar = tag(xml, "NomeObra");
        }
        if (parte.localName() == "NfseComplementar") {
          x.temNfseComplementar = true;
          x.nfseComplementar = tag(xml, "NomeObra");
        }
      }
      r.push_back(x);
    }
    return r;
  }
};

TEST_F(NFSeSalvadorRegistro, EachNotePrintsItsOwnRpsAndComplementaryRps) {
  gravarLog({"1", "2", "3"});
  const auto r = registros(registro(fixture("consulta.xml")));
  ASSERT_EQ(r.size(), 3u);
  // Notes 101, 102 and 103 were issued from RPS 3, 1 and 2; only 101 and 103 have complementary notes.
  const std::vector<std::vector<std::string>> esperado = {
      {"Servico 3", "Obra 3", "Nota 101"}, {"Servico 1", "Obra 1", ""}, {"Servico 2", "Obra 2", "Nota 103"}};
  // The order is that of the notes, not of the RPS. Index 0 is note 101, which must show "Servico
  // 3" and "Obra 3"; pairing by position would give it RPS 1 instead.
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].rps, esperado[i][0]);
    EXPECT_EQ(r[i].rpsComplementar, esperado[i][1]);
    EXPECT_EQ(r[i].nfseComplementar, esperado[i][2]);
    EXPECT_EQ(r[i].temNfseComplementar, !esperado[i][2].empty());
  }
}

TEST_F(NFSeSalvadorRegistro, WithoutComplementaryNotesOrPointerFileTheBlocksStayOutOrEmpty) {
  // No complementary note in the reply: no complementary block and no log read (there is none).
  for (const auto& x : registros(registro(fixture("consulta-sem-complementar.xml")))) {
    EXPECT_FALSE(x.temRpsComplementar);
    EXPECT_FALSE(x.temNfseComplementar);
  }
  // RPS 1 has no pointer file: its complementary RPS block is empty, the others are filled.
  gravarLog({"2", "3"});
  // Written after the first half on purpose, as that part needs a folder with no log. Here the log
  // still contains RPS 1, but no pointer leads to it.
  const auto r = registros(registro(fixture("consulta.xml")));
  ASSERT_EQ(r.size(), 3u);
  // Index 1 is note 102, issued from RPS 1. Its complementary block must exist because the reply
  // has complementary notes, yet both its contents and the ordinary RPS read as empty.
  EXPECT_TRUE(r[1].temRpsComplementar);
  EXPECT_EQ(r[1].rpsComplementar, "");
  EXPECT_EQ(r[1].rps, "");
  // Note 101 comes from RPS 3, whose pointer exists, so one unreachable RPS does not empty the
  // other records.
  EXPECT_EQ(r[0].rpsComplementar, "Obra 3");
}

}  // namespace
