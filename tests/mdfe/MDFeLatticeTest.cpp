// The MDF-e document control filled through the robot's component as the robot fills it: the
// header by field name, the groups of the group table in their order, then the XML, checked
// against the official schemas, signed, verified and sent to the stand-in.
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeDataSetAdapter.h"
#include "fiscal/mdfe/qbkMDFeException.h"

#include "tests/common/MensagemExcecao.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/sim/MDFeRequests.h"
#include "tests/sim/SimFixture.h"

#include <map>
#include <vector>

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

using Campos = std::vector<std::pair<std::string, std::string>>;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The text between the first `a` and the next `b` (empty when `a` is missing).
std::string dentro(const std::string& s, const std::string& a, const std::string& b) {
  // The search for the end begins after the opening text, so an earlier occurrence of the end
  // marker is ignored.
  auto p = s.find(a);
  if (p == std::string::npos) return {};
  p += a.size();
  // Without an end marker the count becomes huge and substr clips it, giving the rest of the text.
  return s.substr(p, s.find(b, p) - p);
}

// One group row: its fields, and the child groups opened inside it.
struct Linha {
  // The name as the group table has it, for example "infMunDescarga". The list of children below
  // has the struct's own type, which std::vector allows while the type is still incomplete.
  std::string grupo;
  Campos campos;
  std::vector<Linha> filhos;
};

// Children are filled before PostPart closes the row, which is what places them inside this row
// and not beside it. Each child goes through the same steps, to any depth.
void preencher(TqbkMDFeLattice& l, const Linha& linha) {
  l.IncludePart(linha.grupo);
  for (const auto& [nome, valor] : linha.campos) {
    // An unknown name is reported before a value is set. The ASSERT leaves only this call, with
    // the group still open, so later failures in the same test may follow from the first.
    ASSERT_NE(l.FieldExists(nome), 0) << nome;
    l.SetFieldValue(nome, valor);
  }
  for (const auto& f : linha.filhos) preencher(l, f);
  l.PostPart(linha.grupo);
}

Campos cabecalho(const std::string& cnpj, const std::string& modal, int nfes) {
  // A name is the XML tag with a number after it, so nMDF_10 comes out as nMDF. The Id and the
  // check digit are not given, and the component has to derive them. xNome_319 holds all five
  // characters that XML escapes, and nfes fills only the document count: the test must add the
  // documents itself.
  return {{"cUF_300", "35"},
          {"tpAmb_301", "2"},
          {"tpEmit_302", "1"},
          {"mod_303", "58"},
          {"serie_304", "1"},
          {"nMDF_10", "42"},
          {"cMDF_11", "00001234"},
          {"modal_306", modal},
          {"dhEmi_307", "2024-01-15T10:30:00-03:00"},
          {"tpEmis_15", "1"},
          {"procEmi_308", "0"},
          {"verProc_309", "fiscobot 1.0"},
          {"UFIni_310", "SP"},
          {"UFFim_311", "RJ"},
          {"CNPJ_26", cnpj},
          {"IE_318", "123456789012"},
          {"xNome_319", "TRANSPORTES ÁGUA & <SOL> \"D'OESTE\""},
          {"xLgr_321", "RUA DAS FLORES"},
          {"nro_322", "100"},
          {"xBairro_324", "CENTRO"},
          {"cMun_325", "3550308"},
          {"xMun_326", "SÃO PAULO"},
          {"UF_328", "SP"},
          {"email_40", "mdfe@exemplo.com.br"},
          {"qNFe_365", std::to_string(nfes)},
          {"vCarga_73", "10000.00"},
          {"cUnid_367", "01"},
          {"qCarga_75", "1500.0000"},
          {"infCpl_80", "Entrega às 8h & \"urgente\""}};
}

// Each i gives a different document number, 1001 for i = 1, and so a different key. The nested
// test also uses these keys for chCTe, with i from 10 up.
std::string chaveNFe(int i) { return nfesample::accessKey("98765432000198", 1000 + i); }

// Runs a manifest from fields to authorisation. inicio opens it and fills the header, preencher
// adds groups, xml closes it and returns the text, assinado adds the supplement and signs,
// enviarMdfe sends the lot and consultarRecibo asks for the result. One lattice serves the whole
// test, so each further manifest has to begin with inicio.
class MDFeLatticeTest : public SimTest {
 protected:
  void SetUp() override {
    // The base goes first because the next line already uses its simulator.
    SimTest::SetUp();
    mdfeServers = fb::IniFile(sim->serversDir() / "mdfeServidoresHom.ini");
    InstalarArquivosMDFe((tmp / "programa").string(), FISCO_SCHEMAS_DIR);
    // Points to the copy just installed in the temporary folder, which a test may change without
    // touching the source schemas.
    lattice.SetMappingFileName((tmp / "programa" / "MDF" / "Esquemas" / "3.00" / "Mapping.txt").string());
    lattice.SetVersao("3.00");
    lattice.SetConfigSection("XMLENVIO");
    // Comes after the mapping, version and section, which have to be in place when the structure
    // is built.
    lattice.CreateDatasets();
  }
  void inicio(const std::string& modal, int nfes = 1) {
    // Drops the rows of an earlier manifest, so that a test can build several with the same
    // lattice.
    lattice.EmptyDatasets();
    lattice.SetIdLote("42");
    lattice.Include();
    for (const auto& [nome, valor] : cabecalho(testpki::kCnpjEmpresa, modal, nfes)) {
      ASSERT_NE(lattice.FieldExists(nome), 0) << nome;
      lattice.SetFieldValue(nome, valor);
    }
    // The loading municipality goes in here for every manifest, so tests add only the mode and the
    // unloading groups.
    preencher(lattice, {"infMunCarrega", {{"cMunCarrega_312", "3550308"}, {"xMunCarrega_313", "SÃO PAULO"}}, {}});
  }
  std::string xml() {
    // The header row opened by Include is posted before the XML is asked for; the groups were
    // already posted by preencher.
    lattice.Post();
    std::string x;
    lattice.GetXML(x);
    return x;
  }
  std::string validar(const std::string& doc, const std::string& xsd) {
    try {
      // A failed validation throws, and the helper turns that into the list of errors. An empty
      // string means valid, so comparing with "" prints the reasons when a test fails.
      utils.ValidarPorXsd(doc, mr::M, std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/" + xsd);
      return {};
    } catch (const fb::platform::EKarstError&) {
      return utils.ObterErrosValidacao();
    }
  }
  std::string enviarMdfe(const std::string& signedLot) {
    // The signed lot goes whole into the SOAP envelope. The address is the SP entry of the
    // simulator's server file.
    std::string env = fb::formatMessage(mr::kEnvioSoap, "35", "3.00", signedLot);
    std::string reply = karst.ChamarServico(mdfeServers.readString("SP", "MDFeRecepcao"), env,
                                            mr::M + "/wsdl/MDFeRecepcao/mdfeRecepcaoLote", "mdfeRecepcaoLoteResult", "");
    return nferequests::extrair(utils, reply, "retEnviMDFe");
  }
  std::string consultarRecibo(const std::string& nRec) {
    // The inner query takes the receipt number first, and the result becomes the body of the
    // envelope.
    std::string env = fb::formatMessage(mr::kConsultaReciboSoap, "35", "3.00", fb::formatMessage(mr::kConsultaRecibo, "2", nRec));
    std::string reply = karst.ChamarServico(mdfeServers.readString("SP", "MDFeRetRecepcao"), env,
                                            mr::M + "/wsdl/MDFeRetRecepcao/mdfeRetRecepcao", "mdfeRetRecepcaoResult", "");
    return nferequests::extrair(utils, reply, "retConsReciMDFe");
  }
  // The manifest with its QR-code supplement, signed as the component signs it.
  std::string assinado(const std::string& lote) {
    // The key is what follows "MDFe" in the Id. Without a cDV it stays empty, and the substr below
    // accepts an empty string.
    const std::string chave = tag(lote, "cDV").empty() ? "" : dentro(lote, "Id=\"MDFe", "\"");
    const std::string qr =
        mr::qrCode(mdfeServers.readString("SP", "MDFeConsultaQrCode"), chave.substr(0, 44), "2");
    // The 7 is the length of "</MDFe>", so b lies just past the element. The search for "<MDFe"
    // does not stop at "<enviMDFe", where other letters follow the bracket.
    auto a = lote.find("<MDFe"), b = lote.find("</MDFe>") + 7;
    std::string comSupl = lote.substr(0, a) + mr::comSuplemento(lote.substr(a, b - a), qr) + lote.substr(b);
    // The signature is over infMDFe and is made last, once the supplement is in the document.
    return mr::assinar(karst, utils, comSupl, "infMDFe");
  }
  fb::IniFile mdfeServers;
  TqbkMDFeLattice lattice;
};

}  // namespace

// The walk of the group table in its order: child groups inside their parent's row, the other
// groups at top level after their parent's rows; road mode with every road group.
TEST_F(MDFeLatticeTest, RoadManifestInTheGroupTableOrderValidatesSignsAndIsAuthorised) {
  inicio("1", 2);
  preencher(lattice, {"infPercurso", {{"UFPer_314", "MG"}}, {}});
  // Fields of nested elements can be given in the mode's own row: CPF_rodo_160 becomes an
  // infContratante and nLacre_rodo_174 the first lacRodo.
  preencher(lattice, {"rodo",
                      {{"RNTRC_380", "12345678"},
                       {"CPF_rodo_160", "12345678909"},
                       {"cInt_385", "001"},
                       {"placa_386", "ABC1D23"},
                       {"tara_388", "8000"},
                       {"capKG_389", "20000"},
                       {"tpRod_400", "02"},
                       {"tpCar_401", "02"},
                       {"UF_402", "SP"},
                       {"nLacre_rodo_174", "LACRE-R1"}},
                      {}});
  // Filled after the rodo row is closed, yet written inside rodo. Each call adds one more driver,
  // in the order of the calls.
  preencher(lattice, {"condutor", {{"xNome_398", "JOSÉ D'ÁVILA"}, {"CPF_399", "12345678909"}}, {}});
  preencher(lattice, {"condutor", {{"xNome_398", "MARIA & FILHOS"}, {"CPF_399", "98765432100"}}, {}});
  preencher(lattice, {"veicReboque",
                      {{"placa_404", "XYZ9A87"}, {"tara_406", "5000"}, {"capKG_407", "30000"}, {"tpCar_416", "02"}, {"UF_417", "SP"}},
                      {}});
  preencher(lattice, {"disp", {{"CNPJForn_382", "11222333000181"}, {"CPFPg_rodo_171", "12345678909"}, {"nCompra_384", "123"}, {"vValePed_rodo_71", "150.00"}}, {}});
  // The two documents are children, so they belong to this municipality. The second carries the
  // indReentrega that the expected text below looks for.
  preencher(lattice, {"infMunDescarga",
                      {{"cMunDescarga_46", "3304557"}, {"xMunDescarga_331", "RIO DE JANEIRO"}},
                      {{"infNFe", {{"chNFe_342", chaveNFe(1)}}, {}}, {"infNFe", {{"chNFe_342", chaveNFe(2)}, {"indReentrega_99", "1"}}, {}}}});
  // Opened after the municipality's row is closed, so no document is named for it. It goes to the
  // last one, chaveNFe(2), and the peri group below follows the same rule.
  preencher(lattice, {"infUnidTransp", {{"tpUnidTransp_344", "1"}, {"idUnidTransp_345", "ABC1234"}}, {}});
  preencher(lattice, {"peri", {{"nONU_112", "1203"}, {"qTotProd_94", "100 L"}, {"qVolTipo_95", "10 galões"}}, {}});
  // The rows are paired by position, not by the order of the calls: the first infResp joins the
  // only infSeg in one seg record, and the second infResp gets a seg without insurer data.
  preencher(lattice, {"infResp", {{"respSeg_153", "1"}}, {}});
  preencher(lattice, {"infSeg", {{"xSeg_156", "SEGURADORA & CIA"}, {"CNPJ_157", "11222333000181"}, {"nApol_158", "AP1"},
                                 {"nAver_159", "AV1"}}, {}});
  preencher(lattice, {"infResp", {{"respSeg_153", "2"}, {"CNPJ_154", "11222333000181"}}, {}});
  preencher(lattice, {"lacres", {{"nLacre_368", "L1"}}, {}});
  // Adds to the seal already given in the rodo row, so LACRE-R2 comes after LACRE-R1 although
  // other groups were filled in between.
  preencher(lattice, {"lacRodo", {{"nLacre_rodo_174", "LACRE-R2"}}, {}});
  const std::string x = xml();

  EXPECT_EQ(x.find('\n'), std::string::npos) << "one line";
  EXPECT_TRUE(fb::startsWith(x, "<enviMDFe xmlns=\"" + mr::M + "\" versao=\"3.00\"><idLote>42</idLote><MDFe>")) << x;
  const std::string chave = dentro(x, "<infMDFe versao=\"3.00\" Id=\"MDFe", "\"><ide>");
  // An ASSERT, since the lines below cut the key at fixed positions.
  ASSERT_EQ(chave.size(), 44u) << x;
  // State 35, then year and month 2401, taken from the issue date 2024-01-15.
  EXPECT_EQ(chave.substr(0, 6), "352401");
  // The first 20 digits are state, year and month, and CNPJ. Then come model 58, series 1 as "001"
  // and the first digit of the nine-digit number 000000042, which gives "580010".
  EXPECT_EQ(chave.substr(20, 25 - 20 + 1), "580010");
  // No check digit was given, so the one derived has to match in both places: the end of the key
  // and cDV.
  EXPECT_EQ(chave.back(), tag(x, "cDV").back());
  // Cut out of the document, the fragment loses the namespace it inherited, so it is wrapped again
  // with the namespace declared to be validated by the mode's own schema.
  const std::string rodo = "<rodo xmlns=\"" + mr::M + "\">" + dentro(x, "<rodo>", "</rodo>") + "</rodo>";
  EXPECT_EQ(validar(rodo, "mdfeModalRodoviario_v3.00.xsd"), "") << rodo;
  EXPECT_TRUE(has(x, "<infModal versaoModal=\"3.00\"><rodo><infANTT><RNTRC>12345678</RNTRC>")) << x;
  EXPECT_TRUE(has(x, "<xNome>TRANSPORTES ÁGUA &amp; &lt;SOL&gt; &quot;D&apos;OESTE&quot;</xNome>")) << x;
  EXPECT_TRUE(has(x, "<condutor><xNome>JOSÉ D&apos;ÁVILA</xNome><CPF>12345678909</CPF></condutor><condutor><xNome>MARIA &amp; FILHOS"))
      << x;
  EXPECT_TRUE(has(x, "<lacRodo><nLacre>LACRE-R1</nLacre></lacRodo><lacRodo><nLacre>LACRE-R2</nLacre></lacRodo>")) << x;
  EXPECT_TRUE(has(x, "<infContratante><CPF>12345678909</CPF></infContratante>")) << x;
  // Top-level groups after the documents go to the last document.
  EXPECT_TRUE(has(x, "<infNFe><chNFe>" + chaveNFe(1) + "</chNFe></infNFe><infNFe><chNFe>" + chaveNFe(2) +
                         "</chNFe><indReentrega>1</indReentrega><infUnidTransp>"))
      << x;
  // infResp and infSeg rows share seg records by position.
  EXPECT_TRUE(has(x, "<seg><infResp><respSeg>1</respSeg></infResp><infSeg><xSeg>SEGURADORA &amp; CIA</xSeg><CNPJ>11222333000181"
                     "</CNPJ></infSeg><nApol>AP1</nApol><nAver>AV1</nAver></seg><seg><infResp><respSeg>2</respSeg><CNPJ>"))
      << x;

  const std::string lote = assinado(x);
  EXPECT_EQ(validar(lote, "enviMDFe_v3.00.xsd"), "") << lote;
  const fs::path f = tmp / "verificar.xml";
  fb::writeFileAtomic(f, lote);
  // xmlsec1 has to be told that Id is the identifier of infMDFe; otherwise the signature's
  // reference to it cannot be resolved.
  auto [rc, out] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                               "infMDFe", f.string()});
  EXPECT_EQ(rc, 0) << out;
  const std::string enviado = enviarMdfe(lote);
  // An ASSERT, because the query below needs the receipt number from this answer. Status 103 only
  // acknowledges the lot; the result of the manifest itself comes from that query.
  ASSERT_TRUE(has(enviado, "<cStat>103</cStat>")) << enviado;
  const std::string resposta = consultarRecibo(tag(enviado, "nRec"));
  EXPECT_TRUE(has(resposta, "<cStat>100</cStat>")) << resposta;
  EXPECT_EQ(tag(resposta, "chMDFe"), chave);
}

// Child groups nested in their parents' rows: each document keeps its own dangerous goods and
// transport units.
TEST_F(MDFeLatticeTest, NestedDocumentsKeepTheirOwnGroups) {
  inicio("2", 2);
  preencher(lattice, {"aereo", {{"nac_418", "PR"}, {"matr_419", "GTA123"}, {"nVoo_420", "AB1234"}, {"cAerEmb_421", "SBGR"},
                                {"cAerDes_422", "SBGL"}, {"dVoo_423", "2024-01-16"}}, {}});
  // Each municipality gets one CT-e and one NF-e, both with a transport unit and dangerous goods.
  // The values carry m, so a group under the wrong document would show: for m = 1 the CT-e has CT1
  // and 1001, the NF-e NF1 and 2001. The same group name takes different fields under each parent,
  // nONU_90 for the CT-e and nONU_112 for the NF-e.
  for (int m = 0; m < 2; ++m) {
    preencher(lattice,
              {"infMunDescarga",
               {{"cMunDescarga_46", m ? "3304557" : "3106200"}, {"xMunDescarga_331", m ? "RIO DE JANEIRO" : "BELO HORIZONTE"}},
               {{"infCTe",
                 {{"chCTe_332", chaveNFe(10 + m)}},
                 {{"infUnidTransp", {{"tpUnidTransp_334", "1"}, {"idUnidTransp_335", "CT" + std::to_string(m)}}, {}},
                  {"peri", {{"nONU_90", "100" + std::to_string(m)}, {"qTotProd_71", "1 kg"}}, {}}}},
                {"infNFe",
                 {{"chNFe_342", chaveNFe(m)}},
                 {{"infUnidTransp", {{"tpUnidTransp_344", "2"}, {"idUnidTransp_345", "NF" + std::to_string(m)}}, {}},
                  {"peri", {{"nONU_112", "200" + std::to_string(m)}, {"qTotProd_94", "2 kg"}}, {}}}}}});
  }
  const std::string x = xml();
  EXPECT_EQ(validar(assinado(x), "enviMDFe_v3.00.xsd"), "") << x;
  for (int m = 0; m < 2; ++m) {
    const std::string n = std::to_string(m);
    // The text runs unbroken from the document's key to its goods number, so a group moved to
    // another document breaks the match.
    EXPECT_TRUE(has(x, "<infCTe><chCTe>" + chaveNFe(10 + m) + "</chCTe><infUnidTransp><tpUnidTransp>1</tpUnidTransp><idUnidTransp>CT" +
                           n + "</idUnidTransp></infUnidTransp><peri><nONU>100" + n + "</nONU>"))
        << x;
    EXPECT_TRUE(has(x, "<infNFe><chNFe>" + chaveNFe(m) + "</chNFe><infUnidTransp><tpUnidTransp>2</tpUnidTransp><idUnidTransp>NF" + n +
                           "</idUnidTransp></infUnidTransp><peri><nONU>200" + n + "</nONU>"))
        << x;
  }
  const std::string aereo = "<aereo xmlns=\"" + mr::M + "\">" + dentro(x, "<aereo>", "</aereo>") + "</aereo>";
  EXPECT_EQ(validar(aereo, "mdfeModalAereo_v3.00.xsd"), "") << aereo;
}

TEST_F(MDFeLatticeTest, WaterwayAndRailModes) {
  struct Caso {
    const char* modal;
    Linha linha;
    const char* raiz;
    const char* xsd;
  };
  // Each row has the mode's code for the header, its group, its root element and its schema. The
  // rail row also nests a wagon in the mode's group.
  const Caso casos[] = {
      {"3",
       {"aquav", {{"irin_424", "PP1234"}, {"tpEmb_425", "01"}, {"cEmbar_426", "EMB001"}, {"xEmbar_427", "NAVIO D'ÁGUA"},
                  {"nViag_428", "12"}, {"cPrtEmb_429", "BRSSZ"}, {"cPrtDest_430", "BRRIO"}}, {}},
       "aquav", "mdfeModalAquaviario_v3.00.xsd"},
      {"4",
       {"ferrov", {{"xPref_443", "T123"}, {"xOri_445", "SPO"}, {"xDest_446", "RJO"}, {"qVag_447", "1"}},
        {{"vag", {{"pesoBC_448", "50.000"}, {"pesoR_449", "48.000"}, {"serie_451", "ABC"}, {"nVag_452", "12345"}, {"TU_454", "45.000"}}, {}}}},
       "ferrov", "mdfeModalFerroviario_v3.00.xsd"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.raiz);
    // Clears the mode of the previous case; two modes left in one manifest would be refused.
    inicio(c.modal);
    preencher(lattice, c.linha);
    preencher(lattice, {"infMunDescarga", {{"cMunDescarga_46", "3304557"}, {"xMunDescarga_331", "RIO DE JANEIRO"}},
                        {{"infNFe", {{"chNFe_342", chaveNFe(1)}}, {}}}});
    const std::string x = xml();
    EXPECT_EQ(validar(assinado(x), "enviMDFe_v3.00.xsd"), "") << x;
    const std::string raiz = c.raiz;
    const std::string modo = "<" + raiz + " xmlns=\"" + mr::M + "\">" + dentro(x, "<" + raiz + ">", "</" + raiz + ">") + "</" + raiz + ">";
    EXPECT_EQ(validar(modo, c.xsd), "") << modo;
  }
}

TEST_F(MDFeLatticeTest, NamesGroupsAndSettings) {
  inicio("1");
  EXPECT_EQ(lattice.FieldExists("naoExiste_999"), 0);
  EXPECT_NE(lattice.FieldExists("NMDF_10"), 0);  // case ignored
  EXPECT_EQ(lattice.FieldExists("XSDDS_ID"), 0);
  // An unknown group raises an error that names it, whereas an unknown field only makes
  // FieldExists return 0.
  EXPECT_EQ(MensagemDaExcecao<EqbkMDFeDataSetException>([&] { lattice.IncludePart("grupoInventado"); }),
            "Grupo \"grupoInventado\" não encontrado no MDF-e.");
  // Two modes in one manifest are refused.
  preencher(lattice, {"rodo", {{"RNTRC_380", "12345678"}}, {}});
  // Both modes are accepted while the groups are filled; the refusal comes only when the XML is
  // produced, and it names them in the order filled.
  preencher(lattice, {"aereo", {{"nac_418", "PR"}}, {}});
  EXPECT_EQ(MensagemDaExcecao<EqbkMDFeDataSetException>([&] { xml(); }), "Mais de um modal informado no MDF-e: rodo, aereo.");

  // Every call hands every setting over: IdLote set after Include takes effect.
  inicio("1");
  // inicio has already set lot 42 and called Include, so finding 777 shows that the later value is
  // the one used.
  lattice.SetIdLote("777");
  EXPECT_TRUE(has(xml(), "<idLote>777</idLote>"));
  // Given Id and cDV are kept.
  inicio("1");
  // The header leaves these two fields out and the component derives them. When given they must
  // come through untouched, and here the Id ends in the same 5 as the check digit.
  lattice.SetFieldValue("cDV_305", "5");
  lattice.SetFieldValue("Id_378", "MDFe35240100000000000000580010000000421000012345");
  const std::string x = xml();
  EXPECT_TRUE(has(x, "Id=\"MDFe35240100000000000000580010000000421000012345\"><ide>")) << x;
  EXPECT_TRUE(has(x, "<cDV>5</cDV>")) << x;

  // The structure is kept while the files are unchanged, built again when the mapping changes.
  TqbkXSDMDFeDataset* antes = lattice.Controle().MainSet();
  lattice.CreateDatasets();
  EXPECT_EQ(lattice.Controle().MainSet(), antes);
  const fs::path mapa = lattice.GetMappingFileName();
  fb::writeFileAtomic(mapa, fb::readFile(mapa) + "\n; alterado\n");
  // Moves the file time on by two seconds, so that the change shows even where file times are
  // coarse.
  fs::last_write_time(mapa, fs::last_write_time(mapa) + std::chrono::seconds(2));
  lattice.CreateDatasets();
  EXPECT_NE(lattice.Controle().MainSet(), antes);
  // The new structure starts empty: rows filled before the mapping changed are not carried over.
  EXPECT_EQ(lattice.Controle().MainSet()->GetMainDataSet()->RecordCount(), 0);

  // Versao read before the first call hands "1.00"; else the control's own version.
  TqbkMDFeLattice lida, nova;
  // The order of calls matters in both pairs. Here the version is read first, so the control then
  // receives "1.00"; for nova the control is reached first and keeps its "3.00".
  EXPECT_EQ(lida.GetVersao(), "1.00");
  EXPECT_EQ(lida.Controle().Versao, "1.00");
  EXPECT_EQ(nova.Controle().Versao, "3.00");
  EXPECT_EQ(nova.GetVersao(), "3.00");
  EXPECT_EQ(nova.GetConfigSection(), "XMLENVIO");
  // -1 has to count as true.
  nova.SetValidaRegrasNegocio(-1);
  EXPECT_TRUE(nova.Controle().ValidaRegrasNegocio);
}

// Every value of the five layouts is named by the field table (docs/mdfe-fields.md), in the group
// the table gives, and the table names nothing the layouts lack.
TEST_F(MDFeLatticeTest, EveryValueIsNamedByTheFieldTable) {
  std::map<std::string, std::pair<std::string, std::string>> tabela;  // XPath -> (name, dataset)
  for (const std::string& linha : fb::split(fb::readFile(std::string(FISCO_SOURCE_DIR) + "/docs/mdfe-fields.md"), '\n')) {
    // Keeps only the rows of the table: other lines, and the heading that starts with "| name ",
    // are passed over.
    if (!fb::startsWith(linha, "| ") || fb::startsWith(linha, "| name ")) continue;
    // A row starts and ends with a bar, so the pieces are an empty one, the name, the dataset, the
    // XPath and what follows the last bar. Hence at least five.
    auto c = fb::split(linha, '|');
    ASSERT_GE(c.size(), 5u) << linha;
    // emplace does not insert when the XPath is already there, so a duplicate row in the table
    // fails at this point.
    ASSERT_TRUE(tabela.emplace(fb::trim(c[3]), std::make_pair(fb::trim(c[1]), fb::trim(c[2]))).second) << linha;
  }
  TqbkMdfeLattice& c = lattice.Controle();
  std::size_t campos = 0;
  // The main layout and the four modes; a mode added to the component has to be added here as
  // well.
  for (TqbkXSDMDFeDataset* set : {c.MainSet(), c.ModeSet("rodo"), c.ModeSet("aereo"), c.ModeSet("aquav"), c.ModeSet("ferrov")}) {
    ASSERT_NE(set, nullptr);
    for (const auto& ds : set->GetDataSets())
      for (const auto& f : ds->FieldList()) {
        // Fields that only identify or link rows have no value in the XML, so they are neither
        // looked up nor counted.
        if (fb::engine::IsHandleOrLinkField(f.get())) continue;
        ++campos;
        // The first XPath of the field is the one compared with the table's third column.
        const std::string xpath = fb::engine::XsdField(f.get())->GetXPath().front();
        auto it = tabela.find(xpath);
        ASSERT_NE(it, tabela.end()) << xpath;
        EXPECT_EQ(f->FieldName(), it->second.first) << xpath;
        EXPECT_EQ(ds->Name(), it->second.second) << xpath;
      }
  }
  // Each field counted was found in the table, so with distinct XPaths an equal total leaves no
  // row of the table without a field.
  EXPECT_EQ(campos, tabela.size());
}
