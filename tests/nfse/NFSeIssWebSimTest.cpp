// The "ISSWEB" collection against the stand-in over TLS (tests/nfse/provedores/ISSWEB/): its
// aliases and refusals; the credentials block in the issue (plain and escaped), the query by RPS
// and the unsigned cancellation; the password and the key masked everywhere; a wrong password
// answered by a message alone; the register giving each note its own RPS; the edge cases of the
// builders.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkIssWebCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

// A namespace of its own: the test sources are compiled in batches.
namespace nfseissweb {

using namespace fb::nfse;
namespace fs = std::filesystem;
using Parametros = std::vector<std::pair<std::string, std::string>>;

// Has < and > to be escaped and an @ that stays as it is. Its 13 characters are above the minimum
// of 8 that the refusal table checks.
const char* const kSenha = "s3nh@<segura>";
// Brings the & that the password lacks, so the two values together cover the three characters. Its
// 17 characters are above the key's minimum of 7.
const char* const kChave = "chave&privada-123";
const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

std::vector<std::string> apelidosListados() { return nfsebase::ApelidosListados(nfsebase::Pasta("ISSWEB")); }

// The message a request carries in its nfseDadosMsg (or its body's first element).
std::string dados(const std::string& corpo) {
  // msg stays empty when the element is absent or has no text, and the whole corpo is then
  // returned, so a caller can search the result in either case.
  std::string msg;
  fb::engine::LerValorXPath(corpo, "//*[local-name()=\"nfseDadosMsg\"]", msg);
  return msg.empty() ? corpo : msg;
}

// Fixture that registers the collections, starts the provider over the ISSWEB and ABRASF22 folders
// and loads the city's configuration. Tests send through the proxy, or through executar() when
// they need to set the command's parameters one by one, and read the outcome with dados() from the
// last request received. The state of c is shared within a test, so a changed CNPJ, registration
// or city must be put back before a step that counts on it.
class NFSeIssWebSim : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ISSWEB", "ABRASF22"}, "TESTEISSWEB");
    c.SetAmbiente(akHomologacao);
    c.CarregarConfiguracoesCidade();
  }
  // Does not touch the environment, which SetUp has already set on c.
  void cidade(const std::string& nome) {
    c.SetCidade(nome);
    c.CarregarConfiguracoesCidade();
  }
  // Runs a command without the proxy. The parameters belong to the command object and outlive a
  // call, so they are blanked first; otherwise a value from an earlier run would slip into this
  // one.
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // Keeps the part before the first '=' and drops the value: "NumeroRPS=3" becomes "NumeroRPS=".
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  std::string tx2(const std::string& nome) { return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string(); }
  // Generates one RPS from the template and signs it, in that order, since the signature covers
  // the generated text.
  std::string assinado() { return proxy.Assinar(proxy.GerarXMLPorTX2(tx2("um-rps"), "EnvioSincrono=true"), ""); }
  // The values go in raw and the builders do the escaping. A resto must start with its own ';'.
  static std::string extras(const std::string& resto = "") {
    return std::string("Senha=") + kSenha + ";ChavePrivada=" + kChave + resto;
  }
  // The user name expected for a CNPJ: the number, a hyphen and the municipal registration. It
  // reads the registration from c at the moment of the call, so a test that changes it gets a
  // different name. A CPF goes without the suffix and does not use this helper.
  std::string usuario() const { return std::string(testpki::kCnpjEmpresa) + "-" + c.GetInscricaoMunicipal(); }
};

TEST_F(NFSeIssWebSim, RegistersItsAliasesAndRefusesWhatItHasNotOrCannotSendWithNothingReceived) {
  // Compared as one joined text, so the order of the aliases counts as well as their names.
  EXPECT_EQ(fb::join(apelidosListados(), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string xml = assinado();
  struct Recusa {
    const char* caso;
    std::function<void()> executar;
    std::string mensagem;
  };
  // The values sit right at the limits. With a password of 7 and a key of 2 both are too short,
  // and the message about the password shows it is checked first. With a password of 8, just
  // enough, the key of 6 is the one refused. In the last row a line break parts the schema opening
  // from "<Rps>", so the place for the credentials is not found and the send stops.
  const std::vector<Recusa> recusas = {
      {"envio assíncrono", [&] { proxy.Enviar(xml, extras()); }, kNaoSuportada},
      {"consulta de lote", [&] { proxy.ConsultarLote("1", extras()); }, kNaoSuportada},
      {"consulta de nota", [&] { proxy.ConsultarNota("1", extras()); }, kNaoSuportada},
      {"sem senha no envio", [&] { proxy.EnviarSincrono(xml, std::string("ChavePrivada=") + kChave); },
       "Parâmetro Extra \"Senha\" não possui valor"},
      {"senha de 7 antes da chave curta", [&] { proxy.EnviarSincrono(xml, "Senha=1234567;ChavePrivada=12"); },
       "Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres."},
      {"chave de 6", [&] { proxy.EnviarSincrono(xml, "Senha=12345678;ChavePrivada=123456"); },
       "Parâmetro Extras ChavePrivada deve ter o tamanho mínimo de 7 caracteres."},
      {"sem Rps depois do esquema",
       [&] { proxy.EnviarSincrono(fb::replaceAll(xml, "nfse.xsd\"><Rps>", "nfse.xsd\">\n<Rps>"), extras()); },
       "Não foi possível inserir as credenciais na mensagem: nenhum \"<Rps>\" segue a abertura com o esquema "
       "\"nfse.xsd\". Nada foi enviado."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    EXPECT_EQ(capturar(r.executar), r.mensagem);
  }
  // A document of neither 11 nor 14 characters, in the three builders.
  c.SetCNPJ("1122233300018");
  // The CNPJ set above has 13 digits, one short of 14. The issue, the query and the cancellation
  // must give the same text.
  const std::string documento = "O CNPJ ou CPF do prestador deve ter 14 ou 11 caracteres; o informado tem 13: nada foi enviado";
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(xml, extras()); }), documento);
  EXPECT_EQ(capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }), documento);
  EXPECT_EQ(capturar([&] { proxy.CancelarNota("7_ABC", extras()); }), documento);
  // Put back first, or the refusals below would still be about the document and not about the
  // registration.
  c.SetCNPJ(testpki::kCnpjEmpresa);
  // A CNPJ without a registration.
  c.SetInscricaoMunicipal("");
  // The issue and the query word the missing registration differently, so each text is checked on
  // its own.
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(xml, extras()); }), "O campo Inscrição Municipal é obrigatório.");
  EXPECT_EQ(capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); }),
            "Para o padrão IssWeb é obrigatório informar a inscrição Municipal do Prestador.");
  // Checked once at the end, so it covers the table, the wrong document and the empty registration
  // together.
  EXPECT_TRUE(requisicoes().empty());
  // The character reference of a carriage return, the line break that the register test below puts
  // inside a Discriminacao.
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
}

TEST_F(NFSeIssWebSim, IssuesQueriesAndCancelsWithTheCredentialsAndKeepsTheSecretsMasked) {
  const std::string xml = assinado();
  // The signing proxy's RPS signature verifies as signed, before the send cuts the declaration's Id.
  std::size_t quantas = 0;
  // An empty text means no failure, which would also be the answer for a document with no
  // signature. The count of 1 below rules that out.
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(home / "rps.xml", xml, {"InfDeclaracaoPrestacaoServico"}, &quantas), "");
  EXPECT_EQ(quantas, 1u);
  // Written out by hand rather than with the collection's own escaping, so an error there cannot
  // hide in the expected value.
  const std::string bloco = "<credenciais><usuario>" + usuario() +
                            "</usuario><senha>s3nh@&lt;segura&gt;</senha><chavePrivada>chave&amp;privada-123</chavePrivada>"
                            "</credenciais>";
  const std::string emitida = proxy.EnviarSincrono(xml, extras(";Cabecalho=true"));
  EXPECT_EQ(emitida.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u)
      << emitida << "\n" << requisicoes().back().resposta;
  ASSERT_EQ(requisicoes().size(), 1u);
  const std::string enviado = dados(requisicoes().back().corpo);
  // The opening tag has no attribute left: the Id it was signed with is gone from the sent
  // message.
  EXPECT_NE(enviado.find("<InfDeclaracaoPrestacaoServico><Rps>"), std::string::npos) << enviado;
  // Fixes the position too: the block comes straight after the schema opening and straight before
  // the first "<Rps>".
  EXPECT_NE(enviado.find("nfse.xsd\">" + bloco + "<Rps><InfDeclaracaoPrestacaoServico><Rps>"), std::string::npos) << enviado;
  // Valid 2.02 once the block is taken out (the signature's reference went with the Id).
  const std::string semBloco = fb::replaceAll(enviado, bloco, "");
  // The block is no part of the 2.02 schema, so the message is validated without it.
  EXPECT_EQ(nfseprovedor::ErroEsquema(fb::xml::Document::parse(semBloco), "nfse/ABRASF/2.02/nfse v202.xsd"), "");
  valores["USUARIO"] = usuario();
  golden("requisicoes/enviar_sincrono.xml", requisicoes().back().corpo, {"SignatureValue", "DigestValue", "X509Certificate"});
  // The whole list is compared, so a second pointer file would fail as well as a missing one.
  EXPECT_EQ(ponteiros(), std::vector<std::string>{std::string(testpki::kCnpjEmpresa) + "_3_1.txt"});

  const std::string consulta = proxy.ConsultarNFSePorRPS("3", "A1", "1", extras());
  golden("requisicoes/consultar_nfse_rps_cnpj.xml", requisicoes().back().corpo);
  EXPECT_NE(dados(requisicoes().back().corpo).find(bloco), std::string::npos);
  // Eleven characters make the prestador a CPF, which has its own expected request. The call goes
  // through capturar because what matters here is the request, not how the query ends.
  c.SetCNPJ("12345678909");
  capturar([&] { proxy.ConsultarNFSePorRPS("3", "A1", "1", extras()); });
  c.SetCNPJ(testpki::kCnpjEmpresa);
  golden("requisicoes/consultar_nfse_rps_cpf.xml", requisicoes().back().corpo);

  // The number and the code come from the note just issued and are joined with "_" to form the key
  // that the cancellation takes apart again.
  const std::string numero = tag(emitida, "Numero");
  const std::string codigo = tag(emitida, "CodigoVerificacao");
  capturar([&] { proxy.CancelarNota(numero + "_" + codigo, extras()); });
  const std::string cancelamento = dados(requisicoes().back().corpo);
  EXPECT_NE(cancelamento.find("<CodigoVerificacao>" + codigo + "</CodigoVerificacao>"), std::string::npos) << cancelamento;
  // The extras carry neither a code nor a reason, so this line and the next check the defaults
  // that fill them in.
  EXPECT_NE(cancelamento.find("<CodigoCancelamento>EE</CodigoCancelamento>"), std::string::npos) << cancelamento;
  EXPECT_NE(cancelamento.find("<MotivoCancelamento>ERRO NA EMISSAO.</MotivoCancelamento>"), std::string::npos);
  // Searching for the bare word covers a Signature element with or without a prefix.
  EXPECT_EQ(cancelamento.find("Signature"), std::string::npos);
  valores["CODIGO"] = codigo;
  golden("requisicoes/cancelar_nfse.xml", requisicoes().back().corpo);

  // The escaped message: the block escaped before the escaped RPS.
  cidade("TESTEISSWEBESC");
  capturar([&] { proxy.EnviarSincrono(xml, extras()); });
  // Takes the raw body and not dados(), because the escaping itself is being checked and reading
  // the element's value would undo it.
  const std::string escapado = requisicoes().back().corpo;
  // The password is escaped twice, once as text in the block and once with the whole message: its
  // "<" becomes "&lt;" and then "&amp;lt;". The tags of the block are escaped once.
  EXPECT_NE(escapado.find("nfse.xsd&quot;&gt;&lt;credenciais&gt;&lt;usuario&gt;" + usuario() +
                          "&lt;/usuario&gt;&lt;senha&gt;s3nh@&amp;lt;segura&amp;gt;&lt;/senha&gt;"),
            std::string::npos)
      << escapado;
  EXPECT_NE(escapado.find("&lt;/chavePrivada&gt;&lt;/credenciais&gt;&lt;Rps&gt;"), std::string::npos) << escapado;
  // Compared unescaped, so the signature values inside the escaped message are blanked.
  golden("requisicoes/enviar_sincrono_escapado.xml", TqbkCustomNFSe::DesescaparXml(escapado),
         {"SignatureValue", "DigestValue", "X509Certificate"});

  // Given raw and escaped, since the logs of a request would show the escaped form.
  SemSegredos({kSenha, kChave, issweb::EscaparTexto(kSenha), issweb::EscaparTexto(kChave)},
              {issweb::EscaparTexto(kSenha)});
}

TEST_F(NFSeIssWebSim, AWrongPasswordIsAnsweredByAMessageAloneAndTheUsualFailures) {
  const std::string xml = assinado();
  // This scenario is chosen by a value in the request, the wrong password, and not by the service.
  cenario("[valor:errada12]\nmensagem=ISSWEB/senha-invalida.xml\n");
  // Eight and seven characters, exactly the minimum lengths: the builder lets them through and the
  // refusal comes from the reply.
  const std::string recusada = proxy.EnviarSincrono(xml, "Senha=errada12;ChavePrivada=1234567");
  EXPECT_EQ(recusada, "-1;" + c.GetUltimoLogResposta());
  EXPECT_NE(fb::readFile(c.GetUltimoLogResposta()).find("Usuário ou senha inválidos."), std::string::npos);
  // Kept as text now, because the sends that follow change which log is the last one.
  const std::string respostaRecusada = fb::readFile(c.GetUltimoLogResposta());
  cenario("");

  // The city's conversion profile: a message alone is an error; a note's cancellation key carries
  // its verification code, the second part the cancellation proxy reads.
  const std::string emitida = proxy.EnviarSincrono(xml, extras());
  // The converter reads its cities from NFS/nfseLocais.ini, so the file must be in place before
  // its settings are made.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEISSWEB");
  const auto erro = t.ConverterEnvioSincrono(respostaRecusada);
  // The converter must treat a reply with a message and no note as a failure and pass the
  // provider's text on as the reason.
  EXPECT_NE(erro->Status(), 0);
  EXPECT_NE(erro->Motivo().find("Usuário ou senha inválidos."), std::string::npos) << erro->Motivo();
  const auto ok = t.ConverterEnvioSincrono(emitida);
  EXPECT_EQ(ok->Status(), 0) << ok->Motivo();
  // Asserted, because Item(0) below needs a note to be there.
  ASSERT_EQ(ok->Notas()->Count(), 1);
  const auto nota = ok->Notas()->Item(0);
  EXPECT_EQ(nota->ChaveCancelamento(), nota->NumeroNFSe() + "_" + nota->CodigoVerificacao());
  // Needed beside the comparison above: with an empty code, a key such as "7_" would still match.
  EXPECT_FALSE(nota->CodigoVerificacao().empty());

  // One set of options serves the three runs. The alias must be changed before each, so that it
  // names the command its lambda executes.
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(xml, extras()); }, o);
  o.alias = "ConsultarNFSePorRPS";
  // executar() blanks the parameters at the start of each call, so repeated scenarios begin from
  // the same state.
  CenariosPadrao([&] { return executar("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"TipoRPS", "1"}, {"Extras", extras()}}); }, o);
  o.alias = "CancelarNFSe";
  CenariosPadrao(
      [&] {
        // Gives the number and the verification code as separate parameters, a path that does not
        // depend on splitting a "number_code" key.
        return executar("CancelarNFSe",
                        {{"NumeroNFSe", "7"}, {"CodigoCancelamento", "1"}, {"CodigoVerificacao", "X"}, {"Extras", extras()}});
      },
      o);
  SemSegredos({kSenha, kChave}, {});
}

TEST_F(NFSeIssWebSim, EdgeCasesOfTheBuildersAndTheRegister) {
  auto cancelamento = [&](const std::string& chave, const std::string& resto) {
    capturar([&] { proxy.CancelarNota(chave, extras(resto)); });
    return dados(requisicoes().back().corpo);
  };
  struct Linha {
    const char* caso;
    std::function<std::string()> executar;
    std::vector<std::string> contem;
  };
  // The rows follow how the cancellation picks its values. A code of " 0 " counts as none and
  // becomes EE, while 1 is kept; a blank reason gets the default text. The key 123_ABC splits into
  // the number 123 and the code ABC, but a CodigoVerificacao of XYZ in the extras wins over ABC.
  const std::vector<Linha> linhas = {
      {"usuário CNPJ-IM 123",
       [&] {
         // The registration is changed for this row alone and put back before returning, as later
         // rows share the same c.
         c.SetInscricaoMunicipal("123");
         const std::string m = cancelamento("7_X", "");
         c.SetInscricaoMunicipal(nfserequests::kIm);
         return m;
       },
       {std::string("<usuario>") + testpki::kCnpjEmpresa + "-123</usuario>"}},
      {"código 0 com brancos vira EE", [&] { return cancelamento("7_X", ";CodigoCancelamento= 0 "); },
       {"<CodigoCancelamento>EE</CodigoCancelamento>"}},
      {"código 1 fica", [&] { return cancelamento("7_X", ";CodigoCancelamento=1"); },
       {"<CodigoCancelamento>1</CodigoCancelamento>"}},
      {"motivo em branco", [&] { return cancelamento("7_X", ";MotivoCancelamento=  "); },
       {"<MotivoCancelamento>ERRO NA EMISSAO.</MotivoCancelamento>"}},
      {"123_ABC sem código nos Extras", [&] { return cancelamento("123_ABC", ""); },
       {"<Numero>123</Numero>", "<CodigoVerificacao>ABC</CodigoVerificacao>", "<CodigoCancelamento>EE</CodigoCancelamento>"}},
      {"código dos Extras vence a chave", [&] { return cancelamento("123_ABC", ";CodigoVerificacao=XYZ"); },
       {"<CodigoVerificacao>XYZ</CodigoVerificacao>"}},
      {"CPF: usuário só o CPF", [&] {
         // The registration is still set here, yet the user is the bare CPF: the suffix belongs to
         // a CNPJ.
         c.SetCNPJ("12345678909");
         const std::string m = cancelamento("7_X", "");
         c.SetCNPJ(testpki::kCnpjEmpresa);
         return m;
       },
       {"<usuario>12345678909</usuario>", "<Cpf>12345678909</Cpf>"}},
      {"Id da declaração cortado no envio", [&] {
         capturar([&] { proxy.EnviarSincrono(assinado(), extras()); });
         return dados(requisicoes().back().corpo);
       },
       {"<InfDeclaracaoPrestacaoServico><Rps>"}},
  };
  for (const auto& l : linhas) {
    SCOPED_TRACE(l.caso);
    const std::string texto = l.executar();
    // All the texts of a row must be present, and a miss prints both the text sought and the whole
    // message.
    for (const auto& t : l.contem) EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
  }

  // A register of two notes gives each the RPS of its own number.
  const std::string log =
      "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
      "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo>"
      "</IdentificacaoRps></Rps><Discriminacao>um&#xd;dois</Discriminacao></InfDeclaracaoPrestacaoServico></Rps>"
      "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>2</Numero><Serie>A</Serie><Tipo>1</Tipo>"
      "</IdentificacaoRps></Rps><Discriminacao>segunda</Discriminacao></InfDeclaracaoPrestacaoServico></Rps>"
      "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  // Takes two numbers, the note's own and that of its RPS, so that a note can be tied to an RPS in
  // a different position of the log.
  auto nota = [](const std::string& n, const std::string& rps) {
    return "<CompNfse><Nfse><InfNfse><Numero>" + n + "</Numero><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>"
           "<Rps><IdentificacaoRps><Numero>" + rps + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps>"
           "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico>"
           "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
  };
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // Note 10 points to RPS 2, note 11 to RPS 1 and note 12 to RPS 9, which the log does not have.
  // The first two are crossed, so pairing by position would give the wrong texts.
  const std::string reg = executar(
      "GerarRegisterXml", {{"XML", "<ListaNfse>" + nota("10", "2") + nota("11", "1") + nota("12", "9") + "</ListaNfse>"},
                           {"RpsLogEnvio", log}});
  // The names follow the expected place in the register, not the text: note 10 comes first and
  // carries "segunda". The text of RPS 1 was logged as "um&#xd;dois" and is written as "um|dois".
  const auto primeira = reg.find("segunda"), segunda = reg.find("um|dois");
  EXPECT_NE(primeira, std::string::npos) << reg;
  EXPECT_NE(segunda, std::string::npos) << reg;
  EXPECT_LT(primeira, segunda) << reg;
  // Looks again just past the first match: note 12 must not borrow the RPS of another note.
  EXPECT_EQ(reg.find("segunda", primeira + 1), std::string::npos) << reg;
  // A note whose number is not in the log still gets its section, with nothing in it.
  EXPECT_NE(reg.find("<Rps>\n</Rps>"), std::string::npos) << "the note of no RPS of the log: " << reg;
}

}  // namespace nfseissweb
