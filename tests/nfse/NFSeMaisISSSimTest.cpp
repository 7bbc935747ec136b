// The "MaisISS" and "MaisISS20" collections against the stand-in (their test data in
// tests/nfse/provedores/MaisISS/ and MaisISS20/):
// whole SOAP messages with the requester block, each signed the WS-Security way and verified by
// xmlsec1; the lot with its password, the lot number as the proxy's answer, its pointer files and
// the print register; the replies' CompNfse/Xml emptied; the refusals and the help texts; the
// usual failures and no secret left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkMaisISS20Collection.h"
#include "fiscal/nfse/providers/qbkMaisISSCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "MaisISS";
// The SOAP Body, the element a WS-Security signature references by its wsu:Id.
const char* const kCorpo = "http://schemas.xmlsoap.org/soap/envelope/:Body";
// A password that a format, a parser or a log could each break.
const std::string kSenha = "S3nh%s&<x>";
// kSenha as XML text, to be kept in step with it: the ampersand and the angle brackets are
// escaped, the percent sign is not.
const std::string kSenhaXml = "S3nh%s&amp;&lt;x&gt;";
// Carries the plain password. The escaped form would not do here, because it holds semicolons,
// which separate the entries of the Extras.
const std::string kExtras = "Senha=" + kSenha;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// The text of the first element of the local name in the XML; empty when none.
std::string valor(const std::string& xml, const std::string& nome) {
  // The match is on the local name, so the prefix a message gives its namespace does not matter.
  // The text comes back unescaped, which is why callers compare it with plain values such as
  // kSenha.
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// Fixture of both collections: the 2.0 one inherits the helpers and changes only how the provider
// is started. The component, the proxy and the request log come from ProvedorSim, and tests read
// the last entry of that log to see what was really sent.
class NFSeMaisISS : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the collections need registering once per process. The flag
    // is static in this method, so the derived fixture shares it.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciar();
  }
  // Virtual so that SetUp starts the provider of the derived fixture. It is called from SetUp and
  // not from a constructor, where the override would not be reached.
  virtual void iniciar() { iniciarProvedor({kPasta}, "TESTEMAISISS"); }
  // Sets the parameters on the command that the alias names and then runs that alias, for the
  // operations the tests call without going through the proxy.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, v] : parametros) cmd->Parametros().SetValue(nome, v);
    return c.ExecutarComando(alias);
  }
  // The robot's lot (a whole SOAP message, as the city's generation gives it) signed.
  std::string loteAssinado(const std::string& lote = nb::Fixture(kPasta, "lotes/lote.xml")) {
    // The Extras are needed at signing, not at sending: this step writes the password into the
    // lot, and the signature then covers it.
    return executar("AssinarXML", {{"XML", lote}, {"Extras", kExtras}});
  }
  // Every signature of a request verified on the Body's wsu:Id; the number of signatures.
  std::size_t verificar(const std::string& xml) {
    // A failed verification is recorded without stopping the test, and the count is still
    // returned. Callers must compare it with 1, or a message with no signature could go unnoticed.
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", xml, {kCorpo}, &n), "");
    return n;
  }
  // The RPS numbers of the register's records, in order ("" for a record without its RPS).
  std::vector<std::string> rpsDoRegistro(const std::string& notas) {
    // The send log is passed empty on purpose: an RPS can then reach the register only by way of
    // the pointer files.
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", ""}});
    fb::engine::TqbkXPath doc;
    doc.LoadXML(registro);
    std::vector<std::string> r;
    // A register without records gives an empty list, which differs from a list of empty texts,
    // where records exist but have no RPS.
    if (!doc.SelectNodes("//*[local-name()=\"Registro\"]")) return r;
    for (const fb::xml::Node& registroNo : doc.GetNodeList()) {
      // The path starts at the record itself, so a record without its RPS gives an empty text
      // instead of the number of a neighbouring record.
      const fb::xml::Node rps = doc.XPathContext().selectFirst(
          "./*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]", registroNo);
      r.push_back(rps ? rps.text() : std::string());
    }
    return r;
  }
};

TEST_F(NFSeMaisISS, TheLotGoesWithItsPasswordSignedWholeAndEachNfseIsPrintedWithItsRps) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string assinado = loteAssinado();
  // The password is looked for in its escaped form and in its exact place, between the
  // registration and the RPS quantity.
  EXPECT_NE(assinado.find("<InscricaoMunicipal>12345</InscricaoMunicipal><Senha>" + kSenhaXml +
                          "</Senha><Homologa>true</Homologa><QuantidadeRps>"),
            std::string::npos)
      << assinado;
  // One signature over the Body covers the whole lot. A password written in after signing would
  // change the Body and make this verification fail.
  EXPECT_EQ(verificar(assinado), 1u);

  // The Extras can be empty here because the signed message already carries the password.
  const std::string numero = proxy.Enviar(assinado, "");
  EXPECT_EQ(numero, "1") << "the lot's number stands for the protocol";
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_TRUE(fb::endsWith(r.acao, "EnviarLoteRpsEnvio")) << r.acao;
  EXPECT_EQ(verificar(r.corpo), 1u) << "sent as signed";
  // The escaped text in the message is read back as the plain password. Escaping it twice would
  // leave an entity in the value and fail here.
  EXPECT_EQ(valor(r.corpo, "Senha"), kSenha) << "the password reaches the city intact";
  golden("requisicoes/enviar-lote.xml", r.corpo);
  const std::string cnpj = testpki::kCnpjEmpresa;
  // One pointer file for each RPS of the lot, numbers 1 and 2, named by the company's CNPJ, the
  // RPS number, the series A1 and the type 1.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{fb::engine::ChavePonteiroRps(cnpj, "1", "A1", "1") + ".txt",
                                                       fb::engine::ChavePonteiroRps(cnpj, "2", "A1", "1") + ".txt"}));

  // The notes of the lot, printed each with its RPS found through the pointer files.
  const std::string protocolo = valor(r.resposta, "Protocolo");
  // The proxy answered with the lot number, so the protocol this query needs is taken from the raw
  // reply in the request log.
  const std::string notas = proxy.ConsultarLote(protocolo, kExtras);
  EXPECT_EQ(rpsDoRegistro(notas), (std::vector<std::string>{"1", "2"})) << notas;
  // The same notes are printed again without the pointer files. Losing both RPS shows that the
  // first result came from those files and not from the notes.
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  EXPECT_EQ(rpsDoRegistro(notas), (std::vector<std::string>{"", ""})) << "no pointer file, no RPS";
  // Runs last, to cover what the send, the query and the printing left behind. Both spellings of
  // the password are given, since a file may hold either the plain value or its XML form.
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeMaisISS, ThePasswordGoesInOnceAfterTheFirstRegistrationOfALot) {
  struct Caso {
    const char* nome;
    std::string lote, espera;
  };
  // The cases are made from one signed-lot source by replacing the registration, which changes
  // each place where that exact element stands.
  const std::string abre = nb::Fixture(kPasta, "lotes/lote.xml");
  const std::string im = "<InscricaoMunicipal>12345</InscricaoMunicipal>";
  // The password and the environment flag go in together, so a lot that gets no password gets no
  // flag either.
  const std::string bloco = "<Senha>" + kSenhaXml + "</Senha><Homologa>true</Homologa>";
  const std::vector<Caso> casos = {
      {"a password already there (any case)", fb::replaceAll(abre, im, im + "<SENHA>outra</SENHA>"),
       im + "<SENHA>outra</SENHA><QuantidadeRps>"},
      {"two registrations: the first only", abre, im + bloco + "<QuantidadeRps>"},
      {"no registration: signed unchanged", fb::replaceAll(abre, im, ""), "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><QuantidadeRps>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string assinado = loteAssinado(k.lote);
    EXPECT_NE(assinado.find(k.espera), std::string::npos) << assinado;
    std::size_t blocos = 0;
    for (auto p = assinado.find("<Senha>"); p != std::string::npos; p = assinado.find("<Senha>", p + 1)) ++blocos;
    // At most one, not exactly one: the search is case-sensitive, so the lot with SENHA counts 0,
    // the one with two registrations counts 1 and the one without a registration counts 0.
    EXPECT_LE(blocos, 1u);
    // A lot left without the block is still signed, and its signature must verify as well.
    EXPECT_EQ(verificar(assinado), 1u);
  }
}

TEST_F(NFSeMaisISS, EveryQueryAndTheCancellationGoSignedWholeWithTheRequesterBlock) {
  struct Caso {
    const char* nome;  // golden file under requisicoes/
    const char* raiz;
    std::function<void()> executar;
  };
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=MaisISS/duas-notas.xml\n");
  const std::vector<Caso> casos = {
      {"consultar-lote", "ConsultarLoteRpsEnvio", [&] { proxy.ConsultarLote("987", kExtras); }},
      {"consultar-nfse-por-rps", "ConsultarNfseRpsEnvio", [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", kExtras); }},
      {"consultar-nfse", "ConsultarNfseFaixaEnvio", [&] { proxy.ConsultarNota("15", kExtras); }},
      {"cancelar-nfse", "CancelarNfseEnvio", [&] { proxy.CancelarNota("15_0a1b2c&d", kExtras); }},
  };
  // Each operation runs in both environments on the same component, so the flag must follow the
  // current setting and not the one of an earlier call.
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    const bool homologacao = ambiente == akHomologacao;
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + (homologacao ? " (homologação)" : " (produção)"));
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      // Exactly one request per operation. Without this stop, the last entry read below could
      // belong to the operation before.
      ASSERT_EQ(rs.size(), antes + 1);
      const authsim::NfseRequisicao& r = rs.back();
      EXPECT_EQ(r.raiz, k.raiz);
      EXPECT_EQ(verificar(r.corpo), 1u);
      EXPECT_EQ(valor(r.corpo, "Homologa"), homologacao ? "true" : "false");
      // The city's side of the check done above by xmlsec1. Only the signature code is excluded,
      // so the reply may carry other codes.
      EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S02")))
          << "the stand-in verified the signature: " << r.resposta;
      // One golden file: production differs only in the flag.
      golden("requisicoes/" + std::string(k.nome) + ".xml",
             fb::replaceAll(r.corpo, "<Homologa>false</Homologa>", "<Homologa>true</Homologa>"));
    }
  }
  // The cancellation's code by default, and its access key from the key given.
  const std::string cancelamento = requisicoes().back().corpo;
  // The cancellation is the last case of the list, so the last request is the one sent in
  // production. Its Extras hold only the password, which leaves the code to its default.
  EXPECT_EQ(valor(cancelamento, "CodigoCancelamento"), "2");
  // ChaveNota was 15_0a1b2c&d: the part before the underscore goes as the number 15 and the rest
  // as the access key, whose ampersand must survive the XML.
  EXPECT_EQ(valor(cancelamento, "ChaveAcesso"), "0a1b2c&d");
  EXPECT_EQ(valor(cancelamento, "Numero"), "15");

  // A document of 11 characters goes as a CPF, every other length as a CNPJ.
  for (const auto& [documento, elemento] : std::vector<std::pair<std::string, std::string>>{
           {"12345678909", "Cpf"}, {"11222333000181", "Cnpj"}, {"123", "Cpf"}}) {
    SCOPED_TRACE(documento);
    c.SetCNPJ(documento);
    // The cast gives access to MontarXMLEnvio, which builds the message without sending it. That
    // is why the protocol and the Extras are set by hand, as no proxy call does it here.
    auto* consulta = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("ConsultarLoteRPS"));
    ASSERT_NE(consulta, nullptr);
    consulta->Parametros().SetValue("Protocolo", "1");
    consulta->Parametros().SetValue("Extras", kExtras);
    const std::string m = consulta->MontarXMLEnvio(&c);
    EXPECT_NE(m.find("<CpfCnpj><" + elemento + ">" + documento + "</" + elemento + "></CpfCnpj>"), std::string::npos) << m;
  }
  c.SetCNPJ(testpki::kCnpjEmpresa);
  // The access key counts as a secret along with the password, and it too is looked for both plain
  // and escaped.
  SemSegredos({kSenha, kSenhaXml, "0a1b2c&d", "0a1b2c&amp;d"}, {kSenhaXml, "0a1b2c&amp;d"});
}

TEST_F(NFSeMaisISS, TheCancellationTakesItsKeyFromTheChaveNotaOrElseFromTheExtras) {
  struct Caso {
    const char* nome;
    std::string chaveNota, extras, chave, codigo;
  };
  // The order matters, because the cases share one component: the second leaves the key k2 and the
  // code 4, and the third must show k3 and the default code 2 again.
  const std::vector<Caso> casos = {
      {"key in ChaveNota", "15_k1", "Senha=p", "k1", "2"},
      {"key in the Extras", "15", "ChaveAcesso=k2;Senha=p;CodigoCancelamento=4", "k2", "4"},
      // The key of an earlier call is never reused.
      {"key in ChaveNota again", "15_k3", "Senha=p", "k3", "2"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    proxy.CancelarNota(k.chaveNota, k.extras);
    const std::string m = requisicoes().back().corpo;
    EXPECT_EQ(valor(m, "ChaveAcesso"), k.chave);
    EXPECT_EQ(valor(m, "CodigoCancelamento"), k.codigo);
  }
  // Neither ChaveNota nor the Extras give a key now, although the calls before did. The refusal
  // must come before sending, so the count of requests stays as it was.
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.CancelarNota("15", "Senha=p"); }),
            "Para o Cancelamento de NFS-e do padrão MaisISS é necessário incluir no parâmetro Extras a Chave de Acesso "
            "e a Senha. Ex:\rChaveAcesso=0a1b2c3d4e5f60718293a4b5c6d7e8f9;Senha=Q7RW4XKZ");
  EXPECT_EQ(requisicoes().size(), recebidas);
}

TEST_F(NFSeMaisISS, RepliesComeBackWithTheirNfseXmlEmptiedAndErrorsAsTheReplyLog) {
  // Two CompNfse/Xml: both emptied, the elements kept.
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=MaisISS/duas-notas.xml\n");
  const std::string notas = proxy.ConsultarNota("15", kExtras);
  // The first note is followed at once by an empty Xml element and then by the second note, so the
  // element stays in its place and only its content goes.
  EXPECT_NE(notas.find("</Nfse><Xml/></CompNfse><CompNfse>"), std::string::npos) << notas;
  // The emptied content was a second, escaped copy of the note. None of it may remain from either
  // of the two notes.
  EXPECT_EQ(notas.find("&lt;Nfse"), std::string::npos) << notas;
  EXPECT_EQ(fb::xml::Document::parse(notas).root().localName(), "ConsultarNfseFaixaEnvioResponse") << "no envelope";
  // A reply without Xml comes as it is, without its envelope.
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=MaisISS/sem-xml.xml\n");
  const std::string semXml = proxy.ConsultarNota("15", kExtras);
  EXPECT_EQ(fb::xml::Document::parse(semXml).root().localName(), "ConsultarNfseFaixaEnvioResponse");
  // The doubly escaped description keeps both levels: taking the envelope off must not unescape
  // the text inside.
  EXPECT_NE(semXml.find("SERVICO &amp;lt;A&amp;gt;"), std::string::npos) << semXml;

  // A synchronous reply with an error code of the lot: "-1;" and the reply log.
  cenario("[servico:EnviarLoteRpsEnvio]\nmensagem=MaisISS/sincrono-erro.xml\n");
  const std::string r = proxy.EnviarSincrono(loteAssinado(), kExtras);
  // The caller gets the path of the reply log after the -1; mark instead of the reply, so the file
  // must exist for the errors to be read.
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(fs::exists(c.GetUltimoLogResposta()));
  EXPECT_EQ(arquivosPonteiro(), std::set<std::string>{}) << "no lot number came back";
  // Without an error: the treated reply.
  cenario("");
  const std::string aceito = proxy.EnviarSincrono(loteAssinado(), kExtras);
  EXPECT_EQ(valor(aceito, "NumeroLote"), "1") << aceito;

  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;"}}), "&lt;a&gt;") << "returns its input";
}

// Each case names the exception type it expects as well as the exact text, because the refusals
// are raised at different points: by the proxy, by a message builder or by the signing.
TEST_F(NFSeMaisISS, RefusalsSendNothing) {
  struct Caso {
    const char* nome;
    std::string mensagem;
    std::function<std::string()> executar;
  };
  const std::string ajuda = "Para cidades padrão MaisISS é necessário incluir no parâmetro Extras a Senha. Ex:\rSenha=Q7RW4XKZ";
  const std::vector<Caso> casos = {
      {"situation query", "Essa operação não é suportada para esta cidade.",
       [&] { return MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>(
                 [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); }); }},
      {"lot query without password", ajuda,
       [&] { return MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.ConsultarLote("1", ""); }); }},
      {"RPS query without password", ajuda,
       [&] { return MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }); }},
      {"NFS-e query without password (read inside its builder)", ajuda,
       [&] { return MensagemDaExcecao<EqbkNFSeException>([&] { proxy.ConsultarNota("1", "Senha=  "); }); }},
      {"cancellation with a key but no password", ajuda,
       [&] { return MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.CancelarNota("1_k", ""); }); }},
      {"signing without password", ajuda,
       [&] { return MensagemDaExcecao<EqbkNFSeProxyException>([&] { executar("AssinarXML", {{"XML", "<a/>"}, {"Extras", ""}}); }); }},
      {"a city signing each RPS",
       "Tipo de assinatura não suportada por este padrão. Favor efetuar configurações para assinar somente o lote.",
       [&] {
         // The city is changed for this one call and put back before returning. The exception is
         // already caught by then, so the cases that follow would not inherit it.
         c.SetCidade("TESTEMAISISSRPS");
         const std::string m = MensagemDaExcecao<EqbkNFSeSignatureException>([&] { loteAssinado(); });
         c.SetCidade("TESTEMAISISS");
         return m;
       }},
  };
  // The count is taken before the first case and compared after the last, so a single request sent
  // by one of them is enough to fail the test.
  const std::size_t recebidas = requisicoes().size();
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(k.executar(), k.mensagem);
  }
  EXPECT_EQ(requisicoes().size(), recebidas);
}

TEST_F(NFSeMaisISS, TheUsualFailuresOfEachSendingCommand) {
  // Signed once, outside the scenarios, so the failures act on the sending alone and each attempt
  // carries the same message.
  const std::string lote = loteAssinado();
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // A SOAP fault on this send is a reply and not an exception, so its usual check is replaced. The
  // synchronous send below keeps the usual one.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
  nfseprovedor::OpcoesCenarios sincrono;
  // Both sends run the command of the same alias. They differ in the proxy method and in what a
  // fault gives the caller.
  sincrono.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote, kExtras); }, sincrono);
  // Each call is paired with the alias of the command it runs, which the scenarios need. The pair
  // must be kept right when a call is changed.
  const std::vector<std::pair<std::string, std::function<std::string()>>> consultas = {
      {"ConsultarLoteRPS", [&] { return proxy.ConsultarLote("9", kExtras); }},
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", kExtras); }},
      {"ConsultarNFSe", [&] { return proxy.ConsultarNota("1", kExtras); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1_k", kExtras); }},
  };
  for (const auto& [alias, executarConsulta] : consultas) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarConsulta, o);
  }
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

// ---- MaisISS 2.0 ------------------------------------------------------------------------------------

class NFSeMaisISS20 : public NFSeMaisISS {
 protected:
  // Its own folder comes first and MaisISS's second, so this provider starts with the test data of
  // both. Tests written for the base fixture do not run again here: only its helpers are
  // inherited.
  void iniciar() override { iniciarProvedor({"MaisISS20", kPasta}, "TESTEMAISISS20"); }
};

TEST_F(NFSeMaisISS20, TheCannedRepliesThroughTheProvidersProfile) {
  // The converter below is given the city file of the NFS folder, so the copy there is overwritten
  // with the one that has the test cities.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // MaisISS 2.0's profile names MaisISS's as its base.
  std::string resultado;
  // Both cities convert the same two replies of MaisISS. The results go into one text, so a change
  // in the base profile that affects only one of them shows in the golden file.
  for (const char* cidade : {"TESTEMAISISS", "TESTEMAISISS20"}) {
    // A new converter for each city, so nothing loaded for the first can serve the second.
    TqbkNFSeTrellis t;
    t.SetDiretorioScripts((home / "NFS/Scripts/").string());
    t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
    t.SetCidade(cidade);
    const auto erro = t.ConverterEnvioSincrono(nb::Fixture(kPasta, "retornos/sincrono-erro.xml"));
    resultado += std::string(cidade) + " sincrono-erro.xml: Status=" + std::to_string(erro->Status()) +
                 " Motivo=" + erro->Motivo() + "\n";
    const auto nota = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/duas-notas.xml"));
    resultado += std::string(cidade) + " duas-notas.xml: Status=" + std::to_string(nota->Status()) +
                 " NumeroNFSe=" + nota->NumeroNFSe() + "\n";
  }
  golden("respostas/conversoes.txt", resultado);
}

TEST_F(NFSeMaisISS20, TheCancellationNamesTheCompanyAndTheCityAndGoesSignedWhole) {
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    const bool homologacao = ambiente == akHomologacao;
    SCOPED_TRACE(homologacao ? "homologação" : "produção");
    // The key holds an ampersand, so the message must escape it and the value read back must still
    // be k9&z.
    proxy.CancelarNota("15_k9&z", kExtras);
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "CancelarNfseEnvio");
    EXPECT_EQ(verificar(r.corpo), 1u);
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S02"))) << r.resposta;
    EXPECT_EQ(valor(r.corpo, "Homologa"), homologacao ? "true" : "false");
    // Both environments are compared with one golden file, after the flag is made equal. The flag
    // itself is checked on the line above.
    golden("requisicoes/cancelar-nfse.xml",
           fb::replaceAll(r.corpo, "<Homologa>false</Homologa>", "<Homologa>true</Homologa>"));
  }
  const std::string m = requisicoes().back().corpo;
  EXPECT_EQ(valor(m, "CodigoMunicipio"), "9999973");
  EXPECT_EQ(valor(m, "ChaveAcesso"), "k9&z");
  EXPECT_EQ(valor(m, "CodigoCancelamento"), "2") << "code 2 by default";

  // Without the key in ChaveNota both credentials come from the Extras.
  // The key holds a character outside Base64, so the secret check cannot meet it by chance
  // inside a signature value or a certificate.
  proxy.CancelarNota("15", "ChaveAcesso=k7-chave;Senha=p;CodigoCancelamento=3");
  // The code 3 given in the Extras replaces the default 2, and the key arrives although ChaveNota
  // was only the number.
  EXPECT_EQ(valor(requisicoes().back().corpo, "ChaveAcesso"), "k7-chave");
  EXPECT_EQ(valor(requisicoes().back().corpo, "CodigoCancelamento"), "3");
  // Taken after the valid cancellations, so it isolates the refused one: a password without a key
  // must send nothing.
  const std::size_t recebidas = requisicoes().size();
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.CancelarNota("15", "Senha=p"); })
                .find("Chave de Acesso e a Senha"),
            std::string::npos);
  EXPECT_EQ(requisicoes().size(), recebidas);
  // The keys of both ways of giving them are included, from ChaveNota and from the Extras.
  SemSegredos({kSenha, kSenhaXml, "k9&z", "k9&amp;z", "k7-chave"}, {kSenhaXml, "k9&amp;z"});
}

TEST_F(NFSeMaisISS20, TheLotQueryRunsUnlessTheCitySwitchesItOffAndNoLotIsSentAsynchronously) {
  const std::string r = proxy.ConsultarLote("987", kExtras);
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarLoteRpsEnvio");
  EXPECT_EQ(verificar(requisicoes().back().corpo), 1u);
  EXPECT_NE(r.find("ConsultarLoteRpsResposta"), std::string::npos) << "the query's reply itself: " << r;
  // The proxy hands over the reply as the city gave it, without an element of its own around it.
  EXPECT_EQ(r.find("<ConsultarLote>"), std::string::npos) << r;
  // Unlike MaisISS, where the same command returns its input, this collection unescapes the text.
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;1&lt;/a&gt;"}}), "<a>1</a>");

  // Taken after the query that works, so the two refusals below are measured together. Signing a
  // lot does not count, as it makes no request.
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar(loteAssinado(), ""); }),
            "Envio Assíncrono de NFS-e não disponível para este padrão.");
  // A second test city of the same collection, with the lot query switched off. The query that
  // worked above is now refused, so the choice belongs to the city and not to the collection.
  c.SetCidade("TESTEMAISISS20SEMLOTE");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("987", kExtras); }),
            "Essa operação não é suportada para esta cidade.");
  EXPECT_EQ(requisicoes().size(), recebidas);
}

TEST_F(NFSeMaisISS20, TheUsualFailuresOfItsOwnSendingCommands) {
  // Only the two commands this collection sends in its own way. The lot query runs here under the
  // alias ConsultarLote_ViaProxy, not under the ConsultarLoteRPS of MaisISS, so the scenarios must
  // be given that name.
  const std::vector<std::pair<std::string, std::function<std::string()>>> comandos = {
      {"ConsultarLote_ViaProxy", [&] { return proxy.ConsultarLote("9", kExtras); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1_k", kExtras); }},
  };
  for (const auto& [alias, executarComando] : comandos) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarComando, o);
  }
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

}  // namespace
