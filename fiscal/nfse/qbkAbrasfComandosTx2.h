// The ABRASF 1.x commands that turn an RPS batch written in TX2 into the city's RPS XML through
// the document dataset facade: "GerarXMLPorTX2" (the list of RPS, section "XMLENVIO" of the
// mapping file) and its proxy form "GerarXMLPorTX2_ViaProxy" (the message to sign and send,
// section "ENVIAR", optionally with a delimiter between the RPS).
#pragma once

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNFSeDataset.h"

namespace fb::nfse {

// "GerarXMLPorTX2": parameter "ArquivoTX2" (required), a TX2 file name or a TX2 text; the
// response is the generated XML with the city's line-break marker in place of the print settings'
// line delimiter. The process's current folder is never changed: a relative file name is taken
// against the program folder.
class TqbkGerarXMLPorTX2_Abrasf : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  // The run; the per-call mapping file is cleared when it ends, whatever its outcome and
  // whichever step of a provider's own command set it.
  void Execute(TqbkCustomNFSe* aComponente) override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The mapping file of the next run only, in place of the component's (a name is looked up in
  // the city's and the collection's schema folders like the component's own); the component's
  // setting is never changed. A caller sets it right before the run; a provider's command that
  // switches files by its parameters (the synchronous "MappingEnvioSincrono.txt") sets it in its
  // InternalExecute before the inherited one, or overrides RetornaArquivoMapping.
  void SetArquivoMappingChamada(const std::string& aArquivo) { arquivoMappingChamada_ = aArquivo; }
  const std::string& GetArquivoMappingChamada() const { return arquivoMappingChamada_; }

  const std::string& GetArquivoTx2() const { return arquivoTx2_; }

  // Reads "ArquivoTX2" into ArquivoTx2.
  virtual void LerArquivoTx2(TqbkCustomNFSe* aComponente);
  // The mapping-file section of the generation: "XMLENVIO".
  virtual std::string RetornaSecaoMapping();
  // A hook on the filled dataset before its XML is generated: nothing here.
  virtual void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet);
  // The city's line-break marker ("RetornaStringQuebraDeLinha") in place of every occurrence of
  // the print settings' LineDelimiter, without regard to case; an empty delimiter: no change.
  virtual void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml);

 protected:
  void SetArquivoTx2(const std::string& v) { arquivoTx2_ = v; }
  // The full path of the mapping file of this run: the per-call file when one is set, else the
  // component's.
  virtual std::string RetornaArquivoMapping(TqbkCustomNFSe* aComponente);

 private:
  std::string arquivoTx2_;
  std::string arquivoMappingChamada_;
};

// "GerarXMLPorTX2_ViaProxy": parameters "ArquivoTX2" (required) and "Extras"; section "ENVIAR".
// With the Extras key "Delimitador" the delimiter goes before each RPS of the list and before the
// list's closing tag, so that the caller can cut the batch into single RPS; then "&amp;amp;" is
// made "&amp;".
class TqbkGerarXMLPorTX2_ProxyNFSeAbrasf : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaSecaoMapping() override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;

  // The selection of the first RPS: "//*[local-name()="Rps"]".
  virtual std::string RetornaXPathRps();
  // The XML with the Extras' delimiter before every element named like the first RPS under that
  // RPS's parent, and before the parent's closing tag; unchanged without a delimiter or an RPS.
  virtual std::string RealizarDelimitacaoLoteRps(const std::string& aXml);
};

}  // namespace fb::nfse
