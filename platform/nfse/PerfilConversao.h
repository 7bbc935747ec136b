// The conversion profiles of the NFS-e reply converter: declarative INI files named
// "conversao.ini", one in each folder of the scripts folder (a city, a collection, "COMUNS").
// They are data, never code: this reader parses and checks one profile and refuses it, naming
// the file and the line, when it is not well formed. The syntax and the "Perfil" section are
// described in docs/nfse-conversao.md; the sections the converter reads are its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::platform {

// The file name of a folder's profile.
inline constexpr const char* kArquivoPerfilConversao = "conversao.ini";

// A profile that cannot be used; the message names the file and, when there is one, the line.
class EPerfilConversao : public std::runtime_error {
 public:
  EPerfilConversao(const std::string& arquivo, int linha, const std::string& motivo);
  const std::string& Arquivo() const noexcept { return arquivo_; }
  // 0 when the fault is not on one line (an unreadable or oversized file).
  int Linha() const noexcept { return linha_; }

 private:
  std::string arquivo_;
  int linha_;
};

struct TSecaoPerfil {
  std::string Nome;
  int Linha = 0;
  // Keys in the order written, each with its line.
  struct TValor {
    std::string Chave, Valor;
    int Linha = 0;
  };
  std::vector<TValor> Valores;
  // The value of the key (compared without regard to case), or nullptr.
  const TValor* Valor(std::string_view chave) const;
};

struct TPerfilConversao {
  std::string Arquivo;
  std::vector<TSecaoPerfil> Secoes;
  // The section of that name (compared without regard to case), or nullptr.
  const TSecaoPerfil* Secao(std::string_view nome) const;
  // "Base" of the "Perfil" section: the folder whose profile this one extends (empty: none).
  std::string Base() const;
};

// The largest profile read.
inline constexpr std::size_t kTamanhoMaximoPerfil = 1024 * 1024;

// Parses a profile's text; `arquivo` names it in errors.
TPerfilConversao LerPerfilConversaoTexto(std::string_view texto, const std::string& arquivo);
// Reads and parses a profile file (links are not followed).
TPerfilConversao LerPerfilConversao(const std::filesystem::path& arquivo);

}  // namespace fb::platform
