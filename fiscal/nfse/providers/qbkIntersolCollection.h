// The "INTERSOL" collection: the ABRASF 1.x set with nothing signed (the lot without accents
// whatever the component says, the cancellation from its template alone), the NFS-e query's filters
// from small templates ("Cnpj.xml" for 14 characters, else "Cpf.xml"), "E221" as a lot still being
// processed, log names read from the requests without their CDATA, a print link from the city's
// "LinkImpressao" and no synchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkCollectionUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::intersol {

inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";

// The text of the first node of the XPath in the request without its CDATA markers (empty when none).
std::string IdentificadorSemCData(const std::string& aXml, const std::string& aXPath);
// The print link: the city's LinkImpressao as it is, then the registration, "," and the number,
// each URL-encoded. A city without LinkImpressao raises EqbkNFSeLocaisIniException.
std::string MontarLinkImpressao(TqbkCustomNFSe* aComponente, const std::string& aInscricaoMunicipal,
                                const std::string& aNumero);

// The collection's own 12 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasIntersol();

// Registered as "INTERSOL": the ABRASF 1.x rows, then LinhasIntersol.
class TqbkIntersolCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot's characters treated with accents removed, enveloped; logs named by
// its NumeroLote, else its first Numero.
class TqbkEnviarLoteRPSIntersol : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarSituacaoLoteRPS" and "ConsultarLoteRPS": logs named by the Protocolo.
class TqbkConsultarSituacaoLoteRpsIntersol : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};
class TqbkConsultarLoteRpsIntersol : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": logs named "<Numero>-<Serie>-<Tipo>", nothing without a number.
class TqbkConsultarNFSePorRPSIntersol : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": the base's filters (each only when given), the documents of taker and
// intermediary in "Cnpj.xml" or "Cpf.xml", the request without line breaks; logs named by NumeroNfse.
class TqbkConsultarNFSeIntersol : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
  std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                        const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal) override;
};

// "CancelarNFSe": "CancelarNfse.xml" (number, CNPJ, IM, IBGE code, cancellation code), unsigned; an
// empty IBGE code is the city's; logs named by the Numero.
class TqbkCancelarNFSeIntersol : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ObterLinkImpressaoNfse": MontarLinkImpressao of the note's InscricaoMunicipal and Numero.
class TqbkObterLinkImpressaoIntersol : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The link is not read from one node: the base's two selections are not used.
  std::string RetornaModeloLink() override { return {}; }
  std::string RetornaXPathLink() override { return {}; }
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeIntersol : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and the Extras' filters (trimmed) to "ConsultarNFSe".
class TqbkConsultarNota_ProxyNFSeIntersol : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": "E221" is a lot still being processed ("ListaErros"/"2").
class TqbkConsultarLote_ProxyNFSeIntersol : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::intersol
