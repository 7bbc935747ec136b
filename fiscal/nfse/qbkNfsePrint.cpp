/*
 * Turns an NFS-e or RPS text into print datasets and then into the XML given to the component's
 * print operations. CarregarXml prepares the text, has the component's GerarRegisterXml command
 * make the register, loads that into the datasets and fills "Config". ExecutarImpressao runs that
 * load when it is given a text, then sets the parameters, checks the files, settles the escaping
 * and calls the operation of the mode asked for. The datasets belong to the component and are
 * shared by all these steps, so a load discards the previous one, and field reads, cursor moves or
 * a print without text rely on an earlier load.
 */
#include "fiscal/nfse/qbkNfsePrint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/FileBackedText.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeDsUtils.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfse {

namespace fs = std::filesystem;
using fb::engine::TField;
using fb::engine::TQbkXSDClientDataSet;

namespace {

const char* const kDeclaracaoImpressao = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A blank name, a folder or a path that cannot be examined all count as no file; the error code
// keeps the file system call from throwing.
bool arquivoExiste(const std::string& aNome) {
  if (fb::trim(aNome).empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fb::resolveNoCase(fb::toPosixPath(aNome)), ec);
}

// A folder and the parts below it, as one path (the parts may hold Windows separators).
std::string caminho(const std::string& aPasta, std::initializer_list<std::string> aPartes) {
  // Parts are joined with the path operator, so a part that starts with "/" would replace the
  // folder instead of going below it. Callers pass relative parts only.
  fs::path p = fb::toPosixPath(aPasta);
  for (const auto& parte : aPartes) p /= fb::toPosixPath(parte);
  return p.lexically_normal().string();
}

// The existing file's name as it is spelled on disk (found without regard to case), else the
// name given.
std::string noDisco(const std::string& aNome) {
  std::error_code ec;
  const fs::path achado = fb::resolveNoCase(fb::toPosixPath(aNome));
  return fs::is_regular_file(achado, ec) ? achado.string() : aNome;
}

}  // namespace

// ---- TqbkPrintNfseDatasets -----------------------------------------------------------------------

std::string TqbkPrintNfseDatasets::GerarXmlImpressao() {
  // Stops before any dataset is touched when none was generated. The section element then wraps
  // the main dataset, which is item 0, followed by "Config" when there is one.
  CheckGenerated();
  TQbkXSDClientDataSet* config = FindDataSet("Config");
  const std::string secao = GetPrintSection();
  return fb::engine::NormalizeXml(fb::formatMessage("%s<%s>%s%s</%s>", kDeclaracaoImpressao, secao,
                                                    DataSetToXml(GetDataSets().GetItem(0)),
                                                    config ? DataSetToXml(config) : std::string(), secao));
}

// Lists the free-text elements present in the XML. The first group gives one name at most, in
// order of preference: a text with both Discriminacao and Descricao yields only Discriminacao from
// it. The other two groups give every name found. Only opening tags without attributes are
// recognised.
std::vector<std::string> TqbkPrintNfseDatasets::ListarCamposTextoLivre(const std::string& aXml) {
  std::vector<std::string> r;
  for (const char* nome :
       {"Discriminacao", "DiscServ", "Descricao", "DiscriminacaoServico", "DESCRICAO", "DescricaoObservacao"})
    if (aXml.find("<" + std::string(nome) + ">") != std::string::npos) {
      r.push_back(nome);
      break;
    }
  for (const char* nome : {"RazaoSocialPrestador", "RazaoSocialTomador"})
    if (aXml.find("<" + std::string(nome) + ">") != std::string::npos) r.push_back(nome);
  // This search ignores case, unlike the two above. An element Descricao therefore adds
  // "Descricao" from the first group and "descricao" from this one; in the tree path of
  // TratarCamposTextoLivre the second selects nothing, since XPath compares names with their case.
  for (const char* nome : {"descricaoServico", "descricaoNota", "descricao"})
    if (fb::ifind(aXml, "<" + std::string(nome) + ">") != std::string::npos) r.push_back(nome);
  return r;
}

// Brings the free-text fields to a single level of escaping. A text that parses is changed through
// its tree, under Registro elements only; one that does not parse is repaired as plain text, by
// escaping what stands between each pair of tags.
std::string TqbkPrintNfseDatasets::TratarCamposTextoLivre(const std::string& aXml, const std::vector<std::string>& aNomes) {
  if (aNomes.empty()) return aXml;
  std::string resultado = aXml;
  if (fb::engine::IsValidXml(aXml)) {
    fb::xml::Document doc = fb::xml::Document::parse(aXml);
    const fb::xml::XPath xp(doc);
    for (const auto& nome : aNomes) {
      // The names come from the fixed list above, never from the document.
      const auto nos = xp.select("//*[local-name()=\"Registro\"]/*[local-name()=\"" + nome + "\"]");
      if (nos.empty()) continue;
      // Parsing has already undone one level of escaping and this undoes a second, then toString
      // writes one back. A field holding "&amp;lt;" reads as "&lt;", becomes "<" and is written as
      // "&lt;".
      for (auto no : nos) no.setText(fb::engine::DesescaparXml(no.text()));
      resultado = doc.toString();
    }
    return resultado;
  }
  // The copy is only searched and used up: each element found is cut out of it, so the loop moves
  // forward and ends, while the replacements go into the result.
  std::string copia = aXml;
  for (const auto& nome : aNomes) {
    const std::string abre = "<" + nome + ">", fecha = "</" + nome + ">";
    for (std::size_t p = fb::ifind(copia, abre); p != std::string::npos; p = fb::ifind(copia, abre)) {
      const std::size_t f = fb::ifind(copia, fecha, p + abre.size());
      // An element that is never closed ends the search: nothing more can be taken from it.
      if (f == std::string::npos) break;
      // The length is the distance between the tags. With a 10-character opening tag at 5 and the
      // closing tag at 20, the text starts at 15 and has 5 characters.
      const std::string texto = copia.substr(p + abre.size(), f - p - abre.size());
      copia.erase(p, f + fecha.size() - p);
      if (!texto.empty()) resultado = fb::replaceAll(resultado, texto, fb::engine::EscaparXml(texto));
    }
  }
  return resultado;
}

// ---- TqbkNfsePrint -------------------------------------------------------------------------------

TqbkNfsePrint::TqbkNfsePrint(TqbkNFSeAbrasf& aComponente) : componente_(aComponente) {}

TqbkNfsePrint::~TqbkNfsePrint() = default;

fb::platform::TqbkNFSeKarstUtils& TqbkNfsePrint::Utils() {
  if (!utils_) utils_ = std::make_unique<fb::platform::TqbkNFSeKarstUtils>();
  return *utils_;
}

// Replaces the component's print datasets when they are missing or of another class, so the
// reference returned has the type this class needs. The component owns them; a reference kept past
// a later SetPrintDatasets no longer holds.
TqbkPrintNfseDatasets& TqbkNfsePrint::Datasets() {
  auto* d = dynamic_cast<TqbkPrintNfseDatasets*>(componente_.GetPrintDatasets());
  if (!d) {
    componente_.SetPrintDatasets(std::make_unique<TqbkPrintNfseDatasets>());
    d = static_cast<TqbkPrintNfseDatasets*>(componente_.GetPrintDatasets());
  }
  return *d;
}

std::string TqbkNfsePrint::TipoDocumento() { return componente_.RetornaTipoDocumentoImpressao(); }

void TqbkNfsePrint::AvisoXmlInvalido(const std::string& aMensagem) {
  // Building the exception writes its line; the load goes on.
  EqbkNFSeXmlInvalidoServico aviso(aMensagem);
  (void)aviso;
}

// Decides whether a text is a file name and, if so, returns the file's content. Empty text, more
// than 4096 characters or any "<" rules a name out before the disk is touched, so a whole XML
// document is never tried as a path.
std::optional<std::string> TqbkNfsePrint::ArquivoNomeado(std::string_view aTexto) {
  if (aTexto.empty() || aTexto.size() > 4096 || aTexto.find('<') != std::string_view::npos) return std::nullopt;
  const std::string nome = fb::trim(aTexto);
  if (!arquivoExiste(nome)) return std::nullopt;
  return Utils().LerArquivo(noDisco(nome));
}

std::string TqbkNfsePrint::ConteudoOuTexto(const std::string& aTexto) {
  std::optional<std::string> conteudo = ArquivoNomeado(aTexto);
  return conteudo ? std::move(*conteudo) : aTexto;
}

// Swapping with an empty string gives the memory back, which clear() need not do; these texts can
// be very large.
void TqbkNfsePrint::LiberarXmlCarregado() {
  std::string().swap(xmlRegistro_);
  std::string().swap(xmlImpressao_);
}

// Handlers are obtained by dataset pointer, so they go before the datasets they were made for.
void TqbkNfsePrint::LimparDatasets() {
  handlers_.Clear();
  Datasets().Clear();
}

namespace {

// A text read where it is until a step of the load changes it: each step copies it only when it
// changes something, so that a note of many MB is not held once more at every step.
class TextoEmUso {
 public:
  // Holds only a view at first: the caller's text must outlive this object, or at least last until
  // trocar or tomar.
  explicit TextoEmUso(std::string_view t) : vista_(t) {}
  TextoEmUso(const TextoEmUso&) = delete;
  TextoEmUso& operator=(const TextoEmUso&) = delete;
  std::string_view vista() const { return vista_; }
  // Each form made of the text lets go of what was read of a reply kept in a file (the print is
  // given the reply itself), so that the reply's pages and its forms are not held together.
  void trocar(std::string t) {
    // The argument is a finished string of its own, so it may have been built from vista(). The
    // view must be set again after the move, as the old text it pointed to is gone.
    proprio_ = std::move(t);
    vista_ = proprio_;
    fb::releaseFileBackedPages();
  }
  // The text: taken over when it is its own, copied when it is still the caller's.
  std::string tomar() {
    // Equal data pointers mean the view still covers the own string, which can be moved out. After
    // that the view is no longer valid, so this must be the last call on the object.
    if (!proprio_.empty() && proprio_.data() == vista_.data()) return std::move(proprio_);
    std::string copia(vista_);
    fb::releaseFileBackedPages();
    return copia;
  }

 private:
  std::string_view vista_;
  std::string proprio_;
};

// Turns the escaped line-break marks into real line breaks, whatever their case, and drops every
// copy of this exact XML declaration. The declaration is matched with its case, so one written
// with "utf-8" stays.
void normalizarQuebras(TextoEmUso& t) {
  for (const char* forma : {"&lt;br /&gt;", "&lt;/br&gt;", "&lt;br/&gt;"})
    if (fb::ifind(t.vista(), forma) != std::string_view::npos) t.trocar(SubstituirSemCaixa(t.vista(), forma, "\n"));
  static constexpr std::string_view declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (t.vista().find(declaracao) != std::string_view::npos) t.trocar(fb::replaceAll(t.vista(), declaracao, ""));
}

void substituirTodos(TextoEmUso& t, std::string_view de, std::string_view para) {
  if (t.vista().find(de) != std::string_view::npos) t.trocar(fb::replaceAll(t.vista(), de, para));
}

// The comments left out of a well-formed text ("<!--" up to the next "-->", outside CDATA
// sections and processing instructions): the text without them, nothing when it has none or
// declares a document type (whose declarations may hold the same marks as text).
std::optional<std::string> semComentarios(std::string_view t) {
  if (t.find("<!--") == std::string_view::npos || t.find("<!DOCTYPE") != std::string_view::npos) return std::nullopt;
  std::string r;
  std::size_t copiado = 0;
  for (std::size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i)) {
    // Returns the position just past the closing mark, or 0 when the opening mark is not at i.
    // Zero cannot be a real result, because the end lies beyond the opening mark. A section that
    // is never closed runs to the end of the text.
    const auto pular = [&](std::string_view abre, std::string_view fecha) -> std::size_t {
      if (t.substr(i, abre.size()) != abre) return 0;
      const std::size_t f = t.find(fecha, i + abre.size());
      return f == std::string_view::npos ? t.size() : f + fecha.size();
    };
    if (const std::size_t fim = pular("<!--", "-->")) {
      // Reserves once, for the text less its first comment. With a comment from 3 to 10, fim is
      // 11: characters 0 to 2 are copied, and copying resumes at 11.
      if (r.empty()) r.reserve(t.size() - (fim - i));
      r.append(t.substr(copiado, i - copiado));
      copiado = i = fim;
    } else if (const std::size_t cdata = pular("<![CDATA[", "]]>")) {
      // Steps over the section without copying it yet: copiado stays behind, so the section goes
      // out whole with the next stretch or the tail.
      i = cdata;
    } else if (const std::size_t pi = pular("<?", "?>")) {
      i = pi;
    } else {
      ++i;
    }
  }
  r.append(t.substr(copiado));
  return r;
}

}  // namespace

std::string TqbkNfsePrint::NormalizarQuebrasTexto(std::string_view aTexto) {
  TextoEmUso t(aTexto);
  normalizarQuebras(t);
  return t.tomar();
}

std::string TqbkNfsePrint::CorrigirCaracteresTexto(const std::string& aTexto) {
  TqbkCollectionItem* cmd = componente_.ObterComando("CorrigirCaracteresXml");
  cmd->Parametros().SetValue("XML", aTexto);
  cmd->InternalExecute(&componente_);
  return cmd->Response();
}

// Prepares an NFS-e given as text or as a file name. Breaks are normalised first, then a named
// file is read, then CDATA content is preferred when there is some. Invalid XML raises nothing: it
// writes a warning and the text comes back as it stood before the CDATA step.
std::string TqbkNfsePrint::CarregarNFSe(std::string_view aNFSe) {
  TextoEmUso t(aNFSe);
  normalizarQuebras(t);
  if (std::optional<std::string> arquivo = ArquivoNomeado(t.vista())) t.trocar(std::move(*arquivo));
  std::optional<std::string> x = fb::engine::ExtrairCDataSeHouver(t.vista());
  if (!fb::engine::IsValidXml(x ? std::string_view(*x) : t.vista())) {
    AvisoXmlInvalido(TipoDocumento() == "NFSe" ? "XML da NFSe é inválido." : "XML do RPS é inválido.");
    x.reset();
  }
  return x ? std::move(*x) : t.tomar();
}

// Returns the RPS as valid XML with its characters corrected, or unchanged when it is the
// line-based form, known by "2RPS" in the second line. Anything else gives an empty string, which
// CarregarXml takes as an invalid RPS and only warns about.
std::string TqbkNfsePrint::CarregarRps(const std::string& aRps) {
  const std::string t0 = NormalizarQuebrasTexto(ConteudoOuTexto(aRps));
  std::string t = t0.empty() ? std::string() : CorrigirCaracteresTexto(t0);
  if (!fb::engine::IsValidXml(t)) t.clear();
  if (!fb::trim(t).empty()) return t;
  if (!fb::trim(aRps).empty()) {
    const auto linhas = fb::engine::SplitLines(aRps);
    if (linhas.size() >= 2 && linhas[1].find("2RPS") != std::string::npos) return aRps;
  }
  return {};
}

// Makes the copy that the overload below can consume, leaving the caller's text intact.
std::string TqbkNfsePrint::GerarRegisterXml(const std::string& aXml, const std::string& aRps) {
  return GerarRegisterXml(std::string(aXml), aRps);
}

std::string TqbkNfsePrint::GerarRegisterXml(std::string&& aXml, const std::string& aRps) {
  TqbkCollectionItem* cmd = componente_.ObterComando("GerarRegisterXml");
  // Neither the NFS-e given nor the register made stays with the command: the print keeps the
  // register, and a note of many MB is held once. A register command of this system lets go of
  // the NFS-e once it has read it into a tree, for this run only.
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(cmd);
  // Resets the flag on the way out, also when the command throws, since the command object belongs
  // to the component and serves later runs too.
  struct Descartar {
    TqbkGerarRegisterXmlNFSeItem* r;
    ~Descartar() {
      if (r) r->SetDescartarXmlLido(false);
    }
  } descartar{registro};
  if (registro) registro->SetDescartarXmlLido(true);
  cmd->Parametros().SetValue("XML", std::move(aXml));
  cmd->Parametros().SetValue("RpsLogEnvio", aRps);
  cmd->InternalExecute(&componente_);
  // Another class of command has no such flag, so the NFS-e is taken back out of its parameters
  // here and the result dropped.
  if (!registro) cmd->Parametros().TomarTextoObrigatorio("XML");
  return cmd->TomarResposta();
}

// Loads a note, an RPS or both. The datasets are emptied before the arguments are checked, so a
// call with two empty texts raises and leaves no earlier data behind.
void TqbkNfsePrint::CarregarXml(std::string_view aNFSe, std::string_view aRps) {
  LimparDatasets();
  if (aNFSe.empty() && aRps.empty()) throw EqbkNFSeCheckParams("Xml não possui valor");
  TqbkPrintNfseDatasets& d = Datasets();
  // The hook and the mapping file are set before the datasets are generated from them. The data
  // section comes before "Config" because GerarXmlImpressao and the cursor methods take item 0 as
  // the main dataset.
  d.OnBeforeCreateNewDataSet = &TqbkNFSeUtil::AjustarCampoDiscriminacao;
  d.SetMappingFileName(componente_.ObterArquivoMapping());
  d.GenerateDataSets("Dados" + TipoDocumento());
  d.GenerateDataSets("Config");

  // The steps of CarregarNFSe, each over the text as the one before left it.
  TextoEmUso n(aNFSe);
  normalizarQuebras(n);
  if (std::optional<std::string> arquivo = ArquivoNomeado(n.vista())) n.trocar(std::move(*arquivo));
  std::optional<std::string> cdata = fb::engine::ExtrairCDataSeHouver(n.vista());
  if (!fb::engine::IsValidXml(cdata ? std::string_view(*cdata) : n.vista())) {
    AvisoXmlInvalido(TipoDocumento() == "NFSe" ? "XML da NFSe é inválido." : "XML do RPS é inválido.");
  } else {
    // Only a valid text takes on its CDATA content and loses its comments. An invalid one is
    // warned about and still goes on to the register command as it is.
    if (cdata) n.trocar(std::move(*cdata));
    if (std::optional<std::string> s = semComentarios(n.vista())) n.trocar(std::move(*s));
  }
  std::string r;
  if (!aRps.empty()) {
    r = CarregarRps(std::string(aRps));
    if (r.empty()) AvisoXmlInvalido("XML do RPS é inválido.");
  }
  // Every ampersand gains a level, including those of existing entities: "&lt;" becomes
  // "&amp;lt;", so one later parse gives back the entity as written. It runs before the breaks
  // below, which insert no ampersand.
  substituirTodos(n, "&", "&amp;");
  // The line breaks written as markup, as ReplaceBrTags turns them.
  for (const char* br : {"<br>", "<br/>", "<br />"}) substituirTodos(n, br, "\n");
  xmlRegistro_ = GerarRegisterXml(n.tomar(), r);
  d.LoadFromXml(xmlRegistro_);

  // From here "Config" gets its values, which needs the datasets generated above. Fields that the
  // mapping does not define are skipped by DefinirValorConfig.
  DefinirValorConfig("ModoImpressao",
                     std::to_string(static_cast<int>(componente_.GetConfiguracoesImpressao().GetModoImpressao())));
  DefinirValorConfig("DiretorioTemplates", componente_.ObterDiretorioTemplatesCidade());
  DefinirValorConfig("SecretariaResponsavel", "Secretaria Municipal de Fazenda");
  DefinirValorConfig("SubtituloNFSe", "NOTA FISCAL ELETRÔNICA DE SERVIÇO - NFS-e");
  DefinirValorConfig("SubtituloRPS", "RECIBO PROVISÓRIO DE SERVIÇO - RPS");
  DefinirValorConfig("NomeCidade", componente_.GetCidade());
  DefinirValorConfig("NomePadrao", componente_.GetConfiguracoesWebService().CollectionName);
  DefinirValorConfig("Ambiente", componente_.GetAmbiente() == akProducao ? "1" : "2");

  // Runs after the fixed values so that a city's own entries replace them: a key
  // "CampoImpressao_NomePadrao" overrides the NomePadrao just written. The two calls that follow
  // come later still, so their fields cannot be set this way.
  AplicarCamposImpressaoCidade();
  DefinirArquivoMunicipios();
  DefinirBrasaoMunicipio();

  Primeiro();
  xmlImpressao_ = d.GerarXmlImpressao();
  // Leaves the main dataset on its first record for the caller, wherever building the XML left the
  // cursor.
  Primeiro();
}

// Copies the city's "CampoImpressao_" entries from the places file into "Config", under the rest
// of the key's name. No file, no city or no section for it means nothing to apply, not a failure.
void TqbkNfsePrint::AplicarCamposImpressaoCidade() {
  const std::string arquivo = componente_.GetArquivoLocais();
  if (!arquivoExiste(arquivo)) return;
  const auto ini = fb::IniFileCache::instance().get(fs::path(noDisco(arquivo)));
  const std::string cidade = componente_.GetCidade();
  if (cidade.empty() || !ini->sectionExists(cidade)) return;
  for (const auto& [chave, valor] : ini->sectionValues(cidade))
    if (fb::ifind(chave, "CampoImpressao_") != std::string::npos)
      DefinirValorConfig(fb::replaceAll(chave, "CampoImpressao_", ""), valor);
}

// Chooses the municipality table: the configured file when it exists, else municipios.txt in the
// templates folder under the city, then under the collection, then under "Impressao". When none
// exists the last path is stored all the same, because noDisco returns a name it cannot find
// unchanged.
void TqbkNfsePrint::DefinirArquivoMunicipios() {
  const std::string templates = componente_.GetDiretorioTemplates();
  const std::string cidade = componente_.GetCidade();
  const std::string colecao = componente_.GetConfiguracoesWebService().CollectionName;
  std::string arquivo = componente_.GetConfiguracoesImpressao().GetArquivoMunicipios();
  if (arquivo.empty() || !arquivoExiste(ResolverCaminho(arquivo))) {
    arquivo = caminho(templates, {cidade, "municipios.txt"});
    if (!arquivoExiste(arquivo)) arquivo = caminho(templates, {colecao, "municipios.txt"});
    if (!arquivoExiste(arquivo)) arquivo = caminho(templates, {"Impressao", "municipios.txt"});
  } else {
    arquivo = ResolverCaminho(arquivo);
  }
  DefinirValorConfig("ArquivoMunicipios", noDisco(arquivo));
}

// Chooses the city's coat of arms in the same manner. For city X of collection Y the places tried
// are Impressao/X/X.jpg, Impressao/Y/X.jpg and Impressao/Brasoes/X.jpg; a configured file that
// does not exist counts as not configured.
void TqbkNfsePrint::DefinirBrasaoMunicipio() {
  const std::string templates = componente_.GetDiretorioTemplates();
  const std::string cidade = componente_.GetCidade();
  const std::string colecao = componente_.GetConfiguracoesWebService().CollectionName;
  std::string arquivo = componente_.GetConfiguracoesImpressao().GetBrasaoMunicipio();
  if (arquivo.empty() || !arquivoExiste(ResolverCaminho(arquivo))) {
    arquivo = caminho(templates, {"Impressao", cidade, cidade + ".jpg"});
    if (!arquivoExiste(arquivo)) arquivo = caminho(templates, {"Impressao", colecao, cidade + ".jpg"});
    if (!arquivoExiste(arquivo)) arquivo = caminho(templates, {"Impressao", "Brasoes", cidade + ".jpg"});
  } else {
    arquivo = ResolverCaminho(arquivo);
  }
  DefinirValorConfig("BrasaoMunicipio", noDisco(arquivo));
}

// ---- fields --------------------------------------------------------------------------------------

void TqbkNfsePrint::DefinirValorConfig(const std::string& aCampo, const std::string& aValor) {
  TQbkXSDClientDataSet* config = Datasets().FindDataSet("Config");
  if (!config) throw EqbkNFSeImpressaoException("Dataset de configurações de impressão não foi criado");
  TField* campo = config->FindField(aCampo);
  if (!campo) return;
  // The first value written appends a record and later ones edit it, which keeps all settings in
  // one record.
  if (config->RecordCount() == 0)
    config->Append();
  else
    config->Edit();
  campo->SetAsString(aValor);
  config->Post();
}

// Reads leniently: no dataset, no record and no such field all give an empty string, so callers
// cannot tell these from an empty value.
std::string TqbkNfsePrint::ValorConfig(const std::string& aCampo) {
  TQbkXSDClientDataSet* config = Datasets().FindDataSet("Config");
  if (!config || config->RecordCount() == 0) return {};
  TField* campo = config->FindField(aCampo);
  return campo ? campo->AsString() : std::string();
}

// The datasets are searched in order and the first one with the field wins, so a name present in
// two of them always means the earlier. ExisteCampo makes the same search without raising.
TField& TqbkNfsePrint::Campo(const std::string& aNome) {
  for (const auto& ds : Datasets().GetDataSets())
    if (TField* f = ds->FindField(aNome)) return *f;
  throw CreateFmt<EqbkNFSeException>("Campo \"%s\" não encontrado", aNome);
}

bool TqbkNfsePrint::ExisteCampo(const std::string& aNome) {
  for (const auto& ds : Datasets().GetDataSets())
    if (ds->FindField(aNome)) return true;
  return false;
}

fb::engine::TqbkXsdClientDatasetHandler* TqbkNfsePrint::ObterHandlerDataset(const std::string& aNome) {
  TQbkXSDClientDataSet* ds = Datasets().FindDataSet(aNome);
  if (!ds) throw CreateFmt<fb::engine::EqbkXSDException>("DataSet %s não foi encontrado", aNome);
  return handlers_.GetHandler(ds);
}

namespace {
// The main dataset, on which the five methods below work. The check raises before item 0 is asked
// for when nothing was generated.
TQbkXSDClientDataSet* primeiroDataset(TqbkPrintNfseDatasets& d) {
  d.CheckGenerated();
  return d.GetDataSets().GetItem(0);
}
}  // namespace

void TqbkNfsePrint::Primeiro() { primeiroDataset(Datasets())->First(); }
void TqbkNfsePrint::Proximo() { primeiroDataset(Datasets())->Next(); }
bool TqbkNfsePrint::Fim() { return primeiroDataset(Datasets())->Eof(); }
void TqbkNfsePrint::Editar() { primeiroDataset(Datasets())->Edit(); }
void TqbkNfsePrint::Salvar() { primeiroDataset(Datasets())->Post(); }

// ---- printing ------------------------------------------------------------------------------------

void TqbkNfsePrint::DefinirParametroImpressao(const std::string& aNome, const std::string& aValor) {
  fb::StringList& p = componente_.GetParametrosImpressao();
  // Works on a copy of the lines and writes the whole list back. An empty value removes the
  // parameter: with "Impressora=A" in the list, setting it to B rewrites that line in place, and
  // setting it to nothing deletes it.
  std::vector<std::string> linhas = p.Strings();
  const int i = p.IndexOfName(aNome);
  if (i >= 0) {
    if (aValor.empty())
      linhas.erase(linhas.begin() + i);
    else
      linhas[static_cast<std::size_t>(i)] = aNome + "=" + aValor;
  } else if (!aValor.empty()) {
    linhas.push_back(aNome + "=" + aValor);
  }
  p.Clear();
  for (auto& l : linhas) p.Add(l);
}

// Starts the parameter list anew from the print configuration. SetText discards what was there, so
// parameters of a single print must be set after this call, as ExecutarImpressao does.
void TqbkNfsePrint::PrepararParametrosImpressao() {
  TConfiguracoesImpressao& ci = componente_.GetConfiguracoesImpressao();
  ci.SetArquivoRtm(componente_.LocalizarArquivo("ModeloImpressao.rtm", 2));
  const std::string mapping = componente_.LocalizarArquivo(componente_.GetMappingFileName(), 0);
  fb::StringList& p = componente_.GetParametrosImpressao();
  p.SetText(ci.GerarTextoConfiguracao());
  p.Add("MappingFile=" + mapping);
  for (const auto& ds : Datasets().GetDataSets())
    if (TField* f = ds->FindField("DebugMode")) {
      if (fb::iequals(fb::trim(f->AsString()), "true")) p.Add("DebugMode=true");
      break;
    }
}

// Tries an exclusive lock without waiting. A file that cannot be opened for writing also counts as
// in use, and so would a missing one, which is why the caller tests for existence first. The lock
// is advisory: only programs that use flock on the file are noticed.
bool TqbkNfsePrint::ArquivoEmUso(const std::string& aArquivo) {
  const int fd = ::open(aArquivo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool emUso = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!emUso) ::flock(fd, LOCK_UN);
  ::close(fd);
  return emUso;
}

void TqbkNfsePrint::ImprimirDocumento(const std::string& aXml, const std::string& aModelo,
                                      const std::string& aImpressora) {
  ExecutarImpressao(meiImprimir, aXml, aModelo, std::string(), aImpressora);
}

void TqbkNfsePrint::ExportarDocumentoParaPDF(const std::string& aXml, const std::string& aModelo,
                                             const std::string& aArquivo, int aFormato) {
  // The format must be in the configuration before ExecutarImpressao runs, because the parameter
  // text is generated from that configuration.
  componente_.GetConfiguracoesImpressao().SetFormatoExportacao(aFormato);
  ExecutarImpressao(meiExportar, aXml, aModelo, aArquivo, std::string());
}

// Carries out one print, view, export or edit. An empty aXml prints what the last load left in the
// datasets; blank model, destination and printer arguments fall back to the names kept in this
// object. The destination and the logo in "Config" are checked before the component's operation is
// called.
void TqbkNfsePrint::ExecutarImpressao(int aModo, const std::string& aXml, const std::string& aModelo,
                                      const std::string& aArquivo, const std::string& aImpressora) {
  // The current folder stays as it is: names are resolved against the program folder instead.
  if (!aXml.empty()) CarregarXml(ConteudoOuTexto(aXml), std::string());
  PrepararParametrosImpressao();

  const std::string modelo = fb::trim(aModelo).empty() ? nomeArquivoRTM_ : aModelo;
  const std::string resolvido = componente_.LocalizarArquivo(modelo, 2);
  // When the model is not found, the path that PrepararParametrosImpressao has just put in the
  // configuration is used instead.
  DefinirParametroImpressao("ArquivoRtm",
                            !resolvido.empty() ? resolvido : componente_.GetConfiguracoesImpressao().GetArquivoRtm());

  const std::string destino = fb::trim(aArquivo).empty() ? nomeArquivoPDF_ : aArquivo;
  const std::string destinoAbsoluto = destino.empty() ? std::string() : ResolverCaminho(destino);
  std::error_code ec;
  if (!destinoAbsoluto.empty() && fs::exists(fb::toPosixPath(destinoAbsoluto), ec) &&
      ArquivoEmUso(fb::toPosixPath(destinoAbsoluto)))
    throw CreateFmt<EqbkNFSeImpressaoException>(
        "A ação não pode ser concluída porque o arquivo \"%s\" encontra-se em uso. Feche o arquivo e tente novamente",
        destino);

  const std::string logotipo = ValorConfig("LogotipoEmitente");
  if (!fb::trim(logotipo).empty() && !arquivoExiste(ResolverCaminho(logotipo)))
    throw CreateFmt<EqbkNFSeImpressaoException>(
        "A ação não pode ser concluída porque o arquivo \"%s\" referente ao LogotipoEmitente não existe.", logotipo);

  // With no destination the value is empty, and DefinirParametroImpressao then removes any
  // SalvarComo line that came from the configuration.
  DefinirParametroImpressao("SalvarComo", destinoAbsoluto);
  DefinirParametroImpressao("Impressora", fb::trim(aImpressora).empty() ? nomeImpressora_ : aImpressora);

  std::string x = Datasets().GerarXmlImpressao();
  // Keeps the XML as the datasets gave it; the escaping steps below change only the copy sent to
  // print.
  xmlImpressao_ = x;
  // Undoing the escape before applying it keeps ampersands from being escaped twice: "A & B" and
  // "A &amp; B" both end as "A &amp; B". The ### marks are turned into entities only afterwards,
  // or their own ampersands would be escaped too.
  x = fb::replaceAll(x, "&amp;", "&");
  x = fb::replaceAll(x, "&", "&amp;");
  x = fb::replaceAll(x, "###lt###", "&lt;");
  x = fb::replaceAll(x, "###gt###", "&gt;");
  // Must come after the ampersand pass, since that pass also turns "&lt;" into "&amp;lt;" and this
  // step brings the free-text fields back to one level.
  x = TqbkPrintNfseDatasets::TratarCamposTextoLivre(x, TqbkPrintNfseDatasets::ListarCamposTextoLivre(x));

  // The pictures and the municipality table named by "Config" (filled by the program, never by
  // the document) go to the engine as files of this print.
  auto absoluto = [](const std::string& v) { return fb::trim(v).empty() ? std::string() : noDisco(ResolverCaminho(v)); };
  std::string logo = absoluto(logotipo);
  // The logo named in "Config" goes first; the one in the print configuration serves only when
  // that is blank.
  if (logo.empty()) logo = absoluto(componente_.GetConfiguracoesImpressao().GetLogotipoEmitente());
  componente_.SetArquivosImpressao({{"LogotipoEmitente", logo},
                                    {"BrasaoMunicipio", absoluto(ValorConfig("BrasaoMunicipio"))},
                                    {"ArquivoMunicipios", absoluto(ValorConfig("ArquivoMunicipios"))}});
  // Clears the file list when the function ends, also when the operation throws, so the next print
  // does not inherit these files.
  struct Limpar {
    TqbkNFSeAbrasf& c;
    ~Limpar() { c.SetArquivosImpressao({}); }
  } limpar{componente_};

  switch (aModo) {
    case meiImprimir: componente_.Imprimir(x); break;
    case meiVisualizar: componente_.Visualizar(x); break;
    case meiExportar: componente_.Exportar(x); break;
    case meiEditar: componente_.Editar(x); break;
    default: throw CreateFmt<EqbkNFSeImpressaoException>("Modo de impressão desconhecido: %d", aModo);
  }
}

// ---- the factory ---------------------------------------------------------------------------------

void RegistrarImpressaoNFSe() {
  // Repeated or simultaneous calls register the factory once.
  static std::once_flag feito;
  std::call_once(feito, [] {
    DefinirFabricaNfsePrint([](TqbkNFSeAbrasf& c) -> std::unique_ptr<IqbkNfsePrint> {
      // Gives the component datasets of the right class before the print object exists. That
      // object keeps a reference to the component, so it must not outlive it.
      if (!dynamic_cast<TqbkPrintNfseDatasets*>(c.GetPrintDatasets()))
        c.SetPrintDatasets(std::make_unique<TqbkPrintNfseDatasets>());
      return std::make_unique<TqbkNfsePrint>(c);
    });
  });
}

}  // namespace fb::nfse
