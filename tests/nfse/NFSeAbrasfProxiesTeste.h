// The ABRASF 1.x proxy and signing commands in a test collection (the SOAP commands' fixture with
// the proxies, the signers and the TX2 commands added), against the stand-in's 1.00 services.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "tests/nfse/NFSeAbrasfSimTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"
#include "tests/platform/PlatformFixture.h"

namespace nfseabrasfproxies {

using namespace fb::nfse;
using namespace nfseabrasfsim;

// The Extras each cancellation saw, in order.
inline std::vector<std::string>& extrasVistos() {
  static std::vector<std::string> v;
  return v;
}

// A cancellation command that declares "Extras", as several providers' do.
class CancelarComExtras : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override {
    TqbkCancelarNFSeAbrasf::RegisterParams();
    Parametros().RegistrarParametro("Extras");
  }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override {
    extrasVistos().push_back(Parametros().GetValue("Extras"));
    return TqbkCancelarNFSeAbrasf::MontarXMLEnvio(aComponente);
  }
};

// The Extras the send and the lot query saw, in order, each after the command's name.
inline std::vector<std::string>& extrasLidos() {
  static std::vector<std::string> v;
  return v;
}

// A send and a lot query that declare "Extras", as several providers' do.
class EnviarComExtras : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override {
    TqbkEnviarLoteRPSAbrasf::RegisterParams();
    Parametros().RegistrarParametro("Extras");
  }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override {
    extrasLidos().push_back("EnviarLoteRPS:" + Parametros().GetValue("Extras"));
    return TqbkEnviarLoteRPSAbrasf::MontarXMLEnvio(aComponente);
  }
};
class ConsultarLoteComExtras : public TqbkConsultarLoteRpsAbrasf {
 public:
  void RegisterParams() override {
    TqbkConsultarLoteRpsAbrasf::RegisterParams();
    Parametros().RegistrarParametro("Extras");
  }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override {
    extrasLidos().push_back("ConsultarLoteRPS:" + Parametros().GetValue("Extras"));
    return TqbkConsultarLoteRpsAbrasf::MontarXMLEnvio(aComponente);
  }
};

inline TqbkLinhasColecao linhasProxies() {
  return nfseabrasfsim::linhas() +
         TqbkLinhasColecao{
             {"CancelarNFSe", ComandoComRaizes<CancelarComExtras>(raizes_abrasf::Cancelamento()), true},
             {"EnviarLoteRPS", ComandoComRaizes<EnviarComExtras>(raizes_abrasf::EnvioLote()), true},
             {"ConsultarLoteRPS", ComandoComRaizes<ConsultarLoteComExtras>(raizes_abrasf::ConsultaLote()), true},
             {"AssinarNo", Comando<TqbkXMLNodeSigner>()},
             {"AssinarXMLServidor", Comando<TqbkAssinarXML>()},
         };
}

class NFSeAbrasfProxiesSim : public NFSeAbrasfSoapSim {
 protected:
  void SetUp() override {
    NFSeAbrasfSoapSim::SetUp();
    static std::once_flag feito;
    std::call_once(feito,
                   [] { CollectionFactory().RegistrarColecao("TesteAbrasfProxies", ColecaoPorLinhas(&linhasProxies)); });
    fs::copy(home / "NFS/Templates/ABRASF", home / "NFS/Templates/TesteAbrasfProxies");
    // The set's mapping file and the 1.00 schemas: the lot check before a send, the TX2 commands.
    const fs::path esquemas = home / "Esquemas/TesteAbrasfProxies";
    fs::create_directories(esquemas);
    fs::copy(home / "NFS/Esquemas/ABRASF/Mapping.txt", esquemas / "Mapping.txt");
    fs::copy(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/1.00", esquemas);
    locais(fb::readFile(home / "nfseLocais.ini"));
    extrasVistos().clear();
    extrasLidos().clear();
  }
  // The city file given, every city on the proxies' collection.
  void locais(const std::string& texto) {
    nfsetest::gravar(home / "nfseLocais.ini",
                     fb::replaceAll(texto, "CollectionName=TesteAbrasfSim", "CollectionName=TesteAbrasfProxies"));
    c.CarregarConfiguracoesCidade();
  }
  // Settings added to a city's section of the city file.
  void chaves(const std::string& cidade, const std::string& linhas) {
    locais(fb::replaceAll(fb::readFile(home / "nfseLocais.ini"), "[" + cidade + "]\n", "[" + cidade + "]\n" + linhas));
  }
  // A lot sent; the NFS-e numbers of its RPS, in order.
  std::vector<std::string> emitir(const std::string& numeroLote, const std::vector<long long>& rps) {
    protocolo = tag(enviar(lote(numeroLote, rps)), "Protocolo");
    std::vector<std::string> r;
    for (long long n : rps)
      r.push_back(tag(executar("ConsultarNFSePorRPS", {{"NumeroRPS", std::to_string(n)}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}),
                      "Numero"));
    return r;
  }
  std::string protocoloDoUltimoLote() { return tag(fb::readFile(c.GetUltimoLogResposta()), "Protocolo"); }
  // The document element of the reply without its envelope and escaping: a well-formed reply the
  // lot query passes on as it is.
  static std::string tratada(const std::string& resposta) {
    return fb::engine::ObterElementoRaiz(TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(resposta)));
  }

  // A TX2 lot of the test company's RPS, numbered from `primeiro`.
  static std::string tx2(int quantidade, int primeiro = 1) {
    std::string t = nfse58::Tx2Lote(nfse58::Leiautes()[0], quantidade, "SERVICO DE TESTE");
    t = fb::replaceAll(t, "12345678000195", testpki::kCnpjEmpresa);
    t = fb::replaceAll(t, "=123456\n", "=" + nr::kIm + "\n");
    for (int n = quantidade; n >= 1; --n)
      t = fb::replaceAll(t, "NumeroRps=" + std::to_string(n) + "\n", "NumeroRps=" + std::to_string(n + primeiro - 1) + "\n");
    return t;
  }
  // xmlsec1 on every signature of the text, one at a time, with the Id attribute of each element
  // named.
  void verificarAssinaturas(const std::string& xml, std::size_t quantas, const std::vector<std::string>& elementos) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "assinado.xml", xml, elementos, &n), "");
    EXPECT_EQ(n, quantas);
  }

  // The protocol of the lot emitir sent last.
  std::string protocolo;
};

}  // namespace nfseabrasfproxies
