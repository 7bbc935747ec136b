// The provider kit end to end, on a collection of its own registered by this test only
// ("KITTESTE", folder tests/nfse/provedores/KITTESTE/): a message of a layout of its own sent alone
// in the SOAP body and answered by a canned reply once its signature verified; a REST query with a
// token, and a 401 page as its answer; a multipart post recorded field by field; a provider's own
// decision of the lot query's header; the failures every municipal service shows; no secret left
// behind. Also the REST step's address encoding.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeRest.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace kit {

const std::string kNs = "urn:kitteste:nfse";
const std::string kSenha = "Senha-Do-Kit-123";

// "EnviarNota": one note of the kit's layout, signed by its skeleton, alone in the SOAP body
// (kind 8: servers key "NFSeKit", action "EnviarNotaKit"). Its "Senha" goes into the note and is a
// secret of the run; "Adulterar" (the tests' switch) changes the note after signing. The reply is
// the message unescaped; one with a protocol writes the note's pointer file.
class EnviarNota : public TqbkSOAPItem {
 public:
  EnviarNota() : TqbkSOAPItem({"NFSeKit", "enviar_nota_kit_", "EnviarNotaKit", "", 8}) {}
  void RegisterParams() override {
    TqbkSOAPItem::RegisterParams();
    for (const char* p : {"Numero", "Senha", "Adulterar"}) Parametros().RegistrarParametro(p);
  }
  std::string MontarXMLEnvio(TqbkCustomNFSe* c) override {
    const std::string numero = Parametros().GetValue("Numero"), senha = Parametros().GetValue("Senha");
    RegistrarSegredo(fb::SecretPlace::element("Senha"));
    const std::string id = "nota" + numero;
    std::string xml = "<EnviarNotaKit xmlns=\"" + kNs + "\"><Nota Id=\"" + id + "\"><Prestador><Cnpj>" + c->GetCNPJ() +
                      "</Cnpj></Prestador><Numero>" + TqbkCustomNFSe::EscaparXml(numero) + "</Numero><Senha>" +
                      TqbkCustomNFSe::EscaparXml(senha) + "</Senha></Nota>" +
                      TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
                          c->GetSignatureInfo(), "signature_info.xml", "Ass_" + id, "#" + id)) +
                      "</EnviarNotaKit>";
    c->ValidarAssinaturaPorId(xml, "Ass_" + id);
    if (!Parametros().GetValue("Adulterar").empty()) xml = fb::replaceAll(xml, "<Numero>", "<Numero>9");
    return EnveloparSoap(c, xml);
  }
  // The message arrives escaped in its result element.
  std::string TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) override {
    return TqbkCustomNFSe::ExtrairConteudoXml(aResposta);
  }
  void ExecutarEnvio(TqbkCustomNFSe* c, const std::string& aRequisicao) override {
    TqbkSOAPItem::ExecutarEnvio(c, aRequisicao);
    std::string protocolo;
    fb::engine::LerValorXPath(GetResponse(), "//*[local-name()=\"Protocolo\"]", protocolo);
    if (!protocolo.empty()) GerarArquivosPonteiro(GetArquivoLogEnvio(), {"KIT_" + Parametros().GetValue("Numero")});
  }
};

// "ConsultarNota": the situation of a note at the REST route of servers key "NFSeKitNotas"
// (GET <address>/<number>/situacao) with the token the route "Token" gives to the login of the
// city's environment key "LoginApi" and the "Senha" (an url-encoded form); "SemToken" true: asked
// without one. The answer, whatever its status, is the response.
class ConsultarNota : public TqbkSOAPItem {
 public:
  ConsultarNota() : TqbkSOAPItem({"NFSeKitNotas", "consultar_nota_kit_", "", "", 8}) {}
  void RegisterParams() override {
    TqbkSOAPItem::RegisterParams();
    for (const char* p : {"Numero", "Senha", "SemToken"}) Parametros().RegistrarParametro(p);
  }
  std::string MontarXMLEnvio(TqbkCustomNFSe*) override {
    return "<ConsultaKit><Numero>" + TqbkCustomNFSe::EscaparXml(Parametros().GetValue("Numero")) + "</Numero></ConsultaKit>";
  }
  std::string EnviarRequisicao(TqbkCustomNFSe* c, const std::string&) override {
    TqbkRequisicaoRest consulta;
    consulta.Metodo = "GET";
    consulta.NomeServico = "NFSeKitNotas";
    consulta.Segmentos = {Parametros().GetValue("Numero"), "situacao"};
    consulta.TimeOut = RetornaOpcoesEnvio().TimeOut;
    if (Parametros().GetValue("SemToken") != "true") {
      const std::string senha = Parametros().GetValue("Senha");
      RegistrarSegredo(fb::SecretPlace::field("password"));
      TqbkRequisicaoRest token;
      token.NomeServico = "Token";
      token.TipoConteudo = "application/x-www-form-urlencoded";
      token.Corpo = "grant_type=password&username=" + CodificarUrl(LerChaveCidadeAmbiente(c, "LoginApi")) +
                    "&password=" + CodificarUrl(senha);
      token.TimeOut = consulta.TimeOut;
      const TqbkRespostaRest r = EnviarRest(c, token);
      if (r.Status != 200) throw EqbkNFSeException("Token recusado (" + std::to_string(r.Status) + "): " + r.Corpo);
      const nlohmann::json j = nlohmann::json::parse(r.Corpo, nullptr, false);
      consulta.Autenticacao = TqbkAutenticacaoRest::Token;
      consulta.Segredo = j.is_object() ? j.value("access_token", std::string()) : std::string();
    }
    return EnviarRest(c, consulta).Corpo;
  }
};

// "EnviarFormulario": the "XML" posted as the file part "xml" (nota.xml) of a multipart form with
// the field "login", to servers key "NFSeKitForm".
class EnviarFormulario : public TqbkSOAPItem {
 public:
  EnviarFormulario() : TqbkSOAPItem({"NFSeKitForm", "enviar_formulario_kit_", "", "", 8}) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe*) override { return Parametros().GetValue("XML"); }
  std::string EnviarRequisicao(TqbkCustomNFSe* c, const std::string& aRequisicao) override {
    TqbkRequisicaoRest r;
    r.NomeServico = "NFSeKitForm";
    r.Campos = {{"login", "kit"}};
    r.Arquivos = {{"xml", aRequisicao, "nota.xml", "text/xml"}};
    return EnviarRest(c, r).Corpo;
  }
};

// "ConsultarLote_ViaProxy": code A02 ("still processing") makes the header a pending lot; every
// other reply is decided as the base decides.
class ConsultarLote : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* c, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override {
    std::string codigo;
    fb::engine::LerValorXPath(aXml, "//*[local-name()=\"Codigo\"]", codigo);
    if (fb::trim(codigo) == "A02") {
      aTipo = "ListaErros";
      aSituacao = "2";
      return;
    }
    TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(c, aXml, aTipo, aSituacao);
  }
};

TqbkLinhasColecao linhas() {
  return LinhasAbrasf() + TqbkLinhasColecao{
                              {"ConsultarLote_ViaProxy", Comando<ConsultarLote>(), true},
                              {"EnviarNota", Comando<EnviarNota>()},
                              {"ConsultarNota", Comando<ConsultarNota>()},
                              {"EnviarFormulario", Comando<EnviarFormulario>()},
                          };
}

}  // namespace kit

namespace {

class NFSeKitTeste : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("KITTESTE", ColecaoPorLinhas(&kit::linhas));
    });
    iniciarProvedor({"KITTESTE"}, "TESTEKITTESTE");
    // The collection's templates are the ABRASF set's.
    nfsetest::gravar(home / "NFS/Templates/KITTESTE/colecao.ini", "[Colecao]\nBase=ABRASF\n");
  }
  std::string enviarNota(const std::string& numero, const std::string& adulterar = "") {
    return executar("EnviarNota", {{"Numero", numero}, {"Senha", kit::kSenha}, {"Adulterar", adulterar}});
  }
  std::string consultarNota(const std::string& numero, const std::string& senha = kit::kSenha,
                            const std::string& semToken = "") {
    return executar("ConsultarNota", {{"Numero", numero}, {"Senha", senha}, {"SemToken", semToken}});
  }
};

TEST_F(NFSeKitTeste, AMessageOfItsOwnLayoutIsAnsweredByItsCannedReplyOnlyOnceItsSignatureVerifies) {
  cenario("[servico:EnviarNotaKit]\nmensagem=KITTESTE/nota-recebida.xml\n");
  const std::string resposta = enviarNota("7");
  EXPECT_NE(resposta.find("<Protocolo>KIT-0001</Protocolo>"), std::string::npos) << resposta;
  EXPECT_NE(resposta.find("Nota recebida &amp; registrada"), std::string::npos) << "the canned text as written";
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"KIT_7.txt"}));

  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.caminho, "/nfse/SIMKITTESTE/1.00/NFSeKit");
  EXPECT_EQ(r.acao, "urn:kitteste:servicos/EnviarNotaKit");
  EXPECT_EQ(r.raiz, "EnviarNotaKit");
  EXPECT_EQ(r.status, 200);
  // The note's signature holds on the message alone, as the city verified it.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "nota.xml", fb::engine::ExtrairCorpoSoap(r.corpo), {"Nota"}), "");
  golden("requisicoes/enviar-nota.xml", r.corpo);

  // The note changed after signing: the city's refusal, not the canned reply.
  const std::string recusa = enviarNota("8", "sim");
  EXPECT_NE(recusa.find("<Codigo>S02</Codigo>"), std::string::npos) << recusa;
  EXPECT_EQ(recusa.find("KIT-0001"), std::string::npos);
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"KIT_7.txt"}));

  // Without a canned reply a root of no ABRASF service is refused as such.
  cenario("");
  EXPECT_NE(enviarNota("9").find("<Codigo>S13</Codigo>"), std::string::npos);
}

TEST_F(NFSeKitTeste, ARestQueryTakesItsTokenFirstAndA401PageIsAnAnswer) {
  cenario("[servico:situacao]\nmensagem=KITTESTE/situacao.json\n");
  const std::size_t antes = requisicoes().size();
  const std::string situacao = consultarNota("4 2/../x");
  EXPECT_EQ(nlohmann::json::parse(situacao).value("situacao", ""), "EMITIDA") << situacao;

  const auto rs = requisicoes();
  ASSERT_EQ(rs.size(), antes + 2);
  const authsim::NfseRequisicao& token = rs[antes];
  EXPECT_EQ(token.metodo, "POST");
  EXPECT_EQ(token.caminho, "/nfse-rest/SIMKITTESTE/token");
  EXPECT_EQ(token.campos, (std::vector<std::pair<std::string, std::string>>{
                              {"grant_type", "password"}, {"username", "kit-homologacao"}, {"password", kit::kSenha}}));
  const std::string emitido = nlohmann::json::parse(token.resposta).value("access_token", "");
  ASSERT_FALSE(emitido.empty());
  const authsim::NfseRequisicao& consulta = rs[antes + 1];
  EXPECT_EQ(consulta.metodo, "GET");
  EXPECT_EQ(consulta.caminho, "/nfse-rest/SIMKITTESTE/notas/4%202%2f..%2fx/situacao") << "one encoded segment";
  EXPECT_EQ(consulta.cabecalhos.at("authorization"), "Bearer") << "the scheme only";
  EXPECT_EQ(consulta.status, 200);

  // Without the token the route's 401 page is the answer, logged as any other.
  const std::string pagina = consultarNota("42", kit::kSenha, "true");
  EXPECT_NE(pagina.find("401 Unauthorized"), std::string::npos) << pagina;
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()), pagina);

  // A wrong password: the provider's refusal, which names the route's answer.
  const std::string recusa = MensagemDaExcecao<EqbkNFSeException>([&] { consultarNota("42", "errada"); });
  EXPECT_NE(recusa.find("Token recusado (401)"), std::string::npos) << recusa;
  EXPECT_NE(recusa.find("invalid_grant"), std::string::npos) << recusa;

  SemSegredos({kit::kSenha, emitido}, {kit::kSenha});
}

TEST_F(NFSeKitTeste, TheAuthenticationRoutesBearerTextIsTheAuthorizationOfTheNextCall) {
  cenario("[servico:situacao]\nmensagem=KITTESTE/situacao.json\n");
  fb::engine::TqbkEscopoSegredosNFSe escopo;
  TqbkRequisicaoRest autenticar;
  autenticar.NomeServico = "Autenticacao";
  autenticar.TipoConteudo = "application/json";
  autenticar.Corpo = "{\"login\": \"kit\", \"senha\": \"" + kit::kSenha + "\"}";
  const TqbkRespostaRest autorizacao = EnviarRest(&c, autenticar);
  ASSERT_EQ(autorizacao.Status, 200) << autorizacao.Corpo;
  ASSERT_TRUE(fb::startsWith(autorizacao.Corpo, "Bearer ")) << autorizacao.Corpo;

  TqbkRequisicaoRest consulta;
  consulta.Metodo = "GET";
  consulta.NomeServico = "NFSeKitNotas";
  consulta.Segmentos = {"42", "situacao"};
  consulta.Autenticacao = TqbkAutenticacaoRest::Autorizacao;
  consulta.Segredo = autorizacao.Corpo;
  EXPECT_EQ(EnviarRest(&c, consulta).Status, 200);
  consulta.Segredo = "Bearer outro";
  EXPECT_EQ(EnviarRest(&c, consulta).Status, 401) << "only what the route issued";

  // No answer at all: the family's communication failure, the secret masked.
  consulta.Url = "https://127.0.0.1:1/notas";
  consulta.Segredo = autorizacao.Corpo;
  const std::string falha = MensagemDaExcecao<EqbkNFSeComunicationServerErrorException>([&] { EnviarRest(&c, consulta); });
  EXPECT_TRUE(fb::startsWith(falha, "Ocorreu um erro durante a comunicação com o servidor: ")) << falha;
  EXPECT_EQ(falha.find(autorizacao.Corpo.substr(7)), std::string::npos) << falha;
}

TEST_F(NFSeKitTeste, AMultipartPostIsRecordedFieldByFieldAndItsNamedPartAnswered) {
  c.SetCidade("TESTEKITFORM");
  cenario("[servico:EnviarNotaKit]\nmensagem=KITTESTE/nota-recebida.xml\n");
  const std::string nota = "<EnviarNotaKit xmlns=\"" + kit::kNs + "\"><Nota><Numero>5</Numero></Nota></EnviarNotaKit>";
  const std::string resposta = executar("EnviarFormulario", {{"XML", nota}});
  EXPECT_TRUE(fb::startsWith(resposta, "<?xml")) << "the reply bare, without an envelope: " << resposta;
  EXPECT_NE(resposta.find("KIT-0001"), std::string::npos) << resposta;

  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarNotaKit");
  EXPECT_TRUE(fb::startsWith(r.cabecalhos.at("content-type"), "multipart/form-data; boundary="));
  EXPECT_EQ(r.campos, (std::vector<std::pair<std::string, std::string>>{{"login", "kit"}}));
  ASSERT_EQ(r.partes.size(), 2u);
  EXPECT_EQ(r.partes[1].nome, "xml");
  EXPECT_EQ(r.partes[1].arquivo, "nota.xml");
  EXPECT_EQ(r.partes[1].tipo, "text/xml");
  EXPECT_EQ(r.partes[1].conteudo, nota);
}

TEST_F(NFSeKitTeste, TheProviderDecidesTheLotHeaderAndTheBaseKeepsTheReplyHandling) {
  c.SetCidade("TESTEKITLOTE");
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"lote-a02.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},  // the provider's
      {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},  // the base's
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[servico:nfse-lote]\nmensagem=KITTESTE/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
    EXPECT_NE(r.find("<ConsultaLote><ConsultarLoteRpsResposta"), std::string::npos) << r;
    EXPECT_EQ(requisicoes().back().raiz, "ConsultarLoteRpsEnvio") << "the ABRASF request went, checked";
    EXPECT_EQ(proxy.ConsultarLote("123456", "").find("<ConsultarLote>"), std::string::npos) << "no header asked";
  }
}

TEST_F(NFSeKitTeste, TheUsualFailuresAndNoSecretLeftBehind) {
  nfseprovedor::OpcoesCenarios soap;
  soap.alias = "EnviarNota";
  CenariosPadrao([&] { return enviarNota("11"); }, soap);

  // REST: the rows reach the note's route only (its token is fetched as usual), where a SOAP fault
  // is never met and an HTTP 500 page is an answer.
  nfseprovedor::OpcoesCenarios rest;
  rest.alias = "ConsultarNota";
  rest.secao = "servico:situacao";
  rest.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_NE(r.find("Nenhuma resposta pronta"), std::string::npos) << r;
  };
  rest.substituidos[nfseprovedor::Cenario::Http500] = [](const std::string& r) {
    EXPECT_NE(r.find("500 Service Unavailable"), std::string::npos) << r;
  };
  CenariosPadrao([&] { return consultarNota("12"); }, rest);

  // The same runs with the certificate read from its file and password.
  c.SetCaminhoCertificado(testpki::sharedPki().empresaP12().string());
  c.SetSenhaCertificado(testpki::kSenhaEmpresa);
  c.GetCertStrings().SetText("");
  cenario("[servico:EnviarNotaKit]\nmensagem=KITTESTE/nota-recebida.xml\n");
  EXPECT_NE(enviarNota("13").find("KIT-0001"), std::string::npos);
  capturar([&] { consultarNota("14", "errada"); });
  SemSegredos({testpki::kSenhaEmpresa, kit::kSenha}, {kit::kSenha});
}

TEST(NFSeKitRest, AddressesEncodeEachSegmentAndQueryValue) {
  TqbkRequisicaoRest r;
  r.Url = "https://servico.exemplo/api";
  r.Segmentos = {"a b", "x/../y", "..", ".", "a\\b", "ç+1"};
  r.Consulta = {{"q", "a b&c=d"}, {"pagina", "2"}};
  EXPECT_EQ(MontarUrlRest(nullptr, r),
            "https://servico.exemplo/api/a%20b/x%2f..%2fy/%2e%2e/%2e/a%5cb/%c3%a7%2b1?q=a+b%26c%3dd&pagina=2");
  r.Segmentos.clear();
  r.Url = "https://servico.exemplo/api?fixo=1";
  r.Consulta = {{"n", "1"}};
  EXPECT_EQ(MontarUrlRest(nullptr, r), "https://servico.exemplo/api?fixo=1&n=1");
}

}  // namespace
