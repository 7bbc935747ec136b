// The "SIGISS" and "BAURU" collections against the stand-in over TLS (tests/nfse/provedores/SIGISS/
// and BAURU/): their aliases and refusals, the requests of their own layout with the password,
// the synchronous answers told by Resultado, the reply treatment, the query, the cancellation and
// the print link; Bauru's one-RPS lots, pointer files by authenticity code, NFS-e register, built
// link and its own time-out.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkBauruCollection.h"
#include "fiscal/nfse/providers/qbkSIGISSCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/nfse/NFSeSigissLote.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

// The text without its line breaks (the register comes one element a line).
std::string semQuebras(const std::string& aTexto) { return fb::replaceAll(fb::replaceAll(aTexto, "\r", ""), "\n", ""); }

const std::string kSenha = "S3nh&<Sigiss>";
const std::string kExtras = "senha=" + kSenha;
const std::map<std::string, std::string> kCampos = {
    {"ccm", "4546565"}, {"cnpj", "11222333000181"}, {"servico", "0709"}, {"valor", "100.00"}, {"descricaoNF", "MANUTENCAO"},
    {"rps_num", "45"}, {"dia_emissao", "14"}, {"mes_emissao", "03"}, {"ano_emissao", "2025"}};
const std::string kLote = nfsesigiss::Lote(kCampos);
// Bauru's service reads the taker's kind as a number it requires: its lots carry one.
std::map<std::string, std::string> ComTomador(std::map<std::string, std::string> aCampos) {
  aCampos["tomador_tipo"] = "2";
  return aCampos;
}
const std::string kLoteBauru = nfsesigiss::Lote(ComTomador(kCampos));

class NFSeSIGISSSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override { RegistrarColecoesNFSe(); }

  void iniciar(const std::string& cidade = "TESTESIGISS") {
    iniciarProvedor({"SIGISS"}, cidade);
    c.CarregarConfiguracoesCidade();
    respostas();
  }

  // The canned reply of each operation (the message's root element).
  void respostas(const std::string& envio = "SIGISS/nota.xml", const std::string& cancelamento = "SIGISS/cancelada.xml") {
    cenario("[servico:DescricaoRps]\nmensagem=" + envio + "\n[servico:DadosPrestador]\nmensagem=SIGISS/consulta.xml" +
            "\n[servico:DadosCancelaNota]\nmensagem=" + cancelamento + "\n");
  }

  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }

  // The reply log of the last run of a SOAP command.
  std::string logResposta(const std::string& alias) {
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ArquivoLogResposta();
  }
};

TEST_F(NFSeSIGISSSim, RefusesWhatItHasNotBeforeSendingAnything) {
  // The aliases and classes are those of provedores/SIGISS/apelidos.txt (the conformance test).
  iniciar();

  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"ConsultarLoteRPS", [&] { executar("ConsultarLoteRPS", {}); }, "Comando \"ConsultarLoteRPS\" não foi encontrado"},
      {"ConsultarLote_ViaProxy", [&] { proxy.ConsultarLote("1", kExtras); }, sigiss::kMensagemNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("45", "A", "1", kExtras); }, sigiss::kMensagemNaoSuportada},
      {"envio assíncrono", [&] { proxy.Enviar(kLote, kExtras); }, sigiss::kMensagemAssincrono},
      {"envio sem senha", [&] { proxy.EnviarSincrono(kLote, ""); }, "Parâmetro Extra \"senha\" não possui valor"},
      {"consulta sem senha", [&] { proxy.ConsultarNota("1234", ""); }, "Parâmetro Extra \"senha\" não possui valor"},
      {"cancelamento sem senha", [&] { proxy.CancelarNota("1234", ""); }, "Parâmetro Extra \"senha\" não possui valor"},
      {"número 12a", [&] { proxy.ConsultarNota("12a", kExtras); }, "Valor inválido para o parâmetro NumeroNFSe"},
      {"número 12a no cancelamento", [&] { proxy.CancelarNota("12a_1", kExtras); },
       "Valor inválido para o parâmetro NumeroNFSe"},
      {"número de 20 dígitos", [&] { proxy.ConsultarNota("99999999999999999999", kExtras); },
       "Valor inválido para o parâmetro NumeroNFSe"},
      {"sem CNPJ", [&] { c.SetCNPJ(""); proxy.ConsultarNota("1234", kExtras); }, "Parâmetro \"CNPJ\" não possui valor"},
      {"sem inscrição", [&] { c.SetCNPJ("11222333000181"); c.SetInscricaoMunicipal(""); proxy.CancelarNota("1234", kExtras); },
       "Parâmetro \"InscricaoMunicipal\" não possui valor"},
      {"validação de esquema", [&] { c.SetInscricaoMunicipal("4546565"); c.SetValidarEsquemaAntesEnvio(true); proxy.EnviarSincrono(kLote, kExtras); },
       sigiss::kMensagemEsquema},
      {"registro da NFS-e", [&] {
         c.SetValidarEsquemaAntesEnvio(false);
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         executar("GerarRegisterXml", {{"XML", "<RetornoNota/>"}});
       },
       sigiss::kMensagemRegistroNfse},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_TRUE(ponteiros().empty());
}

// One golden request per command; the password as XML text in the first empty place only; the
// dates renamed only where the city asks; the password never in a log or a message.
TEST_F(NFSeSIGISSSim, BuildsItsOwnRequestsWithThePasswordAsXmlText) {
  iniciar();
  const std::string senhaXml = TqbkCustomNFSe::EscaparXml(kSenha);
  proxy.EnviarSincrono("  " + kLote + "\r\n", kExtras);
  const std::string envio = requisicoes().back().corpo;
  EXPECT_NE(envio.find("<senha>" + senhaXml + "</senha>"), std::string::npos) << envio;
  golden("requisicoes/enviar_lote.xml", envio);
  // The logs are named by the RPS number, else by the legacy system's id.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_45_"), std::string::npos) << c.GetUltimoLogEnvio();
  auto legado = kCampos;
  legado["rps_num"] = "";
  legado["id_sis_legado"] = "L9";
  proxy.EnviarSincrono(nfsesigiss::Lote(legado), kExtras);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_L9_"), std::string::npos) << c.GetUltimoLogEnvio();

  proxy.ConsultarNota("007", kExtras + ";crc=12;crc_estado=SP;aliquota_simples=2,5");
  EXPECT_NE(requisicoes().back().corpo.find("<nota>007</nota>"), std::string::npos) << "leading zeros kept";
  golden("requisicoes/consultar_nota.xml", requisicoes().back().corpo);
  proxy.CancelarNota("1234_ABC", kExtras + ";motivo=Erro & acerto;email=fiscal@empresa.example");
  golden("requisicoes/cancelar_nota.xml", requisicoes().back().corpo);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_1234_"), std::string::npos) << "the log named by the note: " << c.GetUltimoLogEnvio();

  // The service dates where the city asks for them, every tag renamed.
  cidade("TESTESIGISSPREST");
  proxy.EnviarSincrono(kLote, kExtras);
  const std::string prestacao = requisicoes().back().corpo;
  EXPECT_EQ(prestacao, fb::replaceAll(fb::replaceAll(fb::replaceAll(envio, "dia_emissao>", "dia_prest_servico>"),
                                                     "mes_emissao>", "mes_prest_servico>"),
                                      "ano_emissao>", "ano_prest_servico>"));

  // A city template with two password places: the first filled, the second left as it was.
  cidade("TESTESIGISS");
  const fs::path modelo = home / "NFS/Templates/TESTESIGISS/RecepcionarLoteRps.xml";
  fs::create_directories(modelo.parent_path());
  fb::writeFileAtomic(modelo, "<GerarNota><senha></senha><Lote2><senha></senha></Lote2>%s</GerarNota>");
  proxy.EnviarSincrono(kLote, kExtras);
  const std::string duas = requisicoes().back().corpo;
  EXPECT_NE(duas.find("<GerarNota><senha>" + senhaXml + "</senha><Lote2><senha></senha></Lote2><Lote>"), std::string::npos)
      << duas;
  fs::remove(modelo);

  // A TX2's lot writes its empty fields as one tag: the password goes in the first of them too.
  proxy.EnviarSincrono(proxy.GerarXMLPorTX2((nfsebase::Pasta("BAURU") / "tx2" / "um-rps.tx2").string(), ""), kExtras);
  EXPECT_NE(requisicoes().back().corpo.find("<senha>" + senhaXml + "</senha>"), std::string::npos)
      << requisicoes().back().corpo;
  EXPECT_EQ(sigiss::PreencherSenha("<a><senha/><b><senha></senha></b></a>", "s"),
            "<a><senha>s</senha><b><senha></senha></b></a>");

  EXPECT_TRUE(ponteiros().empty());
  SemSegredos({kSenha, senhaXml}, {senhaXml});
}

// The synchronous answer: the reply when Resultado is "1", "-1;" and the reply log when it is "0",
// when a SOAP fault came or the text "soap:Fault" stands beside a "1"; with "Cabecalho" the
// document of the three kinds.
TEST_F(NFSeSIGISSSim, AnswersTheSynchronousSendByResultado) {
  iniciar();
  struct Linha {
    const char* retorno;
    bool falha;
  };
  for (const Linha& l : {Linha{"nota.xml", false}, Linha{"recusada.xml", true}, Linha{"nota-com-falha.xml", true}}) {
    SCOPED_TRACE(l.retorno);
    respostas(std::string("SIGISS/") + l.retorno);
    const std::string r = proxy.EnviarSincrono(kLote, kExtras);
    if (l.falha) {
      EXPECT_EQ(r, "-1;" + logResposta("EnviarLoteRPS"));
      EXPECT_TRUE(fs::exists(logResposta("EnviarLoteRPS")));
    } else {
      EXPECT_NE(r.find("<Nota>1234</Nota>"), std::string::npos) << r;
      EXPECT_EQ(r.find("-1;"), std::string::npos) << r;
    }
  }
  respostas();
  const std::string cabecalho = proxy.EnviarSincrono(kLote, kExtras + ";Cabecalho=TRUE");
  EXPECT_TRUE(fb::startsWith(cabecalho, "<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno></Header>"
                                        "<EnvioLoteSincrono>"))
      << cabecalho;

  auto sincrono = NovoComando<sigiss::TqbkEnviarSincrono_ProxyNFSeSIGISS>();
  sincrono->Parametros().SetValue("Extras", "Cabecalho=true");
  const std::vector<std::pair<std::string, std::string>> tipos = {
      {"<R><Resultado>1</Resultado></R>", "LoteNotas"},
      {"<R><Resultado>0</Resultado></R>", "ListaErros"},
      {"<R><Resultado>2</Resultado></R>", "undefined"},
  };
  for (const auto& [texto, tipo] : tipos)
    EXPECT_NE(sincrono->MontarRetornoEnvioSincrono(&c, texto).find("<TipoRetorno>" + tipo + "</TipoRetorno>"),
              std::string::npos)
        << texto;

  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + logResposta("EnviarLoteRPS"));
  };
  CenariosPadrao([&] { return proxy.EnviarSincrono(kLote, kExtras); }, o);
  EXPECT_TRUE(ponteiros().empty());
}

// The reply as logged and answered: CDATA markers gone, a bare "&" escaped, an entity left as it is.
TEST_F(NFSeSIGISSSim, EscapesOnlyTheBareAmpersandsOfAReply) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<a>x &lt; y</a>", "<a>x &lt; y</a>"},
      {"<a>Sócio & filhos</a>", "<a>Sócio &amp; filhos</a>"},
      {"<a>&amp; &#38; &#x26; &quot;</a>", "<a>&amp; &#38; &#x26; &quot;</a>"},
      {"<a><![CDATA[<b>1 & 2</b>]]></a>", "<a><b>1 &amp; 2</b></a>"},
      {"<a><![cdata[<b/>]]></a>", "<a><b/></a>"},
  };
  for (const auto& [resposta, esperado] : casos) EXPECT_EQ(sigiss::TratarRespostaSIGISS(resposta), esperado) << resposta;

  iniciar();
  for (const char* retorno : {"recusada.xml", "e-comercial.xml"}) {
    SCOPED_TRACE(retorno);
    respostas(std::string("SIGISS/") + retorno);
    const std::string r = executar("EnviarLoteRPS", {{"XML", kLote}, {"senha", kSenha}});
    const std::string log = fb::readFile(logResposta("EnviarLoteRPS"));
    EXPECT_EQ(r, log);
    EXPECT_EQ(r.find("&amp;lt;"), std::string::npos) << r;
    EXPECT_EQ(r.find("& "), std::string::npos) << r;
  }
  EXPECT_NE(executar("EnviarLoteRPS", {}).find("Sócio &amp; filhos"), std::string::npos);
}

// The query's reply as it came; the cancellation read by Resultado, its reason from DescricaoErro.
TEST_F(NFSeSIGISSSim, QueriesAndCancelsByNumber) {
  iniciar();
  EXPECT_NE(proxy.ConsultarNota("1234", kExtras).find("<autenticidade>AB12CD34</autenticidade>"), std::string::npos);
  EXPECT_NE(proxy.CancelarNota("1234", kExtras + ";Cabecalho=true").find("<Cancelada>true</Cancelada><Obs></Obs>"),
            std::string::npos);
  respostas("SIGISS/nota.xml", "SIGISS/cancelamento-recusado.xml");
  const std::string recusado = proxy.CancelarNota("1234", kExtras + ";Cabecalho=true");
  EXPECT_NE(recusado.find("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"), std::string::npos) << recusado;
  EXPECT_EQ(proxy.CancelarNota("1234", kExtras).find("<CancelarNota>"), std::string::npos) << "no header asked";
}

// The print link made https, read from XML or from plain text, a bare "&" in the reply included;
// the PDF of a link to the stand-in; the small commands.
TEST_F(NFSeSIGISSSim, GivesThePrintLinkOverHttpsAndItsPdf) {
  iniciar();
  struct Caso {
    std::string xml;
    std::string link;
  };
  const std::vector<Caso> casos = {
      {"<R><LinkImpressao>http://nfse.sigiss.example/n?a=1&amp;b=2</LinkImpressao></R>",
       "https://nfse.sigiss.example/n?a=1&b=2"},
      {"<R><LinkImpressao>nfse.sigiss.example/n</LinkImpressao></R>", "https://nfse.sigiss.example/n"},
      {"<R><LinkImpressao>HTTPS://nfse.sigiss.example/n</LinkImpressao></R>", "HTTPS://nfse.sigiss.example/n"},
      {"<R><Obs>Sócio & filhos</Obs><LinkImpressao>http://h.example/n</LinkImpressao></R>", "https://h.example/n"},
      {"Link: <LinkImpressao>http://h.example/n?a=1&b=2</LinkImpressao>", "https://h.example/n?a=1&b=2"},
  };
  for (const auto& k : casos) EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), k.link) << k.xml;
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<R/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");

  const fs::path destino = home / "nota.pdf";
  const std::string link = sim->baseUrl() + "/nfse-links/pdf/Nota1234";
  EXPECT_EQ(executar("ObterPdfExporta", {{"XML", "<R><LinkImpressao>" + link + "</LinkImpressao></R>"},
                                         {"CaminhoCompletoArquivo", destino.string()}}),
            destino.string());
  EXPECT_EQ(fb::readFile(destino).substr(0, 5), "%PDF-");

  for (const char* alias : {"CorrigirXml", "ExtractEscapedContent", "AssinarXML_ViaProxy"})
    EXPECT_EQ(executar(alias, {{"XML", kLote}}), kLote) << alias;
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
  const std::string lote =
      proxy.GerarXMLPorTX2((nfsebase::Pasta("BAURU") / "tx2" / "dois-rps.tx2").string(), "Delimitador=@@");
  EXPECT_TRUE(fb::startsWith(lote, "@@<Lote><DescricaoRps>")) << lote;
  EXPECT_TRUE(fb::endsWith(lote, "</DescricaoRps></Lote>@@")) << lote;
}

// The provider's conversion profiles (SIGISS, and Bauru's on it) read the canned replies as the
// stand-in wraps them: issued, refused, cancelled.
TEST_F(NFSeSIGISSSim, TheCannedRepliesThroughTheProvidersProfiles) {
  iniciarProvedor({"SIGISS", "BAURU"}, "TESTESIGISS");
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  auto envelope = [](const std::string& pasta, const std::string& nome) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GerarNotaResponse "
           "xmlns=\"http://nfse.sigiss.example/ws\"><GerarNotaResult>" +
           fb::readFile(nfsebase::Pasta(pasta) / "retornos" / nome) + "</GerarNotaResult></GerarNotaResponse></soap:Body></soap:Envelope>";
  };
  struct Linha {
    const char* cidade;
    const char* pasta;
    const char* retorno;
    bool cancelamento;
    int status;
    std::string motivoOuNota;
  };
  const std::vector<Linha> linhas = {
      {"TESTESIGISS", "SIGISS", "nota.xml", false, 0, "1234"},
      {"TESTESIGISS", "SIGISS", "recusada.xml", false, 2, "Valor do serviço < 0 não permitido"},
      {"TESTESIGISS", "SIGISS", "cancelada.xml", true, 0, ""},
      {"TESTESIGISS", "SIGISS", "cancelamento-recusado.xml", true, 2, "Nota já cancelada"},
      {"TESTEBAURU", "BAURU", "nota.xml", false, 0, "55"},
      {"TESTEBAURU", "BAURU", "cancelada.xml", true, 0, ""},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(std::string(l.cidade) + " " + l.retorno);
    TqbkNFSeTrellis t;
    t.SetDiretorioScripts((home / "NFS/Scripts/").string());
    t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
    t.SetCidade(l.cidade);
    const std::string texto = envelope(l.pasta, l.retorno);
    if (l.cancelamento) {
      const auto r = t.ConverterCancelamento(texto);
      EXPECT_EQ(r->Status(), l.status) << r->Motivo();
      if (l.status == 2) { EXPECT_NE(r->Motivo().find(l.motivoOuNota), std::string::npos) << r->Motivo(); }
    } else {
      const auto r = t.ConverterEnvio(texto);
      EXPECT_EQ(r->Status(), l.status) << r->Motivo();
      if (l.status == 2) { EXPECT_NE(r->Motivo().find(l.motivoOuNota), std::string::npos) << r->Motivo(); }
    }
  }
}

// ---- Bauru -----------------------------------------------------------------------------------------

class NFSeBauruSim : public NFSeSIGISSSim {
 protected:
  void iniciarBauru(const std::string& cidade = "TESTEBAURU") {
    iniciarProvedor({"BAURU", "SIGISS"}, cidade);
    c.CarregarConfiguracoesCidade();
    resposta("nota.xml");
  }
  void resposta(const std::string& envio) {
    cenario("[servico:DescricaoRps]\nmensagem=BAURU/" + envio + "\n[servico:DadosCancelaNota]\nmensagem=BAURU/cancelada.xml\n");
  }
  std::string excecoes() {
    const fs::path log = home / "LogErro" / "nfse_exception.log";
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
};

TEST_F(NFSeBauruSim, GeneratesOneRpsPerLotOnly) {
  iniciarBauru();
  const std::string dois = (nfsebase::Pasta("BAURU") / "tx2" / "dois-rps.tx2").string();
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(dois, ""); }), bauru::kMensagemUmRps);
  EXPECT_EQ(capturar([&] { executar("GerarXMLPorTX2", {{"ArquivoTX2", dois}}); }), bauru::kMensagemUmRps);
  const std::string um = proxy.GerarXMLPorTX2((nfsebase::Pasta("BAURU") / "tx2" / "um-rps.tx2").string(), "");
  EXPECT_NE(um.find("<rps_num>45</rps_num>"), std::string::npos) << um;
  EXPECT_EQ(executar("GerarXMLPorTX2", {{"ArquivoTX2", (nfsebase::Pasta("BAURU") / "tx2" / "um-rps.tx2").string()}}),
            um);
}

// The city's GerarNota takes the lot's one DescricaoRps itself; a lot of more is refused before
// anything is sent.
TEST_F(NFSeBauruSim, SendsTheLotsOneRpsAlone) {
  iniciarBauru();
  proxy.EnviarSincrono(kLoteBauru, kExtras);
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = semQuebras(requisicoes().back().corpo);
  EXPECT_NE(corpo.find("<GerarNota xmlns=\"urn\"><DescricaoRps><ccm>4546565</ccm>"), std::string::npos) << corpo;
  EXPECT_EQ(corpo.find("Lote"), std::string::npos) << corpo;
  EXPECT_NE(corpo.find("<senha>S3nh&amp;&lt;Sigiss&gt;</senha>"), std::string::npos) << "the password in its place: " << corpo;
  // The TX2's RPS too, with the password in its place.
  proxy.EnviarSincrono(proxy.GerarXMLPorTX2((nfsebase::Pasta("BAURU") / "tx2" / "um-rps.tx2").string(), ""), kExtras);
  ASSERT_EQ(requisicoes().size(), 2u);
  const std::string doTx2 = semQuebras(requisicoes().back().corpo);
  EXPECT_NE(doTx2.find("<GerarNota xmlns=\"urn\"><DescricaoRps>"), std::string::npos) << doTx2;
  EXPECT_NE(doTx2.find("<senha>S3nh&amp;&lt;Sigiss&gt;</senha>"), std::string::npos) << doTx2;
  const std::string dois = "<Lote>" + nfsesigiss::DescricaoRps(ComTomador(kCampos)) +
                           nfsesigiss::DescricaoRps(ComTomador(kCampos)) + "</Lote>";
  const std::string r = capturar([&] { proxy.EnviarSincrono(dois, kExtras); });
  EXPECT_NE(r.find(bauru::kMensagemUmRps), std::string::npos) << r;
  EXPECT_EQ(requisicoes().size(), 2u);
}

// A pointer file per issued note, named by its authenticity code through the key routine: none
// for a note "0" or empty, none for a code that is no file name or for a missing code, the send
// answering its reply all the same.
TEST_F(NFSeBauruSim, WritesThePointerFileByTheAuthenticityCode) {
  iniciarBauru();
  struct Linha {
    const char* retorno;
    std::vector<std::string> ponteiros;
    const char* excecao;  // the exception log's line, or nullptr
  };
  const std::vector<Linha> linhas = {
      {"nota.xml", {"BAU55XYZ.txt"}, nullptr},
      {"nota-zero.xml", {}, nullptr},
      {"nota-vazia.xml", {}, nullptr},
      {"autenticidade-invalida.xml", {}, "Chave de arquivo ponteiro inválida"},
      {"sem-autenticidade.xml", {}, "não foi possível encontrar o código de autenticidade"},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.retorno);
    fs::remove_all(home / "Ponteiros");
    resposta(l.retorno);
    const std::string r = proxy.EnviarSincrono(kLoteBauru, kExtras);
    EXPECT_EQ(ponteiros(), l.ponteiros);
    if (l.excecao) {
      EXPECT_NE(excecoes().find(l.excecao), std::string::npos) << excecoes();
      EXPECT_NE(r.find("<Resultado>1</Resultado>"), std::string::npos) << "the note was issued: " << r;
    }
  }
  resposta("nota.xml");
  fs::remove_all(home / "Ponteiros");
  proxy.EnviarSincrono(kLoteBauru, kExtras);
  EXPECT_EQ(fb::trim(fb::readFile(home / "Ponteiros" / "BAU55XYZ.txt")), c.GetUltimoLogEnvio());
}

// The NFS-e register of an "NFe" reply with the RPS its pointer file leads to (or the log given);
// the doubled escaping of brackets repaired only when both forms are there.
TEST_F(NFSeBauruSim, PrintsTheNoteWithItsRps) {
  iniciarBauru();
  proxy.EnviarSincrono(kLoteBauru, kExtras);
  const std::string logEnvio = fb::readFile(c.GetUltimoLogEnvio());
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  const std::string nfe = fb::readFile(nfsebase::Pasta("BAURU") / "retornos" / "cancelada.xml");
  for (const std::string& rpsLog : {std::string(), logEnvio}) {
    const std::string r = semQuebras(executar("GerarRegisterXml", {{"XML", nfe}, {"RpsLogEnvio", rpsLog}}));
    EXPECT_NE(r.find("<Rps><DescricaoRps><ccm>4546565</ccm>"), std::string::npos) << r;
    EXPECT_NE(r.find("<Nfse><NFe><ChaveNFe><NumeroNota>55</NumeroNota>"), std::string::npos) << r;
  }
  // A note whose pointer file is missing prints without its RPS.
  fs::remove_all(home / "Ponteiros");
  const std::string semRps = semQuebras(executar("GerarRegisterXml", {{"XML", nfe}, {"RpsLogEnvio", ""}}));
  EXPECT_TRUE(semRps.find("<Rps></Rps>") != std::string::npos || semRps.find("<Rps/>") != std::string::npos) << semRps;

  EXPECT_EQ(bauru::RepararColchetesBauru("a&amp;amp;lt;b&AMP;amp;gt;"), "a&lt;b&gt;");
  EXPECT_EQ(bauru::RepararColchetesBauru("a&amp;amp;gt;b"), "a&amp;amp;gt;b");
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string rps = semQuebras(executar(
      "GerarRegisterXml", {{"XML", "<Lote><DescricaoRps><descricaoNF>a &amp;amp;lt;b&amp;amp;gt;</descricaoNF></DescricaoRps></Lote>"}}));
  EXPECT_NE(rps.find("<descricaoNF>a &lt;b&gt;</descricaoNF>"), std::string::npos) << rps;
}

// The link of the reply made https, else built from the verification code on the city's page or
// ours, the code URL-encoded.
TEST_F(NFSeBauruSim, BuildsThePrintLinkFromTheVerificationCode) {
  iniciarBauru();
  const std::string padrao = "https://webservice.bauru.sp.gov.br/nfe/documento.aspx";
  struct Caso {
    const char* cidade;
    std::string xml;
    std::string link;
  };
  const std::vector<Caso> casos = {
      {"TESTEBAURU", "<NFe><LinkImpressao>http://h.example/n</LinkImpressao></NFe>", "https://h.example/n"},
      {"TESTEBAURU", "<NFe><ChaveNFe><CodigoVerificacao>BAU55XYZ</CodigoVerificacao></ChaveNFe></NFe>",
       padrao + "?c=BAU55XYZ"},
      {"TESTEBAURU", "&lt;NFe&gt;&lt;CodigoVerificacao&gt;A&amp;amp;B C&lt;/CodigoVerificacao&gt;&lt;/NFe&gt;",
       padrao + "?c=A%26B+C"},
      {"TESTEBAURULINK", "<NFe><CodigoVerificacao>X1</CodigoVerificacao></NFe>",
       "https://notas.bauru.example/pagina.aspx?tipo=1&c=X1"},
  };
  for (const auto& k : casos) {
    cidade(k.cidade);
    EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}), k.link) << k.xml;
  }
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<NFe/>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");

  // The PDF of a reply's link to the stand-in, through Bauru's link command.
  const fs::path destino = home / "bauru.pdf";
  const std::string link = sim->baseUrl() + "/nfse-links/pdf/Nota55";
  EXPECT_EQ(executar("ObterPdfExporta", {{"XML", "<NFe><LinkImpressao>" + link + "</LinkImpressao></NFe>"},
                                         {"CaminhoCompletoArquivo", destino.string()}}),
            destino.string());
  EXPECT_EQ(fb::readFile(destino).substr(0, 5), "%PDF-");
}

// The default reason, success by StatusNFe, and the provider's own time-out: the component's never
// changes, whether the send succeeds or times out.
TEST_F(NFSeBauruSim, CancelsWithTheDefaultReasonAndWaitsWithItsOwnTimeOut) {
  iniciarBauru();
  EXPECT_NE(proxy.CancelarNota("55", kExtras + ";Cabecalho=true").find("<Cancelada>true</Cancelada>"), std::string::npos);
  EXPECT_NE(requisicoes().back().corpo.find("<motivo>" + std::string(bauru::kMotivoCancelamentoPadrao) + "</motivo>"),
            std::string::npos);
  golden("requisicoes/cancelar_nota.xml", requisicoes().back().corpo);
  proxy.CancelarNota("55", kExtras + ";motivo=Emitida em duplicidade");
  EXPECT_NE(requisicoes().back().corpo.find("<motivo>Emitida em duplicidade</motivo>"), std::string::npos);

  const int timeOut = c.GetTimeOut();
  for (const char* alias : {"EnviarLoteRPS", "ConsultarNFSe", "CancelarNFSe"}) {
    auto* soap = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias));
    ASSERT_NE(soap, nullptr) << alias;
    EXPECT_EQ(soap->GetDados().TimeOut, std::optional<int>(bauru::kTimeOutBauru)) << alias;
  }
  proxy.EnviarSincrono(kLoteBauru, kExtras);
  EXPECT_EQ(c.GetTimeOut(), timeOut);
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1;")) << r; };
  CenariosPadrao([&] { return proxy.EnviarSincrono(kLoteBauru, kExtras); }, o);
  EXPECT_EQ(c.GetTimeOut(), timeOut);
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {TqbkCustomNFSe::EscaparXml(kSenha)});
}

}  // namespace
