// The NFS-e reply readers byte for byte, from reply objects made by hand, and the component's log
// event that names the reply log of a send.
#include "AgenteTeste.h"

#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "robot/processor/nfse/LeitoresNFSe.h"
#include "robot/processor/nfse/ProcessarNFSe.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace robo;
using namespace fb::nfse;

namespace {

// Its defaults are the values `bloco` writes as fixed text, so a test sets only the fields it is
// about. Changing a default here means changing `bloco` with it.
struct Nota : IqbkRetConsultaNFSe {
  int status = 0;
  std::string motivo, numero, xml = "<CompNfse/>";
  std::string situacao = "1", dataCancelamento;
  // The optional tells an unset key from an empty one: unset, `ChaveCancelamento` returns
  // `numero`; set to "", it returns "". The cancellation case "by its date" needs the empty key,
  // so that only the number can identify the note.
  std::optional<std::string> chave;  // unset: the number
  std::string numeroRps = "7", codigo = "CV";
  std::string Motivo() const override { return motivo; }
  int Status() const override { return status; }
  std::string CNPJ() const override { return "11222333000181"; }
  std::string InscricaoMunicipal() const override { return "123"; }
  std::string SerieRPS() const override { return "A"; }
  std::string NumeroRPS() const override { return numeroRps; }
  std::string NumeroNFSe() const override { return numero; }
  std::string DataEmissao() const override { return "2026-12-14"; }
  std::string CodigoVerificacao() const override { return codigo; }
  std::string Situacao() const override { return situacao; }
  std::string DataCancelamento() const override { return dataCancelamento; }
  std::string ChaveCancelamento() const override { return chave.value_or(numero); }
  std::string XML() const override { return xml; }
  std::string Tipo() const override { return "1"; }
};

// The block of a note as the readers write it.
std::string bloco(const std::string& numero, const std::string& motivo = "", const std::string& xml = "<CompNfse/>") {
  // Repeats `Nota`'s default values and writes `numero` a second time as the cancellation key, as
  // an unset `chave` does. `motivo` and `xml` go in unescaped, so callers pass them exactly as the
  // reader is expected to write them.
  return "<CNPJ>11222333000181</CNPJ><InscricaoMunicipal>123</InscricaoMunicipal><SerieRPS>A</SerieRPS>"
         "<NumeroRPS>7</NumeroRPS><NumeroNFSe>" +
         numero +
         "</NumeroNFSe><DataEmissao>2026-12-14</DataEmissao><CodigoVerificacao>CV</CodigoVerificacao>"
         "<Situacao>1</Situacao><DataCancelamento></DataCancelamento><ChaveCancelamento>" +
         numero + "</ChaveCancelamento><Tipo>1</Tipo><Motivo>" + motivo + "</Motivo><XML>" + xml + "</XML>";
}

struct Lista : IqbkListaNotasNFSe {
  std::vector<std::shared_ptr<Nota>> notas;
  // `at` raises on an index outside the list; a negative `i` becomes a huge unsigned value and
  // raises as well.
  std::shared_ptr<IqbkRetConsultaNFSe> Item(int i) const override { return notas.at(static_cast<std::size_t>(i)); }
  int Count() const override { return static_cast<int>(notas.size()); }
};

// Serves both the lot query reader and the synchronous send reader, which take the same kind of
// reply and differ in the root element they write.
struct Lote : IqbkRetEnvioSincronoNFSe {
  int status = 0;
  std::string motivo;
  // Starts as an empty list, not null, so a lot without notes needs no setup. A test may put a
  // type derived from `Lista` here.
  std::shared_ptr<Lista> lista = std::make_shared<Lista>();
  std::string Motivo() const override { return motivo; }
  int Status() const override { return status; }
  std::shared_ptr<IqbkListaNotasNFSe> Notas() const override { return lista; }
};

// As built it is a send with status 0, which reads as SUCESSO, and with no protocol.
struct Envio : IqbkRetEnvioNFSe {
  int status = 0;
  std::string motivo, protocolo;
  std::string Motivo() const override { return motivo; }
  int Status() const override { return status; }
  std::string Protocolo() const override { return protocolo; }
};

// The cases set `data` for status 1 and for status 2 to show that the date is written for the
// first and dropped for the second.
struct Cancela : IqbkRetCancelaNFSe {
  int status = 0;
  std::string motivo, data;
  std::string Motivo() const override { return motivo; }
  int Status() const override { return status; }
  std::string DataCancelamento() const override { return data; }
};

// Status stays 0, so the note reads as SUCESSO. The shared pointer lets a test change the note
// further before or after it joins a list.
std::shared_ptr<Nota> nota(const std::string& numero, const std::string& motivo = "") {
  auto n = std::make_shared<Nota>();
  n->numero = numero;
  n->motivo = motivo;
  return n;
}

}  // namespace

TEST(LeitoresNFSe, EachReaderWritesItsRootStatusAndBlocksByteForByte) {
  struct Caso {
    const char* nome;
    // Each reply is built and read only when the loop calls this, so cases that write to the same
    // outer variable take effect in table order.
    std::function<QString()> ler;
    std::string esperado;
  };
  // Both start with a stale text, so the checks after the loop prove that the readers overwrite
  // them, also when the reply brings an empty value.
  QString protocolo = "antigo", numero = "antigo";
  // Returning the lot by value keeps its notes, because they hang on the shared `lista`.
  const auto lote = [](int status, std::vector<std::shared_ptr<Nota>> notas, const std::string& motivo = "") {
    Lote l;
    l.status = status;
    l.motivo = motivo;
    l.lista->notas = std::move(notas);
    return l;
  };
  // With status 0 each note gets its own Status before its block, and an empty list leaves the
  // bare root. Status 1 writes only the status: the note and the reason "aguarde" are dropped.
  // Status 2 writes the reason unescaped and drops the note.
  const std::vector<Caso> casos = {
      {"lote com duas notas",
       [&] { return LerRetornoConsultaLote(lote(0, {nota("101"), nota("102", "ok")})); },
       "<getRetornoConsultaLoteNFSe><Status>SUCESSO</Status>" + bloco("101") + "<Status>SUCESSO</Status>" +
           bloco("102", "ok") + "</getRetornoConsultaLoteNFSe>"},
      {"lote sem notas", [&] { return LerRetornoConsultaLote(lote(0, {})); },
       "<getRetornoConsultaLoteNFSe></getRetornoConsultaLoteNFSe>"},
      {"síncrono sem notas", [&] { return LerRetornoEnvioSincrono(lote(0, {})); },
       "<getRetornoEnvioSincrono></getRetornoEnvioSincrono>"},
      {"lote em processamento", [&] { return LerRetornoConsultaLote(lote(1, {nota("1")}, "aguarde")); },
       "<getRetornoConsultaLoteNFSe><Status>EM PROCESSAMENTO</Status></getRetornoConsultaLoteNFSe>"},
      {"síncrono com erro", [&] { return LerRetornoEnvioSincrono(lote(2, {nota("1")}, "E4 lote & <x>")); },
       "<getRetornoEnvioSincrono><Status>ERRO</Status><Motivo>E4 lote & <x></Motivo></getRetornoEnvioSincrono>"},
      // Any other status takes the note list.
      {"síncrono não reconhecido", [&] { return LerRetornoEnvioSincrono(lote(3, {nota("9")})); },
       "<getRetornoEnvioSincrono><Status>SUCESSO</Status>" + bloco("9") + "</getRetornoEnvioSincrono>"},
      {"envio aceito",
       [&] {
         // Status is left at 0. `protocolo` becomes PROT-50 here and is overwritten by the sends
         // further down the table.
         Envio e;
         e.protocolo = "PROT-50";
         e.motivo = "Lote recebido";
         return LerRetornoEnvio(e, protocolo);
       },
       "<getRetornoEnvio><Status>SUCESSO</Status><Motivo>Lote recebido</Motivo><Protocolo>PROT-50</Protocolo>"
       "</getRetornoEnvio>"},
      {"envio recusado, sem protocolo",
       [&] {
         // The Protocolo element is written even when empty, so its presence says nothing about
         // acceptance.
         Envio e;
         e.status = 2;
         e.motivo = "E160";
         return LerRetornoEnvio(e, protocolo);
       },
       "<getRetornoEnvio><Status>ERRO</Status><Motivo>E160</Motivo><Protocolo></Protocolo></getRetornoEnvio>"},
      {"envio sem status conhecido",
       [&] {
         // A status outside the known ones leaves out the Status element but keeps Motivo and
         // Protocolo. This is the last send in the table, so its empty protocol is what remains in
         // `protocolo` after the loop.
         Envio e;
         e.status = 7;
         return LerRetornoEnvio(e, protocolo);
       },
       "<getRetornoEnvio><Motivo></Motivo><Protocolo></Protocolo></getRetornoEnvio>"},
      {"consulta com erro",
       [&] {
         // An error reply carries the reason alone: number 55 and the note's XML must not appear
         // in it.
         auto n = nota("55", "RPS não encontrado");
         n->status = 2;
         return LerRetornoConsultaNFSe(*n, numero);
       },
       "<getRetornoConsultaNFSe><Status>ERRO</Status><Motivo>RPS não encontrado</Motivo></getRetornoConsultaNFSe>"},
      {"consulta autorizada, XML sem escape",
       [&] {
         // The 15 digits would not fit a 32-bit integer, so the number has to travel as text. The
         // bare "&" must come out unchanged, since the note's XML is embedded as it is.
         auto n = nota("123456789012345");
         n->xml = "<CompNfse><Nfse>a & b</Nfse></CompNfse>";
         return LerRetornoConsultaNFSe(*n, numero);
       },
       "<getRetornoConsultaNFSe><Status>SUCESSO</Status>" +
           bloco("123456789012345", "", "<CompNfse><Nfse>a & b</Nfse></CompNfse>") + "</getRetornoConsultaNFSe>"},
      {"cancelamento em processamento",
       [&] {
         // While in processing, the date is still written and there is no Motivo element.
         Cancela c;
         c.status = 1;
         c.data = "2026-12-14T10:00:00";
         return LerRetornoCancelamento(c);
       },
       "<getRetornoCancelamento><Status>EM PROCESSAMENTO</Status><DataCancelamento>2026-12-14T10:00:00"
       "</DataCancelamento></getRetornoCancelamento>"},
      {"cancelamento recusado",
       [&] {
         // The date "x" is set only to show that a refusal leaves it out.
         Cancela c;
         c.status = 2;
         c.motivo = "E79";
         c.data = "x";
         return LerRetornoCancelamento(c);
       },
       "<getRetornoCancelamento><Status>ERRO</Status><Motivo>E79</Motivo></getRetornoCancelamento>"},
  };
  // `toStdString` gives UTF-8, so accented text is compared by its bytes. The name printed on
  // failure is the only hint of which row broke.
  for (const Caso& c : casos) EXPECT_EQ(c.ler().toStdString(), c.esperado) << c.nome;

  // The last send read (refused) left no protocol; the authorised query left its number.
  EXPECT_EQ(protocolo, "");
  EXPECT_EQ(numero, "123456789012345");
}

// A list of many MB (a note's XML of that size among many notes) is written straight to a file of
// the robot's folder and reads byte for byte as the short lists do: a value that is not UTF-8 goes
// in as a QString reads it. Only the note asked for, a short list, stays in memory.
TEST(LeitoresNFSe, AListOfManyMBGoesToAFileAndReadsAsWritten) {
  Lote l;
  auto grande = nota("1");
  // 3 << 20 is 3,145,728 characters, which alone makes the list a matter of megabytes. The emoji
  // needs four bytes in UTF-8 and two units in a QString, so it shows any conversion that splits
  // characters.
  grande->xml = "<CompNfse><Discriminacao>" + std::string(std::size_t{3} << 20, 'x') + " 😀</Discriminacao></CompNfse>";
  l.lista->notas.push_back(grande);
  // The expected text grows in the same order as the notes are pushed; the two must stay in step.
  std::string esperado = "<getRetornoConsultaLoteNFSe><Status>SUCESSO</Status>" + bloco("1", "", grande->xml);
  for (int i = 0; i < 3000; ++i) {
    // The byte E1 followed by "l" is not valid UTF-8. It lands in the note numbered 107 (100 + 7).
    const std::string motivo = i == 7 ? "inv\xE1lido" : "ok " + std::to_string(i);
    l.lista->notas.push_back(nota(std::to_string(100 + i), motivo));
    // `fromUtf8` puts the replacement character where the bad byte stood, and the expected text
    // has to carry that, not the raw byte. The other reasons pass through unchanged.
    esperado += "<Status>SUCESSO</Status>" + bloco(std::to_string(100 + i), QString::fromUtf8(motivo).toStdString());
  }
  esperado += "</getRetornoConsultaLoteNFSe>";
  const RespostaXml lista = LerRetornoConsultaLoteUtf8(l);
  EXPECT_TRUE(lista.arquivo());
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of XML.
  EXPECT_TRUE(lista.vista() == esperado) << lista.vista().size() << " " << esperado.size();
  // The QString reader must give the same text as the one that went to a file.
  EXPECT_EQ(LerRetornoConsultaLote(l).toStdString(), esperado);

  // Index 8 is the note numbered 107: the large note holds index 0, so the loop's i = 7 sits one
  // further. Only this note is read from the 3001, and the result is short enough to stay in
  // memory.
  const RespostaXml uma = LerRetornoEnvioSincronoUtf8(l, 8);
  EXPECT_FALSE(uma.arquivo());
  EXPECT_EQ(uma.paraStd(), "<getRetornoEnvioSincrono><Status>SUCESSO</Status>" +
                               bloco("107", QString::fromUtf8("inv\xE1lido").toStdString()) +
                               "</getRetornoEnvioSincrono>");
}

TEST(LeitoresNFSe, ANoteMemberThatRaisesEndsTheReader) {
  // `Count` returns 1 so that the reader does ask for a note; with 0 it would have no reason to
  // call `Item` and nothing would be raised. It derives from `Lista` because that is the type
  // `Lote` holds.
  struct Quebrada : Lista {
    std::shared_ptr<IqbkRetConsultaNFSe> Item(int) const override { throw std::out_of_range("índice"); }
    int Count() const override { return 1; }
  };
  Lote l;
  l.lista = std::make_shared<Quebrada>();
  // The exception has to reach the caller with its own type, not be turned into a reply text.
  EXPECT_THROW(LerRetornoConsultaLote(l), std::out_of_range);
}

TEST(LeitoresNFSe, TheLogEventKeepsOnlyTheFileOfAReply) {
  // One agent serves all the rows, so each starts with what the row before left behind.
  AgenteTeste a;
  struct Caso {
    std::string nome, arquivo;
    QString guardado;
  };
  // A name counts as a reply when it contains "resposta" in either case, also after a prefix.
  // "Envio" follows a reply that left /log/2.xml and expects an empty text, so another event
  // clears the stored file instead of keeping the old one.
  const std::vector<Caso> casos = {
      {"RESPOSTA", "/log/1-resposta.xml", "/log/1-resposta.xml"},
      {"EnviarLoteRps-Resposta", "/log/2.xml", "/log/2.xml"},
      {"Envio", "/log/3-envio.xml", ""},
      {"resposta", "/log/4.xml", "/log/4.xml"},
      {"requisicao", "/log/5.xml", ""},
  };
  for (const Caso& c : casos) {
    a->NFSeProxyLog(c.nome, "id", c.arquivo);
    EXPECT_EQ(a->ArquivoRetornoNFSe, c.guardado) << c.nome;
  }
}

// A note query confirms a cancellation only with the document's note cancelled (by its situation or
// a cancellation date): a note the reply identifies as the document's by its key or number, its RPS
// or its verification code, and that names no other; each other answer is named.
TEST(LeitoresNFSe, ANoteQueryConfirmsACancellationOnlyOfTheKeysCancelledNote) {
  struct Caso {
    const char* nome;
    // Changes a note that already agrees with the document; a row that does nothing, as "in force"
    // does, leaves situation "1" and no date.
    std::function<void(Nota&)> nota;
    QString motivo;  // empty: confirmed
  } casos[] = {
      {"cancelled", [](Nota& n) { n.situacao = "2"; }, ""},
      {"by its date, the number with zeros", [](Nota& n) { n.numero = "00501"; n.chave = ""; n.dataCancelamento = "2026-12-14"; }, ""},
      {"in force", [](Nota&) {}, "a NFS-e 501 consta sem cancelamento"},
      {"another note", [](Nota& n) { n.numero = "502"; n.situacao = "2"; }, "a consulta trouxe outra NFS-e (502)"},
      {"another key", [](Nota& n) { n.chave = "502_X"; n.situacao = "2"; }, "a consulta trouxe outra NFS-e (501)"},
      {"no note", [](Nota& n) { n.status = 2; n.motivo = "S08 - NFS-e não encontrada."; },
       "a consulta não trouxe a NFS-e (S08 - NFS-e não encontrada.)"},
      // Without its number: the RPS or the verification code identify it, or name another note.
      {"no number, its RPS with zeros", [](Nota& n) { n.numero = ""; n.numeroRps = "007"; n.codigo = ""; n.situacao = "2"; }, ""},
      {"no number, its code", [](Nota& n) { n.numero = ""; n.numeroRps = ""; n.codigo = "cv"; n.situacao = "2"; }, ""},
      {"no number, another RPS", [](Nota& n) { n.numero = ""; n.numeroRps = "8"; n.situacao = "2"; },
       "a consulta trouxe outra NFS-e (RPS 8 série A tipo 1)"},
      {"its number, another code", [](Nota& n) { n.codigo = "CV9"; n.situacao = "2"; },
       "a consulta trouxe outra NFS-e (501, código de verificação CV9)"},
      {"nothing that names it", [](Nota& n) { n.numero = ""; n.numeroRps = ""; n.codigo = ""; n.situacao = "2"; },
       "a consulta trouxe uma NFS-e que a resposta não identifica (sem número, RPS nem código de verificação)"},
  };
  // The key has spaces around it on purpose: it must still match "501". The RPS fields are number,
  // series and type, the same three that the message "RPS 8 série A tipo 1" shows.
  IdentidadeNota doc;
  doc.chave = " 501 ";
  doc.rps = {"7", "A", "1"};
  doc.codigoVerificacao = "CV";
  for (const Caso& k : casos) {
    // A fresh note for each row, so no change leaks into the next.
    Nota n;
    // Set before the row's change, which may then clear or replace it.
    n.numero = "501";
    k.nota(n);
    // An identifier that disagrees wins over one that agrees: number 501 with key "502_X", or with
    // code "CV9", is another note. Leading zeros ("00501", "007") and letter case ("cv") do not
    // count as a difference.
    EXPECT_EQ(CancelamentoNaoConfirmado(n, doc), k.motivo) << k.nome;
  }
  // A document that knows its key alone: a note giving only what the document does not know is not
  // identified.
  Nota soCodigo;
  // Its number is empty and its key follows it, and the RPS number is cleared below, so the code
  // "CV" is all that could name the note.
  soCodigo.situacao = "2";
  soCodigo.numeroRps = "";
  // The document has no code to compare with, so "CV" neither matches nor contradicts. Even with
  // the note cancelled the answer is a reason, not a confirmation.
  EXPECT_EQ(CancelamentoNaoConfirmado(soCodigo, IdentidadeNota{"501", {}, {}}),
            "a consulta trouxe uma NFS-e que a resposta não identifica (nem número, nem RPS, nem código de verificação "
            "conferem com os do documento)");
}
