// The recipient files composed from logs without a service: a three-note batch with mixed
// statuses, replies whose numbers are no file names, log arguments, the cancellation and
// manifest builders.
#include <gtest/gtest.h>

#include <regex>

#include "common/xml/XmlOutside.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"
#include "tests/nfe/NFeOperacoesSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

using nfeteste::kNs;

// Fixture shared by the tests below. Every input is written by the test itself, as a file in the
// log or destination folder or as a string, and the composed XML is then compared or searched.
// File names are appended to log and dest with no separator between them, so both paths must
// already end in one.
class NFeXmlDestinatarioTest : public nfeteste::NFeOperacoesTest {
 protected:
  bool comSimulador() const override { return false; }

  // The company's access key for note number n. The same n gives the same key as the sample note
  // built with that number, which is what lets a hand-written reply refer to a note in the lot.
  static std::string chave(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

  // One protocol as it stands inside a reply. It declares no namespace and takes that of the
  // element around it. The nProt is the same in every one, so tests tell protocols apart by key,
  // status and digest. An empty digVal is allowed where the reply is a situation query.
  static std::string protNFe(const std::string& ch, const std::string& cStat, const std::string& digVal) {
    return "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SIM</verAplic><chNFe>" + ch +
           "</chNFe><dhRecbto>2024-05-10T10:00:00-03:00</dhRecbto><nProt>135240000000001</nProt><digVal>" + digVal +
           "</digVal><cStat>" + cStat + "</cStat><xMotivo>M</xMotivo></infProt></protNFe>";
  }
  // The builder over the test's template and folders.
  void preparar(TqbkNFeXmlDestinatario& x) const {
    // Sets just what the tests have in common. The reply, and for GerarXml also the key and the
    // sent lot, must still be given by each test before it asks for files.
    x.SetTemplate(modelo("envioxml_dest.xml"));
    x.SetDiretorioXml(dest);
    x.SetDiretorioLog(log);
  }
  // A receipt reply around zero or more protocols. The lot's own cStat stays 104 whatever the
  // notes got, so the status that decides a file has to be read from each protNFe and not from the
  // first cStat in the text.
  static std::string retConsReci(const std::string& recibo, const std::string& prots) {
    return "<retConsReciNFe xmlns=\"" + kNs + "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>SIM</verAplic><nRec>" +
           recibo + "</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF>" +
           "<dhRecbto>2024-05-10T10:00:00-03:00</dhRecbto>" + prots + "</retConsReciNFe>";
  }
};

}  // namespace

// Runs one lot through GerarArquivos from its logs, then again from a reply held in memory, and
// last with malformed numbers. The steps share one builder and one set of folders, so each step
// first restores what the previous one consumed.
TEST_F(NFeXmlDestinatarioTest, AReceiptWithMixedStatuses) {
  std::string notas;
  // The three notes are joined and signed in one call, which yields one DigestValue per note in
  // the order 1, 2, 3.
  for (int n : {1, 2, 3}) notas += nfeteste::NotaLeiaute400(n);
  const std::string assinados = nfe->AssinarNota(notas);
  const std::string envio = fb::formatMessage(modelo("pedido_enviarnota.xml"), "0000001", assinados, "");
  fb::writeFileAtomic(log + "0000001-env-lot.xml", envio);
  std::vector<std::string> digests;
  // Each search starts one character past the previous hit, and tag reads the first DigestValue of
  // the text from p on. So digests[0] belongs to note 1, digests[1] to note 2 and digests[2] to
  // note 3, the pairing the reply below depends on.
  for (std::size_t p = assinados.find("<DigestValue>"); p != std::string::npos;
       p = assinados.find("<DigestValue>", p + 1))
    digests.push_back(tag(assinados.substr(p), "DigestValue"));
  ASSERT_EQ(digests.size(), 3u);

  const std::string recibo = "351000000000001";
  fs::create_directories(dest);
  // The link file: named by the bare receipt number, in the destination folder, it tells which lot
  // log the receipt answers. It holds a file name without a path, and that file lies in the log
  // folder.
  fb::writeFileAtomic(dest + recibo, "env-lot=0000001-env-lot.xml");
  fb::writeFileAtomic(log + recibo + "-pro-rec.xml",
                      retConsReci(recibo, protNFe(chave(1), "100", digests[0]) + protNFe(chave(2), "150", digests[1]) +
                                              protNFe(chave(3), "302", digests[2])));
  TqbkNFeXmlDestinatario x;
  preparar(x);
  std::vector<std::string> escritos;
  // The callback reports each file as it is written, so the list also records the order, which the
  // comparison below checks.
  x.SetOnXmlGerado([&](const std::string& f) { escritos.push_back(f); });
  x.SetLogRetornoLote(log + recibo + "-pro-rec.xml");
  x.GerarArquivos(recibo, "");
  // The status picks the suffix: 100 and 150 give "-nfe.xml", while 302 gives "-den.xml". All
  // three come out of a single call, in the order of the lot.
  EXPECT_EQ(escritos, (std::vector<std::string>{dest + chave(1) + "-nfe.xml", dest + chave(2) + "-nfe.xml",
                                                dest + chave(3) + "-den.xml"}));
  for (const auto& f : escritos) EXPECT_EQ(nfeteste::ErrosEsquema(fb::readFile(f), "PL_009_V4/procNFe_v4.00.xsd"), "") << f;
  // A completed run removes the link file, so a receipt that is to be processed again needs it
  // written anew.
  EXPECT_FALSE(existe(dest + recibo));

  // The reply held in memory by the caller gives the same files, byte for byte, without its log.
  std::vector<std::string> antes;
  // The contents are kept before the file is removed. With the files gone, the second run has to
  // write them itself for the later comparison to succeed.
  for (const auto& f : escritos) antes.push_back(fb::readFile(f)), fs::remove(f);
  const std::string emMemoria = fb::readFile(log + recibo + "-pro-rec.xml");
  fs::remove(log + recibo + "-pro-rec.xml");
  fb::writeFileAtomic(dest + recibo, "env-lot=0000001-env-lot.xml");
  escritos.clear();
  // The reply is handed over by address, so the string must outlive the GerarArquivos call. The
  // pointer is cleared right after it, since the calls further down take their reply from a log
  // file again.
  x.SetRetornoLoteEmMemoria(&emMemoria);
  x.GerarArquivos(recibo, "");
  x.SetRetornoLoteEmMemoria(nullptr);
  // Fatal on a mismatch because the loop below uses one index for both lists.
  ASSERT_EQ(escritos.size(), antes.size());
  for (std::size_t i = 0; i < escritos.size(); ++i) EXPECT_EQ(fb::readFile(escritos[i]), antes[i]) << escritos[i];

  // Numbers of the wrong length raise; numbers with a non-digit name no file at all.
  EXPECT_EQ(Mensagem<EqbkNFeXmlDestinatario>([&] { x.GerarArquivos(chave(1).substr(1), ""); }),
            "O Número informado: " + chave(1).substr(1) + " não se refere nem a um Recibo e nem a uma Chave de NFe");
  // Eleven digits and "/../" make 15 characters, the length of a receipt, so the length check
  // alone would let this through and the text would become part of a path.
  const std::string torto = "35100000000/../";
  escritos.clear();
  // Fifteen characters with letters among them. Its link file does exist, so a missing link cannot
  // be the reason why nothing is written.
  fb::writeFileAtomic(dest + "35100000000ABCD", "env-lot=0000001-env-lot.xml");
  x.GerarArquivos("35100000000ABCD", "");
  // Forty digits and "/../" make 44 characters, the length of a key. Here the receipt is well
  // formed and the bad value arrives inside the reply, so keys read from a protocol need the same
  // digit check as the caller's number.
  std::string chaveTorta = chave(1).substr(0, 40) + "/../";
  fb::writeFileAtomic(log + "torto-pro-rec.xml", retConsReci(recibo, protNFe(chaveTorta, "100", digests[0])));
  fb::writeFileAtomic(dest + recibo, "env-lot=0000001-env-lot.xml");
  x.SetLogRetornoLote(log + "torto-pro-rec.xml");
  x.GerarArquivos(recibo, "");
  // Called outside Mensagem like the two cases before it: a number of the right length with a
  // non-digit is passed over quietly, and an exception here would fail the test.
  x.GerarArquivos(torto, "");
  EXPECT_TRUE(escritos.empty());
}

// A receipt log holding two protocols of one note (a denial before its authorisation) raises and
// writes no file; a protocol of a key the lot did not send is passed over, and the lot's own note
// gets its file from its own protocol.
TEST_F(NFeXmlDestinatarioTest, AReceiptWithProtocolsNotOfTheLotsNote) {
  const std::string assinado = nfe->AssinarNota(nfeteste::NotaLeiaute400(4));
  fb::writeFileAtomic(log + "0000004-env-lot.xml", fb::formatMessage(modelo("pedido_enviarnota.xml"), "0000004", assinado, ""));
  const std::string digest = tag(assinado.substr(assinado.find("<DigestValue>")), "DigestValue");
  const std::string recibo = "351000000000004", resposta = log + recibo + "-pro-rec.xml";
  fs::create_directories(dest);
  TqbkNFeXmlDestinatario x;
  preparar(x);
  std::vector<std::string> escritos;
  x.SetOnXmlGerado([&](const std::string& f) { escritos.push_back(f); });
  x.SetLogRetornoLote(resposta);
  // Puts back both the link file and the reply before a run, so the second case does not depend on
  // what the first one left in the folders.
  auto receber = [&](const std::string& prots) {
    fb::writeFileAtomic(dest + recibo, "env-lot=0000004-env-lot.xml");
    fb::writeFileAtomic(resposta, retConsReci(recibo, prots));
  };

  // Both protocols carry the key of note 4, with statuses 302 and 100. Taking either the first or
  // the last would give a file, and the two would disagree, so the pair is refused as a whole.
  receber(protNFe(chave(4), "302", digest) + protNFe(chave(4), "100", digest));
  EXPECT_EQ(Mensagem<EqbkNFeXmlDestinatario>([&] { x.GerarArquivos(recibo, ""); }),
            "O Log " + resposta + " traz 2 protocolos da NFe Id: " + chave(4) + ": nenhum arquivo foi gerado");
  EXPECT_TRUE(escritos.empty());

  // The foreign protocol comes first and has a status that would name a "-den.xml" file. Pairing
  // protocols with notes by position would give note 4 the denial of note 5.
  receber(protNFe(chave(5), "302", digest) + protNFe(chave(4), "100", digest));
  x.GerarArquivos(recibo, "");
  EXPECT_EQ(escritos, std::vector<std::string>{dest + chave(4) + "-nfe.xml"});
  // The file name alone does not show which protocol went inside, so the status is looked up in
  // the contents as well.
  EXPECT_NE(fb::readFile(dest + chave(4) + "-nfe.xml").find("<cStat>100</cStat>"), std::string::npos);
  EXPECT_FALSE(existe(dest + chave(5) + "-den.xml"));
}

// A lot whose first note references the second (its NFref names the second's key): each file
// holds its own note, found by its infNFe Id, never the note that only cites its key.
TEST_F(NFeXmlDestinatarioTest, ALotWhereOneNoteReferencesAnother) {
  std::string primeira = nfeteste::NotaLeiaute400(11);
  // The reference goes in at the end of ide, before signing, so the signature covers it. The key
  // of note 12 now occurs in the lot first inside note 11 and only later in its own Id, and a
  // plain search for the key would stop at the wrong note.
  primeira.insert(primeira.find("</ide>"), "<NFref><refNFe>" + chave(12) + "</refNFe></NFref>");
  const std::string assinados = nfe->AssinarNota(primeira + nfeteste::NotaLeiaute400(12));
  const std::string envio = fb::formatMessage(modelo("pedido_enviarnota.xml"), "0000011", assinados, "");
  fb::writeFileAtomic(log + "0000011-env-lot.xml", envio);
  std::vector<std::string> digests;
  for (std::size_t p = assinados.find("<DigestValue>"); p != std::string::npos; p = assinados.find("<DigestValue>", p + 1))
    digests.push_back(tag(assinados.substr(p), "DigestValue"));
  ASSERT_EQ(digests.size(), 2u);
  for (int n : {11, 12}) {
    // The reader is tried by itself first, so a failure here points to finding the note and not to
    // composing the file. It gets the log by name, with the folder as the last argument.
    const std::string nota = TqbkNFeXMLLogs::ObterNFe(chave(n), "0000011-env-lot.xml", "", log);
    EXPECT_NE(nota.find("Id=\"NFe" + chave(n) + "\""), std::string::npos) << n;
  }

  const std::string recibo = "351000000000011";
  fs::create_directories(dest);
  fb::writeFileAtomic(dest + recibo, "env-lot=0000011-env-lot.xml");
  fb::writeFileAtomic(log + recibo + "-pro-rec.xml",
                      retConsReci(recibo, protNFe(chave(11), "100", digests[0]) + protNFe(chave(12), "100", digests[1])));
  TqbkNFeXmlDestinatario x;
  preparar(x);
  x.SetLogRetornoLote(log + recibo + "-pro-rec.xml");
  x.GerarArquivos(recibo, "");
  for (int n : {11, 12}) {
    const std::string arquivo = dest + chave(n) + "-nfe.xml";
    ASSERT_TRUE(existe(arquivo)) << n;
    const std::string xml = fb::readFile(arquivo);
    const fb::xml::Document doc = fb::xml::Document::parse(xml);
    const auto inf = fb::xml::elementsNamed(doc.root(), "infNFe");
    // One infNFe per file shows that the neighbouring note was not carried along. It is fatal
    // because the next line reads the first element.
    ASSERT_EQ(inf.size(), 1u) << n;
    EXPECT_EQ(inf[0].attribute("Id").value_or(""), "NFe" + chave(n));
    EXPECT_EQ(nfeteste::ErrosEsquema(xml, "PL_009_V4/procNFe_v4.00.xsd"), "") << n;
    EXPECT_FALSE(existe(dest + "Erro-" + chave(n))) << n;
  }
}

// Covers the ways a log can be given, the errors of the readers, and GerarXml and GerarArquivos
// fed by a situation reply instead of a receipt.
TEST_F(NFeXmlDestinatarioTest, LogReadersAndArguments) {
  const std::string envio = "<enviNFe xmlns=\"" + kNs + "\"><idLote>1</idLote>" + nfeteste::NotaLeiaute400(7) + "</enviNFe>";
  fb::writeFileAtomic(log + "7-env-lot.xml", envio);
  // A path, a name in the log folder (any letter case), the text itself.
  EXPECT_EQ(TqbkNFeXMLLogs::CarregarLog(log + "7-env-lot.xml", ""), envio);
  // The file was written in lower case and is asked for in upper case, so the lookup may not rely
  // on the file system ignoring case.
  EXPECT_EQ(TqbkNFeXMLLogs::CarregarLog("7-ENV-LOT.XML", log), envio);
  EXPECT_EQ(TqbkNFeXMLLogs::CarregarLog(envio, log), envio);
  // A path that leads to no file raises, and is not taken for the log's own text.
  EXPECT_EQ(Mensagem<EqbkNFeLogNotFoundException>([&] { TqbkNFeXMLLogs::CarregarLog(log + "nenhum.xml", log); }),
            "Arquivo de Log " + log + "nenhum.xml não existe.");

  // The note must come out able to stand alone: its NFe element opens with the namespace
  // declaration, and nothing follows its closing tag.
  std::string nota = TqbkNFeXMLLogs::ObterNFe(chave(7), "7-env-lot.xml", "", log);
  EXPECT_TRUE(nota.starts_with("<NFe xmlns=\"" + kNs + "\"><infNFe")) << nota;
  EXPECT_TRUE(nota.ends_with("</NFe>"));
  // A key that is absent from a readable log gives an empty string and no error, so callers have
  // to test for it. The log is passed here as text, which the readers accept in place of a name.
  EXPECT_EQ(TqbkNFeXMLLogs::ObterNFe(chave(8), envio, "", log), "");
  // The Id form of the key, with its "NFe" prefix, is refused. The key argument takes the digits
  // alone.
  EXPECT_EQ(Mensagem<EqbkException>([&] { TqbkNFeXMLLogs::ObterNFe("NFe" + chave(7), envio, "", log); }),
            "A Chave deve ser composta apenas por Números");
  EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { TqbkNFeXMLLogs::ObterNFe(chave(7), "não é xml", "", log); }),
            "Arquivo Log não contém Chave de NFe ou é inválido.");
  std::vector<std::string> chaves;
  TqbkNFeXMLLogs::ObterChavesDoLog(envio, &chaves, "", log);
  EXPECT_EQ(chaves, std::vector<std::string>{chave(7)});
  // A cStat of 0 counts as not given and raises, so it does not act as "any status".
  EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { TqbkNFeXMLLogs::ObterChavesPorCStat(envio, 0, "", log, &chaves); }),
            "O cStat deve ser informado.");

  // A situation reply whose status is not accepted gives nothing and writes nothing.
  TqbkNFeXmlDestinatario x;
  preparar(x);
  // GerarXml needs the three pieces set separately: the key, the sent lot that holds the note, and
  // the situation reply that holds the protocol.
  x.SetChave(chave(7));
  x.SetLogEnvio(envio);
  fs::create_directories(dest);
  x.SetLogConsulta("<retConsSitNFe xmlns=\"" + kNs + "\">" + protNFe(chave(7), "217", "") + "</retConsSitNFe>");
  EXPECT_EQ(x.GerarXml(), "");
  EXPECT_FALSE(existe(dest + chave(7) + "-den.xml"));

  // A situation reply with status 150 names the "-nfe.xml" file; the key's link file goes.
  fb::writeFileAtomic(log + "7-env-lot.xml", envio);
  // A link file can also be named by an access key. GerarArquivos then takes the 44-digit route,
  // and the protocol comes from the situation reply set just below.
  fb::writeFileAtomic(dest + chave(7), "env-lot=7-env-lot.xml");
  x.SetLogConsulta("<retConsSitNFe xmlns=\"" + kNs + "\">" + protNFe(chave(7), "150", "") + "</retConsSitNFe>");
  x.GerarArquivos(chave(7), "");
  // The match runs from the status to the end of nfeProc and the line break after it, so it also
  // fixes that the protocol is the last thing in the file.
  EXPECT_NE(fb::readFile(dest + chave(7) + "-nfe.xml").find("<cStat>150</cStat><xMotivo>M</xMotivo></infProt></protNFe></nfeProc>\r\n"),
            std::string::npos);
  EXPECT_FALSE(existe(dest + chave(7)));
}

// Composes the event file from a request and a reply, first for a cancellation and then for a
// manifest, and pins the message of each refusal.
TEST_F(NFeXmlDestinatarioTest, CancellationAndManifestBuilders) {
  const std::string ch = chave(9);
  // The event's Id is "ID", the type, the key and a two-digit sequence: 2 + 6 + 44 + 2 = 54
  // characters. The builders compare it with the key or Id they are told to expect.
  const std::string evento = "<evento xmlns=\"" + kNs + "\" versao=\"1.00\"><infEvento Id=\"ID110111" + ch +
                             "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + testpki::kCnpjEmpresa +
                             "</CNPJ><chNFe>" + ch +
                             "</chNFe><dhEvento>2024-05-10T10:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
                             "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
                             "<descEvento>Cancelamento</descEvento><nProt>135240000000001</nProt><xJust>ERRO NA "
                             "EMISSAO DA NOTA</xJust></detEvento></infEvento></evento>";
  const std::string pedido = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><envEvento xmlns=\"" + kNs +
                             "\" versao=\"1.00\"><idLote>1</idLote>" + evento + "</envEvento>";
  // Two statuses appear in the reply: the batch's fixed 128 and, inside retEvento, the event's
  // own, which is the parameter. A builder that read the first cStat would see 128 in every case.
  auto resposta = [&](const std::string& cStat) {
    return "<retEnvEvento xmlns=\"" + kNs + "\" versao=\"1.00\"><idLote>1</idLote><tpAmb>2</tpAmb><verAplic>S</verAplic>"
           "<cOrgao>35</cOrgao><cStat>128</cStat><xMotivo>Lote processado</xMotivo><retEvento versao=\"1.00\">"
           "<infEvento><tpAmb>2</tpAmb><verAplic>S</verAplic><cOrgao>35</cOrgao><cStat>" + cStat +
           "</cStat><xMotivo>M</xMotivo><chNFe>" + ch + "</chNFe><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-05-10T10:00:00-03:00</dhRegEvento><nProt>135240000000002"
           "</nProt></infEvento></retEvento></retEnvEvento>";
  };
  fb::writeFileAtomic(log + "c-ped.xml", pedido);
  const std::string saida = dest + "sub/" + ch + "-caneve.xml";
  // The request is given as a log path and the reply as text, so both forms are used in one call.
  // Status 155 is accepted as a cancellation.
  std::string r = GerarXmlCancelamentoDestinatario(ch, log + "c-ped.xml", resposta("155"), log, "", "SP", dest, saida,
                                                   vm60, "");
  EXPECT_TRUE(r.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><procEventoNFe xmlns=\"" + kNs +
                            "\" versao=\"1.00\"><evento"));
  // The batch wrappers are dropped and the answer follows the request directly. The returned
  // string and the saved file must then be identical.
  EXPECT_NE(r.find("</evento><retEvento"), std::string::npos);
  EXPECT_EQ(fb::readFile(saida), r);

  using E = EqbkNFeNotaCanceladaDestinatario;
  EXPECT_EQ(Mensagem<E>([&] {
              GerarXmlCancelamentoDestinatario(ch, pedido, resposta("573"), log, "", "SP", dest, "", vm60, "");
            }),
            "Não se trata de cancelamento de NF-e homologado.");
  // Status 135 would be accepted, so what refuses this call is the key: 10 is asked for while the
  // request was written for 9.
  EXPECT_EQ(Mensagem<E>([&] {
              GerarXmlCancelamentoDestinatario(chave(10), pedido, resposta("135"), log, "", "SP", dest, "", vm60, "");
            }),
            "ID informado não confere com a chave do log de pedido de cancelamento.");
  EXPECT_EQ(Mensagem<E>([&] { GerarXmlCancelamentoDestinatario(ch, "", resposta("135"), log, "", "SP", dest, "", vm60, ""); }),
            "O log de pedido de cancelamento não pode ser vazio.");
  EXPECT_EQ(Mensagem<E>([&] {
              GerarXmlCancelamentoDestinatario(ch, "<a>", resposta("135"), log, "", "SP", dest, "", vm60, "");
            }),
            "O log de pedido de cancelamento deve ser um Xml válido.");
  // Well-formed XML without any answer in it gets its own message, unlike the unclosed "<a>"
  // above, which is refused as no valid XML.
  EXPECT_EQ(Mensagem<E>([&] { GerarXmlCancelamentoDestinatario(ch, pedido, "<x/>", log, "", "SP", dest, "", vm60, ""); }),
            "O conteúdo do Log de Retorno de Cancelamento é inválido.");

  // The manifest: its own event type and statuses.
  const std::string ciencia = fb::replaceAll(fb::replaceAll(evento, "110111", "210210"), "Cancelamento", "Ciencia");
  TqbkNFeEventoXmlManifestacaoDestinatario m;
  m.SetTipoEvento("210210");
  m.SetPedidoEvento(ciencia);
  m.SetRetornoEvento(fb::replaceAll(resposta("135"), "110111", "210210"));
  m.SetTemplate(modelo("manxmlevento_dest.xml"));
  // The expected Id is given without the leading "ID" that the attribute in the request carries.
  m.SetIdEsperado("210210" + ch + "01");
  std::string man = m.GerarXml("");
  EXPECT_NE(man.find("<procEventoNFe"), std::string::npos);
  m.SetRetornoEvento(resposta("573"));
  EXPECT_EQ(Mensagem<EqbkNFeEnviarManifestacaoDestinatario>([&] { m.GerarXml(""); }),
            "Não se trata de um manifesto de destinatário.");
}

// The keys by status read as a stream give what the reading through the whole tree gives (each
// protNFe written out, its tags' texts), result or error, for a reply as it stands and as its log
// file is read back.
TEST_F(NFeXmlDestinatarioTest, KeysByStatusAsTheTreeReadsThem) {
  // The reference reading. The codes are the outer loop, so keys come grouped by code and, within
  // a code, in the order of the reply. For the mixed case and {110, 301, 302} it gives key 5 (110)
  // and then key 4 (302), although the reply has 4 first.
  const auto pelaArvore = [](const std::string& r, const std::vector<int>& codigos) {
    fb::platform::TqbkNFeKarstUtils u;
    std::vector<std::string> itens, chaves;
    u.ListarXPath(r, ".//kvx:protNFe", false, "xmlns:kvx=\"" + kNs + "\"", itens);
    for (int c : codigos)
      for (const auto& i : itens)
        if (ObterValorTag("cStat", i) == std::to_string(c)) chaves.push_back(ObterValorTag("chNFe", i));
    return chaves;
  };
  // Turns a call into a pair of keys and error text. Two readings are equal only if they give the
  // same keys or fail with the same message.
  const auto ler = [](auto f) -> std::pair<std::vector<std::string>, std::string> {
    try {
      return {f(), ""};
    } catch (const std::exception& e) {
      return {{}, e.what()};
    }
  };
  const std::string recibo = "351000000000001";
  // Holds just the opening tags; the table row that uses it closes them after the reply.
  const std::string soap = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                           "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4\">";
  const std::string prefixado = "<nfe:retConsReciNFe xmlns:nfe=\"" + kNs + "\"><nfe:protNFe><nfe:infProt><nfe:chNFe>" +
                                chave(1) + "</nfe:chNFe><nfe:cStat>100</nfe:cStat></nfe:infProt></nfe:protNFe>" +
                                "</nfe:retConsReciNFe>";
  // Each row is a reply both readings must treat alike, whether it yields keys, nothing or an
  // error. Rows 1 and 8 are used by index after the loop, so a new row belongs at the end.
  const struct {
    const char* caso;
    std::string retorno;
  } casos[] = {
      {"one protocol", retConsReci(recibo, protNFe(chave(1), "100", "d"))},
      {"mixed statuses, the order of the reply kept within a status",
       retConsReci(recibo, protNFe(chave(3), "150", "d") + protNFe(chave(1), "100", "d") +
                               protNFe(chave(4), "302", "d") + protNFe(chave(2), "100", "d") +
                               protNFe(chave(5), "110", "d") + protNFe(chave(6), "204", "d"))},
      {"no protocol", retConsReci(recibo, "")},
      {"inside a SOAP envelope, each protNFe declaring the namespace",
       soap + "<retConsReciNFe xmlns=\"" + kNs + "\">" +
           fb::replaceAll(protNFe(chave(1), "100", "d"), "<protNFe ", "<protNFe xmlns=\"" + kNs + "\" ") +
           "</retConsReciNFe></nfeResultMsg></soap:Body></soap:Envelope>"},
      {"NF-e elements under a prefix", prefixado},
      {"protNFe of another namespace", "<r xmlns=\"urn:outro\">" + protNFe(chave(1), "100", "d") + "</r>"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                         retConsReci(recibo, fb::replaceAll(protNFe(chave(1), "100", "d"), "<xMotivo>M",
                                                            "<xMotivo>Autoriza\xE7\xE3o"))},
      {"a padding comment and a byte-order mark",
       "\xEF\xBB\xBF" + retConsReci(recibo, "<!--" + std::string(4096, 'x') + "-->" + protNFe(chave(1), "100", "d"))},
      {"cut short", retConsReci(recibo, protNFe(chave(1), "100", "d")).substr(0, 400)},
      {"not XML", "Resposta inválida"},
      {"a document type", "<!DOCTYPE retConsReciNFe>" + retConsReci(recibo, protNFe(chave(1), "100", "d"))},
  };
  const std::vector<std::vector<int>> grupos = {{100, 150}, {110, 301, 302}, {204}};
  for (const auto& c : casos) {
    fb::writeFileAtomic(log + "lido-pro-rec.xml", c.retorno);
    // The reply is read back from disk through CarregarLog, and both readings get that same text,
    // so a difference can come from the reading of keys alone.
    const std::string lido = TqbkNFeXMLLogs::CarregarLog(log + "lido-pro-rec.xml", log);
    for (const auto& codigos : grupos) {
      const auto esperado = ler([&] { return pelaArvore(lido, codigos); });
      EXPECT_EQ(ler([&] { return TqbkNFeXMLLogs::ChavesPorCStat(lido, codigos); }), esperado) << c.caso;
    }
  }
  // Some of the table gives keys, some raises: the comparison holds both ways.
  const auto misto = ler([&] { return TqbkNFeXMLLogs::ChavesPorCStat(casos[1].retorno, {100, 150}); });
  // The reply lists keys 3, 1, 4, 2, 5, 6. Code 100 comes first and gives 1 and 2, then 150 gives
  // 3; the rest have other statuses.
  EXPECT_EQ(misto.first, (std::vector<std::string>{chave(1), chave(2), chave(3)}));
  EXPECT_NE(ler([&] { return TqbkNFeXMLLogs::ChavesPorCStat(casos[8].retorno, {100}); }).second, "");
}

// The cancellation (event and old style) and the manifest are read from the reply's own answer: the
// one whose own chNFe is the request's key, elements named by their local name whatever their
// prefix, a comment or CDATA holding none. A key or status elsewhere decides nothing; two answers
// of the key decide nothing either.
TEST_F(NFeXmlDestinatarioTest, OnlyTheRequestsOwnAnswerDecides) {
  const std::string ch = chave(31), outra = chave(32);
  // The reply's elements written with a prefix: the same XML.
  const auto prefixar = [](const std::string& x) {
    // Matches "<" or "</" followed by a letter, so "<chNFe>" becomes "<P:chNFe>" and "</chNFe>"
    // becomes "</P:chNFe>", while declarations and comments keep their opening marks. The
    // namespace declaration must move to the prefix too, or P would be unbound.
    static const std::regex tag("<(/?)([A-Za-z])");
    return fb::replaceAll(std::regex_replace(x, tag, "<$1P:$2"), " xmlns=\"", " xmlns:P=\"");
  };
  const auto evento = [&](const std::string& tp) {
    return "<evento xmlns=\"" + kNs + "\" versao=\"1.00\"><infEvento Id=\"ID" + tp + ch +
           "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + testpki::kCnpjEmpresa + "</CNPJ><chNFe>" + ch +
           "</chNFe><dhEvento>2024-05-10T10:00:00-03:00</dhEvento><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><nProt>135240000000001</nProt><xJust>ERRO NA EMISSAO DA NOTA"
           "</xJust></detEvento></infEvento></evento>";
  };
  // The protocol number is built from the status and the key's last five digits (44 - 39 = 5), so
  // it shows which answer ended up in a file.
  const auto retEvento = [](const std::string& k, const std::string& tp, const std::string& cStat) {
    return "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>S</verAplic><cOrgao>35</cOrgao><cStat>" +
           cStat + "</cStat><xMotivo>M</xMotivo><chNFe>" + k + "</chNFe><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>1</nSeqEvento><nProt>1352400000" + cStat + k.substr(39) +
           "</nProt></infEvento></retEvento>";
  };
  const auto retEnvEvento = [](const std::string& respostas) {
    return "<retEnvEvento xmlns=\"" + kNs + "\" versao=\"1.00\"><idLote>1</idLote><tpAmb>2</tpAmb><cStat>128</cStat>"
           "<xMotivo>Lote processado</xMotivo>" + respostas + "</retEnvEvento>";
  };
  // The old-style request: its Id is "ID" and the key, with neither event type nor sequence.
  const std::string cancNFe = "<cancNFe xmlns=\"" + kNs + "\" versao=\"2.00\"><infCanc Id=\"ID" + ch +
                              "\"><tpAmb>2</tpAmb><xServ>CANCELAR</xServ><chNFe>" + ch +
                              "</chNFe><nProt>135240000000001</nProt><xJust>ERRO NA EMISSAO</xJust></infCanc></cancNFe>";
  const auto retCancNFe = [](const std::string& k, const std::string& cStat) {
    return "<retCancNFe xmlns=\"" + kNs + "\" versao=\"2.00\"><infCanc><tpAmb>2</tpAmb><cStat>" + cStat +
           "</cStat><xMotivo>M</xMotivo><chNFe>" + k + "</chNFe><nProt>135240000000009</nProt></infCanc></retCancNFe>";
  };

  // The values also index undisturbed and controle, so their order must match the order of those
  // initialisers.
  enum Tipo { Evento, Antigo, Manifesto };
  const auto gerar = [&](Tipo t, const std::string& retorno) {
    if (t == Manifesto) {
      TqbkNFeEventoXmlManifestacaoDestinatario m;
      m.SetTipoEvento("210200");
      m.SetPedidoEvento(evento("210200"));
      m.SetRetornoEvento(retorno);
      m.SetTemplate(modelo("manxmlevento_dest.xml"));
      m.SetIdEsperado("210200" + ch + "01");
      return m.GerarXml("");
    }
    if (t == Antigo) {
      TqbkNFeXmlCancelamentoDestinatario c;
      c.SetPedido(cancNFe);
      c.SetRetorno(retorno);
      // The two places take the request and then the answer, which is why a result of this type
      // starts with "<procCancNFe><cancNFe".
      c.Template = "<procCancNFe>%s%s</procCancNFe>";
      c.Chave = ch;
      return c.GerarXml();
    }
    return GerarXmlCancelamentoDestinatario(ch, evento("110111"), retorno, log, "", "SP", dest, "", vm60, "");
  };
  // Gives a refusal as text with an "erro: " prefix, so files and refusals can be held in one
  // column of the table and compared in the same way.
  const auto resultado = [&](Tipo t, const std::string& retorno) {
    try {
      return gerar(t, retorno);
    } catch (const std::exception& e) {
      return std::string("erro: ") + e.what();
    }
  };
  const std::string chaveDiverge =
      "erro: A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento.";
  const std::string duas = "erro: O log de retorno traz 2 respostas ao pedido da NFe Id: " + ch +
                           ": nenhum arquivo foi gerado.";
  // A complete, accepted answer for the other key, but inside a comment. A search of the raw text
  // would meet it before the real answer.
  const std::string comentario = "<!-- <retEvento><infEvento><cStat>135</cStat><chNFe>" + outra +
                                 "</chNFe></infEvento></retEvento> -->";

  struct Caso {
    const char* nome;
    Tipo tipo;
    std::string retorno;
    // Empty: the undisturbed reply's file; "prefixo", "como veio": a file of the own answer
    // written as it came; else the refusal.
    std::string esperado;
  };
  const std::string ok = retEvento(ch, "110111", "135"), okMan = retEvento(ch, "210200", "135");
  const std::string undisturbed[] = {retEnvEvento(ok), retCancNFe(ch, "101"), retEnvEvento(okMan)};
  // Within a type the request stays fixed and only the reply varies. Two answers count as rivals
  // when both key and type match: 135 and 573 for type 110111 are refused as two, whereas in the
  // last row the 573 belongs to 110111 and the manifest of 210200 still has a single answer.
  const std::vector<Caso> casos = {
      {"evento com prefixo", Evento, prefixar(undisturbed[Evento]), "prefixo"},
      {"evento: comentário com outra chave", Evento, comentario + undisturbed[Evento], ""},
      {"evento: comentário com outra chave dentro", Evento,
       fb::replaceAll(undisturbed[Evento], "<retEvento versao", comentario + "<retEvento versao"), ""},
      {"evento: outra chave antes da própria", Evento, retEnvEvento(retEvento(outra, "110111", "573") + ok), ""},
      {"evento: recusa própria depois de outra chave registrada", Evento,
       retEnvEvento(retEvento(outra, "110111", "135") + retEvento(ch, "110111", "573")),
       "erro: Não se trata de cancelamento de NF-e homologado."},
      {"evento: chave só num CDATA", Evento,
       retEnvEvento("<x><![CDATA[<chNFe>" + ch + "</chNFe>]]></x>" + retEvento(outra, "110111", "135")), chaveDiverge},
      {"evento: duas respostas da chave", Evento, retEnvEvento(ok + retEvento(ch, "110111", "573")), duas},
      {"evento: chNFe escrita duas vezes", Evento,
       retEnvEvento(fb::replaceAll(ok, "<tpEvento>", "<chNFe>" + ch + "</chNFe><tpEvento>")), chaveDiverge},
      {"antigo com prefixo", Antigo, prefixar(undisturbed[Antigo]), "prefixo"},
      {"antigo: comentário com outra chave", Antigo, comentario + undisturbed[Antigo], "como veio"},
      {"antigo: recusa de outra chave em CDATA", Antigo,
       fb::replaceAll(undisturbed[Antigo], "<tpAmb>", "<tpAmb><![CDATA[<cStat>573</cStat><chNFe>" + outra +
                                                           "</chNFe>]]>"),
       "como veio"},
      {"antigo: recusa própria, outra chave homologada num comentário", Antigo,
       "<!-- " + retCancNFe(outra, "101") + " -->" + retCancNFe(ch, "573"),
       "erro: Não se trata de cancelamento de NF-e homologado."},
      {"manifesto com prefixo", Manifesto, prefixar(undisturbed[Manifesto]), "prefixo"},
      {"manifesto: outra chave antes da própria", Manifesto, retEnvEvento(retEvento(outra, "210200", "650") + okMan),
       ""},
      {"manifesto: o próprio e o cancelamento da mesma chave", Manifesto,
       retEnvEvento(retEvento(ch, "110111", "573") + okMan), ""},
  };
  std::string controle[3];
  for (Tipo t : {Evento, Antigo, Manifesto}) {
    // Calls gerar and not resultado, so a refusal of an undisturbed reply ends the test instead of
    // becoming the text the cases are compared with.
    controle[t] = gerar(t, undisturbed[t]);
    ASSERT_FALSE(controle[t].empty());
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string r = resultado(c.tipo, c.retorno);
    if (c.esperado.empty()) {
      // Equality with the control shows that the comment or the foreign answer neither changed the
      // decision nor left a trace in the file.
      EXPECT_EQ(r, controle[c.tipo]);
    } else if (c.esperado == "prefixo" || c.esperado == "como veio") {
      // The same answer, written as it came: the request as the undisturbed file has it and the
      // own answer's protocol.
      if (r.starts_with("erro")) {
        ADD_FAILURE() << r;
        continue;
      }
      // The part before the request's closing tag. An old-style file has no "</evento>", so find
      // returns npos and substr takes the whole text; the next line does not use it for that type.
      const std::string antes = controle[c.tipo].substr(0, controle[c.tipo].find("</evento>"));
      EXPECT_TRUE(r.starts_with(c.tipo == Antigo ? "<procCancNFe><cancNFe" : antes)) << r;
      // Looks for digits alone, which read the same with or without a prefix on the tags. For
      // events it expects 1352400000, the status 135 and the last five digits of the request's
      // key.
      EXPECT_NE(r.find(c.tipo == Antigo ? "135240000000009" : "1352400000135" + ch.substr(39)), std::string::npos) << r;
    } else {
      EXPECT_EQ(r, c.esperado);
    }
  }
}
