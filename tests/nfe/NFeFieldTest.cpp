// Fields, parts and the dictionary loader, on small dictionaries written for each case.
#include "NFeTestSupport.h"

#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <gtest/gtest.h>

using namespace fb::nfe;

namespace {

// Each child of the root is one part, with its fields in campos and its master link in ligacao.
// Some entries exist for a single case: the capital "S" of xCpl_E08, the size of 5 that makes cuts
// easy to trace, and DT, whose cod_DT is tied to cod_M01 of M.
const char* kDicionario = R"(<?xml version="1.0" encoding="UTF-8"?>
<D>
  <B>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="cUF_B02" tamanho="2" visible="s" tpnode="elemento" enum="1,2,3" dica="Use 1, 2 ou 3" display="UF"/>
      <campo nome="verProc_B27" tamanho="20" visible="s" tpnode="elemento"/>
      <campo nome="req_B99" tamanho="5" requerido="s" visible="s" tpnode="elemento" display="Obrigatório"/>
    </campos>
    <ligacao/>
  </B>
  <E>
    <campos>
      <campo nome="handle" tamanho="10"/>
      <campo nome="xNome_E04" tamanho="60" escape="s" visible="s" tpnode="elemento"/>
      <campo nome="xCpl_E08" tamanho="5" visible="S" tpnode="elemento"/>
      <campo nome="xLgr_E06" tamanho="5" escape="s" visible="s" tpnode="elemento"/>
    </campos>
    <ligacao/>
  </E>
  <NREF>
    <campos><campo nome="handle" tamanho="10"/><campo nome="refNFe_BA02" tamanho="44" visible="s" tpnode="elemento"/></campos>
    <ligacao/>
  </NREF>
  <M>
    <campos><campo nome="handle" tamanho="10"/><campo nome="cod_M01" tamanho="5" visible="s"/></campos>
    <ligacao/>
  </M>
  <DT>
    <campos><campo nome="handle" tamanho="10"/><campo nome="cod_DT" tamanho="5"/><campo nome="val_DT01" tamanho="5" visible="s"/></campos>
    <ligacao mastersource="M" masterfield="cod_M01" keyfield="cod_DT"/>
  </DT>
</D>
)";

// Turns the master-detail link on at construction, before a dictionary is loaded, so DT records
// can take their key from M.
class Documento : public TqbkXMLDataSetNFe {
 public:
  Documento() { LigarMestreDetalhe(true); }
};

class NFeField : public ::testing::Test {
 protected:
  void SetUp() override { UsarPastaPrograma(dir.path().string()); }
  void TearDown() override { UsarPastaPrograma(std::filesystem::path()); }
  // Returns the full path for SetXMLDicionario. Calls that keep the default name write to the same
  // file, so a test must load one dictionary before writing the next.
  std::string escrever(const std::string& texto, const std::string& nome = "dic.xml") {
    fb::writeFileAtomic(dir / nome, texto);
    return (dir / nome).string();
  }
  void carregar(Documento& d) { d.SetXMLDicionario(escrever(kDicionario)); }
  TempDir dir;
};

}  // namespace

TEST_F(NFeField, LoadingReadsSizesFlagsLinksAndFindsPartsWithoutRegardToCase) {
  Documento d;
  carregar(d);
  ASSERT_EQ(d.GetListDataSets().size(), 5u);
  // The lookup ignores case, but the field keeps the spelling of the dictionary. Its Name is the
  // part name followed by the field name, "B" + "cUF_B02".
  TXmlFieldNFe& uf = d.Campo("CUF_b02");
  EXPECT_EQ(uf.Tamanho(), 2);
  EXPECT_TRUE(uf.Visible());
  EXPECT_EQ(uf.GetTpNode(), "elemento");
  EXPECT_EQ(uf.DisplayLabel(), "UF");
  EXPECT_EQ(uf.Name(), "BcUF_B02");
  EXPECT_FALSE(d.Campo("xCpl_E08").Visible());  // "S" is not "s"
  EXPECT_TRUE(d.Campo("req_B99").Required());
  EXPECT_TRUE(d.Campo("xNome_E04").GetEscape());
  // The storage holds the longest escaped form of Tamanho characters.
  EXPECT_EQ(d.Campo("xNome_E04").Size(), 360);
  for (const char* nome : {"NRef", "nREF", "nRef", "NREF"}) EXPECT_EQ(d.Parte(nome).Name(), "NREF");
  EXPECT_EQ(d.Parte("dt").GetMasterSource(), "M");
  EXPECT_EQ(d.Parte("DT").GetKeyField(), "cod_DT");
  try {
    d.Parte("X1");
    ADD_FAILURE();
  } catch (const EqbkDataSetException& e) {
    EXPECT_STREQ(e.what(), "Parte X1 não encontrada.");
  }
  try {
    d.Campo("naoExiste_Z99");
    ADD_FAILURE();
  } catch (const EqbkDataSetFieldNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Campo naoExiste_Z99 não encontrado");
  }
}

TEST_F(NFeField, LoadingFailures) {
  Documento d;
  try {
    d.SetXMLDicionario((dir / "nada.xml").string());
    ADD_FAILURE();
  } catch (const EqbkDataSetFileNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo: " + (dir / "nada.xml").string() + " não encontrado.");
  }
  // Unclosed elements make the file unreadable as XML, and the message names the file. The next
  // case is well-formed but its part has no ligacao, which gives the other message of the same
  // exception type.
  const std::string ruim = escrever("<D><B>", "ruim.xml");
  try {
    d.SetXMLDicionario(ruim);
    ADD_FAILURE();
  } catch (const EqbkDataSetLoadTemplateException& e) {
    EXPECT_EQ(std::string(e.what()), "Erro no arquivo " + ruim + " .");
  }
  try {
    d.SetXMLDicionario(escrever("<D><B><campos><campo nome=\"handle\" tamanho=\"1\"/></campos></B></D>"));
    ADD_FAILURE();
  } catch (const EqbkDataSetLoadTemplateException& e) {
    EXPECT_STREQ(e.what(), "Erro ao criar lista de datasets.");
  }
  // A comment among the parts is taken for a part and fails by its name; a field without a name
  // repeats the previous one.
  EXPECT_ANY_THROW(d.SetXMLDicionario(escrever("<D><!-- x --><B><campos/><ligacao/></B></D>")));
  EXPECT_ANY_THROW(d.SetXMLDicionario(
      escrever("<D><B><campos><campo nome=\"a_B1\" tamanho=\"1\"/><campo tamanho=\"2\"/></campos><ligacao/></B></D>")));
  // The size must be a number; "x" makes the load fail.
  EXPECT_ANY_THROW(d.SetXMLDicionario(
      escrever("<D><B><campos><campo nome=\"a_B1\" tamanho=\"x\"/></campos><ligacao/></B></D>")));
}

TEST_F(NFeField, EscapingAndCutting) {
  Documento d;
  carregar(d);
  d.Incluir();
  TXmlFieldNFe& nome = d.Campo("xNome_E04");
  nome.SetAsString("A & B");
  EXPECT_EQ(nome.AsString(), "A &amp; B");
  // The text has 61 characters with the tab; the 60 that fit remain.
  nome.SetAsString(std::string(60, 'x') + "\t");
  EXPECT_EQ(nome.AsString(), std::string(60, 'x'));
  nome.SetAsString(std::string(70, 'y'));
  EXPECT_EQ(nome.AsString(), std::string(60, 'y'));
  // Sixty characters with an ampersand: the escaped text is longer than 60, the value is not.
  nome.SetAsString(std::string(30, 'a') + "&" + std::string(29, 'b'));
  EXPECT_EQ(nome.AsString(), std::string(30, 'a') + "&amp;" + std::string(29, 'b'));
  // The cut counts an entity as the character it stands for and never splits it.
  TXmlFieldNFe& lgr = d.Campo("xLgr_E06");
  // Size 5 keeps "abcd" and "<". The stored text is 8 characters long because the fifth one is
  // written as an entity.
  lgr.SetAsString("abcd<efg");
  EXPECT_EQ(lgr.AsString(), "abcd&lt;");
  // Seven quotes are cut to five, and each takes six characters once escaped, 30 in all.
  lgr.SetAsString("\"\"\"\"\"\"\"");
  EXPECT_EQ(lgr.AsString(), "&quot;&quot;&quot;&quot;&quot;");
  // Letters are counted, not bytes: five accented letters stay although each takes two bytes in
  // UTF-8.
  lgr.SetAsString("ÁÉÍÓÚÇ");
  EXPECT_EQ(lgr.AsString(), "ÁÉÍÓÚ");
  // Character references are kept whole: what does not fit the storage is left out, never cut.
  std::string emojis;
  // Each reference is 9 characters long and the storage for size 5 is 5 * 6 = 30. Three references
  // take 27; a fourth would need 36.
  for (int i = 0; i < 5; ++i) emojis += "&#128512;";
  lgr.SetAsString(emojis);
  EXPECT_EQ(lgr.AsString(), "&#128512;&#128512;&#128512;");
  // The bare ampersand is escaped, while the one that starts a reference is left alone, so
  // existing references are not escaped twice.
  lgr.SetAsString("A&B &#233;");
  EXPECT_EQ(lgr.AsString(), "A&amp;B &#233;");
  // A field without the escape flag is escaped too.
  TXmlFieldNFe& ref = d.Campo("refNFe_BA02");
  d.IncluirParte("NREF");
  ref.SetAsString("a<b & c");
  EXPECT_EQ(ref.AsString(), "a&lt;b &amp; c");
}

TEST_F(NFeField, AmpersandInTheRecipientNameAfterPosition55) {
  Documento d;
  carregar(d);
  d.Incluir();
  TXmlFieldNFe& nome = d.Campo("xNome_E04");
  // The ampersand has 55 characters before it, so its index counted from zero is 55, the first
  // position refused.
  const std::string ruim = std::string(55, 'x') + "&Y";
  try {
    nome.SetAsString(ruim);
    ADD_FAILURE();
  } catch (const EqbkNFeDataSetException& e) {
    EXPECT_STREQ(e.what(), "O campo não suporta o caracter & a partir da posição 55 da String");
  }
  EXPECT_EQ(nome.AsString(), ruim);  // kept as assigned
  // The first ampersand is at index 9 and a second at index 59. The second does not raise the
  // exception, although it lies past the limit.
  const std::string bom = std::string(9, 'x') + "&" + std::string(49, 'y') + "&z";
  nome.SetAsString(bom);
  EXPECT_EQ(nome.AsString().find("&amp;"), 9u);
}

TEST_F(NFeField, EnumeratedValuesAndRequiredFieldsAtPost) {
  Documento d;
  carregar(d);
  d.Incluir();
  TXmlFieldNFe& uf = d.Campo("cUF_B02");
  d.Campo("req_B99").SetAsString("ok");
  // An empty value passes although it is not in the list; whether a field may be empty is decided
  // by the required flag.
  for (const char* bom : {"", "2"}) {
    uf.SetAsString(bom);
    EXPECT_NO_THROW(uf.Validar());
  }
  // Assigning a value outside the list is accepted; the error comes only when the part is saved.
  // req_B99 was filled above so that it cannot be the cause.
  uf.SetAsString("4");
  try {
    d.SalvarParte("B");
    ADD_FAILURE();
  } catch (const EqbkDataSetException& e) {
    EXPECT_STREQ(e.what(), "Conteúdo 4 é inválido para o campo cUF_B02 [UF]. Dica: Use 1, 2 ou 3");
  }
  // The failed save leaves the part in edit mode, so the value can be corrected and saved again.
  EXPECT_TRUE(d.Parte("B").Editando());
  uf.SetAsString("1");
  // Blanks alone count as not filled. cUF_B02 is valid again by now, so the required check is the
  // one that fails.
  d.Campo("req_B99").SetAsString("   ");
  try {
    d.SalvarParte("B");
    ADD_FAILURE();
  } catch (const EqbkDataSetException& e) {
    EXPECT_STREQ(e.what(), "O Campo [req_B99] referente a [Obrigatório] deve ser preenchido.");
  }
  // Items with blanks are quoted; blanks and commas separate them.
  TXmlFieldNFe campo;
  campo.SetEnum("a,\"b c\" d");
  EXPECT_EQ(campo.Enum(), (std::vector<std::string>{"a", "b c", "d"}));
  // The text is rebuilt with commas only, and the quotes stay around the item with a blank, so
  // reading it again gives the same list.
  EXPECT_EQ(campo.GetEnum(), "a,\"b c\",d");
  TXmlFieldNFe copia;
  copia.SetEnum(campo.GetEnum());
  EXPECT_EQ(copia.Enum(), campo.Enum());
}

TEST_F(NFeField, HandlesCountAcrossNotesAndDetailsTakeTheMasterValue) {
  Documento d;
  carregar(d);
  d.Incluir();
  EXPECT_EQ(d.Parte("B").FieldByName("handle")->AsString(), "1");
  d.Campo("req_B99").SetAsString("x");
  // verProc_B27 is filled when any part is posted.
  d.SalvarParte("E");
  EXPECT_EQ(d.Campo("verProc_B27").AsString(), "Versao Aplicativo9");

  auto& m = d.Parte("M");
  // Each round opens another record without saving the one before; after the final save the
  // current record is the last, with code 7.
  for (const char* cod : {"5", "6", "7"}) {
    d.IncluirParte("M");
    m.FieldByName("cod_M01")->SetAsString(cod);
  }
  d.SalvarParte("M");
  EXPECT_EQ(m.FieldByName("cod_M01")->AsString(), "7");
  // cod_DT is not assigned here: both records get "7" from the current record of M.
  for (const char* v : {"a", "b"}) {
    d.IncluirParte("DT");
    d.Campo("val_DT01").SetAsString(v);
    d.SalvarParte("DT");
  }
  auto& dt = d.Parte("DT");
  EXPECT_EQ(dt.RecordCount(), 2);
  for (dt.First(); !dt.Eof(); dt.Next()) EXPECT_EQ(dt.FieldByName("cod_DT")->AsString(), "7");

  // A pending record holding only its handle is dropped, not posted.
  d.IncluirParte("NREF");
  d.IncluirParte("NREF");
  d.SalvarParte("NREF");
  // Two records were opened but the count is 1, as blank ones do not pile up.
  EXPECT_EQ(d.Parte("NREF").RecordCount(), 1);

  d.LimparDataSets();
  for (const auto& p : d.GetListDataSets()) EXPECT_EQ(p->RecordCount(), 0) << p->Name();
  d.Incluir();
  // Clearing the parts does not restart the numbering, so the second note gets handle 2.
  EXPECT_EQ(d.Parte("B").FieldByName("handle")->AsString(), "2");
}

TEST_F(NFeField, ReplacedPartsAreTheOnesLookedUp) {
  Documento d;
  carregar(d);
  std::vector<std::unique_ptr<TXmlDataSetNFe>> partes;
  partes.push_back(std::make_unique<TXmlDataSetNFe>());
  partes.back()->SetName("B");
  auto campo = std::make_unique<TXmlFieldNFe>();
  campo->SetFieldName("novo_B01");
  partes.back()->AddField(std::move(campo));
  // The field is added before CreateDataSet is called. SetListDataSets then takes ownership of the
  // parts, so partes must not be used after the move.
  partes.back()->CreateDataSet();
  d.SetListDataSets(std::move(partes));
  EXPECT_EQ(d.Campo("NOVO_B01").FieldName(), "novo_B01");
  EXPECT_THROW(d.Campo("cUF_B02"), EqbkDataSetFieldNotFoundException);  // a field of the parts dropped
  // The new part is found but holds no value, so its field expands to nothing. Part E went away
  // with the old list, and naming it in a template is an error, not empty text.
  EXPECT_EQ(d.ExpandirTemplate("@b(novo_B01)"), "");
  EXPECT_THROW(d.ExpandirTemplate("@e(xNome_E04)"), EqbkDataSetException);
}

TEST_F(NFeField, TemplatesAndFormatting) {
  Documento d;
  carregar(d);
  d.Incluir();
  d.Campo("cUF_B02").SetAsString("1");
  auto& b = d.Parte("B");
  // The element name is the field name without its suffix, cUF from cUF_B02. Text around the
  // marker is copied, and the closing (@) leaves nothing behind.
  EXPECT_EQ(d.ExpandirTemplate("<x @b(cUF_B02)>(@)"), "<x <cUF>1</cUF>>");
  // The word null, here in mixed case, counts as no value, so no element is written.
  d.Campo("verProc_B27").SetAsString("nUlL");
  EXPECT_EQ(d.FormatarCampoPorNome(b, "verProc_B27"), "");
  d.Campo("cUF_B02").SetAsString("2");
  b.SetTagGrupo("grupo");
  // The asterisk stands for the fields of the part that have something to write, wrapped in the
  // group tag. verProc_B27 still holds "nUlL" and req_B99 is empty, so only cUF appears.
  EXPECT_EQ(d.ExpandirTemplate("@b(*)"), "<grupo><cUF>2</cUF></grupo>");
  // An unknown name in the field list raises an exception instead of being skipped, even though
  // the first name is valid.
  EXPECT_THROW(d.FormatarDocumento(b, {"cUF_B02", "semCampo_B00"}), EqbkDataSetFieldNotFoundException);
  auto& e = d.Parte("E");
  EXPECT_EQ(d.ExpandirParte(e), "");
  // This field was loaded as not visible because its flag is "S", so filling it must not make the
  // part appear.
  d.Campo("xCpl_E08").SetAsString("oculto");
  EXPECT_EQ(d.ExpandirParte(e), "");  // only a field that is not written holds a value
}
