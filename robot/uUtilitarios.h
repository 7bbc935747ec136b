// Small operations of the main window that other parts of the robot call: file names, accents,
// the machine's addresses and names, reading recipient XML files, and a wait that keeps the
// window alive.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <string_view>

namespace robo {

// The file name of the path with the first occurrence of its extension removed
// ("C:\\x\\Fiscobot.exe" gives "Fiscobot"; a name without extension stays as it is).
QString NomeArquivoSemExtensao(const QString& caminho);

// á à ã â -> a, é è ê -> e, í ì î -> i, ó ò ô õ -> o, ú ù û ü -> u, ç -> c, and their capitals.
QString RemoverAcentos(const QString& texto);

// The IPv4 address of the interface that reaches the network (the one a packet to the outside
// would leave from), else the first non-loopback IPv4 address, else 127.0.0.1. A non-empty
// `fixo` (a setting) is returned as it is.
QString ObterIPLocal(const QString& fixo = QString());

// The machine's external address from a what-is-my-IP service: an HTTP GET of `url` whose
// answer keeps only its digits and dots. "ERRO" when the url is empty or the request fails
// (the wait is bounded by `tempoMs`).
QString ObterIPExterno(const QString& url, int tempoMs = 5000);

QString ObterNomeComputador();
QString ObterUsuarioLogado();

// The whole text of <home>/XmlDestinatario/<nome>, the name found in any letter case; empty when
// the file is missing.
QString LerXmlDestinatario(const std::filesystem::path& home, const QString& nome);
// The whole text of the CT-e file <pasta>/<nome> (the service taker's folder), the name found in
// any letter case; raises "Não foi possível encontrar o arquivo XML <path> .Verifique se CTe está
// Autorizada." when it is missing.
QString LerXmlCTe(const std::filesystem::path& pasta, const QString& nome);

// The whole text of a file. When it is missing, `tela` gets "Não foi possível encontrar o
// arquivo .Verifique se arquivo Existe." and the read then fails.
QString LerArquivoXML(const QString& caminho, const std::function<void(const QString&)>& tela);

// <home>/parametros_logo.txt with the line "LOGO_PARCEIRO=" followed by the partner-logo folder
// and file, or "LOGO_PARCEIRO=" alone when no logo file is set.
void GravarParametrosLogo(const std::filesystem::path& home, const QString& arquivoLogo);

// The logo file `nome` of the partner-logo folder `pasta`: only a plain file name that exists
// there, never a path out of the folder; empty otherwise.
std::filesystem::path ArquivoLogoParceiro(const QString& pasta, const QString& nome);

// The whole text of a file, UTF-8 or Windows-1252 (a UTF-8 byte-order mark dropped).
QString lerTextoArquivo(const std::filesystem::path& arquivo);
// Writes a text file as the robot's files are kept: Windows-1252, CRLF line ends, replaced
// atomically.
void gravarTextoArquivo(const std::filesystem::path& arquivo, QString texto);
// The same for a text held as UTF-8 (a reply of many MB is not made a QString to be written).
void gravarTextoArquivoUtf8(const std::filesystem::path& arquivo, std::string_view utf8);

// A text that came from outside (a command, a settings value) as a log line quotes it: between
// double quotes, with control and format characters and line separators as "?", so that it can
// neither start nor disguise a line, and at most `maximo` characters, a longer one cut with "…"
// and followed by its whole length: "ABC…" (3002 caracteres). Other marks may stand for the
// quotes ("[" and "]" around a section's name), or none.
QString textoParaLog(const QString& texto, int maximo = 120, const QString& abre = "\"", const QString& fecha = "\"");

// Waits that long while the event loop runs (timers and window messages are handled meanwhile).
void Aguardar(qint64 milissegundos);

}  // namespace robo
