// The "Consist" collection against the stand-in (tests/nfse/provedores/Consist/): the password of
// the Extras in every request as XML text and never in a log, the synchronous send accepted in
// one call or explained by the validation service after a rejection, the note query, the
// cancellation with its reason from the Extras, the print link, and the refusals made before
// anything is sent.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkConsistCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;

namespace {

// A password that XML must escape.
const std::string kSenha = "s&3n<ha>";
// The form in which the password must appear in a request body. It is written out by hand so that
// the expectation does not depend on the escaping code being tested.
const std::string kSenhaXml = "s&amp;3n&lt;ha&gt;";
// Built from kSenha during start-up. Constants at this level are initialised in the order they are
// defined, so this one must stay below it.
const std::string kExtras = "Senha=" + kSenha;

// The caller's message in the service's own namespace, as its description publishes it.
const std::string kEmite =
    "<EmiteNFe xmlns=\"http://eISS\" xmlns:ax22=\"http://eISS/xsd\"><InsMunicipal>554433</InsMunicipal><aNFeInfo>"
    "<ax22:descServicos>Manutenção elétrica</ax22:descServicos><ax22:vlServicos>150.0</ax22:vlServicos></aNFeInfo>"
    "</EmiteNFe>";

// Drives the Consist collection through the proxy, or through a single command with executar.
// Replies are set per service in the scenario file, because one send may call two services.
class NFSeConsist : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    // The flag is static, so the collections are registered once for the whole process, however
    // many tests run.
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Consist"}, "TESTECONSIST");
    // The same number as in kEmite. The note query receives no registration from its caller, so
    // the one in its request comes from here.
    c.SetInscricaoMunicipal("554433");
  }
  // Only the parameters given are set; the others are left as the command holds them, so a test
  // must pass each one it relies on.
  std::string executar(const std::string& alias, const std::vector<std::pair<std::string, std::string>>& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The root elements in order of arrival, which tells both how many calls were made and to which
  // services.
  std::vector<std::string> raizes() {
    std::vector<std::string> r;
    for (const auto& q : requisicoes()) r.push_back(q.raiz);
    return r;
  }
};

TEST_F(NFSeConsist, AnAcceptedSendIsOneCallWithThePasswordAfterTheRegistrationAndNoAccents) {
  cenario("[servico:EmiteNFe]\nmensagem=Consist/emite-aceita.xml\n");
  const std::string semCabecalho = proxy.EnviarSincrono(kEmite, kExtras);
  EXPECT_NE(semCabecalho.find("<ax21:numeroNota>7781</ax21:numeroNota>"), std::string::npos) << semCabecalho;

  const std::string r = proxy.EnviarSincrono(kEmite, kExtras + ";Cabecalho=true");
  EXPECT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno></Header><EnvioLoteSincrono>", 0),
            0u)
      << r;
  EXPECT_THAT(TextosNaResposta(r, "numeroNota"), testing::ElementsAre("7781")) << r;
  // Two sends, two requests: an accepted send must not go on to call ValidaNFe.
  EXPECT_EQ(raizes(), (std::vector<std::string>{"EmiteNFe", "EmiteNFe"}));
  EXPECT_EQ(requisicoes().back().acao, "urn:EmiteNFe");
  const std::string corpo = requisicoes().back().corpo;
  // The password is not part of the caller's XML. It is inserted right after InsMunicipal,
  // escaped, and before the data of the note.
  EXPECT_NE(corpo.find("<InsMunicipal>554433</InsMunicipal><senha>" + kSenhaXml + "</senha><aNFeInfo>"),
            std::string::npos)
      << corpo;
  EXPECT_NE(corpo.find("Manutencao eletrica"), std::string::npos) << corpo;

  // The link of the reply, as XML and as the bare text around its tag.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", semCabecalho}}),
            "https://nfse.consist.example/nota?n=7781&c=C0N5-1ST");
  // This input is not well-formed XML: it has loose text in front and a prefix that is never
  // declared. The link must still be found by its tag.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "lixo <ax21:urlNota>https://x.example/n</ax21:urlNota>"}}),
            "https://x.example/n");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<a/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeConsist, ARejectedSendIsExplainedByTheValidationAndStaysAFailureWhateverItSays) {
  struct Caso {
    const char* nome;
    const char* emite;
    const char* valida;
  };
  // The second and third rows matter most: even when the validation finds nothing wrong, or the
  // first reply has no retorno at all, the note was not issued and the result must remain a
  // failure.
  const std::vector<Caso> casos = {
      {"rejected, validation lists errors", "emite-rejeitada.xml", "valida-erros.xml"},
      {"rejected, validation answers 0", "emite-rejeitada.xml", "valida-zero.xml"},
      {"a reply without retorno", "sem-retorno.xml", "valida-zero.xml"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::size_t antes = requisicoes().size();
    cenario(std::string("[servico:EmiteNFe]\nmensagem=Consist/") + k.emite + "\n[servico:ValidaNFe]\nmensagem=Consist/" +
            k.valida + "\n");
    const std::string r = proxy.EnviarSincrono(kEmite, kExtras + ";Cabecalho=true");
    const auto reqs = requisicoes();
    // Asserted because the next lines index these two entries.
    ASSERT_EQ(reqs.size(), antes + 2);
    EXPECT_EQ(reqs[antes].raiz, "EmiteNFe");
    EXPECT_EQ(reqs[antes + 1].raiz, "ValidaNFe");
    EXPECT_EQ(reqs[antes + 1].acao, "urn:ValidaNFe");
    EXPECT_NE(reqs[antes + 1].corpo.find("<senha>" + kSenhaXml + "</senha>"), std::string::npos);
    // The validation sends the same data under its own root element, so no trace of the first
    // service's name may remain in the body.
    EXPECT_EQ(reqs[antes + 1].corpo.find("EmiteNFe"), std::string::npos);
    ASSERT_EQ(r.rfind("-1;", 0), 0u) << r;
    EXPECT_NE(r.find("validar_nfse_"), std::string::npos) << r;
    // The result is "-1;" followed by the path of a log file; dropping those three characters
    // leaves the path, which must exist.
    EXPECT_TRUE(std::filesystem::exists(r.substr(3))) << r;
  }
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeConsist, TheUsualFailuresOfTheSend) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Places the failing replies in the section of the issuing service, the first one a send calls.
  o.secao = "servico:EmiteNFe";
  CenariosPadrao([&] { return proxy.EnviarSincrono(kEmite, kExtras); }, o);
}

TEST_F(NFSeConsist, QueriesAndCancelsWithThePasswordAndTheReasonOfTheExtras) {
  // Both services are scripted in one text because writing the scenario replaces the whole file.
  cenario("[servico:ConsultaNFe]\nmensagem=Consist/consulta.xml\n[servico:CancelaNFe]\nmensagem=Consist/cancela.xml\n");
  const std::string consulta = proxy.ConsultarNota("7781", kExtras);
  EXPECT_NE(consulta.find("<ax21:numeroNota>7781</ax21:numeroNota>"), std::string::npos) << consulta;
  const std::string pedido = requisicoes().back().corpo;
  // A query by note number still sends numRPS, filled with 0.
  EXPECT_NE(pedido.find("<ConsultaNFe xmlns=\"http://eISS\"><InsMunicipal>554433</InsMunicipal><senha>" + kSenhaXml +
                        "</senha><numNota>7781</numNota><numRPS>0</numRPS></ConsultaNFe>"),
            std::string::npos)
      << pedido;
  EXPECT_EQ(requisicoes().back().acao, "urn:ConsultaNFe");

  // The reason comes from the Extras only (accents removed); without one, the default.
  TqbkCollectionItem* proxyCancelamento = c.ObterComando("CancelarNota_ViaProxy");
  // A decoy: the reason set directly on the proxy's command must not reach the request, either
  // when the Extras give one or when they leave it out.
  proxyCancelamento->Parametros().SetValue("MotivoCancelamento", "ignorado");
  const std::string cancelada = proxy.CancelarNota("7781", kExtras + ";MotivoCancelamento=Emissão em duplicidade");
  EXPECT_NE(cancelada.find("retorno"), std::string::npos) << cancelada;
  EXPECT_NE(requisicoes().back().corpo.find("<motivo>Emissao em duplicidade</motivo>"),
            std::string::npos)
      << requisicoes().back().corpo;
  // Runs after a cancellation that had a reason, so it also shows that neither that reason nor the
  // decoy carries over to the next call.
  proxy.CancelarNota("7781", kExtras);
  EXPECT_NE(requisicoes().back().corpo.find(
                "<numNota>7781</numNota><motivo>NFSe cancelada a pedido do prestador.</motivo>"),
            std::string::npos)
      << requisicoes().back().corpo;
  // The cancellation's reply is kept whole, envelope included.
  EXPECT_NE(executar("CancelarNFSe", {{"NumeroNFSe", "7781"}, {"Extras", kExtras}}).find("Envelope"), std::string::npos);
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeConsist, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  // A password made only of a space counts as missing. A send without InsMunicipal is refused
  // because the password would have no place to go. The remaining rows are operations this
  // collection does not offer, each with its own message.
  const std::vector<Caso> casos = {
      {"send without password", [&] { proxy.EnviarSincrono(kEmite, "Senha= "); }, "Parâmetro Senha é obrigatório."},
      {"send without registration element", [&] { proxy.EnviarSincrono("<EmiteNFe><valor>1</valor></EmiteNFe>", kExtras); },
       "O XML de envio não possui o elemento InsMunicipal: a senha do prestador vai logo após ele (<senha>)."},
      {"query without password", [&] { proxy.ConsultarNota("1", ""); }, "Parâmetro Senha é obrigatório."},
      {"cancellation without password", [&] { proxy.CancelarNota("1", ""); }, "Parâmetro Senha é obrigatório."},
      {"asynchronous send", [&] { proxy.Enviar(kEmite, kExtras); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"lot query", [&] { proxy.ConsultarLote("1", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"query by RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); },
       "Essa operação não é suportada para esta cidade."},
      {"RPS register", [&] { executar("GerarRegisterXml", {{"XML", kEmite}}); },
       "Impressão de RPS não suportada. Para impressão de NFSe utilize o comando auxiliar ObterLinkImpressaoNfse"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Covers every row above at once: had any refusal come after a request, the log would not be
  // empty.
  EXPECT_TRUE(requisicoes().empty());
  // Nothing is signed: the XML comes back as given.
  EXPECT_EQ(proxy.Assinar(kEmite, ""), kEmite);
}

}  // namespace
