/*
 * Refreshes local files and folders from https addresses without touching a target until the whole
 * batch has been downloaded and checked. Each download lands under a temporary name beside its
 * target, is optionally prepared, has its text checked unless it is a folder, and is then renamed
 * into place. On top of that, an age test decides whether a batch needs fetching at all, and a
 * wrapper builds the two-archive batch of one family and turns failures into false. A separate
 * parser reads a list of SHA-256 digests into a map keyed by file path.
 */
#include "platform/server/DownloadReplace.h"

#include <chrono>
#include <random>
#include <system_error>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"

namespace fb::platform {
namespace fs = std::filesystem;

namespace {

// The temporary files of one refresh, removed whatever happens.
struct Temporarios {
  std::vector<fs::path> paths;
  ~Temporarios() {
    std::error_code ec;
    for (const auto& p : paths) fs::remove_all(p, ec);
  }
};

// The caller's HTTP settings, restored after the downloads.
struct VerificacaoObrigatoria {
  // Held by reference, so the settings object must outlive this guard.
  THttpSettings& http;
  bool ignorar;
  explicit VerificacaoObrigatoria(THttpSettings& h) : http(h), ignorar(h.IgnoreInvalidCertificates) {
    http.IgnoreInvalidCertificates = false;
  }
  ~VerificacaoObrigatoria() { http.IgnoreInvalidCertificates = ignorar; }
};

}  // namespace

// Works in passes over the whole batch: addresses, downloads, checks, replacement. An exception in
// the first three leaves the targets as they were.
void BaixarConferirSubstituir(TqbkKarstX& karst, const std::vector<TArquivoBaixado>& arquivos) {
  for (const auto& a : arquivos)
    if (!fb::istartsWith(fb::trim(a.url), "https://"))
      throw EKarstError("Endereço de download recusado (somente https): " + a.url, EKarstError::Kind::NaoSuportado);

  Temporarios temporarios;
  std::random_device rd;
  std::vector<fs::path> novos;
  {
    // The inner block ends this guard right after the last download, and also when one throws, so
    // the caller's choice is back before any checking starts.
    VerificacaoObrigatoria verificar(karst.HttpSettings());
    for (const auto& a : arquivos) {
      // Beside the target (same file system, so the rename below is atomic), hidden, with an
      // extension so that the archive's one file becomes this file, or a final separator so
      // that a folder receives every entry.
      fs::path tmp = a.destino.parent_path() /
                     ("." + a.destino.filename().string() + "." + std::to_string(rd()) + ".tmp");
      // Registered before the download starts, so that a partly written file is removed too. After
      // a successful rename the path no longer exists and its removal does nothing.
      temporarios.paths.push_back(tmp);
      std::error_code ec;
      fs::create_directories(a.destino.parent_path(), ec);
      const std::string alvo = a.pasta ? tmp.string() + "/" : tmp.string();
      if (a.sha256.empty())
        karst.BaixarArquivo(fb::trim(a.url), alvo);
      else
        karst.BaixarArquivo(fb::trim(a.url), alvo, a.sha256);
      novos.push_back(tmp);
    }
  }
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    std::error_code ec;
    if (arquivos[i].pasta ? !fs::is_directory(novos[i], ec) : !fs::is_regular_file(novos[i], ec))
      throw EKarstError("O arquivo baixado de " + arquivos[i].url + " não foi gravado", EKarstError::Kind::Arquivo);
    // Runs before the text check, which therefore sees the prepared content.
    if (arquivos[i].preparar) arquivos[i].preparar(novos[i]);
    if (arquivos[i].pasta) continue;
    std::string texto = fb::lower(fb::textFileToUtf8(fb::readFile(novos[i])));
    // Both sides are lowered, so case does not matter; an empty required text is found in any
    // file.
    if (texto.find(fb::lower(arquivos[i].textoObrigatorio)) == std::string::npos)
      throw EKarstError("O arquivo baixado de " + arquivos[i].url + " não é o esperado: falta \"" +
                            arquivos[i].textoObrigatorio + "\"",
                        EKarstError::Kind::Arquivo);
  }
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    std::error_code ec;
    if (arquivos[i].pasta) {
      // A folder cannot be renamed over a folder that has content: what is there goes first.
      if (fs::exists(fs::symlink_status(arquivos[i].destino, ec))) fs::remove_all(arquivos[i].destino, ec);
    } else {
      // The new file takes the permission bits of the one it replaces.
      auto st = fs::status(arquivos[i].destino, ec);
      if (!ec && fs::exists(st)) fs::permissions(novos[i], st.permissions(), ec);
    }
    // Sets ec afresh, so an error ignored in the steps above does not count as a failed
    // replacement.
    fs::rename(novos[i], arquivos[i].destino, ec);
    if (ec)
      throw EKarstError("Não foi possível substituir " + arquivos[i].destino.string() + ": " + ec.message(),
                        EKarstError::Kind::Arquivo);
  }
}

std::map<std::string, std::string> LerListaResumos(std::string_view texto) {
  std::map<std::string, std::string> resumos;
  int numero = 0;
  for (std::string linha : fb::split(std::string(texto), '\n')) {
    ++numero;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (fb::trim(linha).empty()) continue;
    auto invalida = [&](const std::string& motivo) {
      return EKarstError("Lista de resumos inválida, linha " + std::to_string(numero) + ": " + motivo,
                         EKarstError::Kind::Arquivo);
    };
    // 64 digest characters, a blank, a blank or "*", and at least one character of name make 67.
    if (linha.size() < 67 || linha[64] != ' ' || (linha[65] != ' ' && linha[65] != '*'))
      throw invalida("esperado \"<resumo SHA-256>  <arquivo>\"");
    std::string resumo = fb::lower(linha.substr(0, 64));
    if (resumo.find_first_not_of("0123456789abcdef") != std::string::npos) throw invalida("resumo SHA-256 inválido");
    std::string caminho = linha.substr(66);
    // Dropped before the map is filled, so "./a.zip" and "a.zip" count as the same file and the
    // second is refused.
    if (fb::startsWith(caminho, "./")) caminho = caminho.substr(2);
    if (fb::trim(caminho).empty()) throw invalida("arquivo não informado");
    if (!resumos.emplace(caminho, resumo).second) throw invalida("arquivo repetido: " + caminho);
  }
  return resumos;
}

// One missing or old file refreshes the whole batch. The client is passed as a function so that it
// is obtained only when a download is due.
bool AtualizarArquivosAntigos(const std::function<TqbkKarstX&()>& karst, const std::vector<TArquivoBaixado>& arquivos,
                              int horasMaximas) {
  const auto agora = fs::file_time_type::clock::now();
  bool antigo = false;
  for (const auto& a : arquivos) {
    std::error_code ec;
    const auto t = fs::last_write_time(a.destino, ec);
    if (ec) {
      antigo = true;
      break;
    }
    // The distance is taken in either direction, so a file dated far in the future also counts as
    // old. Hours are truncated: with a limit of 24, 23 h 59 min is still fresh.
    const auto d = agora > t ? agora - t : t - agora;
    if (std::chrono::duration_cast<std::chrono::hours>(d).count() >= horasMaximas) {
      antigo = true;
      break;
    }
  }
  if (!antigo) return false;
  BaixarConferirSubstituir(karst(), arquivos);
  for (const auto& a : arquivos) {
    std::error_code ec;
    // Makes the next call measure age from this refresh, whatever time the new file carried.
    fs::last_write_time(a.destino, agora, ec);
  }
  return true;
}

// False covers fresh files, a blank address or file name, and any failure, so callers cannot tell
// these apart.
bool AtualizarServidoresFamilia(const std::function<TqbkKarstX&()>& karst, const std::string& endereco,
                                const std::string& familia, const std::string& arquivoProducao,
                                const std::string& portalProducao, const std::string& arquivoHomologacao,
                                const std::string& portalHomologacao) {
  try {
    std::string base = fb::trim(endereco);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty() || arquivoProducao.empty() || arquivoHomologacao.empty()) return false;
    // The family appears as folder and as file prefix: "abc" gives
    // ".../ini-servidores/abc/abcServidoresProd.zip".
    const std::string pasta = base + "/ini-servidores/" + familia + "/" + familia;
    return AtualizarArquivosAntigos(
        karst, {{pasta + "ServidoresProd.zip", arquivoProducao, "endereco=" + portalProducao, {}, {}, false},
                {pasta + "ServidoresHom.zip", arquivoHomologacao, "endereco=" + portalHomologacao, {}, {}, false}});
  } catch (...) {
    return false;
  }
}

}  // namespace fb::platform
