// The CT-e events object: builds an event (EPEC 110113, cancellation 110111, correction letter
// 110110) from the templates of the version and state, signs it through its own outside server,
// validates, logs and sends it to the state's event reception, and writes the recipient XML of an
// accepted event. TqbkCTe owns one and configures it before every call (ConfigurarEventos);
// InstalarEventosCTe makes TqbkCTe create this class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "fiscal/cte/qbkCTeEventosBase.h"

namespace fb::cte {

// The correction letter's print settings, as the component copies its DACTE settings in (the
// printing itself reads the parameter text).
class TqbkImpressaoCCeSettings {
 public:
  std::string ModeloRTM;
  int QtdeCopias = 1;
  std::string Impressora, LogotipoEmitente, SalvarComo, LineDelimiter;
};

class TqbkCTeEventos : public TqbkEventos, public IqbkCTeEventosConfig {
 public:
  // The owner's server objects are kept, but the object works with its own (made on first use),
  // whose print settings start at one copy.
  TqbkCTeEventos(fb::platform::TqbkCTeKarstX& karstXDono, fb::platform::TqbkCTeKarstUtils& utilsDono);
  ~TqbkCTeEventos() override;

  TOnXmlEveDestinatarioEvent OnXmlEveDestinatario;
  // What the component handed over last (the print members read its CC-e print settings).
  const TConfiguracaoEventosCTe& Configuracao() const { return configuracao_; }

  // ---- IqbkCTeEventosConfig
  void Configurar(const TConfiguracaoEventosCTe& c) override;
  void SetVersaoManualCTe(TVersaoManualCTe v) override { TqbkEventos::SetVersaoManualCTe(v); }
  void SetDiretorioXmlTomadorServico(const std::string& pasta) override {
    TqbkEventos::SetDiretorioXmlTomadorServico(pasta);
  }
  // The EPEC event of a signed CT-e of tpEmis 4 (unsigned).
  std::string MontarEPEC(const std::string& xml, const std::string& dhEvento, const std::string& xJust) override;
  // AssinarEvento with "../EPEC/assinarEpec.xml", accents removed.
  std::string AssinarEPEC(const std::string& xml) override;
  // Sends a signed EPEC; the retEventoCTe answer (136 writes "<key>-epec.xml" with logs on).
  std::string EnviarEPEC(const std::string& assinado) override;
  void CancelarCTEvento(const std::string& chave, const std::string& protocolo, const std::string& justificativa,
                        const std::string& dhEvento, const std::string& nSeqEvento, std::string& resposta,
                        std::string& logPedido, std::string& logResposta) override;
  // The correction letter with its evCCeCTe detail; the last two texts are not used.
  std::string EnviarCCe(const std::string& chave, const std::string& dhEvento, const std::string& nSeqEvento,
                        const std::string& detalhe, const std::string& reservado1,
                        const std::string& reservado2) override;
  // ---- the correction letter's print: Params and XMLCCe, then the print datasets (section
  // "DACTE" of the CC-e mapping file, the recipients' procEventoCTe) with the event datasets
  // (section "CCe", its evCCeCTe) under their first dataset, as print-data JSON for the server's
  // report operation. Every dataset is freed afterwards, whatever happened; a failure is raised
  // as EqbkCTeCCeException (print, design) or EqbkCTeException (preview, export) with its text.
  void DefinirImpressaoCCe(const std::string& parametros, const std::string& xml) override;
  void ImprimirCCe() override;
  void VisualizarCCe() override;
  void ExportarCCe() override;
  void EditarModeloCCe() override;
  // The parameter text ("key=value" lines) and the recipients' XML of the CC-e.
  std::string Params;
  std::string XMLCCe;
  TqbkImpressaoCCeSettings& ImpressaoCCeSettings() { return impressaoCCe_; }
  // The model of the last parameter reading.
  virtual std::string ObterModeloCCe() { return modeloCCe_; }
  // The model, XSDElementName and XsdFile must be set: EqbkCTeCCeException with a line for each
  // one missing.
  virtual void ValidarConfiguracaoCCe();
  // After each load: the event datasets under the first print dataset, loaded with the evCCeCTe
  // of XMLCCe (none: EqbkCTeReportException).
  virtual void CarregarDadosCCe();
  // Steps of the operations.
  void CarregarParametrosCCe();
  void PrepararDadosCCe();
  // The print datasets (empty between operations).
  TqbkXsdCTeDados* DadosCCe() const { return dadosCCe_.get(); }

  // GerarXMLEventoDestinatario of the texts given, to the recipients' folder.
  std::string GravarXmlEventoRegistrado(const std::string& chave, const std::string& evento,
                                        const std::string& resposta, int tipo) override {
    return GerarXMLEventoDestinatario(chave, evento, resposta, tipo, std::string());
  }
  std::string UltimoLogEnvioEventos() const override { return UltimoLogEnvio; }
  std::string UltimoLogRetornoEventos() const override { return UltimoLogRetorno; }

  // The recipients' procEventoCTe of an event (request and answer: texts, or log names in
  // DiretorioLog): written to the file given, else, with logs on, to the recipients' folder as
  // "<key>-<SufixoXmlEvento(kind)>.xml" (only a 44-digit key names such a file); each write
  // announced through OnXmlEveDestinatario.
  std::string GerarXMLEventoDestinatario(const std::string& chave, const std::string& pedido,
                                         const std::string& resposta, int tipo, const std::string& arquivo);

  // ---- building blocks
  // "<DiretorioTemplates><version>/<UF>/<name>" ("../EPEC/<name>" lies beside the state folders).
  std::string CaminhoTemplate(const std::string& nome) const;
  // The template of CaminhoTemplate, accented letters replaced.
  std::string CarregarTemplate(const std::string& nome) override;
  std::string MontarXMLEvento(const std::string& xmlCTe, const std::string& detalhe, const std::string& chave,
                              const std::string& tpEvento, const std::string& dhEvento, const std::string& nSeqEvento);
  std::string AssinarEvento(const std::string& xml, const std::string& templateAssinatura, bool removerAcentos);
  std::string MontarEnvelopeEvento(const std::string& assinado);
  std::string ObterUrlRecepcaoEvento();
  // The schema file of a command (section "ValidarXML" of the version's mapping file).
  std::string ValidarXML(const std::string& comando);

 private:
  std::string EnviarAoServico(const std::string& envelope);
  void ValidarEventoAntesEnvio(const std::string& assinado);
  std::string LerTexto(const std::string& xml, const std::string& xpath);

  using TOperacaoRelatorio = void (fb::platform::TqbkKarstX::*)();
  void ExecutarCCe(TOperacaoRelatorio operacao, bool falhaCCe);
  std::string ParametroCCe(const std::string& chave);
  void LiberarDadosCCe();

  fb::platform::TqbkCTeKarstX& karstXDono_;
  fb::platform::TqbkCTeKarstUtils& utilsDono_;
  TConfiguracaoEventosCTe configuracao_;
  TqbkImpressaoCCeSettings impressaoCCe_;
  std::string modeloCCe_;
  bool debugCCe_ = false;
  std::unique_ptr<TqbkXsdCTeDados> dadosCCe_;
  std::unique_ptr<TqbkXSDDatasetCTe> eventosCCe_;
  // The event datasets, in the order they joined the print datasets.
  std::vector<TQbkXSDClientDataSetCTe*> dataSetsEvento_;
};

// Has every TqbkCTe made from now on create a TqbkCTeEventos as its events object.
void InstalarEventosCTe();

}  // namespace fb::cte
