// The NF-e events against the authorities' stand-in, on a note it authorised: correction letters,
// cancellations, the recipient's manifests and number-range voiding; the checks made before
// anything is signed; the recipient files and their rebuild from the logs.
#include <gtest/gtest.h>

#include "fiscal/nfe/component/qbkNFeEventos.h"
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"
#include "tests/nfe/NFeOperacoesSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// The key depends on the company's CNPJ and the note number alone, so a test can name it before
// the note is sent, or without sending it at all.
std::string chaveDe(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

class NFeEventosTest : public nfeteste::NFeOperacoesTest {
 protected:
  // Signs, sends and queries a note until the stand-in authorised it; returns its protocol.
  std::string autorizar(long long n) {
    const std::string ret = nfe->EnviarNF(std::to_string(n), nfe->AssinarNota(nfeteste::NotaLeiaute400(n)), false);
    std::string r;
    // The reply to the sending carries a receipt number, and the result has to be fetched with it.
    // r starts empty, so at least one query is made; after five without status 104 (batch
    // processed) the expectation below fails.
    for (int i = 0; i < 5 && tag(r, "cStat") != "104"; ++i) r = nfe->ConsultarRecibo(tag(ret, "nRec"));
    EXPECT_EQ(tag(r, "cStat"), "104") << r;
    const std::string nProt = tag(r, "nProt");
    // Status 104 speaks for the batch, not for the note. The 15-digit protocol is what shows that
    // the note got its own result.
    EXPECT_EQ(nProt.size(), 15u) << r;
    // Forgets the logs of the authorisation, so the tests can compare the whole log list with what
    // the event alone produced.
    logs.clear();
    gerados.clear();
    return nProt;
  }

  std::pair<int, std::string> verificar(const std::string& xml, const char* elemento) {
    auto f = tmp.path() / "verificar-evento.xml";
    fb::writeFileAtomic(f, xml);
    // The signature refers to the signed element by its Id. Without --id-attr, xmlsec1 does not
    // know that this attribute of the given element is an identifier and cannot resolve the
    // reference. The result is the exit code, 0 when the signature verifies, with the program's
    // output.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                       elemento, f.string()});
  }

  // The body of the last request the stand-in received for a service.
  std::string ultimoPedido(const std::string& servico) {
    auto p = pedidos(servico);
    // With no request recorded the result is empty, so the assertions of the calling test fail
    // instead of back() being called on an empty list.
    if (p.empty()) return {};
    std::string env = fb::readFile(p.back());
    fb::platform::TqbkNFeKarstUtils u;
    std::string corpo;
    // Skips the service's wrapper element and takes its first child, which is the signed document
    // itself. Matching on local-name keeps the expression independent of the envelope's prefixes.
    u.ConsultarXPath(env, "//*[local-name()='Body']/*/*[1]", false, "", corpo);
    return corpo;
  }

  // Keeps the order in which the logs were raised, so comparing with a list checks that the
  // request is logged before the reply.
  std::vector<std::string> tiposLog() const {
    std::vector<std::string> t;
    for (const auto& l : logs) t.push_back(l.tipo);
    return t;
  }
};

// Holds everything the cleaning has to deal with: an accent, the three characters that need
// escaping, and line breaks as CR LF, CR alone and LF alone. Each break ends up as a single blank
// in the text sent.
const std::string kTexto = "Corrige o endereço: Rua A & B <fundos>\r\nsala 2\rbloco 3\nfim";

}  // namespace

TEST_F(NFeEventosTest, CorrectionLettersAreRegisteredAndRebuiltFromTheirLogs) {
  const std::string chave = chaveDe(501);
  autorizar(501);

  const std::string r1 = nfe->EnviarCCe_param(chave, kTexto, "", "35", "77", 1, "-03:00");
  // There are two levels of status: 128 is the answer for the batch and comes first, while 135
  // inside it is the answer for the event. Reading the first cStat alone would not tell whether
  // the letter was registered.
  EXPECT_EQ(tag(r1, "cStat"), "128") << r1;
  EXPECT_NE(r1.find("<cStat>135</cStat>"), std::string::npos) << r1;
  EXPECT_EQ(tiposLog(), (std::vector<std::string>{"env-lot", "rec"}));
  EXPECT_EQ(logs[0].arquivo, log + "77-env-lot.xml");

  // The request as the stand-in received it: valid, signed, the text cleaned and escaped.
  const std::string pedido = ultimoPedido("evento");
  EXPECT_EQ(nfeteste::ErrosEsquema(pedido, "PL_009_V4/envCCe_v1.00.xsd"), "");
  auto [rc, saida] = verificar(pedido, "infEvento");
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(pedido.find("<xCorrecao>Corrige o endereco: Rua A &amp; B &lt;fundos&gt; sala 2 bloco 3 fim</xCorrecao>"),
            std::string::npos)
      << pedido;
  // The Id is "ID", the event type 110110, the 44-digit key and the sequence in two digits, so
  // sequence 1 ends in 01.
  EXPECT_NE(pedido.find("Id=\"ID110110" + chave + "01\""), std::string::npos);
  EXPECT_NE(pedido.find("<CNPJ>" + std::string(testpki::kCnpjEmpresa) + "</CNPJ>"), std::string::npos);
  // A blank date-time is the current time at the event's offset.
  const std::string dh = tag(pedido, "dhEvento");
  // 19 characters of date and time plus 6 of offset, as in 2026-12-13T10:20:30-03:00.
  ASSERT_EQ(dh.size(), 25u) << dh;
  EXPECT_TRUE(dh.ends_with("-03:00"));
  const auto lido = fb::parseIso(dh.substr(0, 19));
  ASSERT_TRUE(lido);
  // The first 19 characters are local time at -03:00, so the current UTC time is moved back three
  // hours before comparing. The two minutes of tolerance leave room for the signing and sending.
  const long long esperado = fb::DateTime::nowUtc().addSeconds(-3 * 3600).toEpochSeconds();
  EXPECT_LE(std::llabs(lido->toEpochSeconds() - esperado), 120);

  const std::string arquivo = dest + chave + "-cce.xml";
  ASSERT_TRUE(existe(arquivo));
  const std::string proc = fb::readFile(arquivo);
  EXPECT_EQ(nfeteste::ErrosEsquema(proc, "PL_009_V4/procCCeNFe_v1.00.xsd"), "");
  auto [rc2, saida2] = verificar(proc, "infEvento");
  EXPECT_EQ(rc2, 0) << saida2;

  // Sequence 2 replaces the file; the rebuild from the logs (names or texts) gives the same file.
  logs.clear();
  // The date comes in Brazilian order and the offset is blank. The request must still carry the
  // ISO form, with -03:00 filled in.
  const std::string r2 = nfe->EnviarCCe_param(chave, "Segunda correcao do endereco", "13/12/2026 10:20:30", "35", "78", 2, "");
  EXPECT_NE(r2.find("<cStat>135</cStat>"), std::string::npos) << r2;
  EXPECT_NE(ultimoPedido("evento").find("<dhEvento>2026-12-13T10:20:30-03:00</dhEvento>"), std::string::npos);
  const std::string proc2 = fb::readFile(arquivo);
  EXPECT_NE(proc2.find("<nSeqEvento>2</nSeqEvento>"), std::string::npos);
  const std::string id = nfe->GerarIdCCe(chave, 2);
  EXPECT_EQ(id, "ID110110" + chave + "02");
  // The returned text lacks the final line break that the file has, hence the one added for the
  // comparison. The logs are given by name and looked up in the log folder.
  EXPECT_EQ(nfe->GerarXMLCCeDestinatario(id, "78-env-lot.xml", "78-rec.xml", dest + "de-novo.xml") + "\r\n", proc2);
  EXPECT_EQ(fb::readFile(dest + "de-novo.xml"), proc2);
  // Here the arguments are the log texts themselves, and the empty destination means that the
  // result is just returned.
  EXPECT_EQ(nfe->GerarXMLCCeDestinatario(id, fb::readFile(log + "78-env-lot.xml"), fb::readFile(log + "78-rec.xml"), "") +
                "\r\n",
            proc2);
  // A letter the authority did not register builds nothing.
  EXPECT_EQ(Mensagem<EqbkEventoXmlDestinatario>([&] { nfe->GerarXMLCCeDestinatario(id, "78-env-lot.xml", r1.substr(0, 10), ""); }),
            "Não foi possível gerar o XML Destinatário: A CCe não está autorizada.");

  // The same letter twice: 573, no new file.
  fs::remove(arquivo);
  const std::string r3 = nfe->EnviarCCe_param(chave, "Segunda correcao do endereco", "", "35", "79", 2, "");
  EXPECT_NE(r3.find("<cStat>573</cStat>"), std::string::npos) << r3;
  EXPECT_FALSE(existe(arquivo));
}

TEST_F(NFeEventosTest, CorrectionLetterChecksFailBeforeSigning) {
  const std::string chave = chaveDe(502);
  // The count of requests is taken here and compared after all the cases, which proves that none
  // of the refused letters reached the service.
  const std::size_t antes = pedidos().size();
  struct Caso {
    std::string chave, texto, dataHora, cOrgao;
    int seq;
    std::string fuso, mensagem;
  };
  const std::string ok = "Texto de correcao valido";
  // Each case breaks one rule and leaves the others satisfied, so the message identifies the
  // check. The key ending in "x" still has 44 characters and fails on its content, while the one
  // cut to 43 fails on its length; "34" has two digits but is no state's code, and "curto
  // demais!!" has 14 characters, one short.
  const Caso casos[] = {
      {"", ok, "", "35", 1, "", "Chave da NF-e está vazia."},
      {chave.substr(0, 43) + "x", ok, "", "35", 1, "", "Chave da NF-e deve conter apenas números."},
      {chave.substr(0, 43), ok, "", "35", 1, "", "Chave da NF-e deve conter exatamente 44 dígitos."},
      {chave, ok, "", "", 1, "", "Favor Preencher Órgão."},
      {chave, ok, "", "350", 1, "", "Código do Órgão deve conter exatamente 2 dígitos"},
      {chave, ok, "", "34", 1, "", "Código do Órgão incorreto."},
      {chave, "", "", "35", 1, "", "Favor preencher o Texto de Correção"},
      {chave, "curto demais!!", "", "35", 1, "", "O Texto de Correção deve ter no mínimo 15 Caracteres"},
      {chave, ok, "", "35", 0, "", "Sequência mínima de 1 e máxima de 20."},
      {chave, ok, "", "35", 21, "", "Sequência mínima de 1 e máxima de 20."},
      {chave, ok, "2026-13", "35", 1, "", "Data/Hora do evento inválida"},
      {chave, ok, "", "35", 1, "03:00", "Fuso Horario do evento inválido, o valor deve ser no formato -HH:MM"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->EnviarCCe_param(c.chave, c.texto, c.dataHora, c.cOrgao, "1", c.seq, c.fuso); }),
              "Erro ao enviar CCe: " + c.mensagem);
  // Fourteen accented letters are fourteen characters.
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->EnviarCCe_param(chave, "ççççççççççççç", "", "35", "1", 1, ""); }),
            "Erro ao enviar CCe: O Texto de Correção deve ter no mínimo 15 Caracteres");
  EXPECT_EQ(pedidos().size(), antes);
  EXPECT_TRUE(logs.empty());

  // Building the Id has checks and an exception class of its own, and its messages come without
  // the prefix that EnviarCCe_param puts before them.
  EXPECT_EQ(Mensagem<EqbkNFeGerarIdCCeException>([&] { nfe->GerarIdCCe(chave.substr(1), 1); }),
            "Chave inválida para Gerar ID da CCe.");
  EXPECT_EQ(Mensagem<EqbkNFeGerarIdCCeException>([&] { nfe->GerarIdCCe(chave, 0); }),
            "Sequência Evento inválida para Gerar ID da CCe.");
  EXPECT_EQ(nfe->GerarIdCCe(chave, 3), "ID110110" + chave + "03");
}

TEST_F(NFeEventosTest, CancellationWritesItsFileAndRebuildsIt) {
  const std::string chave = chaveDe(503);
  const std::string nProt = autorizar(503);
  std::vector<std::string> avisados;
  // Collects the paths reported, so the test can show that the callback ran once and with the
  // recipient's file.
  nfe->OnXmlCanDestinatario = [&](const std::string& f) { avisados.push_back(f); };

  const std::string just = "Cancelação: pedido & <duplicado> do cliente";
  const std::string r = nfe->CancelarNFeEvento(chave, nProt, just, "", 1, "", "");
  EXPECT_NE(r.find("<cStat>135</cStat>"), std::string::npos) << r;
  EXPECT_EQ(tiposLog(), (std::vector<std::string>{"caneve-env", "caneve-ret"}));
  // The cancellation logs are named after the access key, while those of the correction letter are
  // named after the batch number.
  EXPECT_EQ(logs[0].arquivo, log + chave + "-caneve-env.xml");
  const std::string pedido = ultimoPedido("evento");
  EXPECT_EQ(nfeteste::ErrosEsquema(pedido, "PL_009_V4/envEventoCancNFe_v1.00.xsd"), "");
  auto [rc, saida] = verificar(pedido, "infEvento");
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(pedido.find("<xJust>Cancelacao: pedido &amp; &lt;duplicado&gt; do cliente</xJust>"), std::string::npos) << pedido;

  const std::string arquivo = dest + chave + "-caneve.xml";
  EXPECT_EQ(avisados, std::vector<std::string>{arquivo});
  const std::string proc = fb::readFile(arquivo);
  EXPECT_EQ(nfeteste::ErrosEsquema(proc, "PL_009_V4/procEventoCancNFe_v1.00.xsd"), "");
  // The robot rebuilds it from the files OnLog named.
  EXPECT_EQ(nfe->GerarXMLCancelamentoDestinatario(chave, logs[0].arquivo, logs[1].arquivo, "") + "\r\n", proc);
  // So does its e-mail from the logs, which reports the file written into the recipients' folder
  // before it mails it (no mail server here: the send itself fails).
  avisados.clear();
  fs::remove(arquivo);
  // The failure expected is that of the sending. By then the file has been rebuilt, written and
  // reported, so a mail problem does not lose it.
  EXPECT_TRUE(Mensagem<EqbkNFeEnviarNotaCanceladaDestinatario>([&] {
                nfe->EnviarNotaCanceladaDestinatario(chave, logs[0].arquivo, logs[1].arquivo, "cliente@cliente.com.br");
              }).starts_with("Erro ao enviar e-mail ao destinatário: "));
  EXPECT_EQ(avisados, std::vector<std::string>{arquivo});
  EXPECT_EQ(fb::readFile(arquivo) + "\r\n", proc);  // written as GerarXMLCancelamentoDestinatario writes it

  // The same cancellation again: 573, no file.
  fs::remove(arquivo);
  const std::string r2 = nfe->CancelarNFeEvento(chave, nProt, just, "", 1, "", "");
  EXPECT_NE(r2.find("<cStat>573</cStat>"), std::string::npos) << r2;
  EXPECT_FALSE(existe(arquivo));
}

TEST_F(NFeEventosTest, CancellationOutOfTimeAndItsChecks) {
  const std::string chave = chaveDe(504);
  const std::string nProt = autorizar(504);
  cenario("[servico:evento]\nresultado=155\n");
  const std::string r = nfe->CancelarNFeEvento(chave, nProt, "Cancelamento fora do prazo", "", 1, "-02:00", "5");
  EXPECT_NE(r.find("<cStat>155</cStat>"), std::string::npos) << r;
  EXPECT_EQ(nfeteste::ErrosEsquema(fb::readFile(dest + chave + "-caneve.xml"), "PL_009_V4/procEventoCancNFe_v1.00.xsd"), "");

  const std::size_t antes = pedidos().size();
  struct Caso {
    std::string chave, protocolo, fuso, mensagem;
  };
  // Cutting the first digit leaves 43 characters and fails on length; cutting it and adding "x"
  // gives 44 again and fails on content. These messages carry no "Erro ao enviar" prefix, unlike
  // those of the correction letter.
  const Caso casos[] = {
      {chave, nProt, "0300", "Fuso Horario do evento inválido, o valor deve ser no formato -HH:MM"},
      {"", nProt, "", "Chave da NF-e está vazia"},
      {chave.substr(1), nProt, "", "Chave da NF-e deve conter exatamente 44 dígitos"},
      {chave.substr(1) + "x", nProt, "", "Chave da NF-e deve conter apenas números"},
      {chave, "", "", "Código do Protocolo não pode ser vazio."},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Mensagem<EqbkNFeEventosException>([&] { nfe->CancelarNFeEvento(c.chave, c.protocolo, "Justificativa longa", "", 1, c.fuso, ""); }),
              c.mensagem);
  // Not one of the refused cancellations was sent.
  EXPECT_EQ(pedidos().size(), antes);
}

TEST_F(NFeEventosTest, TheFourManifestsOfTheRecipient) {
  const std::string chave = chaveDe(505);
  autorizar(505);
  // The recipient manifests with its own certificate, in the national environment.
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(testpki::sharedPki().outraP12(), testpki::kSenhaOutra);
  // The events are signed with the certificate named here. It has to be in the store already,
  // hence the import before it.
  nfe->NomeCertificado().SetText(testpki::kNomeOutra);
  // In the order of the type numbers 1 to 4; the loop reads entry tipo - 1, so type 4 takes
  // "-or-mde.xml".
  const char* sufixos[] = {"-co-mde.xml", "-ci-mde.xml", "-do-mde.xml", "-or-mde.xml"};
  for (int tipo = 1; tipo <= 4; ++tipo) {
    logs.clear();
    // All four types are given the same justification, although just one of them sends it, as the
    // check on xJust below shows.
    const std::string r = nfe->EnviarManifestacaoDestinatario(tipo, chave, testpki::kCnpjOutra,
                                                              "Operação não realizada & <devolvida>", "", 1, "", "91");
    EXPECT_NE(r.find("<cStat>135</cStat>"), std::string::npos) << tipo << r;
    // The Body's first child as received; the authority's answer inside validates.
    std::string ret;
    // The reply comes back with its outer element, which the event schema does not describe, so
    // the part that can be validated is taken out first.
    fb::platform::TqbkNFeKarstUtils().ConsultarXPath(r, "//*[local-name()='retEnvEvento']", false, "", ret);
    EXPECT_EQ(nfeteste::ErrosEsquema(ret, "PL_009_V4/retEnvEvento_v1.00.xsd"), "");
    EXPECT_EQ(tiposLog(), (std::vector<std::string>{"mandest-env", "mandest-ret"}));
    const std::string pedido = ultimoPedido("evento");
    EXPECT_EQ(nfeteste::ErrosEsquema(pedido, "PL_009_V4/envConfRecebto_v1.00.xsd"), "") << tipo;
    auto [rc, saida] = verificar(pedido, "infEvento");
    EXPECT_EQ(rc, 0) << saida;
    EXPECT_NE(pedido.find("<cOrgao>91</cOrgao>"), std::string::npos);
    // The two sides must agree: the tag is present for type 4 and absent for types 1 to 3, even
    // though a text was passed.
    EXPECT_EQ(pedido.find("<xJust>") != std::string::npos, tipo == 4) << pedido;
    if (tipo == 4) {
      EXPECT_NE(pedido.find("<xJust>Operacao nao realizada &amp; &lt;devolvida&gt;</xJust>"), std::string::npos);
    }
    const std::string arquivo = dest + chave + sufixos[tipo - 1];
    ASSERT_TRUE(existe(arquivo)) << arquivo;
    EXPECT_EQ(nfeteste::ErrosEsquema(fb::readFile(arquivo), "PL_009_V4/procConfRecebtoNFe_v1.00.xsd"), "") << arquivo;
  }
  // Returns the message of the failure for a given type, document and justification, with
  // everything else valid.
  auto m = [&](int tipo, const std::string& doc, const std::string& just) {
    return Mensagem<EqbkNFeEventosException>(
        [&] { nfe->EnviarManifestacaoDestinatario(tipo, chave, doc, just, "", 1, "", "91"); });
  };
  EXPECT_EQ(m(5, testpki::kCnpjOutra, ""), "Tipo do evento inválido.Apenas 1,2,3 e 4 são aceitos");
  EXPECT_EQ(m(4, testpki::kCnpjOutra, "   curta    "), "Justificativa deve possuir no mínimo 15 caracteres.");
  // The length decides the check: 14 digits are verified as a CNPJ and 11 as a CPF, both failing
  // here on their check digits, and any other length gets the general message.
  EXPECT_EQ(m(1, "11222333000182", ""), "CNPJ é inválido.");
  EXPECT_EQ(m(1, "12345678901", ""), "CPF é inválido.");
  EXPECT_EQ(m(1, "123", ""), "Campo CNPJ/CPF é inválido.");
}

TEST_F(NFeEventosTest, VoidingARangeOfNumbers) {
  // Two digits, as the key needs: 2026 gives 26. It comes from the clock because the accepted
  // range of years ends with the current one.
  const std::string ano = fb::formatMessage("%2.2d", fb::DateTime::now().year % 100);
  const std::string cnpj = testpki::kCnpjEmpresa;
  const std::string id = nfe->CalculaChaveInutilizacao(ano, cnpj, "55", "7", "10", "20");
  // State, year, CNPJ, model, series in 3 digits, and first and last number in 9 digits each.
  // Series 7 becomes 007, and 10 becomes 000000010.
  EXPECT_EQ(id, "35" + ano + cnpj + "55" + "007" + "000000010" + "000000020");

  const std::string r = nfe->InutilizarNF("", ano, cnpj, "55", "7", "10", "20", "Numeracao pulada & <erro> do sistema");
  EXPECT_EQ(tag(r, "cStat"), "102") << r;
  const std::string pedido = ultimoPedido("inutilizacao");
  EXPECT_EQ(nfeteste::ErrosEsquema(pedido, "PL_009_V4/inutNFe_v4.00.xsd"), "");
  auto [rc, saida] = verificar(pedido, "infInut");
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(pedido.find("Id=\"ID" + id + "\""), std::string::npos);
  // The recipient's file carries the padded identifier, whereas the logs use the values as they
  // were typed: series 7 and numbers 10 to 20 give 557 and 1020 after the CNPJ.
  const std::string arquivo = dest + id + "-inut.xml";
  ASSERT_TRUE(existe(arquivo));
  EXPECT_EQ(nfeteste::ErrosEsquema(fb::readFile(arquivo), "PL_009_V4/procInutNFe_v4.00.xsd"), "");
  const std::string ident = ano + cnpj + "557" + "1020";
  EXPECT_EQ(tiposLog(), (std::vector<std::string>{"ped-inu", "inu"}));
  EXPECT_EQ(logs[1].arquivo, log + ident + "-inu.xml");

  // A rejected voiding (the range is voided already) is returned and writes no file.
  fs::remove(arquivo);
  const std::string r2 = nfe->InutilizarNF("", ano, cnpj, "55", "7", "10", "20", "Numeracao pulada do sistema");
  EXPECT_EQ(tag(r2, "cStat"), "256") << r2;
  EXPECT_FALSE(existe(arquivo));

  const std::size_t antes = pedidos().size();
  // The year after the current one, the nearest value above the accepted range; 05 is the nearest
  // below it.
  const std::string proximo = fb::formatMessage("%2.2d", (fb::DateTime::now().year + 1) % 100);
  const std::string faixa = "O Ano da Inutilização deve ser entre 06 e " + ano;
  struct Caso {
    std::string ano, serie, ini, fim, just, mensagem;
  };
  // A case changes one argument of an otherwise valid request. The blank series gets a message
  // listing all the key's fields with their values, separated by CR, so the user sees which one is
  // empty.
  const Caso casos[] = {
      {"05", "1", "1", "2", "Justificativa valida", faixa},
      {proximo, "1", "1", "2", "Justificativa valida", faixa},
      {ano, "1000", "1", "2", "Justificativa valida", "A Série do Documento Fiscal não pode ser maior que 999"},
      {ano, "1", "1", "10002", "Justificativa valida",
       "[I04]: 201 - Rejeição: Número máximo de numeração a inutilizar ultrapassou o limite (10000)."},
      {ano, "1", "1", "2", "curta demais!!", "Justificativa deve conter no mínimo 15 caracteres: curta demais!!"},
      {ano, "1", "x", "2", "Justificativa valida", "O Número da Nota Fiscal Inicial \"x\" deve ser um número Inteiro."},
      {ano, "", "1", "2", "Justificativa valida",
       "Os Campos: Ano de inutilização = " + ano + " \rCNPJ/CPF do Emitente = " + cnpj +
           " \rCódigo do Modelo do Documento Fiscal = 55 \rSérie do Documento Fiscal = \rNúmero da Nota Fiscal "
           "Inicial = 1\rNúmero da Nota Fiscal Final = 2\rsão campos obrigatórios para o cálculo da chave de "
           "inutilização."},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->InutilizarNF("", c.ano, cnpj, "55", c.serie, c.ini, c.fim, c.just); }),
              c.mensagem);
  // 10000 numbers pass the range check (the certificate check follows).
  EXPECT_EQ(nfe->CalculaChaveInutilizacao(ano, "12345678901", "55", "1", "1", "10001"),
            "35" + ano + "00012345678901" + "55" + "001" + "000000001" + "000010001");
  // Neither the refused requests nor the key calculation sent anything.
  EXPECT_EQ(pedidos().size(), antes);
}

TEST_F(NFeEventosTest, TransportRetryObsoleteOperationsAndTheSituationQuery) {
  const std::string chave = chaveDe(506);
  autorizar(506);
  // One "Not Found (404)" is retried once.
  cenario("[servico:evento]\nhttp=404\nvezes=1\n");
  std::string r = nfe->EnviarCCe_param(chave, "Correcao depois do erro", "", "35", "80", 1, "");
  EXPECT_NE(r.find("<cStat>135</cStat>"), std::string::npos) << r;
  // Without a limit the retry meets the same 404, and this time the error reaches the caller.
  // Sequence 2 is used because sequence 1 has just been registered for this note.
  cenario("[servico:evento]\nhttp=404\n");
  std::string m = Mensagem<EqbkNFeException>([&] { nfe->EnviarCCe_param(chave, "Correcao depois do erro", "", "35", "81", 2, ""); });
  EXPECT_NE(m.find("Not Found (404)"), std::string::npos) << m;

  EXPECT_EQ(Mensagem<EqbkNFeDeprecatedException>([&] { nfe->ConsultarNFeDestinadas(); }),
            "O método ConsultarNFeDestinadas está obsoleto. Utilize: ConsultarDistribuicaoDFe");
  EXPECT_EQ(Mensagem<EqbkNFeDeprecatedException>([&] { nfe->DownloadNFe("1", "91"); }),
            "O método DownloadNFe está obsoleto. Utilize: ConsultarDistribuicaoDFeChave");

  // Back to the normal answers; the 404 set above concerns the event service and would otherwise
  // stay in force.
  cenario("");
  nfe->ConfigurarEventos();
  logs.clear();
  const std::string s = nfe->ObterEventos().ConsultarSituacao(chave);
  EXPECT_EQ(tag(s, "cStat"), "100") << s;
  // The request is exactly the template filled with environment 2 and the key, with nothing added
  // around it.
  EXPECT_EQ(ultimoPedido("consulta"), fb::formatMessage(modelo("pedido_consultanf.xml"), "2", chave));
  EXPECT_EQ(tiposLog(), (std::vector<std::string>{"ped-sit", "sit"}));
}

TEST_F(NFeEventosTest, EnvelopesSizesIdsAndLogNames) {
  nfe->ConfigurarEventos();
  auto& e = nfe->ObterEventos();
  const std::string corpo = "<consSitNFe><chNFe>35000000000000000000000000000000000000000000</chNFe></consSitNFe>";
  // Layout 4.00: one placeholder, the body alone; layout 3.10: the state code first.
  EXPECT_EQ(e.MontarEnvelopeConsultaNF(corpo), fb::formatMessage(modelo("pedido_consultanf.soap"), corpo));
  EXPECT_EQ(e.MontarEnvelopeConsultaDest(corpo), fb::formatMessage(modelo("consulta_dest.soap"), corpo));
  EXPECT_EQ(e.MontarEnvelopeEvento(corpo), fb::formatMessage(modelo("envio.soap"), corpo));
  // The template is picked when the envelope is built, so changing the version on the same object
  // is enough to get the other layout.
  e.VersaoManual = vm50a;
  EXPECT_EQ(e.MontarEnvelopeConsultaNF(corpo),
            fb::formatMessage(TqbkNFeTemplates::ObterTemplate(vm50a, "SP", "pedido_consultanf.soap"), "35", corpo));
  // Moves the object to the national environment: the templates are then those of "AN" and the
  // state code becomes 91 instead of 35.
  e.UsarAmbienteNacional();
  EXPECT_EQ(e.MontarEnvelopeDownloadNFe(corpo),
            fb::formatMessage(TqbkNFeTemplates::ObterTemplate(vm50a, "AN", "evento_downloadNFe.soap"), "91", corpo));

  // 500000 characters are 500 KB; one more is over, written with a decimal comma.
  EXPECT_TRUE(e.ValidarTamanhoLote(std::string(499999, 'x') + "ç", 500));
  EXPECT_EQ(Mensagem<EqbkEventoMaxSizeException>([&] { e.ValidarTamanhoLote(std::string(500001, 'x'), 500); }),
            "O Lote do Evento possui 500,001 KB ultrapassando o limite de 500 KB.");

  const std::string chave = chaveDe(507);
  // The result has the leading # with which a signature refers to an element. The fragment is left
  // unclosed, so finding the Id does not depend on well-formed XML.
  EXPECT_EQ(e.ObterIdEvento("<evento><infEvento Id=\"ID110110" + chave + "01\">"), "#ID110110" + chave + "01");
  EXPECT_EQ(Mensagem<EqbkEventosException>([&] { e.ObterIdEvento("<evento/>"); }),
            "Campo \"Id\" não encontrado para nota fiscal");
  // In the mask # stands for a digit, & and @ accept the letters tried below, and other characters
  // must match as they are. That is why a blank in place of the T fails.
  EXPECT_TRUE(TqbkEventosXMLUtils::ConferirMascara("2026-12-13T10:00:00", "####-##-##T##:##:##"));
  EXPECT_FALSE(TqbkEventosXMLUtils::ConferirMascara("2026-12-13 10:00:00", "####-##-##T##:##:##"));
  EXPECT_TRUE(TqbkEventosXMLUtils::ConferirMascara("aZ9", "&@#"));

  // A log argument: a name of the log folder (any letter case), an absolute path that must
  // exist, or the text itself.
  fb::platform::TqbkNFeKarstUtils u;
  fb::writeFileAtomic(log + "x-rec.xml", "<a>1</a>");
  EXPECT_EQ(TqbkEventosXMLLogs::LerLog(u, "X-REC.xml", log, ""), "<a>1</a>");
  // Text that is XML is handed back as it is, without looking for a file.
  EXPECT_EQ(TqbkEventosXMLLogs::LerLog(u, "<b/>", log, ""), "<b/>");
  // A full path to a missing file is an error. Taken as text, the path itself would end up being
  // used as if it were the log's content.
  EXPECT_EQ(Mensagem<EqbkEventoLogNotFoundException>([&] { TqbkEventosXMLLogs::LerLog(u, log + "nada.xml", log, ""); }),
            "Arquivo de Log " + log + "nada.xml não existe.");
  // The batch number is checked before anything is sent or logged, which the empty log list at the
  // end confirms.
  EXPECT_EQ(Mensagem<EqbkEventoCheckParams>([&] { e.EnviarLoteEvento("lóte", "envioCCe.xml", "ENVIOCCE", "<x/>", "", ""); }),
            "Numero do Lote não pode conter acento: lóte");
  EXPECT_TRUE(logs.empty());
}

TEST_F(NFeEventosTest, AManifestSentTwiceKeepsItsId) {
  const std::string chave = chaveDe(508);
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(testpki::sharedPki().outraP12(), testpki::kSenhaOutra);
  nfe->NomeCertificado().SetText(testpki::kNomeOutra);
  // A note the authority does not know: registered, not linked (136), and its file written.
  const std::string r1 = nfe->EnviarManifestacaoDestinatario(2, chave, testpki::kCnpjOutra, "ignorada", "", 3, "", "91");
  EXPECT_NE(r1.find("<cStat>136</cStat>"), std::string::npos) << r1;
  EXPECT_TRUE(existe(dest + chave + "-ci-mde.xml"));
  const std::string p1 = ultimoPedido("evento");
  // Removed so that the check after the repeated manifest shows whether that one wrote a file.
  fs::remove(dest + chave + "-ci-mde.xml");
  const std::string r2 = nfe->EnviarManifestacaoDestinatario(2, chave, testpki::kCnpjOutra, "ignorada", "", 3, "", "91");
  EXPECT_NE(r2.find("<cStat>573</cStat>"), std::string::npos) << r2;
  EXPECT_FALSE(existe(dest + chave + "-ci-mde.xml"));
  // Type 210210, the key and sequence 01, although the calls asked for 3. As the Id does not
  // change, the second sending is recognised as a duplicate and answered with 573.
  const std::string id = "Id=\"ID210210" + chave + "01\"";
  EXPECT_NE(p1.find(id), std::string::npos);
  EXPECT_NE(ultimoPedido("evento").find(id), std::string::npos);
}

// The recipient's file of a cancellation or a correction letter follows the answer to the event
// sent, never another key's answer in the same reply: another key's registration before the own
// refusal makes no file (and no failure), another key's refusal before the own registration does
// not keep the file from being written.
TEST_F(NFeEventosTest, OnlyTheAnswerToTheEventSentDecidesItsFile) {
  const std::string outra = chaveDe(599);
  // Builds the scenario lines that graft a complete answer for another key into the reply, just
  // before the text of the own retEvento. Code that took the first cStat it met would read this
  // one.
  const auto resposta = [&](const char* cStat, const char* motivo) {
    return std::string("enxerto=<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SIM</verAplic>"
                       "<cOrgao>35</cOrgao><cStat>") + cStat + "</cStat><xMotivo>" + motivo + "</xMotivo><chNFe>" +
           outra + "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></retEvento>\n"
                   "enxertoantes=<retEvento\n";
  };
  struct Caso {
    const char* nome;
    std::string cenario;
    // Whether the recipient's file must exist. It follows the own event's result and is therefore
    // the opposite of what the grafted answer suggests.
    bool arquivo;
  };
  const std::vector<Caso> casos = {
      {"outra chave registrada antes da recusa própria",
       "[servico:evento]\nresultado=222\nmotivo=Rejeição: protocolo divergente\n" + resposta("135", "Evento registrado"),
       false},
      {"outra chave recusada antes do registro próprio", "[servico:evento]\n" + resposta("573", "Rejeição: Duplicidade"),
       true},
  };
  // Each case uses two new notes, 531 and 532 and then 533 and 534, so no event is refused as a
  // repetition of the case before.
  long long n = 531;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The notes are authorised under normal answers; the altered scenario is set after both are
    // ready.
    cenario("");
    const std::string cancelada = chaveDe(n);
    const std::string nProt = autorizar(n++);
    const std::string corrigida = chaveDe(n);
    autorizar(n++);
    cenario(c.cenario);
    // A refusal is returned to the caller and not thrown, so in both cases the call must end
    // normally and the file alone tells the outcome.
    EXPECT_NO_THROW(nfe->CancelarNFeEvento(cancelada, nProt, "Cancelamento a pedido do cliente", "", 1, "", ""));
    EXPECT_EQ(existe(dest + cancelada + "-caneve.xml"), c.arquivo);
    // The correction letter goes to a note of its own, since the first one may already be
    // cancelled. The grafted answer is the same as before, so the key is what must tell it from
    // the own one.
    EXPECT_NO_THROW(nfe->EnviarCCe_param(corrigida, kTexto, "", "35", "77", 1, "-03:00"));
    EXPECT_EQ(existe(dest + corrigida + "-cce.xml"), c.arquivo);
  }
}
