/*
 * Keeps one settings value for the whole process behind a mutex and works out the folders and
 * files left empty in it. At start-up, configurePlatformForHome builds a fresh value, loadFromIni
 * overlays the ini keys, and setPlatformSettings swaps it in whole. Readers get a copy, so a later
 * change does not reach a copy already taken. caBundleProblem stands apart: it reads the path it
 * is given and touches no shared state.
 */
#include "platform/server/PlatformSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/xml/XmlDocument.h"

namespace fb::platform {

namespace {
std::mutex g_mutex;
// Built on first use, so it is ready even for a call made during static initialisation. Hold
// g_mutex for as long as the reference is used.
PlatformSettings& storage() {
  static PlatformSettings s;
  return s;
}
}  // namespace

std::filesystem::path PlatformSettings::effectiveHome() const {
  if (!homeDir.empty()) return homeDir;
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("FISCOBOT_HOME"); env && *env) return env;
  return fb::executableDir();
}

std::filesystem::path PlatformSettings::effectiveCertStoreDir() const {
  return certStoreDir.empty() ? effectiveHome() / "certificados" : certStoreDir;
}

// Unlike the certificate store and the PIN key file, this fallback does not follow homeDir.
std::filesystem::path PlatformSettings::effectiveProgramDir() const {
  return programDir.empty() ? fb::executableDir() : programDir;
}

std::filesystem::path PlatformSettings::effectivePinKeyFile() const {
  return arquivoChavePin.empty() ? effectiveHome() / ".chave-pin" : arquivoChavePin;
}

void PlatformSettings::loadFromIni(const IniFile& ini, const std::string& section) {
  if (ini.valueExists(section, "PastaCertificados"))
    certStoreDir = fb::toPosixPath(ini.readString(section, "PastaCertificados"));
  if (ini.valueExists(section, "CABundle")) caBundle = fb::toPosixPath(ini.readString(section, "CABundle"));
  if (ini.valueExists(section, "TimeOutPadrao")) {
    long long v = ini.readInteger(section, "TimeOutPadrao", timeoutPadraoMs);
    // Checked as long long before narrowing to int: 1 ms to one hour is taken, while 0 or 3600001
    // leaves the earlier value.
    if (v > 0 && v <= 3600000) timeoutPadraoMs = static_cast<int>(v);
  }
  if (ini.valueExists(section, "PermitirIgnorarCertificadosInvalidos"))
    permitirIgnorarCertificadosInvalidos = ini.readBool(section, "PermitirIgnorarCertificadosInvalidos", false);
  if (ini.valueExists(section, "TamanhoMaximoResposta")) {
    long long v = ini.readInteger(section, "TamanhoMaximoResposta", 0);
    // The sign is tested before the cast, since -1 would become 18446744073709551615 and lift the
    // limit.
    if (v > 0) tamanhoMaximoResposta = static_cast<std::uint64_t>(v);
  }
  if (ini.valueExists(section, "TamanhoMaximoDescompactado")) {
    long long v = ini.readInteger(section, "TamanhoMaximoDescompactado", 0);
    if (v > 0) tamanhoMaximoDescompactado = static_cast<std::uint64_t>(v);
  }
  if (ini.valueExists(section, "ArquivoChavePin"))
    arquivoChavePin = fb::toPosixPath(ini.readString(section, "ArquivoChavePin"));
}

std::string caBundleProblem(const std::string& caBundle) {
  if (caBundle.empty()) return {};
  const std::string which = "o arquivo de certificados das autoridades " + caBundle +
                            " (CABundle em Configuracao.ini, seção [Plataforma])";
  const std::string fix = "; corrija o caminho, ou apague a linha para usar os certificados do sistema";
  std::error_code ec;
  const auto st = std::filesystem::status(caBundle, ec);
  if (!std::filesystem::exists(st)) return which + " não existe" + fix;
  // A hashed folder is accepted without looking at its contents.
  if (std::filesystem::is_directory(st)) return {};
  std::ifstream in(caBundle, std::ios::binary);
  if (!in) return which + " não pode ser lido: " + std::strerror(errno) + fix;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return which + " não contém certificados (o texto PEM \"-----BEGIN CERTIFICATE-----\")" + fix;
  return {};
}

PlatformSettings currentPlatformSettings() {
  std::lock_guard lock(g_mutex);
  // The copy is made before the lock is released.
  return storage();
}

void setPlatformSettings(const PlatformSettings& settings) {
  std::lock_guard lock(g_mutex);
  storage() = settings;
  // A reply the transport takes is read whole by the XML core, however large its texts.
  fb::xml::setLargeTextLimit(static_cast<std::size_t>(settings.tamanhoMaximoResposta));
}

std::string configurePlatformForHome(const std::filesystem::path& home) {
  // Starts from defaults, so fields loadFromIni does not read, such as pkcs11Pin and
  // timeoutConexaoMs, are reset by this call; fill them afterwards.
  PlatformSettings settings;
  settings.homeDir = home;
  settings.programDir = home;
  std::string error;
  try {
    settings.loadFromIni(IniFile(home / "Configuracao.ini"), "Plataforma");
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Runs after a failed read too, so the home folder and any keys read before the error still take
  // effect.
  setPlatformSettings(settings);
  return error;
}

}  // namespace fb::platform
