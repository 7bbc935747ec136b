// The settings record of the NF-e component: the component owns one, copies its settings into it
// before every operation and hands it to the web-service interface object, which only reads it.
// Fields only; it neither checks nor converts anything.
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"

#include <string>

namespace fb {
class IniFile;
}

namespace fb::nfe {

struct TNFeData {
  // The servers files of both environments (resolved paths).
  std::string ArquivoServidoresHom;
  std::string ArquivoServidoresProd;
  // The servers INI object of the current environment, owned by the component; null while its
  // file does not exist.
  fb::IniFile* ServidoresIni = nullptr;
  TAmbienteKind Ambiente = akHomologacao;
  // The tpAmb code of Ambiente: "1" production, "2" homologation.
  std::string TpAmb = "2";
  std::string DiretorioLog;
  bool ValidarEsquemaAntesEnvio = false;
  bool IgnoreInvalidCertificates = false;
  int TimeOut = 0;
  std::string DiretorioEsquemas;
  std::string DiretorioTemplates;
  // The certificate names, one per line.
  std::string NomeCertificado;
  TVersaoManual VersaoManual = vm60;
  // The IBGE code of the issuer's state (cUF) and its abbreviation.
  std::string CodigoUF;
  std::string UF;
  std::string CNPJ;
  TModoOperacao ModoOperacao = moNormal;
};

}  // namespace fb::nfe
