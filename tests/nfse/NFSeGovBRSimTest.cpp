// The "GOVBR" collection against the stand-in's SIMGOVBR (tests/nfse/provedores/GOVBR/): the
// generated lot repaired, signed and sent; the queries; the cancellation with the city's code;
// the homologation endpoint required; the lot-query header telling an empty ListaNfse; the print
// register without escaped carriage returns; what it refuses before sending.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkGovBRCollection.h"
#include "fiscal/nfse/providers/qbkIssOnLineCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsegovbr {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Body"); }

// Compared whole with the raised message, so the accents and the CRLF pairs have to match byte for
// byte.
const char* const kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

class NFSeGovBR : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"GOVBR", "ABRASF"}, "TESTEGOVBR");
    // The endpoint test relies on this starting environment: it takes the endpoint away without
    // choosing homologation itself.
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // The two-RPS TX2 with a construction work on its first RPS.
  std::string lote() {
    // The two extra fields go in just before the first SALVARRPS, so they belong to the first RPS
    // alone and the second has no construction work. If the fixture lacked that word, insert would
    // throw on the npos position.
    std::string tx2 = nb::Fixture("ABRASF", "tx2/dois-rps.tx2");
    const auto p = tx2.find("SALVARRPS");
    tx2.insert(p, "CodigoObra=OB-77\nArt=ART-9\n");
    return proxy.GerarXMLPorTX2(tx2, "");
  }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("GOVBR") / "retornos" / nome); }
};

TEST(NFSeGovBRTexto, TheRepairTakesTheFirstLotDeclarationEveryComplexTypesOneAndTheMisspelledTags) {
  const std::string envio = govbr::kDeclaracaoEnvioLote, tipos = govbr::kDeclaracaoTiposComplexos;
  // Each pair is input and expected output. In the first, the lot declaration stands on both A and
  // B and only A loses it; in the second, the complex types' declaration goes from both.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<A" + envio + "><B" + envio + "/></A>", "<A><B" + envio + "/></A>"},
      {"<A" + tipos + "><B" + tipos + "/></A>", "<A><B/></A>"},
      {"<ContrucaoCivil><CodigoObra>1</CodigoObra></ContrucaoCivil>",
       "<ConstrucaoCivil><CodigoObra>1</CodigoObra></ConstrucaoCivil>"},
      // Comparisons respect case: other spellings stay.
      {"<contrucaocivil/><A XMLNS=\"http://tempuri.org/tipos_complexos.xsd\"/>",
       "<contrucaocivil/><A XMLNS=\"http://tempuri.org/tipos_complexos.xsd\"/>"},
  };
  for (const auto& [antes, depois] : casos) EXPECT_EQ(govbr::CorrigirXmlGovBR(antes), depois) << antes;
}

TEST_F(NFSeGovBR, SendsTheRepairedLotSignedAndRefusesWhatItHasNotBeforeSending) {
  // The folder's aliases must equal the collection's in content and in order, since both are
  // compared as comma-joined text.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("GOVBR")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string gerado = lote();
  // Two matches are the opening and the closing tag of one element, because only the first RPS
  // carries a work.
  EXPECT_EQ(fb::engine::CountOccurrences("ConstrucaoCivil>", gerado), 2) << gerado;
  EXPECT_EQ(gerado.find("ContrucaoCivil"), std::string::npos) << gerado;
  EXPECT_EQ(executar("CorrigirXml", {{"XML", "<X" + std::string(govbr::kDeclaracaoTiposComplexos) + "/>"}}), "<X/>");

  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(gerado, ""); }), curitiba::kEnvioSincronoIndisponivel);
  // Switched on only to provoke the refusal, then off again; left on, it would also stop the real
  // send below.
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_EQ(capturar([&] { proxy.Enviar(gerado, ""); }), issonline::kMensagemValidarEsquema);
  c.SetValidarEsquemaAntesEnvio(false);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string assinado = proxy.Assinar(gerado, "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  // Two InfRps and one LoteRps give three.
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";

  const std::string protocolo = proxy.Enviar(assinado, "");
  // Fatal on purpose: the steps below read the last recorded request and query by this protocol,
  // which mean nothing after a failed send.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  // The signatures are checked a second time on the body as received, so a change made while
  // wrapping the signed lot for sending would show here.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "enviado.xml", mensagem(r.corpo), {"InfRps", "LoteRps"}), "");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  // One pointer file for each of the lot's two RPS.
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  // The queries of the lot sent, each request as golden.
  valores["PROTOCOLO"] = protocolo;
  const std::vector<std::pair<const char*, std::function<std::string()>>> consultas = {
      {"consultar-lote", [&] { return proxy.ConsultarLote(protocolo, "Cabecalho=true"); }},
      {"consultar-nfse-por-rps", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"consultar-nfse", [&] { return proxy.ConsultarNota("1", ""); }},
  };
  // Here executar is the table's function and hides the fixture's command runner of the same name.
  // The request is read right after its own call, since back() gives only the latest.
  for (const auto& [nome, executar] : consultas) {
    SCOPED_TRACE(nome);
    const std::string resposta = executar();
    EXPECT_NE(resposta.find("Numero>"), std::string::npos) << resposta;
    golden(std::string("requisicoes/") + nome + ".xml", requisicoes().back().corpo);
  }
  EXPECT_NE(proxy.ConsultarLote(protocolo, "Cabecalho=true").find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"),
            std::string::npos);

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // Replaces the shared check for a SOAP failure: this send must return a result starting with
  // "-1;".
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeGovBR, InHomologationEveryProxyOperationNeedsTheCitysEndpoint) {
  const fs::path semServidor = home / "semNFSe.ini";
  // The city's section exists but holds only an unrelated key, so it is the endpoint that is
  // missing, not the city.
  nfsetest::gravar(semServidor, "[TESTEGOVBR]\nOutro=https://127.0.0.1:1/\n");
  const std::string servidores = c.GetArquivoServidoresHom();
  c.SetArquivoServidoresHom(semServidor.string());
  const std::vector<std::pair<const char*, std::function<void()>>> operacoes = {
      {"envio", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }},
      {"consulta de lote", [&] { proxy.ConsultarLote("12", ""); }},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"cancelamento", [&] { proxy.CancelarNota("1", ""); }},
  };
  for (const auto& [caso, executar] : operacoes) {
    SCOPED_TRACE(caso);
    EXPECT_EQ(capturar(executar), kSemHomologacao);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";

  // Production asks for no homologation endpoint; with it named, homologation goes on too.
  c.SetAmbiente(akProducao);
  // The servers file still lacks the endpoint at this point, which shows that production does not
  // depend on it.
  EXPECT_EQ(capturar([&] { proxy.ConsultarLote("12", ""); }), "");
  c.SetAmbiente(akHomologacao);
  c.SetArquivoServidoresHom(servidores);
  EXPECT_EQ(capturar([&] { proxy.ConsultarLote("12", ""); }), "");
  // One request from production and one from homologation; the five refused operations added none.
  EXPECT_EQ(requisicoes().size(), 2u);
}

TEST_F(NFSeGovBR, TheCancellationTakesTheCitysCodeForZero) {
  struct Caso {
    const char* cidade;
    const char* extras;
    const char* codigo;
  } casos[] = {
      {"TESTEGOVBR", "", "C9"},
      {"TESTEGOVBR", "CodigoCancelamento=0", "C9"},
      {"TESTEGOVBR", "CodigoCancelamento=2", "2"},
      {"TESTEGOVBRSEMCODIGO", "", "1"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(std::string(k.cidade) + " " + k.extras);
    c.SetCidade(k.cidade);
    // The settings are loaded again after each change of city, so that the code expected is the
    // new city's.
    c.CarregarConfiguracoesCidade();
    proxy.CancelarNota("77_qualquer", k.extras);
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "CancelarNfseEnvio");
    const std::string m = mensagem(r.corpo);
    EXPECT_NE(m.find(std::string("<CodigoCancelamento>") + k.codigo + "</CodigoCancelamento>"), std::string::npos) << m;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", m, {"InfPedidoCancelamento"}), "");
    EXPECT_EQ(r.resposta.find("faultstring"), std::string::npos) << r.resposta;
  }
  // The loop ends on the city without a code, so the first city is restored before the golden
  // comparison.
  c.SetCidade("TESTEGOVBR");
  c.CarregarConfiguracoesCidade();
  proxy.CancelarNota("77_qualquer", "");
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);

  // Given directly, an empty code stays empty, and the command keeps the "0" it was given.
  const std::string vazio =
      montar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", ""}});
  // The starting "?" separates an element found empty, which overwrites it with "", from a value
  // that was never written.
  std::string codigo = "?";
  EXPECT_TRUE(fb::engine::LerValorXPath(vazio, "//*[local-name()=\"CodigoCancelamento\"]", codigo)) << vazio;
  EXPECT_EQ(codigo, "") << vazio;
  EXPECT_NE(montar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "0"}}).find("<CodigoCancelamento>C9<"),
            std::string::npos);
  // The swap to C9 shows in the built message only; the command's parameter is left untouched.
  EXPECT_EQ(c.ObterComando("CancelarNFSe")->Parametros().GetValue("CodigoCancelamento"), "0");
}

TEST_F(NFSeGovBR, TheLotQueryHeaderTellsAnEmptyListaNfseAndTheSituationComesOutOfItsCData) {
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"lista-vazia.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lista-sem-numero.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    // The scenario changes the reply of the lot query service alone, and each pass replaces it
    // with the next canned file.
    cenario(std::string("[servico:ConsultarLoteRpsEnvio]\nmensagem=GOVBR/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
  }

  cenario("[padrao]\nresposta=cdata\n");
  const std::string situacao = executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "123456"}});
  // Starting directly with the reply's element shows that the CDATA wrapper was taken off.
  EXPECT_TRUE(fb::startsWith(fb::trim(situacao), "<ConsultarSituacaoLoteRpsResposta")) << situacao;

  // The robot's converter reads an empty ListaNfse as a lot not processed yet.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEGOVBR");
  // The same canned reply that the header above reports as ListaErros with situation 2 gives
  // status 1 here, so the two readings must not be merged. A reply with a note gives 0.
  EXPECT_EQ(t.ConverterConsultaLote(retorno("lista-vazia.xml"))->Status(), 1);
  EXPECT_EQ(t.ConverterConsultaLote(retorno("nota.xml"))->Status(), 0);
}

TEST_F(NFSeGovBR, ThePrintRegisterHoldsNoEscapedCarriageReturn) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", retorno("nota.xml")}, {"RpsLogEnvio", ""}});
  EXPECT_EQ(registro.find("&amp;#xD;"), std::string::npos) << registro;
  // This wider search also catches a reference escaped once, "&#xD;", which the search above would
  // miss.
  EXPECT_EQ(registro.find("#xD;"), std::string::npos) << registro;
  // The three pieces of text run together, so the carriage returns are dropped with no space put
  // in their place.
  EXPECT_NE(registro.find("Linha umLinha doisfim"), std::string::npos) << registro;
}

}  // namespace nfsegovbr
