// The "GINFES" collection against the stand-in (its test data in tests/nfse/provedores/GINFES/): the
// robot's road from TX2 to the signed lot, its send and pointer files; the six requests of each
// environment, signed whole and in their outer templates, checked by the schemas GINFES published; the
// lot query's header, the cancellation's answer and the refusals; the usual failures and no secret
// left behind; request values, e-mails and reserved characters, the print register and link; the CPF
// prestador of a GINFES mapping on every road; the canned replies through the provider's profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

// Used twice over: as the profile folder handed to iniciarProvedor and as the folder nb::Fixture
// reads the TX2 and the canned replies from, so both sides must keep the same name.
const char* const kPasta = "GINFES";
// The service namespace of each environment's servers file: the stand-in's for homologation, another
// one written for production. The SOAP action is the namespace followed by the operation.
const char* const kSoapURI = "https://nfse.ginfes.example/servico";
// Has to differ from the homologation namespace. The test of the six requests replaces this text
// with the other one before comparing golden files, and it could not tell which servers file was
// read if both held the same address.
const char* const kSoapURIProducao = "https://nfse.ginfes.example/producao";
using nfseprovedor::Parametros;

// The message a request carried: what its nfseDadosMsg holds, as an element or as text.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "nfseDadosMsg"); }

// The first complaint of the schemas GINFES published about a message (its signatures included).
std::string erroEsquema(const std::string& xml) {
  // An empty result means no complaint, which is what the callers compare with. The message is
  // parsed first, so the text passed in must be well-formed XML.
  return nfseprovedor::ErroPublicado(fb::xml::Document::parse(xml), {"nfse-provedores/GINFES/publicado"});
}

// The series "A1" and type "1" are fixed here and must agree with the RPS of the TX2 fixture. Only
// the number varies: RPS 1 and RPS 2 of one lot give two different file names.
std::string chavePonteiro(const std::string& rps) {
  return fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, rps, "A1", "1") + ".txt";
}

// The tests share the state the base class prepares: the component and its proxy, the home and tmp
// folders and the list of requests received. That list grows during a test, so tests take its size
// before acting and compare afterwards, rather than expecting absolute counts.
class NFSeGinfes : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTEGINFES");
    // Accents must survive, because the expected texts below contain them, such as "Manutenção"
    // and "São João".
    c.SetRemoverAcentos(false);
  }

  // The folder's TX2 lot through the proxy: generated, signed.
  std::string loteAssinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture(kPasta, "tx2/dois-rps.tx2"), ""), ""); }
};

// Follows one lot through each step in order: TX2 to XML, signing, sending, then the files left on
// disk. Each stage uses the exact text the previous one returned, so a failure early on makes the
// later complaints follow from it.
TEST_F(NFSeGinfes, TheTx2LotIsSignedWithoutAmpersandsSentAndPointedToRpsByRps) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n") << "the line break the TX2's \"|\" becomes";
  const std::string assinado = loteAssinado();
  std::size_t assinaturas = 0;
  // An empty text means no signature failed, but it does not say how many were found. The counter
  // filled through the last argument does: two InfRps and one LoteRps make 3.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
  EXPECT_EQ(erroEsquema(assinado), "");
  // "&" and "<" gone from the texts, the line break a line feed, the e-mail the bare address.
  EXPECT_EQ(assinado.find('&'), std::string::npos) << assinado;
  // Removing a reserved character does not close the gap around it, hence the two spaces after
  // "Manutenção". The quotes stay, since they are harmless inside element text.
  EXPECT_NE(assinado.find("<Discriminacao>Manutenção  reparo urgente\n\"mensal\" – São João</Discriminacao>"),
            std::string::npos)
      << assinado;
  EXPECT_NE(assinado.find("<Email>cliente@example.com</Email>"), std::string::npos);
  EXPECT_EQ(assinado.find("Cliente de Teste"), std::string::npos);

  const std::string protocolo = proxy.Enviar(assinado, "");
  // A failed send returns text starting with "-1" instead of a protocol. This is an ASSERT because
  // the lines below read the last request and the pointer files, which mean nothing after a failed
  // send.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(r.acao, std::string(kSoapURI) + "/RecepcionarLoteRps");
  EXPECT_EQ(nb::Normalizar(mensagem(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
  // Comparing whole sets also catches a surplus pointer file, for instance one written for the lot
  // itself, and not just a missing one.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{chavePonteiro("1"), chavePonteiro("2")}));
  const std::string log = c.GetUltimoLogEnvio();
  EXPECT_NE(log.find("_1_enviar_lote_rps_envio"), std::string::npos) << "named by the lot number: " << log;
  // A pointer file holds the path of the send log. RPS 2 leads to the same log as the lot it
  // travelled in, which is how an RPS number is later traced back to the XML that was sent.
  EXPECT_EQ(fb::trim(fb::readFile(fs::path(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual())) /
                                  chavePonteiro("2"))),
            log);
}

TEST_F(NFSeGinfes, ALotTheGinfesSchemaRefusesIsNotSent) {
  const std::string assinado = loteAssinado();
  // A word where the schema wants a number breaks the lot while leaving it well-formed, so the
  // refusal comes from validation and not from parsing. The ASSERT below stops the test if the
  // fixture no longer has a quantity of 2 and the replacement changes nothing.
  const std::string ruim = fb::replaceAll(assinado, ">2</QuantidadeRps>", ">dois</QuantidadeRps>");
  ASSERT_NE(ruim, assinado);
  c.SetValidarEsquemaAntesEnvio(true);
  const std::size_t recebidas = requisicoes().size();
  // The copy of the published lot schema the component ships, in the collection's folder.
  EXPECT_TRUE(fs::is_regular_file(home / "NFS/Esquemas/GINFES" / ginfes::kEsquemaLote));
  EXPECT_TRUE(fb::startsWith(MensagemDaExcecao<EqbkException>([&] { proxy.Enviar(ruim, ""); }),
                             "O arquivo contém 1 ou mais erros na validação de esquema:\r\n"));
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
  // The untouched lot goes through with the same check still on, which shows that the refusal
  // above was about the content and not about a schema that could not be loaded.
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(assinado, ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(requisicoes().size(), recebidas + 1);

  // A lot in the ABRASF 1.00 namespace is not the GINFES lot: refused before it is sent.
  const std::string abrasf = fb::replaceAll(fb::replaceAll(assinado, ginfes::kNamespaceLote, "http:/www.abrasf.org.br/nfse.xsd"),
                                            "http://www.ginfes.com.br/tipos_v03.xsd", "http:/www.abrasf.org.br/nfse.xsd");
  // Element names and values are unchanged here and just the two namespaces differ, so this
  // refusal depends on the namespace alone. The request count stays at recebidas + 1, the one
  // being the good lot sent above.
  EXPECT_TRUE(fb::startsWith(MensagemDaExcecao<EqbkException>([&] { proxy.Enviar(abrasf, ""); }),
                             "O arquivo contém 1 ou mais erros na validação de esquema:\r\n"));
  EXPECT_EQ(requisicoes().size(), recebidas + 1) << "nothing sent";

  // Unchecked here, the city's own check refuses it.
  c.SetValidarEsquemaAntesEnvio(false);
  const std::string recusa = proxy.Enviar(ruim, "");
  // The refusal is returned, not thrown: "-1;" followed by the path of the reply log. The code S01
  // in the reply itself shows that the schema check on the service side made the refusal.
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_THAT(CodigosDeRetorno(requisicoes().back().resposta), testing::Contains("S01"))
      << requisicoes().back().resposta;
}

// Runs the same table of six operations in both environments. For each one it checks the SOAP
// action, the message root, the signatures, the published schema and the complete body against a
// golden file.
TEST_F(NFSeGinfes, EachRequestIsSignedWholeInTheOuterTemplateOfItsEnvironment) {
  struct Caso {
    const char* nome;  // golden file under requisicoes/
    const char* acao;  // the city's SOAP action
    const char* raiz;  // the message's root
    std::function<void()> executar;
  };
  // Shared by reference with the lambdas below: the first case fills it and the two lot queries
  // read it. The order of the table therefore matters, since a query placed before the send would
  // go out with an empty protocol, or with the previous environment's.
  std::string protocolo;
  const std::vector<Caso> casos = {
      // Production sends the lot again: the city refuses its RPS later, but still gives a protocol.
      {"enviar-lote", "RecepcionarLoteRps", "EnviarLoteRpsEnvio", [&] { protocolo = proxy.Enviar(loteAssinado(), ""); }},
      {"consultar-situacao-lote", "ConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRpsEnvio",
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-lote", "ConsultarLoteRps", "ConsultarLoteRpsEnvio", [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"consultar-nfse-por-rps", "ConsultarNfsePorRps", "ConsultarNfseRpsEnvio",
       [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      {"consultar-nfse", "ConsultarNfse", "ConsultarNfseEnvio", [&] { proxy.ConsultarNota("1", ""); }},
      // The version 2 cancellation: prestador and number, signed whole.
      {"cancelar-nfse", "CancelarNfse", "CancelarNfseEnvio", [&] { proxy.CancelarNota("1", ""); }},
  };
  cenario("[servico:CancelarNfseEnvio]\nmensagem=GINFES/cancelamento-sucesso.xml\n");
  // Just the production file is changed. A request that still took its namespace from the
  // homologation file would then fail the SOAP action check in the second pass.
  chaveServidores(akProducao, "TESTEGINFES", "SoapURI", kSoapURIProducao);
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    // Must come after both the change of environment and the edit of the servers file, so that the
    // settings in use are those of the environment under test.
    c.CarregarConfiguracoesCidade();
    const bool homologacao = ambiente == akHomologacao;
    const std::string soapURI = homologacao ? kSoapURI : kSoapURIProducao;
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + (homologacao ? " (homologação)" : " (produção)"));
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      // Exactly one request per operation. It is an ASSERT because, if nothing had been sent,
      // rs.back() would be the previous case's request and the checks below would judge the wrong
      // message.
      ASSERT_EQ(rs.size(), antes + 1);
      const authsim::NfseRequisicao& r = rs.back();
      EXPECT_EQ(r.acao, soapURI + "/" + k.acao);
      EXPECT_EQ(r.raiz, k.raiz);
      const std::string m = mensagem(r.corpo);
      std::size_t assinaturas = 0;
      EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, {"InfRps", "LoteRps"}, &assinaturas), "");
      // The lot carries 3 signatures, two RPS and the lot. The other five messages carry 1, over
      // the message as a whole. The root is wrapped in std::string so that the contents are
      // compared and not the pointers.
      EXPECT_EQ(assinaturas, k.raiz == std::string("EnviarLoteRpsEnvio") ? 3u : 1u);
      EXPECT_EQ(erroEsquema(m), "");
      EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
          << "the stand-in's schema check: " << r.resposta;
      // One golden file: production differs only in the service namespace, its servers file's.
      valores["PROTOCOLO"] = protocolo;
      // Checked on the body as sent, before the production namespace is replaced for the golden
      // comparison. After that replacement a wrong namespace of the other environment would go
      // unnoticed.
      EXPECT_NE(r.corpo.find(" xmlns=\"" + soapURI + "\"><nfseCabecMsg>"), std::string::npos) << r.corpo;
      golden("requisicoes/" + std::string(k.nome) + ".xml", fb::replaceAll(r.corpo, kSoapURIProducao, kSoapURI));
    }
  }
}

// The lot is generated and signed before the servers file is touched, so the complaint can come
// only from the sending commands. One send, one query and one cancellation stand for the three
// kinds of command.
TEST_F(NFSeGinfes, ACityWhoseServersFileNamesNoServiceNamespaceIsToldSoBeforeAnythingIsSent) {
  // Nothing published gives GINFES's service namespace: only the city's servers file may name it.
  const std::string lote = loteAssinado();
  for (const std::string& valor : {std::string(), std::string(" ")}) {
    // The two passes build on each other. The first leaves the city without a value, and the
    // second writes a value of one space straight under the section header. A blank value has to
    // count as a missing one.
    if (valor.empty()) chaveServidores(akHomologacao, "TESTEGINFES", "SoapURI", "");
    else nfsetest::gravar(home / "nfseServidoresHom.ini",
                          fb::replaceAll(fb::readFile(home / "nfseServidoresHom.ini"), "[TESTEGINFES]\n",
                                         "[TESTEGINFES]\nSoapURI=" + valor + "\n"));
    c.CarregarConfiguracoesCidade();
    SCOPED_TRACE("SoapURI \"" + valor + "\"");
    const std::size_t antes = requisicoes().size();
    for (const auto& [alias, parametros] : std::vector<std::pair<std::string, Parametros>>{
             {"EnviarLoteRPS", {{"XML", lote}}},
             {"ConsultarLoteRPS", {{"Protocolo", "1"}}},
             {"CancelarNFSe", {{"NumeroNFSe", "1"}}}}) {
      EXPECT_EQ(capturar([&] { executar(alias, parametros); }), kMensagemSoapURICidade) << alias;
    }
    // The message alone would not prove that the check comes first, since a command could send and
    // then complain. The unchanged count rules that out.
    EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
  }
}

// The header is derived from what the reply holds. The files lote-a02.xml and lote-e10.xml both
// give TipoRetorno ListaErros, but the first gives SituacaoLote 2 and the second 3, so the message
// code decides and not the mere presence of errors. Notes give 4 and an empty reply gives 1.
TEST_F(NFSeGinfes, TheLotQueryHeaderTellsA02AsALotStillInProcessing) {
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"lote-notas.xml", "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"},
      {"lote-a02.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"lote-vazio.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[servico:ConsultarLoteRpsEnvio]\nmensagem=GINFES/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
    // The header is added in front of the reply, which keeps its own namespace prefix inside
    // ConsultaLote. Callers that parse the reply with its prefixes depend on that.
    EXPECT_NE(r.find("<ConsultaLote><ns3:ConsultarLoteRpsResposta"), std::string::npos) << r;
  }
  // The reply's e-mail reduced to the address; its "&" written once escaped.
  cenario("[servico:ConsultarLoteRpsEnvio]\nmensagem=GINFES/lote-notas.xml\n");
  const std::string r = proxy.ConsultarLote("123456", "");
  EXPECT_NE(r.find("<ns4:Email>cliente@example.com</ns4:Email>"), std::string::npos) << r;
  EXPECT_NE(r.find("<ns4:CodigoVerificacao>AB&amp;C101</ns4:CodigoVerificacao>"), std::string::npos) << r;
}

// Cancelada has three outcomes, not two: a reply that settles nothing gives "undefined", which
// callers must not read as a refusal. Obs carries the city's reason, with its "&" still escaped so
// that the header remains valid XML.
TEST_F(NFSeGinfes, TheCancellationIsAnsweredBySucesso) {
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"cancelamento-sucesso.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
      {"cancelamento-recusado.xml",
       "<Cancelada>false</Cancelada><Obs>Esta NFS-e já está cancelada &amp; não pode ser cancelada de novo</Obs>"},
      {"cancelamento-indefinido.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[servico:CancelarNfseEnvio]\nmensagem=GINFES/") + k.retorno + "\n");
    // The part from the underscore on is dropped: "77_qualquer" goes to the city as 77, and the
    // log file is named with 77 too.
    const std::string r = proxy.CancelarNota("77_qualquer", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
    EXPECT_NE(mensagem(requisicoes().back().corpo).find("<NumeroNfse>77</NumeroNfse>"), std::string::npos);
    EXPECT_NE(c.GetUltimoLogEnvio().find("_77_cancelar_nfse_envio"), std::string::npos) << c.GetUltimoLogEnvio();
  }
}

TEST_F(NFSeGinfes, NoSynchronousSendAndNoQueryWithoutAMunicipalRegistration) {
  const std::size_t recebidas = requisicoes().size();
  const unsigned long long logs = c.GetLogsGravados();
  // Runs while the municipal registration is still set, so the lot can be generated and signed and
  // the refusal concerns the synchronous send itself. Clearing the registration has to come after
  // this.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono(loteAssinado(), ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");

  c.SetInscricaoMunicipal("");
  const std::string recusa = "Para essa operação é obrigatório informar a Inscrição Municipal.";
  const std::vector<std::pair<std::string, Parametros>> comandos = {
      {"ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}},
      {"ConsultarLoteRPS", {{"Protocolo", "1"}}},
      {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}},
      {"ConsultarNFSe", {{"NumeroNFSe", "1"}}},
      {"CancelarNFSe", {{"NumeroNFSe", "1"}}},
  };
  for (const auto& [alias, parametros] : comandos) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { executar(alias, parametros); }), recusa);
  }
  // A missing parameter is told first.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { executar("ConsultarLoteRPS", {{"Protocolo", ""}}); }),
            "Parâmetro \"PROTOCOLO\" não possui valor");
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
  // The log counter complements the request count: it would reveal a command that wrote its
  // request log and was refused only afterwards.
  EXPECT_EQ(c.GetLogsGravados(), logs) << "no request log";
}

// Passes the send, the four queries and the cancellation through the shared failure scenarios. The
// send needs its own expectation for a SOAP fault, because it returns text there. The others keep
// the default expectations.
TEST_F(NFSeGinfes, TheUsualFailuresOfEachSendingCommandAndNoSecretLeftBehind) {
  // The send answers a SOAP fault with "-1;" and its reply log, as the base's send does.
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  // Built once, outside the lambda, so that the scenarios exercise the send alone and not the
  // generation and signing of the lot.
  const std::string lote = loteAssinado();
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);

  const std::vector<std::pair<std::string, std::function<std::string()>>> consultas = {
      {"ConsultarSituacaoLoteRPS", [&] { return executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "9"}}); }},
      {"ConsultarLoteRPS", [&] { return proxy.ConsultarLote("9", ""); }},
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"ConsultarNFSe", [&] { return proxy.ConsultarNota("1", ""); }},
  };
  for (const auto& [alias, executarConsulta] : consultas) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarConsulta, o);
  }
  nfseprovedor::OpcoesCenarios cancelamento;
  cancelamento.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("1", ""); }, cancelamento);

  // A run with the certificate read from its file and password.
  c.SetCaminhoCertificado(testpki::sharedPki().empresaP12().string());
  c.SetSenhaCertificado(testpki::kSenhaEmpresa);
  // Emptying the certificate text leaves the file and its password as the source for the
  // signatures that follow, so the password is really used before the search for secrets.
  c.GetCertStrings().SetText("");
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(loteAssinado(), ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  proxy.ConsultarNota("1", "");
  // Has to be last: it looks for the password in what the runs left behind, so anything executed
  // after it would go unchecked.
  SemSegredos({testpki::kSenhaEmpresa}, {});
}

TEST_F(NFSeGinfes, RequestValuesFromTheCityAndTheParameters) {
  struct Caso {
    const char* nome;
    std::string cidade, cnpj, alias;
    Parametros parametros;
    std::string espera;  // in the request; empty: absent
    std::string ausente;
  };
  // The "CPF" prefix depends on both the city and the length: 12345678901 becomes CPF12345678901
  // in FORTALEZA and stays bare in TESTEGINFES. Dates in the three accepted formats come out as
  // YYYY-MM-DD, so 05-01-2024 is 5 January. With one of the two dates empty, the whole
  // PeriodoEmissao is left out.
  const std::vector<Caso> casos = {
      {"11 dígitos em FORTALEZA", "FORTALEZA", "12345678901", "ConsultarLoteRPS", {{"Protocolo", "5"}},
       "<tipos:Cnpj>CPF12345678901</tipos:Cnpj>", ""},
      {"11 dígitos no cancelamento", "FORTALEZA", "12345678901", "CancelarNFSe", {{"NumeroNFSe", "5"}},
       "<tipos:Cnpj>CPF12345678901</tipos:Cnpj>", ""},
      {"11 dígitos em outra cidade", "TESTEGINFES", "12345678901", "ConsultarLoteRPS", {{"Protocolo", "5"}},
       "<tipos:Cnpj>12345678901</tipos:Cnpj>", ""},
      {"DD-MM-YYYY e YYYY-MM-DD", "TESTEGINFES", testpki::kCnpjEmpresa, "ConsultarNFSe",
       {{"DataInicial", "05-01-2024"}, {"DataFinal", "2024-01-31"}},
       "<PeriodoEmissao><DataInicial>2024-01-05</DataInicial><DataFinal>2024-01-31</DataFinal></PeriodoEmissao>", ""},
      {"DD/MM/YYYY", "TESTEGINFES", testpki::kCnpjEmpresa, "ConsultarNFSe",
       {{"DataInicial", "15/01/2024"}, {"DataFinal", "31/01/2024"}},
       "<DataInicial>2024-01-15</DataInicial><DataFinal>2024-01-31</DataFinal>", ""},
      {"uma data só", "TESTEGINFES", testpki::kCnpjEmpresa, "ConsultarNFSe",
       {{"DataInicial", "15/01/2024"}, {"DataFinal", ""}}, "<ConsultarNfseEnvio", "PeriodoEmissao"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    c.SetCidade(k.cidade);
    c.SetCNPJ(k.cnpj);
    const std::string m = mensagem(montar(k.alias, k.parametros));
    EXPECT_NE(m.find(k.espera), std::string::npos) << m;
    // The guard is needed because searching for an empty text succeeds at position 0, so a case
    // with nothing to forbid would fail.
    if (!k.ausente.empty()) {
      EXPECT_EQ(m.find(k.ausente), std::string::npos) << m;
    }
  }
  c.SetCidade("TESTEGINFES");
  // Month 13 makes the date invalid. The message shows 31/13/2024 although 31-13-2024 was given,
  // because the dashes have become slashes by the time the date is checked.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(
                [&] { montar("ConsultarNFSe", {{"DataInicial", "31-13-2024"}, {"DataFinal", "2024-01-31"}}); }),
            "Data especificada não pertence a nenhum formato conhecido. Formato da data: 31/13/2024 está inválida. "
            "Formatos aceitos \"YYYY-MM-DD\", \"DD/MM/YYYY\" ou \"DD-MM-YYYY\".");
}

// Uses plain TEST without the fixture, as both functions take a string and return one and need no
// component, folder or service.
TEST(NFSeGinfesTextos, EmailsBecomeTheBareAddressAndTheLotLosesItsReservedCharacters) {
  using ginfes::AjustarEmailsGinfes;
  // The address is found whether the angle brackets were escaped once or twice, and with or
  // without a prefix on Email. Other elements keep their brackets, an address that is already bare
  // stays as it is, and text that does not parse as XML comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> emails = {
      {"<a><Email>Fulano &lt;fulano@x.com&gt;</Email></a>", "<a><Email>fulano@x.com</Email></a>"},
      {"<a><b:Email xmlns:b=\"urn:b\">Fulano &amp;lt;fulano@x.com&amp;gt;</b:Email></a>",
       "<a><b:Email xmlns:b=\"urn:b\">fulano@x.com</b:Email></a>"},
      {"<a><Email>fulano@x.com</Email><Outro>Fulano &lt;x&gt;</Outro></a>",
       "<a><Email>fulano@x.com</Email><Outro>Fulano &lt;x&gt;</Outro></a>"},
      {"não é XML: <Email>Fulano <f@x.com></Email>", "não é XML: <Email>Fulano <f@x.com></Email>"},
  };
  for (const auto& [entrada, esperado] : emails) EXPECT_EQ(AjustarEmailsGinfes(entrada), esperado) << entrada;

  // Entities go from attributes and from text, and the bare "&" goes from CDATA. The quotes typed
  // literally and the line feed stay. Thus "x&amp;y&quot;z" becomes "xyz", and "a &amp; b" keeps
  // both its spaces.
  EXPECT_EQ(ginfes::RemoverCaracteresReservadosGinfes(
                "<a Id=\"x&amp;y&quot;z\"><b>a &amp; b, a&lt;b, c&gt;d, \"aspas\"\nlinha&#13;</b><![CDATA[e&f]]></a>"),
            "<a Id=\"xyz\"><b>a  b, ab, cd, \"aspas\"\nlinha</b><![CDATA[ef]]></a>");
}

// The lot is sent first because the records pair each NFS-e with an RPS, while RpsLogEnvio is
// passed empty: the caller names no send log for the print register to take the RPS from.
TEST_F(NFSeGinfes, AnNs4ReplyPrintsOneRecordPerNfseWithItsRps) {
  ASSERT_FALSE(fb::startsWith(proxy.Enviar(loteAssinado(), ""), "-1"));
  cenario("[servico:ConsultarNfseEnvio]\nmensagem=GINFES/nfse-ns4.xml\n");
  const std::string notas = proxy.ConsultarNota("101", "");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", ""}});
  fb::engine::TqbkXPath doc;
  doc.LoadXML(registro);
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"Registro\"]")) << registro;
  ASSERT_EQ(doc.GetNodeList().size(), 2u) << registro;
  // XPath positions start at 1. NFS-e 101 must sit with RPS 1 and 102 with RPS 2, so records that
  // are present but paired crosswise fail. The parentheses in the expression number the records
  // over the whole document; without them the index would count within each parent.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    std::string rps, nfse;
    LerValorXPath(registro,
                  fb::formatMessage("(//*[local-name()=\"Registro\"])[%d]/*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/"
                                    "*[local-name()=\"Numero\"]",
                                    i),
                  rps);
    LerValorXPath(registro,
                  fb::formatMessage("(//*[local-name()=\"Registro\"])[%d]/*[local-name()=\"Nfse\"]//*[local-name()=\"InfNfse\"]/"
                                    "*[local-name()=\"Numero\"]",
                                    i),
                  nfse);
    EXPECT_EQ(rps, std::to_string(i)) << registro;
    EXPECT_EQ(nfse, std::to_string(100 + i)) << registro;
  }
}

TEST_F(NFSeGinfes, ThePrintLinkJoinsTheCitysAddressAndTheEncodedValues) {
  const std::string nfse = nb::Fixture(kPasta, "retornos/nfse-ns4.xml");
  // The values are URL-encoded one by one: the verification code AB&C101 becomes AB%26C101. Left
  // bare, its "&" would start a new parameter and cut the code short.
  const std::string valores1 = "&cdVerificacao=AB%26C101&numNota=101&cnpjPrestador=11222333000181";
  // The test city's LinkImpressao (cidade.ini).
  const std::string link = "https://nfse.ginfes.example/report/consultarNota?__report=nfs_ver4";
  struct Caso {
    const char* nome;
    std::string xml, link;
  } casos[] = {
      {"XML", nfse, link + valores1},
      {"escapado", "<return>" + TqbkCustomNFSe::EscaparXml(nfse) + "</return>", link + valores1},
      {"CDATA", "<return><![CDATA[" + nfse + "]]></return>", link + valores1},
      {"não XML",
       "<ns4:Numero>7</ns4:Numero><ns4:CodigoVerificacao>X Y</ns4:CodigoVerificacao><ns4:Cnpj>1</ns4:Cnpj><quebrado>",
       link + "&cdVerificacao=X+Y&numNota=7&cnpjPrestador=1"},
  };
  // The same reply plain, escaped inside an element or in CDATA must give the same link. The last
  // case is not well-formed, yet its values are still found, and the space in "X Y" is encoded as
  // "+".
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), k.link);
  }
  // With the CNPJ emptied throughout the reply, one of the three values is missing. The command
  // then raises an error instead of returning a link with a hole in it.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] {
              executar("ObterLinkImpressaoNfse", {{"XML", fb::replaceAll(nfse, "11222333000181", "")}});
            }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  // Another address as it is, a "%" of its own kept.
  std::string semLink = cidades.locais;
  const std::string linhaLink = "LinkImpressao=" + link + "\n";
  // The line has to match the cities file exactly. Otherwise the removal below would do nothing
  // and the old address would still answer for the new one.
  ASSERT_NE(semLink.find(linhaLink), std::string::npos);
  semLink = fb::replaceAll(semLink, linhaLink, "");
  nfsetest::gravar(home / "nfseLocais.ini",
                   fb::replaceAll(semLink, "[TESTEGINFES]\n", "[TESTEGINFES]\nLinkImpressao=https://nfse.exemplo/ver?a=100%&b=%s\n"));
  c.CarregarConfiguracoesCidade();
  // The "%s" and the lone "%" come back untouched, which requires the address to be joined as
  // plain text and never used as a format string.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nfse}}), "https://nfse.exemplo/ver?a=100%&b=%s" + valores1);
  // Nothing published gives the viewer's host: a city without one (or with a blank one) is told so.
  for (const std::string& linha : {std::string(), std::string("LinkImpressao= \n")}) {
    // Each pass writes the file afresh from semLink, so the blank line of the second pass does not
    // pile up on the first.
    nfsetest::gravar(home / "nfseLocais.ini", fb::replaceAll(semLink, "[TESTEGINFES]\n", "[TESTEGINFES]\n" + linha));
    c.CarregarConfiguracoesCidade();
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { executar("ObterLinkImpressaoNfse", {{"XML", nfse}}); }),
              kMensagemLinkImpressaoCidade)
        << linha;
  }
}

TEST_F(NFSeGinfes, TheCpfPrestadorOfAGinfesMappingGoesToItsCnpjOnEveryRoad) {
  // A GINFES mapping names the lot's document "Cpf" and "Cnpj" and the RPS's "CpfPrestador": the
  // 2.02 mapping so renamed, in the collection's folder.
  const fs::path pasta = home / "NFS/Esquemas/GINFES";
  fs::create_directories(pasta);
  // Called without options, copy_file throws if the target exists, so none of the copied schemas
  // may share a name with one already in the GINFES folder.
  for (const auto& e : fs::directory_iterator(home / "NFS/Esquemas/ABRASF22"))
    if (e.path().extension() == ".xsd") fs::copy_file(e.path(), pasta / e.path().filename());
  nfsetest::gravar(pasta / "Mapping.txt",
                   fb::replaceAll(fb::replaceAll(fb::readFile(home / "NFS/Esquemas/ABRASF22/Mapping.txt"), "CpfRemetente=",
                                                 "Cpf="),
                                  "CnpjRemetente=", "Cnpj="));
  // Index 1 must remain the 2.02 layout, since the TX2 built from it is read through the 2.02
  // mapping prepared above.
  const nfse58::Leiaute& v202 = nfse58::Leiautes()[1];
  struct Caso {
    const char* nome;
    std::string cpfLote, lote;  // the lot's document in the TX2, and as the lot writes it
  } casos[] = {
      {"lote de um CPF", "Cpf=11122233344\n", "<Cnpj>CPF11122233344</Cnpj>"},
      {"lote de um CNPJ", "Cnpj=12345678000195\n", "<Cnpj>12345678000195</Cnpj>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    std::string tx2 = fb::replaceAll(nfse58::Tx2Lote(v202, 2), "CnpjRemetente=12345678000195\n", k.cpfLote);
    // Each search text ends with its line break, so a whole line is exchanged. The prestador of
    // both RPS becomes a CPF, while the lot's own document changes with the case. The two are thus
    // shown to be independent.
    tx2 = fb::replaceAll(tx2, "CnpjPrestador=12345678000195\n", "CpfPrestador=55566677788\n");
    const std::string prestador = "<Prestador><CpfCnpj><Cnpj>CPF55566677788</Cnpj></CpfCnpj>";
    // The provider's own generation (the RPS list) and the proxy's (the whole lot, through the
    // document dataset facade).
    const std::string lista = executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2}});
    // One match per RPS, two in all. The eleven digits go into Cnpj with the prefix, 55566677788
    // as CPF55566677788, whichever document the lot itself has.
    EXPECT_EQ(fb::engine::CountOccurrences(prestador, lista), 2) << lista;
    const std::string lote = proxy.GerarXMLPorTX2(tx2, "");
    EXPECT_EQ(fb::engine::CountOccurrences(prestador, lote), 2) << lote;
    EXPECT_NE(lote.find("<NumeroLote>1</NumeroLote><CpfCnpj>" + k.lote), std::string::npos) << lote;
  }

  // The robot's road: its TX2 converted for the city, the robot's document columns written as the
  // GINFES mapping names them.
  nfsetest::gravar(home / "NFS/Scripts/TESTEGINFES/conversao.ini",
                   "[Perfil]\nDescricao=Teste\n[TX2]\nCpfCnpjRemetente=documento:Cpf,Cnpj\n"
                   "CamposLote=IdLote,Versao,NumeroLote,Cpf,Cnpj,InscricaoMunicipalRemetente,QuantidadeRps\n");
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEGINFES");
  t.SetComponente(&c);
  auto linha = nfsetest::LinhaDemoNFSe("2.02", 1, "9999941");
  // Given with punctuation on purpose: the expected text is CPF11122233344, so the conversion must
  // reduce it to digits before prefixing it. The prestador's document below is given as bare
  // digits.
  linha["TS_CpfCnpjRemetente"] = "111.222.333-44";
  linha["TS_CpfCnpjPrestador"] = "55566677788";
  const fs::path arquivo = home / "robo.tx2";
  fb::writeFileAtomic(arquivo, nfsetest::PreencherModeloTx2(linha));
  const std::string robo = t.ConverterTx2(arquivo.string(), 0);
  EXPECT_NE(robo.find("<CpfCnpj><Cnpj>CPF11122233344</Cnpj></CpfCnpj>"), std::string::npos) << robo;
  EXPECT_EQ(fb::engine::CountOccurrences("<Prestador><CpfCnpj><Cnpj>CPF55566677788</Cnpj></CpfCnpj>", robo), 1) << robo;
}

// Reads the replies straight from the fixtures and passes them to the converters, without any
// request. The lines gather in one text compared with a single golden file, so the order of the
// calls is part of what is expected.
TEST_F(NFSeGinfes, TheCannedRepliesThroughTheProvidersProfile) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEGINFES");
  std::string resultado;
  auto linha = [&](const std::string& nome, const IqbkRetCustom& r, const std::string& resto) {
    resultado += nome + ": Status=" + std::to_string(r.Status()) + " Motivo=" + r.Motivo() + resto + "\n";
  };
  // Writes the count first and then one bracket per note, so an empty reply still leaves a visible
  // "Notas=0" in the golden text.
  auto notas = [](const IqbkRetConsultaLoteNFSe& r) {
    std::string s = " Notas=" + std::to_string(r.Notas()->Count());
    for (int i = 0; i < r.Notas()->Count(); ++i) {
      const auto n = r.Notas()->Item(i);
      s += " [" + n->NumeroNFSe() + " RPS " + n->NumeroRPS() + " " + n->CodigoVerificacao() + " chave " +
           n->ChaveCancelamento() + "]";
    }
    return s;
  };
  for (const char* nome : {"lote-notas.xml", "lote-a02.xml", "lote-e10.xml", "lote-vazio.xml"}) {
    const auto r = t.ConverterConsultaLote(nb::Fixture(kPasta, std::string("retornos/") + nome));
    linha(nome, *r, notas(*r));
  }
  {
    const auto r = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/nfse-ns4.xml"));
    linha("nfse-ns4.xml", *r, " NumeroNFSe=" + r->NumeroNFSe() + " NumeroRPS=" + r->NumeroRPS());
  }
  for (const char* nome : {"cancelamento-sucesso.xml", "cancelamento-recusado.xml", "cancelamento-indefinido.xml"}) {
    const auto r = t.ConverterCancelamento(nb::Fixture(kPasta, std::string("retornos/") + nome));
    linha(nome, *r, " DataCancelamento=" + r->DataCancelamento());
  }
  golden("respostas/conversoes.txt", resultado);
}

// The query is repeated for each reply of the shared set, served under the section named in the
// last argument. That name must match the root of the request the lambda sends, or the prepared
// replies would not be used.
TEST_F(NFSeGinfes, ALotQueryReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  RecusaRespostasHostis([&] { return proxy.ConsultarLote("123456", ""); }, RespostasXmlHostis(),
                        "servico:ConsultarLoteRpsEnvio");
}

// Differs from the test above in the replies: these have a root element other than the expected
// one, and the error must name the root that came.
TEST_F(NFSeGinfes, ALotQueryReplyOfAnotherRootIsACommunicationFailureNamingIt) {
  RecusaRespostasHostis([&] { return proxy.ConsultarLote("123456", ""); }, RespostasDeOutraRaiz(),
                        "servico:ConsultarLoteRpsEnvio");
}

}  // namespace
