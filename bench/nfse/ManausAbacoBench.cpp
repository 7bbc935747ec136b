// The Manaus and ABACO collections on a lot of 500 NFS-e, against the stand-in over HTTPS:
//   ConsultarLote/<key>   the proxy's lot query, which asks the lot's situation first ("4": then
//                         the lot), answered by canned replies (the lot's with 500 NFS-e, one in
//                         ten cancelled), and lists the cancelled notes (Cabecalho=true)
//   Registro/<key>        the print register of that reply, each NFS-e's RPS found through its
//                         pointer files in the lot's wrapped request log (ABACO by its three-part
//                         key)
// Each with the resident peak of its runs as the counter "pico_MB". Runs 9 times in random order
// (bench/PairedMain.cpp); read the medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/CasaTemporaria.h"
#include "bench/nfse/CasaNFSe.h"
#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkAbacoCollection.h"
#include "fiscal/nfse/providers/qbkManausCollection.h"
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

namespace benchenv {

// The benchmarks' checks derive from this count, but the reply's file name and the error text
// spell out 500, so a change here has to reach them too.
constexpr int kNotas = 500;
// The same string goes into the logged request and the canned reply.
const std::string kNs = "http:/www.abrasf.org.br/nfse.xsd";

class Componente : public TqbkNFSe {};

// Number, series and type identify the RPS, and the Id is built from the same three: rps(7) has
// the Id "7_A1_1". nota(7) repeats them in its IdentificacaoRps, which is what lets the print
// register pair the two.
std::string rps(int n) {
  const std::string s = std::to_string(n);
  return "<Rps><InfRps Id=\"" + s + "_A1_1\"><IdentificacaoRps><Numero>" + s +
         "</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2025-03-14T10:30:00</DataEmissao>"
         "<NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2</OptanteSimplesNacional>"
         "<IncentivadorCultural>2</IncentivadorCultural><Status>1</Status><Servico><Valores><ValorServicos>100.00"
         "</ValorServicos><IssRetido>2</IssRetido></Valores><ItemListaServico>01.07</ItemListaServico><Discriminacao>"
         "Servico de suporte numero " + s + "</Discriminacao><CodigoMunicipio>9999951</CodigoMunicipio></Servico>"
         "<Prestador><Cnpj>" + testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></Prestador>"
         "</InfRps></Rps>";
}

// The NFS-e number is kept apart from the RPS number by adding 1000: nota(7) is NFS-e 1007 for RPS
// 7. Multiples of ten also carry the cancellation text in OutrasInformacoes, so n from 1 to 500
// gives 50 cancelled notes (10, 20, up to 500).
std::string nota(int n) {
  const std::string s = std::to_string(n);
  return "<CompNfse><Nfse><InfNfse><Numero>" + std::to_string(1000 + n) + "</Numero><CodigoVerificacao>C" + s +
         "</CodigoVerificacao><DataEmissao>2025-03-14T10:31:00</DataEmissao><IdentificacaoRps><Numero>" + s +
         "</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissaoRps>2025-03-14</DataEmissaoRps>"
         "<NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2</OptanteSimplesNacional>"
         "<IncentivadorCultural>2</IncentivadorCultural><Competencia>2025-03-14</Competencia>" +
         (n % 10 == 0 ? std::string("<OutrasInformacoes>NOTA CANCELADA EM: 20/03/2025</OutrasInformacoes>") : std::string()) +
         "<Servico><Valores><ValorServicos>100.00</ValorServicos><IssRetido>2</IssRetido></Valores><ItemListaServico>01.07"
         "</ItemListaServico><Discriminacao>Servico de suporte numero " + s + "</Discriminacao><CodigoMunicipio>9999951"
         "</CodigoMunicipio></Servico><ValorCredito>0.00</ValorCredito><PrestadorServico><IdentificacaoPrestador><Cnpj>" +
         testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></IdentificacaoPrestador>"
         "<RazaoSocial>EMPRESA TESTE LTDA</RazaoSocial></PrestadorServico><OrgaoGerador><CodigoMunicipio>9999951"
         "</CodigoMunicipio><Uf>AM</Uf></OrgaoGerador></InfNfse></Nfse></CompNfse>";
}

// The stand-in with the Manaus and ABACO cities, answering the situation "4" and the lot of 500
// NFS-e; a component per key (ABACO's city asks the situation first); the lot's request log, as
// its send wrote it, and both keys' pointer files.
struct Ambiente {
  fs::path home;
  // Has to keep running for as long as the components may call it; the destructor stops it after
  // they are gone.
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<Componente> manaus, abaco;
  std::string notas;

  Ambiente() {
    const fs::path dir = benchcasa::casaTemporaria("nfse-manaus-abaco");
    home = dir / "home";
    authsim::SimOptions o;
    o.nfseDataDir = nfsebase::DadosSimulador(dir / "nfse-dados", {"Manaus", "ABACO"});
    std::string lista;
    // One pass builds both sides of the lot, so RPS i in the request always has its note in the
    // reply.
    for (int i = 1; i <= kNotas; ++i) {
      lista += rps(i);
      notas += nota(i);
    }
    notas = "<ConsultarLoteRpsResposta xmlns=\"" + kNs + "\"><ListaNfse>" + notas + "</ListaNfse></ConsultarLoteRpsResposta>";
    nfsetest::gravar(o.nfseDataDir / "retornos" / "Manaus" / "lote-500.xml", notas);
    sim = nfsetest::IniciarSimulador(dir / "sim", home, o);
    fb::writeFileAtomic(sim->scenarioFile(),
                        "[servico:ConsultarSituacaoLoteRpsEnvio]\nmensagem=Manaus/situacao-4.xml\n"
                        "[servico:ConsultarLoteRpsEnvio]\nmensagem=Manaus/lote-500.xml\n");
    // Changes only the timeout, on a copy of the settings in force, so that whatever else was set
    // up to here is kept. It allows 60 s for a call.
    auto s = fb::platform::currentPlatformSettings();
    s.timeoutPadraoMs = 60000;
    fb::platform::setPlatformSettings(s);
    const auto cidades = benchcasa::prepararCasaNFSe(home, {"Manaus", "ABACO"});
    // The same text goes into the Hom and Prod files below, so the servers found do not depend on
    // the environment a component works in.
    const std::string servidores = nfsebase::Servidores(cidades, sim->serversDir() / "nfseServidoresHom.ini");
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    manaus = componente("TESTEMANAUS");
    abaco = componente("TESTEABACOCHAVES");

    // The lot as its send logged it: the message inside the Manaus wrapper, in the SOAP envelope.
    const std::string mensagem = "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps Id=\"L1\" versao=\"1.00\"><NumeroLote>1"
                                 "</NumeroLote><Cnpj>" + testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>12345"
                                 "</InscricaoMunicipal><QuantidadeRps>" + std::to_string(kNotas) +
                                 "</QuantidadeRps><ListaRps>" + lista + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    const fs::path log = home / "Log" / "lote-500_enviar_lote_rps_envio.xml";
    // The message sits inside Nfsedadosmsg as plain XML, not escaped, so its InfRps elements can
    // be found in the log as they are.
    nfsetest::gravar(log, "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                          "<RecepcionarLoteRps xmlns=\"https://nfse.manaus.example/servicos\"><Nfsedadosmsg>" +
                              mensagem + "</Nfsedadosmsg></RecepcionarLoteRps></soap:Body></soap:Envelope>");
    std::vector<std::string> chaves;
    abaco::TqbkEnviarLoteRPS escritor;  // the ABRASF keys, then the three-part ones
    // The keys are taken from the bare message, without its wrapper and envelope, while the
    // pointer files name the wrapped log on disk. The register therefore has to find each RPS
    // through both layers.
    escritor.ObterChavesRps(mensagem, chaves);
    escritor.GerarArquivosPonteiro(log.string(), chaves);
  }
  ~Ambiente() {
    manaus.reset();
    abaco.reset();
    sim->stop();
    SetNFSeErrorLogFolder("");
  }

  // Builds a component for one city, with the folders and certificate name set before the
  // configuration is loaded and the city chosen after it. Both keys share the same log and pointer
  // folders, so they read the same request log.
  std::unique_ptr<Componente> componente(const std::string& cidade) {
    auto c = std::make_unique<Componente>();
    c->SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c->SetDiretorioEsquemas((home / "NFS/Esquemas").string());
    c->SetDiretorioLog((home / "Log").string());
    c->SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c->GetCertStrings().SetText(testpki::kNomeEmpresa);
    c->CarregarConfiguracoesCidade();
    c->SetCidade(cidade);
    c->SetCNPJ(testpki::kCnpjEmpresa);
    c->SetInscricaoMunicipal("12345");
    c->GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    return c;
  }
  // Maps a benchmark's argument to its component: 0 is Manaus and any other value ABACO, matching
  // the Arg values at the end.
  Componente& de(int chave) { return chave == 0 ? *manaus : *abaco; }
};

// Built on the first call and shared by the four benchmarks. That cost falls before the first
// one's timed loop, and the destructor runs when the process ends.
Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_ConsultarLote(benchmark::State& st) {
  Ambiente& a = ambiente();
  TqbkProxyNFSe proxy;
  proxy.SetComponenteNFSe(&a.de(static_cast<int>(st.range(0))));
  // No send issued the protocol "1"; it serves because the canned replies are chosen by service.
  // This untimed call supplies the answer to be checked.
  const std::string r = proxy.ConsultarLote("1", "Cabecalho=true");
  // The notes name their own number Numero, so a NumeroNfse can only come from the list of
  // cancelled ones: 500 / 10 = 50 are expected, beside 500 CompNfse.
  if (fb::engine::ContarOcorrencias("<CompNfse>", r) != kNotas ||
      fb::engine::ContarOcorrencias("<NumeroNfse>", r) != kNotas / 10)
    st.SkipWithError("the lot's 500 NFS-e and 50 cancelled notes were not all listed");
  benchmemoria::resetHighWater();
  for (auto _ : st) benchmark::DoNotOptimize(proxy.ConsultarLote("1", "Cabecalho=true"));
  st.counters["pico_MB"] = benchmemoria::highWaterMb();
  // The component belongs to the shared environment and outlives this local proxy, so it is
  // detached before the proxy is destroyed.
  proxy.SetComponenteNFSe(nullptr);
}

void BM_Registro(benchmark::State& st) {
  Ambiente& a = ambiente();
  Componente& c = a.de(static_cast<int>(st.range(0)));
  // Sets both parameters again on every run, on the command that the component then executes under
  // the same alias. Handing over the 500-note text is thus part of the measured time.
  auto registrar = [&] {
    TqbkCollectionItem* cmd = c.ObterComando("GerarRegisterXml");
    cmd->Parametros().SetValue("XML", a.notas);
    cmd->Parametros().SetValue("RpsLogEnvio", "");
    return c.ExecutarComando("GerarRegisterXml");
  };
  // The reply holds no InfRps element, so each one counted was brought in from the request log.
  // The search text leaves out the closing bracket because the element carries an Id attribute.
  if (fb::engine::ContarOcorrencias("<InfRps", registrar()) != kNotas) st.SkipWithError("an RPS was not found");
  benchmemoria::resetHighWater();
  for (auto _ : st) benchmark::DoNotOptimize(registrar());
  st.counters["pico_MB"] = benchmemoria::highWaterMb();
}

// The key in each name has to agree with its Arg, since only the argument reaches the benchmark
// function.
BENCHMARK(BM_ConsultarLote)->Name("ConsultarLote/Manaus")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsultarLote)->Name("ConsultarLote/ABACO")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Registro)->Name("Registro/Manaus")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Registro)->Name("Registro/ABACO")->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace benchenv
