// What the NF-e component needs of the DANFE print object. The print engine provides the object
// through a factory it registers; until it does, the component reports that printing is not
// available.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::platform {
class TqbkKarstX;
class TqbkKarstUtils;
}  // namespace fb::platform

namespace fb::nfe {

class IqbkNFeDanfe {
 public:
  virtual ~IqbkNFeDanfe() = default;
  virtual TVersaoManual Versao() const = 0;
  virtual void SetVersao(TVersaoManual v) = 0;
  virtual std::string DiretorioLogErro() const = 0;
  virtual void SetDiretorioLogErro(const std::string& pasta) = 0;
  virtual std::string XML() const = 0;
  virtual void SetXML(const std::string& xml) = 0;
  // The print parameters, one "name=value" a line.
  virtual std::string Params() const = 0;
  virtual void SetParams(const std::string& params) = 0;
  virtual void Imprimir() = 0;
  virtual void Visualizar() = 0;
  virtual void EditarModelo() = 0;
  virtual void Exportar() = 0;
};

using TFabricaDanfeNFe = std::function<std::unique_ptr<IqbkNFeDanfe>(fb::platform::TqbkKarstX& karstX,
                                                                       fb::platform::TqbkKarstUtils& karstUtils)>;

// Registered once by the print engine; an empty function removes it.
void DefinirFabricaDanfeNFe(TFabricaDanfeNFe fabrica);
const TFabricaDanfeNFe& FabricaDanfeNFe();

}  // namespace fb::nfe
