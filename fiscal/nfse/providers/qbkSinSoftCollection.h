// The "SinSoft" collection: the ABRASF 1.x command set whose messages travel inside an operation
// element of the provider (the ABRASF 2.x message in nfseDadosMsg, then the Extras "Login" and
// "Senha" and the tag of the municipality's database). One RPS at a time, synchronously only;
// nothing is signed; the lot query and the note query are not offered.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::sinsoft {

// Routines of the provider; never instantiated.
class TqbkUtilsSinsoft {
 public:
  TqbkUtilsSinsoft() = delete;
  // The tag of the municipality's database: "banco_demonstracao" in homologation; else the city's
  // key "TagPrefeitura", or, without one, the city key less its last two characters (the state),
  // in lower case.
  static std::string ObterTagPrefeitura(TqbkCustomNFSe* aComponente);
};

// The collection's own 13 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasSinSoft();

// Registered as "SinSoft": the ABRASF 1.x rows, then those of LinhasSinSoft.
class TqbkSinSoftCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;".
class TqbkRetornaStringQuebraDeLinhaSinSoft : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": the message's accents always removed; the logs named by the first Numero of the
// message inside nfseDadosMsg; pointer keys one per InfDeclaracaoPrestacaoServico.
class TqbkEnviarLoteRPSSinSoft : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS" and "Extras"; "ConsultarNfsePorRps.xml"
// (number, series, type, document fragment, registration, login, password, tag).
class TqbkConsultarNFSePorRPSSinSoft : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE", "CodigoCancelamento" and
// "Extras" (its "Login" and "Senha" required); "CancelarNfse.xml" (number, document fragment,
// registration, IBGE code (the city's when empty), code ("0" as "2"), login, password, tag);
// unsigned.
class TqbkCancelarNFSeSinSoft : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the 2.x register; the RPS of the RPS mode are the InfDeclaracaoPrestacaoServico
// inside an Rps.
class TqbkGerarRegisterXmlNFSeSinSoft : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeRps() override;
};

// "GerarXMLPorTX2_ViaProxy": one RPS (a TX2 file or text holding "INCLUIRRPS" more than once is
// refused), only with the Extras "EnvioSincrono" "true", generated with "MappingEnvioSincrono.txt"
// for this run; the print settings' line delimiter becomes the city's marker.
class TqbkGerarXMLPorTX2_ProxyNFSeSinSoft : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the message in "RecepcionarLoteRps.xml" (message, login, password,
// tag); the reply as it came: an error code gives "-1;" and the reply log, else the ABRASF
// synchronous result.
class TqbkEnviarSincrono_ProxyNFSeSinSoft : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultarNFSePorRPS" with this command's number, series, type
// and Extras; its response unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeSinSoft : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::sinsoft
