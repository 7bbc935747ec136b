// The "TIPLAN" collection against the stand-in over TLS (tests/nfse/provedores/TIPLAN/): the ABRASF
// 1.x lot of any city, signed and valid against the 1.00 schema; Recife's synchronous GerarNfseEnvio
// generated with its own mapping for the run only, moved to Recife's namespace, signed and sent with
// Recife's action; the refusals of the homologation environment, of another city's synchronous send
// and of Recife's query by number in production; the cancellation keys; the print register reading
// request logs with bare and escaped ampersands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkTiplanCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsetiplan {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace tp = fb::nfse::tiplan;

class NFSeTiplan : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { abrir("TESTETIPLAN"); }
  // The collections are registered before the provider starts, and the city's settings are loaded
  // before the environment is chosen. Each test thus begins in production, and one that needs
  // homologation must call SetAmbiente itself.
  void abrir(const std::string& cidade) {
    RegistrarColecoesNFSe();
    iniciarProvedor({"TIPLAN", "ABRASF"}, cidade);
    c.CarregarConfiguracoesCidade();
    c.SetAmbiente(akProducao);
  }
  // Builds the two-RPS ABRASF sample with empty Extras, so it takes the lot path in Recife as well
  // as in the test city.
  std::string loteAssinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), ""); }
  // Writes the city file with these keys added to the city's section, and reloads it.
  void chavesCidade(const std::string& cidade, const std::string& chaves) {
    // The file is rebuilt from cidades.locais on each call, so keys of an earlier call do not pile
    // up and an empty string restores the original section. Each key needs its own line end, or it
    // would run into the section's next line.
    nfsetest::gravar(home / "nfseLocais.ini",
                     fb::replaceAll(cidades.locais, "[" + cidade + "]\n", "[" + cidade + "]\n" + chaves));
    c.CarregarConfiguracoesCidade();
  }
};

// Repeats the set-up in Recife, the city with a synchronous send of its own. Its samples come from
// the TIPLAN folder, while the ordinary lot still comes from the ABRASF one.
class NFSeTiplanRecife : public NFSeTiplan {
 protected:
  void SetUp() override { abrir("RECIFE"); }
  std::string tx2(const std::string& nome) { return nb::Fixture("TIPLAN", "tx2/" + nome); }
};

TEST(NFSeTiplanTexto, MovesOnlyRecifesMessageAndKeepsReferencesOfTheLog) {
  const std::string abrasf = kNamespaceAbrasfArquivos;
  const std::string recife = "<GerarNfseEnvio xmlns=\"" + abrasf + "\"><Rps><InfRps Id=\"r1\"><X/></InfRps></Rps></GerarNfseEnvio>";
  // InfRps must declare the old namespace itself: it would otherwise inherit the new one from the
  // root. Rps, between the two, gets no declaration and so moves with the root.
  EXPECT_EQ(tp::AjustarMensagemRecife(recife), std::string("<GerarNfseEnvio xmlns=\"") + tp::kNamespaceRecife +
                                                   "\"><Rps><InfRps xmlns=\"" + abrasf +
                                                   "\" Id=\"r1\"><X/></InfRps></Rps></GerarNfseEnvio>");
  // An ABRASF 1.00 lot keeps its RPS in its own namespace.
  const std::string lote = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kNamespaceAbrasf100 +
                           "\"><LoteRps><ListaRps><Rps><InfRps Id=\"r1\"/></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  EXPECT_EQ(tp::AjustarMensagemRecife(lote), lote);

  // The rows cover three rules: CDATA is opened, its tags becoming markup and its bare ampersand a
  // reference; references already there, numeric ones included, are not escaped twice; and in
  // "&&amp;" only the first ampersand is bare, so the result holds exactly two references.
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"<a><![CDATA[<b>A & B</b>]]></a>", "<a><b>A &amp; B</b></a>"},
      {"<a>A &amp; B &#231; &lt;c&gt;</a>", "<a>A &amp; B &#231; &lt;c&gt;</a>"},
      {"<a>&&amp;</a>", "<a>&amp;&amp;</a>"},
  };
  for (const auto& [log, esperado] : logs) EXPECT_EQ(tp::PrepararLogRegistro(log), esperado) << log;
}

TEST_F(NFSeTiplan, SendsTheSignedLotAndRefusesTheSynchronousSendOutsideRecife) {
  // Compares the aliases listed in the provider's folder with those of the collection, order
  // included, so an added or renamed command must be changed in both.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("TIPLAN")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");

  // Outside Recife the synchronous Extras change nothing: the ABRASF lot is generated.
  const std::string mapping = c.GetMappingFileName();
  // Asks for the synchronous form in a city without it. The root element shows which mapping was
  // used, and the file name read before shows that the component kept its own.
  const std::string gerado = proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), "EnvioSincrono=true");
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "EnviarLoteRpsEnvio") << gerado;
  EXPECT_EQ(c.GetMappingFileName(), mapping);

  const std::string assinado = proxy.Assinar(gerado, "");
  std::size_t assinaturas = 0;
  // The count matters as much as the empty failure text, which alone would not show that a
  // signature is absent. Two RPS and one lot give 3.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
  // The RPS stay in the lot's namespace.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(assinado), "nfse-provedores/TIPLAN/1.00/nfse.xsd"), "");

  // A try block is used here instead of capturar so that the exception's type is checked along
  // with its text; ADD_FAILURE covers the case where nothing is thrown.
  try {
    proxy.EnviarSincrono(assinado, "");
    ADD_FAILURE() << "the synchronous send is Recife's only";
  } catch (const fb::engine::EqbkNFSeEnvioSincronoInexistente& e) {
    EXPECT_STREQ(e.what(), tp::kEnvioSincronoIndisponivel);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string protocolo = proxy.Enviar(assinado, "");
  // Stops the test when the send failed, because the checks below read the last request and its
  // files. A result starting with "-1" marks the failure, and the reply log is printed to explain
  // it.
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  // The lot goes as the text of the maker's RecepcionarLoteRpsRequest, under its published action.
  EXPECT_EQ(r.acao, "http://www.nfe.com.br/RecepcionarLoteRps");
  golden("requisicoes/enviar-lote.xml", r.corpo);
  // Two pointer files, matching the two RPS of the sample.
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // Replaces the standard expectation for a SOAP fault: the lot send answers it with a "-1;"
  // result.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeTiplan, HomologationRunsOnlyWhereTheCityDeclaresItsServers) {
  const std::string assinado = loteAssinado();
  // One entry for each proxy operation under test. Results are dropped, since only the exception
  // text and the request count are judged; the names serve the failure trace.
  const std::vector<std::pair<std::string, std::function<void()>>> proxies = {
      {"Enviar_ViaProxy", [&] { proxy.Enviar(assinado, ""); }},
      {"ConsultarLote_ViaProxy", [&] { proxy.ConsultarLote("77", ""); }},
      {"ConsultarNota_ViaProxy", [&] { proxy.ConsultarNota("301", ""); }},
      {"ConsultarNFSePorRPS_ViaProxy", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"CancelarNota_ViaProxy", [&] { proxy.CancelarNota("301_2", ""); }},
  };
  struct Caso {
    TAmbienteKind ambiente;
    std::string chave;
    bool recusa;
  };
  // A missing key counts as 0, so homologation is refused unless the city says 1. The last row
  // shows that production does not depend on the key.
  const std::vector<Caso> casos = {
      {akHomologacao, "", true},
      {akHomologacao, "AmbienteHomologacaoHabilitado=0\n", true},
      {akHomologacao, "AmbienteHomologacaoHabilitado=1\n", false},
      {akProducao, "", false},
  };
  for (const Caso& k : casos) {
    // The city file is rewritten for each row, so a key from the previous row cannot leak into
    // this one.
    chavesCidade("TESTETIPLAN", k.chave);
    c.SetAmbiente(k.ambiente);
    for (const auto& [alias, executarProxy] : proxies) {
      SCOPED_TRACE(alias + " " + k.chave + (k.ambiente == akHomologacao ? " homologação" : " produção"));
      const std::size_t antes = requisicoes().size();
      const std::string erro = capturar(executarProxy);
      if (k.recusa) {
        EXPECT_EQ(erro, tp::kSemHomologacao);
        EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
      } else {
        // An accepted call may still fail for another reason, such as a reply it cannot use. The
        // test asks only that the environment did not refuse it and that a request went out.
        EXPECT_NE(erro, tp::kSemHomologacao);
        EXPECT_GT(requisicoes().size(), antes) << erro;
      }
    }
  }
}

TEST_F(NFSeTiplan, CancellationKeys) {
  // The key is the note number, an underscore and the code. An empty code becomes 2, giving
  // "123_2", while an empty number raises an error.
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "123"}, {"CodigoCancelamento", ""}}), "123_2");
  EXPECT_EQ(executar("RetornaChave", {{"NumeroNFSe", "123"}, {"CodigoCancelamento", "4"}}), "123_4");
  EXPECT_FALSE(capturar([&] { executar("RetornaChave", {{"NumeroNFSe", ""}, {"CodigoCancelamento", "4"}}); }).empty());

  struct Caso {
    std::string chave, numero, codigo, erro;
  };
  // The erro column is empty where the cancellation must go through. "123" and "123_" are both
  // refused: the default code 2 belongs to RetornaChave and is not applied when a finished key is
  // read.
  const std::vector<Caso> casos = {
      {"123_4", "123", "4", ""},
      {"123_2", "123", "2", ""},
      {"123", "", "", tp::kCodigoCancelamentoAusente},
      {"123_", "", "", tp::kCodigoCancelamentoAusente},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.chave);
    const std::size_t antes = requisicoes().size();
    // The Extras carry code 9 on purpose. For "123_4" the request must still say 4, which proves
    // that the key decides.
    const std::string erro = capturar([&] { proxy.CancelarNota(k.chave, "CodigoCancelamento=9"); });
    EXPECT_EQ(erro, k.erro);
    if (!k.erro.empty()) {
      EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
      continue;
    }
    const std::string pedido = requisicoes().back().corpo;
    EXPECT_NE(pedido.find("<Numero>" + k.numero + "</Numero>"), std::string::npos) << pedido;
    EXPECT_NE(pedido.find("<CodigoCancelamento>" + k.codigo + "</CodigoCancelamento>"), std::string::npos) << pedido;
    // Neither the key nor the Extras carry the municipality, so the request builder has to supply
    // it.
    EXPECT_NE(pedido.find("<CodigoMunicipio>9999901</CodigoMunicipio>"), std::string::npos) << pedido;
  }
}

TEST_F(NFSeTiplan, PrintsTheLoggedRpsTextAsWritten) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string ns = kNamespaceAbrasf100;
  // The logged lot: one RPS whose description was escaped, another sent in CDATA with a bare "&".
  const auto logRps = [&](const std::string& numero, const std::string& discriminacao) {
    // The description is inserted raw, so the caller chooses between escaped text and CDATA.
    return "<Rps><InfRps Id=\"r" + numero + "\"><IdentificacaoRps><Numero>" + numero +
           "</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>" + discriminacao +
           "</Discriminacao></Servico><Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>";
  };
  const std::string log = "<EnviarLoteRpsEnvio xmlns=\"" + ns + "\"><LoteRps><ListaRps>" +
                          logRps("1", "Pe&amp;as") + logRps("2", "<![CDATA[Mão & obra]]>") +
                          "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  // The reply deliberately has no Discriminacao, so the printed text can come only from the log.
  // Its note number, 301 for RPS 1, differs from the RPS number, which sits in IdentificacaoRps.
  const auto nota = [&](const std::string& numero) {
    return "<ConsultarNfseRpsResposta xmlns=\"" + ns + "\"><CompNfse><Nfse><InfNfse><Numero>30" + numero +
           "</Numero><IdentificacaoRps><Numero>" + numero +
           "</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps><PrestadorServico><IdentificacaoPrestador><Cnpj>"
           "11222333000181</Cnpj></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse></CompNfse>"
           "</ConsultarNfseRpsResposta>";
  };
  // Both forms must print as escaped text: the reference stays single, and the bare ampersand from
  // CDATA gains its escape. As the log holds both RPS, taking the wrong one would fail too.
  const std::vector<std::pair<std::string, std::string>> casos = {{"1", "Pe&amp;as"}, {"2", "Mão &amp; obra"}};
  for (const auto& [numero, impresso] : casos) {
    SCOPED_TRACE(numero);
    const std::string registro = executar("GerarRegisterXml", {{"XML", nota(numero)}, {"RpsLogEnvio", log}});
    EXPECT_NE(registro.find("<Discriminacao>" + impresso + "</Discriminacao>"), std::string::npos) << registro;
  }
}

TEST_F(NFSeTiplanRecife, GeneratesSignsAndSendsOneRpsSynchronouslyWithItsOwnMapping) {
  const std::string mapping = c.GetMappingFileName();
  // The spaces and capitals in the value are intentional: " TRUE " must still select the
  // synchronous mapping.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("recife-um-rps.tx2"), "EnvioSincrono= TRUE ");
  EXPECT_EQ(c.GetMappingFileName(), mapping) << "the synchronous mapping serves the run only";
  const fb::xml::Document doc = fb::xml::Document::parse(gerado);
  EXPECT_EQ(doc.root().localName(), "GerarNfseEnvio") << gerado;
  EXPECT_EQ(doc.root().namespaceUri(), kNamespaceAbrasfArquivos);
  // The schema is checked before signing, while the root is still in the ABRASF namespace; signing
  // is the step that moves it to Recife's.
  const auto esquema = fb::xml::SchemaCache::instance().get(home / "NFS" / "Esquemas" / "TIPLAN" / "nfse_recife_v01.xsd");
  const auto erros = esquema->validate(doc);
  EXPECT_TRUE(erros.empty()) << (erros.empty() ? std::string() : erros.front().message) << "\n" << gerado;

  // Two RPS are refused before anything is generated, and the component's file stays.
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2("recife-dois-rps.tx2"), "EnvioSincrono=true"); }), tp::kLoteSincronoRecife);
  // A refused generation must also leave the mapping as it was, or the lot generated next would
  // use the wrong one.
  EXPECT_EQ(c.GetMappingFileName(), mapping);
  // Without the synchronous Extras, Recife's lot is the ABRASF one.
  EXPECT_EQ(fb::xml::Document::parse(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), "")).root().localName(),
            "EnviarLoteRpsEnvio");

  const std::string assinado = proxy.Assinar(gerado, "");
  const fb::xml::Document assinadoDoc = fb::xml::Document::parse(assinado);
  EXPECT_EQ(assinadoDoc.root().namespaceUri(), tp::kNamespaceRecife) << assinado;
  // Only the envelope moves: InfRps keeps the ABRASF namespace by declaring it, and its signature
  // is then verified on this final text.
  EXPECT_NE(assinado.find(std::string("<InfRps xmlns=\"") + kNamespaceAbrasfArquivos + "\" Id=\""), std::string::npos)
      << assinado;
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "recife.xml", assinado, {"InfRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << "the RPS";

  cenario("[servico:GerarNfseEnvio]\nmensagem=TIPLAN/gerar-nfse.xml\n");
  const std::string resposta = proxy.EnviarSincrono(assinado, "");
  EXPECT_NE(resposta.find("<Numero>501</Numero>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "GerarNfseEnvio");
  // The city's service namespace (its TargetNamespace) followed by the operation.
  EXPECT_EQ(r.acao, "http://nfse.recife.example/WSNacional/GerarNfse");
  EXPECT_TRUE(fb::endsWith(r.caminho, "GerarNfse")) << "the city's GerarNfse server: " << r.caminho;
  golden("requisicoes/gerar-nfse-recife.xml", r.corpo);
  EXPECT_EQ(arquivosPonteiro().size(), 1u) << "the note came back";

  // An error code counts only when no filled CompNfse came with it.
  cenario("[servico:GerarNfseEnvio]\nmensagem=TIPLAN/gerar-nfse-aviso.xml\n");
  // The reply with a warning still brings note 502, so the send succeeds. The next reply brings
  // the error alone, and the result becomes "-1;" followed by the path of the reply log.
  EXPECT_NE(proxy.EnviarSincrono(assinado, "").find("<Numero>502</Numero>"), std::string::npos);
  cenario("[servico:GerarNfseEnvio]\nmensagem=TIPLAN/gerar-nfse-erro.xml\n");
  const std::string erro = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(erro, "-1;" + c.GetUltimoLogResposta());

  // The next lot goes as a lot again.
  cenario("");
  // Uses the same component after several synchronous sends, to show that none of them leaves it
  // in synchronous mode.
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(loteAssinado(), ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");

  // Nothing published gives Recife's service namespace: without the city's, the synchronous send
  // is refused and nothing is sent.
  nfsetest::gravar(home / "nfseLocais.ini",
                   fb::replaceAll(cidades.locais, "TargetNamespace=http://nfse.recife.example/WSNacional\n", ""));
  c.CarregarConfiguracoesCidade();
  const std::size_t antes = requisicoes().size();
  // The signed message is the one accepted earlier, so the refusal can come only from the missing
  // city key.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), tp::kMensagemNamespaceServicoRecife);
  EXPECT_EQ(requisicoes().size(), antes);
}

TEST_F(NFSeTiplanRecife, RefusesTheQueryByNumberInProductionOnly) {
  const std::size_t antes = requisicoes().size();
  try {
    proxy.ConsultarNota("301", "");
    ADD_FAILURE() << "refused in production";
  } catch (const fb::engine::EqbkNFSeOperacaoIndisponivelException& e) {
    // In production the refusal is Recife's own, with its own exception type, and not the
    // homologation one expected further down.
    EXPECT_STREQ(e.what(), tp::kConsultaRecifeIndisponivel);
  }
  EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
  // The query by RPS is Recife's way.
  capturar([&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); });
  EXPECT_GT(requisicoes().size(), antes);

  c.SetAmbiente(akHomologacao);
  // With no key in the city's section the environment check answers first, so the text differs
  // from the production refusal.
  EXPECT_EQ(capturar([&] { proxy.ConsultarNota("301", ""); }), tp::kSemHomologacao);
  // The environment chosen above has to survive this reload: back in production, the query would
  // be refused and the count below would not grow.
  chavesCidade("RECIFE", "AmbienteHomologacaoHabilitado=1\n");
  const std::size_t depois = requisicoes().size();
  capturar([&] { proxy.ConsultarNota("301", ""); });
  EXPECT_GT(requisicoes().size(), depois) << "sent in homologation";
}

}  // namespace nfsetiplan
