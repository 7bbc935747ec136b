// The "Cecam" collection against the stand-in (tests/nfse/provedores/Cecam/): its aliases and the
// operations it refuses before anything is sent; the synchronous issue with the password in every
// header; the query by number with its service description kept escaped; the cancellation with
// the validation key of the note key; the print register, whose RPS comes only from the request
// log the caller gives; the conversion's note key; the usual failures and no password left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkCecamCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

// The folder the alias list, the lot and the conversion replies are read from. responder spells
// "Cecam/" out itself, so a rename has to touch both.
const char* const kPasta = "Cecam";
// The schema Cecam published for the notes sent (no namespace).
const std::string kEsquemaNotas = "nfse-provedores/Cecam/1.00/XSDNFEletronica.xsd";
// The company's key: 48 characters, as the city's schema takes it.
const std::string kSenha = "Ch&<ve>0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
// The same key as XML text, kept in step with kSenha by hand: "&" grows by four characters and "<"
// and ">" by three each, so the 48 characters become 58.
const std::string kSenhaXml = "Ch&amp;&lt;ve&gt;0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
// Takes the raw key, not the escaped one: ";" separates the parameters of this list, and each
// escaped character ends in one.
const std::string kExtras = "Senha=" + kSenha;

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nb::Pasta(kPasta)); }

// Every text of the elements of that local name, in document order.
// The message of that root a request carries (the CDATA text of xmlNotas).
std::string mensagem(const std::string& corpo, const std::string& raiz) {
  // Several messages of that root may come back and the first is taken. With none the result is an
  // empty string, because front() on an empty vector is undefined.
  const auto docs = authsim::messagesIn(corpo, raiz);
  return docs.empty() ? std::string() : docs.front().toString();
}

std::vector<std::string> textos(const std::string& xml, const std::string& nome) {
  std::vector<std::string> r;
  const fb::xml::Document doc = fb::xml::Document::parse(xml);
  // A std::function rather than a plain lambda, since the walk has to name itself to recurse.
  // Capturing by reference is fine here: it does not outlive the call.
  const std::function<void(const fb::xml::Node&)> andar = [&](const fb::xml::Node& n) {
    // A node is recorded before its children are visited, which gives document order. The tests
    // rely on it when they take front() or back(). A match does not stop the descent, so nested
    // elements of the same name are collected too.
    if (n.localName() == nome) r.push_back(n.text());
    for (const fb::xml::Node& f : n.childElements()) andar(f);
  };
  andar(doc.root());
  return r;
}

// Each test scripts a reply with responder, drives the proxy and then reads what really went out
// through requisicoes(), so both the returned text and the sent bytes are checked.
class NFSeCecam : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs once per test, so in a run of the whole suite the registration is repeated and
    // has to tolerate that.
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTECECAM");
    valores["SENHA"] = kSenhaXml;
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // Keys the scripted reply by the root element of the message sent, not by the operation's name.
  // With "ISSECancelaNFe" and "erro.xml" the scenario reads "[servico:ISSECancelaNFe]", then
  // "mensagem=Cecam/erro.xml". A later call for the same root takes over from the earlier one,
  // which is how a test moves from success to refusal.
  void responder(const std::string& raiz, const std::string& arquivo, bool corpo = false) {
    cenario("[servico:" + raiz + "]\nmensagem=Cecam/" + arquivo + "\n" + (corpo ? "resposta=corpo\n" : ""));
  }
  static std::string lote() { return nb::Fixture(kPasta, "mensagens/lote.xml"); }
  // The print mode is set before the command runs and stays set on the component afterwards. An
  // empty log is a valid argument and means that no RPS is available.
  std::string registro(const std::string& consulta, const std::string& log) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", log}});
  }
};

TEST_F(NFSeCecam, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  // Both lists are compared as one joined string, so a changed order fails just as a missing alias
  // does.
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
  EXPECT_EQ(proxy.Assinar(lote(), kExtras), lote()) << "nothing is signed";
  // The key goes into every header, as XML text.
  EXPECT_EQ(cecam::TqbkUtilsCecam::InserirSenha("<L><Header><V/></Header><Header/></L>", "a&b"),
            "<L><Header><V/><Chave>a&amp;b</Chave></Header><Header/></L>");
  // The call is held as a closure so that the table can be built without running anything; the
  // loop below runs each one under capturar and compares the exception's text.
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // One text covers a missing Senha, an empty parameter list and a value of three spaces: blank
  // counts as absent.
  const std::string semSenha = "Parâmetro Extra \"Senha\" não possui valor";
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(lote(), kExtras); },
       "Envio Assíncrono não disponível para o padrão Cecam. Utilize o envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "1", "1", kExtras); },
       "Essa operação não é suportada para esta cidade."},
      {"envio sem senha", [&] { proxy.EnviarSincrono(lote(), "Cabecalho=true"); }, semSenha},
      {"envio com senha em branco", [&] { proxy.EnviarSincrono(lote(), "Senha=   "); }, semSenha},
      {"consulta sem senha", [&] { proxy.ConsultarNota("501", "Outro=1"); }, semSenha},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("501_XYZ9", ""); }, semSenha},
      {"chave sem \"_\"", [&] { proxy.CancelarNota("501", kExtras); }, "Erro ao obter valor da chave do Cancelamento de NFSe"},
      {"cancelamento sem chave de validação",
       [&] { executar("CancelarNFSe", {{"NumeroNFSe", "501"}, {"ChaveValidacao", ""}, {"Extras", kExtras}}); },
       "Parâmetro \"ChaveValidacao\" não possui valor"},
      {"impressão sem DadosNotaFiscal", [&] { registro("<RetornoNFEEletronica><Outro/></RetornoNFEEletronica>", ""); },
       cecam::kMensagemImpressao},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // capturar gives an empty string when nothing is thrown, so an operation that wrongly went
    // through fails here as well.
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The query's parameter failures leave as the request builder's.
  try {
    // Written out by hand because capturar keeps the text alone and here the exception's type
    // matters. The parameter check is caught first, so that a handler for a more general type
    // cannot take it.
    proxy.ConsultarNota("501", "Outro=1");
    ADD_FAILURE() << "no exception";
  } catch (const EqbkNFSeCheckParams&) {
    ADD_FAILURE() << "the query's failure is EqbkNFSeException, not the parameter check";
  } catch (const EqbkNFSeException&) {
  }
  // Counted over the whole test, so a call that really sends cannot be added above this line.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeCecam, IssuesWithThePasswordInEveryHeaderAndPrintsWithTheGivenLogOnly) {
  responder("NFEEletronica", "emitida.xml");
  const std::string emitida = proxy.EnviarSincrono(lote(), kExtras + ";Cabecalho=true");
  // rfind with position 0 can match at the very start alone, which makes this a "begins with"
  // test.
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.acao, "http://tempuri.org/EnviarLoteNotaFiscal");
  const std::string enviada = mensagem(r.corpo, "NFEEletronica");
  // The parsed text is compared with the raw key, so the escaping has to undo itself exactly.
  // Comparing whole vectors also fixes the count: a second Chave would fail.
  EXPECT_EQ(textos(enviada, "Chave"), std::vector<std::string>{kSenha}) << "in the header, as XML text";
  // Read from the whole body, not from the message: CDATA content is plain text to the parser, so
  // this element belongs to the envelope around it.
  EXPECT_EQ(textos(r.corpo, "cnpjcpfprestador"), std::vector<std::string>{testpki::kCnpjEmpresa});
  EXPECT_EQ(textos(enviada, "TextoItem").front(), "Servico de manutencao") << "accents removed";
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(enviada), {kEsquemaNotas}), "");
  EXPECT_EQ(r.corpo.find("Signature"), std::string::npos);
  golden("requisicoes/enviar-sincrono.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("41"), std::string::npos) << "logs named by the lot's ID";
  EXPECT_TRUE(ponteiros().empty()) << "the send writes no pointer files";
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "")
      << "the synchronous switch is not used";

  // The print: the RPS of the reply's prestador, only from the log given.
  const std::string log = fb::readFile(c.GetUltimoLogEnvio());
  struct Caso {
    const char* caso;
    std::string cnpj, log, id;  // the RPS printed: the ID of its DadosNotaFiscal, empty for none
  };
  // The CNPJ in the reply's header picks the RPS: the company's gives 41, the other prestador of a
  // two-prestador log gives 42. The quotes in the last CNPJ would turn into a condition that
  // always holds if they were pasted into a quoted query, so it has to match no RPS.
  const std::vector<Caso> casos = {
      {"o prestador do retorno", testpki::kCnpjEmpresa, log, "41"},
      {"outro prestador de um log de dois", "99888777000166",
       cecam::TqbkUtilsCecam::InserirSenha(nb::Fixture(kPasta, "mensagens/dois-prestadores.xml"), kSenha), "42"},
      {"sem o log", testpki::kCnpjEmpresa, "", ""},
      {"CNPJ que não é um valor", "1\" or \"1\"=\"1", log, ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    // The CNPJ is escaped so that the case with quotes still makes a well-formed reply and reaches
    // the code with its characters intact.
    const std::string consulta = "<RetornoConsulta><Header><CNPJCPFPrestador>" + fb::engine::EscaparXml(k.cnpj) +
                                 "</CNPJCPFPrestador></Header><DadosNotaFiscal><NumeroNF>501</NumeroNF>"
                                 "</DadosNotaFiscal></RetornoConsulta>";
    const std::string reg = registro(consulta, k.log);
    const std::vector<std::string> ids = textos(reg, "ID");
    // The reply built above has no ID element, so an ID in the register can have come from the log
    // alone.
    EXPECT_EQ(ids.empty() ? std::string() : ids.front(), k.id) << reg;
    EXPECT_EQ(textos(reg, "NumeroNF").back(), "501") << reg;
  }
  // An escaped reply is unescaped before its notes are read.
  const std::string escapada = "<r>&amp;lt;RetornoConsulta&amp;gt;&amp;lt;DadosNotaFiscal&amp;gt;&amp;lt;NumeroNF&amp;gt;"
                               "502&amp;lt;/NumeroNF&amp;gt;&amp;lt;/DadosNotaFiscal&amp;gt;&amp;lt;/RetornoConsulta&amp;gt;</r>";
  // The text is escaped twice: parsing turns "&amp;lt;" into "&lt;", and it takes a further pass
  // to reach "<". With no log given, 502 is the one number in the register.
  EXPECT_EQ(textos(registro(escapada, ""), "NumeroNF"), std::vector<std::string>{"502"});

  responder("NFEEletronica", "erro.xml");
  const std::string recusada = proxy.EnviarSincrono(lote(), kExtras);
  // A refusal returns no XML, just "-1;" followed by the name of the response log, read after the
  // send so that it is this reply's.
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote(), kExtras); }, o);
  // Placed last so that it also covers what the failure scenarios wrote. Both forms are searched
  // because neither contains the other: they part right after "Ch&".
  SemSegredos({kSenha, kSenhaXml, testpki::kSenhaEmpresa}, {kSenhaXml});
}

TEST_F(NFSeCecam, QueriesByNumberKeepingTheDescriptionEscaped) {
  responder("ISSEConsultaNota", "consulta-escapada.xml", true);
  const std::string nota = proxy.ConsultarNota("501", kExtras);
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.acao, "http://tempuri.org/ConsultarNotaFiscal");
  const std::string enviada = mensagem(r.corpo, "ISSEConsultaNota");
  EXPECT_EQ(textos(enviada, "Chave"), std::vector<std::string>{kSenha});
  EXPECT_EQ(textos(enviada, "NumeroNFInicial"), std::vector<std::string>{"501"});
  golden("requisicoes/consultar-nfse.xml", r.corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("501"), std::string::npos);
  // Parsing decodes the description once. Had it been unescaped earlier, the bare "<" before "10m"
  // would have made the reply unparsable.
  EXPECT_EQ(textos(nota, "TextoItem"), std::vector<std::string>{"Pintura & reparo < 10m"}) << nota;
  EXPECT_EQ(textos(nota, "ChaveValidacao"), std::vector<std::string>{"XYZ9"});
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeCecam, CancelsWithTheValidationKeyAndTheReasonOrItsDefault) {
  struct Caso {
    const char* caso;
    std::string extras, motivo;
  };
  // A reason of three spaces falls back to the default like a missing one, and a given reason
  // loses its outer spaces.
  const std::vector<Caso> casos = {
      {"sem motivo", kExtras, cecam::kMotivoPadrao},
      {"motivo em branco", kExtras + ";MotivoCancelamento=   ", cecam::kMotivoPadrao},
      {"motivo dado", kExtras + ";MotivoCancelamento= Emitida em duplicidade ", "Emitida em duplicidade"},
  };
  responder("ISSECancelaNFe", "cancelada.xml");
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    // The note key splits at "_" into number 501 and validation key AB12-CD345; the hyphen is part
    // of the key.
    const std::string resposta = proxy.CancelarNota("501_AB12-CD345", k.extras + ";Cabecalho=true");
    EXPECT_NE(resposta.find("<Cancelada>true</Cancelada>"), std::string::npos) << resposta;
    EXPECT_EQ(requisicoes().back().acao, "http://tempuri.org/CancelarNotaFiscalEletronica");
    const std::string corpo = mensagem(requisicoes().back().corpo, "ISSECancelaNFe");
    EXPECT_EQ(textos(corpo, "MotivoCancelamento"), std::vector<std::string>{k.motivo});
    EXPECT_EQ(textos(corpo, "NumeroNF"), std::vector<std::string>{"501"});
    EXPECT_EQ(textos(corpo, "ChaveValidacao"), std::vector<std::string>{"AB12-CD345"});
    EXPECT_EQ(textos(corpo, "Chave"), std::vector<std::string>{kSenha});
  }
  // Compares the last request of the loop, so the golden file holds the case with a given reason.
  // Reordering the cases changes what it has to contain.
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);

  responder("ISSECancelaNFe", "erro.xml");
  const std::string recusada = proxy.CancelarNota("501_AB12-CD345", kExtras + ";Cabecalho=true");
  // Unlike the send, a refused cancellation asked for with the header is not turned into "-1;":
  // the outcome and the city's message arrive in the header itself.
  EXPECT_NE(recusada.find("<Cancelada>false</Cancelada><Obs>Chave de acesso invalida</Obs>"), std::string::npos)
      << recusada;
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

// The robot's note key carries the validation key the cancellation needs.
TEST_F(NFSeCecam, TheConversionGivesTheNumberAndValidationKey) {
  // The converter is pointed at the NFS folder, so the city list is copied there. Without
  // overwrite_existing, copy_file throws when the target is already present.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // A separate object from the fixture's component: it shares no settings with it and has to be
  // given its scripts, city list and city.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTECECAM");
  const auto nota = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/emitida.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "501");
  // Number, "_" and validation key: exactly the form CancelarNota takes apart.
  EXPECT_EQ(nota->ChaveCancelamento(), "501_XYZ9");
  const auto erro = t.ConverterEnvioSincrono(nb::Fixture(kPasta, "retornos/erro.xml"));
  EXPECT_EQ(erro->Status(), 2);
  // The code and the text of the city's error are joined by " - ", and status 2 sets the failure
  // apart from the 0 of a note read well.
  EXPECT_EQ(erro->Motivo(), "12 - Chave de acesso invalida");
}

}  // namespace
