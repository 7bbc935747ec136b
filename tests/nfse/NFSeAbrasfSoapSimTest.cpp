// The ABRASF 1.x SOAP commands of a test collection, with the set's installed templates, against
// the stand-in's 1.00 services over HTTPS with the test CA's client certificate: a signed lot sent
// and its pointer files, the replies that write none, a lot accepted whose keys cannot be read,
// the four queries and the signed cancellation. Every request the stand-in received is the
// templates filled, byte for byte, and valid against the official schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeAbrasfSimTeste.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"

using namespace fb::nfse;
using namespace nfseabrasfsim;

TEST_F(NFSeAbrasfSoapSim, ASignedLotIsSentAndEachRpsGetsItsPointerFile) {
  // A text holding escaped markup: the lot is still read whole for its keys and its log's name.
  const std::string xml = lote("1", {1, 2}, -1, "", "SERVICO &lt;A&gt; &amp; B");
  const std::string resposta = enviar(xml);

  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
  const std::string logEnvio = c.GetUltimoLogEnvio();
  ASSERT_TRUE(fs::exists(logEnvio));
  ASSERT_TRUE(fs::exists(c.GetUltimoLogResposta()));
  EXPECT_NE(logEnvio.find("_1_enviar_lote_rps_envio.xml"), std::string::npos) << "named by the lot number: " << logEnvio;
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find(tag(resposta, "Protocolo")), std::string::npos);

  const std::string pedido = recebido();
  // preencher() strips the line breaks of the envelope template before filling it, so the expected
  // text has none either. The lot must pass through untouched, because it is already signed and a
  // change inside a signed element would break its digest.
  EXPECT_EQ(pedido, envelope(xml)) << "the lot as given, in the set's envelope";
  EXPECT_EQ(pedido, fb::readFile(logEnvio));
  EXPECT_EQ(erroEsquema(pedido), "");

  // The file name comes from the issuer's document, the RPS number, series "A" and type "1", the
  // same values ChavePonteiroRps gets in chave().
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{chave(1), chave(2)}));
  // A pointer file holds the path of the send log, ended by CR LF. Both RPS went in one lot, so
  // the file of RPS 2 names the log that is called after lot 1.
  EXPECT_EQ(fb::readFile(home / "Ponteiros" / chave(2)), logEnvio + "\r\n");
}

// Each row sends one RPS and compares the whole pointer folder with what the reply should have
// produced, so a stray file fails the test as much as a missing one.
TEST_F(NFSeAbrasfSoapSim, OnlyAReplyWithAProtocolWritesPointerFiles) {
  struct Caso {
    std::string nome, cenario;
    int quantidade;  // < 0: the real count; else a wrong one, refused without a protocol
    bool ponteiros;
  };
  const std::vector<Caso> casos = {
      {"protocol 0", "protocolo=0\n", -1, false},
      {"empty protocol", "protocolo=\n", -1, false},
      {"no protocol", "", 5, false},
      {"&#xD; between the elements", "quebras=1\n", -1, true},
  };
  // Raised before use, so the rows send lots 11 to 14, each with an RPS of the same number. The
  // pointer name expected in a row can then belong to that row alone.
  long long numero = 10;
  for (const auto& k : casos) {
    // Clearing the folder keeps the rows independent of their order: a file written by an earlier
    // row would otherwise be counted here.
    ApagarDiretorio((home / "Ponteiros").string());
    cenario("[cidade:SIMABRASFSP]\n" + k.cenario);
    ++numero;
    const std::string resposta = enviar(lote(std::to_string(numero), {numero}, k.quantidade));
    EXPECT_EQ(ponteiros(), k.ponteiros ? std::vector<std::string>{chave(numero)} : std::vector<std::string>{})
        << k.nome << ": " << resposta;
  }
}

// The pointer step runs after the city has answered, so its failure must not hide the protocol.
// The caller still gets the reply, and the failure shows only in the exception log.
TEST_F(NFSeAbrasfSoapSim, ALotAcceptedWhoseKeysCannotBeReadKeepsItsReply) {
  c.SetCidade("TESTESEMESQUEMA");
  // lote() removes the element before it signs, so the signatures match the text without the type.
  // What fails is reading the pointer key, which needs that type.
  const std::string resposta = enviar(lote("3", {31}, -1, "<Tipo>1</Tipo>"));

  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << "accepted: " << resposta;
  EXPECT_TRUE(ponteiros().empty());
  const std::string excecoes = fb::readFile(home / "LogErro" / "nfse_exception.log");
  EXPECT_NE(excecoes.find("EqbkNFSeXmlInvalidoServico : Erro ao gerar arquivos-ponteiros: não foi possível encontrar "
                          "valor chave \"Tipo\""),
            std::string::npos)
      << excecoes;
}

// A provider's lot command with its own pointer step, which fails after the city accepted.
class EnviarLoteProvedor : public TqbkEnviarLoteRPSAbrasf {
 public:
  // Throws whatever it is given. The log is expected to name EqbkNFSeXmlInvalidoServico although
  // this is an EqbkNFSeException, so the test also fixes the class under which such a failure is
  // recorded.
  void GerarPonteirosRps(TqbkCustomNFSe*, const std::string&, const std::string&) override {
    throw EqbkNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"NumeroRPS\"");
  }
};

TEST_F(NFSeAbrasfSoapSim, APointerFailureInAProvidersOwnStepIsLoggedAndTheSendStillSucceeds) {
  static std::once_flag feito;
  // The collection factory outlives a single test, so the registration is made once per process.
  // It has to come before the city is chosen below, since the fixture's city file maps
  // TESTEPROVEDOR to this collection.
  std::call_once(feito, [] {
    CollectionFactory().RegistrarColecao("TesteProvedorSim", ColecaoPorLinhas([] {
      // The added row repeats an alias the ABRASF table already has, and the test relies on the
      // added command being the one that runs.
      return linhas() + TqbkLinhasColecao{{"EnviarLoteRPS", Comando<EnviarLoteProvedor>(), true}};
    }));
  });
  c.SetCidade("TESTEPROVEDOR");
  std::string resposta;
  ASSERT_NO_THROW(resposta = enviar(lote("5", {51})));

  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << "accepted: " << resposta;
  EXPECT_TRUE(fs::exists(c.GetUltimoLogEnvio()));
  EXPECT_TRUE(ponteiros().empty());
  const std::string excecoes = fb::readFile(home / "LogErro" / "nfse_exception.log");
  EXPECT_NE(excecoes.find("EqbkNFSeXmlInvalidoServico : Erro ao gerar arquivos-ponteiros: não foi possível encontrar "
                          "valor chave \"NumeroRPS\""),
            std::string::npos)
      << excecoes;
}

// One lot of two RPS feeds all the queries. Every request is checked right after its call, because
// recebido() is read for the latest one and the next query would take its place.
TEST_F(NFSeAbrasfSoapSim, TheQueriesAreTheTemplatesFilledAndAnswered) {
  const std::string protocolo = tag(enviar(lote("4", {41, 42})), "Protocolo");
  ASSERT_FALSE(protocolo.empty());
  const std::string cnpj = testpki::kCnpjEmpresa, im = nr::kIm;

  EXPECT_EQ(tag(executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}), "Situacao"), "4");
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarSituacaoLoteRps.xml", {cnpj, im, protocolo})));
  EXPECT_EQ(erroEsquema(recebido()), "");

  // The reply carries the notes inside CDATA, so they are taken out before counting: one CompNfse
  // for RPS 41 and one for 42.
  const std::string doLote = fb::engine::ExtrairCData(executar("ConsultarLoteRPS", {{"Protocolo", protocolo}}));
  EXPECT_EQ(fb::engine::ContarOcorrencias("<CompNfse>", doLote), 2) << doLote;
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarLoteRPS.xml", {cnpj, im, protocolo})));
  EXPECT_EQ(erroEsquema(recebido()), "");

  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "42"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
  // The element has only child elements, and its text is theirs joined: number 42, series A and
  // type 1 give "42A1".
  EXPECT_EQ(tag(porRps, "IdentificacaoRps"), "42A1") << porRps;
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarNfsePorRps.xml", {"42", "A", "1", cnpj, im})));
  EXPECT_EQ(erroEsquema(recebido()), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_42-A-1_consultar_nfse_rps_envio.xml"), std::string::npos) << c.GetUltimoLogEnvio();

  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> parametros;
    Valores filtros;  // number, period, taker, intermediary
  };
  // This is the number the city gave the note, not the RPS number 42 used to find it.
  const std::string numeroNfse = tag(porRps, "Numero");
  const std::string tomador = preencher("Tomador.xml", {"98765432000198", ""});
  // The taker row expects the empty InscricaoMunicipal element to be dropped from the filled
  // template. The last row expects no period at all, since a start date alone does not make one,
  // and the query goes out with the issuer only.
  const std::vector<Caso> casos = {
      {"number", {{"NumeroNFSe", numeroNfse}}, {preencher("NumeroNfse.xml", {numeroNfse}), "", "", ""}},
      {"taker without IM",
       {{"TomadorCPFCNPJ", "98765432000198"}},
       {"", "", fb::replaceAll(tomador, "<InscricaoMunicipal></InscricaoMunicipal>", ""), ""}},
      {"initial date without a final one", {{"DataInicial", "2024-01-01"}}, {"", "", "", ""}},
  };
  for (const auto& k : casos) {
    TqbkCollectionItem* cmd = c.ObterComando("ConsultarNFSe");
    // The command keeps its parameters between calls. Each item is "name=value", so the part
    // before "=" is written back with nothing after it: "NumeroNFSe=7" becomes "NumeroNFSe=".
    // Without this the number of the first row would still filter the second.
    for (int i = 0; i < cmd->Parametros().Count(); ++i) cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    const std::string resposta = fb::engine::ExtrairCData(executar("ConsultarNFSe", k.parametros));
    EXPECT_NE(resposta.find("<CompNfse>"), std::string::npos) << k.nome << ": " << resposta;
    // The template takes six values in this order: document, municipal registration, then the four
    // filters.
    Valores v = {cnpj, im};
    v.insert(v.end(), k.filtros.begin(), k.filtros.end());
    EXPECT_EQ(recebido(), envelope(preencher("ConsultarNfse.xml", v))) << k.nome;
    EXPECT_EQ(erroEsquema(recebido()), "") << k.nome;
  }
}

TEST_F(NFSeAbrasfSoapSim, TheCancellationIsSignedAndVerifiedWithZeroForAnEmptyIbgeCode) {
  enviar(lote("5", {51}));
  const std::string numero =
      tag(executar("ConsultarNFSePorRPS", {{"NumeroRPS", "51"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}), "Numero");
  ASSERT_FALSE(numero.empty());

  const std::string resposta = fb::engine::ExtrairCData(
      executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", "1"}}));
  EXPECT_NE(resposta.find("<RetCancelamento>"), std::string::npos) << "the stand-in verified it: " << resposta;

  const std::string pedido = recebido();
  EXPECT_EQ(erroEsquema(pedido), "");
  // Outside its signature, the request is the templates filled.
  const auto a = pedido.find("<Signature"), b = pedido.find("</Signature>");
  ASSERT_NE(b, std::string::npos) << pedido;
  // 12 is the length of the closing Signature tag, so the cut removes the element whole and leaves
  // the text on both sides joined.
  const std::string semAssinatura = pedido.substr(0, a) + pedido.substr(b + 12);
  // The seven values are the Id, note number, document, registration, municipality code,
  // cancellation code and signature. The code given empty must arrive as "0", and the signature's
  // place is blank because it was cut out above.
  EXPECT_EQ(semAssinatura,
            envelope(preencher("CancelarNfse.xml", {preencher("PedidoCancelamento.xml",
                                                              {"Cancelamento_" + numero, numero, testpki::kCnpjEmpresa,
                                                               nr::kIm, "0", "1", ""})})));
  EXPECT_NE(pedido.find("<Reference URI=\"#Cancelamento_" + numero + "\">"), std::string::npos) << pedido;

  const fs::path arquivo = tmp / "cancelamento.xml";
  fb::writeFileAtomic(arquivo, fb::engine::ExtrairCorpoSoap(pedido));
  // Without a DTD, xmlsec1 does not know which attribute is an identifier. Naming Id on
  // InfPedidoCancelamento lets it resolve the "#Cancelamento_" reference.
  auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                 "--id-attr:Id", "InfPedidoCancelamento", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
}

// Only the requests are examined, so protocol 1 and note 1 need not exist. The same 11-digit
// document gets a "CPF" prefix inside the Cnpj element of the query and none in the cancellation.
TEST_F(NFSeAbrasfSoapSim, FortalezaSendsTheCpfInItsQueriesAndTheDocumentAsSetInTheCancellation) {
  c.SetCidade("FORTALEZA");
  c.SetCNPJ("12345678909");
  executar("ConsultarLoteRPS", {{"Protocolo", "1"}});
  EXPECT_NE(recebido().find("<Cnpj>CPF12345678909</Cnpj>"), std::string::npos) << recebido();
  executar("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoMunicipioIBGE", "2304400"}, {"CodigoCancelamento", "1"}});
  EXPECT_NE(recebido().find("<Cnpj>12345678909</Cnpj>"), std::string::npos) << recebido();
}

TEST_F(NFSeAbrasfSoapSim, ACityWithoutCancellationIdsSignsItsOwnSixPlaceRequestAllTheSame) {
  c.SetCidade("TESTESEMID");
  // The template goes in a folder named after the city, not the collection, and must be preferred
  // to the set's. It has six places, without the leading Id of the set's seven, so values filled
  // in the usual order would all shift by one.
  nfsetest::gravar(home / "NFS/Templates/TESTESEMID/PedidoCancelamento.xml",
                   "<Pedido xmlns=\"" + nr::NS1 + "\">\n<InfPedidoCancelamento><IdentificacaoNfse><Numero>%s</Numero>"
                   "<Cnpj>%s</Cnpj><InscricaoMunicipal>%s</InscricaoMunicipal><CodigoMunicipio>%s</CodigoMunicipio>"
                   "</IdentificacaoNfse><CodigoCancelamento>%s</CodigoCancelamento></InfPedidoCancelamento>%s\n</Pedido>\n");
  executar("CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoMunicipioIBGE", "9999941"}, {"CodigoCancelamento", "2"}});

  const std::string pedido = recebido();
  // The line breaks written after the opening tag of the template must be gone, and the signature
  // must follow directly after InfPedidoCancelamento.
  EXPECT_NE(pedido.find("<Pedido xmlns=\"" + nr::NS1 + "\"><InfPedidoCancelamento><IdentificacaoNfse><Numero>9</Numero><Cnpj>" +
                        testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>" + nr::kIm +
                        "</InscricaoMunicipal><CodigoMunicipio>9999941</CodigoMunicipio></IdentificacaoNfse>"
                        "<CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento><Signature "),
            std::string::npos)
      << pedido;
  // With no Id to point at, the reference is empty, which in XML Signature means the whole
  // document that holds the signature.
  EXPECT_NE(pedido.find("<Reference URI=\"\">"), std::string::npos) << pedido;
  // An unfilled signature block would also contain the reference, so the value itself has to be
  // checked. The city signs even though its section sets GerarAssinaturaXml=0.
  EXPECT_EQ(pedido.find("<SignatureValue></SignatureValue>"), std::string::npos) << "signed: " << pedido;
  EXPECT_EQ(erroEsquema(pedido), "");
}
