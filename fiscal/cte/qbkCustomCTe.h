// The settings the CT-e component shares with its events object: issuer, environment, state,
// certificate, HTTP, folders and logs, the configuration INI "cteConfig.ini" it writes before use,
// the CT-e copy of the e-mail settings, and the outside-server objects made on first use.
//
// Paths may be written with "\"; a path without a leading "/" (one leading "\" included: a
// Windows path without drive) is taken under the program folder. Folders are read back absolute
// and end with "/". Failures raise the classes of qbkCTeException.h, logged to DiretorioLogErro.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/StringList.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeType.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cte {

enum TAmbienteKind { akProducao, akHomologacao };
enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

// (kind, id, file name): a log file written.
using TOnLogCTe = std::function<void(const std::string& tipo, const std::string& id, const std::string& arquivo)>;
// (kind, content, file, id): what a log call was given, as the utility object relays it.
using TOnLogContentCTe = fb::platform::TqbkKarstUtils::TOnLogContent;

// The CT-e copy of the e-mail settings. Every value starts empty, 0 or false.
class TqbkEmailSettings {
 public:
  std::string EmailRemetente;     // wide text
  std::string EmailDestinatario;  // wide text
  std::string ServidorSmtp, Usuario, Senha, Assunto, Mensagem, CCo, CC;
  int Porta = 0;
  bool Autenticacao = false;
  // Milliseconds; 0: the outside layer's default.
  int TimeOut = 0;
  bool ConteudoHtml = false;
};

class TqbkCustomCTe {
 public:
  TqbkCustomCTe();
  virtual ~TqbkCustomCTe();
  TqbkCustomCTe(const TqbkCustomCTe&) = delete;
  TqbkCustomCTe& operator=(const TqbkCustomCTe&) = delete;

  // ---- state ----------------------------------------------------------------------------
  // "UF=code" of the 27 states (filled by PreencherLocalList).
  fb::StringList& LocalList() { return localList_; }
  const fb::StringList& LocalList() const { return localList_; }
  // Fills LocalList; the base leaves it empty.
  virtual void PreencherLocalList() {}
  const std::string& Local() const { return local_; }
  // A name of LocalList (any letter case, stored upper-case); else EqbkCTeException
  // "Valor inválido para Local: %s" and the value is kept.
  virtual void SetLocal(const std::string& valor);
  // The code of Local in LocalList.
  virtual std::string ObterCodigoUF() const;
  // "1" production, "2" homologation.
  virtual std::string ObterTpAmb() const;

  TAmbienteKind Ambiente = akHomologacao;
  std::string CNPJ;
  std::string UltimoLogEnvio, UltimoLogRetorno;
  bool ValidarEsquemaAntesEnvio = false;
  // Asked of the outside layer, which only grants it when its own settings allow.
  bool IgnoreInvalidCertificates = false;
  // Only HTTPS addresses are called while set.
  bool ConexaoSegura = false;
  std::string Proxy, Usuario, Senha;
  // Milliseconds; 0: the outside layer's default wait.
  int TimeOut = 0;
  TCertificadoKind TipoCertificado = ckFile;
  std::string PinCode;
  std::string CaminhoCertificado, SenhaCertificado;
  bool DiagnosticMode = false;
  // Handed to the server as the option "HttpLibs" (stored there, no effect); a blank value
  // becomes "wininet,sbb" when the settings are applied.
  std::string HttpLibs;
  int FormatoExportacao = 0;
  std::string SectionINI;
  TOnLogCTe OnLog;
  std::vector<std::string>& ErrosValidador() { return errosValidador_; }

  // Read-only; writes are ignored.
  std::string Versao() const;
  void SetVersao(const std::string&) {}

  const std::string& MappingFileName() const { return mappingFileName_; }
  void SetMappingFileName(const std::string& v) {
    if (v != mappingFileName_) mappingFileName_ = v;
  }

  // Certificate name (one line); assigning its text selects the certificate (SelecionarCertificado)
  // when it is not empty.
  TqbkCertStringCTe& NomeCertificado() { return nomeCertificado_; }
  // The name last assigned through NomeCertificado.
  const std::string& CertificadoSelecionado() const { return certificadoSelecionado_; }

  bool LogConteudoAtivo() const { return logConteudoAtivo_; }
  virtual void SetLogConteudoAtivo(bool v) { logConteudoAtivo_ = v; }
  const TOnLogContentCTe& OnLogContent() const { return onLogContent_; }
  virtual void SetOnLogContent(TOnLogContentCTe h) { onLogContent_ = std::move(h); }

  // ---- files and folders ----------------------------------------------------------------
  std::string ArquivoServidoresHom();
  std::string ArquivoServidoresProd();
  void SetArquivoServidoresHom(const std::string& v) { arquivoServidoresHom_ = v; }
  void SetArquivoServidoresProd(const std::string& v) { arquivoServidoresProd_ = v; }
  // The servers file of the current Ambiente (found without regard to case), read again when it
  // changes on disk; a missing file raises EqbkCTeFileNotFoundException
  // "O arquivo de servidores informado não existe: %s".
  fb::IniFile& ServersIni();

  // Resolved, created with its parents.
  std::string DiretorioLog();
  void SetDiretorioLog(const std::string& v) { diretorioLog_ = v; }
  std::string DiretorioLogErro();
  // A non-empty value is resolved and created at once.
  void SetDiretorioLogErro(const std::string& v);
  // The layer's private temporary folder unless set; created when read.
  std::string DiretorioTemporario();
  void SetDiretorioTemporario(const std::string& v) { diretorioTemporario_ = v; }
  // Resolved folders ending with "/".
  std::string DiretorioTemplates() const;
  virtual void SetDiretorioTemplates(const std::string& v);
  std::string DiretorioEsquemas() const;
  void SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = v; }
  // The permitted-elements file handed to the signer (the templates folder's
  // "elementospermitidos.bin").
  const std::string& ArquivoElementosPermitidos() const { return arquivoElementosPermitidos_; }

  TqbkEmailSettings& EmailSettings();

  // ---- configuration INI ----------------------------------------------------------------
  // The INI object in use; the first read opens ObterArquivoConfiguracao("").
  fb::IniFile& ConfigINI();
  // Takes ownership of an INI object (a secret file: 0600 after every write).
  void SetConfigINI(std::unique_ptr<fb::IniFile> ini) { configIni_ = std::move(ini); }
  // 1. empty: the program folder's "cteConfig.ini"; 2. an existing file: that file; 3. an
  // existing folder: its "cteConfig.ini"; 4. else the layer's configuration folder followed by
  // the name when such a file exists there, else by "cteConfig.ini".
  std::string ObterArquivoConfiguracao(const std::string& nome) const;
  // With a name, ConfigINI is replaced by the file ObterArquivoConfiguracao gives; then
  // SalvarConfiguracoes. Failures raise EqbkCTeException "Erro ao salvar configurações: ...".
  virtual void SaveConfig(const std::string& nome = {});

  // ---- outside server -------------------------------------------------------------------
  // Made on first use (signer option 3); every call applies the e-mail and main settings.
  fb::platform::TqbkCTeKarstX& GetKarstX();
  // Made on first use with the log-content callback routed to OnLogContent; every call hands it
  // LogConteudoAtivo.
  fb::platform::TqbkCTeKarstUtils& GetKarstUtils();
  virtual void AplicarConfiguracoes();
  virtual void AplicarConfiguracoesEmail();
  // Loads the configured certificate; a failure raises EqbkCTeCertStoreException.
  void SelecionarCertificado();
  // The same load; a failure raises EqbkCTeChecaCertificadoException.
  void CheckCertificate();

  // ---- what every web-service operation shares --------------------------------------------
  // The URL of a service (a key of the servers file) for Local; an empty one raises
  // EqbkCTeAddressException "Servidor para <key> não definido no arquivo: <file>".
  std::string ObterUrlServico(const std::string& chave);
  // A template's text, accented letters replaced. The base reads the file name as given (a
  // relative name under the program folder, found without regard to case); a missing file
  // raises EqbkCTeTemplateNotFoundException "Arquivo de template não encontrado: %s".
  virtual std::string CarregarTemplate(const std::string& arquivo);
  // Schema validation: with ValidarEsquemaAntesEnvio off only ErrosValidador is cleared; on, the
  // document is validated by its own schema locations in DiretorioEsquemas (ValidarEsquema) or
  // against one XSD (ValidarEsquemaArquivo), the validator's errors left in ErrosValidador, and
  // any error raises EqbkCTeSchemaValidationException with the first one.
  virtual void ValidarEsquema(const std::string& xml);
  virtual void ValidarEsquemaArquivo(const std::string& xml, const std::string& ns, const std::string& arquivoXsd);
  // "yyyy-mm-dd-hh-nn-ss-z" of now (milliseconds without leading zeros), "-" + id when there is
  // one, "-" + kind + ".xml"; id and kind made safe for a file name (no folder, no "..").
  virtual std::string GerarNomeArquivoLog(const std::string& tipo, const std::string& id);
  // Writes a request or answer whole into DiretorioLog (an existing file of that name is
  // replaced) under the name given, else the utility object's name for (kind, id); with
  // LogConteudoAtivo off nothing is written and the bare name stands for the file. Sets
  // UltimoLogEnvio (names holding "env-lot", "ped" or "envi-dfe") or UltimoLogRetorno, and raises
  // OnLog and OnLogContent once each. A log folder that cannot be made raises
  // EqbkCTeLogException, and so does a file that cannot be written (over the write's failure,
  // nested). Returns the file (folder + name).
  std::string GravarLog(const std::string& xml, const std::string& tipo, const std::string& id,
                        const std::string& arquivo = {});
  // Raises OnLog when assigned.
  virtual void DoLog(const std::string& tipo, const std::string& id, const std::string& arquivo);
  // The answer inside a SOAP reply: the first of the known answer elements under its result
  // element, or the same answer when the reply is that answer alone (the layer hands back the
  // result element's content), as one XML element, without the comments the reply held (it is
  // read as TqbkCTeLeitorResposta reads it); any other reply as it came. A reply that cannot be
  // searched raises EqbkCTeException "Não foi possível desenvelopar o XML. Erro: %s  XML: %s".
  std::string ExtrairRetorno(const std::string& resposta);

 protected:
  // A step of an operation: any failure raised again as EqbkCTeException with its message and
  // DiretorioLogErro, over the failure itself (nested).
  template <typename F>
  auto ExecutarEtapa(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const std::exception& e) {
      std::throw_with_nested(EqbkCTeException(e.what(), DiretorioLogErro()));
    }
  }
  virtual void SalvarConfiguracoes(fb::IniFile& ini);
  // A folder setting (or its default) resolved under the program folder, with its final "/".
  static std::string ResolverPasta(const std::string& valor, const std::string& padrao);
  void CriarPasta(const std::string& pasta) const;
  // The version currently used by the manual-version dependent paths (kept by TqbkCTe).
  TVersaoManualCTe versaoManual_ = vm300;
  std::string arquivoServidoresHom_, arquivoServidoresProd_;

 private:
  void CarregarCertificado();

  fb::StringList localList_;
  std::string local_ = "SP";
  std::string mappingFileName_;
  std::string diretorioLog_ = "Log\\", diretorioLogErro_ = "LogErro\\", diretorioTemporario_;
  std::string diretorioTemplates_ = "Templates\\", diretorioEsquemas_ = "\\Esquemas";
  std::string arquivoElementosPermitidos_;
  TqbkCertStringCTe nomeCertificado_;
  std::string certificadoSelecionado_;
  std::vector<std::string> errosValidador_;
  bool logConteudoAtivo_ = true;
  TOnLogContentCTe onLogContent_;
  std::unique_ptr<TqbkEmailSettings> emailSettings_;
  std::unique_ptr<fb::IniFile> configIni_;
  std::unique_ptr<fb::IniFile> serversIni_;
  std::unique_ptr<fb::platform::TqbkCTeKarstUtils> karstUtils_;
  std::unique_ptr<fb::platform::TqbkCTeKarstX> karstX_;
};

}  // namespace fb::cte
