// The "Giap" collection: the "Obaratec" collection with each RPS identified by the IdBloco of its
// EmissaoNota instead of its NumeroRps, in the pointer files, the logs' identifier and the search
// of the RPS for printing.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkObaratecCollection.h"

namespace fb::nfse::giap {

// Registered as "Giap": the Obaratec rows, then "EnviarLoteRPS" and "GerarRegisterXml".
class TqbkGiapCollection : public obaratec::TqbkObaratecCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": keys and identifier by IdBloco.
class TqbkEnviarLoteRPSGiap : public obaratec::TqbkEnviarLoteRPSOBaratec {
 public:
  std::string RetornaAtributoChave() override;
};

// "GerarRegisterXml": the RPS whose IdBloco is the note's.
class TqbkGerarRegisterXmlNFSeGiap : public obaratec::TqbkGerarRegisterXmlNFSeOBaratec {
 public:
  std::string RetornaAtributoRps() override;
};

}  // namespace fb::nfse::giap
