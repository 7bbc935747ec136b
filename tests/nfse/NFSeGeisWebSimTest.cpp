// The "GeisWeb" collection against the stand-in over TLS (tests/nfse/provedores/GeisWeb/, the
// stand-in checking the published schemas): its aliases and refusals with nothing sent; the lot
// from TX2 sent escaped in its operation with the user and password beside it, numbered by its
// RPS; the answer and the pointer file only for a lot the city processed; the query reply's
// description kept escaped; the cancellation's outcomes; the register through the pointer file and
// through the given log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/providers/qbkGeisWebCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsegeisweb {

using namespace fb::nfse;
namespace fs = std::filesystem;

const std::string kSenha = "g3is&<w3b>";
const std::string kLogin = "11222333000181";
const std::string kExtras = "Login=" + kLogin + ";Senha=" + kSenha;
const std::string kTx2 = nfsebase::Fixture("GeisWeb", "tx2/um-rps.tx2");

// The message a request carries escaped in its operation's part.
std::string Mensagem(const std::string& aRequisicao, const std::string& aRaiz) {
  return TqbkSOAPItem::ConteudoMensagem(aRequisicao, "/*[local-name()=\"" + aRaiz + "\"]");
}

class NFSeGeisWebSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"GeisWeb"}, "TESTEGEISWEB");
    c.CarregarConfiguracoesCidade();
    respostas();
  }
  void respostas(const std::string& envio = "lote-processado.xml", const std::string& cancelamento = "cancelada.xml") {
    cenario("[servico:EnviaLoteRps]\nmensagem=GeisWeb/" + envio + "\n[servico:ConsultaNfse]\nmensagem=GeisWeb/consulta.xml" +
            "\n[servico:CancelaNfse]\nmensagem=GeisWeb/" + cancelamento + "\n");
  }
  std::string logResposta(const std::string& alias) {
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ArquivoLogResposta();
  }
  std::string lote() { return proxy.GerarXMLPorTX2(kTx2, ""); }
};

TEST_F(NFSeGeisWebSim, RegistersItsAliasesAndRefusesWithNothingSent) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("GeisWeb")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const fs::path arquivo = home / "dois-rps.tx2";
  fb::writeFileAtomic(arquivo, fb::replaceAll(fb::replaceAll(kTx2, "formato=tx2\n", ""), "SALVARRPS\n",
                                        "SALVARRPS\nincluirRps\nNumeroRps=8\nSALVARRPS\n"));
  const std::string textoDois = fb::replaceAll(kTx2, "SALVARRPS\n", "SALVARRPS\nIncluirRPS\nNumeroRps=8\nSALVARRPS\n");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(lote(), kExtras); }, geisweb::kMensagemNaoSuportada},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, geisweb::kMensagemNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); }, geisweb::kMensagemNaoSuportada},
      {"TX2 de dois RPS em arquivo", [&] { proxy.GerarXMLPorTX2(arquivo.string(), ""); }, geisweb::kMensagemLote},
      {"TX2 de dois RPS em texto", [&] { proxy.GerarXMLPorTX2(textoDois, ""); }, geisweb::kMensagemLote},
      {"cancelamento sem número", [&] { executar("CancelarNFSe", {{"NumeroNFSe", ""}, {"Extras", kExtras}}); },
       "Parâmetro \"NumeroNFSe\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\n");
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", "<a/>"}}), "<a/>");
  EXPECT_EQ(executar("ExtractEscapedContent", {{"XML", "&lt;a/&gt;"}}), "&lt;a/&gt;");
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<r>a ]]&gt; b</r>"}}), "<r>a ]]&gt; b</r>");
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<r><![CDATA[<a>x</a>]]></r>"}}), "<r><a>x</a></r>");
}

// The lot: escaped in the operation, the user and password beside it, the lot numbered by its RPS,
// the description's "\n" kept. A processed lot answers the whole cleaned reply and points the RPS
// (by the lot's CnpjCpf and its number) at its request log; a reply without the success sentence
// answers "-1;" even with a protocol, and points nothing.
TEST_F(NFSeGeisWebSim, SendsTheLotInItsOperationAndPointsOnlyAProcessedOne) {
  const std::string gerado = lote();
  EXPECT_NE(gerado.find("<NumeroLote>3</NumeroLote>"), std::string::npos) << gerado;
  const std::string r = proxy.Enviar(gerado, kExtras);
  EXPECT_EQ(r, "<MsgEnviaLote><Protocolo>5501</Protocolo><Status>O lote 7 foi processado com sucesso</Status></MsgEnviaLote>");
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<gw:EnviaLoteRps xmlns:gw=\"urn:https://www.geisweb.net.br/producao/itatinga/webservice/"
                       "GeisWebServiceImpl.php\""),
            std::string::npos)
      << corpo;
  // The operation holds its one part, the lot: the service has no place for the login or password.
  EXPECT_NE(corpo.find("</EnviaLoteRps></gw:EnviaLoteRps>"), std::string::npos) << corpo;
  EXPECT_EQ(corpo.find("Usuario>"), std::string::npos) << corpo;
  EXPECT_EQ(corpo.find("Senha>"), std::string::npos) << corpo;
  EXPECT_EQ(requisicoes().back().acao,
            "urn:https://www.geisweb.net.br/producao/itatinga/webservice/GeisWebServiceImpl.php#EnviaLoteRps");
  const std::string mensagem = Mensagem(corpo, "EnviaLoteRps");
  EXPECT_NE(mensagem.find("<EnviaLoteRps xmlns=\"http://www.geisweb.com.br/xsd/envio_lote_rps.xsd\"><CnpjCpf>" + kLogin +
                          "</CnpjCpf><NumeroLote>7</NumeroLote>"),
            std::string::npos)
      << mensagem;
  EXPECT_NE(mensagem.find("<Discriminacao>Pintura\\nISS 2%</Discriminacao>"), std::string::npos) << mensagem;
  golden("requisicoes/enviar_lote.xml", corpo);
  EXPECT_EQ(ponteiros(), std::vector<std::string>{kLogin + "_7.txt"});
  const std::string logEnvio = c.GetUltimoLogEnvio();
  EXPECT_EQ(fb::trim(fb::readFile(home / "Ponteiros" / (kLogin + "_7.txt"))), logEnvio);

  // The register finds the RPS through that pointer file, by the note's padded CNPJ and number.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string consulta = proxy.ConsultarNota("7", kExtras);
  std::string reg = fb::replaceAll(executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}}), "\n", "");
  EXPECT_NE(reg.find("<Rps><EnviaLoteRps><CnpjCpf>" + kLogin), std::string::npos) << reg;
  EXPECT_NE(reg.find("<NumeroRps>7</NumeroRps>"), std::string::npos) << reg;
  // The given log is searched instead; a number it lacks leaves the Rps empty.
  const std::string log = fb::readFile(logEnvio);
  reg = fb::replaceAll(executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", log}}), "\n", "");
  EXPECT_NE(reg.find("<NumeroRps>7</NumeroRps>"), std::string::npos) << reg;
  reg = fb::replaceAll(executar("GerarRegisterXml", {{"XML", fb::replaceAll(consulta, "<NumeroNfse>7<", "<NumeroNfse>9<")},
                                                     {"RpsLogEnvio", log}}),
                       "\n", "");
  EXPECT_NE(reg.find("<Rps></Rps>"), std::string::npos) << reg;

  // A CNPJ that begins with zero, the lot's sender, comes back in the note without the zero: the
  // register pads it to 14 digits to find the pointer file and the RPS.
  const std::string comZero = "01222333000181";
  proxy.Enviar(proxy.GerarXMLPorTX2(fb::replaceAll(kTx2, "CpfCnpjRemetente=" + kLogin, "CpfCnpjRemetente=" + comZero), ""),
               kExtras);
  ASSERT_TRUE(fs::exists(home / "Ponteiros" / (comZero + "_7.txt")));
  reg = fb::replaceAll(
      executar("GerarRegisterXml",
               {{"XML", fb::replaceAll(consulta, "<CnpjPrestador>" + kLogin, "<CnpjPrestador>1222333000181")},
                {"RpsLogEnvio", ""}}),
      "\n", "");
  EXPECT_NE(reg.find("<Rps><EnviaLoteRps><CnpjCpf>" + comZero), std::string::npos) << reg;
  fs::remove(home / "Ponteiros" / (comZero + "_7.txt"));

  fs::remove(home / "Ponteiros" / (kLogin + "_7.txt"));
  respostas("lote-recusado.xml");
  const std::string recusado = proxy.Enviar(gerado, kExtras);
  EXPECT_EQ(recusado, "-1;" + logResposta("EnviarLoteRPS"));
  EXPECT_TRUE(ponteiros().empty());

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& res) {
    EXPECT_EQ(res, "-1;" + logResposta("EnviarLoteRPS"));
  };
  CenariosPadrao([&] { return proxy.Enviar(gerado, kExtras); }, o);
  o.substituidos.clear();
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return proxy.ConsultarNota("7", kExtras); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("7", kExtras); }, o);
  // The password goes to no request, and is written nowhere.
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {});
}

// The edge cases of the lot builder: the lot number only where both numbers are present, an
// OutrosImp without a line break, a description holding the same text.
TEST(NFSeGeisWebOutrosImp, OnlyTheOtherTaxesLoseTheirLineBreaks) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  for (const Caso& k : {Caso{"<Descricao>a\\nb</Descricao><OutrosImp>a\\nb</OutrosImp>",
                             "<Descricao>a\\nb</Descricao><OutrosImp>a|b</OutrosImp>"},
                        Caso{"<OutrosImp>x\\n\\ny</OutrosImp><OutrosImp>z\\n</OutrosImp>",
                             "<OutrosImp>x||y</OutrosImp><OutrosImp>z|</OutrosImp>"},
                        Caso{"<OutrosImp/><Descricao>a\\nb</Descricao>", "<OutrosImp/><Descricao>a\\nb</Descricao>"},
                        Caso{"<OutrosImp>sem fim\\n", "<OutrosImp>sem fim\\n"}})
    EXPECT_EQ(geisweb::TrocarQuebrasOutrosImp(k.entrada), k.saida) << k.entrada;
}

// The query by number with the description's markup kept escaped and the other ampersands escaped
// once; the cancellation by the key's first part and its three outcomes.
TEST_F(NFSeGeisWebSim, QueriesAndCancelsByNumber) {
  const std::string nota = proxy.ConsultarNota("7", kExtras);
  EXPECT_NE(nota.find("<Descricao>Pintura &lt;b&gt;externa&lt;/b&gt;</Descricao>"), std::string::npos) << nota;
  EXPECT_NE(nota.find("<Tomador>Silva &amp;amp; Filhos</Tomador>"), std::string::npos) << nota;
  EXPECT_NO_THROW(fb::xml::Document::parse(fb::readFile(logResposta("ConsultarNFSe"))));
  const std::string consulta = Mensagem(requisicoes().back().corpo, "ConsultaNfse");
  EXPECT_NE(consulta.find("<ConsultaNfse><CnpjCpf>" + kLogin + "</CnpjCpf><Consulta><CnpjCpfPrestador>" + kLogin +
                          "</CnpjCpfPrestador>"),
            std::string::npos)
      << consulta;
  EXPECT_NE(consulta.find("<NumeroNfse>7</NumeroNfse><DtInicial></DtInicial>"), std::string::npos) << consulta;
  golden("requisicoes/consultar_nota.xml", requisicoes().back().corpo);

  struct Linha {
    const char* retorno;
    std::string cabecalho;
  };
  const std::vector<Linha> linhas = {
      {"cancelada.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
      {"cancelamento-recusado.xml", "<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"},
      {"cancelamento-pendente.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.retorno);
    respostas("lote-processado.xml", l.retorno);
    const std::string r = proxy.CancelarNota("7_ABC", kExtras + ";Cabecalho=true");
    EXPECT_NE(r.find("<CancelarNota><Header>" + l.cabecalho + "</Header>"), std::string::npos) << r;
    EXPECT_NE(Mensagem(requisicoes().back().corpo, "CancelaNfse").find("<NumeroNfse>7</NumeroNfse>"), std::string::npos);
  }
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  // The provider's conversion profile reads the canned cancellation replies.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEGEISWEB");
  respostas();
  EXPECT_EQ(t.ConverterCancelamento(proxy.CancelarNota("7", kExtras))->Status(), 0);
  respostas("lote-processado.xml", "cancelamento-recusado.xml");
  const auto recusado = t.ConverterCancelamento(proxy.CancelarNota("7", kExtras));
  EXPECT_NE(recusado->Status(), 0);
  EXPECT_NE(recusado->Motivo().find("Nota já cancelada"), std::string::npos) << recusado->Motivo();
}

}  // namespace nfsegeisweb
