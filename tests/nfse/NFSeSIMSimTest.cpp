// The "SIM" collection against the stand-in over TLS (tests/nfse/provedores/SIM/): its own list and
// the aliases it leaves out; the synchronous and asynchronous sends, the 1.x lot and RPS queries
// (at the city's 1.00 services), the services-rendered query and the cancellation; the log names
// read from the unwrapped request; the lot query's header and the synchronous errors; the default
// periods and cancellation code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkSIMCollection.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

class NFSeSIMSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"SIM", "ABRASF22"}, "TESTESIM");
    // The 1.x queries go to the same stand-in city's 1.00 services.
    for (const char* arquivo : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"}) {
      std::string s = fb::readFile(home / arquivo);
      for (const char* servico : {"ConsultarLoteRps", "ConsultarNfsePorRps"})
        s = fb::replaceAll(s, std::string("/2.02/") + servico, std::string("/1.00/") + servico);
      fb::writeFileAtomic(home / arquivo, s);
    }
  }

  static std::string tx2(const std::string& nome) { return nfsebase::Fixture("ABRASF22", "tx2/" + nome + ".tx2"); }

  // The message of the last request: the text of its nfseDadosMsg (2.x), else its body's first
  // element (1.x).
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const std::string dados = nfseprovedor::ConteudoDoElemento(r.back().corpo, "nfseDadosMsg");
    return dados.empty() ? nfseprovedor::ConteudoDoElemento(r.back().corpo, "Body") : dados;
  }
  // The last request: its message valid by the schema of its version, and equal to its golden file.
  void requisicao(const std::string& nome, const char* xsd = "nfse/ABRASF/2.02/nfse v202.xsd") {
    const std::string m = mensagemRecebida();
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(m), xsd), "") << nome << "\n" << m;
    golden("requisicoes/" + nome + ".xml", requisicoes().back().corpo);
  }
  void assinaturas(const std::string& xml, std::size_t quantas) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml,
                                           {"LoteRps", "InfDeclaracaoPrestacaoServico", "InfPedidoCancelamento"}, &n),
              "");
    EXPECT_EQ(n, quantas) << xml;
  }
  // A template of the test city's own folder, found before the collection's.
  void modeloDaCidade(const std::string& nome, const std::string& texto) {
    const fs::path pasta = home / "NFS/Templates/TESTESIM";
    fs::create_directories(pasta);
    fb::writeFileAtomic(pasta / nome, texto);
  }
};

TEST_F(NFSeSIMSim, HasOnlyItsOwnListAndRefusesTheAliasesItLeftOut) {
  for (const char* apelido :
       {"ConsultarNfseServicoTomado", "ConsultarNFSe", "ConsultarSituacaoLoteRPS", "AssinarXML", "RetornaCampoComum"}) {
    SCOPED_TRACE(apelido);
    EXPECT_EQ(capturar([&] { c.ObterComando(apelido); }), fb::formatMessage("Comando \"%s\" não foi encontrado", apelido));
  }
  EXPECT_EQ(c.ObterComando("ConsultarNnfseServicoTomado")->ClassName(), "TqbkConsultarNFSeServicoTomado");
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeSIMSim, SendsQueriesAndCancelsMixingTheTwoGenerations) {
  // Synchronous: the lot form to "RecepcionarLoteRpsSincrono", RPS and lot signed with both
  // transforms.
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  EXPECT_EQ(fb::xml::Document::parse(sincrono).root().localName(), "EnviarLoteRpsSincronoEnvio");
  assinaturas(sincrono, 2);
  EXPECT_EQ(fb::ifind(sincrono, "http://www.w3.org/2000/09/xmldsig#enveloped-signature") != std::string::npos, true);
  const std::string emitida = proxy.EnviarSincrono(sincrono, "");
  EXPECT_FALSE(tag(emitida, "CodigoVerificacao").empty()) << emitida;
  EXPECT_TRUE(fb::endsWith(requisicoes().back().caminho, "/2.02/RecepcionarLoteRpsSincrono"));
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
  requisicao("enviar_sincrono");
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");

  // Asynchronous lot, then the 1.x lot query at the 1.00 services, logged under its protocol.
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), ""), "");
  assinaturas(lote, 3);
  const std::string protocolo = proxy.Enviar(lote, "");
  ASSERT_FALSE(protocolo.empty());
  ASSERT_NE(protocolo.rfind("-1;", 0), 0u) << protocolo;
  valores["PROTOCOLO"] = protocolo;
  requisicao("enviar_lote");
  const std::string consultaLote = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  EXPECT_TRUE(fb::endsWith(requisicoes().back().caminho, "/1.00/ConsultarLoteRps"));
  requisicao("consultar_lote", "nfse/ABRASF/1.00/nfse.xsd");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_" + protocolo + "_"), std::string::npos) << c.GetUltimoLogEnvio();
  EXPECT_EQ(consultaLote.rfind("<ConsultarLote><Header><TipoRetorno>", 0), 0u) << consultaLote;

  const std::string porRps = proxy.ConsultarNFSePorRPS("1", "A1", "1", "");
  EXPECT_TRUE(fb::endsWith(requisicoes().back().caminho, "/1.00/ConsultarNfsePorRps"));
  requisicao("consultar_nfse_rps", "nfse/ABRASF/1.00/nfse.xsd");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1-A1-1_"), std::string::npos) << c.GetUltimoLogEnvio();
  const std::string numero = tag(porRps, "Numero");
  ASSERT_FALSE(numero.empty()) << porRps;

  // The services-rendered query with its period, and the cancellation with the default code.
  const std::string nota = proxy.ConsultarNota(numero, "DataInicial=2025-03-01;DataFinal=2025-03-14");
  EXPECT_EQ(tag(nota, "Numero"), numero) << nota;
  requisicao("consultar_nota");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_" + numero + "_"), std::string::npos) << c.GetUltimoLogEnvio();
  proxy.CancelarNota(numero, "");
  const std::string pedido = mensagemRecebida();
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  assinaturas(pedido, 1);
  requisicao("cancelar_nfse");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_" + numero + "_"), std::string::npos) << c.GetUltimoLogEnvio();
}

// A request whose message sits escaped inside a CDATA section is still named by its protocol; one
// that does not load once its CDATA markers are out stops before its log and its send.
TEST_F(NFSeSIMSim, NamesTheLogsFromTheUnwrappedRequestAndStopsOnOneThatDoesNotLoad) {
  modeloDaCidade("ConsultarLoteRPS.xml",
                 "<ConsultarLoteRpsRequest xmlns=\"http://nfse.abrasf.org.br\"><nfseDadosMsg><![CDATA["
                 "&lt;ConsultarLoteRpsEnvio xmlns=\"http:/www.abrasf.org.br/nfse.xsd\"&gt;&lt;Prestador&gt;&lt;Cnpj&gt;%s"
                 "&lt;/Cnpj&gt;&lt;InscricaoMunicipal&gt;%s&lt;/InscricaoMunicipal&gt;&lt;/Prestador&gt;&lt;Protocolo&gt;%s"
                 "&lt;/Protocolo&gt;&lt;/ConsultarLoteRpsEnvio&gt;]]></nfseDadosMsg></ConsultarLoteRpsRequest>");
  cenario("[padrao]\nfalha=soap\n");
  const std::string r = executar("ConsultarLoteRPS", {{"Protocolo", "987654"}});
  EXPECT_NE(r.find("</faultstring>"), std::string::npos) << r;
  EXPECT_NE(c.GetUltimoLogEnvio().find("_987654_"), std::string::npos) << c.GetUltimoLogEnvio();

  modeloDaCidade("ConsultarLoteRPS.xml", "<Consulta><![CDATA[<Aberto>]]>%s%s%s</Consulta>");
  const auto recebidas = requisicoes().size();
  const auto logs = c.GetLogsGravados();
  const std::string m = capturar([&] { executar("ConsultarLoteRPS", {{"Protocolo", "987654"}}); });
  EXPECT_EQ(m.rfind("Ocorreu um erro inesperado: could not load xml", 0), 0u) << m;
  EXPECT_EQ(requisicoes().size(), recebidas);
  EXPECT_EQ(c.GetLogsGravados(), logs);

  // The identifier's reading on its own.
  EXPECT_EQ(sim::IdentificadorDesembrulhado("<a><b><![CDATA[<Protocolo>5</Protocolo>]]></b></a>",
                                            "//*[local-name()=\"Protocolo\"]"),
            "5");
  EXPECT_EQ(sim::IdentificadorDesembrulhado("<a/>", "//*[local-name()=\"Protocolo\"]"), "");
}

// The lot query's header: the type by the provider's error path, the situation the reply's own.
TEST_F(NFSeSIMSim, TheLotQueryHeaderReportsTheReplysOwnSituation) {
  auto* cmd = dynamic_cast<sim::TqbkConsultarLote_ProxyNFSeSim*>(c.ObterComando("ConsultarLote_ViaProxy"));
  ASSERT_NE(cmd, nullptr);
  cmd->Parametros().SetValue("Extras", "Cabecalho=TRUE");
  const std::string nota =
      "<CompNfse><Nfse><InfNfse><Numero>77</Numero></InfNfse></Nfse></CompNfse>";
  const std::string erroLote = "<ListaMensagemRetornoLote><Codigo>E4</Codigo></ListaMensagemRetornoLote>";
  const std::string erroMensagem =
      "<ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo></MensagemRetorno></ListaMensagemRetorno>";
  struct Caso {
    const char* nome;
    std::string corpo, tipo, situacao;
  } casos[] = {
      {"notas e situação 4", nota + "<Situacao>4</Situacao>", "LoteNotas", "4"},
      {"erros do lote com situação 4", erroLote + "<Situacao>4</Situacao>", "ListaErros", "4"},
      {"erros do lote sem situação", erroLote, "ListaErros", ""},
      {"situação com prefixo", "<ns:Situacao xmlns:ns=\"urn:x\">3</ns:Situacao>" + erroLote, "ListaErros", ""},
      {"códigos só em MensagemRetorno", erroMensagem + "<Situacao>3</Situacao>", "undefined", "3"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string r = cmd->MontarRetornoConsultaLote(
        &c, "<ConsultarLoteRpsResposta xmlns=\"http:/www.abrasf.org.br/nfse.xsd\">" + k.corpo + "</ConsultarLoteRpsResposta>");
    EXPECT_EQ(r.rfind("<ConsultarLote><Header><TipoRetorno>" + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacao +
                          "</SituacaoLote>",
                      0),
              0u)
        << r;
  }
}

// The provider's reply profile: the lot's own situation 4 is a success, a code right under
// ListaMensagemRetornoLote an error, situation 2 still processing.
TEST_F(NFSeSIMSim, TheLotRepliesThroughTheProvidersProfile) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIM");
  const std::string ns = "<ConsultarLoteRpsResposta xmlns=\"http:/www.abrasf.org.br/nfse.xsd\">";
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
    std::string motivo;
  } casos[] = {
      {"situação 4 sem notas", "<Situacao>4</Situacao>", 0, ""},
      {"código sob ListaMensagemRetornoLote",
       "<ListaMensagemRetornoLote><Codigo>E4</Codigo><Mensagem>Lote recusado</Mensagem></ListaMensagemRetornoLote>", 2,
       "Lote recusado"},
      {"situação 2", "<Situacao>2</Situacao>", 1, ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const auto r = t.ConverterConsultaLote(ns + k.corpo + "</ConsultarLoteRpsResposta>");
    EXPECT_EQ(r->Status(), k.status) << r->Motivo();
    EXPECT_NE(r->Motivo().find(k.motivo), std::string::npos) << r->Motivo();
  }
}

TEST_F(NFSeSIMSim, ASynchronousSendFailsOnlyOnACodeOfAMessageOfTheMessageList) {
  const std::string sincrono = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  cenario("[padrao]\nmensagem=SIM/erro-sincrono.xml\n");
  const std::string erro = proxy.EnviarSincrono(sincrono, "");
  EXPECT_EQ(erro, "-1;" + c.GetUltimoLogResposta());
  cenario("[padrao]\nmensagem=SIM/erro-lote-sincrono.xml\n");
  EXPECT_NE(proxy.EnviarSincrono(sincrono, "").rfind("-1;", 0), 0u);
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(sincrono, ""); }, o);
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), ""), "");
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    ASSERT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, o);
}

// The default periods (the services-rendered query's: today moved back 11 months; the
// services-taken query's: the 2.x ones) and the cancellation's default code.
TEST_F(NFSeSIMSim, DefaultPeriodsAndCancellationCode) {
  struct Caso {
    const char* nome;
    fb::DateTime hoje;
    std::string alias;
    Parametros p;
    std::string inicial, final_;
  } casos[] = {
      {"31 de março, sem datas", {2025, 3, 31, 9, 0, 0, 0}, "ConsultarNFSeServicoPrestado",
       {{"DataInicial", ""}, {"DataFinal", ""}}, "2024-04-30", "2025-03-31"},
      {"só a data inicial", {2025, 3, 31, 9, 0, 0, 0}, "ConsultarNFSeServicoPrestado",
       {{"DataInicial", "2025-01-01"}, {"DataFinal", ""}}, "2024-04-30", "2025-03-31"},
      {"29 de janeiro: fevereiro bissexto", {2025, 1, 29, 9, 0, 0, 0}, "ConsultarNFSeServicoPrestado",
       {{"DataInicial", ""}, {"DataFinal", ""}}, "2024-02-29", "2025-01-29"},
      {"dezembro: janeiro do mesmo ano", {2024, 12, 31, 9, 0, 0, 0}, "ConsultarNFSeServicoPrestado",
       {{"DataInicial", ""}, {"DataFinal", ""}}, "2024-01-31", "2024-12-31"},
      {"serviços tomados", {2025, 3, 31, 9, 0, 0, 0}, "ConsultarNnfseServicoTomado",
       {{"DataInicial", ""}, {"DataFinal", ""}, {"ConsulenteCPFCNPJ", testpki::kCnpjEmpresa}, {"ConsulenteIM", "12345"}},
       "2003-01-01", "2025-04-01"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    fixarRelogio(k.hoje);
    Parametros p = k.p;
    p.push_back({"NumeroNFSe", ""});
    p.push_back({"CompetenciaDataInicial", ""});
    p.push_back({"CompetenciaDataFinal", ""});
    const std::string x = montar(k.alias, p);
    EXPECT_NE(x.find("<PeriodoEmissao><DataInicial>" + k.inicial + "</DataInicial><DataFinal>" + k.final_ +
                     "</DataFinal></PeriodoEmissao>"),
              std::string::npos)
        << x;
  }
  const std::string cancelamento = montar("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", " 0 "}});
  EXPECT_NE(cancelamento.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << cancelamento;
  EXPECT_EQ(sim::DataMesesAntes({2025, 5, 31, 0, 0, 0, 0}, 3), "2025-02-28");
}

}  // namespace
