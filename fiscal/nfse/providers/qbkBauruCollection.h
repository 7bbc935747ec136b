// The "BAURU" collection: the SIGISS provider (qbkSIGISSCollection.h) for a city that takes one
// RPS per lot, writes a pointer file per issued note keyed by its authenticity code, prints the
// NFS-e register from its "NFe" reply, sends a default cancellation reason, reads the
// cancellation's success from "StatusNFe" and builds the print link from the note's
// verification code when the reply carries none.
//
// City keys (its section of the city file, through LerChaveCidade):
// - "LinkImpressao": the document page a built print link starts with; default
//   kLinkDocumentoPadrao.
//
// Every SOAP command of the collection waits up to kTimeOutBauru for its answer (its own
// time-out, which SetTimeOutEnvio shortens); the component's settings are never changed.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkSIGISSCollection.h"

namespace fb::nfse::bauru {

inline constexpr int kTimeOutBauru = 600000;
// The document page of a note, its verification code given as "c": on the host of the city's
// service as its service description publishes it (http://webservice.bauru.sp.gov.br/nfe/...).
inline constexpr const char* kLinkDocumentoPadrao = "https://webservice.bauru.sp.gov.br/nfe/documento.aspx";
inline constexpr const char* kMotivoCancelamentoPadrao = "NFSe cancelada a pedido do prestador.";
inline constexpr const char* kMensagemUmRps = "Não é suportado o envio de mais de 1 RPS por lote";

// A reply whose brackets came escaped twice ("&amp;amp;gt;" and "&amp;amp;lt;", both present,
// without regard to case) with both made "&gt;" and "&lt;"; any other text unchanged.
std::string RepararColchetesBauru(const std::string& aTexto);
// The collection's eight rows, all replacing.
TqbkLinhasColecao LinhasBauru();

// Registered as "BAURU": the 22 SIGISS rows, then its eight; each SOAP command with its own
// kTimeOutBauru.
class TqbkBauruCollection : public sigiss::TqbkSIGISSCollection {
 public:
  void RegisterItems() override;
};

// "CorrigirXml": as SIGISS; no component setting changes.
class TqbkCorrigeXmlBauru : public sigiss::TqbkCorrigeXmlSIGISS {};

// "GerarXMLPorTX2": a TX2 of more than one "DescricaoRps" is refused while it is generated.
class TqbkGerarXMLPorTX2_Bauru : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

class TqbkGerarXMLPorTX2_ProxyNFSe_Bauru : public sigiss::TqbkGerarXMLPorTX2_ProxyNFSeSIGISS {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// "EnviarLoteRPS": as SIGISS; a reply whose "Nota" is neither empty nor "0" writes one pointer
// file named by its "GerarNotaResult/autenticidade" (fb::engine::ChavePonteiro of that one part),
// holding the request log's name. A code that is no safe file name writes nothing; a missing code
// raises, which the send records in the exception log and keeps the reply.
class TqbkEnviarLoteRPS_Bauru : public sigiss::TqbkEnviarLoteRPSSIGISS {
 public:
  // The city's GerarNota takes one DescricaoRps, not a Lote: the XML's one RPS is cut out of the lot
  // it comes in (an XML of more is refused before anything is sent).
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  virtual std::string RetornaXPathNumeroNota();
  virtual void ObterChavesRetorno(const std::string& aResposta, std::vector<std::string>& aChaves);
};

// "GerarRegisterXml": both roads repair doubly escaped brackets first; the NFS-e road reads "NFe"
// and finds each note's RPS ("DescricaoRps") by its "ChaveNFe/CodigoVerificacao", in "RpsLogEnvio"
// or in the request log its pointer file names.
class TqbkGerarRegisterXmlNFSe_Bauru : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoNodeRps() override;
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  // The RPS of the code: from the log given, else from the log its pointer file names; empty
  // without a code or a log. Failures as EqbkNFSeImpressaoException.
  virtual std::string ObterRpsPorCodigo(const std::string& aCodigo, TqbkCustomNFSe* aComponente,
                                        const std::string& aRpsLogEnvio);
  // The request log's name the code's pointer file holds (trimmed); empty when there is none or
  // the code is no safe file name.
  virtual std::string LerArquivoPonteiroCodigo(const std::string& aCodigo, TqbkCustomNFSe* aComponente);
  // The log's "DescricaoRps"; none raises EqbkNFSeImpressaoException.
  virtual std::string ObterRpsDoLog(const std::string& aLog);
};

// "CancelarNFSe": an empty reason goes as kMotivoCancelamentoPadrao.
class TqbkCancelarNFSeBauru : public sigiss::TqbkCancelarNFSeSIGISS {
 public:
  std::string TratarMotivoCancelamento(const std::string& aMotivo) override;
};

// "CancelarNota_ViaProxy": success by the note's "StatusNFe".
class TqbkCancelarNota_ProxyNFSe_Bauru : public sigiss::TqbkCancelarNota_ProxyNFSeSIGISS {
 public:
  std::string RetornaXPathSucessoCancelamento() override;
};

// "ObterLinkImpressaoNfse": the reply unescaped twice; its "LinkImpressao" made https, else the
// document page (the city's "LinkImpressao", else kLinkDocumentoPadrao) with the note's
// "CodigoVerificacao" URL-encoded as "c". No code either: EqbkNFSeCheckParams.
class TqbkExportaNFSe_Bauru : public sigiss::TqbkObterLinkImpressaoSIGISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterLinkImpressao(const std::string& aXml) override;
};

}  // namespace fb::nfse::bauru
