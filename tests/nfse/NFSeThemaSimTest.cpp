// The "THEMA" collection against the stand-in's THEMA city over TLS (tests/nfse/provedores/THEMA/):
// the lot signed and sent, its note and RPS queries (from the lot query where the city says so),
// the note query's filters, the cancellation signed on "id" with its code, the success of a
// cancellation by the city's IBGE code, a reply carrying an error code beside its protocol, and
// the received-notes query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkThemaCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsethema {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;
using nfseprovedor::Parametros;

// The message a request carried: the CDATA text of "xml" in the operation of its SOAP body.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "xml"); }

// What THEMA published.
const std::vector<std::string> kPublicado = {"nfse-provedores/THEMA/1.00/nfse.xsd"};

std::string valor(const std::string& xml, const std::string& elemento) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + elemento + "\"]", v);
  return v;
}

// SetUp runs before each test and starts the provider with TESTETHEMA; a test that needs another
// city switches with cidade(). Tests of the whole road go from lote() to enviado(), since the
// queries need the protocol of a lot already sent.
class NFSeThema : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"THEMA", "ABRASF"}, "TESTETHEMA");
    c.CarregarConfiguracoesCidade();
  }
  // The name and the loading of its settings go together: what follows must run with the keys of
  // the new city, not those loaded before.
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  // Generates from a TX2 with two RPS, then signs; the signed text is what Enviar takes. Two RPS
  // and the lot around them give the three signatures the first test counts.
  std::string lote() {
    return proxy.Assinar(proxy.GerarXMLPorTX2((nb::Pasta("THEMA") / "tx2" / "dois-rps.tx2").string(), ""), "");
  }
  // The lot sent; its protocol.
  std::string enviado(const std::string& assinado) {
    // An answer beginning with "-1" is an error, not a protocol. The check is an EXPECT because
    // the ASSERT macros need a function that returns void; after a failure the test goes on with
    // the error text in the protocol's place.
    const std::string protocolo = proxy.Enviar(assinado, "");
    EXPECT_FALSE(fb::startsWith(protocolo, "-1")) << protocolo;
    return protocolo;
  }
  // With no request yet the root is an empty string, so a comparison fails with a message instead
  // of calling back() on an empty list.
  std::string raizUltima() { return requisicoes().empty() ? std::string() : requisicoes().back().raiz; }
};

TEST_F(NFSeThema, SignsSendsQueriesAndCancelsALot) {
  // Both lists are joined into one text, so an alias present on one side only, or in another
  // order, fails here.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("THEMA")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  // The refusal has to come before any request leaves. This runs ahead of the first send, while
  // the list of requests can still be checked for being empty.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string assinado = lote();
  // The helper answers with the failures as text, empty when there are none, and gives the number
  // of signatures through the pointer. The count is checked as well, so that the empty answer is
  // known to cover three signatures.
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
  const std::string protocolo = enviado(assinado);
  // A copy of this request, so the checks below keep looking at the send whatever is requested
  // later.
  const authsim::NfseRequisicao envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(envio.acao, "urn:recepcionarLoteRps") << "the action of THEMA's service description, as it is";
  // The envelope is not what the published schema describes: the message is first taken out of the
  // CDATA of "xml" and parsed as a document of its own.
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(mensagem(envio.corpo)), kPublicado), "");
  golden("requisicoes/enviar-lote.xml", envio.corpo);

  // The lot query: the reply as it came, or the summary, whole though a note's text holds an
  // escaped "<".
  EXPECT_NE(proxy.ConsultarLote(protocolo, "").find("&lt;urgente&gt;"), std::string::npos);
  const std::string resumo = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  EXPECT_NE(resumo.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos) << resumo;
  EXPECT_NE(resumo.find("urgente"), std::string::npos) << resumo;
  EXPECT_TRUE(fb::xml::Document::isWellFormed(resumo)) << resumo;
  const std::string numero = valor(resumo, "InfNfse\"]/*[local-name()=\"Numero");
  ASSERT_FALSE(numero.empty()) << resumo;

  // The note query of the proxy: the number and the default period (2012-01-01 to today).
  const std::string nota = proxy.ConsultarNota(numero, "");
  EXPECT_EQ(raizUltima(), "ConsultarNfseEnvio");
  golden("requisicoes/consultar-nfse.xml", requisicoes().back().corpo);
  EXPECT_NE(nota.find("<Numero>" + numero + "</Numero>"), std::string::npos) << nota;

  // The cancellation: the city's IBGE code, "E506" for no code, the order signed on "id".
  proxy.CancelarNota(numero, "");
  const authsim::NfseRequisicao cancelamento = requisicoes().back();
  EXPECT_EQ(cancelamento.raiz, "CancelarNfseEnvio");
  EXPECT_EQ(cancelamento.acao, "urn:cancelarNfse");
  golden("requisicoes/cancelar.xml", cancelamento.corpo);
  // Back to zero, so that the 1 expected below cannot be confused with the 3 left by the lot.
  assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", mensagem(cancelamento.corpo),
                                         {"InfPedidoCancelamento"}, &assinaturas, "id"),
            "");
  EXPECT_EQ(assinaturas, 1u);
  EXPECT_NE(cancelamento.corpo.find("<InfPedidoCancelamento id=\"Cancelamento_" + numero + "\">"), std::string::npos);
  EXPECT_NE(cancelamento.resposta.find("DataHora"), std::string::npos) << cancelamento.resposta;

  // The send is handed over as a function so that it can be run under the scenarios. Only the
  // check for FalhaSoap is replaced, accepting whatever begins with "-1;"; the cancellation
  // further down replaces none.
  nfseprovedor::OpcoesCenarios envioCenarios;
  envioCenarios.alias = "EnviarLoteRPS";
  envioCenarios.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envioCenarios);
  nfseprovedor::OpcoesCenarios cancelamentoCenarios;
  cancelamentoCenarios.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("501", ""); }, cancelamentoCenarios);
}

TEST_F(NFSeThema, AReplyWithAnErrorCodeBesideItsProtocolGivesNoProtocol) {
  const std::string assinado = lote();
  // The whole reply body is the given file, which carries a protocol and an error code together;
  // the code must win.
  cenario("[padrao]\nmensagem=THEMA/protocolo-com-erro.xml\nresposta=corpo\n");
  const std::string resultado = proxy.Enviar(assinado, "");
  // The log's path is read after the send, because the expected answer is "-1;" followed by the
  // file of that very reply. The cast needs EnviarLoteRPS to be a TqbkSOAPItem.
  EXPECT_EQ(resultado, "-1;" + dynamic_cast<TqbkSOAPItem*>(c.ObterComando("EnviarLoteRPS"))->ArquivoLogResposta());
}

TEST_F(NFSeThema, TheNoteQueryFilters) {
  // A complete set of valid parameters; each case below states just what it changes.
  const Parametros base = {{"NumeroNFSe", "501"},        {"DataInicial", "2025-01-01"}, {"DataFinal", "2025-03-14"},
                           {"TomadorCPFCNPJ", ""},       {"TomadorIM", ""},             {"IntermediarioRazaoSocial", ""},
                           {"IntermediarioCPFCNPJ", ""}, {"IntermediarioIM", ""}};
  // An empty erro means the message must be built without an exception. The cases that expect an
  // error leave both lists of fragments empty, as there is no message to search.
  struct Caso {
    const char* caso;
    Parametros p;
    std::vector<std::string> contem, naoContem;
    std::string erro;
  };
  // The document's kind follows from its digits once the punctuation is gone: "123.456.789-09"
  // leaves 11 and goes as Cpf, "98.765.432/0001-98" leaves 14 and goes as Cnpj, while 12 or 13
  // digits are refused. In the first case the two closing tags side by side show that no filter
  // stands between the period and the end.
  const std::vector<Caso> casos = {
      {"sem tomador: nenhum filtro", {}, {"</PeriodoEmissao></ConsultarNfseEnvio>"}, {"Tomador", "CpfCnpj", "IntermediarioServico"}, ""},
      {"só a inscrição do tomador", {{"TomadorIM", "77"}},
       {"<Tomador><InscricaoMunicipal>77</InscricaoMunicipal></Tomador>"}, {"CpfCnpj"}, ""},
      {"CPF formatado", {{"TomadorCPFCNPJ", "123.456.789-09"}, {"TomadorIM", " 77 "}},
       {"<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj><InscricaoMunicipal>77</InscricaoMunicipal></Tomador>"}, {}, ""},
      {"CNPJ do intermediário", {{"IntermediarioCPFCNPJ", "98.765.432/0001-98"}, {"IntermediarioRazaoSocial", "A & B"}},
       {"<RazaoSocial>A &amp; B</RazaoSocial><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj>"}, {}, ""},
      {"aspas num valor", {{"NumeroNFSe", "5\"01"}}, {"<NumeroNfse>5&quot;01</NumeroNfse>"}, {}, ""},
      {"12 dígitos", {{"TomadorCPFCNPJ", "123456789012"}}, {}, {},
       "Tamanho do parâmetro TomadorCPFCNPJ não é válido. Informe um CPF, CNPJ ou vazio."},
      {"intermediário de 13 dígitos", {{"IntermediarioCPFCNPJ", "1234567890123"}}, {}, {},
       "Tamanho do parâmetro IntermediarioCPFCNPJ não é válido. Informe um CPF, CNPJ ou vazio."},
      {"sem número", {{"NumeroNFSe", ""}}, {}, {}, "Parâmetro \"NumeroNFSe\" não possui valor"},
      {"sem data inicial", {{"DataInicial", ""}}, {}, {}, "Parâmetro \"DataInicial\" não possui valor"},
      {"sem data final", {{"DataFinal", ""}}, {}, {}, "Parâmetro \"DataFinal\" não possui valor"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.caso);
    Parametros p = base;
    // Values are replaced by name. A name that base does not hold changes nothing and raises no
    // failure, so a new parameter has to be added to base first.
    for (const auto& [nome, v] : k.p)
      for (auto& [n, atual] : p)
        if (n == nome) atual = v;
    // Declared outside the lambda to outlive it; when montar throws, it stays empty and the
    // message of the exception is what gets compared.
    std::string xml;
    const std::string erro = capturar([&] { xml = montar("ConsultarNFSe", p); });
    EXPECT_EQ(erro, k.erro);
    for (const std::string& t : k.contem) EXPECT_NE(xml.find(t), std::string::npos) << t << "\n" << xml;
    for (const std::string& t : k.naoContem) EXPECT_EQ(xml.find(t), std::string::npos) << t << "\n" << xml;
  }
}

TEST_F(NFSeThema, TheCancellationCodeAndTheSuccessOfEachIbgeGroup) {
  // An empty code and "0" both count as no code and go as "E506"; "2" goes as given.
  for (const auto& [codigo, enviado] : std::vector<std::pair<std::string, std::string>>{
           {"", "E506"}, {"0", "E506"}, {"2", "2"}}) {
    SCOPED_TRACE(codigo);
    const std::string xml = montar("CancelarNFSe", {{"NumeroNFSe", "501"}, {"CodigoMunicipioIBGE", "9991124"},
                                                    {"CodigoCancelamento", codigo}});
    EXPECT_NE(xml.find("<CodigoCancelamento>" + enviado + "</CodigoCancelamento>"), std::string::npos) << xml;
  }
  EXPECT_EQ(capturar([&] { montar("CancelarNFSe", {{"NumeroNFSe", "501"}, {"CodigoMunicipioIBGE", ""}}); }),
            "Parâmetro \"CodigoMunicipioIBGE\" não possui valor");

  struct Caso {
    const char* cidade;
    const char* retorno;
    const char* codigo;
    const char* cancelada;
  };
  // The same two replies are read in opposite ways: cancelamento-ok.xml is a success for 9991124
  // and "false" for 4311403, while cancelamento-data.xml is a success for 4311403 and "undefined",
  // not "false", for 9991124.
  for (const Caso& k : std::vector<Caso>{{"TESTETHEMA", "cancelamento-ok.xml", "9991124", "true"},
                                         {"TESTETHEMA", "cancelamento-data.xml", "9991124", "undefined"},
                                         {"TESTETHEMADATA", "cancelamento-data.xml", "4311403", "true"},
                                         {"TESTETHEMADATA", "cancelamento-ok.xml", "4311403", "false"}}) {
    SCOPED_TRACE(std::string(k.cidade) + " " + k.retorno);
    cidade(k.cidade);
    cenario(std::string("[padrao]\nmensagem=THEMA/") + k.retorno + "\n");
    const std::string r = proxy.CancelarNota("501", "Cabecalho=true");
    // CancelarNota receives only the note's number, so the code found here must come from the
    // settings of the chosen city.
    EXPECT_NE(requisicoes().back().corpo.find(std::string("<CodigoMunicipio>") + k.codigo + "</CodigoMunicipio>"),
              std::string::npos);
    EXPECT_NE(r.find(std::string("<Cancelada>") + k.cancelada + "</Cancelada>"), std::string::npos) << r;
  }
}

TEST_F(NFSeThema, NoteAndRpsQueriesAnsweredFromTheLotQueryWhereTheCitySays) {
  const std::string assinado = lote();
  const std::string protocolo = enviado(assinado);
  const std::string resumo = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  const std::string numero = valor(resumo, "InfNfse\"]/*[local-name()=\"Numero");
  ASSERT_FALSE(numero.empty()) << resumo;
  std::string rpsNumero, rpsSerie, rpsTipo;
  // The parentheses make [1] the first IdentificacaoRps of the whole document; without them it
  // would be the first under each parent. The RPS query must later answer with numero, so this has
  // to be the RPS of that note.
  LerValorXPath(assinado, "(//*[local-name()=\"IdentificacaoRps\"])[1]/*[local-name()=\"Numero\"]", rpsNumero);
  LerValorXPath(assinado, "(//*[local-name()=\"IdentificacaoRps\"])[1]/*[local-name()=\"Serie\"]", rpsSerie);
  LerValorXPath(assinado, "(//*[local-name()=\"IdentificacaoRps\"])[1]/*[local-name()=\"Tipo\"]", rpsTipo);

  struct Caso {
    const char* cidade;
    const char* consulta;
    std::string extras, raiz;
  };
  const std::string comProtocolo = "Protocolo=" + protocolo;
  // The lot query takes over only when the city asks for it and the extras bring a protocol.
  // TESTETHEMALOTE does so for notes and MONTENEGRO for RPS; without a protocol both fall back to
  // the ordinary query, and TESTETHEMA uses that one even when a protocol is given.
  for (const Caso& k : std::vector<Caso>{
           {"TESTETHEMALOTE", "nota", comProtocolo, "ConsultarLoteRpsEnvio"},
           {"TESTETHEMALOTE", "nota", "", "ConsultarNfseEnvio"},
           {"TESTETHEMA", "nota", comProtocolo, "ConsultarNfseEnvio"},
           {"MONTENEGRO", "rps", comProtocolo, "ConsultarLoteRpsEnvio"},
           {"MONTENEGRO", "rps", "", "ConsultarNfseRpsEnvio"},
           {"TESTETHEMA", "rps", comProtocolo, "ConsultarNfseRpsEnvio"},
       }) {
    SCOPED_TRACE(std::string(k.cidade) + " " + k.consulta + " " + k.extras);
    cidade(k.cidade);
    // Made a std::string first, since == between two char pointers would compare addresses and not
    // text.
    const bool nota = std::string(k.consulta) == "nota";
    const std::string r = nota ? proxy.ConsultarNota(numero, k.extras)
                               : proxy.ConsultarNFSePorRPS(rpsNumero, rpsSerie, rpsTipo, k.extras);
    EXPECT_EQ(raizUltima(), k.raiz);
    EXPECT_NE(r.find("<Numero>" + numero + "</Numero>"), std::string::npos) << r;
    if (k.raiz == "ConsultarLoteRpsEnvio") {
      // The note cut out of the lot, in an answer document of its own.
      const std::string documento = nota ? "<ConsultarNfseResposta " : "<ConsultarNfseRpsResposta ";
      // CompNfse must follow the root's start tag at once, and that root must declare both
      // namespaces itself, because the note no longer has the lot's elements around it.
      EXPECT_NE(r.find(documento + "xmlns:ns2=\"http://www.w3.org/2000/09/xmldsig#\" xmlns=\"" +
                       std::string(kNamespaceAbrasfArquivos) + "\"><CompNfse"),
                std::string::npos)
          << r;
    }
  }
  // A value with a quote selects nothing else: the answer holds no note.
  cidade("TESTETHEMALOTE");
  // Set bare between double quotes in an XPath test, this value would read as "1" or "1"="1", true
  // for every note. The protocol is passed so that the lot query is the road taken.
  const std::string nada = proxy.ConsultarNota("1\" or \"1\"=\"1", comProtocolo);
  EXPECT_EQ(nada.find("<CompNfse"), std::string::npos) << nada;
}

TEST_F(NFSeThema, QueriesTheReceivedNotesWithItsShippedMessage) {
  // Both servers files get the address, so the test holds in either environment. The key goes
  // right under the section's header, which keeps it inside [TESTETHEMA].
  for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
    const fs::path servidores = home / arquivo;
    nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTETHEMA]\n",
                                                "[TESTETHEMA]\nNFSeConsultarNfse=" + sim->baseUrl() + "/nfse-tomadas/THEMA\n"));
  }
  // SetUp loaded the settings before the files were rewritten; without loading them again the
  // query would not know the new address.
  c.CarregarConfiguracoesCidade();
  proxy.ConsultarNotasTomadas("TESTETHEMA", "98765432000198", "TI-555", testpki::kCnpjEmpresa, "12345", "01/02/2026",
                              "28/02/2026", "1", "");
  const auto r = requisicoes();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/THEMA");
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

}  // namespace nfsethema
