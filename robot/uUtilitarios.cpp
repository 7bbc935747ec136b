/*
 * Turns values from files, the network and the system into the texts the robot works with, and
 * writes its text files. The XML readers find or check a file and hand it to lerTextoArquivo,
 * differing in how they answer a missing one: empty text, an exception or a screen message. The
 * writers settle line ends first and then convert to Windows-1252. ObterIPExterno and Aguardar run
 * a nested event loop, so other handlers of the calling thread can run before they return. The
 * functions keep no state between calls.
 */
#include "robot/uUtilitarios.h"

#include "common/Encoding.h"
#include "common/Paths.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

#include <arpa/inet.h>
#include <stdexcept>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace robo {

namespace fs = std::filesystem;

QString NomeArquivoSemExtensao(const QString& caminho) {
  QString nome = caminho;
  nome.replace('\\', '/');
  nome = nome.mid(nome.lastIndexOf('/') + 1);
  const int ponto = nome.lastIndexOf('.');
  // Covers both no dot (-1) and a dot in first place (0): ".config" stays whole and does not
  // become an empty name.
  if (ponto <= 0) return nome;
  const QString ext = nome.mid(ponto);
  return nome.remove(nome.indexOf(ext), ext.size());
}

QString RemoverAcentos(const QString& texto) {
  // The two lists pair by position, 19 letters and 19 replacements for each case, so a letter
  // added to one needs its partner at the same place in the other.
  return QString::fromStdString(fb::replaceChars(texto.toStdString(), "áàãâéèêíìîóòôõúùûüçÁÀÃÂÉÈÊÍÌÎÓÒÔÕÚÙÛÜÇ",
                                                 "aaaaeeeiiioooouuuucAAAAEEEIIIOOOOUUUUC"));
}

QString ObterIPLocal(const QString& fixo) {
  if (!fixo.trimmed().isEmpty()) return fixo.trimmed();
  // A UDP "connection" sends nothing; it only makes the kernel choose the outgoing interface.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &destino.sin_addr);
    sockaddr_in local{};
    socklen_t tam = sizeof local;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&destino), sizeof destino) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &tam) == 0;
    ::close(fd);
    // An all-zero address means the kernel settled on no interface, so the search goes on with the
    // interface list.
    if (ok && local.sin_addr.s_addr != 0) {
      char texto[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &local.sin_addr, texto, sizeof texto)) return QString::fromLatin1(texto);
    }
  }
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
  return "127.0.0.1";
}

QString ObterIPExterno(const QString& url, int tempoMs) {
  const QUrl endereco(url.trimmed());
  if (url.trimmed().isEmpty() || !endereco.isValid()) return "ERRO";
  QNetworkAccessManager rede;
  QNetworkRequest pedido(endereco);
  pedido.setTransferTimeout(tempoMs);
  QNetworkReply* resposta = rede.get(pedido);
  QEventLoop laco;
  QObject::connect(resposta, &QNetworkReply::finished, &laco, &QEventLoop::quit);
  // The transfer timeout counts time without progress, so a slow trickle could outlast it. This
  // timer bounds the whole wait, 5500 ms for the default 5000, and leaves the request time to end
  // by itself first.
  QTimer::singleShot(tempoMs + 500, &laco, &QEventLoop::quit);
  laco.exec();
  QString ip = "ERRO";
  if (resposta->isFinished() && resposta->error() == QNetworkReply::NoError) {
    ip.clear();
    // Drops markup, labels and line ends around the address. An answer without digits or dots
    // gives an empty text, not "ERRO".
    for (QChar c : QString::fromUtf8(resposta->readAll()))
      if (c.isDigit() || c == '.') ip += c;
    ip = ip.trimmed();
  } else {
    resposta->abort();
  }
  resposta->deleteLater();
  return ip;
}

QString ObterNomeComputador() {
  char nome[256] = {};
  // The last byte is held back and stays zero, so a name cut at 255 bytes still ends.
  if (::gethostname(nome, sizeof nome - 1) != 0) return QString();
  return QString::fromLocal8Bit(nome);
}

QString ObterUsuarioLogado() {
  // The effective user counts, so a process running under another identity reports that one. A
  // user id without a passwd entry gives an empty text.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
  return QString();
}

QString lerTextoArquivo(const fs::path& arquivo) {
  return QString::fromStdString(fb::textFileToUtf8(fb::readFile(arquivo)));
}

void gravarTextoArquivo(const fs::path& arquivo, QString texto) {
  // CR LF is first reduced to LF; otherwise the second replacement would turn it into CR CR LF.
  texto.replace("\r\n", "\n").replace('\n', "\r\n");
  fb::writeFileAtomic(arquivo, fb::utf8ToWindows1252(texto.toStdString()));
}

void gravarTextoArquivoUtf8(const fs::path& arquivo, std::string_view utf8) {
  // Every line end CR LF, in one pass: a CR LF stays, a LF alone gains its CR.
  std::string t;
  // Room for one extra CR per LF is the most the loop can add, so the buffer does not grow:
  // "a\nb\r\n" reserves 5 + 2 bytes and uses 6.
  t.reserve(utf8.size() + static_cast<std::size_t>(std::count(utf8.begin(), utf8.end(), '\n')));
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) t += '\r';
    t += utf8[i];
  }
  fb::writeFileAtomic(arquivo, fb::utf8ToWindows1252(t));
}

QString LerXmlDestinatario(const fs::path& home, const QString& nome) {
  // The component writes "<key>-nfe.xml"; callers may ask for "<key>-nfe.XML".
  const std::optional<fs::path> arquivo = fb::findInFolderNoCase(home / "XmlDestinatario", nome.toStdString());
  if (!arquivo) return QString();
  return lerTextoArquivo(*arquivo);
}

QString LerXmlCTe(const fs::path& pasta, const QString& nome) {
  // The component writes "<key>-cte.xml"; the robot asks for "<key>-cte.XML".
  const std::optional<fs::path> arquivo = fb::findInFolderNoCase(pasta, nome.toStdString());
  if (!arquivo)
    throw std::runtime_error(
        QString("Não foi possível encontrar o arquivo XML %1 .Verifique se CTe está Autorizada.")
            .arg(QString::fromStdString((pasta / nome.toStdString()).string()))
            .toStdString());
  return lerTextoArquivo(*arquivo);
}

QString LerArquivoXML(const QString& caminho, const std::function<void(const QString&)>& tela) {
  std::error_code ec;
  if (!fs::exists(caminho.toStdString(), ec) && tela)
    tela("Não foi possível encontrar o arquivo .Verifique se arquivo Existe.");
  return lerTextoArquivo(caminho.toStdString());
}

void GravarParametrosLogo(const fs::path& home, const QString& arquivoLogo) {
  QString linha = "LOGO_PARCEIRO=";
  if (!arquivoLogo.isEmpty())
    linha += QString::fromStdString((home / "LOGOS_PARCEIRO").string()) + "/" + arquivoLogo;
  // The LF becomes CR LF in gravarTextoArquivo.
  gravarTextoArquivo(home / "parametros_logo.txt", linha + "\n");
}

QString textoParaLog(const QString& texto, int maximo, const QString& abre, const QString& fecha) {
  QString r = abre;
  int caracteres = 0;
  qsizetype i = 0;
  // Counts whole characters, not UTF-16 units, so a surrogate pair costs one of `maximo` and is
  // never split by the cut.
  while (i < texto.size() && caracteres < maximo) {
    char32_t c = texto[i].unicode();
    qsizetype n = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(texto[i], texto[i + 1]);
      n = 2;
    }
    switch (QChar::category(c)) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      // Only a surrogate without its partner gets here, because a pair was joined into one code
      // point above.
      case QChar::Other_Surrogate:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        r += u'?';
        break;
      default:
        r += texto.mid(i, n);
    }
    i += n;
    ++caracteres;
  }
  // A text of exactly `maximo` characters ends here uncut. With `maximo` 3, "ABCDE" leaves the
  // loop at 3 and becomes "ABC…" (5 caracteres).
  if (i == texto.size()) return r + fecha;
  return r + u'…' + fecha + QString(" (%1 caracteres)").arg(texto.toUcs4().size());
}

void Aguardar(qint64 milissegundos) {
  if (milissegundos <= 0) return;
  QEventLoop laco;
  QTimer::singleShot(milissegundos, &laco, &QEventLoop::quit);
  laco.exec();
}

std::filesystem::path ArquivoLogoParceiro(const QString& pasta, const QString& nome) {
  // Separators and the dot names are refused before the join, because an absolute name would
  // replace the folder and ".." would climb out of it.
  if (nome.isEmpty() || nome.contains('/') || nome.contains('\\') || nome == ".." || nome == ".") return {};
  const std::filesystem::path arquivo = std::filesystem::path(pasta.toStdString()) / nome.toStdString();
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as a missing logo and does not
  // raise.
  return std::filesystem::exists(arquivo, ec) ? arquivo : std::filesystem::path();
}

}  // namespace robo
