// The "Prescon" collection against the stand-in over TLS (tests/nfse/provedores/Prescon/): its
// aliases and refusals; the token asked before the issue and the cancellation, a token call that
// gives no token stopping the command with nothing else sent; the RPS as a JSON array and the
// cancellation's JSON-like fields reaching the city as written; the answers with and without the
// header; the print link from the issue reply; no secret left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkPresconCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseprescon {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The angle brackets make the XML-escaped password differ from the plain one, so the checks for
// secrets left behind are given both forms.
const std::string kSenha = "s3nh@<pr>";
// Must stay equal to the token in Prescon/token.xml: the tests compare it with the "token" field
// of the issue and cancellation requests.
const std::string kToken = "tk-prescon-5e6f7a";
// Holds no closing ";", because the tests append further extras as ";Name=value". For the same
// reason the password itself must hold no ";".
const std::string kExtras = "Senha=" + kSenha;
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Every token call answered with a token; a wrong password ("errada") with "l001".
const char* const kCenarioToken =
    "[servico:getToken]\nmensagem=Prescon/token.xml\n[valor:errada]\nmensagem=Prescon/token-l001.xml\n";

const std::string kDescricao = "Análise & \"consultoria\" <b>";

// One RPS with flat fields; the description as the XML writes it.
std::string Rps(const std::string& numero, const std::string& descricao = "Análise &amp; \"consultoria\" &lt;b&gt;") {
  // Both arguments go in unescaped, so a description passed in must already be XML text. The
  // default's "&amp;" and "&lt;b&gt;" are expected back as "&" and "<b>" in the JSON. The
  // self-closed <vazio/> covers the element that must become an empty string.
  return "<Rps><numero>" + numero + "</numero><descricao>" + descricao +
         "</descricao><valor>100.00</valor><vazio/></Rps>";
}
// Takes one or more RPS already written and joined as siblings, as in Rps("1", ...) + Rps("2",
// ...). The default namespace applies to them as well.
std::string Lote(const std::string& rps) { return "<EnvioRps xmlns=\"urn:prescon-rps\">" + rps + "</EnvioRps>"; }

// The text of the first element of that local name in a request's body.
std::string Campo(const std::string& corpo, const std::string& nome) {
  // Matching on local-name() finds the element whatever its prefix or namespace. The name is
  // placed between double quotes in the XPath, so it must not contain one. The value comes back
  // with its XML entities resolved, which lets the tests parse it directly as JSON.
  std::string v;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// Each test starts with the token call answered and no answer set for the operation that follows
// it. A test that needs one calls responder before the proxy call; executarLimpo is for commands
// run by alias, outside the proxy.
class NFSePresconSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before every test, while the static flag lets the collections be registered only
    // once in the process.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Prescon"}, "TESTEPRESCON");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
    cenario(kCenarioToken);
  }
  // The answer of the issue or the cancellation for the next requests, after the token's.
  void responder(const std::string& operacao, const std::string& chaves) {
    // The token section is written again ahead of the operation's, since each issue or
    // cancellation asks for a token first. With "cancelarNota" and "falha=soap\n" the token is
    // still granted and only the cancellation gets the fault. chaves must bring its own line end.
    cenario(std::string(kCenarioToken) + "[servico:" + operacao + "]\n" + chaves);
  }
  // Runs a command with only the parameters given here. The command object belongs to the
  // component and keeps its values between runs, so those of an earlier call would otherwise leak
  // into this one.
  std::string executarLimpo(const std::string& alias, const nfseprovedor::Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // Each item is a "Name=value" text, cut at its first "=". The name stays and the value goes,
    // even a value with "=" inside: "XML=<a b="1"/>" becomes "XML=".
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
};

TEST_F(NFSePresconSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  // The two lists are compared as joined text, so an alias that is missing, added or merely in
  // another order fails the test.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Prescon")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string tx2 = "Geração de XML por Tx2 não disponível para este padrão. Utilize o NFSeTrellis";
  // One refusal: a label for the failure trace, the call to make and the complete message
  // expected. The calls are only stored here and run in the loop further down.
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  std::vector<Recusa> recusas = {
      {"TX2", [&] { c.ExecutarComando("GerarXMLPorTX2"); }, tx2},
      {"TX2 pelo proxy", [&] { proxy.GerarXMLPorTX2("x.tx2", ""); }, tx2},
      {"envio assíncrono", [&] { proxy.Enviar(Lote(Rps("1")), kExtras); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", kExtras); }, kNaoSuportada},
      {"impressão de RPS",
       [&] {
         // The mode is set inside the call because the same command refuses each print mode with a
         // different message. Set outside, the last mode would hold for both cases.
         c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
         c.ExecutarComando("GerarRegisterXml");
       },
       "A impressão de RPS não está disponível para este padrão."},
      {"impressão de NFS-e",
       [&] {
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         c.ExecutarComando("GerarRegisterXml");
       },
       "Essa operação não é suportada para esta cidade. Utilize o ExportarImpressaoParaPDF para obter o PDF do XML. "
       "Veja o exemplo na documentação."},
      // Before any call: the password, then an XML that is not well formed (before the token).
      {"envio sem senha", [&] { proxy.EnviarSincrono(Lote(Rps("1")), "Cabecalho=true"); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("77", "Cabecalho=true"); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"XML inválido", [&] { proxy.EnviarSincrono("<Rps><numero>1</Rps>", kExtras); },
       "Ocorreu um problema ao transformar o XML em JSON, Xml está invalido!"},
  };
  // alias is captured by value because the call runs in the next loop, when this loop's variable
  // no longer exists.
  for (const char* alias : {"ConsultarSituacaoLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
                            "ConsultarNotasTomadas", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy",
                            "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy"})
    recusas.push_back({alias, [this, alias] { c.ExecutarComando(alias); }, kNaoSuportada});
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Checked after all the refusals, so it covers the missing password and the malformed XML too:
  // not even the token call may have gone out.
  EXPECT_TRUE(requisicoes().empty());
  // Nothing is signed.
  EXPECT_EQ(executarLimpo("AssinarXML_ViaProxy", {{"XML", Lote(Rps("1"))}}), Lote(Rps("1")));
}

TEST_F(NFSePresconSim, ATokenCallThatGivesNoTokenStopsTheCommandBeforeItsRequest) {
  const std::string l001 = "Erro ao obter o token. Erro l001 - Usuario ou senha invalido. Verificar com o responsavel "
                           "do uso do sistema se os dados de usuário e senha estao corretos.";
  // The support contact is taken from the provider's constant, so this expectation follows it if
  // it changes.
  const std::string l002 = std::string("Erro ao obter o token. Erro L002 - Erro interno. Entrar em contato com o suporte "
                                       "da PresconInformatica. (") + prescon::kSuporte + ").";
  // The wrong password is answered "l001" by the stand-in's selector; the others by scenario.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> falhas = {
      {"senha errada", kCenarioToken, "Senha=errada", l001},
      {"L002", "[servico:getToken]\nmensagem=Prescon/token-l002.xml\n", kExtras, l002},
      // An empty result is no answer of the service at all, as for every other call.
      {"retorno vazio", "[servico:getToken]\nmensagem=Prescon/token-vazio.xml\n", kExtras,
       "Ocorreu um erro durante a comunicação com o servidor: a resposta não é uma resposta do serviço: o retorno "
       "está vazio"},
      {"sem retorno", "[servico:getToken]\nmensagem=Prescon/token-ausente.xml\n", kExtras,
       "Erro ao obter o token. Erro resposta sem retorno: "},
      {"falha SOAP", "[servico:getToken]\nfalha=soap\n", kExtras,
       "Erro ao obter o token. Erro Falha simulada pelo authority-sim"},
  };
  // Both commands go through every token failure, which makes ten runs for the five cases.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> comandos = {
      {"emissão", [&](const std::string& extras) { proxy.EnviarSincrono(Lote(Rps("1")), extras); }},
      {"cancelamento", [&](const std::string& extras) { proxy.CancelarNota("77", extras); }},
  };
  for (const auto& [caso, cenarioToken, extras, mensagem] : falhas) {
    // The issue and the cancellation are given good answers on purpose. A command that went on
    // without a token would then succeed and show up as a second request, instead of failing for
    // some other reason.
    cenario(cenarioToken + "[servico:recepcionarRps]\nmensagem=Prescon/emissao.xml\n"
                           "[servico:cancelarNota]\nmensagem=Prescon/cancelamento.xml\n");
    for (const auto& [comando, executar] : comandos) {
      SCOPED_TRACE(std::string(caso) + " / " + comando);
      // Requests and logs add up over the runs, so both counts are taken again before each command
      // and compared as differences.
      const std::size_t antes = requisicoes().size();
      const unsigned long long logs = c.GetLogsGravados();
      const std::string erro = capturar([&] { executar(extras); });
      // Only the start of the message is compared, so text after the expected part is accepted.
      // The actual message is printed in full on failure.
      EXPECT_EQ(erro.substr(0, mensagem.size()), mensagem) << erro;
      const auto recebidas = requisicoes();
      // Exactly one more request, and the next check shows it is getToken: the command stopped
      // there.
      ASSERT_EQ(recebidas.size(), antes + 1);
      EXPECT_EQ(recebidas.back().raiz, "getToken");
      EXPECT_EQ(recebidas.back().acao, "urn:nfse-prescon#getToken");
      EXPECT_EQ(c.GetLogsGravados(), logs) << "the token call writes no log";
    }
  }
}

TEST_F(NFSePresconSim, IssuesTheRpsAsAJsonArrayAfterTheTokenAndTellsTheResultByTheRetornoText) {
  responder("recepcionarRps", "mensagem=Prescon/emissao.xml\n");
  const std::string r = proxy.EnviarSincrono(Lote(Rps("1")), kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  auto recebidas = requisicoes();
  // The order is fixed: index 0 is the token call and index 1 the issue that carries the token.
  ASSERT_EQ(recebidas.size(), 2u);
  golden("requisicoes/gerar_token.xml", recebidas[0].corpo);
  EXPECT_EQ(recebidas[1].acao, "urn:nfse-prescon#recepcionarRps");
  EXPECT_EQ(Campo(recebidas[1].corpo, "token"), kToken);
  golden("requisicoes/enviar_um_rps.xml", recebidas[1].corpo);
  // The description reaches the city's JSON as written; an element closed in its start tag is
  // an empty text.
  EXPECT_EQ(nlohmann::json::parse(Campo(recebidas[1].corpo, "rps")),
            nlohmann::json::parse(R"([{"numero": "1", "descricao": "Análise & \"consultoria\" <b>",
                                     "valor": "100.00", "vazio": ""}])"));

  // Two RPS: two objects, each with its own values; none: "{}".
  proxy.EnviarSincrono(Lote(Rps("1", "Primeiro") + Rps("2", "Segundo")), kExtras);
  const nlohmann::json dois = nlohmann::json::parse(Campo(requisicoes().back().corpo, "rps"));
  // Must stop the test when it fails, because the lines below index both objects. value() with a
  // default turns a missing field into a plain mismatch instead of an exception.
  ASSERT_EQ(dois.size(), 2u) << dois;
  EXPECT_EQ(dois[0].value("descricao", ""), "Primeiro");
  EXPECT_EQ(dois[1].value("numero", ""), "2");
  EXPECT_EQ(dois[1].value("descricao", ""), "Segundo");
  golden("requisicoes/enviar_dois_rps.xml", requisicoes().back().corpo);
  proxy.EnviarSincrono("<EnvioRps><Outro>1</Outro></EnvioRps>", kExtras);
  EXPECT_EQ(Campo(requisicoes().back().corpo, "rps"), "{}");
  golden("requisicoes/enviar_sem_rps.xml", requisicoes().back().corpo);

  // The header: the "retorno" text tells the type; without it the reply as it came out of its
  // envelope.
  const std::vector<std::tuple<std::string, std::string>> tipos = {
      {"mensagem=Prescon/emissao.xml\n", "LoteNotas"},
      {"mensagem=Prescon/emissao-erro.xml\n", "ListaErros"},
      {"falha=soap\n", "undefined"},
  };
  for (const auto& [chaves, tipo] : tipos) {
    SCOPED_TRACE(tipo);
    responder("recepcionarRps", chaves);
    // "TRUE" here and "true" in the first send: the option is accepted in either case. A SOAP
    // fault on the issue also comes back as a reply with a header, typed "undefined", and is not
    // thrown.
    const std::string resposta = proxy.EnviarSincrono(Lote(Rps("3")), kExtras + ";Cabecalho=TRUE");
    EXPECT_NE(resposta.find("<TipoRetorno>" + tipo + "</TipoRetorno>"), std::string::npos) << resposta;
  }
  responder("recepcionarRps", "mensagem=Prescon/emissao-erro.xml\n");
  const std::string semCabecalho = proxy.EnviarSincrono(Lote(Rps("4")), kExtras);
  // rfind with position 0 is a "starts with" test: the reply must begin at the operation's
  // response element, with no header or envelope before it. The "&amp;" checked next shows that
  // its text stays escaped.
  EXPECT_EQ(semCabecalho.rfind("<ns1:recepcionarRpsResponse", 0), 0u) << semCabecalho;
  EXPECT_NE(semCabecalho.find("já foi informado anteriormente &amp; não pode"), std::string::npos) << semCabecalho;
  EXPECT_TRUE(arquivosPonteiro().empty());
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha), kToken}, {fb::engine::EscaparXml(kSenha), kToken});
}

TEST_F(NFSePresconSim, CancelsWithTheReasonAsWrittenAndTellsTheOutcomeByItsText) {
  // The quote and the backslash are special in JSON, "&" and "<" in XML, so the reason must
  // survive both encodings. It is sent with a space on each side, which must be gone in the
  // request.
  const std::string motivo = "Erro de \"valor\" & <data> \\ fim";
  c.SetInscricaoMunicipal("1234567");
  responder("cancelarNota", "mensagem=Prescon/cancelamento.xml\n");
  const std::string r = proxy.CancelarNota("77_X", kExtras + ";MotivoCancelamento= " + motivo + " ;Cabecalho=true");
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
  const auto recebidas = requisicoes();
  ASSERT_EQ(recebidas.size(), 2u);
  EXPECT_EQ(recebidas[1].acao, "urn:nfse-prescon#cancelarNota");
  EXPECT_EQ(Campo(recebidas[1].corpo, "token"), kToken);
  // The note was given as "77_X" and only the part before "_" is sent as its number. The 7-digit
  // registration "1234567" arrives as "001234567".
  const nlohmann::json dados = nlohmann::json::parse(Campo(recebidas[1].corpo, "dados"));
  EXPECT_EQ(dados, nlohmann::json::parse(R"({"inscricaoMunicipal": "001234567", "numeroNota": "77",
                                            "motivoCancelamento": "Erro de \"valor\" & <data> \\ fim"})"));
  golden("requisicoes/cancelar_nfse.xml", recebidas[1].corpo);
  // The request log is named by the note.
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_77_cancelar_nfse_envio"), std::string::npos)
      << c.GetUltimoLogEnvio();

  // A fault says nothing about the note, so the outcome is "undefined" and not "false", which is
  // kept for the city's own refusal.
  const std::vector<std::tuple<std::string, std::string>> resultados = {
      {"mensagem=Prescon/cancelamento-erro.xml\n", "false"},
      {"falha=soap\n", "undefined"},
  };
  for (const auto& [chaves, cancelada] : resultados) {
    SCOPED_TRACE(cancelada);
    responder("cancelarNota", chaves);
    const std::string resposta = proxy.CancelarNota("77", kExtras + ";Cabecalho=true");
    EXPECT_NE(resposta.find("<Cancelada>" + cancelada + "</Cancelada>"), std::string::npos) << resposta;
  }
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha), kToken}, {kToken});
}

TEST_F(NFSePresconSim, EdgeCasesOfTheRegistrationAndTheReason) {
  responder("cancelarNota", "mensagem=Prescon/cancelamento.xml\n");
  // The registration padded to 9 in the token call and in the cancellation; the reason trimmed,
  // blank: the default one.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> casos = {
      {"1234567", "001234567", "", prescon::kMotivoPadrao},
      {"123456789", "123456789", ";MotivoCancelamento=   ", prescon::kMotivoPadrao},
      {"1234567890", "1234567890", ";MotivoCancelamento= Duplicada ", "Duplicada"},
  };
  // The 7-digit registration gains two zeros, the 9-digit one stays and the 10-digit one is not
  // cut. The first case has no reason at all and the second a blank one; both get the default.
  for (const auto& [im, enviada, extras, motivo] : casos) {
    SCOPED_TRACE(im);
    c.SetInscricaoMunicipal(im);
    proxy.CancelarNota("78", kExtras + extras);
    const auto recebidas = requisicoes();
    // Guards the size() - 2 below, which would wrap around on a shorter list. Each cancellation
    // adds a token call and then its own request, so the last two entries belong to the current
    // case.
    ASSERT_GE(recebidas.size(), 2u);
    EXPECT_EQ(Campo(recebidas[recebidas.size() - 2].corpo, "inscricaoMunicipal"), enviada);
    const nlohmann::json dados = nlohmann::json::parse(Campo(recebidas.back().corpo, "dados"));
    EXPECT_EQ(dados.value("inscricaoMunicipal", ""), enviada);
    EXPECT_EQ(dados.value("motivoCancelamento", ""), motivo);
  }
  EXPECT_EQ(prescon::PreencherZerosEsquerda("", 3), "000");
  // The number is found when the reason follows it and comes back empty when it stands alone, as
  // in the next check.
  EXPECT_EQ(prescon::IdentificadorCancelamento("{\"numeroNota\":\"12\", \"motivoCancelamento\":\"x\"}"), "12");
  EXPECT_EQ(prescon::IdentificadorCancelamento("{\"numeroNota\":\"12\"}"), "");
}

TEST_F(NFSePresconSim, ThePrintLinkTakesTheFirstVerificationCodeEncoded) {
  const auto reply = [](const char* nome) { return fb::readFile(nfsebase::Pasta("Prescon") / "retornos" / nome); };
  // The code is encoded as a form value: "X&Y/1 + 2" gives "X%26Y%2f1+%2b+2", with spaces as "+"
  // and the hex digits in lower case.
  EXPECT_EQ(executarLimpo("ObterLinkImpressaoNfse", {{"XML", reply("emissao-duas.xml")}}),
            "https://nfse.prescon.test/nfse/imprimir?codigo=X%26Y%2f1+%2b+2&exibir=1");
  // A bare retorno element with CDATA works as well, without any envelope. The code ends before
  // the " | " separator, and its own "%" becomes "%25".
  const std::string cdata = "<retorno><![CDATA[Sucesso | Nota: 5 cod.Autenticação: 50%OK | ]]></retorno>";
  EXPECT_EQ(executarLimpo("ObterLinkImpressaoNfse", {{"XML", cdata}}),
            "https://nfse.prescon.test/nfse/imprimir?codigo=50%25OK&exibir=1");
  EXPECT_EQ(capturar([&] { executarLimpo("ObterLinkImpressaoNfse", {{"XML", reply("emissao-erro.xml")}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(NFSePresconSim, TheUsualFailuresOfTheIssueAndTheCancellation) {
  nfseprovedor::OpcoesCenarios o;
  // Each command calls getToken first, so the section names the operation itself. The options are
  // reused below, where section and alias must change together.
  o.secao = "servico:recepcionarRps";
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(Lote(Rps("1")), kExtras); }, o);
  o.secao = "servico:cancelarNota";
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("77", kExtras); }, o);
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha), kToken}, {kToken});
}

TEST_F(NFSePresconSim, TheAnswersThroughTheProvidersProfile) {
  // The converter is a separate object that shares no settings with c, so it gets its own scripts
  // folder and city list before the city is named. Nothing is sent here: the stored replies are
  // converted directly.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEPRESCON");
  std::string resultado;
  for (const char* nome : {"emissao.xml", "emissao-duas.xml", "emissao-erro.xml"}) {
    const auto r = t.ConverterEnvioSincrono(fb::readFile(nfsebase::Pasta("Prescon") / "retornos" / nome));
    resultado += std::string(nome) + ": Status=" + std::to_string(r->Status()) + " Motivo=" + r->Motivo() +
                 " Notas=" + std::to_string(r->Notas()->Count());
    // Each note adds its number, verification code and cancellation key in brackets to the line of
    // its reply.
    for (int i = 0; i < r->Notas()->Count(); ++i)
      resultado += " [" + r->Notas()->Item(i)->NumeroNFSe() + " " + r->Notas()->Item(i)->CodigoVerificacao() + " " +
                   r->Notas()->Item(i)->ChaveCancelamento() + "]";
    resultado += "\n";
  }
  for (const char* nome : {"cancelamento.xml", "cancelamento-erro.xml"}) {
    const auto r = t.ConverterCancelamento(fb::readFile(nfsebase::Pasta("Prescon") / "retornos" / nome));
    resultado += std::string(nome) + ": Status=" + std::to_string(r->Status()) + " Motivo=" + r->Motivo() + "\n";
  }
  // All the conversions are compared as one text, so changing the order of the files above changes
  // the golden file too.
  golden("respostas/conversoes.txt", resultado);
}

TEST_F(NFSePresconSim, AReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  RecusaRespostasHostis([&] { return proxy.EnviarSincrono(Lote(Rps("1")), kExtras); }, RespostasXmlHostis(),
                        "servico:recepcionarRps", "mensagem=Prescon/emissao.xml\n");
}

}  // namespace nfseprescon
