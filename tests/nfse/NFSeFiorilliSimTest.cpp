// The "Fiorilli" collection against the stand-in (its test data in tests/nfse/provedores/Fiorilli/):
// the login and password in every request and in no log; the lot's RPS and the lot signed on one
// parse whatever the RPS's prefixes, valid ABRASF 2.01 messages, the city's schema check, a CPF
// prestador's lot; the synchronous lot; the queries, the signed cancellation and the substitution
// with their values; signing disabled by the city; the received-notes query; the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkFiorilliCollection.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;
namespace fi = fb::nfse::fiorilli;

// Named: the test sources of one executable are compiled together.
namespace fiorillisim {

const char* const kSenha = "F1or&lli";
const std::string kSenhaTexto = "F1or&amp;lli";
const std::string kExtras = std::string("Login=12345678000190;Senha= ") + kSenha + " ";
const std::vector<std::string> kBrancos = {"SignatureValue", "DigestValue", "X509Certificate"};

// The ABRASF message of a request: the first element of the operation element in the SOAP body.
std::string mensagem(const std::string& requisicao) {
  const fb::xml::Document doc = fb::xml::Document::parse(requisicao);
  return doc.root().childElement("Body").childElements().front().childElements().front().xml();
}

std::string erroEsquema(const std::string& xml) {
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse/ABRASF/2.01/nfse v201.xsd");
}

class NFSeFiorilli : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Fiorilli"}, "TESTEFIORILLI");
  }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  std::string lote(const std::string& extras = "") {
    return proxy.GerarXMLPorTX2(nb::Fixture("Abrasf21", "tx2/dois-rps.tx2"), extras);
  }
  std::string assinar(const std::string& xml) { return executar("AssinarXML_ViaProxy", {{"XML", xml}, {"Extras", ""}}); }
  // Each RPS's signature and the lot's.
  void assinaturas(const std::string& xml, std::size_t esperadas) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "assinado.xml", xml, {"InfDeclaracaoPrestacaoServico", "LoteRps"}, &n),
              "");
    EXPECT_EQ(n, esperadas) << xml;
  }
};

// The lot, signed on one parse whether its RPS carry a prefix or the root a default namespace, goes
// with the credentials after it; the stand-in checks the 2.01 message and answers a protocol.
TEST_F(NFSeFiorilli, TheLotIsSignedWholeAndSentWithTheCredentials) {
  const std::string gerado = lote();
  // The same lot with its RPS under a prefix of the same namespace.
  std::string prefixado = fb::replaceAll(gerado, "<Rps>", "<n:Rps>");
  prefixado = fb::replaceAll(prefixado, "</Rps>", "</n:Rps>");
  prefixado = fb::replaceAll(prefixado, "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"",
                             "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\" "
                             "xmlns:n=\"http://www.abrasf.org.br/nfse.xsd\"");
  ASSERT_NE(prefixado.find("<n:Rps>"), std::string::npos) << gerado;
  for (const std::string& entrada : {gerado, prefixado}) {
    const std::string assinado = assinar(entrada);
    assinaturas(assinado, 3);
    EXPECT_EQ(erroEsquema(assinado), "");
  }

  const std::string assinado = assinar(gerado);
  const std::string protocolo = proxy.Enviar(assinado, kExtras);
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(erroEsquema(mensagem(r.corpo)), "");
  EXPECT_NE(r.corpo.find("<password>" + kSenhaTexto + "</password>"), std::string::npos);
  golden("requisicoes/enviar-lote.xml", r.corpo, kBrancos);
  EXPECT_EQ(arquivosPonteiro().size(), 2u) << "one pointer per RPS";
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

// An RPS the signer leaves without a signature (its Id matching none the signer is given) is a
// failure, never an unsigned RPS sent.
TEST_F(NFSeFiorilli, AnRpsLeftUnsignedIsAFailure) {
  std::string gerado = lote();
  // Two RPS under one Id: the signer signs the first it finds, the second keeps none.
  fb::engine::TqbkXPath doc;
  doc.LoadXML(gerado);
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"));
  for (fb::xml::Node n : doc.GetNodeList()) n.setAttribute("Id", "R1");
  EXPECT_FALSE(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { assinar(doc.GetXML()); }).empty());
}

// The city's schema check runs on "nfse v2 01.xsd" of its folder: a valid lot goes, a lot in error
// is refused before anything is sent.
TEST_F(NFSeFiorilli, TheCitysSchemaCheckRunsBeforeTheSend) {
  const fs::path pasta = fs::path(ResolverCaminho(c.GetDiretorioEsquemas())) / "TESTEFIORILLI";
  fs::create_directories(pasta);
  const fs::path origem = fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.01";
  fs::copy_file(origem / "nfse v201.xsd", pasta / fi::kEsquemaLote, fs::copy_options::overwrite_existing);
  fs::copy_file(origem / "xmldsig-core-schema20020212.xsd", pasta / "xmldsig-core-schema20020212.xsd",
                fs::copy_options::overwrite_existing);
  c.SetValidarEsquemaAntesEnvio(true);
  const std::string assinado = assinar(lote());
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(assinado, kExtras), "-1"));

  const std::size_t antes = requisicoes().size();
  const std::string invalido = fb::replaceAll(assinado, "<NumeroLote>", "<NumeroDoLote>");
  const std::string erro = capturar([&] { proxy.Enviar(fb::replaceAll(invalido, "</NumeroLote>", "</NumeroDoLote>"), kExtras); });
  EXPECT_TRUE(fb::startsWith(erro, "O arquivo contém 1 ou mais erros na validação de esquema ")) << erro;
  EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
}

// A CPF prestador's accepted lot keeps its protocol and its pointer files, keyed by the CPF.
TEST_F(NFSeFiorilli, ACpfPrestadorsLotKeepsItsProtocol) {
  std::string gerado = lote();
  gerado = fb::replaceAll(gerado, "<Prestador><CpfCnpj><Cnpj>" + c.GetCNPJ() + "</Cnpj>",
                          "<Prestador><CpfCnpj><Cpf>12345678909</Cpf>");
  ASSERT_NE(gerado.find("<Cpf>12345678909</Cpf>"), std::string::npos) << gerado;
  const std::string protocolo = proxy.Enviar(assinar(gerado), kExtras);
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const auto ponteiros = arquivosPonteiro();
  ASSERT_EQ(ponteiros.size(), 2u);
  EXPECT_NE(ponteiros.begin()->find("12345678909"), std::string::npos) << *ponteiros.begin();

  // Its notes print with their RPS, found through the pointer file in the request log.
  const std::string notas = proxy.ConsultarLote(protocolo, kExtras);
  ASSERT_NE(notas.find("<Cpf>12345678909</Cpf>"), std::string::npos) << notas;
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", ""}});
  EXPECT_NE(registro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << registro;
}

// The synchronous lot: generated under its own root, sent to its own service; each proxy refuses the
// other's lot before anything is sent.
TEST_F(NFSeFiorilli, TheSynchronousLotAndTheRefusedMixUps) {
  const std::string sincrono = assinar(lote("EnvioSincrono=true"));
  ASSERT_NE(sincrono.find("<EnviarLoteRpsSincronoEnvio"), std::string::npos) << sincrono;
  assinaturas(sincrono, 3);
  const std::string assincrono = assinar(lote());
  const std::size_t antes = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>([&] { proxy.Enviar(sincrono, kExtras); }),
            "XML de Envio de Lote RPS não corresponde ao Envio Assíncrono.");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>([&] { proxy.EnviarSincrono(assincrono, kExtras); }),
            "XML de Envio de Lote RPS não corresponde ao Envio Síncrono.");
  EXPECT_EQ(requisicoes().size(), antes);

  proxy.EnviarSincrono(sincrono, kExtras);
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_NE(r.caminho.find("recepcionarLoteRpsSincrono"), std::string::npos) << r.caminho;
  golden("requisicoes/enviar-lote-sincrono.xml", r.corpo, kBrancos);
}

// The queries: golden requests, valid 2.01 messages; the competence block only with both dates; the
// lot query's "E178" as a lot still being processed.
TEST_F(NFSeFiorilli, QueriesCarryTheCredentials) {
  proxy.ConsultarNFSePorRPS("7", "A1", "1", kExtras);
  EXPECT_EQ(erroEsquema(mensagem(requisicoes().back().corpo)), "");
  golden("requisicoes/consultar-nfse-por-rps.xml", requisicoes().back().corpo);

  struct Caso {
    const char* inicio;
    const char* fim;
    bool bloco;
  };
  for (const Caso& k : std::vector<Caso>{{"2026-11-01", "", false}, {"2026-11-01", "2026-11-30", true}}) {
    const std::string x = montar("ConsultarNFSe", {{"NumeroNFSe", ""},
                                                   {"CompetenciaDataInicial", k.inicio},
                                                   {"CompetenciaDataFinal", k.fim},
                                                   {"TomadorCPFCNPJ", "12345678909"},
                                                   {"TomadorIM", "77"},
                                                   {"Extras", kExtras}});
    EXPECT_EQ(x.find("<PeriodoCompetencia>") != std::string::npos, k.bloco) << x;
    EXPECT_NE(x.find("<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"), std::string::npos) << x;
    EXPECT_NE(x.find("<Pagina>1</Pagina>"), std::string::npos) << x;
  }
  proxy.ConsultarNota("15", kExtras);
  EXPECT_EQ(erroEsquema(mensagem(requisicoes().back().corpo)), "");
  golden("requisicoes/consultar-nfse.xml", requisicoes().back().corpo);

  for (const auto& [retorno, situacao] :
       std::vector<std::pair<std::string, std::string>>{{"lote-e178.xml", "2"}, {"lote-e10.xml", "3"}}) {
    cenario("[servico:ConsultarLoteRpsEnvio]\nmensagem=Fiorilli/" + retorno + "\n");
    const std::string r = proxy.ConsultarLote("P1", kExtras + ";Cabecalho=true");
    EXPECT_NE(r.find("<SituacaoLote>" + situacao + "</SituacaoLote>"), std::string::npos) << retorno << ": " << r;
  }
  EXPECT_EQ(erroEsquema(mensagem(requisicoes().back().corpo)), "");
  golden("requisicoes/consultar-lote.xml", requisicoes().back().corpo);
}

// The cancellation: signed on "C1", the code "0" as "2", the municipality from the parameter, the
// Extras or the city; a CPF in "Cpf.xml".
TEST_F(NFSeFiorilli, TheCancellationIsSignedWithItsValues) {
  proxy.CancelarNota("101_X", kExtras + ";CodigoCancelamento=1");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "CancelarNfseEnvio");
  const std::string pedido = mensagem(r.corpo);
  std::size_t n = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &n), "");
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(erroEsquema(pedido), "");
  golden("requisicoes/cancelar-nfse.xml", r.corpo, kBrancos);

  struct Caso {
    std::string codigo, ibge, extras, codigoEnviado, municipioEnviado;
  };
  const std::string cidadeIbge = c.ObterCodigoIBGE();
  const std::vector<Caso> casos = {
      {"0", "3550308", "", "2", "3550308"},
      {"1", "", ";CodigoMunicipio= 3304557 ", "1", "3304557"},
      {"", "", "", "", cidadeIbge},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE("[" + k.codigo + "]");
    const std::string x = montar("CancelarNFSe", {{"NumeroNFSe", "101"},
                                                  {"CodigoMunicipioIBGE", k.ibge},
                                                  {"CodigoCancelamento", k.codigo},
                                                  {"Extras", kExtras + k.extras}});
    // The signed order is serialised again: an empty element comes back self-closed.
    const std::string codigo = k.codigoEnviado.empty() ? std::string("<CodigoCancelamento/>")
                                                       : "<CodigoCancelamento>" + k.codigoEnviado + "</CodigoCancelamento>";
    EXPECT_NE(x.find(codigo), std::string::npos) << x;
    EXPECT_NE(x.find("<CodigoMunicipio>" + k.municipioEnviado + "</CodigoMunicipio>"), std::string::npos) << x;
  }
  c.SetCNPJ("12345678909");
  const std::string cpf = montar("CancelarNFSe", {{"NumeroNFSe", "101"}, {"Extras", kExtras}});
  EXPECT_NE(cpf.find("<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"), std::string::npos) << cpf;
}

// The substitution: its three signatures verify; a NumeroNfseSubstituida still in the RPS is cut;
// the Extras' number first; no RPS or two refused.
TEST_F(NFSeFiorilli, TheSubstitutionIsSignedThreeTimes) {
  const std::string assinado = assinar(lote());
  fb::engine::TqbkXPath doc;
  doc.LoadXML(assinado);
  ASSERT_TRUE(doc.SelectNode("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"));
  const std::string rps =
      "<Rps>" + doc.GetNode().xml() + "<NumeroNfseSubstituida>99</NumeroNfseSubstituida><Resto/></Rps>";

  executar("SubstituirNFSe", {{"XML", rps},
                              {"NumeroNFSe", "101"},
                              {"Extras", kExtras + ";NumeroNfseSubstituida=102"}});
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "SubstituirNfseEnvio");
  EXPECT_NE(r.corpo.find("<ws:substituirNfse>"), std::string::npos) << r.corpo;
  EXPECT_NE(r.corpo.find("<Numero>102</Numero>"), std::string::npos) << "the Extras' number";
  EXPECT_EQ(r.corpo.find("NumeroNfseSubstituida"), std::string::npos) << "cut from the RPS";
  EXPECT_EQ(r.corpo.find("<Resto"), std::string::npos);
  const std::string envio = mensagem(r.corpo);
  std::size_t n = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "substituicao.xml", envio,
                                         {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}, &n),
            "");
  EXPECT_EQ(n, 3u) << envio;
  EXPECT_EQ(erroEsquema(envio), "");
  golden("requisicoes/substituir-nfse.xml", r.corpo, kBrancos);

  const std::string semRps = MensagemDaExcecao<EqbkNFSeXmlInvalidoServico>(
      [&] { executar("SubstituirNFSe", {{"XML", "<Rps/>"}, {"NumeroNFSe", "101"}, {"Extras", kExtras}}); });
  EXPECT_EQ(semRps, "Não foi encontrado RPS no XML de substituição");
  const std::string dois = MensagemDaExcecao<EqbkNFSeXmlInvalidoServico>([&] {
    executar("SubstituirNFSe", {{"XML", "<Lista>" + doc.GetNode().xml() + doc.GetNode().xml() + "</Lista>"},
                                {"NumeroNFSe", "101"},
                                {"Extras", kExtras}});
  });
  EXPECT_EQ(dois, "Não é permitido mais de um RPS no XML de substituição");
}

// A city that disables signing sends its lot and cancellation unsigned; the substitution is signed.
TEST_F(NFSeFiorilli, DisabledSigningLeavesTheLotAndTheCancellationUnsigned) {
  cidade("TESTEFIORILLISEMASSINATURA");
  const std::string gerado = lote();
  EXPECT_EQ(assinar(gerado), gerado);
  proxy.Enviar(gerado, kExtras);
  EXPECT_EQ(requisicoes().back().corpo.find("Signature"), std::string::npos);
  proxy.CancelarNota("101", kExtras);
  EXPECT_EQ(requisicoes().back().corpo.find("Signature"), std::string::npos);
  fb::engine::TqbkXPath doc;
  doc.LoadXML(gerado);
  ASSERT_TRUE(doc.SelectNode("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"));
  executar("SubstituirNFSe", {{"XML", doc.GetNode().xml()}, {"NumeroNFSe", "101"}, {"Extras", kExtras}});
  std::size_t n = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "substituicao.xml", mensagem(requisicoes().back().corpo),
                                         {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}, &n),
            "");
  EXPECT_EQ(n, 3u);
}

// Credentials refused before anything is built, each with its operation's word.
TEST_F(NFSeFiorilli, CredentialsAreRequiredByEveryExchange) {
  const std::string assinado = assinar(lote());
  const std::size_t antes = requisicoes().size();
  const std::string exemplo = ": Login=12345678000190;Senha=1234";
  const std::vector<std::pair<std::string, std::function<void()>>> casos = {
      {"Envio", [&] { proxy.Enviar(assinado, "Login=1;Senha=   "); }},
      {"Consulta", [&] { proxy.ConsultarLote("P1", "Senha=1"); }},
      {"Consulta", [&] { proxy.ConsultarNota("1", ""); }},
      {"Cancelamento", [&] { proxy.CancelarNota("1", "Login=1"); }},
      {"Substituição",
       [&] { executar("SubstituirNFSe", {{"XML", assinado}, {"NumeroNFSe", "1"}, {"Extras", "Login=1;Senha="}}); }},
  };
  for (const auto& [palavra, executarCaso] : casos) {
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCollectionException>(executarCaso),
              "Parâmetros Extras para " + palavra + exemplo);
  }
  EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

// The received notes go to the stand-in's recording path with the credentials, and no log keeps
// the password.
TEST_F(NFSeFiorilli, TheReceivedNotesQueryCarriesTheCredentials) {
  const fs::path servidores = home / "nfseServidoresHom.ini";
  const std::string antes = fb::readFile(servidores);
  fb::writeFileAtomic(servidores, fb::replaceAll(antes, "[TESTEFIORILLI]\n",
                                                 "[TESTEFIORILLI]\nNFSeConsultarNfse=" + sim->baseUrl() +
                                                     "/nfse-tomadas/FIORILLI\n"));
  fb::writeFileAtomic(home / "nfseServidoresProd.ini", fb::readFile(servidores));
  proxy.ConsultarNotasTomadas("TESTEFIORILLI", "98765432000198", "", testpki::kCnpjEmpresa, "12345", "2026-11-01",
                              "2026-11-30", "1", kExtras);
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/FIORILLI");
  EXPECT_NE(r.back().corpo.find("<password>" + kSenhaTexto + "</password>"), std::string::npos) << r.back().corpo;
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

// The city's reply profile reads the lot query's "E178" as a lot still being processed, another
// code as an error.
TEST_F(NFSeFiorilli, TheProfileTakesE178AsALotStillProcessed) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEFIORILLI");
  const auto processando = t.ConverterConsultaLote(nb::Fixture("Fiorilli", "retornos/lote-e178.xml"));
  const auto erro = t.ConverterConsultaLote(nb::Fixture("Fiorilli", "retornos/lote-e10.xml"));
  EXPECT_NE(processando->Status(), erro->Status()) << processando->Motivo() << " / " << erro->Motivo();
  fs::remove(home / "NFS/Scripts/Fiorilli/conversao.ini");
  const auto semPerfil = t.ConverterConsultaLote(nb::Fixture("Fiorilli", "retornos/lote-e178.xml"));
  EXPECT_EQ(semPerfil->Status(), erro->Status()) << "without the profile E178 is an error";
}

TEST_F(NFSeFiorilli, TheUsualFailuresOfTheSend) {
  const std::string assinado = assinar(lote());
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, kExtras); }, envio);
}

}  // namespace fiorillisim
