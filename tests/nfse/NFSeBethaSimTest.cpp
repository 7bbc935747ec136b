// The "BETHA" collection against the stand-in's BETHA city over TLS, which checks every message by
// the files BETHA published (tests/nfse/provedores/BETHA/): the lot signed without accents with
// both transforms, checked against the provider's lot schema only when asked, sent in its own
// outer template; the
// cancellation's municipality code by environment and by note key; "E92" in the lot query; the
// ComplNfse register and the print link of OutrasInformacoes; the received-notes query.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkBethaCollection.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "tests/common/CodigosResposta.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsebetha {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// Matches by local name, so a prefix or default namespace in the message makes no difference. The
// string starts empty, and that is what comes back when the reader stores nothing in it.
std::string valor(const std::string& xml, const std::string& elemento) {
  std::string v;
  fb::engine::LerValorXPath(xml, "//*[local-name()=\"" + elemento + "\"]", v);
  return v;
}

class NFSeBetha : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // The collections are registered before the provider is started and its city loaded, so that
    // the city's standard can be found among them.
    RegistrarColecoesNFSe();
    iniciarProvedor({"BETHA", "ABRASF"}, "TESTEBETHA");
    c.CarregarConfiguracoesCidade();
    // The general accent removal is switched off so that text without accents in a signed lot has
    // to come from this collection's own signing.
    c.SetRemoverAcentos(false);
  }
  // Two RPS in one lot, which is why the tests expect three signatures and two pointer files from
  // it.
  std::string loteAssinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("BETHA", "tx2/dois-rps.tx2"), ""), ""); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("BETHA") / "retornos" / nome); }
  // Writes the city file with these keys added to TESTEBETHA's section, and reloads it.
  void chavesCidade(const std::string& chaves) {
    // Starts from the original city text on each call, so keys do not pile up and an empty
    // argument restores the plain section. The keys go right after the section heading and must
    // end with a line break, or they would run into the line that follows. The file has no effect
    // until the reload below.
    nfsetest::gravar(home / "nfseLocais.ini", fb::replaceAll(cidades.locais, "[TESTEBETHA]\n", "[TESTEBETHA]\n" + chaves));
    c.CarregarConfiguracoesCidade();
  }
};

TEST(NFSeBethaLink, TheAddressAfterTheFirstBlankBeforeItsScheme) {
  // The cut starts at the address and runs to the end of the text: in the first case the words
  // after the first address, second address included, stay in the result. With no address after a
  // blank, as in the last two cases, the whole text comes back.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Consulte em http://a.example/n?1 ou https://b.example", "http://a.example/n?1 ou https://b.example"},
      {"Consulte em https://a.example/n?1", "https://a.example/n?1"},
      {"Consulte no portal", "Consulte no portal"},
      {"http://a.example/sem-branco", "http://a.example/sem-branco"},
  };
  for (const auto& [texto, link] : casos) EXPECT_EQ(betha::LinkDoTexto(texto), link) << texto;
}

TEST_F(NFSeBetha, SignsWithoutAccentsAndSendsTheLotInItsOuterTemplate) {
  // The alias list kept with the test data must equal the collection's, order included, so adding
  // or removing a command means changing both.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("BETHA")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string assinado = loteAssinado();
  // This city has no synchronous send. The refusal is the constant of the Curitiba collection, and
  // it comes before any request goes out.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), curitiba::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // The option for removing accents is off, yet the word arrives without them.
  EXPECT_NE(assinado.find("Manutencao"), std::string::npos) << assinado;
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";
  // Both transforms in each signature.
  EXPECT_EQ(fb::engine::CountOccurrences("Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"", assinado), 3);
  EXPECT_EQ(fb::engine::CountOccurrences("Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"", assinado), 3);

  // A result beginning with "-1" marks a failure; otherwise it is the lot's protocol. The
  // assertion stops the test there, since the checks below read the request of a lot that was
  // accepted.
  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Not(testing::Contains("S01")))
      << "the stand-in's schema check: " << r.resposta;
  EXPECT_NE(r.corpo.find("<ns2:RecepcionarLoteRps xmlns:ns2=\"" + std::string(betha::kNamespaceBetha) + "\"><EnviarLoteRpsEnvio"),
            std::string::npos)
      << r.corpo;
  golden("requisicoes/enviar-lote.xml", r.corpo);
  // One pointer file for each of the two RPS in the lot.
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  // Replaces the usual expectation for the SOAP fault scenario alone: here the fault comes back as
  // a "-1;" result. The other scenarios keep their standard checks.
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);

  // A city that asks for it gets the lot escaped as the outer template's text.
  c.SetCidade("TESTEBETHAESC");
  c.CarregarConfiguracoesCidade();
  capturar([&] { proxy.Enviar(assinado, ""); });
  const std::string escapado = requisicoes().back().corpo;
  EXPECT_NE(escapado.find("<ns2:RecepcionarLoteRps xmlns:ns2=\"" + std::string(betha::kNamespaceBetha) +
                          "\">&lt;EnviarLoteRpsEnvio"),
            std::string::npos)
      << escapado;
  // Taken out of the envelope and normalised, the escaped text equals the signed lot, so escaping
  // changes how the lot travels and not what it says.
  EXPECT_EQ(nb::Normalizar(nfseprovedor::ConteudoDoElemento(escapado, "RecepcionarLoteRps")), nb::Normalizar(assinado));
}

TEST_F(NFSeBetha, TheLotSchemaIsReadOnlyWhenAskedAndABadLotIsNotSent) {
  const std::string assinado = loteAssinado();
  // The count becomes a word, which breaks the numeric type in the schema while the XML stays well
  // formed.
  const std::string ruim = fb::replaceAll(assinado, "<QuantidadeRps>2</QuantidadeRps>", "<QuantidadeRps>dois</QuantidadeRps>");
  const fs::path pasta = home / "NFS/Esquemas/TESTEBETHA";
  // The component is given the parent folder, and the city's name is added to it, as the error
  // message below shows. That folder does not exist yet.
  c.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  // Not asked: no schema folder is needed and the city's own check answers.
  const std::string recusa = proxy.Enviar(ruim, "");
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_EQ(requisicoes().size(), 1u);

  // From here a missing folder stops even the good lot. The request counts tell the stages apart:
  // 1 after the unchecked bad lot, still 1 after the bad lot is refused locally, and 2 once the
  // good lot passes.
  c.SetValidarEsquemaAntesEnvio(true);
  EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, ""); }), "Invalid Schema Folder " + pasta.string() + ". Directory doesn´t exist.");
  // The city's folder holds the files BETHA published, as the component ships them.
  fs::create_directories(pasta);
  for (const auto& e : fs::directory_iterator(home / "NFS/Esquemas/BETHA"))
    if (e.path().extension() == ".xsd") fs::copy_file(e.path(), pasta / e.path().filename());
  ASSERT_TRUE(fs::is_regular_file(pasta / betha::kEsquemaLote));
  EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.Enviar(ruim, ""); }), "O arquivo contém 1 ou mais erros na validação de esquema:\r\n"));
  EXPECT_EQ(requisicoes().size(), 1u) << "nothing sent";
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(assinado, ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(requisicoes().size(), 2u);
}

TEST_F(NFSeBetha, TheCancellationTakesItsMunicipalityCodeByEnvironmentAndKey) {
  struct Caso {
    TAmbienteKind ambiente;
    const char* chaves;   // keys of the city section
    const char* codigo;   // the parameter
    const char* enviado;  // CodigoMunicipio of the request
  };
  // In homologation the city's key wins over the parameter: 4205407 is sent although 3550308 was
  // given. Without the key the parameter is used, and an empty one becomes "0". In production the
  // key is ignored, and an empty or "0" parameter gives the city list's 9999901, while a real code
  // such as 3550308 is sent as given.
  const std::vector<Caso> casos = {
      {akHomologacao, "CodigoMunicipioCancelamentoHom=4205407\n", "3550308", "4205407"},
      {akHomologacao, "", "", "0"},
      {akHomologacao, "", "3550308", "3550308"},
      {akHomologacao, "CodigoMunicipioCancelamentoHom=0\n", "0", "0"},
      {akProducao, "CodigoMunicipioCancelamentoHom=4205407\n", "", "9999901"},
      {akProducao, "", "0", "9999901"},
      {akProducao, "", "3550308", "3550308"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.chaves) + " / " + k.codigo + (k.ambiente == akHomologacao ? " (homologação)" : " (produção)"));
    chavesCidade(k.chaves);
    c.SetAmbiente(k.ambiente);
    const std::string requisicao =
        montar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoMunicipioIBGE", k.codigo}, {"CodigoCancelamento", "1"}});
    EXPECT_EQ(valor(requisicao, "CodigoMunicipio"), k.enviado) << requisicao;
    // The code is worked out for the request alone. If it were written back into the parameter, a
    // later cancellation in another environment would inherit it.
    EXPECT_EQ(c.ObterComando("CancelarNFSe")->Parametros().GetValue("CodigoMunicipioIBGE"), k.codigo) << "the parameter stays";
  }

  // Through the proxy: the key's second part, else the Extras code, else "0" (the city list's code
  // in production). Each request sent signed, one golden file per environment.
  struct Chave {
    const char* chave;
    const char* extras;
    const char* enviado;
  };
  // The part after the underscore wins over the Extras. In the last row that part is a blank: it
  // still counts as given, so 3550308 from the Extras is not used and the city list's 9999901 is
  // sent.
  const std::vector<Chave> chaves = {
      {"77_4205407", "CodigoMunicipioIBGE=3550308", "4205407"},
      {"77", "CodigoMunicipioIBGE=3550308", "3550308"},
      {"77", "", "9999901"},
      {"77_ ", "CodigoMunicipioIBGE=3550308", "9999901"},
  };
  // The section goes back to having no cancellation key, so the codes below come from the note
  // key, the Extras or the city list.
  chavesCidade("");
  c.SetAmbiente(akProducao);
  for (const Chave& k : chaves) {
    SCOPED_TRACE(k.chave);
    proxy.CancelarNota(k.chave, k.extras);
    // The value is read from inside Body, so the lookup works on the message and not on the
    // envelope around it.
    EXPECT_EQ(valor(nfseprovedor::ConteudoDoElemento(requisicoes().back().corpo, "Body"), "CodigoMunicipio"), k.enviado);
  }
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    proxy.CancelarNota("77", "");
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_EQ(requisicoes().back().raiz, "CancelarNfseEnvio");
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", nfseprovedor::ConteudoDoElemento(corpo, "Body"),
                                           {"InfPedidoCancelamento"}),
              "");
    golden(ambiente == akHomologacao ? "requisicoes/cancelar-homologacao.xml" : "requisicoes/cancelar-producao.xml", corpo);
  }
}

TEST_F(NFSeBetha, TheNoteQueryFiltersTheTakerAsTheBaseDoesWithTheReceivedNotesTemplate) {
  // The length of the document picks the element: 14 digits give Cnpj and 11 give Cpf. The
  // municipal registration follows in both.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"98765432000198", "<Tomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj><InscricaoMunicipal>55</InscricaoMunicipal></Tomador>"},
      {"12345678909", "<Tomador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj><InscricaoMunicipal>55</InscricaoMunicipal></Tomador>"},
  };
  for (const auto& [documento, filtro] : casos) {
    const std::string r = montar("ConsultarNFSe", {{"NumeroNFSe", "7"}, {"TomadorCPFCNPJ", documento}, {"TomadorIM", "55"}});
    EXPECT_NE(r.find(filtro), std::string::npos) << r;
  }
}

TEST_F(NFSeBetha, TheLotQueryTellsE92AsALotNotProcessedYet) {
  // The code in the reply decides the situation: E92 gives 2, while another error such as E10
  // gives 3. Both are still reported as ListaErros.
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"lote-e92.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
  };
  for (const auto& [arquivo, cabecalho] : casos) {
    SCOPED_TRACE(arquivo);
    cenario(std::string("[padrao]\nmensagem=BETHA/") + arquivo + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(cabecalho), std::string::npos) << r;
  }
}

TEST_F(NFSeBetha, PrintsComplNfseWithOutrasInformacoesAsCDataAndReadsItsLink) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // Line breaks are removed so that the nested elements can be searched as one string, whatever
  // the layout of the register.
  const std::string registro =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", retorno("compl-nfse.xml")}, {"RpsLogEnvio", ""}}), "\n", "");
  EXPECT_NE(registro.find("<Nfse><ComplNfse><Nfse><InfNfse><Numero>401</Numero>"), std::string::npos) << registro;
  // Inside CDATA the references stay as written, so "&amp;" is kept in both the text and the
  // address. The link command further down returns the same address with a plain "&".
  EXPECT_NE(registro.find("<OutrasInformacoes><![CDATA[Nota emitida &amp; registrada. Consulte em "
                          "http://nfse.betha.example/nota?n=401&amp;c=CV401]]></OutrasInformacoes>"),
            std::string::npos)
      << registro;
  // Bare InfNfse: each wrapped in ComplNfse and Nfse.
  const std::string nus = fb::replaceAll(executar("GerarRegisterXml", {{"XML", retorno("inf-nfse.xml")}, {"RpsLogEnvio", ""}}), "\n", "");
  EXPECT_NE(nus.find("<Nfse><ComplNfse><Nfse><InfNfse><Numero>402</Numero>"), std::string::npos) << nus;
  EXPECT_NE(nus.find("<Nfse><ComplNfse><Nfse><InfNfse><Numero>403</Numero>"), std::string::npos) << nus;

  // The print fields read that register: the note's number and code reach the print.
  TqbkNfsePrint impressao(c);
  // The print object works on the same component and loads the raw reply itself, so its fields do
  // not depend on the registers built above.
  impressao.CarregarXml(retorno("compl-nfse.xml"));
  EXPECT_EQ(impressao.Campo("NumeroNfse").AsString(), "401") << impressao.GetXmlRegistro();
  EXPECT_EQ(impressao.Campo("CodigoVerificacao").AsString(), "CV401");
  EXPECT_EQ(impressao.Campo("NumeroRps").AsString(), "1");

  // The link, without the blank before it; a text without an address whole.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", retorno("compl-nfse.xml")}}), "http://nfse.betha.example/nota?n=401&c=CV401");
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<OutrasInformacoes>Veja https://nfse.betha.example/n</OutrasInformacoes>"}}),
            "https://nfse.betha.example/n");
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<OutrasInformacoes>Sem link</OutrasInformacoes>"}}), "Sem link");
}

TEST_F(NFSeBetha, QueriesTheReceivedNotesWithItsShippedMessage) {
  for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
    const fs::path servidores = home / arquivo;
    nfsetest::gravar(servidores, fb::replaceAll(fb::readFile(servidores), "[TESTEBETHA]\n",
                                                "[TESTEBETHA]\nNFSeConsultarNfse=" + sim->baseUrl() + "/nfse-tomadas/BETHA\n"));
  }
  c.CarregarConfiguracoesCidade();
  proxy.ConsultarNotasTomadas("TESTEBETHA", "98765432000198", "TI-555", testpki::kCnpjEmpresa, "12345", "01/02/2026",
                              "28/02/2026", "1", "");
  const auto r = requisicoes();
  // The assertion must come first, since back() on an empty list is undefined behaviour.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().caminho, "/nfse-tomadas/BETHA");
  golden("requisicoes/consultar-notas-tomadas.xml", r.back().corpo);
}

}  // namespace nfsebetha
