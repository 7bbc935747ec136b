// The "MAKERPLANET" collection against the stand-in (tests/nfse/provedores/MAKERPLANET/): its
// aliases and refusals; the TX2 as the Nome record (values as XML text, login and password filled
// by the send); the result by the reply's ending; the cancellation with today's date; the print
// request and the PDF link taken from its reply or from a plain text; the password masked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkMakerPlanetCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsemakerplanet {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The password holds "&", "<" and ">", so a send that pasted it raw into the request would break
// the XML or alter the value.
const char* const kSenha = "mp&<senha>";
// The same password as it must stand inside an element: each special character escaped once. A
// second escape would give "&amp;amp;" and fail the searches below.
const char* const kSenhaTexto = "mp&amp;&lt;senha&gt;";
const char* const kSemLink = "Erro ao obter o link da nfse. Verifique o parâmetro Xml.";

// Gives "login=usuario.mp;senha=mp&<senha>" with resto glued on the end, so resto must bring its
// own leading ";", as in ";DataCancelamento=01/03/2025".
std::string extras(const std::string& resto = "") { return std::string("login=usuario.mp;senha=") + kSenha + resto; }

class NFSeMakerPlanetSim : public nfseprovedor::ProvedorSim {
 protected:
  // The collections are registered before the provider starts, and the environment is chosen
  // before the city's configuration is loaded.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"MAKERPLANET"}, "TESTEMAKERPLANET");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("MAKERPLANET") / "tx2" / (nome + ".tx2")).string();
  }
  std::string registro(const std::string& nome = "nota") { return proxy.GerarXMLPorTX2(tx2(nome), ""); }
  // Takes either the whole reply of the print request or any loose text. A text without a usable
  // link ends in a failure, so the refusals below go through capturar.
  std::string link(const std::string& texto) {
    return executarComando("ObterLinkImpressaoNfse", {{"XML", texto}});
  }
  std::string executarComando(const std::string& alias, const nfseprovedor::Parametros& p) {
    return executar(alias, p);
  }
};

TEST_F(NFSeMakerPlanetSim, RegistersItsAliasesAndRefusesWhatItDoesNotOffer) {
  // The joined lists are compared as one string, so a missing alias, an extra one or a different
  // order fails.
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("MAKERPLANET")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = registro();
  // This collection signs nothing: Assinar must hand the record back unchanged.
  EXPECT_EQ(proxy.Assinar(xml, ""), xml);
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // Each row leaves out just one thing. The send has a login but no password, the cancellation a
  // password but no login, and the message must name the absent one. The key "321" has no "_", so
  // it cannot be split into number and control.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, extras()); },
       "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
      {"registro de impressão", [&] { executar("GerarRegisterXml", {}); },
       "Essa operação não é suportada para esta cidade. Para impressão, utilize o comando auxiliar ImprimirNFSe, "
       "após utilize o ObterLinkImpressaoNfse para extrair o link PDF do XML. Veja o exemplo na documentação."},
      {"síncrono sem senha", [&] { proxy.EnviarSincrono(xml, "login=x"); }, "Parâmetro Extra \"senha\" não possui valor"},
      {"cancelamento sem login", [&] { proxy.CancelarNota("321_CT77", "senha=x"); },
       "Parâmetro Extra \"login\" não possui valor"},
      {"impressão sem \"_\"", [&] { executar("ImprimirNFSe", {{"ChaveNota", "321"}}); },
       "Erro ao obter valor da chave de impressão de NFSe"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
}

TEST_F(NFSeMakerPlanetSim, TheTx2BecomesTheNomeRecordAndTheSendFillsTheCredentials) {
  // Every value as XML text; the first field opens the record, login and password come out empty.
  EXPECT_EQ(registro(),
            "<Nome xsi:type=\"xsd:string\">||11222333000181|77|0107|MANUTENÇÃO &amp; SUPORTE &lt;MENSAL&gt;|100.00|5.00|"
            "98765432000198|CLIENTE DE TESTE LTDA|cliente@teste.example</Nome>");
  // Empty values keep their separators. Eight bars follow the CNPJ here, as in the filled record
  // above, so no field changes position.
  EXPECT_EQ(registro("vazios"), "<Nome xsi:type=\"xsd:string\">||11222333000181||||||||</Nome>");

  cenario("[servico:wsinserirnota]\nmensagem=MAKERPLANET/inserida.xml\n");
  const std::string r = proxy.EnviarSincrono(registro(), extras());
  // The return value is the reply itself, and its ending "|1" before the closing tag is what marks
  // the note as accepted.
  EXPECT_NE(r.find("Nota:321|Controle:CT77|1</WsinserirnotaReturn>"), std::string::npos) << r;
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_EQ(requisicoes().back().raiz, "wsinserirnota");
  // Login and password take the two empty positions at the start of the record. The send also
  // strips accents, "MANUTENÇÃO" becoming "MANUTENCAO", while "&amp;" and "&lt;" stay escaped
  // once.
  EXPECT_NE(corpo.find(std::string("<Nome xsi:type=\"xsd:string\">usuario.mp|") + kSenhaTexto +
                       "|11222333000181|77|0107|MANUTENCAO &amp; SUPORTE &lt;MENSAL&gt;|"),
            std::string::npos)
      << corpo;
  // Parsing the body proves that the password's special characters left it well formed.
  EXPECT_EQ(fb::xml::Document::parse(corpo).root().localName(), "Envelope");
  golden("requisicoes/enviar_sincrono.xml", corpo);

  // Any other ending of the reply: "-1;" and the reply log.
  cenario("[servico:wsinserirnota]\nmensagem=MAKERPLANET/recusada.xml\n");
  const std::string recusada = proxy.EnviarSincrono(registro(), extras());
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  // The refused send returns only the log's path, so the reply's text is read from that file now,
  // before later sends produce logs of their own.
  const std::string respostaRecusada = fb::readFile(c.GetUltimoLogResposta());
  cenario("");

  // The collection's conversion profile: the note's number and its key (number and control), and
  // the refusal's text as the reason.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  // The converter is an object apart from c and is given its own script folder, city file and city
  // before it converts.
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEMAKERPLANET");
  // From "Nota:321|Controle:CT77" the profile must build the key "321_CT77", the same form that
  // CancelarNota and ImprimirNFSe take.
  const auto ok = t.ConverterEnvioSincrono(r);
  EXPECT_EQ(ok->Status(), 0) << ok->Motivo();
  ASSERT_EQ(ok->Notas()->Count(), 1);
  EXPECT_EQ(ok->Notas()->Item(0)->NumeroNFSe(), "321");
  EXPECT_EQ(ok->Notas()->Item(0)->ChaveCancelamento(), "321_CT77");
  const auto erro = t.ConverterEnvioSincrono(respostaRecusada);
  EXPECT_EQ(erro->Status(), 2);
  EXPECT_NE(erro->Motivo().find("Login ou senha inválidos"), std::string::npos) << erro->Motivo();

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // rfind with position 0 is a prefix test. A SOAP fault and a reply that is not XML both lack the
  // accepted ending, so both must come back as "-1;" and replace the usual expectations.
  const auto semNota = [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; };
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = semNota;
  o.substituidos[nfseprovedor::Cenario::NaoXml] = semNota;
  const std::string xml = registro();
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, extras()); }, o);
  // The password is looked for in both forms, since the extras carry it raw and the requests carry
  // it escaped.
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

TEST_F(NFSeMakerPlanetSim, CancelsWithTodayAndPrintsByTheNoteServersLink) {
  cenario("[servico:wscancelanota]\nmensagem=MAKERPLANET/cancelada.xml\n"
          "[servico:wsimpnota]\nmensagem=MAKERPLANET/impressao.xml\n");
  // The expected date comes from relogio and is written day first, as the request must carry it.
  const std::string hoje = fb::formatDateTime("dd/mm/yyyy", relogio);
  proxy.CancelarNota("321_CT77", extras());
  std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<DataCancelamento xsi:type=\"xsd:string\">" + hoje + "</DataCancelamento>"), std::string::npos)
      << corpo;
  EXPECT_NE(corpo.find("<NumeroControle xsi:type=\"xsd:string\">CT77</NumeroControle>"), std::string::npos);
  EXPECT_NE(corpo.find(std::string("<Senha xsi:type=\"xsd:string\">") + kSenhaTexto + "</Senha>"), std::string::npos);
  // The date changes with the clock, so it is registered under HOJE before the golden comparison.
  valores["HOJE"] = hoje;
  golden("requisicoes/cancelar_nfse.xml", corpo);
  // A DataCancelamento among the extras takes the place of today's date.
  proxy.CancelarNota("321_CT77", extras(";DataCancelamento=01/03/2025"));
  EXPECT_NE(requisicoes().back().corpo.find(">01/03/2025</DataCancelamento>"), std::string::npos);

  // Printing takes two steps: this command returns the server's reply, and link() then extracts
  // the address from it.
  const std::string impressao = executar("ImprimirNFSe", {{"ChaveNota", "321_CT77"}});
  corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<NumeroControle xsi:type=\"xsd:string\">CT77</NumeroControle>"), std::string::npos) << corpo;
  EXPECT_NE(corpo.find("<NumeroNota xsi:type=\"xsd:string\">321</NumeroNota>"), std::string::npos);
  golden("requisicoes/imprimir_nfse.xml", corpo);
  EXPECT_EQ(link(impressao), "http://notas.makerplanet.example/nfse/321-CT77.PDF");

  // The link from a plain text, up to the first ".PDF"; the refusals.
  struct Caso {
    const char* caso;
    std::string texto, link;
  };
  // The first text holds two links and only the first counts. In the last, ".PDF" stands before
  // the address and the ending after it is lower case, so the search must begin at the address and
  // respect case.
  const std::vector<Caso> casos = {
      {"texto simples", "veja http://notas.makerplanet.example/a.PDF e http://notas.makerplanet.example/b.PDF",
       "http://notas.makerplanet.example/a.PDF"},
      {"sem o endereço", "veja http://outro.example/a.PDF", ""},
      {"sem .PDF depois do endereço", "a.PDF http://notas.makerplanet.example/a.pdf", ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    if (k.link.empty())
      EXPECT_EQ(capturar([&] { link(k.texto); }), kSemLink);
    else
      EXPECT_EQ(link(k.texto), k.link);
  }
  // A city's own note server.
  c.SetCidade("TESTEMAKERPLANETLINK");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(link("<r><WsimpnotaReturn>https://notas.cidade-teste.example/pdf/9.PDF</WsimpnotaReturn></r>"),
            "https://notas.cidade-teste.example/pdf/9.PDF");
  // The same reply gave a link under the first city. Here its address belongs to another note
  // server, so it is refused.
  EXPECT_EQ(capturar([&] { link(impressao); }), kSemLink);
  // Nothing published gives the note server: a city that names none is told so.
  c.SetCidade("TESTEMAKERPLANETSEMLINK");
  c.CarregarConfiguracoesCidade();
  // A city without a note server gets a message of its own, distinct from the one for a text
  // without a link.
  EXPECT_EQ(capturar([&] { link(impressao); }), kMensagemLinkImpressaoCidade);
  SemSegredos({kSenha, kSenhaTexto}, {kSenhaTexto});
}

}  // namespace nfsemakerplanet
