// The "TinusUP" collection: a file-import city (the remessa base, qbkAbrasfRemessaCollection.h)
// that still signs, with the Tinus provider's signers, after renaming its "id" attributes "Id",
// and prints RPS (never NFS-e) with the ABRASF register. The line break is CR LF.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

namespace fb::nfse::tinusup {

// The message of the refused NFS-e register.
inline constexpr const char* kImpressaoNFSeIndisponivel =
    "Impressão de NFSe não suportado para o padrão TinusUP, apenas impressão de RPS.";

// The remessa base's twenty rows, then these seven in order.
TqbkLinhasColecao LinhasTinusUP();

class TqbkTinusUPCollection : public abrasfremessa::TqbkAbrasfRemessaCollection {
 public:
  void RegisterItems() override;
};

// "GerarRegisterXml": the ABRASF RPS register (print mode 2); the NFS-e register (print mode 3)
// raises EqbkNFSeOperacaoIndisponivelException kImpressaoNFSeIndisponivel.
class TqbkGerarRegisterXmlNFSeTinusUP : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaTinusUP : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirXml": "XML" (required) with every attribute name "id" that follows a blank and comes
// before `="` written "Id" (case-sensitive: "Id" and names ending in "id", such as "xid", stay).
class TqbkCorrigeXmlTinusUP : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::tinusup
