// The "ABACO20" collection against the stand-in (its test data in tests/nfse/provedores/ABACO20/),
// whose city checks the 2.04 schema ABACO20 published: the lot generated from the TX2 on that
// schema, signed with "R" ids and "L1", the synchronous issue with its three-part pointer files
// and the print register that finds each RPS through them; the password put into a caller's
// IdentificacaoRequerente only; the queries and the cancellation in the published form, with the
// document alternatives; the city's cancellation code; the refusals; the usual failures and no
// secret left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkAbaco20Collection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "ABACO20";
// The characters &, < and > have to be escaped in XML, and "%s" would be replaced if the password
// ever passed through a format string, so either mistake changes the text the tests look for.
const std::string kSenha = "Ab%s&<1>";
// The same password as it must stand inside an element. The searches for secrets look for both
// forms, since a log may hold the raw Extras or the XML.
const std::string kSenhaXml = "Ab%s&amp;&lt;1&gt;";
const std::string kExtras = "Senha=" + kSenha;
const char* const kSemSenha = "É necessário informar o parâmetro extra Senha=XXXXXXX";
using Parametros = std::vector<std::pair<std::string, std::string>>;

// Matches by local name, so one lookup serves elements with and without the nfse prefix. The
// result starts out empty, and an element that is not read compares as an empty string.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

class NFSeAbaco20 : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before every test of the class, but the registration is global to the process;
    // the static flag lets it happen only once.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    // The ABRASF22 folder is needed besides the collection's own because loteGerado reads its
    // dois-rps.tx2 there.
    iniciarProvedor({kPasta, "ABRASF22"}, "TESTEABACO20");
  }
  // Sets only the parameters named and leaves the command's others as they stand, so a test has to
  // pass each one its result depends on.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, v] : parametros) cmd->Parametros().SetValue(nome, v);
    return c.ExecutarComando(alias);
  }
  // Fills the command as executar does but calls MontarXMLEnvio in place of ExecutarComando. The
  // cast is there because that method belongs to the SOAP items, not to the general collection
  // item.
  std::string montar(const std::string& alias, const Parametros& parametros) {
    auto* cmd = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias));
    EXPECT_NE(cmd, nullptr) << alias;
    for (const auto& [nome, v] : parametros) cmd->Parametros().SetValue(nome, v);
    return cmd->MontarXMLEnvio(&c);
  }
  // Signs a lot from the caller's fixtures by the command itself, with empty Extras, where
  // loteGerado followed by proxy.Assinar covers the lot that comes from the TX2.
  std::string assinar(const std::string& arquivo) {
    return executar("AssinarXML", {{"XML", nb::Fixture(kPasta, "lotes/" + arquivo)}, {"Extras", ""}});
  }
  // The lot of two RPS generated from the TX2 on the published schema, its lot Id taken away.
  std::string loteGerado() {
    const std::string xml = proxy.GerarXMLPorTX2((nb::Pasta("ABRASF22") / "tx2" / "dois-rps.tx2").string(), kExtras);
    // With "lote1" gone the signing has to supply an Id of its own, which is what makes the later
    // search for "L1" meaningful.
    return fb::replaceAll(xml, "<LoteRps Id=\"lote1\"", "<LoteRps");
  }
  // Gives one entry per Registro, in document order. RpsLogEnvio goes empty so that the RPS can be
  // found only by way of the pointer files.
  std::vector<std::string> rpsDoRegistro(const std::string& notas) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", ""}});
    fb::engine::TqbkXPath doc;
    doc.LoadXML(registro);
    std::vector<std::string> r;
    if (!doc.SelectNodes("//*[local-name()=\"Registro\"]")) return r;
    for (const fb::xml::Node& registroNo : doc.GetNodeList()) {
      // The leading "./" keeps the search inside the current record; an expression starting with
      // "//" would search the whole register and give each record the first RPS.
      const fb::xml::Node n = doc.XPathContext().selectFirst(
          "./*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]", registroNo);
      // A record without an RPS still adds an empty string, so positions keep matching the notes:
      // two notes with no RPS give {"", ""}, not an empty list.
      r.push_back(n ? n.text() : std::string());
    }
    return r;
  }
};

TEST_F(NFSeAbaco20, TheSynchronousIssuePointsToEachRpsAndTheRegisterFindsItWithoutTheLog) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#13#10");
  const std::string assinado = proxy.Assinar(loteGerado(), kExtras);
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"},
                                         &assinaturas),
            "");
  // Two RPS declarations and the lot around them: 2 + 1 = 3 signatures.
  EXPECT_EQ(assinaturas, 3u);
  EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico Id=\"R2\">"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<LoteRps versao=\"2.02\" Id=\"L1\">"), std::string::npos) << "the lot's Id given";

  // The city checks the lot by the published schema: it has no requester, so no password.
  const std::string resposta = proxy.EnviarSincrono(assinado, kExtras);
  // A result starting with "-1" is a failed send. The check is fatal because the rest of the test
  // reads the request and the files of a send that worked.
  ASSERT_FALSE(fb::startsWith(resposta, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(r.corpo.find("Senha"), std::string::npos) << r.corpo;
  // The signatures as the stand-in checks them: on the message alone, as it was signed.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "enviado.xml", fb::engine::ExtrairCorpoSoap(r.corpo),
                                         {"InfDeclaracaoPrestacaoServico", "LoteRps"}),
            "");
  golden("requisicoes/enviar-sincrono.xml", r.corpo);

  const std::string cnpj = testpki::kCnpjEmpresa;
  // The key is made of the CNPJ, the number and the series, without the RPS type. Comparing whole
  // sets also catches a pointer file too many, such as one under another kind of key.
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{fb::engine::ChavePonteiro(abaco20::PartesChaveAbaco20(cnpj, "1", "A1")) + ".txt",
                                   fb::engine::ChavePonteiro(abaco20::PartesChaveAbaco20(cnpj, "2", "A1")) + ".txt"}));
  EXPECT_EQ(rpsDoRegistro(resposta), (std::vector<std::string>{"1", "2"})) << resposta;
  EXPECT_EQ(rpsDoRegistro(resposta), (std::vector<std::string>{"1", "2"})) << "and again, the logs read anew";
  // Removing the folder shows where the numbers came from: the same response still gives two
  // records, but both lose their RPS. It comes after the other register checks because they need
  // these files.
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  EXPECT_EQ(rpsDoRegistro(resposta), (std::vector<std::string>{"", ""})) << "no pointer file, no RPS";
  SemSegredos({kSenha, kSenhaXml}, {});
}

TEST_F(NFSeAbaco20, TheLotIsSignedWithoutAnIdWhenTheCityGivesNoneAndGoesWithoutTheBlockWithoutARequester) {
  c.SetCidade("TESTEABACO20CODIGO");
  const std::string assinado = assinar("lote.xml");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  // In an XML signature an empty URI refers to the whole document that holds it, so the lot can be
  // signed without an Id to point to.
  EXPECT_NE(assinado.find("<Reference URI=\"\">"), std::string::npos) << assinado;

  std::string semRequerente = nb::Fixture(kPasta, "lotes/lote.xml");
  // The opening tag is searched without its ">" so that it matches with or without attributes.
  const auto inicio = semRequerente.find("<IdentificacaoRequerente");
  const auto fim = semRequerente.find("</IdentificacaoRequerente>");
  // The end position is the start of the closing tag, so its 26 characters are added to the
  // length: a block from 100 whose closing tag starts at 300 erases 300 + 26 - 100 = 226
  // characters.
  semRequerente.erase(inicio, fim + std::string("</IdentificacaoRequerente>").size() - inicio);
  // The Extras still carry the password, so its absence from the message comes from the missing
  // block and not from a missing value.
  const std::string m = montar("EnviarLoteRPS", {{"XML", semRequerente}, {"Extras", kExtras}});
  EXPECT_EQ(m.find("<Senha>"), std::string::npos) << m;
  EXPECT_NE(m.find("<LoteRps"), std::string::npos);
  // A caller's lot with a requester gets the password and the flag as its last children.
  const std::string comRequerente =
      montar("EnviarLoteRPS", {{"XML", nb::Fixture(kPasta, "lotes/lote.xml")}, {"Extras", kExtras}});
  // Searching for one unbroken run pins the order as well as the content: registration, password,
  // flag, then the closing tag with nothing between them.
  EXPECT_NE(comRequerente.find("<InscricaoMunicipal>12345</InscricaoMunicipal><Senha>" + kSenhaXml +
                               "</Senha><Homologa>true</Homologa></IdentificacaoRequerente>"),
            std::string::npos)
      << comRequerente;
}

TEST_F(NFSeAbaco20, QueriesAndTheCancellationCarryTheDocumentInThePublishedForm) {
  struct Caso {
    const char* nome;
    const char* raiz;
    std::function<void()> executar;
  };
  // Only the range query gets a prepared answer here; the service is named by the root element of
  // its request.
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=ABACO20/notas.xml\n");
  const std::vector<Caso> casos = {
      {"consultar-nfse-por-rps", "ConsultarNfseRpsEnvio", [&] { proxy.ConsultarNFSePorRPS("31", "A1", "1", kExtras); }},
      {"consultar-nfse", "ConsultarNfseFaixaEnvio", [&] { proxy.ConsultarNota("15", kExtras); }},
      {"cancelar-nfse", "CancelarNfseEnvio", [&] { proxy.CancelarNota("15", kExtras); }},
  };
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    const bool homologacao = ambiente == akHomologacao;
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + (homologacao ? " (homologação)" : " (produção)"));
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      // Exactly one request per call, so that the last one received is surely the one this case
      // sent.
      ASSERT_EQ(rs.size(), antes + 1);
      const authsim::NfseRequisicao& r = rs.back();
      EXPECT_EQ(r.raiz, k.raiz);
      // The published messages have no place for the password nor the flag: neither is sent.
      EXPECT_EQ(r.corpo.find("Senha"), std::string::npos) << r.corpo;
      EXPECT_EQ(r.corpo.find("Homologa"), std::string::npos) << r.corpo;
      EXPECT_EQ(r.corpo.find("<nfse:Cpf>"), std::string::npos) << "a CNPJ goes without the CPF alternative";
      // The file name does not include the environment, so the test and production requests are
      // held to the same expected text.
      golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo);
    }
  }
  // Relies on the order of both loops: the last request is the cancellation, sent in production. A
  // case added after it would change what the next checks read.
  const std::string cancelamento = requisicoes().back().corpo;
  EXPECT_EQ(valor(cancelamento, "CodigoCancelamento"), "1");
  EXPECT_EQ(valor(cancelamento, "CodigoMunicipio"), "9999981") << "the city's IBGE code";
  EXPECT_NE(c.GetUltimoLogEnvio().find("_15_cancelar_nfse_envio"), std::string::npos) << c.GetUltimoLogEnvio();

  // A CPF of 11 digits keeps only the CPF alternative.
  c.SetCNPJ("12345678909");
  // Built with montar, as only the choice between the two document elements matters here. The CNPJ
  // setting takes either document, and its 11 digits are what select the CPF.
  for (const auto& [alias, parametros] : std::vector<std::pair<std::string, Parametros>>{
           {"ConsultarNFSePorRPS", {{"Extras", kExtras}, {"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}},
           {"ConsultarNFSe", {{"Extras", kExtras}, {"NumeroNFSe", "15"}}},
           {"CancelarNFSe", {{"Extras", kExtras}, {"NumeroNFSe", "15"}, {"CodigoCancelamento", "0"}}}}) {
    SCOPED_TRACE(alias);
    const std::string m = montar(alias, parametros);
    EXPECT_NE(m.find("<nfse:Cpf>12345678909</nfse:Cpf>"), std::string::npos) << m;
    EXPECT_EQ(m.find("<nfse:Cnpj>"), std::string::npos) << m;
  }
  SemSegredos({kSenha, kSenhaXml}, {});
}

TEST_F(NFSeAbaco20, TheCancellationCodeComesFromTheCityWhenTheCallGivesNone) {
  struct Caso {
    const char* cidade;
    std::string codigo, ibge, espera, esperaIbge;
  };
  // A code of "0" or blanks falls back to the city's: "1" for the first city, "4" for the second.
  // Any other code here, "2" or "7", is kept. An empty municipality goes as "0", while "3550308"
  // passes through.
  const std::vector<Caso> casos = {
      {"TESTEABACO20", "0", "", "1", "0"},         {"TESTEABACO20", " ", "3550308", "1", "3550308"},
      {"TESTEABACO20", "2", "", "2", "0"},         {"TESTEABACO20CODIGO", "0", "", "4", "0"},
      {"TESTEABACO20CODIGO", "7", "", "7", "0"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.cidade) + " [" + k.codigo + "]");
    c.SetCidade(k.cidade);
    // All four parameters are set on every round, so no case inherits a value from the one before.
    // Built directly, the message gets no municipality filled in, unlike the proxy's cancellation,
    // which sent 9999981.
    const std::string m = montar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoCancelamento", k.codigo},
                                                  {"CodigoMunicipioIBGE", k.ibge}, {"Extras", kExtras}});
    EXPECT_EQ(valor(m, "CodigoCancelamento"), k.espera) << m;
    EXPECT_EQ(valor(m, "CodigoMunicipio"), k.esperaIbge) << m;
  }
}

TEST_F(NFSeAbaco20, RefusalsSendNothing) {
  struct Caso {
    const char* nome;
    std::string mensagem;
    std::function<std::string()> executar;
  };
  // Each entry fixes the exception's type as well as its text. "<a/>" is no lot at all, yet the
  // send complains of the password, so that check comes before the content matters; "Senha= "
  // shows that a blank password counts as none.
  const std::vector<Caso> casos = {
      {"asynchronous send", "Envio Assíncrono de NFS-e não disponível para este padrão",
       [&] { return MensagemDaExcecao<EqbkNFSeEnvioAssincronoInexistente>([&] { proxy.Enviar("<a/>", kExtras); }); }},
      {"lot query", "Consulta de Lote não disponível para este padrão",
       [&] { return MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("1", kExtras); }); }},
      {"lot situation", "Consulta da Situação de Lote não disponível para este padrão",
       [&] { return MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>(
                 [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); }); }},
      {"send without password", kSemSenha,
       [&] { return MensagemDaExcecao<EqbkNFSeException>([&] { proxy.EnviarSincrono("<a/>", "Senha= "); }); }},
      {"RPS query without password", kSemSenha,
       [&] { return MensagemDaExcecao<EqbkNFSeException>([&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", "Outro=1"); }); }},
      {"NFS-e query without password", kSemSenha,
       [&] { return MensagemDaExcecao<EqbkNFSeException>([&] { proxy.ConsultarNota("1", "Outro=1"); }); }},
      {"cancellation without password", kSemSenha,
       [&] { return MensagemDaExcecao<EqbkNFSeException>([&] { proxy.CancelarNota("1", ""); }); }},
  };
  // The count is taken before the calls and compared after them, which shows that each refusal
  // happens before anything goes out.
  const std::size_t recebidas = requisicoes().size();
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(k.executar(), k.mensagem);
  }
  EXPECT_EQ(requisicoes().size(), recebidas);
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;"}}), "&lt;a&gt;") << "returns its input";
}

TEST_F(NFSeAbaco20, TheUsualFailuresOfEachSendingCommand) {
  const std::string lote = proxy.Assinar(loteGerado(), kExtras);
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote, kExtras); }, envio);
  const std::vector<std::pair<std::string, std::function<std::string()>>> consultas = {
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", kExtras); }},
      {"ConsultarNFSe", [&] { return proxy.ConsultarNota("1", kExtras); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1", kExtras); }},
  };
  for (const auto& [alias, executarConsulta] : consultas) {
    SCOPED_TRACE(alias);
    // Fresh options for each command keep the settings of one alias from reaching the next.
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarConsulta, o);
  }
  // Checked again at the end because failures write logs and messages of their own, by other paths
  // than a successful send.
  SemSegredos({kSenha, kSenhaXml}, {});
}

}  // namespace
