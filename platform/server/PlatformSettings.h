// Process-wide settings of the outside-server layer. The robot fills them at start-up (from its
// home folder and settings); every value has a safe default, so a component used on its own
// (the mail program, the tests) works without any set-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fb {
class IniFile;
}

namespace fb::platform {

struct PlatformSettings {
  // The robot's home folder: the PIN key file and the default certificate store live there.
  std::filesystem::path homeDir;
  // Folder of the certificate store; empty: homeDir / "certificados".
  std::filesystem::path certStoreDir;
  // Folder against which relative paths are expanded; empty: the executable's folder.
  std::filesystem::path programDir;
  // CA bundle (a PEM file or a hashed folder) that verifies the authorities' TLS servers;
  // empty: the system's bundle.
  std::string caBundle;
  // TLS verification of the server can only be switched off when this is set AND the caller
  // asks for it (the components ask by default, so this stays off unless an operator opts in).
  bool permitirIgnorarCertificadosInvalidos = false;
  // Wait applied when a component passes a time-out of 0 (its default), in milliseconds.
  int timeoutPadraoMs = 60000;
  // Limit for establishing a connection, in milliseconds (never more than the whole time-out).
  int timeoutConexaoMs = 20000;
  // Largest reply of a service held in memory, in bytes: a longer one fails the call. An
  // authority's distribution or lot reply can run to tens of MB. A text up to this size is read by
  // the XML core past libxml2's default 10 MB bound on one text node (fb::xml::largeTextLimit).
  std::uint64_t tamanhoMaximoResposta = 256ull * 1024 * 1024;
  // Bounds of an unpacked zip archive.
  std::uint64_t tamanhoMaximoDescompactado = 512ull * 1024 * 1024;
  std::size_t quantidadeMaximaEntradasZip = 20000;
  // File that holds the key under which stored PINs are encrypted; empty: homeDir / ".chave-pin".
  std::filesystem::path arquivoChavePin;
  // Certificates on a smart card or token (kind ckSmartCard): the PKCS#11 module (empty: OpenSC's
  // where installed), the token by label or serial (empty: the only one present) and its PIN.
  // The robot fills them from its settings page, the PIN from its secrets file; the PIN is held
  // in memory only.
  std::string pkcs11Modulo;
  std::string pkcs11Token;
  std::string pkcs11Pin;

  std::filesystem::path effectiveHome() const;
  std::filesystem::path effectiveCertStoreDir() const;
  std::filesystem::path effectiveProgramDir() const;
  std::filesystem::path effectivePinKeyFile() const;

  // Reads the keys of section "Plataforma" (PastaCertificados, CABundle, TimeOutPadrao,
  // PermitirIgnorarCertificadosInvalidos, TamanhoMaximoResposta, TamanhoMaximoDescompactado,
  // ArquivoChavePin); keys that are absent keep the values already held.
  void loadFromIni(const IniFile& ini, const std::string& section = "Plataforma");
};

// What is wrong with the CA bundle `caBundle` (a PEM file or a hashed folder): empty when it can be
// used (or is empty: the system's bundle), else a text naming the file, the setting CABundle of
// Configuracao.ini (section [Plataforma]), the cause and the fix.
std::string caBundleProblem(const std::string& caBundle);

// The settings in force. Set them once at start-up; readers take a copy.
PlatformSettings currentPlatformSettings();
void setPlatformSettings(const PlatformSettings& settings);

// Start-up of a program that works in the robot's home folder (the robot and the mail program):
// home and program folder = `home`, adjusted by section "Plataforma" of home/Configuracao.ini,
// then put in force. Returns the error that reading that file raised (the settings not read keep
// their defaults), else the empty text.
std::string configurePlatformForHome(const std::filesystem::path& home);

}  // namespace fb::platform
