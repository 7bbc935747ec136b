/*
 * Sends mail through Microsoft Graph by running curl: one request obtains an access token, another
 * posts the message with it. Each Executar writes its sensitive input to files in a private
 * temporary folder, builds the command, runs it, and passes the answer file to the matching Ler,
 * which turns JSON into a result. Exceptions derived from std::exception become error results, so
 * callers check the returned value. The token must be obtained first, since the send request takes
 * it as a parameter.
 */
#include "robot/uMicrosoftEmail.h"

#include "common/Json.h"
#include "common/Paths.h"
#include "platform/server/PlatformSettings.h"
#include "robot/uCurl.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace robo {

namespace {

// A request's own folder, readable by the robot's user only, removed afterwards.
class PastaRequisicao {
 public:
  // The X's are replaced by a random suffix, so concurrent requests get separate folders. A
  // failure throws, and the Executar that owns the folder reports it as an error result.
  PastaRequisicao() : dir_(QDir::tempPath() + "/fiscobot-graph-XXXXXX") {
    if (!dir_.isValid()) throw std::runtime_error("pasta temporária: " + dir_.errorString().toStdString());
    ::chmod(dir_.path().toLocal8Bit().constData(), 0700);
  }
  // Only composes the path. The answer file is not created here, so its existence after the run
  // shows that curl wrote it.
  QString arquivo(const QString& nome) const { return dir_.filePath(nome); }
  // A file with the robot's user as the only reader.
  QString gravar(const QString& nome, const QByteArray& bytes) const {
    const QString f = arquivo(nome);
    // The mode is given at creation, so the file is never readable by others even for a moment.
    // O_CLOEXEC keeps the descriptor from being inherited by the curl process.
    const int fd = ::open(f.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("não foi possível gravar " + f.toStdString());
    qsizetype feito = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 are accepted, the next round starts
    // at 4096 with 5904 left.
    while (feito < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.constData() + feito, static_cast<std::size_t>(bytes.size() - feito));
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("não foi possível gravar " + f.toStdString());
      }
      feito += n;
    }
    ::close(fd);
    return f;
  }

 private:
  QTemporaryDir dir_;
};

// The flag tells a missing file from one that is empty or cannot be opened; the last two both give
// empty text with the flag true.
QString lerArquivo(const QString& f, bool* existe) {
  QFile arq(f);
  *existe = arq.exists();
  if (!*existe || !arq.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(arq.readAll());
}

// An empty setting makes Curl leave out --cacert, and curl then uses its own default bundle.
QString caBundle() {
  return QString::fromStdString(fb::platform::currentPlatformSettings().caBundle);
}

QString semBarraFinal(QString url) {
  while (url.endsWith('/')) url.chop(1);
  return url;
}

}  // namespace

// ----------------------------------------------------------------------------- responses

TMicrosoftTokenGetData TMicrosoftTokenResponse::Ler(const QString& texto) {
  if (texto.trimmed().isEmpty()) return {};
  nlohmann::json j;
  try {
    j = fb::LerJson(texto.toStdString());
  } catch (const fb::EJsonInvalido& ex) {
    return TMicrosoftTokenGetData::NewErro("Erro na leitura da Resposta do Token.\nErro: " + QString::fromUtf8(ex.what()));
  }
  // A missing or null error means success. JSON that is not an object also lands here and gives a
  // result without a token, so the caller has to check Token.
  if (!j.is_object() || !j.contains("error") || j["error"].is_null()) {
    TMicrosoftTokenGetData r;
    if (j.is_object() && j.contains("expires_in")) {
      const auto& e = j["expires_in"];
      // The lifetime is accepted as a number or as text: 3599 and "3599" both give 3599, and other
      // text gives 0.
      r.ExpiraEm = e.is_number() ? e.get<int>() : QString::fromStdString(e.is_string() ? e.get<std::string>() : "").toInt();
    }
    if (j.is_object() && j.contains("access_token") && j["access_token"].is_string())
      r.Token = QString::fromStdString(j["access_token"].get<std::string>());
    return r;
  }
  // The error as an object with its message, or as the platform's code and description.
  nlohmann::json e = j["error"];
  // An error given as text may itself contain JSON. The text {"message":"x"} is unpacked and
  // yields "x", while a plain code such as invalid_client stays text and is joined with its
  // description below.
  if (e.is_string())
    if (std::optional<nlohmann::json> interno = fb::LerJsonSeValido(e.get<std::string>())) e = std::move(*interno);
  QString mensagem;
  if (e.is_object() && e.contains("message") && e["message"].is_string())
    mensagem = QString::fromStdString(e["message"].get<std::string>());
  else if (e.is_string())
    mensagem = QString::fromStdString(e.get<std::string>()) +
               (j.contains("error_description") && j["error_description"].is_string()
                    ? " - " + QString::fromStdString(j["error_description"].get<std::string>())
                    : QString());
  return TMicrosoftTokenGetData::NewErro("Token Erro: " + mensagem);
}

// The HTTP code passes through unchanged when the answer is blank or has no error key; an error or
// unreadable JSON sets it to 0 and fills the message.
TMicrosoftEmailGetData TMicrosoftEmailResponse::Ler(int codigo, const QString& texto) {
  if (texto.trimmed().isEmpty()) return {QString(), codigo};
  nlohmann::json j;
  try {
    j = fb::LerJson(texto.toStdString());
  } catch (const fb::EJsonInvalido& ex) {
    return {"Erro na leitura da Resposta.\nErro: " + QString::fromUtf8(ex.what()), 0};
  }
  if (!j.is_object() || !j.contains("error")) return {QString(), codigo};
  QString mensagem;
  const auto& e = j["error"];
  if (e.is_object() && e.contains("message") && e["message"].is_string())
    mensagem = QString::fromStdString(e["message"].get<std::string>());
  else if (e.is_string())
    mensagem = QString::fromStdString(e.get<std::string>());
  return {"Erro: " + mensagem, 0};
}

// ----------------------------------------------------------------------------- token

TMicrosoftTokenGetData TMicrosoftTokenRequest::Executar(const QString& urlToken, const QString& scope,
                                                        const QString& clientSecret, const QString& clientId,
                                                        const QString& locatario) {
  try {
    // The folder is removed when this object leaves the block, so it has to outlive the curl run
    // and the reading of the answer.
    PastaRequisicao pasta;
    const QString resposta = pasta.arquivo("resposta.txt");
    // Written without a line break, because curl url-encodes the file's whole content and a
    // trailing newline would become part of the secret.
    const QString segredo = pasta.gravar("segredo", clientSecret.toUtf8());
    Curl curl = Curl::New(tempoMaximoSegundos);
    curl.AddHeader("Content-Type", "application/x-www-form-urlencoded")
        .AddUrlEncoded("client_id", clientId)
        .AddUrlEncoded("scope", scope)
        .AddUrlEncodedArquivo("client_secret", segredo)
        .AddUrlEncoded("grant_type", "client_credentials")
        .SetRequest("POST", semBarraFinal(urlToken) + "/" + QUrl::toPercentEncoding(locatario) + "/oauth2/v2.0/token")
        .SetOutput(resposta)
        .SetCaCert(caBundle());
    // The request form would drop the url-encoded fields, which carry the entire token request
    // here.
    ultimoComando = curl.BuildSilentCommand();
    if (log) log("Comando para solicitar Token: " + Curl::Exibir(ultimoComando));
    // The wait is 5 seconds longer than curl's own limit, so curl normally gives up first: a limit
    // of 30 seconds gives a wait of 35000 ms.
    TPromptLine::Executar(ultimoComando, (tempoMaximoSegundos + 5) * 1000);
    bool existe = false;
    const QString texto = lerArquivo(resposta, &existe);
    if (!existe) return TMicrosoftTokenGetData::NewErro("Sem resposta da API do Token.");
    return TMicrosoftTokenResponse::Ler(texto);
  } catch (const std::exception& ex) {
    return TMicrosoftTokenGetData::NewErro("Erro ao solicitar Token.\nERRO: " + QString::fromUtf8(ex.what()));
  }
}

// ----------------------------------------------------------------------------- sendMail

QString TMicrosoftEmailRequest::GerarJSON(const QString& assunto, const QString& corpo, bool html,
                                          const TMicrosoftListaArquivos& anexos,
                                          const TMicrosoftListaEmails& destinatarios) {
  using J = nlohmann::ordered_json;
  // Starting from explicit arrays makes empty lists come out as [] rather than null.
  J para = J::array();
  for (int i = 0; i < destinatarios.Quantidade(); ++i)
    para.push_back({{"emailAddress", {{"address", destinatarios.Item(i).toStdString()}}}});
  J arquivos = J::array();
  // The content is copied as it stands. Graph expects contentBytes in base64, so the list must
  // already hold encoded text.
  for (int i = 0; i < anexos.Quantidade(); ++i)
    arquivos.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                        {"name", anexos.Item(i).first.toStdString()},
                        {"contentType", "text/plain"},
                        {"contentBytes", anexos.Item(i).second.toStdString()}});
  J mensagem = {{"subject", assunto.toStdString()},
                {"body", {{"contentType", html ? "html" : "text"}, {"content", corpo.toStdString()}}},
                {"toRecipients", para},
                {"attachments", arquivos}};
  const J raiz = {{"Message", mensagem}};
  return QString::fromStdString(raiz.dump());
}

TMicrosoftEmailGetData TMicrosoftEmailRequest::Executar(const QString& urlEmail, const QString& token, bool html,
                                                        const TMicrosoftListaArquivos& anexos,
                                                        const TMicrosoftListaEmails& destinatarios,
                                                        const QString& corpo, const QString& assunto,
                                                        const QString& remetente) {
  try {
    PastaRequisicao pasta;
    const QString resposta = pasta.arquivo("resposta.txt");
    // The body travels as a file, so attachments do not run into the size limit of a command line.
    const QString corpoJson = pasta.gravar("mensagem.json", GerarJSON(assunto, corpo, html, anexos, destinatarios).toUtf8());
    const QString autorizacao = pasta.gravar("cabecalhos", ("Authorization: Bearer " + token + "\r\n").toUtf8());
    Curl curl = Curl::New(tempoMaximoSegundos);
    // Percent-encoding keeps the sender within one path segment, with "@" left readable: "a/b@c"
    // becomes "a%2Fb@c".
    curl.SetRequest("POST", semBarraFinal(urlEmail) + "/" + QUrl::toPercentEncoding(remetente, "@") + "/sendMail")
        .AddHeaderArquivo(autorizacao)
        .AddHeader("Content-Type", "application/json")
        .SetBody(corpoJson)
        .SetOutput(resposta)
        .SetWriteOut("HttpCode:")
        .SetCaCert(caBundle());
    // Of the three forms, only this one reads the body from the named file; the others would send
    // the path itself as the message.
    ultimoComando = curl.BuildLocationCommand();
    const QString saida = TPromptLine::Executar(ultimoComando, (tempoMaximoSegundos + 5) * 1000);
    QString linha = saida;
    // This form does not silence curl, so its progress output is mixed into the text. The code is
    // therefore searched for by its marker, after line breaks are removed.
    linha.remove('\r').remove('\n');
    int codigo = 0;
    const int i = linha.indexOf("HttpCode:");
    // The marker has 9 characters and the code 3 digits: "HttpCode:202" gives 202. Without a
    // marker, or with curl's 000 for no HTTP answer, the code is 0.
    if (i >= 0) codigo = linha.mid(i + 9, 3).toInt();
    if (log) {
      log("Comando envio email: " + Curl::Exibir(ultimoComando));
      log("HttpCode resultado: " + linha);
      log("HttpCode de retorno: " + QString::number(codigo));
    }
    // Graph accepts a message with 202 and no body, so this case is settled before looking for an
    // answer file that may not exist.
    if (codigo == 202) return TMicrosoftEmailResponse::Ler(202, QString());
    bool existe = false;
    const QString texto = lerArquivo(resposta, &existe);
    if (existe) return TMicrosoftEmailResponse::Ler(codigo, texto);
    return {"Sem resposta da API.", 0};
  } catch (const std::exception& ex) {
    return {"Erro ao enviar Email.\nERRO: " + QString::fromUtf8(ex.what()), 0};
  }
}

}  // namespace robo
