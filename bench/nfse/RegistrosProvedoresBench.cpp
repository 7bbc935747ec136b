// The print register of the providers whose register does not go through the ABRASF loop's own
// lookups, on a reply of 50 and of 500 notes issued from one lot: each note's RPS found through
// its pointer file in the lot's request log (Obaratec, Salvador with its complementary data, El,
// INFISC, Cotia), or in the request log handed over (SaoPaulo, SIL). A register of n notes reads
// and parses its log once and walks its reply once, so the CPU time of 500 notes is about ten
// times that of 50 (the growth PairedMain prints). Runs interleaved, medians reported, with the
// time of one note as the counter "us_por_nota".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "fiscal/nfse/providers/qbkCotiaCollection.h"
#include "fiscal/nfse/providers/qbkElCollection.h"
#include "fiscal/nfse/providers/qbkInfiscCollection.h"
#include "fiscal/nfse/providers/qbkObaratecCollection.h"
#include "fiscal/nfse/providers/qbkSILCollection.h"
#include "fiscal/nfse/providers/qbkSalvadorCollection.h"
#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

// Issuer of every lot. The generators write it into replies and logs, and most pointer keys are
// built from it, so one constant keeps both sides of the lookup in agreement.
const std::string kCnpj = "11222333000181";
// The city registration given to the component and written into the texts. The São Paulo lot puts
// a 0 before it (04546565) and the SIL lot also writes it with punctuation (454.656-5), so a
// change here must be carried over to that literal.
const std::string kInscricao = "4546565";

// The texts of one size: the reply, the log and the pointer keys of its notes.
struct Lote {
  std::string resposta, log;
  // Entry i belongs to note i + 1. An empty entry stands for the ABRASF key, which the scenario
  // builds itself; the list stays empty when the log is handed over.
  std::vector<fb::engine::PartesChavePonteiro> ponteiros;
  bool logDado = false;  // the log is handed over instead of being found through the pointers
};

// Each family's lot of n notes.
using Gerador = std::function<Lote(int)>;

// Note i carries IdBloco i in the reply and again in the log, while its NumeroNfse is 1000 + i.
// For i = 7 the block is 7 and the note 1007, so a lookup by the wrong number finds nothing in
// lots of these sizes. The pointer key is built from the registration and the block number.
Lote obaratec(int n) {
  Lote l;
  l.resposta = "<Retorno>";
  l.log = "<Nfse>";
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    l.resposta += "<nfse IdBloco=\"" + s + "\" InscricaoMunicipal=\"" + kInscricao + "\"><NumeroNfse>" +
                  std::to_string(1000 + i) + "</NumeroNfse><CodigoVerificacao>AB" + s +
                  "</CodigoVerificacao><DescricaoObservacao>SERVICO " + s + "</DescricaoObservacao></nfse>";
    l.log += "<EmissaoNota InscricaoMunicipal=\"" + kInscricao + "\" NumeroRps=\"" + s + "\" IdBloco=\"" + s +
             "\"><DescricaoObservacao>SERVICO " + s + "</DescricaoObservacao><ValorServico>100.00</ValorServico></EmissaoNota>";
    l.ponteiros.push_back(obaratec::PartesChaveObaratec(kInscricao, s));
  }
  l.resposta += "</Retorno>";
  l.log += "</Nfse>";
  return l;
}

// Four lists grow together: notes and their complementary data for the reply, RPS and their
// complementary data for the log. Every note therefore needs one partner in each of the other
// three lists.
Lote salvador(int n) {
  Lote l;
  std::string notas, complementares, rps, rpsComplementares;
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i), nfse = std::to_string(1000 + i);
    // One fragment goes into the note, the RPS and the complementary RPS, so the three agree on
    // number, series and type by construction. The series A and type 1 are repeated in the
    // scenario's pointer path and must change there too.
    const std::string id = "<IdentificacaoRps><Numero>" + s + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>";
    notas += "<CompNfse><Nfse><InfNfse><Numero>" + nfse + "</Numero>" + id +
             "<PrestadorServico><IdentificacaoPrestador><Cnpj>" + kCnpj +
             "</Cnpj></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse></CompNfse>";
    // In the reply the complementary data is tied to its note by the NFS-e number (1001 for the
    // first), not by the RPS identification used in the log.
    complementares += "<NfseComplementar><InfNfseComplementar><Numero>" + nfse + "</Numero><Obra>Nota " + nfse +
                      "</Obra></InfNfseComplementar></NfseComplementar>";
    rps += "<Rps><InfRps Id=\"R" + s + "\">" + id + "<Prestador><Cnpj>" + kCnpj +
           "</Cnpj><InscricaoMunicipal>123</InscricaoMunicipal></Prestador><Discriminacao>Servico " + s +
           "</Discriminacao></InfRps></Rps>";
    rpsComplementares += "<RPSComplementar><InfRpsComplementar Id=\"C" + s + "\">" + id + "<Obra>Obra " + s +
                         "</Obra></InfRpsComplementar></RPSComplementar>";
    l.ponteiros.push_back({});  // the ABRASF key, below
  }
  // The two lists stand side by side under different default namespaces, so a path that selects
  // notes does not by its namespace alone also reach the complementary ones.
  l.resposta = "<ConsultarNFSeComDadosComplementares xmlns=\"http:/www.abrasf.org.br/nfse.xsd\"><ListaNfse>" + notas +
               "</ListaNfse><ListaNfseComplementar xmlns=\"http://nfse.salvador.example/complementar.xsd\">" +
               complementares + "</ListaNfseComplementar></ConsultarNFSeComDadosComplementares>";
  // Both messages sit in CDATA sections, so parsing the envelope yields them only as text and each
  // has to be parsed again to reach its RPS. The RPS and their complementary data are in separate
  // messages of the same log.
  l.log = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><EnviarLoteRpsComplementarEnvio "
          "xmlns=\"http://nfse.salvador.example/complementar.xsd\"><pxmlLoteRps><![CDATA[<EnviarLoteRpsEnvio "
          "xmlns=\"http:/www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"L1\"><NumeroLote>5</NumeroLote><ListaRps>" +
          rps + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>]]></pxmlLoteRps><pxmlDadosComplementares><![CDATA["
          "<EnvioDadosComplementares><DadosComplementares Id=\"D1\"><NumeroLote>5</NumeroLote><ListaRPSComplementar>" +
          rpsComplementares +
          "</ListaRPSComplementar></DadosComplementares></EnvioDadosComplementares>]]></pxmlDadosComplementares>"
          "</EnviarLoteRpsComplementarEnvio></soap:Body></soap:Envelope>";
  return l;
}

// The reply names its RPS in rpsNumero, and the log repeats that number in the Numero of the RPS.
// The pointer key joins the CNPJ and the same number.
Lote el(int n) {
  Lote l;
  l.resposta = "<consultarLoteRpsResposta xmlns=\"urn:el:nfse\">";
  std::string lista;
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    l.resposta += "<notasFiscais><numeroNfse>" + std::to_string(1000 + i) + "</numeroNfse><codigoVerificacao>AB" + s +
                  "</codigoVerificacao><rpsNumero>" + s + "</rpsNumero></notasFiscais>";
    lista += "&lt;Rps&gt;&lt;IdentificacaoRps&gt;&lt;Numero&gt;" + s +
             "&lt;/Numero&gt;&lt;/IdentificacaoRps&gt;&lt;Descricao&gt;Servico " + s + "&lt;/Descricao&gt;&lt;/Rps&gt;";
    l.ponteiros.push_back(el::PartesChaveEl(kCnpj, s));
  }
  l.resposta += "</consultarLoteRpsResposta>";
  // Here the inner lot is escaped text instead of CDATA: the parse of the envelope turns the
  // entities back into markup, and a second parse is needed to see the Rps elements.
  l.log = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><enviarLoteRps "
          "xmlns=\"urn:el:nfse\"><identificacaoPrestador>" + kCnpj + "</identificacaoPrestador><xml>&lt;LoteRps&gt;"
          "&lt;NumeroLote&gt;17&lt;/NumeroLote&gt;&lt;IdentificacaoPrestador&gt;&lt;CpfCnpj&gt;" + kCnpj +
          "&lt;/CpfCnpj&gt;&lt;/IdentificacaoPrestador&gt;&lt;ListaRps&gt;" + lista +
          "&lt;/ListaRps&gt;&lt;/LoteRps&gt;</xml></enviarLoteRps></soap:Body></soap:Envelope>";
  return l;
}

// The same notes make up the reply and the log, under different roots. The key takes the CNPJ,
// nNFS-e and mod of the note, not cNFS-e: for the first note that is number 1 and model 55, while
// cNFS-e is 5001.
Lote infisc(int n) {
  Lote l;
  std::string notas;
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    notas += "<NFS-e><infNFSe><Id><cNFS-e>" + std::to_string(5000 + i) + "</cNFS-e><mod>55</mod><serie>1</serie><nNFS-e>" +
             s + "</nNFS-e></Id><emit><CNPJ>" + kCnpj + "</CNPJ><xNome>EMPRESA " + s + "</xNome></emit></infNFSe></NFS-e>";
    l.ponteiros.push_back({{kCnpj, 14, '0'}, {s, 9, '0'}, {"55"}});
  }
  l.resposta = "<resPedidoLoteNFSe>" + notas + "</resPedidoLoteNFSe>";
  l.log = "<envioLote versao=\"1.0\">" + notas + "</envioLote>";
  return l;
}

// The reply holds no RPS number, so the pointer key is built from the verification code, CV1 for
// the first note. The log has the RPS number but not that code.
Lote cotia(int n) {
  Lote l;
  l.resposta = "<nfeResposta>";
  l.log = "<nfeRequisicao>";
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    l.resposta += "<notaFiscal><numero>" + std::to_string(1000 + i) + "</numero><codigoVerificacao>CV" + s +
                  "</codigoVerificacao></notaFiscal>";
    // The escaped angle brackets make the description read SERVICO <1> once parsed, so copying it
    // into the register has to escape it again or the result is no longer well-formed.
    l.log += "<notaFiscal><rps>" + s + "</rps><discriminacao>SERVICO &lt;" + s + "&gt;</discriminacao></notaFiscal>";
    l.ponteiros.push_back(cotia::PartesChaveCotia(kCnpj, "CV" + s));
  }
  l.resposta += "</nfeResposta>";
  l.log += "</nfeRequisicao>";
  return l;
}

// No pointer keys are made, because the log goes to the command as an argument. Reply and log are
// tied by the ChaveRPS of each note.
Lote saoPaulo(int n) {
  Lote l;
  l.logDado = true;
  l.resposta = "<RetornoConsulta xmlns=\"http://nfe.saopaulo.example/nfe\"><Cabecalho Versao=\"1\"><Sucesso>true</Sucesso>"
               "</Cabecalho>";
  l.log = "<PedidoEnvioLoteRPS xmlns=\"http://nfe.saopaulo.example/nfe\"><Cabecalho Versao=\"1\"><QtdRPS>" +
          std::to_string(n) + "</QtdRPS></Cabecalho>";
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    // Built once and put into both texts, so registration, series and number are identical on both
    // sides. The leading 0 makes the registration eight digits, while the component holds the
    // seven without it.
    const std::string chave = "<ChaveRPS><InscricaoPrestador>0" + kInscricao + "</InscricaoPrestador><SerieRPS>A</SerieRPS>"
                              "<NumeroRPS>" + s + "</NumeroRPS></ChaveRPS>";
    l.resposta += "<NFe><ChaveNFe><InscricaoPrestador>0" + kInscricao + "</InscricaoPrestador><NumeroNFe>" +
                  std::to_string(1000 + i) + "</NumeroNFe></ChaveNFe>" + chave + "<TipoRPS>RPS</TipoRPS>"
                  "<ValorServicos>1000.00</ValorServicos><Discriminacao>SERVICO " + s + "</Discriminacao></NFe>";
    l.log += "<RPS><Assinatura>AAAA</Assinatura>" + chave + "<TipoRPS>RPS</TipoRPS><ValorServicos>1000.00</ValorServicos>"
             "<Discriminacao>SERVICO " + s + "</Discriminacao></RPS>";
  }
  l.resposta += "</RetornoConsulta>";
  l.log += "</PedidoEnvioLoteRPS>";
  return l;
}

// Also a lot whose log is handed over. NumeroRps in the reply and numerort in the log carry the
// same number; numeronfd is 0 in every log entry, so it cannot tell the notes apart.
Lote sil(int n) {
  Lote l;
  l.logDado = true;
  l.resposta = "<consultas>";
  l.log = "<tbnfd>";
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    // The reply has no element of its own for the registration: it appears only inside this line
    // of free text, first punctuated and then as plain digits, among other words.
    l.resposta += "<nfdok><NewDataSet><NOTA_FISCAL><NumeroNota>" + std::to_string(1000 + i) + "</NumeroNota><NumeroRps>" + s +
                  "</NumeroRps><TimbreContribuinteLinha4>Inscrição Municipal 454.656-5, Centro, " + kInscricao +
                  "</TimbreContribuinteLinha4><DataEmissao>14/03/2025</DataEmissao></NOTA_FISCAL></NewDataSet></nfdok>";
    l.log += "<nfd><numeronfd>0</numeronfd><inscricaomunicipalemissor>" + kInscricao +
             "</inscricaomunicipalemissor><numerort>" + s + "</numerort><observacao>SERVICO " + s + "</observacao></nfd>";
  }
  l.resposta += "</consultas>";
  l.log += "</tbnfd>";
  return l;
}

// A folder per family and size with the log and its pointer files.
struct Cenario {
  // The process id, family and size in the name keep simultaneous runs, and the scenarios of one
  // run, from writing into each other's folders.
  fs::path pasta;
  Lote lote;
  nfsetest::Componente componente;

  // The lot is generated in the initialiser list, before the body decides whether files are
  // needed. The print folder must be set before it is read back below for the pointer paths.
  Cenario(const std::string& aFamilia, const Gerador& aGerador, int aNotas) : lote(aGerador(aNotas)) {
    pasta = fs::temp_directory_path() /
            ("fisco-bench-registros-" + std::to_string(::getpid()) + "-" + aFamilia + "-" + std::to_string(aNotas));
    componente.SetInscricaoMunicipal(kInscricao);
    componente.SetDiretorioXmlImpressao((pasta / "Ponteiros").string());
    // With the log handed over nothing is written to disk, and the destructor's removal of a
    // folder that does not exist is no error.
    if (lote.logDado) return;
    const fs::path log = pasta / "Log/lote.xml";
    nfsetest::gravar(log, lote.log);
    const std::string dir = componente.GetDiretorioXmlImpressao();
    for (std::size_t i = 0; i < lote.ponteiros.size(); ++i) {
      // The index counts from 0 and the notes from 1, hence i + 1: entry 0 of the Salvador lot
      // gets the path for RPS 1, series A, type 1.
      const std::string ponteiro =
          lote.ponteiros[i].empty() ? ArquivoPonteiroDoRps(dir, kCnpj, std::to_string(i + 1), "A", "1")
                                    : fb::engine::ArquivoPonteiro(dir, lote.ponteiros[i]);
      // A pointer file contains just the path of the log. All pointers of a lot name the same
      // file, which is what lets one read of it serve every note.
      nfsetest::gravar(ponteiro, log.string());
    }
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. The
  // scenarios live in a static map, so this runs at process exit.
  ~Cenario() {
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

// The library may call a benchmark function several times while it settles the iteration count, so
// scenarios are kept per family and size and their files written once. El with 50 and El with 500
// are two entries.
Cenario& cenario(const std::string& aFamilia, const Gerador& aGerador, int aNotas) {
  static std::map<std::pair<std::string, int>, std::unique_ptr<Cenario>> cenarios;
  auto& c = cenarios[{aFamilia, aNotas}];
  // A new map entry starts as a null pointer. If building the scenario throws, it stays null and
  // the next call tries again.
  if (!c) c = std::make_unique<Cenario>(aFamilia, aGerador, aNotas);
  // The XML-print folder is one for the process: make this one current again.
  c->componente.SetDiretorioXmlImpressao((c->pasta / "Ponteiros").string());
  return *c;
}

// Runs the command once untimed to check its result, then times the same call. The command object
// is shared by the check and all iterations, so whatever state it keeps between calls is part of
// what is timed.
template <typename TRegistro>
void registrar(benchmark::State& state, const std::string& aFamilia, const Gerador& aGerador) {
  const int notas = static_cast<int>(state.range(0));
  Cenario& c = cenario(aFamilia, aGerador, notas);
  TRegistro cmd;
  // An empty log is how the call says that none is handed over; the pointer families depend on it.
  const std::string log = c.lote.logDado ? c.lote.log : std::string();
  try {
    const std::string registro = cmd.GerarRegisterXmlNFSe(&c.componente, c.lote.resposta, log);
    // Without this count a register that silently dropped notes would look fast. After
    // SkipWithError the timed loop below runs no iterations, and the run is reported as an error.
    if (fb::engine::ContarOcorrencias("<Registro>", registro) != notas) state.SkipWithError("a note was not registered");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  for (auto _ : state) benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&c.componente, c.lote.resposta, log));
  // The rate is value times iterations divided by seconds, then inverted. With 50 notes, 10
  // iterations and 0.5 s: 50e-6 * 10 / 0.5 = 0.001, inverted 1000, that is 1000 microseconds per
  // note. The factor 1e-6 is what turns seconds into microseconds.
  state.counters["us_por_nota"] = benchmark::Counter(static_cast<double>(notas) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The family text is both the cache key and part of the folder name. Two families sharing one
// would get the lot of whichever ran first.
void Obaratec(benchmark::State& s) { registrar<obaratec::TqbkGerarRegisterXmlNFSeOBaratec>(s, "Obaratec", obaratec); }
void Salvador(benchmark::State& s) { registrar<salvador::TqbkGerarRegisterXmlNFSe>(s, "Salvador", salvador); }
void El(benchmark::State& s) { registrar<el::TqbkGerarRegisterXmlNFSeEl>(s, "El", el); }
void Infisc(benchmark::State& s) { registrar<infisc::TqbkGerarRegisterXmlNFSeInfisc>(s, "Infisc", infisc); }
void Cotia(benchmark::State& s) { registrar<cotia::TqbkGerarRegisterXmlNFSeCotia>(s, "Cotia", cotia); }
void SaoPaulo(benchmark::State& s) { registrar<saopaulo::TqbkGerarRegisterXmlNFSeSaoPaulo>(s, "SaoPaulo", saoPaulo); }
void SIL(benchmark::State& s) { registrar<sil::TqbkGerarRegisterXmlNFSeSIL>(s, "SIL", sil); }

// Each Arg arrives as state.range(0), the number of notes. Both sizes are needed to see growth,
// since one time alone cannot show whether the cost per note stays level.
BENCHMARK(Obaratec)->Name("Registro/Obaratec")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Salvador)->Name("Registro/Salvador")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(El)->Name("Registro/El")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Infisc)->Name("Registro/Infisc")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Cotia)->Name("Registro/Cotia")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(SaoPaulo)->Name("Registro/SaoPaulo")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(SIL)->Name("Registro/SIL")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
