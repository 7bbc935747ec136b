// The "TecnoSistemas" collection against the stand-in over TLS (tests/nfse/provedores/TecnoSistemas/):
// its aliases and refusals; a lot with the extra level around each RPS given its lot and RPS
// identifiers, the RPS signed and the lot sent for a protocol and pointer files; the lot query with
// the company name, the services-rendered query, the signed cancellation, the next-lot-number query
// and the print link; the edge cases of the identifiers and the builders; the RPS print.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkTecnoSistemasCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsetecnosistemas {

using namespace fb::nfse;
namespace fs = std::filesystem;
using Parametros = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("TecnoSistemas")); }

// The message a request carries in its remessa (else the body itself).
std::string dados(const std::string& corpo) {
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"remessa\"]", msg);
  return msg.empty() ? corpo : msg;
}

// How many times `trecho` occurs in `texto`.
std::size_t ocorrencias(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto i = texto.find(trecho); i != std::string::npos; i = texto.find(trecho, i + trecho.size())) ++n;
  return n;
}

// The lot with the extra level taken out again.
std::string semNivel(const std::string& xml) {
  static const std::regex nivel("</?tcDeclaracaoPrestacaoServico>");
  return std::regex_replace(xml, nivel, "");
}

class NFSeTecnoSistemasSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"TecnoSistemas", "ABRASF22"}, "TESTETECNO");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  std::string tx2() const { return (nfsebase::Pasta("ABRASF22") / "tx2" / "dois-rps.tx2").string(); }
  // The lot of two RPS generated from TX2 with the city's own mapping file (the extra level around
  // each RPS), without the lot's Id.
  std::string lote() {
    static const std::regex idLote("<LoteRps( [^>]*)? Id=\"[^\"]*\"");
    return std::regex_replace(proxy.GerarXMLPorTX2(tx2(), ""), idLote, "<LoteRps$1");
  }
  std::string erroEsquemaDoLote(const std::string& xml) {
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml),
                                     (home / "NFS/Esquemas/TecnoSistemas/tecnosistemas_lote.xsd").string());
  }
};

TEST_F(NFSeTecnoSistemasSim, RegistersItsAliasesAndRefusesWhatItHasNot) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<GerarNfseEnvio/>", ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_EQ(capturar([&] { proxy.ConsultarLote("1", "RazaoSocial=  "); }),
            "Parâmetros Extras para Consulta: RazaoSocial=Razao Social Prestador");
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeTecnoSistemasSim, SignsTheRpsOfALotWithItsOwnIdentifiersSendsItAndQueriesCancelsAndLinks) {
  // The TX2 road writes the extra level: each RPS of the list, and of the list generated alone,
  // holds its declaration inside tcDeclaracaoPrestacaoServico, valid against the city's schema.
  const std::string gerado = lote();
  EXPECT_NE(gerado.find("<ListaRps><Rps><tcDeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico"), std::string::npos)
      << gerado;
  EXPECT_EQ(ocorrencias(gerado, "</InfDeclaracaoPrestacaoServico></tcDeclaracaoPrestacaoServico></Rps>"), 2u) << gerado;
  EXPECT_EQ(erroEsquemaDoLote(gerado), "");
  EXPECT_NE(erroEsquemaDoLote(semNivel(gerado)), "");
  TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
  gerar->Parametros().SetValue("ArquivoTX2", tx2());
  gerar->Parametros().SetValue("Extras", "");
  const std::string lista = c.ExecutarComando("GerarXMLPorTX2");
  EXPECT_EQ(lista.rfind("<ListaRps", 0), 0u) << lista;
  EXPECT_EQ(ocorrencias(lista, "<Rps><tcDeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico"), 2u) << lista;

  const std::string assinado = proxy.Assinar(gerado, "");
  const std::string cnpj = testpki::kCnpjEmpresa;
  // The lot's identifier: "1", the year, the CNPJ and the lot number padded to 16; never signed.
  EXPECT_NE(assinado.find(" Id=\"12024" + cnpj + "0000000000000001\""), std::string::npos) << assinado;
  for (const char* numero : {"1", "2"}) {
    const std::string id = "1" + cnpj + std::string(15, '0') + numero;
    EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico Id=\"" + id + "\""), std::string::npos) << id << "\n" << assinado;
  }
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "lote.xml", assinado, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 2u);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(semNivel(assinado)), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  EXPECT_EQ(erroEsquemaDoLote(assinado), "");

  // The send's schema check takes the city's schema; a lot without the level is refused by it.
  c.SetValidarEsquemaAntesEnvio(true);
  const std::string semONivel = capturar([&] { proxy.Enviar(semNivel(assinado), ""); });
  EXPECT_NE(semONivel.find("tcDeclaracaoPrestacaoServico"), std::string::npos) << semONivel;
  EXPECT_TRUE(requisicoes().empty());
  cenario("[padrao]\nmensagem=TecnoSistemas/protocolo.xml\n");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "PROTO123") << requisicoes().back().resposta;
  c.SetValidarEsquemaAntesEnvio(false);
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{cnpj + "_1_A1_1.txt", cnpj + "_2_A1_1.txt"}));

  cenario("[padrao]\nmensagem=TecnoSistemas/lote.xml\n");
  const std::string consultado = proxy.ConsultarLote("PROTO123", "RazaoSocial=EMPRESA A &amp; B;Cabecalho=true");
  EXPECT_NE(consultado.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << consultado;
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);
  EXPECT_NE(dados(requisicoes().back().corpo).find("<RazaoSocial>EMPRESA A &amp; B</RazaoSocial>"), std::string::npos);

  // The link, from the reply as it came, escaped and inside CDATA.
  const std::string resposta = fb::readFile(nfsebase::Pasta("TecnoSistemas") / "retornos" / "lote.xml");
  const std::string link = "https://nfse.example.gov.br/nota?n=77&c=XYZ";
  for (const std::string& xml : {resposta, "<r>" + fb::engine::EscaparXml(resposta) + "</r>",
                                 "<r><![CDATA[" + fb::engine::EscaparXml(resposta) + "]]></r>"}) {
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", xml}}), link) << xml;
  }
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<r/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");

  capturar([&] { proxy.ConsultarNota("77", "RazaoSocial=EMPRESA"); });
  golden("requisicoes/consultar_nfse_servico_prestado.xml", requisicoes().back().corpo);

  cenario("[padrao]\nmensagem=TecnoSistemas/cancelamento.xml\n");
  capturar([&] {
    executar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoMunicipioIBGE", "9999999"}, {"CodigoCancelamento", " 0 "}});
  });
  const std::string pedido = dados(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<CodigoMunicipio>3300100</CodigoMunicipio>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(pedido), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  cenario("[padrao]\nmensagem=TecnoSistemas/sequencia.xml\n");
  const std::string sequencia = executar("ConsultaSequenciaLote", {});
  EXPECT_EQ(tag(sequencia, "NumeroUltimoLote"), "41") << sequencia;
  EXPECT_EQ(requisicoes().back().acao, "http://tempuri.org/mConsultaSequenciaLoteNotaRPS");
  EXPECT_NE(c.GetUltimoLogEnvio().find(cnpj), std::string::npos) << c.GetUltimoLogEnvio();
  golden("requisicoes/consulta_sequencia_lote.xml", requisicoes().back().corpo);
  cenario("");
}

TEST_F(NFSeTecnoSistemasSim, EdgeCasesOfTheIdentifiersAndTheBuilders) {
  const std::string gerado = lote();
  // A lot that has its Id keeps it.
  const std::string comId = fb::replaceAll(gerado, "<LoteRps", "<LoteRps Id=\"meu\"");
  EXPECT_NE(proxy.Assinar(comId, "").find("<LoteRps Id=\"meu\""), std::string::npos);
  // Values are padded, never cut.
  EXPECT_EQ(tecnosistemas::IdentificadorLote("<DataEmissao>2024-01-15</DataEmissao><NumeroLote>12345678901234567</NumeroLote>",
                                             "123"),
            "1202400000000000123" + std::string("12345678901234567"));
  EXPECT_EQ(tecnosistemas::IdentificadorLote(gerado, testpki::kCnpjEmpresa).size(), 35u);
  // Without GerarAssinaturaRps: the lot's identifier, no signature at all.
  cidade("TESTETECNOSEM");
  const std::string semAssinatura = proxy.Assinar(gerado, "");
  EXPECT_EQ(semAssinatura.find("Signature"), std::string::npos);
  EXPECT_NE(semAssinatura.find(" Id=\"12024" + std::string(testpki::kCnpjEmpresa)), std::string::npos) << semAssinatura;
  cidade("TESTETECNO");
  // Two RPS of one number would share their identifier: refused before anything is signed.
  const std::string repetido = std::regex_replace(gerado, std::regex("<Numero>2</Numero>"), "<Numero>1</Numero>");
  const std::string recusa = capturar([&] { proxy.Assinar(repetido, ""); });
  EXPECT_NE(recusa.find("1" + std::string(testpki::kCnpjEmpresa) + std::string(15, '0') + "1"), std::string::npos) << recusa;

  // The company name: "&amp;" kept, a bare "&" escaped.
  EXPECT_EQ(tecnosistemas::LerRazaoSocial("RazaoSocial=A &amp; B;X=1"), "A &amp; B");
  EXPECT_EQ(tecnosistemas::LerRazaoSocial("RazaoSocial= A & B "), "A &amp; B");
  // The services-rendered query without a number: no filter, "0" as the page.
  capturar([&] { executar("ConsultarNFSeServicoPrestado", {{"Extras", "RazaoSocial=A"}}); });
  const std::string semNumero = dados(requisicoes().back().corpo);
  EXPECT_EQ(semNumero.find("NumeroNfse"), std::string::npos) << semNumero;
  EXPECT_NE(semNumero.find("<Pagina>0</Pagina>"), std::string::npos) << semNumero;
}

TEST_F(NFSeTecnoSistemasSim, TheUsualFailuresOfTheLotSend) {
  const std::string assinado = proxy.Assinar(lote(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The lot send answers "-1;" and the reply log to whatever holds no protocol.
  const auto semProtocolo = [&](const std::string& r) { EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta()); };
  o.substituidos = {{nfseprovedor::Cenario::FalhaSoap, semProtocolo}, {nfseprovedor::Cenario::NaoXml, semProtocolo}};
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);
}

// An RPS print: the register's records hold each RPS element whole, the extra level inside, and the
// city's RPS print section reads the declaration through that level, so the fields are filled, one
// record per RPS, whether the lot, the signed lot or the list alone is printed.
TEST_F(NFSeTecnoSistemasSim, AnRpsPrintsWithItsFieldsReadThroughTheExtraLevel) {
  const std::string gerado = lote();
  TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
  gerar->Parametros().SetValue("ArquivoTX2", tx2());
  gerar->Parametros().SetValue("Extras", "");
  const std::string lista = c.ExecutarComando("GerarXMLPorTX2");
  const std::string cnpj = "11222333000181";
  const std::vector<std::string> esperado = {
      "1|A1|1|2024-01-15|2024-01-15|1000.00|01.07|" + cnpj + "|98765432000198|CLIENTE DE TESTE LTDA",
      "2|A1|1|2024-01-15|2024-01-15|1000.00|01.07|" + cnpj + "|98765432000198|CLIENTE DE TESTE LTDA"};
  const std::vector<std::pair<const char*, std::string>> casos = {
      {"lote", gerado}, {"lote assinado", proxy.Assinar(gerado, "")}, {"lista", lista}};
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  for (const auto& [nome, xml] : casos) {
    SCOPED_TRACE(nome);
    TqbkNfsePrint impressao(c);
    ASSERT_NO_THROW(impressao.CarregarXml(xml));
    const std::string registro = std::regex_replace(impressao.GetXmlRegistro(), std::regex(">\\s+<"), "><");
    EXPECT_EQ(ocorrencias(registro, "<Registro><Rps><tcDeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico"), 2u)
        << registro;
    std::vector<std::string> lidos;
    for (impressao.Primeiro(); !impressao.Fim(); impressao.Proximo()) {
      std::vector<std::string> campos;
      for (const char* campo : {"NumeroRps", "SerieRps", "TipoRps", "DataEmissaoRps", "Competencia", "ValorServicos",
                                "CodigoItemListaServico", "CnpjPrestador", "CnpjTomador", "RazaoSocialTomador"})
        campos.push_back(impressao.Campo(campo).AsString());
      lidos.push_back(fb::join(campos, "|"));
    }
    EXPECT_EQ(lidos, esperado) << impressao.GetXmlRegistro();
  }
}

}  // namespace nfsetecnosistemas
