// The "Curitiba" collection: the ABRASF 1.x set with
// - "Id" attributes where the TX2 generation wrote "id" (both generations), unless its
//   colecao.ini says AtributoId=id, as the city's published schema wants;
// - replies whose notes come as tcCompNfse (or CompNfse) in the print register and the common
//   fields, the note's NfseCancelamento printed beside it;
// - the RPS query's replies holding escaped character references ("&amp;#233;") read as the
//   characters they name;
// - the lot given whole to the signing server, CR LF as the line break and no synchronous send.
#pragma once

#include <string>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::curitiba {

// What the refused synchronous send raises (EqbkNFSeEnvioSincronoInexistente).
inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";

// Every " id=\"" of the text as " Id=\"" (exact case; other attributes untouched).
std::string IdMaiusculo(const std::string& aXml);
// Every "&amp;#" of the text (in any case) as "&#", so that an escaped character reference is
// read as its character.
std::string ReferenciasDesescapadas(const std::string& aTexto);

// The collection's own 9 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasCuritiba();

// Registered as "Curitiba": the ABRASF 1.x rows, then LinhasCuritiba.
class TqbkCuritibaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2": the base's line breaks, then IdMaiusculo unless the collection writes "id".
class TqbkGerarXMLPorTX2Curitiba : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "GerarXMLPorTX2_ViaProxy": the proxy base's replacements, then the same.
class TqbkGerarXMLPorTX2_ProxyNFSeCuritiba : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "GerarRegisterXml": the notes are the reply's tcCompNfse elements when it has any, else its
// CompNfse elements; each printed as <Nfse><CompNfse>the note[its NfseCancelamento]</CompNfse></Nfse>.
class TqbkGerarRegisterXmlNFSeCuritiba : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  // Either form, so that the reply's message is found in its envelope.
  std::string ComandoNodeNfse() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  int ContarNfse(fb::engine::TqbkXPath& aSelecao) override;
};

// "RetornaCampoComum": the fields of Rps, tcCompNfse and the RPS query's result.
class TqbkRetornaCampoComumCuritiba : public TqbkRetornaCampoComumAbrasf {
 public:
  std::string RetornaXPathNumeroRps() override;
  std::string RetornaXPathSerieRps() override;
  std::string RetornaXPathTipoRps() override;
  std::string RetornaXPathNumeroNfseIndice() override;
  std::string RetornaXPathCnpjPrestador() override;
  std::string RetornaXPathDocumentoTomador() override;
  std::string RetornaXPathRazaoSocialTomador() override;
  std::string RetornaXPathDataEmissao() override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaCuritiba : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeCuritiba : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the base's.
class TqbkConsultarLote_ProxyNFSeCuritiba : public TqbkConsultarLote_ProxyNFSeAbrasf {};

// "ConsultarNFSePorRPS_ViaProxy": the base's run; a reply holding "&amp;#" (any case) is answered
// through ReferenciasDesescapadas.
class TqbkConsultarNfsePorRps_ProxyNFSeCuritiba : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::curitiba
