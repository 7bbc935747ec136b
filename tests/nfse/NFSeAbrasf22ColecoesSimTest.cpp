// The "ABRASF22" and "Abrasf21" collections as the cities on them see them: their aliases, the
// steps they change from the 1.x set, and each served end to end through the proxy front against
// the stand-in's 2.02 and 2.01 services over HTTPS (lot and RPS signatures on): a TX2 lot signed,
// sent and queried, one RPS issued synchronously, the queries, the signed cancellation, the
// substitution, and the print register of an NFS-e found with its RPS, a CPF prestador's too.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Format.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "tests/nfse/NFSeAbrasf22SimTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"

using namespace fb::nfse;
using namespace nfseabrasf22sim;

namespace {

// The aliases of a collection, in order, from its fixture folder.
Valores apelidos(const std::string& aColecao) {
  Valores r;
  std::istringstream texto(nfsebase::Fixture(aColecao, "apelidos.txt"));
  std::string linha;
  while (std::getline(texto, linha)) {
    std::istringstream campos(linha);
    std::string apelido;
    campos >> apelido;
    if (!apelido.empty() && apelido[0] != '#') r.push_back(apelido);
  }
  return r;
}

// A city on each collection and the stand-in's city serving it.
struct Cidade {
  std::string nome, colecao, versao, ibge, servicoSincrono, raizSincrona;
};
const Cidade kDemo22 = {"DEMO22", "ABRASF22", "2.02", "9999902", "GerarNfse", "GerarNfseEnvio"};
const Cidade kDemo21 = {"DEMO21", "Abrasf21", "2.01", "9999963", "RecepcionarLoteRpsSincrono", "EnviarLoteRpsSincronoEnvio"};
const std::string kCpf = "12345678909";

class NFSeAbrasf22Colecoes : public NFSeAbrasf22Sim {
 protected:
  std::vector<std::pair<std::string, std::string>> cidadesServidores() override { return cidades_.simulador; }
  std::string locais() override { return cidades_.locais; }
  void SetUp() override {
    NFSeAbrasf22Sim::SetUp();
    c.SetValidarEsquemaAntesEnvio(true);
    proxy.SetComponenteNFSe(&c);
  }
  void TearDown() override {
    proxy.SetComponenteNFSe(nullptr);
    NFSeAbrasf22Sim::TearDown();
  }

  // A TX2 lot of the test company's RPS (2.x layout of the city), numbered from `primeiro`; with a
  // CPF the prestador is that person.
  static std::string tx2(const Cidade& cidade, int quantidade, int primeiro, const std::string& cpf = "") {
    const nfse58::Leiaute& l = cidade.versao == "2.01" ? nfse58::Leiautes()[2] : nfse58::Leiautes()[1];
    std::string t = nfse58::Tx2Lote(l, quantidade, "SERVICO DE TESTE");
    t = fb::replaceAll(t, "12345678000195", testpki::kCnpjEmpresa);
    t = fb::replaceAll(t, "=123456\n", "=" + nr::kIm + "\n");
    if (!cpf.empty()) t = fb::replaceAll(t, "CnpjPrestador=" + std::string(testpki::kCnpjEmpresa), "CpfPrestador=" + cpf);
    for (int n = quantidade; n >= 1; --n)
      t = fb::replaceAll(t, "NumeroRps=" + std::to_string(n) + "\n", "NumeroRps=" + std::to_string(n + primeiro - 1) + "\n");
    return t;
  }
  // xmlsec1 on every signature of the text, one at a time.
  void verificarAssinaturas(const std::string& xml, std::size_t quantas) {
    const fs::path f = tmp / "assinado.xml";
    fb::writeFileAtomic(f, xml);
    std::size_t n = 0;
    for (auto p = xml.find("<Signature "); p != std::string::npos; p = xml.find("<Signature ", p + 1)) ++n;
    EXPECT_EQ(n, quantas) << xml;
    for (std::size_t k = 1; k <= n; ++k) {
      std::vector<std::string> args = {"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string()};
      for (const char* e : {"LoteRps", "InfDeclaracaoPrestacaoServico", "InfPedidoCancelamento"})
        args.insert(args.end(), {"--id-attr:Id", e});
      args.insert(args.end(), {"--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(k) + "]", f.string()});
      auto [rc, out] = runProgram(args);
      EXPECT_EQ(rc, 0) << "signature " << k << ": " << out;
    }
  }
  static std::string raiz(const std::string& xml) {
    return fb::xml::Document::parse(xml).root().localName();
  }
  std::string numeroDoRps(const std::string& numero, const std::string& serie = "A1") {
    return tag(proxy.ConsultarNFSePorRPS(numero, serie, "1", ""), "Numero");
  }

  // The request the stand-in received last, its signature values blanked (and the values of the
  // elements named), against the collection's golden file.
  void golden(const Cidade& aCidade, const std::string& aNome, const Valores& aBrancos = {},
              const std::map<std::string, std::string>& aValores = {}) {
    nfsebase::CompararGolden(nfsebase::Pasta(aCidade.colecao) / "requisicoes" / (aNome + ".xml"),
                             nfsebase::Normalizar(recebido(), aBrancos), aValores);
  }

  nfsebase::Cidades cidades_ = nfsebase::LerCidades({"ABRASF22", "Abrasf21"});
  TqbkProxyNFSe proxy;
};

TEST_F(NFSeAbrasf22Colecoes, EachCollectionHasItsAliasesAndNoneOfThe1xOnesItLeftOut) {
  c.SetCidade("DEMO22");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(fb::split(c.ObterComandos(), ','), apelidos("ABRASF22"));
  for (const char* ausente : {"AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe", "SubstituirNFSe"}) {
    try {
      c.ObterComando(ausente);
      ADD_FAILURE() << ausente;
    } catch (const EqbkNFSeCollectionException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Comando \"") + ausente + "\" não foi encontrado");
    }
  }

  c.SetCidade("DEMO21");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(fb::split(c.ObterComandos(), ','), apelidos("Abrasf21"));
  EXPECT_EQ(apelidos("ABRASF22").size(), 25u);
  EXPECT_EQ(apelidos("Abrasf21").size(), 26u);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->ClassName(), "TqbkEnviarLoteRPSAbrasf21");
}

TEST_F(NFSeAbrasf22Colecoes, ASingleRpsMessageTurnsTheLotSignatureOffUntilTheCityIsLoadedAgain) {
  c.SetCidade("DEMO22");
  struct Caso {
    std::string xml;
    bool assinaLote;
  };
  for (const auto& k : std::vector<Caso>{{"<gerarnfseenvio/>", false},
                                         {"<SubstituirNfseEnvio/>", false},
                                         {"<EnviarLoteRpsEnvio/>", true}}) {
    TqbkCollectionItem* corrigir = c.ObterComando("CorrigirXml");  // the city's settings loaded again
    ASSERT_TRUE(c.GetConfiguracoesWebService().GerarAssinaturaXml);
    corrigir->Parametros().SetValue("XML", k.xml);
    corrigir->InternalExecute(&c);
    EXPECT_EQ(corrigir->GetResponse(), k.xml);
    EXPECT_EQ(c.GetConfiguracoesWebService().GerarAssinaturaXml, k.assinaLote) << k.xml;
  }
}

TEST_F(NFSeAbrasf22Colecoes, EachCollectionWritesItsOwnLineBreakUnlessTheCityNamesOne) {
  c.SetCidade("DEMO22");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  c.SetCidade("DEMO21");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
  nfsetest::gravar(home / "nfseLocais.ini", fb::replaceAll(locais(), "[DEMO21]\n", "[DEMO21]\nLineBreak=##\n"));
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "##");
}

TEST_F(NFSeAbrasf22Colecoes, TheSynchronousMappingFileServesOnlyTheGenerationThatAskedForIt) {
  for (const Cidade& cidade : {kDemo22, kDemo21}) {
    c.SetCidade(cidade.nome);
    const std::string antes = c.GetMappingFileName();
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, 1, 1), "EnvioSincrono= TRUE ")), cidade.raizSincrona);
    EXPECT_EQ(c.GetMappingFileName(), antes);
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, 1, 1), "")), "EnviarLoteRpsEnvio") << cidade.nome;
    // A generation that fails leaves nothing behind either.
    EXPECT_ANY_THROW(proxy.GerarXMLPorTX2("formato=tx2\nNADA\n", "EnvioSincrono=true"));
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, 1, 1), "")), "EnviarLoteRpsEnvio") << cidade.nome;

    // The plain command switches before it generates too, for that run only.
    TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
    gerar->Parametros().SetValue("ArquivoTX2", tx2(cidade, 1, 1));
    gerar->Parametros().SetValue("Extras", "");
    EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
    gerar->Parametros().SetValue("Extras", "EnvioSincrono=true");
    // The 2.02 synchronous mapping file has no RPS list to give; the 2.01 one has.
    if (cidade.colecao == "ABRASF22")
      EXPECT_ANY_THROW(c.ExecutarComando("GerarXMLPorTX2"));
    else
      EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
    EXPECT_EQ(c.GetMappingFileName(), antes);
    gerar->Parametros().SetValue("Extras", "");
    EXPECT_EQ(raiz(c.ExecutarComando("GerarXMLPorTX2")), "ListaRps");
  }
}

TEST_F(NFSeAbrasf22Colecoes, TheRegisterOfTheVariantNamesTheCancellationPartsAsItsLayoutDoes) {
  const std::string nfse =
      "<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><CompNfse><Nfse versao=\"2.01\">"
      "<InfNfse Id=\"N1\"><Numero>7</Numero><PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>" +
      std::string(testpki::kCnpjEmpresa) +
      "</Cnpj></CpfCnpj></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse>"
      "<NfseCancelamento><ConfirmacaoCancelamento><PedidoCancelamento><InfPedidoCancelamento Id=\"C1\"/>"
      "</PedidoCancelamento><DataHora>2024-01-16T10:00:00</DataHora></ConfirmacaoCancelamento>"
      "<pedidocancelamento>as written</pedidocancelamento></NfseCancelamento></CompNfse></ConsultarNfseRpsResposta>";
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  for (const auto& [cidade, renomeia] : std::vector<std::pair<std::string, bool>>{{"DEMO21", true}, {"DEMO22", false}}) {
    c.SetCidade(cidade);
    c.ObterComando("GerarRegisterXml")->Parametros().SetValue("XML", nfse);
    const std::string registro = c.ExecutarComando("GerarRegisterXml");
    EXPECT_EQ(registro.find("<Confirmacao>") != std::string::npos, renomeia) << registro;
    EXPECT_EQ(registro.find("<Pedido>") != std::string::npos, renomeia) << registro;
    EXPECT_EQ(registro.find("ConfirmacaoCancelamento") == std::string::npos, renomeia) << registro;
    EXPECT_NE(registro.find("<pedidocancelamento>as written</pedidocancelamento>"), std::string::npos) << registro;
  }
}

TEST_F(NFSeAbrasf22Colecoes, TheVariantsLotQueryCountsALotWhoseRpsAllBecameNotesAsIssued) {
  c.SetCidade("DEMO21");
  auto* consulta = dynamic_cast<TqbkConsultarLote_ProxyNFSeAbrasf21*>(c.ObterComando("ConsultarLote_ViaProxy"));
  ASSERT_NE(consulta, nullptr);
  consulta->Parametros().SetValue("Extras", "Cabecalho=true");
  const std::string base = "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Situacao>4</Situacao>"
                           "<ListaMensagemRetorno><MensagemRetorno><Codigo>L000</Codigo><Mensagem>%s</Mensagem>"
                           "</MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
  struct Caso {
    std::string mensagem, tipo, situacao;
  };
  for (const auto& k : std::vector<Caso>{
           {"TODOS OS RPS DO ARQUIVO FORAM CONVERTIDOS EM NFS-E COM SUCESSO.", "LoteNotas", "4"},
           {"Lote com erro", "ListaErros", "3"}}) {
    const std::string r = consulta->MontarRetornoConsultaLote(&c, fb::formatMessage(base, k.mensagem));
    EXPECT_EQ(r.rfind("<ConsultarLote><Header><TipoRetorno>" + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacao +
                          "</SituacaoLote></Header><ConsultaLote>",
                      0),
              0u)
        << r;
  }
}

TEST_F(NFSeAbrasf22Colecoes, ASubstitutionTakesExactlyOneRpsAndFailsBeforeAnythingIsSignedOrSent) {
  c.SetCidade("DEMO21");
  const std::string um = nr::rps2(rps(1), kDemo21.ibge, "2.01");
  struct Caso {
    std::string xml, mensagem;
  };
  for (const auto& k : std::vector<Caso>{
           {"", "Não foi encontrado RPS no XML de substituição"},
           {"<ListaRps xmlns=\"" + nr::NS2 + "\"/>", "Não foi encontrado RPS no XML de substituição"},
           {"<ListaRps xmlns=\"" + nr::NS2 + "\">" + um + nr::rps2(rps(2), kDemo21.ibge, "2.01") + "</ListaRps>",
            "Não é permitido mais de um RPS no XML de substituição"}}) {
    try {
      executar("SubstituirNFSe", {{"XML", k.xml}, {"NumeroNFSe", "1"}});
      ADD_FAILURE() << k.mensagem;
    } catch (const EqbkNFSeXmlInvalidoServico& e) {
      EXPECT_EQ(std::string(e.what()), k.mensagem);
    }
  }
  EXPECT_TRUE(recebidos().empty());
  EXPECT_THROW(executar("SubstituirNFSe", {{"XML", um}}), EqbkNFSeCheckParams) << "no NFS-e number";
}

// ---- end to end ------------------------------------------------------------------------------------

TEST_F(NFSeAbrasf22Colecoes, ACityOnEachCollectionIssuesQueriesAndCancelsThroughTheProxy) {
  for (const Cidade& cidade : {kDemo22, kDemo21}) {
    SCOPED_TRACE(cidade.nome);
    c.SetCidade(cidade.nome);
    fb::engine::ApagarDiretorio((home / "Ponteiros").string());

    // A lot of two RPS from TX2, its RPS and the lot signed.
    const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(cidade, 2, 1), ""), "");
    verificarAssinaturas(lote, 3);
    EXPECT_EQ(erroEsquema(lote, cidade.versao), "");
    const std::string protocolo = proxy.Enviar(lote, "");
    ASSERT_EQ(protocolo, tag(fb::readFile(c.GetUltimoLogResposta()), "Protocolo")) << protocolo;
    EXPECT_EQ(recebido(), envelope(preencher(cidade.colecao, "RecepcionarLoteRps.xml", {lote})));
    golden(cidade, "enviar_lote");
    EXPECT_EQ(ponteiros(), (Valores{chave(testpki::kCnpjEmpresa, 1, "A1"), chave(testpki::kCnpjEmpresa, 2, "A1")}));

    const std::string semCabecalho = proxy.ConsultarLote(protocolo, "");
    EXPECT_EQ(fb::engine::ContarOcorrencias("<CompNfse>", semCabecalho), 2) << semCabecalho;
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    golden(cidade, "consultar_lote", {}, {{"PROTOCOLO", protocolo}});
    const std::string comCabecalho = proxy.ConsultarLote(protocolo, "Cabecalho=true");
    EXPECT_EQ(comCabecalho.rfind("<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>", 0),
              0u)
        << comCabecalho;

    // One RPS issued synchronously, then a lot generated as a lot again.
    const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(cidade, 1, 3), "EnvioSincrono=true"), "");
    EXPECT_EQ(raiz(sincrono), cidade.raizSincrona);
    verificarAssinaturas(sincrono, cidade.colecao == "ABRASF22" ? 1 : 2);
    const std::string emitida = proxy.EnviarSincrono(sincrono, "");
    EXPECT_FALSE(tag(emitida, "CodigoVerificacao").empty()) << emitida;
    EXPECT_NE(ultimaRequisicao().find("/" + cidade.servicoSincrono + " action=http://nfse.abrasf.org.br/" +
                                      cidade.servicoSincrono + " "),
              std::string::npos)
        << ultimaRequisicao();
    EXPECT_EQ(recebido(), envelope(preencher(cidade.colecao, "RecepcionarRpsSincrono.xml", {sincrono})));
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    golden(cidade, "enviar_sincrono");
    EXPECT_EQ(ponteiros().size(), 3u);
    EXPECT_EQ(fb::readFile(home / "Ponteiros" / chave(testpki::kCnpjEmpresa, 3, "A1")), c.GetUltimoLogEnvio() + "\r\n");
    EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
    EXPECT_EQ(raiz(proxy.GerarXMLPorTX2(tx2(cidade, 1, 9), "")), "EnviarLoteRpsEnvio");

    // The queries.
    const std::string numero = numeroDoRps("1");
    ASSERT_FALSE(numero.empty());
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    golden(cidade, "consultar_nfse_rps");
    const std::string nota = proxy.ConsultarNota(numero, "");
    EXPECT_EQ(tag(nota, "Numero"), numero) << nota;
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    EXPECT_NE(mensagem(recebido()).find("<DataInicial>2003-01-01</DataInicial>"), std::string::npos);
    EXPECT_NE(mensagem(recebido()).find("<Pagina>1</Pagina>"), std::string::npos);
    golden(cidade, "consultar_nota", {"NumeroNfse", "DataFinal"});
    // The note query takes its other filters from the Extras.
    const std::string porCompetencia =
        executar("ConsultarNota_ViaProxy",
                 {{"Extras", "CompetenciaDataInicial=2024-01-01;CompetenciaDataFinal=2024-01-31;Pagina=1"}});
    EXPECT_GE(fb::engine::ContarOcorrencias("<CompNfse>", fb::engine::ExtrairCData(porCompetencia)), 3) << porCompetencia;
    EXPECT_NE(mensagem(recebido()).find("<PeriodoCompetencia><DataInicial>2024-01-01</DataInicial>"), std::string::npos);
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    golden(cidade, "consultar_nota_competencia");
    struct Paginada {
      std::string golden, alias;
      Parametros parametros;
    };
    for (const auto& k : std::vector<Paginada>{
             {"servico_prestado_emissao", "ConsultarNFSeServicoPrestado",
              {{"DataInicial", "2003-01-01"}, {"DataFinal", "2099-12-31"}}},
             {"servico_tomado_competencia", "ConsultarNfseServicoTomado",
              {{"ConsulenteCPFCNPJ", "98765432000198"}, {"CompetenciaDataInicial", "2024-01-01"},
               {"CompetenciaDataFinal", "2024-01-31"}}},
             {"servico_tomado", "ConsultarNfseServicoTomado", {{"ConsulenteCPFCNPJ", "98765432000198"}}}}) {
      const std::string resposta = executar(k.alias, k.parametros);
      EXPECT_GE(fb::engine::ContarOcorrencias("<CompNfse>", fb::engine::ExtrairCData(resposta)), 2) << k.golden << resposta;
      EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "") << k.golden;
      golden(cidade, k.golden, {"DataFinal"});
    }

    // The cancellation, its signature verified by the stand-in.
    const std::string cancelada =
        proxy.CancelarNota(numero + "_x", "Cabecalho=true;CodigoCancelamento=2;CodigoMunicipio=3550308");
    EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
    EXPECT_EQ(erroEsquema(mensagem(recebido()), cidade.versao), "");
    EXPECT_NE(mensagem(recebido()).find("<CodigoMunicipio>3550308</CodigoMunicipio></IdentificacaoNfse>"
                                        "<CodigoCancelamento>2</CodigoCancelamento>"),
              std::string::npos)
        << mensagem(recebido());
    verificarAssinaturas(mensagem(recebido()), 1);
    golden(cidade, "cancelar_nfse", {"Numero"});
  }
}

TEST_F(NFSeAbrasf22Colecoes, AFailedSynchronousSendLeavesTheNextSendALot) {
  c.SetCidade("DEMO22");
  cenario("[cidade:SIMABRASF22SP]\nhttp=503\n");
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, 1, 1), "EnvioSincrono=true"), "");
  EXPECT_THROW(proxy.EnviarSincrono(sincrono, ""), EqbkNFSeComunicationServerErrorException);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");

  cenario("");
  const std::string protocolo = proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, 1, 1), ""), ""), "");
  EXPECT_FALSE(protocolo.empty());
  EXPECT_NE(ultimaRequisicao().find("/RecepcionarLoteRps action="), std::string::npos) << ultimaRequisicao();
}

TEST_F(NFSeAbrasf22Colecoes, TheVariantSubstitutesAnNfseWithBothSignaturesAndItsRegisterNamesTheCancellation) {
  c.SetCidade("DEMO21");
  proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo21, 1, 1), ""), ""), "");
  const std::string antiga = numeroDoRps("1");
  ASSERT_FALSE(antiga.empty());

  // The new RPS as the plain generation gives it.
  TqbkCollectionItem* gerar = c.ObterComando("GerarXMLPorTX2");
  gerar->Parametros().SetValue("ArquivoTX2", tx2(kDemo21, 1, 5));
  gerar->Parametros().SetValue("Extras", "");
  const std::string novo = c.ExecutarComando("GerarXMLPorTX2");
  const std::string resposta = executar("SubstituirNFSe", {{"XML", novo}, {"NumeroNFSe", antiga}});
  EXPECT_NE(resposta.find("RetSubstituicao"), std::string::npos) << "both signatures verified: " << resposta;

  const std::string pedido = recebido();
  const std::string msg = mensagem(pedido);
  EXPECT_EQ(erroEsquema(msg, "2.01"), "");
  verificarAssinaturas(msg, 2);
  EXPECT_NE(msg.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << msg;
  EXPECT_NE(msg.find("<CodigoMunicipio>" + kDemo21.ibge + "</CodigoMunicipio>"), std::string::npos) << msg;
  EXPECT_EQ(pedido, envelope(fb::formatMessage(fb::readFile(home / "NFS/Templates/Abrasf21/SubstituirNfse.xml"), msg)))
      << "the wrapper keeps its line breaks";
  EXPECT_NE(ultimaRequisicao().find("/SubstituirNfse action=http://nfse.abrasf.org.br/SubstituirNfse "),
            std::string::npos);
  golden(kDemo21, "substituir_nfse", {"Numero"});

  // The substituted NFS-e, cancelled: its register carries the confirmation and the request.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  c.ObterComando("GerarRegisterXml")->Parametros().SetValue("XML", proxy.ConsultarNFSePorRPS("1", "A1", "1", ""));
  const std::string registro = c.ExecutarComando("GerarRegisterXml");
  EXPECT_NE(registro.find("<Confirmacao"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Pedido>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << "its RPS found: " << registro;
}

TEST_F(NFSeAbrasf22Colecoes, ACpfPrestadorsNfseIsPrintedWithItsRps) {
  c.SetCidade("CPF22");
  const std::string protocolo =
      proxy.Enviar(proxy.Assinar(proxy.GerarXMLPorTX2(tx2(kDemo22, 1, 1, kCpf), ""), ""), "");
  ASSERT_FALSE(protocolo.empty());
  EXPECT_EQ(ponteiros(), Valores{chave(kCpf, 1, "A1")});

  c.SetCNPJ(kCpf);
  const std::string nota = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  ASSERT_FALSE(tag(nota, "CodigoVerificacao").empty()) << nota;
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  c.ObterComando("GerarRegisterXml")->Parametros().SetValue("XML", nota);
  const std::string registro = c.ExecutarComando("GerarRegisterXml");
  EXPECT_NE(registro.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Cpf>" + kCpf + "</Cpf>"), std::string::npos) << registro;
}

}  // namespace
