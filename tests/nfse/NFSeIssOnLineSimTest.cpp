// The "ISSONLINE" collection against the stand-in (tests/nfse/provedores/ISSONLINE/): its commands
// and the operations it refuses before anything is sent; the batch inside the operation message
// with the password's digest, answered by the batch's own LOTE only when the city accepts it, the
// pointer files of an accepted batch; the batch and note queries, the cancellations, the register
// and the conversion of its replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkIssOnLineCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// A namespace of its own: this file is compiled in one batch with the Ativ tests.
namespace nfse_issonline_teste {

const char* const kPasta = "ISSONLINE";
// The "&" makes escaping visible if the password ever reaches an XML message. Extras are joined
// with ";", so a password holding one would break the pairs that follow it.
const std::string kSenha = "Pw&1";
// Compared as literal lower-case hex, so a new kSenha needs this value worked out again.
const std::string kResumo = "50a2407ccb7b9033d5ae798014386b54";  // MD5 of kSenha
// Ends without a separator: tests append further extras with a leading ";", as in kLogin +
// ";Lote=12". It is built from kSenha at static initialization, so it must stay below it.
const std::string kLogin = "Login=12345678901;Senha=" + kSenha;

// Matches by local name, so prefixes and default namespaces do not matter. Nothing here tells a
// missing element from an empty one: v starts empty and the call's result is not looked at, so
// only a comparison with real text proves the element is there. The name is pasted into the XPath
// and must hold no quotes.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The message of a request: the operation's escaped "Webxml".
std::string mensagemDe(const std::string& corpo) { return valor(corpo, "Webxml"); }

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nb::Pasta(kPasta)); }

class NFSeIssOnLine : public nfseprovedor::ProvedorSim {
 protected:
  // The static flag makes registration run once for this class, although gtest builds a new
  // fixture for each test. The city's configuration is loaded last, after the environment is set;
  // 4546565 is the registration that queries and cancellations carry as INSCRICAO unless the
  // extras give another.
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTEISSONLINE");
    c.SetAmbiente(akHomologacao);
    c.SetInscricaoMunicipal("4546565");
    c.CarregarConfiguracoesCidade();
  }
  // Send, queries and cancellation all travel through Nfse.Execute, so the canned reply answers
  // whichever comes next. A test that moves to another operation has to call this again first.
  void responder(const std::string& arquivo) { cenario("[servico:Nfse.Execute]\nmensagem=ISSONLINE/" + arquivo + "\n"); }
  // Trimmed because tests compare it whole with generated and returned XML, where a final newline
  // in the fixture would count as a difference.
  static std::string lote() { return fb::trim(nb::Fixture(kPasta, "mensagens/lote.xml")); }
  // Reads the response kept by the send command, so it is meaningful only after an Enviar in the
  // same test.
  std::string respostaEnvio() { return c.ObterComando("EnviarLoteRPS")->GetResponse(); }
};

TEST_F(NFSeIssOnLine, RegistersOnlyItsOwnCommandsAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The lambdas capture by reference and run in the loop below, in table order. The last row
  // relies on no batch having been sent yet in this test: with a pointer file for this login, the
  // note query would find a batch instead of refusing.
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(lote(), kLogin); }, issonline::kMensagemSincrono},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "1", "1", kLogin); }, issonline::kMensagemNaoSuportada},
      {"comando do ABRASF 1.x", [&] { c.ObterComando("ConsultarNFSe"); }, "Comando \"ConsultarNFSe\" não foi encontrado"},
      {"envio sem senha", [&] { proxy.Enviar(lote(), "Login=12345678901"); }, issonline::kAjudaCredenciais},
      {"consulta sem login", [&] { proxy.ConsultarLote("12", "Senha=1"); }, issonline::kAjudaCredenciais},
      {"cancelamento sem lote", [&] { proxy.CancelarNota("501", kLogin); }, issonline::kMensagemLote},
      {"nota sem lote e sem ponteiro", [&] { proxy.ConsultarNota("501", kLogin); },
       "Nenhum lote enviado com este Login foi encontrado: informe o lote nos parâmetros Extras (Lote=1234)."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // With schema validation on, the send itself is refused with a message of its own. It goes off
  // again so that the cases below reach the server check rather than stop here.
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_EQ(capturar([&] { proxy.Enviar(lote(), kLogin); }), issonline::kMensagemValidarEsquema);
  c.SetValidarEsquemaAntesEnvio(false);

  // Homologation for a city whose homologation servers name no "NFSe": every road of the robot.
  const fs::path semServidor = home / "semNFSe.ini";
  // The city's section exists but has only the key "Outro", so the lookup of "NFSe" is what fails,
  // not the lookup of the city.
  nfsetest::gravar(semServidor, "[TESTEISSONLINE]\nOutro=https://127.0.0.1:1/\n");
  c.SetArquivoServidoresHom(semServidor.string());
  const std::string guarda =
      "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
      "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
  // Each call carries full credentials and, where one is needed, a Lote, so the refusals of the
  // table above cannot answer first and the missing server is the one reason left.
  for (const auto& [caso, executar] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"envio", [&] { proxy.Enviar(lote(), kLogin); }},
           {"consulta de lote", [&] { proxy.ConsultarLote("12", kLogin); }},
           {"consulta de nota", [&] { proxy.ConsultarNota("501", kLogin + ";Lote=12"); }},
           {"cancelamento", [&] { proxy.CancelarNota("501", kLogin + ";Lote=12"); }}}) {
    SCOPED_TRACE(caso);
    EXPECT_EQ(capturar(executar), guarda);
  }
  // Covers the whole test: one request from any of the cases above would show here.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeIssOnLine, TheBatchGoesInsideTheOperationAndOnlyAnAcceptedOneAnswersItsLote) {
  responder("envio-aceito.xml");
  // The result is the batch's LOTE, 12, not a number given by the city; the batch numbered "0"
  // further down is refused on the very same reply.
  EXPECT_EQ(proxy.Enviar(lote(), kLogin), "12");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "Nfse.Execute");
  EXPECT_EQ(r.acao, "nfseaction/ANFSE.Execute");
  EXPECT_EQ(valor(r.corpo, "Operacao"), "1");
  EXPECT_EQ(valor(r.corpo, "Usuario"), "12345678901");
  EXPECT_EQ(valor(r.corpo, "Senha"), kResumo) << "the password's digest, never the password";
  // Two levels of escaping are undone here: reading Webxml gives the batch's XML, still with
  // "&amp;", and reading TOMADOR from that gives the plain "&".
  EXPECT_EQ(valor(mensagemDe(r.corpo), "TOMADOR"), "Cliente & Filhos");
  golden("requisicoes/envio.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("12"), std::string::npos) << "logs named by the LOTE: " << c.GetUltimoLogEnvio();
  EXPECT_NE(respostaEnvio().find("</Mensagem><Protocolo>12</Protocolo>"), std::string::npos) << respostaEnvio();
  // Pointer files are named LOTE_SEQUENCIA, one for each NOTA: batch 12 with sequences 1 and 2
  // gives these two names.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"12_1.txt", "12_2.txt"}));
  const std::string logEnvio = c.GetUltimoLogEnvio();
  // A pointer file holds the path of the send log, which is how a later query or print gets back
  // to the batch. The text is trimmed before it is compared.
  EXPECT_EQ(fb::trim(fb::readFile(fs::path(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual())) /
                                  "12_2.txt")),
            logEnvio);

  // The same answer with request logs off: the reply is treated from the request in memory.
  c.SetSalvarLogsEmDisco(false);
  EXPECT_EQ(proxy.Enviar(lote(), kLogin), "12");
  EXPECT_NE(respostaEnvio().find("<Protocolo>12</Protocolo>"), std::string::npos) << respostaEnvio();
  c.SetSalvarLogsEmDisco(true);

  // An ERRO of blanks accepts the batch; a refusal of any kind, or a batch numbered "0", does not,
  // and writes no pointer file.
  responder("envio-erro-vazio.xml");
  EXPECT_EQ(proxy.Enviar(lote(), kLogin), "12");
  // The accepted sends above left pointer files behind. They are removed so that the emptiness
  // check in the loop speaks only of the refused batches.
  for (const auto& f : fs::directory_iterator(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual())))
    fs::remove(f.path());
  // Only the batch number changes, so with the accepting reply the "0" alone causes the refusal.
  const std::string loteZero = fb::replaceAll(lote(), "<LOTE>12</LOTE>", "<LOTE>0</LOTE>");
  const std::vector<std::pair<std::string, std::string>> recusados = {
      {"envio-erro.xml", lote()},
      {"envio-inconsistencia.xml", lote()},
      {"envio-status.xml", lote()},
      {"envio-aceito.xml", loteZero},
  };
  for (const auto& [arquivo, xml] : recusados) {
    SCOPED_TRACE(arquivo);
    responder(arquivo);
    const std::string resultado = proxy.Enviar(xml, kLogin);
    // A refusal gives "-1;" followed by the path of the reply log, so the caller can open the
    // city's answer.
    EXPECT_EQ(resultado, "-1;" + c.GetUltimoLogResposta());
    EXPECT_TRUE(arquivosPonteiro().empty());
  }

  // Drops the canned reply so that it does not answer in place of the standard scenarios run
  // below.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // A SOAP fault accepts no batch: "-1;" and the reply log.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& res) {
    EXPECT_EQ(res, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote(), kLogin); }, o);
  SemSegredos({kSenha, kResumo}, {kResumo});
}

TEST_F(NFSeIssOnLine, TheTx2GivesTheNotasBatchWithItsLoteAndSequences) {
  // The city's own mapping file: one NOTA per RPS of the TX2, each with its lot, sequence, date and
  // time, valid against the batch's schema and sent as it came.
  const std::string tx2 =
      "formato=tx2\nINCLUIR\n"
      "INCLUIRRPS\nNumeroLote=12\nNumeroRps=1\nDataEmissao=14/03/2025\nHoraEmissao=10:30:00\n"
      "RazaoSocialTomador=Cliente & Filhos\nValorServicos=100.00\nSALVARRPS\n"
      "INCLUIRRPS\nNumeroLote=12\nNumeroRps=2\nDataEmissao=14/03/2025\nHoraEmissao=10:31:00\n"
      "RazaoSocialTomador=Outro Cliente\nValorServicos=50.00\nSALVARRPS\nSALVAR\n";
  const std::string gerado = proxy.GerarXMLPorTX2(tx2, "");
  // An exact text comparison ties the TX2 above to the fixture: lot 12, sequences 1 and 2, the
  // tomadores and the values must change in both together.
  EXPECT_EQ(gerado, lote());
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(gerado),
                                      (home / "NFS/Esquemas/ISSONLINE/issonline_lote.xsd").string()),
            "");
  // The counterpart of the check above: without the second note's SEQUENCIA the schema must report
  // an error, which shows that the empty result came from a schema that really constrains the
  // batch.
  EXPECT_NE(nfseprovedor::ErroEsquema(fb::xml::Document::parse(fb::replaceAll(gerado, "<SEQUENCIA>2</SEQUENCIA>", "")),
                                      (home / "NFS/Esquemas/ISSONLINE/issonline_lote.xsd").string()),
            "");
  responder("envio-aceito.xml");
  EXPECT_EQ(proxy.Enviar(gerado, kLogin), "12");
  // The names come from the TX2 itself: NumeroLote=12 with NumeroRps 1 and 2 ends as 12_1 and
  // 12_2.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"12_1.txt", "12_2.txt"}));
}

TEST_F(NFSeIssOnLine, QueriesTheBatchByLoteOrSequenceAndANoteOutOfIt) {
  responder("consulta.xml");
  std::string resposta = proxy.ConsultarLote("12", kLogin + ";Sequencia=  ;Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos)
      << resposta;
  authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(valor(r.corpo, "Operacao"), "3") << "a blank sequence is the plain batch query";
  EXPECT_EQ(valor(mensagemDe(r.corpo), "LOTE"), "12");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "INSCRICAO"), "4546565");
  golden("requisicoes/consulta-lote.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("12"), std::string::npos) << c.GetUltimoLogEnvio();

  // A sequence that is not blank changes the operation from 3 to 4 and adds SEQUENCIA to the
  // message.
  proxy.ConsultarLote("12", kLogin + ";Sequencia=2");
  r = requisicoes().back();
  EXPECT_EQ(valor(r.corpo, "Operacao"), "4");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "SEQUENCIA"), "2");

  responder("consulta-inconsistencia.xml");
  resposta = proxy.ConsultarLote("13", kLogin + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos)
      << resposta;
  // The front gives the note's XML unescaped.
  resposta = proxy.ConsultarNota("501", kLogin + ";Lote=13");
  EXPECT_TRUE(fb::startsWith(resposta, "<NFSE><INCONSISTENCIA")) << resposta;
  EXPECT_NE(resposta.find(">Lote não encontrado</INCONSISTENCIA></NFSE>"), std::string::npos) << resposta;

  responder("consulta.xml");
  resposta = proxy.ConsultarNota("502", kLogin + ";Lote=12");
  EXPECT_TRUE(fb::startsWith(resposta, "<NFSE><NOTA")) << resposta;
  // The canned reply holds notes 501 and 502, so the choice of 502 is made on this side, after the
  // whole batch has come back.
  EXPECT_EQ(TextosNaResposta(resposta, "COD"), std::vector<std::string>{"502"}) << "only the note asked for: " << resposta;
  // A note that the batch does not hold gives an empty NFSE element, not an exception, so callers
  // have to look inside the result.
  EXPECT_EQ(proxy.ConsultarNota("999", kLogin + ";Lote=12"), "<NFSE></NFSE>");
  EXPECT_EQ(executar("ConsultarNota_ViaProxy", {{"NumeroNota", "999"}, {"Extras", kLogin + ";Lote=12"}}),
            "&lt;NFSE&gt;&lt;/NFSE&gt;")
      << "the command's own result is escaped";

  // Without "Lote": the batch of the newest pointer file written for the same login.
  responder("envio-aceito.xml");
  // An ASSERT, because the query without Lote depends on the pointer files this send writes.
  ASSERT_EQ(proxy.Enviar(lote(), kLogin), "12");
  responder("consulta.xml");
  proxy.ConsultarNota("502", kLogin);
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "LOTE"), "12");
  // Counted before the refused query, so that the comparison after it proves no request went out.
  const std::size_t enviadas = requisicoes().size();
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("502", "Login=outraempresa;Senha=x"); }),
            "Nenhum lote enviado com este Login foi encontrado: informe o lote nos parâmetros Extras (Lote=1234).")
      << "another login's batch is not queried";
  EXPECT_EQ(requisicoes().size(), enviadas);

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "ConsultarLoteRPS";
  CenariosPadrao([&] { return proxy.ConsultarLote("12", kLogin); }, o);
  SemSegredos({kSenha, kResumo}, {kResumo});
}

TEST_F(NFSeIssOnLine, CancelsOneNoteOrARangeOfTheBatch) {
  struct Caso {
    const char* caso;
    std::string cidade, extras;
    std::string pedido;  // the cancellation order, as the city receives it
  };
  // With SeqFinal and Justificativa the order becomes a range: note 501 goes to SEQINICIAL and 3
  // to SEQFINAL. InscricaoMunicipal in the extras replaces the configured 4546565 by 777. The
  // TESTEISSONLINESEQ city puts the lot in SEQUENCIA, so 12 stands there instead of 501.
  const std::vector<Caso> casos = {
      {"uma nota", "TESTEISSONLINE", ";Lote=12",
       "<CANCELAMENTO><INSCRICAO>4546565</INSCRICAO><LOTE>12</LOTE><SEQUENCIA>501</SEQUENCIA></CANCELAMENTO>"},
      {"faixa", "TESTEISSONLINE", ";Lote=12;SeqFinal=3;Justificativa=Erro & omissão;InscricaoMunicipal=777",
       "<CANCELAMENTO><INSCRICAO>777</INSCRICAO><LOTE>12</LOTE><SEQINICIAL>501</SEQINICIAL><SEQFINAL>3</SEQFINAL>"
       "<JUSTIFICATIVA>Erro &amp; omissão</JUSTIFICATIVA></CANCELAMENTO>"},
      {"só SeqFinal", "TESTEISSONLINE", ";Lote=12;SeqFinal=3",
       "<CANCELAMENTO><INSCRICAO>4546565</INSCRICAO><LOTE>12</LOTE><SEQUENCIA>501</SEQUENCIA>3</CANCELAMENTO>"},
      {"lote na sequência", "TESTEISSONLINESEQ", ";Lote=12",
       "<CANCELAMENTO><INSCRICAO>4546565</INSCRICAO><LOTE>12</LOTE><SEQUENCIA>12</SEQUENCIA></CANCELAMENTO>"},
  };
  responder("cancelada.xml");
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    // The city has to be set before its configuration is loaded; without the reload the case would
    // run with the settings of the previous city.
    c.SetCidade(k.cidade);
    c.CarregarConfiguracoesCidade();
    // The key is given as "501_x" while the expected orders carry 501: what follows the underscore
    // is not sent.
    const std::string resposta = proxy.CancelarNota("501_x", kLogin + k.extras + ";Cabecalho=true");
    EXPECT_NE(resposta.find("<Cancelada>true</Cancelada>"), std::string::npos) << resposta;
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(valor(r.corpo, "Operacao"), "2");
    // mensagemDe undoes only the outer escaping, so the order is compared as XML text and the "&"
    // of the justification still reads "&amp;".
    EXPECT_EQ(mensagemDe(r.corpo), k.pedido);
  }
  // The last case left the other city active. The first one is restored before the golden request
  // and the refusals below.
  c.SetCidade("TESTEISSONLINE");
  c.CarregarConfiguracoesCidade();
  proxy.CancelarNota("501", kLogin + ";Lote=12");
  golden("requisicoes/cancelamento.xml", requisicoes().back().corpo);

  responder("cancelamento-recusado.xml");
  // With Cabecalho=true a refusal is summarised as Cancelada false, with the city's text in Obs.
  EXPECT_NE(proxy.CancelarNota("501", kLogin + ";Lote=12;Cabecalho=true")
                .find("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"),
            std::string::npos);
  EXPECT_NE(proxy.CancelarNota("501", kLogin + ";Lote=12")
                .find(fb::trim(nb::Fixture(kPasta, "retornos/cancelamento-recusado.xml"))),
            std::string::npos)
      << "without Cabecalho the reply's message as it came";

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("501", kLogin + ";Lote=12"); }, o);
  SemSegredos({kSenha, kResumo}, {kResumo});
}

TEST_F(NFSeIssOnLine, TheRegisterDelimitingAndSmallCommandsWorkOnNotas) {
  // The request log of the batch: its notes escaped inside the operation.
  const std::string log =
      "<Nfse.Execute xmlns=\"nfse\"><Operacao>1</Operacao><Webxml>" + EscaparXml(lote()) + "</Webxml></Nfse.Execute>";
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The log is passed in directly, so no pointer file is needed here. Each note of the reply is
  // paired with a NOTA of the sent batch: 501 with "Cliente & Filhos" and 502 with "Outro
  // Cliente".
  const std::string registro =
      executar("GerarRegisterXml", {{"XML", nb::Fixture(kPasta, "retornos/consulta.xml")}, {"RpsLogEnvio", log}});
  // Reads one value from the register. XPath positions start at 1, so Registro[1] is the first
  // note.
  auto texto = [&](const std::string& xpath) {
    std::string v;
    LerValorXPath(registro, xpath, v);
    return v;
  };
  EXPECT_EQ(texto("/Impressao/Registro[1]/Nfse/NOTA/COD"), "501") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[1]/Rps/NOTA/TOMADOR"), "Cliente & Filhos") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[2]/Nfse/NOTA/COD"), "502") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[2]/Rps/NOTA/TOMADOR"), "Outro Cliente") << registro;

  // Through the pointer files of a sent batch.
  responder("envio-aceito.xml");
  ASSERT_EQ(proxy.Enviar(lote(), kLogin), "12");
  // An empty RpsLogEnvio makes the command look for the batch through the pointer files that the
  // send above has just written.
  const std::string porPonteiro =
      executar("GerarRegisterXml", {{"XML", nb::Fixture(kPasta, "retornos/consulta.xml")}, {"RpsLogEnvio", ""}});
  EXPECT_NE(porPonteiro.find("<TOMADOR>Outro Cliente</TOMADOR>"), std::string::npos) << porPonteiro;

  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  // In RPS mode, XML without notes and an empty log leave nothing to print, which raises an error
  // instead of giving an empty register.
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<NFSE/>"}, {"RpsLogEnvio", ""}}); }),
            "Não foi possível encontrar RPS na lista");

  // The cast reaches RealizarDelimitacaoLoteRps, which is called directly on the concrete command.
  // The delimiter therefore has to be put into the command's Extras by hand beforehand.
  auto* tx2 = dynamic_cast<issonline::TqbkGerarXMLPorTX2_ProxyNFSeIssOnLine*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2, nullptr);
  tx2->Parametros().SetValue("Extras", "Delimitador=#");
  const std::string tres = "<NFSE><NOTAS><NOTA><A>1</A></NOTA><NOTA><A>2</A></NOTA><NOTA><A>3</A></NOTA></NOTAS></NFSE>";
  // The delimiter goes before each NOTA and once more after the last, so three notes give four
  // "#". The NFSE and NOTAS wrappers stay outside the marks.
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps(tres),
            "<NFSE><NOTAS>#<NOTA><A>1</A></NOTA>#<NOTA><A>2</A></NOTA>#<NOTA><A>3</A></NOTA>#</NOTAS></NFSE>");

  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
  EXPECT_EQ(executar("AssinarXML", {{"XML", lote()}}), lote()) << "nothing is signed";
}

// The canned replies through the provider's conversion profile.
TEST_F(NFSeIssOnLine, TheRepliesConvert) {
  // The converter is set up apart from the component the fixture prepares: it takes its own
  // scripts folder, city file and city name, and reads this copy of the city file.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEISSONLINE");
  const auto lote = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/consulta.xml"));
  // Status 0 is a processed reply and 2 one that brings errors, for batch queries and
  // cancellations alike; the motive is printed if the check fails.
  EXPECT_EQ(lote->Status(), 0) << lote->Motivo();
  const auto erro = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/consulta-inconsistencia.xml"));
  EXPECT_EQ(erro->Status(), 2);
  EXPECT_NE(erro->Motivo().find("Lote não encontrado"), std::string::npos) << erro->Motivo();
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelada.xml"))->Status(), 0);
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-recusado.xml"))->Status(), 2);
}

}  // namespace nfse_issonline_teste
