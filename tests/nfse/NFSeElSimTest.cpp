// The "EL20" collection against the stand-in (tests/nfse/provedores/EL20/): the synchronous lot
// generated from TX2, sent unsigned under the synchronous action and checked by the 2.02 schema,
// its pointer files and print register; a lot with repeated RPS numbers refused before the send;
// the unsigned cancellation; the delimiter of the generation; the refusals made before anything
// is sent.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkEL20Collection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;

namespace {

const std::string kSoapUri = "http://nfse.abrasf.org.br";

class NFSeEL20 : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"EL20", "ABRASF22"}, "TESTEEL20");
  }
  static std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string();
  }
  std::string lote(const std::string& extras = "EnvioSincrono=true") {
    return proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), extras), "");
  }
  // The first complaint of the 2.02 schema about the message of a request's nfseDadosMsg.
  static std::string erroEsquema(const std::string& corpo) {
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(nfseprovedor::ConteudoDoElemento(corpo, "nfseDadosMsg")),
                                     "nfse/ABRASF/2.02/nfse v202.xsd");
  }
  bool envioSincronoLigado() {
    return fb::iequals(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "true");
  }
};

TEST_F(NFSeEL20, SendsTheSynchronousLotUnsignedAndPrintsEachNoteWithItsRps) {
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "envioSINCRONO=TRUE");
  EXPECT_EQ(proxy.Assinar(gerado, ""), gerado);
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(gerado.find("Signature"), std::string::npos);

  const std::string r = proxy.EnviarSincrono(gerado, "Cabecalho=true");
  ASSERT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  const auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(reqs[0].acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
  golden("requisicoes/enviar_sincrono.xml", reqs[0].corpo);
  EXPECT_EQ(erroEsquema(reqs[0].corpo), "");
  EXPECT_FALSE(envioSincronoLigado());

  // One pointer file per RPS, keyed as the register reads them.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"11222333000181_1_A1_1.txt", "11222333000181_2_A1_1.txt"}));
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", ""}});
  const auto primeiro = registro.find("<Registro>");
  const auto segundo = registro.find("<Registro>", primeiro + 1);
  ASSERT_NE(segundo, std::string::npos) << registro;
  EXPECT_NE(registro.substr(primeiro, segundo - primeiro).find("<Numero>1</Numero>"), std::string::npos)
      << registro;
  EXPECT_NE(registro.substr(segundo).find("<Numero>2</Numero>"), std::string::npos) << registro;

  // The action of the lot kind is the synchronous operation's too.
  executar("EnviarLoteRPS", {{"XML", gerado}, {"EnvioSincrono", "false"}});
  EXPECT_EQ(requisicoes().back().acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
}

TEST_F(NFSeEL20, AnErrorCodeOrAFailureLeavesTheNextLotAsALot) {
  const std::string gerado = lote();
  cenario("[padrao]\nmensagem=EL20/erro.xml\n");
  const std::string r = proxy.EnviarSincrono(gerado, "");
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());
  EXPECT_FALSE(envioSincronoLigado());

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(gerado, ""); }, o);
  EXPECT_FALSE(envioSincronoLigado());
}

TEST_F(NFSeEL20, RefusesARepeatedRpsNumberBeforeSending) {
  const std::string gerado = lote();
  // Three RPS numbered 1, 2 and 1: the third repeats the first.
  const auto fim = gerado.find("</ListaRps>");
  const auto inicio = gerado.find("<Rps>", gerado.find("<ListaRps>"));
  const std::string fimRps = "</InfDeclaracaoPrestacaoServico></Rps>";
  const auto fimPrimeiro = gerado.find(fimRps, inicio) + fimRps.size();
  std::string repetido = gerado;
  repetido.insert(fim, gerado.substr(inicio, fimPrimeiro - inicio));
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(repetido, ""); }),
            "O XML de Envio possui mais de um RPS com o mesmo número informado.");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_FALSE(envioSincronoLigado());

  EXPECT_NO_THROW(el20::RecusarRpsRepetidos(gerado));
  const std::string umRps =
      "<EnviarLoteRpsSincronoEnvio><LoteRps><ListaRps><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps>"
      "<Numero>1</Numero></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps>"
      "</EnviarLoteRpsSincronoEnvio>";
  EXPECT_NO_THROW(el20::RecusarRpsRepetidos(umRps));
}

TEST_F(NFSeEL20, CancelsUnsignedWithFiveValues) {
  const std::string r = proxy.CancelarNota("7781", "CodigoCancelamento=0");
  const auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "CancelarNfseEnvio");
  EXPECT_EQ(reqs[0].corpo.find("Signature"), std::string::npos);
  golden("requisicoes/cancelar_nfse.xml", reqs[0].corpo);
  EXPECT_EQ(erroEsquema(reqs[0].corpo), "");
  EXPECT_NE(r.find("CancelarNfseResposta"), std::string::npos) << r;

  // A refusal's reasons come from its ListaMensagemRetorno.
  cenario("[padrao]\nmensagem=EL20/cancelamento-recusado.xml\n");
  const std::string recusado = proxy.CancelarNota("7781", "Cabecalho=true");
  EXPECT_NE(recusado.find("<Cancelada>false</Cancelada><Obs>NFS-e já cancelada.</Obs>"), std::string::npos)
      << recusado;
}

TEST_F(NFSeEL20, SmallCommandsAndTheDelimiterOfTheGeneration) {
  const std::string delimitado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true;Delimitador=|QL|");
  EXPECT_NE(delimitado.find("<ListaRps>|QL|<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>|QL|<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>|QL|</ListaRps>"), std::string::npos) << delimitado;
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<![CDATA[<a>P &amp; D & C</a>]]>"}}),
            "<a>P &amp; D &amp; C</a>");
  // The RPS road of the register: a lot's RPS, or the Rps of one declaration.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string rps = executar("GerarRegisterXml", {{"XML", delimitado}, {"RpsLogEnvio", ""}});
  EXPECT_NE(rps.find("<Numero>2</Numero>"), std::string::npos) << rps;
  const std::string um = executar(
      "GerarRegisterXml",
      {{"XML", "<GerarNfseEnvio><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>5</Numero>"
               "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></GerarNfseEnvio>"},
       {"RpsLogEnvio", ""}});
  EXPECT_NE(um.find("<Numero>5</Numero>"), std::string::npos) << um;
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<x/>"}, {"RpsLogEnvio", ""}}); }),
            "Não foi possível encontrar RPS na lista");
}

TEST_F(NFSeEL20, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para o padrão EL20"},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"asynchronous generation", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), ""); },
       "Geração de Xml Assíncrono não suportado para EL20, utilize o modo Síncrono."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

}  // namespace
