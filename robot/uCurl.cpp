/*
 * Turns request pieces collected by chained setters into an argument vector for curl, and runs
 * such a vector. The setters only store values, so the order of calls matters just among repeated
 * headers and fields; montar fixes the order of the arguments when a Build method asks for one of
 * the three forms. The vector then goes to TPromptLine::Executar to be run and to Exibir for a
 * masked log line.
 */
#include "robot/uCurl.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace robo {

Curl& Curl::AddHeader(const QString& nome, const QString& valor) {
  cabecalhos_.push_back({nome, valor, false});
  return *this;
}
Curl& Curl::AddHeaderArquivo(const QString& arquivo) {
  cabecalhos_.push_back({QString(), arquivo, true});
  return *this;
}
// The form decides what this text means: the location form takes it as the name of a file to send,
// the other two send the text itself.
Curl& Curl::SetBody(const QString& corpo) {
  corpo_ = corpo;
  return *this;
}
Curl& Curl::SetRequest(const QString& metodo, const QString& url) {
  metodo_ = metodo;
  url_ = url;
  return *this;
}
Curl& Curl::SetData(const QString& dados) {
  dados_ = dados.trimmed();
  return *this;
}
Curl& Curl::SetOutput(const QString& arquivo) {
  saida_ = arquivo;
  return *this;
}
Curl& Curl::SetUser(const QString& usuario, const QString& senha) {
  usuario_ = usuario;
  senha_ = senha;
  return *this;
}
Curl& Curl::SetLocation() {
  localizacao_ = true;
  return *this;
}
Curl& Curl::AddForm(const QString& nome, const QString& valor) {
  formulario_.push_back({nome, valor, false});
  return *this;
}
Curl& Curl::SetWriteOut(const QString& prefixo) {
  writeOut_ = prefixo;
  return *this;
}
Curl& Curl::AddUrlEncoded(const QString& nome, const QString& valor) {
  urlEncoded_.push_back({nome, valor, false});
  return *this;
}
Curl& Curl::AddUrlEncodedArquivo(const QString& nome, const QString& arquivo) {
  urlEncoded_.push_back({nome, arquivo, true});
  return *this;
}
Curl& Curl::SetTag(const QString& texto) {
  tag_ = texto;
  return *this;
}
Curl& Curl::SetCert(const QString& arquivo) {
  cert_ = arquivo;
  return *this;
}
Curl& Curl::SetKey(const QString& arquivo) {
  chave_ = arquivo;
  return *this;
}
Curl& Curl::SetCaCert(const QString& arquivo) {
  caCert_ = arquivo;
  return *this;
}

// Builds afresh from the stored pieces without changing them, so one object can yield several
// forms. The request form leaves out url-encoded fields, client certificate and key even when they
// were set.
QStringList Curl::montar(Forma f) const {
  const bool silenciosa = f == Forma::Silenciosa, requisicao = f == Forma::Requisicao;
  const QString opcaoCabecalho = silenciosa ? "-H" : "--header";
  QStringList a = {"curl"};
  if (silenciosa) a << "-s";
  else a << "--location";
  if (requisicao) a << "--request" << metodo_ << url_;
  for (const RCurlHeader& h : cabecalhos_) a << opcaoCabecalho << (h.arquivo ? "@" + h.valor : h.nome + ": " + h.valor);
  for (const RCurlFormData& d : formulario_) a << "-F" << d.nome + "=" + d.valor;
  // An empty body or a bare "{}" counts as no body, so no data option is added for it.
  if (corpoDefinido()) {
    if (f == Forma::Localizacao) a << "--data-binary" << "@" + corpo_;
    else a << "-d" << corpo_;
  }
  if (silenciosa) a << "-X" << metodo_ << url_;
  else if (!requisicao) a << "--request" << metodo_ << url_;
  if (!dados_.isEmpty()) a << "--data" << dados_;
  if (!requisicao)
    for (const RCurlFormData& d : urlEncoded_) a << "--data-urlencode" << d.nome + (d.arquivo ? "@" : "=") + d.valor;
  // The maximum time bounds every form (our wait for the tool as well).
  if (tempoMaximo_ > 0) a << "--max-time" << QString::number(tempoMaximo_);
  a << "-o" << saida_;
  if (localizacao_) a << "-L";
  // Credentials go in only when both parts are present; a user without a password is dropped
  // silently.
  if (!usuario_.isEmpty() && !senha_.isEmpty()) a << "-u" << usuario_ + ":" + senha_;
  // curl replaces %{http_code} after the transfer and prints it to standard output, apart from the
  // answer saved by -o: the prefix "HttpCode:" gives "HttpCode:202".
  if (!writeOut_.isEmpty()) a << "-w" << writeOut_ + "%{http_code}";
  if (!requisicao) {
    if (!cert_.isEmpty()) a << "--cert" << cert_;
    if (!chave_.isEmpty()) a << "--key" << chave_;
  }
  if (!caCert_.isEmpty()) a << "--cacert" << caCert_;
  return a;
}

QStringList Curl::BuildSilentCommand() const { return montar(Forma::Silenciosa); }
QStringList Curl::BuildRequestCommand() const { return montar(Forma::Requisicao); }
QStringList Curl::BuildLocationCommand() const { return montar(Forma::Localizacao); }

// Each value is judged by the option just before it, so masking relies on option and value being
// separate items. After -u, "ana:abc" becomes "ana:*****".
QString Curl::Exibir(const QStringList& argumentos) {
  QStringList partes;
  for (int i = 0; i < argumentos.size(); ++i) {
    QString v = argumentos[i];
    const QString anterior = i > 0 ? argumentos[i - 1] : QString();
    if (anterior == "-u") v = v.section(':', 0, 0) + ":*****";
    else if ((anterior == "-H" || anterior == "--header") && v.startsWith("authorization:", Qt::CaseInsensitive))
      v = "Authorization: *****";
    if (v.contains(' ') || v.isEmpty()) v = "\"" + v + "\"";
    partes << v;
  }
  return partes.join(' ');
}

QString TPromptLine::Executar(const QStringList& argumentos, int esperaMs) {
  if (argumentos.isEmpty()) return {};
  const QString programa = QStandardPaths::findExecutable(argumentos.first());
  if (programa.isEmpty()) return {};
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // With the null device as input, a program that asks for something reads end of file instead of
  // waiting for an answer.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(programa, argumentos.mid(1));
  if (!p.waitForStarted(esperaMs)) return {};
  // This wait is counted apart from the one for the start. After a kill, whatever was printed
  // until then is still returned, and the exit code is not reported.
  if (!p.waitForFinished(esperaMs)) {
    p.kill();
    p.waitForFinished(2000);
  }
  return QString::fromUtf8(p.readAll());
}

}  // namespace robo
