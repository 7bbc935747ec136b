// The "NATAL" collection against the stand-in's signed ABRASF 1.00 city (its test data in
// tests/nfse/provedores/NATAL/): every message in the nfseDadosMsg of the wrapper of its
// operation and environment; the lot checked against the city's schema when asked; the
// cancellation signed on "Canc"; log names read inside nfseDadosMsg; the proxies' defaults and
// refusals; "E180" in the lot query.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkMensagemEmbrulhada.h"
#include "fiscal/nfse/providers/qbkNatalCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nt = fb::nfse::natal;

namespace nfsenatal {

using nfseprovedor::Parametros;

// The service namespace NATAL published (one service for both environments).
const char* const kServico = "https://wsnfsev1.natal.rn.gov.br:8444";

class NFSeNatal : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"NATAL"}, "TESTENATAL");
    c.CarregarConfiguracoesCidade();
  }
  std::string loteAssinado() {
    return proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), "");
  }
  // The last request: its wrapper's namespace and its message, valid against the schema NATAL
  // published and
  // with every signature verified.
  std::string ultimaMensagem(const std::string& raiz, const std::vector<std::string>& assinados, std::size_t quantas,
                             std::string* ns = nullptr) {
    const auto rs = requisicoes();
    if (rs.empty()) {
      ADD_FAILURE() << "nada recebido";
      return {};
    }
    EXPECT_EQ(rs.back().raiz, raiz);
    const std::string corpo = rs.back().corpo;
    if (ns) {
      const auto doc = fb::xml::Document::parse(corpo);
      *ns = doc.root().childElement("Body").childElements().front().namespaceUri();
    }
    const std::string m = embrulho::ConteudoElemento(corpo).value_or("");
    EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(m), {"nfse-provedores/NATAL/1.00/nfse.xsd"}), "") << m;
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, assinados, &n), "");
    EXPECT_EQ(n, quantas);
    return m;
  }
};

TEST_F(NFSeNatal, RegistersItsRowsAndRefusesTheSynchronousSendBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("NATAL")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "&amp;#x00AC;");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_TRUE(requisicoes().empty());
}

// The lot and the cancellation in the published service's wrapper in each environment: the inner
// orders valid against the schema NATAL published and signed (the lot with its two RPS, the order on "Canc"); the lot goes as given.
TEST_F(NFSeNatal, TheLotAndTheCancellationGoInThePublishedServiceWrapper) {
  const std::string lote = loteAssinado();
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    const bool hom = ambiente == akHomologacao;
    SCOPED_TRACE(hom ? "homologação" : "produção");
    c.SetAmbiente(ambiente);
    const std::string protocolo = proxy.Enviar(lote, "");
    EXPECT_FALSE(fb::startsWith(protocolo, "-1")) << protocolo;
    std::string ns;
    const std::string m = ultimaMensagem("EnviarLoteRpsEnvio", {"LoteRps", "InfRps"}, 3, &ns);
    EXPECT_EQ(m, lote);
    EXPECT_EQ(ns, kServico);
    golden(std::string("requisicoes/enviar-lote-") + (hom ? "homologacao" : "producao") + ".xml",
           requisicoes().back().corpo);

    proxy.CancelarNota("1_1", "");
    const std::string pedido = ultimaMensagem("CancelarNfseEnvio", {"InfPedidoCancelamento"}, 1, &ns);
    EXPECT_EQ(ns, kServico);
    EXPECT_NE(pedido.find("<InfPedidoCancelamento Id=\"Canc\">"), std::string::npos) << pedido;
    golden(std::string("requisicoes/cancelar-") + (hom ? "homologacao" : "producao") + ".xml",
           requisicoes().back().corpo);
  }
}

// The cancellation's defaults, from the proxy's Extras or the command's parameters.
TEST_F(NFSeNatal, TheCancellationTakesTheCityCodeAndCodeOneByDefault) {
  struct Caso {
    std::function<void()> executar;
    const char* municipio;
    const char* codigo;
  };
  const std::vector<Caso> casos = {
      {[&] { proxy.CancelarNota("5_1", ""); }, "9999962", "1"},
      {[&] { proxy.CancelarNota("5_1", "CodigoMunicipioIBGE= ;CodigoCancelamento="); }, "9999962", "1"},
      {[&] { proxy.CancelarNota("5_1", "CodigoMunicipioIBGE=2408102;CodigoCancelamento=2"); }, "2408102", "2"},
      {[&] { executar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", ""}}); },
       "9999962", "1"},
  };
  for (const Caso& k : casos) {
    k.executar();
    const std::string m = embrulho::ConteudoElemento(requisicoes().back().corpo).value_or("");
    EXPECT_NE(m.find(std::string("<CodigoMunicipio>") + k.municipio + "</CodigoMunicipio></IdentificacaoNfse>"
                     "<CodigoCancelamento>" + k.codigo + "</CodigoCancelamento>"),
              std::string::npos)
        << m;
  }
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>(
                [&] { executar("CancelarNFSe", {{"NumeroNFSe", ""}, {"CodigoMunicipioIBGE", ""}}); }),
            "Parâmetro \"NumeroNFSe\" não possui valor");
}

// The lot is checked against "nfse.xsd" of the city's schema folder only when asked; a lot it
// refuses is not sent.
TEST_F(NFSeNatal, TheLotIsCheckedAgainstTheCitySchemaOnlyWhenAsked) {
  const std::string lote = loteAssinado();
  const std::string ruim = fb::replaceAll(lote, "<QuantidadeRps>2</QuantidadeRps>", "<QuantidadeRps>dois</QuantidadeRps>");
  const fs::path pasta = home / "NFS/Esquemas/TESTENATAL";
  fs::create_directories(pasta);
  for (const char* xsd : {"nfse.xsd", "xmldsig-core-schema20020212.xsd"})
    fs::copy_file(fs::path(FISCO_SCHEMAS_DIR) / "nfse-provedores/NATAL/1.00" / xsd, pasta / xsd);
  c.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  proxy.Enviar(ruim, "");
  EXPECT_EQ(requisicoes().size(), 1u) << "not asked: sent";
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.Enviar(ruim, ""); }),
                             "O arquivo contém 1 ou mais erros na validação de esquema:\r\n"));
  EXPECT_EQ(requisicoes().size(), 1u) << "nothing sent";
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(lote, ""), "-1"));
  EXPECT_EQ(requisicoes().size(), 2u);
}

// Log names carry the identifier found inside nfseDadosMsg, and none when the wrapper has none.
TEST_F(NFSeNatal, LogNamesTakeTheIdentifierInsideNfseDadosMsgOnly) {
  auto* envio = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  const std::string lote = "<EnviarLoteRpsEnvio><LoteRps><NumeroLote>4321</NumeroLote></LoteRps></EnviarLoteRpsEnvio>";
  struct Caso {
    std::string requisicao;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"<a><nfseDadosMsg>" + fb::xml::escapeText(lote) + "</nfseDadosMsg></a>", "4321"},
      {"<a><nfseDadosMsg><![CDATA[" + lote + "]]></nfseDadosMsg></a>", "4321"},
      {"<a><nfseDadosMsg>" + lote + "</nfseDadosMsg></a>", "4321"},
      {"<a><outro>" + fb::xml::escapeText(lote) + "</outro></a>", ""},
      {"<a>" + lote + "</a>", ""},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.requisicao);
    EXPECT_EQ(envio->ObterIdentificadorEnvio(k.requisicao), k.esperado);
  }
  // Sent: the request log is named after the lot number.
  const std::string numero = fb::xml::Document::parse(loteAssinado())
                                 .root()
                                 .childElement("LoteRps")
                                 .childElement("NumeroLote")
                                 .text();
  proxy.Enviar(loteAssinado(), "");
  EXPECT_NE(fs::path(envio->ArquivoLogResposta()).filename().string().find("_" + numero + "_"), std::string::npos)
      << envio->ArquivoLogResposta();
}

// The note query asks for the last three years up to today unless the Extras give the dates.
TEST_F(NFSeNatal, TheNoteQueryProxyAsksForTheLastThreeYearsByDefault) {
  std::string inicial, final;
  nt::PeriodoPadraoNatal({2028, 2, 29, 10, 0, 0, 0}, inicial, final);
  EXPECT_EQ(inicial + " " + final, "2025-02-28 2028-02-29");

  fixarRelogio({2026, 12, 15, 9, 30, 0, 0});
  struct Caso {
    std::string extras;
    std::string periodo;
  };
  const std::vector<Caso> casos = {
      {"", "<DataInicial>2023-12-15</DataInicial><DataFinal>2026-12-15</DataFinal>"},
      {"DataInicial=2026-01-01", "<DataInicial>2026-01-01</DataInicial><DataFinal>2026-12-15</DataFinal>"},
      {"DataInicial=2026-01-01;DataFinal=2026-06-30",
       "<DataInicial>2026-01-01</DataInicial><DataFinal>2026-06-30</DataFinal>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.extras);
    proxy.ConsultarNota("9", k.extras);
    const std::string m = ultimaMensagem("ConsultarNfseEnvio", {}, 0);
    EXPECT_NE(m.find("<NumeroNfse>9</NumeroNfse><PeriodoEmissao>" + k.periodo + "</PeriodoEmissao>"),
              std::string::npos)
        << m;
  }
}

TEST_F(NFSeNatal, TheLotQueryTellsE180AsALotNotProcessedYet) {
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"lote-e180.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
  };
  for (const auto& [arquivo, cabecalho] : casos) {
    SCOPED_TRACE(arquivo);
    cenario(std::string("[padrao]\nmensagem=NATAL/") + arquivo + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(cabecalho), std::string::npos) << r;
  }
}

TEST_F(NFSeNatal, TheUsualFailuresOfTheSend) {
  const std::string lote = loteAssinado();
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
}

}  // namespace nfsenatal
