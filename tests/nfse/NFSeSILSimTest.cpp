// The SHA-1 digest in Base64, and the "SIL" and "SIL20" collections against the stand-in over TLS
// (tests/nfse/provedores/SIL/ and SIL20/).
// SIL: its aliases and refusals (no homologation servers), the lot answered by a receipt or the
// simplified protocol, the lot and note queries, the signed cancellation, the print link and
// register, the credentials of the Extras and their secrecy, the usual failures of the send.
// SIL20: its aliases and refusals, one RPS generated, signed with the Ids "1", sent (the protocol
// carrying the RPS number), its lot queried and its note picked out by that number, the RPS query,
// the usual failures of the send.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkHashUtils.h"
#include "fiscal/nfse/providers/qbkSIL20Collection.h"
#include "fiscal/nfse/providers/qbkSILCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> apelidosListados(const std::string& aPasta) { return nfsebase::ApelidosListados(nfsebase::Pasta(aPasta)); }

// Runs a command of the component's collection with every parameter blank but those given.
std::string executarComando(TqbkNFSe& c, const std::string& alias, const Parametros& parametros) {
  TqbkCollectionItem* cmd = c.ObterComando(alias);
  for (int i = 0; i < cmd->Parametros().Count(); ++i)
    cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
  for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
  return c.ExecutarComando(alias);
}

std::string erroEsquema202(const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd");
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

// ---- the digest ------------------------------------------------------------------------------------

TEST(NFSeSILDigest, IsTheSha1OfTheUtf8BytesInBase64) {
  struct Caso {
    std::string texto;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      // FIPS 180-1 (RFC 3174) vectors.
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "hJg+RBw70m66rkqh+VEp5eVGcPE="},
      {std::string(1000000, 'a'), "NKqXPNTE2qT2Husr260nMWU0AW8="},
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      // 55, 56, 63 and 64 bytes: one block, and the padding spilling into a second one.
      {std::string(55, 'a'), "wci73CJ5bijA4VFj0giZtlYh1lo="},
      {std::string(56, 'a'), "wtszD2CDhUyZ1LW/tujynyAb5pk="},
      {std::string(63, 'a'), "A/CfWxWKeoza2SC93Cm4HBilUfU="},
      {std::string(64, 'a'), "AJi6gktcFkJ716ESKlpEKiXsZE0="},
      // A non-ASCII password: its UTF-8 bytes (two per letter here).
      {"SENHA\xC3\x87\xC3\x83O", "6mzYjchJT95//PmQc/+w6vVK244="},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto.substr(0, 60));
    const std::string r = CalcularSHA1Base64(k.texto);
    EXPECT_EQ(r.size(), 28u);
    EXPECT_EQ(r.back(), '=');
    EXPECT_NE(r[26], '=');
    if (k.esperado) {
      EXPECT_EQ(r, k.esperado);
    }
  }
  // The non-ASCII letters are hashed as their two UTF-8 bytes, not as one Latin-1 byte each.
  EXPECT_NE(CalcularSHA1Base64("SENHA\xC3\x87\xC3\x83O"), CalcularSHA1Base64("SENHA\xC7\xC3O"));
}

// ---- SIL -------------------------------------------------------------------------------------------

const std::string kSenhaSil = "Segredo-Sil-9";
const std::string kExtrasSil = "CpfUsuario=55566677788;Senha=" + kSenhaSil;
// A lot of one nfd with every element the published WSEntradaNfd.xsd requires (the stand-in checks
// each message by it).
const std::string kLoteSil =
    "<tbnfd><nfd><numeronfd>0</numeronfd><codseriedocumento>7</codseriedocumento><codnaturezaoperacao>1"
    "</codnaturezaoperacao><codigocidade>1</codigocidade><inscricaomunicipalemissor>4546565</inscricaomunicipalemissor>"
    "<dataemissao>14/03/2025</dataemissao><razaotomador>CLIENTE DE TESTE LTDA</razaotomador><nomefantasiatomador/>"
    "<enderecotomador/><cidadetomador/><estadotomador/><paistomador/><fonetomador/><faxtomador/><ceptomador/>"
    "<bairrotomador/><emailtomador/><cpfcnpjtomador>98765432000198</cpfcnpjtomador><inscricaoestadualtomador/>"
    "<inscricaomunicipaltomador/><observacao/><tbservico><servico><quantidade>1</quantidade><descricao>MANUTENÇÃO"
    "</descricao><codatividade>0709</codatividade><valorunitario>100,00</valorunitario><aliquota>5</aliquota>"
    "<impostoretido>N</impostoretido></servico></tbservico><razaotransportadora/><cpfcnpjtransportadora/>"
    "<enderecotransportadora/><tipofrete/><quantidade/><especie/><pesoliquido/><pesobruto/><pis/><cofins/><csll/><irrf/>"
    "<inss/><descdeducoesconstrucao/><totaldeducoesconstrucao/><tributadonomunicipio/><numerort>45</numerort>"
    "<codigoseriert>7</codigoseriert><dataemissaort>14/03/2025</dataemissaort></nfd></tbnfd>";
const std::string kProtocoloSimplificado = "123456789_14/03/2025 10:30:00_1_4546565";

class NFSeSILSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(const std::string& cidade = "TESTESIL") {
    iniciarProvedor({"SIL"}, cidade);
    c.SetAmbiente(akProducao);
    c.CarregarConfiguracoesCidade();
    respostas();
  }

  // The canned reply of each operation (the message's root element): the receipt, the notes,
  // the link and the cancellation.
  void respostas(const std::string& recibo = "recibo.xml", const std::string& lote = "nfdok.xml",
                 const std::string& cancelamento = "cancelada.xml") {
    cenario("[servico:tbnfd]\nmensagem=SIL/" + recibo + "\n[servico:nfdSaida]\nmensagem=SIL/" + lote +
            "\n[servico:urlNfd]\nmensagem=SIL/url.xml\n[servico:nfd]\nmensagem=SIL/" + cancelamento + "\n");
  }

  std::string executar(const std::string& alias, const Parametros& parametros) { return executarComando(c, alias, parametros); }

  void limparPonteiros() { fs::remove_all(home / "Ponteiros"); }

  // The text of a request's element (the message a part carries as escaped text, unescaped).
  static std::string parte(const std::string& aCorpo, const std::string& aNome) {
    const fb::xml::Document doc = fb::xml::Document::parse(aCorpo);
    std::function<std::string(fb::xml::Node)> achar = [&](fb::xml::Node n) -> std::string {
      if (n.localName() == aNome && n.namespaceUri().empty()) return n.text();
      for (fb::xml::Node k : n.childElements())
        if (std::string t = achar(k); !t.empty()) return t;
      return {};
    };
    return achar(doc.root());
  }

  static std::string hashSil() { return CalcularSHA1Base64("SEGREDO-SIL-9"); }
};

TEST_F(NFSeSILSim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  iniciar();
  EXPECT_EQ(fb::join(apelidosListados("SIL"), ","), c.ObterColecao()->GetItems().ObterApelidos());

  const std::string homologacao = sil::MensagemHomologacaoSIL();
  const std::string nota = fb::readFile(nfsebase::Pasta("SIL") / "retornos" / "nfdok.xml");
  struct Recusa {
    const char* cidade;
    TAmbienteKind ambiente;
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"TESTESIL", akHomologacao, "Enviar_ViaProxy", [&] { proxy.Enviar(kLoteSil, kExtrasSil); }, homologacao},
      {"TESTESIL", akHomologacao, "EnviarLoteRPS", [&] { executar("EnviarLoteRPS", {{"XML", kLoteSil}, {"Extras", kExtrasSil}}); },
       homologacao},
      {"TESTESIL", akHomologacao, "ConsultarLote_ViaProxy", [&] { proxy.ConsultarLote(kProtocoloSimplificado, kExtrasSil); },
       homologacao},
      {"TESTESIL", akHomologacao, "ConsultarNota_ViaProxy", [&] { proxy.ConsultarNota("555", kExtrasSil); }, homologacao},
      {"TESTESIL", akHomologacao, "ObterLinkImpressaoNfse", [&] { executar("ObterLinkImpressaoNfse", {{"XML", nota}}); },
       "Não existem servidores de Homologação para + TESTESIL"},
      {"TESTESIL", akProducao, "envio síncrono", [&] { proxy.EnviarSincrono(kLoteSil, kExtrasSil); }, sil::kMensagemSincrono},
      {"TESTESIL", akProducao, "consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("45", "7", "1", kExtrasSil); },
       sil::kMensagemNaoSuportada},
      {"TESTESILSEMCANC", akProducao, "cancelamento sem CancelamentoHabilitado",
       [&] { proxy.CancelarNota("555", kExtrasSil); }, sil::kMensagemNaoSuportada},
      {"TESTESIL", akProducao, "sem usuário", [&] { proxy.Enviar(kLoteSil, "Senha=" + kSenhaSil); },
       sil::MensagemCredenciaisSIL()},
      {"TESTESIL", akProducao, "sem senha nem hash", [&] { proxy.Enviar(kLoteSil, "CpfUsuario=55566677788"); },
       sil::MensagemCredenciaisSIL()},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    c.SetCidade(r.cidade);
    c.SetAmbiente(r.ambiente);
    c.CarregarConfiguracoesCidade();
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
  // Seven lines, the last without a line break.
  EXPECT_EQ(fb::split(fb::replaceAll(homologacao, "\r\n", "\n"), '\n').size(), 7u);
  EXPECT_FALSE(fb::endsWith(homologacao, "\n"));
  EXPECT_NE(homologacao.find("\r\nCpfUsuario=55555555555;HashSenha=Wm3qT8vYc1NzK5rHd2LpX7gJs4E="), std::string::npos);
}

// The lot's answer by the receipt the service gave: the receipt itself, or the simplified
// protocol, a missing part completed as a bare code is; no receipt code is "-1;" and the reply
// log, with no pointer file.
TEST_F(NFSeSILSim, SendsALotAndAnswersItsReceiptOrTheSimplifiedProtocol) {
  iniciar();
  struct Linha {
    const char* recibo;
    const char* extras;
    std::string esperado;  // "-1;": no protocol
    bool ponteiro;
  };
  const std::string recibo = "<nfd><recibo><codrecibo>123456789</codrecibo><datahora>14/03/2025 10:30:00</datahora>"
                             "<numeronotas>1</numeronotas><codmunicipio>4546565</codmunicipio></recibo></nfd>";
  const std::vector<Linha> linhas = {
      {"recibo.xml", "", recibo, true},
      {"recibo.xml", ";ProtocoloSimplificado= true ", kProtocoloSimplificado, true},
      {"recibo.xml", ";ProtocoloSimplificado=True", kProtocoloSimplificado, true},
      {"recibo.xml", ";ProtocoloSimplificado=TRUE", recibo, true},
      {"recibo-sem-numeronotas.xml", ";ProtocoloSimplificado=true", "123456789_14/03/2025 10:30:00_0_4546565", true},
      {"recibo-sem-codrecibo.xml", "", "-1;", false},
      {"recibo-sem-codrecibo.xml", ";ProtocoloSimplificado=true", "-1;", false},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(std::string(l.recibo) + l.extras);
    limparPonteiros();
    respostas(l.recibo);
    const std::string r = proxy.Enviar(kLoteSil, kExtrasSil + l.extras);
    if (l.esperado == "-1;") {
      EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
    } else {
      EXPECT_EQ(r, l.esperado);
    }
    EXPECT_EQ(ponteiros(), l.ponteiro ? std::vector<std::string>{"4546565_45.txt"} : std::vector<std::string>{});
  }
  const std::string corpo = requisicoes().front().corpo;
  EXPECT_NE(corpo.find("<hashSenha>" + hashSil() + "</hashSenha>"), std::string::npos) << corpo;
  // The lot travels whole as the text of the operation's part.
  EXPECT_EQ(parte(corpo, "nfdEntrada"), kLoteSil);
  golden("requisicoes/enviar_lote.xml", corpo);
  // A lot of two nfd could never be taken: refused, nothing sent.
  const auto enviadas = requisicoes().size();
  const std::string doisNfd =
      fb::replaceAll(kLoteSil, "</nfd></tbnfd>", "</nfd>") + fb::replaceAll(kLoteSil, "<tbnfd>", "");
  EXPECT_EQ(capturar([&] { proxy.Enviar(doisNfd, kExtrasSil); }), sil::kMensagemLoteSIL);
  EXPECT_EQ(requisicoes().size(), enviadas);
}

TEST_F(NFSeSILSim, QueriesTheLotByItsReceiptOrTheSimplifiedProtocol) {
  iniciar();
  const std::string recibo = "<nfd><recibo><codrecibo>123456789</codrecibo><datahora>14/03/2025 10:30:00</datahora>"
                             "<numeronotas>1</numeronotas><codmunicipio>4546565</codmunicipio></recibo></nfd>";
  const std::string r = proxy.ConsultarLote(recibo, kExtrasSil + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos) << r;
  const std::string porRecibo = requisicoes().back().corpo;
  golden("requisicoes/consultar_lote.xml", porRecibo);
  // The simplified protocol asks the same.
  proxy.ConsultarLote(kProtocoloSimplificado, kExtrasSil + ";ProtocoloSimplificado=true");
  EXPECT_EQ(requisicoes().back().corpo, porRecibo);
  // A bare code completed.
  proxy.ConsultarLote("123456789", kExtrasSil + ";ProtocoloSimplificado=true");
  EXPECT_EQ(parte(requisicoes().back().corpo, "recibo"),
            "<nfd><recibo><codrecibo>123456789</codrecibo><datahora>00/00/0000 00:00:00</datahora>"
            "<numeronotas>0</numeronotas><codmunicipio>0000000</codmunicipio></recibo></nfd>");
  const auto recebidas = requisicoes().size();
  struct Erro {
    const char* protocolo;
    const char* extras;
    const char* mensagem;
  };
  for (const Erro& e : std::vector<Erro>{
           {"123456789", "", "Protocolo Inválido"},
           {kProtocoloSimplificado.c_str(), ";ProtocoloSimplificado=TRUE", "Protocolo Inválido"},
           {"1_2", ";ProtocoloSimplificado=true", "Parâmetro inválido: ProtocoloSimplificado"},
       }) {
    SCOPED_TRACE(e.protocolo);
    EXPECT_EQ(capturar([&] { proxy.ConsultarLote(e.protocolo, kExtrasSil + e.extras); }), e.mensagem);
  }
  EXPECT_EQ(requisicoes().size(), recebidas);
  // The service finds no note: an error list.
  respostas("recibo.xml", "nao-localizada.xml");
  const std::string naoLocalizada = proxy.ConsultarLote(recibo, kExtrasSil + ";Cabecalho=true");
  EXPECT_NE(naoLocalizada.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos)
      << naoLocalizada;
}

TEST_F(NFSeSILSim, QueriesANoteWithTheSeriesSevenUnlessTheExtrasSayOtherwise) {
  iniciar();
  const std::string r = proxy.ConsultarNota("555", kExtrasSil);
  EXPECT_NE(r.find("urlNfd"), std::string::npos) << r;
  golden("requisicoes/consultar_nota.xml", requisicoes().back().corpo);
  proxy.ConsultarNota("555", "Serie= 3 ;CodigoMunicipio=4106902;InscricaoMunicipal=777");
  const std::string corpo = requisicoes().back().corpo;
  for (const char* t : {"<codigoMunicipio>4106902</codigoMunicipio>", "<numeroNfd>555</numeroNfd>", "<serieNfd>3</serieNfd>",
                        "<inscricaoMunicipal>777</inscricaoMunicipal>"})
    EXPECT_NE(corpo.find(t), std::string::npos) << t << "\n" << corpo;
}

// The cancellation order through the signing step, which signs nothing (the published order has no
// place for a signature), its reason written as XML text; the signer's element is empty again
// afterwards, so a later run looks for the tbnfd.
TEST_F(NFSeSILSim, CancelsWhereTheCityAllowsItWithTheOrderAsPublished) {
  iniciar();
  const std::string extras = kExtrasSil + ";motivocancelamento=Erro & <teste>;datacancelamento=14/03/2025;Cabecalho=true";
  const std::string r = proxy.CancelarNota("555_1", extras);
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
  const std::string corpo = requisicoes().back().corpo;
  golden("requisicoes/cancelar_nfse.xml", corpo);
  EXPECT_EQ(parte(corpo, "nfdEntradaCancelar"),
            "<nfd><inscricaomunicipalemissor>12345</inscricaomunicipalemissor><numeronf>555</numeronf>"
            "<motivocancelamento>Erro &amp; &lt;teste&gt;</motivocancelamento><datacancelamento>14/03/2025"
            "</datacancelamento></nfd>");
  EXPECT_EQ(c.ObterComando("AssinarXML_ViaProxy")->Parametros().GetValue("ElementoAssinar"), "");

  respostas("recibo.xml", "nfdok.xml", "cancelamento-erro.xml");
  const std::string falha = proxy.CancelarNota("555", extras);
  EXPECT_NE(falha.find("<Cancelada>false</Cancelada><Obs>Erro: Nota fiscal já cancelada</Obs>"), std::string::npos)
      << falha;

  EXPECT_EQ(proxy.Assinar(kLoteSil, ""), fb::replaceAll(kLoteSil, "MANUTENÇÃO", "MANUTENCAO"));
  EXPECT_EQ(capturar([&] { proxy.Assinar("<nfd/>", ""); }), "Erro ao assinar o xml: elemento tbnfd não encontrado no XML");

  // A signature that fails leaves the element empty too, and nothing is sent.
  const auto enviadas = requisicoes().size();
  // (a city's own order template without the nfd to sign)
  nfsetest::gravar(home / "NFS/Templates/TESTESIL/PedidoCancelamento.xml", "<pedido><a>%s</a><b>%s</b><c>%s</c><d>%s</d></pedido>");
  const std::string erro = capturar([&] { proxy.CancelarNota("555", extras); });
  EXPECT_TRUE(fb::startsWith(erro, "Erro ao assinar o xml: ")) << erro;
  EXPECT_EQ(c.ObterComando("AssinarXML_ViaProxy")->Parametros().GetValue("ElementoAssinar"), "");
  EXPECT_EQ(requisicoes().size(), enviadas);
}

TEST_F(NFSeSILSim, GivesThePrintLinkOfANote) {
  iniciar();
  const auto servidores = fb::IniFileCache::instance().get(home / "nfseServidoresProd.ini");
  const std::string endereco =
      fb::replaceAll(servidores->readString("TESTESIL", "NFSe", ""), "services/WSEntrada", "") +
      "loginWeb.jsp?execobj=NFENotaFiscalBuscarDireto&cnpj=11.222.333/0001-81&numero=";
  const std::string nota = fb::readFile(nfsebase::Pasta("SIL") / "retornos" / "nfdok.xml");
  struct Linha {
    const char* caso;
    std::string xml;
    std::string link;
  };
  const std::vector<Linha> linhas = {
      {"urlNfd", fb::readFile(nfsebase::Pasta("SIL") / "retornos" / "url.xml"),
       "https://nfse.sil.example/visualizar?nota=555&chave=AB12"},
      {"NOTA_FISCAL", nota, endereco + "555&chave=AB12"},
      {"NOTA_FISCAL escapada", "<r>" + TqbkCustomNFSe::EscaparXml(nota) + "</r>", endereco + "555&chave=AB12"},
      {"número e chave com & e =",
       fb::replaceAll(fb::replaceAll(nota, "<NumeroNota>555<", "<NumeroNota>5&amp;x=1<"), ">AB12<", "> A/B <"),
       endereco + "5%26x%3d1&chave=+A%2fB+"},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", l.xml}}), l.link);
  }
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<nfdok/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

// The note printed with the nfd of its registration and RPS number, found through the pointer
// file of the send or in the log given; the common fields of an nfd and an nfdok.
TEST_F(NFSeSILSim, PrintsTheNoteWithItsRpsAndReadsTheCommonFields) {
  iniciar();
  ASSERT_EQ(proxy.Enviar(kLoteSil, kExtrasSil).rfind("<nfd>", 0), 0u);
  const std::string nota = fb::readFile(nfsebase::Pasta("SIL") / "retornos" / "nfdok.xml");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string reg = fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}}), "\n", "");
  // Found through the send's pointer file. Every entry has one shape: the RPS's nfd inside a tbnfd,
  // as the lot carries it.
  EXPECT_NE(reg.find("<tbnfd><nfd><numeronfd>0</numeronfd>"), std::string::npos) << reg;
  EXPECT_NE(reg.find("<numerort>45</numerort>"), std::string::npos) << reg;
  EXPECT_EQ(reg.find("<Rps>"), std::string::npos) << reg;
  // A log of two RPS, the registration written with a mask: the entry holds the key's nfd alone.
  const std::string mascarado = fb::replaceAll(kLoteSil, ">4546565<", ">454.656-5<");
  const std::string doisRps = fb::replaceAll(mascarado, "</tbnfd>", "") +
                              fb::replaceAll(fb::replaceAll(mascarado, "<tbnfd>", ""), "<numerort>45<", "<numerort>47<");
  const std::string deDois =
      fb::replaceAll(executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", doisRps}}), "\n", "");
  EXPECT_NE(deDois.find("<tbnfd><nfd><numeronfd>0</numeronfd>"), std::string::npos) << deDois;
  EXPECT_EQ(fb::engine::ContarOcorrencias("<nfd>", deDois), 1) << deDois;
  EXPECT_EQ(deDois.find("<numerort>47</numerort>"), std::string::npos) << deDois;
  // A log without the key's nfd: its last nfd, in a tbnfd.
  const std::string outro = fb::replaceAll(kLoteSil, "<numerort>45<", "<numerort>46<");
  const std::string doLog = executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", outro}});
  EXPECT_NE(doLog.find("<tbnfd>"), std::string::npos) << doLog;
  EXPECT_NE(doLog.find("<numerort>46</numerort>"), std::string::npos) << doLog;
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", "<vazio/>"}}); }),
            "Não foi possível encontrar o RPS no arquivo de log");

  struct Campo {
    TqbkCampoComum campo;
    std::string xml;
    const char* valor;
  };
  for (const Campo& k : std::vector<Campo>{{cacNumeroRps, kLoteSil, "45"},
                                           {cacSerieRps, kLoteSil, "7"},
                                           {cacTipoRps, kLoteSil, "<NULL>"},
                                           {cacCpfCnpjTomador, kLoteSil, "98765432000198"},
                                           {cacCpfCnpjTomador, nota, "98765432000198"},
                                           {cacNomeTomador, nota, "CLIENTE DE TESTE LTDA"},
                                           {cacNumeroNFSe, nota, "555"},
                                           {cacDataAutorizacao, nota, "14/03/2025"}}) {
    SCOPED_TRACE(k.campo);
    EXPECT_EQ(executar("RetornaCampoComum", {{"XML", k.xml}, {"CampoComum", std::to_string(k.campo)}, {"Indice", "1"}}),
              k.valor);
  }
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
}

// The credentials of the Extras, one row each; every SOAP command with its own long time-out and
// the component's untouched, failing runs too; the usual failures of the send; no secret left.
TEST_F(NFSeSILSim, TakesTheCredentialsOfTheExtrasAndKeepsThemSecret) {
  iniciar();
  struct Credencial {
    const char* extras;
    const char* usuario;
    std::string hash;
  };
  const std::vector<Credencial> credenciais = {
      {"Login=login1;Senha=abc", "login1", CalcularSHA1Base64("ABC")},
      {"Login=login1;CpfUsuario= 111 ;Senha=abc", "111", CalcularSHA1Base64("ABC")},
      {"CpfUsuario=111;Senha=aBc", "111", CalcularSHA1Base64("ABC")},
      {"CpfUsuario=111;Senha=çaBc", "111", CalcularSHA1Base64("çABC")},
      {"CpfUsuario=111;HashSenha=jaPronto=;Senha=outra", "111", "jaPronto="},
  };
  for (const auto& k : credenciais) {
    SCOPED_TRACE(k.extras);
    std::string usuario, hash;
    sil::ObterCredenciaisSIL(k.extras, usuario, hash);
    EXPECT_EQ(usuario, k.usuario);
    EXPECT_EQ(hash, k.hash);
  }

  // The registration of a note's letterhead line: item 3 when it is a whole number, else item 1.
  EXPECT_EQ(sil::ObterInscricaoTimbreSIL("Inscrição 1, Centro, 4546565"), "4546565");
  EXPECT_EQ(sil::ObterInscricaoTimbreSIL("045.465-65, Centro, Rua 7"), "4546565");

  const int timeOut = c.GetTimeOut();
  for (const char* alias : {"EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe", "ConsultarNota_ViaProxy", "CancelarNFSe"}) {
    auto* soap = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias));
    ASSERT_NE(soap, nullptr) << alias;
    EXPECT_EQ(soap->GetDados().TimeOut, std::optional<int>(sil::kTimeOutSIL)) << alias;
  }
  const std::vector<std::function<void()>> comandos = {
      [&] { proxy.Enviar(kLoteSil, kExtrasSil); },
      [&] { proxy.ConsultarLote(kProtocoloSimplificado, kExtrasSil + ";ProtocoloSimplificado=true"); },
      [&] { proxy.ConsultarNota("555", kExtrasSil); },
      [&] { proxy.CancelarNota("555", kExtrasSil); },
      [&] { proxy.Enviar(kLoteSil, ""); },
      [&] { proxy.ConsultarLote("x", kExtrasSil); },
  };
  for (const auto& f : comandos) {
    capturar(f);
    EXPECT_EQ(c.GetTimeOut(), timeOut);
  }

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(kLoteSil, kExtrasSil); }, o);
  EXPECT_EQ(c.GetTimeOut(), timeOut);
  SemSegredos({kSenhaSil, hashSil()}, {hashSil()});
}

// A lot generated from TX2 with the provider's mapping file: one nfd, valid by the published schema
// the component ships, every element it requires written (empty where the TX2 has nothing), sent
// with its pointer file. A TX2 of two RPS is refused before anything is generated.
TEST_F(NFSeSILSim, GeneratesTheNfdLotFromTx2AndSendsIt) {
  iniciar();
  const std::string lote = proxy.GerarXMLPorTX2((nfsebase::Pasta("SIL") / "tx2" / "um-rps.tx2").string(), "");
  auto esquema = fb::xml::SchemaCache::instance().get(home / "NFS/Esquemas/SIL/WSEntradaNfd.xsd");
  const auto erros = esquema->validate(fb::xml::Document::parse(lote));
  EXPECT_TRUE(erros.empty()) << (erros.empty() ? std::string() : erros.front().message) << "\n" << lote;
  for (const char* t : {"<numerort>45</numerort>", "<codatividade>0709</codatividade>", "<pesobruto/>",
                        "<razaotomador>CLIENTE DE TESTE &amp; FILHOS LTDA</razaotomador>"})
    EXPECT_NE(lote.find(t), std::string::npos) << t << "\n" << lote;
  EXPECT_EQ(fb::xml::Document::parse(lote).root().localName(), "tbnfd");
  proxy.Enviar(proxy.Assinar(lote, ""), kExtrasSil);
  EXPECT_EQ(ponteiros(), (std::vector<std::string>{"4546565_45.txt"}));
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2((nfsebase::Pasta("SIL") / "tx2" / "dois-rps.tx2").string(), ""); }),
            sil::kMensagemLoteSIL);
}

// The canned replies through the provider's conversion profile (and SIL 2.0's lot answers through
// the common one): one golden text.
TEST_F(NFSeSILSim, TheCannedRepliesThroughTheProvidersProfile) {
  iniciar();
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIL");
  auto retorno = [](const std::string& nome) {
    // As the stand-in answers: the message escaped in the result element of a SOAP envelope.
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><r:nfdEntradaResponse "
           "xmlns:r=\"http://webservices.sil.com/\"><r:nfdEntradaResult>" +
           TqbkCustomNFSe::EscaparXml(fb::readFile(nfsebase::Pasta("SIL") / "retornos" / nome)) +
           "</r:nfdEntradaResult></r:nfdEntradaResponse></soap:Body></soap:Envelope>";
  };
  std::string resultado;
  auto linha = [&](const std::string& nome, const IqbkRetCustom& r, const std::string& resto) {
    resultado += nome + ": Status=" + std::to_string(r.Status()) + " Motivo=" + r.Motivo() + resto + "\n";
  };
  for (const char* nome : {"recibo.xml", "recibo-sem-codrecibo.xml", "nao-localizada.xml"}) {
    const auto r = t.ConverterEnvio(retorno(nome));
    linha(std::string("envio ") + nome, *r, " Protocolo=" + r->Protocolo());
  }
  for (const char* nome : {"nfdok.xml", "nao-localizada.xml"}) {
    const auto r = t.ConverterConsultaLote(retorno(nome));
    std::string notas = " Notas=" + std::to_string(r->Notas()->Count());
    for (int i = 0; i < r->Notas()->Count(); ++i) {
      const auto n = r->Notas()->Item(i);
      notas += " [" + n->NumeroNFSe() + " RPS " + n->NumeroRPS() + " " + n->CodigoVerificacao() + " chave " +
               n->ChaveCancelamento() + "]";
    }
    linha(std::string("lote ") + nome, *r, notas);
  }
  for (const char* nome : {"cancelada.xml", "cancelamento-erro.xml"}) {
    const auto r = t.ConverterCancelamento(retorno(nome));
    linha(std::string("cancelamento ") + nome, *r, "");
  }
  golden("respostas/conversoes.txt", resultado);
}

// ---- SIL20 -----------------------------------------------------------------------------------------

class NFSeSIL20Sim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(TAmbienteKind ambiente = akProducao) {
    iniciarProvedor({"SIL20", "ABRASF22"}, "TESTESIL20");
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) { return executarComando(c, alias, parametros); }

  static std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }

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

  // Each signature verified with only the element it references registered as holding Ids: the
  // RPS and the lot both carry the Id "1".
  std::string verificarAssinaturas(const std::string& xml) {
    const fs::path arquivo = home / "assinado.xml";
    fb::writeFileAtomic(arquivo, xml);
    std::string falhas;
    int k = 0;
    for (const char* elemento : {"InfDeclaracaoPrestacaoServico", "LoteRps"}) {
      ++k;
      auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem",
                                               testpki::sharedPki().caCert().string(), "--id-attr:Id", elemento,
                                               "--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(k) + "]",
                                               arquivo.string()});
      if (rc != 0) falhas += std::string(elemento) + ": " + saida;
    }
    return falhas;
  }

  // One RPS generated from TX2, its lot left without an Id, and signed.
  std::string loteAssinado() {
    const std::string gerado = fb::replaceAll(proxy.GerarXMLPorTX2(tx2("um-rps"), ""), " Id=\"lote1\"", "");
    const std::string assinado = proxy.Assinar(gerado, "");
    EXPECT_EQ(verificarAssinaturas(assinado), "");
    return assinado;
  }
};

TEST_F(NFSeSIL20Sim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  iniciar();
  EXPECT_EQ(fb::join(apelidosListados("SIL20"), ","), c.ObterColecao()->GetItems().ObterApelidos());

  const std::string loteDois = proxy.GerarXMLPorTX2(tx2("um-rps"), "");
  const std::string rps = loteDois.substr(loteDois.find("<Rps>"), loteDois.find("</ListaRps>") - loteDois.find("<Rps>"));
  const std::string doisRps = fb::replaceAll(loteDois, "</ListaRps>", rps + "</ListaRps>");
  const std::string tx2Texto = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    TAmbienteKind ambiente;
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::string homologacao = sil20::MensagemHomologacaoSIL20();
  const std::vector<Recusa> recusas = {
      {akHomologacao, "Enviar_ViaProxy", [&] { proxy.Enviar(loteDois, ""); }, homologacao},
      {akHomologacao, "EnviarLoteRPS", [&] { executar("EnviarLoteRPS", {{"XML", loteDois}}); }, homologacao},
      {akHomologacao, "ConsultarLote_ViaProxy", [&] { proxy.ConsultarLote("123_3", ""); }, homologacao},
      {akHomologacao, "ConsultarNFSePorRPS_ViaProxy", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, homologacao},
      {akProducao, "envio síncrono", [&] { proxy.EnviarSincrono(loteDois, ""); }, sil20::kMensagemSincrono},
      {akProducao, "consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, sil20::kMensagemNaoSuportada},
      {akProducao, "cancelamento", [&] { proxy.CancelarNota("1_2", ""); }, sil20::kMensagemNaoSuportada},
      {akProducao, "notas tomadas",
       [&] { proxy.ConsultarNotasTomadas("TESTESIL20", "", "", "", "", "2025-01-01", "2025-01-31", "1", ""); },
       sil20::kMensagemNaoSuportada},
      {akProducao, "situação do lote", [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); },
       sil20::kMensagemNaoSuportada},
      {akProducao, "TX2 de dois RPS", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "TX2 de dois RPS como texto", [&] { proxy.GerarXMLPorTX2(tx2Texto, ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "assinatura de dois RPS", [&] { proxy.Assinar(doisRps, ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "envio de dois RPS", [&] { proxy.Enviar(doisRps, ""); }, sil20::kMensagemLoteSIL20},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    c.SetAmbiente(r.ambiente);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_EQ(homologacao,
            "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
            "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
  EXPECT_EQ(sil20::TqbkUtilsSIL20::Dividir("a_b__c", "_"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
  // Every RPS Id generated is "1": why a lot of two is refused.
  sil20::TqbkQuoinSIL20 assinador;
  const std::string ids = assinador.AssinarRpsComplementar(&c, doisRps);
  EXPECT_EQ(fb::replaceAll(ids, "<InfDeclaracaoPrestacaoServico Id=\"1\"", "").size() +
                2 * std::string("<InfDeclaracaoPrestacaoServico Id=\"1\"").size(),
            ids.size())
      << ids;
}

// One RPS issued end to end: both signatures on the Id "1", the messages valid by the 2.02
// schema, the protocol carrying the RPS number, the lot query sending the service's protocol
// and answering the note of that RPS, the RPS query, the note printed with its RPS.
TEST_F(NFSeSIL20Sim, IssuesOneRpsAndFindsItsNoteByTheProtocolsRpsNumber) {
  iniciar();
  const std::string assinado = loteAssinado();
  EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico Id=\"1\""), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<LoteRps versao=\"2.02\" Id=\"1\">"), std::string::npos) << assinado;

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  const std::string servico = tag(requisicoes().back().resposta, "Protocolo");
  ASSERT_FALSE(servico.empty()) << requisicoes().back().resposta;
  EXPECT_EQ(protocolo, servico + "_3");
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});

  const std::string lote = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  EXPECT_EQ(tag(mensagemRecebida(), "Protocolo"), servico);
  valores["PROTOCOLO"] = servico;
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);
  EXPECT_NE(lote.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos) << lote;
  EXPECT_NE(lote.find("<SituacaoLoteRps>4</SituacaoLoteRps>"), std::string::npos) << lote;

  const std::string porRps = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_FALSE(tag(porRps, "Numero").empty()) << porRps;

  // The note of the lot printed with its RPS, found through the pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string reg = executar("GerarRegisterXml", {{"XML", lote}, {"RpsLogEnvio", ""}});
  EXPECT_NE(reg.find("<InfDeclaracaoPrestacaoServico"), std::string::npos) << reg;
}

// The lot query's reply reduced to the note of the protocol's RPS, by a canned reply of three
// notes: a number compared in code, never put into an XPath.
TEST_F(NFSeSIL20Sim, TheLotQueryAnswersTheNoteOfTheProtocolsRpsOrAnErrorList) {
  iniciar();
  cenario("[padrao]\nmensagem=SIL20/lote-tres-notas.xml\n");
  struct Linha {
    const char* protocolo;
    const char* tipo;
    const char* situacao;
    const char* nota;  // the NFS-e number answered, or none
  };
  const std::vector<Linha> linhas = {
      {"123_45", "LoteNotas", "4", "9045"},
      {"123_46", "LoteNotas", "4", "9046"},
      {"123", "ListaErros", "3", nullptr},
      {"123_99", "ListaErros", "3", nullptr},
      {"123_45\" or \"1\"=\"1", "ListaErros", "3", nullptr},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.protocolo);
    const std::string r = proxy.ConsultarLote(l.protocolo, "Cabecalho=true");
    EXPECT_EQ(tag(mensagemRecebida(), "Protocolo"), "123");
    EXPECT_NE(r.find(std::string("<TipoRetorno>") + l.tipo + "</TipoRetorno><SituacaoLote>" + l.situacao), std::string::npos)
        << r;
    if (l.nota) {
      EXPECT_NE(r.find(std::string("<Numero>") + l.nota + "</Numero>"), std::string::npos) << r;
      for (const char* outra : {"9045", "9046", "9047"})
        if (std::string(outra) != l.nota) {
          EXPECT_EQ(r.find(outra), std::string::npos) << r;
        }
    } else {
      EXPECT_NE(r.find(std::string("<Codigo>") + sil20::kCodigoLoteInexistente + "</Codigo>"), std::string::npos) << r;
      EXPECT_NE(r.find("Número de lote inexistente na base de dados"), std::string::npos) << r;
    }
  }
  // Without the header, the reply as the service's lot answer of this provider.
  const std::string semCabecalho = proxy.ConsultarLote("123_47", "");
  EXPECT_EQ(semCabecalho.rfind("<ConsultarLoteRpsResposta><SituacaoLoteRps>4</SituacaoLoteRps><ListaNfse><CompNfse", 0), 0u)
      << semCabecalho;
  // Both answers read by the common conversion profile: the note, or the error.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIL20");
  for (const auto& [protocolo, status, notas] : std::vector<std::tuple<std::string, int, int>>{{"123_45", 0, 1}, {"123_99", 2, 0}}) {
    SCOPED_TRACE(protocolo);
    const auto r = t.ConverterConsultaLote(proxy.ConsultarLote(protocolo, ""));
    EXPECT_EQ(r->Status(), status) << r->Motivo();
    EXPECT_EQ(r->Notas()->Count(), notas);
  }
  // A request that cannot be built (a city's template with a place too many) is a parameter
  // error, and nothing goes out.
  const auto enviadas = requisicoes().size();
  nfsetest::gravar(home / "NFS/Templates/TESTESIL20/ConsultarLoteRps.xml", "<a>%s%s%s%s</a>");
  EXPECT_THROW(proxy.ConsultarLote("123_45", ""), EqbkNFSeCheckParams);
  EXPECT_EQ(requisicoes().size(), enviadas);
  fs::remove(home / "NFS/Templates/TESTESIL20/ConsultarLoteRps.xml");
  // A SOAP fault is answered as it came.
  cenario("[padrao]\nfalha=soap\n");
  EXPECT_NE(proxy.ConsultarLote("123_45", "").find("</faultstring>"), std::string::npos);
}

// The protocol of a canned reply carries the RPS number; the usual failures of the send; a
// failure to write the pointer files after an accepted lot is recorded and the protocol still
// answered.
TEST_F(NFSeSIL20Sim, TheSendAnswersTheProtocolWithTheRpsNumberThroughTheUsualFailures) {
  iniciar();
  const std::string assinado = loteAssinado();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // A SOAP fault is "-1;" and its reply log, as the base's send answers it.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);

  cenario("[padrao]\nmensagem=SIL20/protocolo.xml\n");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "123_3");
  const std::string log = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_NE(log.find("<Protocolo>123_3</Protocolo>"), std::string::npos) << log;
  EXPECT_EQ(log.find("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), std::string::npos) << log;
  EXPECT_EQ(log.find("&lt;"), std::string::npos) << log;

  // The pointer folder cannot be made: the lot was accepted, so the protocol is answered and the
  // failure goes to the exception log.
  fs::remove_all(home / "Ponteiros");
  fb::writeFileAtomic(home / "Ponteiros", "um arquivo no lugar da pasta");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "123_3");
  EXPECT_NE(fb::readFile(home / "LogErro" / "nfse_exception.log").find("não pode ser criado"), std::string::npos);
}

}  // namespace
