#include "robot/FormatoConfiguracao.h"

#include "common/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace robo {
namespace {

// QSettings has no parser of INI text in memory: the text, in UTF-8, goes through a temporary copy
// that QSettings reads or writes in its own INI format, beside which it takes a lock file of its
// own (<copy>.lock). Both live in a folder of the robot's user alone, made new for each copy (mode
// 0700, a name no other user can foresee or take) and removed with them: in a folder every user
// may write, another user could make that lock file first and hold the robot's reading or saving
// of its settings. The folder is made in memory (/dev/shm) where the system has that folder, so
// that a full disk does not keep the settings from being read; else in the system's temporary
// folder.
class CopiaPrivada {
 public:
  explicit CopiaPrivada(const std::string& texto) {
    for (const QString& base : {QStringLiteral("/dev/shm"), QDir::tempPath()}) {
      auto pasta = std::make_unique<QTemporaryDir>(base + "/fiscobot-pagina-XXXXXX");
      if (!pasta->isValid() || !soDoUsuario(pasta->path())) continue;
      QFile arquivo(pasta->filePath("pagina.ini"));
      if (arquivo.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
          arquivo.write(texto.data(), static_cast<qint64>(texto.size())) == static_cast<qint64>(texto.size()) &&
          arquivo.flush()) {
        arquivo.close();
        pasta_ = std::move(pasta);
        return;
      }
    }
  }
  bool valida() const { return pasta_ != nullptr; }
  QString arquivo() const { return pasta_->filePath("pagina.ini"); }

 private:
  // A folder, not a link, owned by the robot's user, whom alone it lets in.
  static bool soDoUsuario(const QString& pasta) {
    struct stat st {};
    return ::lstat(QFile::encodeName(pasta).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
  }
  std::unique_ptr<QTemporaryDir> pasta_;
};

bool lerConfiguracao(QIODevice& dispositivo, QSettings::SettingsMap& mapa) {
  const QByteArray bytes = dispositivo.readAll();
  const CopiaPrivada copia(fb::textFileToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  if (!copia.valida()) return false;
  QSettings ini(copia.arquivo(), QSettings::IniFormat);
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
  const CopiaPrivada copia({});
  if (!copia.valida()) return false;
  QByteArray texto;
  {
    QSettings ini(copia.arquivo(), QSettings::IniFormat);
    for (auto i = mapa.cbegin(); i != mapa.cend(); ++i) ini.setValue(i.key(), i.value());
    ini.sync();
    if (ini.status() != QSettings::NoError) return false;
    QFile escrito(copia.arquivo());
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
