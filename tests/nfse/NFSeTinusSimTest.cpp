// The "Tinus" collection against the stand-in (its test data in tests/nfse/provedores/Tinus/): the
// lot rewritten for the service's wrapper in both forms the city keys choose, signed and valid;
// the RPS query's argument element; the cancellation signed whole; CDATA replies escaped; the
// register's RPS number without leading zeros; the refused synchronous send and the usual failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkTinusCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "Tinus";

// The SOAP body's first element of a request.
std::string corpoSoap(const std::string& requisicao) {
  const fb::xml::Document doc = fb::xml::Document::parse(requisicao);
  fb::xml::Node n = doc.root();
  if (n.localName() == "Envelope") n = n.childElement("Body");
  return n.childElements().front().xml();
}

// A namespace the homologation servers file of a test city gives.
const char* const kNamespaceHomologacao = "http://homologacao.tinus.test/ws";
const char* const kEsquemaLote = "nfse-provedores/Tinus/wsdl/PMossoroRN_TINUS_RecepcionarLoteRps.xsd";
const std::string kWrapperTinus = std::string("<RecepcionarLoteRps xmlns=\"") + tinus::kNamespaceTinus + "\">";

// The lot inside the Arg wrapper (Arg is of the message's type) named as the message, checked by
// the lot service's own description (the copy of its schema); its first complaint (empty when valid).
std::string erroEsquemaLote(const std::string& wrapper) {
  std::string lote = fb::replaceAll(wrapper, kWrapperTinus + "<Arg>",
                                    std::string("<EnviarLoteRpsEnvio xmlns=\"") + tinus::kNamespaceTinus + "\">");
  lote = fb::replaceAll(lote, "</Arg></RecepcionarLoteRps>", "</EnviarLoteRpsEnvio>");
  return nfseprovedor::ErroPublicado(fb::xml::Document::parse(lote), {kEsquemaLote});
}

class NFSeTinus : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTETINUS");
    // The homologation servers file names its own service namespace.
    const fs::path hom = home / "nfseServidoresHom.ini";
    nfsetest::gravar(hom, fb::replaceAll(fb::readFile(hom), std::string("SoapURI=") + tinus::kNamespaceTinus,
                                         std::string("SoapURI=") + kNamespaceHomologacao));
  }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  // The city in the environment, its servers file read.
  void cidade(const std::string& nome, TAmbienteKind ambiente) {
    c.SetAmbiente(ambiente);
    cidade(nome);
  }
  // The robot's road: the TX2's lot, signed through the proxy.
  std::string loteAssinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), ""); }
};

TEST_F(NFSeTinus, TheWrapperAndTheCdataRoutinesAsTheCityKeysSay) {
  // The placeholder namespace in either form is wrapped; another namespace is not. The reference
  // attribute is "id"; the construction data keeps the name ConstrucaoCivil the lot's description gives it.
  const std::string corpo = "<LoteRps Id=\"L1\"><ConstrucaoCivil>x</ConstrucaoCivil></LoteRps></EnviarLoteRpsEnvio>";
  const std::string nossa = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kNamespaceAbrasf100 + "\">" + corpo;
  const std::string arquivos = "<EnviarLoteRpsEnvio xmlns=\"https://prefeitura.example/ABRASF/arquivos/nfse.xsd\">" + corpo;
  const std::string outra = "<EnviarLoteRpsEnvio xmlns=\"urn:outra\">" + corpo;
  const std::string arg = kWrapperTinus + "<Arg><LoteRps id=\"L1\"><ConstrucaoCivil>x</ConstrucaoCivil></LoteRps>"
                                          "</Arg></RecepcionarLoteRps>";
  const std::string semArg = kWrapperTinus +
                             "<EnviarLoteRpsEnvio><LoteRps id=\"L1\"><ConstrucaoCivil>x</ConstrucaoCivil></LoteRps>"
                             "</EnviarLoteRpsEnvio></RecepcionarLoteRps>";
  const std::string semArgHom = fb::replaceAll(semArg, tinus::kNamespaceTinus, kNamespaceHomologacao);
  struct Caso {
    const char* cidade;
    TAmbienteKind ambiente;
    std::string entrada, esperado;
  };
  const std::vector<Caso> casos = {
      {"TESTETINUS", akHomologacao, nossa, arg},
      {"TESTETINUS", akProducao, arquivos, arg},
      {"TESTETINUS", akProducao, outra,
       "<EnviarLoteRpsEnvio xmlns=\"urn:outra\"><LoteRps id=\"L1\"><ConstrucaoCivil>x</ConstrucaoCivil></LoteRps>"
       "</Arg></RecepcionarLoteRps>"},
      {"TESTETINUSLOTE", akProducao, nossa, semArg},
      {"TESTETINUSLOTE", akHomologacao, nossa, semArgHom},
      {"TESTETINUSLOTE", akHomologacao, arquivos, semArgHom},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.cidade) + " " + std::to_string(k.ambiente) + " " + k.entrada.substr(0, 60));
    cidade(k.cidade, k.ambiente);
    const std::string uma = executar("CorrigirXml", {{"XML", k.entrada}});
    EXPECT_EQ(uma, k.esperado);
    EXPECT_EQ(executar("CorrigirXml", {{"XML", uma}}), uma) << "a second run changes nothing";
  }

  const std::vector<std::pair<std::string, std::string>> cdata = {
      {"<a><![CDATA[x < y & z]]></a><b><![CDATA[<c>1</c>]]></b>", "<a>x &lt; y &amp; z</a><b>&lt;c&gt;1&lt;/c&gt;</b>"},
      {"<a><![CDATA[1]]></a><b><![CDATA[1]]></b><c><![CDATA[sem fim", "<a>1</a><b>1</b><c><![CDATA[sem fim"},
      {"<a>sem CDATA</a>", "<a>sem CDATA</a>"},
  };
  for (const auto& [entrada, esperado] : cdata) EXPECT_EQ(tinus::EscaparCDataTinus(entrada), esperado) << entrada;
}

// The lot in both forms: generated, signed, valid inside its wrapper, sent as signed; the
// homologation namespace only in homologation and only for the city that asks. The stand-in
// checks the message by the published schema, which knows no other namespace than Tinus's.
TEST_F(NFSeTinus, TheLotGoesInTheWrapperTheCityChoosesSignedAndValid) {
  struct Caso {
    const char* nome;  // golden under requisicoes/
    const char* cidade;
    TAmbienteKind ambiente;
    const char* namespaceWrapper;  // empty: the Arg form
    const char* resposta;          // what the send answers
  };
  const std::vector<Caso> casos = {
      {"enviar-lote-arg", "TESTETINUS", akHomologacao, "", "PROT-TINUS-1"},
      {"enviar-lote-sem-arg", "TESTETINUSLOTE", akProducao, tinus::kNamespaceTinus, "PROT-TINUS-1"},
      {"enviar-lote-sem-arg-homologacao", "TESTETINUSLOTE", akHomologacao, kNamespaceHomologacao, "S01"},
  };
  cenario("[servico:RecepcionarLoteRps]\nmensagem=Tinus/lote.xml\n");
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    cidade(k.cidade, k.ambiente);
    // Either city signs on "id", the published attribute, whatever its IdTag: the generation writes it.
    const std::string gerado = proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), "");
    EXPECT_NE(gerado.find(" id=\"lote1\""), std::string::npos) << gerado;
    EXPECT_EQ(gerado.find(" versao="), std::string::npos) << "the published lot has no versao";
    const std::string assinado = proxy.Assinar(gerado, "");
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas, "id"),
              "");
    EXPECT_GE(assinaturas, 1u) << assinado;
    if (*k.namespaceWrapper == 0) {
      EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
      EXPECT_EQ(erroEsquemaLote(assinado), "");
    } else {
      EXPECT_NE(assinado.find(std::string("<RecepcionarLoteRps xmlns=\"") + k.namespaceWrapper + "\"><EnviarLoteRpsEnvio>"),
                std::string::npos)
          << assinado;
    }
    const std::string protocolo = proxy.Enviar(assinado, "");
    if (std::string(k.resposta) == "PROT-TINUS-1") EXPECT_EQ(protocolo, k.resposta) << fb::readFile(c.GetUltimoLogResposta());
    else EXPECT_THAT(CodigosDeRetorno(fb::readFile(c.GetUltimoLogResposta())), testing::Contains(k.resposta)) << protocolo;
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "RecepcionarLoteRps");
    EXPECT_EQ(nb::Normalizar(corpoSoap(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  }

  // The argument is what the stand-in checks: an element the published lot does not declare is
  // refused.
  cidade("TESTETINUS", akProducao);
  const std::string lote = loteAssinado();
  const std::string estranho = fb::replaceAll(lote, "</LoteRps>", "<Extra>1</Extra></LoteRps>");
  ASSERT_NE(estranho, lote);
  EXPECT_NE(proxy.Enviar(estranho, ""), "PROT-TINUS-1");
  EXPECT_THAT(CodigosDeRetorno(fb::readFile(c.GetUltimoLogResposta())), testing::Contains("S01"))
      << fb::readFile(c.GetUltimoLogResposta());

  // Construction data goes as the lot's description names it, ConstrucaoCivil, which it and the
  // stand-in take; the queries' ContrucaoCivil (the note's name) is refused in the lot.
  const std::string gerado = proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), "");
  for (const auto& [nome, aceito] : std::vector<std::pair<std::string, bool>>{{"ConstrucaoCivil", true},
                                                                             {"ContrucaoCivil", false}}) {
    SCOPED_TRACE(nome);
    const std::string obra = "<" + nome + "><CodigoObra>OB-1</CodigoObra><Art>ART-1</Art></" + nome + "></InfRps>";
    const std::string comObra = fb::replaceAll(gerado, "</InfRps>", obra);
    ASSERT_NE(comObra, gerado);
    const std::string assinado = proxy.Assinar(comObra, "");
    EXPECT_NE(assinado.find(obra), std::string::npos) << "sent as written: " << assinado;
    EXPECT_EQ(erroEsquemaLote(assinado).empty(), aceito) << erroEsquemaLote(assinado);
    const std::string protocolo = proxy.Enviar(assinado, "");
    if (aceito) EXPECT_EQ(protocolo, "PROT-TINUS-1") << fb::readFile(c.GetUltimoLogResposta());
    else
      EXPECT_THAT(CodigosDeRetorno(fb::readFile(c.GetUltimoLogResposta())), testing::Contains("S01")) << protocolo;
  }
}

// The RPS query's argument element by the city; the signed cancellation; the CDATA of a query's
// reply escaped.
TEST_F(NFSeTinus, QueriesAndTheCancellationSignedWhole) {
  for (const auto& [cidadeTeste, tag] : std::vector<std::pair<std::string, std::string>>{{"TESTETINUS", "Arg"},
                                                                                         {"TESTETINUSLOTE", "Consulta"}}) {
    SCOPED_TRACE(cidadeTeste);
    cidade(cidadeTeste);
    proxy.ConsultarNFSePorRPS("7", "A1", "1", "");
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "ConsultarNfsePorRps");
    EXPECT_NE(r.corpo.find("<" + tag + "><IdentificacaoRps><Numero>7</Numero>"), std::string::npos) << r.corpo;
    if (tag == "Consulta") golden("requisicoes/consultar-nfse-por-rps-consulta.xml", r.corpo);
  }

  cidade("TESTETINUS");
  cenario("[servico:CancelarNfse]\nmensagem=Tinus/cancelamento.xml\n");
  executar("CancelarNFSe", {{"NumeroNFSe", "101"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", "1"}});
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "CancelarNfse");
  const std::string cancelada = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_THAT(CodigosDeRetorno(cancelada), testing::Each(testing::Not(testing::StartsWith("S0"))))
      << "the stand-in checks the argument and takes it: " << cancelada;
  const std::string pedido = corpoSoap(r.corpo);
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", pedido, {}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << pedido;
  EXPECT_NE(pedido.find("<CodigoMunicipio>0</CodigoMunicipio>"), std::string::npos) << pedido;
  golden("requisicoes/cancelar-nfse.xml", r.corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  cenario("[servico:ConsultarNfse]\nmensagem=Tinus/cdata.xml\nresposta=corpo\n");
  const std::string resposta = executar("ConsultarNFSe", {{"NumeroNFSe", "1"}});
  EXPECT_EQ(resposta.find("<![CDATA["), std::string::npos) << resposta;
  EXPECT_NE(resposta.find("<Mensagem>Valor &lt; mínimo &amp; sem &quot;lote&quot;</Mensagem>"), std::string::npos)
      << resposta;
  EXPECT_NE(resposta.find("<Correcao>&lt;b&gt;Reenvie&lt;/b&gt;</Correcao>"), std::string::npos) << resposta;
}

// The register finds the RPS of a note whose RPS number carries leading zeros; a number that is
// no whole number fails the register.
TEST_F(NFSeTinus, TheRegisterMatchesTheRpsNumberWithoutLeadingZeros) {
  const std::string lote = loteAssinado();
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  std::string notas = fb::readFile(nb::Pasta("Manaus") / "retornos/lote-canceladas.xml");
  notas = fb::replaceAll(notas, "<IdentificacaoRps><Numero>2</Numero>", "<IdentificacaoRps><Numero>0002</Numero>");
  const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", lote}});
  std::string rps;
  LerValorXPath(registro,
                "(//*[local-name()=\"Registro\"])[2]/*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/"
                "*[local-name()=\"Numero\"]",
                rps);
  EXPECT_EQ(rps, "2") << registro;

  const std::string invalido = fb::replaceAll(notas, "<Numero>0002</Numero>", "<Numero>2A</Numero>");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>(
                [&] { executar("GerarRegisterXml", {{"XML", invalido}, {"RpsLogEnvio", lote}}); }),
            "\"2A\" não é um número de RPS válido");
}

TEST_F(NFSeTinus, NoSynchronousSendAndTheUsualFailuresOfTheSend) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string lote = loteAssinado();
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono(lote, ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
}

}  // namespace
