// The MDF-e component's enumerations, event types and settings objects.
#pragma once

#include <functional>
#include <string>

namespace fb::mdfe {

// Fixed underlying types: a caller may store any ordinal, which CheckConfig then refuses.
enum TAmbienteKind : int { akProducao, akHomologacao };
enum TVersaoManualMDFe : int { vm10, vm30, vm30a };
enum TModoOperacaoMDFe { moNormal, moContingencia };
// The order of the outside layer's certificate kinds (its TipoCertificado takes the ordinal).
enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };
enum TTipoXMLDestinatario {
  tpEnvio,
  tpCancelamento,
  tpEncerramento,
  tpInclusaoCondutor,
  tpInclusaoDfe,
  tpPagamentoOperaco
};
// What a recipient XML is made for (TipoOperacaoToStr gives the names).
enum TTipoOperacaoMDFe {
  toConsultarRecibo = 1,
  toConsultarMDFe = 2,
  toCancelamento = 3,
  toEncerramento = 4,
  toStatusServico = 5,
  toInclusaoCondutor = 6,
  toInclusaoDfe = 7,
  toPagamentoOperacao = 8
};

// One call per log file written: kind suffix ("env-lot", "rec", ...), the identifier that named
// it and the file written.
using TOnLogEventMDFe =
    std::function<void(const std::string& aSufix, const std::string& aId, const std::string& aFilename)>;
using TOnProgressMDFe = std::function<void(const std::string& aMessage)>;
using TOnXmlDestinatarioEventMDFe =
    std::function<void(const std::string& aFileName, const std::string& aXML, TTipoXMLDestinatario aTipo)>;
using TOnCheckCertificateEventMDFe = std::function<void(std::string& CertificateName)>;

// E-mail settings of the MDF-e component: everything starts empty, 0 or false.
class TqbkEmailSettings {
 public:
  virtual ~TqbkEmailSettings() = default;
  std::string EmailRemetente, EmailDestinatario, ServidorSmtp, Usuario, Senha, Assunto, Mensagem;
  int Porta = 0;
  bool Autenticacao = false;
  std::string CCo, CC;
  int TimeOut = 0;
  bool ConteudoHtml = false;
  // Attach the DAMDFE as PDF to the e-mails of a manifest.
  bool AnexarDAMDFEPDF = false;
};

// DAMDFE print settings. The two phrases get their defaults (qbkMDFeConsts.h) when a print is
// prepared.
class TDAMDFESettings {
 public:
  virtual ~TDAMDFESettings() = default;
  std::string ModeloRetrato, ModeloPaisagem;
  int QtdeCopias = 1;
  std::string LogotipoEmitente;
  std::string FraseContingencia, FraseHomologacao;
  std::string LineDelimiter = "|";
  bool ImprimirComposicaoCarga = false;
  // 1 portrait, 2 landscape; no setter of its own.
  int ModeloImpressao() const { return modeloImpressao_; }

 protected:
  int modeloImpressao_ = 1;
};

}  // namespace fb::mdfe
