// The MD5 text digest the providers send for a password, and the "Ativ" and "D2TI" collections
// against the stand-in (tests/nfse/provedores/Ativ/, D2TI/): their commands and the operations they
// refuse before anything is sent; Ativ's issue inside the operation message with the digest,
// answered by its text, its cancellation and query with the RPS number formed, a register giving
// each note its own RPS; D2TI's lot with its token and status "100", its cancellation by the SIAFI
// code; the usual failures and no password, digest or token left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkAtivCollection.h"
#include "fiscal/nfse/providers/qbkD2TICollection.h"
#include "fiscal/nfse/providers/qbkMD5.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace nb = nfsebase;

namespace {

// ---- MD5 -----------------------------------------------------------------------------------------

TEST(NFSeMD5, GivesTheDigestsOfTheStandardAndOfEachByteAsStored) {
  // MD5 works in blocks of 64 bytes and appends one marker byte and an 8-byte length. 55 bytes
  // still fit in one block (55 + 1 + 8 = 64), while 56 need a second; 63 and 64 check both sides
  // of a full block.
  const std::vector<std::pair<std::string, const char*>> casos = {
      // The test suite of RFC 1321.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Around the padding's block boundary.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      // A letter above 127 as its one Windows-1252 byte (0xE7), not its two UTF-8 bytes.
      {"ç", "9d5a273e0fb6aebca825009ee2363e2c"},
  };
  for (const auto& [texto, esperado] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(MD5Print(MD5String(texto)), esperado);
  }
  // A character Windows-1252 lacks is refused, never digested as "?".
  EXPECT_THROW(MD5String("senha\xc5\x82"), fb::engine::EqbkNFSeException);
  // A lone 0xFF is not valid UTF-8, so it cannot be converted to a character at all and is refused
  // like one that Windows-1252 lacks.
  EXPECT_THROW(MD5String("\xff"), fb::engine::EqbkNFSeException);
}

// ---- Ativ ----------------------------------------------------------------------------------------

const char* const kPasta = "Ativ";
// The "&" makes any place that writes the password or reads it back as XML text without escaping
// show up.
const std::string kSenha = "Pw&1";
const std::string kResumo = "50a2407ccb7b9033d5ae798014386b54";  // MD5 of kSenha
const std::string kLogin = "Login=usuario;Senha=" + kSenha;

// Matches by local name, so the same helper reads the SOAP body, the message inside it and the
// replies, whatever namespaces they declare.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The message of a request: the operation's CDATA.
std::string mensagemDe(const std::string& corpo) { return valor(corpo, "MENSAGEM"); }

std::vector<std::string> apelidosListados(const char* aPasta = kPasta) { return nfsebase::ApelidosListados(nb::Pasta(aPasta)); }

class NFSeAtiv : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // Registration happens once for this fixture however many tests it has. The D2TI fixture keeps
    // a flag of its own, so in a process that runs both the registration may be called a second
    // time.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTEATIVSP");
    c.SetAmbiente(akHomologacao);
    // This registration number reaches the city in the cancellation message, where it is checked
    // as INSCRICAO.
    c.SetInscricaoMunicipal("4546565");
    c.CarregarConfiguracoesCidade();
  }
  // The section is named after the root element of the request. Ativ uses OPERACAO for issue,
  // cancellation and query alike, so the canned file alone decides which answer comes.
  void responder(const std::string& arquivo) { cenario("[servico:OPERACAO]\nmensagem=Ativ/" + arquivo + "\n"); }
  // Trimmed so that it can be compared directly with what Assinar returns and the file's last
  // newline plays no part.
  static std::string mensagem() { return fb::trim(nb::Fixture(kPasta, "mensagens/emissao.xml")); }
};

TEST_F(NFSeAtiv, RegistersOnlyItsOwnCommandsAndRefusesWhatItHasNotBeforeSendingAnything) {
  // Both sides are joined into one text, so a missing command, an extra one and a different order
  // all show as a difference.
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  // The second INCLUIRRPS is in lower case on purpose: the count of RPS must see it, or the text
  // would pass as having a single one.
  const std::string doisRps = "formato=tx2\nINCLUIRRPS\nRPS=1\nSALVARRPS\nincluirrps\nRPS=2\nSALVARRPS\n";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The key of a cancellation is the RPS number and the batch joined by "_". "12" has no separator
  // and fails as a key, while "12a" is given as a field and fails as a number.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(mensagem(), kLogin); }, ativ::kMensagemAssincrono},
      {"consulta de lote", [&] { proxy.ConsultarLote("12", kLogin); }, ativ::kMensagemNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("77", kLogin); }, ativ::kMensagemNaoSuportada},
      {"situação do lote", [&] { executar("ConsultarSituacaoLoteRPS", {}); }, ativ::kMensagemNaoSuportada},
      {"comando do ABRASF 1.x", [&] { c.ObterComando("ConsultarNFSe"); }, "Comando \"ConsultarNFSe\" não foi encontrado"},
      {"TX2 de dois RPS no texto", [&] { proxy.GerarXMLPorTX2(doisRps, ""); }, ativ::kMensagemLote},
      {"chave sem lote", [&] { proxy.CancelarNota("12", kLogin); }, "Erro ao obter valor da chave do Cancelamento de NFSe"},
      {"RPS que não é número",
       [&] { executar("CancelarNFSe", {{"NumeroRPS", "12a"}, {"Login", "u"}, {"Senha", "x"}, {"Lote", "1"}}); },
       "\"12a\" não é um número de RPS válido"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The credentials the proxies read from the Extras: the framework's message names the one missing.
  for (const auto& [caso, executar] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"envio sem senha", [&] { proxy.EnviarSincrono(mensagem(), "Login=usuario"); }},
           {"cancelamento sem login", [&] { proxy.CancelarNota("12_3", "Senha=x"); }},
           {"consulta sem lote", [&] { proxy.ConsultarNFSePorRPS("12", "1", "1", kLogin); }},
           {"chave 12_ sem Lote", [&] { proxy.CancelarNota("12_", kLogin); }}}) {
    // In "12_" the batch part is empty and the Extras bring no Lote to stand in for it, so the
    // number is missing from both of its sources.
    SCOPED_TRACE(caso);
    EXPECT_FALSE(capturar(executar).empty());
  }
  // Covers both loops: the refusals by the collection and the missing credentials must each happen
  // before the first request.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeAtiv, TheIssueGoesInsideTheOperationWithTheDigestAndIsAnsweredByItsText) {
  responder("emitida.xml");
  EXPECT_EQ(proxy.Assinar(mensagem(), kLogin), mensagem()) << "nothing is signed";
  // Cabecalho=true asks for the summary header in front of the reply; the sends further down leave
  // it out to show that it is not added unasked.
  const std::string resposta = proxy.EnviarSincrono(mensagem(), kLogin + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "OPERACAO");
  EXPECT_EQ(valor(r.corpo, "CODIGO"), "1");
  EXPECT_EQ(valor(r.corpo, "USUARIO"), "usuario");
  EXPECT_EQ(valor(r.corpo, "SENHA"), kResumo) << "the password's digest, never the password";
  // The text passes two readings: first the operation, whose CDATA gives the message, then the
  // message itself, where &amp; becomes "&". A wrong level of escaping would alter the name.
  EXPECT_EQ(valor(mensagemDe(r.corpo), "TOMADOR"), "Cliente & Filhos");
  golden("requisicoes/emissao.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("12"), std::string::npos) << "logs named by the LOTE: " << c.GetUltimoLogEnvio();

  responder("recusada.xml");
  const std::string recusada = proxy.EnviarSincrono(mensagem(), kLogin);
  // A refusal is not thrown. It comes back as "-1;" followed by the path of the reply log, where
  // the city's text can be read.
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  const std::string cabecalho = "<TipoRetorno>LoteNotas</TipoRetorno>";
  responder("emitida.xml");
  EXPECT_EQ(proxy.EnviarSincrono(mensagem(), kLogin).find(cabecalho), std::string::npos) << "no header unless asked";

  // Clears the canned reply, which would otherwise still be set when the standard failure
  // scenarios start.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Without the issue's text every reply is "-1;" and the reply log, a SOAP fault too.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    // This replaces the usual expectation for a SOAP fault, since this send judges the reply by
    // the presence of the issue's text and returns a result instead of raising an error.
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.EnviarSincrono(mensagem(), kLogin); }, o);
  // Placed last so that it looks at what the successful, refused and failing sends above have
  // left. The digest is searched for as well, because the city accepts it in place of the
  // password.
  SemSegredos({kSenha, kResumo}, {kResumo});
}

TEST_F(NFSeAtiv, TheTx2GivesTheNoteMessageWithItsLote) {
  // The city's own mapping file: the lot's number from the lot lines, one NOTA from the RPS, valid
  // against the message's schema and issued as it came.
  const std::string tx2 = "formato=tx2\nINCLUIR\nNumeroLote=12\nINCLUIRRPS\nNumeroRps=123\nDataEmissao=2025-03-14\n"
                          "CnpjTomador=98765432000198\nRazaoSocialTomador=Cliente & Filhos\n"
                          "DiscriminacaoServico=Manutencao\nValorServicos=100.00\nSALVARRPS\nSALVAR\n";
  // NumeroLote stands between INCLUIR and INCLUIRRPS and becomes LOTE, while the fields inside the
  // RPS become one NOTA. The "&" of the customer's name must come out escaped.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2, "");
  EXPECT_EQ(gerado,
            "<NFSE><LOTE>12</LOTE><NOTAS><NOTA><RPS>123</RPS><DATAEMISSAO>2025-03-14</DATAEMISSAO>"
            "<CNPJTOMADOR>98765432000198</CNPJTOMADOR><TOMADOR>Cliente &amp; Filhos</TOMADOR><SERVICO>Manutencao</SERVICO>"
            "<VALOR>100.00</VALOR></NOTA></NOTAS></NFSE>");
  // The schema check is on the parsed text, before the send, so an invalid mapping is told apart
  // from a fault in the sending.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(gerado), (home / "NFS/Esquemas/Ativ/ativ_nfse.xsd").string()),
            "");
  responder("emitida.xml");
  const std::string resposta = proxy.EnviarSincrono(gerado, kLogin + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;
  // In the issue the RPS number travels as given, 123, unlike the cancellation and the query,
  // which pad it.
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "RPS"), "123");
}

TEST_F(NFSeAtiv, TheCancellationAndTheQueryFormTheRpsNumberAndNameTheirLogsByIt) {
  const std::string extras = kLogin + ";Cabecalho=true";
  responder("cancelada.xml");
  // The key splits at "_" into RPS 123 and batch 12. The number is padded to twelve digits and
  // grouped by four: 123 becomes 000000000123 and then 0000-0000-0123.
  std::string resposta = proxy.CancelarNota("123_12", extras);
  EXPECT_NE(resposta.find("<Cancelada>true</Cancelada>"), std::string::npos) << resposta;
  authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(valor(r.corpo, "CODIGO"), "2");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "RPS"), "0000-0000-0123");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "LOTE"), "12");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "INSCRICAO"), "4546565");
  golden("requisicoes/cancelamento.xml", r.corpo);
  // The log takes the plain number 123 and not the padded form that is sent.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_123_cancelar_nfse"), std::string::npos) << c.GetUltimoLogEnvio();

  // An empty batch part comes from the Extras; the Extras' NFS-e number names the logs.
  responder("cancelada-minuscula.xml");
  // The key ends at "_", so the batch 15 comes from the Extras. NumeroNFSe changes the name of the
  // logs from the RPS number to 77.
  resposta = proxy.CancelarNota("123_", extras + ";Lote=15;NumeroNFSe=77");
  // The success text is compared with its case: the same words written differently count as not
  // cancelled, and the city's text is passed on as Obs.
  EXPECT_NE(resposta.find("<Cancelada>false</Cancelada><Obs>Nota cancelada</Obs>"), std::string::npos)
      << "the text as written: " << resposta;
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "LOTE"), "15");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_77_cancelar_nfse"), std::string::npos) << c.GetUltimoLogEnvio();

  responder("consulta.xml");
  // The query has no key to split, so its batch must come from the Extras. Number, series and type
  // are joined as 123-1-1 in the log's name.
  resposta = proxy.ConsultarNFSePorRPS("123", "1", "1", kLogin + ";Lote=12");
  EXPECT_NE(resposta.find("<NUMERO>76</NUMERO>"), std::string::npos) << resposta;
  r = requisicoes().back();
  EXPECT_EQ(valor(r.corpo, "CODIGO"), "3");
  EXPECT_EQ(valor(mensagemDe(r.corpo), "RPS"), "0000-0000-0123");
  golden("requisicoes/consulta-rps.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("123-1-1"), std::string::npos) << c.GetUltimoLogEnvio();

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  // The key and the Extras are the valid ones used above, so a failure in these scenarios comes
  // from the reply and not from a refusal before the send.
  CenariosPadrao([&] { return proxy.CancelarNota("123_12", kLogin); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("123", "1", "1", kLogin + ";Lote=12"); }, o);
  SemSegredos({kSenha, kResumo}, {kResumo});
}

TEST_F(NFSeAtiv, ARegisterGivesEachNoteItsOwnDataAndRps) {
  // The request log of a batch issue: its two notes inside the operation's CDATA.
  const std::string log =
      "<OPERACAO><CODIGO>1</CODIGO><MENSAGEM><![CDATA[<NFSE><LOTE>12</LOTE><NOTAS>"
      "<NOTA><RPS>123</RPS><TOMADOR>Primeiro</TOMADOR></NOTA>"
      "<NOTA><RPS>124</RPS><TOMADOR>Segundo</TOMADOR></NOTA></NOTAS></NFSE>]]></MENSAGEM></OPERACAO>";
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro =
      executar("GerarRegisterXml", {{"XML", nb::Fixture(kPasta, "retornos/consulta.xml")}, {"RpsLogEnvio", log}});
  // Uses full paths from the root of the register, as the point is which record holds which note.
  // The lookup by local name used elsewhere could not tell the two records apart.
  auto texto = [&](const std::string& xpath) {
    std::string v;
    LerValorXPath(registro, xpath, v);
    return v;
  };
  // The reply lists note 77 first and the log lists RPS 124 second, yet they must end up in the
  // same record. Pairing by position would give "Primeiro" here.
  EXPECT_EQ(texto("/Impressao/Registro[1]/Nfse/NOTA/NUMERO"), "77") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[1]/Rps/NOTA/TOMADOR"), "Segundo") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[2]/Nfse/NOTA/NUMERO"), "76") << registro;
  EXPECT_EQ(texto("/Impressao/Registro[2]/Rps/NOTA/TOMADOR"), "Primeiro") << registro;

  // In this mode the records are made from the RPS, so an empty note list together with an empty
  // log leaves nothing to print and is an error.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<NFSE/>"}, {"RpsLogEnvio", ""}}); }),
            "Não foi possível encontrar RPS na lista");
}

// The canned replies through the provider's conversion profile; the key the converted query gives
// cancels that RPS of that batch.
TEST_F(NFSeAtiv, TheRepliesConvertAndTheQuerysKeyCancelsItsRps) {
  namespace fs = std::filesystem;
  // The converter reads its cities from the NFS folder, so the test's list, which has the test
  // city, replaces the one there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // The converter is separate from the component of the fixture and shares none of its settings;
  // folder, city list and city have to be given again.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEATIVSP");
  const auto emitida = t.ConverterEnvioSincrono(nb::Fixture(kPasta, "retornos/emitida.xml"));
  // Status 0 stands for success and 2 for a refusal in the conversions below; the reason is
  // printed so that a failed conversion explains itself.
  EXPECT_EQ(emitida->Status(), 0) << emitida->Motivo();
  // Stops the test here if the count is wrong, since the next line reads the first item.
  ASSERT_EQ(emitida->Notas()->Count(), 1);
  EXPECT_EQ(emitida->Notas()->Item(0)->NumeroNFSe(), "77");
  const auto recusada = t.ConverterEnvioSincrono(nb::Fixture(kPasta, "retornos/recusada.xml"));
  EXPECT_EQ(recusada->Status(), 2);
  EXPECT_NE(recusada->Motivo().find("Tomador sem CPF/CNPJ"), std::string::npos) << recusada->Motivo();
  const auto nota = t.ConverterConsultaNFSePorRps(nb::Fixture(kPasta, "retornos/consulta-nota.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "76");
  // The key already holds the number in its padded form, joined to the batch by "_".
  EXPECT_EQ(nota->ChaveCancelamento(), "0000-0000-0123_12");
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelada.xml"))->Status(), 0);
  // The converter agrees with the command: the text in the other case is a refusal here too.
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelada-minuscula.xml"))->Status(), 2);

  responder("cancelada.xml");
  // Closes the circle from query to cancellation. The number arrives already formatted and must
  // stay 0000-0000-0123 instead of being padded again or refused as not numeric.
  proxy.CancelarNota(nota->ChaveCancelamento(), kLogin);
  const std::string pedido = mensagemDe(requisicoes().back().corpo);
  EXPECT_EQ(valor(pedido, "RPS"), "0000-0000-0123");
  EXPECT_EQ(valor(pedido, "LOTE"), "12");
}

// ---- D2TI ----------------------------------------------------------------------------------------

const char* const kPastaD2TI = "D2TI";
// The published lot takes a token of 32 characters; a "&" shows it goes in as XML text.
const std::string kToken = "Tk&1abcdefghijklmnopqrstuvwxyz01";
// The token as it stands inside an XML text. Logs may hold either form, so the searches for
// remains look for both.
const std::string kTokenXml = "Tk&amp;1abcdefghijklmnopqrstuvwxyz01";

// Same flow as the Ativ fixture, with one addition: it remembers two settings of the component
// after loading and compares them at the end of each test.
class NFSeD2TI : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPastaD2TI}, "TESTED2TIGO");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
    // Read after the city is loaded, because loading may change them; the values kept are the ones
    // the commands start from.
    timeOut = c.GetTimeOut();
    mapping = c.GetMappingFileName();
  }
  void TearDown() override {
    // No command changes the component's settings, failing ones included.
    EXPECT_EQ(c.GetTimeOut(), timeOut);
    EXPECT_EQ(c.GetMappingFileName(), mapping);
    nfseprovedor::ProvedorSim::TearDown();
  }
  // Takes the root element as a parameter, since here the issue (nfseLote) and the cancellation
  // (cancelamentoNfseLote) arrive under different roots.
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=D2TI/" + arquivo + "\n");
  }
  static std::string mensagem() { return fb::trim(nb::Fixture(kPastaD2TI, "mensagens/emissao.xml")); }
  int timeOut = 0;
  std::string mapping;
};

TEST_F(NFSeD2TI, KeepsTheAbrasfListAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(kPastaD2TI), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string doisRps = "formato=tx2\nINCLUIRRPS\nNumeroRps=1\nSALVARRPS\nINCLUIRRPS\nNumeroRps=2\nSALVARRPS\n";
  // The TX2 reader takes commands in any case: so does the count of RPS, in a text or a file.
  const std::string minusculas = fb::lower(doisRps);
  const std::string mista = "formato=tx2\nIncluirRps\nNumeroRps=1\nSalvarRps\nINCLUIRRPS\nNumeroRps=2\nSALVARRPS\n";
  const std::string arquivo = (home / "dois-rps.tx2").string();
  // The file holds the lower-case text, so one case covers both reading from a path and counting
  // without regard to case.
  nfsetest::gravar(arquivo, minusculas);
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The order of the checks shows in the table: two RPS without EnvioSincrono are refused for the
  // missing option, and with it for their number. The last case has a valid key and fails on the
  // lookup of the city code 1234567 given in the Extras.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(mensagem(), "Senha=" + kToken); }, d2ti::kMensagemAssincrono},
      {"consulta de lote", [&] { proxy.ConsultarLote("12", ""); }, d2ti::kMensagemNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("55", "A", "1", ""); }, d2ti::kMensagemNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("900", ""); }, d2ti::kMensagemNaoSuportada},
      {"TX2 sem EnvioSincrono", [&] { proxy.GerarXMLPorTX2(doisRps, ""); }, d2ti::kMensagemGeracaoAssincrona},
      {"TX2 de dois RPS no texto", [&] { proxy.GerarXMLPorTX2(doisRps, "EnvioSincrono=true"); }, d2ti::kMensagemLote},
      {"TX2 de dois RPS em minúsculas", [&] { proxy.GerarXMLPorTX2(minusculas, "EnvioSincrono=true"); }, d2ti::kMensagemLote},
      {"TX2 de dois RPS em caixa mista", [&] { proxy.GerarXMLPorTX2(mista, "EnvioSincrono=true"); }, d2ti::kMensagemLote},
      {"arquivo TX2 de dois RPS", [&] { proxy.GerarXMLPorTX2(arquivo, "EnvioSincrono=true"); }, d2ti::kMensagemLote},
      {"arquivo TX2 inexistente", [&] { proxy.GerarXMLPorTX2("inexistente.tx2", "EnvioSincrono=true"); },
       "Arquivo TX2 não foi encontrado no caminho \"inexistente.tx2\""},
      {"envio sem senha", [&] { proxy.EnviarSincrono(mensagem(), ""); }, d2ti::kMensagemSenha},
      {"chave sem código", [&] { proxy.CancelarNota("55", "Senha=" + kToken); },
       "Erro ao obter valor da chave do Cancelamento de NFSe"},
      {"município desconhecido", [&] { proxy.CancelarNota("55_AB12", "Senha=" + kToken + ";CodigoMunicipioIBGE=1234567"); },
       "Problema ao buscar informações da cidades no arquivos Cidades.db: Informação do município não encontrada: "
       "CodIBGE; Valor buscado: 1234567"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Includes the cancellation with an unknown city: its code is looked up while the message is
  // being built, before the send.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeD2TI, TheLotCarriesItsTokenAndOnlyStatus100IsASuccess) {
  // The stand-in's city checks the lot by the schema D2TI published.
  const std::string raiz = "nfseLote";
  responder(raiz, "emitida.xml");
  EXPECT_EQ(proxy.Assinar(mensagem(), ""), mensagem()) << "nothing is signed";
  const std::string resposta = proxy.EnviarSincrono(mensagem(), "Senha=" + kToken + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;
  authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, raiz);
  // The value is read back from the parsed request, so a token with its "&" unescaped or escaped
  // twice would not compare equal.
  EXPECT_EQ(valor(r.corpo, "token"), kToken) << "the token reaches the city intact";
  golden("requisicoes/enviar_sincrono.xml", r.corpo);
  // The published lot names no RPS: there is nothing to key a pointer file by.
  EXPECT_TRUE(arquivosPonteiro().empty());

  // The published lot has no place for the environment: production sends the same message.
  c.SetAmbiente(akProducao);
  // The same message and token are sent, so the two bodies can be compared whole; a field
  // depending on the environment would make them differ.
  proxy.EnviarSincrono(mensagem(), "Senha=" + kToken);
  EXPECT_EQ(requisicoes().back().corpo, r.corpo);
  // Back to the test environment before the refusals and the failure scenarios.
  c.SetAmbiente(akHomologacao);


  // Another status, or none at all, is no issue.
  for (const char* arquivo : {"recusada.xml", "sem-status.xml"}) {
    SCOPED_TRACE(arquivo);
    responder(raiz, arquivo);
    const std::string recusada = proxy.EnviarSincrono(mensagem(), "Senha=" + kToken + ";Cabecalho=true");
    // Both files give the same outcome: a reply without a status is treated like one with a
    // refusing status. The header asked for is not added to a refusal.
    EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  }

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(mensagem(), "Senha=" + kToken); }, o);
  // Looks for the token raw and escaped after the sends above, in both environments and through
  // the failures.
  SemSegredos({kToken, kTokenXml}, {kTokenXml});
}

TEST_F(NFSeD2TI, TheTx2GivesTheLotWithTheTokenPlaceholderThatTheSendFills) {
  // The city's own synchronous mapping file: the published lot holds the placeholder whatever
  // token a TX2 gives, and the note with its item.
  const std::string tx2 = fb::replaceAll(nb::Fixture(kPastaD2TI, "tx2/um-rps.tx2"), "INCLUIRRPS\n",
                                         "INCLUIRRPS\nToken=segredo\n");
  // The TX2 has been given a token of its own, "segredo", which must not reach the lot. The token
  // belongs to the send and is taken from its Senha.
  const std::string lote = proxy.GerarXMLPorTX2(tx2, "EnvioSincrono=true");
  EXPECT_EQ(lote.rfind("<nfseLote xmlns=\"http://www.ctaconsult.com/nfse\"><codigoMunicipio>1050</codigoMunicipio>"
                       "<dtEmissao>2025-03-14T10:30:00</dtEmissao><notaIntermediada>2</notaIntermediada>"
                       "<autenticacao><token>@@@@@</token></autenticacao><prestador>",
                       0),
            0u)
      << lote;
  EXPECT_NE(lote.find("<item nItem=\"1\"><tributavel>1</tributavel>"), std::string::npos) << lote;
  EXPECT_EQ(lote.find("segredo"), std::string::npos) << lote;
  // The placeholder is replaced in the text before parsing, hence the escaped form: a raw "&"
  // would make the document unreadable. The placeholder has 5 characters and the schema wants 32,
  // so the check needs a token filled in.
  const fb::xml::Document doc = fb::xml::Document::parse(fb::replaceAll(lote, "@@@@@", kTokenXml));
  EXPECT_EQ(nfseprovedor::ErroEsquema(doc, (home / "NFS/Esquemas/D2TI/RecepcaoNFSe_v1.00.xsd").string()), "");

  responder("nfseLote", "emitida.xml");
  const std::string resposta = proxy.EnviarSincrono(lote, "Senha=" + kToken + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;
  // The lot went in with the placeholder and reaches the city with the token, so the send itself
  // does the filling.
  EXPECT_EQ(valor(requisicoes().back().corpo, "token"), kToken);
  SemSegredos({kToken, kTokenXml}, {kTokenXml});
}

TEST_F(NFSeD2TI, TheCancellationSendsTheSiafiCodeAndTheTimeAndSummarisesTheStatus) {
  const std::string raiz = "cancelamentoNfseLote";
  const std::string extras = "Senha=" + kToken + ";Cabecalho=true";
  responder(raiz, "cancelada.xml");
  // The key splits into the note's number, 55, and its security code, AB12, which travel in
  // separate fields.
  std::string resposta = proxy.CancelarNota("55_AB12", extras);
  EXPECT_NE(resposta.find("<Cancelada>true</Cancelada>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  // The message wants the SIAFI code and not the IBGE one, so 5200050 is translated to 1050
  // through the city table. This is the lookup that fails for 1234567 in the refusals.
  EXPECT_EQ(valor(r.corpo, "codigoMunicipio"), "1050") << "the SIAFI code of the city's 5200050";
  EXPECT_EQ(valor(r.corpo, "numeroNota"), "55");
  EXPECT_EQ(valor(r.corpo, "chaveSeguranca"), "AB12");
  EXPECT_EQ(valor(r.corpo, "dtEmissao"), "2025-03-14T10:30:00");
  EXPECT_EQ(valor(r.corpo, "token"), kToken);
  golden("requisicoes/cancelamento.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_55_cancelar_nfse"), std::string::npos) << c.GetUltimoLogEnvio();

  responder(raiz, "cancelamento-recusado.xml");
  resposta = proxy.CancelarNota("55_AB12", extras);
  // A refused cancellation is still a normal return: the header says false and Obs carries the
  // city's reason.
  EXPECT_NE(resposta.find("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"), std::string::npos) << resposta;

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  // The key is the valid one from above, so each scenario gets as far as the request.
  CenariosPadrao([&] { return proxy.CancelarNota("55_AB12", "Senha=" + kToken); }, o);
  SemSegredos({kToken, kTokenXml}, {kTokenXml});
}

TEST_F(NFSeD2TI, TheRegisterTakesTheNoteOfTheReplyAndTheLotOfTheLog) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar(
      "GerarRegisterXml", {{"XML", nb::Fixture(kPastaD2TI, "retornos/emitida.xml")}, {"RpsLogEnvio", mensagem()}});
  std::string numero, discriminacao;
  // The number is read under Nfse and the description under Rps, which proves that the two halves
  // of the record come from different sources, the reply and the log.
  LerValorXPath(registro, "/Impressao/Registro/Nfse/retornoNfseLote/numeroNota", numero);
  LerValorXPath(registro, "/Impressao/Registro/Rps/nfseLote//descricaoNota", discriminacao);
  EXPECT_EQ(numero, "900") << registro;
  EXPECT_EQ(discriminacao, "Serviço de manutenção") << registro;
  // An empty reply holds no note, and unlike Ativ's case in RPS mode the message speaks of the
  // NFS-e, as this register is built from notes.
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<retornoNfseLote/>"}, {"RpsLogEnvio", ""}}); }),
            "Não foi possível encontrar NFSe na consulta");
}

TEST_F(NFSeD2TI, TheRepliesConvertAndTheKeyIsTheNumberAndTheCode) {
  namespace fs = std::filesystem;
  // As with Ativ, the converter needs the test's own city list in the folder it reads.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTED2TIGO");
  const auto emitida = t.ConverterEnvioSincrono(nb::Fixture(kPastaD2TI, "retornos/emitida.xml"));
  EXPECT_EQ(emitida->Status(), 0) << emitida->Motivo();
  ASSERT_EQ(emitida->Notas()->Count(), 1);
  // The form is the one CancelarNota takes apart, number and security code joined by "_", so a
  // converted note can be cancelled with its key unchanged.
  EXPECT_EQ(emitida->Notas()->Item(0)->ChaveCancelamento(), "900_AB12");
  const auto recusada = t.ConverterEnvioSincrono(nb::Fixture(kPastaD2TI, "retornos/recusada.xml"));
  EXPECT_EQ(recusada->Status(), 2);
  // The reason joins the city's code and its text with " - ", so both can be read from the one
  // field.
  EXPECT_NE(recusada->Motivo().find("101 - Token inválido"), std::string::npos) << recusada->Motivo();
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPastaD2TI, "retornos/cancelada.xml"))->Status(), 0);
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPastaD2TI, "retornos/cancelamento-recusado.xml"))->Status(), 2);
}

}  // namespace
