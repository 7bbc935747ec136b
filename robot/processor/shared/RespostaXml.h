// A service's reply as the workflows keep it: its UTF-8 text held once, as the component gave it,
// and shared with the log row that stores it (written as UTF-8 text, see db::TextoUtf8). A reply
// of many MB made a QString would take twice its size, and each call into a component that wants
// it back as UTF-8 once more. It is read through the searches here and in uExtracaoTexto.h, which
// give what the same searches of the QString of it give; a QString of it is made only where one is
// asked for (texto()).
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace robo {

class RespostaXml {
 public:
  RespostaXml() = default;
  explicit RespostaXml(const std::string& utf8) : utf8_(utf8.data(), static_cast<qsizetype>(utf8.size())) {}
  explicit RespostaXml(const QString& texto) : utf8_(texto.isNull() ? QByteArray() : texto.toUtf8()) {}

  // Empty (or null, as a QString of it would be).
  bool isEmpty() const { return utf8_.isEmpty(); }
  // Null, as QString::clear leaves a text.
  void clear() { utf8_.clear(); }
  const QByteArray& utf8() const { return utf8_; }
  std::string_view vista() const { return {utf8_.constData(), static_cast<std::size_t>(utf8_.size())}; }
  std::string paraStd() const { return std::string(vista()); }
  QString texto() const { return utf8_.isNull() ? QString() : QString::fromUtf8(utf8_); }

  // Its length and its first n characters as a QString's (UTF-16 units): the beginning is made
  // without making the rest.
  qsizetype tamanhoTexto() const;
  QString inicio(qsizetype n) const;
  // The text of the bytes from `de` (a character's start), at most `bytes` of them, the piece cut
  // back to a character's start: a short field read without making the rest.
  QString trecho(std::size_t de, std::size_t bytes) const;

  // As QString::contains on the text.
  bool contem(const QString& marca, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;

 private:
  QByteArray utf8_;
};

}  // namespace robo
