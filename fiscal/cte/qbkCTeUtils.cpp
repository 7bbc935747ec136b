/*
 * Helpers that the CT-e code uses to build access keys, search and clean XML as plain text, and
 * find and read files. The key routines check their fields, pad them to fixed widths and join
 * them, and comDigito then adds the modulo 11 digit. The tag readers go through valorTag, which
 * works on positions in the text and builds no XML tree. Paths are brought to "/" form, tried
 * against the program folder and matched without regard to case before a file is touched. Failures
 * reach the caller as the component's own exception classes, while an absent tag or list item
 * gives an empty string.
 */
#include "fiscal/cte/qbkCTeUtils.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "platform/server/KarstFamilies.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fb::cte {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMsgDataVazia = "Data esta vazia!";
constexpr const char* kMsgDiretorioAtual = "Não foi possível encontrar o Diretório Atual: %s";
// Takes the value received and then the accepted values as text, so a caller that accepts another
// value must extend its own list as well.
constexpr const char* kMsgValorInesperado = "Valor inesperado %s. Utilize: %s";

// The error_code overload keeps a failed query, such as one on an unreadable folder, from
// throwing; it counts as "not there". The two tests below work the same way.
bool existe(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::exists(caminho, ec);
}

bool ehPasta(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_directory(caminho, ec);
}

bool ehArquivo(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_regular_file(caminho, ec);
}

// The path made absolute (a relative one against the program folder) with every existing
// component found without regard to case; a final "/" is kept.
std::string semCaixa(std::string_view caminho) { return fb::engine::resolvePath(caminho); }

// An empty path counts as relative, which also keeps front() from being called on an empty string.
bool relativo(const std::string& posix) { return posix.empty() || posix.front() != '/'; }

// A path as written: "\" taken as "/", and one leading "\" (a Windows path without drive)
// taken as relative to the program folder.
std::string posix(std::string_view caminho) {
  // "\CTE\x.xml" loses its first character and becomes relative, while "\\server\x" keeps both. A
  // leading "/" is not touched, so such a path stays absolute.
  if (caminho.size() >= 1 && caminho.front() == '\\' && (caminho.size() < 2 || caminho[1] != '\\'))
    caminho.remove_prefix(1);
  return fb::toPosixPath(caminho);
}

// Checks of the key routines: the 10-character date and the required and numeric fields.
void conferirCamposChave(const std::string& cUF, const std::string& dataEmissao, const std::string& CNPJ,
                         const std::string& modelo, const std::string& serie, const std::string& nCT,
                         const std::string& cCT) {
  // Besides rejecting other formats, the fixed length keeps the substr calls of CalcularChaveV1
  // inside the text.
  if (dataEmissao.size() != 10)
    throw CreateFmt<EqbkCTeCheckParams>("%s Data de Emissão no Formato inválido. Utilizar YYYY-MM-DD", "",
                                        dataEmissao);
  // The series is missing from this list, but an empty one is still refused below, because
  // SomenteDigitos is false for an empty text.
  if (cUF.empty() || CNPJ.empty() || modelo.empty() || nCT.empty() || cCT.empty())
    throw CreateFmt<EqbkCTeCheckParams>(
        "Os Campos: Código da UF Emitente =  %s\rCNPJ do Emitente = %s \rCódigo do Modelo do Documento Fiscal = "
        "%s \rNúmero do CTe = %s\rCódigo (controle do sistema) = %s\rsão campos obrigatórios para o cálculo do "
        "dígito verificador.",
        "", cUF, CNPJ, modelo, nCT, cCT);
  if (!TqbkCTEUtils::SomenteDigitos(CNPJ))
    throw CreateFmt<EqbkCTeCheckParams>("O campo CNPJ: %s deve ser um número Inteiro", "", CNPJ);
  if (!TqbkCTEUtils::SomenteDigitos(serie))
    throw CreateFmt<EqbkCTeCheckParams>("O campo Serie: %s deve ser um número Inteiro", "", serie);
  if (!TqbkCTEUtils::SomenteDigitos(nCT))
    throw CreateFmt<EqbkCTeCheckParams>("O campo NCT: %s deve ser um número Inteiro", "", nCT);
}

// Where ObterValorTag's value lies: plain text search, the start tag's name and one character
// after it skipped (so the attributes of a start tag that has some become part of the value), up
// to the first end tag of that name. npos when there is none.
std::pair<std::size_t, std::size_t> valorTag(std::string_view tag, std::string_view xml) {
  // For tag "nRec" in "<nRec>12</nRec>" the start tag is at 0, the value begins at 0 + 4 + 2 = 6
  // and the end tag is at 8, so the result is {6, 2}. An empty element gives a valid position with
  // size 0, which differs from npos.
  constexpr auto nada = std::pair{std::string_view::npos, std::size_t{0}};
  const auto p = xml.find("<" + std::string(tag));
  if (p == std::string_view::npos) return nada;
  const std::size_t inicio = p + tag.size() + 2;
  if (inicio > xml.size()) return nada;
  const auto fim = xml.find("</" + std::string(tag) + ">", inicio);
  if (fim == std::string_view::npos) return nada;
  return {inicio, fim - inicio};
}

// The keys and the contingency code share this step: the digit is computed over the whole base, so
// the fields must be padded and in their final order before the call.
std::string comDigito(const std::string& base) { return base + TqbkCTEUtils::Modulo11(base, 9, false); }

}  // namespace

// ---- text classes ------------------------------------------------------------------------------

void TqbkStringStream::Add(const std::string& linha) {
  // Each line is closed by "\r", the same mark that Line searches for and LoadFromFile counts.
  text_ += linha;
  text_ += '\r';
  ++count_;
}

// The index starts at 0. In "a\rb\r", Line(1) skips one "\r", starts at 2 and gives "b"; Line(2)
// starts at 4, the end of the text, and gives an empty string. A last line without "\r" is still
// returned.
std::string TqbkStringStream::Line(int i) const {
  if (i < 0) return {};
  std::size_t inicio = 0;
  for (int n = 0; n < i; ++n) {
    inicio = text_.find('\r', inicio);
    if (inicio == std::string::npos) return {};
    ++inicio;
  }
  if (inicio >= text_.size()) return {};
  const std::size_t fim = text_.find('\r', inicio);
  return text_.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
}

// A read error is turned into the component's exception with the same message, and the earlier
// text and count stay as they were.
void TqbkStringStream::LoadFromFile(const std::string& arquivo) {
  try {
    text_ = fb::readFile(semCaixa(arquivo));
  } catch (const std::exception& e) {
    throw EqbkCTeException(e.what());
  }
  // Counts line ends, so a last line without "\r" is not included in the count although Line
  // returns it.
  count_ = static_cast<int>(std::count(text_.begin(), text_.end(), '\r'));
}

// Closes the last item with the delimiter in force at this call, since Item and Count recognise an
// item by the delimiter after it. With ";", "a;b" is stored as "a;b;" and has two items; an empty
// text is stored as ";" and has one empty item.
void TqbkStringParse::SetText(const std::string& texto) {
  text_ = texto;
  if (!delimitador_.empty() && !fb::endsWith(text_, delimitador_)) text_ += delimitador_;
}

int TqbkStringParse::Count() const {
  // An empty delimiter would be found again at the same position without end, so it must leave
  // here.
  if (delimitador_.empty()) return 0;
  int n = 0;
  for (auto p = text_.find(delimitador_); p != std::string::npos; p = text_.find(delimitador_, p + delimitador_.size()))
    ++n;
  return n;
}

// Items are numbered from 1, unlike the lines of TqbkStringStream. In "a;b;", Item(2) skips one
// delimiter and gives "b"; Item(3) finds no closing delimiter and gives an empty string, the same
// answer as for an item that is empty.
std::string TqbkStringParse::Item(int n) const {
  if (n < 1 || delimitador_.empty()) return {};
  std::size_t inicio = 0;
  for (int i = 1; i < n; ++i) {
    inicio = text_.find(delimitador_, inicio);
    if (inicio == std::string::npos) return {};
    inicio += delimitador_.size();
  }
  const std::size_t fim = text_.find(delimitador_, inicio);
  if (fim == std::string::npos) return {};
  return text_.substr(inicio, fim - inicio);
}

// ---- schema validator --------------------------------------------------------------------------

void TqbkSchemaValidator::SetSchemaFolder(std::string_view folder) {
  // The folder is checked before the base class receives it, so a refused folder leaves the
  // earlier setting in place.
  if (!TqbkCTEUtils::DiretorioExiste(folder)) throw CreateFmt<EqbkCTeSchemaNotFoundException>(kMsgPastaEsquemaInvalida, "", folder);
  fb::engine::TqbkSchemaValidator::SetSchemaFolder(folder);
}

// ---- keys and codes ------------------------------------------------------------------------------

std::string TqbkCTEUtils::CalcularChave(const std::string& cUF, const std::string& dataEmissao, const std::string& CNPJ,
                                        const std::string& modelo, const std::string& serie, const std::string& nCT,
                                        const std::string& tpEmis, const std::string& cCT) {
  // The date is parsed before the fields are checked, so an empty or unreadable date raises the
  // parser's exception and not the field message.
  const fb::DateTime data = XsdDateTimeToDateTime(dataEmissao);
  conferirCamposChave(cUF, dataEmissao, CNPJ, modelo, serie, nCT, cCT);
  const std::string aa = fb::formatMessage("%.2d", data.year % 100);
  const std::string mm = fb::formatMessage("%.2d", data.month);
  // With a 14-digit CNPJ and a 2-digit model, which are not padded here, the widths are 2 + 2 + 2
  // + 14 + 2 + 3 + 9 + 1 + 8 = 43, and the check digit makes 44. Series "1" goes in as "001".
  return comDigito(PreencherZeros(cUF, 2) + aa + mm + CNPJ + modelo + PreencherZeros(serie, 3) + PreencherZeros(nCT, 9) +
                   PreencherZeros(tpEmis, 1) + PreencherZeros(cCT, 8));
}

std::string TqbkCTEUtils::CalcularChaveV1(const std::string& cUF, const std::string& dataEmissao,
                                          const std::string& CNPJ, const std::string& modelo, const std::string& serie,
                                          const std::string& nCT, const std::string& cCT) {
  conferirCamposChave(cUF, dataEmissao, CNPJ, modelo, serie, nCT, cCT);
  // Year and month are cut from the text: "2024-05-10" gives "24" and "05". This form has no
  // emission type and a code of 9 digits instead of 8, so its base also comes to 43.
  return comDigito(PreencherZeros(cUF, 2) + dataEmissao.substr(2, 2) + dataEmissao.substr(5, 2) + CNPJ + modelo +
                   PreencherZeros(serie, 3) + PreencherZeros(nCT, 9) + PreencherZeros(cCT, 9));
}

std::string TqbkCTEUtils::CalcularCodigoContingencia(const std::string& cUF, const std::string& tpEmis,
                                                     const std::string& CNPJ, const std::string& valor,
                                                     const std::string& ICMSp, const std::string& ICMSs,
                                                     const std::string& dia) {
  // These three are trimmed before their lengths are tested; the other parameters are used exactly
  // as passed.
  const std::string uf = fb::trim(cUF), tipo = fb::trim(tpEmis), dd = fb::trim(dia);
  if (uf.size() != 2) throw EqbkCTeCheckParams("O parâmetro aCUF deve ter 2 caracteres.");
  if (tipo.size() != 1) throw EqbkCTeCheckParams("O parâmetro aTpEmis deve ter 1 caracter.");
  if (!SomenteDigitos(CNPJ))
    throw CreateFmt<EqbkCTeCheckParams>("O parâmetro aCNPJ (%s) deve ser um número Inteiro", "", CNPJ);
  if (ICMSp != "1" && ICMSp != "2") throw EqbkCTeCheckParams("O valor do parâmetro aICMSp deve ser \"1\" ou \"2\".");
  if (ICMSs != "1" && ICMSs != "2") throw EqbkCTeCheckParams("O valor do parâmetro aICMSs deve ser \"1\" ou \"2\".");
  if (dd.size() > 2) throw EqbkCTeCheckParams("O parâmetro aDD não deve ter mais de 2 caracteres.");
  // The code has a fixed width of 36 digits: a longer CNPJ or value would shift every field after it.
  if (CNPJ.size() > 14)
    throw CreateFmt<EqbkCTeCheckParams>("O parâmetro aCNPJ (%s) não deve ter mais de 14 dígitos.", "", CNPJ);
  if (valor.size() > 14)
    throw CreateFmt<EqbkCTeCheckParams>("O parâmetro aValor (%s) não deve ter mais de 14 dígitos.", "", valor);
  // The widths are 2 + 1 + 14 + 14 + 1 + 1 + 2 = 35, and the check digit completes the 36. Day "5"
  // goes in as "05".
  return comDigito(PreencherZeros(uf, 2) + tipo + PreencherZeros(CNPJ, 14) + PreencherZeros(valor, 14) + ICMSp + ICMSs +
                   PreencherZeros(dd, 2));
}

std::string TqbkCTEUtils::Modulo11(const std::string& digitos, int pesoMaximo, bool resto) {
  return fb::engine::CalcularDigitoModulo11(digitos, pesoMaximo, resto);
}

// False for an empty text, so callers that test a field with it also make the field required.
// Signs, blanks and separators are refused too.
bool TqbkCTEUtils::SomenteDigitos(std::string_view texto) {
  return !texto.empty() && texto.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- names -------------------------------------------------------------------------------------

std::string TqbkCTEUtils::VersaoToStr(TVersaoManualCTe versao) {
  // The enumeration's values start at 1 and the table at 0, hence the shift; a value outside the
  // table gives an empty string instead of an exception.
  const int i = static_cast<int>(versao);
  if (i < 1 || i > static_cast<int>(kVersoesManual.size())) return {};
  return kVersoesManual[i - 1];
}

TVersaoManualCTe TqbkCTEUtils::StrToVersao(const std::string& texto) {
  // Compares against VersaoToStr, so both directions share one table. The match is exact, and a
  // new version must also be added to this list or its text will be refused.
  for (TVersaoManualCTe v : {vm103, vm104, vm200, vm200a, vm300, vm300a})
    if (texto == VersaoToStr(v)) return v;
  throw CreateFmt<EqbkCTeVersaoManualException>(kMsgVersaoManualNaoSuportada, "", texto);
}

std::string TqbkCTEUtils::ModoOperacaoToStr(TModoOperacao modo) {
  // The names table is not in the enumeration's order: map by value.
  switch (modo) {
    case moFSDA: return kNomesModoOperacao[2];
    case moSVC: return kNomesModoOperacao[1];
    case moEPEC: return kNomesModoOperacao[3];
    // Any other value takes the first name, so this conversion does not fail.
    default: return kNomesModoOperacao[0];
  }
}

std::string TqbkCTEUtils::SufixoXmlEvento(int tipo) {
  // The position in the table is the event type, so the order must not change; the accepted values
  // in the message below follow its size.
  static constexpr std::array<const char*, 6> kSufixos = {"epec", "cce", "mult", "desa", "cent", "canccent"};
  if (tipo < 0 || tipo >= static_cast<int>(kSufixos.size()))
    throw CreateFmt<EqbkCTeCheckParams>(kMsgValorInesperado, "", tipo, "0,1,2,3,4 ou 5");
  return kSufixos[tipo];
}

// ---- text and XML ------------------------------------------------------------------------------

std::string TqbkCTEUtils::RemoverAcentos(std::string_view texto) {
  return fb::replaceChars(texto, kLetrasAcentuadas, kLetrasSemAcento);
}

std::string TqbkCTEUtils::EscaparXml(std::string_view texto) { return fb::engine::EscaparXml(texto); }

std::string TqbkCTEUtils::DesescaparXml(std::string_view texto) {
  // "&amp;" last: a text that held an escaped entity ("&amp;lt;") keeps it as text ("&lt;").
  std::string t(texto);
  for (const auto& [entidade, caractere] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                                            {"&amp;", "&"}})
    t = fb::replaceAll(t, entidade, caractere);
  return t;
}

// Removes one level of double escaping: "&amp;lt;" becomes "&lt;", while "&amp;" before other text
// stays. "amp;" comes last so that "&amp;amp;lt;" ends as "&amp;lt;" and does not lose two levels
// in one call.
std::string TqbkCTEUtils::CorrigirEscapeDuplo(std::string_view texto) {
  std::string t(texto);
  for (const char* e : {"apos;", "quot;", "lt;", "gt;", "amp;"})
    t = fb::replaceAll(t, std::string("&amp;") + e, std::string("&") + e);
  return t;
}

// Changes the caller's text and also returns it. It takes the stretch from the first "&lt;" to the
// next real "<" and unescapes it: "<r>&lt;a/&gt;</r>" becomes "<a/>". A text without "&lt;" is
// emptied.
std::string TqbkCTEUtils::ExtrairXmlEscapado(std::string& texto) {
  const auto inicio = texto.find("&lt;");
  if (inicio == std::string::npos) {
    texto.clear();
    return texto;
  }
  const auto fim = texto.find('<', inicio);
  texto = DesescaparXml(texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
  return texto;
}

std::string TqbkCTEUtils::ObterValorTag(std::string_view tag, std::string_view xml) {
  const auto [inicio, tamanho] = valorTag(tag, xml);
  // An absent tag and an empty element both give an empty string, so the caller cannot tell them
  // apart.
  return inicio == std::string_view::npos ? std::string() : std::string(xml.substr(inicio, tamanho));
}

std::string TqbkCTEUtils::ObterConteudoTag(std::string_view tag, std::string_view xml) { return ObterValorTag(tag, xml); }

std::string TqbkCTEUtils::ObterValorSubTag(std::string_view externa, std::string_view interna, std::string_view xml) {
  // Searching inside the outer tag's value keeps an inner tag of the same name elsewhere in the
  // document from being picked.
  return ObterValorTag(interna, ObterValorTag(externa, xml));
}

std::string TqbkCTEUtils::ObterElemento(std::string_view tag, std::string_view xml) {
  // The blank after the name limits the search to start tags with attributes and keeps "<CTe "
  // from matching a longer name. The result includes both tags, unlike ObterValorTag.
  const auto inicio = xml.find("<" + std::string(tag) + " ");
  if (inicio == std::string_view::npos) return {};
  const std::string fecha = "</" + std::string(tag) + ">";
  const auto fim = xml.find(fecha, inicio);
  if (fim == std::string_view::npos) return {};
  return std::string(xml.substr(inicio, fim + fecha.size() - inicio));
}

std::string TqbkCTEUtils::ObterChaveDoId(std::string_view xml) {
  const std::string_view marca = "Id=\"CTe";
  const auto p = xml.find(marca);
  if (p == std::string_view::npos) throw EqbkCteObterNotaIDException(kMsgIdNaoEncontrado);
  // The 44 characters after the mark are the key, without the "CTe" prefix; substr gives fewer if
  // the text ends sooner.
  return std::string(xml.substr(p + marca.size(), 44));
}

std::string TqbkCTEUtils::NormalizarXmlAssinado(std::string_view xml) {
  std::string t(xml);
  const std::string declaracao = "<?xml version=\"1.0\"?>";
  // Only this exact declaration is removed; one that also states an encoding stays.
  if (const auto p = t.find(declaracao); p != std::string::npos) t.erase(p, declaracao.size());
  t = fb::replaceAll(t, "\r\n", "");
  t = fb::replaceAll(t, "\n", "");
  t = fb::replaceAll(t, "\r", "");
  // Inside KeyInfo and SignatureValue (their content is not signed) pairs of blanks go.
  for (const char* elemento : {"KeyInfo", "SignatureValue"}) {
    // The position is looked up again for each element, because shortening KeyInfo moves whatever
    // follows it. An absent element is skipped.
    const auto [inicio, tamanho] = valorTag(elemento, t);
    if (inicio == std::string::npos) continue;
    std::string conteudo = t.substr(inicio, tamanho);
    while (conteudo.find("  ") != std::string::npos) conteudo = fb::replaceAll(conteudo, "  ", "");
    t.replace(inicio, tamanho, conteudo);
  }
  return t;
}

std::string TqbkCTEUtils::FormatarEnvelope(std::string_view modelo, const std::string& xml, const std::string& versao,
                                           const std::string& valor) {
  // The values follow the order of the envelope's "%s": state code, data version, message. The
  // version is cut to four characters, so "3.00a" is sent as "3.00". Normalising after the
  // substitution covers the message as well as the envelope.
  return NormalizarXmlAssinado(fb::formatMessage(modelo, valor, versao.substr(0, 4), xml));
}

fb::DateTime TqbkCTEUtils::XsdDateTimeToDateTime(std::string_view texto) {
  if (texto.empty()) throw EqbkCTeCheckParams(kMsgDataVazia);
  // A leading minus is accepted but does not reach the result.
  if (texto.front() == '-') texto.remove_prefix(1);
  if (auto data = fb::engine::LerNumerosDataHora(texto)) return *data;
  throw EqbkCTeException("xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
}

std::string TqbkCTEUtils::PreencherZeros(std::string_view texto, int largura) {
  // A zero or negative width asks for no padding; a negative number converted straight to size_t
  // would become a huge width.
  return fb::padLeft(texto, largura > 0 ? static_cast<std::size_t>(largura) : 0, '0');
}

// ---- files and folders -------------------------------------------------------------------------

void TqbkCTEUtils::IncluirBarraFinal(std::string& caminho) { caminho = fb::engine::IncluirBarraFinal(caminho); }

std::string TqbkCTEUtils::ObterPastaPrograma() {
  const std::string pasta = DiretorioPrograma();
  if (!ehPasta(pasta)) throw EqbkCTeDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + pasta);
  return pasta;
}

std::string TqbkCTEUtils::ObterDiretorioAtual() {
  // The robot's home stands for the current folder.
  const std::string pasta = DiretorioPrograma();
  if (!ehPasta(pasta)) throw CreateFmt<EqbkCTeDirNotFoundException>(kMsgDiretorioAtual, "", pasta);
  return pasta;
}

bool TqbkCTEUtils::DiretorioExiste(std::string_view caminho) { return fb::engine::DiretorioExiste(caminho); }

std::string TqbkCTEUtils::ObterCaminhoAbsoluto(std::string_view caminho) {
  if (caminho.empty()) return {};
  std::string p = posix(caminho);
  // The two parts are joined without a separator, so DiretorioPrograma must end with "/".
  if (relativo(p)) p = DiretorioPrograma() + p;
  return ResolverCaminho(p);
}

std::string TqbkCTEUtils::ResolverCaminho(std::string_view caminho) {
  const std::string p = posix(caminho);
  // For an absolute path this stays empty, which makes the tests on it false. Such a path is then
  // matched only as a folder, and the path of a file comes back as it was given.
  const std::string noPrograma = relativo(p) ? semCaixa(DiretorioPrograma() + p) : std::string();
  std::string r;
  if (existe(noPrograma)) r = noPrograma;
  else if (const std::string pasta = semCaixa(p); ehPasta(pasta)) r = pasta;
  else if (ehArquivo(noPrograma)) r = noPrograma;
  else return std::string(caminho);
  // Folders come back with a final "/" and files without one, so callers can append a file name to
  // a folder directly.
  if (ehPasta(r)) IncluirBarraFinal(r);
  return r;
}

std::string TqbkCTEUtils::ObterPastaSistema(int pasta) {
  // No value means that the number is not one of the known folders, and the message lists those
  // accepted.
  if (auto p = fb::engine::systemFolder(pasta)) return *p;
  throw CreateFmt<EqbkCTeException>(kMsgValorInesperado, "", pasta, "0,1,2,3 ou 4");
}

bool TqbkCTEUtils::ArquivoBloqueado(const std::string& arquivo) {
  // No share modes here: a file is locked when it cannot be opened for reading and writing, or
  // another open file holds a lock on it.
  const std::string p = semCaixa(arquivo);
  // A missing file is not locked, so LerArquivoLiberado does not wait for it and the read that
  // follows reports the error.
  if (!existe(p)) return false;
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  // Any failure to open counts as locked, including a file without write permission.
  if (fd < 0) return true;
  bool bloqueado = false;
  // LOCK_NB makes the call return at once instead of waiting for the holder. Only EWOULDBLOCK
  // means that another holds the lock; other errors leave the file reported as free. A lock
  // obtained here is released right away, as it served only for the test.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) bloqueado = errno == EWOULDBLOCK;
  else ::flock(fd, LOCK_UN);
  ::close(fd);
  return bloqueado;
}

std::string TqbkCTEUtils::LerArquivoLiberado(const std::string& arquivo, int esperaMaximaMs) {
  using namespace std::chrono;
  // The steady clock keeps a change of the system time from shortening or extending the wait.
  const auto limite = steady_clock::now() + milliseconds(esperaMaximaMs);
  while (ArquivoBloqueado(arquivo)) {
    // The lock is tested before the limit, so a wait of 0 still makes one attempt. With 250 ms the
    // tests fall at about 0, 100, 200 and 300 ms, and the exception comes after the last.
    if (steady_clock::now() >= limite)
      throw CreateFmt<EqbkCTeException>("O arquivo %s continua bloqueado após %s ms de espera.", "", arquivo,
                                        esperaMaximaMs);
    std::this_thread::sleep_for(milliseconds(100));
  }
  TqbkStringStream texto;
  texto.LoadFromFile(arquivo);
  return texto.Text();
}

void TqbkCTEUtils::SalvarArquivo(const std::string& xml, const std::string& arquivo) {
  // An empty file name means that nothing is saved, without an error.
  if (!arquivo.empty()) fb::platform::TqbkCTeKarstUtils().GravarArquivo(xml, arquivo);
}

// ---- log readers and recipient XML builders

void TqbkCTeXmlUtils::AjustarTamanhoCampos(fb::engine::TClientDataSet& dataSet) {
  // Sizes are set by field name; a field that the data set lacks, or one that is not text, is
  // passed over, so the same table serves data sets with different fields.
  static const std::pair<const char*, int> kTamanhos[] = {
      {"xObs_87", 2000}, {"infAdFisco_267", 2000}, {"infAdFisco_507", 1000}, {"qrCodCTe_1500", 2000}};
  for (const auto& [nome, tamanho] : kTamanhos)
    if (fb::engine::TField* f = dataSet.FindField(nome); f && f->isTextType()) f->SetSize(tamanho);
}

}  // namespace fb::cte
