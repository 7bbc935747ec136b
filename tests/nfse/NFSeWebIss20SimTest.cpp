// The "WebIss20" collection against the stand-in over TLS (tests/nfse/provedores/WebIss20/), and
// with it the shapes its family shares: the lot and the synchronous send signed and checked by
// the schema, every query and the cancellation as the city receives them, the lot-query summary,
// the synchronous result, and the builders' edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;

namespace {

class NFSeWebIss20Sim : public nfsewebiss20::FamiliaSim {
 protected:
  void iniciar(const std::string& cidade = "TESTEWEBISS20") { FamiliaSim::iniciar("WebIss20", cidade); }
};

TEST_F(NFSeWebIss20Sim, SendsALotAndQueriesAndCancelsAsTheCityReceivesThem) {
  iniciar();
  // Three signatures are expected: one for each of the two RPS and one for the lot.
  const std::string lote =
      gerarAssinado("dois-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_EQ(requisicoes().size(), 1u);
  ASSERT_FALSE(protocolo.empty());
  // Protocol and request are asserted, not merely expected, because the steps below query by this
  // protocol and read the last request.
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  valores["PROTOCOLO"] = protocolo;
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  EXPECT_EQ(ponteiros().size(), 2u);

  // The lot's notes: the 1.x summary, whatever the reply's Situacao says.
  const std::string lote4 = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  // rfind with position 0 tests for a prefix, so the header must open the result, with its fields
  // in this order.
  EXPECT_EQ(lote4.rfind("<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>", 0), 0u)
      << lote4;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  // The number comes from the reply and feeds the query by number, the cancellation and the log
  // name check, so an empty one ends the test.
  const std::string numero = tag(lote4, "Numero");
  ASSERT_FALSE(numero.empty());

  struct Consulta {
    const char* golden;
    std::function<std::string()> executar;
    const char* acao;
  };
  // Order matters: the cancellation must stay last, because the checks after the loop read the
  // last message received and take it for the cancellation. An empty action skips the action check
  // for that row.
  const std::vector<Consulta> consultas = {
      {"requisicoes/consultar_nfse.xml",
       [&] {
         // The query by number goes out as a range query, hence the service named in the scenario.
         // It is cleared before returning so that the following rows get the default replies.
         cenario("[servico:ConsultarNfseFaixaEnvio]\nmensagem=WebIss20/faixa.xml\n");
         const std::string r = proxy.ConsultarNota(numero, "");
         cenario("");
         return r;
       },
       ""},
      {"requisicoes/consultar_nfse_rps.xml",
       [&] { return executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}); }, ""},
      {"requisicoes/consultar_servico_prestado.xml",
       [&] {
         return executar("ConsultarNFSeServicoPrestado", {{"DataInicial", "2024-01-01"},
                                                          {"DataFinal", "2024-01-31"},
                                                          {"TomadorCPFCNPJ", "98.765.432/0001-98"},
                                                          {"TomadorIM", "777"},
                                                          {"Pagina", "1"}});
       },
       "http://nfse.abrasf.org.br/ConsultarNfseServicoPrestado"},
      {"requisicoes/cancelar_nfse.xml",
       [&] { return executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", "0"}}); }, ""},
  };
  for (const auto& k : consultas) {
    SCOPED_TRACE(k.golden);
    const std::string resposta = k.executar();
    EXPECT_NE(resposta.find("Numero"), std::string::npos) << resposta;
    EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
    if (*k.acao) {
      EXPECT_EQ(requisicoes().back().acao, k.acao);
    }
    golden(k.golden, requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  }
  const std::string pedido = mensagemRecebida();
  // The cancellation was asked with code 0, and the message must carry 2 in its place.
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  std::size_t quantas = 0;
  // The signature is checked on the text taken out of the CDATA, the form in which the city reads
  // it.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  // The logs are named by the message's values, not the header's.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_" + numero + "_"), std::string::npos) << c.GetUltimoLogEnvio();
}

TEST_F(NFSeWebIss20Sim, SendsOneRpsSynchronouslyAndTellsSuccessByTheIssuedNote) {
  iniciar();
  // The synchronous message is checked for the signature of its single RPS; the same sample sent
  // as a lot further down needs two, the RPS and the lot.
  const std::string rps = gerarAssinado("um-rps", "EnvioSincrono=true", {"InfDeclaracaoPrestacaoServico"}, 1);
  const std::string emitida = proxy.EnviarSincrono(rps, "Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // The flag must be back to "false" after the send, since it selects the service and would
  // otherwise turn the next ordinary lot into a synchronous one. It is checked again after a
  // failed send and after the standard scenarios.
  EXPECT_EQ(envioSincrono(), "false");

  // An issued note wins over the errors listed beside it; errors alone give the reply log.
  cenario("[padrao]\nmensagem=WebIss20/sincrono-nota-e-erro.xml\n");
  const std::string comNota = proxy.EnviarSincrono(rps, "Cabecalho=true");
  EXPECT_EQ(comNota.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << comNota;
  cenario("[padrao]\nmensagem=WebIss20/sincrono-erro.xml\n");
  const std::string falhou = proxy.EnviarSincrono(rps, "Cabecalho=true");
  // With errors and no note, even a request for the header gives the plain failure form: "-1;" and
  // the path of the reply log.
  EXPECT_EQ(falhou, "-1;" + c.GetUltimoLogResposta());
  EXPECT_EQ(envioSincrono(), "false");
  cenario("");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(rps, ""); }, o);
  EXPECT_EQ(envioSincrono(), "false");
  // The lot send answers a fault as a send without protocol: "-1;" and the reply log.
  const std::string lote = gerarAssinado("um-rps", "", {"InfDeclaracaoPrestacaoServico", "LoteRps"}, 2);
  // Added to the options only now, so the synchronous run above faced the standard check for a
  // fault and only the lot send gets this one.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
    EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("</faultstring>"), std::string::npos);
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

// The lot-query summary: the family's rule on the treated reply, never the reply's Situacao.
TEST_F(NFSeWebIss20Sim, SummarisesTheLotQueryByTheFamilyRule) {
  iniciar();
  struct Caso {
    const char* retorno;
    const char* tipo;
    const char* situacao;
  };
  // Error replies are not all alike: two of them give situation 2 and lote-e10.xml gives 3, all
  // under ListaErros. A reply with neither notes nor errors gives "undefined" and 1.
  const std::vector<Caso> casos = {{"lote-notas.xml", "LoteNotas", "4"},
                                   {"lote-e178.xml", "ListaErros", "2"},
                                   {"lote-servidor.xml", "ListaErros", "2"},
                                   {"lote-e10.xml", "ListaErros", "3"},
                                   {"lote-vazio.xml", "undefined", "1"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[padrao]\nmensagem=WebIss20/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123", "Cabecalho=true");
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header><TipoRetorno>") + k.tipo + "</TipoRetorno><SituacaoLote>" +
                          k.situacao + "</SituacaoLote>",
                      0),
              0u)
        << r;
  }
  // Without "Cabecalho": the reply without envelope and escaping, no summary.
  cenario("[padrao]\nmensagem=WebIss20/lote-e178.xml\n");
  // The same reply that was summarised as ListaErros above now comes back starting at its own root
  // element.
  const std::string semCabecalho = proxy.ConsultarLote("123", "");
  EXPECT_EQ(semCabecalho.rfind("<ConsultarLoteRpsResposta", 0), 0u) << semCabecalho;
}

// The builders' and the small commands' edge cases, one row each.
TEST_F(NFSeWebIss20Sim, BuildsEachRequestFromTheValuesGiven) {
  iniciar();
  // The cast checks that the collection registered this class and gives access to the builder, so
  // requests can be examined without being sent.
  auto* consulta = dynamic_cast<webiss20::TqbkConsultarNFSePorRpsWebIss20*>(c.ObterComando("ConsultarNFSePorRPS"));
  ASSERT_NE(consulta, nullptr);
  auto requisicaoRps = [&] {
    consulta->Parametros().SetValue("NumeroRPS", "7");
    return consulta->MontarXMLEnvio(&c);
  };
  // Lengths 11, 13 and 15 all give Cpf: only a document of exactly 14 digits, as in the check
  // after the loop, is written as Cnpj.
  for (const std::string documento : {"12345678909", "1234567890123", "123456789012345"}) {
    SCOPED_TRACE(documento);
    c.SetCNPJ(documento);
    const std::string r = requisicaoRps();
    EXPECT_NE(r.find("<CpfCnpj><Cpf>" + documento + "</Cpf></CpfCnpj>"), std::string::npos) << r;
  }
  c.SetCNPJ(testpki::kCnpjEmpresa);
  EXPECT_NE(requisicaoRps().find("<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"), std::string::npos);
  // The identifier comes from the message, not the header's CDATA; a request without one has none.
  EXPECT_EQ(consulta->ObterIdentificadorEnvio(requisicaoRps()), "7--");
  EXPECT_EQ(consulta->ObterIdentificadorEnvio("<Envelope><Body><Numero>7</Numero></Body></Envelope>"), "");

  auto* envio = dynamic_cast<webiss20::TqbkEnviarLoteRPSWebIss20*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  // Capitals are accepted in the flag.
  envio->Parametros().SetValue("EnvioSincrono", "TRUE");
  EXPECT_EQ(envio->RetornaNomeServico(), "RecepcionarLoteRpsSincrono");
  envio->Parametros().SetValue("EnvioSincrono", "false");
  EXPECT_NE(envio->RetornaNomeServico(), "RecepcionarLoteRpsSincrono");
  // The flag is "false" here, yet the action name stays the synchronous one: only the service name
  // follows the flag.
  EXPECT_EQ(envio->RetornaSoapActionName(), "RecepcionarLoteRpsSincrono");

  // The delimiter: none leaves the text byte for byte; one RPS gets the first and the last mark.
  const std::string umRps = "<L><ListaRps><Rps><A/></Rps></ListaRps></L>";
  EXPECT_EQ(webiss20::DelimitarListaRps(umRps, ""), umRps);
  // One mark goes before each RPS and one after the last, so n RPS give n + 1 marks: 2 for one, 3
  // for two.
  EXPECT_EQ(webiss20::DelimitarListaRps(umRps, "#"), "<L><ListaRps>#<Rps><A/></Rps>#</ListaRps></L>");
  EXPECT_EQ(webiss20::DelimitarListaRps("<ListaRps><Rps/></Rps><Rps/></Rps></ListaRps>", "|"),
            "<ListaRps>|<Rps/></Rps>|<Rps/></Rps>|</ListaRps>");
  // Tag names are matched with their case, so a list in lower case comes back unmarked.
  EXPECT_EQ(webiss20::DelimitarListaRps("<listarps><rps></rps></listarps>", "|"), "<listarps><rps></rps></listarps>");
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "Delimitador=@@");
  // The generated sample has two RPS, hence three marks, this time requested through the Extras.
  EXPECT_EQ(fb::engine::CountOccurrences("@@", gerado), 3) << gerado;

  // The line-break marker by city.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
  cidade("Niteroi");
  // The marker is four characters, a backslash and s, then a backslash and n; it holds no real
  // line break.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
  auto* quebra = dynamic_cast<TqbkRetornaStringQuebraDeLinhaAbrasf*>(c.ObterComando("RetornaStringQuebraDeLinha"));
  ASSERT_NE(quebra, nullptr);
  // The city is set without loading its settings: the default is worked out from the name alone,
  // whatever its case.
  c.SetCidade("NITEROI");
  EXPECT_EQ(quebra->RetornaQuebraDeLinhaPadrao(), "\\s\\n");
  // Returns to the test city, because the query built below depends on the loaded settings.
  cidade("TESTEWEBISS20");

  // The services-rendered query of a company without CNPJ: the taker in both places.
  c.SetCNPJ("");
  auto* prestado = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("ConsultarNFSeServicoPrestado"));
  ASSERT_NE(prestado, nullptr);
  prestado->Parametros().SetValue("TomadorCPFCNPJ", "123.456.789-09");
  prestado->Parametros().SetValue("TomadorIM", "");
  const std::string semCnpj = prestado->MontarXMLEnvio(&c);
  // The taker's document, stripped of its punctuation, stands in for the missing provider's. The
  // empty TomadorIM adds no element: Tomador closes right after CpfCnpj.
  EXPECT_NE(semCnpj.find("<Prestador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></Prestador>"), std::string::npos)
      << semCnpj;
  EXPECT_NE(semCnpj.find("<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></Tomador>"), std::string::npos);
}

}  // namespace
