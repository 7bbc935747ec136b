// The "Cotia" collection against the stand-in's REST routes (tests/nfse/provedores/Cotia/): the
// POSTed bodies with the credential text, the synchronous answer told by "statusEmissao", the
// pointer files of a CPF prestador found again at print, the token exception when the reply has no
// status (the stand-in's 401 page among them), the refusals made before any request, the print
// link, and no password or credential left behind.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkCotiaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace cotiateste {

const std::string kSenha = "Senha-Cotia-321";
// The credential text joins a number and the password with a hyphen. These constants are built
// from kSenha, so they must stay below it: within one file they are initialised in the order
// written.
const std::string kCredencial = "12345-" + kSenha;
const std::string kExtras = "Senha=" + kSenha;
// One note with RPS number 7, which comes back in the log's name and in the printed register. The
// accented letters also take part in the comparison of the posted body.
const std::string kLote =
    "<notasFiscais><notaFiscal><numeroRps>7</numeroRps><descricao>Análise técnica</descricao></notaFiscal></notasFiscais>";
const std::string kCpf = "12345678909";

// Turns a request into the text that is compared with the golden files. A missing authorization
// header and an empty one both read "nenhuma"; the query string and the body appear when they have
// content.
std::string Descrever(const authsim::NfseRequisicao& r) {
  auto a = r.cabecalhos.find("authorization");
  return r.metodo + " " + r.caminho + (r.consulta.empty() ? "" : "?" + r.consulta) +
         "\nautorizacao: " + (a == r.cabecalhos.end() || a->second.empty() ? "nenhuma" : a->second) +
         (r.corpo.empty() ? "" : "\n" + r.corpo);
}

class NFSeCotia : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Cotia"}, "TESTECOTIA");
    // Homologation is the starting point: sending works there, while query and cancellation are
    // refused, so the test of those two switches to production.
    c.SetAmbiente(akHomologacao);
  }
  // Gives the requests recorded after a count taken earlier, so that each step is judged by its
  // own traffic. The min keeps the start inside the list when the count is larger than what is
  // there now.
  std::vector<authsim::NfseRequisicao> desde(std::size_t antes) {
    auto rs = requisicoes();
    return {rs.begin() + static_cast<std::ptrdiff_t>(std::min(antes, rs.size())), rs.end()};
  }
};

TEST_F(NFSeCotia, TheRpsIsPostedWithTheCredentialAndAnIssuedNoteOfACpfPrestadorIsFoundAtPrint) {
  c.SetCNPJ(kCpf);
  cenario("[servico:emitir]\nmensagem=Cotia/emitida.xml\n");
  const std::size_t antes = requisicoes().size();
  // With "Cabecalho=true" the reply comes inside the component's own answer, whose TipoRetorno the
  // next line checks; the last line of the test sends again without it and gets the bare reply.
  const std::string r = proxy.EnviarSincrono(kLote, kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  EXPECT_NE(r.find("<EnvioLoteSincrono><nfeResposta><notaFiscal><statusEmissao>200"), std::string::npos) << r;
  const auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].corpo, "<nfeRequisicao>" + kLote + "</nfeRequisicao>") << "the batch in the template, unsigned";
  golden("requisicoes/enviar-lote.txt", Descrever(rs[0]));
  // The log's name carries the number of the RPS, taken from the lot.
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_7_enviar_lote_rps_envio.xml")) << c.GetUltimoLogEnvio();
  // The key pads the CPF to 14 as the register's lookup does.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"000" + kCpf + "_AB12CD.txt"}));

  // The print below depends on the send above: the pointer file it left leads from the note, known
  // by its verification code, back to the logged request with RPS 7. The two halves cannot be
  // separated into independent tests.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar(
      "GerarRegisterXml", {{"XML", fb::readFile(nfsebase::Pasta("Cotia") / "retornos" / "consulta.xml")}, {"RpsLogEnvio", ""}});
  EXPECT_NE(registro.find("<numeroRps>7</numeroRps>"), std::string::npos) << "the RPS from the request log: " << registro;
  EXPECT_NE(registro.find("<codigoVerificacao>AB12CD</codigoVerificacao>"), std::string::npos) << registro;

  // Without "Cabecalho" the reply as it came.
  EXPECT_EQ(proxy.EnviarSincrono(kLote, kExtras), fb::trim(fb::readFile(nfsebase::Pasta("Cotia") / "retornos" / "emitida.xml")));
}

TEST_F(NFSeCotia, ARefusalIsMinusOneAndAReplyWithoutStatusRaisesTheTokenExceptionWithThePasswordMasked) {
  cenario("[servico:emitir]\nmensagem=Cotia/recusada.xml\n");
  const std::string recusa = proxy.EnviarSincrono(kLote, kExtras + ";Cabecalho=true");
  // The answer is "-1;" followed by the path of the logged reply, so the caller can open the file
  // for the reason. A refused note leaves no pointer file behind.
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta()) << "a status other than 200 is the error branch, not ListaErros";
  EXPECT_TRUE(arquivosPonteiro().empty());

  // The password appears as eight asterisks whatever its length, so the same text is expected for
  // the right password here and for the wrong one below.
  const std::string kToken =
      "Ocorreu um erro durante a comunicação com o servidor: Verifique o token (senha) informado: ********, e envie "
      "novamente";
  cenario("[servico:emitir]\nmensagem=Cotia/sem-status.xml\n");
  // capturar hands back the text of the exception, which lets the whole message be compared.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kLote, kExtras); }), kToken);
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("Acesso negado"), std::string::npos) << "the reply is kept";

  // A wrong password: the stand-in's 401 page comes back as the reply.
  const std::size_t antes = requisicoes().size();
  // Calls the command by name instead of going through the proxy, with its parameters given by
  // hand, to send a password other than the fixture's.
  EXPECT_EQ(capturar([&] { executar("EnviarLoteRPS", {{"XML", kLote}, {"Extras", "Senha=errada"}, {"CNPJPrestador", "1"}}); }),
            "Ocorreu um erro durante a comunicação com o servidor: Verifique o token (senha) informado: ********, e "
            "envie novamente");
  // One request was made: the wrong password is found out by the server, and the call is not
  // repeated.
  ASSERT_EQ(desde(antes).size(), 1u);
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("HTTP Status 401 - Unauthorized"), std::string::npos);

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.secao = "servico:emitir";
  // The shared scenarios run against this route without the SOAP fault, which has no meaning for a
  // plain REST reply.
  o.ignorados = {nfseprovedor::Cenario::FalhaSoap};
  CenariosPadrao([&] { return proxy.EnviarSincrono(kLote, kExtras); }, o);
  // Placed last so that it covers what all the calls above left behind. Both passwords are looked
  // for, alone and inside the credential text.
  SemSegredos({kSenha, kCredencial, "errada", "12345-errada"}, {});
}

TEST_F(NFSeCotia, TheQueryAndTheCancellationArePostedInProductionWithTheDefaultCode) {
  // Needed for both services: in homologation they stop with a message before any request, as the
  // refusals test shows.
  c.SetAmbiente(akProducao);
  // Both routes are prepared in one text, each in its own section, so the query and the
  // cancellations below need no further set-up.
  cenario("[servico:consultar]\nmensagem=Cotia/consulta.xml\n[servico:cancelar]\nmensagem=Cotia/cancelada.xml\n");
  std::size_t antes = requisicoes().size();
  const std::string consulta = proxy.ConsultarNota("AB12CD", kExtras);
  EXPECT_EQ(consulta, fb::trim(fb::readFile(nfsebase::Pasta("Cotia") / "retornos" / "consulta.xml")));
  auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 1u);
  golden("requisicoes/consultar-nfse.txt", Descrever(rs[0]));
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_AB12CD_consultar_nfse_envio.xml")) << c.GetUltimoLogEnvio();

  // Without CodigoCancelamento the code sent is 11; a code given in the extras, here 2, takes its
  // place.
  struct Caso {
    std::string extras, codigo;
  } casos[] = {{kExtras, "11"}, {kExtras + ";CodigoCancelamento=2", "2"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.extras);
    antes = requisicoes().size();
    // The key is the note's number and verification code. The part before "_" goes into the body
    // and into the log's name: "55_AB12CD" gives numeroNota 55.
    proxy.CancelarNota("55_AB12CD", k.extras);
    rs = desde(antes);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_NE(rs[0].corpo.find("<codigoCancelamento>" + k.codigo + "</codigoCancelamento><numeroNota>55</numeroNota>"),
              std::string::npos)
        << rs[0].corpo;
    EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "_55_cancelar_nfse_envio.xml")) << c.GetUltimoLogEnvio();
  }
  // rs still holds the request of the last case, so the golden file shows the cancellation with
  // code 2; changing the order of the cases changes what is compared.
  golden("requisicoes/cancelar-nfse.txt", Descrever(rs[0]));

  // A cancellation answered without a status is the token exception too.
  cenario("[servico:cancelar]\nmensagem=Cotia/sem-status.xml\n");
  EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.CancelarNota("55", kExtras); }),
                             "Ocorreu um erro durante a comunicação com o servidor: Verifique o token (senha) informado"));
  SemSegredos({kSenha, kCredencial}, {});
}

TEST_F(NFSeCotia, EveryRefusalComesBeforeAnyRequest) {
  // Two notes in one lot, to meet the limit of one RPS per send.
  const std::string dois = "<notasFiscais><notaFiscal><numeroRps>1</numeroRps></notaFiscal><notaFiscal><numeroRps>2"
                           "</numeroRps></notaFiscal></notasFiscais>";
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
    bool producao = false;
  } casos[] = {
      {"two notes", [&] { proxy.EnviarSincrono(dois, kExtras); },
       "Envio síncrono em lote não disponível para Cotia - SP. Envie apenas 1 RPS por vez."},
      {"no password", [&] { proxy.EnviarSincrono(kLote, ""); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"query in homologation", [&] { proxy.ConsultarNota("AB12CD", kExtras); },
       "Consulta de NFSe em homologação indisponível para Cotia - SP."},
      {"cancellation in homologation", [&] { proxy.CancelarNota("55", kExtras); },
       "Cancelamento de NFSe em homologação indisponível para Cotia - SP."},
      {"lot query", [&] { proxy.ConsultarLote("1", kExtras); }, "Consulta de Lote não disponível para Cotia - SP."},
      {"query by RPS", [&] { proxy.ConsultarNFSePorRPS("7", "A", "1", kExtras); },
       "Consulta de NFSe por RPS não disponível para Cotia - SP."},
      {"asynchronous send", [&] { proxy.Enviar(kLote, kExtras); },
       "Envio assíncrono não disponível para Cotia - SP, utilize o envio síncrono."},
  };
  // Counted once before all the cases and compared at the end, so a request made by any of them
  // fails the test.
  const std::size_t antes = requisicoes().size();
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Comes after the loop because the change stays on the component: with no municipal registration
  // the credential cannot be formed, and later sends would stop on this message instead of their
  // own.
  c.SetInscricaoMunicipal("");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kLote, kExtras); }),
            "Ocorreu um erro ao obter o TOKEN: É obrigatório informar a inscrição Municipal do remetente.");
  EXPECT_EQ(requisicoes().size(), antes) << "no request";
}

TEST_F(NFSeCotia, ThePrintLinkIsTheLinkOfAWellFormedReply) {
  // The expected address has a bare "&", which well-formed XML cannot hold as plain text, so the
  // link is returned decoded and ready for a browser.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", fb::readFile(nfsebase::Pasta("Cotia") / "retornos" / "emitida.xml")}}),
            "https://nfse.cotia.example/nota?c=AB12CD&n=55");
  // Two different failures with one message: the first text has a link but an element that is
  // never closed, the second is well formed but has no link.
  for (const char* xml : {"<link>https://x.example/a</link><outro>", "<nfeResposta><notaFiscal/></nfeResposta>"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", xml}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  }
  // The signing command exists for this collection but returns the XML unchanged, in keeping with
  // the unsigned batch seen in the posted body.
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", kLote}}), kLote) << "nothing is signed";
}

}  // namespace cotiateste
