// The component's road of a CT-e batch against the authorities' stand-in, for batches of 1 and of
// 50 CT-e: AssinarCT, EnviarCT and ConsultarRecibo (with the taker's files it writes). Each
// iteration times the component's operation and, right after it on the same input, what the
// outside layer does for it alone (the signatures; the call to the service, with the stand-in's
// work), so the two are measured in pairs under the same load. Reported per CT-e
// (bench/TempoComponente.h):
//   componente_ms   the whole operation
//   camada_ms       signing or transport alone
//   proprio_ms      the difference: the component's own work
// Runs 9 times in random order (bench/PairedMain.cpp); read the medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/CasaTemporaria.h"
#include "bench/TempoComponente.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/cte/CTeComponenteConfig.h"
#include "tests/sim/CTeRequests.h"
#include "tests/sim/IniciarSimulador.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;

namespace {

struct Ambiente {
  fs::path dir;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<TqbkCTe> cte;
  long long proximo = 1000;

  Ambiente() {
    dir = benchcasa::casaTemporaria("cte-emissao");
    fb::platform::PlatformSettings s;
    s.homeDir = dir / "home";
    s.programDir = dir / "home";
    fs::create_directories(s.homeDir);
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
    const auto& pki = testpki::sharedPki();
    fb::platform::CertificateStore(s.effectiveCertStoreDir()).importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
    sim = simteste::IniciarSimulador(dir / "sim");
    auto t = fb::platform::currentPlatformSettings();
    t.timeoutPadraoMs = 60000;
    fb::platform::setPlatformSettings(t);

    InstalarArquivosCTe(s.homeDir, std::string(FISCO_SCHEMAS_DIR) + "/cte");
    cte = std::make_unique<TqbkCTe>();
    ctetest::ConfigurarComponente(*cte, sim->serversDir());
    cte->AtualizarArquivoServidores = false;
    cte->NomeCertificado().SetText(testpki::kNomeEmpresa);
  }
  ~Ambiente() {
    cte.reset();
    sim->stop();
  }

  // A batch of n CT-e not sent before.
  std::string lote(int n) {
    std::string ctes;
    for (int i = 0; i < n; ++i) ctes += cr::cte(testpki::kCnpjEmpresa, proximo++);
    return fb::formatMessage(cr::kEnviCTe, "0", ctes);
  }
  std::string url(const std::string& servico) {
    return fb::IniFile(sim->serversDir() / "cteServidoresHom.ini").readString("SP", servico);
  }
  // A SOAP call of the layer alone.
  std::string chamar(const std::string& servico, const std::string& operacao, const std::string& resultado,
                     const std::string& envelope) {
    const std::string ns = cr::C + "/wsdl/" + servico;
    return cte->GetKarstX().ChamarServico(url("CTe" + servico.substr(3)), envelope, ns + "/" + operacao, resultado, ns);
  }
  std::string modelo(const std::string& nome) {
    return fb::readFile(fb::platform::currentPlatformSettings().homeDir / "CTE/Templates/3.00/SP" / nome);
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_AssinarCT(benchmark::State& st) {
  auto& a = ambiente();
  const int n = static_cast<int>(st.range(0));
  const std::string lote = a.lote(n);
  // What the layer signs for the component: each CT-e in the signing template, with its Id.
  std::vector<std::pair<std::string, std::string>> documentos;
  for (int i = 0; i < n; ++i) {
    std::string cte;
    TqbkCTeXmlUtils::ExtrairCTe(i, lote, cte, false);
    const std::string doc = fb::formatMessage(a.modelo("assinar_ct.xml"), cte, "");
    documentos.emplace_back(doc, TqbkCTe::ObterIdReferencia(doc));
  }
  auto& karst = a.cte->GetKarstX();
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st,
        [&] {
          std::string copia = lote;
          benchmark::DoNotOptimize(a.cte->AssinarCT(copia));
        },
        [&] {
          karst.SignerSettings().ElementoAssinar = "infCte";
          for (const auto& [doc, id] : documentos) benchmark::DoNotOptimize(karst.AssinarXml(doc, id));
        });
  }
  tempo.Informar(st, n, 1e3, "ms");
}

void BM_EnviarCT(benchmark::State& st) {
  auto& a = ambiente();
  const int n = static_cast<int>(st.range(0));
  std::string lote = a.lote(n);
  const std::string assinado = a.cte->AssinarCT(lote);
  const std::string envelope =
      fb::formatMessage(a.modelo("enviarct_soap.xml"), "35", "3.00", fb::replaceAll(assinado, "<idLote>0</idLote>", "<idLote>1</idLote>"));
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.cte->EnviarCT("1", assinado)); },
        [&] { benchmark::DoNotOptimize(a.chamar("CteRecepcao", "cteRecepcaoLote", "cteRecepcaoLoteResult", envelope)); });
  }
  tempo.Informar(st, n, 1e3, "ms");
}

void BM_ConsultarRecibo(benchmark::State& st) {
  auto& a = ambiente();
  const int n = static_cast<int>(st.range(0));
  std::string lote = a.lote(n);
  const std::string recibo = a.cte->ExtrairRecibo(a.cte->EnviarCT("1", a.cte->AssinarCT(lote)));
  const std::string marcador = a.cte->DiretorioXmlTomadorServico() + recibo;
  const std::string texto = fb::readFile(marcador);
  const std::string envelope = fb::formatMessage(a.modelo("consultarecibo_soap.xml"), "35", "3.00",
                                                 fb::formatMessage(a.modelo("consultarecibo.xml"), "2", recibo));
  TempoComponente tempo;
  for (auto _ : st) {
    fb::writeFileAtomic(marcador, texto);  // the taker's files are written again each time
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.cte->ConsultarRecibo(recibo)); },
        [&] { benchmark::DoNotOptimize(a.chamar("CteRetRecepcao", "cteRetRecepcao", "cteRetRecepcaoResult", envelope)); });
  }
  tempo.Informar(st, n, 1e3, "ms");
}

}  // namespace

BENCHMARK(BM_AssinarCT)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnviarCT)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsultarRecibo)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
