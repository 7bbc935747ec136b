// Reading replies as text, and the value formatters.
#include "robot/processor/shared/uExtracaoTexto.h"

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

  for (auto f : {ObterNRec, ObterNumero, ObterMotivoRecibo, ObterMotivoProtNFe, ObterMotivoCLe, ObterChaveCLe})
    EXPECT_EQ(f(QString()), "");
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
