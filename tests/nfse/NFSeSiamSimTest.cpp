// The "Siam" collection against the stand-in (tests/nfse/provedores/Siam/): its aliases and the
// operations it refuses before anything is sent; the unsigned preparation of a message; the
// synchronous issue on the lot's service kind, its message valid ABRASF 2.02; the cancellation
// with its reason and the lot query, whose "a:xmlString" answers become the response element
// only when they report errors; the usual failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkSiamCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

namespace {

const char* const kPasta = "Siam";
const char* const kEsquema = "nfse/ABRASF/2.02/nfse v202.xsd";

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nb::Pasta(kPasta)); }

// The message inside the request's "param", the one string of each operation of the service.
std::string dadosMsg(const std::string& corpo) {
  const std::string abre = "<param><![CDATA[";
  const auto a = corpo.find(abre);
  const auto b = corpo.rfind("]]></param>");
  if (a == std::string::npos || b == std::string::npos) return {};
  return corpo.substr(a + abre.size(), b - a - abre.size());
}

class NFSeSiam : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta, "ABRASF22"}, "TESTESIAM");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  static std::string tx2(const std::string& nome) { return (nb::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=Siam/" + arquivo + "\nresposta=corpo\n");
  }
  std::string cancelar(const std::string& extras) {
    return executar("CancelarNFSe",
                    {{"NumeroNFSe", "77"}, {"CodigoCancelamento", " 0 "}, {"CodigoMunicipioIBGE", ""}, {"Extras", extras}});
  }
};

TEST_F(NFSeSiam, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); },
       "Essa operação não é suportada para esta cidade."},
      {"cancelamento sem número", [&] { executar("CancelarNFSe", {{"NumeroNFSe", ""}, {"CodigoCancelamento", "1"}}); },
       "Parâmetro \"NumeroNFSe\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing is sent";
}

TEST_F(NFSeSiam, PreparesTheMessageUnsignedAndIssuesItOnTheLotKind) {
  // The city issues one RPS per message only: its generation gives GerarNfseEnvio with or without
  // "EnvioSincrono", through the proxy and through its own command (section "ENVIAR").
  for (const char* extras : {"", "EnvioSincrono=true"}) {
    SCOPED_TRACE(extras);
    EXPECT_EQ(ObterElementoRaiz(proxy.GerarXMLPorTX2(tx2("um-rps"), extras)).rfind("<GerarNfseEnvio", 0), 0u);
    EXPECT_EQ(ObterElementoRaiz(executar("GerarXMLPorTX2", {{"ArquivoTX2", tx2("um-rps")}, {"Extras", extras}}))
                  .rfind("<GerarNfseEnvio", 0),
              0u);
  }
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("um-rps"), "");
  const std::string preparado = proxy.Assinar(gerado, "");
  EXPECT_EQ(preparado.find("Signature"), std::string::npos) << preparado;
  EXPECT_EQ(preparado, fb::engine::CompactXml(preparado)) << "compacted";
  EXPECT_EQ(preparado.find('\n'), std::string::npos);

  const std::string emitida = proxy.EnviarSincrono(preparado, "Cabecalho=true");
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  const authsim::NfseRequisicao r = requisicoes().back();
  // Kind 0: the lot's address and the city's lot action, the operation its service publishes.
  EXPECT_EQ(r.acao, "http://tempuri.org/INfse/EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(r.raiz, "GerarNfseEnvio");
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(dadosMsg(r.corpo)), kEsquema), "");
  golden("requisicoes/enviar-sincrono.xml", r.corpo);
  EXPECT_FALSE(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono") == "true")
      << "the next lot goes as a lot";

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(preparado, ""); }, o);
  SemSegredos({testpki::kSenhaEmpresa}, {});
}

// The cancellation's sixth value and its code, by the Extras given.
TEST_F(NFSeSiam, CancelsUnsignedWithTheMessageAloneInParam) {
  struct Caso {
    const char* caso;
    std::string extras, municipio;
  } casos[] = {
      {"com motivo", "Motivo=  Erro na emissao & valor  ", "9911501"},
      {"sem motivo", "", "9911501"},
      {"município das Extras", "CodigoMunicipio= 3550308 ", "3550308"},
  };
  responder("CancelarNfseEnvio", "cancelar-sucesso.xml");
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    cancelar(k.extras);
    const std::string corpo = requisicoes().back().corpo;
    // The contract's operation declares param alone: the reason, read, is not sent.
    EXPECT_EQ(corpo.find("Motivo"), std::string::npos) << corpo;
    const std::string pedido = dadosMsg(corpo);
    EXPECT_EQ(pedido.find("Signature"), std::string::npos);
    EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(pedido), kEsquema), "");
    EXPECT_EQ(tag(pedido, "CodigoCancelamento"), "1") << "a code \"0\" goes as \"1\"";
    EXPECT_EQ(tag(pedido, "CodigoMunicipio"), k.municipio);
    EXPECT_EQ(tag(pedido, "Cnpj"), testpki::kCnpjEmpresa);
  }
  golden("requisicoes/cancelar-nfse.xml", requisicoes().back().corpo);
}

// Only an answer reporting errors has its "a:xmlString" turned into the response element; the
// declarations are taken out of every answer.
TEST_F(NFSeSiam, RewrapsOnlyTheAnswersThatReportErrors) {
  struct Caso {
    const char* caso;
    std::string raiz, arquivo;
    std::function<std::string()> executar;
    std::string elemento;  // the escaped response element, or empty when the wrapper stays
  };
  const std::vector<Caso> casos = {
      {"cancelamento recusado", "CancelarNfseEnvio", "cancelar-erro.xml", [&] { return cancelar(""); },
       "CancelarNfseResposta"},
      {"cancelamento aceito", "CancelarNfseEnvio", "cancelar-sucesso.xml", [&] { return cancelar(""); }, ""},
      {"lote com erro", "ConsultarLoteRpsEnvio", "lote-erro.xml",
       [&] { return executar("ConsultarLoteRPS", {{"Protocolo", "2025/0042"}}); }, "ConsultarLoteRpsResposta"},
      {"lote com notas", "ConsultarLoteRpsEnvio", "lote-notas.xml",
       [&] { return executar("ConsultarLoteRPS", {{"Protocolo", "2025/0042"}}); }, ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    responder(k.raiz, k.arquivo);
    const std::string resposta = k.executar();
    EXPECT_EQ(fb::ifind(resposta, "?xml"), std::string::npos) << resposta;
    if (k.elemento.empty()) {
      EXPECT_NE(resposta.find("<a:xmlString>"), std::string::npos) << resposta;
    } else {
      EXPECT_EQ(resposta.find("xmlString"), std::string::npos) << resposta;
      EXPECT_NE(resposta.find("&lt;" + k.elemento + "&gt;&lt;"), std::string::npos) << resposta;
      EXPECT_NE(resposta.find("&lt;/" + k.elemento + "&gt;"), std::string::npos) << resposta;
    }
  }
  EXPECT_NE(c.GetUltimoLogResposta().find("20250042"), std::string::npos)
      << "the lot query's logs are named by the protocol without \"/\": " << c.GetUltimoLogResposta();

  // Through the proxies, a refused cancellation is told by its message.
  responder("CancelarNfseEnvio", "cancelar-erro.xml");
  const std::string recusado = proxy.CancelarNota("77", "Cabecalho=true");
  EXPECT_NE(recusado.find("Nota ja cancelada"), std::string::npos) << recusado;
  responder("ConsultarLoteRpsEnvio", "lote-notas.xml");
  const std::string lote = proxy.ConsultarLote("2025/0042", "Cabecalho=true");
  EXPECT_NE(lote.find("77"), std::string::npos) << lote;
}

// Notes and RPS load through the ABRASF 2.02 print sections, where the city's mapping sends its
// print datasets: the note's number and the RPS's reach the print data.
TEST_F(NFSeSiam, PrintsTheNoteAndTheRpsThroughTheAbrasf202PrintSections) {
  struct Caso {
    const char* caso;
    TqbkModoImpressaoNFSe modo;
    std::string documento, esperado;
  };
  const std::vector<Caso> casos = {
      {"NFS-e", printNFSe, nb::Fixture("ABRASF22", "respostas/consultar-nota.xml"), "<NumeroNfse>1</NumeroNfse>"},
      {"RPS", printRPS, proxy.GerarXMLPorTX2(tx2("um-rps"), ""), "<NumeroRps>3</NumeroRps>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    c.GetConfiguracoesImpressao().SetModoImpressao(k.modo);
    TqbkNfsePrint impressao(c);
    ASSERT_NO_THROW(impressao.CarregarXml(k.documento));
    EXPECT_NE(impressao.GetXmlImpressao().find(k.esperado), std::string::npos) << impressao.GetXmlImpressao();
    EXPECT_NE(impressao.GetXmlImpressao().find("<NomePadrao>Siam</NomePadrao>"), std::string::npos)
        << impressao.GetXmlImpressao();
  }
}

// The robot reads the answers through the provider's profile: the notes and the errors inside the
// "a:xmlString" wrapper.
TEST_F(NFSeSiam, TheConversionReadsInsideTheWrapper) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESIAM");
  const auto lote = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/lote-notas.xml"));
  EXPECT_EQ(lote->Status(), 0) << lote->Motivo();
  ASSERT_EQ(lote->Notas()->Count(), 1);
  EXPECT_EQ(lote->Notas()->Item(0)->NumeroNFSe(), "77");
  const auto recusa = t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelar-erro.xml"));
  EXPECT_EQ(recusa->Status(), 2);
  EXPECT_EQ(recusa->Motivo(), "E79 - Nota ja cancelada");
}

}  // namespace
