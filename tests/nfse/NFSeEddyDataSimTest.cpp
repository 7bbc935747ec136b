// The "EddyData" collection against the stand-in's REST routes (tests/nfse/provedores/EddyData/):
// the RPS XML sent as a flat JSON object with the password as its token, the JSON answers read
// back as XML, the pointer files of an accepted send, the query, the refusals, and no secret left
// behind.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fiscal/nfse/providers/qbkEddyDataCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace eddydatateste {

// A text unlikely to turn up by chance, so that finding it in a file means the password was
// written there. In the JSON it travels as the token.
const std::string kSenha = "Senha-Eddy-789";
const std::string kExtras = "Senha=" + kSenha;

// The defaults need normalising: leading zeros in the number and punctuation in the document. The
// description holds escaped characters that must arrive in the JSON unescaped, and the second
// service has nothing but its code, to show how absent fields are sent.
std::string Rps(const std::string& numero = "0007", const std::string& cnpj = "11.222.333/0001-81") {
  return "<Rps><prestador_cnpjcpf>" + cnpj + "</prestador_cnpjcpf><rps_numero>" + numero +
         "</rps_numero><local_prestacao>1</local_prestacao><estado_documento>H</estado_documento>"
         "<descricao>Análise &amp; &quot;consultoria&quot; &lt;b&gt;</descricao><itens_servico><servico>"
         "<CodigoItemListaServico>01.01</CodigoItemListaServico><DiscriminacaoServico>Serviço A</DiscriminacaoServico>"
         "<BaseCalculo>100.00</BaseCalculo><AliquotaServico>5</AliquotaServico><ValorIss>5.00</ValorIss>"
         "<ValorAliquotaRetencao>0</ValorAliquotaRetencao></servico><servico><CodigoItemListaServico>01.02"
         "</CodigoItemListaServico></servico></itens_servico></Rps>";
}

// Fixture for the REST provider. Tests start in homologation, and a test that needs production
// switches the component itself.
class NFSeEddyData : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the static flag lets the registration of the collections
    // happen once in the process.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"EddyData"}, "TESTEEDDYDATA");
    c.SetAmbiente(akHomologacao);
  }
};

TEST_F(NFSeEddyData, TheRpsGoesAsAFlatJsonObjectWithItsTokenAndAnAcceptedSendWritesItsPointerFile) {
  cenario("[servico:enviar]\nmensagem=EddyData/envio-aceito.json\n");
  const std::string r = proxy.EnviarSincrono(Rps(), kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  // The JSON answer is returned as XML under Resposta, and a JSON null becomes the text null.
  EXPECT_NE(r.find("<Resposta><Status>true</Status><Mensagem>RPS recebido</Mensagem><Dados>null</Dados></Resposta>"),
            std::string::npos)
      << r;
  const authsim::NfseRequisicao q = requisicoes().back();
  EXPECT_EQ(q.metodo, "POST");
  EXPECT_EQ(q.caminho, "/nfse-rest/SIMEDDYDATA/enviar");
  const nlohmann::json j = nlohmann::json::parse(q.corpo);
  // Comparing parsed objects ignores key order and spacing, yet an extra or missing key fails. In
  // itens_servico a service opens with a bar, ends each of its seven fields with a bar and closes
  // with #. The first service has no sixth field, hence the two bars before 0; the second has its
  // code followed by six empty fields.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"prestador_cnpjcpf": "11.222.333/0001-81", "rps_numero": "0007",
      "local_prestacao": "1", "token": "Senha-Eddy-789", "estado_documento": "H",
      "descricao": "Análise & \"consultoria\" <b>", "itens_servico": "|01.01|Serviço A|100.00|5|5.00||0|#|01.02|||||||#"})"))
      << q.corpo;
  // The file name is the document's digits and the number as an integer: 11.222.333/0001-81 and
  // 0007 give 11222333000181_7.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"11222333000181_7.txt"}));

  // Production: an "H" document goes as "N".
  c.SetAmbiente(akProducao);
  proxy.EnviarSincrono(Rps("8"), kExtras);
  // The empty default makes a missing key fail the comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(requisicoes().back().corpo).value("estado_documento", ""), "N");

  // A refusal: "-1;" and the reply log, the message escaped into it.
  cenario("[servico:enviar]\nmensagem=EddyData/envio-recusado.json\n");
  // Counted after the accepted sends, as the baseline for the two cases below that must add no
  // pointer file.
  const std::size_t ponteiros = arquivosPonteiro().size();
  const std::string recusa = proxy.EnviarSincrono(Rps("9"), kExtras);
  // A refusal does not raise: the caller gets -1 and, after the semicolon, the path of the reply
  // log.
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  // The log holds the converted XML, not the JSON received, and the empty array is kept as the
  // text [].
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()),
            "<Resposta><Status>false</Status><Mensagem>CNPJ &lt;inválido&gt; &amp; &quot;x&quot;</Mensagem><Dados>[]</Dados>"
            "</Resposta>");
  EXPECT_EQ(arquivosPonteiro().size(), ponteiros);

  // A number that is no number: the city's answer stays, that file is skipped.
  cenario("[servico:enviar]\nmensagem=EddyData/envio-aceito.json\n");
  // The document differs from the earlier ones, so a pointer file written by mistake would have a
  // new name and change the count.
  EXPECT_NE(proxy.EnviarSincrono(Rps("sete", "98.765.432/0001-98"), kExtras).find("<Status>true</Status>"),
            std::string::npos);
  EXPECT_EQ(arquivosPonteiro().size(), ponteiros);
  // Last in the test, so that the logs of the accepted and the refused sends are there to be
  // searched.
  SemSegredos({kSenha}, {kSenha});
}

// The send writes the pointer file, and the print step later finds the RPS through it. Both must
// build the same key from differently written values.
TEST_F(NFSeEddyData, ANotesRpsIsFoundAtPrintByItsPaddedDocumentAndItsNumber) {
  cenario("[servico:enviar]\nmensagem=EddyData/envio-aceito.json\n");
  proxy.EnviarSincrono(Rps("0007", "123.456.789-01"), kExtras);
  // Eleven digits are padded with zeros on the left to fourteen, and 0007 becomes 7.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"00012345678901_7.txt"}));
  // The note writes the document without punctuation and the number without zeros, unlike the RPS
  // that was sent.
  const std::string nota = "<Nota><numero>321</numero><rps_numero>7</rps_numero>"
                           "<prestador_cnpj_cpf>12345678901</prestador_cnpj_cpf></Nota>";
  // In this mode the input is a note, and its RPS has to be looked up.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", ""}});
  // The punctuated document and 0007 occur nowhere in the note, so finding them proves that the
  // sent RPS was joined to it. RpsLogEnvio was left empty, so the caller did not point to it.
  EXPECT_NE(registro.find("<Rps>\n<Rps>\n<prestador_cnpjcpf>123.456.789-01</prestador_cnpjcpf>\n<rps_numero>0007"),
            std::string::npos)
      << registro;
  EXPECT_NE(registro.find("<numero>321</numero>"), std::string::npos) << registro;
}

TEST_F(NFSeEddyData, TheQueryReadsTheNoteAndItsServicesEscaped) {
  cenario("[servico:consultar]\nmensagem=EddyData/nota.json\n");
  // The argument is the verification code and not the note number, as the request checked below
  // shows.
  const std::string r = proxy.ConsultarNota("AB12", kExtras);
  EXPECT_TRUE(fb::xml::Document::isWellFormed(r)) << r;
  EXPECT_NE(r.find("<Nota><id>10</id><numero>321</numero><codverificacao>AB12</codverificacao>"), std::string::npos) << r;
  // The JSON text has plain quotes and angle brackets, which must be escaped again or the result
  // would not be well formed.
  EXPECT_NE(r.find("<discriminacao>Análise &amp; &quot;consultoria&quot; &lt;b&gt;</discriminacao>"), std::string::npos) << r;
  // Fields without a value are expected as empty elements, not left out, and the second service
  // follows in an element of its own.
  EXPECT_NE(r.find("<itens_servico><Servico><codigo_servico>01.01</codigo_servico><descricao_servico>Serviço A"
                   "</descricao_servico><base_calculo></base_calculo><valor_retencao></valor_retencao>"
                   "<aliquota_iss_retido></aliquota_iss_retido><aliquota_iss></aliquota_iss><valor_iss>5</valor_iss>"
                   "</Servico><Servico><codigo_servico>01.02</codigo_servico>"),
            std::string::npos)
      << r;
  const nlohmann::json j = nlohmann::json::parse(requisicoes().back().corpo);
  // Full equality: the query carries the token and the code and nothing more.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"token": "Senha-Eddy-789", "codverificacao": "AB12"})"));
  EXPECT_EQ(requisicoes().back().caminho, "/nfse-rest/SIMEDDYDATA/consultar");
}

TEST_F(NFSeEddyData, RefusalsComeBeforeAnyRequest) {
  // The refusals are judged by the count staying the same from here to the end of the loop.
  const std::size_t antes = requisicoes().size();
  // The cases cover a missing password, an RPS whose closing tag is cut off, a verification code
  // made of a blank, which counts as not given, and four operations this provider does not offer.
  struct Caso {
    std::function<void()> f;
    const char* mensagem;
  } casos[] = {
      {[&] { proxy.EnviarSincrono(Rps(), ""); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {[&] { proxy.EnviarSincrono("<Rps><rps_numero>1</rps_numero>", kExtras); },
       "Ocorreu um problema ao transformar o XML em JSON, Xml está invalido!"},
      {[&] { executar("ConsultarNFSe", {{"NumeroNFSe", " "}, {"Extras", kExtras}}); },
       "Código de verificação não foi informado. Informe o código de verificação no campo NumeroNFSe."},
      {[&] { proxy.CancelarNota("1", kExtras); }, "Cancelamento de NFSe não disponível para o padrão EddyData."},
      {[&] { proxy.ConsultarLote("1", kExtras); }, "Consulta de Lote não disponível para o padrão EddyData."},
      {[&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); },
       "Consulta de NFSe por RPS não disponível para o padrão EddyData."},
      {[&] { proxy.Enviar(Rps(), kExtras); }, "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.mensagem);
    // The texts are compared whole, including the lone carriage return in the message about the
    // asynchronous send.
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_EQ(requisicoes().size(), antes);
}

TEST_F(NFSeEddyData, TheUsualFailuresOfTheSend) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The same section name the other tests write in their scenarios, so the prepared failures meet
  // the send route.
  o.secao = "servico:enviar";
  // A SOAP fault is never met on this route: without a canned reply its plain text is no JSON,
  // which fails as the communication does; the run hands that message back for the check.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    // Replaces the standard check for this one scenario; the remaining scenarios keep theirs.
    EXPECT_TRUE(fb::startsWith(r, "Ocorreu um erro durante a comunicação com o servidor: ")) << r;
  };
  CenariosPadrao(
      [&]() -> std::string {
        // Just the exception that reports no prepared reply is turned into a result, because the
        // replaced check reads a returned string. Other communication errors leave through the
        // bare throw with their type intact, so the standard checks still see them.
        try {
          return executar("EnviarLoteRPS", {{"XML", Rps()}, {"Extras", kExtras}});
        } catch (const EqbkNFSeComunicationServerErrorException& e) {
          if (std::string(e.what()).find("Nenhuma resposta pronta") != std::string::npos) return e.what();
          throw;
        }
      },
      o);
  // The password travelled in the failed sends too, and error logs are searched like the rest.
  SemSegredos({kSenha}, {kSenha});
}

// No request is made here: stored replies go straight through the JSON conversion and then through
// the converter set up for the city.
TEST_F(NFSeEddyData, TheAnswersThroughTheProvidersProfile) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEEDDYDATA");
  std::string resultado;
  for (const char* nome : {"envio-aceito.json", "envio-recusado.json", "nota.json"}) {
    // The converter reads XML, so the JSON has to be turned into it first, by the collection's own
    // function.
    const auto r = t.ConverterEnvioSincrono(eddydata::JsonParaXml(fb::readFile(nfsebase::Pasta("EddyData") / "retornos" / nome)));
    resultado += std::string(nome) + ": Status=" + std::to_string(r->Status()) + " Motivo=" + r->Motivo() +
                 " Notas=" + std::to_string(r->Notas()->Count());
    // A reply without notes adds nothing here, and its line ends at Notas=0.
    for (int i = 0; i < r->Notas()->Count(); ++i)
      resultado += " [" + r->Notas()->Item(i)->NumeroNFSe() + " RPS " + r->Notas()->Item(i)->NumeroRPS() + " " +
                   r->Notas()->Item(i)->CodigoVerificacao() + "]";
    resultado += "\n";
  }
  // One file holds the three results, so a change in any of the conversions shows up as a changed
  // line.
  golden("respostas/conversoes.txt", resultado);
}

TEST_F(NFSeEddyData, AReplyThatIsNoAnswerOfTheServiceIsACommunicationFailure) {
  // The extras carry the password, so the send gets past its own refusals and the failure can come
  // from the reply.
  RecusaRespostasHostis([&] { return executar("EnviarLoteRPS", {{"XML", Rps()}, {"Extras", kExtras}}); },
                        RespostasJsonHostis(), "servico:enviar");
}

}  // namespace eddydatateste
