/*
 * Builds, splits and checks the 44-digit NF-e access key, converts settings to and from text,
 * checks codes and dates, reads values out of NF-e XML, escapes text for it and resolves paths
 * against the program's folder. XML is read in two ways: by plain text search, through
 * ObterValorTag or the one-pass index of TqbkValoresTag, and by parsing with XPath in
 * TqbkNFeXmlUtils. The free functions share no mutable state. Where a function takes
 * diretorioLogErro, it hands the folder to the exceptions it raises, which write their log line
 * there.
 */
#include "fiscal/nfe/base/qbkNFeUtils.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "platform/server/CertificateStore.h"

#include <string.h>

#include <array>
#include <cstring>
#include <functional>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fb::nfe {

namespace fs = std::filesystem;

namespace {

// A whole 64-bit number as a conversion to Int64 reads it: optional sign, then digits only.
bool isInt64(std::string_view s) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over here. A lone
  // "+" then leaves nothing to read and is refused.
  if (*b == '+') ++b;
  if (b == e) return false;
  long long v;
  auto r = std::from_chars(b, e, v);
  // A value beyond 64 bits sets an error code, and stopping short of the end means a stray
  // character, so "12a" is refused too.
  return r.ec == std::errc() && r.ptr == e;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Raises std::invalid_argument, not an exception of the NF-e family, so a letter in a GTIN or in a
// date part leaves ValidarGTIN and ConverterData as that type and without a log line.
int digitOf(char c) {
  if (c < '0' || c > '9') throw std::invalid_argument(fb::formatMessage("'%s' is not a valid integer value", c));
  return c - '0';
}

// Where substr would raise std::out_of_range for a start past the end, this gives an empty text.
// The date readers depend on it: they slice first and check the length of each part afterwards.
std::string cut(const std::string& s, std::size_t pos, std::size_t len) {
  return pos < s.size() ? s.substr(pos, len) : std::string();
}

// Zero padding of the outside utility: on the left, to the width; a longer text stays whole.
std::string preencherZeros(const std::string& text, int width) { return fb::padLeft(text, width, '0'); }

const std::array<std::pair<const char*, const char*>, 28> kCodigosUF{{
    {"AC", "12"}, {"AL", "27"}, {"AP", "16"}, {"AM", "13"}, {"BA", "29"}, {"CE", "23"}, {"DF", "53"},
    {"ES", "32"}, {"GO", "52"}, {"MA", "21"}, {"MT", "51"}, {"MS", "50"}, {"MG", "31"}, {"PA", "15"},
    {"PB", "25"}, {"PR", "41"}, {"PE", "26"}, {"PI", "22"}, {"RJ", "33"}, {"RN", "24"}, {"RS", "43"},
    {"RO", "11"}, {"RR", "14"}, {"SC", "42"}, {"SP", "35"}, {"SE", "28"}, {"TO", "17"}, {"AN", "91"},
}};

// The leading blank and the closing ">" belong to the marker, so it matches only a declaration
// that ends its start tag; one followed by another attribute is not matched.
constexpr const char* kNFeDefaultNs = " xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
constexpr const char* kSignatureStart = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";

// Takes up to `length` characters after the first marker without looking at them. No marker gives
// an empty text, and a text that ends early gives a shorter one.
std::string afterMarker(const std::string& xml, const std::string& marker, std::size_t length) {
  auto p = xml.find(marker);
  if (p == std::string::npos) return {};
  return xml.substr(p + marker.size(), length);
}

// The error_code overload keeps an unreadable path from raising; it counts as no directory.
bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool existsAny(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

// ---- access key -----------------------------------------------------------------------------

std::string MontarChaveNFe(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                           const std::string& modelo, const std::string& serie, const std::string& numero,
                           const std::string& tpEmis, const std::string& cNF, const std::string& diretorioLogErro) {
  // The key reserves 14 positions for the document, so an 11-digit CPF gets three zeros in front.
  const std::string doc = cnpjCpf.size() == 11 ? "000" + cnpjCpf : cnpjCpf;
  // Every check stands inside this try, so whatever fails reaches the caller as EqbkNFeCheckParams
  // with the reason in its text. The inner exceptions of the NF-e family log when they are built,
  // so a refused field leaves two lines in the log: its own and the one of the catch below.
  try {
    if (cNF.size() >= 9)
      throw EqbkCheckParams("O Código da nota(cNF) \"" + cNF + "\", excede o máximo de 8 dígitos (Manual 4.01)",
                            diretorioLogErro);
    if (serie.size() >= 4) throw EqbkCheckParams("A série não pode ser maior que 999", diretorioLogErro);
    if (tpEmis.size() != 1)
      throw EqbkCheckParams("O valor do tipo de emissão(tpEmis) \"" + tpEmis + "\" é inesperado.", diretorioLogErro);
    // Only the length is tested, because the key needs no more than the year digits at positions 2
    // and 3 and the month at 5 and 6, which both forms hold in the same place.
    if (dataEmissao.size() != 10 && dataEmissao.size() != 25)
      throw CreateFmt<EqbkNFeCheckParams>(
          "%s Data de Emissão no Formato inválido.Utilizar YYYY-MM-DD para NF-e 2.0 ou YYYY-MM-DDTHH:mm:ssTZD "
          "para NF-e 3.10 e 4.00",
          diretorioLogErro, dataEmissao);
    if (cUF.empty() || doc.empty() || modelo.empty() || numero.empty() || cNF.empty() || tpEmis.empty())
      throw CreateFmt<EqbkNFeCheckParams>(
          "Os Campos: Código da UF Emitente = %s \rCNPJ/CPF do Emitente = %s \rCódigo do Modelo do Documento "
          "Fiscal = %s \rNúmero da Nota Fiscal = %s\rTipo de Emissão = %s\rCódigo (controle do sistema) Nota "
          "Fiscal = %s\rsão campos obrigatórios para o cálculo do dígito verificador.",
          diretorioLogErro, cUF, doc, modelo, numero, tpEmis, cNF);
    const std::array<std::pair<const std::string*, const char*>, 7> numbers{{
        {&cUF, "O Código da UF Emitente "},
        {&doc, "O CNPJ/CPF do Emitente "},
        {&modelo, "O Código do Modelo do Documento Fiscal "},
        {&serie, "A Série do Documento Fiscal "},
        {&numero, "O Número da Nota Fiscal "},
        {&cNF, "O Código (controle do sistema) Nota Fiscal "},
        {&tpEmis, "O Tipo de Emissão "},
    }};
    for (const auto& [value, text] : numbers) {
      // The series alone may be empty; the padding below turns it into "000".
      if (value == &serie && serie.empty()) continue;
      if (!isInt64(*value))
        throw EqbkNFeCheckParams(std::string(text) + "\"" + *value + "\" deve ser um número Inteiro.",
                                 diretorioLogErro);
    }
    // The widths add up to 43: UF 2, year and month 4, document 14, model 2, series 3, number 9,
    // emission type 1, code 8. For UF 35, 2024-03-15, model 55, series 1, number 123, type 1 and
    // code 456 the text is 35 2403, the document, then 55 001 000000123 1 00000456, without the
    // blanks.
    std::string digits = preencherZeros(cUF, 2) + dataEmissao.substr(2, 2) + dataEmissao.substr(5, 2) + doc + modelo +
                         preencherZeros(serie, 3) + preencherZeros(numero, 9) + tpEmis + preencherZeros(cNF, 8);
    // The modulo-11 digit is taken over the 43 characters and becomes the 44th.
    return digits + CalcularDigitoModulo11(digits, 9, false);
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFeCheckParams>("Falha ao montar chave da NFe - Motivo: %s", diretorioLogErro, e.what());
  }
}

TqbkDecodeChaveNFe DecodificarChaveNFe(const std::string& chave, TVersaoManual versao,
                                       const std::string& diretorioLogErro) {
  // The fixed cuts below rely on this length. The characters themselves are not tested here, so a
  // key with letters is still split.
  if (chave.size() != 44)
    throw CreateFmt<EqbkCheckParams>("A Chave da NFe %s deve possuir exatamente 44 dígitos.", diretorioLogErro,
                                     chave);
  TqbkDecodeChaveNFe d;
  d.cUF = chave.substr(0, 2);
  d.AAMM = chave.substr(2, 4);
  d.CNPJ = chave.substr(6, 14);
  d.Modelo = chave.substr(20, 2);
  d.Serie = chave.substr(22, 3);
  d.Numero = chave.substr(25, 9);
  d.DigitoVerificador = chave.substr(43, 1);
  // Both layouts fill positions 34 to 42 and leave 43 to the check digit. The older one holds a
  // 9-digit code there; from vm40 on the first position is the emission type and the code has 8
  // digits. TipoEmissao therefore stays empty for vm202a and vm30.
  switch (versao) {
    case vm202a:
    case vm30:
      d.CodigoNumerico = chave.substr(34, 9);
      break;
    case vm40:
    case vm50:
    case vm50a:
    case vm60:
      d.TipoEmissao = chave.substr(34, 1);
      d.CodigoNumerico = chave.substr(35, 8);
      break;
    default:
      throw EqbkChaveNFeException("Versão de Manual não suportada para decodificação.", diretorioLogErro);
  }
  return d;
}

// False means a wrong check digit only. A key of the wrong length raises while it is decoded, and
// in the newer layouts a part that is not numeric raises while the key is rebuilt.
bool ValidarChaveNFe(const std::string& chave, TVersaoManual versao, const std::string& diretorioLogErro) {
  TqbkDecodeChaveNFe d = DecodificarChaveNFe(chave, versao, diretorioLogErro);
  if (versao == vm202a || versao == vm30) {
    // The old layout has no emission type in the key: its check digit is the modulo-11 digit of
    // the first 43 digits as they stand.
    return CalcularDigitoModulo11(std::string_view(chave).substr(0, 43), 9, false) == d.DigitoVerificador;
  }
  // The decoded parts already have their full width, so the padding in MontarChaveNFe adds nothing
  // and the digit is computed over the same 43 characters. The document arrives with 14 positions,
  // so a CPF is not widened a second time.
  std::string rebuilt = MontarChaveNFe(MontarDataChave(d.AAMM), d.cUF, d.CNPJ, d.Modelo, d.Serie, d.Numero,
                                       d.TipoEmissao, d.CodigoNumerico, diretorioLogErro);
  return rebuilt.size() == 44 && rebuilt.substr(43, 1) == d.DigitoVerificador;
}

// The key holds neither century nor day, so 20 and 01 are put in: "2403" gives "2024-03-01", from
// which MontarChaveNFe takes "24" and "03" back out by position.
std::string MontarDataChave(const std::string& aamm) {
  return fb::formatMessage("%s-%s-%s", "20" + cut(aamm, 0, 2), cut(aamm, 2, 2), "01");
}

std::string CalcularChaveAcesso(const std::string& cUF, const std::string& tpEmis, const std::string& documento,
                                const std::string& valorNF, const std::string& icmsProprio,
                                const std::string& icmsST, const std::string& diaEmissao,
                                const std::string& diretorioLogErro) {
  // Only the document is tested for being a number. UF and value are padded to 2 and 14 positions
  // below, while the emission type, both ICMS marks and the day are joined as they come, so the
  // caller must give them at their final width.
  if (!isInt64(documento))
    throw CreateFmt<EqbkNFeCheckTXT>("O campo CNPJ: %s deve ser um número Inteiro", diretorioLogErro, documento);
  std::string digits =
      preencherZeros(cUF, 2) + tpEmis + documento + preencherZeros(valorNF, 14) + icmsProprio + icmsST + diaEmissao;
  return digits + CalcularDigitoModulo11(digits, 9, false);
}

// ---- codes and texts ------------------------------------------------------------------------

std::string ObterCodigoUF(const std::string& uf) {
  // Case is ignored, so "sp" gives "35"; an abbreviation outside the table gives an empty text and
  // no exception.
  for (const auto& [sigla, codigo] : kCodigosUF)
    if (fb::iequals(uf, sigla)) return codigo;
  return {};
}

std::string VersaoManualToStr(TVersaoManual v) {
  switch (v) {
    case vm202a: return "2.0.2a";
    case vm30: return "3.0";
    case vm40: return "4.0";
    case vm50: return "5.0";
    case vm50a: return "5.0a";
    case vm60: return "6.0";
  }
  return {};
}

TVersaoManual StrToVersaoManual(const std::string& texto, const std::string& diretorioLogErro) {
  // Compares against the texts of VersaoManualToStr, which keeps both directions in step. A new
  // manual version has to be added to this list as well, or its text is refused. The comparison is
  // exact, case included.
  for (TVersaoManual v : {vm202a, vm30, vm40, vm50, vm50a, vm60})
    if (texto == VersaoManualToStr(v)) return v;
  throw CreateFmt<EqbkNFeVersaoManualException>("Versão de Manual não suportada: %s", diretorioLogErro, texto);
}

std::string ModoOperacaoToStr(TModoOperacao m) {
  switch (m) {
    case moSVCAN: return "SVCAN";
    case moSVCRS: return "SVCRS";
    case moEPEC: return "EPEC";
    // moNormal has no case of its own and is served by the default, as is a value outside the
    // enumeration.
    default: return "NORMAL";
  }
}

TModoOperacao StrToModoOperacao(const std::string& texto, const std::string& diretorioLogErro) {
  const std::string t = fb::upper(texto);
  if (t == "NORMAL") return moNormal;
  if (t == "SVCAN") return moSVCAN;
  if (t == "SVCRS") return moSVCRS;
  if (t == "EPEC") return moEPEC;
  throw EqbkNFeModoOperacaoException(
      fb::formatMessage("Modo Operação informado: %s não é suportado. ", texto) + "Modos suportados: NORMAL, SVCAN, SVCRS, EPEC",
      diretorioLogErro);
}

std::string CertificadoKindToStr(TCertificadoKind k) { return fb::platform::NomeTipoCertificado(k); }

// The platform's number is cast as it is, so the order of TCertificadoKind has to agree with the
// numbers the platform uses.
TCertificadoKind StrToCertificadoKind(const std::string& texto) {
  return static_cast<TCertificadoKind>(fb::platform::TipoCertificadoDoNome(texto));
}

std::string FrenteVersoToStr(TImprimirFrenteVersoKind k) {
  switch (k) {
    case fvVertical: return "VERTICAL";
    case fvHorizontal: return "HORIZONTAL";
    default: return "DESABILITADO";
  }
}

// Unlike StrToModoOperacao, an unknown or empty text is no error here: it means fvDesabilitado.
TImprimirFrenteVersoKind StrToFrenteVerso(const std::string& texto) {
  const std::string t = fb::upper(texto);
  if (t == "VERTICAL") return fvVertical;
  if (t == "HORIZONTAL") return fvHorizontal;
  return fvDesabilitado;
}

std::string AmbienteParaTpAmb(TAmbienteKind a) { return a == akProducao ? "1" : "2"; }

// Works on ranges of ordinals, so a new schema package must be inserted inside its group in the
// enumeration. pl_008i1 gives 4 because it stands between pl_008a and pl_008i2; a value placed
// after pl_009g would fall through to the exception.
int VersaoManualPorEsquema(TVersaoEsquema esquema, const std::string& diretorioLogErro) {
  const int o = static_cast<int>(esquema);
  if (o >= pl_005a && o <= pl_005f) return 1;
  if (o >= pl_006e && o <= pl_006j) return 2;
  if (o >= pl_006m && o <= pl_006v) return 3;
  if (o >= pl_008a && o <= pl_008i2) return 4;
  if (o >= pl_009 && o <= pl_009g) return 5;
  throw EqbkNFeVersaoManualException(
      "A Versão de Esquema não está referenciada a nenhuma versão de Manual de Integração.", diretorioLogErro);
}

// A code outside the four gives an empty text, which the caller has to test for.
std::string DescricaoEventoManifestacao(int tpEvento) {
  switch (tpEvento) {
    case 210200: return "Confirmacao da Operacao";
    case 210210: return "Ciencia da Operacao";
    case 210220: return "Desconhecimento da Operacao";
    case 210240: return "Operacao nao Realizada";
    default: return {};
  }
}

std::string MontarTagDocumento(bool comTag, const std::string& documento) {
  if (!comTag) return documento;
  // The length alone decides: 11 characters make a CPF, and any other length, an empty text
  // included, is written as a CNPJ.
  if (documento.size() == 11) return "<CPF>" + documento + "</CPF>";
  return "<CNPJ>" + documento + "</CNPJ>";
}

// ---- checks ---------------------------------------------------------------------------------

bool ValidarGTIN(const std::string& gtin) {
  // An empty code counts as valid, so a caller that requires one must test for that itself.
  if (gtin.empty()) return true;
  const std::size_t l = gtin.size();
  if (l != 8 && l != 12 && l != 13 && l != 14 && l != 18) return false;
  // A code of zeros only has sum 0 and check digit 0 and would pass the calculation, so it is
  // refused beforehand.
  if (gtin.find_first_not_of('0') == std::string::npos) return false;
  static const std::string kPesos = "31313131313131313";
  // The weights are aligned at the right, so that the digit before the check digit weighs 3 at
  // every length. A 13-digit code takes the last 12 weights and starts with 1; an 8-digit code
  // takes the last 7 and starts with 3.
  const std::string pesos = kPesos.substr(kPesos.size() - (l - 1));
  int soma = 0;
  for (std::size_t i = 0; i + 1 < l; ++i) soma += digitOf(gtin[i]) * (pesos[i] - '0');
  // The check digit completes the sum to a multiple of ten. For 7891234567895 the first 12 digits
  // give 135, so 5 is expected. A sum that is already a multiple needs 0, where 10 minus the
  // remainder would give 10.
  const int esperado = soma % 10 == 0 ? 0 : 10 - soma % 10;
  return esperado == digitOf(gtin[l - 1]);
}

bool ValidarCodigoMunicipio(const std::string& codigo) {
  // A text that is no number raises, while a number that is no municipality code returns false;
  // callers have to be ready for both.
  if (!isInt64(codigo)) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid integer value", codigo));
  long long n = std::stoll(codigo.front() == '+' ? codigo.substr(1) : codigo);
  // These codes are accepted before any calculation. 2201919, for one, would not pass it: its sum
  // is 19, which calls for 1 where the code ends in 9.
  for (long long aceito : {2201919LL, 2201988LL, 2202251LL, 2611533LL, 3117836LL, 3152131LL, 4305871LL, 5203939LL,
                           5203962LL})
    if (n == aceito) return true;
  // A negative number gets past the test above, so the digits are checked again before the
  // arithmetic on characters; a sign or a short code ends here.
  if (codigo.size() < 7 || !allDigits(codigo.substr(0, 7))) return false;
  int soma = 0;
  for (int i = 0; i < 6; ++i) {
    // The weights alternate 1 and 2, and a product of two digits counts as the sum of its digits.
    // For 3550308 the terms are 3, 1 (from 10), 5, 0, 3 and 0; their sum 12 calls for the check
    // digit 8.
    int p = (codigo[i] - '0') * (i % 2 == 0 ? 1 : 2);
    soma += p > 9 ? p / 10 + p % 10 : p;
  }
  const int esperado = soma % 10 == 0 ? 0 : 10 - soma % 10;
  return esperado == codigo[6] - '0';
}

bool DentroDaTolerancia(long double valor, long double referencia, long double tolerancia) {
  // Both limits belong to the range.
  return valor >= referencia - tolerancia && !(valor > referencia + tolerancia);
}

bool DentroDaTolerancia(const fb::Decimal& valor, const fb::Decimal& referencia, const fb::Decimal& tolerancia) {
  return valor >= referencia - tolerancia && !(valor > referencia + tolerancia);
}

// ---- dates and times ------------------------------------------------------------------------

namespace {

const char* kErroData = "Erro na conversão de datas: ";
const char* kErroHora = "Erro na conversão de horas: ";

// Marked noreturn, so the callers go on after a failed check without a return of their own.
[[noreturn]] void erroData(const std::string& motivo, const std::string& dir) {
  throw EqbkNFEConvertDateException(kErroData + motivo, dir);
}

// Year, month and day of a text read by position; the checks of ValidarData.
std::string dataPorPartes(const std::string& t, const std::string& dir) {
  // The characters at positions 4 and 7 are skipped unread and whatever follows the day is
  // ignored, so a date with a time behind it works as well. "2024-03-15" gives "15/03/2024".
  std::string ano = cut(t, 0, 4), mes = cut(t, 5, 2), dia = cut(t, 8, 2);
  if (ano.size() != 4 || !allDigits(ano)) erroData("ano inválido", dir);
  if (mes.size() != 2 || !allDigits(mes)) erroData("mês inválido", dir);
  if (dia.size() != 2) erroData("dia inválido", dir);
  return fb::formatMessage("%s/%s/%s", dia, mes, ano);
}

}  // namespace

// Reads the first ten characters by position, so a date-time is accepted too. The text is not
// trimmed and an empty one raises, whereas ValidarData trims and answers an empty text with an
// empty text.
fb::DateTime ConverterData(const std::string& texto, const std::string& diretorioLogErro) {
  std::string ano = cut(texto, 0, 4), mes = cut(texto, 5, 2), dia = cut(texto, 8, 2);
  if (ano.size() != 4) erroData("ano inválido", diretorioLogErro);
  if (mes.size() != 2) erroData("mês inválido", diretorioLogErro);
  if (dia.size() != 2) erroData("dia inválido", diretorioLogErro);
  fb::DateTime d;
  auto number = [](const std::string& s) {
    // digitOf is called only for its exception: stoi alone would stop at the first character that
    // is no digit and read "2a" as 2.
    for (char c : s) digitOf(c);
    return std::stoi(s);
  };
  d.year = number(ano);
  d.month = number(mes);
  d.day = number(dia);
  if (!d.valid()) erroData("data inválida", diretorioLogErro);
  return d;
}

// Returns the date rewritten as day/month/year, not a yes or no; a blank text gives an empty
// result and no exception.
std::string ValidarData(const std::string& texto, const std::string& diretorioLogErro) {
  const std::string t = fb::trim(texto);
  if (t.empty()) return {};
  if (t.size() != 10) erroData("data inválida", diretorioLogErro);
  return dataPorPartes(t, diretorioLogErro);
}

std::string ValidarDataPorVersao(const std::string& texto, const std::string& versaoLeiaute,
                                 const std::string& diretorioLogErro) {
  const std::string t = fb::trim(texto);
  if (t.empty()) return {};
  // Only these two layout versions fix the length, 10 for the plain date and 25 for the date with
  // time and offset. Under any other version the text goes straight to the checks of its parts.
  if ((versaoLeiaute == "2.00" && t.size() != 10) || (versaoLeiaute == "3.10" && t.size() != 25))
    erroData("data inválida", diretorioLogErro);
  return dataPorPartes(t, diretorioLogErro);
}

// Gives the time of day as it is written. "2024-03-15T10:20:30-03:00" yields "10:20:30": the
// offset is dropped and no shift to UTC is made.
std::string ValidarHoraUTC(const std::string& texto, const std::string& diretorioLogErro) {
  const std::string t = fb::trim(texto);
  if (t.empty()) return {};
  auto erro = [&](const char* motivo) {
    throw EqbkNFEConvertDateException(std::string(kErroHora) + motivo, diretorioLogErro);
  };
  if (t.size() != 25) erro("hora inválida");
  // The fixed length of 25 tested above keeps these cuts inside the text.
  std::string hora = t.substr(11, 2), minuto = t.substr(14, 2), segundo = t.substr(17, 2);
  if (!allDigits(hora)) erro("Hora inválida");
  if (!allDigits(minuto)) erro("minuto inválido");
  if (segundo.size() != 2) erro("segundo inválido");
  return fb::formatMessage("%s:%s:%s", hora, minuto, segundo);
}

// ---- text searches --------------------------------------------------------------------------

// The value reads the text as if each default NF-e namespace declaration (the one that closes a
// start tag) were a bare ">", so "<tag xmlns=...>" counts as "<tag>". The declaration holds no "<"
// and ends in the only ">" it has, so the search is made in place on the text itself: a name
// followed by ">" or by the declaration, and only the value found is copied.
namespace {

// std::string::find with the C library's substring search: the tag searches run a few hundred
// times per item, and a search that stops at every "<" to compare costs several times more.
std::size_t AcharTexto(const std::string& texto, const std::string& agulha, std::size_t de) {
  // Without this test the subtraction below would wrap round to a huge length. A start equal to
  // the size is allowed and simply finds nothing.
  if (de > texto.size()) return std::string::npos;
  const void* achado = ::memmem(texto.data() + de, texto.size() - de, agulha.data(), agulha.size());
  // The position counts from the beginning of the text, not from `de`.
  return achado ? static_cast<std::size_t>(static_cast<const char*>(achado) - texto.data()) : std::string::npos;
}

}  // namespace

// An absent tag, a start without its end and an empty element all give an empty text, so the
// result does not tell them apart. The value ends at the first end tag of the name, also when an
// element of the same name is nested inside.
std::string ObterValorTag(const std::string& tag, const std::string& xml) {
  const std::string_view ns = kNFeDefaultNs;
  auto marca = [&](const std::string& inicio, std::size_t de, std::size_t& depois) {
    // A hit may be only the beginning of a longer name, as cNF is of cNFe. Then neither test below
    // holds and the search goes on one character further.
    for (auto p = AcharTexto(xml, inicio, de); p != std::string::npos; p = AcharTexto(xml, inicio, p + 1)) {
      const std::size_t q = p + inicio.size();
      if (q < xml.size() && xml[q] == '>') {
        depois = q + 1;
        return p;
      }
      // q is at most the size of the text, a start that compare still accepts; at the very end it
      // just finds no match.
      if (xml.compare(q, ns.size(), ns) == 0) {
        depois = q + ns.size();
        return p;
      }
    }
    return std::string::npos;
  };
  std::size_t inicio = 0, fim = 0;
  if (marca("<" + tag, 0, inicio) == std::string::npos) return {};
  // The search starts where the value begins, so an end tag standing before the start tag is not
  // taken.
  const std::size_t e = marca("</" + tag, inicio, fim);
  if (e == std::string::npos) return {};
  const std::string_view valor(xml.data() + inicio, e - inicio);
  // Declarations on elements inside the value are reduced to a bare ">" as well, and that copy is
  // made only when there is one.
  return valor.find(ns) == std::string_view::npos ? std::string(valor) : fb::replaceAll(valor, ns, ">");
}

namespace {

// A tag the one pass finds as ObterValorTag's search finds it: not empty, without ">", "<" or
// blanks, not starting with "/" (which would be an end tag's). Every tag the readers use is one.
bool TagDaPassagem(std::string_view tag) {
  return !tag.empty() && tag.front() != '/' && tag.find_first_of("<> ") == std::string_view::npos;
}

}  // namespace

// The pass: at each "<", the name that follows it (after the "/" of an end tag) runs to the first
// ">" or blank. Such a name is one ObterValorTag's search matches there exactly when it is closed
// by ">" or by the default namespace declaration (the search wants one of them right after the
// tag, and a tag has no ">" or blank in it); the first start of a name gives where its value
// begins, and the first end of that name after it where the value ends.
TqbkValoresTag::TqbkValoresTag(const std::string& xml) : xml_(xml) {
  // The names are kept as views into the text given to the constructor, so that text has to stay
  // alive and unchanged as long as this object is used.
  const std::string_view ns = kNFeDefaultNs;
  const char* const d = xml.data();
  const std::size_t n = xml.size();
  marcas_.reserve(128);
  // An open-addressing hash table over marcas_: a slot holds the index plus one, and 0 means free.
  // The size has to remain a power of two, because the slot is picked by masking with the size
  // less one.
  tabela_.assign(256, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const void* achado = std::memchr(d + p, '<', n - p);
    if (!achado) break;
    p = static_cast<std::size_t>(static_cast<const char*>(achado) - d);
    const bool fim = p + 1 < n && d[p + 1] == '/';
    const std::size_t inicioNome = p + (fim ? 2 : 1);
    std::size_t fimNome = inicioNome;
    while (fimNome < n && d[fimNome] != '>' && d[fimNome] != ' ') ++fimNome;
    std::size_t valor = 0;
    // The value begins behind the ">" or behind the whole declaration. A start tag with any other
    // attribute is neither case and is passed over, so its name is not recorded from it.
    if (fimNome < n && d[fimNome] == '>') valor = fimNome + 1;
    else if (xml.compare(fimNome, ns.size(), ns) == 0) valor = fimNome + ns.size();
    else continue;
    const std::string_view nome(d + inicioNome, fimNome - inicioNome);
    const Marca* marca = Achar(nome);
    if (fim) {
      // npos marks a name whose end has not been seen, so only the first end after the start
      // counts and an end without a start is dropped. Achar gives a const pointer; its distance
      // from the beginning of the vector is the index to write through.
      if (marca && marca->fim == std::string::npos) marcas_[static_cast<std::size_t>(marca - marcas_.data())].fim = p;
      continue;
    }
    // The first start of a name wins, as in ObterValorTag; later elements of the same name are
    // ignored.
    if (marca) continue;
    // Keeps at least half of the slots free. The probing loops stop only at a free slot, so a full
    // table would make them run forever. With 256 slots, the 129th name doubles the table to 512.
    if ((marcas_.size() + 1) * 2 > tabela_.size()) {
      tabela_.assign(tabela_.size() * 2, 0);
      // A name's slot depends on the mask, so after doubling every name has to be entered again;
      // marcas_ itself keeps its order and its indexes.
      for (std::size_t i = 0; i < marcas_.size(); ++i) {
        std::size_t slot = std::hash<std::string_view>{}(marcas_[i].nome) & (tabela_.size() - 1);
        while (tabela_[slot]) slot = (slot + 1) & (tabela_.size() - 1);
        tabela_[slot] = static_cast<std::uint32_t>(i + 1);
      }
    }
    marcas_.push_back({nome, valor, std::string::npos});
    std::size_t slot = std::hash<std::string_view>{}(nome) & (tabela_.size() - 1);
    while (tabela_[slot]) slot = (slot + 1) & (tabela_.size() - 1);
    // The size after push_back is the new entry's index plus one, which is the form the slots
    // hold.
    tabela_[slot] = static_cast<std::uint32_t>(marcas_.size());
  }
}

// Probes from the hash slot onwards, wrapping at the end of the table. Names are never removed, so
// a free slot proves that the name is absent.
const TqbkValoresTag::Marca* TqbkValoresTag::Achar(std::string_view nome) const {
  for (std::size_t slot = std::hash<std::string_view>{}(nome) & (tabela_.size() - 1); tabela_[slot];
       slot = (slot + 1) & (tabela_.size() - 1)) {
    const Marca& m = marcas_[tabela_[slot] - 1];
    if (m.nome == nome) return &m;
  }
  return nullptr;
}

std::string TqbkValoresTag::Valor(const std::string& tag) const {
  // A tag the pass cannot have recorded, such as one holding a blank or ">", goes through the full
  // text search, so both routes answer alike.
  if (!TagDaPassagem(tag)) return ObterValorTag(tag, xml_);
  const Marca* m = Achar(tag);
  // A start that never met its end gives an empty text, the same answer as for an absent tag.
  if (!m || m->fim == std::string::npos) return {};
  const std::string_view ns = kNFeDefaultNs;
  const std::string_view valor(xml_.data() + m->valor, m->fim - m->valor);
  return valor.find(ns) == std::string_view::npos ? std::string(valor) : fb::replaceAll(valor, ns, ">");
}

// Limits the inner search to the value of the first outer element. When that element is absent,
// the inner search runs over an empty text and gives an empty result.
std::string ObterValorSubTag(const std::string& tagExterna, const std::string& tagInterna, const std::string& xml) {
  return ObterValorTag(tagInterna, ObterValorTag(tagExterna, xml));
}

std::string ObterConteudoTag(const std::string& tag, const std::string& xml) {
  const std::string abre = "<" + tag;
  const std::string fecha = fb::endsWith(tag, ">") ? "</" + tag : "</" + tag + ">";
  auto p = xml.find(abre);
  if (p == std::string::npos) return {};
  // One character after the name is skipped unread. In a bare start tag it is the ">"; in one with
  // attributes it is the blank, and the result then begins with the attribute text. ObterValorTag
  // would not match such a tag at all.
  const std::size_t inicio = p + abre.size() + 1;
  if (inicio > xml.size()) return {};
  auto e = xml.find(fecha, inicio);
  if (e == std::string::npos) return {};
  return xml.substr(inicio, e - inicio);
}

// Expects Id as the first attribute, in double quotes and with its NFe prefix; the 44 characters
// behind the prefix are the access key.
std::string ObterChaveInfNFe(const std::string& xml) { return afterMarker(xml, "<infNFe Id=\"NFe", 44); }

std::string ObterChNFe(const std::string& xml) { return afterMarker(xml, "<chNFe>", 44); }

std::string ObterCStat(const std::string& xml) { return afterMarker(xml, "<cStat>", 3); }

std::string ObterNRec(const std::string& xml) { return ObterValorTag("nRec", xml); }

bool CompararDigestValue(const std::string& xmlNota, const std::string& xmlProtocolo) {
  return ObterValorTag("DigestValue", xmlNota) == ObterValorTag("digVal", xmlProtocolo);
}

bool VerificarEventoCancelamento(const std::string& chave, const std::string& xml) {
  // Each infEvento in turn: the element just read is taken out of the rest as a whole, so that
  // the next search finds the next event (taking out its content alone would leave the empty
  // shell of the first one in front and stop the walk there).
  std::string resto = xml;
  for (;;) {
    const std::string conteudo = ObterConteudoTag("infEvento", resto);
    if (conteudo.empty()) return false;
    // tpEvento 110111 is the cancellation event; it counts only when it names the wanted key,
    // otherwise the walk goes on to the next event.
    if (ObterConteudoTag("tpEvento", conteudo) == "110111" && ObterConteudoTag("chNFe", conteudo) == chave)
      return true;
    // ObterConteudoTag has just found this same pair of tags, so neither search can fail and the
    // positions given to erase are valid. The rest gets shorter on each round, which ends the
    // loop.
    const auto inicio = resto.find("<infEvento");
    const auto fim = resto.find("</infEvento>", inicio);
    resto.erase(inicio, fim + std::string("</infEvento>").size() - inicio);
  }
}

// Tells only that a signature element with this exact start tag is present; the signature itself
// is not verified.
bool XmlAssinado(const std::string& xml) { return xml.find(kSignatureStart) != std::string::npos; }

int ContarInfNFe(const std::string& xml) {
  int n = 0;
  for (auto p = xml.find("<infNFe"); p != std::string::npos; p = xml.find("<infNFe", p + 1)) ++n;
  return n;
}

// ---- XML tools ------------------------------------------------------------------------------

namespace {

struct Parsed {
  // The order matters: xpath is built on doc, and members are initialised in the order in which
  // they are declared.
  fb::xml::Document doc;
  fb::xml::XPath xpath;
  explicit Parsed(const std::string& text) : doc(fb::xml::Document::parse(text)), xpath(doc) {
    // XPath 1.0 has no default namespace, so elements of the NF-e namespace can be named only
    // through a prefix bound here; the documents themselves need not use it.
    xpath.registerNamespace("kvx", kNFeNamespace);
  }
};

}  // namespace

std::string TqbkNFeXmlUtils::ObterIdInfNFe(const std::string& xml, bool comPrefixo) {
  Parsed p(xml);
  auto n = p.xpath.selectFirst(".//kvx:infNFe/@Id");
  if (!n) return {};
  std::string id = n.text();
  // Drops the three letters NFe in front of the 44 digits; an Id of three characters or fewer
  // gives an empty text.
  return comPrefixo ? id : cut(id, 3, std::string::npos);
}

std::string TqbkNFeXmlUtils::ObterAtributoXml(const std::string& xml, const std::string& elemento,
                                              const std::string& atributo, const std::string& diretorioLogErro) {
  // A failure of the parse or of the expression becomes an EqbkNFeException that names the
  // attribute and the tag but not the original reason. An attribute that is merely absent gives an
  // empty text.
  try {
    Parsed p(xml);
    auto n = p.xpath.selectFirst("//*[local-name()=\"" + elemento + "\"]/@" + atributo);
    return n ? n.text() : std::string();
  } catch (const std::exception&) {
    throw CreateFmt<EqbkNFeException>("Problema ao localizar o atributo : %s  na tag: %s do Xml", diretorioLogErro,
                                      atributo, elemento);
  }
}

// Cuts the text without parsing it; the index counts from 0. With comProtocolo the piece runs on
// to the end of protNFe, so in an nfeProc it also takes in the end tag of NFe and is no XML
// document by itself.
std::string TqbkNFeXmlUtils::ObterInfNFe(int indice, const std::string& xml, bool comProtocolo) {
  if (indice < 0) return {};
  std::size_t p = xml.find("<infNFe");
  for (int i = 0; i < indice && p != std::string::npos; ++i) p = xml.find("<infNFe", p + 1);
  if (p == std::string::npos) return {};
  const std::string fim = comProtocolo ? "</protNFe>" : "</infNFe>";
  auto e = xml.find(fim, p);
  if (e == std::string::npos) return {};
  return xml.substr(p, e + fim.size() - p);
}

std::string TqbkNFeXmlUtils::ObterNoNFe(int indice, const std::string& xml, bool nfeProc) {
  Parsed p(xml);
  auto nodes = p.xpath.select(nfeProc ? "//*[local-name()=\"nfeProc\"]" : "//*[local-name()=\"infNFe\"]");
  // The index counts from 0, and one out of range gives an empty text; the XML has been parsed by
  // then, whatever the index.
  if (indice < 0 || static_cast<std::size_t>(indice) >= nodes.size()) return {};
  return nodes[indice].xml();
}

int TqbkNFeXmlUtils::ObterNoInfNFe(const std::string& xml) {
  Parsed p(xml);
  return static_cast<int>(p.xpath.select("//*[local-name()=\"infNFe\"]").size());
}

// Takes the first Id attribute of the document, whichever element carries it. Its absence raises,
// whereas ObterIdInfNFe answers with an empty text.
std::string TqbkNFeXmlUtils::ObterIdXml(const std::string& xml, const std::string& diretorioLogErro) {
  Parsed p(xml);
  auto n = p.xpath.selectFirst("//@Id");
  if (!n) throw EqbkNFeException("Campo Id não encontrado para nota fiscal", diretorioLogErro);
  return n.text();
}

// ---- escaping -------------------------------------------------------------------------------

namespace {

// A code point that XML 1.0 allows in a document.
bool caractereXmlValido(unsigned long c) {
  // The gap from 0xD800 to 0xDFFF leaves out the surrogates, which are no characters of their own.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// A numeric character reference at `pos` ("&#233;", "&#xE9;"): its length, and whether its ";"
// is missing (a decimal reference whose digits end without one). 0 when there is none or it
// names a character XML does not allow.
std::size_t referenciaNumerica(std::string_view s, std::size_t pos, bool& semPontoEVirgula) {
  semPontoEVirgula = false;
  if (s.compare(pos, 2, "&#") != 0) return 0;
  std::size_t i = pos + 2;
  // Only the small x opens a hexadecimal reference, as XML requires; with a capital X no digit is
  // read and the result is 0.
  const bool hexa = i < s.size() && s[i] == 'x';
  if (hexa) ++i;
  const std::size_t inicio = i;
  unsigned long valor = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hexa && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hexa && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    valor = valor * (hexa ? 16 : 10) + static_cast<unsigned long>(d);
    // Testing after each digit stops a long row of digits before the value can overflow.
    if (valor > 0x10FFFF) return 0;
  }
  if (i == inicio || !caractereXmlValido(valor)) return 0;
  if (i < s.size() && s[i] == ';') return i + 1 - pos;
  // Only a decimal reference may lack its ";": "&#233 x" gives length 5 with the flag set, while
  // an unclosed hexadecimal one counts as no reference.
  if (hexa) return 0;
  semPontoEVirgula = true;
  return i - pos;
}

}  // namespace

// Gives the length of a complete reference at the position, 5 for "&amp;", or 0. Besides numeric
// references only the five entities predefined by XML count, and a decimal reference without its
// ";" does not.
std::size_t ReferenciaXmlEm(std::string_view texto, std::size_t pos) {
  if (pos >= texto.size() || texto[pos] != '&') return 0;
  for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (texto.compare(pos, e.size(), e) == 0) return e.size();
  bool semPontoEVirgula;
  const std::size_t n = referenciaNumerica(texto, pos, semPontoEVirgula);
  return semPontoEVirgula ? 0 : n;
}

std::string SubstituirEComercial(const std::string& texto, const std::string& busca, const std::string& troca) {
  // An empty search text would match at every position without moving forward, and the loop would
  // never end.
  if (busca.empty()) return texto;
  // Every occurrence is replaced, except an ampersand that begins a numeric character reference:
  // that one is kept, and a decimal reference whose digits are not closed by ";" gets one. Any
  // other ampersand, also in a text that holds references, is replaced, so the result is
  // well-formed whatever the ERP sent ("A&B &#233;" gives "A&amp;B &#233;").
  std::string out;
  out.reserve(texto.size() + 16);
  std::size_t i = 0;
  for (std::size_t p = texto.find(busca); p != std::string::npos; p = texto.find(busca, i)) {
    out.append(texto, i, p - i);
    bool semPontoEVirgula = false;
    const std::size_t n = busca[0] == '&' ? referenciaNumerica(texto, p, semPontoEVirgula) : 0;
    if (n > 0) {
      out.append(texto, p, n);
      if (semPontoEVirgula) out += ';';
      i = p + n;
    } else {
      out += troca;
      // The search resumes behind the replaced occurrence in the source text, so the ampersand of
      // an inserted "&amp;" is never seen again.
      i = p + busca.size();
    }
  }
  out.append(texto, i, std::string::npos);
  return out;
}

// Text that is already escaped stays as it is. The ampersand step escapes every entity's
// ampersand, both those just written and those that came in, and the loop takes that back: "a<b"
// becomes "a&lt;b", then "a&amp;lt;b", and ends as "a&lt;b".
std::string EscaparXml(const std::string& texto) {
  std::string t = fb::replaceAll(texto, "'", "&apos;");
  t = fb::replaceAll(t, "\"", "&quot;");
  t = fb::replaceAll(t, "<", "&lt;");
  t = fb::replaceAll(t, ">", "&gt;");
  t = SubstituirEComercial(t, "&", "&amp;");
  // "amp;" has to come last. An incoming "&amp;lt;" has become "&amp;amp;lt;"; undone first, it
  // would turn into "&amp;lt;" and the "lt;" round would reduce it to "&lt;", losing one level of
  // escaping.
  for (const char* e : {"apos;", "quot;", "lt;", "gt;", "amp;"})
    t = fb::replaceAll(t, std::string("&amp;") + e, std::string("&") + e);
  return t;
}

// Case is ignored, and numeric references do not count.
bool ContemEntidadeXml(const std::string& texto) {
  for (const char* e : {"&apos;", "&quot;", "&lt;", "&gt;", "&amp;"})
    if (fb::ifind(texto, e) != std::string::npos) return true;
  return false;
}

// ---- other routines -------------------------------------------------------------------------

std::vector<std::string> SepararString(const std::string& texto, const std::string& delimitadores) {
  std::vector<std::string> out;
  // An empty text gives no item at all. Otherwise there is one item more than there are
  // delimiters, empty ones included: "a;;b" split at ";" gives "a", an empty item and "b".
  if (texto.empty()) return out;
  std::string atual;
  for (char c : texto) {
    // Each character of delimitadores separates by itself; the text is not searched for as a
    // whole.
    if (delimitadores.find(c) != std::string::npos) {
      out.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  out.push_back(atual);
  return out;
}

TFormatoNumerico FormatoNumericoBrasil() { return TFormatoNumerico{}; }

// ---- paths ----------------------------------------------------------------------------------

std::string ObterDiretorioAplicacao(const std::string& diretorioLogErro) {
  std::string pasta = DiretorioPrograma();
  IncluirBarraFinal(pasta);
  // The folder must exist; nothing is created here.
  if (!DiretorioExiste(pasta))
    throw EqbkNFeDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + pasta, diretorioLogErro);
  return pasta;
}

void IncluirBarraFinal(std::string& caminho) {
  if (caminho.empty()) return;
  caminho = fb::toPosixPath(caminho);
  // The separator is added only to a directory that exists. A file path, or a folder not yet
  // created, is put in POSIX form but keeps its end, so callers cannot count on a trailing "/".
  if (caminho.back() != '/' && DiretorioExiste(caminho)) caminho += '/';
}

std::string ResolverCaminho(const std::string& caminho) {
  const std::string path = fb::toPosixPath(caminho);
  std::string result = path;
  const bool absolute = !path.empty() && path.front() == '/';
  // Relative paths are taken against the program's folder first; an absolute path stands as it is.
  if (!absolute && existsAny(DiretorioPrograma() + path)) {
    // An empty path also comes this way and gives the program's folder itself, when that exists.
    result = DiretorioPrograma() + path;
  } else if (!isDir(path)) {
    // Last resort for a relative path that is neither under the program's folder nor a directory
    // as it stands: a regular file beside the executable. Failing that, the path is returned
    // unresolved and without an exception.
    const std::string b = fb::executableDir().string() + "/" + path;
    if (!absolute && fs::is_regular_file(fs::path(b))) result = b;
  }
  IncluirBarraFinal(result);
  return result;
}

std::string AjustarCaminho(const std::string& caminho) {
  if (caminho.empty()) return {};
  const bool rede = fb::startsWith(caminho, "\\\\") || fb::startsWith(caminho, "//");
  // One leading "\" names a folder of the program's own drive: on this system, under the
  // program folder.
  const bool semUnidade = !rede && caminho.front() == '\\';
  std::string result = semUnidade ? caminho.substr(1) : caminho;
  // A lone "\" leaves an empty text, on which front() below would be undefined.
  if (semUnidade && result.empty()) return DiretorioPrograma();
  IncluirBarraFinal(result);
  // A network path is not tied to the program's folder, so it is returned before any prefix is put
  // in front.
  if (rede) return result;
  // A path that had its leading "\" removed and a plain relative one are both placed under the
  // program's folder: "\xml" and "xml" give the same result.
  if (semUnidade || result.front() != '/') result = DiretorioPrograma() + result;
  return ResolverCaminho(result);
}

void RemoverPastaVersao(std::string& caminho) {
  caminho = fb::toPosixPath(caminho);
  // Searching an upper-case copy makes the match ignore case. The position found there is used on
  // the original, which requires both to have the same length.
  const std::string u = fb::upper(caminho);
  for (const char* v : {"/VM30", "/VM40", "/VM50", "/VM60"}) {
    auto p = u.find(v);
    if (p != std::string::npos) {
      // Everything from the version folder on is cut, not that folder alone: "schemas/vm50/nfe"
      // becomes "schemas". The closing separator comes back below if that directory exists.
      caminho = caminho.substr(0, p);
      break;
    }
  }
  IncluirBarraFinal(caminho);
}

}  // namespace fb::nfe
