/*
 * Reads an INI-like profile into sections of keys and values and refuses it at the first fault
 * found. LerPerfilConversao checks and loads the file, then hands the bytes to
 * LerPerfilConversaoTexto, which goes line by line and adds each key to the section opened last.
 * The parser refuses repeated names through the same case-blind lookups that callers use, so in a
 * parsed profile a name matches one entry at most.
 */
#include "platform/nfse/PerfilConversao.h"

#include <fstream>
#include <system_error>

#include "common/Encoding.h"
#include "common/Text.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

// Explicit ASCII ranges keep the locale out of the decision; accented letters fail, since their
// UTF-8 bytes lie above 0x7F.
bool nomeValido(std::string_view s, std::string_view extras) {
  if (s.empty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          extras.find(ch) != std::string_view::npos))
      return false;
  }
  return true;
}

}  // namespace

EPerfilConversao::EPerfilConversao(const std::string& arquivo, int linha, const std::string& motivo)
    : std::runtime_error("Perfil de conversão inválido " + arquivo +
                         (linha > 0 ? ", linha " + std::to_string(linha) : std::string()) + ": " + motivo),
      arquivo_(arquivo),
      linha_(linha) {}

// The pointer leads into Valores and holds until that vector changes or goes away.
const TSecaoPerfil::TValor* TSecaoPerfil::Valor(std::string_view chave) const {
  for (const auto& v : Valores)
    if (fb::iequals(v.Chave, chave)) return &v;
  return nullptr;
}

const TSecaoPerfil* TPerfilConversao::Secao(std::string_view nome) const {
  for (const auto& s : Secoes)
    if (fb::iequals(s.Nome, nome)) return &s;
  return nullptr;
}

// Empty means that the section or the key is absent: the parser refuses a "Base" written without a
// value.
std::string TPerfilConversao::Base() const {
  const TSecaoPerfil* s = Secao("Perfil");
  const TSecaoPerfil::TValor* v = s ? s->Valor("Base") : nullptr;
  return v ? v->Valor : std::string();
}

TPerfilConversao LerPerfilConversaoTexto(std::string_view texto, const std::string& arquivo) {
  if (texto.size() > kTamanhoMaximoPerfil)
    throw EPerfilConversao(arquivo, 0, "maior que " + std::to_string(kTamanhoMaximoPerfil) + " bytes");
  // Left in place, the mark would hide a "[" or ";" at the start of the first line.
  if (fb::startsWith(texto, "\xEF\xBB\xBF")) texto.remove_prefix(3);
  TPerfilConversao perfil;
  perfil.Arquivo = arquivo;
  int numero = 0;
  std::size_t inicio = 0;
  while (inicio <= texto.size()) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view bruta = texto.substr(inicio, fim - inicio);
    inicio = fim + 1;
    ++numero;
    if (!bruta.empty() && bruta.back() == '\r') bruta.remove_suffix(1);
    auto erro = [&](const std::string& motivo) { return EPerfilConversao(arquivo, numero, motivo); };
    if (!fb::isValidUtf8(bruta)) throw erro("texto que não é UTF-8");
    // Runs before comments are skipped, so comment lines must pass as well. A CR other than the
    // one ending the line is refused here.
    for (char ch : bruta)
      if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') throw erro("caractere de controle");
    const std::string linha = fb::trim(std::string(bruta));
    if (linha.empty() || linha[0] == ';' || linha[0] == '#') continue;
    if (linha[0] == '[') {
      if (linha.back() != ']') throw erro("seção sem \"]\"");
      // The size is at least 2 here, because a lone "[" fails the test above; "[]" gives an empty
      // name, which nomeValido refuses.
      const std::string nome = fb::trim(linha.substr(1, linha.size() - 2));
      if (!nomeValido(nome, "_-.")) throw erro("nome de seção inválido: \"" + nome + "\"");
      if (perfil.Secao(nome)) throw erro("seção repetida: [" + nome + "]");
      perfil.Secoes.push_back({nome, numero, {}});
      continue;
    }
    const auto igual = linha.find('=');
    if (igual == std::string::npos) throw erro("linha sem \"=\"");
    if (perfil.Secoes.empty()) throw erro("valor fora de uma seção");
    // Split at the first "=": "a=b=c" gives key "a" and value "b=c". A ";" after the value stays
    // part of it.
    const std::string chave = fb::trim(linha.substr(0, igual));
    if (!nomeValido(chave, "_-.")) throw erro("chave inválida: \"" + chave + "\"");
    TSecaoPerfil& secao = perfil.Secoes.back();
    if (secao.Valor(chave)) throw erro("chave repetida na seção [" + secao.Nome + "]: " + chave);
    secao.Valores.push_back({chave, fb::trim(linha.substr(igual + 1)), numero});
  }
  // The one section this reader gives a meaning to.
  if (const TSecaoPerfil* p = perfil.Secao("Perfil")) {
    for (const auto& v : p->Valores) {
      if (fb::iequals(v.Chave, "Base")) {
        // Without "." among the extras, neither ".." nor a path with separators can pass as the
        // folder name.
        if (!nomeValido(v.Valor, "_-")) throw EPerfilConversao(arquivo, v.Linha, "Base deve ser o nome de uma pasta: \"" + v.Valor + "\"");
      } else if (!fb::iequals(v.Chave, "Descricao")) {
        throw EPerfilConversao(arquivo, v.Linha, "chave desconhecida na seção [Perfil]: " + v.Chave);
      }
    }
  }
  return perfil;
}

TPerfilConversao LerPerfilConversao(const fs::path& arquivo) {
  const std::string nome = arquivo.string();
  std::error_code ec;
  const auto st = fs::symlink_status(arquivo, ec);
  if (ec || !fs::is_regular_file(st)) throw EPerfilConversao(nome, 0, "não é um arquivo");
  // On failure file_size returns the largest possible value, so a file whose size can't be read is
  // refused here too. The text reader repeats the test on the bytes really read.
  if (fs::file_size(arquivo, ec) > kTamanhoMaximoPerfil)
    throw EPerfilConversao(nome, 0, "maior que " + std::to_string(kTamanhoMaximoPerfil) + " bytes");
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw EPerfilConversao(nome, 0, "não foi possível ler o arquivo");
  std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LerPerfilConversaoTexto(texto, nome);
}

}  // namespace fb::platform
