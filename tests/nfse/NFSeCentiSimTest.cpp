// The "Centi" collection against the stand-in's REST routes (tests/nfse/provedores/Centi/): one RPS
// generated with the synchronous mapping for that run only, signed, and POSTed with the login and
// password beside its message; replies without their 0xFF-led declaration; errors plain and
// escaped; the query by RPS with the city's defaults and the two ways of posting; the cancellation
// codes, its escaped reason and its summary; the print link from well-formed and broken XML; the
// refusals made before any request; and no credential left behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkCentiCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/nfse/ConversorRetornoNFSe.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsecenti {

using namespace fb::nfse;

const std::string kLogin = "usuario.centi";
const std::string kSenha = "centi&<senha>";
// kSenha as it has to appear in XML. The password holds "&", "<" and ">" on purpose, so that a
// missing or doubled escape shows up.
const std::string kSenhaTexto = "centi&amp;&lt;senha&gt;";
// The schema Centi published, in its own namespace.
const std::string kEsquema = "nfse-provedores/Centi/2.0x/nfse.xsd";
// Compared character by character, the CR LF breaks included. The query and the cancellation share
// it; the send in homologation has a text of its own.
const std::string kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
// The send gives this when the password is missing and the query when the login is. The
// cancellation names the missing parameter instead.
const std::string kCredenciais =
    "Informe os parâmetros Login e Senha. Exemplo: Login=XXXXXXXXXXXXXX;Senha=XXXXXXXXXXXXXXX";
// TESTECENTI's LinkImpressao.
const std::string kLinkPadrao =
    "https://portal.centi.example/novaveneza/wcf/service/erpService.svc/portal/nfse?id=";

// The addition has to bring its own leading ";": extras(";Cabecalho=true") gives
// "Login=usuario.centi;Senha=centi&<senha>;Cabecalho=true".
std::string extras(const std::string& resto = "") { return "Login=" + kLogin + ";Senha=" + kSenha + resto; }

// Method, path, declared type and body of a request.
std::string Descrever(const authsim::NfseRequisicao& r) {
  // Looked up with find, so that a request without a declared type is written as "nenhum" in the
  // golden file rather than throwing.
  auto t = r.cabecalhos.find("content-type");
  return r.metodo + " " + r.caminho + "\ntipo: " + (t == r.cabecalhos.end() ? "nenhum" : t->second) + "\n" + r.corpo;
}

// The tests share one component and one request log, so they note the log's size before a call and
// read what came after it with desde. That keeps several sends in one test apart.
class NFSeCentiSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    // The ABRASF22 folder is prepared too because tx2 falls back to its files.
    iniciarProvedor({"Centi", "ABRASF22"}, "TESTECENTI");
    // Production, since Centi refuses the send, the query and the cancellation in homologation
    // before any request.
    cidade("TESTECENTI", akProducao);
  }
  // Loads the settings again after the name and the environment are set, so a test can change city
  // halfway and get that city's defaults, posting mode and link address.
  void cidade(const std::string& nome, TAmbienteKind ambiente) {
    c.SetCidade(nome);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }
  // The provider's own TX2 (dates with times, the Id on the inner Rps) where it has one, else the
  // ABRASF 2.x base's.
  std::string tx2(const std::string& nome) {
    // The provider's file wins when it exists, so adding one to Centi/tx2 replaces the base
    // template for these tests with no change here.
    const fs::path proprio = nfsebase::Pasta("Centi") / "tx2" / (nome + ".tx2");
    return (fs::exists(proprio) ? proprio : nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string();
  }
  std::string retorno(const std::string& nome) { return fb::readFile(nfsebase::Pasta("Centi") / "retornos" / nome); }
  // A canned reply as the provider hands it on: without the 0xFF-led declaration.
  std::string semFF(const std::string& nome) { return fb::trim(centi::RemoverDeclaracaoFF(retorno(nome))); }
  // With two requests noted before and three in the log now, it returns the third. The minimum
  // keeps the start inside the log: should the log be shorter than the mark, the result is empty
  // instead of an iterator past the end.
  std::vector<authsim::NfseRequisicao> desde(std::size_t antes) {
    auto rs = requisicoes();
    return {rs.begin() + static_cast<std::ptrdiff_t>(std::min(antes, rs.size())), rs.end()};
  }
};

TEST_F(NFSeCentiSim, OneSignedRpsIsPostedWithTheCredentialsBesideItsMessageAndPrintedWithTheRpsGiven) {
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
  // Noted before the generation, which switches to another mapping while it runs; comparing
  // afterwards shows that the switch was undone.
  const std::string mapping = c.GetMappingFileName();
  const std::string xml = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  EXPECT_NE(xml.find("<GerarNfseEnvio"), std::string::npos) << xml;
  EXPECT_EQ(c.GetMappingFileName(), mapping) << "the synchronous mapping served that run only";
  const std::string assinado = proxy.Assinar(xml, "");
  std::size_t assinaturas = 0;
  // Returns the failures as text and the number of signatures through the last argument. Both are
  // needed, because a document without a signature could also report no failures.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "rps.xml", assinado, {"Rps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  // The inner Rps carries the Id; its signature closes the outer one, after the declaration.
  EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico><Rps Id=\"3_A1_1\">"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("</InfDeclaracaoPrestacaoServico><Signature"), std::string::npos) << assinado;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(assinado), kEsquema), "");

  // The section is named after the REST route, not after the root of the message.
  cenario("[servico:emitir]\nmensagem=Centi/emitida.xml\n");
  const std::size_t antes = requisicoes().size();
  const std::string r = proxy.EnviarSincrono(assinado, extras(";Cabecalho=true"));
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno><"), std::string::npos) << r;
  // Checked on the reply itself: semFF calls the provider's own removal, so a comparison against
  // it would not show on its own that the declaration is gone.
  EXPECT_EQ(r.find("<?xml"), std::string::npos) << "the 0xFF-led declaration is removed";
  const auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 1u);
  const std::string& corpo = rs[0].corpo;
  // Cuts the message out of the posted body up to the closing tag given, leaving the Requisicao
  // wrapper and the credentials outside, so that it can be validated alone.
  const std::string janela = centi::JanelaRequisicao(corpo, "</GerarNfseEnvio>");
  EXPECT_TRUE(fb::startsWith(corpo, "<Requisicao><GerarNfseEnvio")) << corpo;
  // The credentials follow the message inside the wrapper, outside what was signed, with the
  // password escaped once.
  EXPECT_TRUE(fb::endsWith(corpo, "</GerarNfseEnvio><Login>" + kLogin + "</Login><Senha>" + kSenhaTexto +
                                      "</Senha></Requisicao>"))
      << corpo;
  // Changing the quotes around attributes does not disturb the signature: canonical XML writes
  // them as double quotes whichever the source used.
  EXPECT_EQ(janela.find('"'), std::string::npos) << "the batch goes with single quotes: " << janela;
  // The message without the login and password is the one Centi published, signature included.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(janela), kEsquema), "");
  golden("requisicoes/enviar.txt", Descrever(rs[0]));
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_3_enviar_lote_rps_envio.xml")) << c.GetUltimoLogEnvio();
  // The command gives the same cut from the full body, so login and password do not survive it.
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", corpo}}), janela);
  EXPECT_TRUE(arquivosPonteiro().empty()) << "no pointer files for Centi";

  // Without "Cabecalho" the reply as it came, less its declaration.
  EXPECT_EQ(fb::trim(proxy.EnviarSincrono(assinado, extras())), semFF("emitida.xml"));

  // The register wraps the RPS the caller gives for each note.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The signed XML is handed over directly as the log; the register does not have to find the
  // send's own log file.
  const std::string registro = executar("GerarRegisterXml", {{"XML", semFF("emitida.xml")}, {"RpsLogEnvio", assinado}});
  // The root tag closes at once here, with no attribute, while the message sent has to declare its
  // namespace to pass the schema.
  EXPECT_NE(registro.find("<Rps>\n<GerarNfseEnvio>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Numero>77</Numero>"), std::string::npos) << registro;
}

TEST_F(NFSeCentiSim, ErrorsPlainOrEscapedAreMinusOneAndTheCredentialsReachNoLog) {
  // Generated and signed once: the replies differ below, the request does not.
  const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), "");
  for (const char* arquivo : {"recusada.xml", "erro-escapado.xml"}) {
    SCOPED_TRACE(arquivo);
    cenario(std::string("[servico:emitir]\nmensagem=Centi/") + arquivo + "\n");
    const std::string r = proxy.EnviarSincrono(lote, extras(";Cabecalho=true"));
    // The header was asked for, yet an error still comes back as "-1;" and the response log's
    // name, whether the reply held its message plain or escaped.
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  }
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The shared scenarios have to be told the route's section, since this provider's replies are
  // not chosen by the message root.
  o.secao = "servico:emitir";
  // A SOAP fault has no meaning on a REST route, so that scenario is left out.
  o.ignorados = {nfseprovedor::Cenario::FalhaSoap};
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote, extras()); }, o);
  // The login counts as a credential too. The password is searched raw and escaped, because the
  // body carries it escaped while the parameters carry it raw.
  SemSegredos({kLogin, kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeCentiSim, TheQueryByRpsTakesTheCityDefaultsAndEitherWayOfPosting) {
  cenario("[servico:consultar]\nmensagem=Centi/consulta.xml\n");
  // Series and type are passed empty, so the expected values are each city's defaults: 1 and 1, or
  // E and 3 for TESTECENTIMODO1. TESTECENTIMODO2 has the first city's defaults but declares
  // text/xml.
  struct Caso {
    std::string cidade, serie, tipo, tipoConteudo;
  } casos[] = {
      {"TESTECENTI", "1", "1", "application/xml; charset=utf-8"},
      {"TESTECENTIMODO1", "E", "3", "application/xml; charset=utf-8"},
      {"TESTECENTIMODO2", "1", "1", "text/xml; charset=utf-8"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.cidade);
    cidade(k.cidade, akProducao);
    const std::size_t antes = requisicoes().size();
    EXPECT_EQ(fb::trim(proxy.ConsultarNFSePorRPS("3", "", "", extras())), semFF("consulta.xml"));
    const auto rs = desde(antes);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].cabecalhos.at("content-type"), k.tipoConteudo);
    const std::string janela = centi::JanelaRequisicao(rs[0].corpo, "</ConsultarNfseRpsEnvio>");
    EXPECT_NE(janela.find("<Serie>" + k.serie + "</Serie><Tipo>" + k.tipo + "</Tipo>"), std::string::npos) << janela;
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(janela), kEsquema), "");
    // The log's name carries number, series and type after the defaults are applied: "_3-E-3_" for
    // TESTECENTIMODO1, although the caller gave just the 3.
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_3-" + k.serie + "-" + k.tipo + "_consultar_nfse_rps_envio.xml"))
        << c.GetUltimoLogEnvio();
    // One golden file, for the first city; the others differ in the values checked above.
    if (k.cidade == "TESTECENTI") golden("requisicoes/consultar-rps.txt", Descrever(rs[0]));
  }
  // A series and type given are sent as they are.
  const std::size_t antes = requisicoes().size();
  // Runs with TESTECENTIMODO2, left over from the loop. Its defaults are 1 and 1, so B and 2 can
  // have come from the caller alone.
  proxy.ConsultarNFSePorRPS("4", "B", "2", extras());
  // at(0) throws when nothing was sent, which fails the test instead of reading past the end.
  EXPECT_NE(desde(antes).at(0).corpo.find("<Numero>4</Numero><Serie>B</Serie><Tipo>2</Tipo>"), std::string::npos);
  SemSegredos({kLogin, kSenha}, {kSenhaTexto});
}

TEST_F(NFSeCentiSim, TheCancellationCarriesItsCodeAndEscapedReasonAndSumsUpTheReply) {
  cenario("[servico:cancelar]\nmensagem=Centi/cancelada.xml\n");
  // The key is built as Id, number and code, whatever the order of the parameters. The
  // cancellations below depend on it being split the same way.
  const std::string chave = executar("RetornaChave", {{"NumeroNFSe", "77"}, {"IdNota", "NF77"}, {"CodigoVerificacao", "CV-9"}});
  EXPECT_EQ(chave, "NF77_77_CV-9");
  // A missing code and 0 both become 2. Code 4 goes through and drops the reason given. Code 6 is
  // the one that carries a description: a fixed text when no reason is given, otherwise the reason
  // with "&" and "<" escaped.
  struct Caso {
    std::string extras, codigo, descricao;
  } casos[] = {
      {"", "2", ""},
      {";CodigoCancelamento=0", "2", ""},
      {";CodigoCancelamento=4;MotivoCancelamento=ignorado", "4", ""},
      {";CodigoCancelamento=6", "6", "<DescricaoCancelamento>Nota Cancelada a pedido do prestador</DescricaoCancelamento>"},
      {";CodigoCancelamento=6;MotivoCancelamento=Erro & <valor>", "6",
       "<DescricaoCancelamento>Erro &amp; &lt;valor&gt;</DescricaoCancelamento>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.extras);
    const std::size_t antes = requisicoes().size();
    const std::string erro = capturar([&] { proxy.CancelarNota(chave, extras(k.extras)); });
    // A description is longer than the city's schema allows (nine characters): the city refuses
    // the order, and the caller is told why.
    if (k.descricao.empty())
      EXPECT_EQ(erro, "");
    else
      EXPECT_NE(erro.find("HTTP 400 (\"esquema publicado: nfse-provedores/Centi/2.0x/nfse.xsd"), std::string::npos) << erro;
    const auto rs = desde(antes);
    // Holds for the refused orders too: the refusal is the city's answer to a request that was
    // sent, not a check made beforehand.
    ASSERT_EQ(rs.size(), 1u);
    const std::string janela = centi::JanelaRequisicao(rs[0].corpo, "</CancelarNfseEnvio>");
    // Matched as one run of text, so an empty description also proves that no
    // DescricaoCancelamento stands between the code and the Id.
    EXPECT_NE(janela.find("<CodigoVerificacao>CV-9</CodigoVerificacao>" + k.descricao +
                          "<Id>NF77</Id></IdentificacaoNfse><CodigoCancelamento>" + k.codigo +
                          "</CodigoCancelamento></InfPedidoCancelamento><Signature"),
              std::string::npos)
        << janela;
    // Covers the whole body, where the escaped reason and the escaped password meet; a raw "&" in
    // either would break it.
    EXPECT_TRUE(fb::xml::Document::isWellFormed(rs[0].corpo)) << rs[0].corpo;
    // The order signed whole, on its own: what the city verifies.
    std::size_t assinaturas = 0;
    // The cut message has to verify without its wrapper, so neither the cutting nor the change of
    // quotes may alter what was signed.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelar.xml", janela, {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u);
    // The orders with a description are left out, as the schema does not admit one of that length.
    if (k.descricao.empty()) { EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(janela), kEsquema), ""); }
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_77_cancelar_nfse_envio.xml")) << c.GetUltimoLogEnvio();
    if (k.extras.empty()) golden("requisicoes/cancelar.txt", Descrever(rs[0]));
  }

  // A prestador with an 11-digit document goes as a CPF.
  c.SetCNPJ("12345678909");
  const std::size_t antes = requisicoes().size();
  // The document number set above stays in force for the rest of the test, so the summaries below
  // are also asked for under a CPF.
  proxy.CancelarNota(chave, extras());
  EXPECT_NE(desde(antes).at(0).corpo.find("<Numero>77</Numero><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"),
            std::string::npos);

  // Three outcomes: true for a confirmed cancellation, false with the city's message for a
  // refusal, and "undefined" for a reply that says neither, here that of a query.
  struct Resumo {
    std::string arquivo, cancelada, obs;
  } resumos[] = {
      {"cancelada.xml", "true", ""},
      {"cancelamento-recusado.xml", "false", "Nota já cancelada"},
      {"consulta.xml", "undefined", ""},
  };
  for (const auto& k : resumos) {
    SCOPED_TRACE(k.arquivo);
    cenario("[servico:cancelar]\nmensagem=Centi/" + k.arquivo + "\n");
    const std::string r = proxy.CancelarNota(chave, extras(";Cabecalho=true"));
    // Even the refusal comes back as a header to be read, not as "-1;" as in the send.
    EXPECT_NE(r.find("<Header><Cancelada>" + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs></Header>"),
              std::string::npos)
        << r;
  }
  SemSegredos({kLogin, kSenha}, {kSenhaTexto});
}

TEST_F(NFSeCentiSim, ThePrintLinkIsTheCityAddressAndTheEncodedIdOfWellFormedOrBrokenXml) {
  const std::string nota = semFF("emitida.xml");
  // Five shapes of the same note that must give one link. The broken one never closes its
  // elements, so a parser alone could not find the Id. In the escaped one "&" is replaced first,
  // otherwise the "&" of each new "&lt;" would be escaped again.
  struct Caso {
    const char* nome;
    std::string xml;
  } casos[] = {
      {"well-formed", nota},
      {"broken", "<ListaNfse><CompNfse><Nfse><InfNfse Id=\"NF 77/A\"><Numero>77</Numero>"},
      {"escaped", fb::replaceAll(fb::replaceAll(fb::replaceAll(nota, "&", "&amp;"), "<", "&lt;"), ">", "&gt;")},
      {"led by ?<?xml", "?<?xml version=\"1.0\" encoding=\"utf-8\"?>" + nota},
      {"in CDATA", "<r><![CDATA[" + nota + "]]></r>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // The Id "NF 77/A" is encoded for the address: the space becomes "+" and the slash "%2f", in
    // lower case.
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), kLinkPadrao + "NF+77%2fA");
  }
  cidade("TESTECENTIMODO1", akProducao);
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://nfse.cidade.example/nota?id=NF+77%2fA");
  // Without an Id there is no link, and the well-formed and the broken note fail with the same
  // text. The number 77 is not used in its place.
  for (const char* xml : {"<Nfse><InfNfse><Numero>77</Numero></InfNfse></Nfse>", "<Nfse><Numero>77"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", xml}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  }
  // Nothing published gives the portal: a city that names none is told so.
  cidade("TESTECENTIMODO2", akProducao);
  // The note is the same good one as above, so the failure comes from the city's settings alone.
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", nota}}); }), kMensagemLinkImpressaoCidade);
  // This text comes back exactly as given, with its entities undecoded.
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "a &lt;b&gt;"}}), "a &lt;b&gt;");
}

TEST_F(NFSeCentiSim, EveryRefusalComesBeforeAnyRequest) {
  const std::string lote = proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true");
  // The template's text, where tx2 gives its path: the generation accepts either, and the count of
  // RPS has to be checked in both.
  const std::string dois = fb::readFile(tx2("dois-rps"));
  const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
  const char* const kEmLote = "Padrão Centi não aceita inclusão em lote.";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
    // Defaults to production, so the rows that name an environment are the ones refused because of
    // it.
    TAmbienteKind ambiente = akProducao;
  };
  const std::vector<Recusa> recusas = {
      {"send in homologation", [&] { proxy.EnviarSincrono(lote, extras()); },
       "Envio de NFSe em homologação indisponível para o padrão Centi.", akHomologacao},
      {"query in homologation", [&] { proxy.ConsultarNFSePorRPS("3", "", "", extras()); }, kSemHomologacao,
       akHomologacao},
      {"cancellation in homologation", [&] { proxy.CancelarNota("NF77_77_CV", extras()); }, kSemHomologacao,
       akHomologacao},
      {"asynchronous send", [&] { proxy.Enviar(lote, extras()); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"lot query", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"note query", [&] { proxy.ConsultarNota("77", extras()); }, kNaoSuportada},
      {"send without a password", [&] { proxy.EnviarSincrono(lote, "Login=" + kLogin); }, kCredenciais},
      {"query without a login", [&] { proxy.ConsultarNFSePorRPS("3", "", "", "Senha=x"); }, kCredenciais},
      {"cancellation without a login", [&] { proxy.CancelarNota("NF77_77_CV", "Senha=x"); },
       "Parâmetro Extra \"Login\" não possui valor"},
      {"two INCLUIRRPS in a file", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true"); }, kEmLote},
      {"two INCLUIRRPS inline", [&] { proxy.GerarXMLPorTX2(dois, "EnvioSincrono=true"); }, kEmLote},
      {"generation without EnvioSincrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps"), ""); },
       "Geração de XML Assíncrono não disponível para o padrão Centi."},
  };
  const std::string mapping = c.GetMappingFileName();
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // Set anew for each case, so that a homologation row does not decide the outcome of the next
    // one.
    c.SetAmbiente(r.ambiente);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  // Generations that fail halfway have to put the mapping back as well; otherwise the next run
  // would use the synchronous one.
  EXPECT_EQ(c.GetMappingFileName(), mapping);
}

// The conversion profile of the provider's folder: escaped "Cód. erro" messages are errors, an
// issued note keys its cancellation as the proxy splits it, the cancellation reply is judged.
TEST(NFSeCentiConversao, TheProfileReadsEscapedErrorsAndKeysTheCancellationByIdNumberAndCode) {
  using T = fb::platform::TTipoConversaoNFSe;
  fb::platform::TConversorRetornoNFSe conversor;
  conversor.DiretorioScripts = fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Scripts";
  // The profile's own name, not one of the test cities.
  conversor.Cidade = "Centi";
  const fs::path retornos = nfsebase::Pasta("Centi") / "retornos";
  // The declaration is removed first because the converter is given replies as the provider hands
  // them on.
  auto ler = [&](const char* nome) { return centi::RemoverDeclaracaoFF(fb::readFile(retornos / nome)); };

  const auto erro = conversor.Converter(T::EnvioSincrono, ler("erro-escapado.xml"));
  EXPECT_EQ(erro.Status, fb::platform::kStatusNFSeErro);
  EXPECT_NE(erro.Motivo.find("Cód. erro: 35"), std::string::npos) << erro.Motivo;

  const auto emitida = conversor.Converter(T::EnvioSincrono, ler("emitida.xml"));
  EXPECT_EQ(emitida.Status, fb::platform::kStatusNFSeSucesso) << emitida.Motivo;
  ASSERT_EQ(emitida.Notas.size(), 1u);
  // Id, number and code joined by "_". The Id keeps its space and slash here, unlike in the print
  // link, because the cancellation sends it back as it is.
  EXPECT_EQ(emitida.Notas[0].ChaveCancelamento, "NF 77/A_77_CV-9");

  EXPECT_EQ(conversor.Converter(T::Cancelamento, ler("cancelada.xml")).Status, fb::platform::kStatusNFSeSucesso);
  // The same conversion type as the line before, so the difference in status comes from the
  // reply's content.
  EXPECT_EQ(conversor.Converter(T::Cancelamento, ler("cancelamento-recusado.xml")).Status, fb::platform::kStatusNFSeErro);
}

}  // namespace nfsecenti
