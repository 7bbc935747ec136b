/*
 * Exercises the NF-e helper functions: building, reading and checking the 44-digit access key,
 * modulo-11 digits, enumeration texts, dates, tag searches in XML text, escaping and paths.
 * Results are compared with literals, and bad input with the exception type or message it must
 * raise. The tests share one fixture, which gives each of them its own temporary program folder
 * for the path helpers and the exception log. One test takes the plain tag search as the reference
 * and demands the same answers from the single-pass reader over thousands of generated texts.
 */
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "tests/common/CodigosUF.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture for each test, so the folder set by one test does not reach the
// next. TearDown runs before the members are destroyed: the program folder goes back to an empty
// path while the directory of home still exists.
class NFeUtils : public ::testing::Test {
 protected:
  void SetUp() override { UsarPastaPrograma(home.path().string()); }
  void TearDown() override { UsarPastaPrograma(std::filesystem::path()); }
  TempDir home;
};

}  // namespace

// Keys published in the layout manuals, rebuilt from their parts.
TEST_F(NFeUtils, PublishedKeysAreRebuiltAndValidated) {
  struct Case {
    const char* key;
  } cases[] = {{"35080599999090910270550010000000015180051273"}, {"52060433009911002506550120000007800267301615"}};
  for (const auto& c : cases) {
    const std::string key = c.key;
    TqbkDecodeChaveNFe d = DecodificarChaveNFe(key, vm60, "");
    // The round trip needs MontarDataChave because MontarChaveNFe takes a date, while the key
    // stores only year and month: the first key gives AAMM 0805. Its other parts are 35,
    // 99999090910270, 55, 001, 000000001, 5 and 18005127, then the check digit 3.
    EXPECT_EQ(MontarChaveNFe(MontarDataChave(d.AAMM), d.cUF, d.CNPJ, d.Modelo, d.Serie, d.Numero, d.TipoEmissao,
                             d.CodigoNumerico, ""),
              key);
    EXPECT_TRUE(ValidarChaveNFe(key, vm60, ""));
    EXPECT_TRUE(ValidarChaveNFe(key, vm30, ""));
    std::string wrong = key;
    // Only the check digit changes, at index 43; a 9 wraps to 0 so that the character stays a
    // digit. The first key then ends in 4 instead of 3, and nothing but the modulo-11 check can
    // refuse it.
    wrong[43] = wrong[43] == '9' ? '0' : wrong[43] + 1;
    EXPECT_FALSE(ValidarChaveNFe(wrong, vm60, ""));
    EXPECT_FALSE(ValidarChaveNFe(wrong, vm202a, ""));
  }
}

TEST_F(NFeUtils, KeyLayoutCpfIssuerAndPadding) {
  std::string k = MontarChaveNFe("2019-05-10T10:00:00-03:00", "35", "12345678000195", "55", "1", "123", "1", "123", "");
  ASSERT_EQ(k.size(), 44u);
  // UF 35, year and month 1905, the 14-digit CNPJ, model 55, series 001, number 000000123,
  // emission type 1 and code 00000123: short values are filled with zeros on the left, and day,
  // time and offset of the date are dropped.
  EXPECT_EQ(k.substr(0, 43), "3519051234567800019555001000000123100000123");
  // Weights 2 to 9, repeated from the right, give a sum of 546; 546 % 11 = 7 and 11 - 7 = 4.
  EXPECT_EQ(k.substr(43), "4");

  std::string cpf = MontarChaveNFe("2019-05-10", "35", "12345678909", "55", "", "1", "1", "1", "");
  // A CPF has 11 digits and the issuer's place 14, so three zeros go in front; without them the
  // later fields would shift. A blank series likewise becomes 000 at index 22, after 2 + 4 + 14 +
  // 2 digits.
  EXPECT_EQ(cpf.substr(6, 14), "00012345678909");
  EXPECT_EQ(cpf.substr(22, 3), "000");

  // One key, two readings: under vm30 the nine digits from index 34 are the code and there is no
  // emission type; under vm50a the first of them, 1, is the emission type and eight remain for the
  // code.
  auto d = DecodificarChaveNFe(k, vm30, "");
  EXPECT_EQ(d.TipoEmissao, "");
  EXPECT_EQ(d.CodigoNumerico, "100000123");
  d = DecodificarChaveNFe(k, vm50a, "");
  EXPECT_EQ(d.TipoEmissao, "1");
  EXPECT_EQ(d.CodigoNumerico, "00000123");
}

TEST_F(NFeUtils, KeyFailuresAreWrappedAndLogged) {
  struct Case {
    const char* date;
    const char* cuf;
    const char* serie;
    const char* tpEmis;
    const char* cnf;
    const char* reason;
  } cases[] = {
      {"2019-05-10", "35", "1", "1", "123456789", "O Código da nota(cNF) \"123456789\", excede o máximo de 8 dígitos (Manual 4.01)"},
      {"2019-05-10", "35", "1000", "1", "1", "A série não pode ser maior que 999"},
      {"2019-05-10", "35", "1", "12", "1", "O valor do tipo de emissão(tpEmis) \"12\" é inesperado."},
      {"10/05/2019 10:00", "35", "1", "1", "1", "10/05/2019 10:00 Data de Emissão no Formato inválido."},
      {"2019-05-10", "", "1", "1", "1", "Os Campos: Código da UF Emitente =  \rCNPJ/CPF"},
      {"2019-05-10", "S5", "1", "1", "1", "O Código da UF Emitente \"S5\" deve ser um número Inteiro."},
      {"2019-05-10", "35", "A", "1", "1", "A Série do Documento Fiscal \"A\" deve ser um número Inteiro."},
  };
  const std::string folder = home.path().string() + "/";
  for (const auto& c : cases) {
    // Only EqbkNFeCheckParams is caught: another exception type leaves the loop and fails the
    // test, so the wrapping of the original error is checked together with its text.
    try {
      MontarChaveNFe(c.date, c.cuf, "12345678000195", "55", c.serie, "1", c.tpEmis, c.cnf, folder);
      ADD_FAILURE() << c.reason;
    } catch (const EqbkNFeCheckParams& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Falha ao montar chave da NFe - Motivo: " + std::string(c.reason), 0), 0u)
          << e.what();
    }
  }
  EXPECT_TRUE(fs::exists(home / "nfe_exception.log"));
  EXPECT_THROW(DecodificarChaveNFe("3519051234567800019555001000000123100000123", vm60, ""), EqbkCheckParams);
}

TEST_F(NFeUtils, Modulo11) {
  // Remainder 0 and 1 both give "0".
  EXPECT_EQ(CalcularDigitoModulo11("0", 9, false), "0");
  EXPECT_EQ(CalcularDigitoModulo11("5", 9, false), "1");  // 5*2 = 10, 11 - 10
  EXPECT_EQ(CalcularDigitoModulo11("6", 9, false), "0");  // 12 % 11 = 1
  EXPECT_EQ(CalcularDigitoModulo11("1", 9, false), "9");
  // The last argument asks for the bare remainder: 12 % 11 = 1 comes back as it is, where the
  // digit rule gives 0.
  EXPECT_EQ(CalcularDigitoModulo11("6", 9, true), "1");
  EXPECT_THROW(CalcularDigitoModulo11("1a", 9, false), std::invalid_argument);
}

// The 36-digit data code of a contingency DANFE: the parts in their places, then the modulo-11
// digit (computed by hand; a remainder of 0 or 1 gives "0").
TEST_F(NFeUtils, ContingencyDataCode) {
  // 35, 2, the CNPJ, the fourth argument filled to 14 digits, 1, 2 and 10 make 35 digits; their
  // weighted sum is 276 and 276 % 11 = 1, hence the final 0. The second code has the sum 633,
  // remainder 6 and digit 5.
  EXPECT_EQ(CalcularChaveAcesso("35", "2", "12345678000195", "10000", "1", "2", "10", ""),
            "352123456780001950000000001000012100");
  EXPECT_EQ(CalcularChaveAcesso("52", "1", "99999090910270", "150192", "2", "3", "13", ""),
            "521999990909102700000000015019223135");
  EXPECT_THROW(CalcularChaveAcesso("35", "2", "12.345", "1", "1", "2", "10", ""), EqbkNFeCheckTXT);
}

// Texts the ERP and the operators read, one line per failing call.
TEST_F(NFeUtils, MessageTexts) {
  struct Caso {
    // Held as a callable so that the exception is raised inside the try block of the loop and not
    // while the table is built.
    std::function<void()> chamada;
    const char* texto;
  } casos[] = {
      {[] { TqbkNFeXmlUtils::ObterAtributoXml("<a", "infNFe", "versao", ""); },
       "Problema ao localizar o atributo : versao  na tag: infNFe do Xml"},
      {[] { TqbkNFeXmlUtils::ObterIdXml("<a/>", ""); }, "Campo Id não encontrado para nota fiscal"},
      {[] { ValidarHoraUTC("2019-05-10T10:xx:00-03:00", ""); }, "Erro na conversão de horas: minuto inválido"},
      {[] { ValidarHoraUTC("2019-05-10Txx:00:00-03:00", ""); }, "Erro na conversão de horas: Hora inválida"},
      {[] { StrToModoOperacao("SCAN", ""); },
       "Modo Operação informado: SCAN não é suportado. Modos suportados: NORMAL, SVCAN, SVCRS, EPEC"},
      {[] { StrToVersaoManual("5.0A", ""); }, "Versão de Manual não suportada: 5.0A"},
      {[] { CalcularChaveAcesso("35", "2", "12.345", "1", "1", "2", "10", ""); },
       "O campo CNPJ: 12.345 deve ser um número Inteiro"},
  };
  for (const auto& c : casos) {
    try {
      c.chamada();
      ADD_FAILURE() << c.texto;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.texto);
    }
  }
}

TEST_F(NFeUtils, CodesAndEnumerationTexts) {
  // Every state's IBGE code, as the note's cUF, the events' cOrgao and the place rules read it.
  for (const auto& [sigla, codigo] : codigosuf::kEstados) EXPECT_EQ(ObterCodigoUF(sigla), codigo) << sigla;
  EXPECT_EQ(ObterCodigoUF("AN"), "91");
  EXPECT_EQ(ObterCodigoUF("SP"), "35");
  // A sigla with no code gives an empty string and no exception, so a caller has to test the
  // result. EX, used for addresses abroad, is such a case.
  EXPECT_EQ(ObterCodigoUF("XX"), "");
  EXPECT_EQ(ObterCodigoUF("EX"), "");
  EXPECT_EQ(StrToVersaoManual("5.0a", ""), vm50a);
  EXPECT_THROW(StrToVersaoManual("5.0A", ""), EqbkNFeVersaoManualException);
  EXPECT_EQ(StrToModoOperacao("svcan", ""), moSVCAN);
  EXPECT_THROW(StrToModoOperacao("SCAN", ""), EqbkNFeModoOperacaoException);
  EXPECT_EQ(ModoOperacaoToStr(moNormal), "NORMAL");
  EXPECT_EQ(StrToCertificadoKind("smartcard"), ckSmartCard);
  // Unknown text falls back to a default in these two conversions, ckFile and fvDesabilitado,
  // where the manual and mode conversions above raise.
  EXPECT_EQ(StrToCertificadoKind("outro"), ckFile);
  EXPECT_EQ(StrToFrenteVerso("x"), fvDesabilitado);
  EXPECT_EQ(AmbienteParaTpAmb(akHomologacao), "2");
  EXPECT_EQ(VersaoManualPorEsquema(pl_005f, ""), 1);
  EXPECT_EQ(VersaoManualPorEsquema(pl_006j, ""), 2);
  EXPECT_EQ(VersaoManualPorEsquema(pl_006m, ""), 3);
  EXPECT_EQ(VersaoManualPorEsquema(pl_008i2, ""), 4);
  EXPECT_EQ(VersaoManualPorEsquema(pl_009g, ""), 5);
  EXPECT_THROW(VersaoManualPorEsquema(static_cast<TVersaoEsquema>(32), ""), EqbkNFeVersaoManualException);
  EXPECT_EQ(DescricaoEventoManifestacao(210240), "Operacao nao Realizada");
  EXPECT_EQ(DescricaoEventoManifestacao(1), "");
  EXPECT_EQ(MontarTagDocumento(true, "12345678909"), "<CPF>12345678909</CPF>");
  EXPECT_EQ(MontarTagDocumento(true, "12345678000195"), "<CNPJ>12345678000195</CNPJ>");
  EXPECT_EQ(MontarTagDocumento(false, "1"), "1");
}

TEST_F(NFeUtils, GtinMunicipalityAndTolerance) {
  EXPECT_TRUE(ValidarGTIN(""));
  // Weights 1 and 3 alternate: 7+24+9+3+0+0+0+9+1+15+5+0 = 73, and 80 - 73 = 7 is the last digit,
  // so the same number ending in 8 fails.
  EXPECT_TRUE(ValidarGTIN("7891000315507"));
  EXPECT_FALSE(ValidarGTIN("7891000315508"));
  // Eight digits are a valid length too: 27+6+9+8+15+0+21 = 86, and 90 - 86 = 4. Eight zeros also
  // satisfy the sum but are refused, and so is a length of seven.
  EXPECT_TRUE(ValidarGTIN("96385074"));
  EXPECT_FALSE(ValidarGTIN("00000000"));
  EXPECT_FALSE(ValidarGTIN("1234567"));
  EXPECT_THROW(ValidarGTIN("789100031550X"), std::invalid_argument);
  EXPECT_TRUE(ValidarCodigoMunicipio("3550308"));  // São Paulo
  EXPECT_FALSE(ValidarCodigoMunicipio("3550309"));
  // The codes accepted whatever their check digit.
  for (const char* codigo : {"2201919", "2201988", "2202251", "2611533", "3117836", "3152131", "4305871", "5203939", "5203962"})
    EXPECT_TRUE(ValidarCodigoMunicipio(codigo)) << codigo;
  // The exemption goes by the whole code: the computed digit for 430587 is 6, so the neighbour
  // ending in 2 fails while 4305871 passes.
  EXPECT_FALSE(ValidarCodigoMunicipio("4305872"));
  EXPECT_THROW(ValidarCodigoMunicipio("35A0308"), std::invalid_argument);
  EXPECT_TRUE(DentroDaTolerancia(10.01L, 10.0L, 0.01L));
  EXPECT_TRUE(DentroDaTolerancia(9.99L, 10.0L, 0.01L));
  EXPECT_FALSE(DentroDaTolerancia(10.02L, 10.0L, 0.01L));
  // Exact decimals keep both bounds inclusive where binary values miss them.
  auto d = [](const char* t) { return *fb::Decimal::parse(t); };
  EXPECT_TRUE(DentroDaTolerancia(d("0.66"), d("0.16"), d("0.5")));
  EXPECT_TRUE(DentroDaTolerancia(d("-0.34"), d("0.16"), d("0.5")));
  EXPECT_FALSE(DentroDaTolerancia(d("0.6600001"), d("0.16"), d("0.5")));
  EXPECT_FALSE(DentroDaTolerancia(d("-0.35"), d("0.16"), d("0.5")));
  // A default Decimal serves as zero tolerance, so the sum must equal 3.30 exactly; the same sum
  // in binary doubles comes out slightly above 3.3.
  EXPECT_TRUE(DentroDaTolerancia(d("1.10") + d("2.20"), d("3.30"), fb::Decimal()));
}

TEST_F(NFeUtils, DatesAndTimes) {
  auto d = ConverterData("2019-05-10T10:00:00-03:00", "");
  EXPECT_EQ(d.year, 2019);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 10);
  EXPECT_THROW(ConverterData("2019-02-30", ""), EqbkNFEConvertDateException);
  EXPECT_THROW(ConverterData("19-05-10", ""), EqbkNFEConvertDateException);
  EXPECT_EQ(ValidarData(" 2019-05-10 ", ""), "10/05/2019");
  EXPECT_EQ(ValidarData("", ""), "");
  EXPECT_THROW(ValidarData("2019-5-10", ""), EqbkNFEConvertDateException);
  // The version decides which shape is allowed: 3.10 and 4.00 take a date with time and offset,
  // 2.00 refuses it.
  EXPECT_EQ(ValidarDataPorVersao("2019-05-10T10:00:00-03:00", "4.00", ""), "10/05/2019");
  EXPECT_EQ(ValidarDataPorVersao("2019-05-10T10:00:00-03:00", "3.10", ""), "10/05/2019");
  EXPECT_THROW(ValidarDataPorVersao("2019-05-10T10:00:00-03:00", "2.00", ""), EqbkNFEConvertDateException);
  EXPECT_EQ(ValidarHoraUTC("2019-05-10T10:00:00-03:00", ""), "10:00:00");
  EXPECT_EQ(ValidarHoraUTC("  ", ""), "");
  EXPECT_THROW(ValidarHoraUTC("2019-05-10T10:xx:00-03:00", ""), EqbkNFEConvertDateException);
  EXPECT_THROW(ValidarHoraUTC("2019-05-10T10:00", ""), EqbkNFEConvertDateException);
}

TEST_F(NFeUtils, TextSearches) {
  const std::string reply =
      "<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
      "<cStat>100</cStat><protNFe><infProt><chNFe>35080599999090910270550010000000015180051273</chNFe>"
      "<digVal>abc=</digVal></infProt></protNFe></retConsSitNFe>";
  EXPECT_EQ(ObterValorTag("cStat", reply), "100");
  EXPECT_EQ(ObterValorTag("retConsSitNFe", "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">x</retConsSitNFe>"), "x");
  EXPECT_EQ(ObterValorTag("retConsSitNFe", reply), "");  // a start tag with other attributes
  // A longer name that starts with the tag's is another tag; a declaration inside the value is
  // dropped from it as from the tag itself.
  EXPECT_EQ(ObterValorTag("cStat", "<cStatus>9</cStatus><cStat>100</cStat>"), "100");
  EXPECT_EQ(ObterValorTag("det", "<det><prod xmlns=\"http://www.portalfiscal.inf.br/nfe\"><vProd>1</vProd></prod></det>"),
            "<prod><vProd>1</vProd></prod>");
  EXPECT_EQ(ObterValorTag("vProd", "<vProd>1"), "");
  EXPECT_EQ(ObterValorSubTag("infProt", "digVal", reply), "abc=");
  EXPECT_EQ(ObterCStat(reply), "100");
  EXPECT_EQ(ObterChNFe(reply), "35080599999090910270550010000000015180051273");
  EXPECT_TRUE(CompararDigestValue("<DigestValue>abc=</DigestValue>", reply));
  EXPECT_EQ(ObterNRec("<retEnviNFe><infRec><nRec>351000000000001</nRec></infRec></retEnviNFe>"), "351000000000001");

  const std::string evento =
      "<evento><infEvento Id=\"ID110111351\"><chNFe>K1</chNFe><tpEvento>110110</tpEvento></infEvento>"
      "<infEvento Id=\"ID110111352\"><chNFe>K2</chNFe><tpEvento>110111</tpEvento></infEvento></evento>";
  EXPECT_EQ(ObterConteudoTag("infEvento", evento).rfind("Id=\"ID110111351\">", 0), 0u);
  EXPECT_TRUE(VerificarEventoCancelamento("K2", evento));
  // K1 and 110111 both occur in the text, but not in the same infEvento: key and event type have
  // to be matched event by event.
  EXPECT_FALSE(VerificarEventoCancelamento("K1", evento));
  EXPECT_TRUE(XmlAssinado("<NFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature></NFe>"));
  EXPECT_FALSE(XmlAssinado("<NFe><Signature><SignedInfo/></Signature></NFe>"));
  EXPECT_EQ(ContarInfNFe("<infNFe Id=\"a\"/><infNFe Id=\"b\"/>"), 2);
  EXPECT_EQ(ObterChaveInfNFe("<infNFe Id=\"NFe35080599999090910270550010000000015180051273\" versao=\"4.00\">"),
            "35080599999090910270550010000000015180051273");
}


// The one pass over a text gives for every tag what a search of the text for that tag gives:
// over texts of NF-e shapes and over texts made of pieces that can fool a pass (a start with
// attributes, the namespace declaration on a start or an end, self-closed and unclosed elements,
// a name inside another, ends before starts, a start inside a start, line breaks in tags).
TEST_F(NFeUtils, OnePassOverATextGivesWhatEachTagSearchGives) {
  // Ends with the bracket that closes a tag, so it completes an unfinished start such as prod, or
  // an unfinished end such as z, with the declaration in it.
  const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  std::vector<std::string> textos = {
      "<retConsSitNFe versao=\"4.00\"" + ns + "<tpAmb>2</tpAmb><cStat>100</cStat><protNFe><infProt>"
      "<digVal>abc=</digVal></infProt></protNFe></retConsSitNFe>",
      "<det nItem=\"1\"><prod" + ns + "<vProd>1</vProd></prod><vProd>2</vProd></det>",
      "<a><b>1</b><a>2</a></a>",
      "</x><x>7</x><x>8</x>",
      "<x/><x></x><y />",
      "<z>1</z" + ns + "<z" + ns + "2</z>",
      "<a b=\">\">v</a><a>w</a>",
      "<a<b>c</b></a>",
      "<ns:x>1</ns:x><x>2</x>",
      "<a\n>1</a><a>2</a\n><a>3</a>",
      "<vProd>1",
      "",
  };
  // Texts made of such pieces, the same on every run.
  const std::vector<std::string> pecas = {"<a>", "</a>", "<b>", "</b>", "<a", "</a", "<b", ns, ">", " ", "a", "b",
                                          "1", "<a/>", "<", "/", "\n", "<ab>", "</ab>", "<a x=\"1\">"};
  // Fixed seed of a linear congruential generator; unsigned 32-bit arithmetic wraps by definition,
  // so the texts, and a failure among them, can be repeated on another platform.
  std::uint32_t semente = 12345;
  for (int t = 0; t < 3000; ++t) {
    std::string texto;
    // The high 16 bits are used because the low bits of such a generator repeat in short cycles;
    // the remainder then gives 1 to 14 pieces.
    const int n = 1 + static_cast<int>((semente = semente * 1103515245u + 12345u) >> 16) % 14;
    for (int i = 0; i < n; ++i) texto += pecas[((semente = semente * 1103515245u + 12345u) >> 16) % pecas.size()];
    textos.push_back(texto);
  }
  const std::vector<std::string> tags = {"a",      "b",   "ab",   "x",     "y",  "z", "ns:x", "det", "prod", "vProd",
                                         "cStat",  "digVal", "infProt", "retConsSitNFe", "a b", "/a", "", "a>"};
  for (const auto& texto : textos) {
    const TqbkValoresTag valores(texto);
    for (const auto& tag : tags) EXPECT_EQ(valores.Valor(tag), ObterValorTag(tag, texto)) << tag << " in " << texto;
  }
}
TEST_F(NFeUtils, XmlTools) {
  const std::string lote =
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe35080599999090910270550010000000015180051273\" "
      "versao=\"4.00\"><ide/></infNFe></NFe><NFe><infNFe Id=\"NFe2\" versao=\"4.00\"><ide/></infNFe></NFe></enviNFe>";
  EXPECT_EQ(TqbkNFeXmlUtils::ObterIdInfNFe(lote, false), "35080599999090910270550010000000015180051273");
  EXPECT_EQ(TqbkNFeXmlUtils::ObterIdInfNFe(lote, true), "NFe35080599999090910270550010000000015180051273");
  EXPECT_EQ(TqbkNFeXmlUtils::ObterAtributoXml(lote, "infNFe", "versao", ""), "4.00");
  // A readable text without the attribute gives an empty string; the broken one on the next line
  // raises.
  EXPECT_EQ(TqbkNFeXmlUtils::ObterAtributoXml(lote, "ide", "x", ""), "");
  EXPECT_THROW(TqbkNFeXmlUtils::ObterAtributoXml("<a", "a", "b", ""), EqbkNFeException);
  EXPECT_EQ(TqbkNFeXmlUtils::ObterNoInfNFe(lote), 2);
  // Notes are counted from 0, so index 1 is the second; an index past the end gives an empty
  // string, not an exception.
  EXPECT_EQ(TqbkNFeXmlUtils::ObterInfNFe(1, lote, false), "<infNFe Id=\"NFe2\" versao=\"4.00\"><ide/></infNFe>");
  EXPECT_EQ(TqbkNFeXmlUtils::ObterInfNFe(2, lote, false), "");
  EXPECT_EQ(TqbkNFeXmlUtils::ObterInfNFe(0, lote, true), "");
  EXPECT_NE(TqbkNFeXmlUtils::ObterNoNFe(1, lote, false).find("Id=\"NFe2\""), std::string::npos);
  EXPECT_EQ(TqbkNFeXmlUtils::ObterNoNFe(5, lote, false), "");
  EXPECT_EQ(TqbkNFeXmlUtils::ObterIdXml(lote, ""), "NFe35080599999090910270550010000000015180051273");
  EXPECT_THROW(TqbkNFeXmlUtils::ObterIdXml("<a/>", ""), EqbkNFeException);
}

TEST_F(NFeUtils, Escaping) {
  EXPECT_EQ(EscaparXml("Tom & Jerry"), "Tom &amp; Jerry");
  EXPECT_EQ(EscaparXml("a < b > \"c\" 'd'"), "a &lt; b &gt; &quot;c&quot; &apos;d&apos;");
  EXPECT_EQ(EscaparXml("already &lt; &amp; here"), "already &lt; &amp; here");
  // Numeric references are kept (a decimal one gets its missing semicolon); every other
  // ampersand is escaped, also in a text that holds references.
  struct Caso {
    const char* texto;
    // In the row of refused references, zero is no XML character, 1114112 is one above the last
    // code point 1114111, the long run of nines would overflow a 64-bit integer, and a hexadecimal
    // reference needs a small x and its semicolon.
    const char* escapado;
  } casos[] = {
      {"Caf&#233 & Cia", "Caf&#233; &amp; Cia"},
      {"A&B &#233;", "A&amp;B &#233;"},
      {"fim &#233", "fim &#233;"},
      {"ok &#233; &#xE9; &#x1F600;", "ok &#233; &#xE9; &#x1F600;"},
      {"&#; &#x; &#xE9 &#X41; &#0; &#1114112; &#99999999999999999999;",
       "&amp;#; &amp;#x; &amp;#xE9 &amp;#X41; &amp;#0; &amp;#1114112; &amp;#99999999999999999999;"},
      {"&eacute; &AMP; &amp; &lt;", "&amp;eacute; &amp;AMP; &amp; &lt;"},
      {"R&D <x> &#38;", "R&amp;D &lt;x&gt; &#38;"},
  };
  for (const auto& c : casos) {
    const std::string escapado = EscaparXml(c.texto);
    EXPECT_EQ(escapado, c.escapado) << c.texto;
    EXPECT_NO_THROW(fb::xml::Document::parse("<a b=\"" + escapado + "\">" + escapado + "</a>")) << escapado;
    // Escaping an already escaped text must change nothing, so a value that passes through twice
    // does not have its ampersands escaped again.
    EXPECT_EQ(EscaparXml(escapado), escapado) << "escaped twice: " << c.texto;
  }
  EXPECT_EQ(SubstituirEComercial("a&b&#65;", "&", "+"), "a+b&#65;");
  EXPECT_TRUE(ContemEntidadeXml("x &AMP; y"));
  EXPECT_FALSE(ContemEntidadeXml("x & y"));
}

TEST_F(NFeUtils, SepararStringAndPaths) {
  auto parts = SepararString("a;b;;c", ";");
  // Three separators give four parts, the empty one included; an empty text gives no part at all,
  // not one empty part.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[2], "");
  EXPECT_TRUE(SepararString("", ";").empty());
  EXPECT_EQ(FormatoNumericoBrasil().DecimalSeparator, ',');

  fs::create_directories(home / "Logs");
  const std::string root = home.path().string() + "/";
  EXPECT_EQ(AjustarCaminho("Logs"), root + "Logs/");
  EXPECT_EQ(AjustarCaminho("Logs\\"), root + "Logs/");
  EXPECT_EQ(AjustarCaminho(""), "");
  EXPECT_EQ(AjustarCaminho("\\\\servidor\\pasta"), "//servidor/pasta");
  EXPECT_EQ(ObterDiretorioAplicacao(""), root);
  EXPECT_TRUE(DiretorioExiste(root + "Logs"));
  EXPECT_FALSE(DiretorioExiste(root + "Nada"));

  fs::create_directories(home / "NFE" / "Templates" / "vm60");
  std::string templates = root + "NFE\\Templates\\vm60\\";
  // The argument is changed in place: the version folder vm60 at its end goes away, and the
  // backslashes come out as slashes.
  RemoverPastaVersao(templates);
  EXPECT_EQ(templates, root + "NFE/Templates/");
}
