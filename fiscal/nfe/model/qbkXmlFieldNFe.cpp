#include "fiscal/nfe/model/qbkXmlFieldNFe.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/nfe/component/qbkNFeException.h"
#include "fiscal/nfe/component/qbkNFeUtils.h"

namespace fb::nfe {

namespace {

// Length of the entity or character reference that starts at `pos` ("&amp;", "&#233;"), or 0.
std::size_t entityAt(const std::string& s, std::size_t pos) {
  if (s[pos] != '&') return 0;
  std::size_t i = pos + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) ++i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start || i >= s.size() || s[i] != ';') return 0;
    return i + 1 - pos;
  }
  std::size_t start = i;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i - start < 8) ++i;
  if (i == start || i >= s.size() || s[i] != ';') return 0;
  return i + 1 - pos;
}

std::size_t utf8Step(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

// The first `limite` characters of an escaped text, an entity counting as the one character it
// stands for: what the schema sees is never longer than the field's size, and the cut never
// falls inside an entity.
std::string cortarCaracteres(const std::string& s, int limite) {
  if (limite <= 0) return s;
  std::size_t pos = 0;
  int count = 0;
  while (pos < s.size() && count < limite) {
    std::size_t n = entityAt(s, pos);
    if (n == 0) n = utf8Step(static_cast<unsigned char>(s[pos]));
    pos = std::min(s.size(), pos + n);
    ++count;
  }
  return s.substr(0, pos);
}

// Position (from 1, in characters) of the first "&", or 0.
std::size_t posicaoEComercial(const std::string& s) {
  auto p = s.find('&');
  if (p == std::string::npos) return 0;
  return fb::utf8Length(std::string_view(s).substr(0, p)) + 1;
}

}  // namespace

// ---- TXmlFieldNFe -------------------------------------------------------------------------

TXmlFieldNFe::TXmlFieldNFe() : TStringField(0) {}

int TXmlFieldNFe::TamanhoArmazenamento(int tamanho) {
  // The longest entity ("&apos;", "&quot;") takes six characters for one.
  return tamanho > 0 ? tamanho * 6 : 0;
}

void TXmlFieldNFe::SetTamanho(int v) {
  tamanho_ = v;
  SetSize(TamanhoArmazenamento(v));
}

std::string TXmlFieldNFe::GetEnum() const { return fb::join(enum_, ","); }

void TXmlFieldNFe::SetEnum(const std::string& v) {
  std::string item;
  bool aspas = false, temItem = false;
  auto fechar = [&] {
    if (temItem) enum_.push_back(item);
    item.clear();
    temItem = false;
  };
  for (char c : v) {
    if (c == '"') {
      aspas = !aspas;
      temItem = true;
    } else if (!aspas && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      fechar();
    } else {
      item += c;
      temItem = true;
    }
  }
  fechar();
}

std::string TXmlFieldNFe::SufixoDica() const { return dica_.empty() ? std::string() : " Dica: " + dica_; }

void TXmlFieldNFe::Validar() {
  if (enum_.empty()) return;
  const std::string texto = AsString();
  if (texto.empty()) return;
  for (const auto& item : enum_)
    if (fb::iequals(item, texto)) return;
  throw CreateFmt<EqbkDataSetException>("Conteúdo %s é inválido para o campo %s [%s].%s", "", texto, FieldName(),
                                        DisplayLabel(), SufixoDica());
}

TXmlDataSetNFe* TXmlFieldNFe::Parte() const { return dynamic_cast<TXmlDataSetNFe*>(DataSet()); }

void TXmlFieldNFe::Change() {
  NormalizarValor();
  TStringField::Change();
}

void TXmlFieldNFe::NormalizarValor() {
  if (reentrada_) {
    reentrada_ = false;
    return;
  }
  std::string texto = AsString();
  if (texto.empty()) return;
  if (escape_) {
    texto = fb::replaceAll(texto, "\t", "");
    if (fb::iequals(FieldName(), "xNome_E04") && posicaoEComercial(texto) > 55)
      throw EqbkNFeDataSetException("O campo não suporta o caracter & a partir da posição 55 da String", "");
  }
  // Every field is escaped, with or without the dictionary's flag: a "<" or "&" of the ERP's text
  // must never reach the XML as it is.
  std::string normal = cortarCaracteres(EscaparXml(texto), tamanho_);
  if (normal == AsString()) return;
  reentrada_ = true;
  try {
    SetAsString(normal);
  } catch (...) {
    reentrada_ = false;
    throw;
  }
  reentrada_ = false;
}

// ---- TXmlDataSetNFe -----------------------------------------------------------------------

TXmlDataSetNFe::TXmlDataSetNFe() : dataSource_(std::make_unique<fb::engine::TDataSource>(this)) {}

TXmlDataSetNFe::~TXmlDataSetNFe() {
  // Detail parts may outlive the link for a moment while the document frees its list.
  dataSource_.reset();
}

TXmlFieldNFe* TXmlDataSetNFe::CampoNFe(std::string_view nome) const {
  return dynamic_cast<TXmlFieldNFe*>(FindField(nome));
}

}  // namespace fb::nfe
