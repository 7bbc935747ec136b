// The CT-e document dataset: CT-e filled the robot's way and from TX2 give the same enviCTe,
// which validates (signed) against the 3.00 layout with its modal; the batch and modal rules;
// the edge cases and messages of the component; the field table and its installer.
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDataSet.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/XmlSigner.h"
#include "tests/common/TempDir.h"
#include "tests/cte/CTeRoteiro.h"
#include "tests/cte/CTeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace fb::cte;
using namespace ctetest;
namespace fs = std::filesystem;

namespace {

template <typename E>
bool raises(const std::function<void()>& f) {
  try {
    f();
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

}  // namespace

// ---- a road CT-e

TEST(CTeDataSet, RoadCTeFilledByTheRobotAndFromTx2GivesOneValidEnviCTe) {
  const Roteiro r = rodoviario();
  auto robo = casa().abrir();
  aplicar(*robo, r);
  std::string xml;
  robo->GerarXML(xml);

  auto tx2 = casa().abrir();
  tx2->LoadFromTx2Text(comoTx2(r));
  std::string xmlTx2;
  tx2->GerarXML(xmlTx2);
  // The TX2 run writes idLote "0" where the robot's run has "000000".
  EXPECT_EQ(fb::replaceAll(xmlTx2, "<idLote>0</idLote>", "<idLote>000000</idLote>"), xml);

  // The key from the identification; versao after Id; the empty sender IE as an empty element.
  const std::string chave = TqbkCTEUtils::CalcularChave("35", "2024-01-15", "12345678000195", "57", "1", "1", "1", "00000001");
  EXPECT_NE(xml.find("<infCte Id=\"CTe" + chave + "\" versao=\"3.00\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<cDV>" + chave.substr(43) + "</cDV>"), std::string::npos);
  EXPECT_NE(elemento(xml, "rem").find("<IE/>"), std::string::npos);
  EXPECT_NE(xml.find("<infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC><occ>"), std::string::npos);
  EXPECT_NE(xml.find("<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>000000</idLote>"),
            std::string::npos);

  EXPECT_EQ(schemaErrors(assinar(xml), "enviCTe_v3.00.xsd"), std::vector<std::string>{});
  std::string rodo = elemento(xml, "rodo");
  rodo.insert(5, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  EXPECT_EQ(schemaErrors(rodo, "cteModalRodoviario_v3.00.xsd"), std::vector<std::string>{});
}

// ---- the modals and the batch

TEST(CTeDataSet, EachModalValidatesAgainstItsSchemaAndTwoCTeKeepTheirOwnModal) {
  const struct {
    const char* nome;
    Roteiro roteiro;
    const char* modal;
    const char* xsd;
  } casos[] = {
      {"aereo", aereo(), "aereo", "cteModalAereo_v3.00.xsd"},
      {"aquaviario", aquaviario(), "aquav", "cteModalAquaviario_v3.00.xsd"},
      {"ferroviario", ferroviario(), "ferrov", "cteModalFerroviario_v3.00.xsd"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto d = casa().abrir();
    aplicar(*d, c.roteiro);
    const std::string xml = gerar(*d);
    EXPECT_EQ(schemaErrors(assinar(xml), "enviCTe_v3.00.xsd"), std::vector<std::string>{});
    const std::string modal = elemento(xml, c.modal);
    ASSERT_FALSE(modal.empty()) << xml;
    EXPECT_EQ(schemaErrors(comXmlns(modal, c.modal), c.xsd), std::vector<std::string>{});
  }
  // The railway sender and the previous document's issuer: no IE element at all.
  auto d = casa().abrir();
  aplicar(*d, ferroviario());
  const std::string xml = gerar(*d);
  EXPECT_EQ(elemento(xml, "ferroEnv").find("<IE"), std::string::npos);
  EXPECT_EQ(elemento(xml, "emiDocAnt").find("<IE"), std::string::npos);

  // Two CT-e in one batch: each carries its own modal.
  auto lote = casa().abrir();
  aplicar(*lote, rodoviario(1));
  aplicar(*lote, aereo());
  EXPECT_EQ(lote->RecordCount(), 2);
  const std::string dois = gerar(*lote);
  auto segunda = dois.find("</CTe><CTe>");
  ASSERT_NE(segunda, std::string::npos) << dois;
  EXPECT_NE(dois.substr(0, segunda).find("<infModal versaoModal=\"3.00\"><rodo>"), std::string::npos);
  EXPECT_EQ(dois.substr(0, segunda).find("<aereo>"), std::string::npos);
  EXPECT_NE(dois.substr(segunda).find("<infModal versaoModal=\"3.00\"><aereo>"), std::string::npos);
  EXPECT_EQ(dois.substr(segunda).find("<rodo>"), std::string::npos);
  EXPECT_EQ(schemaErrors(assinar(dois), "enviCTe_v3.00.xsd"), std::vector<std::string>{});
}

TEST(CTeDataSet, VersionsAndTheModalCount) {
  // "3.00a" writes versao "3.00" on the batch.
  auto a = casa().abrir("3.00a");
  aplicar(*a, rodoviario(1));
  EXPECT_NE(gerar(*a).find("<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"), std::string::npos);

  // A road and a waterway modal filled in one CT-e.
  auto dois = casa().abrir();
  Roteiro r = rodoviario(1);
  r.insert(r.end() - 1, {Passo::Campo, "vPrest_368", "1.00"});
  aplicar(*dois, r);
  EXPECT_EQ(messageOf([&] { gerar(*dois); }), "Favor preencher com dados somente um modal");

  // An air modal whose values were all emptied counts as empty.
  auto vazio = casa().abrir();
  Roteiro v = rodoviario(1);
  v.insert(v.end() - 1, {Passo::Campo, "nMinu_357", ""});
  aplicar(*vazio, v);
  EXPECT_NE(gerar(*vazio).find("<rodo>"), std::string::npos);

  // Below 3.00 the road modal's veic group is asked for, which the 3.00 layout no longer has.
  auto comp = casa().abrir("1.04");
  aplicar(*comp, rodoviario(1));
  EXPECT_EQ(messageOf([&] { gerar(*comp); }), "Não foi possível encontrar o dataset CTe - veic");

  // 1.03 has no modal sets: GerarXML skips the modal groups and gives the main set's XML, with
  // the key of that version (no tpEmis in it).
  auto v103 = casa().abrir("1.03");
  EXPECT_EQ(v103->ListaDataSets().size(), 1u);
  Roteiro sem;
  cabecalho(sem, "1", "01");
  infNFe(sem, 1);
  sem.push_back({Passo::Salvar, "", ""});
  aplicar(*v103, sem);
  std::string x103 = gerar(*v103);
  EXPECT_NE(x103.find("<infModal versaoModal=\"3.00\"/>"), std::string::npos) << x103;
  const std::string chave103 = TqbkCTEUtils::CalcularChaveV1("35", "2024-01-15", "12345678000195", "57", "1", "1", "00000001");
  EXPECT_NE(x103.find("Id=\"CTe" + chave103 + "\""), std::string::npos);

  // 2.00 builds the multimodal set, 1.04 does not.
  EXPECT_EQ(casa().abrir("2.00")->ListaDataSets().size(), 7u);
  EXPECT_EQ(casa().abrir("1.04")->ListaDataSets().size(), 6u);
}

// ---- the edge cases of filling, commands and TX2

TEST(CTeDataSet, EdgeCasesOfFillingCommandsAndTx2) {
  const std::string rodo = comoTx2(rodoviario(1));
  const std::string esperado = [&] {
    auto d = casa().abrir();
    d->LoadFromTx2Text(rodo);
    return gerar(*d);
  }();
  const struct {
    const char* caso;
    std::string tx2;
  } variantes[] = {
      {"blank first line", "\r\n" + rodo.substr(rodo.find("\r\n") + 2)},
      {"free text first", "Gerado=hoje\r\nPor=ERP\r\n" + rodo},
      {"keyword in lower case, blanks around =", fb::replaceAll(rodo, "IncluirParte=", "incluirparte = ")},
      {"command words of the mapping", fb::replaceAll(fb::replaceAll(rodo, "IncluirParte=occ", "INCLUIROCC"), "SalvarParte=occ", "salvarocc")},
  };
  for (const auto& v : variantes) {
    auto d = casa().abrir();
    d->LoadFromTx2Text(v.tx2);
    EXPECT_EQ(gerar(*d), esperado) << v.caso;
  }
  // LoadFromTx2: a text holding INCLUIRCTE, else a file.
  TempDir dir;
  fb::writeFileAtomic(dir / "cte.tx2", rodo);
  auto f = casa().abrir();
  f->LoadFromTx2((dir / "cte.tx2").string());
  EXPECT_EQ(gerar(*f), esperado);
  auto t = casa().abrir();
  t->LoadFromTx2(rodo);
  EXPECT_EQ(gerar(*t), esperado);

  // A key of 47 characters stays; a shorter one is computed again with its check digit.
  for (const std::string& id : {std::string("CTe35240112345678000195570010000000011000000099"), std::string("CTe123")}) {
    auto d = casa().abrir();
    Roteiro r = rodoviario(1);
    r.insert(r.end() - 1, {Passo::Campo, "Id_3", id});
    aplicar(*d, r);
    const std::string xml = gerar(*d);
    if (id.size() == 47) {
      EXPECT_NE(xml.find("Id=\"" + id + "\""), std::string::npos);
    }
    else EXPECT_NE(xml.find("Id=\"CTe35240112345678000195570010000000011000000016\""), std::string::npos);
  }

  // Incluir twice; Campo after Salvar starts a new CT-e in mode 1 only.
  auto d = casa().abrir();
  d->Incluir();
  EXPECT_EQ(messageOf([&] { d->Incluir(); }), "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
  d->Campo("IE_114")->SetAsString("1");
  d->Salvar();
  EXPECT_EQ(d->Campo("IE_114")->Text(), "1");  // mode 0: the current row, unchanged
  EXPECT_EQ(d->RecordCount(), 1);
  d->Incluir();
  d->Salvar();
  EXPECT_EQ(d->RecordCount(), 2);
  d->Incluir();
  d->Campo("IE_114")->SetAsString("2");
  d->Salvar();
  EXPECT_EQ(d->Campo("IE_114")->Text(), "2");
  EXPECT_EQ(d->RecordCount(), 3);
  d->Incluir();
  d->Salvar();
  EXPECT_EQ(d->ModoAberto(), 0);
  d->Incluir();
  d->Salvar();
  // In mode 1 a field of a saved row opens a new one.
  d->Incluir();
  d->Campo("xNome_97")->SetAsString("A");
  d->SalvarParte("CTe");
  d->Campo("xNome_97")->SetAsString("B");
  d->Salvar();
  EXPECT_EQ(d->RecordCount(), 7);
  d->Editar();  // (the CT-e rows go back to the first)
  EXPECT_EQ(d->ModoAberto(), 2);
  d->Last();
  d->Campo("xNome_97")->SetAsString("C");
  d->Salvar();
  EXPECT_EQ(d->RecordCount(), 7);
  d->Last();
  EXPECT_EQ(d->Campo("xNome_97")->Text(), "C");
  d->FecharDataSets();
  EXPECT_EQ(d->RecordCount(), 0);

  // A group name found at several places: the one whose master is being filled, last first.
  auto g = casa().abrir();
  g->Incluir();
  g->IncluirParte("infNFe");
  EXPECT_EQ(g->ObterDataSet("infUnidCarga")->DataSet()->XPath(), "enviCTe/CTe/infCte/infCTeNorm/infDoc/infNFe/infUnidCarga");
  g->IncluirParte("infUnidTransp");
  EXPECT_EQ(g->ObterDataSet("infUnidCarga")->DataSet()->XPath(),
            "enviCTe/CTe/infCte/infCTeNorm/infDoc/infNFe/infUnidTransp/infUnidCarga");
  EXPECT_EQ(g->ObterDataSet("rodo.occ")->DataSet()->XPath(), "rodo/occ");
}

TEST(CTeDataSet, MessagesOfTheComponent) {
  TqbkCTeDataSet vazio;
  EXPECT_EQ(vazio.GetVersao(), "3.00");
  EXPECT_EQ(vazio.GetConfigSection(), "XMLENVIO");
  const std::string semLista = "Lista de datasets não criada. Utilize o método CreateDataSets.";
  auto d = casa().abrir();
  TempDir dir;
  d->SetDiretorioLogErro((dir / "logs" / "cte").string());
  EXPECT_TRUE(fs::is_directory(dir / "logs" / "cte"));
  d->Comandos().Append();
  d->Comandos().FieldByName("Comando")->SetAsString("ESTRANHO");
  d->Comandos().FieldByName("DatasetName")->SetAsString("CTe");
  d->Comandos().FieldByName("Operacao")->SetAsInteger(30);
  d->Comandos().Post();
  const std::string campo =
      "Erro: Campo \"nada_1\" não encontrado no Dataset. Verifique se a versão do manual configurada está correta. "
      "(Versão configurada: 3.00)";
  const struct {
    const char* caso;
    std::function<void()> f;
    std::string mensagem;
  } casos[] = {
      {"no sets", [&] { vazio.Incluir(); }, semLista},
      {"no sets, Campo", [&] { vazio.Campo("IE_114"); }, semLista},
      {"no sets, GerarXML", [&] { std::string x; vazio.GerarXML(x); }, semLista},
      {"unknown field", [&] { d->Campo("nada_1"); }, campo},
      {"TX2 field", [&] { d->LoadFromTx2Text("INCLUIRCTE\r\nnada_1=1\r\n"); }, campo},
      {"edit while open", [&] { d->Editar(); }, "Edição não permitida. O Dataset está aberto, salve-o antes de continuar."},
      {"unknown command", [&] { d->LoadFromTx2Text("SALVARCTE\r\nIncluirParte=nada\r\n"); }, "Comando inválido: \"IncluirParte=nada\"\rLinha 2"},
      {"unknown operation", [&] { d->LoadFromTx2Text("ESTRANHO\r\n"); }, "Erro na carga do arquivo TX2: operação desconhecida (30)"},
      {"no commands", [&] { d->LoadFromTx2Text("a=1\r\nb=2"); },
       "O Tx2 não possui nenhuma linha de comando do arquivo de mapeamento; nenhum registro foi carregado."},
      {"set name", [&] { d->ObterDataSetModal("rodoviario"); },
       "Erro na carga do arquivo TX2: \"rodoviario\" não é um conjunto de datasets válido."},
      {"part", [&] { d->IncluirParte("nada"); }, "Parte \"nada\" não foi encontrada"},
      {"TX2 file", [&] { d->LoadFromTx2((dir / "nada.tx2").string()); },
       "Arquivo \"" + (dir / "nada.tx2").string() + "\" não foi encontrado."},
  };
  d->Incluir();
  for (const auto& c : casos) EXPECT_EQ(messageOf(c.f), c.mensagem) << c.caso;
  EXPECT_TRUE(raises<EqbkCTeDataSetNaoEncontradoException>([&] { d->LoadFromTx2Text("INCLUIRCTE\r\nnada_1=1\r\n"); }));
  EXPECT_TRUE(raises<EqbkCTeDataSetError>([&] { d->Campo("nada_1"); }));
  EXPECT_TRUE(raises<EqbkCTeFileNotFoundException>([&] { d->LoadFromTx2((dir / "nada.tx2").string()); }));
  // Lines logged in the component's folder.
  EXPECT_TRUE(fs::exists(fs::path(d->GetDiretorioLogErro()) / "cte_exception.log") ||
              fs::exists(d->GetDiretorioLogErro() + "cte_exception.log"));

  d->LimparDataSets();
  EXPECT_EQ(messageOf([&] { d->EditarParte("CTe"); }),
            "Edição não permitida. Abra o dataset principal para edição antes de continuar.");

  // Without modal sets (1.03) the fixed modal datasets are missing.
  auto v103 = casa().abrir("1.03");
  EXPECT_EQ(messageOf([&] { v103->ObterDataSetOcc(); }), "Não foi possível encontrar o dataset CTe - Occ");
  EXPECT_EQ(messageOf([&] { v103->ObterDataSetVeic(); }), "Não foi possível encontrar o dataset CTe - veic");
  EXPECT_EQ(messageOf([&] { v103->ObterDataSetFerroEnv(); }), "Não foi possível encontrar o dataset CTe - ferroEnv");
  // 3.00 has no veic any more.
  EXPECT_EQ(messageOf([&] { d->ObterDataSetVeic(); }), "Não foi possível encontrar o dataset CTe - veic");

  TqbkCTeDataSet versao;
  versao.SetVersao("9.99");
  versao.SetMappingFileName(casa().mapping.string());
  EXPECT_EQ(messageOf([&] { versao.CreateDataSets(); }),
            "Versão do Manual informada: 9.99 não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a");
}

TEST(CTeDataSet, CommandLinesOfTheMapping) {
  TempDir dir;
  const std::string original = fb::readFile(casa().mapping);
  auto comLinhas = [&](const std::string& linhas) {
    fs::create_directories(dir / "m");
    fb::writeFileAtomic(dir / "m" / "MappingCte.txt", fb::replaceAll(original, "[comandos]\r\n", "[comandos]\r\n" + linhas));
    fs::remove(dir / "m" / "PL_CTe_300a");
    fs::create_directory_symlink(kCte300, dir / "m" / "PL_CTe_300a");
    auto d = std::make_unique<TqbkCTeDataSet>();
    d->SetMappingFileName((dir / "m" / "MappingCte.txt").string());
    return d;
  };
  auto d = comLinhas("nada.Insert=INCLUIRNADA\r\nenviCTe/CTe/ObsCont.Insert=NOVAOBS\r\nObsCont.Post=GRAVAOBS\r\n");
  d->CreateDataSets();
  d->LoadFromTx2Text("INCLUIRCTE\r\nNOVAOBS\r\nxCampo_89=A\r\nxTexto_90=B\r\nGRAVAOBS\r\nSALVARCTE\r\n");
  EXPECT_EQ(d->ObterDataSet("ObsCont")->RecordCount(), 1);
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2Text("INCLUIRNADA\r\n"); }), "Comando inválido: \"INCLUIRNADA\"\rLinha 1");

  auto ruim = comLinhas("ObsCont.postar=GRAVAR\r\n");
  EXPECT_EQ(messageOf([&] { ruim->CreateDataSets(); }),
            "Erro na inicialização dos datasets. Configuração inválida de comando no mapeamento: \"obscont.postar=gravar\" "
            "(operação \"postar\" inválida)");
}

// ---- the field table and its installer

TEST(CTeDataSet, EveryNameOfTheTableIsAFieldAndNoNumberRepeats) {
  auto d = casa().abrir();
  std::set<std::string> numeros, nomes;
  for (const auto& c : CamposCTe()) {
    SCOPED_TRACE(c.nome);
    EXPECT_TRUE(d->CampoExiste(c.nome));
    fb::engine::TField* f = nullptr;
    for (const auto& ds : d->ObterDataSetModal(c.secao)->GetDataSets())
      if ((f = ds->FindField(c.nome))) break;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataSet()->Name(), c.dataset);
    EXPECT_EQ(fb::engine::XsdField(f)->GetXPath().front(), c.xpath);
    EXPECT_TRUE(nomes.insert(fb::lower(c.nome)).second);
    auto sublinhado = c.nome.rfind('_');
    if (sublinhado == std::string::npos) continue;
    EXPECT_TRUE(numeros.insert(c.nome.substr(sublinhado + 1)).second) << "number used twice";
  }
  // The columns the 3.00 layout dropped have no field.
  ASSERT_FALSE(CamposSemElementoCTe().empty());
  for (const auto& n : CamposSemElementoCTe()) EXPECT_FALSE(d->CampoExiste(n)) << n;
  // The long texts are widened.
  EXPECT_EQ(d->Campo("xObs_87")->Size(), 2000);
  EXPECT_EQ(d->Campo("qrCodCTe_1500")->Size(), 2000);
}

TEST(CTeDataSet, InstallerAndMappingFileLookup) {
  TempDir home;
  auto arquivos = InstalarArquivosCTe(home.path(), kPacotes);
  ASSERT_EQ(arquivos.size(), 2u);
  for (const char* v : {"3.00", "3.00a"}) {
    fs::path pasta = home.path() / "CTE" / "Esquemas" / v;
    EXPECT_EQ(fb::readFile(pasta / "MappingCte.txt"), MapeamentoCTe());
    EXPECT_TRUE(fs::is_symlink(pasta / "PL_CTe_300a"));
    EXPECT_TRUE(fs::is_regular_file(pasta / "PL_CTe_300a" / "enviCTe_v3.00.xsd"));
  }
  const auto antes = fs::last_write_time(arquivos[0]);
  const auto link = fs::read_symlink(arquivos[0].parent_path() / "PL_CTe_300a");
  InstalarArquivosCTe(home.path(), kPacotes);
  EXPECT_EQ(fs::last_write_time(arquivos[0]), antes);
  EXPECT_EQ(fs::read_symlink(arquivos[0].parent_path() / "PL_CTe_300a"), link);

  // Found whatever the case of its name; a name that does not exist is kept as given.
  TqbkCTeDataSet d;
  const std::string outraCaixa = (arquivos[0].parent_path() / "MappingCTe.txt").string();
  d.SetMappingFileName(outraCaixa);
  EXPECT_EQ(d.GetMappingFileName(), outraCaixa);
  d.CreateDataSets();
  EXPECT_TRUE(d.CampoExiste("ie_114"));
  d.SetMappingFileName("/nao/existe/MappingCte.txt");
  EXPECT_EQ(d.GetMappingFileName(), "/nao/existe/MappingCte.txt");
}
