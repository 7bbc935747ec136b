// The "Betha20" collection against the stand-in (tests/nfse/provedores/Betha20/): one RPS issued
// synchronously and then replaced by another, the substitution signed three times ("C1", the RPS
// by its Id or its identification, "S1") and checked by the schema Betha published (the 2.02
// messages in its own namespace); the query by number, the cancellation, the lot-query summary and
// the print link in OutrasInformacoes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkBetha20Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeBetha20 : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("Betha20", "TESTEBETHA20");
  }
  static std::string valor(const std::string& xml, const std::string& xpath) {
    return webiss20::ValorXPath(xml, xpath);
  }
  // The first error of the message against the schema Betha published (the 2.02 messages in its
  // own namespace); empty when valid.
  static std::string erroEsquema(const std::string& xml) {
    auto esquema = fb::xml::SchemaCache::instance().get(std::filesystem::path(FISCO_SCHEMAS_DIR) /
                                                        "nfse-provedores/Betha20/publicado/nfse_v202.xsd");
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }
  // The signatures of the elements named that verify in the text.
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t quantas = 0;
    // EXPECT rather than ASSERT: a bad signature is reported here and the count still goes back to
    // the caller, whose own comparison then shows how many were found.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &quantas), "");
    return quantas;
  }
  // One RPS (number 3) issued synchronously; the note's number.
  std::string emitir() {
    const std::string um = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
    const std::string r = proxy.EnviarSincrono(um, "");
    // Numero is taken as a direct child of InfNfse, because the RPS identification deeper in the
    // note has a Numero of its own.
    return valor(ExtrairCData(r), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  }
  std::string rpsSubstituto() {
    const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
    // The same TX2 as emitir, renumbered from 3 to 10 so that the replacement is not the RPS
    // already issued. It is returned unsigned, since SubstituirNFSe does the signing.
    return fb::replaceAll(gerado, "<Numero>3</Numero>", "<Numero>10</Numero>");
  }
};

TEST_F(NFSeBetha20, ReplacesAnIssuedNoteWithThreeSignaturesAsTheCityReceivesIt) {
  const std::string numero = emitir();
  ASSERT_FALSE(numero.empty());
  valores["NUMERO"] = numero;
  // Dropping the Id forces the path that builds one from the identification. The match is on the
  // literal "rps1", so a change in the Id the generator writes would leave the attribute in place
  // and fail the check for "10_A1_1" below.
  const std::string semId =
      fb::replaceAll(rpsSubstituto(), "<InfDeclaracaoPrestacaoServico Id=\"rps1\"", "<InfDeclaracaoPrestacaoServico");
  const std::string r = executar("SubstituirNFSe", {{"XML", semId}, {"NumeroNFSe", numero}, {"CodigoCancelamento", ""}});
  EXPECT_NE(r.find("SubstituirNfseResposta"), std::string::npos) << r;
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "SubstituirNfseEnvio");
  EXPECT_EQ(envio.acao, "http://nfse.abrasf.org.br/SubstituirNfseEnvio");
  const std::string m = mensagemRecebida();
  EXPECT_EQ(erroEsquema(m), "");
  // Without an Id the RPS is signed on its identification's values, given to it as its Id.
  EXPECT_EQ(valor(m, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "10_A1_1");
  // The command was given an empty code, and the request carries 2 in its place.
  EXPECT_EQ(valor(m, "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  EXPECT_EQ(assinaturas(m, {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}), 3u);
  golden("requisicoes/substituir_nfse.xml", envio.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_NE(std::filesystem::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);

  // An RPS carrying its Id is signed on it.
  const std::string comId = executar("SubstituirNFSe", {{"XML", fb::replaceAll(rpsSubstituto(), "<Numero>10</Numero>", "<Numero>11</Numero>")},
                                                        {"NumeroNFSe", numero},
                                                        {"CodigoCancelamento", "1"}});
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), "rps1");
  EXPECT_EQ(assinaturas(mensagemRecebida(), {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}), 3u);
  EXPECT_FALSE(comId.empty());
}

TEST_F(NFSeBetha20, QueriesCancelsSummarisesAndFindsThePrintLink) {
  // The scripted reply is tied to ConsultarNfseFaixaEnvio, because the query by a single number
  // goes out as a range message.
  cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=Betha20/faixa.xml\n");
  const std::string nota = proxy.ConsultarNota("101", "");
  EXPECT_NE(nota.find("<Numero>101</Numero>"), std::string::npos) << nota;
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<![CDATA[" + nota + "]]>"}}),
            "https://nfse.betha.example/nota?c=AB101&n=101");
  // Without OutrasInformacoes there is no link to read, and the command raises an error instead of
  // returning an empty string.
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<CompNfse><Nfse/></CompNfse>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");

  cenario("");
  const std::string numero = emitir();
  // Code "0" is sent as 2, the same value the substitution gives for an empty code.
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "2");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  valores["NUMERO"] = numero;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  cenario("[padrao]\nmensagem=Betha20/lote-e92.xml\n");
  const std::string lote = proxy.ConsultarLote("1", "Cabecalho=true");
  // Finding the text at position 0 makes this a prefix test. The E92 reply is summarised as an
  // error list with SituacaoLote 2.
  EXPECT_EQ(lote.rfind("<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>", 0), 0u)
      << lote;
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(NFSeBetha20, RefusesASubstitutionOfNoneOrSeveralRpsBeforeAnythingIsSent) {
  const std::string um = rpsSubstituto();
  const auto a = um.find("<Rps><InfDeclaracaoPrestacaoServico");
  // Cuts out the whole outer Rps element. The search for its end starts at the close of the
  // declaration, since an inner Rps inside it would end the cut too soon. The 6 is the length of
  // "</Rps>": with a at 100 and the closing tag at 900, 806 characters are taken, up to and
  // including position 905.
  const std::string rps = um.substr(a, um.find("</Rps>", um.find("</InfDeclaracaoPrestacaoServico>")) + 6 - a);
  const std::string dois = fb::replaceAll(um, rps, rps + rps);
  struct Caso {
    const char* nome;
    std::string xml;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"two RPS", dois, "Não é permitido mais de um RPS no XML de substituição"},
      {"no RPS", "<GerarNfseEnvio/>", "Não foi encontrado RPS no XML de substituição"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // The message has to match in full, so the two refusals cannot be mistaken for each other.
    EXPECT_EQ(capturar([&] { executar("SubstituirNFSe", {{"XML", k.xml}, {"NumeroNFSe", "1"}}); }), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeBetha20, TheUsualFailuresOfItsSendingCommands) {
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  // The options object is reused and its alias changed before each run, so the alias must name the
  // command the next lambda executes. The synchronous send goes under EnviarLoteRPS, as it has no
  // alias of its own here.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return proxy.ConsultarNota("7", ""); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("7", "CodigoCancelamento=2"); }, o);
  o.alias = "SubstituirNFSe";
  CenariosPadrao([&] { return executar("SubstituirNFSe", {{"XML", rpsSubstituto()}, {"NumeroNFSe", "7"}}); }, o);
}

}  // namespace
