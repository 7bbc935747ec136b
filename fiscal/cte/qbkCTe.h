// The CT-e web-service client TqbkCTe: the settings of TqbkCustomCTe plus the manual version, the
// operation mode (which chooses the servers files), the batch limit, the DACTE print settings, the
// service taker's folder, the configuration check and the hand-over of its settings to the events
// object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fiscal/cte/qbkCustomCTe.h"

namespace fb::cte {

class TqbkCTe;

// The DACTE print settings.
class TDacteSettings {
 public:
  explicit TDacteSettings(TqbkCTe* owner);
  virtual ~TDacteSettings();

  std::string ModeloRetrato = "retrato.rtm";
  std::string ModeloPaisagem = "paisagem.rtm";
  std::string ModeloRTMCCe = "modeloCCe.rtm";
  int QtdeCopias = 1;
  std::string LogotipoEmitente;
  std::string FraseHomologacao = "SEM VALOR FISCAL";
  std::string FraseContingencia = "DACTE em Contingência - impresso em decorrência de problemas técnicos";
  std::string LineDelimiter;
  // The version text of the owner's manual version.
  std::string Versao;

  // The file of a print model: an empty name, or one naming an existing file, as it is; else the
  // name in the model folder ("cce/Impressao/" of the templates for "ModeloRTMCCe", the version's
  // "Dacte/" folder for the others, found without regard to case); else EqbkCTeException
  // `Arquivo de %s não encontrado: "%s"`.
  virtual std::string ResolverCaminhoModelo(const std::string& tipo, const std::string& arquivo);

 private:
  TqbkCTe* owner_;
};

// What ConfigurarEventos hands the events object.
struct TConfiguracaoEventosCTe {
  TVersaoManualCTe VersaoManualCTe = vm300;
  std::string CNPJ;
  TAmbienteKind Ambiente = akHomologacao;
  std::string UF;
  std::string ArquivoServidoresHom, ArquivoServidoresProd;
  std::string DiretorioEsquemas, DiretorioTemplates, DiretorioXmlTomadorServico, DiretorioLog;
  TCertificadoKind TipoCertificado = ckFile;
  bool ValidarEsquemaAntesEnvio = false;
  std::string CaminhoCertificado, SenhaCertificado;
  // The text of NomeCertificado (the events object selects the certificate with it).
  std::string NomeCertificado;
  std::string MappingFileNameCCe;
  TOnLogCTe OnLog;
  TOnXmlEveDestinatarioEvent OnXmlEveDestinatario;
  // Correction-letter print settings.
  int QtdeCopias = 1;
  std::string LogotipoEmitente, ModeloRTMCCe, LineDelimiter;
  // E-mail settings.
  std::string EmailRemetente, EmailDestinatario, ServidorSmtp, Usuario, Senha, Assunto, Mensagem, CCo, CC;
  int Porta = 0;
  bool Autenticacao = false;
  int TimeOut = 0;
  bool ConteudoHtml = false;
};

// The part of the events object the component drives.
class IqbkCTeEventosConfig {
 public:
  virtual ~IqbkCTeEventosConfig() = default;
  virtual void Configurar(const TConfiguracaoEventosCTe& c) = 0;
  virtual void SetVersaoManualCTe(TVersaoManualCTe v) = 0;
  virtual void SetDiretorioXmlTomadorServico(const std::string& pasta) = 0;
};

// Makes the events object with the component's server objects (installed by the program that
// links the events object; none: ConfigurarEventos raises).
using TFabricaEventosCTe = std::function<std::unique_ptr<IqbkCTeEventosConfig>(
    fb::platform::TqbkCTeKarstX&, fb::platform::TqbkCTeKarstUtils&)>;
void DefinirFabricaEventosCTe(TFabricaEventosCTe fabrica);

class TqbkCTe : public TqbkCustomCTe {
 public:
  TqbkCTe();
  ~TqbkCTe() override;

  void PreencherLocalList() override;

  // KB.
  int MaxSizeLoteEnvio = 500;
  bool AnexarDactePDF = true;
  bool AtualizarArquivoServidores = true;
  TOnGenerateXMLTomadorServico OnGenerateXMLTomadorServico;
  TOnXmlcanDestinatarioEvent OnXmlcanDestinatario;
  TOnXmlEveDestinatarioEvent OnXmlEveDestinatario;

  TVersaoManualCTe VersaoManual() const { return versaoManual_; }
  // Also the DACTE settings' version text and the events object's version.
  void SetVersaoManual(TVersaoManualCTe v);
  TDacteSettings& DacteSettings() { return *dacteSettings_; }

  const std::string& UF() const { return Local(); }
  void SetUF(const std::string& v) { SetLocal(v); }

  TModoOperacao ModoOperacao() const { return modoOperacao_; }
  // Re-points both servers files at the mode's files, in the folders they name (every call).
  void SetModoOperacao(TModoOperacao m);

  const std::string& MappingFileNameCCe() const { return mappingFileNameCCe_; }
  void SetMappingFileNameCCe(const std::string& v);

  // The service taker's folder: the reader normalises the stored folder and creates it (one
  // level); the setter, on a change, resolves it, creates it with its parents and hands it to
  // the events object.
  std::string DiretorioXmlTomadorServico();
  void SetDiretorioXmlTomadorServico(const std::string& v);

  // The schema folder of the manual version ("<DiretorioEsquemas><version>/").
  std::string ObterDiretorioEsquemasVersao() const;
  std::string GetNamespace() const { return "http://www.portalfiscal.inf.br/cte"; }

  // Eight checks in order, the first failure raising EqbkCTeException.
  virtual void CheckConfig();
  // Copies the settings into the events object, made on first use.
  virtual void ConfigurarEventos();
  IqbkCTeEventosConfig* Eventos() const { return eventos_.get(); }

 protected:
  void SalvarConfiguracoes(fb::IniFile& ini) override;

 private:
  TModoOperacao modoOperacao_ = moNormal;
  std::string mappingFileNameCCe_;
  std::string diretorioXmlTomadorServico_;
  std::unique_ptr<TDacteSettings> dacteSettings_;
  std::unique_ptr<IqbkCTeEventosConfig> eventos_;
};

}  // namespace fb::cte
