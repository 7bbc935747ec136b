// The "Actcon" collection against the stand-in over TLS (tests/nfse/provedores/Actcon/): its
// aliases; the operations it refuses before anything is sent; the synchronous send in the envelope
// of each "Versao", signed, with its pointer files and the note printed with its RPS; the queries
// and the cancellation with the city's namespaces; the per-call SOAP action; the print register of
// a two-note reply for "IPATINGAMG" (1.x RPS in its logs) and another city.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkActconCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// What the provider's cities published: one schema per namespace (2.01, 2.02, 2.04), and the
// service namespace of its published service description.
const std::vector<std::string> kPublicado = {"nfse-provedores/Actcon/2.04"};
const char* const kServico = "http://nfeipatinga.portalfacil.com.br/nfseserv/webservice/nfse.wsdl";
using nfseprovedor::Parametros;

class NFSeActconSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(const std::string& cidade, TAmbienteKind ambiente = akHomologacao) {
    iniciarProvedor({"Actcon", "Abrasf21"}, cidade);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("Abrasf21") / "tx2" / (nome + ".tx2")).string();
  }

  // The message the stand-in received last: the text of its nfseDadosMsg.
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const std::string& corpo = r.back().corpo;
    const auto a = corpo.find("<nfseDadosMsg><![CDATA[");
    const auto b = corpo.rfind("]]></nfseDadosMsg>");
    if (a == std::string::npos || b == std::string::npos) return {};
    return corpo.substr(a + 23, b - a - 23);
  }

  // The first complaint of the schema the city's namespace names among those published.
  static std::string erroPublicado(const std::string& xml) {
    return nfseprovedor::ErroPublicado(fb::xml::Document::parse(xml), kPublicado);
  }

  std::string registro(const std::string& nfse) {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", nfse}, {"RpsLogEnvio", ""}});
  }

  // One RPS generated, signed and issued synchronously; the result with the header.
  std::string emitirSincrono() {
    const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
    const std::string assinado = proxy.Assinar(gerado, "");
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"InfDeclaracaoPrestacaoServico", "LoteRps"},
                                           &quantas),
              "");
    EXPECT_EQ(quantas, 2u);
    return proxy.EnviarSincrono(assinado, "Cabecalho=true");
  }
};

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("Actcon")); }

TEST_F(NFSeActconSim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  iniciar("TESTEACTCON");
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());

  struct Recusa {
    const char* cidade;
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"TESTEACTCON", "envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão"},
      {"TESTEACTCON", "consulta de lote", [&] { proxy.ConsultarLote("123", ""); },
       "Essa operação não é suportada para esta cidade."},
      {"TESTEACTCON", "TX2 sem o par", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de Xml Assíncrono não suportado pelo padrão Actcon."},
      {"TESTEACTCON", "TX2 com brancos no par", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono = true"); },
       "Geração de Xml Assíncrono não suportado pelo padrão Actcon."},
      {"TESTEACTCONV3", "Versao 3", [&] { proxy.EnviarSincrono("<EnviarLoteRpsSincronoEnvio/>", ""); },
       "A chave \"Versao\" da cidade TESTEACTCONV3 vale \"3\": o envio síncrono aceita apenas \"2.01\" ou \"2.02\""},
      {"TESTEACTCONSV", "sem Versao", [&] { proxy.EnviarSincrono("<EnviarLoteRpsSincronoEnvio/>", ""); },
       "A chave \"Versao\" da cidade TESTEACTCONSV vale \"\": o envio síncrono aceita apenas \"2.01\" ou \"2.02\""},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    c.SetCidade(r.cidade);
    c.CarregarConfiguracoesCidade();
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
}

// The synchronous send of each envelope: 2.01 in homologation on the city that writes the published
// 2.01 namespace (its stand-in checks the published schemas), 2.02 in production on "IPATINGAMG"
// (the published 2.04 namespace). Every message is checked by the published schema of the city's
// namespace, but the lot of IPATINGAMG: the collection generates the 2.01 layout, whose lot header
// (CpfCnpj and InscricaoMunicipal) the 2.04 schema holds in a Prestador element.
struct CasoSincrono {
  const char* cidade;
  TAmbienteKind ambiente;
  const char* golden;
  bool cabecalho;
  const char* wsdl;  // the message namespace of the city
};

void PrintTo(const CasoSincrono& k, std::ostream* os) { *os << k.cidade; }

class NFSeActconSincrono : public NFSeActconSim, public ::testing::WithParamInterface<CasoSincrono> {};

TEST_P(NFSeActconSincrono, SendsOneRpsInTheEnvelopeOfTheCityVersionAndPrintsItWithItsRps) {
  const CasoSincrono& k = GetParam();
  iniciar(k.cidade, k.ambiente);
  const std::string emitida = emitirSincrono();
  ASSERT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(corpo.find("<nfseCabecMsg>") != std::string::npos, k.cabecalho) << corpo;
  if (k.cabecalho) {
    EXPECT_NE(corpo.find(std::string("<cabecalho versao=\"1.00\" xmlns=\"") + k.wsdl + "\"><versaoDados>2.00</versaoDados>"),
              std::string::npos);
  }
  EXPECT_NE(corpo.find(std::string("xmlns:nfse=\"") + kServico + "\""), std::string::npos);
  EXPECT_EQ(corpo.find(actcon::kWsdlReferencia), std::string::npos);
  EXPECT_NE(mensagemRecebida().find(std::string("<EnviarLoteRpsSincronoEnvio xmlns=\"") + k.wsdl + "\">"), std::string::npos);
  if (k.cabecalho) {
    EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  }
  golden(k.golden, corpo);
  // The pointer file of the RPS: document, number and type.
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_1.txt"});
  // The note printed with its RPS, found through that pointer (IPATINGAMG looks for 1.x RPS: the
  // register test below).
  if (std::string(k.cidade) != actcon::kCidadeInfRps) {
    const std::string reg = registro(emitida);
    EXPECT_NE(reg.find("<Rps>\n<InfDeclaracaoPrestacaoServico"), std::string::npos) << reg;
  }

  // The queries and the cancellation, each valid by the schema of the city's namespace.
  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}});
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  golden(std::string("requisicoes/consultar_nfse_rps_") + k.cidade + ".xml", requisicoes().back().corpo);
  const std::string numero = tag(porRps, "Numero");
  ASSERT_FALSE(numero.empty()) << porRps;

  executar("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", numero}, {"Pagina", ""}});
  EXPECT_EQ(erroPublicado(mensagemRecebida()), "");
  EXPECT_NE(mensagemRecebida().find("<Pagina>1</Pagina>"), std::string::npos) << mensagemRecebida();
  golden(std::string("requisicoes/consultar_nota_") + k.cidade + ".xml", requisicoes().back().corpo);

  executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoCancelamento", " 0 "}});
  const std::string pedido = mensagemRecebida();
  EXPECT_EQ(erroPublicado(pedido), "");
  EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  golden(std::string("requisicoes/cancelar_nfse_") + k.cidade + ".xml", requisicoes().back().corpo);
}

INSTANTIATE_TEST_SUITE_P(Versoes, NFSeActconSincrono,
                         ::testing::Values(CasoSincrono{"TESTEACTCON", akHomologacao,
                                                        "requisicoes/enviar_sincrono_201_homologacao.xml", true,
                                                        "http://nfevaladares.portalfacil.com.br/homologacao/schema/nfse_v201.xsd"},
                                           CasoSincrono{"IPATINGAMG", akProducao,
                                                        "requisicoes/enviar_sincrono_202_producao.xml", false,
                                                        "https://nfeipatinga.portalfacil.com.br/webservices/2.04/nfse_v204.xsd"}),
                         [](const ::testing::TestParamInfo<CasoSincrono>& i) { return std::string(i.param.cidade); });

// What the builders do with the city's optional keys and odd values, one row each.
TEST_F(NFSeActconSim, BuildsEachRequestFromTheCityKeysAndTheValuesGiven) {
  iniciar("TESTEACTCONACAO");
  const std::string locaisAntes = fb::readFile(home / "nfseLocais.ini");
  const std::string ref = std::string("xmlns=\"") + actcon::kEsquemaReferencia + "\"";
  const std::string refWsdl = std::string("xmlns:nfse=\"") + actcon::kWsdlReferencia + "\"";
  const std::string lote = "<EnviarLoteRpsEnvio " + ref + " " + refWsdl + "><LoteRps xmlns=\"\" Id=\"l1\"><NumeroLote>1</NumeroLote>"
                           "<Discriminacao>Serviço de manutenção</Discriminacao></LoteRps></EnviarLoteRpsEnvio>";
  auto enviarLote = [&](const std::string& cidade) {
    c.SetCidade(cidade);
    c.CarregarConfiguracoesCidade();
    capturar([&] { executar("EnviarLoteRPS", {{"XML", lote}}); });
    return requisicoes().back().corpo;
  };
  auto mensagem = [&](const std::string& alias, const Parametros& p) {
    capturar([&] { executar(alias, p); });
    return mensagemRecebida();
  };
  struct Linha {
    const char* caso;
    std::function<std::string()> executar;
    std::vector<std::string> contem, naoContem;
  };
  const std::vector<Linha> linhas = {
      {"Pagina vazia e o número duas vezes",
       [&] { return mensagem("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "77"}}); },
       {"<Pagina>1</Pagina>", "<NumeroNfse>77</NumeroNfse><!--NumeroNfse 77-->", "<Prestador>"}, {}},
      {"CNPJ vazio: sem prestador",
       [&] {
         c.SetCNPJ("");
         const std::string m = mensagem("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "77"}, {"Pagina", "3"}});
         c.SetCNPJ(testpki::kCnpjEmpresa);
         return m;
       },
       {"<Pagina>3</Pagina>"}, {"<Prestador>"}},
      {"código de cancelamento 2", [&] { return mensagem("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "2"}}); },
       {"<CodigoCancelamento>2</CodigoCancelamento>", "<Cnpj>11222333000181</Cnpj>"}, {}},
      {"documento de 11 caracteres: Cpf.xml",
       [&] {
         c.SetCNPJ("12345678909");
         const std::string m = mensagem("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "1"}});
         c.SetCNPJ(testpki::kCnpjEmpresa);
         return m;
       },
       {"<Cpf>12345678909</Cpf>"}, {"<Cnpj>"}},
      {"sem GerarAssinaturaXml: só a declaração do WSDL trocada", [&] { return enviarLote("TESTEACTCONACAO"); },
       {"xmlns:nfse=\"nfetesteactconac\"", ref, "<LoteRps Id=\"l1\">", "Servico de manutencao"}, {refWsdl, "ç"}},
      {"GerarAssinaturaXml 0: as duas trocadas", [&] { return enviarLote("TESTEACTCONCPF"); },
       {"xmlns:nfse=\"nfetesteactconc\"", "xmlns=\"nfetesteactconc\""}, {ref, refWsdl}},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    const std::string texto = l.executar();
    for (const auto& t : l.contem) EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
    for (const auto& t : l.naoContem) EXPECT_EQ(texto.find(t), std::string::npos) << t << "\n" << texto;
  }

  // The action rewritten for the environment goes with the call; the city file stays as it was.
  c.SetCidade("TESTEACTCONACAO");
  c.CarregarConfiguracoesCidade();
  for (const auto& [alias, p, acao] : std::vector<std::tuple<std::string, Parametros, std::string>>{
           {"ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "1"}}, "ConsultarNfse"},
           {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}, "ConsultarNfsePorRps"},
           {"CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "1"}}, "CancelarNfse"}}) {
    SCOPED_TRACE(alias);
    capturar([&] { executar(alias, p); });
    EXPECT_EQ(requisicoes().back().acao, "http://nfse.cidade-teste.example/homologacao/" + acao);
  }
  EXPECT_EQ(fb::readFile(home / "nfseLocais.ini"), locaisAntes);

  // Pointer keys, service names, the Extras pair and the reply treatment.
  auto* envio = dynamic_cast<actcon::TqbkEnviarLoteRPSActcon*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  std::vector<std::string> chaves = {"x"};
  envio->ObterChavesRps("<EnviarLoteRpsEnvio><LoteRps/></EnviarLoteRpsEnvio>", chaves);
  EXPECT_TRUE(chaves.empty());
  envio->ObterChavesRps(
      "<L><ListaRps><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>9</Numero><Serie>A</Serie>"
      "<Tipo>2</Tipo></IdentificacaoRps></Rps><Prestador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></Prestador>"
      "</InfDeclaracaoPrestacaoServico></Rps></ListaRps></L>",
      chaves);
  EXPECT_EQ(chaves, std::vector<std::string>{"12345678909_9_2"});
  envio->Parametros().SetValue("EnvioSincrono", "TRUE");
  EXPECT_EQ(envio->RetornaNomeServico(), "RecepcionarLoteRpsSincrono");
  EXPECT_EQ(envio->RetornaSoapActionName(), "RecepcionarLoteRpsSincrono");
  envio->Parametros().SetValue("EnvioSincrono", "false");
  EXPECT_EQ(envio->TratarRespostaServidor(&c, "&lt;![CDATA[<x/>]]&gt;"), "<x/>");
  EXPECT_EQ(envio->TratarRespostaServidor(&c, "&LT;![cdata[<x/>]]&GT;"), "<x/>");
  // A reply in escaped CDATA markers reaches the reply log without them.
  cenario("[padrao]\nmensagem=Actcon/cdata.txt\nresposta=corpo\n");
  capturar([&] { executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}); });
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()), "<x/>");
  cenario("");
  EXPECT_EQ(fb::xml::Document::parse(proxy.GerarXMLPorTX2(tx2("um-rps"), "envioSINCRONO=TRUE")).root().localName(),
            "EnviarLoteRpsSincronoEnvio");
}

// The synchronous send through the failures every municipal service shows, and a reply with an
// error code: "-1;" and the reply log, no pointer file.
TEST_F(NFSeActconSim, TheUsualFailuresOfTheSynchronousSendAndAnErrorCode) {
  iniciar("TESTEACTCON");
  const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);

  cenario("[padrao]\nmensagem=Actcon/erro.xml\n");
  const std::string r = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("E10"), std::string::npos);
  EXPECT_TRUE(ponteiros().empty());
}

// The register of a two-note reply: each NFS-e with its own RPS, found through the pointer files
// the lot send wrote (document, number and type), for the 1.x RPS of "IPATINGAMG" and the 2.x RPS of
// any other city; a number holding a quote selects nothing.
struct CasoRegistro {
  const char* cidade;
  const char* rps;  // "%s": the number
};

void PrintTo(const CasoRegistro& k, std::ostream* os) { *os << k.cidade; }

class NFSeActconRegistro : public NFSeActconSim, public ::testing::WithParamInterface<CasoRegistro> {};

TEST_P(NFSeActconRegistro, PrintsEachNoteOfAReplyWithItsOwnRps) {
  const CasoRegistro& k = GetParam();
  iniciar(k.cidade);
  std::string lista;
  for (const char* n : {"1", "2"}) lista += fb::formatMessage(k.rps, n, n);
  const std::string lote = std::string("<EnviarLoteRpsEnvio xmlns=\"") + actcon::kEsquemaReferencia +
                           "\"><LoteRps Id=\"l1\"><NumeroLote>1</NumeroLote><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
                           "<QuantidadeRps>2</QuantidadeRps><ListaRps>" + lista + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  cenario("[padrao]\nmensagem=Actcon/protocolo.xml\n");
  executar("EnviarLoteRPS", {{"XML", lote}});
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{"11222333000181_1_1.txt", "11222333000181_2_1.txt"}))
      << requisicoes().back().resposta;

  const std::string notas = fb::readFile(nfsebase::Pasta("Actcon") / "retornos" / "duas-notas.xml");
  const std::string reg = registro(notas);
  const auto r1 = reg.find("Id=\"rps1\""), n1 = reg.find("<Numero>101</Numero>");
  const auto r2 = reg.find("Id=\"rps2\""), n2 = reg.find("<Numero>102</Numero>");
  ASSERT_NE(r1, std::string::npos) << reg;
  ASSERT_NE(r2, std::string::npos) << reg;
  EXPECT_LT(r1, n1);
  EXPECT_LT(n1, r2);
  EXPECT_LT(r2, n2);

  const std::string aspas = registro(fb::replaceAll(notas, "<Numero>2</Numero>", "<Numero>2\" or \"1\"=\"1</Numero>"));
  EXPECT_NE(aspas.find("Id=\"rps1\""), std::string::npos) << aspas;
  EXPECT_EQ(aspas.find("Id=\"rps2\""), std::string::npos) << aspas;
}

INSTANTIATE_TEST_SUITE_P(
    Cidades, NFSeActconRegistro,
    ::testing::Values(
        CasoRegistro{"IPATINGAMG",
                     "<Rps><InfRps Id=\"rps%s\"><IdentificacaoRps><Numero>%s</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                     "</IdentificacaoRps><Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>"},
        CasoRegistro{"TESTEACTCONCPF",
                     "<Rps><InfDeclaracaoPrestacaoServico Id=\"rps%s\"><Rps><IdentificacaoRps><Numero>%s</Numero>"
                     "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps><Prestador><CpfCnpj><Cnpj>11222333000181"
                     "</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico></Rps>"}),
    [](const ::testing::TestParamInfo<CasoRegistro>& i) { return std::string(i.param.cidade); });

}  // namespace
