// Command builder for the curl tool: the request's pieces set one by one, then an argument
// vector in one of three orders (silent, request, location). The vectors are run without a
// shell; values need no quoting. Secrets do not belong on a command line (other users can read
// it): a header or a url-encoded field can be read by curl from a file instead. The display form
// is the vector as one line with the password of SetUser and every Authorization header masked,
// for the logs.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace robo {

struct RCurlHeader {
  QString nome, valor;
  bool arquivo = false;  // valor is a file of "Name: value" lines (curl reads it)
};

struct RCurlFormData {
  QString nome, valor;
  bool arquivo = false;  // url-encoded field whose value curl reads from the file valor
};

class ICurl {
 public:
  virtual ~ICurl() = default;
};

class Curl : public ICurl {
 public:
  explicit Curl(int tempoMaximoSegundos) : tempoMaximo_(tempoMaximoSegundos) {}
  static Curl New(int tempoMaximoSegundos) { return Curl(tempoMaximoSegundos); }

  Curl& AddHeader(const QString& nome, const QString& valor);
  // Headers read by curl from a file (for a bearer token).
  Curl& AddHeaderArquivo(const QString& arquivo);
  Curl& SetBody(const QString& corpo);
  Curl& SetRequest(const QString& metodo, const QString& url);
  Curl& SetData(const QString& dados);
  Curl& SetOutput(const QString& arquivo);
  Curl& SetUser(const QString& usuario, const QString& senha);
  Curl& SetLocation();
  Curl& AddForm(const QString& nome, const QString& valor);
  Curl& SetWriteOut(const QString& prefixo);
  Curl& AddUrlEncoded(const QString& nome, const QString& valor);
  // A url-encoded field whose value curl reads from a file (for a client secret).
  Curl& AddUrlEncodedArquivo(const QString& nome, const QString& arquivo);
  Curl& SetTag(const QString& texto);
  Curl& SetCert(const QString& arquivo);
  Curl& SetKey(const QString& arquivo);
  // The CA bundle peers are verified against (TLS verification is always on).
  Curl& SetCaCert(const QString& arquivo);

  // Argument vectors, the program's name first.
  QStringList BuildSilentCommand() const;
  QStringList BuildRequestCommand() const;
  QStringList BuildLocationCommand() const;
  // One line for the logs, secrets masked.
  static QString Exibir(const QStringList& argumentos);

  int tempoMaximo() const { return tempoMaximo_; }
  const QString& tag() const { return tag_; }

 private:
  enum class Forma { Silenciosa, Requisicao, Localizacao };
  QStringList montar(Forma f) const;
  bool corpoDefinido() const { return !corpo_.isEmpty() && corpo_ != "{}"; }

  int tempoMaximo_ = 0;
  std::vector<RCurlHeader> cabecalhos_;
  std::vector<RCurlFormData> formulario_, urlEncoded_;
  QString corpo_, metodo_, url_, dados_, saida_, usuario_, senha_, writeOut_, tag_, cert_, chave_, caCert_;
  bool localizacao_ = false;
};

// Runs an argument vector (the first item the program, found on the search path) without a
// shell; standard output and error in one text. Waits at most `esperaMs`, then kills it. An
// empty text when it cannot start.
class TPromptLine {
 public:
  static QString Executar(const QStringList& argumentos, int esperaMs);
};

}  // namespace robo
