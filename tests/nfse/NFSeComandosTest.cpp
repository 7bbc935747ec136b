// The command framework: parameter lists, commands, their collections and the collection factory,
// and the component's text routines.
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeComponenteTeste.h"

using namespace fb::nfse;

namespace {

// The class and the message of what f raises.
struct Falha {
  std::type_index classe = typeid(void);
  std::string mensagem;
};
template <typename F>
Falha falha(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return {typeid(e), e.what()};
  }
  return {};
}

class NFSeComandos : public ::testing::Test {
 protected:
  void SetUp() override { SetNFSeErrorLogFolder(dir.path().string()); }
  void TearDown() override { SetNFSeErrorLogFolder(""); }
  TempDir dir;
};

// A command that declares the parameters it is given, counts its destructions and names itself.
int destruidos = 0;
class ComandoTeste : public TqbkCollectionItem {
 public:
  explicit ComandoTeste(std::vector<std::string> params = {}, std::string marca = {})
      : params_(std::move(params)), marca_(std::move(marca)) {}
  ~ComandoTeste() override { ++destruidos; }
  void RegisterParams() override {
    TqbkCollectionItem::RegisterParams();
    for (const auto& p : params_) Parametros().RegistrarParametro(p, "");
  }
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    SetResponse(marca_);
  }
  void Responder(const std::string& r) { SetResponse(r); }

 private:
  std::vector<std::string> params_;
  std::string marca_;
};
class OutroComando : public ComandoTeste {};

TqbkFabricaComando marcado(const std::string& marca) {
  return [marca] { return std::unique_ptr<TqbkCollectionItem>(NovoComando<ComandoTeste>(std::vector<std::string>{}, marca)); };
}

std::string marcaDe(TqbkCollectionItem* item) {
  item->Execute(nullptr);
  return item->Response();
}

}  // namespace

TEST_F(NFSeComandos, ParametersAreDeclaredOnceAndKeepTheirLines) {
  TqbkParams p;
  p.RegistrarParametro(" XML ", " 1 ");
  p.RegistrarParametro("Extras", "");
  EXPECT_EQ(p.GetItem(0), "XML=1");
  Falha f = falha([&] { p.RegistrarParametro("xml", ""); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem, "Parâmetro \"xml\" já foi registrado.");
  EXPECT_EQ(p.Count(), 2);

  // Values may hold "=" and line breaks; names are found without regard to case.
  p.SetValue("xml", "<a>\r\n<b c=\"1\"/>\n</a>");
  EXPECT_EQ(p.GetValue("XML"), "<a>\r\n<b c=\"1\"/>\n</a>");
  EXPECT_EQ(p.GetItem(0), "XML=<a>\r\n<b c=\"1\"/>\n</a>");

  // An empty value leaves the parameter declared, its line last.
  p.SetValue("XML", "");
  EXPECT_TRUE(p.Exists("XML"));
  EXPECT_EQ(p.GetValue("XML"), "");
  EXPECT_EQ(p.GetItem(0), "Extras=");
  EXPECT_EQ(p.GetItem(1), "XML=");

  f = falha([&] { p.SetValue("Protocolo", "1"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem, "Não foi encontrado nenhum parâmetro com o nome \"Protocolo\"");
  EXPECT_EQ(p.Count(), 2);

  p.SetItem(1, "XML=bruto");
  EXPECT_EQ(p.GetValue("XML"), "bruto");

  // A value taken over (a large reply) reads and lists as one set by copy; handed over, it leaves
  // the parameter declared and empty, with the errors of a required value.
  std::string grande = "<a x=\"=\">" + std::string(1000, 'z') + "</a>";
  const char* const buffer = grande.data();
  p.SetValue("xml", std::move(grande));
  EXPECT_EQ(p.ValorObrigatorio("XML").data(), buffer);
  EXPECT_EQ(p.GetItem(1), "XML=<a x=\"=\">" + std::string(1000, 'z') + "</a>");
  const std::string tomado = p.TomarValorObrigatorio(" XML ");
  EXPECT_EQ(tomado.data(), buffer);
  EXPECT_EQ(p.GetItem(1), "XML=");
  f = falha([&] { p.TomarValorObrigatorio("XML"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCheckParams));
  EXPECT_EQ(f.mensagem, "Parâmetro \"XML\" não possui valor");
  // One set by copy is handed over the same way, its name kept.
  p.SetValue("XML", "<b/>");
  EXPECT_EQ(p.TomarValorObrigatorio("xml"), "<b/>");
  EXPECT_EQ(p.GetItem(1), "XML=");
  p.SetItem(1, "XML=de novo");
  EXPECT_EQ(p.GetValue("XML"), "de novo");
}

TEST_F(NFSeComandos, GetValueCheckedAppliesTheDefaultOnlyToRequiredParameters) {
  TqbkParams p;
  p.RegistrarParametro("Lote", "");
  p.SetValue("Lote", "  ");
  struct Caso {
    const char* nome;
    bool obrigatorio;
    const char* padrao;
    const char* valor;     // expected value, when nothing is raised
    const char* mensagem;  // expected EqbkNFSeCheckParams message
  };
  const Caso casos[] = {
      {"Lote", false, "1", "  ", nullptr},
      {" lote ", true, "1", "1", nullptr},
      {"Lote", true, "", nullptr, "Parâmetro \"Lote\" não possui valor"},
      {"Lote", true, " ", nullptr, "Parâmetro \"Lote\" não possui valor"},
      {"  ", false, "", nullptr, "Nome do parâmetro está vazio"},
      {" Serie ", false, "x", nullptr, "Parâmetro \"Serie\" não foi encontrado ou não possui valor"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    std::string valor = "antes";
    Falha f = falha([&] { p.GetValueChecked(k.nome, k.obrigatorio, valor, k.padrao); });
    if (k.mensagem) {
      EXPECT_EQ(f.classe, typeid(EqbkNFSeCheckParams));
      EXPECT_EQ(f.mensagem, k.mensagem);
    } else {
      EXPECT_EQ(f.mensagem, "");
      EXPECT_EQ(valor, k.valor);
    }
  }
  EXPECT_EQ(p.GetValue("Lote"), "  ");
}

TEST_F(NFSeComandos, ResponseReadsDoubleEscapedAmpersandsOnceInsideCData) {
  ComandoTeste c;
  c.Inicializar();
  c.Responder("<r><![CDATA[&amp;amp;lt;x&amp;amp;gt;]]></r>");
  EXPECT_EQ(c.Response(), "<r><![CDATA[&amp;lt;x&amp;gt;]]></r>");
  c.Responder("<r>&amp;amp;lt;x<![cdata[</r>");  // the marker is case-sensitive
  EXPECT_EQ(c.Response(), "<r>&amp;amp;lt;x<![cdata[</r>");
  // A section inside the message (a note's text) is no wrapper: the message's texts are its own.
  const std::string nota = "<M><D><![CDATA[a]]></D><E>P &amp;amp; Q</E></M>";
  c.Responder(nota);
  EXPECT_EQ(c.Response(), nota);
  c.Responder(nota);
  EXPECT_EQ(c.TomarTextoResposta().Texto(), nota);
}

TEST_F(NFSeComandos, CommandRegistersItsParametersAndKeepsItsComponentAndOwnServerObjects) {
  auto c = NovoComando<ComandoTeste>(std::vector<std::string>{"XML", "Extras"}, "feito");
  EXPECT_TRUE(c->Parametros().Exists("extras"));
  c->Inicializar();  // once only: no second declaration
  EXPECT_EQ(c->Parametros().Count(), 2);
  EXPECT_EQ(c->ClassName(), "ComandoTeste");
  EXPECT_EQ(c->Componente(), nullptr);
  EXPECT_EQ(&c->GetKarstX(), &c->GetKarstX());
  EXPECT_EQ(&c->GetKarstUtils(), &c->GetKarstUtils());
  nfsetest::Componente componente;
  c->Execute(&componente);
  EXPECT_EQ(c->Response(), "feito");
  EXPECT_EQ(c->Componente(), &componente);
}

TEST_F(NFSeComandos, ItemsListAddsReplacesAndRefuses) {
  TqbkCollectionItemsList lista;
  destruidos = 0;
  lista.AdicionarItem(NovoComando<ComandoTeste>(std::vector<std::string>{}, "1"), "Primeiro", false);
  lista.AdicionarItem(NovoComando<ComandoTeste>(std::vector<std::string>{}, "2"), "Segundo", false);
  lista.AdicionarItem(NovoComando<ComandoTeste>(std::vector<std::string>{}, "3"), "Terceiro", false);

  // A blank alias: the class name.
  lista.AdicionarItem(std::make_unique<OutroComando>(), "  ", false);
  TqbkCollectionItem* outro = lista.ObterItem("outrocomando");
  EXPECT_TRUE(outro->Parametros().Count() == 0);

  // Refused: the alias in use, the object already held. The caller keeps the item.
  std::unique_ptr<TqbkCollectionItem> novo = std::make_unique<ComandoTeste>();
  Falha f = falha([&] { lista.AdicionarItem(std::move(novo), " PRIMEIRO ", false); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem, "O apelido \"PRIMEIRO\" já está em uso");
  ASSERT_NE(novo, nullptr);
  std::unique_ptr<TqbkCollectionItem> mesmo(outro);
  f = falha([&] { lista.AdicionarItem(std::move(mesmo), "Quinto", false); });
  EXPECT_EQ(f.mensagem, "Item \"Quinto (OutroComando)\" já foi registrado anteriormente com o apelido \"OutroComando\"");
  ASSERT_EQ(mesmo.get(), outro);
  (void)mesmo.release();  // the list owns it

  // Replacing the first: the old command freed, the replacement last.
  novo.reset();
  destruidos = 0;
  novo = NovoComando<ComandoTeste>(std::vector<std::string>{}, "novo");
  lista.AdicionarItem(std::move(novo), "primeiro", true);
  EXPECT_EQ(novo, nullptr);
  EXPECT_EQ(destruidos, 1);
  EXPECT_EQ(lista.ObterApelidos(), "Segundo,Terceiro,OutroComando,primeiro");
  EXPECT_EQ(marcaDe(lista.ObterItem("PRIMEIRO")), "novo");

  f = falha([&] { lista.ObterItem("Quarto"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem, "Comando \"Quarto\" não foi encontrado");
}

TEST_F(NFSeComandos, AliasesAsCommaTextQuoteBlanksCommasAndQuotes) {
  TqbkCollectionItemsList lista;
  for (const char* a : {"Simples", "Com espaço", "a,b", "diz\"x\"", "Fim"})
    lista.AdicionarItem(NovoComando<ComandoTeste>(), a, false);
  EXPECT_EQ(lista.ObterApelidos(), "Simples,\"Com espaço\",\"a,b\",\"diz\"\"x\"\"\",Fim");
  EXPECT_EQ(TqbkCollectionItemsList().ObterApelidos(), "");
}

namespace {

// A base collection written as a table, and a provider on it: the base's rows plus its own.
TqbkLinhasColecao linhasBase() {
  return {{"Enviar", marcado("base-enviar")}, {"Consultar", marcado("base-consultar")}, {"Cancelar", marcado("base-cancelar")}};
}
class ColecaoBase : public TqbkNFSeCollection {
 public:
  void RegisterItems() override {
    TqbkNFSeCollection::RegisterItems();
    AdicionarLinhas(linhasBase());
  }
};
class ColecaoProvedor : public ColecaoBase {
 public:
  void RegisterItems() override {
    ColecaoBase::RegisterItems();
    AdicionarLinhas({{"Enviar", marcado("provedor-enviar"), true}});
  }
};

}  // namespace

TEST_F(NFSeComandos, ProviderCollectionIsItsBaseRowsPlusItsOwn) {
  TqbkCollectionFactory fabrica;
  fabrica.RegistrarColecao("Base", ClasseColecao<ColecaoBase>());
  fabrica.RegistrarColecao("Provedor", ClasseColecao<ColecaoProvedor>());
  fabrica.RegistrarColecao("PorLinhas", ColecaoPorLinhas([] {
                             return linhasBase() + TqbkLinhasColecao{{"Enviar", marcado("linhas-enviar"), true},
                                                                     {"Extra", marcado("extra")}};
                           }));
  destruidos = 0;
  auto base = fabrica.CriarColecao("base");
  EXPECT_EQ(base->GetItems().ObterApelidos(), "Enviar,Consultar,Cancelar");
  auto provedor = fabrica.CriarColecao("Provedor");
  EXPECT_EQ(provedor->GetItems().ObterApelidos(), "Consultar,Cancelar,Enviar");
  EXPECT_EQ(marcaDe(provedor->ObterItem("enviar")), "provedor-enviar");
  EXPECT_EQ(destruidos, 1);  // the base's command replaced
  auto porLinhas = fabrica.CriarColecao("PORLINHAS");
  EXPECT_EQ(porLinhas->GetItems().ObterApelidos(), "Consultar,Cancelar,Enviar,Extra");
  EXPECT_EQ(marcaDe(porLinhas->ObterItem("Enviar")), "linhas-enviar");
  EXPECT_EQ(porLinhas->GetName(), "PORLINHAS");

  fabrica.RegistrarColecao("Errada", ColecaoPorLinhas([] { return linhasBase() + TqbkLinhasColecao{{"Enviar", marcado("x")}}; }));
  // A row whose alias is taken without the replace flag stops the collection's creation: the
  // refused command and the three made before it are freed.
  destruidos = 0;
  Falha f = falha([&] { fabrica.CriarColecao("Errada"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem, "O apelido \"Enviar\" já está em uso");
  EXPECT_EQ(destruidos, 4);

  base.reset();
  EXPECT_EQ(destruidos, 4 + 3);
}

TEST_F(NFSeComandos, FactoryRegistersNamesOnceAndCreatesUnderTheNameAsPassed) {
  TqbkCollectionFactory fabrica;
  fabrica.RegistrarColecao("ABRASF", ClasseColecao<ColecaoBase>());
  struct Caso {
    const char* nome;
    const char* mensagem;
  };
  const Caso casos[] = {
      {"Abrasf", "Coleção \"Abrasf\" já foi registrada."},
      {"  ", "Nome da coleção está vazio"},
      {"", "Nome da coleção está vazio"},
  };
  for (const auto& k : casos) {
    Falha f = falha([&] { fabrica.RegistrarColecao(k.nome, ClasseColecao<ColecaoProvedor>()); });
    EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
    EXPECT_EQ(f.mensagem, k.mensagem);
  }
  auto c = fabrica.CriarColecao("abrasf");
  EXPECT_EQ(c->GetName(), "abrasf");
  EXPECT_EQ(c->GetItems().Count(), 3);
  EXPECT_NE(dynamic_cast<ColecaoBase*>(c.get()), nullptr);

  Falha f = falha([&] { fabrica.CriarColecao("Outra"); });
  EXPECT_EQ(f.classe, typeid(EqbkNFSeCollectionException));
  EXPECT_EQ(f.mensagem,
            "Coleção \"Outra\" não foi encontrada. Este padrão não está implementado nesta versão do componente. Por "
            "favor, atualize o Componente NFSe e tente novamente. Caso não tenha sucesso, entre em contato com a "
            "consultoria técnica.");

  // The program's registration may run twice (robot and tests both call it).
  EXPECT_NO_THROW(RegistrarColecoesNFSe());
  EXPECT_NO_THROW(RegistrarColecoesNFSe());
}

// ExtrairConteudoXml reads its text in place; the table holds routines of a string.
static std::string extrairConteudo(const std::string& s) { return TqbkCustomNFSe::ExtrairConteudoXml(s); }

TEST_F(NFSeComandos, TextRoutines) {
  struct Caso {
    std::string (*rotina)(const std::string&);
    const char* nome;
    std::string entrada, saida;
  };
  const Caso casos[] = {
      // A tag line then a text line with an inner blank: one line, one blank between; tabs go,
      // blanks inside a line stay.
      {TqbkCustomNFSe::RemoverQuebrasDeLinha, "RemoverQuebrasDeLinha", "<a>\r\n   texto com espaço  \r\n</a>",
       "<a> texto com espaço</a>"},
      {TqbkCustomNFSe::RemoverQuebrasDeLinha, "RemoverQuebrasDeLinha", "<a>x\ty</a>\r<b>\n\n<c/>", "<a>xy</a><b><c/>"},
      {TqbkCustomNFSe::AjustarLinhasXml, "AjustarLinhasXml", "<a>\n  b\r\n\r\t</a>", "<a>\r\n b\r\n\r\n</a>\r\n"},
      {TqbkCustomNFSe::EscaparXml, "EscaparXml", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {TqbkCustomNFSe::DesescaparXml, "DesescaparXml", "&amp;lt;&quot;&apos;&bull;", "&lt;\"'•"},
      {TqbkCustomNFSe::FormatarXml, "FormatarXml", "<a>x<br/>y", "<a>x\ny"},
      {TqbkCustomNFSe::RemoverEnvelopeSoap, "RemoverEnvelopeSoap",
       "<e:Envelope xmlns:e=\"urn:qualquer\"><e:Body><r xmlns=\"urn:r\"><x>1</x></r></e:Body></e:Envelope>",
       "<r xmlns=\"urn:r\"><x>1</x></r>"},
      {TqbkCustomNFSe::RemoverEnvelopeSoap, "RemoverEnvelopeSoap", "texto", "texto"},
      // Escaped line breaks survive the extraction, inside and outside CDATA, in any case.
      {extrairConteudo, "ExtrairConteudoXml",
       "<r><![CDATA[<x>a &lt;br&gt; b &LT;BR /&GT; c</x>]]></r>", "<x>a &lt;br&gt; b &lt;br /&gt; c</x>"},
      {extrairConteudo, "ExtrairConteudoXml",
       "<r>&lt;x&gt;a &lt;br&gt; b &lt;/Br&gt; (&amp;lt;n&amp;gt;)&lt;/x&gt;</r>", "<x>a &lt;br&gt; b &lt;/br&gt; (n)</x>"},
      {extrairConteudo, "ExtrairConteudoXml", "<r>nada escapado</r>", "<r>nada escapado</r>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(std::string(k.nome) + ": " + k.entrada);
    EXPECT_EQ(k.rotina(k.entrada), k.saida);
  }
  // The text taken over gives what the text read in place gives; one that needs no change comes
  // back in its own buffer.
  for (const char* texto : {"<r><![CDATA[<x/>]]></r>", "<r>&lt;x/&gt;</r>", "<r>&LT;BR&GT;</r>", "<r>(&amp;lt;n)</r>",
                            "<r>(n&amp;gt;)</r>", "<r>a ¬1¬ b ¬3¬</r>", "<r>nada escapado &amp; &gt;</r>", "",
                            "<r><d>reparo &lt;urgente&gt;</d></r>", "<r>x &lt;Br /&gt; y</r>", "<r>a &lt;b&gt;",
                            "<w> &lt;m&gt;1&lt;/m&gt; </w>", "<r><d>&lt;b&gt;</d><e>&lt;c/&gt;</e></r>"}) {
    SCOPED_TRACE(texto);
    std::string tomado = texto;
    EXPECT_EQ(TqbkCustomNFSe::ExtrairConteudoXml(std::move(tomado)), TqbkCustomNFSe::ExtrairConteudoXml(std::string_view(texto)));
  }
  std::string grande = "<r>" + std::string(1000, 'z') + "</r>";
  const char* const buffer = grande.data();
  EXPECT_EQ(TqbkCustomNFSe::ExtrairConteudoXml(std::move(grande)).data(), buffer);
  // So does a message kept whole because its texts hold an escaped "<".
  std::string mensagem = "<r><d>reparo &lt;urgente&gt;</d>" + std::string(1000, 'z') + "</r>";
  const char* const daMensagem = mensagem.data();
  EXPECT_EQ(TqbkCustomNFSe::ExtrairConteudoXml(std::move(mensagem)).data(), daMensagem);
  // A well-formed text comes back as the XML wrapper writes it.
  const std::string formatado = TqbkCustomNFSe::FormatarXml("<a>\r\n  <b>1</b><c/>\r\n</a>");
  EXPECT_NE(formatado.find("<a>\n<b>1</b>\n<c/>\n</a>"), std::string::npos) << formatado;
}
