// The "ISSDIGITAL" collection against the stand-in (tests/nfse/provedores/ISSDIGITAL/): its aliases
// and refusals; the synchronous issue with the password and the phrase or the login in the
// provider element and the production flag by environment, its action, its message valid ABRASF
// 2.02 once those are taken out; a reply in a mixed code page repaired before it is logged and
// converted; the lot summary by the provider's codes; the cancellation's "T" in homologation; the
// query by RPS; the usual failures and no secret left behind. The "ISSDIGITAL20" collection
// (tests/nfse/provedores/ISSDIGITAL20/): the RPS identifiers made from the RPS numbers and refused
// when missing or repeated, the lot signed on "L1", the password and phrase in the provider
// element, the synchronous send and its switch, the queries and the signed cancellation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkISSDigital20Collection.h"
#include "fiscal/nfse/providers/qbkIssDigitalCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "ISSDIGITAL";
const char* const kEsquema = "nfse/ABRASF/2.02/nfse v202.xsd";
// The password holds "&", "<" and ">", so a step that forgets to escape it, or escapes it twice,
// gives broken XML or a different value.
const std::string kSenha = "S&nha<1>";
// The escaped form is written by hand and not computed, so the tests do not lean on the escaping
// they check.
const std::string kSenhaXml = "S&amp;nha&lt;1&gt;";
const std::string kFrase = "frase \"secreta\" & longa";
const std::string kFraseXml = "frase &quot;secreta&quot; &amp; longa";
// A login is given next to the phrase to show that the phrase wins: the issue test expects the
// phrase in FraseSecreta, never "nunca-lido".
const std::string kComFrase = "Senha=" + kSenha + ";FraseSecreta=" + kFrase + ";Login=nunca-lido";
// With no phrase here, the login takes its place and is sent in FraseSecreta.
const std::string kComLogin = "Senha=" + kSenha + ";Login=empresa01";

std::vector<std::string> apelidosListados(const std::string& pasta = kPasta) { return nfsebase::ApelidosListados(nb::Pasta(pasta)); }

// The text of the first element of that local name (the message read as it is: the password's
// escaped "<" must not be taken for escaped content).
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  // The element is found by its local name, so the same helper reads messages with or without a
  // namespace or prefix.
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

std::string dadosMsg(const std::string& corpo) {
  // The opening marker has 23 characters, 14 for the tag and 9 for the CDATA start, which is the
  // offset used below. The end is searched from the back. If either marker is absent the result is
  // empty, and the checks on its values then fail.
  const auto a = corpo.find("<nfseDadosMsg><![CDATA[");
  const auto b = corpo.rfind("]]></nfseDadosMsg>");
  if (a == std::string::npos || b == std::string::npos) return {};
  return corpo.substr(a + 23, b - a - 23);
}

// The message without the provider's own elements (password, phrase, production flag).
std::string semBlocos(const std::string& xml) {
  // The back reference makes the closing tag match the opening one. "[^<]*" covers the whole value
  // because a "<" inside it is escaped, as in "S&amp;nha&lt;1&gt;".
  return std::regex_replace(xml, std::regex("<(Senha|FraseSecreta|Producao)>[^<]*</\\1>"), "");
}

std::string erroEsquema(const std::string& xml) {
  // The provider's elements are not part of the ABRASF 2.02 schema, so they are removed before the
  // check. An empty result means the rest of the message is valid.
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(semBlocos(xml)), kEsquema);
}

// Fixture for a city whose message travels as text inside CDATA. It starts in homologation, and
// the tests that need production switch through the helper below.
class NFSeIssDigital : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta, "ABRASF22"}, "TESTEISSDIGITAL");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
    // The secrets are given in their escaped form, the one they have inside the message XML.
    valores["SENHA"] = kSenhaXml;
    valores["FRASE"] = kFraseXml;
  }
  // Changes the city and the environment together and loads the settings afterwards, as both have
  // to be in place by then.
  void cidade(const std::string& nome, TAmbienteKind ambiente) {
    c.SetCidade(nome);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }
  static std::string tx2(const std::string& nome) { return (nb::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  std::string gerar() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
  // Ties a canned reply to the root element of the request. For example "GerarNfseEnvio" with
  // "misto.xml" answers the issue with that file, through a section named
  // "servico:GerarNfseEnvio".
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=ISSDIGITAL/" + arquivo + "\n");
  }
};

TEST_F(NFSeIssDigital, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|?|");
  // The lot is generated once, before the table, because the calls in the table hold it by
  // reference. It is a complete lot, so the sends are refused for their Extras alone.
  const std::string xml = gerar();
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // When both the phrase and the login are missing, the message names the login, since that is the
  // last value looked for. The password is asked for before either of them.
  const std::vector<Recusa> recusas = {
      {"consulta de nota", [&] { proxy.ConsultarNota("1", kComFrase); }, "Essa operação não é suportada para esta cidade."},
      {"envio sem senha", [&] { proxy.EnviarSincrono(xml, "FraseSecreta=x"); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"envio sem frase nem login", [&] { proxy.EnviarSincrono(xml, "Senha=x"); },
       "Parâmetro Extra \"Login\" não possui valor"},
      {"consulta de lote sem senha", [&] { proxy.ConsultarLote("55", "Login=x"); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"consulta por RPS sem login", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", "Senha=x"); },
       "Parâmetro Extra \"Login\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // The whole message is compared, so a refusal for another reason does not pass.
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

// The synchronous issue by the credentials given and the environment.
struct CasoEmissao {
  const char* caso;
  TAmbienteKind ambiente;
  // "segundo" is the value expected in FraseSecreta, whichever credential it came from. "producao"
  // is the flag expected, "1" in production and "2" in homologation.
  std::string extras, segundo, producao, golden, numero;  // numero: the RPS's, each issued once
};

TEST_F(NFSeIssDigital, IssuesWithTheCredentialBlocksAndTheProductionFlag) {
  const std::vector<CasoEmissao> casos = {
      {"frase, homologação", akHomologacao, kComFrase, kFrase, "2", "requisicoes/enviar-sincrono-frase.xml", "3"},
      {"login, produção", akProducao, kComLogin, "empresa01", "1", "requisicoes/enviar-sincrono-login.xml", "4"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    cidade("TESTEISSDIGITAL", k.ambiente);
    // The lot's RPS has the number 3. The first case keeps it and the second turns it into 4,
    // because a number already issued could not be issued again.
    const std::string rps = fb::replaceAll(gerar(), "<Numero>3</Numero>", "<Numero>" + k.numero + "</Numero>");
    const std::string emitida = proxy.EnviarSincrono(rps, k.extras + ";Cabecalho=true");
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // how the answer begins.
    EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.acao, issdigital::kAcaoEnvioSincrono);
    const std::string msg = dadosMsg(r.corpo);
    // The value is read back through the XML parser, so it equals the plain password only if it
    // was escaped exactly once.
    EXPECT_EQ(valor(msg, "Senha"), kSenha);
    EXPECT_EQ(valor(msg, "FraseSecreta"), k.segundo) << "a phrase, else the login";
    EXPECT_EQ(valor(msg, "Producao"), k.producao);
    // The whole request has to be one line, the envelope as well as the message in it.
    EXPECT_EQ(r.corpo.find('\n'), std::string::npos);
    EXPECT_EQ(erroEsquema(msg), "");
    golden(k.golden, r.corpo);
  }
  cidade("TESTEISSDIGITALACAO", akHomologacao);
  proxy.EnviarSincrono(gerar(), kComFrase);
  EXPECT_EQ(requisicoes().back().acao, "") << "the city's \"SoapActionNameEnvioSincrono\" is not \"1\"";

  // The city with the action is put back before the shared failure scenarios, as the check above
  // has left another one selected.
  cidade("TESTEISSDIGITAL", akHomologacao);
  const std::string xml = gerar();
  nfseprovedor::OpcoesCenarios o;
  // The synchronous send runs through the same command as the lot, so the scenarios look at this
  // alias.
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, kComFrase); }, o);
  // Plain and escaped forms are both listed, because one is not contained in the other: "S&nha<1>"
  // would not be found in a log that holds "S&amp;nha&lt;1&gt;".
  SemSegredos({kSenha, kSenhaXml, kFrase, kFraseXml, testpki::kSenhaEmpresa}, {kSenhaXml, kFraseXml});
}

TEST_F(NFSeIssDigital, RepairsAReplyInAMixedCodePageBeforeLoggingAndConvertingIt) {
  responder("GerarNfseEnvio", "misto.xml");
  const std::string emitida = proxy.EnviarSincrono(gerar(), kComFrase);
  // The expected text is spelled in bytes, as the comparison is made on bytes: C3 87 is "Ç", C3 83
  // is "Ã" and C3 93 is "Ó".
  const std::string esperado = "SITU\xC3\x87\xC3\x83O \xC3\x93V\xC3\x83 ok";  // "SITUÇÃO ÓVÃ ok" in UTF-8
  EXPECT_EQ(valor(emitida, "OutrasInformacoes"), esperado) << emitida;
  const std::string log = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_NE(log.find(esperado), std::string::npos) << log;
  // C2 81 is the UTF-8 form of the control character U+0081, which is what a stray byte 81 becomes
  // when it is converted as if it were a letter.
  EXPECT_EQ(log.find("\xC2\x81"), std::string::npos) << "the stray byte is removed";

  // The converter is pointed at the NFS directory, so the city file prepared for this test is
  // copied there over the existing one. Without it the converter would not read the test city's
  // entry.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEISSDIGITAL");
  const auto nota = t.ConverterEnvioSincrono(emitida);
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  // The test stops if there is not exactly one note, because the next line reads the first item.
  ASSERT_EQ(nota->Notas()->Count(), 1);
  EXPECT_EQ(nota->Notas()->Item(0)->NumeroNFSe(), "900");
}

TEST_F(NFSeIssDigital, SummarisesTheLotByTheProvidersCodes) {
  struct Caso {
    const char* arquivo;
    std::string tipo, situacao;
  };
  // Two pairs look alike and must stay apart: the 999 and 123 replies are both error lists but
  // give the situations 2 and 3, while 888 and the empty reply are both "undefined" but give 1 and
  // 3.
  const std::vector<Caso> casos = {
      {"lote-999.xml", "ListaErros", "2"},
      {"lote-888.xml", "undefined", "1"},
      {"lote-123.xml", "ListaErros", "3"},
      {"lote-vazio.xml", "undefined", "3"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    responder("ConsultarLoteRpsEnvio", k.arquivo);
    const std::string r = proxy.ConsultarLote("55", kComFrase + ";Cabecalho=true");
    EXPECT_EQ(valor(r, "TipoRetorno"), k.tipo) << r;
    EXPECT_EQ(valor(r, "SituacaoLote"), k.situacao) << r;
  }
  // Each round asks for the same lot with the same Extras and only the reply changes, so the last
  // request stands for all of them.
  const std::string msg = dadosMsg(requisicoes().back().corpo);
  EXPECT_EQ(valor(msg, "Senha"), kSenha);
  EXPECT_EQ(valor(msg, "FraseSecreta"), kFrase);
  EXPECT_EQ(erroEsquema(msg), "");
  golden("requisicoes/consultar-lote.xml", requisicoes().back().corpo);

  // This query goes with the login alone, which shows that the replacement of the phrase is not
  // limited to the issue.
  proxy.ConsultarNFSePorRPS("3", "A1", "1", kComLogin);
  const std::string porRps = dadosMsg(requisicoes().back().corpo);
  EXPECT_EQ(valor(porRps, "FraseSecreta"), "empresa01");
  EXPECT_EQ(erroEsquema(porRps), "");
  golden("requisicoes/consultar-nfse-rps.xml", requisicoes().back().corpo);
  SemSegredos({kSenha, kSenhaXml, kFrase, kFraseXml}, {kSenhaXml, kFraseXml});
}

TEST_F(NFSeIssDigital, CancelsUnsignedWithTheHomologationPrefixOnce) {
  struct Caso {
    TAmbienteKind ambiente;
    std::string chave, numero;
  };
  // In homologation "123" becomes "T123", and a key that already starts with "T" is left as it is,
  // not turned into "TT123". In production no prefix is added.
  const std::vector<Caso> casos = {
      {akHomologacao, "123", "T123"},
      {akHomologacao, "T123", "T123"},
      {akProducao, "123", "123"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.chave);
    cidade("TESTEISSDIGITAL", k.ambiente);
    proxy.CancelarNota(k.chave, "");
    const std::string pedido = dadosMsg(requisicoes().back().corpo);
    EXPECT_EQ(valor(pedido, "Numero"), k.numero);
    // The Extras are empty, so this "1" is the code used when the caller gives none.
    EXPECT_EQ(valor(pedido, "CodigoCancelamento"), "1");
    EXPECT_EQ(pedido.find("Signature"), std::string::npos);
  }
  // The production case is the last of the table, so the request checked and kept as the reference
  // has the plain number 123. Reordering the cases would change both.
  EXPECT_EQ(erroEsquema(dadosMsg(requisicoes().back().corpo)), "");
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);
}

// ---- ISSDIGITAL20 ---------------------------------------------------------------------------------

const char* const kPasta20 = "ISSDIGITAL20";
// A password without "<": the reply echoes the provider element, and an escaped "<" in it would be
// taken for the start of escaped content when the reply is read.
const std::string kSenha20 = "S&nha 20";
const std::string kSenha20Xml = "S&amp;nha 20";
// The phrase is required here and no login is given, as the refusals below ask for "FraseSecreta"
// and do not fall back to "Login".
const std::string kExtras20 = "Senha=" + kSenha20 + ";FraseSecreta=" + kFrase;

// The message inside the request's "xml" element.
std::string mensagemXml(const std::string& corpo) {
  // The marker has 14 characters, 5 for the tag and 9 for the CDATA start, and the same length is
  // skipped below. A body without the markers gives an empty text.
  const auto a = corpo.find("<xml><![CDATA[");
  const auto b = corpo.rfind("]]></xml>");
  if (a == std::string::npos || b == std::string::npos) return {};
  return corpo.substr(a + 14, b - a - 14);
}

// Fixture for the signed variant. It shares the tx2 and schema family of the other class but has
// its own city, its own lot of two RPS and its own password.
class NFSeISSDigital20 : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta20, "ABRASF22"}, "TESTEISSDIGITAL20");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
    valores["SENHA"] = kSenha20Xml;
    valores["FRASE"] = kFraseXml;
  }
  std::string gerar() {
    // The Extra asks for the synchronous form, so the generated root is EnviarLoteRpsSincronoEnvio
    // and not that of the ordinary lot.
    return proxy.GerarXMLPorTX2((nb::Pasta(kPasta20) / "tx2" / "dois-rps.tx2").string(), "EnvioSincrono=true");
  }
  // Reads the switch that the synchronous send sets on the lot command. It has to be "false" again
  // after every send, or the next ordinary send would be taken as synchronous.
  std::string envioSincrono() { return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"); }
};

TEST_F(NFSeISSDigital20, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(kPasta20), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string lote = gerar();
  const std::string assinado = proxy.Assinar(lote, "");
  // A lot whose RPS cannot be told apart by their numbers is refused before anything is signed.
  const std::string repetido = fb::replaceAll(lote, "<Numero>11</Numero>", "<Numero>10</Numero>");
  // The number is replaced by a blank and not removed, so a value made only of spaces has to count
  // as missing.
  const std::string semNumero = fb::replaceAll(lote, "<Numero>10</Numero>", "<Numero> </Numero>");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The positions in the messages count from 1 in the order of the lot: the second RPS now has the
  // number 10 of the first. The RPS query is refused because its type is blank.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(assinado, kExtras20); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras20); }, "Essa operação não é suportada para esta cidade."},
      {"RPS sem número", [&] { proxy.Assinar(semNumero, ""); },
       "A RPS 1 do lote não possui número (IdentificacaoRps/Numero) para formar o seu identificador"},
      {"números repetidos", [&] { proxy.Assinar(repetido, ""); },
       "A RPS 2 do lote tem o número 10, o mesmo da RPS 1: as duas teriam o mesmo identificador"},
      {"envio sem frase", [&] { proxy.EnviarSincrono(assinado, "Senha=x"); },
       "Parâmetro Extra \"FraseSecreta\" não possui valor"},
      {"envio sem senha", [&] { proxy.EnviarSincrono(assinado, "FraseSecreta=x"); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"consulta sem TipoRPS", [&] { proxy.ConsultarNFSePorRPS("10", "A1", " ", ""); }, issdigital20::kMensagemTipoRps},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The table compares only the message, so the call is repeated to check the type of the
  // exception. A signature failure passes and any other type is reported.
  try {
    proxy.Assinar(repetido, "");
  } catch (const EqbkNFSeSignatureException&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a signature failure: " << e.what();
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
  EXPECT_EQ(envioSincrono(), "false") << "the switch is off again after a refused send";

  // A message of another root gets no identifiers.
  issdigital20::TqbkQuoinISSDIGITAL20 assinador;
  // The query has the same inner elements as an RPS of a lot, number included. Only its root
  // differs, so an "Id" here would mean that the signer looks at the inner elements alone.
  const std::string outra =
      "<ConsultarNfseRpsEnvio><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>5</Numero>"
      "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></ConsultarNfseRpsEnvio>";
  EXPECT_EQ(assinador.AssinarRpsComplementar(&c, outra).find("Id="), std::string::npos);
}

TEST_F(NFSeISSDigital20, SignsTheRpsByTheirNumbersAndSendsTheLotSynchronously) {
  // The name is taken before the lot is generated, so that a mapping used just for this generation
  // and not put back would be noticed.
  const std::string mapping = c.GetMappingFileName();
  const std::string lote = gerar();
  EXPECT_EQ(c.GetMappingFileName(), mapping) << "the component's mapping file is not changed";
  EXPECT_NE(lote.find("<EnviarLoteRpsSincronoEnvio"), std::string::npos) << lote;

  const std::string assinado = proxy.Assinar(lote, "");
  std::size_t quantas = 0;
  // The check returns the failures as text and counts the signatures apart. The count matters: a
  // lot with no signature at all has no failures either. Here it is 3, one for each of the two RPS
  // and one for the lot.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "lote.xml", assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"}, &quantas),
            "");
  EXPECT_EQ(quantas, 3u);
  std::vector<std::string> ids;
  c.ObterIdsRps(assinado, ids, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id");
  // The identifiers are the RPS numbers themselves, in lot order, which is why missing or repeated
  // numbers are refused when signing.
  EXPECT_EQ(ids, (std::vector<std::string>{"10", "11"}));
  std::string idLote;
  LerValorXPath(assinado, "//*[local-name()=\"LoteRps\"]/@Id", idLote);
  EXPECT_EQ(idLote, "L1");

  const std::string emitida = proxy.EnviarSincrono(assinado, kExtras20 + ";Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u)
      << emitida;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsSincronoEnvio");
  const std::string msg = mensagemXml(r.corpo);
  EXPECT_EQ(valor(msg, "Senha"), kSenha20);
  EXPECT_EQ(valor(msg, "FraseSecreta"), kFrase);
  EXPECT_EQ(erroEsquema(msg), "");
  golden("requisicoes/enviar-sincrono.xml", r.corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  EXPECT_EQ(envioSincrono(), "false");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The lot signed above is sent again in each scenario, so a failure comes from the reply or the
  // connection and not from the signing.
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, kExtras20); }, o);
  EXPECT_EQ(envioSincrono(), "false") << "also after a failed send";
  SemSegredos({kSenha20, kSenha20Xml, kFrase, kFraseXml, testpki::kSenhaEmpresa}, {kSenha20Xml, kFraseXml});
}

TEST_F(NFSeISSDigital20, QueriesAndCancelsWithTheProvidersCode) {
  // The Extras are empty: unlike the issue, this query goes without the password and the phrase.
  // The answer must come out of its CDATA and without an XML declaration, so that it can be
  // embedded or parsed as it is.
  const std::string porRps = proxy.ConsultarNFSePorRPS("10", "A1", "1", "");
  EXPECT_EQ(fb::ifind(porRps, "CDATA"), std::string::npos) << porRps;
  EXPECT_EQ(porRps.find("<?xml"), std::string::npos) << porRps;
  golden("requisicoes/consultar-nfse-rps.xml", requisicoes().back().corpo);

  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=ISSDIGITAL20/faixa.xml\n");
  // A single note is asked for as a range that starts and ends at the same number, as the two
  // values checked below show.
  const std::string nota = proxy.ConsultarNota("7", "");
  EXPECT_EQ(valor(nota, "CodigoVerificacao"), "CV7") << nota;
  const std::string faixa = mensagemXml(requisicoes().back().corpo);
  EXPECT_EQ(valor(faixa, "NumeroNfseInicial"), "7");
  EXPECT_EQ(valor(faixa, "NumeroNfseFinal"), "7");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_7_"), std::string::npos) << "named by the number inside \"xml\"";
  // The provider's extraction gives its XML back unchanged (the proxy front leaves it no reply).
  EXPECT_EQ(c.ObterComando("ExtractEscapedContent")->Parametros().GetValue("XML"), "");
  c.ObterComando("ExtractEscapedContent")->Parametros().SetValue("XML", nota);
  EXPECT_EQ(c.ExecutarComando("ExtractEscapedContent"), nota);

  cenario("[servico:CancelarNfseEnvio]\nmensagem=ISSDIGITAL20/cancelamento.xml\n");
  const std::string cancelada = proxy.CancelarNota("7", "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  const std::string pedido = mensagemXml(requisicoes().back().corpo);
  // No code is given in the Extras, and "2" is still what reaches the provider.
  EXPECT_EQ(valor(pedido, "CodigoCancelamento"), "2") << "a code \"0\" goes as \"2\"";
  std::size_t quantas = 0;
  // One signature is expected, over the cancellation's information element. The signed text is
  // taken from the request as sent, so a change made after signing would show here.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_EQ(erroEsquema(pedido), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_7_"), std::string::npos);
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  // Without the confirmation's date the cancellation is not told a success.
  cenario("[servico:CancelarNfseEnvio]\nmensagem=ISSDIGITAL20/cancelamento-sem-datahora.xml\n");
  // The call is the same as the one above and only the reply differs, so the outcome is decided by
  // the confirmation's date and not by the absence of an error.
  const std::string semData = proxy.CancelarNota("7", "Cabecalho=true");
  EXPECT_EQ(semData.find("<Cancelada>true</Cancelada>"), std::string::npos) << semData;
}

}  // namespace
