// The SHA-1 digest in Base64 and the "SIL20" collection against the stand-in over TLS
// (tests/nfse/provedores/SIL20/): its aliases and refusals, one RPS generated, signed with the Ids
// "1", sent (the protocol carrying the RPS number), its lot queried and its note picked out by
// that number, the RPS query, the usual failures of the send.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/providers/qbkHashUtils.h"
#include "fiscal/nfse/providers/qbkSIL20Collection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> apelidosListados(const std::string& aPasta) {
  std::ifstream f(nfsebase::Pasta(aPasta) / "apelidos.txt");
  std::vector<std::string> r;
  for (std::string linha; std::getline(f, linha);) {
    std::istringstream s(linha);
    std::string apelido;
    if (s >> apelido && apelido[0] != '#') r.push_back(apelido);
  }
  return r;
}

std::string erroEsquema202(const std::string& xml) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/2.02/nfse v202.xsd");
  auto erros = esquema->validate(fb::xml::Document::parse(xml));
  return erros.empty() ? std::string() : erros.front().message;
}

// ---- the digest ------------------------------------------------------------------------------------

TEST(NFSeSILDigest, IsTheSha1OfTheUtf8BytesInBase64) {
  struct Caso {
    std::string texto;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      // FIPS 180-1 (RFC 3174) vectors.
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "hJg+RBw70m66rkqh+VEp5eVGcPE="},
      {std::string(1000000, 'a'), "NKqXPNTE2qT2Husr260nMWU0AW8="},
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      // 55, 56, 63 and 64 bytes: one block, and the padding spilling into a second one.
      {std::string(55, 'a'), "wci73CJ5bijA4VFj0giZtlYh1lo="},
      {std::string(56, 'a'), "wtszD2CDhUyZ1LW/tujynyAb5pk="},
      {std::string(63, 'a'), "A/CfWxWKeoza2SC93Cm4HBilUfU="},
      {std::string(64, 'a'), "AJi6gktcFkJ716ESKlpEKiXsZE0="},
      // A non-ASCII password: its UTF-8 bytes (two per letter here).
      {"SENHA\xC3\x87\xC3\x83O", "6mzYjchJT95//PmQc/+w6vVK244="},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto.substr(0, 60));
    const std::string r = CalcularSHA1Base64(k.texto);
    EXPECT_EQ(r.size(), 28u);
    EXPECT_EQ(r.back(), '=');
    EXPECT_NE(r[26], '=');
    if (k.esperado) {
      EXPECT_EQ(r, k.esperado);
    }
  }
  // The non-ASCII letters are hashed as their two UTF-8 bytes, not as one Latin-1 byte each.
  EXPECT_NE(CalcularSHA1Base64("SENHA\xC3\x87\xC3\x83O"), CalcularSHA1Base64("SENHA\xC7\xC3O"));
}

// ---- SIL20 -----------------------------------------------------------------------------------------

class NFSeSIL20Sim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(TAmbienteKind ambiente = akProducao) {
    iniciarProvedor({"SIL20", "ABRASF22"}, "TESTESIL20");
    c.SetAmbiente(ambiente);
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }

  // The message the stand-in received last: the text of its nfseDadosMsg.
  std::string mensagemRecebida() {
    const auto r = requisicoes();
    if (r.empty()) return {};
    const std::string& corpo = r.back().corpo;
    const auto a = corpo.find("<nfseDadosMsg><![CDATA[");
    const auto b = corpo.rfind("]]></nfseDadosMsg>");
    if (a == std::string::npos || b == std::string::npos) return {};
    return corpo.substr(a + 23, b - a - 23);
  }

  // Each signature verified with only the element it references registered as holding Ids: the
  // RPS and the lot both carry the Id "1".
  std::string verificarAssinaturas(const std::string& xml) {
    const fs::path arquivo = home / "assinado.xml";
    fb::writeFileAtomic(arquivo, xml);
    std::string falhas;
    int k = 0;
    for (const char* elemento : {"InfDeclaracaoPrestacaoServico", "LoteRps"}) {
      ++k;
      auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem",
                                               testpki::sharedPki().caCert().string(), "--id-attr:Id", elemento,
                                               "--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(k) + "]",
                                               arquivo.string()});
      if (rc != 0) falhas += std::string(elemento) + ": " + saida;
    }
    return falhas;
  }

  // One RPS generated from TX2, its lot left without an Id, and signed.
  std::string loteAssinado() {
    const std::string gerado = fb::replaceAll(proxy.GerarXMLPorTX2(tx2("um-rps"), ""), " Id=\"lote1\"", "");
    const std::string assinado = proxy.Assinar(gerado, "");
    EXPECT_EQ(verificarAssinaturas(assinado), "");
    return assinado;
  }
};

TEST_F(NFSeSIL20Sim, RegistersItsAliasesAndRefusesWhatItHasNotBeforeSendingAnything) {
  iniciar();
  EXPECT_EQ(fb::join(apelidosListados("SIL20"), ","), c.ObterColecao()->GetItems().ObterApelidos());

  const std::string loteDois = proxy.GerarXMLPorTX2(tx2("um-rps"), "");
  const std::string rps = loteDois.substr(loteDois.find("<Rps>"), loteDois.find("</ListaRps>") - loteDois.find("<Rps>"));
  const std::string doisRps = fb::replaceAll(loteDois, "</ListaRps>", rps + "</ListaRps>");
  const std::string tx2Texto = fb::readFile(tx2("dois-rps"));
  struct Recusa {
    TAmbienteKind ambiente;
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::string homologacao = sil20::MensagemHomologacaoSIL20();
  const std::vector<Recusa> recusas = {
      {akHomologacao, "Enviar_ViaProxy", [&] { proxy.Enviar(loteDois, ""); }, homologacao},
      {akHomologacao, "EnviarLoteRPS", [&] { executar("EnviarLoteRPS", {{"XML", loteDois}}); }, homologacao},
      {akHomologacao, "ConsultarLote_ViaProxy", [&] { proxy.ConsultarLote("123_3", ""); }, homologacao},
      {akHomologacao, "ConsultarNFSePorRPS_ViaProxy", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, homologacao},
      {akProducao, "envio síncrono", [&] { proxy.EnviarSincrono(loteDois, ""); }, sil20::kMensagemSincrono},
      {akProducao, "consulta de nota", [&] { proxy.ConsultarNota("1", ""); }, sil20::kMensagemNaoSuportada},
      {akProducao, "cancelamento", [&] { proxy.CancelarNota("1_2", ""); }, sil20::kMensagemNaoSuportada},
      {akProducao, "notas tomadas",
       [&] { proxy.ConsultarNotasTomadas("TESTESIL20", "", "", "", "", "2025-01-01", "2025-01-31", "1", ""); },
       sil20::kMensagemNaoSuportada},
      {akProducao, "situação do lote", [&] { executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}); },
       sil20::kMensagemNaoSuportada},
      {akProducao, "TX2 de dois RPS", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "TX2 de dois RPS como texto", [&] { proxy.GerarXMLPorTX2(tx2Texto, ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "assinatura de dois RPS", [&] { proxy.Assinar(doisRps, ""); }, sil20::kMensagemLoteSIL20},
      {akProducao, "envio de dois RPS", [&] { proxy.Enviar(doisRps, ""); }, sil20::kMensagemLoteSIL20},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    c.SetAmbiente(r.ambiente);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_EQ(homologacao,
            "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
            "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
  EXPECT_EQ(sil20::TqbkUtilsSIL20::Dividir("a_b__c", "_"), (std::vector<std::string>{"a", "b", "", "c"}));
  // Every RPS Id generated is "1": why a lot of two is refused.
  sil20::TqbkQuoinSIL20 assinador;
  const std::string ids = assinador.AssinarRpsComplementar(&c, doisRps);
  EXPECT_EQ(fb::replaceAll(ids, "<InfDeclaracaoPrestacaoServico Id=\"1\"", "").size() +
                2 * std::string("<InfDeclaracaoPrestacaoServico Id=\"1\"").size(),
            ids.size())
      << ids;
}

// One RPS issued end to end: both signatures on the Id "1", the messages valid by the 2.02
// schema, the protocol carrying the RPS number, the lot query sending the service's protocol
// and answering the note of that RPS, the RPS query, the note printed with its RPS.
TEST_F(NFSeSIL20Sim, IssuesOneRpsAndFindsItsNoteByTheProtocolsRpsNumber) {
  iniciar();
  const std::string assinado = loteAssinado();
  EXPECT_NE(assinado.find("<InfDeclaracaoPrestacaoServico Id=\"1\""), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("<LoteRps versao=\"2.02\" Id=\"1\">"), std::string::npos) << assinado;

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_EQ(requisicoes().size(), 1u);
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  golden("requisicoes/enviar_lote.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  const std::string servico = tag(requisicoes().back().resposta, "Protocolo");
  ASSERT_FALSE(servico.empty()) << requisicoes().back().resposta;
  EXPECT_EQ(protocolo, servico + "_3");
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});

  const std::string lote = proxy.ConsultarLote(protocolo, "Cabecalho=true");
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  EXPECT_EQ(tag(mensagemRecebida(), "Protocolo"), servico);
  valores["PROTOCOLO"] = servico;
  golden("requisicoes/consultar_lote.xml", requisicoes().back().corpo);
  EXPECT_NE(lote.find("<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote>"), std::string::npos) << lote;
  EXPECT_NE(lote.find("<SituacaoLoteRps>4</SituacaoLoteRps>"), std::string::npos) << lote;

  const std::string porRps = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_EQ(erroEsquema202(mensagemRecebida()), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
  EXPECT_FALSE(tag(porRps, "Numero").empty()) << porRps;

  // The note of the lot printed with its RPS, found through the pointer file.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string reg = executar("GerarRegisterXml", {{"XML", lote}, {"RpsLogEnvio", ""}});
  EXPECT_NE(reg.find("<InfDeclaracaoPrestacaoServico"), std::string::npos) << reg;
}

// The lot query's reply reduced to the note of the protocol's RPS, by a canned reply of three
// notes: a number compared in code, never put into an XPath.
TEST_F(NFSeSIL20Sim, TheLotQueryAnswersTheNoteOfTheProtocolsRpsOrAnErrorList) {
  iniciar();
  cenario("[padrao]\nmensagem=SIL20/lote-tres-notas.xml\n");
  struct Linha {
    const char* protocolo;
    const char* tipo;
    const char* situacao;
    const char* nota;  // the NFS-e number answered, or none
  };
  const std::vector<Linha> linhas = {
      {"123_45", "LoteNotas", "4", "9045"},
      {"123_46", "LoteNotas", "4", "9046"},
      {"123", "ListaErros", "3", nullptr},
      {"123_99", "ListaErros", "3", nullptr},
      {"123_45\" or \"1\"=\"1", "ListaErros", "3", nullptr},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.protocolo);
    const std::string r = proxy.ConsultarLote(l.protocolo, "Cabecalho=true");
    EXPECT_EQ(tag(mensagemRecebida(), "Protocolo"), "123");
    EXPECT_NE(r.find(std::string("<TipoRetorno>") + l.tipo + "</TipoRetorno><SituacaoLote>" + l.situacao), std::string::npos)
        << r;
    if (l.nota) {
      EXPECT_NE(r.find(std::string("<Numero>") + l.nota + "</Numero>"), std::string::npos) << r;
      for (const char* outra : {"9045", "9046", "9047"})
        if (std::string(outra) != l.nota) {
          EXPECT_EQ(r.find(outra), std::string::npos) << r;
        }
    } else {
      EXPECT_NE(r.find(std::string("<Codigo>") + sil20::kCodigoLoteInexistente + "</Codigo>"), std::string::npos) << r;
      EXPECT_NE(r.find("Número de lote inexistente na base de dados"), std::string::npos) << r;
    }
  }
  // Without the header, the reply as the service's lot answer of this provider.
  const std::string semCabecalho = proxy.ConsultarLote("123_47", "");
  EXPECT_EQ(semCabecalho.rfind("<ConsultarLoteRpsResposta><SituacaoLoteRps>4</SituacaoLoteRps><ListaNfse><CompNfse", 0), 0u)
      << semCabecalho;
  // A SOAP fault is answered as it came.
  cenario("[padrao]\nfalha=soap\n");
  EXPECT_NE(proxy.ConsultarLote("123_45", "").find("</faultstring>"), std::string::npos);
}

// The protocol of a canned reply carries the RPS number; the usual failures of the send; a
// failure to write the pointer files after an accepted lot is recorded and the protocol still
// answered.
TEST_F(NFSeSIL20Sim, TheSendAnswersTheProtocolWithTheRpsNumberThroughTheUsualFailures) {
  iniciar();
  const std::string assinado = loteAssinado();
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // A SOAP fault is "-1;" and its reply log, as the base's send answers it.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);

  cenario("[padrao]\nmensagem=SIL20/protocolo.xml\n");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "123_3");
  const std::string log = fb::readFile(c.GetUltimoLogResposta());
  EXPECT_NE(log.find("<Protocolo>123_3</Protocolo>"), std::string::npos) << log;
  EXPECT_EQ(log.find("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), std::string::npos) << log;
  EXPECT_EQ(log.find("&lt;"), std::string::npos) << log;

  // The pointer folder cannot be made: the lot was accepted, so the protocol is answered and the
  // failure goes to the exception log.
  fs::remove_all(home / "Ponteiros");
  fb::writeFileAtomic(home / "Ponteiros", "um arquivo no lugar da pasta");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "123_3");
  EXPECT_NE(fb::readFile(home / "LogErro" / "nfse_exception.log").find("não pode ser criado"), std::string::npos);
}

}  // namespace
