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
    for (const auto& p : paths) fs::remove(p, ec);
  }
};

// The caller's HTTP settings, restored after the downloads.
struct VerificacaoObrigatoria {
  THttpSettings& http;
  bool ignorar;
  explicit VerificacaoObrigatoria(THttpSettings& h) : http(h), ignorar(h.IgnoreInvalidCertificates) {
    http.IgnoreInvalidCertificates = false;
  }
  ~VerificacaoObrigatoria() { http.IgnoreInvalidCertificates = ignorar; }
};

}  // namespace

void BaixarConferirSubstituir(TqbkKarstX& karst, const std::vector<TArquivoBaixado>& arquivos) {
  for (const auto& a : arquivos)
    if (!fb::istartsWith(fb::trim(a.url), "https://"))
      throw EKarstError("Endereço de download recusado (somente https): " + a.url, EKarstError::Kind::NaoSuportado);

  Temporarios temporarios;
  std::random_device rd;
  std::vector<fs::path> novos;
  {
    VerificacaoObrigatoria verificar(karst.HttpSettings());
    for (const auto& a : arquivos) {
      // Beside the target (same file system, so the rename below is atomic), hidden, with an
      // extension so that the archive's one file becomes this file.
      fs::path tmp = a.destino.parent_path() /
                     ("." + a.destino.filename().string() + "." + std::to_string(rd()) + ".tmp");
      temporarios.paths.push_back(tmp);
      karst.BaixarArquivo(fb::trim(a.url), tmp.string());
      novos.push_back(tmp);
    }
  }
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    std::error_code ec;
    if (!fs::is_regular_file(novos[i], ec))
      throw EKarstError("O arquivo baixado de " + arquivos[i].url + " não foi gravado", EKarstError::Kind::Arquivo);
    if (arquivos[i].preparar) arquivos[i].preparar(novos[i]);
    std::string texto = fb::lower(fb::textFileToUtf8(fb::readFile(novos[i])));
    if (texto.find(fb::lower(arquivos[i].textoObrigatorio)) == std::string::npos)
      throw EKarstError("O arquivo baixado de " + arquivos[i].url + " não é o esperado: falta \"" +
                            arquivos[i].textoObrigatorio + "\"",
                        EKarstError::Kind::Arquivo);
  }
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    std::error_code ec;
    // The new file takes the permission bits of the one it replaces.
    auto st = fs::status(arquivos[i].destino, ec);
    if (!ec && fs::exists(st)) fs::permissions(novos[i], st.permissions(), ec);
    fs::rename(novos[i], arquivos[i].destino, ec);
    if (ec)
      throw EKarstError("Não foi possível substituir " + arquivos[i].destino.string() + ": " + ec.message(),
                        EKarstError::Kind::Arquivo);
  }
}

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
    fs::last_write_time(a.destino, agora, ec);
  }
  return true;
}

}  // namespace fb::platform
