// The print data filled from real documents: notes built by the document model and signed,
// protocols and events written by the fixtures, each valid against its schema; the JSON checked
// against the kept files of tests/nfe/data/print.
#include "DanfeFixtures.h"
#include "NFeTestSupport.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"

#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <stdexcept>

using namespace fb::nfe;
using namespace nfetest;

namespace {

// Path under the schemas folder, the form Erros takes as its second argument.
const char* const kXsdProc400 = "nfe/PL_009_V4/procNFe_v4.00.xsd";

// Both phrases are set here because the tests read them back from the filled data: the contingency
// phrase comes out with the justification added in brackets, and the other one as
// FraseHomologacao.
std::unique_ptr<TqbkNFeDanfeDados> dadosPadrao(TVersaoManual v) {
  auto d = CriarDanfeDados(v);
  d->SetFraseContingencia("DANFE em Contingência - impresso em decorrência de problemas técnicos");
  d->SetFraseHomologacao("SEM VALOR FISCAL");
  return d;
}

// The order matters: the text is set, then the datasets are filled from it, then the JSON is
// written from the datasets. Tests call this again on the same object and expect the second fill
// to replace the first.
std::string preencher(TqbkNFeDanfeDados& d, const std::string& xml) {
  d.SetXml(xml);
  d.PreencherDanfe();
  return d.GerarJson();
}

// Reads the record the dataset stands on, so a caller must place the cursor first. For a detail
// dataset, the record also depends on where its note or item stands.
std::string valor(TqbkNFeDanfeDados& d, const char* ds, const char* campo) {
  return d.DataSetPorNome(ds)->FieldByName(campo)->AsString();
}

// Values of one field over the visible records of a dataset.
std::vector<std::string> coluna(TqbkNFeDanfeDados& d, const char* ds, const char* campo) {
  // The loop leaves this dataset at its end, so it must be placed again with First before valor
  // can read from it. For a detail dataset, the visible records are those of the current note or
  // item.
  std::vector<std::string> out;
  TqbkDataSet* t = d.DataSetPorNome(ds);
  for (t->First(); !t->Eof(); t->Next()) out.push_back(t->FieldByName(campo)->AsString());
  return out;
}

// Events and summaries built with this key refer to the very note they are tested with.
std::string chaveDe(const std::string& xml) { return ObterChaveInfNFe(xml); }

// A comma as decimal point in the global C++ locale must change nothing.
struct VirgulaDecimal : std::numpunct<char> {
  // With these three overrides a stream that follows the global locale would write 1234.5 as
  // "1.234,5", which would show up in the JSON. The facet has the default reference count, so the
  // std::locale it is given to deletes it.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

// The other tests lean on these documents, so a fixture that breaks its schema should show here
// first. The joined errors are compared with an empty text so that a failure prints them. A
// cancellation without reply is a bare event and is held against the event schema, not the
// procEvento one.
TEST(DanfeFixtures, EveryDocumentIsValidAgainstItsSchema) {
  const std::string chave = chaveDe(NotaRica());
  EXPECT_EQ(Juntar(Erros(NotaRica(), kXsdProc400)), "");
  OpcoesNota v310;
  v310.layout400 = false;
  v310.medicamentos = true;
  EXPECT_EQ(Juntar(Erros(NFeProc(NFeAssinada(v310)), "nfe/PL_008i2/procNFe_v3.10.xsd")), "");
  EXPECT_EQ(Juntar(Erros(CartaCorrecao(chave, 2, "Onde se lê X leia-se Y"), "nfe/PL_009_V4/procCCeNFe_v1.00.xsd")), "");
  EXPECT_EQ(Juntar(Erros(Cancelamento(chave, true), "nfe/PL_009_V4/procEventoCancNFe_v1.00.xsd")), "");
  EXPECT_EQ(Juntar(Erros(Cancelamento(chave, false), "nfe/PL_009_V4/eventoCancNFe_v1.00.xsd")), "");
  EXPECT_EQ(Juntar(Erros(Resumo(chave, "1234.50", "EMPRESA"), "nfe/PL_NFeDistDFe_102/resNFe_v1.01.xsd")), "");
}

// Turns on the optional texts before the fill, compares the whole JSON, then checks single values
// by moving through the items. Items 1 to 5 each carry a special group, so the order of the Next
// calls below is part of the test.
TEST(DanfePreenchimento, RichNoteGivesTheKeptJson) {
  auto d = dadosPadrao(vm60);
  d->SetImprimirDuplicata(true);
  d->SetImprimirVolume(true);
  d->SetImprimirObsCont(true);
  d->SetMensagemFCP(true);
  d->SetMensagemPartilhaAutomatica(true);
  d->SetMensagemIcmsDesonerado(true);
  d->SetImprimirLocalRetiradaEntrega(true);
  d->SetConfigTextoRodapeEsq("Rodapé esquerdo");
  d->SetEmailEmitente("nfe@empresa.example");
  const std::string json = preencher(*d, NotaRica());
  // When the kept files are being rewritten, this comparison has no older text to hold against.
  // The value checks below still guard the output in that run.
  EXPECT_EQ(CompararJsonGuardado("nota-rica-400.json", json), "");

  // What the layouts rely on, spot-checked by value.
  EXPECT_EQ(valor(*d, "Dados", "nNF"), "000001234");
  // The XML holds the date of issue as 2019-05-10T10:00:00-03:00; this field keeps the day alone,
  // in Brazilian order.
  EXPECT_EQ(valor(*d, "Dados", "DtEmissao"), "10/05/2019");
  EXPECT_EQ(valor(*d, "Dados", "CodBarra"), chaveDe(NotaRica()));
  EXPECT_EQ(valor(*d, "Dados", "TraDescMod"), "0 - Rem.");
  // With several volumes the single box cannot describe them, so it points to the complementary
  // information, where each volume has its line. Quantity and weights are then totals: the first
  // volume weighs 1,500 net, the field shows 1001,750.
  EXPECT_EQ(valor(*d, "Dados", "VolEspecie"), "VER INF. COMP.");
  EXPECT_EQ(valor(*d, "Dados", "VolQuantidade"), "3");
  // Weights have three decimals and no thousands separator, while the money fields have two
  // decimals and a separator: 1021,750 against 6.000,00.
  EXPECT_EQ(valor(*d, "Dados", "VolPesoBruto"), "1021,750");
  EXPECT_EQ(valor(*d, "Dados", "VolPesoLiquido"), "1001,750");
  // Sixty items with a base of 100.00 come to 6.000,00. The import tax base stands on item 3
  // alone, so its total equals that item's 100,00, checked further down.
  EXPECT_EQ(valor(*d, "Dados", "TotalItemBCalcIcms"), "6.000,00");
  EXPECT_EQ(valor(*d, "Dados", "TotalItemIIvBC"), "100,00");
  EXPECT_EQ(valor(*d, "Dados", "IdentCampo"), "Vendedor");
  EXPECT_EQ(valor(*d, "Dados", "vICMSUFDest"), "12,34");
  // A zero share is still shown as 0,00 in its field, but it must not produce a message in the
  // complementary text; the last search of that text checks this.
  EXPECT_EQ(valor(*d, "Dados", "vFCPUFDest"), "0,00");
  EXPECT_EQ(valor(*d, "Dados", "FraseHomologacao"), "SEM VALOR FISCAL");
  const std::string box = valor(*d, "Dados", "ObsContribuinte");
  const std::string cont = valor(*d, "Dados", "ContinuaObsContribuinte");
  // A search backwards from position 0 can match at the very start only, so this tests a prefix.
  EXPECT_EQ(box.rfind("Esp.: CAIXA Marca: ACME Num.: 1-2 Qtd.: 2 P.Liq.: 1,500\r\n", 0), 0u) << box;
  EXPECT_EQ(cont.rfind("CONTINUAÇÃO DAS INFORMAÇÕES COMPLEMENTARES\r\n", 0), 0u) << cont;
  // A phrase may land in the box or in its continuation, depending on the length of what precedes
  // it, so both are searched as one text. The continuation's heading stands at the join, so a
  // phrase cut in two there would not be found.
  const std::string tudo = box + cont;
  for (const char* trecho : {"Parcela Num.: 001, Venc.: 10/06/2019, Valor: 2.000,00", "Pedido 4711 - entrega agendada",
                             "Observações destinadas ao Fisco:", " Vendedor: MARIA\r\n", " Pedido: 4711 <urgente>\r\n",
                             "Total do ICMS interestadual para a UF do destinatário: 12,34",
                             "Total FCP R$:2,00", " Valor do ICMS Desonerado: 3,00"})
    EXPECT_NE(tudo.find(trecho), std::string::npos) << trecho;
  EXPECT_EQ(tudo.find("Fundo de Combate à Pobreza para a UF"), std::string::npos);  // 0.00: no message

  // Details of the note: three installments in order, the invoice, two payments, both places.
  EXPECT_EQ(coluna(*d, "DadosCobranca", "DtVencimento"),
            (std::vector<std::string>{"10/06/2019", "10/07/2019", "10/08/2019"}));
  // Handles are compared as numbers, since as text "10" would come before "9".
  auto handles = coluna(*d, "DadosCobranca", "Handle_Duplicata");
  EXPECT_LT(std::stoi(handles[0]), std::stoi(handles[1]));
  EXPECT_EQ(coluna(*d, "DadosFatura", "ValorLiquido"), std::vector<std::string>{"6.000,00"});
  // The payment without a card brand keeps its record with an empty brand, so the two positions
  // still match the two payments.
  EXPECT_EQ(coluna(*d, "DadosPagamento", "tBand"), (std::vector<std::string>{"", "01"}));
  EXPECT_EQ(coluna(*d, "DadosLocalEntrega", "CnpjCpf"), std::vector<std::string>{"12345678909"});
  // The field is named for a CNPJ but also takes a CPF: the value here has 11 digits, the same as
  // in the delivery dataset.
  EXPECT_EQ(valor(*d, "Dados", "EntCNPJ"), "12345678909");
  // Each reference fills the dataset of its kind only.
  EXPECT_EQ(coluna(*d, "DadosNFeReferenciada", "ChaveNFeRef"),
            (std::vector<std::string>{"35190512345678000195550010000012301000012304", "", "", "", ""}));
  // The four datasets run in step, with a record for each of the five references, so the position
  // tells which reference a value came from. The second reference is the paper note, the third the
  // producer's, the fourth the coupon; the fifth is empty in all four.
  EXPECT_EQ(coluna(*d, "DadosNF1AReferenciada", "ModeloNF1ARef"), (std::vector<std::string>{"", "01", "", "", ""}));
  EXPECT_EQ(coluna(*d, "DadosNFProdutorRuralReferenciada", "CNPJNFProdutorRef"),
            (std::vector<std::string>{"", "", "12345678909", "", ""}));
  EXPECT_EQ(coluna(*d, "DadosCupomFiscalReferenciado", "ModeloCupomFiscalRef"),
            (std::vector<std::string>{"", "", "", "2D", ""}));
  // The number here is that of the printed note, repeated on all five records even where the
  // reference is of another kind. The referenced key holds a different number, 000001230.
  EXPECT_EQ(coluna(*d, "DadosNFeReferenciada", "nNF"), std::vector<std::string>(5, "000001234"));
  // Items: 60, with their own details.
  TqbkDataSet* itens = d->DataSetPorNome("DadosItens");
  // The item dataset is the master of the batch, vehicle and import datasets. Moving it changes
  // which of their records are visible.
  EXPECT_EQ(itens->RecordCount(), 60);
  itens->First();
  EXPECT_EQ(valor(*d, "DadosItens", "ItemCProdANVISA"), "1234567890123");
  EXPECT_EQ(coluna(*d, "DadosLotesRastreabilidade", "dVal"), (std::vector<std::string>{"15/01/2021", "15/02/2021"}));
  itens->Next();
  EXPECT_EQ(coluna(*d, "DadosVeiculosNovos", "chassi"), std::vector<std::string>{"9BWZZZ377VT004251"});
  // Item 2 has no batch, and the dataset shows one empty record for it rather than none. Item 1's
  // two batches must no longer be visible.
  EXPECT_EQ(coluna(*d, "DadosLotesRastreabilidade", "nLote"), std::vector<std::string>{""});
  itens->Next();
  // Declarations and their additions are flattened into one dataset with a record per addition.
  // The first declaration has additions 1 and 2, so its number appears twice in the next check;
  // the second has one.
  EXPECT_EQ(coluna(*d, "DadosDeclaracoesImportacao", "nAdicao"), (std::vector<std::string>{"1", "2", "1"}));
  EXPECT_EQ(coluna(*d, "DadosDeclaracoesImportacao", "nDI"), (std::vector<std::string>{"1900001", "1900001", "1900002"}));
  EXPECT_EQ(valor(*d, "DadosItens", "ItemIIVBC"), "100,00");
  itens->Next();
  // The fund's figures are added to the item's own note, a line each: 2% of 100,00 gives 2,00.
  // That is also the "Total FCP" found in the complementary text.
  EXPECT_EQ(valor(*d, "DadosItens", "ItemObs"),
            "Item com FCP\r\nBase de Cálculo FCP: R$100,00\r\nAlíquota FCP: 2,0000%\r\nValor FCP: R$2,00");
  // An item without relief shows zero; the 3,00 belongs to the next item.
  EXPECT_EQ(valor(*d, "DadosItens", "ItemVIcmsDesonerado"), "0,00");
  itens->Next();
  EXPECT_EQ(valor(*d, "DadosItens", "ItemVIcmsDesonerado"), "3,00");  // the item's own relief
  EXPECT_EQ(valor(*d, "DadosItens", "ItemMotivoDesoneracaoICMS"), "9");

  // The same text under a global C++ locale with a decimal comma.
  const std::locale antes = std::locale::global(std::locale(std::locale::classic(), new VirgulaDecimal));
  // This refills the same object with its settings unchanged, so it also shows that a second fill
  // does not add to the records of the first.
  const std::string outra = preencher(*d, NotaRica());
  // The former locale is put back before the comparison, so neither the assertion nor later tests
  // run under the comma.
  std::locale::global(antes);
  EXPECT_EQ(outra, json);
}

// Each row names a kept file, the manual version, how to build the document and which settings to
// change. A new kind of document needs a new row and its file.
TEST(DanfePreenchimento, DocumentsOfEachKindGiveTheKeptJson) {
  const std::string chave = chaveDe(NotaRica());
  struct Caso {
    const char* arquivo;
    TVersaoManual versao;
    // A function rather than a text, so the document is built inside the loop, where a failure is
    // reported with the name of its file.
    std::function<std::string()> xml;
    // May be null when the standard settings do.
    std::function<void(TqbkNFeDanfeDados&)> ajustar;
  };
  OpcoesNota v310;
  v310.layout400 = false;
  v310.medicamentos = true;
  v310.itens = 2;
  // The cancelled case puts this note and its cancellation one after the other, with no common
  // root. The event carries this note's key, which is what ties the two together.
  const std::string nota1 = NotaItens(1);
  const std::vector<Caso> casos = {
      {"nota-310-medicamentos.json", vm50a, [&] { return NFeProc(NFeAssinada(v310)); }, nullptr},
      {"nota-cancelada.json", vm60, [&] { return nota1 + Cancelamento(chaveDe(nota1), true); },
       [](TqbkNFeDanfeDados& d) { d.SetImprimirTarjaCancelada(true); }},
      {"nota-denegada.json", vm60,
       [&] {
         OpcoesNota o;
         // Status 302 is a denial that may still be printed with the rules on; 110 is refused, as
         // FailuresAndAuthorisation shows.
         return NFeProc(NFeAssinada(o), "302", "Uso Denegado: Irregularidade fiscal do destinatario");
       },
       [](TqbkNFeDanfeDados& d) { d.SetImprimirTarjaDenegada(true); }},
      {"nota-contingencia-fsda.json", vm60,
       [&] {
         // With tpEmis 5 the bare signed note may be printed without a protocol while the rules
         // are on. The same bare note under normal issue is refused, which is why the last row
         // turns the rules off.
         OpcoesNota o;
         o.tpEmis = "5";
         o.xJust = "Falha de comunicação com a SEFAZ autorizadora";
         return NFeAssinada(o);
       },
       nullptr},
      {"nota-dpec.json", vm60,
       [&] {
         OpcoesNota o;
         o.tpEmis = "4";
         o.xJust = "Entrada em contingência por indisponibilidade";
         return NFeProc(NFeAssinada(o), "100", "Autorizado o uso da NF-e", "135190000000777");
       },
       nullptr},
      {"nota-sem-protocolo.json", vm60, [&] { return NFeAssinada(OpcoesNota{}); },
       [](TqbkNFeDanfeDados& d) { d.SetValidarRegrasNegocio(false); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    auto d = dadosPadrao(c.versao);
    // An empty std::function throws when called, so rows with nullptr must be skipped here.
    if (c.ajustar) c.ajustar(*d);
    const std::string xml = c.xml();
    EXPECT_EQ(CompararJsonGuardado(c.arquivo, preencher(*d, xml)), "");
  }
  (void)chave;
}

// The three event classes work alike: set the text, call IncluirRegistro, read the dataset. Each
// object is used for more than one document or record, which also shows what a new fill leaves of
// the old one.
TEST(DanfePreenchimento, EventAndSummaryDatasetsGiveTheKeptJson) {
  const std::string chave = chaveDe(NotaRica());
  // The three objects below take its address. Being declared first, it is destroyed after them.
  fb::platform::TqbkKarstUtils utils;

  TqbkCCeDadosImpressao cce(&utils);
  // With this delimiter set, a "|" inside the correction text becomes a line break, as the check
  // of xCorrecao shows.
  cce.SetLineDelimiter("|");
  // The letters stand in the order 1, 3, 2 on purpose: the record read afterwards must be number
  // 3, the highest sequence, and not the last one in the text.
  cce.SetXml("<lote>" + CartaCorrecao(chave, 1, "Primeira correcao do pedido") +
             CartaCorrecao(chave, 3, "Onde se le CAIXA|leia-se PALETE &amp; FILME") +
             CartaCorrecao(chave, 2, "Segunda correcao do pedido") + "</lote>");
  cce.IncluirRegistro();
  EXPECT_EQ(CompararJsonGuardado("cce.json", cce.GerarJson()), "");
  EXPECT_EQ(cce.DataSet().FieldByName("nSeqEvento")->AsString(), "3");
  EXPECT_EQ(cce.DataSet().FieldByName("xCorrecao")->AsString(), "Onde se le CAIXA\r\nleia-se PALETE & FILME");
  EXPECT_EQ(cce.DataSet().FieldByName("dhRegEvento")->AsString(), "13/05/2019 14:30:03");
  // The lower sequence 2 must now show although the object held 3 before, so the choice of the
  // highest number does not reach back to an earlier text.
  cce.SetXml(CartaCorrecao(chave, 2, "Segunda correcao do pedido", "12345678909"));
  cce.IncluirRegistro();
  EXPECT_EQ(cce.DataSet().FieldByName("CPFCNPJDest")->AsString(), "12345678909");
  EXPECT_EQ(cce.DataSet().FieldByName("dhRegEvento")->AsString(), "12/05/2019 00:00:00");  // midnight too

  TqbkCancDadosImpressao canc(&utils);
  canc.SetXml(Cancelamento(chave, true));
  canc.IncluirRegistro();
  EXPECT_EQ(CompararJsonGuardado("cancelamento.json", canc.GerarJson()), "");
  // This is the protocol of the cancellation's own reply, ending in 099, not the note's
  // authorisation, which ends in 001.
  EXPECT_EQ(canc.DataSet().FieldByName("NumProtCancelamento")->AsString(), "135190000000099");
  EXPECT_EQ(canc.DataSet().FieldByName("Justificativa")->AsString(), "Erro na digitação do pedido & do cliente");
  canc.SetXml(Cancelamento(chave, false));
  canc.IncluirRegistro();
  EXPECT_EQ(CompararJsonGuardado("cancelamento-sem-retorno.json", canc.GerarJson()), "");
  // Without a reply there is no cancellation protocol, and the 099 of the previous fill must not
  // remain.
  EXPECT_EQ(canc.DataSet().FieldByName("NumProtCancelamento")->AsString(), "");
  // The key of the cancellation is the event's Id: "ID", the event type 110111, the 44-digit note
  // key and the sequence in two digits.
  EXPECT_EQ(canc.DataSet().FieldByName("ChaveCancelamento")->AsString(), "ID110111" + chave + "01");

  TqbkResumoDadosImpressao resumo(&utils);
  // The second summary has its empty value element cut out, so the reader meets a missing element
  // and not an empty one; its value must come out as 0,00.
  resumo.SetXml("<docs>" + Resumo(chave, "1234.5", "EMPRESA TESTE LTDA") +
                fb::replaceAll(Resumo(chave, "", "OUTRA EMPRESA"), "<vNF></vNF>", "") + "</docs>");
  resumo.IncluirRegistro();
  EXPECT_EQ(CompararJsonGuardado("resumos.json", resumo.GerarJson()), "");
  // Here every summary in the text becomes a record, in the order of the text.
  EXPECT_EQ(resumo.DataSet().RecordCount(), 2);
  resumo.DataSet().First();
  EXPECT_EQ(resumo.DataSet().FieldByName("vNF")->AsString(), "1.234,50");
  EXPECT_EQ(resumo.DataSet().FieldByName("dhEmi")->AsString(), "10/05/2019 00:00:00");
  resumo.DataSet().Next();
  EXPECT_EQ(resumo.DataSet().FieldByName("vNF")->AsString(), "0,00");
}

// Both notes have number 1234 and differ in cNF and item count. Details tied to their note by
// number alone would be mixed up, which is what the counts below would show.
TEST(DanfePreenchimento, TwoNotesOfTheSameNumberKeepTheirOwnDetails) {
  OpcoesNota a, b;
  a.cNF = "111";
  b.cNF = "222";
  a.itens = 1;
  b.itens = 2;
  std::string notaA = NFeProc(NFeAssinada(a));
  std::string notaB = NFeProc(NFeAssinada(b));
  auto d = dadosPadrao(vm60);
  // Each note brings its own XML declaration, with the encoding in different case. A declaration
  // in the middle would make the text malformed, so both have to go before the notes are put under
  // one root.
  const std::string json = preencher(*d, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + notaA +
                                             "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + notaB);
  // The filled document: both declarations out whole, the two notes under one root.
  EXPECT_TRUE(fb::xml::Document::isWellFormed(d->Xml())) << d->Xml();
  EXPECT_EQ(d->Xml(), "<root>" + notaA + notaB + "</root>");
  TqbkDataSet* dados = d->DataSetPorNome("Dados");
  // An assertion that stops the test, because the checks below move to the first and second
  // record.
  ASSERT_EQ(dados->RecordCount(), 2);
  dados->First();
  EXPECT_EQ(valor(*d, "Dados", "cNF"), "00000111");
  // The count covers the records of the current note, not the whole dataset: 1 here, 2 after the
  // move to the second note.
  EXPECT_EQ(d->DataSetPorNome("DadosItens")->RecordCount(), 1);
  EXPECT_EQ(d->DataSetPorNome("DadosVeiculosNovos")->RecordCount(), 1);
  EXPECT_EQ(d->DataSetPorNome("DadosLocalRetirada")->RecordCount(), 1);
  dados->Next();
  EXPECT_EQ(valor(*d, "Dados", "cNF"), "00000222");
  EXPECT_EQ(d->DataSetPorNome("DadosItens")->RecordCount(), 2);
  // The item cursor is placed on the second note's first item, as the vehicle and batch counts
  // depend on it. A plain item has one empty record in each.
  d->DataSetPorNome("DadosItens")->First();
  EXPECT_EQ(d->DataSetPorNome("DadosVeiculosNovos")->RecordCount(), 1);
  EXPECT_EQ(d->DataSetPorNome("DadosLotesRastreabilidade")->RecordCount(), 1);
  // The JSON carries each note's items under it: 3 item records in all.
  std::size_t n = 0;
  // One field name is counted per item record: 1 + 2 = 3. If each note carried the items of both,
  // the count would be 6.
  for (auto p = json.find("\"Name\":\"ItemCodigo\""); p != std::string::npos; p = json.find("\"Name\":\"ItemCodigo\"", p + 1)) ++n;
  EXPECT_EQ(n, 3u);
}

TEST(DanfePreenchimento, FailuresAndAuthorisation) {
  // Turns a fill into its error message, or "no failure", so that one comparison covers both
  // outcomes.
  auto falha = [](TqbkNFeDanfeDados& d, const std::string& xml) -> std::string {
    try {
      d.SetXml(xml);
      d.PreencherDanfe();
      return "no failure";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const std::string nfe = NFeAssinada(OpcoesNota{});
  auto d = dadosPadrao(vm60);
  EXPECT_EQ(falha(*d, "<nfeProc><NFe>"), "XML para exportação do Danfe inválido.");
  EXPECT_EQ(falha(*d, nfe), "O Xml não é válido para impressão em modo Normal / SCAN");
  EXPECT_EQ(falha(*d, NFeProc(nfe, "110", "Uso Denegado")), "Danfe não autorizada para Impressão.");
  // An authorised status is not enough: an empty protocol number also stops the fill, with its own
  // message.
  EXPECT_EQ(falha(*d, NFeProc(nfe, "100", "Autorizado", "")), "Número de Protocolo não encontrado.");
  EXPECT_EQ(falha(*d, NFeProc(nfe, "302", "Uso Denegado")), "no failure");
  try {
    d->SetXml(nfe);
    d->PreencherDanfe();
  } catch (const EqbkNFeReportException&) {
  }
  // A malformed date of issue stops the fill with the date-conversion message.
  const std::string dataRuim = fb::replaceAll(NFeProc(nfe), "<dhEmi>2019-05-10T10:00:00-03:00</dhEmi>",
                                               "<dhEmi>10/05/2019</dhEmi>");
  EXPECT_EQ(falha(*d, dataRuim).rfind("Erro na conversão de datas: ", 0), 0u) << falha(*d, dataRuim);
  // vm202a asks only for a signature.
  auto d202 = dadosPadrao(vm202a);
  // The word is replaced in opening and closing tags alike, so the document stays well formed and
  // lacks just the element looked for.
  EXPECT_EQ(falha(*d202, fb::replaceAll(nfe, "Signature", "Assinatura")), "A Nota não possui Assinatura");
  EXPECT_EQ(falha(*d202, NFeProc(nfe)), "no failure");
  // The note's tpNF is 1; this version shows it one higher, as 2.
  EXPECT_EQ(valor(*d202, "Dados", "nTpNF"), "2");
}

// One object is filled three times in turn, and the EPEC values are set just before the last fill.
// The order counts, because the DPEC protocol taken from the second fill is what the EPEC one must
// then outrank.
TEST(DanfePreenchimento, ContingencyCodeAndProtocols) {
  OpcoesNota o;
  o.tpEmis = "5";
  o.ufDest = "RJ";
  o.xJust = "Falha de comunicação com a SEFAZ autorizadora";
  const std::string nfe = NFeAssinada(o);
  auto d = dadosPadrao(vm60);
  preencher(*d, nfe);
  // cUF 33, tpEmis 5, CNPJ, vNF 100.00, own ICMS yes (vBC 100.00), ST no (vBCST 0.00), day 10.
  const std::string semDigito = "33" + std::string("5") + "98765432000198" + "00000000010000" + "1" + "2" + "10";
  // The parts make 35 digits, with the value as 14 digits of cents (100.00 gives 00000000010000);
  // the check digit makes 36. That digit comes from the project's own function, so this line tests
  // the composition and not the digit rule.
  EXPECT_EQ(valor(*d, "Dados", "CodBarraDadosNFe"), semDigito + CalcularDigitoModulo11(semDigito, 9, false));
  EXPECT_EQ(valor(*d, "Dados", "FraseContingencia"),
            "DANFE em Contingência - impresso em decorrência de problemas técnicos [" + o.xJust + "]");
  // The contingency time is kept as it stands in the XML, with its offset, while the time of
  // departure is cut down to the hour, minute and second.
  EXPECT_EQ(valor(*d, "Dados", "dhContingencia"), "2019-05-10T09:00:00-03:00");
  EXPECT_EQ(valor(*d, "Dados", "hSaida"), "11:00:00");

  // tpEmis 4: the nfeProc's protocol becomes the DPEC protocol; EPEC wins when both are set.
  o.tpEmis = "4";
  const std::string proc = NFeProc(NFeAssinada(o), "100", "Autorizado", "135190000000777");
  preencher(*d, proc);
  EXPECT_EQ(d->ProtocoloDPEC(), "135190000000777");
  EXPECT_EQ(valor(*d, "Dados", "nProt"), "135190000000777");
  EXPECT_EQ(valor(*d, "Dados", "dhRecbto"), "2019-05-10T10:05:00-03:00");
  // The object still has the DPEC protocol from the fill above, so from here on both are set.
  d->SetProtocoloEPEC("EPEC99");
  d->SetDataHoraEPEC("10/05/2019 10:10");
  preencher(*d, proc);
  EXPECT_EQ(valor(*d, "Dados", "nProtEpec"), "EPEC99");
  // The ordinary protocol field is emptied when the EPEC one is used, and the receipt time becomes
  // the text given to SetDataHoraEPEC, unchanged.
  EXPECT_EQ(valor(*d, "Dados", "nProt"), "");
  EXPECT_EQ(valor(*d, "Dados", "dhRecbto"), "10/05/2019 10:10");
}

// Reader edge cases on a bare note edited as text (the rules are off, so the signature does not
// matter): each case changes the note, fills, and checks what the layouts would show.
TEST(DanfePreenchimento, ReaderEdgeCases) {
  const std::string base = NFeAssinada(OpcoesNota{});
  // Applies the swaps in order, each to the result of the one before and to every occurrence. Each
  // searched text must be present, otherwise a case would quietly test the unedited note.
  auto com = [&](std::vector<std::pair<std::string, std::string>> trocas) {
    std::string xml = base;
    for (const auto& [de, para] : trocas) {
      EXPECT_NE(xml.find(de), std::string::npos) << de;
      xml = fb::replaceAll(xml, de, para);
    }
    return xml;
  };
  // The rules go off before the case's own settings are applied, so a case could turn them on
  // again. The filled object is returned so that its datasets can be read.
  auto encher = [&](TVersaoManual v, const std::string& xml, auto&& ajustar) {
    auto d = dadosPadrao(v);
    d->SetValidarRegrasNegocio(false);
    ajustar(*d);
    preencher(*d, xml);
    return d;
  };
  auto nada = [](TqbkNFeDanfeDados&) {};

  // A plate in brackets of infCpl, with no vehicle group: it becomes the plate and leaves the box.
  {
    auto d = encher(vm60,
                    com({{"</transp>", "</transp><infAdic><infCpl>Entrega [PLACA XYZ9876-MG] no local</infCpl>"
                                       "<obsCont xCampo=\"A\"><xTexto>first</xTexto></obsCont>"
                                       "<obsCont xCampo=\"B\"><xTexto>second</xTexto></obsCont></infAdic>"},
                         {"<modFrete>9</modFrete>", "<modFrete>4</modFrete>"}}),
                    [](TqbkNFeDanfeDados& d) { d.SetImprimirObsCont(true); });
    EXPECT_EQ(valor(*d, "Dados", "VeiPlaca"), "XYZ9876");
    EXPECT_EQ(valor(*d, "Dados", "VeiUF"), "MG");
    // Only the brackets and their content go; the space on either side stays, hence the two spaces
    // after "Entrega". The contributor's fields follow in the same box.
    EXPECT_EQ(valor(*d, "Dados", "ObsContribuinte"), "Entrega  no local A: first\r\n B: second\r\n");
    // The single pair of fields takes the first observation; the dataset checked below keeps both.
    EXPECT_EQ(valor(*d, "Dados", "IdentCampo"), "A");
    EXPECT_EQ(valor(*d, "Dados", "ContCampo"), "first");
    EXPECT_EQ(coluna(*d, "DadosObsCont", "xTexto"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(valor(*d, "Dados", "TraDescMod"), "4 - Dest.");
  }
  // An issuer with a CPF, a foreign recipient, a relieved item (motDesICMS 7), no PIS group.
  {
    auto d = encher(vm60,
                    com({{"<CNPJ>12345678000195</CNPJ>", "<CPF>12345678909</CPF>"},
                         {"<CNPJ>98765432000198</CNPJ>", "<CNPJ>98765432000198</CNPJ><idEstrangeiro>AB123</idEstrangeiro>"},
                         {"<vICMS>18.00</vICMS></ICMS00>", "<vICMS>18.00</vICMS><motDesICMS>7</motDesICMS></ICMS00>"},
                         {"<PIS>", "<XPIS>"},
                         {"</PIS>", "</XPIS>"}}),
                    nada);
    EXPECT_EQ(valor(*d, "Dados", "EmitCNPJ"), "12345678909");
    // The foreign identification wins although the recipient's CNPJ is still in the document.
    EXPECT_EQ(valor(*d, "Dados", "DestCNPJ"), "AB123");
    // The item still has a vICMS of 18.00, but reason 7 leaves the printed value empty, not zero.
    EXPECT_EQ(valor(*d, "DadosItens", "ItemVIcms"), "");
    // Renaming the group's tags hides it from the reader without breaking the XML. Its fields then
    // show 0,00, the tax-situation code included.
    EXPECT_EQ(valor(*d, "DadosItens", "ItemCSTPIS"), "0,00");
    EXPECT_EQ(valor(*d, "DadosItens", "ItemVPIS"), "0,00");
    EXPECT_EQ(valor(*d, "Dados", "TraDescMod"), "9-Sem Ocorrência de Transporte");
    // The authorised rich note shows the bare phrase; this one, filled without a protocol, gets
    // the forecast wording in front.
    EXPECT_EQ(valor(*d, "Dados", "FraseHomologacao"), "PREVISÃO DE DANFE. SEM VALOR FISCAL");
  }
  // CSOSN and an ISSQN group: no tax-situation code; below manual 6.0 no FCP sum, one empty
  // medicine record per item, and one volume prints no volume line.
  {
    auto d = encher(vm50a,
                    com({{"<CST>00</CST>", "<CSOSN>102</CSOSN>"},
                         {"</COFINS>", "</COFINS><ISSQN><vBC>1.00</vBC></ISSQN>"},
                         {"<modFrete>9</modFrete>", "<modFrete>9</modFrete><vol><qVol>1</qVol><esp>CX</esp></vol>"}}),
                    [](TqbkNFeDanfeDados& d) { d.SetImprimirVolume(true); });
    EXPECT_EQ(valor(*d, "DadosItens", "ItemCST"), "");
    EXPECT_EQ(valor(*d, "Dados", "TotalItemBcalcFCP"), "");
    EXPECT_EQ(valor(*d, "Dados", "TotalItemBCalcIcms"), "100,00");
    // The record is there for the item and holds its number, with no medicine behind it.
    EXPECT_EQ(coluna(*d, "DadosLotesMedicamento", "Item"), std::vector<std::string>{"1"});
    EXPECT_EQ(valor(*d, "Dados", "VolEspecie"), "CX");
    // Volume printing is on, yet the box stays empty: a single volume fits the volume fields, so
    // it needs no line here.
    EXPECT_EQ(valor(*d, "Dados", "ObsContribuinte"), "");
    EXPECT_EQ(valor(*d, "Dados", "vTroco"), "0,00");
  }
  // vm202a shows the entry/exit box as 1 and 2.
  {
    auto d202 = encher(vm202a, com({{"<tpNF>1</tpNF>", "<tpNF>0</tpNF>"}}), nada);
    EXPECT_EQ(valor(*d202, "Dados", "nTpNF"), "1");
    auto d30 = encher(vm30, com({{"<tpNF>1</tpNF>", "<tpNF>0</tpNF>"}}), nada);
    EXPECT_EQ(valor(*d30, "Dados", "nTpNF"), "0");
  }
}

// Handed a parse of the text (the one that read the event type), the fill gives what its own parse
// gives: it takes the parse where both read the same elements, parses again where they may not
// (comments, CDATA, a second processing instruction, another declared encoding), refuses what it
// refuses on its own, and lets the parse go either way.
TEST(DanfePreenchimento, AParseOfTheTextFillsAsTheFillsOwnParse) {
  std::string nota = NotaRica();
  // The declaration is taken off so that each case can put its own, or none, in front.
  if (nota.rfind("<?", 0) == 0) nota.erase(0, nota.find("?>") + 2);
  const std::string declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const auto xProd = nota.find("</xProd>");
  // Inserting at npos would throw, so the test stops here if the tag is missing.
  ASSERT_NE(xProd, std::string::npos);
  // The position is counted in the note without declaration, so the insertion comes first and the
  // declaration goes in front afterwards. Being just before the closing tag, the inserted text
  // falls inside the product name.
  auto inserir = [&](std::size_t onde, const std::string& texto) {
    std::string xml = nota;
    return declaracao + xml.insert(onde, texto);
  };
  const std::vector<std::pair<const char*, std::string>> casos = {
      {"with its declaration", declaracao + nota},
      {"without a declaration", nota},
      {"with a comment in a value", inserir(xProd, "<!-- nota interna -->")},
      {"with a CDATA section in a value", inserir(xProd, "<![CDATA[ & <b>]]>")},
      {"with a second processing instruction", inserir(xProd, "<?marca x?>")},
      {"under a declared Latin-1 encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + nota},
  };
  for (const auto& [nome, xml] : casos) {
    SCOPED_TRACE(nome);
    auto proprio = dadosPadrao(vm60);
    // A fresh object with its own parse gives the expected text; a second fresh object gets the
    // parse, so nothing passes between the two fills.
    const std::string esperado = preencher(*proprio, xml);
    auto comParse = dadosPadrao(vm60);
    comParse->SetXml(xml);
    fb::xml::Document lido = fb::xml::Document::parse(xml);
    // The parse handed over must be of the same text that was given to SetXml.
    comParse->PreencherDanfe(&lido);
    EXPECT_EQ(comParse->GerarJson(), esperado);
    // The caller's document is empty after the fill, whether its parse was used or not, so a
    // caller must not read it afterwards.
    EXPECT_EQ(lido.documentNode().get(), nullptr);
  }
  // Bytes that are no UTF-8 under a declaration of another encoding: the parse handed over read
  // them as declared, the fill's own parse refuses them.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                             fb::utf8ToWindows1252(std::string(nota).insert(xProd, " ação"));
  // Makes sure the case is the one intended: the accented letters must have become single bytes
  // that are not UTF-8.
  ASSERT_FALSE(fb::isValidUtf8(latin1));
  fb::xml::Document lido = fb::xml::Document::parse(latin1);
  auto d = dadosPadrao(vm60);
  d->SetXml(latin1);
  // Having a parse at hand must not let through a text that the fill refuses by itself; the same
  // call without the parse fails with the same type.
  EXPECT_THROW(d->PreencherDanfe(&lido), EqbkNFeExportarPreverDanfeException);
  EXPECT_THROW(d->PreencherDanfe(), EqbkNFeExportarPreverDanfeException);
}

TEST(DanfePreenchimento, EventDatasetsKeepTheirFieldTablesAndFailSoundly) {
  fb::platform::TqbkKarstUtils utils;
  TqbkCCeDadosImpressao cce(&utils);
  TqbkCancDadosImpressao canc(&utils);
  TqbkResumoDadosImpressao resumo(&utils);
  using Tabela = std::vector<std::pair<std::string, int>>;
  // The order counts as well as the sizes, since the loop below compares by position. The
  // correction text has 1000 characters and the recipient's document 14, the length of a CNPJ; the
  // rest have 255.
  const Tabela kCCe = {{"CNPJ", 255},    {"chNFe", 255}, {"nProt", 255},           {"dhRegEvento", 255}, {"nSeqEvento", 255},
                       {"xCorrecao", 1000}, {"cOrgao", 255}, {"LogotipoEmitente", 255}, {"CPFCNPJDest", 14}};
  Tabela kCanc, kResumo;
  for (const char* c : {"ChaveCancelamento", "CodOrgao", "ChaveNFe", "DataHoraPedido", "NumSeqEvento",
                        "NumProtAutorizacaoNFe", "Justificativa", "TipoEvento", "Motivo", "DataHoraRegistro",
                        "NumProtCancelamento"})
    kCanc.push_back({c, 255});
  for (const char* c : {"chNFe", "xNome", "CNPJ", "IE", "dhEmi", "tpNF", "vNF", "digVal", "dhRecbto", "nProt", "cSitNFe"})
    kResumo.push_back({c, 255});
  for (const auto& [objeto, tabela] : {std::pair<TqbkEventoDadosImpressao*, const Tabela*>{&cce, &kCCe},
                                       {&canc, &kCanc},
                                       {&resumo, &kResumo}}) {
    TqbkDataSet& ds = objeto->DataSet();
    SCOPED_TRACE(tabela->front().first);
    EXPECT_EQ(ds.Name(), "Dados");
    // Stops on a different field count, because the loop indexes both lists by the table's size.
    ASSERT_EQ(ds.FieldList().size(), tabela->size());
    for (size_t i = 0; i < tabela->size(); ++i) {
      const auto& f = ds.FieldList()[i];
      EXPECT_EQ(f->FieldName(), (*tabela)[i].first);
      EXPECT_EQ(f->Size(), (*tabela)[i].second) << f->FieldName();
      EXPECT_TRUE(f->isTextType()) << f->FieldName();
    }
  }

  const std::string chave = chaveDe(NotaRica());
  // A sequence number that is not an integer fails with the conversion error, naming the value.
  cce.SetXml(fb::replaceAll(CartaCorrecao(chave, 1, "Correcao"), "<nSeqEvento>1</nSeqEvento>",
                            "<nSeqEvento>1a</nSeqEvento>"));
  try {
    cce.IncluirRegistro();
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    // The message must name the bad value, and the type must be std::invalid_argument: another
    // exception would leave this block and fail the test.
    EXPECT_STREQ(e.what(), "'1a' is not a valid integer value");
  }
  cce.SetXml(CartaCorrecao(chave, 2, "Correcao"));  // the failed fill leaves nothing behind
  cce.IncluirRegistro();
  EXPECT_EQ(cce.DataSet().RecordCount(), 1);
  EXPECT_EQ(cce.DataSet().FieldByName("nSeqEvento")->AsString(), "2");

  // An event without Id: the key of the cancellation stays empty, the rest is filled.
  std::string semId = Cancelamento(chave, true);
  // The space before the attribute goes too, and the element stays well formed. The next check
  // stops the test if the pattern matched nothing, since the key would then be filled.
  semId = std::regex_replace(semId, std::regex(R"( Id="ID110111[0-9]+")"), "");
  ASSERT_EQ(semId.find("Id=\"ID110111"), std::string::npos);
  canc.SetXml(semId);
  canc.IncluirRegistro();
  EXPECT_EQ(canc.DataSet().FieldByName("ChaveCancelamento")->AsString(), "");
  EXPECT_EQ(canc.DataSet().FieldByName("ChaveNFe")->AsString(), chave);
  EXPECT_EQ(canc.DataSet().FieldByName("NumProtCancelamento")->AsString(), "135190000000099");
}
