// The "Manaus" collection against the stand-in (its test data in tests/nfse/provedores/Manaus/): the
// robot's road from TX2 to the signed lot, its send and pointer files; every request in its wrapper,
// signed and checked by the 1.00 schema; the lot query that asks for the situation first; the
// cancellation order and its codes; the refusals, the usual failures and the character repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkManausCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeMensagemEnvTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

const char* const kPasta = "Manaus";
using nfseprovedor::Parametros;

// The message a request carried: its Nfsedadosmsg's element, or its text when escaped.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Nfsedadosmsg"); }

// The 1.00 schema's first complaint about a message.
std::string erroEsquema(const std::string& xml) {
  // An empty result means that the message is valid, which is what the tests compare against.
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse-provedores/Manaus/1.00/nfse_v2010.xsd");
}

// Builds the pointer file's name from the company's CNPJ, the RPS number, series "A1" and type
// "1". The lots used here must keep that series and type, or the expected names no longer match.
std::string chavePonteiro(const std::string& rps) {
  return fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, rps, "A1", "1") + ".txt";
}

class NFSeManaus : public nfseenv::MensagemEnvSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTEMANAUS");
    // The signature checks look for the signed element by this attribute, which is lower case
    // here, as in <InfPedidoCancelamento id="77">.
    atributoId = "id";
  }
  std::string numeroLote(const std::string& lote) {
    std::string numero;
    // local-name() finds the element whatever namespace or prefix the lot declares.
    LerValorXPath(lote, "//*[local-name()=\"NumeroLote\"]", numero);
    return numero;
  }
};

TEST_F(NFSeManaus, TheRobotsLotIsSignedWrappedSentAndPointedToRpsByRps) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#BR#");
  struct Caso {
    const char* nome;
    std::function<std::string()> assinar;
  };
  // Two roads to a signed lot: the robot's, and a TX2 file signed through the proxy. Both must end
  // with RPS 1 and 2, because the loop makes the same checks on either.
  const std::vector<Caso> casos = {
      {"AssinarXML sem número de lote", [&] { return loteDoRobo(); }},
      {"AssinarXML_ViaProxy (opções 1 e 2)",
       [&] { return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), ""); }},
  };
  // Both outlive the loop on purpose: protocoloProcessado keeps the first lot's protocol, while
  // logLote is overwritten and ends with the last lot's request log.
  std::string protocoloProcessado, logLote;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string assinado = k.assinar();
    const std::string lote = numeroLote(assinado);
    EXPECT_FALSE(lote.empty()) << assinado;
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas, atributoId), "");
    // Two InfRps and one LoteRps give three signatures.
    EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
    EXPECT_EQ(erroEsquema(assinado), "");

    // The pointer files are cleared before each send. Otherwise those left by the first lot would
    // satisfy the check at the end of the second round.
    fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
    const std::string protocolo = proxy.Enviar(assinado, "");
    // A failed send starts with "-1" and would be useless as a protocol, so the test stops here
    // and shows the reply log.
    ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
    if (protocoloProcessado.empty()) protocoloProcessado = protocolo;
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
    EXPECT_NE(r.corpo.find("<RecepcionarLoteRPS.Execute xmlns=\"http://www.e-nfs.com.br\">"), std::string::npos);
    // Both sides are normalised before the comparison, but the content must be equal: a change
    // made after signing would invalidate the signatures.
    EXPECT_EQ(nb::Normalizar(mensagem(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
    const std::string log = c.GetUltimoLogEnvio();
    logLote = log;
    // The log's name carries the lot number, read earlier from the signed lot itself.
    EXPECT_NE(log.find("_" + lote + "_enviar_lote_rps_envio"), std::string::npos) << log;
    // Comparing whole sets also catches a pointer file too many, not just a missing one.
    EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{chavePonteiro("1"), chavePonteiro("2")}));
  }
  // The situation comes first; the first lot processed, the lot itself is queried.
  const std::size_t antes = requisicoes().size();
  const std::string consulta = proxy.ConsultarLote(protocoloProcessado, "");
  const auto rs = requisicoes();
  // The exact count is asserted first, because the next lines index the two new requests directly.
  ASSERT_EQ(rs.size(), antes + 2) << consulta;
  EXPECT_EQ(rs[antes].raiz, "ConsultarSituacaoLoteRpsEnvio");
  EXPECT_EQ(rs[antes + 1].raiz, "ConsultarLoteRpsEnvio");
  EXPECT_NE(consulta.find("ConsultarLoteRpsResposta"), std::string::npos) << consulta;

  // The register finds each NFS-e's RPS inside the wrapper of the last lot's request log, through
  // its pointer files and given as "RpsLogEnvio".
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string notas = nb::Fixture(kPasta, "retornos/lote-canceladas.xml");
  // An empty RpsLogEnvio leaves the pointer files as the only source. The second round supplies
  // the text of the last lot's log, and both must give the same RPS numbers.
  for (const std::string& rpsLog : {std::string(), fb::readFile(logLote)}) {
    SCOPED_TRACE(rpsLog.empty() ? "ponteiros" : "RpsLogEnvio");
    const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", rpsLog}});
    for (int i = 1; i <= 2; ++i) {
      std::string rps;
      // The parentheses make [%d] count over the whole document. Without them the position would
      // be taken within each parent. XPath counts from 1, so record 1 must hold RPS 1 and record 2
      // RPS 2.
      LerValorXPath(registro,
                    fb::formatMessage("(//*[local-name()=\"Registro\"])[%d]/*[local-name()=\"Rps\"]//"
                                      "*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]",
                                      i),
                    rps);
      EXPECT_EQ(rps, std::to_string(i)) << registro;
    }
  }
}

TEST_F(NFSeManaus, EachRequestGoesInItsWrapperSignedWhereItMustBeAndValid) {
  struct Caso {
    const char* nome;     // golden file under requisicoes/
    const char* raiz;     // the message's root
    const char* wrapper;  // the wrapper's element
    std::vector<std::string> assinados;
    std::function<void()> executar;
  };
  // The first row fills this and the two lot queries read it by reference, so the sending row has
  // to stay first.
  std::string protocolo;
  // The lot query goes through its own command here, which makes a single request.
  // proxy.ConsultarLote would ask for the situation first and break the count of one request for
  // each row.
  const std::vector<Caso> casos = {
      {"enviar-lote", "EnviarLoteRpsEnvio", "RecepcionarLoteRPS.Execute", {"InfRps", "LoteRps"},
       [&] { protocolo = proxy.Enviar(loteDoRobo(), ""); }},
      {"consultar-situacao-lote", "ConsultarSituacaoLoteRpsEnvio", "ConsultarSituacaoLoteRps.Execute", {},
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-lote", "ConsultarLoteRpsEnvio", "ConsultarLoteRps.Execute", {},
       [&] { executar("ConsultarLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-nfse-por-rps", "ConsultarNfseRpsEnvio", "ConsultarNfsePorRps.Execute", {},
       [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      {"consultar-nfse", "ConsultarNfseEnvio", "ConsultarNfse.Execute", {}, [&] { proxy.ConsultarNota("1", ""); }},
      {"cancelar-nfse", "CancelarNfseEnvio", "CancelarNfse.Execute", {"InfPedidoCancelamento"},
       [&] { proxy.CancelarNota("1_x", ""); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::size_t antes = requisicoes().size();
    k.executar();
    const auto rs = requisicoes();
    // Exactly one new request for each row, so that the last one recorded is surely this row's.
    ASSERT_EQ(rs.size(), antes + 1);
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.raiz, k.raiz);
    EXPECT_NE(r.corpo.find(std::string("<") + k.wrapper + " xmlns=\"http://www.e-nfs.com.br\">"),
              std::string::npos)
        << r.corpo;
    const std::string m = mensagem(r.corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, k.assinados, &assinaturas, atributoId), "");
    // The count follows the names in assinados: none gives 0, one gives 1, and the pair InfRps and
    // LoteRps gives 3 because the robot's lot holds two RPS.
    EXPECT_EQ(assinaturas, k.assinados.empty() ? 0u : k.assinados.size() == 2 ? 3u : 1u);
    EXPECT_EQ(erroEsquema(m), "");
    EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
        << "the stand-in's checks: " << r.resposta;
    // The protocol comes from the send, so it is registered before the golden comparison. The
    // first row has already filled it by this point.
    valores["PROTOCOLO"] = protocolo;
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo);
  }
}

TEST_F(NFSeManaus, TheLotIsQueriedOnlyWhenItsSituationIsFour) {
  struct Caso {
    const char* situacao;  // canned reply of the situation query
    const char* lote;      // canned reply of the lot query; none: the lot is not queried
    const char* extras;
    std::string espera;    // in the answer
  };
  // Situation 3 ends the query with the first reply. With 4 the lot is queried, and its own reply
  // decides the header: the error list is reported as SituacaoLote 3 although the situation query
  // said 4. Without "Cabecalho=true" the rows look only at the lot's content.
  const std::vector<Caso> casos = {
      {"situacao-3.xml", nullptr, "Cabecalho=true", "<Situacao>3</Situacao>"},
      {"situacao-4-minusculas.xml", "lote-canceladas.xml", "Cabecalho=true",
       "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote><NotasCanceladas><NumeroNfse>102</NumeroNfse>"
       "</NotasCanceladas></Header>"},
      {"situacao-4.xml", "lote-erro.xml", "Cabecalho=true",
       "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote></Header>"},
      {"situacao-4.xml", "lote-canceladas.xml", "", "<Discriminacao>Servico de suporte</Discriminacao>"},
      // The texts the reply escaped come out escaped once.
      {"situacao-4.xml", "lote-entidades.xml", "",
       "<Discriminacao>Servico &lt;urgente&gt; de &quot;suporte&quot; &amp; manutencao &#233;</Discriminacao>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.situacao) + " " + (k.lote ? k.lote : "-"));
    // The lot's section is added only when the row has a lot reply. A row without one must make a
    // single request, which the count below confirms.
    std::string cenarios = std::string("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=Manaus/") + k.situacao + "\n";
    if (k.lote) cenarios += std::string("[servico:ConsultarLoteRpsEnvio]\nmensagem=Manaus/") + k.lote + "\n";
    cenario(cenarios);
    const std::size_t antes = requisicoes().size();
    const std::string r = proxy.ConsultarLote("123", k.extras);
    EXPECT_EQ(requisicoes().size(), antes + (k.lote ? 2u : 1u));
    EXPECT_NE(r.find(k.espera), std::string::npos) << r;
    if (!k.lote) {
      EXPECT_EQ(fb::trim(r), fb::trim(nb::Fixture(kPasta, std::string("retornos/") + k.situacao)))
          << "the situation reply as received";
    }
  }
  // A SOAP fault of the lot query is not unwrapped.
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=Manaus/situacao-4.xml\n"
          "[servico:ConsultarLoteRpsEnvio]\nfalha=soap\n");
  // The protocol "123" belongs to no lot sent here; the canned replies stand in for one. The fault
  // must remain whole, envelope included, inside ConsultaLote.
  const std::string falha = proxy.ConsultarLote("123", "Cabecalho=true");
  EXPECT_NE(falha.find("</faultstring>"), std::string::npos) << falha;
  EXPECT_NE(falha.find("<ConsultaLote><soap:Envelope"), std::string::npos) << falha;
}

TEST_F(NFSeManaus, TheCancellationOrderTakesItsCodeAndMunicipality) {
  struct Caso {
    const char* nome;
    std::string codigo, ibge;
    std::string esperaCodigo, esperaMunicipio;
  };
  // Zero and empty both become MC01. Blanks are ignored only when deciding that: " 0 " turns into
  // MC01, but " 2 " is written with its blanks. An empty IBGE code becomes "0".
  const std::vector<Caso> casos = {
      {"código 0", "0", "", "MC01", "0"},
      {"código \" 0 \"", " 0 ", "1302603", "MC01", "1302603"},
      {"código vazio", "", "", "MC01", "0"},
      {"código 2", "2", "", "2", "0"},
      {"código com brancos", " 2 ", "", " 2 ", "0"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string m = mensagem(
        montar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoCancelamento", k.codigo}, {"CodigoMunicipioIBGE", k.ibge}}));
    EXPECT_NE(m.find("<CodigoCancelamento>" + k.esperaCodigo + "</CodigoCancelamento>"), std::string::npos) << m;
    EXPECT_NE(m.find("<CodigoMunicipio>" + k.esperaMunicipio + "</CodigoMunicipio>"), std::string::npos) << m;
    // The seventh value is empty: the signature is the signer's, the only one.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", m, {"InfPedidoCancelamento"}, nullptr, atributoId), "");
    // The signed element's id is the note's number, which the signature refers to.
    EXPECT_NE(m.find("<InfPedidoCancelamento id=\"77\">"), std::string::npos) << m;
  }
  // Through the proxy the municipality is the city's IBGE code; the logs carry the number.
  proxy.CancelarNota("77_qualquer", "");
  const std::string m = mensagem(requisicoes().back().corpo);
  EXPECT_NE(m.find("<CodigoMunicipio>9999951</CodigoMunicipio>"), std::string::npos) << m;
  EXPECT_NE(m.find("<CodigoCancelamento>MC01</CodigoCancelamento>"), std::string::npos) << m;
  EXPECT_NE(c.GetUltimoLogEnvio().find("_77_cancelar_nfse_envio"), std::string::npos) << c.GetUltimoLogEnvio();
}

TEST_F(NFSeManaus, NoSynchronousSendAndTheUsualFailuresOfEachSendingCommand) {
  const std::string lote = loteDoRobo();
  // Counted after the lot is ready, so only a request made by the refused send could change the
  // number.
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono(lote, ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // A SOAP fault on the send must come back as "-1;", with no protocol. The queries below keep the
  // standard expectation for the same fault.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
  // ConsultarLote is listed under the situation's alias because that request goes out first, and
  // it is the one that meets the failure.
  const std::vector<std::pair<std::string, std::function<std::string()>>> consultas = {
      {"ConsultarSituacaoLoteRPS", [&] { return proxy.ConsultarLote("9", ""); }},
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"ConsultarNFSe", [&] { return proxy.ConsultarNota("1", ""); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1", ""); }},
  };
  for (const auto& [alias, executarConsulta] : consultas) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarConsulta, o);
  }
}

TEST_F(NFSeManaus, RepliesAndTextsAsTheProviderTreatsThem) {
  // "ConsultarNFSePorRPS": a reply that loads is serialised again, one that does not stays as it came.
  cenario("[servico:ConsultarNfseRpsEnvio]\nmensagem=COMUNS/nao-xml.txt\nresposta=corpo\n");
  const std::string naoXml = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  // The text must equal the received reply exactly, with no trimming, since nothing could be
  // loaded and serialised again.
  EXPECT_EQ(naoXml, requisicoes().back().resposta);
  // The escaped "<b>" has no closing tag and must come back still escaped.
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "a &lt;b&gt;"}}), "a &lt;b&gt;");

  // The header arrives as escaped text inside its own element. The repair must drop the element
  // together with that text and leave the rest of the message, as the first row shows.
  const std::string cabecalho =
      "<e:Nfsecabecmsg>&lt;cabecalho versao=\"201001\"&gt;&lt;versaoDados&gt;V2010&lt;/versaoDados&gt;&lt;/cabecalho&gt;"
      "</e:Nfsecabecmsg>";
  // A text that names an existing file is the text, never the file.
  const fs::path arquivo = tmp / "nome.xml";
  // The file holds valid XML on purpose: if the path were opened, the command would succeed and
  // the expected exception would not come.
  nfsetest::gravar(arquivo, "<a>do arquivo</a>");
  struct Caso {
    const char* nome;
    std::string xml, espera;  // espera "!": a failure
  };
  // Content that cannot be repaired gives an empty text, not an exception. Unescaping "x &amp; y"
  // along with its tags leaves a bare "&", which is not well formed, and a Discriminacao that
  // never closes ends the same way.
  const std::vector<Caso> casos = {
      {"cabeçalho fixo", "<r xmlns:e=\"urn:e\">" + cabecalho + "<b>1</b></r>", "<r xmlns:e=\"urn:e\"><b>1</b></r>"},
      {"CDATA", "<r><![CDATA[<b>1</b>]]></r>", "<r><b>1</b></r>"},
      {"Discriminacao escapada", "<r>&lt;Discriminacao&gt;Texto&lt;/Discriminacao&gt;</r>",
       "<r><Discriminacao>Texto</Discriminacao></r>"},
      {"nome de arquivo", arquivo.string(), "!"},
      {"Discriminacao sem fim", "<r>&lt;Discriminacao&gt;x</r>", ""},
      {"conteúdo escapado irreparável", "<r>&lt;b&gt;x &amp; y&lt;/b&gt;</r>", ""},
      // A message of its own whose text holds an escaped "<" is no escaped content: kept whole.
      {"texto com \"<\"", "<r>&lt;b&gt;</r>", "<r>&lt;b&gt;</r>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    if (k.espera == "!") {
      EXPECT_THROW(executar("CorrigirCaracteresXml", {{"XML", k.xml}}), EqbkException);
    } else {
      // Only the outer white space is ignored; everything inside must match, including what stays
      // escaped.
      EXPECT_EQ(fb::trim(executar("CorrigirCaracteresXml", {{"XML", k.xml}})), k.espera);
    }
  }
}

TEST_F(NFSeManaus, AnEscapingCityCarriesTheMessageAsTextFromTheSendToTheRegister) {
  // The pointer files expected are those of RPS 1 and 2, and the reply is the one that the
  // register reads in the first test, so wrapping the message as text must not change which RPS is
  // found.
  escapadoDoEnvioAoRegistro("TESTEMANAUSESC", {chavePonteiro("1"), chavePonteiro("2")},
                            nb::Fixture(kPasta, "retornos/lote-canceladas.xml"));
}

TEST_F(NFSeManaus, ACertificateFromItsFileSignsAndSendsAndItsPasswordStaysOut) { certificadoEmArquivoSemSegredos(); }

}  // namespace
