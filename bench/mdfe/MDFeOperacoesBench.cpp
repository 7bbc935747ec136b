// The component's road of a manifest against the authorities' stand-in, for a manifest of 1 and
// of 2,000 NF-e keys: AssinarMDFe, EnviarMDFe and ConsultarReciboMDFe (with the recipient XML it
// writes). Each iteration times the component's operation and, right after it on the same input,
// what the outside layer does for it alone (the signature; the call to the service, with the
// stand-in's work), so the two are measured in pairs under the same load. Reported per operation
// (bench/TempoComponente.h):
//   componente_ms   the whole operation
//   camada_ms       signing or transport alone
//   proprio_ms      the difference: the component's own work
// And the checks of a lot near the size limit (1,024,000 characters): the component's
// ValidarLoteParaEnvio (size, signature, lot and mode schemas) beside the two schema validations
// made directly through the utility object.
// Runs 9 times in random order (bench/PairedMain.cpp); read the medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/CasaTemporaria.h"
#include "bench/TempoComponente.h"
#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeTemplates.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"
#include "tests/mdfe/MDFeComponenteTeste.h"
#include "tests/sim/MDFeRequests.h"

namespace fs = std::filesystem;
namespace mr = mdferequests;
using namespace fb::mdfe;

namespace {

struct Ambiente {
  fs::path dir;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<TqbkMDFe> mdfe;
  long long proximo = 1000;

  Ambiente() {
    dir = benchcasa::casaTemporaria("mdfe-operacoes");
    nfeteste::PrepararAmbiente(dir);
    sim = nfeteste::IniciarSimulador(dir / "sim");
    auto s = fb::platform::currentPlatformSettings();
    s.timeoutPadraoMs = 60000;
    fb::platform::setPlatformSettings(s);
    mdfe = std::make_unique<TqbkMDFe>();
    mdfeteste::Configurar(*mdfe, *sim, dir / "programa");
  }
  ~Ambiente() {
    mdfe.reset();
    sim->stop();
  }

  mr::Manifesto manifesto(int nfes) {
    mr::Manifesto m;
    m.cnpj = testpki::kCnpjEmpresa;
    m.nMDF = proximo++;
    m.nfes = nfes;
    return m;
  }
  std::string url(const std::string& servico) {
    return fb::IniFile(sim->serversDir() / "mdfeServidoresHom.ini").readString("SP", servico);
  }
  // A SOAP call of the layer alone.
  std::string chamar(const std::string& servico, const std::string& operacao, const std::string& envelope) {
    const std::string ns = mr::M + "/wsdl/" + servico;
    return mdfe->ObterKarstX().ChamarServico(url(servico), envelope, ns + "/" + operacao, operacao + "Result", ns);
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_AssinarMDFe(benchmark::State& st) {
  auto& a = ambiente();
  const auto man = a.manifesto(static_cast<int>(st.range(0)));
  const std::string chave = mr::accessKey(man), xml = mr::mdfe(man);
  // What the layer signs for the component: the lot with the QR-code supplement.
  const std::string documento =
      fb::formatMessage(TemplateMDFe("estruturaEnvio.txt"), "3.00",
                        mr::comSuplemento(xml, mr::qrCode(a.url("MDFeConsultaQrCode"), chave, "2")));
  auto& karst = a.mdfe->ObterKarstX();
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.mdfe->AssinarMDFe(xml)); },
        [&] {
          a.mdfe->PrepararAssinatura("infMDFe");
          benchmark::DoNotOptimize(karst.AssinarXml(documento, "MDFe" + chave));
        });
  }
  tempo.Informar(st, 1, 1e3, "ms");
}

void BM_EnviarMDFe(benchmark::State& st) {
  auto& a = ambiente();
  const std::string assinado = a.mdfe->AssinarMDFe(mr::mdfe(a.manifesto(static_cast<int>(st.range(0)))));
  const std::string lote = a.mdfe->ObterKarstUtils().PrepararXml(a.mdfe->InserirIdLote(assinado, "1"));
  const std::string envelope = fb::formatMessage(TemplateMDFe("envio.soap"), "35", "3.00", lote);
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.mdfe->EnviarMDFe("1", assinado)); },
        [&] { benchmark::DoNotOptimize(a.chamar("MDFeRecepcao", "mdfeRecepcaoLote", envelope)); });
  }
  tempo.Informar(st, 1, 1e3, "ms");
}

void BM_ConsultarReciboMDFe(benchmark::State& st) {
  auto& a = ambiente();
  const auto man = a.manifesto(static_cast<int>(st.range(0)));
  const std::string lote = std::to_string(man.nMDF);
  const std::string recibo = ExtrairValorTag("nRec", a.mdfe->EnviarMDFe(lote, a.mdfe->AssinarMDFe(mr::mdfe(man))));
  const std::string marcador = a.mdfe->DiretorioXmlDestinatario() + recibo;
  const std::string texto = fb::readFile(marcador);
  const std::string envelope = fb::formatMessage(
      TemplateMDFe("pedido_consultarecibo.soap"), "35", "3.00",
      fb::formatMessage(TemplateMDFe("pedido_consultarecibo.xml"), "3.00", "2", recibo));
  TempoComponente tempo;
  for (auto _ : st) {
    fb::writeFileAtomic(marcador, texto);  // the recipient XML is written again each time
    tempo.Medir(
        st, [&] { benchmark::DoNotOptimize(a.mdfe->ConsultarReciboMDFe(recibo)); },
        [&] { benchmark::DoNotOptimize(a.chamar("MDFeRetRecepcao", "mdfeRetRecepcao", envelope)); });
  }
  tempo.Informar(st, 1, 1e3, "ms");
}

// A signed lot a little under 1,024,000 characters: its NF-e keys over two unloading
// municipalities (the layout takes 10,000 a municipality).
std::string loteGrande(Ambiente& a) {
  const int nfes = 13300;
  std::string xml = mr::mdfe(a.manifesto(nfes));
  std::size_t p = 0;
  for (int i = 0; i < nfes / 2; ++i) p = xml.find("</infNFe>", p) + 9;
  xml.insert(p, "</infMunDescarga><infMunDescarga><cMunDescarga>3304557</cMunDescarga><xMunDescarga>RIO DE JANEIRO"
                "</xMunDescarga>");
  return a.mdfe->ObterKarstUtils().PrepararXml(a.mdfe->InserirIdLote(a.mdfe->AssinarMDFe(xml), "1"));
}

void BM_ValidarLoteParaEnvio(benchmark::State& st) {
  auto& a = ambiente();
  static const std::string lote = loteGrande(a);
  auto& u = a.mdfe->ObterKarstUtils();
  const std::string pasta = a.mdfe->ObterDiretorioEsquemasVersao() + "PL_MDFe_300a/";
  std::string rodo;
  u.ConsultarXPath(lote, "//*[local-name()=\"rodo\"]", false, "", rodo);
  TempoComponente tempo;
  for (auto _ : st) {
    tempo.Medir(
        st, [&] { a.mdfe->ValidarLoteParaEnvio(lote); },
        [&] {
          u.ValidarPorXsd(lote, mr::M, pasta + "enviMDFe_v3.00.xsd");
          u.ValidarPorXsd(rodo, mr::M, pasta + "mdfeModalRodoviario_v3.00.xsd");
        });
  }
  st.counters["caracteres"] = static_cast<double>(fb::utf8Decode(lote).size());
  tempo.Informar(st, 1, 1e3, "ms");
}

}  // namespace

BENCHMARK(BM_AssinarMDFe)->Arg(1)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnviarMDFe)->Arg(1)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsultarReciboMDFe)->Arg(1)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidarLoteParaEnvio)->UseManualTime()->Unit(benchmark::kMillisecond);
