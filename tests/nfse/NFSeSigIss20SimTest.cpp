// The "SigIss20" collection against the stand-in (tests/nfse/provedores/SigIss20/), by its
// differences from DEISS: the synchronous service and action, what it refuses, the cancellation
// code and municipality, the print register that ignores the RPS type, the print link and the
// batch delimitation of its TX2 generation.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkSigIss20Collection.h"
#include "tests/nfse/NFSeDEISSFamiliaTeste.h"

using namespace fb::nfse;

namespace {

class NFSeSigIss20Sim : public nfsedeiss::FamiliaSim {
 protected:
  // Hides the base's two-argument iniciar, so the call inside has to be qualified: an unqualified
  // name would find this one, which takes no arguments.
  void iniciar() { FamiliaSim::iniciar("SigIss20", "TESTESIGISS20"); }
};

TEST_F(NFSeSigIss20Sim, SendsSynchronouslyCancelsAndPrintsWhateverTheRpsType) {
  iniciar();
  const std::string emitida = emitir("Cabecalho=true");
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  // Taken before the RPS query and the cancellation, since back() gives whichever request came
  // last.
  const auto envio = requisicoes().back();
  EXPECT_TRUE(fb::endsWith(envio.caminho, "/EnviarLoteRpsSincronoRequest")) << envio.caminho;
  // The city's SoapURI (Mogi Mirim's) followed by the operation, as its service description publishes.
  EXPECT_EQ(envio.acao, "http://tempuri.org/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  // Read while the issue is still the latest send; the register looks up its RPS in this text.
  const std::string logEnvio = fb::readFile(c.GetUltimoLogEnvio());
  EXPECT_NE(proxy.ConsultarNFSePorRPS("3", "A1", "1", "").find("InfNfse"), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The RPS of the note found by CNPJ, number and series though the note names another type; a
  // value holding a quote selects none.
  const std::string outroTipo = fb::replaceAll(emitida, "<Tipo>1</Tipo>", "<Tipo>2</Tipo>");
  // Proves the replacement found its text; otherwise the register would be tested with an
  // unchanged type.
  ASSERT_NE(outroTipo, emitida);
  // (The note holds one declaration itself; the RPS found adds the second.)
  const std::string reg = registro(outroTipo, logEnvio);
  EXPECT_EQ(fb::engine::CountOccurrences("<InfDeclaracaoPrestacaoServico", reg), 2) << reg;
  // Spliced raw into a quoted comparison, this series would read "A1" or "1"="1" and match any
  // RPS. One declaration, the note's own, shows that nothing was added.
  const std::string aspas = registro(fb::replaceAll(emitida, "<Serie>A1</Serie>", "<Serie>A1\" or \"1\"=\"1</Serie>"), logEnvio);
  EXPECT_EQ(fb::engine::CountOccurrences("<InfDeclaracaoPrestacaoServico", aspas), 1) << aspas;

  // The cancellation: "0" goes as "1", the municipality never from the Extras.
  const std::string numero = valor(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  // The code carries blanks, so it must be trimmed before it is compared with "0". The Extras name
  // 3550308, yet the request must hold 9999934.
  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", " 0 "}, {"Extras", "CodigoMunicipio=3550308"}});
  const std::string pedido = mensagemRecebida();
  EXPECT_EQ(valor(pedido, "//*[local-name()=\"CodigoCancelamento\"]"), "1");
  EXPECT_EQ(valor(pedido, "//*[local-name()=\"CodigoMunicipio\"]"), "9999934");
  EXPECT_EQ(erroEsquema(pedido), "");
  EXPECT_EQ(assinaturasValidas(pedido, {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Signed once, outside the lambda, so every scenario sends the same message.
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
}

TEST_F(NFSeSigIss20Sim, RefusesBeforeSendingAnything) {
  iniciar();
  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { executar("ConsultarNFSe", {{"NumeroNFSe", "1"}}); }),
            naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarNota("1", ""); }), naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("1", ""); }), naoSuportada);
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Assíncrono de NFS-e não disponível para este padrão.");
  // Kept to show that a refused generation leaves the mapping file name as it was.
  const std::string mapping = c.GetMappingFileName();
  // An absent EnvioSincrono and an explicit "false" are refused alike.
  for (const char* extras : {"", "EnvioSincrono=false"}) {
    EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.GerarXMLPorTX2(tx2("um-rps"), extras); }),
              "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
  }
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  // Covers all the refusals above, as the requests are not cleared between them.
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeSigIss20Sim, GivesTheLinkPlainAndDelimitsTheBatch) {
  iniciar();
  struct Caso {
    const char* caso;
    std::string xml, link;
  };
  // In the CDATA case the link is unescaped twice: "&amp;amp;" becomes "&amp;", then "&". The
  // other case leaves <x> open, so the link has to be found without parsing the text as XML.
  for (const Caso& k : std::vector<Caso>{
           {"CDATA com o & escapado duas vezes",
            "<R><![CDATA[<Nota><LinkNota>https://nfse.example/n?a=1&amp;amp;b=2</LinkNota></Nota>]]></R>",
            "https://nfse.example/n?a=1&b=2"},
           {"texto que não é XML", "Nota: <LinkNota>https://nfse.example/n?a=1&amp;b=2</LinkNota> <x>",
            "https://nfse.example/n?a=1&b=2"},
       }) {
    SCOPED_TRACE(k.caso);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), k.link);
  }
  // A well-formed document with no link raises an error instead of giving an empty link.
  EXPECT_EQ(recusa<EqbkNFSeCheckParams>([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<R/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  EXPECT_TRUE(requisicoes().empty());

  auto* tx2Proxy = dynamic_cast<sigiss20::TqbkGerarXMLPorTX2_ProxyNFSeSigIss20*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2Proxy, nullptr);
  const std::string rps = "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps/></Rps></InfDeclaracaoPrestacaoServico></Rps>";
  const std::string lote = "<L><ListaRps>" + rps + rps + rps + "</ListaRps></L>";
  tx2Proxy->Parametros().SetValue("Extras", "Delimitador=|");
  const std::string delimitado = tx2Proxy->RealizarDelimitacaoLoteRps(lote);
  // Three RPS give four delimiters: one before the first, two between neighbours, one after the
  // last. Each RPS nests another <Rps>, which must not be delimited, or the count would be higher.
  EXPECT_EQ(std::count(delimitado.begin(), delimitado.end(), '|'), 4) << delimitado;
  EXPECT_NE(delimitado.find("<ListaRps>|<Rps>"), std::string::npos);
  EXPECT_NE(delimitado.find("</Rps>|</ListaRps>"), std::string::npos);
  // The parameter stays on the command between calls, so it is emptied here; without a delimiter
  // the lot comes back unchanged.
  tx2Proxy->Parametros().SetValue("Extras", "");
  EXPECT_EQ(tx2Proxy->RealizarDelimitacaoLoteRps(lote), lote);
}

}  // namespace
