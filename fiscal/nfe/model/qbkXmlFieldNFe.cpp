#include "fiscal/nfe/model/qbkXmlFieldNFe.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"

namespace fb::nfe {

namespace {

// The first `limite` characters of an escaped text, a reference counting as the one character
// it stands for: what the schema sees is never longer than the field's size, and the cut never
// falls inside a reference. The text kept also fits the storage (`capacidade` characters, 0: no
// limit), so the table never cuts it either.
std::string cortarCaracteres(const std::string& s, int limite, int capacidade) {
  std::size_t pos = 0;
  int count = 0, ocupados = 0;
  while (pos < s.size() && (limite <= 0 || count < limite)) {
    std::size_t n = ReferenciaXmlEm(s, pos);
    const int unidades = n > 0 ? static_cast<int>(n) : 1;
    if (n == 0) n = fb::utf8Left(std::string_view(s).substr(pos), 1).size();
    if (capacidade > 0 && ocupados + unidades > capacidade) break;
    pos += n;
    ocupados += unidades;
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

std::string TXmlFieldNFe::GetEnum() const {
  // An item that holds a blank or a comma is quoted, so that SetEnum reads the text back whole.
  std::string texto;
  for (const auto& item : enum_) {
    if (!texto.empty()) texto += ',';
    const bool aspas = item.find_first_of(" ,\t\r\n") != std::string::npos;
    texto += aspas ? '"' + item + '"' : item;
  }
  return texto;
}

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
  std::string normal = cortarCaracteres(EscaparXml(texto), tamanho_, Size());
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
