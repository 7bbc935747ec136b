// Signing RPS lots with the test company's certificate: AssinarXmlLote (every RPS and then the lot,
// the RPS on one parse of the lot) and AssinarListaRps (each RPS given its Id and signed by its
// skeleton), on lots of 1, 50 and 500 RPS; and the GINFES provider's lot: its "AssinarXML" (e-mails
// and reserved characters taken out, then AssinarXmlLote) and the pointer files of the lot it sent
// (GerarPonteirosRps, one file per RPS); the DEISS provider's "AssinarXML" on an ABRASF 2.x lot
// (each RPS given the Id "RPS_" + its number, then every RPS and the lot signed); the PontaGrossa
// provider's "AssinarXML" on an ABRASF 2.01 lot (each inner Rps given the Id of its identification,
// every RPS signed in the one parsed lot, then the lot); the SaoPaulo provider's
// GerarAssinaturasRps (each RPS's fixed-width text built from its elements and signed RSA-SHA1 into
// its Assinatura). Each benchmark runs 9 times, the runs of all of them in a
// random order; the medians are reported, with per RPS:
//   us_por_rps          the CPU time of one RPS (user and system)
//   us_usuario_por_rps  its user time alone: the pointer files are written durably (each file
//                       synced, their folder once a lot), and the kernel's time for that follows
//                       the disk's other writers
//   pico_kb             the most memory one run added to the process (resident, peak over baseline)
// At the end, for each operation, the ratio of the medians of us_por_rps of the 500-RPS lot and
// the 50-RPS lot, and that of us_usuario_por_rps: signing and pointing cost the same per RPS
// whatever the lot's size, so the ratio must stay at or below 1.15, what the shared signer does.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/providers/qbkDEISSCollection.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/providers/qbkPontaGrossaCollection.h"
#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/platform/TestPki.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

const std::string kNs = "http://www.abrasf.org.br/nfse.xsd";

class Corrigir : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    SetResponse(Parametros().GetValue("XML"));
  }
};

TqbkLinhasColecao linhas() { return {{"CorrigirXml", Comando<Corrigir>()}, {"AssinarXML", Comando<TqbkAssinarXML>()}}; }

class Componente : public TqbkNFSe {};

// The benchmark's own folder (home, certificates, pointer files), removed at the end.
fs::path& pastaBench() {
  static fs::path p;
  return p;
}

void preparar() {
  static const bool feito = [] {
    CollectionFactory().RegistrarColecao("BenchAssinatura", ColecaoPorLinhas(&linhas));
    CollectionFactory().RegistrarColecao("GINFES", ClasseColecao<ginfes::TqbkGinfesCollection>());
    CollectionFactory().RegistrarColecao("DEISS", ClasseColecao<deiss::TqbkDEISSCollection>());
    CollectionFactory().RegistrarColecao("PontaGrossa", ClasseColecao<pontagrossa::TqbkPontaGrossaCollection>());
    CollectionFactory().RegistrarColecao("SaoPaulo", ClasseColecao<saopaulo::TqbkSaoPauloCollection>());
    const fs::path d = fs::temp_directory_path() / ("fisco-bench-assinatura-" + std::to_string(::getpid()));
    pastaBench() = d;
    fs::create_directories(d / "Esquemas/QuillNFSe");
    fs::create_directories(d / "Templates");
    fb::writeFileAtomic(d / "nfseLocais.ini",
                        "[LOCAIS]\nBENCHASSINA=9999901\nBENCHGINFES=9999941\nBENCHDEISS=9999931\nBENCHPG=9999185\n"
                        "BENCHSP=9935501\n[BENCHSP]\nCollectionName=SaoPaulo\n"
                        "[BENCHPG]\nCollectionName=PontaGrossa\nIdTag=Id\nIdRpsAutomatico=1\n[BENCHASSINA]\n"
                        "CollectionName=BenchAssinatura\n[BENCHGINFES]\nCollectionName=GINFES\nIdTag=Id\n[BENCHDEISS]\n"
                        "CollectionName=DEISS\nIdTag=Id\nGerarAssinaturaRps=1\nGerarAssinaturaXml=1\nIdRpsAutomatico=1\n"
                        "UsarIdLoteRps=1\n");
    fs::create_directories(d / "Ponteiros");
    TqbkCustomNFSe::CarregarDiretorioXmlImpressao((d / "Ponteiros").string());
    fb::writeFileAtomic(d / "nfseServidoresHom.ini", "");
    fb::writeFileAtomic(d / "nfseServidoresProd.ini", "");
    fb::writeFileAtomic(d / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fb::writeFileAtomic(d / "Templates/Rps.xml", "<Rps>%s%s</Rps>");
    fb::writeFileAtomic(d / "Templates/signature_info.xml",
                        "<Signature Id=\"%s\" xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"%s\">"
                        "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference>"
                        "</SignedInfo><SignatureValue/><KeyInfo/></Signature>");
    fb::platform::PlatformSettings s;
    s.homeDir = d;
    s.programDir = d;
    fb::platform::setPlatformSettings(s);
    fb::platform::CertificateStore(s.effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    return true;
  }();
  (void)feito;
}

// An ABRASF 1.00 RPS of the size the cities send.
std::string rps(int n) {
  const std::string numero = std::to_string(n);
  return "<Rps><InfRps><IdentificacaoRps><Numero>" + numero + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
         "<DataEmissao>2024-01-15T10:00:00</DataEmissao><NaturezaOperacao>1</NaturezaOperacao>"
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural><Status>1</Status>"
         "<Servico><Valores><ValorServicos>100.00</ValorServicos><IssRetido>2</IssRetido><ValorIss>5.00</ValorIss>"
         "<Aliquota>0.05</Aliquota></Valores><ItemListaServico>01.01</ItemListaServico><Discriminacao>SERVICO " +
         numero + "</Discriminacao><CodigoMunicipio>9999901</CodigoMunicipio></Servico><Prestador><Cnpj>" +
         testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></Prestador><Tomador>"
         "<IdentificacaoTomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj></IdentificacaoTomador>"
         "<RazaoSocial>TOMADOR</RazaoSocial></Tomador></InfRps></Rps>";
}
std::string lista(int n) {
  std::string l = "<ListaRps xmlns=\"" + kNs + "\">";
  for (int i = 1; i <= n; ++i) l += rps(i);
  return l + "</ListaRps>";
}
std::string lote(int n) {
  return "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps Id=\"L1\"><NumeroLote>1</NumeroLote><Cnpj>" +
         testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal><QuantidadeRps>" +
         std::to_string(n) + "</QuantidadeRps>" + lista(n).replace(9, kNs.size() + 9, "") + "</LoteRps></EnviarLoteRpsEnvio>";
}

// Resident memory: the current size, and the peak since the last reset (Linux keeps it).
long statusKb(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo, 0) == 0) return std::stol(linha.substr(linha.find(':') + 1));
  return 0;
}
void zerarPico() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The user CPU time of the calling thread, in microseconds.
double usuarioUs() {
  rusage r{};
  ::getrusage(RUSAGE_THREAD, &r);
  return static_cast<double>(r.ru_utime.tv_sec) * 1e6 + static_cast<double>(r.ru_utime.tv_usec);
}

template <typename F>
void medir(benchmark::State& st, int n, F&& operacao) {
  long pico = 0;
  double usuario = 0;
  for (auto _ : st) {
    st.PauseTiming();
    zerarPico();
    const long base = statusKb("VmRSS:");
    const double inicio = usuarioUs();
    st.ResumeTiming();
    operacao();
    st.PauseTiming();
    usuario += usuarioUs() - inicio;
    pico = std::max(pico, statusKb("VmHWM:") - base);
    st.ResumeTiming();
  }
  st.counters["us_por_rps"] = benchmark::Counter(static_cast<double>(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
  st.counters["us_usuario_por_rps"] = usuario / (static_cast<double>(st.iterations()) * n);
  st.counters["pico_kb"] = static_cast<double>(pico);
}

void BM_AssinarXmlLote(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  Componente c;
  c.CarregarConfiguracoesCidade();
  c.SetCidade("BENCHASSINA");
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  auto& cmd = *dynamic_cast<TqbkAssinarXML*>(c.ObterComando("AssinarXML"));
  const std::string entrada = lote(n);
  medir(st, n, [&] {
    std::string xml = entrada;
    cmd.AssinarXmlLote(xml, &c);
    benchmark::DoNotOptimize(xml);
  });
}
BENCHMARK(BM_AssinarXmlLote)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_AssinarListaRps(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  Componente c;
  c.CarregarConfiguracoesCidade();
  c.SetCidade("BENCHASSINA");
  c.CarregarConfiguracoesCidade();
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  const std::string entrada = lista(n);
  medir(st, n, [&] { benchmark::DoNotOptimize(c.AssinarListaRps(entrada)); });
}
BENCHMARK(BM_AssinarListaRps)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The GINFES city's component, its certificate by name.
struct ComponenteGinfes {
  Componente c;
  ComponenteGinfes() {
    c.CarregarConfiguracoesCidade();
    c.SetCidade("BENCHGINFES");
    c.CarregarConfiguracoesCidade();
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  }
};

void BM_AssinarLoteGinfes(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  ComponenteGinfes g;
  TqbkCollectionItem& cmd = *g.c.ObterComando("AssinarXML");
  const std::string entrada = lote(n);
  medir(st, n, [&] {
    cmd.Parametros().SetValue("XML", entrada);
    cmd.InternalExecute(&g.c);
    benchmark::DoNotOptimize(cmd.GetResponse());
  });
}
BENCHMARK(BM_AssinarLoteGinfes)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The pointer step of the GINFES send on its own, with the request log's name it writes.
class PonteirosGinfes : public ginfes::TqbkEnviarLoteRpsGinfes {
 public:
  void Gerar(TqbkCustomNFSe* c, const std::string& aRequisicao, const std::string& aResposta) {
    SetArquivoLogEnvio("/var/log/fisco/20250314-103000-000_1_enviar_lote_rps_envio.xml");
    GerarPonteirosRps(c, aRequisicao, aResposta);
  }
};

void BM_GerarPonteirosRpsGinfes(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  ComponenteGinfes g;
  PonteirosGinfes cmd;
  // The signed lot as the outer template places it, and the city's answer with a protocol.
  const std::string requisicao =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><RecepcionarLoteRps "
      "xmlns=\"https://homologacao.ginfes.example/nfse\"><nfseDadosMsg>" +
      lote(n) + "</nfseDadosMsg></RecepcionarLoteRps></soap:Body></soap:Envelope>";
  const std::string resposta = "<EnviarLoteRpsResposta xmlns=\"" + kNs +
                               "\"><NumeroLote>1</NumeroLote><Protocolo>202500000000001</Protocolo></EnviarLoteRpsResposta>";
  medir(st, n, [&] { cmd.Gerar(&g.c, requisicao, resposta); });
}
BENCHMARK(BM_GerarPonteirosRpsGinfes)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// An ABRASF 2.02 lot of n RPS without identifiers (the lot without its Id: "L1" is given).
std::string lote22(int n) {
  std::string l = "<EnviarLoteRpsSincronoEnvio xmlns=\"" + kNs + "\"><LoteRps versao=\"2.02\"><NumeroLote>1</NumeroLote>"
                  "<CpfCnpj><Cnpj>" + std::string(testpki::kCnpjEmpresa) + "</Cnpj></CpfCnpj><QuantidadeRps>" +
                  std::to_string(n) + "</QuantidadeRps><ListaRps>";
  for (int i = 1; i <= n; ++i) {
    const std::string numero = std::to_string(i);
    l += "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>" + numero +
         "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2024-01-15</DataEmissao><Status>1</Status>"
         "</Rps><Competencia>2024-01-15</Competencia><Servico><Valores><ValorServicos>100.00</ValorServicos></Valores>"
         "<IssRetido>2</IssRetido><ItemListaServico>01.01</ItemListaServico><Discriminacao>SERVICO " + numero +
         "</Discriminacao><CodigoMunicipio>9999931</CodigoMunicipio><ExigibilidadeISS>1</ExigibilidadeISS></Servico>"
         "<Prestador><CpfCnpj><Cnpj>" + std::string(testpki::kCnpjEmpresa) +
         "</Cnpj></CpfCnpj></Prestador><OptanteSimplesNacional>2</OptanteSimplesNacional>"
         "<IncentivoFiscal>2</IncentivoFiscal></InfDeclaracaoPrestacaoServico></Rps>";
  }
  return l + "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
}

void BM_AssinarXmlDEISS(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  Componente c;
  c.CarregarConfiguracoesCidade();
  c.SetCidade("BENCHDEISS");
  c.CarregarConfiguracoesCidade();
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  TqbkCollectionItem& cmd = *c.ObterComando("AssinarXML");
  const std::string entrada = lote22(n);
  medir(st, n, [&] {
    cmd.Parametros().SetValue("XML", entrada);
    cmd.InternalExecute(&c);
    benchmark::DoNotOptimize(cmd.GetResponse());
  });
}
BENCHMARK(BM_AssinarXmlDEISS)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_AssinarXmlPG(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  Componente c;
  c.CarregarConfiguracoesCidade();
  c.SetCidade("BENCHPG");
  c.CarregarConfiguracoesCidade();
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  TqbkCollectionItem& cmd = *c.ObterComando("AssinarXML");
  // The 2.01 lot root, its LoteRps with the Id the lot signature references.
  std::string entrada = lote22(n);
  for (const char* raiz : {"<EnviarLoteRpsSincronoEnvio ", "</EnviarLoteRpsSincronoEnvio>"}) {
    const std::string r = raiz;
    entrada.replace(entrada.find(r), r.size(), r[1] == '/' ? "</EnviarLoteRpsEnvio>" : "<EnviarLoteRpsEnvio ");
  }
  entrada.replace(entrada.find("<LoteRps versao=\"2.02\">"), 23, "<LoteRps Id=\"L1\" versao=\"2.01\">");
  medir(st, n, [&] {
    cmd.Parametros().SetValue("XML", entrada);
    cmd.InternalExecute(&c);
    benchmark::DoNotOptimize(cmd.GetResponse());
  });
}
BENCHMARK(BM_AssinarXmlPG)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// A São Paulo lot of n RPS, each with the forty "0" of the TX2 generation in its Assinatura.
std::string loteSaoPaulo(int n) {
  std::string l = "<PedidoEnvioLoteRPS xmlns=\"http://nfe.saopaulo.example/nfe\"><Cabecalho Versao=\"1\"><CPFCNPJRemetente>"
                  "<CNPJ>" + std::string(testpki::kCnpjEmpresa) + "</CNPJ></CPFCNPJRemetente><QtdRPS>" + std::to_string(n) +
                  "</QtdRPS></Cabecalho>";
  for (int i = 1; i <= n; ++i)
    l += "<RPS><Assinatura>" + std::string(40, '0') + "</Assinatura><ChaveRPS><InscricaoPrestador>4546565"
         "</InscricaoPrestador><SerieRPS>A</SerieRPS><NumeroRPS>" + std::to_string(i) + "</NumeroRPS></ChaveRPS>"
         "<TipoRPS>RPS</TipoRPS><DataEmissao>2026-12-15</DataEmissao><StatusRPS>N</StatusRPS><TributacaoRPS>T"
         "</TributacaoRPS><ValorServicos>1000.00</ValorServicos><ValorDeducoes>0</ValorDeducoes><CodigoServico>2658"
         "</CodigoServico><AliquotaServicos>0.05</AliquotaServicos><ISSRetido>false</ISSRetido><CPFCNPJTomador><CNPJ>"
         "98765432000198</CNPJ></CPFCNPJTomador><Discriminacao>SERVICO " + std::to_string(i) + "</Discriminacao></RPS>";
  return l + "</PedidoEnvioLoteRPS>";
}

void BM_GerarAssinaturasRpsSaoPaulo(benchmark::State& st) {
  preparar();
  const int n = static_cast<int>(st.range(0));
  Componente c;
  c.CarregarConfiguracoesCidade();
  c.SetCidade("BENCHSP");
  c.CarregarConfiguracoesCidade();
  c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  auto& cmd = *dynamic_cast<saopaulo::TqbkAssinarXMLSaoPaulo*>(c.ObterComando("AssinarXML"));
  const std::string entrada = loteSaoPaulo(n);
  if (cmd.GerarAssinaturasRps(&c, entrada).find(std::string(40, '0')) != std::string::npos)
    st.SkipWithError("an RPS was left without its signature");
  medir(st, n, [&] { benchmark::DoNotOptimize(cmd.GerarAssinaturasRps(&c, entrada)); });
}
BENCHMARK(BM_GerarAssinaturasRpsSaoPaulo)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// Prints, after the usual report, the ratio 500/50 of the medians of us_por_rps and of
// us_usuario_por_rps.
// What the shared signer does from 50 to 500 RPS: a provider's signing grows no faster.
constexpr double kLimite = 1.15;

class Relator : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
      for (const char* contador : {"us_por_rps", "us_usuario_por_rps"}) {
        auto it = r.counters.find(contador);
        if (it != r.counters.end())
          medianas_[r.run_name.function_name + " " + contador][r.run_name.args] = it->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [nome, porTamanho] : medianas_) {
      auto a = porTamanho.find("50"), b = porTamanho.find("500");
      if (a == porTamanho.end() || b == porTamanho.end() || a->second <= 0) continue;
      const double razao = b->second / a->second;
      std::printf("%-48s 500/50 = %.2f (%.1f / %.1f) %s\n", nome.c_str(), razao, b->second, a->second,
                  razao <= kLimite ? "ok" : "ACIMA DE 1.15");
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> medianas_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> padrao = {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=9",
                                     "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args = {argv[0]};
  for (auto& p : padrao) args.push_back(p.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  Relator relator;
  benchmark::RunSpecifiedBenchmarks(&relator);
  benchmark::Shutdown();
  if (!pastaBench().empty()) {
    std::error_code ec;
    fs::remove_all(pastaBench(), ec);
  }
  return 0;
}
