// The signing-server driver and the lot-signing commands, with the test company's certificate:
// the element kinds and the options handed to the signer, the RPS identifiers built from their
// identification, a cancellation request, the failures (the caller's text left as it was), and
// the lot signed on one parse giving the text that signing each RPS in turn gives.
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "platform/server/XmlSigner.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/platform/SoftToken.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfsetest::gravar;

const std::string kNs = "http://www.abrasf.org.br/nfse.xsd";

// The blanks around the series are deliberate: the identifiers expected further down, such as
// 12_A_1, hold only the letter, so the driver has to trim it. An empty series leaves just blanks
// in the element and gives 5__1.
std::string identificacao(const std::string& numero, const std::string& serie = "A") {
  return "<IdentificacaoRps><Numero>" + numero + "</Numero><Serie> " + serie + " </Serie><Tipo>1</Tipo></IdentificacaoRps>";
}
// A 2.x RPS (a declaration holding its own Rps with the identification).
std::string rps2(const std::string& numero) {
  // The declaration carries no Id attribute of its own. The driver has to add one, built from the
  // identification nested in the inner Rps, before a signature can refer to it.
  return "<Rps><InfDeclaracaoPrestacaoServico><Rps>" + identificacao(numero) +
         "</Rps><Valor>10.00</Valor></InfDeclaracaoPrestacaoServico></Rps>";
}
// The attribute text is pasted straight after the tag name, so a caller must start it with a
// blank, as in " Id=\"L9\"". The lot number is fixed at 1 because Corrigir looks for exactly that
// text.
std::string lote2(const std::vector<std::string>& numeros, const std::string& atributosLote = "") {
  std::string l = "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps" + atributosLote + "><NumeroLote>1</NumeroLote><ListaRps>";
  for (const auto& n : numeros) l += rps2(n);
  return l + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

// The city's correction leaves a mark, so that its run shows.
class Corrigir : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    // The mark is a plain text replacement of lot number 1 by 2. A lot with another number would
    // pass through unchanged and its correction would not show.
    SetResponse(fb::replaceAll(Parametros().GetValue("XML"), "<NumeroLote>1</NumeroLote>", "<NumeroLote>2</NumeroLote>"));
  }
};

// The row names are the aliases that ObterComando looks up. AssinarXML and AssinarProxy wrap two
// different command classes in the same test helper, so both forms of signing run against one
// collection.
TqbkLinhasColecao linhas() {
  return {{"CorrigirXml", Comando<Corrigir>()},
          {"AssinarXML", Comando<nfsetest::Assinar2<TqbkAssinarXML>>()},
          {"AssinarProxy", Comando<nfsetest::Assinar2<TqbkAssinar_ProxyNFSe_Quoin>>()}};
}

class Componente : public TqbkNFSe {};

// Each test gets a fresh home folder with its own certificate store and city files, a component c
// for the commands and a bare driver q for direct signing. The platform settings, the credential
// cache and the error log folder belong to the process, which is why TearDown resets them.
class NFSeAssinadorX : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag registrada;
    // SetUp runs before each test while the collection factory outlives them, so the collection is
    // registered the first time only.
    std::call_once(registrada, [] { CollectionFactory().RegistrarColecao("TesteAssinadorX", ColecaoPorLinhas(&linhas)); });
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    // A credential cached by an earlier test would belong to a home folder that is gone, so the
    // cache is emptied before the certificate is imported.
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(s.effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    // The three cities share one collection and differ only in settings: the first keeps the
    // defaults, the one ending in 0 turns off both the RPS and the lot signature, and the one
    // ending in 1 turns off the RPS signature and the use of the lot's Id.
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    // The city's settings are read again at every command lookup: each set of them is a city.
    gravar(dir / "nfseLocais.ini",
           "[LOCAIS]\nTESTEASSINAX=9999901\nTESTEASSINAX0=9999902\nTESTEASSINAX1=9999903\n"
           "[TESTEASSINAX]\nCollectionName=TesteAssinadorX\n"
           "[TESTEASSINAX0]\nCollectionName=TesteAssinadorX\nGerarAssinaturaRps=0\nGerarAssinaturaXml=0\n"
           "[TESTEASSINAX1]\nCollectionName=TesteAssinadorX\nGerarAssinaturaRps=0\nUsarIdLoteRps=0\n");
    gravar(dir / "nfseServidoresHom.ini", "");
    gravar(dir / "nfseServidoresProd.ini", "");
    gravar(dir / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fs::create_directories(dir / "Templates");
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEASSINAX");
    c.CarregarConfiguracoesCidade();
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    // The driver does not take its certificate from the component here: c is given the holder's
    // name for the commands, and q needs the same name for the tests that call it directly.
    q.NomeCertificado = testpki::kNomeEmpresa;
    q.IdTag = "Id";
  }
  void TearDown() override {
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }
  // The alias has to name a command derived from TqbkAssinarXML, since the result of the cast is
  // dereferenced at once. The command is looked up on each call, so a city chosen just before is
  // the one whose settings apply.
  TqbkAssinarXML& comando(const std::string& alias = "AssinarXML") {
    return *dynamic_cast<TqbkAssinarXML*>(c.ObterComando(alias));
  }

  TempDir dir;
  Componente c;
  TqbkQuoin q;
};

const std::string kPedido = "<CancelarNfseEnvio xmlns=\"" + kNs + "\"><Pedido><InfPedidoCancelamento Id=\"C1\"><Numero>7"
                            "</Numero></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";

}  // namespace

TEST_F(NFSeAssinadorX, KindsAndOptionsReachTheSigner) {
  ASSERT_EQ(ElementosTipoNo().size(), 36u);
  EXPECT_EQ(ElementosTipoNo()[2], "LoteRPS");
  EXPECT_EQ(ElementosTipoNo()[35], "ConsultaNfseRecebida");

  // Kind 3 stands for InfDeclaracaoPrestacaoServico, which a cancellation request lacks. The call
  // fails, yet the name and the option checked afterwards show that they reached the signer before
  // the search for the element.
  q.TipoNo = 3;
  q.ModoAssinatura = 2;
  q.ModoAssinatura2 = 1;
  EXPECT_THROW(q.Assinar(kPedido, "C1"), EqbkNFSeSignatureException);  // no such element in a cancellation
  EXPECT_EQ(q.Assinador().GetNomeElemento(), "InfDeclaracaoPrestacaoServico");
  EXPECT_EQ(q.Assinador().GetModoAssinatura(), 2);

  // Kind 4 names nothing and an option out of 0 to 3 is not passed: the signer keeps what it had.
  q.TipoNo = 4;
  q.ModoAssinatura = 7;
  q.ModoAssinatura2 = 9;
  // The element name kept from kind 3 is still absent from the request, so this call fails as
  // well. The signer must hold 2 and 1, not the 7 and 9 just set on the driver.
  EXPECT_THROW(q.Assinar(kPedido, "C1"), EqbkNFSeSignatureException);
  EXPECT_EQ(q.Assinador().GetNomeElemento(), "InfDeclaracaoPrestacaoServico");
  EXPECT_EQ(q.Assinador().GetModoAssinatura(), 2);
  EXPECT_EQ(q.Assinador().GetModoAssinatura2(), 1);

  // Kind 26 signs a whole envelope the WS-Security way; a text that is no envelope is refused.
  q.TipoNo = 26;
  q.ModoAssinatura2 = 3;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { q.Assinar(kPedido, ""); }),
            "Assinatura WS-Security: o XML não é um envelope SOAP");
  const std::string envelope = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                               "<soapenv:Body>" + kPedido + "</soapenv:Body></soapenv:Envelope>";
  // The envelope comes without a Header and its Body without an Id. The signed text must have
  // gained the Header with the Security block, under the envelope's own prefix, and a reference to
  // #Body.
  const std::string assinado = q.Assinar(envelope, "");
  EXPECT_TRUE(q.Assinador().GetWsSecurity());
  EXPECT_NE(assinado.find("<soapenv:Header><wsse:Security"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<Reference URI=\"#Body\">"), std::string::npos) << assinado;
  q.TipoNo = 5;
  q.Assinar(kPedido, "C1");
  EXPECT_FALSE(q.Assinador().GetWsSecurity()) << "another kind turns it off";
  // The table has 36 entries numbered from 0, so 36 is the first value past its end. It is refused
  // with a message, unlike kind 4, which lies inside the table but names no element.
  q.TipoNo = 36;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { q.Assinar(kPedido, "C1"); }),
            "TipoNo 36 inválido: os tipos de nó vão de 0 a 35");
}

TEST_F(NFSeAssinadorX, ACancellationRequestSignedWithBothPlacementsVerifies) {
  q.TipoNo = 5;
  // Both values must lead to the same result: the Signature directly after the signed element, as
  // its sibling inside Pedido, with a reference to #C1.
  for (int modo : {0, 3}) {
    q.ModoAssinatura = modo;
    q.ModoAssinatura2 = 3;
    const std::string xml = q.Assinar(kPedido, "C1");
    EXPECT_NE(xml.find("</InfPedidoCancelamento><Signature"), std::string::npos) << xml;
    // The attribute names that count as identifiers are passed in, because without a DTD or schema
    // nothing marks Id as an ID and a reference such as #C1 could not be resolved.
    const auto v = fb::platform::verifyXmlSignatures(xml, {"Id"});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].valid) << v[0].reason;
    EXPECT_EQ(v[0].referenceUri, "#C1");
    EXPECT_EQ(v[0].signedElement, "InfPedidoCancelamento");
  }
}

TEST_F(NFSeAssinadorX, RpsIdentifiersComeFromTheirIdentification) {
  // This XPath picks the elements that receive an Id. The value joins number, trimmed series and
  // type with underscores: 12, A and 1 give 12_A_1.
  q.XPathNoRps = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
  std::string xml = q.AssinarRpsComplementar(&c, lote2({"12", "13"}));
  EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"12_A_1\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"13_A_1\">"), std::string::npos) << xml;
  // A provider's own identification query gives the same.
  q.XPathIdentificacaoRps = "(//*[local-name()=\"IdentificacaoRps\"])[%d]";
  // The parentheses in the XPath just set matter: they make the index count over the whole
  // document. Without them [2] would ask for a second identification under the same parent, and
  // each Rps here has only one.
  EXPECT_EQ(q.AssinarRpsComplementar(&c, lote2({"12", "13"})), xml);

  // XML names are case sensitive, so the existing lowercase id does not serve as the Id: it stays,
  // and a new attribute is added beside it.
  xml = q.AssinarRpsComplementar(&c, "<EnvioDadosComplementares><RPSComplementar><InfRPSComplementar id=\"x\">" +
                                         identificacao("5", "") + "</InfRPSComplementar></RPSComplementar>"
                                         "</EnvioDadosComplementares>");
  EXPECT_NE(xml.find("<InfRPSComplementar id=\"x\" Id=\"5__1\">"), std::string::npos) << "an empty series stays: " << xml;

  // A query whose InfRps is empty has nothing to identify. It must come back character for
  // character, without an Id and without an error.
  const std::string consulta = "<ConsultarNfseEnvio xmlns=\"" + kNs + "\"><Rps><InfRps/></Rps></ConsultarNfseEnvio>";
  EXPECT_EQ(q.AssinarRpsComplementar(&c, consulta), consulta);

  // The second declaration has no identification: it would take the first one's Id.
  const std::string semIdentificacao =
      fb::replaceAll(lote2({"12", "13"}), "<Rps>" + identificacao("13") + "</Rps>", "<Rps/>");
  // The message counts from 1, so the second declaration is RPS 2. Stopping here prevents two
  // declarations from sharing the Id 12_A_1, which would make a reference to it ambiguous.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { q.AssinarRpsComplementar(&c, semIdentificacao); }),
            "A RPS 2 do lote não possui IdentificacaoRps para formar o seu identificador");
}

TEST_F(NFSeAssinadorX, TheLotSignedOnOneParseIsWhatSigningEachRpsInTurnGives) {
  std::string xml = lote2({"1", "2", "3"});
  // The string is changed in place. The lot has to be signed after its RPS, because their
  // signatures lie inside LoteRps and are covered by its digest.
  comando().AssinarXmlLote(xml, &c);

  EXPECT_NE(xml.find("<LoteRps Id=\"L1\"><NumeroLote>2</NumeroLote>"), std::string::npos) << "corrected, L1 added: " << xml;
  const auto v = fb::platform::verifyXmlSignatures(xml, {"Id"});
  // Three RPS and the lot make four signatures. The lot's comes last, as it stands after the RPS
  // it encloses.
  ASSERT_EQ(v.size(), 4u);
  for (const auto& k : v) EXPECT_TRUE(k.valid) << k.referenceUri << ": " << k.reason;
  EXPECT_EQ(v[0].referenceUri, "#1_A_1");
  EXPECT_EQ(v[3].referenceUri, "#L1");
  EXPECT_EQ(v[3].signedElement, "LoteRps");

  // The same lot signed one RPS at a time, as a provider's own driver would.
  q.TipoNo = 3;
  q.ModoAssinatura2 = 3;
  q.XPathNoRps = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
  // What the command did by itself is done by hand here: the lot gets its Id and the number 2
  // before the first signature. Changing either one afterwards would break the lot's digest.
  std::string umAUm = q.AssinarRpsComplementar(&c, fb::replaceAll(lote2({"1", "2", "3"}), "<LoteRps>", "<LoteRps Id=\"L1\">"));
  umAUm = fb::replaceAll(umAUm, "<NumeroLote>1</NumeroLote>", "<NumeroLote>2</NumeroLote>");
  for (const char* id : {"1_A_1", "2_A_1", "3_A_1"}) umAUm = q.Assinar(umAUm, id);
  q.TipoNo = 2;
  umAUm = q.Assinar(umAUm, "L1");
  // Comparing whole texts covers the attributes and the placement as well as the signature values,
  // which must repeat for the same key and content.
  EXPECT_EQ(xml, umAUm);
}

// The kind "Cartão": a lot of 50 RPS signed with the key on the tests' token, in one session of
// one login, gives the text the same key from the store gives.
TEST_F(NFSeAssinadorX, ALotOf50RpsSignedOnTheTokenInOneLogin) {
  testtoken::sharedToken();
  testtoken::configurarFalhas(dir / "falhas", dir / "logins");
  auto s = fb::platform::currentPlatformSettings();
  // Only the PKCS#11 module is replaced in a copy of the current settings, so the home folder and
  // the certificate store from SetUp stay in force.
  s.pkcs11Modulo = testtoken::moduloFalhas().string();
  fb::platform::setPlatformSettings(s);
  fb::platform::clearCredentialCache();
  std::vector<std::string> numeros;
  for (int i = 1; i <= 50; ++i) numeros.push_back(std::to_string(i));

  // The store signs first, while the component still has its initial certificate kind. Once the
  // kind is switched to smart card below, the same command signs on the token.
  std::string doArquivo = lote2(numeros);
  comando().AssinarXmlLote(doArquivo, &c);
  std::string doToken = lote2(numeros);
  c.SetTipoCertificado(ckSmartCard);
  c.SetPinCode(testtoken::kPin);
  comando().AssinarXmlLote(doToken, &c);

  EXPECT_EQ(doToken, doArquivo);
  const auto v = fb::platform::verifyXmlSignatures(doToken, {"Id"});
  ASSERT_EQ(v.size(), 51u);
  for (const auto& k : v) EXPECT_TRUE(k.valid) << k.referenceUri << ": " << k.reason;
  // The 51 signatures, 50 RPS and one lot, must share a single login. A login for each signature
  // would be counted here even though the signed text would be the same.
  EXPECT_EQ(testtoken::loginsRegistrados(), 1);
}

TEST_F(NFSeAssinadorX, LotSettingsAndFailuresLeaveTheTextAsItWas) {
  c.SetCidade("TESTEASSINAX0");
  std::string xml = lote2({"1"});
  comando().AssinarXmlLote(xml, &c);
  EXPECT_EQ(xml, fb::replaceAll(lote2({"1"}), "<NumeroLote>1</NumeroLote>", "<NumeroLote>2</NumeroLote>"))
      << "the correction only";

  // The lot signed without an Id: the whole document, URI="".
  c.SetCidade("TESTEASSINAX1");
  // The lot arrives with the Id L9, yet this city does not use it: the single signature must refer
  // to the whole document and no RPS is signed.
  xml = lote2({"1"}, " Id=\"L9\"");
  comando().AssinarXmlLote(xml, &c);
  auto v = fb::platform::verifyXmlSignatures(xml, {"Id"});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].valid) << v[0].reason;
  EXPECT_EQ(v[0].referenceUri, "");

  c.SetCidade("TESTEASSINAX");
  struct Caso {
    std::string xml, certificado, mensagem;
  } casos[] = {
      {"<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><Outro/></EnviarLoteRpsEnvio>", testpki::kNomeEmpresa,
       "Não foi possível localizar a tag do lote (LoteRps) no XML"},
      {lote2({"1"}), "NINGUEM:00000000000000", "não encontrado no repositório de certificados"},
  };
  for (const auto& caso : casos) {
    c.GetCertStrings().SetText(caso.certificado);
    // The command edits its argument, so each case works on a copy. Comparing that copy with the
    // original shows that no added Id, corrected number or partial signature survives a failure.
    std::string texto = caso.xml;
    const std::string m = MensagemDaExcecao<EqbkNFSeSignatureException>([&] { comando().AssinarXmlLote(texto, &c); });
    EXPECT_NE(m.find(caso.mensagem), std::string::npos) << m;
    EXPECT_EQ(texto, caso.xml);
  }

  // A certificate file with a wrong password.
  c.GetCertStrings().SetText("");
  // The certificate now comes from a PKCS#12 file with a password that does not open it. This
  // failure too has to leave the lot exactly as lote2 built it.
  c.SetCaminhoCertificado(testpki::sharedPki().empresaP12().string());
  c.SetSenhaCertificado("errada");
  std::string texto = lote2({"1"});
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { comando().AssinarXmlLote(texto, &c); })
                .find("Senha incorreta para o certificado"),
            std::string::npos);
  EXPECT_EQ(texto, lote2({"1"}));
}

TEST_F(NFSeAssinadorX, TheCommandBuildsTheLotAndTheProxySignsOneGivenWhole) {
  // The placeholders are filled by position: one inside a comment, then lot number, CNPJ,
  // municipal registration, quantity and the list, and a last one after LoteRps. Moving one would
  // put values under the wrong tags.
  gravar(dir / "Templates/EnviarLoteRpsEnvio.xml",
         "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><!-- %s -->\n<LoteRps><NumeroLote>%s</NumeroLote><Cnpj>%s</Cnpj>"
         "<InscricaoMunicipal>%s</InscricaoMunicipal><QuantidadeRps>%s</QuantidadeRps>\n%s</LoteRps>%s"
         "</EnviarLoteRpsEnvio>\n");
  c.SetCNPJ(testpki::kCnpjEmpresa);
  c.SetInscricaoMunicipal("12345");
  TqbkCollectionItem* cmd = c.ObterComando("AssinarXML");
  cmd->Parametros().SetValue("NumeroLote", "1");
  cmd->Parametros().SetValue("XML", "<ListaRps xmlns=\"" + kNs + "\">" + rps2("1") + rps2("2") + "</ListaRps>");
  const std::string lote = c.ExecutarComando("AssinarXML");
  // The number 1 given as a parameter shows as 2 because the correction ran on the built lot,
  // while the Id stays L1. The quantity 2 is not a parameter set here: it matches the two RPS in
  // the list.
  EXPECT_NE(lote.find("<LoteRps Id=\"L1\"><NumeroLote>2</NumeroLote><Cnpj>" + std::string(testpki::kCnpjEmpresa) +
                      "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal><QuantidadeRps>2</QuantidadeRps>"),
            std::string::npos)
      << lote;
  auto v = fb::platform::verifyXmlSignatures(lote, {"Id"});
  ASSERT_EQ(v.size(), 3u);
  for (const auto& k : v) EXPECT_TRUE(k.valid) << k.referenceUri << ": " << k.reason;

  // A list without a single RPS is refused with an error instead of giving an empty signed lot.
  cmd->Parametros().SetValue("XML", "<ListaRps xmlns=\"" + kNs + "\"/>");
  EXPECT_NE(MensagemDaExcecao<EqbkNFSeException>([&] { c.ExecutarComando("AssinarXML"); }).find("Parâmetro aListaRps contém XML inválido"),
            std::string::npos);

  // The proxy form: "XML" and "Extras" only; the lot signed as given.
  TqbkCollectionItem* proxy = c.ObterComando("AssinarProxy");
  // The lot arrives whole and already carries its number, so this form has no such parameter.
  EXPECT_FALSE(proxy->Parametros().Exists("NumeroLote"));
  EXPECT_TRUE(proxy->Parametros().Exists("Extras"));
  proxy->Parametros().SetValue("XML", lote2({"4"}));
  v = fb::platform::verifyXmlSignatures(c.ExecutarComando("AssinarProxy"), {"Id"});
  // One RPS and its lot give two signatures.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].valid && v[1].valid);
  proxy->Parametros().SetValue("XML", "<EnviarLoteRpsEnvio/>");
  // The command is run on the item itself, so the exception checked is the one the command throws.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { proxy->InternalExecute(&c); }),
            "Não foi possível localizar a tag do lote (LoteRps) no XML");
}
