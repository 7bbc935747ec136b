// The "FGMAISS" collection against the stand-in (tests/nfse/provedores/FGMAISS/): the send with
// the credentials and the municipality's CNPJ filled in, a reply the XML parser refuses, the note
// query and the cancellation, the print link, logs off, and the refusals made before anything is
// sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkFGMaissCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;

namespace {

// A password that XML must escape.
const std::string kSenha = "p&ss<1>";
// The same password as it must stand inside an element: & becomes &amp;, < becomes &lt; and >
// becomes &gt;.
const std::string kSenhaXml = "p&amp;ss&lt;1&gt;";
// Built from kSenha when the program starts, so it must stay below it: constants of one file are
// initialised in the order they are written.
const std::string kExtras = "login=empresa;senha=" + kSenha;

// The message as a user's program would hand it over: usuario, pass and prf are empty for the send
// to fill, and usr can be changed to try another kind of issuer. The 77 in ctr is looked for later
// in the log's file name.
std::string envio(const std::string& usr = "11.222.333/0001-81") {
  return "<EnvNfe xmlns=\"urn:fgmaiss:nfse\"><usuario></usuario><pass></pass><prf></prf><usr>" + usr +
         "</usr><ctr>77</ctr><valor>100.00</valor></EnvNfe>";
}

class NFSeFGMaiss : public nfseprovedor::ProvedorSim {
 protected:
  // The fixture is built anew for each test, while the collections are registered once per
  // process. The city comes from a virtual method, which works because SetUp runs after
  // construction; a derived fixture only has to override cidade(). Production is chosen because
  // this collection refuses homologation.
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"FGMAISS"}, cidade());
    c.SetAmbiente(akProducao);
  }
  virtual std::string cidade() const { return "TESTEFGMAISS"; }
  // The body of the last request. Call it only after something was sent, since back() on an empty
  // list is undefined.
  std::string corpo() { return requisicoes().back().corpo; }
};

TEST_F(NFSeFGMaiss, SendsWithTheCredentialsAndTheMunicipalityAndReadsAReplyTheParserRefuses) {
  cenario("[padrao]\nmensagem=FGMAISS/enviar-ok.xml\n");
  // The CNPJ given in Extras as 14 bare digits reaches prf masked, 46523015000135 becoming
  // 46.523.015/0001-35. The next send gives none, and the city's own goes out without a mask.
  const std::string r = proxy.EnviarSincrono(envio(), kExtras + ";cnpj_prefeitura=46523015000135;Cabecalho=true");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // answer begins with the header asked for by Cabecalho=true.
  EXPECT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  EXPECT_EQ(requisicoes().back().raiz, "EnvNfe");
  golden("requisicoes/enviar.xml", corpo());
  EXPECT_NE(corpo().find("<prf>46.523.015/0001-35</prf>"), std::string::npos) << corpo();
  // The note's number from ctr is part of the name of the request log.
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("_77_"), std::string::npos);

  // A CPF issuer is cleaned, not masked; the municipality from the city.
  proxy.EnviarSincrono(envio("123.456.789-09"), kExtras);
  EXPECT_NE(corpo().find("<usr>12345678909</usr>"), std::string::npos) << corpo();
  EXPECT_NE(corpo().find("<prf>46523015000135</prf>"), std::string::npos) << corpo();

  // A reply the XML parser refuses still gives a response and a reply log.
  cenario("[padrao]\nmensagem=FGMAISS/enviar-mal-formado.xml\n");
  const std::string malFormado = proxy.EnviarSincrono(envio(), kExtras);
  // The text is found although the reply could not be parsed.
  EXPECT_NE(malFormado.find("okk"), std::string::npos) << malFormado;
  EXPECT_TRUE(std::filesystem::exists(c.GetUltimoLogResposta()));

  // A refusal: "-1;" and the reply log; with logs off "-1;" alone and no file named after a reply.
  cenario("[padrao]\nmensagem=FGMAISS/enviar-erro.xml\n");
  std::string recusado = proxy.EnviarSincrono(envio(), kExtras);
  // With logs on, the refusal is "-1;" followed by the path of the reply log, where the caller can
  // read the reason.
  EXPECT_EQ(recusado, "-1;" + c.GetUltimoLogResposta());
  // Stays off for the rest of this test; the fixture's next test starts with a new setup.
  c.SetSalvarLogsEmDisco(false);
  recusado = proxy.EnviarSincrono(envio(), kExtras);
  EXPECT_EQ(recusado, "-1;");
  EXPECT_EQ(c.ObterComando("ObterLinkImpressaoNfse") != nullptr, true);
  // The print link is the text of the okk element in the reply handed in; this step uses the given
  // XML and no scenario.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<r><okk>http://nfse.fgmaiss.example/nota/77</okk></r>"}}),
            "http://nfse.fgmaiss.example/nota/77");
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

// The note of a TX2: one EnvNfe of the messages' namespace with usuario, pass and prf written empty,
// the delimiter once around it; sent as it came, the three are filled.
TEST_F(NFSeFGMaiss, GeneratesItsNoteFromTx2AndSendsIt) {
  // The TX2 comes from the collection's kit folder, so generation is checked with the text that
  // the send below then uses.
  const std::string tx2 = (nfsebase::Pasta("FGMAISS") / "tx2" / "nota.tx2").string();
  const std::string delimitada = proxy.GerarXMLPorTX2(tx2, "Delimitador=##");
  EXPECT_TRUE(fb::startsWith(delimitada, "##<EnvNfe xmlns=\"urn:fgmaiss:nfse\">")) << delimitada;
  // "</EnvNfe>##" has 11 characters, 9 for the tag and 2 for the delimiter, so its last match must
  // start 11 before the end.
  EXPECT_EQ(delimitada.rfind("</EnvNfe>##"), delimitada.size() - 11) << delimitada;
  // Generated again without a delimiter, because this text goes to the send as it is.
  const std::string nota = proxy.GerarXMLPorTX2(tx2, "");
  for (const char* vazio : {"usuario", "pass", "prf"}) EXPECT_TRUE(fb::engine::HasEmptyElement(nota, vazio)) << nota;

  cenario("[padrao]\nmensagem=FGMAISS/enviar-ok.xml\n");
  proxy.EnviarSincrono(nota, kExtras);
  EXPECT_EQ(requisicoes().back().raiz, "EnvNfe");
  // The plain literals are wrapped in std::string because a braced list in a range loop needs one
  // element type, and the pass entry is already a std::string.
  for (const std::string& esperado : {std::string("<usuario>empresa</usuario>"), "<pass>" + kSenhaXml + "</pass>",
                                      std::string("<prf>46523015000135</prf>"), std::string("<usr>11.222.333/0001-81</usr>"),
                                      std::string("<ctr>77</ctr>")})
    EXPECT_NE(corpo().find(esperado), std::string::npos) << esperado << "\n" << corpo();
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeFGMaiss, TheUsualFailuresOfTheSend) {
  // The shared failure scenarios take the send as a callable, so they can run it under the
  // conditions they set. The options carry the alias EnviarLoteRPS although the call made is the
  // synchronous send.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(envio(), kExtras); }, o);
}

TEST_F(NFSeFGMaiss, QueriesAndCancelsWithTheMunicipalityUnmasked) {
  cenario("[padrao]\nmensagem=FGMAISS/enviar-ok.xml\n");
  // Only the request matters here, so the send's reply serves as the scenario. The CNPJ from
  // Extras stays as bare digits, unlike in the send, which masks it.
  proxy.ConsultarNota("77", kExtras + ";cnpj_prefeitura=46523015000135;tipo=1");
  golden("requisicoes/consultar.xml", corpo());
  EXPECT_NE(corpo().find("<prf>46523015000135</prf>"), std::string::npos) << corpo();

  struct Caso {
    const char* resposta;
    std::string cabecalho;
  };
  // The two cases send the same cancellation and differ only in the reply: Obs is empty on success
  // and carries the city's message on a refusal.
  for (const auto& k : std::vector<Caso>{{"cancelar-ok.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
                                         {"cancelar-erro.xml", "<Cancelada>false</Cancelada><Obs>Nota já cancelada.</Obs>"}}) {
    SCOPED_TRACE(k.resposta);
    cenario(std::string("[padrao]\nmensagem=FGMAISS/") + k.resposta + "\n");
    const std::string r = proxy.CancelarNota("77", kExtras + ";observacao=Erro de digitação;Cabecalho=true");
    EXPECT_EQ(r.rfind("<CancelarNota><Header>" + k.cabecalho, 0), 0u) << r;
  }
  // Compares the last request, the one of the refused case; it must come before the next
  // cancellation, which adds an element.
  golden("requisicoes/cancelar.xml", corpo());
  // The cancellation's type, when given, goes in its own element.
  proxy.CancelarNota("77", kExtras + ";observacao=Erro de digitação;tipo=2");
  // The position counts too: tipo goes between ctr and obs.
  EXPECT_NE(corpo().find("<ctr>77</ctr><tipo>2</tipo><obs>"), std::string::npos) << corpo();
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeFGMaiss, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::string homologacao =
      "Não existem servidores de Homologação para esse município.\r\n"
      "Para testar a comunicação, utilize as seguintes configurações:\r\n"
      "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
  // The cases share one component and run in order, so settings carry over. The number case goes
  // back to production after the three homologation ones, and the schema validation switched on
  // below stays on for the cases after it, until it is cleared after the loop.
  const std::vector<Caso> casos = {
      {"homologation send", [&] { c.SetAmbiente(akHomologacao); proxy.EnviarSincrono(envio(), kExtras); }, homologacao},
      {"homologation query", [&] { c.SetAmbiente(akHomologacao); proxy.ConsultarNota("77", kExtras); }, homologacao},
      {"homologation cancellation", [&] { c.SetAmbiente(akHomologacao); proxy.CancelarNota("77", kExtras); }, homologacao},
      {"a number that is no integer", [&] { c.SetAmbiente(akProducao); proxy.ConsultarNota("12A", kExtras); },
       "Valor inválido para o parâmetro NumeroNFSe"},
      {"schema validation", [&] { c.SetValidarEsquemaAntesEnvio(true); proxy.EnviarSincrono(envio(), kExtras); },
       "A opção de validar esquema antes do envio não está disponível para esta cidade."},
      {"lot send", [&] { proxy.Enviar(envio(), kExtras); }, "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"lot query", [&] { proxy.ConsultarLote("1", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"an alias it has not", [&] { c.ObterComando("GerarXMLPorTX2"); }, "Comando \"GerarXMLPorTX2\" não foi encontrado"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // capturar gives back the message of the exception raised, so the whole text is compared and
    // not just the type.
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  c.SetValidarEsquemaAntesEnvio(false);
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The general refusal and the hint about the print link are joined without a space between them.
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<r/>"}, {"RpsLogEnvio", ""}}); }),
            "Essa operação não é suportada para esta cidade.Para impressão, utilize o comando auxiliar "
            "ObterLinkImpressaoNfse.");
  // Checked once after all the refusals: any single request among them would show here.
  EXPECT_TRUE(requisicoes().empty());
  // Nothing is signed; the escaped content is the input; the delimiter goes once around the text.
  EXPECT_EQ(proxy.Assinar(envio(), ""), envio());
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a/&gt;"}}), "&lt;a/&gt;");
  // The delimiting method belongs to the concrete command class, so the command found by its alias
  // is cast to it; the assertion stops the test before a null pointer is used.
  auto* tx2 = dynamic_cast<fgmaiss::TqbkGerarXMLPorTX2_ProxyNFSeFGMAISS*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2, nullptr);
  tx2->Parametros().SetValue("Extras", "Delimitador=|D|");
  // The outer spaces are trimmed before the delimiter is added, and the two elements share one
  // pair of delimiters.
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps(" <a/><b/> "), "|D|<a/><b/>|D|");
}

// A city that names no municipality's CNPJ.
class NFSeFGMaissSemPrefeitura : public NFSeFGMaiss {
 protected:
  // This is all the fixture changes; the inherited SetUp asks for the city through this method.
  std::string cidade() const override { return "TESTEFGMAISSSEM"; }
};

TEST_F(NFSeFGMaissSemPrefeitura, NothingIsSent) {
  // No cnpj_prefeitura is given in Extras either, so neither source has a CNPJ and the send stops
  // with the city's name in the message.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(envio(), kExtras); }),
            "CNPJ da Prefeitura de TESTEFGMAISSSEM não encontrado.");
  EXPECT_TRUE(requisicoes().empty());
}

}  // namespace
