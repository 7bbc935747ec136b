// A certification authority of our own for local stand-ins of outside servers: the demo and
// the tests run the authorities' web services and a mail server on 127.0.0.1 with certificates
// it issues, and sign with A1 certificates (PKCS#12) it issues to made-up companies. It is
// never used against real servers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fb::platform {

class LocalCertificateAuthority {
 public:
  enum class Pkcs12Format { Atual, Legado };

  // Creates a new CA in dir (ca.pem, ca-key.pem readable by the owner only).
  static LocalCertificateAuthority create(const std::filesystem::path& dir,
                                          const std::string& commonName = "AC Local de Teste Fiscobot");
  // Opens a CA created before; throws EKarstError when its files are missing.
  static LocalCertificateAuthority open(const std::filesystem::path& dir);
  // Opens the CA of dir, creating it when missing.
  static LocalCertificateAuthority openOrCreate(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path caCertFile() const { return dir_ / "ca.pem"; }

  // A TLS server certificate (PEM certificate and unencrypted PEM key, 0600) for the given
  // IP addresses and host names, valid from daysBefore days ago for daysValid days (a negative
  // daysBefore gives a certificate not valid yet).
  void issueServer(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                   const std::vector<std::string>& ipAddresses, const std::vector<std::string>& dnsNames,
                   int daysValid = 825, int daysBefore = 1) const;

  // An A1 certificate as the Brazilian PKI issues them: common name "<holder>:<document>",
  // the document also in the subject alternative name (CNPJ: 2.16.76.1.3.3), client
  // authentication and signing usages. Valid from daysBefore days ago for daysValid days
  // (daysValid may be negative for an expired certificate).
  void issueA1(const std::filesystem::path& p12File, const std::string& password, const std::string& holderName,
               const std::string& cnpj, Pkcs12Format format = Pkcs12Format::Atual, int daysValid = 365,
               int daysBefore = 1, bool withPrivateKey = true) const;

 private:
  explicit LocalCertificateAuthority(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace fb::platform
