// The DAMDFE print data: authorised manifests (and lots of them) become the print datasets and the
// print-data JSON the outside server hands to the print engine; the phrases and flags of the
// parameters, each mode's data linked to its manifest, the failures of each step with the datasets
// freed after them, the debug files, and the component's print parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "common/IniFile.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXsdUtils.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "tests/mdfe/MDFeDamdfeTeste.h"
#include "tests/report/DadosImpressaoJson.h"

using namespace fb::mdfe;
using namespace printtest;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

// The print data as the golden files keep it: the values the stand-in gives anew on every run
// (time of receipt, protocol and its Id, digest, the address of the QR code's host and the
// signature a contingency QR code carries) replaced.
std::string estavel(const std::string& json) {
  // The callback rewrites the value in place and answers whether it took charge of the field.
  // Fields are matched by name alone, wherever they stand in the print data, so a new value that
  // varies from run to run needs its name added here or its golden file will differ on each run.
  return textoGolden(json, [](const std::string& nome, std::string& valor) {
    static const std::set<std::string> variaveis = {"dhRecbto_461", "Id_457", "digVal_462", "verAplic_459"};
    if (variaveis.count(nome)) {
      valor = "*";
      return true;
    }
    // Only a value made of digits is masked, because this field can also hold the contingency
    // phrase, which the golden file must keep. The test for an empty value is needed as all_of is
    // true for an empty text; without it a manifest with no protocol would also read "*".
    if (nome == "nProt_9" && std::all_of(valor.begin(), valor.end(), ::isdigit) && !valor.empty()) {
      valor = "*";
      return true;
    }
    if (nome == "qrCodMDFe" || nome == "ImprimirTarjaCanceladaEncerrada") {
      valor = std::regex_replace(valor, std::regex(R"(https://127\.0\.0\.1:\d+)"), "https://simulador");
      // A contingency QR code carries a signature by the test certificate, made anew on each machine.
      valor = std::regex_replace(valor, std::regex(R"(&sign=[^&]*)"), "&sign=*");
      return true;
    }
    return false;
  });
}

// The names of every dataset of the print data, nested ones included.
std::set<std::string> nomesDataSets(const Json& v) {
  // An object counts as a dataset when it has "Items", whether or not those hold anything. The
  // search then goes down through every array and object, and the set merges datasets of the same
  // name found under different records.
  std::set<std::string> out;
  if (v.is_object() && v.contains("Items")) out.insert(v.value("Name", ""));
  if (v.is_array() || v.is_object())
    for (const auto& x : v) {
      auto n = nomesDataSets(x);
      out.insert(n.begin(), n.end());
    }
  return out;
}

// No record, or only the empty one the serializer writes for an empty dataset.
bool semDados(const std::vector<Json>& registros) {
  // Stops at the first field that has a non-empty text as its value. Fields without a "Value",
  // nested datasets among them, and values that are not text do not count as data, and an empty
  // list gives true.
  for (const auto& r : registros)
    for (const auto& f : r)
      if (f.contains("Value") && f["Value"].is_string() && !f["Value"].get<std::string>().empty()) return false;
  return true;
}

// The masked text is what gets compared, so the files in the data folder must hold the masked
// forms such as "*" and never a raw protocol.
void golden(const std::string& nome, const std::string& json) {
  conferirGolden("tests/mdfe/data/damdfe", nome, estavel(json));
}

// Fixture with two ways into the print front: Exportar goes through the component's public method,
// with its own checks and exceptions, while Direto fills the print settings by hand, so that a
// test can add or override parameters and see the exceptions as the print front throws them. Both
// return the print data from the recorded call instead of a finished PDF.
class Damdfe : public mdfeteste::ComDamdfe {
 protected:
  // Exports through the component and returns the print data handed to the print engine.
  std::string Exportar(const std::string& xml) {
    auto g = Gravar();
    mdfe.ExportarMDFe(xml, "", 1, p("saida.pdf"));
    // One export must reach the print engine exactly once, even for a lot of several manifests.
    EXPECT_EQ(g->chamadas.size(), 1u);
    // With nothing recorded an empty text is returned, since back() on an empty list is undefined;
    // the check above has already marked the test as failed.
    return g->chamadas.empty() ? std::string() : g->chamadas.back().second.DadosImpressao;
  }
  // Runs the print front itself with the component's parameters and these lines besides.
  std::string Direto(const std::string& xml, const std::vector<std::pair<std::string, std::string>>& linhas = {}) {
    auto g = Gravar();
    // The order matters: the component prepares its own parameters first, the lines of the test
    // are then set over them, and only after that is the finished text copied into the settings. A
    // line set after the copy would not reach the print.
    mdfe.PrepararParametrosImpressao();
    for (const auto& [k, v] : linhas) mdfe.DefinirParametroImpressao(k, v);
    auto& ps = mdfe.ObterKarstX().PrintSettings();
    ps.Parametros = mdfe.ParametrosImpressao();
    ps.Xml = xml;
    mdfe.ObterDamdfe().Exportar();
    return g->chamadas.empty() ? std::string() : g->chamadas.back().second.DadosImpressao;
  }
  // Checks that an operation has let go of its datasets and of the objects made for the modes. It
  // is called after successes and failures alike, as both must end in the same state.
  void Livre() {
    auto& d = mdfe.ObterDamdfe();
    EXPECT_TRUE(d.DataSetsImpressao().empty());
    EXPECT_EQ(d.ModaisCriados(), 0);
  }
};

}  // namespace

// ---- the four modes -----------------------------------------------------------------------------

TEST_F(Damdfe, EachModeReachesItsManifestRecordWithTheProtocolAndTheQrCode) {
  auto rodo = Manifesto(201);
  rodo.modalXml = mdfeteste::RodoCompleto();
  rodo.nfes = 3;
  // The key is worked out from the manifest's fields, so it belongs to number 201 and no longer
  // fits once the number changes further down.
  const std::string chave = mr::accessKey(rodo);
  {
    const Json j = Json::parse(Exportar(Autorizado(rodo)));
    const auto procs = registros(j, "mdfeProc");
    ASSERT_EQ(procs.size(), 1u);
    const Json& r = procs[0];
    EXPECT_EQ(campo(r, "chMDFe_460"), chave);
    EXPECT_FALSE(campo(r, "nProt_9").empty());
    EXPECT_EQ(campo(r, "FraseHomologacao"), "SEM VALOR FISCAL");
    // The contingency phrase travels in its own field for a normal manifest too; it takes the
    // protocol's place only in the case without a protocol tested further down.
    EXPECT_EQ(campo(r, "FraseContingencia"), kFraseContingencia);
    EXPECT_EQ(campo(r, "ImprimirComposicaoCarga"), "0");
    // No stamp was asked for, and the field is then empty rather than "0", because it carries the
    // text of the stamp and not a flag.
    EXPECT_EQ(campo(r, "ImprimirTarjaCanceladaEncerrada"), "");
    EXPECT_NE(campo(r, "qrCodMDFe").find("chMDFe=" + chave), std::string::npos) << campo(r, "qrCodMDFe");
    EXPECT_EQ(campo(r, "xNome_319"), "TRANSPORTADORA DE TESTE LTDA");
    // The road data under its manifest: two drivers, two trailers, two toll vouchers.
    const auto rodos = detalhes(r, "rodo");
    ASSERT_EQ(rodos.size(), 1u);
    EXPECT_EQ(campo(rodos[0], "placa_386"), "ABC1D23");
    // The comparison is of whole lists, so it checks the order of the rows as well as their
    // values.
    EXPECT_EQ(coluna(rodos[0], "condutor", "xNome_398"), (std::vector<std::string>{"MOTORISTA UM", "MOTORISTA DOIS"}));
    EXPECT_EQ(coluna(rodos[0], "veicReboque", "placa_404"), (std::vector<std::string>{"REB1A11", "REB2B22"}));
    EXPECT_EQ(coluna(rodos[0], "disp", "nCompra_384"), (std::vector<std::string>{"000000000001", "000000000002"}));
    const auto descargas = detalhes(r, "infMunDescarga");
    ASSERT_EQ(descargas.size(), 1u);
    // Three keys, one for each of the nfes set above, all under a single unloading town.
    EXPECT_EQ(coluna(descargas[0], "infNFe", "chNFe_342").size(), 3u);
    // The golden file comes from a second manifest, a copy with number 202, authorised on its own.
    // The assignment inside the call also changes rodo itself, so checks against chave have to
    // stay above this line.
    golden("rodoviario.json", Exportar(Autorizado(rodo = [&] {
                                         auto m = rodo;
                                         m.nMDF = 202;
                                         return m;
                                       }())));
  }
  Livre();

  const struct {
    mr::Modal modal;
    const char* raiz;
    const char* campo;
    const char* valor;
    const char* arquivo;
  } casos[] = {{mr::Modal::Aereo, "aereo", "nVoo_420", "AB1234", "aereo.json"},
               {mr::Modal::Aquaviario, "aquav", "xEmbar_427", "NAVIO DE TESTE", "aquaviario.json"},
               {mr::Modal::Ferroviario, "ferrov", "xPref_443", "T123", "ferroviario.json"}};
  // Raised before each use, so the three manifests get the numbers 211, 212 and 213 and their keys
  // differ.
  long long n = 210;
  for (const auto& c : casos) {
    const std::string json = Exportar(Autorizado(Modal(++n, c.modal)));
    // at(0) throws when there is no record, which fails the test with a message where [0] would be
    // undefined.
    const auto r = registros(Json::parse(json), "mdfeProc").at(0);
    EXPECT_EQ(coluna(r, c.raiz, c.campo), std::vector<std::string>{c.valor}) << c.raiz;
    // The other modes' datasets are there, empty.
    EXPECT_TRUE(semDados(detalhes(r, "rodo"))) << c.raiz;
    golden(c.arquivo, json);
  }
  Livre();
}

TEST_F(Damdfe, ALotOfThreeGivesThreeRecordsEachWithItsOwnModeByItsHandle) {
  // The lot is three complete documents put end to end, with no element around them. The mode
  // differs in each, so a mode row attached to the wrong manifest would show in the checks below.
  const std::string lote = Autorizado(Modal(301, mr::Modal::Rodoviario)) + Autorizado(Modal(302, mr::Modal::Aereo)) +
                           Autorizado(Modal(303, mr::Modal::Ferroviario));
  const std::string json = Exportar(lote);
  const auto procs = registros(Json::parse(json), "mdfeProc");
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(campo(procs[0], "nMDF_10"), "301");
  EXPECT_EQ(coluna(procs[0], "rodo", "placa_386"), std::vector<std::string>{"ABC1D23"});
  // The empty dataset is checked beside the filled one: without the link by handle, the flight of
  // the second manifest could also appear under the first.
  EXPECT_TRUE(semDados(detalhes(procs[0], "aereo")));
  EXPECT_EQ(coluna(procs[1], "aereo", "nVoo_420"), std::vector<std::string>{"AB1234"});
  EXPECT_TRUE(semDados(detalhes(procs[1], "rodo")));
  EXPECT_EQ(coluna(procs[2], "ferrov", "xPref_443"), std::vector<std::string>{"T123"});
  // Each manifest keeps its own QR code.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(campo(procs[i], "qrCodMDFe").find("chMDFe=" + campo(procs[i], "chMDFe_460")), std::string::npos) << i;
  // Handles tie the mode rows to their records.
  EXPECT_EQ(coluna(procs[2], "ferrov", "HANDLE_mdfeProc"), std::vector<std::string>{campo(procs[2], "XSDDS_ID")});
  golden("lote-tres.json", json);
  Livre();
}

// ---- phrases, flags and the XML's forms ---------------------------------------------------------

TEST_F(Damdfe, PhrasesFlagsAndTheFormsOfTheXml) {
  const std::string proc = Autorizado(Manifesto(401));
  auto contingencia = Manifesto(402, "2");
  // The bar marks a line break in this text: the case below expects "PRIMEIRA LINHA", a carriage
  // return and line feed, then "SEGUNDA LINHA" in infCpl_80.
  contingencia.infCpl = "PRIMEIRA LINHA|SEGUNDA LINHA";
  const std::string procContingencia = Autorizado(contingencia);
  // Kept in a variable of its own because the table below stores just the pointer from c_str(),
  // which is valid only while this string lives and is not changed.
  const std::string protContingencia = ExtrairValorTag("nProt", procContingencia);
  ASSERT_FALSE(protContingencia.empty());
  // The MDFe element alone, cut out of its mdfeProc, so the protocol is left behind.
  const std::string bare = Entre(proc, "<MDFe", "</MDFe>");
  std::string semModal = proc;
  // Cuts from the opening of infModal through its closing tag; 11 is the length of "</infModal>".
  // The modal element is outside that range and stays, so the mode can still be told without its
  // data.
  semModal.erase(semModal.find("<infModal"), semModal.find("</infModal>") + 11 - semModal.find("<infModal"));

  using L = std::vector<std::pair<std::string, std::string>>;
  // Each case gives the XML, the parameters set over the component's own and the fields to check;
  // a null arquivo means no golden file. The cases also fix which setting wins: PreverMDFe
  // replaces even a FraseHomologacao given with it, and the stamp flag "1" lets
  // FraseCanceladaEncerrada through where "0" leaves the field empty.
  const struct {
    const char* nome;
    std::string xml;
    L linhas;
    std::vector<std::pair<const char*, const char*>> esperado;  // field, value ("*": not empty)
    const char* arquivo;
  } casos[] = {
      {"MDFe sem protocolo", bare, {}, {{"nProt_9", ""}, {"chMDFe_460", ""}, {"qrCodMDFe", "*"}}, "mdfe-sem-protocolo.json"},
      // Issued in contingency: the phrase stands in the protocol's place until it is authorised.
      {"contingência", procContingencia, {},
       {{"nProt_9", protContingencia.c_str()}, {"FraseContingencia", kFraseContingencia},
        {"infCpl_80", "PRIMEIRA LINHA\r\nSEGUNDA LINHA"}},
       "contingencia.json"},
      {"contingência sem protocolo", Entre(procContingencia, "<MDFe", "</MDFe>"), {}, {{"nProt_9", kFraseContingencia}},
       nullptr},
      {"PreverMDFe", proc, {{"PreverMDFe", "TRUE"}, {"FraseHomologacao", "OUTRA"}},
       {{"FraseHomologacao", "PREVISÃO DE DAMDFE"}}, nullptr},
      {"tarja 1", proc, {{"ImprimirTarjaCanceladaEncerrada", "1"}, {"FraseCanceladaEncerrada", "CANCELADA"}},
       {{"ImprimirTarjaCanceladaEncerrada", "CANCELADA"}}, nullptr},
      {"tarja 0", proc, {{"ImprimirTarjaCanceladaEncerrada", "0"}, {"FraseCanceladaEncerrada", "CANCELADA"}},
       {{"ImprimirTarjaCanceladaEncerrada", ""}}, nullptr},
      {"versão 3.00", proc, {{"VersaoManual", "3.00"}}, {{"qrCodMDFe", ""}, {"nProt_9", "*"}}, "versao-300.json"},
      {"composição da carga", proc, {{"ImprimirComposicaoCarga", "1"}}, {{"ImprimirComposicaoCarga", "1"}}, nullptr},
      {"sem infModal", semModal, {}, {{"modal_306", "1"}}, "sem-infmodal.json"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string json = Direto(c.xml, c.linhas);
    const auto procs = registros(Json::parse(json), "mdfeProc");
    ASSERT_EQ(procs.size(), 1u);
    for (const auto& [f, v] : c.esperado) {
      if (std::string(v) == "*")
        EXPECT_FALSE(campo(procs[0], f).empty()) << f;
      else
        EXPECT_EQ(campo(procs[0], f), v) << f;
    }
    // The number in modal still says road, so the rodo dataset must exist, but with no infModal
    // there is nothing to fill it.
    if (std::string(c.nome) == "sem infModal") {
      EXPECT_TRUE(semDados(detalhes(procs[0], "rodo")));
    }
    if (c.arquivo) golden(c.arquivo, json);
    // Checked inside the loop so that datasets left behind are reported under the case that left
    // them.
    Livre();
  }
}

// ---- failures -----------------------------------------------------------------------------------

TEST_F(Damdfe, EachFailureSaysWhatFailedAndLeavesNoDatasetBehind) {
  const std::string proc = Autorizado(Manifesto(501));
  // Takes the text by value and returns the changed one, so proc stays whole for the next case. A
  // text that is not found leaves the XML as it was, and the case then fails for want of an
  // exception.
  auto trocar = [](std::string t, const std::string& de, const std::string& para) { return fb::replaceAll(t, de, para); };
  const std::string rodo = mr::modalGroup(mr::Modal::Rodoviario);

  // A first operation that fails before the version is read: no print dataset object yet.
  {
    auto& d = mdfe.ObterDamdfe();
    EXPECT_EQ(d.Dados(), nullptr);
    auto& ps = mdfe.ObterKarstX().PrintSettings();
    // The number of copies cannot be converted and stops the operation although the version beside
    // it is a supported one; that is why Dados() is still null afterwards.
    ps.Parametros = "QtdeCopias=duas\r\nVersaoManual=3.00a\r\n";
    ps.Xml = proc;
    // Calling the print front directly lets the conversion error through with its own type, which
    // the component would not show.
    EXPECT_THROW(d.Exportar(), fb::engine::EConvertError);
    EXPECT_EQ(d.Dados(), nullptr);
    Livre();
  }

  using L = std::vector<std::pair<std::string, std::string>>;
  // The messages are compared whole, accents, quotes and the carriage return in the version
  // message included, so changing a text in the code means changing it here.
  const struct {
    const char* nome;
    std::string xml;
    L linhas;
    const char* mensagem;
  } casos[] = {
      {"modal 5", trocar(proc, "<modal>1</modal>", "<modal>5</modal>"), {}, "Modal presente no Xml não é suportado: \"5\""},
      {"modal não numérico", trocar(proc, "<modal>1</modal>", "<modal>X</modal>"), {}, "'X' is not a valid integer value"},
      {"dois filhos de infModal", trocar(proc, rodo, rodo + mr::modalGroup(mr::Modal::Aereo)), {},
       "Conteúdo dos modais inválido (encontrado mais de um nó de modal)"},
      {"filho de outro nome", trocar(trocar(proc, "<rodo>", "<duto>"), "</rodo>", "</duto>"), {},
       "Modal presente no Xml não é suportado: \"duto\""},
      {"sem modal", trocar(proc, "<modal>1</modal>", ""), {},
       "Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)"},
      {"XML vazio", "  \r\n ", {}, "XML para impressão do Damdfe está vazio."},
      {"sem MDFe", "<nota><x/></nota>", {}, "Conteúdo do XML é inválido"},
      {"sem mapeamento", proc, {{"MappingFile", p("nenhum/Mapping.txt")}},
       "MappingFile não configurado ou arquivo inexistente."},
      {"sem modelos", proc, {{"ModeloRetrato", ""}, {"ModeloPaisagem", ""}},
       "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois."},
      {"versão", proc, {{"VersaoManual", "2.00"}}, "Versão do Manual informada: 2.00 não é suportada. \rUtilize: 3.00a"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // This starting text makes a case that throws nothing fail with a readable difference.
    std::string mensagem = "(nada lançado)";
    try {
      Direto(c.xml, c.linhas);
    } catch (const std::exception& e) {
      mensagem = e.what();
    }
    EXPECT_EQ(mensagem, c.mensagem);
    // Several of these failures come when part of the work is done, so this shows that the
    // cleaning up does not depend on reaching the end.
    Livre();
  }

  // Through the component, the same failures come as its report exception.
  EXPECT_EQ(Mensagem<EqbkMDFeReportException>(
                [&] { mdfe.ExportarMDFe(trocar(proc, "<modal>1</modal>", "<modal>5</modal>"), "", 1, p("x.pdf")); }),
            "Modal presente no Xml não é suportado: \"5\"");
  // The component refuses an empty XML in its own parameter check, with another exception and text
  // than the print front gives for the blank XML in the table above.
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.ExportarMDFe("", "", 1, p("x.pdf")); }),
            "Favor preencher o campo aXMLDestinatario");
}

TEST_F(Damdfe, AnIncompleteSectionAndANameClashOfTheModes) {
  const std::string proc = Autorizado(Manifesto(601));
  const std::string original = fb::readFile(p("MDF/Esquemas/3.00a/Mapping.txt"));
  // The edits go to a copy in the same folder, handed over through MappingFile, so the installed
  // mapping is not touched. Each step below writes the copy anew from the original text.
  const fs::path copia = programa / "MDF" / "Esquemas" / "3.00a" / "Copia.txt";

  // The DAMDFE section without its element name, then without its schema.
  fb::writeFileAtomic(copia, fb::replaceAll(original, "XSDElementName=mdfeProc", "XSDElementName="));
  // The element name is left blank in the section, not removed, and the check must treat a blank
  // value as not configured.
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { Direto(proc, {{"MappingFile", copia.string()}}); }),
            "XSDElementName não configurado.");
  Livre();
  // Without a schema the engine refuses the section before the check (its error passes as it is).
  fb::writeFileAtomic(copia, fb::replaceAll(original, "XsdFile=PL_MDFe_300a/procMDFe_v3.00.xsd\n", ""));
  EXPECT_THROW(Direto(proc, {{"MappingFile", copia.string()}}), fb::engine::EqbkXSDException);
  Livre();

  // The air section taking the road schema: its datasets come second and get "_aereo".
  std::string aereoComoRodo = original;
  // The searches that follow start at this position, because other sections have an XsdFile line
  // too and a search from the start of the text would change the wrong one. The part replaced runs
  // from the section's XsdFile up to its XSDStartNode.
  const auto at = aereoComoRodo.find("[MODAL_AEREO]");
  aereoComoRodo.replace(aereoComoRodo.find("XsdFile=", at), aereoComoRodo.find("XSDStartNode", at) - aereoComoRodo.find("XsdFile=", at),
                        "XsdFile=PL_MDFe_300a/mdfeModalRodoviario_v3.00.xsd\nXSDElementName=rodo\n");
  fb::writeFileAtomic(copia, aereoComoRodo);
  const Json j = Json::parse(Direto(proc, {{"MappingFile", copia.string()}}));
  const auto r = registros(j, "mdfeProc").at(0);
  // The road datasets were named first and keep their plain names, so layouts bound to them still
  // find the plate; the renamed set of the air section stays empty for a road manifest.
  EXPECT_EQ(coluna(r, "rodo", "placa_386"), std::vector<std::string>{"ABC1D23"});
  EXPECT_TRUE(semDados(detalhes(r, "rodo_aereo")));
  // Names are gathered from empty datasets too, which is what lets the "_aereo" ones be found here
  // though they hold no data.
  const auto nomes = nomesDataSets(j);
  for (const char* n : {"rodo", "condutor", "rodo_aereo", "condutor_aereo", "veicReboque_aereo"}) EXPECT_TRUE(nomes.count(n)) << n;
  Livre();
}

// Every value of the DAMDFE's datasets has the name the mapping's [mdfeProc] section gives it
// (those of the control's table, the protocol's, and "qrCodMDFe").
TEST_F(Damdfe, EveryPrintFieldIsNamedByTheMapping) {
  const std::string proc = Autorizado(Manifesto(701));
  fb::IniFile ini(fs::path(p("MDF/Esquemas/3.00a/Mapping.txt")));
  std::set<std::string> nomes;
  for (const auto& k : ini.sectionKeys("mdfeProc")) nomes.insert(k);
  for (const char* n : {"chMDFe_460", "nProt_9", "dhRecbto_461", "qrCodMDFe", "tpEmis_15", "infCpl_80", "infAdFisco_79"})
    EXPECT_TRUE(nomes.count(n)) << n;
  auto& d = mdfe.ObterDamdfe();
  auto& ps = mdfe.ObterKarstX().PrintSettings();
  mdfe.PrepararParametrosImpressao();
  ps.Parametros = mdfe.ParametrosImpressao();
  ps.Xml = proc;
  // The steps are run one by one, in this order, instead of through Exportar, because that frees
  // the datasets at its end and there would be no fields left to look at. The settings must be
  // filled before the first step.
  d.NormalizarXML();
  d.PrepararConfiguracao();
  d.CarregarXML();
  std::size_t campos = 0;
  for (const auto& ds : d.Dados()->GetDataSets())
    for (const auto& f : ds->FieldList()) {
      // Fields that tie records together are made by the engine and have no name in the mapping.
      if (fb::engine::IsHandleOrLinkField(f.get())) continue;
      const std::string nome = f->FieldName();
      // rfind with position 0 tests for a beginning, so FraseHomologacao and
      // ImprimirComposicaoCarga are both passed over: phrases and flags come from the parameters,
      // not from the XML.
      if (nome.rfind("Frase", 0) == 0 || nome.rfind("Imprimir", 0) == 0 || nome == "TarjaCancelada") continue;
      ++campos;
      EXPECT_TRUE(nomes.count(nome)) << ds->Name() << "." << nome;
    }
  // Guards the loop itself: with no datasets, or with all fields skipped, it would check nothing
  // and still pass.
  EXPECT_GT(campos, 100u);
  // Nothing else frees the datasets here, as the steps were called by hand.
  d.LiberarDataSets();
}

TEST_F(Damdfe, DebugModeWritesItsFilesInTheProgramFolderOnly) {
  const std::string proc = Autorizado(Manifesto(801));
  const fs::path trabalho = tmp.path() / "trabalho";
  fs::create_directories(trabalho);
  // The working folder belongs to the whole process, so it is put back both on an exception and on
  // the normal way out; otherwise later tests would run from this temporary folder.
  const fs::path antes = fs::current_path();
  fs::current_path(trabalho);
  try {
    Direto(proc, {{"DebugMode", "True"}});
  } catch (...) {
    fs::current_path(antes);
    throw;
  }
  fs::current_path(antes);
  // A file written under a relative name would land in the working folder, which is why that was
  // made different from the program folder.
  EXPECT_FALSE(fs::exists(trabalho / "XmlDamdfe.xml"));
  EXPECT_FALSE(fs::exists(trabalho / "XmlDados.xml"));
  ASSERT_TRUE(fs::exists(programa / "XmlDamdfe.xml"));
  EXPECT_NE(fb::readFile(programa / "XmlDamdfe.xml").find("<mdfeProc"), std::string::npos);
  EXPECT_NE(fb::readFile(programa / "XmlDados.xml").find("<nProt>"), std::string::npos);
}

// ---- the component's print parameters -----------------------------------------------------------

TEST_F(Damdfe, TheComponentsParametersCancellationsAndClosings) {
  auto& s = mdfe.DAMDFESettings();
  s.QtdeCopias = 2;
  s.LogotipoEmitente = "logo.png";
  // The phrase is empty until the parameters are prepared, which then fills in the default of the
  // homologation environment.
  EXPECT_EQ(s.FraseHomologacao, "");
  mdfe.PrepararParametrosImpressao();
  EXPECT_EQ(s.FraseHomologacao, "SEM VALOR FISCAL");
  EXPECT_EQ(s.FraseContingencia, kFraseContingencia);
  std::vector<std::string> chaves;
  // Lines end in a carriage return and line feed and are split at the line feed alone; cutting at
  // the equals sign drops the value and the carriage return with it. The blank piece after the
  // last line is skipped.
  for (const auto& l : fb::split(mdfe.ParametrosImpressao(), '\n'))
    if (!fb::trim(l).empty()) chaves.push_back(l.substr(0, l.find('=')));
  // The list is compared in order, so a parameter added, dropped or moved shows up here.
  EXPECT_EQ(chaves, (std::vector<std::string>{"MappingFile", "ModeloRetrato", "ModeloPaisagem", "VersaoManual", "QtdeCopias",
                                              "FraseContingencia", "FraseHomologacao", "ModeloImpressao",
                                              "LogotipoEmitente", "Linedelimiter", "ImprimirComposicaoCarga"}));
  // A logo given by file name only is sent with the program folder in front of it.
  EXPECT_NE(mdfe.ParametrosImpressao().find("LogotipoEmitente=" + p("logo.png") + "\r\n"), std::string::npos);
  EXPECT_NE(mdfe.ParametrosImpressao().find("ModeloImpressao=Retrato\r\n"), std::string::npos);

  std::string protA, protB;
  const std::string a = Autorizar(901, &protA), b = Autorizar(902, &protB);
  const std::string procA = fb::readFile(Destino(a + "-mdfe.xml")), procB = fb::readFile(Destino(b + "-mdfe.xml"));
  mdfe.CancelarMDFe(a, protA, "Cancelamento de teste", "2024-01-16T10:00:00", "1", "");
  mdfe.EncerrarMDFe(b, protB, "2024-01-17T09:00:00", "1", "2024-01-17", "33", "3304557", "");
  const std::string canA = fb::readFile(Destino(a + "-can.xml")), encB = fb::readFile(Destino(b + "-enc.xml"));

  EXPECT_TRUE(TqbkMDFe::EhXmlCancelamento(procA + canA));
  EXPECT_FALSE(TqbkMDFe::EhXmlCancelamento(canA)) << "the event alone has no xLgr";
  EXPECT_TRUE(TqbkMDFe::EhXmlEncerramento(procB + encB));

  auto g = Gravar();
  // The event is passed in the same text, straight after the manifest, and the component tells
  // from it which stamp to ask for.
  mdfe.ImprimirMDFe(procA + canA, "", "");
  ASSERT_EQ(g->chamadas.size(), 1u);
  // This refers to an element of the list of recorded calls, and the next print adds to that list,
  // so the checks through it must come before that print.
  const auto& impressao = g->chamadas[0].second;
  EXPECT_EQ(impressao.Parametros.find("Impressora="), std::string::npos) << "an empty printer sends no line";
  EXPECT_NE(impressao.Parametros.find("FraseCanceladaEncerrada=CANCELADA"), std::string::npos);
  // The two copies come from QtdeCopias, set at the start of the test.
  EXPECT_EQ(impressao.Copias, 2);
  EXPECT_EQ(impressao.Xml.find("<eventoMDFe"), std::string::npos) << "only the mdfeProc goes to print";
  EXPECT_EQ(campo(registros(Json::parse(impressao.DadosImpressao), "mdfeProc").at(0), "ImprimirTarjaCanceladaEncerrada"),
            "CANCELADA");

  mdfe.ImprimirMDFe(procB + encB, "", "Fila");
  EXPECT_NE(g->chamadas.back().second.Parametros.find("Impressora=Fila\r\n"), std::string::npos);
  EXPECT_EQ(campo(registros(Json::parse(g->chamadas.back().second.DadosImpressao), "mdfeProc").at(0),
                  "ImprimirTarjaCanceladaEncerrada"),
            "ENCERRADA");

  // Another manifest's event: the dedicated message.
  EXPECT_EQ(Mensagem<EqbkMDFeReportException>([&] { mdfe.ImprimirMDFe(procB + canA, "", ""); }),
            "Os XMLs de envio e cancelamento informados não pertencem a mesma MDF-e");
  // Both mismatches are tried, as cancellation and closing each have their own message. Each event
  // is a valid one for the other manifest, so only the differing key can be the cause.
  EXPECT_EQ(Mensagem<EqbkMDFeReportException>([&] { mdfe.ImprimirMDFe(procA + encB, "", ""); }),
            "Os XMLs de envio e encerramento informados não pertencem a mesma MDF-e");
  // Printing, exporting and editing each word the message for an empty XML in their own way, so
  // the texts cannot be shared between these checks.
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.ImprimirMDFe("", "", ""); }),
            "O parâmetro aXMLDestinatario não pode ser vazio");
  EXPECT_EQ(Mensagem<EqbkMDFeCheckParamsException>([&] { mdfe.EditarModeloMDFe("", ""); }),
            "Favor preencher o campo aXML");

  // A template given: "ArquivoRtm"; an export: "FormatoExportacao" after it and "SalvarComo".
  mdfe.ExportarMDFe(procA, p("MDF/Templates/Damdfe/Paisagem.rtm"), 2, p("saida.html"));
  // The last recorded call is the export, since the refused calls before it threw before printing.
  // Template, format and destination are checked as the engine received them, not as they stand in
  // the component's settings.
  const auto& exp = g->chamadas.back().second;
  EXPECT_EQ(exp.Modelo, p("MDF/Templates/Damdfe/Paisagem.rtm"));
  EXPECT_EQ(exp.FormatoExportacao, 2);
  EXPECT_EQ(exp.ArquivoDestino, p("saida.html"));
  EXPECT_LT(exp.Parametros.find("ArquivoRtm="), exp.Parametros.find("FormatoExportacao=2"));
}
