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

// A text kept in a file is read by a search a piece at a time, what it has passed let go before
// the next piece: a search of a text of many MB holds a piece of it, not the whole, beside what
// the step holds (a note of as many MB). A text in memory is one piece. Each piece overlaps the
// one before by `sobra` bytes, so that anything up to sobra + 1 bytes long lies whole in one of
// them. `ver` returns false to stop.
constexpr std::size_t kParteDaBusca = RespostaXml::kParteDaBusca;

template <class F>
void porPartes(const RespostaXml& r, std::size_t sobra, F&& ver) {
  const std::string_view v = r.vista();
  const fb::FileBackedText* a = r.arquivo().get();
  if (!a || v.size() <= kParteDaBusca + sobra) {
    ver(v);
    return;
  }
  for (std::size_t de = 0;; de += kParteDaBusca) {
    if (de > 0) a->releasePagesBefore(de);
    const std::string_view parte = v.substr(de, kParteDaBusca + sobra);
    if (!ver(parte) || de + parte.size() >= v.size()) return;
  }
}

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
  porPartes(*this, 0, [&n](std::string_view parte) {
    for (const char c : parte) n += unidades(static_cast<unsigned char>(c));
    return true;
  });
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
  const std::string_view marcaUtf8(m.constData(), static_cast<std::size_t>(m.size()));
  bool achou = false;
  // A valid UTF-8 text holds the bytes of a text only where it holds the text.
  if (cs == Qt::CaseSensitive) {
    porPartes(*this, marcaUtf8.size() - 1, [&](std::string_view parte) {
      achou = parte.find(marcaUtf8) != std::string_view::npos;
      return !achou;
    });
    return achou;
  }
  // Without regard to case, letter by letter as QString folds them: for a mark of ASCII letters
  // over a text without the two letters that fold into ASCII ones (U+017F long s, U+212A Kelvin
  // sign), the bytes compared without regard to ASCII case; otherwise the QString of the text. The
  // bytes that hold the mark hold it for QString too, whatever else the text holds.
  bool ascii = true;
  for (const char c : m) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return texto().contains(marca, Qt::CaseInsensitive);
  const auto baixa = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool dobra = false;
  porPartes(*this, std::max<std::size_t>(marcaUtf8.size(), 3) - 1, [&](std::string_view v) {
    for (std::size_t i = 0; !achou && i + marcaUtf8.size() <= v.size(); ++i) {
      std::size_t j = 0;
      while (j < marcaUtf8.size() && baixa(v[i + j]) == baixa(marcaUtf8[j])) ++j;
      achou = j == marcaUtf8.size();
    }
    dobra = v.find("\xC5\xBF") != std::string_view::npos || v.find("\xE2\x84\xAA") != std::string_view::npos;
    return !achou && !dobra;
  });
  if (!achou && dobra) return texto().contains(marca, Qt::CaseInsensitive);
  return achou;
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
  if (ascii) {
    // Piece by piece: a piece with the mark holds it for the QString too, whatever else the text
    // holds; one with a letter only the QString reads rightly leaves the answer to it.
    std::optional<bool> r = false;
    const std::string_view marcaUtf8(m.constData(), static_cast<std::size_t>(m.size()));
    porPartes(*this, std::max<std::size_t>(marcaUtf8.size(), 3) - 1, [&](std::string_view parte) {
      r = contemEmMaiusculas(parte, marcaUtf8);
      return r == false;
    });
    if (r) return *r;
  }
  return texto().toUpper().contains(marca);
}

}  // namespace robo
