// The "Saturno" collection against the stand-in over TLS (tests/nfse/provedores/Saturno/): the
// refused operations; the synchronous send of a "notas" batch with the password after each
// registration and without the "nota" wrappers; the note query by year and month and its choice of
// the wanted note; the reply normalisation, the print link, the RPS register, the line breaks and
// the TX2 delimiter; the replies through the provider's profile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSaturnoCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

// A password with the characters XML escapes.
const std::string kSenha = "S3nh@&<Sat>";
// The password as XML text: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;". Requests are
// compared with this form, while the Extras take the raw one. The raw password has no ";", the
// character that separates the Extras.
const std::string kSenhaTexto = "S3nh@&amp;&lt;Sat&gt;";
// Both notes share one registration and differ in number and value, so a request shows whether the
// password was added to both and whether their order was kept.
const std::string kLote =
    "<notas><nota><inscricao>12345</inscricao><numero>1</numero><valor>10.00</valor></nota>"
    "<nota><inscricao>12345</inscricao><numero>2</numero><valor>20.00</valor></nota></notas>";

// Fixture of the tests below. A test picks the server's reply with a scenario, calls the proxy or
// a command, and then reads the answer and the recorded requests.
class NFSeSaturnoSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Saturno"}, "TESTESATURNO");
  }
  // Sets the scenario before querying, so the reply file named here answers this call. The query
  // always asks for February 2025 with the test password. The extras text is appended directly
  // after "Mes=02", so it must begin with its own ";".
  std::string consultar(const std::string& numero, const std::string& resposta, const std::string& extras = "") {
    cenario("[padrao]\nmensagem=Saturno/" + resposta + "\n");
    return proxy.ConsultarNota(numero, "Senha=" + kSenha + ";Ano=2025;Mes=02" + extras);
  }
};

TEST_F(NFSeSaturnoSim, RefusesWhatItHasNotBeforeSendingAnything) {
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(kLote, ""); }, saturno::kEnvioAssincronoInexistente},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", ""); }, saturno::kOperacaoNaoSuportada},
      {"cancelamento", [&] { proxy.CancelarNota("10", ""); }, saturno::kOperacaoNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", ""); }, saturno::kOperacaoNaoSuportada},
      {"registro de NFS-e",
       [&] {
         // The register command depends on the print mode: the note mode set here is refused,
         // while the RPS mode used in a later test produces records.
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         executar("GerarRegisterXml", {{"XML", "<notas><nota><numero>1</numero></nota></notas>"}, {"RpsLogEnvio", ""}});
       },
       saturno::kRegistroNFSeIndisponivel},
      {"envio sem senha", [&] { proxy.EnviarSincrono(kLote, ""); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"consulta sem senha", [&] { proxy.ConsultarNota("10", "Ano=2025"); }, "Parâmetro Extra \"Senha\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // The table compares message texts only; these two lines pin the exception types that a caller
  // may catch.
  EXPECT_THROW(proxy.Enviar(kLote, ""), EqbkNFSeEnvioAssincronoInexistente);
  EXPECT_THROW(proxy.ConsultarLote("1", ""), EqbkNFSeOperacaoIndisponivelException);
  // Comes after all the refused calls, so neither a request nor a log may be left by any of them.
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.GetLogsGravados(), 0u);
  // Nothing is signed.
  EXPECT_EQ(proxy.Assinar(kLote, ""), kLote);
}

TEST_F(NFSeSaturnoSim, SendsTheBatchWithThePasswordAfterEachRegistrationAndWithoutTheNoteWrappers) {
  cenario("[padrao]\nmensagem=Saturno/emitida.xml\n");
  const std::string r = proxy.EnviarSincrono(kLote, "Senha=" + kSenha);
  EXPECT_NE(r.find("<numero>12</numero>"), std::string::npos) << r;
  const auto recebidas = requisicoes();
  // Stops the test here when the count is wrong, since back() on an empty list would be undefined.
  ASSERT_EQ(recebidas.size(), 1u);
  EXPECT_TRUE(fb::endsWith(recebidas.back().caminho, "/GerarNfse")) << recebidas.back().caminho;
  EXPECT_EQ(recebidas.back().acao, "http://nfse.saturno.example/ws/GerarNfse");
  // The expected body is one "notas" element with the fields of both notes in a row. The "nota"
  // tags are gone, and a "chave" with the escaped password follows each "inscricao", so the
  // repeated registration is what still separates note 1 from note 2.
  EXPECT_NE(recebidas.back().corpo.find("<nfseDadosMsg><notas><inscricao>12345</inscricao><chave>" + kSenhaTexto +
                                        "</chave><numero>1</numero><valor>10.00</valor><inscricao>12345</inscricao>"
                                        "<chave>" + kSenhaTexto +
                                        "</chave><numero>2</numero><valor>20.00</valor></notas></nfseDadosMsg>"),
            std::string::npos)
      << recebidas.back().corpo;
  golden("requisicoes/enviar_sincrono.xml", recebidas.back().corpo);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
  // The Extras went to the send for that run: a later send without them is refused.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kLote, ""); }), "Parâmetro Extra \"Senha\" não possui valor");

  // The shared scenarios repeat the send through the callback, which passes the password again
  // because the Extras do not outlast a run.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(kLote, "Senha=" + kSenha); }, o);
}

// The provider is asked for a month, not for a note, so the wanted note has to be picked from the
// reply. The cases cover a match, a number that matches nothing, an error reply and an empty list.
TEST_F(NFSeSaturnoSim, TheNoteQueryAnswersTheWantedNoteTheErrorReplyOrTheMinusOneForm) {
  // The wanted note among others: that note only.
  const std::string nota = consultar("11", "notas.xml");
  // The prefix is left open, without ">", so that the extracted element may carry attributes. The
  // next check begins with ">" for the same reason, and makes the number the first child.
  EXPECT_EQ(nota.rfind("<nota", 0), 0u) << nota;
  EXPECT_NE(nota.find("><numero>11</numero>"), std::string::npos) << nota;
  EXPECT_EQ(nota.find("<numero>10</numero>"), std::string::npos) << nota;
  EXPECT_NE(nota.find("Comercio A &amp; B"), std::string::npos) << nota;
  // The number 11 is absent from this body: the request holds only year, month, CNPJ, registration
  // and password. The number shows up in the log name instead, as checked below.
  EXPECT_NE(requisicoes().back().corpo.find("<nfseDadosMsg><consulta><ano>2025</ano><mes>02</mes><cnpj>" +
                                            std::string(testpki::kCnpjEmpresa) + "</cnpj><inscricao>" +
                                            nfserequests::kIm + "</inscricao><chave>" + kSenhaTexto +
                                            "</chave></consulta></nfseDadosMsg>"),
            std::string::npos)
      << requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().acao, "http://nfse.saturno.example/ws/ConsultarNfse");
  golden("requisicoes/consultar_nfse.xml", requisicoes().back().corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_11_"), std::string::npos) << c.GetUltimoLogEnvio();

  // Each case brings its own check, because one answer is compared whole and another only searched
  // for a code.
  struct Caso {
    const char* nome;
    std::string numero, resposta;
    std::function<void(const std::string&)> conferir;
  };
  // Placed as it is between the quotes of an XPath condition, the first number would read as "10"
  // or "1"="1", which is true for any note. It must be treated as plain text, match nothing and
  // come back unchanged in the not-found answer.
  const std::vector<Caso> casos = {
      {"número com aspas: nada é escolhido", "10\" or \"1\"=\"1", "notas.xml",
       [](const std::string& r) { EXPECT_EQ(r, saturno::RespostaNotaNaoEncontrada("10\" or \"1\"=\"1")); }},
      {"código de erro: a resposta inteira", "10", "erro.xml",
       [](const std::string& r) { EXPECT_NE(fb::engine::DesescaparXml(r).find("<codigo>E12</codigo>"), std::string::npos) << r; }},
      {"lista vazia: a forma -1", "10", "vazio.xml",
       [](const std::string& r) {
         EXPECT_EQ(r, "<notas><nota><codigo>-1</codigo><mensagem>Nao foi possivel localizar a nota 10, verifique os "
                      "dados.</mensagem></nota></notas>");
       }},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    k.conferir(consultar(k.numero, k.resposta));
  }
  // The command's own answer writes the number as XML text (the proxy's post-processing unescapes
  // it afterwards).
  const std::string menor = executar("ConsultarNFSe", {{"NumeroNFSe", "1<2"}, {"Ano", ""}, {"Mes", ""}, {"Senha", kSenha}});
  EXPECT_NE(menor.find("a nota 1&lt;2, verifique"), std::string::npos) << menor;
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

// The year and month of a query without them: the current ones, the month in two digits.
TEST_F(NFSeSaturnoSim, AQueryWithoutYearAndMonthAsksForTheCurrentOnes) {
  // The two dates cover both month widths: 5 January 2026 must give "01", with the zero added, and
  // 31 December 2025 at 23:00 must give "12" without slipping into the next year.
  for (const auto& [hoje, ano, mes] : std::vector<std::tuple<fb::DateTime, std::string, std::string>>{
           {{2026, 1, 5, 8, 0, 0, 0}, "2026", "01"}, {{2025, 12, 31, 23, 0, 0, 0}, "2025", "12"}}) {
    SCOPED_TRACE(ano + "-" + mes);
    // The clock is fixed before the request is built, because the empty year and month are filled
    // from it.
    fixarRelogio(hoje);
    const std::string x = montar("ConsultarNFSe", {{"NumeroNFSe", ""}, {"Ano", ""}, {"Mes", ""}, {"Senha", kSenha}});
    EXPECT_NE(x.find("<ano>" + ano + "</ano><mes>" + mes + "</mes>"), std::string::npos) << x;
  }
  // Here the password is a parameter of the command itself, so the message says "Parâmetro";
  // through the proxy it is a "Parâmetro Extra".
  EXPECT_EQ(capturar([&] { montar("ConsultarNFSe", {{"Senha", ""}}); }), "Parâmetro \"Senha\" não possui valor");
}

TEST_F(NFSeSaturnoSim, NormalisesEveryAmpersandOfAQueryReplyToOneEscape) {
  // The inputs are an escaped document, a reference without its semicolon, a doubly escaped "&"
  // and two XML declarations. The first shows why the order matters: unescaping the tags also
  // leaves a bare "&" in "A & B", which must be escaped again for the result to be well formed.
  // The declarations are dropped whatever their encoding.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"&lt;a&gt;A &amp; B&lt;/a&gt;", "<a>A &amp; B</a>"},
      {"<a>A &amp B</a>", "<a>A &amp; B</a>"},
      {"<a>A &amp;amp; B</a>", "<a>A &amp; B</a>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>x</a>", "<a>x</a>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>&amp;</a>", "<a>&amp;</a>"},
  };
  for (const auto& [entrada, saida] : casos) EXPECT_EQ(saturno::NormalizarRespostaConsultaSaturno(entrada), saida) << entrada;
}

TEST_F(NFSeSaturnoSim, PrintsFromTheNoteLinkAndRegistersTheRpsOfABatch) {
  // The address holds "&amp;" and also "&amp;;", with a stray semicolon. Both must come out as a
  // single "&", so "AB1&amp;;x=1" becomes "AB1&x=1".
  const std::string nota = "<nota><numero>10</numero><url>https://nfse.saturno.example/nota?n=10&amp;c=AB1&amp;;x=1</url></nota>";
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://nfse.saturno.example/nota?n=10&c=AB1&x=1");
  // The same note wrapped in a CDATA section must give the same link.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<![CDATA[" + nota + "]]>"}}),
            "https://nfse.saturno.example/nota?n=10&c=AB1&x=1");
  // A note without an address raises an error instead of returning an empty link.
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<nota/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");

  // The RPS register: one record per "nota"; the marker and its escaped forms become "|", the
  // 1.x "Elt;brEgt;" stays.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string reg = executar(
      "GerarRegisterXml",
      {{"XML", "<notas><nota><numero>1</numero><obs>linha 1&amp;lt;br /&amp;gt;linha 2Elt;brEgt;fim</obs></nota>"
               "<nota><numero>2</numero></nota></notas>"},
       {"RpsLogEnvio", ""}});
  EXPECT_EQ(fb::engine::ContarOcorrencias("<Registro>", reg), 2) << reg;
  EXPECT_NE(reg.find("linha 1|linha 2Elt;brEgt;fim"), std::string::npos) << reg;
  // A batch of notes each in a CDATA section: each section read as a note.
  const std::string cdata =
      executar("GerarRegisterXml", {{"XML", "<notas><![CDATA[<numero>1</numero>]]><![cdata[<numero>2</numero>]]></notas>"},
                                    {"RpsLogEnvio", ""}});
  // The two sections open with "CDATA" and "cdata", so a count of 2 also shows that letter case
  // does not matter.
  EXPECT_EQ(fb::engine::ContarOcorrencias("<Registro>", cdata), 2) << cdata;
}

// A batch generated from TX2 in the provider's layout, valid by its schema, issued as it is.
TEST_F(NFSeSaturnoSim, GeneratesTheNotasBatchFromTx2AndIssuesIt) {
  // With validation on, the generated batch also has to pass the component's own check when it is
  // sent below.
  c.SetValidarEsquemaAntesEnvio(true);
  const std::string tx2 = (nfsebase::Pasta("Saturno") / "tx2" / "duas-notas.tx2").string();
  const std::string lote = proxy.GerarXMLPorTX2(tx2, "");
  golden("respostas/gerar-xml-tx2.xml", lote);
  // The closing ">" in the searched text keeps the "<notas>" list tag out of the count.
  EXPECT_EQ(fb::engine::ContarOcorrencias("<nota>", lote), 2) << lote;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(lote),
                                      (fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Esquemas/Saturno/saturno_notas.xsd")
                                          .string()),
            "");
  const std::string delimitado = proxy.GerarXMLPorTX2(tx2, "Delimitador=|#|");
  EXPECT_EQ(fb::engine::ContarOcorrencias("|#|<nota>", delimitado), 2) << delimitado;
  cenario("[padrao]\nmensagem=Saturno/emitida.xml\n");
  EXPECT_NE(proxy.EnviarSincrono(lote, "Senha=" + kSenha).find("<numero>12</numero>"), std::string::npos);
  // The password was not in the generated batch; the send must add it after the registration, as
  // it does for a batch written by hand.
  EXPECT_NE(requisicoes().back().corpo.find("<inscricao>12345</inscricao><chave>"), std::string::npos);
}

TEST_F(NFSeSaturnoSim, TheTx2DelimiterMarksEachNoteButNotTheList) {
  // The delimiter method is called directly, so the command is fetched by name and cast to the
  // provider's class. The cast gives null if another class answers to that name, and the assertion
  // then stops the test before the pointer is used.
  auto* cmd = dynamic_cast<saturno::TqbkGerarXMLPorTX2_ProxyNFSeSaturno*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(cmd, nullptr);
  cmd->Parametros().SetValue("Extras", "Delimitador=#");
  // The mark goes before the start and after the end of a note, so two neighbours have "##"
  // between them: one closes the first, the other opens the second. "<notas>" also begins with
  // "<nota" and must stay unmarked, while a note with attributes must be marked.
  EXPECT_EQ(cmd->RealizarDelimitacaoLoteRps("<notas><nota>a</nota><nota n=\"2\">b</nota></notas>"),
            "<notas>#<nota>a</nota>##<nota n=\"2\">b</nota></notas>");
  // A namespace prefix changes nothing: "s:nota" is marked and "s:notas" is not.
  EXPECT_EQ(cmd->RealizarDelimitacaoLoteRps("<s:notas xmlns:s=\"urn:s\"><s:nota>a</s:nota></s:notas>"),
            "<s:notas xmlns:s=\"urn:s\">#<s:nota>a</s:nota>#</s:notas>");
  // The same command is reused, so the delimiter must be read from the Extras at the time of the
  // call; without one the batch comes back as it was.
  cmd->Parametros().SetValue("Extras", "");
  EXPECT_EQ(cmd->RealizarDelimitacaoLoteRps("<notas><nota>a</nota></notas>"), "<notas><nota>a</nota></notas>");
}

TEST_F(NFSeSaturnoSim, TheRepliesThroughTheProvidersProfile) {
  // The converter below is pointed at the copy under NFS, so the fixture's file has to replace it
  // before the city is set.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESATURNO");
  const auto nota = t.ConverterConsultaNota(nfsebase::Fixture("Saturno", "retornos/emitida.xml"));
  // Status 0 marks an issued note and 2 an error; the reason is printed when the check fails.
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->NumeroNFSe(), "12");
  const auto erro = t.ConverterConsultaNota(nfsebase::Fixture("Saturno", "retornos/erro.xml"));
  EXPECT_EQ(erro->Status(), 2);
  EXPECT_NE(erro->Motivo().find("Chave de acesso invalida"), std::string::npos) << erro->Motivo();
  // This answer is written by the collection, not by the provider. It has the shape of a note list
  // with code -1, so the profile must read it as an error and pass its message on.
  const auto naoAchada = t.ConverterConsultaNota(saturno::RespostaNotaNaoEncontrada("7"));
  EXPECT_EQ(naoAchada->Status(), 2);
  EXPECT_NE(naoAchada->Motivo().find("Nao foi possivel localizar a nota 7"), std::string::npos) << naoAchada->Motivo();
}

}  // namespace
