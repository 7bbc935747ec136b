// The "SISTEMAS4R" collection: the ABRASF 1.x command set over SOAP with ABRASF 2.x RPS elements
// (InfDeclaracaoPrestacaoServico) in the 2.0 schema its cities published, issuing synchronously
// only; the cancellation goes signed in the provider's own "envelope_soap.xml"; no NFS-e query;
// the lot query is refused in homologation. The published schema requires a signature on the lot,
// on every RPS and on the cancellation order: they are signed. The cities' service descriptions
// take each message as the text "Entrada" of the operation "<Service>.Execute" (namespace
// "Abrasf2"): the collection's templates write those operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::sistemas4r {

// The collection's own 11 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasSistemas4R();

// Registered as "SISTEMAS4R": the ABRASF 1.x rows, then those of LinhasSistemas4R.
class TqbkSistemas4RCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2_ViaProxy": only when the Extras hold "EnvioSincrono=true" (any case, as written:
// blanks around "=" do not count); then the 1.x generation on the published schema, whose lot
// holds one RPS: a TX2 of several is refused ("Padrão Sistemas4R não aceita inclusão em lote.")
// rather than generated into a lot the city refuses.
class TqbkGerarXMLPorTX2_ProxyNFSeSistemas4R : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "CancelarNfse.xml" (number, CNPJ, registration, the component's IBGE code ("0"
// without one), code: "0" goes as "1"), its InfPedidoCancelamento "C1" signed, then the text of
// the operation "CancelarNfseOperacao.xml", inside the provider's "envelope_soap.xml".
class TqbkCancelarNFSeSistemas4R : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": one pointer key per InfDeclaracaoPrestacaoServico of the request (its
// prestador's Cnpj and its IdentificacaoRps, fb::engine::ChavePonteiroRps).
class TqbkEnviarLoteRPSSistemas4R : public TqbkEnviarLoteRPSAbrasf {
 public:
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeSistemas4R : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaSistemas4R : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ConsultarNFSe" (and so "ConsultarNota_ViaProxy"): not offered.
class TqbkConsultarNFSeSistemas4R : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": refused in homologation; the 1.x lot query in production.
class TqbkConsultarLote_ProxyNFSeSistemas4R : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the ABRASF 2.x lot signer on what the published schema signs: each
// declaration's inner Rps by its Id (the declaration has no Id there), the signature in the outer
// Rps after the declaration; then the lot, its signature after LoteRps.
class TqbkAssinar_ProxyNFSeSistemas4R : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 0; }
  std::string RetornaXPathIdRps() override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override;
};

// "CorrigirXml": "XML" (required) with its characters treated as the component says.
class TqbkCorrigeXmlSistemas4R : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the notes are the CompNfse, the RPS the Rps of the ListaRps. The RPS of a
// note is the InfDeclaracaoPrestacaoServico of the request log (its CDATA taken out) whose
// IdentificacaoRps has the note's number, series and type; the CNPJ is not compared.
class TqbkGerarRegisterXmlNFSeSistemas4R : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string& aRpsLogEnvio) override;
};

}  // namespace fb::nfse::sistemas4r
