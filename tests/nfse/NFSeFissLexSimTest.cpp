// The "FissLex" collection against the stand-in's SIMFISSLEX (tests/nfse/provedores/FissLex/), which
// checks every message by what FissLex published: the lot as text of its operation element; the
// queries as the structures of their service descriptions, the replies out of each operation's
// result element, unescaped; the NFS-e query with the taker's document required, the CNPJ as set
// and the taker's empty registration kept, completed as its structure declares; the cancellation's
// signed order escaped in its message; tcMensagemRetorno errors; the refused synchronous send.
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

// The message a request carried as text: that of the operation's parameter.
std::string mensagem(const std::string& corpo, const char* parametro) {
  return nfseprovedor::ConteudoDoElemento(corpo, parametro);
}

// What FissLex published: its messages' schema, and those of its queries' service descriptions.
const std::vector<std::string> kPublicado = {
    "nfse-provedores/FissLex/1.00/nfse.xsd",
    "nfse-provedores/FissLex/wsdl/PLucasDoRioVerdeMTconsultaloterps-FISSLEX.xsd",
    "nfse-provedores/FissLex/wsdl/PLucasDoRioVerdeMTconsultanfseporrps-FISSLEX.xsd",
    "nfse-provedores/FissLex/wsdl/PLucasDoRioVerdeMTconsultanfse-FISSLEX.xsd",
    "nfse-provedores/FissLex/wsdl/PLucasDoRioVerderMTconsultarsituacaoloterps-FISSLEX.xsd"};

// The operation element of the request's SOAP body, as a document of its own.
fb::xml::Document operacao(const std::string& corpo) {
  return fb::xml::Document::parse(nfseprovedor::ConteudoDoElemento(corpo, "Body"));
}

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
  EXPECT_EQ(r.acao, "FISS-LEXaction/AWS_RECEPCIONARLOTERPS.Execute") << "the action as published";
  const std::string enviado = mensagem(r.corpo, "Enviarloterpsenvio");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", enviado, {"InfRps", "LoteRps"}, &assinaturas, "id"), "");
  EXPECT_EQ(assinaturas, 3u);
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(enviado), kPublicado), "");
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
    EXPECT_EQ(nfseprovedor::ErroPublicado(operacao(requisicoes().back().corpo), kPublicado), "");
    golden(std::string("requisicoes/") + nome + ".xml", requisicoes().back().corpo);
  }
  // The lot's situation, asked by its structure, comes out of its own result element.
  const std::string situacao = executar("ConsultarSituacaoLoteRPS", {{"Protocolo", protocolo}});
  EXPECT_EQ(requisicoes().back().acao, "FISS-LEXaction/AWS_CONSULTARSITUACAOLOTERPS.Execute");
  EXPECT_EQ(nfseprovedor::ErroPublicado(operacao(requisicoes().back().corpo), kPublicado), "");
  EXPECT_NE(TqbkCustomNFSe::DesescaparXml(situacao).find("<Situacao>4</Situacao>"), std::string::npos) << situacao;
  // A reply whose body holds the message as escaped text, as the city answers it, becomes that
  // message, unescaped once.
  cenario("[padrao]\nmensagem=FissLex/nfse-escapada.xml\nresposta=corpo\n");
  const std::string escapada = proxy.ConsultarNota("301", "TomadorCPFCNPJ=98765432000198");
  EXPECT_TRUE(fb::startsWith(escapada, "<ConsultarNfseResposta")) << escapada;
  EXPECT_NE(escapada.find("<Discriminacao>Pintura &amp; reparo &lt;urgente&gt;</Discriminacao>"), std::string::npos)
      << escapada;
  cenario("");
  // The NFS-e query carries the taker's document and its empty registration, each field of its
  // structure present.
  EXPECT_NE(requisicoes().back().corpo.find("<Tomador><CpfCnpj><Cpf></Cpf><Cnpj>98765432000198</Cnpj></CpfCnpj>"
                                            "<InscricaoMunicipal></InscricaoMunicipal><InscricaoEstadual></InscricaoEstadual></Tomador>"),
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
  EXPECT_NE(m.find("<Cpf>12345678901</Cpf><Cnpj></Cnpj></CpfCnpj><InscricaoMunicipal></InscricaoMunicipal>"), std::string::npos) << m;
}

// The note query as its published structure declares it: each field present and in order, a filter
// not asked for empty (a date nil), a filter asked for kept.
TEST(NFSeFissLexConsulta, TheNfseQueryIsCompletedAsItsStructureDeclares) {
  const std::string cabeca = "<fl:WS_ConsultaNfse.Execute xmlns:fl=\"FISS-LEX\"><fl:Consultarnfseenvio>"
                             "<Prestador><Cnpj>11222333000181</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal></Prestador>";
  const std::string pe = "</fl:Consultarnfseenvio></fl:WS_ConsultaNfse.Execute>";
  const std::string nil = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>";
  const std::string semIntermediario =
      "<IntermediarioServico><RazaoSocial></RazaoSocial><CpfCnpj><Cpf></Cpf><Cnpj></Cnpj></CpfCnpj>"
      "<InscricaoMunicipal></InscricaoMunicipal></IntermediarioServico>";
  const struct {
    const char* caso;
    std::string filtros, esperado;
  } casos[] = {
      {"number only", "<NumeroNfse>7</NumeroNfse>",
       "<NumeroNfse>7</NumeroNfse><PeriodoEmissao><DataInicial" + nil + "<DataFinal" + nil +
           "</PeriodoEmissao><Tomador><CpfCnpj><Cpf></Cpf><Cnpj></Cnpj></CpfCnpj><InscricaoMunicipal></InscricaoMunicipal>"
           "<InscricaoEstadual></InscricaoEstadual></Tomador>" + semIntermediario},
      {"period, taker by CPF and intermediary",
       "<NumeroNfse>3</NumeroNfse><PeriodoEmissao><DataInicial>2024-01-01T00:00:00</DataInicial><DataFinal>2024-01-31T23:59:59</DataFinal></PeriodoEmissao>"
       "<Tomador><CpfCnpj><Cpf>12345678901</Cpf></CpfCnpj><InscricaoMunicipal>9</InscricaoMunicipal></Tomador>"
       "<IntermediarioServico><RazaoSocial>A &amp; B</RazaoSocial><CpfCnpj><Cnpj>98765432000198</Cnpj></CpfCnpj></IntermediarioServico>",
       "<NumeroNfse>3</NumeroNfse><PeriodoEmissao><DataInicial>2024-01-01T00:00:00</DataInicial><DataFinal>2024-01-31T23:59:59</DataFinal></PeriodoEmissao>"
       "<Tomador><CpfCnpj><Cpf>12345678901</Cpf><Cnpj></Cnpj></CpfCnpj><InscricaoMunicipal>9</InscricaoMunicipal>"
       "<InscricaoEstadual></InscricaoEstadual></Tomador><IntermediarioServico><RazaoSocial>A &amp; B</RazaoSocial>"
       "<CpfCnpj><Cpf></Cpf><Cnpj>98765432000198</Cnpj></CpfCnpj><InscricaoMunicipal></InscricaoMunicipal></IntermediarioServico>"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    const std::string completa = fisslex::ConsultaNfseCompleta(cabeca + k.filtros + pe);
    EXPECT_EQ(completa, cabeca + k.esperado + pe);
    EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(completa), kPublicado), "");
  }
  // Another request is left as it is.
  EXPECT_EQ(fisslex::ConsultaNfseCompleta("<ConsultarNfseEnvio><NumeroNfse>1</NumeroNfse></ConsultarNfseEnvio>"),
            "<ConsultarNfseEnvio><NumeroNfse>1</NumeroNfse></ConsultarNfseEnvio>");
}

TEST_F(NFSeFissLex, TheCancellationCarriesItsSignedOrderEscapedAndLotErrorsAreTcMensagemRetorno) {
  cenario("[servico:CancelarNfseEnvio]\nmensagem=FissLex/cancelamento.xml\n");
  proxy.CancelarNota("77", "");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.acao, "FISS-LEXaction/AWS_CANCELARNFSE.Execute");
  const fb::xml::Document envio = fb::xml::Document::parse(mensagem(r.corpo, "Cancelarnfseenvio"));
  EXPECT_EQ(envio.root().localName(), "CancelarNfseEnvio");
  EXPECT_EQ(nfseprovedor::ErroPublicado(envio, kPublicado), "");
  // The signed order, escaped into the message, is its Pedido once the message's text is read.
  ASSERT_EQ(envio.root().childElements().size(), 1u);
  const std::string pedido = envio.root().childElements().front().xml(true);
  EXPECT_TRUE(fb::startsWith(pedido, "<Pedido")) << pedido;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", pedido, {"InfPedidoCancelamento"}, nullptr, "id"), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_77_"), std::string::npos) << "named by the order's number: " << c.GetUltimoLogEnvio();
  golden("requisicoes/cancelar-nfse.xml", r.corpo);

  cenario("[servico:WS_ConsultaLoteRps.Execute]\nmensagem=FissLex/lote-erro.xml\n");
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
