// The "LONDRINA" collection against the stand-in over TLS (tests/nfse/provedores/LONDRINA/): its
// refusals, the credentials of the Extras in every request and every DescricaoRps, the
// synchronous answer told by Nota, the query reply cleaned, the cancellation codes and outcome,
// the print link past the service description, the fixed texts of transport failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkLondrinaCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

const std::string kSenha = "12&<34>";
const std::string kExtras = "CpfUsuario=11122233344;Senha=" + kSenha;
// An RPS as the city's published tcDescricaoRps takes it (every element it requires), which the
// stand-in holds the envelope to.
const std::string kCamposRps =
    "<ccm>4546565</ccm><cnpj>11222333000181</cnpj><aliquota>2.00</aliquota><servico>709</servico>"
    "<situacao>tp</situacao><valor>10.00</valor><base>10.00</base><ir>0</ir><pis>0</pis><cofins>0</cofins>"
    "<csll>0</csll><inss>0</inss><retencao_iss>N</retencao_iss><descricaoNF>Manutencao</descricaoNF>"
    "<tomador_tipo>2</tomador_tipo><tomador_cnpj>98765432000198</tomador_cnpj><tomador_email/><tomador_ie/>"
    "<tomador_im/><tomador_razao>Cliente</tomador_razao><tomador_endereco/><tomador_numero/>"
    "<tomador_complemento/><tomador_bairro/><tomador_CEP/><tomador_cod_cidade/><tomador_fone/><tomador_ramal/>"
    "<tomador_fax/>";
const std::string kRps = "<DescricaoRps>" + kCamposRps + "</DescricaoRps>";
const std::string kLote = "<Lote>" + kRps + "</Lote>";
const std::string kLoteTres = "<Lote>" + kRps + kRps + kRps + "</Lote>";

class NFSeLondrinaSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"LONDRINA"}, "TESTELONDRINA");
    c.CarregarConfiguracoesCidade();
    respostas();
  }

  void respostas(const std::string& envio = "nota.xml", const std::string& cancelamento = "cancelada.xml") {
    cenario("[servico:GerarNota]\nmensagem=LONDRINA/" + envio +
            "\n[servico:ConsultarNfseServicoPrestado]\nmensagem=LONDRINA/consulta-cdata.xml\n[servico:CancelarNota]\nmensagem=LONDRINA/" +
            cancelamento + "\n");
  }

  std::string logResposta(const std::string& alias) {
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ArquivoLogResposta();
  }
};

// Every refusal before anything is built or sent: the operations the city has not, the missing
// credentials (each operation's help text), a lot of more than the one RPS GerarNota takes, a
// cancellation code other than 2 or 4, a component validating schemas.
TEST_F(NFSeLondrinaSim, RefusesBeforeSendingAnything) {
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(kLoteTres, kExtras); }, londrina::kMensagemNaoSuportada},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, londrina::kMensagemNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); }, londrina::kMensagemNaoSuportada},
      {"envio sem usuário", [&] { proxy.EnviarSincrono(kLote, "Senha=s3gr3d0"); }, londrina::MensagemCredenciaisEnvio()},
      {"envio sem senha", [&] { proxy.EnviarSincrono(kLote, "Login=11122233344"); }, londrina::MensagemCredenciaisEnvio()},
      {"lote de três RPS", [&] { proxy.EnviarSincrono(kLoteTres, kExtras); },
       "O serviço GerarNota desta cidade recebe uma RPS por envio, e o XML tem 3 RPS (DescricaoRps). Envie cada RPS em "
       "um XML."},
      {"consulta sem senha", [&] { proxy.ConsultarNota("321", "CpfUsuario=11122233344"); }, londrina::MensagemCredenciaisConsulta()},
      {"cancelamento sem usuário", [&] { proxy.CancelarNota("321", "Senha=s3gr3d0"); },
       londrina::MensagemCredenciaisCancelamento()},
      {"código 3", [&] { proxy.CancelarNota("321", kExtras + ";CodigoCancelamento=3"); },
       londrina::MensagemCredenciaisCancelamento()},
      {"registro da NFS-e", [&] {
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         executar("GerarRegisterXml", {{"XML", "<RetornoNota/>"}});
       },
       londrina::kMensagemRegistroNfse},
      {"validação de esquema no envio", [&] { c.SetValidarEsquemaAntesEnvio(true); proxy.EnviarSincrono(kLote, kExtras); },
       londrina::kMensagemEsquema},
      {"validação de esquema na consulta", [&] { proxy.ConsultarNota("321", kExtras); }, londrina::kMensagemEsquema},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(fb::startsWith(londrina::MensagemCredenciaisEnvio(), "Parâmetros Extras para envio"));
}

TEST_F(NFSeLondrinaSim, TakesTheUserFromCpfUsuarioElseLogin) {
  struct Caso {
    const char* extras;
    const char* usuario;
  };
  for (const Caso& k : {Caso{"CpfUsuario=111;Login=222;Senha=9", "111"}, Caso{"CpfUsuario=   ;Login= 222 ;Senha=9", "222"},
                        Caso{"Login=222;Senha= 9 ", "222"}}) {
    std::string usuario, senha;
    londrina::ObterCredenciaisLondrina(k.extras, "x", usuario, senha);
    EXPECT_EQ(usuario, k.usuario) << k.extras;
    EXPECT_EQ(senha, "9") << k.extras;
  }
}

// The lot's one DescricaoRps alone in the published GerarNota, the credentials at its start as
// XML text; the answer by Nota; the password never in a log or a message.
TEST_F(NFSeLondrinaSim, SendsTheRpsWithTheCredentialsAndAnswersByNota) {
  const std::string senhaXml = TqbkCustomNFSe::EscaparXml(kSenha);
  const std::string r = proxy.EnviarSincrono(kLote, kExtras);
  EXPECT_NE(r.find("<Nota>321</Nota>"), std::string::npos) << r;
  const std::string corpo = requisicoes().back().corpo;
  EXPECT_NE(corpo.find("<ns1:GerarNota xmlns:ns1=\"http://iss.londrina.pr.gov.br/ws/v1_03\"><DescricaoRps><cpf>11122233344"
                       "</cpf><senha>" + senhaXml + "</senha>" + kCamposRps + "</DescricaoRps>"
                       "</ns1:GerarNota>"),
            std::string::npos)
      << corpo;
  EXPECT_EQ(requisicoes().back().acao, "http://iss.londrina.pr.gov.br/ws/v1_03#GerarNota");
  golden("requisicoes/enviar_lote.xml", corpo);
  EXPECT_TRUE(fb::startsWith(proxy.EnviarSincrono(kLote, kExtras + ";Cabecalho=true"),
                             "<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno></Header>"));

  // Nota "0": "-1;" and the reply log, whatever the reply's escaped texts.
  respostas("nota-zero.xml");
  const std::string recusado = proxy.EnviarSincrono(kLote, kExtras);
  EXPECT_EQ(recusado, "-1;" + logResposta("EnviarLoteRPS"));
  EXPECT_TRUE(ponteiros().empty());
  SemSegredos({kSenha, senhaXml}, {senhaXml});
}

// The query reply in CDATA comes back unescaped and without its declaration; the cancellation's
// codes and its three outcomes.
TEST_F(NFSeLondrinaSim, QueriesAndCancelsByNumber) {
  const std::string nota = proxy.ConsultarNota("321", kExtras);
  EXPECT_NE(nota.find("<RetornoNota><Nota><Numero>321</Numero><Discriminacao>Pintura e reparo</Discriminacao>"),
            std::string::npos)
      << nota;
  EXPECT_EQ(nota.find("<?xml"), std::string::npos) << nota;
  golden("requisicoes/consultar_nota.xml", requisicoes().back().corpo);

  proxy.CancelarNota("321_X", kExtras + ";Email=fiscal@empresa.example");
  EXPECT_NE(requisicoes().back().corpo.find("<cod_cancelamento>2</cod_cancelamento>"), std::string::npos);
  golden("requisicoes/cancelar_nota.xml", requisicoes().back().corpo);
  proxy.CancelarNota("321", kExtras + ";CodigoCancelamento= 4 ");
  EXPECT_NE(requisicoes().back().corpo.find("<cod_cancelamento>4</cod_cancelamento>"), std::string::npos);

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
    respostas("nota.xml", l.retorno);
    const std::string r = proxy.CancelarNota("321", kExtras + ";Cabecalho=true");
    EXPECT_NE(r.find("<CancelarNota><Header>" + l.cabecalho + "</Header><Cancelamento><CancelarNotaResponse"),
              std::string::npos)
        << r;
  }
}

// The link past a service description holding "&" or "<", from XML or CDATA; the small commands.
TEST_F(NFSeLondrinaSim, GivesThePrintLinkWhateverTheDescriptionHolds) {
  const std::string link = "https://nfse.londrina.example/nota?n=321&c=XY";
  const std::string xmlLink = "<LinkImpressao>https://nfse.londrina.example/nota?n=321&amp;c=XY</LinkImpressao>";
  for (const std::string& xml :
       {"<Nota><Discriminacao>Pintura & reparo</Discriminacao>" + xmlLink + "</Nota>",
        "<Nota><Discriminacao>Valor < 10</Discriminacao>" + xmlLink + "</Nota>",
        "<R><![CDATA[<Nota><Discriminacao>a</Discriminacao>" + xmlLink + "</Nota>]]></R>",
        "<Nota>" + xmlLink + "</Nota>"})
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", xml}}), link) << xml;

  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", kLoteTres}}), kLoteTres);
  const std::string lote =
      proxy.GerarXMLPorTX2((nfsebase::Pasta("BAURU") / "tx2" / "dois-rps.tx2").string(), "Delimitador=##");
  EXPECT_EQ(fb::engine::ContarOcorrencias("##<DescricaoRps>", lote), 2) << lote;
  EXPECT_EQ(fb::engine::ContarOcorrencias("</DescricaoRps>##", lote), 2) << lote;
}

// A SOAP fault is a reply ("-1;"); a transport failure of the send is raised with the fixed text,
// its cause kept in the exception log; the query's own failure keeps its message.
TEST_F(NFSeLondrinaSim, TransportFailuresCarryTheirFixedTexts) {
  const std::string exLog = (home / "LogErro" / "nfse_exception.log").string();
  cenario("[padrao]\nfalha=soap\n");
  const std::string falha = proxy.EnviarSincrono(kLote, kExtras);
  EXPECT_EQ(falha, "-1;" + logResposta("EnviarLoteRPS"));
  cenario("[padrao]\nhttp=500\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kLote, kExtras); }), londrina::kMensagemComunicacaoEnvio);
  EXPECT_NE(fb::readFile(exLog).find("Ocorreu um erro durante a comunicação com o servidor: "), std::string::npos);
  EXPECT_TRUE(fb::startsWith(capturar([&] { proxy.ConsultarNota("321", kExtras); }),
                             "Ocorreu um erro durante a comunicação com o servidor: "));
  auto* envio = dynamic_cast<TqbkSOAPItem*>(c.ObterComando("EnviarLoteRPS"));
  envio->SetTimeOutEnvio(300);
  cenario("[padrao]\natraso=2000\n");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(kLote, kExtras); }), londrina::kMensagemComunicacaoEnvio);
  envio->SetTimeOutEnvio(std::nullopt);
  EXPECT_TRUE(ponteiros().empty());
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {});
}

// The provider's conversion profile (on SIGISS's) reads the canned replies: an issued note, a
// refusal, the cancellation's outcomes.
TEST_F(NFSeLondrinaSim, TheCannedRepliesThroughTheProvidersProfile) {
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTELONDRINA");
  auto retorno = [](const char* nome) { return fb::readFile(nfsebase::Pasta("LONDRINA") / "retornos" / nome); };
  const auto nota = t.ConverterEnvioSincrono(retorno("nota.xml"));
  EXPECT_EQ(nota->Status(), 0) << nota->Motivo();
  const auto recusa = t.ConverterEnvioSincrono(retorno("nota-zero.xml"));
  EXPECT_EQ(recusa->Status(), 2);
  EXPECT_NE(recusa->Motivo().find("CPF do usuário <inválido>"), std::string::npos) << recusa->Motivo();
  EXPECT_EQ(t.ConverterCancelamento(retorno("cancelada.xml"))->Status(), 0);
  const auto recusado = t.ConverterCancelamento(retorno("cancelamento-recusado.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  EXPECT_NE(recusado->Motivo().find("Nota já cancelada"), std::string::npos) << recusado->Motivo();
}

}  // namespace
