#include "robot/FormatoConfiguracao.h"

#include "common/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryFile>

#include <memory>
#include <string>

namespace robo {
namespace {

// QSettings has no parser of INI text in memory: the text, in UTF-8, goes through a private
// temporary file (0600, removed at once) that QSettings reads or writes in its own INI format. The
// file is made in memory (/dev/shm) where the system has that folder, so that a full disk does not
// keep the settings from being read; else in the system's temporary folder.
std::unique_ptr<QTemporaryFile> temporario(const std::string& texto) {
  for (const QString& pasta : {QStringLiteral("/dev/shm"), QDir::tempPath()}) {
    auto arquivo = std::make_unique<QTemporaryFile>(pasta + "/fiscobot-configuracao-XXXXXX");
    if (arquivo->open() &&
        arquivo->write(texto.data(), static_cast<qint64>(texto.size())) == static_cast<qint64>(texto.size()) &&
        arquivo->flush()) {
      arquivo->close();
      return arquivo;
    }
  }
  return nullptr;
}

bool lerConfiguracao(QIODevice& dispositivo, QSettings::SettingsMap& mapa) {
  const QByteArray bytes = dispositivo.readAll();
  const auto arquivo =
      temporario(fb::textFileToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  if (!arquivo) return false;
  QSettings ini(arquivo->fileName(), QSettings::IniFormat);
  for (const QString& chave : ini.allKeys()) mapa.insert(chave, ini.value(chave));
  return ini.status() == QSettings::NoError;
}

bool gravarConfiguracao(QIODevice& dispositivo, const QSettings::SettingsMap& mapa) {
  // The file still holds what was read when its new text is written (QSettings writes through a
  // copy that replaces it): that says the encoding to keep.
  fb::TextFileForm forma;
  if (const auto* destino = qobject_cast<const QFileDevice*>(&dispositivo)) {
    QFile atual(destino->fileName());
    if (atual.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = atual.readAll();
      forma = fb::textFileForm(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
  }
  const auto arquivo = temporario({});
  if (!arquivo) return false;
  QByteArray texto;
  {
    QSettings ini(arquivo->fileName(), QSettings::IniFormat);
    for (auto i = mapa.cbegin(); i != mapa.cend(); ++i) ini.setValue(i.key(), i.value());
    ini.sync();
    if (ini.status() != QSettings::NoError) return false;
    QFile escrito(arquivo->fileName());
    if (!escrito.open(QIODevice::ReadOnly)) return false;
    texto = escrito.readAll();
  }
  const std::string bytes =
      fb::utf8ToTextFile(std::string_view(texto.constData(), static_cast<std::size_t>(texto.size())), forma);
  return dispositivo.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

}  // namespace

QSettings::Format formatoConfiguracao() {
  static const QSettings::Format formato = QSettings::registerFormat("ini", lerConfiguracao, gravarConfiguracao);
  return formato;
}

}  // namespace robo
