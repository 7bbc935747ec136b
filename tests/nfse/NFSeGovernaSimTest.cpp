// The "Governa" collection against the stand-in (tests/nfse/provedores/Governa/): one RPS per
// request with the access key and the file version filled in, the pointer file of an imported RPS,
// the flags that make a reply an error, the query by RPS and the register of its notes, the
// cancellation and its summary, and the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkGovernaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// A key that XML must escape, holding "Senha" so that no rewriting of the Extras can touch it.
const std::string kChave = "k&Senha<9>";
const std::string kChaveXml = "k&amp;Senha&lt;9&gt;";
const std::string kIm = "12345";

std::string infRps(const std::string& numero, const std::string& codigo, const std::string& chave = "",
                   const std::string& descricao = "MANUTENÇÃO") {
  return "<tcInfRps><tsCodCadBic>" + kIm + "</tsCodCadBic><tsVrsArq></tsVrsArq><tsChvAcs>" + chave +
         "</tsChvAcs><tsNumRps>" + numero + "</tsNumRps><tsCodVer>" + codigo + "</tsCodVer><tsVlrSvc>100.00</tsVlrSvc>"
         "<tsDesSvc>" + descricao + "</tsDesSvc></tcInfRps>";
}

std::string lote(const std::string& rps) { return "<tcLoteRps>" + rps + "</tcLoteRps>"; }

class NFSeGoverna : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"Governa"}, "TESTEGOVERNA");
  }
  std::string corpo() { return requisicoes().back().corpo; }
  std::string enviado(const std::string& elemento) { return nfseprovedor::ConteudoDoElemento(corpo(), elemento); }
  static std::string retorno(const std::string& nome) {
    return fb::readFile(nfsebase::Pasta("Governa") / "retornos" / nome);
  }
  static std::string tx2(const std::string& nome) { return (nfsebase::Pasta("Governa") / "tx2" / nome).string(); }
  std::string logExcecoes() {
    const fs::path arquivo = home / "LogErro" / "nfse_exception.log";
    return fs::exists(arquivo) ? fb::readFile(arquivo) : std::string();
  }
};

TEST_F(NFSeGoverna, IssuesOneRpsWithTheKeyAndTheVersionAndWritesItsPointerFile) {
  cenario("[padrao]\nmensagem=Governa/enviar-ok.xml\n");
  // The RPS generated from TX2 leaves the version and the key empty for the send to fill.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps.tx2"), "");
  EXPECT_TRUE(fb::engine::HasEmptyElement(gerado, "tsChvAcs")) << gerado;
  EXPECT_TRUE(fb::engine::HasEmptyElement(gerado, "tsVrsArq")) << gerado;

  const std::string r = proxy.EnviarSincrono(gerado, "ChaveAcesso=" + kChave);
  EXPECT_NE(r.find("RPS Importado com sucesso."), std::string::npos) << r;
  EXPECT_EQ(requisicoes().back().raiz, "RecepcionarLoteRps");
  EXPECT_EQ(enviado("tsChvAcs"), kChave);
  EXPECT_EQ(enviado("tsVrsArq"), "3");
  golden("requisicoes/enviar.xml", corpo());

  // One pointer file, keyed by registration, RPS number and verification code, naming the log.
  const std::string ponteiro = fb::engine::ChavePonteiro({{kIm}, {"41"}, {"AB12"}}) + ".txt";
  EXPECT_EQ(arquivosPonteiro(), std::set<std::string>{ponteiro}) << logExcecoes();
  EXPECT_EQ(fb::trim(fb::readFile(fb::engine::PastaPonteirosRps(c.GetDiretorioXmlImpressao()) + ponteiro)),
            c.GetUltimoLogEnvio());

  // The key comes from the Extras by name; the Extras are read as the caller wrote them.
  struct Caso {
    std::string extras, chave;
  };
  for (const auto& k : std::vector<Caso>{
           {"ChaveAcesso=" + kChave, kChave},
           {"Senha=" + kChave, kChave},
           {"Login=;Senha=" + kChave, kChave},
           {"Login=usuario;Senha=" + kChave, kChave},
           {"Login=" + kChave, kChave},
           {"ChaveAcesso=;Senha=" + kChave + ";Login=outro", kChave},
       }) {
    SCOPED_TRACE(k.extras);
    proxy.EnviarSincrono(lote(infRps("41", "AB12")), k.extras);
    EXPECT_EQ(enviado("tsChvAcs"), k.chave);
  }
  // A key already in the XML is sent as it is and none is asked for.
  proxy.EnviarSincrono(lote(infRps("41", "AB12", "PRONTA")), "");
  EXPECT_EQ(enviado("tsChvAcs"), "PRONTA");
  // The plain send fills the key of its own parameter; only the first empty version becomes "3".
  for (const char* vazias : {"<tsVrsArq></tsVrsArq><tsVrsArq></tsVrsArq>", "<tsVrsArq/><tsVrsArq></tsVrsArq>"})
    EXPECT_EQ(executar("CorrigirXml", {{"XML", std::string("<a>") + vazias + "</a>"}}),
              "<a><tsVrsArq>3</tsVrsArq><tsVrsArq></tsVrsArq></a>");
  executar("EnviarLoteRPS", {{"XML", lote(infRps("41", "AB12"))}, {"ChaveAcesso", kChave}});
  EXPECT_EQ(enviado("tsChvAcs"), kChave);
  SemSegredos({kChave, kChaveXml}, {kChaveXml});
}

TEST_F(NFSeGoverna, AFalseFlagOrAnRpsAlreadyImportedIsMinusOneWithoutAPointerFile) {
  for (const char* resposta : {"enviar-ja-importado.xml", "enviar-erro.xml"}) {
    SCOPED_TRACE(resposta);
    cenario(std::string("[padrao]\nmensagem=Governa/") + resposta + "\n");
    const std::string r = proxy.EnviarSincrono(lote(infRps("41", "AB12")), "ChaveAcesso=k");
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  }
  EXPECT_TRUE(arquivosPonteiro().empty());

  // Imported, but the request names no registration: the reply is kept, the failure logged.
  cenario("[padrao]\nmensagem=Governa/enviar-ok.xml\n");
  const std::string semInscricao = fb::replaceAll(lote(infRps("41", "AB12")), "<tsCodCadBic>" + kIm + "</tsCodCadBic>", "");
  const std::string r = proxy.EnviarSincrono(semInscricao, "ChaveAcesso=k");
  EXPECT_NE(r.find("<tsNumNot>777</tsNumNot>"), std::string::npos) << r;
  EXPECT_TRUE(arquivosPonteiro().empty());
  EXPECT_NE(logExcecoes().find("não foi possível encontrar a Inscrição Municipal do Prestador"), std::string::npos);

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote(infRps("41", "AB12")), "ChaveAcesso=k"); }, o);
}

TEST_F(NFSeGoverna, QueriesByRpsAndPrintsEachNoteWithItsOwnRps) {
  cenario("[padrao]\nmensagem=Governa/enviar-ok.xml\n");
  proxy.EnviarSincrono(lote(infRps("41", "AB12", "", "PRIMEIRO")), "ChaveAcesso=k");
  proxy.EnviarSincrono(lote(infRps("42", "CD34", "", "SEGUNDO")), "ChaveAcesso=k");
  EXPECT_EQ(arquivosPonteiro().size(), 2u);

  cenario("[padrao]\nmensagem=Governa/consultar-duas.xml\n");
  // The verification code travels in the place of the RPS type.
  const std::string consulta = proxy.ConsultarNFSePorRPS("41", "", "AB12", "Login=;Senha=" + kChave);
  EXPECT_NE(consulta.find("<tsNumNot>778</tsNumNot>"), std::string::npos) << consulta;
  EXPECT_EQ(requisicoes().back().raiz, "ConsultarNfsePorRps");
  golden("requisicoes/consultar_por_rps.xml", corpo());
  EXPECT_NE(c.GetUltimoLogEnvio().find("41-AB12"), std::string::npos) << c.GetUltimoLogEnvio();

  // Each note's RPS through its own pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string registro = executar("GerarRegisterXml", {{"XML", retorno("consultar-duas.xml")}, {"RpsLogEnvio", ""}});
  const auto primeiro = registro.find("PRIMEIRO"), segundo = registro.find("SEGUNDO");
  ASSERT_NE(primeiro, std::string::npos) << registro;
  ASSERT_NE(segundo, std::string::npos) << registro;
  // Each record: its RPS, then its note.
  const auto nota777 = registro.find("<tsNumNot>777</tsNumNot>"), nota778 = registro.find("<tsNumNot>778</tsNumNot>");
  EXPECT_LT(primeiro, nota777) << registro;
  EXPECT_GT(segundo, nota777) << registro;
  EXPECT_LT(segundo, nota778) << registro;

  // The RPS road: each RPS inside "Rps" of its record, its accents in UTF-8 as the register says.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string rps =
      executar("GerarRegisterXml", {{"XML", lote(infRps("43", "EF56", "", "SERVIÇO DE MANUTENÇÃO"))}, {"RpsLogEnvio", ""}});
  EXPECT_NE(fb::replaceAll(rps, "\n", "").find("<Registro><Rps><tcInfRps>"), std::string::npos) << rps;
  EXPECT_NE(fb::replaceAll(rps, "\n", "").find("</tcInfRps></Rps></Registro>"), std::string::npos) << rps;
  EXPECT_NE(rps.find("SERVIÇO DE MANUTENÇÃO"), std::string::npos) << rps;
  EXPECT_NE(rps.find("UTF-8"), std::string::npos) << rps;

  c.SetInscricaoMunicipal("");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNFSePorRPS("41", "", "AB12", "ChaveAcesso=k"); }),
            "O Preenchimento de NFSe.InscricaoMunicipal é obrigatório para a consulta de NFSe por RPS.");
  SemSegredos({kChave, kChaveXml}, {kChaveXml});
}

TEST_F(NFSeGoverna, CancelsByNumberAndCodeAndSummarisesTheFlags) {
  struct Caso {
    const char* resposta;
    std::string cabecalho;
  };
  for (const auto& k : std::vector<Caso>{
           {"cancelar-ok.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
           {"cancelar-erro.xml", "<Cancelada>false</Cancelada><Obs>Nota já cancelada &amp; baixada.</Obs>"},
           {"cancelar-indefinido.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
       }) {
    SCOPED_TRACE(k.resposta);
    cenario(std::string("[padrao]\nmensagem=Governa/") + k.resposta + "\n");
    const std::string r = proxy.CancelarNota("777_AB12", "ChaveAcesso=" + kChave + ";Cabecalho=true");
    EXPECT_EQ(r.rfind("<CancelarNota><Header>" + k.cabecalho + "</Header>", 0), 0u) << r;
  }
  EXPECT_EQ(requisicoes().back().raiz, "CancelarNfse");
  golden("requisicoes/cancelar.xml", corpo());

  // The verification code: the key's second part, else the Extras' (then required); the motive.
  struct Chave {
    std::string chaveNota, extras, codigo, motivo;
  };
  for (const auto& k : std::vector<Chave>{
           {"777_AB12", "CodigoVerificacao=ZZ", "AB12", "Cancelamento"},
           {"777", "CodigoVerificacao=ZZ;MotivoCancelamento=Erro na emissão", "ZZ", "Erro na emissão"},
       }) {
    SCOPED_TRACE(k.chaveNota);
    proxy.CancelarNota(k.chaveNota, "Senha=" + kChave + ";" + k.extras);
    EXPECT_EQ(enviado("tsNumNot"), "777");
    EXPECT_EQ(enviado("tsCodVer"), k.codigo);
    EXPECT_EQ(enviado("tsDesMotCan"), k.motivo);
    EXPECT_EQ(enviado("tsChvAcs"), kChave);
  }
  const auto antes = requisicoes().size();
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("777", "ChaveAcesso=k"); }),
            "Parâmetro Extra \"CodigoVerificacao\" não possui valor");
  EXPECT_EQ(requisicoes().size(), antes);
  SemSegredos({kChave, kChaveXml}, {kChaveXml});
}

TEST_F(NFSeGoverna, RefusesBeforeAnythingIsSent) {
  const std::string dois = lote(infRps("41", "AB12") + infRps("42", "CD34"));
  const std::string umRps = governa::kMensagemUmRps;
  const std::string naoSuportada = "Essa operação não é suportada para esta cidade.";
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"CorrigirXml with two RPS", [&] { executar("CorrigirXml", {{"XML", dois}}); }, umRps},
      {"AssinarXML with two RPS", [&] { executar("AssinarXML", {{"XML", dois}}); }, umRps},
      {"AssinarXML_ViaProxy with two RPS", [&] { proxy.Assinar(dois, ""); }, umRps},
      {"EnviarLoteRPS with two RPS", [&] { executar("EnviarLoteRPS", {{"XML", dois}, {"ChaveAcesso", "k"}}); }, umRps},
      {"EnviarSincrono_ViaProxy with two RPS", [&] { proxy.EnviarSincrono(dois, "ChaveAcesso=k"); }, umRps},
      {"GerarXMLPorTX2 of two RPS", [&] { executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2("dois-rps.tx2")}}); }, umRps},
      {"GerarXMLPorTX2_ViaProxy of two RPS", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps.tx2"), ""); }, umRps},
      {"send without a key", [&] { proxy.EnviarSincrono(lote(infRps("41", "AB12")), "Login=;Senha="); },
       "Parâmetro Extra \"ChaveAcesso\" não possui valor"},
      {"plain send without a key",
       [&] { executar("EnviarLoteRPS", {{"XML", lote(infRps("41", "AB12"))}, {"ChaveAcesso", ""}}); },
       "Parâmetro \"ChaveAcesso\" não possui valor"},
      {"query without a key", [&] { proxy.ConsultarNFSePorRPS("41", "", "AB12", ""); },
       "Parâmetro Extra \"ChaveAcesso\" não possui valor"},
      {"lot send", [&] { proxy.Enviar(lote(infRps("41", "AB12")), ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, naoSuportada},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, naoSuportada},
      {"lot situation", [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); }, naoSuportada},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(arquivosPonteiro().empty());

  // Nothing is signed: one RPS or none passes, the version filled.
  const std::string um = lote(infRps("41", "AB12"));
  EXPECT_EQ(proxy.Assinar(um, ""), fb::replaceAll(um, "<tsVrsArq></tsVrsArq>", "<tsVrsArq>3</tsVrsArq>"));
  EXPECT_EQ(executar("CorrigirXml", {{"XML", "<tcLoteRps/>"}}), "<tcLoteRps/>");
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
}

// The provider's conversion profile reads the canned replies: an imported RPS, one already
// imported, the query's notes with their cancellation keys, the cancellation's outcomes.
TEST_F(NFSeGoverna, TheCannedRepliesThroughTheProvidersProfile) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEGOVERNA");
  const auto envio = t.ConverterEnvioSincrono(retorno("enviar-ok.xml"));
  ASSERT_EQ(envio->Status(), 0) << envio->Motivo();
  EXPECT_EQ(envio->Notas()->Item(0)->NumeroNFSe(), "777");
  for (const char* recusa : {"enviar-ja-importado.xml", "enviar-erro.xml"}) {
    const auto r = t.ConverterEnvioSincrono(retorno(recusa));
    EXPECT_EQ(r->Status(), 2) << recusa;
    EXPECT_FALSE(r->Motivo().empty()) << recusa;
  }
  const auto nota = t.ConverterConsultaNFSePorRps(retorno("consultar-duas.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  EXPECT_EQ(nota->ChaveCancelamento(), "777_AB12");
  EXPECT_EQ(t.ConverterCancelamento(retorno("cancelar-ok.xml"))->Status(), 0);
  const auto recusado = t.ConverterCancelamento(retorno("cancelar-erro.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  EXPECT_NE(recusado->Motivo().find("Nota já cancelada"), std::string::npos) << recusado->Motivo();
}

}  // namespace
