// RPS XML from TX2 through the commands "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy" of a test
// collection, on the installed ABRASF mapping files: the messages the layouts' schemas accept,
// the line-break marker, the RPS delimiter and the per-call mapping file.
#include <gtest/gtest.h>

#include <mutex>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
using namespace nfse58;
using fb::engine::EqbkNFSeException;
namespace fs = std::filesystem;

namespace {

// A provider's generation that takes the synchronous mapping file for its own run when its
// Extras ask for it, and may fail before the inherited generation starts.
class Tx2SincronoTeste : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  // The mapping file name is set on the command before the possible throw, so a failing run leaves
  // with it already in place. AProvidersSynchronousSwitchHoldsForItsOwnRunOnly relies on this
  // order to check that the name is gone afterwards; with the throw first, that check would prove
  // nothing.
  void InternalExecute(TqbkCustomNFSe* aComponente) override {
    std::string extras, sincrono, falhar;
    Parametros().GetValueChecked("Extras", false, extras, std::string());
    LerParametroExtra(extras, "EnvioSincrono", false, sincrono);
    LerParametroExtra(extras, "Falhar", false, falhar);
    // Blanks and case are ignored, so "EnvioSincrono= TRUE " turns the switch on. An absent or
    // different value leaves the component's own mapping in use.
    if (fb::iequals(fb::trim(sincrono), "true")) SetArquivoMappingChamada("MappingEnvioSincrono.txt");
    if (!falhar.empty()) throw EqbkNFSeException("recusado antes da geração");
    TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
  }
};

// Ties each alias to the command class behind it. SetUp passes this function to the factory, and
// the aliases given to gerar must appear here.
TqbkLinhasColecao linhas() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf>()},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf>()},
      {"GerarXMLPorTX2_Sincrono", Comando<Tx2SincronoTeste>()},
  };
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "##" is found twice in "###".
std::size_t contarTrechos(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

// The pieces of a text cut at each delimiter.
std::vector<std::string> cortar(const std::string& texto, const std::string& d) {
  std::vector<std::string> r;
  std::size_t inicio = 0;
  // The delimiter must not be empty: inicio would then never advance and the loop would not end.
  // The search resumes after the whole delimiter, so matches do not overlap here, unlike in
  // contarTrechos.
  for (auto p = texto.find(d); p != std::string::npos; p = texto.find(d, inicio)) {
    r.push_back(texto.substr(inicio, p - inicio));
    inicio = p + d.size();
  }
  // The rest is added even when empty, so n delimiters always give n + 1 pieces: "a##b##" cut at
  // "##" gives "a", "b" and "".
  r.push_back(texto.substr(inicio));
  return r;
}

// Gives each test its own home folder and component, with two cities on one test collection. The
// platform settings and the error log folder are global, so SetUp points them at the home and
// TearDown puts them back.
class NFSeGerarXmlTx2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, while the registration must happen once per process; the static
    // flag outlives the fixture objects.
    static std::once_flag feito;
    std::call_once(feito, [] { CollectionFactory().RegistrarColecao("TesteTx2Abrasf", ColecaoPorLinhas(&linhas)); });
    fb::platform::PlatformSettings s;
    s.homeDir = home.dir.path();
    // Relative TX2 paths are resolved against the program folder, so the file "lote.tx2" written
    // by the Failures test is found here.
    s.programDir = home.dir.path();
    fb::platform::setPlatformSettings(s);
    fb::engine::SetNFSeErrorLogFolder((home.dir.path() / "LogErro").string());
    // Both cities use the same collection and differ only in LineBreak. Its value is already
    // escaped, since it goes into the XML text as it stands.
    nfsetest::gravar(home.dir.path() / "nfseLocais.ini",
                     "[LOCAIS]\nTESTETX2=9999901\nTESTETX2BR=9999902\n"
                     "[TESTETX2]\nCollectionName=TesteTx2Abrasf\n"
                     "[TESTETX2BR]\nCollectionName=TesteTx2Abrasf\nLineBreak=&lt;br /&gt;\n");
    nfsetest::gravar(home.dir.path() / "nfseServidoresHom.ini", "");
    nfsetest::gravar(home.dir.path() / "nfseServidoresProd.ini", "");
    nfsetest::gravar(home.esquemas() / "QuillNFSe/nfseCustomizadosImpressao.ini", "");
    c.SetDiretorioTemplates((home.dir.path() / "NFS/Templates").string() + "/");
    c.SetDiretorioEsquemas(home.esquemas().string() + "/");
    c.CarregarConfiguracoesCidade();
    // The city is one of those listed in the file written above. Tests that need the other one
    // switch to it themselves.
    c.SetCidade("TESTETX2");
  }
  void TearDown() override {
    // Without this reset, later tests in the same process would keep pointing at this test's home.
    fb::engine::SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }
  // Sets the parameters on the command registered under the alias, then runs it by that alias.
  // Extras is written on each call, empty by default, so a delimiter or switch from an earlier
  // call does not carry over. A command that has no Extras parameter ignores the argument.
  std::string gerar(const std::string& alias, const std::string& tx2, const std::string& extras = "") {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    cmd->Parametros().SetValue("ArquivoTX2", tx2);
    if (cmd->Parametros().Exists("Extras")) cmd->Parametros().SetValue("Extras", extras);
    return c.ExecutarComando(alias);
  }
  // Returns the first schema error, or an empty text when the XML is valid, so callers compare
  // with "" and a failure shows the reason.
  std::string erroEsquema(const Leiaute& l, const std::string& xml) {
    auto esquema = fb::xml::SchemaCache::instance().get(home.esquemas() / l.colecao / l.xsd);
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  // Declared before the component, so it is built first and destroyed last: the component never
  // outlives its home.
  HomeNFSe home;
  nfsetest::ComponenteNFSe c;
};

}  // namespace

TEST_F(NFSeGerarXmlTx2, ProxyGenerationGivesMessagesTheSchemasAccept) {
  for (const Leiaute& l : Leiautes()) {
    SCOPED_TRACE(l.colecao);
    c.SetMappingFileName(home.mapping(l));
    const std::string lote = gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 3));
    EXPECT_EQ(erroEsquema(l, lote), "") << lote;
    EXPECT_EQ(fb::xml::Document::parse(lote).root().localName(), "EnviarLoteRpsEnvio");
    // Accents, "&", "<" and quotes arrive intact.
    EXPECT_EQ(contarTrechos(lote, "<Discriminacao>Suporte técnico &amp; &lt;manutenção&gt; \"mensal\"</Discriminacao>"), 3u);
  }
  // The synchronous file, given for this call only, found in the collection's folder.
  const Leiaute& l = Leiautes()[1];
  auto* cmd = dynamic_cast<TqbkGerarXMLPorTX2_Abrasf*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  cmd->SetArquivoMappingChamada("MappingEnvioSincrono.txt");
  // The per-call file is given by its bare name, so the test collection needs a schema folder
  // under its own name to hold it.
  fs::copy(home.esquemas() / "ABRASF22", home.esquemas() / "TesteTx2Abrasf", fs::copy_options::recursive);
  c.SetMappingFileName(home.mapping(l));
  const std::string gerar1 = gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 1));
  EXPECT_EQ(erroEsquema(l, gerar1), "") << gerar1;
  EXPECT_EQ(fb::xml::Document::parse(gerar1).root().localName(), "GerarNfseEnvio");
  // The component's own mapping must survive the run and the per-call name must be used up. The
  // next generation then goes back to the lot root.
  EXPECT_EQ(c.GetMappingFileName(), home.mapping(l));
  EXPECT_EQ(cmd->GetArquivoMappingChamada(), "");
  EXPECT_EQ(fb::xml::Document::parse(gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 1))).root().localName(),
            "EnviarLoteRpsEnvio");
}

TEST_F(NFSeGerarXmlTx2, AProvidersSynchronousSwitchHoldsForItsOwnRunOnly) {
  const Leiaute& l = Leiautes()[1];
  fs::copy(home.esquemas() / "ABRASF22", home.esquemas() / "TesteTx2Abrasf", fs::copy_options::recursive);
  c.SetMappingFileName(home.mapping(l));
  auto raiz = [](const std::string& xml) { return fb::xml::Document::parse(xml).root().localName(); };
  EXPECT_EQ(raiz(gerar("GerarXMLPorTX2_Sincrono", Tx2Lote(l, 1), "EnvioSincrono= TRUE ")), "GerarNfseEnvio");
  EXPECT_EQ(c.GetMappingFileName(), home.mapping(l));
  EXPECT_EQ(raiz(gerar("GerarXMLPorTX2_Sincrono", Tx2Lote(l, 1))), "EnviarLoteRpsEnvio");
  // A run that fails after the switch and before the generation leaves nothing for the next one.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(
                [&] { gerar("GerarXMLPorTX2_Sincrono", Tx2Lote(l, 1), "EnvioSincrono=true;Falhar=1"); }),
            "recusado antes da geração");
  // Read straight from the command: the failed run had set the name, and it must be empty before
  // another run starts.
  EXPECT_EQ(dynamic_cast<TqbkGerarXMLPorTX2_Abrasf*>(c.ObterComando("GerarXMLPorTX2_Sincrono"))->GetArquivoMappingChamada(),
            "");
  EXPECT_EQ(raiz(gerar("GerarXMLPorTX2_Sincrono", Tx2Lote(l, 1))), "EnviarLoteRpsEnvio");
  EXPECT_EQ(c.GetMappingFileName(), home.mapping(l));
}

TEST_F(NFSeGerarXmlTx2, TheListAloneForTheDirectSigning) {
  const Leiaute& l = Leiautes()[0];
  c.SetMappingFileName(home.mapping(l));
  // This command gives the bare list with no lot around it, so the test wraps it by hand. The
  // list's own namespace declaration is removed there because the new root declares the same one.
  const std::string lista = gerar("GerarXMLPorTX2", Tx2Lote(l, 3));
  auto doc = fb::xml::Document::parse(lista);
  EXPECT_EQ(doc.root().localName(), "ListaRps");
  EXPECT_EQ(doc.root().namespaceUri(), l.ns);
  EXPECT_EQ(doc.root().childElements().size(), 3u);
  // The list becomes a lot the schema accepts.
  const std::string lote = "<EnviarLoteRpsEnvio xmlns=\"" + l.ns +
                           "\"><LoteRps Id=\"L1\" versao=\"1.00\"><NumeroLote>1</NumeroLote><Cnpj>12345678000195</Cnpj>"
                           "<InscricaoMunicipal>123</InscricaoMunicipal><QuantidadeRps>3</QuantidadeRps>" +
                           fb::replaceAll(lista, " xmlns=\"" + l.ns + "\"", "") + "</LoteRps></EnviarLoteRpsEnvio>";
  EXPECT_EQ(erroEsquema(l, lote), "") << lote;

  // The direct signing takes it: each RPS gets its signature.
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
  // The certificate is chosen by name, so it has to be in the store first. The store's folder
  // comes from the platform settings made in SetUp.
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  // Signing runs under the test collection's name, so the ABRASF templates are copied to a folder
  // of that name beforehand.
  fs::copy(home.dir.path() / "NFS/Templates/ABRASF", home.dir.path() / "NFS/Templates/TesteTx2Abrasf");
  const std::string assinada = c.AssinarListaRps(lista);
  EXPECT_EQ(c.GetQuantidadeRPS(), 3);
  auto docAssinada = fb::xml::Document::parse(assinada);
  ASSERT_EQ(docAssinada.root().childElements().size(), 3u);
  for (auto r : docAssinada.root().childElements()) {
    // Each RPS must hold exactly its content and then the signature. The assertion also guards the
    // index used next.
    ASSERT_EQ(r.childElements().size(), 2u);
    EXPECT_EQ(r.childElements()[1].localName(), "Signature");
  }
}

TEST_F(NFSeGerarXmlTx2, LineDelimiterBecomesTheCitysMarker) {
  const Leiaute& l = Leiautes()[0];
  c.SetMappingFileName(home.mapping(l));
  // One text serves all the cases. With "LINHA " as delimiter the trailing blank is consumed too,
  // and the bars stay because they are no longer the delimiter.
  const std::string tx2 = Tx2Lote(l, 1, "linha 1|linha 2|fim");
  struct Caso {
    std::string cidade, delimitador, esperado;
  } casos[] = {
      {"TESTETX2BR", "|", "linha 1&lt;br /&gt;linha 2&lt;br /&gt;fim"},
      {"TESTETX2", "|", "linha 1 linha 2 fim"},  // the set's own marker: one blank
      {"TESTETX2BR", "", "linha 1|linha 2|fim"},
      {"TESTETX2BR", "LINHA ", "&lt;br /&gt;1|&lt;br /&gt;2|fim"},  // without regard to case
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cidade + " [" + caso.delimitador + "]");
    c.SetCidade(caso.cidade);
    c.GetConfiguracoesImpressao().SetLineDelimiter(caso.delimitador);
    // Both commands must give the marker escaped exactly once, although the direct one doubles the
    // ampersand of an already escaped description.
    for (const char* alias : {"GerarXMLPorTX2", "GerarXMLPorTX2_ViaProxy"})
      EXPECT_NE(gerar(alias, tx2).find("<Discriminacao>" + caso.esperado + "</Discriminacao>"), std::string::npos)
          << alias;
  }
}

TEST_F(NFSeGerarXmlTx2, DelimiterGoesBeforeEachRpsOfTheListAndBeforeItsEnd) {
  for (const Leiaute& l : {Leiautes()[0], Leiautes()[1]}) {
    SCOPED_TRACE(l.colecao);
    c.SetMappingFileName(home.mapping(l));
    const std::string xml = gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 3), "Delimitador=##");
    // Three RPS plus the end of the list make four delimiters.
    EXPECT_EQ(contarTrechos(xml, "##"), 4u);
    EXPECT_EQ(contarTrechos(xml, "##<Rps>"), 3u);
    EXPECT_EQ(contarTrechos(xml, "##</ListaRps>"), 1u);
    // Cut at each delimiter, the batch gives its head, three whole RPS and its tail.
    const auto partes = cortar(xml, "##");
    ASSERT_EQ(partes.size(), 5u);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(fb::startsWith(partes[i], "<Rps>") && fb::endsWith(partes[i], "</Rps>")) << partes[i];
      EXPECT_NE(partes[i].find("<Numero>" + std::to_string(i) + "</Numero>"), std::string::npos);
    }
    // The second RPS holds an element whose name merely begins with "Rps". It must stay inside its
    // piece, with no delimiter before it.
    EXPECT_NE(partes[2].find("<RpsSubstituido>"), std::string::npos);
    // Taking the delimiters out gives back the plain output, so delimiting only inserts text and
    // changes nothing else.
    EXPECT_EQ(fb::replaceAll(xml, "##", ""), gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 3)));
  }
}

TEST_F(NFSeGerarXmlTx2, DelimitationOfPrefixedRpsAndOfTextsThatLookLikeTags) {
  // The command is used on its own, without the component, to feed it XML the generation would not
  // produce. It is initialized before its parameters are set.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf cmd;
  cmd.Inicializar();
  cmd.Parametros().SetValue("Extras", "Delimitador=##");
  // Holds the traps for a plain text search: an RPS tag inside a comment and inside CDATA, a ">"
  // within an attribute, a self-closed RPS, a prefix and a second list. Three delimiters are
  // expected: before the two RPS of the first list and before its end. The second list gets none.
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- <ns1:Rps> --><ns1:Lote xmlns:ns1=\"urn:x\"><ns1:ListaRps>"
      "<ns1:Rps a=\"x>y\"><ns1:RpsSubstituido/><ns1:Texto><![CDATA[<ns1:Rps>]]></ns1:Texto></ns1:Rps>"
      "<ns1:Rps/></ns1:ListaRps><ns1:ListaRps><ns1:Rps/></ns1:ListaRps></ns1:Lote>";
  EXPECT_EQ(cmd.RealizarDelimitacaoLoteRps(xml),
            "<?xml version=\"1.0\"?><!-- <ns1:Rps> --><ns1:Lote xmlns:ns1=\"urn:x\"><ns1:ListaRps>"
            "##<ns1:Rps a=\"x>y\"><ns1:RpsSubstituido/><ns1:Texto><![CDATA[<ns1:Rps>]]></ns1:Texto></ns1:Rps>"
            "##<ns1:Rps/>##</ns1:ListaRps><ns1:ListaRps><ns1:Rps/></ns1:ListaRps></ns1:Lote>");
  // Without a delimiter, or without an RPS, the text stays.
  EXPECT_EQ(cmd.RealizarDelimitacaoLoteRps("<a><b/></a>"), "<a><b/></a>");
  cmd.Parametros().SetValue("Extras", "");
  EXPECT_EQ(cmd.RealizarDelimitacaoLoteRps(xml), xml);
}

TEST_F(NFSeGerarXmlTx2, ProxyWithoutDelimiterOnlyUndoesTheDoubledAmpersand) {
  const Leiaute& l = Leiautes()[0];
  c.SetMappingFileName(home.mapping(l));
  // The description arrives already escaped. The direct command escapes its ampersand again and
  // the proxy one undoes that, once in each of the two RPS.
  const std::string tx2 = Tx2Lote(l, 2, "A &amp; B");
  const std::string proxy = gerar("GerarXMLPorTX2_ViaProxy", tx2);
  EXPECT_EQ(contarTrechos(proxy, "<Discriminacao>A &amp; B</Discriminacao>"), 2u);
  EXPECT_EQ(proxy.find("##"), std::string::npos);
  const std::string direto = gerar("GerarXMLPorTX2", tx2);
  EXPECT_EQ(contarTrechos(direto, "<Discriminacao>A &amp;amp; B</Discriminacao>"), 2u);
}

TEST_F(NFSeGerarXmlTx2, Failures) {
  const Leiaute& l = Leiautes()[0];
  c.SetMappingFileName(home.mapping(l));
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeException>([&] { gerar("GerarXMLPorTX2", ""); }).find("ArquivoTX2"),
            std::string::npos);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { gerar("GerarXMLPorTX2", "lote.tx2"); }),
            "Arquivo TX2 não foi encontrado no caminho \"lote.tx2\"");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { gerar("GerarXMLPorTX2_ViaProxy", "INCLUIR\nSALVAR"); }),
            "Conteúdo do Tx2 informado inválido.");
  // A file, relative to the program folder.
  nfsetest::gravar(home.dir.path() / "lote.tx2", Tx2Lote(l, 1));
  // The same value failed above as a missing file; now that the file exists, it is read.
  EXPECT_NE(gerar("GerarXMLPorTX2", "lote.tx2").find("<ListaRps"), std::string::npos);
  // A TX2 that does not fit the mapping: the engine's message.
  EXPECT_EQ(MensagemDaExcecao<fb::engine::EqbkXSDException>(
                [&] { gerar("GerarXMLPorTX2_ViaProxy", "formato=tx2\nINCLUIR\nCampoDesconhecido=1\nSALVAR\n"); }),
            "Campo inválido: CampoDesconhecido\rLinha 3");
  // A description over what the layout's schema allows (its field holds more) fails before any
  // lot is made; the longest allowed passes whole.
  EXPECT_EQ(MensagemDaExcecao<fb::engine::EqbkXSDException>(
                [&] { gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 1, std::string(100000, 'x'))); }),
            "Campo \"DiscriminacaoServico\" do DataSet \"Rps\": o valor tem 100000 caracteres, mais que os 2000 "
            "permitidos.");
  // Exactly 2000 characters, the limit named in the message above, must pass both the generation
  // and the schema. The failure output is cut to 200 characters to stay readable.
  const std::string lote = gerar("GerarXMLPorTX2_ViaProxy", Tx2Lote(l, 1, std::string(2000, 'x')));
  EXPECT_EQ(erroEsquema(l, lote), "") << lote.substr(0, 200);
}
