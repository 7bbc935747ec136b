// The "PUBLICA" collection: the ABRASF 1.x collection whose queries and cancellation travel inside
// an outer template of the operation, with a signed inner order.
//
// - The four queries fill their inner "...Envio.xml" template, sign its Prestador (Id attribute
//   "id", reference "P1") and place the signed message in the operation's outer template.
// - The cancellation fills "PedidoCancelamento.xml" with a reason (a fixed text when none is
//   given), places it in "CancelarNfseEnvio.xml", signs InfPedidoCancelamento (reference "C1") and
//   wraps it in "CancelarNfse.xml".
// - The note number of the query and the cancellation goes with the 15 digits the city's schema
//   wants (NumeroNfsePublica).
// - The synchronous send goes in "GerarNfse.xml"; the print link is read from the note's
//   LinkVisualizacaoNfse; the line-break marker is CR LF.
//
// Everything else is the ABRASF 1.x collection's.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkCollectionUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::publica {

// The reason sent when the caller gives none (or only blanks).
inline constexpr const char* kMotivoCancelamentoPadrao = "Nota fiscal cancelada a pedido do prestador";

// The refusal of a note number the city's 15 digits cannot hold ("%s": the number as given).
inline constexpr const char* kNumeroNfseInvalido =
    "Número da NFS-e inválido para o padrão PUBLICA: \"%s\". Informe um número de até 15 dígitos.";

// The collection's own 12 rows, registered after the ABRASF 1.x rows.
TqbkLinhasColecao LinhasPublica();

// Registered as "PUBLICA": the ABRASF 1.x rows, then those of LinhasPublica.
class TqbkPublicaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// Signs a message through the signing server: a signer per call with the component's certificate,
// the element aElemento, Id attribute "id", ModoAssinatura2 3 and ModoAssinatura 0, the reference
// given; no character treatment. Failures as EqbkNFSeSignatureException.
std::string AssinarElementoPublica(const std::string& aXml, TqbkCustomNFSe* aComponente, const std::string& aElemento,
                                   const std::string& aReferencia);
// Prestador, reference "P1".
std::string AssinarConsultaPublica(const std::string& aXml, TqbkCustomNFSe* aComponente);
// InfPedidoCancelamento, reference "C1".
std::string AssinarPedidoCancelamentoPublica(const std::string& aXml, TqbkCustomNFSe* aComponente);

// The reason element of a cancellation: the text given (untrimmed, its markup characters escaped)
// or, when it is empty or blank, kMotivoCancelamentoPadrao.
std::string MotivoCancelamentoPublica(const std::string& aMotivo);

// A note number as the city's schema takes it, exactly 15 digits: the digits given (blanks around
// them left out) padded with zeros on the left; a blank number stays blank. One of more than 15
// digits, or holding anything but digits, raises EqbkNFSeException (kNumeroNfseInvalido) before
// anything is built.
std::string NumeroNfsePublica(const std::string& aNumero);

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the ABRASF 1.x generation, then the signing
// reference attributes named "id", as the municipal layout names them and its cities sign them.
class TqbkGerarXMLPorTX2Publica : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};
class TqbkGerarXMLPorTX2_ProxyNFSePublica : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaPublica : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// The queries: the inner template (line breaks removed) filled with the values as XML text,
// signed on Prestador, placed in the command's outer template, then TratarXmlEntrada and the
// envelope. Failures after the required parameters as EqbkNFSeException with their message. The
// log identifiers are read inside the message the outer template holds.
class TqbkConsultarLoteRpsPublica : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

class TqbkConsultarSituacaoLoteRpsPublica : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // The reply reduced to its CDATA content.
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarNFSePorRpsPublica : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": the number in both positions of the range.
class TqbkConsultarNFSePublica : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": the parent's parameters and "MotivoCancelamento".
class TqbkCancelarNFSePublica : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNota_ViaProxy": the code of the Extras ("C001" when blank), the IBGE code of the Extras
// (empty: the city's) and the reason of the Extras.
class TqbkCancelarNota_ProxyNFSePublica : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoCancelamento() override;
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the message in "GerarNfse.xml".
class TqbkEnviarSincrono_ProxyNFSePublica : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string RetornaNomeArquivoTemplate() override;
};

// "ObterLinkImpressaoNfse": the LinkVisualizacaoNfse of the XML's CDATA content.
class TqbkObterLinkImpressaoPublica : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

}  // namespace fb::nfse::publica
