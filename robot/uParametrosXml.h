// The settings report LogParametros_<executable>.xml: the robot's versions, machine, database,
// settings and accepted commands, one element per line, as the ERP side reads it.
#pragma once

#include <QMap>
#include <QString>

#include <filesystem>

namespace robo {

// The report's text, without an XML declaration (as the row of NFE_ROBOS_ATIVOS keeps it: an XML
// column takes a text only without one). `valores` holds the text of each leaf element by its
// name (Versao, ComponenteNFE, Computador, ..., AssuntoEmail); values are escaped for XML, and a
// character XML does not allow in a text (a control character) is written "?". The password
// element Pass is always written empty: the report never carries a secret.
QString gerarXmlParametros(const QMap<QString, QString>& valores);

// Writes the report file: Windows-1252, as the robot's text files are, under a declaration that
// names that encoding, so that an XML reader takes its accented letters as written.
void gravarXmlParametros(const std::filesystem::path& arquivo, const QString& xml);

// The accepted-commands list of the report.
QString comandosAceitos();

}  // namespace robo
