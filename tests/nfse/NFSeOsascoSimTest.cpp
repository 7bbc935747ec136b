// The "Osasco" collection against the stand-in (tests/nfse/provedores/Osasco/): the issue text with
// its homologation flag and authentication key, the synchronous result of an issued note, an error
// message and a fault, the cancellation and its summary, the register of a reply, the print link,
// and the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkOsascoCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;

namespace {

// Taken from the collection's own constant, so the notes built here and the requests compared use
// the same namespace.
const std::string N = osasco::kNamespaceOsasco;
// A key that XML must escape.
const std::string kChave = "k&y<9>";
// Written by hand, so it must change together with kChave.
const std::string kChaveXml = "k&amp;y&lt;9&gt;";

// The value goes in as given, without escaping, so an expected key has to be passed as kChaveXml.
// The namespace is repeated on the element because the collection's output is searched for this
// exact text.
std::string el(const std::string& nome, const std::string& valor) {
  return "<" + nome + " xmlns=\"" + N + "\">" + valor + "</" + nome + ">";
}

// The flags drop the elements that serve as anchors: the key goes after the CEP, or after
// Atividade when there is none, and the homologation flag goes before InformacoesAdicionais.
std::string nota(bool comCep, bool comAdicionais = true) {
  return "<NotaFiscal xmlns=\"" + N + "\">" + el("Atividade", "0107") +
         (comCep ? el("CEPPrestacaoServico", "06010000") : std::string()) +
         (comAdicionais ? el("InformacoesAdicionais", "Serviço prestado") : std::string()) + el("Valor", "100.00") +
         "</NotaFiscal>";
}

// Leaves the environment unset, so a test that depends on the homologation flag sets it first.
class NFSeOsasco : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // Registers the collections once per process, however many tests of this fixture run.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Osasco"}, "TESTEOSASCO");
  }
  // Needs at least one request received, since it takes the last one without checking.
  std::string corpo() { return requisicoes().back().corpo; }
  static std::string retorno(const std::string& nome) {
    return fb::readFile(nfsebase::Pasta("Osasco") / "retornos" / nome);
  }
};

TEST_F(NFSeOsasco, IssuesWithTheFlagOfTheEnvironmentAndTheKeyAfterTheRightElement) {
  cenario("[padrao]\nmensagem=Osasco/emitir-ok.xml\n");
  struct Caso {
    const char* golden;
    TAmbienteKind ambiente;
    bool cep;
    std::string depoisDe;
  };
  // The two cases vary environment and CEP together: homologation with a CEP expects "true" and
  // the key after the CEP, production without one expects "false" and the key after Atividade.
  for (const auto& k : std::vector<Caso>{
           {"requisicoes/emitir_homologacao.xml", akHomologacao, true, "CEPPrestacaoServico"},
           {"requisicoes/emitir_producao.xml", akProducao, false, "Atividade"},
       }) {
    SCOPED_TRACE(k.golden);
    c.SetAmbiente(k.ambiente);
    const std::string r = proxy.EnviarSincrono(nota(k.cep), "ChaveAutenticacao=" + kChave + ";Cabecalho=true");
    EXPECT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
    EXPECT_EQ(requisicoes().back().raiz, "Emitir");
    // The checks below look for elements side by side, so line breaks are taken out first. The
    // golden comparison still gets the body untouched.
    const std::string enviado = fb::replaceAll(fb::replaceAll(corpo(), "\r", ""), "\n", "");
    EXPECT_NE(enviado.find("</" + k.depoisDe + ">" + el("ChaveAutenticacao", kChaveXml)), std::string::npos) << enviado;
    // The search stops at "<InformacoesAdicionais" without '>', because the tag goes on with its
    // xmlns.
    EXPECT_NE(enviado.find(el("Homologacao", k.ambiente == akHomologacao ? "true" : "false") + "<InformacoesAdicionais"),
              std::string::npos)
        << enviado;
    golden(k.golden, corpo());
  }
  // No InformacoesAdicionais: no Homologacao.
  proxy.EnviarSincrono(nota(true, false), "ChaveAutenticacao=k");
  EXPECT_EQ(corpo().find("Homologacao"), std::string::npos) << corpo();

  // The link of the reply, as XML and as text around "b:Link".
  const std::string link = "https://nfse.osasco.example/nota?n=555&c=AB12";
  // The '&' of the query string must come back plain, not as an entity, or the link would not
  // open.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", retorno("emitir-ok.xml")}}), link);
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "x <b:Link>https://a.example/n</b:Link> y"}}), "https://a.example/n");

  // The register: each note the parent of a Numero; its RPS the first NotaFiscal of the log given.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro =
      executar("GerarRegisterXml", {{"XML", retorno("emitir-ok.xml")}, {"RpsLogEnvio", "<Emitir><nota>" + nota(true) + "</nota></Emitir>"}});
  EXPECT_NE(registro.find("<Numero>555</Numero>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("<Atividade>0107</Atividade>"), std::string::npos) << registro;
  // The same reply without a log has no Atividade, which shows that the one found above came from
  // the RPS handed in and not from the note.
  const std::string semLog = executar("GerarRegisterXml", {{"XML", retorno("emitir-ok.xml")}, {"RpsLogEnvio", ""}});
  EXPECT_EQ(semLog.find("Atividade"), std::string::npos) << semLog;
  SemSegredos({kChave, kChaveXml}, {kChaveXml});
}

TEST_F(NFSeOsasco, AnErrorMessageOrAFaultIsMinusOneAndAnEmptyMessageIsSuccess) {
  cenario("[padrao]\nmensagem=Osasco/emitir-erro.xml\n");
  std::string r = proxy.EnviarSincrono(nota(true), "ChaveAutenticacao=k");
  // The log is read after the send, as it is that call's reply that follows "-1;".
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  cenario("[padrao]\nmensagem=Osasco/emitir-ok.xml\n");
  r = proxy.EnviarSincrono(nota(true), "ChaveAutenticacao=k");
  EXPECT_NE(r.find("<b:Numero>555</b:Numero>"), std::string::npos) << r;

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The issue returns a fault as text, so the shared expectation for that scenario is replaced by
  // a "starts with" check.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.EnviarSincrono(nota(true), "ChaveAutenticacao=k"); }, o);
}

TEST_F(NFSeOsasco, CancelsWithTheKeyAndSummarisesTheErrorFlag) {
  struct Caso {
    const char* resposta;
    std::string cabecalho;
  };
  // The third reply gives neither outcome, and the summary leaves Cancelada empty instead of
  // guessing true or false.
  for (const auto& k : std::vector<Caso>{
           {"cancelar-ok.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
           {"cancelar-erro.xml", "<Cancelada>false</Cancelada><Obs>Nota já cancelada.</Obs>"},
           {"cancelar-sem-erro.xml", "<Cancelada></Cancelada><Obs></Obs>"},
       }) {
    SCOPED_TRACE(k.resposta);
    cenario(std::string("[padrao]\nmensagem=Osasco/") + k.resposta + "\n");
    const std::string r = proxy.CancelarNota("555_x", "ChaveAutenticacao=" + kChave + ";Cabecalho=true");
    EXPECT_EQ(r.rfind("<CancelarNota><Header>" + k.cabecalho + "</Header>", 0), 0u) << r;
  }
  EXPECT_EQ(requisicoes().back().raiz, "Cancelar");
  // Set just before the request kept as golden, because the body carries the flag and would
  // otherwise depend on the environment in force.
  c.SetAmbiente(akHomologacao);
  proxy.CancelarNota("555", "ChaveAutenticacao=" + kChave);
  golden("requisicoes/cancelar.xml", corpo());
  // The cancellation writes its flag with the prefix "a", unlike the issue, where the element
  // declares the namespace itself.
  EXPECT_NE(corpo().find("<a:Homologacao>true</a:Homologacao>"), std::string::npos) << corpo();
  SemSegredos({kChave, kChaveXml}, {kChaveXml});
}

TEST_F(NFSeOsasco, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  // A missing key has two messages: the proxy's issue names the extra parameter, while the plain
  // command and the cancellation say the key is empty. The lambdas run in the loop below, not
  // here.
  const std::vector<Caso> casos = {
      {"issue without key", [&] { proxy.EnviarSincrono(nota(true), ""); },
       "Parâmetro Extra \"ChaveAutenticacao\" não possui valor"},
      {"issue without Atividade",
       [&] { proxy.EnviarSincrono("<NotaFiscal xmlns=\"" + N + "\"/>", "ChaveAutenticacao=k"); },
       "O campo atividade deve ser informado"},
      {"plain issue without key", [&] { executar("EnviarLoteRPS", {{"XML", nota(true)}, {"ChaveAutenticacao", ""}}); },
       "Chave de Autenticação vazia."},
      {"cancellation without key", [&] { proxy.CancelarNota("555", ""); }, "Chave de Autenticação vazia."},
      {"cancellation without number", [&] { proxy.CancelarNota("", "ChaveAutenticacao=k"); }, "Informar Número da NFSe."},
      {"lot send", [&] { proxy.Enviar(nota(true), ""); }, naoSuportada},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, naoSuportada},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, naoSuportada},
      {"query by RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", ""); }, naoSuportada},
      {"an alias it has not", [&] { c.ObterComando("AssinarXML"); }, "Comando \"AssinarXML\" não foi encontrado"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Holds for the whole table, so no case was sent first and refused later.
  EXPECT_TRUE(requisicoes().empty());
  // Nothing is signed: the characters treated, accents removed as the component says.
  c.SetRemoverAcentos(true);
  // Signing returns the text with "Serviço" turned into "Servico" and no signature added.
  EXPECT_EQ(proxy.Assinar("<a>Serviço</a>", ""), "<a>Servico</a>");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
}

// The notes of a TX2: each NotaFiscal of the namespace, the delimiter before each; a note cut at the
// delimiter and sent in homologation gets the flag before its InformacoesAdicionais (always written)
// and the key after its CEP.
TEST_F(NFSeOsasco, GeneratesItsNotesFromTx2AndSendsOneCutFromTheList) {
  const std::string tx2 = (nfsebase::Pasta("Osasco") / "tx2" / "duas-notas.tx2").string();
  const std::string notas = proxy.GerarXMLPorTX2(tx2, "Delimitador=##");
  const std::string abertura = "<NotaFiscal xmlns=\"" + N + "\">";
  // Counting the delimiter together with the opening tag proves that it stands directly before
  // both notes.
  EXPECT_EQ(fb::engine::ContarOcorrencias("##" + abertura, notas), 2) << notas;
  EXPECT_NE(notas.find("<Atividade>0107</Atividade><CEPPrestacaoServico>06010000</CEPPrestacaoServico>"),
            std::string::npos)
      << notas;
  // Skips the two characters of "##". In "##A##B" the note starts at 2 and the next "##" ends it,
  // so the cut gives A without a delimiter on either side.
  const std::size_t inicio = notas.find("##") + 2;
  const std::string primeira = notas.substr(inicio, notas.find("##", inicio) - inicio);

  cenario("[padrao]\nmensagem=Osasco/emitir-ok.xml\n");
  c.SetAmbiente(akHomologacao);
  proxy.EnviarSincrono(primeira, "ChaveAutenticacao=" + kChave);
  const std::string enviado = fb::replaceAll(fb::replaceAll(corpo(), "\r", ""), "\n", "");
  // The flag is placed by finding InformacoesAdicionais, so this also shows that the generated
  // note has that element.
  EXPECT_NE(enviado.find(el("Homologacao", "true") + "<InformacoesAdicionais"), std::string::npos) << enviado;
  EXPECT_NE(enviado.find("</CEPPrestacaoServico>" + el("ChaveAutenticacao", kChaveXml)), std::string::npos) << enviado;
  // The opening tag must survive the cut and the insertions with its namespace unchanged.
  EXPECT_NE(enviado.find(abertura), std::string::npos) << enviado;
}

}  // namespace
