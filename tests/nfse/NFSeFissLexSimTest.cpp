// The "FissLex" collection against the stand-in's SIMFISSLEX (tests/nfse/provedores/FissLex/): the
// lot sent as the ABRASF 1.x set sends it; the query replies out of the SOAP body, unescaped; the
// NFS-e query with the taker's document required, the CNPJ as set and the taker's empty
// registration kept; the cancellation's signed order escaped in its message; tcMensagemRetorno
// errors; the refused synchronous send.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkFissLexCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsefisslex {

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

std::string mensagem(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "Body"); }

class NFSeFissLex : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"FissLex", "ABRASF"}, "TESTEFISSLEX");
    c.CarregarConfiguracoesCidade();
  }
  std::string lote() { return proxy.GerarXMLPorTX2(nb::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""); }
  std::string retorno(const std::string& nome) { return fb::readFile(nb::Pasta("FissLex") / "retornos" / nome); }
};

TEST_F(NFSeFissLex, SendsTheLotAndReadsTheQueryRepliesUnescaped) {
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta("FissLex")), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  const std::string assinado = proxy.Assinar(lote(), "");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }), curitiba::kEnvioSincronoIndisponivel);
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  const std::string protocolo = proxy.Enviar(assinado, "");
  ASSERT_FALSE(fb::startsWith(protocolo, "-1")) << fb::readFile(c.GetUltimoLogResposta());
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "EnviarLoteRpsEnvio");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", mensagem(r.corpo), {"InfRps", "LoteRps"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 3u);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(r.corpo)), "nfse/ABRASF/1.00/nfse.xsd"), "");
  golden("requisicoes/enviar-lote.xml", r.corpo);

  // Each query's reply comes back as the message itself: no envelope, nothing escaped.
  valores["PROTOCOLO"] = protocolo;
  const std::vector<std::pair<const char*, std::function<std::string()>>> consultas = {
      {"consultar-lote", [&] { return executar("ConsultarLoteRPS", {{"Protocolo", protocolo}}); }},
      {"consultar-nfse-por-rps", [&] { return proxy.ConsultarNFSePorRPS("1", "A1", "1", ""); }},
      {"consultar-nfse", [&] { return proxy.ConsultarNota("1", "TomadorCPFCNPJ=98765432000198"); }},
  };
  for (const auto& [nome, executar] : consultas) {
    SCOPED_TRACE(nome);
    const std::string resposta = executar();
    EXPECT_TRUE(fb::startsWith(resposta, "<")) << resposta;
    EXPECT_EQ(resposta.find("Envelope"), std::string::npos) << resposta;
    EXPECT_NE(resposta.find("<Numero>"), std::string::npos) << resposta;
    EXPECT_NE(resposta.find("reparo &lt;urgente&gt;"), std::string::npos) << "the texts stay escaped once: " << resposta;
    golden(std::string("requisicoes/") + nome + ".xml", requisicoes().back().corpo);
  }
  // A reply whose body holds the message as escaped text, as the city answers it, becomes that
  // message, unescaped once.
  cenario("[padrao]\nmensagem=FissLex/nfse-escapada.xml\nresposta=corpo\n");
  const std::string escapada = proxy.ConsultarNota("301", "TomadorCPFCNPJ=98765432000198");
  EXPECT_TRUE(fb::startsWith(escapada, "<ConsultarNfseResposta")) << escapada;
  EXPECT_NE(escapada.find("<Discriminacao>Pintura &amp; reparo &lt;urgente&gt;</Discriminacao>"), std::string::npos)
      << escapada;
  cenario("");
  // The NFS-e query carries the taker's document and its empty registration.
  EXPECT_NE(requisicoes().back().corpo.find("<Tomador><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj><InscricaoMunicipal></InscricaoMunicipal></Tomador>"),
            std::string::npos)
      << requisicoes().back().corpo;

  nfseprovedor::OpcoesCenarios envio;
  envio.alias = "EnviarLoteRPS";
  envio.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& resultado) {
    EXPECT_TRUE(fb::startsWith(resultado, "-1;")) << resultado;
  };
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, envio);
}

TEST_F(NFSeFissLex, TheNfseQueryNeedsTheTakersDocumentAndSendsTheCnpjAsSet) {
  for (const char* extras : {"", "TomadorCPFCNPJ=", "TomadorCPFCNPJ= ;Cabecalho=true"}) {
    SCOPED_TRACE(extras);
    EXPECT_EQ(capturar([&] { proxy.ConsultarNota("1", extras); }), fisslex::kTomadorObrigatorio);
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  c.SetCNPJ("11.222.333/0001-81");
  const std::string m = montar("ConsultarNFSe", {{"NumeroNFSe", "1"}, {"TomadorCPFCNPJ", "12345678901"}, {"TomadorIM", ""}});
  EXPECT_NE(m.find("<Prestador><Cnpj>11.222.333/0001-81</Cnpj>"), std::string::npos) << m;
  EXPECT_NE(m.find("<Cpf>12345678901</Cpf></CpfCnpj><InscricaoMunicipal></InscricaoMunicipal>"), std::string::npos) << m;
}

TEST_F(NFSeFissLex, TheCancellationCarriesItsSignedOrderEscapedAndLotErrorsAreTcMensagemRetorno) {
  cenario("[servico:CancelarNfseEnvio]\nmensagem=FissLex/cancelamento.xml\n");
  proxy.CancelarNota("77", "");
  const authsim::NfseRequisicao r = requisicoes().back();
  const fb::xml::Document envio = fb::xml::Document::parse(mensagem(r.corpo));
  EXPECT_EQ(envio.root().localName(), "CancelarNfseEnvio");
  EXPECT_TRUE(envio.root().childElements().empty()) << "the order goes as text";
  const std::string pedido = fb::trim(envio.root().text());
  EXPECT_TRUE(fb::startsWith(pedido, "<Pedido")) << pedido;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", pedido, {"InfPedidoCancelamento"}), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_77_"), std::string::npos) << "named by the order's number: " << c.GetUltimoLogEnvio();
  golden("requisicoes/cancelar-nfse.xml", r.corpo);

  cenario("[servico:ConsultarLoteRpsEnvio]\nmensagem=FissLex/lote-erro.xml\n");
  const std::string cabecalho = proxy.ConsultarLote("123456", "Cabecalho=true");
  EXPECT_NE(cabecalho.find("<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"), std::string::npos)
      << cabecalho;

  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEFISSLEX");
  const auto convertido = t.ConverterConsultaLote(retorno("lote-erro.xml"));
  EXPECT_EQ(convertido->Status(), 2);
  EXPECT_EQ(convertido->Motivo(), "E4 - Lote inexistente & recusado");
}

}  // namespace nfsefisslex
