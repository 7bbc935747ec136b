// The fixture of the WebIss20 family's tests (tests/nfse/NFSe<provider>SimTest.cpp): a provider's
// folder and ABRASF22 (its TX2 samples) on the stand-in, a command run with only the parameters
// given, the message the stand-in received last, the ABRASF schema check and the lot generated,
// signed and checked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

namespace nfsewebiss20 {

using namespace fb::nfse;
namespace fs = std::filesystem;
using Parametros = std::vector<std::pair<std::string, std::string>>;

class FamiliaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(const std::string& colecao, const std::string& cidade, TAmbienteKind ambiente = akHomologacao) {
    iniciarProvedor({colecao, "ABRASF22"}, cidade);
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }

  // The city changed and its settings read again.
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }

  // Runs an alias with every parameter empty but those given.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string();
  }

  // The message the stand-in received last: the text of its nfseDadosMsg (the last CDATA section).
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const std::string& corpo = r.back().corpo;
    const auto b = corpo.rfind("]]>");
    const auto a = b == std::string::npos ? std::string::npos : corpo.rfind("<![CDATA[", b);
    if (a == std::string::npos) return {};
    return corpo.substr(a + 9, b - a - 9);
  }

  // The first error of the ABRASF schema of that version ("2.02", "1.00") for the message.
  static std::string erroEsquema(const std::string& xml, const std::string& versao = "2.02") {
    const std::string xsd = versao == "1.00" ? "nfse/ABRASF/1.00/nfse.xsd"
                                             : "nfse/ABRASF/" + versao + "/nfse v" + fb::replaceAll(versao, ".", "") + ".xsd";
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / xsd);
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  // A TX2 sample generated with the Extras given and signed; every signature of the elements
  // named verified, aQuantas of them.
  std::string gerarAssinado(const std::string& amostra, const std::string& extras,
                            const std::vector<std::string>& elementos, std::size_t aQuantas) {
    const std::string assinado = proxy.Assinar(proxy.GerarXMLPorTX2(tx2(amostra), extras), "");
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, elementos, &quantas), "");
    EXPECT_EQ(quantas, aQuantas);
    return assinado;
  }

  // The "EnvioSincrono" parameter of the city's "EnviarLoteRPS".
  std::string envioSincrono() { return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"); }
};

}  // namespace nfsewebiss20
