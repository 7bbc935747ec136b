// The print datasets as the layouts read them, and the shared routines of the print data.
#include "fiscal/nfe/print/DanfeNumeros.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include <gtest/gtest.h>

using namespace fb::nfe;

namespace {

// The exchange format, written out here from the layouts' side: name, then its fields in order.
struct Tabela {
  // Used both as the DataSetPorNome key and as the exact text expected from Name().
  const char* nome;
  // Names separated by spaces. Order counts, because campos() is compared with this list position
  // by position.
  const char* campos;
};

// Adjacent literals are joined into one string, so each piece but the last must end in a space.
// Without it two names would fuse into one. The list holds 135 names, the count the first test
// expects.
const char* const kDados =
    "CodBarra CodBarraDadosNFe NatOper Serie DtEmissao DtSaida nNF nTpNF tpEmis EmitNome EmitCNPJ EmitIE EmitIEST "
    "EmitLogradouro EmitEnd EmitNumero EmitBairro EmitMun EmitUF EmitCep EmitIM EmitFone EmitPais EmitFantasia "
    "EmitCRT LogotipoEmitente DestNome DestCNPJ DestIE DestIndIE DestLogradouro DestEnd DestNumero DestBairro "
    "DestMun DestUF DestCep DestFoneFax DestPais DestEmail BaseCalcIcms ValorIcms BaseCalcIcmsSubs ValorIcmsSubs "
    "ValorIcmsDeson ValorFCP ValorFCPST ValorFCPSTRet ValorTotProd ValorFrete ValorSeguro Desconto OutrasDesp "
    "ValorIPI ValorIPIDevol ValorII ValorTotNota BaseCalcISSQN ValorTotServ ValorTotISSQN ValorTotCOFINS "
    "ValorTotPIS ValorTotTrib vISSRet TraModFrete TraCNPJ TraNome TraIE TraEnd TraMun TraUF TraDescMod "
    "VeiCodigoANTT VeiPlaca VeiUF VolQuantidade VolEspecie VolMarca VolNumeracao VolPesoBruto VolPesoLiquido "
    "ContinuaObsContribuinte ObsContribuinte nProt dhRecbto nProtEpec FraseHomologacao FraseContingencia "
    "DestComplemento EmitComplemento IdentCampo ContCampo EntCNPJ EntEnd EntNumero EntComplemento EntBairro "
    "EntMun EntUF JustContingencia dhContingencia hSaida indPag imprimirDuplicata vICMSUFDest vFCPUFDest "
    "vICMSUFRemet TarjaCancelada vRetPIS vRetCOFINS vRetCSLL vBCIRRF vIRRF vBCRetPrev vRetPrev vTroco "
    "imprimirLocalRetiradaEntrega xMsg ConfigTextoRodapeEsq ConfigTextoRodapeDir TarjaDenegada cNF "
    "TotalItemBCalcIcms TotalItemBCalcPIS TotalItemBCalcCOFINS TotalItemBCalcIcmsST TotalItemBcalcFCP "
    "TotalItemBcalcFCPST TotalItemBcalcFCPSTRet TotalItemVBcEfet TotalItemVBCSTRet TotalItemIIvBC EmailEmitente "
    "InformacoesComplementares cStat";

// The numbers in these three names are field positions: 1 to 31 here, 33 to 68 and 69 to 85 below.
// Position 32 is ItemCProdANVISA, which the first test inserts for vm60 only.
const char* const kItens1a31 =
    "nNF Item ItemCodigo ItemEAN ItemNCM ItemCEST ItemDescricao ItemCST ItemORIG ItemCFOP ItemUnidade "
    "ItemQuantidade ItemVUnit ItemUnidadeTributada ItemQuantidadeTributada ItemVUnitTributado ItemVTotal "
    "ItemEANTributada ItemBCalcIcms ItemVIcms ItemVIPI ItemPDevol ItemVIPIDevol ItemAliqIcms ItemAliqIPI ItemObs "
    "ItemNLote ItemQLote ItemDFab ItemDVal ItemVPMC";
// 36 names. Without position 32 they follow the first 31 directly, which gives the 67 item fields
// of vm50a.
const char* const kItens33a68 =
    "ItemClEnq ItemCNPJProd ItemCSelo ItemQCelo ItemCEnq ItemVPIS ItemBCalcPIS ItemAliqPIS ItemCSTPIS "
    "ItemQBCProdPIS ItemVAliqProdPIS ItemVCOFINS ItemBCalcCOFINS ItemAliqCOFINS ItemCSTCOFINS ItemQBCProdCOFINS "
    "ItemVAliqProdCOFINS ItemBCalcIcmsST ItemAliqIcmsST ItemVIcmsST ItemVDesc ItemVSeg ItemVFrete ItemVOutro "
    "ItemVTotTrib ItemNFCI ItemPedido ItemIIVBC ItemIIvIOF ItemIIvDespAdu ItemIIvII ItemEX_TIPI ItemNumeroPed "
    "ItemPercMargemValorAdiICMSST ItemVIcmsDesonerado ItemMotivoDesoneracaoICMS";
// 17 names that exist only in vm60: 31 + 1 + 36 + 17 = 85.
const char* const kItens69a85 =
    "ItemBcalcFCP ItemAliqFCP ItemVFCP ItemPRedBcEfet ItemVBcEfet ItemPImcsEfet ItemVIcmsEfet ItemBcalcFCPST "
    "ItemAliqFCPST ItemVFCPST ItemBcalcFCPSTRet ItemAliqFCPSTRet ItemVFCPSTRet ItemAliqSuport ItemXMotivoIsencao "
    "ItemVBCSTRet ItemVICMSSubstituto";
// One list for both places, so DadosLocalRetirada and DadosLocalEntrega must keep the same fields
// in the same order.
const char* const kLocal = "nNF CnpjCpf xNome xLgr nro xCpl xBairro cMun xMun UF CEP cPais xPais fone email IE";

// The 12 datasets whose fields are the same in both versions. Dados, DadosItens and the version's
// own datasets are added inside the first test.
const Tabela kOutras[] = {
    {"vol", "nNF VolQuantidade VolEspecie VolMarca VolNumeracao VolPesoBruto VolPesoLiquido"},
    {"DadosCobranca", "nNF NumDuplicata DtVencimento ValorDuplicata Handle_Duplicata"},
    {"DadosFatura", "nNF NumeroFatura valorOriginalFatura ValorDesconto ValorLiquido"},
    {"DadosVeiculosNovos",
     "Item tpOp chassi cCor xCor pot pesoL pesoB nSerie tpComb nMotor CMT dist RENAVAM anoMod anoFab tpPint tpVeic "
     "espVeic VIN condVeic cMod cilin lota cCorDENATRAN"},
    {"DadosNFeReferenciada", "nNF ChaveNFeRef"},
    {"DadosNF1AReferenciada", "nNF UFNF1ARef AnoMesNF1ARef ModeloNF1ARef SerieNF1ARef NumeroNF1ARef CNPJNF1ARef"},
    {"DadosNFProdutorRuralReferenciada",
     "nNF UFNFProdutorRef AnoMesNFProdutorRef ModeloNFProdutorRef SerieNFProdutorRef NumeroNFProdutorRef "
     "IENFProdutorRef CNPJNFProdutorRef"},
    {"DadosCupomFiscalReferenciado", "nNF NumeroECFCupomFiscalRef NumeroCOOCupomFiscalRef ModeloCupomFiscalRef"},
    {"DadosCTeReferenciado", "nNF ChaveCTeRef"},
    {"DadosLocalRetirada", kLocal},
    {"DadosLocalEntrega", kLocal},
    {"DadosObsCont", "nNF xCampo xTexto"},
};

// Empty pieces are dropped, so a trailing or doubled space in an expected list adds no name.
std::vector<std::string> palavras(const std::string& s) {
  std::vector<std::string> out;
  for (auto& p : fb::split(s, ' '))
    if (!p.empty()) out.push_back(p);
  return out;
}

// Returns the names as declared and in declaration order, ready to compare with palavras().
std::vector<std::string> campos(const TqbkDataSet& ds) {
  std::vector<std::string> out;
  for (const auto& f : ds.FieldList()) out.push_back(f->FieldName());
  return out;
}

// A null source becomes the text "(null)", so a gap in the print list shows up as a readable
// difference instead of a null access.
std::vector<std::string> nomes(const std::vector<TDataSource*>& fontes) {
  std::vector<std::string> out;
  for (auto* f : fontes) out.push_back(f ? f->DataSet()->Name() : "(null)");
  return out;
}

}  // namespace

// Runs the whole structure check once per version. Anything that differs between vm60 and vm50a
// hangs on v60, so a change to one version's datasets needs its own branch here.
TEST(DanfeDados, DatasetsFieldsSizesAndLinksByVersion) {
  for (TVersaoManual v : {vm60, vm50a}) {
    SCOPED_TRACE(VersaoManualToStr(v));
    auto dados = CriarDanfeDados(v);
    const bool v60 = v == vm60;
    EXPECT_EQ(dados->VersaoManual(), v);

    // A fresh copy on each round keeps one version's extra datasets out of the other's list.
    std::vector<Tabela> tabelas(std::begin(kOutras), std::end(kOutras));
    tabelas.push_back({"Dados", kDados});
    // The string must live as long as tabelas, because Tabela keeps only the pointer from c_str().
    // Making it a temporary would leave that pointer dangling.
    std::string itens = std::string(kItens1a31) + " " + (v60 ? "ItemCProdANVISA " : "") + kItens33a68 +
                        (v60 ? std::string(" ") + kItens69a85 : "");
    tabelas.push_back({"DadosItens", itens.c_str()});
    if (v60) {
      tabelas.push_back({"DadosLotesRastreabilidade", "Item nLote qLote dFab dVal cAgreg"});
      tabelas.push_back({"DadosPagamento", "nNF indPag tPag xPag vPag tpIntegra CNPJ tBand cAut"});
      tabelas.push_back({"DadosDeclaracoesImportacao",
                         "Item nDI dDI xLocDesemb UFDesemb dDesemb tpViaTransp vAFRMM tpIntermedio CNPJ UFTerceiro "
                         "cExportador nAdicao nSeqAdic cFabricante vDescDI nDraw"});
    } else {
      // vm50a has this single lot dataset, with vPMC as last field, where vm60 has
      // DadosLotesRastreabilidade with cAgreg.
      tabelas.push_back({"DadosLotesMedicamento", "Item nLote qLote dFab dVal vPMC"});
    }
    // 12 common ones plus Dados and DadosItens make 14. vm60 adds three (17) and vm50a adds one
    // (15).
    ASSERT_EQ(tabelas.size(), v60 ? 17u : 15u);
    for (const auto& t : tabelas) {
      SCOPED_TRACE(t.nome);
      TqbkDataSet* ds = dados->DataSetPorNome(t.nome);
      // Fatal on purpose, as the lines below dereference ds. A missing dataset therefore ends the
      // test at once, with its name in the trace.
      ASSERT_NE(ds, nullptr);
      EXPECT_EQ(ds->Name(), t.nome);
      EXPECT_EQ(campos(*ds), palavras(t.campos));
      for (const auto& f : ds->FieldList()) {
        // Four long text fields are told apart by name: ItemObs has size 500 and the other three
        // 8000. Any other field must be 255.
        const bool blob = f->FieldName() == "ObsContribuinte" || f->FieldName() == "ContinuaObsContribuinte" ||
                          f->FieldName() == "InformacoesComplementares" || f->FieldName() == "ItemObs";
        const int tamanho = f->FieldName() == "ItemObs" ? 500 : blob ? 8000 : 255;
        EXPECT_EQ(f->Size(), tamanho) << f->FieldName();
        // For the four long fields both sides are false, so the text type is really checked only
        // on the fields of size 255.
        EXPECT_EQ(f->isTextType() && !blob, !blob) << f->FieldName();
        EXPECT_FALSE(f->Required());
      }
      // The datasets come open and without records straight from CriarDanfeDados.
      EXPECT_TRUE(ds->Active());
      EXPECT_TRUE(ds->IsEmpty());
    }
    EXPECT_EQ(dados->DataSetPorNome("Dados")->FieldCount(), 135);
    EXPECT_EQ(dados->DataSetPorNome("DadosItens")->FieldCount(), v60 ? 85 : 67);
    // The other version's lot dataset must be absent, not merely empty: the lookup by name gives
    // null, and so does its data source.
    EXPECT_EQ(dados->DataSetPorNome(v60 ? "DadosLotesMedicamento" : "DadosLotesRastreabilidade"), nullptr);
    EXPECT_EQ(v60 ? dados->DataSourceMed() : dados->DataSourceRastro(), nullptr);
    if (!v60) {
      EXPECT_EQ(dados->DataSourcePagamento(), nullptr);
      EXPECT_EQ(dados->DataSourceDeclaracoesImportacao(), nullptr);
    }

    // The print list, and the order of the nested details the JSON follows.
    std::string lista = "Dados DadosItens DadosCobranca DadosFatura ";
    // The lot dataset takes the same fifth place in both versions, under a different name.
    lista += v60 ? "DadosLotesRastreabilidade " : "DadosLotesMedicamento ";
    lista +=
        "DadosVeiculosNovos DadosNFeReferenciada DadosNF1AReferenciada DadosNFProdutorRuralReferenciada "
        "DadosCupomFiscalReferenciado DadosCTeReferenciado ";
    if (v60) lista += "DadosPagamento DadosDeclaracoesImportacao ";
    lista += "DadosLocalRetirada DadosLocalEntrega DadosObsCont";
    // The order is compared as well. "vol" is not in this list, although it exists as a detail of
    // Dados.
    EXPECT_EQ(nomes(dados->ListaImpressao()), palavras(lista));

    std::vector<std::string> detalhesDados, detalhesItens;
    for (auto* d : dados->DataSetPorNome("Dados")->GetDetailDataSets()) {
      detalhesDados.push_back(d->Name());
      // Header details are tied to their note by nNF, both as link and as index.
      EXPECT_EQ(d->MasterFields(), "nNF");
      EXPECT_EQ(d->IndexFieldNames(), "nNF");
    }
    for (auto* d : dados->DataSetPorNome("DadosItens")->GetDetailDataSets()) {
      detalhesItens.push_back(d->Name());
      // Item details hang on the Item number instead, matching the first field of the lot, vehicle
      // and import lists.
      EXPECT_EQ(d->MasterFields(), "Item");
    }
    // Here "vol" comes first and DadosItens only seventh, so this order is independent of the
    // print list above.
    EXPECT_EQ(detalhesDados,
              palavras(std::string("vol DadosNFeReferenciada DadosNF1AReferenciada DadosNFProdutorRuralReferenciada "
                                   "DadosCupomFiscalReferenciado DadosCTeReferenciado DadosItens DadosCobranca "
                                   "DadosFatura ") +
                       (v60 ? "DadosPagamento " : "") + "DadosLocalRetirada DadosLocalEntrega DadosObsCont"));
    // In both versions the lots come before the vehicles. Import declarations close the list in
    // vm60 only.
    EXPECT_EQ(detalhesItens, palavras(v60 ? "DadosLotesRastreabilidade DadosVeiculosNovos DadosDeclaracoesImportacao"
                                          : "DadosLotesMedicamento DadosVeiculosNovos"));
  }
}

TEST(DanfeDados, LookupsIgnoreCaseAndTheDeclaredNameReachesTheJson) {
  auto dados = CriarDanfeDados(vm60);
  TqbkDataSet* itens = dados->DataSetPorNome("dadositens");
  ASSERT_NE(itens, nullptr);
  // Asked for as "ItemIIvBC", the field answers with its declared spelling "ItemIIVBC", which is
  // also the one looked for in the JSON below.
  EXPECT_EQ(itens->FindField("ItemIIvBC")->FieldName(), "ItemIIVBC");
  EXPECT_EQ(dados->DataSetPorNome("DadosVeiculosNovos")->FindField("tpOP")->FieldName(), "tpOp");
  // An empty object still writes one record of empty values in every detail.
  const std::string json = dados->GerarJson();
  // rfind with position 0 matches only at the start of the text. CodBarra must lead because it is
  // the first field of Dados.
  EXPECT_EQ(json.rfind("[{\"Items\":[[{\"Value\":\"\",\"Type\":\"string\",\"Size\":255,\"Name\":\"CodBarra\"}", 0), 0u);
  EXPECT_NE(json.find("\"Name\":\"ItemIIVBC\""), std::string::npos);
  EXPECT_NE(json.find("\"Size\":8000,\"Name\":\"ContinuaObsContribuinte\""), std::string::npos);
  EXPECT_NE(json.find("\"IndexFieldNames\":\"nNF\",\"MasterFields\":\"nNF\",\"Type\":\"dataset\",\"Name\":\"vol\""),
            std::string::npos);
}

// The input uses a decimal point and the output a decimal comma. The number of decimals is kept:
// "1234.5" gives "1.234,5" and "2.0000" gives "2,0000". Text without a point stays as it is, so
// "1000" gets no thousands dot, and empty text becomes "0,00".
TEST(DanfeDados, FormatarValorAndValorPositivo) {
  const std::pair<const char*, const char*> casos[] = {
      {"1234567.89", "1.234.567,89"}, {"1234.5", "1.234,5"}, {"123.45", "123,45"}, {"0.00", "0,00"},
      {"15", "15"},                   {"", "0,00"},          {"1000", "1000"},     {"1000.00", "1.000,00"},
      {"01", "01"},                   {"2.0000", "2,0000"}};
  for (auto [entrada, saida] : casos) EXPECT_EQ(TqbkNFeDanfeDados::FormatarValor(entrada), saida) << entrada;
  // Takes the formatted text, with thousands dots and a decimal comma. Zero, empty and non-numeric
  // text all count as not positive.
  EXPECT_FALSE(TqbkNFeDanfeDados::ValorPositivo("0,00"));
  EXPECT_TRUE(TqbkNFeDanfeDados::ValorPositivo("1.234,50"));
  EXPECT_FALSE(TqbkNFeDanfeDados::ValorPositivo(""));
  EXPECT_FALSE(TqbkNFeDanfeDados::ValorPositivo("abc"));
}

TEST(DanfeDados, ExactAmounts) {
  using namespace fb::nfe::danfe;
  // Sums that binary floating point gets wrong come out exact.
  Moeda s;
  // The second argument is the decimal separator. The four amounts add up to exactly 3.60.
  for (const char* v : {"0.10", "0.20", "1.10", "2.20"}) s += *LerMoeda(v, '.');
  EXPECT_EQ(FormatarMoeda(s, 2, true), "3,60");
  // The half cent rounds up: 1234567,005 becomes 1.234.567,01 at two decimals.
  EXPECT_EQ(FormatarMoeda(*LerMoeda("1234567,005", ','), 2, true), "1.234.567,01");
  // A negative amount that rounds to zero must not keep its minus sign.
  EXPECT_EQ(FormatarMoeda(*LerMoeda("-0,004", ','), 2, true), "0,00");
  EXPECT_EQ(FormatarMoeda(*LerMoeda("3,75", ','), 3, false), "3,750");
  // FormatarGeral writes only the decimals needed: none for 3, and 2,50 loses its last zero.
  EXPECT_EQ(FormatarGeral(*LerMoeda("3", ',')), "3");
  EXPECT_EQ(FormatarGeral(*LerMoeda("2,50", ',')), "2,5");
  // Thousands dots are not accepted on input, and empty text is no amount either. Both give an
  // empty result, so callers must test it before dereferencing.
  EXPECT_FALSE(LerMoeda("1.234,5", ','));
  EXPECT_FALSE(LerMoeda("", ','));
}

TEST(DanfeDados, CodigoUFAndObterElemento) {
  auto dados = CriarDanfeDados(vm60);
  // The state code is found in either letter case. "EX" has its own code, 99, while "XX" and "AN"
  // give an empty string.
  EXPECT_EQ(dados->CodigoUF("sp"), "35");
  EXPECT_EQ(dados->CodigoUF("EX"), "99");
  EXPECT_EQ(dados->CodigoUF("XX"), "");
  EXPECT_EQ(dados->CodigoUF("AN"), "");
  // An element that is not in the XML comes back as an empty pair of tags, not as an empty string.
  EXPECT_EQ(dados->ObterElemento("entrega", "<NFe><ide/></NFe>", false), "<entrega></entrega>");
  dados->SetLineDelimiter("|");
  // With true, the line delimiter turns into a carriage return and entities are decoded. With
  // false, as below, the "|" stays in place.
  EXPECT_EQ(dados->ObterElemento("xProd", "<det><xProd>A|B &amp; C</xProd></det>", true),
            "<xProd>A\rB & C</xProd>");
  EXPECT_EQ(dados->ObterElemento("xProd", "<det><xProd>A|B</xProd></det>", false), "<xProd>A|B</xProd>");
}

TEST(DanfeDados, SepararInfCplCutsLinesIntoTheBoxAndTheContinuation) {
  auto dados = CriarDanfeDados(vm60);
  std::string mantido, cont;
  // Both strings are outputs that each call replaces. The defaults are 7 rows of 68 columns.
  auto separar = [&](const std::string& texto, int linhas = 7, int colunas = 68) {
    dados->SepararInfCpl(texto, mantido, cont, linhas, colunas);
  };
  // Both "\r\n" and a lone "\n" end a line on input. Each output line ends in "\r\n", the last one
  // included.
  separar("um\r\ndois\ntres");
  EXPECT_EQ(mantido, "um\r\ndois\r\ntres\r\n");
  EXPECT_EQ(cont, "");

  // A line without breaks is cut at the width: 150 = 68 + 68 + 14.
  separar(std::string(150, 'x'));
  EXPECT_EQ(mantido, std::string(68, 'x') + "\r\n" + std::string(68, 'x') + "\r\n" + std::string(14, 'x') + "\r\n");

  std::string dez;
  for (int i = 1; i <= 10; ++i) dez += "linha " + std::to_string(i) + "\r\n";
  separar(dez);
  EXPECT_EQ(fb::split(mantido, '\n').size(), 8u);  // 7 lines and the empty rest after the last break
  // Rows 8 to 10 pass the limit of 7 and move to the continuation, under a heading that is written
  // only when something overflows.
  EXPECT_EQ(cont, "CONTINUAÇÃO DAS INFORMAÇÕES COMPLEMENTARES\r\nlinha 8\r\nlinha 9\r\nlinha 10\r\n");

  // Blank lines are dropped and so use up no row.
  separar("a\r\n\r\nb");
  EXPECT_EQ(mantido, "a\r\nb\r\n");

  // Characters, not bytes: 68 accented letters fit one line, and nothing is cut inside one.
  auto es = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "é";
    return t;
  };
  separar(es(70));
  EXPECT_EQ(mantido, es(68) + "\r\n" + es(2) + "\r\n");

  // Rows of 0 or less put everything in the continuation; a width below 1 counts as 68 and ends.
  separar("a\r\nb", 0);
  EXPECT_EQ(mantido, "");
  EXPECT_EQ(cont, "CONTINUAÇÃO DAS INFORMAÇÕES COMPLEMENTARES\r\na\r\nb\r\n");
  for (int largura : {0, -5}) {
    separar(std::string(100, 'y'), 7, largura);
    EXPECT_EQ(mantido, std::string(68, 'y') + "\r\n" + std::string(32, 'y') + "\r\n");
    // The same widths with automatic line breaking on. Only an end with some output is required
    // here, not an exact text.
    dados->SetInfCplQuebrarLinhaAut(true);
    separar("palavra " + std::string(100, 'z'), 7, largura);
    EXPECT_NE(mantido + cont, "");
    // Switched off again because dados is shared and the next width starts with the exact check
    // for plain cutting.
    dados->SetInfCplQuebrarLinhaAut(false);
  }
}

TEST(DanfeDados, QuebrarTextoInfCplKeepsWholeWords) {
  // Empty input gives two empty strings, with no break or heading added.
  EXPECT_EQ(TqbkNFeDanfeDados::QuebrarTextoInfCpl(68, 7, ""), std::make_pair(std::string(), std::string()));

  std::string texto;
  // The modulo keeps each word at four characters, "pal0" to "pal9", so the length check below can
  // spot a word that was cut.
  for (int i = 0; i < 100; ++i) texto += "pal" + std::to_string(i % 10) + " ";
  texto = "Observações destinadas ao Fisco: " + texto;
  auto [mantido, cont] = TqbkNFeDanfeDados::QuebrarTextoInfCpl(30, 3, texto + "\r\n");
  ASSERT_FALSE(mantido.empty());
  ASSERT_FALSE(cont.empty());
  // Lines are measured in characters, after the trailing space and carriage return are removed.
  for (const auto& l : fb::split(mantido, '\n')) EXPECT_LT(fb::utf8Length(fb::trimRight(l)), 30u) << l;
  // Every word stays whole, and the continuation starts with the word that crossed the limit.
  for (const auto& p : fb::split(fb::replaceAll(mantido + " " + cont, "\r\n", " "), ' '))
    if (!p.empty() && fb::startsWith(p, "pal")) {
      EXPECT_EQ(p.size(), 4u) << p;
    }
  // No heading is put before this continuation, unlike the one from SepararInfCpl.
  EXPECT_EQ(cont.rfind("pal", 0), 0u);
  // The heading the text carried stays in the running text of the box.
  EXPECT_EQ(mantido.rfind("Observações destinadas ao \r\nFisco: pal0", 0), 0u);

  // A short text stays whole.
  auto curto = TqbkNFeDanfeDados::QuebrarTextoInfCpl(68, 7, "linha um\r\nlinha dois\r\n");
  // Line breaks in the input become spaces, and the words are laid out again from the start.
  EXPECT_EQ(curto.first.rfind("linha um linha dois", 0), 0u);
  EXPECT_EQ(curto.second, "");
}

TEST(DanfeDados, RemoverCDataIgnoresCase) {
  // Only the markers go and their content stays, so b and d remain in place between a and c.
  EXPECT_EQ(TqbkNFeDanfeDados::RemoverCData("a<![CDATA[b]]>c<![cdata[d]]>"), "abcd");
}
