// The "GOIANIA" collection against the stand-in over TLS (tests/nfse/provedores/GOIANIA/): its
// aliases, the refusals of homologation and of the operations the service has not; one RPS
// generated, signed on its Rps and issued synchronously and through the lot road; the query by
// RPS; the print link, the refused register and the PDF of the print page; the failures every
// service shows; the edge cases of the builders, the signer and the delimiting.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkGoianiaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: this file is compiled together with the other one-RPS providers' tests.
namespace nfsegoiania {

using namespace fb::nfse;
namespace fs = std::filesystem;

using Parametros = std::vector<std::pair<std::string, std::string>>;

const char* const kNaoSuportada =
    "Operação não suportada para esse município. Operações disponíveis: Geração síncrona de NFS-e e Consulta "
    "síncrona de NFS-e por RPS";

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("GOIANIA")); }

// The message of that root in a request: in the body itself, or in the CDATA text of the
// operation's ArquivoXML, as the city's service description carries it.
std::string mensagemDoCorpo(const std::string& corpo, const std::string& raiz) {
  const std::string xpath = "//*[local-name()=\"" + raiz + "\"]";
  const auto doc = fb::xml::Document::parse(corpo);
  if (const fb::xml::Node no = fb::xml::XPath(doc).selectFirst(xpath)) return no.xml();
  const fb::xml::Node arquivo = fb::xml::XPath(doc).selectFirst("//*[local-name()=\"ArquivoXML\"]");
  if (!arquivo) return {};
  const auto mensagem = fb::xml::Document::parse(arquivo.text());
  const fb::xml::Node no = fb::xml::XPath(mensagem).selectFirst(xpath);
  return no ? no.xml() : std::string();
}

// The schema Goiania published (its own namespace, dates and times where the national model has
// dates, the RPS signature beside its declaration).
std::string erroEsquemaPublicado(const std::string& xml) {
  return nfseprovedor::ErroEsquema(fb::xml::Document::parse(xml), "nfse-provedores/GOIANIA/2.00/nfse_gyn_v02.xsd");
}

class NFSeGoianiaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"GOIANIA", "ABRASF22"}, "TESTEGOIANIA");
    c.SetAmbiente(akProducao);
    c.SetMappingFileName("MappingEnvioSincrono.txt");
    paginaEm(sim->baseUrl() + "/nfse-links/pagina/goiania");
  }

  // The city's print host (the stand-in's page route) written into the city file.
  void paginaEm(const std::string& host) {
    nfsetest::gravar(home / "nfseLocais.ini",
                     fb::replaceAll(cidades.locais, "[TESTEGOIANIA]\n", "[TESTEGOIANIA]\nUrlPaginaImpressao=" + host + "\n"));
    c.CarregarConfiguracoesCidade();
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  // The city's TX2 of one RPS: the Id on the inner Rps, the one the signature references, none on
  // the declaration; the emission and the competence as date and time.
  static std::string tx2() { return (nfsebase::Pasta("GOIANIA") / "tx2" / "um-rps.tx2").string(); }
  std::string gerar() { return proxy.GerarXMLPorTX2(tx2(), ""); }
  std::string envioSincronoDoLote() { return c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"); }

  const Parametros porRps = {{"NumeroRPS", "3"}, {"SerieRPS", "A1"}, {"TipoRPS", "1"}};
};

TEST_F(NFSeGoianiaSim, RegistersItsAliasesAndRefusesHomologationAndWhatTheServiceHasNot) {
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  EXPECT_EQ(capturar([&] { c.ObterComando("CancelarNFSe"); }), "Comando \"CancelarNFSe\" não foi encontrado");

  const std::string xml = proxy.Assinar(gerar(), "");
  c.SetAmbiente(akHomologacao);
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio", [&] { proxy.Enviar(xml, ""); }, goiania::MensagemHomologacao()},
      {"envio síncrono", [&] { proxy.EnviarSincrono(xml, ""); }, goiania::MensagemHomologacao()},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", ""); }, goiania::MensagemHomologacao()},
      {"consulta de lote", [&] { proxy.ConsultarLote("123", ""); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("123", ""); }, kNaoSuportada},
      {"cancelamento", [&] { proxy.CancelarNota("123", ""); }, kNaoSuportada},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  const std::string homologacao = goiania::MensagemHomologacao();
  EXPECT_EQ(std::count(homologacao.begin(), homologacao.end(), '\r'), 6);
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_NE(envioSincronoDoLote(), "true");
}

TEST_F(NFSeGoianiaSim, IssuesOneRpsSignedOnItsRpsSynchronouslyAndThroughTheLotRoadAndQueriesIt) {
  const std::string gerado = gerar();
  const std::string assinado = proxy.Assinar(gerado, "");
  // The schema requires the RPS signature, in the outer Rps after the declaration.
  EXPECT_EQ(erroEsquemaPublicado(assinado), "");
  EXPECT_NE(assinado.find("</InfDeclaracaoPrestacaoServico><Signature"), std::string::npos) << assinado;
  std::size_t quantas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "assinado.xml", assinado, {"Rps"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  EXPECT_NE(assinado.find("<Reference URI=\"#inf1\">"), std::string::npos) << assinado;

  cenario("[padrao]\nmensagem=GOIANIA/l000.xml\n");
  const std::string emitida = proxy.EnviarSincrono(assinado, "");
  EXPECT_NE(emitida.find("<ListaNfse>"), std::string::npos) << emitida;
  ASSERT_EQ(requisicoes().size(), 1u);
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo);
  EXPECT_EQ(mensagemDoCorpo(requisicoes().back().corpo, "GerarNfseEnvio"), mensagemDoCorpo(assinado, "GerarNfseEnvio"));
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_A1_1.txt"});
  EXPECT_NE(c.GetUltimoLogEnvio().find("_3_enviar_lote_rps_"), std::string::npos) << c.GetUltimoLogEnvio();
  EXPECT_EQ(envioSincronoDoLote(), "false");

  // The lot road wraps the message in "GerarNfse.xml" and answers the whole reply of GerarNfse, as
  // it came.
  const std::string pelaFila = proxy.Enviar(assinado, "");
  EXPECT_EQ(pelaFila, mensagemDoCorpo(requisicoes().back().resposta, "GerarNfseResposta"));
  EXPECT_NE(pelaFila.find("<Numero>2024001</Numero>"), std::string::npos) << pelaFila;
  EXPECT_EQ(mensagemDoCorpo(requisicoes().back().corpo, "GerarNfse"), mensagemDoCorpo(requisicoes().front().corpo, "GerarNfse"));

  // An error code other than "L000": "-1;" and the reply log, on both roads.
  cenario("[padrao]\nmensagem=GOIANIA/erro.xml\n");
  std::string recusada = proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  recusada = proxy.Enviar(assinado, "");
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  EXPECT_EQ(envioSincronoDoLote(), "false");

  // The stand-in's own answer, with no error code at all, is a success too; then the RPS is found.
  cenario("");
  EXPECT_NE(proxy.EnviarSincrono(assinado, "").find("<ListaNfse>"), std::string::npos) << requisicoes().back().resposta;
  const std::string porRpsResposta = proxy.ConsultarNFSePorRPS("3", "A1", "1", "");
  EXPECT_NE(porRpsResposta.find("CompNfse"), std::string::npos) << porRpsResposta;
  const std::string consulta = mensagemDoCorpo(requisicoes().back().corpo, "ConsultarNfseRpsEnvio");
  EXPECT_EQ(erroEsquemaPublicado(consulta), "");
  golden("requisicoes/consultar_nfse_rps.xml", requisicoes().back().corpo);
}

TEST_F(NFSeGoianiaSim, PrintsOnlyThroughTheMunicipalPageAndTurnsItIntoAPdf) {
  const std::string nota = fb::readFile(nfsebase::Pasta("GOIANIA") / "retornos" / "l000.xml");
  const std::string host = sim->baseUrl() + "/nfse-links/pagina/goiania";
  const std::string link = host + "/sistemas/snfse/asp/snfse00200w0.asp?inscricao=123%2f45&nota=2024001&verificador=AB+C%26D%3d1";
  EXPECT_EQ(executar("GerarLinkImpressaoNfse", {{"XML", nota}}), link);
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<![CDATA[" + nota + "]]>"}}), link);

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", nota}, {"RpsLogEnvio", "<Rps/>"}}); }),
            "A impressão de NFS-e para esse município, só é permitida através deste link: \r" + link +
                "\r- Para gerar o Link utilize o comando: GerarLinkImpressaoNfse");

  // Without the print service: refused, nothing fetched.
  const fs::path pdf = home / "nota.pdf";
  EXPECT_EQ(capturar([&] { executar("ObterPdfExporta", {{"XML", nota}, {"CaminhoCompletoArquivo", pdf.string()}}); }),
            "O serviço de impressão de PDF não está configurado (EnderecoServicoImpressao): o PDF não foi gerado");
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_FALSE(fs::exists(pdf));

  c.SetEnderecoServicoImpressao(sim->baseUrl() + "/nfse-impressao");
  EXPECT_EQ(executar("ObterPdfExporta", {{"XML", nota}, {"CaminhoCompletoArquivo", pdf.string()}}), pdf.string());
  EXPECT_EQ(fb::readFile(pdf).rfind("%PDF", 0), 0u);
  const auto recebidas = requisicoes();
  ASSERT_EQ(recebidas.size(), 2u);
  EXPECT_EQ(recebidas[0].metodo, "GET");
  EXPECT_EQ(recebidas[0].caminho + "?" + recebidas[0].consulta, link.substr(sim->baseUrl().size()));
  const std::string corpo = recebidas[1].corpo;
  EXPECT_EQ(corpo.rfind("html=", 0), 0u) << corpo;
  EXPECT_TRUE(fb::endsWith(corpo, "&zoom=1.44&encoding=UTF-8&margin_top=5&margin_left=5")) << corpo;
  const std::string pagina = authsim::decodificarUrl(corpo.substr(5, corpo.find('&') - 5));
  for (const char* imagem : {goiania::kImagemBrasao, goiania::kImagemEmail})
    EXPECT_NE(pagina.find("src=\"" + host + imagem + "\""), std::string::npos) << pagina;
  EXPECT_NE(pagina.find("id=\"link-pdf\""), std::string::npos) << pagina;

  // A page the site does not have: refused, no file left.
  fs::remove(pdf);
  paginaEm(sim->baseUrl() + "/nfse-links");
  EXPECT_EQ(capturar([&] { executar("ObterPdfExporta", {{"XML", nota}, {"CaminhoCompletoArquivo", pdf.string()}}); }),
            "A página de impressão da NFS-e respondeu com o status 404");
  EXPECT_FALSE(fs::exists(pdf));

  // The link's own refusals.
  struct Linha {
    const char* caso;
    std::string xml, mensagem;
  };
  const std::vector<Linha> linhas = {
      {"sem CompNfse", "<ListaNfse/>", "Não foi possível encontrar NFS-e no XML"},
      {"sem inscrição", fb::replaceAll(nota, "<InscricaoMunicipal>123/45</InscricaoMunicipal>", ""),
       "Erro ao obter a Inscrição Municipal do Prestador"},
      {"sem número", fb::replaceAll(nota, "<Numero>2024001</Numero>", ""), "Erro ao obter o Número da Nota"},
      {"sem código", fb::replaceAll(nota, "<CodigoVerificacao>AB C&amp;D=1</CodigoVerificacao>", ""),
       "Erro ao obter o Código de Verificacão"},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    EXPECT_EQ(capturar([&] { executar("GerarLinkImpressaoNfse", {{"XML", l.xml}}); }), l.mensagem);
  }
}

TEST_F(NFSeGoianiaSim, TheUsualFailuresOfEachSendingCommand) {
  const std::string assinado = proxy.Assinar(gerar(), "");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(assinado, ""); }, o);
  EXPECT_EQ(envioSincronoDoLote(), "false");
  // The lot road answers "-1;" and the reply log to whatever holds no ListaNfse.
  const auto semLista = [&](const std::string& r) { EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta()); };
  o.substituidos = {{nfseprovedor::Cenario::FalhaSoap, semLista}, {nfseprovedor::Cenario::NaoXml, semLista}};
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); }, o);
  o.substituidos.clear();
  o.alias = "ConsultarNFSePorRPS";
  CenariosPadrao([&] { return executar("ConsultarNFSePorRPS", porRps); }, o);
}

TEST_F(NFSeGoianiaSim, EdgeCasesOfTheBuildersTheSignerAndTheDelimiting) {
  auto consulta = [&](const std::string& documento) {
    c.SetCNPJ(documento);
    capturar([&] { executar("ConsultarNFSePorRPS", porRps); });
    c.SetCNPJ(testpki::kCnpjEmpresa);
    return mensagemDoCorpo(requisicoes().back().corpo, "ConsultarNfseRpsEnvio");
  };
  struct Documento {
    const char* documento;
    std::string esperado;
  };
  for (const Documento& d : {Documento{"11222333000181", "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"},
                             Documento{"12345678909", "<Prestador><CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>"},
                             Documento{"1234567890123", "<Prestador><CpfCnpj><Cpf>1234567890123</Cpf></CpfCnpj>"}}) {
    SCOPED_TRACE(d.documento);
    const std::string m = consulta(d.documento);
    EXPECT_NE(m.find(d.esperado + "<InscricaoMunicipal>"), std::string::npos) << m;
  }

  // The signer: a signed RPS comes back as it is; an RPS without the Id, or a text that is no XML,
  // is refused.
  const std::string gerado = gerar();
  const std::string assinado = proxy.Assinar(gerado, "");
  EXPECT_EQ(proxy.Assinar(assinado, ""), assinado);
  EXPECT_EQ(capturar([&] { proxy.Assinar(fb::replaceAll(gerado, " Id=\"inf1\"", ""), ""); }),
            "Id do RPS (parâmetro IdRps) não foi localizado");
  EXPECT_EQ(capturar([&] { proxy.Assinar("<GerarNfseEnvio>", ""); }), "XML inválido");

  // "EnvioSincrono" is "false" after a good and a failed synchronous send, so the lot road wraps
  // its message again.
  cenario("[padrao]\nmensagem=GOIANIA/l000.xml\n");
  proxy.EnviarSincrono(assinado, "");
  EXPECT_EQ(envioSincronoDoLote(), "false");
  cenario("[padrao]\nhttp=500\n");
  EXPECT_FALSE(capturar([&] { proxy.EnviarSincrono(assinado, ""); }).empty());
  EXPECT_EQ(envioSincronoDoLote(), "false");
  cenario("[padrao]\nmensagem=GOIANIA/l000.xml\n");
  proxy.Enviar(assinado, "");
  EXPECT_NE(requisicoes().back().corpo.find("<GerarNfse xmlns=\"http://nfse.goiania.go.gov.br/ws/\"><ArquivoXML><![CDATA[<GerarNfseEnvio"),
            std::string::npos)
      << requisicoes().back().corpo;
  cenario("");

  // The delimiter goes around the first RPS only.
  auto* tx2 = dynamic_cast<goiania::TqbkGerarXMLPorTX2_ProxyNFSeGoiania*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2, nullptr);
  const std::string dois = "<L><Rps><InfDeclaracaoPrestacaoServico>1</InfDeclaracaoPrestacaoServico></Rps>"
                           "<Rps><InfDeclaracaoPrestacaoServico>2</InfDeclaracaoPrestacaoServico></Rps></L>";
  tx2->Parametros().SetValue("Extras", "Delimitador=##");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps(dois),
            "<L>##<Rps><InfDeclaracaoPrestacaoServico>1</InfDeclaracaoPrestacaoServico></Rps>##"
            "<Rps><InfDeclaracaoPrestacaoServico>2</InfDeclaracaoPrestacaoServico></Rps></L>");
  tx2->Parametros().SetValue("Extras", "");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps(dois), dois);
  EXPECT_NE(proxy.GerarXMLPorTX2(this->tx2(), "Delimitador=##").find("##<Rps><InfDeclaracaoPrestacaoServico"),
            std::string::npos);
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\\s\\n");
}

}  // namespace nfsegoiania
