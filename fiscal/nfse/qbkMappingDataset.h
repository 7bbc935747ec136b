// The mapping datasets of NFS-e printing: in-memory datasets built from the print sections of a
// mapping file ("PrintXml_<name>"), filled from an NFS-e XML or from the print XML, written back
// as the print XML ("Impressao", one element per dataset, one "Registro" per record), and the
// print XML rebuilt from a query reply by pairing each NFS-e with the RPS its lot carried (found
// through the pointer files the lot send wrote and the request log they name).
//
// A print section line is "<field>=<value>":
// - a value that does not start with "/" declares a visible text field, of the size between its
//   first "[" and the following "]" (255 when there is none, it is not a number, or the value is
//   empty); a fill from NFS-e XML leaves it empty;
// - a value that starts with "/" and ends with "[]" declares a detail dataset named after the
//   field, generated from its own print section, and a hidden link field;
// - any other value starting with "/" declares a text field of size 255 read from that path.
// A section whose first line is "FILE=<file>" is read from that file (relative to the folder of
// the mapping file), which then serves the details too. "OutrasInformacoes" always has size 2000.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::platform {
class TqbkNFSeKarstUtils;
}

namespace fb::nfse {

// ---- pointer files and request logs, as the print readers use them ---------------------------------

// The pointer file of an RPS key (document, number, series, type) in the pointer folder: the key
// of fb::engine::ChavePonteiroRps inside fb::engine::PastaPonteirosRps of the folder given. Empty
// when the key names no file (a part outside letters, digits, "-", "_" and ".", or holding
// ".."): such a key never opens a path, inside or outside the folder.
std::string ArquivoPonteiroDoRps(const std::string& aDiretorioXmlImpressao, const std::string& aDocumento,
                                 const std::string& aNumero, const std::string& aSerie, const std::string& aTipo);

// The ABRASF key comparison of a candidate RPS element: below the node, a prestador's document
// (any "Cnpj" or "Cpf" below a "Prestador") equal to aDocumento once both are padded on the left
// with "0" to 14 characters, and an "IdentificacaoRps" holding a "Numero", a "Serie" and a "Tipo"
// with exactly these texts. Values are compared in code, never placed in an XPath.
bool ChaveRpsConfere(const fb::xml::Node& aNo, const std::string& aDocumento, const std::string& aNumero,
                     const std::string& aSerie, const std::string& aTipo);

// The candidate RPS elements of a request log of the ABRASF 1.x layout, by local names alone.
inline constexpr const char* kSelecaoRpsAbrasf = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfRps\"]";

// The request logs read during one run: a log named by several pointer files is read and parsed
// once. A text the run keeps unchanged (a file's text read here, the log the caller handed over,
// what a transformation made of either) is known by its address, so that finding it again costs
// nothing whatever its size; any other text is known by its content.
class TqbkLogsRpsLidos {
 public:
  // The text of a log file, read with the utility object; null when there is no such file (and
  // it was not read before in this run).
  const std::string* Texto(const std::string& aArquivo, fb::platform::TqbkNFSeKarstUtils& aUtils);
  // What aLer gives for the file, read once in this run; raises as aLer does (nothing is kept).
  const std::string& Lido(const std::string& aArquivo, const std::function<std::string(const std::string&)>& aLer);
  // The parsed message of a log text: the text itself when the selection finds something in it,
  // else what its CDATA section or escaped content holds. A text that does not parse raises.
  fb::engine::TqbkXPath& Documento(const std::string& aTexto, const std::string& aSelecao);
  // The text parsed as it stands. A text that does not parse raises.
  fb::engine::TqbkXPath& DocumentoDoTexto(const std::string& aTexto);
  // The caller keeps this text alive and unchanged until Limpar.
  void MarcarEstavel(const std::string& aTexto);
  // What the transformation (named by aNome) makes of the text: made once per run for a text
  // kept unchanged, else made again at each call.
  const std::string& Transformado(const std::string& aTexto, const std::string& aNome,
                                  const std::function<std::string(const std::string&)>& aTransformacao);
  // The first node of the selection in the document that the test accepts, or a null node. The
  // search starts after the node found last time in the same list and goes round: a lot's NFS-e
  // come in the order of its RPS, so a register finds each in one step. A key names one RPS of
  // a lot.
  fb::xml::Node Procurar(fb::engine::TqbkXPath& aDocumento, const std::string& aSelecao,
                         const std::function<bool(const fb::xml::Node&)>& aAceita);
  void Limpar();

  // One run: what was read before is forgotten at its start and at its end, and the log the
  // caller handed over is known as kept unchanged throughout.
  class Rodada {
   public:
    Rodada(TqbkLogsRpsLidos& aLogs, const std::string& aLogDado) : logs_(aLogs) {
      logs_.Limpar();
      logs_.MarcarEstavel(aLogDado);
    }
    ~Rodada() { logs_.Limpar(); }
    Rodada(const Rodada&) = delete;
    Rodada& operator=(const Rodada&) = delete;

   private:
    TqbkLogsRpsLidos& logs_;
  };

 private:
  struct Candidatos {
    fb::xml::NodeList nos;
    std::size_t proximo = 0;
  };
  std::unordered_map<std::string, std::string> arquivos_;
  // The documents of one way of parsing (the message inside a log, or the text as it stands).
  struct Documentos {
    std::unordered_map<std::string, std::unique_ptr<fb::engine::TqbkXPath>> porTexto;
    std::unordered_map<const std::string*, fb::engine::TqbkXPath*> estaveis;
  };
  fb::engine::TqbkXPath& Analisado(Documentos& aDocumentos, const std::string& aTexto,
                                   const std::function<std::string()>& aMensagem);
  Documentos mensagens_, textos_;
  std::unordered_set<const std::string*> estaveis_;
  std::map<std::pair<const std::string*, std::string>, std::unique_ptr<std::string>> transformados_;
  std::string transformadoInstavel_;
  std::map<std::pair<const fb::engine::TqbkXPath*, std::string>, Candidatos> candidatos_;
};

// The XML of the ABRASF RPS of a key (document, number, series, type) as its send logged it: the
// key's pointer file names the request log, whose candidate (kSelecaoRpsAbrasf) ChaveRpsConfere
// accepts is the result. Empty when there is no pointer file, log or such RPS, or the log does
// not parse. The reply converter takes from it the key parts no reply carries.
std::string RpsDoEnvioPorPonteiro(const std::string& aDiretorioXmlImpressao, const std::string& aDocumento,
                                  const std::string& aNumero, const std::string& aSerie, const std::string& aTipo,
                                  TqbkLogsRpsLidos& aLogs, fb::platform::TqbkNFSeKarstUtils& aUtils);

// ---- the mapping datasets --------------------------------------------------------------------------

// The kinds of field a print section declares.
enum class TqbkTipoCampoMapping { Handle, Texto, Link };

class TqbkMappingDatasets : public IPrintNfseDatasets {
 public:
  TqbkMappingDatasets();
  ~TqbkMappingDatasets() override;
  TqbkMappingDatasets(const TqbkMappingDatasets&) = delete;
  TqbkMappingDatasets& operator=(const TqbkMappingDatasets&) = delete;

  // ---- properties
  // The debug lines, each followed by CR LF.
  std::string GetLog() const;
  const std::vector<std::string>& GetLogLines() const { return log_; }
  const std::string& GetMappingFileName() const { return mappingFileName_; }
  void SetMappingFileName(const std::string& v) { mappingFileName_ = v; }
  bool GetDebugMode() const { return debugMode_; }
  void SetDebugMode(bool v) { debugMode_ = v; }
  // Fired once per generated dataset, before it is opened.
  fb::engine::TqbkXsdDataSetNotifyEvent OnBeforeCreateNewDataSet;

  // ---- virtual operations, in their order
  std::string GetPrintSection() const override { return "Impressao"; }
  std::string GetRecordSection() const override { return "Registro"; }
  // In DebugMode: the text, led by one tab per depth level, added to the debug log.
  virtual void AddLog(const std::string& aTexto);
  // A field of the kind (handle fields hidden integers, text fields visible, link fields hidden),
  // added to the closed dataset.
  virtual fb::engine::TField* CreateField(const std::string& aNome, fb::engine::TQbkXSDClientDataSet* aDataSet, int aTamanho,
                                          TqbkTipoCampoMapping aTipo);
  // Generates the dataset of the print section and, depth first, its details.
  virtual fb::engine::TQbkXSDClientDataSet* CreateDataSets(const std::string& aMappingFile, const std::string& aNome,
                                                           fb::engine::TQbkXSDClientDataSet* aMaster);
  // Fills a dataset from the loaded XML: the nodes "Impressao" + aCaminho (without its final
  // "[]") each give a record; aNumeros are the record numbers of the masters. aImpressao: from
  // the print XML (fields by name, "|" as a line break), else from NFS-e XML (section paths).
  virtual void FillFromXml(fb::engine::TQbkXSDClientDataSet* aDataSet, const std::string& aCaminho,
                           const std::vector<int>& aNumeros, bool aImpressao);
  // The dataset's element: one "Registro" per record (of the current master for a detail), text
  // fields with "<" and ">" written as "###lt###" and "###gt###", details nested. Left on its
  // first record.
  virtual std::string DataSetToXml(fb::engine::TQbkXSDClientDataSet* aDataSet);
  // Loads the XML the next fill reads.
  virtual void LoadXml(const std::string& aXml);
  // EqbkNFSeMappingDatasetsException "Datasets ainda não foram gerados" before any generation.
  virtual void CheckGenerated();
  // The print section "PrintXml_<name>" of the mapping file (expanded to a full path), the
  // "FILE" indirection followed; returns the file the section was read from (the mapping file of
  // the dataset's details). A missing section raises EqbkNFSeMappingDatasetsException.
  virtual std::string GetPrintMappingFile(const std::string& aMappingFile, const std::string& aNome,
                                          std::vector<std::pair<std::string, std::string>>& aLinhas);
  virtual void DoBeforeCreateNewDataSet(fb::engine::TQbkXSDClientDataSet* aDataSet);
  std::string GetRecordXPath() const override { return "/" + GetRecordSection() + "[]"; }
  // The RPS XML sent for an NFS-e, through its pointer file and the request log it names.
  virtual std::string FindPointerFile(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                      const std::string& aTipo);
  // The print XML of a query reply: one "Registro" holding "<Rps>" and "<Nfse>" per NFS-e.
  virtual std::string BuildNFSeXmlFromQuery(const std::string& aXml);
  virtual void GenerateDataSets(const std::string& aNome);
  virtual void LoadFromXml(const std::string& aXml);
  virtual std::string BuildXml();
  virtual void FillDataSetFromXml(const std::string& aXml, const std::string& aNome);
  virtual void Clear();
  // Whether a candidate RPS of a request log is the RPS of the key (ChaveRpsConfere).
  virtual bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                                const std::string& aSerie, const std::string& aTipo);

  // ---- plain operations
  // Without regard to case; nullptr when absent.
  fb::engine::TQbkXSDClientDataSet* FindDataSet(const std::string& aNome) const;
  static bool IsListPath(const std::string& aPath);

  fb::engine::TqbkXsdDatasetList& GetDataSets() { return dataSets_; }

 protected:
  // The lines of a generated dataset's print section, and the mapping file of its details.
  struct Secao {
    std::vector<std::pair<std::string, std::string>> Linhas;
    std::string Arquivo;
  };
  const Secao* SecaoDe(const fb::engine::TQbkXSDClientDataSet* aDataSet) const;
  fb::platform::TqbkNFSeKarstUtils& Utils() { return *utils_; }

 private:
  void fillRecord(fb::engine::TQbkXSDClientDataSet* aDataSet, const Secao& aSecao, const std::vector<int>& aNumeros,
                  bool aImpressao);

  fb::engine::TqbkXsdDatasetList dataSets_;
  std::unordered_map<const fb::engine::TQbkXSDClientDataSet*, Secao> secoes_;
  // The detail dataset of each link field.
  std::unordered_map<const fb::engine::TField*, fb::engine::TQbkXSDClientDataSet*> detalhes_;
  bool emConsulta_ = false;
  std::vector<std::string> log_;
  int depth_ = 0;
  std::string mappingFileName_;
  bool debugMode_ = false;
  std::unique_ptr<fb::engine::TqbkXPath> leitor_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> utils_;
  TqbkLogsRpsLidos logs_;
};

}  // namespace fb::nfse
