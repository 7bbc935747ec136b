// Types of the CL-e lot-cover component: its enumerations and log event, the carrier and the
// transport mode of a cover, the certificate-name list and the CL-e form of the e-mail settings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fb::platform {
class TqbkNFeKarstX;
}

namespace fb::cle {

enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };
enum TAmbienteKind { akProducao, akHomologacao };

// aNome (the log's kind), aID, aFileName, aContent.
using TOnLogCLeEvent = std::function<void(const std::string& aNome, const std::string& aID, const std::string& aFileName,
                                          const std::string& aContent)>;
// A log file that could not be written: aNome (the log's kind), aFileName and the reason.
using TOnFalhaLogCLeEvent =
    std::function<void(const std::string& aNome, const std::string& aFileName, const std::string& aMotivo)>;

class TqbkCleTransportador {
 public:
  std::string CNPJ, CPF, Nome, Fantasia;
};

class TqbkCleModRodoviario {
 public:
  std::string PlacaVeiculo, UFVeiculo, PlacaCarreta, UFCarreta, PlacaCarreta2, UFCarreta2;
};

class TqbkCleModOutro {
 public:
  std::string Modalidade;  // mode code: F, D, AE, AQ or O
  std::string UFTransporte, IdentMeioTransporte;
};

// Owns its two parts; assigning a part replaces the one held.
class TqbkCleModalidade {
 public:
  TqbkCleModalidade() : rodoviario_(std::make_shared<TqbkCleModRodoviario>()), outro_(std::make_shared<TqbkCleModOutro>()) {}
  TqbkCleModRodoviario& Rodoviario() { return *rodoviario_; }
  const TqbkCleModRodoviario& Rodoviario() const { return *rodoviario_; }
  void SetRodoviario(std::shared_ptr<TqbkCleModRodoviario> v) { rodoviario_ = std::move(v); }
  TqbkCleModOutro& Outro() { return *outro_; }
  const TqbkCleModOutro& Outro() const { return *outro_; }
  void SetOutro(std::shared_ptr<TqbkCleModOutro> v) { outro_ = std::move(v); }

 private:
  std::shared_ptr<TqbkCleModRodoviario> rodoviario_;
  std::shared_ptr<TqbkCleModOutro> outro_;
};

// A list of text lines; only assigning its whole text (SetTextStr) calls the text-change
// handler, with the text assigned.
class TqbkCertStringCLe {
 public:
  using TOnTextChange = std::function<void(const std::string& text)>;
  virtual ~TqbkCertStringCLe() = default;

  virtual void SetOnTextChange(TOnTextChange handler) { onTextChange_ = std::move(handler); }
  virtual TOnTextChange GetOnTextChange() const { return onTextChange_; }
  virtual void DoTextChange(const std::string& text) {
    if (onTextChange_) onTextChange_(text);
  }
  virtual void SetTextStr(const std::string& text);
  // The lines, each followed by a line break.
  std::string Text() const;
  void Clear() { lines_.clear(); }
  void Add(const std::string& line) { lines_.push_back(line); }
  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t i) const { return lines_[i]; }

 private:
  std::vector<std::string> lines_;
  TOnTextChange onTextChange_;
};

// The CL-e e-mail settings: EmailDestinatario is kept here, every other value in the e-mail
// settings of an NF-e outside-server object made on first use.
class TqbkEmailSettings {
 public:
  TqbkEmailSettings();
  ~TqbkEmailSettings();

  std::string EmailRemetente() const;
  void SetEmailRemetente(const std::string& v);
  std::string EmailDestinatario() const { return emailDestinatario_; }
  void SetEmailDestinatario(const std::string& v) { emailDestinatario_ = v; }
  std::string ServidorSmtp() const;
  void SetServidorSmtp(const std::string& v);
  std::string Usuario() const;
  void SetUsuario(const std::string& v);
  std::string Senha() const;
  void SetSenha(const std::string& v);
  std::string Assunto() const;
  void SetAssunto(const std::string& v);
  std::string Mensagem() const;
  void SetMensagem(const std::string& v);
  int Porta() const;
  void SetPorta(int v);
  bool Autenticacao() const;
  void SetAutenticacao(bool v);
  std::string CCo() const;
  void SetCCo(const std::string& v);
  std::string CC() const;
  void SetCC(const std::string& v);
  int TimeOut() const;
  void SetTimeOut(int v);

 private:
  fb::platform::TqbkNFeKarstX& server() const;
  std::string emailDestinatario_;
  mutable std::unique_ptr<fb::platform::TqbkNFeKarstX> server_;
};

}  // namespace fb::cle
