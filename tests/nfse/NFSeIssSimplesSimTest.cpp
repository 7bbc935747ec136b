// The "ISSSIMPLES" collection against the stand-in (tests/nfse/provedores/ISSSIMPLES/): its aliases
// and refusals (nothing received); the synchronous issue as "RecepcionarLoteRps" in the credentials
// envelope, its result by Mensagem and NumeroNota, a SOAP fault kept whole; the TX2 without the
// message namespace; the register giving each note its own RPS.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseisssimples {

using namespace fb::nfse;
namespace fs = std::filesystem;

// Holds &, < and > on purpose: a password without them would look the same raw and escaped, and
// the envelope check could not tell whether escaping took place.
const char* const kSenha = "iss&<simples>";
// kSenha as XML text: & becomes &amp;, < becomes &lt; and > becomes &gt;. The two constants must
// change together, since the envelope is searched for this spelling.
const char* const kSenhaTexto = "iss&amp;&lt;simples&gt;";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The password goes in raw, as a caller would type it. A resto is appended as it stands, so it
// must bring its own separator, as in ";Cabecalho=true".
std::string extras(const std::string& resto = "") { return std::string("login=usuario.iss;senha=") + kSenha + resto; }

class NFSeIssSimplesSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ISSSIMPLES", "ABRASF22"}, "TESTEISSSIMPLES");
    cidade("TESTEISSSIMPLES");
  }
  // The configuration is loaded last, once the city name and the environment are both set.
  // Changing the city without loading again would leave the settings of the one before.
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // The templates come from the ABRASF22 folder, which is why SetUp starts the provider with that
  // folder as well as its own.
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  // One RPS (GerarNfseEnvio) with the 2.x message namespace, as the ABRASF 2.x generation writes it.
  std::string rps() {
    // The RPS is written under another city because TESTEISSSIMPLES generates the same template
    // without the message namespace. The switch back has to come before the return, or the tests
    // would send through DEMO22.
    cidade("DEMO22");
    const std::string xml = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
    cidade("TESTEISSSIMPLES");
    return xml;
  }
  // Reads the flag as it now stands on the EnviarLoteRPS command. The tests expect "false" after a
  // synchronous send, so that the flag does not carry over to a later one.
  std::string envioSincrono() { return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"); }
};

TEST_F(NFSeIssSimplesSim, RegistersItsAliasesAndRefusesWithNothingReceived) {
  // Both sides are joined with commas into one text, so a missing alias, an extra one or a
  // different order fails the comparison.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("ISSSIMPLES")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = rps();
  // Signing hands the same text back: this collection sends its RPS unsigned.
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The lambdas capture xml by reference and run later, in the loop, so xml must outlive the
  // table. The last row gives a password but no login, and the message names the missing
  // parameter.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, extras()); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"cancelamento", [&] { proxy.CancelarNota("1", extras()); }, kNaoSuportada},
      {"síncrono sem login", [&] { proxy.EnviarSincrono(xml, "senha=x"); }, "Parâmetro Extra \"login\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Also true after the last row, a synchronous send refused for want of a login: the failure
  // leaves no flag behind.
  EXPECT_EQ(envioSincrono(), "false");
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeIssSimplesSim, IssuesAsTheLotServiceAndTellsTheResultByNumeroNotaOrMensagem) {
  const std::string xml = rps();
  // The scenario is keyed by GerarNfseEnvio, the root element of the message, although the SOAP
  // action of the same request is RecepcionarLoteRps.
  cenario("[servico:GerarNfseEnvio]\nmensagem=ISSSIMPLES/nota.xml\n");
  const std::string nota = proxy.EnviarSincrono(xml, extras(";Cabecalho=true"));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(nota.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << nota;
  // Stops the test here when nothing arrived, because back() on an empty list is undefined.
  ASSERT_EQ(requisicoes().size(), 1u);
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "GerarNfseEnvio");
  EXPECT_NE(envio.acao.find("RecepcionarLoteRps"), std::string::npos) << envio.acao;
  EXPECT_EQ(envio.acao.find("GerarNfse"), std::string::npos) << envio.acao;
  EXPECT_EQ(fb::xml::Document::parse(envio.corpo).root().localName(), "Envelope");
  EXPECT_NE(envio.corpo.find(std::string("<senha>") + kSenhaTexto + "</senha>"), std::string::npos) << envio.corpo;
  std::string msg;
  // local-name() finds the element whatever its prefix. The text inside is then parsed as a
  // document of its own, since the schema describes the message and not the envelope around it.
  fb::engine::LerValorXPath(envio.corpo, "//*[local-name()=\"nfseDadosMsg\"]", msg);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(msg), "nfse/ABRASF/2.02/nfse v202.xsd"), "") << msg;
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  EXPECT_EQ(envioSincrono(), "false");

  cenario("[servico:GerarNfseEnvio]\nmensagem=ISSSIMPLES/mensagem.xml\n");
  const std::string recusada = proxy.EnviarSincrono(xml, extras());
  // A refusal comes back as "-1;" followed by the log of the last reply, not as the reply's text.
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  cenario("[servico:GerarNfseEnvio]\nfalha=soap\n");
  const std::string falha = proxy.EnviarSincrono(xml, extras());
  // A fault is not cut down to "-1;" and a log: the result holds both the fault string and the
  // envelope around it.
  EXPECT_NE(falha.find("</faultstring>"), std::string::npos) << falha;
  EXPECT_NE(falha.find("Envelope"), std::string::npos) << "kept whole: " << falha;
  EXPECT_EQ(envioSincrono(), "false");
  cenario("");

  // The TX2 without the message namespace.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  // The same template and option as in rps(), but with no switch to DEMO22, so the root element is
  // written bare.
  EXPECT_EQ(gerado.find("xmlns=\"http://www.abrasf.org.br/nfse.xsd\""), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("<GerarNfseEnvio>"), std::string::npos) << gerado;
  // Both spellings are given, because a search for the raw password would miss its escaped form in
  // the envelope.
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

// Pairing by position would give the reply's first note, RPS 8, the text PRIMEIRA of the log's
// first RPS. Pairing by number gives it SEGUNDA, which is what the final order proves.
TEST_F(NFSeIssSimplesSim, TheRegisterGivesEachNoteItsOwnRps) {
  // A 1.x lot of two RPS as the request log holds it, and a reply of two notes in reverse order.
  const std::string rpsXml = [](const char* numero, const char* descricao) {
    return std::string("<Rps><InfRps Id=\"r") + numero + "\"><IdentificacaoRps><Numero>" + numero +
           "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>" + descricao +
           "</Discriminacao></Servico><Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>";
  }("7", "PRIMEIRA") + [](const char* numero, const char* descricao) {
    return std::string("<Rps><InfRps Id=\"r") + numero + "\"><IdentificacaoRps><Numero>" + numero +
           "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>" + descricao +
           "</Discriminacao></Servico><Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>";
  }("8", "SEGUNDA");
  const std::string log = "<EnviarLoteRpsEnvio><LoteRps><ListaRps>" + rpsXml + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  const std::string resposta =
      "<Resposta><Rps><InfRps><IdentificacaoRps><Numero>8</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
      "<Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>7</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
      "<Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps></Resposta>";
  // The lookup returns the general command type. The cast reaches the method that takes the reply
  // and the request log directly, and a null result must stop the test before the call below.
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeAbrasf*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  const std::string r = registro->GerarRegisterXmlNFSe(&c, resposta, log);
  const auto segunda = r.find("SEGUNDA"), primeira = r.find("PRIMEIRA");
  // Both finds are asserted before they are compared: npos is the largest value, so with PRIMEIRA
  // missing the order check would still pass.
  ASSERT_NE(segunda, std::string::npos) << r;
  ASSERT_NE(primeira, std::string::npos) << r;
  EXPECT_LT(segunda, primeira) << "the first section is the reply's first note (RPS 8): " << r;
}

}  // namespace nfseisssimples
