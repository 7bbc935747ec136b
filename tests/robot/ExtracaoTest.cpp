// Reading replies as text, and the value formatters.
#include "robot/processor/shared/ConteudoAutorizado.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include "../common/PicoMemoria.h"

#include <gtest/gtest.h>

using namespace robo;

TEST(Extracao, MarkersAndAnchors) {
  EXPECT_EQ(ObterNRec("<retEnviNFe><cStat>103</cStat></retEnviNFe>"), "");
  EXPECT_EQ(ObterNRec("<infRec><nRec>123</nRec></infRec>"), "123");
  EXPECT_EQ(ObterNRec("<nRec>351000000012345</nRec>"), "351000000012345");
  EXPECT_EQ(ObterNumero("<ns1:numero>99</ns1:numero>"), "99");
  EXPECT_EQ(ObterMotivoRecibo("nRec:123456</xMotivo>"), "23456");  // one character skipped after the marker
  EXPECT_EQ(ObterDataRegistroDPEC("<dhRegDPEC>2026-01-01T10:00:00</dhRegDPEC>"), "2026-01-01T10:00:00");
  EXPECT_EQ(ExtrairEntre("<a>xyz</a>", "<a", "</a"), "xyz");
  EXPECT_EQ(ExtrairEntreTags("<chvCLe>123</chvCLe>", "<chvCLe>", "</chvCLe>"), "123");
  EXPECT_EQ(ObterChaveCLe("<chvCLe>123</chvCLe>"), "123");
  // The end marker is the first in the text, also when it comes before the start marker.
  EXPECT_EQ(ExtrairEntre("</a><a>x</a>", "<a", "</a"), "");
  EXPECT_EQ(ExtrairEntre("<a>x", "<a", "</a"), "");
  EXPECT_EQ(ExtrairEntre("<a></a>", "<a", "</a"), "");
  EXPECT_EQ(ExtrairEntreTags("abc", "", "c"), "");  // an empty marker is found nowhere
  EXPECT_EQ(ExtrairEntreTags("abc", "a", ""), "");

  const QString lote = "<retConsReciNFe><xMotivo>Lote processado</xMotivo><protNFe><infProt><xMotivo>Autorizado o uso da NF-e"
                       "</xMotivo></infProt></protNFe></retConsReciNFe>";
  EXPECT_EQ(ObterMotivoProtNFe(lote), "Autorizado o uso da NF-e");
  EXPECT_EQ(ObterMotivoProtNFe("<retConsReciNFe><xMotivo>Lote em processamento</xMotivo></retConsReciNFe>"),
            "Lote em processamento");
  EXPECT_EQ(ObterMotivoCancelamento("<xMotivo>a</xMotivo><infCanc><xMotivo>b</xMotivo>"), "b");
  EXPECT_EQ(ObterMotivoEvento("<infEvento><xMotivo>Evento registrado</xMotivo>"), "Evento registrado");

  const QString chave = "35260111222333000181550010000000011000000010";
  EXPECT_EQ(ObterChaveAcesso("<infNFe Id=\"NFe" + chave + "\" versao=\"4.00\">", 2), chave);
  EXPECT_EQ(ObterChaveAcesso("<chNFe>" + chave + "</chNFe>", 1), chave);
  EXPECT_EQ(ObterChaveAcesso("<chCTe>" + chave.left(10), 3), chave.left(10));
  EXPECT_EQ(ObterChaveAcesso("<chNFe>" + chave + "</chNFe>", 4), "");
  EXPECT_EQ(ObterChaveAcessoId("<chNFe>" + chave, 1), chave);

  for (QString (*f)(const QString&) :
       {ObterNRec, ObterNumero, ObterMotivoRecibo, ObterMotivoProtNFe, ObterMotivoCLe, ObterChaveCLe})
    EXPECT_EQ(f(QString()), "");
}

// A reply held as UTF-8 reads as the QString of it: positions are counted in the text's
// characters, not its bytes, whatever the characters before and between the marks (accents, a
// character outside the basic plane, which a QString holds as two units).
TEST(Extracao, AReplyHeldAsUtf8ReadsAsItsQString) {
  const QString chave = "35260111222333000181550010000000011000000010";
  const QStringList textos = {
      QString(),
      "",
      "<retConsReciNFe><nRec>351000000012345</nRec><protNFe><chNFe>" + chave +
          "</chNFe><xMotivo>Autorização concedida 😀</xMotivo><cStat>100</cStat></protNFe></retConsReciNFe>",
      "<xMotivo>Lote</xMotivo>çãé😀<protMDFe><xMotivo>Rejeição: ç😀</xMotivo></protMDFe><chCTe>😀" + chave.left(40),
      "<CSTAT>105</CSTAT><nRec>ñ</nRec></nRec><a>😀😀</a><chNFe>" + chave.left(20) + "é",
      "</a><a>x</a><ns4:Numero>ééé</ns4:Numero><chCTe>" + chave,
      "Kelvin K ſ <CSTAT>302</CSTAT>",
  };
  const QStringList marcas = {"<cStat>100</cStat>", "<cstat>105</CSTAT>", "<cStat>302</cStat>", "ç😀", "<chnfe>", "",
                              "kelvin k", "S"};
  for (const QString& t : textos) {
    SCOPED_TRACE(t.toStdString());
    const RespostaXml r(t);
    EXPECT_EQ(r.texto(), t);
    EXPECT_EQ(r.texto().isNull(), t.isNull());
    EXPECT_EQ(r.isEmpty(), t.isEmpty());
    EXPECT_EQ(r.tamanhoTexto(), t.size());
    for (int n : {0, 1, 5, 20, 61, 62, 63, 100, 1000}) EXPECT_EQ(r.inicio(n), t.left(n)) << n;
    for (const QString& m : marcas)
      for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        EXPECT_EQ(r.contem(m, cs), t.contains(m, cs)) << m.toStdString() << " " << cs;
    for (const auto& [inicio, fim] : std::vector<std::pair<QString, QString>>{
             {"<nRec", "</nRec"}, {"<xMotivo", "</xMotivo"}, {"<a>", "</a>"}, {"<ns4:Numero>", "</ns4:Numero>"},
             {"", "</a"}, {"<a", ""}, {"ç", "😀"}}) {
      EXPECT_EQ(ExtrairEntre(r, inicio, fim), ExtrairEntre(t, inicio, fim)) << inicio.toStdString();
      EXPECT_EQ(ExtrairEntreTags(r, inicio, fim), ExtrairEntreTags(t, inicio, fim)) << inicio.toStdString();
    }
    EXPECT_EQ(ObterNRec(r), ObterNRec(t));
    for (int tipo : {1, 2, 3, 4}) EXPECT_EQ(ObterChaveAcesso(r, tipo), ObterChaveAcesso(t, tipo)) << tipo;
    EXPECT_EQ(ObterMotivoProtNFe(r), ObterMotivoProtNFe(t));
    EXPECT_EQ(ObterMotivoProtMDFe(r), ObterMotivoProtMDFe(t));
    EXPECT_EQ(RespostaDaChave(r, "protNFe", "chNFe", chave).texto(), RespostaDaChave(t, "protNFe", "chNFe", chave));
  }
}

// A reply of many MB kept in a file reads as the same reply, every search giving what it gives in
// memory; the searches let go of what they read; a copy keeps the file alive when the reply is
// cleared. A shorter one stays in memory; a converted text of many MB goes to a file too.
TEST(Extracao, AReplyKeptInAFileReadsAsTheSameReply) {
  QString t = "<retorno><ns4:Numero>4321</ns4:Numero>";
  while (t.size() < (3 << 19)) t += "<Discriminacao>Serviço de manutenção nº 😀 ç</Discriminacao>";
  t += "<Status>SUCESSO</Status><nRec>98765</nRec></retorno>";
  const RespostaXml guardada = RespostaXml::guardada(t.toStdString());
  ASSERT_TRUE(guardada.arquivo());
  EXPECT_EQ(guardada.texto(), t);
  EXPECT_EQ(guardada.tamanhoTexto(), t.size());
  EXPECT_EQ(guardada.inicio(50), t.left(50));
  for (const QString m : {"<status>sucesso</status>", "<nRec>98765", "ç😀", "ausente"})
    for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
      EXPECT_EQ(guardada.contem(m, cs), t.contains(m, cs)) << m.toStdString();
  EXPECT_TRUE(guardada.contemEmMaiusculas("<STATUS>SUCESSO"));
  EXPECT_EQ(ExtrairEntreTags(guardada, "<ns4:Numero>", "</ns4:Numero>"), "4321");
  EXPECT_EQ(ObterNRec(guardada), "98765");
  EXPECT_EQ(fb::residentFileBackedBytes(*guardada.arquivo()), 0u);

  RespostaXml copia = guardada;
  RespostaXml original = guardada;
  original.clear();
  EXPECT_TRUE(original.isEmpty());
  EXPECT_EQ(copia.vista(), guardada.vista());
  EXPECT_EQ(copia.utf8(), t.toUtf8());

  EXPECT_FALSE(RespostaXml::guardada("<a>curta</a>").arquivo());
  EXPECT_EQ(RespostaXml::guardada("<a>curta</a>").texto(), "<a>curta</a>");
  TextoConvertido convertido;
  convertido = RespostaXml(t);
  EXPECT_TRUE(convertido.utf8().arquivo());
  EXPECT_EQ(QString(convertido), t);
  convertido = QString("<Status>ERRO</Status>");
  EXPECT_FALSE(convertido.utf8().arquivo());
}

// A reply kept in a file is searched a piece at a time: a mark, or a letter only the QString of
// the text folds rightly, lying across the border of two pieces reads as in memory; a search that
// reads a text of many MB to its end holds a piece of it, not the whole.
TEST(Extracao, AReplyKeptInAFileIsSearchedAPieceAtATime) {
  const qsizetype parte = static_cast<qsizetype>(RespostaXml::kParteDaBusca);
  const QStringList trechos = {"<status>Em Processamento</STATUS>", "Kelvin \u212A", "stra\u00DFe \u017F", "x\uFB00y"};
  const QStringList marcas = {"<status>em processamento</status>", "<status>Em Processamento</STATUS>", "kelvin k",
                              "ELVIN", "e s", "xffy", "ausente"};
  const QStringList maiusculas = {"<STATUS>EM PROCESSAMENTO</STATUS>", "STRASSE", "XFFY", "KELVIN K", "AUSENTE"};
  for (const QString& trecho : trechos)
    for (qsizetype recuo : {qsizetype{0}, qsizetype{1}, trecho.size() / 2, trecho.size() - 1}) {
      const QString t = QString(parte - recuo, 'a') + trecho + QString(64, 'b');
      const QString emMaiusculas = t.toUpper();
      SCOPED_TRACE(trecho.toStdString() + " " + std::to_string(recuo));
      const RespostaXml r = RespostaXml::guardada(t.toStdString());
      ASSERT_TRUE(r.arquivo());
      EXPECT_EQ(r.tamanhoTexto(), t.size());
      for (const QString& m : marcas)
        for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
          EXPECT_EQ(r.contem(m, cs), t.contains(m, cs)) << m.toStdString() << " " << cs;
      for (const QString& m : maiusculas) EXPECT_EQ(r.contemEmMaiusculas(m), emMaiusculas.contains(m)) << m.toStdString();
    }

  std::string grande;
  while (grande.size() < (std::size_t{16} << 20)) grande += "<Discriminacao>Servico de manutencao n 1234</Discriminacao>";
  const RespostaXml r = RespostaXml::guardada(std::string(grande));
  ASSERT_TRUE(r.arquivo());
  const std::function<void()> buscas[] = {
      [&] { EXPECT_FALSE(r.contemEmMaiusculas("<STATUS>EM PROCESSAMENTO</STATUS>")); },
      [&] { EXPECT_FALSE(r.contem("<Status>", Qt::CaseSensitive)); },
      [&] { EXPECT_FALSE(r.contem("<status>", Qt::CaseInsensitive)); },
      [&] { EXPECT_EQ(r.tamanhoTexto(), static_cast<qsizetype>(grande.size())); },
  };
  // Read whole, the text would add its 16 MB; a piece and the kernel's counting in batches add a few.
  for (const auto& busca : buscas) EXPECT_LT(testmemoria::picoKb(busca), 8 * 1024);
}

TEST(Extracao, Formatters) {
  EXPECT_EQ(FormatarValor(1234.5, 2), "1234.50");
  EXPECT_EQ(FormatarValor(0.1234, 10), "0.1234000000");
  EXPECT_EQ(FormatarValor(-2, 2), "2.00");
  EXPECT_EQ(FormatarValor(1234567.891, 2), "1234567.89");
  EXPECT_EQ(FormatarValor(7, 0), "7");
  EXPECT_EQ(CompletarZeros("5", 3), "005");
  EXPECT_EQ(CompletarZeros("1234", 3), "234");
  EXPECT_EQ(LimparValor("  abc \t"), "abc");
  EXPECT_EQ(LimparValor("&"), "");
  EXPECT_EQ(LimparValor("&&"), "&&");
  EXPECT_EQ(PosicaoTexto("b", "abc"), 2);
  EXPECT_EQ(PosicaoTexto("x", "abc"), 0);
  EXPECT_EQ(PosicaoTexto("", "abc"), 0);
  EXPECT_EQ(UltimoCaractere("abc"), "c");
  EXPECT_EQ(UltimoCaractere(""), "");
  EXPECT_EQ(CorrigirAcentos("a\xC3\xA7\xC3\xA3o \xC3\xBA\xC3\xA1"), QByteArray("a\xE7\xE3o \xFA\xE1"));
}

// What is read of a reply is the document's own protocol, also when the reply is held in the
// encoding it declares (a letter of it before the protocols) or its stream reading stops before
// its protocols (an entity its document type declares) though the reply parses; a reply that is no
// XML at all comes back as it is.
TEST(Extracao, RespostaDaChaveLeavesOutOtherKeysProtocolsWhereverItsReadingStops) {
  const std::string k1 = "35240511222333000181550010000001011000012345", k2 = "35240511222333000181550010000001021000012346";
  const std::string protocolos = "<protNFe><infProt><chNFe>" + k2 + "</chNFe><nProt>999999999999999</nProt></infProt></protNFe>"
                                 "<protNFe><infProt><chNFe>" + k1 + "</chNFe><nProt>135240000000001</nProt></infProt></protNFe>";
  const auto ret = [&](const std::string& inicio, const std::string& motivo) {
    return inicio + "<retConsReciNFe><xMotivo>" + motivo + "</xMotivo>" + protocolos + "</retConsReciNFe>";
  };
  for (const std::string& resposta :
       {ret("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Lote processado, situa\xE7\xE3o"),
        ret("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "\x93Lote processado\x94"),
        ret("<?xml version=\"1.0\"?><!DOCTYPE retConsReciNFe [<!ENTITY m \"Lote processado\">]>", "&m;")}) {
    SCOPED_TRACE(resposta);
    const std::string daChave =
        RespostaDaChave(RespostaXml(resposta), "protNFe", "chNFe", QString::fromStdString(k1)).paraStd();
    EXPECT_NE(daChave.find("135240000000001"), std::string::npos) << daChave;
    EXPECT_EQ(daChave.find("999999999999999"), std::string::npos) << daChave;
  }
  const QString naoXml = "Erro 500 <protNFe> & </protNFe>";
  EXPECT_EQ(RespostaDaChave(naoXml, "protNFe", "chNFe", QString::fromStdString(k1)), naoXml);
}

// An authorisation found by the key of a document sent again is held to the XML sent: only the
// document's own authorised protocol counts, and only a digVal equal to the DigestValue of the
// signature over that document's Id confirms its content.
TEST(Extracao, AnAuthorisationIsHeldToTheDigestOfTheXmlSent) {
  const QString chave = "35260111222333000181550010000000011000000010";
  const QString outra = "35260111222333000181550010000000021000000025";
  const auto enviado = [&](const QString& k, const QString& digest) {
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + k +
           "\"/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#NFe" + k +
           "\"><DigestValue>" + digest + "</DigestValue></Reference></SignedInfo></Signature></NFe>";
  };
  const auto prot = [](const QString& k, const QString& cStat, const QString& digVal) {
    return "<protNFe versao=\"4.00\"><infProt><chNFe>" + k + "</chNFe><nProt>135260000000007</nProt>" +
           (digVal.isNull() ? QString() : "<digVal>" + digVal + "</digVal>") + "<cStat>" + cStat +
           "</cStat></infProt></protNFe>";
  };
  const auto consulta = [](const QString& protocolos) {
    return RespostaXml("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>100</cStat>" +
                       protocolos + "</retConsSitNFe>");
  };
  EXPECT_EQ(DigestValueEnviado(enviado(chave, "AAA="), chave), "AAA=");
  EXPECT_EQ(DigestValueEnviado(enviado(outra, "AAA="), chave), "");
  EXPECT_EQ(DigestValueEnviado("<NFe><Reference URI=", chave), "");

  const QString outroConteudo = "Conteúdo não autorizado: a SEFAZ autorizou a chave " + chave +
                                " com outro conteúdo (protocolo 135260000000007, digVal BBB=) e o XML enviado agora tem o "
                                "DigestValue ";
  struct Caso {
    const char* nome;
    QString resposta, xml, inicio;  // the start of the reason (empty: the content confirmed, or nothing authorised)
  };
  const std::vector<Caso> casos = {
      {"mesmo digest", prot(chave, "100", "AAA="), enviado(chave, "AAA="), ""},
      {"autorizada fora de prazo, mesmo digest", prot(chave, "150", "AAA="), enviado(chave, "AAA="), ""},
      {"outro digest", prot(chave, "100", "BBB="), enviado(chave, "AAA="), outroConteudo + "AAA=;"},
      {"o XML enviado sem a assinatura da chave", prot(chave, "100", "BBB="), enviado(outra, "BBB="),
       outroConteudo + "(nenhum);"},
      {"sem digVal", prot(chave, "100", QString()), enviado(chave, "AAA="),
       "Conteúdo não confirmado: a SEFAZ autorizou a chave " + chave +
           " (protocolo 135260000000007) sem digVal, e o XML enviado agora (DigestValue AAA=) não pode ser conferido"},
      {"denegada", prot(chave, "302", "BBB="), enviado(chave, "AAA="), ""},
      {"autorização de outra chave", prot(outra, "100", "BBB="), enviado(chave, "AAA="), ""},
      {"a da chave depois da de outra", prot(outra, "100", "AAA=") + prot(chave, "100", "BBB="), enviado(chave, "AAA="),
       outroConteudo + "AAA=;"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString motivo = ConteudoNaoAutorizado(consulta(c.resposta), "chNFe", chave, c.xml);
    if (c.inicio.isEmpty()) {
      EXPECT_EQ(motivo, "");
    } else {
      EXPECT_TRUE(motivo.startsWith(c.inicio)) << motivo.toStdString();
    }
  }
}
