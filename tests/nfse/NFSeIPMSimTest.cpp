// The "IPM" collection against the stand-in over TLS (tests/nfse/provedores/IPM/): the request
// posted from memory as the file part of a multipart form with login, password and city code,
// the lot in ISO-8859-1 under its declaration, the homologation marker and the optional
// signatures, the queries, the cancellation's answer, the print commands, the TX2's own document and
// the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "fiscal/nfse/providers/qbkIPMCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestServers.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseipm {

using namespace fb::nfse;
namespace fs = std::filesystem;

const std::string kSenha = "s3nh@<ipm>";
const std::string kExtras = "Login= prestador ;Senha= " + kSenha + " ";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

std::string Nota(const std::string& marcador = "identificador") {
  return "<nfse><" + marcador + ">" + (marcador == "identificador" ? "lote-9</identificador><nf>" : "") +
         "<valor_total>150,00</valor_total></nf><prestador><cpfcnpj>11222333000181</cpfcnpj><cidade>8357</cidade>"
         "</prestador><itens><lista><descritivo>Análise € consultoria</descritivo></lista></itens></nfse>";
}

// The form as the stand-in received it: the fields, then each file part's name, content type and
// bytes (read as ISO-8859-1); the file name, which carries the time, is checked on its own.
std::string Formulario(const authsim::NfseRequisicao& r) {
  std::string t;
  for (const auto& [nome, valor] : r.campos) t += nome + "=" + valor + "\n";
  for (const auto& p : r.partes)
    if (!p.arquivo.empty()) t += "[" + p.nome + "; " + p.tipo + "]\n" + fb::windows1252ToUtf8(p.conteudo) + "\n";
  return t;
}

authsim::NfseRequisicao::Parte Arquivo(const authsim::NfseRequisicao& r) {
  for (const auto& p : r.partes)
    if (!p.arquivo.empty()) return p;
  ADD_FAILURE() << "no file part";
  return {};
}

std::string Campo(const authsim::NfseRequisicao& r, const std::string& nome) {
  for (const auto& [k, v] : r.campos)
    if (k == nome) return v;
  return "(ausente)";
}

class NFSeIPMSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"IPM"}, "TESTEIPM");
    c.SetAmbiente(akProducao);
    c.SetCNPJ("11222333000181");
    c.SetInscricaoMunicipal("12345");
    c.CarregarConfiguracoesCidade();
  }
  void responder(const std::string& arquivo) { cenario("[padrao]\nmensagem=IPM/" + arquivo + "\n"); }
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  std::string executarLimpo(const std::string& alias, const nfseprovedor::Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The last request's file part is the request log's file, byte for byte in the request's
  // encoding, and carries its name.
  void conferirLog(bool latin1) {
    const auto parte = Arquivo(requisicoes().back());
    const std::string log = fb::readFile(c.GetUltimoLogEnvio());
    EXPECT_EQ(parte.arquivo, fs::path(c.GetUltimoLogEnvio()).filename().string());
    EXPECT_EQ(parte.conteudo, latin1 ? ipm::ParaLatin1(log) : log);
  }
};

TEST_F(NFSeIPMSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingReceived) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("IPM")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(Nota(), kExtras); },
       "Envio Assíncrono de NFS-e não disponível para este padrão."},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, kNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A1", "1", kExtras); }, kNaoSuportada},
      {"sem login", [&] { proxy.EnviarSincrono(Nota(), "Senha=x;CodMunicipio=1"); }, "Parâmetro Login é obrigatório."},
      {"login em branco", [&] { proxy.EnviarSincrono(Nota(), "Login=   ;Senha=x"); }, "Parâmetro Login é obrigatório."},
      {"sem senha", [&] { proxy.ConsultarNota("77", "Login=a;Senha=  ;SerieNFSe=1"); }, "Parâmetro Senha é obrigatório."},
      {"série sem inscrição",
       [&] {
         c.SetInscricaoMunicipal("");
         proxy.ConsultarNota("77", kExtras + ";SerieNFSe=1");
       },
       "Inscricão municipal é obrigatória para este tipo de consulta."},
      {"validação de esquema",
       [&] {
         c.SetValidarEsquemaAntesEnvio(true);
         proxy.EnviarSincrono(Nota(), kExtras);
       },
       "A opção de validar esquema antes do envio não está disponível para esta cidade."},
      {"consulta em homologação",
       [&] {
         c.SetAmbiente(akHomologacao);
         proxy.ConsultarNota("77", kExtras);
       },
       kHomologacao},
      {"cancelamento em homologação",
       [&] {
         c.SetAmbiente(akHomologacao);
         proxy.CancelarNota("77", kExtras);
       },
       kHomologacao},
      {"sem HTML", [&] { executarLimpo("ObterHtmlImpressaoNfse", {{"XML", "<retorno><a/></retorno>"}}); },
       "Erro ao ober o Html da nfse. Verifique o parâmetro Xml."},
      {"sem link", [&] { executarLimpo("ObterLinkImpressaoNfse", {{"XML", "<retorno/>"}}); },
       "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
      {"comando ABRASF não registrado", [&] { c.ObterComando("ConsultarNFSePorRPS"); },
       "Comando \"ConsultarNFSePorRPS\" não foi encontrado"},
  };
  for (const auto& [caso, executar, mensagem] : recusas) {
    SCOPED_TRACE(caso);
    c.SetAmbiente(akProducao);
    c.SetValidarEsquemaAntesEnvio(false);
    c.SetInscricaoMunicipal("12345");
    EXPECT_EQ(capturar(executar), mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());

  // The one-line commands.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
  EXPECT_EQ(executarLimpo("ExtractEscapedContent", {{"XML", "&lt;a&gt;"}}), "&lt;a&gt;");
  // Both "imp_notas" of the link, from XML and from a text that is none.
  const std::string link = "https://ipm.example/gera_pdf.php?n=77&volta=gera_pdf";
  const std::string retorno = fb::readFile(nfsebase::Pasta("IPM") / "retornos" / "sucesso.xml");
  EXPECT_EQ(executarLimpo("ObterLinkImpressaoNfse", {{"XML", retorno}}), link);
  EXPECT_EQ(executarLimpo("ObterLinkImpressaoNfse", {{"XML", "x <link_nfse>https://a/imp_notas/imp_notas</link_nfse"
                                                                "> <b>"}}),
            "https://a/gera_pdf/gera_pdf");
  // The HTML: the element's text of XML; between the tags of other text, unescaped when it came
  // escaped.
  EXPECT_EQ(executarLimpo("ObterHtmlImpressaoNfse", {{"XML", "<r><codigo_html>&lt;html&gt;x&lt;/html&gt;</codigo_html></r>"}}),
            "<html>x</html>");
  EXPECT_EQ(executarLimpo("ObterHtmlImpressaoNfse",
                          {{"XML", "<a><codigo_html>&lt;p&gt;&lt;html&gt;y&amp;amp;z</codigo_html><b>"}}),
            "<p><html>y&amp;z");
  // The NFS-e print register points at the auxiliary commands with the link.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  EXPECT_EQ(capturar([&] { executarLimpo("GerarRegisterXml", {{"XML", retorno}, {"RpsLogEnvio", ""}}); }),
            "Para impressão, utilize os comando auxiliares: ObterLinkImpressaoNfse ou ObterHtmlImpressaoNfse. Link da "
            "impressão:\n" + link + "\n");
  // The TX2 proxy's delimiter goes around the whole document.
  auto* tx2 = dynamic_cast<ipm::TqbkGerarXMLPorTX2_ProxyNFSeIPM*>(c.ObterComando("GerarXMLPorTX2_ViaProxy"));
  ASSERT_NE(tx2, nullptr);
  tx2->Parametros().SetValue("Extras", "Delimitador=#|#");
  EXPECT_EQ(tx2->RealizarDelimitacaoLoteRps("  <nfse><a/></nfse>\n"), "#|#<nfse><a/></nfse>#|#");
}

TEST_F(NFSeIPMSim, IssuesTheLotAsAFormFilePartInIso88591FromMemoryWithTheLogsAlwaysWritten) {
  for (const bool salvar : {true, false}) {
    SCOPED_TRACE(salvar ? "logs on" : "logs off");
    c.SetSalvarLogsEmDisco(salvar);
    responder("sucesso.xml");
    const std::string r = proxy.EnviarSincrono(Nota(), kExtras + ";Cabecalho=true");
    EXPECT_NE(r.find("<TipoRetorno>LoteNotas</TipoRetorno>"), std::string::npos) << r;
    EXPECT_NE(r.find("<numero_nfse>77</numero_nfse>"), std::string::npos) << r;
    conferirLog(true);
    EXPECT_TRUE(fs::exists(c.GetUltimoLogResposta()));
  }
  const auto q = requisicoes().back();
  EXPECT_EQ(q.metodo, "POST");
  EXPECT_EQ(q.raiz, "nfse");
  golden("requisicoes/enviar_lote_rps.txt", Formulario(q));
  // The accented description in ISO-8859-1 under its declaration, "€" (not in that set) as "?".
  const std::string bytes = Arquivo(q).conteudo;
  EXPECT_TRUE(fb::startsWith(bytes, ipm::kDeclaracaoIPM));
  EXPECT_NE(bytes.find("An\xE1lise ? consultoria"), std::string::npos);
  EXPECT_FALSE(fb::isValidUtf8(bytes));

  // The city code: the Extras' unless blank, else the city's; none at all for a city without one.
  const auto codigo = [&](const std::string& extras) {
    proxy.EnviarSincrono(Nota(), kExtras + extras);
    return Campo(requisicoes().back(), "cidade");
  };
  EXPECT_EQ(codigo(";CodMunicipio= 4205 "), "4205");
  EXPECT_EQ(codigo(";CodMunicipio=   "), "8357");
  cidade("TESTEIPMASS");
  EXPECT_EQ(codigo(""), "");

  // Success in capitals counts; an error code gives "-1;" and the reply log.
  responder("sucesso-maiusculas.xml");
  EXPECT_NE(proxy.EnviarSincrono(Nota(), kExtras).find("<numero_nfse>78</numero_nfse>"), std::string::npos);
  responder("erro.xml");
  const std::string recusa = proxy.EnviarSincrono(Nota(), kExtras);
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("00120 - Prestador"), std::string::npos);
  const std::string erro = proxy.EnviarSincrono(Nota(), kExtras + ";Cabecalho=true");
  EXPECT_EQ(erro.substr(0, 3), "-1;");

  // The reply through the provider's profile.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEIPM");
  const auto convertido = t.ConverterEnvioSincrono(fb::readFile(nfsebase::Pasta("IPM") / "retornos" / "sucesso.xml"));
  EXPECT_EQ(convertido->Status(), 0) << convertido->Motivo();
  ASSERT_EQ(convertido->Notas()->Count(), 1);
  EXPECT_EQ(convertido->Notas()->Item(0)->NumeroNFSe(), "77");
  EXPECT_EQ(convertido->Notas()->Item(0)->CodigoVerificacao(), "IPM-AB12");
  const auto recusado = t.ConverterEnvioSincrono(fb::readFile(nfsebase::Pasta("IPM") / "retornos" / "erro.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  SemSegredos({kSenha}, {kSenha});
}

TEST_F(NFSeIPMSim, MarksHomologationLotsAndSignsOnlyWhereTheCitySaysSo) {
  // Without ASSINATURA: the marker in homologation only, nothing signed.
  for (const char* marcador : {"identificador", "nf"}) {
    SCOPED_TRACE(marcador);
    c.SetAmbiente(akHomologacao);
    // Every line trimmed (the document is one line here, ended by CR LF).
    const std::string marcado = executarLimpo("AssinarXML_ViaProxy", {{"XML", Nota(marcador)}});
    EXPECT_EQ(marcado, fb::replaceAll(Nota(marcador), std::string("<nfse><") + marcador + ">",
                                      std::string("<nfse><nfse_teste>1</nfse_teste><") + marcador + ">") +
                           "\r\n");
    c.SetAmbiente(akProducao);
    EXPECT_EQ(executarLimpo("AssinarXML_ViaProxy", {{"XML", Nota(marcador)}}), Nota(marcador) + "\r\n");
  }

  // With ASSINATURA "1": the lot signed on "nfse" (reference L1), the marker inside the signature.
  cidade("TESTEIPMASS");
  c.SetAmbiente(akHomologacao);
  const std::string assinado = executarLimpo("AssinarXML_ViaProxy", {{"XML", "<nfse>\n  " + Nota().substr(6)}});
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"nfse"}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  EXPECT_NE(assinado.find("<nfse Id=\"L1\">"), std::string::npos) << assinado;
  EXPECT_NE(assinado.find("URI=\"#L1\""), std::string::npos);

  // The cancellation order signed whole, its reference empty.
  c.SetAmbiente(akProducao);
  responder("cancelar.xml");
  proxy.CancelarNota("77_1", kExtras);
  const std::string pedido = fb::windows1252ToUtf8(Arquivo(requisicoes().back()).conteudo);
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "cancelamento.xml", pedido, {}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u);
  EXPECT_NE(pedido.find("URI=\"\""), std::string::npos) << pedido;
  conferirLog(false);

  // Without ASSINATURA the order goes unsigned.
  cidade("TESTEIPM");
  proxy.CancelarNota("77_1", kExtras);
  EXPECT_EQ(Arquivo(requisicoes().back()).conteudo.find("Signature"), std::string::npos);
}

TEST_F(NFSeIPMSim, QueriesByNumberAndSeriesOrByCodeAndCancelsOnlyOnTheExactSuccessCode) {
  responder("sucesso.xml");
  EXPECT_NE(proxy.ConsultarNota("77", kExtras + ";SerieNFSe=1").find("<numero_nfse>77</numero_nfse>"),
            std::string::npos);
  golden("requisicoes/consultar_nfse.txt", Formulario(requisicoes().back()));
  conferirLog(false);
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("_77_consultar_nfse_envio"), std::string::npos);

  // No series: the authenticity code, without the municipal registration.
  c.SetInscricaoMunicipal("");
  proxy.ConsultarNota("AB-12&3", kExtras);
  golden("requisicoes/consultar_nfse_cod_autenticidade.txt", Formulario(requisicoes().back()));
  EXPECT_NE(fs::path(c.GetUltimoLogEnvio()).filename().string().find("AB-12&3_consultar_nfse_envio"),
            std::string::npos)
      << c.GetUltimoLogEnvio();

  // The cancellation: the key's number and the default reason; the answer by the exact code.
  responder("cancelar.xml");
  const std::string r = proxy.CancelarNota("77_1_X", kExtras + ";Cabecalho=true");
  EXPECT_TRUE(fb::startsWith(r, "<CancelarNota><Header><Cancelada>true</Cancelada><Obs></Obs></Header><Cancelamento>"))
      << r;
  EXPECT_TRUE(fb::endsWith(r, "<observacao>Nota \"77\" cancelada</observacao></retorno></Cancelamento></CancelarNota>"))
      << r;
  golden("requisicoes/cancelar_nfse.txt", Formulario(requisicoes().back()));
  const std::vector<std::tuple<const char*, std::string>> respostas = {
      {"cancelar-maiusculas.xml", "<Cancelada>false</Cancelada><Obs>00001 - SUCESSO</Obs>"},
      {"cancelar-sem-codigo.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
  };
  for (const auto& [arquivo, cabecalho] : respostas) {
    SCOPED_TRACE(arquivo);
    responder(arquivo);
    const std::string resposta = proxy.CancelarNota("78", kExtras + ";Cabecalho=true;MotivoCancelamento=Erro <de> valor");
    EXPECT_NE(resposta.find(cabecalho), std::string::npos) << resposta;
    std::string motivo;
    fb::engine::LerValorXPath(Arquivo(requisicoes().back()).conteudo, "//*[local-name()=\"observacao\"]", motivo);
    EXPECT_EQ(motivo, "Erro <de> valor");
  }
  // Without the header, the reply unescaped.
  responder("cancelar.xml");
  EXPECT_NE(proxy.CancelarNota("77", kExtras).find("Nota \"77\" cancelada"), std::string::npos);
  SemSegredos({kSenha}, {kSenha});
}

TEST_F(NFSeIPMSim, RendersTheNotesHtmlThroughThePrintServiceOnly) {
  const std::string retorno = fb::readFile(nfsebase::Pasta("IPM") / "retornos" / "sucesso.xml");
  const fs::path destino = tmp / "nota.pdf";
  // Not configured: refused, nothing posted.
  c.SetEnderecoServicoImpressao("");
  EXPECT_NE(capturar([&] { executarLimpo("ObterPDF", {{"XML", retorno}, {"CaminhoCompletoArquivo", destino.string()}}); })
                .find("EnderecoServicoImpressao"),
            std::string::npos);
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_FALSE(fs::exists(destino));

  c.SetEnderecoServicoImpressao(sim->baseUrl() + "/nfse-impressao");
  EXPECT_EQ(executarLimpo("ObterPDF", {{"XML", retorno}, {"CaminhoCompletoArquivo", destino.string()}}),
            destino.string());
  const auto q = requisicoes().back();
  EXPECT_EQ(q.servico, "nfse-impressao");
  EXPECT_EQ(q.corpo.substr(0, 5), "html=");
  EXPECT_TRUE(fb::endsWith(q.corpo, "&zoom=1.30&encoding=UTF-8&margin_top=5")) << q.corpo;
  const std::string html = authsim::decodificarUrl(q.corpo.substr(5, q.corpo.find('&') - 5));
  EXPECT_EQ(html,
            "<html><head><meta charset=\"UTF-8\"></head><body><div style=\"font-size: 10px; height: 16px;  text-align: "
            "left;padding-bottom: 3px;\">Nota 77 emitida</div><div style=\"font-size: 10px;height: 16px;  text-align: "
            "left;\">Analise & consultoria</div></body></html>");
  const auto [rc, texto] = runProgram({"pdftotext", destino.string(), "-"});
  EXPECT_EQ(rc, 0);
  EXPECT_NE(texto.find("NFS-e"), std::string::npos) << texto;
}

TEST_F(NFSeIPMSim, PostsThroughTheComponentsProxy) {
  TestServer servidor("tests/platform/servers/proxy.py",
                      {"--user", "usuario-proxy", "--password", "senha-proxy-9", "--log", (tmp / "proxy.log").string()});
  c.SetUsuario("usuario-proxy");
  c.SetSenha("senha-proxy-9");
  responder("sucesso.xml");
  // Host and port at the first ":".
  c.SetProxy("127.0.0.1:" + std::to_string(servidor.port()));
  EXPECT_NE(proxy.EnviarSincrono(Nota(), kExtras).find("<numero_nfse>77</numero_nfse>"), std::string::npos);
  EXPECT_TRUE(fb::startsWith(fb::readFile(tmp / "proxy.log"), "usuario-proxy 127.0.0.1:"));
  ASSERT_EQ(requisicoes().size(), 1u);
  // A value without ":" is the host alone (no proxy listens on its default port here).
  c.SetProxy("127.0.0.1");
  const std::string msg = capturar([&] { proxy.EnviarSincrono(Nota(), kExtras); });
  EXPECT_TRUE(fb::startsWith(msg, "Ocorreu um erro durante a comunicação com o servidor: ")) << msg;
  EXPECT_EQ(requisicoes().size(), 1u);
  SemSegredos({kSenha, "senha-proxy-9"}, {});
}

TEST_F(NFSeIPMSim, TheTx2GivesTheCitysOwnDocumentWhichIsIssuedAsItCame) {
  // The lot's lines are skipped; the RPS gives one nfse of the collection's own schema, its
  // identifier, values, provider, taker and service item where the send and the signer read them.
  const std::string tx2 =
      "formato=tx2\nINCLUIR\nNumeroLote=12\nSALVAR\nINCLUIRRPS\nIdRps=lote-9\nNumeroRps=123\nSerieRps=A1\n"
      "DataEmissao=14/03/2025\nValorServicos=150,00\nCpfCnpjPrestador=11222333000181\nCodigoMunicipioPrestador=8357\n"
      "CpfCnpjTomador=98765432000198\nRazaoSocialTomador=Cliente & Filhos\nCodigoItemListaServico=0107\n"
      "DiscriminacaoServico=Análise e consultoria\nAliquotaISS=2,00\nBaseCalculo=150,00\nSALVARRPS\n";
  const std::string gerado = proxy.GerarXMLPorTX2(tx2, "");
  EXPECT_EQ(gerado,
            "<nfse><identificador>lote-9</identificador><rps><numero_rps>123</numero_rps><serie_rps>A1</serie_rps>"
            "<data_emissao_rps>14/03/2025</data_emissao_rps></rps><nf><valor_total>150,00</valor_total></nf><prestador>"
            "<cpfcnpj>11222333000181</cpfcnpj><cidade>8357</cidade></prestador><tomador><cpfcnpj>98765432000198</cpfcnpj>"
            "<nome_razao_social>Cliente &amp; Filhos</nome_razao_social></tomador><itens><lista>"
            "<codigo_item_lista_servico>0107</codigo_item_lista_servico><descritivo>Análise e consultoria</descritivo>"
            "<aliquota_item_lista_servico>2,00</aliquota_item_lista_servico><valor_tributavel>150,00</valor_tributavel>"
            "</lista></itens></nfse>");
  const std::string xsd = (home / "NFS/Esquemas/IPM/ipm_nfse.xsd").string();
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(gerado), xsd), "");
  // The homologation marker lands where the schema allows it.
  c.SetAmbiente(akHomologacao);
  const std::string marcado = executarLimpo("AssinarXML_ViaProxy", {{"XML", gerado}});
  EXPECT_NE(marcado.find("<nfse><nfse_teste>1</nfse_teste><identificador>"), std::string::npos) << marcado;
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(marcado), xsd), "");

  c.SetAmbiente(akProducao);
  responder("sucesso.xml");
  EXPECT_NE(proxy.EnviarSincrono(gerado, kExtras).find("<numero_nfse>77</numero_nfse>"), std::string::npos);
  const auto q = requisicoes().back();
  EXPECT_EQ(q.raiz, "nfse");
  EXPECT_EQ(Arquivo(q).conteudo, ipm::ParaLatin1(std::string(ipm::kDeclaracaoIPM) + gerado));

  // A document holds one note: a second RPS is refused, not dropped.
  EXPECT_EQ(capturar([&] { proxy.GerarXMLPorTX2(tx2 + "INCLUIRRPS\nNumeroRps=124\nSALVARRPS\n", "Delimitador=#"); }),
            ipm::kMensagemLoteIPM);
}

TEST_F(NFSeIPMSim, TheUsualFailuresOfTheIssueTheQueryAndTheCancellation) {
  nfseprovedor::OpcoesCenarios o;
  // A SOAP fault is XML without the success code: "-1;" and the reply log for the issue, the
  // reply itself for the query and the cancellation.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  };
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(Nota(), kExtras); }, o);
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [&](const std::string& r) {
    EXPECT_NE(r.find("</faultstring>"), std::string::npos) << r;
  };
  o.alias = "ConsultarNFSe";
  CenariosPadrao([&] { return proxy.ConsultarNota("77", kExtras + ";SerieNFSe=1"); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return proxy.CancelarNota("77", kExtras); }, o);
  SemSegredos({kSenha}, {kSenha});
}

TEST_F(NFSeIPMSim, AFormPostsReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  RecusaRespostasHostis([&] { return proxy.ConsultarNota("77", kExtras + ";SerieNFSe=1"); }, RespostasXmlHostis(), "padrao",
                        "mensagem=IPM/sucesso.xml\n");
}

}  // namespace nfseipm
