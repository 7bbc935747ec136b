#include "robot/processor/shared/RespostaXml.h"

#include <algorithm>

namespace robo {

namespace {

// UTF-16 units of the UTF-8 sequence a lead byte opens (0 for a continuation byte). The replies are
// valid UTF-8: the transport decodes them so.
int unidades(unsigned char b) { return (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1; }

// The robot's files of large texts go to its own folder (the working folder it runs in), which lies
// on the disk its data is on.
const std::string kPastaDosArquivos = ".";

std::shared_ptr<const fb::FileBackedText> emArquivo(std::string_view texto) {
  if (texto.size() < fb::FileBackedText::kMinimumSize) return nullptr;
  return fb::FileBackedText::create(texto, kPastaDosArquivos);
}

QByteArray lidaDo(const fb::FileBackedText& a) {
  return QByteArray::fromRawData(a.view().data(), static_cast<qsizetype>(a.view().size()));
}

// Lets go of what a search read of a text kept in a file, when the search ends.
struct AoFimDaLeitura {
  const RespostaXml& r;
  ~AoFimDaLeitura() { r.liberarPaginas(); }
};

}  // namespace

RespostaXml RespostaXml::guardada(std::string&& utf8) {
  RespostaXml r;
  if ((r.arquivo_ = emArquivo(utf8))) r.utf8_ = lidaDo(*r.arquivo_);
  else r.utf8_ = QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string().swap(utf8);
  return r;
}

void RespostaXml::guardarEmArquivo() {
  if (arquivo_) return;
  if (std::shared_ptr<const fb::FileBackedText> a = emArquivo(vista())) {
    utf8_ = lidaDo(*a);
    arquivo_ = std::move(a);
  }
}

RespostaXml RespostaXml::escrita(std::size_t tamanho, const std::function<void(const Destino&)>& escrever) {
  RespostaXml r;
  if (tamanho >= fb::FileBackedText::kMinimumSize) {
    fb::FileBackedText::Writer arquivo(kPastaDosArquivos);
    if (arquivo) escrever([&arquivo](std::string_view pedaco) { arquivo.append(pedaco); });
    if ((r.arquivo_ = arquivo.finish())) {
      r.utf8_ = lidaDo(*r.arquivo_);
      return r;
    }
  }
  r.utf8_.reserve(static_cast<qsizetype>(tamanho));
  escrever([&r](std::string_view pedaco) { r.utf8_.append(pedaco.data(), static_cast<qsizetype>(pedaco.size())); });
  return r;
}

qsizetype RespostaXml::tamanhoTexto() const {
  const AoFimDaLeitura lida{*this};
  qsizetype n = 0;
  for (const char c : vista()) n += unidades(static_cast<unsigned char>(c));
  return n;
}

QString RespostaXml::inicio(qsizetype n) const {
  if (utf8_.isNull()) return QString();
  const std::string_view v = vista();
  // The bytes of the whole characters within n units; a character of two units that would pass n
  // gives its first unit, as QString::left would.
  qsizetype contadas = 0;
  std::size_t fim = 0;
  while (fim < v.size()) {
    const int u = unidades(static_cast<unsigned char>(v[fim]));
    if (contadas + u > n) break;
    contadas += u;
    ++fim;
    while (fim < v.size() && unidades(static_cast<unsigned char>(v[fim])) == 0) ++fim;
  }
  QString r = QString::fromUtf8(v.data(), static_cast<qsizetype>(fim));
  if (contadas < n && fim < v.size()) {
    std::size_t proximo = fim + 1;
    while (proximo < v.size() && unidades(static_cast<unsigned char>(v[proximo])) == 0) ++proximo;
    r += QString::fromUtf8(v.data() + fim, static_cast<qsizetype>(proximo - fim)).left(n - contadas);
  }
  return r;
}

QString RespostaXml::trecho(std::size_t de, std::size_t bytes) const {
  const std::string_view v = vista();
  std::size_t fim = std::min(v.size(), de + bytes);
  while (fim < v.size() && unidades(static_cast<unsigned char>(v[fim])) == 0) --fim;
  return QString::fromUtf8(v.data() + de, static_cast<qsizetype>(fim - de));
}

bool RespostaXml::contem(const QString& marca, Qt::CaseSensitivity cs) const {
  const AoFimDaLeitura lida{*this};
  if (marca.isEmpty()) return true;
  const QByteArray m = marca.toUtf8();
  // A valid UTF-8 text holds the bytes of a text only where it holds the text.
  if (cs == Qt::CaseSensitive) return utf8_.contains(m);
  // Without regard to case, letter by letter as QString folds them: for a mark of ASCII letters
  // over a text without the two letters that fold into ASCII ones (U+017F long s, U+212A Kelvin
  // sign), the bytes compared without regard to ASCII case; otherwise the QString of the text.
  bool ascii = true;
  for (const char c : m) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii || utf8_.contains("\xC5\xBF") || utf8_.contains("\xE2\x84\xAA"))
    return texto().contains(marca, Qt::CaseInsensitive);
  const auto baixa = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::string_view v = vista();
  for (std::size_t i = 0; i + static_cast<std::size_t>(m.size()) <= v.size(); ++i) {
    qsizetype j = 0;
    while (j < m.size() && baixa(v[i + static_cast<std::size_t>(j)]) == baixa(m[j])) ++j;
    if (j == m.size()) return true;
  }
  return false;
}

std::optional<bool> RespostaXml::contemEmMaiusculas(std::string_view v, std::string_view m) {
  // A letter folds into a capital of ASCII only from ASCII, save ß, ı, ſ and the Latin ligatures
  // (U+FB00 to U+FB06).
  for (const std::string_view especial : {"\xC3\x9F", "\xC4\xB1", "\xC5\xBF", "\xEF\xAC\x80", "\xEF\xAC\x81",
                                          "\xEF\xAC\x82", "\xEF\xAC\x83", "\xEF\xAC\x84", "\xEF\xAC\x85",
                                          "\xEF\xAC\x86"})
    if (v.find(especial) != std::string_view::npos) return std::nullopt;
  if (m.empty()) return true;
  const auto alta = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i + m.size() <= v.size(); ++i) {
    if (alta(v[i]) != m[0]) continue;
    std::size_t j = 1;
    while (j < m.size() && alta(v[i + j]) == m[j]) ++j;
    if (j == m.size()) return true;
  }
  return false;
}

bool RespostaXml::contemEmMaiusculas(const QString& marca) const {
  const AoFimDaLeitura lida{*this};
  const QByteArray m = marca.toUtf8();
  bool ascii = true;
  for (const char c : m) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    if (const std::optional<bool> r = contemEmMaiusculas(vista(), std::string_view(m.constData(), m.size())))
      return *r;
  return texto().toUpper().contains(marca);
}

}  // namespace robo
