/*
 * Brings the local NFS-e files up to date from the file server in a fixed sequence: settings and
 * digest list, deletion script, ini files, then the packages. Every archive that gets unpacked
 * goes through Buscar, which takes its SHA-256 from the list loaded at the start, so that list
 * must be in place before any step. The replacement steps each own a TPasso: the target is renamed
 * to a backup, the new content is fetched, and the backup is either put back on an exception or
 * discarded at the end. The script's version is stored last, after the other steps have succeeded.
 */
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"

#include <cctype>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <libxml/tree.h>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "platform/nfse/PerfilConversao.h"
#include "platform/server/DownloadReplace.h"
#include "platform/server/HttpTransport.h"

namespace fb::nfse {

namespace fs = std::filesystem;

namespace {

const char* const kRoteiroInvalido = "Erro ao executar o roteiro, Conteúdo do Xml inválido";
const char* const kSecaoDownloads = kSecaoDownloadsCidades;
// 1 MiB, or 1,048,576 bytes, given to BaixarTexto as the limit for the digest list.
constexpr std::uint64_t kTamanhoMaximoListaResumos = 1024 * 1024;
const char* const kNamespaceXsd = "http://www.w3.org/2001/XMLSchema";

// The trailing separator has to go because parent_path and comSufixo work on the last component:
// the parent of "/x/Templates/" is "/x/Templates", while that of "/x/Templates" is "/x". A lone
// "/" is kept.
fs::path semBarraFinal(std::string p) {
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return fs::path(p);
}

// Looks at the entry itself instead of following it, so a link whose target is gone still counts
// as existing. A status that can't be read counts as absent.
bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Appends to the name without a separator, so "Curitiba" gives its sibling "CuritibaBkp" and
// "a.xml" gives "a.xmlBkp". Being in the same folder, the backup can be made and undone by a
// rename.
fs::path comSufixo(const fs::path& p, const std::string& sufixo) {
  fs::path r = p;
  r += sufixo;
  return r;
}

// StrToInt: an optional sign and digits; anything else is the run time's conversion error.
int paraInteiro(const std::string& texto) {
  const std::string t = fb::trim(texto);
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // At most nine digits are accepted, so the largest value is 999999999, which fits a 32-bit int
  // and keeps std::stoi from overflowing. An empty text or a lone sign fails the first test.
  bool valido = t.size() > i && t.size() - i <= 9 && t.find_first_not_of("0123456789", i) == std::string::npos;
  if (!valido) throw EConvertError(fb::formatMessage("'%s' não é um valor inteiro válido", texto));
  return std::stoi(t);
}

fb::xml::Document lerRoteiro(const std::string& arquivo) {
  // Read outside the try: a file that can't be opened keeps its own error, and only malformed XML
  // becomes the script error.
  const std::string texto = fb::textFileToUtf8(fb::readFile(fs::path(arquivo)));
  try {
    return fb::xml::Document::parse(texto);
  } catch (const fb::xml::XmlError&) {
    throw std::runtime_error(kRoteiroInvalido);
  }
}

// The relative folder a Pasta names under its base. Refused (the script's error): an empty or
// "." path, an absolute path, "..", and a path that passes through a link.
fs::path pastaRelativa(const fs::path& base, const std::string& texto) {
  // Backslashes become "/" before the checks, so both separators obey the same rules. For example
  // ".\Old\\v1\" becomes "./Old//v1/", and the loop below reduces it to "Old/v1".
  std::string t = fb::replaceAll(fb::trim(texto), "\\", "/");
  if (t.empty() || t[0] == '/' || (t.size() >= 2 && t[1] == ':')) throw std::runtime_error(kRoteiroInvalido);
  fs::path rel;
  for (const auto& parte : fb::split(t, '/')) {
    if (parte.empty() || parte == ".") continue;
    if (parte == "..") throw std::runtime_error(kRoteiroInvalido);
    rel /= parte;
  }
  // Texts such as "." or "./" leave nothing after the loop. Accepting them would name the base
  // folder itself for deletion.
  if (rel.empty()) throw std::runtime_error(kRoteiroInvalido);
  fs::path p = base;
  std::error_code ec;
  // Each prefix is tested, not just the full path, because a link in the middle would take the
  // deletion out of the base. Components that don't exist pass.
  for (const auto& parte : rel) {
    p /= parte;
    if (fs::is_symlink(fs::symlink_status(p, ec))) throw std::runtime_error(kRoteiroInvalido);
  }
  return rel;
}

// The blocks of the script that apply, each with the folders of the element's kind; every
// version and every folder of the script is checked first.
struct TExclusoes {
  std::vector<fs::path> pastas;  // in order, of the blocks that apply
  // The version text of the last Comandos block in document order, whether or not that block
  // applies; empty when the script has no such block.
  std::string ultimaVersao;
};
TExclusoes exclusoes(const fb::xml::Document& doc, const fs::path& base, const std::string& elemento, int versaoLocal) {
  TExclusoes r;
  fb::xml::Node raiz = doc.root();
  if (!raiz) throw std::runtime_error(kRoteiroInvalido);
  for (const auto& bloco : raiz.childElements()) {
    if (bloco.localName() != "Comandos") continue;
    const fb::xml::Node v = bloco.childElement("Versao");
    const std::string textoVersao = v ? v.text() : std::string();
    // A block without a Versao gives an empty text, which paraInteiro refuses, so the whole script
    // is rejected.
    const int versao = paraInteiro(textoVersao);
    // With local version 5, a block of version 4 or 5 is skipped, one of version 6 applies, and
    // one of version 0 applies on every run.
    const bool aplica = versao > versaoLocal || versao == 0;
    for (const auto& apagar : bloco.childElements()) {
      if (apagar.localName() != elemento) continue;
      for (const auto& pasta : apagar.childElements()) {
        if (pasta.localName() != "Pasta") continue;
        // Checked before looking at `aplica`, so a bad folder in a skipped block also refuses the
        // script. ValidarRoteiro relies on this.
        fs::path rel = pastaRelativa(base, pasta.text());
        if (aplica) r.pastas.push_back(base / rel);
      }
    }
    r.ultimaVersao = textoVersao;
  }
  return r;
}


// Decodes "%XX" in a single pass: "a%2Fb" gives "a/b", while "%252e" gives "%2e". A "%" without
// two hexadecimal digits after it is copied as it is.
std::string decodificarPercentuais(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Every entry of a new folder, links refused, files handed to `arquivo` with their relative
// names.
void percorrer(const fs::path& pasta, const std::string& caminho,
               const std::function<void(const fs::path&, const std::string&)>& arquivo) {
  // The iterator doesn't descend into linked folders by default, and the link test below throws as
  // soon as it meets one. Folders are skipped as entries, but their contents are still visited.
  for (auto it = fs::recursive_directory_iterator(pasta); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), pasta).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) throw std::runtime_error("O pacote " + caminho + " contém um link: " + rel);
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) throw std::runtime_error("O pacote " + caminho + " contém um arquivo especial: " + rel);
    arquivo(it->path(), rel);
  }
}

// A scripts package holds conversion profiles only, each one well formed.
void conferirScripts(const fs::path& pasta, const std::string& caminho) {
  percorrer(pasta, caminho, [&](const fs::path& arquivo, const std::string& rel) {
    // Compares the file name alone, ignoring case, so a profile may sit at any depth of the
    // package while a file of another name refuses it.
    if (!fb::iequals(arquivo.filename().string(), fb::platform::kArquivoPerfilConversao))
      throw std::runtime_error("O pacote " + caminho + " contém um arquivo que não é um perfil de conversão: " + rel);
    // The parsed profile is dropped: the call is made for the exception it raises on bad content.
    fb::platform::LerPerfilConversaoTexto(fb::readFile(arquivo), caminho + "/" + rel);
  });
}

// A schema package's ".xsd" files parse without a DOCTYPE and include, import or redefine only
// files of the package.
void conferirEsquemas(const fs::path& pasta, const std::string& caminho) {
  // Normalised once, because the reference check below compares paths by their text and both sides
  // need the same form.
  const fs::path raiz = pasta.lexically_normal();
  percorrer(pasta, caminho, [&](const fs::path& arquivo, const std::string& rel) {
    // Files of other types in the package are not parsed, though percorrer still refuses links and
    // special files among them.
    if (!fb::iequals(arquivo.extension().string(), ".xsd")) return;
    const std::string nome = caminho + "/" + rel;
    fb::xml::Document doc;
    try {
      doc = fb::xml::Document::parseFile(arquivo);
    } catch (const fb::xml::XmlError& e) {
      throw std::runtime_error("O esquema " + nome + " não é um XML válido: " + e.reason());
    }
    if (xmlGetIntSubset(doc.get()) != nullptr || doc.get()->extSubset != nullptr)
      throw std::runtime_error("O esquema " + nome + " contém uma declaração DOCTYPE");
    // A std::function instead of a plain lambda, because the visitor calls itself for each child
    // element.
    std::function<void(const fb::xml::Node&)> visitar = [&](const fb::xml::Node& no) {
      const std::string local = no.localName();
      // Matches on the namespace, so the prefix the schema uses ("xs", "xsd" or none) makes no
      // difference.
      if (no.namespaceUri() == kNamespaceXsd &&
          (local == "include" || local == "import" || local == "redefine" || local == "override")) {
        const std::string loc = fb::trim(no.attribute("schemaLocation").value_or(""));
        // A reference without a schemaLocation names no file, so there is nothing to check.
        if (!loc.empty()) {
          // Decoded before the test, otherwise "%2e%2e/x.xsd" would not be recognised as
          // "../x.xsd".
          const std::string l = fb::replaceAll(decodificarPercentuais(loc), "\\", "/");
          // A colon covers both an address with a scheme and a drive letter.
          bool fora = l[0] == '/' || l.find(':') != std::string::npos;
          if (!fora) {
            // Resolved from the folder of the including file. In "a/x.xsd", "../tipos.xsd"
            // resolves to "tipos.xsd" and is accepted, while "../../tipos.xsd" resolves to
            // "../tipos.xsd" and is refused. The test is on text alone, so it doesn't require the
            // file to exist.
            const fs::path relativo = (arquivo.parent_path() / l).lexically_normal().lexically_relative(raiz);
            fora = relativo.empty() || *relativo.begin() == "..";
          }
          if (fora)
            throw std::runtime_error("O esquema " + nome + " referencia um arquivo fora do pacote: " + loc);
        }
      }
      for (const auto& filho : no.childElements()) visitar(filho);
    };
    if (doc.root()) visitar(doc.root());
  });
}

}  // namespace

// ---- backups of one step ------------------------------------------------------------------------

class TqbkAtualizarAquivosNFSe::TPasso {
 public:
  // Renames the file or folder to its backup (a failed rename is no error: nothing to keep) and
  // returns its path. A backup left by an earlier run beside an existing target is removed first.
  fs::path Copiar(const fs::path& local) {
    TCopia c{local, comSufixo(local, "Bkp"), false};
    std::error_code ec;
    if (existe(local)) {
      // An old backup must go first, since a folder can't be renamed onto one that still has
      // content.
      if (existe(c.bkp)) fs::remove_all(c.bkp, ec);
      fs::rename(local, c.bkp, ec);
      c.feita = !ec;
    }
    // Recorded even when nothing was renamed, so that Restaurar and Descartar also deal with a
    // backup left by an earlier run. Returning the path lets the call sit directly in the
    // arguments of Buscar.
    copias_.push_back(c);
    return local;
  }
  // Every backup of the step goes back in place of the new content (whole trees deleted, links
  // not followed).
  void Restaurar() {
    std::error_code ec;
    // Undone in reverse order of the copies.
    for (auto it = copias_.rbegin(); it != copias_.rend(); ++it) {
      // Skipped when there is no backup, or when this step didn't make it and the target exists. A
      // backup from an earlier run therefore goes back only if its target is gone.
      if (!existe(it->bkp) || (!it->feita && existe(it->local))) continue;
      fs::remove_all(it->local, ec);
      fs::rename(it->bkp, it->local, ec);
    }
  }
  // Called once every download of the step has succeeded. Errors are ignored: a backup that can't
  // be deleted doesn't fail the step.
  void Descartar() {
    std::error_code ec;
    for (const auto& c : copias_)
      if (existe(c.bkp)) fs::remove_all(c.bkp, ec);
  }

 private:
  // One entry per Copiar call, in call order.
  std::vector<TCopia> copias_;
};

// ---- the run ------------------------------------------------------------------------------------

void TqbkAtualizarAquivosNFSe::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The steps below read their settings through this pointer, so it is set before Preparar.
  c_ = aComponente;
  if (!c_) throw EqbkNFSeException("Nenhum componente informado para atualizar os arquivos do NFS-e");
  Preparar();
  BaixarListaResumos();
  // Read before AtualizarArquivosIni replaces the file that holds it; the value is then stamped
  // into the new copy.
  versaoLocal_ = fb::trim(LerIniMemoria(c_->GetArquivoLocais(), kSecaoDownloads, "VersaoRoteiro", ""));
  std::string versao = BaixarRoteiro();
  AtualizarArquivosIni();
  // Runs after the ini files are replaced and before the package steps, whose probe reads the
  // collection name from the component's configuration.
  c_->CarregarConfiguracoesCidade();
  AtualizarTemplates();
  AtualizarEsquemas();
  AtualizarScripts();
  AtualizarEsquemasComponente();
  AtualizarImpressao();
  // A script without blocks has no version: the one in force is kept.
  if (versao.empty()) versao = versaoLocal_;
  // The new version is written only once every step has succeeded. If the local version is 12 and
  // the script ends at 15, a run that fails earlier leaves 12, and the next run applies the blocks
  // above 12 again.
  if (!versao.empty()) GravarIniMemoria(c_->GetArquivoLocais(), kSecaoDownloads, "VersaoRoteiro", versao);
}

void TqbkAtualizarAquivosNFSe::Preparar() {
  std::string endereco = fb::trim(c_->GetEnderecoServidorArquivos());
  if (endereco.empty())
    throw EqbkNFSeException(
        "O servidor de arquivos do NFS-e não está configurado (EnderecoServidorArquivos): os arquivos não foram "
        "atualizados");
  if (!fb::istartsWith(endereco, "https://"))
    throw EqbkNFSeException("Endereço do servidor de arquivos do NFS-e recusado (somente https): " +
                            fb::platform::redactUrl(endereco));
  // Server paths are joined to base_ by plain concatenation, so it has to end with "/".
  if (endereco.back() != '/') endereco += '/';
  base_ = endereco;

  // The component's proxy and time-out; the server is always verified, over HTTPS only.
  fb::platform::THttpSettings& http = GetKarstX().HttpSettings();
  // Copied into this command's own settings first and tightened afterwards; in the opposite order
  // the copy would overwrite the two lines below.
  http = c_->GetKarstX().HttpSettings();
  http.IgnoreInvalidCertificates = false;
  http.ConexaoSegura = true;

  templates_ = semBarraFinal(ResolverCaminho(c_->GetDiretorioTemplates()));
  esquemas_ = semBarraFinal(ResolverCaminho(c_->GetDiretorioEsquemas()));
  pai_ = templates_.parent_path();
  scripts_ = pai_ / "Scripts";
  impressao_ = templates_ / "Impressao";
  const std::string arquivos = fb::trim(c_->GetArquivos());
  // The permitted-elements files go to "Templates" under the component's Arquivos folder when one
  // is set, otherwise to the templates folder.
  elementos_ = arquivos.empty() ? templates_ : semBarraFinal(ResolverCaminho(arquivos)) / "Templates";
  // Emptied so that a second run of the same object doesn't use digests of the previous one.
  resumos_.clear();
}

void TqbkAtualizarAquivosNFSe::BaixarListaResumos() {
  std::string endereco = fb::trim(c_->GetEnderecoListaResumos());
  if (endereco.empty()) endereco = base_ + "SHA256SUMS";
  if (!fb::istartsWith(endereco, "https://"))
    throw EqbkNFSeException("Endereço da lista de resumos do NFS-e recusado (somente https): " +
                            fb::platform::redactUrl(endereco));
  try {
    // Download and parsing share one try, so an unreachable list and a malformed one both end the
    // run with the same type of error.
    resumos_ = fb::platform::LerListaResumos(GetKarstX().BaixarTexto(endereco, kTamanhoMaximoListaResumos));
  } catch (const std::exception& e) {
    throw EqbkNFSeException(std::string("Erro ao obter a lista de resumos do servidor de arquivos do NFS-e, Erro: ") +
                            e.what());
  }
}

std::string TqbkAtualizarAquivosNFSe::Endereco(const std::string& aCaminho) const {
  return base_ + aCaminho + ".zip?versionId=null";
}

fs::path TqbkAtualizarAquivosNFSe::Local(const fs::path& aPasta, const std::string& aNome) {
  return fb::findInFolderNoCase(aPasta, aNome).value_or(aPasta / aNome);
}

void TqbkAtualizarAquivosNFSe::Buscar(const std::string& aCaminho, const fs::path& aDestino, bool aPasta,
                                      const std::function<void(const fs::path&)>& aConferir,
                                      const std::string& aTextoObrigatorio) {
  // Keys are server paths with the extension but without the query string, such as
  // "Templates/CURITIBA.zip". An unlisted archive is refused before any request for it.
  const auto resumo = resumos_.find(aCaminho + ".zip");
  if (resumo == resumos_.end())
    throw std::runtime_error("O arquivo " + aCaminho + ".zip não consta da lista de resumos do servidor de arquivos");
  fb::platform::TArquivoBaixado a;
  a.url = Endereco(aCaminho);
  a.destino = aDestino;
  a.textoObrigatorio = aTextoObrigatorio;
  a.preparar = aConferir;
  a.sha256 = resumo->second;
  a.pasta = aPasta;
  // Failures are not caught here: each step wraps them in its own message after restoring its
  // backups.
  fb::platform::BaixarConferirSubstituir(GetKarstX(), {a});
}

fs::path TqbkAtualizarAquivosNFSe::BaseDaExclusao(const std::string& aElemento) const {
  if (aElemento == "ApagarTemplates") return templates_;
  if (aElemento == "ApagarEsquemas") return esquemas_;
  if (aElemento == "ApagarScripts") return scripts_;
  // Any name other than the three above falls through to the print folder, so a new kind of
  // element needs its own line.
  return impressao_;
}

// ---- step 1: the script -------------------------------------------------------------------------

std::string TqbkAtualizarAquivosNFSe::BaixarRoteiro() {
  const std::string roteiro = ArquivoRoteiro().string();
  try {
    // Only the download is wrapped in this message; the busy and invalid-script errors raised
    // below reach the caller as they are.
    Buscar("Roteiro", ArquivoRoteiro(), false);
  } catch (const std::exception& e) {
    throw EqbkException(std::string("Erro ao atualizar o Roteiro, Erro: ") + e.what());
  }
  VerificarAtualizacaoServidor(roteiro);
  // Validates the folders of all four kinds before the first deletion pass. Without it, a bad
  // folder under ApagarImpressao would be noticed after templates had already been deleted.
  ValidarRoteiro(roteiro);
  std::string versao;
  // The four passes return the same text, because the last block's version doesn't depend on the
  // element being processed.
  for (const char* elemento : {"ApagarTemplates", "ApagarEsquemas", "ApagarScripts", "ApagarImpressao"})
    versao = ProcessarRoteiro(BaseDaExclusao(elemento).string(), elemento);
  return versao;
}

void TqbkAtualizarAquivosNFSe::VerificarAtualizacaoServidor(const std::string& aArquivo) {
  const std::string texto = fb::textFileToUtf8(fb::readFile(fs::path(aArquivo)));
  // Malformed XML is passed over here; ValidarRoteiro, called next, raises the script error for
  // it.
  if (!fb::xml::Document::isWellFormed(texto)) return;
  const fb::xml::Document doc = fb::xml::Document::parse(texto);
  const fb::xml::Node raiz = doc.root();
  if (!raiz || raiz.localName() != "Roteiro") return;
  const fb::xml::Node atualizando = raiz.childElement("Atualizando");
  if (atualizando && fb::trim(atualizando.text()) == "1")
    throw EqbkException(
        "Os arquivos estão sendo atualizados no servidor nesse momento, aguarde alguns minutos e tente novamente.");
}

void TqbkAtualizarAquivosNFSe::ValidarRoteiro(const std::string& aArquivo) {
  const fb::xml::Document doc = lerRoteiro(aArquivo);
  // The result is dropped: the call is made for its checks, which cover every block whatever local
  // version is given.
  for (const char* elemento : {"ApagarTemplates", "ApagarEsquemas", "ApagarScripts", "ApagarImpressao"})
    exclusoes(doc, BaseDaExclusao(elemento), elemento, 0);
}

std::string TqbkAtualizarAquivosNFSe::ProcessarRoteiro(const std::string& aBase, const std::string& aElemento) {
  const fb::xml::Document doc = lerRoteiro(ArquivoRoteiro().string());
  // The local version is still the old one in each of the four passes, since the new one is saved
  // at the end of the run. "0" stands in when the key is absent, so every block with a positive
  // version applies.
  const int versaoLocal = paraInteiro(LerIniMemoria(c_->GetArquivoLocais(), kSecaoDownloads, "VersaoRoteiro", "0"));
  const TExclusoes e = exclusoes(doc, semBarraFinal(aBase), aElemento, versaoLocal);
  for (const auto& pasta : e.pastas) ApagarDiretorio(pasta.string());
  return e.ultimaVersao;
}

// ---- step 2: the city and servers files ---------------------------------------------------------

void TqbkAtualizarAquivosNFSe::AtualizarArquivosIni() {
  struct TIni {
    // `caminho` is the server path without ".zip", and `texto` is the text Buscar requires in the
    // new content.
    std::string arquivo, caminho, texto;
    bool carimbar;
  };
  const TIni inis[] = {
      {ResolverCaminho(c_->GetArquivoLocais()), "nfseLocais", "CollectionName", true},
      {ResolverCaminho(c_->GetArquivoServidoresHom()), "nfseServidoresHom", "NFSe=", false},
      {ResolverCaminho(c_->GetArquivoServidoresProd()), "nfseServidoresProd", "NFSe=", false},
  };
  // One TPasso covers the three files: if the third fails, the first two also go back, so the city
  // file and the server files stay from the same update.
  TPasso passo;
  try {
    for (const auto& ini : inis) {
      const fs::path arquivo(ini.arquivo);
      // Uses the name as it is on disk, whatever its case, so the backup and the new file concern
      // the existing entry.
      const fs::path local = passo.Copiar(Local(arquivo.parent_path(), arquivo.filename().string()));
      std::function<void(const fs::path&)> preparar;
      if (ini.carimbar) preparar = [this](const fs::path& novo) {
        // The version in force goes along, so that a run whose later step fails does not apply
        // the blocks already applied again.
        CarimbarArquivoLocais(novo, versaoLocal_);
      };
      Buscar(ini.caminho, local, false, preparar, ini.texto);
    }
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os Arquivos Inis, Erro: ") + e.what());
  }
  passo.Descartar();
}

// ---- steps 4 to 8: the packages -----------------------------------------------------------------

void TqbkAtualizarAquivosNFSe::AtualizarTemplates() {
  TPasso passo;
  try {
    const std::string pacote = BaixarArquivo(templates_.string(), base_ + "Templates/");
    // The argument is evaluated before Buscar runs, so the old folder is already renamed when the
    // download starts; a failed download depends on Restaurar to bring it back.
    if (!pacote.empty()) Buscar("Templates/" + pacote, passo.Copiar(Local(templates_, pacote)), true);
    std::error_code ec;
    // An error creating the folder is ignored here and surfaces in the download that needs it.
    fs::create_directories(elementos_, ec);
    // These two files don't depend on the city and are fetched even when the probe finds no
    // package. The local names have extensions that the server paths lack.
    Buscar("Templates/ElementosPermitidos", passo.Copiar(Local(elementos_, "ElementosPermitidos.bin")), false);
    Buscar("Templates/ElementosPermitidosTxt", passo.Copiar(Local(elementos_, "ElementosPermitidos.txt")), false);
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os Templates, Erro: ") + e.what());
  }
  passo.Descartar();
}

void TqbkAtualizarAquivosNFSe::AtualizarEsquemas() {
  TPasso passo;
  try {
    const std::string pacote = BaixarArquivo(esquemas_.string(), base_ + "Esquemas/");
    // Without a package there is nothing to replace (never the schemas folder itself).
    if (pacote.empty()) return;
    const std::string caminho = "Esquemas/" + pacote;
    Buscar(caminho, passo.Copiar(Local(esquemas_, pacote)), true,
           [caminho](const fs::path& p) { conferirEsquemas(p, caminho); });
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os Esquemas, Erro: ") + e.what());
  }
  passo.Descartar();
}

void TqbkAtualizarAquivosNFSe::AtualizarScripts() {
  TPasso passo;
  try {
    std::error_code ec;
    fs::create_directories(scripts_, ec);
    const std::string pacote = BaixarArquivo(scripts_.string(), base_ + "Scripts/");
    std::vector<std::string> pacotes;
    if (!pacote.empty()) pacotes.push_back(pacote);
    // "COMUNS" is fetched whether or not the city has a package. Both share the step's TPasso, so
    // a failure in this one also restores the city's folder.
    pacotes.push_back("COMUNS");
    for (const auto& p : pacotes) {
      const std::string caminho = "Scripts/" + p;
      Buscar(caminho, passo.Copiar(Local(scripts_, p)), true,
             [caminho](const fs::path& novo) { conferirScripts(novo, caminho); });
    }
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os Scripts, Erro: ") + e.what());
  }
  passo.Descartar();
}

void TqbkAtualizarAquivosNFSe::AtualizarEsquemasComponente() {
  TPasso passo;
  try {
    const std::string caminho = "Esquemas/QUILLNFSE";
    // No probe here: this package is the same for every city, and its absence from the digest list
    // fails the step.
    Buscar(caminho, passo.Copiar(Local(esquemas_, "QuillNFSe")), true,
           [caminho](const fs::path& p) { conferirEsquemas(p, caminho); });
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os arquivos do QuillNFSe, Erro: ") + e.what());
  }
  passo.Descartar();
}

void TqbkAtualizarAquivosNFSe::AtualizarImpressao() {
  TPasso passo;
  try {
    std::error_code ec;
    fs::create_directories(impressao_, ec);
    const std::string pacote = BaixarArquivo(impressao_.string(), base_ + "Impressao/");
    if (!pacote.empty()) {
      Buscar("Impressao/" + pacote, passo.Copiar(Local(impressao_, pacote)), true);
      const fs::path brasoes = impressao_ / "Brasoes";
      fs::create_directories(brasoes, ec);
      const std::string cidade = c_->GetCidade();
      // Fetched only along with a print package. The server path has the city in upper case, while
      // the local file keeps the configured spelling.
      Buscar("Brasoes/" + fb::upper(cidade), passo.Copiar(Local(brasoes, cidade + ".jpg")), false);
    }
  } catch (const std::exception& e) {
    passo.Restaurar();
    throw EqbkException(std::string("Erro ao atualizar os arquivos de impressão, Erro: ") + e.what());
  }
  passo.Descartar();
}

// ---- the package probe --------------------------------------------------------------------------

std::string TqbkAtualizarAquivosNFSe::BaixarArquivo(const std::string& aPasta, const std::string& aPrefixo) {
  const std::string cidade = fb::upper(fb::trim(c_->GetCidade()));
  const std::string colecao = fb::upper(fb::trim(c_->GetConfiguracoesWebService().CollectionName));
  // The destructor deletes the probe files on every way out, including an exception during a
  // download.
  struct TSondas {
    std::vector<fs::path> arquivos;
    ~TSondas() {
      std::error_code ec;
      for (const auto& a : arquivos) fs::remove(a, ec);
    }
  } sondas;
  // 0: nothing downloaded; 1: the server has the package; 2: the server refused it.
  auto sondar = [&](const std::string& nome) {
    const fs::path arquivo = fs::path(aPasta) / (nome + ".zip");
    sondas.arquivos.push_back(arquivo);
    // This download isn't compared with the digest list because its content is merely searched and
    // then deleted; Buscar fetches the archive again and checks it.
    GetKarstUtils().Baixar(aPrefixo + nome + ".zip?versionId=null", arquivo.string(), GetKarstX().HttpSettings());
    std::error_code ec;
    if (!fs::is_regular_file(arquivo, ec)) return 0;
    // A refusal can arrive as a file holding the server's error text, so the file's presence alone
    // doesn't prove the package exists.
    return fb::ifind(fb::readFile(arquivo), "AccessDenied") == std::string::npos ? 1 : 2;
  };
  if (cidade.empty()) return {};
  const int resultado = sondar(cidade);
  if (resultado == 1) return cidade;
  // The collection is tried only when the city's archive was refused (2). When nothing was
  // downloaded (0) the result is empty without a second request.
  if (resultado == 2 && !colecao.empty() && sondar(colecao) == 1) return colecao;
  return {};
}

}  // namespace fb::nfse
