// The DAMDFE print data: TqbkMDFeDamdfe turns the XML of one or more MDF-e (an mdfeProc, a bare
// MDFe, or a lot) into the print datasets of the mapping file's section "DAMDFE", adds one dataset
// group per transport mode (sections MODAL_RODO, MODAL_AEREO, MODAL_AQUAV, MODAL_FERROV), each
// mode's first dataset linked to its manifest by "HANDLE_" + the main dataset's name, writes the
// datasets as print-data JSON into the print settings of the outside server it is handed, and runs
// one of the server's report operations there.
//
// The server and utility objects belong to the caller (the MDF-e component); this object owns
// neither. Parameters and XML travel through that server's print settings (Parametros, Xml).
// Every operation ends with every dataset it made freed, whatever happened; failures pass
// unchanged (the component turns them into its report exception).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/mdfe/qbkXsdMDFeDataset.h"

namespace fb::engine {
class TClientDataSet;
}

namespace fb::platform {
class TqbkKarstX;
class TqbkMDFeKarstX;
class TqbkMDFeKarstUtils;
}  // namespace fb::platform

namespace fb::mdfe {

// The print datasets: the MDF-e XSD datasets with the texts that every "mdfeProc" record
// receives when it is posted.
class TqbkXsdMDFeDados : public TqbkXSDMDFeDataset {
 public:
  std::string FraseContingencia;
  std::string FraseHomologacao;
  std::string FraseCanceladaEncerrada;
  std::string QrCodMDFe;
  std::string ImprimirComposicaoCarga;
  bool ImprimirTarjaCanceladaEncerrada = false;
  // The cancelled stamp of the manifest being loaded (empty: not cancelled).
  std::string TarjaCancelada;
};

class TqbkMDFeDamdfe {
 public:
  static constexpr const char* kFrasePrevisao = "PREVISÃO DE DAMDFE";
  // A manifest whose protocol or registered event says it was cancelled prints under this stamp
  // (the word of the family's stamp of a cancelled manifest).
  static constexpr const char* kTarjaCancelada = "CANCELADA";
  // The mode names, in the order of their "modal" codes 1 to 4.
  static const std::array<const char*, 4>& Modais();

  TqbkMDFeDamdfe(fb::platform::TqbkMDFeKarstX& servidor, fb::platform::TqbkMDFeKarstUtils& utils);
  virtual ~TqbkMDFeDamdfe();
  TqbkMDFeDamdfe(const TqbkMDFeDamdfe&) = delete;
  TqbkMDFeDamdfe& operator=(const TqbkMDFeDamdfe&) = delete;

  // ---- the operations: XML normalised, mode datasets made, configuration, XML loaded, the
  // server's report operation; then every dataset freed, also after a failure.
  void Editar();
  void Exportar();
  void Imprimir();
  void Visualizar();

  // ---- virtual operations, in slot order
  virtual int GetTipoDados() const { return tipoDados_; }
  // Frees the print dataset object and, for 0 to 2, creates a new one.
  virtual void SetTipoDados(int tipo);
  // ModeloPaisagem when ModeloImpressao is "PAISAGEM" (any case), else ModeloRetrato.
  virtual std::string ObterModelo();
  // Before-create event of the print datasets: the "mdfeProc" dataset gets its four phrase fields,
  // its before-post event and the print sizes of its long texts.
  virtual void PreencherFrases(TQbkXSDMDFeClientDataSet* dataSet);
  // Before post of an "mdfeProc" record: the contingency phrase in place of the protocol (tpEmis
  // 2), the phrases, the QR code, the cargo flag, the stamp.
  virtual void PreencherDadosAdicionais(fb::engine::TClientDataSet& dataSet);
  virtual void ValidarConfiguracao();
  virtual void PrepararModal();

  // ---- the steps (public for tests)
  void NormalizarXML();
  void PrepararConfiguracao();
  void CarregarXML();
  // Frees every print dataset (the mode datasets first: they point at the main dataset) and the
  // mode dataset objects.
  void LiberarDataSets();

  // ---- state
  TqbkXsdMDFeDados* Dados() const { return dados_.get(); }
  // The print datasets in list order: the main ones, then those of the modes.
  std::vector<TQbkXSDMDFeClientDataSet*> DataSetsImpressao() const;
  // The mode dataset objects that exist now (none between operations).
  int ModaisCriados() const;
  const std::string& ModeloImpressao() const { return modeloImpressao_; }
  const std::string& ModeloPaisagem() const { return modeloPaisagem_; }
  const std::string& ModeloRetrato() const { return modeloRetrato_; }
  const std::string& LineDelimiter() const { return lineDelimiter_; }
  // The value of a parameter of the print settings' text (key without regard to case).
  std::string Parametro(const std::string& chave) const;

 private:
  using TOperacao = void (fb::platform::TqbkKarstX::*)();
  void Executar(TOperacao operacao);
  void CriarModais();
  std::string Xml() const;
  std::string PastaDepuracao() const;
  // Reads the manifests of the print XML by parsing it: each one's mdfeProc text, its infMDFe, QR
  // code and whether it was cancelled. Refuses a text that does not parse.
  void LerMDFes(const std::string& xml);

  struct MDFeImpressao {
    std::string documento;  // mdfeProc with the manifest and, when the text has it, its protocol
    std::string infMDFe;
    std::string qrCode;
    bool cancelado = false;
  };
  std::vector<MDFeImpressao> mdfes_;

  fb::platform::TqbkMDFeKarstX& servidor_;
  fb::platform::TqbkMDFeKarstUtils& utils_;
  std::unique_ptr<TqbkXsdMDFeDados> dados_;
  std::array<std::unique_ptr<TqbkXSDMDFeDataset>, 4> modais_;
  std::vector<TQbkXSDMDFeClientDataSet*> dataSetsModais_;
  std::string modeloImpressao_, modeloPaisagem_, modeloRetrato_, lineDelimiter_;
  int tipoDados_ = -1;
  bool debugMode_ = false;
};

}  // namespace fb::mdfe
