// The "El" collection: the older municipal system of the El family, on the ABRASF 2.x
// registration. Its messages are its own: the lot goes escaped inside a request that carries the
// provider's CNPJ and password (the Extras "Senha"), the city answers a "numeroProtocolo", and
// issued notes come back as "notasFiscais" or "nfeRpsNotaFiscal" elements naming their RPS in
// "rpsNumero". Nothing is signed, there is no synchronous send and no homologation server.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkEL20Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::el {

// The elements whose content the service sends escaped: "RazaoSocial", "Descricao".
const std::vector<std::string>& TagsEscapadasEl();

// The password of the Extras ("Senha"), its senha element masked in every log and message of the
// run; empty when absent (aObrigatoria: the Extras reader's error).
std::string ObterSenhaEl(const std::string& aExtras, bool aObrigatoria);

// The lot a request or request log carries: the XML parser's reading of the element that holds
// it escaped (or the text itself when the lot is in it unescaped); a text the parser cannot read
// is taken as the service writes it: its UTF-16 prolog and SOAP envelope removed and the rest
// unescaped once.
std::string LoteDoEnvioEl(const std::string& aTexto);

// The parts of a pointer key: the provider's document and the RPS number, unpadded.
fb::engine::PartesChavePonteiro PartesChaveEl(const std::string& aDocumento, const std::string& aNumero);

// The collection's own 13 rows, all after the ABRASF 2.x ones.
TqbkLinhasColecao LinhasEl();

// Registered as "El": the rows of LinhasAbrasf22, then those of LinhasEl.
class TqbkElCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot under the "numeroProtocolo" of the reply; the log identifier is the
// escaped lot number; one pointer key per RPS (document of the lot's provider and RPS number).
class TqbkEnviarLoteRPSEl : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
};

// "ConsultarLoteRPS": "ConsultarLoteRPS.xml" with the CNPJ and "Protocolo" (required).
class TqbkConsultarLoteRpsEl : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarSituacaoLoteRPS": "ConsultarSituacaoLoteRps.xml" with the CNPJ and "Protocolo".
class TqbkConsultarSituacaoLoteRpsEl : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarXMLPorTX2": the mapping section "ENVIAR" (the whole lot).
class TqbkGerarXMLPorTX2_El : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" with "NumeroRPS" and the CNPJ.
class TqbkConsultarNFSePorRpsEl : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSeServicoPrestado": the CNPJ, then the number, the issue period (both dates, no
// default), the taker's and the intermediary's documents, each a fragment or empty.
class TqbkConsultarNFSeEl : public TqbkConsultarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "Senha", "MotivoCancelamento". With a password or a
// reason, "CancelarNfseMotivo.xml" (CNPJ, password, number, reason), else "CancelarNfse.xml"
// (CNPJ, number); nothing is signed.
class TqbkCancelarNFSeEl : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the notes are "notasFiscais"/"nfeRpsNotaFiscal"; each note's RPS is the Rps
// of its "rpsNumero" in the lot the pointer file (CNPJ and number) names, or in "RpsLogEnvio".
// Candidates are selected by local names and compared with the number in code.
class TqbkGerarRegisterXmlNFSeEl : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                         const std::string& aSerie, const std::string& aTipo,
                                         TqbkCustomNFSe* aComponente, const std::string& aRpsLogEnvio) override;
  std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  // The candidate's IdentificacaoRps holds the number (the document is the pointer's part).
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  std::string TratarXmlRegistro(const std::string& aXml) override;
};

// "CorrigirCaracteresXml": the text of "XML" (always the XML itself, never a file name) with the
// escaped "RazaoSocial" and "Descricao" repaired; empty when the result is not well-formed.
class TqbkCorrigeCaracteresXmlEL : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": refused in homologation; otherwise the lot inside "RecepcionarLoteRps.xml"
// with the CNPJ and the Extras "Senha" (required), its protocol the reply's "numeroProtocolo".
class TqbkEnviar_ProxyNFSeEl : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
};

// "EnviarSincrono_ViaProxy": refused.
class TqbkEnviarSincrono_ProxyNFSeEl : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the number of "ChaveNota", the Extras "Senha" and
// "MotivoCancelamento" (neither required).
class TqbkCancelarNota_ProxyNFSeEl : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": El signs nothing (the lot it published declares no signature), so the
// lot comes back as it came, as EL20's does, and the road from TX2 goes on to the send; the
// inherited ABRASF 2.x signer would refuse a lot that is not ABRASF's.
class TqbkAssinarXMLEl : public el20::TqbkAssinarXMLEL20 {};

}  // namespace fb::nfse::el
