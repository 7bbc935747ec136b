// The mapping datasets of NFS-e printing: generation from the print sections (with "FILE"
// indirection, sizes, details and the debug lines), the fill from NFS-e XML and from the print
// XML, the print XML written back, and the print XML of a query reply with the RPS each NFS-e
// was issued from.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeRegistroTeste.h"

using namespace fb::nfse;
using namespace nfseregistro;
using fb::engine::TQbkXSDClientDataSet;
namespace fs = std::filesystem;

namespace {

// The main file sends its one section to another file, which holds the details too.
const char* const kMapping = "[Outra]\nX=1\n[PrintXml_Dados]\nFILE=Outro.ini\n";
// The section repeats the name asked for in the first file, because FILE changes only where it is
// read. A value is either a path into the NFS-e XML, a size in brackets with no source
// (Observacao), or empty (Vazio). A path ending in "[]" turns the key into a detail, whose fields
// come from the section named after that key: Itens leads to PrintXml_Itens, and Sub in there to
// PrintXml_Sub.
const char* const kOutro =
    "[PrintXml_Dados]\n"
    "Numero=/Nfse/InfNfse/Numero\n"
    "Observacao=[60]\n"
    "OutrasInformacoes=/Nfse/InfNfse/OutrasInformacoes\n"
    "Vazio=\n"
    "Itens=/Rps/Servico/Itens/Item[]\n"
    "[PrintXml_Itens]\n"
    "Descricao=/Rps/Servico/Itens/Item[]/Descricao\n"
    "Sub=/Rps/Servico/Itens/Item[]/Sub[]\n"
    "[PrintXml_Sub]\n"
    "Valor=/Rps/Servico/Itens/Item[]/Sub[]/Valor\n";

// Two records: the first with two items (the first with two sub-items), the second with one
// item and one sub-item.
const char* const kRegistro =
    "<Impressao>"
    "<Registro><Rps><Servico><Itens>"
    "<Item><Descricao>A</Descricao><Sub><Valor>1</Valor></Sub><Sub><Valor>2</Valor></Sub></Item>"
    "<Item><Descricao>B</Descricao></Item>"
    "</Itens></Servico></Rps><Nfse><InfNfse><Numero>7</Numero>"
    "<OutrasInformacoes>X &amp;amp; Y</OutrasInformacoes></InfNfse></Nfse></Registro>"
    "<Registro><Rps><Servico><Itens><Item><Descricao>C</Descricao><Sub><Valor>3</Valor></Sub></Item></Itens></Servico>"
    "</Rps><Nfse><InfNfse><Numero>8</Numero></InfNfse></Nfse></Registro>"
    "</Impressao>";

// A dataset's column of a field, over its visible records (a detail: those of its master's
// current record).
std::vector<std::string> coluna(TQbkXSDClientDataSet* d, const std::string& campo) {
  // Reading moves the cursor, so the dataset is rewound afterwards. Callers count on this: after a
  // column of the master is read, its details show the rows of the first master record, and a
  // single Next() reaches the second.
  std::vector<std::string> r;
  for (d->First(); !d->Eof(); d->Next()) r.push_back(d->FieldByName(campo)->AsString());
  d->First();
  return r;
}

// What the print step does to the print XML before handing it on.
std::string passoImpressao(std::string x) {
  // Existing "&amp;" is folded to "&" before escaping, otherwise it would come out as "&amp;amp;".
  // The markers are swapped last, since the "&" of "&lt;" would itself be escaped if they went
  // first. For example "a ###lt### b & c" becomes "a &lt; b &amp; c".
  x = fb::replaceAll(fb::replaceAll(x, "&amp;", "&"), "&", "&amp;");
  return fb::replaceAll(fb::replaceAll(x, "###lt###", "&lt;"), "###gt###", "&gt;");
}

// Gives each test a folder with the two mapping files and an object that knows the main one.
// Generation is left to the tests, because some set a callback or debug mode before it and others
// check what happens without it.
class NFSeMappingDataset : public TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    // Both files go into the same folder, since the FILE entry holds a bare name with no
    // directory.
    nfsetest::gravar(dir / "Map/Mapping.ini", kMapping);
    nfsetest::gravar(dir / "Map/Outro.ini", kOutro);
    m.SetMappingFileName((dir / "Map/Mapping.ini").string());
  }

  TqbkMappingDatasets m;
};

}  // namespace

TEST_F(NFSeMappingDataset, ThePrintSectionsMakeTheDatasetsWithTheirFieldsAndDebugLines) {
  std::vector<std::string> antes;
  // The callback notes each dataset's name and whether it is already open. It has to be set before
  // GenerateDataSets, as does debug mode, or the run would leave nothing to compare.
  m.OnBeforeCreateNewDataSet = [&](TQbkXSDClientDataSet* d) { antes.push_back(d->Name() + ":" + std::to_string(d->Active())); };
  m.SetDebugMode(true);
  m.GenerateDataSets("Dados");

  // The master is first in the list although the callback sees it last: a dataset is announced
  // only after its details, so the order is Sub, Itens, Dados, each still closed (the ":0").
  ASSERT_EQ(m.GetDataSets().Count(), 3);
  EXPECT_EQ(m.GetDataSets().GetItem(0)->Name(), "Dados");
  EXPECT_EQ(antes, (std::vector<std::string>{"Sub:0", "Itens:0", "Dados:0"}));
  // The lower-case name checks that the lookup ignores case; the dataset was generated as "Itens".
  TQbkXSDClientDataSet* itens = m.FindDataSet("itens");
  ASSERT_NE(itens, nullptr);
  // The path describes the print XML, not the source path in the mapping. Each level adds its name
  // and "/Registro[]", so Sub, two levels below Dados, has three such steps.
  EXPECT_EQ(itens->XPath(), "/Dados/Registro[]/Itens/Registro[]");
  EXPECT_EQ(m.FindDataSet("Sub")->XPath(), "/Dados/Registro[]/Itens/Registro[]/Sub/Registro[]");

  struct Campo {
    std::string dataset, nome;
    int tamanho;
    bool visivel;
  };
  // Handles and the fields that stand for a detail are hidden, while fields with data are visible.
  // Size 255 is the default, Observacao takes its 60 from the brackets, OutrasInformacoes gets
  // 2000 and handles have 0.
  for (const Campo& k : std::vector<Campo>{{"Dados", "HANDLE", 0, false},
                                           {"Dados", "Numero", 255, true},
                                           {"Dados", "Observacao", 60, true},
                                           {"Dados", "OutrasInformacoes", 2000, true},
                                           {"Dados", "Vazio", 255, true},
                                           {"Dados", "Itens", 255, false},
                                           {"Itens", "HANDLE_Dados", 0, false},
                                           {"Itens", "Sub", 255, false},
                                           {"Sub", "Valor", 255, true}}) {
    // The lookup must succeed before the size and visibility are read, hence the fatal check with
    // the dataset and field in its message.
    fb::engine::TField* f = m.FindDataSet(k.dataset)->FindField(k.nome);
    ASSERT_NE(f, nullptr) << k.dataset << "." << k.nome;
    EXPECT_EQ(f->Size(), k.tamanho) << k.nome;
    EXPECT_EQ(f->Visible(), k.visivel) << k.nome;
  }
  // The log runs from the master down, one tab per level, and closes each dataset after its
  // details, unlike the callback order. Its sizes are not always the field's own: HANDLE is logged
  // with 255 but has 0, and OutrasInformacoes is logged with 255 but has 2000. The text is
  // compared whole, CRLF included.
  EXPECT_EQ(m.GetLog(),
            "NOVO DATASET - nome: Dados\r\n"
            "Create Field - nome: HANDLE, tamanho: 255\r\n"
            "Create Field - nome: Numero, tamanho: 255\r\n"
            "Create Field - nome: Observacao, tamanho: 60\r\n"
            "Create Field - nome: OutrasInformacoes, tamanho: 255\r\n"
            "Create Field - nome: Vazio, tamanho: 255\r\n"
            "Create Field - nome: Itens, tamanho: 255\r\n"
            "\tNOVO DATASET - nome: Itens\r\n"
            "\tCreate Field - nome: HANDLE, tamanho: 255\r\n"
            "\tCreate Field - nome: HANDLE_Dados, tamanho: 255\r\n"
            "\tCreate Field - nome: Descricao, tamanho: 255\r\n"
            "\tCreate Field - nome: Sub, tamanho: 255\r\n"
            "\t\tNOVO DATASET - nome: Sub\r\n"
            "\t\tCreate Field - nome: HANDLE, tamanho: 255\r\n"
            "\t\tCreate Field - nome: HANDLE_Itens, tamanho: 255\r\n"
            "\t\tCreate Field - nome: Valor, tamanho: 255\r\n"
            "\t\tFIM DO DATASET Sub\r\n"
            "\tFIM DO DATASET Itens\r\n"
            "FIM DO DATASET Dados\r\n");

  // Clear drops the settings along with the datasets, so the mapping file name must be given again
  // before the object can generate once more.
  m.Clear();
  EXPECT_EQ(m.GetDataSets().Count(), 0);
  EXPECT_EQ(m.GetLog(), "");
  EXPECT_FALSE(m.GetDebugMode());
  EXPECT_EQ(m.GetMappingFileName(), "");
}

// Covers the whole chain of master, detail and sub-detail by moving the cursors and reading what
// becomes visible below them.
TEST_F(NFSeMappingDataset, TheFillNumbersDetailsWithinTheirMasterAndLeavesDeclaredFieldsEmpty) {
  m.GenerateDataSets("Dados");
  // Filling needs the generated datasets; without them LoadFromXml raises an exception, as the
  // error test shows.
  m.LoadFromXml(kRegistro);
  TQbkXSDClientDataSet* dados = m.FindDataSet("Dados");
  TQbkXSDClientDataSet* itens = m.FindDataSet("Itens");
  TQbkXSDClientDataSet* sub = m.FindDataSet("Sub");

  EXPECT_EQ(coluna(dados, "Numero"), (Textos{"7", "8"}));
  EXPECT_EQ(coluna(dados, "HANDLE"), (Textos{"1", "2"}));
  EXPECT_EQ(coluna(dados, "Observacao"), (Textos{"", ""}));
  // The source holds "&amp;amp;", so the parser yields "X &amp; Y" and the fill unescapes it once
  // more to "X & Y". The second record has no such element and keeps an empty text.
  EXPECT_EQ(coluna(dados, "OutrasInformacoes"), (Textos{"X & Y", ""}));
  dados->First();
  EXPECT_EQ(coluna(itens, "Descricao"), (Textos{"A", "B"}));
  EXPECT_EQ(coluna(itens, "HANDLE"), (Textos{"1", "2"}));
  EXPECT_EQ(coluna(sub, "Valor"), (Textos{"1", "2"}));
  // Itens was rewound to A by the last read, so this step reaches B, which has no sub-items: the
  // visible detail must be empty rather than still show those of A.
  itens->Next();
  EXPECT_EQ(coluna(sub, "Valor"), Textos{});
  // Moving the master must reposition both levels. A and C each have HANDLE 1 in Itens, so
  // matching Sub on the item's handle alone would give 1, 2 and 3 here instead of 3.
  dados->Next();
  EXPECT_EQ(coluna(itens, "Descricao"), (Textos{"C"}));
  EXPECT_EQ(coluna(itens, "HANDLE"), (Textos{"1"})) << "numbered from 1 within its master";
  EXPECT_EQ(coluna(sub, "Valor"), (Textos{"3"})) << "only the sub-items of this item, whose handle repeats";
}

TEST_F(NFSeMappingDataset, ThePrintXmlCarriesTheTextsAndComesBackThroughTheFill) {
  m.GenerateDataSets("Dados");
  m.LoadFromXml(kRegistro);
  TQbkXSDClientDataSet* dados = m.FindDataSet("Dados");
  // Holds the characters that matter to XML, so the round trip shows which are replaced by markers
  // and which go through as they are.
  const std::string descricao = "a < b > c & d \"e\"";
  dados->First();
  // Only the first record is edited. The second keeps empty texts, which later proves that values
  // do not leak from one record into the next.
  dados->Edit();
  dados->FieldByName("Observacao")->SetAsString(descricao);
  dados->FieldByName("Vazio")->SetAsString("linha 1|linha 2");
  dados->Post();

  const std::string xml = m.BuildXml();
  // The built XML marks "<" and ">" inside texts but leaves "&" bare, so it may not be well formed
  // until passoImpressao has run over it.
  EXPECT_NE(xml.find("<Observacao>a ###lt### b ###gt### c & d \"e\"</Observacao>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("HANDLE"), std::string::npos) << "handles stay out: " << xml;
  const std::string impressao = passoImpressao(xml);
  ASSERT_TRUE(fb::xml::Document::isWellFormed(impressao)) << impressao;
  EXPECT_EQ(textos(impressao, "/Impressao/Dados/Registro/Observacao"), (Textos{descricao, ""}));
  // The parent handles are not written; nesting alone ties the sub-items 1 and 2 to the first
  // record.
  EXPECT_EQ(textos(impressao, "/Impressao/Dados/Registro[1]/Itens/Registro/Sub/Registro/Valor"), (Textos{"1", "2"}));

  // A second object with the same mapping starts without data, so whatever it shows after the fill
  // came from the XML text alone.
  TqbkMappingDatasets outro;
  outro.SetMappingFileName(m.GetMappingFileName());
  outro.GenerateDataSets("Dados");
  outro.FillDataSetFromXml(impressao, "");
  TQbkXSDClientDataSet* d = outro.FindDataSet("Dados");
  EXPECT_EQ(coluna(d, "Observacao"), (Textos{descricao, ""}));
  EXPECT_EQ(coluna(d, "Vazio"), (Textos{"linha 1\nlinha 2", ""})) << "\"|\" is a line break";
  EXPECT_EQ(coluna(d, "Numero"), (Textos{"7", "8"}));
  // The earlier reads left the master on its first record, so one step brings the details of the
  // second into view.
  d->Next();
  EXPECT_EQ(coluna(outro.FindDataSet("Itens"), "Descricao"), (Textos{"C"}));
  EXPECT_EQ(coluna(outro.FindDataSet("Sub"), "Valor"), (Textos{"3"}));
}

TEST_F(NFSeMappingDataset, ErrorsOfGenerationAndFill) {
  // This file's FILE entry names the file itself, the shortest possible loop.
  nfsetest::gravar(dir / "Map/Ciclo.ini", "[PrintXml_Dados]\nFILE=Ciclo.ini\n");
  // Here the detail has the name of the section that holds it, so following it would nest Dados
  // inside Dados without end.
  nfsetest::gravar(dir / "Map/Proprio.ini", "[PrintXml_Dados]\nDados=/a[]\n");
  TqbkMappingDatasets semGerar;
  struct Caso {
    std::string nome, esperado;
    // The call is stored and run only in the loop, where its exception can be compared with the
    // expected message.
    std::function<void()> f;
  };
  const std::vector<Caso> casos = {
      {"BuildXml before generation", "Datasets ainda não foram gerados", [&] { semGerar.BuildXml(); }},
      {"LoadFromXml before generation", "Datasets ainda não foram gerados", [&] { semGerar.LoadFromXml(kRegistro); }},
      {"a section the mapping lacks",
       "Dataset de Impressão \"Falta\" não configurado no Mapping:\r" + (dir / "Map/Mapping.ini").string(),
       [&] { m.GenerateDataSets("Falta"); }},
      {"a FILE loop", "Dataset de Impressão \"Dados\" indicado em ciclo por FILE no Mapping:\r" + (dir / "Map/Ciclo.ini").string(),
       [&] {
         // A separate object keeps the faulty mapping away from the shared one, whose file name
         // appears in another case and which is generated later.
         TqbkMappingDatasets c;
         c.SetMappingFileName((dir / "Map/Ciclo.ini").string());
         c.GenerateDataSets("Dados");
       }},
      {"a detail holding itself",
       "Dataset de Impressão \"Dados\" aninhado em si mesmo no Mapping:\r" + (dir / "Map/Proprio.ini").string(),
       [&] {
         TqbkMappingDatasets c;
         c.SetMappingFileName((dir / "Map/Proprio.ini").string());
         c.GenerateDataSets("Dados");
       }},
      {"an XML that does not parse", "XML inválido", [&] { m.FillDataSetFromXml("<Impressao>", ""); }},
      {"an XML of another dataset", "XML não corresponde ao dataset gerado",
       [&] { m.FillDataSetFromXml("<Impressao><Outro/></Impressao>", "Dados"); }},
  };
  for (const auto& k : casos) {
    // The case name decides whether datasets are generated first. The match is case-sensitive: "an
    // XML that does not parse" qualifies, "BuildXml before generation" does not. Renaming a case
    // can therefore change what it tests.
    if (k.nome.find("XML") != std::string::npos && m.GetDataSets().Count() == 0) m.GenerateDataSets("Dados");
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeMappingDatasetsException>(k.f), k.esperado) << k.nome;
  }
  // An unknown dataset name raises a different exception type from the table's cases, so it is
  // checked apart. The loop has already generated Dados in this object.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { m.FillDataSetFromXml("<Impressao/>", "Nenhum"); }),
            "Dataset \"Nenhum\" não encontrado");
}

TEST_F(NFSeMappingDataset, AQueryReplyBecomesOneRecordOfItsRpsAndNfseInOrder) {
  // The pointer directory is static state of the class, so it is set before any pointer file is
  // written or looked up.
  TqbkCustomNFSe::CarregarDiretorioXmlImpressao((dir / "Configurada").string());
  const Chave a{kCnpj, "1"}, b{"1234567000199", "2"};
  nfsetest::gravar(dir / "Log/lote.xml", logDoLote({rps(a, "PRIMEIRO"), rps(b, "SEGUNDO")}));
  TqbkEnviarLoteRPSAbrasf envio;
  std::vector<std::string> chaves;
  // The keys are read back from the sent log, and each gets a text file named after it that leads
  // to that log. The later query depends on both steps.
  envio.ObterChavesRps(fb::readFile(dir / "Log/lote.xml"), chaves);
  envio.GerarArquivosPonteiro((dir / "Log/lote.xml").string(), chaves);
  ASSERT_EQ(chaves.size(), 2u);
  ASSERT_TRUE(fs::exists(dir / "Configurada" / (chaves[1] + ".txt")));
  // A pointer of a key without series: a reader that followed it would fail on its log.
  nfsetest::gravar(dir / "Log/quebrado.xml", "<nao fecha");
  nfsetest::gravar(ArquivoPonteiroDoRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), kCnpj, "3", "", "1"),
                   (dir / "Log/quebrado.xml").string());

  // The notes arrive as 102, 103, 101, unlike the lot's order of a then b. The result must follow
  // the reply, so an implementation walking the log would be noticed.
  const std::string r = m.BuildNFSeXmlFromQuery(resposta({comp(b, "102"), comp(Chave{kCnpj, "3", ""}, "103"), comp(a, "101")}));
  EXPECT_EQ(textos(r, "/Impressao/Registro").size(), 1u) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/*").size(), 6u) << "Rps, Nfse, Rps, Nfse, Rps, Nfse: " << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps/InfRps/Servico/Discriminacao"), (Textos{"SEGUNDO", "PRIMEIRO"})) << r;
  EXPECT_EQ(textos(r, "/Impressao/Registro/Rps[2]/*").size(), 0u) << "no RPS without the whole key";
  EXPECT_EQ(textos(r, "/Impressao/Registro/Nfse/InfNfse/Numero"), (Textos{"102", "103", "101"})) << r;
  // The pairs start with the Rps: the first child of the record has the same text as its first Rps
  // element.
  EXPECT_EQ(textos(r, "/Impressao/Registro/*[1]")[0], textos(r, "/Impressao/Registro/Rps[1]")[0]);

  struct Caso {
    std::string nome;
    Chave chave;
    std::string esperado;
  };
  // The key in the message joins document, number, series and type with underscores, as in
  // "_9_A_1" after the document. Numbers with a quote or a path are reported unchanged and end in
  // the same not-found error.
  const std::vector<Caso> casos = {
      {"no pointer file", Chave{kCnpj, "9"},
       "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"" + kCnpj + "_9_A_1\""},
      {"a quote in the number", Chave{kCnpj, "1\"or\"1"},
       "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"" + kCnpj + "_1\"or\"1_A_1\""},
      {"a path in the number", Chave{kCnpj, "../lote"},
       "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"" + kCnpj + "_../lote_A_1\""},
  };
  for (const auto& k : casos)
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeMappingDatasetsException>([&] { m.BuildNFSeXmlFromQuery(resposta({comp(k.chave, "1")})); }),
              k.esperado)
        << k.nome;
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeMappingDatasetsException>([&] { m.BuildNFSeXmlFromQuery(resposta({})); }),
            "Não foi possível encontrar NFSe na consulta");
  // A pointer whose log lacks the RPS of its key.
  nfsetest::gravar(ArquivoPonteiroDoRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), kCnpj, "4", "A", "1"),
                   (dir / "Log/lote.xml").string());
  // The pointer is found this time, but the log it leads to holds only the numbers 1 and 2. The
  // error therefore comes from the next step, the search inside the log.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeMappingDatasetsException>(
                [&] { m.FindPointerFile(kCnpj, "4", "A", "1"); }),
            "Não foi possível encontrar o RPS no arquivo de log");
}
