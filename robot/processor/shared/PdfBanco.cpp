/*
 * Carries a PDF between a file, raw bytes and the column's value; going in, the database type
 * picks the form, and coming out, the value's own type does.
 */
#include "robot/processor/shared/PdfBanco.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "robot/db/Conexao.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <string>
#include <string_view>

namespace robo {

QVariant valorPdfBanco(const QByteArray& bytes, db::TipoBanco tipo) {
  if (tipo == db::TipoBanco::SQLite) return bytes;
  return QString::fromStdString(fb::windows1252ToUtf8(std::string_view(bytes.constData(), bytes.size())));
}

QString Registro15(const QVariant& registro) {
  QString t = db::textoNumero(registro);
  if (t.isEmpty()) t = "0";
  // Text of 15 characters or more is returned uncut; 42 becomes 000000000000042.
  return t.size() >= 15 ? t : CompletarZeros(t, 15);
}

QVariant arquivoPdfBanco(const std::filesystem::path& arquivo, db::TipoBanco tipo) {
  const std::string bytes = fb::readFile(arquivo);
  return valorPdfBanco(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), tipo);
}

QByteArray bytesPdfBanco(const QVariant& valor) {
  // A byte array came from a BLOB; other types are read as text and encoded back.
  if (valor.typeId() == QMetaType::QByteArray) return valor.toByteArray();
  const std::string b = fb::utf8ToWindows1252(valor.toString().toStdString());
  return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

}  // namespace robo
