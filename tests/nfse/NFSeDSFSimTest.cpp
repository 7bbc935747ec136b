// The "DSF" collection (tests/nfse/provedores/DSF/) against the stand-in: the digest text of each
// RPS and its SHA-1, the lot signed on its Lote and sent escaped in the city's envelope, the pointer
// files of an accepted lot, the messages of the municipality lookup and of the envelope, the
// queries and the cancellation, and the line-break marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "fiscal/nfse/providers/qbkHashTexto.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

namespace {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

// One name for both uses: the folder of the provider's test material and the provider started by
// the fixture.
const char* const kPasta = "DSF";

// Finds the element by its local name, whatever its prefix. The text starts empty, so an absent
// element and an empty one look the same to the checks that expect "".
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The message a request carries in its "mensagemXml", unescaped.
std::string mensagemDe(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "mensagemXml"); }

// The default marker is escaped twice: one unescaping gives "&lt;br /&gt;" and a second one gives
// the tag itself. It needs both because the text travels inside a message that is escaped again.
// Running the same command a second time shows that the city's setting is read at each run.
TEST(NFSeDSFQuebraDeLinha, IsTheCityMarkerElseAnEscapedBr) {
  TqbkNFSe c;
  c.SetConfiguracoesWebService(std::make_unique<TConfiguracoesWebService>());
  auto cmd = NovoComando<dsf::TqbkRetornaStringQuebraDeLinhaDSF>();
  cmd->Execute(&c);
  EXPECT_EQ(cmd->Response(), "&amp;lt;br /&amp;gt;");
  c.GetConfiguracoesWebService().StringQuebraDeLinha = "#BR#";
  cmd->Execute(&c);
  EXPECT_EQ(cmd->Response(), "#BR#");
}

// The digest is taken over a text of fixed widths, 94 characters here, so one part of the wrong
// length would shift all the parts after it and change the SHA-1. Each value is given in its raw
// form, with dashes, dots and decimals, to show how it is shaped.
TEST(NFSeDSFAssinaturaAdicional, ShapesEachPartToItsWidth) {
  auto cmd = NovoComando<dsf::TqbkGerarAssinaturaAdicionalDSF>();
  // Values stay in the command between calls, so a later call may give only the one that changes.
  auto definir = [&](const std::vector<std::pair<const char*, std::string>>& valores) {
    for (const auto& [nome, v] : valores) cmd->Parametros().SetValue(nome, v);
  };
  definir({{"InscMunPrestador", "123"},
           {"SerieRPS", "A"},
           {"NumeroRPS", "11"},
           {"DataEmissaoRPS", "2024-03-05T10:20:30"},
           {"Tributacao", "T"},
           {"SituacaoRPS", "N"},
           {"TipoRecolhimento", "A"},
           {"ValorServico", "100.00"},
           {"ValorDeducao", "10.00"},
           {"CodigoAtividade", "412040000"},
           {"CPFCNPJTomador", "98.765.432/0001-98"}});
  const std::string base = dsf::TextoAssinaturaAdicional(cmd->Parametros());
  // The parts are: registration in 11 digits, series in 5 places filled with blanks, number in 12,
  // date in 8, "T" with a blank, situation, collection flag, net value in 15, deduction in 15,
  // activity in 10 and customer in 14. Net value is 100.00 less 10.00, that is 90.00, written in
  // cents as 9000.
  EXPECT_EQ(base, "00000000123A    00000000001120240305T NN000000000009000000000000001000041204000098765432000198");

  struct Caso {
    const char* recolhimento;
    const char* esperado;
  };
  // "A" and "N" give "N", while empty and "R" give "S". The flag stands at index 39: 11 + 5 + 12 +
  // 8 places, two for the taxation and one for the situation come before it.
  for (const Caso& k : {Caso{"A", "N"}, Caso{"N", "N"}, Caso{"", "S"}, Caso{"R", "S"}}) {
    SCOPED_TRACE(k.recolhimento);
    definir({{"TipoRecolhimento", k.recolhimento}});
    EXPECT_EQ(dsf::TextoAssinaturaAdicional(cmd->Parametros()).substr(39, 1), k.esperado);
  }
  // The loop ended with "R", while the base text was taken with "A". Without this line the command
  // would compute its digest over a different text and the comparison below would fail.
  definir({{"TipoRecolhimento", "A"}});
  std::string sha1;
  CalcularHashTexto(base, true, sha1);
  EXPECT_EQ(cmd->Parametros().GetValue("TipoRecolhimento"), "A");
  TqbkNFSe c;
  cmd->Execute(&c);
  EXPECT_EQ(cmd->Response(), sha1);
  // A SHA-1 has 20 bytes, written here as 40 hexadecimal digits.
  EXPECT_EQ(sha1.size(), 40u);
}

// Starts the "DSF" provider for each test with a registration of only three digits, so that the
// different fillings each message applies to it can be seen: none, "000123" or "000000123".
class NFSeDSF : public nfseprovedor::ProvedorSim {
 protected:
  // SetUp runs before each test, but the collections need registering only once in the process.
  // The city's settings are loaded last, after the provider has been started and the environment
  // and registration set.
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTEDSF");
    c.SetAmbiente(akHomologacao);
    c.SetInscricaoMunicipal("123");
    c.CarregarConfiguracoesCidade();
  }
  // Sets the canned reply for requests with the given root element. A test that needs replies for
  // two services at once writes both sections in one scenario text.
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=DSF/" + arquivo + "\n");
  }
  // The unsigned lot with RPS 11 and 12. It is read afresh at each call, so a test may alter the
  // text without affecting another use.
  static std::string lote() { return fb::trim(nb::Fixture(kPasta, "mensagens/lote.xml")); }
  // Setting the name alone does not bring in the city's settings, so both steps go together.
  void cidade(const std::string& aCidade) {
    c.SetCidade(aCidade);
    c.CarregarConfiguracoesCidade();
  }
};

// The aliases listed in the provider's test folder must equal those of the collection, order
// included, since both are compared as one joined text. "ConsultarLoteRPS" is not among them and
// asking for it raises an error; capturar gives that error's message, or an empty text when
// nothing was raised.
TEST_F(NFSeDSF, RegistersItsOwnList) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta(kPasta)), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
  EXPECT_FALSE(capturar([&] { c.ObterComando("ConsultarLoteRPS"); }).empty());
}

TEST_F(NFSeDSF, SignsTheLotWithEachRpsDigestAndSendsItEscapedWithPointerFiles) {
  const std::string cnpj = c.GetCNPJ();
  // The head office's CNPJ takes the company's place while the signature is made. The next check
  // shows that the component has its own number back afterwards, as later requests depend on it.
  const std::string assinado = proxy.Assinar(lote(), "CnpjMatriz=11222333000181");
  EXPECT_EQ(c.GetCNPJ(), cnpj) << "the head office's CNPJ only for the signing";
  // RPS 1: its fields, the items summed (100.00) and the deductions (10.00).
  std::string esperado;
  // The same layout as in the digest test, with series "NF" followed by three blanks, number 11
  // and date 20250314. The items add up to 100.00 and the deductions to 10.00, so the net value is
  // 90.00.
  CalcularHashTexto("00000000123NF   00000000001120250314T NN000000000009000000000000001000041204000098765432000198",
                    true, esperado);
  const fb::xml::Document doc = fb::xml::Document::parse(assinado);
  std::vector<std::string> assinaturas;
  // Collects the digest of each RPS in document order. "(none)" keeps a missing Assinatura apart
  // from an empty one.
  for (const auto& rps : doc.root().childElement("Lote").childElements()) {
    const auto a = rps.childElement("Assinatura");
    assinaturas.push_back(a ? a.text() : "(none)");
  }
  // RPS 2 came with an empty Assinatura: it gets its own digest.
  ASSERT_EQ(assinaturas.size(), 2u);
  EXPECT_EQ(assinaturas[0], esperado);
  EXPECT_EQ(assinaturas[1].size(), 40u);
  // Different digests show that the second RPS was hashed from its own fields instead of receiving
  // a copy of the first.
  EXPECT_NE(assinaturas[1], esperado);
  EXPECT_NE(assinado.find("Cliente Avila"), std::string::npos) << "accents removed";
  std::size_t quantas = 0;
  // The lot's signature is verified after the digests were written. Had they been added later, the
  // signed content would have changed and this check would fail.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "lote.xml", assinado, {"Lote"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_EQ(doc.root().lastChild().localName(), "Signature") << "after the Lote, in its parent";

  responder("ReqEnvioLoteRPS", "envio-aceito.xml");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "4711");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "ReqEnvioLoteRPS");
  // The search is case-sensitive: the path of the test service, "testeEnviar", has a capital E and
  // would not match by itself.
  EXPECT_NE(r.caminho.find("enviar"), std::string::npos) << r.caminho;
  // The lot goes escaped in the city's envelope, as signed.
  golden("requisicoes/enviar.xml", r.corpo);
  // The message is unescaped once and both sides are normalised before comparing, so what counts
  // is that the lot arrives with the signed content unchanged.
  EXPECT_EQ(nb::Normalizar(mensagemDe(r.corpo)), nb::Normalizar(assinado));
  // One file for each RPS, named by the registration filled to nine digits, the number, the series
  // and the type. The print register relies on this form to find the RPS of a note.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"000000123_11_NF_RPS.txt", "000000123_12_NF_RPS.txt"}));

  // A refused lot (other RPS, signed as the user signs them): the number the city gave it, which
  // the lot query reads the errors of; no pointer file.
  const auto antes = arquivosPonteiro();
  responder("ReqEnvioLoteRPS", "envio-recusado.xml");
  // The numbers are changed before signing, because both the digests and the lot's signature
  // depend on them. New numbers also make sure that a pointer file written by mistake would show
  // as an addition to the set.
  const std::string outro = proxy.Assinar(fb::replaceAll(fb::replaceAll(lote(), ">11<", ">21<"), ">12<", ">22<"), "");
  EXPECT_EQ(proxy.Enviar(outro, ""), "4712");
  EXPECT_EQ(arquivosPonteiro(), antes);

  // Homologation without homologation servers: the test service.
  cidade("TESTEDSFHOM");
  responder("ReqEnvioLoteRPS", "envio-aceito.xml");
  // The lot signed under the first city is sent again, so the only thing that changes is the
  // address chosen. The same city in production must then go to the normal service.
  EXPECT_EQ(proxy.Enviar(assinado, ""), "4711");
  EXPECT_NE(requisicoes().back().caminho.find("testeEnviar"), std::string::npos) << requisicoes().back().caminho;
  c.SetAmbiente(akProducao);
  EXPECT_EQ(proxy.Enviar(assinado, ""), "4711");
  EXPECT_EQ(requisicoes().back().caminho.find("testeEnviar"), std::string::npos) << requisicoes().back().caminho;
}

// Each row selects a city with one piece of its configuration missing, or passes a message that
// cannot be signed, and gives the exact error expected. The lot is signed beforehand under the
// fixture's normal city, so that signing is not what fails in the sending rows.
TEST_F(NFSeDSF, RefusesBeforeSendingWhatTheCityOrTheLotLacks) {
  const std::string assinado = proxy.Assinar(lote(), "");
  struct Caso {
    const char* cidade;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The beginning shared by the two lookup errors; each row adds the IBGE code that was searched
  // for.
  const std::string prefixo = "Problema ao buscar informações da cidades no arquivos Cidades.db: ";
  // For "TESTEDSFHOM" the queries and the cancellation are refused in homologation, although
  // sending a lot works there through the test service. The two last rows fail while signing: one
  // lot has no Id, and the other has an Id different from the one asked for.
  const std::vector<Caso> casos = {
      {"TESTEDSFSEMNS", [&] { proxy.Enviar(assinado, ""); }, "NameSpaceCidade não encontrado no arquivo nfseLocais.ini."},
      {"TESTEDSFDESC", [&] { proxy.ConsultarLote("4711", ""); },
       prefixo + "Informação do município não encontrada: CodIBGE; Valor buscado: 9999196"},
      {"TESTEDSFSIAFI", [&] { proxy.ConsultarLote("4711", ""); },
       prefixo + "Informação do município não encontrada: CodIBGE; Valor buscado: 3550308"},
      {"TESTEDSFHOM", [&] { proxy.ConsultarLote("4711", ""); }, dsf::kMensagemHomologacao},
      {"TESTEDSFHOM", [&] { proxy.ConsultarNota("7", ""); }, dsf::kMensagemHomologacao},
      {"TESTEDSFHOM", [&] { proxy.ConsultarNFSePorRPS("11", "NF", "RPS", ""); }, dsf::kMensagemHomologacao},
      {"TESTEDSFHOM", [&] { proxy.CancelarNota("7", ""); }, dsf::kMensagemHomologacao},
      {"TESTEDSF", [&] { proxy.Assinar("<a><Lote><RPS/></Lote></a>", ""); },
       "Não foi possível encontrar o atributo \"Id\" do Lote para efetuar a assinatura"},
      {"TESTEDSF",
       [&] { executar("AssinarXML", {{"XML", lote()}, {"ElementoXML", "Lote"}, {"IdElementoXML", "lote:9"}}); },
       "Não foi possível encontrar o elemento \"Lote\" com Id \"lote:9\" para assinar"},
  };
  // The city is set inside the loop because the functions run only here; building the table
  // executes none of them.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.mensagem);
    cidade(k.cidade);
    EXPECT_EQ(capturar(k.executar), k.mensagem);
  }
  // Checked once after the loop, so a request sent by any row fails the test.
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeDSF, TheSynchronousSendGoesUnescapedAndIsSetBackAfterAFailure) {
  // One RPS: the lot goes as elements in the synchronous envelope.
  const std::string umRps = proxy.Assinar(fb::replaceAll(lote(), lote().substr(lote().find("<RPS Id=\"rps:2\">"),
                                                                            lote().find("</Lote>") - lote().find("<RPS Id=\"rps:2\">")),
                                                         ""),
                                          "");
  // The lot above had everything from the second RPS up to the end of the Lote removed before
  // signing, since the synchronous service takes a single RPS.
  responder("ReqEnvioLoteRPS", "envio-aceito.xml");
  const std::string sincrono = proxy.EnviarSincrono(umRps, "Cabecalho=true");
  const authsim::NfseRequisicao r = requisicoes().back();
  // The opening tag appears literally inside "mensagemXml". In the ordinary lot send this element
  // carries escaped text, so the two kinds of send need different envelopes.
  EXPECT_NE(r.corpo.find("<dsf:enviarSincrono><mensagemXml><ns1:ReqEnvioLoteRPS"), std::string::npos) << r.corpo;
  EXPECT_NE(sincrono.find("<TipoRetorno>"), std::string::npos) << sincrono;
  // Both kinds of send use the same command, so the flag must return to "false" or the next
  // ordinary send would go to the synchronous service.
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
  responder("ReqEnvioLoteRPS", "envio-recusado.xml");
  const std::string recusado = proxy.EnviarSincrono(umRps, "");
  // The same refused reply makes the ordinary send return the lot number 4712. The synchronous
  // send returns "-1;" with the path of the reply log, as no later lot query will fetch the
  // errors.
  EXPECT_EQ(recusado, "-1;" + c.GetUltimoLogResposta());
  // Removes the canned reply, so that the common scenarios start from the default behaviour.
  cenario("");

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Replaces the usual expectation for a SOAP failure: this provider's send does not raise it but
  // returns a text starting with "-1;".
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& x) {
    EXPECT_TRUE(fb::startsWith(x, "-1;")) << x;
  };
  CenariosPadrao([&] { return proxy.EnviarSincrono(umRps, ""); }, o);
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
  // The same options are used again for the ordinary send: the replaced SOAP expectation stays in
  // force, and one for a reply that is not XML is added. That one accepts "-1" without the
  // semicolon.
  o.alias = "Enviar";
  o.substituidos[nfseprovedor::Cenario::NaoXml] = [](const std::string& x) {
    EXPECT_TRUE(fb::startsWith(x, "-1")) << x;
  };
  CenariosPadrao([&] { return proxy.Enviar(umRps, ""); }, o);

  // Taken after the scenarios, which made requests of their own. The calls from here on must fail
  // before sending, so the count at the end has to be equal.
  const std::size_t antes = requisicoes().size();
  const std::string assinado = proxy.Assinar(lote(), "");
  std::string resultado;
  // The lot has two RPS again, which the synchronous send refuses. The result is kept outside the
  // function so that the failure message can show it if no exception came.
  const std::string falha = capturar([&] { resultado = proxy.EnviarSincrono(assinado, ""); });
  EXPECT_NE(falha.find("Envio de lote síncrono com mais de 1 Rps"), std::string::npos) << falha << resultado;
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
  // A message that does not parse is told as such, not as a lot without RPS.
  const std::string malformada = capturar([&] { proxy.EnviarSincrono("<ns1:ReqEnvioLoteRPS><Lote><RPS>", ""); });
  EXPECT_TRUE(fb::startsWith(malformada, "could not load xml ")) << malformada;
  // This text does parse but holds no RPS, so it gets the message about the list of RPS and not
  // the loading error above.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono("<Lote/>", ""); }),
            "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do tipo complexo "
            "tcLoteRps)");
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "false");
  // Covers the three refused calls together: two RPS, malformed XML and an empty Lote.
  EXPECT_EQ(requisicoes().size(), antes) << "nothing sent";
}

TEST_F(NFSeDSF, QueriesAndCancellationCarryTheSiafiCodeAndTheirSignedBlocks) {
  // Cancellation: the three-digit IM with three leading zeros; a reason longer than 80 characters
  // (not bytes: an accented letter is one) replaced.
  responder("ReqCancelamentoNFSe", "envio-aceito.xml");
  // The ending has 8 characters, four of them with an accent and so two bytes each in UTF-8: 69 +
  // 8 = 77 characters and 69 + 12 = 81 bytes. A limit counted in bytes would wrongly replace this
  // reason.
  const std::string acentuado = std::string(69, 'x') + "ção é só";  // 77 characters, 81 bytes
  const struct {
    std::string motivo, enviado;
  } motivos[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), "CANCELAMENTO"},
      {acentuado, std::string(69, 'x') + "cao e so"},
      {acentuado + "ááá", std::string(69, 'x') + "cao e soaaa"},  // 80 characters
      {acentuado + "áááá", "CANCELAMENTO"},                     // 81 characters
  };
  // A reason of exactly 80 characters is kept and one of 81 is replaced. The accents are removed
  // in the text sent, but the length that decides is the number of characters.
  for (const auto& k : motivos) {
    SCOPED_TRACE(k.motivo);
    proxy.CancelarNota("77_1", "MotivoCancelamento=" + k.motivo);
    EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "MotivoCancelamento"), k.enviado);
  }
  // Sends the over-long reason once more so that the request examined below, and compared with the
  // golden file, does not depend on which row of the loop came last.
  proxy.CancelarNota("77_1", "MotivoCancelamento=" + std::string(81, 'x'));
  authsim::NfseRequisicao r = requisicoes().back();
  std::string m = mensagemDe(r.corpo);
  EXPECT_EQ(valor(m, "CodCidade"), "1050");
  // The cancellation puts three zeros before a three-digit registration, while the query by RPS
  // further down fills it to nine digits. The two rules are separate and must not be merged.
  EXPECT_EQ(valor(m, "InscricaoMunicipalPrestador"), "000123");
  EXPECT_EQ(valor(m, "MotivoCancelamento"), "CANCELAMENTO");
  // No verification code was given, so this fixed text is sent in its place. A code passed in the
  // Extras is sent as it is.
  EXPECT_EQ(valor(m, "CodigoVerificacao"), "CANCELARNOTA");
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", m, {"Lote"}), "");
  EXPECT_NE(r.corpo.find("<dsf:cancelar><mensagemXml>&lt;ns1:ReqCancelamentoNFSe"), std::string::npos) << r.corpo;
  golden("requisicoes/cancelamento.xml", m, {"DigestValue", "SignatureValue", "X509Certificate"});

  // A masked IM is only unmasked.
  c.SetInscricaoMunicipal("12.345-6");
  // With six digits left after removing the dot and the dash, no zeros are added.
  proxy.CancelarNota("77", "");
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "InscricaoMunicipalPrestador"), "123456");

  // By RPS: the registration padded to the city's width; no note part.
  c.SetInscricaoMunicipal("123");
  responder("ReqConsultaNFSeRPS", "envio-aceito.xml");
  proxy.ConsultarNFSePorRPS("11", "NF", "RPS", "");
  m = mensagemDe(requisicoes().back().corpo);
  EXPECT_EQ(valor(m, "NumeroRPS"), "11");
  // The caller gave the series "NF", but this field holds the series of the service provision,
  // which is sent as 99 when nothing else is given.
  EXPECT_EQ(valor(m, "SeriePrestacao"), "99");
  EXPECT_EQ(valor(m, "InscricaoMunicipalPrestador"), "000000123");
  // The query by RPS and the query by note share one request type, and the part not asked for has
  // to stay out. The checks after the next query show the opposite case.
  EXPECT_EQ(valor(m, "NumeroNota"), "");
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "rps.xml", m, {"Lote"}), "");
  golden("requisicoes/consulta-rps.xml", m, {"DigestValue", "SignatureValue", "X509Certificate"});
  // By note: no RPS part.
  proxy.ConsultarNota("77", "");
  m = mensagemDe(requisicoes().back().corpo);
  EXPECT_EQ(valor(m, "NumeroNota"), "77");
  EXPECT_EQ(valor(m, "NumeroRPS"), "");
}

TEST_F(NFSeDSF, TheLotQuerySummarisesTheReplyAndExpandsItsNotesOnlyWhenAskedInLowerCase) {
  struct Caso {
    const char* arquivo;
    const char* tipo;
    const char* situacao;
  };
  // Notes in the reply give "LoteNotas" and situation 4, errors give 3, and a reply that is
  // neither gives "undefined" and 1. An empty reply counts as an error.
  for (const Caso& k : {Caso{"consulta-lote.xml", "LoteNotas", "4"}, Caso{"consulta-lote-erro.xml", "ListaErros", "3"},
                        Caso{"consulta-lote-indefinida.xml", "undefined", "1"},
                        Caso{"consulta-lote-vazia.xml", "ListaErros", "3"}}) {
    SCOPED_TRACE(k.arquivo);
    responder("ReqConsultaLote", k.arquivo);
    const std::string r = proxy.ConsultarLote("4711", "Cabecalho=true");
    EXPECT_NE(r.find(std::string("<Header><TipoRetorno>") + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacao +
                     "</SituacaoLote></Header>"),
              std::string::npos)
        << r;
  }
  // The last request comes from the last row, but all rows ask for lot 4711, so any of them would
  // have served for this check and the golden file.
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "NumeroLote"), "4711");
  golden("requisicoes/consulta-lote.xml", requisicoes().back().corpo);
  // The head office's CNPJ, when the Extras give one, takes the company's place.
  proxy.ConsultarLote("4711", "CnpjMatriz=99888777000166");
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "CPFCNPJRemetente"), "99888777000166");

  // The texts the reply escaped come out escaped once.
  responder("ReqConsultaLote", "consulta-lote-erro-entidades.xml");
  const std::string escapada = proxy.ConsultarLote("4711", "");
  EXPECT_NE(escapada.find("<Descricao>Valor &lt;x&gt; &amp; z</Descricao>"), std::string::npos)
      << escapada;

  // An earlier note query for another company leaves its Extras in its command: the nested
  // queries of this lot query run with this query's own.
  cenario("[servico:ReqConsultaLote]\nmensagem=DSF/consulta-lote.xml\n[servico:ReqConsultaNFSeRPS]\nmensagem=DSF/"
          "consulta-nota-cancelada.xml\n");
  // Leaves another CNPJ behind in the note query command, which the complete lot query below runs
  // again for each note. Without this call the test could not tell whether old parameters are
  // cleared.
  proxy.ConsultarNota("9", "CnpjMatriz=99888777000166");
  const std::size_t antes = requisicoes().size();
  const std::string completa = proxy.ConsultarLote("4711", "ConsultaCompleta=true;Cabecalho=true");
  const auto todas = requisicoes();
  // Fatal, because the loop and the checks after it index into the list. Two notes in the lot
  // reply give two queries in addition to the lot's own.
  ASSERT_EQ(todas.size(), antes + 3) << "the lot and one query per note";
  // Starts at the second new request, as the first is the lot query itself.
  for (std::size_t i = antes + 1; i < todas.size(); ++i) {
    EXPECT_EQ(todas[i].raiz, "ReqConsultaNFSeRPS");
    EXPECT_EQ(valor(mensagemDe(todas[i].corpo), "CPFCNPJRemetente"), c.GetCNPJ());
  }
  EXPECT_EQ(valor(mensagemDe(todas[antes + 1].corpo), "NumeroNota"), "501");
  EXPECT_EQ(completa.find("<ConsultaNFSe>"), std::string::npos) << completa;
  // The number 501 appears twice because both nested queries receive the same canned cancelled
  // note. The summary lists what the replies say, once for each note queried.
  EXPECT_NE(completa.find("<NotasCanceladas><NumeroNfse>501</NumeroNfse><NumeroNfse>501</NumeroNfse></NotasCanceladas>"),
            std::string::npos)
      << completa;

  const std::string maiusculas = proxy.ConsultarLote("4711", "ConsultaCompleta=TRUE");
  // One more request than before and no nested ones: "TRUE" in capitals is not taken as a request
  // for the complete query, and the short ConsultaNFSe elements stay in the result.
  EXPECT_EQ(requisicoes().size(), antes + 4) << "not expanded";
  EXPECT_NE(maiusculas.find("<ConsultaNFSe>"), std::string::npos);
}

TEST_F(NFSeDSF, TheCancellationIsReadByItsCancelledNotesOrItsErrors) {
  responder("ReqCancelamentoNFSe", "cancelada.xml");
  // The first argument is a key made of number and code. Only the part before the underscore is
  // sent as the number; the verification code is taken from the Extras, not from the key.
  std::string r = proxy.CancelarNota("77_AB12", "Cabecalho=true;CodigoVerificacao=AB12");
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "NumeroNota"), "77");
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "CodigoVerificacao"), "AB12");
  responder("ReqCancelamentoNFSe", "cancelamento-recusado.xml");
  r = proxy.CancelarNota("77", "Cabecalho=true");
  // A refusal is still a normal return: the header says false and carries the provider's text in
  // Obs, so a caller must read the header instead of waiting for an exception.
  EXPECT_NE(r.find("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"), std::string::npos) << r;
}

TEST_F(NFSeDSF, ThePrintRegisterFindsEachNotesRpsThroughItsPointerFileAndComparesItsKeyInCode) {
  // The accepted lot is sent first because it creates the pointer files, through which the note's
  // RPS is looked up when no log text is given.
  const std::string assinado = proxy.Assinar(lote(), "");
  responder("ReqEnvioLoteRPS", "envio-aceito.xml");
  ASSERT_EQ(proxy.Enviar(assinado, ""), "4711");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string nota = nb::Fixture(kPasta, "retornos/consulta-nota.xml");
  // With an empty log the RPS is searched through the pointer files; with a text given, in that
  // text.
  auto registrar = [&](const std::string& xml, const std::string& log = "") {
    return executar("GerarRegisterXml", {{"XML", xml}, {"RpsLogEnvio", log}});
  };
  // The pointer file written with the padded registration.
  std::string r = registrar(nota);
  EXPECT_NE(r.find("<NumeroRPS>11</NumeroRPS>"), std::string::npos) << r;
  EXPECT_NE(r.find("<Nfse>"), std::string::npos) << r;
  // The two lines of the description are joined by "|", so the escaped line break of the reply was
  // recognised although it is written in capitals.
  EXPECT_NE(r.find("Linha um|Linha dois"), std::string::npos) << "an escaped BR in capitals: " << r;
  EXPECT_EQ(r.find("<NumeroRPS>12</NumeroRPS>"), std::string::npos) << "only the note's RPS";

  // One written without filling is found at the second try.
  const fs::path pasta = fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual());
  // Renamed rather than copied, so the padded name no longer exists and only the search with the
  // plain registration can succeed.
  fs::rename(pasta / "000000123_11_NF_RPS.txt", pasta / "123_11_NF_RPS.txt");
  r = registrar(nota);
  EXPECT_NE(r.find("<NumeroRPS>11</NumeroRPS>"), std::string::npos) << r;

  // One number under two types in the log: the note's RPS is the one of type "RPS".
  const std::string doisTipos = fb::replaceAll(
      fb::replaceAll(lote(), "<TipoRPS>RPS</TipoRPS><SerieRPS>NF</SerieRPS><NumeroRPS>11<",
                     "<TipoRPS>RPC</TipoRPS><SerieRPS>NF</SerieRPS><NumeroRPS>11<"),
      "<NumeroRPS>12<", "<NumeroRPS>11<");
  // In the altered log the first RPS has type "RPC" and the second has its number changed from 12
  // to 11, so number and series alone match both. The type decides, and the description "Visita"
  // shows that the second was taken.
  r = registrar(nota, doisTipos);
  EXPECT_NE(r.find("<DiscriminacaoServico>Visita</DiscriminacaoServico>"), std::string::npos) << r;
  EXPECT_EQ(r.find("<TipoRPS>RPC</TipoRPS>"), std::string::npos) << r;

  // A reply number holding a quote selects no other RPS.
  const std::string aspas = fb::replaceAll(nota, "<NumeroRPS>11</NumeroRPS>", "<NumeroRPS>11\" or \"1\"=\"1</NumeroRPS>");
  // The log does hold RPS 11, so the error shows that the whole text of the number is compared as
  // a value and never becomes part of an XPath expression.
  EXPECT_EQ(capturar([&] { registrar(aspas, assinado); }), "Não foi possível encontrar o RPS no arquivo de log");

  // Lot replies print only for a city that says so.
  const std::string lote = nb::Fixture(kPasta, "retornos/consulta-lote.xml");
  // The local text named lote hides the helper function of the same name from here to the end of
  // the test, which is why the signed lot made at the start is used below.
  EXPECT_EQ(capturar([&] { registrar(lote); }), "Não foi possível encontrar NFSe na consulta");
  cidade("TESTEDSFDIN");
  // The print mode is set again because the city's settings have just been reloaded.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  r = registrar(lote, assinado);
  EXPECT_NE(r.find("<NumeroRPS>11</NumeroRPS>"), std::string::npos) << r;
  EXPECT_NE(r.find("<RetornoConsultaLote"), std::string::npos) << r;
  // The order counts as well as the presence: the Nfse part comes first and the whole reply after
  // it.
  EXPECT_LT(r.find("<Nfse>"), r.find("<RetornoConsultaLote")) << r;
}

TEST_F(NFSeDSF, TheTx2GivesTheLotWithTheHeadOfficeAsSenderAndAPlaceForEachDigest) {
  // The text of the TX2 is passed, not its path.
  const std::string tx2 = fb::readFile(nb::Pasta("DSF") / "tx2" / "um-rps.tx2");
  const std::string gerado = proxy.GerarXMLPorTX2(tx2, "CnpjMatriz=99888777000166");
  EXPECT_EQ(valor(gerado, "CPFCNPJRemetente"), "99888777000166") << gerado;
  // Generation writes forty zeros, the length of a SHA-1 in hexadecimal, so the lot meets the
  // schema before it is signed. The signing then writes the real digest over them, as the last
  // check shows.
  EXPECT_EQ(valor(gerado, "Assinatura"), std::string(40, '0')) << gerado;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(gerado), (home / "NFS/Esquemas/DSF/ReqEnvioLoteRPS.xsd").string()),
            "");
  const std::string assinado = proxy.Assinar(gerado, "");
  std::string esperado;
  // The TX2 describes the same RPS 11 as the sample lot, so its text for the digest is identical.
  // The two ways of building a lot must give the same value.
  CalcularHashTexto("00000000123NF   00000000001120250314T NN000000000009000000000000001000041204000098765432000198",
                    true, esperado);
  EXPECT_EQ(valor(assinado, "Assinatura"), esperado);
}

TEST_F(NFSeDSF, TheNoteQueryAndTheSequenceQuerySignAndNameWhatTheyAsk) {
  // The note query signs its Cabecalho ("Consulta:notas") with the head office's CNPJ standing in.
  const std::string cnpj = c.GetCNPJ();
  // The envelope is built and examined as text. The head office's CNPJ is passed to see where it
  // has an effect: only in the signing, not in the content.
  const std::string x = montar("ConsultarNota", {{"dtInicio", "2025-03-01"}, {"dtFim", "2025-03-14"},
                                                 {"NotaInicial", "501"}, {"CnpjMatriz", "99888777000166"}});
  EXPECT_EQ(c.GetCNPJ(), cnpj);
  std::string m = nfseprovedor::ConteudoDoElemento(x, "mensagemXml");
  EXPECT_NE(x.find("<dsf:consultarNota>"), std::string::npos) << x;
  // Unlike the lot query, where the head office's CNPJ replaces the sender in the message, this
  // query keeps the company's own number. The registration is also sent without filling.
  EXPECT_EQ(valor(m, "CPFCNPJRemetente"), cnpj) << "the query names the component's CNPJ";
  EXPECT_EQ(valor(m, "InscricaoMunicipalPrestador"), "123");
  // Here the signature covers the Cabecalho, not a Lote, so the verification has to be told that
  // element.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "notas.xml", m, {"Cabecalho"}), "");
  golden("requisicoes/consulta-notas.xml", m, {"DigestValue", "SignatureValue", "X509Certificate"});

  m = nfseprovedor::ConteudoDoElemento(montar("ConsultaSequencialRps", {{"SeriePrestacao", "99"}}), "mensagemXml");
  golden("requisicoes/consulta-sequencial.xml", m);
  // The series is required: an empty one raises an error instead of producing a query without it.
  EXPECT_FALSE(capturar([&] { montar("ConsultaSequencialRps", {{"SeriePrestacao", ""}}); }).empty());

  // Neither note nor RPS: no empty list, which the city's schema refuses.
  m = nfseprovedor::ConteudoDoElemento(montar("ConsultarNFSeRps", {{"IdLote", "Lote"}, {"NumeroNota", ""}, {"NumeroRps", ""}}),
                                       "mensagemXml");
  // The Lote remains as an empty element with its Id, since the signature refers to it. The second
  // check finds any self-closed element whose name ends in "Consulta".
  EXPECT_NE(m.find("<Lote Id=\"Lote\"/>"), std::string::npos) << m;
  EXPECT_EQ(m.find("Consulta/>"), std::string::npos) << m;
}

TEST_F(NFSeDSF, ASigningThatFailsLeavesTheCnpjAndSendsNothing) {
  const std::string cnpj = c.GetCNPJ();
  // A signature template that does not load.
  fs::create_directories(home / "NFS/Templates/DSF");
  // The template leaves both of its elements open, so it cannot be parsed. The failure therefore
  // comes after the head office's CNPJ has been put in place, which is the moment the restoring
  // has to survive.
  fb::writeFileAtomic(home / "NFS/Templates/DSF/signature_infoCustom.xml", "<Signature><SignedInfo>%s");
  const std::string m = capturar([&] { proxy.Assinar(lote(), "CnpjMatriz=99888777000166"); });
  EXPECT_TRUE(fb::startsWith(m, "Não foi possível carregar o modelo de assinatura: ")) << m;
  // The company's number must be back although the signing was left by an exception, or each later
  // request would go out under the head office's CNPJ.
  EXPECT_EQ(c.GetCNPJ(), cnpj);
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeDSF, TheCommonFieldsOfRequestsAndReplies) {
  // One lookup: the sample file, the number of the field, which occurrence of it to return, and
  // the text expected.
  struct Caso {
    const char* arquivo;
    int campo, indice;
    const char* esperado;
  };
  const std::string nota = nb::Fixture(kPasta, "retornos/consulta-nota.xml");
  // Occurrences count from 1: field 0 with index 2 gives "12", the number of the second RPS. Field
  // 5 is asked of a lot and of a note reply, because the same field number has to work on both
  // kinds of document.
  for (const Caso& k : {Caso{"mensagens/lote.xml", 0, 2, "12"}, Caso{"mensagens/lote.xml", 1, 1, "NF"},
                        Caso{"mensagens/lote.xml", 2, 1, "RPS"}, Caso{"retornos/consulta-nota.xml", 3, 1, "501"},
                        Caso{"mensagens/lote.xml", 4, 1, "12345678000195"},
                        Caso{"mensagens/lote.xml", 5, 2, "98765432000198"},
                        Caso{"retornos/consulta-nota.xml", 5, 1, "98765432000198"}, Caso{"mensagens/lote.xml", 7, 1, "2"},
                        Caso{"retornos/consulta-nota.xml", 8, 1, "2025-03-14T10:31:00"}}) {
    SCOPED_TRACE(std::string(k.arquivo) + " " + std::to_string(k.campo));
    EXPECT_EQ(executar("RetornaCampoComum", {{"XML", nb::Fixture(kPasta, k.arquivo)},
                                             {"CampoComum", std::to_string(k.campo)},
                                             {"Indice", std::to_string(k.indice)}}),
              k.esperado);
  }
}

// The canned replies through the provider's conversion profile; the key the converted query gives
// cancels that note.
TEST_F(NFSeDSF, TheRepliesConvertAndTheQuerysKeyCancelsItsNote) {
  // The converter is a separate component that takes its settings from the paths given below, so
  // the test's city file is copied to where it will look, over any file already there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEDSF");
  const auto aceito = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/envio-aceito.xml"));
  // Status 0 means success and 2 a refusal in each of the conversions here. The reason is printed
  // on failure because it tells why a reply was read differently.
  EXPECT_EQ(aceito->Status(), 0) << aceito->Motivo();
  EXPECT_EQ(aceito->Protocolo(), "4711");
  const auto recusado = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/envio-recusado.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  EXPECT_NE(recusado->Motivo().find("Assinatura do RPS inválida"), std::string::npos) << recusado->Motivo();
  const auto nota = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/consulta-nota.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "501");
  // The key joins the note's number and its verification code with an underscore. This is the form
  // the cancellation accepts, and it sends only 501 as the number, as the end of the test shows.
  EXPECT_EQ(nota->ChaveCancelamento(), "501_AB12");
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelada.xml"))->Status(), 0);
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-recusado.xml"))->Status(), 2);

  responder("ReqCancelamentoNFSe", "cancelada.xml");
  proxy.CancelarNota(nota->ChaveCancelamento(), "CodigoVerificacao=AB12");
  EXPECT_EQ(valor(mensagemDe(requisicoes().back().corpo), "NumeroNota"), "501");
}

}  // namespace
