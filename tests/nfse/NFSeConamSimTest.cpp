// The "Conam" collection against the stand-in over TLS (tests/nfse/provedores/Conam/): its aliases,
// refusals and own time-out; the lot generated from the TX2 and sent with the login block (the
// taxpayer code masked everywhere), its pointer file; the lot query and its header; the
// cancellation and its answers; the register with the tax lines renamed and the RPS found by its
// number; the reply profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkConamCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseconam {

using namespace fb::nfse;
using Parametros = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// The angle brackets are there so that escaping shows: the sent body must carry this value as
// c0d&lt;ct&gt;, and a check for secrets has to know both spellings.
const char* const kContribuinte = "c0d<ct>";
const char* const kLogin = "Parâmetros CodigoUsuario e CodigoContribuinte são obrigatórios.";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kLote = "Padrão Conam não aceita inclusão em lote.";

class NFSeConamSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Conam"}, "TESTECONAM");
    c.SetAmbiente(akHomologacao);
    c.SetCNPJ("11222333000181");
    c.CarregarConfiguracoesCidade();
  }
  // Runs one command by its alias without going through the proxy, so a test sees the command's
  // own reply rather than the protocol or "-1;" text the proxy makes of it.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // The command object outlives the call, so values from an earlier run would still be in it.
    // Each entry is cut at its first "=" and kept as a bare name, for example
    // "RpsLogEnvio=<Envelope>" becomes "RpsLogEnvio=", before the given values are set. Without
    // this, a register run that passes no XML or log could pick up the previous one.
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  std::string arquivo(const std::string& relativo) { return fb::readFile(nfsebase::Pasta("Conam") / relativo); }
  std::string lote() { return arquivo("lote.xml"); }
  // Gives the path and not the content: GerarXMLPorTX2 takes either a file or the TX2 text itself,
  // and the refusals below try both with the same fixture.
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("Conam") / "tx2" / nome).string(); }
  // Rewrites the whole scenario file, so the named reply replaces any earlier one and stays in
  // force for every request until the next call.
  void responder(const std::string& nome) { cenario("[padrao]\nmensagem=Conam/" + nome + "\n"); }
  // The spaces around usuario1 are deliberate: the login block is expected to carry the value
  // trimmed. The rest is appended after the last semicolon, so an empty one simply leaves the list
  // ending there.
  static std::string extras(const std::string& resto = "") {
    return std::string("CodigoUsuario= usuario1 ;CodigoContribuinte=") + kContribuinte + ";" + resto;
  }
  // The print mode is set on the component and stays set after the call, so it is given on every
  // use. With printNFSe and an empty log, the command has to find the RPS's lot through a pointer
  // file written by an earlier send.
  std::string registro(TqbkModoImpressaoNFSe modo, const std::string& xml, const std::string& log = "") {
    c.GetConfiguracoesImpressao().SetModoImpressao(modo);
    // Compared without the line breaks the register is written with.
    return fb::replaceAll(executar("GerarRegisterXml", {{"XML", xml}, {"RpsLogEnvio", log}}), "\n", "");
  }
};

// Everything here must work or fail locally, which is why no reply is ever chosen and the closing
// check wants an empty request log.
TEST_F(NFSeConamSim, RegistersItsAliasesWaitsOnItsOwnTimeOutAndRefusesWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Conam")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  // Every SOAP command waits 600000 ms on its own; "CorrigirXml" leaves the component's alone.
  const int timeOut = c.GetTimeOut();
  // The cast picks out the SOAP commands; an alias whose command is of another type gives null and
  // is passed over.
  for (const std::string& alias : fb::split(c.ObterColecao()->GetItems().ObterApelidos(), ','))
    if (auto* soap = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))) {
      EXPECT_EQ(soap->GetDados().TimeOut, std::optional<int>(600000)) << alias;
    }
  // The lot must come back unchanged, and the component's own time-out must equal the value taken
  // before the aliases were walked.
  EXPECT_EQ(executar("CorrigirXml", {{"XML", lote()}}), lote());
  EXPECT_EQ(c.GetTimeOut(), timeOut);

  EXPECT_EQ(proxy.Assinar(lote(), extras()), lote()) << "nothing is signed";
  // The C++ literal stands for two backslash characters.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\\\");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // Each row is a call and the exact text it must fail with. A login value made only of spaces
  // counts as missing, and either of the two codes missing is enough for refusal. The last row
  // shows that "EnvioSincrono= TRUE " is recognised in spite of its spaces and capitals.
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(lote(), extras()); },
       "Envio Síncrono não disponível.\rUse o serviço de Envio Assíncrono."},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("12", "A1", "1", extras()); }, kNaoSuportada},
      {"envio sem login", [&] { proxy.Enviar(lote(), "CodigoUsuario=usuario1"); }, kLogin},
      {"envio com login em branco", [&] { proxy.Enviar(lote(), "CodigoUsuario= ;CodigoContribuinte=x"); }, kLogin},
      {"consulta sem login", [&] { proxy.ConsultarLote("778899", ""); }, kLogin},
      {"cancelamento sem login", [&] { proxy.CancelarNota("501_U_A1_12_100.00", "CodigoContribuinte=x"); }, kLogin},
      {"TX2 com dois RPS em arquivo", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps.tx2"), ""); }, kLote},
      {"TX2 com dois RPS em texto", [&] { proxy.GerarXMLPorTX2(fb::readFile(tx2("dois-rps.tx2")), ""); }, kLote},
      {"TX2 síncrono", [&] { proxy.GerarXMLPorTX2(tx2("um-rps.tx2"), "EnvioSincrono= TRUE "); },
       "Geração de XML síncrono não disponível para o padrão CONAM."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

// The steps depend on each other: the lot generated from the TX2 is the one sent, the send writes
// the pointer file, and the register at the end uses that file to reach the lot again.
TEST_F(NFSeConamSim, SendsTheGeneratedLotWithTheLoginQueriesItAndPrintsTheNoteWithItsRps) {
  const std::string xml = proxy.GerarXMLPorTX2(tx2("um-rps.tx2"), "");
  EXPECT_NE(xml.find("<SDTRPS><Ano>2026</Ano><Mes>12</Mes><CPFCNPJ>11222333000181</CPFCNPJ>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Reg30Item><TributoSigla>PIS</TributoSigla>"), std::string::npos) << xml;

  responder("protocolo.xml");
  EXPECT_EQ(proxy.Enviar(xml, extras()), "778899");
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "ws_nfe.PROCESSARPS");
  // Checks three things at once: the user code has lost its spaces, the taxpayer code is escaped
  // as XML text, and the login block stands immediately before SDTRPS.
  EXPECT_NE(corpo.find("<Login><CodigoUsuario>usuario1</CodigoUsuario><CodigoContribuinte>c0d&lt;ct&gt;</CodigoContribuinte>"
                       "</Login><SDTRPS>"),
            std::string::npos)
      << corpo;
  EXPECT_NE(corpo.find("SERVICO DE MANUTENCAO"), std::string::npos) << "accents removed: " << corpo;
  golden("requisicoes/enviar.xml", corpo);
  // The name is built from the provider's CNPJ, the RPS number and the series. This TX2 gives the
  // number as 12; the fixture lot.xml writes it as 0012, and its pointer file keeps the zeros.
  EXPECT_EQ(arquivosPonteiro(), std::set<std::string>{"11222333000181_12_A1.txt"});

  // The lot query with the login, its header, and the register through the pointer file.
  responder("lote-notas.xml");
  const std::string consulta = proxy.ConsultarLote("778899", extras("Cabecalho=true"));
  EXPECT_NE(consulta.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos) << consulta;
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);
  // No log is passed, so the provider's CNPJ can be in the register only if the pointer file led
  // back to the lot sent above.
  const std::string r = registro(printNFSe, arquivo("retornos/lote-notas.xml"));
  EXPECT_NE(r.find("<CPFCNPJ>11222333000181</CPFCNPJ>"), std::string::npos) << "the RPS's lot: " << r;
  // The tax's sigla becomes a suffix of the element names, so a line whose TributoSigla is PIS
  // yields TributoAliquotaPIS. This gives each tax its own fields instead of repeated ones with
  // the same name.
  for (const char* renomeado : {"<TributoSiglaISS>ISS</TributoSiglaISS>", "<TributoValorISS>2.00</TributoValorISS>",
                                "<TributoAliquotaPIS>0.65</TributoAliquotaPIS>"})
    EXPECT_NE(r.find(renomeado), std::string::npos) << renomeado << "\n" << r;
  EXPECT_NE(r.find("<NumNf>501</NumNf>"), std::string::npos) << r;

  // Both spellings of the taxpayer code are passed, because it is raw in the Extras but escaped in
  // the request body; a check for one of them alone would miss the other.
  SemSegredos({kContribuinte, fb::engine::EscaparXml(kContribuinte)}, {fb::engine::EscaparXml(kContribuinte)});
}

// A pointer file needs both a usable protocol in the reply and a lot from which the CNPJ and the
// RPS can be read. A failure to write one must not turn an accepted send into an error.
TEST_F(NFSeConamSim, PointerFilesOnlyForAProtocolAndAReadableLot) {
  const std::string semCnpj = fb::replaceAll(lote(), "<CPFCNPJ>11222333000181</CPFCNPJ>", "");
  // Cuts the lot just before its first Reg20Item and closes the open elements by hand, which
  // leaves well-formed XML with an empty Reg20.
  const std::string semRps = lote().substr(0, lote().find("<Reg20Item>")) + "</Reg20></SDTRPS></PROCESSARPS>";
  struct Caso {
    const char* caso;
    std::string resposta, xml;
    std::set<std::string> ponteiros;
    bool registroExcecao;
  };
  // A protocol of zero counts as none, just like an empty one. A lot without a Reg20Item skips the
  // pointer file silently, while a missing CPFCNPJ is also written to the exception log.
  const std::vector<Caso> casos = {
      {"protocolo", "protocolo.xml", lote(), {"11222333000181_0012_A1.txt"}, false},
      {"protocolo zero", "protocolo-zero.xml", lote(), {}, false},
      {"protocolo vazio", "protocolo-vazio.xml", lote(), {}, false},
      {"sem Reg20Item", "protocolo.xml", semRps, {}, false},
      // The city accepted and logged the lot: its reply is the answer, the failure is logged.
      {"sem CPFCNPJ", "protocolo.xml", semCnpj, {}, true},
  };
  const fs::path excecoes = home / "LogErro" / "nfse_exception.log";
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    // Pointer files and the exception log last through the loop, so both are removed before each
    // case; otherwise the first row's file would make the following rows fail.
    for (const auto& f : arquivosPonteiro()) fs::remove(fs::path(c.GetDiretorioXmlImpressao()) / f);
    fs::remove(excecoes);
    responder(k.resposta);
    const std::string resposta = executar("EnviarLoteRPS", {{"XML", k.xml}, {"Extras", extras()}});
    EXPECT_NE(resposta.find("<Sdt_processarpsout>"), std::string::npos) << resposta;
    EXPECT_EQ(arquivosPonteiro(), k.ponteiros);
    const std::string log = fs::exists(excecoes) ? fb::readFile(excecoes) : std::string();
    // The search result is compared with the expected flag, so the message must be absent in the
    // four other cases as well as present in the one without a CNPJ.
    EXPECT_EQ(log.find("EqbkNFSeXmlInvalidoServico : Erro ao processar o retorno do envio: não foi possível encontrar "
                       "o CNPJ do Prestador no XML de envio") != std::string::npos,
              k.registroExcecao)
        << log;
  }
  // Through the proxy: the protocol, or "-1;" and the reply log without one.
  responder("protocolo-vazio.xml");
  const std::string semProtocolo = proxy.Enviar(lote(), extras());
  EXPECT_EQ(semProtocolo.rfind("-1;", 0), 0u) << semProtocolo;
}

TEST_F(NFSeConamSim, TheLotQueryHeaderTellsNotesLoadingAndErrors) {
  struct Caso {
    const char* resposta;
    std::string tipo, situacao;
  };
  // A lot still loading or being processed gives situation 2, an empty one 3 and one with notes 4;
  // only the last is reported as LoteNotas. The option is written here as "cabecalho=TRUE" and
  // elsewhere as "Cabecalho=true", and both must work.
  for (const auto& k : std::vector<Caso>{{"lote-notas.xml", "LoteNotas", "4"},
                                         {"lote-carga.xml", "ListaErros", "2"},
                                         {"lote-processamento.xml", "ListaErros", "2"},
                                         {"lote-vazio.xml", "ListaErros", "3"}}) {
    SCOPED_TRACE(k.resposta);
    responder(k.resposta);
    const std::string r = proxy.ConsultarLote("778899", extras("cabecalho=TRUE"));
    EXPECT_NE(r.find("<ConsultarLote><Header><TipoRetorno>" + k.tipo + "</TipoRetorno><SituacaoLote>" + k.situacao +
                     "</SituacaoLote>"),
              std::string::npos)
        << r;
  }
  // Without "Cabecalho": the reply out of its envelope, an escaped "&" not escaped twice.
  const std::string r = proxy.ConsultarLote("778899", extras());
  EXPECT_EQ(r.find("ConsultarLote>"), std::string::npos) << r;
  EXPECT_EQ(r.find("Envelope"), std::string::npos) << r;
  // Escaping the reply a second time would turn this text into R&amp;amp;D.
  EXPECT_NE(r.find("<Situacao>R&amp;D</Situacao>"), std::string::npos) << r;
}

TEST_F(NFSeConamSim, CancelsWithTheFivePartKeyAndReadsTheAnswer) {
  struct Caso {
    const char* resposta;
    std::string cancelada, obs;
  };
  // The answer has three outcomes, not two: a reply that says neither yes nor no must be reported
  // as "undefined" and not taken for a refusal.
  for (const auto& k : std::vector<Caso>{{"cancelada.xml", "true", ""},
                                         {"nao-cancelada.xml", "false", "Nota já cancelada."},
                                         {"cancelamento-indefinido.xml", "undefined", ""}}) {
    SCOPED_TRACE(k.resposta);
    responder(k.resposta);
    const std::string r = proxy.CancelarNota("501_U_A1_12_100.00", extras("Cabecalho=true"));
    EXPECT_NE(r.find("<Cancelada>" + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs>"), std::string::npos) << r;
  }
  // This is the request of the loop's last case. Its Extras gave neither a reason nor
  // PodeCancelarGuia, so it shows the default text and the default N.
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<nfe:MotivoCancelamento>NFSe cancelada  pedido do prestador.</nfe:MotivoCancelamento>"
                       "<nfe:PodeCancelarGuia>N</nfe:PodeCancelarGuia>"),
            std::string::npos)
      << corpo;
  golden("requisicoes/cancelar.xml", corpo);
  // The reason and the guia of the Extras; a key without its five parts is refused unsent.
  responder("cancelada.xml");
  proxy.CancelarNota("501_U_A1_12_100.00", extras("MotivoCancelamento=Emitida em duplicidade;PodeCancelarGuia=S"));
  EXPECT_NE(requisicoes().back().corpo.find("<nfe:MotivoCancelamento>Emitida em duplicidade</nfe:MotivoCancelamento>"
                                            "<nfe:PodeCancelarGuia>S</nfe:PodeCancelarGuia>"),
            std::string::npos);
  // The count is taken before the bad key is tried and must be the same afterwards. "501_U_A1" has
  // three parts, so the refusal has to come before any request goes out.
  const std::size_t enviados = requisicoes().size();
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("501_U_A1", extras()); }),
            "Erro ao obter valor da chave do Cancelamento de NFSe");
  EXPECT_EQ(requisicoes().size(), enviados);
  SemSegredos({kContribuinte, fb::engine::EscaparXml(kContribuinte)}, {fb::engine::EscaparXml(kContribuinte)});
}

TEST_F(NFSeConamSim, TheUsualFailuresOfTheSendTheQueryAndTheCancellation) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  const auto semProtocolo = [](const std::string& r) { EXPECT_EQ(r.rfind("-1", 0), 0u) << r; };
  // For these two failures the proxy's send does not raise but returns text starting with "-1", so
  // the usual expectation is replaced. The replacements are cleared before the query and the
  // cancellation, which keep the usual ones.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = semProtocolo;
  o.substituidos[nfseprovedor::Cenario::NaoXml] = semProtocolo;
  CenariosPadrao([&] { return proxy.Enviar(lote(), extras()); }, o);
  o.substituidos.clear();
  o.alias = "ConsultarLoteRPS";
  CenariosPadrao([&] { return proxy.ConsultarLote("778899", extras()); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("501_U_A1_12_100.00", extras()); }, o);
}

TEST_F(NFSeConamSim, ALateReplyWithinTheOwnTimeOutArrivesAndTheComponentKeepsItsOwn) {
  // The component's time-out is shorter than the reply's delay; the command's own (shortened from
  // 600000 for the test) is longer: the reply arrives and the component's setting is untouched.
  c.SetTimeOut(300);
  // The proxy runs this same command object, so the value set here applies to the send below. The
  // delay of 800 lies between the component's 300 and the command's 20000, so the protocol can
  // arrive only if the command's value is the one used.
  dynamic_cast<TqbkSOAPItem*>(c.ObterComando("EnviarLoteRPS"))->SetTimeOutEnvio(20000);
  cenario("[padrao]\nmensagem=Conam/protocolo.xml\natraso=800\n");
  EXPECT_EQ(proxy.Enviar(lote(), extras()), "778899");
  EXPECT_EQ(c.GetTimeOut(), 300);
}

TEST_F(NFSeConamSim, TheRegisterRenamesTaxLinesAndFindsTheRpsByItsNumberWithoutLeadingZeros) {
  // The RPS road: each Reg20Item with its tax lines renamed.
  const std::string rps = registro(printRPS, lote());
  EXPECT_NE(rps.find("<TributoSiglaISS>ISS</TributoSiglaISS><TributoAliquotaISS>2.00</TributoAliquotaISS>"
                     "<TributoValorISS>2.00</TributoValorISS>"),
            std::string::npos)
      << rps;
  EXPECT_NE(rps.find("<TributoSiglaPIS>PIS</TributoSiglaPIS>"), std::string::npos) << rps;

  // The log's "0012" is the note's "12"; a note of another number or series has no RPS. The log is
  // given, or found through the pointer file the lot wrote under "0012".
  const std::string log = "<Envelope><Body><ws_nfe.PROCESSARPS>" + lote() + "</ws_nfe.PROCESSARPS></Body></Envelope>";
  responder("protocolo.xml");
  // Asserted rather than expected, since the cases without a given log below rely on the pointer
  // file this send leaves.
  ASSERT_EQ(proxy.Enviar(lote(), extras()), "778899");
  ASSERT_EQ(arquivosPonteiro(), std::set<std::string>{"11222333000181_0012_A1.txt"});
  const std::string nota = arquivo("retornos/lote-notas.xml");
  struct Caso {
    const char* caso;
    std::string nota;
    bool achado;
  };
  // The two failing notes are copies of the good one with a single field changed, so only the
  // series or only the number can explain why the RPS is not found.
  for (const auto& k : std::vector<Caso>{{"mesmo RPS", nota, true},
                                         {"outra série", fb::replaceAll(nota, "<SerRps>A1</SerRps>", "<SerRps>B</SerRps>"), false},
                                         {"outro número", fb::replaceAll(nota, "<NumRps>12</NumRps>", "<NumRps>13</NumRps>"), false}}) {
    for (const std::string& rpsLogEnvio : {log, std::string()}) {
      SCOPED_TRACE(std::string(k.caso) + (rpsLogEnvio.empty() ? ", pointer file" : ", log given"));
      const std::string r = registro(printNFSe, k.nota, rpsLogEnvio);
      // DiscrSrv comes from the RPS's lot and so appears only on a match, while the note itself
      // must be in the register in every case.
      EXPECT_EQ(r.find("<DiscrSrv>") != std::string::npos, k.achado) << r;
      EXPECT_NE(r.find("<Nfse><Reg20Item><NumNf>501</NumNf>"), std::string::npos) << r;
    }
  }
  EXPECT_EQ(capturar([&] { registro(printNFSe, "<XML_Notas/>"); }), "Não foi possível encontrar NFSe na consulta");
}

TEST_F(NFSeConamSim, TheReplyProfileReadsNotesProcessingAndCancellations) {
  // The converter is pointed at the NFS folder, whose city file must know TESTECONAM. Overwriting
  // is requested because copy_file fails when the target already exists.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTECONAM");
  const auto notas = t.ConverterConsultaLote(arquivo("retornos/lote-notas.xml"));
  EXPECT_EQ(notas->Status(), 0) << notas->Motivo();
  ASSERT_EQ(notas->Notas()->Count(), 1);
  const auto nota = notas->Notas()->Item(0);
  EXPECT_EQ(nota->NumeroNFSe(), "501");
  EXPECT_EQ(nota->NumeroRPS(), "12");
  // This is the five-part key that CancelarNota takes, so a note read from a query can be
  // cancelled with the value given here.
  EXPECT_EQ(nota->ChaveCancelamento(), "501_U_A1_12_100.00");
  EXPECT_EQ(t.ConverterConsultaLote(arquivo("retornos/lote-carga.xml"))->Status(), 1);
  EXPECT_EQ(t.ConverterEnvio(arquivo("retornos/protocolo.xml"))->Protocolo(), "778899");
  EXPECT_EQ(t.ConverterCancelamento(arquivo("retornos/cancelada.xml"))->Status(), 0);
  // A refused cancellation has status 2, distinct from the 0 of an accepted one; above, a lot
  // still loading has status 1.
  EXPECT_EQ(t.ConverterCancelamento(arquivo("retornos/nao-cancelada.xml"))->Status(), 2);
}

}  // namespace nfseconam
