// The Graph mail client of the "Microsoft" delivery type: an OAuth2 client-credentials token and
// a sendMail request, both made by the curl tool. Each request works in a private temporary
// folder of its own (the response, the message body, the secret and the token in files only the
// robot's user can read); the secret and the token never reach a command line nor the e-mail
// log. TLS verification stays on, against the outside-server layer's CA bundle. Failures end as
// a result with an error text; nothing is raised and nothing is shown in a box.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace robo {

class TMicrosoftListaEmails {
 public:
  TMicrosoftListaEmails& Adicionar(const QString& endereco) {
    itens_ << endereco;
    return *this;
  }
  QString Item(int i) const { return itens_.value(i); }
  int Quantidade() const { return static_cast<int>(itens_.size()); }

 private:
  QStringList itens_;
};

class TMicrosoftListaArquivos {
 public:
  // Name and content as base64 text.
  TMicrosoftListaArquivos& Adicionar(const QString& nome, const QString& conteudo) {
    itens_.emplace_back(nome, conteudo);
    return *this;
  }
  const std::pair<QString, QString>& Item(int i) const { return itens_.at(static_cast<std::size_t>(i)); }
  int Quantidade() const { return static_cast<int>(itens_.size()); }

 private:
  std::vector<std::pair<QString, QString>> itens_;
};

struct TMicrosoftTokenGetData {
  int ExpiraEm = 0;
  QString Token, Erro;
  static TMicrosoftTokenGetData NewErro(const QString& e) { return {0, QString(), e}; }
};

struct TMicrosoftEmailGetData {
  QString Erro;
  int CodigoHttp = 0;
};

struct TMicrosoftTokenResponse {
  static TMicrosoftTokenGetData Ler(const QString& texto);
};

struct TMicrosoftEmailResponse {
  static TMicrosoftEmailGetData Ler(int codigo, const QString& texto);
};

class TMicrosoftTokenRequest {
 public:
  TMicrosoftTokenGetData Executar(const QString& urlToken, const QString& scope, const QString& clientSecret,
                                  const QString& clientId, const QString& locatario);
  int tempoMaximoSegundos = 5;
  std::function<void(const QString&)> log;    // the e-mail log
  QStringList ultimoComando;                  // the argument vector of the last run (tests)
};

class TMicrosoftEmailRequest {
 public:
  static QString GerarJSON(const QString& assunto, const QString& corpo, bool html,
                           const TMicrosoftListaArquivos& anexos, const TMicrosoftListaEmails& destinatarios);
  TMicrosoftEmailGetData Executar(const QString& urlEmail, const QString& token, bool html,
                                  const TMicrosoftListaArquivos& anexos, const TMicrosoftListaEmails& destinatarios,
                                  const QString& corpo, const QString& assunto, const QString& remetente);
  int tempoMaximoSegundos = 40;
  std::function<void(const QString&)> log;
  QStringList ultimoComando;
};

}  // namespace robo
