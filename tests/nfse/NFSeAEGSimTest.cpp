// The "AEG" collection against the stand-in over TLS (tests/nfse/provedores/AEG/): its aliases and
// refusals; the synchronous lot with its authentication block, the query by RPS and the unsigned
// cancellation with the login and password as values; the password masked everywhere; "CA1" as a
// cancellation done; the register writing each NFS-e without its own declaration; the edge cases of
// the registration and the cancellation code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkAEGCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseaeg {

using namespace fb::nfse;
using Parametros = std::vector<std::pair<std::string, std::string>>;

const char* const kSenha = "s3nh@<aeg>";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("AEG")); }

// The message a request carries in its nfseDadosMsg (else the body itself).
std::string dados(const std::string& corpo) {
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"nfseDadosMsg\"]", msg);
  return msg.empty() ? corpo : msg;
}

class NFSeAEGSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"AEG", "ABRASF22"}, "TESTEAEG");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The ABRASF 2.02 synchronous lot of one RPS, as the generation from TX2 gives it.
  std::string lote() {
    return proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / "um-rps.tx2").string(), "EnvioSincrono=true");
  }
  static std::string extras(const std::string& resto = "") { return std::string("Login=usuario;Senha=") + kSenha + resto; }
};

TEST_F(NFSeAEGSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = lote();
  EXPECT_EQ(proxy.Assinar(xml, extras()), xml) << "nothing is signed";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, extras()); }, "Envio Assíncrono de NFS-e não disponível para este padrão"},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"envio sem senha", [&] { proxy.EnviarSincrono(xml, "Login=usuario"); }, aeg::kMensagemCredenciais},
      {"envio com senha em branco", [&] { proxy.EnviarSincrono(xml, "Login=usuario;Senha=  "); }, aeg::kMensagemCredenciais},
      {"consulta sem login", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", "Senha=x"); }, aeg::kMensagemCredenciais},
      {"cancelamento sem nada", [&] { proxy.CancelarNota("7_ABC", ""); }, aeg::kMensagemCredenciais},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

TEST_F(NFSeAEGSim, IssuesQueriesAndCancelsWithTheLoginAndPasswordAndKeepsThePasswordMasked) {
  const std::string bloco = "<AutenticacaoPrefeitura><Login>usuario</Login><Senha>s3nh@&lt;aeg&gt;</Senha>"
                            "<Mensagem>EnviarLoteRpsSincronoEnvio</Mensagem></AutenticacaoPrefeitura>";
  const std::string emitida = proxy.EnviarSincrono(lote(), extras(";Cabecalho=true"));
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_NE(emitida.find("<Numero>"), std::string::npos) << emitida << "\n" << requisicoes().back().resposta;
  const std::string enviado = dados(requisicoes().back().corpo);
  EXPECT_NE(enviado.find(bloco + "</EnviarLoteRpsSincronoEnvio>"), std::string::npos) << enviado;
  // Valid 2.02 once the block is taken out.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(fb::replaceAll(enviado, bloco, "")),
                                      "nfse/ABRASF/2.02/nfse v202.xsd"),
            "");
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo);

  // The query by RPS: an eight-digit registration goes with a hyphen before its last digit.
  c.SetInscricaoMunicipal("12.345.678");
  capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); });
  const std::string consulta = dados(requisicoes().back().corpo);
  EXPECT_NE(consulta.find("<InscricaoMunicipal>1234567-8</InscricaoMunicipal>"), std::string::npos) << consulta;
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The cancellation: unsigned, " 0 " as "2", the municipality of the Extras.
  cenario("[padrao]\nmensagem=AEG/cancelamento-ca1.xml\n");
  const std::string cancelada = proxy.CancelarNota("77_X", extras(";CodigoCancelamento= 0 ;CodigoMunicipio=4300001;Cabecalho=true"));
  const std::string pedido = dados(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<CodigoMunicipio>4300001</CodigoMunicipio>"), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find("Signature"), std::string::npos) << pedido;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  // "CA1" without InfPedidoCancelamento is a cancellation done.
  EXPECT_NE(cancelada.find("<Cancelada>true</Cancelada>"), std::string::npos) << cancelada;
  cenario("");
  // The city's conversion profile says so too.
  std::filesystem::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini",
                             std::filesystem::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEAEG");
  const auto convertida = t.ConverterCancelamento(fb::readFile(nfsebase::Pasta("AEG") / "retornos" / "cancelamento-ca1.xml"));
  EXPECT_EQ(convertida->Status(), 0) << convertida->Motivo();

  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

TEST_F(NFSeAEGSim, TheUsualFailuresOfTheIssueTheQueryAndTheCancellation) {
  const std::string xml = lote();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, extras()); }, o);
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("77_X", extras()); }, o);
}

TEST_F(NFSeAEGSim, EdgeCasesOfTheRegistrationTheCodeAndTheDelimiter) {
  for (const auto& [dado, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"12.345.678", "1234567-8"}, {"12345678", "1234567-8"}, {"1234567", "1234567"}, {"123456789", "123456789"},
           {"1234-567/8", "1234567-8"}}) {
    EXPECT_EQ(aeg::InscricaoAEG(dado), esperado) << dado;
  }
  // A cancellation without a code sends it empty; "0" with or without blanks sends "2".
  for (const auto& [codigo, enviado] : std::vector<std::pair<std::string, std::string>>{{"", ""}, {"0", "2"}, {" 0 ", "2"}, {"1", "1"}}) {
    capturar([&] {
      executar("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoCancelamento", codigo}, {"Extras", extras()}});
    });
    EXPECT_NE(dados(requisicoes().back().corpo).find("<CodigoCancelamento>" + enviado + "</CodigoCancelamento>"),
              std::string::npos)
        << "[" << codigo << "]";
  }
  // The delimiter around each RPS of the list.
  const std::string delimitado = proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / "dois-rps.tx2").string(),
                                                      "Delimitador=#");
  EXPECT_NE(delimitado.find("<ListaRps>#<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>#<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>#</ListaRps>"), std::string::npos) << delimitado;
}

TEST_F(NFSeAEGSim, TheRegisterWritesEachNoteWithoutItsOwnDeclaration) {
  const std::string consulta = fb::readFile(nfsebase::Pasta("AEG") / "consulta-duas-notas.xml");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}});
  // Both notes are there, neither with the declaration the register carries apart.
  EXPECT_NE(registro.find("<Numero>501</Numero>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Numero>502</Numero>"), std::string::npos) << registro;
  EXPECT_EQ(registro.find("InfDeclaracaoPrestacaoServico"), std::string::npos) << registro;
}

}  // namespace nfseaeg
