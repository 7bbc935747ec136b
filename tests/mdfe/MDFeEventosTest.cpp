// The events of an authorised manifest against the stand-in: cancellation, closing and the later
// inclusion of documents, their checks, and their recipient XML.
#include <functional>

#include "tests/mdfe/MDFeSimulacaoTeste.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

// Ends in a slash, so a schema's bare file name can be appended to it directly.
const std::string kPacote = std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/";

// Adds to the simulator fixture the checks that the event tests share: reading a logged message,
// checking a request, and checking a recipient file. The component, the authorised manifests and
// the recorded callbacks come from the base class.
class MDFeEventosTest : public mdfeteste::ComSimulador {
 protected:
  // The suffix gives both the event and the direction: "can-env" is the cancellation request and
  // "can-ret" its answer. The name carries no event sequence, so two events of one kind on the
  // same key share a path.
  std::string Log(const std::string& chave, const std::string& sufixo) {
    return fb::readFile(p("MDF/Log/" + chave + "-" + sufixo + ".xml"));
  }
  // The request: valid against the event schema and its detail's, and verified.
  void ConferirPedido(const std::string& pedido, const std::string& detalhe, const std::string& xsdDetalhe) {
    auto& u = mdfe.ObterKarstUtils();
    // The envelope and the detail are validated apart, because each has its own schema file.
    EXPECT_NO_THROW(u.ValidarPorXsd(pedido, mr::M, kPacote + "eventoMDFe_v3.00.xsd"));
    std::string det;
    // Matching on local-name() finds the detail, for example evCancMDFe, whatever its namespace.
    // The ASSERT leaves only this helper when the detail is missing, and the calling test goes on.
    ASSERT_TRUE(u.ConsultarXPath(pedido, "//*[local-name()=\"" + detalhe + "\"]", false, "", det));
    EXPECT_NO_THROW(u.ValidarPorXsd(det, mr::M, kPacote + xsdDetalhe));
    // The signature is checked over infEvento. The first value is the verifier's exit code, 0 for
    // a good signature, and the second its output, shown on failure.
    auto [rc, saida] = mdfeteste::VerificarAssinatura(pedido, tmp.path(), "infEvento");
    EXPECT_EQ(rc, 0) << saida;
  }
  void ConferirDestinatario(const std::string& arquivo) {
    // Stops here when the file is missing, since the next line reads it.
    ASSERT_TRUE(fs::exists(arquivo)) << arquivo;
    EXPECT_NO_THROW(mdfe.ObterKarstUtils().ValidarPorXsd(fb::readFile(arquivo), mr::M, kPacote + "procEventoMDFe_v3.00.xsd"));
  }
};

}  // namespace

TEST_F(MDFeEventosTest, CancellationClosingAndInclusionAreRegisteredWithTheirRecipientXml) {
  std::string protA, protB;
  // Each call returns the access key and fills in the protocol number; an event needs both.
  // Manifest a is cancelled, while b takes the inclusion and then the closing.
  const std::string a = Autorizar(101, &protA), b = Autorizar(102, &protB);
  // Cleared after the authorisations so that the counts and kinds checked below are those of the
  // events alone. The logs are not cleared, which is why only their last six entries are compared.
  destinatarios.clear();
  tipos.clear();

  // Cancellation, its justification of 15 characters with "&", "<" and accents.
  const std::string can = mdfe.CancelarMDFe(a, protA, "Ação & <teste>!", "2024-01-16T10:00:00", "1", "");
  // In these tests status 135 in the answer is what marks an event as registered.
  EXPECT_NE(can.find("<cStat>135</cStat>"), std::string::npos) << can;
  const std::string pedidoCan = Log(a, "can-env");
  ConferirPedido(pedidoCan, "evCancMDFe", "evCancMDFe_v3.00.xsd");
  // Accents are dropped and the markup characters escaped. The 15 characters are those of the text
  // as given: it takes 17 bytes in UTF-8 and grows longer still once escaped.
  EXPECT_NE(pedidoCan.find("<xJust>Acao &amp; &lt;teste&gt;!</xJust>"), std::string::npos) << pedidoCan;
  // The zone put in, the sequence as given and zero-filled in the Id.
  EXPECT_NE(pedidoCan.find("<dhEvento>2024-01-16T10:00:00-03:00</dhEvento>"), std::string::npos);
  // The Id is "ID", the event type 110111, the 44-digit key and the sequence in two digits, 54
  // characters in all. Sequence "1" gives "01" here but stays "1" in nSeqEvento.
  EXPECT_NE(pedidoCan.find("Id=\"ID110111" + a + "01\""), std::string::npos);
  EXPECT_NE(pedidoCan.find("<nSeqEvento>1</nSeqEvento>"), std::string::npos);
  EXPECT_NE(Log(a, "can-ret").find("<cStat>135</cStat>"), std::string::npos);
  ConferirDestinatario(Destino(a + "-can.xml"));

  // Inclusion of two documents, then the closing, on the other manifest.
  const std::string chaves = nfesample::accessKey("98765432000198", 5001) + ";" + nfesample::accessKey("98765432000198", 5002);
  // The three semicolon lists are matched by position: 3304557 with RIO DE JANEIRO and key 5001,
  // 3303302 with NITERÓI and key 5002. The second code has a space before it that must not reach
  // the XML.
  const std::string inc = mdfe.MDFeInclusaoDFe(b, protB, "2024-01-16T11:00:00-02:00", "1", "3550308", "São Paulo & <Cia>",
                                               "3304557; 3303302", "RIO DE JANEIRO;NITERÓI & <x>", chaves, "-05:00");
  EXPECT_NE(inc.find("<cStat>135</cStat>"), std::string::npos) << inc;
  const std::string pedidoInc = Log(b, "incdfe-env");
  ConferirPedido(pedidoInc, "evIncDFeMDFe", "evInclusaoDFeMDFe_v3.00.xsd");
  EXPECT_NE(pedidoInc.find("<xMunCarrega>Sao Paulo &amp; &lt;Cia&gt;</xMunCarrega>"), std::string::npos) << pedidoInc;
  // The second entry shows both the pairing of code with name and the trimming of the space after
  // the semicolon.
  EXPECT_NE(pedidoInc.find("<cMunDescarga>3303302</cMunDescarga><xMunDescarga>NITEROI &amp; &lt;x&gt;</xMunDescarga>"),
            std::string::npos);
  // 25 characters: unchanged whatever the zone says.
  EXPECT_NE(pedidoInc.find("<dhEvento>2024-01-16T11:00:00-02:00</dhEvento>"), std::string::npos);
  ConferirDestinatario(Destino(b + "-incdfe.xml"));

  // The date has no zone and the last argument supplies one. The cancellation above left that
  // argument empty and still got -03:00.
  const std::string enc =
      mdfe.EncerrarMDFe(b, protB, "2024-01-17T09:00:00", "1", "2024-01-17", "33", "3304557", "-03:00");
  EXPECT_NE(enc.find("<cStat>135</cStat>"), std::string::npos) << enc;
  ConferirPedido(Log(b, "enc-env"), "evEncMDFe", "evEncMDFe_v3.00.xsd");
  ConferirDestinatario(Destino(b + "-enc.xml"));

  // One recipient file per event, in the order in which the events were made.
  EXPECT_EQ(tipos, (std::vector<TTipoXMLDestinatario>{tpCancelamento, tpInclusaoDfe, tpEncerramento}));
  // An ASSERT, because the next line indexes the second entry.
  ASSERT_EQ(destinatarios.size(), 3u);
  EXPECT_EQ(destinatarios[1].first, Destino(b + "-incdfe.xml"));
  std::vector<std::string> sufixos;
  for (const auto& l : logs) sufixos.push_back(l.sufixo);
  // Each event logs its request and then its answer, so three events make the last six entries.
  // Entries from the authorisations come before them.
  EXPECT_EQ(std::vector<std::string>(sufixos.end() - 6, sufixos.end()),
            (std::vector<std::string>{"can-env", "can-ret", "incdfe-env", "incdfe-ret", "enc-env", "enc-ret"}));

  // A second cancellation is refused: its answer, no new file.
  const std::string antes = fb::readFile(Destino(a + "-can.xml"));
  // Sequence 2 makes this an event with an Id of its own, not a repeat of the first. The component
  // returns the refusal as an answer and does not throw.
  const std::string outra = mdfe.CancelarMDFe(a, protA, "Segunda tentativa de cancelar", "2024-01-16T12:00:00", "2", "");
  EXPECT_EQ(outra.find("<cStat>135</cStat>"), std::string::npos) << outra;
  // The whole content is compared, so even a rewrite with the new answer would show. The count on
  // the next line shows that the recipient callback was not called again.
  EXPECT_EQ(fb::readFile(Destino(a + "-can.xml")), antes);
  EXPECT_EQ(destinatarios.size(), 3u);
}

TEST_F(MDFeEventosTest, ARejectedEventReturnsItsAnswerAndWritesNoFile) {
  std::string prot;
  const std::string chave = Autorizar(111, &prot);
  // The script is keyed by the manifest's access key, so it can only be written once the
  // authorisation has returned that key. It names the event service alone.
  Cenario("[chave:" + chave + "]\nservico=mdfe-evento\nresultado=222\nmotivo=Rejeicao de teste\n");
  // A rejection is an ordinary return value: the caller learns of it from cStat, not from an
  // exception.
  const std::string r = mdfe.EncerrarMDFe(chave, prot, "2024-01-17T09:00:00", "1", "2024-01-17", "33", "3304557", "");
  EXPECT_NE(r.find("<cStat>222</cStat>"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(Destino(chave + "-enc.xml")));
}

TEST_F(MDFeEventosTest, EventDataIsCheckedBeforeAnythingIsBuiltOrSent) {
  const std::string chave = mr::accessKey(Manifesto(121));
  const std::string dh = "2024-01-16T10:00:00";
  const std::string j = "Justificativa de teste";
  using F = std::function<void()>;
  // These checks are common to the events, and each row spoils one argument of a good call.
  // "2024-01-16T10:00:00 03:00" has the 25 characters of a date with its zone, so only the missing
  // sign gives it away. The key starting with "A" keeps its 44 characters, so it passes the length
  // check and reaches the digit check. A blank key counts as empty.
  const struct {
    const char* nome;
    F chamada;
    std::string mensagem;
  } casos[] = {
      {"fuso sem sinal", [&] { mdfe.CancelarMDFe(chave, "1", j, dh, "1", "03:00"); },
       "Fuso Horário do evento inválido, o valor deve ser no formato -HH:MM"},
      {"data com fuso sem sinal", [&] { mdfe.CancelarMDFe(chave, "1", j, "2024-01-16T10:00:00 03:00", "1", ""); },
       "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss"},
      {"data", [&] { mdfe.CancelarMDFe(chave, "1", j, "16/01/2024 10:00", "1", ""); },
       "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss"},
      {"chave vazia", [&] { mdfe.CancelarMDFe(" ", "1", j, dh, "1", ""); }, "A chave da MDF-e não pode estar vazio"},
      {"chave curta", [&] { mdfe.CancelarMDFe(chave.substr(1), "1", j, dh, "1", ""); },
       "A chave da MDF-e deve conter exatamente 44 dígitos."},
      {"chave com letra", [&] { mdfe.CancelarMDFe("A" + chave.substr(1), "1", j, dh, "1", ""); },
       "A chave da MDF-e deve conter apenas números."},
      {"sequência", [&] { mdfe.CancelarMDFe(chave, "1", j, dh, "", ""); }, "A sequencia do evento não pode ser vazio."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Mensagem<EqbkMDFeEventoCheckParamsException>(c.chamada), c.mensagem);
  }

  // These fields belong to single events and raise a different class from the table above. Key,
  // date and sequence are good in each row, so the common checks pass first. A closing date of one
  // space counts as missing.
  const struct {
    const char* nome;
    F chamada;
    std::string mensagem;
  } proprios[] = {
      {"protocolo", [&] { mdfe.CancelarMDFe(chave, "", j, dh, "1", ""); }, "O Número do Protocolo precisa ser preenchido."},
      {"encerramento sem data", [&] { mdfe.EncerrarMDFe(chave, "1", dh, "1", " ", "33", "3304557", ""); },
       "A data de encerramento precisa ser preenchida."},
      {"encerramento sem UF", [&] { mdfe.EncerrarMDFe(chave, "1", dh, "1", "2024-01-17", "", "3304557", ""); },
       "A UF de encerramento precisa ser preenchida."},
      {"encerramento sem município", [&] { mdfe.EncerrarMDFe(chave, "1", dh, "1", "2024-01-17", "33", "", ""); },
       "O Código município de encerramento precisa ser preenchido."},
      {"inclusão sem nome", [&] { mdfe.MDFeInclusaoDFe(chave, "1", dh, "1", "3550308", "", "1", "A", chave, ""); },
       "O Nome do Município de Carregamento precisa ser preenchido."},
      {"inclusão sem chaves", [&] { mdfe.MDFeInclusaoDFe(chave, "1", dh, "1", "3550308", "SP", "1", "A", "", ""); },
       "A Lista de Chaves de DFe precisa ser preenchida."},
  };
  for (const auto& c : proprios) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Mensagem<EqbkMDFeEventosException>(c.chamada), c.mensagem);
  }
  // 14 characters (16 bytes) are refused.
  EXPECT_EQ(Mensagem<EqbkMDFeCancelarEventoException>([&] { mdfe.CancelarMDFe(chave, "1", "Ação & <teste>", dh, "1", ""); }),
            "A justificativa de cancelamento deve conter mais que 15 caracteres.");
  // Lists of different lengths, with the building prefix.
  EXPECT_EQ(Mensagem<EqbkMDFeInclusaoDFeEventoException>([&] {
              mdfe.MDFeInclusaoDFe(chave, "1", dh, "1", "3550308", "SP", "3304557", "RIO", chave + ";" + chave, "");
            }),
            "Houve um problema durante a geração do XML de InclusaoDFe do MDF-e. Lista de Municipios e Chaves devem conter a "
            "mesma quantidade de registros");
  EXPECT_TRUE(Pedidos().empty());

  // The recipient XML of an event: its kinds, and a key that can name a file.
  const std::pair<std::pair<int, std::string>, std::string> destinos[] = {
      {{toConsultarRecibo, chave},
       "Tipo de Operação informada incorretamente, informar toCancelamento, toEncerramento, toInclusaoDfe, "
       "toInclusaoCondutor ou toPagamentoOperacao."},
      {{toCancelamento, chave.substr(1)}, "A chave deve contem exatamente 44 caracteres."},
      {{toCancelamento, "../" + chave.substr(3)}, "A chave deve conter somente números."},
  };
  // Each row holds the operation first and the key second, the reverse of the call's order. The
  // key starting with "../" is still 44 characters long, so the length check passes it and the
  // digit check has to refuse it.
  for (const auto& [args, mensagem] : destinos)
    EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>(
                  [&] { mdfe.GerarXMLEventoDestinatarioMDFe(args.second, args.first, "<a/>", "<b/>"); }),
              mensagem);
}

// A server kept in UTC (or east of Greenwich) dates its events with a positive offset, which the
// event schema accepts: the event is built and registered like any other.
TEST_F(MDFeEventosTest, APositiveOffsetIsAcceptedFromTheZoneAndFromTheDate) {
  std::string protA, protB;
  const std::string a = Autorizar(141, &protA), b = Autorizar(142, &protB);
  const std::string j = "Justificativa de teste";
  // The date has 19 characters, so the zone argument is appended to it.
  EXPECT_NE(mdfe.CancelarMDFe(a, protA, j, "2024-01-16T13:00:00", "1", "+00:00").find("<cStat>135</cStat>"),
            std::string::npos);
  EXPECT_NE(Log(a, "can-env").find("<dhEvento>2024-01-16T13:00:00+00:00</dhEvento>"), std::string::npos);
  ConferirPedido(Log(a, "can-env"), "evCancMDFe", "evCancMDFe_v3.00.xsd");
  // This date brings its own offset and the zone argument is empty, so it must come out unchanged.
  EXPECT_NE(mdfe.CancelarMDFe(b, protB, j, "2024-01-16T14:00:00+01:00", "1", "").find("<cStat>135</cStat>"),
            std::string::npos);
  EXPECT_NE(Log(b, "can-env").find("<dhEvento>2024-01-16T14:00:00+01:00</dhEvento>"), std::string::npos);
}

TEST_F(MDFeEventosTest, TheFirstManualNeverExtendsTheDateTime) {
  const std::string chave = mr::accessKey(Manifesto(131));
  mdfe.VersaoManual = vm10;
  // With this check off, a request whose date has no zone is not validated before sending, and it
  // can be read back from the log below.
  mdfe.ValidarEsquemaAntesEnvio = false;
  const std::string r = mdfe.CancelarMDFe(chave, "135240000000001", "Justificativa de teste", "2024-01-16T10:00:00", "1", "");
  // The manifest was never authorised, so no registration is expected. What matters is the date in
  // the logged request, which stays at 19 characters.
  EXPECT_EQ(r.find("<cStat>135</cStat>"), std::string::npos);
  EXPECT_NE(Log(chave, "can-env").find("<dhEvento>2024-01-16T10:00:00</dhEvento>"), std::string::npos);
}
