// The "INTERSOL" collection against the stand-in's ABRASF 1.00 city over TLS
// (tests/nfse/provedores/INTERSOL/): the unsigned lot without accents, checked by the 1.00 schema;
// the NFS-e query's filters; the unsigned cancellation; "E221"; the log names; the print link and
// the received-notes query.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkIntersolCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeFamiliasTomadas.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseintersol {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// The message of a request: the one element inside the operation element of the city's service
// (the SOAP body's element), or that element itself where it is the message (the cancellation).
std::string mensagem(const std::string& corpo) {
  const std::string doCorpo = nfseprovedor::ConteudoDoElemento(corpo, "Body");
  const fb::xml::Document d = fb::xml::Document::parse(doCorpo);
  // The lot and query requests wrap the message in an operation element of this namespace, so its
  // first child is the message. The cancellation's body element is in another namespace and is
  // returned as it is.
  if (d.root().namespaceUri() != kNamespaceAbrasfArquivos) return doCorpo;
  return d.root().childElements().front().xml(true);
}

// The message of the SOAP body checked by the published file of INTERSOL's version 1 named.
std::string erroEsquema(const std::string& corpo, const std::string& arquivo) {
  // The message is parsed again as a document of its own, so that its root, and not the SOAP
  // envelope or the operation element, is what the schema checks. An empty result means the
  // message is valid.
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(corpo)), "nfse-provedores/INTERSOL/v1/" + arquivo);
}

// Fixture for a city in the production environment. Each test starts with its own configured
// component, and nothing that one test sends is read by another through these helpers.
class NFSeIntersol : public nfseprovedor::ProvedorSim {
 protected:
  // The collections are registered before the city is set up, and the city's settings are loaded
  // last, once the environment has been chosen.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"INTERSOL", "ABRASF"}, "TESTEINTERSOL");
    c.SetAmbiente(akProducao);
    c.CarregarConfiguracoesCidade();
  }
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("INTERSOL", "tx2/dois-rps.tx2"), ""); }
  // Only the file name is kept, so that a search such as "_33_" cannot be met by a directory in
  // the path.
  std::string nomeLog() { return fs::path(c.GetUltimoLogEnvio()).filename().string(); }
};

TEST_F(NFSeIntersol, SendsTheLotUnsignedWithoutAccents) {
  // Both sides are joined with commas and compared whole, so an alias that is missing, added or
  // out of order fails here.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("INTERSOL")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote(), ""); }), intersol::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // The component's own accent removal is switched off and an accented word is put into the lot by
  // hand. The unaccented "Manutencao" found later in the request can then only come from the
  // collection.
  c.SetRemoverAcentos(false);
  const std::string gerado = fb::replaceAll(lote(), "Manutencao", "Manutenção");
  // Signing is still called, as a caller would do for any city, and must hand back a lot that
  // holds no signature. That result is what gets sent.
  const std::string assinado = proxy.Assinar(gerado, "");
  EXPECT_EQ(assinado.find("Signature"), std::string::npos) << "nothing signed";
  const std::string protocolo = proxy.Enviar(assinado, "");
  // An answer that starts with "-1" stands for a failure. The test stops here in that case and
  // shows the logged reply, as the checks below would say nothing useful.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  // Inside the operation the city's service description publishes, under its action (none).
  EXPECT_EQ(fb::xml::Document::parse(nfseprovedor::ConteudoDoElemento(r.corpo, "Body")).root().localName(),
            "RecepcionarLoteRps");
  EXPECT_EQ(r.acao, "");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  EXPECT_EQ(erroEsquema(r.corpo, "enviar_lote_rps_envio_v1.xsd"), "");
  EXPECT_NE(r.corpo.find("Manutencao"), std::string::npos) << "accents removed: " << r.corpo;
  EXPECT_NE(nomeLog().find("_1_"), std::string::npos) << "named by the lot number: " << nomeLog();
  golden("requisicoes/enviar-lote.xml", r.corpo);
}

TEST_F(NFSeIntersol, QueriesWithTheFiltersGiven) {
  // The fragments in "presentes" must be in the request and those in "ausentes" must not. They are
  // searched as plain text, so prefixes, nesting and element order count too.
  struct Caso {
    const char* caso;
    std::string extras;
    std::vector<std::string> presentes, ausentes;
  };
  // Eleven digits go out as Cpf and fourteen as Cnpj, with the blanks around the number dropped. A
  // registration without a document gives no Tomador, and a single date gives no PeriodoEmissao,
  // since each block needs its main values.
  const std::vector<Caso> casos = {
      {"CPF do tomador", "TomadorCPFCNPJ=12345678909;TomadorIM=77",
       {"<Tomador><tipos:CpfCnpj><tipos:Cpf>12345678909</tipos:Cpf></tipos:CpfCnpj>"
        "<tipos:InscricaoMunicipal>77</tipos:InscricaoMunicipal></Tomador>"},
       {"<tipos:Cnpj>12345678909", "PeriodoEmissao"}},
      {"CNPJ do tomador e período", "TomadorCPFCNPJ= 98765432000198 ;DataInicial=2026-02-01;DataFinal=2026-02-28",
       {"<Tomador><tipos:CpfCnpj><tipos:Cnpj>98765432000198</tipos:Cnpj></tipos:CpfCnpj>",
        "<PeriodoEmissao><DataInicial>2026-02-01</DataInicial><DataFinal>2026-02-28</DataFinal></PeriodoEmissao>"},
       {"<tipos:Cpf>"}},
      {"só a inscrição do tomador, uma data só", "TomadorIM=77;DataInicial=2026-02-01", {}, {"<Tomador>", "PeriodoEmissao"}},
      {"intermediário", "IntermediarioRazaoSocial=Inter & Cia;IntermediarioCPFCNPJ=98765432000198;IntermediarioIM=5",
       {"<IntermediarioServico><tipos:RazaoSocial>Inter &amp; Cia</tipos:RazaoSocial><tipos:CpfCnpj>"
        "<tipos:Cnpj>98765432000198</tipos:Cnpj></tipos:CpfCnpj><tipos:InscricaoMunicipal>5</tipos:InscricaoMunicipal>"
        "</IntermediarioServico>"},
       {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caso);
    proxy.ConsultarNota("33", caso.extras);
    // The list of requests grows with every round of the loop, so the last one belongs to the
    // current case.
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "ConsultarNfseEnvio");
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01"))) << r.resposta;
    EXPECT_NE(r.corpo.find("<NumeroNfse>33</NumeroNfse>"), std::string::npos) << r.corpo;
    EXPECT_EQ(erroEsquema(r.corpo, "consultar_nfse_envio_v1.xsd"), "");
    for (const auto& p : caso.presentes) EXPECT_NE(r.corpo.find(p), std::string::npos) << p << "\n" << r.corpo;
    for (const auto& a : caso.ausentes) EXPECT_EQ(r.corpo.find(a), std::string::npos) << a << "\n" << r.corpo;
    EXPECT_NE(nomeLog().find("_33_"), std::string::npos) << nomeLog();
  }
  // This stands after the loop, so the request kept as the reference is that of the last case, the
  // one with the intermediary. Adding a case at the end of the table changes it.
  golden("requisicoes/consultar-nfse.xml", requisicoes().back().corpo);
}

TEST_F(NFSeIntersol, CancelsUnsignedAndReadsE221AsALotInProcess) {
  proxy.CancelarNota("55", "CodigoCancelamento=2");
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
  EXPECT_EQ(corpo.find("Signature"), std::string::npos) << corpo;
  // The Extras carry only the cancellation code, so the city code in the message has to be filled
  // in by the component.
  EXPECT_NE(corpo.find("<tipos:CodigoMunicipio>9991116</tipos:CodigoMunicipio>"), std::string::npos) << corpo;
  EXPECT_EQ(erroEsquema(corpo, "cancelar_nfse_envio_v1.xsd"), "");
  EXPECT_NE(nomeLog().find("_55_"), std::string::npos) << nomeLog();
  golden("requisicoes/cancelar-nfse.xml", corpo);

  // Both replies are summarised as an error list, and only the situation differs: E221 gives 2, a
  // lot still in process, while another code such as E10 gives 3.
  const std::vector<std::pair<std::string, std::string>> situacoes = {
      {"lote-E221.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-E10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
  };
  for (const auto& [arquivo, cabecalho] : situacoes) {
    cenario("[padrao]\nmensagem=INTERSOL/" + arquivo + "\n");
    const std::string resumo = proxy.ConsultarLote("9", "Cabecalho=true");
    EXPECT_NE(resumo.find(cabecalho), std::string::npos) << arquivo << ": " << resumo;
    EXPECT_NE(nomeLog().find("_9_"), std::string::npos) << nomeLog();
  }

  // The RPS query's logs: "<Numero>-<Serie>-<Tipo>", nothing without a number.
  cenario("");
  proxy.ConsultarNFSePorRPS("4", "A1", "1", "");
  EXPECT_NE(nomeLog().find("_4-A1-1_"), std::string::npos) << nomeLog();
  // The command is run directly with an empty number. The series and type are still given, yet the
  // log name must not carry them, because the suffix depends on the number.
  executar("ConsultarNFSePorRPS", {{"NumeroRPS", ""}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(nomeLog().find("A1"), std::string::npos) << nomeLog();
}

TEST_F(NFSeIntersol, BuildsThePrintLinkFromTheCitysAddress) {
  const std::string base = "https://nfse.intersol.example/imprimir?nota=";
  // The registration reads "12&3 4" once its entity is resolved. The ampersand and the blank would
  // both break the link's query if they were left unencoded.
  const std::string nota = "<CompNfse><Nfse><InfNfse><Numero>55</Numero><PrestadorServico><IdentificacaoPrestador>"
                           "<InscricaoMunicipal>12&amp;3 4</InscricaoMunicipal></IdentificacaoPrestador>"
                           "</PrestadorServico></InfNfse></Nfse></CompNfse>";
  // The same data as plain XML, as escaped XML inside an element, and as text that does not parse
  // because of its loose "&". In the escaped form "&" is replaced first, or the "&" of "&lt;"
  // would be escaped again.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"XML", nota},
      {"escapado", "<r>" + fb::replaceAll(fb::replaceAll(fb::replaceAll(nota, "&", "&amp;"), "<", "&lt;"), ">", "&gt;") + "</r>"},
      {"texto", "Nota <Numero>55</Numero> de <InscricaoMunicipal>12&amp;3 4</InscricaoMunicipal> &"},
  };
  for (const auto& [caso, xml] : casos) {
    SCOPED_TRACE(caso);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", xml}}), base + fb::engine::CodificarUrl("12&3 4") + ",55");
  }
  // The expected link above is built with the same encoder, so this checks apart that the encoder
  // really removes both characters.
  EXPECT_EQ(fb::engine::CodificarUrl("12&3 4").find_first_of("& "), std::string::npos);

  const fs::path locais = home / "nfseLocais.ini";
  // The line has to match the city file exactly, with its line end, or nothing would be taken out.
  // The settings are then loaded again so that the component works without the address.
  nfsetest::gravar(locais, fb::replaceAll(fb::readFile(locais), "LinkImpressao=" + base + "\n", ""));
  c.CarregarConfiguracoesCidade();
  const std::string erro = capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", nota}}); });
  // The error has to name both the missing key and the city, so that the reader knows which entry
  // to complete.
  EXPECT_NE(erro.find("LinkImpressao"), std::string::npos) << erro;
  EXPECT_NE(erro.find("TESTEINTERSOL"), std::string::npos) << erro;
}

// The received-notes query is the note query INTERSOL published (ConsultarNfseEnvio, filtered by
// emission period and taker, the documents and registrations in its types namespace), which the
// stand-in checks against the published schemas.
TEST_F(NFSeIntersol, QueriesTheReceivedNotesWithThePublishedNoteQuery) {
  // One taker with fourteen digits and one with eleven, so the query is built once for a company
  // and once for a person.
  for (const char* tomador : {"98765432000198", "12345678909"}) {
    SCOPED_TRACE(tomador);
    const std::string resposta = proxy.ConsultarNotasTomadas("TESTEINTERSOL", tomador, "777", "11222333000181", "12345",
                                                             "01/02/2026", "28/02/2026", "1", "");
    const auto r = requisicoes();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().raiz, "ConsultarNfseEnvio");
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S01"))) << resposta;
    if (std::string(tomador).size() == 14) {
      // The prefix is declared on the element itself, and the "<" after the digits makes sure that
      // the value ends there.
      EXPECT_NE(r.back().corpo.find("<tc:Cnpj xmlns:tc=\"" + std::string(kNamespaceTomadasIntersol) + "\">98765432000198<"),
                std::string::npos)
          << r.back().corpo;
      golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
    }
  }
}

}  // namespace nfseintersol
