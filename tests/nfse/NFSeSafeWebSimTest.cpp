// The "SafeWeb" collection against the stand-in (its test data in tests/nfse/provedores/SafeWeb/):
// the 2.02 lot generated from TX2, its RPS given the Ids "RPS_" and their numbers (a repeated
// number refused), signed with the lot and sent with the header naming the municipality, the
// environment and the document; the queries and the cancellation as 2.02 messages beside that
// header; the refused synchronous send and the usual failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSafeWebCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace nfsesafeweb {

const char* const kPasta = "SafeWeb";
const char* const kEsquema = "nfse/ABRASF/2.02/nfse v202.xsd";
const char* const kIbge = "9999941";
using nfseprovedor::Parametros;

std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  fb::engine::LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// A value of the request's header (codigoMunicipio, ambiente).
std::string cabecalho(const std::string& corpo, const std::string& nome) {
  std::string v;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"cabecalho\"]/*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The Ids of the lot's InfDeclaracaoPrestacaoServico, in document order.
std::vector<std::string> idsRps(const std::string& xml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  std::vector<std::string> r;
  if (doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"))
    for (const fb::xml::Node& n : doc.GetNodeList()) r.push_back(n.attribute("Id").value_or(""));
  return r;
}

// The numbers of the notes of a reply, in document order.
std::vector<std::string> numerosNfse(const std::string& xml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  std::vector<std::string> r;
  if (doc.SelectNodes("//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]"))
    for (const fb::xml::Node& n : doc.GetNodeList()) r.push_back(n.text());
  return r;
}

class NFSeSafeWeb : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTESAFEWEB");
    c.SetRemoverAcentos(false);
  }
  std::string gerado() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF22", "tx2/dois-rps.tx2"), ""); }
  // The generated lot with one RPS per number given (one or two), and with its lot Id or none.
  std::string lote(const std::vector<std::string>& numeros, bool idLote = true) {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(gerado());
    EXPECT_TRUE(doc.SelectNodes("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]"));
    const fb::xml::NodeList rps = doc.GetNodeList();
    for (std::size_t i = 0; i < rps.size(); ++i) {
      fb::xml::Node no = rps[i];
      if (i >= numeros.size()) {
        no.remove();
        continue;
      }
      fb::xml::Node numero =
          doc.XPathContext().selectFirst(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]", no);
      numero.setText(numeros[i]);
    }
    if (doc.SelectNode("//*[local-name()=\"QuantidadeRps\"]")) doc.GetNode().setText(std::to_string(numeros.size()));
    if (!idLote && doc.SelectNode("//*[local-name()=\"LoteRps\"]")) doc.GetNode().removeAttribute("Id");
    return doc.GetXML();
  }
};

// The lot from TX2 (the 2.02 message), its RPS given the Ids of their numbers and signed with the
// lot, sent with the header of each environment; each query and the cancellation after it, their
// messages valid ABRASF 2.02, the cancellation's order signed; the send writes one pointer file per
// RPS. Each request is pinned by a golden file (the production run after its one difference).
TEST_F(NFSeSafeWeb, TheLotAndEachQueryGoAsAbrasf202MessagesBesideTheHeaderOfTheirEnvironment) {
  struct Caso {
    const char* nome;
    const char* alias;
    const char* elemento;  // the element holding the message
    const char* raiz;
    std::function<void()> executar;
  };
  std::string protocolo, nota;
  const std::vector<Caso> casos = {
      {"enviar-lote", "EnviarLoteRPS", "recepcionarLoteRpsEnvio", "EnviarLoteRpsEnvio",
       [&] { protocolo = proxy.Enviar(proxy.Assinar(gerado(), ""), ""); }},
      {"consultar-lote", "ConsultarLoteRPS", "consultarLoteRpsEnvio", "ConsultarLoteRpsEnvio",
       [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"consultar-nfse-por-rps", "ConsultarNFSePorRPS", "consultarNfseRpsEnvio", "ConsultarNfseRpsEnvio",
       [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      {"consultar-nfse", "ConsultarNFSe", "consultarNfseFaixaEnvio", "ConsultarNfseFaixaEnvio",
       [&] { nota = proxy.ConsultarNota("1", ""); }},
      {"cancelar-nfse", "CancelarNFSe", "cancelarNfseEnvio", "CancelarNfseEnvio",
       [&] {
         executar("CancelarNFSe",
                  {{"NumeroNFSe", "15"}, {"CodigoCancelamento", "0"}, {"CodigoMunicipioIBGE", ""}, {"Extras", ""}});
       }},
  };
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    const bool homologacao = ambiente == akHomologacao;
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + (homologacao ? " (homologação)" : " (produção)"));
      const std::size_t antes = requisicoes().size();
      k.executar();
      const auto rs = requisicoes();
      ASSERT_EQ(rs.size(), antes + 1);
      const std::string corpo = rs.back().corpo;
      EXPECT_EQ(cabecalho(corpo, "codigoMunicipio"), kIbge);
      EXPECT_EQ(cabecalho(corpo, "ambiente"), homologacao ? "2" : "1");
      EXPECT_NE(corpo.find("<remetente><CpfCnpj><Cnpj>" + std::string(testpki::kCnpjEmpresa) + "</Cnpj></CpfCnpj></remetente>"),
                std::string::npos)
          << corpo;
      const std::string m = nfseprovedor::ConteudoDoElemento(corpo, k.elemento);
      ASSERT_FALSE(m.empty()) << corpo;
      const fb::xml::Document mensagem = fb::xml::Document::parse(m);
      EXPECT_EQ(mensagem.root().localName(), k.raiz);
      EXPECT_EQ(nfseprovedor::ErroEsquema(mensagem, kEsquema), "");
      const bool lote = k.alias == std::string("EnviarLoteRPS");
      const bool cancelamento = k.alias == std::string("CancelarNFSe");
      if (lote || cancelamento) {
        std::size_t assinaturas = 0;
        EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m,
                                               lote ? std::vector<std::string>{"InfDeclaracaoPrestacaoServico", "LoteRps"}
                                                    : std::vector<std::string>{"InfPedidoCancelamento"},
                                               &assinaturas),
                  "");
        EXPECT_EQ(assinaturas, lote ? 3u : 1u);
      }
      if (lote) {
        EXPECT_EQ(idsRps(m), (std::vector<std::string>{"RPS_1", "RPS_2"}));
        ASSERT_FALSE(protocolo.empty());
        EXPECT_NE(protocolo.substr(0, 2), "-1") << rs.back().resposta;
        EXPECT_EQ(arquivosPonteiro().size(), 2u) << "one pointer file per RPS";
      }
      // The log identifier each command reads from its request.
      auto* comando = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(k.alias));
      ASSERT_NE(comando, nullptr);
      const std::string identificador = comando->ObterIdentificadorEnvio(corpo);
      if (k.alias == std::string("ConsultarLoteRPS")) {
        EXPECT_EQ(identificador, protocolo);
      }
      if (k.alias == std::string("ConsultarNFSePorRPS")) {
        EXPECT_EQ(identificador, "2-A1-1");
      }
      if (k.alias == std::string("ConsultarNFSe")) {
        EXPECT_EQ(identificador, "1");
        // The range of one number answers that note alone, with its RPS.
        EXPECT_EQ(ObterElementoRaiz(nota).rfind("<ConsultarNfseFaixaResposta", 0), 0u) << nota;
        EXPECT_EQ(numerosNfse(nota), (std::vector<std::string>{"1"})) << nota;
        EXPECT_EQ(idsRps(nota), (std::vector<std::string>{"RPS_1"})) << nota;
      }
      if (cancelamento) {
        EXPECT_EQ(identificador, "15");
        EXPECT_EQ(valor(m, "CodigoCancelamento"), "1") << "\"0\" goes as \"1\"";
        EXPECT_EQ(valor(m, "CodigoMunicipio"), kIbge) << "the city's IBGE code";
      }
      valores["PROTOCOLO"] = protocolo;
      golden(std::string("requisicoes/") + k.nome + ".xml",
             fb::replaceAll(corpo, "<ambiente>1</ambiente>", "<ambiente>2</ambiente>"));
    }
  }
}

// The RPS Ids and the lot Id the signer gives, by the city's IdRpsAutomatico.
TEST_F(NFSeSafeWeb, TheRpsIdsAreTheirNumbersAndARepeatedNumberIsRefused) {
  const std::string duplicidade =
      "Não foi possível assinar o XML pois existe duplicidade nos números do RPS do Lote. Verifique o XML e tente "
      "novamente.";
  struct Caso {
    const char* caso;
    const char* cidade;
    std::vector<std::string> numeros;
    std::vector<std::string> ids;  // empty: refused
  };
  const std::vector<Caso> casos = {
      {"10 e 11", "TESTESAFEWEB", {"10", "11"}, {"RPS_10", "RPS_11"}},
      {"10 e 10", "TESTESAFEWEB", {"10", "10"}, {}},
      {"maiúscula e minúscula diferem", "TESTESAFEWEB", {"a7", "A7"}, {"RPS_a7", "RPS_A7"}},
      {"uma RPS", "TESTESAFEWEB", {"10"}, {"RPS_10"}},
      {"sem IdRpsAutomatico: as Ids do lote, sem comparação", "TESTESAFEWEBIDS", {"10", "10"}, {"rps1", "rps2"}},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.caso);
    c.SetCidade(k.cidade);
    c.CarregarConfiguracoesCidade();
    const std::string xml = lote(k.numeros);
    if (k.ids.empty()) {
      EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { proxy.Assinar(xml, ""); }), duplicidade);
      EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { safeweb::AtribuirIdsRps(&c, xml); }), duplicidade);
      continue;
    }
    const std::string assinado = executar("AssinarXML", {{"XML", xml}, {"Extras", ""}});
    EXPECT_EQ(idsRps(assinado), k.ids);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"},
                                           &assinaturas),
              "");
    EXPECT_EQ(assinaturas, k.ids.size() + 1);
    EXPECT_NE(assinado.find("<Reference URI=\"#lote1\">"), std::string::npos) << "the lot's own Id";
  }

  // A lot without its Id gets "L1" and is signed by it; a message without LoteRps is refused.
  c.SetCidade("TESTESAFEWEB");
  c.CarregarConfiguracoesCidade();
  const std::string semId = proxy.Assinar(lote({"1", "2"}, false), "");
  EXPECT_NE(semId.find("Id=\"L1\""), std::string::npos) << semId;
  EXPECT_NE(semId.find("<Reference URI=\"#L1\">"), std::string::npos);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>(
                [&] { proxy.Assinar("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>", ""); }),
            "Não foi possível localizar a tag do lote (LoteRps) no XML");
  EXPECT_TRUE(requisicoes().empty()) << "signing sends nothing";
}

// The document block by its length; the cancellation's municipality and code.
TEST_F(NFSeSafeWeb, TheDocumentBlockAndTheCancellationValues) {
  c.SetCNPJ("12345678909");
  const std::string m = montar("ConsultarLoteRPS", {{"Protocolo", "9"}});
  EXPECT_NE(m.find("<remetente><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></remetente>"), std::string::npos) << m;
  EXPECT_NE(m.find("<Prestador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"), std::string::npos) << m;
  EXPECT_EQ(m.find("<Cnpj>"), std::string::npos);
  c.SetCNPJ(testpki::kCnpjEmpresa);

  struct Caso {
    const char* caso;
    std::string codigo, ibge, extras, esperaCodigo, esperaMunicipio;
  };
  const std::vector<Caso> casos = {
      {"sem códigos", "0", "", "", "1", kIbge},
      {"código aparado", " 0 ", "", "", "1", kIbge},
      {"município das Extras", "2", "", "CodigoMunicipio= 4106902 ", "2", "4106902"},
      {"o parâmetro antes das Extras", "E45", "3550308", "CodigoMunicipio=4106902", "E45", "3550308"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.caso);
    const std::string r = montar("CancelarNFSe", {{"NumeroNFSe", "77"},
                                                  {"CodigoCancelamento", k.codigo},
                                                  {"CodigoMunicipioIBGE", k.ibge},
                                                  {"Extras", k.extras}});
    const std::string pedido = nfseprovedor::ConteudoDoElemento(r, "cancelarNfseEnvio");
    EXPECT_EQ(valor(pedido, "CodigoCancelamento"), k.esperaCodigo);
    EXPECT_EQ(valor(pedido, "CodigoMunicipio"), k.esperaMunicipio);
    EXPECT_EQ(cabecalho(r, "codigoMunicipio"), k.esperaMunicipio);
  }
}

// The refused synchronous send, the required parameters, the empty line-break marker, the
// generation's section and the RPS of the print register.
TEST_F(NFSeSafeWeb, RefusesTheSynchronousSendAndMarksLinesWithNothing) {
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(gerado(), ""); },
       "Envio Síncrono de NFS-e não disponível para este padrão"},
      {"consulta sem número", [&] { executar("ConsultarNFSe", {{"NumeroNFSe", ""}}); },
       "Parâmetro \"NumeroNFSe\" não possui valor"},
      {"cancelamento sem número", [&] { executar("CancelarNFSe", {{"NumeroNFSe", ""}}); },
       "Parâmetro \"NumeroNFSe\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "");

  // Its own generation reads the section "ENVIAR" too: the whole 2.02 lot.
  EXPECT_EQ(ObterElementoRaiz(executar("GerarXMLPorTX2", {{"ArquivoTX2", nb::Fixture("ABRASF22", "tx2/dois-rps.tx2")}}))
                .rfind("<EnviarLoteRpsEnvio", 0),
            0u);

  // The register's RPS are the declarations, not the Rps nested in them, each inside its Rps where
  // the print sections (those of ABRASF22) read the RPS.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string registro = executar("GerarRegisterXml", {{"XML", gerado()}, {"RpsLogEnvio", ""}});
  fb::engine::TqbkXPath doc;
  doc.LoadXML(registro);
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"Registro\"]")) << registro;
  EXPECT_EQ(doc.GetNodeList().size(), 2u) << registro;
  std::vector<std::string> numeros;
  if (doc.SelectNodes("/Impressao/Registro/Rps/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero"))
    for (const fb::xml::Node& n : doc.GetNodeList()) numeros.push_back(n.text());
  EXPECT_EQ(numeros, (std::vector<std::string>{"1", "2"})) << registro;
}

// The notes of the lot query printed with their RPS: the send's pointer files lead the register to
// the request log, whose declarations are compared with each note's RPS; without them no RPS.
TEST_F(NFSeSafeWeb, ThePrintRegisterFindsEachNotesRpsThroughThePointerFilesOfTheSend) {
  const std::string protocolo = proxy.Enviar(proxy.Assinar(gerado(), ""), "");
  ASSERT_NE(protocolo.substr(0, 2), "-1");
  const std::string notas = proxy.ConsultarLote(protocolo, "");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const auto rpsDoRegistro = [&] {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", ""}}));
    std::vector<std::string> r;
    if (doc.SelectNodes("//*[local-name()=\"Registro\"]"))
      for (const fb::xml::Node& registro : doc.GetNodeList()) {
        const fb::xml::Node n = doc.XPathContext().selectFirst(
            "./*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]", registro);
        r.push_back(n ? n.text() : std::string());
      }
    return r;
  };
  EXPECT_EQ(rpsDoRegistro(), (std::vector<std::string>{"1", "2"})) << notas;
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  EXPECT_EQ(rpsDoRegistro(), (std::vector<std::string>{"", ""})) << "no pointer file, no RPS";
}

TEST_F(NFSeSafeWeb, TheUsualFailuresOfTheSend) {
  const std::string lote = proxy.Assinar(gerado(), "");
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
  SemSegredos({testpki::kSenhaEmpresa}, {});
}

}  // namespace nfsesafeweb
