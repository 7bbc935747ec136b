// The NF-e settings vocabulary: enumerations (in their ordinal order; the values are stored and
// compared by ordinal, so the order matters), the settings objects the NF-e component publishes
// (DANFE, e-mail, auditor), the certificate-name list and the component's event types.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fiscal/engine/qbkCertString.h"

namespace fb::nfe {

enum TVersaoManual { vm202a, vm30, vm40, vm50, vm50a, vm60 };

enum TModoOperacao { moNormal, moSVCAN, moSVCRS, moEPEC };

// Schema packages of the national NF-e layout; each selects a document class of the same name.
enum TVersaoEsquema {
  pl_005a, pl_005b, pl_005c, pl_005d, pl_005f,
  pl_006e, pl_006f, pl_006g, pl_006i, pl_006j, pl_006m, pl_006n, pl_006p, pl_006q, pl_006r, pl_006s,
  pl_006t, pl_006u, pl_006v,
  pl_008a, pl_008b, pl_008c, pl_008d, pl_008e, pl_008f, pl_008g, pl_008h, pl_008i, pl_008i1, pl_008i2,
  pl_009, pl_009g
};
inline constexpr int kVersaoEsquemaCount = pl_009g + 1;

// What a save dialog would ask: a program may install a chooser (TEscolherArquivo) that gives
// the file name picked, or the empty text, as a cancelled dialog does. The fiscal libraries
// show no dialog of their own.
struct TDialogoSalvarArquivo {
  std::string ExtensaoPadrao;  // "pdf"
  std::string Filtro;          // "Arquivo PDF (*.pdf)|*.pdf"
  bool ConfirmarSobrescrita = true;
  bool OcultarSomenteLeitura = true;
  bool CaminhoDeveExistir = true;
};
using TEscolherArquivo = std::function<std::string(const TDialogoSalvarArquivo&)>;

enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

enum TAmbienteKind { akProducao, akHomologacao };

enum TImprimirFrenteVersoKind { fvDesabilitado, fvVertical, fvHorizontal };

// ---- event types ----------------------------------------------------------------------------

using TOnXmlDestinatarioEvent = std::function<void(const std::string& aFileName)>;
using TOnXmlCanDestinatarioEvent = std::function<void(const std::string& aFileName)>;
using TOnDownloadNFeEvent = std::function<void(const std::string& aFileName)>;
using TOnLogEventNFe = std::function<void(const std::string& aNome, const std::string& aID, const std::string& aFileName)>;
// The handler may change the name; the component does not hand a changed name back.
using TOnCheckCertificateEventNFe = std::function<void(std::string& CertificateName)>;

// ---- settings objects -----------------------------------------------------------------------

// How the DANFE is printed. Plain values; the two line limits refuse values of 0 or less.
class TDanfeSettings {
 public:
  TDanfeSettings() = default;
  virtual ~TDanfeSettings() = default;

  std::string FraseContingencia = "Danfe em contingência - Impresso em decorrência de problemas técnicos";
  std::string FraseHomologacao = "SEM VALOR FISCAL";
  std::string ModeloRetrato;
  std::string ModeloPaisagem;
  std::string ModeloDanfeSimplificado;
  std::string ModeloRetratoCancelamento;
  int QtdeCopias = 1;
  std::string LogotipoEmitente;
  std::string LineDelimiter = "|";
  bool ImprimirVolume = false;
  bool ImprimirDuplicata = true;
  bool MensagemPartilhaAutomatica = false;
  bool MensagemFCP = false;
  bool ImprimirUnidadeTributada = false;
  std::string ModeloRTMCCe;
  bool ImprimirObsCont = false;
  TImprimirFrenteVersoKind ImprimirFrenteVerso = fvDesabilitado;
  bool ImprimirLocalRetiradaEntrega = true;
  bool InfCplQuebrarLinhaAut = false;
  std::string ConfigTextoRodapeEsq;
  std::string ConfigTextoRodapeDir;
  bool MensagemIcmsDesonerado = false;
  std::string ModeloDanfeXmlResumo;
  std::string EmailEmitente;

  int InfCplMaxCol() const { return infCplMaxCol_; }
  void SetInfCplMaxCol(int v) { infCplMaxCol_ = v <= 0 ? 68 : v; }
  int InfCplMaxRow() const { return infCplMaxRow_; }
  void SetInfCplMaxRow(int v) { infCplMaxRow_ = v <= 0 ? 7 : v; }

 private:
  int infCplMaxCol_ = 68;
  int infCplMaxRow_ = 7;
};

// How a note is e-mailed. Every value starts empty, 0 or false. The accessors are virtual so
// that a family can keep its values elsewhere.
class TqbkEmailSettings {
 public:
  TqbkEmailSettings() = default;
  virtual ~TqbkEmailSettings() = default;

  virtual std::string Assunto() const { return assunto_; }
  virtual bool Autenticacao() const { return autenticacao_; }
  virtual std::string CC() const { return cc_; }
  virtual std::string CCo() const { return cco_; }
  virtual std::string EmailDestinatario() const { return emailDestinatario_; }
  virtual std::string EmailRemetente() const { return emailRemetente_; }
  virtual std::string Mensagem() const { return mensagem_; }
  virtual int Porta() const { return porta_; }
  virtual std::string Senha() const { return senha_; }
  virtual std::string ServidorSmtp() const { return servidorSmtp_; }
  virtual std::string Usuario() const { return usuario_; }
  virtual int TimeOut() const { return timeOut_; }
  virtual void SetAssunto(const std::string& v) { assunto_ = v; }
  virtual void SetAutenticacao(bool v) { autenticacao_ = v; }
  virtual void SetCC(const std::string& v) { cc_ = v; }
  virtual void SetCCo(const std::string& v) { cco_ = v; }
  virtual void SetEmailDestinatario(const std::string& v) { emailDestinatario_ = v; }
  virtual void SetEmailRemetente(const std::string& v) { emailRemetente_ = v; }
  virtual void SetMensagem(const std::string& v) { mensagem_ = v; }
  virtual void SetPorta(int v) { porta_ = v; }
  virtual void SetSenha(const std::string& v) { senha_ = v; }
  virtual void SetServidorSmtp(const std::string& v) { servidorSmtp_ = v; }
  virtual void SetUsuario(const std::string& v) { usuario_ = v; }
  virtual void SetTimeOut(int v) { timeOut_ = v; }
  bool ConteudoHtml() const { return conteudoHtml_; }
  void SetConteudoHtml(bool v) { conteudoHtml_ = v; }
  // Kept in the configuration only; no send reads it.
  bool UseSecureBlackBox() const { return useSecureBlackBox_; }
  void SetUseSecureBlackBox(bool v) { useSecureBlackBox_ = v; }

 private:
  std::string emailRemetente_, emailDestinatario_, servidorSmtp_, usuario_, senha_, assunto_, mensagem_, cco_, cc_;
  int porta_ = 0;
  bool autenticacao_ = false;
  int timeOut_ = 0;
  bool conteudoHtml_ = false;
  bool useSecureBlackBox_ = false;
};

// The certificate names, one a line (the list both the NF-e and CT-e components keep).
using TqbkCertStringNFe = fb::engine::TqbkCertString;

// Stored only; nothing reads them.
class TAuditorSettings {
 public:
  std::string HeightHtml;
  std::string WidthHtml;
};

}  // namespace fb::nfe
