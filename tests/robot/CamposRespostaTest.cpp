// What is read of an authority's reply: each value from the element of the reply that carries it,
// whatever else the reply's text holds.
#include "robot/processor/shared/CamposResposta.h"

#include <gtest/gtest.h>

using namespace robo;

namespace {

// Both keys have 44 digits and agree in the first 31, so only a comparison of the whole key tells
// this one's protocol from that of kOutra.
const QString kChave = "35240111222333000181570010000000011012345678";
const QString kOutra = "35240111222333000181570010000009991123456789";

// A receipt query's answer of a CT-e lot: the lot's status and reason, `dentro` among the root's
// children before the protocols, and the protocols.
QString resposta(const QString& dentro, const QString& protocolos) {
  // The text in `dentro` lands after the root's own cStat and xMotivo. A cStat passed there is
  // therefore the second one, and code taking the first match would still answer 104 where the
  // table expects an empty text.
  return "<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><nRec>351000000000777</nRec>"
         "<cStat>104</cStat><xMotivo>Lote processado</xMotivo>" + dentro + protocolos + "</retConsReciCTe>";
}
// The status is built into the protocol number, so the number shows which protocol was picked:
// "100" gives 135100000000001 and "539" gives 135539000000001. Here `dentro` goes inside infProt,
// right after its cStat.
QString protocolo(const QString& chave, const QString& cStat, const QString& dentro = {}) {
  return "<protCTe versao=\"3.00\"><infProt><chCTe>" + chave + "</chCTe><dhRecbto>2024-01-01T10:00:00-03:00</dhRecbto>"
         "<nProt>135" + cStat + "000000001</nProt><cStat>" + cStat + "</cStat>" + dentro +
         "<xMotivo>Motivo " + cStat + "</xMotivo></infProt></protCTe>";
}

}  // namespace

TEST(CamposResposta, CadaValorVemDoElementoQueOTraz) {
  struct Caso {
    const char* nome;
    QString resposta;
    QString cStat, motivo;      // the root's own
    // The two can differ: a protocol that is found but repeats its cStat keeps its number and has
    // an empty status.
    QString protocolo, status;  // the key's protocol's nProt and cStat (empty: none found)
  };
  const QString proprio = protocolo(kChave, "100");
  // Ambiguity yields an empty text, not the first or last candidate. With two protocols for the
  // key (302, then 100) neither is taken, while a repeated cStat blanks that field alone and
  // leaves its neighbours readable. In the last row the text has no single root and leaves protCTe
  // open, so nothing at all is read from it.
  const std::vector<Caso> casos = {
      {"sem nada a mais", resposta("", proprio), "104", "Lote processado", "135100000000001", "100"},
      {"comentário com o status", resposta("<!-- <cStat>105</cStat> -->", proprio), "104", "Lote processado",
       "135100000000001", "100"},
      {"comentário dentro do protocolo", resposta("", protocolo(kChave, "539", "<!-- <cStat>100</cStat> -->")), "104",
       "Lote processado", "135539000000001", "539"},
      {"CDATA no motivo", resposta("", protocolo(kChave, "539", "<xObs><![CDATA[<cStat>100</cStat>]]></xObs>")), "104",
       "Lote processado", "135539000000001", "539"},
      {"status em outro nível", resposta("<infAdic><cStat>105</cStat><xMotivo>forjado</xMotivo></infAdic>", proprio),
       "104", "Lote processado", "135100000000001", "100"},
      {"protocolo dentro de outro elemento", resposta("<infAdic>" + protocolo(kChave, "302") + "</infAdic>", proprio),
       "104", "Lote processado", "135100000000001", "100"},
      {"protocolo de outra chave antes", resposta("", protocolo(kOutra, "302") + proprio), "104", "Lote processado",
       "135100000000001", "100"},
      {"só o protocolo de outra chave", resposta("", protocolo(kOutra, "100")), "104", "Lote processado", "", ""},
      {"dois protocolos da chave", resposta("", protocolo(kChave, "302") + proprio), "104", "Lote processado", "", ""},
      {"status repetido na raiz", resposta("<cStat>105</cStat>", proprio), "", "Lote processado", "135100000000001", "100"},
      {"status repetido no protocolo", resposta("", protocolo(kChave, "100", "<cStat>302</cStat>")), "104",
       "Lote processado", "135100000000001", ""},
      {"com prefixo",
       "<c:retConsReciCTe xmlns:c=\"http://www.portalfiscal.inf.br/cte\"><c:cStat>104</c:cStat><c:xMotivo>Lote processado"
       "</c:xMotivo><c:protCTe><c:infProt><c:chCTe>" + kChave + "</c:chCTe><c:nProt>135100000000001</c:nProt>"
       "<c:cStat>100</c:cStat></c:infProt></c:protCTe></c:retConsReciCTe>",
       "104", "Lote processado", "135100000000001", "100"},
      {"não é XML", "<cStat>104</cStat><protCTe><infProt><chCTe>" + kChave + "</chCTe><cStat>100</cStat>", "", "", "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const CamposResposta r(c.resposta);
    EXPECT_EQ(r.campo({"cStat"}), c.cStat);
    EXPECT_EQ(r.campo({"xMotivo"}), c.motivo);
    const ProtocoloProprio p = r.protocolo("protCTe", "chCTe", kChave);
    // Either expected value being present means a protocol must be found, which covers the row
    // with a number but no status.
    EXPECT_EQ(static_cast<bool>(p), !c.status.isEmpty() || !c.protocolo.isEmpty());
    EXPECT_EQ(p.nProt, c.protocolo);
    EXPECT_EQ(p.cStat, c.status);
    if (p) {
      EXPECT_EQ(p.chave, kChave);
    }
  }
}

// A key not known yet takes the reply's only protocol; a path reads an event's own fields; the
// reply is read in the encoding it declares.
TEST(CamposResposta, ChaveDesconhecidaCaminhoECodificacao) {
  EXPECT_EQ(CamposResposta(resposta("", protocolo(kOutra, "100"))).protocolo("protCTe", "chCTe", "").chave, kOutra);
  // With no key to choose by, two protocols are as ambiguous as two for the same key, so none is
  // returned.
  EXPECT_FALSE(CamposResposta(resposta("", protocolo(kOutra, "100") + protocolo(kChave, "100")))
                   .protocolo("protCTe", "chCTe", ""));

  // The comment holds a complete infEvento with status 135 ahead of the real one with 631, so a
  // search of the raw text would report the wrong status.
  const CamposResposta evento("<retEventoCTe><!-- <infEvento><cStat>135</cStat></infEvento> --><infEvento>"
                              "<cStat>631</cStat><xMotivo>Rejeição: Duplicidade de evento</xMotivo></infEvento>"
                              "</retEventoCTe>");
  EXPECT_EQ(evento.campo({"infEvento", "cStat"}), "631");
  // A path starts at the root's children and does not search deeper: cStat exists here only under
  // infEvento, so the one-name path finds nothing, and StatusEMotivo gives an empty text for the
  // same reply.
  EXPECT_EQ(evento.campo({"cStat"}), "");
  EXPECT_EQ(StatusEMotivo(evento), "");
  EXPECT_EQ(StatusEMotivo(CamposResposta(resposta("", ""))), "104 - Lote processado");

  // The bytes E7 and E3 are "ç" and "ã" in ISO-8859-1 but form no valid UTF-8 here, so the
  // expected word comes out only if the XML declaration is honoured.
  const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><cStat>539</cStat><xMotivo>Rejei\xe7\xe3o"
                            "</xMotivo></r>";
  EXPECT_EQ(CamposResposta(RespostaXml::deUtf8(latin1)).campo({"xMotivo"}), QString::fromUtf8("Rejeição"));
}
