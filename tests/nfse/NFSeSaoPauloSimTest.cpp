// The São Paulo layout: the fixed-width texts an RPS and a cancellation are signed from, their value
// rules, and their signatures checked with the test certificate's public key; then the "SaoPaulo"
// collection against the stand-in (tests/nfse/provedores/SaoPaulo/): the TX2 lot with each RPS's
// text signature and the lot's, the sends and their answers, the pedidos signed whole, the
// homologation refusals, the lot query's header, the cancellation's answer, the print registers
// and the print link.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeSaoPauloTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

// The RPS of the first example: registration 1234567, series "a", number 15, issued on 5 March 2024,
// taxed "T", normal, no ISS retained, 1000.00 of services, no deductions, service 2658, a CNPJ taker.
Parametros rpsExemplo() {
  return {{"InscricaoPrestador", "1234567"}, {"SerieRPS", "a"},          {"NumeroRPS", "15"},
          {"DataEmissao", "2024-03-05T10:20:30"}, {"TributacaoRPS", "T"}, {"StatusRPS", "N"},
          {"ISSRetido", "false"},          {"ValorServicos", "1000.00"}, {"ValorDeducoes", "0"},
          {"CodigoServico", "2658"},       {"CPFCNPJTomador", "12345678000195"}};
}
// The fields stand in this order: registration in 8 digits, series in upper case padded to 5,
// number in 12, date in 8, "T", "N" and "N" for tax, status and ISS, two values of 15 digits in
// cents, service in 5, the taker's kind and its document in 14. Their widths add up to 86, and
// 1000.00 becomes 000000000100000.
const std::string kTextoExemplo =
    "01234567A    00000000001520240305TNN00000000010000000000000000000002658212345678000195";

using NFSeSaoPauloTextos = nfsesaopaulo::Textos;

// MontarTextoAssinatura gives the plain text and InternalExecute signs that same text into the
// response, so each text is first compared literally and then used to check the signature. A wrong
// width therefore shows as a text difference and not just as a signature that fails.
TEST_F(NFSeSaoPauloTextos, TheRpsAndCancellationTextsAndTheirSignatures) {
  using saopaulo::TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo;
  using saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo;
  auto rps = comando<TqbkGerarAssinaturaAdicionalSaoPaulo>(rpsExemplo());
  EXPECT_EQ(rps->MontarTextoAssinatura(), kTextoExemplo);
  ASSERT_EQ(kTextoExemplo.size(), 86u);
  rps->InternalExecute(&c);
  // RSA signatures are not readable, so the response is checked against the text instead of being
  // compared with a stored value. An empty answer from verificar is the success.
  EXPECT_EQ(verificar(kTextoExemplo, rps->GetResponse()), "");

  // With an intermediary (a CPF, its ISS flag "sim"): 102 characters.
  Parametros comIntermediario = rpsExemplo();
  // The two intermediary parameters only add to the text: the first 86 characters stay as they
  // were and 16 more follow.
  comIntermediario.insert(comIntermediario.end(),
                          {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "sim"}});
  const std::string texto102 = comando<TqbkGerarAssinaturaAdicionalSaoPaulo>(comIntermediario)->MontarTextoAssinatura();
  // The tail is the document kind "1" for a CPF, the CPF filled with zeros to 14 digits and the
  // ISS flag, here "sim" turned into "S": 1 + 14 + 1 = 16 characters, and 86 + 16 = 102.
  EXPECT_EQ(texto102, kTextoExemplo + "100012345678909S");
  EXPECT_EQ(texto102.size(), 102u);

  // A cancellation text is the registration in 8 digits and the note number in 12. The first row
  // needs filling on both sides (1234567 to 01234567, 42 to 000000000042); the second already has
  // the full widths and must pass unchanged.
  for (const auto& [inscricao, nota, esperado] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"1234567", "42", "01234567000000000042"},
                                                                     {"87654321", "123456789012", "87654321123456789012"}}) {
    auto cancelamento =
        comando<TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo>({{"InscricaoPrestador", inscricao}, {"NumeroNFe", nota}});
    EXPECT_EQ(cancelamento->MontarTextoAssinatura(), esperado);
    cancelamento->InternalExecute(&c);
    EXPECT_EQ(verificar(esperado, cancelamento->GetResponse()), "");
  }
}

// The value rules, one table: each row changes the first example's parameters; the text's part it
// must give, or the failure it must raise.
TEST_F(NFSeSaoPauloTextos, TheValueRules) {
  // A row expects either an ending or a failure. With both texts empty it only asks that no
  // exception comes, and the length check at the end of the loop covers that row.
  struct Caso {
    const char* nome;
    Parametros mudancas;
    // Only the end is compared because the changed fields lie there: "no taker" must end in kind
    // "3" and 14 zeros, and the masked values must end in 150000 and 12, each filled to 15 digits,
    // before service 02658 and kind "2".
    std::string fim;   // the text must end so
    std::string erro;  // or raise this
  };
  // The accepted spellings differ by parameter. ISSRetido and StatusRPS are compared with their
  // case, so "True" and "n" fail, while the intermediary's flag takes "NÃO" in capitals and counts
  // as "N" when it is not given. Masks are dropped from the values ("1.500,00" gives the digits
  // 150000, "-1/2" gives 12) but not from the taker's CNPJ, whose 18 characters are refused.
  const std::vector<Caso> casos = {
      {"ISSRetido True refused", {{"ISSRetido", "True"}}, "", "Valor inválido para o parâmetro ISSRetido"},
      {"StatusRPS outside its list", {{"StatusRPS", "n"}}, "", "Valor inválido para o parâmetro StatusRPS"},
      {"a masked 18-character CNPJ", {{"CPFCNPJTomador", "12.345.678/0001-95"}}, "",
       "Valor inválido para o parâmetro CPFCNPJTomador"},
      {"a CPF taker", {{"CPFCNPJTomador", "12345678909"}}, "100012345678909", ""},
      {"no taker", {{"CPFCNPJTomador", ""}}, "3" + std::string(14, '0'), ""},
      {"masked values", {{"ValorServicos", "1.500,00"}, {"ValorDeducoes", "-1/2"}},
       "000000000150000000000000000012026582" "12345678000195", ""},
      {"an intermediary with an empty flag", {{"CPFCNPJIntermediario", "12345678000195"}}, "21234567800019" "5N", ""},
      {"an intermediary of another length", {{"CPFCNPJIntermediario", "123"}}, "",
       "Valor inválido para o parâmetro CPFCNPJIntermediario"},
      {"an intermediary flag outside its values",
       {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "talvez"}}, "",
       "Valor inválido para o campo ISSRetidoIntermediario. Valores aceitos: 1, sim, true, 2, nao, não, false."},
      {"the flag NÃO in capitals", {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "NÃO"}},
       "100012345678909N", ""},
      {"values longer than their width are not cut", {{"NumeroRPS", "1234567890123"}}, "", ""},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    Parametros p = rpsExemplo();
    // The changes are appended after the example's own entries, so a name can occur twice in the
    // list. The rows rely on the later entry winning; putting the changes first would test the
    // unchanged example.
    for (const auto& m : k.mudancas) p.push_back(m);
    auto cmd = comando<saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo>(p);
    std::string texto;
    // capturar gives the message of the exception, or an empty text when none is raised. The same
    // comparison thus proves the failure of the refused rows and the absence of one in the others.
    const std::string erro = capturar([&] { texto = cmd->MontarTextoAssinatura(); });
    EXPECT_EQ(erro, k.erro);
    if (!k.fim.empty()) {
      EXPECT_TRUE(fb::endsWith(texto, k.fim)) << texto;
    }
    // This check finds its row by the start of its name, so renaming that row would silently drop
    // it. A 13-digit number in the 12-digit field makes the text 87 characters instead of 86:
    // filling only adds zeros and does not shorten.
    if (std::string(k.nome).rfind("values longer", 0) == 0) {
      EXPECT_EQ(texto.size(), 87u) << texto;
    }
  }
}

// Every pedido is signed whole, without a reference Id, by the element of its kind.
TEST_F(NFSeSaoPauloTextos, EachPedidoIsSignedWholeByItsKind) {
  // The number chooses the kind of pedido and the name is the root element that must receive the
  // signature. The pairs belong together, as the signature is looked for right before the closing
  // tag of that root.
  const std::vector<std::pair<int, std::string>> pedidos = {
      {14, "PedidoConsultaNFe"},     {15, "PedidoConsultaNFePeriodo"}, {16, "PedidoConsultaLote"},
      {17, "PedidoInformacoesLote"}, {18, "PedidoCancelamentoNFe"},    {19, "PedidoConsultaCNPJ"},
  };
  for (const auto& [tipo, raiz] : pedidos) {
    SCOPED_TRACE(raiz);
    const std::string pedido = "<" + raiz + " xmlns=\"http://nfe.saopaulo.example/ws\"><Cabecalho Versao=\"1\">"
                               "<CPFCNPJRemetente><CNPJ>11222333000181</CNPJ></CPFCNPJRemetente></Cabecalho></" + raiz + ">";
    const std::string assinado = saopaulo::AssinarPedidoSaoPaulo(&c, pedido, "", tipo);
    std::size_t assinaturas = 0;
    // The failure text and the count are checked apart: the first tells that the signature found
    // holds, the second that there is exactly one.
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", assinado, {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u) << assinado;
    // In XML signatures an empty URI refers to the whole document, so the pedido needs no Id
    // attribute for the signature to point to.
    EXPECT_NE(assinado.find("<Reference URI=\"\">"), std::string::npos) << assinado;
    EXPECT_NE(assinado.find("</Signature></" + raiz + ">"), std::string::npos) << "the pedido's last child: " << assinado;
  }
}


// ---- the collection against the stand-in ----------------------------------------------------------------

namespace nb = nfsebase;
const char* const kPasta = "SaoPaulo";
using nfsesaopaulo::kVariaveis;
using nfsesaopaulo::Pedido;
using nfsesaopaulo::UmaLinha;
using nfsesaopaulo::ValorEm;

class NFSeSaoPaulo : public nfseprovedor::ProvedorSim {
 protected:
  // The collections are registered before the provider is started, and the city's settings are
  // read last. A test that changes nfseLocais.ini or the city must call
  // CarregarConfiguracoesCidade again, while a change of environment works at once through
  // SetAmbiente.
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({kPasta}, "TESTESAOPAULO");
    c.SetAmbiente(akProducao);
    c.SetInscricaoMunicipal("04546565");
    c.SetRemoverAcentos(false);
    c.CarregarConfiguracoesCidade();
  }
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=SaoPaulo/" + arquivo + "\n");
  }
  // The lot as the TX2 conversion leaves it, not yet signed. Tests that need a lot ready to send
  // take loteAssinado instead, which makes a new lot and signs it at each call.
  std::string gerado() { return proxy.GerarXMLPorTX2(nb::Fixture(kPasta, "tx2/dois-rps.tx2"), ""); }
  std::string loteAssinado() { return proxy.Assinar(gerado(), ""); }
  std::string pastaPonteiros() {
    return fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual());
  }
  void limparPonteiros() {
    // With the error code a folder that does not exist gives an empty iteration instead of an
    // exception, so this can run before any send has created the folder.
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(pastaPonteiros(), ec)) fs::remove(f.path());
  }
};

TEST_F(NFSeSaoPaulo, TheTx2LotCarriesEachRpsTextSignatureIsSignedWholeAndIsPointedTo) {
  // The aliases listed in the provider's folder must be those of the collection, in the same
  // order, since both lists are compared as one joined text.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta(kPasta)), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string lote = gerado();
  // Before signing, each Assinatura holds only 40 zeros to keep its place. The real text
  // signatures enter when the lot is signed, and must do so before the signature over the whole
  // lot, which would no longer hold if the content changed after it.
  EXPECT_NE(lote.find("<Assinatura>" + std::string(40, '0') + "</Assinatura>"), std::string::npos) << lote;

  const std::string assinado = proxy.Assinar(lote, "");
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << "the lot whole";
  // Each RPS's Assinatura: the signature of its own text (the second with a CPF taker and an
  // intermediary whose ISS is retained).
  fb::engine::TqbkXPath doc;
  doc.LoadXML(assinado);
  // The elements are selected by local name, so the query works whatever namespace the lot
  // declares. It takes only an Assinatura directly under an RPS.
  ASSERT_TRUE(doc.SelectNodes("//*[local-name()=\"RPS\"]/*[local-name()=\"Assinatura\"]"));
  // The second text shows the longer layout in a real lot: after service 02658 come "1" with
  // 00012345678909 for the CPF taker, then "2" with 55666777000100 and "S" for the intermediary.
  // The first ends at its CNPJ taker.
  const std::vector<std::string> textos = {
      "04546565A    00000000010120261215TNN00000000010000000000000000000002658298765432000198",
      "04546565A    00000000010220261215TNS0000000000200000000000000000000265810001234567890925566677700010" "0S"};
  // The loop below takes the nodes by position, so a different count has to stop the test here
  // before it reads past the list.
  ASSERT_EQ(doc.GetNodeList().size(), textos.size());
  for (std::size_t i = 0; i < textos.size(); ++i)
    EXPECT_EQ(nfsesaopaulo::VerificarTexto(tmp.path(), textos[i], doc.GetNodeList()[i].text()), "") << i;

  responder("PedidoEnvioLoteRPS", "lote-aceito.xml");
  // An accepted send answers the bare lot number. The proxy's failures begin with "-1" instead,
  // which is how callers tell the two apart.
  EXPECT_EQ(proxy.Enviar(assinado, ""), "15");
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "PedidoEnvioLoteRPS");
  EXPECT_EQ(r.acao, "envioLoteRPS");
  EXPECT_EQ(nb::Normalizar(Pedido(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
  golden("requisicoes/envio-lote.xml", r.corpo, kVariaveis);
  EXPECT_NE(c.GetUltimoLogEnvio().find("_101_enviar_lote_rps_envio"), std::string::npos) << c.GetUltimoLogEnvio();
  // The 7-digit registration padded to 8 in the pointer names.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"04546565_101_A_RPS.txt", "04546565_102_A_RPS.txt"}));
  // A pointer file holds just the path of the log of the sent lot. The print registers use it to
  // get from a registration, number and series back to the RPS when no lot is handed to them.
  EXPECT_EQ(fb::trim(fb::readFile(fs::path(pastaPonteiros()) / "04546565_101_A_RPS.txt")), c.GetUltimoLogEnvio());
}

TEST_F(NFSeSaoPaulo, TheSendsAnswerTheLotNumberOrMinusOneWithTheReplyLog) {
  // One signed lot serves all the rows; only the environment and the scripted reply change between
  // them.
  const std::string assinado = loteAssinado();
  struct Caso {
    const char* retorno;
    TAmbienteKind ambiente;
    bool aceito;  // the lot number, else "-1;" and the reply log
    const char* resposta;
  };
  // The same reply can mean different things by environment: lot number 0 is a success in
  // homologation, answered as "0", but in production it gives "-1;" and the log. An Alerta 224 in
  // production is answered that way too, although the city took the lot.
  const std::vector<Caso> casos = {
      {"lote-aceito.xml", akHomologacao, true, "15"},
      {"lote-zero.xml", akHomologacao, true, "0"},
      {"lote-zero.xml", akProducao, false, ""},
      {"lote-alerta-224.xml", akProducao, false, ""},
      {"lote-erro.xml", akProducao, false, ""},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.retorno) + (k.ambiente == akHomologacao ? " homologação" : " produção"));
    // Pointers from the row before would be counted in this one, so the folder is emptied first.
    // Without this the refused lot at the end would still show two files.
    limparPonteiros();
    c.SetAmbiente(k.ambiente);
    responder("PedidoEnvioLoteRPS", k.retorno);
    const std::string resposta = proxy.Enviar(assinado, "");
    EXPECT_EQ(resposta, k.aceito ? std::string(k.resposta) : "-1;" + c.GetUltimoLogResposta());
    const authsim::NfseRequisicao r = requisicoes().back();
    if (k.ambiente == akHomologacao) {
      // The environment changes the action, the name of the log and the element around the
      // message. The pedido inside keeps its root, so the same scripted reply serves both
      // environments.
      EXPECT_EQ(r.acao, "testeenvio");
      EXPECT_NE(c.GetUltimoLogEnvio().find("teste_envio_lote_rps_envio"), std::string::npos) << c.GetUltimoLogEnvio();
      EXPECT_NE(r.corpo.find("<TesteEnvioLoteRPSRequest"), std::string::npos) << r.corpo;
    } else {
      EXPECT_EQ(r.acao, "envioLoteRPS");
    }
    // Pointers follow the city's acceptance (Sucesso and a lot number), whatever the proxy answers.
    const bool aceitoPelaCidade = std::string(k.retorno) != "lote-erro.xml";
    // The lot has two RPS, hence two files or none. The production row with lot number 0 shows the
    // difference: the proxy answers "-1;" and the log, yet both pointers are written.
    EXPECT_EQ(arquivosPonteiro().size(), aceitoPelaCidade ? 2u : 0u);
  }
  c.SetAmbiente(akHomologacao);
  responder("PedidoEnvioLoteRPS", "lote-aceito.xml");
  proxy.Enviar(assinado, "");
  golden("requisicoes/envio-lote-teste.xml", requisicoes().back().corpo, kVariaveis);

  // Pointers that cannot be written (a file where their folder goes): the lot was accepted, so the
  // send still answers its number and the failure to write the pointers is left in the exception log.
  limparPonteiros();
  c.SetAmbiente(akProducao);
  const fs::path ponteiros = fs::path(pastaPonteiros()).parent_path();  // without its final "/"
  // std::filesystem::remove deletes a directory only when it is empty and throws otherwise, so the
  // pointers must be cleared before the folder can give way to a file.
  fs::remove(ponteiros);
  nfsetest::gravar(ponteiros, "x");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "15");
  // The file is still there, so the send neither replaced it by a folder nor wrote over it as one;
  // the answer "15" above really came with the pointers unwritten.
  EXPECT_TRUE(fs::is_regular_file(ponteiros));
  fs::remove(ponteiros);
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(assinado, ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
}

// A city whose section says EscapeXml gets the signed lot in its request as escaped text, in both
// environments' templates.
TEST_F(NFSeSaoPaulo, ACityThatEscapesGetsTheLotAsEscapedText) {
  const std::string assinado = loteAssinado();
  const fs::path locais = home / "nfseLocais.ini";
  // The key goes right under the section's header because an ini key belongs to the section above
  // it. The settings are read again afterwards, or the city would keep sending the lot as XML.
  nfsetest::gravar(locais, fb::replaceAll(fb::readFile(locais), "[TESTESAOPAULO]\n", "[TESTESAOPAULO]\nEscapeXml=1\n"));
  c.CarregarConfiguracoesCidade();
  for (const TAmbienteKind ambiente : {akProducao, akHomologacao}) {
    SCOPED_TRACE(ambiente == akProducao ? "produção" : "homologação");
    c.SetAmbiente(ambiente);
    // The lot is taken back from the built request still escaped and compared with the escaping of
    // the signed lot. Comparing it unescaped would not tell whether the request carried text or
    // elements.
    const std::string texto = Pedido(montar("EnvioLoteRPS", {{"XML", assinado}}));
    EXPECT_EQ(texto, TqbkCustomNFSe::EscaparXml(assinado));
  }
}

TEST_F(NFSeSaoPaulo, EachPedidoIsSignedWholeInItsRequest) {
  struct Caso {
    const char* nome;
    const char* raiz;
    const char* acao;
    std::function<void()> executar;
  };
  // The order of the rows matters: the checks after the loop take the requests by position, 1 for
  // the query by RPS, 2 for the received notes and 6 for the cancellation. A new row belongs at
  // the end, or those positions have to move with it.
  const std::vector<Caso> casos = {
      {"consulta-nfe", "PedidoConsultaNFe", "consultaNFe", [&] { proxy.ConsultarNota("502", ""); }},
      {"consulta-nfe-rps", "PedidoConsultaNFe", "consultaNFe", [&] { proxy.ConsultarNFSePorRPS("101", "A", "RPS", ""); }},
      {"consulta-nfe-recebidas", "PedidoConsultaNFePeriodo", "consultaNFeRecebidas",
       [&] {
         executar("ConsultaNFeRecebidas", {{"CPFCNPJTomador", "98765432000198"}, {"InscricaoTomador", ""},
                                           {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-15"}, {"NumeroPagina", ""}});
       }},
      {"consulta-nfe-emitidas", "PedidoConsultaNFePeriodo", "consultaNFeEmitidas",
       [&] {
         executar("ConsultaNFeEmitidas", {{"CNPJEmissor", "11222333000181"}, {"InscricaoPrestador", "04546565"},
                                          {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-15"}, {"NumeroPagina", "2"}});
       }},
      {"consulta-lote", "PedidoConsultaLote", "consultaLote", [&] { proxy.ConsultarLote("15", ""); }},
      {"consulta-informacoes-lote", "PedidoInformacoesLote", "consultaInformacoesLote",
       [&] { executar("ConsultaInformacoesLote", {{"NumeroLote", "15"}}); }},
      {"cancelamento", "PedidoCancelamentoNFe", "cancelamentoNFe", [&] { proxy.CancelarNota("502_x", ""); }},
      {"consulta-cnpj", "PedidoConsultaCNPJ", "consultaCNPJ",
       [&] { executar("ConsultaCNPJ", {{"CNPJContribuinte", "98765432000198"}}); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    // All the kinds get the same reply, since this test looks at what was sent and not at how the
    // answer is read.
    responder(k.raiz, "consulta-notas.xml");
    const std::size_t antes = requisicoes().size();
    k.executar();
    const auto rs = requisicoes();
    // Each operation must send exactly one request. This also keeps the request positions equal to
    // the row positions, on which the checks below depend.
    ASSERT_EQ(rs.size(), antes + 1);
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.raiz, k.raiz);
    EXPECT_EQ(r.acao, k.acao);
    const std::string m = Pedido(r.corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", m, {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u);
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo, kVariaveis);
  }
  // The cancellation carries the signature of the registration and the note's number.
  EXPECT_EQ(nfsesaopaulo::VerificarTexto(tmp.path(), "04546565000000000502",
                                         ValorEm(Pedido(requisicoes().at(6).corpo), "AssinaturaCancelamento")),
            "");
  // The blank page went as "1"; the note query by RPS carried no note part.
  EXPECT_EQ(ValorEm(Pedido(requisicoes().at(2).corpo), "NumeroPagina"), "1");
  // ValorEm gives an empty text for an element that is not in the message, so this shows that the
  // query by RPS names no note.
  EXPECT_EQ(ValorEm(Pedido(requisicoes().at(1).corpo), "NumeroNFe"), "");
}

TEST_F(NFSeSaoPaulo, HomologationAndBadValuesAreRefusedBeforeAnythingIsSent) {
  const std::string homologacao = "Esta operação não está mais disponível para o ambiente de homologação.";
  c.SetAmbiente(akHomologacao);
  // No reply is scripted for these queries: each must stop with the homologation message before a
  // request leaves. Sending a lot is not in the list, as that still works in homologation through
  // its test action.
  const std::vector<std::pair<std::string, Parametros>> consultas = {
      {"ConsultaNFe", {{"NumeroNFe", "502"}}},
      {"ConsultaNFeRecebidas", {{"CPFCNPJTomador", "98765432000198"}, {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-15"}}},
      {"ConsultaNFeEmitidas",
       {{"CNPJEmissor", "11222333000181"}, {"InscricaoPrestador", "1"}, {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-15"}}},
      {"ConsultaLote", {{"NumeroLote", "15"}}},
      {"ConsultaInformacoesLote", {{"NumeroLote", "15"}}},
      {"CancelamentoNFe", {{"NumeroNFe", "502"}}},
      {"ConsultaCNPJ", {{"CNPJContribuinte", "98765432000198"}}},
  };
  for (const auto& [alias, parametros] : consultas) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(capturar([&] { executar(alias, parametros); }), homologacao);
  }
  c.SetAmbiente(akProducao);
  // Here the RPS is complete, with number and series, and so competes with the note number. The
  // last part of this test leaves the series empty and the same pair of numbers is accepted.
  EXPECT_EQ(capturar([&] { executar("ConsultaNFe", {{"NumeroNFe", "502"}, {"NumeroRPS", "101"}, {"SerieRPS", "A"}}); }),
            "Não é possível realizar uma consulta de NFe buscando por NFe e por RPS. Favor especificar ou somente o "
            "número da NFe ou o número e a série do RPS.");
  for (const char* alias : {"ConsultaNFeRecebidas", "ConsultaNFeEmitidas"}) {
    SCOPED_TRACE(alias);
    const bool recebidas = std::string(alias) == "ConsultaNFeRecebidas";
    // A masked CNPJ has 18 characters and is neither 11 nor 14 long, so the mask is not removed
    // for the caller. Both queries must refuse it with the same message.
    EXPECT_EQ(capturar([&] {
                executar(alias, {{recebidas ? "CPFCNPJTomador" : "CNPJEmissor", "12.345.678/0001-95"},
                                 {recebidas ? "InscricaoTomador" : "InscricaoPrestador", "1"},
                                 {"DtInicio", "2026-12-01"}, {"DtFim", "2026-12-15"}});
              }),
              "Parâmetro CPFCNPJTomador inválido (deve ter 11 ou 14 caracteres).");
  }
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";
  // A note number with an RPS number but no series: only the note part.
  const std::string m = Pedido(montar("ConsultaNFe", {{"NumeroNFe", "502"}, {"NumeroRPS", "101"}, {"SerieRPS", ""}}));
  EXPECT_EQ(ValorEm(m, "NumeroNFe"), "502");
  // The key of the RPS needs the number and the series together. With the series empty the whole
  // part is left out, instead of going with an empty element.
  EXPECT_EQ(m.find("ChaveRPS"), std::string::npos) << m;
}

TEST_F(NFSeSaoPaulo, TheLotQueryHeaderAndTheCancellationAnswer) {
  // The situation in the header follows the kind of reply: notes give LoteNotas and 4, a list of
  // errors gives ListaErros and 3. Of the two notes in the first reply only 502 is listed as
  // cancelled.
  const struct {
    const char* retorno;
    const char* cabecalho;
  } lotes[] = {
      {"consulta-notas.xml",
       "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote><NotasCanceladas><NumeroNfse>502</NumeroNfse>"
       "</NotasCanceladas>"},
      {"consulta-erro.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
  };
  for (const auto& k : lotes) {
    SCOPED_TRACE(k.retorno);
    responder("PedidoConsultaLote", k.retorno);
    // The header comes only when the extra parameter asks for it. The expected text runs on to the
    // opening of ConsultaLote, which fixes that the city's reply follows right after the header.
    const std::string r = proxy.ConsultarLote("15", "Cabecalho=true");
    EXPECT_NE(r.find("<ConsultarLote><Header>" + std::string(k.cabecalho) + "</Header><ConsultaLote>"), std::string::npos)
        << r;
  }
  // Only the successful reply gives true with an empty Obs. An alert counts as not cancelled, even
  // when it says the note was cancelled already, and its message goes to Obs as an error's does.
  const struct {
    const char* retorno;
    const char* cabecalho;
  } cancelamentos[] = {
      {"cancelamento-sucesso.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
      {"cancelamento-alerta.xml", "<Cancelada>false</Cancelada><Obs>NF-e já cancelada.</Obs>"},
      {"cancelamento-erro.xml", "<Cancelada>false</Cancelada><Obs>NF-e não pode ser cancelada.</Obs>"},
  };
  for (const auto& k : cancelamentos) {
    SCOPED_TRACE(k.retorno);
    responder("PedidoCancelamentoNFe", k.retorno);
    const std::string r = proxy.CancelarNota("502_x", "Cabecalho=true");
    EXPECT_NE(r.find("<CancelarNota><Header>" + std::string(k.cabecalho) + "</Header>"), std::string::npos) << r;
  }
}

TEST_F(NFSeSaoPaulo, TheRegistersFindEachNotesOwnRps) {
  const std::string assinado = loteAssinado();
  // The command is found by alias as a general item, and the two register methods belong to the
  // derived class. A failed cast gives null, so the test has to stop before the first call.
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  const std::string rps = UmaLinha(registro->GerarRegisterXmlRps(&c, assinado));
  EXPECT_EQ(fb::split(rps, '\n').size(), 1u);
  EXPECT_NE(rps.find("<NumeroRPS>101</NumeroRPS>"), std::string::npos) << rps;
  EXPECT_NE(rps.find("<NumeroRPS>102</NumeroRPS>"), std::string::npos) << rps;

  const std::string consulta = nb::Fixture(kPasta, "retornos/consulta-notas.xml");
  // The positions must rise in the order RPS 102, note 503, RPS 101, note 502. Number 101 is
  // searched from note 503 on, so that it counts only within the second record. The records follow
  // the reply, which lists note 503 first.
  auto verificarNotas = [&](const std::string& registroNfse) {
    const std::string r = UmaLinha(registroNfse);
    // Note 503 is RPS 102's, note 502 RPS 101's, each record its own.
    const std::size_t rps102 = r.find("<NumeroRPS>102</NumeroRPS>");
    const std::size_t nota503 = r.find("<NumeroNFe>503</NumeroNFe>");
    const std::size_t rps101 = r.find("<NumeroRPS>101</NumeroRPS>", nota503);
    const std::size_t nota502 = r.find("<NumeroNFe>502</NumeroNFe>");
    EXPECT_NE(rps102, std::string::npos) << r;
    EXPECT_NE(rps101, std::string::npos) << r;
    EXPECT_LT(rps102, nota503) << r;
    EXPECT_LT(nota503, rps101) << r;
    EXPECT_LT(rps101, nota502) << r;
    EXPECT_NE(r.find("<Registro><RPS>"), std::string::npos) << "no wrapper around the RPS: " << r;
  };
  {
    SCOPED_TRACE("from RpsLogEnvio");
    // With the sent lot given, the RPS are taken from it and no pointer is needed; nothing has
    // been sent yet in this test.
    verificarNotas(registro->GerarRegisterXmlNFSe(&c, consulta, assinado));
  }
  {
    SCOPED_TRACE("from the pointer files: a 7-digit registration through its 8-digit pointer name");
    responder("PedidoEnvioLoteRPS", "lote-aceito.xml");
    // This send must succeed, because it writes the log and the two pointer files that the next
    // call, given no lot, has to find its RPS through.
    ASSERT_EQ(proxy.Enviar(assinado, ""), "15");
    verificarNotas(registro->GerarRegisterXmlNFSe(&c, consulta, ""));
  }
  // A reply value holding a quote selects nothing else: compared in code, it matches no RPS.
  const std::string aspas = fb::replaceAll(consulta, "<NumeroRPS>101</NumeroRPS>", "<NumeroRPS>101\" or \"1\"=\"1</NumeroRPS>");
  EXPECT_EQ(capturar([&] { registro->GerarRegisterXmlNFSe(&c, aspas, assinado); }),
            "Não foi possível encontrar o RPS no arquivo de log");

  EXPECT_EQ(executar("RetornaStringQuebraDeLinha", {}), "|");
  // Indice counts from 1: the reply has two notes, 503 of RPS 102 and 502 of RPS 101, so 2 gives
  // "101".
  EXPECT_EQ(executar("RetornaCampoComum", {{"XML", consulta}, {"CampoComum", "0"}, {"Indice", "2"}}), "101");
}

TEST_F(NFSeSaoPaulo, ThePrintLinkEncodesItsValues) {
  // The test city's HostPortalNFe.
  const std::string pagina = std::string("https://nfe.saopaulo.example") + saopaulo::kPaginaImpressaoSaoPaulo;
  // The values go into the link encoded for a query: a space becomes "+", "&" becomes "%26" and
  // "=" becomes "%3d". An "&" left as it is would end the value early. The first row also shows
  // that a reply with several notes gives the link of its first, 503.
  const struct {
    const char* caso;
    std::string xml;
    std::string link;  // empty: refused
  } casos[] = {
      {"XML", nb::Fixture(kPasta, "retornos/consulta-notas.xml"),
       pagina + "?nf=503&inscricao=04546565&verificacao=KX7Q+A%26B&imprimir=1"},
      {"text that is no XML", "x <NumeroNFe>7</NumeroNFe><InscricaoPrestador>45&46</InscricaoPrestador>"
                              "<CodigoVerificacao>A B=C</CodigoVerificacao> <sem fim",
       pagina + "?nf=7&inscricao=45%2646&verificacao=A+B%3dC&imprimir=1"},
      {"no verification code", "<ChaveNFe><NumeroNFe>7</NumeroNFe><InscricaoPrestador>1</InscricaoPrestador></ChaveNFe>",
       ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    std::string link;
    // When the command raises, link stays empty and the message lands in erro. A row without an
    // expected link checks the message, the others the link, and print the message if they fail.
    const std::string erro = capturar([&] { link = executar("ObterLinkImpressaoNfse", {{"XML", k.xml}}); });
    if (k.link.empty())
      EXPECT_EQ(erro, "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    else
      EXPECT_EQ(link, k.link) << erro;
  }
  // The portal is the city's: a trailing "/" of it is not doubled, and a city that names none gets
  // no link to a made-up host.
  const std::string xml = nb::Fixture(kPasta, "retornos/consulta-notas.xml");
  // Each call starts from the city file's original text in cidades.locais, not from what the call
  // before wrote, so the calls do not depend on each other. The line passed must bring its own
  // line break, or be empty to take the setting out.
  const auto comPortal = [&](const std::string& linha) {
    nfsetest::gravar(home / "nfseLocais.ini",
                     fb::replaceAll(cidades.locais, "HostPortalNFe=https://nfe.saopaulo.example\n", linha));
    c.CarregarConfiguracoesCidade();
  };
  comPortal("HostPortalNFe=https://portal.teste/\n");
  EXPECT_TRUE(fb::startsWith(executar("ObterLinkImpressaoNfse", {{"XML", xml}}),
                             std::string("https://portal.teste") + saopaulo::kPaginaImpressaoSaoPaulo + "?nf=503"));
  comPortal("");
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", xml}}); }),
            saopaulo::kMensagemHostPortalSaoPaulo);
}

TEST_F(NFSeSaoPaulo, TheRepliesConvertThroughTheProvidersProfile) {
  // The converter reads its own copy of the city file under NFS, so the test cities are copied
  // over it first; otherwise TESTESAOPAULO might not be found there.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTESAOPAULO");
  const auto aceito = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/lote-aceito.xml"));
  EXPECT_EQ(aceito->Status(), 0) << aceito->Motivo();
  // The protocol of an accepted send is the lot number, the same "15" the proxy answers for this
  // reply.
  EXPECT_EQ(aceito->Protocolo(), "15");
  const auto recusado = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/lote-erro.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  // Status 2 is a refusal, and the reason must carry the city's error code so that the user can
  // see why.
  EXPECT_NE(recusado->Motivo().find("1057"), std::string::npos) << recusado->Motivo();
  const auto notas = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/consulta-notas.xml"));
  // Item counts from 0, so Item(1) is the second note. The count is asserted first because the
  // next lines would otherwise ask for an item that is not there.
  ASSERT_EQ(notas->Notas()->Count(), 2);
  EXPECT_EQ(notas->Notas()->Item(1)->NumeroNFSe(), "502");
  EXPECT_EQ(notas->Notas()->Item(1)->NumeroRPS(), "101");
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-sucesso.xml"))->Status(), 0);
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-erro.xml"))->Status(), 2);
}

TEST_F(NFSeSaoPaulo, TheUsualFailuresOfTheLotSend) {
  const std::string assinado = loteAssinado();
  // CenariosPadrao runs this send under the failures common to the providers. For a SOAP fault and
  // for a reply that is no XML the usual expectation is replaced: here the send must answer a text
  // that begins with "-1".
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); },
                 {.alias = "EnvioLoteRPS",
                  .substituidos = {{nfseprovedor::Cenario::FalhaSoap,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }},
                                   {nfseprovedor::Cenario::NaoXml,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }}}});
}

}  // namespace
