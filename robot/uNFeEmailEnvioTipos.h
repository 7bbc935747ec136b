// The e-mail job record of an NF-e: the twelve items the mail program reads from its job files,
// then what travels with the job on the robot's side (the Graph settings and the attachments).
#pragma once

#include "mailprogram/uNFeEmailEnvioTipos.h"

#include <string>

namespace robo {

struct RNFeEmailSettings : postwick::RNFeEmailSettings {
  std::string TipoEnvio = "microsoft";
  std::string UrlToken, Scope, Locatario, ClientId, ClientSecret;
  std::string NomeArquivo;  // "Nota Fiscal " + access key
  std::string CaminhoPDF;   // the DANFE PDF
  std::string ArquivoXML;   // <home>/XMLDestinatario/<key>.XML
};

}  // namespace robo
