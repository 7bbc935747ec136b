// The "ISSMAP" collection against the stand-in over TLS (tests/nfse/provedores/ISSMAP/): its
// aliases and refusals with nothing sent; the issue with the password of the Extras, the reply
// read out of its SOAP body without the ISO-8859-1 declaration, the pointer file of the PASNF
// number only for an issued note, a pointer failure after an issue kept out of the answer; the
// cancellation's nine values and its key; the print link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkIssMapCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeProvedorTeste.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseissmap {

using namespace fb::nfse;
namespace fs = std::filesystem;

// The password has characters that XML must escape, so its plain and escaped forms differ and each
// can be searched for on its own.
const std::string kSenha = "m4p&<s3nh4>";
const std::string kExtras = "Senha=" + kSenha;
// The registration 4546565 and the PASNF number 77 are the two parts of the pointer file's name,
// "4546565_77.txt". The tests below change or remove the number to see what follows.
const std::string kNota =
    "<Nota><InscricaoMunicipal>4546565</InscricaoMunicipal><PASNF><Numero>77</Numero><Data>2025-03-14</Data></PASNF>"
    "<Discriminacao>Pintura</Discriminacao><Valor>10.00</Valor></Nota>";

class NFSeIssMapSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ISSMAP"}, "TESTEISSMAP");
    c.CarregarConfiguracoesCidade();
    respostas();
  }
  // Sets the replies of both services in one call, because each scenario replaces the one before
  // it. "resto" is put ahead of the two sections and holds extra rules, such as a reply for one
  // value in the request.
  void respostas(const std::string& envio = "emitida.xml", const std::string& cancelamento = "cancelada.xml",
                 const std::string& resto = "") {
    cenario(resto + "\n[servico:RecepcionarLoteRps]\nmensagem=ISSMAP/" + envio +
            "\n[servico:CancelarNfse]\nmensagem=ISSMAP/" + cancelamento + "\n");
  }
  std::string logResposta(const std::string& alias) {
    // The alias must name a SOAP command: the result of the cast is used at once, and another kind
    // of item would give a null pointer.
    return dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias))->ArquivoLogResposta();
  }
  // The PASNF number goes in a parameter of its own and not in the Extras. Left empty, it lets the
  // number in the Extras count.
  std::string cancelar(const std::string& chave, const std::string& extras, const std::string& pasnf = "") {
    return executar("CancelarNota_ViaProxy", {{"ChaveNota", chave}, {"Extras", extras}, {"NumeroPasNf", pasnf}});
  }
};

TEST_F(NFSeIssMapSim, RegistersItsAliasesAndRefusesWhatItHasNotWithNothingSent) {
  EXPECT_EQ(fb::join(nfsebase::ApelidosListados(nfsebase::Pasta("ISSMAP")), ","),
            c.ObterColecao()->GetItems().ObterApelidos());
  // The messages are compared to the letter, with the "\r" between their two sentences, so they
  // are written out here in full.
  const std::string chaveSemNumero =
      "Erro ao obter valor da chave do Cancelamento de NFSe. O Número da NFSe não informado.\rA chave do cancelamento é "
      "formada pelo Numéro da NFSe e o Código Verificação no seguinte formato: 555_ASGABASD.";
  const std::string chaveSemCodigo =
      "Erro ao obter valor da chave do Cancelamento de NFSe. O Código Verificação não informado.\rA chave do cancelamento "
      "é formada pelo Numéro da NFSe e o Código Verificação no seguinte formato: 555_ASGABASD.";
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // Most rows are operations the provider lacks, called both through the proxy and as direct
  // commands, since each way in has its own check. The last rows lack a value the cancellation or
  // the issue needs; "555" and "555_" are both keys without a verification code.
  const std::vector<Recusa> recusas = {
      {"TX2", [&] { executar("GerarXMLPorTX2", {{"ArquivoTX2", "formato=tx2"}}); }, issmap::kMensagemTx2},
      {"TX2 pelo proxy", [&] { proxy.GerarXMLPorTX2("formato=tx2", ""); }, issmap::kMensagemTx2},
      {"envio assíncrono", [&] { proxy.Enviar(kNota, kExtras); }, issmap::kMensagemAssincrono},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", kExtras); }, issmap::kMensagemNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", kExtras); }, issmap::kMensagemNaoSuportada},
      {"consulta por RPS", [&] { proxy.ConsultarNFSePorRPS("1", "A", "1", kExtras); }, issmap::kMensagemNaoSuportada},
      {"notas tomadas pelo proxy", [&] { executar("ConsultarNotasTomadas_ViaProxy", {}); }, issmap::kMensagemNaoSuportada},
      {"situação do lote", [&] { executar("ConsultarSituacaoLoteRPS", {}); }, issmap::kMensagemNaoSuportada},
      {"lote", [&] { executar("ConsultarLoteRPS", {}); }, issmap::kMensagemNaoSuportada},
      {"NFS-e", [&] { executar("ConsultarNFSe", {}); }, issmap::kMensagemNaoSuportada},
      {"NFS-e por RPS", [&] { executar("ConsultarNFSePorRPS", {}); }, issmap::kMensagemNaoSuportada},
      {"notas tomadas", [&] { executar("ConsultarNotasTomadas", {}); }, issmap::kMensagemNaoSuportada},
      {"registro do RPS", [&] {
         // The print mode is set inside the call because the refusal depends on it: the RPS and
         // the NFS-e have messages of their own.
         c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
         executar("GerarRegisterXml", {{"XML", kNota}});
       },
       issmap::kMensagemRegistroRps},
      {"registro da NFS-e", [&] {
         c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
         executar("GerarRegisterXml", {{"XML", kNota}});
       },
       issmap::kMensagemRegistro},
      {"envio sem senha", [&] { proxy.EnviarSincrono(kNota, "Senha=   "); }, "Parâmetro Extra \"Senha\" não possui valor"},
      {"cancelamento sem senha", [&] { cancelar("555_ASGABASD", "NumeroPasNf=77"); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"cancelamento sem PASNF", [&] { cancelar("555_ASGABASD", kExtras); },
       "Parâmetro Extra \"NumeroPasNf\" não possui valor"},
      {"chave vazia", [&] { cancelar("", kExtras + ";NumeroPasNf=77"); }, chaveSemNumero},
      {"chave sem código", [&] { cancelar("555", kExtras + ";NumeroPasNf=77"); }, chaveSemCodigo},
      {"chave com código vazio", [&] { cancelar("555_", kExtras + ";NumeroPasNf=77"); }, chaveSemCodigo},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  EXPECT_TRUE(requisicoes().empty());
  // Signing is accepted and gives the note back unchanged, so a caller that signs before every
  // send needs no special case for this provider.
  EXPECT_EQ(executar("AssinarXML_ViaProxy", {{"XML", kNota}}), kNota);
}

// The issue: the password as XML text, the note without its CDATA markers; the answer read out of
// the SOAP body, unescaped, without the declaration; the pointer file of the registration and the
// PASNF number only for a note number other than empty and "0"; an error code answers "-1;".
TEST_F(NFSeIssMapSim, IssuesWithThePasswordAndPointsOnlyAnIssuedNote) {
  // The note is passed inside CDATA markers, and the body check below expects it without them,
  // directly inside the Notas element.
  const std::string r = proxy.EnviarSincrono("<![CDATA[" + kNota + "]]>", kExtras + ";Cabecalho=true");
  // The ABRASF header around the reply as it came, out of its body and unescaped.
  EXPECT_TRUE(fb::startsWith(r, "<EnviarLoteSincrono><Header><TipoRetorno>")) << r;
  EXPECT_NE(r.find("<return><Nota><Numero>321</Numero>"), std::string::npos) << r;
  EXPECT_EQ(r.find("ISO-8859-1"), std::string::npos) << r;
  // Exactly one request must have been made before its body is read, so the issue did not send
  // anything twice.
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string corpo = requisicoes().back().corpo;
  // The password is escaped while the note goes in as XML. Escaping the note as well would turn
  // its elements into text.
  EXPECT_NE(corpo.find("<Senha>" + TqbkCustomNFSe::EscaparXml(kSenha) + "</Senha><Notas>" + kNota + "</Notas>"),
            std::string::npos)
      << corpo;
  golden("requisicoes/enviar_sincrono.xml", corpo);
  EXPECT_EQ(ponteiros(), std::vector<std::string>{"4546565_77.txt"});
  // The pointer file holds the path of the log of the request just sent, which links the
  // registration and number to that file.
  EXPECT_EQ(fb::trim(fb::readFile(home / "Ponteiros" / "4546565_77.txt")), c.GetUltimoLogEnvio());
  EXPECT_EQ(fb::readFile(c.GetUltimoLogResposta()).find("ISO-8859-1"), std::string::npos);
  // The file is removed so that the later checks for no pointer files look only at what the
  // following issues create.
  fs::remove(home / "Ponteiros" / "4546565_77.txt");

  // Note number "0": answered, no pointer file. A wrong password (as data): the Erro's code.
  respostas("sem-numero.xml");
  EXPECT_NE(proxy.EnviarSincrono(kNota, kExtras).find("<Numero>0</Numero>"), std::string::npos);
  // The rule answers any request that holds the value "errada" with the refusal, so the wrong
  // password alone decides the reply while the two usual replies stay in place.
  respostas("emitida.xml", "cancelada.xml", "[valor:errada]\nmensagem=ISSMAP/senha-invalida.xml\n");
  const std::string recusado = proxy.EnviarSincrono(kNota, "Senha=errada");
  // A refusal is answered as "-1;" followed by the path of the reply's log, where the provider's
  // message can be read.
  EXPECT_EQ(recusado, "-1;" + logResposta("EnviarLoteRPS"));
  EXPECT_TRUE(ponteiros().empty());

  // A note without its PASNF number, issued: the answer stays the issued note, the key failure
  // goes to the exception log once, no pointer file.
  respostas();
  const fs::path exLog = home / "LogErro" / "nfse_exception.log";
  // The log may not exist yet, and then its earlier content counts as empty. Its length is used
  // below to look only at what this issue has added.
  const std::string antes = fs::exists(exLog) ? fb::readFile(exLog) : std::string();
  // This takes out the number element and leaves the rest of PASNF with its date, so the note can
  // be sent but the pointer's key cannot be formed.
  const std::string semPasnf = fb::replaceAll(kNota, "<PASNF><Numero>77</Numero>", "<PASNF>");
  // The note has already been issued at this point. Answering with the pointer failure would tell
  // the caller that the issue failed, and it might be sent again.
  EXPECT_NE(proxy.EnviarSincrono(semPasnf, kExtras).find("<Numero>321</Numero>"), std::string::npos);
  const std::string depois = fb::readFile(exLog).substr(antes.size());
  EXPECT_EQ(fb::engine::ContarOcorrencias(
                "EqbkNFSeXmlInvalidoServico : Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave",
                depois),
            1)
      << depois;
  EXPECT_TRUE(ponteiros().empty());

  // The canned replies are dropped first, because the shared scenarios set their own.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(kNota, kExtras); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao([&] { return cancelar("555_ASGABASD", kExtras, "77"); }, o);
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {TqbkCustomNFSe::EscaparXml(kSenha)});
}

// The cancellation's nine values in order; the code, the motive, the PASNF number and the key.
TEST_F(NFSeIssMapSim, CancelsWithItsNineValuesAndTellsTheOutcome) {
  const std::string r = cancelar("555_ASGABASD", kExtras + ";Cabecalho=true", "77");
  EXPECT_NE(r.find("<CancelarNota><Header><Cancelada>true</Cancelada><Obs></Obs></Header>"), std::string::npos) << r;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);
  // Cancels and returns the body just sent. The extras passed in begin with ";" because they are
  // appended to the password.
  auto corpo = [&](const std::string& chave, const std::string& extras, const std::string& pasnf) {
    cancelar(chave, kExtras + extras, pasnf);
    return requisicoes().back().corpo;
  };
  struct Linha {
    const char* caso;
    std::string chave, extras, pasnf;
    std::vector<std::string> contem;
  };
  // A missing code and " 0 " both go out as 6, while 3 is kept. The parameter's 77 wins over the
  // 88 of the Extras, which counts only when the parameter is empty, and is trimmed. The motive is
  // escaped, and a default text replaces it when none is given.
  const std::vector<Linha> linhas = {
      {"sem código: 6", "555_ASGABASD", "", "77",
       {"<NumeroNfse>555</NumeroNfse><CodigoVerificacao>ASGABASD</CodigoVerificacao>",
        "<Motivo>NFSe cancelada a pedido do prestador.</Motivo><CodigoCancelamento>6</CodigoCancelamento>"}},
      {"código 0: 6", "1_X", ";CodigoCancelamento= 0 ", "77", {"<CodigoCancelamento>6</CodigoCancelamento>"}},
      {"código 3 fica", "1_X", ";CodigoCancelamento=3;MotivoCancelamento=Erro & valor", "77",
       {"<Motivo>Erro &amp; valor</Motivo><CodigoCancelamento>3</CodigoCancelamento>"}},
      {"PASNF do parâmetro vence o dos Extras", "1_X", ";NumeroPasNf=88", "77", {"<PASNF><Numero>77</Numero></PASNF>"}},
      {"PASNF dos Extras sem parâmetro", "1_X", ";NumeroPasNf= 88 ", "", {"<PASNF><Numero>88</Numero></PASNF>"}},
      {"data de hoje", "1_X", "", "77", {"<DataCancelamento>2025-03-14</DataCancelamento>"}},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    const std::string texto = corpo(l.chave, l.extras, l.pasnf);
    for (const auto& t : l.contem) EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
  }
  // Only the cancellation's reply changes. The refusal is told in the header, with false and the
  // provider's text in Obs, and not as an exception.
  respostas("emitida.xml", "cancelamento-recusado.xml");
  const std::string recusado = cancelar("555_ASGABASD", kExtras + ";Cabecalho=true", "77");
  EXPECT_NE(recusado.find("<Cancelada>false</Cancelada><Obs>Nota já cancelada</Obs>"), std::string::npos) << recusado;
  SemSegredos({kSenha, TqbkCustomNFSe::EscaparXml(kSenha)}, {TqbkCustomNFSe::EscaparXml(kSenha)});
}

// The link from XML or from a text that is not XML: "&amp;" as "&", blanks removed; the canned
// replies through the provider's conversion profile.
TEST_F(NFSeIssMapSim, GivesThePrintLinkAndConvertsItsReplies) {
  // The parser turns "a&amp;amp;b c" into "a&amp;b c", then "&amp;" becomes "&" and the blank
  // goes, which leaves "a&bc". The second text has a loose "&" and does not parse, so its single
  // "&amp;" is resolved in the text itself.
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "<Nota><url>a&amp;amp;b c</url></Nota>"}}), "a&bc");
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", "texto <url>a&amp;b c</url> & mais"}}), "a&bc");
  // A link made only of blanks counts as missing and raises the error, instead of giving an empty
  // address.
  EXPECT_EQ(capturar([&] { executar("ObterLinkImpressaoNfse", {{"XML", "<Nota><url> </url></Nota>"}}); }),
            "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  const std::string emitida = proxy.EnviarSincrono(kNota, kExtras);
  EXPECT_EQ(executar("ObterLinkImpressaoNfse", {{"XML", emitida}}), "https://nfse.issmap.example/nota?n=321&c=AB12CD");

  // The converter reads its scripts and cities from the NFS directory, so the test's city file has
  // to be copied there before the city is chosen.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEISSMAP");
  const auto ok = t.ConverterEnvioSincrono(emitida);
  EXPECT_EQ(ok->Status(), 0) << ok->Motivo();
  ASSERT_EQ(ok->Notas()->Count(), 1);
  // The key joins the note number and the verification code with "_", the same form as
  // "555_ASGABASD" that the cancellation splits, so a converted note can be cancelled with it
  // directly.
  EXPECT_EQ(ok->Notas()->Item(0)->ChaveCancelamento(), "321_AB12CD");
  respostas("emitida.xml", "cancelada.xml", "[valor:errada]\nmensagem=ISSMAP/senha-invalida.xml\n");
  proxy.EnviarSincrono(kNota, "Senha=errada");
  // The refused send returns only "-1;" and a path, so the converter is given the logged reply,
  // where the provider's message is.
  const auto erro = t.ConverterEnvioSincrono(fb::readFile(logResposta("EnviarLoteRPS")));
  EXPECT_NE(erro->Status(), 0);
  EXPECT_NE(erro->Motivo().find("Senha inválida"), std::string::npos) << erro->Motivo();
  respostas();
  // The same cancellation is converted twice, with the accepted and then the refused reply, so the
  // status has to come from the reply itself: zero for the first and another value for the second.
  EXPECT_EQ(t.ConverterCancelamento(cancelar("555_ASGABASD", kExtras, "77"))->Status(), 0);
  respostas("emitida.xml", "cancelamento-recusado.xml");
  EXPECT_NE(t.ConverterCancelamento(cancelar("555_ASGABASD", kExtras, "77"))->Status(), 0);
}

}  // namespace nfseissmap
