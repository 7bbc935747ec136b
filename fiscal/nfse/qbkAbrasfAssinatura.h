// The ABRASF 1.x commands that sign through the component's own signing routines (the signature
// block of "signature_info.xml" placed in the XML, then completed by ValidarAssinaturaPorId):
// - "AssinarXML" (TqbkAssinarXMLAbrasf) turns an RPS list into the signed "RecepcionarLoteRps"
//   message that "EnviarLoteRPS" sends;
// - TqbkXMLNodeSigner signs one element, named by element name and Id, its signature placed
//   beside it under its parent (the ABRASF arrangement of InfRps and Signature inside Rps);
// - "AssinarXML_ViaProxy" (TqbkAssinar_ProxyNFSeAbrasf) signs every RPS (InfRps in a 1.x lot)
//   and then every lot of a message given whole.
// Nothing is ever returned unsigned as if it were signed: a block or a signed text that does not
// load, an element without its Id and a repeated Id raise EqbkNFSeSignatureException.
#pragma once

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// "AssinarXML": parameters "XML" (an RPS list, or any document holding one: its ListaRps is
// taken) and "NumeroLote" (when empty, the document's NumeroLote, else the number of its first
// RPS). The RPS are prepared and signed by AssinarListaRps; the lot is "EnviarLoteRpsEnvio.xml"
// filled with (IdTag when UsarIdLoteRps,) the number, CNPJ, IM, the RPS count, the list and the
// lot's signature block ("Ass_Lote_<number>", reference "#L1", or empty without UsarIdLoteRps;
// an empty place when GerarAssinaturaXml is off), checked by ValidarLoteRps, escaped when the
// city asks and wrapped in "RecepcionarLoteRps.xml".
class TqbkAssinarXMLAbrasf : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Signs one element: parameters "XML", "ElementoXML" (local name) and "IdElementoXML" (the value
// of the city's IdTag attribute), all required. An element that is not in the XML is no error:
// the XML comes back unchanged.
class TqbkXMLNodeSigner : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The component signs aNo's XML (with every namespace in scope) in its placed block
  // "Ass_<Id>"; the result is the signed element, a copy in aNo's document not yet linked (with
  // or without aClonar: the flag is kept for the providers that pass it).
  virtual fb::xml::Node AssinarNo(TqbkCustomNFSe* aComponente, const fb::xml::Node& aNo, const std::string& aElemento,
                                  const std::string& aId, bool aClonar);
  // Appends the block of "signature_info.xml" for the Id (its own Id "Ass_<Id>", reference
  // "#<Id>", both written as attribute values) to aPai.
  virtual void MontarAssinatura(TqbkCustomNFSe* aComponente, const std::string& aId, fb::xml::Node& aPai);
  // The XML with the first element of that local name whose IdTag attribute equals aId (compared
  // as text, never through an XPath holding the value) signed: the block appended to its parent,
  // the parent signed and put back in its place. The element as document element raises (its
  // signature would have no place).
  virtual std::string AssinarElemento(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento,
                                      const std::string& aId);

 protected:
  // The IdTag values of every element of the local name, in document order; an element without
  // the attribute, or an Id that two of them share, raises.
  std::vector<std::string> ObterIdsElementos(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                             const std::string& aElemento);
  // The elements of those Ids signed one by one, each signature applied to the text the one
  // before returned.
  std::string AssinarElementos(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento,
                               const std::vector<std::string>& aIds);
};

// "AssinarXML_ViaProxy": parameters "XML" (required) and "Extras" (read by no step). The message
// after "CorrigirXml", compaction and the character treatment; with GerarAssinaturaRps every RPS
// element of the message's layout signed (RetornaElementoRps), then with GerarAssinaturaXml every
// LoteRps.
class TqbkAssinar_ProxyNFSeAbrasf : public TqbkXMLNodeSigner {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The local name of the signed RPS element: InfRps when the message holds one (the 1.x
  // layout), else InfDeclaracaoPrestacaoServico (a 2.x message).
  virtual std::string RetornaElementoRps(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

}  // namespace fb::nfse
