// A city on the "ABRASF" collection against the stand-in's 1.00 services over HTTPS, through the
// proxy front: `Enviar` of a signed lot of 2 RPS and `ConsultarLote` of an issued lot. Each
// iteration times the proxy operation and, right after it on the same request as it went on the
// wire, the SOAP send alone (TqbkCustomNFSe::EnviarSoap: the transport and the stand-in's work),
// so both meet the same load. Reported per call (bench/TempoComponente.h):
//   componente_ms   the whole operation
//   camada_ms       the send alone
//   proprio_ms      the difference: what the component does around the send (the city reloaded,
//                   the command looked up, templates, the lot check, logs, pointer files, the
//                   reply's treatment)
// Runs 9 times in random order (bench/PairedMain.cpp); read the medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/CasaTemporaria.h"
#include "bench/nfse/CasaNFSe.h"
#include "bench/TempoComponente.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/TestPki.h"

namespace fs = std::filesystem;
using namespace fb::nfse;

namespace {

class Componente : public TqbkNFSe {};

struct Ambiente {
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<Componente> c;
  TqbkProxyNFSe proxy;
  std::string tx2;
  long long proximoRps = 1;

  Ambiente() {
    const fs::path dir = benchcasa::casaTemporaria("nfse-proxy-abrasf");
    home = dir / "home";
    authsim::SimOptions o;
    o.nfseDataDir = nfsebase::DadosSimulador(dir / "nfse-dados", {"ABRASF"});
    sim = nfsetest::IniciarSimulador(dir / "sim", home, o);
    auto s = fb::platform::currentPlatformSettings();
    s.timeoutPadraoMs = 60000;
    fb::platform::setPlatformSettings(s);
    const auto cidades = benchcasa::prepararCasaNFSe(home, {"ABRASF"});
    const std::string servidores = nfsebase::Servidores(cidades, sim->serversDir() / "nfseServidoresHom.ini");
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    tx2 = nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2");

    c = std::make_unique<Componente>();
    c->SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c->SetDiretorioEsquemas((home / "NFS/Esquemas").string());
    c->SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
    c->SetDiretorioLog((home / "Log").string());
    c->SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c->GetCertStrings().SetText(testpki::kNomeEmpresa);
    c->CarregarConfiguracoesCidade();
    c->SetCidade("TESTEABRASF");
    c->SetCNPJ(testpki::kCnpjEmpresa);
    c->SetInscricaoMunicipal("12345");
    proxy.SetComponenteNFSe(c.get());
  }
  ~Ambiente() {
    c.reset();
    sim->stop();
    SetNFSeErrorLogFolder("");
  }

  // A signed lot of the fixture's two RPS, renumbered so that the stand-in issues both.
  std::string lote() {
    std::string t = fb::replaceAll(tx2, "NumeroRps=1\n", "NumeroRps=" + std::to_string(proximoRps) + "\n");
    t = fb::replaceAll(t, "NumeroRps=2\n", "NumeroRps=" + std::to_string(proximoRps + 1) + "\n");
    proximoRps += 2;
    return proxy.Assinar(proxy.GerarXMLPorTX2(t, ""), "");
  }
  // The request the last command sent, as it went on the wire, sent again alone.
  void enviarDeNovo(int tipo) { c->EnviarSoap(c.get(), tipo, fb::readFile(c->GetUltimoLogEnvio()), "", ""); }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_Enviar(benchmark::State& st) {
  Ambiente& a = ambiente();
  TempoComponente tempo;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string lote = a.lote();
    st.ResumeTiming();
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.proxy.Enviar(lote, "")); }, [&] { a.enviarDeNovo(0); });
  }
  tempo.Informar(st, 1, 1e3, "ms");
}

void BM_ConsultarLote(benchmark::State& st) {
  Ambiente& a = ambiente();
  const std::string protocolo = a.proxy.Enviar(a.lote(), "");
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.proxy.ConsultarLote(protocolo, "")); }, [&] { a.enviarDeNovo(2); });
  }
  tempo.Informar(st, 1, 1e3, "ms");
}

BENCHMARK(BM_Enviar)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsultarLote)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
