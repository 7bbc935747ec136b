// "GerarRegisterXml" of the ABRASF 1.x set: the register XML that NFS-e printing fills its print
// datasets from. One record per document: on the RPS road the RPS itself; on the NFS-e road the
// RPS the NFS-e was issued from ("<Rps>") and the NFS-e ("<Nfse>"). A queried NFS-e does not carry
// its RPS, so the RPS is found again in the request log of the lot that carried it, reached
// through the pointer file the lot send wrote, or in a request log handed over by the caller.
//
// Every selection and key step is a virtual member, so that a provider changes one of them by
// overriding it. Values read from a reply or a parameter never become XPath text: the candidate
// RPS elements are selected by local names alone and compared with the key in code
// (CompararChaveRps).
#pragma once

#include <string>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse {

class TqbkGerarRegisterXmlNFSeAbrasf : public TqbkGerarRegisterXmlNFSeItem {
 public:
  // The register under construction.
  std::string XmlRegistro;

  // The NFS-e road: one record per NFS-e of the reply, with its RPS found in aRpsLogEnvio (when
  // given) or through the pointer files. A request log named by several pointer files is read
  // and parsed once per run.
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  // The RPS road: one record per Rps of the XML, the Rps element itself (TratarXmlRegistro does
  // not run).
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;

  // The request-log file name a pointer file holds (trimmed); empty when there is no pointer file
  // or the key names none (ArquivoPonteiroDoRps).
  virtual std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente);
  // The XML of the first ComandoSelecaoRpsChave node of the log that CompararChaveRps accepts (the log
  // parsed once per run);
  // empty when there is none.
  virtual std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                             const std::string& aNumero, const std::string& aSerie,
                                             const std::string& aTipo);
  // The RPS XML of the key; empty when a key value is empty, or no pointer, log or RPS is found.
  // Every failure is raised again as EqbkNFSeImpressaoException with its message.
  virtual std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie, const std::string& aTipo,
                                                 TqbkCustomNFSe* aComponente, const std::string& aRpsLogEnvio);
  virtual std::string ComandoNodeRps();
  virtual std::string ComandoNodeNfse();
  // The candidate RPS elements of a log, by local names only (no values).
  virtual std::string ComandoSelecaoRpsChave();
  // Takes the index with "%d".
  virtual std::string ComandoNodeNfsePorIndice();
  // The typed text of the child under the parent inside the n-th NFS-e (from 1); empty when absent.
  virtual std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                                   const std::string& aFilho);
  // Appends the "Rps" part of the n-th record.
  virtual void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                             const std::string& aRpsLogEnvio);
  // The RPS found for a record (its root, without namespaces) as the record holds it: as it is.
  virtual std::string TratarRpsRegistro(TqbkCustomNFSe* aComponente, const std::string& aRps);
  // The content of an RPS road record for one ComandoNodeRps node: the element itself (its root).
  virtual std::string MontarRpsRegistro(const fb::xml::Node& aNo);
  // Appends the "Nfse" part of the n-th record; EqbkNFSeImpressaoException
  // "Não foi possível encontrar a NFSe nº %d na consulta" when the indexed selection finds none.
  virtual void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice);
  // The number of ComandoNodeNfse / ComandoNodeRps nodes; none raises EqbkNFSeImpressaoException.
  virtual int ContarNfse(fb::engine::TqbkXPath& aSelecao);
  virtual int ContarRps(fb::engine::TqbkXPath& aSelecao);
  // Bare InfNfse elements wrapped in CompNfse and Nfse.
  virtual std::string NormalizarInfNfse(const std::string& aXml);
  virtual std::string TratarXmlRegistro(const std::string& aXml) { return aXml; }
  // Whether a candidate of ComandoSelecaoRpsChave is the RPS of the key (ChaveRpsConfere).
  virtual bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                                const std::string& aSerie, const std::string& aTipo);

  void AdicionarTexto(const std::string& aTexto) { XmlRegistro += aTexto; }
  void AbrirTag(const std::string& aNome) { XmlRegistro += "<" + aNome + ">"; }
  void FecharTag(const std::string& aNome) { XmlRegistro += "</" + aNome + ">"; }

 protected:
  // The logs read and parsed in this run (emptied when GerarRegisterXmlNFSe starts and ends), for a
  // provider's own log search.
  TqbkLogsRpsLidos& LogsLidos() { return logs_; }
  // The register of the selection's NFS-e written into XmlRegistro: the declaration, then a record
  // of its "Rps" and "Nfse" parts for each.
  void EscreverRegistros(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, const std::string& aRpsLogEnvio);

 private:
  TqbkLogsRpsLidos logs_;
};

}  // namespace fb::nfse
