// The "Blumenau" collection against the stand-in over TLS (tests/nfse/provedores/Blumenau/): its
// aliases and refusals; one RPS generated, given its root declarations (plain or prefixed),
// signed alone and issued synchronously, with its pointer file and its register; the query by RPS
// and the signed cancellation, each in its operation of the city's published service description;
// the failures every service shows; the edge cases of the builders, the signer, the generation and
// the reply treatment.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkDSF20Collection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/PublishedSchemas.h"
#include "tools/authority-sim/PublishedServices.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> apelidosListados(const std::string& pasta) { return nfsebase::ApelidosListados(nfsebase::Pasta(pasta)); }

// The message of a SOAP request: the first element inside the body, with the element wrapping it
// when that is an operation element of the service namespace.
std::string mensagemDoCorpo(const std::string& corpo, const std::string& raiz) {
  const auto doc = fb::xml::Document::parse(corpo);
  fb::xml::XPath xp(doc);
  // Takes the first match in document order by local name, so the envelope's prefixes do not
  // matter. If the message is absent the result is empty, and the callers' searches for content
  // then fail.
  const fb::xml::Node no = xp.selectFirst("//*[local-name()=\"" + raiz + "\"]");
  return no ? no.xml() : std::string();
}

// By the schema DSF20's 2.03 cities published, which declares its messages in no namespace.
std::string erroEsquemaDSF20(const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores/DSF20/2.03/nfse.xsd");
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

std::string erroEsquema202(const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd");
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

// The faults of a request's SOAP body by the service description Blumenau published (the
// repaired copy the stand-in compiles): the operation, its parameter in the service's namespace
// and the message's content; empty when the city reads it.
std::string erroEnvelope(const authsim::NfseRequisicao& r) {
  // The SOAP action goes in together with the body, because the operation is judged by both. Just
  // the first fault is returned, which is enough for a comparison with the empty string.
  const auto v = authsim::checkEnvelope(
      {authsim::PublishedService::load(nfseprovedor::Publicados().file("nfse-provedores/Blumenau/wsdl/PBlumenauSC.wsdl"))},
      r.corpo, r.acao);
  return v.errors.empty() ? std::string() : v.errors.front();
}

// The actions of the service description Blumenau published.
const std::string kAcaoBlumenau = "http://www.sistema.com.br/Sistema.Ws.Nfse/INfseService/";

// Shared by the Blumenau and DSF20 tests. SetUp registers the collections and nothing more; each
// test then calls iniciar with its own city, which lets the parameterised test pick the city from
// its case. No command can run before that call.
class NFSeBlumenauSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  // DSF20 takes the canned replies of the Blumenau folder.
  void iniciar(const std::string& cidade, const std::string& pasta = "Blumenau") {
    // The folder list starts with the collection's own. DSF20 has Blumenau in between, which is
    // how scenarios naming Blumenau replies work for it too.
    if (pasta == "Blumenau") iniciarProvedor({pasta, "ABRASF22"}, cidade);
    else iniciarProvedor({pasta, "Blumenau", "ABRASF22"}, cidade);
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }

  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    // The command object belongs to the component and keeps its parameters from one call to the
    // next. Every one is therefore cut back to its name first: "NumeroNFSe=7" becomes
    // "NumeroNFSe=". Without this a municipality code given in one call would leak into a later
    // one that leaves it out.
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }

  // EnvioSincrono=true is required, as both collections refuse to generate without it. The source
  // has a single RPS for the same reason: more than one is refused.
  std::string gerar() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
};

TEST_F(NFSeBlumenauSim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeAnythingIsSentOrGenerated) {
  iniciar("TESTEBLUMENAU");
  // The alias list in the test data and the collection must agree in content and order.
  EXPECT_EQ(fb::join(apelidosListados("Blumenau"), ","), c.ObterColecao()->GetItems().ObterApelidos());

  // The TX2 is also passed as text, since the generator accepts a path or the content itself and
  // has to count the RPS in both.
  const std::string doisRps = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // Each row pairs a call with the exact message it raises. The asynchronous refusal has a lone
  // carriage return between its sentences, so a change to another line break would fail. Leaving
  // EnvioSincrono out is treated the same as giving it as false.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", ""); }, "Essa operação não é suportada para esta cidade."},
      {"consulta de nota", [&] { proxy.ConsultarNota("123", ""); }, "Essa operação não é suportada para esta cidade."},
      {"TX2 sem EnvioSincrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de XML Assíncrono não disponível para o padrão Blumenau."},
      {"TX2 com EnvioSincrono=false", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=false"); },
       "Geração de XML Assíncrono não disponível para o padrão Blumenau."},
      {"dois INCLUIRRPS num arquivo", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); },
       "Padrão Blumenau não aceita inclusão em lote."},
      {"dois INCLUIRRPS no texto", [&] { proxy.GerarXMLPorTX2(doisRps, "EnvioSincrono=true"); },
       "Padrão Blumenau não aceita inclusão em lote."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
}

// One RPS issued for each form of the root: "UsarPrefixo" absent, "0" and "1".
struct CasoRaiz {
  const char* cidade;
  bool prefixo;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case by city. Without
// it the structure would be printed as raw bytes.
void PrintTo(const CasoRaiz& k, std::ostream* os) { *os << k.cidade; }

// Adds the case parameter to the shared fixture, so the whole test below runs once for each city.
class NFSeBlumenauRaiz : public NFSeBlumenauSim, public ::testing::WithParamInterface<CasoRaiz> {};

TEST_P(NFSeBlumenauRaiz, IssuesOneSignedRpsQueriesItAndCancelsTheNote) {
  const CasoRaiz& k = GetParam();
  iniciar(k.cidade);
  const std::string gerado = gerar();
  const std::string assinado = proxy.Assinar(gerado, "");
  // The prefix changes the name of the root, but the default ABRASF namespace is declared in both
  // forms, which keeps the unprefixed children in it.
  const std::string raiz = k.prefixo ? "<sis:GerarNfseEnvio" : "<GerarNfseEnvio";
  EXPECT_NE(assinado.find(raiz + " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/"
                                 "XMLSchema-instance\" xmlns=\"http://www.abrasf.org.br/nfse.xsd\""),
            std::string::npos)
      << assinado;
  // Compares two booleans: the closing tag has to carry the prefix exactly when the opening one
  // does, otherwise the XML would not be well formed.
  EXPECT_EQ(assinado.find("</sis:GerarNfseEnvio>") != std::string::npos, k.prefixo) << assinado;
  // One signature, the RPS's: no lot signature.
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_EQ(erroEsquema202(assinado), "");

  const std::string emitida = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u)
      << emitida << "\n" << requisicoes().back().resposta;
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().acao, kAcaoBlumenau + "GerarNfse");
  // GerarNfseEnvio in the service's namespace, its content ABRASF's, the RPS signature still valid
  // (the stand-in verified it to issue the note).
  EXPECT_EQ(erroEnvelope(requisicoes().back()), "");
  golden(std::string("requisicoes/enviar_sincrono_") + k.cidade + ".xml", requisicoes().back().corpo);
  // The name joins the issuer's CNPJ with the RPS number 3, series A1 and type 1. Comparing the
  // whole list also proves that no other pointer file was written.
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});

  // The note printed with the caller's request log as its RPS.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The signed request goes in as the RPS log. In the register its root appears bare, without
  // prefix or declarations, whichever form was sent.
  const std::string reg = executar("GerarRegisterXml", {{"XML", emitida}, {"RpsLogEnvio", assinado}});
  EXPECT_NE(reg.find("<Rps>\n<GerarNfseEnvio>"), std::string::npos) << reg;

  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(erroEnvelope(requisicoes().back()), "");
  EXPECT_EQ(requisicoes().back().acao, kAcaoBlumenau + "ConsultarNfseRps");
  // One golden file serves the three cities, since the root prefix concerns the issuing message
  // and leaves the query alone. The issuing and cancellation files carry the city's name.
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  // The note number comes from the query and not from the issuing reply, so the cancellation below
  // also depends on the query having found the right note.
  const std::string numero = tag(porRps, "Numero");
  ASSERT_FALSE(numero.empty()) << porRps;

  // No cancellation code or municipality is given. The request must then carry code 2 and the IBGE
  // code of the configured city.
  const std::string cancelada = proxy.CancelarNota(numero, "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  EXPECT_EQ(requisicoes().back().acao, kAcaoBlumenau + "CancelarNfse");
  const std::string pedido = mensagemDoCorpo(requisicoes().back().corpo, "CancelarNfseEnvio");
  EXPECT_EQ(erroEnvelope(requisicoes().back()), "");
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<CodigoMunicipio>" + c.ObterCodigoIBGE() + "</CodigoMunicipio>"), std::string::npos) << pedido;
  // Set back to zero so that the count of 1 from the issued RPS cannot satisfy the check on the
  // cancellation.
  quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  golden(std::string("requisicoes/cancelar_nfse_") + k.cidade + ".xml", requisicoes().back().corpo);
}

// The last argument names each run after its city. GoogleTest requires such names to be unique and
// made of letters and digits, so a city added here must keep to that.
INSTANTIATE_TEST_SUITE_P(UsarPrefixo, NFSeBlumenauRaiz,
                         ::testing::Values(CasoRaiz{"TESTEBLUMENAU", false}, CasoRaiz{"TESTEBLUMENAUZERO", false},
                                           CasoRaiz{"TESTEBLUMENAUSIS", true}),
                         [](const ::testing::TestParamInfo<CasoRaiz>& i) { return std::string(i.param.cidade); });

// The sending commands through the failures every municipal service shows; an error code gives
// "-1;" and the reply log; a reply whose Numero is "0" or missing writes no pointer file.
TEST_F(NFSeBlumenauSim, TheUsualFailuresAnErrorCodeAndRepliesWithoutANumber) {
  iniciar("TESTEBLUMENAU");
  const std::string assinado = proxy.Assinar(gerar(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}); },
                 o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return executar("CancelarNFSe", {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}}); }, o);

  cenario("[padrao]\nmensagem=Blumenau/erro.xml\n");
  const std::string recusada = proxy.EnviarSincrono(assinado, "");
  // The result is "-1;" followed by the path of the reply log, and the next check opens that file
  // to find the code E10 in it.
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  EXPECT_THAT(CodigosDeRetorno(fb::readFile(c.GetUltimoLogResposta())), testing::Contains("E10"));
  EXPECT_TRUE(ponteiros().empty());
  for (const char* resposta : {"numero-zero.xml", "sem-numero.xml"}) {
    SCOPED_TRACE(resposta);
    cenario(std::string("[padrao]\nmensagem=Blumenau/") + resposta + "\n");
    // An empty capture means nothing was raised: a reply without a usable number is not an error,
    // it just has no note for a pointer file to name.
    EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), "");
    EXPECT_TRUE(ponteiros().empty());
  }
  cenario("");
}

// The edge cases of the builders, the signer, the generation and the reply treatment, one row each.
TEST_F(NFSeBlumenauSim, EdgeCasesOfTheBuildersSignerGenerationAndReplies) {
  iniciar("TESTEBLUMENAU");
  auto mensagem = [&](const std::string& alias, const Parametros& p, const std::string& raiz) {
    capturar([&] { executar(alias, p); });
    return mensagemDoCorpo(requisicoes().back().corpo, raiz);
  };
  // Runs a step with another issuer document. The result is held in a variable because the
  // document must be restored after the step and before the next row, which expects the usual
  // CNPJ.
  auto comDocumento = [&](const std::string& documento, const std::function<std::string()>& f) {
    c.SetCNPJ(documento);
    const std::string m = f();
    c.SetCNPJ(testpki::kCnpjEmpresa);
    return m;
  };
  const Parametros porRps = {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}};
  struct Linha {
    const char* caso;
    std::function<std::string()> executar;
    std::vector<std::string> contem, naoContem;
  };
  // The document length picks the element: 14 digits go as Cnpj, and other lengths as Cpf, 13
  // digits as well as 11. For the cancellation code, "1" is kept, "0" becomes 2 and an empty one
  // stays empty, unlike the call through the proxy without a code, which sends 2. EnvioSincrono is
  // read without regard to case or surrounding blanks.
  const std::vector<Linha> linhas = {
      {"documento de 14: Cnpj na consulta",
       [&] { return mensagem("ConsultarNFSePorRPS", porRps, "ConsultarNfseRpsEnvio"); },
       {"<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"}, {"<Cpf>"}},
      {"documento de 11: Cpf na consulta",
       [&] { return comDocumento("12345678909", [&] { return mensagem("ConsultarNFSePorRPS", porRps, "ConsultarNfseRpsEnvio"); }); },
       {"<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"}, {"<Cnpj>"}},
      {"documento de 13: Cpf no cancelamento",
       [&] {
         return comDocumento("1234567890123", [&] {
           return mensagem("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "1"}}, "CancelarNfseEnvio");
         });
       },
       {"<Cpf>1234567890123</Cpf>", "<CodigoCancelamento>1</CodigoCancelamento>"}, {"<Cnpj>"}},
      {"código vazio fica vazio, IBGE da cidade",
       [&] { return mensagem("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", ""}}, "CancelarNfseEnvio"); },
       {"<CodigoCancelamento/>", "<CodigoMunicipio>4202404</CodigoMunicipio>", "Id=\"C1\""}, {}},
      {"código 0 vira 2, IBGE dado",
       [&] {
         // A municipality code that is given replaces the city's own: 4200000 is sent here,
         // against 4202404 in the row above, where it was left out.
         return mensagem("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "0"}, {"CodigoMunicipioIBGE", "4200000"}},
                         "CancelarNfseEnvio");
       },
       {"<CodigoCancelamento>2</CodigoCancelamento>", "<CodigoMunicipio>4200000</CodigoMunicipio>"}, {}},
      {"EnvioSincrono TRUE", [&] { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=TRUE"); }, {"<GerarNfseEnvio"}, {}},
      {"EnvioSincrono com brancos", [&] { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono= true "); },
       {"<GerarNfseEnvio"}, {"<EnviarLoteRpsEnvio"}},
      {"sem GerarAssinaturaRps: corrigido, sem assinatura nem declarações",
       [&] {
         // This city has the RPS signature off. Assinar still corrects the root to the ABRASF
         // namespace but adds neither a signature nor the extra declarations. The usual city is
         // restored before returning, since the next row runs on the same component.
         cidade("TESTEBLUMENAUSEM");
         const std::string r = proxy.Assinar(gerar(), "");
         cidade("TESTEBLUMENAU");
         return r;
       },
       {"<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\""}, {"Signature", "xmlns:xsd"}},
      {"acentos removidos no envio",
       [&] {
         // The accented word is put in after signing, so its removal has to happen in the send
         // itself. The outcome is ignored and the recorded request body is examined.
         capturar([&] { proxy.EnviarSincrono(fb::replaceAll(proxy.Assinar(gerar(), ""), "SERVICO DE TESTE", "Serviço"), ""); });
         return requisicoes().back().corpo;
       },
       {"Servico"}, {"Serviço"}},
  };
  // The rows run in order on one component, so a row that changes the city or the document has to
  // put it back before it ends.
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    const std::string texto = l.executar();
    for (const auto& t : l.contem) EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
    for (const auto& t : l.naoContem) EXPECT_EQ(texto.find(t), std::string::npos) << t << "\n" << texto;
  }

  // The component's mapping file is the one it had after every generation, refused or not.
  const std::string mapping = c.GetMappingFileName();
  // One generation that succeeds and one that is refused, since the mapping file has to be put
  // back on the way out of both.
  gerar();
  capturar([&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); });
  EXPECT_EQ(c.GetMappingFileName(), mapping);

  // The reply treatment: a fault untouched, otherwise the envelope off and the escaped forms fixed.
  const std::string soap = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  const std::string falha = soap + "<soap:Body><soap:Fault><faultstring>(&amp;lt;x&amp;gt;)"
                            "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  // With a fault in the body the text comes back whole: envelope kept, and even the doubly escaped
  // brackets, which would otherwise be removed, left alone.
  EXPECT_EQ(blumenau::TratarRespostaSincronaUmRps(falha), falha);
  // Three changes at once. The envelope and body go, leaving the r element; "(&amp;lt;a&amp;gt;)"
  // loses its doubly escaped brackets and becomes "(a)"; and the escaped break tags are put in
  // lower case, so "&lt;BR&gt;" becomes "&lt;br&gt;".
  EXPECT_EQ(blumenau::TratarRespostaSincronaUmRps(soap + "<soap:Body><r>(&amp;lt;a&amp;gt;) "
                                                  "&lt;BR&gt;&lt;Br /&gt;&lt;/BR&gt;</r></soap:Body></soap:Envelope>"),
            "<r>(a) &lt;br&gt;&lt;br /&gt;&lt;/br&gt;</r>");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
  // The command hands the text back as it was given, with neither the references nor the CDATA
  // section opened.
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;<![CDATA[x]]>"}}), "&lt;a&gt;<![CDATA[x]]>");
  // A root that already declares a namespace gets each declaration once.
  EXPECT_EQ(blumenau::DeclararRaizGerarNfse("<GerarNfseEnvio xmlns=\"a\" Id='1'><Rps/></GerarNfseEnvio>", true),
            "<sis:GerarNfseEnvio xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/"
            "XMLSchema-instance\" xmlns=\"http://www.abrasf.org.br/nfse.xsd\" xmlns:sis=\"http://www.abrasf.org.br/"
            "nfse.xsd\" Id='1'><Rps/></sis:GerarNfseEnvio>");
}

// DSF20: the same road with the message namespace taken off before signing, its own messages, the
// lot situation refused and "&#xD;" as the marker.
class NFSeDSF20Sim : public NFSeBlumenauSim {
 protected:
  // Reuses the parent's start with the DSF20 folder, so gerar, cidade and executar work unchanged
  // on the other collection.
  void iniciarDSF20(const std::string& cidade = "TESTEDSF20") { iniciar(cidade, "DSF20"); }
};

TEST_F(NFSeDSF20Sim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeAnythingIsSentOrGenerated) {
  iniciarDSF20();
  EXPECT_EQ(fb::join(apelidosListados("DSF20"), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string doisRps = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The same refusals as Blumenau, with the collection's name in the generation messages, and one
  // more for the lot situation. That one runs through executar, by its alias, and not through the
  // proxy.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", ""); }, "Essa operação não é suportada para esta cidade."},
      {"consulta de nota", [&] { proxy.ConsultarNota("123", ""); }, "Essa operação não é suportada para esta cidade."},
      {"situação do lote", [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); },
       "Essa operação não é suportada para esta cidade."},
      {"TX2 sem EnvioSincrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de XML Assíncrono não disponível para o padrão DSF20."},
      {"dois INCLUIRRPS num arquivo", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); },
       "Padrão DSF20 não aceita inclusão em lote."},
      {"dois INCLUIRRPS no texto", [&] { proxy.GerarXMLPorTX2(doisRps, "EnvioSincrono=true"); },
       "Padrão DSF20 não aceita inclusão em lote."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
}

TEST_F(NFSeDSF20Sim, IssuesOneRpsWithoutNamespaceQueriesItAndCancelsTheNote) {
  iniciarDSF20();
  // Read before the first generation and compared after signing, so a mapping file left switched
  // by the generator would show.
  const std::string mapping = c.GetMappingFileName();
  const std::string assinado = proxy.Assinar(gerar(), "");
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  // The root has to be bare. The signature check below runs on this same text, which ties the two
  // together: taking the namespace off after signing would change the canonical form of the signed
  // element and break its digest.
  EXPECT_NE(assinado.find("<GerarNfseEnvio><Rps>"), std::string::npos) << assinado;
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_EQ(erroEsquemaDSF20(assinado), "");

  const std::string emitida = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u)
      << emitida << "\n" << requisicoes().back().resposta;
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo);
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // As with Blumenau, the register shows the signed request under Rps, starting at its root.
  const std::string reg = executar("GerarRegisterXml", {{"XML", emitida}, {"RpsLogEnvio", assinado}});
  EXPECT_NE(reg.find("<Rps>\n<GerarNfseEnvio>"), std::string::npos) << reg;

  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  const std::string numero = tag(porRps, "Numero");
  ASSERT_FALSE(numero.empty()) << porRps;
  const std::string cancelada = proxy.CancelarNota(numero, "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  const std::string pedido = mensagemDoCorpo(requisicoes().back().corpo, "CancelarNfseEnvio");
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(erroEsquemaDSF20(pedido), "");
  // The query is the request before the last one. With the issue, the query and the cancellation
  // sent, the size is 3 and the index 1. Another request added in between would make this read the
  // wrong message.
  EXPECT_EQ(erroEsquemaDSF20(mensagemDoCorpo(requisicoes()[requisicoes().size() - 2].corpo, "ConsultarNfseRpsEnvio")), "");
  quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  // Unsigned: the namespace taken off all the same.
  cidade("TESTEDSF20SEM");
  const std::string semAssinatura = proxy.Assinar(gerar(), "");
  EXPECT_EQ(semAssinatura.find("Signature"), std::string::npos);
  EXPECT_NE(semAssinatura.find("<GerarNfseEnvio><Rps>"), std::string::npos) << semAssinatura;
  // The removal does not depend on the ABRASF address or on double quotes: another namespace in
  // single quotes goes as well.
  EXPECT_EQ(dsf20::RemoverNamespaceGerarNfse("<GerarNfseEnvio xmlns='https://outro.example/nfse.xsd'><a/></GerarNfseEnvio>"),
            "<GerarNfseEnvio><a/></GerarNfseEnvio>");
}

TEST_F(NFSeDSF20Sim, TheUsualFailuresAnErrorCodeAndRepliesWithoutANumber) {
  iniciarDSF20();
  const std::string assinado = proxy.Assinar(gerar(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}); },
                 o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return executar("CancelarNFSe", {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}}); }, o);
  // The canned replies come from the Blumenau folder, which iniciar includes in the list for
  // DSF20.
  cenario("[padrao]\nmensagem=Blumenau/erro.xml\n");
  const std::string recusada = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  for (const char* resposta : {"numero-zero.xml", "sem-numero.xml"}) {
    SCOPED_TRACE(resposta);
    cenario(std::string("[padrao]\nmensagem=Blumenau/") + resposta + "\n");
    EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), "");
  }
  // Checked after the loop, so it covers the refused send as well as the replies with Numero zero
  // or missing.
  EXPECT_TRUE(ponteiros().empty());
  cenario("");
}

}  // namespace
