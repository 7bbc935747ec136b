// The "SafeWeb" collection: the ABRASF 1.x list sending an ABRASF 2.02 lot, whose queries and
// cancellation are ABRASF 2.x messages. Every request names the municipality by its IBGE code,
// the environment ("2" homologation, "1" production) and the company's document beside the
// message. The lot's RPS (InfDeclaracaoPrestacaoServico) are signed by the Ids "RPS_" + their
// numbers when the city asks for automatic Ids, a lot repeating an RPS number being refused; the
// lot is signed by its Id ("L1" added when it has none). No synchronous send.
//
// Every value put into a request goes in as XML text (escaped).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::safeweb {

// The collection's own 12 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasSafeWeb();

// Registered as "SafeWeb": the rows of LinhasAbrasf, then those of LinhasSafeWeb.
class TqbkSafeWebCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "2" in homologation, "1" in production (the component's environment).
std::string CodigoAmbienteSafeWeb(TqbkCustomNFSe* aComponente);
// "Cnpj.xml" for a document of 14 characters, else "Cpf.xml", filled with the document as XML
// text (the template's line breaks kept).
std::string BlocoDocumentoSafeWeb(TqbkCustomNFSe* aComponente, const std::string& aDocumento);

// Gives each InfDeclaracaoPrestacaoServico of a lot message ("EnviarLoteRpsEnvio",
// "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio", "RecepcionarLoteRps", any
// case) the city's IdTag attribute "RPS_" + its number; other documents come back unchanged. A lot
// of several RPS repeating a number (compared with letter case) raises EqbkNFSeException
// "Não foi possível assinar o XML pois existe duplicidade nos números do RPS do Lote. Verifique o
// XML e tente novamente.", before anything is changed.
std::string AtribuirIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml);

// The signing server driven with the Ids above.
class TqbkQuoinSafeWeb : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "AssinarXML": "XML" (required) and "Extras", the lot given whole. The RPS signed on
// InfDeclaracaoPrestacaoServico (kind 3) in the order of their Ids, then the lot (kind 2) by its
// Id, "L1" added when the city asks for one and the LoteRps has none (empty without
// UsarIdLoteRps); ModoAssinatura2 3 and ModoAssinatura 0. The lot is signed as it stands, without
// a character treatment before it. Every failure as EqbkNFSeSignatureException.
class TqbkAssinarXmlEnvioSafeWeb : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 3; }
  std::string RetornaXPathIdRps() override;
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinSafeWeb>(); }
};
// "AssinarXML_ViaProxy": the same signer.
class TqbkAssinar_ProxyNFSe_Quoin_SafeWeb : public TqbkAssinarXmlEnvioSafeWeb {};

// "GerarXMLPorTX2": the mapping file's section "ENVIAR" (the whole 2.02 lot).
class TqbkGerarXMLPorTX2_SafeWeb : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
};

// "ConsultarLoteRPS": "ConsultarLoteRPS.xml" (IBGE code, environment, document, prestador,
// protocol).
class TqbkConsultarLoteRpsSafeWeb : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (IBGE code, environment, document, number,
// series, type, prestador).
class TqbkConsultarNFSePorRpsSafeWeb : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "NumeroNFSe" (required); "ConsultarNfse.xml" (IBGE code, environment, document,
// prestador, the number as the first and the last of the range). Logs named by the
// NumeroNfseInicial of the message in the first consultarNfseFaixaEnvio element.
class TqbkConsultarNFSeSafeWeb : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE", "CodigoCancelamento", "Extras".
// The municipality is "CodigoMunicipioIBGE", else the Extras "CodigoMunicipio", else the city's
// IBGE code; a code "0" goes as "1", any other as given. "CancelarNfseEnvio.xml" ("C1", number,
// document, registration, municipality, code) signed on "C1", inside "CancelarNfse.xml"
// (municipality, environment, document, signed order). Logs named by the first Numero of the
// message in the first cancelarNfseEnvio element.
class TqbkCancelarNFSeSafeWeb : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the RPS are the InfDeclaracaoPrestacaoServico inside each Rps. The notes are
// 2.02 ones, so the NFS-e road reads them with the 2.x selections (an NFS-e's RPS found again in
// the request log through the pointer files of the send).
class TqbkGerarRegisterXmlNFSeSafeWeb : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeRps() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else the empty text.
class TqbkRetornaStringQuebraDeLinhaSafeWeb : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return std::string(); }
};

// "Enviar_ViaProxy": the lot in "RecepcionarLoteRps.xml" (IBGE code, environment, document, lot).
class TqbkEnviar_ProxyNFSeSafeWeb : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarLoteRPS": the ABRASF 1.x send, with one pointer key per RPS of the 2.02 lot (its
// prestador's Cnpj or Cpf, Numero, Serie and Tipo), so the print register finds each RPS again.
class TqbkEnviarLoteRPSSafeWeb : public TqbkEnviarLoteRPSAbrasf {
 public:
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "EnviarSincrono_ViaProxy": no synchronous send.
class TqbkEnviarSincrono_ProxyNFSe_SafeWeb : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::safeweb
