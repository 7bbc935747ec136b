// The "NATAL" collection: the ABRASF 1.x collection whose every request puts the ABRASF message
// into the nfseDadosMsg of a wrapper template of the operation and the environment
// ("<operation>EnvProd.xml" or "<operation>EnvHom.xml").
//
// - Log identifiers are read inside nfseDadosMsg only (none when the wrapper has none).
// - The lot is checked against the city's "nfse.xsd" when ValidarEsquemaAntesEnvio is on; lot and
//   RPS are signed with ModoAssinatura2 2 and ModoAssinatura 0.
// - The cancellation fills "CancelarNfse.xml" and signs InfPedidoCancelamento on "Canc".
// - The note query proxy asks for the last three years by default; the lot query reads "E180" as
//   a lot still being processed; the send proxy sends the lot as given; no synchronous send.
#pragma once

#include <string>

#include "common/Format.h"
#include "fiscal/nfse/providers/qbkMensagemEmbrulhada.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::natal {

// The collection's own 16 rows, registered after the ABRASF 1.x rows.
TqbkLinhasColecao LinhasNatal();

// Registered as "NATAL": the ABRASF 1.x rows, then those of LinhasNatal.
class TqbkNatalCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The wrapper of the environment: aRadical + "EnvHom.xml" in homologation, + "EnvProd.xml" in
// production, filled with the message as escaped text (the service's description types
// nfseDadosMsg as a string), escaped once whether or not the city's EscaparXml is set.
std::string EnvolverAmbienteNatal(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aXml,
                                  const std::string& aRadical);

// The default period of the note query for an instant: three years before it and the day itself,
// "yyyy-mm-dd" (29 February three years back is the 28th).
void PeriodoPadraoNatal(const fb::DateTime& aAgora, std::string& aInicial, std::string& aFinal);

// A SOAP command of the ABRASF 1.x set whose message goes in the wrapper aRadical of the
// environment and whose log identifier is read inside nfseDadosMsg.
template <typename TBase>
class TqbkComandoNatal : public TBase {
 public:
  using TBase::TBase;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    return EnvolverAmbienteNatal(*this, aComponente, TBase::TratarXmlEntrada(aComponente, aXml), RadicalNatal());
  }
  std::string ObterIdentificadorEnvio(const std::string& aXml) override {
    const auto mensagem = embrulho::ConteudoElemento(aXml);
    return mensagem ? TBase::ObterIdentificadorEnvio(*mensagem) : std::string();
  }
  virtual std::string RadicalNatal() = 0;
};

// "AssinarXML" and "AssinarXML_ViaProxy": the lot given whole, signed with ModoAssinatura2 2 and
// ModoAssinatura 0.
class TqbkAssinarXmlEnvioNatal : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};
class TqbkAssinar_ProxyNFSe_Quoin_Natal : public TqbkAssinarXmlEnvioNatal {};

// "EnviarLoteRPS": "XML" checked against the city's "nfse.xsd" when asked, then wrapped.
class TqbkEnviarLoteRpsNatal : public TqbkComandoNatal<TqbkEnviarLoteRPSAbrasf> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RadicalNatal() override { return "RecepcionarLoteRps"; }
};

class TqbkConsultarSituacaoLoteRpsNatal : public TqbkComandoNatal<TqbkConsultarSituacaoLoteRpsAbrasf> {
 public:
  std::string RadicalNatal() override { return "ConsultarSituacaoLoteRps"; }
};

class TqbkConsultarNFSePorRpsNatal : public TqbkComandoNatal<TqbkConsultarNFSePorRpsAbrasf> {
 public:
  std::string RadicalNatal() override { return "ConsultarNfsePorRps"; }
};

class TqbkConsultarLoteRpsNatal : public TqbkComandoNatal<TqbkConsultarLoteRpsAbrasf> {
 public:
  std::string RadicalNatal() override { return "ConsultarLoteRps"; }
};

class TqbkConsultarNFSeNatal : public TqbkComandoNatal<TqbkConsultarNFSeAbrasf> {
 public:
  std::string RadicalNatal() override { return "ConsultarNfse"; }
};

// "CancelarNFSe": "CancelarNfse.xml" ("Canc", number, CNPJ, registration, municipality (empty: the
// city's), code (empty: "1")) signed on InfPedidoCancelamento, then wrapped.
class TqbkCancelarNFSeNatal : public TqbkComandoNatal<TqbkCancelarNFSeAbrasf> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RadicalNatal() override { return "CancelarNfse"; }
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&amp;#x00AC;".
class TqbkRetornaStringQuebraDeLinhaNatal : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": the ABRASF register without wrapping bare InfNfse elements.
class TqbkGerarRegisterXmlNatal : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string NormalizarInfNfse(const std::string& aXml) override;
};

// "Enviar_ViaProxy": the lot sent as given (no check, escaping or template of the proxy).
class TqbkEnviar_ProxyNFSe_Natal : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSe_Natal : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": the Extras' DataInicial and DataFinal (default PeriodoPadraoNatal of
// now) given to "ConsultarNFSe", then the ABRASF run.
class TqbkConsultarNota_ProxyNFSe_Natal : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the Extras' CodigoMunicipioIBGE (blank: the city's) and
// CodigoCancelamento (blank: "1").
class TqbkCancelarNota_ProxyNFSe_Natal : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoCancelamento() override;
};

// "ConsultarLote_ViaProxy": an error code "E180" is a lot not processed yet ("ListaErros", "2").
class TqbkConsultaLote_ProxyNFSeNatal : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::natal
