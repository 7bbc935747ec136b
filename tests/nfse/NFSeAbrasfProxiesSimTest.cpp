// The ABRASF 1.x proxy commands in a test collection, against the stand-in's 1.00 services over
// HTTPS with the test CA's client certificate: the send and its protocol or reply log, the
// synchronous send's fault, the lot query's documents, the two plain queries and the
// cancellation with its key, code, Extras and document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "tests/nfse/NFSeAbrasfProxiesTeste.h"

using namespace fb::nfse;
using namespace nfseabrasfproxies;

namespace {

// The answer has two forms: the protocol alone, or "-1;" followed by the path of the reply's log
// when no protocol came back.
TEST_F(NFSeAbrasfProxiesSim, EnviarAnswersTheProtocolOrTheReplyLog) {
  const std::string xml = lote("1", {1, 2});
  const std::string doEnvio = executar("Enviar_ViaProxy", {{"XML", xml}, {"Extras", ""}});
  EXPECT_EQ(doEnvio, protocoloDoUltimoLote());
  // Guards the comparison above, which two empty texts would also satisfy.
  EXPECT_FALSE(doEnvio.empty());
  // Compares what the service received with the lot placed in the city's template and then in the
  // envelope, so a lot wrapped twice or altered on the way would show.
  EXPECT_EQ(recebido(), envelope(preencher("RecepcionarLoteRps.xml", {xml}))) << "wrapped again, still one lot";

  // The scenario makes the service reply without a protocol, so the caller gets the log's path and
  // can look for the reason there.
  cenario("[cidade:SIMABRASFSP]\nprotocolo=0\n");
  const std::string semProtocolo = executar("Enviar_ViaProxy", {{"XML", lote("2", {3})}});
  EXPECT_EQ(semProtocolo, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(fs::exists(c.GetUltimoLogResposta()));
}

TEST_F(NFSeAbrasfProxiesSim, TheSendAndTheLotQueryHandOnlyThisCallsExtrasToCommandsThatReadThem) {
  // Two calls with different Extras are followed by the same two with none. A value kept on a
  // command would show up again in the last two entries.
  const std::string doLote = executar("Enviar_ViaProxy", {{"XML", lote("5", {51})}, {"Extras", "Senha=a"}});
  executar("ConsultarLote_ViaProxy", {{"Protocolo", doLote}, {"Extras", "Senha=b"}});
  executar("Enviar_ViaProxy", {{"XML", lote("6", {61})}, {"Extras", ""}});
  executar("ConsultarLote_ViaProxy", {{"Protocolo", doLote}, {"Extras", ""}});
  // Each entry is the command's alias and the Extras it read; the order also shows that each proxy
  // reaches its own command once.
  EXPECT_EQ(extrasLidos(), (std::vector<std::string>{"EnviarLoteRPS:Senha=a", "ConsultarLoteRPS:Senha=b", "EnviarLoteRPS:",
                                                     "ConsultarLoteRPS:"}));
}

TEST_F(NFSeAbrasfProxiesSim, EnviarEscapesTheLotInsideTheCitysMessageWhenAsked) {
  // The escaping is switched on by the city's own key, so it must be set before the city is
  // selected.
  chaves("TESTESEMESQUEMA", "EscapeXml=1\n");
  c.SetCidade("TESTESEMESQUEMA");
  // A template of the city's own, with line breaks between its elements; the expected message
  // below has none, so they are dropped when the request is built.
  nfsetest::gravar(home / "NFS/Templates/TESTESEMESQUEMA/RecepcionarLoteRps.xml", "<Recepcionar>\n<xml>%s</xml>\n</Recepcionar>");
  const std::string xml = lote("3", {5});
  executar("Enviar_ViaProxy", {{"XML", xml}});
  // The lot must arrive as text inside the xml element, escaped one time, and not as child
  // elements.
  EXPECT_EQ(recebido(), envelope("<Recepcionar><xml>" + TqbkCustomNFSe::EscaparXml(xml) + "</xml></Recepcionar>"));
}

TEST_F(NFSeAbrasfProxiesSim, EnviarSincronoAnswersAFaultAsItCameOrWrappedAsUndefined) {
  // The service now answers with a SOAP fault, which this proxy hands back as a result and does
  // not raise.
  cenario("[cidade:SIMABRASFSP]\nfalha=soap\n");
  const std::string falha = executar("EnviarSincrono_ViaProxy", {{"XML", lote("4", {7})}, {"Extras", ""}});
  EXPECT_NE(falha.find("</faultstring>"), std::string::npos) << falha;
  // Without Cabecalho the reply is returned exactly as logged.
  EXPECT_EQ(falha, fb::readFile(c.GetUltimoLogResposta()));
  const std::string comCabecalho =
      executar("EnviarSincrono_ViaProxy", {{"XML", lote("5", {8})}, {"Extras", "Cabecalho=true"}});
  // With the header asked for, the fault's root element is placed in the body, without an XML
  // declaration that would be illegal in the middle of a document. A fault is neither notes nor a
  // list of errors, hence "undefined".
  EXPECT_EQ(comCabecalho, "<EnviarLoteSincrono><Header><TipoRetorno>undefined</TipoRetorno></Header><EnvioLoteSincrono>" +
                              fb::engine::ObterElementoRaiz(falha) + "</EnvioLoteSincrono></EnviarLoteSincrono>");

  // A reply carrying an error code (a wrong RPS count) answers its log; one without NFS-e numbers
  // nor codes is "undefined".
  cenario("");
  // The lot declares five RPS and carries one, which the service refuses with a code. The
  // upper-case option shows that its name and value are read without regard to case, and an error
  // answers the log even when the header is asked for.
  const std::string erro = executar("EnviarSincrono_ViaProxy", {{"XML", lote("6", {9}, 5)}, {"Extras", "CABECALHO=TRUE"}});
  EXPECT_EQ(erro, "-1;" + c.GetUltimoLogResposta());
  const std::string aceito = executar("EnviarSincrono_ViaProxy", {{"XML", lote("7", {10})}, {"Extras", "Cabecalho=true"}});
  // The expected body is rebuilt from the log in the order the nesting demands: the envelope comes
  // off first, then the content is unwrapped, and the root element is taken last.
  EXPECT_EQ(aceito, "<EnviarLoteSincrono><Header><TipoRetorno>undefined</TipoRetorno></Header><EnvioLoteSincrono>" +
                        fb::engine::ObterElementoRaiz(TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(
                            fb::readFile(c.GetUltimoLogResposta())))) +
                        "</EnvioLoteSincrono></EnviarLoteSincrono>");
}

TEST_F(NFSeAbrasfProxiesSim, ConsultarLoteHeadersTellNotesErrorsAndTheUndefined) {
  // A lot of two NFS-e, one of them cancelled through the cancellation proxy.
  const auto numeros = emitir("7", {71, 72});
  // Kept in a variable because the second emission below replaces the fixture's protocol.
  const std::string doLote = protocolo;
  // Assertions that stop the test, since numeros[1] is read right after and an empty number would
  // make the cancellation meaningless.
  ASSERT_EQ(numeros.size(), 2u);
  ASSERT_FALSE(numeros[1].empty());
  // The key is the number followed by an underscore and more text; only the part before the
  // underscore identifies the note.
  const std::string cancelada =
      executar("CancelarNota_ViaProxy", {{"ChaveNota", numeros[1] + "_ignorado"}, {"Extras", "Cabecalho=true"}});
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada><Obs></Obs>"), std::string::npos) << cancelada;

  const std::string puro = executar("ConsultarLote_ViaProxy", {{"Protocolo", doLote}, {"Extras", ""}});
  // Read before the next command runs, because the last log then becomes another one.
  const std::string bruto = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(puro, TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(bruto)));
  const std::string comNotas = executar("ConsultarLote_ViaProxy", {{"Protocolo", doLote}, {"Extras", "Cabecalho=true"}});
  // The lot has notes, so the type is LoteNotas with situation 4, and of its two notes only the
  // cancelled one is listed in the header.
  EXPECT_EQ(comNotas, "<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"
                      "<NotasCanceladas><NumeroNfse>" + numeros[1] + "</NumeroNfse></NotasCanceladas></Header><ConsultaLote>" +
                          tratada(fb::readFile(c.GetUltimoLogResposta())) + "</ConsultaLote></ConsultarLote>");

  emitir("8", {81});
  const std::string semCanceladas =
      executar("ConsultarLote_ViaProxy", {{"Protocolo", protocolo}, {"Extras", "Cabecalho=true"}});
  // The header closes right after the situation, so a lot without cancelled notes has no
  // NotasCanceladas element, not even an empty one.
  EXPECT_NE(semCanceladas.find("<SituacaoLote>4</SituacaoLote></Header>"), std::string::npos) << semCanceladas;

  // A lot processed with errors, and a fault.
  cenario("[cidade:SIMABRASFSP]\nerros=E4\n");
  // The errors are set up for the send; the case below queries with the scenario cleared, so they
  // come from the lot as it was processed.
  const std::string comErros = tag(enviar(lote("9", {91})), "Protocolo");
  struct Caso {
    std::string nome, protocolo, cenario, tipo, situacao;
  };
  // Errors give situation 3 and a fault gives 1. The fault is asked for with the protocol of the
  // good lot, so the result depends on the reply and not on the lot.
  for (const Caso& k : std::vector<Caso>{{"errors", comErros, "", "ListaErros", "3"},
                                         {"fault", doLote, "[cidade:SIMABRASFSP]\nfalha=soap\n", "undefined", "1"}}) {
    cenario(k.cenario);
    const std::string r = executar("ConsultarLote_ViaProxy", {{"Protocolo", k.protocolo}, {"Extras", "Cabecalho=true"}});
    const std::string resposta = fb::readFile(c.GetUltimoLogResposta());
    // A fault goes into the body as its bare root element, while a real answer goes through the
    // same treatment as the notes above.
    const std::string corpo = k.tipo == "undefined" ? fb::engine::ObterElementoRaiz(resposta) : tratada(resposta);
    EXPECT_EQ(r, "<ConsultarLote><Header><TipoRetorno>" + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacao +
                     "</SituacaoLote></Header><ConsultaLote>" + corpo + "</ConsultaLote></ConsultarLote>")
        << k.nome;
  }
}

TEST_F(NFSeAbrasfProxiesSim, ConsultarLoteEscapesAmpersandsOnceAndRestoresLineBreaks) {
  // The key is written in lower case and the text below uses [BR], so the marker has to be found
  // without regard to case.
  chaves("TESTESEMESQUEMA", "LineBreak=[br]\n");
  c.SetCidade("TESTESEMESQUEMA");
  // The description holds an escaped element-like text, a marker and an escaped ampersand, so both
  // escaping and line breaks are tested in one note.
  protocolo = tag(enviar(lote("12", {121}, -1, "", "A &lt;B&gt;[BR]C &amp; D")), "Protocolo");

  const std::string puro = executar("ConsultarLote_ViaProxy", {{"Protocolo", protocolo}});
  // Without the header the text keeps its marker, since nothing is converted for print.
  EXPECT_NE(puro.find("A &lt;B&gt;[BR]C &amp; D"), std::string::npos) << puro;

  struct Caso {
    std::string delimitador, esperado;
  };
  // With "|" as the delimiter, "[BR]" becomes "|"; with an empty delimiter the marker stays,
  // because replacing it would join the two lines. The entities must come out the same in both
  // cases.
  for (const Caso& k : std::vector<Caso>{{"|", "A &lt;B&gt;|C &amp; D"}, {"", "A &lt;B&gt;[BR]C &amp; D"}}) {
    c.GetConfiguracoesImpressao().SetLineDelimiter(k.delimitador);
    const std::string r = executar("ConsultarLote_ViaProxy", {{"Protocolo", protocolo}, {"Extras", "Cabecalho=true"}});
    EXPECT_NE(r.find(k.esperado), std::string::npos) << "delimiter \"" << k.delimitador << "\": " << r;
  }
}

// The texts of the reply's messages come out escaped once, whichever form the reply took: "<" and
// "&" of a message, an escaped entity that is part of the text ("&lt;" written as "&amp;lt;") and
// a character reference keep their meaning; a bare "&" of a careless CDATA is escaped.
TEST_F(NFSeAbrasfProxiesSim, ConsultarLoteEscapesTheRepliesTextsExactlyOnce) {
  // The message text mixes a named entity with a numeric reference, and Correcao holds "&amp;lt;",
  // which has to stay distinct from "&lt;".
  const std::string mensagem =
      "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaMensagemRetorno><MensagemRetorno>"
      "<Codigo>E10</Codigo><Mensagem>a &lt; b &amp; c&#233;</Mensagem><Correcao>troque &amp;lt; por &lt;</Correcao>"
      "</MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
  nfsetest::gravar(tmp / "nfse-dados/retornos/TESTE/erro-texto.xml", mensagem);
  // The same reply with a bare ampersand, which is not well-formed XML until it is escaped.
  nfsetest::gravar(tmp / "nfse-dados/retornos/TESTE/erro-solto.xml",
                   fb::replaceAll(mensagem, "a &lt; b &amp; c&#233;", "P & D"));
  struct Caso {
    std::string forma, arquivo, mensagem;
  };
  // The forms are different ways for the service to wrap the reply, and they must lead to the same
  // texts. The bare ampersand is tried only in the CDATA form.
  for (const Caso& k : std::vector<Caso>{{"escapado", "erro-texto.xml", "a < b & c\u00e9"},
                                         {"cdata", "erro-texto.xml", "a < b & c\u00e9"},
                                         {"aninhado", "erro-texto.xml", "a < b & c\u00e9"},
                                         {"cdata", "erro-solto.xml", "P & D"}}) {
    cenario("[cidade:SIMABRASFSP]\nmensagem=TESTE/" + k.arquivo + "\nresposta=" + k.forma + "\n");
    // Each form is asked for with and without the header, because the two take different paths to
    // the result.
    for (const char* extras : {"", "Cabecalho=true"}) {
      SCOPED_TRACE(k.forma + " " + k.arquivo + " \"" + extras + "\"");
      const std::string r = executar("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", extras}});
      // Stops here if the result does not parse, as the values below could not be read from it.
      ASSERT_TRUE(fb::xml::Document::isWellFormed(r)) << r;
      std::string texto, correcao;
      // Reading a value through XPath undoes one level of escaping. Text escaped twice would
      // therefore still show an entity here, as "a &lt; b" in place of "a < b".
      fb::engine::LerValorXPath(r, "//*[local-name()=\"Mensagem\"]", texto);
      fb::engine::LerValorXPath(r, "//*[local-name()=\"Correcao\"]", correcao);
      EXPECT_EQ(texto, k.mensagem) << r;
      // "&amp;lt;" read once is "&lt;" and "&lt;" read once is "<", so the two stay apart only if
      // the text was escaped exactly one time.
      EXPECT_EQ(correcao, "troque &lt; por <") << r;
      if (*extras) {
        EXPECT_NE(r.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos) << r;
      }
    }
  }
}

TEST_F(NFSeAbrasfProxiesSim, TheTwoPlainQueriesAnswerTheCommandsResponse) {
  const auto numeros = emitir("10", {101});
  const std::string porRps = executar("ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "101"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
  // The plain queries add no header and unwrap nothing: the result is the reply as logged.
  EXPECT_EQ(porRps, fb::readFile(c.GetUltimoLogResposta()));
  EXPECT_EQ(tag(porRps, "Numero"), numeros[0]);

  const std::string nota = executar("ConsultarNota_ViaProxy", {{"NumeroNota", numeros[0]}});
  EXPECT_EQ(nota, fb::readFile(c.GetUltimoLogResposta()));
  // Looks at the request itself, to show that the proxy's NumeroNota reaches the query as its
  // number filter.
  EXPECT_NE(recebido().find("<NumeroNfse>" + numeros[0] + "</NumeroNfse>"), std::string::npos) << recebido();
  // An empty number is refused by the parameter check; letting it through would send a query with
  // no number filter.
  EXPECT_THROW(executar("ConsultarNota_ViaProxy", {{"NumeroNota", ""}}), EqbkNFSeCheckParams);
}

TEST_F(NFSeAbrasfProxiesSim, CancelarNotaTakesTheKeysNumberTheCodeAndOnlyThisCallsExtras) {
  // A number the city does not know: refused, with the reason in Obs.
  const std::string recusa = executar("CancelarNota_ViaProxy", {{"ChaveNota", "123_456"}, {"Extras", "Cabecalho=true;CodigoCancelamento=2"}});
  // Of the key "123_456" the request carries 123 only.
  EXPECT_NE(recebido().find("<Numero>123</Numero>"), std::string::npos) << recebido();
  EXPECT_NE(recebido().find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << recebido();
  std::string motivo;
  // The reply carries its message inside CDATA, so the reason has to be taken out of there before
  // it can be selected.
  fb::engine::LerValorXPath(ExtrairCData(fb::readFile(c.GetUltimoLogResposta())), "//*[local-name()=\"Mensagem\"]", motivo);
  EXPECT_FALSE(motivo.empty());
  // The reason is escaped again because Obs is part of a document. Only the start is compared,
  // since the reply itself follows.
  EXPECT_EQ(recusa.rfind("<CancelarNota><Header><Cancelada>false</Cancelada><Obs>" + EscaparXml(motivo) + "</Obs>", 0), 0u)
      << recusa;

  // A blank code goes as "0"; without Cabecalho the reply comes unchanged; no Extras: none reach
  // the command.
  const std::string simples = executar("CancelarNota_ViaProxy", {{"ChaveNota", "124"}, {"Extras", ""}});
  EXPECT_NE(recebido().find("<CodigoCancelamento>0</CodigoCancelamento>"), std::string::npos) << recebido();
  EXPECT_EQ(simples, fb::readFile(c.GetUltimoLogResposta()));
  // One entry for each cancellation: the first sees its options whole, and the second sees an
  // empty text, not the first call's.
  EXPECT_EQ(extrasVistos(), (std::vector<std::string>{"Cabecalho=true;CodigoCancelamento=2", ""}));

  // A key without the part asked for.
  auto proxy = NovoComando<TqbkCancelarNota_ProxyNFSeAbrasf>();
  proxy->Parametros().SetValue("ChaveNota", "123");
  // Parts are counted from 0, and a key without an underscore is itself part 0.
  EXPECT_EQ(proxy->ObterValorChave(0), "123");
  try {
    // Asking for a part the key lacks raises an error, so a caller cannot go on with an empty
    // number.
    proxy->ObterValorChave(1);
    ADD_FAILURE() << "no part 1";
  } catch (const EqbkNFSeException& e) {
    EXPECT_STREQ(e.what(), "Erro ao obter valor da chave do Cancelamento de NFSe");
  }
}

// A provider's query on the base: the node its selection finds, the values as XPath literals.
class ConsultaPorValor : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  // Set by the test before each extraction, so one command object can be tried with several
  // values.
  std::string valor;
  std::string RetornaComandoConsulta() override { return "<Resultado>%s</Resultado>"; }
  // The %s stands between quotes, yet the value is supplied separately and unescaped by the method
  // below; turning it into a valid literal is left to the base.
  std::string RetornaXPathResultado() override { return "//*[local-name()=\"Nfse\"][*[local-name()=\"Nome\"]=\"%s\"]"; }
  std::vector<std::string> RetornaValoresXPathResultado() override { return {valor}; }
};

TEST(NFSeAbrasfConsultaBase, ExtrairResultadoSelectsByValueNeverSplicedAndEscapesWhenAsked) {
  const std::string resposta =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><R>"
      "<Nfse><Nome>x\" or \"1\"=\"1</Nome><N>1</N></Nfse><Nfse><Nome>a'b\"c</Nome><N>2</N></Nfse><Nfse><Nome>z</Nome>"
      "<N>3</N></Nfse></R></s:Body></s:Envelope>";
  auto consulta = NovoComando<ConsultaPorValor>();
  struct Caso {
    std::string valor, esperado;
  };
  // XPath 1.0 has no escape inside a literal, so a value with both kinds of quote fits in neither
  // form. Pasted in as it is, the third value would give Nome="" or ""="", which is true for each
  // Nfse; as a value it equals none, so the result holds nothing.
  for (const Caso& k : std::vector<Caso>{{"a'b\"c", "<Resultado><Nfse><Nome>a'b\"c</Nome><N>2</N></Nfse></Resultado>"},
                                         {"x\" or \"1\"=\"1", "<Resultado><Nfse><Nome>x\" or \"1\"=\"1</Nome><N>1</N></Nfse></Resultado>"},
                                         {"\" or \"\"=\"", "<Resultado></Resultado>"}}) {
    consulta->valor = k.valor;
    // No component is given, as the extraction needs only the reply; the last argument asks for an
    // unescaped result.
    EXPECT_EQ(consulta->ExtrairResultado(nullptr, resposta, false), k.esperado) << k.valor;
  }
  consulta->valor = "z";
  const std::string emCData = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><R><![CDATA["
                              "<Q><Nfse><Nome>z</Nome><N>3</N></Nfse></Q>]]></R></s:Body></s:Envelope>";
  // The node is selected inside the CDATA, and the finished result is then escaped as a whole,
  // template included.
  EXPECT_EQ(consulta->ExtrairResultado(nullptr, emCData, true),
            EscaparXml(std::string("<Resultado><Nfse><Nome>z</Nome><N>3</N></Nfse></Resultado>")));

  // Unreplaced steps and a reply that does not load fail as EqbkNFSeException.
  auto base = NovoComando<TqbkConsultaBase_ProxyNFSeAbrasf>();
  // The base leaves its query steps to derived commands, so using it directly must raise an error
  // and not return an empty result.
  EXPECT_THROW(base->ExtrairResultado(nullptr, resposta, false), EqbkNFSeException);
  EXPECT_THROW(consulta->ExtrairResultado(nullptr, "<nao xml", false), EqbkNFSeException);
}

TEST_F(NFSeAbrasfProxiesSim, ALotQueryReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  // Each prepared reply is run through the query, and the helper expects a refusal for it;
  // returning it as a result would let a broken reply pass for an answer.
  RecusaRespostasHostis([&] { return executar("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", ""}}); },
                        RespostasXmlHostis());
}

// A reply whose message is not the lot query's answer (another service's, or none's) is no
// answer either, named by its root; the lot situation, the query by RPS and the cancellation too.
TEST_F(NFSeAbrasfProxiesSim, AReplyOfAnotherRootIsACommunicationFailureNamingIt) {
  // The lot query is tried with the complete list of foreign roots, while the other two commands
  // below take only its first entry.
  RecusaRespostasHostis([&] { return executar("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", ""}}); },
                        RespostasDeOutraRaiz());
  RecusaRespostasHostis(
      [&] { return executar("ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}); },
      {RespostasDeOutraRaiz()[0]});
  RecusaRespostasHostis([&] { return executar("CancelarNota_ViaProxy", {{"ChaveNota", "1"}, {"Extras", ""}}); },
                        {RespostasDeOutraRaiz()[0]});
}

}  // namespace
