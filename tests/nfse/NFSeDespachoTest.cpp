// The component as a dispatcher (commands by alias in the city's collection, the standard
// operations) and the proxy in front of it, over test collections registered with the program's
// factory.
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "common/Text.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// What a call threw: its exact class and its text. The defaults, typeid(void) and an empty
// message, mean that nothing was thrown, so a test can check for success by comparing the message
// with "".
struct FalhaDespacho {
  std::type_index classe = typeid(void);
  std::string mensagem;
};
// Because the exception is caught by reference to a polymorphic base, typeid yields the class
// actually thrown. Tests therefore compare exact classes: a subclass of the expected one fails the
// comparison. Anything not derived from std::exception passes straight through to the test
// framework.
template <typename F>
FalhaDespacho falhaDe(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return {typeid(e), e.what()};
  }
  return {};
}

// What the test commands saw.
struct Registro {
  std::vector<std::string> execucoes;     // "<class>:<name>=<value>|..." per run
  std::string resposta = "resposta";      // what the next run answers
  std::function<void()> acao;             // run inside the command, when set
  int destruidos = 0;
};
// Shared by the commands, which the collections create out of the test's reach, and the test
// bodies. SetUp replaces it, so answers, actions and counts never carry over from one test to the
// next.
Registro registro;

// Declares the given parameters; a run records their values, clears them and answers
// registro.resposta.
class ComandoGravador : public TqbkCollectionItem {
 public:
  explicit ComandoGravador(std::vector<std::string> params) : params_(std::move(params)) {}
  // Counting destructions lets a test tell a collection that was kept from one that was rebuilt,
  // which the command pointers alone could not prove.
  ~ComandoGravador() override { ++registro.destruidos; }
  void RegisterParams() override {
    TqbkCollectionItem::RegisterParams();
    for (const auto& p : params_) Parametros().RegistrarParametro(p, "");
  }
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    std::vector<std::string> vistos;
    for (const auto& p : params_) vistos.push_back(p + "=" + Parametros().GetValue(p));
    // One entry per run, with the pairs in the order the command declares its parameters, not the
    // order in which the caller set them, such as "NumeroRPS=10|SerieRPS=S|TipoRPS=1".
    registro.execucoes.push_back(fb::join(vistos, "|"));
    // The same command object serves later runs, so the values are emptied to make each run report
    // only what its own caller filled in.
    for (const auto& p : params_) Parametros().SetValue(p, "");
    // Runs after the recording and before the answer: when the action throws, the run is still
    // listed in execucoes and the values are already cleared, but no response is set.
    if (registro.acao) registro.acao();
    SetResponse(registro.resposta);
  }

 private:
  std::vector<std::string> params_;
};

// The city's "ExtractEscapedContent": marks what it was given.
class ComandoExtrair : public TqbkCollectionItem {
 public:
  void RegisterParams() override { Parametros().RegistrarParametro("XML", ""); }
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    SetResponse("B[" + Parametros().GetValue("XML") + "]");
    // Several proxy operations use this one object in turn; without the reset, the next one's
    // first lookup would be recorded as "ExtractEscapedContent{XML}" instead of
    // "ExtractEscapedContent{}".
    Parametros().SetValue("XML", "");
  }
};

// The list is captured by value because the factory runs long after this function has returned.
// Each call of the factory builds a new command from that copy.
TqbkFabricaComando gravador(std::vector<std::string> params) {
  return [params] { return std::unique_ptr<TqbkCollectionItem>(NovoComando<ComandoGravador>(params)); };
}

// Used both for the row in linhasTesteA and for the expectations of the proxy test, where position
// matters: the proxy's first argument belongs to the first name, the ninth to the last.
const std::vector<std::string> kNotasTomadasProxy = {"NomeCidade", "DocumentoTomador", "IMTomador",
                                                     "DocumentoPrestadorConsulente", "IMPrestadorConsulente",
                                                     "DataInicial", "DataFinal", "Pagina", "Extras"};

// Twenty rows: nineteen recording commands and ExtractEscapedContent. The order of the first three
// is checked through ObterComandos, and the destruction count in the first test depends on there
// being exactly one row that does not record.
TqbkLinhasColecao linhasTesteA() {
  return {
      {"GerarXMLPorTX2_ViaProxy", gravador({"ArquivoTX2", "Extras"})},
      {"AssinarXML_ViaProxy", gravador({"XML", "Extras"})},
      {"Enviar_ViaProxy", gravador({"XML", "Extras"})},
      {"EnviarSincrono_ViaProxy", gravador({"XML", "Extras"})},
      {"ConsultarLote_ViaProxy", gravador({"Protocolo", "Extras"})},
      {"ConsultarNota_ViaProxy", gravador({"NumeroNota", "Extras"})},
      {"ConsultarNFSePorRPS_ViaProxy", gravador({"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})},
      {"CancelarNota_ViaProxy", gravador({"ChaveNota", "Extras"})},
      {"ConsultarNotasTomadas_ViaProxy", gravador(kNotasTomadasProxy)},
      {"ExtractEscapedContent", Comando<ComandoExtrair>()},
      {"RetornaStringQuebraDeLinha", gravador({})},
      {"GerarXMLPorTX2", gravador({"ArquivoTX2"})},
      {"AssinarXML", gravador({"XML"})},
      {"EnviarLoteRPS", gravador({"XML"})},
      {"ConsultarSituacaoLoteRPS", gravador({"Protocolo"})},
      {"ConsultarLoteRPS", gravador({"Protocolo"})},
      {"ConsultarNFSePorRPS", gravador({"NumeroRPS", "SerieRPS", "TipoRPS"})},
      {"ConsultarNFSe", gravador({"NumeroNfse", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                                  "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"})},
      {"CancelarNFSe", gravador({"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento"})},
      {"ConsultarNotasTomadas", gravador({"NomeCidade", "DocumentoTomador", "IMTomador", "DocumentoPrestador",
                                          "IMPrestador", "DataInicial", "DataFinal", "Pagina", "Extras"})},
  };
}

// Another provider: signing declares the lot number; the TX2 command declares nothing.
TqbkLinhasColecao linhasTesteB() {
  // Both differences from linhasTesteA are used: NumeroLote makes AssinarXML receive the lot
  // number, and the empty list makes GerarXMLPorTX2 fail on its undeclared ArquivoTX2.
  return {{"AssinarXML", gravador({"NumeroLote", "XML"})}, {"GerarXMLPorTX2", gravador({})}};
}

void registrarColecoesTeste() {
  static std::once_flag feito;
  // SetUp calls this before every test, while the factory is shared by the whole program, so the
  // registrations are made only once per process.
  std::call_once(feito, [] {
    RegistrarColecoesNFSe();
    TqbkCollectionFactory& f = CollectionFactory();
    f.RegistrarColecao("TesteA", ColecaoPorLinhas(&linhasTesteA));
    f.RegistrarColecao("TesteB", ColecaoPorLinhas(&linhasTesteB));
    // A registered name whose factory yields no object, which separates "nothing loaded" from
    // "name not registered" in the failure table.
    f.RegistrarColecao("Vazia", [] { return std::unique_ptr<TqbkCollection>(); });
  });
}

using nfsetest::gravar;

// The robot's component, its signing left out; every lookup records the alias and the
// parameters already holding a value.
class Componente : public nfsetest::ComponenteNFSe {
 public:
  TqbkCollectionItem* ObterComando(const std::string& aAlias) override {
    // The real lookup comes first, so an alias that cannot be found throws before anything is
    // recorded; consultas holds successful lookups only.
    TqbkCollectionItem* c = TqbkNFSe::ObterComando(aAlias);
    std::vector<std::string> preenchidos;
    for (int i = 0; i < c->Parametros().Count(); ++i) {
      const std::string linha = c->Parametros().GetItem(i);
      // An item reads "name=value", so one ending in "=" has no value yet and is left out. Values
      // used in the tests must therefore not end in "=" themselves.
      if (linha.back() != '=') preenchidos.push_back(linha.substr(0, linha.find('=')));
    }
    // For example, "Enviar_ViaProxy{XML}" is a lookup made when XML was set and Extras was not.
    // This exposes the order in which a caller fills parameters.
    consultas.push_back(aAlias + "{" + fb::join(preenchidos, ",") + "}");
    return c;
  }
  std::vector<std::string> consultas;
};

// Gives each test its own home directory with the city and server settings the component reads,
// and points the process-wide platform settings and error log folder at it.
class NFSeDespacho : public ::testing::Test {
 protected:
  void SetUp() override {
    registrarColecoesTeste();
    registro = Registro{};
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    // CURITIBA and ARACAJU name one collection in different letter case, SAOPAULO another;
    // BELOHORIZONTE names one that is not registered and SALVADOR the one whose factory returns
    // null. The dispatch tests choose their situation by city alone.
    gravar(dir.path() / "nfseLocais.ini",
           "[CURITIBA]\nCollectionName=TesteA\n[ARACAJU]\nCollectionName=testea\n[SAOPAULO]\nCollectionName=TesteB\n"
           "[BELOHORIZONTE]\nCollectionName=NaoRegistrada\n[SALVADOR]\nCollectionName=Vazia\n");
    const std::string servidores = "[CURITIBA]\nNFSe=https://127.0.0.1/nfse\n";
    gravar(dir.path() / "nfseServidoresHom.ini", servidores);
    gravar(dir.path() / "nfseServidoresProd.ini", servidores);
    gravar(dir.path() / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(dir.path() / "Templates");
  }
  void TearDown() override {
    // These settings outlive the fixture and refer to paths inside dir, so they are reset here,
    // before the member is destroyed.
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }
  TempDir dir;
};

}  // namespace

// ---- dispatch -----------------------------------------------------------------------------------

TEST_F(NFSeDespacho, CitiesOfOneCollectionNameShareItAndAnotherNameRebuildsIt) {
  Componente c;
  c.SetCidade("CURITIBA");
  TqbkCollectionItem* primeiro = c.ObterComando("Enviar_ViaProxy");
  TqbkCollection* colecao = c.ObterColecao();
  EXPECT_EQ(colecao->GetName(), "TesteA");
  EXPECT_TRUE(fb::startsWith(c.ObterComandos(), "GerarXMLPorTX2_ViaProxy,AssinarXML_ViaProxy,Enviar_ViaProxy,"));

  c.SetCidade("aracaju");  // "testea": the same collection, the same commands
  // The pointer comparison covers two things at once: aliases are found regardless of letter case,
  // and the change of city did not create the commands again.
  EXPECT_EQ(c.ObterComando("enviar_viaproxy"), primeiro);
  EXPECT_EQ(c.ObterColecao(), colecao);
  EXPECT_EQ(registro.destruidos, 0);

  c.SetCidade("SAOPAULO");
  c.ObterComando("AssinarXML");
  EXPECT_EQ(c.ObterColecao()->GetName(), "TesteB");
  // With twenty rows in linhasTesteA the expected count is 19, since ExtractEscapedContent has no
  // counting destructor.
  EXPECT_EQ(registro.destruidos, static_cast<int>(linhasTesteA().size()) - 1);  // every recording command freed
}

// Each case checks both the exact class and the full text. Problems of the city or collection
// raise EqbkNFSeException, a missing alias or parameter raises EqbkNFSeCollectionException, and a
// foreign exception inside ExecutarComando is wrapped with its text appended.
TEST_F(NFSeDespacho, FailuresOfTheDispatch) {
  struct Caso {
    const char* descricao;
    const char* cidade;
    std::function<void(Componente&)> operacao;
    std::type_index classe;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"no city", "", [](Componente& c) { c.ObterComando("Enviar_ViaProxy"); }, typeid(EqbkNFSeException),
       "É necessário selecionar uma Cidade antes de executar uma operação."},
      {"collection not registered", "BELOHORIZONTE", [](Componente& c) { c.ExecutarComando("Enviar_ViaProxy"); },
       typeid(EqbkNFSeException),
       "Coleção \"NaoRegistrada\" não foi encontrada. Este padrão não está implementado nesta versão do componente. "
       "Por favor, atualize o Componente NFSe e tente novamente. Caso não tenha sucesso, entre em contato com a "
       "consultoria técnica."},
      {"no collection after loading", "SALVADOR", [](Componente& c) { c.ObterComando("Enviar_ViaProxy"); },
       typeid(EqbkNFSeException), "Não existe nenhuma coleção carregada"},
      {"alias not held", "CURITIBA", [](Componente& c) { c.ExecutarComando("Inexistente"); },
       typeid(EqbkNFSeCollectionException), "Comando \"Inexistente\" não foi encontrado"},
      {"parameter not declared", "SAOPAULO", [](Componente& c) { c.GerarXMLPorTX2("a.tx2"); },
       typeid(EqbkNFSeCollectionException), "Não foi encontrado nenhum parâmetro com o nome \"ArquivoTX2\""},
      {"standard operation for another city", "SAOPAULO", [](Componente& c) { c.EnviarLoteRPS("<x/>"); },
       typeid(EqbkNFSeException),
       "O método utilizado não é compatível com SAOPAULO. Favor utilizar o componente ProxyNFSe ou Comandos."},
      {"foreign exception inside a command", "CURITIBA",
       [](Componente& c) {
         registro.acao = [] { throw std::runtime_error("falha de fora"); };
         c.ExecutarComando("Enviar_ViaProxy");
       },
       typeid(EqbkNFSeUnknownException), "Ocorreu um erro inesperado: falha de fora"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.descricao);
    // The last case installs a throwing action; clearing it for each case keeps the table
    // independent of its order.
    registro.acao = nullptr;
    Componente c;
    // A new component per case matters for the first one: an empty name leaves the city as it was,
    // which here means not chosen at all.
    c.SetCidade(k.cidade);
    FalhaDespacho f = falhaDe([&] { k.operacao(c); });
    EXPECT_EQ(f.classe, k.classe) << f.mensagem;
    EXPECT_EQ(f.mensagem, k.mensagem);
  }
}

// The counterpart of the wrapping case above: ExecutarComando passes on an exception of the
// component's own family as it is, and a standard operation such as ConsultarLoteRPS does not wrap
// even a std::runtime_error.
TEST_F(NFSeDespacho, FamilyFailuresPassAndStandardOperationsLetEverythingThrough) {
  Componente c;
  c.SetCidade("CURITIBA");
  registro.acao = [] { throw EqbkNFSeAddressException("Servidor para NFSe não definido no arquivo: x"); };
  FalhaDespacho f = falhaDe([&] { c.ExecutarComando("Enviar_ViaProxy"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeAddressException));
  registro.acao = [] { throw std::runtime_error("falha de fora"); };
  f = falhaDe([&] { c.ConsultarLoteRPS("1"); });
  EXPECT_EQ(f.classe, typeid(std::runtime_error));
  EXPECT_EQ(f.mensagem, "falha de fora");
  // A failed command leaves the collection in place.
  EXPECT_EQ(registro.destruidos, 0);
  EXPECT_EQ(c.ObterColecao()->GetName(), "TesteA");
}

TEST_F(NFSeDespacho, CertificateIsLoadedForEveryAliasButTheLineBreakQuery) {
  const testpki::Pki& pki = testpki::sharedPki();
  Componente c;
  c.SetCidade("CURITIBA");
  c.SetCaminhoCertificado(pki.empresaP12().string());
  // The wrong password acts as a probe: any alias that loads the certificate must fail, so the two
  // successes below show that the line break query does not load it, whatever its letter case.
  c.SetSenhaCertificado("senha-errada-999");
  registro.resposta = "<br>";
  EXPECT_EQ(c.ExecutarComando("retornastringquebradelinha"), "<br>");
  EXPECT_EQ(c.ExecutarComando("RETORNASTRINGQUEBRADELINHA"), "<br>");
  // Drops the lookups of the successful runs, so that the emptiness check below speaks only of the
  // refused command.
  c.consultas.clear();
  FalhaDespacho f = falhaDe([&] { c.ExecutarComando("ConsultarLote_ViaProxy"); });
  EXPECT_EQ(f.classe, typeid(EqbkCertStoreException));
  EXPECT_TRUE(c.consultas.empty());  // nothing looked up

  // The same component recovers once the password is right; the earlier failure is not remembered.
  c.SetSenhaCertificado(testpki::kSenhaEmpresa);
  EXPECT_EQ(c.ExecutarComando("ConsultarLote_ViaProxy"), "<br>");
}

TEST_F(NFSeDespacho, StandardOperationsFillTheirParametersInOrder) {
  Componente c;
  c.SetCidade("Aracaju");
  struct Caso {
    std::function<std::string()> operacao;
    std::string visto;
  };
  // In the signing case the line breaks and indentation between tags are gone when the command
  // sees the XML, and the lot number "7" is dropped because TesteA's AssinarXML declares only XML.
  // ConsultarNFSe gets eight different values, so two swapped arguments would show.
  const Caso casos[] = {
      {[&] { return c.GerarXMLPorTX2("a.tx2"); }, "ArquivoTX2=a.tx2"},
      {[&] { return c.AssinarXML("<a>\r\n  <b>1</b>\r\n</a>", "7"); }, "XML=<a><b>1</b></a>"},
      {[&] { return c.EnviarLoteRPS("<l/>"); }, "XML=<l/>"},
      {[&] { return c.ConsultarSituacaoLoteRPS("P1"); }, "Protocolo=P1"},
      {[&] { return c.ConsultarLoteRPS("P2"); }, "Protocolo=P2"},
      {[&] { return c.ConsultarNFSePorRPS("10", "S", "1"); }, "NumeroRPS=10|SerieRPS=S|TipoRPS=1"},
      {[&] { return c.ConsultarNFSe("1", "2", "3", "4", "5", "6", "7", "8"); },
       "NumeroNfse=1|DataInicial=2|DataFinal=3|TomadorCPFCNPJ=4|TomadorIM=5|IntermediarioRazaoSocial=6|"
       "IntermediarioCPFCNPJ=7|IntermediarioIM=8"},
      {[&] { return c.CancelarNFSe("9", "2800308", "1"); }, "NumeroNFSe=9|CodigoMunicipioIBGE=2800308|CodigoCancelamento=1"},
      {[&] { return c.ConsultarNotasTomadas("a", "b", "c", "d", "e", "f", "g", "h", "i"); },
       "NomeCidade=a|DocumentoTomador=b|IMTomador=c|DocumentoPrestador=d|IMPrestador=e|DataInicial=f|DataFinal=g|"
       "Pagina=h|Extras=i"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.visto);
    registro.execucoes.clear();
    // An answer unique to the case proves that the operation returns the response of this very run
    // and not one left by an earlier command.
    registro.resposta = "r:" + k.visto;
    EXPECT_EQ(k.operacao(), "r:" + k.visto);
    EXPECT_EQ(registro.execucoes, std::vector<std::string>{k.visto});
  }

  // A signing command that declares the lot number gets it; the city check is not made.
  c.SetCidade("SAOPAULO");
  registro.execucoes.clear();
  c.AssinarXML("<a/>", "15");
  // NumeroLote stands first because linhasTesteB declares it first; the recording says nothing
  // about which of the two was set first.
  EXPECT_EQ(registro.execucoes, std::vector<std::string>{"NumeroLote=15|XML=<a/>"});
}

// ---- proxy --------------------------------------------------------------------------------------

TEST_F(NFSeDespacho, ProxyOperationsFillTheirCommandPostProcessAndReturnFaultsUnchanged) {
  Componente c;
  c.SetCidade("CURITIBA");
  TqbkProxyNFSe proxy;
  proxy.SetComponenteNFSe(&c);
  // How the proxy treats the answer: Nenhum returns it untouched, A unescapes the embedded XML
  // itself, and B hands the whole answer to the city's ExtractEscapedContent.
  enum Tipo { Nenhum, A, B };
  struct Caso {
    const char* alias;
    std::vector<std::string> params;  // in the table's order, each given the value "v<position>"
    Tipo tipo;
    std::function<std::string(TqbkProxyNFSe&)> operacao;
  };
  const Caso casos[] = {
      {"GerarXMLPorTX2_ViaProxy", {"ArquivoTX2", "Extras"}, Nenhum, [](auto& p) { return p.GerarXMLPorTX2("v1", "v2"); }},
      {"AssinarXML_ViaProxy", {"XML", "Extras"}, Nenhum, [](auto& p) { return p.Assinar("v1", "v2"); }},
      {"Enviar_ViaProxy", {"XML", "Extras"}, Nenhum, [](auto& p) { return p.Enviar("v1", "v2"); }},
      {"EnviarSincrono_ViaProxy", {"XML", "Extras"}, Nenhum, [](auto& p) { return p.EnviarSincrono("v1", "v2"); }},
      {"ConsultarLote_ViaProxy", {"Protocolo", "Extras"}, A, [](auto& p) { return p.ConsultarLote("v1", "v2"); }},
      {"ConsultarNota_ViaProxy", {"NumeroNota", "Extras"}, B, [](auto& p) { return p.ConsultarNota("v1", "v2"); }},
      {"ConsultarNFSePorRPS_ViaProxy", {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}, B,
       [](auto& p) { return p.ConsultarNFSePorRPS("1", "v2", "v3", "v4"); }},
      {"CancelarNota_ViaProxy", {"ChaveNota", "Extras"}, A, [](auto& p) { return p.CancelarNota("v1", "v2"); }},
      {"ConsultarNotasTomadas_ViaProxy", kNotasTomadasProxy, B,
       [](auto& p) { return p.ConsultarNotasTomadas("v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"); }},
  };
  // Tells the three treatments apart. Under A the outer r element disappears and the x tags are
  // unescaped while the escaped br stays escaped, giving "<x>1&lt;br&gt;2</x>"; under B the text
  // arrives complete inside "B[...]".
  const std::string resposta = "<r>&lt;x&gt;1&lt;br&gt;2&lt;/x&gt;</r>";
  for (const auto& k : casos) {
    SCOPED_TRACE(k.alias);
    // One lookup per parameter, each seeing the parameters set before it, then the run's own.
    std::vector<std::string> consultas, valores;
    std::vector<std::string> feitos;
    // Goes one step past the last parameter to include the lookup of the run. For Enviar_ViaProxy
    // that gives three: "{}", "{XML}" and "{XML,Extras}".
    for (std::size_t i = 0; i <= k.params.size(); ++i) {
      consultas.push_back(std::string(k.alias) + "{" + fb::join(feitos, ",") + "}");
      if (i < k.params.size()) {
        feitos.push_back(k.params[i]);
        // The RPS number must be numeric to pass the proxy's argument check, so this one position
        // holds "1" instead of "v1".
        const bool numero = std::string(k.alias) == "ConsultarNFSePorRPS_ViaProxy" && i == 0;
        valores.push_back(k.params[i] + "=" + (numero ? "1" : "v" + std::to_string(i + 1)));
      }
    }
    c.consultas.clear();
    registro.execucoes.clear();
    registro.resposta = resposta;
    const std::string r = k.operacao(proxy);
    EXPECT_EQ(r, k.tipo == Nenhum ? resposta : k.tipo == A ? "<x>1&lt;br&gt;2</x>" : "B[" + resposta + "]");
    // Taken before the extraction lookups are added, as the fault check below expects only the
    // command's own.
    const std::size_t n = consultas.size();
    // Two lookups of the extraction command: one to fill XML, when nothing is set yet, and one to
    // run it.
    if (k.tipo == B) consultas.push_back("ExtractEscapedContent{}");
    if (k.tipo == B) consultas.push_back("ExtractEscapedContent{XML}");
    EXPECT_EQ(c.consultas, consultas);
    EXPECT_EQ(registro.execucoes, std::vector<std::string>{fb::join(valores, "|")});

    // A SOAP fault, in any case of letters, comes back as the command gave it.
    c.consultas.clear();
    // The closing tag is in capitals and the content is escaped, so a case-sensitive fault test
    // would let A or B alter the text. The lookup count then confirms that ExtractEscapedContent
    // was not consulted.
    registro.resposta = "<s:Fault><faultstring>&lt;x&gt;</FAULTSTRING></s:Fault>";
    EXPECT_EQ(k.operacao(proxy), registro.resposta);
    EXPECT_EQ(c.consultas.size(), n);
  }

  // The interface forwards to the proxy.
  IqbkProxyNFSe& i = proxy;
  registro.resposta = "ok";
  EXPECT_EQ(i.Enviar("x", ""), "ok");
  EXPECT_EQ(i.GetComponenteNFSe(), &c);
}

TEST_F(NFSeDespacho, ProxyChecksItsArgumentsBeforeAnyLookup) {
  Componente c;
  c.SetCidade("CURITIBA");
  TqbkProxyNFSe proxy;
  proxy.SetComponenteNFSe(&c);
  struct Caso {
    std::function<void()> operacao;
    const char* mensagem;  // nullptr: the command runs
  };
  // The checks run in order: presence, numeric form, then length. Twenty nines exceed even an
  // unsigned 64-bit integer and are reported as invalid, not as too long; sixteen digits that do
  // convert get the length message, and fifteen are accepted. A leading space is refused as well.
  const Caso casos[] = {
      {[&] { proxy.ConsultarNota("", ""); }, "Parâmetro \"aNumeroNota\" não possui valor"},
      {[&] { proxy.ConsultarNFSePorRPS("", "1", "1", ""); }, "Parâmetro \"aNumeroRPS\" não possui valor"},
      {[&] { proxy.ConsultarNFSePorRPS("12a", "1", "1", ""); }, "Parâmetro inválido: aNumeroRPS"},
      {[&] { proxy.ConsultarNFSePorRPS(" 12", "1", "1", ""); }, "Parâmetro inválido: aNumeroRPS"},
      {[&] { proxy.ConsultarNFSePorRPS("99999999999999999999", "1", "1", ""); }, "Parâmetro inválido: aNumeroRPS"},
      {[&] { proxy.ConsultarNFSePorRPS("1234567890123456", "1", "1", ""); },
       "Número do RPS não deve ter mais do que 15 caracteres"},
      {[&] { proxy.ConsultarNFSePorRPS("123456789012345", "1", "1", ""); }, nullptr},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.mensagem ? k.mensagem : "runs");
    c.consultas.clear();
    registro.execucoes.clear();
    FalhaDespacho f = falhaDe(k.operacao);
    if (k.mensagem) {
      EXPECT_EQ(f.classe, typeid(EqbkNFSeCheckParams));
      EXPECT_EQ(f.mensagem, k.mensagem);
      EXPECT_TRUE(c.consultas.empty());
    } else {
      EXPECT_EQ(f.mensagem, "");
      // One entry although this query also runs ExtractEscapedContent afterwards, because that
      // command does not record its runs.
      EXPECT_EQ(registro.execucoes.size(), 1u);
    }
  }
}

// Covers the link between proxy and component in both directions: a proxy may be destroyed before
// its component, and a component before its proxies.
TEST_F(NFSeDespacho, ProxyWithoutItsComponentRaisesInsteadOfTouchingIt) {
  TqbkProxyNFSe proxy, outro;
  auto semComponente = [&](TqbkProxyNFSe& p) {
    FalhaDespacho f = falhaDe([&] { p.ConsultarLote("1", ""); });
    EXPECT_EQ(f.classe, typeid(EqbkNFSeProxyException));
    EXPECT_EQ(f.mensagem, "Componente NFSe não instanciado");
    // An empty note number would raise EqbkNFSeCheckParams if the arguments were looked at first.
    f = falhaDe([&] { p.ConsultarNota("", ""); });  // before the argument checks
    EXPECT_EQ(f.classe, typeid(EqbkNFSeProxyException));
  };
  semComponente(proxy);
  {
    auto c = std::make_unique<Componente>();
    c->SetCidade("CURITIBA");
    proxy.SetComponenteNFSe(c.get());
    outro.SetComponenteNFSe(c.get());
    // Detaching and attaching again must leave outro known to the component, otherwise its pointer
    // would not be cleared when the component is destroyed.
    outro.SetComponenteNFSe(nullptr);
    outro.SetComponenteNFSe(c.get());
    {
      TqbkProxyNFSe breve;  // destroyed first: the component forgets it
      breve.SetComponenteNFSe(c.get());
    }
    // The remaining proxy still works after another one attached to the same component has gone.
    // The answer has no escaped content, so it comes back unchanged.
    EXPECT_EQ(proxy.ConsultarLote("1", ""), "resposta");
  }
  // The component died with the block above; both proxies now report null, and calling them gives
  // the same error as if none had ever been set.
  EXPECT_EQ(proxy.GetComponenteNFSe(), nullptr);
  EXPECT_EQ(outro.GetComponenteNFSe(), nullptr);
  semComponente(proxy);
  semComponente(outro);
}

TEST_F(NFSeDespacho, CitySetterFollowsAnAliasOnceAndNeverDownloads) {
  Componente c;
  c.SetEnderecoServidorArquivos("https://127.0.0.1:1/");  // would fail loudly if used
  struct Caso {
    const char* valor;
    const char* cidade;  // nullptr: refused, the city kept
  };
  // One component goes through the rows in order, so the empty value keeps the "aracaju" of the
  // row before it. A name with its state suffix becomes the name of the city's section, while a
  // section name given directly is kept as typed, letter case included.
  const Caso casos[] = {
      {"AracajuSE", "ARACAJU"},
      {"aracajuse", "ARACAJU"},
      {"aracaju", "aracaju"},
      {"", "aracaju"},
      {"CURITIBAPR", "CURITIBA"},
      {"SaoPauloSP", "SAOPAULO"},
      {"SaoPauloTS", "SaoPauloTS"},
      {"CidadeInexistenteXX", nullptr},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.valor);
    const std::string antes = c.GetCidade();
    FalhaDespacho f = falhaDe([&] { c.SetCidade(k.valor); });
    if (k.cidade) {
      EXPECT_EQ(f.mensagem, "");
      EXPECT_EQ(c.GetCidade(), k.cidade);
    } else {
      // The exact base class is expected here, not EqbkNFSeException as in the dispatch failures.
      EXPECT_EQ(f.classe, typeid(EqbkException));
      EXPECT_EQ(f.mensagem, std::string("Valor inválido para Local: ") + k.valor +
                                ". A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou espaços. Por "
                                "exemplo \"SaoPauloSP\" ou \"SalvadorBA\".");
      EXPECT_EQ(c.GetCidade(), antes);
    }
  }
}
