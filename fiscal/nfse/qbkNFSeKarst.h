// The base of the NFS-e component chain (TqbkNFSeKarst < TqbkCustomNFSe < TqbkNFSeAbrasf <
// TqbkNFSeBase < TqbkNFSe): the settings that the robot and the configuration file give
// (environment, certificate, proxy, folders, servers files, e-mail), the outside-server objects
// it creates on first use, the configuration INI, the servers INI of the current environment,
// the request and reply logs, the request templates, schema validation and the certificate
// operations. Everything that is particular to municipal web services lives in the classes
// below it, which override the virtual operations declared here (names and signatures stable).
//
// Paths may be written with "\" or "/"; a relative path (or one led by a single "\") is taken
// against the program folder, never the current folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/StringList.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfse {

// Ordinals are stored and compared: keep the order.
enum TAmbienteKind { akProducao, akHomologacao };
enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

// Fired after each request or reply log is written.
using TOnLogEvent = std::function<void(const std::string& aNome, const std::string& aID, const std::string& aFileName)>;
// Fired with the certificate the outside server is about to load.
using TOnCheckCertificateEvent = std::function<void(const std::string& aCertificado)>;

// The component's lists (cities, print parameters, validation errors).
using TqbkStringList = fb::StringList;

// The certificate names, one a line. Assigning the whole text does the ordinary assignment, then
// reports the new text to the change handler, when one is set.
class TqbkCertStrings : public TqbkStringList {
 public:
  using TOnTextChange = std::function<void(const std::string& aTexto)>;
  void SetText(const std::string& texto) override;
  void SetOnTextChange(TOnTextChange h) { onTextChange_ = std::move(h); }
  const TOnTextChange& GetOnTextChange() const { return onTextChange_; }

 private:
  TOnTextChange onTextChange_;
};

// How the component sends e-mail. Plain values, all empty, 0 or false at first.
struct TqbkEmailSettings {
  std::string EmailRemetente;
  std::string EmailDestinatario;  // kept in the configuration; the send takes its recipients as an argument
  std::string ServidorSmtp;
  std::string Usuario;
  std::string Senha;
  std::string Assunto;
  std::string Mensagem;
  int Porta = 0;
  bool Autenticacao = false;
  std::string CCo;
  std::string CC;
  int TimeOut = 0;                // milliseconds; 0: the outside layer's default
  bool UseSecureBlackBox = false; // kept in the configuration only
  bool IsContentHTML = false;
};

class TqbkNFSeKarst {
 public:
  TqbkNFSeKarst();
  virtual ~TqbkNFSeKarst();
  TqbkNFSeKarst(const TqbkNFSeKarst&) = delete;
  TqbkNFSeKarst& operator=(const TqbkNFSeKarst&) = delete;

  // ---- properties (readers and writers) -----------------------------------------------------
  TAmbienteKind GetAmbiente() const { return ambiente_; }
  virtual void SetAmbiente(TAmbienteKind v);
  // An empty name becomes "nfseServidoresHom.ini" / "nfseServidoresProd.ini" (kept); the name
  // is resolved against the program folder.
  virtual std::string GetArquivoServidoresHom();
  virtual void SetArquivoServidoresHom(const std::string& v);
  virtual std::string GetArquivoServidoresProd();
  virtual void SetArquivoServidoresProd(const std::string& v);
  virtual std::string GetCNPJ() const;
  virtual void SetCNPJ(const std::string& v);
  virtual bool GetConexaoSegura() const;
  virtual void SetConexaoSegura(bool v);
  // The configuration INI in use; null until AbrirConfigINI or SetConfigINI. An object given to
  // SetConfigINI stays the caller's.
  virtual fb::IniFile* GetConfigINI() const;
  virtual void SetConfigINI(fb::IniFile* ini);
  // "Esquemas\" while nothing is set; the value as stored, with its final separator.
  virtual std::string GetDiretorioEsquemas();
  virtual void SetDiretorioEsquemas(const std::string& v);
  // "Log\" while nothing is set; a value set is stored resolved against the program folder.
  virtual std::string GetDiretorioLog();
  virtual void SetDiretorioLog(const std::string& v);
  // The templates folder, with its final separator. What is stored is the path of the file
  // "ElementosPermitidos.bin" inside it ("Templates\" before any assignment).
  virtual std::string GetDiretorioTemplates();
  virtual void SetDiretorioTemplates(const std::string& v);
  // Created on first read; the writer copies the settings given.
  virtual TqbkEmailSettings& GetEmailSettings();
  virtual void SetEmailSettings(const TqbkEmailSettings& v);
  // The last schema-validation result; the writer copies the lines given.
  virtual TqbkStringList& GetErrosValidador();
  virtual void SetErrosValidador(const TqbkStringList& v);
  virtual bool GetIgnoreInvalidCertificates() const;
  virtual void SetIgnoreInvalidCertificates(bool v);
  virtual TqbkCertStrings& GetCertStrings();
  virtual TOnCheckCertificateEvent GetOnCheckCertificate() const;
  virtual void SetOnCheckCertificate(TOnCheckCertificateEvent v);
  virtual TOnLogEvent GetOnLog() const;
  virtual void SetOnLog(TOnLogEvent v);
  virtual std::string GetProxy() const;
  virtual void SetProxy(const std::string& v);
  virtual std::string GetIniSection() const;
  virtual void SetIniSection(const std::string& v);
  virtual std::string GetSenha() const;
  virtual void SetSenha(const std::string& v);
  virtual int GetTimeOut() const;
  virtual void SetTimeOut(int v);
  virtual TCertificadoKind GetTipoCertificado() const;
  virtual void SetTipoCertificado(TCertificadoKind v);
  virtual std::string GetUsuario() const;
  virtual void SetUsuario(const std::string& v);
  virtual bool GetValidarEsquemaAntesEnvio() const;
  virtual void SetValidarEsquemaAntesEnvio(bool v);
  virtual std::string GetPinCode() const;
  virtual void SetPinCode(const std::string& v);
  virtual std::string GetCidade() const;
  virtual void SetCidade(const std::string& v) = 0;
  virtual TqbkStringList& GetLista();
  virtual void SetLista(const TqbkStringList& v);
  // The servers INI of the current environment (CarregarServidores first), parsed once while the
  // file is unchanged and shared with every other reader (fb::IniFileCache).
  virtual const fb::IniFile& GetIniServidores();
  virtual std::string GetCaminhoCertificado() const;
  // An empty value is ignored; a value naming no file raises EqbkNFSeFileNotFoundException
  // "Caminho do certificado não existe"; an accepted value also empties the certificate names.
  virtual void SetCaminhoCertificado(const std::string& v);
  virtual std::string GetSenhaCertificado() const;
  virtual void SetSenhaCertificado(const std::string& v);
  virtual std::string GetParametrosExtras() const;
  virtual void SetParametrosExtras(const std::string& v);
  virtual std::string GetLogoTipoEmitente() const;
  virtual void SetLogoTipoEmitente(const std::string& v);
  virtual std::string GetArquivos() const;
  virtual void SetArquivos(const std::string& v);
  // The HTTPS address of the SHA-256 list of the NFS-e file server's archives, which every
  // archive the file updater unpacks must match. Given by the program, like the file server's
  // address; empty: the server's own "SHA256SUMS".
  std::string GetEnderecoListaResumos() const { return enderecoListaResumos_; }
  void SetEnderecoListaResumos(const std::string& v) { enderecoListaResumos_ = v; }

  // The exception log's folder. Reader: the stored folder, else the program folder's
  // "LogErro/" (created when missing). Writer: a blank value stores the program folder; the
  // folder is created when missing and becomes the NFS-e family's error-log folder.
  std::string GetDiretorioLogErro() const;
  void SetDiretorioLogErro(const std::string& v);
  std::string GetHttpLibs() const { return httpLibs_; }
  void SetHttpLibs(const std::string& v) { httpLibs_ = v; }
  // Resolved against the program folder.
  std::string GetArquivoCamposCustomizados() const;
  void SetArquivoCamposCustomizados(const std::string& v) { arquivoCamposCustomizados_ = v; }

  // The print parameters the NFS-e component fills.
  TqbkStringList& GetParametrosImpressao() { return parametrosImpressao_; }

  // ---- outside server ------------------------------------------------------------------------
  // The main object, created on the first call (which also sets ConexaoSegura true; the
  // certificate kind stays as set); every call copies the settings into it first.
  fb::platform::TqbkNFSeKarstX& GetKarstX();
  fb::platform::TqbkNFSeKarstUtils& GetKarstUtils();
  bool KarstXCriado() const { return karstX_ != nullptr; }
  void AplicarConfiguracoes();
  // Loads the configured certificate (names or file) when one is configured; a failure raises
  // EqbkCertStoreException with its message.
  void VerificarCertificado();

  // ---- virtual operations --------------------------------------------------------------------
  virtual void CarregarArquivoServidores(const std::string& aFileName);
  virtual void CarregarServidores();
  virtual void LoadConfigFromIni();
  virtual void SaveConfigToIni();
  virtual void DoCheckCertificate(const std::string& aCertificado);
  virtual std::string RetornaNomeArquivoConfiguracao() = 0;
  virtual void FreeConfigINI();
  // Opens the configuration INI (a blank name: the working folder's RetornaNomeArquivoConfiguracao).
  // Without aCriar a missing file raises EqbkException "Arquivo de configuração "%s" não foi encontrado".
  virtual void AbrirConfigINI(const std::string& aFileName, bool aCriar);
  // Classes below fill the city list as the first step of their own construction.
  virtual void CarregarListaCidades() = 0;
  virtual std::string GetSignatureInfo();
  virtual std::string GetConfigFileName();
  // Both forms need ConfigINI (EqbkConfigINIException otherwise) and work through it; the INI
  // forms also need their argument, which the NFS-e component makes the ConfigINI beforehand.
  // LoadConfig without an argument needs the file named by GetConfigFileName to exist.
  virtual void SaveConfig(const std::string& aFileName = std::string());
  virtual void SaveConfig(fb::IniFile* aIni);
  virtual void LoadConfig(const std::string& aFileName = std::string());
  virtual void LoadConfig(fb::IniFile* aIni);
  virtual void GravarArquivoLog(const std::string& aConteudo, const std::string& aNome, const std::string& aFileName,
                                const std::string& aID);
  virtual void DoLog(const std::string& aNome, const std::string& aID, const std::string& aFileName);
  virtual std::string NomeArquivoLog(const std::string& aNome, const std::string& aID);
  virtual void ValidarEsquema(const std::string& aXml);
  virtual void ValidarEsquemaXml(const std::string& aXml, const std::string& aArquivoEsquema);
  virtual bool EnviarEmail(const std::string& aDestinatario, const TqbkStringList& aAnexos);
  // Print operations on the print data text.
  virtual void Imprimir(const std::string& aDados) = 0;
  virtual void Visualizar(const std::string& aDados) = 0;
  virtual void Editar(const std::string& aDados) = 0;
  virtual void Exportar(const std::string& aDados) = 0;
  // Sign the document in place by its signature skeleton.
  virtual void ValidarAssinatura(std::string& aXml) = 0;
  virtual void ValidarAssinaturaPorId(std::string& aXml, const std::string& aId) = 0;
  virtual std::string LoadTemplate(const std::string& aFileName);
  virtual bool SelecionarCertificado(const std::string& aNome);
  virtual void ListarCertificados(TqbkStringList* aLista);
  virtual fb::DateTime ObterValidadeCertificado();

 protected:
  std::string cnpj_;
  TAmbienteKind ambiente_ = akProducao;
  std::string arquivoServidoresHom_, arquivoServidoresProd_;
  std::string diretorioLog_;
  bool validarEsquemaAntesEnvio_ = false;
  TOnLogEvent onLog_;
  TOnCheckCertificateEvent onCheckCertificate_;
  int timeOut_ = 0;
  bool ignoreInvalidCertificates_ = false;
  TqbkStringList errosValidador_;
  std::unique_ptr<TqbkEmailSettings> emailSettings_;
  std::string diretorioTemplates_;  // the path of "ElementosPermitidos.bin"
  std::string diretorioEsquemas_;
  TCertificadoKind tipoCertificado_ = ckFile;  // kept as set or read
  std::string proxy_, usuario_, senha_;
  bool conexaoSegura_ = false;
  std::string pinCode_;
  std::string caminhoCertificado_, senhaCertificado_;
  std::string diretorioLogErro_;
  std::string httpLibs_, parametrosExtras_, logoTipoEmitente_, arquivos_, arquivoCamposCustomizados_;
  std::string cidade_;
  std::string iniSection_;
  std::string enderecoListaResumos_;

  TqbkCertStrings certStrings_;
  TqbkStringList lista_;
  TqbkStringList parametrosImpressao_;
  std::unique_ptr<fb::IniFile> configIniProprio_;
  fb::IniFile* configIni_ = nullptr;
  std::shared_ptr<const fb::IniFile> iniServidores_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> karstUtils_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstX> karstX_;
};

}  // namespace fb::nfse
