/*
 * Registers the Obaratec rows first and then two commands whose overrides hand the base classes
 * "IdBloco" as the attribute that identifies an RPS.
 */
#include "fiscal/nfse/providers/qbkGiapCollection.h"

namespace fb::nfse::giap {

void TqbkGiapCollection::RegisterItems() {
  obaratec::TqbkObaratecCollection::RegisterItems();
  AdicionarLinhas({
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSGiap>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGiap>(), true},
  });
}

std::string TqbkEnviarLoteRPSGiap::RetornaAtributoChave() { return "IdBloco"; }

std::string TqbkGerarRegisterXmlNFSeGiap::RetornaAtributoRps() { return "IdBloco"; }

}  // namespace fb::nfse::giap
