// The "SIAPPA" collection against the stand-in (tests/nfse/provedores/SIAPPA/): its aliases and the
// operations it refuses before anything is sent; the issue with its login filled in and its
// execution option by environment, its result and pointer files; the query by RPS with its
// detailed description made well-formed; the cancellation's request and summary; the print link
// and register; the usual failures and no password left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSIAPPACollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nb = nfsebase;

namespace {

// One name serves twice: as the collection given to `iniciarProvedor` and as the folder the
// fixtures are read from.
const char* const kPasta = "SIAPPA";
// Holds the three characters that XML text must escape. Put in raw they would break the message,
// and escaped twice they would reach the city as a different password.
const std::string kSenha = "Pw&<9>";
// The same password as it stands inside XML text. The secret checks take both spellings, since a
// file may hold either.
const std::string kSenhaXml = "Pw&amp;&lt;9&gt;";
// Extras are "name=value" pairs split by ";". The raw password fits because it has no ";", while
// its XML form has one after each entity. This must stay below `kSenha`, as globals in a file are
// initialised in order of declaration.
const std::string kLogin = "InscricaoSequencial=555;Senha=" + kSenha;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// Matches by local name, so namespace prefixes don't matter, and returns decoded text: "&amp;" in
// the XML reads as "&". The outcome of the read is dropped, so the returned text alone does not
// tell a failed read from an empty element. The name goes between double quotes in the XPath and
// must not contain one.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nb::Pasta(kPasta)); }

class NFSeSIAPPA : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the collections are registered only the first time in the
    // process.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTESIAPPASP");
    // Tests start in homologation, where the execution option is "T"; those that need "D" switch
    // to production themselves and switch back before the usual failures.
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // Sets the parameters on the command item and then runs it by alias, so both calls must reach
  // the same item. It hides the base fixture's function of the same name for the tests below.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, v] : parametros) cmd->Parametros().SetValue(nome, v);
    return c.ExecutarComando(alias);
  }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=SIAPPA/" + arquivo + "\n");
  }
  // Trimmed so that the operation's element is at position 0, which the signing check relies on.
  // Its password and registration fields hold "?", the mark the send replaces with the login.
  static std::string mensagem() { return fb::trim(nb::Fixture(kPasta, "mensagens/emissao.xml")); }
};

TEST_F(NFSeSIAPPA, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // Each case lacks just one thing, so the message shows which check refused it. The cancellation
  // without login uses a key of five parts, "123_1_2_03_2025", while the one with a full login
  // uses "123_1_2_03", which has four.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(mensagem(), kLogin); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", kLogin); }, "Essa operação não é suportada para esta cidade."},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", kLogin); }, "Essa operação não é suportada para esta cidade."},
      {"envio sem senha", [&] { proxy.EnviarSincrono(mensagem(), "InscricaoSequencial=555"); }, siappa::kMensagemLogin},
      {"envio sem inscrição", [&] { proxy.EnviarSincrono(mensagem(), "Senha=x"); }, siappa::kMensagemLogin},
      {"consulta sem login", [&] { proxy.ConsultarNFSePorRPS("41", "7", "1", "CodigoPreNota=1;EnvioEmail=N"); },
       siappa::kMensagemLogin},
      {"consulta sem pré-nota", [&] { proxy.ConsultarNFSePorRPS("41", "7", "1", kLogin + ";EnvioEmail=N"); },
       "Parâmetro Extra \"CodigoPreNota\" não possui valor"},
      {"cancelamento sem login", [&] { proxy.CancelarNota("123_1_2_03_2025", "BlocoPreNota=7"); },
       siappa::kMensagemLogin},
      {"chave de quatro partes", [&] { proxy.CancelarNota("123_1_2_03", kLogin); },
       "Erro ao obter valor da chave do Cancelamento de NFSe"},
      {"registro do retorno do envio",
       [&] {
         // The register is asked for in NFS-e mode with the reply of the issue, which is
         // well-formed but is not the query reply this print needs.
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         executar("GerarRegisterXml", {{"XML", nb::Fixture(kPasta, "retornos/emitida.xml")}, {"RpsLogEnvio", ""}});
       },
       "Não é possível imprimir uma NFSe utilizando o xml de retorno do envio, utilize o xml da consulta de NFSe por "
       "RPS"},
      {"link ausente", [&] { executar("ObterLinkImpressaoNfse", {{"XML", nb::Fixture(kPasta, "retornos/emitida.xml")}}); },
       "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    // `capturar` gives an empty text when nothing is raised, so an operation that went through
    // would fail here too, as no expected message is empty.
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeSIAPPA, TheIssueFillsTheLoginAndAnswersByItsReturnCode) {
  // One name serves as the key of the simulated reply and as the root the request must have.
  const std::string raiz = "ws_gera_nfse_x_pnfse.Execute";
  responder(raiz, "emitida.xml");
  const std::string assinada = proxy.Assinar(mensagem(), kLogin);
  EXPECT_EQ(assinada.find("Signature"), std::string::npos) << "nothing is signed: " << assinada;
  EXPECT_EQ(assinada.find("<ws_gera_nfse_x_pnfse.Execute>"), 0u) << assinada;
  // The unsigned message is sent here, not the result of `Assinar`, since signing adds no
  // signature for this provider.
  const std::string resposta = proxy.EnviarSincrono(mensagem(), kLogin + ";Cabecalho=true");
  EXPECT_NE(resposta.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << resposta;
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, raiz);
  // The value read back is decoded, so equality with the raw password shows that it was escaped
  // exactly once on the way in.
  EXPECT_EQ(valor(r.corpo, "ws_001_in_pnfse_senha"), kSenha) << "the password reaches the city intact";
  EXPECT_EQ(valor(r.corpo, "ws_001_in_prest_insc_seq"), "555");
  EXPECT_EQ(valor(r.corpo, "ws_001_in_opcao_execucao"), "T");
  EXPECT_EQ(valor(r.corpo, "ws_001_in_serv_desc"), "Servico de manutencao") << "accents removed";
  golden("requisicoes/emissao-homologacao.xml", r.corpo);
  // The pointer file is named from the company's CNPJ, block 7 and sequence 41, the last two being
  // values of the message itself. One note gives one file.
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{fb::engine::ChavePonteiro(siappa::PartesChaveSiappa(testpki::kCnpjEmpresa, "7", "41")) +
                                   ".txt"}));

  c.SetAmbiente(akProducao);
  // Both patterns include the "<" of the closing tag, so they match only a field whose whole value
  // is "?". With "outra" and 999 in place, the login passed to the send must not overwrite them.
  const std::string jaPreenchida = fb::replaceAll(
      fb::replaceAll(mensagem(), "<ws_001_in_pnfse_senha>?<", "<ws_001_in_pnfse_senha>outra<"),
      "<ws_001_in_prest_insc_seq>?<", "<ws_001_in_prest_insc_seq>999<");
  proxy.EnviarSincrono(jaPreenchida, kLogin);
  const authsim::NfseRequisicao p = requisicoes().back();
  EXPECT_EQ(valor(p.corpo, "ws_001_in_opcao_execucao"), "D");
  EXPECT_EQ(valor(p.corpo, "ws_001_in_pnfse_senha"), "outra") << "a message holding values is left alone";
  EXPECT_EQ(valor(p.corpo, "ws_001_in_prest_insc_seq"), "999");
  golden("requisicoes/emissao-producao.xml", p.corpo);

  c.SetAmbiente(akHomologacao);
  // The accepted sends above left a pointer file, which would make the check that a refused issue
  // writes none fail.
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  responder(raiz, "recusada.xml");
  const std::string recusada = proxy.EnviarSincrono(mensagem(), kLogin);
  // A refusal is returned as "-1;" followed by the path of the response log, not as an exception.
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty()) << "no note, no pointer file";

  // A key the key check refuses writes no file, and the accepted issue is not raised.
  responder(raiz, "emitida.xml");
  // The sequence 41 becomes "../4", which would bring path characters into the name of the pointer
  // file.
  const std::string chaveRuim = fb::replaceAll(mensagem(), "<ws_001_in_pnfse_det_seq>41<", "<ws_001_in_pnfse_det_seq>../4<");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(chaveRuim, kLogin); }), "");
  EXPECT_TRUE(arquivosPonteiro().empty());

  // Clears the fixed reply before the usual failures set their own scenarios. The alias given is
  // "EnviarLoteRPS" although the call is the synchronous send.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(mensagem(), kLogin); }, o);
  // Comes last so that it covers what the accepted, refused and failed sends have all left behind.
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

// The TX2 through the provider's mapping files: the robot's generation, the synchronous one and the
// collection's own give one message, the service's operation, valid by the provider's schema; its
// "?" login is filled by the send.
TEST_F(NFSeSIAPPA, TheTx2GivesTheIssueOperationValidByItsSchemaAndTheSendFillsTheLogin) {
  const std::string tx2 = (nb::Pasta(kPasta) / "tx2" / "uma-pre-nota.tx2").string();
  const std::string gerada = proxy.GerarXMLPorTX2(tx2, "");
  // The generation without extras is the reference. The others must equal it character for
  // character, so the checks below on `gerada` hold for all three.
  for (const auto& [caso, xml] :
       std::vector<std::pair<const char*, std::string>>{
           {"EnvioSincrono=true", proxy.GerarXMLPorTX2(tx2, "EnvioSincrono=true")},
           {"GerarXMLPorTX2", executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2}, {"Extras", ""}})}}) {
    SCOPED_TRACE(caso);
    EXPECT_EQ(xml, gerada);
  }
  const fb::xml::Document doc = fb::xml::Document::parse(gerada);
  EXPECT_EQ(doc.root().localName(), "ws_gera_nfse_x_pnfse.Execute") << gerada;
  auto esquema = fb::xml::SchemaCache::instance().get(home / "NFS/Esquemas/SIAPPA/siappa_gera_nfse.xsd");
  const auto erros = esquema->validate(doc);
  EXPECT_TRUE(erros.empty()) << (erros.empty() ? std::string() : erros.front().message) << "\n" << gerada;
  // The company name is compared decoded, with a plain "&". The login fields still hold "?",
  // because generation is given no login.
  for (const auto& [campo, esperado] : std::vector<std::pair<const char*, const char*>>{
           {"ws_001_in_pnfse_senha", "?"},
           {"ws_001_in_prest_insc_seq", "?"},
           {"ws_001_in_pnfse_bloco_seq", "7"},
           {"ws_001_in_pnfse_det_seq", "41"},
           {"ws_001_in_tom_razao_social", "CLIENTE & FILHOS LTDA"},
           {"ws_001_in_opcao_execucao", "T"}})
    EXPECT_EQ(valor(gerada, campo), esperado) << campo;
  // The element is rebuilt from decoded text, so this finds it only while the description needs no
  // escaping. With an "&" in it nothing would be removed, and the schema check below would fail by
  // finding the message valid.
  const std::string semDescricao = fb::replaceAll(
      gerada, "<ws_001_in_serv_desc>" + valor(gerada, "ws_001_in_serv_desc") + "</ws_001_in_serv_desc>", "");
  EXPECT_FALSE(esquema->validate(fb::xml::Document::parse(semDescricao)).empty()) << "the description is required";

  responder("ws_gera_nfse_x_pnfse.Execute", "emitida.xml");
  // Goes through signing first, as a user would, to show that the "?" marks survive that step and
  // are filled by the send.
  proxy.EnviarSincrono(proxy.Assinar(gerada, kLogin), kLogin);
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "ws_gera_nfse_x_pnfse.Execute");
  EXPECT_EQ(valor(r.corpo, "ws_001_in_pnfse_senha"), kSenha);
  EXPECT_EQ(valor(r.corpo, "ws_001_in_prest_insc_seq"), "555");
  // Block 7 and sequence 41 now come from the TX2, and they give the same file name as the
  // ready-made message does.
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{fb::engine::ChavePonteiro(siappa::PartesChaveSiappa(testpki::kCnpjEmpresa, "7", "41")) +
                                   ".txt"}));
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeSIAPPA, TheQueryByRpsComesBackWellFormedWhateverItsDescriptionHolds) {
  // The query needs more than the login: without `CodigoPreNota` it is refused before sending.
  const std::string extras = kLogin + ";CodigoPreNota=88;EnvioEmail=N";
  responder("ws_cons_nfse_x_pnfse.Execute", "consulta-bruta.xml");
  const std::string bruta = proxy.ConsultarNFSePorRPS("41", "7", "1", extras);
  // Stops here when the repair fails, since the reads below need a body that parses.
  ASSERT_TRUE(fb::xml::Document::isWellFormed(ExtrairCorpoSoap(bruta))) << bruta;
  EXPECT_EQ(valor(ExtrairCorpoSoap(bruta), "ws_003_out_nfse_desc_detalhada"), "Pe&cas <2> & R$ 5 > 3");
  EXPECT_EQ(valor(ExtrairCorpoSoap(bruta), "ws_003_out_obs"), "Pe&cas <2> & R$ 5 > 3") << "the same text elsewhere stays";
  // Looks at the raw text, because a decoded read would not show how the neighbouring field is
  // written. It must still be escaped once, untouched by the repair of the description.
  EXPECT_NE(bruta.find("<ws_003_out_obs>Pe&amp;cas &lt;2&gt; &amp; R$ 5 &gt; 3</ws_003_out_obs>"), std::string::npos);
  const std::string link = "<Sdt_ws_003_out_cons_nfse_x_pnfse><ws_003_out_nfse_url_emissao>https://nfse.siappa.example/"
                           "imprimir?n=123&amp;c=AB12CD</ws_003_out_nfse_url_emissao></Sdt_ws_003_out_cons_nfse_x_pnfse>";
  // The link must be found both as plain elements and inside a CDATA section, and in both cases
  // "&amp;" comes out as "&".
  for (const std::string& xml : {link, "<r><![CDATA[" + link + "]]></r>"})
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", xml}}), "https://nfse.siappa.example/imprimir?n=123&c=AB12CD");
  const authsim::NfseRequisicao r = requisicoes().back();
  golden("requisicoes/consulta-rps.xml", r.corpo);
  // The name of the request log carries the sequence and then the block, the "41" and "7" passed
  // to the query.
  EXPECT_NE(c.GetUltimoLogEnvio().find("41-7"), std::string::npos) << c.GetUltimoLogEnvio();

  // This reply already has its description escaped. Escaping it again would turn "Pe&amp;cas" into
  // "Pe&amp;amp;cas", and the value read would be "Pe&amp;cas".
  responder("ws_cons_nfse_x_pnfse.Execute", "consulta-escapada.xml");
  const std::string escapada = proxy.ConsultarNFSePorRPS("41", "7", "1", extras);
  EXPECT_EQ(valor(ExtrairCorpoSoap(escapada), "ws_003_out_nfse_desc_detalhada"), "Pe&cas <2>") << "escaped once only";

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // Built from the body of the first, repaired reply, so that the hard description also goes
  // through the register and the datasets.
  const std::string registro = executar("GerarRegisterXml", {{"XML", ExtrairCorpoSoap(bruta)}, {"RpsLogEnvio", ""}});
  EXPECT_EQ(valor(registro, "ws_003_out_nfse_numero"), "123") << registro;
  // The provider's print sections read that register, through either mapping file.
  for (const char* mapa : {"Mapping.txt", "MappingEnvioSincrono.txt"}) {
    SCOPED_TRACE(mapa);
    TqbkMappingDatasets m;
    m.SetMappingFileName((home / "NFS/Esquemas/SIAPPA" / mapa).string());
    // The mapping file must be set before this call, which builds the dataset from it; the
    // register is loaded only after the dataset exists.
    m.GenerateDataSets("DadosNFSe");
    m.LoadFromXml(registro);
    fb::engine::TQbkXSDClientDataSet* d = m.FindDataSet("DadosNFSe");
    ASSERT_NE(d, nullptr);
    // Moves to the first record, so that the fields read below do not depend on where loading left
    // the cursor.
    d->First();
    EXPECT_EQ(d->FieldByName("NumeroNfse")->AsString(), "123");
    EXPECT_EQ(d->FieldByName("DiscriminacaoServico")->AsString(), "Pe&cas <2> & R$ 5 > 3");
  }

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("41", "7", "1", extras); }, o);
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeSIAPPA, TheCancellationSendsItsThirteenValuesAndSummarisesTheReturnCode) {
  responder("ws_canc_nfse_x_pnfse.Execute", "cancelada.xml");
  const std::string extras = kLogin + ";BlocoPreNota=7;SequenciaPreNota=41;CodigoPreNota=88;Cabecalho=true";
  // The same cancellation runs in both environments and only the execution option should differ.
  // The stored request is compared in homologation alone, as its "T" would not match production's
  // "D".
  for (const TAmbienteKind ambiente : {akHomologacao, akProducao}) {
    c.SetAmbiente(ambiente);
    const std::string resposta = proxy.CancelarNota("123_1401_9_03_2025", extras);
    EXPECT_NE(resposta.find("<Cancelada>true</Cancelada>"), std::string::npos) << resposta;
    const authsim::NfseRequisicao r = requisicoes().back();
    // No extra supplies the reason: "10" is the value the collection puts in.
    EXPECT_EQ(valor(r.corpo, "ws_002_in_motivo_canc"), "10");
    EXPECT_EQ(valor(r.corpo, "ws_002_in_opcao_execucao"), ambiente == akProducao ? "D" : "T");
    if (ambiente == akHomologacao) golden("requisicoes/cancelamento.xml", r.corpo);
  }

  // The loop ends in production, so homologation is restored before the usual failures run.
  c.SetAmbiente(akHomologacao);
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("123_1401_9_03_2025", extras); }, o);
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeSIAPPA, AConvertedQueryReplyGivesTheFivePartCancellationKey) {
  // The converter is pointed at the NFS folder, so the list of cities is copied there. Without
  // `overwrite_existing` the copy would fail if a file were already in place.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // The converter is a separate object that takes nothing from the fixture's component, so the
  // scripts, the list of cities and the city are given to it here.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIAPPASP");
  const auto nota = t.ConverterConsultaNota(nb::Fixture(kPasta, "retornos/consulta-nota.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "123");
  EXPECT_EQ(nota->CodigoVerificacao(), "AB12CD");
  // This is the very key the cancellation test sends, so a converted reply can feed a cancellation
  // directly. Its first part, 123, is the note's number, and a key of only four parts would be
  // refused.
  EXPECT_EQ(nota->ChaveCancelamento(), "123_1401_9_03_2025");
}

}  // namespace
