// The one exception type of the outside-server layer. Messages are Portuguese, name the cause,
// and never carry a password, PIN or key; the components wrap them into their own families.
#pragma once

#include <stdexcept>
#include <string>

namespace fb::platform {

class EKarstError : public std::runtime_error {
 public:
  enum class Kind {
    Geral,
    Certificado,
    Assinatura,
    Comunicacao,   // transport: connection, TLS, time-out, name resolution
    Http,          // the server answered with an HTTP error status
    SoapFault,     // the server answered with a SOAP fault
    Arquivo,       // files, downloads, zip archives
    Email,
    Validacao,
    NaoSuportado,
    Impressao,     // printing: no printer, unknown queue, job refused
  };

  explicit EKarstError(const std::string& message, Kind kind = Kind::Geral, int httpStatus = 0)
      : std::runtime_error(message), kind_(kind), httpStatus_(httpStatus) {}

  Kind kind() const noexcept { return kind_; }
  int httpStatus() const noexcept { return httpStatus_; }

 private:
  Kind kind_;
  int httpStatus_;
};

}  // namespace fb::platform
