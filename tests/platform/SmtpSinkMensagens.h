// The messages the tests' SMTP sink (servers/smtp_sink.py) writes, one "<n>.json" each: the
// attachments of a message, decoded.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/Digest.h"

namespace smtpsink {

// File name -> decoded bytes of every attachment of a message the sink received.
inline std::map<std::string, std::string> anexos(const nlohmann::json& mensagem) {
  const std::string dados = mensagem["data"].get<std::string>();
  std::map<std::string, std::string> out;
  std::size_t p = 0;
  while ((p = dados.find("filename=\"", p)) != std::string::npos) {
    p += 10;
    const std::string nome = dados.substr(p, dados.find('"', p) - p);
    const std::size_t corpo = dados.find("\r\n\r\n", p) + 4;
    const std::size_t fim = dados.find("\r\n--", corpo);
    std::string limpo;
    for (char c : dados.substr(corpo, fim - corpo))
      if (c != '\r' && c != '\n') limpo += c;
    out[nome] = fb::base64Decode(limpo);
    p = fim;
  }
  return out;
}

}  // namespace smtpsink
