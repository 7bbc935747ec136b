// A service's reply as the workflows keep it: its UTF-8 text held once, as the component gave it,
// and shared with the log row that stores it (written as UTF-8 text, see db::TextoUtf8). A reply
// of many MB made a QString would take twice its size, and each call into a component that wants
// it back as UTF-8 once more. It is read through the searches here and in uExtracaoTexto.h, which
// give what the same searches of the QString of it give; a QString of it is made only where one is
// asked for (texto()). A reply of many MB may be kept in a file of its own instead of the heap
// (guardada, guardarEmArquivo): it reads the same, and the copies of it keep the file alive.
#pragma once

#include "common/FileBackedText.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace robo {

class RespostaXml {
 public:
  RespostaXml() = default;
  explicit RespostaXml(const std::string& utf8) : utf8_(utf8.data(), static_cast<qsizetype>(utf8.size())) {}
  explicit RespostaXml(const QString& texto) : utf8_(texto.isNull() ? QByteArray() : texto.toUtf8()) {}
  // Bytes that are UTF-8 text already, taken as they are.
  static RespostaXml deUtf8(QByteArray utf8) {
    RespostaXml r;
    r.utf8_ = std::move(utf8);
    return r;
  }
  // A reply received: from FileBackedText::kMinimumSize on, kept in a file of the robot's folder
  // and read through its mapping, so that the steps that make something of it (the conversion,
  // the log row, the print) do not hold it beside what they make; in the heap where no file can
  // be written.
  static RespostaXml guardada(std::string&& utf8);
  // The same for a text already held: from that size on, moved to a file when one can be written.
  void guardarEmArquivo();
  // A text of `tamanho` bytes made piece by piece: `escrever` hands the pieces, in order, to the
  // function it is given. From FileBackedText::kMinimumSize on they go straight to a file kept as
  // guardada keeps one, so that the text is never held whole; below that size, or where no file
  // can be written (escrever is then called again), into room of its size in the heap.
  using Destino = std::function<void(std::string_view)>;
  static RespostaXml escrita(std::size_t tamanho, const std::function<void(const Destino&)>& escrever);
  // The file that holds the text, or null when the heap holds it.
  const std::shared_ptr<const fb::FileBackedText>& arquivo() const { return arquivo_; }
  // Lets go of what was read of a text kept in a file (it reads the same afterwards). The searches
  // here, which may read it whole, do so when they end.
  void liberarPaginas() const {
    if (arquivo_) arquivo_->releasePages();
  }

  // Empty (or null, as a QString of it would be).
  bool isEmpty() const { return utf8_.isEmpty(); }
  // Null, as QString::clear leaves a text.
  void clear() {
    utf8_.clear();
    arquivo_.reset();
  }
  const QByteArray& utf8() const { return utf8_; }
  std::string_view vista() const { return {utf8_.constData(), static_cast<std::size_t>(utf8_.size())}; }
  std::string paraStd() const { return std::string(vista()); }
  QString texto() const {
    QString t = utf8_.isNull() ? QString() : QString::fromUtf8(utf8_);
    liberarPaginas();
    return t;
  }

  // Its length and its first n characters as a QString's (UTF-16 units): the beginning is made
  // without making the rest.
  qsizetype tamanhoTexto() const;
  QString inicio(qsizetype n) const;
  // The text of the bytes from `de` (a character's start), at most `bytes` of them, the piece cut
  // back to a character's start: a short field read without making the rest.
  QString trecho(std::size_t de, std::size_t bytes) const;

  // The searches below (and tamanhoTexto) read a text kept in a file a piece of this many bytes at
  // a time, letting go of what they passed: they hold a piece of a text of many MB, not the whole.
  static constexpr std::size_t kParteDaBusca = std::size_t{1} << 20;

  // As QString::contains on the text.
  bool contem(const QString& marca, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
  // As QString::toUpper().contains(marca) on the text (a mark in ASCII capitals is looked for in
  // its bytes).
  bool contemEmMaiusculas(const QString& marca) const;
  // The same over UTF-8 bytes, for a mark in ASCII capitals: nothing when the bytes hold a letter
  // whose capital is ASCII (ß, ı, ſ, a Latin ligature), which only the QString reads rightly.
  static std::optional<bool> contemEmMaiusculas(std::string_view utf8, std::string_view marca);

 private:
  QByteArray utf8_;
  // Where utf8_ reads a file's mapping (QByteArray::fromRawData): kept alive with it.
  std::shared_ptr<const fb::FileBackedText> arquivo_;
};

// The converted reply of an NFS-e command (a tagged text the workflows search and the log rows
// keep, see LeitoresNFSe.h): held as UTF-8, as it carries the notes' XML of a reply of many MB.
// A QString assigned to it is held so too; it reads as a QString where one is asked for.
class TextoConvertido {
 public:
  TextoConvertido& operator=(const QString& t) {
    texto_ = RespostaXml(t);
    return *this;
  }
  // A converted reply of many MB (it carries the notes' XML) goes to a file of its own: it is
  // searched a few times and written to the log row, and is held beside the notes it lists.
  TextoConvertido& operator=(RespostaXml t) {
    texto_ = std::move(t);
    texto_.guardarEmArquivo();
    return *this;
  }
  TextoConvertido& operator+=(const QString& t) { return *this = QString(*this) + t; }
  operator QString() const { return texto_.texto(); }
  bool isEmpty() const { return texto_.isEmpty(); }
  void clear() { texto_ = RespostaXml(); }
  bool contains(const QString& marca) const { return texto_.contem(marca); }
  const RespostaXml& utf8() const { return texto_; }

 private:
  RespostaXml texto_;
};

}  // namespace robo
