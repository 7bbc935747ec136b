#include "platform/nfse/ConversorRetornoNFSe.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/Encoding.h"
#include "common/FileBackedText.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/CDataSections.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 6> kTipos = {"Envio",        "EnvioSincrono", "ConsultaLote", "ConsultaNFSePorRps",
                                               "ConsultaNota", "Cancelamento"};

// What each key of the reply sections holds: paths to elements, paths to a text (which may take it
// after a literal), wrappers, status rules.
enum class TValorChave { Caminhos, Textos, Envoltorios, Regras, Campos };
struct TChave {
  const char* nome;
  TValorChave valor;
};
constexpr TChave kChavesRetorno[] = {
    {"Envoltorios", TValorChave::Envoltorios}, {"Mensagens", TValorChave::Caminhos},
    {"Codigo", TValorChave::Textos},           {"Mensagem", TValorChave::Textos},
    {"Correcao", TValorChave::Textos},         {"Notas", TValorChave::Caminhos},
    {"Protocolo", TValorChave::Textos},        {"DataCancelamento", TValorChave::Textos},
    {"Processando", TValorChave::Regras},      {"Sucesso", TValorChave::Regras},
    {"Erro", TValorChave::Regras},
};
// The note fields read by paths, in the result's order.
constexpr const char* kCamposNota[] = {"CNPJ",       "InscricaoMunicipal", "SerieRPS",   "NumeroRPS",
                                       "NumeroNFSe", "DataEmissao",        "CodigoVerificacao", "DataCancelamento",
                                       "Tipo"};

bool nomeXml(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || ch == '_' || ch == '-' ||
          ch == '.'))
      return false;
  }
  return true;
}

std::vector<std::string> partes(std::string_view valor, char sep) {
  std::vector<std::string> out;
  for (const auto& p : fb::split(valor, sep)) out.push_back(fb::trim(p));
  return out;
}

// A local-name path of a profile as the stream matches it: its element steps, each of a name ("*":
// any) reached from the previous step's element as a child or, after "//", as any descendant (the
// first step after "//" also the context itself), and maybe an attribute as the last step.
struct TPassoFluxo {
  bool descendente = false;
  std::string nome;
};
struct TCaminhoFluxo {
  std::vector<TPassoFluxo> passos;
  bool atributo = false;
  bool atributoDescendente = false;  // "//@name": of the last step's element or any below it
  std::string nomeAtributo;
};

// A local-name path of a profile as XPath: "A/B" children from the context, "//" any depth
// (at the start: the context itself or any descendant), "*" any element, "@name" an attribute
// as the last step. Empty with `erro` set when the path is not well formed. With `fluxo`, the same
// path as the stream matches it.
std::string compilarCaminho(std::string_view p, std::string& erro, TCaminhoFluxo* fluxo = nullptr) {
  std::string out;
  std::size_t i = 0;
  bool desc = false;
  if (fb::startsWith(p, "//")) {
    desc = true;
    i = 2;
  } else if (fb::startsWith(p, "/")) {
    erro = "caminho absoluto: \"" + std::string(p) + "\" (use \"//\" ou um caminho relativo)";
    return {};
  }
  bool primeiro = true;
  while (true) {
    const std::size_t j = p.find('/', i);
    const std::string_view passo = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (passo.empty()) {
      erro = "passo vazio no caminho \"" + std::string(p) + "\"";
      return {};
    }
    std::string xp;
    if (passo[0] == '@') {
      if (j != std::string_view::npos || !nomeXml(passo.substr(1))) {
        erro = "atributo inválido no caminho \"" + std::string(p) + "\" (só no último passo)";
        return {};
      }
      xp = std::string(desc ? "descendant-or-self::*/" : "") + "@*[local-name()='" + std::string(passo.substr(1)) + "']";
      if (fluxo) {
        fluxo->atributo = true;
        fluxo->atributoDescendente = desc;
        fluxo->nomeAtributo = std::string(passo.substr(1));
      }
    } else {
      if (passo != "*" && !nomeXml(passo)) {
        erro = "nome inválido no caminho \"" + std::string(p) + "\": \"" + std::string(passo) + "\"";
        return {};
      }
      const std::string eixo = desc ? (primeiro ? "descendant-or-self::" : "descendant::") : "";
      xp = eixo + (passo == "*" ? std::string("*") : "*[local-name()='" + std::string(passo) + "']");
      if (fluxo) fluxo->passos.push_back({desc, std::string(passo)});
    }
    out += (primeiro ? "" : "/") + xp;
    primeiro = false;
    if (j == std::string_view::npos) break;
    i = j + 1;
    desc = false;
    if (i < p.size() && p[i] == '/') {
      desc = true;
      ++i;
    }
  }
  return out;
}

std::vector<TCaminhoFluxo> compilarCaminhosFluxo(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<TCaminhoFluxo> out;
  if (fb::trim(v.Valor).empty()) return out;
  for (const auto& alt : partes(v.Valor, ';')) {
    std::string erro;
    TCaminhoFluxo f;
    if (compilarCaminho(alt, erro, &f).empty()) throw EPerfilConversao(perfil.Arquivo, v.Linha, v.Chave + ": " + erro);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> compilarCaminhos(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<std::string> out;
  if (fb::trim(v.Valor).empty()) return out;  // an empty value: none (hides the next profile's)
  for (const auto& alt : partes(v.Valor, ';')) {
    if (fb::istartsWith(alt, "apos:"))
      throw EPerfilConversao(perfil.Arquivo, v.Linha, v.Chave + ": \"apos:\" só vale nas chaves de um texto");
    std::string erro;
    std::string xp = compilarCaminho(alt, erro);
    if (xp.empty()) throw EPerfilConversao(perfil.Arquivo, v.Linha, v.Chave + ": " + erro);
    out.push_back(std::move(xp));
  }
  return out;
}

// The parts of a value split at `sep`, each trimmed; a separator led by a backslash stays in its
// part (with the backslash, for decodificar).
std::vector<std::string> partesEscapadas(std::string_view valor, char sep) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < valor.size(); ++i) {
    if (valor[i] == '\\' && i + 1 < valor.size()) {
      out.back() += valor.substr(i, 2);
      ++i;
    } else if (valor[i] == sep) {
      out.emplace_back();
    } else {
      out.back() += valor[i];
    }
  }
  for (auto& p : out) p = fb::trim(p);
  return out;
}

// An escaped text of a profile: "\s" a blank, "\r", "\n", "\t", "\\" a backslash, and a
// backslash before one of `proprios` that character itself; any other backslash stays.
std::string decodificarEscapes(std::string_view valor, std::string_view proprios) {
  std::string out;
  for (std::size_t i = 0; i < valor.size(); ++i) {
    if (valor[i] != '\\' || i + 1 == valor.size()) {
      out += valor[i];
      continue;
    }
    const char c = valor[++i];
    switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      default:
        if (proprios.find(c) == std::string_view::npos) out += '\\';
        out += c;
    }
  }
  return out;
}

// A literal of an "apos:" alternative: the escapes of a marker, and "\;", "\|", "\+".
std::string decodificar(std::string_view valor) { return decodificarEscapes(valor, ";|+"); }

// A path to a text. With "apos:<path>|<literal>|<delimiter>" the value is the part of the
// selected text after the literal's first occurrence, up to the delimiter's first occurrence
// after it (the end of the text when the delimiter is empty or absent), trimmed.
struct TCaminhoTexto {
  std::string xpath;
  bool apos = false;
  std::string literal, delimitador;
  TCaminhoFluxo fluxo;
};

TCaminhoTexto compilarTexto(std::string_view alt, std::string& erro) {
  TCaminhoTexto t;
  if (fb::istartsWith(alt, "apos:")) {
    const auto p = partesEscapadas(alt.substr(5), '|');
    if (p.size() != 3) {
      erro = "\"apos:\" pede caminho|literal|delimitador: \"" + std::string(alt) + "\"";
      return t;
    }
    t.apos = true;
    t.literal = decodificar(p[1]);
    t.delimitador = decodificar(p[2]);
    if (t.literal.empty()) {
      erro = "\"apos:\" sem o literal: \"" + std::string(alt) + "\"";
      return t;
    }
    t.xpath = compilarCaminho(p[0], erro, &t.fluxo);
    return t;
  }
  t.xpath = compilarCaminho(alt, erro, &t.fluxo);
  return t;
}

std::vector<TCaminhoTexto> compilarTextos(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<TCaminhoTexto> out;
  if (fb::trim(v.Valor).empty()) return out;
  for (const auto& alt : partesEscapadas(v.Valor, ';')) {
    std::string erro;
    TCaminhoTexto t = compilarTexto(alt, erro);
    if (t.xpath.empty()) throw EPerfilConversao(perfil.Arquivo, v.Linha, v.Chave + ": " + erro);
    out.push_back(std::move(t));
  }
  return out;
}

struct TRegra {
  // Existe: the path selects content; Igual: a selected text is one of the values; Contem,
  // TerminaCom: a selected text holds / ends with one of them (letter case aside); Codigo: a
  // message has one of the codes (letter case aside).
  enum class TTipo { Existe, Igual, Contem, TerminaCom, Codigo };
  std::string texto;
  TTipo tipo = TTipo::Existe;
  std::string xpath;
  std::vector<std::string> valores;
  TCaminhoFluxo fluxo;
};

std::vector<TRegra> compilarRegras(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<TRegra> out;
  if (fb::trim(v.Valor).empty()) return out;
  for (const auto& alt : partes(v.Valor, ';')) {
    TRegra r;
    r.texto = alt;
    auto erro = [&](const std::string& motivo) {
      return EPerfilConversao(perfil.Arquivo, v.Linha, v.Chave + ": " + motivo);
    };
    const auto doisPontos = alt.find(':');
    const auto igual = alt.find('=');
    std::string resto = alt;
    if (doisPontos != std::string::npos && (igual == std::string::npos || doisPontos < igual)) {
      const std::string tipo = fb::trim(alt.substr(0, doisPontos));
      resto = alt.substr(doisPontos + 1);
      if (fb::iequals(tipo, "codigo")) {
        r.tipo = TRegra::TTipo::Codigo;
        for (auto& c : partes(resto, ','))
          if (!c.empty()) r.valores.push_back(c);
        if (r.valores.empty()) throw erro("regra \"codigo:\" sem códigos");
        out.push_back(std::move(r));
        continue;
      }
      if (fb::iequals(tipo, "contem")) r.tipo = TRegra::TTipo::Contem;
      else if (fb::iequals(tipo, "terminacom")) r.tipo = TRegra::TTipo::TerminaCom;
      else throw erro("regra desconhecida: \"" + tipo + ":\"");
      if (resto.find('=') == std::string::npos) throw erro("regra \"" + alt + "\" sem \"=\" e valores");
    }
    const auto igualResto = resto.find('=');
    std::string e;
    r.xpath = compilarCaminho(fb::trim(resto.substr(0, igualResto)), e, &r.fluxo);
    if (r.xpath.empty()) throw erro(e);
    if (igualResto != std::string::npos) {
      if (r.tipo == TRegra::TTipo::Existe) r.tipo = TRegra::TTipo::Igual;
      r.valores = partes(resto.substr(igualResto + 1), ',');
      if (r.valores.size() == 1 && r.valores[0].empty()) throw erro("regra \"" + alt + "\" sem valores");
      // "contem:" and "terminacom:" with an empty value would hold for any text.
      if (r.tipo != TRegra::TTipo::Igual)
        for (const auto& v : r.valores)
          if (v.empty()) throw erro("regra \"" + alt + "\" com valor vazio");
    }
    out.push_back(std::move(r));
  }
  return out;
}

bool envoltorioValido(std::string_view padrao) {
  std::string_view nome = padrao;
  if (fb::startsWith(nome, "*")) nome.remove_prefix(1);
  else if (fb::endsWith(nome, "*")) nome.remove_suffix(1);
  return nomeXml(nome);
}

bool casaEnvoltorio(const std::vector<std::string>& padroes, std::string_view nome) {
  for (const auto& p : padroes) {
    if (fb::startsWith(p, "*")) {
      if (fb::iendsWith(nome, std::string_view(p).substr(1))) return true;
    } else if (fb::endsWith(p, "*")) {
      if (fb::istartsWith(nome, std::string_view(p).substr(0, p.size() - 1))) return true;
    } else if (fb::iequals(nome, p)) {
      return true;
    }
  }
  return false;
}

bool campoNota(std::string_view nome) {
  for (const char* c : kCamposNota)
    if (fb::iequals(nome, c)) return true;
  return false;
}

std::string trecho(std::string_view texto) {
  std::string out;
  bool branco = false;
  for (char ch : texto) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      branco = !out.empty();
      continue;
    }
    if (branco) out += ' ';
    branco = false;
    out += ch;
  }
  constexpr std::size_t kMax = 200;
  if (fb::utf8Length(out) > kMax) out = fb::utf8Left(out, kMax) + "...";
  return out;
}

// The text of a reply's bytes as UTF-8, without its byte-order mark: the bytes themselves when
// they are UTF-8, else their conversion, kept in `convertido`.
std::string_view utf8OuConvertido(std::string_view bruto, std::string& convertido) {
  if (fb::startsWith(bruto, "\xEF\xBB\xBF")) bruto.remove_prefix(3);
  if (fb::isValidUtf8(bruto)) return bruto;
  // ISO-8859-1 and US-ASCII are subsets of Windows-1252 for every byte a reply carries.
  convertido = fb::windows1252ToUtf8(bruto);
  return convertido;
}

class TLeitor {
 public:
  TLeitor(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo, const std::function<void(const std::string&)>& p)
      : perfis_(perfis), secoes_{NomeTipoConversao(tipo), "Retorno"}, progresso_(p) {}

  const TSecaoPerfil::TValor* valor(std::string_view chave, const TPerfilConversao** origem) const {
    return perfis_.Valor(secoes_, chave, origem);
  }
  std::vector<std::string> caminhos(std::string_view chave, const std::vector<std::string_view>& secoes) const {
    const TPerfilConversao* origem = nullptr;
    const TSecaoPerfil::TValor* v = perfis_.Valor(secoes, chave, &origem);
    return v ? compilarCaminhos(*origem, *v) : std::vector<std::string>{};
  }
  std::vector<std::string> caminhos(std::string_view chave) const { return caminhos(chave, secoes_); }
  std::vector<TCaminhoFluxo> caminhosFluxo(std::string_view chave) const {
    const TPerfilConversao* origem = nullptr;
    const TSecaoPerfil::TValor* v = perfis_.Valor(secoes_, chave, &origem);
    return v ? compilarCaminhosFluxo(*origem, *v) : std::vector<TCaminhoFluxo>{};
  }
  std::vector<TCaminhoTexto> textos(std::string_view chave, const std::vector<std::string_view>& secoes) const {
    const TPerfilConversao* origem = nullptr;
    const TSecaoPerfil::TValor* v = perfis_.Valor(secoes, chave, &origem);
    return v ? compilarTextos(*origem, *v) : std::vector<TCaminhoTexto>{};
  }
  std::vector<TCaminhoTexto> textos(std::string_view chave) const { return textos(chave, secoes_); }
  std::vector<TRegra> regras(std::string_view chave) const {
    const TPerfilConversao* origem = nullptr;
    const TSecaoPerfil::TValor* v = valor(chave, &origem);
    return v ? compilarRegras(*origem, *v) : std::vector<TRegra>{};
  }
  std::vector<std::string> envoltorios() const {
    const TPerfilConversao* origem = nullptr;
    const TSecaoPerfil::TValor* v = valor("Envoltorios", &origem);
    return v ? partes(v->Valor, ';') : std::vector<std::string>{};
  }
  void progresso(const std::string& t) const {
    if (progresso_) progresso_(t);
  }

 private:
  const TPerfisConversaoNFSe& perfis_;
  std::vector<std::string_view> secoes_;
  const std::function<void(const std::string&)>& progresso_;
};

// The first text the path selects that is not blank (with "apos:", the part after its literal),
// trimmed.
std::string textoDe(const fb::xml::XPath& xp, const TCaminhoTexto& c, fb::xml::Node contexto) {
  for (fb::xml::Node n : xp.select(c.xpath, contexto)) {
    std::string t = n.text();
    if (c.apos) {
      const auto a = t.find(c.literal);
      if (a == std::string::npos) continue;
      t = t.substr(a + c.literal.size());
      if (!c.delimitador.empty()) t = t.substr(0, t.find(c.delimitador));
    }
    t = fb::trim(t);
    if (!t.empty()) return t;
  }
  return {};
}

std::string textoDe(const fb::xml::XPath& xp, const std::vector<TCaminhoTexto>& caminhos, fb::xml::Node contexto) {
  for (const auto& c : caminhos)
    if (std::string t = textoDe(xp, c, contexto); !t.empty()) return t;
  return {};
}

fb::xml::Node noDe(const fb::xml::XPath& xp, const std::vector<std::string>& caminhos, fb::xml::Node contexto) {
  for (const auto& c : caminhos)
    if (fb::xml::Node n = xp.selectFirst(c, contexto)) return n;
  return {};
}

bool temConteudo(fb::xml::Node n) {
  if (n.type() == fb::xml::NodeType::Element && !n.childElements().empty()) return true;
  return !fb::trim(n.text()).empty();
}

// The texts of a page's nodes, one blank between them (the excerpt of an HTML page).
void textosDe(fb::xml::Node n, std::string& out) {
  for (fb::xml::Node f : n.children()) {
    if (f.type() == fb::xml::NodeType::Text || f.type() == fb::xml::NodeType::CData) out += f.text() + " ";
    else if (f.type() == fb::xml::NodeType::Element) textosDe(f, out);
  }
}

struct TMensagem {
  std::string codigo, mensagem, correcao;
};

// One part of a composed cancellation key: a note field, the reply's protocol, a path into the
// RPS the send carried ("envio:<path>"), or a text path from the note element ("nota:<path>",
// "apos:" allowed).
struct TParteChave {
  enum class TTipo { Campo, Protocolo, Envio, Nota };
  TTipo tipo = TTipo::Campo;
  std::size_t campo = 0;  // index in kCamposNota
  TCaminhoTexto texto;    // the path of Envio and Nota
};

std::vector<TParteChave> lerPartesChave(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<TParteChave> out;
  auto erro = [&](const std::string& motivo) { return EPerfilConversao(perfil.Arquivo, v.Linha, "ChaveCancelamento: " + motivo); };
  if (fb::trim(v.Valor).empty()) return out;
  for (const auto& texto : partesEscapadas(v.Valor, '+')) {
    TParteChave p;
    if (fb::istartsWith(texto, "nota:")) {
      p.tipo = TParteChave::TTipo::Nota;
      std::string e;
      p.texto = compilarTexto(fb::trim(texto.substr(5)), e);
      if (p.texto.xpath.empty()) throw erro(e);
    } else if (fb::istartsWith(texto, "envio:")) {
      p.tipo = TParteChave::TTipo::Envio;
      std::string e;
      p.texto.xpath = compilarCaminho(fb::trim(texto.substr(6)), e);
      if (p.texto.xpath.empty()) throw erro(e);
    } else if (fb::iequals(texto, "Protocolo")) {
      p.tipo = TParteChave::TTipo::Protocolo;
    } else {
      std::size_t i = 0;
      while (i < std::size(kCamposNota) && !fb::iequals(texto, kCamposNota[i])) ++i;
      if (i == std::size(kCamposNota)) throw erro("campo desconhecido: \"" + texto + "\"");
      p.campo = i;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Unwrapping: the envelope, the operation's wrappers, escaped or CDATA text parsed again. Each
// text parsed is kept in `docs`, the message (in the last of them) in `mensagem`; the reason
// when the reply holds no message. Without `comentarios` the trees leave the reply's comments
// out: a reading of its elements and texts does not hold a large comment twice more.
std::string desembrulhar(const TLeitor& leitor, std::string_view retorno, std::vector<fb::xml::Document>& docs,
                         fb::xml::Node& mensagem, bool comentarios) {
  fb::xml::ParseOptions opcoes;
  opcoes.keepComments = comentarios;
  // The reply is read where it is when it is UTF-8 already: a copy of a reply of many MB would be
  // held beside the tree made of it.
  std::string convertido;
  std::string_view texto = fb::trimView(utf8OuConvertido(retorno, convertido));
  if (texto.empty()) return "Retorno vazio";
  // A message still escaped as its result element held it (the component's reply log keeps the
  // send's reply so): its text, once unescaped, is the message.
  if (fb::startsWith(texto, "&lt;")) {
    try {
      std::string envolto = "<r>";
      envolto.append(texto).append("</r>");
      convertido = fb::trim(fb::xml::Document::parse(envolto, opcoes).root().text());
      texto = convertido;
      leitor.progresso("Desembrulhar: texto escapado");
    } catch (const fb::xml::XmlError&) {
    }
  }

  // A message in CDATA as its result element held it: what the sections hold (side by side, as
  // their writer split a message holding "]]>") is the message.
  if (fb::startsWith(texto, fb::xml::kCDataOpen)) {
    const fb::xml::CDataRun secoes = fb::xml::cdataRun(texto, 0);
    if (secoes.end == texto.size()) {
      std::string mensagemCData = fb::xml::cdataRunText(texto, secoes);
      convertido = std::move(mensagemCData);
      texto = fb::trimView(convertido);
      leitor.progresso("Desembrulhar: seção CDATA");
    }
  }

  const std::vector<std::string> envoltorios = leitor.envoltorios();
  try {
    docs.push_back(fb::xml::Document::parse(texto, opcoes));
  } catch (const fb::xml::XmlError&) {
    return "Retorno não é XML: " + trecho(texto);
  }
  for (int nivel = 0; nivel < 8 && !mensagem; ++nivel) {
    fb::xml::Node n = docs.back().root();
    if (!n) return "Retorno sem elemento raiz";
    if (fb::iequals(n.localName(), "html")) {
      std::string textos;
      textosDe(n, textos);
      return "Retorno não é XML: " + trecho(textos);
    }
    if (n.localName() == "Envelope") {
      fb::xml::Node corpo = n.childElement("Body");
      if (!corpo) return "Envelope SOAP sem corpo";
      if (fb::xml::Node falha = corpo.childElement("Fault")) {
        std::string motivo;
        if (fb::xml::Node s = falha.childElement("faultstring")) motivo = fb::trim(s.text());
        else if (fb::xml::Node razao = falha.childElement("Reason")) motivo = fb::trim(razao.text());
        if (motivo.empty()) motivo = trecho(falha.text());
        leitor.progresso("Desembrulhar: SOAP Fault");
        return motivo.empty() ? std::string("SOAP Fault") : motivo;
      }
      const auto filhos = corpo.childElements();
      if (filhos.empty()) return "Envelope SOAP com o corpo vazio";
      leitor.progresso("Desembrulhar: corpo SOAP");
      n = filhos.front();
    }
    bool reparsear = false;
    while (casaEnvoltorio(envoltorios, n.localName())) {
      const auto filhos = n.childElements();
      if (!filhos.empty()) {
        leitor.progresso("Desembrulhar: " + n.localName() + " (aninhado)");
        n = filhos.front();
        continue;
      }
      const std::string interno = fb::trim(n.text());
      if (!fb::startsWith(interno, "<")) return "Retorno sem mensagem XML em " + n.localName() + ": " + trecho(interno);
      leitor.progresso("Desembrulhar: " + n.localName() + " (texto)");
      try {
        docs.push_back(fb::xml::Document::parse(interno, opcoes));
      } catch (const fb::xml::XmlError&) {
        return "Conteúdo de " + n.localName() + " não é XML: " + trecho(interno);
      }
      reparsear = true;
      break;
    }
    if (!reparsear) mensagem = n;
  }
  if (!mensagem) return "Retorno com envoltórios demais";
  return {};
}

// The reply's notes: the nodes of the first [Notas] path that selects any, in document order.
std::vector<fb::xml::Node> notasDe(const TLeitor& leitor, const fb::xml::XPath& xp, fb::xml::Node mensagem) {
  std::vector<fb::xml::Node> notas;
  for (const auto& c : leitor.caminhos("Notas")) {
    for (fb::xml::Node n : xp.select(c, mensagem)) notas.push_back(n);
    if (!notas.empty()) break;
  }
  return notas;
}

}  // namespace

std::vector<TAlvoTx2> LerAlvosTx2(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& v) {
  std::vector<TAlvoTx2> out;
  if (fb::trim(v.Valor).empty()) return out;
  auto erro = [&](const std::string& motivo) {
    return EPerfilConversao(perfil.Arquivo, v.Linha, "[TX2] " + v.Chave + ": " + motivo);
  };
  for (const auto& texto : partes(v.Valor, '+')) {
    TAlvoTx2 a;
    std::string resto = texto;
    const auto doisPontos = texto.find(':');
    if (doisPontos != std::string::npos) {
      const std::string tipo = fb::trim(texto.substr(0, doisPontos));
      resto = fb::trim(texto.substr(doisPontos + 1));
      if (fb::iequals(tipo, "data")) {
        a.Tipo = TAlvoTx2::TTipo::Data;
      } else if (fb::iequals(tipo, "datahora")) {
        a.Tipo = TAlvoTx2::TTipo::DataHora;
      } else if (fb::iequals(tipo, "documento")) {
        a.Tipo = TAlvoTx2::TTipo::Documento;
        const auto campos = partes(resto, ',');
        if (campos.size() != 2 || !nomeXml(campos[0]) || !nomeXml(campos[1]))
          throw erro("\"documento:\" pede o campo do CPF e o do CNPJ: \"" + texto + "\"");
        a.Campo = campos[0];
        a.CampoCnpj = campos[1];
        out.push_back(std::move(a));
        continue;
      } else if (fb::iequals(tipo, "id")) {
        a.Tipo = TAlvoTx2::TTipo::Id;
        const auto p = resto.find(':');
        a.Prefixo = p == std::string::npos ? std::string() : fb::trim(resto.substr(0, p));
        resto = p == std::string::npos ? std::string() : fb::trim(resto.substr(p + 1));
        if (!a.Prefixo.empty() && !nomeXml(a.Prefixo)) throw erro("prefixo inválido: \"" + texto + "\"");
      } else {
        throw erro("conversão desconhecida: \"" + tipo + ":\"");
      }
    }
    if (!nomeXml(resto)) throw erro("nome de campo inválido: \"" + texto + "\"");
    a.Campo = resto;
    out.push_back(std::move(a));
  }
  return out;
}

const char* NomeTipoConversao(TTipoConversaoNFSe tipo) { return kTipos[static_cast<std::size_t>(tipo)]; }

std::string DecodificarMarcador(std::string_view valor) { return decodificarEscapes(valor, ""); }

void VerificarPerfilConversao(const TPerfilConversao& perfil) {
  for (const auto& secao : perfil.Secoes) {
    auto erro = [&](int linha, const std::string& motivo) { return EPerfilConversao(perfil.Arquivo, linha, motivo); };
    if (fb::iequals(secao.Nome, "Perfil")) continue;  // checked by the reader
    const bool retorno = fb::iequals(secao.Nome, "Retorno") ||
                         std::any_of(kTipos.begin(), kTipos.end(), [&](const char* t) { return fb::iequals(secao.Nome, t); });
    if (retorno) {
      for (const auto& v : secao.Valores) {
        const TChave* chave = nullptr;
        for (const auto& c : kChavesRetorno)
          if (fb::iequals(v.Chave, c.nome)) chave = &c;
        if (!chave) throw erro(v.Linha, "chave desconhecida na seção [" + secao.Nome + "]: " + v.Chave);
        switch (chave->valor) {
          case TValorChave::Caminhos: compilarCaminhos(perfil, v); break;
          case TValorChave::Textos: compilarTextos(perfil, v); break;
          case TValorChave::Regras: compilarRegras(perfil, v); break;
          case TValorChave::Envoltorios:
            for (const auto& p : partes(v.Valor, ';'))
              if (!envoltorioValido(p)) throw erro(v.Linha, "Envoltorios: nome inválido: \"" + p + "\"");
            break;
          case TValorChave::Campos: break;
        }
      }
    } else if (fb::iequals(secao.Nome, "Nota")) {
      for (const auto& v : secao.Valores) {
        if (fb::iequals(v.Chave, "ChaveCancelamento")) {
          lerPartesChave(perfil, v);
        } else if (campoNota(v.Chave)) {
          compilarTextos(perfil, v);
        } else if (fb::iequals(v.Chave, "Cancelada") || fb::iequals(v.Chave, "XML")) {
          compilarCaminhos(perfil, v);
        } else {
          throw erro(v.Linha, "chave desconhecida na seção [Nota]: " + v.Chave);
        }
      }
    } else if (fb::iequals(secao.Nome, "TX2")) {
      for (const auto& v : secao.Valores) {
        if (fb::iequals(v.Chave, kChaveQuebraDeLinha)) continue;
        if (fb::iequals(v.Chave, kChaveCamposLote)) {
          for (const auto& c : partes(v.Valor, ','))
            if (!nomeXml(c)) throw erro(v.Linha, "[TX2] CamposLote: nome de campo inválido: \"" + c + "\"");
          continue;
        }
        LerAlvosTx2(perfil, v);
      }
    } else {
      throw erro(secao.Linha, "seção desconhecida: [" + secao.Nome + "]");
    }
  }
}

TPerfisConversaoNFSe TPerfisConversaoNFSe::Carregar(const fs::path& diretorioScripts, const std::string& cidade,
                                                    const std::string& colecao,
                                                    const std::function<void(const std::string&)>& progresso) {
  TPerfisConversaoNFSe out;
  std::set<std::string> usadas;
  auto percorrer = [&](const std::string& inicio) {
    std::vector<std::string> trilha;
    std::string atual = inicio;
    // Where the current name was declared ("Base=" of the previous profile); empty at the start.
    std::string de;
    int linha = 0;
    while (!atual.empty()) {
      const std::string chave = fb::upper(atual);
      if (std::find(trilha.begin(), trilha.end(), chave) != trilha.end())
        throw EPerfilConversao(de, linha, "ciclo de Base: " + fb::join(trilha, " -> ") + " -> " + chave);
      if (usadas.count(chave)) return;
      // A name that is no plain folder name is never looked up (no separators, no "..").
      const bool nomeValido =
          std::all_of(atual.begin(), atual.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
      std::optional<fs::path> pasta = nomeValido ? fb::findInFolderNoCase(diretorioScripts, atual) : std::nullopt;
      std::optional<fs::path> arquivo =
          pasta && fs::is_directory(*pasta) ? fb::findInFolderNoCase(*pasta, kArquivoPerfilConversao) : std::nullopt;
      if (!arquivo) {
        if (!de.empty()) throw EPerfilConversao(de, linha, "Base nomeia uma pasta sem perfil: " + atual);
        return;
      }
      TPerfilConversao perfil = LerPerfilConversao(*arquivo);
      VerificarPerfilConversao(perfil);
      if (progresso) progresso("Perfil de conversão: " + perfil.Arquivo);
      trilha.push_back(chave);
      usadas.insert(chave);
      const TSecaoPerfil* s = perfil.Secao("Perfil");
      const TSecaoPerfil::TValor* base = s ? s->Valor("Base") : nullptr;
      de = perfil.Arquivo;
      linha = base ? base->Linha : 0;
      atual = base ? base->Valor : std::string();
      out.perfis_.push_back(std::move(perfil));
    }
  };
  percorrer(cidade);
  percorrer(colecao);
  percorrer(kPastaPerfilComum);
  return out;
}

const TSecaoPerfil::TValor* TPerfisConversaoNFSe::Valor(const std::vector<std::string_view>& secoes,
                                                        std::string_view chave,
                                                        const TPerfilConversao** origem) const {
  for (const auto& p : perfis_)
    for (auto nome : secoes)
      if (const TSecaoPerfil* s = p.Secao(nome))
        if (const TSecaoPerfil::TValor* v = s->Valor(chave)) {
          if (origem) *origem = &p;
          return v;
        }
  return nullptr;
}

std::string TPerfisConversaoNFSe::Texto(const std::vector<std::string_view>& secoes, std::string_view chave,
                                        std::string_view padrao) const {
  const TSecaoPerfil::TValor* v = Valor(secoes, chave);
  return v ? v->Valor : std::string(padrao);
}

std::vector<std::pair<std::string, std::string>> TPerfisConversaoNFSe::Chaves(std::string_view secao) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : perfis_)
    if (const TSecaoPerfil* s = p.Secao(secao))
      for (const auto& v : s->Valores)
        if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return fb::iequals(o.first, v.Chave); }))
          out.emplace_back(v.Chave, v.Valor);
  return out;
}

std::string TConversorRetornoNFSe::Colecao() const {
  if (ArquivoLocais.empty() || Cidade.empty()) return {};
  std::error_code ec;
  if (!fs::exists(ArquivoLocais, ec)) return {};
  return fb::trim(fb::IniFileCache::instance().get(ArquivoLocais)->readString(Cidade, "CollectionName"));
}

TPerfisConversaoNFSe TConversorRetornoNFSe::Perfis() const {
  return TPerfisConversaoNFSe::Carregar(DiretorioScripts, Cidade, Colecao(), OnProgress);
}

TRetornoConvertidoNFSe TConversorRetornoNFSe::Converter(TTipoConversaoNFSe tipo, std::string_view retorno) const {
  return Converter(Perfis(), tipo, retorno);
}

namespace {

// What a reply's messages say, as the result's reason: "<code> - <message>" of each, joined.
std::string motivoDasMensagens(const std::vector<TMensagem>& mensagens) {
  std::vector<std::string> motivos;
  for (const auto& m : mensagens) {
    if (m.codigo.empty() && m.mensagem.empty()) continue;
    motivos.push_back(m.codigo.empty() ? m.mensagem : m.mensagem.empty() ? m.codigo : m.codigo + " - " + m.mensagem);
  }
  return fb::join(motivos, "; ");
}

// A message element's code, text and correction, read from it.
TMensagem lerMensagem(const TLeitor& leitor, const fb::xml::XPath& xp, fb::xml::Node m) {
  TMensagem msg{textoDe(xp, leitor.textos("Codigo"), m), textoDe(xp, leitor.textos("Mensagem"), m),
                textoDe(xp, leitor.textos("Correcao"), m)};
  leitor.progresso("Mensagem " + msg.codigo + ": " + msg.mensagem +
                   (msg.correcao.empty() ? std::string() : " (Correção: " + msg.correcao + ")"));
  return msg;
}

// The status by the first rule that holds (Processando, then Sucesso, then Erro): the rule's text,
// empty when none holds. A code rule holds for a message of one of its codes; `atende` judges the
// others.
std::string aplicarRegras(const TLeitor& leitor, const std::vector<TMensagem>& mensagens, TRetornoConvertidoNFSe& r,
                          const std::function<bool(const std::string& chave, std::size_t i, const TRegra&)>& atende) {
  const std::pair<const char*, int> ordem[] = {
      {"Processando", kStatusNFSeProcessando}, {"Sucesso", kStatusNFSeSucesso}, {"Erro", kStatusNFSeErro}};
  for (const auto& [chave, status] : ordem) {
    const std::vector<TRegra> regras = leitor.regras(chave);
    for (std::size_t i = 0; i < regras.size(); ++i) {
      const TRegra& regra = regras[i];
      bool vale = false;
      if (regra.tipo == TRegra::TTipo::Codigo) {
        for (const auto& m : mensagens)
          for (const auto& c : regra.valores) vale = vale || fb::iequals(m.codigo, c);
      } else {
        vale = atende(chave, i, regra);
      }
      if (!vale) continue;
      r.Status = status;
      leitor.progresso(std::string("Regra ") + chave + " atendida: " + regra.texto);
      return regra.texto;
    }
  }
  return {};
}

// A text a path selected, as textoDe reads it (after its literal with "apos:"), trimmed; empty
// when it gives nothing.
std::string valorDoTexto(const TCaminhoTexto& c, std::string t) {
  if (c.apos) {
    const auto a = t.find(c.literal);
    if (a == std::string::npos) return {};
    t = t.substr(a + c.literal.size());
    if (!c.delimitador.empty()) t = t.substr(0, t.find(c.delimitador));
  }
  return fb::trim(t);
}

// Whether a rule on texts holds for one text the rule's path selected.
bool regraValeParaTexto(const TRegra& regra, std::string_view texto) {
  using T = TRegra::TTipo;
  const std::string t = fb::trim(texto);
  for (const auto& v : regra.valores) {
    if (regra.tipo == T::Igual ? t == v
        : regra.tipo == T::Contem ? fb::ifind(t, v) != std::string::npos
                                  : fb::iendsWith(t, v))
      return true;
  }
  return false;
}

// The notes of a reply converted one by one, each from its element: the fields by the [Nota] paths
// relative to it, its XML, the cancellation key.
class TConversorNotas {
 public:
  TConversorNotas(const TLeitor& leitor, const TPerfisConversaoNFSe& perfis,
                  const std::function<std::string(const TNotaConvertida&)>& rpsDoEnvio)
      : leitor_(leitor), rpsDoEnvio_(rpsDoEnvio) {
    const std::vector<std::string_view> nota{"Nota"};
    for (const char* c : kCamposNota) campos_.push_back(leitor.textos(c, nota));
    cancelada_ = leitor.caminhos("Cancelada", nota);
    xml_ = leitor.caminhos("XML", nota);
    const TPerfilConversao* origem = nullptr;
    if (const TSecaoPerfil::TValor* v = perfis.Valor(nota, "ChaveCancelamento", &origem))
      chave_ = lerPartesChave(*origem, *v);
    else
      chave_.push_back({TParteChave::TTipo::Campo, 4, {}});  // NumeroNFSe
    usaEnvio_ = std::any_of(chave_.begin(), chave_.end(),
                            [](const TParteChave& p) { return p.tipo == TParteChave::TTipo::Envio; });
  }

  TNotaConvertida converter(const fb::xml::XPath& xp, fb::xml::Node n, const std::string& protocolo) const {
    TNotaConvertida t;
    std::string* destinos[] = {&t.CNPJ,        &t.InscricaoMunicipal, &t.SerieRPS,          &t.NumeroRPS,
                               &t.NumeroNFSe,  &t.DataEmissao,        &t.CodigoVerificacao, &t.DataCancelamento,
                               &t.Tipo};
    for (std::size_t i = 0; i < campos_.size(); ++i) *destinos[i] = textoDe(xp, campos_[i], n);
    t.Situacao = noDe(xp, cancelada_, n) ? "2" : "1";
    fb::xml::Node x = noDe(xp, xml_, n);
    t.XML = (x ? x : n).xml();
    // The RPS of the send, read once per note and only when a part needs it.
    std::optional<fb::xml::Document> rps;
    if (usaEnvio_ && rpsDoEnvio_) {
      const std::string texto = rpsDoEnvio_(t);
      if (!fb::trim(texto).empty()) {
        try {
          rps.emplace(fb::xml::Document::parse(texto));
        } catch (const fb::xml::XmlError&) {
          leitor_.progresso("ChaveCancelamento: o RPS do envio não é XML");
        }
      }
    }
    std::vector<std::string> valores;
    bool algum = false;
    for (const auto& p : chave_) {
      std::string v;
      if (p.tipo == TParteChave::TTipo::Campo) v = *destinos[p.campo];
      else if (p.tipo == TParteChave::TTipo::Protocolo) v = protocolo;
      else if (p.tipo == TParteChave::TTipo::Nota) v = textoDe(xp, p.texto, n);
      else if (rps && rps->root()) v = textoDe(fb::xml::XPath(*rps), p.texto, rps->root());
      algum = algum || !v.empty();
      valores.push_back(std::move(v));
    }
    t.ChaveCancelamento = algum ? fb::join(valores, "_") : std::string();
    return t;
  }

 private:
  const TLeitor& leitor_;
  const std::function<std::string(const TNotaConvertida&)>& rpsDoEnvio_;
  std::vector<std::vector<TCaminhoTexto>> campos_;
  std::vector<std::string> cancelada_, xml_;
  std::vector<TParteChave> chave_;
  bool usaEnvio_ = false;
};

// ---- a reply read as a stream
//
// A reply read into a tree takes several times its size (a tree of small elements, some six times
// its text). A large reply whose message stands in elements (alone, or inside an envelope and
// wrapper elements) is read as a stream instead: the profile's paths are matched on the elements
// as they begin, the rules and texts of the message are judged as its elements pass, and only the
// message elements and notes found are read again, each on its own from where it stands in the
// text, as the tree would hold them. A reply the stream does not read so (a message escaped or in
// CDATA, a fault, a page, wrappers without elements, a document type, no rule holding, a text that
// is not well-formed) is read through the tree, from its start, as any other.

// One element found: where it stands in the text, its position among the elements, and the
// namespace declarations in scope around it.
struct TFaixa {
  std::size_t inicio = 0, fim = 0, ordinal = 0, escopo = 0;
};

// The paths a stream matches, each against the elements from the message down: the bits of the
// steps matched up to each open element (child steps against its parent's, descendant steps
// against any ancestor's).
class TCasador {
 public:
  explicit TCasador(std::vector<const TCaminhoFluxo*> caminhos) : caminhos_(std::move(caminhos)) {}
  std::size_t tamanho() const { return caminhos_.size(); }
  const TCaminhoFluxo& caminho(std::size_t i) const { return *caminhos_[i]; }

  // The message element (depth 0) or one below the element last opened.
  void abrir(std::string_view nome) {
    const bool contexto = aqui_.empty();
    const std::size_t n = caminhos_.size();
    std::vector<std::uint64_t> m(n), d(n);
    for (std::size_t c = 0; c < n; ++c) {
      const auto& passos = caminhos_[c]->passos;
      std::uint64_t bits = 0;
      if (contexto) {
        bits = 1;
        if (!passos.empty() && passos[0].descendente && casa(passos[0], nome)) bits |= 2;
      } else {
        const std::uint64_t mp = aqui_.back()[c], dp = ate_.back()[c];
        for (std::size_t i = 1; i <= passos.size() && i < 64; ++i) {
          const TPassoFluxo& s = passos[i - 1];
          if (casa(s, nome) && (((s.descendente ? dp : mp) >> (i - 1)) & 1)) bits |= std::uint64_t(1) << i;
        }
      }
      m[c] = bits;
      d[c] = bits | (contexto ? 0 : ate_.back()[c]);
    }
    aqui_.push_back(std::move(m));
    ate_.push_back(std::move(d));
  }
  void fechar() {
    aqui_.pop_back();
    ate_.pop_back();
  }
  // The element last opened is one the path selects.
  bool elemento(std::size_t c) const {
    const std::size_t k = caminhos_[c]->passos.size();
    return !caminhos_[c]->atributo && k < 64 && ((aqui_.back()[c] >> k) & 1);
  }
  // Its attributes of that name are what the path selects.
  bool donoDoAtributo(std::size_t c) const {
    const TCaminhoFluxo& f = *caminhos_[c];
    const std::size_t k = f.passos.size();
    if (!f.atributo || k >= 64) return false;
    return (((f.atributoDescendente ? ate_.back()[c] : aqui_.back()[c]) >> k) & 1) != 0;
  }

 private:
  static bool casa(const TPassoFluxo& s, std::string_view nome) { return s.nome == "*" || s.nome == nome; }
  std::vector<const TCaminhoFluxo*> caminhos_;
  std::vector<std::vector<std::uint64_t>> aqui_, ate_;
};

// The stream's reading of a reply: where its message is, what its paths select.
class TLeituraFluxo : public fb::xml::StreamReader {
 public:
  struct TTextoBuscado {
    const TCaminhoTexto* caminho;
    std::size_t ordinal = SIZE_MAX;  // of the element (or attribute's element) that gave it
    std::string valor;
  };
  struct TRegraBuscada {
    const TRegra* regra;
    bool vale = false;
  };

  TLeituraFluxo(const std::vector<std::string>& envoltorios, std::string_view texto) : envoltorios_(envoltorios), texto_(texto) {}

  // The paths: the message elements' alternatives, the notes' alternatives, the texts (each list's
  // alternatives) and the rules on paths. Only paths to elements select messages and notes.
  bool preparar(const std::vector<TCaminhoFluxo>& mensagens, const std::vector<TCaminhoFluxo>& notas,
                std::vector<std::vector<TCaminhoTexto>*> textos, std::vector<TRegra*> regras) {
    std::vector<const TCaminhoFluxo*> todos;
    for (const auto& c : mensagens) {
      if (c.atributo) return false;
      todos.push_back(&c);
    }
    for (const auto& c : notas) {
      if (c.atributo) return false;
      todos.push_back(&c);
    }
    nMensagens_ = mensagens.size();
    nNotas_ = notas.size();
    for (auto* lista : textos) {
      textos_.emplace_back();
      for (auto& t : *lista) {
        textos_.back().push_back({&t, SIZE_MAX, {}});
        todos.push_back(&t.fluxo);
      }
    }
    for (TRegra* r : regras) {
      regras_.push_back({r, false});
      todos.push_back(&r->fluxo);
    }
    casador_ = std::make_unique<TCasador>(std::move(todos));
    mensagensAchadas_.assign(nMensagens_, {});
    notasAchadas_.assign(nNotas_, {});
    return true;
  }

  bool ler() { return fb::xml::readStream(texto_, *this) && mensagem_ && !falhou_; }

  const std::vector<std::string>& desembrulhar() const { return desembrulhar_; }
  const std::string& nomeMensagem() const { return nomeMensagem_; }
  std::size_t ordinalMensagem() const { return ordinalMensagem_; }
  const std::vector<std::vector<TFaixa>>& mensagensAchadas() const { return mensagensAchadas_; }
  const std::vector<std::vector<TFaixa>>& notasAchadas() const { return notasAchadas_; }
  const std::vector<std::vector<TTextoBuscado>>& textos() const { return textos_; }
  const std::vector<TRegraBuscada>& regras() const { return regras_; }
  const std::vector<std::pair<std::string, std::string>>& escopo(std::size_t i) const { return escopos_[i]; }

  void startElement(std::string_view nome, std::size_t inicio, const std::vector<Attribute>& atributos,
                    const std::vector<Namespace>& declarados) override {
    const std::size_t ordinal = proximo_++;
    // The namespaces in scope: the parent's, with what this element declares.
    const std::size_t escopoPai = pilha_.empty() ? 0 : pilha_.back().escopo;
    std::size_t escopo = escopoPai;
    if (!declarados.empty()) escopo = escopoCom(escopoPai, declarados);
    pilha_.push_back({ordinal, inicio, escopo, escopoPai});
    const int profundidade = static_cast<int>(pilha_.size()) - 1;

    if (!mensagem_) {
      procurarMensagem(nome, profundidade);
      if (!mensagem_ || falhou_) return;
      profundidadeMensagem_ = profundidade;
      ordinalMensagem_ = ordinal;
    } else if (profundidade <= profundidadeMensagem_) {
      // Past the message: the rest of the reply is only read to its end. A fault in the body
      // after the message is read by the tree.
      if (envelope_ && profundidade == profundidadeCorpo_ + 1 && nome == "Fault") falhar();
      return;
    }
    if (depoisDaMensagem_) return;
    casador_->abrir(nome);
    // The element as a child of every element gathering content.
    for (auto& a : abertos_) a.temFilho = true;
    std::size_t c = 0;
    for (std::size_t i = 0; i < nMensagens_; ++i, ++c)
      if (casador_->elemento(c)) achar(mensagensAchadas_[i], {inicio, 0, ordinal, escopoPai});
    for (std::size_t i = 0; i < nNotas_; ++i, ++c)
      if (casador_->elemento(c)) achar(notasAchadas_[i], {inicio, 0, ordinal, escopoPai});
    for (auto& lista : textos_)
      for (auto& t : lista) {
        const std::size_t este = c++;
        // A text found at an element begun earlier can no longer be bettered.
        if (t.ordinal != SIZE_MAX) continue;
        if (casador_->elemento(este)) {
          abertos_.push_back({profundidade, este, &t, nullptr, ordinal, {}, false});
        } else if (casador_->donoDoAtributo(este)) {
          for (const Attribute& a : atributos)
            if (a.localName == t.caminho->fluxo.nomeAtributo && t.ordinal == SIZE_MAX) {
              std::string v = valorDoTexto(*t.caminho, std::string(a.value));
              if (!v.empty()) {
                t.ordinal = ordinal;
                t.valor = std::move(v);
              }
            }
        }
      }
    for (auto& r : regras_) {
      const std::size_t este = c++;
      if (r.vale) continue;
      if (casador_->elemento(este)) {
        abertos_.push_back({profundidade, este, nullptr, &r, ordinal, {}, false});
      } else if (casador_->donoDoAtributo(este)) {
        for (const Attribute& a : atributos)
          if (a.localName == r.regra->fluxo.nomeAtributo &&
              (r.regra->tipo == TRegra::TTipo::Existe ? !fb::trimView(a.value).empty()
                                                      : regraValeParaTexto(*r.regra, a.value)))
            r.vale = true;
      }
    }
  }

  void endElement(std::size_t fim) override {
    const Elemento e = pilha_.back();
    pilha_.pop_back();
    const int profundidade = static_cast<int>(pilha_.size());
    if (!mensagem_) {
      // The envelope, its body or a wrapper ended before the message began: read by the tree.
      if (profundidade == 0 || (profundidade == profundidadeCorpo_ && !noCorpo_) || profundidade == profundidadeEnvoltorio_)
        falhar();
      return;
    }
    if (profundidade < profundidadeMensagem_ || depoisDaMensagem_) return;
    // The ends of the elements found at it.
    for (std::uint32_t i = 0; i < e.achados; ++i) {
      faixasAbertas_.back().first->at(faixasAbertas_.back().second).fim = fim;
      faixasAbertas_.pop_back();
    }
    // What the elements gathering content found, judged as they end.
    while (!abertos_.empty() && abertos_.back().profundidade == profundidade) {
      Aberto a = std::move(abertos_.back());
      abertos_.pop_back();
      if (a.texto) {
        std::string v = valorDoTexto(*a.texto->caminho, std::move(a.conteudo));
        if (!v.empty() && a.ordinal < a.texto->ordinal) {
          a.texto->ordinal = a.ordinal;
          a.texto->valor = std::move(v);
        }
      } else if (a.regra && !a.regra->vale) {
        a.regra->vale = a.regra->regra->tipo == TRegra::TTipo::Existe
                            ? a.temFilho || a.temTexto
                            : regraValeParaTexto(*a.regra->regra, a.conteudo);
      }
    }
    casador_->fechar();
    if (profundidade == profundidadeMensagem_) depoisDaMensagem_ = true;
  }

  void characters(std::string_view t) override {
    if (!mensagem_) {
      // Text before the message is read only by wrappers without elements (read by the tree).
      return;
    }
    // A rule that the element exists needs only whether it holds something: the text under it is not
    // kept (it may be a note of many MB).
    for (auto& a : abertos_) {
      if (!a.texto && a.regra && a.regra->regra->tipo == TRegra::TTipo::Existe)
        a.temTexto = a.temTexto || !fb::trimView(t).empty();
      else
        a.conteudo.append(t);
    }
  }

 private:
  struct Elemento {
    std::size_t ordinal, inicio, escopo, escopoPai;
    std::uint32_t achados = 0;  // the elements found at it, the last of faixasAbertas_
  };
  struct Aberto {
    int profundidade;
    std::size_t caminho;
    TTextoBuscado* texto;
    TRegraBuscada* regra;
    std::size_t ordinal;
    std::string conteudo;
    bool temFilho = false;
    bool temTexto = false;  // a text not blank under it (kept only for a rule that it exists)
  };

  void falhar() {
    falhou_ = true;
    stop();
  }

  void achar(std::vector<TFaixa>& lista, TFaixa f) {
    lista.push_back(f);
    faixasAbertas_.emplace_back(&lista, lista.size() - 1);
    ++pilha_.back().achados;
  }

  // Unwrapping as desembrulhar does it over the tree: the envelope's body and its first element,
  // then wrappers down to their first element; what that leaves to the tree fails the stream.
  void procurarMensagem(std::string_view nome, int profundidade) {
    if (profundidade == 0) {
      if (fb::iequals(nome, "html")) return falhar();
      if (nome == "Envelope") {
        envelope_ = true;
        return;
      }
      return candidato(nome, profundidade);
    }
    if (envelope_ && profundidadeCorpo_ < 0) {
      if (profundidade == 1 && nome == "Body") profundidadeCorpo_ = 1;
      return;
    }
    if (profundidadeCorpo_ >= 0 && profundidade == profundidadeCorpo_ + 1 && !noCorpo_) {
      if (nome == "Fault") return falhar();
      noCorpo_ = true;
      desembrulhar_.push_back("Desembrulhar: corpo SOAP");
      return candidato(nome, profundidade);
    }
    if (profundidadeEnvoltorio_ >= 0 && profundidade == profundidadeEnvoltorio_ + 1) {
      desembrulhar_.push_back("Desembrulhar: " + nomeEnvoltorio_ + " (aninhado)");
      return candidato(nome, profundidade);
    }
  }

  void candidato(std::string_view nome, int profundidade) {
    if (casaEnvoltorio(envoltorios_, nome)) {
      profundidadeEnvoltorio_ = profundidade;
      nomeEnvoltorio_ = std::string(nome);
      return;
    }
    mensagem_ = true;
    nomeMensagem_ = std::string(nome);
  }

  std::size_t escopoCom(std::size_t pai, const std::vector<Namespace>& declarados) {
    std::vector<std::pair<std::string, std::string>> novo = escopos_.empty() ? decltype(novo){} : escopos_[pai];
    for (const Namespace& d : declarados) {
      auto it = std::find_if(novo.begin(), novo.end(), [&](const auto& p) { return p.first == d.prefix; });
      if (it != novo.end()) it->second = std::string(d.uri);
      else novo.emplace_back(std::string(d.prefix), std::string(d.uri));
    }
    std::string chave;
    for (const auto& [p, u] : novo) chave.append(p).append(1, '\x1f').append(u).append(1, '\x1e');
    const auto [it, novoEscopo] = indiceEscopos_.emplace(std::move(chave), escopos_.size());
    if (novoEscopo) escopos_.push_back(std::move(novo));
    return it->second;
  }

  const std::vector<std::string>& envoltorios_;
  std::string_view texto_;
  std::size_t nMensagens_ = 0, nNotas_ = 0;
  std::unique_ptr<TCasador> casador_;
  std::vector<std::vector<TFaixa>> mensagensAchadas_, notasAchadas_;
  std::vector<std::vector<TTextoBuscado>> textos_;
  std::vector<TRegraBuscada> regras_;
  std::vector<Aberto> abertos_;
  std::vector<Elemento> pilha_;
  std::vector<std::pair<std::vector<TFaixa>*, std::size_t>> faixasAbertas_;
  std::vector<std::vector<std::pair<std::string, std::string>>> escopos_{{}};
  std::map<std::string, std::size_t> indiceEscopos_{{std::string(), 0}};
  std::vector<std::string> desembrulhar_;
  std::string nomeMensagem_, nomeEnvoltorio_;
  std::size_t proximo_ = 0, ordinalMensagem_ = 0;
  int profundidadeMensagem_ = -1, profundidadeCorpo_ = -1, profundidadeEnvoltorio_ = -1;
  bool mensagem_ = false, falhou_ = false, envelope_ = false, noCorpo_ = false, depoisDaMensagem_ = false;
};

// An element found by the stream read on its own, with the namespace declarations in scope where it
// stands: the element of the returned document's root.
fb::xml::Document elementoAparte(std::string_view texto, const TFaixa& f,
                                 const std::vector<std::pair<std::string, std::string>>& escopo) {
  std::string t = "<_";
  for (const auto& [prefixo, uri] : escopo)
    t.append(" xmlns").append(prefixo.empty() ? "" : ":" + prefixo).append("=\"").append(fb::xml::escapeText(uri)).append("\"");
  // Made in its own room: a note of many MB grown into a larger one would be held twice meanwhile.
  t.reserve(t.size() + 1 + (f.fim - f.inicio) + 4);
  t.append(">").append(texto.substr(f.inicio, f.fim - f.inicio)).append("</_>");
  // A reply kept in a file has been read for this element: its pages go before the element's tree
  // is made.
  fb::releaseFileBackedPages();
  fb::xml::ParseOptions opcoes;
  opcoes.keepComments = false;
  return fb::xml::Document::parse(t, opcoes);
}

fb::xml::Node primeiroElemento(const fb::xml::Document& d) {
  const auto filhos = d.root().childElements();
  return filhos.empty() ? fb::xml::Node() : filhos.front();
}

// The reply's text as desembrulhar reads it, when the stream can read it (it begins with markup).
std::optional<std::string_view> textoDoFluxo(std::string_view retorno, std::string& convertido) {
  const std::string_view texto = fb::trimView(utf8OuConvertido(retorno, convertido));
  if (texto.empty() || fb::startsWith(texto, "&lt;")) return std::nullopt;
  return texto;
}

// A reply's reading as a stream: the progress its reader tells, kept until the stream has read the
// reply (a reply left to the tree tells its own), the reader, and the text the stream reads (the
// reply, or its conversion to UTF-8; none when the stream cannot read it). Held where it is made.
struct TFluxoDaResposta {
  TFluxoDaResposta(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo, std::string_view retorno)
      : leitor(perfis, tipo, guardar), texto(textoDoFluxo(retorno, convertido)) {}
  TFluxoDaResposta(const TFluxoDaResposta&) = delete;
  TFluxoDaResposta& operator=(const TFluxoDaResposta&) = delete;

  // Tells the progress kept, once the stream's reading is known to stand.
  void contar(const std::function<void(const std::string&)>& aviso) const {
    if (aviso)
      for (const std::string& t : progresso) aviso(t);
  }

  std::vector<std::string> progresso;
  const std::function<void(const std::string&)> guardar = [this](const std::string& t) { progresso.push_back(t); };
  TLeitor leitor;
  std::string convertido;
  std::optional<std::string_view> texto;
};

}  // namespace

TRetornoConvertidoNFSe TConversorRetornoNFSe::Converter(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo,
                                                        std::string_view retorno) const {
  if (retorno.size() >= TamanhoLeituraEmFluxo)
    if (std::optional<TRetornoConvertidoNFSe> r = converterEmFluxo(perfis, tipo, retorno)) return std::move(*r);
  TLeitor leitor(perfis, tipo, OnProgress);
  TRetornoConvertidoNFSe r;
  leitor.progresso(std::string("Conversão: ") + NomeTipoConversao(tipo));
  auto erro = [&](const std::string& motivo) {
    r.Status = kStatusNFSeErro;
    r.Motivo = motivo;
    leitor.progresso("Retorno com erro: " + motivo);
    return r;
  };

  std::vector<fb::xml::Document> docs;
  fb::xml::Node mensagem;
  // The conversion reads the reply's elements and texts only (a note's XML is its element
  // written out, without a comment it may hold).
  if (std::string motivo = desembrulhar(leitor, retorno, docs, mensagem, false); !motivo.empty())
    return erro(motivo);
  leitor.progresso("Mensagem: " + mensagem.localName());

  const fb::xml::Document& doc = docs.back();
  fb::xml::XPath xp(doc);
  // Messages: every alternative, in document order within each.
  std::vector<TMensagem> mensagens;
  {
    std::vector<fb::xml::Node> vistos;
    for (const auto& c : leitor.caminhos("Mensagens"))
      for (fb::xml::Node m : xp.select(c, mensagem)) {
        if (std::find(vistos.begin(), vistos.end(), m) != vistos.end()) continue;
        vistos.push_back(m);
        mensagens.push_back(lerMensagem(leitor, xp, m));
      }
  }
  r.Motivo = motivoDasMensagens(mensagens);

  const std::vector<fb::xml::Node> notas = notasDe(leitor, xp, mensagem);

  const std::string regraAtendida =
      aplicarRegras(leitor, mensagens, r, [&](const std::string&, std::size_t, const TRegra& regra) {
        for (fb::xml::Node n : xp.select(regra.xpath, mensagem)) {
          if (regra.tipo == TRegra::TTipo::Existe ? temConteudo(n) : regraValeParaTexto(regra, n.text())) return true;
        }
        return false;
      });
  if (regraAtendida.empty()) {
    r.Status = kStatusNFSeNaoReconhecido;
    if (r.Motivo.empty()) r.Motivo = "Retorno não reconhecido: " + trecho(mensagem.xml());
    leitor.progresso("Nenhuma regra reconheceu o retorno");
  } else if (r.Status == kStatusNFSeErro && r.Motivo.empty()) {
    r.Motivo = "Retorno recusado pela regra \"" + regraAtendida + "\"";
  }

  r.Protocolo = textoDe(xp, leitor.textos("Protocolo"), mensagem);
  r.DataCancelamento = textoDe(xp, leitor.textos("DataCancelamento"), mensagem);

  const TConversorNotas conversor(leitor, perfis, RpsDoEnvio);
  for (fb::xml::Node n : notas) r.Notas.push_back(conversor.converter(xp, n, r.Protocolo));
  if (!notas.empty()) leitor.progresso("Notas: " + std::to_string(notas.size()));
  return r;
}

std::optional<TRetornoConvertidoNFSe> TConversorRetornoNFSe::converterEmFluxo(const TPerfisConversaoNFSe& perfis,
                                                                              TTipoConversaoNFSe tipo,
                                                                              std::string_view retorno) const {
  TFluxoDaResposta fluxo(perfis, tipo, retorno);
  if (!fluxo.texto) return std::nullopt;

  const std::vector<std::string> envoltorios = fluxo.leitor.envoltorios();
  const std::vector<TCaminhoFluxo> caminhosMensagens = fluxo.leitor.caminhosFluxo("Mensagens");
  const std::vector<TCaminhoFluxo> caminhosNotas = fluxo.leitor.caminhosFluxo("Notas");
  std::vector<TCaminhoTexto> protocolo = fluxo.leitor.textos("Protocolo");
  std::vector<TCaminhoTexto> cancelamento = fluxo.leitor.textos("DataCancelamento");
  std::map<std::string, std::vector<TRegra>> regras;
  std::vector<TRegra*> regrasDeCaminho;
  for (const char* chave : {"Processando", "Sucesso", "Erro"}) {
    regras[chave] = fluxo.leitor.regras(chave);
    for (TRegra& r : regras[chave])
      if (r.tipo != TRegra::TTipo::Codigo) regrasDeCaminho.push_back(&r);
  }
  TLeituraFluxo leitura(envoltorios, *fluxo.texto);
  const bool lida =
      leitura.preparar(caminhosMensagens, caminhosNotas, {&protocolo, &cancelamento}, regrasDeCaminho) && leitura.ler();
  fb::releaseFileBackedPages();
  if (!lida) return std::nullopt;

  TRetornoConvertidoNFSe r;
  fluxo.guardar(std::string("Conversão: ") + NomeTipoConversao(tipo));
  for (const std::string& t : leitura.desembrulhar()) fluxo.guardar(t);
  fluxo.guardar("Mensagem: " + leitura.nomeMensagem());

  // Messages: every alternative, in document order within each, each read on its own.
  std::vector<TMensagem> mensagens;
  {
    std::set<std::size_t> vistos;
    for (const auto& lista : leitura.mensagensAchadas())
      for (const TFaixa& f : lista) {
        if (!vistos.insert(f.ordinal).second) continue;
        const fb::xml::Document d = elementoAparte(*fluxo.texto, f, leitura.escopo(f.escopo));
        mensagens.push_back(lerMensagem(fluxo.leitor, fb::xml::XPath(d), primeiroElemento(d)));
      }
  }
  r.Motivo = motivoDasMensagens(mensagens);

  std::map<const TRegra*, bool> valem;
  for (const auto& b : leitura.regras()) valem[b.regra] = b.vale;
  const std::string regraAtendida =
      aplicarRegras(fluxo.leitor, mensagens, r,
                    [&](const std::string& chave, std::size_t i, const TRegra&) { return valem[&regras[chave][i]]; });
  // A reply no rule recognises is described by an excerpt of its message: read by the tree.
  if (regraAtendida.empty()) return std::nullopt;
  if (r.Status == kStatusNFSeErro && r.Motivo.empty()) r.Motivo = "Retorno recusado pela regra \"" + regraAtendida + "\"";

  const auto textoAchado = [&](std::size_t lista) {
    for (const auto& t : leitura.textos()[lista])
      if (!t.valor.empty()) return t.valor;
    return std::string();
  };
  r.Protocolo = textoAchado(0);
  r.DataCancelamento = textoAchado(1);

  // The notes: the first alternative that found any, each note read on its own.
  const TConversorNotas conversor(fluxo.leitor, perfis, RpsDoEnvio);
  for (const auto& lista : leitura.notasAchadas()) {
    if (lista.empty()) continue;
    r.Notas.reserve(lista.size());
    for (const TFaixa& f : lista) {
      const fb::xml::Document d = elementoAparte(*fluxo.texto, f, leitura.escopo(f.escopo));
      r.Notas.push_back(conversor.converter(fb::xml::XPath(d), primeiroElemento(d), r.Protocolo));
    }
    fluxo.guardar("Notas: " + std::to_string(lista.size()));
    break;
  }
  fluxo.contar(OnProgress);
  return r;
}

std::string TConversorRetornoNFSe::MensagemDaNota(TTipoConversaoNFSe tipo, std::string_view retorno,
                                                  std::size_t indice) const {
  const TPerfisConversaoNFSe perfis = Perfis();
  if (retorno.size() >= TamanhoLeituraEmFluxo)
    if (std::optional<std::string> m = mensagemDaNotaEmFluxo(perfis, tipo, retorno, indice)) return std::move(*m);
  TLeitor leitor(perfis, tipo, OnProgress);
  std::vector<fb::xml::Document> docs;
  fb::xml::Node mensagem;
  // The message is written out again as the note's message: its comments stay.
  if (!desembrulhar(leitor, retorno, docs, mensagem, true).empty()) return {};
  const fb::xml::XPath xp(docs.back());
  const std::vector<fb::xml::Node> notas = notasDe(leitor, xp, mensagem);
  if (indice >= notas.size() || notas.size() == 1) return {};
  const fb::xml::Node nota = notas[indice];
  // A note that holds the one kept (its ancestors, itself among them) stays; a note inside the
  // one kept is part of it; a note inside another that goes goes with it.
  std::set<_xmlNode*> acima, outras;
  for (fb::xml::Node p = nota; p; p = p.parent()) acima.insert(p.get());
  for (const fb::xml::Node& n : notas)
    if (!acima.count(n.get())) outras.insert(n.get());
  std::vector<fb::xml::Node> remover;
  for (const fb::xml::Node& n : notas) {
    if (!outras.count(n.get())) continue;
    bool sai = true;
    for (fb::xml::Node p = n.parent(); p && sai; p = p.parent()) sai = !(p == nota) && !outras.count(p.get());
    if (sai) remover.push_back(n);
  }
  for (fb::xml::Node& n : remover) n.remove();
  leitor.progresso("Mensagem só com a nota " + std::to_string(indice + 1) + " de " + std::to_string(notas.size()));
  return mensagem.xml(true);
}

std::optional<std::string> TConversorRetornoNFSe::mensagemDaNotaEmFluxo(const TPerfisConversaoNFSe& perfis,
                                                                       TTipoConversaoNFSe tipo, std::string_view retorno,
                                                                       std::size_t indice) const {
  TFluxoDaResposta fluxo(perfis, tipo, retorno);
  if (!fluxo.texto) return std::nullopt;
  const std::vector<std::string> envoltorios = fluxo.leitor.envoltorios();
  const std::vector<TCaminhoFluxo> caminhosNotas = fluxo.leitor.caminhosFluxo("Notas");
  TLeituraFluxo leitura(envoltorios, *fluxo.texto);
  if (!leitura.preparar({}, caminhosNotas, {}, {}) || !leitura.ler()) return std::nullopt;
  for (const std::string& t : leitura.desembrulhar()) fluxo.guardar(t);
  std::vector<TFaixa> notas;
  for (const auto& lista : leitura.notasAchadas())
    if (!lista.empty()) {
      notas = lista;
      break;
    }
  if (indice >= notas.size() || notas.size() == 1) {
    fluxo.contar(OnProgress);
    return std::string();
  }
  // The notes as the tree's reading takes them out (see MensagemDaNota): those that neither hold
  // the one kept nor are inside it or inside another that goes.
  const TFaixa& nota = notas[indice];
  const auto dentro = [](const TFaixa& a, const TFaixa& b) { return b.inicio < a.inicio && a.fim <= b.fim; };
  std::vector<std::size_t> omitir;
  // The notes stand in document order, nested or apart: one is inside an earlier one of the others
  // when it ends where the latest end of those reaches.
  std::size_t fimOutras = 0;
  bool algumaOutra = false;
  for (const TFaixa& n : notas) {
    if (n.ordinal == nota.ordinal || dentro(nota, n)) continue;
    const bool dentroDeOutra = algumaOutra && n.fim <= fimOutras;
    if (!dentroDeOutra && !dentro(n, nota)) omitir.push_back(n.ordinal);
    fimOutras = algumaOutra ? std::max(fimOutras, n.fim) : n.fim;
    algumaOutra = true;
  }
  fb::xml::ParseOptions opcoes;
  const fb::xml::Document d = fb::xml::parseLeavingOut(*fluxo.texto, opcoes, omitir);
  // The message: the element of its position among those left (none before it was left out).
  fb::xml::Node mensagem;
  std::size_t contados = 0;
  const std::function<bool(fb::xml::Node)> achar = [&](fb::xml::Node n) {
    if (contados++ == leitura.ordinalMensagem()) {
      mensagem = n;
      return true;
    }
    for (fb::xml::Node f : n.childElements())
      if (achar(f)) return true;
    return false;
  };
  if (!achar(d.root())) return std::nullopt;
  fluxo.guardar("Mensagem só com a nota " + std::to_string(indice + 1) + " de " + std::to_string(notas.size()));
  fluxo.contar(OnProgress);
  return mensagem.xml(true);
}

}  // namespace fb::platform
