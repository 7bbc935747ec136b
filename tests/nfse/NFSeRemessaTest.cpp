// The file-import ("remessa") collections: the base "ABRASFRemessa" and the keys that add nothing
// to it. Every web-service operation is refused naming the city, before any parameter is read, any
// log written or any server reached; the aliases the list leaves out do not exist; the line-break
// string is the city's, else "|".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

class NFSeRemessa : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ABRASFRemessa"}, "TESTEREM00");
  }
};

// Every refusing alias of every key raises its class and message with the city; none reads a
// parameter (each is left holding a value that would fail), writes a log or reaches a server.
TEST_F(NFSeRemessa, EveryKeyRefusesTheWebServiceOperationsNamingTheCity) {
  using namespace abrasfremessa;
  const std::vector<std::pair<const char*, std::string (*)(const std::string&)>> recusas = {
      {"AssinarXML", MensagemAssinatura},
      {"AssinarXML_ViaProxy", MensagemAssinatura},
      {"EnviarLoteRPS", MensagemEnvio},
      {"Enviar_ViaProxy", MensagemEnvio},
      {"EnviarSincrono_ViaProxy", MensagemEnvio},
      {"ConsultarSituacaoLoteRPS", MensagemConsultaSituacao},
      {"ConsultarLoteRPS", MensagemConsultaLote},
      {"ConsultarLote_ViaProxy", MensagemConsultaLote},
      {"ConsultarNFSe", MensagemConsultaNFSe},
      {"ConsultarNota_ViaProxy", MensagemConsultaNFSe},
      {"ConsultarNFSePorRPS", MensagemConsultaNFSePorRps},
      {"ConsultarNFSePorRPS_ViaProxy", MensagemConsultaNFSePorRps},
      {"CancelarNFSe", MensagemCancelamento},
      {"CancelarNota_ViaProxy", MensagemCancelamento},
  };
  int quantas = 0;
  for (const auto& [cidade, simulada] : cidades.simulador) {
    if (cidade == "TESTEREMQUEBRA") continue;
    SCOPED_TRACE(cidade);
    c.SetCidade(cidade);
    c.CarregarConfiguracoesCidade();
    for (const auto& [alias, mensagem] : recusas) {
      SCOPED_TRACE(alias);
      const std::string esperado = mensagem(cidade);
      try {
        c.ExecutarComando(alias);
        ADD_FAILURE() << "no refusal";
      } catch (const EqbkNFSeOperacaoIndisponivelException& e) {
        EXPECT_EQ(e.what(), esperado);
      }
    }
    EXPECT_EQ(capturar([&] { c.ObterComando("GerarRegisterXml"); }), "Comando \"GerarRegisterXml\" não foi encontrado");
    EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
    ++quantas;
  }
  EXPECT_EQ(quantas, 14);
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_FALSE(fs::exists(home / "Log")) << "no request log";

  // The sending message carries the portal sentence; the others end with one full stop.
  EXPECT_EQ(MensagemEnvio("X"), "Envio não suportado para a cidade X. Para essa cidade é necessário importar a remessa no "
                                "portal da prefeitura para gerar uma NFSe.");
  EXPECT_EQ(MensagemConsultaNFSePorRps("X"), "Consulta de NFSe por RPS não suportado para a cidade X.");

  c.SetCidade("TESTEREMQUEBRA");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#Q#");
}

}  // namespace
