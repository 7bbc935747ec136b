// The "GovDigital" collection against the stand-in's ABRASF 2.02 city over TLS
// (tests/nfse/provedores/GovDigital/): the synchronous send of the ABRASF 2.x base, the three
// operations refused before anything is sent, and the line-break marker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkGovDigitalCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace nb = nfsebase;

namespace {

class NFSeGovDigital : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"GovDigital", "ABRASF22"}, "TESTEGOVDIGITAL");
    c.CarregarConfiguracoesCidade();
  }
  std::string sincrono() {
    return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture("ABRASF22", "tx2/um-rps.tx2"), "EnvioSincrono=true"), "");
  }
};

TEST_F(NFSeGovDigital, IssuesSynchronouslyAndRefusesTheLotRoadsBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("GovDigital")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string mensagem = sincrono();
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "sincrono.xml", mensagem, {"InfDeclaracaoPrestacaoServico"}, &assinaturas), "");
  EXPECT_GE(assinaturas, 1u);

  const std::vector<std::pair<const char*, std::function<void()>>> recusas = {
      {"Enviar", [&] { proxy.Enviar(mensagem, ""); }},
      {"ConsultarLote", [&] { proxy.ConsultarLote("1", ""); }},
      {"CancelarNota", [&] { proxy.CancelarNota("1", ""); }},
  };
  for (const auto& [nome, executarRecusa] : recusas) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(capturar(executarRecusa), govdigital::kOperacaoNaoSuportada);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // The synchronous send is the base's: the stand-in issues the note.
  const std::string emitida = proxy.EnviarSincrono(mensagem, "");
  EXPECT_NE(emitida.find("CodigoVerificacao"), std::string::npos) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().raiz, "GerarNfseEnvio");
  golden("requisicoes/gerar-nfse.xml", requisicoes().back().corpo, {"DigestValue", "SignatureValue", "X509Certificate"});

  // No LineBreak key: the six-character marker.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#$D#$A");
}

}  // namespace
