// The São Paulo service-taker notes: the fixed-width texts an NFTS and its cancellation are signed
// from, and their signatures (the text itself is never sent as the signature).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSaoPauloTSCollection.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeSaoPauloTeste.h"

using namespace fb::nfse;

namespace {

using nfsesaopaulo::Parametros;
using NFSeSaoPauloTSTextos = nfsesaopaulo::Textos;

TEST_F(NFSeSaoPauloTSTextos, TheNftsAndCancellationTextsAreSigned) {
  // Registration 123, series A, number 45, 5 March 2024, T, N, ISS retained, 1.500,00 of services,
  // no deductions, service 1234, a CPF taker.
  const Parametros nfts = {{"InscricaoPrestador", "123"},  {"SerieRPS", "A"},         {"NumeroRPS", "45"},
                           {"DataEmissao", "2024-03-05"},  {"TributacaoRPS", "T"},     {"StatusRPS", "N"},
                           {"ISSRetido", "true"},          {"ValorServicos", "1.500,00"}, {"ValorDeducoes", ""},
                           {"CodigoServico", "1234"},      {"CPFCNPJTomador", "12345678909"}};
  // The layout has the widths of the RPS text: 8, 5, 12, 8, three flags, 15, 15, 5, 1 and 14, in
  // all 86. "1.500,00" becomes 000000000150000, the empty deductions 15 zeros, service 1234
  // becomes 01234, and the CPF taker "1" with 00012345678909.
  const std::string esperado =
      "00000123A    00000000004520240305TNS000000000150000000000000000000012341000" "12345678909";
  ASSERT_EQ(esperado.size(), 86u);
  auto cmd = comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(nfts);
  EXPECT_EQ(cmd->MontarTextoAssinatura(), esperado);
  cmd->InternalExecute(&c);
  EXPECT_NE(cmd->GetResponse(), esperado) << "the text is signed, not sent as it is";
  EXPECT_EQ(verificar(esperado, cmd->GetResponse()), "");

  // The series keeps its case; a value outside its set is refused.
  Parametros minuscula = nfts;
  // Appended after the original entry, the second SerieRPS wins. The series fills the 5 characters
  // from position 8, after the registration, and "a" stays small here, while the RPS text of the
  // other collection turns it into "A".
  minuscula.push_back({"SerieRPS", "a"});
  EXPECT_EQ(comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(minuscula)->MontarTextoAssinatura().substr(8, 5),
            "a    ");
  Parametros recusado = nfts;
  // ISSRetido takes "true" but not "sim", so the failure comes while the text is built and nothing
  // is signed.
  recusado.push_back({"ISSRetido", "sim"});
  auto ruim = comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(recusado);
  EXPECT_EQ(capturar([&] { ruim->MontarTextoAssinatura(); }), "Valor inválido para o parâmetro ISSRetido");

  // The cancellation is signed from the taker's registration and the number of the NFTS: 7654321
  // filled to 8 digits and 99 filled to 12.
  auto cancelamento = comando<saopaulots::TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS>(
      {{"InscricaoTomador", "7654321"}, {"NumeroNFTS", "99"}});
  EXPECT_EQ(cancelamento->MontarTextoAssinatura(), "07654321000000000099");
  cancelamento->InternalExecute(&c);
  EXPECT_EQ(verificar("07654321000000000099", cancelamento->GetResponse()), "");
}


// ---- the collection against the stand-in ----------------------------------------------------------------

namespace fs = std::filesystem;
namespace nb = nfsebase;
const char* const kPastaTS = "SaoPauloTS";
// The test cities' NamespaceNFTS, the one the stand-in's schema of the NFTS messages declares.
const char* const kNamespaceCidade = "http://nfts.saopaulo.test/mensagens";

// Gives the namespace the parser resolves for the root, which holds whether it was declared with
// or without a prefix.
std::string namespaceRaiz(const std::string& aXml) { return fb::xml::Document::parse(aXml).root().namespaceUri(); }
using nfsesaopaulo::kVariaveis;
using nfsesaopaulo::Pedido;
using nfsesaopaulo::UmaLinha;
using nfsesaopaulo::ValorEm;

class NFSeSaoPauloTS : public nfseprovedor::ProvedorSim {
 protected:
  // The registration is set with 7 digits on purpose of the checks below: the signed texts and the
  // pointer names must show it filled to 8, as 04546565. The city's settings are read last, and
  // again by the tests that change the city.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPastaTS}, "TESTESAOPAULOTS");
    c.SetAmbiente(akProducao);
    c.SetInscricaoMunicipal("4546565");
    c.SetRemoverAcentos(false);
    c.CarregarConfiguracoesCidade();
  }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=SaoPauloTS/" + arquivo + "\n");
  }
  std::string gerado() { return proxy.GerarXMLPorTX2(nb::Fixture(kPastaTS, "tx2/dois-nfts.tx2"), ""); }
};

TEST_F(NFSeSaoPauloTS, TheNftsLotCarriesEachTextSignatureIsSignedWholeAndSent) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta(kPastaTS)), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string lote = gerado();
  EXPECT_NE(lote.find("<Assinatura>" + std::string(40, '0') + "</Assinatura>"), std::string::npos) << lote;
  // Every element of the lot in the city's namespace, declared once, on the root.
  EXPECT_EQ(namespaceRaiz(lote), kNamespaceCidade);
  // The root alone would not show what its children are in, so the last one is checked as well: it
  // has to inherit the namespace.
  EXPECT_EQ(fb::xml::Document::parse(lote).root().childElements().back().namespaceUri(), kNamespaceCidade);
  EXPECT_EQ(lote.find("xmlns="), lote.find("xmlns=\"" + std::string(kNamespaceCidade) + "\"")) << lote;
  // No second declaration may follow the first. This is checked before signing, because an XML
  // signature brings a declaration of its own.
  EXPECT_EQ(lote.find("xmlns=", lote.find("xmlns=") + 1), std::string::npos) << lote;
  const std::string assinado = proxy.Assinar(lote, "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << "the lot whole";
  // Each NFTS's text: its own fields (the series in its case) and the lot's sender as the taker.
  fb::engine::TqbkXPath doc;
  doc.LoadXML(assinado);
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"NFTS\"]/*[local-name()=\"Assinatura\"]"));
  // The first text reads: registration 04546565, series "a" in its own case, number 45, 15
  // December 2026, ISS retained, 1500.00, service 01234 and "2" with the sender's CNPJ
  // 11222333000181. The second NFTS differs in its number, its ISS flag and its value.
  const std::vector<std::string> textos = {
      "04546565a    00000000004520261215TNS00000000015000000000000000000001234211222333000181",
      "04546565a    00000000004620261215TNN00000000002000000000000000000001234211222333000181"};
  ASSERT_EQ(doc.GetNodeList().size(), textos.size());
  for (std::size_t i = 0; i < textos.size(); ++i)
    EXPECT_EQ(nfsesaopaulo::VerificarTexto(tmp.path(), textos[i], doc.GetNodeList()[i].text()), "") << i;

  responder("PedidoEnvioLoteNFTS", "lote-aceito.xml");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "27");
  authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "PedidoEnvioLoteNFTS");
  EXPECT_EQ(r.acao, "envioLoteRPS");
  EXPECT_EQ(nb::Normalizar(Pedido(r.corpo)), nb::Normalizar(assinado));
  golden("requisicoes/envio-lote.xml", r.corpo, kVariaveis);
  // The name is made of the registration in 8 digits, the document number, the series in its own
  // case and "01". Two NFTS in the accepted lot give two files.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"04546565_45_a_01.txt", "04546565_46_a_01.txt"}));

  // Homologation: the test service; an Alerta 224 in production: "-1;" and the reply log.
  c.SetAmbiente(akHomologacao);
  // The reply scripted above is still in force, so the answer is again 27; only the action and the
  // element around the lot change with the environment.
  EXPECT_EQ(proxy.Enviar(assinado, ""), "27");
  r = requisicoes().back();
  EXPECT_EQ(r.acao, "testeenvio");
  EXPECT_NE(r.corpo.find("<TesteEnvioLoteRPSRequest"), std::string::npos) << r.corpo;
  c.SetAmbiente(akProducao);
  responder("PedidoEnvioLoteNFTS", "lote-alerta-224.xml");
  const std::string alerta = proxy.Enviar(assinado, "");
  EXPECT_EQ(alerta, "-1;" + c.GetUltimoLogResposta());
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");

  // The stand-in takes the city's namespace only: a lot in another one fails its schema.
  const std::size_t antes = requisicoes().size();
  responder("PedidoEnvioLoteNFTS", "lote-aceito.xml");
  // The namespace is exchanged before signing, so that the signature holds and the schema is the
  // only thing left to refuse. Changing the signed lot would break the signature too and blur the
  // cause.
  const std::string outro = proxy.Assinar(fb::replaceAll(lote, kNamespaceCidade, "http://outro.test/nfts"), "");
  EXPECT_TRUE(fb::startsWith(proxy.Enviar(outro, ""), "-1")) << "refused";
  ASSERT_EQ(requisicoes().size(), antes + 1);
  EXPECT_THAT(CodigosDeRetorno(requisicoes().back().resposta), testing::Contains("S01"))
      << requisicoes().back().resposta;
}

TEST_F(NFSeSaoPauloTS, EachRequestIsSignedWholeOnItsPathAndRefusedInHomologation) {
  const std::string servico = "http://nfe.saopaulo.example";  // the test city's HostServicoNFTS
  struct Caso {
    const char* nome;
    const char* raiz;
    std::string acao;
    std::function<void()> executar;
  };
  // For these requests the action is a full address, made of the city's host and a path for each
  // operation. The cancellation has to stay last, because the checks after the loop take it as the
  // latest request.
  const std::vector<Caso> casos = {
      {"consulta-nfts", "PedidoConsultaNFTS", servico + "/nfts/ws/ConsultaNFTS",
       [&] { proxy.ConsultarNota("900", "CodigoVerificacao=AS56DF78"); }},
      {"consulta-lote", "PedidoConsultaLoteNFTS", servico + "/nfts/ws/ConsultaLoteNFTS",
       [&] { proxy.ConsultarLote("27", ""); }},
      {"cancelamento", "PedidoCancelamentoNFTS", servico + "/nfts/ws/CancelaNFTS",
       [&] { proxy.CancelarNota("900_x", "CodigoVerificacao=AS56DF78"); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    responder(k.raiz, "consulta-notas.xml");
    k.executar();
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, k.raiz);
    EXPECT_EQ(r.acao, k.acao);
    EXPECT_EQ(namespaceRaiz(Pedido(r.corpo)), kNamespaceCidade);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", Pedido(r.corpo), {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u);
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo, kVariaveis);
  }
  const std::string cancelamento = Pedido(requisicoes().back().corpo);
  EXPECT_EQ(ValorEm(cancelamento, "CodigoVerificacao"), "AS56DF78");
  // The signed text is the registration 04546565 and note 900 in 12 digits. The "_x" after the
  // number is not part of it.
  EXPECT_EQ(nfsesaopaulo::VerificarTexto(tmp.path(), "04546565000000000900",
                                         ValorEm(cancelamento, "AssinaturaCancelamento")),
            "");

  // The count is taken after the three valid requests and compared at the end, so it covers all
  // the refusals in between.
  const std::size_t enviadas = requisicoes().size();
  // The verification code is needed to query an NFTS and can come only in the extra parameters, so
  // without it the query stops before a message is sent.
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("900", ""); }), "Parâmetro Extra \"CodigoVerificacao\" não possui valor");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNFSePorRPS("45", "a", "01", ""); }),
            "Essa operação não é suportada para esta cidade.");
  c.SetAmbiente(akHomologacao);
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.executar), "Esta operação não está mais disponível para o ambiente de homologação.");
  }
  // A city that names no host of the NFTS service has no address to call these actions on.
  c.SetAmbiente(akProducao);
  c.SetCidade("TESTESAOPAULOTSSEMHOST");
  c.CarregarConfiguracoesCidade();
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.executar), saopaulots::kMensagemHostServicoNFTS);
  }
  EXPECT_EQ(requisicoes().size(), enviadas) << "nothing sent";
}

TEST_F(NFSeSaoPauloTS, ACityWithoutTheMessagesNamespaceIsRefusedBeforeAnythingIsMadeOrSent) {
  // The lot has to be made and signed while the complete city is set, because without the
  // namespace even the TX2 conversion is refused. The later send then fails for its city and not
  // for its lot.
  const std::string assinado = proxy.Assinar(gerado(), "");
  const std::size_t enviadas = requisicoes().size();
  c.SetCidade("TESTESAOPAULOTSSEMNAMESPACE");
  c.CarregarConfiguracoesCidade();
  const std::vector<std::pair<const char*, std::function<void()>>> casos = {
      {"GerarXMLPorTX2", [&] { gerado(); }},
      {"Enviar", [&] { proxy.Enviar(assinado, ""); }},
      {"ConsultarNota", [&] { proxy.ConsultarNota("900", "CodigoVerificacao=AS56DF78"); }},
      {"ConsultarLote", [&] { proxy.ConsultarLote("27", ""); }},
      {"CancelarNota", [&] { proxy.CancelarNota("900_x", "CodigoVerificacao=AS56DF78"); }},
  };
  for (const auto& [nome, executar] : casos) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(capturar(executar), saopaulots::kMensagemNamespaceNFTS);
  }
  EXPECT_EQ(requisicoes().size(), enviadas) << "nothing sent";
}

TEST_F(NFSeSaoPauloTS, TheLotSituationFollowsTheErrorCode) {
  // Both error lists give ListaErros but not the same situation: the reply with 1105 gives 1 and
  // the other error gives 3. Notes give 4. Callers must therefore not take ListaErros alone as a
  // failed lot.
  const struct {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"consulta-lote-1105.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
      {"consulta-lote-erro.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"consulta-notas.xml", "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    responder("PedidoConsultaLoteNFTS", k.retorno);
    const std::string r = proxy.ConsultarLote("27", "Cabecalho=true");
    EXPECT_NE(r.find("<ConsultarLote><Header>" + std::string(k.cabecalho)), std::string::npos) << r;
  }
  responder("PedidoCancelamentoNFTS", "cancelamento-sucesso.xml");
  // Several extra parameters go in one text, separated by ";". Here one is needed by the
  // cancellation and the other asks for the header.
  const std::string r = proxy.CancelarNota("900_x", "CodigoVerificacao=AS56DF78;Cabecalho=true");
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
}

TEST_F(NFSeSaoPauloTS, TheRegistersAndTheLink) {
  const std::string assinado = proxy.Assinar(gerado(), "");
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  const std::string rps = UmaLinha(registro->GerarRegisterXmlRps(&c, assinado));
  EXPECT_NE(rps.find("<Registro><Nota><Cabecalho"), std::string::npos) << rps;
  EXPECT_NE(rps.find("<NumeroDocumento>46</NumeroDocumento>"), std::string::npos) << rps;

  const std::string consulta = nb::Fixture(kPastaTS, "retornos/consulta-notas.xml");
  // Note 901 is NFTS 46's, note 900 NFTS 45's: each record the lot's own NFTS (it carries the
  // Assinatura), then the note.
  auto verificarNotas = [&](const std::string& registroNfse) {
    const std::string r = UmaLinha(registroNfse);
    const std::size_t fim = r.find("</Registro>");
    ASSERT_NE(fim, std::string::npos) << r;
    const std::vector<std::tuple<std::string, std::string, std::string>> registros = {
        {r.substr(0, fim), "46", "901"}, {r.substr(fim), "45", "900"}};
    for (const auto& [texto, documento, nota] : registros) {
      // This position parts the lot's own NFTS from the note of the reply. The signature and the
      // document number must come before it and the note's number after it; if the element is not
      // found, the last search finds nothing and fails.
      const std::size_t nfse = texto.find("<Nfse><Nota><NFTS>");
      EXPECT_LT(texto.find("<Assinatura>"), nfse) << texto;
      EXPECT_LT(texto.find("<NumeroDocumento>" + documento + "</NumeroDocumento>"), nfse) << texto;
      EXPECT_NE(texto.find("<NumeroNFTS>" + nota + "</NumeroNFTS>", nfse), std::string::npos) << texto;
    }
  };
  verificarNotas(registro->GerarRegisterXmlNFSe(&c, consulta, assinado));
  responder("PedidoEnvioLoteNFTS", "lote-aceito.xml");
  // The accepted send writes the pointer files, through which the next call, given an empty lot,
  // must find the same two NFTS.
  ASSERT_EQ(proxy.Enviar(assinado, ""), "27");
  verificarNotas(registro->GerarRegisterXmlNFSe(&c, consulta, ""));
  // A reply value holding a quote selects no NFTS: the note is printed without one.
  const std::string aspas =
      fb::replaceAll(consulta, "<NumeroDocumento>46</NumeroDocumento>", "<NumeroDocumento>46\" or \"1\"=\"1</NumeroDocumento>");
  const std::string semNfts = UmaLinha(registro->GerarRegisterXmlNFSe(&c, aspas, assinado));
  EXPECT_NE(semNfts.find("<Registro><Nfse><Nota>"), std::string::npos) << semNfts;

  // The reply has two notes and the link is made from the first, 901. The page is the one the RPS
  // collection uses, on the city's portal, not on the host of the NFTS service.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", consulta}}),
            std::string("https://nfe.saopaulo.example") + saopaulo::kPaginaImpressaoSaoPaulo +
                "?nf=901&inscricao=4546565&verificacao=QW12ER34&imprimir=1");
}


TEST_F(NFSeSaoPauloTS, TheUsualFailuresOfTheLotSend) {
  const std::string assinado = proxy.Assinar(gerado(), "");
  // The send runs under each of the common failures. For a SOAP fault and a reply that is no XML
  // this collection has its own expectation, an answer that begins with "-1" and no exception.
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); },
                 {.alias = "EnvioLoteRPS",
                  .substituidos = {{nfseprovedor::Cenario::FalhaSoap,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }},
                                   {nfseprovedor::Cenario::NaoXml,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }}}});
}

}  // namespace
