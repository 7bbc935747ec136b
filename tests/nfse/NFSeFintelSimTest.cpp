// The "Fintel" collection against the stand-in (tests/nfse/provedores/Fintel/): the provider's
// signature before the lot's (each ValoresServico by its Id in production, each declaration
// renumbered and signed "1".."n" in homologation), the synchronous issue under the provider's
// action accepted only with an NFS-e number, the component's time-out untouched by any send, the
// print link from the city's "LinkImpressao", the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkFintelCollection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

class NFSeFintel : public nfsewebiss20::FamiliaSim {
 protected:
  void SetUp() override {
    FamiliaSim::SetUp();
    iniciar("Fintel", "TESTEFINTEL");
  }
  static std::string valor(const std::string& xml, const std::string& xpath) { return webiss20::ValorXPath(xml, xpath); }
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &quantas), "");
    return quantas;
  }
  // A synchronous lot of one RPS, signed.
  std::string loteSincrono() { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), ""); }
  // The first complaint of the schema Fintel published (2.04) about a message.
  static std::string erroPublicado(const std::string& xml) {
    return nfseprovedor::ErroPublicado(fb::xml::Document::parse(xml), {"nfse-provedores/Fintel/2.04"});
  }
  // The lot of aQuantas RPS (numbered 1..n), each Valores a ValoresServico with the Id of aIds.
  std::string lote(const std::vector<std::string>& aIds) {
    const std::string dois = proxy.GerarXMLPorTX2(tx2("dois-rps"), "");
    const auto a = dois.find("<Rps>");
    const auto b = dois.find("</Rps>", dois.find("</InfDeclaracaoPrestacaoServico>")) + 6;
    const std::string rps = dois.substr(a, b - a);
    std::string lista;
    for (std::size_t i = 0; i < aIds.size(); ++i) {
      std::string r = fb::replaceAll(rps, "Id=\"rps1\"", "Id=\"rps" + std::to_string(i + 1) + "\"");
      r = fb::replaceAll(r, "<Valores>", "<ValoresServico Id=\"" + aIds[i] + "\">");
      lista += fb::replaceAll(r, "</Valores>", "</ValoresServico>");
    }
    const auto fim = dois.find("</ListaRps>");
    std::string xml = dois.substr(0, a) + lista + dois.substr(fim);
    const auto q = xml.find("<QuantidadeRps>");
    return xml.substr(0, q + 15) + std::to_string(aIds.size()) + xml.substr(xml.find("</QuantidadeRps>"));
  }
};

TEST_F(NFSeFintel, SignsEveryValoresServicoOrEveryRenumberedDeclarationBeforeTheLot) {
  // Homologation: three declarations signed "1", "2", "3", the ValoresServico Ids taken out.
  const std::string homologacao = proxy.Assinar(lote({"V1", "V2", "V3"}), "");
  EXPECT_EQ(assinaturas(homologacao, {"InfDeclaracaoPrestacaoServico", "LoteRps"}), 4u);
  for (const char* n : {"1", "2", "3"})
    EXPECT_NE(homologacao.find(std::string("<Reference URI=\"#") + n + "\">"), std::string::npos) << n;
  EXPECT_EQ(homologacao.find("<ValoresServico Id="), std::string::npos);

  // Production: each ValoresServico signed by its own Id.
  c.SetAmbiente(akProducao);
  c.CarregarConfiguracoesCidade();
  const std::string producao = proxy.Assinar(lote({"V1", "V2"}), "");
  EXPECT_EQ(assinaturas(producao, {"ValoresServico", "LoteRps"}), 3u);
  EXPECT_EQ(valor(producao, "(//*[local-name()=\"ValoresServico\"])[2]/@Id"), "V2");

  // No Ids: the lot signer alone.
  const std::string semIds = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), ""), "");
  EXPECT_EQ(assinaturas(semIds, {"LoteRps"}), 1u);
  EXPECT_EQ(semIds.find("URI=\"#rps"), std::string::npos);
}

TEST_F(NFSeFintel, RefusesDuplicateIdsAndUnnumberedDeclarationsBeforeSigning) {
  std::string tresIdsDuasDeclaracoes = lote({"A", "B"});
  const auto p = tresIdsDuasDeclaracoes.find("</ListaRps>");
  tresIdsDuasDeclaracoes.insert(p, "<ValoresServico Id=\"C\"/>");
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"duplicate Ids in any case", [&] { proxy.Assinar(lote({"V1", "v1"}), ""); }, fintel::kDuplicidadeIds},
      {"more Ids than declarations", [&] { proxy.Assinar(tresIdsDuasDeclaracoes, ""); },
       "O lote tem 3 Ids de ValoresServico e só 2 InfDeclaracaoPrestacaoServico para numerar; nada foi assinado."},
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); },
       "Essa operação não é suportada para esta cidade. Faça a consulta de NFSe por RPS."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeFintel, IssuesWithItsOwnActionAndTimeOutAndSucceedsOnlyWithANumber) {
  c.SetTimeOut(45000);
  // Every request of the provider with ten minutes of its own.
  int soap = 0;
  for (const std::string& apelido : fb::split(c.ObterColecao()->GetItems().ObterApelidos(), ','))
    if (auto* comando = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(apelido))) {
      ++soap;
      EXPECT_EQ(comando->RetornaOpcoesEnvio().TimeOut.value_or(0), fintel::kTimeOutFintel) << apelido;
    }
  EXPECT_GE(soap, 6);

  const std::string assinado = loteSincrono();
  const std::string r = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  EXPECT_EQ(requisicoes().back().acao, "http://www.fintel.com.br/WebService/RecepcionarLoteRpsSincrono");
  EXPECT_FALSE(fb::startsWith(r, "-1")) << r;
  const std::string numero = valor(ExtrairCData(r), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  EXPECT_FALSE(numero.empty()) << r;
  golden("requisicoes/recepcionar_lote_rps_sincrono.xml", requisicoes().back().corpo,
         {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_EQ(c.GetTimeOut(), 45000);

  // An NFS-e number wins over the errors beside it; no number is a failure without any error.
  struct Caso {
    const char* nome;
    const char* resposta;
    bool sucesso;
  };
  const Caso casos[] = {
      {"number and errors", "sincrono-numero-e-erros.xml", true},
      {"no number, no error", "sincrono-sem-numero.xml", false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    cenario(std::string("[padrao]\nmensagem=Fintel/") + k.resposta + "\n");
    const std::string s = proxy.EnviarSincrono(assinado, "");
    EXPECT_EQ(fb::startsWith(s, "-1;"), !k.sucesso) << s;
  }
  cenario("");
  EXPECT_EQ(c.GetTimeOut(), 45000);

  // The cancellation with its own time-out too, code "1" for "0".
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}});
  EXPECT_EQ(valor(mensagemRecebida(), "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(assinaturas(mensagemRecebida(), {"InfPedidoCancelamento"}), 1u);
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

// With the check before sending on, the lot goes: the component checks it by the schema Fintel
// published, as the city does, whichever mapping generated it.
TEST_F(NFSeFintel, ChecksItsLotsBeforeSendingByThePublishedSchema) {
  c.SetValidarEsquemaAntesEnvio(true);
  for (const char* extras : {"EnvioSincrono=true", ""}) {
    SCOPED_TRACE(extras);
    const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), extras);
    EXPECT_NE(gerado.find("<Prestador>"), std::string::npos) << gerado;
    EXPECT_NE(gerado.find("<TomadorServico>"), std::string::npos) << gerado;
  }
  const std::string r = proxy.EnviarSincrono(loteSincrono(), "");
  EXPECT_FALSE(fb::startsWith(r, "-1")) << r;
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
}

TEST_F(NFSeFintel, BuildsThePrintLinkFromTheCityAddressAndTheEncodedCode) {
  const std::string nota =
      "<CompNfse><Nfse><InfNfse><Numero>5</Numero><CodigoVerificacao>A&amp;B C</CodigoVerificacao></InfNfse></Nfse></CompNfse>";
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<![CDATA[" + nota + "]]>"}}),
            "https://nfse.fintel.example/imprimir?cidade=9995205&p=100%25&h=A%26B+C");
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<CompNfse><Nfse/></CompNfse>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  cidade("TESTEFINTELSEMLINK");
  const std::string semLink = capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", nota}}); });
  EXPECT_NE(semLink.find("LinkImpressao"), std::string::npos) << semLink;
}

TEST_F(NFSeFintel, TheUsualFailuresOfItsSendingCommands) {
  const std::string assinado = loteSincrono();
  const int timeOut = c.GetTimeOut();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1")) << r;
  };
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  o.substituidos.clear();
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return executar("CancelarNFSe", {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}}); }, o);
  EXPECT_EQ(c.GetTimeOut(), timeOut);
}

}  // namespace
