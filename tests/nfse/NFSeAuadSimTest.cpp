// The "AUAD" collection against the stand-in (tests/nfse/provedores/AUAD/): its own list of aliases
// and its refusals (nothing received); the certificate of the Extras after every order, its uuid in
// no log; the namespace adjustment in place of signing; the lot's protocol only for the exact
// success code; the query by RPS and the cancellation with the city's defaults, a message in the
// reply telling a refused cancellation; the pointer keys read from the order alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkAuadCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseauad {

using namespace fb::nfse;
namespace fs = std::filesystem;

const char* const kUuid = "5f1c2a9e-uuid-auad";

std::string certificado(const std::string& uuid = kUuid) {
  return "<certificado><nome>EMPRESA DE TESTE</nome><cpfCnpj>" + std::string(testpki::kCnpjEmpresa) +
         "</cpfCnpj><inscricaoMunicipal>12345</inscricaoMunicipal><uuid>" + uuid + "</uuid></certificado>";
}
std::string extras(const std::string& resto = "") { return "Certificado=" + certificado() + resto; }

class NFSeAuadSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"AUAD", "ABRASF"}, "TESTEAUAD");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // An unsigned ABRASF 1.00 lot of two RPS, the first description holding a "%".
  std::string lote() {
    std::string tx2 = fb::readFile(nfsebase::Pasta("ABRASF") / "tx2" / "dois-rps.tx2");
    const auto p = tx2.find("DiscriminacaoServico=");
    if (p != std::string::npos) tx2.insert(p + std::string("DiscriminacaoServico=").size(), "100% ");
    return proxy.GerarXMLPorTX2(tx2, "");
  }
  void responder(const std::string& servico, const std::string& arquivo) {
    cenario("[servico:" + servico + "]\nmensagem=AUAD/" + arquivo + "\n");
  }
  std::string ultimoCorpo() { return requisicoes().back().corpo; }
};

TEST_F(NFSeAuadSim, RegistersItsOwnListAndRefusesWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("AUAD")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(capturar([&] { c.ExecutarComando("RetornaCampoComum"); }), "Comando \"RetornaCampoComum\" não foi encontrado");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
  const std::string xml = lote();

  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, naoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, naoSuportada + " Utilize a consulta por RPS."},
      {"envio síncrono", [&] { proxy.EnviarSincrono(xml, extras()); },
       "Envio Síncrono de NFS-e não disponível para este padrão."},
      {"situação do lote",
       [&] {
         c.ObterComando("ConsultarSituacaoLoteRPS")->Parametros().SetValue("Protocolo", "1");
         c.ExecutarComando("ConsultarSituacaoLoteRPS");
       },
       "Consulta de Situação do Lote não disponível para este padrão"},
      {"envio sem certificado", [&] { proxy.Enviar(xml, ""); }, "Certificado vazio."},
      {"envio com uuid vazio", [&] { proxy.Enviar(xml, "Certificado=" + certificado("")); }, "Certificado inválido."},
      {"consulta sem certificado", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }, "Certificado vazio."},
      {"cancelamento com uuid vazio", [&] { proxy.CancelarNota("1", "Certificado=" + certificado("")); },
       "Certificado inválido."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The send passes the certificate's refusal on as it is; the query as a failure of the message.
  EXPECT_THROW(proxy.Enviar(xml, ""), EqbkNFSeCollectionException);
  try {
    proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  } catch (const EqbkNFSeCollectionException&) {
    ADD_FAILURE() << "the query raises the message's failure";
  } catch (const EqbkNFSeException&) {
  }
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_EQ(capturar([&] { proxy.Enviar(xml, extras()); }),
            "A opção de validar esquema antes do envio não está disponível para esta cidade.");
  c.SetValidarEsquemaAntesEnvio(false);
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeAuadSim, AdjustsTheLotsNamespacesInPlaceOfSigning) {
  const std::string gerado = lote();
  // A generated lot has nothing to adjust.
  EXPECT_EQ(proxy.Assinar(gerado, ""), gerado);
  // A lot written from the service's schemas: its placeholders.
  std::string marcado = fb::replaceAll(gerado, std::string(" xmlns=\"") + kNamespaceAbrasf100 + "\"",
                                       std::string(" xmlns=\"") + auad::kNamespaceEnvioMarcador + "\"");
  marcado = fb::replaceAll(marcado, "<LoteRps", std::string("<LoteRps xmlns=\"") + auad::kNamespaceTiposMarcador + "\"");
  const std::string ajustado = proxy.Assinar(marcado, "");
  EXPECT_NE(ajustado.find(std::string(" xmlns=\"") + kNamespaceAbrasfArquivos + "\" xmlns:ns2=\"" +
                          auad::kNamespaceXmlDsig + "\""),
            std::string::npos)
      << ajustado;
  EXPECT_EQ(ajustado.find("nfse.auad.example"), std::string::npos) << ajustado;
  EXPECT_EQ(proxy.Assinar(ajustado, ""), ajustado) << "adjusted once more, unchanged";
  const std::string abrasf100 =
      fb::replaceAll(ajustado, kNamespaceAbrasfArquivos, kNamespaceAbrasf100);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(abrasf100), "nfse/ABRASF/1.00/nfse.xsd"), "");
}

TEST_F(NFSeAuadSim, SendsTheLotWithTheCertificateAndTakesTheProtocolOnlyForTheSuccessCode) {
  const std::string xml = lote();
  responder("EnviarLoteRpsEnvio", "envio-ok.xml");
  EXPECT_EQ(proxy.Enviar(xml, extras()), "AUAD778899");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");
  EXPECT_NE(ultimoCorpo().find("100% "), std::string::npos) << "the % goes as it is";
  EXPECT_NE(ultimoCorpo().find(std::string("<uuid>") + kUuid + "</uuid>"), std::string::npos) << ultimoCorpo();
  golden("requisicoes/enviar_lote.xml", ultimoCorpo());
  const std::string cnpj = testpki::kCnpjEmpresa;
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{cnpj + "_1_A1_1.txt", cnpj + "_2_A1_1.txt"}))
      << fb::readFile(home / "LogErro" / "nfse_exception.log");

  for (const char* arquivo : {"envio-outro.xml", "envio-sem-codigo.xml"}) {
    SCOPED_TRACE(arquivo);
    responder("EnviarLoteRpsEnvio", arquivo);
    const std::string r = proxy.Enviar(xml, extras());
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  }
  cenario("");
  nfseprovedor::OpcoesCenarios opcoes;
  opcoes.alias = "EnviarLoteRPS";
  opcoes.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(xml, extras()); }, opcoes);
  SemSegredos({kUuid}, {kUuid});
}

TEST_F(NFSeAuadSim, QueriesByRpsAndCancelsWithTheCitysDefaults) {
  capturar([&] { proxy.ConsultarNFSePorRPS("7", "A1", "1", extras()); });
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseRpsEnvio");
  golden("requisicoes/consultar_nfse_rps.xml", ultimoCorpo());
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("7-A1-1"), std::string::npos)
      << c.GetUltimoLogEnvio();

  // Without codes: the city's IBGE code and "2".
  struct Caso {
    const char* arquivo;
    const char* cancelada;
    const char* obs;
  };
  const Caso casos[] = {{"cancelamento-ok.xml", "true", ""}, {"cancelamento-ambos.xml", "false", "Nota já cancelada"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    responder("CancelarNfseEnvio", k.arquivo);
    const std::string r = proxy.CancelarNota("77", extras(";Cabecalho=true"));
    EXPECT_NE(r.find(std::string("<Cancelada>") + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs>"),
              std::string::npos)
        << r;
    EXPECT_NE(ultimoCorpo().find("<CodigoMunicipio>9999127</CodigoMunicipio>"), std::string::npos) << ultimoCorpo();
    EXPECT_NE(ultimoCorpo().find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << ultimoCorpo();
    EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_77_"), std::string::npos)
        << c.GetUltimoLogEnvio();
  }
  golden("requisicoes/cancelar_nfse.xml", ultimoCorpo());
  SemSegredos({kUuid}, {kUuid});
}

TEST_F(NFSeAuadSim, ThePointerKeysComeFromTheOrderAlone) {
  auto* envio = dynamic_cast<auad::TqbkEnviarLoteRPSAuad*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  // The second RPS has no prestador Cnpj: an empty document part, never the first RPS's. The
  // certificate's own elements after the order are never read.
  const std::string ordem =
      "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
      "<Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>2</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
      "</InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  std::vector<std::string> chaves;
  envio->ObterChavesRps("<x><![CDATA[" + ordem + certificado() + "]]></x>", chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{"11222333000181_1_A_1", "_2_A_1"}));
  // An order that does not load raises (the send records it and keeps the city's answer).
  EXPECT_ANY_THROW(envio->ObterChavesRps("<x><![CDATA[<EnviarLoteRpsEnvio><certificado>]]></x>", chaves));
}

}  // namespace nfseauad
