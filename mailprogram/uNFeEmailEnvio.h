// The sender of one NF-e e-mail job: its arguments and mail settings configure an NF-e component
// of its own, which mails the note's recipient XML and its DANFE to the recipient.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fiscal/nfe/component/qbkNFe.h"
#include "mailprogram/uNFeEmailEnvioTipos.h"

namespace postwick {

// Every operation returns the sender itself, so that calls can be chained.
class INFeEmailEnvio {
 public:
  virtual ~INFeEmailEnvio() = default;
  // Sends the job: the note of the key (argument 1) from the recipient folder.
  virtual INFeEmailEnvio& Enviar() = 0;
  // Stores one argument (0 to 4: unused, XML, DirXML, DirRTM, ArquivoRTM; others are ignored),
  // then sets the component's recipient folder and DANFE templates from those stored so far.
  virtual INFeEmailEnvio& SetParametro(std::uint8_t indice, const std::string& texto) = 0;
  // Index 5 stores the settings; in every case the stored settings go to the component.
  virtual INFeEmailEnvio& SetConfiguracao(std::uint8_t indice, const RNFeEmailSettings& configuracao) = 0;
};

class TNFeEmailEnvio : public INFeEmailEnvio {
 public:
  TNFeEmailEnvio();
  ~TNFeEmailEnvio() override;
  static std::shared_ptr<INFeEmailEnvio> New();

  INFeEmailEnvio& Enviar() override;
  INFeEmailEnvio& SetParametro(std::uint8_t indice, const std::string& texto) override;
  INFeEmailEnvio& SetConfiguracao(std::uint8_t indice, const RNFeEmailSettings& configuracao) override;

  // The component, for inspection.
  fb::nfe::TqbkNFe& Componente() { return *nfe_; }

 private:
  void AplicarParametros();
  void AplicarConfiguracao();

  std::array<std::string, 5> parametros_;
  RNFeEmailSettings configuracao_;
  std::unique_ptr<fb::nfe::TqbkNFe> nfe_;
};

}  // namespace postwick
