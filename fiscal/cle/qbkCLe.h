// TqbkCle: the CL-e (electronic cover of a lot of NF-e). It builds the cover XML "enviCLe" from
// a list of NF-e access keys, the carrier and the transport mode (GerarXML, each input checked
// with a fixed message), wraps it into "cleCadastroLote" and sends it to the state's
// "CleCadastro" service through the NF-e outside server (EnviarCLe). The layout is this
// system's own (docs/cle-layout.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "fiscal/cle/qbkCleType.h"
#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::platform {
class TqbkNFeKarstX;
class TqbkNFeKarstUtils;
}  // namespace fb::platform

namespace fb::cle {

class TqbkCLeImpressao;

// Print settings of a cover.
class TCLeSettings {
 public:
  std::string ModeloRTM;         // report template file
  int QtdeCopias = 1;
  std::string Impressora;
  std::string LogotipoEmitente;  // issuer's logo file
  std::string SalvarComo;        // export file
};

class TqbkCle {
 public:
  TqbkCle();
  virtual ~TqbkCle();
  TqbkCle(const TqbkCle&) = delete;
  TqbkCle& operator=(const TqbkCle&) = delete;

  // --- Published properties ----------------------------------------------------------------
  TqbkCleTransportador& Transportador() { return GetTransportador(); }
  TqbkCleModalidade& Modalidade() { return GetModalidade(); }
  std::string UFOrigem() const { return GetUFOrigem(); }
  std::string UFDestino() const { return GetUFDestino(); }
  TCLeSettings& ImpressaoSettings() { return GetImpressaoSettings(); }
  std::string Versao() const { return GetVersao(); }
  TqbkEmailSettings* EmailSettings() const { return emailSettings_.get(); }  // none until the settings file is written

  TCertificadoKind TipoCertificado = ckFile;
  std::string CNPJ;
  bool ValidarEsquemaAntesEnvio = false;
  bool ConexaoSegura = true;
  std::string Proxy, Usuario, Senha;
  TAmbienteKind Ambiente = akHomologacao;
  int TimeOut = 0;
  TOnLogCLeEvent OnLog;
  // Hears the reply's log that could not be written (a full disk): EnviarCLe returns the answer
  // all the same, since the service keeps nothing that could be asked for again.
  TOnFalhaLogCLeEvent OnFalhaLog;
  std::string SectionINI;
  bool IgnoreInvalidCertificates = false;

  // Folders: stored as given, read with the program folder before a relative one and a closing
  // "/" on an existing one; an empty one reads as its default and is stored so.
  std::string DiretorioTemplates() { return pasta(diretorioTemplates_, "Templates\\"); }
  void SetDiretorioTemplates(const std::string& v) { diretorioTemplates_ = v; }
  std::string DiretorioEsquemas() { return pasta(diretorioEsquemas_, "Esquemas\\"); }
  void SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = v; }
  std::string DiretorioLog() { return pasta(diretorioLog_, "Log\\"); }
  void SetDiretorioLog(const std::string& v) { diretorioLog_ = v; }
  std::string ArquivoServidoresProd() const;
  void SetArquivoServidoresProd(const std::string& v) { arquivoServidoresProd_ = v; }
  std::string ArquivoServidoresHom() const;
  void SetArquivoServidoresHom(const std::string& v) { arquivoServidoresHom_ = v; }

  // Certificate name(s): assigning a text hands it to the server; a non-empty one is checked
  // at once (EqbkCertStoreException).
  TqbkCertStringCLe& NomeCertificado() { return nomeCertificado_; }
  std::string PinCode() const { return pinCode_; }
  void SetPinCode(const std::string& v);
  // Error text of the last failed schema validation (a successful one leaves it).
  const std::string& ErrosValidador() const { return errosValidador_; }

  // --- Virtual operations ------------------------------------------------------------------
  virtual TqbkCleModalidade& GetModalidade() { return modalidade_; }
  virtual void SetModalidade(const TqbkCleModalidade& v) { modalidade_ = v; }
  virtual TqbkCleTransportador& GetTransportador() { return transportador_; }
  virtual void SetTransportador(const TqbkCleTransportador& v) { transportador_ = v; }
  virtual std::string GetUFOrigem() const { return ufOrigem_; }
  virtual void SetUFOrigem(const std::string& v) { ufOrigem_ = v; }
  virtual std::string GetUFDestino() const { return ufDestino_; }
  virtual void SetUFDestino(const std::string& v) { ufDestino_ = v; }
  virtual TCLeSettings& GetImpressaoSettings() { return impressao_; }
  virtual void SetImpressaoSettings(const TCLeSettings& v) { impressao_ = v; }
  virtual std::string GetVersao() const { return "12.1.74.6398"; }
  virtual void SetVersao(const std::string&) {}
  // Fills "envelope_soap.xml" with the request body and calls the service "CleCadastro"; the raw
  // answer (the content of cleCadastroLoteResponse).
  virtual std::string EnviarCleCadastro(const std::string& corpo);
  virtual std::string ObterUrlServidor(const std::string& servico);
  // "cleCadastroLote.xml" filled with the cover, reduced to its document element.
  virtual std::string MontarCleCadastroLote(const std::string& xml);
  virtual void ValidarAntesEnvio(const std::string& xml);
  virtual void ValidarEsquema(const std::string& xml, const std::string& comando);
  virtual std::string ObterArquivoEsquema(const std::string& comando);
  virtual std::string GerarXML(const std::string& chaves);
  // Sends the cover, its request logged first (a log that cannot be written sends nothing); the
  // answer's content. A reply log that cannot be written goes to OnFalhaLog.
  virtual std::string EnviarCLe(const std::string& xml);
  // Empties UFDestino, the carrier and both mode parts; UFOrigem stays.
  virtual void LimparDados();
  virtual void SalvarConfiguracoes(fb::IniFile& ini);

  // --- Printing (an authorised cover only) ---------------------------------------------------
  // The sent XML and the answer XML are each the XML text or the name of a file holding it.
  virtual void Imprimir(const std::string& xmlEnvio, const std::string& xmlRetorno, const std::string& impressora);
  // An empty file name asks EscolherArquivo; without a name nothing is exported.
  virtual void ExportarPDF(const std::string& xmlEnvio, const std::string& xmlRetorno, const std::string& arquivo);
  virtual void Visualizar(const std::string& xmlEnvio, const std::string& xmlRetorno);
  virtual void EditarModelo(const std::string& xmlEnvio, const std::string& xmlRetorno);
  // Rebuilds the print parameter lines from ImpressaoSettings.
  virtual void PrepararParametrosImpressao();
  // "<xmlPrint><xml1>cover</xml1><xml2>answer</xml2></xmlPrint>"; refuses an answer whose cStat
  // is not "129".
  virtual std::string PrepararDadosImpressao(const std::string& xmlEnvio, const std::string& xmlRetorno);
  const std::vector<std::string>& ParametrosImpressao() const { return parametrosImpressao_; }
  TqbkCLeImpressao& Impressao();
  // What a save dialog would ask (the program may install a chooser; the fiscal libraries show
  // no dialog). Without one, or when it gives the empty text, nothing is chosen.
  fb::nfe::TEscolherArquivo EscolherArquivo;

  // --- Settings file ("cleConfig.ini"; nothing reads it back) -------------------------------
  // With a name, the settings file becomes that (ObterNomeArquivoConfiguracao); then every
  // setting is written. Failures: EqbkCLeConfigException.
  virtual void SaveConfig(const std::string& nome = {});
  std::string ObterNomeArquivoConfiguracao(const std::string& nome);
  fb::IniFile& ConfigINI();

  // The template's text (accents removed); EqbkTemplateNotFoundException when missing.
  std::string CarregarTemplate(const std::string& nome);
  // The server's certificate check of the configured certificate (EqbkCertStoreException).
  void VerificarCertificado();

 protected:
  fb::platform::TqbkNFeKarstX& Servidor();
  fb::platform::TqbkNFeKarstUtils& Utils();

 private:
  std::string pasta(std::string& stored, const char* padrao);

  TqbkCleTransportador transportador_;
  TqbkCleModalidade modalidade_;
  std::string ufOrigem_ = "AM";
  std::string ufDestino_;
  TCLeSettings impressao_;
  std::unique_ptr<TqbkEmailSettings> emailSettings_;
  std::string diretorioTemplates_ = "Templates\\Cle";
  std::string diretorioEsquemas_ = "Esquemas\\Cle";
  std::string diretorioLog_ = "Log\\";
  std::string arquivoServidoresProd_, arquivoServidoresHom_;
  TqbkCertStringCLe nomeCertificado_;
  std::string pinCode_;
  std::string errosValidador_;
  std::unique_ptr<fb::platform::TqbkNFeKarstX> servidor_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> utils_;
  std::unique_ptr<fb::IniFile> servidores_;  // the servers file read last
  std::string servidoresNome_;
  std::vector<std::string> parametrosImpressao_;
  std::unique_ptr<TqbkCLeImpressao> frente_;  // the print front, made on first use
  std::unique_ptr<fb::IniFile> configIni_;
  void imprimirCapa(const std::string& xmlEnvio, const std::string& xmlRetorno, int (TqbkCLeImpressao::*operacao)());
};

// Writes the component's request templates ("EnviCle.xml", "rodoviario.xml", "outro.xml",
// "cleCadastroLote.xml", "envelope_soap.xml") into the templates folder, the cover's print
// layout "Impressao/ModeloCLe.rtm" under it (kept when one is there already), and the cover's
// schemas with their "Mapping.txt" into the schemas folder (empty: "Templates/Cle/" and
// "Esquemas/Cle/" under the program folder).
void InstalarArquivosCLe(const std::string& pastaTemplates = {}, const std::string& pastaEsquemas = {});

}  // namespace fb::cle
