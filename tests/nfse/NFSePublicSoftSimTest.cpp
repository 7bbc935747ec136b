// The "PublicSoft" collection against the stand-in over TLS (tests/nfse/provedores/PublicSoft/): its
// aliases and refusals; the token asked before every lot, query by RPS and cancellation, and a
// token service that gives none stopping the command with nothing else sent; the ABRASF messages
// inside the envelope with the token and the password, both masked everywhere; the RPS number with
// the year in front; the signed cancellation without a code and its answers; the register finding
// the RPS of a note through the lot's pointer file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkPublicSoftCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfsepublicsoft {

using namespace fb::nfse;
using Parametros = std::vector<std::pair<std::string, std::string>>;

const char* const kSenha = "s3nh@<ps>";
const char* const kToken = "tk-9f8e7d6c5b4a";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kCenarioToken = "[servico:GerarToken]\nmensagem=PublicSoft/token.xml\nresposta=corpo\n";

// The ABRASF message a request carries in its "xml" element.
std::string mensagem(const std::string& corpo) {
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"xml\"]", msg);
  return msg;
}

class NFSePublicSoftSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"PublicSoft", "ABRASF22"}, "TESTEPUBLICSOFT");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
    cenario(kCenarioToken);
  }
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The signed ABRASF 2.02 lot of one RPS generated from TX2.
  std::string lote(const std::string& tx2 = "um-rps.tx2") {
    const std::string xml = proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / tx2).string(), "");
    return proxy.Assinar(xml, extras());
  }
  // The answer of the envelope's operation ("Executar") for the next requests, after the token's.
  void responder(const std::string& arquivo, const std::string& forma = "") {
    cenario(std::string(kCenarioToken) + "[servico:Executar]\nmensagem=PublicSoft/" + arquivo + "\n" + forma);
  }
  static std::string extras(const std::string& resto = "") { return std::string("Login=usuario;Senha=") + kSenha + resto; }
};

TEST_F(NFSePublicSoftSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("PublicSoft")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = lote();
  // Two declarations of the same text are refused; the TX2 of two different RPS is not.
  const std::string duas = lote("dois-rps.tx2");
  const auto inicio = xml.find("<Rps>"), fim = xml.rfind("</Rps>") + 6;
  const std::string rps = xml.substr(inicio, fim - inicio);
  const std::string repetido = fb::replaceAll(fb::replaceAll(xml, rps, rps + rps), "<QuantidadeRps>1<", "<QuantidadeRps>2<");
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio síncrono", [&] { proxy.EnviarSincrono(xml, extras()); },
       "Envio Síncrono de NFS-e não disponível para o padrão PublicSoft."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"TX2 síncrono", [&] { proxy.GerarXMLPorTX2((nfsebase::Pasta("ABRASF22") / "tx2" / "um-rps.tx2").string(), "envioSincrono=TRUE"); },
       "Geração de Xml Síncrono não suportado para PublicSoft, utilize o modo Assíncrono."},
      {"RPS repetido", [&] { proxy.Enviar(repetido, extras()); },
       "O XML de Envio possui mais de um RPS com o mesmo número informado."},
      {"envio sem senha", [&] { proxy.Enviar(xml, "Login=usuario"); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"consulta sem login", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", "Senha=x"); },
       "Parâmetro Extra \"Login\" não possui valor"},
      {"cancelamento sem nada", [&] { proxy.CancelarNota("7_ABC", ""); }, "Parâmetro Extra \"Login\" não possui valor"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_NE(duas.find("</Rps><Rps"), std::string::npos);
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
}

TEST_F(NFSePublicSoftSim, ATokenServiceThatGivesNoTokenStopsTheCommandBeforeItsRequest) {
  const std::string xml = lote();
  const std::vector<std::pair<const char*, std::string>> falhas = {
      {"return vazio", "mensagem=PublicSoft/token-vazio.xml\nresposta=corpo\n"},
      {"sem return", "mensagem=PublicSoft/token-ausente.xml\nresposta=corpo\n"},
      {"falha SOAP", "falha=soap\n"},
      {"HTTP 500", "http=500\n"},
  };
  const std::vector<std::pair<const char*, std::function<void()>>> comandos = {
      {"lote", [&] { proxy.Enviar(xml, extras()); }},
      {"consulta", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }},
      {"cancelamento", [&] { proxy.CancelarNota("77_X", extras()); }},
  };
  for (const auto& [caso, chaves] : falhas) {
    cenario(std::string("[servico:GerarToken]\n") + chaves + "[servico:Executar]\nmensagem=PublicSoft/lote-recebido.xml\n");
    for (const auto& [comando, executar] : comandos) {
      SCOPED_TRACE(std::string(caso) + " / " + comando);
      const std::size_t antes = requisicoes().size();
      const std::string erro = capturar(executar);
      EXPECT_NE(erro.find("Não foi possível obter o token de acesso do serviço GerarToken"), std::string::npos) << erro;
      const auto recebidas = requisicoes();
      ASSERT_EQ(recebidas.size(), antes + 1);
      EXPECT_EQ(recebidas.back().raiz, "GerarToken");
      EXPECT_EQ(recebidas.back().acao, "urn:index.GerarToken#GerarToken");
    }
  }
}

TEST_F(NFSePublicSoftSim, SendsQueriesAndCancelsInsideTheEnvelopeWithTheTokenAndKeepsBothMasked) {
  const std::string xml = lote();
  responder("lote-recebido.xml");
  EXPECT_EQ(proxy.Enviar(xml, extras()), "7001");
  auto recebidas = requisicoes();
  ASSERT_EQ(recebidas.size(), 2u);
  // The token call first: homologation sends no production element.
  EXPECT_EQ(recebidas[0].corpo.find("producao"), std::string::npos);
  golden("requisicoes/gerar_token.xml", recebidas[0].corpo);
  // The lot under the municipal system's lot action, the envelope's values in order.
  EXPECT_EQ(recebidas[1].acao, "urn:index.EnviarLoteRpsSincronoEnvio#EnviarLoteRpsSincronoEnvio");
  EXPECT_NE(recebidas[1].corpo.find(std::string("<token xsi:type=\"xsd:string\">") + kToken + "</token>"),
            std::string::npos);
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(mensagem(recebidas[1].corpo)),
                                      "nfse/ABRASF/2.02/nfse v202.xsd"),
            "");
  golden("requisicoes/enviar_lote.xml", recebidas[1].corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  // The query by RPS: the year of the clock in front of the number.
  responder("consulta-rps.xml");
  const std::string consulta = proxy.ConsultarNFSePorRPS("15", "A1", "1", extras());
  EXPECT_NE(consulta.find("<Numero>501</Numero>"), std::string::npos) << consulta;
  const std::string pedidoConsulta = mensagem(requisicoes().back().corpo);
  EXPECT_NE(pedidoConsulta.find("<Numero>202500000000015</Numero>"), std::string::npos) << pedidoConsulta;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(pedidoConsulta), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);

  // The cancellation: signed on "C1", no code, the municipality of the Extras.
  struct Cancelamento {
    const char* arquivo;
    const char* forma;
    std::string cancelada, obs;
  };
  const std::vector<Cancelamento> cancelamentos = {
      {"cancelamento.xml", "", "true", ""},
      {"cancelamento-erro.xml", "", "false", "Nota já cancelada."},
      {"cancelamento-tipo.xml", "resposta=corpo\n", "false", publicsoft::kObsNotaNaoEncontrada},
  };
  for (const auto& k : cancelamentos) {
    SCOPED_TRACE(k.arquivo);
    responder(k.arquivo, k.forma);
    const std::string r = proxy.CancelarNota("77_X", extras(";CodigoMunicipio=4300001;Cabecalho=true"));
    EXPECT_NE(r.find("<Cancelada>" + k.cancelada + "</Cancelada><Obs>" + k.obs + "</Obs>"), std::string::npos) << r;
  }
  const std::string pedido = mensagem(requisicoes().back().corpo);
  EXPECT_NE(pedido.find("<CodigoMunicipio>4300001</CodigoMunicipio>"), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find("CodigoCancelamento"), std::string::npos) << pedido;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(pedido), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "cancelamento.xml", pedido, {"InfPedidoCancelamento"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});

  // The conversion takes the type error for a refusal too, with its text as the reason (a
  // "return" that holds no message).
  std::filesystem::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini",
                             std::filesystem::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEPUBLICSOFT");
  const auto tipo = t.ConverterCancelamento(fb::readFile(nfsebase::Pasta("PublicSoft") / "retornos" / "cancelamento-tipo.xml"));
  EXPECT_EQ(tipo->Status(), 2) << tipo->Motivo();
  EXPECT_NE(tipo->Motivo().find("NotaFiscal or null"), std::string::npos) << tipo->Motivo();
  const auto feito = t.ConverterCancelamento(fb::readFile(nfsebase::Pasta("PublicSoft") / "retornos" / "cancelamento.xml"));
  EXPECT_EQ(feito->Status(), 0) << feito->Motivo();

  SemSegredos({kSenha, fb::engine::EscaparXml(kSenha), kToken}, {fb::engine::EscaparXml(kSenha), kToken});
}

TEST_F(NFSePublicSoftSim, ProductionSendsItsElementInTheTokenCallAndTheEnvelope) {
  c.SetAmbiente(akProducao);
  c.CarregarConfiguracoesCidade();
  responder("consulta-rps.xml");
  capturar([&] { proxy.ConsultarNFSePorRPS("15", "A1", "1", extras(";Ano=2018")); });
  const auto recebidas = requisicoes();
  ASSERT_EQ(recebidas.size(), 2u);
  for (const auto& r : recebidas)
    EXPECT_NE(r.corpo.find("<producao xsi:type=\"xsd:boolean\">true</producao>"), std::string::npos) << r.corpo;
  EXPECT_NE(mensagem(recebidas[1].corpo).find("<Numero>201800000000015</Numero>"), std::string::npos);
}

TEST_F(NFSePublicSoftSim, TheUsualFailuresOfTheLotTheQueryAndTheCancellation) {
  const std::string xml = lote();
  nfseprovedor::OpcoesCenarios o;
  // The envelope's operation; the token service answers as usual.
  o.secao = "servico:Executar";
  // A lot answered without a protocol is "-1;" and the reply log.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; };
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.Enviar(xml, extras()); }, o);
  o.substituidos.clear();
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("77_X", extras()); }, o);
}

TEST_F(NFSePublicSoftSim, EdgeCasesOfTheRpsNumber) {
  using publicsoft::NumeroRpsComAno;
  for (const auto& [numero, ano, esperado] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"15", "2025", "202500000000015"},
           {"15", "2018", "201800000000015"},
           {"12345678901", "2025", "202512345678901"},
           {"202412345678901", "2024", "202412345678901"},
       }) {
    EXPECT_EQ(NumeroRpsComAno(numero, ano), esperado) << numero << " " << ano;
  }
  // Refused with the RPS number message: 12 to 14 characters, 15 of another year, anything but
  // digits (a decimal number would become another RPS), nothing.
  for (const std::string numero : {"123456789012", "12345678901234", "202412345678901", "1.5", "-1", " 15", ""}) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(capturar([&] { NumeroRpsComAno(numero, "2025"); }), publicsoft::MensagemNumeroRps());
  }
  // Through the query: the same message, as EqbkNFSeException, after the token and before the
  // request; a 15-digit number of the clock's year goes unchanged without "Ano".
  EXPECT_EQ(capturar([&] {
              executar("ConsultarNFSePorRPS", {{"NumeroRPS", "1.5"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}, {"Extras", extras()}});
            }),
            publicsoft::MensagemNumeroRps());
  EXPECT_EQ(capturar([&] { proxy.ConsultarNFSePorRPS("202412345678901", "A1", "1", extras()); }),
            publicsoft::MensagemNumeroRps());
  for (const auto& r : requisicoes()) EXPECT_EQ(r.raiz, "GerarToken");
  responder("consulta-rps.xml");
  proxy.ConsultarNFSePorRPS("202512345678901", "A1", "1", extras());
  EXPECT_NE(mensagem(requisicoes().back().corpo).find("<Numero>202512345678901</Numero>"), std::string::npos);
}

TEST_F(NFSePublicSoftSim, TheRegisterFindsTheRpsOfANoteThroughTheLotsPointer) {
  responder("lote-recebido.xml");
  ASSERT_EQ(proxy.Enviar(lote(), extras()), "7001");
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string consulta = fb::readFile(nfsebase::Pasta("PublicSoft") / "retornos" / "consulta-rps.xml");
  const std::string registro = executar("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}});
  EXPECT_NE(registro.find("<Numero>501</Numero>"), std::string::npos) << registro;
  EXPECT_NE(registro.find("SERVICO DE TESTE"), std::string::npos) << registro;
}

}  // namespace nfsepublicsoft
