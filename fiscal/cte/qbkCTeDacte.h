// The DACTE print data: TqbkCTeDacte turns the XML of one or more CT-e (a cteProc, a CT-e with its
// protocol, or a batch) into the print datasets of the mapping file's section "DACTE", adds what
// the layouts need beyond the XML (originating-document lines with their continuation, quantity
// sums, component counts, the modal's datasets, the FS-DA bar code, the phrases), writes them as
// print-data JSON into the print settings of the outside server it is handed, and runs one of
// the server's report operations there.
//
// The server and utility objects belong to the caller (the CT-e component); this object creates
// none. Parameters and XML travel through that server's print settings (DefinirParametros,
// DefinirXML). Every operation ends with every dataset it made freed, whatever happened; a
// failure reaches the caller as EqbkCTeException with the failing step's text.
//
// Numbers never go through the process locale: quantities are read with "." and summed exactly,
// sums are written with a decimal comma and no thousands separator.
#pragma once

#include "fiscal/cte/qbkCTeUtils.h"
#include "fiscal/cte/qbkCTeXsdUtils.h"
#include "fiscal/cte/qbkXsdDatasetCTe.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace fb::platform {
class TqbkKarstX;
class TqbkCTeKarstUtils;
}  // namespace fb::platform

namespace fb::cte {

// The print datasets: the CT-e XSD datasets with the three texts that every main record receives
// when it is stored.
class TqbkXsdCTeDados : public TqbkXSDDatasetCTe {
 public:
  std::string QrCode;
  // The cancelled stamp of the CT-e being loaded (empty: not cancelled).
  std::string TarjaCancelada;
  std::string FraseContingencia;
  std::string FraseHomologacao;
};

class TqbkCTeDacte {
 public:
  static constexpr const char* kFraseHomologacaoPadrao = "SEM VALOR FISCAL";
  static constexpr const char* kFraseContingenciaPadrao =
      "DACTE em Contingência - impresso em decorrência de problemas técnicos";
  // Lines of DocumentosOriginarios kept on the first page (the rest go to the continuation).
  static constexpr int kLimiteDocumentos = 8;
  static constexpr int kLimiteDocumentos103 = 12;
  // A CT-e whose protocol or registered event says it was cancelled prints under this stamp.
  static constexpr const char* kTarjaCancelado = "CANCELADO";

  TqbkCTeDacte(fb::platform::TqbkKarstX& servidor, fb::platform::TqbkCTeKarstUtils& utils);
  virtual ~TqbkCTeDacte();
  TqbkCTeDacte(const TqbkCTeDacte&) = delete;
  TqbkCTeDacte& operator=(const TqbkCTeDacte&) = delete;

  // ---- operations: parameters, modal datasets, XML, the server's report operation; then every
  // dataset freed. Failures of the first four steps raise EqbkCTeException with their text.
  void Imprimir();
  void Exportar();
  void Editar();

  // ---- the print settings of the server
  void DefinirParametros(const std::string& texto);
  std::string ObterParametros() const;
  void DefinirXML(const std::string& texto);
  std::string ObterXML() const;

  // ---- virtual operations, in slot order
  virtual TVersaoManualCTe GetVersaoManual() const { return versao_; }
  // Stores the version, replaces the print datasets object when the version changes (or there is
  // none) and resets the phrases to their defaults.
  virtual void SetVersaoManual(TVersaoManualCTe versao);
  // The landscape model when the XML's tpImp is "2", else the portrait model.
  virtual std::string ObterModelo();
  virtual void AoCriarDataSet(TQbkXSDClientDataSetCTe* dataSet);
  virtual void AntesDeGravarCteProc(fb::engine::TClientDataSet& dataSet);
  virtual void ValidarConfiguracao();
  virtual void CriarContinuacao(TQbkXSDClientDataSetCTe* dataSet, int limite);
  virtual void CriarDocumentosOriginarios(int limite);
  virtual void CriarContinuacaoSeg();
  virtual void CriarDCLContinuacao();
  virtual void CarregarModais();
  virtual void CalcularCodBarAdicional();
  virtual void CriarInfQCalc();
  virtual void CriarDataSetCount();

  // ---- the steps (public for the print operations of the component and for tests)
  void CarregarParametros();
  void CarregarXML();
  // Frees every print dataset (the list emptied) and the modal datasets.
  void LiberarDataSets();
  // After an export: the print datasets (those made from the schema and the mapping file, the
  // modal ones and those added while loading) are kept, emptied, for the next export while those
  // files are unchanged.
  void EsvaziarDataSets();

  // ---- state
  TqbkXsdCTeDados* Dados() const { return dados_.get(); }
  // The print datasets, in list order (the generated ones, then those added while loading).
  std::vector<TQbkXSDClientDataSetCTe*> DataSetsImpressao() const;
  const std::string& ModeloRetrato() const { return modeloRetrato_; }
  const std::string& ModeloPaisagem() const { return modeloPaisagem_; }
  // The value of a parameter of the print settings' text; empty when absent.
  std::string Parametro(const std::string& chave) const;

 private:
  using TOperacao = void (fb::platform::TqbkKarstX::*)();
  void Executar(TOperacao operacao);
  void CriarDataSetsModais();
  TQbkXSDClientDataSetCTe* Principal() const;
  TQbkXSDClientDataSetCTe* Procurar(const std::string& nome) const;
  // A dataset of the print datasets' list: HANDLE, the link field to the main dataset and
  // string fields of 255 characters.
  TQbkXSDClientDataSetCTe* NovoDataSet(const std::string& nome, const std::string& campoLigacao,
                                       const std::vector<std::string>& campos);
  // An empty dataset of the list with the fields of `origem`, unlinked: the one of that name kept
  // from an earlier export, or a new one.
  TQbkXSDClientDataSetCTe* CopiaVazia(const TQbkXSDClientDataSetCTe& origem, const std::string& nome);
  void QuebrarLinhas();
  // Reads the CT-e of the print XML by parsing it: each one's cteProc text, its infCte, QR code
  // and whether it was cancelled. Refuses a text that does not parse and the CT-e OS.
  void LerCTes();
  std::string TextoCTe(int indice, bool comProtocolo) const;

  struct CTeImpressao {
    std::string documento;  // cteProc with the CT-e and, when the text has it, its protocol
    std::string infCte;
    std::string qrCode;
    bool cancelado = false;
  };
  std::vector<CTeImpressao> ctes_;

  fb::platform::TqbkKarstX& servidor_;
  fb::platform::TqbkCTeKarstUtils& utils_;
  std::unique_ptr<TqbkXsdCTeDados> dados_;
  TVersaoManualCTe versao_ = vm300;
  std::string modeloRetrato_, modeloPaisagem_;
  std::array<std::unique_ptr<TqbkXSDDatasetCTe>, 6> modais_;
  // The modal datasets, in the order they joined the print datasets.
  std::vector<TQbkXSDClientDataSetCTe*> dataSetsModais_;
  TQbkXSDClientDataSetCTe* idDocAntPap_ = nullptr;
  TQbkXSDClientDataSetCTe* dcl_ = nullptr;
  bool debugMode_ = false;
  // Datasets of dados_ made from the schema, kept across exports; -1: none made yet.
  int gerados_ = -1;
  // The mapping and schema files they were made from, as they were then.
  std::string seloGerado_;
  // Each detail of those datasets with its master's source, in the order generation linked them.
  std::vector<std::pair<fb::engine::TClientDataSet*, fb::engine::TDataSource*>> ligacoesGeradas_;
};

}  // namespace fb::cte
