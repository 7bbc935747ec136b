// The "Memory" collection against the stand-in (tests/nfse/provedores/Memory/): its aliases and
// refusals (nothing received), the password's message by road; the lot in the provider's template
// with the IBGE code, CNPJ and password, its protocol and pointer files only for a status "true";
// the lot-query summary of its lower-case replies; the queries and the cancellation by the whole key;
// the register's repair of a reply; the reply profile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkMemoryCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsememory {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The value holds an ampersand and angle brackets so that its raw and XML-escaped spellings
// differ. A body that carried it unescaped would not match the escaped form the tests look for.
const char* const kSenha = "mem&<senha>";
const char* const kSenhaTexto = "mem&amp;&lt;senha&gt;";

// `resto` is appended as it stands, so the caller supplies the separator:
// extras(";Cabecalho=true") gives the password parameter, a semicolon and then Cabecalho=true.
std::string extras(const std::string& resto = "") { return std::string("Senha=") + kSenha + resto; }

class NFSeMemorySim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Memory", "ABRASF"}, "TESTEMEMORY");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // An unsigned ABRASF 1.x lot of two RPS.
  std::string lote() {
    // The result can go straight to Enviar: for this provider Assinar hands the XML back
    // unchanged, as the first test checks.
    return proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF") / "tx2" / "dois-rps.tx2").string(), "");
  }
  // Scripts the reply to one service. `servico` is the same name the recorded request later shows
  // as its `raiz`, and `arquivo` is taken from the Memory folder of test data.
  void responder(const std::string& servico, const std::string& arquivo) {
    cenario("[servico:" + servico + "]\nmensagem=Memory/" + arquivo + "\n");
  }
  // Reads the latest request only, and needs at least one to have been recorded: back() on an
  // empty list is undefined.
  std::string ultimoCorpo() { return requisicoes().back().corpo; }
};

TEST_F(NFSeMemorySim, RegistersItsAliasesAndRefusesWithNothingReceived) {
  // Both lists are joined with commas before comparing, so a missing alias, an extra one or a
  // different order fails alike.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Memory")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
  const std::string xml = lote();
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);

  // Without a password: a check of the parameters where it is read before the message is built,
  // a failure of the message where it is read inside.
  const std::string semSenha = "Parâmetro Extra \"Senha\" não possui valor";
  // One refused call: the exact message expected, and in `checagem` whether the exception must be
  // an EqbkNFSeCheckParams. The type matters because the same missing-password message is expected
  // from both kinds of failure.
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
    bool checagem;
  };
  // The first two cases pass a password, so their refusal comes from something else: the
  // synchronous mode, or a note number that is only a space. The other five leave the password
  // out. The lambdas hold `xml` by reference and run while it is still in scope.
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(xml, extras()); },
       "Envio Síncrono não disponível.\rUse o serviço de Envio Assíncrono.", false},
      {"cancelamento sem número", [&] { proxy.CancelarNota(" ", extras()); },
       "Erro ao obter valor da chave do Cancelamento de NFSe", false},
      {"envio sem senha", [&] { proxy.Enviar(xml, ""); }, semSenha, true},
      {"consulta de lote sem senha", [&] { proxy.ConsultarLote("1", ""); }, semSenha, true},
      {"consulta por RPS sem senha", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }, semSenha, false},
      {"consulta de nota sem senha", [&] { proxy.ConsultarNota("1", ""); }, semSenha, false},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("1", ""); }, semSenha, false},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    bool checagem = false;
    // capturar yields just the message, so the inner try notes the exception's type first and then
    // rethrows. Without the rethrow the message would be lost and the comparison would fail.
    EXPECT_EQ(capturar([&] {
                try {
                  r.executar();
                } catch (const EqbkNFSeCheckParams&) {
                  checagem = true;
                  throw;
                }
              }),
              r.mensagem);
    EXPECT_EQ(checagem, r.checagem);
  }
  // Checked once after the whole loop, so a single request sent by any of the refused calls fails
  // the test.
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeMemorySim, SendsTheLotWithItsValuesAndTakesTheProtocolOnlyForStatusTrue) {
  const std::string xml = lote();
  responder("tm_lote_rps_service.importarLoteRPS", "envio-ok.xml");
  EXPECT_EQ(proxy.Enviar(xml, extras()), "778899");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(requisicoes().back().raiz, "tm_lote_rps_service.importarLoteRPS");
  EXPECT_NE(ultimoCorpo().find(std::string("<hashValidador>") + kSenhaTexto + "</hashValidador>"), std::string::npos) << ultimoCorpo();
  golden("requisicoes/enviar_lote.xml", ultimoCorpo());
  // The reply is logged without its CDATA markers.
  const std::string log = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_EQ(log.find("CDATA"), std::string::npos) << log;
  const std::string cnpj = testpki::kCnpjEmpresa;
  // One name for each RPS of the lot, made of CNPJ, number, series and type: RPS 2 of series A1
  // and type 1 ends in _2_A1_1.txt.
  const std::set<std::string> ponteiros{cnpj + "_1_A1_1.txt", cnpj + "_2_A1_1.txt"};
  EXPECT_EQ(arquivosPonteiro(), ponteiros);

  // A status "false" with a protocol: no protocol, no pointer file.
  fs::remove_all(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()));
  responder("tm_lote_rps_service.importarLoteRPS", "envio-falso.xml");
  const std::string falso = proxy.Enviar(xml, extras());
  // A failed send returns "-1;" followed by the path of the reply's log, not a protocol.
  EXPECT_EQ(falso, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());
  cenario("");

  nfseprovedor::OpcoesCenarios opcoes;
  opcoes.alias = "EnviarLoteRPS";
  // Replaces the standard expectation for the SOAP failure. The log path is read when the lambda
  // runs, so it is compared with the log of that very send.
  opcoes.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  CenariosPadrao([&] { return proxy.Enviar(xml, extras()); }, opcoes);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeMemorySim, TheLotQueryTellsNotesTheQueueErrorsAndNothing) {
  struct Caso {
    const char* arquivo;
    const char* tipo;
    const char* situacao;
  };
  const Caso casos[] = {
      {"lote-notas.xml", "LoteNotas", "4"},
      {"lote-fila.xml", "ListaErros", "2"},  // "fila de processamento" in capitals
      {"lote-erro.xml", "ListaErros", "3"},
      {"lote-vazio.xml", "undefined", "1"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    responder("tm_lote_rps_service.consultarLoteRPS", k.arquivo);
    const std::string r = proxy.ConsultarLote("778899", extras(";Cabecalho=true"));
    // rfind with position 0 can match only at the start, so this is a prefix test: the summary
    // must open the answer, not merely appear in it.
    EXPECT_EQ(r.rfind(std::string("<ConsultarLote><Header><TipoRetorno>") + k.tipo + "</TipoRetorno><SituacaoLote>" +
                          k.situacao + "</SituacaoLote>",
                      0),
              0u)
        << r;
  }
  // Each pass sends the same query and only the scripted reply changes, so the last request stands
  // for all four.
  golden("requisicoes/consultar_lote.xml", ultimoCorpo());
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("778899"), std::string::npos);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeMemorySim, QueriesAndCancelsByTheWholeKeyWithItsValues) {
  responder("tm_lote_rps_service.consultarRPS", "lote-notas.xml");
  proxy.ConsultarNFSePorRPS("7", "A1", "1", extras());
  EXPECT_EQ(requisicoes().back().raiz, "tm_lote_rps_service.consultarRPS");
  golden("requisicoes/consultar_nfse_rps.xml", ultimoCorpo());
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_7_"), std::string::npos) << c.GetUltimoLogEnvio();

  // An empty number goes empty.
  responder("tm_lote_rps_service.consultarNFSE", "lote-notas.xml");
  // This query and the one for note 55 share the scripted reply. The empty element must be checked
  // before the next call, since ultimoCorpo then returns the newer request.
  executar("ConsultarNFSe", {{"NumeroNFSe", ""}, {"Extras", extras()}});
  EXPECT_NE(ultimoCorpo().find("<numeroNFSE></numeroNFSE>"), std::string::npos) << ultimoCorpo();
  proxy.ConsultarNota("55", extras());
  golden("requisicoes/consultar_nfse.xml", ultimoCorpo());

  struct Caso {
    const char* arquivo;
    const char* cancelada;
    const char* obs;
  };
  // Expected flag and note text for each reply; a successful cancellation leaves Obs present but
  // empty.
  const Caso casos[] = {{"cancelamento-ok.xml", "true", ""}, {"cancelamento-erro.xml", "false", "Nota já cancelada"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    responder("tm_lote_rps_service.cancelarNFSE", k.arquivo);
    const std::string r = proxy.CancelarNota("55_X_9", extras(";Cabecalho=true"));
    EXPECT_NE(r.find(std::string("<Cancelada>") + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs>"),
              std::string::npos)
        << r;
    // The key's underscores must not split it: 55_X_9 arrives whole, not as 55.
    EXPECT_NE(ultimoCorpo().find("<numeroNFSE>55_X_9</numeroNFSE>"), std::string::npos) << ultimoCorpo();
  }
  golden("requisicoes/cancelar_nfse.xml", ultimoCorpo());
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeMemorySim, TheRegisterRepairsAReplyWithoutCompNfse) {
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeAbrasf*>(c.ObterComando("GerarRegisterXml"));
  // The cast gives null if the command is of another class; the assertion ends the test before the
  // pointer is used.
  ASSERT_NE(registro, nullptr);
  // A note escaped once more than XML, its letters encoded twice, a "<br />" and brackets in the
  // description.
  const std::string entrada =
      "<x>&amp;lt;?xml version=\"1.0\" encoding=\"ISO-8859-1\"?&amp;gt;&amp;lt;InfNfse&amp;gt;&amp;lt;Numero&amp;gt;55"
      "&amp;lt;/Numero&amp;gt;&amp;lt;Discriminacao&amp;gt;SERVI&amp;Atilde;&amp;sect;O a&amp;lt;b&amp;lt;br /&amp;gt;"
      "fim&amp;lt;/Discriminacao&amp;gt;&amp;lt;/InfNfse&amp;gt;</x>";
  const std::string r = registro->NormalizarInfNfse(entrada);
  // The XML declaration is dropped, the "<br />" becomes a line break and the lone "<" stays
  // escaped, which keeps the result well-formed. Atilde followed by sect is C3 A7, the UTF-8 bytes
  // of "ç" read as Latin-1, hence "SERVIçO".
  EXPECT_EQ(r, "<x><InfNfse><Numero>55</Numero><Discriminacao>SERVIçO a&lt;b\nfim</Discriminacao></InfNfse></x>");
  // The seven letters.
  const std::string letras = registro->NormalizarInfNfse(
      "<x>&amp;Atilde;&amp;sect;&amp;Atilde;&amp;shy;&amp;Atilde;&amp;ordf;&amp;Atilde;&amp;cent;&amp;Atilde;&amp;acute;"
      "&amp;Atilde;&amp;iexcl;&amp;Atilde;&amp;pound;</x>");
  // Each pair is Atilde (C3) plus the letter's second UTF-8 byte: shy is AD, giving "í", and pound
  // is A3, giving "ã".
  EXPECT_EQ(letras, "<x>çíêâôáã</x>");
}

TEST_F(NFSeMemorySim, TheRepliesConvertThroughTheProvidersProfile) {
  // overwrite_existing is needed because copy_file otherwise fails when the target is already
  // there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEMEMORY");
  // The CDATA markers are removed so the converter gets the reply in the form in which it is
  // logged.
  const auto retorno = [](const char* nome) {
    std::string x = fb::readFile(nfsebase::Pasta("Memory") / "retornos" / nome);
    x = fb::replaceAll(fb::replaceAll(x, "<![CDATA[", ""), "]]>", "");
    return x;
  };
  struct Caso {
    const char* arquivo;
    std::function<int(const std::string&)> converter;
    int status;
  };
  // Expected statuses: 0 for a success, 1 for a lot still queued, 2 for an error. The "false" send
  // reply carries a protocol and must still give 2.
  const std::vector<Caso> casos = {
      {"envio-ok.xml", [&](const std::string& x) { return t.ConverterEnvio(x)->Status(); }, 0},
      {"envio-falso.xml", [&](const std::string& x) { return t.ConverterEnvio(x)->Status(); }, 2},
      {"lote-fila.xml", [&](const std::string& x) { return t.ConverterConsultaLote(x)->Status(); }, 1},
      {"lote-erro.xml", [&](const std::string& x) { return t.ConverterConsultaLote(x)->Status(); }, 2},
      {"cancelamento-ok.xml", [&](const std::string& x) { return t.ConverterCancelamento(x)->Status(); }, 0},
      {"cancelamento-erro.xml", [&](const std::string& x) { return t.ConverterCancelamento(x)->Status(); }, 2},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.arquivo);
    EXPECT_EQ(k.converter(retorno(k.arquivo)), k.status);
  }
  EXPECT_EQ(t.ConverterEnvio(retorno("envio-ok.xml"))->Protocolo(), "778899");
}

}  // namespace nfsememory
