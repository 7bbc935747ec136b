// The "SaoJoseDosCampos" collection against the stand-in (its test data in
// tests/nfse/provedores/SaoJoseDosCampos/): the lot cleaned of e-mail names and reserved characters,
// signed and sent in the city's template, its pointer files; the queries and the cancellation in
// templates of their own, each the V3 operation of the city's published service description with
// the header and the message as text, every message valid by the description's schema; the
// cancellation's code and municipality on every call; the lot query's header; the QR-code print
// link; the refusals and the usual failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSaoJoseDosCamposCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/CodigosResposta.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace nb = nfsebase;
namespace sjc = fb::nfse::saojosedoscampos;

namespace nfsesaojosedoscampos {

const char* const kPasta = "SaoJoseDosCampos";
// The service description's namespace of its operations (the messages stay in the 1.00 one).
const char* const kNamespaceOperacoes = "http://www.abrasf.org.br/nfse.xsd";
// The description's message schema, taken out of it (a repaired copy: see publicados/LEIAME.txt).
const char* const kEsquemaMensagens = "nfse-provedores/SaoJoseDosCampos/wsdl/PSaoJoseDosCamposSP-nfse.xsd";
const char* const kIbgeCidade = "9999964";
using nfseprovedor::Parametros;

// The message a request carried in the "arg1" of the city's templates.
std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "arg1"); }

// The first complaint of the description's message schema about a message (or the header).
std::string erroEsquema(const std::string& xml) {
  return nfseprovedor::ErroPublicado(fb::xml::Document::parse(xml), {kEsquemaMensagens});
}

// The elements that hold a signature, in document order.
std::vector<std::string> paisDasAssinaturas(const std::string& xml) {
  std::vector<std::string> r;
  const std::function<void(const fb::xml::Node&)> visitar = [&](const fb::xml::Node& n) {
    for (const fb::xml::Node& f : n.childElements()) {
      if (f.localName() == "Signature") r.push_back(n.localName());
      else visitar(f);
    }
  };
  visitar(fb::xml::Document::parse(xml).root());
  return r;
}

std::string texto(const std::string& xml, const char* nome) {
  std::string v;
  LerValorXPath(xml, std::string("//*[local-name()=\"") + nome + "\"]", v);
  return v;
}

std::string chavePonteiro(const std::string& rps) {
  return fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, rps, "A1", "1") + ".txt";
}

class NFSeSaoJoseDosCampos : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTESJC");
    c.SetRemoverAcentos(false);
  }
  std::string loteGerado() { return proxy.GerarXMLPorTX2(nb::Fixture("SaoJoseDosCampos", "tx2/dois-rps.tx2"), ""); }
  std::string loteAssinado() { return proxy.Assinar(loteGerado(), ""); }
  // Writes the city file with these keys added to TESTESJC's section, and reloads it.
  void chavesCidade(const std::string& chaves) {
    nfsetest::gravar(home / "nfseLocais.ini", fb::replaceAll(cidades.locais, "[TESTESJC]\n", "[TESTESJC]\n" + chaves));
    c.CarregarConfiguracoesCidade();
  }
};

TEST_F(NFSeSaoJoseDosCampos, TheLotIsCleanedSignedSentInItsTemplateAndPointedToRpsByRps) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string assinado = loteAssinado();
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 2u) << "each RPS, not the lot";
  EXPECT_EQ(erroEsquema(assinado), "");
  EXPECT_EQ(assinado.find('&'), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<Email>cliente@example.com</Email>"), std::string::npos) << assinado;

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(r.acao, "");
  EXPECT_THAT(CodigosDeRetorno(r.resposta), testing::Each(testing::Not(testing::StartsWith("S0"))))
      << "the stand-in's checks: " << r.resposta;
  EXPECT_EQ(nb::Normalizar(mensagem(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{chavePonteiro("1"), chavePonteiro("2")}));
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1_enviar_lote_rps_envio"), std::string::npos) << c.GetUltimoLogEnvio();
}

// The send's reply decides the pointer files: a protocol "0" writes none; a protocol after the
// reply's own "standalone" declaration writes them.
TEST_F(NFSeSaoJoseDosCampos, OnlyASendReplyWithAProtocolOtherThanZeroWritesPointerFiles) {
  const std::string assinado = loteAssinado();
  cenario("[servico:EnviarLoteRpsEnvio]\nmensagem=SaoJoseDosCampos/envio-protocolo-0.xml\n");
  proxy.Enviar(assinado, "");
  EXPECT_TRUE(arquivosPonteiro().empty());
  cenario("[servico:EnviarLoteRpsEnvio]\nmensagem=SaoJoseDosCampos/envio-declaracao.xml\n");
  proxy.Enviar(assinado, "");
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{chavePonteiro("1"), chavePonteiro("2")}));
}

// What the signing command sends of the lot's e-mails and reserved characters: "&" never, an
// escaped character as the character itself, never as what followed its "&".
TEST_F(NFSeSaoJoseDosCampos, TheLotsEmailsAreBareAddressesAndItsTextsLoseTheReservedCharacters) {
  const std::string gerado = loteGerado();
  ASSERT_NE(gerado.find("<Email>Cliente de Teste &lt;cliente@example.com&gt;</Email>"), std::string::npos) << gerado;
  struct Caso {
    const char* nome;
    std::string email, descricao;  // as written in the lot (escaped)
    std::string emailEnviado, descricaoEnviada;
  } casos[] = {
      {"nome e endereço entre sinais escapados", "Fulano de Tal &lt;fulano@x.com&gt;", "a", "fulano@x.com", "a"},
      {"endereço sem sinais", "fulano@x.com", "a", "fulano@x.com", "a"},
      {"entidades na descrição", "f@x.com", "M &amp; N, a &lt; b, caf&#233; p&#xE3;o&#13;", "f@x.com",
       "M  N, a  b, café pão"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    std::string lote = fb::replaceAll(gerado, "<Email>Cliente de Teste &lt;cliente@example.com&gt;</Email>",
                                      "<Email>" + k.email + "</Email>");
    lote = std::regex_replace(lote, std::regex("<Discriminacao>[^<]*</Discriminacao>"),
                              "<Discriminacao>" + k.descricao + "</Discriminacao>");
    const std::string assinado = proxy.Assinar(lote, "");
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}), "");
    EXPECT_EQ(assinado.find('&'), std::string::npos) << assinado;
    EXPECT_EQ(texto(assinado, "Email"), k.emailEnviado);
    EXPECT_EQ(texto(assinado, "Discriminacao"), k.descricaoEnviada) << assinado;
  }
}

// Each request is the V3 operation of the city's description for its command, with the empty
// action: the header in "arg0", the message in "arg1", both valid by the description's message
// schema. The description has a place for the RPS signatures and the cancellation order's (in its
// Pedido), none for a signature of a query: those go unsigned.
TEST_F(NFSeSaoJoseDosCampos, EachRequestIsItsV3OperationWithTheHeaderAndAMessageThePublishedSchemaAccepts) {
  struct Caso {
    const char* nome;      // golden file under requisicoes/
    const char* operacao;  // the body's operation element
    const char* raiz;      // the message's root
    std::vector<std::string> paisDasAssinaturas;
    std::function<void()> executar;
  };
  std::string protocolo;
  const std::vector<Caso> casos = {
      {"enviar-lote", "RecepcionarLoteRpsV3", "EnviarLoteRpsEnvio", {"Rps", "Rps"},
       [&] { protocolo = proxy.Enviar(loteAssinado(), ""); }},
      {"consultar-situacao-lote", "ConsultarSituacaoLoteRpsV3", "ConsultarSituacaoLoteRpsEnvio", {},
       [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-lote", "ConsultarLoteRpsV3", "ConsultarLoteRpsEnvio", {}, [&] { proxy.ConsultarLote(protocolo, ""); }},
      {"consultar-nfse-por-rps", "ConsultarNfsePorRpsV3", "ConsultarNfseRpsEnvio", {},
       [&] { proxy.ConsultarNFSePorRPS("2", "A1", "1", ""); }},
      // The NFS-e query is the base's command, in the city's own template.
      {"consultar-nfse", "ConsultarNfseV3", "ConsultarNfseEnvio", {},
       [&] { executar("ConsultarNFSe", {{"NumeroNFSe", "1"}}); }},
      {"cancelar-nfse", "CancelarNfseV3", "CancelarNfseEnvio", {"Pedido"},
       [&] { proxy.CancelarNota("1", ""); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::size_t antes = requisicoes().size();
    k.executar();
    const auto rs = requisicoes();
    ASSERT_EQ(rs.size(), antes + 1);
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.acao, "");
    EXPECT_EQ(r.raiz, k.raiz);
    EXPECT_EQ(r.resposta.find(">S0"), std::string::npos) << "the stand-in's checks: " << r.resposta;
    const fb::xml::Document corpo = fb::xml::Document::parse(r.corpo);
    const fb::xml::Node operacao = corpo.root().childElement("Body").childElements().front();
    EXPECT_EQ(operacao.localName(), k.operacao);
    EXPECT_EQ(operacao.namespaceUri(), kNamespaceOperacoes);
    const std::string cabecalho = nfseprovedor::ConteudoDoElemento(r.corpo, "arg0");
    EXPECT_NE(cabecalho.find("<cabecalho "), std::string::npos) << cabecalho;
    EXPECT_EQ(erroEsquema(cabecalho), "");
    const std::string m = mensagem(r.corpo);
    EXPECT_EQ(erroEsquema(m), "") << m;
    EXPECT_EQ(paisDasAssinaturas(m), k.paisDasAssinaturas);
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "mensagem.xml", m, {"InfRps", "InfPedidoCancelamento"}), "");
    valores["PROTOCOLO"] = protocolo;
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo);
  }
}

// The cancellation's code and municipality: given, from the Extras or the city's, "2" for no code;
// the proxy sets all of them on every call, so an earlier call's values never stay.
TEST_F(NFSeSaoJoseDosCampos, TheCancellationSendsItsCodeAndMunicipalityOfEachCall) {
  struct Caso {
    const char* nome;
    std::function<void()> executar;
    std::string municipio, codigo;
  } casos[] = {
      {"proxy sem códigos", [&] { proxy.CancelarNota("77_x", ""); }, kIbgeCidade, "2"},
      {"comando com município e código 0",
       [&] {
         executar("CancelarNFSe",
                  {{"NumeroNFSe", "77"}, {"CodigoMunicipioIBGE", "3549904"}, {"CodigoCancelamento", "0"}, {"Extras", ""}});
       },
       "3549904", "0"},
      {"proxy depois do comando", [&] { proxy.CancelarNota("78", ""); }, kIbgeCidade, "2"},
      {"proxy com Extras", [&] { proxy.CancelarNota("79", "CodigoMunicipio= 3550308 ;CodigoCancelamento=1"); }, "3550308",
       "1"},
      {"proxy sem Extras outra vez", [&] { proxy.CancelarNota("80", ""); }, kIbgeCidade, "2"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    k.executar();
    const std::string m = mensagem(requisicoes().back().corpo);
    EXPECT_EQ(texto(m, "CodigoMunicipio"), k.municipio) << m;
    EXPECT_EQ(texto(m, "CodigoCancelamento"), k.codigo) << m;
  }
  EXPECT_NE(c.GetUltimoLogEnvio().find("_80_cancelar_nfse"), std::string::npos) << c.GetUltimoLogEnvio();
}

TEST_F(NFSeSaoJoseDosCampos, TheLotQueryHeaderTellsE178AsALotStillInProcessing) {
  struct Caso {
    const char* retorno;
    const char* cabecalho;
  } casos[] = {
      {"lote-notas.xml", "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"},
      {"lote-e178.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"lote-e10.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"lote-lista-vazia.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"lote-vazio.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.retorno);
    cenario(std::string("[servico:ConsultarLoteRpsEnvio]\nmensagem=SaoJoseDosCampos/") + k.retorno + "\n");
    const std::string r = proxy.ConsultarLote("123456", "Cabecalho=true");
    EXPECT_NE(r.find(k.cabecalho), std::string::npos) << r;
  }
  // Without the header: the reply unescaped, its e-mails the bare address.
  cenario("[servico:ConsultarLoteRpsEnvio]\nmensagem=SaoJoseDosCampos/lote-notas.xml\n");
  const std::string r = proxy.ConsultarLote("123456", "");
  EXPECT_NE(r.find("<ns4:Email>cliente@example.com</ns4:Email>"), std::string::npos) << r;
  EXPECT_NE(r.find("<ns4:CodigoVerificacao>AB&amp;C101</ns4:CodigoVerificacao>"), std::string::npos) << r;
}

// The provider's conversion profile reads E178 as a lot still in process, like the situation 2;
// another code stays an error.
TEST_F(NFSeSaoJoseDosCampos, TheConversionProfileReadsE178AsALotInProcess) {
  namespace fs = std::filesystem;
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESJC");
  const auto processando = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/lote-e178.xml"));
  const auto erro = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/lote-e10.xml"));
  EXPECT_EQ(processando->Status(), 1) << processando->Motivo();
  EXPECT_EQ(erro->Status(), 2) << erro->Motivo();
}

TEST_F(NFSeSaoJoseDosCampos, ThePrintLinkIsTheQrCodeAddressWithTheEncodedCode) {
  const std::string nfse = nb::Fixture(kPasta, "retornos/lote-notas.xml");
  const std::string padrao = fb::replaceAll(sjc::kLinkImpressaoPadrao, "%s", "");
  struct Caso {
    const char* nome;
    std::string chaves, xml, link;
  } casos[] = {
      {"XML", "", nfse, padrao + "AB%26C101"},
      {"CDATA", "", "<![CDATA[" + nfse + "]]>", padrao + "AB%26C101"},
      {"não XML", "", "<CodigoVerificacao>X Y%s</CodigoVerificacao><quebrado>", padrao + "X+Y%25s"},
      {"LinkImpressao da cidade, com %", "LinkImpressao=https://qr.exemplo/v?p=100%&h=%s&d=%d\n", nfse,
       "https://qr.exemplo/v?p=100%&h=AB%26C101&d=%d"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    chavesCidade(k.chaves);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), k.link);
  }
  chavesCidade("");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] {
              executar("ObterLinkImpressaoNfse", {{"XML", "<a><CodigoVerificacao></CodigoVerificacao></a>"}});
            }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(NFSeSaoJoseDosCampos, NoSynchronousSendAndNoNfseQueryThroughTheProxy) {
  const std::string lote = loteAssinado();
  const std::size_t recebidas = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono(lote, ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão.");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarNota("1", ""); }),
            "Essa operação não é suportada para esta cidade.");
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
}

TEST_F(NFSeSaoJoseDosCampos, TheUsualFailuresOfEachSendingCommandAndNoSecretLeftBehind) {
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  const std::string lote = loteAssinado();
  CenariosPadrao([&] { return proxy.Enviar(lote, ""); }, envio);
  const std::vector<std::pair<std::string, std::function<std::string()>>> comandos = {
      {"ConsultarSituacaoLoteRPS", [&] { return executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "9"}}); }},
      {"ConsultarLoteRPS", [&] { return proxy.ConsultarLote("9", ""); }},
      {"ConsultarNFSePorRPS", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"CancelarNFSe", [&] { return proxy.CancelarNota("1", ""); }},
  };
  for (const auto& [alias, executarComando] : comandos) {
    SCOPED_TRACE(alias);
    nfseprovedor::OpcoesCenarios o;
    o.alias = alias;
    CenariosPadrao(executarComando, o);
  }
  c.SetCaminhoCertificado(testpki::sharedPki().empresaP12().string());
  c.SetSenhaCertificado(testpki::kSenhaEmpresa);
  c.GetCertStrings().SetText("");
  EXPECT_FALSE(fb::startsWith(proxy.Enviar(loteAssinado(), ""), "-1")) << fb::readFile(c.GetUltimoLogResposta());
  proxy.CancelarNota("1", "");
  SemSegredos({testpki::kSenhaEmpresa}, {});
}

// The print register finds the RPS of each NFS-e in a request log whose lot went in CDATA, the
// NFS-e's prestador CNPJ compared without its mask.
TEST_F(NFSeSaoJoseDosCampos, ThePrintRegisterFindsTheRpsOfAMaskedCnpjInALogHoldingTheLotInCData) {
  const std::string lote = loteAssinado();
  const std::string log = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                          "<RecepcionarLoteRpsV3><arg1><![CDATA[" + lote + "]]></arg1></RecepcionarLoteRpsV3></soap:Body></soap:Envelope>";
  const std::string notas = fb::replaceAll(nb::Fixture(kPasta, "retornos/lote-notas.xml"),
                                           "<ns4:Cnpj>11222333000181</ns4:Cnpj>", "<ns4:Cnpj>11.222.333/0001-81</ns4:Cnpj>");
  ASSERT_NE(notas.find("11.222.333/0001-81"), std::string::npos);
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", notas}, {"RpsLogEnvio", log}});
  std::string rps;
  LerValorXPath(registro,
                "//*[local-name()=\"Registro\"]/*[local-name()=\"Rps\"]//*[local-name()=\"IdentificacaoRps\"]/"
                "*[local-name()=\"Numero\"]",
                rps);
  EXPECT_EQ(rps, "1") << registro;
}

}  // namespace nfsesaojosedoscampos
