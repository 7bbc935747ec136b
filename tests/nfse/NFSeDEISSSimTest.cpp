// The "DEISS" collection against the stand-in over TLS (tests/nfse/provedores/DEISS/): the
// operations it refuses before anything is sent; one RPS issued synchronously from TX2 with its
// "RPS_" identifier and its signatures, then queried by RPS and by number and cancelled; the
// replacement of an issued NFS-e started from the synchronous send; the usual failures of the
// synchronous send and a reply with an error code; the smaller rules, one row each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeDEISSFamiliaTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// The tests append an operation's name to this prefix and compare the whole string with the action
// of the recorded request, so the closing slash is part of the value: the synchronous send must
// show this text followed by "RecepcionarLoteRpsSincrono".
const std::string kAcaoServicos = "http://nfse.deiss.example/servicos/";

// Narrows the family fixture to the "DEISS" folder, so that a test names at most its city. Two
// cities are used: "TESTEDEISS", where signing writes the identifiers itself, and
// "TESTEDEISSLIVRE", where the RPS and the lot are signed with whatever Id they came with.
class NFSeDEISSSim : public nfsedeiss::FamiliaSim {
 protected:
  // Hides the two-argument function of the base, which would otherwise list "DEISS" twice and for
  // that reason drops the repeated entry. It has to run first in each test, because it starts the
  // provider and loads the city's settings.
  void iniciar(const std::string& cidade = "TESTEDEISS") { FamiliaSim::iniciar("DEISS", cidade); }
};

// Each refusal is compared through recusa, which returns the bare message only for the exception
// class asked for. Another class comes back with the prefix "outra exceção: " and no exception
// gives an empty text, so one comparison checks the class and the message together.
TEST_F(NFSeDEISSSim, RefusesTheAsynchronousSendAndTheLotQueryBeforeSendingAnything) {
  iniciar();
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Assíncrono de NFS-e não disponível para este padrão.");
  EXPECT_EQ(recusa<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("123", ""); }),
            "Essa operação não é suportada para esta cidade.");
  // The synchronous message holds one RPS: a TX2 of two gives no message at all rather than the
  // first RPS alone.
  EXPECT_EQ(recusa<EqbkNFSeException>([&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); }),
            "O TX2 inclui 2 GerarNfseEnvio, mas o XML gerado comporta apenas um: nenhum XML foi gerado. Gere um TX2 "
            "para cada GerarNfseEnvio.");
  // Checked after the three calls, so that a request or a pointer file left by one of them makes
  // the test fail.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
}

// One RPS from TX2, signed with its "RPS_" identifier, issued synchronously under the provider's
// action; then the NFS-e queried by its RPS and by its number, and cancelled through the proxy.
TEST_F(NFSeDEISSSim, IssuesOneRpsSynchronouslyThenQueriesAndCancelsTheNote) {
  iniciar();
  // Kept before the generation, because the synchronous TX2 goes through another mapping than the
  // lot's and the file name configured in the component must be the same afterwards.
  const std::string mapping = c.GetMappingFileName();
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "GerarNfseEnvio");
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  const std::string assinado = proxy.Assinar(gerado, "");
  // The generated XML carries Id "rps1". For this city the signing replaces it with "RPS_" and the
  // number of the RPS, here 3, before the signature is computed, as the reference has to name the
  // final Id.
  EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico Id=\"RPS_3\""), std::string::npos) << assinado;
  EXPECT_EQ(assinaturasValidas(assinado, {"InfDeclaracaoPrestacaoServico"}), 1u);

  // "Cabecalho=true" asks for the summary header in front of the reply. The search limited to
  // position 0 below is a starts-with test, so the header has to open the returned text.
  const std::string emitida = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  // The synchronous send works through the same "EnviarLoteRPS" command as the lot send. A value
  // left at "true" would turn the next lot send into a synchronous one, hence the check right
  // after the call.
  EXPECT_EQ(parametroEnvioSincrono(), "false");
  // Fatal on failure, since the next line takes the last element, which an empty list does not
  // have. The count also shows that one send makes one request.
  ASSERT_EQ(requisicoes().size(), 1u);
  const auto envio = requisicoes().back();
  EXPECT_EQ(envio.acao, kAcaoServicos + "RecepcionarLoteRpsSincrono");
  EXPECT_TRUE(fb::endsWith(envio.caminho, "/RecepcionarLoteRpsSincrono")) << envio.caminho;
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/enviar_sincrono.xml", envio.corpo);
  // The name joins the company's CNPJ, the RPS number, its series and its type: RPS 3 of series A1
  // and type 1 ends in "_3_A1_1.txt". The print register later finds the RPS through such a file.
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});
  // The path asks for the Numero directly under InfNfse, because the reply may also carry the
  // Numero of the RPS. The number found drives the queries and the cancellation that follow, so
  // the test stops when it is empty.
  const std::string numero = valor(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  ASSERT_FALSE(numero.empty()) << emitida;

  // The arguments are number, series and type, the same three parts that identify the issued RPS.
  // This works only after the send above, as the simulated provider answers with the note it
  // issued.
  const std::string porRps = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_NE(porRps.find("<Numero>" + numero + "</Numero>"), std::string::npos) << porRps;
  EXPECT_EQ(porRps.find("<![CDATA["), std::string::npos);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The query by number: a range of one number, a message of the provider's own (canned reply).
  cenario("[padrao]\nmensagem=DEISS/faixa.xml\n");
  // The canned reply carries code E78 and no note, which is enough here: the checks below look at
  // the request that was composed. First and last number of the range must both be the number
  // asked for.
  const std::string nota = proxy.ConsultarNota(numero, "");
  EXPECT_THAT(CodigosDeRetorno(nota), testing::Contains("E78")) << nota;
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfseFaixaEnvio");
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_NE(mensagemRecebida().find("<NumeroNfseInicial>" + numero + "</NumeroNfseInicial><NumeroNfseFinal>" + numero +
                                    "</NumeroNfseFinal>"),
            std::string::npos);
  // The log of the request has the note's number between underscores in its file name, which lets
  // a user find the log of one note. Only the file name is searched, not the folders above it.
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos)
      << c.GetUltimoLogEnvio();
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  // Puts the default behaviour back. Without this the cancellation would receive the canned query
  // reply instead of being processed against the note issued above.
  cenario("");

  // The cancellation with no code given: "0", sent as "2", the municipality the city's.
  const std::string cancelada = proxy.CancelarNota(numero, "Cabecalho=true");
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  const std::string pedido = mensagemRecebida();
  EXPECT_EQ(erroEsquema(pedido), "");
  // The call passes neither municipality nor code, so both values come from defaults: the
  // municipality from the city's settings and the code through the change from "0" to "2".
  EXPECT_NE(pedido.find("<CodigoMunicipio>9999931</CodigoMunicipio>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(assinaturasValidas(pedido, {"InfPedidoCancelamento"}), 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);
}

// A synchronous send whose XML names the NFS-e it replaces runs the replacement: the element cut
// out, the cancellation signed "C1", the RPS on its identification (or on the Id it carries) and
// the whole replacement "S1"; "EnvioSincrono" of the lot send stays as it was.
TEST_F(NFSeDEISSSim, ASynchronousSendNamingTheReplacedNoteReplacesIt) {
  iniciar();
  // The note to be replaced has to exist at the simulated provider first, so RPS 3 is issued in
  // the ordinary way. The unsigned text is kept as the source of the replacements, which are
  // signed inside the replacement run.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  const std::string emitida = proxy.EnviarSincrono(proxy.Assinar(gerado, ""), "");
  const std::string numero = valor(emitida, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]");
  ASSERT_FALSE(numero.empty()) << emitida;

  // One replacement to run: the label shown on failure, the unsigned XML of the new RPS and the Id
  // its declaration must have in the message that is sent.
  struct Caso {
    const char* nome;
    std::string xml;
    std::string referencia;
  };
  // The new RPS is number 4; the replaced note came from RPS 3.
  const std::string substituto = fb::replaceAll(gerado, "<Numero>3</Numero>", "<Numero>4</Numero>");
  // Removes the Id attribute that the TX2 wrote. The assertion after it stops the test if that
  // text was not found, because both cases would then hold the same XML and the first would test
  // nothing of its own.
  const std::string semId = fb::replaceAll(substituto, "<InfDeclaracaoPrestacaoServico Id=\"rps1\"", "<InfDeclaracaoPrestacaoServico");
  ASSERT_NE(semId, substituto);
  // The order matters. The case without Id runs first and cancels the note, which is why the
  // second gets an error reply. The built reference joins number, series and type, "RPS_4_A1_1",
  // unlike the shorter "RPS_3" of the plain synchronous send.
  const std::vector<Caso> casos = {
      {"RPS sem Id: a referência da identificação", semId, "RPS_4_A1_1"},
      {"RPS com Id: assinado como está", substituto, "rps1"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // The element naming the replaced note goes in as the last child of the declaration. Its
    // presence is what turns the send into a replacement.
    const std::string xml = fb::replaceAll(k.xml, "</InfDeclaracaoPrestacaoServico>",
                                           "<NumeroNfseSubstituida>" + numero + "</NumeroNfseSubstituida></InfDeclaracaoPrestacaoServico>");
    // "marca" is neither "true" nor "false". An ordinary synchronous send ends with "false", so
    // finding "marca" afterwards shows that the replacement path did not write this parameter at
    // all.
    c.ObterComando("EnviarLoteRPS")->Parametros().SetValue("EnvioSincrono", "marca");
    const std::string r = proxy.EnviarSincrono(xml, "");
    EXPECT_EQ(parametroEnvioSincrono(), "marca");
    const auto envio = requisicoes().back();
    EXPECT_EQ(envio.raiz, "SubstituirNfseEnvio");
    EXPECT_EQ(envio.acao, kAcaoServicos + "SubstituirNfse");
    const std::string m = mensagemRecebida();
    // The number must have moved: gone from the RPS, where it was only a signal to the component,
    // and present in the identification of the note to cancel.
    EXPECT_EQ(m.find("NumeroNfseSubstituida"), std::string::npos);
    EXPECT_EQ(valor(m, "//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]"), numero);
    EXPECT_EQ(valor(m, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"), k.referencia);
    EXPECT_EQ(erroEsquema(m), "");
    // One signature for the cancellation, one for the RPS and one for the whole replacement, each
    // verified on its own element.
    EXPECT_EQ(assinaturasValidas(m, {"InfPedidoCancelamento", "InfDeclaracaoPrestacaoServico", "SubstituicaoNfse"}), 3u);
    EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_" + numero + "_"), std::string::npos);
    if (k.referencia == "rps1") {
      // The first replacement cancelled the note: the second one is refused with an error code.
      EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
    } else {
      EXPECT_NE(r.find("SubstituirNfseResposta"), std::string::npos) << r << fb::readFile(c.GetUltimoLogResposta());
      golden("requisicoes/substituir_nfse.xml", envio.corpo);
    }
  }
}

// The synchronous send through the failures every municipal service shows; a reply with an error
// code gives "-1;" and the reply log, and no pointer file; "EnvioSincrono" is "false" after each.
TEST_F(NFSeDEISSSim, TheUsualFailuresOfTheSynchronousSendAndAnErrorCode) {
  iniciar();
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  // The alias tells the common scenarios which command is being exercised.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao(
      [&] {
        std::string r;
        try {
          r = proxy.EnviarSincrono(assinado, "");
        } catch (...) {
          // The parameter is checked on the failing path too, and the exception is thrown again
          // because the common scenarios judge each failure by what reaches them. Swallowing it
          // here would make every failure look like a normal return.
          EXPECT_EQ(parametroEnvioSincrono(), "false");
          throw;
        }
        EXPECT_EQ(parametroEnvioSincrono(), "false");
        return r;
      },
      o);

  cenario("[padrao]\nmensagem=DEISS/erro.xml\n");
  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  // With an error code the result is "-1;" followed by the path of the reply log, even though the
  // header was asked for. The caller has to read the codes from that log, as the next line does.
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_THAT(CodigosDeRetorno(fb::readFile(c.GetUltimoLogResposta())), testing::Contains("E10"));
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()).find("<![CDATA["), std::string::npos);
  EXPECT_TRUE(ponteiros().empty());
}

// The smaller rules, one row each: what goes into a request or comes out of a run.
TEST_F(NFSeDEISSSim, EdgeCases) {
  iniciar("TESTEDEISSLIVRE");
  // Two places to fill: the first takes an attribute with its leading blank, such as one giving Id
  // "r1", or nothing; the second takes the whole Numero element, so that a row can also give
  // blanks around or instead of the number.
  const std::string rps = "<Rps><InfDeclaracaoPrestacaoServico%s><Rps><IdentificacaoRps>%s<Serie>A</Serie><Tipo>1</Tipo>"
                          "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps>";
  // Puts two RPS into one message, both without Id, so that the numbering and the duplicate check
  // have something to compare.
  auto gerarNfse = [&](const std::string& a, const std::string& b) {
    return "<GerarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + fb::formatMessage(rps, "", a) +
           fb::formatMessage(rps, "", b) + "</GerarNfseEnvio>";
  };
  deiss::TqbkQuoinDEISS quoin;
  // The cast proves that the collection supplies the provider's own command class. The rows using
  // this pointer come before the rows that change the city.
  auto* envio = dynamic_cast<deiss::TqbkEnviarLoteRPSDEISS*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);

  // A row is a label, a function giving a text and the text expected. Results with several values
  // are joined with "|" so that one comparison covers them.
  struct Linha {
    const char* caso;
    std::function<std::string()> executar;
    std::string esperado;
  };
  // The rows run in this order on one shared component. A row that changes the city or the
  // scenario therefore puts it back before it returns, or the rows after it would run under other
  // rules.
  const std::vector<Linha> linhas = {
      {"\"TRUE\" escolhe o serviço síncrono",
       [&] {
         envio->Parametros().SetValue("EnvioSincrono", "TRUE");
         return envio->RetornaNomeServico() + "|" + envio->RetornaSoapActionName();
       },
       "RecepcionarLoteRpsSincrono|RecepcionarLoteRpsSincrono"},
      {"outro valor: sem serviço, a mesma ação",
       [&] {
         envio->Parametros().SetValue("EnvioSincrono", "sim");
         return envio->RetornaNomeServico() + "|" + envio->RetornaSoapActionName();
       },
       "|RecepcionarLoteRpsSincrono"},
      {"marcas CDATA de qualquer caixa",
       [&] { return envio->TratarRespostaServidor(&c, "<a><![cdata[<b/>]]></a>"); }, "<a><b/></a>"},
      {"RPS_10 e RPS_11 num GerarNfseEnvio",
       [&] {
         // The blanks around 10 are trimmed before the identifier is formed, giving "RPS_10". The
         // position in each path picks the first and the second declaration of the message.
         const std::string x = quoin.AssinarRpsComplementar(&c, gerarNfse("<Numero> 10 </Numero>", "<Numero>11</Numero>"));
         return valor(x, "(//*[local-name()=\"InfDeclaracaoPrestacaoServico\"])[1]/@Id") + "|" +
                valor(x, "(//*[local-name()=\"InfDeclaracaoPrestacaoServico\"])[2]/@Id");
       },
       "RPS_10|RPS_11"},
      {"RPS sem número recusada",
       [&] { return recusa<EqbkNFSeException>([&] { quoin.AssinarRpsComplementar(&c, gerarNfse("<Numero>10</Numero>", "<Numero> </Numero>")); }); },
       "A RPS 2 do lote não possui Numero para formar o seu identificador"},
      {"duas RPS de um número recusadas",
       [&] { return recusa<EqbkNFSeException>([&] { quoin.AssinarRpsComplementar(&c, gerarNfse("<Numero>7</Numero>", "<Numero>7</Numero>")); }); },
       "As RPS 1 e 2 do lote teriam o mesmo identificador \"RPS_7\""},
      {"o assinador recusa antes de assinar",
       [&] {
         // Only this city makes the signer write identifiers. The same message as in the row above
         // now arrives as a signature exception, and recusa catches it, so the lines restoring the
         // city still run.
         c.SetCidade("TESTEDEISS");
         c.CarregarConfiguracoesCidade();
         const std::string m = recusa<EqbkNFSeSignatureException>(
             [&] { proxy.Assinar(gerarNfse("<Numero>7</Numero>", "<Numero>7</Numero>"), ""); });
         c.SetCidade("TESTEDEISSLIVRE");
         c.CarregarConfiguracoesCidade();
         return m;
       },
       "As RPS 1 e 2 do lote teriam o mesmo identificador \"RPS_7\""},
      {"lote sem Id com UsarIdLoteRps: \"L1\"",
       [&] {
         // The lot and its two RPS come without Id. The lot receives "L1", the second RPS "RPS_2",
         // and the three signatures counted are one for each RPS and one for the lot.
         c.SetCidade("TESTEDEISS");
         c.CarregarConfiguracoesCidade();
         const std::string lote = "<EnviarLoteRpsSincronoEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps>"
                                  "<ListaRps>" + fb::formatMessage(rps, "", "<Numero>1</Numero>") +
                                  fb::formatMessage(rps, "", "<Numero>2</Numero>") + "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
         const std::string x = proxy.Assinar(lote, "");
         c.SetCidade("TESTEDEISSLIVRE");
         c.CarregarConfiguracoesCidade();
         return valor(x, "//*[local-name()=\"LoteRps\"]/@Id") + "|" +
                valor(x, "(//*[local-name()=\"InfDeclaracaoPrestacaoServico\"])[2]/@Id") + "|" +
                std::to_string(assinaturasValidas(x, {"InfDeclaracaoPrestacaoServico", "LoteRps"}));
       },
       "L1|RPS_2|3"},
      {"outra mensagem: inalterada",
       [&] { return quoin.AssinarRpsComplementar(&c, "<ConsultarNfseRpsEnvio><Rps/></ConsultarNfseRpsEnvio>"); },
       "<ConsultarNfseRpsEnvio><Rps/></ConsultarNfseRpsEnvio>"},
      {"lote sem Id assinado sem referência, RPS como vieram",
       [&] {
         // Here the city does not create identifiers: the RPS keeps "r1" and the lot is signed
         // with an empty reference, meaning the whole document. The empty middle part could also
         // mean no signature at all, which the count of 1 rules out.
         const std::string lote = "<EnviarLoteRpsSincronoEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps>"
                                  "<ListaRps>" + fb::formatMessage(rps, " Id=\"r1\"", "<Numero>1</Numero>") +
                                  "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
         const std::string x = proxy.Assinar(lote, "");
         return valor(x, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id") + "|" +
                valor(x, "//*[local-name()=\"Reference\"]/@URI") + "|" + std::to_string(assinaturasValidas(x, {}));
       },
       "r1||1"},
      {"cancelamento \" 0 \" sem município: \"2\" e o IBGE da cidade",
       [&] {
         // Run on the command directly, not through the proxy, to show that trimming and the
         // change of "0" into "2" belong to the command. The municipality falls back to that of
         // this row's city, 9999932.
         executar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", " 0 "}});
         const std::string m = mensagemRecebida();
         return valor(m, "//*[local-name()=\"CodigoCancelamento\"]") + "|" + valor(m, "//*[local-name()=\"CodigoMunicipio\"]");
       },
       "2|9999932"},
      {"município do Extras",
       [&] {
         executar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "1"}, {"Extras", "CodigoMunicipio= 3550308 "}});
         return valor(mensagemRecebida(), "//*[local-name()=\"CodigoMunicipio\"]");
       },
       "3550308"},
      {"resumo de um ListaMensagemRetorno vazio",
       [&] {
         // The list of messages is there but empty, so the reply proves neither success nor
         // failure and the summary says "undefined" instead of true or false.
         cenario("[padrao]\nmensagem=DEISS/cancelamento-vazio.xml\n");
         const std::string r = proxy.CancelarNota("5", "Cabecalho=true");
         cenario("");
         return valor(r, "//*[local-name()=\"Cancelada\"]");
       },
       "undefined"},
      {"protocolo 0 sem NFS-e: nenhum ponteiro",
       [&] {
         // The earlier rows that reach the provider are cancellations, which leave no pointer
         // file, so the folder's count speaks for this send alone.
         cenario("[padrao]\nmensagem=DEISS/protocolo-zero.xml\n");
         const std::string lote = "<EnviarLoteRpsSincronoEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps><ListaRps>" +
                                  fb::formatMessage(rps, "", "<Numero>1</Numero>") + "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
         executar("EnviarLoteRPS", {{"XML", lote}, {"EnvioSincrono", "true"}});
         cenario("");
         return std::to_string(ponteiros().size());
       },
       "0"},
      {"ExtractEscapedContent devolve o texto escapado",
       [&] { return executar("ExtractEscapedContent", {{"XML", "&lt;a&gt;x&amp;amp;y&lt;/a&gt;"}}); },
       "&lt;a&gt;x&amp;amp;y&lt;/a&gt;"},
      {"TX2 assíncrono: Mapping.txt, o do componente inalterado",
       [&] {
         // The blank before "false" is part of the check. The comparison of the two file names is
         // turned into text as "1" when they are equal, and the root element shows that the lot
         // form was generated.
         const std::string antes = c.GetMappingFileName();
         const std::string x = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono= false");
         return fb::xml::Document::parse(x).root().localName() + "|" + std::to_string(c.GetMappingFileName() == antes);
       },
       "EnviarLoteRpsEnvio|1"},
      {"TX2 síncrono por \" TRUE \"",
       [&] {
         return fb::xml::Document::parse(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono= TRUE ")).root().localName();
       },
       "GerarNfseEnvio"},
      {"substituição sem RPS", [&] {
         // The XML holds nothing but the element naming the replaced note, so no RPS is there to
         // replace it with, and the command raises its own exception class for invalid XML.
         return recusa<EqbkNFSeXmlInvalidoServico>(
             [&] { executar("SubstituirNFSe", {{"XML", "<NumeroNfseSubstituida>1</NumeroNfseSubstituida>"}, {"NumeroNFSe", "1"}}); });
       },
       "Não foi encontrado RPS no XML de substituição"},
      {"corte do elemento", [&] { return deiss::CortarNumeroNfseSubstituida(" <a><NumeroNfseSubstituida>1</NumeroNfseSubstituida></a> "); },
       "<a></a>"},
  };
  // The expectation is not fatal, so a failing row does not hide the others, and the trace gives
  // its label.
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    EXPECT_EQ(l.executar(), l.esperado);
  }
}

}  // namespace
