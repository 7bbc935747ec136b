/*
 * Turns the command line and the job's two files, the key plus ".cfg" and ".msg", into the
 * arguments and mail settings of one send. DefinirLinhaComando has to run before Carregar, which
 * takes the arguments, checks the key and records folder and key in function-local statics from
 * which LerConfiguracao builds its paths. The files are read as raw bytes, removed, and only then
 * interpreted. Unreadable files and malformed values end in exceptions that name the file.
 */
#include "mailprogram/uPostwickParams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/Encoding.h"
#include "common/Text.h"

namespace postwick {
namespace {

// Empty until DefinirLinhaComando runs; every argument then reads as empty, and ValidarChave
// refuses the empty key.
std::vector<std::string>& linhaComando() {
  static std::vector<std::string> a;
  return a;
}

// The job between Carregar and LerConfiguracao.
std::string& pastaJob() {
  static std::string p;
  return p;
}
std::string& nomeJob() {
  static std::string n;
  return n;
}

std::string motivo(int erro) {
  switch (erro) {
    case ENOENT: return "o arquivo não existe";
    case EACCES: return "acesso negado";
    case EISDIR: return "é uma pasta";
    default: return std::strerror(erro);
  }
}

// Returns the raw bytes, since the encoding is settled later in linhas. A folder opens without
// error for reading, so EISDIR shows up at the read.
std::string lerArquivo(const std::string& caminho) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EPostwickArquivoException("Não foi possível abrir o arquivo " + caminho + ": " + motivo(errno) + ".");
  std::string dados;
  char bloco[8192];
  for (;;) {
    ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the close, which may change errno.
      const int erro = errno;
      ::close(fd);
      throw EPostwickArquivoException("Não foi possível ler o arquivo " + caminho + ": " + motivo(erro) + ".");
    }
    dados.append(bloco, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return dados;
}

// The file's lines as a text list loads them: a UTF-8 byte-order mark marks UTF-8, anything else
// is Windows-1252; lines end at CR LF, LF or CR, and a final line end adds no empty line.
std::vector<std::string> linhas(const std::string& bytes) {
  static const std::string bom = "\xEF\xBB\xBF";
  const std::string texto =
      bytes.starts_with(bom) ? bytes.substr(bom.size()) : fb::windows1252ToUtf8(bytes);
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t fim = texto.find_first_of("\r\n", i);
    if (fim == std::string::npos) {
      r.push_back(texto.substr(i));
      break;
    }
    r.push_back(texto.substr(i, fim - i));
    i = fim + 1;
    // CR LF counts as one line end, so "a\r\n\r\nb" gives "a", an empty line and "b".
    if (texto[fim] == '\r' && i < texto.size() && texto[i] == '\n') ++i;
  }
  return r;
}

// Indexed like the lines in InterpretarConfiguracao, and used to name a line in error messages:
// index 2 gives "linha 3 (Porta)". The two orders must stay the same.
const char* const kCampos[] = {"CC",           "CCo",          "Porta",        "Senha",
                               "Usuario",      "Assunto",      "marcador",     "Autenticacao",
                               "ConteudoHtml", "ServidorSmtp", "EmailRemetente", "EmailDestinatario"};

std::string nomeLinha(int i) { return "linha " + std::to_string(i + 1) + " (" + kCampos[i] + ")"; }

int inteiro(const std::string& valor, int i, const std::string& arquivo) {
  const std::string t = fb::trim(valor);
  std::size_t p = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // At most 11 digits after the sign, leading zeros included, so strtoll cannot overflow and the
  // int range check below sees the true value.
  bool ok = p < t.size() && t.size() - p <= 11;
  for (std::size_t k = p; ok && k < t.size(); ++k) ok = t[k] >= '0' && t[k] <= '9';
  long long n = ok ? std::strtoll(t.c_str(), nullptr, 10) : 0;
  if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
    throw EPostwickConversaoException("A " + nomeLinha(i) + " do arquivo " + arquivo + " não é um número inteiro: \"" +
                                      valor + "\".");
  return static_cast<int>(n);
}

// A number is true unless 0; the words true and false in any letter case.
bool logico(const std::string& valor, int i, const std::string& arquivo) {
  const std::string t = fb::trim(valor);
  if (fb::iequals(t, "true")) return true;
  if (fb::iequals(t, "false")) return false;
  // Limiting the characters keeps out the hexadecimal, "inf" and "nan" forms that strtod would
  // take. The checks after it refuse leftovers such as "1-2" and overflows such as "1e999"; "0.0"
  // is false and "-1" true.
  if (!t.empty() && t.find_first_not_of("+-0123456789.eE") == std::string::npos) {
    char* fim = nullptr;
    errno = 0;
    const double d = std::strtod(t.c_str(), &fim);
    if (fim && *fim == '\0' && std::isfinite(d)) return d != 0;
  }
  throw EPostwickConversaoException("A " + nomeLinha(i) + " do arquivo " + arquivo +
                                    " não é um valor lógico (um número, true ou false): \"" + valor + "\".");
}

void apagar(const std::string& caminho) {
  std::error_code ec;
  std::filesystem::remove(caminho, ec);
}

}  // namespace

void TPostwickParams::DefinirLinhaComando(std::vector<std::string> argumentos) {
  linhaComando() = std::move(argumentos);
}

// The first argument that contains the name anywhere wins, and its value is what follows the first
// "=", or the whole argument without one. The order of the command line therefore matters:
// "DirXML=x" also matches a lookup of "XML". No match leaves the value empty.
void TPostwickParams::ObterArgumento(const std::string& nome, std::string& valor) {
  valor.clear();
  for (const auto& a : linhaComando()) {
    if (a.find(nome) == std::string::npos) continue;
    const auto igual = a.find('=');
    valor = igual == std::string::npos ? a : a.substr(igual + 1);
    return;
  }
}

void TPostwickParams::LerArgumentos(RPostwickArgumentos& argumentos) {
  ObterArgumento("XML", argumentos.XML);
  ObterArgumento("DirXML", argumentos.DirXML);
  ObterArgumento("DirRTM", argumentos.DirRTM);
  ObterArgumento("ArquivoRTM", argumentos.ArquivoRTM);
}

// The key becomes part of the paths that LerConfiguracao reads and deletes, so it must name a file
// directly in the job folder. Two dots in a row are refused anywhere, even in "a..b".
void TPostwickParams::ValidarChave(const std::string& chave) {
  if (chave.empty() || chave.find('/') != std::string::npos || chave.find('\\') != std::string::npos ||
      chave.find("..") != std::string::npos)
    throw EPostwickChaveInvalidaException("A chave \"" + chave +
                                          "\" não é um nome de arquivo simples: nenhum arquivo do envio foi lido.");
}

void TPostwickParams::Carregar(const std::string& pasta, RNFeEmailSettings& configuracao,
                               RPostwickArgumentos& argumentos) {
  LerArgumentos(argumentos);
  ValidarChave(argumentos.XML);
  nomeJob() = argumentos.XML;
  // The key is appended directly, so the folder must end with its separator.
  pastaJob() = pasta;
  LerConfiguracao(configuracao);
}

void TPostwickParams::LerConfiguracao(RNFeEmailSettings& configuracao) {
  const std::string cfg = pastaJob() + nomeJob() + ".cfg";
  const std::string msg = pastaJob() + nomeJob() + ".msg";
  std::string bytesCfg, bytesMsg;
  try {
    bytesCfg = lerArquivo(cfg);
    bytesMsg = lerArquivo(msg);
  } catch (...) {
    // When either file cannot be read both are removed, and the original exception goes on to the
    // caller. Removal errors are ignored, so they cannot replace it.
    apagar(cfg);
    apagar(msg);
    throw;
  }
  apagar(cfg);
  apagar(msg);
  // Assigned only once everything has been converted, so a malformed value leaves the caller's
  // settings unchanged; the files are gone by then.
  configuracao = InterpretarConfiguracao(bytesCfg, bytesMsg, cfg);
}

RNFeEmailSettings TPostwickParams::InterpretarConfiguracao(const std::string& bytesCfg, const std::string& bytesMsg,
                                                           const std::string& arquivoCfg) {
  const std::vector<std::string> l = linhas(bytesCfg);
  // Lines past the twelfth are ignored. An empty last field still needs its own line end to count
  // as a line. With 9 lines the message says "faltam as linhas 10 a 12".
  if (l.size() < 12) {
    const int n = static_cast<int>(l.size());
    const std::string falta =
        n == 11 ? "falta a " + nomeLinha(11) : "faltam as linhas " + std::to_string(n + 1) + " a 12";
    throw EPostwickLinhaAusenteException("O arquivo " + arquivoCfg + " tem " + std::to_string(n) +
                                         (n == 1 ? " linha" : " linhas") + ", e não doze: " + falta + ".");
  }
  RNFeEmailSettings c;
  c.CC = l[0];
  c.CCo = l[1];
  c.Porta = inteiro(l[2], 2, arquivoCfg);
  c.Senha = l[3];
  c.Usuario = l[4];
  c.Assunto = l[5];
  // Index 6, "marcador", has to be present but its content is not used.
  c.Autenticacao = logico(l[7], 7, arquivoCfg);
  c.ConteudoHtml = logico(l[8], 8, arquivoCfg);
  c.ServidorSmtp = l[9];
  c.EmailRemetente = l[10];
  c.EmailDestinatario = l[11];
  // Whatever line ends the file had, each line of the body gets CR LF, the last one included; an
  // empty file gives an empty body.
  for (const auto& linha : linhas(bytesMsg)) c.Mensagem += linha + "\r\n";
  return c;
}

}  // namespace postwick
