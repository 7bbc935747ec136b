// The "SigIssWeb" collection against the stand-in's REST routes (tests/nfse/provedores/SigIssWeb/):
// the authorization before each call, the POSTed RPS, the query and the cancellation with their
// address markers filled and encoded, answers that are no XML as error 999, the cancellation's
// result with the clock's time, the print link, the signing with accents kept, the refusals made
// before any request, and no secret left behind.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "fiscal/nfse/providers/qbkSigIssWebCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/sim/NFSeRequests.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace sigisswebteste {

// Spliced unescaped into the JSON body that conferirAutorizacao expects, so it must hold no quote
// or backslash; it must also stay free of ";", which separates the entries of kExtras.
const std::string kSenha = "Senha-SigIss-456";
const std::string kExtras = "Login=prestador;Senha=" + kSenha;
const std::string kRps = "<rps><numero>9</numero><serie>A</serie><descricao>Análise técnica</descricao></rps>";

// Renders a request as text for the comparisons: method, path and "?query" on the first line, the
// authorization on the second, the body after it. An empty query or body adds nothing, so a GET
// without a body gives two lines. A missing authorization header and an empty one both read
// "nenhuma".
std::string Descrever(const authsim::NfseRequisicao& r) {
  auto a = r.cabecalhos.find("authorization");
  return r.metodo + " " + r.caminho + (r.consulta.empty() ? "" : "?" + r.consulta) +
         "\nautorizacao: " + (a == r.cabecalhos.end() || a->second.empty() ? "nenhuma" : a->second) +
         (r.corpo.empty() ? "" : "\n" + r.corpo);
}

class NFSeSigIssWeb : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs for each test, but the collections are registered once per process.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"SigIssWeb"}, "TESTESIGISSWEB");
    c.SetAmbiente(akHomologacao);
    // Each city authenticates at its stand-in city's route.
    const fb::IniFile servidores(home / "nfseServidoresHom.ini");
    // The address under "Autenticacao" in the servers' file is copied to the key the homologation
    // environment uses. It has to be saved before CarregarConfiguracoesCidade, which makes the
    // component take up the new value.
    fb::IniFile locais(home / "nfseLocais.ini");
    for (const char* cidade : {"TESTESIGISSWEB", "TESTESIGISSWEBFIXA"})
      locais.writeString(cidade, "LinkApiAutenticacaoHomologacao", servidores.readString(cidade, "Autenticacao", ""));
    locais.save();
    c.CarregarConfiguracoesCidade();
  }
  // The requests recorded after a count taken earlier, as copies. With 5 recorded and antes = 3 it
  // returns the last 2; the min turns a count beyond the end into an empty result instead of an
  // iterator out of range.
  std::vector<authsim::NfseRequisicao> desde(std::size_t antes) {
    auto rs = requisicoes();
    return {rs.begin() + static_cast<std::ptrdiff_t>(std::min(antes, rs.size())), rs.end()};
  }
  // The authorization request of a call; the authorization issued is kept for SemSegredos.
  void conferirAutorizacao(const authsim::NfseRequisicao& r) {
    EXPECT_EQ(r.metodo, "POST");
    EXPECT_TRUE(fb::endsWith(r.caminho, "/autenticacao")) << r.caminho;
    EXPECT_EQ(r.corpo, "{\"login\":\"prestador\",\"senha\":\"" + kSenha + "\"}");
    // "Bearer " has 7 characters, so substr(7) leaves the bare token: "Bearer abc" gives "abc".
    // The ASSERT keeps other replies away from the substr, but it leaves only this helper; the
    // calling test goes on.
    ASSERT_TRUE(fb::startsWith(r.resposta, "Bearer ")) << r.resposta;
    autorizacoes.push_back(r.resposta.substr(7));
  }
  std::string cancelar(const std::string& chave, const std::string& extras) { return proxy.CancelarNota(chave, extras); }

  // Tokens without their "Bearer " prefix. GoogleTest builds a new fixture object per test, so the
  // list starts empty each time.
  std::vector<std::string> autorizacoes;
};

TEST_F(NFSeSigIssWeb, TheRpsIsPostedWithItsAuthorizationAndAnAnswerThatIsNoXmlIsError999) {
  cenario("[servico:emitir]\nmensagem=SigIssWeb/nota-emitida.xml\n");
  // Counted just before the call, so that desde(antes) yields this call's requests alone: the
  // authorization at index 0 and the send at index 1.
  std::size_t antes = requisicoes().size();
  const std::string r = proxy.EnviarSincrono(kRps, kExtras + ";Cabecalho=true");
  EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
  auto rs = desde(antes);
  // An ASSERT and not an EXPECT, because the lines below index rs[0] and rs[1].
  ASSERT_EQ(rs.size(), 2u);
  conferirAutorizacao(rs[0]);
  EXPECT_EQ(rs[1].corpo, kRps) << "posted as given";
  golden("requisicoes/enviar-lote.txt", Descrever(rs[1]));

  // A refusal of the service, and an answer that is no XML: "-1;" and the reply log.
  for (const char* chaves : {"mensagem=SigIssWeb/nota-recusada.xml\n", "mensagem=COMUNS/nao-xml.txt\nresposta=corpo\n"}) {
    SCOPED_TRACE(chaves);
    cenario(std::string("[servico:emitir]\n") + chaves);
    const std::string erro = proxy.EnviarSincrono(kRps, kExtras);
    // Through the proxy a failed send returns no XML: the caller gets "-1;" followed by the path
    // of the reply log and finds the details in that file.
    EXPECT_EQ(erro, "-1;" + c.GetUltimoLogResposta());
  }
  cenario("[servico:emitir]\nhttp=500\n");
  // Run as a component command and not through the proxy, so the error XML itself comes back
  // instead of "-1;" and a path.
  const std::string pagina = executar("EnviarLoteRPS", {{"XML", kRps}, {"Extras", kExtras}});
  // The "&lt;" right after <Mensagem> shows that the server's page was escaped before being
  // wrapped; raw HTML there could break the well-formedness checked next.
  EXPECT_TRUE(fb::startsWith(pagina, "<notafiscal><MensagemRetorno><Codigo>999</Codigo><Mensagem>&lt;")) << pagina;
  EXPECT_TRUE(fb::xml::Document::isWellFormed(pagina)) << pagina;
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()), pagina);
}

TEST_F(NFSeSigIssWeb, TheQueryAndTheCancellationFillTheirMarkersEncodedAndAnAddressWithoutMarkersStays) {
  cenario("[padrao]\nmensagem=SigIssWeb/nota-emitida.xml\n");
  std::size_t antes = requisicoes().size();
  // The series holds a space and slashes on purpose: as one path segment it must become
  // "A%20%2f..%2fB", the dots unchanged and the hexadecimal digits in lower case. An unencoded "/"
  // would add segments to the route.
  const std::string consulta = proxy.ConsultarNFSePorRPS("91", "A /../B", "1", kExtras);
  EXPECT_NE(consulta.find("<numero_nf>55</numero_nf>"), std::string::npos) << consulta;
  auto rs = desde(antes);
  ASSERT_EQ(rs.size(), 2u);
  conferirAutorizacao(rs[0]);
  EXPECT_EQ(Descrever(rs[1]), "GET /nfse-rest/SIMSIGISSWEB/nfse/rps/91/serie/A%20%2f..%2fB\nautorizacao: Bearer");
  // The identifier's "/" never leaves the log folder.
  EXPECT_EQ(fs::path(c.GetUltimoLogEnvio()).parent_path(), home / "Log");
  EXPECT_TRUE(fb::endsWith(c.GetUltimoLogEnvio(), "consultar_nfse_rps_envio.xml")) << c.GetUltimoLogEnvio();

  cenario("[padrao]\nmensagem=SigIssWeb/cancelada.txt\n");
  antes = requisicoes().size();
  // The key is split at "_" to fill two markers, "55_A" becoming "/55/A". In the reason, "&", "?"
  // and "=" must turn into %26, %3f and %3d: a raw "&" would end the motivo parameter and start
  // another.
  const std::string r = cancelar("55_A", kExtras + ";Cabecalho=true;MotivoCancelamento=Erro & duplicidade?x=1");
  EXPECT_NE(r.find("<Cancelada>true</Cancelada>"), std::string::npos) << r;
  EXPECT_NE(r.find("<Sucesso>True</Sucesso><Mensagem>Nota Fiscal cancelada COM SUCESSO</Mensagem>"
                   "<DataHoraCancelamento>2025-03-14T10:30:00</DataHoraCancelamento>"),
            std::string::npos)
      << r;
  rs = desde(antes);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(Descrever(rs[1]),
            "GET /nfse-rest/SIMSIGISSWEB/nfse/cancelar/55/A?motivo=Erro%20%26%20duplicidade%3fx%3d1\nautorizacao: Bearer");

  // A refusal in plain text: "False", its text as the reason, no date.
  cenario("[padrao]\nmensagem=SigIssWeb/nao-encontrada.txt\n");
  const std::string recusa = cancelar("55_A", kExtras + ";Cabecalho=true");
  EXPECT_NE(recusa.find("<Cancelada>false</Cancelada><Obs>Nota fiscal 55 não encontrada</Obs>"), std::string::npos) << recusa;
  EXPECT_NE(recusa.find("<DataHoraCancelamento/>"), std::string::npos) << recusa;

  // Addresses without markers are used as they are.
  c.SetCidade("TESTESIGISSWEBFIXA");
  antes = requisicoes().size();
  proxy.ConsultarNFSePorRPS("9", "A", "1", kExtras);
  cancelar("55_A", kExtras);
  rs = desde(antes);
  // Two calls, each preceded by its own authorization, make four requests; the calls themselves
  // are at indexes 1 and 3.
  ASSERT_EQ(rs.size(), 4u);
  // Path and query are joined without "?", so a query added to the fixed address would make the
  // comparison fail as well.
  EXPECT_EQ(rs[1].caminho + rs[1].consulta, "/nfse-rest/SIMSIGISSWEBFIXA/consulta-rps");
  EXPECT_EQ(rs[3].caminho + rs[3].consulta, "/nfse-rest/SIMSIGISSWEBFIXA/cancelamento");
}

TEST_F(NFSeSigIssWeb, TheAuthorizationIsRefusedWithoutBearerAndNeverAskedOfAnAddressWithoutHttps) {
  std::size_t antes = requisicoes().size();
  const std::string semBearer = capturar([&] { proxy.EnviarSincrono(kRps, "Login=prestador;Senha=errada"); });
  // The login is shown but the password is masked by eight asterisks, although "errada" has six
  // letters: the mask does not give away the length.
  EXPECT_EQ(semBearer,
            "Erro ao obter o token da Api de SigIssWeb. Verifique seus dados e refaça a operação, dados utilizados: "
            "\" Login: prestador Senha: ********\"");
  ASSERT_EQ(desde(antes).size(), 1u) << "the authentication only";

  // One wrong authentication address and the beginning of its message. Only the beginning is
  // compared, as the second message goes on after "em : ".
  struct Caso {
    const char* link;
    const char* inicio;
  } casos[] = {
      {"http://127.0.0.1:1/autenticacao",
       "Erro ao obter o token da Api de SigIssWeb. O Link da APi de autenticação do arquivo nfseLocais.ini não usa https"},
      {"", "Erro ao obter o token da Api de SigiIssWeb.Não foi possível obter o Link da APi de autenticação no Arquivo "
           "nfseLocais.ini em : "},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.link);
    fb::IniFile locais(home / "nfseLocais.ini");
    locais.writeString("TESTESIGISSWEB", "LinkApiAutenticacaoHomologacao", k.link);
    locais.save();
    // Without this reload the component would keep the settings it read before the file was
    // rewritten.
    c.CarregarConfiguracoesCidade();
    antes = requisicoes().size();
    EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.EnviarSincrono(kRps, kExtras); }), k.inicio));
    EXPECT_EQ(requisicoes().size(), antes) << "no request";
  }
  // The loop's last case left the authentication address empty, yet the message is about the
  // Login: the credentials are checked before the address.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kRps, "Senha=" + kSenha); }), "Parâmetro Extra \"Login\" não possui valor");
  EXPECT_EQ(capturar([&] { executar("ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"SerieRPS", ""}, {"Extras", kExtras}}); }),
            "Parâmetro NumeroRPS e SerieRPS são obrigatórios");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarLote("1", kExtras); }),
            "Consulta de Lote não disponível para o padrão SigIssWeb.");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.ConsultarNota("1", kExtras); }),
            "Consulta de NFSe não disponível para o padrão SigIssWeb.");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeOperacaoIndisponivelException>([&] { proxy.Enviar(kRps, kExtras); }),
            "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
  // Both passwords count as secrets here: the wrong one was really sent, and kSenha was passed in
  // the Extras of the refused calls.
  SemSegredos({"errada", kSenha}, {"errada"});
}

TEST_F(NFSeSigIssWeb, ThePrintLinkFillsTheFirstMarkersOfTheEnvironmentsTemplate) {
  // The values need both decoding and encoding: "A&amp;B" is read from the XML as "A&B" and enters
  // the address as "A%26B", while the space in "55 7" becomes %20.
  const std::string nota = "<notafiscal><numero_nf>55 7</numero_nf><serie>A&amp;B</serie></notafiscal>";
  // The template names :serie twice; the second one stays in the link as literal text because only
  // the first occurrence is replaced.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nota}}),
            "https://nfse.sigissweb.example/imprimir/55%207/A%26B?copia=:serie");
  // The change of environment alone selects the other template; no reload of the city's settings
  // is needed.
  c.SetAmbiente(akProducao);
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://nfse.sigissweb.example/producao/nota-55%207-A%26B");
  c.SetCidade("TESTESIGISSWEBFIXA");
  EXPECT_TRUE(fb::startsWith(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", nota}}); }),
                             "Não foi encontrado o Link de Impressão no arquivo NFSeLocais em: "));
}

TEST_F(NFSeSigIssWeb, TheLotIsSignedWithItsAccentsAndTheComponentKeepsItsSetting) {
  namespace nr = nfserequests;
  nr::Rps rps;
  rps.prestador = testpki::kCnpjEmpresa;
  rps.discriminacao = "ANÁLISE TÉCNICA";
  const std::string lote = nr::lote1(testpki::kCnpjEmpresa, "1", nr::rps1(rps), 1);
  // Switched on so that the test means something: the accents must survive the signing despite
  // this setting, and the setting must still be on afterwards.
  c.SetRemoverAcentos(true);
  const std::string assinado = proxy.Assinar(lote, "");
  EXPECT_NE(assinado.find("ANÁLISE TÉCNICA"), std::string::npos) << assinado;
  EXPECT_TRUE(c.GetRemoverAcentos());
  // Receives the number of signatures checked. The empty list of failures is backed by this count,
  // which shows that there was a signature to check.
  std::size_t n = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &n), "");
  EXPECT_GE(n, 1u);
}

TEST_F(NFSeSigIssWeb, TheUsualFailuresOfTheSendAreAnswersOrTheTransportsMessage) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // The failures are set on the issue route only, so the authorization before it still succeeds
  // and the send is reached.
  o.secao = "servico:emitir";
  // Each send first asks for a token, under the same time-out: on a loaded machine a time-out of a
  // few hundred ms can end that request instead of the delayed send, whose message alone names the
  // credentials. The token comes back at once, so a time-out of seconds ends only the send.
  o.timeOutMs = 5000;
  // Three seconds beyond the time-out, so the delayed send ends by time-out and not with a late
  // answer.
  o.atrasoMs = 8000;
  auto erro999 = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "<notafiscal><MensagemRetorno><Codigo>999</Codigo>")) << r;
    EXPECT_TRUE(fb::xml::Document::isWellFormed(r)) << r;
  };
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = erro999;  // no canned reply: a plain text
  o.substituidos[nfseprovedor::Cenario::Http500] = erro999;
  o.substituidos[nfseprovedor::Cenario::NaoXml] = erro999;
  CenariosPadrao([&] { return executar("EnviarLoteRPS", {{"XML", kRps}, {"Extras", kExtras}}); }, o);
  bool sufixo = false;
  // One message with this ending is enough; the other failures may end differently.
  for (const auto& m : mensagens) sufixo = sufixo || fb::endsWith(m, ". Os parâmetros Login ou Senha estão inválidos.");
  EXPECT_TRUE(sufixo) << "the time-out's message names the credentials";

  // Relies on each authentication reply in this test starting with "Bearer "; substr(7) throws on
  // a reply shorter than 7 characters.
  for (const auto& r : requisicoes())
    if (fb::endsWith(r.caminho, "/autenticacao")) autorizacoes.push_back(r.resposta.substr(7));
  std::vector<std::string> segredos = {kSenha};
  segredos.insert(segredos.end(), autorizacoes.begin(), autorizacoes.end());
  SemSegredos(segredos, {kSenha});
}

TEST_F(NFSeSigIssWeb, TheAnswersThroughTheProvidersProfile) {
  // The converter reads its own copy under NFS, beside its scripts. Without overwrite_existing,
  // copy_file fails when the target is already there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIGISSWEB");
  std::string resultado;
  const std::string pasta = (nfsebase::Pasta("SigIssWeb") / "retornos").string();
  // An issued note, a refusal and an error 999 wrapped by the provider's own EnvolverErro, so the
  // profile is tried on the text the component itself produces.
  for (const std::string& resposta : {fb::readFile(fs::path(pasta) / "nota-emitida.xml"),
                                      fb::readFile(fs::path(pasta) / "nota-recusada.xml"), sigissweb::EnvolverErro("<html>x</html>")}) {
    const auto r = t.ConverterEnvioSincrono(resposta);
    resultado += "envio: Status=" + std::to_string(r->Status()) + " Motivo=" + r->Motivo() +
                 " Notas=" + std::to_string(r->Notas()->Count());
    for (int i = 0; i < r->Notas()->Count(); ++i)
      resultado += " [" + r->Notas()->Item(i)->NumeroNFSe() + " chave " + r->Notas()->Item(i)->ChaveCancelamento() + "]";
    resultado += "\n";
  }
  for (const char* sucesso : {"True", "False"}) {
    // The date is filled for "True" only, matching the cancellation above, where a refusal has an
    // empty DataHoraCancelamento.
    const auto r = t.ConverterCancelamento(std::string("<CancelarResposta><RetornoCancelamento><Sucesso>") + sucesso +
                                           "</Sucesso><Mensagem>Nota 55 cancelada</Mensagem><DataHoraCancelamento>" +
                                           (sucesso[0] == 'T' ? "2025-03-14T10:30:00" : "") +
                                           "</DataHoraCancelamento></RetornoCancelamento></CancelarResposta>");
    resultado += std::string("cancelamento ") + sucesso + ": Status=" + std::to_string(r->Status()) + " Motivo=" +
                 r->Motivo() + " DataCancelamento=" + r->DataCancelamento() + "\n";
  }
  // All conversions are gathered in one text and compared once, so their order in the two loops is
  // part of the expected file.
  golden("respostas/conversoes.txt", resultado);
}

}  // namespace sigisswebteste
