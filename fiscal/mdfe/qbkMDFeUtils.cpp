/*
 * Turns the manifest's enumerations and state codes into text, cuts values and blocks out of XML,
 * counts manifests, tests masks and resolves folders. The functions keep no state between calls
 * and share only constant tables. Extraction is plain text search and returns the exact characters
 * of the source, whereas counting runs an XPath query. Unknown input gives an empty text, a
 * default or an exception, depending on the function.
 */
#include "fiscal/mdfe/qbkMDFeUtils.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/ClientDataSet.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "platform/server/KarstFamilies.h"

namespace fb::mdfe {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 28> kCodigosUF = {
    "AC=12", "AL=27", "AP=16", "AM=13", "BA=29", "CE=23", "DF=53", "ES=32", "GO=52", "MA=21",
    "MT=51", "MS=50", "MG=31", "PA=15", "PB=25", "PR=41", "PE=26", "PI=22", "RJ=33", "RN=24",
    "RS=43", "RO=11", "RR=14", "SC=42", "SP=35", "SE=28", "TO=17", "AN=91"};

// Position is the ordinal of TVersaoManualMDFe, read in both directions, so a new version must
// take the same place here as in the enumeration.
constexpr std::array<const char*, 3> kVersoes = {"1.00", "3.00", "3.00a"};

// Code points of a UTF-8 text.
std::vector<std::string> caracteresMDFe(const std::string& s) {
  // The lead byte gives the length in bytes; a stray continuation byte counts as one character. A
  // sequence cut off at the end is kept short, because substr stops where the text does.
  std::vector<std::string> r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    r.push_back(s.substr(i, n));
    i += n;
  }
  return r;
}

// "<infMDFe" that opens the element infMDFe (not infMDFeSupl).
std::size_t abreInfMDFe(const std::string& s, std::size_t de) {
  static const std::string marca = "<infMDFe";
  for (auto p = s.find(marca, de); p != std::string::npos; p = s.find(marca, p + 1)) {
    // The character after the name decides: infMDFeSupl has an S there and the search goes on. A
    // match that ends the text has no such character, and no later match can exist.
    const std::size_t f = p + marca.size();
    if (f >= s.size()) return std::string::npos;
    const char c = s[f];
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n') return p;
  }
  return std::string::npos;
}

}  // namespace

// "1234" with weights up to 9 gives 4*2 + 3*3 + 2*4 + 1*5 = 30, remainder 8: the result is "8"
// with resto and "3" without.
std::string Modulo11(const std::string& digitos, int pesoMaximo, bool resto) {
  return fb::engine::CalcularDigitoModulo11(digitos, pesoMaximo, resto);
}

std::string ExtrairValorTag(const std::string& tag, const std::string& texto) {
  const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">";
  // Both searches start at the beginning, so a closing tag ahead of the opening one gives empty
  // text. An opening tag with attributes is not matched.
  const auto a = texto.find(abre);
  const auto b = texto.find(fecha);
  if (a == std::string::npos || b == std::string::npos || b < a + abre.size()) return {};
  return texto.substr(a + abre.size(), b - a - abre.size());
}

int ContarMDFe(const std::string& xml) {
  fb::platform::TqbkMDFeKarstUtils u;
  std::vector<std::string> achados;
  u.ListarXPath(xml, "//*[local-name()=\"infMDFe\"]", false, "", achados);
  return static_cast<int>(achados.size());
}

void ValidarQuantidadeMDFe(const std::string& xml) {
  const int n = ContarMDFe(xml);
  // The message spells out 1 instead of using kLimiteLote; changing the limit means changing the
  // text too.
  if (n > kLimiteLote) throw EqbkMDFeTamanhoMaximoException("O Lote não pode possuir mais de 1 nota.");
  if (n == 0) throw EqbkMDFeTamanhoMinimoException("Não foi encontrada nenhuma MDF-e no arquivo");
}

std::string ExtrairMDFe(int n, const std::string& texto, bool comProtocolo) {
  if (n < 0) return {};
  std::size_t p = abreInfMDFe(texto, 0);
  // Each round resumes past the opening tag just found; n = 0 skips the loop and keeps the first
  // one, and running out of blocks leaves npos.
  for (int i = 0; i < n && p != std::string::npos; ++i) p = abreInfMDFe(texto, p + 12);
  if (p == std::string::npos) return {};
  const std::string fim = comProtocolo ? "</protMDFe>" : "</infMDFe>";
  const auto f = texto.find(fim, p);
  if (f == std::string::npos) return {};
  return texto.substr(p, f + fim.size() - p);
}

TVersaoManualMDFe StrToVersaoManual(const std::string& texto) {
  for (std::size_t i = 0; i < kVersoes.size(); ++i)
    if (texto == kVersoes[i]) return static_cast<TVersaoManualMDFe>(i);
  throw CreateFmt<EqbkMDFeVersaoManualException>("Versão do Manual informada: %s não é suportada. \rUtilize: 3.00a",
                                                   texto);
}

std::string VersaoManualToStr(TVersaoManualMDFe versao) {
  // A negative ordinal becomes a huge unsigned number, so the one bound check covers both ends.
  const auto i = static_cast<std::size_t>(versao);
  return i < kVersoes.size() ? kVersoes[i] : std::string();
}

std::string ModoOperacaoToStr(TModoOperacaoMDFe modo) { return modo == moContingencia ? "CONTINGENCIA" : "NORMAL"; }

std::string TipoCertificadoToStr(int tipo) {
  switch (tipo) {
    case ckMemory: return "MEMORY";
    case ckLocalMachine: return "LOCALMACHINE";
    case ckActiveDiretory: return "ACTIVEDIRECTORY";
    case ckSmartCard: return "SMARTCARD";
    default: return "FILE";
  }
}

int StrToModeloImpressao(const std::string& texto) { return fb::iequals(texto, "PAISAGEM") ? 2 : 1; }

std::string ModeloImpressaoToStr(int modelo) {
  if (modelo == 1) return "Retrato";
  if (modelo == 2) return "Paisagem";
  return {};
}

std::string TipoOperacaoToStr(int tipo) {
  switch (tipo) {
    case 1: return "ConsultarReciboMDFe";
    case 2: return "ConsultarMDFe";
    case 3: return "CancelamentoMDFe";
    case 4: return "EncerramentoMDFe";
    case 5: return "StatusDoServicoMDFe";
    case 6: return "InclusaoCondutorMDFe";
    case 8: return "PagamentoOperacaoMDFe";
    default: return {};
  }
}

void CarregarCodigosUF(std::vector<std::string>& lista) {
  for (const char* l : kCodigosUF) lista.emplace_back(l);
}

std::string ObterCodigoUF(const std::string& uf) {
  std::vector<std::string> tabela;
  CarregarCodigosUF(tabela);
  for (const auto& l : tabela) {
    const auto eq = l.find('=');
    if (fb::iequals(l.substr(0, eq), uf)) return l.substr(eq + 1);
  }
  return {};
}

std::string MontarTagCNPJCPF(TVersaoManualMDFe versao, const std::string& documento) {
  // Length alone tells the two apart: 11 characters make a CPF, anything else, an empty text
  // included, a CNPJ. Manual vm10 gets CNPJ whatever the length.
  if (versao != vm10 && documento.size() == 11) return "<CPF>" + documento + "</CPF>";
  return "<CNPJ>" + documento + "</CNPJ>";
}

bool ValidarMascara(const std::string& texto, const std::string& mascara) {
  const auto t = caracteresMDFe(texto), m = caracteresMDFe(mascara);
  if (t.size() != m.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string& c = t[i];
    // A mask character outside ASCII becomes zero here, falls to the default case and is compared
    // whole; such a character in the text fails the three ranges. "AB12" fits "@@##", "Ab12" does
    // not.
    const char k = m[i].size() == 1 ? m[i][0] : '\0';
    const char a = c.size() == 1 ? c[0] : '\0';
    bool ok;
    switch (k) {
      case '#': ok = a >= '0' && a <= '9'; break;
      case '&': ok = a >= 'a' && a <= 'z'; break;
      case '@': ok = a >= 'A' && a <= 'Z'; break;
      default: ok = c == m[i];
    }
    if (!ok) return false;
  }
  return true;
}

std::string DesfazerEscapeDuplo(const std::string& texto) {
  static const std::pair<const char*, const char*> trocas[] = {
      {"&amp;apos;", "&apos;"}, {"&amp;quot;", "&quot;"}, {"&amp;lt;", "&lt;"},
      {"&amp;gt;", "&gt;"},     {"&amp;amp;", "&amp;"},   {"&amp;#39;", "&apos;"}};
  // The pairs run in order, and the ampersand pair comes after the one for the less-than sign: a
  // less-than sign escaped three times therefore comes back escaped twice, not once.
  std::string r = texto;
  for (const auto& [de, para] : trocas) r = fb::replaceAll(r, de, para);
  return r;
}

void AjustarTamanhoCampo(fb::engine::TClientDataSet& dataset, const std::string& campo, int tamanho) {
  if (auto* f = dataset.FindField(campo)) f->SetSize(tamanho);
}

void AjustarTamanhoCamposImpressao(fb::engine::TClientDataSet& dataset) {
  AjustarTamanhoCampo(dataset, "infAdFisco_79", 2000);
  AjustarTamanhoCampo(dataset, "infCpl_80", 5000);
  AjustarTamanhoCampo(dataset, "qrCodMDFe", 2000);
}

std::string ExpandirCaminho(const std::string& caminho) {
  if (caminho.empty()) return {};
  std::string r = fb::engine::resolvePath(caminho);
  std::error_code ec;
  if (fs::is_directory(r, ec)) IncluirBarraFinal(r);
  return r;
}

bool DiretorioExiste(const std::string& caminho) { return fb::engine::DiretorioExiste(caminho); }

std::string ObterDiretorioAplicacao() {
  std::string pasta = fb::toPosixPath(fb::engine::programFolder().string());
  IncluirBarraFinal(pasta);
  if (!DiretorioExiste(pasta)) throw EqbkMDFeDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + pasta);
  return pasta;
}

void IncluirBarraFinal(std::string& caminho) {
  // An empty path stays empty, since a slash alone would mean the root folder.
  if (!caminho.empty() && caminho.back() != '/' && caminho.back() != '\\') caminho += '/';
}

std::string ObterPastaSistema(int pasta) {
  // An empty folder text, as for 4, is still a result; only a missing one raises.
  if (auto p = fb::engine::systemFolder(pasta)) return *p;
  throw CreateFmt<EqbkMDFeException>("Valor inesperado %s. Utilize: %s", pasta, "0,1,2,3 ou 4");
}

}  // namespace fb::mdfe
