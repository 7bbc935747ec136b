// Reading an authority's reply as XML: the root's own values, a document's own protocol, an
// event's own answer and a voiding's own status, beside the same reply with what no reader may
// take for them (a comment, a CDATA section, the element at another level or of another
// document, a prefix).
#include "robot/processor/shared/LeituraResposta.h"

#include <gtest/gtest.h>

using namespace robo;

namespace {

const QString kNs = "http://www.portalfiscal.inf.br/nfe";
const QString kChave = "35260111222333000181550010000000011000000010";
// Agrees with `kChave` in the first 33 of the 44 digits, so a comparison of the beginning alone
// would confuse them.
const QString kOutra = "35260111222333000181550010000000021000000025";

// The status is also built into the number and the reason: "100" gives 1352600000000100 and
// "m100". Any of the three therefore shows which protocol was read. `antes` goes ahead of the real
// fields, where a search for the first cStat would meet it.
QString protocolo(const QString& chave, const QString& cStat, const QString& antes = QString()) {
  return "<protNFe versao=\"4.00\"><infProt>" + antes + "<chNFe>" + chave + "</chNFe><nProt>1352600000000" + cStat +
         "</nProt><cStat>" + cStat + "</cStat><xMotivo>m" + cStat + "</xMotivo></infProt></protNFe>";
}

// The root's own number and status come before `meio`, so what a case adds there lies behind them.
// Cases that need something ahead of the root's status write the whole reply themselves.
QString recibo(const QString& meio) {
  return "<retConsReciNFe xmlns=\"" + kNs + "\" versao=\"4.00\"><nRec>351000000000001</nRec><cStat>104</cStat>"
         "<xMotivo>Lote processado</xMotivo>" + meio + "</retConsReciNFe>";
}

}  // namespace

TEST(LeituraResposta, ValoresDaRaizEProtocoloDaChave) {
  struct Caso {
    const char* nome;
    QString resposta;
    QString cStat, nRec;   // the root's own
    QString cStatNota;     // the key's protocol's (empty: none taken)
  };
  // Only a protocol directly under the reply's root counts, and only when the key has exactly one:
  // two for `kChave` give none, without choosing the first or the last. A root status written
  // twice reads as empty, yet the protocol is still found. The service result and the SOAP body
  // are passed through to reach the reply, and the cStat in the SOAP header is ignored. Text with
  // two top-level elements is not XML and gives nothing.
  const std::vector<Caso> casos = {
      {"sem disfarce", recibo(protocolo(kChave, "100")), "104", "351000000000001", "100"},
      {"comentário", recibo("<!-- <cStat>302</cStat><nRec>999</nRec> " + protocolo(kChave, "302") + " -->" +
                            protocolo(kChave, "100")),
       "104", "351000000000001", "100"},
      {"comentário antes do status da raiz",
       "<retConsReciNFe><!-- <cStat>105</cStat> --><cStat>104</cStat>" + protocolo(kChave, "100") + "</retConsReciNFe>",
       "104", "", "100"},
      {"CDATA", recibo("<![CDATA[<cStat>302</cStat>" + protocolo(kChave, "302") + "]]>" + protocolo(kChave, "100")), "104",
       "351000000000001", "100"},
      {"status em outro nível, antes do da raiz",
       "<retConsReciNFe><infRec><cStat>105</cStat><nRec>999</nRec></infRec><cStat>104</cStat>" + protocolo(kChave, "100") +
           "</retConsReciNFe>",
       "104", "", "100"},
      {"status no protocolo fora do infProt",
       recibo("<protNFe><cStat>302</cStat><infProt><chNFe>" + kChave + "</chNFe><cStat>100</cStat></infProt></protNFe>"),
       "104", "351000000000001", "100"},
      {"status dentro de outro elemento do infProt", recibo(protocolo(kChave, "100", "<x><cStat>302</cStat></x>")), "104",
       "351000000000001", "100"},
      {"protocolo de outra chave antes", recibo(protocolo(kOutra, "302") + protocolo(kChave, "100")), "104",
       "351000000000001", "100"},
      {"só de outra chave", recibo(protocolo(kOutra, "100")), "104", "351000000000001", ""},
      {"dois da chave", recibo(protocolo(kChave, "302") + protocolo(kChave, "100")), "104", "351000000000001", ""},
      {"prefixo", "<n:retConsReciNFe xmlns:n=\"" + kNs + "\"><n:nRec>351000000000001</n:nRec><n:cStat>104</n:cStat>"
                  "<n:protNFe><n:infProt><n:chNFe>" + kChave + "</n:chNFe><n:cStat>100</n:cStat></n:infProt></n:protNFe>"
                  "</n:retConsReciNFe>",
       "104", "351000000000001", "100"},
      {"dentro do resultado do serviço",
       "<nfeResultMsg xmlns=\"" + kNs + "/wsdl/NFeRetAutorizacao4\">" + recibo(protocolo(kChave, "100")) + "</nfeResultMsg>",
       "104", "351000000000001", "100"},
      {"protocolo da chave em outro nível",
       recibo("<x>" + protocolo(kChave, "302") + "</x>" + protocolo(kChave, "100")), "104", "351000000000001", "100"},
      {"só em outro nível", recibo("<x>" + protocolo(kChave, "100") + "</x>"), "104", "351000000000001", ""},
      {"status da raiz repetido",
       "<retConsReciNFe><cStat>105</cStat><cStat>104</cStat>" + protocolo(kChave, "100") + "</retConsReciNFe>", "", "",
       "100"},
      {"envelope SOAP com cabeçalho",
       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><cStat>302</cStat></s:Header><s:Body>"
       "<nfeResultMsg>" + recibo(protocolo(kChave, "100")) + "</nfeResultMsg></s:Body></s:Envelope>",
       "104", "351000000000001", "100"},
      {"não é XML", "<cStat>104</cStat><cStat>100</cStat>", "", "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const LeituraResposta r(c.resposta);
    // The argument is a path from the root; with a single name it reaches only the root's direct
    // children.
    EXPECT_EQ(r.daRaiz({"cStat"}), c.cStat);
    EXPECT_EQ(r.daRaiz({"nRec"}), c.nRec);
    // The node handed back is the one that holds cStat directly, the infProt: in the case with a
    // 302 outside it, the status read is 100.
    const fb::xml::Node prot = r.protocolo("protNFe", "chNFe", kChave);
    // Also runs when no protocol was found, so reading a field of an empty node must give an empty
    // text.
    EXPECT_EQ(Campo(prot, {"cStat"}), c.cStatNota);
    // Tells "no protocol taken" from "protocol without a status", which the empty text above
    // cannot.
    EXPECT_EQ(static_cast<bool>(prot), !c.cStatNota.isEmpty());
  }
}

TEST(LeituraResposta, CamposDoProtocoloProtocoloUnicoEStatusEMotivo) {
  // The other key's protocol stands only in a comment, so for the reader this reply has a single
  // protocol.
  const LeituraResposta r(recibo("<!-- " + protocolo(kOutra, "302") + " -->" + protocolo(kChave, "100")));
  EXPECT_TRUE(r.lida());
  const ProtocoloProprio p = CamposDoProtocolo(r.protocolo("protNFe", "chNFe", kChave), "chNFe");
  // Ends the test here when nothing was found, since the field checks that follow would only add
  // noise.
  ASSERT_TRUE(p);
  EXPECT_EQ(p.chave, kChave);
  EXPECT_EQ(p.cStat, "100");
  EXPECT_EQ(p.xMotivo, "m100");
  EXPECT_EQ(p.nProt, "1352600000000100");
  // Asking for the key that appears in the comment finds nothing, and the fields taken from an
  // empty node test as false.
  EXPECT_FALSE(CamposDoProtocolo(r.protocolo("protNFe", "chNFe", kOutra), "chNFe"));
  // No key is given here: the protocol is taken because it is the only one, and its key is read
  // from it.
  EXPECT_EQ(CamposDoProtocolo(r.protocoloUnico("protNFe"), "chNFe").chave, kChave);
  // Two protocols leave no single one, even though their keys differ.
  const LeituraResposta dois(recibo(protocolo(kOutra, "302") + protocolo(kChave, "100")));
  EXPECT_FALSE(dois.protocoloUnico("protNFe"));
  // The key's protocol, its status written twice: neither is the protocol's.
  const LeituraResposta repetido(
      recibo("<protNFe><infProt><chNFe>" + kChave + "</chNFe><cStat>302</cStat><cStat>100</cStat></infProt></protNFe>"));
  // Found and readable are separate answers: the protocol is the key's, so `q` is true, but its
  // doubled status comes back empty. Code that uses the result has to look at `cStat` as well.
  const ProtocoloProprio q = CamposDoProtocolo(repetido.protocolo("protNFe", "chNFe", kChave), "chNFe");
  EXPECT_TRUE(q);
  EXPECT_EQ(q.cStat, "");
  EXPECT_EQ(StatusEMotivo(r), "104 - Lote processado");
  // With neither status nor reason the text is empty, without a lone " - ".
  EXPECT_EQ(StatusEMotivo(LeituraResposta(QString("<retConsReciNFe/>"))), "");
  EXPECT_FALSE(LeituraResposta(QString("não é XML")).lida());
}

TEST(LeituraResposta, RetornoDoEventoEStatusDaInutilizacao) {
  // Wraps the fields as one answer to an event; the reader looks for this pair of elements.
  const auto retorno = [](const QString& corpo) { return "<retEvento versao=\"1.00\"><infEvento>" + corpo + "</infEvento></retEvento>"; };
  const auto campos = [](const QString& chave, const QString& tp, const QString& seq, const QString& cStat) {
    return "<cStat>" + cStat + "</cStat><xMotivo>m" + cStat + "</xMotivo><chNFe>" + chave + "</chNFe><tpEvento>" + tp +
           "</tpEvento><nSeqEvento>" + seq + "</nSeqEvento>";
  };
  // The lot has a status of its own, 128, ahead of the answers. It must not pass for an event's
  // answer, which the last case, a lot with nothing else in it, checks.
  const auto lote = [](const QString& meio) {
    return "<retEnvEvento xmlns=\"" + kNs + "\" versao=\"1.00\"><idLote>1</idLote><cStat>128</cStat><xMotivo>Lote de "
           "Evento Processado</xMotivo>" + meio + "</retEnvEvento>";
  };
  struct Caso {
    const char* nome;
    QString resposta;
    std::vector<QString> cStats;  // of the answers taken for the event (key, 110111, sequence 1)
  };
  // A field that is missing does not exclude an answer: the one with only cStat 215 is taken. A
  // field that is present and differs does: type 110110, sequence "02" or another key. The
  // sequence is compared as a number, so "001" is 1. A key written twice excludes the answer, even
  // if one of the two is right.
  const std::vector<Caso> casos = {
      {"sem disfarce", lote(retorno(campos(kChave, "110111", "1", "573"))), {"573"}},
      {"comentário", lote("<!-- " + retorno(campos(kChave, "110111", "1", "135")) + " -->" +
                          retorno(campos(kChave, "110111", "1", "573"))),
       {"573"}},
      {"CDATA no motivo", lote(retorno("<cStat>573</cStat><xMotivo><![CDATA[<cStat>135</cStat>]]></xMotivo><chNFe>" +
                                       kChave + "</chNFe>")),
       {"573"}},
      {"outra chave", lote(retorno(campos(kOutra, "110111", "1", "135")) + retorno(campos(kChave, "110111", "1", "573"))),
       {"573"}},
      {"outro tipo", lote(retorno(campos(kChave, "110110", "1", "135"))), {}},
      {"outra sequência", lote(retorno(campos(kChave, "110111", "02", "135"))), {}},
      {"sequência com zeros", lote(retorno(campos(kChave, "110111", "001", "135"))), {"135"}},
      {"sem os campos do evento", lote(retorno("<cStat>215</cStat>")), {"215"}},
      {"dois do evento", lote(retorno(campos(kChave, "110111", "1", "135")) + retorno(campos(kChave, "110111", "1", "573"))),
       {"135", "573"}},
      {"dentro de um envelope", "<procEventoNFe xmlns=\"" + kNs + "\"><evento><infEvento><chNFe>" + kChave +
                                    "</chNFe></infEvento></evento>" + retorno(campos(kChave, "110111", "1", "135")) +
                                    "</procEventoNFe>",
       {"135"}},
      {"chave repetida no retorno",
       lote(retorno("<cStat>135</cStat><chNFe>" + kOutra + "</chNFe><chNFe>" + kChave + "</chNFe>")), {}},
      {"só o status do lote", lote(""), {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const LeituraResposta r(c.resposta);
    std::vector<QString> achados;
    // Unlike `protocolo`, two matches are both returned. The loop keeps their order, so the row
    // with 135 and then 573 expects them that way round.
    for (const fb::xml::Node inf : r.retornosDoEvento(kNomesEventoNFe, kChave, "110111", 1))
      achados.push_back(Campo(inf, {"cStat"}));
    EXPECT_EQ(achados, c.cStats);
  }

  // Wraps the voiding's reply; the cases differ only in what stands under its root.
  const auto inut = [](const QString& meio) {
    return "<retInutNFe xmlns=\"" + kNs + "\" versao=\"4.00\">" + meio + "</retInutNFe>";
  };
  EXPECT_EQ(StatusInutilizacao(LeituraResposta(inut("<infInut><cStat>102</cStat></infInut>"))), "102");
  EXPECT_EQ(StatusInutilizacao(LeituraResposta(inut("<!-- <infInut><cStat>102</cStat></infInut> --><infInut><cStat>241"
                                                    "</cStat></infInut>"))),
            "241");
  // The 102 sits one level too deep inside infInut and comes first, so the reader must go by level
  // and not by order.
  EXPECT_EQ(StatusInutilizacao(LeituraResposta(inut("<infInut><x><cStat>102</cStat></x><cStat>241</cStat></infInut>"))),
            "241");
  // The status is taken from infInut only; one directly under the root is not used in its place.
  EXPECT_EQ(StatusInutilizacao(LeituraResposta(inut("<cStat>102</cStat>"))), "");
}

namespace {

// The two keys share issuer and series and differ further on, as the pair for the NF-e does.
const QString kChaveCTe = "35240111222333000181570010000000011012345678";
const QString kOutraCTe = "35240111222333000181570010000009991123456789";

// A receipt query's answer of a CT-e lot: the lot's status and reason, `dentro` among the root's
// children before the protocols, and the protocols.
QString reciboCTe(const QString& dentro, const QString& protocolos) {
  // `dentro` comes after the root's own cStat and xMotivo: a cStat passed there makes the root's
  // status a repeated one, while one wrapped in another element does not.
  return "<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><nRec>351000000000777</nRec>"
         "<cStat>104</cStat><xMotivo>Lote processado</xMotivo>" + dentro + protocolos + "</retConsReciCTe>";
}
// The number is built around the status, "135" + "539" + "000000001", so it shows which protocol
// was read. `dentro` goes after the real cStat, so a search that takes the last one would be
// caught; `protocolo` above tests the opposite order.
QString protocoloCTe(const QString& chave, const QString& cStat, const QString& dentro = {}) {
  return "<protCTe versao=\"3.00\"><infProt><chCTe>" + chave + "</chCTe><dhRecbto>2024-01-01T10:00:00-03:00</dhRecbto>"
         "<nProt>135" + cStat + "000000001</nProt><cStat>" + cStat + "</cStat>" + dentro +
         "<xMotivo>Motivo " + cStat + "</xMotivo></infProt></protCTe>";
}

}  // namespace

TEST(LeituraResposta, ProtocoloDoDocumentoDeUmCTe) {
  struct Caso {
    const char* nome;
    QString resposta;
    QString cStat, motivo;      // the root's own
    // Both are kept because a protocol can be found with its number while its status is
    // unreadable.
    QString protocolo, status;  // the key's protocol's nProt and cStat (empty: none found)
  };
  const QString proprio = protocoloCTe(kChaveCTe, "100");
  // Repetition empties only the value that is repeated: two root statuses leave the reason intact,
  // and two statuses in the protocol leave its number. Two protocols for the key leave nothing at
  // all. In the last row the text breaks off before its elements close, and nothing is taken from
  // the part that came before.
  const std::vector<Caso> casos = {
      {"sem nada a mais", reciboCTe("", proprio), "104", "Lote processado", "135100000000001", "100"},
      {"comentário com o status", reciboCTe("<!-- <cStat>105</cStat> -->", proprio), "104", "Lote processado",
       "135100000000001", "100"},
      {"comentário dentro do protocolo", reciboCTe("", protocoloCTe(kChaveCTe, "539", "<!-- <cStat>100</cStat> -->")), "104",
       "Lote processado", "135539000000001", "539"},
      {"CDATA no motivo", reciboCTe("", protocoloCTe(kChaveCTe, "539", "<xObs><![CDATA[<cStat>100</cStat>]]></xObs>")), "104",
       "Lote processado", "135539000000001", "539"},
      {"status em outro nível", reciboCTe("<infAdic><cStat>105</cStat><xMotivo>forjado</xMotivo></infAdic>", proprio),
       "104", "Lote processado", "135100000000001", "100"},
      {"protocolo dentro de outro elemento", reciboCTe("<infAdic>" + protocoloCTe(kChaveCTe, "302") + "</infAdic>", proprio),
       "104", "Lote processado", "135100000000001", "100"},
      {"protocolo de outra chave antes", reciboCTe("", protocoloCTe(kOutraCTe, "302") + proprio), "104", "Lote processado",
       "135100000000001", "100"},
      {"só o protocolo de outra chave", reciboCTe("", protocoloCTe(kOutraCTe, "100")), "104", "Lote processado", "", ""},
      {"dois protocolos da chave", reciboCTe("", protocoloCTe(kChaveCTe, "302") + proprio), "104", "Lote processado", "", ""},
      {"status repetido na raiz", reciboCTe("<cStat>105</cStat>", proprio), "", "Lote processado", "135100000000001", "100"},
      {"status repetido no protocolo", reciboCTe("", protocoloCTe(kChaveCTe, "100", "<cStat>302</cStat>")), "104",
       "Lote processado", "135100000000001", ""},
      {"com prefixo",
       "<c:retConsReciCTe xmlns:c=\"http://www.portalfiscal.inf.br/cte\"><c:cStat>104</c:cStat><c:xMotivo>Lote processado"
       "</c:xMotivo><c:protCTe><c:infProt><c:chCTe>" + kChaveCTe + "</c:chCTe><c:nProt>135100000000001</c:nProt>"
       "<c:cStat>100</c:cStat></c:infProt></c:protCTe></c:retConsReciCTe>",
       "104", "Lote processado", "135100000000001", "100"},
      {"não é XML", "<cStat>104</cStat><protCTe><infProt><chCTe>" + kChaveCTe + "</chCTe><cStat>100</cStat>", "", "", "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const LeituraResposta r(c.resposta);
    EXPECT_EQ(r.daRaiz({"cStat"}), c.cStat);
    EXPECT_EQ(r.daRaiz({"xMotivo"}), c.motivo);
    const ProtocoloProprio p = ProtocoloDoDocumento(r, "protCTe", "chCTe", kChaveCTe);
    // A row expects a protocol when it names a number or a status. Testing the status alone would
    // fail the row where it is repeated, which still has its number.
    EXPECT_EQ(static_cast<bool>(p), !c.status.isEmpty() || !c.protocolo.isEmpty());
    EXPECT_EQ(p.nProt, c.protocolo);
    EXPECT_EQ(p.cStat, c.status);
    // The key is compared only when a protocol was found; otherwise there is none to compare.
    if (p) {
      EXPECT_EQ(p.chave, kChaveCTe);
    }
  }
}

// A key not known yet takes the reply's only protocol; a path reads an event's own fields; the
// reply is read in the encoding it declares.
TEST(LeituraResposta, ChaveDesconhecidaCaminhoECodificacao) {
  // An empty key means not known yet, so the result's `chave` tells the caller which document the
  // protocol belongs to.
  EXPECT_EQ(ProtocoloDoDocumento(LeituraResposta(reciboCTe("", protocoloCTe(kOutraCTe, "100"))), "protCTe", "chCTe", "").chave,
            kOutraCTe);
  // With two protocols and no key there is nothing to choose by, so neither is taken.
  EXPECT_FALSE(ProtocoloDoDocumento(LeituraResposta(reciboCTe("", protocoloCTe(kOutraCTe, "100") + protocoloCTe(kChaveCTe, "100"))),
                                    "protCTe", "chCTe", ""));

  const LeituraResposta evento(QString("<retEventoCTe><!-- <infEvento><cStat>135</cStat></infEvento> --><infEvento>"
                              "<cStat>631</cStat><xMotivo>Rejeição: Duplicidade de evento</xMotivo></infEvento>"
                              "</retEventoCTe>"));
  // The path goes down level by level from the root. The comment holds a complete infEvento with
  // 135 ahead of the real one and must not be entered.
  EXPECT_EQ(evento.daRaiz({"infEvento", "cStat"}), "631");
  // The event's status is one level down, so the root itself has none; `StatusEMotivo` reads the
  // root and is empty for the same reason.
  EXPECT_EQ(evento.daRaiz({"cStat"}), "");
  EXPECT_EQ(StatusEMotivo(evento), "");
  EXPECT_EQ(StatusEMotivo(LeituraResposta(reciboCTe("", ""))), "104 - Lote processado");

  // The bytes E7 and E3 are "ç" and "ã" in ISO-8859-1 but are not valid UTF-8 in this place. The
  // right text comes out only if the declared encoding is followed.
  const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><cStat>539</cStat><xMotivo>Rejei\xe7\xe3o"
                            "</xMotivo></r>";
  EXPECT_EQ(LeituraResposta(RespostaXml::deUtf8(latin1)).daRaiz({"xMotivo"}), QString::fromUtf8("Rejeição"));
}
