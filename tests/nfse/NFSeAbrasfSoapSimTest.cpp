// The ABRASF 1.x SOAP commands of a test collection, with the set's installed templates, against
// the stand-in's 1.00 services over HTTPS with the test CA's client certificate: a signed lot sent
// and its pointer files, the replies that write none, a lot accepted whose keys cannot be read,
// the four queries and the signed cancellation. Every request the stand-in received is the
// templates filled, byte for byte, and valid against the official schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

namespace {

using Valores = std::vector<std::string>;

TqbkLinhasColecao linhas() {
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAbrasf>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAbrasf>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsAbrasf>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeAbrasf>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAbrasf>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAbrasf>()},
  };
}

class Componente : public TqbkNFSe {};

class NFSeAbrasfSoapSim : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteAbrasfSim", ColecaoPorLinhas(&linhas));
    });
    home = tmp / "home";
    // The stand-in's cities and one more of the 1.00 layout that skips the schema check.
    const fs::path dados = tmp / "nfse-dados";
    fs::copy(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse", dados, fs::copy_options::recursive);
    fb::writeFileAtomic(dados / "cidades.ini", fb::readFile(dados / "cidades.ini") +
                                                   "\n[SIMABRASFSEMESQUEMA]\nSimIBGE=9999931\nSimUF=SP\nSimVersao=1.00\n"
                                                   "SimEsquema=0\nSimSoapURI=http://www.abrasf.org.br/\n"
                                                   "CollectionName=ABRASF\n");
    authsim::SimOptions o;
    o.logBodies = true;
    o.nfseDataDir = dados;
    sim = nfsetest::IniciarSimulador(tmp / "sim", home, o);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((home / "LogErro").string());

    InstalarArquivosNFSe(home, "");
    fs::copy(home / "NFS/Templates/ABRASF", home / "NFS/Templates/TesteAbrasfSim");
    const fb::IniFile doSimulador(sim->serversDir() / "nfseServidoresHom.ini");
    std::string servidores;
    for (const auto& [cidade, daCidade] : {std::pair<std::string, std::string>{"TESTEABRASFSIM", "SIMABRASFSP"},
                                           {"TESTESEMESQUEMA", "SIMABRASFSEMESQUEMA"},
                                           {"FORTALEZA", "SIMABRASFSP"},
                                           {"TESTESEMID", "SIMABRASFSP"}}) {
      servidores += "[" + cidade + "]\n";
      for (const auto& [k, v] : doSimulador.sectionValues(daCidade)) servidores += k + "=" + v + "\n";
    }
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "nfseLocais.ini",
                     "[LOCAIS]\nTESTEABRASFSIM=9999901\nTESTESEMESQUEMA=9999931\nFORTALEZA=2304400\nTESTESEMID=9999941\n"
                     "[TESTEABRASFSIM]\nCollectionName=TesteAbrasfSim\n[TESTESEMESQUEMA]\nCollectionName=TesteAbrasfSim\n"
                     "[FORTALEZA]\nCollectionName=TesteAbrasfSim\n"
                     "[TESTESEMID]\nCollectionName=TesteAbrasfSim\nUsarIdCancelamento=0\nGerarAssinaturaXml=0\n");
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");

    c.SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c.SetDiretorioLog((home / "Log").string());
    c.SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEABRASFSIM");
    c.SetCNPJ(testpki::kCnpjEmpresa);
    c.SetInscricaoMunicipal(nr::kIm);
  }
  void TearDown() override {
    sim->stop();
    TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }

  // An installed template of the set without its line breaks, filled.
  std::string preencher(const std::string& nome, const Valores& valores) {
    const std::string t = TqbkCustomNFSe::RemoverQuebrasDeLinha(fb::readFile(home / "NFS/Templates/ABRASF" / nome));
    return TqbkCustomNFSe::PreencherTemplateArgs(t, nome, valores);
  }
  std::string envelope(const std::string& mensagem) { return preencher("envelope_soap.xml", {mensagem}); }

  // A lot of the RPS given, built and signed with the set's templates, as "RecepcionarLoteRps.xml"
  // carries it. `quantidade` < 0: the real count.
  std::string lote(const std::string& numero, const std::vector<long long>& numeros, int quantidade = -1,
                   const std::string& semElemento = "", const std::string& discriminacao = "SERVICO DE TESTE") {
    std::string lista = "<ListaRps xmlns=\"" + nr::NS1 + "\">";
    for (long long n : numeros) {
      nr::Rps r;
      r.prestador = testpki::kCnpjEmpresa;
      r.numero = n;
      r.discriminacao = discriminacao;
      lista += nr::rps1(r);
    }
    lista += "</ListaRps>";
    if (!semElemento.empty()) lista = fb::replaceAll(lista, semElemento, "");
    const std::string preparada = c.AssinarListaRps(lista);
    const std::string assinatura = TqbkCustomNFSe::RemoverQuebrasDeLinha(
        TqbkCustomNFSe::PreencherTemplate(c.GetSignatureInfo(), "signature_info.xml", "Ass_L1", "#L1"));
    std::string l = preencher("EnviarLoteRpsEnvio.xml",
                              {"Id", numero, testpki::kCnpjEmpresa, nr::kIm,
                               std::to_string(quantidade < 0 ? static_cast<int>(numeros.size()) : quantidade), preparada,
                               assinatura});
    c.ValidarAssinaturaPorId(l, "Ass_L1");
    return preencher("RecepcionarLoteRps.xml", {l});
  }
  std::string enviar(const std::string& xml) {
    c.ObterComando("EnviarLoteRPS")->Parametros().SetValue("XML", xml);
    return c.ExecutarComando("EnviarLoteRPS");
  }
  std::string executar(const std::string& alias, const std::vector<std::pair<std::string, std::string>>& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  // The bodies the stand-in received, oldest first; the last one.
  std::vector<std::string> recebidos() {
    std::vector<fs::path> arquivos;
    for (const auto& e : fs::directory_iterator(tmp / "sim" / "log"))
      if (fb::endsWith(e.path().filename().string(), "-pedido.xml")) arquivos.push_back(e.path());
    std::sort(arquivos.begin(), arquivos.end());
    std::vector<std::string> r;
    for (const auto& a : arquivos) r.push_back(fb::readFile(a));
    return r;
  }
  std::string recebido() {
    auto r = recebidos();
    return r.empty() ? std::string() : r.back();
  }
  static std::string erroEsquema(const std::string& envelope) {
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/1.00/nfse.xsd");
    auto erros = esquema->validate(fb::xml::Document::parse(fb::engine::ExtrairCorpoSoap(envelope)));
    return erros.empty() ? std::string() : erros.front().message;
  }
  static std::string tag(const std::string& xml, const std::string& nome) {
    std::string v;
    fb::engine::LerValorXPath(fb::engine::ExtrairCData(xml), "//*[local-name()=\"" + nome + "\"]", v);
    return v;
  }
  std::vector<std::string> ponteiros() {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "Ponteiros", ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  std::string chave(long long numero) {
    return fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, std::to_string(numero), "A", "1") + ".txt";
  }

  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  Componente c;
};

}  // namespace

TEST_F(NFSeAbrasfSoapSim, ASignedLotIsSentAndEachRpsGetsItsPointerFile) {
  // A text holding escaped markup: the lot is still read whole for its keys and its log's name.
  const std::string xml = lote("1", {1, 2}, -1, "", "SERVICO &lt;A&gt; &amp; B");
  const std::string resposta = enviar(xml);

  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
  const std::string logEnvio = c.GetUltimoLogEnvio();
  ASSERT_TRUE(fs::exists(logEnvio));
  ASSERT_TRUE(fs::exists(c.GetUltimoLogResposta()));
  EXPECT_NE(logEnvio.find("_1_enviar_lote_rps_envio.xml"), std::string::npos) << "named by the lot number: " << logEnvio;
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find(tag(resposta, "Protocolo")), std::string::npos);

  const std::string pedido = recebido();
  EXPECT_EQ(pedido, envelope(xml)) << "the lot as given, in the set's envelope";
  EXPECT_EQ(pedido, fb::readFile(logEnvio));
  EXPECT_EQ(erroEsquema(pedido), "");

  EXPECT_EQ(ponteiros(), (std::vector<std::string>{chave(1), chave(2)}));
  EXPECT_EQ(fb::readFile(home / "Ponteiros" / chave(2)), logEnvio + "\r\n");
}

TEST_F(NFSeAbrasfSoapSim, OnlyAReplyWithAProtocolWritesPointerFiles) {
  struct Caso {
    std::string nome, cenario;
    int quantidade;  // < 0: the real count; else a wrong one, refused without a protocol
    bool ponteiros;
  };
  const std::vector<Caso> casos = {
      {"protocol 0", "protocolo=0\n", -1, false},
      {"empty protocol", "protocolo=\n", -1, false},
      {"no protocol", "", 5, false},
      {"&#xD; between the elements", "quebras=1\n", -1, true},
  };
  long long numero = 10;
  for (const auto& k : casos) {
    ApagarDiretorio((home / "Ponteiros").string());
    cenario("[cidade:SIMABRASFSP]\n" + k.cenario);
    ++numero;
    const std::string resposta = enviar(lote(std::to_string(numero), {numero}, k.quantidade));
    EXPECT_EQ(ponteiros(), k.ponteiros ? std::vector<std::string>{chave(numero)} : std::vector<std::string>{})
        << k.nome << ": " << resposta;
  }
}

TEST_F(NFSeAbrasfSoapSim, ALotAcceptedWhoseKeysCannotBeReadKeepsItsReply) {
  c.SetCidade("TESTESEMESQUEMA");
  const std::string resposta = enviar(lote("3", {31}, -1, "<Tipo>1</Tipo>"));

  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << "accepted: " << resposta;
  EXPECT_TRUE(ponteiros().empty());
  const std::string excecoes = fb::readFile(home / "LogErro" / "nfse_exception.log");
  EXPECT_NE(excecoes.find("EqbkNFSeXmlInvalidoServico : Erro ao gerar arquivos-ponteiros: não foi possível encontrar "
                          "valor chave \"Tipo\""),
            std::string::npos)
      << excecoes;
}

TEST_F(NFSeAbrasfSoapSim, TheQueriesAreTheTemplatesFilledAndAnswered) {
  const std::string protocolo = tag(enviar(lote("4", {41, 42})), "Protocolo");
  ASSERT_FALSE(protocolo.empty());
  const std::string cnpj = testpki::kCnpjEmpresa, im = nr::kIm;

  EXPECT_EQ(tag(executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}}), "Situacao"), "4");
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarSituacaoLoteRps.xml", {cnpj, im, protocolo})));
  EXPECT_EQ(erroEsquema(recebido()), "");

  const std::string doLote = fb::engine::ExtrairCData(executar("ConsultarLoteRPS", {{"Protocolo", protocolo}}));
  EXPECT_EQ(fb::engine::ContarOcorrencias("<CompNfse>", doLote), 2) << doLote;
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarLoteRPS.xml", {cnpj, im, protocolo})));
  EXPECT_EQ(erroEsquema(recebido()), "");

  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "42"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
  EXPECT_EQ(tag(porRps, "IdentificacaoRps"), "42A1") << porRps;
  EXPECT_EQ(recebido(), envelope(preencher("ConsultarNfsePorRps.xml", {"42", "A", "1", cnpj, im})));
  EXPECT_EQ(erroEsquema(recebido()), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_42-A-1_consultar_nfse_rps_envio.xml"), std::string::npos) << c.GetUltimoLogEnvio();

  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> parametros;
    Valores filtros;  // number, period, taker, intermediary
  };
  const std::string numeroNfse = tag(porRps, "Numero");
  const std::string tomador = preencher("Tomador.xml", {"98765432000198", ""});
  const std::vector<Caso> casos = {
      {"number", {{"NumeroNFSe", numeroNfse}}, {preencher("NumeroNfse.xml", {numeroNfse}), "", "", ""}},
      {"taker without IM",
       {{"TomadorCPFCNPJ", "98765432000198"}},
       {"", "", fb::replaceAll(tomador, "<InscricaoMunicipal></InscricaoMunicipal>", ""), ""}},
      {"initial date without a final one", {{"DataInicial", "2024-01-01"}}, {"", "", "", ""}},
  };
  for (const auto& k : casos) {
    TqbkCollectionItem* cmd = c.ObterComando("ConsultarNFSe");
    for (int i = 0; i < cmd->Parametros().Count(); ++i) cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    const std::string resposta = fb::engine::ExtrairCData(executar("ConsultarNFSe", k.parametros));
    EXPECT_NE(resposta.find("<CompNfse>"), std::string::npos) << k.nome << ": " << resposta;
    Valores v = {cnpj, im};
    v.insert(v.end(), k.filtros.begin(), k.filtros.end());
    EXPECT_EQ(recebido(), envelope(preencher("ConsultarNfse.xml", v))) << k.nome;
    EXPECT_EQ(erroEsquema(recebido()), "") << k.nome;
  }
}

TEST_F(NFSeAbrasfSoapSim, TheCancellationIsSignedAndVerifiedWithZeroForAnEmptyIbgeCode) {
  enviar(lote("5", {51}));
  const std::string numero =
      tag(executar("ConsultarNFSePorRPS", {{"NumeroRPS", "51"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}), "Numero");
  ASSERT_FALSE(numero.empty());

  const std::string resposta = fb::engine::ExtrairCData(
      executar("CancelarNFSe", {{"NumeroNFSe", numero}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", "1"}}));
  EXPECT_NE(resposta.find("<RetCancelamento>"), std::string::npos) << "the stand-in verified it: " << resposta;

  const std::string pedido = recebido();
  EXPECT_EQ(erroEsquema(pedido), "");
  // Outside its signature, the request is the templates filled.
  const auto a = pedido.find("<Signature"), b = pedido.find("</Signature>");
  ASSERT_NE(b, std::string::npos) << pedido;
  const std::string semAssinatura = pedido.substr(0, a) + pedido.substr(b + 12);
  EXPECT_EQ(semAssinatura,
            envelope(preencher("CancelarNfse.xml", {preencher("PedidoCancelamento.xml",
                                                              {"Cancelamento_" + numero, numero, testpki::kCnpjEmpresa,
                                                               nr::kIm, "0", "1", ""})})));
  EXPECT_NE(pedido.find("<Reference URI=\"#Cancelamento_" + numero + "\">"), std::string::npos) << pedido;

  const fs::path arquivo = tmp / "cancelamento.xml";
  fb::writeFileAtomic(arquivo, fb::engine::ExtrairCorpoSoap(pedido));
  auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                 "--id-attr:Id", "InfPedidoCancelamento", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
}

TEST_F(NFSeAbrasfSoapSim, FortalezaSendsTheCpfInItsQueriesAndTheDocumentAsSetInTheCancellation) {
  c.SetCidade("FORTALEZA");
  c.SetCNPJ("12345678909");
  executar("ConsultarLoteRPS", {{"Protocolo", "1"}});
  EXPECT_NE(recebido().find("<Cnpj>CPF12345678909</Cnpj>"), std::string::npos) << recebido();
  executar("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoMunicipioIBGE", "2304400"}, {"CodigoCancelamento", "1"}});
  EXPECT_NE(recebido().find("<Cnpj>12345678909</Cnpj>"), std::string::npos) << recebido();
}

TEST_F(NFSeAbrasfSoapSim, ACityWithoutCancellationIdsSignsItsOwnSixPlaceRequestAllTheSame) {
  c.SetCidade("TESTESEMID");
  nfsetest::gravar(home / "NFS/Templates/TESTESEMID/PedidoCancelamento.xml",
                   "<Pedido xmlns=\"" + nr::NS1 + "\">\n<InfPedidoCancelamento><IdentificacaoNfse><Numero>%s</Numero>"
                   "<Cnpj>%s</Cnpj><InscricaoMunicipal>%s</InscricaoMunicipal><CodigoMunicipio>%s</CodigoMunicipio>"
                   "</IdentificacaoNfse><CodigoCancelamento>%s</CodigoCancelamento></InfPedidoCancelamento>%s\n</Pedido>\n");
  executar("CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoMunicipioIBGE", "9999941"}, {"CodigoCancelamento", "2"}});

  const std::string pedido = recebido();
  EXPECT_NE(pedido.find("<Pedido xmlns=\"" + nr::NS1 + "\"><InfPedidoCancelamento><IdentificacaoNfse><Numero>9</Numero><Cnpj>" +
                        testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>" + nr::kIm +
                        "</InscricaoMunicipal><CodigoMunicipio>9999941</CodigoMunicipio></IdentificacaoNfse>"
                        "<CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento><Signature "),
            std::string::npos)
      << pedido;
  EXPECT_NE(pedido.find("<Reference URI=\"\">"), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find("<SignatureValue></SignatureValue>"), std::string::npos) << "signed: " << pedido;
  EXPECT_EQ(erroEsquema(pedido), "");
}
