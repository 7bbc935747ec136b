// The "iiBrasil" collection against the stand-in (tests/nfse/provedores/iiBrasil/): its aliases and
// the operations it refuses before anything is sent; the integrity value; the synchronous issue
// and the query by RPS with their Integridade, valid ABRASF 2.02 once it is taken out; the print
// link; the print register of a two-note reply; the usual failures and no password left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkiiBrasilCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
using fb::nfse::iibrasil::TqbkUtilsiiBrasil;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "iiBrasil";
// The password holds an ampersand and angle brackets, characters that XML must escape, and no
// semicolon, because extra parameters are joined by semicolons further down and one inside the
// value would be ambiguous.
const std::string kSenha = "S3nh@&<x>";
const std::string kExtras = "Senha=" + kSenha;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// Matching on local-name() finds the element in any namespace, so no prefix has to be bound. The
// result of the read is not looked at: v starts empty and stays so unless a value is written to
// it.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The message inside the request's nfseDadosMsg.
std::string dadosMsg(const std::string& corpo) {
  // The opening mark is searched from the front and the closing one from the back, so the cut
  // spans from the first opening to the last closing. If either is missing the result is empty.
  const auto a = corpo.find("<nfseDadosMsg><![CDATA[");
  const auto b = corpo.rfind("]]></nfseDadosMsg>");
  if (a == std::string::npos || b == std::string::npos) return {};
  // 23 is the length of the opening mark: 14 characters for the tag and 9 for the CDATA start. It
  // is added to the start and taken off the length, so the two must change together with the mark.
  return corpo.substr(a + 23, b - a - 23);
}

// The message without its Integridade element, and that element's value.
std::pair<std::string, std::string> semIntegridade(const std::string& xml) {
  const auto a = xml.find("<Integridade>");
  const auto b = xml.find("</Integridade>");
  // Without both tags the message comes back whole with an empty value, so a later comparison with
  // a computed digest fails instead of cutting at a wrong position.
  if (a == std::string::npos || b == std::string::npos) return {xml, ""};
  // The opening tag has 13 characters and the closing one 14. With the opening tag at 3 and a
  // value of two characters, the closing tag is at 18: the value is 2 characters from 16, and the
  // rest of the message resumes at 32.
  return {xml.substr(0, a) + xml.substr(b + 14), xml.substr(a + 13, b - a - 13)};
}

// Gives the first validation message, or an empty string for a valid document. Comparing it with
// an empty string therefore prints the schema's own complaint when a test fails.
std::string erroEsquema(const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd");
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nb::Pasta(kPasta)); }

// Fixture that loads the test city's configuration before each test. Its helpers run a command by
// alias, generate the message of one RPS, and reduce a print register to pairs that can be
// compared.
class NFSeiiBrasil : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the collections are registered process-wide, so the static
    // flag limits that to the first run.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta, "ABRASF22"}, "TESTEIIBRASILSP");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // ExecutarComando receives only the alias, so the values have to be placed on the command item
  // of that same alias beforehand.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, v] : parametros) cmd->Parametros().SetValue(nome, v);
    return c.ExecutarComando(alias);
  }
  // The TX2 inputs come from the ABRASF22 folder, not from iiBrasil's own, so a change to those
  // files reaches these tests too.
  static std::string tx2(const std::string& nome) { return (nb::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  std::string gerar() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
  // Each record of the register: the Id of its RPS's declaration and its note's number, in order.
  std::vector<std::pair<std::string, std::string>> registro(const std::string& notas, const std::string& log) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string r = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", log}});
    fb::engine::TqbkXPath doc;
    doc.LoadXML(r);
    std::vector<std::pair<std::string, std::string>> lista;
    // A register without records gives an empty list, which then differs from the expected pairs.
    if (!doc.SelectNodes("//*[local-name()=\"Registro\"]")) return lista;
    for (const fb::xml::Node& no : doc.GetNodeList()) {
      // The path is relative to the current record, with exactly one element of any name between
      // Rps and the declaration. An absolute path would search the whole document and could give
      // each record the first one's data.
      const fb::xml::Node rps = doc.XPathContext().selectFirst(
          "./*[local-name()=\"Rps\"]/*/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id", no);
      const fb::xml::Node nota =
          doc.XPathContext().selectFirst("./*[local-name()=\"Nfse\"]//*[local-name()=\"NumeroNfse\"]", no);
      // A missing node becomes an empty string instead of dropping the record, so the list keeps
      // one entry per record: a note 101 without RPS is an empty Id paired with 101.
      lista.emplace_back(rps ? rps.text() : std::string(), nota ? nota.text() : std::string());
    }
    return lista;
  }
};

TEST_F(NFSeiiBrasil, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  // The aliases are compared as one joined string, so their order counts as well as their
  // presence.
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br&gt;");

  const std::string doisRps = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The TX2 with two RPS is given once as a file path and once as its text, so the refusal cannot
  // depend on the form. An absent password and one made only of blanks must give the same message.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", kExtras); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", kExtras); }, "Essa operação não é suportada para esta cidade."},
      {"cancelamento", [&] { proxy.CancelarNota("1", kExtras); },
       "O cancelamento por WebService não está disponível para esse padrão. Faça o cancelamento da nota pelo portal "
       "da prefeitura."},
      {"TX2 de dois RPS", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); },
       iibrasil::kMensagemLote},
      {"TX2 de dois RPS em texto", [&] { proxy.GerarXMLPorTX2(doisRps, "EnvioSincrono=true"); },
       iibrasil::kMensagemLote},
      {"envio sem senha", [&] { proxy.EnviarSincrono(gerar(), "Cabecalho=true"); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"envio com senha em branco", [&] { proxy.EnviarSincrono(gerar(), "Senha=   "); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"consulta sem senha", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"link sem código", [&] { executar("ObterLinkImpressaoNfse", {{"XML", "<Nfse><Cnpj>1</Cnpj><NumeroNfse>2</NumeroNfse></Nfse>"}}); },
       "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // The whole message is compared, not a fragment. As gerar() runs inside some of these lambdas,
    // a failure in generating would show up here as a different message.
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // This has to stay after the loop and ahead of any call that sends, as it covers all the
  // refusals at once.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
  // Position 0 means the message starts with the root element, with no XML declaration before it.
  // This is the counterpart of the two-RPS refusals: the limit is on the count, not on generation
  // itself.
  EXPECT_EQ(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true").find("<GerarNfseEnvio"), 0u)
      << "one RPS generates";
}

TEST_F(NFSeiiBrasil, TheIntegrityValueIsTheDigestOfThePrintableTextAndThePassword) {
  const std::string compacta =
      "<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Rps><Numero>1</Numero></Rps></GerarNfseEnvio>";
  // The same content as the compact form, but with single quotes around the namespace and with
  // CRLF, LF, tab and spaces between the elements.
  const std::string indentada =
      "<GerarNfseEnvio xmlns='http://www.abrasf.org.br/nfse.xsd'>\r\n  <Rps>\n\t<Numero>1</Numero>\n  </Rps>\n"
      "</GerarNfseEnvio>";
  // The opening tag with its namespace declaration and the closing tag are taken out, and the
  // password is appended directly, with no separator.
  EXPECT_EQ(TqbkUtilsiiBrasil::TextoIntegridade("pw", compacta, "GerarNfseEnvio"), "<Rps><Numero>1</Numero></Rps>pw");
  EXPECT_EQ(TqbkUtilsiiBrasil::TextoIntegridade("pw", indentada, "GerarNfseEnvio"), "<Rps><Numero>1</Numero></Rps>pw");
  // The closing tag goes even though the opening one stays, so the two removals do not depend on
  // each other.
  EXPECT_EQ(TqbkUtilsiiBrasil::TextoIntegridade("pw", "<GerarNfseEnvio><Rps>Sé</Rps></GerarNfseEnvio>", "GerarNfseEnvio"),
            "<GerarNfseEnvio><Rps>S</Rps>pw")
      << "an accented letter is dropped; an opening tag without the declaration stays";
  // Spaces inside a tag are dropped too, so the name and xmlns run together. The result is no
  // longer XML: it serves only as input to the digest.
  EXPECT_EQ(TqbkUtilsiiBrasil::TextoIntegridade(
                "pw", "<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\" a=\"1\"></GerarNfseEnvio>", "GerarNfseEnvio"),
            "<GerarNfseEnvioxmlns=\"http://www.abrasf.org.br/nfse.xsd\"a=\"1\">pw")
      << "an opening tag with another attribute stays";

  // A value pinned for a fixed message and password (SHA-512, lower-case hexadecimal).
  const std::string pinado = "77ac5fff71f095c8fb532e16e6ccaa5c306702214687482d6be45f95c21ea22227f7ace927fddbcb9cd2b9bbf3d384a2ecd34de0a01a795bc24150c47d9cbf9a";
  // The element goes in as the last child of the root, and the rest of the message is unchanged.
  // Its value is calculated on the message without it, so it must be computed before the
  // insertion.
  EXPECT_EQ(TqbkUtilsiiBrasil::InserirIntegridade("pw", compacta, "GerarNfseEnvio"),
            "<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Rps><Numero>1</Numero></Rps><Integridade>" +
                pinado + "</Integridade></GerarNfseEnvio>");
  EXPECT_EQ(semIntegridade(TqbkUtilsiiBrasil::InserirIntegridade("pw", indentada, "GerarNfseEnvio")).second, pinado)
      << "indentation does not change the value";
}

TEST_F(NFSeiiBrasil, TheSynchronousIssueCarriesItsIntegrityAndAnswersTheNote) {
  const std::string gerado = gerar();
  EXPECT_EQ(proxy.Assinar(gerado, kExtras), gerado) << "nothing is signed";
  const std::string resposta = proxy.EnviarSincrono(gerado, kExtras + ";Cabecalho=true");
  // An ASSERT, because the lines below read the last recorded request, which is only meaningful
  // once the issue has gone through.
  ASSERT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;

  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "GerarNfseEnvio");
  const std::string mensagem = dadosMsg(r.corpo);
  const auto [semValor, integridade] = semIntegridade(mensagem);
  // The expected value is computed from the message as generated, before sending, so this also
  // ties what was sent to what the caller handed over.
  EXPECT_EQ(integridade, TqbkUtilsiiBrasil::Digest(TqbkUtilsiiBrasil::TextoIntegridade(kSenha, gerado, "GerarNfseEnvio")));
  EXPECT_NE(mensagem.find("</Integridade></GerarNfseEnvio>"), std::string::npos) << mensagem;
  EXPECT_EQ(erroEsquema(semValor), "");
  golden("requisicoes/enviar-sincrono.xml", r.corpo, {"Integridade"});
  SemSegredos({kSenha}, {integridade});

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The lambda sends the message generated at the start, so every run repeats the same issue
  // without generating it again.
  CenariosPadrao([&] { return proxy.EnviarSincrono(gerado, kExtras); }, o);
  SemSegredos({kSenha}, {});
}

TEST_F(NFSeiiBrasil, TheQueryByRpsCarriesItsIntegrity) {
  const std::string resposta = proxy.ConsultarNFSePorRPS("3", "A1", "1", kExtras);
  EXPECT_NE(resposta.find("ConsultarNfseRpsResposta"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "ConsultarNfseRpsEnvio");
  const std::string mensagem = dadosMsg(r.corpo);
  const auto [semValor, integridade] = semIntegridade(mensagem);
  // The query's XML is built inside the call and the test has no earlier copy of it. The digest is
  // therefore recomputed from the message that was sent, with its Integridade taken out.
  EXPECT_EQ(integridade, TqbkUtilsiiBrasil::Digest(TqbkUtilsiiBrasil::TextoIntegridade(kSenha, semValor,
                                                                                       "ConsultarNfseRpsEnvio")));
  EXPECT_EQ(erroEsquema(semValor), "");
  EXPECT_EQ(valor(semValor, "Cnpj"), testpki::kCnpjEmpresa);
  golden("requisicoes/consultar-nfse-rps.xml", r.corpo);
  // The log's name joins the query's arguments 3, A1 and 1 with hyphens. The text may stand
  // anywhere in the path, so a prefix or suffix does not matter.
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "3-A1-1.xml") || c.GetUltimoLogEnvio().find("3-A1-1") != std::string::npos)
      << c.GetUltimoLogEnvio();
  SemSegredos({kSenha}, {integridade});
}

TEST_F(NFSeiiBrasil, ThePrintLinkIsBuiltOnTheCityAndItsValuesEncoded) {
  // The note arrives as escaped text, so the ampersand of its verification code is escaped twice.
  // Undoing both levels gives AB/C&D, which the link then carries percent-encoded as AB%2fC%26D.
  const std::string nota =
      "&lt;InformacoesNfse&gt;&lt;NumeroNfse&gt;12&lt;/NumeroNfse&gt;&lt;CodigoVerificacao&gt;AB/C&amp;amp;D&lt;/"
      "CodigoVerificacao&gt;&lt;Cnpj&gt;11222333000181&lt;/Cnpj&gt;&lt;/InformacoesNfse&gt;";
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nota}}),
            "https://testeiibrasil.iibr.com.br/prestadores/11222333000181/nfse_pdf/12_11222333000181_AB%2fC%26D.pdf");
}

TEST_F(NFSeiiBrasil, TheRegisterGivesEachNoteItsOwnDataAndItsOwnRps) {
  const std::string notas = nb::Fixture(kPasta, "retornos/duas-notas.xml");
  const std::string log = nb::Fixture(kPasta, "retornos/log-dois-rps.xml");
  // Note 101 belongs to RPS 8, as the converter test below reads from the same reply, hence r8A1.
  // Swapped pairs would mean that a note is printed with another note's declaration.
  EXPECT_EQ(registro(notas, log), (std::vector<std::pair<std::string, std::string>>{{"r8A1", "101"}, {"r7A1", "102"}}));
  EXPECT_EQ(registro(notas, ""), (std::vector<std::pair<std::string, std::string>>{{"", "101"}, {"", "102"}}))
      << "no log, no RPS";
  const std::string umRps = nb::Fixture(kPasta, "retornos/log-um-rps.xml");
  // Note 101 carries RPS 8, yet it receives r9A1: with a single declaration in the log, the number
  // is not used to choose.
  EXPECT_EQ(registro(notas, umRps), (std::vector<std::pair<std::string, std::string>>{{"r9A1", "101"}, {"r9A1", "102"}}))
      << "a log of one RPS: that one";
  // A reply with no note raises an error, rather than giving an empty register.
  EXPECT_EQ(capturar([&] { registro("<Resposta><Outra/></Resposta>", ""); }),
            "Não foi possível encontrar NFSe na consulta");
}

TEST_F(NFSeiiBrasil, TheConverterReadsEachInformacoesNfseAsANote) {
  // The converter is pointed at the cities file under NFS, so the test's own copy must replace
  // whatever is there before it is used.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEIIBRASILSP");
  // The reply holds two notes and these accessors answer for the first one, 101.
  const auto nota = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/duas-notas.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "101");
  EXPECT_EQ(nota->CodigoVerificacao(), "AAA111");
  EXPECT_EQ(nota->NumeroRPS(), "8");
}

}  // namespace
