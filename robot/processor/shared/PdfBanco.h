// The PDF column of the document tables as every family fills and reads it: a PDF's bytes as the
// column keeps them and back, and the 15-digit registro that names a document's PDF files.
#pragma once

#include "robot/db/SqlDialeto.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <filesystem>

namespace robo {

// The bytes of a PDF as the header's PDF column keeps them: a BLOB on SQLite, Windows-1252 text on
// SQL Server's ntext (every byte round-trips through the C1 code points).
QVariant valorPdfBanco(const QByteArray& bytes, db::TipoBanco tipo);
QByteArray bytesPdfBanco(const QVariant& valor);
// A document's registro with zeros to 15 digits ("0" when empty), as its PDF files are named.
QString Registro15(const QVariant& registro);
// A PDF file as the header's PDF column keeps it; raises when the file cannot be read.
QVariant arquivoPdfBanco(const std::filesystem::path& arquivo, db::TipoBanco tipo);

}  // namespace robo
