// The "SAATRI" collection against the stand-in (tests/nfse/provedores/SAATRI/): its own list of
// aliases; the lot and the single RPS sent unsigned with the login and password in the SOAP
// envelope (wrapped once, the message valid by the 2.02 schema); the synchronous flag set back
// after every run; the lot query's header; the queries and the unsigned cancellation with their
// defaults; a wrong password answered as data; the password masked everywhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsesaatri {

using namespace fb::nfse;
namespace fs = std::filesystem;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// The password holds an ampersand and angle brackets, so a missing or doubled XML escape changes
// the text the tests look for. It has no semicolon, because the Extras string uses that character
// to separate its entries.
const char* const kLogin = "usuario.saatri";
const char* const kSenha = "s3nh@&<saatri>";
// The same password as it must read inside an XML element after exactly one escaping pass.
const char* const kSenhaTexto = "s3nh@&amp;&lt;saatri&gt;";

// Nothing is inserted between the password and resto, so a non-empty resto has to begin with a
// semicolon, as in ";Cabecalho=true"; otherwise its text would become part of the password.
std::string extras(const std::string& resto = "") {
  return std::string("login=") + kLogin + ";senha=" + kSenha + resto;
}

// The message a request carries in its nfseDadosMsg.
std::string dados(const std::string& corpo) {
  // The XPath compares local-name(), so the element is found whatever prefix the envelope gives
  // it. The call's own result is dropped; esquema202 checks for an empty message before parsing
  // it.
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"nfseDadosMsg\"]", msg);
  return msg;
}

// The first element of a SOAP body, as text.
std::string ConteudoSoapBody(const std::string& corpo) {
  // Only the root's direct children are examined, so a Header ahead of the Body is passed over.
  // The result is empty when there is no Body or it has no child element. The received-notes test
  // needs this because its message sits directly under the Body.
  const fb::xml::Document doc = fb::xml::Document::parse(corpo);
  for (const fb::xml::Node& n : doc.root().childElements())
    if (n.localName() == "Body" && !n.childElements().empty()) return n.childElements().front().xml();
  return {};
}

// Counts matches by resuming one character after each hit, so overlapping ones count too: "aa"
// occurs twice in "aaa". An empty parte would give the text's length plus one.
std::size_t ocorrencias(const std::string& texto, const std::string& parte) {
  std::size_t n = 0;
  for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

class NFSeSaatriSim : public nfseprovedor::ProvedorSim {
 protected:
  // The collections are registered before the provider is started, and the environment is chosen
  // before the city's settings are loaded. A test that edits the server file afterwards must call
  // CarregarConfiguracoesCidade again.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"SAATRI", "ABRASF22"}, "TESTESAATRI");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  std::string lote(const std::string& nome = "um-rps") { return proxy.GerarXMLPorTX2(tx2(nome), ""); }
  // One RPS as the synchronous service takes it (GerarNfseEnvio), from the 2.x synchronous mapping.
  std::string rps() {
    // The mapping is set on the command held by c just before the proxy generates the XML. The
    // check is EXPECT with a guard because a gtest ASSERT cannot be used in a function that
    // returns a value.
    auto* gerar = dynamic_cast<TqbkGerarXMLPorTX2_Abrasf*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
    EXPECT_NE(gerar, nullptr);
    if (gerar) gerar->SetArquivoMappingChamada(kMappingEnvioSincrono);
    return proxy.GerarXMLPorTX2(tx2("um-rps"), "");
  }
  // Reads the flag from the EnviarLoteRPS command itself, which the lot and the synchronous send
  // share. A leftover "true" would therefore affect the next asynchronous lot.
  std::string envioSincrono() {
    return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono");
  }
  // The request's credentials header and its message, each checked once.
  void credenciaisUmaVez(const std::string& corpo) {
    // The trailing space makes the search match an opening tag with attributes but not the closing
    // tag, so one envelope counts 1 and an envelope wrapped in another counts 2. A password
    // escaped twice would count 0 below.
    EXPECT_EQ(ocorrencias(corpo, "Envelope "), 1u) << corpo;
    EXPECT_EQ(ocorrencias(corpo, "<login>usuario.saatri</login>"), 1u) << corpo;
    EXPECT_EQ(ocorrencias(corpo, std::string("<senha>") + kSenhaTexto + "</senha>"), 1u) << corpo;
  }
  // The ASSERT leaves only this helper, not the calling test; it keeps an empty message from
  // reaching the parser.
  void esquema202(const std::string& corpo) {
    const std::string msg = dados(corpo);
    ASSERT_FALSE(msg.empty()) << corpo;
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(msg), "nfse/ABRASF/2.02/nfse v202.xsd"), "") << msg;
  }
};

TEST_F(NFSeSaatriSim, RegistersItsOwnListAndRefusesWithoutCredentialsBeforeSending) {
  // Both sides are comma-joined strings, so the order of the aliases matters as well as their
  // names.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("SAATRI")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  for (const char* fora : {"GerarXMLPorTX2", "AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe",
                           "RetornaCampoComum", "ConsultarNfseServicoTomado"}) {
    SCOPED_TRACE(fora);
    EXPECT_EQ(capturar([&] { c.ObterComando(fora); }), fb::formatMessage("Comando \"%s\" não foi encontrado", fora));
  }
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;&#xA;");
  const std::string xml = lote();
  // Signing hands back its input unchanged, which is why the other tests send generated XML
  // without calling Assinar.
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);

  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The proxies name a missing credential as an Extra parameter, while the SOAP commands further
  // down call it a plain parameter. The two texts show which layer refused.
  const std::string semLogin = "Parâmetro Extra \"login\" não possui valor";
  const std::string semSenha = "Parâmetro Extra \"senha\" não possui valor";
  // An empty value is refused like an absent one, as "senha=" shows. With both credentials
  // missing, as in the note query with empty Extras, the login is the one reported.
  const std::vector<Recusa> recusas = {
      {"lote sem login", [&] { proxy.Enviar(xml, "senha=x"); }, semLogin},
      {"síncrono sem senha", [&] { proxy.EnviarSincrono(xml, "login=x"); }, semSenha},
      {"consulta de lote sem senha", [&] { proxy.ConsultarLote("123", "login=x;senha="); }, semSenha},
      {"nota sem login", [&] { proxy.ConsultarNota("7", ""); }, semLogin},
      {"por RPS sem senha", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", "login=x"); }, semSenha},
      {"cancelamento sem login", [&] { proxy.CancelarNota("7_X", "senha=y"); }, semLogin},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The SOAP command itself, with its own parameter names.
  EXPECT_EQ(capturar([&] { executar("ConsultarLoteRPS", {{"Protocolo", "1"}, {"login", "x"}, {"senha", ""}}); }),
            "Parâmetro \"senha\" não possui valor");
  EXPECT_EQ(capturar([&] { executar("ConsultarNFSeServicoPrestado", {{"login", ""}, {"senha", "y"}}); }),
            "Parâmetro \"login\" não possui valor");
  // No request was recorded for any of the refusals, so the credentials are checked before
  // anything goes out.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(envioSincrono(), "false");
}

TEST_F(NFSeSaatriSim, SendsTheLotAndTheSingleRpsUnsignedInOneCredentialsEnvelope) {
  const std::string sincrono = proxy.EnviarSincrono(rps(), extras(";Cabecalho=true"));
  // Searching backwards from position 0 is a prefix test: the reply has to start with this text,
  // not merely contain it.
  EXPECT_EQ(sincrono.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u)
      << sincrono << "\n" << requisicoes().back().resposta;
  ASSERT_EQ(requisicoes().size(), 1u);
  const auto gerar = requisicoes().back();
  EXPECT_EQ(gerar.raiz, "GerarNfseEnvio");
  EXPECT_NE(gerar.acao.find("GerarNfse"), std::string::npos) << gerar.acao;
  credenciaisUmaVez(gerar.corpo);
  EXPECT_EQ(gerar.corpo.find("Signature"), std::string::npos);
  esquema202(gerar.corpo);
  golden("requisicoes/gerar_nfse.xml", gerar.corpo);
  EXPECT_EQ(envioSincrono(), "false");
  // One file after the single RPS; the lot of two RPS below adds two more, giving 3.
  EXPECT_EQ(arquivosPonteiro().size(), 1u);

  const std::string xml = lote("dois-rps");
  const std::string protocolo = proxy.Enviar(xml, extras());
  EXPECT_FALSE(protocolo.empty());
  EXPECT_EQ(protocolo.find("-1"), std::string::npos) << protocolo << "\n" << requisicoes().back().resposta;
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "EnviarLoteRpsEnvio");
  EXPECT_NE(envio.acao.find("RecepcionarLoteRps"), std::string::npos) << envio.acao;
  credenciaisUmaVez(envio.corpo);
  EXPECT_EQ(envio.corpo.find("Signature"), std::string::npos);
  esquema202(envio.corpo);
  golden("requisicoes/enviar_lote.xml", envio.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 3u);

  // A failed synchronous run sets the flag back too, and the next lot goes as a lot (kind 0).
  cenario("[padrao]\nhttp=500\n");
  // The HTTP 500 surfaces as an exception, whose text capturar returns, so an empty string would
  // mean the send had wrongly passed.
  EXPECT_NE(capturar([&] { proxy.EnviarSincrono(xml, extras()); }), "");
  EXPECT_EQ(envioSincrono(), "false");
  cenario("");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(xml, "login=x"); }), "Parâmetro Extra \"senha\" não possui valor");
  EXPECT_EQ(envioSincrono(), "false");
  proxy.Enviar(xml, extras());
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");
  EXPECT_NE(requisicoes().back().acao.find("RecepcionarLoteRps"), std::string::npos) << requisicoes().back().acao;

  // Both spellings of the password are given, since it can appear raw in parameters or escaped in
  // XML. The check comes last so that it covers every send above.
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeSaatriSim, QueriesAndCancelsWithTheirDefaults) {
  const std::string emitida = proxy.EnviarSincrono(rps(), extras());
  std::string numero;
  // Takes only a Numero directly under InfNfse, so the number of an RPS nested deeper in the reply
  // is not mistaken for the note's.
  fb::engine::LerValorXPath(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]", numero);
  ASSERT_FALSE(numero.empty()) << emitida;

  // The services-rendered query: from 2014-01-01 to today unless both dates are given.
  const std::string hoje = fb::formatDateTime("yyyy-mm-dd", relogio);
  struct Periodo {
    const char* caso;
    std::string extras;
    std::string inicial, final;
  };
  // A start date given alone is ignored: 2026-01-01 without an end still yields 2014-01-01 to
  // today. With both present, the blanks around the first are trimmed.
  const std::vector<Periodo> periodos = {
      {"sem datas", "", "2014-01-01", hoje},
      {"só a inicial", ";DataInicial=2026-01-01", "2014-01-01", hoje},
      {"as duas", ";DataInicial= 2026-01-01 ;DataFinal=2026-01-31", "2026-01-01", "2026-01-31"},
  };
  for (const auto& p : periodos) {
    SCOPED_TRACE(p.caso);
    const std::string r = proxy.ConsultarNota(numero, extras(p.extras));
    const std::string msg = dados(requisicoes().back().corpo);
    EXPECT_NE(msg.find("<DataInicial>" + p.inicial + "</DataInicial><DataFinal>" + p.final + "</DataFinal>"),
              std::string::npos)
        << msg;
    EXPECT_NE(r.find(numero), std::string::npos) << r;
  }
  // The last recorded request is the case with both dates, so the golden file below holds fixed
  // dates and does not depend on the current day.
  EXPECT_NE(requisicoes().back().acao.find("ConsultarNfseServicoPrestado"), std::string::npos);
  credenciaisUmaVez(requisicoes().back().corpo);
  esquema202(requisicoes().back().corpo);
  golden("requisicoes/consultar_nota.xml", requisicoes().back().corpo);

  proxy.ConsultarNFSePorRPS("1", "A", "1", extras());
  credenciaisUmaVez(requisicoes().back().corpo);
  esquema202(requisicoes().back().corpo);
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The cancellation: unsigned; " 0 " goes as "2", "1" as it is; the city's IBGE code by default.
  struct Cancelamento {
    const char* caso;
    std::string extras;
    std::string codigo, municipio;
  };
  // Blanks are trimmed from both values, so " 3550308 " goes out as 3550308 and replaces the
  // default 9999843.
  const std::vector<Cancelamento> cancelamentos = {
      {"código 0 com brancos", ";CodigoCancelamento= 0 ", "2", "9999843"},
      {"código 1", ";CodigoCancelamento=1", "1", "9999843"},
      {"município das Extras", ";CodigoCancelamento=1;CodigoMunicipio= 3550308 ", "1", "3550308"},
  };
  for (const auto& k : cancelamentos) {
    SCOPED_TRACE(k.caso);
    // The outcome is deliberately dropped: the same note is cancelled three times, and only the
    // request that went out is under test.
    capturar([&] { proxy.CancelarNota(numero + "_X", extras(k.extras)); });
    const std::string msg = dados(requisicoes().back().corpo);
    EXPECT_NE(msg.find("<CodigoCancelamento>" + k.codigo + "</CodigoCancelamento>"), std::string::npos) << msg;
    EXPECT_NE(msg.find("<CodigoMunicipio>" + k.municipio + "</CodigoMunicipio>"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("Signature"), std::string::npos);
  }
  // These checks see the last case, so the golden file carries code 1 and municipality 3550308.
  credenciaisUmaVez(requisicoes().back().corpo);
  esquema202(requisicoes().back().corpo);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeSaatriSim, QueriesTheReceivedNotesWithTheShippedMessageInTheCredentialsEnvelope) {
  // The city's received-notes address: the stand-in's recording route.
  const fs::path servidores = home / "nfseServidoresHom.ini";
  // The key is inserted right after the section header so that it belongs to this city's section.
  nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTESAATRI]\n",
                                              "[TESTESAATRI]\nNFSeConsultarNfseTomadas=" + sim->baseUrl() +
                                                  "/nfse-tomadas/SAATRI\n"));
  // SetUp loaded the settings before the file was edited, so they have to be loaded again for the
  // new address to be used.
  c.CarregarConfiguracoesCidade();
  TqbkCollectionItem* cmd = c.ObterComando("ConsultarNotasTomadas");
  // The dates are given as day/month/year here, unlike the ISO dates of the other queries. Login
  // and Senha are capitalised in the Extras, yet the envelope must still carry both credentials.
  const Parametros p = {{"NomeCidade", "TESTESAATRI"}, {"DocumentoTomador", "98765432000198"},
                        {"IMTomador", "TI-555"},       {"DocumentoPrestador", testpki::kCnpjEmpresa},
                        {"IMPrestador", "12345"},      {"DataInicial", "01/02/2026"},
                        {"DataFinal", "28/02/2026"},   {"Pagina", "2"},
                        {"Extras", std::string("Login=") + kLogin + ";Senha=" + kSenha}};
  for (const auto& [k, v] : p) cmd->Parametros().SetValue(k, v);
  c.ExecutarComando("ConsultarNotasTomadas");
  // This route writes the request to a file instead of the list the other tests read; 0001 is the
  // first one received.
  const fs::path gravado = tmp / "sim" / "nfse" / "tomadas" / "SAATRI-0001.txt";
  ASSERT_TRUE(fs::exists(gravado));
  const std::string corpo = fb::readFile(gravado);
  credenciaisUmaVez(corpo);
  const std::string msg = ConteudoSoapBody(corpo);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(msg), "nfse/ABRASF/2.02/nfse v202.xsd"), "") << msg;
  golden("requisicoes/consultar_notas_tomadas.xml", corpo);
  SemSegredos({kSenha, kSenhaTexto}, {});
}

TEST_F(NFSeSaatriSim, TheLotQueryTellsALotStillProcessedAndAWrongPasswordIsAnAnswer) {
  const std::string protocolo = proxy.Enviar(lote(), extras());
  const std::string normal = proxy.ConsultarLote(protocolo, extras(";Cabecalho=true"));
  EXPECT_NE(normal.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << normal;
  credenciaisUmaVez(requisicoes().back().corpo);
  esquema202(requisicoes().back().corpo);
  // The protocol comes from this run, so it is handed to the golden comparison through valores
  // before golden is called.
  valores["PROTOCOLO"] = protocolo;
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);

  struct Caso {
    const char* arquivo;
    const char* situacao;
  };
  // Both replies are reported as ListaErros; only SituacaoLote tells a lot still being processed
  // (2) from one with errors (3).
  for (const Caso& k : {Caso{"lote-processando.xml", "2"}, Caso{"lote-erro.xml", "3"}}) {
    SCOPED_TRACE(k.arquivo);
    cenario(std::string("[servico:ConsultarLoteRpsEnvio]\nmensagem=SAATRI/") + k.arquivo + "\n");
    const std::string r = proxy.ConsultarLote(protocolo, extras(";Cabecalho=true"));
    EXPECT_NE(r.find(std::string("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>") + k.situacao + "</SituacaoLote>"),
              std::string::npos)
        << r;
  }

  // A wrong password chosen by the envelope's own value: the city's answer, not an exception.
  cenario("[valor:errada-1]\nmensagem=SAATRI/senha-invalida.xml\n");
  const std::string recusado = proxy.Enviar(lote(), "login=x;senha=errada-1");
  // The proxy returns "-1;" followed by the path of the reply log, so the city's message is read
  // from that file.
  EXPECT_EQ(recusado, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("Login ou senha inválidos."), std::string::npos);
  cenario("");

  const std::string xml = lote();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The lot proxy answers a reply without a protocol, a SOAP fault too, by "-1;" and its reply log.
  const auto semProtocolo = [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; };
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = semProtocolo;
  o.substituidos[nfseprovedor::Cenario::NaoXml] = semProtocolo;
  CenariosPadrao([&] { return proxy.Enviar(xml, extras()); }, o);
  // The replacements apply to the lot proxy only; the synchronous send must meet the standard
  // expectations for a SOAP fault and a non-XML reply.
  o.substituidos.clear();
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, extras()); }, o);
  EXPECT_EQ(envioSincrono(), "false");
  SemSegredos({kSenha, kSenhaTexto, "errada-1"}, {"errada-1"});
}

}  // namespace nfsesaatri
