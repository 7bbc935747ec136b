// The collections whose lot signer gives each RPS the Id "RPS_" and its number, against the
// stand-in: Futurize, Desenvolve and SH3 (tests/nfse/provedores/Futurize/, Desenvolve/, SH3/).
// Futurize: one RPS generated, signed and issued through the 1.x send, its pointer file only for a
// note number, the reply's escaped line breaks, the query by RPS, the signed cancellation and the
// TX2 checks. The synchronous lot
// generated, signed RPS by RPS and whole, checked by the 2.02 schema and sent under the
// synchronous action; its pointer files and print register; the signed cancellation; SH3's
// escaped header in a reply; the edge cases of the Ids, the repeated numbers and the character
// correction; the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"
#include "fiscal/nfse/providers/qbkFuturizeCollection.h"
#include "fiscal/nfse/providers/qbkSH3Collection.h"
#include "tests/nfse/NFSeWebIss20Familia.h"

using namespace fb::nfse;

namespace {

// Start of the SOAPAction the tests expect: the full action is this, a slash and the operation, as
// in "/RecepcionarLoteRpsSincrono" or "/GerarNfse".
const std::string kSoapUri = "http://nfse.abrasf.org.br";
// Elements whose signatures assinar() verifies. A lot of three RPS therefore gives four signatures
// (three declarations and the lot), while Futurize's single RPS, which has no lot signature, gives
// one.
const std::vector<std::string> kAssinados = {"InfDeclaracaoPrestacaoServico", "LoteRps"};
// Handed to golden() with the signed requests. The query by RPS is compared without this list.
const std::vector<std::string> kValoresAssinatura = {"DigestValue", "SignatureValue", "X509Certificate"};

// Shared fixture of the three collections. A derived SetUp runs this class's SetUp first and then
// iniciarColecao() with its own collection and city. The helpers read Ids and references back out
// of the signed text, so the tests check what was really written and not what the signer reports.
class FamiliaIdsRps : public nfsewebiss20::FamiliaSim {
 protected:
  // Must run before a test uses the proxy or the component, since it prepares the folders and the
  // city and then loads the city's configuration.
  void iniciarColecao(const std::string& colecao, const std::string& cidade) {
    // Every collection of the family reads the three-RPS sample of Desenvolve's folder.
    std::vector<std::string> pastas = {colecao, "ABRASF22"};
    // The collection's own folder stays first and Desenvolve's goes right behind it: SH3 gives
    // SH3, Desenvolve, ABRASF22. For Desenvolve itself the insertion is skipped, so its folder is
    // not listed twice.
    if (colecao != "Desenvolve") pastas.insert(pastas.begin() + 1, "Desenvolve");
    iniciarProvedor(pastas, cidade);
    c.CarregarConfiguracoesCidade();
  }
  // RPS 7, 8 and 9 in one lot. Futurize uses the same file as the input it must refuse.
  static std::string tx2Tres() { return (nfsebase::Pasta("Desenvolve") / "tx2" / "tres-rps.tx2").string(); }
  // The EnvioSincrono flag is required: without it the generation by proxy is refused in these
  // collections, as the refusal tests show.
  std::string gerado() { return proxy.GerarXMLPorTX2(tx2Tres(), "EnvioSincrono=true"); }
  // The Id attributes of the InfDeclaracaoPrestacaoServico, in document order.
  static std::vector<std::string> idsRps(const std::string& xml) {
    // Stays empty when nothing matches. A declaration without an Id still adds an empty string, so
    // positions keep matching the RPS and a missing Id makes the comparison fail instead of
    // shortening the list.
    std::vector<std::string> r;
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    // Matching by local name finds the declarations whatever namespace or prefix the lot uses.
    if (doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"))
      for (const fb::xml::Node& no : doc.GetNodeList()) r.push_back(no.attribute("Id").value_or(""));
    return r;
  }
  // The References of the signatures, in document order.
  static std::vector<std::string> referencias(const std::string& xml) {
    std::vector<std::string> r;
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    // Selects the URI attributes themselves, so each node's text is the whole reference with its
    // "#", such as "#RPS_7".
    if (doc.SelectNodes("//*[local-name()=\"Reference\"]/@URI"))
      for (const fb::xml::Node& no : doc.GetNodeList()) r.push_back(no.text());
    return r;
  }
  // Signs and checks every signature of the text (aQuantas of them).
  std::string assinar(const std::string& xml, std::size_t aQuantas, const std::string& alias = "AssinarXML_ViaProxy") {
    // The checks below are EXPECTs, so the signed text is returned even when a signature fails and
    // the caller goes on with it. The alias lets a test choose another signing command.
    const std::string assinado = executar(alias, {{"XML", xml}});
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, kAssinados, &quantas), "");
    // An empty failure text alone would also fit a document with no signature at all, so the
    // number of signatures found is compared too.
    EXPECT_EQ(quantas, aQuantas);
    return assinado;
  }
  // Compares without regard to letter case. The tests expect false after a synchronous send,
  // whether it succeeded or failed, so that one send does not leave the next in synchronous mode.
  bool envioSincronoLigado() { return fb::iequals(envioSincrono(), "true"); }
};

// ---- Desenvolve ---------------------------------------------------------------------------------------

class NFSeDesenvolve : public FamiliaIdsRps {
 protected:
  void SetUp() override {
    FamiliaIdsRps::SetUp();
    iniciarColecao("Desenvolve", "TESTEDESENVOLVE");
  }
};

// Follows one lot through the whole path: generated, signed, sent, pointer files written, register
// built for printing. Each step uses the result of the one before, so an early failure shows up
// again further down.
TEST_F(NFSeDesenvolve, SignsEachRpsByItsNumberSendsSynchronouslyAndPrintsEachNoteWithItsRps) {
  const std::string lote = gerado();
  // Four signatures: RPS 7, 8 and 9, and the lot around them.
  const std::string assinado = assinar(lote, 4);
  EXPECT_EQ(idsRps(assinado), (std::vector<std::string>{"RPS_7", "RPS_8", "RPS_9"}));
  // The lot's reference comes last in document order, behind those of its RPS. "lote1" is the Id
  // the generated lot already had, so the signer keeps an existing lot Id.
  EXPECT_EQ(referencias(assinado), (std::vector<std::string>{"#RPS_7", "#RPS_8", "#RPS_9", "#lote1"}));
  EXPECT_EQ(erroEsquema(assinado), "");
  // "AssinarXML" is the same signer.
  EXPECT_EQ(executar("AssinarXML", {{"XML", lote}}), assinado);

  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  // Searching backwards from position 0 can only match at the very start, so this is a "starts
  // with" test. It is an ASSERT because the register below is built from this reply.
  ASSERT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(reqs[0].acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
  golden("requisicoes/enviar_sincrono.xml", reqs[0].corpo, kValoresAssinatura);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_FALSE(envioSincronoLigado());

  // One file per RPS, its name ending in the RPS number, series and type: RPS 7, series A1, type 1
  // gives "_7_A1_1.txt".
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"11222333000181_7_A1_1.txt", "11222333000181_8_A1_1.txt",
                                                       "11222333000181_9_A1_1.txt"}));
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // RpsLogEnvio is passed empty, so the Rps expected in each record below cannot come from that
  // parameter.
  const std::string registro = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", ""}});
  std::vector<std::string> registros;
  // Cuts the register into records. Each slice starts at its opening tag and ends just before its
  // closing tag, and restarting at p + 1 moves the search past the record just taken.
  for (std::size_t p = registro.find("<Registro>"); p != std::string::npos; p = registro.find("<Registro>", p + 1))
    registros.push_back(registro.substr(p, registro.find("</Registro>", p) - p));
  ASSERT_EQ(registros.size(), 3u) << registro;
  for (std::size_t i = 0; i < registros.size(); ++i) {
    // The records must follow the order of the lot: index 0 expects RPS 7, index 1 RPS 8 and index
    // 2 RPS 9.
    const std::string numero = "<Numero>" + std::to_string(7 + i) + "</Numero>";
    const auto rps = registros[i].find("<Rps>");
    ASSERT_NE(rps, std::string::npos) << registros[i];
    // The search starts at the Rps element, so a note number earlier in the record cannot satisfy
    // it.
    EXPECT_NE(registros[i].find(numero, rps), std::string::npos) << registros[i];
    EXPECT_NE(registros[i].find("<Discriminacao>"), std::string::npos) << registros[i];
  }

  // The lot kind goes to the synchronous operation too.
  executar("EnviarLoteRPS", {{"XML", assinado}, {"EnvioSincrono", "false"}});
  EXPECT_EQ(requisicoes().back().acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
}

// A reply with an error code must leave no trace: no pointer file for a note that was not issued,
// and the synchronous switch off again.
TEST_F(NFSeDesenvolve, AnErrorCodeOrAFailureLeavesNoPointerAndTheNextLotAsALot) {
  const std::string assinado = executar("AssinarXML_ViaProxy", {{"XML", gerado()}});
  cenario("[padrao]\nmensagem=Desenvolve/erro.xml\n");
  const std::string r = proxy.EnviarSincrono(assinado, "");
  // The result is "-1;" followed by the path of the reply log, where the caller can read the
  // reason.
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());
  EXPECT_FALSE(envioSincronoLigado());

  // Clears the error reply set above, so that it does not answer the standard scenarios that
  // follow.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  EXPECT_FALSE(envioSincronoLigado());
}

TEST_F(NFSeDesenvolve, CancelsWithTheSignedRequestAndReadsTheRefusalsReasons) {
  const std::string r = proxy.CancelarNota("7781", "CodigoCancelamento=0");
  auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "CancelarNfseEnvio");
  golden("requisicoes/cancelar_nfse.xml", reqs[0].corpo, kValoresAssinatura);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_NE(r.find("CancelarNfseResposta"), std::string::npos) << r;

  cenario("[padrao]\nmensagem=Desenvolve/cancelamento-recusado.xml\n");
  const std::string recusado = proxy.CancelarNota("7781", "Cabecalho=true");
  // The refusal's text has to reach the header's Obs directly behind Cancelada, so the caller
  // learns the reason without opening the log.
  EXPECT_NE(recusado.find("<Cancelada>false</Cancelada><Obs>NFS-e já cancelada.</Obs>"), std::string::npos)
      << recusado;
}

TEST_F(NFSeDesenvolve, EdgeCasesOfTheIdsTheRepeatedNumbersAndTheCharacters) {
  const std::string lote = gerado();
  // Puts other numbers in place of 7, 8 and 9. The replacements run one after another on the same
  // text, so a first argument of "8" would be replaced again by the second one. Only the values
  // used below are known to avoid this.
  auto numeros = [&](const std::string& a, const std::string& b, const std::string& d) {
    std::string x = fb::replaceAll(lote, "<Numero>7</Numero>", "<Numero>" + a + "</Numero>");
    x = fb::replaceAll(x, "<Numero>8</Numero>", "<Numero>" + b + "</Numero>");
    return fb::replaceAll(x, "<Numero>9</Numero>", "<Numero>" + d + "</Numero>");
  };
  const std::string repetido = "O XML de Envio possui mais de um RPS com o mesmo número informado.";
  struct Caso {
    const char* nome;
    std::function<void()> f;
  };
  // Each case works on the same generated lot, which stays unchanged because the cases edit
  // copies. The check after the loop then covers them all: none may send a request.
  const std::vector<Caso> casos = {
      {"two equal numbers refused before sending",
       [&] { EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(numeros("7", "8", "7"), ""); }), repetido); }},
      {"an empty number among several counts as a repetition",
       [&] { EXPECT_EQ(capturar([&] { desenvolve::RecusarNumerosRpsRepetidos(numeros("", "8", "9")); }), repetido); }},
      {"one RPS is never compared",
       [&] {
         const auto a = lote.find("<Rps><InfDeclaracaoPrestacaoServico");
         const auto b = lote.find("</ListaRps>");
         // 38 is the length of the two closing tags searched for, 32 characters for the
         // declaration and 6 for the Rps, so the position lies just behind the first RPS. Joining
         // that head to the text from the end of ListaRps drops RPS 8 and 9.
         const auto fimPrimeiro = lote.find("</InfDeclaracaoPrestacaoServico></Rps>", a) + 38;
         const std::string um = lote.substr(0, fimPrimeiro) + lote.substr(b);
         // The number is emptied as well: an empty number counts as a repetition in a lot of
         // several RPS, but not when the lot has just one.
         EXPECT_NO_THROW(desenvolve::RecusarNumerosRpsRepetidos(fb::replaceAll(um, "<Numero>7</Numero>", "<Numero></Numero>")));
       }},
      {"an RPS without number refused before signing",
       [&] {
         // The message names the RPS by its position in the lot, counted from 1, because it has no
         // number to be named by: the second one is empty, hence "RPS 2".
         EXPECT_EQ(capturar([&] { executar("AssinarXML_ViaProxy", {{"XML", numeros("7", "", "9")}}); }),
                   "A RPS 2 do lote não possui o Numero de IdentificacaoRps para formar o seu identificador");
       }},
      {"a lower-case lot root counts, a lot query gets no Ids",
       [&] {
         const std::string minusculas = fb::replaceAll(lote, "EnviarLoteRpsSincronoEnvio", "enviarloterpssincronoenvio");
         EXPECT_EQ(idsRps(desenvolve::GerarIdsRps(minusculas, "Id")),
                   (std::vector<std::string>{"RPS_7", "RPS_8", "RPS_9"}));
         // Only the root is renamed and the RPS stay inside, so it is the root that decides
         // whether Ids are written. The text must come back exactly as it was.
         const std::string consulta = fb::replaceAll(lote, "EnviarLoteRpsSincronoEnvio", "ConsultarLoteRpsEnvio");
         EXPECT_EQ(desenvolve::GerarIdsRps(consulta, "Id"), consulta);
       }},
      {"a lot without its Id gets L1",
       [&] {
         // Takes away the generated Id so that the signer has to supply one. The reference of the
         // lot's signature must then follow the new Id, or the signature would point at nothing.
         const std::string semId = fb::replaceAll(lote, "<LoteRps Id=\"lote1\"", "<LoteRps");
         const std::string assinado = assinar(semId, 4);
         std::string id;
         EXPECT_TRUE(fb::engine::LerValorXPath(assinado, "//*[local-name()=\"LoteRps\"]/@Id", id));
         EXPECT_EQ(id, "L1");
         EXPECT_EQ(referencias(assinado).back(), "#L1");
       }},
      {"the text signed keeps its accents",
       [&] {
         const std::string assinado = executar("AssinarXML_ViaProxy", {{"XML", fb::replaceAll(lote, "SERVICO", "SERVIÇO")}});
         EXPECT_NE(assinado.find("SERVIÇO"), std::string::npos);
       }},
      {"CorrigirCaracteresXml escapes only a bare ampersand",
       [&] {
         // The existing references (&amp;, &lt;, &gt; and &#xD;) must not be escaped a second
         // time. Only the ampersand between D and C, which starts no reference, becomes &amp;.
         EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<a>P &amp; D & C &lt;br&gt; &#xD;</a>"}}),
                   "<a>P &amp; D &amp; C &lt;br&gt; &#xD;</a>");
       }},
      {"the line-break marker", [&] { EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;"); }},
      {"the delimiter of the generation",
       [&] {
         // The delimiter is expected before the first RPS, between two RPS and after the last, so
         // splitting the text on it isolates each RPS from the list's opening and closing tags.
         const std::string d = proxy.GerarXMLPorTX2(tx2Tres(), "EnvioSincrono=true;Delimitador=|QL|");
         EXPECT_NE(d.find("<ListaRps>|QL|<Rps>"), std::string::npos) << d;
         EXPECT_NE(d.find("</Rps>|QL|<Rps>"), std::string::npos) << d;
         EXPECT_NE(d.find("</Rps>|QL|</ListaRps>"), std::string::npos) << d;
       }},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    k.f();
  }
  // Includes the repeated number given to EnviarSincrono: that refusal has to come before the
  // request leaves.
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeDesenvolve, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para o padrão Desenvolve"},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"asynchronous generation", [&] { proxy.GerarXMLPorTX2(tx2Tres(), ""); },
       "Geração de Xml Assíncrono não suportado para Desenvolve, utilize o modo Síncrono."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // Compares the whole message, final punctuation included: the text for the asynchronous send
    // ends without a full stop, the one for the generation has one.
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

// ---- SH3 ----------------------------------------------------------------------------------------------

class NFSeSH3 : public FamiliaIdsRps {
 protected:
  void SetUp() override {
    FamiliaIdsRps::SetUp();
    iniciarColecao("SH3", "TESTESH3");
  }
};

TEST_F(NFSeSH3, SignsWithoutAccentsAndSendsSynchronously) {
  // The accent is put in on purpose so that there is one to remove. The signatures are verified on
  // the returned text, so it has to be gone before signing: a later change would break the
  // digests. Desenvolve's signer keeps the same accent.
  const std::string assinado = assinar(fb::replaceAll(gerado(), "SERVICO", "SERVIÇO"), 4);
  EXPECT_EQ(idsRps(assinado), (std::vector<std::string>{"RPS_7", "RPS_8", "RPS_9"}));
  EXPECT_EQ(assinado.find("SERVIÇO"), std::string::npos);
  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes()[0].acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
  golden("requisicoes/enviar_sincrono.xml", requisicoes()[0].corpo, kValoresAssinatura);
  EXPECT_EQ(arquivosPonteiro().size(), 3u);
  // The plain generation reads the mapping section "ENVIAR": the whole message.
  EXPECT_NE(executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2("dois-rps")}}).find("<EnviarLoteRpsEnvio"), std::string::npos);
}

TEST_F(NFSeSH3, UnescapesTheHeaderOfASynchronousReply) {
  const std::string assinado = executar("AssinarXML_ViaProxy", {{"XML", gerado()}});
  cenario("[padrao]\nmensagem=SH3/sincrono-cabecalho.xml\n");
  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  // The note must be recognised although the reply's header arrives escaped. Otherwise the result
  // would not start as a lot of notes.
  EXPECT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  EXPECT_NE(r.find("<Numero>501</Numero>"), std::string::npos) << r;

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  EXPECT_FALSE(envioSincronoLigado());
}

TEST_F(NFSeSH3, RefusesBeforeAnythingIsSent) {
  EXPECT_EQ(capturar([&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); }),
            "Envio Assíncrono de NFS-e não disponível para o padrão SH3");
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2Tres(), ""); }),
            "Geração de Xml Assíncrono não suportado para SH3, utilize o modo Síncrono.");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("1", ""); }), "Essa operação não é suportada para esta cidade.");
  // The marker is two characters, a backslash and the letter n, not a real line break.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\n");
  EXPECT_TRUE(requisicoes().empty());
}

// ---- Futurize -----------------------------------------------------------------------------------------

class NFSeFuturize : public FamiliaIdsRps {
 protected:
  void SetUp() override {
    FamiliaIdsRps::SetUp();
    iniciarColecao("Futurize", "TESTEFUTURIZE");
  }
  // Futurize takes one RPS per send, so its tests start from this sample and not from the lot of
  // three.
  std::string umRps() { return proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"); }
};

TEST_F(NFSeFuturize, IssuesOneSignedRpsAndPrintsTheNoteWithIt) {
  // Remembered to check that the generation leaves the component's mapping file name as it found
  // it, so that later commands are not affected.
  const std::string mapping = c.GetMappingFileName();
  const std::string gerado = umRps();
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  // One signature only: the message is a GerarNfseEnvio with a single declaration and no signed
  // lot.
  const std::string assinado = assinar(gerado, 1);
  EXPECT_EQ(fb::xml::Document::parse(assinado).root().localName(), "GerarNfseEnvio");
  EXPECT_EQ(idsRps(assinado), (std::vector<std::string>{"RPS_3"}));
  EXPECT_EQ(erroEsquema(assinado), "");

  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  ASSERT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes()[0].raiz, "GerarNfseEnvio");
  EXPECT_EQ(requisicoes()[0].acao, kSoapUri + "/GerarNfse");
  golden("requisicoes/enviar_sincrono.xml", requisicoes()[0].corpo, kValoresAssinatura);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"11222333000181_3_A1_1.txt"}));

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", ""}});
  const auto rps = registro.find("<Rps>");
  ASSERT_NE(rps, std::string::npos) << registro;
  // Searched from the Rps element onwards, so the 3 must be the RPS number and not some number in
  // the note before it.
  EXPECT_NE(registro.find("<Numero>3</Numero>", rps), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Discriminacao>"), std::string::npos) << registro;

  // The query by RPS, as the city receives it.
  const std::string consulta = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_NE(consulta.find("Numero"), std::string::npos) << consulta;
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
}

// Pointer files are tied to a real note number: a reply with number 0 and a reply with an error
// must both leave none. The same table checks how escaped line breaks come back.
TEST_F(NFSeFuturize, WritesPointersOnlyForANoteNumberAndTreatsTheReplysLineBreaks) {
  const std::string assinado = executar("AssinarXML_ViaProxy", {{"XML", umRps()}});
  struct Caso {
    const char* arquivo;
    const char* modo;
    std::function<void(const std::string&)> verificar;
  };
  const std::vector<Caso> casos = {
      {"numero-zero.xml", "aninhado", [&](const std::string& r) { EXPECT_NE(r.find("<Numero>0</Numero>"), std::string::npos) << r; }},
      {"erro.xml", "aninhado", [&](const std::string& r) { EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta()); }},
      {"nota-br.xml", "cdata",
       [&](const std::string& r) {
         // Both spellings of the break must still be there, escaped once, after the reply has been
         // taken out of its CDATA section.
         EXPECT_NE(r.find("Linha 1&lt;br&gt;Linha 2&lt;br /&gt;Linha 3 (nota)"), std::string::npos) << r;
       }},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    // Each row sets the way the reply is wrapped and the message it carries, and the same signed
    // RPS is then sent again.
    cenario(std::string("[padrao]\nresposta=") + k.modo + "\nmensagem=Futurize/" + k.arquivo + "\n");
    const std::string r = proxy.EnviarSincrono(assinado, "");
    k.verificar(r);
    // The reply with a note is left out because it may write a pointer. Its row is the last one,
    // so no file it leaves can disturb the emptiness checks of the other two; new rows without a
    // note belong before it.
    if (std::string(k.arquivo) != "nota-br.xml") {
      EXPECT_TRUE(arquivosPonteiro().empty());
    }
  }
  // A CDATA reply is read for its note when the header is asked for.
  cenario("[padrao]\nresposta=cdata\nmensagem=Futurize/nota-br.xml\n");
  const std::string r = proxy.EnviarSincrono(assinado, "Cabecalho=true");
  EXPECT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
}

TEST_F(NFSeFuturize, CancelsWithTheSignedRequestInItsOwnEnvelope) {
  const std::string r = proxy.CancelarNota("7781", "");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes()[0].raiz, "CancelarNfseEnvio");
  golden("requisicoes/cancelar_nfse.xml", requisicoes()[0].corpo, kValoresAssinatura);
  EXPECT_EQ(erroEsquema(mensagemRecebida()), "");
  EXPECT_NE(r.find("CancelarNfseResposta"), std::string::npos) << r;

  // Reads the cancellation code out of the built message and keeps three outcomes apart: an empty
  // text for a self-closed element, "?" for a missing element, otherwise the value.
  auto codigo = [&](const std::string& dado) {
    const std::string x = montar("CancelarNFSe", {{"NumeroNFSe", "7781"}, {"CodigoCancelamento", dado}});
    if (x.find("<CodigoCancelamento/>") != std::string::npos) return std::string();
    const auto a = x.find("<CodigoCancelamento>");
    // 20 is the length of the opening tag. The value runs from there to the closing tag, so its
    // length is the distance between the tags less those 20 characters.
    return a == std::string::npos ? std::string("?") : x.substr(a + 20, x.find("</CodigoCancelamento>") - a - 20);
  };
  // Code 0 is turned into 2, while an empty code stays empty and 1 passes unchanged, so the
  // replacement applies to 0 and not to a missing value.
  EXPECT_EQ(codigo("0"), "2");
  EXPECT_EQ(codigo(""), "");
  EXPECT_EQ(codigo("1"), "1");

  // The reply that quotes the cut request loses the cut texts and is read.
  cenario("[padrao]\nresposta=escapado\nmensagem=Futurize/problema-cancelar.xml\n");
  const std::string problema = proxy.CancelarNota("7781", "Cabecalho=true");
  EXPECT_NE(problema.find("<Cancelada>false</Cancelada>"), std::string::npos) << problema;
  // The cut request quoted in the reply is not well-formed, so it must be gone for the header
  // above to be read.
  EXPECT_EQ(problema.find("<CancelarNfseEn..."), std::string::npos) << problema;
}

TEST_F(NFSeFuturize, RefusesBeforeAnythingIsSent) {
  // The content of the file instead of its path: the generation accepts both, and the check for
  // several RPS has to work in either case.
  const std::string texto = fb::readFile(tx2Tres());
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"a TX2 file of several RPS", [&] { proxy.GerarXMLPorTX2(tx2Tres(), "EnvioSincrono=true"); },
       "Padrão Futurize não aceita inclusão em lote."},
      {"a TX2 text of several RPS", [&] { proxy.GerarXMLPorTX2(texto, "EnvioSincrono=true"); },
       "Padrão Futurize não aceita inclusão em lote."},
      {"asynchronous generation", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de XML Assíncrono não disponível para o padrão Futurize."},
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para o padrão Futurize"},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Essa operação não é suportada para esta cidade."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;&#xA;");
}

}  // namespace
