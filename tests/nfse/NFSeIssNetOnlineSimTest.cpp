// The "ISSNETONLINE" collection against the stand-in over TLS (tests/nfse/provedores/ISSNETONLINE/):
// the lot signed once with the city's series and InfRps Ids, checked by its own schema and sent in
// its template; the note key and the cancellation (a reason taken, not sent), both Id forms and the
// city's switch; the lot query's summary; the register of "tc:InfNfse" replies; the RPS query's
// series.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkIssNetOnlineCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseissnetonline {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;
namespace isn = fb::nfse::issnetonline;

// The message a request carried: the first element of its SOAP body.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Body"); }

class NFSeIssNetOnline : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ISSNETONLINE"}, "TESTEISSNETONLINE");
    c.SetAmbiente(akProducao);
    c.CarregarConfiguracoesCidade();
  }
  std::string lote() { return fb::readFile(nb::Pasta("ISSNETONLINE") / "lotes" / "tres-rps.xml"); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("ISSNETONLINE") / "retornos" / nome); }
  // The city's section with these lines added.
  void chaves(const std::string& linhas) {
    const fs::path locais = home / "nfseLocais.ini";
    nfsetest::gravar(locais, fb::replaceAll(fb::readFile(locais), "[TESTEISSNETONLINE]\n", "[TESTEISSNETONLINE]\n" + linhas));
    c.CarregarConfiguracoesCidade();
  }
  std::vector<std::string> idsInfRps(const std::string& xml) {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    std::vector<std::string> ids;
    if (doc.SelectNodes("//*[local-name()=\"InfRps\"]"))
      for (const fb::xml::Node& n : doc.GetNodeList()) ids.push_back(n.attribute("id").value_or("-"));
    return ids;
  }
};

TEST(NFSeIssNetOnlineTexto, IdsGoToTheBareInfRpsInDocumentOrder) {
  const std::string xml =
      "<L><Rps><INFRPS><IdentificacaoRps><Numero>1</Numero><Serie>A&amp;B</Serie><Tipo>1</Tipo></IdentificacaoRps></INFRPS></Rps>"
      "<Rps><InfRps><IdentificacaoRps><Numero>2</Numero><Serie>C</Serie><Tipo>2</Tipo></IdentificacaoRps></InfRps></Rps></L>";
  EXPECT_EQ(isn::IdsInfRps(xml),
            fb::replaceAll(fb::replaceAll(xml, "<INFRPS>", "<INFRPS id=\"RPS_1_A&amp;B_1\">"), "<InfRps>",
                           "<InfRps id=\"RPS_2_C_2\">"));
  // More IdentificacaoRps than bare start tags: the ones left keep no Id; no IdentificacaoRps, no change.
  EXPECT_EQ(isn::IdsInfRps("<L><InfRps id=\"x\"><IdentificacaoRps><Numero>1</Numero></IdentificacaoRps></InfRps></L>"),
            "<L><InfRps id=\"x\"><IdentificacaoRps><Numero>1</Numero></IdentificacaoRps></InfRps></L>");
  EXPECT_EQ(isn::IdsInfRps("<L><InfRps/></L>"), "<L><InfRps/></L>");
}

TEST_F(NFSeIssNetOnline, SignsTheLotOnceWithTheCitysSeriesAndIds) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("ISSNETONLINE")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br&gt;");
  c.SetRemoverAcentos(false);
  struct Caso {
    TAmbienteKind ambiente;
    std::vector<std::string> ids;
  };
  const std::vector<Caso> casos = {
      {akProducao, {"RPS_101_8_1", "RPS_102_8_1", "RPS_103_8_2"}},
      {akHomologacao, {"RPS_101_H_1", "RPS_102_H_1", "RPS_103_H_2"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ids.front());
    c.SetAmbiente(caso.ambiente);
    const std::string assinado = proxy.Assinar(lote(), "");
    EXPECT_EQ(idsInfRps(assinado), caso.ids);
    EXPECT_EQ(assinado.find("ç"), std::string::npos) << "accents removed whatever the component says";
    EXPECT_NE(assinado.find("Manutencao &amp; reparo"), std::string::npos) << assinado;
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps"}, &assinaturas, "id"), "");
    EXPECT_EQ(assinaturas, 1u);
    EXPECT_NE(assinado.find("</LoteRps><Signature "), std::string::npos) << assinado;
  }
  // No series of the city: the RPS keep theirs.
  chaves("SerieRps=\n");
  c.SetAmbiente(akProducao);
  EXPECT_EQ(idsInfRps(proxy.Assinar(lote(), "")), (std::vector<std::string>{"RPS_101_A_1", "RPS_102_A_1", "RPS_103_A_2"}));
  // Without "</LoteRps>" there is no place for the signature: nothing comes back unsigned.
  EXPECT_EQ(capturar([&] { proxy.Assinar(fb::replaceAll(fb::replaceAll(lote(), "<LoteRps>", "<Lote>"), "</LoteRps>", "</Lote>"), ""); }),
            "Não foi possível encontrar nó de assinatura com o Id \"Ass_Lote\"");
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeIssNetOnline, SendsTheLotInItsTemplateAfterItsSchemaCheck) {
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(lote(), ""); }), isn::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // The city's folder holds the published set the component ships.
  const fs::path esquemas = ResolverCaminho(c.GetDiretorioEsquemas());
  fs::copy(esquemas / "ISSNETONLINE", esquemas / "TESTEISSNETONLINE",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  c.SetValidarEsquemaAntesEnvio(true);
  const std::string assinado = proxy.Assinar(lote(), "");
  const std::string invalido = fb::replaceAll(assinado, "NumeroLote>", "NumeroDoLote>");
  const std::string erro = capturar([&] { proxy.Enviar(invalido, ""); });
  EXPECT_TRUE(fb::startsWith(erro, "O arquivo contém 1 ou mais erros na validação de esquema ")) << erro;
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(mensagem(r.corpo).find("<RecepcionarLoteRps xmlns=\"http://nfse.issnetonline.example/webservice\"><xml>"
                                   "<EnviarLoteRpsEnvio"),
            0u)
      << r.corpo;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "enviado.xml", nfseprovedor::ConteudoDoElemento(r.corpo, "xml"), {"InfRps"},
                                         nullptr, "id"),
            "");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 3u);

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);

  // The wrapper's namespace is the servers file's SoapURI (nothing published gives it): a city
  // whose file names none has the lot and the cancellation refused, and nothing is sent.
  chaveServidores(c.GetAmbiente(), c.GetCidade(), "SoapURI", "");
  const std::size_t antes = requisicoes().size();
  EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, ""); }), kMensagemSoapURICidade);
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("56_999", ""); }), kMensagemSoapURICidade);
  EXPECT_EQ(requisicoes().size(), antes);
}

TEST_F(NFSeIssNetOnline, CancelsWithTheKeysMunicipalityInThePublishedOrder) {
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "55"}}), "55_9991370");
  c.SetAmbiente(akHomologacao);
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "55"}}), "55_999");
  c.SetAmbiente(akProducao);

  // The key read back. The published order has no place for a reason: the one given is not sent,
  // and the order is what the published schema takes.
  proxy.CancelarNota(executar("RetornaChave", {{"NumeroNFSe", "55"}}), "MotivoCancelamento=Erro & <valor> errado");
  std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
  EXPECT_NE(corpo.find("<tc:CodigoMunicipio>9991370</tc:CodigoMunicipio>"), std::string::npos) << corpo;
  EXPECT_EQ(corpo.find("errado"), std::string::npos) << corpo;
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(nfseprovedor::ConteudoDoElemento(corpo, "xml")),
                                        {"nfse-provedores/ISSNETONLINE/publicado/servico_cancelar_nfse_envio.xsd"}),
            "");
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", mensagem(corpo), {"InfPedidoCancelamento"}, nullptr, "id"), "");
  golden("requisicoes/cancelar-nfse.xml", corpo);

  // A homologation key its "999".
  proxy.CancelarNota("56_999", "MotivoCancelamento=   ");
  corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<tc:CodigoMunicipio>999</tc:CodigoMunicipio>"), std::string::npos) << corpo;

  // Without the Id: the city's own order, the signature's reference empty.
  nfsetest::gravar(home / "NFS/Templates/TESTEISSNETONLINE/PedidoCancelamento.xml",
                   fb::replaceAll(c.LoadTemplate("PedidoCancelamento.xml"), " id=\"%s\"", ""));
  chaves("UsarIdCancelamento=0\n");
  proxy.CancelarNota("57_9991370", "MotivoCancelamento=Duplicada");
  corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<Reference URI=\"\">"), std::string::npos) << corpo;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "sem-id.xml", nfseprovedor::ConteudoDoElemento(corpo, "CancelarNfseEnvio"), {},
                                         nullptr, "id"),
            "");
  golden("requisicoes/cancelar-nfse-sem-id.xml", corpo);

  const std::size_t enviadas = requisicoes().size();
  const std::vector<std::pair<std::string, std::string>> recusas = {
      {"57", isn::kChaveSemCodigoIbge},
      {"57_", isn::kChaveSemCodigoIbge},
  };
  for (const auto& [chave, mensagem] : recusas) EXPECT_EQ(capturar([&] { proxy.CancelarNota(chave, ""); }), mensagem) << chave;
  chaves("CancelamentoHabilitado=0\n");
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("57_9991370", ""); }), isn::kCancelamentoIndisponivel);
  EXPECT_EQ(requisicoes().size(), enviadas) << "nothing sent";
  chaves("CancelamentoHabilitado=1\n");
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("57_9991370", ""); }), "");
}

TEST_F(NFSeIssNetOnline, SummarisesTheLotQueryAndPrintsItsNotes) {
  const std::vector<std::pair<std::string, std::string>> situacoes = {
      {"lote-E92.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-E10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"notas.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& [arquivo, cabecalho] : situacoes) {
    SCOPED_TRACE(arquivo);
    cenario("[padrao]\nmensagem=ISSNETONLINE/" + arquivo + "\n");
    const std::string bruto = proxy.ConsultarLote("9", "");
    // Without the header, the reply as the query gave it: no summary, its entities untouched.
    EXPECT_TRUE(fb::startsWith(bruto, "<ConsultarLoteRpsResposta")) << bruto;
    EXPECT_EQ(bruto.find("&amp;"), std::string::npos) << bruto;
    const std::string resumo = proxy.ConsultarLote("9", "Cabecalho=true");
    EXPECT_NE(resumo.find("<ConsultarLote><Header>" + cabecalho), std::string::npos) << resumo;
    EXPECT_EQ(fb::ifind(resumo, "lt;br"), std::string::npos) << resumo;
  }
  cenario("[padrao]\nfalha=soap\n");
  const std::string falha = proxy.ConsultarLote("9", "Cabecalho=true");
  EXPECT_EQ(falha.find("<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote></Header>"), 0u)
      << falha;
  EXPECT_NE(falha.find("</faultstring>"), std::string::npos) << falha;

  // The "tc:InfNfse" notes printed as ABRASF ones, each with its RPS from the lot's log.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string assinado = proxy.Assinar(lote(), "");
  const std::string registro =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", retorno("notas.xml")}, {"RpsLogEnvio", assinado}}), "\n", "");
  EXPECT_EQ(registro.find("tc:InfNfse"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Numero>55</Numero>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Numero>56</Numero>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("RPS_101_8_1"), std::string::npos) << "the first note's RPS: " << registro;
  EXPECT_NE(registro.find("RPS_102_8_1"), std::string::npos) << "the second note's RPS: " << registro;
  EXPECT_EQ(executar("RetornaCampoComum", {{"XML", assinado}, {"CampoComum", std::to_string(cacCpfCnpjPrestador)}, {"Indice", "2"}}),
            "11222333000181");
}

TEST_F(NFSeIssNetOnline, QueriesAnRpsWithTheCitysSeries) {
  proxy.ConsultarNFSePorRPS("101", "A", "1", "");
  EXPECT_NE(requisicoes().back().corpo.find("<tc:Serie>8</tc:Serie>"), std::string::npos) << requisicoes().back().corpo;
  c.SetAmbiente(akHomologacao);
  proxy.ConsultarNFSePorRPS("101", "A", "1", "");
  EXPECT_NE(requisicoes().back().corpo.find("<tc:Serie>H</tc:Serie>"), std::string::npos) << requisicoes().back().corpo;
  c.SetAmbiente(akProducao);
  chaves("SerieRps=\n");
  proxy.ConsultarNFSePorRPS("101", "A", "1", "");
  EXPECT_NE(requisicoes().back().corpo.find("<tc:Serie>A</tc:Serie>"), std::string::npos) << requisicoes().back().corpo;
}

// The received-notes query is the note query ISSNETONLINE published (ConsultarNfseEnvio, filtered
// by period and taker, its documents and registrations in the complex types' namespace), in the
// city's received-notes operation, which the stand-in checks against the published schemas.
TEST_F(NFSeIssNetOnline, QueriesTheReceivedNotesWithThePublishedNoteQuery) {
  for (const char* tomador : {"98765432000198", "12345678909"}) {
    SCOPED_TRACE(tomador);
    const std::string resposta = proxy.ConsultarNotasTomadas("TESTEISSNETONLINE", tomador, "777", "11222333000181",
                                                             "12345", "01/02/2026", "28/02/2026", "1", "");
    const auto r = requisicoes();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().raiz, "ConsultarNfseEnvio");
    EXPECT_THAT(CodigosDeRetorno(resposta), testing::Not(testing::Contains("S01"))) << resposta;
    if (std::string(tomador).size() == 14) golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
  }
}

}  // namespace nfseissnetonline
