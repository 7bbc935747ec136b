// The "Softplan" collection against the stand-in's REST routes (tests/nfse/provedores/Softplan/):
// each command's verb, address, token and body; the batch and the cancellation signed; the token's
// three attempts; the proxies' answers; the refusals made before any request; no secret left
// behind.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSoftplanCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace softplanteste {

// The three secrets differ from one another, so a token form that carried the wrong one would show
// it, and each can be searched for as plain text in what a run leaves behind.
const std::string kSenha = "Senha-Softplan-123";
const std::string kSegredoCidade = "Segredo-Da-Cidade-987";
const std::string kSegredoExtras = "Segredo-Dos-Extras-555";
// Holds the password and nothing else: with these Extras the client id and its secret have to come
// from the city's section.
const std::string kExtras = "Senha=" + kSenha;

// The accented description and the number 111111 are what the signing test looks for afterwards:
// the accents must be gone, and the number must be kept in homologation and replaced in
// production.
const std::string kLote =
    "<xmlProcessamentoNfpse><identificacao>RPS-7</identificacao><numeroAEDF>111111</numeroAEDF>"
    "<descricaoServico>Serviço de análise</descricaoServico><valorTotal>100.00</valorTotal></xmlProcessamentoNfpse>";

// A request as the golden files show it: verb, path and query, the authorization's scheme, body.
std::string Descrever(const authsim::NfseRequisicao& r) {
  // The header is looked up in lower case. A missing header and an empty one both read "nenhuma",
  // so a golden file can't tell them apart.
  auto a = r.cabecalhos.find("authorization");
  return r.metodo + " " + r.caminho + (r.consulta.empty() ? "" : "?" + r.consulta) +
         "\nautorizacao: " + (a == r.cabecalhos.end() || a->second.empty() ? "nenhuma" : a->second) +
         (r.corpo.empty() ? "" : "\n" + r.corpo);
}

// Shared ground of the tests: a city served by the collection, pauses recorded instead of waited
// for, and the issued tokens gathered for the search for secrets. A test counts the requests
// before it acts, then reads with desde() what its own action added.
class NFSeSoftplan : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs once per test, but the collections are registered once for the whole process; the
    // static flag keeps later tests from registering them again.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    // The pause between token attempts becomes a note in pausas, so three refusals cost no real
    // waiting. The lambda holds this fixture's address, which is why TearDown has to take it out.
    softplan::DefinirPausaToken([this](int ms) { pausas.push_back(ms); });
    iniciarProvedor({"Softplan"}, "TESTESOFTPLAN");
    c.SetAmbiente(akHomologacao);
  }
  void TearDown() override {
    // Put back before the fixture dies: the hook outlives the test, and a later pause would
    // otherwise write into a destroyed object.
    softplan::DefinirPausaToken({});
    nfseprovedor::ProvedorSim::TearDown();
  }
  // The requests received since `antes`.
  std::vector<authsim::NfseRequisicao> desde(std::size_t antes) {
    auto rs = requisicoes();
    // The start is clamped to the list's size, so a count larger than the list gives an empty
    // result instead of an iterator past the end. With 3 requests and antes = 1, the last two come
    // back.
    return {rs.begin() + static_cast<std::ptrdiff_t>(std::min(antes, rs.size())), rs.end()};
  }
  // The token request of a run: its form fields, and the token the route issued (valores "TOKEN").
  void conferirToken(const authsim::NfseRequisicao& r, const std::string& clientId, const std::string& segredo) {
    EXPECT_EQ(r.metodo, "POST");
    EXPECT_EQ(r.caminho, "/nfse-rest/SIMSOFTPLAN/token");
    // Compared as an ordered list of pairs, so the order of the fields and any extra field count
    // as well as the values.
    EXPECT_EQ(r.campos, (std::vector<std::pair<std::string, std::string>>{
                            {"IM", "12345"}, {"Senha", kSenha}, {"ClientId", clientId}, {"ClientSecret", segredo}}));
    // A reply without access_token gives the empty text, which the next check reports together
    // with the reply; a reply that is no JSON throws here and fails the test.
    const std::string token = nlohmann::json::parse(r.resposta).value("access_token", "");
    EXPECT_FALSE(token.empty()) << r.resposta;
    // Kept so that the secrets test can also look for the tokens issued during its own run.
    tokens.push_back(token);
  }
  // Signs kLote through the proxy's command. The default empty Extras suit homologation; in
  // production the same call is refused.
  std::string assinarLote(const std::string& extras = "") {
    return executar("AssinarXML_ViaProxy", {{"XML", kLote}, {"Extras", extras}});
  }

  // Milliseconds of each pause asked for, in order; empty means the first token request was
  // enough.
  std::vector<int> pausas;
  std::vector<std::string> tokens;
};

TEST_F(NFSeSoftplan, EachQueryIsAGetOfEncodedSegmentsAfterItsTokenAndTheQueryByIdTakesNone) {
  cenario("[padrao]\nmensagem=Softplan/nota-emitida.xml\n");
  struct Caso {
    const char* alias;
    nfseprovedor::Parametros parametros;
    // The path as sent, after the values were put in order: "2025/3/1" travels as 2025-03-01, and
    // the id "a b/c" as a%20b%2fc, so its slash opens no new segment.
    const char* caminho;
    // An empty Pagina adds no query at all, not "pagina=" with nothing after it.
    const char* consulta;
    // The log's name takes the decoded identifier, with the slash a file name can't hold turned
    // into an underscore: "a b/c" gives "a b_c".
    const char* prefixoLog;  // the log's name: identifier and prefix
  } casos[] = {
      {"ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", kExtras}}, "/nfse-rest/SIMSOFTPLAN/nfse/321", "",
       "_321_consultar_nfse_resposta_envio.xml"},
      {"ConsultarNfsePorIdentificacao", {{"identificacao", "7_1"}, {"Extras", kExtras}},
       "/nfse-rest/SIMSOFTPLAN/identificacao/7_1", "", "_7_1_consultar_nfse_por_identificacao_envio.xml"},
      {"ConsultarNfsePorId", {{"id", "a b/c"}, {"IMPrestador", "12345"}}, "/nfse-rest/SIMSOFTPLAN/xml/a%20b%2fc/12345", "",
       "_a b_c_12345_consultar_nfse_por_id_envio.xml"},
      {"ConsultarNFSePorData", {{"DataInicial", "2025/3/1"}, {"DataFinal", "2025-03-31"}, {"Pagina", ""}, {"Extras", kExtras}},
       "/nfse-rest/SIMSOFTPLAN/periodo/2025-03-01/2025-03-31", "",
       "_2025-03-01_2025-03-31_consultar_nfse_por_data_resposta_envio.xml"},
      {"ConsultarNFSePorData", {{"DataInicial", "2025-03-01"}, {"DataFinal", "2025-03-31"}, {"Pagina", "2"}, {"Extras", kExtras}},
       "/nfse-rest/SIMSOFTPLAN/periodo/2025-03-01/2025-03-31", "pagina=2",
       "_2025-03-01_2025-03-31_pagina=2_consultar_nfse_por_data_resposta_envio.xml"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(std::string(k.alias) + " " + k.caminho);
    const std::size_t antes = requisicoes().size();
    const std::string resposta = executar(k.alias, k.parametros);
    EXPECT_NE(resposta.find("<numeroSerie>321</numeroSerie>"), std::string::npos) << resposta;
    const auto rs = desde(antes);
    const bool semToken = std::string(k.alias) == "ConsultarNfsePorId";
    // An assertion that stops the test, because rs[0] and rs.back() are read right after it. The
    // two requests are the token and the query.
    ASSERT_EQ(rs.size(), semToken ? 1u : 2u);
    if (!semToken) conferirToken(rs[0], "cliente-da-cidade", kSegredoCidade);
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.metodo, "GET");
    EXPECT_EQ(r.caminho, k.caminho);
    EXPECT_EQ(r.consulta, k.consulta);
    // The recorded header holds the scheme alone, hence "Bearer" with no token after it; the query
    // by id must send no authorization.
    EXPECT_EQ(r.cabecalhos.count("authorization") ? r.cabecalhos.at("authorization") : "", semToken ? "" : "Bearer");
    EXPECT_EQ(r.corpo, "");
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), k.prefixoLog)) << c.GetUltimoLogEnvio();
    EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()), resposta) << "the reply kept as it came";
  }
  // Each token came at the first attempt, so no pause was asked for.
  EXPECT_TRUE(pausas.empty());
}

TEST_F(NFSeSoftplan, TheBatchIsSignedWholeAndPostedAndTheSynchronousAnswerToldByItsReply) {
  // Homologation: the batch keeps its AEDF number and needs no Extras.
  const std::string assinado = assinarLote();
  EXPECT_NE(assinado.find("<numeroAEDF>111111</numeroAEDF>"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("Servico de analise"), std::string::npos) << "accents removed before signing";
  std::size_t n = 0;
  // The empty list goes with a signature over the whole document; the cancellation passes its
  // element's name instead. The count in n must be 1, so a second signature fails as well.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {}, &n), "");
  EXPECT_EQ(n, 1u);

  cenario("[servico:lote]\nmensagem=Softplan/nota-emitida.xml\n");
  // Counted after the signing, so the two requests expected below are the token and the batch.
  const std::size_t antes = requisicoes().size();
  const std::string r = proxy.EnviarSincrono(assinado, kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  // The note's root must follow the wrapper's tag at once: an XML declaration is legal only at the
  // very start of a document and would break the wrapped answer.
  EXPECT_NE(r.find("<EnvioLoteSincrono><xmlNfpse><numeroSerie>321"), std::string::npos) << "no declaration left: " << r;
  const auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 2u);
  conferirToken(rs[0], "cliente-da-cidade", kSegredoCidade);
  // Byte for byte: a batch written out again after signing could differ in blanks or encoding and
  // no longer match its signature.
  EXPECT_EQ(rs[1].corpo, assinado) << "posted as signed";
  golden("requisicoes/enviar-lote.txt", Descrever(rs[1]));
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_RPS-7_enviar_lote_rps_envio.xml")) << c.GetUltimoLogEnvio();

  // The same without the header: the reply as it came (less its declaration).
  EXPECT_TRUE(fb::startsWith(proxy.EnviarSincrono(assinado, kExtras), "<xmlNfpse><numeroSerie>321"));

  // A refusal: "-1;" and the reply log, whose message stays one escaped text.
  cenario("[servico:lote]\nmensagem=Softplan/nota-recusada.xml\n");
  const std::string recusa = proxy.EnviarSincrono(assinado, kExtras + ";Cabecalho=true");
  // The refusal hands back the path of the reply log after "-1;", not the service's text, so the
  // caller opens that file for the reason.
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("<message>Campo &lt;valorTotal&gt; inválido</message>"),
            std::string::npos);
  // The same message with its signs as raw markup, or the whole reply escaped: read as one text.
  for (const char* retorno : {"nota-recusada-crua.xml", "nota-recusada-escapada.xml"}) {
    SCOPED_TRACE(retorno);
    cenario(std::string("[servico:lote]\nmensagem=Softplan/") + retorno + "\n");
    const std::string r = proxy.EnviarSincrono(assinado, kExtras + ";Cabecalho=true");
    // Both forms must end like the properly escaped refusal: loose signs in the message may turn
    // it neither into a parsing failure nor into an accepted batch.
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  }

  // Production: the Extras' AEDF number replaces the batch's; without it, the framework's message.
  c.SetAmbiente(akProducao);
  // The blanks around the value are dropped: "numeroAEDF= 222222 " puts 222222 in the element.
  const std::string producao = assinarLote("numeroAEDF= 222222 ");
  EXPECT_NE(producao.find("<numeroAEDF>222222</numeroAEDF>"), std::string::npos) << producao;
  // The signature has to hold over the replaced number, so the replacement must come before the
  // signing; done afterwards it would break the digest.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "producao.xml", producao, {}), "");
  // Two different refusals: Extras that are filled in but lack the number name the missing key,
  // while empty Extras are refused as a whole parameter.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { assinarLote("Senha=x"); }),
            "Parâmetro Extra \"numeroAEDF\" não possui valor");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { assinarLote(); }), "Parâmetro \"Extras\" não possui valor");
}

TEST_F(NFSeSoftplan, TheCancellationIsSignedOnItsIdAndItsAnswerToldByTheReply) {
  struct Caso {
    const char* retorno;
    // Text expected in the Cancelada element. A note that was already cancelled counts as "true",
    // so repeating a cancellation reports success.
    const char* cancelada;
    const char* obs;
  } casos[] = {
      {"cancelada.xml", "true", ""},
      {"ja-cancelada.xml", "true", "A Nota Fiscal já está com a situação cancelada."},
      {"nao-encontrada.xml", "false", "Nota Fiscal não encontrada."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[servico:cancelamento]\nmensagem=Softplan/") + k.retorno + "\n");
    const std::size_t antes = requisicoes().size();
    // The ampersand in the reason is deliberate: it has to be escaped in the body, or the signed
    // XML checked below would not parse. Of the three parts of 111111_321_AB12CD, the middle one,
    // 321, names the log.
    const std::string r =
        proxy.CancelarNota("111111_321_AB12CD", kExtras + ";Cabecalho=true;MotivoCancelamento=Emitida em duplicidade & errada");
    EXPECT_NE(r.find(std::string("<Cancelada>") + k.cancelada + "</Cancelada>"), std::string::npos) << r;
    if (std::string(k.cancelada) == "false") {
      EXPECT_NE(r.find(std::string("<Obs>") + k.obs + "</Obs>"), std::string::npos) << r;
    }
    const auto rs = desde(antes);
    ASSERT_EQ(rs.size(), 2u);
    const std::string corpo = rs[1].corpo;
    // Here the signature is tied to the named element, not to the whole document as in the batch.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", corpo, {"xmlCancelamentoNfpse"}), "");
    // The three rows share one golden file: the request has to be the same whatever the service
    // answers.
    golden("requisicoes/cancelar-nfse.txt", Descrever(rs[1]));
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_321_cancelar_nfse_envio.xml")) << c.GetUltimoLogEnvio();
  }
  // The note's service description is left out of the answer; the rest stays.
  cenario("[servico:cancelamento]\nmensagem=Softplan/cancelada.xml\n");
  const std::string r = proxy.CancelarNota("111111_321_AB12CD", kExtras);
  EXPECT_NE(r.find("<descricaoServico></descricaoServico><observacao>Consultoria mensal</observacao>"), std::string::npos) << r;
}

TEST_F(NFSeSoftplan, TheRpsQueryAsksTheIdentificationThenTheNoteByItsIdAsOneEncodedSegment) {
  // Each section bears the last segment of the path it answers: 7_1 for the identification, 12345
  // for the note asked by id and provider.
  cenario("[servico:7_1]\nmensagem=Softplan/identificacao.json\n[servico:12345]\nmensagem=Softplan/nota-emitida.xml\n");
  const std::size_t antes = requisicoes().size();
  const std::string r = proxy.ConsultarNFSePorRPS("7", "1", "1", kExtras);
  EXPECT_NE(r.find("<numeroSerie>321</numeroSerie>"), std::string::npos) << r;
  const auto rs = desde(antes);
  // Token, identification, note, in that order; the third request is built from the second one's
  // reply.
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[1].caminho, "/nfse-rest/SIMSOFTPLAN/identificacao/7_1");
  // The canned id holds "../" before 77. Encoded as ..%2f77 it remains a single segment; sent raw,
  // it would climb out of /xml/ and reach another route.
  EXPECT_EQ(rs[2].caminho, "/nfse-rest/SIMSOFTPLAN/xml/..%2f77/12345") << "the reply's id stays one segment";
  EXPECT_EQ(rs[2].cabecalhos.count("authorization") ? rs[2].cabecalhos.at("authorization") : "", "");

  // No note found: the empty text; a note without its provider: the member named.
  cenario("[servico:7_1]\nmensagem=Softplan/identificacao-vazia.json\n");
  EXPECT_EQ(proxy.ConsultarNFSePorRPS("7", "1", "1", kExtras), "");
  cenario("[servico:7_1]\nmensagem=Softplan/identificacao-sem-prestador.json\n");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeUnknownException>([&] { proxy.ConsultarNFSePorRPS("7", "1", "1", kExtras); }),
            "Não foi encontrado o campo \"cmcPrestador\" na nota consultada");
  // An answer that is no JSON is no "nothing found".
  cenario("[servico:7_1]\nmensagem=COMUNS/nao-xml.txt\n");
  // The refusal must be an exception that quotes the received text. An empty result here would
  // tell the caller that the note doesn't exist, when the service merely failed to answer.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>(
                [&] { proxy.ConsultarNFSePorRPS("7", "1", "1", kExtras); }),
            "Ocorreu um erro durante a comunicação com o servidor: a resposta não é uma resposta do serviço: o texto não "
            "é um JSON válido (byte 1) (\"Serviço temporariamente indisponível. Tente novamente mais tarde.\")");
}

TEST_F(NFSeSoftplan, ATokenRefusedThreeTimesGivesOneMaskedMessageAfterTwoPauses) {
  cenario("[padrao]\nmensagem=Softplan/nota-emitida.xml\n");
  const std::size_t antes = requisicoes().size();
  // A failure inside the REST call reaches the caller as a failure of the communication.
  const std::string m = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] {
    // The Extras bring a secret but no client_id, so each half of the client is settled
    // separately: the message below shows the city's id, while the secret comes from the Extras.
    executar("ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", "Senha=errada;client_secret=" + kSegredoExtras}});
  });
  mensagens.push_back(m);
  // Compared by its beginning, since the route's own reply continues after the error code. The id
  // and the registration stay readable for support, and the password and the secret are masked.
  EXPECT_TRUE(fb::startsWith(m, "Ocorreu um erro durante a comunicação com o servidor: "
                                "Erro ao obter o token da Api de Florianópolis. Verifique seus dados e refaça a operação, "
                                "dados utilizados: \"IM=12345§Senha=********§ClientId=cliente-da-cidade§ClientSecret=********\". "
                                "O retorno da requisição para obter o token foi: {\"error\":\"invalid_grant\""))
      << m;
  // Ten seconds between attempts and none after the third: 3 attempts make 2 pauses.
  EXPECT_EQ(pausas, (std::vector<int>{10000, 10000}));
  const auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 3u) << "three token requests, no query";
  // The query must not go out without a token, so each recorded request has to be for the token
  // route.
  for (const auto& r : rs) EXPECT_EQ(r.caminho, "/nfse-rest/SIMSOFTPLAN/token");
  EXPECT_NE(fb::readFile(home / "LogErro" / "nfse_exception.log").find("Erro ao obter o token"), std::string::npos);
  SemSegredos({"errada", kSegredoExtras}, {kSegredoExtras});
}

TEST_F(NFSeSoftplan, RefusalsComeBeforeAnyRequest) {
  // Taken once and compared at the very end, so a request made by any row or by the two proxy
  // calls fails the test.
  const std::size_t antes = requisicoes().size();
  struct Caso {
    const char* alias;
    nfseprovedor::Parametros parametros;
    // The whole message, compared exactly. 2025-02-29 is well formed but no real day, as 2025 is
    // no leap year; "2&x=1" would slip a second parameter into the query. Those two rows carry no
    // Extras, so the dates and the page have to be checked before the Extras. The missing Senha
    // has the communication prefix because it is found inside the REST call.
    const char* mensagem;
  } casos[] = {
      {"ConsultarNFSePorData", {{"DataInicial", "14/03/2025"}, {"DataFinal", "2025-03-31"}, {"Pagina", ""}, {"Extras", kExtras}},
       "O parametro DataInicial ou DataFinal está invalido. Deve ser preenchido no formato: yyyy-mm-dd"},
      {"ConsultarNFSePorData", {{"DataInicial", "2025-02-29"}, {"DataFinal", "2025-03-31"}},
       "O parametro DataInicial ou DataFinal está invalido. Deve ser preenchido no formato: yyyy-mm-dd"},
      {"ConsultarNFSePorData", {{"DataInicial", "2025-03-01"}, {"DataFinal", "2025-03-31"}, {"Pagina", "2&x=1"}},
       "O parametro Pagina está invalido. Deve ser preenchido somente com dígitos."},
      {"ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", "client_id=x"}},
       "Ocorreu um erro durante a comunicação com o servidor: Parâmetro Extra \"Senha\" não possui valor"},
      {"ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", ""}}, "Parâmetro \"Extras\" não possui valor"},
      {"ConsultarNfsePorId", {{"id", ""}, {"IMPrestador", "1"}}, "Parâmetro \"id\" não possui valor"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.mensagem);
    EXPECT_EQ(capturar([&] { executar(k.alias, k.parametros); }), k.mensagem);
  }
  // These two operations don't exist for this city's service; the proxy itself must refuse them,
  // with its own exception type, even though the Extras are valid.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("1", kExtras); }),
            "Consulta de Lote não disponível para Florianópolis - SP");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar(kLote, kExtras); }),
            "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
  EXPECT_EQ(requisicoes().size(), antes);
}

TEST_F(NFSeSoftplan, TheClientComesFromTheExtrasElseTheCitysSectionEvenEmpty) {
  cenario("[padrao]\nmensagem=Softplan/nota-emitida.xml\n");
  std::size_t antes = requisicoes().size();
  // The client given in the Extras wins over the city's, and the blanks around " dos-extras " are
  // dropped before it is sent.
  executar("ConsultarNFSe", {{"NumeroNFSe", "1"}, {"Extras", kExtras + ";client_id= dos-extras ;client_secret=" + kSegredoExtras}});
  conferirToken(desde(antes).at(0), "dos-extras", kSegredoExtras);

  // A city whose section has no client: both fields are still sent, empty, and the token is asked
  // for instead of the operation being refused.
  c.SetCidade("TESTESOFTPLANSEMCLIENTE");
  // conferirToken expects IM to be 12345, so the registration has to lose its punctuation:
  // 1.23-4/5 becomes 12345.
  c.SetInscricaoMunicipal("1.23-4/5");
  antes = requisicoes().size();
  executar("ConsultarNFSe", {{"NumeroNFSe", "1"}, {"Extras", kExtras}});
  conferirToken(desde(antes).at(0), "", "");
}

TEST_F(NFSeSoftplan, LogsAreWrittenWithLogsOffAndNoSecretIsLeftBehind) {
  // The setting must not stop these logs: a refusal answers with the path of the reply log, which
  // would then lead to no file.
  c.SetSalvarLogsEmDisco(false);
  cenario("[padrao]\nmensagem=Softplan/nota-emitida.xml\n");
  const std::size_t antes = requisicoes().size();
  executar("ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", kExtras}});
  EXPECT_TRUE(fs::exists(c.GetUltimoLogEnvio())) << c.GetUltimoLogEnvio();
  EXPECT_TRUE(fs::exists(c.GetUltimoLogResposta())) << c.GetUltimoLogResposta();
  conferirToken(desde(antes).at(0), "cliente-da-cidade", kSegredoCidade);
  cenario("[servico:cancelamento]\nmensagem=Softplan/cancelada.xml\n");
  proxy.CancelarNota("111111_321_AB12CD", kExtras);
  // Position 2 because the query used 0 (token) and 1 (note): the cancellation asks for a token of
  // its own instead of reusing the first.
  conferirToken(desde(antes).at(2), "cliente-da-cidade", kSegredoCidade);
  std::vector<std::string> segredos = {kSenha, kSegredoCidade, testpki::kSenhaEmpresa};
  // The issued tokens are secrets too. This has to follow the conferirToken calls, which are what
  // fills the list.
  segredos.insert(segredos.end(), tokens.begin(), tokens.end());
  SemSegredos(segredos, {kSenha, kSegredoCidade});
}

TEST_F(NFSeSoftplan, TheUsualFailuresOfTheBatchsRoute) {
  // Signed before the scenarios start, so each of them posts the same batch and a failure can come
  // from the sending alone.
  const std::string assinado = assinarLote();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.secao = "servico:lote";
  // A SOAP fault is never met on these routes (the route's plain text comes back); an HTTP 500
  // page is no message of the service.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_NE(r.find("Nenhuma resposta pronta"), std::string::npos) << r;
  };
  CenariosPadrao([&] { return executar("EnviarLoteRPS", {{"XML", assinado}, {"Extras", kExtras}}); }, o);
}

TEST_F(NFSeSoftplan, TheCannedRepliesThroughTheProvidersProfile) {
  // The converter reads its list of cities from the NFS folder, so the test's own list, which has
  // the city set below, is copied over the one there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESOFTPLAN");
  std::string resultado;
  // One line per canned reply, gathered in a single text. The order of the loops is part of the
  // golden file, so a new reply changes that file too.
  auto linha = [&](const std::string& nome, const IqbkRetCustom& r, const std::string& resto) {
    resultado += nome + ": Status=" + std::to_string(r.Status()) + " Motivo=" + r.Motivo() + resto + "\n";
  };
  for (const char* nome : {"nota-emitida.xml", "nota-recusada.xml"}) {
    // The reply is read from disk and given straight to the converter; no request is made, so this
    // covers the reading of the answers alone.
    const auto r = t.ConverterEnvioSincrono(fb::readFile(nfsebase::Pasta("Softplan") / "retornos" / nome));
    std::string notas = " Notas=" + std::to_string(r->Notas()->Count());
    for (int i = 0; i < r->Notas()->Count(); ++i)
      notas += " [" + r->Notas()->Item(i)->NumeroNFSe() + " " + r->Notas()->Item(i)->CodigoVerificacao() + "]";
    linha(nome, *r, notas);
  }
  for (const char* nome : {"cancelada.xml", "ja-cancelada.xml", "nao-encontrada.xml"}) {
    const auto r = t.ConverterCancelamento(fb::readFile(nfsebase::Pasta("Softplan") / "retornos" / nome));
    linha(nome, *r, " DataCancelamento=" + r->DataCancelamento());
  }
  golden("respostas/conversoes.txt", resultado);
}

TEST_F(NFSeSoftplan, AReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  RecusaRespostasHostis([&] { return executar("ConsultarNFSe", {{"NumeroNFSe", "321"}, {"Extras", kExtras}}); },
                        RespostasXmlHostis(), "servico:321", "mensagem=Softplan/nota-emitida.xml\n");
  // The identification answers in JSON: "{}" there is "nothing found", every other row no answer.
  std::vector<RespostaHostil> json;
  // The empty JSON object is taken out because it is a valid answer there, "nothing found", which
  // gives an empty text and no failure.
  for (const RespostaHostil& r : RespostasJsonHostis())
    if (std::string(r.conteudo) != "json-vazio") json.push_back(r);
  // The hostile replies go to the identification route, so the operation has to fail there, before
  // any note is asked for.
  RecusaRespostasHostis([&] { return proxy.ConsultarNFSePorRPS("7", "1", "1", kExtras); }, json, "servico:7_1",
                        "mensagem=Softplan/identificacao.json\n");
}

}  // namespace softplanteste
