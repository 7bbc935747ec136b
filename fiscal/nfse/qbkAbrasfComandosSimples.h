// The small commands of the ABRASF 1.x set: hooks that other commands and the print run by alias,
// so that a provider changes one behaviour in one place ("CorrigirXml",
// "RetornaStringQuebraDeLinha", "CorrigirCaracteresXml", "ExtractEscapedContent"), and two
// services for applications that call commands by alias ("RetornaChave", "RetornaCampoComum").
// None of them talks to the city.
#pragma once

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// "CorrigirXml": the parameter "XML" (required) unchanged. Every SOAP request and every lot to be
// signed passes through it; a provider replaces it to repair its city's XML in one place.
class TqbkCorrigeXmlAbrasf : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaChave": the parameter "NumeroNFSe" (required) unchanged.
class TqbkRetornaChaveAbrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaCampoComum": the text of one common field (TqbkCampoComum, parameter "CampoComum") of an
// RPS, NFS-e or request XML ("XML"), at the position "Indice" (default "1") where the field
// repeats; "<NULL>" when the field is absent. Every failure is EqbkNFSeException.
class TqbkRetornaCampoComumAbrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The selection of each field; "%d" takes the index.
  virtual std::string RetornaXPathNumeroRps();
  virtual std::string RetornaXPathSerieRps();
  virtual std::string RetornaXPathTipoRps();
  virtual std::string RetornaXPathNumeroNfseIndice();
  virtual std::string RetornaXPathCnpjPrestador();
  virtual std::string RetornaXPathDocumentoTomador();
  virtual std::string RetornaXPathRazaoSocialTomador();
  virtual std::string RetornaXPathQuantidadeRps();
  virtual std::string RetornaXPathDataEmissao();
  // The selection of the field with the index in every "%d"; a field outside TqbkCampoComum
  // raises "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)".
  virtual std::string RetornaXPathCampoComum(int aCampo, int aIndice);
};

// "RetornaStringQuebraDeLinha": the city's StringQuebraDeLinha, else RetornaQuebraDeLinhaPadrao.
class TqbkRetornaStringQuebraDeLinhaAbrasf : public TqbkCollectionItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The provider's own marker: here one blank.
  virtual std::string RetornaQuebraDeLinhaPadrao();
};

// "ExtractEscapedContent": TqbkCustomNFSe::ExtrairConteudoXml of "XML" (required).
class TqbkExtractEscapedContentAbrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": ExtrairCData of "XML" (required).
class TqbkCorrigeCaracteresXmlAbrasf : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse
