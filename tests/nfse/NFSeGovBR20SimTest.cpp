// The "GovBR20" collection against the stand-in over TLS (tests/nfse/provedores/GovBR20/): the lot
// signed in the national 2.x namespace, the synchronous operation under the city's SoapURI, the query by
// number, the unsigned cancellation and its code by "VersaoAbrasf", "CE95" and "CA1", and the
// 1.00 RPS in the pointer keys and the print register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkGovBR20Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;

namespace {

// Runs on the shared family fixture and adds what this provider needs on top: its collection and
// test city chosen in SetUp, and a builder of 1.00 lots for the last test, as the other tests send
// 2.x messages.
class NFSeGovBR20Sim : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    // The test framework calls only this override, so the family's own set-up has to be called by
    // hand, before the collection and the city are chosen.
    FamiliaSim::SetUp();
    iniciar("GovBR20", "TESTEGOVBR20");
  }

  // A 1.00 lot of the numbers given (series "A", type "1"), the company's CNPJ as prestador.
  static std::string lote100(const std::vector<std::string>& numeros, const std::string& semSerie = "") {
    // A number equal to semSerie goes out with no Serie element at all, not with an empty one.
    // lote100({"1", "2", "3"}, "2") gives a series to 1 and 3 only. The numbers keep the order
    // given, which the tests below rely on.
    std::string lista;
    for (const auto& n : numeros) {
      lista += "<Rps><InfRps Id=\"rps" + n + "\"><IdentificacaoRps><Numero>" + n + "</Numero>" +
               (n == semSerie ? std::string() : "<Serie>A</Serie>") + "<Tipo>1</Tipo></IdentificacaoRps><Prestador><Cnpj>" +
               testpki::kCnpjEmpresa + "</Cnpj></Prestador></InfRps></Rps>";
    }
    return "<EnviarLoteRpsEnvio xmlns=\"http:/www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"l1\"><ListaRps>" + lista +
           "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  }
};

TEST_F(NFSeGovBR20Sim, SignsTheLotInItsNamespaceAndSummarisesTheLotQuery) {
  // Three signatures: one on the declaration of each of the two RPS and one on the LoteRps around
  // them.
  const std::string lote = gerarAssinado("dois-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 3);
  EXPECT_NE(lote.find("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"), std::string::npos)
      << lote.substr(0, 200);
  const std::string protocolo = proxy.Enviar(lote, "");
  // Stops the test here on a refusal, because the protocol feeds the lot queries below.
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // One pointer per RPS of the lot, keyed by CNPJ, number, series and type, so the two files
  // differ only in the number.
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, "1", "A1", "1") + ".txt",
                                                   fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, "2", "A1", "1") + ".txt"}));

  struct Caso {
    const char* retorno;
    const char* cabecalho;
  };
  // Both error replies are summarised as ListaErros, but CE95 leaves the lot at situation 2 and
  // E10 at 3. A reply with neither errors nor notes gives "undefined" and 1.
  for (const Caso& k : std::vector<Caso>{{"lote-ce95.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2"},
                                         {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3"},
                                         {"lote-vazio.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1"}}) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=GovBR20/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    // rfind from position 0 matches only at the very start, so this fixes the order of the
    // header's first elements and leaves the rest of the summary free.
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header>") + k.cabecalho, 0), 0u) << r;
  }
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=GovBR20/faixa.xml\n");
  EXPECT_NE(proxy.ConsultarNota("101", "").find("<Numero>101</Numero>"), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  cenario("");
  // Both escaped prologues go, not just the first, together with the stray "?" in front and the
  // escaped carriage returns after them.
  EXPECT_EQ(govbr20::RemoverPrologos("?&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;&#xD;<a/>&lt;?xml version=\"1.0\" "
                                     "encoding=\"utf-8\"?&gt;&#xD;<b/>"),
            "<a/><b/>");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The log path is read when the check runs, after the send, so it is the one that send left
  // behind.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

TEST_F(NFSeGovBR20Sim, SendsSynchronouslyUnderTheCitySoapUri) {
  // A synchronous send signs the declaration alone: one signature, none on the lot.
  const std::string rps = gerarAssinado("um-rps", "EnvioSincrono=true", {"InfDeclaracaoPrestacaoServico"}, 1);
  const std::string emitida = proxy.EnviarSincrono(rps, "Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.govbr.example/nfse/INFSEGeracao/EnviarLoteRpsSincrono");
  // The flag must be back to "false" after the send, or it would carry over into the next one.
  EXPECT_EQ(envioSincrono(), "false");
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
}

TEST_F(NFSeGovBR20Sim, CancelsUnsignedWithTheCodeOfTheCityVersion) {
  struct Caso {
    const char* cidade;
    const char* codigo;
  };
  // The same code " 0 " is given to each city and never reaches the message: the first city turns
  // it into CE37, the other three into 2.
  for (const Caso& k : std::vector<Caso>{{"TESTEGOVBR20V100", "CE37"},
                                         {"TESTEGOVBR20", "2"},
                                         {"TESTEGOVBR20V10", "2"},
                                         {"TESTEGOVBR20SV", "2"}}) {
    SCOPED_TRACE(k.cidade);
    cidade(k.cidade);
    executar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", " 0 "}});
    const std::string pedido = mensagemRecebida();
    EXPECT_NE(pedido.find(std::string("<CodigoCancelamento>") + k.codigo + "</CodigoCancelamento>"), std::string::npos)
        << pedido;
    EXPECT_EQ(pedido.find("Signature"), std::string::npos);
  }
  // The loop leaves its last city selected, so the main one is chosen again before the schema and
  // golden checks.
  cidade("TESTEGOVBR20");
  executar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "1"}});
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  cenario("[padrao]\nmensagem=GovBR20/cancelada-ca1.xml\n");
  // A CA1 reply counts as a cancelled note, not as an error.
  const std::string r = proxy.CancelarNota("5_x", "Cabecalho=true");
  EXPECT_EQ(r.rfind("<CancelarNota><Header><Cancelada>true</Cancelada>", 0), 0u) << r;
  cenario("");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

// The 1.00 RPS of a city that says so: pointer keys in RPS order, the missing series named, and the
// register of a two-note reply with each note's own RPS, its values compared, never spliced.
TEST_F(NFSeGovBR20Sim, ReadsThe100RpsOfA100City) {
  cidade("TESTEGOVBR20V100");
  auto* envio = dynamic_cast<govbr20::TqbkEnviarLoteRPSGovBR20*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  // The qualified name bypasses virtual dispatch: only the base class step runs, and
  // ObterChavesRps can then be called directly, with no send.
  envio->TqbkCollectionItem::InternalExecute(&c);
  std::vector<std::string> chaves;
  envio->ObterChavesRps(lote100({"1", "2", "3"}), chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, "1", "A", "1"),
                                              fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, "2", "A", "1"),
                                              fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, "3", "A", "1")}));
  // The first RPS is complete; the second lacks its series, and the error names the missing field.
  EXPECT_EQ(capturar([&] { envio->ObterChavesRps(lote100({"1", "2", "3"}, "2"), chaves); }),
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Serie\"");

  const std::string notas = fb::readFile(nfsebase::Pasta("GovBR20") / "retornos" / "duas-notas.xml");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The log lists RPS 2 before RPS 1 while the notes come as 101 and 102. Pairing by position
  // would put rps2 beside note 101; the order checked below, rps1, 101, rps2, 102, holds only when
  // each note finds its RPS by its values.
  const std::string reg = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", lote100({"2", "1"})}});
  const auto r1 = reg.find("Id=\"rps1\""), n1 = reg.find("<Numero>101</Numero>");
  const auto r2 = reg.find("Id=\"rps2\""), n2 = reg.find("<Numero>102</Numero>");
  ASSERT_NE(r1, std::string::npos) << reg;
  ASSERT_NE(r2, std::string::npos) << reg;
  EXPECT_LT(r1, n1);
  EXPECT_LT(n1, r2);
  EXPECT_LT(r2, n2);
  // Spliced into a query between double quotes, this number would close the literal and add a
  // condition that is always true. The first RPS of the log, rps2, would then match. Compared as a
  // plain value it equals no RPS number, so rps2 must be absent.
  const std::string aspas = executar(
      "GerarRegisterXml", {{"XML", fb::replaceAll(notas, "<Numero>2</Numero>", "<Numero>2\" or \"1\"=\"1</Numero>")},
                           {"RpsLogEnvio", lote100({"2", "1"})}});
  EXPECT_EQ(aspas.find("Id=\"rps2\""), std::string::npos) << aspas;
}

}  // namespace
