// The settings file of the robot's page (fiscobot.ini) as QSettings reads and writes it.
#pragma once

#include <QSettings>

namespace robo {

// QSettings' INI format in the encoding the file was found in: an operator edits the file with a
// Windows editor, which saves it in Windows-1252, or with one that saves UTF-8. The file is read as
// UTF-8 when it is valid UTF-8 (or starts with a UTF-8 byte-order mark), else as Windows-1252, and
// written back in that encoding as fb::utf8ToTextFile writes it (a mark kept; a value Windows-1252
// cannot hold turns the file into UTF-8 with a mark); a new file, or one of plain ASCII, is written
// as UTF-8. Keys, sections, quoting and escapes are those of QSettings::IniFormat, so that a file
// written before reads the same.
QSettings::Format formatoConfiguracao();

}  // namespace robo
