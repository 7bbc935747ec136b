// The component's road of a batch against the authorities' stand-in, for batches of 1 and 50
// notes: AssinarNota, EnviarNF, ConsultarRecibo (with the recipient XML it writes) and the
// recipient XML rebuilt from the logs. Each iteration times the component's operation and, right
// after it on the same input, what the outside layer does for it alone (the signatures; the
// call to the service), so the two are measured in pairs under the same load. Reported per note (bench/TempoComponente.h):
//   componente_us   the whole operation
//   camada_us       signing or transport (with the stand-in's work) alone
//   proprio_us      the difference: the component's own work
// Runs 9 times in random order (bench/PairedMain.cpp); read the medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/CasaTemporaria.h"
#include "bench/TempoComponente.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "tests/nfe/NFeComponentSupport.h"

namespace fs = std::filesystem;
using namespace fb::nfe;

namespace {

struct Ambiente {
  fs::path dir;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<TqbkNFe> nfe;
  long long proximo = 1000;

  Ambiente() {
    dir = benchcasa::casaTemporaria("nfe-operacoes");
    nfeteste::PrepararAmbiente(dir);
    InstalarEsquemasNFe(dir / "home", FISCO_SCHEMAS_DIR);
    sim = nfeteste::IniciarSimulador(dir / "sim");
    auto s = fb::platform::currentPlatformSettings();
    s.timeoutPadraoMs = 60000;
    fb::platform::setPlatformSettings(s);

    nfe = std::make_unique<TqbkNFe>();
    nfe->SetUF("SP");
    nfe->CNPJ = testpki::kCnpjEmpresa;
    nfe->AtualizarArquivoServidores = false;
    nfe->SetArquivoServidoresHom((sim->serversDir() / "nfeServidoresHom.ini").string());
    nfe->SetArquivoServidoresProd((sim->serversDir() / "nfeServidoresProd.ini").string());
    nfe->SetDiretorioLog((dir / "log").string());
    nfe->SetDiretorioXmlDestinatario((dir / "dest").string());
    nfe->SetDiretorioEsquemas((dir / "home" / "NFE" / "Esquemas").string());
    nfe->ObterKarstX();
    nfe->NomeCertificado().SetText(testpki::kNomeEmpresa);
  }
  ~Ambiente() {
    nfe.reset();
    sim->stop();
  }

  // A batch of notes never sent before.
  std::string lote(int notas) {
    std::string t;
    for (int i = 0; i < notas; ++i) t += nfesample::nfe(testpki::kCnpjEmpresa, proximo++);
    return t;
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_AssinarNota(benchmark::State& st) {
  auto& a = ambiente();
  const std::string lote = a.lote(static_cast<int>(st.range(0)));
  // What the layer signs for the component: each note in its signing document.
  std::vector<std::pair<std::string, std::string>> documentos;
  for (int i = 0; i < st.range(0); ++i) {
    std::string doc = a.nfe->ObterTemplateAssinatura(TqbkNFeXmlUtils::ObterInfNFe(i, lote, false));
    documentos.emplace_back(doc, TqbkNFeXmlUtils::ObterIdXml(doc, ""));
  }
  auto& karst = a.nfe->ObterKarstX();
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.nfe->AssinarNota(lote)); },
        [&] {
          karst.SignerSettings().ElementoAssinar = "infNFe";
          for (const auto& [doc, id] : documentos) benchmark::DoNotOptimize(karst.AssinarXml(doc, id));
        });
  }
  tempo.Informar(st, static_cast<double>(st.range(0)), 1e6, "us");
}

void BM_EnviarNF(benchmark::State& st) {
  auto& a = ambiente();
  const std::string assinados = a.nfe->AssinarNota(a.lote(static_cast<int>(st.range(0))));
  const std::string pedido = fb::formatMessage(a.nfe->ObterTemplate("pedido_enviarnota.xml"), "1", assinados, "");
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.nfe->EnviarNF("0000001", assinados, false)); },
        [&] { benchmark::DoNotOptimize(a.nfe->ValidarArquivosServidores().EnviarNF("0000001", pedido, false)); });
  }
  tempo.Informar(st, static_cast<double>(st.range(0)), 1e6, "us");
}

void BM_ConsultarRecibo(benchmark::State& st) {
  auto& a = ambiente();
  const std::string assinados = a.nfe->AssinarNota(a.lote(static_cast<int>(st.range(0))));
  const std::string recibo = ObterNRec(a.nfe->EnviarNF("0000002", assinados, false));
  const std::string link = a.nfe->DiretorioXmlDestinatario() + recibo;
  const std::string texto = fb::readFile(link);
  TempoComponente tempo;
  for (auto _ : st) {
    fb::writeFileAtomic(link, texto);  // composed again each time
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.nfe->ConsultarRecibo(recibo)); },
        [&] { benchmark::DoNotOptimize(a.nfe->ValidarArquivosServidores().ConsultarRecibo(recibo)); });
  }
  tempo.Informar(st, static_cast<double>(st.range(0)), 1e6, "us");
}

void BM_GerarXMLEnvioDestinatario(benchmark::State& st) {
  auto& a = ambiente();
  const int n = static_cast<int>(st.range(0));
  const std::string assinados = a.nfe->AssinarNota(a.lote(n));
  const std::string lote = "00000" + std::to_string(n + 10);
  const std::string recibo = ObterNRec(a.nfe->EnviarNF(lote, assinados, false));
  a.nfe->ConsultarRecibo(recibo);
  std::vector<std::string> chaves;
  for (int i = 0; i < n; ++i) chaves.push_back(ObterChaveInfNFe(TqbkNFeXmlUtils::ObterInfNFe(i, assinados, false)));
  const std::string envio = lote + "-env-lot.xml", retorno = recibo + "-pro-rec.xml";
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] {
          for (const auto& c : chaves)
          benchmark::DoNotOptimize(a.nfe->GerarXMLEnvioDestinatario(c, envio, retorno, ""));
        },
        [] {});
  }
  tempo.Informar(st, static_cast<double>(st.range(0)), 1e6, "us");
}

}  // namespace

BENCHMARK(BM_AssinarNota)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnviarNF)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsultarRecibo)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GerarXMLEnvioDestinatario)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
