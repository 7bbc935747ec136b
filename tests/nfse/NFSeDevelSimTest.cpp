// The "DEVEL" collection against the stand-in (its test data in tests/nfse/provedores/DEVEL/): the
// GINFES lot signed by the Fiorilli signer, the four queries signed on their message (reference
// "C1") in the GINFES outer template of each environment, GINFES's cancellation pinned beside them,
// the registration asked for by every query but the RPS query, and the log identifiers read from
// "arg1" in the Devel types namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkDevelCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;
namespace dv = fb::nfse::devel;

namespace nfsedevel {

// The service namespace of each environment's servers file (the stand-in's in homologation, another
// one written for production); each SOAP action is the namespace followed by the operation.
const char* const kSoapURI = "https://nfse.ginfes.example/servico";
const char* const kSoapURIProducao = "https://nfse.ginfes.example/producao";
// The Devel types namespace the test city names (NamespaceTipos of its section).
const std::string kTipos = "http://www.devel.example/nfse/tipos_v03.xsd";
using nfseprovedor::Parametros;

// The message a request carried in its nfseDadosMsg.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "nfseDadosMsg"); }

class NFSeDevel : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"DEVEL"}, "TESTEDEVEL");
    c.SetRemoverAcentos(false);
  }
  std::string loteAssinado() {
    return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("GINFES", "tx2/dois-rps.tx2"), ""), "");
  }
};

// The lot (signed on LoteRps only: its RPS are InfRps), each query, signed on its message, and the
// cancellation, each placed in the outer template of the environment; the lot, GINFES's, valid
// against the lot schema GINFES published.
TEST_F(NFSeDevel, TheLotEachQueryAndTheCancellationAreSignedAndGoInTheOuterTemplateOfTheirEnvironment) {
  struct Caso {
    const char* acao;
    const char* raiz;
    std::function<void()> executar;
  };
  std::string protocolo;
  const std::vector<Caso> casos = {
      {"RecepcionarLoteRps", "EnviarLoteRpsEnvio", [&] { protocolo = proxy.Enviar(loteAssinado(), ""); }},
      {"ConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRpsEnvio",
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}); }},
      {"ConsultarLoteRps", "ConsultarLoteRpsEnvio", [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio", [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      {"ConsultarNfse", "ConsultarNfseEnvio", [&] { proxy.ConsultarNota("1", ""); }},
      // GINFES's cancellation, unchanged: its own order, signed whole.
      {"CancelarNfse", "CancelarNfseEnvio", [&] { proxy.CancelarNota("1", ""); }},
  };
  cenario("[servico:CancelarNfseEnvio]\nmensagem=GINFES/cancelamento-sucesso.xml\n");
  chaveServidores(akProducao, "TESTEDEVEL", "SoapURI", kSoapURIProducao);
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
    const bool homologacao = ambiente == akHomologacao;
    const std::string soapURI = homologacao ? kSoapURI : kSoapURIProducao;
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.raiz) + (homologacao ? " (homologação)" : " (produção)"));
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      ASSERT_EQ(rs.size(), antes + 1);
      const authsim::NfseRequisicao& r = rs.back();
      EXPECT_EQ(r.acao, soapURI + "/" + k.acao);
      EXPECT_EQ(r.raiz, k.raiz);
      EXPECT_NE(r.corpo.find(" xmlns=\"" + soapURI + "\"><nfseCabecMsg>"), std::string::npos) << r.corpo;
      const std::string m = mensagem(r.corpo);
      const bool lote = k.raiz == std::string("EnviarLoteRpsEnvio");
      std::size_t assinaturas = 0;
      EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, lote ? std::vector<std::string>{"LoteRps"}
                                                                             : std::vector<std::string>{k.raiz},
                                             &assinaturas),
                "");
      EXPECT_EQ(assinaturas, 1u);
      // The whole request (signature values blanked, the lot's protocol named).
      valores["PROTOCOLO"] = protocolo;
      golden(std::string("requisicoes/") + k.acao + (homologacao ? "-homologacao.xml" : "-producao.xml"), r.corpo);
      if (lote) {
        EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(m), {"nfse-provedores/GINFES/publicado"}), "");
        ASSERT_FALSE(protocolo.empty());
        EXPECT_NE(protocolo.substr(0, 3), "-1;") << r.resposta;
      } else if (k.raiz != std::string("CancelarNfseEnvio")) {
        EXPECT_NE(m.find(std::string("<") + k.raiz + " xmlns=\"" + kNamespaceAbrasf100 + "\" Id=\"C1\">"),
                  std::string::npos)
            << m;
      }
    }
  }
}

// Every query but the RPS query asks for the municipal registration before anything is sent; the
// RPS query goes without it.
TEST_F(NFSeDevel, TheRpsQueryIsTheOnlyQuerySentWithoutARegistration) {
  c.SetInscricaoMunicipal("");
  const std::size_t recebidas = requisicoes().size();
  const std::string recusa = "Para essa operação é obrigatório informar a Inscrição Municipal.";
  const std::vector<std::pair<std::string, Parametros>> comandos = {
      {"ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}},
      {"ConsultarLoteRPS", {{"Protocolo", "1"}}},
      {"ConsultarNFSe", {{"NumeroNFSe", "1"}}},
  };
  for (const auto& [alias, parametros] : comandos) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { executar(alias, parametros); }), recusa);
  }
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
  executar("ConsultarNFSePorRPS", {{"NumeroRPS", "2"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  ASSERT_EQ(requisicoes().size(), recebidas + 1);
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseRpsEnvio");
}

// The identifiers of "arg1": the values of the city's Devel types namespace only, escaped or in
// CDATA; nothing without that namespace.
TEST_F(NFSeDevel, TheArg1IdentifiersReadTheDevelTypesNamespaceOnly) {
  EXPECT_EQ(dv::NamespaceTiposDevel(&c), kTipos);
  const std::string tipos = kTipos;
  const std::string lote = "<EnviarLoteRpsEnvio xmlns:t=\"" + tipos + "\"><t:NumeroLote>15</t:NumeroLote></EnviarLoteRpsEnvio>";
  const std::string outro = "<EnviarLoteRpsEnvio xmlns=\"" + std::string(kNamespaceAbrasf100) +
                            "\"><NumeroLote>15</NumeroLote></EnviarLoteRpsEnvio>";
  const std::string rps = "<ConsultarNfseRpsEnvio xmlns:t=\"" + tipos +
                          "\"><t:Numero>7</t:Numero><t:Serie>A1</t:Serie><t:Tipo>1</t:Tipo></ConsultarNfseRpsEnvio>";
  const auto arg1 = [](const std::string& x) { return "<s:Body><op><arg0>c</arg0><arg1>" + x + "</arg1></op></s:Body>"; };
  struct Caso {
    std::string requisicao;
    std::initializer_list<const char*> nomes;
    std::string esperado;
    std::string ns = kTipos;
  };
  const std::vector<Caso> casos = {
      {arg1(fb::xml::escapeText(lote)), {"NumeroLote"}, "15"},
      {arg1("<![CDATA[" + lote + "]]>"), {"NumeroLote"}, "15"},
      {arg1(fb::xml::escapeText(outro)), {"NumeroLote"}, ""},
      {arg1(fb::xml::escapeText(rps)), {"Numero", "Serie", "Tipo"}, "7-A1-1"},
      {arg1(""), {"NumeroLote"}, ""},
      {"<s:Body><nfseDadosMsg>" + fb::xml::escapeText(lote) + "</nfseDadosMsg></s:Body>", {"NumeroLote"}, ""},
      {arg1(fb::xml::escapeText(lote)), {"NumeroLote"}, "", ""},
      {arg1(fb::xml::escapeText(lote)), {"NumeroLote"}, "", "urn:outro\" or \"1\"=\"1"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.requisicao + " / " + k.ns);
    EXPECT_EQ(dv::IdentificadorArg1Devel(k.requisicao, k.ns, k.nomes), k.esperado);
  }
}

// The received-notes query with the shipped message: the registrations in the Devel types
// namespace, the taker's document by its length.
TEST_F(NFSeDevel, QueriesTheReceivedNotesWithItsShippedMessage) {
  for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
    const fs::path servidores = home / arquivo;
    nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTEDEVEL]\n",
                                                "[TESTEDEVEL]\nNFSeConsultarNfse=" + sim->baseUrl() + "/nfse-tomadas/DEVEL\n"));
  }
  c.CarregarConfiguracoesCidade();
  for (const auto& [tomador, arquivo] : {std::pair<const char*, const char*>{"98765432000198", "consultar-notas-tomadas.xml"},
                                         {"12345678909", "consultar-notas-tomadas-cpf.xml"}}) {
    SCOPED_TRACE(tomador);
    proxy.ConsultarNotasTomadas("TESTEDEVEL", tomador, "T-9", testpki::kCnpjEmpresa, "12345", "2026-02-01",
                                "2026-02-28", "1", "");
    const auto r = requisicoes();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().caminho, "/nfse-tomadas/DEVEL");
    golden(std::string("requisicoes/") + arquivo, r.back().corpo);
    std::string inscricao;
    EXPECT_TRUE(fb::engine::LerValorXPath(r.back().corpo,
                                          std::string("//*[namespace-uri()=\"") + kTipos +
                                              "\" and local-name()=\"InscricaoMunicipal\"]",
                                          inscricao));
    EXPECT_EQ(inscricao, "12345");
  }
}

// The Devel types namespace is a setting of the city: a city without it is refused before its
// received-notes query is built or sent.
TEST_F(NFSeDevel, TheReceivedNotesOfACityWithoutTheTypesNamespaceAreRefusedBeforeAnythingIsSent) {
  const std::size_t recebidas = requisicoes().size();
  for (const char* cidade : {"TESTEDEVELSEMTIPOS", "TESTEDEVEL"}) {
    SCOPED_TRACE(cidade);
    if (std::string(cidade) == "TESTEDEVEL") {
      fb::IniFile locais(home / "nfseLocais.ini");
      locais.writeString("TESTEDEVEL", "NamespaceTipos", "  ");
      locais.save();
      c.CarregarConfiguracoesCidade();
    }
    const std::string erro = capturar([&] {
      proxy.ConsultarNotasTomadas(cidade, "98765432000198", "T-9", testpki::kCnpjEmpresa, "12345", "2026-02-01",
                                  "2026-02-28", "1", "");
    });
    EXPECT_NE(erro.find(kMensagemNamespaceTipos), std::string::npos) << erro;
  }
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
}

TEST_F(NFSeDevel, TheUsualFailuresOfTheSend) {
  const std::string lote = loteAssinado();
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
}

}  // namespace nfsedevel
