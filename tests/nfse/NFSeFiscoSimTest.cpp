// The "Fisco" collection against the stand-in over TLS (tests/nfse/provedores/Fisco/): its
// aliases and refusals with nothing sent; the 2.03 lot of the TX2 in the city's operation beside
// the registration, login and password; the query and the cancellation with the masked
// registration in the operation; every message valid by the published 2.03 schema; the
// cancellation codes and outcomes; the TX2 markers; the register; the edit mask.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkFiscoCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsefisco {

using namespace fb::nfse;
namespace fs = std::filesystem;

const std::string kSenha = "f1sc&<0>";
const std::string kExtras = "Login=usuario1;Senha=" + kSenha;
const char* const kNsFisco = "http://nfse.fisco.example/wsnfse/ServicosNFSE.asmx";
const char* const kNsAbrasf = "http://www.abrasf.org.br/nfse.xsd";
const std::vector<std::string> kPublicado = {"nfse-provedores/Fisco/2.03"};

// The message the operation of the request carries in "Mensagem", as a document of its own.
fb::xml::Document Mensagem(const std::string& aRequisicao) {
  const fb::xml::Document doc = fb::xml::Document::parse(aRequisicao);
  const fb::xml::Node m = fb::xml::XPath(doc).selectFirst("//*[local-name()=\"Mensagem\"]/*");
  return fb::xml::Document::parse(m ? m.xml(true) : std::string("<sem-mensagem/>"));
}

class NFSeFiscoSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"Fisco", "ABRASF22"}, "TESTEFISCO");
    c.CarregarConfiguracoesCidade();
    respostas();
  }
  void respostas(const std::string& cancelamento = "cancelada.xml", const std::string& resto = "") {
    cenario(resto + "\n[servico:EnviarLoteRpsEnvio]\nmensagem=Fisco/emitida.xml" +
            "\n[servico:ConsultarNfseServicoPrestadoEnvio]\nmensagem=Fisco/consulta.xml" +
            "\n[servico:CancelarNfseEnvio]\nmensagem=Fisco/" + cancelamento + "\n");
  }
  // A lot of two RPS, as the ABRASF 2.x generation gives it.
  static std::string lote() { return fb::readFile(nfsebase::Pasta("ABRASF22") / "respostas" / "gerar-xml-tx2.xml"); }
  std::string logResposta(const std::string& alias) {
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ArquivoLogResposta();
  }
};

TEST_F(NFSeFiscoSim, RegistersItsAliasesAndRefusesBeforeSendingAnything) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("Fisco")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = lote();
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, kExtras); },
       "Envio Assíncrono não suportado para o padrão Fisco, utilize o modo Síncrono."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, "Consulta de Lote não suportado para o padrão Fisco."},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); },
       "Consulta de NFSe por RPS não suportado para o padrão Fisco."},
      {"envio sem Extras", [&] { proxy.EnviarSincrono(xml, ""); }, fisco::kMensagemCredenciais},
      {"envio sem senha", [&] { proxy.EnviarSincrono(xml, "Login=usuario1;Senha= "); }, fisco::kMensagemCredenciais},
      {"envio sem InscricaoMunicipal",
       [&] {
         proxy.EnviarSincrono(fb::replaceAll(fb::replaceAll(xml, "<InscricaoMunicipal>12345</InscricaoMunicipal>", ""),
                                             "InscricaoMunicipal", "Inscricao"),
                              kExtras);
       },
       fisco::kMensagemCredenciais},
      {"consulta pelo proxy sem Extras", [&] { proxy.ConsultarNota("901", ""); }, "Parâmetro \"Extras\" não possui valor"},
      {"consulta sem login", [&] { executar("ConsultarNFSe", {{"NumeroNFSe", "901"}, {"Extras", "Senha=outra-senha"}}); },
       "Parâmetro Extra \"Login\" não possui valor"},
      {"cancelamento pelo proxy sem Extras", [&] { proxy.CancelarNota("901", ""); }, "Parâmetro \"Extras\" não possui valor"},
      {"cancelamento sem senha",
       [&] { executar("CancelarNFSe", {{"NumeroNFSe", "901"}, {"CodigoCancelamento", "1"}, {"Extras", "Login=u"}}); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"código 5", [&] { proxy.CancelarNota("901", kExtras + ";CodigoCancelamento=5"); }, fisco::kMensagemCodigoCancelamento},
      {"código 01", [&] { proxy.CancelarNota("901", kExtras + ";CodigoCancelamento=01"); },
       fisco::kMensagemCodigoCancelamento},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", xml}}), xml);
  EXPECT_EQ(capturar([&] { executar("AssinarXML_ViaProxy", {{"XML", ""}}); }), "Parâmetro \"XML\" não possui valor");
}

// The block goes after the lot's first registration as its text stands, whatever namespace or
// prefix the lot gives it.
TEST(NFSeFiscoInscricao, TheFirstRegistrationByItsLocalName) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<a xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><b><InscricaoMunicipal>1</InscricaoMunicipal></b>"
       "<InscricaoMunicipal>2</InscricaoMunicipal></a>",
       "<InscricaoMunicipal>1</InscricaoMunicipal>"},
      {"<n:a xmlns:n=\"urn:x\"><n:InscricaoMunicipal>7</n:InscricaoMunicipal></n:a>",
       "<n:InscricaoMunicipal>7</n:InscricaoMunicipal>"},
      {"<a><!-- <InscricaoMunicipal>9</InscricaoMunicipal> --><InscricaoMunicipal x=\"1\"/></a>",
       "<InscricaoMunicipal x=\"1\"/>"},
      {"<a><Inscricao>1</Inscricao></a>", ""},
      {"não é XML <InscricaoMunicipal>1</InscricaoMunicipal>", ""},
  };
  for (const auto& [xml, esperado] : casos) EXPECT_EQ(fisco::PrimeiraInscricaoMunicipal(xml), esperado) << xml;
}

// The lot of the TX2 on the published 2.03 schema, as it was generated, in the city's operation
// after the lot's registration, the login and the password; the ABRASF synchronous answer.
TEST_F(NFSeFiscoSim, IssuesTheLotBesideTheRegistrationLoginAndPassword) {
  const std::string gerado =
      proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / "dois-rps.tx2").string(), kExtras);
  EXPECT_EQ(nfseprovedor::ErroPublicado(fb::xml::Document::parse(gerado), kPublicado), "") << gerado;
  const std::string r = proxy.EnviarSincrono(gerado, kExtras);
  EXPECT_NE(r.find("<Numero>901</Numero>"), std::string::npos) << r;
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<GerarNfse xmlns=\"" + std::string(kNsFisco) +
                       "\"><InscricaoMunicipal>12345</InscricaoMunicipal><Login>usuario1</Login><Senha>" +
                       TqbkCustomNFSe::EscaparXml(kSenha) + "</Senha><Mensagem><EnviarLoteRpsEnvio xmlns=\"" + kNsAbrasf),
            std::string::npos)
      << corpo;
  const fb::xml::Document mensagem = Mensagem(corpo);
  EXPECT_EQ(mensagem.root().localName(), "EnviarLoteRpsEnvio");
  EXPECT_EQ(nfseprovedor::ErroPublicado(mensagem, kPublicado), "") << corpo;
  EXPECT_EQ(mensagem.toString().find("Senha"), std::string::npos) << corpo;
  golden("requisicoes/enviar_sincrono.xml", corpo);

  // A wrong password (as data): an error code gives "-1;" and the reply log.
  respostas("cancelada.xml", "[valor:errada]\nmensagem=Fisco/senha-invalida.xml\n");
  const std::string recusado = proxy.EnviarSincrono(lote(), "Login=usuario1;Senha=errada");
  EXPECT_EQ(recusado, "-1;" + logResposta("EnviarLoteRPS"));

  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(lote(), kExtras); }, o);
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return proxy.ConsultarNota("901", kExtras); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("901", kExtras); }, o);
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {TqbkCustomNFSe::EscaparXml(kSenha)});
}

// The query and the cancellation: IBGE code, masked registration, login, password, number (and
// the code); the envelope compacted; the three cancellation outcomes and the codes.
TEST_F(NFSeFiscoSim, QueriesAndCancelsWithTheMaskedRegistration) {
  const std::string nota = proxy.ConsultarNota("901", kExtras);
  EXPECT_NE(nota.find("<Table><NumeroNF>901</NumeroNF>"), std::string::npos) << nota;
  const std::string consulta = requisicoes().back().corpo;
  EXPECT_EQ(consulta.find_first_of("\t\r\n"), std::string::npos) << consulta;
  EXPECT_NE(consulta.find("<ConsultarNfse xmlns=\"" + std::string(kNsFisco) +
                          "\"><CodigoMunicipio>9991213</CodigoMunicipio><InscricaoMunicipal>123.450.000/000-00"
                          "</InscricaoMunicipal><Login>usuario1</Login>"),
            std::string::npos)
      << consulta;
  EXPECT_EQ(nfseprovedor::ErroPublicado(Mensagem(consulta), kPublicado), "") << consulta;
  golden("requisicoes/consultar_nota.xml", consulta);

  struct Linha {
    const char* retorno;
    std::string extras;
    std::string cabecalho, codigo;
  };
  const std::vector<Linha> linhas = {
      {"cancelada.xml", "", "<Cancelada>true</Cancelada>", "<CodigoCancelamento>1</CodigoCancelamento>"},
      {"cancelada.xml", ";CodigoCancelamento=0", "<Cancelada>true</Cancelada>", "<CodigoCancelamento>1</CodigoCancelamento>"},
      {"cancelamento-recusado.xml", ";CodigoCancelamento=4", "<Cancelada>false</Cancelada>",
       "<CodigoCancelamento>4</CodigoCancelamento>"},
      {"cancelamento-sem-resultado.xml", ";CodigoCancelamento=2", "<Cancelada>undefined</Cancelada>",
       "<CodigoCancelamento>2</CodigoCancelamento>"},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.retorno + l.extras);
    respostas(l.retorno);
    const std::string r = proxy.CancelarNota("901_X", kExtras + l.extras + ";Cabecalho=true");
    EXPECT_NE(r.find("<CancelarNota><Header>" + l.cabecalho), std::string::npos) << r;
    const std::string corpo = requisicoes().back().corpo;
    EXPECT_NE(corpo.find("<IdentificacaoNfse><Numero>901</Numero>"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find(l.codigo), std::string::npos) << corpo;
    EXPECT_EQ(nfseprovedor::ErroPublicado(Mensagem(corpo), kPublicado), "") << corpo;
  }
  respostas();
  proxy.CancelarNota("901", kExtras);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {TqbkCustomNFSe::EscaparXml(kSenha)});
}

TEST(NFSeFiscoMascara, LaysTheRegistrationOutWhateverItsLength) {
  struct Caso {
    const char* inscricao;
    const char* esperado;
  };
  for (const Caso& k : {Caso{"12345678901234", "123.456.789/012-34"}, Caso{"12345", "123.450.000/000-00"},
                        Caso{"", "000.000.000/000-00"}, Caso{"1234567890123456", "123.456.789/012-3456"}})
    EXPECT_EQ(fisco::InscricaoFisco(k.inscricao), k.esperado) << k.inscricao;
}

// The TX2 markers: the first description's "|" as an escaped line break, the first observation's
// as "&#xD;", the same texts elsewhere too (any letter case); the lot's delimiter after them.
// The register: one record per Table, its Rps the request log without declaration and namespaces.
TEST_F(NFSeFiscoSim, MarksTheTx2LineBreaksAndBuildsTheRegister) {
  auto* tx2 = dynamic_cast<fisco::TqbkGerarXMLPorTX2_ProxyNFSeFisco*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2, nullptr);
  tx2->Parametros().SetValue("Extras", "Delimitador=##");
  std::string xml =
      "<ListaRps><Rps><DescricaoServico>Um|Dois &amp; tres</DescricaoServico><Observacao>A|B</Observacao>"
      "<Outro>UM|DOIS &amp; TRES</Outro></Rps></ListaRps>";
  tx2->SubstituirDelimitadorLinha(&c, xml);
  EXPECT_EQ(xml,
            "<ListaRps>##<Rps><DescricaoServico>Um&lt;br /&gt;Dois &amp; tres</DescricaoServico><Observacao>A&#xD;B"
            "</Observacao><Outro>Um&lt;br /&gt;Dois &amp; tres</Outro></Rps>##</ListaRps>");

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string reg = executar(
      "GerarRegisterXml",
      {{"XML", "<NewDataSet><Table><NumeroNF>1</NumeroNF></Table><Table><NumeroNF>2</NumeroNF></Table></NewDataSet>"},
       {"RpsLogEnvio", "<?xml version=\"1.0\" encoding=\"utf-8\"?><GerarNfse xmlns=\"" + std::string(kNsFisco) +
                           "\"><Rps><Numero>7</Numero></Rps></GerarNfse>"}});
  EXPECT_EQ(fb::engine::ContarOcorrencias("<Rps><GerarNfse><Rps><Numero>7</Numero></Rps></GerarNfse></Rps>",
                                          fb::replaceAll(reg, "\n", "")),
            2)
      << reg;
  EXPECT_NE(reg.find("<NumeroNF>2</NumeroNF>"), std::string::npos) << reg;
  EXPECT_EQ(reg.find("utf-8"), std::string::npos) << reg;
}

}  // namespace nfsefisco
