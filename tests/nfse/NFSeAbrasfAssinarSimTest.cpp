// The ABRASF 1.x signing commands: "AssinarXML" on a list from TX2 and on the robot's whole lot,
// with its switches; the node signer and the proxy signer, each signature checked by xmlsec1 and
// the lots by the official schema and the stand-in; and every way a signature could be lost,
// refused before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkProxyNFSe.h"

#include "tests/nfse/NFSeAbrasfProxiesTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"

using namespace fb::nfse;
using namespace nfseabrasfproxies;

namespace {

// Inputs come from the component's own TX2 commands or from the `nr` builders, run through an
// alias on the component `c`, and the result is parsed, verified or sent. Configuration keys and
// templates are written under `home` by the test that needs them, so a test can change a city's
// behaviour before it runs the command.
class NFSeAbrasfAssinarSim : public NFSeAbrasfProxiesSim {
 protected:
  // The parameters depend on the alias: "GerarXMLPorTX2" is given only the TX2 text, and another
  // alias gets an empty "Extras" as well. Both branches spell out the vector type because a braced
  // list cannot be an operand of the conditional operator.
  std::string gerar(const std::string& alias, const std::string& texto) {
    return executar(alias, alias == "GerarXMLPorTX2" ? std::vector<std::pair<std::string, std::string>>{{"ArquivoTX2", texto}}
                                                     : std::vector<std::pair<std::string, std::string>>{{"ArquivoTX2", texto}, {"Extras", ""}});
  }
  // The lot inside a "RecepcionarLoteRps" message of the set.
  static std::string loteDe(const std::string& mensagem) { return fb::engine::ObterElementoRaiz(mensagem); }
};

TEST_F(NFSeAbrasfAssinarSim, AssinarXMLSignsAListFromTx2ThatTheStandInVerifies) {
  // The plain command gives a bare `ListaRps` with no lot around it, so the lot number has to come
  // in as a parameter when it is signed.
  const std::string lista = gerar("GerarXMLPorTX2", tx2(3));
  ASSERT_EQ(fb::xml::Document::parse(lista).root().localName(), "ListaRps") << lista;

  // Only the number 5 is passed in. The quantity 3 checked below is not a parameter, so it has to
  // come from the RPS in the list.
  const std::string mensagem = executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "5"}});
  EXPECT_EQ(tag(mensagem, "NumeroLote"), "5");
  EXPECT_EQ(tag(mensagem, "QuantidadeRps"), "3");
  EXPECT_EQ(erroEsquema(mensagem), "");
  // Four signatures: one for each of the three `InfRps` and one for the `LoteRps`.
  verificarAssinaturas(mensagem, 4, {"InfRps", "LoteRps"});
  // The lot's Id is the template's fixed "L1" and does not follow the lot number, which is 5 here.
  EXPECT_NE(mensagem.find("<Reference URI=\"#L1\">"), std::string::npos);

  const std::string resposta = enviar(mensagem);
  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << "the stand-in verified every signature: " << resposta;
}

// A provider that signs its texts with their accents, whatever the component's setting: the
// character treatment is a step the signing command takes from it.
TEST_F(NFSeAbrasfAssinarSim, AssinarXMLTakesAProvidersCharacterTreatment) {
  // The override ignores the flag it is given and hands `false` to the base, so the rest of the
  // base's treatment still runs and only the accent setting is overruled.
  struct ComAcentos : TqbkAssinarXMLAbrasf {
    std::string TratarCaracteres(const std::string& aXml, bool) override {
      return TqbkAssinarXMLAbrasf::TratarCaracteres(aXml, false);
    }
  };
  // The accented text is put in after the list is generated, so the signing command is the only
  // step left that could remove the accents.
  const std::string lista = fb::replaceAll(gerar("GerarXMLPorTX2", tx2(1)), "SERVICO DE TESTE", "Manutenção elétrica");
  c.SetRemoverAcentos(true);
  EXPECT_NE(executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "9"}}).find("Manutencao eletrica"), std::string::npos);
  // This class is not registered under an alias, so the command is created, given its parameters
  // and run by hand against the same component.
  auto proprio = NovoComando<ComAcentos>();
  proprio->Parametros().SetValue("XML", lista);
  proprio->Parametros().SetValue("NumeroLote", "9");
  proprio->InternalExecute(&c);
  EXPECT_NE(proprio->Response().find("Manutenção elétrica"), std::string::npos) << proprio->Response();
  // One RPS and its lot give two signatures, and they must verify over the accented text. Treating
  // the characters after signing would break them.
  verificarAssinaturas(proprio->Response(), 2, {"InfRps", "LoteRps"});
  EXPECT_TRUE(c.GetRemoverAcentos()) << "the component's setting stays";
}

TEST_F(NFSeAbrasfAssinarSim, AssinarXMLFollowsTheCitysSwitches) {
  const std::string lista = gerar("GerarXMLPorTX2", tx2(2));
  // Kept as the reference for the escaped run, which uses the same list and the same number 6.
  const std::string assinada = executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "6"}});

  // Escaped inside the message, the same lot.
  chaves("TESTEABRASFSIM", "EscapeXml=1\n");
  const std::string escapada = executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "6"}});
  EXPECT_EQ(escapada.find('<'), std::string::npos) << escapada;
  // Equality after unescaping covers the signatures too, so escaping has to be the last step,
  // applied to a message already signed.
  EXPECT_EQ(TqbkCustomNFSe::DesescaparXml(escapada), assinada);

  // Without the lot's signature: the signature place is empty.
  c.SetCidade("TESTESEMID");
  const std::string semLote = loteDe(executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "7"}}));
  // With the lot's signature off, nothing may stand between the end of `LoteRps` and the end of
  // the root, not even an empty block.
  EXPECT_TRUE(fb::endsWith(semLote, "</ListaRps></LoteRps></EnviarLoteRpsEnvio>")) << semLote;
  // The two RPS signatures remain, since the lot's switch does not touch them.
  verificarAssinaturas(semLote, 2, {"InfRps"});
  EXPECT_EQ(erroEsquema(semLote), "");

  // Without the lot's Id (the city's six-place template): the block's reference is empty and the
  // element just before it is signed.
  chaves("TESTESEMESQUEMA", "GerarAssinaturaRps=0\nUsarIdLoteRps=0\n");
  c.SetCidade("TESTESEMESQUEMA");
  // Removing the Id from the shared template takes one `%s` with it, the place of the attribute's
  // name. The text and the number of places must change together, or the later values would land
  // in the wrong places.
  nfsetest::gravar(home / "NFS/Templates/TESTESEMESQUEMA/EnviarLoteRpsEnvio.xml",
                   fb::replaceAll(fb::readFile(home / "NFS/Templates/ABRASF/EnviarLoteRpsEnvio.xml"), "<LoteRps %s=\"L1\"",
                                  "<LoteRps"));
  const std::string semId = loteDe(executar("AssinarXML", {{"XML", lista}, {"NumeroLote", "8"}}));
  EXPECT_NE(semId.find("<LoteRps versao=\"1.00\">"), std::string::npos) << semId;
  EXPECT_NE(semId.find("<Reference URI=\"\">"), std::string::npos) << semId;
  // An unfilled block would still hold an empty `SignatureValue`, so its absence shows that the
  // block was really signed and not just inserted.
  EXPECT_EQ(semId.find("<SignatureValue></SignatureValue>"), std::string::npos) << "signed: " << semId;
  // The RPS signatures are switched off for this city, so the lot's is the only one. No element
  // name is expected because its reference carries no Id.
  verificarAssinaturas(semId, 1, {});
  EXPECT_EQ(erroEsquema(semId), "");
}

TEST_F(NFSeAbrasfAssinarSim, TheRobotsLotWithoutANumberIsSignedWithItsOwnAndSentOnce) {
  // `semNumero` asks for the lot's number to be cut from the robot's message, and `numero` is the
  // number the signed message must then carry.
  struct Caso {
    std::string nome;
    int primeiroRps;
    bool semNumero;
    std::string numero;
  };
  // In the first case the RPS start at 11 and the lot says 1, so 1 must win. In the second the
  // lot's number is removed and the first RPS, 21, supplies it. Keeping the two values different
  // shows which source was used.
  for (const Caso& k : std::vector<Caso>{{"the lot's number", 11, false, "1"}, {"the first RPS's", 21, true, "21"}}) {
    SCOPED_TRACE(k.nome);
    std::string doRobo = gerar("GerarXMLPorTX2_ViaProxy", tx2(3, k.primeiroRps));
    // The replacement below looks for this exact value and would silently change nothing if the
    // lot carried another one, so the test stops here in that case.
    ASSERT_EQ(tag(doRobo, "NumeroLote"), "1") << doRobo;
    if (k.semNumero) doRobo = fb::replaceAll(doRobo, "<NumeroLote>1</NumeroLote>", "");

    // The signing-server command writes the same number.
    const std::string doServidor = executar("AssinarXMLServidor", {{"XML", doRobo}, {"NumeroLote", ""}});
    // The "NumeroLote" parameter was passed empty, so the number can only come from the XML
    // itself.
    EXPECT_EQ(tag(doServidor, "NumeroLote"), k.numero);
    EXPECT_EQ(erroEsquema(doServidor), "");

    const std::string mensagem = executar("AssinarXML", {{"XML", doRobo}, {"NumeroLote", ""}});
    EXPECT_EQ(tag(mensagem, "NumeroLote"), k.numero);
    EXPECT_EQ(erroEsquema(mensagem), "");
    const std::string protocolo = executar("Enviar_ViaProxy", {{"XML", mensagem}, {"Extras", ""}});
    EXPECT_EQ(protocolo, protocoloDoUltimoLote());
    EXPECT_FALSE(protocolo.empty());
    // The robot's text is already a whole lot, and wrapping it in the template again would give
    // two. The space after the name matches an opening tag with attributes and leaves out the
    // closing tag.
    EXPECT_EQ(fb::engine::ContarOcorrencias("<LoteRps ", recebido()), 1);
  }
}

TEST_F(NFSeAbrasfAssinarSim, TheNodeSignerSignsTheElementOfThatIdBesideItOnly) {
  // `r1` keeps its default number and `r2` gets 2, which gives the Ids "rps1A" and "rps2A" in one
  // list.
  nr::Rps r1, r2;
  r1.prestador = r2.prestador = testpki::kCnpjEmpresa;
  r2.numero = 2;
  const std::string xml = "<ListaRps xmlns=\"" + nr::NS1 + "\">" + nr::rps1(r1) +
                          nr::rps1(r2) + "</ListaRps>";

  // Element name and Id are both given, and only the first RPS matches the pair.
  const std::string assinado = executar("AssinarNo", {{"XML", xml}, {"ElementoXML", "InfRps"}, {"IdElementoXML", "rps1A"}});
  verificarAssinaturas(assinado, 1, {"InfRps"});
  const fb::xml::Document doc = fb::xml::Document::parse(assinado);
  const fb::xml::Node primeiro = doc.root().childElements()[0];
  // The signed `Rps` holds `InfRps` and, right after it, its `Signature`. The other one must still
  // have its single child.
  ASSERT_EQ(primeiro.childElements().size(), 2u) << assinado;
  EXPECT_EQ(primeiro.childElements()[1].localName(), "Signature");
  EXPECT_EQ(doc.root().childElements()[1].childElements().size(), 1u) << "the other RPS untouched";

  // An Id no element carries comes back unchanged, one holding quotes too.
  // Spliced into a selection, the last two would select the first RPS.
  for (const std::string id : {"rps9A", "rps2A\" or \"1\"=\"1", "x\" or @Id=\"rps1A"})
    EXPECT_EQ(executar("AssinarNo", {{"XML", xml}, {"ElementoXML", "InfRps"}, {"IdElementoXML", id}}), xml) << id;
  // An empty element name is a parameter error and throws, unlike an unknown Id, which gives the
  // text back as it was.
  EXPECT_THROW(executar("AssinarNo", {{"XML", xml}, {"ElementoXML", ""}, {"IdElementoXML", "rps1A"}}), EqbkNFSeCheckParams);
}

TEST_F(NFSeAbrasfAssinarSim, TheProxySignerSignsEachInfRpsOfA1xLotThenTheLotAndTheCityAcceptsIt) {
  std::string lista;
  for (long long n : {1, 2}) {
    nr::Rps r;
    r.prestador = testpki::kCnpjEmpresa;
    r.numero = n;
    lista += nr::rps1(r);
  }
  const std::string assinada =
      executar("AssinarXML_ViaProxy", {{"XML", nr::lote1(testpki::kCnpjEmpresa, "31", lista, 2)}, {"Extras", ""}});
  // Three signatures: two `InfRps` and the lot.
  verificarAssinaturas(assinada, 3, {"InfRps", "LoteRps"});
  // Counts only references to the RPS Ids. The lot's reference does not begin with "#rps", so a
  // lot signed twice could not make up for an RPS left unsigned.
  EXPECT_EQ(fb::engine::ContarOcorrencias("<Reference URI=\"#rps", assinada), 2) << assinada;
  EXPECT_EQ(erroEsquema(assinada), "");
  // The city requires the RPS's own signatures.
  const std::string protocolo = executar("Enviar_ViaProxy", {{"XML", assinada}, {"Extras", ""}});
  EXPECT_EQ(protocolo, protocoloDoUltimoLote());
  EXPECT_FALSE(protocolo.empty());
}

TEST_F(NFSeAbrasfAssinarSim, TheProxySignerSignsEveryDeclarationThenTheLot) {
  std::string lista;
  for (long long n : {1, 2, 3}) {
    nr::Rps r;
    r.prestador = testpki::kCnpjEmpresa;
    r.numero = n;
    lista += nr::rps2(r, "9999901");
  }
  const std::string mensagem = nr::lote2("EnviarLoteRpsEnvio", "2.02", testpki::kCnpjEmpresa, "4", lista, 3);
  const std::string assinada = executar("AssinarXML_ViaProxy", {{"XML", mensagem}, {"Extras", ""}});
  // The lot's signature, made last, covers the three before it.
  verificarAssinaturas(assinada, 4, {"InfDeclaracaoPrestacaoServico", "LoteRps"});
  const fb::xml::Document doc = fb::xml::Document::parse(assinada);
  // One "signed element@parent" entry per signature, in document order.
  std::vector<std::string> pais;
  // A `std::function` because the lambda calls itself, which a variable declared with `auto` could
  // not do in its own initialiser.
  std::function<void(const fb::xml::Node&)> visitar = [&](const fb::xml::Node& n) {
    for (const fb::xml::Node& f : n.childElements()) {
      if (f.localName() == "Signature") {
        // The signed element is the one just before its signature.
        std::vector<fb::xml::Node> irmaos = n.childElements();
        // The search needs no bound: `f` comes from the children of the same node, so it is found
        // before the list ends.
        std::size_t i = 0;
        while (!(irmaos[i] == f)) ++i;
        // Guards the `i - 1` below, since an unsigned 0 would wrap to a huge index. Inside a
        // lambda the ASSERT leaves only this call, not the whole test.
        ASSERT_GT(i, 0u);
        pais.push_back(irmaos[i - 1].localName() + "@" + n.localName());
      } else {
        // Signature blocks are not descended into, only the other elements.
        visitar(f);
      }
    }
  };
  visitar(doc.root());
  // Each declaration's signature sits inside its own `Rps`, while the lot's is beside `LoteRps`
  // under the root, so it comes last in document order.
  EXPECT_EQ(pais, (std::vector<std::string>{"InfDeclaracaoPrestacaoServico@Rps", "InfDeclaracaoPrestacaoServico@Rps",
                                            "InfDeclaracaoPrestacaoServico@Rps", "LoteRps@EnviarLoteRpsEnvio"}));
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd");
  const auto erros = esquema->validate(doc);
  // `front()` is evaluated only when the check fails, which is when the list has at least one
  // error.
  EXPECT_TRUE(erros.empty()) << erros.front().message;

  // Both switches off: the message only corrected, compacted and its characters treated.
  chaves("TESTESEMID", "GerarAssinaturaRps=0\n");
  // This city already leaves the lot unsigned, and the key written above turns off the RPS
  // signatures as well.
  c.SetCidade("TESTESEMID");
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", "<a>\n  <b Id=\"1\">ação</b>\n</a>"}}), "<a><b Id=\"1\">acao</b></a>");
}

TEST_F(NFSeAbrasfAssinarSim, AMessageWhoseSignaturesCannotBeToldApartIsRefusedBeforeAnythingIsSent) {
  nr::Rps r;
  r.prestador = testpki::kCnpjEmpresa;
  const std::string rps = nr::rps2(r, "9999901");
  struct Caso {
    std::string nome, lista, mensagem;
  };
  // In the first case the second declaration keeps its Id, so "rps1A" occurs once and the missing
  // Id is the only cause of refusal. In the second both declarations carry "rps1A", and a
  // reference to it would not say which one is signed.
  const std::vector<Caso> casos = {
      {"a declaration without its Id", fb::replaceAll(rps, " Id=\"rps1A\"", "") + rps,
       "O elemento InfDeclaracaoPrestacaoServico não possui o atributo Id"},
      {"a repeated Id", rps + rps, "O Id \"rps1A\" se repete em mais de um elemento InfDeclaracaoPrestacaoServico"},
      {"a lot without its Id", rps, "O elemento LoteRps não possui o atributo Id"},
  };
  for (const Caso& k : casos) {
    std::string mensagem = nr::lote2("EnviarLoteRpsEnvio", "2.02", testpki::kCnpjEmpresa, "4", k.lista, 2);
    // The builder names the lot's Id after its number, "lote4" for lot 4. Only this case cuts it
    // out.
    if (k.nome == "a lot without its Id") mensagem = fb::replaceAll(mensagem, " Id=\"lote4\"", "");
    try {
      TqbkProxyNFSe proxy;
      proxy.SetComponenteNFSe(&c);
      proxy.Assinar(mensagem, "");
      // Reached only if the signing returns normally. An exception of another type is not caught
      // below and fails the test too.
      ADD_FAILURE() << k.nome << ": signed";
    } catch (const EqbkNFSeSignatureException& e) {
      // Looks for the text inside the message, so a prefix added on the way up does not matter.
      EXPECT_NE(std::string(e.what()).find(k.mensagem), std::string::npos) << k.nome << ": " << e.what();
    }
  }

  // A signature block that does not load.
  nfsetest::gravar(home / "NFS/Templates/TESTEABRASFSIM/signature_info.xml", "<Signature Id=\"%s\"><Reference URI=\"%s\">");
  // This lot is well formed and has its Ids, so the template just written, whose tags are never
  // closed, is what makes both signers refuse.
  const std::string lote = nr::lote2("EnviarLoteRpsEnvio", "2.02", testpki::kCnpjEmpresa, "5", rps, 1);
  EXPECT_THROW(executar("AssinarXML_ViaProxy", {{"XML", lote}}), EqbkNFSeSignatureException);
  EXPECT_THROW(executar("AssinarNo", {{"XML", lote}, {"ElementoXML", "LoteRps"}, {"IdElementoXML", "lote5"}}),
               EqbkNFSeSignatureException);
  EXPECT_TRUE(recebidos().empty());
}

// A component whose signing returns a text that does not load.
class ComponenteAssinaQuebrado : public TqbkNFSe {
 public:
  // The block itself is well formed and keeps both places open, so the only damage comes from the
  // signing step below.
  std::string GetSignatureInfo() override { return nfsetest::esqueleto("%s", "%s", {nfsetest::kEnveloped}); }
  // Stands in for the real signing and appends an unfinished tag, which leaves a text no XML
  // parser accepts.
  void ValidarAssinaturaPorId(std::string& aXml, const std::string&) override { aXml += "<sobra"; }
};

TEST(NFSeAbrasfNodeSigner, ASignedTextThatDoesNotLoadOrARootElementIsRefused) {
  ComponenteAssinaQuebrado c;
  auto assinar = NovoComando<TqbkXMLNodeSigner>();
  // The element exists, has a parent and carries the Id, so the refusal has to come from loading
  // the text after it was signed.
  EXPECT_THROW(assinar->AssinarElemento(&c, "<L><Rps><InfRps Id=\"1\"/></Rps></L>", "InfRps", "1"),
               EqbkNFSeSignatureException);
  // The signature goes beside the element it signs, and a root has no such place, since an XML
  // document has a single root element.
  EXPECT_THROW(assinar->AssinarElemento(&c, "<InfRps Id=\"1\"/>", "InfRps", "1"), EqbkNFSeSignatureException);
}

}  // namespace
