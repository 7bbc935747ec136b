// The "Maringa" collection against the stand-in over TLS (tests/nfse/provedores/Maringa/): ABRASF
// 2.01 messages on the 1.x list, the lot sent synchronously, the queries and the cancellation
// escaped into their outer messages, the envelope by environment, the substitution and the
// refused asynchronous send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkMaringaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Counts without overlap, since each search resumes after the previous match: "aa" occurs twice in
// "aaaa". The searched text must not be empty, or the position would never advance.
std::size_t ocorrencias(const std::string& texto, const std::string& procura) {
  std::size_t n = 0;
  for (std::size_t p = texto.find(procura); p != std::string::npos; p = texto.find(procura, p + procura.size())) ++n;
  return n;
}

// Adds to the common provider fixture what this collection needs: its test lots, access to the
// message inside the envelope and the checks on the last request.
class NFSeMaringaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // The collections are registered before the provider is started with three of them by name.
    RegistrarColecoesNFSe();
    iniciarProvedor({"Maringa", "Abrasf21", "ABRASF22"}, "TESTEMARINGA");
  }

  // The lots come from the Abrasf21 fixtures, as this collection sends 2.01 messages.
  static std::string tx2(const std::string& nome) { return nfsebase::Fixture("Abrasf21", "tx2/" + nome + ".tx2"); }

  // The message of a request: the text of its operation's part "xml" (escaped or in CDATA),
  // unescaped.
  static std::string mensagem(const std::string& corpo) {
    return nfseprovedor::ConteudoDoElemento(corpo, "xml");
  }
  static std::string erroEsquema(const std::string& xml) {
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse/ABRASF/2.01/nfse v201.xsd");
  }
  // The last request: its message valid by the 2.01 schema, the request as sent equal to its
  // golden file (the signature values of a message escaped inside it blanked where they stand).
  void requisicao(const std::string& nome) {
    // Only the newest request is examined, so this must be called right after the operation it
    // names. The fatal check leaves this helper alone, not the test that called it.
    const auto r = requisicoes();
    ASSERT_FALSE(r.empty()) << nome;
    EXPECT_EQ(erroEsquema(mensagem(r.back().corpo)), "") << nome << "\n" << r.back().corpo;
    golden("requisicoes/" + nome + ".xml", r.back().corpo);
  }
  std::size_t assinaturas(const std::string& xml, const std::vector<std::string>& elementos) {
    // Each signature over the named elements must verify, which an empty failure text shows; the
    // number found is returned so the caller can also notice one that is absent.
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &n), "") << xml;
    return n;
  }
  // Builds the lot from TX2 and then signs it, the form in which the send expects it.
  std::string loteAssinado(const std::string& nome) { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2(nome), ""), ""); }
};

TEST_F(NFSeMaringaSim, IssuesSynchronouslyQueriesAndCancels) {
  const std::string lote = loteAssinado("um-rps");
  EXPECT_EQ(fb::xml::Document::parse(lote).root().localName(), "EnviarLoteRpsSincronoEnvio");
  // One signature covers the lot and one the declaration of its single RPS.
  EXPECT_EQ(assinaturas(lote, {"LoteRps", "InfDeclaracaoPrestacaoServico"}), 2u);

  const std::string emitida = proxy.EnviarSincrono(lote, "");
  const std::string numero = tag(emitida, "Numero");
  // The number is needed by the queries and the cancellation below, so the test stops here if the
  // reply has none.
  ASSERT_FALSE(numero.empty()) << emitida;
  requisicao("enviar_sincrono");
  EXPECT_EQ(fb::xml::Document::parse(mensagem(requisicoes().back().corpo)).root().localName(),
            "EnviarLoteRpsSincronoEnvio");
  // One RPS was accepted, so exactly one pointer file is written.
  EXPECT_EQ(arquivosPonteiro().size(), 1u);

  // Number 3, series A1 and type 1 identify the RPS of the lot just sent, so the query must return
  // the same note.
  const std::string porRps = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_EQ(tag(porRps, "Numero"), numero) << porRps;
  requisicao("consultar_nfse_rps");
  const std::string protocolo = tag(emitida, "Protocolo");
  // The protocol comes from the reply, so it is stored for the golden comparison before the
  // request that carries it is checked.
  valores["PROTOCOLO"] = protocolo;
  proxy.ConsultarLote(protocolo, "");
  requisicao("consultar_lote");
  proxy.ConsultarNota(numero, "");
  requisicao("consultar_nfse");

  // Production: the same query in the production envelope.
  c.SetAmbiente(akProducao);
  EXPECT_EQ(tag(proxy.ConsultarNFSePorRPS("3", "A1", "1", ""), "Numero"), numero);
  requisicao("consultar_nfse_rps_producao");
  // The environment is set back because the cancellation that follows is compared with its own
  // golden file.
  c.SetAmbiente(akHomologacao);

  proxy.CancelarNota(numero, "");
  const std::string pedido = mensagem(requisicoes().back().corpo);
  requisicao("cancelar_nfse");
  EXPECT_NE(pedido.find("<CodigoMunicipio>4115200</CodigoMunicipio>"), std::string::npos) << pedido;
  // The call passes a number and an empty text, no code, and the message still goes out with code
  // 1.
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_EQ(assinaturas(pedido, {"InfPedidoCancelamento"}), 1u);
}

TEST_F(NFSeMaringaSim, BuildsEachMessageEscapedInsideTheEnvelopeOfItsEnvironment) {
  // The percent sign would be taken as a placeholder if the registration ever became part of a
  // format string, and the text would come out altered.
  c.SetInscricaoMunicipal("12%s5");
  struct Caso {
    std::string alias;
    nfseprovedor::Parametros parametros;
    std::string raiz, contem;
  };
  // The situation query has no message of its own and uses that of the lot query; the protocols
  // 777 and 778 tell the two apart. One note is asked for as a range from 9 to 9. Empty parameters
  // still produce their elements, written as a pair for the number and self-closed for the code.
  const std::vector<Caso> casos = {
      {"ConsultarLoteRPS", {{"Protocolo", "777"}}, "ConsultarLoteRpsEnvio", "<Protocolo>777</Protocolo>"},
      {"ConsultarSituacaoLoteRPS", {{"Protocolo", "778"}}, "ConsultarLoteRpsEnvio", "<Protocolo>778</Protocolo>"},
      {"ConsultarNFSePorRPS", {{"NumeroRPS", ""}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}}, "ConsultarNfseRpsEnvio",
       "<Numero></Numero>"},
      {"ConsultarNFSe", {{"NumeroNFSe", "9"}}, "ConsultarNfseFaixaEnvio",
       "<NumeroNfseInicial>9</NumeroNfseInicial><NumeroNfseFinal>9</NumeroNfseFinal>"},
      {"CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", ""}}, "CancelarNfseEnvio",
       "<CodigoCancelamento/>"},
  };
  for (const fb::nfse::TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    for (const Caso& caso : casos) {
      const std::string pedido = montar(caso.alias, caso.parametros);
      const fb::xml::Document envelope = fb::xml::Document::parse(pedido);
      // The root prefix is what distinguishes the envelopes: "soapenv" in production and "soap" in
      // the test environment. The inner message must be the same kind in both.
      EXPECT_EQ(envelope.root().prefix(), ambiente == akProducao ? "soapenv" : "soap") << caso.alias;
      const std::string interna = mensagem(pedido);
      EXPECT_EQ(fb::xml::Document::parse(interna).root().localName(), caso.raiz) << interna;
      EXPECT_NE(interna.find(caso.contem), std::string::npos) << interna;
      // A registration holding "%" goes in as it is.
      EXPECT_NE(interna.find("<InscricaoMunicipal>12%s5</InscricaoMunicipal>"), std::string::npos) << interna;
    }
  }
  // A request that already is an envelope is wrapped again.
  executar("EnviarLoteRPS",
           {{"XML", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body/></soap:Envelope>"}});
  ASSERT_FALSE(requisicoes().empty());
  // One match is the envelope passed in, now content, and the other the one put around it. The
  // searched text has no character that escaping would change, so both are counted.
  EXPECT_EQ(ocorrencias(requisicoes().back().corpo, "Envelope xmlns"), 2u) << requisicoes().back().corpo;
}

TEST_F(NFSeMaringaSim, TheDocumentGoesAsCnpjOrCpfByItsLength) {
  // A CNPJ has 14 digits and a CPF 11, and the length alone decides the element.
  for (const std::string& doc : {std::string(testpki::kCnpjEmpresa), std::string("12345678909")}) {
    c.SetCNPJ(doc);
    const std::string interna = mensagem(montar("ConsultarNFSe", {{"NumeroNFSe", "1"}}));
    const char* elemento = doc.size() == 14 ? "Cnpj" : "Cpf";
    // The four placeholders take the element name, the document and the element name again for the
    // closing tag, so the whole CpfCnpj group is compared.
    EXPECT_NE(interna.find(fb::formatMessage("<CpfCnpj><%s>%s</%s></CpfCnpj>", elemento, doc, elemento)),
              std::string::npos)
        << interna;
  }
}

TEST_F(NFSeMaringaSim, CorrectsEveryMessageButASubstitution) {
  const std::string ns = "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"";
  // The namespace stands on both the root and the Rps, to show that the schema location is still
  // added only once.
  const std::string lote = "<EnviarLoteRpsEnvio " + ns + "><LoteRps><Rps " + ns + "/></LoteRps></EnviarLoteRpsEnvio>";
  const std::string corrigido = executar("CorrigirXml", {{"XML", lote}});
  EXPECT_EQ(ocorrencias(corrigido, "xsi:schemaLocation=\"http://www.abrasf.org.br/nfse.xsd nfse_v2.01.xsd \""),
            1u)
      << corrigido;
  EXPECT_NE(corrigido.find("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""), std::string::npos);
  // Two spellings of the root show that a substitution is recognised whatever its case, and it
  // must come back exactly as it went in.
  for (const char* raiz : {"SubstituirNfseEnvio", "substituirnfseenvio"}) {
    const std::string s = std::string("<") + raiz + " " + ns + "></" + raiz + ">";
    EXPECT_EQ(executar("CorrigirXml", {{"XML", s}}), s);
  }
}

TEST_F(NFSeMaringaSim, RefusesTheAsynchronousSendAndASubstitutionOfTwoRps) {
  const std::string lote = loteAssinado("dois-rps");
  // The collection has no asynchronous operation, so the call fails with its own exception type
  // instead of falling back to the synchronous one.
  EXPECT_THROW(proxy.Enviar(lote, ""), EqbkNFSeEnvioAssincronoInexistente);
  const std::string m = capturar([&] {
    executar("SubstituirNFSe", {{"XML", lote}, {"NumeroNFSe", "3"}});
  });
  EXPECT_EQ(m, "Não é permitido mais de um RPS no XML de substituição");
  // No RPS at all has a different message from two, so the count must be exactly one.
  EXPECT_EQ(capturar([&] { executar("SubstituirNFSe", {{"XML", "<a/>"}, {"NumeroNFSe", "3"}}); }),
            "Não foi encontrado RPS no XML de substituição");
  // All three refusals happen before anything is sent.
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeMaringaSim, ASubstitutingRpsGoesThroughTheSubstitutionWithTheDefaultCodes) {
  const std::string lote = loteAssinado("um-rps");
  const std::string emitida = proxy.EnviarSincrono(lote, "");
  const std::string numero = tag(emitida, "Numero");
  ASSERT_FALSE(numero.empty()) << emitida;

  // A direct call with code "2" first: the proxy must not inherit it.
  montar("SubstituirNFSe", {{"CodigoCancelamento", "2"}, {"NumeroNFSe", numero}, {"XML", lote}});

  std::string substituto = proxy.GerarXMLPorTX2(tx2("substituto"), "");
  // The number of the replaced note goes in as the last element of the RPS, and this is what turns
  // an ordinary send into a substitution.
  substituto = fb::replaceAll(substituto, "</Rps></ListaRps>",
                              "<NumeroNfseSubstituida>" + numero + "</NumeroNfseSubstituida></Rps></ListaRps>");
  // Signing comes after the insertion, since a change to signed content would break the signature.
  const std::string assinado = proxy.Assinar(substituto, "");
  proxy.EnviarSincrono(assinado, "");
  const auto r = requisicoes();
  // The first issue and the substitution are the two requests; the message only built in between
  // was not sent.
  ASSERT_EQ(r.size(), 2u);
  const std::string pedido = mensagem(r.back().corpo);
  EXPECT_EQ(fb::xml::Document::parse(pedido).root().localName(), "SubstituirNfseEnvio") << pedido;
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<Numero>" + numero + "</Numero>"), std::string::npos) << pedido;
  // The request for cancellation and the substitution as a whole are signed separately.
  EXPECT_EQ(assinaturas(pedido, {"InfPedidoCancelamento", "SubstituicaoNfse"}), 2u);
  requisicao("substituir_nfse");
}

TEST_F(NFSeMaringaSim, TheRegisterOfASynchronousReplyCarriesItsProtocolInsideEachNote) {
  const std::string emitida = proxy.EnviarSincrono(loteAssinado("um-rps"), "");
  const std::string protocolo = tag(emitida, "Protocolo");
  ASSERT_FALSE(protocolo.empty()) << emitida;
  // The print mode is set before the register is generated from the reply.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The last reply is read from its log, stripped of the SOAP envelope and reduced to its content,
  // which is the form handed to GerarRegisterXml.
  const std::string resposta = TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(
      fb::readFile(c.GetUltimoLogResposta())));
  const std::string registro = executar("GerarRegisterXml", {{"XML", resposta}, {"RpsLogEnvio", ""}});
  const fb::xml::Document doc = fb::xml::Document::parse(registro);
  fb::xml::XPath xp(doc);
  // The reply gives one protocol for the lot; the register repeats it as the first child of the
  // note, ahead of the note's own elements.
  EXPECT_EQ(xp.selectFirst("//InfNfse/*[1]").localName(), "Protocolo") << registro;
  EXPECT_EQ(xp.selectFirst("//InfNfse/Protocolo").text(), protocolo) << registro;
  // The RPS of the note, found through its pointer file.
  EXPECT_EQ(xp.selectFirst("//Rps//IdentificacaoRps/Numero").text(), "3") << registro;
}

TEST_F(NFSeMaringaSim, ACpfPrestadorsAcceptedLotIsAnsweredWithItsReply) {
  // The pointer key needs the prestador's Cnpj: its absence is recorded, the accepted lot stays.
  c.SetCidade("TESTEMARINGACPF");
  const std::string cpf =
      proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF22", "tx2/prestador-cpf.tx2"), ""), "");
  // Confirms that the fixture really identifies the prestador by CPF, without which the test would
  // prove nothing.
  ASSERT_NE(cpf.find("<Cpf>"), std::string::npos) << cpf;
  std::string resposta;
  // An empty capture means that no exception reached the caller, although no pointer could be
  // written.
  EXPECT_EQ(capturar([&] { resposta = proxy.EnviarSincrono(cpf, ""); }), "");
  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
  EXPECT_TRUE(arquivosPonteiro().empty());
}

TEST_F(NFSeMaringaSim, TheUsualFailuresOfTheSynchronousSend) {
  // Signed once, outside the callback, so every scenario sends the same lot.
  const std::string lote = loteAssinado("um-rps");
  nfseprovedor::OpcoesCenarios o;
  // The scenarios go by the operation's alias, which is EnviarLoteRPS for the synchronous send
  // too.
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote, ""); }, o);
}

}  // namespace
