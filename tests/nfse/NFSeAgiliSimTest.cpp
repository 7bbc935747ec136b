// The "Agili" collection against the stand-in over TLS (tests/nfse/provedores/Agili/), whose city
// checks every message by the schema Agili published (1.00): plain XML posts with the
// municipality's CNPJ and the provider's password inside, the request posted from memory while
// its log on disk is masked, the synchronous issue refused in homologation, the query, the
// cancellation's defaults, the refusals, the TX2's own message and the register finding the
// note's RPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkAgiliCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseagili {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The published ChaveDigital has 32 characters.
const std::string kSenha = "ch@ve<ag>0123456789abcdefghijklm";
const std::string kExtras = "Senha= " + kSenha + " ";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The published GerarNfseEnvio as the user hands it over: without the municipality and the
// password, which the send puts in.
std::string Rps(const std::string& numero = "15") {
  return "<GerarNfseEnvio xmlns=\"http://www.agili.com.br/nfse_v_1.00.xsd\"><DeclaracaoPrestacaoServico>"
         "<IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>12345"
         "</InscricaoMunicipal></IdentificacaoPrestador><Rps><IdentificacaoRps><Numero>" + numero +
         "</Numero><Serie>A1</Serie><Tipo>-2</Tipo></IdentificacaoRps><DataEmissao>2025-03-14</DataEmissao></Rps>"
         "<DadosTomador><RazaoSocial>Cliente &amp; Filhos</RazaoSocial><LocalEndereco>1</LocalEndereco><Endereco>"
         "<TipoLogradouro>RUA</TipoLogradouro><Logradouro>DAS FLORES</Logradouro><Municipio><CodigoMunicipioIBGE>"
         "1200401</CodigoMunicipioIBGE></Municipio><Pais><CodigoPaisBacen>1058</CodigoPaisBacen></Pais><Cep>69900000"
         "</Cep></Endereco></DadosTomador><OptanteSimplesNacional>0</OptanteSimplesNacional><OptanteMEISimei>0"
         "</OptanteMEISimei><ISSQNRetido>0</ISSQNRetido><ExigibilidadeISSQN><Codigo>-1</Codigo></ExigibilidadeISSQN>"
         "<ValorServicos>100.00</ValorServicos><ValorLiquido>100.00</ValorLiquido><ListaServico><DadosServico>"
         "<Discriminacao>Análise &amp; consultoria</Discriminacao><Quantidade>1</Quantidade><ValorServico>100.00"
         "</ValorServico></DadosServico></ListaServico><Versao>1.00</Versao></DeclaracaoPrestacaoServico>"
         "</GerarNfseEnvio>";
}

class NFSeAgiliSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Agili"}, "TESTEAGILI");
    c.SetAmbiente(akProducao);
    c.SetCNPJ("11222333000181");
    c.SetInscricaoMunicipal("12345");
    c.CarregarConfiguracoesCidade();
  }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=Agili/" + arquivo + "\n");
  }
  std::string executarLimpo(const std::string& alias, const nfseprovedor::Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The last request received equals the one built, and its log on disk is that request with
  // the password masked.
  void conferirLog() {
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_NE(corpo.find("<ChaveDigital>" + fb::engine::EscaparXml(kSenha) + "</ChaveDigital>"), std::string::npos)
        << corpo;
    EXPECT_EQ(fb::readFile(c.GetUltimoLogEnvio()), fb::replaceAll(corpo, fb::engine::EscaparXml(kSenha), "********"));
  }
};

TEST_F(NFSeAgiliSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Agili")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(Rps(), kExtras); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, kNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", kExtras); }, kNaoSuportada},
      {"sem senha", [&] { proxy.EnviarSincrono(Rps(), "Senha=   "); }, "Parâmetro Senha é obrigatório."},
      {"consulta sem senha", [&] { proxy.ConsultarNota("901", ""); }, "Parâmetro Senha é obrigatório."},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("901", "MotivoCancelamento=x"); },
       "Parâmetro Senha é obrigatório."},
      {"homologação",
       [&] {
         c.SetAmbiente(akHomologacao);
         proxy.EnviarSincrono(Rps(), kExtras);
       },
       "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as "
       "seguintes configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao"},
  };
  for (const auto& [caso, executar, mensagem] : recusas) {
    SCOPED_TRACE(caso);
    EXPECT_EQ(capturar(executar), mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(executarLimpo("AssinarXML_ViaProxy", {{"XML", Rps()}}), Rps());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;&#xA;");
}

TEST_F(NFSeAgiliSim, IssuesWithTheMunicipalityAndThePasswordPostedFromMemoryAndLoggedMasked) {
  for (const bool salvar : {true, false}) {
    SCOPED_TRACE(salvar ? "logs on" : "logs off");
    c.SetSalvarLogsEmDisco(salvar);
    responder("GerarNfseEnvio", "gerar-nfse.xml");
    const std::string r = proxy.EnviarSincrono(Rps(), kExtras + ";Cabecalho=true");
    EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
    conferirLog();
  }
  const auto q = requisicoes().back();
  EXPECT_EQ(q.metodo, "POST");
  EXPECT_EQ(q.raiz, "GerarNfseEnvio");
  golden("requisicoes/gerar_nfse.xml", q.corpo);

  // A refusal: "-1;" and the reply log, kept as the city wrote it.
  responder("GerarNfseEnvio", "gerar-nfse-erro.xml");
  const std::string recusa = proxy.EnviarSincrono(Rps("16"), kExtras);
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta())
                .find(fb::trim(fb::readFile(nfsebase::Pasta("Agili") / "retornos" / "gerar-nfse-erro.xml"))),
            std::string::npos);

  // A city without the municipality's CNPJ sends the element empty.
  c.SetCidade("TESTEAGILISEM");
  c.CarregarConfiguracoesCidade();
  proxy.EnviarSincrono(Rps("17"), kExtras);
  EXPECT_NE(requisicoes().back().corpo.find("<UnidadeGestora></UnidadeGestora><DeclaracaoPrestacaoServico>"),
            std::string::npos);

  // The reply through the provider's profile.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEAGILI");
  const auto convertido = t.ConverterEnvioSincrono(fb::readFile(nfsebase::Pasta("Agili") / "retornos" / "gerar-nfse.xml"));
  EXPECT_EQ(convertido->Status(), 0) << convertido->Motivo();
  ASSERT_EQ(convertido->Notas()->Count(), 1);
  EXPECT_EQ(convertido->Notas()->Item(0)->NumeroNFSe(), "901");
  EXPECT_EQ(convertido->Notas()->Item(0)->CodigoVerificacao(), "AG77AG77AG77AG77AG77AG77AG77AG77");
  EXPECT_EQ(convertido->Notas()->Item(0)->NumeroRPS(), "15");
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

TEST_F(NFSeAgiliSim, QueriesAndCancelsWithTheirDefaults) {
  // The direct commands post in homologation too.
  c.SetAmbiente(akHomologacao);
  responder("ConsultarNfseFaixaEnvio", "consultar-nfse.xml");
  EXPECT_NE(proxy.ConsultarNota("901", kExtras).find("<Numero>901</Numero>"), std::string::npos);
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  conferirLog();
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_901_consultar_nfse_envio"), std::string::npos);

  // The city gives back the request it accepted: cancelled.
  responder("CancelarNfseEnvio", "cancelar-nfse.xml");
  const std::string r = proxy.CancelarNota("901", kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  conferirLog();
  // The whole key is the number; the code and the reason of the Extras, else the city's code
  // (TESTEAGILI: 3; none: 2) and the default reason.
  const auto cancelamento = [&](const std::string& chave, const std::string& extras) {
    proxy.CancelarNota(chave, kExtras + extras);
    const std::string corpo = requisicoes().back().corpo;
    std::string numero, codigo, motivo;
    fb::engine::LerValorXPath(corpo, "//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]", numero);
    fb::engine::LerValorXPath(corpo, "//*[local-name()=\"CodigoCancelamento\"]", codigo);
    fb::engine::LerValorXPath(corpo, "//*[local-name()=\"JustificativaCancelamento\"]", motivo);
    return std::vector<std::string>{numero, codigo, motivo};
  };
  EXPECT_EQ(cancelamento("902_X", ";CodigoCancelamento=1;MotivoCancelamento=Erro <de> valor"),
            (std::vector<std::string>{"902_X", "1", "Erro <de> valor"}));
  EXPECT_EQ(cancelamento("902", ""), (std::vector<std::string>{"902", "3", agili::kMotivoPadrao}));
  c.SetCidade("TESTEAGILISEM");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(cancelamento("902", ""), (std::vector<std::string>{"902", "2", agili::kMotivoPadrao}));

  c.SetCidade("TESTEAGILI");
  c.CarregarConfiguracoesCidade();
  responder("CancelarNfseEnvio", "cancelar-nfse-erro.xml");
  const std::string erro = proxy.CancelarNota("901", kExtras + ";Cabecalho=true");
  EXPECT_NE(erro.find("<Cancelada>false</Cancelada><Obs>Nota já cancelada.</Obs>"), std::string::npos) << erro;
}

TEST_F(NFSeAgiliSim, TheRegisterFindsTheNotesRpsInTheRequestLogGiven) {
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string consulta = fb::readFile(nfsebase::Pasta("Agili") / "retornos" / "consultar-nfse.xml");
  const std::string registro = executarLimpo("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", "<Lote>" + Rps("14") + Rps() + "</Lote>"}});
  EXPECT_NE(registro.find("<Numero>901</Numero>"), std::string::npos) << registro;
  // The note's RPS (number 15), not the other one of the log.
  EXPECT_NE(registro.find("<Rps>\n<DeclaracaoPrestacaoServico>"), std::string::npos) << registro;
  EXPECT_EQ(registro.find("<Numero>14</Numero>"), std::string::npos) << registro;
}

TEST_F(NFSeAgiliSim, TheTx2GivesThePublishedMessageWhichIsIssuedWithItsMarks) {
  // One RPS of the TX2 is the published GerarNfseEnvio's DeclaracaoPrestacaoServico, its services
  // in ListaServico; the send adds the municipality and the password, and the message sent is
  // valid against the published schema the component ships.
  const std::string tx2 = fb::readFile(nfsebase::Pasta("Agili") / "tx2" / "um-rps.tx2");
  const std::string gerado = proxy.GerarXMLPorTX2(tx2, "");
  // The published message holds one declaration: a TX2 of two RPS generates nothing.
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2 + tx2.substr(tx2.find("INCLUIRRPS")), ""); }),
            "O TX2 inclui 2 GerarNfseEnvio, mas o XML gerado comporta apenas um: nenhum XML foi gerado. Gere um TX2 "
            "para cada GerarNfseEnvio.");
  EXPECT_EQ(gerado.find("UnidadeGestora"), std::string::npos) << gerado;
  EXPECT_NE(gerado.find("<GerarNfseEnvio xmlns=\"http://www.agili.com.br/nfse_v_1.00.xsd\"><DeclaracaoPrestacaoServico>"
                        "<IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj>"),
            std::string::npos)
      << gerado;
  EXPECT_NE(gerado.find("<ListaServico><DadosServico><Discriminacao>Análise &amp; consultoria</Discriminacao>"),
            std::string::npos)
      << gerado;

  responder("GerarNfseEnvio", "gerar-nfse.xml");
  const std::string r = proxy.EnviarSincrono(gerado, kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<UnidadeGestora>04034583000122</UnidadeGestora><DeclaracaoPrestacaoServico>"
                       "<IdentificacaoPrestador><ChaveDigital>"),
            std::string::npos)
      << corpo;
  const std::string xsd = (home / "NFS/Esquemas/Agili/nfse_v_1.00.xsd").string();
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(corpo), xsd), "");

  // The register finds the note's own RPS (15, with its taker) in the message generated.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string consulta = fb::readFile(nfsebase::Pasta("Agili") / "retornos" / "consultar-nfse.xml");
  const std::string registro = executarLimpo("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", gerado}});
  EXPECT_NE(registro.find("<RazaoSocial>Cliente &amp; Filhos</RazaoSocial>"), std::string::npos) << registro;
}

TEST_F(NFSeAgiliSim, TheUsualFailuresOfTheIssueTheQueryAndTheCancellation) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(Rps(), kExtras); }, o);
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return proxy.ConsultarNota("901", kExtras); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("901", kExtras); }, o);
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

TEST_F(NFSeAgiliSim, APostedReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  RecusaRespostasHostis([&] { return proxy.EnviarSincrono(Rps(), kExtras); }, RespostasXmlHostis(),
                        "servico:GerarNfseEnvio", "mensagem=Agili/gerar-nfse.xml\n");
}

TEST_F(NFSeAgiliSim, APostedReplyOfAnotherRootIsACommunicationFailureNamingIt) {
  RecusaRespostasHostis([&] { return proxy.EnviarSincrono(Rps(), kExtras); }, RespostasDeOutraRaiz(),
                        "servico:GerarNfseEnvio", "mensagem=Agili/gerar-nfse.xml\n");
}

}  // namespace nfseagili
