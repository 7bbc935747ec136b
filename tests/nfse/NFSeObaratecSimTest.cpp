// The "Obaratec" collection against the stand-in over TLS (tests/nfse/provedores/Obaratec/): its
// aliases and refusals; the synchronous issue inside the provider's envelope with the password
// (masked everywhere), its result with and without "Cabecalho", the pointer files (none for an RPS
// without its attributes); the cancellation and its answers; the register finding the RPS by the
// note's IdBloco; the edge cases of the code and the delimiter.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkObaratecCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseobaratec {

using namespace fb::nfse;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// The '<' and '>' make escaping visible: the envelope must carry this as s3nh@&lt;ob&gt;. The log
// checks below therefore look for both the raw and the escaped form.
const char* const kSenha = "s3nh@<ob>";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The message a request carries in its Xml element.
std::string mensagem(const std::string& corpo) {
  // The search goes by local name, so it works whatever prefix the provider's envelope gives the
  // element. With no match, msg keeps its initial empty value.
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"Xml\"]", msg);
  return msg;
}

// Runs the collection in homologation for municipal registration 12345, the number that later
// opens the pointer file names. The tests call either the proxy, as an application would, or a
// command by its alias through executar when they need to set raw parameters.
class NFSeObaratecSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Obaratec", "ABRASF"}, "TESTEOBARATEC");
    c.SetAmbiente(akHomologacao);
    c.SetInscricaoMunicipal("12345");
    // Comes last, after the environment and the registration have been set on the component.
    c.CarregarConfiguracoesCidade();
  }
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // A command keeps its parameters between runs, so each "name=value" is cut back to "name="
    // before the new values go in. Taking piece 0 of the split is enough even when the old value,
    // such as an XML text, has '=' signs of its own. Without this a value from an earlier call
    // would leak into the next.
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  std::string lote() { return fb::readFile(nfsebase::Pasta("Obaratec") / "lote.xml"); }
  void responder(const std::string& arquivo) { cenario("[padrao]\nmensagem=Obaratec/" + arquivo + "\n"); }
  // The blanks around the password are deliberate: the issue test expects the element to hold it
  // without them, so reading the extras has to trim. The ';' closes the password, so resto can add
  // further "name=value" pairs.
  static std::string extras(const std::string& resto = "") { return std::string("Senha= ") + kSenha + " ;" + resto; }
};

TEST_F(NFSeObaratecSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  // Both lists are joined into one string, so a missing alias, an extra one or a different order
  // fails the comparison.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Obaratec")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(proxy.Assinar(lote(), extras()), lote()) << "nothing is signed";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The lambdas capture by reference and run in the loop below, one per refused operation. The
  // last two leave the extras empty to show that issue and cancellation ask for the password
  // themselves.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(lote(), extras()); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"TX2 assíncrono", [&] { proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF") / "tx2" / "um-rps.tx2").string(), ""); },
       "Geração de XML Assíncrono indisponível para o padrão Obaratec"},
      {"envio sem senha", [&] { proxy.EnviarSincrono(lote(), ""); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("501_3", ""); }, "Parâmetro Extra \"Senha\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // Checked after the whole table: a refusal that came after the request had gone out would show
  // the right message and still fail here.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xD;");
}

// The steps build on one another: the first issue writes the pointer files that the register then
// reads, and the later issues change just the extras or the canned reply.
TEST_F(NFSeObaratecSim, IssuesInsideTheEnvelopeWritesPointersAndPrintsTheNoteWithItsRps) {
  responder("nota.xml");
  const std::string resultado = proxy.EnviarSincrono(lote(), extras());
  ASSERT_EQ(requisicoes().size(), 1u);
  // The unescaped reply itself without "Cabecalho".
  EXPECT_EQ(resultado.find("&lt;"), std::string::npos) << resultado;
  EXPECT_NE(resultado.find("<NumeroNfse>501</NumeroNfse>"), std::string::npos) << resultado;
  const std::string corpo = requisicoes().back().corpo;
  // Proves two things at once: the blanks that extras() puts around the password are gone, and its
  // angle brackets are escaped.
  EXPECT_NE(corpo.find("<nfse:Senha>s3nh@&lt;ob&gt;</nfse:Senha>"), std::string::npos) << corpo;
  EXPECT_NE(corpo.find("<nfse:Tipo>5</nfse:Tipo>"), std::string::npos) << corpo;
  EXPECT_EQ(requisicoes().back().raiz, "Nfse");
  golden("requisicoes/enviar_sincrono.xml", corpo);
  // The name is the municipal registration, '_' and the NumeroRps, so RPS 3 of registration 12345
  // gives 12345_3.txt. Comparing whole sets also catches a file too many.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"12345_3.txt", "12345_4.txt"}));

  // The register: the RPS whose NumeroRps is the note's IdBloco, through its pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // RpsLogEnvio is emptied so that the RPS cannot come from a log handed in. It has to be found
  // through the files written by the issue above, so this call cannot move before it.
  const std::string registro =
      executar("GerarRegisterXml", {{"XML", fb::readFile(nfsebase::Pasta("Obaratec") / "retornos" / "nota.xml")}, {"RpsLogEnvio", ""}});
  // The lot had RPS 3 and 4 and both have pointer files, so finding 3 and not 4 shows that the
  // note selects its RPS, rather than the register taking them all.
  EXPECT_NE(registro.find("NumeroRps=\"3\""), std::string::npos) << registro;
  EXPECT_EQ(registro.find("NumeroRps=\"4\""), std::string::npos) << registro;
  EXPECT_NE(registro.find("<NumeroNfse>501</NumeroNfse>"), std::string::npos) << registro;

  // With "Cabecalho" the summary; a reply without NumeroNfse is "-1;" and the reply log.
  const std::string cabecalho = proxy.EnviarSincrono(lote(), extras("Cabecalho=true"));
  EXPECT_NE(cabecalho.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << cabecalho;
  responder("erro.xml");
  const std::string erro = proxy.EnviarSincrono(lote(), extras("Cabecalho=true"));
  // rfind with position 0 matches at the very start or not at all, so this is a "starts with"
  // test.
  EXPECT_EQ(erro.rfind("-1;", 0), 0u) << erro;

  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

TEST_F(NFSeObaratecSim, PointerFilesForAnEmptyNumberAndNoneForAnRpsWithoutItsAttribute) {
  // An empty NumeroNfse still tells an issued lot; the second RPS has no NumeroRps: no file for
  // it, and the first keeps its own.
  responder("nota-sem-numero.xml");
  std::string xml = lote();
  // The blank after the attribute is removed with it, which leaves the tag well formed. The text
  // must match the fixture exactly; otherwise nothing is replaced and the set below fails with a
  // second file.
  xml = fb::replaceAll(xml, "NumeroRps=\"4\" ", "");
  proxy.EnviarSincrono(xml, extras());
  // Set equality also rules out a file with an empty number in its name, such as 12345_.txt.
  EXPECT_EQ(arquivosPonteiro(), std::set<std::string>{"12345_3.txt"});
}

TEST_F(NFSeObaratecSim, CancelsInsideTheEnvelopeAndReadsTheAnswer) {
  // One canned reply and the two summary fields expected from it. An error reply counts as not
  // cancelled and puts its text in Obs.
  struct Caso {
    const char* arquivo;
    std::string cancelada, obs;
  };
  for (const auto& k : std::vector<Caso>{{"cancelada.xml", "true", ""},
                                         {"nao-cancelada.xml", "false", "Nota já cancelada."},
                                         {"erro.xml", "false", "Erro"}}) {
    SCOPED_TRACE(k.arquivo);
    responder(k.arquivo);
    // The key joins the note number and the RPS number, 501 and 3, which the direct command
    // further down takes as two separate parameters.
    const std::string r = proxy.CancelarNota("501_3", extras("Cabecalho=true"));
    EXPECT_NE(r.find("<Cancelada>" + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs>"), std::string::npos) << r;
  }
  // Read after the loop, so this is the request of the last case. The reply does not shape the
  // request, so one golden file serves for the three.
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<nfse:Tipo>4</nfse:Tipo>"), std::string::npos) << corpo;
  EXPECT_EQ(requisicoes().back().raiz, "CancelamentoNota");
  golden("requisicoes/cancelar_nfse.xml", corpo);
  // The code: "0" with or without blanks as "1012", an empty one kept.
  for (const auto& [codigo, enviado] : std::vector<std::pair<std::string, std::string>>{{"0", "1012"}, {" 0 ", "1012"}, {"", ""}, {"7", "7"}}) {
    // The reply in force is still erro.xml from the loop above, so the command may raise.
    // Capturing that lets the loop go on, since what matters here is the code in the request
    // already sent.
    capturar([&] {
      executar("CancelarNFSe", {{"NumeroNFSe", "501"}, {"NumeroRPS", "3"}, {"CodigoCancelamento", codigo}, {"Extras", extras()}});
    });
    EXPECT_NE(mensagem(requisicoes().back().corpo).find("<CodigoCancelamento>" + enviado + "</CodigoCancelamento>"),
              std::string::npos)
        << "[" << codigo << "]";
  }
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

TEST_F(NFSeObaratecSim, TheUsualFailuresOfTheIssueAndTheCancellation) {
  // The shared scenarios carry their own expectations; an entry in substituidos replaces the one
  // for that scenario. The issue needs this for a fault and for a reply that is not XML, because
  // it returns text there.
  nfseprovedor::OpcoesCenarios o;
  // A fault has no NumeroNfse: "-1;" and the reply log.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; };
  o.substituidos[nfseprovedor::Cenario::NaoXml] = [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; };
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote(), extras()); }, o);
  // The cancellation is held to the shared expectations again. Without clearing, it would be
  // checked against the "-1;" of the issue.
  o.substituidos.clear();
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("501_3", extras()); }, o);
}

TEST_F(NFSeObaratecSim, TheDelimiterGoesAtTheFirstOpeningEveryBoundaryAndTheFirstClosing) {
  // The delimiting method belongs to the concrete class, so the command found by alias is cast to
  // it. The assertion after it stops the test before a null pointer is used.
  auto* gerar = dynamic_cast<obaratec::TqbkGerarXMLPorTX2_ProxyNFSeOBaratec*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(gerar, nullptr);
  const std::string tres = "<Nfse><EmissaoNota></EmissaoNota><EmissaoNota></EmissaoNota><EmissaoNota></EmissaoNota></Nfse>";
  // Three notes take four delimiters: one after <Nfse>, two between notes and one before </Nfse>.
  // With both parameters given, '#' from Delimitador wins and '|' does not appear; with neither,
  // the text comes back unchanged.
  for (const auto& [extras, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"", tres},
           {"Delimitador=#", "<Nfse>#<EmissaoNota></EmissaoNota>#<EmissaoNota></EmissaoNota>#<EmissaoNota></EmissaoNota>#</Nfse>"},
           {"DelimitadorRps=|", "<Nfse>|<EmissaoNota></EmissaoNota>|<EmissaoNota></EmissaoNota>|<EmissaoNota></EmissaoNota>|</Nfse>"},
           {"Delimitador=#;DelimitadorRps=|", "<Nfse>#<EmissaoNota></EmissaoNota>#<EmissaoNota></EmissaoNota>#<EmissaoNota></EmissaoNota>#</Nfse>"}}) {
    gerar->Parametros().SetValue("Extras", extras);
    EXPECT_EQ(gerar->RealizarDelimitacaoLoteRps(tres), esperado) << extras;
  }
}

TEST_F(NFSeObaratecSim, GeneratesTheLotFromTheTx2AndIssuesIt) {
  const std::string arquivo = (nfsebase::Pasta("Obaratec") / "tx2" / "dois-rps.tx2").string();
  // EnvioSincrono=true is required: without it the generation is refused, as the "TX2 assíncrono"
  // case of the first test shows.
  const std::string xml = proxy.GerarXMLPorTX2(arquivo, "EnvioSincrono=true");
  EXPECT_NE(xml.find("<Nfse><EmissaoNota InscricaoMunicipal=\"12345\" NumeroRps=\"3\" IdBloco=\"3\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<DescricaoObservacao>OUTRO SERVIÇO</DescricaoObservacao>"), std::string::npos) << xml;
  const std::string delimitado = proxy.GerarXMLPorTX2(arquivo, "EnvioSincrono=true;Delimitador=#");
  EXPECT_NE(delimitado.find("<Nfse>#<EmissaoNota"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</EmissaoNota>#<EmissaoNota"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</EmissaoNota>#</Nfse>"), std::string::npos) << delimitado;
  responder("nota.xml");
  proxy.EnviarSincrono(xml, extras());
  // The generated XML still had "SERVIÇO", as checked above, so the accents are removed on sending
  // and not on generation.
  EXPECT_EQ(mensagem(requisicoes().back().corpo).find("SERVIÇO"), std::string::npos) << "accents removed";
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"12345_3.txt", "12345_4.txt"}));
}

TEST_F(NFSeObaratecSim, TheReplyProfileReadsTheNotesAndTheCancellationAnswer) {
  namespace fs = std::filesystem;
  // The converter is pointed at the copy under NFS, which must hold the test city before SetCidade
  // names it.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEOBARATEC");
  const auto retorno = [](const char* nome) { return nfsebase::Fixture("Obaratec", std::string("retornos/") + nome); };
  const auto nota = t.ConverterEnvioSincrono(retorno("nota.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  // An assertion and not an expectation, because the next lines read item 0.
  ASSERT_EQ(nota->Notas()->Count(), 1);
  EXPECT_EQ(nota->Notas()->Item(0)->NumeroNFSe(), "501");
  EXPECT_EQ(nota->Notas()->Item(0)->ChaveCancelamento(), "501_3") << "the key the cancellation reads";
  const auto erro = t.ConverterEnvioSincrono(retorno("erro.xml"));
  // Status 2 stands for a refusal in both conversions, the issue and the cancellation, and 0 for
  // success.
  EXPECT_EQ(erro->Status(), 2);
  EXPECT_NE(erro->Motivo().find("Senha inválida."), std::string::npos) << erro->Motivo();
  EXPECT_EQ(t.ConverterCancelamento(retorno("cancelada.xml"))->Status(), 0);
  const auto recusado = t.ConverterCancelamento(retorno("nao-cancelada.xml"));
  EXPECT_EQ(recusado->Status(), 2) << recusado->Motivo();
}

// Giap: the Obaratec collection keyed by IdBloco.
class NFSeGiapSim : public NFSeObaratecSim {
 protected:
  // Repeats the parent's steps instead of calling them, since the provider list and the city
  // differ. The inherited lote() and responder() still point at the Obaratec folder, so the test
  // below writes its own XML and scenario.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Giap", "Obaratec", "ABRASF"}, "TESTEGIAP");
    c.SetAmbiente(akHomologacao);
    c.SetInscricaoMunicipal("12345");
    c.CarregarConfiguracoesCidade();
  }
};

TEST_F(NFSeGiapSim, KeysItsRpsByIdBlocoAndPrintsTheNoteWithTheRpsOfItsIdBloco) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Giap")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  // RPS identified by IdBloco alone: one pointer file each.
  const std::string xml = "<Nfse><EmissaoNota InscricaoMunicipal=\"12345\" IdBloco=\"B1\"><DescricaoObservacao>PRIMEIRO</DescricaoObservacao>"
                          "</EmissaoNota><EmissaoNota InscricaoMunicipal=\"12345\" IdBloco=\"B2\"><DescricaoObservacao>SEGUNDO"
                          "</DescricaoObservacao></EmissaoNota></Nfse>";
  cenario("[padrao]\nmensagem=Giap/nota.xml\n");
  const std::string resultado = proxy.EnviarSincrono(xml, extras());
  EXPECT_NE(resultado.find("<NumeroNfse>502</NumeroNfse>"), std::string::npos) << resultado;
  // With no NumeroRps in the lot, IdBloco takes its place in the file name: B1 gives 12345_B1.txt.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"12345_B1.txt", "12345_B2.txt"}));
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo);
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro =
      executar("GerarRegisterXml", {{"XML", fb::readFile(nfsebase::Pasta("Giap") / "retornos" / "nota.xml")}, {"RpsLogEnvio", ""}});
  // The second RPS is the one expected, so simply taking the first of the lot would fail.
  EXPECT_NE(registro.find("SEGUNDO"), std::string::npos) << registro;
  EXPECT_EQ(registro.find("PRIMEIRO"), std::string::npos) << registro;
  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha)}, {fb::engine::EscaparXml(kSenha)});
}

}  // namespace nfseobaratec
