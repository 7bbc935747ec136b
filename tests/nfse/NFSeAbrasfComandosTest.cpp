// The ABRASF 1.x small commands and the request builders of its SOAP commands, run through the
// component with the set's installed templates, without a peer: the common fields and their
// failures, the line-break marker, the hooks that give their input back, the query filters, the
// identifiers of the logs, the keys of the pointer files, and the document as the city sends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Held as std::string because the literals below are joined to it with +, which two plain
// character pointers could not do.
const std::string kNsAbrasf = kNamespaceAbrasf100;
// One CNPJ serves the lots, the component's own setting and the expected texts, so a change here
// moves input and expectation together.
const std::string kCnpj = "12345678000195";

// An RPS of the 1.x layout, with the taker's documents given.
std::string rps(const std::string& numero, const std::string& tomador = "<Cnpj>98765432000198</Cnpj>",
                const std::string& discriminacao = "SERVICO") {
  // The number goes into the Id, Numero and the taker's name, so a value read back tells which RPS
  // it came from: rps("12") gives Id r12 and "TOMADOR 12". The taker's documents and the
  // description are pasted in as markup, so the caller escapes them or doubles elements on
  // purpose.
  return "<Rps><InfRps Id=\"r" + numero + "\"><IdentificacaoRps><Numero>" + numero +
         "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>" + discriminacao +
         "</Discriminacao></Servico><Prestador><Cnpj>" + kCnpj +
         "</Cnpj></Prestador><Tomador><IdentificacaoTomador><CpfCnpj>" + tomador +
         "</CpfCnpj></IdentificacaoTomador><RazaoSocial>TOMADOR " + numero + "</RazaoSocial></Tomador></InfRps></Rps>";
}
std::string loteAbrasf(const std::string& lista, int quantidade = 2) {
  // QuantidadeRps is what the caller says, not a count of the list, so a lot of one RPS passes 1
  // where the count should agree. NumeroLote is fixed at 7, the value the log identifier test
  // expects for the send.
  return "<EnviarLoteRpsEnvio xmlns=\"" + kNsAbrasf + "\"><LoteRps Id=\"L1\" versao=\"1.00\"><NumeroLote>7</NumeroLote><Cnpj>" +
         kCnpj + "</Cnpj><QuantidadeRps>" + std::to_string(quantidade) + "</QuantidadeRps><ListaRps>" + lista +
         "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}
std::string comp(const std::string& numero, const std::string& data) {
  // The RPS number is the NFS-e number with a 0 appended, so 502 pairs with 5020 and a selection
  // that reads the wrong Numero gives a visibly different answer.
  return "<CompNfse><Nfse><InfNfse><Numero>" + numero + "</Numero><DataEmissao>" + data +
         "</DataEmissao><IdentificacaoRps><Numero>" + numero + "0</Numero></IdentificacaoRps></InfNfse></Nfse></CompNfse>";
}

// Each test gets its own directory with the installed files and its own component set to
// TESTEABRASF. The helpers go two ways: executar runs a command through the component, while
// montar stops once the request is built, so the SOAP commands can be checked without sending
// anything.
class NFSeAbrasfComandos : public ::testing::Test {
 protected:
  // The order matters: the platform paths are set first, the files are installed and completed
  // next, and only then does the component load its city settings and take a city, a CNPJ and a
  // municipal registration.
  void SetUp() override {
    static std::once_flag feito;
    // Registration belongs to the process while SetUp runs before each test, so the flag limits it
    // to the first one. The test collection's name must match the CollectionName written in the
    // ini below.
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteAbrasfComandos", ColecaoPorLinhas(&LinhasAbrasf));
    });
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    // The log folder goes inside the temporary directory so that logs of one test do not land in a
    // shared place.
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    // Must come before the copy below, whose source folder is among the files installed here.
    InstalarArquivosNFSe(dir.path(), "");
    // The set's templates, as a city on the test collection finds them.
    fs::copy(dir / "NFS/Templates/ABRASF", dir / "NFS/Templates/TesteAbrasfComandos");
    // Three cities share one collection, so a difference between them comes from the city's own
    // entry or name. The marker of TESTEQUEBRA is written as a backslash and an n, not as a line
    // break, because the C++ literal doubles the backslash.
    nfsetest::gravar(dir / "nfseLocais.ini",
                     "[LOCAIS]\nTESTEABRASF=9999901\nTESTEQUEBRA=9999902\nFORTALEZA=2304400\n"
                     "[TESTEABRASF]\nCollectionName=TesteAbrasfComandos\n"
                     "[TESTEQUEBRA]\nCollectionName=TesteAbrasfComandos\nLineBreak=\\n\n"
                     "[FORTALEZA]\nCollectionName=TesteAbrasfComandos\n");
    // Written empty because the requests here are built and never sent, so no server address is
    // needed.
    nfsetest::gravar(dir / "nfseServidoresHom.ini", "");
    nfsetest::gravar(dir / "nfseServidoresProd.ini", "");
    nfsetest::gravar(dir / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    c.SetDiretorioTemplates((dir / "NFS/Templates").string() + "/");
    // Loading comes after the ini files are written and before a city is chosen, since the names
    // given to SetCidade are defined in them.
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEABRASF");
    c.SetCNPJ(kCnpj);
    c.SetInscricaoMunicipal("12345");
  }
  // These two settings are global and outlive the fixture, so they are cleared; otherwise whatever
  // runs next would start with paths into this test's directory.
  void TearDown() override {
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }

  std::string executar(const std::string& alias, const std::vector<std::pair<std::string, std::string>>& parametros) {
    // The values are set on the item ObterComando returns, and the command is then run by its
    // alias. They are applied in list order, so a name given twice ends with its last value.
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  std::string campo(const std::string& xml, int campo, int indice = 1) {
    // Command parameters are text, so the field and the index are converted here. The index counts
    // from 1.
    return executar("RetornaCampoComum",
                    {{"XML", xml}, {"CampoComum", std::to_string(campo)}, {"Indice", std::to_string(indice)}});
  }
  // The request a SOAP command builds, and the message inside its envelope.
  std::string montar(const std::string& alias, const std::vector<std::pair<std::string, std::string>>& parametros) {
    // The alias must name a SOAP command, since the result of the cast is used directly. The
    // component is passed in because the request also carries its city's and provider's data.
    auto* cmd = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias));
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return cmd->MontarXMLEnvio(&c);
  }
  // Takes the message out of its envelope, so that a test can compare the message alone and
  // validate it against the schema.
  static std::string mensagem(const std::string& envelope) { return fb::engine::ExtrairCorpoSoap(envelope); }
  static std::string erroEsquema(const std::string& xml) {
    // Validates against the schema in the source tree's folder, not the copy in the temporary
    // directory. An empty answer means valid; otherwise the first error's message is returned, so
    // comparing with "" both checks the document and prints the reason.
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/1.00/nfse.xsd");
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  // Declared before the component, so it is built first and destroyed last, and the directory
  // outlives the object that works from it.
  TempDir dir;
  nfsetest::ComponenteNFSe c;
};

}  // namespace

// ---- the small commands ---------------------------------------------------------------------------

TEST_F(NFSeAbrasfComandos, HooksGiveTheirInputBackOrItsContent) {
  // Each oddity would be changed by a parse and rewrite or by a trim: the blanks at both ends, the
  // single quotes, the CRLF and the doubly escaped ampersand.
  const std::string xml = "  <a x='1'>\r\n&amp;amp; é</a>\t";
  EXPECT_EQ(executar("CorrigirXml", {{"XML", xml}}), xml) << "byte for byte";
  // The key is handled as text, so the leading zeros survive.
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "00042"}}), "00042");
  // With no CDATA inside, the text comes back untouched, even with a bare ampersand; the next line
  // shows that a CDATA section is replaced by its content, without the element around it.
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<a>texto & mais</a>"}}), "<a>texto & mais</a>");
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<r><![CDATA[<m>1</m>]]></r>"}}), "<m>1</m>");
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "<r>&lt;m&gt;1&lt;/m&gt;</r>"}}), "<m>1</m>");

  // An empty input is refused by name rather than handed back as an empty result.
  for (const char* alias : {"CorrigirXml", "ExtractEscapedContent", "CorrigirCaracteresXml"})
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { executar(alias, {{"XML", ""}}); }),
              "Parâmetro \"XML\" não possui valor")
        << alias;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { executar("RetornaChave", {{"NumeroNFSe", ""}}); }),
            "Parâmetro \"NumeroNFSe\" não possui valor");
}

TEST_F(NFSeAbrasfComandos, TheLineBreakMarkerIsTheCitysElseOneBlank) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), " ");
  // The city is changed on the same component, so the marker has to be looked up at each run and
  // not kept from the first one.
  c.SetCidade("TESTEQUEBRA");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\n");
}

TEST_F(NFSeAbrasfComandos, CommonFieldsOfALotACancellationAndAReply) {
  // The two RPS differ in number and in the kind of taker's document, so an index that is ignored
  // shows up as 11 for 12, or a CNPJ for a CPF.
  const std::string l = loteAbrasf(rps("11") + rps("12", "<Cpf>12345678909</Cpf>"));
  const std::string cancelamento = "<CancelarNfseEnvio xmlns=\"" + kNsAbrasf +
                                   "\"><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>321</Numero><Cnpj>" +
                                   kCnpj + "</Cnpj></IdentificacaoNfse></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";
  const std::string resposta = "<ConsultarLoteRpsResposta xmlns=\"" + kNsAbrasf + "\"><ListaNfse>" +
                               comp("501", "2026-12-01T10:00:00") + comp("502", "2026-12-02T11:00:00") +
                               "</ListaNfse></ConsultarLoteRpsResposta>";
  // The reply as the city's envelope carries it: escaped inside the result element.
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><R><Result>" +
      fb::xml::escapeText(resposta) + "</Result></R></soap:Body></soap:Envelope>";
  struct Caso {
    std::string nome, xml;
    int campo, indice;
    std::string esperado;
  };
  // The index picks the RPS or NFS-e: field cacNumeroRps with index 2 gives 12. The count belongs
  // to the lot, so index 9 still gives 2. An absent field answers the text "<NULL>" and raises
  // nothing. The last two kinds pull against each other: markup escaped inside an envelope must be
  // opened, while escaped markup in a description must stay text.
  const std::vector<Caso> casos = {
      {"number of the second RPS", l, cacNumeroRps, 2, "12"},
      {"series", l, cacSerieRps, 1, "A"},
      {"type", l, cacTipoRps, 2, "1"},
      {"prestador", l, cacCpfCnpjPrestador, 1, kCnpj},
      {"taker's CPF", l, cacCpfCnpjTomador, 2, "12345678909"},
      {"taker's name", l, cacNomeTomador, 2, "TOMADOR 12"},
      {"RPS count, whatever the index", l, cacQuantidadeRps, 9, "2"},
      {"absent field", l, cacDataAutorizacao, 1, "<NULL>"},
      {"cancellation's number", cancelamento, cacNumeroNFSe, 1, "321"},
      {"second NFS-e's number", resposta, cacNumeroNFSe, 2, "502"},
      {"second NFS-e's date", resposta, cacDataAutorizacao, 2, "2026-12-02T11:00:00"},
      {"NFS-e number inside an envelope", envelope, cacNumeroNFSe, 1, "501"},
      {"RPS of an NFS-e inside an envelope", envelope, cacNumeroRps, 2, "5020"},
      {"a lot whose text holds escaped markup", loteAbrasf(rps("21", "<Cnpj>1</Cnpj>", "A &lt;b&gt;x&lt;/b&gt;")), cacNumeroRps,
       1, "21"},
  };
  for (const auto& k : casos) EXPECT_EQ(campo(k.xml, k.campo, k.indice), k.esperado) << k.nome;
}

TEST_F(NFSeAbrasfComandos, CommonFieldFailuresAreNFSeExceptions) {
  // A taker with both a Cpf and a Cnpj makes the selection for its document find two nodes, which
  // the command refuses instead of taking the first.
  const std::string tomadorDuplo = loteAbrasf(rps("1", "<Cpf>12345678909</Cpf><Cnpj>98765432000198</Cnpj>"), 1);
  TqbkRetornaCampoComumAbrasf selecao;
  // The expected text is built from the command's own selection, so it follows a change in the
  // XPath. That alone would also accept a selection that lost its index, hence the separate check
  // for "[1]" below.
  const std::string esperado =
      "Erro na seleção do campo comum: encontrado mais de um campo para o comando de seleção.\rComando: " +
      selecao.RetornaXPathCampoComum(cacCpfCnpjTomador, 1);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { campo(tomadorDuplo, cacCpfCnpjTomador); }), esperado);
  EXPECT_NE(esperado.find("[1]//*"), std::string::npos) << "the index is in the selection";

  // 9 and -1 are the nearest values outside the accepted range of 0 to 8, so both bounds are
  // covered.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { campo(tomadorDuplo, 9); }),
            "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { campo(tomadorDuplo, -1); }),
            "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)");
  // A parameter that is no number fails in the conversion, and that failure too must reach the
  // caller as the NFS-e exception.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(
                [&] { executar("RetornaCampoComum", {{"XML", tomadorDuplo}, {"CampoComum", "x1"}, {"Indice", "1"}}); }),
            "'x1' is not a valid integer value");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { executar("RetornaCampoComum", {{"XML", ""}}); }),
            "Parâmetro \"XML\" não possui valor");
  // "Indice" left empty takes its default.
  EXPECT_EQ(executar("RetornaCampoComum", {{"XML", loteAbrasf(rps("5"), 1)}, {"CampoComum", "0"}, {"Indice", ""}}), "5");
}

// ---- the request builders ---------------------------------------------------------------------------

TEST_F(NFSeAbrasfComandos, QueryCommandsDeclareOnlyTheirParametersAndRequireTheirs) {
  // The send takes a ready document, while the queries and the cancellation build theirs from
  // single values and so must not offer an XML parameter.
  EXPECT_TRUE(c.ObterComando("EnviarLoteRPS")->Parametros().Exists("XML"));
  for (const char* alias : {"ConsultarSituacaoLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
                            "CancelarNFSe"})
    EXPECT_FALSE(c.ObterComando(alias)->Parametros().Exists("XML")) << alias;
  // The eight are the names listed in the filter test below; a parameter added to the command
  // needs its blank there as well.
  EXPECT_EQ(c.ObterComando("ConsultarNFSe")->Parametros().Count(), 8);

  // The lot query asks for its parameter as "PROTOCOLO": names are matched without regard to case.
  for (const auto& [alias, nome] : {std::pair<std::string, std::string>{"ConsultarSituacaoLoteRPS", "Protocolo"},
                                    {"ConsultarLoteRPS", "PROTOCOLO"}})
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { montar(alias, {{"Protocolo", ""}}); }),
              "Parâmetro \"" + nome + "\" não possui valor")
        << alias;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { montar("CancelarNFSe", {{"NumeroNFSe", ""}}); }),
            "Parâmetro \"NumeroNFSe\" não possui valor");

  // A template that cannot be loaded fails as the family's exception, with the loader's message.
  fs::remove(dir / "NFS/Templates/TesteAbrasfComandos/ConsultarLoteRPS.xml");
  // Removed from the collection's folder and from the set's own, so neither can supply the
  // template.
  fs::remove(dir / "NFS/Templates/ABRASF/ConsultarLoteRPS.xml");
  // Caught by hand because two things must be seen that a full message comparison does not give:
  // the exact type and only the start of the text. The failure added after the call reports a run
  // in which nothing was thrown.
  try {
    montar("ConsultarLoteRPS", {{"Protocolo", "1"}});
    ADD_FAILURE() << "nothing raised";
  } catch (const EqbkNFSeException& e) {
    // The handler also accepts derived exceptions; typeid on the reference gives the real type, so
    // a more specific one would fail here.
    EXPECT_EQ(typeid(e), typeid(EqbkNFSeException));
    // A search backwards limited to position 0 matches only at the start, so the rest of the
    // message is free to vary.
    EXPECT_EQ(std::string(e.what()).rfind("Arquivo de template não encontrado", 0), 0u) << e.what();
  }
}

TEST_F(NFSeAbrasfComandos, NFSeQueryFilters) {
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> parametros;
    std::string filtros;  // what follows the prestador
  };
  // A filter appears only when it is complete: the period needs both dates, and the intermediary
  // needs its document and not just a name. The document's length decides its element in these
  // cases, with 11 digits under Cpf and 14 under Cnpj, and an empty municipal registration leaves
  // no element behind.
  const std::vector<Caso> casos = {
      {"none", {}, ""},
      {"number", {{"NumeroNFSe", "77"}}, "<NumeroNfse>77</NumeroNfse>"},
      {"period",
       {{"DataInicial", "2026-01-01"}, {"DataFinal", "2026-01-31"}},
       "<PeriodoEmissao><DataInicial>2026-01-01</DataInicial><DataFinal>2026-01-31</DataFinal></PeriodoEmissao>"},
      {"initial date alone: no period", {{"DataInicial", "2026-01-01"}}, ""},
      {"taker without IM", {{"TomadorCPFCNPJ", "98765432000198"}},
       "<Tomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj></Tomador>"},
      {"taker with IM", {{"TomadorCPFCNPJ", "98765432000198"}, {"TomadorIM", "555"}},
       "<Tomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj><InscricaoMunicipal>555</InscricaoMunicipal></Tomador>"},
      {"intermediary",
       {{"IntermediarioRazaoSocial", "INTERMEDIARIO"}, {"IntermediarioCPFCNPJ", "11222333000181"}, {"IntermediarioIM", "9"}},
       "<IntermediarioServico><RazaoSocial>INTERMEDIARIO</RazaoSocial><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
       "<InscricaoMunicipal>9</InscricaoMunicipal></IntermediarioServico>"},
      {"name without document: no intermediary", {{"IntermediarioRazaoSocial", "INTERMEDIARIO"}}, ""},
      // A CPF in Cpf; an intermediary without IM has none; values go in as text.
      {"CPF taker", {{"TomadorCPFCNPJ", "12345678909"}, {"TomadorIM", "5&5"}},
       "<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj><InscricaoMunicipal>5&amp;5</InscricaoMunicipal></Tomador>"},
      {"CPF intermediary without IM",
       {{"IntermediarioRazaoSocial", "A & B <C>"}, {"IntermediarioCPFCNPJ", "12345678909"}},
       "<IntermediarioServico><RazaoSocial>A &amp; B &lt;C&gt;</RazaoSocial><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"
       "</IntermediarioServico>"},
  };
  // The names blanked before each case; one left out would keep its value from an earlier case.
  const char* const todos[] = {"NumeroNFSe",     "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                               "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"};
  for (const auto& k : casos) {
    std::vector<std::pair<std::string, std::string>> p;
    // The same command item serves the whole loop, so blanks go in first and the case's values
    // after them, where the later entry wins. Without this the 77 of the "number" case would still
    // filter the "period" case.
    for (const char* n : todos) p.emplace_back(n, "");
    p.insert(p.end(), k.parametros.begin(), k.parametros.end());
    const std::string m = mensagem(montar("ConsultarNFSe", p));
    // The whole message is compared, so the order of the elements and the absence of empty ones
    // are checked along with the values.
    EXPECT_EQ(m, "<ConsultarNfseEnvio xmlns=\"" + kNsAbrasf + "\"><Prestador><Cnpj>" + kCnpj +
                     "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></Prestador>" + k.filtros +
                     "</ConsultarNfseEnvio>")
        << k.nome;
    // Equal text could still be wrong for the service, so each combination must also satisfy the
    // 1.00 schema.
    EXPECT_EQ(erroEsquema(m), "") << k.nome;
  }
}

TEST_F(NFSeAbrasfComandos, LogIdentifiersOfTheRequests) {
  // Asks the command for the identifier of a given request without running it, so hand-written
  // documents can be tried beside built ones.
  auto id = [&](const std::string& alias, const std::string& xml) {
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ObterIdentificadorEnvio(xml);
  };
  // The built request is passed with its envelope, so the identifier has to be found inside it;
  // number, series and type are then joined by hyphens.
  const std::string porRps = montar("ConsultarNFSePorRPS", {{"NumeroRPS", "15"}, {"SerieRPS", "B"}, {"TipoRPS", "1"}});
  EXPECT_EQ(id("ConsultarNFSePorRPS", porRps), "15-B-1");
  EXPECT_EQ(id("ConsultarNFSePorRPS", "<ConsultarNfseRpsEnvio><Serie>B</Serie></ConsultarNfseRpsEnvio>"), "")
      << "no number: no identifier";
  EXPECT_EQ(id("ConsultarSituacaoLoteRPS", montar("ConsultarSituacaoLoteRPS", {{"Protocolo", "P-9"}})), "P-9");
  // The lot number must be found through the CDATA, while the next case has an escaped "<" in a
  // plain text and must not be mistaken for a wrapped document. Both give the 7 of NumeroLote.
  EXPECT_EQ(id("EnviarLoteRPS", "<x><![CDATA[" + loteAbrasf(rps("1"), 1) + "]]></x>"), "7") << "a lot carried as CDATA";
  EXPECT_EQ(id("EnviarLoteRPS", loteAbrasf(rps("1", "<Cnpj>1</Cnpj>", "a &lt; b"), 1)), "7") << "a text holding \"&lt;\"";
  EXPECT_EQ(id("CancelarNFSe", "<CancelarNfseEnvio><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>88"
                               "</Numero></IdentificacaoNfse></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>"),
            "88");
}

TEST_F(NFSeAbrasfComandos, PointerKeysOfTheLotsRps) {
  // A cast to a reference throws if the collection yields another type, so the calls below need no
  // null check.
  auto& enviar = dynamic_cast<TqbkEnviarLoteRPSAbrasf&>(*c.ObterComando("EnviarLoteRPS"));
  // Starts with a stale entry to show that the list is replaced and not appended to.
  std::vector<std::string> chaves = {"antiga"};
  enviar.ObterChavesRps(loteAbrasf(rps("1") + rps("2")), chaves);
  // A key is the provider's CNPJ, the number, the series and the type joined by underscores, in
  // the order of the RPS in the lot.
  EXPECT_EQ(chaves, (std::vector<std::string>{kCnpj + "_1_A_1", kCnpj + "_2_A_1"}));
  // A document without RPS is no error: it leaves the list empty.
  enviar.ObterChavesRps("<EnviarLoteRpsEnvio/>", chaves);
  EXPECT_TRUE(chaves.empty());
  // A shorter document is padded as the print's reader pads it.
  const std::string curto = fb::replaceAll(loteAbrasf(rps("3"), 1), kCnpj, "1234567000199");
  // Thirteen digits are filled with a zero on the left to fourteen, so 1234567000199 becomes
  // 01234567000199.
  enviar.ObterChavesRps(curto, chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{"01234567000199_3_A_1"}));

  // A key cannot be formed without each of its parts, and the message names the missing one.
  const std::string semTipo = fb::replaceAll(loteAbrasf(rps("4"), 1), "<Tipo>1</Tipo>", "");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { enviar.ObterChavesRps(semTipo, chaves); }),
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Tipo\"");
  // Only the provider's element is removed. The lot's own Cnpj remains, with the same digits, and
  // must not stand in for it.
  const std::string semPrestador = fb::replaceAll(loteAbrasf(rps("5"), 1), "<Prestador><Cnpj>" + kCnpj + "</Cnpj></Prestador>", "");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { enviar.ObterChavesRps(semPrestador, chaves); }),
            "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");

  // Each key is the first of its kind in document order where it belongs: a taker's Cnpj or a
  // replaced RPS's number before them, or a second provider's Cnpj after, is not taken.
  const std::string outros =
      "<a:EnviarLoteRpsEnvio xmlns:a=\"" + kNsAbrasf + "\"><a:LoteRps><a:ListaRps><a:Rps><a:InfRps>"
      "<a:Tomador><a:Cnpj>98765432000198</a:Cnpj></a:Tomador><a:RpsSubstituido><a:Numero>7</a:Numero>"
      "<a:Serie>B</a:Serie><a:Tipo>2</a:Tipo></a:RpsSubstituido><a:IdentificacaoRps><a:Numero>6</a:Numero>"
      "<a:Serie>A</a:Serie><a:Tipo>1</a:Tipo><a:Numero>8</a:Numero></a:IdentificacaoRps><a:Prestador><a:CpfCnpj>"
      "<a:Cnpj>" + kCnpj + "</a:Cnpj></a:CpfCnpj></a:Prestador><a:Prestador><a:Cnpj>11111111000191</a:Cnpj>"
      "</a:Prestador></a:InfRps></a:Rps></a:ListaRps></a:LoteRps></a:EnviarLoteRpsEnvio>";
  // The names carry a prefix, so they are matched by local name. Of the numbers 7, 6 and 8 only 6
  // is the first inside IdentificacaoRps, and the first Prestador gives its Cnpj although it sits
  // one level deeper, in CpfCnpj.
  enviar.ObterChavesRps(outros, chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{kCnpj + "_6_A_1"}));
}

TEST_F(NFSeAbrasfComandos, FortalezaQueriesCarryTheCpfAsTheCitySendsIt) {
  c.SetCidade("FORTALEZA");
  // An eleven-digit CPF is set where the CNPJ goes; for this city the requests carry it in Cnpj
  // with the letters CPF in front.
  c.SetCNPJ("12345678909");
  const std::string prestador = "<Cnpj>CPF12345678909</Cnpj>";
  EXPECT_NE(montar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}).find(prestador), std::string::npos);
  EXPECT_NE(montar("ConsultarLoteRPS", {{"Protocolo", "1"}}).find(prestador), std::string::npos);
  EXPECT_NE(montar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}}).find(prestador), std::string::npos);
  EXPECT_NE(montar("ConsultarNFSe", {{"NumeroNFSe", "1"}}).find(prestador), std::string::npos);
  // Same collection, templates and document as before, so the prefix can only come from the city.
  c.SetCidade("TESTEABRASF");
  EXPECT_NE(montar("ConsultarLoteRPS", {{"Protocolo", "1"}}).find("<Cnpj>12345678909</Cnpj>"), std::string::npos)
      << "another city sends the document as set";
}

// The namespace constant is the 1.00 package's own, and every shipped ABRASF 1.x template that
// declares a default namespace declares that one: a message in any other fails the schema and the
// city's service alike.
TEST(NFSeAbrasfNamespace, TheConstantIsThePackagesAndTheTemplatesUseIt) {
  // Read as plain text and searched for the attribute, so the constant must match the schema's
  // target namespace character by character.
  const std::string xsd = fb::readFile(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/1.00/nfse.xsd");
  EXPECT_NE(xsd.find(std::string("targetNamespace=\"") + kNamespaceAbrasf100 + "\""), std::string::npos);
  // Counted so that the loop cannot pass by finding nothing, for instance after the folder is
  // renamed.
  int declaracoes = 0;
  for (const auto& [relativo, bytes] : ArquivosNFSe()) {
    if (relativo.rfind("Templates/ABRASF/", 0) != 0) continue;
    const std::string texto(bytes);
    // The leading blank and the equals sign restrict the search to default declarations, so a
    // prefixed one such as xmlns:soap is not matched.
    for (auto p = texto.find(" xmlns=\""); p != std::string::npos; p = texto.find(" xmlns=\"", p + 1)) {
      // The value starts after the eight characters of the searched text and runs to the next
      // quote.
      const auto inicio = p + 8, fim = texto.find('"', inicio);
      const std::string ns = texto.substr(inicio, fim - inicio);
      // The XML signature standard has its own namespace, which a template may rightly declare by
      // default.
      if (ns == "http://www.w3.org/2000/09/xmldsig#") continue;
      EXPECT_EQ(ns, kNamespaceAbrasf100) << relativo;
      ++declaracoes;
    }
  }
  EXPECT_GE(declaracoes, 8);
}

// The namespace providers renamed the 1.x one to is told by its path, whatever its host; the 1.00
// namespace and look-alikes are not it.
TEST(NFSeAbrasfNamespace, TheRenamedNamespaceIsToldByItsPathOnAnyHost) {
  // Host, port and the case of the scheme may vary. The path must match exactly, including case,
  // with nothing before or after it; an empty host and a scheme other than HTTP or HTTPS are
  // refused.
  const std::pair<const char*, bool> casos[] = {
      {kNamespaceAbrasfArquivos, true},
      {"http://www.exemplo.com.br/ABRASF/arquivos/nfse.xsd", true},
      {"HTTPS://nfse.prefeitura.exemplo:8443/ABRASF/arquivos/nfse.xsd", true},
      {kNamespaceAbrasf100, false},
      {"http://www.abrasf.org.br/nfse.xsd", false},
      {"http:///ABRASF/arquivos/nfse.xsd", false},
      {"http://h/x/ABRASF/arquivos/nfse.xsd", false},
      {"http://h/ABRASF/arquivos/nfse.xsd2", false},
      {"http://h/abrasf/arquivos/nfse.xsd", false},
      {"ftp://h/ABRASF/arquivos/nfse.xsd", false},
      {"", false},
  };
  for (const auto& [ns, esperado] : casos) EXPECT_EQ(NamespaceAbrasfArquivos(ns), esperado) << ns;
}
