/*
 * Checks that ReportData::parse turns JSON and print XML into the same tree of datasets, records,
 * fields and nested details. One small document is written in three forms and passed through a
 * shared check; the other tests cover line breaks, empty records, the conversion of JSON values to
 * text, and input that must be refused.
 */
#include <gtest/gtest.h>

#include "platform/report/ReportData.h"

using namespace fb::report;

namespace {

// The serializer's member order ("Value","Type","Size","Name"), a nested detail, an accented
// value and an escaped slash.
const char* kJson = R"([{"Items":[[
  {"Value":"Empresa \/ Filial ção","Type":"string","Size":60,"Name":"xNome"},
  {"Value":"123","Type":"string","Size":10,"Name":"nNF"},
  {"Items":[[{"Value":"A1","Type":"string","Size":10,"Name":"cProd"}],
            [{"Value":"B2","Type":"string","Size":10,"Name":"cProd"}]],
   "IndexFieldNames":"","MasterFields":"","Type":"dataset","Name":"DadosItens"}
]],"Name":"Dados"}])";

// The same data with members in another order (the engine's service writes them so).
const char* kJsonOtherOrder = R"([{"Name":"Dados","Items":[[
  {"Name":"xNome","Size":60,"Type":"string","Value":"Empresa / Filial ção"},
  {"Name":"nNF","Value":"123"},
  {"Name":"DadosItens","Type":"dataset","Items":[[{"Name":"cProd","Value":"A1"}],[{"Name":"cProd","Value":"B2"}]]}
]]}])";

// Here the element names carry the dataset and field names, and each Registro is one record. A
// detail is a nested element that holds records of its own.
const char* kPrintXml = R"(<?xml version="1.0" encoding="utf-8"?>
<Impressao><Dados><Registro><xNome>Empresa / Filial ção</xNome><nNF>123</nNF>
<DadosItens><Registro><cProd>A1</cProd></Registro><Registro><cProd>B2</cProd></Registro></DadosItens>
</Registro></Dados></Impressao>)";

// Each pointer and count is asserted before it is used, so a failed parse ends this function
// instead of dereferencing null. "dados" and "NNF" differ in case from the data on purpose:
// lookups must ignore case.
void expectSame(const ReportData& d) {
  ASSERT_EQ(d.datasets().size(), 1u);
  const ReportDataset* dados = d.dataset("dados");
  ASSERT_NE(dados, nullptr);
  ASSERT_EQ(dados->records.size(), 1u);
  const ReportRecord& r = dados->records[0];
  ASSERT_NE(r.field("xNome"), nullptr);
  EXPECT_EQ(*r.field("xNome"), "Empresa / Filial ção");
  EXPECT_EQ(*r.field("NNF"), "123");
  // An absent field gives null, unlike a field that is present but empty.
  EXPECT_EQ(r.field("absent"), nullptr);
  const ReportDataset* itens = r.detail("DadosItens");
  ASSERT_NE(itens, nullptr);
  ASSERT_EQ(itens->records.size(), 2u);
  EXPECT_EQ(*itens->records[1].field("cProd"), "B2");
}

}  // namespace

TEST(ReportData, JsonInEitherMemberOrderAndPrintXmlGiveTheSameDatasets) {
  // In this form "Items" comes before "Type" and "Name", so the parser has to read a detail's
  // records before it knows what the detail is called.
  expectSame(ReportData::parse(kJson));
  expectSame(ReportData::parse(kJsonOtherOrder));
  expectSame(ReportData::parse(kPrintXml));
}

TEST(ReportData, PrintXmlBarsBecomeLineBreaksAndEmptyRecordsAreRecognised) {
  auto d = ReportData::parse("<Impressao><Dados><Registro><obs>a|b</obs><x></x></Registro></Dados></Impressao>");
  EXPECT_EQ(*d.dataset("Dados")->records[0].field("obs"), "a\nb");
  // One filled field is enough to make the record not empty, though x holds nothing.
  EXPECT_FALSE(d.dataset("Dados")->records[0].empty());
  auto e = ReportData::parse(R"([{"Items":[[{"Value":"","Name":"a"},{"Items":[[{"Value":"","Name":"b"}]],"Type":"dataset","Name":"D"}]],"Name":"X"}])");
  // The record does have a detail row, but that row's only field is blank too, so the whole record
  // counts as empty.
  EXPECT_TRUE(e.dataset("X")->records[0].empty());
}

TEST(ReportData, JsonEscapesNumbersAndLiteralsBecomeFieldTexts) {
  auto d = ReportData::parse(
      R"([{"Items":[[{"Value":"a\"b\\c\u00e7\u20ac\ud83d\ude00\r\n\t","Name":"t"},{"Value":-12.5e2,"Name":"n"},)"
      R"({"Value":true,"Name":"b"},{"Value":null,"Name":"z"},{"Extra":{"x":[1,{"y":2}]},"Value":"v","Name":"e"}]],"Name":"D"}])");
  const ReportRecord& r = d.dataset("D")->records.at(0);
  EXPECT_EQ(*r.field("t"), "a\"b\\cç€\xF0\x9F\x98\x80\r\n\t");
  // A number keeps its spelling and is not worked out to -1250.
  EXPECT_EQ(*r.field("n"), "-12.5e2");
  EXPECT_EQ(*r.field("b"), "true");
  EXPECT_EQ(*r.field("z"), "");
  EXPECT_EQ(*r.field("e"), "v");  // members of no meaning here are passed over
}

TEST(ReportData, BadInputIsRefusedWithItsCause) {
  // Blank input is no error: it gives no datasets.
  EXPECT_TRUE(ReportData::parse("  ").datasets().empty());
  // Among the cases are input cut short, a wrong root element, a field without a name, text after
  // the end, a raw control character, half a surrogate pair, a trailing comma and a number with a
  // leading zero.
  for (const char* bad : {"[{\"Items\":[", "texto solto", "<Outro/>", "[{\"Items\":[[{\"Value\":\"x\"}]],\"Name\":\"D\"}]",
                          "[{\"Items\":{},\"Name\":\"D\"}]", "[{\"Items\":[],\"Name\":\"D\"}] x",
                          "[{\"Items\":[],\"Name\":\"D\x01\"}]", "[{\"Items\":[],\"Name\":\"\\ud83d\"}]",
                          "[{\"Items\":[],\"Name\":\"\\q\"}]", "[{\"Items\":[],\"Name\":\"D\",}]",
                          "[{\"Items\":[[{\"Value\":01,\"Name\":\"a\"}]],\"Name\":\"D\"}]", "[{\"Items\":[],\"Name\":tru}]"}) {
    SCOPED_TRACE(bad);
    // Only ReportDataError passes; any other exception type fails the check.
    EXPECT_THROW(ReportData::parse(bad), ReportDataError);
  }
}
