// The NF-e events: the correction letter (CC-e), the cancellation by event and the recipient's
// manifest, their recipient XML, the printing of a correction letter through the DANFE object
// and its e-mail to the note's recipient.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "fiscal/nfe/component/qbkNFeEventosBase.h"

namespace fb::nfe {

// How a correction letter is printed. Plain values.
class TqbkImpressaoCCeSettings {
 public:
  std::string ModeloRTM;
  int QtdeCopias = 1;
  std::string Impressora;
  std::string LogotipoEmitente;
  std::string SalvarComo;
  std::string LineDelimiter;
};

// The event kind (tpEvento) of a recipient's manifest of kind 1 (confirmation) to 4 (operation not
// performed); empty for any other kind.
std::string TipoEventoManifestacao(int tipo);

class TqbkNFeEventos : public TqbkEventos {
 public:
  using TObterDanfe = std::function<IqbkNFeDanfe&()>;
  // Asked for an output file when ExportarCCe gets none; the empty text chooses nothing.
  using TEscolherArquivo = std::function<std::string()>;

  TqbkNFeEventos(fb::platform::TqbkKarstX& karstX, TqbkEmailSettings& emailSettings,
                 fb::platform::TqbkKarstUtils& utils, const std::string& diretorioLogErro, TObterDanfe danfe);

  TqbkImpressaoCCeSettings& ImpressaoCCeSettings() { return impressaoCCe_; }
  // Held for callers; no operation of this component fills or reads it.
  TqbkAdicionaPedidoProrrogacao& ItensQuantidade() { return itensQuantidade_; }
  bool AnexarDanfePDF = false;
  std::string DiretorioTemporario;
  // The root of the template folders (without the version folder).
  std::string RaizTemplates;
  std::string CaracteresRemoverAcentos;
  TEscolherArquivo EscolherArquivo;
  void SetDiretorioDownloads(const std::string& v) { diretorioDownloads_ = v; }
  void SetOnDownloadNFe(TOnDownloadNFeEvent e) { onDownload_ = std::move(e); }
  void SetOnXmlCanDestinatario(TOnXmlCanDestinatarioEvent e) { onCancelamento_ = std::move(e); }

  std::string GetTipoEvento() const override { return tipoEvento_; }

  std::string EnviarCCe(const std::string& chave, const std::string& texto, const std::string& dataHora,
                        const std::string& cOrgao, const std::string& lote, int sequencia, const std::string& fuso);
  std::string GerarXMLCCeDestinatario(const std::string& id, const std::string& logEnvio,
                                      const std::string& arquivoSaida, const std::string& logRetorno);
  void EnviarCCeDestinatario(const std::string& arquivo);
  std::string CancelarNFeEvento(const std::string& lote, const std::string& chave, const std::string& protocolo,
                                const std::string& justificativa, const std::string& dataHora, int sequencia,
                                const std::string& fuso);
  std::string ManifestarDestinatario(int tipo, const std::string& chave, const std::string& documento,
                                     const std::string& justificativa, const std::string& dataHora,
                                     const std::string& fuso);
  // The recipient file of a registered manifest of kind `tipo` (1 to 4) from its event and the
  // answer that registered it (each a log file or a text holding the element), as
  // ManifestarDestinatario writes it; returns its text.
  std::string GerarXMLManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& logEnvio,
                                               const std::string& logRetorno);

  virtual void ObterParametrosCCe();
  virtual void ImprimirCCe(const std::string& xml, const std::string& impressora);
  virtual void VisualizarCCe(const std::string& xml);
  virtual void EditarModeloCCe(const std::string& xml);
  virtual void ExportarCCe(const std::string& xml, const std::string& arquivo);

  // A file name (relative names under the program folder, any letter case) or the text itself:
  // true when its retEvento carries cStat 135 or 136.
  bool CCeAutorizada(const std::string& arquivoOuXml);
  std::string ParametrosCCe() const;

  // Date-time of an event: blank, "yyyy-mm-ddThh:nn:ss", or "dd/mm/yyyy hh:nn:ss".
  static bool DataHoraValida(const std::string& dataHora);
  // As sent: blank becomes the current time at the offset of the time zone; the day-first form
  // is rewritten; the masked form is kept.
  static std::string FormatarDataHora(const std::string& dataHora, const std::string& fuso);

 private:
  void ValidarParametrosEvento(const std::string& dataHora, const std::string& chave, const std::string& fuso);
  std::string Autor() const;
  // The status of the answer to the event of `pedido` (the signed request; empty: the event the
  // text itself carries, or else its only answer).
  std::string CStatRetEvento(const std::string& resposta, const std::string& pedido = {}) const;
  std::string gravarManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& evento,
                                             const std::string& resposta);
  void ImprimirCCeComo(const std::string& xml, const std::function<void(IqbkNFeDanfe&)>& acao,
                       const std::vector<std::pair<std::string, std::string>>& extras);

  std::string tipoEvento_;
  TqbkImpressaoCCeSettings impressaoCCe_;
  TqbkAdicionaPedidoProrrogacao itensQuantidade_;
  std::vector<std::pair<std::string, std::string>> parametros_;
  TObterDanfe danfe_;
  std::string diretorioDownloads_;
  TOnDownloadNFeEvent onDownload_;
  TOnXmlCanDestinatarioEvent onCancelamento_;
};

}  // namespace fb::nfe
