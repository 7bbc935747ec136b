// The fixture of the DEISS family's tests (DEISS, System, SigIss20, Smarapd, Abase): the provider
// kit's ProvedorSim with the helpers every key's test uses: a command run with its parameters, the
// ABRASF 2.x TX2 samples (or the provider's own), the message of the last request (its
// nfseDadosMsg), the schema check (the 2.02 national schema, or the one the provider published),
// the signatures verified, a value read by XPath and a refusal's class and message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkDEISSCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

namespace nfsedeiss {

using namespace fb::nfse;
namespace fs = std::filesystem;
using Parametros = std::vector<std::pair<std::string, std::string>>;

class FamiliaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  // The provider's folder first, then the 2.x base's.
  void iniciar(const std::string& pasta, const std::string& cidade) {
    std::vector<std::string> pastas{pasta, "DEISS", "ABRASF22"};
    if (pasta == "DEISS") pastas.erase(pastas.begin() + 1);
    iniciarProvedor(pastas, cidade);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  // The provider folder's own TX2 of that name when it has one (a provider whose published
  // schema narrows a field), else the 2.x base's.
  std::string tx2(const std::string& nome) const {
    const fs::path proprio = nfsebase::Pasta(pasta) / "tx2" / (nome + ".tx2");
    if (!pasta.empty() && fs::exists(proprio)) return proprio.string();
    return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string();
  }

  // The message the stand-in received last: the text of its nfseDadosMsg.
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    return deiss::ValorDadosMsg(r.back().corpo);
  }

  // The schema the provider's messages are checked by, relative to the schema folder.
  std::string esquema = "nfse/ABRASF/2.02/nfse v202.xsd";

  std::string erroEsquema(const std::string& xml) const {
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / this->esquema);
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }

  // Every signature of the text verified (on "Id"); their number.
  std::size_t assinaturasValidas(const std::string& xml, const std::vector<std::string>& elementos) {
    std::size_t quantas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", xml, elementos, &quantas), "");
    return quantas;
  }

  static std::string valor(const std::string& xml, const std::string& xpath) {
    std::string v;
    fb::engine::LerValorXPath(xml, xpath, v);
    return v;
  }

  // One RPS (number 3, series A1, type 1) generated from TX2, signed and issued synchronously.
  std::string emitir(const std::string& aExtras = "") {
    return proxy.EnviarSincrono(proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), ""), aExtras);
  }

  // The print register of a reply (the RPS found through the pointer files, or in aRpsLogEnvio).
  std::string registro(const std::string& aNfse, const std::string& aRpsLogEnvio = "") {
    c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return executar("GerarRegisterXml", {{"XML", aNfse}, {"RpsLogEnvio", aRpsLogEnvio}});
  }

  std::string parametroEnvioSincrono() { return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"); }

  // The class of the family exception f raised and its message ("" when it raised none).
  template <typename E>
  std::string recusa(const std::function<void()>& f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("outra exceção: ") + e.what();
    }
    return {};
  }
};

}  // namespace nfsedeiss
