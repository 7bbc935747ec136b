// The "SIMPLISS" and "CSM" collections against the stand-in (their test data in
// tests/nfse/provedores/SIMPLISS/ and CSM/): the login and password in every request and in no log,
// SIMPLISS's messages valid as sent by the nfse_3.xsd it published, CSM's namespaces rewritten and
// its ABRASF 1.00 messages valid once they are put back, the unsigned cancellation's values,
// Simpliss's situation-first lot query and synchronous issue, the refusals before anything is
// sent, and the usual failures of the send.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkCSMCollection.h"
#include "fiscal/nfse/providers/qbkSimplissCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;
namespace sp = fb::nfse::simpliss;

namespace {

const char* const kLogin = "12345678000190";
const char* const kSenha = "S3nh@<x>";
const std::string kExtras = std::string("Login= ") + kLogin + " ;Senha=" + kSenha;

// The message of a request: the first element of the operation element in the SOAP body.
std::string mensagemDaRequisicao(const std::string& requisicao) {
  const fb::xml::Document doc = fb::xml::Document::parse(requisicao);
  return doc.root().childElement("Body").childElements().front().childElements().front().xml();
}

// SIMPLISS's message of a request as sent: its first complaint by the nfse_3.xsd SIMPLISS published
// (empty when valid).
std::string erroPublicado(const std::string& requisicao) {
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagemDaRequisicao(requisicao)),
                                   "nfse-provedores/SIMPLISS/publicado/nfse_3.xsd");
}

// CSM's message of a request with the municipal namespaces put back to the ABRASF 1.00 one and
// "id" made "Id"; its first schema complaint (empty when valid).
std::string erroEsquema(const std::string& requisicao) {
  std::string mensagem = mensagemDaRequisicao(requisicao);
  for (const char* ns : {sp::kNamespaceServicoSimpliss, sp::kNamespaceDadosSimpliss, sp::kNamespaceEsquemaSimpliss})
    mensagem = fb::replaceAll(mensagem, ns, kNamespaceAbrasf100);
  mensagem = fb::replaceAll(mensagem, " id=\"", " Id=\"");
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem), "nfse/ABRASF/1.00/nfse.xsd");
}

class NFSeSimplissBase : public nfseprovedor::ProvedorSim {
 protected:
  void iniciar(const char* pasta, const char* cidade, fs::path aTx2) {
    RegistrarColecoesNFSe();
    iniciarProvedor({pasta}, cidade);
    tx2 = std::move(aTx2);
  }
  // The robot's road: the TX2's lot as the proxy generates it, signed through the proxy.
  std::string loteAssinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2.string(), ""), ""); }
  // SIMPLISS's own TX2 (its services' items), ABRASF's for CSM.
  fs::path tx2;
  // Every request the stand-in received since aDesde.
  std::vector<authsim::NfseRequisicao> desde(std::size_t aDesde) {
    auto r = requisicoes();
    return {r.begin() + static_cast<std::ptrdiff_t>(aDesde), r.end()};
  }
};

class NFSeSimpliss : public NFSeSimplissBase {
 protected:
  void SetUp() override { iniciar("SIMPLISS", "TESTESIMPLISS", nb::Pasta("SIMPLISS") / "tx2" / "dois-rps.tx2"); }
};

class NFSeCSM : public NFSeSimplissBase {
 protected:
  void SetUp() override { iniciar("CSM", "TESTECSM", nb::Fixture("ABRASF", "tx2/dois-rps.tx2")); }
};

// The two rewritings, each applied once whatever runs it again.
TEST_F(NFSeSimpliss, CorrigirXmlRewritesTheLotAndTheSynchronousMessage) {
  const std::string n1 = sp::kNamespaceEsquemaSimpliss, n2 = sp::kNamespaceServicoSimpliss,
                    n3 = sp::kNamespaceDadosSimpliss;
  // Only the first declaration of the schema namespace is the lot's: another one stays.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<EnviarLoteRpsEnvio xmlns=\"" + n1 + "\"><LoteRps id=\"L1\"/><LoteRps id=\"L2\"/></EnviarLoteRpsEnvio>",
       "<EnviarLoteRpsEnvio xmlns=\"" + n2 + "\"><LoteRps xmlns=\"" + n3 + "\" id=\"L1\"/><LoteRps xmlns=\"" + n3 +
           "\" id=\"L2\"/></EnviarLoteRpsEnvio>"},
      {"<A xmlns=\"" + n1 + "\"><B xmlns=\"" + n1 + "\"/></A>", "<A xmlns=\"" + n2 + "\"><B xmlns=\"" + n1 + "\"/></A>"},
      // The synchronous message's root stays in the data namespace, where the published file
      // declares it.
      {"<GerarNovaNfseEnvio xmlns=\"" + n3 + "\"><Prestador><Cnpj>1</Cnpj></Prestador><InformacaoNfse id=\"N1\">x"
       "</InformacaoNfse><Prestador/></GerarNovaNfseEnvio>",
       "<GerarNovaNfseEnvio xmlns=\"" + n3 + "\"><Prestador xmlns=\"" + n3 +
           "\"><Cnpj>1</Cnpj></Prestador><InformacaoNfse xmlns=\"" + n3 +
           "\" id=\"N1\">x</InformacaoNfse><Prestador/></GerarNovaNfseEnvio>"},
      {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) {
    SCOPED_TRACE(entrada);
    const std::string uma = executar("CorrigirXml", {{"XML", entrada}});
    EXPECT_EQ(uma, esperado);
    if (fb::startsWith(entrada, "<A")) continue;
    EXPECT_EQ(executar("CorrigirXml", {{"XML", uma}}), uma) << "a second run changes nothing";
  }
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
}

// The synchronous message's delimiter goes around it; the print register reads the synchronous
// issue's NovaNfse and GerarNovaNfseEnvio, the 1.x elements otherwise.
TEST_F(NFSeSimpliss, SynchronousDelimiterAndRegisterSelections) {
  auto tx2 = NovoComando<sp::TqbkGerarXMLPorTX2_ProxyNFSeSimpliss>();
  const std::string lote = "<EnviarLoteRpsEnvio><LoteRps><ListaRps><Rps>1</Rps><Rps>2</Rps></ListaRps></LoteRps>"
                           "</EnviarLoteRpsEnvio>";
  tx2->Parametros().SetValue("Extras", "EnvioSincrono=true;Delimitador=@@");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps("<GerarNovaNfseEnvio/>"), "@@<GerarNovaNfseEnvio/>@@");
  tx2->Parametros().SetValue("Extras", "EnvioSincrono=TRUE");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps("<GerarNovaNfseEnvio/>"), "<GerarNovaNfseEnvio/>");
  tx2->Parametros().SetValue("Extras", "Delimitador=@@");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps(lote),
            "<EnviarLoteRpsEnvio><LoteRps><ListaRps>@@<Rps>1</Rps>@@<Rps>2</Rps>@@</ListaRps></LoteRps>"
            "</EnviarLoteRpsEnvio>");

  auto registro = NovoComando<sp::TqbkGerarRegisterXmlNFSeSimpliss>();
  registro->Parametros().SetValue("XML", "<a:GerarNfseResult><x/></a:GerarNfseResult>");
  EXPECT_EQ(registro->ComandoNodeNfse(), "//*[local-name()=\"NovaNfse\"]");
  EXPECT_EQ(registro->ComandoNodeRps(), "//*[local-name()=\"Rps\"]");
  registro->Parametros().SetValue("XML", "<GerarNovaNfseResult><GerarNovaNfseEnvio>x</GerarNovaNfseEnvio></GerarNovaNfseResult>");
  EXPECT_EQ(registro->ComandoNodeRps(), "//*[local-name()=\"GerarNovaNfseEnvio\"]");
  EXPECT_EQ(registro->ComandoNodeNfsePorIndice(),
            "//*[local-name()=\"CompNfse\"][%d]//*[local-name()=\"IdentificacaoNfse\"]/../..");
  registro->Parametros().SetValue("XML", "<ConsultarLoteRpsResposta/>");
  EXPECT_EQ(registro->ComandoNodeNfse(), "//*[local-name()=\"CompNfse\"]");
  EXPECT_EQ(registro->ComandoNodeNfsePorIndice(), "//*[local-name()=\"CompNfse\"][%d]//*[local-name()=\"InfNfse\"]/../..");
}

// The lot from TX2 to the stand-in: in the published namespace, signed on "id", valid as sent by
// the published schema, the credentials beside it in the operation element;
// "RetornaNomeArquivoTemplate" sends a lot too.
TEST_F(NFSeSimpliss, TheLotGoesSignedInThePublishedNamespaceWithTheCredentials) {
  const std::string lote = loteAssinado();
  EXPECT_NE(lote.find(std::string("<LoteRps xmlns=\"") + sp::kNamespaceDadosSimpliss + "\" id=\""), std::string::npos)
      << lote;
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", lote, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 3u) << "each RPS and the lot";

  const std::string protocolo = proxy.Enviar(lote, kExtras);
  ASSERT_FALSE(protocolo.empty());
  EXPECT_NE(protocolo.substr(0, 3), "-1;") << fb::readFile(c.GetUltimoLogResposta());
  valores["PROTOCOLO"] = protocolo;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(erroPublicado(r.corpo), "");
  golden("requisicoes/enviar-lote.xml", r.corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  EXPECT_NE(r.corpo.find("<Senha>S3nh@&lt;x&gt;</Senha>"), std::string::npos) << "the password as XML text";

  // The second send object under its own alias.
  const std::size_t antes = requisicoes().size();
  executar("RetornaNomeArquivoTemplate", {{"XML", lote}, {"Extras", kExtras}, {"EnvioSincrono", ""}});
  ASSERT_EQ(requisicoes().size(), antes + 1);
  EXPECT_EQ(requisicoes().back().raiz, "EnviarLoteRpsEnvio");

  SemSegredos({kSenha, "S3nh@&lt;x&gt;"}, {"S3nh@&lt;x&gt;"});
}

// The queries: the golden requests, each valid as sent by the published schema; the lot is read
// only once its situation says "4"; an escaped reply keeps its entities.
TEST_F(NFSeSimpliss, QueriesCarryTheCredentialsAndTheLotIsReadOnlyWhenProcessed) {
  struct Caso {
    const char* golden;
    std::function<void()> executar;
  };
  const std::vector<Caso> casos = {
      {"consultar-situacao-lote", [&] { executar("ConsultarSituacaoLoteRps", {{"Protocolo", "P1"}, {"Extras", kExtras}}); }},
      {"consultar-lote", [&] { executar("ConsultarLoteRPS", {{"Protocolo", "P1"}, {"Extras", kExtras}}); }},
      {"consultar-nfse-por-rps",
       [&] { proxy.ConsultarNFSePorRPS("7", "A1", "1", kExtras); }},
      {"consultar-nfse",
       [&] {
         executar("ConsultarNFSe", {{"NumeroNota", "15"},
                                    {"Extras", kExtras},
                                    {"DataInicial", "2026-12-01"},
                                    {"DataFinal", "2026-12-15"},
                                    {"TomadorCPFCNPJ", "12345678909"},
                                    {"TomadorIM", ""},
                                    {"IntermediarioRazaoSocial", "Intermediario & Cia"},
                                    {"IntermediarioCPFCNPJ", "11222333000181"},
                                    {"IntermediarioIM", "9"}});
       }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.golden);
    k.executar();
    const authsim::NfseRequisicao r = requisicoes().back();
    EXPECT_EQ(erroPublicado(r.corpo), "");
    golden(std::string("requisicoes/") + k.golden + ".xml", r.corpo);
  }

  // Situation "2": the situation's reply, and no lot query.
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=SIMPLISS/situacao-2.xml\n"
          "[servico:ConsultarLoteRpsEnvio]\nmensagem=SIMPLISS/lote-escapado.xml\n");
  std::size_t antes = requisicoes().size();
  const std::string situacao = proxy.ConsultarLote("P1", kExtras);
  EXPECT_NE(situacao.find("2</Situacao>"), std::string::npos) << situacao;
  ASSERT_EQ(requisicoes().size(), antes + 1);
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarSituacaoLoteRpsEnvio");

  // Situation "4": the lot is read. The reply carries the message escaped: the query keeps its
  // entities (taking "&lt;" and "&gt;" out would leave no message to read).
  cenario("[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=SIMPLISS/situacao-4.xml\n"
          "[servico:ConsultarLoteRpsEnvio]\nmensagem=SIMPLISS/lote-escapado.xml\n");
  antes = requisicoes().size();
  const std::string lote = proxy.ConsultarLote("P1", kExtras + ";Cabecalho=true");
  ASSERT_EQ(requisicoes().size(), antes + 2);
  EXPECT_EQ(desde(antes)[1].raiz, "ConsultarLoteRpsEnvio");
  EXPECT_NE(lote.find("<SituacaoLote>4</SituacaoLote>"), std::string::npos) << lote;
  EXPECT_NE(lote.find("<Numero>101</Numero>"), std::string::npos) << lote;
  const std::string direto = executar("ConsultarLoteRPS", {{"Protocolo", "P1"}, {"Extras", kExtras}});
  EXPECT_NE(direto.find("&lt;ConsultarLoteRpsResposta"), std::string::npos) << "the reply's entities kept: " << direto;
}

// The cancellation goes unsigned with its values: the code "0" or empty as "2", an empty IBGE as
// "0"; the key's first part as the number through the proxy.
TEST_F(NFSeSimpliss, TheCancellationIsUnsignedWithTheDefaultCode) {
  struct Caso {
    std::string codigo, ibge, codigoEnviado, ibgeEnviado;
  };
  const std::vector<Caso> casos = {
      {"0", "", "2", "0"}, {"", "3304557", "2", "3304557"}, {" 1 ", "", "1", "0"}, {" 0 ", "", "2", "0"}};
  for (const Caso& k : casos) {
    SCOPED_TRACE("[" + k.codigo + "]");
    const std::string x = montar("CancelarNFSe", {{"ChaveNota", "101"},
                                                  {"Extras", kExtras},
                                                  {"CodigoMunicipioIBGE", k.ibge},
                                                  {"CodigoCancelamento", k.codigo}});
    EXPECT_NE(x.find("<CodigoCancelamento>" + k.codigoEnviado + "</CodigoCancelamento>"), std::string::npos) << x;
    EXPECT_NE(x.find("<CodigoMunicipio>" + k.ibgeEnviado + "</CodigoMunicipio>"), std::string::npos) << x;
  }

  proxy.CancelarNota("101_ABC", kExtras + ";CodigoCancelamento=0");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "CancelarNfseEnvio");
  EXPECT_EQ(r.corpo.find("Signature"), std::string::npos) << "unsigned";
  EXPECT_NE(r.corpo.find("<InfPedidoCancelamento id=\"Cancelamento_101\">"), std::string::npos) << r.corpo;
  EXPECT_EQ(erroPublicado(r.corpo), "");
  golden("requisicoes/cancelar-nfse.xml", r.corpo);
}

// Credentials, CNPJ and registration refused before anything is built or sent.
TEST_F(NFSeSimpliss, RefusalsComeBeforeAnythingIsSent) {
  const std::string lote = loteAssinado();
  const std::string semCredenciais =
      "Para cidades padrão SIMPLISS é necessário incluir no parâmetro Extras o Login e Senha. Ex:\r"
      "Login=12345678000190;Senha=1234";
  const std::size_t recebidas = requisicoes().size();
  for (const std::string& extras : {std::string("Login=1;Senha=   "), std::string("Senha=1"), std::string()}) {
    SCOPED_TRACE(extras);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.Enviar(lote, extras); }), semCredenciais);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.ConsultarLote("P1", extras); }), semCredenciais);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.CancelarNota("1", extras); }), semCredenciais);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.EnviarSincrono(lote, extras); }), semCredenciais);
  }

  const char* const semCnpj = "Para essa operação é obrigatório informar o CNPJ e a Inscrição Municipal.";
  for (bool semInscricao : {false, true}) {
    SCOPED_TRACE(semInscricao);
    const std::string cnpj = c.GetCNPJ(), im = c.GetInscricaoMunicipal();
    if (semInscricao) c.SetInscricaoMunicipal(""); else c.SetCNPJ("");
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { proxy.CancelarNota("1", kExtras); }), semCnpj);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(
                  [&] { executar("ConsultarSituacaoLoteRps", {{"Protocolo", "P1"}, {"Extras", kExtras}}); }),
              semCnpj);
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeUnknownException>(
                  [&] { executar("ConsultarLoteRPS", {{"Protocolo", "P1"}, {"Extras", kExtras}}); }),
              std::string("Ocorreu um erro inesperado: ") + semCnpj);
    c.SetCNPJ(cnpj);
    c.SetInscricaoMunicipal(im);
  }
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
}

// The synchronous road from TX2: both generation aliases make one GerarNovaNfseEnvio of the
// published nfse_3.xsd with the synchronous mapping (the component's mapping file stays), the
// delimiter goes around it, and the issue sends it to "GerarNfse" as the published file takes it.
TEST_F(NFSeSimpliss, TheSynchronousTx2MakesThePublishedGerarNovaNfseEnvioThatTheIssueSends) {
  const std::string tx2 = (nb::Pasta("SIMPLISS") / "tx2" / "um-rps.tx2").string();
  const std::string mapping = c.GetMappingFileName();
  std::string gerado;
  for (const char* alias : {"GerarXMLPorTX2", "GerarXMLPorTX2_ViaProxy"}) {
    SCOPED_TRACE(alias);
    const std::string xml = executar(alias, {{"ArquivoTX2", tx2}, {"Extras", "EnvioSincrono=true"}});
    const fb::xml::Document doc = fb::xml::Document::parse(xml);
    EXPECT_EQ(doc.root().localName(), "GerarNovaNfseEnvio") << xml;
    EXPECT_EQ(doc.root().namespaceUri(), sp::kNamespaceDadosSimpliss);
    EXPECT_EQ(nfseprovedor::ErroEsquema(doc, "nfse-provedores/SIMPLISS/publicado/nfse_3.xsd"), "") << xml;
    EXPECT_EQ(c.GetMappingFileName(), mapping);
    if (gerado.empty()) gerado = xml;
    else EXPECT_EQ(xml, gerado) << "both aliases make the same message";
  }
  // The RPS's id, its issue date as the competence, its items; no RPS identification.
  EXPECT_NE(gerado.find("<InformacaoNfse id=\"rps7\">"), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("<Competencia>2024-01-15T10:30:00</Competencia>"), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("<ItensServico><Descricao>Manutenção &amp; reparo &lt;urgente&gt;</Descricao>"), std::string::npos)
      << gerado;
  EXPECT_EQ(gerado.find("IdentificacaoRps"), std::string::npos) << gerado;
  EXPECT_EQ(executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2}, {"Extras", "EnvioSincrono=true;Delimitador=@@"}}),
            "@@" + gerado + "@@");
  const std::string lote = executar("GerarXMLPorTX2_ViaProxy", {{"ArquivoTX2", tx2}, {"Extras", ""}});
  EXPECT_EQ(fb::xml::Document::parse(lote).root().localName(), "EnviarLoteRpsEnvio") << "the lot without the switch";

  cenario("[servico:GerarNovaNfseEnvio]\nmensagem=SIMPLISS/gerar-nfse.xml\n");
  const std::string resposta = proxy.EnviarSincrono(proxy.Assinar(gerado, ""), kExtras);
  EXPECT_NE(resposta.find("<Numero>101</Numero>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "GerarNovaNfseEnvio");
  EXPECT_EQ(r.acao.substr(r.acao.find_last_of('/') + 1), "GerarNfse") << r.acao;
  EXPECT_EQ(erroPublicado(r.corpo), "");
  golden("requisicoes/gerar-nfse-tx2.xml", r.corpo);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");

  // A failed issue leaves the lot send as it was too.
  cenario("[servico:GerarNovaNfseEnvio]\nhttp=500\n");
  capturar([&] { proxy.EnviarSincrono(gerado, kExtras); });
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false") << "after a failed issue";
  SemSegredos({kSenha, "S3nh@&lt;x&gt;"}, {"S3nh@&lt;x&gt;"});
}

TEST_F(NFSeSimpliss, TheUsualFailuresOfTheSend) {
  const std::string lote = loteAssinado();
  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote, kExtras); }, envio);
}

// CSM: the same messages without the additions: no synchronous issue, no CNPJ check, the code as
// given, the lot read directly.
TEST_F(NFSeCSM, MessagesWithTheCredentialsAndNoneOfSimplisssAdditions) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
  const std::string lote = loteAssinado();
  const std::string protocolo = proxy.Enviar(lote, kExtras);
  EXPECT_NE(protocolo.substr(0, 3), "-1;") << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao envio = requisicoes().back();
  EXPECT_EQ(envio.raiz, "EnviarLoteRpsEnvio");
  EXPECT_EQ(erroEsquema(envio.corpo), "");
  golden("requisicoes/enviar-lote.xml", envio.corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  std::size_t antes = requisicoes().size();
  proxy.ConsultarLote(protocolo, kExtras);
  ASSERT_EQ(requisicoes().size(), antes + 1) << "the lot read directly";
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarLoteRpsEnvio");
  EXPECT_EQ(erroEsquema(requisicoes().back().corpo), "");

  for (const auto& [codigo, enviado] : std::vector<std::pair<std::string, std::string>>{{"0", "0"}, {" 1 ", " 1 "}}) {
    const std::string x = montar("CancelarNFSe", {{"ChaveNota", "101"},
                                                  {"Extras", kExtras},
                                                  {"CodigoMunicipioIBGE", ""},
                                                  {"CodigoCancelamento", codigo}});
    EXPECT_NE(x.find("<CodigoCancelamento>" + enviado + "</CodigoCancelamento>"), std::string::npos) << x;
    EXPECT_NE(x.find("<CodigoMunicipio>0</CodigoMunicipio>"), std::string::npos) << x;
  }
  proxy.CancelarNota("101_X", kExtras);
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);

  // No CNPJ: CSM asks for none.
  c.SetCNPJ("");
  antes = requisicoes().size();
  executar("ConsultarSituacaoLoteRps", {{"Protocolo", "P1"}, {"Extras", kExtras}});
  EXPECT_EQ(requisicoes().size(), antes + 1);

  antes = requisicoes().size();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeEnvioSincronoInexistente>([&] { proxy.EnviarSincrono(lote, kExtras); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeProxyException>([&] { proxy.Enviar(lote, "Login=1;Senha= "); }),
            "Para cidades padrão CSM é necessário incluir no parâmetro Extras o Login e Senha. Ex:\r"
            "Login=12345678000190;Senha=1234");
  EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
  // The municipal schema's namespace, published nowhere, only marks a lot for the rewriting: no
  // request carries it.
  for (const authsim::NfseRequisicao& r : requisicoes())
    EXPECT_EQ(r.corpo.find(sp::kNamespaceEsquemaSimpliss), std::string::npos) << r.corpo;
  SemSegredos({kSenha, "S3nh@&lt;x&gt;"}, {"S3nh@&lt;x&gt;"});
}

}  // namespace
