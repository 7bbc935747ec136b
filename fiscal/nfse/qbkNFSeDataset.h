// The document dataset facade: fills one NFS-e document (an RPS or a lot) field by field on the
// XSD engine, configured by the city's mapping file, and gives its XML.
//
// Typical use: MappingFileName and ConfigSection, LoadConfig, Incluir, Campo("NumeroRps") := ...,
// IncluirParte/SalvarParte of other datasets, Salvar, GerarXML. Or LoadConfig, CarregarTx2,
// GerarXML. Field names are those of the mapping file's field-name section (docs/nfse-campos.md).
#pragma once

#include <memory>
#include <string>

#include "fiscal/engine/qbkNFSeXsdDataset.h"

namespace fb::nfse {

class TqbkNFSeDataSet {
 public:
  TqbkNFSeDataSet();
  virtual ~TqbkNFSeDataSet();
  TqbkNFSeDataSet(const TqbkNFSeDataSet&) = delete;
  TqbkNFSeDataSet& operator=(const TqbkNFSeDataSet&) = delete;

  const std::string& GetMappingFileName() const { return mappingFileName_; }
  void SetMappingFileName(const std::string& v) { mappingFileName_ = v; }
  const std::string& GetConfigSection() const { return configSection_; }
  void SetConfigSection(const std::string& v) { configSection_ = v; }
  const std::string& GetDataSetPrincipal() const { return dataSetPrincipal_; }
  void SetDataSetPrincipal(const std::string& v) { dataSetPrincipal_ = v; }

  // Configures the engine from the mapping file's section and generates its datasets; the mode
  // stays. A missing mapping file raises EqbkNFSeDatasetException.
  void LoadConfig();
  // Open the main dataset for insertion (a record appended) or edition; only in mode none.
  void Incluir();
  void Editar();
  // On a named dataset (without regard to case), in insertion or edition: append a record /
  // edit the current one when it is browsing; post it when it is inserting or editing.
  void IncluirParte(const std::string& aDataSet);
  void EditarParte(const std::string& aDataSet);
  void SalvarParte(const std::string& aDataSet);
  // Posts the main dataset; back to mode none.
  void Salvar();
  // The string field of that name (without regard to case) of the first dataset, in generation
  // order, that holds one; in insertion or edition its dataset is made ready (a record appended,
  // or the current one edited) when it is browsing. EqbkNFSeException when no dataset has it.
  fb::engine::TQbkXSDCustomStringField* Campo(const std::string& aNome);
  // Whether Campo would find the trimmed name; changes nothing.
  bool CampoExiste(const std::string& aNome);
  // The engine's handler of a dataset (an unknown name fails in the engine).
  fb::engine::TqbkXsdClientDatasetHandler* Parte(const std::string& aDataSet);
  void First();
  void Next();
  bool Eof();
  // Loads a TX2 file name or TX2 text (ValidarTx2 rules).
  void CarregarTx2(const std::string& aArquivoOuTexto);
  // The document's XML, after the provider adjustments. The root is written once, so a main
  // dataset holding more than one record (a TX2 of two RPS on a mapping whose root opens on each
  // RPS) raises EqbkNFSeException naming how many it holds, and nothing is generated.
  void GerarXML(std::string& aXml);
  // The CPF prestador written where the GINFES layout has only CNPJ elements: for each RPS whose
  // "CpfPrestador" is filled, its lot's "Cpf" (when filled) goes to the lot's "Cnpj" and the RPS's
  // to its "CnpjPrestador", each as "CPF" followed by the number, the CPF field emptied. A mapping
  // without those fields is left as it is.
  void MoverCpfParaCnpj();

  fb::engine::TqbkXSDDataset& Motor() { return *motor_; }

 protected:
  virtual void DoBeforeCreateNewDataSet(fb::engine::TQbkXSDClientDataSet* aDataSet);
  // MoverCpfParaCnpj for a mapping file whose path holds "GINFES" (a downloaded GINFES package),
  // so every road that generates through the facade writes what the provider's own step writes.
  void AjustarPrestadorGinfes();
  // EqbkNFSeException when the main dataset holds more than one record (see GerarXML).
  void RecusarVariosDocumentos();

 private:
  enum class Modo { Nenhum, Insercao, Edicao };
  fb::engine::TQbkXSDClientDataSet* localizar(const std::string& aNome) const;
  void exigirAberto(const char* aMensagem) const;

  std::string mappingFileName_ = "Mapping.txt";
  std::string configSection_ = "ENVIAR";
  std::string dataSetPrincipal_ = "Rps";
  std::unique_ptr<fb::engine::TqbkXSDDataset> motor_;
  Modo modo_ = Modo::Nenhum;
};

}  // namespace fb::nfse
