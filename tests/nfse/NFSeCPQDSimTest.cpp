// The "CPQD" and "COPLAN" collections against the stand-in (tests/nfse/provedores/CPQD/, COPLAN/):
// the lot signed RPS by RPS with the Ids "RPS_" and their numbers and checked by the 2.02 schema,
// the synchronous send, the queries and the cancellation as the city receives them (CPQD's with
// "xmlns:nfse=" in place of "xmlns:ws="), the CDATA markers taken out of the replies, the lot-query
// summary of each provider and the RPS-query proxy's escaped texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkCOPLANCollection.h"
#include "fiscal/nfse/providers/qbkCPQDCollection.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Prefix of the SOAPAction the synchronous send is checked against; the test appends "/" and the
// operation name.
const std::string kUriSoapCPQD = "http://nfse.abrasf.org.br";
// XML signature elements whose content follows from the signing key and the signed bytes. They are
// handed to the golden comparisons of both collections.
const std::vector<std::string> kValoresAssinadosCPQD = {"DigestValue", "SignatureValue", "X509Certificate"};

class FamiliaCPQD : public nfsewebiss20::FamiliaSim {
 protected:
  // Run it after the base SetUp, as both derived fixtures do. The collection's own folder stays
  // first in the list and CPQD goes in at index 1, so COPLAN gives COPLAN, CPQD, Desenvolve,
  // ABRASF22, while CPQD gives CPQD, Desenvolve, ABRASF22 with no repeated entry.
  void iniciarColecao(const std::string& colecao, const std::string& cidade) {
    // COPLAN's tests also read CPQD's canned replies; both read Desenvolve's three-RPS sample.
    std::vector<std::string> pastas = {colecao, "Desenvolve", "ABRASF22"};
    if (colecao != "CPQD") pastas.insert(pastas.begin() + 1, "CPQD");
    iniciarProvedor(pastas, cidade);
    c.CarregarConfiguracoesCidade();
  }
  static std::string tx2Tres() { return (nfsebase::Pasta("Desenvolve") / "tx2" / "tres-rps.tx2").string(); }
  // The lot of RPS 7, 8 and 9, signed; every signature verified.
  std::string loteAssinado() {
    const std::string lote = proxy.GerarXMLPorTX2(tx2Tres(), "");
    const std::string assinado = executar("AssinarXML_ViaProxy", {{"XML", lote}});
    std::size_t quantas = 0;
    // An empty result means no signature failed. That alone would not show that anything was
    // signed, so the number of signatures found is taken as well.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado,
                                           {"InfDeclaracaoPrestacaoServico", "LoteRps"}, &quantas),
              "");
    // One signature for each of the three RPS and one for the lot: 3 + 1 = 4.
    EXPECT_EQ(quantas, 4u);
    return assinado;
  }
  // Matches by local name, so neither a prefix nor a default namespace matters. An RPS without an
  // Id adds an empty string instead of being skipped, so the comparison with the expected list
  // fails; a text with no RPS gives an empty list.
  std::vector<std::string> idsRps(const std::string& xml) {
    std::vector<std::string> r;
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    if (doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"))
      for (const fb::xml::Node& no : doc.GetNodeList()) r.push_back(no.attribute("Id").value_or(""));
    return r;
  }
  // The header of the lot-query summary for a canned reply.
  std::string cabecalhoLote(const std::string& arquivo, const std::string& protocolo = "123") {
    if (!arquivo.empty()) cenario("[padrao]\nmensagem=" + arquivo + "\n");
    const std::string r = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    // Clears the canned reply once the query is done, so that the next request of the test does
    // not receive it too.
    cenario("");
    const auto fim = r.find("</SituacaoLote>");
    // Cuts just after the closing tag, which is 15 characters long. When the tag is missing the
    // whole reply is returned, so the failed comparison shows what came back.
    return fim == std::string::npos ? r : r.substr(0, fim + 15);
  }
  // Expected counterpart of cabecalhoLote. ConsultarLote and Header are left open because the
  // actual reply is cut at the same point.
  static std::string cabecalho(const std::string& tipo, const std::string& situacao) {
    return "<ConsultarLote><Header><TipoRetorno>" + tipo + "</TipoRetorno><SituacaoLote>" + situacao +
           "</SituacaoLote>";
  }
};

// ---- CPQD ---------------------------------------------------------------------------------------------

class NFSeCPQD : public FamiliaCPQD {
 protected:
  void SetUp() override {
    FamiliaCPQD::SetUp();
    iniciarColecao("CPQD", "TESTECPQD");
  }
};

TEST_F(NFSeCPQD, SignsEachRpsByItsNumberAndSendsEveryRequestWithTheRenamedPrefix) {
  // Taken before signing, to check that the signer leaves the configured mapping file as it was.
  const std::string mapping = c.GetMappingFileName();
  const std::string assinado = loteAssinado();
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  EXPECT_EQ(idsRps(assinado), (std::vector<std::string>{"RPS_7", "RPS_8", "RPS_9"}));
  EXPECT_EQ(erroEsquema(assinado), "");
  // "AssinarXML" is the same signer.
  EXPECT_EQ(executar("AssinarXML", {{"XML", proxy.GerarXMLPorTX2(tx2Tres(), "")}}), assinado);

  const std::string protocolo = proxy.Enviar(assinado, "");
  // A result starting with "-1" is a failed send. The test stops here because the lot query below
  // needs a real protocol.
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, kValoresAssinadosCPQD);
  // The count matches the three RPS of the lot.
  EXPECT_EQ(arquivosPonteiro().size(), 3u);

  // One RPS synchronously, to the synchronous service.
  const std::string um = executar("AssinarXML_ViaProxy", {{"XML", proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true")}});
  EXPECT_EQ(idsRps(um), (std::vector<std::string>{"RPS_3"}));
  const std::string sincrono = proxy.EnviarSincrono(um, "Cabecalho=true");
  // rfind with position 0 only matches at the start of the text, so this is a "starts with" check.
  EXPECT_EQ(sincrono.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << sincrono;
  EXPECT_EQ(requisicoes().back().acao, kUriSoapCPQD + "/RecepcionarLoteRpsSincrono");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");

  // One row per command: the golden file of its request, the call that sends it, and whether the
  // message received is also checked against the schema.
  struct Consulta {
    const char* golden;
    std::function<std::string()> executar;
    bool esquema;
  };
  // The cancellation has to stay the last row: the checks after the loop read the last message
  // received and take it to be the cancellation. The lambdas hold references to locals such as
  // protocolo, so they must run within this test.
  const std::vector<Consulta> consultas = {
      {"requisicoes/consultar_lote.xml", [&] { return executar("ConsultarLoteRPS", {{"PROTOCOLO", protocolo}}); }, true},
      {"requisicoes/consultar_nfse_rps.xml",
       [&] { return executar("ConsultarNFSePorRPS", {{"NumeroRPS", "7"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}); }, true},
      {"requisicoes/cancelar_nfse.xml",
       [&] {
         // The reason carries outer spaces and the characters < > & on purpose. The checks below
         // expect the spaces trimmed and the characters escaped once.
         return executar("CancelarNFSe", {{"NumeroNFSe", "7781"}, {"CodigoCancelamento", "0"},
                                          {"Extras", "MotivoCancelamento= Emitida <errada> & repetida "}});
       },
       false},
  };
  for (const auto& k : consultas) {
    SCOPED_TRACE(k.golden);
    const std::string resposta = k.executar();
    EXPECT_EQ(resposta.find("<![CDATA["), std::string::npos) << resposta;
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_NE(corpo.find("xmlns:nfse="), std::string::npos);
    EXPECT_EQ(corpo.find("xmlns:ws="), std::string::npos);
    golden(k.golden, corpo, kValoresAssinadosCPQD);
    if (k.esquema) {
      EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
    }
  }
  // The cancellation: code "0" as "1", the reason given as text.
  const std::string cancelamento = mensagemRecebida();
  EXPECT_NE(cancelamento.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << cancelamento;
  EXPECT_NE(cancelamento.find("<MotivoCancelamento>Emitida &lt;errada&gt; &amp; repetida</MotivoCancelamento>"),
            std::string::npos)
      << cancelamento;
  std::size_t quantas = 0;
  // The count below must be 1, so a cancellation that went out unsigned cannot pass as one without
  // failures.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", cancelamento, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);

  // The query by number goes to the NfseDadosMsg of the city's template; its logs take the number.
  const std::string numero = montar("ConsultarNFSe", {{"NumeroNFSe", "55"}});
  EXPECT_NE(numero.find("xmlns:nfse="), std::string::npos) << numero;
  // The cast gives null if the command is of another type, and the assertion then stops the test
  // before the pointer is used.
  auto* consulta = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("ConsultarNFSe"));
  ASSERT_NE(consulta, nullptr);
  EXPECT_EQ(consulta->ObterIdentificadorEnvio(numero), "55");
}

TEST_F(NFSeCPQD, TheLotSummaryTellsAStillProcessingLotByItsCodeAndSituacao) {
  // The same code L000 gives "2" when the reply also carries the Situacao and "3" when the code
  // stands alone.
  EXPECT_EQ(cabecalhoLote("CPQD/lote-l000-situacao.xml"), cabecalho("ListaErros", "2"));
  EXPECT_EQ(cabecalhoLote("CPQD/lote-l000.xml"), cabecalho("ListaErros", "3"));
  const std::string protocolo = proxy.Enviar(loteAssinado(), "");
  // No file is named, so the lot just sent is queried by its own protocol and comes back with its
  // notes, as "4".
  EXPECT_EQ(cabecalhoLote("", protocolo), cabecalho("LoteNotas", "4"));
  // The reply's escaped texts stay escaped.
  cenario("[padrao]\nmensagem=CPQD/lote-l000.xml\n");
  const std::string r = proxy.ConsultarLote("123", "");
  // The text is escaped twice: decoding it once gives "&lt;1&gt;", not the bare characters.
  EXPECT_NE(r.find("Lote &amp;lt;1&amp;gt; recusado."), std::string::npos) << r;
}

TEST_F(NFSeCPQD, TheUsualFailuresOfTheSend) {
  const std::string assinado = loteAssinado();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Replaces the common check for the SOAP failure: here the send must return "-1;" followed by
  // exactly the last response logged.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  // The lot is signed once, outside the lambda, so each scenario repeats only the send.
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);
}

TEST_F(NFSeCPQD, TheRpsQueryProxyKeepsTheEscapedTextsEscaped) {
  const std::string r = proxy.ConsultarNFSePorRPS("7", "A1", "1", "");
  EXPECT_EQ(r.find("&lt;"), std::string::npos) << r;
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;"}}), "&lt;a&gt;");
  const std::string assinado = loteAssinado();
  // A lot without its Id gets L1; the characters are treated before the lot is signed.
  EXPECT_FALSE(assinado.empty());
  // Depends on the generated lot having Id="lote1" as the first attribute of LoteRps. If that
  // changes, nothing is replaced and the check for "L1" below fails.
  const std::string semId = fb::replaceAll(proxy.GerarXMLPorTX2(tx2Tres(), ""), "<LoteRps Id=\"lote1\"", "<LoteRps");
  std::string id;
  EXPECT_TRUE(fb::engine::LerValorXPath(executar("AssinarXML_ViaProxy", {{"XML", semId}}),
                                        "//*[local-name()=\"LoteRps\"]/@Id", id));
  EXPECT_EQ(id, "L1");
}

TEST_F(NFSeCPQD, AMissingProtocolIsRefusedBeforeAnythingIsSent) {
  const std::string m = capturar([&] { executar("ConsultarLoteRPS", {}); });
  EXPECT_NE(m.find("PROTOCOLO"), std::string::npos) << m;
  // Nothing else in this test sends a request, so an empty list shows that the refusal came first.
  EXPECT_TRUE(requisicoes().empty());
}

// ---- COPLAN -------------------------------------------------------------------------------------------

class NFSeCOPLAN : public FamiliaCPQD {
 protected:
  void SetUp() override {
    FamiliaCPQD::SetUp();
    iniciarColecao("COPLAN", "TESTECOPLAN");
  }
};

TEST_F(NFSeCOPLAN, SendsCancelsAndQueriesWithoutRenamingAndTellsE178AsProcessing) {
  const std::string assinado = loteAssinado();
  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_NE(protocolo.substr(0, 2), "-1") << requisicoes().back().resposta;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(arquivosPonteiro().size(), 3u);

  const std::string um = executar("AssinarXML_ViaProxy", {{"XML", proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true")}});
  const std::string sincrono = proxy.EnviarSincrono(um, "Cabecalho=true");
  EXPECT_EQ(sincrono.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << sincrono;
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, kValoresAssinadosCPQD);
  // The synchronous send is Rondonópolis's GERARNFSE under the action its city names.
  EXPECT_EQ(requisicoes().back().acao, "Tributarioaction/ANFSE_WEB_SERVICE.GERARNFSE");

  // The note comes inside a CDATA section of the proxy's reply, so it is extracted before the
  // XPath can reach its number.
  const std::string nota =
      webiss20::ValorXPath(ExtrairCData(sincrono), "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  ASSERT_FALSE(nota.empty()) << sincrono;
  valores["NUMERO"] = nota;
  const std::string cancelamento = proxy.CancelarNota(nota, "CodigoCancelamento=0;Cabecalho=true");
  EXPECT_NE(cancelamento.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelamento;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, kValoresAssinadosCPQD);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  // The same input code "0" goes out as "2" here, while CPQD sends "1".
  EXPECT_NE(mensagemRecebida().find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos);
  const std::string direto = executar("CancelarNFSe", {{"NumeroNFSe", "7781"}, {"CodigoCancelamento", "1"}});
  // Called as a command, the cancellation returns the provider's own response element, not the
  // summary the proxy builds.
  EXPECT_EQ(direto.rfind("<CancelarNfseResposta", 0), 0u) << direto;

  // Nothing renamed: every request is an operation of the namespace Tributario, and none
  // declares the prefix CPQD's requests are renamed to.
  for (const auto& r : requisicoes()) {
    EXPECT_NE(r.corpo.find("<tns:nfse_web_service."), std::string::npos) << r.corpo;
    EXPECT_EQ(r.corpo.find("xmlns:nfse="), std::string::npos) << r.corpo;
  }
  EXPECT_EQ(cabecalhoLote("COPLAN/lote-e178.xml"), cabecalho("ListaErros", "2"));
  // CPQD reads this same reply as "2"; here it is an error, "3".
  EXPECT_EQ(cabecalhoLote("CPQD/lote-l000-situacao.xml"), cabecalho("ListaErros", "3"));
}

TEST_F(NFSeCOPLAN, TheUsualFailuresOfTheSend) {
  const std::string assinado = loteAssinado();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);
}

// The reply profiles: COPLAN's reads "E178" as a lot still being processed; CPQD needs none of its
// own, since the common profile reads its "L000" by the Situacao 2 beside it and takes a bare
// "L000" as an error.
TEST_F(NFSeCOPLAN, TheReplyProfilesReadTheLotsStillBeingProcessed) {
  namespace fs = std::filesystem;
  // The converter below is given the copy under NFS. Without overwrite_existing, copy_file would
  // throw if that file were already there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  const std::string e178 = nfsebase::Fixture("COPLAN", "retornos/lote-e178.xml");
  const std::string l000 = nfsebase::Fixture("CPQD", "retornos/lote-l000.xml");
  const std::string l000Situacao = nfsebase::Fixture("CPQD", "retornos/lote-l000-situacao.xml");

  t.SetCidade("TESTECPQD");
  const auto erro = t.ConverterConsultaLote(l000);
  const auto processando = t.ConverterConsultaLote(l000Situacao);
  // These two results are the reference for every check below, which would prove nothing if their
  // statuses were equal.
  EXPECT_NE(processando->Status(), erro->Status()) << processando->Motivo() << " / " << erro->Motivo();
  EXPECT_EQ(t.ConverterConsultaLote(e178)->Status(), erro->Status()) << "E178 is an error outside COPLAN";

  t.SetCidade("TESTECOPLAN");
  EXPECT_EQ(t.ConverterConsultaLote(e178)->Status(), processando->Status());
  EXPECT_EQ(t.ConverterConsultaLote(l000)->Status(), erro->Status());
  // Must come last, since the checks above need the profile. The city is not set again, so the
  // check also requires that the converter does not go on using the profile from its earlier
  // conversions.
  fs::remove(home / "NFS/Scripts/COPLAN/conversao.ini");
  EXPECT_EQ(t.ConverterConsultaLote(e178)->Status(), erro->Status()) << "without the profile E178 is an error";
}

}  // namespace
