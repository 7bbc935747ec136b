// The "Lexsom" collection: the ABRASF 1.x set with the generic signer for the proxy signature, no
// synchronous send, the cancellation's municipality code from the Extras, and a print that finds
// an NFS-e's RPS without its series: the pointer files of any series of the RPS's document,
// number and type are tried, and the request log whose RPS has the note's taker document and
// service value is the one.
#pragma once

#include <string>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::lexsom {

// The collection's own 6 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasLexsom();

// Registered as "Lexsom": the ABRASF 1.x rows, then those of LinhasLexsom.
class TqbkLexsomCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaLexsom : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": the ABRASF 1.x send and pointer files.
class TqbkEnviarLoteRPSLexsom : public TqbkEnviarLoteRPSAbrasf {};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeLexsom : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the municipality code of the Extras' "CodigoMunicipioIBGE", else the
// city's.
class TqbkCancelarNota_ProxyNFSeLexsom : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS of each NFS-e found without its series. The pointer files of the
// document, number and type with any series (ProcurarArquivosPonteiro, sorted by name) are tried
// in turn; a request log fits when its RPS of that document, number and type has the taker
// document (Cnpj, else Cpf) and the ValorServicos of the NFS-e being printed.
class TqbkGerarRegisterXmlNFSeLexsom : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  // Any series: the document, number and type compared in code.
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;

 private:
  // Whether an RPS has the taker document and service value of the NFS-e being printed.
  bool TomadorEValorConferem(fb::engine::TqbkXPath& aDoc, const fb::xml::Node& aRps) const;
  std::string documentoTomador_, valorServicos_;
};

}  // namespace fb::nfse::lexsom
